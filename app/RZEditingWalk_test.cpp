#include "app/RZAppDelegate.h"
#include "app/RZFirstLaunchViewController.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZNoteCollectionView.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "browse/screens/RZNotesViewController.h"
#include "editor/screens/EditorMediaTestSupport.h"
#include "editor/screens/EditorStoryboard.h"
#include "editor/screens/RZAudioRecorderViewController.h"
#include "editor/screens/RZChooseColorViewController.h"
#include "editor/screens/RZDrawImageViewController.h"
#include "editor/screens/RZDrawingCanvas.h"
#include "editor/screens/RZDrawingView.h"
#include "editor/screens/RZFacetRolesViewController.h"
#include "editor/screens/RZFacetSettingsViewController.h"
#include "editor/screens/RZNoteEditorViewController.h"
#include "editor/screens/RZStudyHistoryViewController.h"
#include "editor/screens/RZTextEditorViewController.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlideSet.h"
#include "model/RZStudyEvent.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/ui/Device.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "store/RZLibraryTestSupport.h"
#include "store/cases/RZCasesController.h"
#include "study/RZSlideController.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSlideView.h"

#include <QApplication>
#include <QCheckBox>
#include <QColorDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

using Kind = RZNoteEditorRows::Kind;

// A user on the phone idiom makes a note of three facets in an empty stack, gives one facet a
// role and a colour, saves, studies the note once, reads its study history, and takes back an edit with
// undo; the library read afresh holds all of it. The pad's walks below take the same steps where
// the idioms agree.
struct EditingWalk : walk::Walk {
    explicit EditingWalk(FirstLaunch firstLaunch = FirstLaunch::Dismissed)
        : Walk({ .libraryTime = LibraryTime::Stepped, .firstLaunch = firstLaunch })
        , m_firstLaunch(firstLaunch)
    {
    }

    // A user past the first launch has the stack "Words"; on a first launch there is no library yet.
    void SetUp() override
    {
        Walk::SetUp();
        if (m_firstLaunch == FirstLaunch::Dismissed)
            ASSERT_TRUE(walk::makeLibraryWithStack(files, QStringLiteral("Words")));
    }
    void settle() { walk::advance(clock, 1); }

    // Starts the program and opens the stack from the cases list.
    void launchAndOpenWords()
    {
        ASSERT_TRUE(walk::launchReady(app, files.root(), clock));
        ASSERT_TRUE(pump([&] { return walk::shown<ui::TableView>(app->window(), "casesTable"); }));
        ASSERT_TRUE(walk::clickRow(walk::shown<ui::TableView>(app->window(), "casesTable"), "Words"));
    }

    RZNotesViewController *notesList() const { return walk::notesList(*app); }
    bool notesLoaded() { return walk::notesLoaded(*app, clock); }
    // The note editor on screen, in the navigation controller presented over the notes list.
    static RZNoteEditorViewController *editor() { return walk::presentedEditor(); }
    ui::NavigationController *editorStack() const { return editor() ? editor()->navigationController() : nullptr; }
    static bool clickToolbar(ui::NavigationController *navigation, QAction *action)
    {
        // The bar lays its buttons out on the next turn.
        ui::TestDriver::processEvents();
        auto *button = qobject_cast<QToolButton *>(navigation->toolbar()->widgetForAction(action));
        if (!button || !button->isVisible() || !button->isEnabled())
            return false;
        button->click();
        return true;
    }
    static bool clickBar(ui::NavigationController *navigation, const QString &text)
    {
        ui::TestDriver::processEvents();
        for (QToolButton *button : navigation->navigationBar()->findChildren<QToolButton *>()) {
            if (button->isVisible() && button->isEnabled() && button->text() == text) {
                button->click();
                return true;
            }
        }
        return false;
    }
    static bool clickBack(ui::NavigationController *navigation)
    {
        ui::TestDriver::processEvents();
        auto *back = navigation->navigationBar()->findChild<QToolButton *>(QStringLiteral("backButton"));
        if (!back || !back->isVisible())
            return false;
        back->click();
        return true;
    }
    // The navigation stack a facet's panels show in: the editor's own on the phone, the one in
    // the popover over the editor on the pad.
    ui::NavigationController *panelStack() const
    {
        const QList<ui::PopoverController *> popovers = ui::Presenter::shared().popovers();
        auto *inPopover = popovers.isEmpty()
            ? nullptr
            : qobject_cast<ui::NavigationController *>(popovers.last()->contentViewController());
        return inPopover ? inPopover : editorStack();
    }
    // Closes the panel a row opened, back to the editor: Back on the phone, Escape in the pad's
    // popover. A pad's panel that closed by itself (a role made there) is closed already.
    bool closePanel()
    {
        const QList<ui::PopoverController *> popovers = ui::Presenter::shared().popovers();
        if (!popovers.isEmpty()) {
            ui::TestDriver::pressKey(popovers.last()->contentViewController()->view()->window(), Qt::Key_Escape);
            if (!pump([] { return ui::Presenter::shared().popovers().isEmpty(); }))
                return false;
        } else if (editorStack()->topViewController() != editor() && !clickBack(editorStack())) {
            return false;
        }
        return editorStack()->topViewController() == editor();
    }
    // Clicks the row of a facet section as the mouse does.
    bool clickRow(int section, Kind kind) { return clickRow(section, int(kind)); }
    bool clickRow(int section, int row)
    {
        RZNoteEditorCell *cell = editor()->tableView()->cell(ns::IndexPath::indexPathForRow(row, section));
        if (!cell)
            return false;
        editor()->tableView()->ensureWidgetVisible(cell);
        ui::TestDriver::clickAt(cell, cell->rect().center());
        ui::TestDriver::processEvents();
        return true;
    }
    static void type(QWidget *widget, const QString &text)
    {
        widget->setFocus();
        for (const QChar letter : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(letter));
            QCoreApplication::sendEvent(widget, &press);
        }
    }
    // Types the facet's text in the text editor opened from its row, and goes back.
    bool typeFacet(int section, const QString &text)
    {
        if (!clickRow(section, Kind::Text))
            return false;
        auto *textEditor = qobject_cast<RZTextEditorViewController *>(editorStack()->topViewController());
        if (!textEditor)
            return false;
        textEditor->textView()->selectAll();
        type(textEditor->textView(), text);
        return clickBack(editorStack());
    }
    // Leaves the editor by its Library button, as a user back from reading a note does.
    bool leaveEditor()
    {
        return clickBar(editorStack(), "Library") && pump([&] { return !editor(); });
    }
    // The notes list has loaded and shows these fronts, in this order.
    bool listShows(const QStringList &fronts)
    {
        return notesLoaded() && pump([&] {
            auto *notes = walk::shown<ui::TableView>(app->window(), "notesTable");
            return notes && walk::rows(notes) == fronts;
        });
    }
    // Chooses every note of the chosen stack in the study chooser the idiom's Study button opened:
    // the session once its first card shows, or null.
    RZMobileSlideshowViewController *chooseAllNotes()
    {
        return walk::chooseStudy(*app, clock, QStringLiteral("All Notes in Chosen Stacks"));
    }
    // Studies every note of the chosen stack from the list's bar: the session once its first
    // card shows, or null.
    RZMobileSlideshowViewController *studyAllNotes()
    {
        return clickToolbar(app->casesNavigationController(), notesList()->slideshowsItem()) ? chooseAllNotes()
                                                                                             : nullptr;
    }

    // The steps both idioms share once the editor is open on a new note: three facets, the third
    // given a new role and a text colour, saved; the editor stays on the saved note.
    void makeThreeFacetsWithARoleAndAColour()
    {
        ASSERT_TRUE(pump([&] { return editor() && editor()->isVisible() && editor()->isEditing(); }));
        while (editor()->editing()->numberOfFacets() < 3)
            ASSERT_TRUE(clickToolbar(editorStack(), editor()->addFacetButton()));
        ASSERT_EQ(editor()->tableView()->numberOfSections(), 4);
        ASSERT_TRUE(typeFacet(0, QStringLiteral("casa")));
        ASSERT_TRUE(typeFacet(1, QStringLiteral("house")));
        ASSERT_TRUE(typeFacet(2, QStringLiteral("a building")));
        ASSERT_TRUE(pump([&] { return editorStack()->topViewController() == editor(); }));

        // The third facet gets a new role through the roles list.
        ASSERT_TRUE(clickRow(2, Kind::Role));
        auto *roles = qobject_cast<RZFacetRolesViewController *>(panelStack()->topViewController());
        ASSERT_TRUE(roles);
        ASSERT_TRUE(clickBar(panelStack(), "Add"));
        // The dialog waits for typing while the event loop runs, and lets go of what closed under it.
        const QPointer<RZFacetRolesViewController> rolesList(roles);
        walk::settle(clock);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(rolesList && roles->addRoleDialog() && roles->addRoleDialog()->isVisible());
        roles->addRoleDialog()->setTextValue(QStringLiteral("Hint"));
        roles->addRoleDialog()->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
        ASSERT_TRUE(closePanel());
        RZNoteEditorCell *roleRow = editor()->tableView()->cell(ns::IndexPath::indexPathForRow(0, 2));
        ASSERT_TRUE(roleRow);
        EXPECT_EQ(roleRow->content().text, "Hint");

        // And a text colour through its settings.
        auto *style = roleRow->findChild<QToolButton *>(QStringLiteral("facetSettingsButton"));
        ASSERT_TRUE(style);
        style->click();
        auto *settings = qobject_cast<RZFacetSettingsViewController *>(panelStack()->topViewController());
        ASSERT_TRUE(settings);
        settings->textColorButton()->click();
        auto *colors = qobject_cast<RZChooseColorViewController *>(panelStack()->topViewController());
        ASSERT_TRUE(colors);
        colors->colorPickerView()->setCurrentColor(QColor(200, 30, 30));
        ASSERT_TRUE(clickBack(panelStack()));
        EXPECT_EQ(settings->textSwatchColor(), QColor(200, 30, 30));
        ASSERT_TRUE(closePanel());

        ASSERT_TRUE(clickBar(editorStack(), "Save"));
        EXPECT_FALSE(editor()->isEditing());
        EXPECT_EQ(editor()->positionTitle(), "Note 1/1");
    }
    // In the editor a new note opened in: the note of two facets written and saved.
    void writeNewNote(const QString &front, const QString &back)
    {
        ASSERT_TRUE(pump([&] { return editor() && editor()->isVisible() && editor()->isEditing(); }));
        ASSERT_TRUE(editor()->editing()->isAddingNewNote());
        while (editor()->editing()->numberOfFacets() < 2)
            ASSERT_TRUE(clickToolbar(editorStack(), editor()->addFacetButton()));
        ASSERT_TRUE(typeFacet(0, front));
        ASSERT_TRUE(typeFacet(1, back));
        ASSERT_TRUE(pump([&] { return editorStack()->topViewController() == editor(); }));
        ASSERT_TRUE(clickBar(editorStack(), "Save"));
    }
    // Answers the cards of the session with `grade` (Up right, Down wrong) until it ends, and
    // closes it.
    void studyOnceAndClose(RZMobileSlideshowViewController *session, int grade = Qt::Key_Up)
    {
        for (int key = 0; key < 20 && session->slideshowView()->currentSlideView(); ++key) {
            ui::TestDriver::pressKey(QApplication::focusWidget(),
                session->slideController()->canGradeCurrentSlideSet()
                        && session->slideController()->currentSlideSet()->grade() == 0
                    ? grade
                    : Qt::Key_Right);
            settle();
        }
        ASSERT_FALSE(session->slideshowView()->currentSlideView()) << "the results page came";
        auto *close = walk::shown<QToolButton>(session->view(), "exitButton");
        ASSERT_TRUE(close);
        close->click();
        ASSERT_TRUE(pump([&] { return !session->isVisible(); }));
    }
    // With the editor opening on the studied note: its study history tells of the answer, and an
    // edit taken back with undo is not saved; the editor is left.
    void readTheStudyHistoryAndUndoAnEdit()
    {
        ASSERT_TRUE(pump([&] { return editor() && editor()->isVisible(); }));
        // The note-settings section: Flagged, then the study history.
        ASSERT_TRUE(clickRow(3, 1));
        auto *history = qobject_cast<RZStudyHistoryViewController *>(editorStack()->topViewController());
        ASSERT_TRUE(history);
        EXPECT_EQ(history->shownValue("Times Studied"), "1");
        EXPECT_NE(history->shownValue("Last Studied"), "Never Studied");
        ASSERT_TRUE(clickBack(editorStack()));

        ASSERT_TRUE(clickBar(editorStack(), "Edit"));
        ASSERT_TRUE(typeFacet(1, QStringLiteral("home")));
        EXPECT_EQ(editor()->editing()->facetAt(1)->plainString(), "home");
        editor()->view()->setFocus();
        ui::TestDriver::pressKey(editor()->view(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(editor()->editing()->facetAt(1)->plainString(), "house");
        ASSERT_TRUE(clickBar(editorStack(), "Save"));
        ASSERT_TRUE(leaveEditor());
    }
    // The program ends; the library read afresh has the note as it was saved, and its answer.
    void expectTheNoteAsSavedAndStudied()
    {
        ASSERT_NO_FATAL_FAILURE(walk::reopenLibrary(app, clock, files));
        RZNote *note = walk::noteReading(files.context(), QStringLiteral("casa"));
        ASSERT_TRUE(note);
        ASSERT_EQ(note->numberOfFacets(), 3);
        EXPECT_EQ(note->noteFacets().at(1)->plainString(), "house");
        EXPECT_EQ(note->noteFacets().at(2)->role(), "Hint");
        EXPECT_EQ(note->noteFacets().at(2)->textColor(), QColor(200, 30, 30));
        EXPECT_EQ(note->noteFacets().at(2)->plainString(), "a building");
        EXPECT_EQ(note->numberOfResponses(), 1);
        EXPECT_EQ(note->manualCase()->title(), "Words");
    }

private:
    FirstLaunch m_firstLaunch;
};

TEST_F(EditingWalk, MakeANoteGiveAFacetARoleAndAColourStudyItReadItsHistoryAndUndoAnEdit)
{
    ASSERT_NO_FATAL_FAILURE(launchAndOpenWords());
    ASSERT_TRUE(notesLoaded());

    // A new note from the stack's template, from the list's bar; back to the list once saved.
    ASSERT_TRUE(clickToolbar(app->casesNavigationController(), notesList()->addNoteItem()));
    ASSERT_NO_FATAL_FAILURE(makeThreeFacetsWithARoleAndAColour());
    ASSERT_TRUE(leaveEditor());
    ASSERT_TRUE(listShows({ "casa" }));

    // Studied once from the list's bar.
    RZMobileSlideshowViewController *session = studyAllNotes();
    ASSERT_TRUE(session);
    ASSERT_NO_FATAL_FAILURE(studyOnceAndClose(session));
    ASSERT_TRUE(notesLoaded());

    // Opened again from its row.
    ASSERT_TRUE(walk::clickRow(walk::shown<ui::TableView>(app->window(), "notesTable"), "casa"));
    ASSERT_NO_FATAL_FAILURE(readTheStudyHistoryAndUndoAnEdit());
    ASSERT_NO_FATAL_FAILURE(expectTheNoteAsSavedAndStudied());
}

// A user on the phone idiom adds a picture from a file to a facet of a new note through the
// file dialog, draws on it, saves, and sees the drawing on the card in a study session.
TEST_F(EditingWalk, AddAPictureFromAFileDrawOnItAndStudyIt)
{
    QTemporaryDir pictures;
    const QString picture = pictures.filePath(QStringLiteral("Garden.png"));
    QImage garden(240, 160, QImage::Format_RGB32);
    garden.fill(QColor(250, 240, 200));
    ASSERT_TRUE(garden.save(picture));

    ASSERT_NO_FATAL_FAILURE(launchAndOpenWords());
    ASSERT_TRUE(notesLoaded());
    ASSERT_TRUE(clickToolbar(app->casesNavigationController(), notesList()->addNoteItem()));
    ASSERT_TRUE(pump([&] { return editor() && editor()->isVisible() && editor()->isEditing(); }));
    while (editor()->editing()->numberOfFacets() < 2)
        ASSERT_TRUE(clickToolbar(editorStack(), editor()->addFacetButton()));
    ASSERT_TRUE(typeFacet(0, QStringLiteral("jardin")));
    ASSERT_TRUE(pump([&] { return editorStack()->topViewController() == editor(); }));

    // The second facet's picture row: its insert control, the sheet, the file dialog.
    const auto imageRow
        = [&] { return editor()->tableView()->cell(ns::IndexPath::indexPathForRow(int(Kind::Image), 1)); };
    auto *insert = imageRow()->findChild<QToolButton *>(QStringLiteral("insertControl"));
    ASSERT_TRUE(insert);
    insert->click();
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Add Image or Video");
    ASSERT_TRUE(ui::Presenter::shared().press("Choose from Library"));
    QFileDialog *dialog = editor()->media()->fileDialog();
    ASSERT_TRUE(dialog && dialog->isVisible());
    dialog->selectFile(picture);
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(pump([&] { return !editor()->media()->isAddingMedia(); }));
    ASSERT_TRUE(editor()->editing()->facetAt(1)->hasImage());
    EXPECT_FALSE(imageRow()->content().picture.isNull());

    // Drawn on: a blue line across the middle of the picture, in a window over the editor's.
    RZNoteEditorViewController *noteEditor = editor();
    ASSERT_TRUE(clickRow(1, Kind::Image));
    ASSERT_TRUE(ui::Presenter::shared().press("Draw on Image"));
    auto *drawing = qobject_cast<RZDrawImageViewController *>(noteEditor->media()->presentedScreen());
    ASSERT_TRUE(drawing);
    ASSERT_TRUE(pump([&] { return drawing->isVisible(); }));
    RZDrawingView *canvasView = drawing->drawingView();
    EXPECT_EQ(canvasView->canvasSize(), QSizeF(240, 160));
    canvasView->strokeColorButtons().at(4)->click();
    RZDrawingCanvas *canvas = canvasView->canvas();
    const auto mouse = [canvas](QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, canvas->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &event);
    };
    mouse(QEvent::MouseButtonPress, QPoint(20, 80), Qt::LeftButton);
    for (int x = 40; x <= 220; x += 20)
        mouse(QEvent::MouseMove, QPoint(x, 80), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPoint(220, 80), Qt::NoButton);
    drawing->saveButton()->click();
    ASSERT_TRUE(pump([&] { return editor() == noteEditor && !noteEditor->media()->isAddingMedia(); }));

    ASSERT_TRUE(clickBar(editorStack(), "Save"));
    ASSERT_TRUE(leaveEditor());
    ASSERT_TRUE(listShows({ "jardin" }));

    // The session shows the drawn picture on the card.
    RZMobileSlideshowViewController *session = studyAllNotes();
    ASSERT_TRUE(session);
    QImage shown;
    for (int key = 0; key < 8 && shown.isNull(); ++key) {
        RZSlideView *card = session->slideshowView()->currentSlideView();
        if (card && card->hasImageContent())
            shown = card->stillImage();
        else
            ui::TestDriver::pressKey(QApplication::focusWidget(), Qt::Key_Right);
        settle();
    }
    ASSERT_EQ(shown.size(), QSize(240, 160));
    const QColor line = shown.pixelColor(120, 80);
    const QColor untouched = shown.pixelColor(120, 20);
    EXPECT_GT(line.blue(), 150);
    EXPECT_LT(line.red(), 120);
    EXPECT_GT(untouched.red(), 220);
    EXPECT_GT(untouched.green(), 220);
    auto *close = walk::shown<QToolButton>(session->view(), "exitButton");
    ASSERT_TRUE(close);
    close->click();
    ASSERT_TRUE(pump([&] { return !session->isVisible(); }));
}

// The default window, pad idiom: the notes browser opens the editor, whose rows take a picture
// from a file, draw on it and take a recording, as on the phone.
// The microphone is a stand-in, as no test machine has one.
struct PadEditingWalk : EditingWalk {
    explicit PadEditingWalk(FirstLaunch firstLaunch = FirstLaunch::Dismissed)
        : EditingWalk(firstLaunch)
    {
    }

    const ui::IdiomScope pad { ui::Device::Idiom::Pad };
    mediatest::FakeMedia media;

    void SetUp() override
    {
        EditingWalk::SetUp();
        RZRegisterEditorStoryboards(media.backend());
    }
    RZNotesBrowserViewController *browser() const { return app->notesBrowserViewController(); }
    RZNoteCollectionView *cards() const { return browser()->noteCollectionView(); }
    bool browserLoaded() { return walk::browserLoaded(*app, clock); }
    QString cardText(qsizetype box, qsizetype note) const
    {
        const QList<RZNoteCollectionViewCell *> shownCards = cards()->cellsForNote(rz::indexPathForNote(note, box));
        return shownCards.isEmpty() ? QString() : shownCards.first()->text();
    }
};

TEST_F(PadEditingWalk, TheNotesBrowsersEditorTakesAPictureDrawsOnItAndKeepsARecording)
{
    QTemporaryDir pictures;
    const QString picture = pictures.filePath(QStringLiteral("Garden.png"));
    QImage garden(200, 120, QImage::Format_RGB32);
    garden.fill(QColor(250, 240, 200));
    ASSERT_TRUE(garden.save(picture));

    ASSERT_NO_FATAL_FAILURE(launchAndOpenWords());
    ASSERT_TRUE(pump([&] { return app->notesBrowserViewController()->isOnScreen(); }));
    QToolButton *addNote = nullptr;
    ASSERT_TRUE(pump([&] {
        addNote = walk::shown<QToolButton>(app->window(), "addNoteButton");
        return addNote && addNote->isEnabled();
    }));
    addNote->click();
    ASSERT_TRUE(pump([&] { return editor() && editor()->isVisible() && editor()->isEditing(); }));
    ASSERT_TRUE(typeFacet(0, QStringLiteral("jardin")));
    ASSERT_TRUE(pump([&] { return editorStack()->topViewController() == editor(); }));
    // The drawing editor and the recorder show over the editor, in windows of their own.
    RZNoteEditorViewController *noteEditor = editor();
    RZNoteEditorMedia *editorMedia = noteEditor->media();

    const auto row
        = [&](Kind kind) { return noteEditor->tableView()->cell(ns::IndexPath::indexPathForRow(int(kind), 0)); };
    auto *insert = row(Kind::Image)->findChild<QToolButton *>(QStringLiteral("insertControl"));
    ASSERT_TRUE(insert);
    insert->click();
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "Add Image or Video");
    ASSERT_TRUE(ui::Presenter::shared().press("Choose from Library"));
    QFileDialog *dialog = editorMedia->fileDialog();
    ASSERT_TRUE(dialog && dialog->isVisible());
    dialog->selectFile(picture);
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(pump([&] { return !editorMedia->isAddingMedia(); }));
    ASSERT_TRUE(noteEditor->editing()->facetAt(0)->hasImage());

    ASSERT_TRUE(clickRow(0, Kind::Image));
    ASSERT_TRUE(ui::Presenter::shared().press("Draw on Image"));
    auto *drawing = qobject_cast<RZDrawImageViewController *>(editorMedia->presentedScreen());
    ASSERT_TRUE(drawing);
    ASSERT_TRUE(pump([&] { return drawing->isVisible(); }));
    RZDrawingCanvas *canvas = drawing->drawingView()->canvas();
    const auto mouse = [canvas](QEvent::Type type, const QPoint &at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, canvas->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas, &event);
    };
    mouse(QEvent::MouseButtonPress, QPoint(10, 60), Qt::LeftButton);
    for (int x = 30; x <= 190; x += 20)
        mouse(QEvent::MouseMove, QPoint(x, 60), Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, QPoint(190, 60), Qt::NoButton);
    drawing->saveButton()->click();
    ASSERT_TRUE(pump([&] { return editor() == noteEditor && !editorMedia->isAddingMedia(); }));
    const QImage drawn(noteEditor->editing()->facetAt(0)->imagePath());
    ASSERT_EQ(drawn.size(), QSize(200, 120));
    EXPECT_LT(drawn.pixelColor(100, 60).red(), 120);
    EXPECT_GT(drawn.pixelColor(100, 10).red(), 220);

    // The sound row's sheet opens the recorder, whose Keep waits for a whole recording.
    insert = row(Kind::Audio)->findChild<QToolButton *>(QStringLiteral("insertControl"));
    ASSERT_TRUE(insert);
    insert->click();
    ASSERT_TRUE(ui::Presenter::shared().press("Record"));
    auto *recorder = qobject_cast<RZAudioRecorderViewController *>(editorMedia->presentedScreen());
    ASSERT_TRUE(recorder);
    ASSERT_TRUE(pump([&] { return recorder->isVisible(); }));
    EXPECT_FALSE(recorder->keepButton()->isEnabled());
    recorder->recordButton()->click();
    recorder->recordButton()->click();
    ASSERT_TRUE(recorder->keepButton()->isEnabled());
    recorder->keepButton()->click();
    ASSERT_TRUE(pump([&] { return editor() == noteEditor && !recorder->isVisible(); }));
    EXPECT_TRUE(noteEditor->editing()->facetAt(0)->hasAudio());
    EXPECT_EQ(noteEditor->editing()->facetAt(0)->audioTimeLength(), 3);

    ASSERT_TRUE(clickBar(editorStack(), "Save"));
    RZNote *saved = walk::noteReading(app->library()->library()->managedObjectContext(), QStringLiteral("jardin"));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->noteFacets().first()->hasImage());
    EXPECT_TRUE(saved->noteFacets().first()->hasAudio());
}

// A user of the default window makes a note from the notes browser, sees it there, opens it
// again from its card, drops an edit with Cancel, and moves it to the trash.
TEST_F(PadEditingWalk, MakeANoteFromTheBrowserEditItAgainCancelAndTrashIt)
{
    ASSERT_NO_FATAL_FAILURE(launchAndOpenWords());
    ASSERT_EQ(app->window()->width(), 1180);
    ASSERT_TRUE(browserLoaded());
    ASSERT_EQ(walk::boxSizes(cards()), QList<qsizetype> { 0 });

    // A new note from the browser's bar opens in the editor, in edit mode.
    ASSERT_TRUE(clickBar(browser()->navigationController(), "New Note"));
    ASSERT_NO_FATAL_FAILURE(writeNewNote(QStringLiteral("perro"), QStringLiteral("dog")));
    EXPECT_FALSE(editor()->isEditing());
    EXPECT_EQ(editor()->positionTitle(), "Note 1/1");
    ASSERT_TRUE(leaveEditor());

    // The browser shows its card.
    ASSERT_TRUE(browserLoaded());
    ASSERT_EQ(walk::boxSizes(cards()), QList<qsizetype> { 1 });
    EXPECT_EQ(cardText(0, 0), "perro");

    // A click on the card opens it again; an edit cancelled leaves the note as it was saved.
    walk::clickCards(cards(), clock, walk::onNote(cards(), 0, 0));
    ASSERT_TRUE(pump([&] { return editor() && editor()->isVisible(); }));
    EXPECT_FALSE(editor()->isEditing());
    EXPECT_EQ(editor()->editing()->facetAt(0)->plainString(), "perro");
    ASSERT_TRUE(clickBar(editorStack(), "Edit"));
    ASSERT_TRUE(typeFacet(1, QStringLiteral("hound")));
    EXPECT_EQ(editor()->editing()->facetAt(1)->plainString(), "hound");
    ASSERT_TRUE(clickBar(editorStack(), "Cancel"));
    ASSERT_TRUE(pump([&] { return !editor()->isReloadingTable(); }));
    EXPECT_FALSE(editor()->isEditing());
    EXPECT_EQ(editor()->editing()->facetAt(1)->plainString(), "dog");

    // Moved to the trash from edit mode: the stack's last note goes, and the editor with it.
    ASSERT_TRUE(clickBar(editorStack(), "Edit"));
    QPushButton *trash = editor()->deleteButton();
    ASSERT_TRUE(trash && trash->isVisible());
    // The rows take a moment to settle after Cancel before they answer clicks.
    ASSERT_TRUE(pump([&] { return trash->isEnabled(); }));
    trash->click();
    ASSERT_TRUE(ui::Presenter::shared().press("Trash Note"));
    ASSERT_TRUE(pump([&] { return !editor(); }));
    ASSERT_TRUE(browserLoaded());
    EXPECT_EQ(walk::boxSizes(cards()), QList<qsizetype> { 0 });

    // The library read afresh holds the note in the trash, as it was saved.
    ASSERT_NO_FATAL_FAILURE(walk::reopenLibrary(app, clock, files));
    RZNote *note = walk::noteReading(files.context(), QStringLiteral("perro"));
    ASSERT_TRUE(note);
    EXPECT_TRUE(note->isTrash());
    ASSERT_EQ(note->numberOfFacets(), 2);
    EXPECT_EQ(note->noteFacets().at(1)->plainString(), "dog");
}

// The same note made in the default window: the notes browser's New Note opens the editor, its
// card shows the saved note, the browser's Study button studies it, and the card opens it again.
TEST_F(PadEditingWalk, MakeANoteGiveAFacetARoleAndAColourStudyItReadItsHistoryAndUndoAnEdit)
{
    ASSERT_NO_FATAL_FAILURE(launchAndOpenWords());
    ASSERT_EQ(app->window()->width(), 1180);
    ASSERT_TRUE(browserLoaded());

    ASSERT_TRUE(clickBar(browser()->navigationController(), "New Note"));
    ASSERT_NO_FATAL_FAILURE(makeThreeFacetsWithARoleAndAColour());
    ASSERT_TRUE(leaveEditor());
    ASSERT_TRUE(browserLoaded());
    ASSERT_EQ(walk::boxSizes(cards()), QList<qsizetype> { 1 });
    EXPECT_EQ(cardText(0, 0), "casa");

    QAbstractButton *study = browser()->studyButton();
    ASSERT_TRUE(study && study->isVisible() && study->isEnabled());
    study->click();
    RZMobileSlideshowViewController *session = chooseAllNotes();
    ASSERT_TRUE(session);
    ASSERT_NO_FATAL_FAILURE(studyOnceAndClose(session));
    ASSERT_TRUE(browserLoaded());

    walk::clickCards(cards(), clock, walk::onNote(cards(), 0, 0));
    ASSERT_NO_FATAL_FAILURE(readTheStudyHistoryAndUndoAnEdit());
    ASSERT_NO_FATAL_FAILURE(expectTheNoteAsSavedAndStudied());
}

// A new user on a pad's window of 1,024×600, started without the samples: New Note is disabled
// and says that a stack is needed until there is one; a note made with Ctrl+N in the stack made
// then is flagged with Ctrl+F once saved, and answered wrong in a session, the card index shows
// its mark as soon as the session closes.
struct FirstNoteWalk : PadEditingWalk {
    // The first launch is shown once: its flag is kept in settings of the walk's own.
    QTemporaryDir settings;

    FirstNoteWalk()
        : PadEditingWalk(FirstLaunch::Shown)
    {
    }
    void SetUp() override
    {
        ns::UserDefaults::setStandardFileLocation(settings.filePath(QStringLiteral("settings.ini")));
        PadEditingWalk::SetUp();
        RZBackupManager::setSharedDocumentsDirectory(files.folder.path());
    }
    void TearDown() override
    {
        PadEditingWalk::TearDown();
        ns::UserDefaults::setStandardFileLocation(QString());
    }

    // A key as the user presses it with the focus on `widget`, its window the active one.
    void press(QWidget *widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        ASSERT_TRUE(widget);
        widget->activateWindow();
        ASSERT_TRUE(pump([&] { return QApplication::activeWindow() == widget->window(); }));
        widget->setFocus();
        ui::TestDriver::pressKey(widget, key, modifiers);
        settle();
    }
    RZNote *note(const QString &front) const
    {
        return walk::noteReading(app->library()->library()->managedObjectContext(), front);
    }
};

TEST_F(FirstNoteWalk, FromAFreshStartWithoutSamplesToTheMarkOfAWrongAnswer)
{
    // The first launch, the samples switched off.
    app = walk::launch(files.root());
    RZFirstLaunchViewController *flow = app->firstLaunchViewController();
    ASSERT_TRUE(flow);
    ASSERT_TRUE(pump([&] { return app->isLibraryLoaded(); }));
    bool samplesOffered = false;
    while (QPushButton *next = walk::shown<QPushButton>(flow->view(), "nextPageButton")) {
        if (auto *samples = walk::shown<QCheckBox>(flow->view(), "importSamplesSwitch")) {
            samplesOffered = true;
            if (samples->isChecked())
                walk::clickBox(samples);
        }
        next->click();
    }
    ASSERT_TRUE(samplesOffered);
    QPushButton *getStarted = walk::shown<QPushButton>(flow->view(), "getStartedButton");
    ASSERT_TRUE(getStarted);
    getStarted->click();
    ASSERT_TRUE(pump([&] { return flow->isFinished() && walk::isReady(*app); }));
    app->window()->resize(1024, 600);
    settle();
    ASSERT_EQ(app->window()->size(), QSize(1024, 600));
    ASSERT_TRUE(pump([&] { return walk::shown<ui::TableView>(app->window(), "casesTable"); }));
    EXPECT_TRUE(RZManualCase::allManualCasesInManagedObjectContext(app->library()->library()->managedObjectContext())
                    .isEmpty());

    // New Note, disabled, says why, and so does Ctrl+N.
    const QString noStack = "Notes are kept in stacks: add a stack to the library to add a note.";
    EXPECT_FALSE(browser()->addNoteItem()->isEnabled());
    EXPECT_EQ(browser()->addNoteItem()->toolTip(), noStack);
    EXPECT_FALSE(clickBar(browser()->navigationController(), "New Note"));
    EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
    ASSERT_NO_FATAL_FAILURE(press(browser()->view(), Qt::Key_N, Qt::ControlModifier));
    ASSERT_TRUE(ui::Presenter::shared().topAlert());
    EXPECT_EQ(ui::Presenter::shared().topAlert()->title(), "No Note Added");
    EXPECT_EQ(ui::Presenter::shared().topAlert()->message(), noStack);
    ASSERT_TRUE(ui::Presenter::shared().press("OK"));

    // A stack made and chosen.
    ui::TestDriver::processEvents();
    bool added = false;
    ui::NavigationController *library = app->casesNavigationController();
    for (QAction *action : library->toolbar()->actions()) {
        auto *button = qobject_cast<QToolButton *>(library->toolbar()->widgetForAction(action));
        if (!added && action->objectName() == QStringLiteral("addCaseButton") && button && button->isVisible()
            && button->isEnabled()) {
            button->click();
            added = true;
        }
    }
    ASSERT_TRUE(added);
    ASSERT_TRUE(ui::Presenter::shared().press("Stack of Notes"));
    QLineEdit *name = nullptr;
    ASSERT_TRUE(pump([&] { return (name = walk::shown<QLineEdit>(app->window(), "nameField")); }));
    name->selectAll();
    type(name, QStringLiteral("Words"));
    ASSERT_TRUE(clickBack(library));
    settle();
    ASSERT_TRUE(walk::clickRow(walk::shown<ui::TableView>(app->window(), "casesTable"), "Words"));
    ASSERT_TRUE(browserLoaded());
    EXPECT_EQ(walk::boxSizes(cards()), QList<qsizetype> { 0 });
    EXPECT_TRUE(browser()->addNoteItem()->isEnabled());

    // Ctrl+N, the note typed and saved; Ctrl+F flags it.
    ASSERT_NO_FATAL_FAILURE(press(cards(), Qt::Key_N, Qt::ControlModifier));
    ASSERT_NO_FATAL_FAILURE(writeNewNote(QStringLiteral("perro"), QStringLiteral("dog")));
    ASSERT_TRUE(pump([&] { return !editor()->isEditing() && !editor()->isReloadingTable(); }));
    ASSERT_TRUE(note(QStringLiteral("perro")));
    EXPECT_FALSE(note(QStringLiteral("perro"))->isFlagged());
    ASSERT_NO_FATAL_FAILURE(press(editor()->view(), Qt::Key_F, Qt::ControlModifier));
    EXPECT_TRUE(note(QStringLiteral("perro"))->isFlagged());
    ASSERT_TRUE(leaveEditor());
    ASSERT_TRUE(browserLoaded());
    ASSERT_EQ(walk::boxSizes(cards()), QList<qsizetype> { 1 });

    // Studied, answered wrong, and the session closed.
    QAbstractButton *study = browser()->studyButton();
    ASSERT_TRUE(study && study->isVisible() && study->isEnabled());
    study->click();
    RZMobileSlideshowViewController *session = chooseAllNotes();
    ASSERT_TRUE(session);
    ASSERT_NO_FATAL_FAILURE(studyOnceAndClose(session, Qt::Key_Down));
    ASSERT_TRUE(walk::browserLoaded(*app, clock));
    const QList<RZNoteCollectionViewCell *> shownCards = cards()->cellsForNote(rz::indexPathForNote(0, 0));
    ASSERT_FALSE(shownCards.isEmpty());
    EXPECT_TRUE(std::any_of(shownCards.cbegin(), shownCards.cend(), [](const RZNoteCollectionViewCell *card) {
        return card->isMarkedWrong();
    })) << "the mark of the wrong answer";
    EXPECT_TRUE(std::any_of(shownCards.cbegin(), shownCards.cend(), [](const RZNoteCollectionViewCell *card) {
        return card->isFlagged();
    })) << "the flag";
}

} // namespace
