/*
 * Drives the card set web client end to end against loopback servers, and feeds its parsers and
 * cache clean-up directly where no network is needed. A test first registers answers on a server,
 * then runs a provider through the fixture's helpers, and finally checks both the outcome and the
 * requests the server recorded. The providers made in a test share the fixture's networker, so it
 * must outlive them. The helpers wait for the first callback and then let posted events run, so
 * that a second callback would be counted. User defaults and cache folders are shared beyond one
 * test, so the tests that write them clear them at their end.
 */
#include "exchange/RZImporter.h"
#include "exchange/RZNetworker.h"
#include "exchange/RZQuizletAPIRequestBuilder.h"
#include "exchange/RZQuizletCardProvider.h"
#include "exchange/RZQuizletResponses.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/TestHttpServer.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/WaitUntil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QTimeZone>
#include <QUrlQuery>
#include <algorithm>
#include <chrono>
#include <filesystem>

using testhttp::LoopbackServer;

namespace
{

// Encodes a tiny image in memory, so that a downloaded file can be compared byte for byte with
// what the server sent.
QByteArray png()
{
    QImage image(2, 2, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    // The buffer writes through this pointer into bytes, so bytes has to be declared first and
    // live longer than the buffer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The sets argument is pasted in as it stands, so it must already be a JSON array. The total of
// 120 is fixed and the parsing test relies on it: searchPage(2, 3) gives page 2, total_pages 3,
// total_results 120 and an empty list.
QByteArray searchPage(int page, int totalPages, const QByteArray &sets = "[]")
{
    return "{\"page\":" + QByteArray::number(page) + ",\"total_pages\":" + QByteArray::number(totalPages)
        + ",\"total_results\":120,\"sets\":" + sets + "}";
}

// Counts by path alone: the target is cut at the first question mark, so "/img/shared?x=1" would
// count for "/img/shared".
int requestsFor(const LoopbackServer &server, const QByteArray &path)
{
    return int(std::count_if(server.requests().cbegin(), server.requests().cend(),
        [&](const LoopbackServer::Request &request) { return request.target.split('?').value(0) == path; }));
}

// Compares with the thread the application object lives in. A QCoreApplication must exist, as its
// instance is dereferenced.
bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// What one call of the provider brought, counted so that a second call shows.
struct WebOutcome {
    // Raised by the success and the failure callback alike, so one of each also shows up as 2.
    int calls = 0;
    // Starts as true because search() combines it with each call by "and": one call on another
    // thread leaves it false for good.
    bool onMain = true;
    // Stays null unless the success callback ran, which is how the tests tell an answer from a
    // failure.
    std::shared_ptr<const RZCardProviderCardSetsFetchResponse> response;
    ns::Error error;
};

// GoogleTest builds a new fixture for each test, so a networker and its state are not carried from
// one test to the next.
class WebCardSetsTest : public ::testing::Test
{
protected:
    // Installed before the test body runs, so it holds for each transfer of this networker,
    // including those to the servers with the Https scheme.
    WebCardSetsTest() { networker.setSslConfiguration(testhttp::trustingConfiguration()); }

    // The base address ends in "/2.0/", which is why the routes registered by the tests start with
    // that path. The provider is handed a pointer to the fixture's networker and does not get one
    // of its own.
    RZQuizletCardProvider provider(const LoopbackServer &server)
    {
        return RZQuizletCardProvider(
            RZQuizletAPIRequestBuilder(QStringLiteral("client123"), server.url(QStringLiteral("/2.0/"))), &networker);
    }

    // Runs a search to its end.
    WebOutcome search(RZCardProvider &source, const std::shared_ptr<RZCardProviderQuery> &query,
        const std::function<void(RZNetworkTask &)> &afterStart = {})
    {
        // Held by shared pointer and copied into both callbacks: if the wait below gives up and
        // this function returns, a late callback still writes to live memory.
        auto outcome = std::make_shared<WebOutcome>();
        const std::shared_ptr<RZNetworkTask> task = source.fetchCardSetsForQuery(
            query,
            [outcome](const std::shared_ptr<const RZCardProviderCardSetsFetchResponse> &response) {
                ++outcome->calls;
                outcome->onMain = outcome->onMain && onMainThread();
                outcome->response = response;
            },
            [outcome](const ns::Error &error) {
                ++outcome->calls;
                outcome->onMain = outcome->onMain && onMainThread();
                outcome->error = error;
            });
        // The one moment between the start of the request and the wait for its end, used to cancel
        // a search under way.
        if (afterStart)
            afterStart(*task);
        // Waits on the count and not on the response, since either callback may end the search.
        EXPECT_TRUE(ns::waitUntil([&] { return outcome->calls > 0; }));
        // Lets events that are already queued run first. Without this, a second callback still in
        // the queue would be missed by the count check that follows.
        EXPECT_TRUE(ns::waitForPostedEvents());
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_TRUE(outcome->onMain);
        return *outcome;
    }

    // Fetches the set's cards to the end; the error, null on success.
    ns::Error fetchCards(RZCardProvider &source, const std::shared_ptr<RZCloudCardSet> &cardSet)
    {
        auto outcome = std::make_shared<WebOutcome>();
        // The returned task is dropped here, so the download has to run to its end without the
        // caller holding it. A test that wants to cancel must call the provider itself.
        source.fetchCardsForCardSet(cardSet, [outcome](const ns::Error &error) {
            ++outcome->calls;
            outcome->onMain = onMainThread();
            outcome->error = error;
        });
        EXPECT_TRUE(ns::waitUntil([&] { return outcome->calls > 0; }));
        EXPECT_TRUE(ns::waitForPostedEvents());
        EXPECT_EQ(outcome->calls, 1);
        EXPECT_TRUE(outcome->onMain);
        // Only the error travels back this way. The cards are stored in the card set passed in, so
        // callers look at its cards() afterwards.
        return outcome->error;
    }

    // A member and not a local, so it is destroyed after the test body and with it after the
    // providers that point to it.
    RZNetworker networker;
};

TEST_F(WebCardSetsTest, RequestsAreBuiltBelowTheBaseWithEveryCharacterOfTheSearchKept)
{
    // The identifier holds a plus and an ampersand, which must be escaped to survive in a query,
    // and the base address comes without its final slash.
    const RZQuizletAPIRequestBuilder api(QStringLiteral("id+&1"), QUrl(QStringLiteral("https://api.example.org/2.0")));
    // The slash matters: by the usual rules for relative addresses, "search/sets" resolved against
    // ".../2.0" would replace the last segment and lose "2.0".
    EXPECT_EQ(api.baseURL(), QUrl(QStringLiteral("https://api.example.org/2.0/")));
    // The offset counts pages from 0 while the service counts from 1, so offset 2 must come out as
    // page=3 below.
    RZCardProviderQuery query(QStringLiteral("a&b=c+d #é 100%?"), 2);
    const QUrl search = api.searchCardSetsRequestForQuery(query).url();
    EXPECT_EQ(search.path(), "/2.0/search/sets");
    // As a server splits and decodes them.
    QStringList items;
    // Splitting comes before decoding. The ampersand of the search text is still escaped at this
    // point; decoded first, the text would be cut after "a" and yield an extra item.
    for (const QByteArray &pair : search.query(QUrl::FullyEncoded).toLatin1().split('&'))
        items.append(QString::fromUtf8(QByteArray::fromPercentEncoding(pair)));
    EXPECT_EQ(items, (QStringList { "q=a&b=c+d #é 100%?", "page=3", "per_page=50", "client_id=id+&1" }));

    // The result is optional: it is empty when the identifier cannot be used in an address, as the
    // loop below shows.
    const auto terms = api.cardsForCardSetRequest(RZCloudCardSet(QStringLiteral("415"), {}));
    ASSERT_TRUE(terms.has_value());
    EXPECT_EQ(
        terms->url().toString(QUrl::FullyEncoded), "https://api.example.org/2.0/sets/415/terms?client_id=id%2B%261");
    // Only plain positive decimal numbers pass: zero, a sign, a leading zero, a space, letters, a
    // path or an escape are all refused. The value of 19 digits would still fit a signed 64-bit
    // integer, so a mere conversion check would let it through.
    for (const char *identifier : { "0", "-1", "012", "1/../2", "12a", "", " 12", "1234567890123456789", "%31" }) {
        SCOPED_TRACE(identifier);
        EXPECT_FALSE(api.cardsForCardSetRequest(RZCloudCardSet(QString::fromLatin1(identifier), {})).has_value());
        // The identifier also goes into the name of the set's pictures folder, so one that is
        // refused for requests must not yield a folder path either.
        EXPECT_TRUE(RZCloudCardSet(QString::fromLatin1(identifier), {}).cachesDirectoryPath().isEmpty());
    }
    EXPECT_TRUE(RZCloudCardSet(QStringLiteral("415"), {})
                    .cachesDirectoryPath()
                    .startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
}

TEST_F(WebCardSetsTest, TheServiceIsSetUpOnlyWithASecureAddressAndAClientIdentifier)
{
    using Problem = RZQuizletAPIRequestBuilder::SettingsProblem;
    // These defaults are shared by the whole process, hence the removal of both keys at the end of
    // the test.
    ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    // Blank text counts as missing, and the client identifier is trimmed. An address of the wrong
    // kind is reported ahead of a missing identifier, as the row with a plain HTTP address and no
    // identifier shows. The host is compared as a whole: "127.0.0.1.example.org" merely begins
    // like the loopback address and is refused.
    const struct {
        const char *address;
        const char *clientID;
        Problem problem;
    } cases[] = {
        { "", "", Problem::NoAddressNorClientIdentifier },
        { " ", " ", Problem::NoAddressNorClientIdentifier },
        { "https://api.example.org/2.0/", "", Problem::NoClientIdentifier },
        { "", "client123", Problem::NoAddress },
        { "ftp://api.example.org/2.0/", "client123", Problem::AddressNotHttps },
        { "api.example.org", "client123", Problem::AddressNotHttps },
        { "https://api.example.org/2.0/", " client123 ", Problem::None },
        // Plain HTTP only to this machine.
        { "http://api.example.org/2.0/", "client123", Problem::AddressNotHttps },
        { "http://api.example.org/2.0/", "", Problem::AddressNotHttps },
        { "http://192.168.1.20/2.0/", "client123", Problem::AddressNotHttps },
        { "http://127.0.0.1.example.org/2.0/", "client123", Problem::AddressNotHttps },
        { "http://127.0.0.1:8080/2.0/", "client123", Problem::None },
        { "http://localhost/2.0/", "client123", Problem::None },
        { "http://[::1]:8080/2.0/", "client123", Problem::None },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address);
        // Both values must be stored before the checks, because settingsProblem(), fromSettings()
        // and defaultProvider() take no arguments and read the settings themselves.
        defaults.setObject(RZQuizletAPIRequestBuilder::kBaseAddressKey, QString::fromLatin1(c.address));
        defaults.setObject(RZQuizletAPIRequestBuilder::kClientIdentifierKey, QString::fromLatin1(c.clientID));
        EXPECT_EQ(RZQuizletAPIRequestBuilder::settingsProblem(), c.problem);
        const bool setUp = c.problem == Problem::None;
        const auto api = RZQuizletAPIRequestBuilder::fromSettings();
        // The three entry points have to agree: a builder and a default provider exist exactly
        // when no problem is reported.
        EXPECT_EQ(api.has_value(), setUp);
        EXPECT_EQ(RZQuizletCardProvider::defaultProvider() != nullptr, setUp);
        if (api) {
            EXPECT_EQ(api->clientID(), "client123");
        }
    }
    defaults.removeObjectForKey(RZQuizletAPIRequestBuilder::kBaseAddressKey);
    defaults.removeObjectForKey(RZQuizletAPIRequestBuilder::kClientIdentifierKey);
}

TEST_F(WebCardSetsTest, ASearchPageIsReadWithItsSetsAndTheirDescriptions)
{
    // The first set is complete, with a fraction in one date and a number among its subjects. The
    // second has the largest identifier below which a double holds each integer exactly, 2^53 - 1,
    // and wrong types in its other fields.
    const QByteArray sets = R"([
        {"id": 415, "title": "Capitals", "description": "of Europe", "created_by": "ann",
         "created_date": 1300000000, "modified_date": 1400000000.5, "term_count": 48, "subjects": ["geo", "eu", 3]},
        {"id": 9007199254740991, "title": null, "created_by": 7, "term_count": "many"}])";
    ns::Error error;
    const auto response = RZQuizletSetsSearchResponse::responseFromData(searchPage(2, 3, sets), &error);
    // Must stop the test on failure, since the pointer is dereferenced from here on.
    ASSERT_TRUE(response) << error.debugDescription().toStdString();
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(std::tuple(response->page(), response->totalPages(), response->totalResults()), std::tuple(2, 3, 120));
    // Page 2 of 3 leaves one more to fetch. The last check of this test covers page 3 of 3, where
    // nothing is left.
    EXPECT_TRUE(response->moreSetsAvailable());
    ASSERT_EQ(response->cardSets().size(), 2);
    const RZCloudCardSet &first = *response->cardSets().at(0);
    EXPECT_EQ(first.identifierOnServer(), "415");
    EXPECT_EQ(first.metadata().title, "Capitals");
    EXPECT_EQ(first.metadata().details, "of Europe");
    EXPECT_EQ(first.metadata().author, "ann");
    EXPECT_EQ(first.metadata().creationDate, QDateTime::fromSecsSinceEpoch(1300000000, QTimeZone::utc()));
    // The fraction of a second is kept: 1400000000.5 seconds become 1400000000500 milliseconds.
    EXPECT_EQ(first.metadata().modificationDate.toMSecsSinceEpoch(), 1400000000500);
    EXPECT_EQ(first.metadata().cardCount, 48u);
    // The number 3 among the subjects is skipped without spoiling the two names beside it.
    EXPECT_EQ(first.metadata().tags, (QSet<QString> { "geo", "eu" }));
    // A search brings descriptions only. An empty optional means the cards were not fetched yet,
    // which differs from a set fetched with no cards.
    EXPECT_FALSE(first.cards().has_value());
    // Null, and values of another type, count as absent.
    const RZCloudCardSet &second = *response->cardSets().at(1);
    // The number must turn into text with all its digits, without rounding or an exponent, because
    // it is used to build the address of the set's terms.
    EXPECT_EQ(second.identifierOnServer(), "9007199254740991");
    EXPECT_TRUE(second.metadata().title.isEmpty());
    EXPECT_TRUE(second.metadata().author.isEmpty());
    EXPECT_EQ(second.metadata().cardCount, 0u);
    EXPECT_FALSE(second.metadata().creationDate.isValid());

    // Also shows that a caller may pass a null error pointer.
    EXPECT_FALSE(RZQuizletSetsSearchResponse::responseFromData(searchPage(3, 3), nullptr)->moreSetsAvailable());
}

TEST_F(WebCardSetsTest, AnswersThatAreNotAsTheServiceDescribesThemAreRefused)
{
    // The pattern is a regular expression, and a single dot matches any warning with text. The
    // object covers the whole test, since the refusals log differing messages.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("."));
    // The page counters and the list of sets must be there with the right type. The rows after
    // that concern the identifier, which must be a whole positive number in range: unlike a title
    // or a date, it cannot count as absent, and one bad set refuses the whole page.
    const QByteArray searches[] = {
        "<html>busy</html>",
        "[]",
        R"({"http_code": 404, "error_description": "no such page"})",
        R"({"page": 1, "total_pages": 1, "sets": []})",
        R"({"page": "1", "total_pages": 1, "total_results": 1, "sets": []})",
        R"({"page": 1, "total_pages": 1, "total_results": 1, "sets": {}})",
        searchPage(1, 1, R"([{"id": "415"}])"),
        searchPage(1, 1, R"([{"id": -5}])"),
        searchPage(1, 1, R"([{"id": 0}])"),
        searchPage(1, 1, R"([{"id": 1.5}])"),
        searchPage(1, 1, R"([{"id": 1e30}])"),
        searchPage(1, 1, R"([{"title": "no id"}])"),
        searchPage(1, 1, R"([7])"),
    };
    for (const QByteArray &body : searches) {
        SCOPED_TRACE(body.toStdString());
        ns::Error error;
        EXPECT_EQ(RZQuizletSetsSearchResponse::responseFromData(body, &error), nullptr);
        EXPECT_EQ(error, RZUnusableAnswerError());
    }
    // Both sides of a term must be strings, and one bad entry refuses the whole list. A null
    // definition is refused, while an empty string is accepted, as the next test shows with an
    // empty term.
    const QByteArray terms[] = {
        "not json",
        R"({"term": "a", "definition": "b"})",
        R"({"http_code": 500, "error_description": "down"})",
        R"([{"term": "a", "definition": "b"}, {"term": "c"}])",
        R"([{"term": "a", "definition": null}])",
        R"([{"term": 1, "definition": "b"}])",
        R"("text")",
    };
    for (const QByteArray &body : terms) {
        SCOPED_TRACE(body.toStdString());
        ns::Error error;
        EXPECT_FALSE(RZQuizletTermsResponse::responseFromData(body, &error).has_value());
        EXPECT_EQ(error, RZUnusableAnswerError());
    }
}

TEST_F(WebCardSetsTest, TermsBecomeCardsOfTwoSidesAndOnlyHttpsPicturesAreFetched)
{
    // The four terms cover an https picture, no picture, a plain http picture, and the first
    // picture once more.
    const QByteArray body = R"([
        {"term": "France", "definition": "Paris", "image": {"url": "https://img.example.org/paris.png"}},
        {"term": "", "definition": "Rome", "image": null},
        {"term": "Spain", "definition": "Madrid", "image": {"url": "http://img.example.org/madrid.png"}},
        {"term": "Japan", "definition": "Tokyo", "image": {"url": "https://img.example.org/paris.png"}}])";
    // Only Spain's picture causes this warning; its card is still made, without a picture.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("not at an https address"));
    const auto response = RZQuizletTermsResponse::responseFromData(body, nullptr);
    ASSERT_TRUE(response.has_value());
    const QUrl paris(QStringLiteral("https://img.example.org/paris.png"));
    // One entry for each https picture in the order of the terms, repeats included. Asking only
    // once for a repeated address is left to the download.
    EXPECT_EQ(response->imageURLs(), (QList<QUrl> { paris, paris }));
    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/caches/1.png"));
    // Takes a map from web address to local file, so France and Japan, which name the same
    // address, both get the same file.
    const QList<RZCard> cards = response->cards({ { paris, local } });
    ASSERT_EQ(cards.size(), 4);
    // The first side is the term and the second the definition, and the picture belongs to the
    // second side.
    EXPECT_EQ(cards.at(0), (RZCard { { { "France", {}, {} }, { "Paris", local, {} } } }));
    EXPECT_EQ(cards.at(1), (RZCard { { { "", {}, {} }, { "Rome", {}, {} } } }));
    EXPECT_EQ(cards.at(2), (RZCard { { { "Spain", {}, {} }, { "Madrid", {}, {} } } }));
    EXPECT_EQ(cards.at(3).facets.at(1).imageFileURL, local);
}

TEST_F(WebCardSetsTest, ASearchAsksForTheNextPageOnlyWhileTheServiceAnnouncesOne)
{
    LoopbackServer server;
    RZQuizletCardProvider source = provider(server);
    const auto query = std::make_shared<RZCardProviderQuery>(QStringLiteral("verbs"));
    // Builds the route with the provider's own request builder, less scheme and host, which leaves
    // path and query. The offset is passed in and not read from the query, because a search
    // changes the query's offset.
    const auto target = [&](qint64 offset) {
        return source.quizletAPI()
            .searchCardSetsRequestForQuery(RZCardProviderQuery(query->query(), offset))
            .url()
            .toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    };
    server.route(target(0), 200, searchPage(1, 3, R"([{"id": 1, "title": "One"}])"));
    // The second request asks for page 2, yet the answer calls itself page 3 of 3. With 2 of 3
    // there would be more to come, so this shows that the page number in the answer decides, not
    // the one asked for.
    server.route(target(1), 200, searchPage(3, 3, R"([{"id": 2, "title": "Two"}])"));

    WebOutcome first = search(source, query);
    ASSERT_TRUE(first.response);
    EXPECT_TRUE(first.response->moreSetsAvailable());
    EXPECT_EQ(first.response->cardSets().first()->metadata().title, "One");
    // A page with more to follow moves the shared query on from 0 to 1, so the next search with
    // the same object asks for the next page.
    EXPECT_EQ(query->offset(), 1);
    WebOutcome last = search(source, query);
    ASSERT_TRUE(last.response);
    EXPECT_FALSE(last.response->moreSetsAvailable());
    // The last page leaves the offset where it was.
    EXPECT_EQ(query->offset(), 1);
    ASSERT_EQ(server.requests().size(), 2);
    // The ampersands on both sides keep the match exact: "page=1" alone would also be found in
    // "page=10".
    EXPECT_TRUE(server.requests().at(0).target.contains("&page=1&"));
    EXPECT_TRUE(server.requests().at(1).target.contains("&page=2&"));
}

TEST_F(WebCardSetsTest, FailuresReachTheCallerOnceAndNeverAsAnswers)
{
    LoopbackServer server;
    // Each row is served for a search and for a set's terms. A negative code, a null description
    // or a null warning means that the row does not check that part. The page for status 503 is a
    // good search answer but no list of terms, so its warning can only stem from the terms
    // request. The last row is one byte over the networker's limit.
    const struct {
        const char *name;
        LoopbackServer::Response response;
        QString domain;
        qint64 code;
        const char *description;
        const char *warning;
    } cases[] = {
        // A failure status says the service failed, with the status, whatever the body holds.
        { "the service's error object", { 404, R"({"http_code": 404, "error_description": "gone"})" },
            RZNetworkerDomain, 404, "The card set service failed (HTTP status 404).",
            "got error response \\(code = 404\\) => gone" },
        { "a page of its own", { 500, "<html>Internal Server Error</html>" }, RZNetworkerDomain, 500,
            "The card set service failed (HTTP status 500).", "illegal value" },
        { "an answer that reads well", { 503, searchPage(1, 1) }, RZNetworkerDomain, 503,
            "The card set service failed (HTTP status 503).", "terms are not a list" },
        { "an answer that cannot be read", { 200, "<html>busy</html>" }, RZErrorDomain,
            RZErrorCodeNotFetchedOrUnsupported, "The card set service gave an answer the program cannot read.",
            "illegal value" },
        { "an error without a body", { 500, "" }, RZNetworkerDomain, 500,
            "Server returned no data with status code: 500", nullptr },
        { "no content", { 204, "" }, RZNetworkerDomain, 204, "Server returned no data with status code: 204", nullptr },
        { "garbage", LoopbackServer::Response::rawBytes("garbage\r\n\r\n"), RZNetworkerTransportErrorDomain, -1,
            nullptr, nullptr },
        { "an answer too large", { 200, QByteArray(RZNetworker::kMaximumResponseBytes + 1, ' ') }, RZErrorDomain,
            RZErrorCodeNotFetchedOrUnsupported, nullptr, nullptr },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Registered anew for each row, so that both paths give the answer of the current row.
        server.route("/2.0/search/sets", c.response);
        server.route("/2.0/sets/7/terms", c.response);
        // Filled only for rows that expect a warning, and destroyed at the end of each pass, so an
        // expectation does not reach into the next row.
        std::optional<testwarnings::ExpectedWarnings> expected;
        if (c.warning)
            expected.emplace(QString::fromLatin1(c.warning));
        RZQuizletCardProvider source = provider(server);
        const WebOutcome outcome = search(source, std::make_shared<RZCardProviderQuery>(QStringLiteral("x")));
        EXPECT_EQ(outcome.response, nullptr);
        // A set's terms fail alike, and the set keeps no cards.
        const auto cardSet = std::make_shared<RZCloudCardSet>(QStringLiteral("7"), RZCardSetMetadata {});
        const ns::Error fetchError = fetchCards(source, cardSet);
        EXPECT_FALSE(cardSet->cards().has_value());
        // The search and the fetch of terms must report the same failure, so one set of checks
        // serves both.
        for (const ns::Error &error : { outcome.error, fetchError }) {
            EXPECT_EQ(error.domain(), c.domain);
            if (c.code >= 0) {
                EXPECT_EQ(error.code(), c.code);
            }
            if (c.description) {
                EXPECT_EQ(error.localizedDescription(), QString::fromLatin1(c.description));
            }
            // The client identifier is in the address, which no description repeats.
            EXPECT_FALSE(error.debugDescription().contains("client123"));
        }
    }
}

TEST_F(WebCardSetsTest, AnUnreachableOrSlowServerEndsInAFailureAndACancelEndsAWait)
{
    // Uses a port on which nothing listens, so the connection itself fails and there is no HTTP
    // status to report.
    RZQuizletCardProvider unreachable(
        RZQuizletAPIRequestBuilder(QStringLiteral("client123"),
            QUrl(QStringLiteral("http://127.0.0.1:%1/2.0/").arg(LoopbackServer::closedPort()))),
        &networker);
    const WebOutcome refused = search(unreachable, std::make_shared<RZCardProviderQuery>(QStringLiteral("x")));
    EXPECT_EQ(refused.error.domain(), RZNetworkerTransportErrorDomain);
    EXPECT_EQ(refused.error.localizedDescription(), "The server refused the connection.");

    LoopbackServer slow;
    // The test counts on these requests staying unanswered, so that only the cancel can end the
    // wait.
    slow.route("/2.0/search/sets", LoopbackServer::Response::holding());
    slow.route("/2.0/sets/7/terms", LoopbackServer::Response::holding());
    RZQuizletCardProvider source = provider(slow);
    const WebOutcome cancelled
        = search(source, std::make_shared<RZCardProviderQuery>(QStringLiteral("x")), [&](RZNetworkTask &task) {
              // Cancelling waits until the server has seen the request; otherwise the test could
              // cancel one that was never sent. If this fails, the assertion leaves only the
              // lambda, and the task is not cancelled.
              ASSERT_TRUE(ns::waitUntil([&] { return slow.requests().size() == 1; }));
              task.cancel();
          });
    // A cancelled search is not silent: the failure callback runs once, with the importer's error
    // for cancelling.
    EXPECT_EQ(cancelled.error, RZImporter::cancelledError());

    auto cardSet = std::make_shared<RZCloudCardSet>(QStringLiteral("7"), RZCardSetMetadata {});
    auto done = std::make_shared<WebOutcome>();
    // Calls the provider directly, as fetchCards() keeps the task to itself and this test has to
    // cancel it.
    const std::shared_ptr<RZNetworkTask> task = source.fetchCardsForCardSet(cardSet, [done](const ns::Error &error) {
        ++done->calls;
        done->error = error;
    });
    // The server's list still holds the cancelled search, so the request for terms is the second
    // one.
    ASSERT_TRUE(ns::waitUntil([&] { return slow.requests().size() == 2; }));
    task->cancel();
    ASSERT_TRUE(ns::waitUntil([&] { return done->calls > 0; }));
    EXPECT_TRUE(ns::waitForPostedEvents());
    EXPECT_EQ(done->calls, 1);
    EXPECT_EQ(done->error, RZImporter::cancelledError());
    EXPECT_FALSE(cardSet->cards().has_value());
}

TEST_F(WebCardSetsTest, ASetsPicturesAreDownloadedOnceIntoItsFolderUnderNamesOfOurOwn)
{
    // Pictures are fetched only from https addresses, so this server needs the Https scheme for
    // the downloads to start at all.
    LoopbackServer server(LoopbackServer::Scheme::Https);
    const QByteArray picture = png();
    server.route("/img/shared", { 200, picture, { { "Content-Type", "image/png" } } });
    // The suggested name tries to climb two folders up and has another extension than the content
    // type implies. Only its "gif" may show in the stored name.
    server.route("/img/named.php",
        { 200, picture,
            { { "Content-Type", "image/png" }, { "Content-Disposition", "inline; filename=\"../../x.gif\"" } } });
    // Answers with status 200 but with a web page, so the status alone does not make it a picture.
    // The address for "missing" below gets no route.
    server.route("/img/page", { 200, "<html></html>", { { "Content-Type", "text/html" } } });
    const QString shared = server.url(QStringLiteral("/img/shared")).toString();
    const QString named = server.url(QStringLiteral("/img/named.php")).toString();
    const QString page = server.url(QStringLiteral("/img/page")).toString();
    const QString missing = server.url(QStringLiteral("/img/missing.png")).toString();
    // The first address is placed twice through the same marker. Passing all four to one arg()
    // call replaces them in a single pass, so a percent sign inside an address cannot be taken for
    // a marker.
    const QByteArray terms = QStringLiteral(R"([
        {"term": "a", "definition": "shared", "image": {"url": "%1"}},
        {"term": "b", "definition": "shared again", "image": {"url": "%1"}},
        {"term": "c", "definition": "named by the server", "image": {"url": "%2"}},
        {"term": "d", "definition": "not a picture", "image": {"url": "%3"}},
        {"term": "e", "definition": "missing", "image": {"url": "%4"}}])")
                                 .arg(shared, named, page, missing)
                                 .toUtf8();
    server.route("/2.0/sets/415/terms", 200, terms);
    auto cardSet = std::make_shared<RZCloudCardSet>(QStringLiteral("415"), RZCardSetMetadata {});
    RZQuizletCardProvider source = provider(server);

    const testwarnings::ExpectedWarnings expected(QStringLiteral("could not be downloaded"));
    // Two of the pictures cannot be had, yet the fetch succeeds: a lost picture costs its card the
    // picture, not the set its cards.
    ASSERT_TRUE(fetchCards(source, cardSet).isNull());
    ASSERT_TRUE(cardSet->cards().has_value());
    const QList<RZCard> &cards = *cardSet->cards();
    ASSERT_EQ(cards.size(), 5);
    // Paths are taken relative to the set's folder, so a file stored elsewhere would show as a
    // path with slashes or dots and fail the pattern. The last two cards have no file and are
    // checked by their empty address instead.
    QStringList pictures;
    for (const RZCard &card : cards)
        pictures.append(
            QDir(cardSet->cachesDirectoryPath()).relativeFilePath(card.facets.at(1).imageFileURL.toLocalFile()));
    // Numbered in the order the answers came, with the extension of the name suggested.
    static const QRegularExpression ours(QStringLiteral("^[0-9]+\\.(png|gif)$"));
    EXPECT_TRUE(ours.match(pictures.at(0)).hasMatch()) << pictures.at(0).toStdString();
    EXPECT_TRUE(pictures.at(0).endsWith(".png"));
    EXPECT_EQ(pictures.at(1), pictures.at(0));
    EXPECT_TRUE(ours.match(pictures.at(2)).hasMatch()) << pictures.at(2).toStdString();
    EXPECT_TRUE(pictures.at(2).endsWith(".gif"));
    EXPECT_TRUE(cards.at(3).facets.at(1).imageFileURL.isEmpty());
    EXPECT_TRUE(cards.at(4).facets.at(1).imageFileURL.isEmpty());
    // Two cards show this picture, but it was asked for once.
    EXPECT_EQ(requestsFor(server, "/img/shared"), 1);
    QFile first(cards.at(0).facets.at(1).imageFileURL.toLocalFile());
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    EXPECT_EQ(first.readAll(), picture);
    // Hidden files are listed too, so a partial or refused download left in the folder would make
    // the comparison fail.
    QStringList files = QDir(cardSet->cachesDirectoryPath()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    QStringList expectedFiles { pictures.at(0), pictures.at(2) };
    expectedFiles.sort();
    EXPECT_EQ(files, expectedFiles);

    // Removes the folder itself and not just the files in it.
    cardSet->cleanupCaches();
    EXPECT_FALSE(QFileInfo::exists(cardSet->cachesDirectoryPath()));
}

// A set found again by a second search is downloaded a second time while the first download
// may still be under way or waiting to be imported: each keeps its pictures, whatever the other
// does with its own.
TEST_F(WebCardSetsTest, TwoDownloadsOfOneSetKeepTheirPicturesApart)
{
    LoopbackServer server(LoopbackServer::Scheme::Https);
    server.route("/img/a", { 200, png(), { { "Content-Type", "image/png" } } });
    const QString url = server.url(QStringLiteral("/img/a")).toString();
    server.route("/2.0/sets/415/terms", 200,
        QStringLiteral(R"([{"term": "a", "definition": "b", "image": {"url": "%1"}}])").arg(url).toUtf8());
    RZQuizletCardProvider source = provider(server);
    // Two objects with the same identifier, as two searches would give. The folder must therefore
    // depend on the object and not on the identifier alone.
    const auto first = std::make_shared<RZCloudCardSet>(QStringLiteral("415"), RZCardSetMetadata {});
    const auto second = std::make_shared<RZCloudCardSet>(QStringLiteral("415"), RZCardSetMetadata {});
    ASSERT_TRUE(fetchCards(source, first).isNull());
    ASSERT_TRUE(fetchCards(source, second).isNull());
    // Both paths are noted before any clean-up, so that the files can be looked for afterwards.
    const QString firstPicture = first->cards()->at(0).facets.at(1).imageFileURL.toLocalFile();
    const QString secondPicture = second->cards()->at(0).facets.at(1).imageFileURL.toLocalFile();
    ASSERT_TRUE(QFileInfo::exists(firstPicture));
    ASSERT_TRUE(QFileInfo::exists(secondPicture));

    // The second is imported and lets go of its pictures, as the screen does after an import,
    // before the first is imported.
    second->cleanupCaches();
    EXPECT_FALSE(QFileInfo::exists(secondPicture));
    EXPECT_TRUE(QFileInfo::exists(firstPicture));
    first->cleanupCaches();
    EXPECT_FALSE(QFileInfo::exists(first->cachesDirectoryPath()));
}

// A download cut short by quitting leaves its pictures folder: a later run removes the sets'
// folders that nothing changed for a day, and keeps one a download may still be filling, one at
// the very limit, and whatever else the caches hold.
TEST_F(WebCardSetsTest, PicturesLeftByDownloadsOfEarlierRunsAreRemovedWhenOldEnough)
{
    // A fixed time from which the folder ages are counted. The scoped clock gives the same time to
    // the code under test, so the case at the exact limit does not depend on how long the test
    // runs.
    const QDateTime now(QDate(2026, 5, 4), QTime(12, 0), QTimeZone::utc());
    const ns::ScopedClock clock(now);
    // The parent of a set's folder is where the clean-up looks. cleanPath() resolves the ".." in
    // the text alone, so the set's own folder need not exist.
    const QString caches = QDir::cleanPath(RZCloudCardSet(QStringLiteral("415"), {}).cachesDirectoryPath() + "/..");
    const auto makeFolder = [&](const QString &name, qint64 secondsOld) {
        const QString path = QDir(caches).filePath(name);
        EXPECT_TRUE(QDir().mkpath(path));
        QFile picture(QDir(path).filePath(QStringLiteral("1.png")));
        EXPECT_TRUE(picture.open(QIODevice::WriteOnly));
        // The file has to be made before the folder's time is set, because adding an entry to a
        // folder updates the folder's modification time.
        picture.close();
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(now.addSecs(-secondsOld).toMSecsSinceEpoch()));
        // Ages the folder, not the picture in it, whose own time stays that of the test run.
        std::filesystem::last_write_time(
            QFile::encodeName(path).toStdString(), std::chrono::file_clock::from_sys(changed));
        return path;
    };
    const QString uuid = QStringLiteral("0123456789abcdef0123456789abcdef");
    const qint64 day = RZCloudCardSet::kLeftoverCachesSeconds;
    struct Folder {
        QString name;
        qint64 secondsOld;
        bool removed;
    };
    // The first folder is one second past the limit and goes; the one exactly at the limit stays,
    // so the comparison is strict. The second is old enough, but its upper-case letters do not fit
    // the names given to sets' folders. The third is only an hour old, and "notes" is no set's
    // name.
    const QList<Folder> folders = {
        { "415-" + uuid, day + 1, true },
        { "9-" + uuid.toUpper(), 3 * day, false },
        { "416-" + uuid, 3600, false },
        { "417-" + uuid, day, false },
        { "notes", 3 * day, false },
    };
    // Filled in the order of the folders, as the check below pairs the two lists by index.
    QStringList paths;
    for (const Folder &folder : folders)
        paths.append(makeFolder(folder.name, folder.secondsOld));
    // A link of a set's name to a folder elsewhere: neither goes.
    const QString elsewhere = makeFolder(QStringLiteral("elsewhere"), 3 * day);
    // The name fits a set's folder and the target is three days old, so only its being a link
    // keeps it from removal.
    const QString link = QDir(caches).filePath("418-" + uuid);
    ASSERT_TRUE(QFile::link(elsewhere, link));

    // The count covers the whole caches folder, so nothing else old enough may lie there under a
    // set's name.
    EXPECT_EQ(RZCloudCardSet::removeLeftoverCaches(), 1);
    for (qsizetype i = 0; i < folders.size(); ++i)
        EXPECT_EQ(QFileInfo::exists(paths.at(i)), !folders.at(i).removed) << folders.at(i).name.toStdString();
    // A link still counts as one when its target is gone, which is why the picture in the target
    // is checked separately.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(QDir(elsewhere).filePath(QStringLiteral("1.png"))));
    // Takes away the parent folder with all it holds, which includes the link and its target.
    QDir(caches).removeRecursively();
}

TEST_F(WebCardSetsTest, ASetWithTooManyOrTooLargePicturesFailsAndKeepsNothing)
{
    LoopbackServer server(LoopbackServer::Scheme::Https);
    QStringList many;
    // The "less or equal" makes one picture more than the maximum. Each has its own address, so
    // leaving out repeats could not bring the number back under the limit.
    for (int i = 0; i <= RZQuizletCardProvider::kMaximumImagesPerSet; ++i)
        many.append(QStringLiteral(R"({"term": "t", "definition": "d", "image": {"url": "%1"}})")
                        .arg(server.url(QStringLiteral("/img/%1.png").arg(i)).toString()));
    server.route("/2.0/sets/5/terms", 200, "[" + many.join(',').toUtf8() + "]");
    auto crowded = std::make_shared<RZCloudCardSet>(QStringLiteral("5"), RZCardSetMetadata {});
    RZQuizletCardProvider source = provider(server);
    const ns::Error tooMany = fetchCards(source, crowded);
    EXPECT_EQ(tooMany.localizedDescription(), "The card set has more pictures than the program takes.");
    EXPECT_FALSE(crowded->cards().has_value());
    // The single request is the one for the terms: the pictures are counted before the first is
    // asked for.
    EXPECT_EQ(server.requests().size(), 1);

    // The byte limit of a set, scaled down.
    server.route("/img/big.png", { 200, QByteArray(4096, 'x'), { { "Content-Type", "image/png" } } });
    server.route("/img/small.png", { 200, "tiny", { { "Content-Type", "image/png" } } });
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)).filePath("capped");
    ASSERT_TRUE(QDir().mkpath(folder));
    // An optional, because a null error would itself be a result: empty means the callback has not
    // run yet.
    std::optional<ns::Error> failure;
    // Goes to the networker directly, where the limit is an argument. The 4 bytes of the small
    // file fit into 1024, the 4096 of the big one do not, and the whole batch fails.
    networker.downloadFilesAtURLs({ server.url("/img/small.png"), server.url("/img/big.png") },
        RZQuizletCardProvider::pictureFileURLGenerator(folder), 1024,
        [&](const QList<QUrl> &, const ns::Error &error) { failure = error; });
    ASSERT_TRUE(ns::waitUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(failure->localizedDescription(), "The files are larger than the program takes.");
    // The small file may remain, but no file may reach the limit, which shows that the big one was
    // not written out in full. Hidden files are included to catch partial ones.
    for (const QFileInfo &file : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden))
        EXPECT_LT(file.size(), 1024) << file.fileName().toStdString();
    QDir(folder).removeRecursively();
}

TEST_F(WebCardSetsTest, AHostileSetIdentifierSendsNothing)
{
    LoopbackServer server;
    RZQuizletCardProvider source = provider(server);
    // Pasted into an address unchecked, the first would lead to the search instead of a set, and
    // the second would end the path early and start a query.
    for (const char *identifier : { "../../search/sets", "7?x=1", "-3" }) {
        SCOPED_TRACE(identifier);
        auto cardSet = std::make_shared<RZCloudCardSet>(QString::fromLatin1(identifier), RZCardSetMetadata {});
        // The refusal still comes through the callback, once and on the main thread, as
        // fetchCards() checks. Callers need no separate path for it.
        EXPECT_EQ(fetchCards(source, cardSet), RZUnusableAnswerError());
    }
    // The server was reachable the whole time, so an empty list means that the identifiers were
    // refused before anything was sent.
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
