/*
 * Shows the main menu as a table and carries out what the tapped row stands for. updateMenu
 * collects the present state, has RZMainMenuModel turn it into m_sections and reloads the table,
 * whose callbacks read that list by section and row. A tap goes first to willSelectRow, which may
 * clear the old selection, and then to didSelectRow, which changes the drawer's centre or runs an
 * action. m_sections and the table must change together, because index paths are looked up without
 * a check of their own. The table exists once loadView has run, and viewDidLoad wraps two of the
 * screens before it first fills the menu.
 */
#include "app/RZMainMenuViewController.h"

#include "app/RZAppDelegate.h"
#include "app/RZAppearanceManager.h"
#include "app/RZMainWindowActions.h"
#include "app/RZMoreViewController.h"
#include "app/RZNavigationControllers.h"
#include "app/RZStoryboardNames.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/RZTableView.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/Storyboard.h"
#include "store/RZServiceSettings.h"

#include <QAction>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace
{

const QString kIconFolder = QStringLiteral("MenuIcons");

QString iconPath(const QString &name)
{
    // The callers read an empty path as a picture that is not there.
    return ns::Bundle::main().pathForResource(name, QStringLiteral("svg"), kIconFolder);
}

} // namespace

RZMainMenuViewController::RZMainMenuViewController(RZAppDelegate *appDelegate)
    : m_appDelegate(appDelegate)
{
    setObjectName(QStringLiteral("mainMenu"));
    // viewDidLoad takes this title as the text of the logo button.
    setTitle(QStringLiteral("Tavlora"));
}

// Each picture has two files, told apart by their ending: Library-FP-Undo is looked up as
// Library-FP-Undo-N and Library-FP-Undo-S. They are added independently, so one of them missing
// does not lose the other.
QIcon RZMainMenuViewController::iconForItem(const RZMainMenuItem &item)
{
    QIcon icon;
    if (item.iconBaseName.isEmpty())
        return icon;
    const QString normal = iconPath(item.iconBaseName + QStringLiteral("-N"));
    const QString highlighted = iconPath(item.iconBaseName + QStringLiteral("-S"));
    if (!normal.isEmpty())
        icon.addFile(normal, QSize(), QIcon::Normal);
    if (!highlighted.isEmpty()) {
        icon.addFile(highlighted, QSize(), QIcon::Selected);
        // Qt asks for the active form while the pointer is over an item, so a row lights up then
        // as it does when selected.
        icon.addFile(highlighted, QSize(), QIcon::Active);
    }
    return icon;
}

// The index path must come from the present menu. The reference points into m_sections and is good
// until updateMenu replaces that list; code that may call updateMenu has to take a copy.
const RZMainMenuItem &RZMainMenuViewController::item(const ns::IndexPath &indexPath) const
{
    return m_sections.at(indexPath.section()).items.at(indexPath.row());
}

QWidget *RZMainMenuViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_table = new RZTableView(root);
    m_table->setObjectName(QStringLiteral("mainMenuTable"));
    layout->addWidget(m_table);
    return root;
}

QIcon RZMainMenuViewController::showMenuIcon(const QColor &colour)
{
    // The drawing is white, for the tinted bars; the bars in the window's own colours take it
    // in their text colour.
    QFile file(iconPath(QStringLiteral("ShowMenuListIcon")));
    // With no drawing the icon is null, and the button is left with its text and tooltip.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The colour is swapped in the text of the SVG before it is parsed, so it reaches just the
    // parts written exactly as "#ffffff". HexRgb gives the same six-digit form without alpha;
    // black, for example, puts in "#000000".
    QSvgRenderer drawing(file.readAll().replace("#ffffff", colour.name(QColor::HexRgb).toLatin1()));
    QIcon icon;
    // One pixmap serves ordinary screens and one those with doubled pixels. If the drawing's
    // default size is 24 by 24, the second is painted at 48 by 48 and then marked with ratio 2, so
    // that it still counts as 24 wide.
    for (const int scale : { 1, 2 }) {
        QPixmap pixmap(drawing.defaultSize() * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawing.render(&painter);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Each call makes a new action, since every bar may need its own colour. The menu controller is
// the parent, so the actions live as long as it does.
QAction *RZMainMenuViewController::createShowMenuBarButtonItem(const QColor &colour)
{
    auto *action = new QAction(showMenuIcon(colour), RZLocalizedString("Menu"), this);
    action->setObjectName(QStringLiteral("showMenu"));
    action->setToolTip(RZLocalizedString("Menu"));
    connect(action, &QAction::triggered, this, &RZMainMenuViewController::toggleMenuList);
    return action;
}

// Serves the bar button, the choice of a screen and a tap on a row already selected. What it does
// depends on the drawer at that moment, so a caller that wants it closed whatever its state must
// test first, as importFile does. Outside a drawer it does nothing.
void RZMainMenuViewController::toggleMenuList()
{
    ui::SideDrawerController *drawer = ui::SideDrawerController::drawerContaining(this);
    if (!drawer)
        return;
    drawer->setBounceDurationFactor(kToggleBounceDurationFactor);
    if (drawer->isAnySidePanelOpen())
        drawer->closeLeftPanel(true);
    else
        drawer->openLeftPanel(true);
}

ui::ViewController *RZMainMenuViewController::wrappedInAuxiliaryNavigation(ui::ViewController *page)
{
    // A missing page stays null, which makes the model leave its row out.
    if (!page)
        return nullptr;
    auto *navigation = new RZAuxiliaryNavigationController(page, this);
    return navigation;
}

void RZMainMenuViewController::viewDidLoad()
{
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    // Lets an action row be selected while the row of the current screen stays selected too. The
    // table then does not clear old rows by itself; willSelectRow and updateForSelectedRow do it.
    m_table->setAllowsMultipleSelection(true);
    m_table->setRowHeight(kRowHeight);
    m_table->setSectionHeaderHeight(kSectionHeaderHeight);
    // Lets eventFilter see the view's palette changes.
    view()->installEventFilter(this);
    auto *logo = new QAction(QIcon(iconPath(QStringLiteral("Library-FP-TavloraLogo"))), title(), this);
    logo->setObjectName(QStringLiteral("mainMenuLogo"));
    navigationItem().setLeftBarButtonItem(logo);

    // Both are wrapped once and kept, so that the menu item and the drawer's centre are the same
    // object when they are compared. This must come before updateMenu, which passes them to the
    // model.
    m_contributions = wrappedInAuxiliaryNavigation(m_appDelegate->longLivedScreen(RZStoryboardNames::Acknowledgements));
    m_licenses = wrappedInAuxiliaryNavigation(m_appDelegate->longLivedScreen(RZStoryboardNames::Licenses));
    const QList<ui::ViewController *> withMenuButton = {
        m_appDelegate->longLivedScreen(
            RZStoryboardNames::Sharing, RZStoryboardNames::CloudSettingsNavigationController),
        m_appDelegate->longLivedScreen(RZStoryboardNames::Sharing, RZStoryboardNames::DataSharingNavigationController),
        m_appDelegate->longLivedScreen(RZStoryboardNames::SlideshowSettings),
        m_appDelegate->casesNavigationController(),
        m_contributions,
        m_licenses,
    };
    for (ui::ViewController *stack : withMenuButton) {
        ui::ViewController *top = topOf(stack);
        // An entry without a top screen has no bar to put the button on.
        if (!top)
            continue;
        auto *navigation = qobject_cast<ui::NavigationController *>(stack);
        // The button takes the text colour of the bar it will sit on, so each stack is asked for
        // its own. White serves where there is no navigation controller to ask.
        const QColor barText
            = navigation ? navigation->navigationBar()->palette().color(QPalette::ButtonText) : QColor(Qt::white);
        top->navigationItem().setLeftBarButtonItem(createShowMenuBarButtonItem(barText));
        if (navigation)
            navigation->updateBarItems();
    }
    updateMenu();
}

void RZMainMenuViewController::updateMenu()
{
    RZMainMenuSources sources;
    if (ui::Storyboard::named(RZStoryboardNames::Cases).hasInitialViewController())
        sources.library = m_appDelegate->casesNavigationController();
    // Without window actions `hasEditActions` keeps its default of false and the EDIT section
    // drops out.
    if (RZMainWindowActions *actions = m_appDelegate->windowActions()) {
        sources.hasEditActions = true;
        sources.undoTitle = actions->undoTitle();
        sources.canUndo = actions->canUndo();
        sources.redoTitle = actions->redoTitle();
        sources.canRedo = actions->canRedo();
    }
    sources.studySettings = m_appDelegate->longLivedScreen(RZStoryboardNames::SlideshowSettings);
    sources.cloudSync = m_appDelegate->longLivedScreen(
        RZStoryboardNames::Sharing, RZStoryboardNames::CloudSettingsNavigationController);
    sources.sendAndReceive = m_appDelegate->longLivedScreen(
        RZStoryboardNames::Sharing, RZStoryboardNames::DataSharingNavigationController);
    sources.hasHelpPages = ui::Storyboard::named(RZStoryboardNames::Help).hasInitialViewController();
    sources.helpDesk = RZServiceSettings::helpDeskURL();
    sources.frequentlyAskedQuestions = RZServiceSettings::helpDeskURL(QStringLiteral("/faqs"));
    // The row needs both an address to write to and a more screen of the right type, because
    // emailSupport sends the request through that screen.
    sources.canMailSupport = !RZServiceSettings::value(RZServiceSettings::SupportMailAddress).isEmpty()
        && qobject_cast<RZMoreViewController *>(m_appDelegate->moreViewController());
    sources.contributions = m_contributions;
    sources.componentLicenses = m_licenses;
    // The new list may hold fewer or other rows, so the table is reloaded straight after it; index
    // paths taken earlier may now name a different item.
    m_sections = RZMainMenuModel(sources);
    m_table->reloadData();
}

void RZMainMenuViewController::viewWillAppear(bool)
{
    // Undo and redo name what they would take back now.
    updateMenu();
    // Applies on the first appearance, or when no row is selected. The centre is set through
    // updateDisplayedController because updateForSelectedRow would also toggle the drawer, closing
    // the menu just as it opens.
    if (!m_table->indexPathForSelectedRow() && !m_sections.isEmpty()) {
        m_table->selectRow(ns::IndexPath::indexPathForRow(0, 0));
        m_table->scrollToTop();
        updateDisplayedController();
    }
}

// cellForRow copies colours into the cells, so a change of palette needs a reload to show. The
// event is still passed on to the base class.
bool RZMainMenuViewController::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view() && event->type() == QEvent::PaletteChange && m_table)
        m_table->reloadData();
    return ui::ViewController::eventFilter(watched, event);
}

void RZMainMenuViewController::updateDisplayedController()
{
    ui::SideDrawerController *drawer = ui::SideDrawerController::drawerContaining(this);
    const std::optional<ns::IndexPath> selected = m_table->indexPathForSelectedRow();
    if (!drawer || !selected)
        return;
    // Several rows can be selected at once, and an action or address among them has no screen. The
    // first selected row with a live controller decides; with none, the centre stays as it is.
    for (const ns::IndexPath &path : m_table->indexPathsForSelectedRows()) {
        if (ui::ViewController *controller = item(path).controller) {
            drawer->setCenterViewController(controller);
            return;
        }
    }
}

bool RZMainMenuViewController::updateForSelectedRow(const ns::IndexPath &indexPath)
{
    // A copy is needed: undo and redo call updateMenu below, which replaces m_sections, and
    // `chosen` is read again after that.
    const RZMainMenuItem chosen = item(indexPath);
    bool changed = false;
    if (chosen.controller) {
        ui::SideDrawerController *drawer = ui::SideDrawerController::drawerContaining(this);
        // Compared before the centre is set, since afterwards the two would be equal and no change
        // could be reported.
        changed = drawer && drawer->centerViewController() != chosen.controller;
        if (drawer)
            drawer->setCenterViewController(chosen.controller);
        toggleMenuList();
    } else if (chosen.deselect) {
        // Actions and addresses give up their selection at once, which leaves the row of the
        // current screen marked.
        m_table->deselectRow(indexPath);
    }
    RZMainWindowActions *actions = m_appDelegate->windowActions();
    if (chosen.selector == QLatin1String("showHelp"))
        showHelp();
    else if (chosen.selector == QLatin1String("emailSupport"))
        emailSupport();
    else if (actions && chosen.selector == QLatin1String("undo"))
        actions->undo();
    else if (actions && chosen.selector == QLatin1String("redo"))
        actions->redo();
    else if (actions && chosen.selector == QLatin1String("importFile"))
        importFile();
    // Taking a step back or forth changes both titles and whether each row can be chosen, and the
    // menu may still be in view, so it is rebuilt without waiting for the next appearance.
    if (actions && (chosen.selector == QLatin1String("undo") || chosen.selector == QLatin1String("redo")))
        updateMenu();
    if (chosen.url.isValid())
        ui::Platform::shared().openURL(chosen.url);
    return changed;
}

void RZMainMenuViewController::importFile()
{
    // The drawer closes over the list the file comes into, as it does for a screen chosen.
    if (ui::SideDrawerController *drawer = ui::SideDrawerController::drawerContaining(this);
        drawer && drawer->isAnySidePanelOpen())
        drawer->closeLeftPanel(true);
    if (RZMainWindowActions *actions = m_appDelegate->windowActions())
        actions->importFile();
}

void RZMainMenuViewController::showHelp()
{
    // The cast gives null for a missing more screen or one of another type, and the call then does
    // nothing.
    if (auto *more = qobject_cast<RZMoreViewController *>(m_appDelegate->moreViewController()))
        more->showHelpTopics();
}

void RZMainMenuViewController::emailSupport()
{
    if (auto *more = qobject_cast<RZMoreViewController *>(m_appDelegate->moreViewController()))
        more->emailBrennick();
}

int RZMainMenuViewController::numberOfSections(ui::TableView *) const
{
    return int(m_sections.size());
}

int RZMainMenuViewController::numberOfRows(ui::TableView *, int section) const
{
    return int(m_sections.at(section).items.size());
}

ui::TableViewCell RZMainMenuViewController::cellForRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    const RZAppearanceManager &appearance = RZAppearanceManager::sharedAppearanceManager();
    ui::TableViewCell cell;
    cell.text = item(indexPath).title;
    QFont font = m_table->font();
    // The first section stands out by its size, 20 pixels against 18, and by having no
    // indentation.
    font.setPixelSize(indexPath.section() == 0 ? 20 : 18);
    cell.font = font;
    cell.textColor = appearance.grayTextColor();
    cell.backgroundColor = appearance.defaultBackgroundColor();
    cell.indentationLevel = indexPath.section() == 0 ? 0 : 1;
    cell.image = iconForItem(item(indexPath));
    // Comes after the ordinary colours because it overrides the text colour set above.
    if (!item(indexPath).enabled) {
        cell.selectable = false;
        cell.textColor = m_table->palette().color(QPalette::Disabled, QPalette::Text);
    }
    return cell;
}

QString RZMainMenuViewController::titleForHeader(ui::TableView *, int section) const
{
    return m_sections.at(section).title;
}

// The tapped row is returned in every case, so no selection is refused here; the method just
// settles which other rows go first. With Library selected and in the centre, a tap on Cloud Sync
// deselects Library, while a tap on Help Pages leaves it.
std::optional<ns::IndexPath> RZMainMenuViewController::willSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    const QList<ns::IndexPath> selected = m_table->indexPathsForSelectedRows();
    if (selected.contains(indexPath))
        return indexPath;
    ui::SideDrawerController *drawer = ui::SideDrawerController::drawerContaining(this);
    // Must be asked before didSelectRow runs, because that puts the tapped screen in the centre
    // and the comparison would then find no change.
    if (RZMainMenuSelection::deselectsCurrentRows(item(indexPath), drawer ? drawer->centerViewController() : nullptr)) {
        for (const ns::IndexPath &path : selected)
            m_table->deselectRow(path);
    }
    return indexPath;
}

void RZMainMenuViewController::didSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    updateForSelectedRow(indexPath);
}

// In a table with multiple selection a tap on a selected row would deselect it. Returning no path
// refuses that, so the current screen keeps its mark, and the tap opens or closes the drawer
// instead. The class's own deselectRow calls still take rows off.
std::optional<ns::IndexPath> RZMainMenuViewController::willDeselectRow(ui::TableView *, const ns::IndexPath &)
{
    toggleMenuList();
    return std::nullopt;
}

int RZMainMenuViewController::heightForRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    // The first section gets the extra height that goes with its larger text; other sections
    // answer -1 instead of a height of their own.
    return indexPath.section() == 0 ? kFirstSectionRowHeight : -1;
}
