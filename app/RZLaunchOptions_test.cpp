#include "app/RZLaunchOptions.h"

#include <QDir>
#include <gtest/gtest.h>

TEST(RZLaunchOptions, ParsesDocumentsAndIdiom)
{
    struct Case {
        QStringList arguments;
        bool accepted;
        RZLaunchOptions::Idiom idiom;
        QString documents;
    };
    const QString defaultDocuments = RZLaunchOptions::defaultDocumentsDirectory();
    const Case cases[] = {
        { { "tavlora" }, true, RZLaunchOptions::Idiom::Pad, defaultDocuments },
        { { "tavlora", "--idiom", "phone" }, true, RZLaunchOptions::Idiom::Phone, defaultDocuments },
        { { "tavlora", "--idiom", "PAD", "--documents", "/tmp/lib" }, true, RZLaunchOptions::Idiom::Pad, "/tmp/lib" },
        { { "tavlora", "--documents", "relative/dir" }, true, RZLaunchOptions::Idiom::Pad,
            QDir("relative/dir").absolutePath() },
        { { "tavlora", "--idiom", "watch" }, false, {}, {} },
        { { "tavlora", "--documents" }, false, {}, {} },
        { { "tavlora", "--unknown" }, false, {}, {} },
    };
    for (const Case &c : cases) {
        RZLaunchOptions options;
        QString message;
        EXPECT_EQ(RZLaunchOptions::parse(c.arguments, &options, &message), c.accepted)
            << c.arguments.join(' ').toStdString();
        if (!c.accepted) {
            EXPECT_FALSE(message.isEmpty());
            continue;
        }
        EXPECT_EQ(options.idiom, c.idiom);
        EXPECT_EQ(options.documentsDirectory, c.documents);
    }
    EXPECT_TRUE(defaultDocuments.endsWith("/Tavlora"));
}

TEST(RZLaunchOptions, PassesTheCloudUrlOn)
{
    RZLaunchOptions options;
    QString message;
    ASSERT_TRUE(RZLaunchOptions::parse({ "tavlora" }, &options, &message));
    EXPECT_TRUE(options.cloudUrl.isEmpty());
    ASSERT_TRUE(RZLaunchOptions::parse({ "tavlora", "--cloud", "sqlite:/tmp/c.sqlite" }, &options, &message));
    EXPECT_EQ(options.cloudUrl, "sqlite:/tmp/c.sqlite");
    EXPECT_FALSE(RZLaunchOptions::parse({ "tavlora", "--cloud" }, &options, &message));
    EXPECT_TRUE(options.cloudSetupUrl.isEmpty());
    ASSERT_TRUE(
        RZLaunchOptions::parse({ "tavlora", "--cloud-setup", "postgresql://admin@db/cards" }, &options, &message));
    EXPECT_EQ(options.cloudSetupUrl, "postgresql://admin@db/cards");
}

TEST(RZLaunchOptions, FilesAndLinksToOpen)
{
    RZLaunchOptions options;
    QString message;
    ASSERT_TRUE(RZLaunchOptions::parse({ "tavlora", "--idiom", "phone", "words.csv", "/tmp/Saved Library.tavloralibzip",
                                           "https://example.org/deck.studyarch", "tavlora://open" },
        &options, &message));
    EXPECT_EQ(options.openedURLs,
        (QList<QUrl> { QUrl::fromLocalFile(QDir::current().filePath("words.csv")),
            QUrl::fromLocalFile("/tmp/Saved Library.tavloralibzip"), QUrl("https://example.org/deck.studyarch"),
            QUrl("tavlora://open") }));
    EXPECT_EQ(options.idiom, RZLaunchOptions::Idiom::Phone);
    ASSERT_TRUE(RZLaunchOptions::parse({ "tavlora" }, &options, &message));
    EXPECT_TRUE(options.openedURLs.isEmpty());
}
