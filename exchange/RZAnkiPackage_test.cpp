/*
 * Checks Anki export and import against independent readings of the format. Exporter output is
 * unpacked by ReadPackage and inspected with plain SQL and JSON; importer input comes from
 * fixtures or is built by CollectionWriter and writePackage(), and the resulting notes are
 * compared through contentOf() and labelsOf(). Keeping the directions apart means that a mistake
 * made alike in exporter and importer still shows; one round-trip test joins them. A
 * CollectionWriter must get its rows before bytes() is called, since that closes its database.
 */
#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZAnkiPackageExporter.h"
#include "exchange/RZAnkiPackageImporter.h"
#include "model/RZTag.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sqlite/Database.h"
#include "platform/zip/Unzip.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace exchangetest;

namespace
{

// Written out here instead of taken from the importer's constant, so a change of that constant
// would fail these tests.
const QChar kSeparator(0x1F);

// The packages made by a peer tool, kept beside their script.
QString peerPackage(const QString &name)
{
    // The path starts at the resources in the source tree, so the fixtures need not be copied into
    // the bundle.
    return ns::Bundle::sourceResourcesPath() + QStringLiteral("/../exchange/fixtures/apkg/") + name;
}

// Broken text gives an empty object, which then fails the caller's expectations on keys and
// values.
QJsonObject jsonObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// The checksum as the peer defines it, worked out here without the exporter's code.
qint64 expectedChecksum(const QString &text)
{
    // Eight hex digits are the first four bytes of the hash, so the result fits 32 unsigned bits
    // but may exceed a signed int. For "abc" the digits are a9993e36, which is 2845392438.
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex().left(8).toLongLong(nullptr, 16);
}

// A package unpacked and read back with plain SQL and JSON, independently of the importer.
struct ReadPackage {
    // The rows are built by aggregate initialisation, so the order of these members must match the
    // values appended in the constructor.
    struct Note {
        qint64 id = 0;
        qint64 mid = 0;
        QString tags;
        QStringList fields;
        QString sortField;
        qint64 checksum = 0;
        qint64 mod = 0;
    };
    struct Card {
        qint64 id = 0;
        qint64 nid = 0;
        qint64 did = 0;
        // The tests expect 0 for this and the next two, so they start at -1: a value left unread
        // cannot pass for a correct one.
        qint64 ord = -1;
        qint64 type = -1;
        qint64 queue = -1;
        qint64 due = 0;
        qint64 mod = 0;
        qint64 usn = 0;
        // ivl, factor, reps, lapses, left, odue, odid and flags.
        QList<qint64> counts;
        // The storage class of `data` beside its text.
        QString dataType;
        QString data;
    };

    // Holds the unpacked package for as long as the object lives, because entry() reads files from
    // it after the constructor is done.
    QTemporaryDir folder;
    QJsonObject decks;
    QJsonObject models;
    QList<Note> notes;
    QList<Card> cards;
    QJsonObject media;

    // Failures are reported with EXPECT because the fatal ASSERT macros of GoogleTest cannot be
    // used in a constructor; reading goes on after one.
    explicit ReadPackage(const QString &path)
    {
        ns::Error error;
        EXPECT_TRUE(zip::unzip(path, folder.path(), {}, &error)) << error.debugDescription().toStdString();
        media = QJsonDocument::fromJson(testfiles::readFile(folder.filePath("media"))).object();
        sql::Database database;
        EXPECT_TRUE(database.open(folder.filePath("collection.anki2"), sql::OpenMode::ReadOnly, &error));
        sql::Statement col = database.prepare(QStringLiteral("SELECT decks, models FROM col WHERE id = 1"), &error);
        EXPECT_EQ(col.step(&error), sql::StepResult::Row);
        decks = jsonObject(col.columnText(0));
        models = jsonObject(col.columnText(1));
        // Sorted by id so that tests can address the notes by position, in the order their ids
        // were given.
        sql::Statement noteRows = database.prepare(
            QStringLiteral("SELECT id, mid, tags, flds, sfld, csum, mod FROM notes ORDER BY id"), &error);
        while (noteRows.step(&error) == sql::StepResult::Row)
            notes.append({ noteRows.columnInt64(0), noteRows.columnInt64(1), noteRows.columnText(2),
                noteRows.columnText(3).split(kSeparator), noteRows.columnText(4), noteRows.columnInt64(5),
                noteRows.columnInt64(6) });
        // Sorted by note, so with one card a note the card at a position belongs to the note at
        // the same position.
        sql::Statement cardRows = database.prepare(
            QStringLiteral("SELECT id, nid, did, ord, type, queue, due, mod, usn, ivl, factor, reps, lapses, left, "
                           "odue, odid, flags, typeof(data), data FROM cards ORDER BY nid"),
            &error);
        while (cardRows.step(&error) == sql::StepResult::Row) {
            QList<qint64> counts;
            // Columns 9 to 16 are the eight from ivl to flags; 17 and 18 are the storage class and
            // text of `data`.
            for (int column = 9; column < 17; ++column)
                counts.append(cardRows.columnInt64(column));
            cards.append(
                { cardRows.columnInt64(0), cardRows.columnInt64(1), cardRows.columnInt64(2), cardRows.columnInt64(3),
                    cardRows.columnInt64(4), cardRows.columnInt64(5), cardRows.columnInt64(6), cardRows.columnInt64(7),
                    cardRows.columnInt64(8), counts, cardRows.columnText(17), cardRows.columnText(18) });
        }
    }

    QByteArray entry(const QString &name) const { return testfiles::readFile(folder.filePath(name)); }
};

// Writes a collection from the resources' empty one with the rows a test gives, as another
// program might write it.
class CollectionWriter
{
public:
    // The copy starts from the template the exporter fills as well, so the tables have the layout
    // a real package has and the tests add just their rows.
    explicit CollectionWriter(const QString &path)
        : m_path(path)
    {
        const QString templatePath
            = ns::Bundle::main().pathForResource(QStringLiteral("collection_template"), QStringLiteral("anki2"));
        EXPECT_TRUE(QFile::copy(templatePath, path));
        // A copy takes over the permissions of its source, and a resource may be read-only, so
        // write permission is set before the database is opened for writing.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        EXPECT_TRUE(m_database.open(path, sql::OpenMode::ReadWrite, nullptr));
    }

    // Without models the collection has no note types, which suits a test that does not look at
    // field names.
    void setDecksAndModels(const QByteArray &decks, const QByteArray &models = "{}")
    {
        run(QStringLiteral("UPDATE col SET decks = ?1, models = ?2"),
            { QString::fromUtf8(decks), QString::fromUtf8(models) });
    }

    // Columns the importer does not read get fillers: the sort field is empty and the checksum 0.
    // The guid is made from the id, as in "guid10", so notes with different ids differ in it too.
    void addNote(qint64 id, qint64 noteTypeId, const QString &tags, const QStringList &fields)
    {
        run(QStringLiteral("INSERT INTO notes VALUES (?1, 'guid' || ?1, ?2, 0, 0, ?3, ?4, '', 0, 0, '')"),
            { id, noteTypeId, tags, fields.join(kSeparator) });
    }

    // Ties the note to the deck. The remaining columns are zero or empty, as the importer looks at
    // a card's note and deck alone.
    void addCard(qint64 id, qint64 noteId, qint64 deckId)
    {
        run(QStringLiteral("INSERT INTO cards VALUES (?1, ?2, ?3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '')"),
            { id, noteId, deckId });
    }

    // Takes whole statements, several at once if needed, for changes that go beyond rows, such as
    // triggers and views.
    void exec(const QString &statements)
    {
        ns::Error error;
        EXPECT_TRUE(m_database.exec(statements, &error)) << error.debugDescription().toStdString();
    }

    // The database is closed first so that the file holds what was written. No row can be added
    // afterwards.
    QByteArray bytes()
    {
        m_database.close();
        return testfiles::readFile(m_path);
    }

private:
    // Values are bound from index 1, as SQLite counts its parameters. The statement must finish in
    // one step, so one that returns a row fails the test.
    void run(const QString &statement, const QVariantList &values)
    {
        ns::Error error;
        sql::Statement prepared = m_database.prepare(statement, &error);
        for (qsizetype i = 0; i < values.size(); ++i)
            prepared.bindValue(int(i + 1), values.at(i), &error);
        EXPECT_EQ(prepared.step(&error), sql::StepResult::Done) << error.debugDescription().toStdString();
    }

    QString m_path;
    sql::Database m_database;
};

// What the tests compare of a facet. The defaulted comparison covers all four members, so whole
// lists of facets can be compared at once.
struct FacetContent {
    QString text;
    QString role;
    QByteArray image;
    QByteArray audio;
    bool operator==(const FacetContent &other) const = default;
};

// GoogleTest calls this to show a facet in a failure. Media appear as flags, since their bytes
// would flood the output.
void PrintTo(const FacetContent &facet, std::ostream *out)
{
    *out << "{" << facet.text.toStdString() << " role=" << facet.role.toStdString()
         << (facet.image.isEmpty() ? "" : " +image") << (facet.audio.isEmpty() ? "" : " +audio") << "}";
}

// A facet without a media file gets an empty byte array, so expectations can write {} for no image
// or no sound.
QList<FacetContent> contentOf(RZNote *note)
{
    QList<FacetContent> facets;
    for (RZNoteFacet *facet : note->noteFacets())
        facets.append({ facet->plainString(), facet->role(),
            facet->imageMediaFile() ? facet->imageMediaFile()->data() : QByteArray(),
            facet->audioMediaFile() ? facet->audioMediaFile()->data() : QByteArray() });
    return facets;
}

// The labels come in the order orderedTags() gives, which the expected lists have to follow.
QStringList labelsOf(RZNote *note)
{
    QStringList labels;
    for (const RZTag *tag : note->orderedTags())
        labels.append(tag->label());
    return labels;
}

class AnkiPackageTest : public ExchangeTest
{
protected:
    // Imports and saves the main context; the import's success.
    bool import(const QString &path, ns::Error *error = nullptr, RZAnkiPackageImporter *importer = nullptr)
    {
        RZAnkiPackageImporter ownImporter;
        // A test passes its own importer when it needs the skipped count or the progress
        // afterwards.
        RZAnkiPackageImporter &used = importer ? *importer : ownImporter;
        const bool imported = used.importFromPath(path, library(), error);
        // Saves after a refused import as well, so that anything it left in the main context would
        // be kept and show up in later comparisons.
        save();
        return imported;
    }

    // Returns the first stack of the title, or null when there is none or the case is not a manual
    // one. Where titles repeat, as after a round trip, take the case by its position instead.
    RZManualCase *stackTitled(const QString &title) const
    {
        for (RZCase *aCase : rootUserCases()) {
            if (aCase->title() == title)
                return dynamic_cast<RZManualCase *>(aCase);
        }
        return nullptr;
    }

    // The titles keep the order of the root cases, so a comparison checks where new stacks were
    // placed besides their names.
    QStringList rootTitles() const
    {
        QStringList titles;
        for (RZCase *aCase : rootUserCases())
            titles.append(aCase->title());
        return titles;
    }

    // A package of the given collection, media map and numbered entries.
    QString writePackage(const QString &name, const QByteArray &collection, const QByteArray &media = "{}",
        const QList<RawEntry> &entries = {}, const QByteArray &collectionName = "collection.anki2") const
    {
        const QString path = filePath(name);
        // The collection's entry name is a parameter so that a test can write a package in which
        // the importer finds no collection.
        QList<RawEntry> all { { collectionName, collection }, { "media", media } };
        writeRawArchive(path, all + entries);
        return path;
    }

    // Use a different name for each collection of a test: CollectionWriter copies the template
    // here, and QFile::copy() does not overwrite a file.
    QString collectionPath(const QString &name) const { return filePath(name + QStringLiteral(".anki2")); }
};

// Pins the exported rows and JSON value by value. The notes cover an unsorted tag list, a
// non-ASCII text, an empty first facet, a note without facets and decks of different facet counts.
TEST_F(AnkiPackageTest, ExportIsReadBackFieldByField)
{
    RZManualCase *verbs = addStack(QStringLiteral("Verbs"));
    RZManualCase *nouns = addStack(QStringLiteral("Nouns"));
    RZNote *tagged = addNote(verbs, { QStringLiteral("abc"), QStringLiteral("gehen ☃") });
    // Added as b, then a, while the expected text has a first, so the export must use the note's
    // tag order rather than the order of adding.
    tagged->addTag(RZTag::tagWithLabel(QStringLiteral("b"), context(), nullptr));
    tagged->addTag(RZTag::tagWithLabel(QStringLiteral("a"), context(), nullptr));
    tagged->addTag(RZTag::tagWithLabel(QStringLiteral("two words"), context(), nullptr));
    addNote(verbs, { QString(), QStringLiteral("no front") });
    // A note without facets has nothing to export; it is here to show that it leaves no row and no
    // gap in the ids.
    addNote(nouns, {});
    addNote(nouns, { QStringLiteral("Straße"), QStringLiteral("street"), QStringLiteral("die") });
    save();

    RZAnkiPackageExporter exporter;
    ns::Error error;
    const QString path = filePath(QStringLiteral("words.apkg"));
    ASSERT_TRUE(exporter.exportCases({ verbs, nouns }, context(), path, &error))
        << error.debugDescription().toStdString();
    const ReadPackage package(path);

    // The deck "Default" with id 1 must be absent when cases are given.
    EXPECT_EQ(package.decks.keys(), (QStringList { "2", "3" }));
    EXPECT_EQ(package.decks.value("2").toObject().value("name").toString(), QStringLiteral("Verbs"));
    EXPECT_EQ(package.decks.value("3").toObject().value("name").toString(), QStringLiteral("Nouns"));
    EXPECT_EQ(package.decks.value("3").toObject().value("id").toInteger(), 3);

    // Three note types a deck, one for each facet count up to the largest.
    struct NoteType {
        qint64 id;
        qint64 deck;
        int fields;
    };
    // The largest facet count is 3, so two decks get six types and the ids run on from one deck to
    // the next. Three fields in the second deck is the sixth type: 1342697561419 + 5 =
    // 1342697561424.
    const QList<NoteType> noteTypes { { 1342697561419, 2, 1 }, { 1342697561420, 2, 2 }, { 1342697561421, 2, 3 },
        { 1342697561422, 3, 1 }, { 1342697561423, 3, 2 }, { 1342697561424, 3, 3 } };
    EXPECT_EQ(package.models.size(), noteTypes.size());
    for (const NoteType &expected : noteTypes) {
        SCOPED_TRACE(expected.id);
        const QJsonObject model = package.models.value(QString::number(expected.id)).toObject();
        EXPECT_EQ(model.value("id").toInteger(), expected.id);
        EXPECT_EQ(model.value("did").toInteger(), expected.deck);
        EXPECT_EQ(model.value("name").toString(), QStringLiteral("Basic_%1_fields").arg(expected.fields));
        QStringList fieldNames;
        for (const QJsonValue &field : model.value("flds").toArray())
            fieldNames.append(field.toObject().value("name").toString());
        // mid(0, 2) leaves Front and Back, the names a type of two fields must have.
        EXPECT_EQ(fieldNames, (QStringList { "Front", "Back", "Facet 3" }.mid(0, expected.fields)));
        // The answer names only fields the type has.
        const QString answer = model.value("tmpls").toArray().first().toObject().value("afmt").toString();
        EXPECT_EQ(answer.contains(QStringLiteral("{{Back}}")), expected.fields > 1) << answer.toStdString();
    }

    // The note without facets is left out and takes no id.
    ASSERT_EQ(package.notes.size(), 3);
    struct ExpectedNote {
        qint64 mid;
        QString tags;
        QStringList fields;
        QString sortField;
    };
    // The types follow from deck and facet count: two facets in the first deck give ...420, three
    // in the second ...424. An empty first facet still counts as a field, so that note has the
    // two-field type. The space in "two words" becomes an underscore, since spaces separate tags.
    const QList<ExpectedNote> expectedNotes {
        { 1342697561420, QStringLiteral(" a b two_words "), { "abc", "gehen ☃" }, "abc" },
        { 1342697561420, QString(), { "", "no front" }, "" },
        { 1342697561424, QString(), { "Straße", "street", "die" }, "Straße" },
    };
    for (qsizetype i = 0; i < expectedNotes.size(); ++i) {
        SCOPED_TRACE(i);
        const ReadPackage::Note &note = package.notes.at(i);
        // The first id is taken from the package itself, so the test fixes that ids follow one by
        // one, not where they start.
        EXPECT_EQ(note.id, package.notes.first().id + i);
        EXPECT_EQ(note.mid, expectedNotes.at(i).mid);
        EXPECT_EQ(note.tags, expectedNotes.at(i).tags);
        EXPECT_EQ(note.fields, expectedNotes.at(i).fields);
        EXPECT_EQ(note.sortField, expectedNotes.at(i).sortField);
        EXPECT_EQ(note.checksum, expectedChecksum(expectedNotes.at(i).sortField));
    }
    // Fixed numbers guard against a mistake in expectedChecksum() itself. They come from the SHA-1
    // of "abc" and of the empty text, which begins with da39a3ee.
    EXPECT_EQ(package.notes.at(0).checksum, 2845392438);
    EXPECT_EQ(package.notes.at(1).checksum, 3661210606);

    ASSERT_EQ(package.cards.size(), 3);
    // Two notes of the first deck and one of the second; the note without facets has no card.
    const QList<qint64> decks { 2, 2, 3 };
    for (qsizetype i = 0; i < package.cards.size(); ++i) {
        const ReadPackage::Card &card = package.cards.at(i);
        EXPECT_EQ(card.nid, package.notes.at(i).id);
        EXPECT_EQ(card.did, decks.at(i));
        EXPECT_EQ(card.id, package.cards.first().id + i);
        EXPECT_EQ(std::tuple(card.ord, card.type, card.queue, card.due), std::tuple(0, 0, 0, 484332854));
        // A new card, changed when its note was and not yet synced; the column of card data,
        // declared as text, holds 0 as the other columns of a new card do.
        EXPECT_EQ(card.mod, package.notes.at(i).mod);
        EXPECT_EQ(card.usn, -1);
        EXPECT_EQ(card.counts, QList<qint64>(8, 0));
        EXPECT_EQ(std::pair(card.dataType, card.data), std::pair(QStringLiteral("text"), QStringLiteral("0")));
    }
    // The map must still be readable, as an empty object, when no note has media; a file that
    // failed to parse would look the same here.
    EXPECT_TRUE(package.media.isEmpty());
}

// Exports a note directly, without naming its stack. The stack's title must not appear: the note
// belongs to deck 1, and the type ids start at the same first id as in an export of cases.
TEST_F(AnkiPackageTest, NotesWithoutCasesGoToTheDefaultDeck)
{
    RZManualCase *stack = addStack(QStringLiteral("Loose"));
    RZNote *note = addNote(stack, { QStringLiteral("one") });
    save();
    RZAnkiPackageExporter exporter;
    ns::Error error;
    const QString path = filePath(QStringLiteral("loose.apkg"));
    ASSERT_TRUE(exporter.exportNotes({ note }, context(), path, &error));
    const ReadPackage package(path);
    EXPECT_EQ(package.decks.keys(), QStringList { "1" });
    EXPECT_EQ(package.decks.value("1").toObject().value("name").toString(), QStringLiteral("Default"));
    ASSERT_EQ(package.cards.size(), 1);
    EXPECT_EQ(package.cards.first().did, 1);
    EXPECT_EQ(package.models.value("1342697561419").toObject().value("did").toInteger(), 1);
}

// Two media files get the numbers 0 and 1 while a third has lost its content. The export must
// still succeed, with that picture missing from the map and from the note's field.
TEST_F(AnkiPackageTest, ExportedMediaAreNumberedMappedAndAMissingOneIsLeftOut)
{
    const QByteArray image = pngBytes(Qt::red);
    const QByteArray sound("not really a sound");
    const QString imagePath = writeFile(QStringLiteral("picture.png"), image);
    const QString soundPath = writeFile(QStringLiteral("sound.mp3"), sound);
    RZManualCase *stack = addStack(QStringLiteral("Media"));
    RZNote *note = addNote(stack, { QStringLiteral("with picture"), QStringLiteral("with sound") });
    note->noteFacets().at(0)->addImageFileAtPath(imagePath);
    note->noteFacets().at(1)->addAudioFileAtPath(soundPath, 1.0);
    // This note goes last, after both good files, and uses the same source picture as the first
    // note, so the loss has to be confined to its own media file.
    RZNote *lost = addNote(stack, { QStringLiteral("lost picture") });
    lost->noteFacets().at(0)->addImageFileAtPath(imagePath);
    save();
    // The library no longer holds the picture's bytes, and no file is left for it.
    RZMediaFile *lostMedia = lost->noteFacets().at(0)->imageMediaFile();
    // Both sources of the picture have to go, the file on disk and the bytes held by the object;
    // with one left the exporter might still find the content.
    QFile::remove(lostMedia->path());
    lostMedia->setData(QByteArray());

    // Declares the warning the export is meant to log for the lost picture.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Left a media file out of the package"));
    RZAnkiPackageExporter exporter;
    ns::Error error;
    const QString path = filePath(QStringLiteral("media.apkg"));
    ASSERT_TRUE(exporter.exportCases({ stack }, context(), path, &error)) << error.debugDescription().toStdString();
    const ReadPackage package(path);

    // Fields and map use the name of the library's file, not "picture.png" as written by the test,
    // so the expected names are read from the library.
    const QString imageName = QFileInfo(note->noteFacets().at(0)->imageMediaFile()->path()).fileName();
    const QString soundName = QFileInfo(note->noteFacets().at(1)->audioMediaFile()->path()).fileName();
    EXPECT_EQ(package.media, (QJsonObject { { "0", imageName }, { "1", soundName } }));
    EXPECT_EQ(package.entry("0"), note->noteFacets().at(0)->imageMediaFile()->data());
    EXPECT_EQ(package.entry("1"), sound);
    ASSERT_EQ(package.notes.size(), 2);
    // The references are appended to the facet's text, in the form the importer looks for: an
    // image tag with a quoted source and a sound in square brackets.
    EXPECT_EQ(package.notes.at(0).fields,
        (QStringList { QStringLiteral("with picture<img src=\"%1\" />").arg(imageName),
            QStringLiteral("with sound[sound:%1]").arg(soundName) }));
    EXPECT_EQ(package.notes.at(1).fields, QStringList { "lost picture" });
}

// Tries two targets that cannot be written and checks that each gives an error, leaves no
// temporary files and does not change what was at the path.
TEST_F(AnkiPackageTest, AFailedExportLeavesNoFileAndNoWorkFiles)
{
    RZManualCase *stack = addStack(QStringLiteral("Unwritable"));
    addNote(stack, { QStringLiteral("one") });
    save();
    // A folder takes the place of the output file, so the finished package cannot be put there.
    ASSERT_TRUE(QDir().mkpath(filePath(QStringLiteral("taken.apkg"))));
    // The second path lies in a folder that does not exist, and the export is not to create it, as
    // the last expectation checks.
    for (const QString &path :
        { filePath(QStringLiteral("taken.apkg")), filePath(QStringLiteral("missing/out.apkg")) }) {
        SCOPED_TRACE(path.toStdString());
        RZAnkiPackageExporter exporter;
        ns::Error error;
        EXPECT_FALSE(exporter.exportCases({ stack }, context(), path, &error));
        EXPECT_EQ(
            std::tuple(error.domain(), error.code()), std::tuple(RZErrorDomain, qint64(RZErrorCodeUnexpectedFailure)));
        EXPECT_TRUE(temporaryLeftovers().isEmpty()) << temporaryLeftovers().join(' ').toStdString();
    }
    EXPECT_TRUE(QFileInfo(filePath(QStringLiteral("taken.apkg"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(filePath(QStringLiteral("missing"))));
}

// Sends two stacks through the exporter and back through the importer into the same library, so
// that the originals and their copies can be compared side by side.
TEST_F(AnkiPackageTest, ExportImportsBackWithStacksFacetsTagsAndMedia)
{
    const QString imagePath = writeFile(QStringLiteral("picture.png"), pngBytes(Qt::blue));
    RZManualCase *stack = addStack(QStringLiteral("Round trip"));
    // An empty stack is exported as a deck without cards, and the import must bring it back as a
    // stack.
    addStack(QStringLiteral("Empty"));
    RZNote *note = addNote(stack, { QStringLiteral("front"), QStringLiteral("back") });
    note->noteFacets().at(1)->addImageFileAtPath(imagePath);
    note->addTag(RZTag::tagWithLabel(QStringLiteral("kept"), context(), nullptr));
    save();
    // Taken from the library after saving, because the library may keep a picture in another
    // encoding than the file it was given.
    const QByteArray imageBytes = note->noteFacets().at(1)->imageMediaFile()->data();

    RZAnkiPackageExporter exporter;
    ns::Error error;
    const QString path = filePath(QStringLiteral("round.apkg"));
    ASSERT_TRUE(exporter.exportCases(rootUserCases(), context(), path, &error));
    ASSERT_TRUE(import(path, &error)) << error.debugDescription().toStdString();

    // The copies come after the originals and in the exported order. The titles now repeat, hence
    // the access by position below.
    EXPECT_EQ(rootTitles(), (QStringList { "Round trip", "Empty", "Round trip", "Empty" }));
    RZManualCase *imported = dynamic_cast<RZManualCase *>(rootUserCases().at(2));
    ASSERT_EQ(imported->orderedNotes().size(), 1);
    RZNote *copy = imported->orderedNotes().first();
    EXPECT_EQ(
        contentOf(copy), (QList<FacetContent> { { "front", "Front", {}, {} }, { "back", "Back", imageBytes, {} } }));
    EXPECT_EQ(labelsOf(copy), QStringList { "kept" });
    EXPECT_TRUE(copy->wasInLastImport());
    EXPECT_TRUE(dynamic_cast<RZManualCase *>(rootUserCases().at(3))->orderedNotes().isEmpty());
}

// Reads a package the exporter had no part in, so the importer is checked against the format and
// not just against this program's own output.
TEST_F(AnkiPackageTest, PeerPackageImportsEveryDeckNoteTagAndMedium)
{
    RZAnkiPackageImporter importer;
    ns::Error error;
    ASSERT_TRUE(import(peerPackage(QStringLiteral("peer-decks.apkg")), &error, &importer))
        << error.debugDescription().toStdString();
    // A well-formed package must leave nothing out; the picture missing from it is an absent
    // entry, not a malformed element, and so does not count.
    EXPECT_EQ(importer.skippedElementCount(), 0);

    // The default deck has no cards and still becomes a stack.
    EXPECT_EQ(rootTitles(), (QStringList { "Default", "Peer deck", "Second deck" }));
    EXPECT_TRUE(stackTitled(QStringLiteral("Default"))->orderedNotes().isEmpty());

    const QList<RZNote *> notes = stackTitled(QStringLiteral("Peer deck"))->orderedNotes();
    ASSERT_EQ(notes.size(), 3);
    // Prompts are made after the last field of a note, so this fails if they were built while
    // facets were still being added.
    for (RZNote *note : notes)
        EXPECT_TRUE(hasPromptsOfAllFacets(note));
    EXPECT_EQ(contentOf(notes.at(0)),
        (QList<FacetContent> { { "Capital of France", "Front", {}, {} }, { "Paris", "Back", {}, {} } }));
    EXPECT_EQ(labelsOf(notes.at(0)), (QStringList { "europe", "geography" }));

    // Two pictures in one field: the second opens a facet of its own. Of two sounds the first
    // is the facet's audio; both references leave the text.
    const QList<FacetContent> pictures = contentOf(notes.at(1));
    ASSERT_EQ(pictures.size(), 3);
    EXPECT_EQ(
        std::tuple(pictures.at(0).text, pictures.at(0).role), std::tuple(QString("Two pictures"), QString("Front")));
    EXPECT_EQ(std::tuple(pictures.at(1).text, pictures.at(1).role), std::tuple(QString(), QString()));
    EXPECT_FALSE(pictures.at(0).image.isEmpty());
    EXPECT_FALSE(pictures.at(1).image.isEmpty());
    // Two equal pictures would mean that the first one was used for both facets.
    EXPECT_NE(pictures.at(0).image, pictures.at(1).image);
    EXPECT_EQ(std::tuple(pictures.at(2).text, pictures.at(2).role), std::tuple(QString("Two sounds"), QString("Back")));
    EXPECT_EQ(pictures.at(2).audio, QByteArray("first sound"));
    EXPECT_TRUE(pictures.at(2).image.isEmpty());

    // The picture whose entry the package lacks is left out; the text stays.
    EXPECT_EQ(contentOf(notes.at(2)),
        (QList<FacetContent> { { "Missing picture", "Front", {}, {} }, { "still here", "Back", {}, {} } }));
    EXPECT_EQ(labelsOf(notes.at(2)), QStringList { "lonely" });

    // A note with cards in two decks is in both stacks.
    const QList<RZNote *> second = stackTitled(QStringLiteral("Second deck"))->orderedNotes();
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(contentOf(second.first()), contentOf(notes.at(0)));
    // The contents are equal but the objects must differ, since a note belongs to one stack and is
    // created again for the second deck.
    EXPECT_NE(second.first(), notes.at(0));
}

// The package's entries are numbered; a medium's type, which names its file in the library,
// is the extension of its name in the media map, and its bytes are the entry's, but for an
// opaque PNG, kept as JPEG as every facet keeps one.
TEST_F(AnkiPackageTest, MediaTakeTheTypesOfTheirNames)
{
    const QByteArray jpeg = encodedImageBytes(QImage(4, 4, QImage::Format_RGB32), "JPG");
    // This format has no alpha channel, which makes the picture opaque. The uneven 6 by 4 size
    // would also reveal swapped sides.
    QImage opaque(6, 4, QImage::Format_RGB32);
    opaque.fill(Qt::green);

    struct Case {
        const char *name;
        QByteArray bytes;
        const char *type;
        bool sound;
    };
    // The upper-case "JPG" must come through unchanged, while the opaque PNG is expected as
    // "jpeg", a type its name does not give.
    const Case cases[] = {
        { "a.png", pngBytes(Qt::red), "png", false },
        { "b.JPG", jpeg, "JPG", false },
        { "c.mp3", "not really a sound", "mp3", true },
        { "d.png", encodedImageBytes(opaque, "PNG"), "jpeg", false },
    };
    const qsizetype count = std::ssize(cases);
    CollectionWriter collection(collectionPath(QStringLiteral("media")));
    collection.setDecksAndModels(
        R"({"2": {"id": 2, "name": "Media"}})", R"({"5": {"flds": [{"name": "Front"}, {"name": "Back"}]}})");
    QJsonObject media;
    QList<RawEntry> entries;
    for (qsizetype i = 0; i < count; ++i) {
        const QString name = QString::fromLatin1(cases[i].name);
        // Ids rise with the index, the note being 10 + i and its card 100 + i, so that the notes
        // can be matched to the cases by position.
        collection.addNote(10 + i, 5, QString(),
            { cases[i].sound ? QStringLiteral("[sound:%1]").arg(name) : QStringLiteral("<img src=\"%1\">").arg(name),
                QStringLiteral("back") });
        collection.addCard(100 + i, 10 + i, 2);
        media.insert(QString::number(i), name);
        entries.append({ QByteArray::number(i), cases[i].bytes });
    }
    ns::Error error;
    ASSERT_TRUE(import(writePackage(QStringLiteral("media.apkg"), collection.bytes(),
                           QJsonDocument(media).toJson(QJsonDocument::Compact), entries),
        &error))
        << error.debugDescription().toStdString();

    const QList<RZNote *> notes = stackTitled(QStringLiteral("Media"))->orderedNotes();
    ASSERT_EQ(notes.size(), count);
    for (qsizetype i = 0; i < count; ++i) {
        SCOPED_TRACE(cases[i].name);
        const RZNoteFacet *facet = notes.at(i)->noteFacets().first();
        const RZMediaFile *file = cases[i].sound ? facet->audioMediaFile() : facet->imageMediaFile();
        ASSERT_TRUE(file);
        EXPECT_EQ(file->type(), QString::fromLatin1(cases[i].type));
        // Encoding the picture again changes its bytes, so it is decoded and its size compared.
        // The case of type "JPG" does not come here and must keep its bytes.
        if (file->type() == QLatin1String("jpeg")) {
            EXPECT_EQ(QImage::fromData(file->data(), "JPEG").size(), opaque.size());
        } else {
            EXPECT_EQ(file->data(), cases[i].bytes);
        }
    }
}

// A picture's source may be quoted in double quotes, single quotes or not at all, and the
// attribute's name written in any case; another attribute ending in "src" names no picture.
TEST_F(AnkiPackageTest, ImageSourcesAreReadInEveryQuotingForm)
{
    struct Case {
        const char *field;
        FacetContent facet;
    };
    const QByteArray picture = pngBytes(Qt::red);
    // The text around a tag shows what remains of the field: "x" followed by a tag leaves "x". The
    // last case must lose its tag as well, although it yields no picture.
    const Case cases[] = {
        { "<img src=\"a.png\">", { "", "Front", picture, {} } },
        { "<img src='a.png'>", { "", "Front", picture, {} } },
        { "<IMG SRC=a.png>", { "", "Front", picture, {} } },
        { "x<img alt=\"a\" src = 'a.png' />", { "x", "Front", picture, {} } },
        { "<img class=big src=a.png alt=x>y", { "y", "Front", picture, {} } },
        { "<img data-src=\"a.png\">z", { "z", "Front", {}, {} } },
    };
    CollectionWriter collection(collectionPath(QStringLiteral("sources")));
    collection.setDecksAndModels(R"({"2": {"id": 2, "name": "Sources"}})", R"({"5": {"flds": [{"name": "Front"}]}})");
    for (qsizetype i = 0; i < std::ssize(cases); ++i) {
        // With the text as the single field of its note, each case results in exactly one facet to
        // compare.
        collection.addNote(10 + i, 5, QString(), { QString::fromUtf8(cases[i].field) });
        collection.addCard(100 + i, 10 + i, 2);
    }
    ns::Error error;
    ASSERT_TRUE(import(
        writePackage(QStringLiteral("sources.apkg"), collection.bytes(), R"({"0": "a.png"})", { { "0", picture } }),
        &error))
        << error.debugDescription().toStdString();

    const QList<RZNote *> notes = stackTitled(QStringLiteral("Sources"))->orderedNotes();
    ASSERT_EQ(notes.size(), std::ssize(cases));
    for (qsizetype i = 0; i < notes.size(); ++i)
        EXPECT_EQ(contentOf(notes.at(i)), QList<FacetContent> { cases[i].facet }) << cases[i].field;
}

// Uses a package of 1200 notes to run the import over many notes at once and to watch the progress
// it reports.
TEST_F(AnkiPackageTest, ManyNotesAllArriveWithProgressUpToTheEnd)
{
    RZAnkiPackageImporter importer;
    QList<float> progress;
    // Collects the reported fractions in the order they arrive, for the checks at the end.
    importer.setImportProgressBlock([&](float fraction) { progress.append(fraction); });
    ns::Error error;
    ASSERT_TRUE(import(peerPackage(QStringLiteral("peer-1200-notes.apkg")), &error, &importer))
        << error.debugDescription().toStdString();

    const QList<RZNote *> notes = stackTitled(QStringLiteral("Many notes"))->orderedNotes();
    ASSERT_EQ(notes.size(), 1200);
    // The count alone would miss a note imported twice in place of another; 1200 different
    // questions rule that out.
    QSet<QString> questions;
    for (RZNote *note : notes)
        questions.insert(note->noteFacets().first()->plainString());
    EXPECT_EQ(questions.size(), 1200);
    EXPECT_TRUE(questions.contains(QStringLiteral("Question 1199")));

    // There must be a start, a last note and an end for the checks below to address them.
    ASSERT_GE(progress.size(), 3);
    EXPECT_EQ(progress.first(), 0.0f);
    EXPECT_TRUE(std::is_sorted(progress.cbegin(), progress.cend()));
    // The last note comes as close to the end as an import under way goes; the end itself
    // comes once, when the import has finished.
    EXPECT_EQ(progress.at(progress.size() - 2), RZImporter::kLastFractionBeforeEnd);
    EXPECT_EQ(progress.count(1.0f), 1);
    EXPECT_EQ(progress.last(), 1.0f);
}

// Covers how the rows of a collection map to stacks and notes: skipped empty and hidden fields,
// untidy tags, an unknown note type, and notes with several cards.
TEST_F(AnkiPackageTest, FieldsTagsAndDecksFollowTheCollection)
{
    CollectionWriter collection(collectionPath(QStringLiteral("fields")));
    // The raw string needs its own delimiter here: "ID (Hidden)" has a closing parenthesis
    // followed by a quote, which would end a plain one.
    collection.setDecksAndModels(R"({"1": {"id": 1, "name": "One"}, "2": {"id": 2, "name": "Parent::Child"}})",
        R"json({"5": {"flds": [{"name": "Front"}, {"name": "Back"}, {"name": "Extra"}]},
            "6": {"flds": [{"name": "ID (Hidden)"}, {"name": "Word"}]}})json");
    // The empty middle field tests that roles go by position, and the extra spaces that they yield
    // no empty tags.
    collection.addNote(10, 5, QStringLiteral("  one   two  "), { "A", "", "C" });
    collection.addNote(11, 6, QString(), { "secret", "visible" });
    // No note type 99 exists, so this note has texts but no field names to go with them.
    collection.addNote(12, 99, QString(), { "no type", "at all" });
    // Two cards of note 10 in deck 1, one in deck 2.
    collection.addCard(100, 10, 1);
    collection.addCard(101, 10, 1);
    collection.addCard(102, 10, 2);
    collection.addCard(103, 11, 1);
    collection.addCard(104, 12, 2);
    ns::Error error;
    ASSERT_TRUE(import(writePackage(QStringLiteral("fields.apkg"), collection.bytes()), &error))
        << error.debugDescription().toStdString();

    // The "::" in a deck's name has no meaning for the import; the full name becomes the title of
    // one stack at the root.
    EXPECT_EQ(rootTitles(), (QStringList { "One", "Parent::Child" }));
    const QList<RZNote *> one = stackTitled(QStringLiteral("One"))->orderedNotes();
    // Two notes from three cards in this deck: the two cards of note 10 must not bring it in
    // twice.
    ASSERT_EQ(one.size(), 2);
    // "C" has the role Extra, not Back: the empty field yields no facet but still takes up its
    // name.
    EXPECT_EQ(contentOf(one.at(0)), (QList<FacetContent> { { "A", "Front", {}, {} }, { "C", "Extra", {}, {} } }));
    EXPECT_EQ(labelsOf(one.at(0)), (QStringList { "one", "two" }));
    EXPECT_EQ(contentOf(one.at(1)), (QList<FacetContent> { { "visible", "Word", {}, {} } }));
    const QList<RZNote *> child = stackTitled(QStringLiteral("Parent::Child"))->orderedNotes();
    ASSERT_EQ(child.size(), 2);
    EXPECT_EQ(contentOf(child.at(0)), contentOf(one.at(0)));
    // Without a known type the fields are imported just the same, as facets with empty roles.
    EXPECT_EQ(contentOf(child.at(1)), (QList<FacetContent> { { "no type", {}, {}, {} }, { "at all", {}, {}, {} } }));
}

// U+FEFF at the start of a field is the field's text, the first field's too, whose text begins
// the note's row.
TEST_F(AnkiPackageTest, AFieldThatBeginsWithUFEFFKeepsIt)
{
    CollectionWriter collection(collectionPath(QStringLiteral("marked")));
    collection.setDecksAndModels(
        R"({"1": {"id": 1, "name": "Marked"}})", R"({"5": {"flds": [{"name": "Front"}, {"name": "Back"}]}})");
    // A decoder may take a leading U+FEFF for a byte order mark and drop it. The second field has
    // two of them, so losing a single one would show as well.
    const QString front = QStringLiteral("\uFEFFfront");
    const QString back = QStringLiteral("\uFEFF\uFEFFback");
    collection.addNote(10, 5, QString(), { front, back });
    collection.addCard(100, 10, 1);
    ns::Error error;
    ASSERT_TRUE(import(writePackage(QStringLiteral("marked.apkg"), collection.bytes()), &error))
        << error.debugDescription().toStdString();

    const QList<RZNote *> notes = stackTitled(QStringLiteral("Marked"))->orderedNotes();
    ASSERT_EQ(notes.size(), 1);
    EXPECT_EQ(contentOf(notes.at(0)), (QList<FacetContent> { { front, "Front", {}, {} }, { back, "Back", {}, {} } }));
    // The HTML form is checked beside the plain text, because the two might treat the character
    // differently.
    EXPECT_EQ(notes.at(0)->noteFacets().at(0)->htmlString(), front);
}

// Each package is refused with an error, or has its bad part skipped; nothing outside the
// package is read, and a refused one changes nothing.
TEST_F(AnkiPackageTest, HostilePackagesAreRefusedOrSkipped)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("malformed elements of an Anki package"));
    // A file beside the work folders, where a "../" in the media map would lead.
    const QByteArray outside = pngBytes(Qt::green);
    testfiles::writeFile(QDir(temporaryFolder()).filePath(QStringLiteral("outside.png")), outside);
    const QByteArray picture = pngBytes(Qt::red);

    // Builds a collection of one note with one card in deck 2, so a case varies just the part it
    // is about. The extra SQL runs last, when the rows exist and a trigger can no longer act on
    // their insertion.
    const auto collectionWith
        = [&](const QString &name, const QByteArray &decks, const QStringList &fields, const QString &extraSQL = {}) {
              CollectionWriter collection(collectionPath(name));
              collection.setDecksAndModels(decks, R"({"5": {"flds": [{"name": "Front"}, {"name": "Back"}]}})");
              collection.addNote(10, 5, QString(), fields);
              collection.addCard(100, 10, 2);
              if (!extraSQL.isEmpty())
                  collection.exec(extraSQL);
              return collection.bytes();
          };
    const QByteArray goodDeck = R"({"2": {"id": 2, "name": "Good"}})";

    // `skipped` is the expected count of malformed elements, and `stacks` the titles an accepted
    // package must add; a refused one expects no titles.
    struct Case {
        const char *what;
        QString path;
        bool imported;
        qsizetype skipped;
        QString errorText; // for a refused package
        QStringList stacks;
    };
    QList<Case> cases;

    // Four of the five decks are malformed: an id that is text, one that is 2.5, a deck without a
    // name and an entry that is no object. Deck 2 is read as usual.
    cases.append({ "SQL in a deck id",
        writePackage(QStringLiteral("sql.apkg"),
            collectionWith(QStringLiteral("sql"),
                R"({"1": {"id": "2) OR 1=1 --", "name": "Evil"}, "2": {"id": 2, "name": "Good"},
                    "3": {"id": 2.5, "name": "Half"}, "4": {"id": 4}, "5": "not a deck"})",
                { "front", "back" })),
        true, 4, {}, { "Good" } });

    // Four entries are refused: two names with a path in them, one that is a number and "..". The
    // note itself still arrives, without pictures.
    cases.append({ "../ and bad names in the media map",
        writePackage(QStringLiteral("traversal.apkg"),
            collectionWith(QStringLiteral("traversal"), goodDeck,
                { "<img src=\"../outside.png\">", "<img src=\"sub/inner.png\"><img src=\"number.png\">" }),
            R"({"0": "../outside.png", "1": "sub/inner.png", "2": 7, "3": ".."})",
            { { "0", picture }, { "1", picture }, { "2", picture }, { "3", picture } }),
        true, 4, {}, { "Good" } });

    // The entry 0x1 really exists in the package, so it is the key's form and not a missing file
    // that keeps the picture out.
    cases.append({ "a non-numeric media entry",
        writePackage(QStringLiteral("entry.apkg"),
            collectionWith(QStringLiteral("entry"), goodDeck, { "<img src=\"picture.png\">", "b" }),
            R"({"collection.anki2": "picture.png", "0x1": "picture.png", "-1": "picture.png"})",
            { { "0x1", picture } }),
        true, 3, {}, { "Good" } });

    // Reading rows sets off no trigger, so this package is imported like any other and nothing
    // counts as skipped.
    cases.append({ "a trigger in the collection",
        writePackage(QStringLiteral("trigger.apkg"),
            collectionWith(QStringLiteral("trigger"), goodDeck, { "front", "back" },
                QStringLiteral("CREATE TRIGGER wipe AFTER UPDATE ON notes BEGIN DELETE FROM cards; END;"
                               "CREATE TRIGGER loader AFTER INSERT ON cards BEGIN "
                               "SELECT load_extension('/nonexistent/evil'); END;"))),
        true, 0, {}, { "Good" } });

    // The table is replaced by a view of the same name and columns, so the importer's query still
    // fits it; the function call in the view has to make the read fail.
    cases.append({ "an unsafe function in a view",
        writePackage(QStringLiteral("view.apkg"),
            collectionWith(QStringLiteral("view"), goodDeck, { "front", "back" },
                QStringLiteral("ALTER TABLE notes RENAME TO real_notes;"
                               "CREATE VIEW notes AS SELECT id, mid, tags, flds, "
                               "load_extension('/nonexistent/evil') AS loaded FROM real_notes;"))),
        false, 0, QStringLiteral("Tavlora could not read the collection in this package."), {} });

    {
        QByteArray damaged = collectionWith(QStringLiteral("damaged"), goodDeck, { "front", "back" });
        sql::Database reader;
        ASSERT_TRUE(reader.open(collectionPath(QStringLiteral("damaged")), sql::OpenMode::ReadOnly, nullptr));
        sql::Statement root
            = reader.prepare(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'notes'"), nullptr);
        ASSERT_EQ(root.step(nullptr), sql::StepResult::Row);
        // SQLite numbers pages from 1, so page n begins at (n - 1) times the page size; page 3
        // would begin at 8192. The 4096 must match the page size of the template.
        const qsizetype offset = (root.columnInt64(0) - 1) * 4096;
        // The start of the page holds the header of its b-tree. Overwriting that makes the notes
        // unreadable, while the `col` table can still be read.
        damaged.replace(offset, 16, QByteArray(16, '\x7F'));
        cases.append({ "a damaged page", writePackage(QStringLiteral("damaged.apkg"), damaged), false, 0,
            QStringLiteral("The collection in this package is damaged."), {} });
    }

    // Version 18 is above the supported 11; the message must name both numbers.
    cases.append({ "a newer collection version",
        writePackage(QStringLiteral("newer.apkg"),
            collectionWith(
                QStringLiteral("newer"), goodDeck, { "front", "back" }, QStringLiteral("UPDATE col SET ver = 18"))),
        false, 0,
        QStringLiteral("This package's collection is in a newer layout (version 18) than Tavlora reads (version 11)."),
        {} });

    // A readable older collection lies beside the newer file, and the package must be refused all
    // the same. The newer entry's text is a dummy, since its presence decides.
    cases.append({ "a newer compressed collection",
        writePackage(QStringLiteral("compressed.apkg"),
            collectionWith(QStringLiteral("compressed"), goodDeck, { "front", "back" }), "{}",
            { { "collection.anki21b", "zstd bytes" } }),
        false, 0,
        QStringLiteral(
            "This package's collection is in a newer layout (collection.anki21b) than Tavlora reads (version 11)."),
        {} });

    // The archive itself is sound and has a media map; it is refused because none of its entries
    // has a collection's name.
    cases.append({ "no collection at all", writePackage(QStringLiteral("none.apkg"), "text", "{}", {}, "notes.txt"),
        false, 0, QStringLiteral("Data format is not supported."), {} });

    // The cases share one library, so stacks from accepted packages stay. Each round therefore
    // records the state beforehand and looks at what was added.
    for (const Case &hostile : cases) {
        SCOPED_TRACE(hostile.what);
        const QStringList before = librarySnapshot();
        const QList<RZCase *> rootsBefore = rootUserCases();
        const QByteArray packageBefore = testfiles::readFile(hostile.path);
        RZAnkiPackageImporter importer;
        ns::Error error;
        EXPECT_EQ(import(hostile.path, &error, &importer), hostile.imported);
        EXPECT_EQ(importer.skippedElementCount(), hostile.skipped);
        // An accepted package expects an empty text, so an error set in spite of success would
        // fail here too.
        EXPECT_EQ(error ? error.localizedDescription() : QString(), hostile.errorText);
        // The import may not change the package it reads.
        EXPECT_EQ(testfiles::readFile(hostile.path), packageBefore);
        // The file the test placed there is the one thing allowed to remain: it must not have been
        // moved or removed, and the work folders must be gone.
        EXPECT_TRUE(temporaryLeftovers() == QStringList { "outside.png" })
            << temporaryLeftovers().join(' ').toStdString();
        if (!hostile.imported) {
            // Compared after import() has saved the context, so changes from a refused package
            // would have become lasting by now.
            EXPECT_EQ(librarySnapshot(), before);
            continue;
        }
        const QList<RZCase *> roots = rootUserCases();
        QStringList titles;
        // The roots known before are skipped by count, which relies on new stacks being placed
        // after them.
        for (RZCase *aCase : roots.mid(rootsBefore.size()))
            titles.append(aCase->title());
        EXPECT_EQ(titles, hostile.stacks);
        // No picture from outside the package or through a refused name got in.
        for (RZCase *aCase : roots.mid(rootsBefore.size())) {
            for (RZNote *note : aCase->orderedNotes()) {
                for (const FacetContent &facet : contentOf(note))
                    EXPECT_TRUE(facet.image.isEmpty());
            }
        }
    }
}

} // namespace
