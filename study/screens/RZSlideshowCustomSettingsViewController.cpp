/*
 * Shows the settings of a custom study session as a table and starts or continues that session.
 * Tapping a settings row runs a segue; prepareForSegue fills the pushed screen and remembers it,
 * and on the way back viewWillAppear has takeOverSubScreenChoices store the choice in the shared
 * slideshow and rebuild the labels that cellForRow shows. The slideshow holds the settings
 * themselves, while the selected case lives only in this controller until a session is begun. The
 * cases controller has to be set before the view appears, because without its library there is no
 * slideshow and the settings cannot be changed.
 */
#include "study/screens/RZSlideshowCustomSettingsViewController.h"

#include "model/RZCase.h"
#include "model/RZSlideshow.h"
#include "model/RZSmartCase.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/RZRadioListViewController.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"
#include "study/RZSlideController.h"
#include "study/screens/RZMultipleChoiceSettingsViewController.h"
#include "study/screens/RZSlideshowChooserViewController.h"
#include "study/screens/RZSlideshowOptionTitles.h"
#include "study/screens/RZStudyCaseSelectionViewController.h"
#include "study/screens/RZStudySessionPreparation.h"
#include "study/screens/RZStudySessionPresenter.h"

#include <QApplication>
#include <QPalette>

namespace
{

using Tag = RZSlideshowCustomSettingsViewController::CellTag;

// The single definition of the table's layout. Section and row counts, tagAt and tapCellWithTag
// read it, so moving a tag here moves its row everywhere; ContinueCell, for example, is section 2,
// row 1.
const QList<QList<Tag>> &rowTags()
{
    static const QList<QList<Tag>> tags {
        { Tag::PromptCell, Tag::ResponseCell, Tag::MaximumNotesCell },
        { Tag::NoteSelectionCell, Tag::MultipleChoiceCell },
        { Tag::BeginCell, Tag::ContinueCell },
    };
    return tags;
}

// Gives nothing for a path outside the table. An unknown section yields an empty list from
// value(), so the row check then fails for every row; section 1, row 2 fails because that section
// has two rows.
std::optional<Tag> tagAt(const ns::IndexPath &indexPath)
{
    const QList<Tag> tags = rowTags().value(indexPath.section());
    if (indexPath.row() < 0 || indexPath.row() >= tags.size())
        return std::nullopt;
    return tags.at(indexPath.row());
}

// These names tie three places together: the constructor registers a segue under one, didSelectRow
// performs it, and prepareForSegue recognises it.
const QString kToPrompt = QStringLiteral("ToPrompt");
const QString kToResponse = QStringLiteral("ToResponse");
const QString kToMaximumNotes = QStringLiteral("ToMaximumNotes");
const QString kToNoteSelection = QStringLiteral("ToNoteSelection");
const QString kToMultipleChoice = QStringLiteral("ToMultipleChoice");

// Fills a pushed radio list and returns it, so that the caller can keep it and read the choice
// later. The segue must lead to a radio list, as the constructor arranges for the prompt, response
// and maximum segues. The title is passed untranslated and localized here.
RZRadioListViewController *setUpList(
    const ui::StoryboardSegue &segue, const QString &title, const QStringList &options, qsizetype selected)
{
    auto *list = qobject_cast<RZRadioListViewController *>(segue.destination);
    list->setTitle(RZLocalizedString(title));
    list->setOptions(options);
    list->setSelectedOptionIndex(selected);
    return list;
}

} // namespace

// Registers where each settings row leads. Nothing is read from the library yet; that waits until
// the view is loaded and appears.
RZSlideshowCustomSettingsViewController::RZSlideshowCustomSettingsViewController(QObject *parent)
    : ui::ViewController(parent)
{
    // The title is what the back button of the screens pushed on top shows.
    setTitle(RZLocalizedString(QStringLiteral("Study")));
    setPreferredContentSize(kPopoverSize);
    // One factory serves three segues, but each call makes a new list, so the screens share no
    // selection.
    const auto radioList = [] { return new RZRadioListViewController; };
    addSegue(kToPrompt, SegueKind::Push, radioList);
    addSegue(kToResponse, SegueKind::Push, radioList);
    addSegue(kToMaximumNotes, SegueKind::Push, radioList);
    addSegue(kToNoteSelection, SegueKind::Push, [] { return new RZStudyCaseSelectionViewController; });
    addSegue(kToMultipleChoice, SegueKind::Push, [] { return new RZMultipleChoiceSettingsViewController; });
}

RZSlideshowCustomSettingsViewController::~RZSlideshowCustomSettingsViewController() = default;

// Only stores the controller and shares its ownership. The slideshow and the labels follow at the
// next viewWillAppear.
void RZSlideshowCustomSettingsViewController::setCasesController(
    const std::shared_ptr<RZCasesController> &casesController)
{
    m_casesController = casesController;
}

// Translates the stored limit into an entry of the maximum list. Entry 0 stands for no limit and
// is also the answer without a slideshow; a negative result means that the stored number has no
// entry.
qsizetype RZSlideshowCustomSettingsViewController::indexWithMaximumLimit() const
{
    if (!m_slideshow)
        return 0;
    return RZSlideshowOptionTitles::indexWithMaximumLimit(m_slideshow->limitNotes(), m_slideshow->maximumNotes());
}

// The reverse of indexWithMaximumLimit. The limit is parsed from the entry's own text, so an entry
// reading "50" stores 50, and entries after the first have to stay plain numbers. Indexes outside
// the list change nothing.
void RZSlideshowCustomSettingsViewController::setMaximumLimitWithIndex(qsizetype index)
{
    const QStringList &titles = RZSlideshowOptionTitles::maximumTitles();
    if (!m_slideshow || index < 0 || index >= titles.size())
        return;
    if (index == 0) {
        // Only the flag is cleared; the stored number is kept.
        m_slideshow->setLimitNotes(false);
        return;
    }
    m_slideshow->setLimitNotes(true);
    m_slideshow->setMaximumNotes(titles.at(index).toInt());
}

// Depends on the completion state that viewWillAppear refreshes. Both the look of the continue row
// and the refusal of taps on it use this one answer.
bool RZSlideshowCustomSettingsViewController::continueCellIsEnabled() const
{
    return m_slideshow && m_slideshow->completionState() != RZSlideshowCompletionStateComplete;
}

// Builds the detail text of the notes row. With only due notes and a case titled French it gives
// "Due from French"; a missing case or an empty title is shown as "All Notes".
QString RZSlideshowCustomSettingsViewController::noteSelectionLabelText(bool onlyDueNotes, const RZCase *selectedCase)
{
    const QString format
        = RZLocalizedString(onlyDueNotes ? QStringLiteral("Due from %@") : QStringLiteral("Notes from %@"));
    QString title = selectedCase ? selectedCase->title() : QString();
    if (title.isEmpty())
        title = RZLocalizedString(QStringLiteral("All Notes"));
    // The placeholder is "%@", which QString::arg does not know, so it is replaced as text, on a
    // copy because the format is const.
    return QString(format).replace(QStringLiteral("%@"), title);
}

// Sharing choices counts only while the quiz is on: with the quiz off and shuffling on, the text
// is still "No Quiz".
QString RZSlideshowCustomSettingsViewController::multipleChoiceLabelText(
    bool multipleChoiceQuiz, bool shuffleWrongChoices)
{
    if (multipleChoiceQuiz && shuffleWrongChoices)
        return RZLocalizedString(QStringLiteral("Share Choices"));
    if (multipleChoiceQuiz)
        return RZLocalizedString(QStringLiteral("Standard Quiz"));
    return RZLocalizedString(QStringLiteral("No Quiz"));
}

// Finds the row that carries the tag and taps it through the table instead of running its action
// directly. A number that matches no tag does nothing.
void RZSlideshowCustomSettingsViewController::tapCellWithTag(int tag)
{
    for (int section = 0; section < rowTags().size(); ++section) {
        const qsizetype row = rowTags().at(section).indexOf(Tag(tag));
        if (row >= 0) {
            tableView()->tapRow(ns::IndexPath { section, row });
            return;
        }
    }
}

// The table exists only after loadView has run, so the view is requested first. Reading the member
// directly before that would give no table.
ui::TableView *RZSlideshowCustomSettingsViewController::tableView()
{
    view();
    return m_tableView;
}

// The table is itself the view of this screen. It is also kept in m_tableView, which the
// appearance code uses for selection and reloading.
QWidget *RZSlideshowCustomSettingsViewController::loadView()
{
    auto *table = new ui::TableView;
    table->setObjectName(QStringLiteral("customSlideshowTable"));
    table->setAccessibleName(RZLocalizedString(QStringLiteral("Custom Study Session")));
    table->setDataSource(this);
    table->setDelegate(this);
    m_tableView = table;
    return table;
}

// Gives the screen a selected case as soon as the view is loaded. The first appearance normally
// replaces it through setDefaultNoteSelection.
void RZSlideshowCustomSettingsViewController::viewDidLoad()
{
    if (m_casesController && m_casesController->library()) {
        m_selectedCase
            = RZSmartCase::allNotesCaseInManagedObjectContext(m_casesController->library()->managedObjectContext());
    }
}

// Runs on first showing and on each return from a pushed screen. The order matters: the slideshow
// is fetched first, choices are then stored in it, and the table is reloaded last so that it draws
// the new labels.
void RZSlideshowCustomSettingsViewController::viewWillAppear(bool animated)
{
    Q_UNUSED(animated);
    RZLibrary *library = m_casesController ? m_casesController->library() : nullptr;
    m_slideshow
        = library ? RZSlideshow::sharedSlideshowInManagedObjectContext(library->managedObjectContext()) : nullptr;
    // The session may have been worked on since the last appearance, and the continue row is drawn
    // from this state.
    if (m_slideshow)
        m_slideshow->updateCompletionState();
    // Rows that push a screen stay selected while it is shown; the highlight is removed here on
    // return.
    if (const std::optional<ns::IndexPath> selected = m_tableView->indexPathForSelectedRow())
        m_tableView->deselectRow(*selected);
    if (m_slideshow)
        takeOverSubScreenChoices();
    m_tableView->reloadData();
}

// Requires a slideshow. A remembered sub-screen means that the user has just come back from it:
// its choice is stored and the pointer cleared, so that a later appearance does not apply it
// again. Labels are rebuilt from the slideshow whether or not anything was chosen.
void RZSlideshowCustomSettingsViewController::takeOverSubScreenChoices()
{
    if (m_promptViewController) {
        // List entries are the mode plus one, because modes start at -1. Entry 0 is stored as -1
        // and entry 2 as 1; the label below adds the one back.
        m_slideshow->setPromptSelectionMode(qint16(m_promptViewController->selectedOptionIndex() - 1));
        m_promptViewController = nullptr;
    }
    m_promptLabel = RZSlideshowOptionTitles::titleAt(
        RZSlideshowOptionTitles::promptTitles(), m_slideshow->promptSelectionMode() + 1);

    if (m_responseViewController) {
        m_slideshow->setResponseSelectionMode(qint16(m_responseViewController->selectedOptionIndex() - 1));
        m_responseViewController = nullptr;
    }
    m_responseLabel = RZSlideshowOptionTitles::titleAt(
        RZSlideshowOptionTitles::responseTitles(), m_slideshow->responseSelectionMode() + 1);

    if (m_maximumNotesViewController) {
        // If the list comes back with the negative index it was given for an unlisted limit,
        // setMaximumLimitWithIndex ignores it and the stored number survives the visit.
        setMaximumLimitWithIndex(m_maximumNotesViewController->selectedOptionIndex());
        m_maximumNotesViewController = nullptr;
    }
    // A stored limit that no entry names is shown as its number.
    const qsizetype maximumIndex = indexWithMaximumLimit();
    m_maximumNotesLabel = maximumIndex >= 0
        ? RZSlideshowOptionTitles::titleAt(RZSlideshowOptionTitles::maximumTitles(), maximumIndex)
        : QString::number(m_slideshow->maximumNotes());

    if (m_studyCaseSelectionViewController) {
        // Only the case is read back. Whether just due notes are wanted is taken from the
        // slideshow, which that screen was given too.
        m_selectedCase = m_studyCaseSelectionViewController->selectedCase();
        m_studyCaseSelectionViewController = nullptr;
        m_noteSelectionChosen = true;
    } else if (!m_noteSelectionChosen) {
        // The default applies once, at the first appearance with a slideshow. The flag keeps later
        // returns from other sub-screens from undoing the user's choice.
        setDefaultNoteSelection();
        m_noteSelectionChosen = true;
    }
    m_noteSelectionLabel = noteSelectionLabelText(m_slideshow->onlyDueNotes(), m_selectedCase);

    // Nothing is read back from this screen, since it was given the slideshow itself.
    m_multipleChoiceSettingsViewController = nullptr;
    m_multipleChoiceLabel
        = multipleChoiceLabelText(m_slideshow->multipleChoiceQuiz(), m_slideshow->shuffleWrongChoices());
}

// Chooses the case and the due filter together. With exactly one root case that case is used,
// limited to due notes only if it has some: 3 due gives "Due from", none gives "Notes from". With
// no root case or several, it is the due notes out of all notes.
void RZSlideshowCustomSettingsViewController::setDefaultNoteSelection()
{
    const QList<RZCase *> roots = m_casesController ? m_casesController->rootCases() : QList<RZCase *> {};
    if (roots.size() == 1) {
        m_selectedCase = roots.first();
        m_slideshow->setOnlyDueNotes(m_selectedCase->countOfNotesDueForStudy() != 0);
        return;
    }
    m_selectedCase = RZSmartCase::allNotesCaseInManagedObjectContext(m_slideshow->managedObjectContext());
    m_slideshow->setOnlyDueNotes(true);
}

// Hands the current settings to the screen about to be pushed and remembers that screen for
// takeOverSubScreenChoices. Without a slideshow the destination stays unprepared and nothing is
// remembered.
void RZSlideshowCustomSettingsViewController::prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender)
{
    Q_UNUSED(sender);
    if (!m_slideshow)
        return;
    if (segue.identifier == kToPrompt) {
        m_promptViewController = setUpList(segue, QStringLiteral("Prompt Facet"),
            RZSlideshowOptionTitles::promptTitles(), m_slideshow->promptSelectionMode() + 1);
    } else if (segue.identifier == kToResponse) {
        m_responseViewController = setUpList(segue, QStringLiteral("Response Facets"),
            RZSlideshowOptionTitles::responseTitles(), m_slideshow->responseSelectionMode() + 1);
    } else if (segue.identifier == kToMaximumNotes) {
        // The index may be negative here, when the stored limit is not one of the entries.
        m_maximumNotesViewController = setUpList(
            segue, QStringLiteral("Maximum Size"), RZSlideshowOptionTitles::maximumTitles(), indexWithMaximumLimit());
    } else if (segue.identifier == kToNoteSelection) {
        m_studyCaseSelectionViewController = qobject_cast<RZStudyCaseSelectionViewController *>(segue.destination);
        m_studyCaseSelectionViewController->setSlideshow(m_slideshow);
        m_studyCaseSelectionViewController->setSelectedCase(m_selectedCase);
    } else if (segue.identifier == kToMultipleChoice) {
        m_multipleChoiceSettingsViewController
            = qobject_cast<RZMultipleChoiceSettingsViewController *>(segue.destination);
        m_multipleChoiceSettingsViewController->setSlideshow(m_slideshow);
    }
}

int RZSlideshowCustomSettingsViewController::numberOfSections(ui::TableView *table) const
{
    Q_UNUSED(table);
    return int(rowTags().size());
}

// A section outside the layout has zero rows, because value() falls back to an empty list.
int RZSlideshowCustomSettingsViewController::numberOfRows(ui::TableView *table, int section) const
{
    Q_UNUSED(table);
    return int(rowTags().value(section).size());
}

// Draws from the cached label texts and not from the slideshow, so a changed setting shows up only
// after takeOverSubScreenChoices and a reload.
ui::TableViewCell RZSlideshowCustomSettingsViewController::cellForRow(
    ui::TableView *table, const ns::IndexPath &indexPath) const
{
    Q_UNUSED(table);
    ui::TableViewCell cell;
    cell.reuseIdentifier = QStringLiteral("SettingCell");
    // The arrow suits the rows that push a screen; the begin and continue rows take it away again.
    cell.accessory = ui::TableViewCell::Accessory::DisclosureIndicator;
    switch (tagAt(indexPath).value_or(Tag::BeginCell)) {
    case Tag::PromptCell:
        cell.text = RZLocalizedString(QStringLiteral("Prompt Facet"));
        cell.detailText = m_promptLabel;
        break;
    case Tag::ResponseCell:
        cell.text = RZLocalizedString(QStringLiteral("Response Facets"));
        cell.detailText = m_responseLabel;
        break;
    case Tag::MaximumNotesCell:
        cell.text = RZLocalizedString(QStringLiteral("Maximum Size"));
        cell.detailText = m_maximumNotesLabel;
        break;
    case Tag::NoteSelectionCell:
        cell.text = RZLocalizedString(QStringLiteral("Notes"));
        cell.detailText = m_noteSelectionLabel;
        break;
    case Tag::MultipleChoiceCell:
        cell.text = RZLocalizedString(QStringLiteral("Multiple Choice"));
        cell.detailText = m_multipleChoiceLabel;
        break;
    case Tag::BeginCell:
        cell.text = RZLocalizedString(QStringLiteral("Begin Study Session"));
        cell.accessory = ui::TableViewCell::Accessory::None;
        break;
    case Tag::ContinueCell:
        cell.text = RZLocalizedString(QStringLiteral("Continue Study Session"));
        cell.accessory = ui::TableViewCell::Accessory::None;
        // Selectability and text colour follow from the same answer, so a grey row is also one
        // that cannot be chosen.
        cell.selectable = continueCellIsEnabled();
        cell.textColor = cell.selectable ? QApplication::palette().color(QPalette::Text) : QColor(Qt::lightGray);
        break;
    }
    return cell;
}

// Returning nothing refuses the selection, so didSelectRow is not reached for a continue row
// without an unfinished session.
std::optional<ns::IndexPath> RZSlideshowCustomSettingsViewController::willSelectRow(
    ui::TableView *table, const ns::IndexPath &indexPath)
{
    Q_UNUSED(table);
    if (tagAt(indexPath) == Tag::ContinueCell && !continueCellIsEnabled())
        return std::nullopt;
    return indexPath;
}

// Settings rows only start their segue and keep their highlight. Begin and continue push no screen
// whose return would clear it, so they deselect their row themselves.
void RZSlideshowCustomSettingsViewController::didSelectRow(ui::TableView *table, const ns::IndexPath &indexPath)
{
    const std::optional<Tag> tag = tagAt(indexPath);
    if (!tag)
        return;
    switch (*tag) {
    case Tag::BeginCell:
        table->deselectRow(indexPath);
        beginSlideshow();
        break;
    case Tag::ContinueCell:
        continueSlideshow();
        table->deselectRow(indexPath);
        break;
    case Tag::PromptCell:
        performSegueWithIdentifier(kToPrompt);
        break;
    case Tag::ResponseCell:
        performSegueWithIdentifier(kToResponse);
        break;
    case Tag::MaximumNotesCell:
        performSegueWithIdentifier(kToMaximumNotes);
        break;
    case Tag::NoteSelectionCell:
        performSegueWithIdentifier(kToNoteSelection);
        break;
    case Tag::MultipleChoiceCell:
        performSegueWithIdentifier(kToMultipleChoice);
        break;
    }
}

// Builds a new session from the current settings and presents it once the preparation reports
// back. It does nothing if the slideshow, the case, the cases controller or the shared presenter
// is missing.
void RZSlideshowCustomSettingsViewController::beginSlideshow()
{
    RZStudySessionPresenter *screen = RZStudySessionPresenter::shared();
    if (!m_slideshow || !m_selectedCase || !m_casesController || !screen)
        return;
    // Compares pointers with the built-in case: choosing it switches the note source to all notes,
    // and any other case is studied as a selected case.
    const bool allNotes
        = m_selectedCase == RZSmartCase::allNotesCaseInManagedObjectContext(m_slideshow->managedObjectContext());
    m_slideshow->setNoteSource(allNotes ? RZSlideshowNoteSourceAllNotes : RZSlideshowNoteSourceSelectedCases);
    screen->setLibrary(m_casesController->library());
    // The callback may run after this screen has been closed. The guarded pointer is then null and
    // the callback returns without touching it.
    const QPointer<RZSlideshowCustomSettingsViewController> settings(this);
    using Quiz = RZSlideshowChooserViewController::Quiz;
    // Worked out before the preparation and captured by value, so that an empty session can be
    // explained for the kind of quiz that was asked for. Sharing counts only while the quiz is on.
    const Quiz quiz = !m_slideshow->multipleChoiceQuiz() ? Quiz::None
        : m_slideshow->shuffleWrongChoices()             ? Quiz::SharedChoices
                                                         : Quiz::Standard;
    RZPrepareStudySession(navigationController() ? navigationController()->view() : view(), screen,
        RZStandardSlideshowKindCustom, { m_selectedCase }, {}, [settings, screen, quiz](bool hasSlides) {
            if (!settings)
                return;
            // There are three outcomes: an empty session raises the alert and leaves this screen
            // open, a chooser is told that setup is complete, and without a chooser the session is
            // presented from the root.
            if (!hasSlides) {
                ui::Presenter::shared().presentAlert(
                    RZSlideshowChooserViewController::emptySessionAlert(quiz), settings->view());
            } else if (settings->m_chooserViewController) {
                settings->m_chooserViewController->completeSetup();
            } else if (ui::ViewController *root = settings->rootViewController()) {
                screen->presentModallyFromController(root);
            }
        });
}

// Resumes the stored session without preparing anything. It does not look at the completion state
// itself and relies on willSelectRow having refused the row when there is nothing to continue.
void RZSlideshowCustomSettingsViewController::continueSlideshow()
{
    // While the chooser is up, its opener presents the session, as the chooser's own
    // continue row does: the window's root is busy presenting the chooser.
    if (m_chooserViewController) {
        m_chooserViewController->completeSetup();
        return;
    }
    RZStudySessionPresenter *screen = RZStudySessionPresenter::shared();
    ui::ViewController *root = rootViewController();
    if (screen && root)
        screen->presentModallyFromController(root);
}

// Climbs to the outermost controller, taking the container first and the presenting controller
// only where there is no container. From a pushed screen that goes to its navigation controller,
// then to whatever presents that, and so on. It returns null when this screen has neither, and
// callers then present nothing.
ui::ViewController *RZSlideshowCustomSettingsViewController::rootViewController()
{
    ui::ViewController *controller = this;
    while (true) {
        if (ui::ViewController *container = controller->parentViewController())
            controller = container;
        else if (ui::ViewController *presenting = controller->presentingViewController())
            controller = presenting;
        else
            return controller == this ? nullptr : controller;
    }
}
