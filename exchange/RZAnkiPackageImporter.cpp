/*
 * Brings an Anki package into the library in two phases: it reads the whole collection into plain
 * Deck, Note and Field values, then writes these into a staged context. importFromPath() drives
 * both; readPackage() picks the collection file and fills the media map before readCollection()
 * runs the SQL, and importDecks() hands notes to importNote() and their fields to importField().
 * The map m_mediaForName is the state they share: importField() looks names up in it and
 * typedPath() changes its entries. Its paths lead into work folders, so these must last until
 * importDecks() is done.
 */
#include "exchange/RZAnkiPackageImporter.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZAnkiCollection.h"
#include "exchange/RZImportFiles.h"
#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZTag.h"
#include "platform/coredata/KeyValueCoding.h"
#include "platform/foundation/LocalizedString.h"
#include "store/RZLibrary.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>

namespace
{

// The mere presence of a file of this name refuses the package; its content is not read.
const QString kNewerCollectionName = QStringLiteral("collection.anki21b");
// The order is the preference: readPackage() takes the first of these it finds, so a package
// holding both is read from the anki21 file.
const QString kCollectionNames[] = { QStringLiteral("collection.anki21"), QStringLiteral("collection.anki2") };
const QString kMediaMapName = QStringLiteral("media");

// An unset `underlying` leaves the user info empty, so a caller can pass on an error that may not
// have been filled.
ns::Error importError(qint64 code, const QString &description, const ns::Error &underlying = {})
{
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(RZErrorDomain, code, description, {}, userInfo);
}

// `version` is display text, because one caller has a file name and the other a number:
// "collection.anki21b" or "version 18".
ns::Error newerLayoutError(const QString &version)
{
    return importError(RZErrorCodeNotFetchedOrUnsupported,
        RZLocalizedString(
            QStringLiteral("This package's collection is in a newer layout (%1) than Tavlora reads (version %2)."))
            .arg(version)
            .arg(rz::anki::kCollectionVersion));
}

// JSON numbers are doubles; an id must be a whole one.
std::optional<qint64> integerValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    // The id 2.5 fails here because its truncated value is 2; the string "2" has already failed
    // the type test above.
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    // The number is read again as an integer because a double cannot hold every whole number above
    // 2^53 exactly.
    return value.toInteger();
}

// Text that parses to an array or another value is refused just as broken text is, so callers have
// one malformed case to handle.
std::optional<QJsonObject> jsonObject(const QByteArray &text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// "  one   two  " simplifies to "one two" and gives two labels. Blank text gives none, since the
// empty part that splitting it would yield is skipped.
QStringList labelsOfTags(const QString &tags)
{
    return tags.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

QStringList RZAnkiPackageImporter::importTypes()
{
    return { QStringLiteral("apkg"), QStringLiteral("APKG"), QStringLiteral("colpkg"), QStringLiteral("COLPKG") };
}

// Failures set `failure` and fall through instead of returning early, so the clearing of the media
// map and of the library at the end happens on each outcome.
bool RZAnkiPackageImporter::importFromPath(const QString &path, RZLibrary *library, ns::Error *error)
{
    setImportLibrary(library);
    reportProgress(0.0f);
    // The count starts again for each import but is kept after the return, where
    // skippedElementCount() reads it.
    m_skippedElementCount = 0;

    bool imported = false;
    ns::Error failure;
    QList<Deck> decks;
    // Both folders are held to the end of the function because importDecks() still opens media
    // through paths into them. Typed files get a folder of their own, apart from the unpacked
    // entries.
    const std::unique_ptr<rz::WorkFolder> work = rz::makeWorkFolder();
    const std::unique_ptr<rz::WorkFolder> media = rz::makeWorkFolder();
    ns::Error unzipError;
    // If a folder could not be made, the unzip is not tried and `unzipError` stays unset; the
    // error then carries no underlying one.
    if (!work || !media || !rz::unzipImportedArchive(path, work->path(), &unzipError)) {
        qCWarning(lcExchange).noquote() << "Could not unzip archive:" << unzipError.debugDescription();
        failure = importError(RZErrorCodeUnexpectedFailure,
            RZLocalizedString(QStringLiteral("Tavlora could not unzip the archive.")), unzipError);
    } else if (readPackage(work->path(), media->path(), decks, &failure)) {
        // A note with cards in two decks counts twice here, as it does when importDecks() creates
        // it twice, so the progress fraction ends at 1.
        qsizetype noteCount = 0;
        for (const Deck &deck : std::as_const(decks))
            noteCount += deck.notes.size();
        // Refusing a package without notes before a context exists also keeps zero out of the
        // division by `noteCount`.
        if (noteCount == 0) {
            failure = noNotesError(importedFileName(path));
        } else {
            RZManagedObjectContext *context = makeStagedImportContext();
            bool complete = false;
            context->performBlockAndWait([&] { complete = importDecks(context, decks, noteCount, &failure); });
            // finishStagedImport() is called for an incomplete import too, and its result rather
            // than `complete` decides whether the import succeeded.
            imported = finishStagedImport(complete, &failure);
        }
    }
    if (m_skippedElementCount > 0)
        qCWarning(lcExchange) << "Left out" << m_skippedElementCount << "malformed elements of an Anki package";

    m_mediaForName.clear();
    m_mediaFolder.clear();
    if (imported)
        reportImportFinished();
    setImportLibrary(nullptr);
    if (!imported)
        ns::setError(error, failure);
    return imported;
}

// On failure `decks` may already hold some decks, so the caller must use it only when this returns
// true.
bool RZAnkiPackageImporter::readPackage(
    const QString &folder, const QString &mediaFolder, QList<Deck> &decks, ns::Error *error)
{
    // Newer peers write their collection compressed in a layout of its own, beside an old
    // collection that only asks the reader to update.
    if (QFileInfo::exists(QDir(folder).filePath(kNewerCollectionName))) {
        ns::setError(error, newerLayoutError(kNewerCollectionName));
        return false;
    }
    QString collectionPath;
    for (const QString &name : kCollectionNames) {
        collectionPath = rz::importedFileInFolder(folder, name);
        if (!collectionPath.isEmpty())
            break;
    }
    if (collectionPath.isEmpty()) {
        ns::setError(error,
            ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
                RZLocalizedString(QStringLiteral("Data format is not supported.")),
                RZLocalizedString(QStringLiteral("Tavlora can not import this data."))));
        return false;
    }
    readMediaMap(folder, mediaFolder);

    rz::anki::PackageCollection collection([this] { return isCancelled(); });
    // The short circuit matters: no statement may be prepared on a collection that failed to open.
    return collection.open(collectionPath, error) && readCollection(collection, decks, error);
}

// A facet takes a medium's type from the extension of its name, which the numbered entries
// lack. Pictures are read with the type given, where they are; a sound moves to a file of
// `mediaFolder` with its name's extension when a field uses it (see typedPath()), rather than
// every entry up front, which cost an import a rename for each.
void RZAnkiPackageImporter::readMediaMap(const QString &folder, const QString &mediaFolder)
{
    m_mediaFolder = mediaFolder;
    const QString path = rz::importedFileInFolder(folder, kMediaMapName);
    // A package without a map simply has no media; this is not counted as a malformed element.
    if (path.isEmpty())
        return;
    ns::Error readError;
    const std::optional<QByteArray> text = rz::readFileWithLimit(path, rz::kMaximumImportedFileBytes, &readError);
    // A failed read and text that is no JSON object end alike: one skipped element, and an import
    // without media.
    const std::optional<QJsonObject> map = text ? jsonObject(*text) : std::nullopt;
    if (!map) {
        skipElement();
        return;
    }
    static const QRegularExpression entryName(QStringLiteral("^[0-9]+$"));
    // The type names the medium's file in the library too.
    static const QRegularExpression plainExtension(QStringLiteral("^[A-Za-z0-9]{1,16}$"));
    // Keyed by name, so a name given to two entries keeps the later one in the key order of the
    // JSON object.
    QHash<QString, QString> entryForName;
    for (auto entry = map->constBegin(); entry != map->constEnd(); ++entry) {
        const QString name = entry.value().toString();
        // toString() turns a number such as 7 into an empty string, so the type is tested as well.
        // Keys such as "-1" or "0x1" fail the digits pattern.
        if (!entryName.match(entry.key()).hasMatch() || !entry.value().isString() || !rz::anki::isSingleFileName(name))
            skipElement();
        else
            entryForName.insert(name, entry.key());
    }
    for (auto named = entryForName.constBegin(); named != entryForName.constEnd(); ++named) {
        const QString entryPath = rz::importedFileInFolder(folder, named.value());
        // A name whose entry is absent from the package is passed over uncounted; fields using it
        // later find no medium.
        if (entryPath.isEmpty())
            continue;
        // "b.JPG" gives "JPG" with its case kept. A name without a dot gives an empty suffix,
        // which fails the pattern and leaves the type empty.
        const QString extension = QFileInfo(named.key()).suffix();
        m_mediaForName.insert(
            named.key(), { entryPath, plainExtension.match(extension).hasMatch() ? extension : QString() });
    }
}

// The move happens at the first use and is recorded in the map's own entry through the reference,
// so later uses return the stored path. Entry "2" of type "mp3" becomes "2.mp3" in the media
// folder.
QString RZAnkiPackageImporter::typedPath(Medium &medium) const
{
    if (!medium.typed) {
        QString fileName = QFileInfo(medium.path).fileName();
        if (!medium.type.isEmpty())
            fileName += QLatin1Char('.') + medium.type;
        const QString path = QDir(m_mediaFolder).filePath(fileName);
        // When the rename fails the medium stays as it was, still untyped, so a later use tries
        // again.
        if (!QFile::rename(medium.path, path))
            return {};
        medium = { path, medium.type, true };
    }
    return medium.path;
}

// Reads decks and note types from `col` first, since the notes are then queried deck by deck and
// their field names come from the note types. Returns false with the error set on a failed read or
// a cancel.
bool RZAnkiPackageImporter::readCollection(
    rz::anki::PackageCollection &collection, QList<Deck> &decks, ns::Error *error)
{
    sql::Database &database = collection.database();
    ns::Error readError;
    // A cancel can surface as a failed statement, so it is asked about first; otherwise it would
    // be reported as a read error.
    const auto failed = [&] {
        ns::setError(error, isCancelled() ? cancelledError() : collection.readError(readError));
        return false;
    };

    QList<std::pair<qint64, QString>> deckList;
    QHash<QString, QStringList> fieldNamesOfNoteType;
    sql::Statement col = database.prepare(QStringLiteral("SELECT ver, decks, models FROM col"), &readError);
    if (!col)
        return failed();
    sql::StepResult step;
    while ((step = col.step(&readError)) == sql::StepResult::Row) {
        // Without an integer version the layout cannot be judged, so this fails the import instead
        // of skipping an element.
        if (col.columnType(0) != sql::ColumnType::Integer)
            return failed();
        if (col.columnInt64(0) > rz::anki::kCollectionVersion) {
            ns::setError(error, newerLayoutError(QStringLiteral("version %1").arg(col.columnInt64(0))));
            return false;
        }
        const std::optional<QJsonObject> decksObject
            = col.columnType(1) == sql::ColumnType::Text ? jsonObject(col.columnBlob(1)) : std::nullopt;
        if (!decksObject) {
            skipElement();
        } else {
            deckList.clear();
            for (const QJsonValue &value : *decksObject) {
                const QJsonObject deck = value.toObject();
                // toObject() makes an empty object of a value that is none, so an entry like "not
                // a deck" fails here for lack of an id and counts once.
                const std::optional<qint64> deckId = integerValue(deck.value(QStringLiteral("id")));
                const QJsonValue name = deck.value(QStringLiteral("name"));
                if (!deckId || !name.isString())
                    skipElement();
                else
                    deckList.append({ *deckId, name.toString() });
            }
        }
        if (col.columnType(2) != sql::ColumnType::Text)
            continue;
        const std::optional<QJsonObject> models = jsonObject(col.columnBlob(2));
        if (!models) {
            skipElement();
            continue;
        }
        for (auto model = models->constBegin(); model != models->constEnd(); ++model) {
            const QJsonValue fields = model.value().toObject().value(QStringLiteral("flds"));
            // Notes of a type skipped here are still imported; their fields just have no names.
            if (!fields.isArray()) {
                skipElement();
                continue;
            }
            QStringList names;
            for (const QJsonValue &field : fields.toArray()) {
                const QJsonValue name = field.toObject().value(QStringLiteral("name"));
                // A bad name is counted, yet an empty one is still appended: names and field texts
                // are matched by position, and a gap would shift the names after it.
                if (!name.isString())
                    skipElement();
                names.append(name.toString());
            }
            fieldNamesOfNoteType.insert(model.key(), names);
        }
    }
    if (step == sql::StepResult::Error)
        return failed();

    // The subquery lists a note once however many cards it has in the deck; a join would repeat it
    // for each card.
    sql::Statement notesOfDeck = database.prepare(QStringLiteral("SELECT id, mid, tags, flds FROM notes WHERE id IN "
                                                                 "(SELECT nid FROM cards WHERE did = ?1)"),
        &readError);
    if (!notesOfDeck)
        return failed();
    for (const auto &[deckId, name] : std::as_const(deckList)) {
        Deck deck { name, {} };
        // SQLite refuses to bind a statement that has been stepped and not reset, so the reset
        // comes before the next deck's id.
        notesOfDeck.reset();
        if (!notesOfDeck.bindInt64(1, deckId, &readError))
            return failed();
        while ((step = notesOfDeck.step(&readError)) == sql::StepResult::Row) {
            if (notesOfDeck.columnType(1) != sql::ColumnType::Integer
                || notesOfDeck.columnType(2) != sql::ColumnType::Text
                || notesOfDeck.columnType(3) != sql::ColumnType::Text) {
                skipElement();
                continue;
            }
            const QStringList names = fieldNamesOfNoteType.value(QString::number(notesOfDeck.columnInt64(1)));
            const QStringList texts = notesOfDeck.columnText(3).split(rz::anki::kFieldSeparator);
            Note note { {}, labelsOfTags(notesOfDeck.columnText(2)) };
            note.fields.reserve(texts.size());
            // Texts beyond the known names get an empty name, as do those of a note whose type was
            // not found; names without a text are dropped.
            for (qsizetype k = 0; k < texts.size(); ++k)
                note.fields.append({ k < names.size() ? names.at(k) : QString(), texts.at(k) });
            deck.notes.append(note);
        }
        if (step == sql::StepResult::Error)
            return failed();
        // A deck without notes is kept too, and so becomes an empty stack.
        decks.append(deck);
    }
    return true;
}

// Each deck's stack is staged and its notes saved in batches. The stack is new, so its notes
// join it one by one without it being told, which would read its list of notes back after
// every batch; they join before they have facets, and so before they have prompts whose
// schedules joining would reset.
bool RZAnkiPackageImporter::importDecks(
    RZManagedObjectContext *context, QList<Deck> &decks, qsizetype noteCount, ns::Error *error)
{
    // Asked once, before the new stacks exist; they then take this value plus 0, 1, 2 and so on in
    // deck order.
    const float firstOrderPriority = orderPriorityAfterRootUserCases(context);
    qsizetype importedNotes = 0;
    for (qsizetype i = 0; i < decks.size(); ++i) {
        auto *stack = context->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
        stack->setTitle(decks.at(i).name);
        stack->setOrderPriority(firstOrderPriority + float(i));
        assignObjectToPersistentStore(stack);
        stageCase(stack);
        // The stack is looked up by this id after a batch is saved, which needs an id that the
        // save does not replace.
        if (!context->obtainPermanentIDsForObjects({ stack }, error))
            return false;
        const ns::ManagedObjectID stackID = stack->objectID();

        // Moving the notes out of `decks` lets each deck's texts be freed when its turn ends,
        // rather than after the whole import.
        const QList<Note> deckNotes = std::exchange(decks[i].notes, {});
        for (qsizetype k = 0; k < deckNotes.size(); ++k) {
            if (isCancelled()) {
                ns::setError(error, cancelledError());
                return false;
            }
            auto *note = context->insertNewObject<RZNote>(QStringLiteral("RZNote"));
            note->setWasInLastImport(true);
            note->setPrimitiveValue(ns::variantFromObject(stack), QStringLiteral("manualCase"));
            note->setOrderPriority(float(k + 1));
            importNote(note, deckNotes.at(k));
            reportProgress(float(double(++importedNotes) / double(noteCount)));
            // The count runs across decks, so a batch may end in the middle of one. The stack is
            // then fetched anew by its id before more notes are tied to it.
            if (importedNotes % notesPerBatch() == 0) {
                if (!saveImportBatch(error))
                    return false;
                stack = dynamic_cast<RZManualCase *>(context->objectWithID(stackID));
            }
        }
    }
    // Catches a cancel that came after the check for the last note.
    if (isCancelled()) {
        ns::setError(error, cancelledError());
        return false;
    }
    return true;
}

void RZAnkiPackageImporter::importNote(RZNote *note, const Note &fields)
{
    ns::PersistentStore *store = note->persistentStoreForSaving();
    for (const QString &label : fields.tags) {
        // A label for which no tag is returned is left out and the note goes on without it.
        if (RZTag *tag = RZTag::tagWithLabel(label, note->managedObjectContext(), store))
            note->addTag(tag);
    }
    RZNoteFacet *last = nullptr;
    for (const Field &field : fields.fields)
        last = importField(note, last, field);
    // The note's prompts are made once, from all its facets.
    if (last)
        note->updateFacetPermutations();
}

// The image tags leave the text first, then the sound references; what remains becomes the facet's
// text. A field of just a picture thus gives a facet with an image and empty text.
RZNoteFacet *RZAnkiPackageImporter::importField(RZNote *note, RZNoteFacet *last, const Field &field)
{
    // Such a field adds no facet, and returning `last` unchanged lets the next field follow the
    // facet before it.
    if (field.text.isEmpty() || field.name.compare(QLatin1String("id (hidden)"), Qt::CaseInsensitive) == 0)
        return last;
    // A new facet takes the layout of the one before it; its role is the field's name.
    RZNoteFacet *facet = appendNoteFacet(note, last);
    last = facet;
    facet->setRole(field.name.isEmpty() ? QString() : field.name);

    static const QRegularExpression imageTag(QStringLiteral("<img[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    // The attribute in any case, its value in double quotes, single quotes or none, as HTML
    // allows; "data-src" and the like are other attributes.
    static const QRegularExpression imageSource(
        QStringLiteral("(?:^|[\\s/\"'])src\\s*=\\s*(?:\"([^\"]+)\"|'([^']+)'|([^\\s\"'=<>`]+))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression sound(QStringLiteral("\\[sound:(.*?)\\]"));

    QString text = field.text;
    QStringList tags;
    // Most fields hold no picture and no sound: a plain search rules them out far sooner than
    // the patterns would.
    const bool mayHoldPictures = text.contains(QLatin1String("<img"), Qt::CaseInsensitive);
    // The search starts again from the beginning after each removal, because the removal shifts
    // the positions behind it.
    for (QRegularExpressionMatch match = mayHoldPictures ? imageTag.match(text) : QRegularExpressionMatch();
         match.hasMatch(); match = imageTag.match(text)) {
        tags.append(match.captured());
        text.remove(match.capturedStart(), match.capturedLength());
    }
    for (const QString &tag : std::as_const(tags)) {
        for (const QRegularExpressionMatch &source : imageSource.globalMatch(tag)) {
            // One of three groups holds the name: 1 for double quotes, 2 for single quotes, 3 for
            // none.
            const auto medium = m_mediaForName.constFind(
                source.hasCaptured(1) ? source.captured(1) : source.captured(source.hasCaptured(2) ? 2 : 3));
            if (medium == m_mediaForName.cend())
                continue;
            RZNoteFacet *target = facet;
            // `facet` keeps its image, so with three known pictures the second and third each open
            // a facet, placed after `last` to keep their order.
            if (facet->hasImage()) {
                target = appendNoteFacet(note, last);
                last = target;
                target->setRole(QString());
                target->setAllTextWithHTMLText(QString());
            }
            target->addImageFileAtPath(medium->path, medium->type);
        }
    }

    QStringList sounds;
    const bool mayHoldSounds = text.contains(QLatin1String("[sound:"));
    for (const QRegularExpressionMatch &match :
        mayHoldSounds ? sound.globalMatch(text) : QRegularExpressionMatchIterator()) {
        // The list is empty for the first reference alone, so a second sound is not tried even
        // when the first has no file.
        if (sounds.isEmpty()) {
            const auto medium = m_mediaForName.find(match.captured(1));
            const QString path = medium == m_mediaForName.end() ? QString() : typedPath(*medium);
            if (!path.isEmpty())
                facet->addAudioFileAtPath(path, rz::durationOfMediaFile(path));
        }
        sounds.append(match.captured());
    }
    // remove() takes out each occurrence of the reference, so a repeated one in the list finds
    // nothing left and does no harm.
    for (const QString &reference : std::as_const(sounds))
        text.remove(reference);
    facet->setAllTextWithHTMLText(text);
    return last;
}
