/*
 * Exercises the choosing, delaying and dismissing of announcements without any network: lists are
 * built as maps and given straight to the manager, or as bytes for the parsing cases. FakeShell
 * acts as the delegate, keeps the alerts it is handed and runs their button handlers, so a test
 * plays the user with a check followed by a press. What is remembered between the checks of one
 * test lives in the standard user defaults, and delays run out by advancing the scoped clock.
 */
#include "app/RZAnnouncementManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/TestUserDefaults.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Platform.h"

#include <gtest/gtest.h>

namespace
{

// Leaves out an empty url or postpone title instead of storing an empty string. It gives no
// actionTitle or cancelTitle, so the alerts carry the fallback titles "OK" and "Cancel".
QVariantMap language(const QString &title, const QString &url = {}, const QString &postpone = {})
{
    QVariantMap texts { { "title", title }, { "message", title + " message" } };
    if (!url.isEmpty())
        texts.insert("url", url);
    if (!postpone.isEmpty())
        texts.insert("postponeTitle", postpone);
    return texts;
}

QVariantMap announcement(const QString &identifier, double delay, const QVariantMap &languages)
{
    return { { "identifier", identifier }, { "presentationDelay", delay }, { "languages", languages } };
}

QVariantMap list(const QVariantList &announcements)
{
    return { { "announcements", announcements } };
}

struct Presented {
    QString title;
    QStringList buttons;
};

// Records what the manager hands over and answers whether an overlay is on screen.
struct FakeShell : RZAnnouncementManagerDelegate {
    QList<std::shared_ptr<ui::AlertController>> alerts;
    bool overlayShown = false;
    int didPresent = 0;

    void announcementManagerNeedsToPresentController(
        RZAnnouncementManager *, const std::shared_ptr<ui::AlertController> &alert) override
    {
        alerts.append(alert);
    }
    bool announcementManagerShouldPresentAnnouncement(RZAnnouncementManager *) override { return !overlayShown; }
    void announcementManagerDidPresentAnnouncement(RZAnnouncementManager *) override { ++didPresent; }

    // The title of the alert handed over by this check, or empty when none was.
    QString check(RZAnnouncementManager &manager, const QVariantMap &propertyList)
    {
        // The alert is handed over within processPropertyList, so a grown list means that this
        // check presented something, and an alert from an earlier check is not mistaken for a new
        // one.
        const qsizetype before = alerts.size();
        manager.processPropertyList(propertyList);
        return alerts.size() > before ? alerts.last()->title() : QString();
    }
    // Needs an alert already handed over, as press() does, because last() must not be called on an
    // empty list.
    QStringList buttons() const
    {
        QStringList titles;
        for (const ui::AlertAction &action : alerts.last()->actions())
            titles.append(action.title);
        return titles;
    }
    // Runs the handler as a click would. A title that matches no button does nothing and reports
    // nothing, so the expectations after the call have to show its effect.
    void press(const QString &title)
    {
        for (const ui::AlertAction &action : alerts.last()->actions()) {
            if (action.title == title && action.handler)
                action.handler();
        }
    }
};

class Announcements : public ::testing::Test
{
protected:
    void SetUp() override
    {
        manager.setDelegate(&shell);
        manager.setUserLanguages({ QStringLiteral("en-GB") });
        // Records addresses instead of opening them. The opener captures this fixture while the
        // platform object is shared, so TearDown has to replace it before the fixture is gone.
        ui::Platform::shared().setURLOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
    }
    void TearDown() override { ui::Platform::shared().setURLOpener({}); }

    // The order of these members matters: the defaults and the clock are in place before the
    // manager, whose constructor registers its defaults, and are destroyed after it.
    const testdefaults::FreshDefaults fresh;
    ns::ScopedClock clock { QDateTime(QDate(2026, 3, 1), QTime(9, 0), QTimeZone::utc()) };
    RZAnnouncementManager manager { QUrl(QStringLiteral("https://static.example.org/a.plist")) };
    FakeShell shell;
    QList<QUrl> opened;
};

TEST_F(Announcements, DelaysCountFromTheFirstCheckThatSawThem)
{
    const QVariantMap plist = list({ announcement("later", 86400, { { "en", language("Later") } }) });
    // The first check only stores the date. No time has passed since then, so the delay of 86400
    // seconds is not over.
    EXPECT_EQ(shell.check(manager, plist), QString());
    const QDateTime firstSeen = ns::UserDefaults::standardUserDefaults()
                                    .objectForKey(RZAnnouncementManager::kDelayedAnnouncementsKey)
                                    .toMap()
                                    .value("later")
                                    .toDateTime();
    EXPECT_EQ(firstSeen, ns::Clock::now());
    clock.advance(86400);
    EXPECT_EQ(shell.check(manager, plist), QString()) << "exactly the delay is not more than it";
    clock.advance(1);
    EXPECT_EQ(shell.check(manager, plist), QStringLiteral("Later"));

    // "later" was never acted on and its date is still stored, but this list has no entry for it,
    // so only "now" can be chosen.
    const QVariantMap now = list({ announcement("now", 0, { { "en", language("Now") } }) });
    EXPECT_EQ(shell.check(manager, now), QStringLiteral("Now"));
}

TEST_F(Announcements, ActingOnAnAnnouncementEndsItAndPostponingKeepsIt)
{
    const QVariantMap plist = list({
        announcement("linked", 0, { { "en", language("Linked", "https://example.org/news", "Later") } }),
        announcement("plain", 0, { { "en", language("Plain") } }),
    });
    EXPECT_EQ(shell.check(manager, plist), QStringLiteral("Linked"));
    EXPECT_EQ(shell.buttons(), QStringList({ "OK", "Later", "Cancel" }));
    // The delegate hears of a postponed alert as well, though no address is opened and nothing is
    // stored.
    shell.press("Later");
    EXPECT_EQ(shell.didPresent, 1);
    EXPECT_TRUE(opened.isEmpty());

    EXPECT_EQ(shell.check(manager, plist), QStringLiteral("Linked")) << "a postponed one comes back";
    shell.press("OK");
    EXPECT_EQ(opened, QList<QUrl>({ QUrl("https://example.org/news") }));

    EXPECT_EQ(shell.check(manager, plist), QStringLiteral("Plain")) << "the second waits for the first";
    EXPECT_EQ(shell.buttons(), QStringList({ "OK" })) << "without a link only the action button";
    shell.press("OK");
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(shell.check(manager, plist), QString()) << "both were acted on";
    EXPECT_EQ(ns::UserDefaults::standardUserDefaults()
                  .objectForKey(RZAnnouncementManager::kAppliedAnnouncementsKey)
                  .toStringList(),
        QStringList({ "linked", "plain" }));

    const QVariantMap cancelled
        = list({ announcement("delayed", 10, { { "en", language("Delayed", "https://example.org/d") } }) });
    // This check only starts the delay of 10 seconds, so its result is not looked at; 11 seconds
    // later the next one presents the alert.
    shell.check(manager, cancelled);
    clock.advance(11);
    EXPECT_EQ(shell.check(manager, cancelled), QStringLiteral("Delayed"));
    shell.press("Cancel");
    EXPECT_TRUE(ns::UserDefaults::standardUserDefaults()
                    .objectForKey(RZAnnouncementManager::kDelayedAnnouncementsKey)
                    .toMap()
                    .isEmpty())
        << "an applied announcement leaves the delayed ones";
    EXPECT_EQ(shell.check(manager, cancelled), QString());
}

TEST_F(Announcements, NothingIsShownOrRecordedWhileAnOverlayIsOnScreen)
{
    const QVariantMap plist = list({ announcement("a", 0, { { "en", language("A") } }) });
    shell.overlayShown = true;
    EXPECT_EQ(shell.check(manager, plist), QString());
    // The identifier is set before the delegate is asked, so it names the announcement even though
    // no alert was handed over.
    EXPECT_EQ(manager.currentAnnouncementIdentifier(), QStringLiteral("a"));
    shell.overlayShown = false;
    EXPECT_EQ(shell.check(manager, plist), QStringLiteral("A"));
}

TEST_F(Announcements, TheLaterEntryAndTheUsersLanguageChooseTheTexts)
{
    // The two entries make one candidate whose texts come from the last entry alone, so "First"
    // cannot appear. Within that entry "en-GB" matches the user's language exactly.
    const QVariantMap plist = list({
        announcement("same", 0, { { "en", language("First") } }),
        announcement("same", 0, { { "de", language("Zweite") }, { "en-GB", language("Second") } }),
    });
    EXPECT_EQ(shell.check(manager, plist), QStringLiteral("Second"));

    RZAnnouncement texts(announcement(
        "x", 0, { { "fr", language("Français") }, { "de", language("Deutsch") }, { "pt_BR", language("Português") } }));
    struct Case {
        QStringList user;
        QString title;
    };
    // The variants are held in key order: de, fr, pt_BR. "pt-BR" matches once underscore and case
    // are evened out. "de-CH" reaches "de" by its main language before "fr" is tried, and "fr-CA"
    // reaches "fr" after "it" finds nothing. "ja", or no language at all, falls back to the first
    // variant, "de".
    const QList<Case> cases = {
        { { "pt-BR" }, "Português" },
        { { "de-CH", "fr" }, "Deutsch" },
        { { "it", "fr-CA" }, "Français" },
        { { "ja" }, "Deutsch" },
        { {}, "Deutsch" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(texts.preferredLocalizedAnnouncement(c.user)->title, c.title) << c.user.join(',').toStdString();
    EXPECT_EQ(RZAnnouncement().preferredLocalizedAnnouncement({ "en" }), nullptr);
}

TEST_F(Announcements, MalformedListsShowNothingBadAndTheRestStillWorks)
{
    QVariantMap wrongTitle = language("ignored");
    wrongTitle.insert("title", 42);
    QVariantMap badUrl = language("Unsafe link", "javascript:alert(1)");
    // Each entry is faulty in its own way. The string is skipped, and "empty" has no variant.
    // "badDelay" stops at its delay, before its languages are read. "broken" keeps "a", which key
    // order reads before the faulty "b". "unsafe" keeps its texts but loses its link.
    const QVariantMap plist = list({
        QStringLiteral("not a dictionary"),
        announcement("empty", 0, {}),
        QVariantMap { { "identifier", "badDelay" }, { "presentationDelay", "soon" },
            { "languages", QVariantMap { { "en", language("Bad delay") } } } },
        announcement("broken", 0, { { "a", language("Read first") }, { "b", wrongTitle } }),
        announcement("unsafe", 0, { { "en", badUrl } }),
    });
    {
        // Each check reads the list again, and logs its faults again.
        const testwarnings::ExpectedWarnings expected(
            QStringList { "Exception while creating announcements: an announcement is not a dictionary",
                "Exception while creating announcements: \"presentationDelay\" is not a number",
                "Exception while creating announcements: \"title\" is not a string" });
        EXPECT_EQ(shell.check(manager, plist), QStringLiteral("Read first"))
            << "the empty one is never shown; the broken one keeps the language read before the fault";
        shell.press("OK");
        EXPECT_EQ(shell.check(manager, plist), QStringLiteral("Unsafe link"));
        EXPECT_EQ(shell.buttons(), QStringList({ "OK" })) << "only https links are offered";
        shell.press("OK");
        EXPECT_TRUE(opened.isEmpty());
    }

    const testwarnings::ExpectedWarnings expected(QStringLiteral("Failed to parse announcements plist"));
    manager.processData("<html>Not found</html>");
    ns::Error error;
    // This body is a well-formed property list, but its root is an array, so it is refused for its
    // kind and not for its syntax.
    manager.processData(ns::PropertyList::write(QVariantList { 1, 2 }, ns::PropertyList::Format::Xml, &error));
    // Both alerts come from the first half of the test; neither body added one.
    EXPECT_EQ(shell.alerts.size(), 2);
}

TEST_F(Announcements, AListIsCappedAndTheAddressNeedsAHost)
{
    // With 150 dictionaries and a limit of 100, n0 to n99 are read. The warning comes once, at
    // n100, because reading stops there.
    QVariantList many;
    for (int i = 0; i < 150; ++i)
        many.append(announcement(QStringLiteral("n%1").arg(i), 0, { { "en", language("N") } }));
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Only the first 100 announcements are read"));
    EXPECT_EQ(RZAnnouncement::announcementsFromPropertyList(many).size(), RZAnnouncement::kMaximumAnnouncements);

    // Covers no host, a host that strict parsing refuses, and one whose surrounding spaces are
    // trimmed away.
    EXPECT_FALSE(RZAnnouncementManager::announcementsURLForHost(QString()).isValid());
    EXPECT_FALSE(RZAnnouncementManager::announcementsURLForHost(QStringLiteral("bad host/x")).isValid());
    EXPECT_EQ(RZAnnouncementManager::announcementsURLForHost(QStringLiteral(" static.example.org ")),
        QUrl(QStringLiteral("https://static.example.org/tavlora/announcements/TavloraiOS.plist")));
}

} // namespace
