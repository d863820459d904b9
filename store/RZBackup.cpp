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

struct DatedName {
    QDateTime date;
    int ordinal = 1;
};

// Only the second backup of a second on carries an ordinal, so that each backup has one name.
std::optional<int> ordinalIn(const QString &text)
{
    bool isNumber = false;
    const int ordinal = text.toInt(&isNumber);
    if (!isNumber || ordinal < 2 || text != QString::number(ordinal))
        return std::nullopt;
    return ordinal;
}

std::optional<DatedName> readName(const QString &name)
{
    QString dateText = name;
    dateText.remove(RZBackup::kNamePrefix);
    dateText.remove(RZBackup::kNameExtension);

    DatedName dated;
    // An ordinal follows the marker only: earlier versions never wrote one.
    const qsizetype ordinalStart = dateText.lastIndexOf(QString(kUtcMarker) + RZBackup::kOrdinalSeparator);
    if (ordinalStart >= 0) {
        const std::optional<int> ordinal = ordinalIn(dateText.mid(ordinalStart + 2));
        if (!ordinal)
            return std::nullopt;
        dated.ordinal = *ordinal;
        dateText.truncate(ordinalStart + 1);
    }

    QTimeZone zone = ns::Clock::timeZone();
    if (dateText.endsWith(kUtcMarker)) {
        dateText.chop(1);
        zone = QTimeZone::utc();
    }
    // The C locale reads ASCII digits with the Gregorian calendar, which is how every name
    // was written, this program's and the earlier versions' alike. The day and the time are
    // read apart: read as one date they would be taken in the machine's zone, where the hour
    // skipped by a change to summer time has no moment, and such a backup would be lost.
    const qsizetype separator = dateText.indexOf(RZBackup::kBackupDateSeparator);
    const QDate day = QLocale::c().toDate(dateText.left(separator), RZBackup::kBackupDayFormat);
    const QTime time = QLocale::c().toTime(dateText.mid(separator + 1), RZBackup::kBackupTimeFormat);
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    const QDateTime date(day, time, zone);
    if (!date.isValid())
        return std::nullopt;
    dated.date = date.toUTC();
    return dated;
}

} // namespace

std::optional<QDateTime> RZBackup::dateFromBackupName(const QString &name)
{
    const std::optional<DatedName> dated = readName(name);
    if (!dated)
        return std::nullopt;
    return dated->date;
}

QString RZBackup::backupDateString(const QDateTime &date)
{
    const QDateTime inUtc = date.toUTC();
    return QLocale::c().toString(inUtc.date(), kBackupDayFormat) + kBackupDateSeparator
        + QLocale::c().toString(inUtc.time(), kBackupTimeFormat) + kUtcMarker;
}

std::optional<RZBackup> RZBackup::withName(const QString &name)
{
    if (!readName(name))
        return std::nullopt;
    RZBackup backup;
    backup.setName(name);
    return backup;
}

RZBackup::RZBackup(const QDateTime &date, int ordinal)
{
    QString dateText = backupDateString(date);
    if (ordinal > 1)
        dateText += kOrdinalSeparator + QString::number(ordinal);
    setName(kNamePrefix + dateText + kNameExtension);
}

void RZBackup::setName(const QString &name)
{
    m_name = name;
    const std::optional<DatedName> dated = readName(name);
    m_date = dated ? dated->date : QDateTime();
    m_ordinal = dated ? dated->ordinal : 1;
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
    QString text = locale.toString(local.date(), mediumDateFormat(locale)) + QLatin1Char(' ')
        + locale.toString(local.time(), mediumTimeFormat(locale));
    if (m_ordinal > 1)
        text += QStringLiteral(" (%1)").arg(locale.toString(m_ordinal));
    return text;
}

int RZBackup::compare(const RZBackup &other) const
{
    if (m_date != other.m_date)
        return m_date < other.m_date ? -1 : 1;
    return m_ordinal == other.m_ordinal ? 0 : (m_ordinal < other.m_ordinal ? -1 : 1);
}
