/*
 * Builds small resource trees in temporary folders and checks name lookup and the choice of the
 * main bundle's folder. The lookup test uses a bundle of its own, while the other changes the
 * process-wide main bundle and an environment variable, and so has to restore the variable and
 * search again at its end.
 */
#include "platform/foundation/Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <vector>

namespace
{

using ns::Bundle;

// QFile does not create folders, so they are made first. A failed assertion here leaves only this
// helper; the calling test goes on, marked as failed.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

TEST(Bundle, FindsFilesAndFoldersInsideItsResources)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("resources"));
    touch(root + QStringLiteral("/DefaultNoteTemplates.plist"));
    touch(root + QStringLiteral("/Web Resources/main.html"));
    touch(root + QStringLiteral("/images/icons/Library.png"));
    touch(root + QStringLiteral("/README"));
    // Lies beside the resources folder, so the ".." cases below name a file that exists and come
    // back empty only because they leave the folder.
    touch(dir.filePath(QStringLiteral("outside.plist")));

    const Bundle bundle(root);
    struct Case {
        QString name, type, subdirectory;
        QString expected; // relative to the resources folder; empty: not found
    };
    const std::vector<Case> cases {
        { "DefaultNoteTemplates", "plist", {}, "DefaultNoteTemplates.plist" },
        { "DefaultNoteTemplates", "xml", {}, {} },
        { "Missing", "plist", {}, {} },
        { "Web Resources", {}, {}, "Web Resources" },
        { "main", "html", "Web Resources", "Web Resources/main.html" },
        { "Library", "png", "images/icons", "images/icons/Library.png" },
        { "Library", "png", {}, {} },
        { "README", {}, {}, "README" },
        { {}, {}, {}, {} },
        { "../outside", "plist", {}, {} },
        { "outside", "plist", "..", {} },
        { "outside", "plist", "images/../..", {} },
    };
    for (const Case &c : cases) {
        // Nothing found is an empty string, which joining an empty name to the root would not
        // give.
        const QString expected = c.expected.isEmpty() ? QString() : QDir(root).filePath(c.expected);
        EXPECT_EQ(bundle.pathForResource(c.name, c.type, c.subdirectory), expected)
            << c.subdirectory.toStdString() << " / " << c.name.toStdString() << " . " << c.type.toStdString();
    }
    EXPECT_EQ(bundle.bundleIdentifier(), QStringLiteral("Tavlora"));
}

TEST(Bundle, MainBundleLooksWhereItIsToldThenWhereTheEnvironmentSays)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    touch(dir.filePath(QStringLiteral("chosen/HelpTopics.plist")));
    touch(dir.filePath(QStringLiteral("environment/HelpTopics.plist")));

    Bundle::setMainResourcesPath(dir.filePath(QStringLiteral("chosen")));
    EXPECT_EQ(Bundle::main().pathForResource(QStringLiteral("HelpTopics"), QStringLiteral("plist")),
        dir.filePath(QStringLiteral("chosen/HelpTopics.plist")));

    const QByteArray saved = qgetenv("TAVLORA_RESOURCES");
    qputenv("TAVLORA_RESOURCES", dir.filePath(QStringLiteral("environment")).toLocal8Bit());
    // The stored folder does not follow the variable; the empty path makes the bundle search
    // again.
    Bundle::setMainResourcesPath({});
    EXPECT_EQ(Bundle::main().resourcesPath(), dir.filePath(QStringLiteral("environment")));

    // A variable naming no folder is passed over.
    qputenv("TAVLORA_RESOURCES", dir.filePath(QStringLiteral("missing")).toLocal8Bit());
    Bundle::setMainResourcesPath({});
    // Which fallback is found depends on where the test runs, so only the missing folder is ruled
    // out.
    EXPECT_NE(Bundle::main().resourcesPath(), dir.filePath(QStringLiteral("missing")));

    if (saved.isEmpty())
        qunsetenv("TAVLORA_RESOURCES");
    else
        qputenv("TAVLORA_RESOURCES", saved);
    // Comes after the variable is restored, so that the new search uses its old value.
    Bundle::setMainResourcesPath({});
}

} // namespace
