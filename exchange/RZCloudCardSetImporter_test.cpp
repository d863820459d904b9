/*
 * Checks what successful, failed and cancelled imports leave in the library. A test makes its set
 * with cardSet() first, since picture() writes into the folder of the set held in m_set, and adds
 * cards with pictures afterwards. import() hides the asynchronous side: it waits for the
 * completion and returns its error, null for success. The last test calls the importer directly,
 * because it has to act between the start of an import and its end.
 */
#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZCloudCardSetImporter.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/WaitUntil.h"

using namespace exchangetest;

namespace
{

// m_set holds the set made last, and TearDown() clears the folder of that one alone, so a test
// that writes pictures should make a single set.
class CloudCardSetImporterTest : public ExchangeTest
{
protected:
    void TearDown() override
    {
        if (m_set)
            m_set->cleanupCaches();
        ExchangeTest::TearDown();
    }

    // The set under test, made before its pictures, which lie in its own caches folder.
    std::shared_ptr<RZCloudCardSet> cardSet(const QString &title, const QList<RZCard> &cards = {})
    {
        RZCardSetMetadata metadata;
        metadata.title = title;
        metadata.author = QStringLiteral("ann");
        // The identifier has to be a valid one, or the set would have no caches folder for
        // picture() to write to.
        m_set = std::make_shared<RZCloudCardSet>(QStringLiteral("415"), metadata);
        // With the default empty list the set already counts as fetched, and cards a test adds
        // later are appended.
        m_set->addCards(cards);
        return m_set;
    }

    // Writes the picture into the current set's folder and gives its URL. It reads m_set
    // unchecked, so cardSet() must have run.
    QUrl picture(const QString &name, QColor color = Qt::red) const
    {
        const QString path = QDir(m_set->cachesDirectoryPath()).filePath(name);
        testfiles::writeFile(path, pngBytes(color));
        return QUrl::fromLocalFile(path);
    }

    ns::Error import(const std::shared_ptr<RZCloudCardSet> &set, bool includeInSync = true)
    {
        RZCloudCardSetImporter importer(library());
        importer.setIncludeImportedCasesInSync(includeInSync);
        std::optional<ns::Error> result;
        importer.importCloudCardSet(set, [&](const ns::Error &error) { result = error; });
        // The completion writes to the local `result`, so the wait has to come before the return.
        // When it times out the test fails here, and the null error returned below says nothing
        // about success.
        EXPECT_TRUE(ns::waitUntil([&] { return result.has_value(); }));
        return result.value_or(ns::Error());
    }

private:
    std::shared_ptr<RZCloudCardSet> m_set;
};

TEST_F(CloudCardSetImporterTest, TheSetBecomesAStackAfterTheRootCasesAndOnlyItsNotesAreTheLastImport)
{
    RZManualCase *existing = addStack(QStringLiteral("Existing"));
    RZNote *earlier = addNote(existing, { QStringLiteral("earlier") });
    // Marked and saved beforehand, so that the import has an older mark to clear.
    earlier->setWasInLastImport(true);
    save();
    const auto set = cardSet(QStringLiteral("Capitals"));
    const QUrl paris = picture(QStringLiteral("1.png"));
    // Three cards go in and two notes come out: the middle card has no sides. The last card has an
    // empty first side, which must remain as an empty facet before "Rome".
    set->addCards({ RZCard { { { "France", {}, {} }, { "Paris", paris, {} } } }, RZCard {},
        RZCard { { { "", {}, {} }, { "Rome", {}, {} } } } });
    ASSERT_TRUE(import(set).isNull());

    ASSERT_EQ(rootUserCases().size(), 2);
    auto *stack = dynamic_cast<RZManualCase *>(rootUserCases().last());
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->title(), "Capitals");
    EXPECT_TRUE(stack->includeInSync());
    // The importer includes its stacks in sync unless told otherwise, so the stack belongs in the
    // synced store.
    EXPECT_EQ(context()->persistentStoreOfObject(stack), library()->syncedStore());
    const QList<RZNote *> notes = stack->orderedNotes();
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(facetsOf(notes.at(0)), (QList<FacetSummary> { { "France", false }, { "Paris", true } }));
    EXPECT_EQ(facetsOf(notes.at(1)), (QList<FacetSummary> { { "", false }, { "Rome", false } }));
    EXPECT_TRUE(notes.at(0)->wasInLastImport());
    EXPECT_TRUE(notes.at(1)->wasInLastImport());
    EXPECT_FALSE(earlier->wasInLastImport());
    EXPECT_TRUE(hasPromptsOfAllFacets(notes.at(0)));
}

TEST_F(CloudCardSetImporterTest, AnUntitledSetBecomesADownloadedStackLeftOutOfSyncWhenAsked)
{
    // Both departures from the first test in one import: no title, and sync turned off.
    ASSERT_TRUE(import(cardSet({}, { RZCard { { { "one", {}, {} } } } }), false).isNull());
    RZCase *stack = rootUserCases().last();
    EXPECT_EQ(stack->title(), "Downloaded Stack");
    EXPECT_FALSE(stack->includeInSync());
}

TEST_F(CloudCardSetImporterTest, PicturesAreTakenOnlyFromTheSetsOwnFolder)
{
    const auto set = cardSet(QStringLiteral("Pictures"));
    const QUrl inside = picture(QStringLiteral("2.png"));
    const QString outside = writeFile(QStringLiteral("outside.png"), pngBytes(Qt::green));
    const QString folder = set->cachesDirectoryPath();
    // The link's own path lies inside the folder although its file does not, so comparing paths
    // alone would let it through.
    ASSERT_TRUE(QFile::link(outside, QDir(folder).filePath(QStringLiteral("link.png"))));
    // In order: a file outside, a link leading outside, a path that climbs out with "..", a remote
    // address and a file that does not exist. Each must lose its picture without failing the
    // import.
    const QList<QUrl> refused = {
        QUrl::fromLocalFile(outside),
        QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("link.png"))),
        QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("../415/../") + QFileInfo(outside).fileName())),
        QUrl(QStringLiteral("https://img.example.org/remote.png")),
        QUrl::fromLocalFile(QDir(folder).filePath(QStringLiteral("missing.png"))),
    };
    QList<RZCard> cards { RZCard { { { "inside", inside, {} } } } };
    for (const QUrl &url : refused)
        cards.append(RZCard { { { url.toString(), url, {} } } });
    set->addCards(cards);
    ASSERT_TRUE(import(set).isNull());

    const QList<RZNote *> notes = dynamic_cast<RZManualCase *>(rootUserCases().last())->orderedNotes();
    // A refused picture does not cost its card: one accepted and five refused make six notes.
    ASSERT_EQ(notes.size(), cards.size());
    EXPECT_TRUE(notes.at(0)->noteFacets().first()->hasImage());
    // Note 0 has the accepted picture, so note i belongs to refused.at(i - 1).
    for (qsizetype i = 1; i < notes.size(); ++i)
        EXPECT_FALSE(notes.at(i)->noteFacets().first()->hasImage()) << refused.at(i - 1).toString().toStdString();
}

TEST_F(CloudCardSetImporterTest, AFailedImportLeavesTheLibraryAsItWas)
{
    RZManualCase *existing = addStack(QStringLiteral("Existing"));
    addNote(existing, { QStringLiteral("earlier") })->setWasInLastImport(true);
    save();
    const QStringList before = librarySnapshot();
    const QStringList storedBefore = storedContents(context());

    // The importer logs a failure that is not a cancellation, and its text begins with these
    // words.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Failed to save"));
    // Set up after the save above, so that the fault meets the import and not the preparation.
    const StoreSaveFault fault(library()->syncedStore(), 1, StoreSaveFault::FailFromThenOn);
    const auto set = cardSet(QStringLiteral("Capitals"));
    set->addCards({ RZCard { { { "France", picture("1.png"), {} } } } });
    const ns::Error error = import(set);
    EXPECT_FALSE(error.isNull());
    // Shows that the import got as far as saving; an earlier failure would leave the library
    // unchanged too and prove less.
    EXPECT_TRUE(fault.fired());
    EXPECT_EQ(librarySnapshot(), before);
    EXPECT_EQ(storedContents(context()), storedBefore);
    // The import had cleared this mark in its staged context, so it must still stand here.
    EXPECT_TRUE(existing->orderedNotes().first()->wasInLastImport());
}

// A set under way when the program quits holds the library's ledger: the quit cancels it and
// waits for it, and it leaves the library as it was, without a warning. It is held at its
// first read of the stores until the quit has been asked for. One that arrives once the
// program has begun to quit is not imported: it is cancelled as it starts.
TEST_F(CloudCardSetImporterTest, AnImportWhileTheProgramQuitsIsCancelledAndLeavesNothing)
{
    addStack(QStringLiteral("Existing"));
    save();
    const QStringList before = librarySnapshot();
    const QStringList storedBefore = storedContents(context());
    for (const bool underWay : { true, false }) {
        SCOPED_TRACE(underWay ? "under way" : "arriving");
        RZWorkLedger &ledger = *library()->workLedger();
        RZCloudCardSetImporter importer(library());
        std::optional<ns::Error> result;
        const auto import = [&] {
            importer.importCloudCardSet(cardSet(QStringLiteral("Capitals"), { RZCard { { { "France", {}, {} } } } }),
                [&result](const ns::Error &error) { result = error; });
        };
        std::shared_ptr<CoordinatorHold> hold;
        if (underWay) {
            hold = CoordinatorHold::take(library()->persistentStoreCoordinator(), /*armed=*/false);
            import();
            // The token is taken on the calling thread before anything is queued, so the ledger
            // can be asked at once, without waiting.
            EXPECT_TRUE(ledger.holds(RZWorkLedger::Kind::CardSetImport));
        }
        bool idle = false;
        // In the second round this comes before import(), so the ledger refuses the token and the
        // import does not reach the background queue.
        library()->stopBackgroundWork([&idle] { idle = true; });
        if (hold)
            hold->arm();
        else
            import();
        // Both are waited for because the importer releases its token before it queues the
        // completion, so the library may be idle while `result` is still unset.
        ASSERT_TRUE(ns::waitUntil([&] { return idle && result.has_value(); }));
        EXPECT_EQ(result->code(), RZUserCancelledErrorCode) << result->debugDescription().toStdString();
        EXPECT_TRUE(ledger.isIdle());
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(storedContents(context()), storedBefore);
    }
}

} // namespace
