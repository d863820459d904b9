/*
 * Runs RZDocumentsManager against a test library, from choosing an importer and fetching a URL to
 * progress, cancelling and cleaning up. Most of the tests go through the fixture's importFromURL,
 * which starts an asynchronous import, waits for its completion and hands back an Outcome; the
 * test then compares the library, its stores and the temporary folder with what it expects. To act
 * in the middle of an import, tests use hooks, a store fault, a commit hook, a closed ledger or a
 * held upload. The two tests that must look between the import's steps drive a manager of their
 * own. The fixture at the end puts the same helpers on a library that syncs with a cloud in
 * memory.
 */
#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZAnkiPackageImporter.h"
#include "exchange/RZDelimitedTextImporter.h"
#include "exchange/RZDocumentsManager.h"
#include "exchange/RZExcelImporter.h"
#include "exchange/RZKorvantine2LibraryImporter.h"
#include "exchange/RZStudyArchiveImporter.h"
#include "exchange/RZTavloraArchiveImporter.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestHttpServer.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "platform/sync/QLNUploadGateTestSupport.h"

using namespace exchangetest;

namespace
{

using testhttp::LoopbackServer;

// What one import reported through its two callbacks. The fractions are kept in order of arrival,
// so a test can check their order and count and not just the last value.
struct Outcome {
    bool called = false;
    bool success = false;
    ns::Error error;
    QList<float> progress;
};

// Adds to ExchangeTest a way to run an import as if it were synchronous and a way to read back
// what it brought in.
class DocumentsManagerTest : public ExchangeTest
{
protected:
    // The points at which a test can step into an import; an empty function is skipped. The first
    // is for settings that must stand before the start, such as the transfer limit. The second
    // runs when the call has returned but before the wait for the completion. The third runs
    // inside the progress callback, so a cancel from there enters the manager again while it is
    // reporting.
    struct Hooks {
        std::function<void(RZDocumentsManager &)> beforeStart;
        std::function<void(RZDocumentsManager &)> afterStart;
        std::function<void(RZDocumentsManager &, float)> onProgress;
    };

    // Runs one import to its completion.
    Outcome importFromURL(const QUrl &url, const Hooks &hooks = {})
    {
        // The manager lives as long as this call, so the hooks may use it by reference.
        RZDocumentsManager manager(library());
        if (hooks.beforeStart)
            hooks.beforeStart(manager);
        // Shared with the callbacks, not a plain local: should the wait below time out, a
        // completion that comes later still writes to living memory.
        auto outcome = std::make_shared<Outcome>();
        manager.importFromURL(
            url,
            [&, outcome](float fraction) {
                // Recorded before the hook runs, so the fraction at which a hook cancels is itself
                // in the list.
                outcome->progress.append(fraction);
                if (hooks.onProgress)
                    hooks.onProgress(manager, fraction);
            },
            [outcome](bool success, const ns::Error &error) {
                // Checked inside the callback, because a second run would overwrite the first
                // result and leave no trace of it.
                EXPECT_FALSE(outcome->called) << "the completion ran twice";
                outcome->called = true;
                outcome->success = success;
                outcome->error = error;
            });
        // The completion must not run from inside the call, even for a failure known at once.
        // Otherwise the afterStart hook would act on an import that is already over.
        EXPECT_FALSE(outcome->called) << "the completion ran before the call returned";
        if (hooks.afterStart)
            hooks.afterStart(manager);
        EXPECT_TRUE(ns::waitUntil([&] { return outcome->called; }));
        // Whatever would call the completion a second time has had its turn.
        QCoreApplication::processEvents();
        return *outcome;
    }

    // Flattens the stacks titled "Imported Notes" into one list of facet texts, in the order of
    // stacks, notes and facets. The row "France,Paris" gives "France", "Paris". Several imports
    // into one library add up here, so a test that counts has to read the list before it imports
    // again.
    QStringList importedNotesTexts() const
    {
        QStringList texts;
        for (RZCase *root : rootUserCases()) {
            // Skips stacks a test put there itself, such as "Existing".
            if (root->title() != QLatin1String("Imported Notes"))
                continue;
            for (RZNote *note : root->orderedNotes()) {
                for (const FacetSummary &facet : facetsOf(note))
                    texts.append(facet.text);
            }
        }
        return texts;
    }
};

// A row is checked against all the kinds and not just its own. This also catches an importer class
// that came to derive from another, since the cast to the base would then succeed for the wrong
// kind.
TEST_F(DocumentsManagerTest, ChoosesTheImporterByTheExtensionInLowerCase)
{
    RZDocumentsManager manager(library());
    // None stands for a null pointer: no importer takes the extension.
    enum Kind { None, Archive, Delimited, Study, Workbook, OlderLibrary, Anki };
    struct Case {
        const char *extension;
        Kind kind;
    };
    const Case cases[] = {
        { "csv", Delimited },
        { "CSV", Delimited },
        { "Tsv", Delimited },
        { "txt", Delimited },
        { "tavlora", Archive },
        { "korvantine2", Archive },
        // A zip goes to the whole-library importer, which reads a study archive itself.
        { "zip", Archive },
        { "ZIP", Archive },
        { "studyarch", Study },
        { "STUDYARCH", Study },
        { "xlsx", Workbook },
        { "XLSX", Workbook },
        { "korvantine2lib", OlderLibrary },
        { "apkg", Anki },
        { "COLPKG", Anki },
        { "", None },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.extension);
        // The importer comes back as a pointer to the base class, so a cast is needed to tell its
        // kind. A cast of null gives null, so the row with the empty extension runs through the
        // same six casts as the others.
        const std::unique_ptr<RZImporter> importer = manager.importerForFileType(QString::fromLatin1(c.extension));
        EXPECT_EQ(importer == nullptr, c.kind == None);
        EXPECT_EQ(dynamic_cast<RZTavloraArchiveImporter *>(importer.get()) != nullptr, c.kind == Archive);
        EXPECT_EQ(dynamic_cast<RZDelimitedTextImporter *>(importer.get()) != nullptr, c.kind == Delimited);
        EXPECT_EQ(dynamic_cast<RZStudyArchiveImporter *>(importer.get()) != nullptr, c.kind == Study);
        EXPECT_EQ(dynamic_cast<RZExcelImporter *>(importer.get()) != nullptr, c.kind == Workbook);
        EXPECT_EQ(dynamic_cast<RZKorvantine2LibraryImporter *>(importer.get()) != nullptr, c.kind == OlderLibrary);
        EXPECT_EQ(dynamic_cast<RZAnkiPackageImporter *>(importer.get()) != nullptr, c.kind == Anki);
    }
}

TEST_F(DocumentsManagerTest, AStudyArchiveLinkIsFetchedOverHTTPSFromItsHostAndPath)
{
    // Only the host and the path survive: the scheme becomes https, and the user name, password,
    // port 8443, query and fragment are dropped.
    EXPECT_EQ(RZDocumentsManager::retrievalURLForURL(
                  QUrl(QStringLiteral("studyarch://user:pw@example.org:8443/sets/French.studyarch?key=1#top"))),
        QUrl(QStringLiteral("https://example.org/sets/French.studyarch")));
    // Links with other schemes come back unchanged, query included: "?x=1" is still there.
    for (const QString &kept : { QStringLiteral("https://example.org/a.csv?x=1"), QStringLiteral("file:///tmp/a.csv") })
        EXPECT_EQ(RZDocumentsManager::retrievalURLForURL(QUrl(kept)), QUrl(kept));
}

TEST_F(DocumentsManagerTest, ImportsAFileIntoANewStackAfterTheRootCases)
{
    // Without a stack already in place there would be nothing for the new one to come after. It is
    // saved first, so that the check for unsaved changes at the end speaks for the import alone.
    addStack(QStringLiteral("Existing"));
    save();
    // The extension is in capitals, so the whole path through the manager has to ignore case, not
    // just the choice of importer tested above.
    const QString source = writeFile(QStringLiteral("Capitals.CSV"), "France,Paris\nItaly,Rome\n");
    const Outcome outcome = importFromURL(QUrl::fromLocalFile(source));
    ASSERT_TRUE(outcome.success) << outcome.error.debugDescription().toStdString();
    EXPECT_TRUE(outcome.error.isNull());
    // One bar for the file's copy and its import, which fills once.
    EXPECT_EQ(outcome.progress.first(), 0.0f);
    // Sorted order allows equal neighbours, so it would accept 1.0 reported twice. The count on
    // the next line rules that out.
    EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    EXPECT_EQ(outcome.progress.count(1.0f), 1);
    EXPECT_EQ(outcome.progress.last(), 1.0f);

    const QList<RZCase *> roots = rootUserCases();
    ASSERT_EQ(roots.size(), 2);
    EXPECT_EQ(roots.last()->title(), QStringLiteral("Imported Notes"));
    // The title alone would not show where the stack goes; its place comes from a higher order
    // priority than that of the existing root.
    EXPECT_GT(roots.last()->orderPriority(), roots.first()->orderPriority());
    EXPECT_EQ(importedNotesTexts(), QStringList({ "France", "Paris", "Italy", "Rome" }));
    // Saved: what a fresh read of the store finds.
    EXPECT_FALSE(context()->hasChanges());
    // The file belongs to the user and must outlive its import, while the manager's temporary copy
    // must not.
    EXPECT_TRUE(QFileInfo::exists(source));
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

TEST_F(DocumentsManagerTest, TransfersFromAnHTTPServer)
{
    // The server runs in the test itself, so no outside network is needed.
    LoopbackServer server;
    QByteArray rows;
    // 2000 rows of two cells each make 2000 notes of two facets, hence the 4000 texts expected
    // below.
    for (int i = 0; i < 2000; ++i)
        rows += "question " + QByteArray::number(i) + ",answer\n";
    server.route("/sized.csv", 200, rows);
    // The last argument leaves out the length, so the manager cannot work out a fraction of the
    // transfer.
    server.route("/unsized.tsv", 200, "a\tb\n", false);
    // The path "/moved" has no extension of its own, while its target ends in ".csv".
    server.route("/moved", 302, {}, true, "/sized.csv");

    Outcome outcome = importFromURL(server.url(QStringLiteral("/sized.csv")));
    ASSERT_TRUE(outcome.success) << outcome.error.debugDescription().toStdString();
    EXPECT_EQ(importedNotesTexts().size(), 4000);
    // With a known length, what is reported has to be a true fraction from 0 to 1, never the
    // indeterminate value.
    for (float fraction : outcome.progress) {
        EXPECT_GE(fraction, 0.0f);
        EXPECT_LE(fraction, 1.0f);
    }
    EXPECT_EQ(outcome.progress.last(), 1.0f);

    // Without a length the progress is indeterminate until the end.
    outcome = importFromURL(server.url(QStringLiteral("/unsized.tsv")));
    ASSERT_TRUE(outcome.success) << outcome.error.debugDescription().toStdString();
    // The indeterminate value is a special one in the same stream of reports, so a progress
    // callback has to be ready for it between ordinary fractions.
    EXPECT_TRUE(outcome.progress.contains(RZIndeterminateProgress));
    EXPECT_EQ(outcome.progress.last(), 1.0f);

    // The extension is the one of the URL the data finally came from.
    outcome = importFromURL(server.url(QStringLiteral("/moved")));
    // Success is proof enough: had the manager gone by "/moved", it would have found no extension
    // and refused the data as unsupported.
    EXPECT_TRUE(outcome.success) << outcome.error.debugDescription().toStdString();
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

TEST_F(DocumentsManagerTest, FailuresAreReportedAndChangeNothing)
{
    // A library with something in it shows that a failure neither adds nor removes anything.
    addNote(addStack(QStringLiteral("Existing")), { QStringLiteral("kept") });
    save();
    const QStringList before = librarySnapshot();
    LoopbackServer server;
    server.route("/missing.csv", 404, "a,b\n");
    server.route("/broken.csv", 500, "a,b\n");
    // The length is given because the data holds null bytes. Four bytes of "a,b\n" and three nulls
    // make 7; without the length the array would end at the first null and be a good CSV file.
    server.route("/binary.csv", 200, QByteArray("a,b\n\0\0\0", 7));
    // 4096 bytes, four times the limit of 1024 that its case sets below.
    server.route("/large.csv", 200, QByteArray(4096, 'x'));
    // This and the next route send good text with status 200, so their failure can come only from
    // the extension.
    server.route("/data", 200, "a,b\n");
    server.route("/sheet.ods", 200, "a,b\n");
    server.route("/slow.csv", 200, "a,b\n");
    // A port on which nothing listens, for the case where the connection itself fails.
    const quint16 closedPort = LoopbackServer::closedPort();

    // Both messages go with the same error code, so the description is what tells a failed fetch
    // from a format no importer takes.
    const QString retrieve = QStringLiteral("Could not retrieve data.");
    const QString unsupported = QStringLiteral("Data format is not supported.");
    struct Case {
        const char *what;
        QUrl url;
        QString domain;
        qint64 code;
        QString description;
        Hooks hooks;
    };
    // Used as the afterStart hook, so the cancel comes right after the start, before the wait has
    // begun.
    const auto cancel = [](RZDocumentsManager &manager) { manager.cancel(); };
    // The braces at the end of a case fill Hooks in its declared order: before the start, after
    // the start, on progress. Empty ones do nothing.
    const Case cases[] = {
        { "a missing file", QUrl::fromLocalFile(filePath(QStringLiteral("missing.csv"))), RZErrorDomain,
            RZErrorCodeNotFetchedOrUnsupported, retrieve, {} },
        { "HTTP 404", server.url(QStringLiteral("/missing.csv")), RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
            retrieve, {} },
        { "HTTP 500", server.url(QStringLiteral("/broken.csv")), RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
            retrieve, {} },
        { "no server", QUrl(QStringLiteral("http://127.0.0.1:%1/a.csv").arg(closedPort)), RZErrorDomain,
            RZErrorCodeNotFetchedOrUnsupported, retrieve, {} },
        { "more than the limit", server.url(QStringLiteral("/large.csv")), RZErrorDomain,
            RZErrorCodeNotFetchedOrUnsupported, retrieve,
            { [](RZDocumentsManager &manager) { manager.setMaximumTransferBytes(1024); }, {}, {} } },
        { "no extension", server.url(QStringLiteral("/data")), RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
            unsupported, {} },
        { "an extension no importer takes", server.url(QStringLiteral("/sheet.ods")), RZErrorDomain,
            RZErrorCodeNotFetchedOrUnsupported, unsupported, {} },
        { "the importer fails", server.url(QStringLiteral("/binary.csv")), RZErrorDomain,
            RZErrorCodeDelimitedTextUnreadable,
            QStringLiteral("The chosen file could not be read. It is not in a text format that Tavlora can read."),
            {} },
        { "cancelled during the transfer", server.url(QStringLiteral("/slow.csv")), ns::CocoaErrorDomain,
            RZUserCancelledErrorCode, QStringLiteral("The import was cancelled."), { {}, cancel, {} } },
        { "cancelled once transferred", server.url(QStringLiteral("/slow.csv")), ns::CocoaErrorDomain,
            RZUserCancelledErrorCode, QStringLiteral("The import was cancelled."),
            { {}, {},
                [](RZDocumentsManager &manager, float fraction) {
                    // The comparison is exact on purpose: the manager must report precisely this
                    // share once the transfer is done. If it did not, no cancel would come, the
                    // import would succeed and the case would fail.
                    if (fraction == RZDocumentsManager::kTransferShareOfProgress)
                        manager.cancel();
                } } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = importFromURL(c.url, c.hooks);
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.error.domain(), c.domain);
        EXPECT_EQ(outcome.error.code(), c.code) << outcome.error.debugDescription().toStdString();
        EXPECT_EQ(outcome.error.localizedDescription(), c.description);
        // A full bar means the import is in the library, so a failure may not show one, however
        // far it got.
        EXPECT_FALSE(outcome.progress.contains(1.0f));
        // Checked after each case, so the cases can share one library and one baseline; a trace
        // left by one would fail here under its own name.
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_FALSE(context()->hasChanges());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
}

// A file that holds no notes, in whatever format, says so as a failure with advice, and the
// library is left as it was: no empty stack, no group, template or tag of the file's.
TEST_F(DocumentsManagerTest, AFileThatHoldsNoNotesSaysSoAndLeavesNothing)
{
    addNote(addStack(QStringLiteral("Existing")), { QStringLiteral("kept") });
    save();
    const QStringList before = librarySnapshot();
    // The snapshot shows the library, this one the stores beneath it. Both are compared, since
    // rows left in a store need not show in the library.
    const QStringList storedBefore = storedContents(context());

    // Builds a bare workbook of worksheet parts alone, one for each string of rows.
    const auto workbook = [this](const QString &name, const QList<QByteArray> &sheets) {
        QList<RawEntry> parts;
        // Parts are numbered from 1: two sheets become sheet1.xml and sheet2.xml.
        for (qsizetype i = 0; i < sheets.size(); ++i)
            parts.append({ "xl/worksheets/sheet" + QByteArray::number(i + 1) + ".xml",
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                    + sheets.at(i) + "</sheetData></worksheet>" });
        const QString path = filePath(name);
        writeRawArchive(path, parts);
        return path;
    };
    const auto archive = [this](const QString &name, const QList<RawEntry> &entries) {
        const QString path = filePath(name);
        writeRawArchive(path, entries);
        return path;
    };
    // Wraps the given cases in the property list that an archive carries as Data.plist.
    const auto plist = [](const QVariantList &cases) {
        return ns::PropertyList::write(
            QVariantMap { { "propertyListVersion", 1 }, { "cases", cases } }, ns::PropertyList::Format::Xml);
    };
    // The stack has a list of notes that is empty, not a missing one, so the archive is well
    // formed and fails for want of notes alone.
    const QVariantMap emptyStack { { "title", "Stack" }, { "notes", QVariantList() } };
    // The collection that comes with the application is packed as it stands. The test relies on
    // its holding no notes.
    const QByteArray emptyCollection = testfiles::readFile(
        ns::Bundle::main().pathForResource(QStringLiteral("collection_template"), QStringLiteral("anki2")));

    struct Case {
        const char *what;
        QString path;
    };
    // The order matters: the part after the loop picks cases 0 and 3, a text file and a workbook,
    // by their index.
    const Case cases[] = {
        { "an empty text file", writeFile(QStringLiteral("empty.csv"), {}) },
        { "a text file of a byte order mark and blank lines",
            writeFile(QStringLiteral("blank.tsv"), "\xEF\xBB\xBF\n\r\n\n") },
        { "a workbook whose worksheet has no rows", workbook(QStringLiteral("empty.xlsx"), { {} }) },
        { "a workbook of worksheets whose cells are empty",
            workbook(QStringLiteral("blank.xlsx"),
                { "<row><c/><c><v> </v></c></row>", "<row><c t=\"inlineStr\"><is><t></t></is></c></row>" }) },
        { "a study archive whose stack has a header alone",
            archive(QStringLiteral("header.studyarch"),
                { { "Archive/Groups/Languages/French/Data.csv", "1 Text,2 Text\n" },
                    { "Archive/Ungrouped/Data.csv", "1 Text\n,\n" } }) },
        { "a zipped study archive of empty groups",
            archive(QStringLiteral("groups.zip"),
                { { "Archive/Groups/Languages/", {} }, { "Archive/Groups/Other/", {} } }) },
        { "an archive of cases without notes",
            archive(QStringLiteral("stacks.tavlora"),
                { { "Archive/Data.plist",
                    plist({ emptyStack,
                        QVariantMap { { "title", "Group" }, { "cases", QVariantList { emptyStack } } } }) } }) },
        { "an archive without cases",
            archive(QStringLiteral("nothing.tavlora"), { { "Archive/Data.plist", plist({}) } }) },
        { "a package whose deck has no notes",
            archive(QStringLiteral("deck.apkg"), { { "collection.anki2", emptyCollection }, { "media", "{}" } }) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The message must give the name of the user's file, for example "empty.csv" in curly
        // quotes, although the import reads a temporary copy.
        const QString name = QFileInfo(c.path).fileName();
        const Outcome outcome = importFromURL(QUrl::fromLocalFile(c.path));
        EXPECT_FALSE(outcome.success);
        EXPECT_EQ(outcome.error.domain(), RZErrorDomain);
        // A code of its own keeps an empty file apart from one that could not be read or is not
        // supported.
        EXPECT_EQ(outcome.error.code(), RZErrorCodeNoNotes) << outcome.error.debugDescription().toStdString();
        EXPECT_EQ(outcome.error.localizedDescription(), QStringLiteral("\u201C%1\u201D holds no notes.").arg(name));
        EXPECT_FALSE(outcome.error.localizedRecoverySuggestion().isEmpty());
        EXPECT_FALSE(outcome.progress.contains(1.0f));
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(storedContents(context()), storedBefore);
        EXPECT_FALSE(context()->hasChanges());
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }

    // Nor does such a file add anything to a stack it is given.
    RZManualCase *given = dynamic_cast<RZManualCase *>(rootUserCases().first());
    // The existing stack, which already holds the note "kept". The importers are called directly
    // here, as the manager's importFromURL takes no stack to add to.
    ASSERT_TRUE(given);
    for (const QString &path : { cases[0].path, cases[3].path }) {
        SCOPED_TRACE(path.toStdString());
        // The manager is a temporary that is gone after this statement. The importer is owned by
        // the pointer and goes on without it.
        std::unique_ptr<RZImporter> importer
            = RZDocumentsManager(library()).importerForFileType(QFileInfo(path).suffix());
        // Has to be set before the import starts, as it names the stack that the notes would go
        // to.
        importer->setManualCaseObjectID(given->objectID());
        ns::Error error;
        EXPECT_FALSE(importer->importFromPath(path, library(), &error));
        EXPECT_EQ(error.code(), RZErrorCodeNoNotes);
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_FALSE(context()->hasChanges());
    }
}

// The file's notes reach the stores in batches, staged: a failed batch leaves nothing, and the
// next try imports every row once.
TEST_F(DocumentsManagerTest, AFileIsImportedInStagedBatches)
{
    // Enough rows that the import is saved in more than one batch, so that a fault can strike
    // after something has been stored.
    QByteArray rows;
    for (int i = 1; i <= 1200; ++i)
        rows += QStringLiteral("question %1,answer %1\n").arg(i).toUtf8();
    const QUrl url = QUrl::fromLocalFile(writeFile(QStringLiteral("rows.csv"), rows));
    const QStringList storedBefore = storedContents(context());

    Outcome outcome;
    {
        // The fault lasts for this block only, so the second try below runs on a healthy store.
        const StoreSaveFault fault(library()->syncedStore(), 2);
        outcome = importFromURL(url);
        // Shows that the import failed because of the fault; a failure for another reason would
        // prove nothing about batches.
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_FALSE(outcome.success);
    EXPECT_EQ(storedContents(context()), storedBefore);
    // The library had no stacks to begin with, so not even an empty "Imported Notes" may remain.
    EXPECT_EQ(rootUserCases(), QList<RZCase *>());

    outcome = importFromURL(url);
    ASSERT_TRUE(outcome.success) << outcome.error.debugDescription().toStdString();
    ASSERT_EQ(rootUserCases().size(), 1);
    const QList<RZNote *> notes = rootUserCases().first()->orderedNotes();
    // Exactly 1200: a row left over from the failed try would make it more, a lost batch fewer.
    ASSERT_EQ(notes.size(), 1200);
    // The last note comes from the last row, so the order holds across the batches.
    EXPECT_EQ(facetsOf(notes.last()), (QList<FacetSummary> { { "question 1200" }, { "answer 1200" } }));
    // The last entry of the stored contents counts what is still staged, and a finished import
    // leaves none.
    EXPECT_EQ(storedContents(context()).last(), QStringLiteral("staged 0"));
    EXPECT_FALSE(context()->hasChanges());
}

// An opened file is imported from a private copy of it; the files its cells name are still
// found beside the file itself, and only inside its folder's tree.
TEST_F(DocumentsManagerTest, FilesNamedInTheCellsOfAnOpenedFileAreFoundInItsFolder)
{
    // Lies beside the folder "cards" and not in it, so none of the rows may reach it.
    const QString secret = writeFile(QStringLiteral("secret.png"), pngBytes(Qt::black));
    const QString folder = filePath(QStringLiteral("cards"));
    testfiles::writeFile(folder + QStringLiteral("/picture.png"), pngBytes(Qt::red));
    testfiles::writeFile(folder + QStringLiteral("/media/inner.png"), pngBytes(Qt::green));
    // A link inside the folder to the picture outside. Its name looks harmless, so the importer
    // has to go by where the path really leads.
    ASSERT_TRUE(QFile::link(secret, folder + QStringLiteral("/link.png")));
    // The same trick with a folder: "up/secret.png" has no ".." in it and still leads out of the
    // tree.
    ASSERT_TRUE(QFile::link(filesFolder(), folder + QStringLiteral("/up")));
    const QList<QStringList> rows {
        { "Hund", "picture.png" },
        { "Katze", "media/inner.png" },
        { "up", "../secret.png" },
        { "absolute", secret },
        { "link", "link.png" },
        { "through a link", "up/secret.png" },
    };
    // A picture that is found turns into the image of the first facet, so its row has one facet,
    // marked true. One that is not found stays as plain text in a second facet, and the import
    // still succeeds.
    const QList<QList<FacetSummary>> notes {
        { { "Hund", true } },
        { { "Katze", true } },
        { { "up" }, { "../secret.png" } },
        { { "absolute" }, { secret } },
        { { "link" }, { "link.png" } },
        { { "through a link" }, { "up/secret.png" } },
    };
    QByteArray csv;
    for (const QStringList &row : rows)
        csv += row.join(QLatin1Char(',')).toUtf8() + "\n";
    testfiles::writeFile(folder + QStringLiteral("/words.csv"), csv);
    // The same rows as a workbook, so that both importers are held to the same rules.
    writeRawArchive(folder + QStringLiteral("/words.xlsx"), workbookWithRows(rows));

    for (const QString &name : { QStringLiteral("words.csv"), QStringLiteral("words.xlsx") }) {
        SCOPED_TRACE(name.toStdString());
        const Outcome outcome = importFromURL(QUrl::fromLocalFile(folder + QLatin1Char('/') + name));
        ASSERT_TRUE(outcome.success) << outcome.error.debugDescription().toStdString();
        // Each import puts its new stack at the end, so the last root is the one just made.
        const QList<RZNote *> imported = rootUserCases().last()->orderedNotes();
        QList<QList<FacetSummary>> facets;
        for (RZNote *note : imported)
            facets.append(facetsOf(note));
        EXPECT_EQ(facets, notes);
        // Stops the test before the lines below index into a list that is too short.
        ASSERT_EQ(imported.size(), notes.size());
        // The bytes are compared, red here and green below, to show that each row got its own
        // picture and not just any.
        EXPECT_EQ(imported.at(0)->noteFacets().first()->imageMediaFile()->data(), pngBytes(Qt::red));
        EXPECT_EQ(imported.at(1)->noteFacets().first()->imageMediaFile()->data(), pngBytes(Qt::green));
        EXPECT_EQ(temporaryLeftovers(), QStringList());
    }
    // A file that came from elsewhere has no folder to look in.
    LoopbackServer server;
    // The very same rows as before, now from a server: "picture.png" must stay text, though a file
    // of that name exists in the folder used above.
    server.route("/words.csv", 200, csv);
    const Outcome outcome = importFromURL(server.url(QStringLiteral("/words.csv")));
    ASSERT_TRUE(outcome.success) << outcome.error.debugDescription().toStdString();
    EXPECT_EQ(facetsOf(rootUserCases().last()->orderedNotes().first()),
        (QList<FacetSummary> { { "Hund" }, { "picture.png" } }));
}

TEST_F(DocumentsManagerTest, AFileImportReportsItsProgressAndCanBeCancelledLeavingTheLibraryAsItWas)
{
    QByteArray rows;
    for (int i = 1; i <= 1200; ++i)
        rows += QStringLiteral("question %1,answer %1\n").arg(i).toUtf8();
    const QUrl url = QUrl::fromLocalFile(writeFile(QStringLiteral("rows.csv"), rows));

    // The rows being read show on the way, not only the file's arrival.
    const Outcome whole = importFromURL(url);
    ASSERT_TRUE(whole.success) << whole.error.debugDescription().toStdString();
    EXPECT_TRUE(std::any_of(whole.progress.begin(), whole.progress.end(),
        [](float fraction) { return fraction > 0.0f && fraction < 1.0f; }));
    // Taken after a complete import, so the cancelled one must leave the first one's stack alone
    // and remove only its own.
    const QStringList storedBefore = storedContents(context());
    const QList<RZCase *> rootsBefore = rootUserCases();

    // Cancelled at the first sign of the import's own progress.
    bool cancelled = false;
    Hooks hooks;
    hooks.onProgress = [&](RZDocumentsManager &manager, float fraction) {
        // Both ends are left out: 0 comes before any work, and at 1 it is too late to cancel. The
        // flag keeps it to a single cancel.
        if (!cancelled && fraction > 0.0f && fraction < 1.0f) {
            cancelled = true;
            manager.cancel();
        }
    };
    const Outcome stopped = importFromURL(url, hooks);
    // Without this, a run in which the hook never fired would be reported as a puzzling success
    // further down.
    ASSERT_TRUE(cancelled);
    EXPECT_FALSE(stopped.success);
    EXPECT_EQ(stopped.error.code(), RZUserCancelledErrorCode);
    EXPECT_EQ(storedContents(context()), storedBefore);
    EXPECT_EQ(rootUserCases(), rootsBefore);
}

// A cancel that comes once the import has begun to save itself into the library is too late
// to stop it: the import is reported as it ended, and what the user hears is what the library
// holds. The last report of progress comes once the import is in the stores.
TEST_F(DocumentsManagerTest, ACancelTooLateToStopTheImportLeavesItReportedAsItEnded)
{
    const QUrl url = QUrl::fromLocalFile(writeFile(QStringLiteral("late.csv"), "France,Paris\nSpain,Madrid\n"));
    // Has three states: unset if full progress never came, otherwise the answer of the cancel. The
    // test can so tell "too late" from "never asked".
    std::optional<bool> stopped;
    Hooks hooks;
    hooks.onProgress = [&](RZDocumentsManager &manager, float fraction) {
        // The test is for an unset optional, not for a false answer: once cancel has returned
        // false, the optional is set and the hook does not ask again.
        if (fraction == 1.0f && !stopped)
            stopped = manager.cancel();
    };
    const Outcome outcome = importFromURL(url, hooks);
    EXPECT_EQ(stopped, std::optional<bool>(false));
    EXPECT_TRUE(outcome.success) << outcome.error.debugDescription().toStdString();
    // The late cancel took nothing away: both rows are there in full.
    EXPECT_EQ(importedNotesTexts(), QStringList({ "France", "Paris", "Spain", "Madrid" }));
}

// An import holds the library's ledger from its start until it and any removal of what it
// saved are over, and none begins while the ledger is closed (the library being replaced,
// restored or closed): it ends as cancelled, leaving the library as it was.
TEST_F(DocumentsManagerTest, AnImportIsOnTheLibrarysLedgerAndDoesNotBeginWhileItIsClosed)
{
    const QUrl url = QUrl::fromLocalFile(writeFile(QStringLiteral("held.csv"), "France,Paris\n"));
    const QStringList storedBefore = storedContents(context());
    RZWorkLedger &ledger = *library()->workLedger();
    {
        // The ledger stays closed as long as this object lives; the end of the block opens it for
        // the import that follows.
        const RZWorkLedger::Closure closed = ledger.close();
        const Outcome refused = importFromURL(url);
        EXPECT_FALSE(refused.success);
        EXPECT_EQ(refused.error.code(), RZUserCancelledErrorCode);
        EXPECT_EQ(storedContents(context()), storedBefore);
    }
    bool heldAtStart = false;
    Hooks hooks;
    // Asked as soon as the call has returned, so the import must take its hold inside the call and
    // not on some later turn.
    hooks.afterStart = [&](RZDocumentsManager &) { heldAtStart = ledger.holds(RZWorkLedger::Kind::Import); };
    const Outcome imported = importFromURL(url, hooks);
    EXPECT_TRUE(heldAtStart);
    EXPECT_TRUE(imported.success) << imported.error.debugDescription().toStdString();
    // The hold may last a little beyond the completion, so the test waits for it to end and does
    // not demand it at once.
    EXPECT_TRUE(ns::waitUntil([&] { return ledger.isIdle(); }));
}

// However much a cancelled import had saved, the cancel is reported at once: what it saved is
// out of sight and goes afterwards, before the manager says its work on the library is over.
// The removal is held here until the cancel has been reported, which it would wait for were
// the report to come only after the removal.
TEST_F(DocumentsManagerTest, ACancelIsReportedAtOnceAndWhatTheImportSavedGoesAfterwards)
{
    QByteArray rows;
    for (int i = 1; i <= 1200; ++i)
        rows += QStringLiteral("question %1,answer %1\n").arg(i).toUtf8();
    const QUrl url = QUrl::fromLocalFile(writeFile(QStringLiteral("rows.csv"), rows));
    const QStringList storedBefore = storedContents(context());
    const QList<RZCase *> rootsBefore = rootUserCases();

    // These are atomic because the commit hook may run on another thread than the callbacks. The
    // plain variables further down are not touched by the hook.
    std::atomic<bool> batchSaved = false;
    std::atomic<bool> cancelled = false;
    std::atomic<bool> reported = false;
    std::atomic<int> removals = 0;
    std::atomic<bool> removedBeforeTheReport = false;
    // Sorts commits by when they come: before the cancel they are batches of the import, after it
    // they are removals.
    library()->syncedStore()->setCommitHook([&](const ns::StoreTransactionChanges &, sql::Database &, ns::Error *) {
        if (!cancelled) {
            batchSaved = true;
            return true;
        }
        ++removals;
        // If the report waited for the removal, each would wait for the other. The limit of 30
        // seconds turns that deadlock into a flag that the test can check.
        if (!ns::waitUntil([&] { return reported.load(); }, std::chrono::seconds(30)))
            removedBeforeTheReport = true;
        return true;
    });
    bool called = false;
    bool ended = false;
    ns::Error error;
    {
        RZDocumentsManager manager(library());
        // Set before the start so that no end of work is missed. It must come after the
        // completion, never before it.
        manager.setWorkEndedHandler([&] {
            EXPECT_TRUE(called) << "the work ended before the completion";
            ended = true;
        });
        manager.importFromURL(
            url,
            [&](float) {
                // Cancels at the first progress after a commit, so there is certainly something to
                // remove. The flag is set before the call, so that a removal that begins at once
                // is already counted as one.
                if (batchSaved && !cancelled) {
                    cancelled = true;
                    manager.cancel();
                }
            },
            [&](bool success, const ns::Error &completionError) {
                EXPECT_FALSE(success);
                called = true;
                error = completionError;
                // Set last: it lets the waiting hook go on, and the result is recorded by then.
                reported = true;
            });
        ASSERT_TRUE(ns::waitUntil([&] { return called; }));
        EXPECT_EQ(error.code(), RZUserCancelledErrorCode);
        // The roots are right already at the report, without waiting for the removal to finish.
        EXPECT_EQ(rootUserCases(), rootsBefore);
        // The manager is kept until its work has ended, as its handler is what tells the test so.
        ASSERT_TRUE(ns::waitUntil([&] { return ended; }));
    }
    // The hook refers to local variables of this test, so it has to go before they do.
    library()->syncedStore()->setCommitHook({});
    // Without a removal the flag checked next would be false for want of anything to set it.
    EXPECT_GT(removals, 0);
    EXPECT_FALSE(removedBeforeTheReport);
    EXPECT_EQ(storedContents(context()), storedBefore);
    EXPECT_EQ(rootUserCases(), rootsBefore);
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

// The import is in the stores before the library saves: a library that cannot save its own
// changes does not take the import with them.
TEST_F(DocumentsManagerTest, AnImportOutlivesALibraryThatCannotSaveItsOwnChanges)
{
    // Declared first so that it covers the whole test, in which these warnings are part of the
    // expected course.
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("Error saving unique results: Error"),
        QStringLiteral("Saving the library failed; repairing and trying again"),
        QStringLiteral("Tavlora could not save changes\\. Error: Error"),
    });
    // An unsaved change that no save or repair gets past.
    auto *tag = context()->insertNewObject<RZManagedObject>(QStringLiteral("RZTag"));
    // An empty value takes the tag's identifier away, and that is what every save of the library
    // stumbles over.
    tag->setValue(QVariant(), QStringLiteral("uniqueId"));

    const Outcome outcome = importFromURL(QUrl::fromLocalFile(writeFile(QStringLiteral("a.csv"), "France,Paris\n")));
    EXPECT_TRUE(outcome.success) << outcome.error.debugDescription().toStdString();
    // Counts the notes themselves, so the import is there exactly once, in spite of the library's
    // repair and second try.
    EXPECT_EQ(m_fixture.count(QStringLiteral("RZNote")), 1);
    EXPECT_EQ(importedNotesTexts(), QStringList({ "France", "Paris" }));
    // The tag is still waiting to be saved, which proves that the library's own save did fail
    // while the import stayed.
    EXPECT_EQ(context()->insertedObjects(), QList<ns::ManagedObject *> { tag });
    EXPECT_EQ(temporaryLeftovers(), QStringList());
}

// A library that syncs through a cloud in memory whose uploads the test can hold.
class DocumentsManagerSyncTest : public DocumentsManagerTest
{
protected:
    void SetUp() override
    {
        // The fault injector and the factory are in place before the base SetUp, so that whatever
        // it opens already uses them. The injector passes every operation through the gate, which
        // is how a test can hold an upload.
        m_cloud->setFaultInjector(
            [this](const QString &operation, const QString &) { return uploads.pass(operation); });
        // A new file system for each call, all over the same cloud, so what one writes another can
        // read. The factory holds a share of the cloud and keeps it alive.
        RZLibrary::setCloudFileSystemFactory(
            [memory = m_cloud] { return std::make_shared<QLNMemoryCloudFileSystem>(memory); });
        DocumentsManagerTest::SetUp();
        std::optional<ns::Error> switched;
        // The switch ends later, through the callback. The optional tells "not yet answered" from
        // "answered without an error", which a plain error could not.
        library()->setUsingCloudStorage(true, [&switched](const ns::Error &error) { switched = error; });
        ASSERT_TRUE(ns::waitUntil([&switched] { return switched.has_value(); }));
        ASSERT_FALSE(*switched) << switched->debugDescription().toStdString();
    }
    void TearDown() override
    {
        // Opened first, so that no upload is still held back while the library is taken down.
        uploads.open();
        DocumentsManagerTest::TearDown();
        // The factory belongs to the class and not to one library, so it would otherwise carry
        // over into the tests that follow.
        RZLibrary::setCloudFileSystemFactory({});
    }

    QLNUploadGate uploads;

private:
    std::shared_ptr<QLNMemoryCloud> m_cloud = std::make_shared<QLNMemoryCloud>();
};

// Once the import has ended, what is left before it is reported is the library's save and sync:
// a cancel then stops nothing, and says so every time it is asked, as a cancel that came while
// the import was saving itself into the library does. The sync is held at its upload, so that
// the cancels certainly come after the import's end and before its report.
TEST_F(DocumentsManagerSyncTest, ACancelAfterTheImportEndedIsTooLateEachTimeItComes)
{
    const QUrl url = QUrl::fromLocalFile(writeFile(QStringLiteral("capitals.csv"), "France,Paris\nSpain,Madrid\n"));
    // Closed before the import starts, or its sync could slip through and the moment under test
    // would be gone.
    uploads.close();
    // Driven directly, because the fixture's importFromURL returns only after the completion and
    // this test has to act before it.
    RZDocumentsManager manager(library());
    std::optional<bool> reported;
    manager.importFromURL(url, {}, [&reported](bool success, const ns::Error &) { reported = success; });
    // The import's private copy of the file goes once the import has ended.
    const auto importCopyIsGone = [this] {
        return QDir(temporaryFolder()).entryList({ QStringLiteral("Tavlora-*") }, QDir::Dirs | QDir::Hidden).isEmpty();
    };
    // Both conditions are needed: a waiting upload shows that the sync has begun, and the missing
    // copy that the import has ended.
    ASSERT_TRUE(ns::waitUntil([&] { return uploads.waitingUploads() > 0 && importCopyIsGone(); }));
    // Confirms that the test is in the gap it wants, after the import and before the report.
    ASSERT_FALSE(reported.has_value());
    // Asked twice, because the first cancel must not leave a mark that changes the second answer.
    EXPECT_FALSE(manager.cancel());
    EXPECT_FALSE(manager.cancel());
    // The import keeps its hold on the ledger through the sync and not just until its rows are
    // stored.
    EXPECT_TRUE(library()->workLedger()->holds(RZWorkLedger::Kind::Import));

    // A cancel on every turn of the main queue until the report, the turn between the end of the
    // sync and the report among them, is as late as the first.
    uploads.open();
    // Collected and checked together afterwards; if one is true, the message gives its index,
    // which tells on which turn the cancel was wrongly accepted.
    QList<bool> answers;
    ASSERT_TRUE(ns::waitUntil([&] {
        if (!reported)
            answers.append(manager.cancel());
        return reported.has_value();
    }));
    EXPECT_FALSE(answers.contains(true)) << answers.indexOf(true) << " of " << answers.size();
    // After all those cancels the import is still reported as a success, in line with the answers
    // they got.
    EXPECT_TRUE(*reported);
    EXPECT_EQ(importedNotesTexts(), QStringList({ "France", "Paris", "Spain", "Madrid" }));
}

} // namespace
