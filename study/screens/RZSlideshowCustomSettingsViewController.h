#pragma once

#include "platform/ui/RZRadioListViewController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZBrowseStoryboardNames.h"
#include "study/screens/RZMultipleChoiceSettingsViewController.h"
#include "study/screens/RZSlideshowChooserViewController.h"
#include "study/screens/RZStudyCaseSelectionViewController.h"

#include <QPointer>
#include <QSize>
#include <memory>

class RZCase;
class RZCasesController;
class RZSlideshow;

// The settings of a custom session (prompt facet, response facets, notes limit, note
// selection, multiple choice) and the rows that begin it or continue the stored one. The
// sub-screens' choices reach the slideshow when this screen comes back on screen.
class RZSlideshowCustomSettingsViewController : public ui::ViewController,
                                                public RZCasesControllerReceiver,
                                                private ui::TableViewDataSource,
                                                private ui::TableViewDelegate
{
    Q_OBJECT

public:
    // The rows are told apart by these tags.
    enum CellTag {
        ContinueCell = 0,
        BeginCell = 1,
        PromptCell = 2,
        ResponseCell = 3,
        MaximumNotesCell = 4,
        NoteSelectionCell = 5,
        MultipleChoiceCell = 6,
    };
    static constexpr QSize kPopoverSize { 320, 600 };

    explicit RZSlideshowCustomSettingsViewController(QObject *parent = nullptr);
    ~RZSlideshowCustomSettingsViewController() override;

    // Not owned; gone once the chooser closes.
    RZSlideshowChooserViewController *chooserViewController() const { return m_chooserViewController; }
    void setChooserViewController(RZSlideshowChooserViewController *chooser) { m_chooserViewController = chooser; }
    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override;

    RZSlideshow *slideshow() const { return m_slideshow; }
    RZCase *selectedCase() const { return m_selectedCase; }

    // The maximum list's index for the slideshow's limit; -1 when no entry matches it.
    qsizetype indexWithMaximumLimit() const;
    // 0 turns the limit off and keeps the stored maximum; any other entry turns it on with
    // the entry's number.
    void setMaximumLimitWithIndex(qsizetype index);

    // What the rows show.
    const QString &promptLabel() const { return m_promptLabel; }
    const QString &responseLabel() const { return m_responseLabel; }
    const QString &maximumNotesLabel() const { return m_maximumNotesLabel; }
    const QString &noteSelectionLabel() const { return m_noteSelectionLabel; }
    const QString &multipleChoiceLabel() const { return m_multipleChoiceLabel; }
    bool continueCellIsEnabled() const;
    static QString noteSelectionLabelText(bool onlyDueNotes, const RZCase *selectedCase);
    static QString multipleChoiceLabelText(bool multipleChoiceQuiz, bool shuffleWrongChoices);

    // The sub-screens while they are shown.
    RZRadioListViewController *promptViewController() const { return m_promptViewController; }
    RZRadioListViewController *responseViewController() const { return m_responseViewController; }
    RZRadioListViewController *maximumNotesViewController() const { return m_maximumNotesViewController; }
    RZStudyCaseSelectionViewController *studyCaseSelectionViewController() const
    {
        return m_studyCaseSelectionViewController;
    }
    RZMultipleChoiceSettingsViewController *multipleChoiceSettingsViewController() const
    {
        return m_multipleChoiceSettingsViewController;
    }

    // As a tap on the row with that tag does.
    void tapCellWithTag(int tag);
    ui::TableView *tableView();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender) override;

private:
    int numberOfSections(ui::TableView *table) const override;
    int numberOfRows(ui::TableView *table, int section) const override;
    ui::TableViewCell cellForRow(ui::TableView *table, const ns::IndexPath &indexPath) const override;
    std::optional<ns::IndexPath> willSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;
    void didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath) override;

    void takeOverSubScreenChoices();
    void setDefaultNoteSelection();
    void beginSlideshow();
    void continueSlideshow();
    ui::ViewController *rootViewController();

    std::shared_ptr<RZCasesController> m_casesController;
    QPointer<RZSlideshowChooserViewController> m_chooserViewController;
    RZSlideshow *m_slideshow = nullptr;
    RZCase *m_selectedCase = nullptr;
    // The default note selection applies only the first time the screen appears; later the
    // user's choice stands.
    bool m_noteSelectionChosen = false;
    QPointer<RZRadioListViewController> m_promptViewController;
    QPointer<RZRadioListViewController> m_responseViewController;
    QPointer<RZRadioListViewController> m_maximumNotesViewController;
    QPointer<RZStudyCaseSelectionViewController> m_studyCaseSelectionViewController;
    QPointer<RZMultipleChoiceSettingsViewController> m_multipleChoiceSettingsViewController;
    QString m_promptLabel;
    QString m_responseLabel;
    QString m_maximumNotesLabel;
    QString m_noteSelectionLabel;
    QString m_multipleChoiceLabel;
    QPointer<ui::TableView> m_tableView;
};
