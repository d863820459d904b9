/*
 * Drives the slideshow view through its gesture handlers, and in some tests through real mouse,
 * key and wheel events, and checks where it ends up and what it reports. A test usually fills the
 * fixture's data source, calls reload, empties the delegate's event log with take, makes a gesture
 * and compares state and log. The pages must be in place before reload, and the log emptied before
 * the gesture, or events of the loading would mix with those under test. Animations and delayed
 * actions run only when the fixture settles or its timers are advanced, so a check placed before
 * settle sees the state in mid-course.
 */
#include "study/screens/RZSlideshowView.h"

#include "platform/foundation/TestWarnings.h"
#include "study/screens/SlideshowTestSupport.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantAnimation>
#include <gtest/gtest.h>

using namespace slideshowtest;
using Gesture = RZSlideshowView::GestureState;

namespace
{

// Viewport positions on a page 300 wide whose cards fly 500 up. A tap on the right goes on, on the
// left goes back, in the top centre plays the card; the bottom strip grades, left for incorrect
// and right for correct.
const QPointF kRightColumn(290, 100);
const QPointF kLeftColumn(10, 100);
const QPointF kTopCentre(150, 50);
const QPointF kBottomLeft(10, 450);
const QPointF kBottomRight(290, 450);

// The tests compare whole lists, so the view has to report its pages in ascending order.
QList<qsizetype> loaded(const RZSlideshowView &view)
{
    return view.loadedSlideSets();
}

} // namespace

// Three cards take three taps: two uncover cards 1 and 2, the third leaves the page for index 1,
// one past the last page, where the trailing view stands and no card is current.
TEST(RZSlideshowView, TapsWalkTheStackThenTurnToTheResults)
{
    SlideshowFixture f;
    // Each number is the count of cards on one page.
    f.pages({ 3 });
    f.reload();
    // Held from here on, so that the same card objects can be followed after they have been
    // flipped away.
    const QList<RZSlideView *> stack = f.view->slideViewsForSlideSet(0);
    ASSERT_EQ(stack.size(), 3);
    EXPECT_EQ(f.view->currentSlideView(), stack.at(0));
    // The cards sit centred in the card rectangle, fanned below the top one.
    EXPECT_EQ(stack.at(0)->mapToScene(QPointF()), QPointF(10, 20));
    EXPECT_EQ(stack.at(1)->mapToScene(QPointF()), QPointF(3, 2));
    // With a single page the trailing view is already added by reload; its two events go here and
    // are not in the list checked at the end.
    f.delegate.take();

    f.view->handleTap(kRightColumn);
    f.settle();
    EXPECT_EQ(f.view->slideViewIndex(), 1);
    EXPECT_TRUE(stack.at(0)->flappedUp());
    // A flipped card stays in its stack, parked 500 above its place: 20 - 500 = -480.
    EXPECT_EQ(stack.at(0)->mapToScene(QPointF()), QPointF(10, 20 - 500));
    f.view->handleTap(kRightColumn);
    f.settle();
    EXPECT_EQ(f.view->slideViewIndex(), 2);
    f.view->handleTap(kRightColumn);
    f.settle();
    EXPECT_EQ(f.view->pageIndex(), 1);
    EXPECT_EQ(f.view->currentSlideView(), nullptr);
    EXPECT_FALSE(f.view->slideSetSelected());
    // An entry reads page.card; arriving at the results counts as card 0 of page 1.
    EXPECT_EQ(f.delegate.take(), (QStringList { "selection 0.1", "selection 0.2", "selection 1.0" }));
    EXPECT_EQ(f.view->trailingView(), &f.delegate.trailing);
}

TEST(RZSlideshowView, PreviousOnTheFirstCardOfTheFirstPageDoesNothing)
{
    SlideshowFixture f;
    f.pages({ 2, 2 });
    f.reload();
    f.delegate.take();
    f.view->handleTap(kLeftColumn);
    f.settle();
    // With nothing before 0.0 the tap must not even report the same selection again.
    EXPECT_EQ(f.view->pageIndex(), 0);
    EXPECT_EQ(f.view->slideViewIndex(), 0);
    EXPECT_TRUE(f.delegate.take().isEmpty());

    // From the first card of a later page it goes back to the page before, at its top card.
    f.view->goToPage(1);
    // The path is 1.0, 1.1, 1.0, 0.0. No settle stands between the taps, so each has to start from
    // the index the one before it set, not from a finished animation.
    f.view->handleTap(kRightColumn);
    f.view->handleTap(kLeftColumn);
    f.view->handleTap(kLeftColumn);
    f.settle();
    EXPECT_EQ(f.view->pageIndex(), 0);
    EXPECT_EQ(f.view->slideViewIndex(), 0);
}

TEST(RZSlideshowView, BottomStripGradesAndUpdatesTheBadge)
{
    SlideshowFixture f;
    f.pages({ 1, 1 });
    f.reload();
    f.delegate.take();
    // The badge shows the data source's grade, and it is checked straight after the tap without
    // settling, so the new grade has to be in place first.
    f.dataSource.grades = { 1 };
    f.view->handleTap(kBottomRight);
    EXPECT_EQ(f.view->gradeBadgeForSlideSet(0), 1);
    f.dataSource.grades = { 2 };
    f.view->handleTap(kBottomLeft);
    EXPECT_EQ(f.view->gradeBadgeForSlideSet(0), 2);
    // No selection event appears between the two: grading by itself does not turn the page.
    EXPECT_EQ(f.delegate.take(), (QStringList { "correct", "incorrect" }));
}

// The window is the current page and one on either side, cut off at the ends: page 0 keeps 0 and
// 1, page 3 keeps 2 to 4.
TEST(RZSlideshowView, KeepsOnlyTheNeighbouringStacksAndTheNearTrailingView)
{
    SlideshowFixture f;
    f.pages({ 1, 1, 1, 1, 1, 1 });
    f.reload();
    EXPECT_EQ(loaded(*f.view), (QList<qsizetype> { 0, 1 }));
    EXPECT_EQ(f.view->trailingView(), nullptr);

    f.view->goToPage(3);
    f.settle();
    EXPECT_EQ(loaded(*f.view), (QList<qsizetype> { 2, 3, 4 }));
    EXPECT_EQ(f.view->trailingView(), nullptr);

    f.delegate.take();
    // After six pages the trailing view has index 6. It comes in at page 4, two away, and was
    // still out at page 3. Both it and the stacks change within the call, before any settle.
    f.view->goToPage(4);
    EXPECT_EQ(loaded(*f.view), (QList<qsizetype> { 3, 4, 5 }));
    EXPECT_EQ(f.view->trailingView(), &f.delegate.trailing);
    EXPECT_EQ(f.delegate.take(), (QStringList { "selection 4.0", "will add", "did add" }));

    // A long jump shares no page with the old window, so all three old stacks and the trailing
    // view have to go.
    f.view->goToPage(0);
    EXPECT_EQ(loaded(*f.view), (QList<qsizetype> { 0, 1 }));
    EXPECT_EQ(f.view->trailingView(), nullptr);
    // The delegate's widget outlives its page.
    EXPECT_EQ(f.delegate.trailing.parentWidget(), nullptr);
}

TEST(RZSlideshowView, InsertingAPageMovesTheLoadedStacksOn)
{
    SlideshowFixture f;
    f.pages({ 1, 2, 3, 1 });
    f.reload();
    f.view->goToPage(1);
    f.settle();
    // Kept to prove below that these very cards are moved and not made anew.
    const QList<RZSlideView *> second = f.view->slideViewsForSlideSet(1);
    ASSERT_EQ(second.size(), 2);

    // The data source has to hold the new page before the view is told of it. Four default cards
    // go in at 1, making the pages 1, 4, 2, 3, 1.
    f.dataSource.pages.insert(1, QList<CardSpec>(4));
    f.dataSource.asked.clear();
    f.view->insertSlideSetAtIndex(1);
    f.settle();
    EXPECT_EQ(f.view->numberOfSlideSets(), 5);
    // Only the new page is asked for; the stacks already loaded are renumbered without a question.
    EXPECT_EQ(f.dataSource.asked, (QList<qsizetype> { 1 }));
    EXPECT_EQ(f.view->slideViewsForSlideSet(1).size(), 4);
    // The stack of the old page 1 is now page 2, and lies there; page 3 is out of the window.
    EXPECT_EQ(f.view->slideViewsForSlideSet(2), second);
    EXPECT_EQ(loaded(*f.view), (QList<qsizetype> { 0, 1, 2 }));
    // Page 2 begins at 2 * 300 = 600 and the card lies 10 inside it. At a content offset of 300
    // that gives 310, just right of the viewport.
    EXPECT_EQ(second.at(0)->mapToScene(QPointF()).x(), 10 + 2 * 300 - f.view->contentOffset());
}

TEST(RZSlideshowView, AVerticalDragFlipsPast30Points)
{
    SlideshowFixture f;
    f.pages({ 3 });
    f.reload();
    f.delegate.take();

    // While the drag lasts the card follows it point for point, 20 - 29 = -9; ending one point
    // short of 30 lets it fall back to 20.
    f.view->handleVerticalPan(Gesture::Began, 0);
    f.view->handleVerticalPan(Gesture::Changed, -29);
    EXPECT_EQ(f.view->slideViewsForSlideSet(0).at(0)->mapToScene(QPointF()), QPointF(10, 20 - 29));
    f.view->handleVerticalPan(Gesture::Ended, -29);
    f.settle();
    EXPECT_EQ(f.view->slideViewIndex(), 0);
    EXPECT_EQ(f.view->slideViewsForSlideSet(0).at(0)->mapToScene(QPointF()), QPointF(10, 20));

    // The translation given with Ended decides alone, so no Began or Changed is needed: -31 flips
    // to card 1, 31 brings card 0 back.
    f.view->handleVerticalPan(Gesture::Ended, -31);
    EXPECT_EQ(f.view->slideViewIndex(), 1);
    f.view->handleVerticalPan(Gesture::Ended, 31);
    EXPECT_EQ(f.view->slideViewIndex(), 0);
    // Down from the first card there is nothing to bring back.
    f.view->handleVerticalPan(Gesture::Ended, 31);
    EXPECT_EQ(f.view->slideViewIndex(), 0);
    // The first entry comes from the drag that fell back, which reports its unchanged card; the
    // last drag down reports nothing.
    EXPECT_EQ(f.delegate.take(), (QStringList { "selection 0.0", "selection 0.1", "selection 0.0" }));
}

// The cards beneath the current one show only their edges; a card shows its face as soon as
// it comes on top or a drag uncovers it, and keeps it until the card in front has come down
// on it.
TEST(RZSlideshowView, ACardShowsItsFaceOnlyWhereNoCardLiesOnIt)
{
    SlideshowFixture f;
    f.pages({ 3, 2 });
    f.reload();
    const QList<RZSlideView *> stack = f.view->slideViewsForSlideSet(0);
    // Asks the cards afresh on every call, since their faces change while the animations run.
    const auto faces = [&stack] {
        QList<bool> shown;
        for (const RZSlideView *card : stack)
            shown.append(card->showsContent());
        return shown;
    };
    EXPECT_EQ(faces(), (QList<bool> { true, false, false }));
    EXPECT_EQ(f.view->slideViewsForSlideSet(1).at(1)->showsContent(), false) << "on the next page too";

    // Checked before and after settling: card 1 needs its face from the first moment of the flip,
    // and card 0 keeps its own after it has gone.
    f.view->handleTap(kRightColumn);
    EXPECT_EQ(faces(), (QList<bool> { true, true, false }));
    f.settle();
    EXPECT_EQ(faces(), (QList<bool> { true, true, false }));

    f.view->handleTap(kLeftColumn);
    // Stops halfway, when card 0 covers only part of card 1; hiding the face now would show a
    // blank card under the falling one.
    f.timers->advance(RZSlideshowView::kCardAnimationDuration / 2);
    EXPECT_EQ(faces(), (QList<bool> { true, true, false })) << "the card above is still coming down";
    f.settle();
    EXPECT_EQ(faces(), (QList<bool> { true, false, false }));

    f.view->handleVerticalPan(Gesture::Began, 0);
    // 20 points uncover card 1 but are too few to flip, so the release has to cover it and hide
    // its face again.
    f.view->handleVerticalPan(Gesture::Changed, -20);
    EXPECT_EQ(faces(), (QList<bool> { true, true, false }));
    f.view->handleVerticalPan(Gesture::Ended, -20);
    f.settle();
    EXPECT_EQ(faces(), (QList<bool> { true, false, false }));
}

TEST(RZSlideshowView, PinchingInwardEntersNavigationModeOnlyBelowTheThreshold)
{
    SlideshowFixture f;
    f.pages({ 2, 1 });
    f.dataSource.grades = { 1, 0 };
    f.reload();
    // Moves to card 1 first, so that the pinch can be seen to bring the page back to its top card.
    f.view->handleTap(kRightColumn);
    f.settle();
    f.delegate.take();

    // Entering is reported as soon as the pinch begins, so a pinch released at 0.85 has to take it
    // back: it animates to 1 and reports the exit.
    f.view->handlePinch(Gesture::Began, 0.9);
    f.view->handlePinch(Gesture::Changed, 0.85);
    EXPECT_EQ(f.view->slideViewIndex(), 0);
    f.view->handlePinch(Gesture::Ended, 0.85);
    f.settle();
    EXPECT_FALSE(f.view->inNavigationMode());
    EXPECT_DOUBLE_EQ(f.view->displayScale(), 1);
    EXPECT_EQ(f.delegate.take(),
        (QStringList { "zoom 0.9 in 0", "enter", "zoom 0.85 in 0", "zoom 1 in 0.2", "selection 0.0", "exit" }));

    // 0.75 is far enough: the release carries the scale on to 0.5 and no exit follows.
    f.view->handlePinch(Gesture::Began, 0.75);
    f.view->handlePinch(Gesture::Ended, 0.75);
    f.settle();
    EXPECT_TRUE(f.view->inNavigationMode());
    EXPECT_DOUBLE_EQ(f.view->displayScale(), 0.5);
    EXPECT_TRUE(f.view->gradeBadgeVisible(0));
    EXPECT_EQ(f.view->gradeBadgeForSlideSet(0), 1);
    EXPECT_EQ(f.view->gradeBadgeForSlideSet(1), 0);
    EXPECT_EQ(f.delegate.take(), (QStringList { "zoom 0.75 in 0", "enter", "zoom 0.5 in 0.2" }));

    // Any tap leaves, a moment later.
    f.view->handleTap(kBottomRight);
    EXPECT_TRUE(f.view->inNavigationMode());
    f.settle();
    EXPECT_FALSE(f.view->inNavigationMode());
    EXPECT_DOUBLE_EQ(f.view->displayScale(), 1);
    // In this mode the bottom right corner does not grade: the log has no "correct".
    EXPECT_EQ(f.delegate.take(), (QStringList { "zoom 1 in 0.2", "selection 0.0", "exit" }));
}

TEST(RZSlideshowView, LongPressInTheTopCentreTogglesSpokenAutoplay)
{
    SlideshowFixture f;
    f.pages({ 1 });
    f.reload();
    // The rows share one view, so their order matters: the first switches autoplay on, the second
    // off, and the third expects it still off.
    const struct {
        QPointF point;
        bool enabled;
        int sounds;
    } presses[] = {
        { kTopCentre, true, 1 }, { kTopCentre, false, 2 },
        { kRightColumn, false, 2 }, // elsewhere: no change, two sounds while off
    };
    for (const auto &press : presses) {
        // Reset for each press, so that the count is of this press alone: one sound for on, two
        // for off.
        f.media.log->sounds = 0;
        f.view->handleLongPress(press.point);
        f.settle();
        EXPECT_EQ(f.view->ttsAutoplayEnabled(), press.enabled);
        EXPECT_EQ(f.media.log->sounds, press.sounds);
    }
}

TEST(RZSlideshowView, MouseAndKeyFormsOfTheGestures)
{
    SlideshowFixture f;
    f.pages({ 3, 1 });
    f.reload();
    f.delegate.take();
    QWidget *viewport = f.view->viewport();

    // A click on a card without a picture acts at once, so no settle is needed; on a picture it
    // first waits for a second click.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, kRightColumn.toPoint());
    EXPECT_EQ(f.view->slideViewIndex(), 1);

    // The middle button and the space bar give one toggle each. The click lies in the right column
    // yet does not move to the next card.
    QTest::mouseClick(viewport, Qt::MiddleButton, {}, kRightColumn.toPoint());
    f.view->setFocus();
    QTest::keyClick(f.view, Qt::Key_Space);
    EXPECT_EQ(f.delegate.events.count(QStringLiteral("toggle")), 2);

    // Press and hold for a second.
    QTest::mousePress(viewport, Qt::LeftButton, {}, kTopCentre.toPoint());
    // The hold is made by moving the timers on between press and release; without this the same
    // two events would be a plain click.
    f.timers->advance(RZSlideshowView::kLongPressDuration);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, kTopCentre.toPoint());
    EXPECT_TRUE(f.view->ttsAutoplayEnabled());
    EXPECT_EQ(f.view->slideViewIndex(), 1);

    // A drag upward flips the card.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(150, 300));
    // The way from 300 to 260 is 40 points, more than the 30 a flip needs.
    QTest::mouseMove(viewport, QPoint(150, 280));
    QTest::mouseMove(viewport, QPoint(150, 260));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(150, 260));
    EXPECT_EQ(f.view->slideViewIndex(), 2);

    // A swipe to the left turns the page.
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(250, 300));
    // 150 points to the left at a constant height, so the movement is sideways only and cannot
    // pass for a flip.
    QTest::mouseMove(viewport, QPoint(200, 300));
    QTest::mouseMove(viewport, QPoint(100, 300));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(100, 300));
    f.settle();
    EXPECT_EQ(f.view->pageIndex(), 1);

    // Ctrl+wheel pinches; the pinch ends when the wheel rests.
    QWheelEvent wheel(QPointF(150, 250), f.view->mapToGlobal(QPointF(150, 250)), QPoint(), QPoint(0, -720),
        Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    // Qt counts 120 for a usual wheel notch, so -720 is six notches. No event tells that the wheel
    // has stopped; settling lets the wait for more run out, which ends the pinch.
    QApplication::sendEvent(viewport, &wheel);
    f.settle();
    EXPECT_TRUE(f.view->inNavigationMode());
}

TEST(RZSlideshowView, RecordingsPlayOnArrivalAndStopBeforeTheNextCard)
{
    SlideshowFixture f;
    QTemporaryDir media;
    f.dataSource.mediaFolder = media.path();
    const QString first = media.filePath(QStringLiteral("one.m4a"));
    const QString second = media.filePath(QStringLiteral("two.m4a"));
    // The fake player opens only the names listed here.
    f.media.log->openable = { first, second };
    f.dataSource.pages = { { CardSpec::recording(first), CardSpec::recording(second) } };
    // The fake opens names, not files: the folder check needs them on disk.
    for (const QString &path : { first, second }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Comes last because the first recording starts during the load, when its file and its name
    // must already be known.
    f.reload();
    EXPECT_EQ(f.delegate.take(), (QStringList { "will add", "did add", "will present audio=1 auto=1" }));
    EXPECT_EQ(f.media.log->calls, (QStringList { "play " + first }));

    f.media.log->calls.clear();
    // A tap while the recording plays by itself ends that playing and starts it anew as the user's
    // own, so auto goes from 1 to 0.
    f.view->handleTap(kTopCentre);
    EXPECT_EQ(f.delegate.take(), (QStringList { "did present auto=1", "will present audio=1 auto=0" }));

    f.media.log->calls.clear();
    f.view->handleTap(kRightColumn);
    // The order counts: the first recording has to stop before the second starts, or both would
    // sound together.
    EXPECT_EQ(f.media.log->calls, (QStringList { "stop " + first, "play " + second }));
    EXPECT_EQ(
        f.delegate.take(), (QStringList { "did present auto=0", "selection 0.1", "will present audio=1 auto=1" }));

    f.media.audio->finish();
    EXPECT_FALSE(f.view->isPlayingAudio());
    EXPECT_EQ(f.delegate.take(), (QStringList { "did present auto=1" }));
    f.settle();

    // A recording that cannot be opened ends at once and the delegate hears why; one that lies
    // outside the media folder is not opened at all.
    f.media.log->openable.clear();
    f.view->playAudioFromAutostart(false);
    EXPECT_EQ(f.delegate.take(),
        (QStringList { "will present audio=1 auto=0", "did present auto=0", "could not play auto=0" }));
    // One that began by itself ends as begun by itself: the screen, which paused nothing for it,
    // must not take its end for that of a sound the user asked for and toggle the automatic
    // advance back.
    f.view->playAudioFromAutostart(true);
    EXPECT_EQ(f.delegate.take(),
        (QStringList { "will present audio=1 auto=1", "did present auto=1", "could not play auto=1" }));
}

TEST(RZSlideshowView, TextIsSpokenInItsGuessedLanguage)
{
    SlideshowFixture f;
    f.dataSource.pages = { { CardSpec::text(QStringLiteral("Bonjour tout le monde")),
        CardSpec::text(QStringLiteral("zzz")), CardSpec {} } };
    // The fake guesser gives this answer whatever the text says.
    f.media.log->guessedLanguage = QStringLiteral("fr");
    f.reload();
    // Spoken autoplay is off: nothing on arrival.
    EXPECT_TRUE(f.media.log->calls.isEmpty());

    f.view->handleTap(kTopCentre);
    EXPECT_EQ(f.media.log->calls, (QStringList { "speak Bonjour tout le monde [fr]" }));
    EXPECT_EQ(f.delegate.take(), (QStringList { "will add", "did add", "will present audio=1 auto=0" }));

    f.media.log->calls.clear();
    // "und" is the standard code for an undetermined language; the text is then spoken with no
    // language given, hence the empty brackets.
    f.media.log->guessedLanguage = QStringLiteral("und");
    f.view->handleLongPress(kTopCentre);
    f.view->handleTap(kRightColumn);
    EXPECT_EQ(f.media.log->calls, (QStringList { "stop speaking", "speak zzz []" }));
    // Text spoken on arrival is reported with auto=0, unlike a recording that starts on arrival.
    EXPECT_EQ(
        f.delegate.take(), (QStringList { "did present auto=0", "selection 0.1", "will present audio=1 auto=0" }));

    // A card without text says nothing, and what was being said stops.
    f.media.log->calls.clear();
    f.view->handleTap(kRightColumn);
    EXPECT_EQ(f.media.log->calls, (QStringList { "stop speaking" }));
}

TEST(RZSlideshowView, ALongTextIsSpokenWholeItsLanguageGuessedFromItsBeginning)
{
    SlideshowFixture f;
    // The sentence with its space has 23 characters, so this is about three samples long, rounded
    // down to whole sentences. A sample of 230 would give 30 repeats, 690 characters.
    const QString text = QStringLiteral("Bonjour tout le monde. ").repeated(3 * RZLanguageGuesser::kSampleLength / 23);
    f.dataSource.pages = { { CardSpec::text(text), CardSpec {} } };
    f.media.log->guessedLanguage = QStringLiteral("fr");
    f.reload();
    f.view->handleTap(kTopCentre);
    EXPECT_EQ(f.media.log->guessedTexts, QStringList { text.left(RZLanguageGuesser::kSampleLength) });
    EXPECT_EQ(f.media.log->calls, QStringList { QStringLiteral("speak %1 [fr]").arg(text) });
}

TEST(RZSlideshowView, AVideoReturnsToItsCardWhenPlayedToTheEnd)
{
    SlideshowFixture f;
    QTemporaryDir media;
    f.dataSource.mediaFolder = media.path();
    const QString video = media.filePath(QStringLiteral("clip.mp4"));
    // An empty file will do, since the fake movie player only records what it is told to play.
    QFile(video).open(QIODevice::WriteOnly);
    f.dataSource.pages = { { CardSpec {}, CardSpec::media({}, video) }, { CardSpec {} } };
    f.reload();
    f.view->handleTap(kRightColumn);
    f.settle();
    f.delegate.take();

    f.view->showImageMedia();
    EXPECT_TRUE(f.view->isShowingMovie());
    // The end is observed before playing starts, so that it cannot be missed.
    EXPECT_EQ(f.media.log->calls, (QStringList { "observe end", "play movie " + video }));
    EXPECT_EQ(f.delegate.take(), (QStringList { "will present audio=0 auto=0", "present" }));

    // Leaves the video's page while the movie is up, so that the end has somewhere to return from.
    f.view->goToPage(1);
    f.delegate.take();
    f.media.log->calls.clear();
    f.media.movie->playToEnd();
    EXPECT_EQ(f.media.log->calls, (QStringList { "stop observing end" }));
    // Before settling, the position is already back at 0.1 while no stack is loaded.
    EXPECT_EQ(f.view->pageIndex(), 0);
    EXPECT_EQ(f.view->slideViewIndex(), 1);
    EXPECT_TRUE(f.view->loadedSlideSets().isEmpty());
    f.settle();
    EXPECT_EQ(f.delegate.take(), (QStringList { "dismiss", "did present auto=0" }));
    EXPECT_FALSE(f.view->isShowingMovie());
}

TEST(RZSlideshowView, APictureOpensOnADoubleClickUnlessItCannotBeRead)
{
    SlideshowFixture f;
    QTemporaryDir media;
    f.dataSource.mediaFolder = media.path();
    const QString picture = media.filePath(QStringLiteral("picture.png"));
    // A real picture, because the card has to decode it and its size is compared later.
    QImage(40, 30, QImage::Format_RGB32).save(picture);
    const QString broken = media.filePath(QStringLiteral("broken.png"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    // Closing writes the bytes out before the card reads the file.
    file.close();
    f.dataSource.pages
        = { { CardSpec::media(picture, media.filePath(QStringLiteral("clip.mp4"))), CardSpec::media(broken, {}) } };
    f.reload();
    RZSlideView *card = f.view->currentSlideView();
    // The picture's rectangle is null until the picture is loaded, and the click position is
    // worked out from it.
    card->loadPrioritized(true);
    f.settle();
    ASSERT_FALSE(card->occupiedImageRect().isNull());
    const QPoint onPicture = card->mapRectToScene(card->occupiedImageRect()).center().toPoint();
    f.delegate.take();

    // A double click on a card with a picture and a video opens the picture, as the mouse
    // delivers it: a click, then the second press as a double click.
    QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {}, onPicture);
    EXPECT_FALSE(f.view->isShowingImage());
    QTest::mouseDClick(f.view->viewport(), Qt::LeftButton, {}, onPicture);
    QTest::mouseRelease(f.view->viewport(), Qt::LeftButton, {}, onPicture);
    RZZoomingImageView *inspector = f.view->zoomingImageView();
    ASSERT_NE(inspector, nullptr);
    EXPECT_FALSE(f.view->isShowingMovie());
    EXPECT_EQ(f.view->slideViewIndex(), 0);
    // A picture reports no "present" of its own, as the video does.
    EXPECT_EQ(f.delegate.take(), (QStringList { "will present audio=0 auto=0" }));
    EXPECT_EQ(inspector->image().size(), QSize(40, 30));
    EXPECT_EQ(inspector->geometry(), f.window.rect());
    EXPECT_EQ(f.window.focusWidget(), inspector);
    // The single click waiting to become a double click does nothing afterwards.
    f.settle();
    EXPECT_EQ(f.view->slideViewIndex(), 0);
    EXPECT_TRUE(f.delegate.take().isEmpty());

    // In the inspector a double click zooms to four times, Escape closes it.
    QWidget *picturePort = inspector->scrollView()->viewport();
    QTest::mouseDClick(picturePort, Qt::LeftButton, {}, picturePort->rect().center());
    QTest::mouseRelease(picturePort, Qt::LeftButton, {}, picturePort->rect().center());
    QVariantAnimation *zoom = inspector->zoomAnimation();
    ASSERT_NE(zoom, nullptr);
    // Sets the animation to its end by hand, so that the final scale can be read without waiting.
    zoom->setCurrentTime(zoom->duration());
    EXPECT_DOUBLE_EQ(inspector->zoomScale(), RZZoomingImageView::kMaximumZoomScale);
    QTest::keyClick(inspector, Qt::Key_Escape);
    f.settle();
    EXPECT_FALSE(f.view->isShowingImage());
    EXPECT_EQ(f.delegate.take(), (QStringList { "did present auto=0" }));
    // The keys are the pages' again.
    EXPECT_EQ(f.window.focusWidget(), f.view);

    f.view->handleTap(kRightColumn);
    f.delegate.take();
    {
        // The braces limit the expected warning to this one call.
        const testwarnings::ExpectedWarnings expected(QStringLiteral("cannot be read"));
        f.view->showImageMedia();
    }
    EXPECT_FALSE(f.view->isShowingImage());
    // The unreadable file is noticed before anything is announced, so no "will present" is left
    // without its end.
    EXPECT_TRUE(f.delegate.take().isEmpty());
}

TEST(RZSlideshowView, HelpOverlayCoversTheWindowUntilClicked)
{
    SlideshowFixture f;
    f.pages({ 1 });
    f.reload();
    f.view->showHelp();
    // Looked up by name in the window, not in the view, because the overlay covers the whole
    // window.
    auto *help = f.window.findChild<QWidget *>(QStringLiteral("slideshowHelpView"));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->geometry(), f.window.rect());
    QTest::mouseClick(help, Qt::LeftButton);
    // The view counts the help as closed at the click; the widget itself is gone only after
    // settling.
    EXPECT_FALSE(f.view->isShowingHelp());
    f.settle();
    EXPECT_EQ(f.window.findChild<QWidget *>(QStringLiteral("slideshowHelpView")), nullptr);
}
