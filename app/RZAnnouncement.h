#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariant>

// The texts of an announcement in one language.
struct RZLocalizedAnnouncement {
    QString languageIdentifier;
    QString title;
    QString message;
    // Only an https address is kept; anything else reads as none.
    QUrl url;
    QString actionButtonTitle;
    QString cancelButtonTitle;
    QString postponeButtonTitle;
};

// One message from the announcements list: an identifier that everything remembered is
// keyed by, how long after it was first seen it waits, and its texts per language.
class RZAnnouncement
{
public:
    // An announcement's languages beyond this are not read, nor are announcements beyond
    // kMaximumAnnouncements of one list.
    static constexpr qsizetype kMaximumLanguages = 64;
    static constexpr qsizetype kMaximumAnnouncements = 100;

    // Reads what it can of the dictionary; a value of the wrong kind ends the reading of this
    // announcement with what was read so far, and is logged.
    explicit RZAnnouncement(const QVariantMap &propertyList = {});
    // One announcement per dictionary of the array, in order; what is not a dictionary is
    // skipped.
    static QList<RZAnnouncement> announcementsFromPropertyList(const QVariant &array);

    const QString &identifier() const { return m_identifier; }
    double presentationDelay() const { return m_presentationDelay; }

    void addLocalizedAnnouncement(RZLocalizedAnnouncement announcement);
    QStringList languageIdentifiers() const;
    const RZLocalizedAnnouncement *localizedAnnouncementForLanguageIdentifier(const QString &language) const;
    // The variant of the first of the user's languages that one of the variants serves
    // (exactly, else by its main language), else the first variant; null without variants.
    const RZLocalizedAnnouncement *preferredLocalizedAnnouncement(const QStringList &userLanguages) const;
    const RZLocalizedAnnouncement *preferredLocalizedAnnouncement() const;

private:
    void addContentForPropertyList(const QVariantMap &propertyList);

    QString m_identifier;
    double m_presentationDelay = 0;
    QList<RZLocalizedAnnouncement> m_localized;
};
