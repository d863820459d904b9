/*
 * Turns property-list data into announcements and chooses which language variant of one to show.
 * Reading goes from the array to one constructor call per dictionary, whose texts pass through
 * small helpers that throw on a value of the wrong kind. The throw is caught within the same
 * announcement, so one bad entry does not stop the rest. The lookups return pointers into the
 * announcement's own list, which hold only while it lives and no further variant is added.
 */
#include "app/RZAnnouncement.h"

#include "app/AppLogging.h"
#include "platform/foundation/LocalizedString.h"

#include <QLocale>
#include <stdexcept>

namespace
{

// A property-list value of the wrong kind, as reading an announcement meets it.
struct WrongKind : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A missing key gives the fallback, but a present value of another kind throws instead of being
// converted: a title of 42 is a fault, not "42". A present empty string is returned as it is,
// without the fallback.
QString stringOf(const QVariantMap &map, const QString &key, const QString &fallback = {})
{
    const auto found = map.constFind(key);
    if (found == map.cend())
        return fallback;
    if (found->typeId() != QMetaType::QString)
        throw WrongKind(QStringLiteral("\"%1\" is not a string").arg(key).toStdString());
    return found->toString();
}

QVariantMap dictionaryOf(const QVariant &value, const QString &what)
{
    if (value.typeId() != QMetaType::QVariantMap)
        throw WrongKind(QStringLiteral("%1 is not a dictionary").arg(what).toStdString());
    return value.toMap();
}

// "en_GB", "en-gb" and "EN-GB" name one language.
QString normalizedLanguage(const QString &language)
{
    return QString(language).replace(QLatin1Char('_'), QLatin1Char('-')).toLower();
}

// Keeps the part before the first hyphen once underscores have become hyphens: "pt_BR" gives
// "pt-br" and then "pt".
QString mainLanguage(const QString &language)
{
    return normalizedLanguage(language).section(QLatin1Char('-'), 0, 0);
}

} // namespace

RZAnnouncement::RZAnnouncement(const QVariantMap &propertyList)
{
    if (!propertyList.isEmpty())
        addContentForPropertyList(propertyList);
}

QList<RZAnnouncement> RZAnnouncement::announcementsFromPropertyList(const QVariant &array)
{
    QList<RZAnnouncement> announcements;
    for (const QVariant &item : array.toList()) {
        // Tested before an item is added, so a list of exactly 100 dictionaries is read without
        // the warning. Items that are not dictionaries do not count towards the limit.
        if (announcements.size() == kMaximumAnnouncements) {
            qCWarning(lcApp) << "Only the first" << kMaximumAnnouncements << "announcements are read";
            break;
        }
        if (item.typeId() == QMetaType::QVariantMap)
            announcements.append(RZAnnouncement(item.toMap()));
        else
            qCWarning(lcApp) << "Exception while creating announcements: an announcement is not a dictionary";
    }
    return announcements;
}

void RZAnnouncement::addContentForPropertyList(const QVariantMap &propertyList)
{
    try {
        // The identifier is read first and the languages last, so a fault in the delay leaves an
        // announcement that has an identifier but no variants to show.
        m_identifier = stringOf(propertyList, QStringLiteral("identifier"));
        const QVariant delay = propertyList.value(QStringLiteral("presentationDelay"));
        if (delay.isValid()) {
            bool isNumber = false;
            const double seconds = delay.toDouble(&isNumber);
            if (!isNumber || delay.typeId() == QMetaType::QString || delay.typeId() == QMetaType::Bool)
                throw WrongKind("\"presentationDelay\" is not a number");
            m_presentationDelay = seconds;
        }
        const QVariant languages = propertyList.value(QStringLiteral("languages"));
        if (!languages.isValid())
            return;
        const QVariantMap byLanguage = dictionaryOf(languages, QStringLiteral("\"languages\""));
        // The map iterates in key order, not in the order of the source. That decides which
        // languages fall within the limit and which variant counts as the first.
        for (auto it = byLanguage.cbegin(); it != byLanguage.cend(); ++it) {
            if (m_localized.size() == kMaximumLanguages)
                break;
            const QVariantMap texts = dictionaryOf(it.value(), QStringLiteral("language \"%1\"").arg(it.key()));
            // Filled completely before it is added, so a wrong value halfway through drops this
            // variant and keeps the earlier ones.
            RZLocalizedAnnouncement localized;
            localized.languageIdentifier = it.key();
            localized.title = stringOf(texts, QStringLiteral("title"));
            localized.message = stringOf(texts, QStringLiteral("message"));
            const QUrl url(stringOf(texts, QStringLiteral("url")), QUrl::StrictMode);
            // The action button opens this address in the user's browser; nothing but a web
            // page over TLS is offered to it.
            if (url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty())
                localized.url = url;
            localized.cancelButtonTitle = stringOf(texts, QStringLiteral("cancelTitle"), RZLocalizedString("Cancel"));
            localized.actionButtonTitle = stringOf(texts, QStringLiteral("actionTitle"), RZLocalizedString("OK"));
            localized.postponeButtonTitle = stringOf(texts, QStringLiteral("postponeTitle"));
            addLocalizedAnnouncement(localized);
        }
    } catch (const WrongKind &wrong) {
        qCWarning(lcApp).noquote() << "Exception while creating announcements:" << QString::fromUtf8(wrong.what());
    }
}

void RZAnnouncement::addLocalizedAnnouncement(RZLocalizedAnnouncement announcement)
{
    m_localized.append(std::move(announcement));
}

QStringList RZAnnouncement::languageIdentifiers() const
{
    QStringList languages;
    for (const RZLocalizedAnnouncement &localized : m_localized)
        languages.append(localized.languageIdentifier);
    return languages;
}

const RZLocalizedAnnouncement *RZAnnouncement::localizedAnnouncementForLanguageIdentifier(const QString &language) const
{
    for (const RZLocalizedAnnouncement &localized : m_localized) {
        if (localized.languageIdentifier == language)
            return &localized;
    }
    return nullptr;
}

const RZLocalizedAnnouncement *RZAnnouncement::preferredLocalizedAnnouncement(const QStringList &userLanguages) const
{
    if (m_localized.isEmpty())
        return nullptr;
    // Each wanted language is tried exactly and then by its main language before the next is
    // considered. For a user with "de-CH" and "fr", a "de" variant wins although "fr" would match
    // exactly.
    for (const QString &wanted : userLanguages) {
        for (const RZLocalizedAnnouncement &localized : m_localized) {
            if (normalizedLanguage(localized.languageIdentifier) == normalizedLanguage(wanted))
                return &localized;
        }
        for (const RZLocalizedAnnouncement &localized : m_localized) {
            if (mainLanguage(localized.languageIdentifier) == mainLanguage(wanted))
                return &localized;
        }
    }
    return &m_localized.first();
}

const RZLocalizedAnnouncement *RZAnnouncement::preferredLocalizedAnnouncement() const
{
    return preferredLocalizedAnnouncement(QLocale::system().uiLanguages());
}
