#include "exchange/RZDelimitedTextImporter.h"

#include "exchange/RZImportFiles.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZPropertyDescriptionExtensions.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZLibrary.h"

#include <QFileInfo>

#include <utility>

namespace
{

// Rows between two progress reports and two looks at a cancel request.
constexpr qsizetype kRowsPerReport = 200;

// A facet after the note's last one with that one's style, as RZNote::addNoteFacet() makes
// it, but with the values copied one by one: going through a property list cost more than
// the rest of a row's import.
RZNoteFacet *addFacetLike(RZNote *note, const RZNoteFacet *previous)
{
    auto *facet
        = note->ns::ManagedObject::managedObjectContext()->insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
    for (const ns::AttributeDescription *attribute : previous->entity()->attributes()) {
        if (rz::includeInCopy(*attribute) && !rz::excludeFromTemplate(*attribute))
            facet->setValue(previous->valueForKey(attribute->name()), attribute->name());
    }
    facet->addToNote(note);
    return facet;
}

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
    if (manualCaseObjectID().isNull()) {
        RZManagedObjectContext *context = makeStagedImportContext();
        context->performBlockAndWait([&] {
            if (parseRows(path, delimiter, &importError))
                imported = importRowsIntoNewStack(context, path, &importError);
        });
        imported = finishStagedImport(imported, &importError);
    } else {
        // The stack may be one the main context has not saved yet: the notes reach it through
        // the main context, in one save.
        const std::unique_ptr<RZManagedObjectContext> context = makeImportContext();
        context->performBlockAndWait([&] {
            RZManualCase *stack = existingStack(context.get());
            if (!stack)
                stack = insertStack(context.get(), path);
            if (parseRows(path, delimiter, &importError) && importRowsIntoStack(stack, &importError))
                imported = context->save(&importError);
            context->reset();
        });
    }

    reportProgress(1.0f);
    m_rows.clear();
    m_folder.clear();
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, importError);
    return imported;
}

bool RZDelimitedTextImporter::parseRows(const QString &path, QChar delimiter, ns::Error *error)
{
    RZDelimitedColumnsParser parser(path);
    parser.setDelimiter(delimiter);
    parser.setDelegate(this);
    if (parser.parse())
        return true;
    ns::setError(error, isCancelled() ? cancelledError() : parser.parserError());
    return false;
}

// A stack that is gone meanwhile is replaced by a new one rather than failing the import.
RZManualCase *RZDelimitedTextImporter::existingStack(RZManagedObjectContext *context) const
{
    ns::Error lookupError;
    return dynamic_cast<RZManualCase *>(context->existingObjectWithID(manualCaseObjectID(), &lookupError));
}

RZManualCase *RZDelimitedTextImporter::insertStack(RZManagedObjectContext *context, const QString &path) const
{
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

// The rows were all read first: the notes join the stack together, before they have facets and so before they have
// prompts whose schedules joining would reset.
bool RZDelimitedTextImporter::importRowsIntoStack(RZManualCase *stack, ns::Error *error)
{
    QList<RZNote *> notes = insertNotes(stack->ns::ManagedObject::managedObjectContext(), 0, m_rows.size());
    notes = stack->insertNotes(notes, stack->notes().size());
    return fillNotes(notes, 0, error);
}

// A new stack is staged and its notes saved in batches. The stack is new, so the notes need
// not join it one by one: each is put at the end, and the stack's own list of notes, which
// would have to be read back after every batch, is left alone.
bool RZDelimitedTextImporter::importRowsIntoNewStack(
    RZManagedObjectContext *context, const QString &path, ns::Error *error)
{
    RZManualCase *stack = insertStack(context, path);
    stageCase(stack);
    if (!context->obtainPermanentIDsForObjects({ stack }, error))
        return false;
    const ns::ManagedObjectID stackID = stack->objectID();

    for (qsizetype first = 0; first < m_rows.size(); first += kNotesPerBatch) {
        if (first > 0)
            stack = dynamic_cast<RZManualCase *>(context->objectWithID(stackID));
        const QList<RZNote *> notes = insertNotes(context, first, std::min(first + kNotesPerBatch, m_rows.size()));
        for (qsizetype i = 0; i < notes.size(); ++i) {
            notes.at(i)->setPrimitiveValue(ns::variantFromObject(stack), QStringLiteral("manualCase"));
            notes.at(i)->setOrderPriority(float(first + i + 1));
        }
        if (!fillNotes(notes, first, error) || !saveImportBatch(error))
            return false;
    }
    return true;
}

QList<RZNote *> RZDelimitedTextImporter::insertNotes(ns::ManagedObjectContext *context, qsizetype first, qsizetype end)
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
bool RZDelimitedTextImporter::fillNotes(const QList<RZNote *> &notes, qsizetype first, ns::Error *error)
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
        RZNote *note = notes.at(i);
        RZNoteFacet *facet = note->addNoteFacet();
        // Each row is let go once its note has it, so the file's text is not held twice.
        const QStringList fields = std::exchange(m_rows[row], {});
        for (const QString &field : fields) {
            if (!importField(field, facet)) {
                facet = addFacetLike(note, facet);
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
