#pragma once

#include "exchange/RZCardProvider.h"
#include "exchange/RZCloudCardSetImporter.h"
#include "exchange/RZQuizletAPIRequestBuilder.h"
#include "exchange/screens/RZCardSetCell.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "store/RZLibraryReceiver.h"

#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QStackedWidget>
#include <functional>
#include <memory>

class RZNetworkTask;

// Searches the public card sets of the web service page by page, and downloads a set into the
// library as a new stack with one click on its row. While the service is not set up the screen
// says so and sends nothing.
class RZCardSetsViewController : public ui::ViewController,
                                 public RZLibraryReceiver,
                                 private ui::TableViewDataSource,
                                 private ui::TableViewDelegate
{
    Q_OBJECT

public:
    using ProviderFactory = std::function<std::unique_ptr<RZCardProvider>()>;

    // The window opens with room for a card set's row; a phone's window, or a small screen,
    // gives it less, down to the minimum.
    static constexpr QSize kPreferredSize { 520, 600 };
    static constexpr QSize kMinimumSize { 320, 360 };

    explicit RZCardSetsViewController(QObject *parent = nullptr);
    ~RZCardSetsViewController() override;

    RZLibrary *library() const { return m_library; }
    void setLibrary(RZLibrary *library) override;
    // A new provider for every search and every fetch; the service's own, from the settings,
    // unless replaced. One that answers null means the service is not set up.
    void setProviderFactory(ProviderFactory factory) { m_providerFactory = std::move(factory); }
    bool isServiceSetUp() const;
    // What the screen says while the service is not set up: what to set, and for an address
    // that is not taken, that it must begin with https.
    static QString notSetUpExplanation(RZQuizletAPIRequestBuilder::SettingsProblem problem);

    const std::shared_ptr<RZCardProviderQuery> &query() const { return m_query; }
    const QList<std::shared_ptr<RZCloudCardSet>> &fetchedCardSets() const { return m_fetchedCardSets; }
    bool shouldShowLoadMoreButton() const { return m_shouldShowLoadMoreButton; }
    bool isSearching() const { return m_searching; }
    // How the row of the set looks now.
    RZCardSetCell::Look lookOfCardSet(const RZCloudCardSet *cardSet) const;
    // Rows: one per set, and the load-more row while a further page exists.
    int numberOfRows() const;
    bool isLoadMoreRow(int row) const;
    // Fetches of sets under way; their imports follow them.
    int fetchesInProgress() const { return int(m_fetches.size()); }

    // The search field's search: a new query from the text, or nothing for empty text.
    void searchBarSearchButtonClicked();
    void performQuery(const std::shared_ptr<RZCardProviderQuery> &query, bool byLoadMoreButton);
    // A click on a row: the next page, or the set's download; a set downloaded, or downloading,
    // is left alone.
    void chooseRow(int row);
    // Stops the fetch of the set of that row; it can be chosen again afterwards.
    void cancelDownloadAtRow(int row);
    void done();

    ui::TableView *tableView();
    QLineEdit *searchField() const { return m_searchField; }

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

private:
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    QList<ui::TableRowAction> trailingActions(ui::TableView *table, const ns::IndexPath &indexPath) override;

    void startSearchIndicatorAnimation();
    void stopSearchIndicatorAnimation();
    void showSearchResults(const std::shared_ptr<RZCardProviderQuery> &query, bool byLoadMoreButton,
        const std::shared_ptr<const RZCardProviderCardSetsFetchResponse> &response);
    void presentSearchFailureError(const ns::Error &error);
    void presentFetchFailureError(const ns::Error &error, const RZCloudCardSet &cardSet);
    void fetchCardsOfSet(const std::shared_ptr<RZCloudCardSet> &cardSet);
    void importCardSet(const std::shared_ptr<RZCloudCardSet> &cardSet);
    void setLook(const RZCloudCardSet *cardSet, const RZCardSetCell::Look &look);
    void presentAlert(const QString &title, const QString &message);
    void showServiceState();

    RZLibrary *m_library = nullptr;
    std::unique_ptr<RZCloudCardSetImporter> m_importer;
    ProviderFactory m_providerFactory;
    std::shared_ptr<RZCardProviderQuery> m_query;
    QList<std::shared_ptr<RZCloudCardSet>> m_fetchedCardSets;
    QHash<const RZCloudCardSet *, RZCardSetCell::Look> m_looks;
    QHash<const RZCloudCardSet *, std::shared_ptr<RZNetworkTask>> m_fetches;
    std::shared_ptr<RZNetworkTask> m_search;
    bool m_shouldShowLoadMoreButton = false;
    bool m_searching = false;
    bool m_loadingMore = false;

    QPointer<ui::TableView> m_tableView;
    QPointer<QLineEdit> m_searchField;
    QPointer<QStackedWidget> m_pages;
    QPointer<QWidget> m_searchIndicator;
    QPointer<QWidget> m_notSetUpView;
};
