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
    // was written, this program's and the earlier versions' alike.
    const QDateTime parsed = QLocale::c().toDateTime(dateText, kBackupDateFormat);
    if (!parsed.isValid())
        return std::nullopt;
    const QDateTime date(parsed.date(), parsed.time(), zone);
    if (!date.isValid())
        return std::nullopt;
    return date.toUTC();
}

QString RZBackup::backupDateString(const QDateTime &date)
{
    return QLocale::c().toString(date.toUTC(), kBackupDateFormat) + kUtcMarker;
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
