/*
 * Shows the help index as a table, and local HTML pages for single topics, acknowledgements and
 * licences. Choosing a row and asking for a page by name both end in openTopic, which records the
 * index path and performs the segue; prepareForSegue then reads that path to give the new page its
 * file name and title. The page controllers share one base that builds the browser view and,
 * whenever it is about to appear, asks the subclass for its HTML and base folder. A topic page
 * therefore needs its file name before it appears.
 */
#include "app/RZHelpViewControllers.h"

#include "app/AppLogging.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/LocalPageBrowser.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/RZTableView.h"
#include "store/RZSupportID.h"

#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QVBoxLayout>

// The initialisers rely on the order in which the class declares these members: m_pages loads the
// sections, and the index is built from those sections. Declaring m_pages or m_sections after its
// users would make them read an object not yet constructed.
RZHelpTopicsViewController::RZHelpTopicsViewController(QObject *parent)
    : ui::ViewController(parent)
    , m_pages(ns::Bundle::main(), ui::Device::userInterfaceIdiom())
    , m_sections(m_pages.loadTopics())
    , m_indexPathsByFilename(m_pages.createIndex(m_sections))
{
    setObjectName(QStringLiteral("helpTopics"));
    setTitle(RZLocalizedString("Help"));
    addSegue(kToHelpPageSegue, SegueKind::Push, [] { return new RZHelpTopicViewController; });

    auto *done = new QAction(RZLocalizedString("Done"), this);
    done->setObjectName(QStringLiteral("helpDone"));
    done->setShortcut(QKeySequence::Cancel);
    connect(done, &QAction::triggered, this, &RZHelpTopicsViewController::cancel);
    navigationItem().setLeftBarButtonItem(done);

    // Not localised: support staff read the same words on every installation.
    auto *support = new QAction(QStringLiteral("Support ID"), this);
    support->setObjectName(QStringLiteral("helpSupportId"));
    connect(support, &QAction::triggered, this, &RZHelpTopicsViewController::showSupportId);
    navigationItem().setRightBarButtonItem(support);
}

// The path is read as section, then row, both from zero: (1, 2) is the third topic of the second
// section. Both must be in range, as QList::at has no fallback. The reference points into
// m_sections and holds only while that list is unchanged.
const RZHelpTopic &RZHelpTopicsViewController::topicForIndexPath(const ns::IndexPath &indexPath) const
{
    return m_sections.at(indexPath.section()).topics.at(indexPath.row());
}

QWidget *RZHelpTopicsViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    // The root widget owns the table. m_table is a QPointer and turns null when the table is
    // deleted, so the other methods test it before use.
    m_table = new RZTableView(root);
    m_table->setObjectName(QStringLiteral("helpTopicsTable"));
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    layout->addWidget(m_table);
    return root;
}

void RZHelpTopicsViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // m_selected outlives the visit to a page, so the row that was opened can lose its highlight
    // on the way back. Only a path of length two, a section and a row, names a row.
    if (m_table && m_selected.length() == 2)
        m_table->deselectRow(m_selected);
}

int RZHelpTopicsViewController::numberOfSections(ui::TableView *) const
{
    return int(m_sections.size());
}

int RZHelpTopicsViewController::numberOfRows(ui::TableView *, int section) const
{
    return int(m_sections.at(section).topics.size());
}

ui::TableViewCell RZHelpTopicsViewController::cellForRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    ui::TableViewCell cell;
    cell.reuseIdentifier = QStringLiteral("Cell");
    cell.text = topicForIndexPath(indexPath).topicTitle;
    cell.accessory = ui::TableViewCell::Accessory::DisclosureIndicator;
    return cell;
}

QString RZHelpTopicsViewController::titleForHeader(ui::TableView *, int section) const
{
    return m_sections.at(section).sectionTitle;
}

void RZHelpTopicsViewController::didSelectRow(ui::TableView *, const ns::IndexPath &indexPath)
{
    openTopic(indexPath);
}

void RZHelpTopicsViewController::openTopic(const ns::IndexPath &indexPath)
{
    // Must be set before the segue, since prepareForSegue is given no path and reads m_selected.
    m_selected = indexPath;
    performSegueWithIdentifier(kToHelpPageSegue, this);
}

void RZHelpTopicsViewController::prepareForSegue(const ui::StoryboardSegue &segue, QObject *)
{
    auto *page = qobject_cast<RZHelpTopicViewController *>(segue.destination);
    if (!page || m_selected.length() != 2)
        return;
    const RZHelpTopic &topic = topicForIndexPath(m_selected);
    // The extension is added after the device lookup: if that gave "syncing", the page would get
    // "syncing.html".
    page->setFilename(m_pages.devicePathForFilename(topic.filename) + QStringLiteral(".html"));
    page->setTitle(topic.topicTitle);
}

// A name missing from the index is logged and leaves the screen as it is. Otherwise the stack
// first returns to the index, so that the page is pushed onto it and not onto a page already open.
// The highlight needs a loaded table; openTopic does not.
void RZHelpTopicsViewController::showHelpPageWithFilename(const QString &filename)
{
    const auto found = m_indexPathsByFilename.constFind(filename);
    if (found == m_indexPathsByFilename.cend()) {
        qCWarning(lcApp).noquote() << "Could not find help file" << filename;
        return;
    }
    if (ui::NavigationController *navigation = navigationController())
        navigation->popToRootViewController(false);
    if (m_table)
        m_table->selectRow(*found);
    openTopic(*found);
}

void RZHelpTopicsViewController::showSupportId()
{
    const QString identifier = RZSupportID::getID();
    const auto alert = ui::AlertController::alertControllerWithTitle(QStringLiteral("Support ID"),
        QStringLiteral("Your support ID has been copied to clipboard. %1").arg(identifier));
    alert->addAction({ QStringLiteral("OK"), ui::AlertAction::Style::Default, {} });
    ui::Presenter::shared().presentAlert(alert, view());
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(identifier);
}

// Inside a navigation controller the whole stack is dismissed, whichever page is on top; without
// one, this controller dismisses itself.
void RZHelpTopicsViewController::cancel()
{
    ui::ViewController *stack = navigationController();
    (stack ? stack : this)->dismissViewController(true);
}

RZHelpPageViewController::RZHelpPageViewController(QObject *parent)
    : ui::ViewController(parent)
    , m_pages(ns::Bundle::main(), ui::Device::userInterfaceIdiom())
{
}

QWidget *RZHelpPageViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    m_webView = new ui::LocalPageBrowser(root);
    // Built from the name the subclass set in its constructor, so "helpTopic" gives
    // "helpTopicPage".
    m_webView->setObjectName(objectName() + QStringLiteral("Page"));
    m_webView->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_webView);
    return root;
}

void RZHelpPageViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // Called for its effect: m_webView is set only by loadView, and it is used below without a
    // test.
    view();
    // HTML first, folder second: both are strings, so a swapped pair would still compile. Asking
    // at each appearance picks up a file name set since the last one.
    const auto [html, baseFolder] = page();
    m_webView->setPage(html, baseFolder);
}

RZHelpTopicViewController::RZHelpTopicViewController(QObject *parent)
    : RZHelpPageViewController(parent)
{
    setObjectName(QStringLiteral("helpTopic"));
}

std::pair<QString, QString> RZHelpTopicViewController::page() const
{
    return { m_pages.topicPageHTML(m_filename), m_pages.helpResourcesPath() };
}

RZAcknowledgementsViewController::RZAcknowledgementsViewController(QObject *parent)
    : RZHelpPageViewController(parent)
{
    setObjectName(QStringLiteral("acknowledgements"));
    setTitle(RZLocalizedString("Contributions"));
    setPreferredContentSize(QSize(320, 400));
}

std::pair<QString, QString> RZAcknowledgementsViewController::page() const
{
    return { m_pages.acknowledgementsHTML(QCoreApplication::applicationVersion()),
        m_pages.acknowledgementResourcesPath() };
}

RZLicensesViewController::RZLicensesViewController(QObject *parent)
    : RZHelpPageViewController(parent)
{
    setObjectName(QStringLiteral("licenses"));
    setTitle(RZLocalizedString("Component Licenses"));
    setPreferredContentSize(QSize(320, 600));
}

std::pair<QString, QString> RZLicensesViewController::page() const
{
    return { m_pages.licensesHTML(), m_pages.licensesResourcesPath() };
}
