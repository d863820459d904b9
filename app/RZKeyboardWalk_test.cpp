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

namespace
{

using Idiom = ui::Device::Idiom;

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
    // The list with the keys.
    static ui::TableView *focusedTable() { return qobject_cast<ui::TableView *>(ui::TestDriver::keyReceiver()); }
    static QString focusedRow()
    {
        ui::TableView *table = focusedTable();
        const std::optional<ns::IndexPath> row = table ? table->indexPathForFocusedRow() : std::nullopt;
        return row ? table->cell(*row).text : QString();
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
    void exportStack(const QString &stack, const QString &path);
    void walkEverything();
    void discardThenKeysStillWork();

    // A cloud held in memory offered to the library.
    std::shared_ptr<QLNMemoryCloud> cloud = std::make_shared<QLNMemoryCloud>();
};

void KeyboardWalk::firstStart()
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

void KeyboardWalk::chooseStack(const QString &group, const QString &stack)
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

RZNote *KeyboardWalk::openFirstNote()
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

void KeyboardWalk::editAndSave(RZNote *note, const QString &added)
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

void KeyboardWalk::addNote(const QString &front, const QString &back)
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

void KeyboardWalk::studyToTheEnd(qsizetype notes)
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

void KeyboardWalk::openSharing(const QString &menuRow, const QString &control)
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

void KeyboardWalk::closeSharing()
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

void KeyboardWalk::switchSyncOnAndOff()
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

void KeyboardWalk::tabThroughButtons(const QString &list)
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

void KeyboardWalk::readHelp()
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

void KeyboardWalk::importFile(const QString &path)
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

void KeyboardWalk::exportStack(const QString &stack, const QString &path)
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
    // The name the dialog offers gives way to the path typed.
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_A, Qt::ControlModifier));
    ASSERT_NO_FATAL_FAILURE(type(path));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    ASSERT_TRUE(until([&] { return QFileInfo(path).size() > 0; }));
}

struct PadKeyboardWalk : KeyboardWalk {
    PadKeyboardWalk()
        : KeyboardWalk(Idiom::Pad)
    {
    }
};

struct PhoneKeyboardWalk : KeyboardWalk {
    PhoneKeyboardWalk()
        : KeyboardWalk(Idiom::Phone)
    {
    }
};

void KeyboardWalk::walkEverything()
{
    {
        SCOPED_TRACE("first start");
        ASSERT_NO_FATAL_FAILURE(firstStart());
    }
    {
        SCOPED_TRACE("choose a stack");
        ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("Colours")));
    }
    {
        SCOPED_TRACE("every button of the window, the bottom bars' among them");
        ASSERT_NO_FATAL_FAILURE(
            tabThroughButtons(isPad() ? QStringLiteral("noteCollectionView") : QStringLiteral("notesTable")));
    }
    {
        SCOPED_TRACE("open, edit and save a note");
        RZNote *note = openFirstNote();
        ASSERT_TRUE(note);
        ASSERT_NO_FATAL_FAILURE(editAndSave(note, QStringLiteral(" by keys")));
    }
    {
        SCOPED_TRACE("add a note");
        ASSERT_NO_FATAL_FAILURE(addNote(QStringLiteral("Teal"), QStringLiteral("Blaugruen")));
    }
    {
        SCOPED_TRACE("study the stack to its end");
        ASSERT_NO_FATAL_FAILURE(studyToTheEnd(app->casesController()->numberOfFilteredNotesInLeafCaseAtIndex(0)));
    }
    {
        SCOPED_TRACE("sync settings");
        ASSERT_NO_FATAL_FAILURE(switchSyncOnAndOff());
    }
    if (!isPad()) {
        SCOPED_TRACE("help");
        ASSERT_NO_FATAL_FAILURE(readHelp());
    }
    {
        SCOPED_TRACE("import");
        QFile words(documents.filePath("Verbs.csv"));
        ASSERT_TRUE(words.open(QIODevice::WriteOnly));
        words.write("run,laufen\nwalk,gehen\n");
        words.close();
        ASSERT_NO_FATAL_FAILURE(importFile(words.fileName()));
        // Into a stack of its own; Return takes note of the success.
        ASSERT_TRUE(until([&] {
            const auto alert = ui::Presenter::shared().topAlert();
            return alert && alert->title() == QLatin1String("Import Successful");
        }));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        EXPECT_TRUE(ui::Presenter::shared().alerts().isEmpty());
        EXPECT_TRUE(walk::stackContents(library()).contains("Imported Notes: walk/gehen"))
            << walk::stackContents(library()).join(QLatin1String("; ")).toStdString();
    }
    {
        SCOPED_TRACE("export");
        const QString exported = documents.filePath("Verbs exported.tavlora");
        ASSERT_NO_FATAL_FAILURE(exportStack(QStringLiteral("Imported Notes"), exported));
    }
    {
        // Escape closes what is open over the window (the phone's export screen), which would hold
        // quitting up as it holds up closing the window; right away, the export's overlay still
        // up, Ctrl+Q quits as closing the window does.
        SCOPED_TRACE("quit");
        for (int i = 0; i < 3 && !ui::Presenter::shared().modals().isEmpty(); ++i)
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
        int quits = 0;
        app->setQuitAction([&quits] { ++quits; });
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Q, Qt::ControlModifier));
        ASSERT_TRUE(until([&] { return quits == 1; }));
    }
}

// Leaves a note whose text was changed by Escape and answers Discard by the keys; with nothing
// from the window system between, the keys are back on the list the note was opened from and
// work there: Ctrl+N opens a new note.
void KeyboardWalk::discardThenKeysStillWork()
{
    RZNote *note = openFirstNote();
    ASSERT_TRUE(note);
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_E, Qt::ControlModifier));
    ASSERT_TRUE(tabTo(QStringLiteral("Text")));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("zz")));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
    ASSERT_TRUE(until([] {
        const auto alert = ui::Presenter::shared().topAlert();
        return alert && alert->title() == RZNoteEditorViewController::kLeaveWhileEditingTitle;
    }));
    ASSERT_TRUE(tabTo(QStringLiteral("Discard")));
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_Space));
    walk::settle(clock);
    ASSERT_TRUE(ui::Presenter::shared().modals().isEmpty());
    EXPECT_EQ(QApplication::activeWindow(), app->window()) << "no window of the program has the keys";
    EXPECT_EQ(focused(), isPad() ? QStringLiteral("noteCollectionView") : QStringLiteral("notesTable"));
    ASSERT_TRUE(ui::TestDriver::typeKey(Qt::Key_N, Qt::ControlModifier));
    ASSERT_TRUE(until([&] { return editor() && editor()->isVisible() && editor()->editing()->isAddingNewNote(); }));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
    ASSERT_TRUE(until([] { return ui::Presenter::shared().modals().isEmpty(); }));
}

TEST_F(PadKeyboardWalk, DiscardingAnEditLeavesTheKeysWithTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("Colours")));
    discardThenKeysStillWork();
}

TEST_F(PhoneKeyboardWalk, DiscardingAnEditLeavesTheKeysWithTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("Colours")));
    discardThenKeysStillWork();
}

TEST_F(PadKeyboardWalk, EverythingANewUserDoesByKeysAlone)
{
    walkEverything();
}

TEST_F(PhoneKeyboardWalk, EverythingANewUserDoesByKeysAlone)
{
    walkEverything();
}

// What a user does by keys to make a stack's cards advance by themselves or wait, from the
// list of the group that holds the stack: its settings, its display time, a session of it.
struct DisplayTimeWalk : KeyboardWalk {
    const QString stackTitle = QStringLiteral("World Capitals");

    explicit DisplayTimeWalk(Idiom idiomOfWindow)
        : KeyboardWalk(idiomOfWindow)
    {
    }

    RZManualCase *stack() const
    {
        for (RZCase *aCase : RZCase::allCasesInManagedObjectContext(library()->managedObjectContext())) {
            if (auto *found = dynamic_cast<RZManualCase *>(aCase); found && found->title() == stackTitle)
                return found;
        }
        return nullptr;
    }
    RZManualCaseViewController *settingsOnTop() const
    {
        return qobject_cast<RZManualCaseViewController *>(app->casesNavigationController()->topViewController());
    }
    bool listShowsTheStack() const { return focusedTable() && walk::rows(focusedTable()).contains(stackTitle); }

    // The stack's row by the arrows, its row actions by the Menu key, and their first,
    // Settings.
    void openSettings()
    {
        ASSERT_TRUE(arrowTo(stackTitle));
        ASSERT_TRUE(ui::TestDriver::pressMenuKey());
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Down));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(until([&] { return settingsOnTop() && settingsOnTop()->isVisible(); }));
        EXPECT_EQ(settingsOnTop()->manualCase(), stack());
    }
    // On the settings page: the display time's row, the time of that title in its list, back
    // to the page by Alt+Left, and back to the group's list by Escape.
    void chooseDisplayTime(const QString &title)
    {
        ASSERT_TRUE(tabTo(QStringLiteral("displayTimeButton")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
        ASSERT_TRUE(until([] { return focusedTable() && focusedTable()->objectName() == "radioListTable"; }));
        ASSERT_TRUE(arrowTo(title));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
        ASSERT_TRUE(settingsOnTop());
        EXPECT_EQ(shown<QPushButton>(QStringLiteral("displayTimeButton"))->text(), title);
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(until([&] { return !settingsOnTop() && listShowsTheStack(); })) << "Escape left no settings";
    }
    // Opens the stack, studies it with the automatic advance switched on by Space, and ends the
    // session by Escape once `seconds` have passed; whether the first card moved on by itself.
    void studyWithAutomaticAdvance(double seconds, bool *moved)
    {
        ASSERT_TRUE(arrowTo(stackTitle));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(isPad() ? walk::browserLoaded(*app, clock) : walk::notesLoaded(*app, clock));
        ASSERT_TRUE(tabTo(QStringLiteral("studyButton")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(until([] { return focusedTable() && focusedTable()->objectName() == "slideshowChooserTable"; }));
        ASSERT_TRUE(arrowTo(QStringLiteral("All Notes in Chosen Stacks")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        auto *session = qobject_cast<RZMobileSlideshowViewController *>(
            dynamic_cast<QObject *>(RZStudySessionPresenter::shared()));
        ASSERT_TRUE(session);
        ASSERT_TRUE(until([&] { return session->isVisible() && session->slideshowView()->currentSlideView(); }));
        RZSlideController *slides = session->slideController();
        const auto where = [slides] {
            return std::tuple(
                slides->slideSetOccurrenceIndex(), slides->slideInSetIndex(), slides->facetInSlideIndex());
        };
        const auto first = where();
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
        EXPECT_TRUE(slides->isPlaying()) << "Space did not start the automatic advance";
        walk::advance(clock, seconds);
        *moved = where() != first;
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(until([&] { return !session->isVisible(); }));
    }
    // From the open stack back to its group's list.
    void backToTheGroup()
    {
        if (isPad())
            ASSERT_TRUE(tabTo(QStringLiteral("casesTable")));
        else
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
        ASSERT_TRUE(until([&] { return listShowsTheStack(); }));
    }

    // A stack's cards advance by themselves for the time its settings give; with no time
    // chosen there, they wait for the user, also after a time was chosen before.
    void walkDisplayTimes()
    {
        ASSERT_NO_FATAL_FAILURE(firstStart());
        ASSERT_TRUE(stack());
        windowSystemActivates();
        ASSERT_TRUE(until([&] { return focusedTable() && walk::rows(focusedTable()).contains("Sample Notes"); }));
        ASSERT_TRUE(arrowTo(QStringLiteral("Sample Notes")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(until([&] { return listShowsTheStack(); }));

        ASSERT_NO_FATAL_FAILURE(openSettings());
        EXPECT_EQ(shown<QPushButton>(QStringLiteral("displayTimeButton"))->text(), "None")
            << "a stack without a time says so";
        ASSERT_NO_FATAL_FAILURE(chooseDisplayTime(QStringLiteral("1 Second")));
        EXPECT_EQ(stack()->facetViewTime(), 1);
        bool moved = false;
        ASSERT_NO_FATAL_FAILURE(studyWithAutomaticAdvance(3, &moved));
        EXPECT_TRUE(moved) << "a second's display time, and the card stayed";

        ASSERT_NO_FATAL_FAILURE(backToTheGroup());
        ASSERT_NO_FATAL_FAILURE(openSettings());
        ASSERT_NO_FATAL_FAILURE(chooseDisplayTime(QStringLiteral("None")));
        EXPECT_EQ(stack()->facetViewTime(), 0);
        ASSERT_NO_FATAL_FAILURE(studyWithAutomaticAdvance(30, &moved));
        EXPECT_FALSE(moved) << "no display time, and the card moved on by itself";
    }
};

struct PadDisplayTimeWalk : DisplayTimeWalk {
    PadDisplayTimeWalk()
        : DisplayTimeWalk(Idiom::Pad)
    {
    }
};

struct PhoneDisplayTimeWalk : DisplayTimeWalk {
    PhoneDisplayTimeWalk()
        : DisplayTimeWalk(Idiom::Phone)
    {
    }
};

TEST_F(PadDisplayTimeWalk, AStacksCardsAdvanceForItsDisplayTimeAndWaitWithNone)
{
    walkDisplayTimes();
}

TEST_F(PhoneDisplayTimeWalk, AStacksCardsAdvanceForItsDisplayTimeAndWaitWithNone)
{
    walkDisplayTimes();
}

// The first facet's text row of the open note, and whether it shows whole in the note's table.
RZNoteEditorCell *firstTextRow(RZNoteEditorViewController *editor)
{
    return editor->tableView()->cell(ns::IndexPath::indexPathForRow(int(RZNoteEditorRows::Kind::Text), 0));
}

bool isInTable(RZNoteEditorViewController *editor, const QWidget *row)
{
    const QWidget *viewport = editor->tableView()->viewport();
    return row && viewport->rect().contains(QRect(row->mapTo(viewport, QPoint()), row->size()));
}

QStringList facetTextsOf(const RZNote *note)
{
    QStringList texts;
    for (const RZNoteFacet *facet : note->noteFacets())
        texts.append(facet->plainString());
    return texts;
}

// The note's keys, walked from the real window: a note of the sample stack of texts alone,
// opened as the walk above opens it.
struct NoteKeysWalk : KeyboardWalk {
    using KeyboardWalk::KeyboardWalk;

    void spaceOnANoteJustOpenedChangesNothing();
    void everyKeyTypedIntoAFilledFacetIsKept();
};

// A note opened by the keys or by a click, in a window of 1,280 by 720 or of 1,024 by 600, has
// the keys on its first facet's text, in view; Space there changes nothing. It once had them on
// the Flagged switch below, out of view, and Space flagged the note.
void NoteKeysWalk::spaceOnANoteJustOpenedChangesNothing()
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("World Capitals")));
    for (const QSize &size : { QSize(1280, 720), QSize(1024, 600) }) {
        for (const bool byClick : { false, true }) {
            SCOPED_TRACE(QStringLiteral("%1x%2, opened by %3")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(byClick ? "a click" : "the keys")
                             .toStdString());
            app->window()->resize(size);
            walk::settle(clock);
            if (byClick && isPad()) {
                RZNoteCollectionView *cards = app->notesBrowserViewController()->noteCollectionView();
                walk::clickCards(cards, clock, walk::onNote(cards, 0, 0));
            } else if (byClick) {
                auto *notes = shown<ui::TableView>(QStringLiteral("notesTable"));
                ASSERT_TRUE(notes);
                ASSERT_TRUE(walk::clickRow(notes, walk::rows(notes).value(0)));
            }
            RZNote *note = nullptr;
            if (byClick) {
                ASSERT_TRUE(until([&] { return editor() && editor()->isVisible() && !editor()->isReloadingTable(); }));
                note = editor()->editing()->note();
            } else {
                windowSystemActivates();
                note = openFirstNote();
            }
            ASSERT_TRUE(note);
            windowSystemActivates();
            EXPECT_EQ(ui::TestDriver::keyReceiver(), firstTextRow(editor())) << focused().toStdString();
            EXPECT_TRUE(isInTable(editor(), firstTextRow(editor())));

            const bool flagged = note->isFlagged();
            const QStringList texts = facetTextsOf(note);
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Space));
            EXPECT_EQ(note->isFlagged(), flagged);
            EXPECT_EQ(facetTextsOf(note), texts);
            EXPECT_FALSE(editor()->isEditing());
            EXPECT_EQ(editor()->navigationController()->topViewController(), editor());
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
            ASSERT_TRUE(until([] { return ui::Presenter::shared().modals().isEmpty(); }));
        }
    }
}

// Keys typed on a filled facet's text while the note is edited go on at its end, the Space that
// opens the text editor first; Tab there goes on to the next facet's text, where the keys after
// it are written too. They were once dropped on a filled text, and lost after Tab.
void NoteKeysWalk::everyKeyTypedIntoAFilledFacetIsKept()
{
    ASSERT_NO_FATAL_FAILURE(firstStart());
    ASSERT_NO_FATAL_FAILURE(chooseStack(QStringLiteral("Sample Notes"), QStringLiteral("World Capitals")));
    RZNote *note = openFirstNote();
    ASSERT_TRUE(note);
    QStringList expected = facetTextsOf(note);
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_E, Qt::ControlModifier));
    ASSERT_TRUE(editor()->isEditing());
    // On by Tab to the first text that holds something.
    const auto filledText = [] {
        const auto *row = qobject_cast<RZNoteEditorCell *>(ui::TestDriver::keyReceiver());
        return row && row->objectName() == QLatin1String("Text") && !row->content().showsPlaceholder ? row : nullptr;
    };
    for (int i = 0; i < 40 && !filledText(); ++i)
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Tab));
    ASSERT_TRUE(filledText()) << focused().toStdString();
    const qsizetype typedInto = filledText()->indexPath().section();
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral(" by keys")));
    expected[typedInto] += QStringLiteral(" by keys");
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Tab));
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("After Tab")));
    expected[(typedInto + 1) % expected.size()] += QStringLiteral("After Tab");
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_S, Qt::ControlModifier));
    ASSERT_TRUE(until([&] { return !editor()->isEditing() && !editor()->isReloadingTable(); }));
    EXPECT_EQ(facetTextsOf(note), expected);
}

struct PadNoteKeysWalk : NoteKeysWalk {
    PadNoteKeysWalk()
        : NoteKeysWalk(Idiom::Pad)
    {
    }
};

struct PhoneNoteKeysWalk : NoteKeysWalk {
    PhoneNoteKeysWalk()
        : NoteKeysWalk(Idiom::Phone)
    {
    }
};

TEST_F(PadNoteKeysWalk, SpaceOnANoteJustOpenedChangesNothing)
{
    spaceOnANoteJustOpenedChangesNothing();
}

TEST_F(PhoneNoteKeysWalk, SpaceOnANoteJustOpenedChangesNothing)
{
    spaceOnANoteJustOpenedChangesNothing();
}

TEST_F(PadNoteKeysWalk, EveryKeyTypedIntoAFilledFacetIsKept)
{
    everyKeyTypedIntoAFilledFacetIsKept();
}

TEST_F(PhoneNoteKeysWalk, EveryKeyTypedIntoAFilledFacetIsKept)
{
    everyKeyTypedIntoAFilledFacetIsKept();
}

// The library list's keys after the first start, by keys alone, in each idiom and at each
// window size.
struct LibraryKeysWalk : KeyboardWalk, ::testing::WithParamInterface<std::tuple<Idiom, QSize>> {
    LibraryKeysWalk()
        : KeyboardWalk(std::get<Idiom>(GetParam()))
    {
    }
    // The highlighted row of the list with the keys.
    static QString chosenRow()
    {
        ui::TableView *table = focusedTable();
        const std::optional<ns::IndexPath> row = table ? table->indexPathForSelectedRow() : std::nullopt;
        return row ? table->cell(*row).text : QString();
    }
    // What the library holds: each stack's notes out of the trash, and its trash.
    QStringList holdings() const
    {
        QStringList held = walk::stackContents(library());
        for (RZCase *aCase : RZCase::allUserCasesInManagedObjectContext(library()->managedObjectContext())) {
            for (RZNote *note : aCase->ownsContainedNotes() ? aCase->notes() : QList<RZNote *> {})
                held.append(QStringLiteral("%1 %2").arg(note->isTrash() ? "trash:" : "kept:", aCase->title()));
        }
        held.sort();
        return held;
    }
    // The first start, then the window at the size of the parameter, the phone's as narrow as
    // ever.
    void startAtSize()
    {
        ASSERT_NO_FATAL_FAILURE(firstStart());
        const QSize size = std::get<QSize>(GetParam());
        app->window()->resize(isPad() ? size : QSize(RZAppDelegate::kPhoneWindowSize.width(), size.height()));
        walk::settle(clock);
        windowSystemActivates();
    }
};

// End rings the sample group, which no key chose, and Delete takes nothing; on the stack
// chosen it asks first, naming what would go, and Escape keeps it all.
TEST_P(LibraryKeysWalk, DeleteTakesNothingTheKeysDidNotChooseAndAsksFirst)
{
    ASSERT_NO_FATAL_FAILURE(startAtSize());
    ASSERT_EQ(focused(), QStringLiteral("casesTable"));
    ASSERT_TRUE(until([&] { return walk::rows(focusedTable()).contains(QStringLiteral("Sample Notes")); }));
    // At the start the row highlighted is what shows beside it: every sample stack.
    EXPECT_EQ(chosenRow(), QStringLiteral("All Notes"));
    if (isPad()) {
        ASSERT_TRUE(walk::browserLoaded(*app, clock));
        EXPECT_EQ(
            walk::boxSizes(app->notesBrowserViewController()->noteCollectionView()), (QList<qsizetype> { 3, 6, 3 }));
    }
    const QStringList held = holdings();
    ASSERT_EQ(held.filter(QStringLiteral("kept:")).size(), 12);

    {
        SCOPED_TRACE("Delete on the group End rang");
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_End));
        ASSERT_EQ(focusedRow(), QStringLiteral("Sample Notes"));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Delete));
        EXPECT_FALSE(ui::Presenter::shared().topAlert());
        EXPECT_EQ(holdings(), held);
        EXPECT_TRUE(walk::rows(focusedTable()).contains(QStringLiteral("Sample Notes")));
        EXPECT_EQ(chosenRow(), QStringLiteral("All Notes"));
    }
    {
        SCOPED_TRACE("Delete on the stack chosen, answered by Escape");
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        ASSERT_TRUE(until([&] { return focusedTable() && walk::rows(focusedTable()).contains("Colours"); }));
        ASSERT_TRUE(arrowTo(QStringLiteral("Colours")));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        if (!isPad()) {
            // The phone's notes list of the stack; back to the group's list on it.
            ASSERT_TRUE(walk::notesLoaded(*app, clock));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left, Qt::AltModifier));
            ASSERT_TRUE(until([&] { return focusedTable() && focusedTable()->objectName() == "casesTable"; }));
        }
        ASSERT_EQ(chosenRow(), QStringLiteral("Colours"));
        // The arrows leave the choice where it is.
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Home));
        ASSERT_NE(focusedRow(), QStringLiteral("Colours"));
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Delete));
        const auto question = ui::Presenter::shared().topAlert();
        ASSERT_TRUE(question);
        EXPECT_EQ(question->title(), "Move \u201cColours\u201d to the Trash?");
        EXPECT_EQ(question->message(), "Its 3 notes go to the Trash.");
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        EXPECT_FALSE(ui::Presenter::shared().topAlert());
        EXPECT_EQ(holdings(), held);
        windowSystemActivates();
        EXPECT_TRUE(walk::rows(focusedTable()).contains(QStringLiteral("Colours")));
        EXPECT_EQ(chosenRow(), QStringLiteral("Colours"));
    }
}

// Ctrl+N from the library list asks which sample stack takes the note, a choice by the arrows
// and Return; the editor's Escape ends it. Pressed again once the window has the keys back, it
// adds to the stack shown now, each time.
TEST_P(LibraryKeysWalk, NewNoteByKeysAgainAndAgain)
{
    ASSERT_NO_FATAL_FAILURE(startAtSize());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_N, Qt::ControlModifier));
        if (round == 0) {
            const auto question = ui::Presenter::shared().topAlert();
            ASSERT_TRUE(question);
            ASSERT_EQ(question->title(), "Add the Note to Which Stack?");
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Down));
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
        }
        ASSERT_TRUE(until([&] { return editor() && editor()->isVisible() && !editor()->isReloadingTable(); }));
        EXPECT_TRUE(editor()->editing()->isAddingNewNote());
        EXPECT_EQ(app->casesController()->rootCases().value(0)->title(), "Welcome");
        ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        ASSERT_TRUE(until([&] { return ui::Presenter::shared().modals().isEmpty(); }));
    }
    EXPECT_EQ(holdings().filter(QStringLiteral("kept:")).size(), 12);
}

INSTANTIATE_TEST_SUITE_P(EachIdiomAndSize, LibraryKeysWalk,
    ::testing::Combine(
        ::testing::Values(Idiom::Pad, Idiom::Phone), ::testing::Values(QSize(1280, 720), QSize(1024, 600))),
    [](const ::testing::TestParamInfo<std::tuple<Idiom, QSize>> &info) {
        const bool pad = std::get<Idiom>(info.param) == Idiom::Pad;
        const QSize size = std::get<QSize>(info.param);
        const int width = pad ? size.width() : RZAppDelegate::kPhoneWindowSize.width();
        return std::string(pad ? "Pad" : "Phone") + "At" + std::to_string(width) + "x" + std::to_string(size.height());
    });

} // namespace
