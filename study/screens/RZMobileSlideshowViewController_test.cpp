/*
 * Puts study sessions on the session screen and checks what the user would meet there: cards,
 * labels, grades, badges, choice buttons, background photos, alerts, and how a session begins,
 * closes or survives a change to the library. Most tests fill a stack with notes through
 * SessionFixture, call study() to build and present the session, and then act by keys, clicks or
 * direct calls. Time moves on through the driver's step(): step(0) lets queued work run, and
 * longer steps let animations and timers end, so a check placed before a step sees the state that
 * step would change. The screen itself is shared between tests, while stacks, notes and library
 * belong to each fixture.
 */
#include "study/screens/RZMobileSlideshowViewController.h"

#include "model/RZNoteFacet.h"
#include "model/RZSlide.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/media/AudioPlayer.h"
#include "platform/ui/Presenter.h"
#include "store/RZLibrary.h"
#include "study/RZStudyObjects.h"
#include "study/screens/RZSessionScreenRules.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/RZSlideshowView.h"
#include "study/screens/SessionScreenTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace
{

// Counts the review prompts the desktop was asked for, through the message it logs.
struct ReviewRequests {
    // Static because the message handler is a plain function pointer, so its lambda can capture no
    // object; only one ReviewRequests can therefore be in use at a time.
    static inline int count = 0;
    // The handler that was installed before. Each message is passed on to it, so other log output
    // and checks on it keep working, and the destructor puts it back.
    static inline QtMessageHandler previous = nullptr;
    ReviewRequests()
    {
        // The static count outlives the object, so it starts again here; otherwise prompts counted
        // by an earlier test would be added to this one's.
        count = 0;
        // The prompt is logged at info level. A message its category filters out never reaches a
        // handler, so the level has to be switched on for the count to see it.
        QLoggingCategory::setFilterRules(QStringLiteral("tavlora.ui.info=true"));
        previous
            = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
                  if (message.contains(QStringLiteral("review was asked")))
                      ++count;
                  previous(type, context, message);
              });
    }
    ~ReviewRequests()
    {
        // The handler goes back first, then the empty rules drop the category setting made in the
        // constructor, so later tests log as before.
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules({});
    }
};

// The standard settings in a file of the test's own.
struct ScratchDefaults {
    // Members are destroyed after the destructor's body has run, so the settings have already left
    // this folder when it is deleted.
    QTemporaryDir folder;
    // Has to run before the test reads or writes a setting; values left by other tests or by the
    // user then cannot change its counts.
    ScratchDefaults() { ns::UserDefaults::setStandardFileLocation(folder.filePath(QStringLiteral("defaults.ini"))); }
    ~ScratchDefaults() { ns::UserDefaults::setStandardFileLocation({}); }
};

} // namespace

// Begins sessions on the screen directly, not through study(), so that the state between the call
// and the build can be looked at.
TEST(RZMobileSlideshowViewController, BeginningAnswersFromACompletionAfterTheBuild)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
    fixture.note(stack, { QStringLiteral("front"), QStringLiteral("back") });
    ASSERT_TRUE(fixture.save());
    RZMobileSlideshowViewController *screen = SessionFixture::sessionScreen();
    screen->setLibrary(fixture.library.get());

    // Optional, so that "not answered yet" can be told from an answer of false.
    std::optional<bool> answer;
    screen->beginNewStandardSlideshow(
        RZStandardSlideshowKindSelectedCases, { stack }, {}, [&answer](bool hasSlides) { answer = hasSlides; }, {});
    // Nothing is built, and nothing waits in a loop of its own, until the event loop turns.
    EXPECT_FALSE(answer.has_value());
    // The controller has no delegate while a session is being prepared, so it cannot call the
    // screen about cards that are not there yet. The delegate returns with the build, as checked
    // below.
    EXPECT_EQ(screen->slideController()->delegate(), nullptr);
    fixture.driver->step(0);
    EXPECT_EQ(answer, true);
    EXPECT_EQ(screen->slideController()->delegate(), screen);
    // One note in the stack makes one occurrence.
    EXPECT_EQ(fixture.slideshow()->slideSetOccurrences().size(), 1);

    // Cleared so that the second answer cannot be the first one left over.
    answer.reset();
    // The note has never been answered, so a session of wrongly answered notes finds none. The
    // completion must still be called, with false, and no session may come on screen.
    screen->beginNewStandardSlideshow(RZStandardSlideshowKindWronglyAnsweredInSelectedCases, { stack }, {},
        [&answer](bool hasSlides) { answer = hasSlides; }, {});
    fixture.driver->step(0);
    EXPECT_EQ(answer, false);
    EXPECT_EQ(fixture.rootScreen->presentedViewController(), nullptr);
}

TEST(RZMobileSlideshowViewController, ArrowKeysMoveAndGradeAndTheOverlayFlashes)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stackOfCards(QStringLiteral("Spanish"), 3);
    fixture.study(stack);
    // The label reads stack name, position counted from one, then the number of sets: occurrence 0
    // of 3 gives "1|3".
    EXPECT_EQ(fixture.screen->countLabelText(), QStringLiteral("Spanish 1|3"));

    // On the question Up turns the card to its answer, and grades nothing; on the answer it
    // grades.
    const int ungraded = fixture.currentSet()->grade();
    fixture.press(Qt::Key_Up);
    fixture.driver->step(1);
    EXPECT_EQ(fixture.screen->slideshowView()->slideViewIndex(), 1);
    EXPECT_EQ(fixture.currentSet()->grade(), ungraded);
    EXPECT_FALSE(fixture.screen->correctOverlayIsVisible());
    fixture.press(Qt::Key_Up);
    // Grade 1 goes with the correct overlay, and 2, further down, with the incorrect one.
    EXPECT_EQ(fixture.currentSet()->grade(), 1);
    EXPECT_TRUE(fixture.screen->correctOverlayIsVisible());
    // The overlay waits for the delay and then flies for the duration, so it is gone only after
    // the sum of both; by then the light must show the grade.
    fixture.driver->step(RZMobileSlideshowViewController::kGradeOverlayFlightDelay
        + RZMobileSlideshowViewController::kGradeOverlayFlightDuration);
    EXPECT_FALSE(fixture.screen->correctOverlayIsVisible());
    EXPECT_EQ(fixture.screen->gradeLightGrade(), 1);

    // The second of the set's two cards is up, so a bare Right would go on to the next set. With
    // Shift held the session must stay on occurrence 0.
    fixture.press(Qt::Key_Right, Qt::ShiftModifier);
    fixture.driver->step(1);
    EXPECT_EQ(fixture.controller()->slideSetOccurrenceIndex(), 0);
    fixture.press(Qt::Key_Left);
    fixture.driver->step(1);
    EXPECT_EQ(fixture.screen->slideshowView()->slideViewIndex(), 0);
    // Right walks the cards of the set, then on to the next set.
    for (int i = 0; i < 2; ++i) {
        // The first press turns from card 0 to card 1, the second leaves the set for occurrence 1.
        // Each press is given a second, so that the turn has ended before the next one.
        fixture.press(Qt::Key_Right);
        fixture.driver->step(1);
    }
    EXPECT_EQ(fixture.controller()->slideSetOccurrenceIndex(), 1);
    EXPECT_EQ(fixture.screen->slideshowView()->pageIndex(), 1);
    EXPECT_EQ(fixture.screen->countLabelText(), QStringLiteral("Spanish 2|3"));

    // Return turns the card as well; Down then grades.
    fixture.press(Qt::Key_Return);
    fixture.driver->step(1);
    EXPECT_EQ(fixture.screen->slideshowView()->slideViewIndex(), 1);
    // The answer is up, so this press grades at once, without turning a card first.
    fixture.press(Qt::Key_Down);
    EXPECT_EQ(fixture.currentSet()->grade(), 2);
    EXPECT_TRUE(fixture.screen->incorrectOverlayIsVisible());
    fixture.driver->step(1);
    EXPECT_EQ(fixture.screen->gradeLightGrade(), 2);

    // Past the last card Right turns to the results page, which has no card.
    for (int i = 0; i < 4; ++i) {
        // From the answer of the second set, the first press reaches the third set, the second its
        // answer and the third the results; the fourth finds nothing further and must change
        // nothing.
        fixture.press(Qt::Key_Right);
        fixture.driver->step(1);
    }
    // The results page has no occurrence behind it, so the controller stays on the last one, 2,
    // while the page index is 3, the number of sets.
    EXPECT_EQ(fixture.controller()->slideSetOccurrenceIndex(), 2);
    EXPECT_EQ(fixture.screen->slideshowView()->pageIndex(), 3);
    EXPECT_EQ(fixture.screen->slideshowView()->currentSlideView(), nullptr);
}

// The flag is checked on the note and on the button each time the shortcut is used, as the two
// must not drift apart.
TEST(RZMobileSlideshowViewController, CtrlFFlagsTheCurrentNoteAndNothingWithoutOne)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
    fixture.note(stack, { QStringLiteral("front"), QStringLiteral("back") });
    fixture.study(stack);
    RZNote *note = fixture.currentNote();
    ASSERT_FALSE(note->isFlagged());
    fixture.press(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(note->isFlagged());
    EXPECT_TRUE(fixture.screen->flagButtonIsSelected());
    // Shift beside Ctrl does not make it another shortcut: the same flag is toggled, here from on
    // to off.
    fixture.press(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(note->isFlagged());
    EXPECT_FALSE(fixture.screen->flagButtonIsSelected());
    // Without Ctrl the letter must leave the flag alone.
    fixture.press(Qt::Key_F);
    EXPECT_FALSE(note->isFlagged());

    fixture.screen->exitSlideshow();
    fixture.driver->step(0);

    // A session that holds nothing has no current note.
    ASSERT_EQ(fixture.begin(RZStandardSlideshowKindWronglyAnsweredInSelectedCases, { stack }), false);
    ASSERT_EQ(fixture.controller()->currentNoteFacet(), nullptr);
    // Called directly while the current facet is null: the toggle must return without touching the
    // note of the session before or lighting the button.
    fixture.screen->toggleFlagged();
    EXPECT_FALSE(note->isFlagged());
    EXPECT_FALSE(fixture.screen->flagButtonIsSelected());
}

TEST(RZMobileSlideshowViewController, ThePositionLabelNamesTheStackOrNoStack)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stackOfCards(QStringLiteral("Spanish"), 12);
    fixture.study(stack);
    // Pages count from zero and the label from one, so page 2 reads "3|12".
    fixture.screen->slideshowView()->goToPage(2);
    fixture.driver->step(1);
    EXPECT_EQ(fixture.controller()->slideSetOccurrenceIndex(), 2);
    EXPECT_EQ(fixture.screen->countLabelText(), QStringLiteral("Spanish 3|12"));
    EXPECT_TRUE(fixture.screen->countLabelIsVisible());
    EXPECT_FALSE(fixture.screen->multipleChoiceButtonViewIsVisible());

    // The note loses its stack in the middle of the session. Going to page 3 and back shows the
    // note anew, so the name is worked out again; position and total stay, as the session still
    // holds its 12 sets.
    fixture.currentNote()->setManualCase(nullptr);
    fixture.screen->slideshowView()->goToPage(3);
    fixture.driver->step(1);
    fixture.screen->slideshowView()->goToPage(2);
    fixture.driver->step(1);
    EXPECT_EQ(fixture.screen->countLabelText(), QStringLiteral("No Stack 3|12"));
}

TEST(RZMobileSlideshowViewController, ChoiceButtonsGradeAndShowTheRightAnswer)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Capitals"));
    // The question, the right answer and three wrong ones: four choices.
    fixture.note(stack, { "France", "Paris", "Rome", "Lima", "Madrid" });
    fixture.note(stack, { "Peru", "Lima", "Paris", "Quito", "Rome" });
    fixture.study(stack, RZStandardSlideshowKindMultipleChoice);
    ASSERT_TRUE(fixture.slideshow()->multipleChoiceQuiz());
    EXPECT_TRUE(fixture.screen->multipleChoiceButtonViewIsVisible());
    EXPECT_FALSE(fixture.screen->countLabelIsVisible());

    // The facets of a quiz slide are the question at position 0 and then the choices, so the
    // button with tag t stands for the facet at position t + 1.
    RZSlide *slide = fixture.controller()->currentSlide();
    ASSERT_NE(slide, nullptr);
    const qsizetype facets = slide->orderedNoteFacets().size();
    EXPECT_EQ(facets, 5);
    const qsizetype correct = slide->orderedNoteFacets().indexOf(slide->correctResponseNoteFacet());
    // The right answer is looked up rather than assumed, as the order of the choices is not fixed
    // here. Position 0 is the question, so 1 is the least it can be.
    ASSERT_GE(correct, 1);
    const QList<QPushButton *> buttons = fixture.screen->multipleChoiceButtons();
    // With five facets there are four choices: tags 0 to 3 are enabled and a button after them is
    // not.
    for (int tag = 0; tag < buttons.size(); ++tag)
        EXPECT_EQ(buttons.at(tag)->isEnabled(), tag < facets - 1) << tag;

    // A wrong answer: both badges, and the card of the right answer comes up.
    const int wrong = correct == 1 ? 1 : 0;
    fixture.screen->selectChoice(wrong);
    EXPECT_TRUE(buttons.at(wrong)->isChecked());
    EXPECT_FALSE(fixture.screen->multipleChoiceCorrectBadge()->isHidden());
    EXPECT_FALSE(fixture.screen->multipleChoiceIncorrectBadge()->isHidden());
    // Each badge is placed by the centre of its button: the correct one at tag correct - 1, the
    // incorrect one at the button pressed.
    EXPECT_EQ(fixture.screen->correctBadgeLeading(), buttons.at(correct - 1)->geometry().center().x());
    EXPECT_EQ(fixture.screen->incorrectBadgeLeading(), buttons.at(wrong)->geometry().center().x());
    // Cards and facets share their positions, so the card brought up has the index of the right
    // answer's facet, not the tag of its button.
    EXPECT_EQ(fixture.screen->slideshowView()->slideViewIndex(), correct);
    EXPECT_EQ(fixture.currentSet()->grade(), 2);
    EXPECT_EQ(fixture.screen->gradeLightGrade(), 2);

    // A second answer on the same card replaces the first: the incorrect badge must go, not stay
    // beside the new mark.
    fixture.screen->selectChoice(int(correct - 1));
    EXPECT_FALSE(fixture.screen->multipleChoiceCorrectBadge()->isHidden());
    EXPECT_TRUE(fixture.screen->multipleChoiceIncorrectBadge()->isHidden());
}

TEST(RZMobileSlideshowViewController, TheResultsPageCountsASessionOnceAndAsksForAReviewAtTen)
{
    // Both guards are declared before the fixture and so destroyed after it; whatever the fixture
    // still saves or logs while it is torn down meets the test's own settings file and handler.
    const ScratchDefaults defaults;
    const ReviewRequests reviews;
    SessionFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
    fixture.note(stack, { QStringLiteral("front"), QStringLiteral("back") });
    // Starting from 8, the three sessions bring the count to 9, 10 and 11, which is just before,
    // at and just after the prompt.
    ns::UserDefaults::standardUserDefaults().setInteger(rzsession::kNumberOfCompletedStudySessionsKey, 8);
    const auto completed = [] {
        return ns::UserDefaults::standardUserDefaults().integerForKey(rzsession::kNumberOfCompletedStudySessionsKey);
    };

    // The reviews are a running total, as the count is not reset between sessions: the 1 beside 11
    // means that the eleventh session asked for no second prompt.
    const struct {
        qint64 count;
        int reviews;
    } sessions[] = { { 9, 0 }, { 10, 1 }, { 11, 1 } };
    for (const auto &s : sessions) {
        SCOPED_TRACE(s.count);
        fixture.study(stack);
        RZSlideshowView *pages = fixture.screen->slideshowView();
        // With a single note, page 0 is its card and page 1 the results.
        pages->goToPage(1);
        fixture.driver->step(1);
        EXPECT_EQ(pages->currentSlideView(), nullptr);
        EXPECT_FALSE(fixture.screen->controlsAreShown());
        // Back to the card and on to the results again: still one session.
        pages->goToPage(0);
        fixture.driver->step(1);
        pages->goToPage(1);
        fixture.driver->step(1);
        EXPECT_EQ(completed(), s.count);
        EXPECT_EQ(ReviewRequests::count, s.reviews);
        fixture.screen->exitSlideshow();
        fixture.driver->step(0);
    }
}

// The occurrences are deleted at the start, so a reload would close the session. That the screen
// stays up after the first merge therefore shows that it did not reload.
TEST(RZMobileSlideshowViewController, OnlyAMergeTouchingTheSlideshowReloadsTheSession)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
    fixture.note(stack, { QStringLiteral("front"), QStringLiteral("back") });
    fixture.study(stack);
    ASSERT_EQ(fixture.rootScreen->presentedViewController(), fixture.screen);
    // Another device finished the session: the occurrences are gone.
    for (RZSlideSetOccurrence *occurrence : fixture.slideshow()->slideSetOccurrences())
        fixture.context()->deleteObject(occurrence);
    // Makes the deletions take effect now, before a merge is announced, and not at some later turn
    // of the event loop.
    fixture.context()->processPendingChanges();

    const auto merge = [&fixture](const QStringList &entities) {
        // Stands in for a sync: the screen hears of a merge only through this notification, whose
        // entity names say what was touched. The step lets it react before the next check.
        ns::NotificationCenter::defaultCenter().post(
            RZLibraryDidMergeSyncChangesNotification, fixture.library.get(), { { RZLibraryEntitiesKey, entities } });
        fixture.driver->step(0);
    };
    // Notes and their facets alone do not count as touching the slideshow.
    merge({ QStringLiteral("RZNote"), QStringLiteral("RZNoteFacet") });
    EXPECT_EQ(fixture.rootScreen->presentedViewController(), fixture.screen);
    // One matching name among others is enough. The reload then finds no occurrences left, and the
    // session leaves the screen.
    merge({ QStringLiteral("RZNote"), QStringLiteral("RZSlideSet") });
    EXPECT_EQ(fixture.rootScreen->presentedViewController(), nullptr);
}

// A reset while a session is being prepared cancels it; the screen keeps hearing its controller,
// so that the next session, once the library is back, follows its cards.
TEST(RZMobileSlideshowViewController, AResetWhileASessionIsPreparedLeavesTheScreenReadyForTheNext)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stackOfCards(QStringLiteral("Spanish"), 3);
    ASSERT_TRUE(fixture.save());
    fixture.screen = SessionFixture::sessionScreen();
    fixture.screen->setLibrary(fixture.library.get());
    // The build waits for the event loop, so the reset below falls between the request and the
    // build.
    fixture.screen->beginNewStandardSlideshow(RZStandardSlideshowKindSelectedCases, { stack }, {}, [](bool) {}, {});
    // Shows that the session is still being prepared. Had it been built already, the test would
    // cover another case.
    ASSERT_EQ(fixture.controller()->delegate(), nullptr);

    fixture.library->reset();
    fixture.driver->step(0);
    // The cancelled build must hand the delegate back; if it stayed null, the screen would not
    // hear of the cards of its next session.
    EXPECT_EQ(fixture.controller()->delegate(), fixture.screen);
}

TEST(RZMobileSlideshowViewController, AResetOfTheLibraryEndsTheSessionOnScreenAndALoadBringsItBack)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stackOfCards(QStringLiteral("Spanish"), 3);
    fixture.study(stack);
    // Starts the automatic advance, so that a timer is under way when the library is reset.
    fixture.controller()->togglePlayState();
    fixture.press(Qt::Key_Down);
    ASSERT_TRUE(fixture.controller()->isPlaying());

    // The session's objects go with the reset; its timers and keys must not reach them.
    fixture.library->reset();
    fixture.driver->step(0);
    EXPECT_EQ(fixture.rootScreen->presentedViewController(), nullptr);
    EXPECT_TRUE(fixture.controller()->slideSetOccurrences().isEmpty());
    // A minute is there for a timer left running to fire. It would then reach for objects that no
    // longer exist, as would the two keys after it.
    fixture.driver->step(60);
    fixture.press(Qt::Key_Right);
    fixture.press(Qt::Key_Up);

    ASSERT_EQ(fixture.load(), 1);
    fixture.driver->step(0);
    // The stack pointer from before the reset must not be used again, so the stack is looked up by
    // its title in the library as loaded.
    ns::FetchRequest request(RZManualCase::kEntityName);
    request.setPredicate(ns::Predicate::predicateWithFormat(QStringLiteral("title == 'Spanish'")));
    const QList<ns::ManagedObject *> found = fixture.context()->executeFetchRequest(request, nullptr);
    ASSERT_EQ(found.size(), 1);
    // The cast holds because the request names the entity of RZManualCase.
    fixture.study(static_cast<RZManualCase *>(found.first()));
    EXPECT_EQ(fixture.rootScreen->presentedViewController(), fixture.screen);
    EXPECT_EQ(fixture.screen->countLabelText(), QStringLiteral("Spanish 1|3"));
}

TEST(RZMobileSlideshowViewController, TheBackgroundCyclesTheSessionsPhotosOnlyWhenThereAreFourOrMore)
{
    // Each case lists the widths of the pictures in the order the screen should hold them, which
    // tells the session's own photos from the bundled ones.
    const struct {
        int photos;
        QList<int> widths;
    } cases[] = {
        // Too few: the bundle's own six.
        { 3, { 800, 800, 800, 800, 800, 800 } },
        { 4, { 40, 41, 42, 43 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.photos);
        SessionFixture fixture;
        QTemporaryDir pictures;
        RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
        for (int i = 0; i < c.photos; ++i) {
            RZNote *note = fixture.note(stack, { QStringLiteral("front %1").arg(i), QStringLiteral("back %1").arg(i) });
            // Each photo has its own width, 40, 41 and so on, so both its origin and its place in
            // the list can be read from the width.
            QImage image(40 + i, 30, QImage::Format_RGB32);
            image.fill(Qt::darkGreen);
            const QString path = pictures.filePath(QStringLiteral("%1.png").arg(i));
            ASSERT_TRUE(image.save(path));
            // The photo goes on the facet at position 1, the back, so pictures are gathered from
            // the answers as well.
            note->noteFacets().at(1)->addImageFileAtPath(path);
        }
        fixture.study(stack);
        QList<int> widths;
        for (const QImage &image : fixture.screen->backgroundImages())
            widths.append(image.width());
        EXPECT_EQ(widths, c.widths);
        // The first photo shown is the second of the list, and it changes every 20 seconds.
        EXPECT_EQ(fixture.screen->backgroundImageIndex(), 1);
        fixture.driver->step(rzsession::kBackgroundPhotoInterval);
        EXPECT_EQ(fixture.screen->backgroundImageIndex(), 2);
        // The index is 2 here, so size - 2 further intervals bring it round to 0: four more for
        // six pictures, two more for four.
        fixture.driver->step(rzsession::kBackgroundPhotoInterval * (c.widths.size() - 2));
        EXPECT_EQ(fixture.screen->backgroundImageIndex(), 0);
    }
}

// The window must not grow to fit its background, neither when the session opens nor when the
// photo changes.
TEST(RZMobileSlideshowViewController, APhotoLargerThanTheWindowKeepsTheSessionWithinTheWindowAndTheScreen)
{
    SessionFixture fixture;
    QTemporaryDir pictures;
    const QSize window = fixture.driver->window()->size();
    RZManualCase *stack = fixture.stack(QStringLiteral("Stack"));
    // Exactly the least number of photos for which the session uses its own. With one fewer the
    // bundled pictures would show and the large ones would go untested.
    for (int i = 0; i < rzsession::kMinimumBackgroundPhotos; ++i) {
        RZNote *note = fixture.note(stack, { QStringLiteral("front %1").arg(i), QStringLiteral("back %1").arg(i) });
        // Larger than the window in both directions, by 600 and 400, so a view that took its size
        // from the picture would fail on width and height alike.
        QImage image(window + QSize(600, 400), QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QString path = pictures.filePath(QStringLiteral("%1.png").arg(i));
        ASSERT_TRUE(image.save(path));
        note->noteFacets().at(1)->addImageFileAtPath(path);
    }
    fixture.study(stack);
    ASSERT_EQ(fixture.screen->backgroundImages().size(), rzsession::kMinimumBackgroundPhotos);
    const QWidget *session = fixture.screen->view();
    const QRect screen = session->screen()->availableGeometry();
    // The first photo, then the next one.
    for (int shown = 0; shown < 2; ++shown) {
        SCOPED_TRACE(shown);
        EXPECT_LE(session->width(), window.width());
        EXPECT_LE(session->height(), window.height());
        EXPECT_TRUE(screen.contains(session->frameGeometry()));
        // Brings on the next photo for the second round, so the size is checked again after a
        // change of picture.
        fixture.driver->step(rzsession::kBackgroundPhotoInterval);
    }
}

TEST(RZMobileSlideshowViewController, ARefusedBuildAnswersNoAndKeepsTheStoredSession)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stackOfCards(QStringLiteral("Stack"), 2);
    fixture.study(stack);
    fixture.screen->exitSlideshow();
    fixture.driver->step(0);
    // The old occurrences are kept by pointer, so that they can be looked at one by one after the
    // refused build.
    const QList<RZSlideSetOccurrence *> stored = fixture.slideshow()->slideSetOccurrences();
    ASSERT_EQ(stored.size(), 2);

    // A note source this version does not know, as a newer one may have synced in.
    fixture.slideshow()->setNoteSource(12);
    std::optional<bool> answer;
    {
        // The two guards live only in this block, so the warnings are expected from this one build
        // and not from the steps that follow.
        const testwarnings::ExpectedWarnings builder(QStringLiteral("Note source not available"));
        const testwarnings::ExpectedWarnings screen(QStringLiteral("could not be built"));
        answer = fixture.begin(RZStandardSlideshowKindCustom, { stack });
    }
    EXPECT_EQ(answer, false);
    EXPECT_EQ(fixture.rootScreen->presentedViewController(), nullptr);
    // A refused build must give the delegate back too, or the stored session could not be
    // continued on this screen.
    EXPECT_EQ(fixture.controller()->delegate(), fixture.screen);
    EXPECT_EQ(fixture.slideshow()->slideSetOccurrences().size(), stored.size());
    // The count alone would also match two new occurrences put in place of the old. Checking each
    // one shows that the stored session itself was left alone.
    for (RZSlideSetOccurrence *occurrence : stored)
        EXPECT_TRUE(rz::isLive(occurrence) && rz::isLive(occurrence->slideSet()));

    // The stored session still continues.
    fixture.screen->presentModallyFromController(fixture.rootScreen);
    fixture.driver->step(0);
    EXPECT_EQ(fixture.rootScreen->presentedViewController(), fixture.screen);
    EXPECT_EQ(fixture.controller()->slideSetOccurrences().size(), stored.size());
    EXPECT_NE(fixture.screen->slideshowView()->currentSlideView(), nullptr);
}

TEST(RZMobileSlideshowViewController, AChoiceWithoutACorrectFacetShowsNoCorrectBadgeAndStaysOnTheCard)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Capitals"));
    fixture.note(stack, { "France", "Paris", "Rome", "Lima", "Madrid" });
    fixture.study(stack, RZStandardSlideshowKindMultipleChoice);
    RZSlide *slide = fixture.controller()->currentSlide();
    ASSERT_NE(slide, nullptr);
    RZNoteFacet *correct = slide->correctResponseNoteFacet();
    ASSERT_NE(correct, nullptr);
    // Taken before the deletion, as the facet cannot be looked up in the slide afterwards.
    const qsizetype correctPosition = slide->orderedNoteFacets().indexOf(correct);
    // The right answer is deleted while the quiz is on screen, by an edit synced in.
    fixture.context()->deleteObject(correct);
    // Until the pending changes are processed the slide could still refer to the deleted facet;
    // the check below makes sure that the reference is null.
    fixture.context()->processPendingChanges();
    ASSERT_EQ(slide->correctResponseNoteFacet(), nullptr);
    ASSERT_EQ(fixture.screen->slideshowView()->slideViewIndex(), 0);

    // The same rule as for a complete card: tag 1 if the right answer was at position 1, otherwise
    // tag 0.
    const int wrong = correctPosition == 1 ? 1 : 0;
    fixture.screen->selectChoice(wrong);
    fixture.driver->step(1);
    EXPECT_TRUE(fixture.screen->multipleChoiceButtons().at(wrong)->isChecked());
    EXPECT_TRUE(fixture.screen->multipleChoiceCorrectBadge()->isHidden());
    EXPECT_FALSE(fixture.screen->multipleChoiceIncorrectBadge()->isHidden());
    // With no right answer there is no card to bring up, so the question stays. The choice is
    // still marked and graded as wrong.
    EXPECT_EQ(fixture.screen->slideshowView()->slideViewIndex(), 0);
    EXPECT_EQ(fixture.currentSet()->grade(), 2);
}

// The shared screen outlives the window that held its view; a view made again for the next
// window has its own row of choice buttons and nothing of the old one.
TEST(RZMobileSlideshowViewController, AViewMadeAgainHasOneRowOfChoiceButtons)
{
    SessionFixture fixture;
    RZMobileSlideshowViewController *screen = SessionFixture::sessionScreen();
    // The screen outlives its view, and the next call to view() makes a new one. The button list
    // must start afresh with it, or it would hold pointers to deleted buttons.
    delete screen->view();
    const QWidget *view = screen->view();
    const QList<QPushButton *> buttons = screen->multipleChoiceButtons();
    // A list that was only added to would hold twice this number.
    ASSERT_EQ(buttons.size(), rzsession::kNumberOfChoiceButtons);
    for (const QPushButton *button : buttons)
        EXPECT_TRUE(view->isAncestorOf(button));
}

TEST(RZMobileSlideshowViewController, ClosingTheWindowOrEscapeLeavesTheSessionAsCloseDoes)
{
    // Both ways out must end the same, so each runs through the whole test with a fixture of its
    // own.
    const std::function<void(SessionFixture &)> closings[] = {
        [](SessionFixture &fixture) { ui::TestDriver::closeWindow(fixture.screen->view()); },
        [](SessionFixture &fixture) { fixture.press(Qt::Key_Escape); },
    };
    for (const auto &close : closings) {
        SessionFixture fixture;
        RZManualCase *stack = fixture.stackOfCards(QStringLiteral("Spanish"), 2);
        fixture.study(stack);
        RZNote *first = fixture.currentNote();
        const qsizetype before = first->studyEvents().size();
        fixture.press(Qt::Key_Return);
        fixture.press(Qt::Key_Up);
        // Grading alone records no study event. The one expected after closing is therefore made
        // by leaving the session.
        EXPECT_EQ(first->studyEvents().size(), before);
        close(fixture);
        fixture.driver->step(1);
        EXPECT_EQ(fixture.rootScreen->presentedViewController(), nullptr);
        EXPECT_FALSE(fixture.screen->view()->isVisible());
        // The answer is committed as it leaves, not kept for the quit.
        EXPECT_EQ(first->studyEvents().size(), before + 1);

        // The next session starts on its first card.
        fixture.study(stack);
        EXPECT_EQ(fixture.rootScreen->presentedViewController(), fixture.screen);
        EXPECT_EQ(fixture.screen->slideshowView()->pageIndex(), 0);
        EXPECT_NE(fixture.screen->slideshowView()->currentSlideView(), nullptr);
        EXPECT_EQ(fixture.screen->countLabelText(), QStringLiteral("Spanish 1|2"));
    }
}

TEST(RZMobileSlideshowViewController, MinimisingAndRestoringTheWindowKeepsTheCards)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stackOfCards(QStringLiteral("Spanish"), 3);
    // A stack of two-sided cards: the first Right shows the answer, the second goes on to the next
    // set, so the test does not rest on the starting page.
    fixture.study(stack);
    fixture.press(Qt::Key_Right);
    fixture.press(Qt::Key_Right);
    fixture.driver->step(1);
    RZSlideshowView *pages = fixture.screen->slideshowView();
    ASSERT_EQ(pages->pageIndex(), 1);

    // Minimising hides the session's window without closing the session. On the way back, page,
    // card and label must be as they were, not built again from the first card.
    ui::TestDriver::minimizeWindow(fixture.screen->view());
    ui::TestDriver::restoreWindow(fixture.screen->view());
    fixture.driver->step(1);
    EXPECT_EQ(pages->pageIndex(), 1);
    ASSERT_NE(pages->currentSlideView(), nullptr);
    // The second set is still on its question, the card it showed before.
    EXPECT_EQ(pages->currentSlideView()->slideIndex(), 0);
    EXPECT_EQ(fixture.screen->countLabelText(), QStringLiteral("Spanish 2|3"));
}

TEST(RZMobileSlideshowViewController, ASessionCountsAsCompletedOnlyWhenItsResultsPageShows)
{
    const ScratchDefaults defaults;
    SessionFixture fixture;
    RZManualCase *stack = fixture.stackOfCards(QStringLiteral("Spanish"), 1);
    // Set before the session is studied, so that it holds from the first answer on.
    fixture.slideshow()->setRepeatWrongNotesAtEnd(true);
    fixture.study(stack);
    const auto completed = [] {
        return ns::UserDefaults::standardUserDefaults().integerForKey(rzsession::kNumberOfCompletedStudySessionsKey);
    };
    RZSlideshowView *pages = fixture.screen->slideshowView();
    fixture.press(Qt::Key_Return);
    fixture.press(Qt::Key_Down);
    // Moving on from the wrong last card brings its repeat where the results were.
    pages->goToPage(1);
    fixture.driver->step(1);
    EXPECT_NE(pages->currentSlideView(), nullptr);
    EXPECT_EQ(fixture.controller()->slideSetOccurrences().size(), 2);
    // Reaching the page where the results used to be must not count, as a card is still to be
    // answered. The settings file is new, so the count starts from 0.
    EXPECT_EQ(completed(), 0);
    pages->goToPage(2);
    fixture.driver->step(1);
    EXPECT_EQ(pages->currentSlideView(), nullptr);
    EXPECT_EQ(completed(), 1);
}

// The notes have no wrong answers of their own; in a quiz with shared choices the other notes have
// to supply them.
TEST(RZMobileSlideshowViewController, InAQuizTheArrowsStepThroughTheChoicesAndTheButtonsNameThem)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Capitals"));
    fixture.note(stack, { "France", "Paris" });
    fixture.note(stack, { "Peru", "Lima" });
    fixture.note(stack, { "Japan", "Tokyo" });
    fixture.study(stack, RZStandardSlideshowKindMultipleChoiceSharedChoices);
    RZSlide *slide = fixture.controller()->currentSlide();
    ASSERT_NE(slide, nullptr);
    const QList<RZNoteFacet *> facets = slide->orderedNoteFacets();
    // The question and at least two choices, so that there is a wrong one beside the right one.
    ASSERT_GE(facets.size(), 3);
    const QList<QPushButton *> buttons = fixture.screen->multipleChoiceButtons();
    for (int tag = 0; tag < buttons.size(); ++tag) {
        // The button with tag t names the facet at position t + 1, and one past the last choice
        // gets an empty answer. With four facets, tags 0 to 2 carry a choice.
        const QString answer = tag + 1 < facets.size() ? facets.at(tag + 1)->plainString() : QString();
        EXPECT_EQ(buttons.at(tag)->text(), rzsession::choiceButtonTitle(tag, answer)) << tag;
    }
    EXPECT_TRUE(buttons.at(0)->text().contains(facets.at(1)->plainString()));

    // Right goes to the first choice as a click on the right side does; Left comes back.
    RZSlideshowView *pages = fixture.screen->slideshowView();
    fixture.press(Qt::Key_Right);
    fixture.driver->step(1);
    EXPECT_EQ(pages->slideViewIndex(), 1);
    EXPECT_EQ(fixture.controller()->slideSetOccurrenceIndex(), 0);
    // Walking onto a choice only shows it; grade 0 means that the set is still unanswered.
    EXPECT_EQ(fixture.currentSet()->grade(), 0);
    fixture.press(Qt::Key_Left);
    fixture.driver->step(1);
    EXPECT_EQ(pages->slideViewIndex(), 0);
    EXPECT_EQ(fixture.controller()->slideSetOccurrenceIndex(), 0);
}

namespace
{

// A click as the window system delivers it, which also moves the focus as a real one does.
void clickAsTheUser(QWidget *widget)
{
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

// A key typed on the keyboard: it goes to whatever has the focus in the session's window.
void typeKey(QWidget *window, int key)
{
    // If nothing has the focus, or it lies in another window, the key goes to the window itself.
    QWidget *focused = QApplication::focusWidget();
    ui::TestDriver::pressKey(focused && focused->window() == window ? focused : window, key);
}

} // namespace

TEST(RZMobileSlideshowViewController, TheKeysKeepWorkingAfterAClickOnAnyOfTheSessionsButtons)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Capitals"));
    fixture.note(stack, { "France", "Paris", "Rome", "Lima", "Madrid" });
    fixture.note(stack, { "Peru", "Lima", "Paris", "Quito", "Rome" });
    fixture.study(stack, RZStandardSlideshowKindMultipleChoice);
    QWidget *window = fixture.screen->view()->window();
    // The session's window is the active one, as the user's is: a click may move its focus.
    window->activateWindow();
    fixture.driver->step(0);
    ASSERT_EQ(QApplication::activeWindow(), window);
    // The pages start with the focus, so a key that later fails to reach them has lost it through
    // a click.
    fixture.screen->slideshowView()->setFocus();
    RZSlideshowView *pages = fixture.screen->slideshowView();

    // A choice clicked with the mouse grades the card; the arrows then still walk its cards.
    QPushButton *choice = fixture.screen->multipleChoiceButtons().at(0);
    clickAsTheUser(choice);
    fixture.driver->step(1);
    // The first choice may be right or wrong, as the order of the choices is not fixed here, so
    // any grade will do.
    ASSERT_NE(fixture.currentSet()->grade(), 0);
    const qsizetype before = pages->slideViewIndex();
    // The arrow is picked so that it stays within the set: Right from the question, Left from any
    // later card. Right on the last card would turn the page instead.
    typeKey(window, before == 0 ? Qt::Key_Right : Qt::Key_Left);
    fixture.driver->step(1);
    EXPECT_NE(pages->slideViewIndex(), before);

    // The same after the flag and the help buttons, which the mouse clicks as well.
    for (const char *name : { "flagButton", "helpButton" }) {
        SCOPED_TRACE(name);
        auto *button = fixture.driver->find<QAbstractButton>(QLatin1String(name));
        ASSERT_NE(button, nullptr);
        clickAsTheUser(button);
        fixture.driver->step(1);
        const qsizetype shown = pages->slideViewIndex();
        // The shown card is read again for each button, as the key before has moved it.
        typeKey(window, shown == 0 ? Qt::Key_Right : Qt::Key_Left);
        fixture.driver->step(1);
        EXPECT_NE(pages->slideViewIndex(), shown);
    }
}

TEST(RZMobileSlideshowViewController, TheGradeBoxShowsOnlyOnceTheCardHasAGrade)
{
    SessionFixture fixture;
    fixture.study(fixture.stackOfCards(QStringLiteral("Spanish"), 2));
    auto *box = fixture.driver->find<QAbstractButton>(QStringLiteral("gradeButton"));
    QWidget *flag = fixture.driver->find<QWidget>(QStringLiteral("flagButton"));
    ASSERT_TRUE(flag);
    // Kept to show that the grade box, when it appears, does not push the flag aside.
    const QPoint flagPlace = flag->pos();
    // Nothing at all, not an empty square, before the card is graded.
    EXPECT_EQ(box, nullptr);

    fixture.press(Qt::Key_Return);
    fixture.press(Qt::Key_Up);
    fixture.driver->step(1);
    box = fixture.driver->find<QAbstractButton>(QStringLiteral("gradeButton"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("✓"));
    EXPECT_EQ(flag->pos(), flagPlace);

    // The next card, ungraded, has no box again; the way back shows its grade.
    for (int i = 0; i < 2; ++i) {
        // The first press goes on to the next set and the second to its answer, so that Down below
        // grades the card at once.
        fixture.press(Qt::Key_Right);
        fixture.driver->step(1);
    }
    ASSERT_EQ(fixture.controller()->slideSetOccurrenceIndex(), 1);
    // The lookup must find nothing here although the card before had a box: it follows the card on
    // screen, not the last grade given.
    EXPECT_EQ(fixture.driver->find<QAbstractButton>(QStringLiteral("gradeButton")), nullptr);
    fixture.press(Qt::Key_Down);
    fixture.driver->step(1);
    box = fixture.driver->find<QAbstractButton>(QStringLiteral("gradeButton"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("✗"));
}

// With no sound output a card's sound says so and nothing plays: the desktop's player is never
// made, as its backend crashes on a sound sent nowhere. A sound the user clicks for says so
// each time; cards that play by themselves say it once a session.
TEST(RZMobileSlideshowViewController, ACardsSoundWithoutASoundOutputSaysSoAndPlaysNothing)
{
    SessionFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Sounds"));
    QTemporaryDir files;
    for (int i = 0; i < 2; ++i) {
        RZNote *note = fixture.note(stack, { QStringLiteral("front %1").arg(i), QStringLiteral("back %1").arg(i) });
        // Every side of both notes gets a sound, so each card the test comes to has one to play.
        for (RZNoteFacet *facet : note->noteFacets()) {
            const QString path = files.filePath(QStringLiteral("voice%1.m4a").arg(facet->plainString()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // Not real audio. That is enough, as with no output a player is never made from the
            // file.
            file.write("sound bytes");
            file.close();
            ns::Error error;
            ASSERT_TRUE(facet->replaceAudioWithFileAtPath(path, 2, &error));
        }
    }
    // The shared session screen's pages play through the desktop's own player maker, over a
    // device list without an output.
    fixture.screen = SessionFixture::sessionScreen();
    // Asking for the view builds it, so the pages exist before their media backend is replaced and
    // before study() opens the first card.
    fixture.screen->view();
    RZSlideMediaBackend media = RZSlideMediaBackend::system();
    av::AudioDevices silent;
    silent.hasOutput = [] { return false; };
    silent.hasInput = [] { return false; };
    int players = 0;
    // Only the maker of audio players is replaced; the rest of the backend stays the system's. The
    // wrapper passes on what it gets and counts the players that were really made.
    media.makeAudioPlayer = [silent, &players](const QString &path, ns::Error *error) {
        std::unique_ptr<av::AudioPlayer> player = av::makeAudioPlayer(path, silent, error);
        players += player ? 1 : 0;
        return player;
    };
    fixture.screen->slideshowView()->setMediaBackend(media);
    // Tells whether an alert is up, checks its words and that it is the only one, and takes it
    // down, so that the next call sees only what was raised since. It uses EXPECT because ASSERT
    // cannot return from a lambda that gives a bool.
    const auto toldOnce = [] {
        const std::shared_ptr<ui::AlertController> alert = ui::Presenter::shared().topAlert();
        if (!alert)
            return false;
        EXPECT_EQ(alert->title(), "The Sound Cannot Be Played");
        EXPECT_TRUE(alert->message().contains("no sound output"));
        EXPECT_EQ(ui::Presenter::shared().alerts().size(), 1);
        ui::Presenter::shared().cancelTopAlert();
        return true;
    };

    fixture.study(stack);
    // The first card plays its sound by itself as the session opens, which uses up the one notice
    // that automatic playing gives in a session.
    EXPECT_TRUE(toldOnce());
    RZSlideshowView *pages = fixture.screen->slideshowView();
    // A click in the middle of the pages, 4 below their top edge, asks for the card's sound, so
    // the notice comes again although it was given before.
    ui::TestDriver::clickAt(pages->viewport(), QPoint(pages->viewport()->width() / 2, 4));
    fixture.driver->step(1);
    EXPECT_TRUE(toldOnce());
    fixture.press(Qt::Key_Right);
    fixture.driver->step(1);
    EXPECT_EQ(fixture.screen->slideshowView()->slideViewIndex(), 1);
    // This card also plays by itself on arrival, but the session has had its notice for that, so
    // no alert may come up.
    EXPECT_FALSE(toldOnce());
    ui::TestDriver::clickAt(pages->viewport(), QPoint(pages->viewport()->width() / 2, 4));
    fixture.driver->step(1);
    EXPECT_TRUE(toldOnce());

    // The automatic advance goes on past sounds that cannot play, one clicked for and those of
    // the cards it comes to.
    fixture.controller()->togglePlayState();
    ASSERT_TRUE(fixture.controller()->isPlaying());
    ui::TestDriver::clickAt(pages->viewport(), QPoint(pages->viewport()->width() / 2, 4));
    fixture.driver->step(1);
    EXPECT_TRUE(toldOnce());
    EXPECT_TRUE(fixture.controller()->isPlaying());
    // Steps a second at a time and stops once the card has changed. The limit of 60 makes an
    // advance stuck on the silent sound fail the check below instead of looping forever.
    for (int second = 0; second < 60 && fixture.screen->slideshowView()->slideViewIndex() == 1; ++second)
        fixture.driver->step(1);
    EXPECT_NE(fixture.screen->slideshowView()->slideViewIndex(), 1);
    EXPECT_FALSE(toldOnce());
    EXPECT_TRUE(fixture.controller()->isPlaying());

    // Counted over the whole test, the clicks and the automatic playing alike: no player was made
    // at any point.
    EXPECT_EQ(players, 0);
    EXPECT_FALSE(pages->isPlayingAudio());
    EXPECT_EQ(fixture.rootScreen->presentedViewController(), fixture.screen);
}
