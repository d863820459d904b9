/*
 * Checks the drawing of note cards from the single render operation up to the card item, and the
 * poses cards take at rest and while dragged. The render tests cancel at each stage or between
 * drawing and delivery. One test starts this same program again as a child, to see that it can end
 * with cards still waiting. The card tests use CellFixture, whose card is off screen and so is
 * drawn on the render queue; finishRendering() must run before its picture can be expected.
 */
#include "browse/screens/RZNoteCardRendering.h"
#include "browse/screens/RZNoteCardTransforms.h"
#include "browse/screens/RZNoteCollectionViewCell.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/ui/TestDriver.h"

#include <QCoreApplication>
#include <QGraphicsScene>
#include <QProcess>
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

namespace
{

using Stage = RZNoteCellRenderOperation::Stage;

// The flag gives the tests a spot whose colour is known to differ from the bare background.
RZNoteCardContent flaggedCard()
{
    RZNoteCardContent content;
    content.text = QStringLiteral("Bonjour");
    content.isFlagged = true;
    return content;
}

// Waits for the queue of the cards off screen, then runs what they handed the main thread.
void finishRendering()
{
    // Both steps are needed, in this order: an operation counts as finished once its delivery is
    // posted, and the picture reaches the card only when the main thread handles its events.
    RZNoteCellRenderOperation::renderQueue().waitUntilAllOperationsAreFinished();
    ui::TestDriver::processEvents();
}

TEST(RZNoteCellRenderOperation, ACancelledRenderStopsAtItsStageAndNeverDelivers)
{
    const QImage background = RZNoteCardImages::shared().lightCard;
    // A fresh operation for each stage, as one can be started only once.
    for (const Stage cancelAt : { Stage::Begin, Stage::Front, Stage::Image, Stage::Delivery }) {
        int delivered = 0;
        QList<Stage> seen;
        auto operation = std::make_shared<RZNoteCellRenderOperation>(
            flaggedCard(), background, [&delivered](const QImage &) { ++delivered; });
        // The operation is captured by reference. A copy of the shared pointer, kept in the
        // operation's own observer, would keep it alive forever.
        operation->setStageObserver([&, cancelAt](Stage stage) {
            seen.append(stage);
            EXPECT_TRUE(operation->isExecuting());
            if (stage == cancelAt)
                operation->cancel();
        });
        operation->start();
        EXPECT_EQ(delivered, 0) << int(cancelAt);
        // Cancelled at Front, for example, the operation has reported Begin and Front and nothing
        // after them.
        EXPECT_EQ(seen.last(), cancelAt) << "no stage after the cancelled one";
        EXPECT_TRUE(operation->isFinished());
        EXPECT_FALSE(operation->isExecuting());
    }

    // Uncancelled, on the main thread, the picture comes at once: the card at one pixel per
    // point, its front drawn over the background.
    QImage picture;
    auto operation = std::make_shared<RZNoteCellRenderOperation>(
        flaggedCard(), background, [&picture](const QImage &image) { picture = image; });
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    operation->start();
    ASSERT_EQ(picture.size(), QSize(210, 300));
    // The middle of the badge, where the finished picture must differ from the background if the
    // front was drawn at all.
    const QPoint flag = flaggedCard().geometry().flagBadgeRect().center().toPoint();
    EXPECT_NE(picture.pixel(flag), background.pixel(flag));
    EXPECT_TRUE(operation->isFinished());

    // At half a pixel per point the picture holds the whole card, not its top left quarter:
    // the flag badge stands where it stands at full size, halved.
    RZNoteCardContent halved = flaggedCard();
    halved.scale = 0.5;
    QImage small;
    std::make_shared<RZNoteCellRenderOperation>(halved, background, [&small](const QImage &image) {
        small = image;
    })->start();
    ASSERT_EQ(small.size(), QSize(105, 150));
    const QColor expected(picture.pixel(flag));
    // The point is halved along with the picture. Smoothing mixes in neighbouring pixels, so each
    // channel may be off by up to 24 of 255.
    const QColor found(small.pixel(flag / 2));
    for (const auto channel : { &QColor::red, &QColor::green, &QColor::blue })
        EXPECT_NEAR((found.*channel)(), (expected.*channel)(), 24);
}

TEST(RZNoteCellRenderOperation, ACancelOnTheMainThreadStopsADeliveryAlreadyOnItsWay)
{
    int delivered = 0;
    auto operation = std::make_shared<RZNoteCellRenderOperation>(
        flaggedCard(), RZNoteCardImages::shared().lightCard, [&delivered](const QImage &) { ++delivered; });
    // Started from the queue, the operation runs off the main thread and has to post its delivery
    // instead of making it at once.
    RZNoteCellRenderOperation::renderQueue().addOperation([operation] { operation->start(); });
    RZNoteCellRenderOperation::renderQueue().waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(operation->isFinished()) << "finished without waiting for the main thread";
    // The picture is drawn and its delivery waits for the main thread, which has handled no events
    // yet. Only the second check, inside the posted block, can still stop it.
    operation->cancel();
    ui::TestDriver::processEvents();
    EXPECT_EQ(delivered, 0);
}

// One card on a scene of its own. The scene owns the card once it is added and deletes it with
// itself, so a test deletes the card only after taking it off the scene.
struct CellFixture {
    QGraphicsScene scene;
    RZNoteCollectionViewCell *cell = new RZNoteCollectionViewCell;

    CellFixture()
    {
        cell->setText(QStringLiteral("Hola"));
        // Off screen, the card leaves its drawing to the render queue, which gives a test time to
        // change or remove it first.
        cell->setIsOnScreen(false);
        scene.addItem(cell);
    }
};

// Set only in the child's environment, so that the child test is skipped in an ordinary run.
const char kEndingWithCardsVariable[] = "TAVLORA_TEST_END_WITH_CARDS_TO_DRAW";
// Printed by the child and searched for by the parent, which reads the number right after it.
const QByteArray kCardsLeftMarker("cards left to draw: ");

// Runs only in the child process the test below starts: ends the program with the render
// queue full of cards, which take far longer to draw than the application object takes to go.
TEST(RZNoteCellRenderOperation, ChildEndingWithCardsToDraw)
{
    if (qEnvironmentVariableIsEmpty(kEndingWithCardsVariable))
        GTEST_SKIP() << "started by RZNoteCellRenderOperation.TheProgramEndsWhileCardsAreDrawn";
    RZNoteCardContent content = flaggedCard();
    // A long text makes each card slow to draw, so that the queue is still well filled when the
    // child ends.
    content.text = QStringLiteral("Une phrase assez longue pour remplir la carte ").repeated(8);
    for (int card = 0; card < 2000; ++card) {
        auto operation = std::make_shared<RZNoteCellRenderOperation>(
            content, RZNoteCardImages::shared().lightCard, [](const QImage &) {});
        RZNoteCellRenderOperation::renderQueue().addOperation([operation] { operation->start(); });
    }
    // Counted as the last step of the test, so that the number tells what was left as the program
    // began to end.
    std::printf("%s%d\n", kCardsLeftMarker.constData(), RZNoteCellRenderOperation::renderQueue().operationCount());
    // Flushed at once, so that the parent gets the line even if the child dies while ending.
    std::fflush(stdout);
}

TEST(RZNoteCellRenderOperation, TheProgramEndsWhileCardsAreDrawn)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Added to a copy of the current environment, so the child keeps whatever else this program
    // was started with.
    environment.insert(QString::fromLatin1(kEndingWithCardsVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Error output is merged in, so that messages Qt writes there are found by the searches below.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same executable, with a filter that leaves only the child test.
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--gtest_filter=RZNoteCellRenderOperation.ChildEndingWithCardsToDraw") });
    // Two minutes at most, so a child that hangs while ending fails the test and does not block
    // the whole run.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    // A crash while ending shows here even when the child's test itself had passed.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // A card drawn after the application object went would hand its picture to a main queue
    // that is no more, or abort on the fonts that went with it.
    EXPECT_FALSE(output.contains("no application object")) << output.left(2000).toStdString();
    EXPECT_FALSE(output.contains("QFontDatabase")) << output.left(2000).toStdString();
    const qsizetype marker = output.indexOf(kCardsLeftMarker);
    ASSERT_GE(marker, 0) << output.toStdString();
    // Takes what follows the marker up to the line's end: "cards left to draw: 1990" gives 1990.
    // Text that is no number gives 0 and fails the next check.
    const int left = output.mid(marker + kCardsLeftMarker.size()).split('\n').value(0).toInt();
    // At most four cards are drawn at once, so more than four left means that some had not been
    // started.
    EXPECT_GT(left, RZNoteCellRenderOperation::kConcurrentRenders) << "the child had cards waiting as it ended";
}

TEST(RZNoteCollectionViewCell, OnlyTheLatestDrawingOfACardOnTheSceneShows)
{
    {
        CellFixture f;
        // A blank card shows until the picture is drawn.
        f.cell->display();
        EXPECT_FALSE(f.cell->hasRenderedContents());
        EXPECT_EQ(f.cell->contents().size(), QSize(210, 300));
        // Kept so that the test can see the first drawing cancelled once the second display()
        // replaces it.
        const std::shared_ptr<RZNoteCellRenderOperation> first = f.cell->drawingOperation();
        f.cell->setText(QStringLiteral("Adiós"));
        f.cell->display();
        EXPECT_TRUE(first->isCancelled());
        finishRendering();
        ASSERT_TRUE(f.cell->hasRenderedContents());
        QImage expected;
        // Drawn on the main thread, so the picture is there when start() returns. For the same
        // reason this operation can do without a shared pointer.
        RZNoteCellRenderOperation(f.cell->snapshot(), RZNoteCardImages::shared().lightCard,
            [&expected](const QImage &image) { expected = image; })
            .start();
        EXPECT_EQ(f.cell->contents(), expected);
    }
    {
        CellFixture f;
        f.cell->display();
        f.cell->removeFromSuperlayer();
        finishRendering();
        EXPECT_FALSE(f.cell->hasRenderedContents()) << "a card taken off the scene gets no picture";
        // Off the scene, the card is no longer deleted with it.
        delete f.cell;
    }
    {
        // A card on screen, or one a flap brings, is drawn at once.
        CellFixture f;
        f.cell->setIsOnScreen(true);
        f.cell->display();
        EXPECT_TRUE(f.cell->hasRenderedContents());
        CellFixture g;
        // The card is still off screen here, so this setting alone must bring the drawing onto the
        // main thread.
        g.cell->setCanDrawInBackground(false);
        g.cell->display();
        EXPECT_TRUE(g.cell->hasRenderedContents());
    }
}

TEST(RZNoteCollectionViewCell, ChangesThatShowMarkTheCardForDisplay)
{
    CellFixture f;
    f.cell->displayIfNeeded();
    // Each row makes one change and says whether the card must then ask to be drawn again. The
    // rows share one card and their changes add up, so the rows that set the same value again rely
    // on the state left by those before.
    const struct {
        const char *name;
        std::function<void(RZNoteCollectionViewCell &)> change;
        bool redraws;
    } cases[] = {
        { "due", [](RZNoteCollectionViewCell &c) { c.setIsDue(true); }, true },
        { "flagged", [](RZNoteCollectionViewCell &c) { c.setIsFlagged(true); }, true },
        { "audio", [](RZNoteCollectionViewCell &c) { c.setHasAudio(true); }, true },
        { "flapped", [](RZNoteCollectionViewCell &c) { c.setFlappedUp(true); }, true },
        { "spread", [](RZNoteCollectionViewCell &c) { c.setIsInSpreadMode(true); }, true },
        { "selected", [](RZNoteCollectionViewCell &c) { c.setSelectionState(1); }, true },
        { "the same text again", [](RZNoteCollectionViewCell &c) { c.setText(c.text()); }, false },
        { "the same due state", [](RZNoteCollectionViewCell &c) { c.setIsDue(c.isDue()); }, false },
        { "marked wrong, shown with the next drawing", [](RZNoteCollectionViewCell &c) { c.setIsMarkedWrong(true); },
            false },
        { "on screen", [](RZNoteCollectionViewCell &c) { c.setIsOnScreen(true); }, false },
    };
    for (const auto &c : cases) {
        // Clears the mark left by the row before, so that needsDisplay() answers for this change
        // alone.
        f.cell->displayIfNeeded();
        c.change(*f.cell);
        EXPECT_EQ(f.cell->needsDisplay(), c.redraws) << c.name;
    }
    // Lets the drawings these changes started come to an end, so that none runs on into the next
    // test.
    finishRendering();
}

TEST(RZNoteCollectionViewCell, ASelectedCardWobblesUnlessLiftedAndPutDownWhenDeselected)
{
    CellFixture f;
    EXPECT_FALSE(f.cell->isJiggling());
    f.cell->setSelectionState(1);
    EXPECT_TRUE(f.cell->isJiggling());
    // One step of the wobble must leave the card turned, or the check for the identity transform
    // further down would prove nothing.
    f.cell->updateJiggle(0.03);
    EXPECT_NE(f.cell->transform(), QTransform());
    f.cell->setFlappedUp(true);
    EXPECT_FALSE(f.cell->isJiggling()) << "a lifted card does not wobble";
    // Lifting must also undo the turn the wobble had reached, or the card would stay askew.
    EXPECT_EQ(f.cell->transform(), QTransform());
    f.cell->setFlappedUp(false);
    // The card is still selected at this point, so deselecting it below has to end both the wobble
    // and the pick-up.
    f.cell->setIsPoppedForDrag(true);
    EXPECT_EQ(f.cell->background(), RZNoteCardBackground::Light);
    f.cell->setSelectionState(0);
    EXPECT_FALSE(f.cell->isJiggling());
    EXPECT_FALSE(f.cell->isPoppedForDrag()) << "deselecting puts a picked-up card down";
    finishRendering();
}

TEST(RZNoteCardTransforms, CardsRestAtHalfSizeAndTravelWithTheDrag)
{
    const RZNoteCollectionMetrics metrics;
    const QSizeF bounds(210, 300);
    // The 5-degree tilt narrows a card by its cosine; every card shows at half its size.
    const RZNoteCardPose spread
        = RZNoteCardTransforms::resting(RZNoteCollectionViewMode::Spread, 2, false, bounds, metrics);
    // The point is the middle of the card's right edge. Half size takes it from (210, 150) to
    // (105, 75), and the tilt then shortens x alone.
    EXPECT_NEAR(spread.transform.map(QPointF(210, 150)).x(), 105 * std::cos(metrics.spreadNoteTiltAngle), 1e-9);
    EXPECT_NEAR(spread.transform.map(QPointF(210, 150)).y(), 75, 1e-9);
    EXPECT_EQ(spread.depth, 0);

    // Stacked cards lie 5 apart in depth; a lifted card swings a card's width to the right and
    // 15 down, turned clockwise, in front of its neighbours.
    const RZNoteCardPose behind
        = RZNoteCardTransforms::resting(RZNoteCollectionViewMode::Stacked, 2, false, bounds, metrics);
    // The card at index 2 lies two steps of 5 behind the front one.
    EXPECT_EQ(behind.depth, -10);
    const RZNoteCardPose lifted
        = RZNoteCardTransforms::resting(RZNoteCollectionViewMode::Stacked, 0, true, bounds, metrics);
    // The card's own origin, which shows the shift alone: half of 210 is 105, narrowed by the
    // tilt.
    const QPointF anchor = lifted.transform.map(QPointF(0, 0));
    EXPECT_NEAR(anchor.x(), 105 * std::cos(metrics.noteTiltAngle), 1e-9);
    EXPECT_NEAR(anchor.y(), 15, 1e-9);
    // With y growing downwards, a point further right that lies lower means a clockwise turn.
    EXPECT_GT(lifted.transform.map(QPointF(100, 0)).y(), anchor.y()) << "turned clockwise";
    EXPECT_GT(lifted.depth, 100);

    // Carried, a card's anchor lands 60 left of and 100 above the drag point, at 0.4 size.
    const QPointF card(300, 400);
    const QPointF drag(520, 610);
    const RZNoteCardPose carried = RZNoteCardTransforms::dragged(drag, card, true);
    // The pose is relative to the card's place, so that is added back. The expected point is (460,
    // 510), a shift of (160, 110) from the card at (300, 400).
    const QPointF landed = card + carried.transform.map(QPointF(0, 0));
    EXPECT_NEAR(landed.x(), drag.x() - 60, 0.5);
    EXPECT_NEAR(landed.y(), drag.y() - 100, 0.5);
    EXPECT_NEAR(carried.transform.m11(), 0.4, 1e-9);
    EXPECT_EQ(carried.depth, 750);
    // The last argument changes the depth: 750 with true, 700 with false.
    EXPECT_EQ(RZNoteCardTransforms::dragged(drag, card, false).depth, 700);
}

} // namespace
