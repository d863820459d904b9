/*
 * Tests the card view from its template text up to whole loads. The static helpers are checked
 * first with fixed values, then the card's geometry, its media folder rule and its loading.
 * Loading runs on timers, so those tests install a stepped timer source and advance it by hand
 * before looking at a card. The queue of loading cards and the text renderer belong to the class
 * and not to one card, so a test that replaces the renderer has to put it back.
 */
#include "study/screens/RZSlideView.h"

#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/TimerSource.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>
#include <vector>

namespace
{

// One field for each placeholder, parted by bars, so that a test can tell by its place which value
// went where.
const QString kTemplate
    = QStringLiteral("%fontSize%|%textAlignment%|%textColor%|%fontFamily%|%centerAlignText%|%htmlText%");

// Holds every page back until told, or forever.
class HeldRenderer : public RZSlideTextRenderer
{
public:
    // Filled in step with pages: the completion at an index answers the page at the same index.
    QList<Completion> held;
    QStringList pages;
    void render(const QString &html, const QStringList &, qreal, Completion done) override
    {
        pages << html;
        held << std::move(done);
    }
};

// Swaps the renderer shared by all cards for the length of a test. The destructor takes it out
// again, or the cards of later tests would wait for pages that nobody delivers.
struct RendererScope {
    std::shared_ptr<HeldRenderer> renderer = std::make_shared<HeldRenderer>();
    RendererScope() { RZSlideView::setTextRenderer(renderer); }
    ~RendererScope() { RZSlideView::setTextRenderer(nullptr); }
};

} // namespace

TEST(RZSlideView, TemplateIsFilledInOrderWithTheNoteLast)
{
    RZSlideTextStyle style;
    style.textScale = 200;
    // The alpha comes out as a fraction: 128 / 255 = 0.501961.
    style.textColor = QColor(255, 0, 0, 128);
    style.fontFamily = QStringLiteral("Gill Sans");
    style.centerAlignText = false;
    // The note's own %fontSize% must come through untouched, so text that has been put in is not
    // searched for placeholders again.
    EXPECT_EQ(RZSlideView::instantiateTextHTML(kTemplate, style, QStringLiteral("<b>%fontSize%</b>")),
        QStringLiteral("14px|center|rgba(255,0,0,0.501961)|Gill Sans|false|<b>%fontSize%</b>"));

    // The sizes are not proportional to the scale: from 100 to 400 the size grows fourfold, from
    // 400 to 500 by another two and a half times.
    const struct {
        int scale;
        QString size;
    } sizes[] = { { 100, "9px" }, { 250, "18px" }, { 400, "36px" }, { 500, "90px" } };
    for (const auto &c : sizes) {
        style.textScale = c.scale;
        EXPECT_TRUE(RZSlideView::instantiateTextHTML(kTemplate, style, {}).startsWith(c.size)) << c.scale;
    }

    // A family that could close the declaration is not let in.
    for (const QString &family :
        { QStringLiteral("x'; } body { background: url(http://h/) }"), QStringLiteral("A<script>"), QString() }) {
        style.fontFamily = family;
        // The bars on both sides show that the fallback replaces the whole family, with nothing of
        // the refused name left beside it. An empty name falls back too.
        EXPECT_TRUE(RZSlideView::instantiateTextHTML(kTemplate, style, {}).contains(QStringLiteral("|Helvetica|")))
            << family.toStdString();
    }
}

TEST(RZSlideView, AlignmentByCodeAndByLength)
{
    // Codes 1 to 3 settle the alignment whatever the length: a text of 500 is still centered by
    // code 2, one of 5 still goes right by code 3.
    EXPECT_EQ(RZSlideView::CSSStringForAlignment(1, 500), QStringLiteral("left"));
    EXPECT_EQ(RZSlideView::CSSStringForAlignment(2, 500), QStringLiteral("center"));
    EXPECT_EQ(RZSlideView::CSSStringForAlignment(3, 5), QStringLiteral("right"));
    // Code 0 goes by length: 99 is the last length that is centered, 100 the first that goes left.
    EXPECT_EQ(RZSlideView::CSSStringForAlignment(0, 99), QStringLiteral("center"));
    EXPECT_EQ(RZSlideView::CSSStringForAlignment(0, 100), QStringLiteral("left"));
    EXPECT_EQ(RZSlideView::CSSStringForAlignment(7, 100), QStringLiteral("left"));
}

TEST(RZSlideView, PictureAndTextShareTheCard)
{
    RZSlideView portrait(QSizeF(300, 445), 0, 0);
    // The margins of this upright card are 20 at the sides and 40 above and below: 300 - 40 = 260
    // and 445 - 80 = 365.
    EXPECT_EQ(portrait.textRect(), QRectF(20, 40, 260, 365));
    EXPECT_EQ(portrait.imageRect(), QRectF());

    portrait.setImagePath(QStringLiteral("/media/a.png"));
    EXPECT_EQ(portrait.imageRect(), QRectF(20, 40, 260, 365));
    EXPECT_EQ(portrait.textRect(), QRectF());

    portrait.setHtmlText(QStringLiteral("text"));
    // With both, the picture takes two thirds of the height, 365 * 2 / 3 rounded down to 243. The
    // text gets the remaining 122 and starts at 40 + 243 = 283.
    EXPECT_EQ(portrait.imageRect(), QRectF(20, 40, 260, 243));
    EXPECT_EQ(portrait.textRect(), QRectF(20, 283, 260, 122));
    EXPECT_FALSE(portrait.textStyle().centerAlignText);

    RZSlideView landscape(QSizeF(601, 400), 0, 0);
    landscape.setVideoPath(QStringLiteral("/media/a.mp4"));
    landscape.setHtmlText(QStringLiteral("text"));
    // A wide card has margins of 20 all round and splits its width in halves. The odd 561 gives
    // 280 to the video and 281 to the text, so no pixel is lost between them.
    EXPECT_EQ(landscape.imageRect(), QRectF(20, 20, 280, 360));
    EXPECT_EQ(landscape.textRect(), QRectF(300, 20, 281, 360));
    EXPECT_TRUE(landscape.textStyle().centerAlignText);
}

TEST(RZSlideView, PicturesFitTheirAreaWithoutGrowing)
{
    QTemporaryDir media;
    const struct {
        QSize picture;
        QRectF occupied;
    } cases[] = {
        { QSize(100, 50), QRectF(120, 95, 100, 50) },
        { QSize(600, 400), QRectF(20, 20, 300, 200) },
    };
    // The small picture keeps its size and is centered: 20 + (300 - 100) / 2 = 120 and 20 + (200 -
    // 50) / 2 = 95. The large one is halved to 300 x 200 and fills the area.
    for (const auto &c : cases) {
        const QString path = media.filePath(QStringLiteral("p%1.png").arg(c.picture.width()));
        QImage(c.picture, QImage::Format_RGB32).save(path);
        // A card whose picture area is 300 x 200.
        RZSlideView card(QSizeF(340, 240), 0, 0);
        card.setMediaFolder(media.path());
        card.setImagePath(path);
        ns::SteppedTimerSource timers;
        const ns::CurrentTimerSource current(timers);
        card.loadPrioritized(false);
        timers.advance(1);
        EXPECT_TRUE(card.isLoaded());
        EXPECT_EQ(card.occupiedImageRect(), c.occupied) << c.picture.width();
    }
}

TEST(RZSlideView, NothingIsReadFromOutsideTheMediaFolder)
{
    QTemporaryDir media;
    QTemporaryDir elsewhere;
    const QString outside = elsewhere.filePath(QStringLiteral("secret.png"));
    // A real, readable picture, so that a null image below can only come from the refusal and not
    // from a missing file.
    QImage(10, 10, QImage::Format_RGB32).save(outside);

    RZSlideView card(QSizeF(300, 400), 0, 0);
    card.setMediaFolder(media.path());
    // The second path begins with the media folder's own name and climbs out of it by "..", which
    // a plain comparison of beginnings would let through.
    for (const QString &path :
        { outside, media.filePath(QStringLiteral("../") + QFileInfo(outside).dir().dirName() + "/secret.png") }) {
        card.setImagePath(path);
        EXPECT_FALSE(card.isInsideMediaFolder(path));
        EXPECT_TRUE(card.stillImage().isNull());
    }

    // The page the card renders reads only from the allowed folders, and nothing remote.
    const QString inside = media.filePath(QStringLiteral("inside.png"));
    // The allowed picture has to load, or a renderer that loads nothing at all would pass the two
    // refusals below.
    QImage(10, 10, QImage::Format_RGB32).save(inside);
    ns::SteppedTimerSource timers;
    const ns::CurrentTimerSource current(timers);
    bool done = false;
    RZSlideTextRenderer::standard()->render(
        QStringLiteral("<img src=\"%1\"><img src=\"%2\"><img src=\"http://x/y.png\">")
            .arg(QUrl::fromLocalFile(inside).toString(), QUrl::fromLocalFile(outside).toString()),
        { media.path() }, 200, [&](std::unique_ptr<QTextDocument> document) {
            // A failed assertion here leaves only the callback. It then skips setting done, so the
            // check after the call fails as well.
            ASSERT_TRUE(document);
            EXPECT_TRUE(document->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(inside)).isValid());
            EXPECT_FALSE(document->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(outside)).isValid());
            EXPECT_FALSE(
                document->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("http://x/y.png"))).isValid());
            done = true;
        });
    // No timer has been advanced since the call, so the standard renderer must have answered
    // before it returned.
    EXPECT_TRUE(done);
}

TEST(RZSlideView, CardsLoadOneAtATimeFirstSlidesFirstAndNoneWaitsForever)
{
    RendererScope scope;
    ns::SteppedTimerSource timers;
    const ns::CurrentTimerSource current(timers);
    std::vector<std::unique_ptr<RZSlideView>> cards;
    for (int index = 0; index < 3; ++index) {
        cards.push_back(std::make_unique<RZSlideView>(QSizeF(300, 400), index, 0));
        cards.back()->setHtmlText(QStringLiteral("card %1").arg(index));
    }
    cards[0]->loadPrioritized(false);
    cards[1]->loadPrioritized(false);
    cards[2]->loadPrioritized(true);
    timers.advance(0);
    // The first had started; the prioritized one goes ahead of the one still waiting.
    ASSERT_EQ(scope.renderer->pages.size(), 1);
    EXPECT_TRUE(scope.renderer->pages.at(0).contains(QStringLiteral("card 0")));

    // The first card's page never comes: it is let go after the timeout.
    {
        const testwarnings::ExpectedWarnings expected(QStringLiteral("did not render in time"));
        timers.advance(RZSlideView::kTextRenderTimeout);
    }
    EXPECT_TRUE(cards[0]->isLoaded());
    // A card given up on counts as loaded but has no document, so being loaded does not promise a
    // text.
    EXPECT_EQ(cards[0]->textDocument(), nullptr);
    ASSERT_EQ(scope.renderer->pages.size(), 2);
    EXPECT_TRUE(scope.renderer->pages.at(1).contains(QStringLiteral("card 2")));

    // A page that comes is kept, and the card finishes shortly after.
    scope.renderer->held.at(1)(std::make_unique<QTextDocument>());
    // The page's arrival alone does not finish the card; the finish delay has to pass first.
    EXPECT_FALSE(cards[2]->isLoaded());
    timers.advance(RZSlideView::kFinishDelay);
    EXPECT_TRUE(cards[2]->isLoaded());
    EXPECT_NE(cards[2]->textDocument(), nullptr);

    // A card removed while it loads lets the next one go at once.
    auto fourth = std::make_unique<RZSlideView>(QSizeF(300, 400), 3, 0);
    // This card has neither text nor picture and needs no page, so it can finish in the same step
    // in which its turn comes.
    fourth->loadPrioritized(false);
    timers.advance(0);
    // The third page is that of card 1, whose turn came when card 2 finished. It is still held,
    // which keeps the fourth card waiting.
    ASSERT_EQ(scope.renderer->pages.size(), 3);
    cards[1].reset();
    timers.advance(0);
    EXPECT_TRUE(fourth->isLoaded());
    // The queue outlives the cards of a test, so it has to be empty at the end.
    EXPECT_EQ(RZSlideView::pendingLoadCount(), 0);
}

TEST(RZSlideView, ACardRendersItsTextInTheTemplatesStyle)
{
    ns::SteppedTimerSource timers;
    const ns::CurrentTimerSource current(timers);
    RZSlideView card(QSizeF(300, 400), 0, 0);
    card.setHtmlText(QStringLiteral("Hello %htmlText%"));
    card.setTextColor(QColor(0, 0, 255));
    card.setTextScale(400);
    card.loadPrioritized(true);
    timers.advance(1);
    ASSERT_TRUE(card.isLoaded());
    ASSERT_NE(card.textDocument(), nullptr);
    EXPECT_EQ(card.textDocument()->toPlainText().trimmed(), QStringLiteral("Hello %htmlText%"));
    // A cursor takes only a document it may change; here it just reads.
    QTextCursor cursor(const_cast<QTextDocument *>(card.textDocument()));
    // The format is that of the character before the cursor, hence the step past the first letter.
    cursor.movePosition(QTextCursor::NextCharacter);
    const QTextCharFormat format = cursor.charFormat();
    EXPECT_EQ(format.foreground().color(), QColor(0, 0, 255));
    EXPECT_EQ(format.font().pixelSize(), 36);
    EXPECT_EQ(cursor.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
}

// A card of a text of megabytes lays out the beginning it can show, enough to fill its text
// area at every size; a text it can show whole is laid out whole.
TEST(RZSlideView, ACardLaysOutAsMuchOfALongTextAsItCanShow)
{
    ns::SteppedTimerSource timers;
    const ns::CurrentTimerSource current(timers);
    const QString sentence = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit.");
    // Each HTML text stands beside the text it displays: a br tag becomes one line separator and
    // an entity one character. The long ones display over a million characters, 57 * 20000 =
    // 1140000.
    const struct {
        const char *name;
        QString html;
        QString shown;
    } texts[] = {
        { "one paragraph", (sentence + QLatin1Char(' ')).repeated(20000),
            (sentence + QLatin1Char(' ')).repeated(20000) },
        { "many lines", (sentence + QStringLiteral("<br />")).repeated(20000),
            (sentence + QChar::LineSeparator).repeated(20000) },
        { "a short text", QStringLiteral("Bonjour &amp; <b>adieu</b>"), QStringLiteral("Bonjour & adieu") },
    };
    for (const auto &text : texts) {
        for (const int scale : { 100, 300, 500 }) {
            SCOPED_TRACE(testing::Message() << text.name << ", size " << scale);
            RZSlideView card(QSizeF(1024, 700), 0, 0);
            card.setHtmlText(text.html);
            card.setTextScale(scale);
            card.loadPrioritized(true);
            timers.advance(1);
            ASSERT_TRUE(card.isLoaded());
            ASSERT_NE(card.textDocument(), nullptr);
            // The raw text keeps line separators, which the plain text would turn into newlines.
            // Trimming allows for a cut that falls just behind a space or a line break.
            const QString laidOut = card.textDocument()->toRawText().trimmed();
            EXPECT_TRUE(text.shown.startsWith(laidOut));
            // A line break of the HTML is no character of its text.
            EXPECT_LE(laidOut.size() - laidOut.count(QChar::LineSeparator), card.shownTextLength());
            // Text may be left out only if what was laid out already overflows the text area. The
            // short text is laid out whole and skips this check.
            if (laidOut.size() < text.shown.trimmed().size())
                EXPECT_GT(card.textDocument()->size().height(), card.textRect().height());
        }
    }
}
