#include "study/screens/RZMobileSlideshowViewController.h"

#include "model/RZSlideSet.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/ScrollingContent.h"
#include "study/screens/ChoiceButtonTestSupport.h"
#include "study/screens/RZPieChartView.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/RZSlideshowStatisticsViewController.h"
#include "study/screens/RZSlideshowView.h"
#include "study/screens/SessionScreenTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPaintEngine>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyleOptionGraphicsItem>
#include <gtest/gtest.h>

namespace
{

// The session's own content is laid out within its window: nothing of it scrolls away.
void expectSessionFitsItsWindow(const QWidget *session)
{
    for (const auto *scrolling : session->findChildren<ui::ScrollingContent *>()) {
        EXPECT_EQ(scrolling->horizontalScrollBar()->maximum(), 0);
        EXPECT_EQ(scrolling->verticalScrollBar()->maximum(), 0);
    }
}

// A stack of three notes studied to its results page, one answered right and one wrong.
void studyToTheResults(SessionFixture &fixture)
{
    RZManualCase *stack = fixture.stackOfCards(QStringLiteral("Stack"), 3);
    fixture.study(stack);
    fixture.controller()->gradeCurrentSlideSetCorrectAndForceAdvance(false);
    fixture.controller()->selectNextSlideSet();
    fixture.controller()->gradeCurrentSlideSetIncorrectAndForceAdvance(false);
    fixture.screen->slideshowView()->goToPage(3);
    fixture.driver->step(1);
}

struct SessionWindow {
    ui::Device::Idiom idiom;
    QSize window;
};

// Names a window of the session in a test's trace: "pad 1024x600".
std::string windowName(ui::Device::Idiom idiom, const QSize &size)
{
    return QStringLiteral("%1 %2x%3")
        .arg(idiom == ui::Device::Idiom::Phone ? "phone" : "pad")
        .arg(size.width())
        .arg(size.height())
        .toStdString();
}

// Makes the application's font larger, as a desktop set to large text does, while it lives.
class LargerFont
{
public:
    explicit LargerFont(double scale)
        : m_usual(QApplication::font())
    {
        QFont font = m_usual;
        font.setPointSizeF(m_usual.pointSizeF() * scale);
        QApplication::setFont(font);
    }
    ~LargerFont() { QApplication::setFont(m_usual); }
    LargerFont(const LargerFont &) = delete;
    LargerFont &operator=(const LargerFont &) = delete;

private:
    QFont m_usual;
};

// A paint engine that writes down the texts painted with it and where they stand, in the
// painter's coordinates, and draws nothing.
class TextRecordingEngine final : public QPaintEngine
{
public:
    struct Text {
        QString text;
        QRectF rect;
    };
    QList<Text> texts;

    TextRecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    {
    }
    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        if (state.state() & QPaintEngine::DirtyTransform)
            m_transform = state.transform();
    }
    void drawTextItem(const QPointF &origin, const QTextItem &item) override
    {
        const QRectF rect(origin.x(), origin.y() - item.ascent(), item.width(), item.ascent() + item.descent());
        texts.append({ item.text(), m_transform.mapRect(rect) });
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override { }
    void drawPath(const QPainterPath &) override { }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { }
    void drawRects(const QRectF *, int) override { }
    void drawEllipse(const QRectF &) override { }
    void drawLines(const QLineF *, int) override { }
    Type type() const override { return QPaintEngine::User; }

private:
    QTransform m_transform;
};

class TextRecordingDevice final : public QPaintDevice
{
public:
    mutable TextRecordingEngine engine;

    QPaintEngine *paintEngine() const override { return &engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // The screen's resolution, so that the texts take the room they take there.
        const int dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
        switch (metric) {
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return dpi;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return 4000;
        }
    }
};

// The texts a card draws, in the scene's coordinates.
QList<TextRecordingEngine::Text> textsDrawnBy(RZSlideView *card)
{
    TextRecordingDevice device;
    QPainter painter(&device);
    QStyleOptionGraphicsItem option;
    card->paint(&painter, &option, nullptr);
    painter.end();
    QList<TextRecordingEngine::Text> texts = device.engine.texts;
    for (TextRecordingEngine::Text &text : texts)
        text.rect = card->sceneTransform().mapRect(text.rect);
    return texts;
}

} // namespace

// In a quiz's fanned stack only the edges of the cards behind the front one peek out: what
// a card draws is whole in sight, or not drawn at all where a card in front would cut it off
// (its letter, say, showing through the front card's pale rim). On the pad and the phone, at
// rest on the question and on a later card, and after stepping back.
TEST(RZMobileSlideshowViewControllerLayout, AQuizsStackedCardsShowNoLetterCutByTheCardInFront)
{
    const SessionWindow windows[] = {
        { ui::Device::Idiom::Pad, { 1024, 600 } },
        { ui::Device::Idiom::Pad, { 1280, 720 } },
        { ui::Device::Idiom::Phone, { 390, 560 } },
        { ui::Device::Idiom::Phone, { 390, 700 } },
    };
    for (const auto &w : windows) {
        SCOPED_TRACE(windowName(w.idiom, w.window));
        const ui::IdiomScope scope(w.idiom);
        SessionFixture fixture;
        fixture.driver->window()->resize(w.window);
        RZManualCase *stack = fixture.stack(QStringLiteral("Verbs"));
        fixture.note(stack, { "gehen", "to walk", "to eat", "to sleep", "to run", "to drink" });
        fixture.study(stack, RZStandardSlideshowKindMultipleChoice);
        RZSlideshowView *pages = fixture.screen->slideshowView();
        for (int i = 0; i < 100 && RZSlideView::pendingLoadCount() > 0; ++i)
            fixture.driver->step(0.1);
        ASSERT_EQ(RZSlideView::pendingLoadCount(), 0);
        const QList<RZSlideView *> cards = pages->slideViewsForSlideSet(pages->pageIndex());
        ASSERT_EQ(cards.size(), 6);

        for (const qsizetype current : { 0, 2, 1 }) {
            SCOPED_TRACE(current);
            pages->moveToSlideSetIndex(pages->pageIndex(), current, true);
            fixture.driver->step(1);
            ASSERT_EQ(pages->slideViewIndex(), current);
            // The cards flapped up lie above it, out of sight.
            const QRectF inSight = pages->mapToScene(pages->viewport()->rect()).boundingRect();
            for (qsizetype index = 0; index < cards.size(); ++index) {
                const QList<TextRecordingEngine::Text> texts = textsDrawnBy(cards.at(index));
                if (index == current) {
                    const bool roleDrawn = std::any_of(texts.cbegin(), texts.cend(),
                        [&](const auto &text) { return text.text == cards.at(index)->role(); });
                    EXPECT_TRUE(roleDrawn) << "the card in front shows its role";
                }
                for (const TextRecordingEngine::Text &text : texts) {
                    if (!text.rect.intersects(inSight))
                        continue;
                    const auto front = std::find_if(cards.cbegin(), cards.cbegin() + index,
                        [&](const RZSlideView *card) { return text.rect.intersects(card->sceneBoundingRect()); });
                    EXPECT_EQ(front, cards.cbegin() + index)
                        << "\"" << text.text.toStdString() << "\" of card " << index << " at " << text.rect.y()
                        << " lies under card " << (front - cards.cbegin()) << " at "
                        << (*front)->sceneBoundingRect().y();
                }
            }
        }
    }
}

// A quiz's choices show their whole titles, wrapped where the row is narrow, on a phone and
// in a pad's window, at the usual font and a larger one; none covers another or a mark, and
// all of them stand inside the session. The choice is made by a click.
TEST(RZMobileSlideshowViewControllerLayout, AQuizsChoicesShowTheirWholeTitles)
{
    const struct {
        ui::Device::Idiom idiom;
        QSize window;
        double fontScale;
    } windows[] = {
        { ui::Device::Idiom::Phone, { 390, 844 }, 1.0 },
        { ui::Device::Idiom::Phone, { 390, 844 }, 1.5 },
        { ui::Device::Idiom::Phone, { 330, 560 }, 1.0 },
        { ui::Device::Idiom::Pad, { 800, 600 }, 1.5 },
        { ui::Device::Idiom::Pad, { 700, 500 }, 1.0 },
    };
    for (const auto &w : windows) {
        SCOPED_TRACE(windowName(w.idiom, w.window) + QStringLiteral(", font x%1").arg(w.fontScale).toStdString());
        const LargerFont font(w.fontScale);
        const ui::IdiomScope scope(w.idiom);
        SessionFixture fixture;
        fixture.driver->window()->resize(w.window);
        RZManualCase *stack = fixture.stack(QStringLiteral("Verbs"));
        // Answers that start alike, and answers as long as a button's title gets.
        fixture.note(stack, { "gehen", "to walk", "to eat", "to sleep", "to run", "to drink" });
        fixture.note(stack,
            { "Kenya", "Nairobi, on the Athi plains", "Kampala, by the lake shore", "Dodoma, in the centre",
                "Addis Ababa, in the highlands", "Kigali, among the hills" });
        fixture.study(stack, RZStandardSlideshowKindMultipleChoice);
        const QWidget *session = fixture.screen->view();
        for (int card = 0; card < 2; ++card) {
            SCOPED_TRACE(card);
            fixture.screen->slideshowView()->goToPage(card);
            fixture.driver->step(1);
            const QList<QPushButton *> buttons = fixture.screen->multipleChoiceButtons();
            // The first choice clicked, so that the marks show.
            ui::TestDriver::clickAt(buttons.first(), buttons.first()->rect().center());
            fixture.driver->step(0.5);
            QList<QRect> taken;
            for (const QLabel *badge :
                { fixture.screen->multipleChoiceCorrectBadge(), fixture.screen->multipleChoiceIncorrectBadge() }) {
                if (badge->isVisible())
                    taken.append(QRect(badge->mapTo(session, QPoint()), badge->size()));
            }
            for (const QPushButton *button : buttons) {
                SCOPED_TRACE(button->text().toStdString());
                EXPECT_TRUE(button->isVisible());
                EXPECT_EQ(howTheChoiceTitleIsCut(button).toStdString(), "");
                const QRect area(button->mapTo(session, QPoint()), button->size());
                EXPECT_TRUE(session->rect().contains(area));
                for (const QRect &other : std::as_const(taken))
                    EXPECT_FALSE(area.intersects(other));
                taken.append(area);
            }
            expectSessionFitsItsWindow(session);
        }
    }
}

// The results page in a window of any size the window allows: the pie takes what room is
// left, and every count, percentage and word stands whole inside the page.
TEST(RZMobileSlideshowViewControllerLayout, TheResultsPageLaysOutWithinTheWindow)
{
    const SessionWindow windows[] = {
        { ui::Device::Idiom::Pad, { 700, 500 } },
        { ui::Device::Idiom::Pad, { 1020, 560 } },
        { ui::Device::Idiom::Pad, { 1180, 820 } },
        { ui::Device::Idiom::Phone, { 390, 560 } },
        { ui::Device::Idiom::Phone, { 390, 844 } },
    };
    for (const auto &w : windows) {
        SCOPED_TRACE(windowName(w.idiom, w.window));
        const ui::IdiomScope scope(w.idiom);
        SessionFixture fixture;
        fixture.driver->window()->resize(w.window);
        studyToTheResults(fixture);
        const QWidget *session = fixture.screen->view();
        ASSERT_EQ(fixture.screen->slideshowView()->currentSlideView(), nullptr);
        EXPECT_EQ(session->geometry(), fixture.driver->window()->geometry());
        expectSessionFitsItsWindow(session);

        RZSlideshowStatisticsViewController *statistics = fixture.screen->statisticsViewController();
        const QWidget *page = statistics->view();
        const QSize room = fixture.screen->slideshowView()->viewport()->size();
        EXPECT_LE(page->width(), room.width());
        EXPECT_LE(page->height(), room.height());
        const QString suffix = w.idiom == ui::Device::Idiom::Phone ? QStringLiteral("Phone") : QString();
        for (const char *name : { "percentCorrect", "percentIncorrect", "correctScore", "incorrectScore",
                 "correctCaption", "incorrectCaption", "unstudiedScore" }) {
            SCOPED_TRACE(name);
            const auto *label = page->findChild<QLabel *>(QLatin1String(name) + suffix + QStringLiteral("Label"));
            ASSERT_NE(label, nullptr);
            EXPECT_TRUE(label->isVisible());
            EXPECT_FALSE(label->text().isEmpty());
            const QRect area(label->mapTo(page, QPoint()), label->size());
            EXPECT_TRUE(page->rect().contains(area));
            EXPECT_GE(label->width(), label->sizeHint().width());
            EXPECT_GE(label->height(), label->sizeHint().height());
        }
        // Each count stands right over the word that says what it counts, their texts (centred in
        // their labels) a line apart, however much room the pie leaves.
        for (const char *kind : { "correct", "incorrect" }) {
            const auto *count = page->findChild<QLabel *>(QLatin1String(kind) + "Score" + suffix + "Label");
            const auto *caption = page->findChild<QLabel *>(QLatin1String(kind) + "Caption" + suffix + "Label");
            const int apart
                = caption->mapTo(page, caption->rect().center()).y() - count->mapTo(page, count->rect().center()).y();
            EXPECT_GT(apart, 0) << kind;
            EXPECT_LT(apart, 2 * count->sizeHint().height()) << kind;
        }
        const RZPieChartView *pie = statistics->graphHostView();
        EXPECT_TRUE(page->rect().contains(QRect(pie->mapTo(page, QPoint()), pie->size())));
        // The pie is drawn whole in its view, and no smaller than needed.
        EXPECT_GT(pie->scaleToFit(), 0.25);
        const QSize graph = pie->sizeHint();
        EXPECT_TRUE(pie->scaleToFit() == 1.0 || pie->width() < graph.width() || pie->height() < graph.height());
    }
}

// Up and Down on the results page have no card to grade: nothing is graded and no mark flashes
// over the chart.
TEST(RZMobileSlideshowViewControllerLayout, GradingKeysOnTheResultsPageDoNothing)
{
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Phone, ui::Device::Idiom::Pad }) {
        SCOPED_TRACE(idiom == ui::Device::Idiom::Phone ? "phone" : "pad");
        const ui::IdiomScope scope(idiom);
        SessionFixture fixture;
        studyToTheResults(fixture);
        QList<int> grades;
        for (const RZSlideSet *set : fixture.slideshow()->slideSets())
            grades.append(set->grade());
        for (const int key : { Qt::Key_Up, Qt::Key_Down }) {
            fixture.press(key);
            EXPECT_FALSE(fixture.screen->correctOverlayIsVisible());
            EXPECT_FALSE(fixture.screen->incorrectOverlayIsVisible());
            fixture.driver->step(1);
        }
        QList<int> after;
        for (const RZSlideSet *set : fixture.slideshow()->slideSets())
            after.append(set->grade());
        EXPECT_EQ(after, grades);
    }
}

// A session covers the window it is opened over, in both idioms, the second time as the first
// and after the window was made smaller and larger again; a quiz's row of choices fits a phone.
TEST(RZMobileSlideshowViewControllerLayout, ASessionCoversItsWindowEveryTimeItOpens)
{
    const struct {
        ui::Device::Idiom idiom;
        QSize window;
        QSize smaller;
    } windows[] = {
        { ui::Device::Idiom::Pad, { 1180, 820 }, { 700, 500 } },
        { ui::Device::Idiom::Phone, { 390, 560 }, { 330, 480 } },
    };
    for (const auto &w : windows) {
        const bool phone = w.idiom == ui::Device::Idiom::Phone;
        SCOPED_TRACE(phone ? "phone" : "pad");
        const ui::IdiomScope scope(w.idiom);
        SessionFixture fixture;
        QWidget *window = fixture.driver->window();
        window->resize(w.window);
        RZManualCase *stack = fixture.stack(QStringLiteral("Capitals"));
        fixture.note(stack, { "France", "Paris", "Rome", "Lima", "Madrid", "Quito" });
        fixture.note(stack, { "Peru", "Lima", "Paris", "Quito", "Rome", "Madrid" });
        // Answers as long as a button's title gets: the row still takes the window's width.
        fixture.note(stack,
            { "Kenya", "Nairobi, on the Athi plains", "Kampala, by the lake shore", "Dodoma, in the centre",
                "Addis Ababa, in the highlands", "Kigali, among the hills" });
        for (const QSize &size : { w.window, w.smaller, w.window }) {
            window->resize(size);
            for (int kind : { RZStandardSlideshowKindMultipleChoice, RZStandardSlideshowKindSelectedCases }) {
                SCOPED_TRACE(
                    QStringLiteral("%1x%2, kind %3").arg(size.width()).arg(size.height()).arg(kind).toStdString());
                fixture.study(stack, kind);
                const QWidget *session = fixture.screen->view();
                EXPECT_EQ(session->geometry(), window->geometry());
                expectSessionFitsItsWindow(session);
                fixture.screen->exitSlideshow();
                fixture.driver->step(0);
            }
        }
    }
}
