/*
 * Runs the screen on which one note is read and edited, as bars, key commands and a table of rows
 * around an RZNoteEditing. A user's action goes to m_editing, and the result decides whether the
 * screen closes, rebuilds its rows with reloadTableView or only refreshes its bars with
 * updateView. While m_reloadingTable is set, starting, saving or cancelling an edit and stepping
 * between notes are refused. Leaving is guarded by two latches, m_left once the editing is
 * finished and m_closing once the dismissal has begun. setCasesController has to come before the
 * screen appears, since without m_editing there is no note to show.
 */
#include "editor/screens/RZNoteEditorViewController.h"

#include "editor/screens/EditorScreensLogging.h"
#include "editor/screens/RZEditorScreenSupport.h"
#include "editor/screens/RZEditorStoryboardNames.h"
#include "editor/screens/RZNewTemplateViewController.h"
#include "editor/screens/RZNoteEditorMedia.h"
#include "editor/screens/RZStudyHistoryViewController.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/extensions/RZDelayedBlocks.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/LocalizedString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/BarItems.h"
#include "platform/ui/Device.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/Storyboard.h"
#include "screenkit/RZNoteEditorNotifications.h"
#include "store/RZLibrary.h"
#include "store/cases/RZCasesController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

RZNoteEditorViewController::RZNoteEditorViewController(QObject *parent)
    : ui::ViewController(parent)
{
    setPreferredContentSize(kPreferredViewSize);
    // Each factory looks its storyboard up when it runs, so making the editor builds none of these
    // screens.
    addSegue(kToTextEditorSegue, SegueKind::Push, [] {
        return ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
            .instantiateViewControllerWithIdentifier(RZEditorStoryboardNames::TextEditor);
    });
    addSegue(kToStudyHistorySegue, SegueKind::Push, [] {
        return ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
            .instantiateViewControllerWithIdentifier(RZEditorStoryboardNames::StudyHistory);
    });
    addSegue(kToNewTemplateSegue, SegueKind::Present, [] {
        return ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
            .instantiateViewControllerWithIdentifier(RZEditorStoryboardNames::NewTemplateNavigation);
    });
}

RZNoteEditorViewController::~RZNoteEditorViewController()
{
    // The observers' callbacks hold a bare this, so they are dropped here, while the other members
    // still exist, and not at whatever point member destruction reaches them.
    m_observations.clear();
}

void RZNoteEditorViewController::setCasesController(const std::shared_ptr<RZCasesController> &casesController)
{
    // The controller is kept beside the editing made from it because makeTemplate hands it on to
    // the new template's screen. A null controller leaves m_editing null, which the actions below
    // test for before they do anything.
    m_casesController = casesController;
    m_editing = casesController ? std::make_unique<RZNoteEditing>(casesController) : nullptr;
}

void RZNoteEditorViewController::setMediaBackend(const RZEditorMediaBackend &backend)
{
    // The first call deletes a null pointer, which does nothing; a later call replaces the earlier
    // media object, so there is one at a time.
    delete m_media;
    m_media = new RZNoteEditorMedia(this, backend);
}

void RZNoteEditorViewController::mediaDidChange()
{
    // Rebuilds the rows without animation, and so without a completion to wait for.
    reloadTableView(false);
}

bool RZNoteEditorViewController::isEditing() const
{
    return m_editing && m_editing->isEditing();
}

QString RZNoteEditorViewController::positionTitle() const
{
    // Read back from the label, so it is the title as of the last updateView, and empty before the
    // view is loaded.
    return m_positionLabel ? m_positionLabel->text() : QString();
}

RZNoteEditorTableView *RZNoteEditorViewController::tableView()
{
    // Called for its side effect: the table is made in loadView, so asking for it first loads the
    // view.
    view();
    return m_table;
}

// Builds the widgets and wires the table's signals without touching m_editing, so the view can be
// loaded before there is a note. What shows and what is enabled is left to updateView.
QWidget *RZNoteEditorViewController::loadView()
{
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("noteEditor"));
    root->setMinimumSize(kMinimumViewSize);
    auto *layout = new QVBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The title view: the note steps while reading, Save and Add while editing.
    m_titleView = new QWidget(root);
    m_titleView->setObjectName(QStringLiteral("titleView"));
    auto *title = new QHBoxLayout(m_titleView);
    title->setContentsMargins(8, 6, 8, 6);
    // This stretch and the one after the last widget share the spare width, which keeps the
    // title's controls centred whichever of them are hidden.
    title->addStretch();
    m_previousButton = new QToolButton(m_titleView);
    m_previousButton->setObjectName(QStringLiteral("previousNoteButton"));
    m_previousButton->setText(QStringLiteral("\u25c0"));
    m_previousButton->setAccessibleName(RZLocalizedString("Previous Note"));
    m_previousButton->setToolTip(RZLocalizedString("Previous Note"));
    connect(m_previousButton, &QToolButton::clicked, this, &RZNoteEditorViewController::showPreviousNote);
    m_positionLabel = new QLabel(m_titleView);
    m_positionLabel->setObjectName(QStringLiteral("positionLabel"));
    m_positionLabel->setAlignment(Qt::AlignCenter);
    m_positionLabel->setMinimumWidth(90);
    m_nextButton = new QToolButton(m_titleView);
    m_nextButton->setObjectName(QStringLiteral("nextNoteButton"));
    m_nextButton->setText(QStringLiteral("\u25b6"));
    m_nextButton->setAccessibleName(RZLocalizedString("Next Note"));
    m_nextButton->setToolTip(RZLocalizedString("Next Note"));
    connect(m_nextButton, &QToolButton::clicked, this, &RZNoteEditorViewController::showNextNote);
    m_saveAndAddButton = new QPushButton(RZLocalizedString("Save and Add"), m_titleView);
    m_saveAndAddButton->setObjectName(QStringLiteral("saveAndAddButton"));
    connect(m_saveAndAddButton, &QPushButton::clicked, this, &RZNoteEditorViewController::saveAndAddNote);
    // The casts give the braced list a single element type; without them the range loop could not
    // deduce one from four different widget classes.
    for (QWidget *widget : { static_cast<QWidget *>(m_previousButton), static_cast<QWidget *>(m_positionLabel),
             static_cast<QWidget *>(m_nextButton), static_cast<QWidget *>(m_saveAndAddButton) })
        title->addWidget(widget);
    title->addStretch();
    layout->addWidget(m_titleView);

    m_table = new RZNoteEditorTableView(root);
    // The stretch of 1 gives the table all the height that the title view leaves.
    layout->addWidget(m_table, 1);
    connect(m_table, &RZNoteEditorTableView::rowTapped, this, &RZNoteEditorViewController::selectRow);
    connect(m_table, &RZNoteEditorTableView::promptToggled, this, &RZNoteEditorViewController::toggleCanBePrompt);
    connect(m_table, &RZNoteEditorTableView::settingsRequested, this, &RZNoteEditorViewController::showFacetSettings);
    connect(m_table, &RZNoteEditorTableView::moveRequested, this, &RZNoteEditorViewController::moveFacet);
    connect(
        m_table, &RZNoteEditorTableView::editingStyleCommitted, this, &RZNoteEditorViewController::commitEditingStyle);
    connect(m_table, &RZNoteEditorTableView::flaggedChanged, this, &RZNoteEditorViewController::changeFlaggedStatus);
    return root;
}

void RZNoteEditorViewController::viewDidLoad()
{
    // The table footer while editing: the trash button.
    m_footerView = new QWidget;
    m_footerView->setObjectName(QStringLiteral("footerView"));
    auto *footer = new QHBoxLayout(m_footerView);
    footer->setContentsMargins(10, 0, 10, 20);
    m_deleteButton = new QPushButton(RZLocalizedString("Move Note to Trash"), m_footerView);
    m_deleteButton->setObjectName(QStringLiteral("deleteButton"));
    m_deleteButton->setFlat(true);
    QFont font = m_deleteButton->font();
    font.setPointSize(14);
    m_deleteButton->setFont(font);
    QPalette palette = m_deleteButton->palette();
    // The text takes the palette's highlight colour, so it follows the current theme instead of a
    // fixed colour.
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Highlight));
    m_deleteButton->setPalette(palette);
    connect(m_deleteButton, &QPushButton::clicked, this, &RZNoteEditorViewController::deleteNote);
    footer->addWidget(m_deleteButton);
    m_table->setFooter(m_footerView);
    // The table starts without a footer, as the note opens for reading; from here on updateView
    // puts the footer on and takes it off.
    m_table->setFooter(nullptr);

    m_libraryButton
        = ui::barItem(RZLocalizedString("Library"), QStringLiteral("libraryButton"), this, [this] { goToLibrary(); });
    m_cancelButton
        = ui::barItem(RZLocalizedString("Cancel"), QStringLiteral("cancelButton"), this, [this] { cancelEdit(); });
    // One item serves both modes: toggleEditing reads the current mode when it is triggered, and
    // updateView changes the label between Edit and Save.
    m_editButton
        = ui::barItem(RZLocalizedString("Edit"), QStringLiteral("editButton"), this, [this] { toggleEditing(); });
    m_addFacetButton
        = ui::barItem(RZLocalizedString("Add Facet"), QStringLiteral("addFacetButton"), this, [this] { addFacet(); });
    m_makeTemplateButton = ui::barItem(
        RZLocalizedString("Make Template"), QStringLiteral("makeTemplateButton"), this, [this] { makeTemplate(); });
    m_applyTemplateButton = ui::barItem(
        RZLocalizedString("Apply Template"), QStringLiteral("applyTemplateButton"), this, [this] { applyTemplate(); });
    m_addNoteButton
        = ui::barItem(RZLocalizedString("Add Note"), QStringLiteral("addNoteButton"), this, [this] { addNote(); });
    // Both toolbars are made once and swapped whole by updateView, so their actions keep their
    // identity, which presentPopoverOverToolbarItem needs to find an action's button.
    m_readingToolbar = { m_addNoteButton, ui::flexibleSpace(this), m_applyTemplateButton, ui::flexibleSpace(this),
        m_makeTemplateButton };
    m_editingToolbar = { ui::flexibleSpace(this), m_addFacetButton, ui::flexibleSpace(this) };
    navigationItem().setRightBarButtonItem(m_editButton);

    // Makes a shortcut tied to one mode. The same keys may be registered once for each mode, as
    // Ctrl+N is to save and add while editing and to add a note while reading. Qt reports two
    // enabled shortcuts with the same keys as ambiguous and activates neither, so
    // updateKeyCommands has to keep just one of such a pair enabled.
    const auto keyCommand = [this](const QKeySequence &keys, bool whileEditing, std::function<void()> run) {
        auto *shortcut = new QShortcut(keys, view());
        // Wherever the focus is in the editor's window while the editor shows, its bars and
        // toolbar included; not while a screen pushed over it shows instead.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [run = std::move(run)] { run(); });
        m_keyCommands.push_back({ shortcut, whileEditing });
    };
    keyCommand(QKeySequence(Qt::CTRL | Qt::Key_N), true, [this] { saveAndAddNote(); });
    keyCommand(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_N), true, [this] { addFacet(); });
    // Saving is the same step as leaving the editing mode; there is no save that stays in it.
    keyCommand(QKeySequence(Qt::CTRL | Qt::Key_S), true, [this] { setEditing(false, true); });
    keyCommand(QKeySequence(Qt::CTRL | Qt::Key_Right), true, [this] { showFirstVisibleFacet(); });
    // Escape may ask a question while editing, by way of dismissByUser, but leaves at once while
    // reading, through goToLibrary.
    keyCommand(QKeySequence(Qt::Key_Escape), true, [this] { dismissByUser(); });
    keyCommand(QKeySequence(Qt::CTRL | Qt::Key_E), false, [this] { setEditing(true, true); });
    keyCommand(QKeySequence(Qt::CTRL | Qt::Key_N), false, [this] { addNote(); });
    // While editing, Delete edits the text of a facet.
    keyCommand(QKeySequence::Delete, false, [this] { deleteNote(); });
    keyCommand(QKeySequence(Qt::CTRL | Qt::Key_Left), false, [this] { showPreviousNote(); });
    keyCommand(QKeySequence(Qt::CTRL | Qt::Key_Right), false, [this] { showNextNote(); });
    keyCommand(QKeySequence(Qt::Key_Escape), false, [this] { goToLibrary(); });
    // These work in both modes, yet a command belongs to one, so each is registered twice, and one
    // of the two is enabled at a time.
    for (bool whileEditing : { true, false }) {
        keyCommand(QKeySequence::Undo, whileEditing, [this] { undo(); });
        keyCommand(QKeySequence::Redo, whileEditing, [this] { redo(); });
        keyCommand(QKeySequence(Qt::CTRL | Qt::Key_F), whileEditing, [this] { toggleFlagged(); });
    }

    auto &center = ns::NotificationCenter::defaultCenter();
    // Both observers stay registered until the destructor, so a notification can still arrive
    // after the editor has begun to close; the handlers test m_closing for that.
    m_observations.push_back(center.addObserver(RZLibraryDidMergeChangesNotification, nullptr,
        [this](const ns::Notification &notification) { libraryDidMergeChanges(notification); }));
    m_observations.push_back(center.addObserver(RZCasesControllerDidChangeEditingNoteNotification, nullptr,
        [this](const ns::Notification &notification) { editingNoteDidChange(notification); }));
}

// Tells a first appearance, or a return while reading, from a return out of the text editor during
// an edit. Coming back to an edit from any other screen leaves the rows as they are and refreshes
// only the bars.
void RZNoteEditorViewController::viewWillAppear(bool animated)
{
    ui::ViewController::viewWillAppear(animated);
    if (!m_editing)
        return;
    if (!m_editing->isEditing()) {
        // appear() reports whether the note is a new one, which then goes straight into editing
        // without the user pressing Edit.
        const bool newNote = m_editing->appear();
        reloadTableView(false);
        if (newNote)
            setEditing(true, false);
    } else if (m_textEditorViewController) {
        reloadTableView(false);
        // Read before the pointer is cleared below. The focus itself waits for viewDidAppear, when
        // the rebuilt row is on screen.
        m_focusTextOfFacet = m_textEditorViewController->facetIndex();
    }
    // The pushed screens are done with once this one appears again. Left set, the pointer would
    // have dismissByUser and leaveKeepingEdits ask a finished text editor for its text.
    m_textEditorViewController = nullptr;
    m_facetRolesViewController = nullptr;
    updateView(false);
}

void RZNoteEditorViewController::viewDidAppear(bool animated)
{
    ui::ViewController::viewDidAppear(animated);
    updateView(false);
    // A note opens where a user starts on it: on its first facet's text, to be read, or
    // written in a new note; never on a control that changes the note.
    if (!std::exchange(m_appeared, true))
        focusContent();
    // Back from the text editor, the keys are on the text it showed last.
    if (const std::optional<qsizetype> section = std::exchange(m_focusTextOfFacet, std::nullopt)) {
        // The row is looked up anew, since the reload in viewWillAppear may have replaced the cell
        // that had the keys; with no such row the focus stays where it is.
        if (RZNoteEditorCell *text = m_table->cell(pathOfRow(int(*section), RZNoteEditorRows::Kind::Text)))
            text->setFocus(Qt::OtherFocusReason);
    }
}

// Runs when a screen is pushed over the note as well as when the editor goes for good, so it stops
// what is under way but leaves the edit itself open.
void RZNoteEditorViewController::viewWillDisappear(bool animated)
{
    ui::ViewController::viewWillDisappear(animated);
    m_delays.cancelAll();
    if (m_media)
        m_media->stopAudio();
    // With the delayed work cancelled, a reload that was waiting on it would never end. The flag
    // left set would make setEditing, cancelEdit and addNote refuse from then on, and the table
    // would stay disabled, so both are put back here.
    if (m_reloadingTable) {
        m_reloadingTable = false;
        m_table->setEnabled(true);
    }
}

void RZNoteEditorViewController::viewDidDisappear(bool animated)
{
    ui::ViewController::viewDidDisappear(animated);
    // Dismissed from outside (the library going away under it): the same way out as a close
    // of the window.
    ui::NavigationController *navigation = navigationController();
    // A screen pushed over this one also makes it disappear, but the navigation controller's view
    // stays visible then and the edit goes on. Only without that view is the editor itself gone.
    const bool dismissed = !navigation || !navigation->view()->isVisible();
    // m_closing means that close() took the screen away, and its callers have already dealt with
    // the edit.
    if (dismissed && !m_closing)
        leaveDroppingChanges();
}

// Brings the bars, the title view, the footer and the key commands in line with m_editing. It
// keeps no state of its own, so it can be called again after any change; before the view is loaded
// it returns, as the widgets do not exist yet.
void RZNoteEditorViewController::updateView(bool animated)
{
    Q_UNUSED(animated);
    if (!m_editing || !isViewLoaded())
        return;
    const bool editing = m_editing->isEditing();
    const bool canAdd = m_editing->canAddNote();
    // Media still on their way into a facet of an edit that ended go nowhere.
    if (!editing && m_media)
        m_media->cancelPending();
    m_addNoteButton->setEnabled(canAdd);
    navigationItem().setLeftBarButtonItem(editing ? m_cancelButton : m_libraryButton);
    m_editButton->setText(editing ? RZLocalizedString("Save") : RZLocalizedString("Edit"));
    setToolbarItems(editing ? m_editingToolbar : m_readingToolbar);
    // The navigation controller is told after the items are set, so that its bars pick up the new
    // ones.
    if (ui::NavigationController *navigation = navigationController()) {
        navigation->setToolbarHidden(false);
        navigation->updateBarItems();
    }
    m_saveAndAddButton->setEnabled(canAdd);
    m_saveAndAddButton->setVisible(editing);
    m_previousButton->setVisible(!editing);
    m_positionLabel->setVisible(!editing);
    m_nextButton->setVisible(!editing);
    m_previousButton->setEnabled(m_editing->canShowPreviousNote());
    m_nextButton->setEnabled(m_editing->canShowNextNote());
    m_positionLabel->setText(m_editing->positionTitle());
    m_deleteButton->setVisible(m_editing->canTrash());
    // The footer is held back while a reload runs, even in an edit. The updateView call in a
    // reload's completion is what puts it there afterwards.
    m_table->setFooter(editing && !m_reloadingTable ? m_footerView.data() : nullptr);
    updateKeyCommands();
}

void RZNoteEditorViewController::updateKeyCommands()
{
    const bool editing = isEditing();
    // Exactly the commands of the current mode stay enabled. In an edit, Ctrl+Right goes to the
    // first visible facet and its twin, which shows the next note, is off.
    for (const KeyCommand &command : m_keyCommands)
        command.shortcut->setEnabled(command.whileEditing == editing);
}

// Editing -------------------------------------------------------------------------------------

void RZNoteEditorViewController::toggleEditing()
{
    setEditing(!isEditing(), true);
}

// Enters editing, or saves and leaves it. A failed save keeps the rows as they are, with what was
// typed, and shows the error; an unchanged mode needs no redraw; a closed result dismisses the
// screen. Otherwise the rows are rebuilt for the new mode before the bars follow.
void RZNoteEditorViewController::setEditing(bool editing, bool animated)
{
    if (!m_editing || m_reloadingTable)
        return;
    ns::Error error;
    const RZNoteEditing::Result result = m_editing->setEditing(editing, &error);
    if (result == RZNoteEditing::Result::SaveFailed) {
        showSaveError(error);
        return;
    }
    if (result == RZNoteEditing::Result::Unchanged)
        return;
    if (result == RZNoteEditing::Result::Closed) {
        close();
        return;
    }
    reloadTableView(false);
    updateView(animated);
}

// Drops the edit's changes and shows the note for reading again, unless the cancel leaves nothing
// to show and closes the editor.
void RZNoteEditorViewController::cancelEdit()
{
    if (!m_editing || !m_editing->isEditing() || m_reloadingTable)
        return;
    if (m_editing->cancel() == RZNoteEditing::Result::Closed) {
        close();
        return;
    }
    // Set before the reload starts and cleared in its completion, so it covers the whole animated
    // reload.
    m_cancelingChanges = true;
    updateView(true);
    reloadTableView(true, [this] {
        m_cancelingChanges = false;
        updateView(true);
    });
}

void RZNoteEditorViewController::addNote()
{
    if (!m_editing || m_reloadingTable || !m_editing->addNote())
        return;
    // Editing starts in the completion and not right away, because setEditing returns at once
    // while m_reloadingTable is set. The focus comes last, when the new note's rows exist.
    reloadTableView(true, [this] {
        setEditing(true, true);
        focusNewNote();
    });
}

// Saves the note being edited and goes on to a new one without leaving the editing mode. When
// adding is not allowed or the save fails, the current edit stays on screen untouched.
void RZNoteEditorViewController::saveAndAddNote()
{
    if (!m_editing || !m_editing->isEditing() || m_reloadingTable)
        return;
    ns::Error error;
    switch (m_editing->saveAndAddNote(&error)) {
    case RZNoteEditing::SaveAndAdd::NotAllowed:
        return;
    case RZNoteEditing::SaveAndAdd::SaveFailed:
        showSaveError(error);
        return;
    case RZNoteEditing::SaveAndAdd::Added:
        updateView(true);
        // The update in the completion is not a repeat: updateView leaves the footer off during a
        // reload, and this call brings it back.
        reloadTableView(true, [this] {
            updateView(true);
            focusNewNote();
        });
        return;
    // The edit ended without a new note to go on to, so the screen is redrawn for the mode
    // m_editing is now in.
    case RZNoteEditing::SaveAndAdd::LeftEditing:
        reloadTableView(false);
        updateView(true);
        return;
    }
}

// Asks first and returns at once; the note is trashed only if the destructive button is chosen. It
// works in both modes, by the footer's button while editing and the Delete key while reading.
void RZNoteEditorViewController::deleteNote()
{
    if (!m_editing || !m_editing->canTrash())
        return;
    auto alert = ui::AlertController::alertControllerWithTitle(
        RZLocalizedString("Move Note to Trash?"), RZLocalizedString("You cannot undo this action."));
    // The alert can outlive the editor, so its action holds a guarded pointer and tests it, both
    // when the button is chosen and again after the delay.
    QPointer<RZNoteEditorViewController> self(this);
    alert->addAction({ RZLocalizedString("Trash Note"), ui::AlertAction::Style::Destructive, [self] {
                          if (!self || !self->m_editing)
                              return;
                          // The note is trashed at once, and only the change on screen waits. The
                          // result is copied into the delayed block, so it does not depend on what
                          // m_editing says later.
                          const RZNoteEditing::Result result = self->m_editing->trash();
                          self->m_delays.after(kTrashDelay, [self, result] {
                              if (self)
                                  self->showEditingResult(result);
                          });
                      } });
    alert->addAction({ RZLocalizedString("Keep Note"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, view());
}

// The common end of stepping between notes, trashing and applying a template. A closed result
// leaves the screen; a changed one rebuilds the rows and starts at the top, since the old scroll
// position belonged to other content; anything else just refreshes the bars.
void RZNoteEditorViewController::showEditingResult(RZNoteEditing::Result result)
{
    switch (result) {
    case RZNoteEditing::Result::Closed:
        close();
        return;
    case RZNoteEditing::Result::Changed:
        reloadTableView(false);
        m_table->scrollToTop();
        updateView(true);
        return;
    default:
        updateView(true);
        return;
    }
}

void RZNoteEditorViewController::showPreviousNote()
{
    // The key command stays enabled at the first note, where the button is not, so this can run
    // with no earlier note to show. The outcome is then left to the result.
    if (m_editing && !m_reloadingTable)
        showEditingResult(m_editing->showPreviousNote());
}

void RZNoteEditorViewController::showNextNote()
{
    if (m_editing && !m_reloadingTable)
        showEditingResult(m_editing->showNextNote());
}

void RZNoteEditorViewController::changeFlaggedStatus(bool flagged)
{
    // Comes from the table's own switch, which already shows the new state, so there is no reload;
    // toggleFlagged, reached by key, has to make one.
    if (m_editing)
        m_editing->setFlagged(flagged);
}

void RZNoteEditorViewController::toggleFlagged()
{
    RZNote *note = m_editing ? m_editing->note() : nullptr;
    if (!note || m_reloadingTable)
        return;
    // Worked out before the change, since both the new state and the action's name depend on it:
    // an unflagged note gives true, and the undo action is named Flag.
    const bool flagged = !note->isFlagged();
    m_editing->setFlagged(flagged);
    // Named after the change, so that the name goes to the undo group the change was registered
    // in.
    if (ns::UndoManager *undoManager = m_editing->undoManager())
        undoManager->setActionName(flagged ? RZLocalizedString("Flag") : RZLocalizedString("Unflag"));
    // The Flagged switch shows the change.
    reloadTableView(false);
}

void RZNoteEditorViewController::undo()
{
    ns::UndoManager *undoManager = m_editing ? m_editing->undoManager() : nullptr;
    if (!undoManager || !undoManager->canUndo())
        return;
    undoManager->undo();
    // An undo can touch any part of the note, so the rows are rebuilt as a whole and the bars
    // after them.
    reloadTableView(false);
    updateView(false);
}

void RZNoteEditorViewController::redo()
{
    ns::UndoManager *undoManager = m_editing ? m_editing->undoManager() : nullptr;
    if (!undoManager || !undoManager->canRedo())
        return;
    undoManager->redo();
    reloadTableView(false);
    updateView(false);
}

void RZNoteEditorViewController::showSaveError(const ns::Error &error)
{
    // The error's own suggestion is preferred. If it is empty, the text after the blank line says
    // instead that the changes are still there; this holds because a failed save leaves the edit
    // open.
    const QString suggestion = error.localizedRecoverySuggestion();
    auto alert = ui::AlertController::alertControllerWithTitle(RZLocalizedString("The Note Could Not Be Saved"),
        error.localizedDescription() + QStringLiteral("\n\n")
            + (suggestion.isEmpty()
                    ? RZLocalizedString("Your changes are still here: correct them and save again, or cancel them.")
                    : suggestion));
    alert->addAction({ RZLocalizedString("OK"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, view());
}

// Leaving -------------------------------------------------------------------------------------

void RZNoteEditorViewController::goToLibrary()
{
    // Leaves only from reading, so there is never an unsaved edit to ask about here; an edit
    // leaves by dismissByUser.
    if (!m_editing || m_editing->isEditing())
        return;
    finishLeaving();
    close();
}

void RZNoteEditorViewController::dismissByUser()
{
    // The text editor on top hands over what was typed there, which then counts as a change.
    if (m_textEditorViewController)
        m_textEditorViewController->writeText();
    // Nothing to lose (a new note as it was made, an edit that changed nothing): no question.
    if (m_editing && m_editing->isEditing() && !m_left && m_editing->hasChanges()) {
        askBeforeLeavingEdits();
        return;
    }
    // Reached while reading, or with an edit that changed nothing, so the cancel inside it loses
    // nothing the user typed.
    leaveDroppingChanges();
    close();
}

// Leaves without asking anything and saves what it can, for when the application quits.
void RZNoteEditorViewController::leaveKeepingEdits()
{
    // A panel over the note (a drawing, a recording) has handed the note nothing yet; it goes
    // without its Cancel, which may ask first. Closing the editor while it is up would take
    // only the panel.
    ui::ViewController *presenting
        = navigationController() ? static_cast<ui::ViewController *>(navigationController()) : this;
    if (presenting->presentedViewController())
        presenting->dismissViewController(false);
    if (m_textEditorViewController)
        m_textEditorViewController->writeText();
    if (m_editing && m_editing->isEditing() && !m_left && m_editing->hasChanges()) {
        ns::Error error;
        // Saves through m_editing directly, since this class's own setEditing would answer a
        // failure with an alert and refuses during a reload. Here a failure is only logged.
        if (m_editing->setEditing(false, &error) == RZNoteEditing::Result::SaveFailed)
            qCWarning(lcEditorScreens).noquote()
                << "Quitting with a note's changes that could not be saved; they are lost:" << error.debugDescription();
    }
    // After a save that worked this only finishes the editing; after a failed one the edit is
    // still open and is cancelled first.
    leaveDroppingChanges();
    close();
}

void RZNoteEditorViewController::askBeforeLeavingEdits()
{
    // A second close or Escape while the question is up asks nothing more.
    const std::shared_ptr<ui::AlertController> shown = ui::Presenter::shared().topAlert();
    // The question is recognised by its localized title, so the title has to be built from the
    // same constant here and in the alert below.
    if (shown && shown->title() == RZLocalizedString(kLeaveWhileEditingTitle))
        return;
    auto alert = ui::AlertController::alertControllerWithTitle(RZLocalizedString(kLeaveWhileEditingTitle),
        RZLocalizedString("This note is being edited. Changes that are discarded cannot be brought back."));
    const QPointer<RZNoteEditorViewController> self(this);
    alert->addAction({ RZLocalizedString("Save"), ui::AlertAction::Style::Default, [self] {
                          if (self)
                              self->saveAndLeave();
                      } });
    alert->addAction({ RZLocalizedString("Discard"), ui::AlertAction::Style::Destructive, [self] {
                          if (!self)
                              return;
                          self->leaveDroppingChanges();
                          self->close();
                      } });
    // The cancel button: Escape in the question keeps editing.
    alert->addAction({ RZLocalizedString("Keep Editing"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, view());
}

void RZNoteEditorViewController::saveAndLeave()
{
    // Tested again because the answer comes later than the question, and the edit may have ended
    // in between.
    if (!m_editing || !m_editing->isEditing() || m_left)
        return;
    // A panel on top (the text editor) hands its text to the note as it goes.
    if (ui::NavigationController *navigation = navigationController())
        navigation->popToRootViewController(false);
    ns::Error error;
    if (m_editing->setEditing(false, &error) == RZNoteEditing::Result::SaveFailed) {
        // The pop has brought the note's own rows back, so they are rebuilt with the text just
        // handed over before the error appears on top. The edit stays open and the editor does not
        // leave.
        reloadTableView(false);
        updateView(false);
        showSaveError(error);
        return;
    }
    finishLeaving();
    close();
}

// Safe to call on more than one way out, as m_left lets only the first call through. A running
// edit is cancelled before it is finished, so its changes do not stay behind in the note.
void RZNoteEditorViewController::leaveDroppingChanges()
{
    if (!m_editing || m_left)
        return;
    if (m_editing->isEditing())
        m_editing->cancel();
    finishLeaving();
}

void RZNoteEditorViewController::finishLeaving()
{
    if (m_left)
        return;
    // Set before the notification goes out, so an observer that calls back into the editor finds
    // it already left and the notification is posted once.
    m_left = true;
    // The editing is finished before observers hear of it, so they find the note already let go.
    m_editing->finish();
    ns::NotificationCenter::defaultCenter().post(RZNoteEditorViewControllerDidFinishEditingNotification, this);
}

void RZNoteEditorViewController::close()
{
    // Several ways out can meet, such as a merge that deletes the note during a close; the first
    // one dismisses and the later ones do nothing.
    if (m_closing)
        return;
    m_closing = true;
    // Work still waiting, such as the screen change after trashing, must not run against an editor
    // on its way out.
    m_delays.cancelAll();
    // The navigation controller is dismissed when there is one, since it holds this screen and
    // whatever is pushed over it.
    ui::ViewController *presented
        = navigationController() ? static_cast<ui::ViewController *>(navigationController()) : this;
    presented->dismissViewController(true);
}

void RZNoteEditorViewController::closeForDeletedNote()
{
    QWidget *over = nullptr;
    if (ui::NavigationController *navigation = navigationController()) {
        navigation->popToRootViewController(false);
        // The presenter's view is taken before close(), while the presentation still exists. The
        // alert goes over that view, as the editor's own is about to disappear.
        if (navigation->presentingViewController())
            over = navigation->presentingViewController()->view();
    }
    close();
    auto alert = ui::AlertController::alertControllerWithTitle(RZLocalizedString("Note Deleted"),
        RZLocalizedString("The note you had open was deleted elsewhere, so its editor closed."));
    alert->addAction({ RZLocalizedString("OK"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, over);
}

void RZNoteEditorViewController::libraryDidMergeChanges(const ns::Notification &notification)
{
    if (!m_editing || m_closing)
        return;
    switch (m_editing->libraryDidMergeChanges(notification)) {
    case RZNoteEditing::MergeResponse::Ignore:
        return;
    case RZNoteEditing::MergeResponse::Reload:
        // A reload already running is not started a second time, but the bars are refreshed either
        // way, because the merge may also have changed which notes can be stepped to.
        if (!m_reloadingTable)
            reloadTableView(false);
        updateView(false);
        return;
    case RZNoteEditing::MergeResponse::Close:
        closeForDeletedNote();
        return;
    }
}

void RZNoteEditorViewController::editingNoteDidChange(const ns::Notification &notification)
{
    if (m_editing && !m_closing
        && m_editing->editingNoteDidChange(notification.objectAs<RZNote>()) == RZNoteEditing::MergeResponse::Close)
        closeForDeletedNote();
}

// Templates -----------------------------------------------------------------------------------

QWidget *RZNoteEditorViewController::anchorView()
{
    // The navigation controller's view is preferred because it contains the toolbar: mapTo in
    // presentPopoverOverToolbarItem needs a target that is an ancestor of the button.
    return navigationController() ? navigationController()->view() : view();
}

// Offered while reading only. The chooser is set up in full before it is shown and reports back
// through templateViewControllerDidSelectTemplate, with this editor as its delegate.
void RZNoteEditorViewController::applyTemplate()
{
    if (!m_editing || m_editing->isEditing())
        return;
    auto *chooser = qobject_cast<RZTemplateViewController *>(
        ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
            .instantiateViewControllerWithIdentifier(RZBrowseStoryboardNames::TemplateChooser));
    if (!chooser)
        return;
    m_templatesViewController = chooser;
    chooser->setLibrary(m_editing->library());
    chooser->setTitle(RZLocalizedString("Apply Template"));
    chooser->setDelegate(this);
    auto *navigation = new ui::NavigationController(chooser);
    // A popover needs a toolbar button to hang on, so a pad without a navigation controller falls
    // through to the full presentation, like a phone.
    if (ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Pad && navigationController()) {
        navigation->setPreferredContentSize(chooser->preferredContentSize());
        presentPopoverOverToolbarItem(navigation, m_applyTemplateButton);
        return;
    }
    navigation->setParent(this);
    navigation->setTitle(chooser->title());
    presentViewController(navigation, true);
}

void RZNoteEditorViewController::templateViewControllerDidSelectTemplate(RZTemplateViewController *chooser)
{
    if (!m_editing)
        return;
    // Applying a template goes through the same result handling as a step to another note, so a
    // changed note is rebuilt and scrolled to its top.
    showEditingResult(m_editing->applyTemplate(chooser->selectedTemplate()));
}

void RZNoteEditorViewController::makeTemplate()
{
    if (!m_editing || m_editing->isEditing())
        return;
    // A phone shows the new template screen through the segue registered in the constructor; other
    // devices build the same storyboard scene by hand, to put it in a popover.
    if (ui::Device::userInterfaceIdiom() == ui::Device::Idiom::Phone) {
        performSegueWithIdentifier(kToNewTemplateSegue);
        return;
    }
    ui::ViewController *navigation
        = ui::Storyboard::named(RZBrowseStoryboardNames::NoteEditing)
              .instantiateViewControllerWithIdentifier(RZEditorStoryboardNames::NewTemplateNavigation);
    if (!navigation)
        return;
    // The scene may be a navigation controller around the real screen or the screen itself, so the
    // receiver is looked for on its top screen first. A screen that takes no cases controller
    // gives null and is shown without one.
    if (auto *receiver = dynamic_cast<RZCasesControllerReceiver *>(qobject_cast<ui::NavigationController *>(navigation)
                ? qobject_cast<ui::NavigationController *>(navigation)->topViewController()
                : navigation))
        receiver->setCasesController(m_casesController);
    presentPopoverOverToolbarItem(navigation, m_makeTemplateButton);
}

void RZNoteEditorViewController::presentPopoverOverToolbarItem(ui::ViewController *content, QAction *item)
{
    auto *popover = new ui::PopoverController(content, this);
    // The popover outlives this call and deletes itself once dismissed. deleteLater is used
    // because the callback runs from inside the popover, which must not be destroyed under its own
    // call.
    popover->didDismiss = [popover] { popover->deleteLater(); };
    // widgetForAction gives null for an action that is not in the toolbar at present; the anchor
    // then stays an empty rectangle.
    QWidget *button = navigationController() ? navigationController()->toolbar()->widgetForAction(item) : nullptr;
    QRect anchor;
    if (button) {
        // A popover hangs below its anchor; over a bottom toolbar it goes above the button.
        const QSize size = content->preferredContentSize().isEmpty() ? kPopoverSize : content->preferredContentSize();
        const QPoint topLeft = button->mapTo(anchorView(), QPoint());
        // The anchor is a strip one pixel high, placed so that a popover below it ends where the
        // button begins. For a button at y 560 and a popover 400 high, the strip is at 159 and the
        // popover covers 160 to 559. An empty preferred size counts as kPopoverSize.
        anchor = QRect(topLeft.x(), topLeft.y() - size.height() - 1, button->width(), 1);
    }
    popover->presentFromRect(anchor, anchorView());
}
