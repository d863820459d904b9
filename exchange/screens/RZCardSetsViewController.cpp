/*
 * Runs the search screen for card sets: a query goes to a provider, its answer fills the table,
 * and a chosen row is fetched and then imported into the library. The table, the busy indicator
 * and the explanation of missing settings are pages of one stack, of which one shows at a time.
 * Answers arrive in callbacks that first check that the screen still exists, and search answers
 * also that their query is still the current one. The looks of rows and the running fetches are
 * kept by the address of the card set, so they stay apart from row numbers.
 */
#include "exchange/screens/RZCardSetsViewController.h"

#include "exchange/RZImporter.h"
#include "exchange/RZNetworker.h"
#include "exchange/RZQuizletCardProvider.h"
#include "exchange/RZQuizletResponses.h"
#include "exchange/screens/ExchangeScreensLogging.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/RZTableView.h"
#include "screenkit/RZBrowseScreenSupport.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace
{

// These identifiers link cellForRow to the delegates: loadView registers a delegate for the
// card-set cell alone, so RZCardSetCell does not paint the load-more row.
const QString kCardSetCell = QStringLiteral("CardSetCell");
const QString kLoadMoreCell = QStringLiteral("LoadMoreCell");

// Cancelling ends a search or a fetch through its error callback, so this tells a stop that was
// asked for from a failure that deserves an alert.
bool isCancellation(const ns::Error &error)
{
    return error.domain() == ns::CocoaErrorDomain && error.code() == RZUserCancelledErrorCode;
}

// The alerts' message: a service that answered with a failure says so with its HTTP status,
// whether or not it sent a body; another failure of the network asks to check it; an answer
// the program cannot use says so.
QString failureMessage(const ns::Error &error)
{
    if (error.domain() == RZNetworkerDomain && RZIsFailureStatus(int(error.code()))) {
        const ns::Error failed = RZServiceFailedError(int(error.code()));
        return failed.localizedDescription() + QLatin1Char(' ') + failed.localizedRecoverySuggestion();
    }
    // Reached by errors of the networker's domain whose code is no failure status, so the status
    // test above has to come first.
    if (error.domain() == RZNetworkerDomain || error.domain() == RZNetworkerTransportErrorDomain)
        return RZLocalizedString(QStringLiteral("Please check your network connection and try again"));
    return error.localizedDescription();
}

} // namespace

RZCardSetsViewController::RZCardSetsViewController(QObject *parent)
    : ui::ViewController(parent)
    , m_providerFactory([] { return std::unique_ptr<RZCardProvider>(RZQuizletCardProvider::defaultProvider()); })
{
    setObjectName(QStringLiteral("cardSets"));
    setTitle(RZLocalizedString(QStringLiteral("Card Sets")));
    navigationItem().setRightBarButtonItem(rzbrowse::makeBarItem(
        RZLocalizedString(QStringLiteral("Done")), QStringLiteral("doneButton"), this, [this] { done(); }));
}

RZCardSetsViewController::~RZCardSetsViewController()
{
    if (m_search)
        m_search->cancel();
    for (const std::shared_ptr<RZNetworkTask> &fetch : std::as_const(m_fetches))
        fetch->cancel();
}

// The importer is bound to one library and so is replaced along with it. Without a library there
// is no importer, and a fetched set then ends as errored in importCardSet.
void RZCardSetsViewController::setLibrary(RZLibrary *library)
{
    m_library = library;
    m_importer = library ? std::make_unique<RZCloudCardSetImporter>(library) : nullptr;
}

// Makes a provider just to see whether there is one and drops it again, so the answer follows the
// factory's state at the moment of the call.
bool RZCardSetsViewController::isServiceSetUp() const
{
    return m_providerFactory && m_providerFactory() != nullptr;
}

QString RZCardSetsViewController::notSetUpExplanation(RZQuizletAPIRequestBuilder::SettingsProblem problem)
{
    using Problem = RZQuizletAPIRequestBuilder::SettingsProblem;
    const QString &address = RZQuizletAPIRequestBuilder::kBaseAddressKey;
    const QString &clientID = RZQuizletAPIRequestBuilder::kClientIdentifierKey;
    QString what;
    QStringList keys;
    switch (problem) {
    case Problem::NoAddress:
        what
            = RZLocalizedString(QStringLiteral("Set the card set service's address (%1) in the program's settings file "
                                               "to search its public card sets."))
                  .arg(address);
        keys = { address };
        break;
    case Problem::NoClientIdentifier:
        what = RZLocalizedString(QStringLiteral("Set the client identifier (%1) in the program's settings file to "
                                                "search the card set service's public card sets."))
                   .arg(clientID);
        keys = { clientID };
        break;
    case Problem::AddressNotHttps:
        what = RZLocalizedString(QStringLiteral("The card set service's address (%1) must begin with https://; plain "
                                                "http is taken only for a service on this computer. Change the "
                                                "address in the program's settings file to search its public card "
                                                "sets."))
                   .arg(address);
        keys = { address };
        break;
    // None is reached when the factory answers null although the settings show no problem; it
    // shares the text that names both settings.
    case Problem::None:
    case Problem::NoAddressNorClientIdentifier:
        what = RZLocalizedString(QStringLiteral("Set the card set service's address (%1) and the client identifier "
                                                "(%2) in the program's settings file to search its public card sets."))
                   .arg(address, clientID);
        keys = { address, clientID };
        break;
    }
    // Where the settings are and how a setting is written there, since no screen sets these; the
    // running program writes the file itself, so it is edited while the program is closed.
    QStringList lines;
    // One line for each missing setting, in the form key=value; when both are missing the address
    // comes first and the client identifier second.
    for (const QString &key : std::as_const(keys)) {
        lines.append(key
            + (key == address ? RZLocalizedString(QStringLiteral("=https://the service's address/"))
                              : RZLocalizedString(QStringLiteral("=your client identifier"))));
    }
    const QString where = RZLocalizedString(QStringLiteral("The settings file is %1. With the program closed, add to "
                                                           "its [General] section a line for each setting:"))
                              .arg(QDir::toNativeSeparators(ns::UserDefaults::standardUserDefaults().filePath()));
    return what + QStringLiteral("\n\n") + where + QStringLiteral("\n") + lines.join(QLatin1Char('\n'));
}

// Sets that have not been touched have no entry in m_looks and get the fresh look, which shows the
// card count.
RZCardSetCell::Look RZCardSetsViewController::lookOfCardSet(const RZCloudCardSet *cardSet) const
{
    return m_looks.value(cardSet, RZCardSetCell::enterReusedState());
}

int RZCardSetsViewController::numberOfRows() const
{
    return int(m_fetchedCardSets.size()) + (m_shouldShowLoadMoreButton ? 1 : 0);
}

bool RZCardSetsViewController::isLoadMoreRow(int row) const
{
    // The load-more row follows the last set: with 20 sets fetched and more available there are 21
    // rows, and row 20 is this one.
    return m_shouldShowLoadMoreButton && row == m_fetchedCardSets.size();
}

void RZCardSetsViewController::searchBarSearchButtonClicked()
{
    const QString text = m_searchField ? m_searchField->text().trimmed() : QString();
    if (text.isEmpty())
        return;
    // A new query object is made even for the same text, since the callbacks tell a current search
    // from an older one by comparing pointers, not texts.
    m_query = std::make_shared<RZCardProviderQuery>(text);
    performQuery(m_query, false);
    m_searchField->clearFocus();
}

// Starts a new search, or fetches a further page for the same query. The provider lives only for
// this call; the task is kept in m_search so that a later search or the destructor can cancel it.
void RZCardSetsViewController::performQuery(const std::shared_ptr<RZCardProviderQuery> &query, bool byLoadMoreButton)
{
    std::unique_ptr<RZCardProvider> provider = m_providerFactory ? m_providerFactory() : nullptr;
    if (!provider) {
        showServiceState();
        return;
    }
    if (byLoadMoreButton) {
        // A second click on the load-more row while its page is on the way does nothing, so the
        // same page is not requested twice.
        if (m_loadingMore)
            return;
        m_loadingMore = true;
    } else {
        // The older search's answer would be dropped anyway.
        if (m_search)
            m_search->cancel();
        // Once the query has changed, callbacks of an older load-more return early and leave this
        // flag as it is, so the new search has to clear it here.
        m_loadingMore = false;
        startSearchIndicatorAnimation();
    }
    // The callbacks may run after the screen is gone. The guarded pointer becomes null with the
    // screen, and each callback tests it before touching a member.
    const QPointer<RZCardSetsViewController> self(this);
    m_search = provider->fetchCardSetsForQuery(
        query,
        [self, query, byLoadMoreButton](const std::shared_ptr<const RZCardProviderCardSetsFetchResponse> &response) {
            if (self && query == self->m_query)
                self->showSearchResults(query, byLoadMoreButton, response);
        },
        [self, query](const ns::Error &error) {
            if (!self || query != self->m_query)
                return;
            // A cancelled search of the current query also ends here: the flag and the indicator
            // are reset as after a failure, just without an alert.
            self->m_loadingMore = false;
            self->stopSearchIndicatorAnimation();
            if (!isCancellation(error))
                self->presentSearchFailureError(error);
        });
}

// Takes an answer into the table. A further page is added behind the sets already shown, so 20
// sets and a page of 20 make 40 with their looks kept, while a new search replaces the list. A
// null response counts as an empty one with no further page.
void RZCardSetsViewController::showSearchResults(const std::shared_ptr<RZCardProviderQuery> &query,
    bool byLoadMoreButton, const std::shared_ptr<const RZCardProviderCardSetsFetchResponse> &response)
{
    Q_UNUSED(query);
    m_loadingMore = false;
    m_shouldShowLoadMoreButton = response && response->moreSetsAvailable();
    const QList<std::shared_ptr<RZCloudCardSet>> sets
        = response ? response->cardSets() : QList<std::shared_ptr<RZCloudCardSet>>();
    if (byLoadMoreButton && !m_fetchedCardSets.isEmpty()) {
        m_fetchedCardSets.append(sets);
        m_tableView->reloadData();
    } else {
        m_fetchedCardSets = sets;
        // The looks are kept by address and belong to the sets just replaced. Fetches of those
        // sets go on and are still imported; they merely have no row to show it.
        m_looks.clear();
        m_tableView->reloadData();
        if (numberOfRows() > 0)
            m_tableView->scrollToTop();
    }
    stopSearchIndicatorAnimation();
}

void RZCardSetsViewController::presentSearchFailureError(const ns::Error &error)
{
    // The log gets the error's debug description, while the alert gets the shorter text made for
    // the user.
    qCWarning(lcExchangeScreens).noquote() << QStringLiteral("SEARCH FAILED: %1").arg(error.debugDescription());
    presentAlert(RZLocalizedString(QStringLiteral("Search Failed")), failureMessage(error));
}

void RZCardSetsViewController::chooseRow(int row)
{
    if (isLoadMoreRow(row)) {
        performQuery(m_query, true);
        return;
    }
    // value() answers null for a row outside the list, so a stale row number ends quietly at the
    // next test.
    const std::shared_ptr<RZCloudCardSet> cardSet = m_fetchedCardSets.value(row);
    if (!cardSet)
        return;
    // The downloading look stays on through the import as well, so a set cannot be started twice
    // between its fetch and its import. An errored row has neither mark and passes.
    const RZCardSetCell::Look look = lookOfCardSet(cardSet.get());
    if (look.showsDownloadIndicator || look.accessory == RZCardSetCell::Accessory::Checkmark)
        return;
    // A set that failed may keep the cards and pictures of its attempt: it starts afresh.
    cardSet->removeCards();
    cardSet->cleanupCaches();
    fetchCardsOfSet(cardSet);
}

// Starts the first half of a download: the row takes its downloading look, the task goes into
// m_fetches, and the callback either settles the row or passes the set on to importCardSet.
void RZCardSetsViewController::fetchCardsOfSet(const std::shared_ptr<RZCloudCardSet> &cardSet)
{
    std::unique_ptr<RZCardProvider> provider = m_providerFactory ? m_providerFactory() : nullptr;
    if (!provider) {
        showServiceState();
        return;
    }
    setLook(cardSet.get(), RZCardSetCell::enterDownloadingState(lookOfCardSet(cardSet.get())));
    const QPointer<RZCardSetsViewController> self(this);
    // The callback shares ownership of the set, so the raw pointer used as its key stays valid
    // even after a new search has dropped the set from the list.
    m_fetches.insert(cardSet.get(), provider->fetchCardsForCardSet(cardSet, [self, cardSet](const ns::Error &error) {
        if (!self)
            return;
        // Removed whatever the outcome, because the Cancel Download action is offered for as long
        // as the set has an entry here. During the import that follows there is no entry, and so
        // no cancelling.
        self->m_fetches.remove(cardSet.get());
        if (isCancellation(error)) {
            // A cancelled fetch is no error: the row goes back to its card count, with no alert
            // and no warning in the log.
            self->setLook(cardSet.get(), RZCardSetCell::enterReusedState());
            return;
        }
        if (error) {
            self->setLook(cardSet.get(), RZCardSetCell::enterErroredState(self->lookOfCardSet(cardSet.get())));
            qCWarning(lcExchangeScreens).noquote()
                << QStringLiteral("CARDS FETCH ERROR: %1").arg(error.debugDescription());
            self->presentFetchFailureError(error, *cardSet);
            return;
        }
        self->importCardSet(cardSet);
    }));
}

// Second half of a download: puts the fetched cards into the library. Only a successful import
// gives the row its tick, so the tick means that the set was imported and not merely fetched.
void RZCardSetsViewController::importCardSet(const std::shared_ptr<RZCloudCardSet> &cardSet)
{
    // Without a library nothing can be imported: the row becomes errored and can be chosen again,
    // and the caches are cleaned here because no import callback will do it.
    if (!m_importer) {
        setLook(cardSet.get(), RZCardSetCell::enterErroredState(lookOfCardSet(cardSet.get())));
        cardSet->cleanupCaches();
        return;
    }
    const QPointer<RZCardSetsViewController> self(this);
    m_importer->importCloudCardSet(cardSet, [self, cardSet](const ns::Error &error) {
        // Comes before the test of the screen, so that the caches are cleaned after success and
        // failure alike, and also when the screen was closed during the import.
        cardSet->cleanupCaches();
        if (!self)
            return;
        if (error) {
            QStringList cards;
            // cards() may hold no list at all; an empty one stands in for it, and the log line
            // then names the set without cards.
            for (const RZCard &card : cardSet->cards().value_or(QList<RZCard>()))
                cards.append(card.description());
            qCWarning(lcExchangeScreens).noquote()
                << QStringLiteral("Cards for card set \"%1\" by %2: %3")
                       .arg(cardSet->metadata().title, cardSet->metadata().author, cards.join(QStringLiteral(", ")));
            // The import left nothing behind: the set can be tried again.
            self->setLook(cardSet.get(), RZCardSetCell::enterErroredState(self->lookOfCardSet(cardSet.get())));
            return;
        }
        self->setLook(cardSet.get(), RZCardSetCell::enterDownloadedState(self->lookOfCardSet(cardSet.get())));
    });
}

void RZCardSetsViewController::presentFetchFailureError(const ns::Error &error, const RZCloudCardSet &cardSet)
{
    presentAlert(RZLocalizedString(QStringLiteral("Could not fetch cards for %1")).arg(cardSet.metadata().title),
        failureMessage(error));
}

// Only asks the task to stop. The row and m_fetches are put right by the fetch's own callback when
// it receives the cancellation; a row whose set has no running fetch is left alone.
void RZCardSetsViewController::cancelDownloadAtRow(int row)
{
    const std::shared_ptr<RZCloudCardSet> cardSet = m_fetchedCardSets.value(row);
    if (const std::shared_ptr<RZNetworkTask> fetch = cardSet ? m_fetches.value(cardSet.get()) : nullptr)
        fetch->cancel();
}

void RZCardSetsViewController::setLook(const RZCloudCardSet *cardSet, const RZCardSetCell::Look &look)
{
    // A set of an earlier search is no longer shown, and its address may come to another.
    const bool shown = std::any_of(m_fetchedCardSets.cbegin(), m_fetchedCardSets.cend(),
        [cardSet](const std::shared_ptr<RZCloudCardSet> &candidate) { return candidate.get() == cardSet; });
    if (!shown)
        return;
    m_looks.insert(cardSet, look);
    // A repaint is enough, as the delegate asks for the look each time it paints and a look
    // changes neither the number nor the height of rows. There may be no table yet if the view has
    // not been loaded.
    if (m_tableView)
        m_tableView->viewport()->update();
}

void RZCardSetsViewController::presentAlert(const QString &title, const QString &message)
{
    // Shown as written, as the service's texts are.
    auto alert = ui::AlertController::alertControllerWithTitle(title, message);
    alert->addAction({ QStringLiteral("OK"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, view());
}

void RZCardSetsViewController::done()
{
    // Inside a navigation controller it is that controller which was presented, so it is the one
    // to dismiss; a screen shown on its own dismisses itself.
    ui::ViewController *presented
        = navigationController() ? static_cast<ui::ViewController *>(navigationController()) : this;
    presented->dismissViewController(true);
}

ui::TableView *RZCardSetsViewController::tableView()
{
    // Called for its effect: the table is made in loadView, so the view has to be there before the
    // pointer is returned.
    view();
    return m_tableView;
}

void RZCardSetsViewController::startSearchIndicatorAnimation()
{
    // Recorded even when there are no pages yet; showServiceState reads it later to choose between
    // the indicator and the table.
    m_searching = true;
    if (m_pages)
        m_pages->setCurrentWidget(m_searchIndicator);
}

void RZCardSetsViewController::stopSearchIndicatorAnimation()
{
    m_searching = false;
    if (m_pages)
        m_pages->setCurrentWidget(m_tableView);
}

// Brings the field and the pages in line with the settings. It runs each time the screen is about
// to appear, and when a search or a fetch gets no provider.
void RZCardSetsViewController::showServiceState()
{
    const bool setUp = isServiceSetUp();
    m_searchField->setEnabled(setUp);
    if (!setUp) {
        // The text is made anew each time, since the settings may have a different problem than
        // when the view was built.
        if (auto *explanation = m_notSetUpView->findChild<QLabel *>(QStringLiteral("explanationText")))
            explanation->setText(notSetUpExplanation(RZQuizletAPIRequestBuilder::settingsProblem()));
        m_pages->setCurrentWidget(m_notSetUpView);
    } else if (m_pages->currentWidget() == m_notSetUpView)
        m_pages->setCurrentWidget(m_searching ? m_searchIndicator.data() : static_cast<QWidget *>(m_tableView));
}

// Builds the search field above a stack of three pages. The members are guarded pointers because
// the widgets belong to the root widget and go with it.
QWidget *RZCardSetsViewController::loadView()
{
    auto *root = new QWidget;
    root->setMinimumSize(kMinimumSize);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);

    m_searchField = new QLineEdit(root);
    m_searchField->setObjectName(QStringLiteral("searchField"));
    m_searchField->setPlaceholderText(RZLocalizedString(QStringLiteral("Search Card Sets")));
    m_searchField->setAccessibleName(RZLocalizedString(QStringLiteral("Search Card Sets")));
    m_searchField->setClearButtonEnabled(true);
    connect(m_searchField, &QLineEdit::returnPressed, this, [this] { searchBarSearchButtonClicked(); });
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(8, 8, 8, 4);
    searchRow->addWidget(m_searchField);
    layout->addLayout(searchRow);

    m_pages = new QStackedWidget(root);
    auto *table = new RZTableView(m_pages);
    table->setObjectName(QStringLiteral("cardSetsTable"));
    table->setAccessibleName(title());
    // The delegate reads the sets and looks through this function at each paint, so it needs no
    // notice when they change. It is a child of the table, which therefore owns it.
    table->registerCellDelegate(kCardSetCell,
        new RZCardSetCell(
            [this](int row) -> std::optional<RZCardSetCell::Row> {
                const std::shared_ptr<RZCloudCardSet> cardSet = m_fetchedCardSets.value(row);
                if (!cardSet)
                    return std::nullopt;
                return RZCardSetCell::Row { RZCardSetCellViewModel(*cardSet), lookOfCardSet(cardSet.get()) };
            },
            table));
    table->setDataSource(this);
    table->setDelegate(this);
    m_tableView = table;
    // The first page added to a stacked widget becomes its current one, so the table is in front
    // until showServiceState or a search chooses otherwise.
    m_pages->addWidget(table);

    m_searchIndicator = new QWidget(m_pages);
    m_searchIndicator->setObjectName(QStringLiteral("searchIndicator"));
    auto *indicatorLayout = new QVBoxLayout(m_searchIndicator);
    // The stretches of 1 above and 2 below put the bar a third of the way down: of 300 free
    // pixels, 100 lie above it and 200 below.
    indicatorLayout->addStretch(1);
    auto *busy = new QProgressBar(m_searchIndicator);
    // A range from 0 to 0 makes the bar show movement instead of a percentage, as the length of a
    // search is not known.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setMaximumWidth(200);
    indicatorLayout->addWidget(busy, 0, Qt::AlignHCenter);
    indicatorLayout->addStretch(2);
    m_pages->addWidget(m_searchIndicator);

    m_notSetUpView = rzbrowse::makeExplanationView(RZLocalizedString(QStringLiteral("Web Card Sets Are Not Set Up")),
        notSetUpExplanation(RZQuizletAPIRequestBuilder::settingsProblem()), m_pages);
    m_notSetUpView->setObjectName(QStringLiteral("notSetUpView"));
    m_pages->addWidget(m_notSetUpView);
    layout->addWidget(m_pages, 1);
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), root, [this] { done(); });
    // Escape closes the screen only while the focus is on the root or a widget inside it, so other
    // windows keep their own use of the key.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    return root;
}

void RZCardSetsViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    showServiceState();
}

void RZCardSetsViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    // The screen is opened to search: what the user types goes into the field at once.
    if (m_searchField->isEnabled())
        m_searchField->setFocus(Qt::OtherFocusReason);
}

int RZCardSetsViewController::numberOfRows(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    Q_UNUSED(section);
    return numberOfRows();
}

// Describes a row to the table. The card-set cell is painted by the delegate from its own source;
// the texts given here come from the same view model, so the two agree.
ui::TableViewCell RZCardSetsViewController::cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const
{
    Q_UNUSED(table);
    ui::TableViewCell cell;
    if (isLoadMoreRow(int(indexPath.row()))) {
        cell.reuseIdentifier = kLoadMoreCell;
        cell.text = RZLocalizedString(QStringLiteral("Load More Sets"));
        cell.textColor = QPalette().color(QPalette::Highlight);
        return cell;
    }
    // A row past the end of the list gives a card-set cell without text, for which the delegate
    // paints nothing.
    const std::shared_ptr<RZCloudCardSet> cardSet = m_fetchedCardSets.value(indexPath.row());
    cell.reuseIdentifier = kCardSetCell;
    if (cardSet) {
        const RZCardSetCellViewModel model(*cardSet);
        cell.text = model.title;
        cell.detailText = model.details;
    }
    return cell;
}

void RZCardSetsViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    // Deselected at once, so that a click acts like a button and leaves no row marked.
    table->deselectRow(indexPath);
    chooseRow(int(indexPath.row()));
}

QList<ui::TableRowAction> RZCardSetsViewController::trailingActions(
    ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    // The load-more row lies one past the last set, so value() gives null for it and it gets no
    // action.
    const std::shared_ptr<RZCloudCardSet> cardSet = m_fetchedCardSets.value(indexPath.row());
    if (!cardSet || !m_fetches.contains(cardSet.get()))
        return {};
    // The action uses the path it is handed when pressed, and cancelDownloadAtRow looks the fetch
    // up again, so pressing it after the fetch has ended does nothing.
    return { { RZLocalizedString(QStringLiteral("Cancel Download")), ui::TableRowAction::Style::Normal,
        [this](const ns::IndexPath &path) { cancelDownloadAtRow(int(path.row())); } } };
}
