#pragma once

#include "editor/RZNoteEditing.h"
#include "editor/RZNoteEditorRows.h"
#include "editor/screens/RZEditorMediaBackend.h"
#include "editor/screens/RZEditorScreenSupport.h"
#include "editor/screens/RZFacetRolesViewController.h"
#include "editor/screens/RZNoteEditorMedia.h"
#include "editor/screens/RZNoteEditorTableView.h"
#include "editor/screens/RZTemplateViewController.h"
#include "editor/screens/RZTextEditorViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"
#include "screenkit/RZBrowseStoryboardNames.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSize>
#include <QToolButton>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QShortcut;
class RZNoteFacet;

// The screen on which one note is read and edited facet by facet: the top of the note-editing
// storyboard's navigation controller, presented by the notes lists with the cases controller.
// The note shows read-only until Edit; the editing itself (contexts, saving, stepping, the
// trash, templates, merges) is RZNoteEditing's, and this screen builds its rows and bars from
// it and opens the panels.
class RZNoteEditorViewController final : public ui::ViewController,
                                         public RZCasesControllerReceiver,
                                         private RZTextEditorViewControllerDelegate,
                                         private RZFacetRolesViewControllerDelegate,
                                         private RZTemplateViewControllerDelegate
{
    Q_OBJECT

public:
    static inline const QString kToTextEditorSegue = QStringLiteral("ToTextEditor");
    static inline const QString kToStudyHistorySegue = QStringLiteral("ToStudyHistory");
    static inline const QString kToNewTemplateSegue = QStringLiteral("ToNewTemplate");
    // Pauses between the steps of a change, so that the rows settle before the next one.
    static constexpr double kFacetReloadDelay = 0.3;
    static constexpr double kReloadFirstHalf = 0.3;
    static constexpr double kReloadSecondHalf = 0.2;
    static constexpr double kTrashDelay = 0.2;
    // The sheet opens with room for the facets and every bar button; on a small screen it may
    // be smaller, its facets scrolling and its bar's last buttons behind the bar's arrow.
    static constexpr QSize kPreferredViewSize { 420, 620 };
    static constexpr QSize kMinimumViewSize { 320, 360 };
    static constexpr QSize kPopoverSize { 320, 480 };

    explicit RZNoteEditorViewController(QObject *parent = nullptr);
    ~RZNoteEditorViewController() override;

    void setCasesController(const std::shared_ptr<RZCasesController> &casesController) override;
    RZNoteEditing *editing() const { return m_editing.get(); }
    // Where the facets' media come from and go to; without it the media rows offer nothing to
    // add and play nothing.
    void setMediaBackend(const RZEditorMediaBackend &backend);
    RZNoteEditorMedia *media() const { return m_media; }

    // What the screen shows.
    RZNoteEditorTableView *tableView();
    bool isEditing() const;
    bool isReloadingTable() const { return m_reloadingTable; }
    QString positionTitle() const;
    QToolButton *previousNoteButton() const { return m_previousButton; }
    QToolButton *nextNoteButton() const { return m_nextButton; }
    QPushButton *saveAndAddButton() const { return m_saveAndAddButton; }
    QPushButton *deleteButton() const { return m_deleteButton; }
    QAction *editButton() const { return m_editButton; }
    QAction *libraryButton() const { return m_libraryButton; }
    QAction *cancelButton() const { return m_cancelButton; }
    QAction *addNoteButton() const { return m_addNoteButton; }
    QAction *addFacetButton() const { return m_addFacetButton; }
    QAction *applyTemplateButton() const { return m_applyTemplateButton; }
    QAction *makeTemplateButton() const { return m_makeTemplateButton; }
    // The table's rows for the note as it is now (none between the halves of a reload).
    QList<RZNoteEditorSectionContent> tableSections() const;

    // Actions, as the controls and keys send them.
    void goToLibrary();
    void toggleEditing();
    void cancelEdit();
    void addNote();
    void saveAndAddNote();
    void addFacet();
    void deleteNote();
    void showPreviousNote();
    void showNextNote();
    void applyTemplate();
    void makeTemplate();
    void toggleCanBePrompt(int section);
    void moveFacet(int section, bool up);
    void showFacetSettings(int section);
    void changeFlaggedStatus(bool flagged);
    // Ctrl+F: flags the note, or unflags it.
    void toggleFlagged();
    void showFirstVisibleFacet();
    void selectRow(const ns::IndexPath &indexPath);
    void commitEditingStyle(const ns::IndexPath &indexPath, RZNoteEditorRows::EditingStyle style);
    void undo();
    void redo();
    // The window closed by its title bar or Escape: the way out of the Library button. While
    // a note is being edited and changed the editor stays and asks first whether to save the
    // changes, discard them, or keep editing; an edit without changes, a new note among them,
    // ends as Cancel ends it.
    void dismissByUser() override;
    static inline const QString kLeaveWhileEditingTitle = QStringLiteral("Save the Changes to This Note?");
    // The program quits with nobody there to answer (a signal, the end of the session): leaves
    // as the question's Save does, without asking. A changed edit is saved with what the text
    // editor on top holds; one that cannot be saved is logged and lost, as the quit can show
    // no alert. An edit without changes ends as Cancel ends it, and a panel presented over the
    // note (a drawing, a recording) goes with what it had not yet handed to the note.
    void leaveKeepingEdits();
    // A facet's media changed: the rows show them again.
    void mediaDidChange();
    // What panels and sheets are anchored in: the navigation stack's view, or the editor's.
    QWidget *anchorView();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void prepareForSegue(const ui::StoryboardSegue &segue, QObject *sender) override;

private:
    // Delegates of the panels.
    void textEditorNewNoteWasRequested(RZTextEditorViewController *textEditor) override;
    void facetRolesViewControllerDidChangeFacetRole(RZFacetRolesViewController *rolesList) override;
    void templateViewControllerDidSelectTemplate(RZTemplateViewController *chooser) override;

    void setEditing(bool editing, bool animated);
    void updateView(bool animated);
    void updateKeyCommands();
    void reloadTableView(bool animated, std::function<void()> completion = {});
    void showEditingResult(RZNoteEditing::Result result);
    void showSaveError(const ns::Error &error);
    void close();
    void closeForDeletedNote();
    void libraryDidMergeChanges(const ns::Notification &notification);
    void editingNoteDidChange(const ns::Notification &notification);
    void finishLeaving();
    // Leaves, dropping the changes of an edit under way.
    void leaveDroppingChanges();
    void askBeforeLeavingEdits();
    // Saves the edit under way and leaves; a failed save keeps the editor and says why.
    void saveAndLeave();
    void presentPopoverOverToolbarItem(ui::ViewController *content, QAction *item);
    ns::IndexPath pathOfRow(int section, RZNoteEditorRows::Kind kind) const;
    // A new note being written starts on its first facet's text, where what is typed goes.
    void focusNewNote();
    // The keys to the first facet's text.
    void focusContent();

    std::shared_ptr<RZCasesController> m_casesController;
    std::unique_ptr<RZNoteEditing> m_editing;
    QPointer<RZNoteEditorMedia> m_media;
    QPointer<RZNoteEditorTableView> m_table;
    QPointer<QWidget> m_titleView;
    QPointer<QToolButton> m_previousButton;
    QPointer<QLabel> m_positionLabel;
    QPointer<QToolButton> m_nextButton;
    QPointer<QPushButton> m_saveAndAddButton;
    QPointer<QWidget> m_footerView;
    QPointer<QPushButton> m_deleteButton;
    QAction *m_libraryButton = nullptr;
    QAction *m_cancelButton = nullptr;
    QAction *m_editButton = nullptr;
    QAction *m_addFacetButton = nullptr;
    QAction *m_makeTemplateButton = nullptr;
    QAction *m_applyTemplateButton = nullptr;
    QAction *m_addNoteButton = nullptr;
    QList<QAction *> m_readingToolbar;
    QList<QAction *> m_editingToolbar;
    struct KeyCommand {
        QShortcut *shortcut;
        bool whileEditing;
    };
    std::vector<KeyCommand> m_keyCommands;
    // The facet and row that last opened a panel.
    RZNoteFacet *m_editingFacet = nullptr;
    ns::IndexPath m_editingIndexPath;
    QPointer<RZTextEditorViewController> m_textEditorViewController;
    // The facet whose text takes the focus as the editor shows again after the text editor.
    std::optional<qsizetype> m_focusTextOfFacet;
    QPointer<RZFacetRolesViewController> m_facetRolesViewController;
    QPointer<RZTemplateViewController> m_templatesViewController;
    bool m_reloadingTable = false;
    bool m_cancelingChanges = false;
    bool m_closing = false;
    bool m_left = false;
    // Whether the editor showed before: its first appearance puts the keys on the note.
    bool m_appeared = false;
    std::vector<ns::NotificationObservation> m_observations;
    rzeditor::DelayedSteps m_delays { this };
};
