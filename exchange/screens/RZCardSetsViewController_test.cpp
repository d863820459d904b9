/*
 * Drives the card set search screen through key presses and row taps, and checks what it shows and
 * what it asks of its provider. Most tests put a FakeProvider behind the screen. It files each
 * request in a FakeService held by the fixture, and the test answers later by calling the stored
 * callbacks, so the order of the replies is in the test's hands. The later tests install the real
 * provider instead, first against the user defaults and then against a loopback server, where
 * runUntil waits for the replies. Requests are picked by their index, which is the order in which
 * the screen made them.
 */
#include "exchange/screens/RZCardSetsViewController.h"

#include "exchange/RZImporter.h"
#include "exchange/RZNetworker.h"
#include "exchange/RZQuizletCardProvider.h"
#include "exchange/screens/ExchangeScreensTestSupport.h"
#include "exchange/screens/RZExchangeStoryboardNames.h"
#include "platform/foundation/TestHttpServer.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"

#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QTimeZone>

using namespace exchangetest;
using testhttp::LoopbackServer;
using Look = RZCardSetCell::Look;

namespace
{

// A page of results as a test gives it.
struct Page : RZCardProviderCardSetsFetchResponse {
    QList<std::shared_ptr<RZCloudCardSet>> sets;
    // False by default, which makes a page the last one.
    bool more = false;
    QList<std::shared_ptr<RZCloudCardSet>> cardSets() const override { return sets; }
    bool moreSetsAvailable() const override { return more; }
};

// Records what the screen asks of the service, and lets the test answer.
struct FakeService {
    struct Search {
        std::shared_ptr<RZCardProviderQuery> query;
        // Copied as the search is made. The query object is shared with the screen and answer()
        // moves it on, so reading query->offset() later could give the offset of the following
        // page.
        qint64 offset = 0;
        RZCardProvider::SearchSuccess success;
        RZCardProvider::Failure failure;
    };
    // One callback serves both outcomes: the tests call completion({}) for a fetch that worked and
    // pass an error for one that failed.
    struct Fetch {
        std::shared_ptr<RZCloudCardSet> cardSet;
        RZCardProvider::Failure completion;
    };
    // Both lists grow through a whole test and are not cleared between searches, so an index
    // counts from the test's first request: the third search is searches.at(2), whatever it looked
    // for.
    QList<Search> searches;
    QList<Fetch> fetches;

    // Answers a search as the service's provider does: the query moves on first.
    void answer(int search, const QList<std::shared_ptr<RZCloudCardSet>> &sets, bool more)
    {
        auto page = std::make_shared<Page>();
        page->sets = sets;
        page->more = more;
        // An advance of 1 is one page, not one set. After a first page answered with more = true
        // the shared query stands at 1, and that is the offset the next search for it records.
        if (more)
            searches.at(search).query->advanceOffsetBy(1);
        // Runs the screen's callback within this call, so a test can check the rows on the line
        // after.
        searches.at(search).success(page);
    }
};

// Keeps no requests of its own. The factory builds a new provider at each call, and since they all
// write to the one shared service, the record does not depend on how long a provider lives.
class FakeProvider final : public RZCardProvider
{
public:
    explicit FakeProvider(std::shared_ptr<FakeService> service)
        : m_service(std::move(service))
    {
    }

    std::shared_ptr<RZNetworkTask> fetchCardSetsForQuery(
        const std::shared_ptr<RZCardProviderQuery> &query, SearchSuccess success, Failure failure) override
    {
        // The failure callback is copied, not moved, because the cancel handler below needs it
        // too.
        m_service->searches.append({ query, query->offset(), std::move(success), failure });
        auto task = std::make_shared<RZNetworkTask>();
        // A cancelled request reports back through its own failure callback with the cancelled
        // error, so the screen has to tell a cancellation from a real failure by the error it
        // gets.
        task->addCancelHandler([failure] { failure(RZImporter::cancelledError()); });
        return task;
    }
    std::shared_ptr<RZNetworkTask> fetchCardsForCardSet(
        const std::shared_ptr<RZCloudCardSet> &cardSet, Failure completion) override
    {
        m_service->fetches.append({ cardSet, completion });
        auto task = std::make_shared<RZNetworkTask>();
        // Cancelling ends the fetch through the same completion as success and failure. The
        // "Cancel Download" action at the end of the download test relies on this.
        task->addCancelHandler([completion] { completion(RZImporter::cancelledError()); });
        return task;
    }

private:
    std::shared_ptr<FakeService> m_service;
};

// The author and the creation date are fixed, so that the details text can be worked out in
// advance. The identifier is given as a number and stored as its decimal text, 7 as "7".
std::shared_ptr<RZCloudCardSet> makeSet(qint64 identifier, const QString &title, quint64 cards = 10)
{
    RZCardSetMetadata metadata;
    metadata.title = title;
    metadata.author = QStringLiteral("ann");
    metadata.creationDate = QDateTime(QDate(2011, 3, 13), QTime(12, 0), QTimeZone::utc());
    metadata.cardCount = cards;
    return std::make_shared<RZCloudCardSet>(QString::number(identifier), metadata);
}

// Presents the screen from the root screen with the fake service behind it, and takes it down
// again after each test.
class CardSetsTest : public ExchangeScreenTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first here and last in TearDown, so it is in place for as long as
        // this screen exists.
        ExchangeScreenTest::SetUp();
        // The storyboard's first controller is a navigation controller, and the screen under test
        // is the one on top of it. The fixture owns the former; the screen is a pointer borrowed
        // from inside it.
        navigation.reset(ui::Storyboard::named(RZExchangeStoryboardNames::CardSets).instantiateInitialViewController());
        screen = qobject_cast<RZCardSetsViewController *>(
            qobject_cast<ui::NavigationController *>(navigation.get())->topViewController());
        ASSERT_NE(screen, nullptr);
        // The library and the factory are set before the screen is presented, so that both are
        // there when it first appears.
        screen->setLibrary(library());
        screen->setProviderFactory([this] { return std::make_unique<FakeProvider>(service); });
        rootScreen->presentViewController(navigation.get(), false);
    }
    void TearDown() override
    {
        // Dismissed while the controller still exists, then destroyed. The screen pointer is dead
        // after the reset, so nothing below may use it.
        navigation->dismissViewController(false);
        navigation.reset();
        ExchangeScreenTest::TearDown();
    }

    // Searches as a user does, by text and the Return key, so that the field's own handling of the
    // key is tested as well.
    void searchFor(const QString &text)
    {
        screen->searchField()->setText(text);
        ui::TestDriver::pressKey(screen->searchField(), Qt::Key_Return);
    }

    // Reads the texts of section 0 from top to bottom. The load-more row is counted as a row like
    // the others, so it turns up at the end of the list.
    QStringList rows() const
    {
        QStringList texts;
        for (int row = 0; row < screen->tableView()->numberOfRows(0); ++row)
            texts.append(screen->tableView()->cell(ns::IndexPath { 0, row }).text);
        return texts;
    }

    // Compares the three parts of a look in one go, so that a test can write the expected look as
    // a single value.
    static bool same(const Look &look, const Look &expected)
    {
        return look.showsCardsNumber == expected.showsCardsNumber
            && look.showsDownloadIndicator == expected.showsDownloadIndicator && look.accessory == expected.accessory;
    }

    // GoogleTest builds a new fixture for each test, so each one starts with empty request lists
    // and its first search has index 0.
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    std::unique_ptr<ui::ViewController> navigation;
    RZCardSetsViewController *screen = nullptr;
};

// Each enter function takes the present look and returns the next, so the whole path can be
// followed here on plain values, without a table.
TEST_F(CardSetsTest, TheRowsLooksFollowTheirDownloadState)
{
    const Look reused = RZCardSetCell::enterReusedState();
    EXPECT_TRUE(reused.showsCardsNumber);
    EXPECT_FALSE(reused.showsDownloadIndicator);
    EXPECT_EQ(reused.accessory, RZCardSetCell::Accessory::None);
    const Look downloading = RZCardSetCell::enterDownloadingState(reused);
    // The fields are, in order, the number of cards, the download indicator and the accessory:
    // while a set downloads, the indicator stands in place of the number.
    EXPECT_TRUE(same(downloading, Look { false, true, RZCardSetCell::Accessory::None }));
    EXPECT_TRUE(same(
        RZCardSetCell::enterDownloadedState(downloading), Look { false, false, RZCardSetCell::Accessory::Checkmark }));
    // After an error the number is back and there is no mark, so the row looks just like one that
    // has not been tried. It is the alert that tells the user of the failure.
    EXPECT_TRUE(same(RZCardSetCell::enterErroredState(downloading), reused));

    const RZCardSetCellViewModel model(*makeSet(7, QStringLiteral("Capitals"), 48));
    EXPECT_EQ(model.title, "Capitals");
    EXPECT_EQ(model.cardsNumber, "48");
    // The expected date is turned to local time and formatted with the default locale here too, so
    // the check does not depend on the time zone or language of the machine.
    EXPECT_EQ(model.details,
        "Created by ann on "
            + QLocale().toString(QDateTime(QDate(2011, 3, 13), QTime(12, 0), QTimeZone::utc()).toLocalTime().date(),
                QLocale::ShortFormat));
}

// A set the service describes only in part reads without the part it left out.
TEST_F(CardSetsTest, TheDetailsLeaveOutTheAuthorOrDateThatIsNotKnown)
{
    const QDateTime created(QDate(2011, 3, 13), QTime(12, 0), QTimeZone::utc());
    const QString date = QLocale().toString(created.toLocalTime().date(), QLocale::ShortFormat);
    // An invalid QDateTime stands for a date that is not known. An author made of a blank alone
    // counts as none, and with neither author nor date the details are empty, with no "Created"
    // left standing by itself.
    const struct {
        const char *author;
        QDateTime creationDate;
        QString details;
    } cases[] = {
        { "ann", created, "Created by ann on " + date },
        { "ann", QDateTime(), "Created by ann" },
        { "", created, "Created on " + date },
        { " ", created, "Created on " + date },
        { "", QDateTime(), QString() },
    };
    for (const auto &c : cases) {
        RZCardSetMetadata metadata;
        metadata.author = QString::fromUtf8(c.author);
        metadata.creationDate = c.creationDate;
        EXPECT_EQ(RZCardSetCellViewModel::detailsStringFromMetadata(metadata), c.details) << c.author;
    }
}

TEST_F(CardSetsTest, SearchesPageByPageWithTheLoadMoreRowWhileAFurtherPageExists)
{
    // Return in an empty field must not reach the service.
    searchFor(QString());
    EXPECT_TRUE(service->searches.isEmpty());

    searchFor(QStringLiteral("capitals"));
    ASSERT_EQ(service->searches.size(), 1);
    EXPECT_EQ(service->searches.at(0).query->query(), "capitals");
    EXPECT_EQ(service->searches.at(0).offset, 0);
    EXPECT_TRUE(screen->isSearching());
    // While the first page is awaited the indicator takes the table's place, so the driver finds
    // the one and not the other.
    EXPECT_NE(driver->find("searchIndicator"), nullptr);
    EXPECT_EQ(driver->find("cardSetsTable"), nullptr);

    service->answer(0, { makeSet(1, "Europe"), makeSet(2, "Asia") }, true);
    EXPECT_FALSE(screen->isSearching());
    EXPECT_NE(driver->find("cardSetsTable"), nullptr);
    // Two sets fill rows 0 and 1, which puts the load-more row at index 2. It has a reuse
    // identifier of its own, by which it can be told from a set that happens to have the same
    // title.
    EXPECT_EQ(rows(), (QStringList { "Europe", "Asia", "Load More Sets" }));
    EXPECT_EQ(screen->tableView()->cell(ns::IndexPath { 0, 2 }).reuseIdentifier, "LoadMoreCell");

    // The next page comes below without the indicator, and the last one takes the row away.
    screen->tableView()->tapRow(ns::IndexPath { 0, 2 });
    // The second tap comes while the page asked for by the first is still awaited, and must not
    // ask for it again: the count below is 2, not 3.
    screen->tableView()->tapRow(ns::IndexPath { 0, 2 });
    ASSERT_EQ(service->searches.size(), 2);
    // The first answer had more = true and moved the query from 0 to 1, so this search asks for
    // the second page.
    EXPECT_EQ(service->searches.at(1).offset, 1);
    EXPECT_FALSE(screen->isSearching());
    service->answer(1, { makeSet(3, "Africa") }, false);
    EXPECT_EQ(rows(), (QStringList { "Europe", "Asia", "Africa" }));

    // A new search starts from its first page; one page alone shows no load-more row.
    searchFor(QStringLiteral("verbs"));
    ASSERT_EQ(service->searches.size(), 3);
    // The first query had reached 1. The new text has to start at 0 again, or its first page would
    // be skipped.
    EXPECT_EQ(service->searches.at(2).offset, 0);
    service->answer(2, { makeSet(4, "Verbs") }, false);
    EXPECT_EQ(rows(), (QStringList { "Verbs" }));
}

TEST_F(CardSetsTest, AnAnswerToAnEarlierSearchChangesNothingAndAFailureShowsItsAlert)
{
    searchFor(QStringLiteral("old"));
    // Sent while the first search is still unanswered, so that two are open at once and can be
    // answered in either order.
    searchFor(QStringLiteral("new"));
    ASSERT_EQ(service->searches.size(), 2);
    // The late answer even claims a further page. Neither its set nor a load-more row may appear,
    // and the screen must go on waiting for the newer search.
    service->answer(0, { makeSet(1, "Old") }, true);
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(screen->isSearching());
    EXPECT_TRUE(topAlertText().isEmpty());
    service->answer(1, { makeSet(2, "New") }, false);
    EXPECT_EQ(rows(), QStringList { "New" });

    searchFor(QStringLiteral("offline"));
    // The failure is logged as well as shown. Declaring the warning beforehand marks it as part of
    // the test.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("SEARCH FAILED"));
    // Index 2, as "old" and "new" were the first two searches.
    service->searches.at(2).failure(RZNetworker::transportError(1));
    EXPECT_FALSE(screen->isSearching());
    EXPECT_EQ(topAlertText(), "Search Failed: Please check your network connection and try again");
}

TEST_F(CardSetsTest, ASetIsDownloadedOnceRetriedAfterAFailureAndCanBeCancelled)
{
    searchFor(QStringLiteral("capitals"));
    service->answer(0, { makeSet(1, "Europe"), makeSet(2, "Asia") }, false);
    const RZCloudCardSet *europe = screen->fetchedCardSets().at(0).get();

    screen->tableView()->tapRow(ns::IndexPath { 0, 0 });
    // A second tap while the set is being fetched must not start another fetch, so one request is
    // expected below.
    screen->tableView()->tapRow(ns::IndexPath { 0, 0 });
    ASSERT_EQ(service->fetches.size(), 1);
    EXPECT_TRUE(screen->lookOfCardSet(europe).showsDownloadIndicator);
    {
        const testwarnings::ExpectedWarnings expected(QStringLiteral("CARDS FETCH ERROR"));
        service->fetches.at(0).completion(RZNetworker::serverErrorFromHTTPResponse(503));
    }
    EXPECT_TRUE(same(screen->lookOfCardSet(europe), RZCardSetCell::enterErroredState({})));
    // The alert names the set as well as the reason, since several rows may be downloading at
    // once.
    EXPECT_EQ(topAlertText(),
        "Could not fetch cards for Europe: The card set service failed (HTTP status 503). Please try again later.");
    // Closes the alert, so that the check for an empty alert text at the end of the test is not
    // met by this one.
    ui::Presenter::shared().press("OK");

    // Tried again: the cards come, and the set becomes a stack.
    screen->tableView()->tapRow(ns::IndexPath { 0, 0 });
    ASSERT_EQ(service->fetches.size(), 2);
    // The fake fetches nothing itself, so the test puts the card into the set the screen handed
    // over, as a provider would, before it reports success.
    service->fetches.at(1).cardSet->addCards({ RZCard { { { "France", {}, {} }, { "Paris", {}, {} } } } });
    service->fetches.at(1).completion({});
    // The indicator is waited for, not checked at once, because the cards still have to be
    // imported after the fetch completes.
    ASSERT_TRUE(runUntil([&] { return !screen->lookOfCardSet(europe).showsDownloadIndicator; }));
    EXPECT_EQ(screen->lookOfCardSet(europe).accessory, RZCardSetCell::Accessory::Checkmark);
    EXPECT_EQ(rootUserCases().last()->title(), "Europe");
    // A tap on a set with a checkmark asks for nothing, so the count stays at 2.
    screen->tableView()->tapRow(ns::IndexPath { 0, 0 });
    EXPECT_EQ(service->fetches.size(), 2);

    // A fetch stopped from the row's menu leaves the row as it was, without an alert.
    const RZCloudCardSet *asia = screen->fetchedCardSets().at(1).get();
    // The row has no actions until a fetch runs; "Cancel Download" is there once the tap below has
    // started one.
    EXPECT_TRUE(screen->tableView()->rowActions(ns::IndexPath { 0, 1 }).isEmpty());
    screen->tableView()->tapRow(ns::IndexPath { 0, 1 });
    ASSERT_EQ(service->fetches.size(), 3);
    // Cancelling runs the fake task's handler, which calls the completion with the cancelled
    // error. The row must go back to its first look and the count of fetches to 0, with no alert.
    EXPECT_TRUE(screen->tableView()->performRowAction(ns::IndexPath { 0, 1 }, "Cancel Download"));
    EXPECT_TRUE(same(screen->lookOfCardSet(asia), RZCardSetCell::enterReusedState()));
    EXPECT_EQ(screen->fetchesInProgress(), 0);
    EXPECT_TRUE(topAlertText().isEmpty());
}

TEST_F(CardSetsTest, AnErroredSetIsTriedAgainFromTheStartWhateverTheFailedAttemptLeft)
{
    searchFor(QStringLiteral("capitals"));
    service->answer(0, { makeSet(1, "Europe") }, false);
    // Held as a shared pointer, so the set stays alive for the checks below even if the screen
    // should let go of it.
    const std::shared_ptr<RZCloudCardSet> europe = screen->fetchedCardSets().at(0);

    // The first attempt got some cards, then failed on the way.
    screen->tableView()->tapRow(ns::IndexPath { 0, 0 });
    ASSERT_EQ(service->fetches.size(), 1);
    service->fetches.at(0).cardSet->addCards({ RZCard { { { "Wrong", {}, {} }, { "Half", {}, {} } } } });
    {
        const testwarnings::ExpectedWarnings expected(QStringLiteral("CARDS FETCH ERROR"));
        service->fetches.at(0).completion(RZNetworker::serverErrorFromHTTPResponse(503));
    }
    // The half-fetched card is still in the set after the failure. Without this check the test
    // could pass with nothing left over to clear.
    ASSERT_TRUE(europe->cards());
    EXPECT_TRUE(same(screen->lookOfCardSet(europe.get()), RZCardSetCell::enterErroredState({})));
    ui::Presenter::shared().press("OK");

    // A tap on the errored row fetches it again, with nothing of the attempt before.
    screen->tableView()->tapRow(ns::IndexPath { 0, 0 });
    ASSERT_EQ(service->fetches.size(), 2);
    // Cards are added to what a set holds, so the retry must begin with none, or "Wrong" would be
    // imported along with "France".
    EXPECT_FALSE(service->fetches.at(1).cardSet->cards());
    EXPECT_TRUE(screen->lookOfCardSet(europe.get()).showsDownloadIndicator);
    service->fetches.at(1).cardSet->addCards({ RZCard { { { "France", {}, {} }, { "Paris", {}, {} } } } });
    service->fetches.at(1).completion({});
    ASSERT_TRUE(runUntil([&] { return !screen->lookOfCardSet(europe.get()).showsDownloadIndicator; }));
    EXPECT_EQ(screen->lookOfCardSet(europe.get()).accessory, RZCardSetCell::Accessory::Checkmark);
    auto *stack = dynamic_cast<RZManualCase *>(rootUserCases().last());
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->title(), "Europe");
    // One note, not two: the card of the failed attempt did not get into the stack.
    ASSERT_EQ(stack->orderedNotes().size(), 1);
    EXPECT_EQ(facetsOf(stack->orderedNotes().at(0)), (QList<FacetSummary> { { "France", false }, { "Paris", false } }));

    // A downloaded set is not fetched again.
    screen->tableView()->tapRow(ns::IndexPath { 0, 0 });
    EXPECT_EQ(service->fetches.size(), 2);
}

// Keys typed as the screen opens go to the window's focus, which must be the search field.
TEST_F(CardSetsTest, TypingAsTheScreenOpensSearchesOnEitherDevice)
{
    // SetUp has already presented the screen, so each pass dismisses it and presents it again
    // while its own idiom is in force.
    for (const auto idiom : { ui::Device::Idiom::Pad, ui::Device::Idiom::Phone }) {
        const ui::IdiomScope device(idiom);
        navigation->dismissViewController(false);
        screen->searchField()->clear();
        rootScreen->presentViewController(navigation.get(), false);
        driver->step(0);
        // The focus is read from the window and not assumed, so the keys below go where a user's
        // typing would go.
        QWidget *focused = screen->searchField()->window()->focusWidget();
        ASSERT_EQ(focused, screen->searchField()) << int(idiom);
        for (const QChar typed : QStringLiteral("maps")) {
            // The event has no known key code and carries the character as its text, which is what
            // the field inserts.
            QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(typed));
            QCoreApplication::sendEvent(focused, &key);
        }
        ui::TestDriver::pressKey(focused, Qt::Key_Return);
        ASSERT_FALSE(service->searches.isEmpty());
        EXPECT_EQ(service->searches.last().query->query(), "maps") << int(idiom);
    }
}

TEST_F(CardSetsTest, ClosingItsWindowLeavesAsDone)
{
    // Closing the window must also clear the root screen's record of what it presents, not just
    // hide the view. TearDown then dismisses the controller a second time, so that has to work
    // after a close.
    ui::TestDriver::closeWindow(screen->tableView());
    EXPECT_EQ(rootScreen->presentedViewController(), nullptr);
    EXPECT_FALSE(navigation->view()->isVisible());
}

TEST_F(CardSetsTest, WithoutTheServiceSetUpTheScreenSaysSoAndSendsNothing)
{
    // A factory that returns null is how the screen learns that the service is not set up.
    screen->setProviderFactory([] { return std::unique_ptr<RZCardProvider>(); });
    // The screen first appeared with the fake provider. Going through a disappearance and an
    // appearance makes it ask the new factory.
    screen->beginAppearanceTransition(false);
    screen->endAppearanceTransition();
    screen->beginAppearanceTransition(true);
    screen->endAppearanceTransition();
    EXPECT_FALSE(screen->isServiceSetUp());
    EXPECT_NE(driver->find("notSetUpView"), nullptr);
    EXPECT_FALSE(screen->searchField()->isEnabled());
    screen->searchField()->setText(QStringLiteral("capitals"));
    // Calls the search handler directly, past the disabled field, so the handler itself has to
    // refuse when there is no provider.
    screen->searchBarSearchButtonClicked();
    EXPECT_TRUE(service->searches.isEmpty());
    EXPECT_FALSE(screen->isSearching());
}

// With the service's own provider the screen says which setting is missing or not taken.
TEST_F(CardSetsTest, WithoutTheServiceSetUpTheScreenSaysWhatToSet)
{
    ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    screen->setProviderFactory(
        [] { return std::unique_ptr<RZCardProvider>(RZQuizletCardProvider::defaultProvider()); });
    // What is wrong, and the line of each setting to write into the settings file.
    const QString address = "RZCardSetsAPIBaseAddress=https://the service's address/";
    const QString clientID = "RZCardSetsClientIdentifier=your client identifier";
    const struct {
        const char *address;
        const char *clientID;
        const char *says;
        QStringList lines;
    } cases[] = {
        { "http://cards.example.org/2.0/", "client123", "address (RZCardSetsAPIBaseAddress) must begin with https://",
            { address } },
        { "cards.example.org", "client123", "must begin with https://", { address } },
        { "", "client123", "Set the card set service's address (RZCardSetsAPIBaseAddress) in", { address } },
        { "https://cards.example.org/2.0/", "", "Set the client identifier (RZCardSetsClientIdentifier)",
            { clientID } },
        { "", "", "address (RZCardSetsAPIBaseAddress) and the client identifier (RZCardSetsClientIdentifier)",
            { address, clientID } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        defaults.setObject(RZQuizletAPIRequestBuilder::kBaseAddressKey, QString::fromLatin1(c.address));
        defaults.setObject(RZQuizletAPIRequestBuilder::kClientIdentifierKey, QString::fromLatin1(c.clientID));
        // The settings are read again when the screen appears, so each case takes it through a
        // disappearance and an appearance.
        screen->beginAppearanceTransition(false);
        screen->endAppearanceTransition();
        screen->beginAppearanceTransition(true);
        screen->endAppearanceTransition();
        QWidget *notSetUp = driver->find("notSetUpView");
        ASSERT_NE(notSetUp, nullptr);
        EXPECT_TRUE(notSetUp->isVisible());
        const auto *explanation = notSetUp->findChild<QLabel *>(QStringLiteral("explanationText"));
        ASSERT_NE(explanation, nullptr);
        const QString text = explanation->text();
        EXPECT_TRUE(text.contains(QString::fromLatin1(c.says))) << text.toStdString();
        // Where the settings file is, and what to write there.
        EXPECT_TRUE(text.contains("The settings file is " + QDir::toNativeSeparators(defaults.filePath()) + ".")
            && text.contains("[General]"))
            << text.toStdString();
        // The lines must close the text, each on a line of its own. A line for a setting that is
        // already right would therefore fail the check if it came last.
        EXPECT_TRUE(text.endsWith("\n" + c.lines.join('\n'))) << text.toStdString();
        EXPECT_FALSE(screen->searchField()->isEnabled());
    }
    // The standard defaults are shared by the whole process, so the values are taken out again for
    // the tests that follow.
    defaults.removeObjectForKey(RZQuizletAPIRequestBuilder::kBaseAddressKey);
    defaults.removeObjectForKey(RZQuizletAPIRequestBuilder::kClientIdentifierKey);
}

// A service that answers a search with a failure is reported as failed, with the status it
// gave, whether it sent an error of its own or nothing.
TEST_F(CardSetsTest, AServiceFailureSaysSoWithItsStatus)
{
    LoopbackServer server;
    RZNetworker networker;
    const RZQuizletAPIRequestBuilder api(QStringLiteral("client123"), server.url(QStringLiteral("/2.0/")));
    screen->setProviderFactory([&] { return std::make_unique<RZQuizletCardProvider>(api, &networker); });
    // One failure comes with an error described in JSON and one with an empty body. The alert has
    // the same wording for both and differs in the status alone, so "Something broke" does not
    // reach the user.
    const struct {
        int status;
        QByteArray body;
    } cases[] = {
        { 500, R"({"http_code": 500, "error": "internal_error", "error_description": "Something broke"})" },
        { 503, "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        // Set again on each pass, so that the same search gets the status and body of the present
        // case.
        server.route("/2.0/search/sets", c.status, c.body);
        {
            // The service's own error is logged where it comes with one.
            const testwarnings::ExpectedWarnings expected(
                { QStringLiteral("SEARCH FAILED"), QStringLiteral("got error response") },
                testwarnings::ExpectedWarnings::Count::Any);
            searchFor(QStringLiteral("capitals"));
            // Waits inside the scope, so that the warnings are logged while they are still
            // expected.
            ASSERT_TRUE(runUntil([&] { return !screen->isSearching(); }));
        }
        EXPECT_EQ(topAlertText(),
            QStringLiteral("Search Failed: The card set service failed (HTTP status %1). Please try again later.")
                .arg(c.status));
        // Closes the alert, so that the next pass reads its own text and not this one.
        ui::Presenter::shared().press("OK");
    }
}

// The real client against a server on this machine, and the real import.
TEST_F(CardSetsTest, ADownloadedSetArrivesWithItsPicturesAndAFailedOneLeavesTheLibraryUnchanged)
{
    LoopbackServer server(LoopbackServer::Scheme::Https);
    RZNetworker networker;
    // Set before the first request, since the client would otherwise refuse the test server's
    // certificate.
    networker.setSslConfiguration(testhttp::trustingConfiguration());
    const RZQuizletAPIRequestBuilder api(QStringLiteral("client123"), server.url(QStringLiteral("/2.0/")));
    screen->setProviderFactory([&] { return std::make_unique<RZQuizletCardProvider>(api, &networker); });
    // Both sets fit on one page of one, so no load-more row is expected. The ids 415 and 416 come
    // back in the paths from which the terms are fetched.
    server.route("/2.0/search/sets", 200,
        R"({"page": 1, "total_pages": 1, "total_results": 2, "sets": [
            {"id": 415, "title": "Capitals", "created_by": "ann", "term_count": 2},
            {"id": 416, "title": "Broken", "created_by": "bob", "term_count": 1}]})");
    server.route("/img/paris", { 200, pngBytes(Qt::blue), { { "Content-Type", "image/png" } } });
    // The picture's address leads back to this server, so the download stays on the machine. The
    // second term has no image, which covers a card without one.
    server.route("/2.0/sets/415/terms", 200,
        QStringLiteral(R"([{"term": "France", "definition": "Paris", "image": {"url": "%1"}},
                           {"term": "Italy", "definition": "Rome"}])")
            .arg(server.url(QStringLiteral("/img/paris")).toString())
            .toUtf8());
    server.route("/2.0/sets/416/terms", 500, "");
    // Gives the library something to lose: a snapshot of an empty one would not show whether a
    // failed download harms what is there.
    addStack(QStringLiteral("Existing"));
    save();
    const QStringList before = librarySnapshot();

    searchFor(QStringLiteral("capitals"));
    ASSERT_TRUE(runUntil([&] { return !screen->isSearching(); }));
    ASSERT_EQ(rows(), (QStringList { "Capitals", "Broken" }));

    {
        const testwarnings::ExpectedWarnings expected(QStringLiteral("CARDS FETCH ERROR"));
        // The broken set goes first, while the library should still match the snapshot; the good
        // one changes it.
        screen->chooseRow(1);
        ASSERT_TRUE(runUntil([&] { return screen->fetchesInProgress() == 0; }));
    }
    EXPECT_TRUE(topAlertText().startsWith("Could not fetch cards for Broken"));
    ui::Presenter::shared().press("OK");
    EXPECT_EQ(librarySnapshot(), before);

    const RZCloudCardSet *capitals = screen->fetchedCardSets().at(0).get();
    screen->chooseRow(0);
    // Waits for the row's look and not for the count of fetches, because the look is what shows
    // that the import too is finished.
    ASSERT_TRUE(runUntil([&] { return !screen->lookOfCardSet(capitals).showsDownloadIndicator; }));
    EXPECT_EQ(screen->lookOfCardSet(capitals).accessory, RZCardSetCell::Accessory::Checkmark);
    auto *stack = dynamic_cast<RZManualCase *>(rootUserCases().last());
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->title(), "Capitals");
    ASSERT_EQ(stack->orderedNotes().size(), 2);
    // The flag is true for the side that came with a picture: "Paris" had an image in the answer,
    // the other three sides had none.
    EXPECT_EQ(facetsOf(stack->orderedNotes().at(0)), (QList<FacetSummary> { { "France", false }, { "Paris", true } }));
    EXPECT_EQ(facetsOf(stack->orderedNotes().at(1)), (QList<FacetSummary> { { "Italy", false }, { "Rome", false } }));
    // The pictures' folder goes once they are in the library.
    EXPECT_FALSE(QFileInfo::exists(screen->fetchedCardSets().at(0)->cachesDirectoryPath()));
}

} // namespace
