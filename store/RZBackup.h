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

    // The date of a backup folder's name, to the second; none when the name is not one.
    static std::optional<QDateTime> dateFromBackupName(const QString &name);
    // A date in the form backup names carry it (UTC, whole seconds, with the "Z").
    static QString backupDateString(const QDateTime &date);

    // The backup of the folder `name`; none when the name carries no date.
    static std::optional<RZBackup> withName(const QString &name);
    // The backup made at `date`, named after it.
    explicit RZBackup(const QDateTime &date);

    const QString &name() const { return m_name; }
    void setName(const QString &name);

    // In UTC; invalid after setName() with a name that carries no date.
    const QDateTime &date() const { return m_date; }
    QString formattedDateString() const;
    // The date as the restore menu shows it: the user's locale, medium date and time, in the
    // zone of ns::Clock.
    QString localizedDateString() const;

    // Older first: negative, zero or positive as this backup is older, as old or newer.
    int compare(const RZBackup &other) const;

private:
    RZBackup() = default;

    QString m_name;
    QDateTime m_date;
};
