/*
 * Runs the parser on argument lists as a shell would pass them, program name first, and checks the
 * outcome and the options it fills. No application object or window is needed. The later tests
 * reuse one options struct across parses, which also shows that a new parse replaces what an
 * earlier one left.
 */
#include "app/RZLaunchOptions.h"

#include <QDir>
#include <gtest/gtest.h>

// Each row is one command line and its expected outcome. For Refused and Help the idiom and folder
// stay `{}`, as the loop never compares them.
TEST(RZLaunchOptions, ParsesDocumentsAndIdiom)
{
    struct Case {
        QStringList arguments;
        RZLaunchOptions::Parsed parsed;
        RZLaunchOptions::Idiom idiom;
        QString documents;
    };
    using enum RZLaunchOptions::Parsed;
    // Taken from the code under test because the user's data location differs between machines;
    // the last check pins its ending.
    const QString defaultDocuments = RZLaunchOptions::defaultDocumentsDirectory();
    const Case cases[] = {
        { { "tavlora" }, Start, RZLaunchOptions::Idiom::Pad, defaultDocuments },
        { { "tavlora", "--idiom", "phone" }, Start, RZLaunchOptions::Idiom::Phone, defaultDocuments },
        { { "tavlora", "--idiom", "PAD", "--documents", "/tmp/lib" }, Start, RZLaunchOptions::Idiom::Pad, "/tmp/lib" },
        { { "tavlora", "--documents", "relative/dir" }, Start, RZLaunchOptions::Idiom::Pad,
            QDir("relative/dir").absolutePath() },
        { { "tavlora", "--idiom", "watch" }, Refused, {}, {} },
        { { "tavlora", "--documents" }, Refused, {}, {} },
        { { "tavlora", "--unknown" }, Refused, {}, {} },
        { { "tavlora", "--help" }, Help, {}, {} },
    };
    for (const Case &c : cases) {
        RZLaunchOptions options;
        QString message;
        EXPECT_EQ(RZLaunchOptions::parse(c.arguments, &options, &message), c.parsed)
            << c.arguments.join(' ').toStdString();
        // Help and refusals must bring a text to show, and the options are not looked at.
        if (c.parsed != Start) {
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
    using enum RZLaunchOptions::Parsed;
    RZLaunchOptions options;
    QString message;
    ASSERT_EQ(RZLaunchOptions::parse({ "tavlora" }, &options, &message), Start);
    EXPECT_TRUE(options.cloudUrl.isEmpty());
    ASSERT_EQ(RZLaunchOptions::parse({ "tavlora", "--cloud", "sqlite:/tmp/c.sqlite" }, &options, &message), Start);
    EXPECT_EQ(options.cloudUrl, "sqlite:/tmp/c.sqlite");
    // `--cloud` without its value fails in the parser before any option is written, so the set-up
    // URL is still empty from the parse before.
    EXPECT_EQ(RZLaunchOptions::parse({ "tavlora", "--cloud" }, &options, &message), Refused);
    EXPECT_TRUE(options.cloudSetupUrl.isEmpty());
    ASSERT_EQ(RZLaunchOptions::parse({ "tavlora", "--cloud-setup", "postgresql://admin@db/cards" }, &options, &message),
        Start);
    EXPECT_EQ(options.cloudSetupUrl, "postgresql://admin@db/cards");
}

TEST(RZLaunchOptions, FilesAndLinksToOpen)
{
    using enum RZLaunchOptions::Parsed;
    RZLaunchOptions options;
    QString message;
    // "phone" is taken as the value of `--idiom`, not as a file, so four URLs remain, in the order
    // given. The path with a space is one argument and stays one file.
    ASSERT_EQ(RZLaunchOptions::parse({ "tavlora", "--idiom", "phone", "words.csv", "/tmp/Saved Library.tavloralibzip",
                                         "https://example.org/deck.studyarch", "tavlora://open" },
                  &options, &message),
        Start);
    EXPECT_EQ(options.openedURLs,
        (QList<QUrl> { QUrl::fromLocalFile(QDir::current().filePath("words.csv")),
            QUrl::fromLocalFile("/tmp/Saved Library.tavloralibzip"), QUrl("https://example.org/deck.studyarch"),
            QUrl("tavlora://open") }));
    EXPECT_EQ(options.idiom, RZLaunchOptions::Idiom::Phone);
    // The same struct again: without files the list must end up empty rather than keep the four
    // from before.
    ASSERT_EQ(RZLaunchOptions::parse({ "tavlora" }, &options, &message), Start);
    EXPECT_TRUE(options.openedURLs.isEmpty());
}
