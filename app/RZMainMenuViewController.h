#pragma once

#include "app/RZMainMenuModel.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

class QAction;
class QIcon;
class RZAppDelegate;

// The phone's main menu in the side drawer's left panel: a tap on an item makes its screen
// the drawer's centre, runs a menu action or opens an address.
class RZMainMenuViewController : public ui::ViewController, public ui::TableViewDataSource, public ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr int kFirstSectionRowHeight = 60;
    static constexpr int kRowHeight = 45;
    static constexpr int kSectionHeaderHeight = 26;
    static constexpr double kToggleBounceDurationFactor = 0.5;

    explicit RZMainMenuViewController(RZAppDelegate *appDelegate);

    // The item's picture, with its highlighted form for a selected row; empty when the
    // program carries no picture of that name.
    static QIcon iconForItem(const RZMainMenuItem &item);
    // The menu button's drawing in that colour.
    static QIcon showMenuIcon(const QColor &colour);
    // A bar button that opens and closes the menu, drawn in the colour of its bar's text.
    QAction *createShowMenuBarButtonItem(const QColor &colour);
    void toggleMenuList();
    void updateMenu();
    void updateDisplayedController();
    // After row `indexPath` was selected; whether the drawer's centre changed.
    bool updateForSelectedRow(const ns::IndexPath &indexPath);

    const QList<RZMainMenuSection> &sections() const { return m_sections; }
    ui::TableView *tableView() { return m_table; }
    const RZMainMenuItem &item(const ns::IndexPath &indexPath) const;

    // Menu actions.
    void importFile();
    void showHelp();
    void emailSupport();

    // ui::TableViewDataSource
    int numberOfSections(ui::TableView *table) const override;
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    QString titleForHeader(ui::TableView *table, int section) const override;
    // ui::TableViewDelegate
    std::optional<ns::IndexPath> willSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    std::optional<ns::IndexPath> willDeselectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    int heightForRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ui::ViewController *wrappedInAuxiliaryNavigation(ui::ViewController *page);

    RZAppDelegate *m_appDelegate;
    ui::TableView *m_table = nullptr;
    QList<RZMainMenuSection> m_sections;
    ui::ViewController *m_contributions = nullptr;
    ui::ViewController *m_licenses = nullptr;
};
