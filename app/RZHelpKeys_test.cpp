#include "app/RZAppDelegate.h"
#include "app/RZHelpPages.h"
#include "app/RZMainMenuViewController.h"
#include "app/RZMainWindowActions.h"
#include "app/RZWalkTestSupport.h"
#include "editor/RZNoteEditing.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "model/RZCollectionCase.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideshow.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/SideDrawerController.h"
#include "study/RZSlideController.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSlideshowView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QHash>
#include <QPushButton>
#include <QRegularExpression>
#include <QToolBar>
#include <QToolButton>

namespace
{

using Idiom = ui::Device::Idiom;

// The keys a help page names (marked "key"), in the order it names them, each once.
QStringList keysNamedOnPage(const QString &page)
{
    QFile file(ns::Bundle::main().resourcesPath() + QStringLiteral("/Help/") + page + QStringLiteral(".html"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression marked(QStringLiteral("<span class=\"key\">([^<]+)</span>"));
    QStringList keys;
    for (const QRegularExpressionMatch &match : marked.globalMatch(QString::fromUtf8(file.readAll()))) {
        const QString key = match.captured(1).trimmed();
        if (!keys.contains(key))
            keys.append(key);
    }
    return keys;
}

// A user who reads the help and tries each key it names, where it says, in one idiom's window:
// a library of a group "Words" holding the stacks "Verbs" and "Nouns", and the stacks "Numbers"
// and "Colors".
struct HelpKeysWalk : walk::Walk {
    explicit HelpKeysWalk(Idiom idiomOfWindow)
        : Walk({ .idiom = idiomOfWindow })
    {
    }
    // The trials below walk the program too.
    using Walk::app;
    using Walk::clock;
    using Walk::pump;
    using Walk::shown;

    void SetUp() override
    {
        Walk::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeLibrary());
        auto *group = files.context()->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName);
        group->setTitle(QStringLiteral("Words"));
        group->setUserCreated(true);
        group->setUserCanEdit(true);
        for (const auto &[title, words] : std::initializer_list<std::pair<QString, QStringList>> {
                 { "Verbs", { "run", "walk", "swim" } }, { "Nouns", { "house", "tree" } },
                 { "Numbers", { "one", "two", "three" } }, { "Colors", { "red", "green", "blue" } } }) {
            RZManualCase *stack = walk::addUserStack(files, title);
            if (title == QLatin1String("Verbs") || title == QLatin1String("Nouns"))
                stack->setCollection(group);
            for (const QString &word : words) {
                auto *note = files.context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
                note->addNoteFacet()->setAllTextWithPlainText(word);
                note->addNoteFacet()->setAllTextWithPlainText(word.toUpper());
                note->setOrderPriority(float(stack->notes().size() + 1));
                note->setManualCase(stack);
                note->updateFacetPermutations();
            }
        }
        files.library->saveAndWait();
        files.library.reset();
    }

    bool isPad() const { return ui::Device::userInterfaceIdiom() == Idiom::Pad; }

    // The program started afresh on the library as it stands.
    void start()
    {
        walk::quit(app, clock);
        walk::registerScreens(walk::FirstLaunch::Dismissed);
        ASSERT_TRUE(walk::launchReady(app, files.root(), clock));
        ASSERT_TRUE(pump([&] { return shown<ui::TableView>(QStringLiteral("casesTable")); }));
    }

    RZNote *note(const QString &front) const
    {
        return walk::noteReading(app->library()->library()->managedObjectContext(), front);
    }
    ui::TableView *casesTable() const { return shown<ui::TableView>(QStringLiteral("casesTable")); }
    ui::TableView *notesTable() const { return shown<ui::TableView>(QStringLiteral("notesTable")); }
    RZNoteCollectionView *cards() const { return app->notesBrowserViewController()->noteCollectionView(); }
    // Where the notes of the stack shown are: the card index, or the phone's list.
    QWidget *notes() const { return isPad() ? static_cast<QWidget *>(cards()) : notesTable(); }

    // Shows a stack, or a group, as a click on its row in the library list does.
    void show(const QString &title)
    {
        ASSERT_TRUE(casesTable());
        ASSERT_TRUE(walk::clickRow(casesTable(), title));
        walk::settle(clock);
        if (title == QLatin1String("Words"))
            ASSERT_TRUE(pump([&] { return walk::rows(casesTable()).contains(QStringLiteral("Nouns")); }));
        else if (isPad())
            ASSERT_TRUE(walk::browserLoaded(*app, clock));
        else
            ASSERT_TRUE(walk::notesLoaded(*app, clock));
        if (isPad() && title == QLatin1String("Words"))
            ASSERT_TRUE(walk::browserLoaded(*app, clock));
    }

    // A key as a user presses it with the focus on `widget`, its window the active one.
    void press(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_TRUE(widget);
        // A popover takes the keys while it is open, and is never the active window itself.
        if (widget->window()->windowType() != Qt::Popup) {
            widget->activateWindow();
            ASSERT_TRUE(pump([&] { return QApplication::activeWindow() == widget->window(); }));
        }
        widget->setFocus();
        ui::TestDriver::pressKey(widget, key, modifiers);
        walk::settle(clock);
    }

    // The note editor on screen, its window the active one; null when none is.
    RZNoteEditorViewController *editor()
    {
        RZNoteEditorViewController *shownEditor = nullptr;
        pump([&] {
            const QList<ui::ViewController *> modals = ui::Presenter::shared().modals();
            auto *navigation = modals.isEmpty() ? nullptr : qobject_cast<ui::NavigationController *>(modals.last());
            shownEditor
                = navigation ? qobject_cast<RZNoteEditorViewController *>(navigation->topViewController()) : nullptr;
            return shownEditor && shownEditor->isVisible() && !shownEditor->isReloadingTable();
        });
        return shownEditor;
    }
    // The stack of the new note the editor shows; empty when it shows no new note.
    QString stackOfNewNote()
    {
        RZNoteEditorViewController *shownEditor = editor();
        if (!shownEditor || !shownEditor->editing()->isAddingNewNote())
            return {};
        RZManualCase *stack = shownEditor->editing()->casesController()->manualCaseForInsertion();
        return stack ? stack->title() : QStringLiteral("(none)");
    }
    // Leaves the editor, dropping a new note.
    void closeEditor()
    {
        RZNoteEditorViewController *shownEditor = editor();
        ASSERT_TRUE(shownEditor);
        if (shownEditor->isEditing())
            shownEditor->cancelEdit();
        else
            shownEditor->goToLibrary();
        ASSERT_TRUE(pump([] { return ui::Presenter::shared().modals().isEmpty(); }));
        walk::settle(clock);
    }
    // Opens the note as a click on it does.
    void open(const QString &front)
    {
        if (isPad()) {
            const QList<ns::IndexPath> all = cards()->layoutModel().allNotes();
            for (const ns::IndexPath &path : all) {
                if (app->casesController()->filteredNoteAtIndex(path.row(), path.section()) == note(front)) {
                    walk::clickCards(cards(), clock, walk::onNote(cards(), path.section(), path.row()));
                    break;
                }
            }
        } else {
            ASSERT_TRUE(walk::clickRow(notesTable(), front));
        }
        ASSERT_TRUE(editor());
    }
    // Selects the notes of the stack shown, in order, up to the one reading `front`.
    void selectUpTo(const QString &front)
    {
        if (isPad()) {
            press(cards(), Qt::Key_Right);
            while (!app->casesController()->selectedNotes().contains(note(front))) {
                const auto before = app->casesController()->selectedNotes();
                press(cards(), Qt::Key_Right);
                ASSERT_NE(app->casesController()->selectedNotes(), before) << "no note reads " << front.toStdString();
            }
        } else {
            RZNotesViewController *list = walk::notesList(*app);
            list->setEditing(true);
            ASSERT_TRUE(walk::clickRow(notesTable(), front));
        }
        ASSERT_EQ(app->casesController()->selectedNotes(), QList<RZNote *> { note(front) });
    }
    // Presses the button of that name in the active window's bars.
    bool clickBarButton(const QString &name)
    {
        for (QToolButton *button : app->window()->findChildren<QToolButton *>()) {
            if (button->isVisible() && button->defaultAction() && button->defaultAction()->objectName() == name
                && button->isEnabled()) {
                button->click();
                walk::settle(clock);
                return true;
            }
        }
        return false;
    }
    QString topAlertTitle() const
    {
        const auto alert = ui::Presenter::shared().topAlert();
        return alert ? alert->title() : QString();
    }
};

// What pressing one key the help names does, tried where the page says, in the program
// started for the page.
using KeyTrial = std::function<void(HelpKeysWalk &)>;

// Ctrl+N: a new note in the stack shown, from the library list and from the notes; showing a
// group, the program asks which stack takes it. In an open note, the next new note.
void newNoteKey(HelpKeysWalk &w)
{
    ASSERT_NO_FATAL_FAILURE(w.show(QStringLiteral("Numbers")));
    for (QWidget *focus : { static_cast<QWidget *>(w.casesTable()), w.notes() }) {
        if (!focus)
            continue;
        SCOPED_TRACE(focus->objectName().toStdString());
        ASSERT_NO_FATAL_FAILURE(w.press(focus, Qt::Key_N, Qt::ControlModifier));
        EXPECT_EQ(w.stackOfNewNote(), "Numbers");
        ASSERT_NO_FATAL_FAILURE(w.closeEditor());
    }

    // The library list alone, or a group beside it: the user picks the stack.
    if (w.isPad()) {
        ASSERT_NO_FATAL_FAILURE(w.start());
        ASSERT_NO_FATAL_FAILURE(w.show(QStringLiteral("Words")));
        RZNotesBrowserViewController *browser = w.app->notesBrowserViewController();
        EXPECT_TRUE(browser->addNoteItem()->isEnabled());
        EXPECT_FALSE(browser->addNoteItem()->toolTip().isEmpty());
    } else {
        ASSERT_NO_FATAL_FAILURE(w.start());
    }
    ASSERT_NO_FATAL_FAILURE(w.press(w.casesTable(), Qt::Key_N, Qt::ControlModifier));
    EXPECT_EQ(w.topAlertTitle(), "Add the Note to Which Stack?");
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Nouns")));
    walk::settle(w.clock);
    EXPECT_EQ(w.stackOfNewNote(), "Nouns");
    ASSERT_NO_FATAL_FAILURE(w.closeEditor());
    EXPECT_EQ(w.app->casesController()->unfilteredLeafCases().size(), 1);
    EXPECT_EQ(w.app->casesController()->unfilteredLeafCases().value(0)->title(), "Nouns");

    // In an open note.
    ASSERT_NO_FATAL_FAILURE(w.open(QStringLiteral("house")));
    ASSERT_NO_FATAL_FAILURE(w.press(w.editor()->view(), Qt::Key_N, Qt::ControlModifier));
    EXPECT_EQ(w.stackOfNewNote(), "Nouns");
    ASSERT_NO_FATAL_FAILURE(w.closeEditor());
}

// Ctrl+F: flags the selected notes, and unflags them when all are flagged; in the phone's list
// outside editing, the note opened last; in an open note, that note.
void flagKey(HelpKeysWalk &w)
{
    ASSERT_NO_FATAL_FAILURE(w.show(QStringLiteral("Numbers")));
    ASSERT_NO_FATAL_FAILURE(w.selectUpTo(QStringLiteral("two")));
    ASSERT_NO_FATAL_FAILURE(w.press(w.notes(), Qt::Key_F, Qt::ControlModifier));
    EXPECT_TRUE(w.note(QStringLiteral("two"))->isFlagged());
    // The phone's list leaves editing once it has flagged: the note is chosen again.
    if (!w.isPad())
        ASSERT_NO_FATAL_FAILURE(w.selectUpTo(QStringLiteral("two")));
    ASSERT_NO_FATAL_FAILURE(w.press(w.notes(), Qt::Key_F, Qt::ControlModifier));
    EXPECT_FALSE(w.note(QStringLiteral("two"))->isFlagged());
    EXPECT_FALSE(w.note(QStringLiteral("one"))->isFlagged());
    if (!w.isPad())
        walk::notesList(*w.app)->setEditing(false);

    ASSERT_NO_FATAL_FAILURE(w.open(QStringLiteral("three")));
    ASSERT_NO_FATAL_FAILURE(w.press(w.editor()->view(), Qt::Key_F, Qt::ControlModifier));
    EXPECT_TRUE(w.note(QStringLiteral("three"))->isFlagged());
    auto *flaggedSwitch = walk::shown<QCheckBox>(w.editor()->view(), QStringLiteral("flaggedSwitch"));
    ASSERT_TRUE(flaggedSwitch);
    EXPECT_TRUE(flaggedSwitch->isChecked());
    ASSERT_NO_FATAL_FAILURE(w.closeEditor());

    if (!w.isPad()) {
        // Back in the list, the note opened last.
        ASSERT_NO_FATAL_FAILURE(w.press(w.notesTable(), Qt::Key_F, Qt::ControlModifier));
        EXPECT_FALSE(w.note(QStringLiteral("three"))->isFlagged());
    }
}

// Delete: moves the selected notes to the Trash; in the phone's list outside editing, the note
// opened last; in an open note, that note, once the user says so.
void trashKey(HelpKeysWalk &w)
{
    ASSERT_NO_FATAL_FAILURE(w.show(QStringLiteral("Numbers")));
    ASSERT_NO_FATAL_FAILURE(w.selectUpTo(QStringLiteral("one")));
    ASSERT_NO_FATAL_FAILURE(w.press(w.notes(), Qt::Key_Delete));
    EXPECT_TRUE(w.note(QStringLiteral("one"))->isTrash());
    EXPECT_FALSE(w.note(QStringLiteral("two"))->isTrash());
    if (!w.isPad())
        walk::notesList(*w.app)->setEditing(false);

    ASSERT_NO_FATAL_FAILURE(w.open(QStringLiteral("two")));
    ASSERT_NO_FATAL_FAILURE(w.press(w.editor()->view(), Qt::Key_Delete));
    EXPECT_EQ(w.topAlertTitle(), "Move Note to Trash?");
    ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Trash Note")));
    walk::advance(w.clock, RZNoteEditorViewController::kTrashDelay + 0.5);
    EXPECT_TRUE(w.note(QStringLiteral("two"))->isTrash());
    if (ui::Presenter::shared().modals().isEmpty())
        return;
    ASSERT_NO_FATAL_FAILURE(w.closeEditor());
    if (!w.isPad()) {
        // Back in the list, the note opened last: the one the editor showed after the trashed one.
        ASSERT_NO_FATAL_FAILURE(w.press(w.notesTable(), Qt::Key_Delete));
        EXPECT_TRUE(w.note(QStringLiteral("three"))->isTrash());
    }
}

// Ctrl+Z and Ctrl+Shift+Z in the main window take back a flag set on a note, and bring it back.
void undoKeys(HelpKeysWalk &w)
{
    ASSERT_NO_FATAL_FAILURE(w.show(QStringLiteral("Colors")));
    ASSERT_NO_FATAL_FAILURE(w.selectUpTo(QStringLiteral("blue")));
    const bool flagged = w.note(QStringLiteral("blue"))->isFlagged();
    ASSERT_NO_FATAL_FAILURE(w.press(w.notes(), Qt::Key_F, Qt::ControlModifier));
    ASSERT_NE(w.note(QStringLiteral("blue"))->isFlagged(), flagged);
    // Anywhere in the window: the library list beside the notes, or the phone's list.
    QWidget *inWindow = w.isPad() ? static_cast<QWidget *>(w.casesTable()) : w.notesTable();
    ASSERT_NO_FATAL_FAILURE(w.press(inWindow, Qt::Key_Z, Qt::ControlModifier));
    EXPECT_EQ(w.note(QStringLiteral("blue"))->isFlagged(), flagged);
    ASSERT_NO_FATAL_FAILURE(w.press(inWindow, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_NE(w.note(QStringLiteral("blue"))->isFlagged(), flagged);
}

// Ctrl+Shift+N in the library list opens its Add sheet.
void addCaseKey(HelpKeysWalk &w)
{
    ASSERT_NO_FATAL_FAILURE(w.press(w.casesTable(), Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(w.topAlertTitle(), "Add a collection");
    EXPECT_TRUE(ui::Presenter::shared().press(QStringLiteral("Cancel")));
}

// Ctrl+O in the main window opens the file dialog of an import.
void importKey(HelpKeysWalk &w)
{
    ASSERT_NO_FATAL_FAILURE(w.press(w.casesTable(), Qt::Key_O, Qt::ControlModifier));
    QFileDialog *dialog = w.app->windowActions()->fileDialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
}

// Ctrl+Shift+B in the sync settings opens the backups.
void restoreKey(HelpKeysWalk &w)
{
    QWidget *settings = nullptr;
    if (w.isPad()) {
        ASSERT_TRUE(w.clickBarButton(QStringLiteral("shareButton")));
        ASSERT_TRUE(w.pump([&] {
            const QList<ui::PopoverController *> popovers = ui::Presenter::shared().popovers();
            settings = popovers.isEmpty() ? nullptr : popovers.last()->contentViewController()->view();
            return settings && settings->isVisible();
        }));
    } else {
        w.app->sideDrawerController()->openLeftPanel(false);
        ASSERT_TRUE(walk::clickRow(w.app->mainMenuViewController()->tableView(), QStringLiteral("Cloud Sync")));
        ASSERT_TRUE(w.pump([&] { return (settings = w.shown<QCheckBox>(QStringLiteral("cloudSwitch"))); }));
    }
    QWidget *focus = settings->window()->focusWidget() ? settings->window()->focusWidget() : settings;
    ASSERT_NO_FATAL_FAILURE(w.press(focus, Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(w.topAlertTitle(), "Restore Backup");
    EXPECT_TRUE(ui::Presenter::shared().press(QStringLiteral("Cancel")));
}

// The session's keys, each on a session of every note of "Colors".
RZMobileSlideshowViewController *startSession(HelpKeysWalk &w)
{
    if (::testing::Test::HasFatalFailure())
        return nullptr;
    w.show(QStringLiteral("Colors"));
    // The Study button below the card index, or in the phone list's toolbar.
    if (w.isPad())
        w.app->notesBrowserViewController()->studyButton()->click();
    else if (!w.clickBarButton(QStringLiteral("studyButton")))
        return nullptr;
    return walk::chooseStudy(*w.app, w.clock, QStringLiteral("All Notes in Chosen Stacks"));
}

void sessionKey(HelpKeysWalk &w, int key, Qt::KeyboardModifiers modifiers)
{
    RZMobileSlideshowViewController *session = startSession(w);
    ASSERT_TRUE(session);
    RZSlideController *slides = session->slideController();
    const auto place = [&] { return std::pair(slides->slideSetOccurrenceIndex(), slides->currentSlide()); };
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : session->view();
    switch (key) {
    case Qt::Key_Right:
    case Qt::Key_Left: {
        const auto first = place();
        ASSERT_NO_FATAL_FAILURE(w.press(focus, Qt::Key_Right));
        walk::advance(w.clock, 1);
        const auto next = place();
        EXPECT_NE(next, first);
        ASSERT_NO_FATAL_FAILURE(w.press(focus, Qt::Key_Left));
        walk::advance(w.clock, 1);
        EXPECT_EQ(place(), first);
        break;
    }
    case Qt::Key_Space:
        ASSERT_FALSE(slides->isPlaying());
        ASSERT_NO_FATAL_FAILURE(w.press(focus, Qt::Key_Space));
        EXPECT_TRUE(slides->isPlaying());
        ASSERT_NO_FATAL_FAILURE(w.press(focus, Qt::Key_Space));
        EXPECT_FALSE(slides->isPlaying());
        break;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        RZSlideSet *answered = slides->currentSlideSet();
        ASSERT_TRUE(slides->canGradeCurrentSlideSet());
        // The answer first: Return turns the card.
        ASSERT_NO_FATAL_FAILURE(w.press(focus, Qt::Key_Return));
        walk::advance(w.clock, 1);
        ASSERT_EQ(session->slideshowView()->slideViewIndex(), 1);
        ASSERT_NO_FATAL_FAILURE(w.press(focus, key));
        EXPECT_EQ(answered->grade(), key == Qt::Key_Up ? RZSlideSetGradeCorrect : RZSlideSetGradeIncorrect);
        break;
    }
    case Qt::Key_F: {
        RZNote *shownNote = slides->currentSlideSet()->note();
        const bool flagged = shownNote->isFlagged();
        ASSERT_NO_FATAL_FAILURE(w.press(focus, Qt::Key_F, modifiers));
        EXPECT_NE(shownNote->isFlagged(), flagged);
        break;
    }
    case Qt::Key_Escape:
        ASSERT_NO_FATAL_FAILURE(w.press(focus, Qt::Key_Escape));
        EXPECT_TRUE(w.pump([&] { return !session->isVisible(); }));
        break;
    }
    walk::quit(w.app, w.clock);
}

// A letter answers a question of a quiz with the choice of that letter: a quiz with shared
// choices over every note of the library, which offers a choice on every button.
void choiceKey(HelpKeysWalk &w, int key)
{
    w.show(QStringLiteral("All Notes"));
    if (w.isPad())
        w.app->notesBrowserViewController()->studyButton()->click();
    else
        ASSERT_TRUE(w.clickBarButton(QStringLiteral("studyButton")));
    RZMobileSlideshowViewController *session
        = walk::chooseStudy(*w.app, w.clock, QStringLiteral("Quiz with Shared Choices"));
    ASSERT_TRUE(session);
    const QList<QPushButton *> choices = session->multipleChoiceButtons();
    ASSERT_GT(choices.size(), key - Qt::Key_A);
    ASSERT_TRUE(choices.at(key - Qt::Key_A)->isEnabled());
    RZSlideSet *asked = session->slideController()->currentSlideSet();
    ASSERT_TRUE(asked);
    ASSERT_EQ(asked->grade(), 0);
    QWidget *focus = QApplication::focusWidget() ? QApplication::focusWidget() : session->view();
    ASSERT_NO_FATAL_FAILURE(w.press(focus, key));
    EXPECT_NE(asked->grade(), 0) << "the question was answered";
    walk::quit(w.app, w.clock);
}

// Every key the pages name, by page (without its idiom suffix) and key as the page names it.
const QHash<QPair<QString, QString>, KeyTrial> &keyTrials()
{
    const auto session = [](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) -> KeyTrial {
        return [key, modifiers](HelpKeysWalk &w) { sessionKey(w, key, modifiers); };
    };
    static const QHash<QPair<QString, QString>, KeyTrial> trials = {
        { { "Library", "Ctrl+Shift+N" }, addCaseKey },
        { { "Library", "Ctrl+Z" }, undoKeys },
        { { "Library", "Ctrl+Shift+Z" }, undoKeys },
        { { "Notes", "Ctrl+N" }, newNoteKey },
        { { "Notes", "Ctrl+F" }, flagKey },
        { { "Notes", "Delete" }, trashKey },
        { { "ImportExport", "Ctrl+O" }, importKey },
        { { "SyncBackups", "Ctrl+Shift+B" }, restoreKey },
        { { "Sessions", "Left" }, session(Qt::Key_Left) },
        { { "Sessions", "Right" }, session(Qt::Key_Right) },
        { { "Sessions", "Space" }, session(Qt::Key_Space) },
        { { "Sessions", "Up" }, session(Qt::Key_Up) },
        { { "Sessions", "Down" }, session(Qt::Key_Down) },
        { { "Sessions", "Ctrl+F" }, session(Qt::Key_F, Qt::ControlModifier) },
        { { "Sessions", "Escape" }, session(Qt::Key_Escape) },
        { { "Sessions", "A" }, [](HelpKeysWalk &w) { choiceKey(w, Qt::Key_A); } },
        { { "Sessions", "E" }, [](HelpKeysWalk &w) { choiceKey(w, Qt::Key_E); } },
    };
    return trials;
}

void pressEveryKeyTheHelpNames(HelpKeysWalk &w)
{
    const RZHelpPages pages(ns::Bundle::main(), ui::Device::userInterfaceIdiom());
    int pressed = 0;
    for (const RZHelpSection &section : pages.loadTopics()) {
        for (const RZHelpTopic &topic : section.topics) {
            const QString page = pages.devicePathForFilename(topic.filename);
            for (const QString &key : keysNamedOnPage(page)) {
                SCOPED_TRACE((page + QStringLiteral(": ") + key).toStdString());
                const KeyTrial trial = keyTrials().value({ topic.filename, key });
                ASSERT_TRUE(trial) << "the help names a key that no trial presses";
                // Each key in the program as it starts, on the library as the keys before left it.
                ASSERT_NO_FATAL_FAILURE(w.start());
                ASSERT_NO_FATAL_FAILURE(trial(w));
                walk::quit(w.app, w.clock);
                ++pressed;
            }
        }
    }
    // The pages do name keys: a page that lost its marks would pass for one that matches.
    EXPECT_GE(pressed, 12);
}

using PadHelpKeys = walk::InIdiom<HelpKeysWalk, Idiom::Pad>;
using PhoneHelpKeys = walk::InIdiom<HelpKeysWalk, Idiom::Phone>;

TEST_F(PadHelpKeys, EveryKeyTheHelpNamesDoesWhatItSaysWhereItSays)
{
    pressEveryKeyTheHelpNames(*this);
}

TEST_F(PhoneHelpKeys, EveryKeyTheHelpNamesDoesWhatItSaysWhereItSays)
{
    pressEveryKeyTheHelpNames(*this);
}

} // namespace
