#include "exchange/RZDelimitedTextImporter.h"

#include "exchange/RZImportFiles.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZLibrary.h"

#include <QFileInfo>

#include <utility>

namespace
{

// Rows between two progress reports and two looks at a cancel request.
constexpr qsizetype kRowsPerReport = 200;

} // namespace

QStringList RZDelimitedTextImporter::importTypes()
{
    return { QStringLiteral("csv"), QStringLiteral("CSV"), QStringLiteral("tsv"), QStringLiteral("TSV"),
        QStringLiteral("txt"), QStringLiteral("TXT") };
}

bool RZDelimitedTextImporter::importFromPath(const QString &path, RZLibrary *library, ns::Error *error)
{
    setImportLibrary(library);
    reportProgress(0.0f);
    const QString extension = QFileInfo(path).suffix().toLower();
    QChar delimiter;
    if (extension == QLatin1String("csv"))
        delimiter = QLatin1Char(',');
    else if (extension == QLatin1String("tsv") || extension == QLatin1String("txt"))
        delimiter = QLatin1Char('\t');
    if (delimiter.isNull()) {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
                RZLocalizedString(QStringLiteral("Data format is not supported.")),
                RZLocalizedString(QStringLiteral("Tavlora can not import this data."))));
        setImportLibrary(nullptr);
        return false;
    }
    m_folder = QFileInfo(path).absolutePath();

    bool imported = false;
    ns::Error importError;
    const std::unique_ptr<RZManagedObjectContext> context = makeImportContext();
    context->performBlockAndWait([&] {
        RZManualCase *stack = importCase(context.get(), path);
        RZDelimitedColumnsParser parser(path);
        parser.setDelimiter(delimiter);
        parser.setDelegate(this);
        if (!parser.parse())
            importError = isCancelled() ? cancelledError() : parser.parserError();
        else if (importRows(context.get(), stack, &importError))
            imported = context->save(&importError);
        context->reset();
    });

    reportProgress(1.0f);
    m_rows.clear();
    m_folder.clear();
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, importError);
    return imported;
}

RZManualCase *RZDelimitedTextImporter::importCase(RZManagedObjectContext *context, const QString &path)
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

void RZDelimitedTextImporter::delimitedColumnsParserDidParseColumns(
    RZDelimitedColumnsParser *parser, const QStringList &columns)
{
    if (isCancelled())
        parser->stopParsing();
    else if (!columns.isEmpty())
        m_rows.append(columns);
}

// The rows were all read first: the notes join the stack together, before they have facets
// and so before they have prompts whose schedules joining would reset.
bool RZDelimitedTextImporter::importRows(RZManagedObjectContext *context, RZManualCase *stack, ns::Error *error)
{
    QList<RZNote *> notes;
    notes.reserve(m_rows.size());
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setWasInLastImport(true);
        notes.append(note);
    }
    notes = stack->insertNotes(notes, stack->notes().size());

    for (qsizetype i = 0; i < notes.size(); ++i) {
        if (i % kRowsPerReport == 0) {
            if (isCancelled()) {
                ns::setError(error, cancelledError());
                return false;
            }
            reportProgress(float(double(i) / double(notes.size())));
        }
        RZNote *note = notes.at(i);
        RZNoteFacet *facet = note->addNoteFacet();
        // Each row is let go once its note has it, so the file's text is not held twice.
        const QStringList fields = std::exchange(m_rows[i], {});
        for (const QString &field : fields) {
            if (!importField(field, facet)) {
                facet = note->addNoteFacet();
                importField(field, facet);
            }
        }
    }
    return true;
}

bool RZDelimitedTextImporter::importField(const QString &field, RZNoteFacet *facet)
{
    const MediaKind kind = importableMediaKind(field);
    const QString mediaPath = kind == MediaKind::None ? QString() : rz::importedFileInFolder(m_folder, field);
    if (!mediaPath.isEmpty()) {
        switch (kind) {
        case MediaKind::Image:
            if (facet->hasImage())
                return false;
            facet->addImageFileAtPath(mediaPath);
            return true;
        case MediaKind::Sound:
            if (facet->hasAudio())
                return false;
            facet->addAudioFileAtPath(mediaPath, rz::durationOfMediaFile(mediaPath));
            return true;
        case MediaKind::Video:
            if (facet->hasVideo())
                return false;
            facet->addVideoFileAtPath(mediaPath, rz::durationOfMediaFile(mediaPath));
            return true;
        case MediaKind::None:
            break;
        }
    }
    if (!facet->plainString().isEmpty())
        return false;
    addText(field, facet);
    return true;
}

bool RZDelimitedTextImporter::addText(const QString &text, RZNoteFacet *facet) const
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    if (m_importTextAsHTML)
        facet->setAllTextWithHTMLText(trimmed);
    else
        facet->setAllTextWithPlainText(trimmed);
    return true;
}
