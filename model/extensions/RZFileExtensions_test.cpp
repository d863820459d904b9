/*
 * Checks which folder rz_cachesDirectory answers, what it refuses and which permissions it leaves.
 * Every test first points the cache folder of the process at a temporary folder through the
 * environment, so the real cache is not touched. The temporary folder is declared before the
 * override, and so outlives it.
 */
#include "model/extensions/RZFileExtensions.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestWarnings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

// Points the user's cache folder at a folder of the test for its lifetime.
class ScopedCacheHome
{
public:
    // The old value is saved before the body overwrites it. QStandardPaths looks XDG_CACHE_HOME up
    // for the generic cache location on Linux.
    explicit ScopedCacheHome(const QString &path)
        : m_previous(qgetenv("XDG_CACHE_HOME"))
    {
        qputenv("XDG_CACHE_HOME", path.toLocal8Bit());
    }
    ~ScopedCacheHome()
    {
        // A null array means the variable was not set, which differs from set but empty; it is
        // then removed again rather than left as an empty value.
        if (m_previous.isNull())
            qunsetenv("XDG_CACHE_HOME");
        else
            qputenv("XDG_CACHE_HOME", m_previous);
    }

private:
    QByteArray m_previous;
};

} // namespace

TEST(RZFileExtensions, CachesDirectoryIsMadeInsideTheApplicationFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedCacheHome cacheHome(home.path());
    const QString base = QDir(home.path()).filePath(rz::kCachesBundleIdentifier);

    EXPECT_EQ(rz::rz_cachesDirectory(), base);
    EXPECT_TRUE(QFileInfo(base).isDir());

    // The trailing slash is cleaned away, and the missing "Cards" folder is made on the way.
    const QString nested = rz::rz_cachesDirectory(QStringLiteral("Cards/12345/"));
    EXPECT_EQ(nested, base + QStringLiteral("/Cards/12345"));
    EXPECT_TRUE(QFileInfo(nested).isDir());
    // A leading slash does not make the subpath absolute: it is still appended to the base, and
    // the double slash collapses.
    EXPECT_EQ(rz::rz_cachesDirectory(QStringLiteral("/Thumbnails")), base + QStringLiteral("/Thumbnails"));
}

TEST(RZFileExtensions, CachesDirectoryAnswersNullWhenItCannotBeMade)
{
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Could not find \\(create\\) application support subdirectory"));
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    ScopedCacheHome cacheHome(home.path());

    // The first leads to the cache folder itself, the second to a sibling after going through
    // "Cards". The third begins with the same letters as the application's folder, so a prefix
    // check without the closing slash would let it pass.
    for (const QString &escaping :
        { QStringLiteral(".."), QStringLiteral("Cards/../../elsewhere"), QStringLiteral("../Tavlora2") }) {
        EXPECT_TRUE(rz::rz_cachesDirectory(escaping).isNull()) << escaping.toStdString();
    }
    // The refusal must come before any folder is made.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("elsewhere"))));

    // A file where a folder must go.
    ASSERT_FALSE(rz::rz_cachesDirectory().isNull());
    // The call above has made the application's folder, so this file can be created in it.
    QFile blocker(QDir(home.path()).filePath(rz::kCachesBundleIdentifier + QStringLiteral("/Blocked")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_TRUE(rz::rz_cachesDirectory(QStringLiteral("Blocked/Inner")).isNull());
}

// The caches hold what comes from the user's library: other users of the machine may not look
// in, whatever the umask, and a folder an earlier version left open to them is closed.
TEST(RZFileExtensions, CachesAreTheUsersAlone)
{
    // A umask of 0 takes no permissions away, so 0700 must then come from the code itself.
    for (const mode_t mask : { mode_t(0022), mode_t(0) }) {
        SCOPED_TRACE(mask);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        ScopedCacheHome cacheHome(home.path());
        const testfiles::ScopedUmask umask(mask);
        const QString nested = rz::rz_cachesDirectory(QStringLiteral("CopiedMedia"));
        ASSERT_FALSE(nested.isEmpty());
        EXPECT_EQ(testfiles::modeOf(QFileInfo(nested).path()), mode_t(0700));
        EXPECT_EQ(testfiles::modeOf(nested), mode_t(0700));

        // Opens both folders to 0755; the next call finds them already there and must close them
        // again, parent included.
        for (const QString &folder : { QFileInfo(nested).path(), nested })
            ASSERT_TRUE(QFile::setPermissions(folder,
                QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                    | QFile::ReadOther | QFile::ExeOther));
        EXPECT_EQ(rz::rz_cachesDirectory(QStringLiteral("CopiedMedia")), nested);
        EXPECT_EQ(testfiles::modeOf(QFileInfo(nested).path()), mode_t(0700));
        EXPECT_EQ(testfiles::modeOf(nested), mode_t(0700));
    }
}
