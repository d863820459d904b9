#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

// One backup of the library: a folder in the backups folder named after the moment the
// backup was made, "Library_<date>.tavloralib".
//
// Names are written in UTC with the POSIX locale and the Gregorian calendar, so that a name
// means the same instant whatever the zone, language or calendar of the machine, and a "Z"
// after the seconds marks them: Library_2024-03-05_14-07_09sZ.tavloralib. Names written by
// earlier versions carry no "Z" and were written in the device's zone; they are read in the
// zone of ns::Clock.
//
// A second backup made within the second of another carries its ordinal after the marker:
// Library_2024-03-05_14-07_09sZ-2.tavloralib. Earlier versions read no date from such a name,
// so they neither list nor remove that backup; they never misread it as another moment.
class RZBackup
{
public:
    // The date part of a name is the day and the time of day, joined by kBackupDateSeparator,
    // in the forms QDate and QTime read ('s' is the literal letter).
    static inline const QString kBackupDayFormat = QStringLiteral("yyyy-MM-dd");
    static inline const QString kBackupTimeFormat = QStringLiteral("HH-mm_ss's'");
    static constexpr QLatin1Char kBackupDateSeparator { '_' };
    static inline const QString kNamePrefix = QStringLiteral("Library_");
    static inline const QString kNameExtension = QStringLiteral(".tavloralib");
    static constexpr QLatin1Char kOrdinalSeparator { '-' };

    // The date of a backup folder's name, to the second; none when the name is not one.
    static std::optional<QDateTime> dateFromBackupName(const QString &name);
    // A date in the form backup names carry it (UTC, whole seconds, with the "Z").
    static QString backupDateString(const QDateTime &date);

    // The backup of the folder `name`; none when the name carries no date.
    static std::optional<RZBackup> withName(const QString &name);
    // The backup made at `date`, named after it; the `ordinal`-th of that second, from 1.
    explicit RZBackup(const QDateTime &date, int ordinal = 1);

    const QString &name() const { return m_name; }
    void setName(const QString &name);

    // In UTC; invalid after setName() with a name that carries no date.
    const QDateTime &date() const { return m_date; }
    // Which backup of its second this is, from 1; 1 for every name without an ordinal.
    int ordinal() const { return m_ordinal; }
    QString formattedDateString() const;
    // The date as the restore menu shows it: the user's locale, medium date and time, in the
    // zone of ns::Clock, with the ordinal in parentheses from the second backup of a second on.
    QString localizedDateString() const;

    // Older first, by date, then by ordinal: negative, zero or positive as this backup is
    // older, as old or newer.
    int compare(const RZBackup &other) const;

private:
    RZBackup() = default;

    QString m_name;
    QDateTime m_date;
    int m_ordinal = 1;
};
