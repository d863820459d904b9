#include "exchange/RZRowImporter.h"

#include "exchange/RZRowPacker.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteTemplate.h"
#include "platform/coredata/KeyValueCoding.h"

#include <QFileInfo>

#include <utility>

namespace
{

// Rows between two progress reports and two looks at a cancel request.
constexpr qsizetype kRowsPerReport = 200;

} // namespace

bool RZRowImporter::importRows(const QString &path, const RZRowPacker &packer, ns::Error *error)
{
    bool imported = false;
    if (manualCaseObjectID().isNull()) {
        RZManagedObjectContext *context = makeStagedImportContext();
        context->performBlockAndWait([&] { imported = importRowsIntoNewStack(context, path, packer, error); });
        imported = finishStagedImport(imported, error);
    } else {
        const std::unique_ptr<RZManagedObjectContext> context = makeImportContext();
        context->performBlockAndWait([&] {
            imported = importRowsIntoStack(context.get(), path, packer, error) && context->save(error);
            context->reset();
        });
    }
    m_rows.clear();
    return imported;
}

RZManualCase *RZRowImporter::insertStack(RZManagedObjectContext *context, const QString &path) const
{
    auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    stack->setNoteTemplate(RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(context));
    stack->setTitle(newStackTitle().isEmpty() ? QFileInfo(path).completeBaseName() : newStackTitle());
    stack->setOrderPriority(orderPriorityAfterRootUserCases(context));
    assignObjectToPersistentStore(stack);
    return stack;
}

// The stack may be one the main context has not saved yet: the notes reach it through the
// main context, in one save. The rows were all read first: the notes join the stack
// together, before they have facets and so before they have prompts whose schedules joining
// would reset. A stack that is gone meanwhile is replaced by a new one rather than failing
// the import.
bool RZRowImporter::importRowsIntoStack(
    RZManagedObjectContext *context, const QString &path, const RZRowPacker &packer, ns::Error *error)
{
    ns::Error lookupError;
    auto *stack = dynamic_cast<RZManualCase *>(context->existingObjectWithID(manualCaseObjectID(), &lookupError));
    if (!stack)
        stack = insertStack(context, path);
    QList<RZNote *> notes = insertNotes(context, 0, m_rows.size());
    notes = stack->insertNotes(notes, stack->notes().size());
    return fillNotes(notes, 0, packer, error);
}

// A new stack is staged and its notes saved in batches. The stack is new, so the notes need
// not join it one by one: each is put at the end, and the stack's own list of notes, which
// would have to be read back after every batch, is left alone.
bool RZRowImporter::importRowsIntoNewStack(
    RZManagedObjectContext *context, const QString &path, const RZRowPacker &packer, ns::Error *error)
{
    RZManualCase *stack = insertStack(context, path);
    stageCase(stack);
    if (!context->obtainPermanentIDsForObjects({ stack }, error))
        return false;
    const ns::ManagedObjectID stackID = stack->objectID();

    for (qsizetype first = 0; first < m_rows.size(); first += notesPerBatch()) {
        if (first > 0)
            stack = dynamic_cast<RZManualCase *>(context->objectWithID(stackID));
        const QList<RZNote *> notes = insertNotes(context, first, std::min(first + notesPerBatch(), m_rows.size()));
        for (qsizetype i = 0; i < notes.size(); ++i) {
            notes.at(i)->setPrimitiveValue(ns::variantFromObject(stack), QStringLiteral("manualCase"));
            notes.at(i)->setOrderPriority(float(first + i + 1));
        }
        if (!fillNotes(notes, first, packer, error) || !saveImportBatch(error))
            return false;
    }
    return true;
}

QList<RZNote *> RZRowImporter::insertNotes(RZManagedObjectContext *context, qsizetype first, qsizetype end) const
{
    QList<RZNote *> notes;
    notes.reserve(end - first);
    for (qsizetype i = first; i < end; ++i) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setWasInLastImport(true);
        notes.append(note);
    }
    return notes;
}

// Gives the notes the facets of the rows from `first` on.
bool RZRowImporter::fillNotes(
    const QList<RZNote *> &notes, qsizetype first, const RZRowPacker &packer, ns::Error *error)
{
    for (qsizetype i = 0; i < notes.size(); ++i) {
        const qsizetype row = first + i;
        if (row % kRowsPerReport == 0) {
            if (isCancelled()) {
                ns::setError(error, cancelledError());
                return false;
            }
            reportProgress(float(double(row) / double(m_rows.size())));
        }
        // Each row is let go once its note has it, so the file's text is not held twice.
        packer.packRow(notes.at(i), std::exchange(m_rows[row], {}));
    }
    return true;
}
