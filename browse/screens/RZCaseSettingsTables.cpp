/*
 * Supplies the choices and labels of the case settings: display times and intervals from property
 * lists, due limits and schedule names from code. A picker shows the titles of a table and finds
 * the current entry with indexOfValue.
 */
#include "browse/screens/RZCaseSettingsTables.h"

#include "browse/screens/BrowseScreensLogging.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/PropertyList.h"

#include <QVariantMap>

namespace browse
{

namespace
{

// Entries of dictionaries with a "title" and a number under `valueKey`; titles through the
// string table named after the resource.
QList<TitledValue> readTable(const QString &resource, const QString &valueKey)
{
    QList<TitledValue> table;
    const QString path = ns::Bundle::main().pathForResource(resource, QStringLiteral("plist"));
    ns::Error error;
    // An empty path skips the read and leaves an invalid variant, so a missing resource ends in
    // the same warning as an unreadable file.
    const QVariant entries = path.isEmpty() ? QVariant() : ns::PropertyList::readFile(path, nullptr, &error);
    if (entries.typeId() != QMetaType::QVariantList) {
        qCWarning(lcBrowseScreens) << "The list" << resource << "cannot be read:" << error.localizedDescription();
        return table;
    }
    // The titles of SlideDisplayTimes are looked up in the string table SlideDisplayTimesPlist.
    const QString stringTable = resource + QStringLiteral("Plist");
    for (const QVariant &entry : entries.toList()) {
        const QVariantMap fields = entry.toMap();
        // An entry without the number gets the value 0.
        table.append({ RZLocalizedStringFromTable(fields.value(QStringLiteral("title")).toString(), stringTable),
            fields.value(valueKey).toDouble() });
    }
    return table;
}

} // namespace

const QList<TitledValue> &displayTimes()
{
    // Read at the first call and kept until the program ends, even when the read failed and the
    // table is empty.
    static const QList<TitledValue> table
        = readTable(QStringLiteral("SlideDisplayTimes"), QStringLiteral("numberOfSeconds"));
    return table;
}

const QList<TitledValue> &regularScheduleIntervals()
{
    static const QList<TitledValue> table
        = readTable(QStringLiteral("RegularScheduleTimeIntervals"), QStringLiteral("numberOfDays"));
    return table;
}

qsizetype indexOfValue(const QList<TitledValue> &table, double value)
{
    for (qsizetype i = 0; i < table.size(); ++i) {
        // Compares exactly, so a value that is only close to an entry is not found; of equal
        // entries the first wins.
        if (table.at(i).value == value)
            return i;
    }
    // Callers must check for -1 before they use it as an index.
    return -1;
}

QStringList titles(const QList<TitledValue> &table)
{
    QStringList titles;
    for (const TitledValue &entry : table)
        titles.append(entry.title);
    return titles;
}

const QList<int> &dueLimits()
{
    static const QList<int> limits { 0, 1, 2, 5, 10, 20, 50, 100, 200, 500 };
    return limits;
}

QString dueLimitLabel(int limit)
{
    if (limit == 0)
        return RZLocalizedString(QStringLiteral("No Limit"));
    if (limit == 1)
        return RZLocalizedString(QStringLiteral("1 Note"));
    // The number goes in after the translation, so a language may place it anywhere: 20 gives "20
    // Notes" in English.
    return RZLocalizedString(QStringLiteral("%@ Notes")).replace(QStringLiteral("%@"), QString::number(limit));
}

QString scheduleName(qint64 studyMode)
{
    switch (studyMode) {
    case 0:
        return RZLocalizedString(QStringLiteral("None"));
    case 1:
        return RZLocalizedString(QStringLiteral("Long Term"));
    case 2:
        return RZLocalizedString(QStringLiteral("Deadline"));
    case 3:
        return RZLocalizedString(QStringLiteral("Cram"));
    case 4:
        return RZLocalizedString(QStringLiteral("Regular"));
    default:
        // An unknown mode gives an empty name instead of failing.
        return {};
    }
}

} // namespace browse
