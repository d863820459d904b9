/*
 * Builds a table of commands and runs the one picked. The list of offered rows is worked out
 * afresh on each request from the screens handed in and the service settings, and the table's row
 * count, cell contents and selection handling index into that same list. A picked row is mapped
 * through a static table to a member function, which pushes a screen, calls back into the main
 * window or the shell, or opens an address through the platform. The screens should be set before
 * the rows are of use, though they can be replaced later.
 */
#include "app/RZMoreViewController.h"

#include "app/RZMainWindowActions.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Platform.h"
#include "platform/ui/RZTableView.h"
#include "store/RZServiceSettings.h"
#include "store/RZSupportID.h"

#include <QCoreApplication>
#include <QDir>
#include <QPalette>
#include <QStorageInfo>
#include <QSysInfo>
#include <QVBoxLayout>

namespace
{

// 1024 * 1024, so sizes are counted in binary megabytes.
constexpr qint64 kBytesPerMegabyte = 1048576;

} // namespace

RZMoreViewController::RZMoreViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setObjectName(QStringLiteral("moreMenu"));
    setTitle(RZLocalizedString("More"));
    setPreferredContentSize(kPopoverSize);
}

// May be called before the view is loaded, when there is no table yet to refresh. The pointers are
// kept and used on later picks, so the screens must outlive this controller or be replaced here
// first.
void RZMoreViewController::setScreens(Screens screens)
{
    m_screens = std::move(screens);
    if (m_table)
        m_table->reloadData();
}

// Candidates stand in display order and the unavailable ones drop out, so a table index has no
// fixed meaning: with no window actions but a study settings screen, index 0 is StudySettings
// instead of Undo. Callers must go through this list and not cast an index to Row.
QList<RZMoreViewController::Row> RZMoreViewController::rows() const
{
    using namespace RZServiceSettings;
    // The three recommendation rows all send the product's web address, so without it none of them
    // is offered, even if a share page is set.
    const bool web = !value(ProductWebAddress).isEmpty();
    const bool edits = m_screens.windowActions != nullptr;
    const QList<std::pair<Row, bool>> candidates = {
        { Row::Undo, edits },
        { Row::Redo, edits },
        { Row::ImportFile, edits },
        { Row::StudySettings, m_screens.studySettings != nullptr },
        { Row::RateOnAppStore, !value(AppStorePageLink).isEmpty() && !value(AppStoreIdentifier).isEmpty() },
        { Row::EmailSupport, !value(SupportMailAddress).isEmpty() },
        { Row::FrequentlyAskedQuestions, helpDeskURL().isValid() },
        { Row::Forums, helpDeskURL().isValid() },
        { Row::HelpTopics, bool(m_screens.showHelp) },
        { Row::CardSets, bool(m_screens.showCardSets) },
        { Row::TellAFriend, web },
        { Row::Facebook, web && !value(FacebookSharePage).isEmpty() },
        { Row::Twitter, web && !value(TwitterSharePage).isEmpty() },
        { Row::Contributions, m_screens.contributions != nullptr },
        { Row::Licences, m_screens.licences != nullptr },
    };
    QList<Row> shown;
    for (const auto &[row, available] : candidates) {
        if (available)
            shown.append(row);
    }
    return shown;
}

namespace
{

// Ties a row to its untranslated title and the member function that carries it out.
struct RowEntry {
    RZMoreViewController::Row row;
    const char *title;
    void (RZMoreViewController::*action)();
};

// Every Row value needs an entry here, because the search result is dereferenced without a test
// for the end. Order does not matter, as the lookup is by value. The array is static, so the
// returned reference stays valid.
const RowEntry &entryOf(RZMoreViewController::Row row)
{
    using Row = RZMoreViewController::Row;
    using More = RZMoreViewController;
    static const RowEntry entries[] = {
        { Row::Undo, "Undo", &More::undo },
        { Row::Redo, "Redo", &More::redo },
        { Row::ImportFile, "Import File...", &More::importFile },
        { Row::StudySettings, "Study Settings", &More::showSlideshowSettings },
        { Row::RateOnAppStore, "Rate Tavlora", &More::rateInAppStore },
        { Row::EmailSupport, "Mail Help Desk", &More::emailBrennick },
        { Row::FrequentlyAskedQuestions, "FAQs Web Page", &More::goToFrequentlyAskedQuestions },
        { Row::Forums, "Forums Web Page", &More::goToForums },
        { Row::HelpTopics, "Help Pages", &More::showHelpTopics },
        { Row::CardSets, "Download Card Sets", &More::showCardSets },
        { Row::TellAFriend, "Tell a Friend", &More::composeTellAFriendEmail },
        { Row::Facebook, "Post to Facebook", &More::postToFacebook },
        { Row::Twitter, "Post to Twitter", &More::postToTwitter },
        { Row::Contributions, "Contributions", &More::showContributions },
        { Row::Licences, "Component Licenses", &More::showLicences },
    };
    return *std::find_if(
        std::begin(entries), std::end(entries), [row](const RowEntry &entry) { return entry.row == row; });
}

} // namespace

// Undo and redo take their wording from the main window when there is one; otherwise they fall
// back to the plain titles in the table, like the other rows.
QString RZMoreViewController::title(Row row) const
{
    if (m_screens.windowActions && row == Row::Undo)
        return m_screens.windowActions->undoTitle();
    if (m_screens.windowActions && row == Row::Redo)
        return m_screens.windowActions->redoTitle();
    return RZLocalizedString(QString::fromLatin1(entryOf(row).title));
}

bool RZMoreViewController::isEnabled(Row row) const
{
    if (row == Row::Undo)
        return m_screens.windowActions && m_screens.windowActions->canUndo();
    if (row == Row::Redo)
        return m_screens.windowActions && m_screens.windowActions->canRedo();
    // The other rows need no check here, since rows() leaves out those that cannot work.
    return true;
}

// Runs the row's action without asking rows() or isEnabled(); most actions therefore test for
// themselves that what they need is there.
void RZMoreViewController::choose(Row row)
{
    (this->*entryOf(row).action)();
}

QWidget *RZMoreViewController::loadView()
{
    auto *root = new QWidget;
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    // The table is a child of root, and m_table only points to it. Until this has run m_table is
    // null, which is why the methods that reload it test it first.
    m_table = new RZTableView(root);
    m_table->setObjectName(QStringLiteral("moreTable"));
    m_table->setDataSource(this);
    m_table->setDelegate(this);
    layout->addWidget(m_table);
    return root;
}

int RZMoreViewController::numberOfRows(ui::TableView *, int) const
{
    return int(rows().size());
}

ui::TableViewCell RZMoreViewController::cellForRow(ui::TableView *, const ns::IndexPath &indexPath) const
{
    // The index was handed out for the list as it stood at the last reload, so whatever changes
    // the set of rows must reload the table, as setScreens() does.
    const Row row = rows().at(indexPath.row());
    ui::TableViewCell cell;
    cell.text = title(row);
    if (!isEnabled(row)) {
        cell.selectable = false;
        cell.textColor = QPalette().color(QPalette::Disabled, QPalette::Text);
    }
    return cell;
}

void RZMoreViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    // Undo and redo name what they would take back now.
    if (m_table)
        m_table->reloadData();
}

void RZMoreViewController::undo()
{
    if (m_screens.windowActions)
        m_screens.windowActions->undo();
    // One step changes what the next undo and redo would name and whether they are enabled, so
    // both rows have to be read again.
    if (m_table)
        m_table->reloadData();
}

void RZMoreViewController::redo()
{
    if (m_screens.windowActions)
        m_screens.windowActions->redo();
    if (m_table)
        m_table->reloadData();
}

void RZMoreViewController::importFile()
{
    if (m_screens.windowActions)
        m_screens.windowActions->importFile();
}

void RZMoreViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    const Row row = rows().at(indexPath.row());
    // Deselect before acting: the action may reload the table or push another screen, and the
    // index path still refers to the picked row here.
    table->deselectRow(indexPath);
    choose(row);
}

// Does nothing for a null screen or when this controller is not inside a navigation controller.
void RZMoreViewController::push(ui::ViewController *screen)
{
    if (!screen)
        return;
    if (ui::NavigationController *navigation = navigationController())
        navigation->pushViewController(screen, true);
}

void RZMoreViewController::showSlideshowSettings()
{
    push(m_screens.studySettings);
}

void RZMoreViewController::showContributions()
{
    push(m_screens.contributions);
}

void RZMoreViewController::showLicences()
{
    push(m_screens.licences);
}

void RZMoreViewController::showHelpTopics()
{
    if (m_screens.showHelp)
        m_screens.showHelp(this);
}

void RZMoreViewController::showCardSets()
{
    if (m_screens.showCardSets)
        m_screens.showCardSets();
}

void RZMoreViewController::rateInAppStore()
{
    const QString link = RZServiceSettings::value(RZServiceSettings::AppStorePageLink);
    const QString identifier = RZServiceSettings::value(RZServiceSettings::AppStoreIdentifier);
    if (link.isEmpty() || identifier.isEmpty())
        return;
    // The two settings are joined with nothing between them, so the link must end exactly where
    // the identifier begins: a link ending in "id" with identifier "42" gives an address ending in
    // "id42".
    ui::Platform::shared().openURL(QUrl(link + identifier));
}

void RZMoreViewController::goToFrequentlyAskedQuestions()
{
    // rows() tests the help desk address without a path, so the address with the path is tested
    // again before it is opened.
    if (const QUrl url = RZServiceSettings::helpDeskURL(QStringLiteral("/faqs")); url.isValid())
        ui::Platform::shared().openURL(url);
}

void RZMoreViewController::goToForums()
{
    if (const QUrl url = RZServiceSettings::helpDeskURL(); url.isValid())
        ui::Platform::shared().openURL(url);
}

void RZMoreViewController::email(const QString &address, const QString &body)
{
    ui::Platform::shared().openURL(ui::Platform::mailtoURL(address, body));
}

QString RZMoreViewController::freeSpaceText(std::optional<qint64> freeBytes)
{
    // A negative size counts as unknown too; QStorageInfo reports -1 when it cannot tell.
    if (!freeBytes || *freeBytes < 0)
        return QStringLiteral("unavailable");
    // Integer division drops the remainder, and the field is padded with zeros to two digits:
    // 5767168 bytes (5.5 MB) gives "05", 0 gives "00" and 300 MB gives "300".
    return QStringLiteral("%1").arg(*freeBytes / kBytesPerMegabyte, 2, 10, QLatin1Char('0'));
}

std::optional<qint64> RZMoreViewController::freeSpaceOfHome()
{
    const QStorageInfo storage(QDir::homePath());
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    // Measures the volume that holds the home directory, and the space this user may fill, which
    // can be less than what is free on it.
    return storage.bytesAvailable();
}

QString RZMoreViewController::supportMailBody(const QString &appVersion, const QString &osName,
    const QString &osVersion, std::optional<qint64> freeBytes, const QString &supportIdentifier)
{
    // The leading line breaks leave room to write above the diagnostics. Passing all values in one
    // arg() call substitutes them in a single pass, so a "%1" inside a value is left as it is.
    return QStringLiteral("\n\n\n\nApp: %1, OS: %2 %3, free space: %4mb, support id: %5")
        .arg(appVersion, osName, osVersion, freeSpaceText(freeBytes), supportIdentifier);
}

void RZMoreViewController::emailBrennick()
{
    const QString address = RZServiceSettings::value(RZServiceSettings::SupportMailAddress);
    if (address.isEmpty())
        return;
    email(address,
        supportMailBody(QCoreApplication::applicationVersion(), QSysInfo::productType(), QSysInfo::productVersion(),
            freeSpaceOfHome(), RZSupportID::getID()));
}

void RZMoreViewController::composeTellAFriendEmail()
{
    // The address goes on a line of its own below the text. The mail is opened with an empty
    // recipient, for the user to fill in.
    const QString body
        = RZLocalizedString("Check out Tavlora, the app for serious students. It runs on Linux desktops.")
        + QLatin1Char('\n') + RZServiceSettings::value(RZServiceSettings::ProductWebAddress);
    ui::Platform::shared().openURL(
        ui::Platform::mailtoURL(QString(), RZLocalizedString("Check out Tavlora app"), body));
}

void RZMoreViewController::postToFacebook()
{
    postToSocialService(SocialService::Facebook);
}

void RZMoreViewController::postToTwitter()
{
    postToSocialService(SocialService::Twitter);
}

// Needs both the service's share page and the product's address, the same condition under which
// rows() offers the row.
void RZMoreViewController::postToSocialService(SocialService service)
{
    const QString page
        = RZServiceSettings::value(service == SocialService::Facebook ? RZServiceSettings::FacebookSharePage
                                                                      : RZServiceSettings::TwitterSharePage);
    const QString web = RZServiceSettings::value(RZServiceSettings::ProductWebAddress);
    if (page.isEmpty() || web.isEmpty())
        return;
    // Text and address are encoded separately, so that a "&" or "=" within them cannot split the
    // query: "a b&c" becomes "a%20b%26c".
    const QByteArray text
        = RZLocalizedString("Tavlora is a great app for studying on Linux desktops.").toUtf8().toPercentEncoding();
    const QByteArray address = web.toUtf8().toPercentEncoding();
    // The parts are already encoded, so the URL is built from encoded bytes and their percent
    // signs are not encoded a second time. The page setting must carry no query of its own, since
    // "?text=" is appended to it.
    ui::Platform::shared().openURL(
        QUrl::fromEncoded(page.toUtf8() + "?text=" + text + "&url=" + address, QUrl::StrictMode));
}
