#include "store/RZSyncLogUpload.h"

#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestHttpServer.h"
#include "platform/foundation/WaitUntil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using testhttp::LoopbackServer;

namespace
{

std::optional<ns::Error> upload(const QString &logPath, const QUrl &url)
{
    std::optional<ns::Error> result;
    RZSyncLogUpload::upload(logPath, url, [&result](const ns::Error &error) { result = error; });
    EXPECT_TRUE(ns::waitUntil([&result] { return result.has_value(); }));
    return result;
}

TEST(RZSyncLogUpload, TheAddressIsTheServersWithTheSupportIdentifierAndOnlyAnEncryptedOne)
{
    const QString sid = QStringLiteral("0A1B-C2");
    const struct {
        const char *server;
        const char *expected; // empty: no upload
    } cases[] = {
        { "https://logs.example.org", "https://logs.example.org/synclogs/upload.php?sid=0A1B-C2" },
        { "https://logs.example.org/base/", "https://logs.example.org/base/synclogs/upload.php?sid=0A1B-C2" },
        { "  https://logs.example.org  ", "https://logs.example.org/synclogs/upload.php?sid=0A1B-C2" },
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/synclogs/upload.php?sid=0A1B-C2" },
        { "http://localhost", "http://localhost/synclogs/upload.php?sid=0A1B-C2" },
        { "", "" },
        { "http://logs.example.org", "" },
        { "ftp://logs.example.org", "" },
        { "https://user:secret@logs.example.org", "" },
        { "https://logs.example.org/?x=1", "" },
        { "logs.example.org", "" },
        { "https://", "" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(
            RZSyncLogUpload::uploadURL(QString::fromUtf8(c.server), sid).toString(), QString::fromUtf8(c.expected));
    }
    EXPECT_EQ(RZSyncLogUpload::uploadURL(QStringLiteral("https://h"), QStringLiteral("a&b=c")).query(),
        QStringLiteral("sid=a%26b%3Dc"));
}

// Success is a 2xx answer and nothing else; the log goes whole as the request's body.
TEST(RZSyncLogUpload, OnlyA2xxAnswerIsASuccess)
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("SyncLog.txt"));
    testfiles::writeFile(log, "Mon: merged\nTue: merged again\n");
    LoopbackServer server;
    server.route("/ok/synclogs/upload.php", 200, "thanks");
    server.route("/created/synclogs/upload.php", 201, "");
    server.route("/broken/synclogs/upload.php", 500, "oops");
    server.route("/moved/synclogs/upload.php", 302, "", true, "/ok/synclogs/upload.php");
    const auto at = [&server](const char *base) {
        return RZSyncLogUpload::uploadURL(server.url(QString::fromUtf8(base)).toString(), QStringLiteral("SID"));
    };
    const QUrl unreachable = RZSyncLogUpload::uploadURL(
        QStringLiteral("http://127.0.0.1:%1").arg(LoopbackServer::closedPort()), QStringLiteral("SID"));
    const struct {
        const char *what;
        QUrl url;
        bool succeeds;
        const char *description;
    } cases[] = {
        { "200", at("/ok"), true, "" },
        { "201", at("/created"), true, "" },
        { "404", at("/missing"), false, "The log server answered with status 404." },
        { "500", at("/broken"), false, "The log server answered with status 500." },
        { "a redirect", at("/moved"), false, "The log server answered with status 302." },
        { "no server", unreachable, false, "The log server could not be reached" },
        { "no address", QUrl(), false, "No address to send the sync log to is set." },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<ns::Error> error = upload(log, c.url);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->isNull(), c.succeeds) << error->debugDescription().toStdString();
        EXPECT_TRUE(error->localizedDescription().startsWith(QString::fromUtf8(c.description)))
            << error->localizedDescription().toStdString();
    }
    ASSERT_FALSE(server.requests().isEmpty());
    const LoopbackServer::Request &first = server.requests().first();
    EXPECT_EQ(first.method, "POST");
    EXPECT_EQ(first.target, "/ok/synclogs/upload.php?sid=SID");
    EXPECT_EQ(first.body, "Mon: merged\nTue: merged again\n");
    // The redirect was not followed to where it pointed.
    EXPECT_EQ(std::count_if(server.requests().cbegin(), server.requests().cend(),
                  [](const LoopbackServer::Request &r) { return r.target.startsWith("/ok/"); }),
        1);
}

TEST(RZSyncLogUpload, ALongLogSendsItsNewestPartAndAMissingOneNothing)
{
    QTemporaryDir folder;
    const QString log = folder.filePath(QStringLiteral("SyncLog.txt"));
    QByteArray contents(RZSyncLogUpload::kMaximumBytes, 'o');
    contents.prepend("oldest");
    contents.append("newest");
    testfiles::writeFile(log, contents);
    ns::Error error;
    const QByteArray sent = RZSyncLogUpload::logContents(log, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(sent.size(), RZSyncLogUpload::kMaximumBytes);
    EXPECT_TRUE(sent.endsWith("newest"));

    LoopbackServer server;
    server.route("/synclogs/upload.php", 200, "");
    const std::optional<ns::Error> missing = upload(folder.filePath(QStringLiteral("none.txt")),
        RZSyncLogUpload::uploadURL(server.url(QString()).toString(), QStringLiteral("SID")));
    ASSERT_TRUE(missing.has_value());
    EXPECT_TRUE(*missing);
    EXPECT_TRUE(server.requests().isEmpty());
}

} // namespace
