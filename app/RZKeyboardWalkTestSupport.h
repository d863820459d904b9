#pragma once

#include "app/RZAppDelegate.h"
#include "app/RZFirstLaunchViewController.h"
#include "app/RZHelpViewControllers.h"
#include "app/RZMainWindowActions.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZManualCaseViewController.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "editor/screens/RZTextEditorViewController.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideshow.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/sync/QLNMemoryCloudFileSystem.h"
#include "platform/sync/QLNPersistentStoreTollivane.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/SideDrawerController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "store/RZServiceSettings.h"
#include "study/RZSlideController.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSlideshowView.h"
#include "study/screens/RZStudySessionPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

// The walks of a new user who has only a keyboard, shared by the files of walks by keys.
namespace keywalk
{

using Idiom = ui::Device::Idiom;

// The texts of the note's facets, in order.
inline QStringList facetTextsOf(const RZNote *note)
{
    QStringList texts;
    for (const RZNoteFacet *facet : note->noteFacets())
        texts.append(facet->plainString());
    return texts;
}

// A new user who has only a keyboard, on a screen of 1,280 by 720: starts the program on an
// empty documents folder, pages through the first launch, chooses a stack, opens a note, edits
// and saves it, adds a note, studies the stack to its end, looks at the sync settings, imports
// a file and exports a stack. Nothing but keys reaches the program; between keys, time passes
// and the window system hands the keys to the window on top, as a desktop's does.
struct KeyboardWalk : walk::Walk {
    QTemporaryDir documents;
    QTemporaryDir settings;

    explicit KeyboardWalk(Idiom idiomOfWindow)
        : Walk({ .idiom = idiomOfWindow, .firstLaunch = FirstLaunch::Shown })
    {
    }

    void SetUp() override
    {
        ns::UserDefaults::setStandardFileLocation(settings.filePath("settings.ini"));
        RZLibrary::setCloudFileSystemFactory(
            [memory = cloud] { return std::make_shared<QLNMemoryCloudFileSystem>(memory); });
        Walk::SetUp();
        RZServiceSettings::registerDefaults();
        RZBackupManager::setSharedDocumentsDirectory(documents.path());
    }
    void TearDown() override
    {
        Walk::TearDown();
        RZLibrary::setCloudFileSystemFactory({});
        ns::UserDefaults::setStandardFileLocation(QString());
    }

    bool isPad() const { return ui::Device::userInterfaceIdiom() == Idiom::Pad; }

    // The window system's part: once a window closes, the one under it becomes the active one.
    void windowSystemActivates()
    {
        if (QApplication::activeWindow() || QApplication::activePopupWidget())
            return;
        QWidget *top = app->window();
        for (ui::ViewController *modal : ui::Presenter::shared().modals()) {
            if (modal->isViewLoaded() && modal->view()->isVisible())
                top = modal->view()->window();
        }
        for (QWidget *window : QApplication::topLevelWidgets()) {
            // A dialog of the program's open over the window.
            if (window->isVisible() && window->isModal() && window != top && window->windowType() == Qt::Dialog)
                top = window;
        }
        top->activateWindow();
        walk::settle(clock);
    }
    // A key as the keyboard gives it, then a moment for what it started.
    void key(int pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        windowSystemActivates();
        ASSERT_TRUE(ui::TestDriver::typeKey(pressed, modifiers)) << "no window takes the keys";
        walk::settle(clock);
    }
    void type(const QString &text)
    {
        for (const QChar character : text) {
            const bool upper = character.isUpper();
            ASSERT_NO_FATAL_FAILURE(key(character.toUpper().unicode(), upper ? Qt::ShiftModifier : Qt::NoModifier));
        }
    }
    // What has the keys: the name of the widget, or of its bar item.
    static QString focused()
    {
        QWidget *receiver = ui::TestDriver::keyReceiver();
        if (!receiver)
            return QStringLiteral("(none)");
        if (auto *button = qobject_cast<QToolButton *>(receiver); button && button->defaultAction())
            return button->defaultAction()->objectName();
        return receiver->objectName();
    }
    // Tab on to the widget of that name; false when a round of the window never reaches it.
    bool tabTo(const QString &name, int key = Qt::Key_Tab)
    {
        windowSystemActivates();
        QStringList passed;
        for (int i = 0; i < 80 && focused() != name; ++i) {
            ui::TestDriver::typeKey(key);
            walk::settle(clock);
            passed.append(focused());
        }
        EXPECT_EQ(focused(), name) << "Tab went through " << passed.join(QLatin1Char(' ')).toStdString();
        return focused() == name;
    }
    // Moves the list's focus to the row of that text by the arrows, from the top.
    bool arrowTo(const QString &row)
    {
        if (!focusedTable())
            return false;
        key(Qt::Key_Home);
        QStringList passed { focusedRow() };
        for (int i = 0; i < 40 && focusedRow() != row; ++i) {
            key(Qt::Key_Down);
            passed.append(focusedRow());
        }
        EXPECT_EQ(focusedRow(), row) << "the arrows went through " << passed.join(QLatin1String(", ")).toStdString();
        return focusedRow() == row;
    }
    // Waits for something the keys started.
    bool until(const std::function<bool()> &done) { return pump(done); }

    RZNoteEditorViewController *editor() const
    {
        const QList<ui::ViewController *> modals = ui::Presenter::shared().modals();
        auto *navigation = modals.isEmpty() ? nullptr : qobject_cast<ui::NavigationController *>(modals.last());
        return navigation ? qobject_cast<RZNoteEditorViewController *>(navigation->viewControllers().value(0))
                          : nullptr;
    }
    RZLibrary *library() const { return app->library()->library(); }

    void firstStart();
    void chooseStack(const QString &group, const QString &stack);
    // Opens the first note of the stack shown; answers the note.
    RZNote *openFirstNote();
    void editAndSave(RZNote *note, const QString &added);
    void addNote(const QString &front, const QString &back);
    // Studies every note of the stack shown, each turned and graded right, to the results.
    void studyToTheEnd(qsizetype notes);
    // Opens the sharing settings: the Share button's popover beside the notes, or the menu's
    // row of that title on the phone; waits for its control of that name.
    void openSharing(const QString &menuRow, const QString &control);
    void closeSharing();
    void switchSyncOnAndOff();
    // A round of Tab reaches every button of the window that a click would press; then Tab
    // goes on to the list of that name.
    void tabThroughButtons(const QString &list);
    // The side menu's Help Pages, a topic read and left by keys.
    void readHelp();
    void importFile(const QString &path);
    // Chooses the stack in the sharing screen and Save to File, up to the file dialog, which
    // has the keys in its name.
    void openExportFileDialog(const QString &stack);
    void exportStack(const QString &stack, const QString &path);
    void walkEverything();
    void discardThenKeysStillWork();

    // A cloud held in memory offered to the library.
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
};

inline void KeyboardWalk::firstStart()
{
    app = walk::launch(documents.filePath("Library.tavloralib"));
    app->window()->resize(isPad() ? QSize(1280, 720) : QSize(RZAppDelegate::kPhoneWindowSize.width(), 720));
    RZFirstLaunchViewController *flow = app->firstLaunchViewController();
    ASSERT_TRUE(flow);
    ASSERT_TRUE(until([&] { return app->isLibraryLoaded(); }));
    // Return pages on, and on the last page gets started; the samples come with the library.
    for (int page = 0; page < 6 && !flow->isFinished(); ++page)
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    ASSERT_TRUE(flow->isFinished());
    ASSERT_TRUE(until([&] { return walk::isReady(*app) && ui::Presenter::shared().modals().isEmpty(); }));
}

inline void KeyboardWalk::chooseStack(const QString &group, const QString &stack)
{
    // The library list has the keys from the start.
    windowSystemActivates();
    ASSERT_EQ(focused(), QStringLiteral("casesTable"));
    ASSERT_TRUE(until([&] { return walk::rows(focusedTable()).contains(group); }));
    ASSERT_TRUE(arrowTo(group));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    ASSERT_TRUE(until([&] { return focusedTable() && walk::rows(focusedTable()).contains(stack); }));
    ASSERT_TRUE(arrowTo(stack));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    if (isPad())
        ASSERT_TRUE(walk::browserLoaded(*app, clock));
    else
        ASSERT_TRUE(walk::notesLoaded(*app, clock));
}

inline RZNote *KeyboardWalk::openFirstNote()
{
    if (isPad()) {
        // From the library list on to the cards, the first selected by an arrow.
        if (!tabTo(QStringLiteral("noteCollectionView")))
            return nullptr;
        key(Qt::Key_Right);
    } else {
        if (!focusedTable() || focusedTable()->objectName() != QLatin1String("notesTable"))
            ADD_FAILURE() << "the notes list has not the keys but " << focused().toStdString();
        key(Qt::Key_Home);
    }
    key(Qt::Key_Return);
    if (!until([&] { return editor() && editor()->isVisible() && !editor()->isReloadingTable(); }))
        return nullptr;
    return editor()->editing()->note();
}

inline void KeyboardWalk::editAndSave(RZNote *note, const QString &added)
{
    const auto texts = [note] {
        QStringList facets;
        for (RZNoteFacet *facet : note->noteFacets())
            facets.append(facet->plainString());
        return facets;
    };
    QStringList expected = texts();
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_E, Qt::ControlModifier));
    ASSERT_TRUE(editor()->isEditing());
    // The first facet text the keys come to opens in the text editor; the words go at its end.
    ASSERT_TRUE(tabTo(QStringLiteral("Text")));
    const auto *row = qobject_cast<RZNoteEditorCell *>(ui::TestDriver::keyReceiver());
    ASSERT_TRUE(row);
    expected[row->indexPath().section()] += added;
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    ASSERT_TRUE(qobject_cast<QPlainTextEdit *>(ui::TestDriver::keyReceiver()));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_End, Qt::ControlModifier));
    ASSERT_NO_FATAL_FAILURE(type(added));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_S, Qt::ControlModifier));
    ASSERT_TRUE(until([&] { return !editor()->isEditing() && !editor()->isReloadingTable(); }));
    EXPECT_EQ(texts(), expected);
}

inline void KeyboardWalk::addNote(const QString &front, const QString &back)
{
    // Ctrl+N in the open note: a new note, its first facet's text with the keys.
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_N, Qt::ControlModifier));
    ASSERT_TRUE(until([&] { return editor()->isEditing() && !editor()->isReloadingTable(); }));
    ASSERT_TRUE(editor()->editing()->isAddingNewNote());
    RZNote *added = editor()->editing()->note();
    ASSERT_NO_FATAL_FAILURE(type(front));
    // On to the next facet's text.
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Tab));
    ASSERT_TRUE(tabTo(QStringLiteral("Text")));
    ASSERT_NO_FATAL_FAILURE(type(back));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_S, Qt::ControlModifier));
    ASSERT_TRUE(until([&] { return !editor()->isEditing() && !editor()->isReloadingTable(); }));
    QStringList facets;
    for (RZNoteFacet *facet : added->noteFacets())
        facets.append(facet->plainString());
    EXPECT_EQ(facets.mid(0, 2), QStringList({ front, back }));
    // Escape leaves the note for the library.
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
    ASSERT_TRUE(until([&] { return ui::Presenter::shared().modals().isEmpty(); }));
}

inline void KeyboardWalk::studyToTheEnd(qsizetype notes)
{
    // The Study button below the cards, or in the notes list's toolbar; then the chooser's row.
    ASSERT_TRUE(tabTo(QStringLiteral("studyButton")));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    ASSERT_TRUE(until([&] { return focusedTable() && focusedTable()->objectName() == "slideshowChooserTable"; }));
    ASSERT_TRUE(arrowTo(QStringLiteral("All Notes in Chosen Stacks")));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    auto *session
        = qobject_cast<RZMobileSlideshowViewController *>(dynamic_cast<QObject *>(RZStudySessionPresenter::shared()));
    ASSERT_TRUE(session);
    ASSERT_TRUE(until([&] { return session->isVisible() && session->slideshowView()->currentSlideView(); }));
    RZSlideController *slides = session->slideController();
    ASSERT_EQ(slides->slideSetOccurrences().size(), notes);
    // Return turns the card, Up grades it right, Right moves on, to the results page.
    int graded = 0;
    for (int i = 0; i < 10 * notes && session->slideshowView()->currentSlideView(); ++i) {
        if (slides->canGradeCurrentSlideSet() && slides->currentSlideSet()->grade() == 0) {
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Up));
            graded += slides->currentSlideSet()->grade() == RZSlideSetGradeCorrect ? 1 : 0;
            walk::advance(clock, 1);
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Right));
        walk::advance(clock, 1);
    }
    EXPECT_EQ(session->slideshowView()->currentSlideView(), nullptr) << "the results page never came";
    EXPECT_EQ(graded, notes);
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
    ASSERT_TRUE(until([&] { return !session->isVisible(); }));
}

inline void KeyboardWalk::openSharing(const QString &menuRow, const QString &control)
{
    if (isPad()) {
        ASSERT_TRUE(tabTo(QStringLiteral("shareButton")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
    } else {
        // The side menu, by its key; its rows by the arrows.
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_M, Qt::ControlModifier));
        ASSERT_TRUE(app->sideDrawerController()->isAnySidePanelOpen());
        ASSERT_TRUE(arrowTo(menuRow));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    }
    ASSERT_TRUE(until([&] { return shown<QAbstractButton>(control); }));
}

inline void KeyboardWalk::closeSharing()
{
    if (isPad()) {
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(until([&] { return ui::Presenter::shared().popovers().isEmpty(); }));
    } else {
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_M, Qt::ControlModifier));
        ASSERT_TRUE(arrowTo(QStringLiteral("Library")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(until([&] { return !app->sideDrawerController()->isAnySidePanelOpen(); }));
    }
}

inline void KeyboardWalk::switchSyncOnAndOff()
{
    ASSERT_NO_FATAL_FAILURE(openSharing(QStringLiteral("Cloud Sync"), QStringLiteral("cloudSwitch")));
    // The settings open on their switch, once the cloud has answered.
    auto *cloudSwitch = shown<QCheckBox>(QStringLiteral("cloudSwitch"));
    ASSERT_TRUE(cloudSwitch);
    ASSERT_TRUE(until([&] { return cloudSwitch->isEnabled(); }));
    EXPECT_EQ(focused(), QStringLiteral("cloudSwitch"));
    ASSERT_TRUE(tabTo(QStringLiteral("cloudSwitch")));
    const auto engineIdle = [this] {
        const QLNPersistentStoreTollivane *engine = library()->tollivane();
        return engine && !engine->isMerging() && engine->currentActivity() == QLNTollivaneActivityNone;
    };
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
    ASSERT_TRUE(
        until([&] { return library()->usingCloudStorage() && library()->tollivane()->isLeeched() && engineIdle(); }));
    EXPECT_FALSE(cloud->filePaths().isEmpty());
    ASSERT_TRUE(until([&] { return cloudSwitch->isEnabled(); }));
    ASSERT_TRUE(tabTo(QStringLiteral("cloudSwitch")));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
    ASSERT_TRUE(until([&] { return !library()->usingCloudStorage() && engineIdle(); }));
    ASSERT_NO_FATAL_FAILURE(closeSharing());
}

inline void KeyboardWalk::tabThroughButtons(const QString &list)
{
    // Every button of the window that a click would press.
    QStringList buttons;
    for (QAbstractButton *button : app->window()->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || !button->isEnabled())
            continue;
        auto *tool = qobject_cast<QToolButton *>(button);
        const QString name = tool && tool->defaultAction() ? tool->defaultAction()->objectName() : button->objectName();
        if (!name.isEmpty())
            buttons.append(name);
    }
    ASSERT_TRUE(buttons.contains(QStringLiteral("studyButton"))) << buttons.join(QLatin1Char(' ')).toStdString();
    // A round of Tab, from where the keys are back to it.
    windowSystemActivates();
    const QString start = focused();
    QStringList reached;
    for (int i = 0; i < 80 && (i == 0 || focused() != start); ++i) {
        ui::TestDriver::typeKey(Qt::Key_Tab);
        walk::settle(clock);
        reached.append(focused());
    }
    for (const QString &button : buttons)
        EXPECT_TRUE(reached.contains(button))
            << button.toStdString() << " is not among " << reached.join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(tabTo(list));
}

inline void KeyboardWalk::readHelp()
{
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_M, Qt::ControlModifier));
    ASSERT_TRUE(app->sideDrawerController()->isAnySidePanelOpen());
    ASSERT_TRUE(arrowTo(QStringLiteral("Help Pages")));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    ASSERT_TRUE(until([&] { return focusedTable() && focusedTable()->objectName() == "helpTopicsTable"; }));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Home));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Down));
    const QString topic = focusedRow();
    ASSERT_FALSE(topic.isEmpty());
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    const auto topicShown = [] {
        for (ui::ViewController *modal : ui::Presenter::shared().modals()) {
            auto *navigation = qobject_cast<ui::NavigationController *>(modal);
            if (navigation && qobject_cast<RZHelpTopicViewController *>(navigation->topViewController()))
                return navigation->topViewController()->isVisible();
        }
        return false;
    };
    ASSERT_TRUE(until(topicShown));
    // Back to the topics, on the one read; Escape closes the help.
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
    ASSERT_TRUE(until([&] { return !topicShown() && focusedTable(); }));
    EXPECT_EQ(focusedRow(), topic);
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
    ASSERT_TRUE(until([&] { return ui::Presenter::shared().modals().isEmpty(); }));
    // The keys are back on the menu's row once the window is active again, whose Library row
    // goes back to the notes.
    windowSystemActivates();
    EXPECT_EQ(focusedRow(), QStringLiteral("Help Pages"));
    ASSERT_TRUE(app->sideDrawerController()->isAnySidePanelOpen());
    ASSERT_TRUE(arrowTo(QStringLiteral("Library")));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    ASSERT_TRUE(until([&] { return !app->sideDrawerController()->isAnySidePanelOpen(); }));
}

inline void KeyboardWalk::importFile(const QString &path)
{
    // Ctrl+O anywhere in the window; the file's path typed into the dialog.
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_O, Qt::ControlModifier));
    QFileDialog *dialog = app->windowActions()->fileDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(until([&] { return QApplication::activeWindow() == dialog; }));
    ASSERT_TRUE(qobject_cast<QLineEdit *>(ui::TestDriver::keyReceiver()));
    ASSERT_NO_FATAL_FAILURE(type(path));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    ASSERT_TRUE(until([&] { return !app->windowActions()->fileDialog(); }));
}

inline void KeyboardWalk::openExportFileDialog(const QString &stack)
{
    ASSERT_NO_FATAL_FAILURE(openSharing(QStringLiteral("Send and Receive"), QStringLiteral("shareCaseButton")));
    ASSERT_TRUE(tabTo(QStringLiteral("shareCaseButton")));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    // The stacks to choose from, then the export's formats and ways.
    ASSERT_TRUE(until([&] { return focusedTable() && walk::rows(focusedTable()).contains(stack); }));
    ASSERT_TRUE(arrowTo(stack));
    // Return ticks the stack, which the list keeps the keys on; the bar's Share goes on.
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    EXPECT_EQ(focusedRow(), stack);
    ASSERT_TRUE(tabTo(QStringLiteral("shareButton")));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
    ASSERT_TRUE(until([&] { return focusedTable() && focusedTable()->objectName() == "exportCaseTable"; }))
        << "the keys are at " << focused().toStdString() << " in "
        << (ui::TestDriver::keyReceiver() ? ui::TestDriver::keyReceiver()->window()->objectName().toStdString() : "")
        << " of " << ui::Presenter::shared().modals().size() << " modals and "
        << ui::Presenter::shared().popovers().size() << " popovers; alert "
        << (ui::Presenter::shared().topAlert() ? (
                ui::Presenter::shared().topAlert()->title() + " / " + ui::Presenter::shared().topAlert()->message())
                                                     .toStdString()
                                               : "");
    ASSERT_TRUE(arrowTo(QStringLiteral("Save to File...")));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    QFileDialog *dialog = nullptr;
    ASSERT_TRUE(until([&] {
        dialog = qobject_cast<QFileDialog *>(QApplication::activeWindow());
        return dialog && qobject_cast<QLineEdit *>(ui::TestDriver::keyReceiver());
    }));
}

inline void KeyboardWalk::exportStack(const QString &stack, const QString &path)
{
    ASSERT_NO_FATAL_FAILURE(openExportFileDialog(stack));
    // The name the dialog offers gives way to the path typed.
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_A, Qt::ControlModifier));
    ASSERT_NO_FATAL_FAILURE(type(path));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    ASSERT_TRUE(until([&] { return QFileInfo(path).size() > 0; }));
}

using PadKeyboardWalk = walk::InIdiom<KeyboardWalk, Idiom::Pad>;
using PhoneKeyboardWalk = walk::InIdiom<KeyboardWalk, Idiom::Phone>;

} // namespace keywalk
