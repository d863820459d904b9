#include "exchange/RZExcelImporter.h"

#include "exchange/RZExcelColumnsParser.h"
#include "exchange/RZRowPacker.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "store/RZLibrary.h"

#include <QFileInfo>

#include <utility>

namespace
{

// Rows between two progress reports and two looks at a cancel request.
constexpr qsizetype kRowsPerReport = 200;

} // namespace

QStringList RZExcelImporter::importTypes()
{
    return { QStringLiteral("xlsx"), QStringLiteral("XLSX") };
}

bool RZExcelImporter::importFromPath(const QString &path, RZLibrary *library, ns::Error *error)
{
    setImportLibrary(library);
    reportProgress(0.0f);

    bool imported = false;
    ns::Error importError;
    const std::unique_ptr<RZManagedObjectContext> context = makeImportContext();
    context->performBlockAndWait([&] {
        RZManualCase *stack = importCase(context.get(), path);
        RZExcelColumnsParser parser(path);
        parser.setDelegate(this);
        bool complete = false;
        if (!parser.parse())
            importError = isCancelled() ? cancelledError() : parser.error();
        else
            complete = importRows(context.get(), stack, QFileInfo(path).absolutePath(), &importError);
        imported = finishImport(context.get(), complete, &importError);
    });

    reportProgress(1.0f);
    m_rows.clear();
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, importError);
    return imported;
}

bool RZExcelImporter::finishImport(RZManagedObjectContext *context, bool complete, ns::Error *error)
{
    const bool saved = complete && context->save(error);
    context->reset();
    return saved;
}

RZManualCase *RZExcelImporter::importCase(RZManagedObjectContext *context, const QString &path)
{
    // A stack that is gone meanwhile is replaced by a new one rather than failing the import.
    if (!manualCaseObjectID().isNull()) {
        ns::Error lookupError;
        if (auto *stack
            = dynamic_cast<RZManualCase *>(context->existingObjectWithID(manualCaseObjectID(), &lookupError)))
            return stack;
    }
    auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
    stack->setTitle(QFileInfo(path).completeBaseName());
    stack->setOrderPriority(orderPriorityAfterRootUserCases(context));
    assignObjectToPersistentStore(stack);
    return stack;
}

void RZExcelImporter::columnsParserDidParseColumns(RZColumnsParser *parser, const QStringList &columns)
{
    if (isCancelled())
        parser->stop();
    else
        m_rows.append(columns);
}

// The rows were all read first: the notes join the stack together, before they have facets
// and so before they have prompts whose schedules joining would reset.
bool RZExcelImporter::importRows(
    RZManagedObjectContext *context, RZManualCase *stack, const QString &folder, ns::Error *error)
{
    QList<RZNote *> notes;
    notes.reserve(m_rows.size());
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setWasInLastImport(true);
        notes.append(note);
    }
    notes = stack->insertNotes(notes, stack->notes().size());

    const RZRowPacker packer(folder);
    for (qsizetype i = 0; i < notes.size(); ++i) {
        if (i % kRowsPerReport == 0) {
            if (isCancelled()) {
                ns::setError(error, cancelledError());
                return false;
            }
            reportProgress(float(double(i) / double(notes.size())));
        }
        // Each row is let go once its note has it, so the workbook's text is not held twice.
        packer.packRow(notes.at(i), std::exchange(m_rows[i], {}));
    }
    return true;
}
