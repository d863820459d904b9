#pragma once

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QSize>

class QCheckBox;
class RZCase;
class RZSlideshow;

// Which notes a custom session studies: a switch for the due notes only, and the list of
// cases to take them from ("All Notes", "Recently Incorrect", then every user case in tree
// order), one of them checked.
class RZStudyCaseSelectionViewController : public ui::ViewController,
                                           private ui::TableViewDataSource,
                                           private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr QSize kPopoverSize { 320, 600 };

    explicit RZStudyCaseSelectionViewController(QObject *parent = nullptr);

    RZSlideshow *slideshow() const { return m_slideshow; }
    void setSlideshow(RZSlideshow *slideshow) { m_slideshow = slideshow; }
    RZCase *selectedCase() const { return m_selectedCase; }
    void setSelectedCase(RZCase *aCase) { m_selectedCase = aCase; }
    // Made on first use, dropped when the screen disappears.
    const QList<RZCase *> &cases();

    void changeOnlyDueNotes(bool onlyDueNotes);
    // As a tap on the case's row does.
    void selectCaseAtRow(qsizetype row);

    ui::TableView *tableView();
    QCheckBox *onlyDueNotesSwitch();

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

private:
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    QString titleForHeader(ui::TableView *table, int section) const override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

    RZSlideshow *m_slideshow = nullptr;
    RZCase *m_selectedCase = nullptr;
    QList<RZCase *> m_cachedCases;
    bool m_casesCached = false;
    QPointer<ui::TableView> m_tableView;
    QPointer<QCheckBox> m_onlyDueNotesSwitch;
};
