/*
 * Tests the menu in three steps: the rows the model makes from plain data, the rule for clearing
 * the selection, and a whole phone shell driven by taps on its table. The PhoneMenu fixture
 * registers a few simple screens, launches an app delegate on them and keeps pointers to its menu
 * and drawer; the tests find rows by title and read the outcome from the selected rows and the
 * drawer's centre. Storyboards, the address opener and the study session provider are shared by
 * the whole process, so the fixture puts them back after each test. The last three tests cover the
 * rows, mails and links of RZMoreViewController.
 */
#include "app/AppStoryboard.h"
#include "app/RZAppDelegate.h"
#include "app/RZAppDelegateTestSupport.h"
#include "app/RZMainMenuViewController.h"
#include "app/RZMainWindowTestSupport.h"
#include "app/RZMoreViewController.h"
#include "app/RZStoryboardNames.h"
#include "platform/foundation/TestUserDefaults.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TestDriver.h"
#include "store/RZServiceSettings.h"
#include "study/screens/RZSlideshowSettingsViewController.h"
#include "study/screens/RZStudySessionPresenter.h"
#include "study/screens/StudyStoryboard.h"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>

namespace
{

using ns::IndexPath;

// Flattens the menu into one list with each heading in brackets, so that a single comparison
// checks content, grouping and order. The first section has no title and shows as "[]".
QStringList titles(const QList<RZMainMenuSection> &sections)
{
    QStringList shown;
    for (const RZMainMenuSection &section : sections) {
        shown.append(QStringLiteral("[%1]").arg(section.title));
        for (const RZMainMenuItem &item : section.items)
            shown.append(item.title);
    }
    return shown;
}

TEST(RZMainMenuModel, LeavesOutWhatTheProgramHasNotAndEmptySections)
{
    // The model tests these for null and hands the pointers on, so bare controllers are enough.
    // They are declared first and outlive the menus that refer to them.
    ui::ViewController library, settings, sync, transfer, contributions, licences;
    RZMainMenuSources all;
    all.library = &library;
    all.studySettings = &settings;
    all.cloudSync = &sync;
    all.sendAndReceive = &transfer;
    all.hasHelpPages = true;
    all.helpDesk = QUrl(QStringLiteral("https://help.example.org"));
    all.frequentlyAskedQuestions = QUrl(QStringLiteral("https://help.example.org/faqs"));
    all.canMailSupport = true;
    all.contributions = &contributions;
    all.componentLicenses = &licences;
    // `hasEditActions` was left false, so no [EDIT] section is expected even with everything else
    // present.
    EXPECT_EQ(titles(RZMainMenuModel(all)),
        QStringList({ "[]", "Library", "[STUDY]", "Study Settings", "[SHARING]", "Cloud Sync", "Send and Receive",
            "[HELP]", "Help Pages", "Forums Web Page", "FAQs Web Page", "[SUPPORT]", "Mail Help Desk", "[ABOUT]",
            "Contributions", "Component Licenses" }));
    const QList<RZMainMenuSection> full = RZMainMenuModel(all);
    EXPECT_EQ(full.at(0).items.at(0).controller, &library);
    // Without EDIT the sections count as 0 for the untitled one, 1 STUDY, 2 SHARING, 3 HELP, 4
    // SUPPORT and 5 ABOUT.
    EXPECT_EQ(full.at(3).items.at(0).selector, QStringLiteral("showHelp"));
    EXPECT_EQ(full.at(3).items.at(2).url, all.frequentlyAskedQuestions);
    EXPECT_EQ(full.at(5).items.at(1).iconBaseName, QStringLiteral("Library-FP-Components"));

    // One source is enough to keep a section: SHARING appears with a single row, and HELP with the
    // forums but neither the help pages nor the FAQs.
    RZMainMenuSources some;
    some.library = &library;
    some.sendAndReceive = &transfer;
    some.helpDesk = all.helpDesk;
    EXPECT_EQ(titles(RZMainMenuModel(some)),
        QStringList({ "[]", "Library", "[SHARING]", "Send and Receive", "[HELP]", "Forums Web Page" }));
    // With nothing on offer the result is an empty list, not a list of empty sections.
    EXPECT_TRUE(RZMainMenuModel(RZMainMenuSources()).isEmpty());
}

TEST(RZMainMenuSelection, DeselectsTheCurrentRowsOnlyForANewCentreOrAStickyAction)
{
    ui::ViewController centre, other;
    RZMainMenuItem sameCentre;
    sameCentre.controller = &centre;
    RZMainMenuItem newCentre;
    newCentre.controller = &other;
    RZMainMenuItem action;
    action.selector = QStringLiteral("showHelp");
    RZMainMenuItem stickyAction = action;
    stickyAction.deselect = false;
    // Marked sticky like the action above, yet expected to leave the selection alone, because the
    // rule looks for a selector and an address has none.
    RZMainMenuItem address;
    address.url = QUrl(QStringLiteral("https://help.example.org"));
    address.deselect = false;
    EXPECT_FALSE(RZMainMenuSelection::deselectsCurrentRows(sameCentre, &centre));
    EXPECT_TRUE(RZMainMenuSelection::deselectsCurrentRows(newCentre, &centre));
    EXPECT_FALSE(RZMainMenuSelection::deselectsCurrentRows(action, &centre));
    EXPECT_TRUE(RZMainMenuSelection::deselectsCurrentRows(stickyAction, &centre));
    EXPECT_FALSE(RZMainMenuSelection::deselectsCurrentRows(address, &centre));
}

// A phone shell whose menu leads to a library, study settings and sync screen, with the
// help desk and support mail set.
struct PhoneMenu : ::testing::Test {
    // Members are destroyed in reverse order, so the scopes and the clock declared ahead of `app`
    // are in force while it is built and outlast it.
    const MainWindowScope mainWindow;
    const testdefaults::FreshDefaults fresh;
    const ui::IdiomScope phone { ui::Device::Idiom::Phone };
    ns::SteppedTimerSource clock;
    // Refers to `clock`, which therefore has to be declared before it.
    const ns::CurrentTimerSource currentClock { clock };
    // The library made in SetUp holds a pointer to this list, so the list must live longer than
    // the app.
    QStringList journal;
    QList<QUrl> opened;
    std::unique_ptr<RZAppDelegate> app;
    // Both this and `drawer` are borrowed from the app and must not be used once TearDown has
    // reset it.
    RZMainMenuViewController *menu = nullptr;
    ui::SideDrawerController *drawer = nullptr;

    void SetUp() override
    {
        // Clears what an earlier test may have registered, so the menu's rows depend on the
        // registrations below alone.
        ui::Storyboard::removeAll();
        RZRegisterAppStoryboards();
        auto screen = [](const QString &title) {
            // The title is captured by value because the factory runs later, when the parameter it
            // came from is gone.
            return [title] {
                auto *top = new ui::ViewController;
                top->setTitle(title);
                return new ui::NavigationController(top);
            };
        };
        ui::Storyboard::registerInitialViewController(RZStoryboardNames::Cases, screen(QStringLiteral("Library")));
        RZRegisterStudyStoryboards();
        // Of the two sharing screens just this one is registered, which is why the fixture's menu
        // has Cloud Sync but no Send and Receive.
        ui::Storyboard::registerViewController(RZStoryboardNames::Sharing,
            RZStoryboardNames::CloudSettingsNavigationController, screen(QStringLiteral("Cloud Sync")));
        ui::Storyboard::registerInitialViewController(RZStoryboardNames::Help, screen(QStringLiteral("Help")));
        RZServiceSettings::registerDefaults();
        ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
        // This one address brings two rows, the forums at the address itself and the FAQs at the
        // same address with /faqs added.
        defaults.setObject(RZServiceSettings::HelpDeskAddress, QStringLiteral("https://help.example.org"));
        defaults.setObject(RZServiceSettings::SupportMailAddress, QStringLiteral("support@example.org"));
        // Records each address in place of opening it, and reports success to the caller.
        ui::Platform::shared().setURLOpener([this](const QUrl &url) {
            opened.append(url);
            return true;
        });
        app = std::make_unique<RZAppDelegate>(
            [this](RZLibraryDelegate *) { return std::make_unique<FakeApplicationLibrary>(&journal); });
        app->willFinishLaunching();
        app->didFinishLaunching();
        // The menu and drawer are fetched after both launch calls, in the order an application
        // goes through them.
        menu = app->mainMenuViewController();
        drawer = app->sideDrawerController();
    }
    void TearDown() override
    {
        // The app goes first, while the screens and the opener it was launched with are still in
        // place.
        app.reset();
        RZStudySessionPresenter::setSharedProvider({});
        // The opener captured this fixture, so leaving it set would let a later test call into an
        // object that is gone.
        ui::Platform::shared().setURLOpener(nullptr);
        ui::Storyboard::removeAll();
    }
    // Looks a row up by title because section numbers shift with what the program offers. The
    // first match wins; an unknown title fails the test and yields a default index path, so the
    // test goes on from there.
    IndexPath find(const QString &title) const
    {
        for (int section = 0; section < menu->sections().size(); ++section) {
            for (int row = 0; row < menu->sections().at(section).items.size(); ++row) {
                if (menu->sections().at(section).items.at(row).title == title)
                    return IndexPath::indexPathForRow(row, section);
            }
        }
        ADD_FAILURE() << title.toStdString();
        return {};
    }
    QStringList selected() const
    {
        QStringList rows;
        for (const IndexPath &path : menu->tableView()->indexPathsForSelectedRows())
            rows.append(menu->item(path).title);
        return rows;
    }
    // Gives the title of the screen on top of the centre's stack, or an empty string when the
    // centre is not a navigation controller.
    QString centre() const
    {
        auto *navigation = qobject_cast<ui::NavigationController *>(drawer->centerViewController());
        return navigation ? navigation->topViewController()->title() : QString();
    }
};

TEST_F(PhoneMenu, TheFirstAppearanceSelectsTheLibrary)
{
    // The EDIT rows are there because the running shell supplies window actions, unlike the plain
    // sources in the model test.
    EXPECT_EQ(titles(menu->sections()),
        QStringList({ "[]", "Library", "[EDIT]", "Undo", "Redo", "Import File...", "[STUDY]", "Study Settings",
            "[SHARING]", "Cloud Sync", "[HELP]", "Help Pages", "Forums Web Page", "FAQs Web Page", "[SUPPORT]",
            "Mail Help Desk", "[ABOUT]", "Contributions", "Component Licenses" }));
    // The menu is already filled but has not appeared yet, and the first row is selected on
    // appearing.
    EXPECT_TRUE(selected().isEmpty());
    // The centre screens carry the button that opens the menu.
    const QList<QAction *> showMenu
        = app->casesNavigationController()->topViewController()->navigationItem().leftBarButtonItems();
    ASSERT_EQ(showMenu.size(), 1);
    showMenu.first()->trigger();
    // Still open after the Library was selected: that first selection sets the centre without
    // toggling the drawer.
    EXPECT_TRUE(drawer->isAnySidePanelOpen());
    EXPECT_EQ(selected(), QStringList({ "Library" }));
    EXPECT_EQ(centre(), QStringLiteral("Library"));
    // The factor belongs to the drawer and is set by the toggle itself, so it can be checked once
    // the button has been used.
    EXPECT_EQ(drawer->bounceDurationFactor(), RZMainMenuViewController::kToggleBounceDurationFactor);
    showMenu.first()->trigger();
    EXPECT_FALSE(drawer->isAnySidePanelOpen());
}

TEST_F(PhoneMenu, StudySettingsOpensInItsNavigationStackWithTheMenuButton)
{
    // Opened beforehand because choosing a screen toggles the drawer; from a closed one the tap
    // would open it.
    drawer->openLeftPanel(false);
    menu->tableView()->tapRow(find(QStringLiteral("Study Settings")));
    auto *stack = qobject_cast<ui::NavigationController *>(drawer->centerViewController());
    ASSERT_NE(stack, nullptr);
    // RZRegisterStudyStoryboards supplies the real settings screen here, so its type can be
    // checked and not just a title.
    auto *settings = qobject_cast<RZSlideshowSettingsViewController *>(stack->topViewController());
    ASSERT_NE(settings, nullptr);
    // Its lists are pushed on this stack, not opened as windows of their own.
    EXPECT_EQ(settings->navigationController(), stack);
    // Exactly one button: viewDidLoad sets it when the menu loads, and choosing the screen must
    // not add another.
    EXPECT_EQ(settings->navigationItem().leftBarButtonItems().size(), 1);
    EXPECT_TRUE(stack->view()->isVisible());
}

TEST_F(PhoneMenu, EveryRowHasItsPictureWithALitFormForTheSelectedRow)
{
    ui::TableView *table = menu->tableView();
    for (int section = 0; section < table->numberOfSections(); ++section) {
        for (int row = 0; row < table->numberOfRows(section); ++row) {
            const ui::TableViewCell cell = table->cell(IndexPath::indexPathForRow(row, section));
            ASSERT_FALSE(cell.image.isNull()) << cell.text.toStdString();
            // Both forms are drawn at the same size, so a difference between the images comes from
            // the pictures and not from scaling.
            const QImage normal = cell.image.pixmap(QSize(24, 24), QIcon::Normal).toImage();
            const QImage lit = cell.image.pixmap(QSize(24, 24), QIcon::Selected).toImage();
            EXPECT_FALSE(normal.isNull()) << cell.text.toStdString();
            EXPECT_NE(normal, lit) << cell.text.toStdString();
        }
    }
    const QList<QAction *> showMenu
        = app->casesNavigationController()->topViewController()->navigationItem().leftBarButtonItems();
    ASSERT_EQ(showMenu.size(), 1);
    EXPECT_FALSE(showMenu.first()->icon().isNull());
    // An item without an icon name gets a null icon at once, with no file looked up.
    EXPECT_EQ(RZMainMenuViewController::iconForItem(RZMainMenuItem()).isNull(), true);
}

// The button that opens the menu shows on every bar it is on: white on the tinted ones, in the
// text colour on those in the window's own colours.
TEST_F(PhoneMenu, TheMenuButtonStandsOutFromEveryBarItIsOn)
{
    // The least difference between the button's lines and its bar, on the grey scale from 0 to
    // 255.
    constexpr int kEnoughToSee = 100;
    for (const QString &title : { QStringLiteral("Library"), QStringLiteral("Study Settings"),
             QStringLiteral("Cloud Sync"), QStringLiteral("Contributions"), QStringLiteral("Component Licenses") }) {
        SCOPED_TRACE(title.toStdString());
        drawer->openLeftPanel(false);
        menu->tableView()->tapRow(find(title));
        auto *stack = qobject_cast<ui::NavigationController *>(drawer->centerViewController());
        ASSERT_NE(stack, nullptr);
        // The button sits on the first screen of the stack, so it is read from there and not from
        // whatever is on top.
        const QList<QAction *> showMenu = stack->viewControllers().constFirst()->navigationItem().leftBarButtonItems();
        ASSERT_EQ(showMenu.size(), 1);
        const QImage drawing = showMenu.first()->icon().pixmap(QSize(24, 24)).toImage();
        int lines = 0;
        int greySum = 0;
        for (int y = 0; y < drawing.height(); ++y) {
            for (int x = 0; x < drawing.width(); ++x) {
                const QColor pixel = drawing.pixelColor(x, y);
                // Just the fully opaque pixels count. Smoothed edges are partly transparent and
                // would blur the average.
                if (pixel.alpha() == 255) {
                    ++lines;
                    greySum += qGray(pixel.rgb());
                }
            }
        }
        // Guards the division below, and also fails for a drawing with no solid line at all.
        ASSERT_GT(lines, 0);
        const int bar = qGray(stack->navigationBar()->palette().color(QPalette::Window).rgb());
        // The average grey of the lines is set against the bar. White lines at 255 on a bar of 60
        // differ by 195 and pass; lines at 120 on the same bar differ by 60 and fail.
        EXPECT_GE(std::abs(greySum / lines - bar), kEnoughToSee) << greySum / lines << " on " << bar;
    }
}

TEST_F(PhoneMenu, ChoosingAScreenMovesTheSelectionAndClosesTheDrawer)
{
    drawer->openLeftPanel(false);
    menu->tableView()->tapRow(find(QStringLiteral("Cloud Sync")));
    // One row left shows that Library, selected when the drawer opened, was cleared for the new
    // screen.
    EXPECT_EQ(selected(), QStringList({ "Cloud Sync" }));
    EXPECT_EQ(centre(), QStringLiteral("Cloud Sync"));
    EXPECT_FALSE(drawer->isAnySidePanelOpen());

    // Tapping the selected row only opens or closes the drawer.
    menu->tableView()->tapRow(find(QStringLiteral("Cloud Sync")));
    // The drawer was closed by the choice above, so this tap opens it. The table asks
    // willDeselectRow, which toggles the drawer and refuses to drop the row.
    EXPECT_TRUE(drawer->isAnySidePanelOpen());
    EXPECT_EQ(selected(), QStringList({ "Cloud Sync" }));
    menu->tableView()->tapRow(find(QStringLiteral("Cloud Sync")));
    EXPECT_FALSE(drawer->isAnySidePanelOpen());
}

TEST_F(PhoneMenu, ActionsAndAddressesLeaveTheScreenSelection)
{
    drawer->openLeftPanel(false);
    menu->tableView()->tapRow(find(QStringLiteral("Help Pages")));
    // Help Pages was selected for a moment and then deselected itself, while the Library row was
    // never cleared.
    EXPECT_EQ(selected(), QStringList({ "Library" }));
    // Asserted, because the next line uses the presented controller without a null check.
    ASSERT_TRUE(app->rootViewController()->presentedViewController());
    EXPECT_EQ(qobject_cast<ui::NavigationController *>(app->rootViewController()->presentedViewController())
                  ->topViewController()
                  ->title(),
        QStringLiteral("Help"));
    // Takes the help screen away again so that the following taps start from the plain shell.
    app->rootViewController()->dismissViewController(false);

    menu->tableView()->tapRow(find(QStringLiteral("Forums Web Page")));
    menu->tableView()->tapRow(find(QStringLiteral("FAQs Web Page")));
    menu->tableView()->tapRow(find(QStringLiteral("Mail Help Desk")));
    EXPECT_EQ(selected(), QStringList({ "Library" }));
    EXPECT_EQ(centre(), QStringLiteral("Library"));
    // The two web pages and the mail arrive through the same opener, in the order of the taps.
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened.at(0), QUrl(QStringLiteral("https://help.example.org")));
    EXPECT_EQ(opened.at(1), QUrl(QStringLiteral("https://help.example.org/faqs")));
    EXPECT_EQ(opened.at(2).scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(opened.at(2).path(), QStringLiteral("support@example.org"));
    // In the encoded address %0A is a line feed, %3A a colon and %20 a space: four line feeds
    // leave room to write above the line that starts with "App: ".
    EXPECT_TRUE(opened.at(2).toEncoded().contains("%0A%0A%0A%0AApp%3A%20"));
}

TEST(RZMoreViewController, SupportMailBodyAndFreeSpace)
{
    // Sizes are given in whole units of 1048576 bytes, rounded down and padded to two digits.
    // 1572864 bytes are one and a half units and give "01"; 1048575 is one byte short of a unit
    // and gives "00"; 512 units and 5 bytes give "512". An unknown size has its own word, so it
    // cannot be mistaken for a full disk.
    const QList<std::pair<std::optional<qint64>, QString>> spaces = {
        { 1572864, QStringLiteral("01") },
        { 0, QStringLiteral("00") },
        { 1048575, QStringLiteral("00") },
        { qint64(512) * 1048576 + 5, QStringLiteral("512") },
        { std::nullopt, QStringLiteral("unavailable") },
    };
    for (const auto &[bytes, text] : spaces)
        EXPECT_EQ(RZMoreViewController::freeSpaceText(bytes), text);
    // The same 1572864 bytes appear in the body as "01mb", so the unit is added there and not by
    // freeSpaceText.
    EXPECT_EQ(RZMoreViewController::supportMailBody(QStringLiteral("2.1"), QStringLiteral("debian"),
                  QStringLiteral("12"), 1572864, QStringLiteral("A1B2")),
        QStringLiteral("\n\n\n\nApp: 2.1, OS: debian 12, free space: 01mb, support id: A1B2"));
}

TEST(RZMoreViewController, OffersOnlyRowsWithTheirScreenOrAddress)
{
    const testdefaults::FreshDefaults fresh;
    RZServiceSettings::registerDefaults();
    ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    RZMoreViewController more;
    using Row = RZMoreViewController::Row;
    // With fresh defaults and no screens set there is nothing to offer, so the list starts empty.
    EXPECT_TRUE(more.rows().isEmpty());
    ui::ViewController settings;
    RZMoreViewController::Screens screens;
    screens.studySettings = &settings;
    more.setScreens(screens);
    defaults.setObject(RZServiceSettings::ProductWebAddress, QStringLiteral("https://tavlora.example.org"));
    defaults.setObject(RZServiceSettings::AppStorePageLink, QStringLiteral("https://store.example.org/app/"));
    // The store link alone does not bring the rating row; that row waits for the identifier set
    // next.
    EXPECT_EQ(more.rows(), QList<Row>({ Row::StudySettings, Row::TellAFriend }));
    defaults.setObject(RZServiceSettings::AppStoreIdentifier, QStringLiteral("id42"));
    // The new row takes its place between the other two and is not added at the end. The same
    // object shows it without being told of the change, as the defaults are read when the rows are
    // asked for.
    EXPECT_EQ(more.rows(), QList<Row>({ Row::StudySettings, Row::RateOnAppStore, Row::TellAFriend }));

    QList<QUrl> opened;
    // Captures the local list by reference, so it is removed again before the test can return.
    ui::Platform::shared().setURLOpener([&](const QUrl &url) {
        opened.append(url);
        return true;
    });
    more.choose(Row::RateOnAppStore);
    more.choose(Row::TellAFriend);
    // Done ahead of the assertions, because a failed ASSERT leaves the test at once and would skip
    // a later reset.
    ui::Platform::shared().setURLOpener(nullptr);
    ASSERT_EQ(opened.size(), 2);
    // The identifier is joined directly to the store link, which is why the link set above ends in
    // a slash.
    EXPECT_EQ(opened.at(0), QUrl(QStringLiteral("https://store.example.org/app/id42")));
    // Compared in encoded form, where the ampersand between body and subject can be told from one
    // that belongs to the text.
    const QByteArray mail = opened.at(1).toEncoded();
    EXPECT_TRUE(mail.startsWith("mailto:?body=Check%20out%20Tavlora%2C")) << mail.toStdString();
    EXPECT_TRUE(mail.contains("%0Ahttps%3A%2F%2Ftavlora.example.org&subject=Check%20out%20Tavlora%20app"));
}

TEST(RZMoreViewController, OffersTheWebCardSetsWhenTheProgramHasTheirScreen)
{
    using Row = RZMoreViewController::Row;
    RZMoreViewController more;
    int shown = 0;
    RZMoreViewController::Screens screens;
    // This row is backed by a callback and not by a controller; setting the callback is what makes
    // the row appear.
    screens.showCardSets = [&shown] { ++shown; };
    more.setScreens(screens);
    ASSERT_TRUE(more.rows().contains(Row::CardSets));
    EXPECT_EQ(more.title(Row::CardSets), "Download Card Sets");
    more.choose(Row::CardSets);
    // Counting the calls shows that choosing the row ran the callback once, and that listing the
    // rows and reading the title did not run it.
    EXPECT_EQ(shown, 1);
    // Replaces the whole set of screens with an empty one, so the callback goes and its row with
    // it.
    more.setScreens({});
    EXPECT_FALSE(more.rows().contains(Row::CardSets));
}

} // namespace
