/*
 * Pins down the numbers of the slideshow's layout code: page and card geometry, the mapping from
 * scroll offset to page, which slide sets stay loaded, where stacked cards go, and how taps, drags
 * and pinches are read. The functions get all they need as arguments, so the tests call them with
 * plain sizes and indices and build no view. Most tests use a view 300 wide and 500 high, which
 * makes page 2 start at 600 and half a page 150. The expected values are worked out by hand, so a
 * changed metric has to be changed here too.
 */
#include "study/screens/RZSlideshowLayout.h"

#include <gtest/gtest.h>

using namespace slideshowlayout;

TEST(RZSlideshowLayout, CardsAndBadgesSitInsideTheirPage)
{
    // Pages are one view width apart. The compact card is 280 by 445 and sits 10 in from the
    // page's left and 20 from its top, so its bottom is at 465. The badge centre lies 70 below
    // that, on the middle of its page: 300 + 150 = 450 for page 1. The content is 4 + 1 = 5 pages
    // wide.
    const QSizeF view(300, 500);
    const Metrics compact = metricsForLayout(true);
    EXPECT_EQ(slideViewSize(view, compact), QSizeF(280, 445));
    EXPECT_EQ(rectForPage(2, view), QRectF(600, 0, 300, 500));
    EXPECT_EQ(rectForSlideSet(2, view, compact), QRectF(610, 20, 280, 445));
    EXPECT_EQ(contentSize(view, 4, 1), QSizeF(1500, 500));
    EXPECT_EQ(gradeBadgeCenter(1, view, compact), QPointF(450, 465 + 70));

    // The odd half in the width must not reach the results: the card comes out a whole 944 wide,
    // and the badge centre is 512, not 512.25.
    const QSizeF wide(1024.5, 768);
    const Metrics regular = metricsForLayout(false);
    EXPECT_EQ(slideViewSize(wide, regular), QSizeF(944, 678));
    EXPECT_EQ(gradeBadgeCenter(0, wide, regular), QPointF(512, 718 + 90));
}

TEST(RZSlideshowLayout, PageIndexIsTheNearestExistingPage)
{
    // The page changes at the half-way point, and exactly half counts as the next page: 149 stays
    // on 0, 150 gives 1. The result is held to the pages that exist, and with no pages at all it
    // is 0 rather than -1.
    const struct {
        qreal offset;
        qsizetype pages;
        qsizetype page;
    } cases[] = {
        { 0, 5, 0 },
        { 149, 5, 0 },
        { 150, 5, 1 },
        { 899, 5, 3 },
        { -200, 5, 0 }, // bounce before the first page
        { 5000, 5, 4 }, // and after the last
        { 300, 0, 0 },
    };
    for (const auto &c : cases)
        EXPECT_EQ(pageIndexForOffset(c.offset, 300, c.pages), c.page) << c.offset << " of " << c.pages;
    // Snapping rounds the same way but returns an offset: 440 / 300 is 1.47, so page 1 at 300, and
    // 460 / 300 is 1.53, so page 2 at 600. It is given no page count, so it can't hold the result
    // to the last page.
    EXPECT_EQ(snappedOffset(440, 300), 300);
    EXPECT_EQ(snappedOffset(460, 300), 600);
}

TEST(RZSlideshowLayout, LoadingWindowHoldsTheCurrentPageAndItsNeighbours)
{
    // The window is page - 1 to page + 1, cut to the slide sets that exist. With 5 sets, page 4
    // asks for 3 to 5 and gets 3 to 4; page 5 asks for 4 to 6 and gets 4 alone.
    const struct {
        qsizetype page;
        qsizetype slideSets;
        qsizetype first;
        qsizetype last;
    } cases[] = {
        { 0, 5, 0, 1 },
        { 2, 5, 1, 3 },
        { 4, 5, 3, 4 },
        { 5, 5, 4, 4 }, // the results page keeps the last slide set
        { 0, 1, 0, 0 },
    };
    for (const auto &c : cases) {
        const PageRange window = loadingWindow(c.page, c.slideSets);
        EXPECT_EQ(window.first, c.first) << c.page;
        EXPECT_EQ(window.last, c.last) << c.page;
    }
    // Without slide sets the range must be empty. It is tested through contains, which leaves open
    // which bounds stand for an empty range.
    EXPECT_FALSE(loadingWindow(0, 0).contains(0));
}

TEST(RZSlideshowLayout, InsertionMovesLaterPagesOn)
{
    const QMap<qsizetype, QString> loaded { { 1, QStringLiteral("one") }, { 2, QStringLiteral("two") },
        { 3, QStringLiteral("three") } };
    const QMap<qsizetype, QString> expected { { 1, QStringLiteral("one") }, { 3, QStringLiteral("two") },
        { 4, QStringLiteral("three") } };
    // Entries at or after the insertion index move up by one, so 2 becomes 3 and 3 becomes 4,
    // while 1 stays. Key 2 is left free for the inserted page.
    EXPECT_EQ(rekeyedForInsertion(loaded, 2), expected);
    // An index past the last key moves nothing.
    EXPECT_EQ(rekeyedForInsertion(loaded, 9), loaded);
}

TEST(RZSlideshowLayout, StackFansBelowTheCurrentCardAndFlapsAboveIt)
{
    // The offset depends on how deep a card lies beneath the current one. Two deep gives -11 and
    // -28, less than twice the -7 and -18 of one deep, so the fan tightens with depth.
    EXPECT_EQ(stackOffset(0, 0), QPointF(0, 0));
    EXPECT_EQ(stackOffset(1, 0), QPointF(-7, -18));
    EXPECT_EQ(stackOffset(3, 1), QPointF(-11, -28));

    // One input is reused to the end of the test, and each step changes only some fields. Moving
    // or removing a step therefore changes what the later ones check.
    CardPlacementInput input;
    input.currentIndex = 1;
    input.cardHeight = 445;
    input.viewHeight = 500;

    // A card above the current one is moved up by the view's height, 500, not by its own 445,
    // which takes it wholly out of sight.
    input.index = 0;
    CardPlacement placement = placeCard(input);
    EXPECT_TRUE(placement.flappedUp);
    EXPECT_EQ(placement.translation, QPointF(0, -500));

    input.index = 2;
    placement = placeCard(input);
    EXPECT_FALSE(placement.flappedUp);
    EXPECT_EQ(placement.translation, QPointF(-7, -18));
    EXPECT_DOUBLE_EQ(placement.zValue, -0.02);

    // A drag up takes the current card with the finger, a drag down brings the one above back.
    input.index = 1;
    input.panTranslation = -20;
    placement = placeCard(input);
    EXPECT_EQ(placement.translation, QPointF(0, -20));
    EXPECT_TRUE(placement.followsFinger);
    input.index = 0;
    // The returning card starts from one card height above its place, not from the 500 where it
    // was parked. A drag of 20 therefore puts it at -425 and shows its lowest 20 at once.
    input.panTranslation = 20;
    placement = placeCard(input);
    EXPECT_EQ(placement.translation, QPointF(0, 20 - 445));
    EXPECT_TRUE(placement.easeOut);

    // Earlier pages keep their flags, later ones are whole; zoomed out every card fans.
    input.panTranslation = 0;
    input.page = CardPlacementInput::Page::Before;
    input.flappedUp = true;
    EXPECT_TRUE(placeCard(input).flappedUp);
    input.page = CardPlacementInput::Page::After;
    EXPECT_FALSE(placeCard(input).flappedUp);
    // Zoomed out, the drag of -50 is ignored and the card one deep keeps its plain fan offset. The
    // input's flappedUp is still true from the steps before, yet it has no effect on the current
    // page.
    input.page = CardPlacementInput::Page::Current;
    input.currentIndex = 0;
    input.index = 1;
    input.zoomedOut = true;
    input.panTranslation = -50;
    EXPECT_EQ(placeCard(input).translation, QPointF(-7, -18));
}

// A card beneath another shows only its edge, except the one a drag up is uncovering.
TEST(RZSlideshowLayout, OnlyCardsNotBeneathAnotherShowTheirContent)
{
    using Page = CardPlacementInput::Page;
    // Whether a card is covered is an input of its own, not worked out from the index. Only one
    // kind of covered card shows its content: the one directly beneath the current card, on the
    // current page, zoomed in, during a drag up.
    const struct {
        const char *what;
        Page page;
        qsizetype index;
        bool covered;
        qreal panTranslation;
        bool zoomedOut;
        bool shows;
    } cases[] = {
        { "flapped up", Page::Current, 0, false, 0, false, true },
        { "current", Page::Current, 1, false, 0, false, true },
        { "beneath the current", Page::Current, 2, true, 0, false, false },
        { "uncovered by a drag up", Page::Current, 2, true, -20, false, true },
        { "two beneath, during a drag up", Page::Current, 3, true, -20, false, false },
        { "beneath, during a drag down", Page::Current, 2, true, 20, false, false },
        { "beneath, zoomed out", Page::Current, 2, true, -20, true, false },
        { "top of a later page", Page::After, 0, false, 0, false, true },
        { "beneath on a later page", Page::After, 2, true, -20, false, false },
        { "beneath on an earlier page", Page::Before, 2, true, -20, false, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        CardPlacementInput input;
        input.page = c.page;
        // With current index 1, index 0 is flapped up, 2 lies directly beneath and 3 is two
        // beneath. Other pages count from their top card, 0.
        input.currentIndex = c.page == Page::Current ? 1 : 0;
        input.index = c.index;
        input.covered = c.covered;
        input.panTranslation = c.panTranslation;
        input.zoomedOut = c.zoomedOut;
        input.cardHeight = 445;
        input.viewHeight = 500;
        EXPECT_EQ(placeCard(input).showsContent, c.shows);
    }
}

TEST(RZSlideshowLayout, TapRegionsOfATallView)
{
    // The six regions fill the view without gaps. The bottom squares have half the width as their
    // side, 150, which leaves 350 above them. The side columns are a quarter of the width, 75, and
    // the middle strip is split into a 150 square at the top and the remaining 200.
    const TapRegions regions = tapRegions(QSizeF(300, 500));
    EXPECT_EQ(regions.bottomLeft, QRectF(0, 350, 150, 150));
    EXPECT_EQ(regions.bottomRight, QRectF(150, 350, 150, 150));
    EXPECT_EQ(regions.leftColumn, QRectF(0, 0, 75, 350));
    EXPECT_EQ(regions.rightColumn, QRectF(225, 0, 75, 350));
    EXPECT_EQ(regions.topCentre, QRectF(75, 0, 150, 150));
    EXPECT_EQ(regions.centre, QRectF(75, 150, 150, 200));

    // No point lies on an edge shared by two regions, so which of them wins there is left open.
    const struct {
        QPointF point;
        TapAction action;
    } cases[] = {
        { { 10, 10 }, TapAction::SelectPreviousSlide },
        { { 290, 10 }, TapAction::SelectNextSlide },
        { { 150, 250 }, TapAction::SelectNextSlide },
        { { 150, 100 }, TapAction::PlayAudio },
        { { 10, 400 }, TapAction::GradeIncorrect },
        { { 290, 400 }, TapAction::GradeCorrect },
        { { 149, 499 }, TapAction::GradeIncorrect },
    };
    // An empty QRectF contains no point, so these taps are decided by the regions alone.
    for (const auto &c : cases)
        EXPECT_EQ(tapAction(c.point, regions, QRectF()), c.action) << c.point.x() << "," << c.point.y();
    // A video's picture wins over every region it covers.
    EXPECT_EQ(tapAction(QPointF(10, 10), regions, QRectF(0, 0, 100, 100)), TapAction::ShowImageMedia);
}

TEST(RZSlideshowLayout, DragAndPinchThresholds)
{
    // A flip needs a drag of about 30; exactly 30 is not pinned. Up is negative and goes to the
    // next card, +1, while down goes back, -1.
    EXPECT_EQ(flipForPanTranslation(-29), 0);
    EXPECT_EQ(flipForPanTranslation(-31), 1);
    EXPECT_EQ(flipForPanTranslation(31), -1);
    // The stack has no card to move to at its ends: the last of three can't go further up, nor the
    // first further down.
    EXPECT_FALSE(panMovesStack(2, 3, -40));
    EXPECT_FALSE(panMovesStack(0, 3, 40));
    EXPECT_TRUE(panMovesStack(0, 3, -40));

    // Navigation mode shows the slides at half size, so a pinch there starts from 0.5: 1.1 shows
    // 0.55. Outside it the scale is shown as it is, but never below 0.5. A pinch in the direction
    // that leads nowhere is ignored and shows the resting scale, 1 or 0.5. The mode is entered at
    // 0.75 but not at 0.85, and left at 1.2 but not at 1.1.
    const struct {
        bool inNavigation;
        qreal scale;
        bool ignored;
        qreal shown;
        bool after;
    } cases[] = {
        { false, 0.85, false, 0.85, false },
        { false, 0.75, false, 0.75, true },
        { false, 0.3, false, 0.5, true },
        { false, 1.1, true, 1, false },
        { true, 1.1, false, 0.55, true },
        { true, 1.2, false, 0.6, false },
        { true, 0.9, true, 0.5, true },
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pinchIgnored(c.inNavigation, c.scale), c.ignored) << c.scale;
        EXPECT_DOUBLE_EQ(pinchDisplayScale(c.inNavigation, c.scale), c.shown) << c.scale;
        EXPECT_EQ(navigationModeAfterPinch(c.inNavigation, c.scale), c.after) << c.scale;
    }
}
