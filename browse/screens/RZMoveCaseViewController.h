#pragma once

#include "browse/screens/RZMoveScreenLayout.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZBrowseStoryboardNames.h"

#include <QPointer>
#include <memory>
#include <optional>

class RZCollectionCase;

// Posted once a case has a new parent group (or none); the object is the moved RZCase *.
inline const QString RZMoveCaseViewControllerDidMoveCase = QStringLiteral("RZMoveCaseViewControllerDidMoveCase");

// Gives a case a new parent group, or none: one row per group of the library in tree order
// and a last row, "No Group". A case can never go into itself or a group below it.
class RZMoveCaseViewController : public ui::ViewController,
                                 public RZCaseSettingsReceiver,
                                 private ui::TableViewDataSource,
                                 private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr double kDismissDelay = 0.6;

    explicit RZMoveCaseViewController(QObject *parent = nullptr);

    RZCase *kase() const { return m_case; }
    void setKase(RZCase *aCase) { m_case = aCase; }
    void setEditedCase(RZCase *aCase) override { setKase(aCase); }
    const std::shared_ptr<RZCasesController> &casesController() const { return m_casesController; }
    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override
    {
        m_casesController = casesController;
    }

    // The group rows, built once per appearance.
    const QList<RZCollectionCase *> &cases() const;
    // Rows: the groups, then "No Group".
    int numberOfRows() const;
    // The group of a row; null for the "No Group" row.
    RZCollectionCase *groupAtRow(int row) const;
    // A group, or null for "No Group".
    bool canSelectItem(RZCollectionCase *group) const;
    bool canSelectRow(int row) const;
    // The row of the case's parent now (the last row for none).
    int checkedRow() const;
    QString overlayTitle() const;
    QString overlayDescription() const;

    // Moves the case under the row's group, saves and syncs, tells, and closes the screen
    // a moment later. Rows that cannot be chosen change nothing.
    void chooseRow(int row);
    void dismiss();

    ui::TableView *tableView();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    std::optional<ns::IndexPath> willSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

    RZCase *m_case = nullptr;
    std::shared_ptr<RZCasesController> m_casesController;
    mutable std::optional<QList<RZCollectionCase *>> m_cachedCases;
    browse::MoveScreenLayout m_layout;
};
