/*
 * Writes notes, or the notes of whole cases, into an apkg package: a zip of an SQLite collection,
 * a JSON media map and numbered media files. Both public export methods lead to `exportPackage`,
 * which copies a template collection into a work folder, plans decks and note types, and inserts
 * one note row and one card row per note in a single transaction. While the fields are put
 * together, `MediaWriter` copies the media and gathers the map, so the map can be written only
 * after the last note. The destination path is first written by the zip step at the end.
 */
#include "exchange/RZAnkiPackageExporter.h"

#include "exchange/ExchangeLogging.h"
#include "exchange/RZAnkiCollection.h"
#include "exchange/RZImportFiles.h"
#include "model/RZCase.h"
#include "model/RZMediaFile.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZTag.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/Transaction.h"
#include "platform/zip/Zip.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

namespace
{

constexpr qint64 kDefaultDeckId = 1;
// Deck 1 is used when loose notes are exported. Case decks count up from 2 and so never take its
// id.
constexpr qint64 kFirstCaseDeckId = 2;
// When the note types were last changed, as every export writes it.
constexpr qint64 kNoteTypeModified = 1398130117;

const QString kCollectionName = QStringLiteral("collection.anki2");
const QString kMediaName = QStringLiteral("media");

// The cause is attached only when `underlying` holds an error, so a reader of the user info never
// finds an empty one there.
ns::Error exportError(const QString &reason, const ns::Error &underlying = {})
{
    QVariantMap userInfo;
    if (underlying)
        userInfo.insert(ns::UnderlyingErrorKey, QVariant::fromValue(underlying));
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeUnexpectedFailure, reason, {}, userInfo);
}

// The first two names must match the placeholders in the card template of `noteType`. Later names
// count from one: index 2 gives "Facet 3".
QString fieldName(int index)
{
    if (index == 0)
        return QStringLiteral("Front");
    if (index == 1)
        return QStringLiteral("Back");
    return QStringLiteral("Facet %1").arg(index + 1);
}

// Labels are separated by blanks in the collection, so a blank inside one would split it.
QString tagsText(RZNote *note)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
    QStringList labels;
    for (const RZTag *tag : note->orderedTags()) {
        // Trimming comes first, so outer blanks vanish instead of turning into underscores, and a
        // run of blanks inside becomes a single one. A label of blanks alone ends up empty and is
        // dropped.
        const QString label = tag->label().trimmed().replace(whiteSpace, QStringLiteral("_"));
        if (!label.isEmpty())
            labels.append(label);
    }
    // The labels "a b" and "c" give " a_b c ". With a blank at both ends too, the first and last
    // labels can be matched between blanks like those in the middle.
    return labels.isEmpty() ? QString() : QLatin1Char(' ') + labels.join(QLatin1Char(' ')) + QLatin1Char(' ');
}

// Binds the value as compact JSON to parameter 1. The statement must return no rows, since only
// `Done` counts as success.
bool updateColumn(sql::Database &database, const QString &statementText, const QJsonObject &value, ns::Error *error)
{
    sql::Statement update = database.prepare(statementText, error);
    return update && update.bindText(1, QString::fromUtf8(QJsonDocument(value).toJson(QJsonDocument::Compact)), error)
        && update.step(error) == sql::StepResult::Done;
}

// Numbers the media files of the export and copies each into the work folder once.
class MediaWriter
{
public:
    explicit MediaWriter(const QString &folder)
        : m_folder(folder)
    {
    }

    // The name by which the fields refer to the media; empty when the media's bytes are
    // missing (left out with a warning), or nothing when they could not be written.
    std::optional<QString> add(RZMediaFile *media, ns::Error *error)
    {
        // The file name is the identity here: a second media object with the same cache file name
        // gets the first one's entry, and its own bytes are not looked at.
        const QString name = media->cacheFilename();
        if (m_numbers.contains(name))
            return name;
        // Written straight from the library rather than through the media cache, whose
        // files are each synced to disk.
        const QByteArray bytes = media->data();
        // `isNull` is not `isEmpty`: media whose data is present but zero bytes long is still
        // exported. A medium refused here costs only its own reference, and the export goes on.
        if (bytes.isNull() || media->uniqueId().isEmpty() || !rz::anki::isSingleFileName(name)) {
            qCWarning(lcExchange) << "Left a media file out of the package: its data is missing";
            return QString();
        }
        // The number is the count of files copied so far, so the names run 0, 1, 2 without gaps.
        // Media left out take no number.
        const QString number = QString::number(m_numbers.size());
        const QString target = QDir(m_folder).filePath(number);
        QFile file(target);
        // `NewOnly` makes the open fail rather than overwrite a file already in the folder. The
        // flush brings a failed buffered write to light before the file is recorded as copied.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(bytes) != bytes.size()
            || !file.flush()) {
            ns::setError(error,
                exportError(RZLocalizedString(QStringLiteral("A media file could not be copied into the package."))));
            return std::nullopt;
        }
        // Recorded only after a full write. The two tables run in opposite directions: `m_numbers`
        // finds a name already copied, while `m_map` leads from number to name, as the package's
        // media map needs it.
        m_numbers.insert(name, number);
        m_map.insert(number, name);
        m_files.append(target);
        return name;
    }

    const QJsonObject &map() const { return m_map; }
    const QStringList &files() const { return m_files; }

private:
    QString m_folder;
    QHash<QString, QString> m_numbers;
    QJsonObject m_map;
    QStringList m_files;
};

// The facets' texts with their media references, joined by the field separator; nothing
// when a media file could not be copied.
std::optional<QString> fieldsText(const QList<RZNoteFacet *> &facets, MediaWriter &media, ns::Error *error)
{
    QStringList fields;
    for (RZNoteFacet *facet : facets) {
        // The order within a field is fixed: the facet's own text, then its sound, then its image.
        QString field = facet->htmlString();
        if (RZMediaFile *audio = facet->audioMediaFile()) {
            const std::optional<QString> name = media.add(audio, error);
            // No value means a failed copy and ends the export, while an empty name means the
            // media was left out and the field goes without a reference.
            if (!name)
                return std::nullopt;
            if (!name->isEmpty())
                field += QStringLiteral("[sound:%1]").arg(*name);
        }
        if (RZMediaFile *image = facet->imageMediaFile()) {
            const std::optional<QString> name = media.add(image, error);
            if (!name)
                return std::nullopt;
            if (!name->isEmpty())
                field += QStringLiteral("<img src=\"%1\" />").arg(*name);
        }
        // Appended even when empty, so the note has exactly as many fields as facets. That count
        // also picks its note type.
        fields.append(field);
    }
    return fields.join(rz::anki::kFieldSeparator);
}

} // namespace

QStringList RZAnkiPackageExporter::exportTypes()
{
    return { QStringLiteral("apkg") };
}

QString RZAnkiPackageExporter::exportType() const
{
    return QStringLiteral("apkg");
}

bool RZAnkiPackageExporter::exportCases(
    const QList<RZCase *> &cases, ns::ManagedObjectContext *, const QString &path, ns::Error *error)
{
    // The empty note list is not read when there are cases. An empty case list, however, makes
    // `exportPackage` take the path for loose notes.
    return exportPackage({}, cases, path, error);
}

bool RZAnkiPackageExporter::exportNotes(
    const QList<RZNote *> &notes, ns::ManagedObjectContext *, const QString &path, ns::Error *error)
{
    return exportPackage(notes, {}, path, error);
}

QJsonObject RZAnkiPackageExporter::deck(qint64 deckId, const QString &name, qint64 modified)
{
    const QJsonArray today { 0, 0 };
    return { { QStringLiteral("id"), deckId }, { QStringLiteral("mod"), modified }, { QStringLiteral("name"), name },
        { QStringLiteral("usn"), 0 }, { QStringLiteral("lrnToday"), today }, { QStringLiteral("revToday"), today },
        { QStringLiteral("newToday"), today }, { QStringLiteral("timeToday"), today },
        { QStringLiteral("collapsed"), false }, { QStringLiteral("browserCollapsed"), false },
        { QStringLiteral("desc"), QString() }, { QStringLiteral("conf"), 1 }, { QStringLiteral("dyn"), 0 },
        { QStringLiteral("extendNew"), 0 }, { QStringLiteral("extendRev"), 0 } };
}

// Makes a type with `fieldCount` fields and a single card template; callers pass at least 1. The
// template shows the first two fields only, so from the third facet on the text is stored in the
// note but appears on neither side of the card.
QJsonObject RZAnkiPackageExporter::noteType(qint64 noteTypeId, qint64 deckId, int fieldCount)
{
    QJsonArray fields;
    for (int i = 0; i < fieldCount; ++i) {
        fields.append(QJsonObject { { QStringLiteral("name"), fieldName(i) }, { QStringLiteral("ord"), i },
            { QStringLiteral("font"), QStringLiteral("Arial") }, { QStringLiteral("size"), 12 },
            { QStringLiteral("media"), QJsonArray() }, { QStringLiteral("rtl"), false },
            { QStringLiteral("sticky"), false } });
    }
    // A card whose template names a field its type lacks shows an error in the peer.
    const QString answer = fieldCount > 1 ? QStringLiteral("{{FrontSide}}\n\n<hr id=answer/>\n\n{{Back}}")
                                          : QStringLiteral("{{FrontSide}}");
    // This `ord` of 0 is the one that the card rows in `exportPackage` refer to, so the two must
    // change together.
    const QJsonObject cardTemplate { { QStringLiteral("name"), QStringLiteral("Forward") },
        { QStringLiteral("ord"), 0 }, { QStringLiteral("qfmt"), QStringLiteral("{{Front}}") },
        { QStringLiteral("afmt"), answer }, { QStringLiteral("bqfmt"), QString() },
        { QStringLiteral("bafmt"), QString() }, { QStringLiteral("did"), QJsonValue::Null } };
    // The sort field index 0 agrees with the row values in `exportPackage`, which takes sort text
    // and checksum from the first facet. The `req` entry says that template 0 needs field 0 to be
    // filled.
    return { { QStringLiteral("id"), noteTypeId },
        { QStringLiteral("name"), QStringLiteral("Basic_%1_fields").arg(fieldCount) },
        { QStringLiteral("did"), deckId }, { QStringLiteral("flds"), fields },
        { QStringLiteral("tmpls"), QJsonArray { cardTemplate } },
        { QStringLiteral("css"),
            QStringLiteral(".card {\n font-family: arial;\n font-size: 30px;\n text-align: center;\n color: "
                           "black;\n background-color: white;\n}\n\n.card1 { background-color: #FFFFFF; }") },
        { QStringLiteral("latexPre"),
            QStringLiteral("\\documentclass[12pt]{article}\n\\special{papersize=3in,5in}\n\\usepackage{amssymb,"
                           "amsmath}\n\\pagestyle{empty}\n\\setlength{\\parindent}{0in}\n\\begin{document}\n") },
        { QStringLiteral("latexPost"), QStringLiteral("\\end{document}") },
        { QStringLiteral("mod"), kNoteTypeModified },
        { QStringLiteral("req"), QJsonArray { QJsonArray { 0, QStringLiteral("all"), QJsonArray { 0 } } } },
        { QStringLiteral("sortf"), 0 }, { QStringLiteral("tags"), QJsonArray() }, { QStringLiteral("type"), 0 },
        { QStringLiteral("usn"), -1 }, { QStringLiteral("vers"), QJsonArray() } };
}

// Builds everything in the work folder and zips it last. With no cases the given notes go into one
// default deck; otherwise each case becomes a deck. A false return before the zip step leaves
// `path` untouched.
bool RZAnkiPackageExporter::exportPackage(
    const QList<RZNote *> &givenNotes, const QList<RZCase *> &cases, const QString &path, ns::Error *error)
{
    reportProgress(0.0f);
    const std::unique_ptr<rz::WorkFolder> work = rz::makeWorkFolder();
    const QString templatePath
        = ns::Bundle::main().pathForResource(QStringLiteral("collection_template"), QStringLiteral("anki2"));
    const QString collectionPath = work ? work->filePath(kCollectionName) : QString();
    // The test of `work` must come first, as the folder may be null. A copy takes over the
    // permissions of its source, and the template may be read-only, so the owner is given write
    // access before the database is opened.
    if (!work || templatePath.isEmpty() || !QFile::copy(templatePath, collectionPath)
        || !QFile::setPermissions(collectionPath, QFile::ReadOwner | QFile::WriteOwner)) {
        ns::setError(error, exportError(RZLocalizedString(QStringLiteral("Unable to open anki database."))));
        return false;
    }

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QMap<qint64, QJsonObject> decks;
    QHash<RZNote *, qint64> deckOfNote;
    QList<RZNote *> notes;
    if (cases.isEmpty()) {
        decks.insert(kDefaultDeckId, deck(kDefaultDeckId, QStringLiteral("Default"), 0));
        notes = givenNotes;
        for (RZNote *note : notes)
            deckOfNote.insert(note, kDefaultDeckId);
    } else {
        qint64 deckId = kFirstCaseDeckId;
        for (RZCase *aCase : cases) {
            // The collection reads deck times as 32-bit numbers.
            decks.insert(deckId, deck(deckId, aCase->title(), qint32(now)));
            // Inserting replaces, so a note reached from two of the given cases lands in the deck
            // of the later one.
            for (RZNote *note : RZCase::notesInUniqueLeafCasesDescendentFromCases({ aCase }))
                deckOfNote.insert(note, deckId);
            // A case without notes still uses up an id and gets its deck: three cases give decks
            // 2, 3 and 4.
            ++deckId;
        }
        notes = allNotesForExportInCases(cases);
    }

    // Stays 0 when there are no notes or none has a facet; the loops below then make no note
    // types.
    qsizetype largestFacetCount = 0;
    for (RZNote *note : std::as_const(notes))
        largestFacetCount = std::max(largestFacetCount, note->numberOfFacets());
    QJsonObject models;
    // Keyed by deck and field count. With decks 2 and 3 and at most three facets there are six
    // types: deck 2 gets the first three ids for one, two and three fields, deck 3 the next three.
    // Each deck gets each count, whether or not a note needs it.
    QHash<std::pair<qint64, qsizetype>, qint64> noteTypeIds;
    qint64 noteTypeId = kFirstNoteTypeId;
    for (auto deckEntry = decks.cbegin(); deckEntry != decks.cend(); ++deckEntry) {
        for (qsizetype fieldCount = 1; fieldCount <= largestFacetCount; ++fieldCount, ++noteTypeId) {
            models.insert(QString::number(noteTypeId), noteType(noteTypeId, deckEntry.key(), int(fieldCount)));
            noteTypeIds.insert({ deckEntry.key(), fieldCount }, noteTypeId);
        }
    }
    QJsonObject decksObject;
    for (auto deckEntry = decks.cbegin(); deckEntry != decks.cend(); ++deckEntry)
        decksObject.insert(QString::number(deckEntry.key()), deckEntry.value());

    ns::Error writeError;
    MediaWriter media(work->path());
    {
        // The block ends the database's life before the collection file is zipped. The transaction
        // and statements are declared after the database and so are destroyed before it.
        sql::Database database;
        if (!database.open(collectionPath, sql::OpenMode::ReadWrite, &writeError)) {
            ns::setError(
                error, exportError(RZLocalizedString(QStringLiteral("Unable to open anki database.")), writeError));
            return false;
        }
        // Immediate mode asks for the write lock now instead of at the first insert. Each step
        // below runs only if the one before it worked, so `writeError` keeps the first failure.
        sql::Transaction transaction(database, sql::Transaction::Mode::Immediate, &writeError);
        sql::Statement insertNote = transaction.isActive()
            ? database.prepare(QStringLiteral("INSERT INTO notes (id, guid, mid, mod, usn, tags, flds, sfld, csum, "
                                              "flags, data) VALUES (?1, ?2, ?3, ?4, -1, ?5, ?6, ?7, ?8, 0, ' ')"),
                &writeError)
            : sql::Statement();
        sql::Statement insertCard = insertNote
            ? database.prepare(QStringLiteral("INSERT INTO cards (id, nid, did, ord, mod, usn, type, queue, due, ivl, "
                                              "factor, reps, lapses, left, odue, odid, flags, data) VALUES (?1, ?2, "
                                              "?3, 0, ?4, -1, 0, 0, ?5, 0, 0, 0, 0, 0, 0, 0, 0, 0)"),
                &writeError)
            : sql::Statement();
        // Both updates replace the whole column, so no deck or note type of the template survives.
        // Their ids must be the ones the inserted rows use.
        bool written = insertCard
            && updateColumn(
                database, QStringLiteral("UPDATE col SET decks = ?1 WHERE id = 1"), decksObject, &writeError)
            && updateColumn(database, QStringLiteral("UPDATE col SET models = ?1 WHERE id = 1"), models, &writeError);

        // Starts at a random 32-bit number and counts up in 64 bits, so ids are distinct within an
        // export and unlikely to meet those of another one.
        qint64 noteId = QRandomGenerator::global()->generate();
        qint64 cardId = QRandomGenerator::global()->generate();
        for (qsizetype i = 0; written && i < notes.size(); ++i) {
            // Four notes report 0, 0.25, 0.5 and 0.75; 1 is reported only once the package is
            // written.
            reportProgress(float(double(i) / double(notes.size())));
            if (wasCancelled(error))
                return false;
            RZNote *note = notes.at(i);
            const QList<RZNoteFacet *> facets = note->noteFacets();
            // A note without facets has no note type, as the field counts start at 1. It is
            // skipped before any id is spent on it.
            if (facets.isEmpty())
                continue;
            ns::Error mediaError;
            const std::optional<QString> fields = fieldsText(facets, media, &mediaError);
            if (!fields) {
                // Passed on as it is, since `MediaWriter` has already worded it for the user.
                ns::setError(error, mediaError);
                return false;
            }
            // A note missing from the table falls to the deck with the lowest id. There is one in
            // either case: the default deck, or that of the first case.
            const qint64 deckId = deckOfNote.value(note, decks.firstKey());
            // Plain text without markup or media references. The checksum below must be taken from
            // this same string.
            const QString sortField = facets.first()->plainString();
            // SQLite refuses new values for a statement that has run and not been reset, and both
            // statements serve every note.
            insertNote.reset();
            insertCard.reset();
            // The chain stops at the first failure, which also ends the loop. The note type is
            // found only if `numberOfFacets`, used for the largest count, agrees with the length
            // of `noteFacets`. The card row carries the id of the note just inserted.
            written = insertNote.bindInt64(1, noteId, &writeError)
                && insertNote.bindText(2, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), &writeError)
                && insertNote.bindInt64(3, noteTypeIds.value({ deckId, facets.size() }), &writeError)
                && insertNote.bindInt64(4, now, &writeError) && insertNote.bindText(5, tagsText(note), &writeError)
                && insertNote.bindText(6, *fields, &writeError) && insertNote.bindText(7, sortField, &writeError)
                && insertNote.bindInt64(8, rz::anki::fieldChecksum(sortField), &writeError)
                && insertNote.step(&writeError) == sql::StepResult::Done && insertCard.bindInt64(1, cardId, &writeError)
                && insertCard.bindInt64(2, noteId, &writeError) && insertCard.bindInt64(3, deckId, &writeError)
                && insertCard.bindInt64(4, now, &writeError) && insertCard.bindInt64(5, kCardDue, &writeError)
                && insertCard.step(&writeError) == sql::StepResult::Done;
            ++noteId;
            ++cardId;
        }
        // The commit is tried only when every row went in. Otherwise the database's own message is
        // shown, with the error itself attached as the cause.
        if (!written || !transaction.commit(&writeError)) {
            ns::setError(error, exportError(writeError.localizedDescription(), writeError));
            return false;
        }
    }

    const QString mediaPath = work->filePath(kMediaName);
    QFile mediaFile(mediaPath);
    // Written even without media, as an empty JSON object. With one file it reads like
    // {"0":"photo.jpg"}.
    if (!mediaFile.open(QIODevice::WriteOnly)
        || mediaFile.write(QJsonDocument(media.map()).toJson(QJsonDocument::Compact)) < 0 || !mediaFile.flush()) {
        ns::setError(error, exportError(RZLocalizedString(QStringLiteral("Unable to serialize media dictionary"))));
        return false;
    }
    // Closed before zipping, so the archive reads the finished file.
    mediaFile.close();
    // The last point at which a cancel is noticed here; after it the package is written.
    if (wasCancelled(error))
        return false;
    // The media files follow the map in the order of their numbers.
    if (!zip::zipFiles(QStringList { collectionPath, mediaPath } + media.files(), path, &writeError)) {
        ns::setError(error,
            exportError(RZLocalizedString(QStringLiteral("Error creating ANKI deck collection at path: %1")).arg(path),
                writeError));
        return false;
    }
    reportProgress(1.0f);
    return true;
}
