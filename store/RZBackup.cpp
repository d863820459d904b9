#include "store/RZBackup.h"

#include "platform/foundation/Clock.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

namespace
{

const QLatin1Char kUtcMarker('Z');

// Qt's locales offer short and long formats only. The medium forms are the long ones
// without the weekday, with abbreviated month names, and without the zone: what a list of
// backups needs to tell them apart, seconds included.
QString mediumDateFormat(const QLocale &locale)
{
    QString format = locale.dateFormat(QLocale::LongFormat);
    static const QRegularExpression weekday(QStringLiteral("dddd[,\\s]*"));
    format.remove(weekday);
    format.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return format.trimmed();
}

QString mediumTimeFormat(const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*(?<![A-Za-z'])t(?![A-Za-z'])"));
    format.remove(zone);
    return format.trimmed();
}

} // namespace

std::optional<QDateTime> RZBackup::dateFromBackupName(const QString &name)
{
    QString dateText = name;
    dateText.remove(kNamePrefix);
    dateText.remove(kNameExtension);

    QTimeZone zone = ns::Clock::timeZone();
    if (dateText.endsWith(kUtcMarker)) {
        dateText.chop(1);
        zone = QTimeZone::utc();
    }
    // The C locale reads ASCII digits with the Gregorian calendar, which is how every name
    // was written, this program's and the earlier versions' alike. The day and the time are
    // read apart: read as one date they would be taken in the machine's zone, where the hour
    // skipped by a change to summer time has no moment, and such a backup would be lost.
    const qsizetype separator = dateText.indexOf(kBackupDateSeparator);
    const QDate day = QLocale::c().toDate(dateText.left(separator), kBackupDayFormat);
    const QTime time = QLocale::c().toTime(dateText.mid(separator + 1), kBackupTimeFormat);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime date(day, time, zone);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

QString RZBackup::backupDateString(const QDateTime &date)
{
    const QDateTime inUtc = date.toUTC();
    return QLocale::c().toString(inUtc.date(), kBackupDayFormat) + kBackupDateSeparator
        + QLocale::c().toString(inUtc.time(), kBackupTimeFormat) + kUtcMarker;
}

std::optional<RZBackup> RZBackup::withName(const QString &name)
{
    const std::optional<QDateTime> date = dateFromBackupName(name);
    if (!date)
        return std::nullopt;
    RZBackup backup;
    backup.m_name = name;
    backup.m_date = *date;
    return backup;
}

RZBackup::RZBackup(const QDateTime &date)
{
    setName(kNamePrefix + backupDateString(date) + kNameExtension);
}

void RZBackup::setName(const QString &name)
{
    m_name = name;
    m_date = dateFromBackupName(name).value_or(QDateTime());
}

QString RZBackup::formattedDateString() const
{
    return m_date.isValid() ? backupDateString(m_date) : QString();
}

QString RZBackup::localizedDateString() const
{
    if (!m_date.isValid())
        return {};
    const QLocale locale;
    const QDateTime local = m_date.toTimeZone(ns::Clock::timeZone());
    return locale.toString(local.date(), mediumDateFormat(locale)) + QLatin1Char(' ')
        + locale.toString(local.time(), mediumTimeFormat(locale));
}

int RZBackup::compare(const RZBackup &other) const
{
    if (m_date < other.m_date)
        return -1;
    return other.m_date < m_date ? 1 : 0;
}
