/*
 * Walks through the card browser as one long user session: choosing a stack, spreading its cards,
 * dragging notes between stacks, undoing, trashing, emptying the trash and studying. The fixture
 * writes a small library to disk and lets go of it, and the test then launches the program on the
 * same folder. Steps act through widgets, keys and mouse events, and are checked both on screen
 * and in the stored notes. Each step starts from the state the one before it left, so their order
 * matters. Time moves by a stepped clock, so long presses and animations need an explicit advance.
 */
#include "app/RZAppDelegate.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"
#include "browse/screens/RZNoteCollectionGestures.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "browse/screens/RZNotesBrowserViewController.h"
#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TableView.h"
#include "store/RZLibraryTestSupport.h"
#include "store/cases/RZCasesController.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSlideshowView.h"
#include "study/screens/RZStudySessionPresenter.h"

#include <QApplication>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

using walk::clickRow;

// A user of the default window, pad idiom at 1180 points: the group "Languages" holds the
// stacks "German" (three notes) and "Spanish" (50 notes of two sides, three due).
struct PadBrowsingWalk : walk::Walk {
    PadBrowsingWalk()
        : Walk({ .idiom = ui::Device::Idiom::Pad, .libraryTime = LibraryTime::Stepped })
    {
    }

    void SetUp() override
    {
        Walk::SetUp();
        // A spread setting left in the user defaults would open the stack with two cards a note,
        // while the walk expects to start with one.
        ns::UserDefaults::standardUserDefaults().removeObjectForKey(RZNotesBrowserViewController::kNotesAreSpreadKey);
        ASSERT_NO_FATAL_FAILURE(makeLibrary());
        auto *group = files.context()->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName);
        group->setTitle(QStringLiteral("Languages"));
        group->setUserCreated(true);
        for (const auto &[title, count] :
            { std::pair { QStringLiteral("German"), 3 }, { QStringLiteral("Spanish"), 50 } }) {
            auto *stack = files.context()->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
            stack->setTitle(title);
            stack->setUserCreated(true);
            stack->setUserCanEdit(true);
            stack->setStudyScheduler(std::make_shared<RZLongTermStudyScheduler>());
            group->addCase(stack);
            for (int i = 0; i < count; ++i) {
                RZNote *note = walk::addStudyNote(files, stack,
                    { QStringLiteral("%1 %2").arg(title).arg(i), QStringLiteral("back %1").arg(i) }, i + 1);
                // Each of the first three Spanish notes gets just one due prompt, the one asking
                // from its first side; its other prompts are set not due. That makes three
                // questions to study, the number of study events counted at the end of the test.
                if (title == QStringLiteral("Spanish") && i < 3) {
                    for (RZFacetPermutation *prompt : note->facetPermutations())
                        prompt->setIsDueForStudy(prompt->promptFacet() == note->noteFacets().first());
                }
            }
        }
        // The program reads the library from disk, so everything must be saved before the fixture
        // gives up its own library object.
        files.library->saveAndWait();
        files.library.reset();
    }
    void TearDown() override
    {
        // Cards are drawn on a background queue; it has to run empty before the base class takes
        // the program down.
        RZNoteCellRenderOperation::renderQueue().waitUntilAllOperationsAreFinished();
        Walk::TearDown();
        // User defaults outlast the fixture, so the spread choice made in the walk is removed for
        // the tests that follow.
        ns::UserDefaults::standardUserDefaults().removeObjectForKey(RZNotesBrowserViewController::kNotesAreSpreadKey);
    }

    RZNotesBrowserViewController *browser() const { return app->notesBrowserViewController(); }
    RZNoteCollectionView *cards() const { return browser()->noteCollectionView(); }
    // The card index shows what the cases list chose, every visible card drawn.
    bool browserLoaded() { return walk::browserLoaded(*app, clock); }
    QList<qsizetype> boxSizes() const { return walk::boxSizes(cards()); }
    // Reads the first side of each note from the model, in stack order, independently of what the
    // card index shows. The cache is cleared first so that a drop, an undo or a trashing is seen.
    // An unknown title gives an empty list.
    QStringList stackTexts(const QString &title) const
    {
        QStringList texts;
        for (RZManualCase *stack :
            RZManualCase::allManualCasesInManagedObjectContext(app->library()->library()->managedObjectContext())) {
            if (stack->title() != title)
                continue;
            stack->clearCache();
            for (RZNote *note : stack->orderedNotes())
                texts.append(note->noteFacets().first()->plainString());
        }
        return texts;
    }
    // Waits for the cases table to show before clicking, since the step before may have just
    // changed the screen. The row must be in the list now showing: a stack inside a group needs
    // the group opened first.
    void openCase(const QString &title)
    {
        ASSERT_TRUE(pump([&] { return shown<ui::TableView>("casesTable"); }));
        ASSERT_TRUE(clickRow(shown<ui::TableView>("casesTable"), title));
        settle();
    }
    void back()
    {
        auto *button = shown<QToolButton>("backButton");
        ASSERT_TRUE(button);
        button->click();
        walk::advance(clock, 0.5);
    }
    void settle() { walk::settle(clock); }

    // The mouse on the card index, at points of its content.
    void mouse(QEvent::Type type, const QPointF &point, Qt::MouseButtons buttons)
    {
        walk::mouseOnCards(cards(), type, point, buttons);
    }
    void click(const QPointF &point) { walk::clickCards(cards(), clock, point); }
    // A point on the note's front card.
    QPointF on(qsizetype box, qsizetype note) const { return walk::onNote(cards(), box, note); }
};

TEST_F(PadBrowsingWalk, ChooseSpreadDragUndoTrashEmptyTheTrashAndStudy)
{
    ASSERT_TRUE(walk::launchReady(app, files.root(), clock));
    ASSERT_EQ(app->window()->width(), 1180);
    ASSERT_TRUE(browser());

    // Choose the stack of 50 notes: its cards stand in one box, those on screen drawn.
    openCase("Languages");
    openCase("Spanish");
    ASSERT_TRUE(browserLoaded());
    ASSERT_EQ(boxSizes(), QList<qsizetype> { 50 });
    // indexPathForNote() takes the note first and the box second, the reverse of on(). The card at
    // on(0, 2) is therefore indexPathForNote(2, 0).
    const QList<RZNoteCollectionViewCell *> first = cards()->cellsForNote(rz::indexPathForNote(0, 0));
    ASSERT_EQ(first.size(), 1) << "stacked: one card a note";
    EXPECT_TRUE(first.first()->hasRenderedContents());
    EXPECT_EQ(first.first()->text(), "Spanish 0");

    // Spread them from the notes actions.
    auto *actionsButton = shown<QToolButton>("notesActionsButton");
    ASSERT_TRUE(actionsButton);
    actionsButton->click();
    ASSERT_TRUE(pump([&] { return shown<ui::TableView>("notesActionsTable"); }));
    ASSERT_TRUE(clickRow(shown<ui::TableView>("notesActionsTable"), "Spread"));
    ASSERT_TRUE(browserLoaded());
    EXPECT_EQ(cards()->viewMode(), RZNoteCollectionViewMode::Spread);
    EXPECT_EQ(cards()->cellsForNote(rz::indexPathForNote(0, 0)).size(), 2) << "spread: a card a side";
    browser()->hidePopovers(false);

    // Show both stacks and drag three Spanish notes onto the first German one.
    back();
    openCase("Languages");
    ASSERT_TRUE(browserLoaded());
    ASSERT_EQ(boxSizes(), (QList<qsizetype> { 3, 50 }));
    mouse(QEvent::MouseButtonPress, on(1, 1), Qt::LeftButton);
    // Holding just past the long press duration selects the card. After that, plain clicks add to
    // the selection, so notes 1, 2 and 3 of the Spanish box end up chosen.
    walk::advance(clock, RZNoteCollectionView::kLongPressDuration + 0.05);
    mouse(QEvent::MouseButtonRelease, on(1, 1), Qt::NoButton);
    // The animation is run to its end before on() is asked for the next points to click.
    walk::advance(clock, RZNoteCollectionView::kTransformAnimationSeconds);
    click(on(1, 2));
    click(on(1, 3));
    ASSERT_EQ(cards()->selectionIndexPaths().size(), 3);
    EXPECT_EQ(app->casesController()->selectionIndexPaths(), cards()->selectionIndexPaths());
    // Taken before the drag starts, so it is the place where the first German card stands at rest.
    const QPointF target = on(0, 0);
    // Pressing one card of the selection drags all three. The short first move starts the drag
    // away from the press point, and the second carries it to the target.
    mouse(QEvent::MouseButtonPress, on(1, 2), Qt::LeftButton);
    mouse(QEvent::MouseMove, on(1, 2) + QPointF(20, 20), Qt::LeftButton);
    mouse(QEvent::MouseMove, target, Qt::LeftButton);
    EXPECT_TRUE(cards()->gestures().dropCursorLayer()) << "the cursor shows where they go";
    mouse(QEvent::MouseButtonRelease, target, Qt::NoButton);
    walk::advance(clock, 0.5);
    // Notes dropped on a card go in before it and keep their own order. Three move, so German
    // grows from 3 to 6 and Spanish shrinks from 50 to 47.
    EXPECT_EQ(stackTexts("German"),
        (QStringList { "Spanish 1", "Spanish 2", "Spanish 3", "German 0", "German 1", "German 2" }));
    EXPECT_EQ(stackTexts("Spanish").size(), 47);
    EXPECT_EQ(boxSizes(), (QList<qsizetype> { 6, 47 }));

    // Undo brings them back.
    app->library()->library()->managedObjectContext()->undoManager()->undo();
    EXPECT_EQ(stackTexts("German"), (QStringList { "German 0", "German 1", "German 2" }));
    // The boxes read their notes again in the background, one after the other.
    ASSERT_TRUE(pump([&] { return browserLoaded() && boxSizes() == QList<qsizetype> { 3, 50 }; })) << boxSizes().size();

    // Trash one by mouse and key.
    mouse(QEvent::MouseButtonPress, on(0, 2), Qt::LeftButton);
    walk::advance(clock, RZNoteCollectionView::kLongPressDuration + 0.05);
    mouse(QEvent::MouseButtonRelease, on(0, 2), Qt::NoButton);
    // Exactly one path: nothing of the earlier three-note selection may remain, or the Delete key
    // would trash those notes too.
    ASSERT_EQ(cards()->selectionIndexPaths(), QList<ns::IndexPath> { rz::indexPathForNote(2, 0) });
    ui::TestDriver::pressKey(cards(), Qt::Key_Delete);
    EXPECT_EQ(stackTexts("German"), (QStringList { "German 0", "German 1" }));
    EXPECT_EQ(boxSizes(), (QList<qsizetype> { 2, 50 }));

    // Empty the trash.
    back();
    openCase("Trash");
    ASSERT_TRUE(browserLoaded());
    // The one note is "German 2", trashed above.
    EXPECT_EQ(boxSizes(), QList<qsizetype> { 1 });
    ASSERT_TRUE(browser()->isShowingEmptyTrashBar());
    auto *emptyTrash = shown<QPushButton>("emptyTrashButton");
    ASSERT_TRUE(emptyTrash && emptyTrash->isEnabled());
    emptyTrash->click();
    // The button only raises a question; the notes go once its own "Empty Trash" button is
    // pressed.
    ASSERT_TRUE(ui::Presenter::shared().press("Empty Trash"));
    ASSERT_TRUE(browserLoaded());
    // An emptied trash still shows its box, with no notes in it, so the list is one zero and not
    // empty.
    EXPECT_EQ(boxSizes(), QList<qsizetype> { 0 });
    EXPECT_FALSE(emptyTrash->isEnabled());

    // Study the due notes from the bar, to the results, and close the session.
    openCase("Languages");
    openCase("Spanish");
    ASSERT_TRUE(browserLoaded());
    auto *study = shown<QPushButton>("studyButton");
    ASSERT_TRUE(study && study->isEnabled());
    study->click();
    RZMobileSlideshowViewController *screen = walk::chooseStudy(*app, clock, QStringLiteral("All Due Notes"));
    ASSERT_TRUE(screen);
    // Up on the question turns the card, Up on the answer grades it, Right moves on.
    for (int key = 0; key < 60 && screen->slideshowView()->currentSlideView(); ++key) {
        // Asked again for every key, because focus can move as the slides change.
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        ui::TestDriver::pressKey(focus, key % 3 == 2 ? Qt::Key_Right : Qt::Key_Up);
        walk::advance(clock, 1);
    }
    ASSERT_FALSE(screen->slideshowView()->currentSlideView()) << "the results page came";
    auto *exit = walk::shown<QToolButton>(screen->view(), "exitButton");
    ASSERT_TRUE(exit);
    exit->click();
    ASSERT_TRUE(pump([&] { return !screen->isVisible(); }));
    // Counts the answers stored in the library, not those on the results page: one event for each
    // of the three due prompts.
    int answered = 0;
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(
             *app->library()->library()->managedObjectContext(), QStringLiteral("RZStudyEvent")))
        answered += object ? 1 : 0;
    EXPECT_EQ(answered, 3);
}

} // namespace
