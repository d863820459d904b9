#include "exchange/RZRowImporter.h"

#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteTemplate.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/foundation/LocalizedString.h"

#include <QFileInfo>

#include <utility>

namespace
{

// Rows between two progress reports and two looks at a cancel request.
constexpr qsizetype kRowsPerReport = 200;

} // namespace

void RZRowImporter::beginRows(const QString &path, RZRowPacker packer)
{
    m_path = path;
    m_packer.emplace(std::move(packer));
    m_rows.clear();
    m_rowsRead = 0;
    m_rowsWritten = 0;
    m_context = nullptr;
    m_stackID = {};
    m_failure.reset();
}

bool RZRowImporter::addRow(QStringList values, float fractionRead, ns::Error *error)
{
    const bool intoNewStack = manualCaseObjectID().isNull();
    if (!m_failure && m_rowsRead % kRowsPerReport == 0) {
        if (isCancelled())
            m_failure = cancelledError();
        else if (intoNewStack)
            reportProgress(fractionRead);
    }
    if (!m_failure && values.size() > m_maximumFieldsPerRow)
        m_failure = rowTooLongError(m_rowsRead + 1);
    if (!m_failure) {
        ++m_rowsRead;
        m_rows.append(std::move(values));
        ns::Error batchError;
        if (intoNewStack && m_rows.size() == notesPerBatch() && !writeBatch(&batchError))
            m_failure = batchError;
    }
    if (m_failure) {
        ns::setError(error, *m_failure);
        return false;
    }
    return true;
}

ns::Error RZRowImporter::rowTooLongError(qsizetype row) const
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeDelimitedTextUnreadable,
        RZLocalizedString(QStringLiteral("Row %1 of the file has more than %2 fields, more than a note can take."))
            .arg(row)
            .arg(m_maximumFieldsPerRow),
        RZLocalizedString(QStringLiteral("Split the row into rows of fewer fields before importing again.")));
}

bool RZRowImporter::endRows(bool complete, ns::Error *error)
{
    if (complete && !m_failure && m_rowsRead == 0) {
        ns::setError(error, noNotesError(importedFileName(m_path)));
        complete = false;
    }
    bool imported = false;
    if (!manualCaseObjectID().isNull()) {
        if (complete && !m_failure) {
            const std::unique_ptr<RZManagedObjectContext> context = makeImportContext();
            context->performBlockAndWait([&] {
                imported = importRowsIntoStack(context.get(), error) && commit(error) && context->save(error);
                context->reset();
            });
        }
    } else {
        bool written = complete && !m_failure;
        if (written && !m_rows.isEmpty())
            written = writeBatch(error);
        imported = m_context && finishStagedImport(written, error);
    }
    m_rows.clear();
    m_packer.reset();
    m_context = nullptr;
    m_stackID = {};
    m_failure.reset();
    return imported;
}

bool RZRowImporter::importRows(const QString &path, RZRowPacker packer, QList<QStringList> rows, ns::Error *error)
{
    beginRows(path, std::move(packer));
    const qsizetype count = rows.size();
    bool complete = true;
    for (qsizetype i = 0; complete && i < count; ++i)
        complete = addRow(std::exchange(rows[i], {}), float(double(i) / double(count)), error);
    return endRows(complete, complete ? error : nullptr);
}

RZManualCase *RZRowImporter::insertStack(RZManagedObjectContext *context) const
{
    auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    stack->setNoteTemplate(RZNoteTemplate::defaultNoteTemplateInManagedObjectContext(context));
    stack->setTitle(
        newStackTitle().isEmpty() ? QFileInfo(importedFileName(m_path)).completeBaseName() : newStackTitle());
    stack->setOrderPriority(orderPriorityAfterRootUserCases(context));
    assignObjectToPersistentStore(stack);
    return stack;
}

bool RZRowImporter::beginNewStack(ns::Error *error)
{
    m_context = makeStagedImportContext();
    bool begun = false;
    m_context->performBlockAndWait([&] {
        RZManualCase *stack = insertStack(m_context);
        stageCase(stack);
        begun = m_context->obtainPermanentIDsForObjects({ stack }, error);
        m_stackID = stack->objectID();
    });
    return begun;
}

// A new stack is staged and its notes saved in batches. The stack is new, so the notes need
// not join it one by one: each is put at the end, and the stack's own list of notes, which
// would have to be read back after every batch, is left alone.
bool RZRowImporter::writeBatch(ns::Error *error)
{
    if (!m_context && !beginNewStack(error))
        return false;
    bool written = false;
    m_context->performBlockAndWait([&] {
        // The stack is looked up again after every save, which lets the context's objects go.
        auto *stack = dynamic_cast<RZManualCase *>(m_context->objectWithID(m_stackID));
        const QList<RZNote *> notes = insertNotes(m_context, m_rows.size());
        for (qsizetype i = 0; i < notes.size(); ++i) {
            notes.at(i)->setPrimitiveValue(ns::variantFromObject(stack), QStringLiteral("manualCase"));
            notes.at(i)->setOrderPriority(float(m_rowsWritten + i + 1));
        }
        written = fillNotes(notes, false, error) && saveImportBatch(error);
    });
    m_rowsWritten += m_rows.size();
    m_rows.clear();
    return written;
}

// The stack may be one the main context has not saved yet: the notes reach it through the
// main context, in one save. The rows were all read first: the notes join the stack
// together, before they have facets and so before they have prompts whose schedules joining
// would reset. A stack that is gone meanwhile is replaced by a new one rather than failing
// the import.
bool RZRowImporter::importRowsIntoStack(RZManagedObjectContext *context, ns::Error *error)
{
    ns::Error lookupError;
    auto *stack = dynamic_cast<RZManualCase *>(context->existingObjectWithID(manualCaseObjectID(), &lookupError));
    if (!stack)
        stack = insertStack(context);
    QList<RZNote *> notes = insertNotes(context, m_rows.size());
    notes = stack->insertNotes(notes, stack->notes().size());
    return fillNotes(notes, true, error);
}

QList<RZNote *> RZRowImporter::insertNotes(RZManagedObjectContext *context, qsizetype count) const
{
    QList<RZNote *> notes;
    notes.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setWasInLastImport(true);
        notes.append(note);
    }
    return notes;
}

bool RZRowImporter::fillNotes(const QList<RZNote *> &notes, bool reportsProgress, ns::Error *error)
{
    for (qsizetype i = 0; i < notes.size(); ++i) {
        if (i % kRowsPerReport == 0) {
            if (isCancelled()) {
                ns::setError(error, cancelledError());
                return false;
            }
            if (reportsProgress)
                reportProgress(float(double(i) / double(notes.size())));
        }
        // Each row is let go once its note has it, so the file's text is not held twice.
        m_packer->packRow(notes.at(i), std::exchange(m_rows[i], {}));
    }
    return true;
}
