/*
 * Checks the help pages against a small resources folder written for each test and against the
 * program's own bundle, then the page browser's file lookup, the support identifier and the topics
 * screen. HelpBundle supplies pages with and without device variants, so the same topics file
 * gives different rows on pad and phone. Some tests change state shared by the whole process, such
 * as the main resources path and the URL opener, and reset it before they end.
 */
#include "app/RZHelpPages.h"
#include "app/RZHelpViewControllers.h"
#include "app/RZMoreViewController.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/TestUserDefaults.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/LocalPageBrowser.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Platform.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TestDriver.h"
#include "store/RZServiceSettings.h"
#include "store/RZSupportID.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

using Idiom = ui::Device::Idiom;

// PadOnly stands in both sections. The pad therefore has it at row 1 of section 0 and row 0 of
// section 1, while the phone drops both and is left with an empty second section.
const QByteArray kTopics = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><array>
<dict><key>sectionTitle</key><string>First</string><key>topics</key><array>
  <dict><key>topicTitle</key><string>Both</string><key>filename</key><string>Both</string></dict>
  <dict><key>topicTitle</key><string>Pad only</string><key>filename</key><string>PadOnly</string></dict>
  <dict><key>topicTitle</key><string>Variants</string><key>filename</key><string>Variants</string></dict>
</array></dict>
<dict><key>sectionTitle</key><string>Pad things</string><key>topics</key><array>
  <dict><key>topicTitle</key><string>Pad only again</string><key>filename</key><string>PadOnly</string></dict>
</array></dict>
</array></plist>)";

// A resources folder with help pages in each variant.
struct HelpBundle {
    // Declared before the bundle, so it is destroyed after it; the files are deleted with the
    // fixture.
    QTemporaryDir folder;
    std::unique_ptr<ns::Bundle> bundle;

    HelpBundle()
    {
        const QString help = folder.filePath(RZHelpPages::kFolder);
        testfiles::writeFile(help + "/HelpTopics.plist", kTopics);
        // The placeholder stands twice to show that each occurrence is filled.
        testfiles::writeFile(help + "/TopicPageTemplate.html", "<p>before</p>%%content%%<hr>%%content%%");
        // The page holds placeholders of its own, which must come through as plain text.
        testfiles::writeFile(help + "/Both.html", "<b>both</b> keeps %%content%% and %%version%%");
        testfiles::writeFile(help + "/PadOnly~iPad.html", "pad");
        testfiles::writeFile(help + "/Variants.html", "plain");
        // There is no pad counterpart, so the pad has to fall back to the plain page.
        testfiles::writeFile(help + "/Variants~iPhone.html", "phone");
        testfiles::writeFile(help + "/Acknowledgements.html", "v%%version%% and again %%version%%");
        testfiles::writeFile(help + "/HelpResources/help.css", "p { }");
        bundle = std::make_unique<ns::Bundle>(folder.path());
    }
};

TEST(RZHelpPages, EachDeviceGetsItsVariantAndTopicsWithoutAPageAreLeftOut)
{
    const HelpBundle resources;
    struct Case {
        Idiom idiom;
        QString base;
        QString page;
    };
    const QList<Case> cases = {
        { Idiom::Pad, "Both", "Both" },
        { Idiom::Phone, "Both", "Both" },
        { Idiom::Pad, "PadOnly", "PadOnly~iPad" },
        { Idiom::Phone, "PadOnly", "" },
        { Idiom::Pad, "Variants", "Variants" },
        { Idiom::Phone, "Variants", "Variants~iPhone" },
        { Idiom::Pad, "Missing", "" },
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RZHelpPages(*resources.bundle, c.idiom).devicePathForFilename(c.base), c.page)
            << c.base.toStdString() << (c.idiom == Idiom::Pad ? " on the pad" : " on the phone");
    }

    const RZHelpPages phone(*resources.bundle, Idiom::Phone);
    const QList<RZHelpSection> sections = phone.loadTopics();
    ASSERT_EQ(sections.size(), 2);
    // Of three topics the phone loses PadOnly, which moves Variants from row 2 up to row 1.
    EXPECT_EQ(sections.at(0).topics.size(), 2);
    EXPECT_EQ(sections.at(0).topics.at(1).topicTitle, QStringLiteral("Variants"));
    EXPECT_EQ(sections.at(1).sectionTitle, QStringLiteral("Pad things"));
    EXPECT_TRUE(sections.at(1).topics.isEmpty()) << "a section left without topics keeps its header";
    const QHash<QString, ns::IndexPath> index = phone.createIndex(sections);
    // The two keys are "Both" and "Variants~iPhone"; the empty section adds none.
    EXPECT_EQ(index.size(), 2);
    EXPECT_EQ(index.value(QStringLiteral("Variants~iPhone")), ns::IndexPath::indexPathForRow(1, 0));

    const RZHelpPages pad(*resources.bundle, Idiom::Pad);
    // Row 1 of section 0 is inserted first under this key, then replaced by row 0 of section 1.
    EXPECT_EQ(
        pad.createIndex(pad.loadTopics()).value(QStringLiteral("PadOnly~iPad")), ns::IndexPath::indexPathForRow(0, 1))
        << "the same page in two sections is found at the later row";

    // The temporary directory is deleted at the end of this statement, so the bundle points at a
    // folder that is gone and the topics file cannot be found.
    const ns::Bundle empty(QTemporaryDir().path());
    EXPECT_TRUE(RZHelpPages(empty, Idiom::Pad).loadTopics().isEmpty());
}

TEST(RZHelpPages, PagesArePouredIntoTheirTemplateUnchanged)
{
    const HelpBundle resources;
    const RZHelpPages pages(*resources.bundle, Idiom::Pad);
    const QString page = QStringLiteral("<b>both</b> keeps %%content%% and %%version%%");
    // The page appears twice because the template has two placeholders, and its own "%%content%%"
    // is still there each time.
    EXPECT_EQ(pages.topicPageHTML(QStringLiteral("Both.html")), "<p>before</p>" + page + "<hr>" + page);
    EXPECT_EQ(pages.acknowledgementsHTML(QStringLiteral("2.4")), QStringLiteral("v2.4 and again 2.4"));
    // HelpBundle writes no licences page, and a missing page reads as empty text.
    EXPECT_TRUE(pages.licensesHTML().isEmpty());
    EXPECT_TRUE(pages.helpResourcesPath().endsWith(QStringLiteral("/HelpResources")));

    // Set up before the call below, which logs this warning.
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Could not find help page: Gone.html"));
    EXPECT_TRUE(pages.topicPageHTML(QStringLiteral("Gone.html")).isEmpty());
}

// The pages the program ships: every topic has a page on both devices and every page reads.
TEST(RZHelpPages, TheProgramsOwnPagesAreComplete)
{
    for (const Idiom idiom : { Idiom::Pad, Idiom::Phone }) {
        const RZHelpPages pages(ns::Bundle::main(), idiom);
        const QList<RZHelpSection> sections = pages.loadTopics();
        ASSERT_FALSE(sections.isEmpty());
        for (const RZHelpSection &section : sections) {
            // loadTopics keeps a section whose topics were all dropped, so an empty one can turn
            // up here.
            EXPECT_FALSE(section.topics.isEmpty()) << section.sectionTitle.toStdString();
            for (const RZHelpTopic &topic : section.topics) {
                // topicPageHTML does not choose a variant, so the device's page name is resolved
                // first and the extension added.
                const QString html = pages.topicPageHTML(pages.devicePathForFilename(topic.filename) + ".html");
                EXPECT_TRUE(html.contains("<h1>")) << topic.filename.toStdString();
                // Since inserted text is not searched again, this fails for a shipped page that
                // contains the placeholder itself as well as for a template left unfilled.
                EXPECT_FALSE(html.contains(RZHelpPages::kContentPlaceholder));
            }
        }
        EXPECT_FALSE(pages.helpResourcesPath().isEmpty());
        EXPECT_TRUE(pages.acknowledgementsHTML("9.9").contains("Tavlora 9.9"));
        EXPECT_TRUE(pages.licensesHTML().contains("SQLite"));
    }
}

TEST(LocalPageBrowser, LoadsOnlyFilesInsideItsBaseFolder)
{
    QTemporaryDir root;
    testfiles::writeFile(root.filePath("base/style.css"), "p { }");
    testfiles::writeFile(root.filePath("base/images/a.png"), "png");
    testfiles::writeFile(root.filePath("secret.txt"), "secret");
    // The link lies inside the base folder but its target does not, so comparing the unresolved
    // path would not be enough to refuse it.
    ASSERT_TRUE(QFile::link(root.filePath("secret.txt"), root.filePath("base/link.txt")));
    ui::LocalPageBrowser browser;
    browser.setPage(QStringLiteral("<p>page</p>"), root.filePath("base"));
    // The expected paths are canonical because the temporary folder may itself be reached through
    // a symbolic link.
    const QString base = QFileInfo(root.filePath("base")).canonicalFilePath();
    struct Case {
        QUrl url;
        QString path;
    };
    // Relative and absolute file URLs are accepted when they end inside the base.
    // "images/../../secret.txt" starts inside, but its second step up leaves the folder.
    // "//example.org/style.css" names a host without a scheme and must not be taken for a local
    // path. A file that does not exist also gives an empty path.
    const QList<Case> cases = {
        { QUrl("style.css"), base + "/style.css" },
        { QUrl("images/a.png"), base + "/images/a.png" },
        { QUrl("../secret.txt"), "" },
        { QUrl("images/../../secret.txt"), "" },
        { QUrl::fromLocalFile(root.filePath("secret.txt")), "" },
        { QUrl::fromLocalFile(base + "/style.css"), base + "/style.css" },
        { QUrl("link.txt"), "" },
        { QUrl("https://example.org/style.css"), "" },
        { QUrl("//example.org/style.css"), "" },
        { QUrl("missing.css"), "" },
    };
    for (const Case &c : cases)
        EXPECT_EQ(browser.localPathOfResource(c.url), c.path) << c.url.toString().toStdString();

    // Without a page set there is no base folder, so even a plain relative name resolves to
    // nothing.
    ui::LocalPageBrowser unset;
    EXPECT_TRUE(unset.localPathOfResource(QUrl("style.css")).isEmpty());
}

TEST(RZSupportID, IsMadeOnceByTheFirstCallerAndKept)
{
    const testdefaults::FreshDefaults fresh;
    ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    const QString first = RZSupportID::getID();
    EXPECT_TRUE(
        QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(first).hasMatch())
        << first.toStdString();
    // A second call has to return the stored identifier and not make a new one.
    EXPECT_EQ(RZSupportID::getID(), first);
    EXPECT_EQ(defaults.stringForKey(RZSupportID::kDefaultsKey), first);

    // A later launch reads what this one stored.
    const ns::UserDefaults reopened(defaults.filePath());
    // The second object is built from the same file path, so the identifier must already have been
    // written there.
    EXPECT_EQ(reopened.stringForKey(RZSupportID::kDefaultsKey), first);

    // The support mail carries the same identifier.
    QUrl mailed;
    // The opener catches the mail URL instead of handing it to the system. It holds a reference to
    // the local variable, so it has to be removed before this test returns.
    ui::Platform::shared().setURLOpener([&](const QUrl &url) {
        mailed = url;
        return true;
    });
    defaults.setObject(RZServiceSettings::SupportMailAddress, QStringLiteral("help@example.org"));
    RZMoreViewController().emailBrennick();
    ui::Platform::shared().setURLOpener({});
    // The query is decoded first, so that the space and colon in "support id: " can be compared as
    // plain text.
    EXPECT_TRUE(QUrl::fromPercentEncoding(mailed.query(QUrl::FullyEncoded).toUtf8()).contains("support id: " + first))
        << mailed.toString().toStdString();
}

TEST(RZHelpTopicsViewController, OpensTopicsByRowAndByNameAndShowsTheSupportId)
{
    const HelpBundle resources;
    // Redirects the main bundle before the topics screen is created, so that the screen lists the
    // fixture's pages.
    ns::Bundle::setMainResourcesPath(resources.folder.path());
    const ui::IdiomScope pad(Idiom::Pad);
    auto *topics = new RZHelpTopicsViewController;
    ui::NavigationController stack(topics);
    ui::TestDriver driver(&stack);

    auto *table = driver.find<ui::TableView>(QStringLiteral("helpTopicsTable"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(topics->numberOfSections(table), 2);
    EXPECT_EQ(topics->titleForHeader(table, 1), QStringLiteral("Pad things"));
    // On the pad PadOnly has a page and keeps row 1, the row that Variants takes on the phone.
    EXPECT_EQ(topics->cellForRow(table, ns::IndexPath::indexPathForRow(1, 0)).text, QStringLiteral("Pad only"));

    table->tapRow(ns::IndexPath::indexPathForRow(0, 0));
    // Lets the navigation advance before the top screen is read.
    driver.step(0.5);
    auto *page = qobject_cast<RZHelpTopicViewController *>(stack.topViewController());
    ASSERT_NE(page, nullptr);
    // The screen's file name carries the extension, while the topics file and the index do without
    // it.
    EXPECT_EQ(page->filename(), QStringLiteral("Both.html"));
    EXPECT_EQ(page->title(), QStringLiteral("Both"));
    // Plain text drops the bold tags, so "<b>both</b> keeps" reads "both keeps".
    EXPECT_TRUE(page->webView()->toPlainText().contains("both keeps")) << page->webView()->toPlainText().toStdString();

    topics->showHelpPageWithFilename(QStringLiteral("PadOnly~iPad"));
    driver.step(0.5);
    // Two screens are the index and the new page; pushing on top of the page opened by the tap
    // would have made three.
    EXPECT_EQ(stack.viewControllers().size(), 2) << "the index is shown again before the page opens";
    page = qobject_cast<RZHelpTopicViewController *>(stack.topViewController());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->filename(), QStringLiteral("PadOnly~iPad.html"));
    {
        const testwarnings::ExpectedWarnings expected(QStringLiteral("Could not find help file Nowhere"));
        topics->showHelpPageWithFilename(QStringLiteral("Nowhere"));
        // An unknown name leaves the current page in place: the top screen is still the same
        // object.
        EXPECT_EQ(stack.topViewController(), page);
    }

    stack.popToRootViewController(false);
    topics->showSupportId();
    const std::shared_ptr<ui::AlertController> alert = ui::Presenter::shared().topAlert();
    ASSERT_NE(alert, nullptr);
    // Reading the identifier here does not disturb the comparison, because repeated calls return
    // the same one.
    const QString identifier = RZSupportID::getID();
    EXPECT_EQ(alert->title(), QStringLiteral("Support ID"));
    EXPECT_EQ(alert->message(), "Your support ID has been copied to clipboard. " + identifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), identifier);
    // The presenter is shared, so the alert is dismissed before the test ends.
    EXPECT_TRUE(ui::Presenter::shared().press(QStringLiteral("OK")));
    // Clears the redirected path, since the fixture's folder is deleted when this test returns and
    // later tests use the main bundle too.
    ns::Bundle::setMainResourcesPath(QString());
}

} // namespace
