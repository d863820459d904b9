#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

class RZNotesBrowserViewController;

// The notes browser's short list of actions: show the notes stacked or spread, refresh the
// due notes of the stack, lay the stack's template onto its notes, refresh every due note.
class RZNotesActionViewController final : public ui::ViewController,
                                          private ui::TableViewDataSource,
                                          private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr QSize kViewSize { 300, 300 };

    explicit RZNotesActionViewController(QObject *parent = nullptr);

    RZNotesBrowserViewController *notesBrowserViewController() const { return m_browser; }
    void setNotesBrowserViewController(RZNotesBrowserViewController *browser) { m_browser = browser; }

    bool rowIsEnabled(const ns::IndexPath &indexPath) const;
    // As a click on the row does: a disabled row does nothing.
    void chooseRow(const ns::IndexPath &indexPath);
    ui::TableView *tableView();

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;

private:
    int numberOfSections(ui::TableView *table) const override;
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    std::optional<ns::IndexPath> willSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

    QPointer<RZNotesBrowserViewController> m_browser;
    QPointer<ui::TableView> m_tableView;
};
