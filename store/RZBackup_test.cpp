/*
 * Checks how a backup's date and ordinal become a folder name and are read back from one, and how
 * backups sort and show their date. Where a result depends on the device's zone, the test fixes it
 * with ns::ScopedClock; two guards below do the same for the default locale and the process's own
 * zone, and put the old value back when they leave scope. Expected instants are written in UTC, so
 * the comparisons don't shift with the zone under test. Names are handled purely as strings, and
 * no backup folder is made.
 */
#include "store/RZBackup.h"

#include "platform/foundation/Clock.h"

#include <QLocale>
#include <QTimeZone>
#include <gtest/gtest.h>

#include <ctime>

namespace
{

QDateTime isoUtc(const QString &iso)
{
    // The Z in the text fixes the instant. Text without a Z or an offset would be read in the
    // machine's zone, and the expected dates would move with it.
    return QDateTime::fromString(iso, Qt::ISODateWithMs).toUTC();
}

class LocaleScope
{
public:
    explicit LocaleScope(const QLocale &locale)
        : m_previous(QLocale())
    {
        // The initializer has already copied the old default. The new one reaches only QLocale
        // objects default-constructed from here on.
        QLocale::setDefault(locale);
    }
    ~LocaleScope() { QLocale::setDefault(m_previous); }
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;

private:
    QLocale m_previous;
};

// The machine's zone, which QDateTime's local time follows, set for the process as TZ sets
// it at launch.
class MachineZoneScope
{
public:
    // Whether TZ was set is kept apart from its value: an unset TZ means the system's zone, an
    // empty one does not, so the destructor must tell them apart.
    explicit MachineZoneScope(const char *zone)
        : m_wasSet(qEnvironmentVariableIsSet("TZ"))
        , m_previous(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        // The C library keeps the zone it last read, so changing the variable needs this call to
        // take effect. Both act on the whole process, not just this thread.
        tzset();
    }
    ~MachineZoneScope()
    {
        if (m_wasSet)
            qputenv("TZ", m_previous);
        else
            qunsetenv("TZ");
        tzset();
    }
    MachineZoneScope(const MachineZoneScope &) = delete;
    MachineZoneScope &operator=(const MachineZoneScope &) = delete;

private:
    bool m_wasSet;
    QByteArray m_previous;
};

} // namespace

TEST(RZBackup, NamesParseAsUtcWithTheMarkerAndInTheDeviceZoneWithout)
{
    const ns::ScopedClock clock(isoUtc(QStringLiteral("2026-01-01T00:00:00Z")), QTimeZone("Europe/Berlin"));
    // Berlin is at UTC+1 in March and UTC+2 in July, so 14-07_09s without the Z gives 13:07:09Z
    // and 12:07:09Z. Among the rejected names, 99999999999 exceeds a 32-bit int and 30 February
    // does not exist.
    const struct {
        const char *name;
        const char *date; // empty: not a backup
        int ordinal;
    } cases[] = {
        { "Library_2024-03-05_14-07_09sZ.tavloralib", "2024-03-05T14:07:09Z", 1 },
        // Earlier versions wrote the device's zone: winter and summer time in Berlin.
        { "Library_2024-03-05_14-07_09s.tavloralib", "2024-03-05T13:07:09Z", 1 },
        { "Library_2024-07-05_14-07_09s.tavloralib", "2024-07-05T12:07:09Z", 1 },
        // Later backups of one second.
        { "Library_2024-03-05_14-07_09sZ-2.tavloralib", "2024-03-05T14:07:09Z", 2 },
        { "Library_2024-03-05_14-07_09sZ-13.tavloralib", "2024-03-05T14:07:09Z", 13 },
        // The first of a second has no ordinal, and only names in UTC carry one.
        { "Library_2024-03-05_14-07_09sZ-1.tavloralib", "", 0 },
        { "Library_2024-03-05_14-07_09sZ-02.tavloralib", "", 0 },
        { "Library_2024-03-05_14-07_09sZ-+2.tavloralib", "", 0 },
        { "Library_2024-03-05_14-07_09sZ-.tavloralib", "", 0 },
        { "Library_2024-03-05_14-07_09s-2.tavloralib", "", 0 },
        { "Library_2024-03-05_14-07_09sZ-99999999999.tavloralib", "", 0 },
        { "notes", "", 0 },
        { "Library_2024-02-30_14-07_09s.tavloralib", "", 0 },
        { "Library_2024-03-05_14-07_09sZ.tavloralib.zip", "", 0 },
        { ".incomplete-a1B2c3", "", 0 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<RZBackup> backup = RZBackup::withName(QString::fromLatin1(c.name));
        if (*c.date == '\0') {
            EXPECT_FALSE(backup.has_value());
            continue;
        }
        ASSERT_TRUE(backup.has_value());
        EXPECT_EQ(backup->date(), isoUtc(QString::fromLatin1(c.date)));
        EXPECT_EQ(backup->ordinal(), c.ordinal);
        // An old name must come back as it was written, not converted to the UTC form, because the
        // name is also used to build the path of the backup's folder.
        EXPECT_EQ(backup->name(), QString::fromLatin1(c.name));
    }
}

TEST(RZBackup, NamesReadBackInTheHourTheMachineZoneSkips)
{
    // The device's zone, in which earlier versions wrote, is an hour ahead of UTC on both days.
    const ns::ScopedClock clock(isoUtc(QStringLiteral("2026-01-01T00:00:00Z")), QTimeZone("Europe/Berlin"));
    // London's clocks jump from 01:00 to 02:00 on 2024-03-31, so 01:30:15 does not exist there,
    // and parsing by way of machine-local time could not keep it. Berlin is still at UTC+1 at that
    // hour, so the unmarked name means 00:30:15Z.
    const struct {
        const char *machineZone;
        const char *name;
        const char *date;
    } cases[] = {
        // Each machine zone changes to summer time at the hour these names show.
        { "Europe/London", "Library_2024-03-31_01-30_15sZ.tavloralib", "2024-03-31T01:30:15Z" },
        { "Europe/London", "Library_2024-03-31_01-30_15s.tavloralib", "2024-03-31T00:30:15Z" },
        { "America/New_York", "Library_2024-03-10_02-30_15sZ.tavloralib", "2024-03-10T02:30:15Z" },
        { "America/New_York", "Library_2024-03-10_02-30_15s.tavloralib", "2024-03-10T01:30:15Z" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Made inside the loop, so TZ is restored before the next case sets its own.
        const MachineZoneScope zone(c.machineZone);
        const QString name = QString::fromLatin1(c.name);
        const QDateTime date = isoUtc(QString::fromLatin1(c.date));
        // Only names with the marker can be compared with a written one, since new names are
        // always in UTC; the unmarked ones are only read.
        if (name.endsWith(QStringLiteral("sZ.tavloralib"))) {
            EXPECT_EQ(RZBackup(date).name(), name);
        }
        EXPECT_EQ(RZBackup::dateFromBackupName(name), std::optional(date));
    }
}

TEST(RZBackup, NamesAreWrittenInUtcWithAsciiDigitsWhateverTheZoneAndLocale)
{
    const ns::ScopedClock clock(isoUtc(QStringLiteral("2026-01-01T00:00:00Z")), QTimeZone("Asia/Kolkata"));
    const LocaleScope arabic(QLocale(QLocale::Arabic, QLocale::Egypt));
    // 19:37:09.750 at +05:30 is 14:07:09.750 UTC. The name holds whole seconds, and the fraction
    // is dropped, not rounded up to 10.
    const QDateTime made = QDateTime::fromString(QStringLiteral("2024-03-05T19:37:09.750+05:30"), Qt::ISODateWithMs);

    const RZBackup backup(made);
    EXPECT_EQ(backup.name(), QStringLiteral("Library_2024-03-05_14-07_09sZ.tavloralib"));
    EXPECT_EQ(backup.formattedDateString(), QStringLiteral("2024-03-05_14-07_09sZ"));
    EXPECT_EQ(backup.date(), isoUtc(QStringLiteral("2024-03-05T14:07:09Z")));

    const std::optional<RZBackup> parsed = RZBackup::withName(backup.name());
    ASSERT_TRUE(parsed.has_value());
    // Equal only because the constructor drops the fraction from the date too; keeping .750 would
    // make a backup differ from its own name read back.
    EXPECT_EQ(parsed->compare(backup), 0);
}

TEST(RZBackup, BackupsOfOneSecondAreNamedAndOrderedByTheirOrdinal)
{
    const ns::ScopedClock clock(isoUtc(QStringLiteral("2026-01-01T00:00:00Z")), QTimeZone("Europe/Berlin"));
    const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime made = isoUtc(QStringLiteral("2024-03-05T14:07:09.250Z"));
    const RZBackup first(made);
    const RZBackup third(made, 3);
    EXPECT_EQ(third.name(), QStringLiteral("Library_2024-03-05_14-07_09sZ-3.tavloralib"));
    EXPECT_EQ(third.date(), first.date());
    EXPECT_EQ(third.formattedDateString(), first.formattedDateString());
    EXPECT_EQ(first.localizedDateString(), QStringLiteral("Mar 5, 2024 3:07:09 PM"));
    EXPECT_EQ(third.localizedDateString(), QStringLiteral("Mar 5, 2024 3:07:09 PM (3)"));

    const std::optional<RZBackup> second
        = RZBackup::withName(QStringLiteral("Library_2024-03-05_14-07_09sZ-2.tavloralib"));
    const std::optional<RZBackup> later
        = RZBackup::withName(QStringLiteral("Library_2024-03-05_14-07_10sZ.tavloralib"));
    ASSERT_TRUE(second && later);
    EXPECT_LT(first.compare(*second), 0);
    EXPECT_LT(second->compare(third), 0);
    EXPECT_GT(third.compare(*second), 0);
    // The date decides before the ordinal: the third backup of second 09 still comes before the
    // first of second 10.
    EXPECT_LT(third.compare(*later), 0);
    EXPECT_EQ(RZBackup::withName(third.name())->compare(third), 0);
}

TEST(RZBackup, OrdersByInstantAcrossOldAndNewNames)
{
    // The older name has no Z, so its place depends on this zone: read as UTC, 14:30 would sort
    // after 13:45.
    const ns::ScopedClock clock(isoUtc(QStringLiteral("2026-01-01T00:00:00Z")), QTimeZone("Europe/Berlin"));
    // 13:30 UTC, written in Berlin time, sorts before 13:45 UTC although its text is larger.
    const std::optional<RZBackup> older = RZBackup::withName(QStringLiteral("Library_2024-03-05_14-30_00s.tavloralib"));
    const std::optional<RZBackup> newer
        = RZBackup::withName(QStringLiteral("Library_2024-03-05_13-45_00sZ.tavloralib"));
    ASSERT_TRUE(older && newer);
    EXPECT_LT(older->compare(*newer), 0);
    EXPECT_GT(newer->compare(*older), 0);
}

TEST(RZBackup, LocalizedDateShowsTheDeviceZoneToTheSecond)
{
    const ns::ScopedClock clock(isoUtc(QStringLiteral("2026-01-01T00:00:00Z")), QTimeZone("Europe/Berlin"));
    // Built before either locale is set, so the text has to be made at each call and not stored
    // with the backup.
    const RZBackup backup(isoUtc(QStringLiteral("2024-03-05T14:07:09Z")));
    {
        const LocaleScope english(QLocale(QLocale::English, QLocale::UnitedStates));
        EXPECT_EQ(backup.localizedDateString(), QStringLiteral("Mar 5, 2024 3:07:09 PM"));
    }
    {
        const LocaleScope german(QLocale(QLocale::German, QLocale::Germany));
        EXPECT_EQ(backup.localizedDateString(), QStringLiteral("5. M\u00e4rz 2024 15:07:09"));
    }
}

TEST(RZBackup, SetNameRereadsTheDate)
{
    RZBackup backup(isoUtc(QStringLiteral("2024-03-05T14:07:09Z")));
    backup.setName(QStringLiteral("Library_2025-01-02_03-04_05sZ.tavloralib"));
    EXPECT_EQ(backup.date(), isoUtc(QStringLiteral("2025-01-02T03:04:05Z")));
    // A name that does not parse must clear the earlier date, not leave the backup with a date its
    // name no longer carries.
    backup.setName(QStringLiteral("notes"));
    EXPECT_FALSE(backup.date().isValid());
    EXPECT_TRUE(backup.formattedDateString().isEmpty());
}
