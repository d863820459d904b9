#pragma once

#include "browse/screens/RZMoveScreenLayout.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZBrowseStoryboardNames.h"

#include <QPointF>
#include <QPointer>
#include <memory>
#include <optional>

class RZNote;

// Moves or copies the notes selected in the cases controller into a stack the user picks:
// the groups and stacks of the library in tree order, of which only stacks can be chosen,
// and when moving only those that hold none of the notes already.
class RZMoveNotesViewController : public ui::ViewController,
                                  public RZMoveNotesReceiver,
                                  private ui::TableViewDataSource,
                                  private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr double kDismissDelay = 1.2;
    static constexpr double kDropSeconds = 0.5;
    // The icon fades once it has nearly landed.
    static constexpr double kIconFadeDelay = 0.7;
    static constexpr double kIconFadeSeconds = 0.4;

    explicit RZMoveNotesViewController(QObject *parent = nullptr);

    const std::shared_ptr<RZCasesController> &casesController() const { return m_casesController; }
    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override
    {
        m_casesController = casesController;
    }
    bool copyNotes() const { return m_copyNotes; }
    void setCopyNotes(bool copyNotes) override { m_copyNotes = copyNotes; }

    // The rows, built once per appearance.
    const QList<RZCase *> &cases() const;
    bool canSelectItem(RZCase *aCase) const;
    bool canSelectRow(int row) const;
    QString overlayTitle() const;
    QString overlayDescription() const;

    // Moves (to the end of the stack) or copies the selected notes, saves, and closes the
    // screen a moment later. Rows that cannot be chosen change nothing.
    void chooseRow(int row);
    // Where the dropping note icon is at `progress` (0 to 1) of its way from `start` to
    // `target`: a quadratic curve that rises to the top of the screen first.
    static QPointF dropPosition(const QPointF &start, const QPointF &target, double progress);
    void dismiss();
    // Closes the screen and leaves the notes where they are, as its Cancel button does.
    void cancel();

    ui::TableView *tableView();

Q_SIGNALS:
    // The notes have gone; the list that opened the screen shows them anew.
    void completedNotesMove();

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
    const QList<RZNote *> &notes() const;
    void beginIconAnimation();
    void dropCaches();

    std::shared_ptr<RZCasesController> m_casesController;
    bool m_copyNotes = false;
    mutable std::optional<QList<RZCase *>> m_cachedCases;
    mutable std::optional<QList<RZNote *>> m_notes;
    browse::MoveScreenLayout m_layout;
};
