#pragma once

#include "platform/ui/RZRadioListViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "store/RZLibraryReceiver.h"

#include <QPointer>
#include <QSize>

class QCheckBox;
class RZSlideshow;

// The settings every session follows: the grade an unanswered note gets, the note order,
// grouping by stack, whether grading moves on at once, and the repeats of wrong notes. The
// lists' picks reach the slideshow when this screen comes back on screen; the switches write
// at once.
class RZSlideshowSettingsViewController : public ui::ViewController,
                                          public RZLibraryReceiver,
                                          private ui::TableViewDataSource,
                                          private ui::TableViewDelegate
{
    Q_OBJECT

public:
    static constexpr QSize kPopoverSize { 320, 600 };
    enum Row { DefaultGradeRow = 0, NoteOrderRow = 1 };

    explicit RZSlideshowSettingsViewController(QObject *parent = nullptr);

    void setLibrary(RZLibrary *library) override { m_library = library; }
    RZSlideshow *slideshow() const { return m_slideshow; }

    const QString &defaultGradeLabel() const { return m_defaultGradeLabel; }
    const QString &noteOrderLabel() const { return m_noteOrderLabel; }
    RZRadioListViewController *defaultGradeController() const { return m_defaultGradeController; }
    RZRadioListViewController *noteOrderController() const { return m_noteOrderController; }

    void changeGroupByStack(bool on);
    void changeGradingAdvances(bool on);
    void changeRepeatShortlyAfter(bool on);
    void changeRepeatAtEnd(bool on);

    // As a tap on the row does.
    void tapRow(Row row);
    ui::TableView *tableView();
    QCheckBox *gradingAdvancesSwitch();
    QCheckBox *repeatShortlyAfterSwitch();
    QCheckBox *repeatAtEndSwitch();
    QCheckBox *groupByStackSwitch();

protected:
    QWidget *loadView() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender) override;

private:
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

    QCheckBox *addSwitch(
        const QString &objectName, const QString &title, void (RZSlideshowSettingsViewController::*change)(bool));

    RZLibrary *m_library = nullptr;
    RZSlideshow *m_slideshow = nullptr;
    QPointer<RZRadioListViewController> m_defaultGradeController;
    QPointer<RZRadioListViewController> m_noteOrderController;
    QString m_defaultGradeLabel;
    QString m_noteOrderLabel;
    QPointer<ui::TableView> m_tableView;
    QPointer<QWidget> m_switches;
    QPointer<QCheckBox> m_gradingAdvancesSwitch;
    QPointer<QCheckBox> m_repeatShortlyAfterSwitch;
    QPointer<QCheckBox> m_repeatAtEndSwitch;
    QPointer<QCheckBox> m_groupByStackSwitch;
};
