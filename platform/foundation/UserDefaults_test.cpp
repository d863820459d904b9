/*
 * Checks the settings object against real INI files in temporary folders, which go away with each
 * test. The pattern is to write through one object, let it save by synchronize(), by a change of
 * file or by its destruction, and read the file through a second object. The tests cover the
 * precedence of set over registered values, type conversion, the shared standard object and use
 * from several threads.
 */
#include "platform/foundation/UserDefaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

using ns::UserDefaults;

TEST(UserDefaults, SetValuesWinOverRegisteredOnesAndSurviveReopening)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("settings.ini"));
    {
        UserDefaults defaults(path);
        defaults.registerDefaults({ { QStringLiteral("flag"), true }, { QStringLiteral("count"), 3 },
            { QStringLiteral("onlyRegistered"), QStringLiteral("registered") } });
        EXPECT_TRUE(defaults.boolForKey(QStringLiteral("flag")));
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("count")), 3);

        defaults.setBool(QStringLiteral("flag"), false);
        defaults.setInteger(QStringLiteral("count"), 0);
        EXPECT_FALSE(defaults.boolForKey(QStringLiteral("flag"))) << "a set NO hides a registered YES";
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("count")), 0);

        // Unlike "count", this key has no registered value, so its removal must leave an invalid
        // one.
        defaults.setInteger(QStringLiteral("removed"), 9);
        defaults.removeObjectForKey(QStringLiteral("count"));
        defaults.removeObjectForKey(QStringLiteral("removed"));
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("count")), 3) << "removal brings the registered value back";
        EXPECT_FALSE(defaults.objectForKey(QStringLiteral("removed")).isValid());
        EXPECT_TRUE(defaults.synchronize());
    }

    UserDefaults reopened(path);
    EXPECT_FALSE(reopened.boolForKey(QStringLiteral("flag")));
    // Set to 0 and then removed before saving, and nothing is registered on this object, so no
    // answer is left.
    EXPECT_FALSE(reopened.objectForKey(QStringLiteral("count")).isValid());
    EXPECT_FALSE(reopened.objectForKey(QStringLiteral("onlyRegistered")).isValid())
        << "registered values are never written";
}

TEST(UserDefaults, TypedValuesReadBackFromTheFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("typed.ini"));
    // 1099511627776, too large for 32 bits, so a narrowing on the way would show.
    const qint64 large = qint64(1) << 40;
    // Run twice: on the object that set the values, and on a new one opened on the saved file.
    auto check = [&](const UserDefaults &defaults) {
        EXPECT_TRUE(defaults.boolForKey(QStringLiteral("yes")));
        EXPECT_FALSE(defaults.boolForKey(QStringLiteral("no")));
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("large")), large);
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("negative")), -7);
        EXPECT_EQ(defaults.integerForKey(QStringLiteral("fraction")), 0);
        EXPECT_DOUBLE_EQ(defaults.doubleForKey(QStringLiteral("fraction")), 0.25);
        // Comma, semicolon and equals sign are part of INI syntax, so this shows that such text
        // comes back unharmed.
        EXPECT_EQ(defaults.stringForKey(QStringLiteral("text")), QStringLiteral("a, b = c; @d"));
        EXPECT_EQ(defaults.stringForKey(QStringLiteral("nested/key")), QStringLiteral("grouped"));
        EXPECT_FALSE(defaults.boolForKey(QStringLiteral("missing")));
        EXPECT_EQ(defaults.stringForKey(QStringLiteral("missing")), QString());
    };
    {
        // No synchronize() here: the object's destruction at the end of the block saves the
        // values.
        UserDefaults defaults(path);
        defaults.setBool(QStringLiteral("yes"), true);
        defaults.setBool(QStringLiteral("no"), false);
        defaults.setInteger(QStringLiteral("large"), large);
        defaults.setInteger(QStringLiteral("negative"), -7);
        defaults.setDouble(QStringLiteral("fraction"), 0.25);
        defaults.setObject(QStringLiteral("text"), QStringLiteral("a, b = c; @d"));
        defaults.setObject(QStringLiteral("nested/key"), QStringLiteral("grouped"));
        SCOPED_TRACE("the object that set them");
        check(defaults);
    }
    SCOPED_TRACE("a new object on the file");
    check(UserDefaults(path));
}

TEST(UserDefaults, StandardDefaultsFollowTheirFileLocation)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString first = dir.filePath(QStringLiteral("first.ini"));
    const QString second = dir.filePath(QStringLiteral("second.ini"));

    UserDefaults::setStandardFileLocation(first);
    UserDefaults &standard = UserDefaults::standardUserDefaults();
    EXPECT_EQ(standard.filePath(), first);
    standard.registerDefaults({ { QStringLiteral("registered"), 5 } });
    standard.setObject(QStringLiteral("where"), QStringLiteral("first"));

    // Nothing was synchronized by hand since "where" was set; the move itself has to save it to
    // the first file.
    UserDefaults::setStandardFileLocation(second);
    EXPECT_EQ(&UserDefaults::standardUserDefaults(), &standard) << "the standard object stays the same";
    EXPECT_EQ(standard.filePath(), second);
    EXPECT_FALSE(standard.objectForKey(QStringLiteral("where")).isValid());
    EXPECT_EQ(standard.integerForKey(QStringLiteral("registered")), 5);
    EXPECT_EQ(UserDefaults(first).stringForKey(QStringLiteral("where")), QStringLiteral("first"))
        << "values set before the move were saved to the old file";

    // Moves the shared object, which outlives this test, off the temporary folder before that is
    // deleted. The value registered above stays registered for the rest of the process.
    UserDefaults::setStandardFileLocation({});
    EXPECT_NE(standard.filePath(), second);
}

TEST(UserDefaults, ConcurrentWritersAndReaders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    UserDefaults defaults(dir.filePath(QStringLiteral("threads.ini")));
    defaults.registerDefaults({ { QStringLiteral("shared"), 1 } });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                defaults.setInteger(QStringLiteral("thread%1").arg(t), i);
                // Each thread writes a key of its own, so it must read back exactly what it just
                // set.
                EXPECT_EQ(defaults.integerForKey(QStringLiteral("thread%1").arg(t)), i);
                EXPECT_EQ(defaults.integerForKey(QStringLiteral("shared")), 1);
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    // The writers have ended but the first object is still alive, so its values are saved by hand
    // before a second one reads them.
    ASSERT_TRUE(defaults.synchronize());
    UserDefaults reopened(defaults.filePath());
    // Each writer counts from 0 through 200 values, so its last one is 199.
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(reopened.integerForKey(QStringLiteral("thread%1").arg(t)), 199);
}

} // namespace
