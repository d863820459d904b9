#include "study/screens/RZMobileSlideshowViewController.h"

#include "model/RZSlideSet.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/ScrollingContent.h"
#include "study/screens/ChoiceButtonTestSupport.h"
#include "study/screens/RZPieChartView.h"
#include "study/screens/RZSlideshowStatisticsViewController.h"
#include "study/screens/RZSlideshowView.h"
#include "study/screens/SessionScreenTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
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

} // namespace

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
        const bool phone = w.idiom == ui::Device::Idiom::Phone;
        SCOPED_TRACE(QStringLiteral("%1 %2x%3, font x%4")
                         .arg(phone ? "phone" : "pad")
                         .arg(w.window.width())
                         .arg(w.window.height())
                         .arg(w.fontScale)
                         .toStdString());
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
    const struct {
        ui::Device::Idiom idiom;
        QSize window;
    } windows[] = {
        { ui::Device::Idiom::Pad, { 700, 500 } },
        { ui::Device::Idiom::Pad, { 1020, 560 } },
        { ui::Device::Idiom::Pad, { 1180, 820 } },
        { ui::Device::Idiom::Phone, { 390, 560 } },
        { ui::Device::Idiom::Phone, { 390, 844 } },
    };
    for (const auto &w : windows) {
        const bool phone = w.idiom == ui::Device::Idiom::Phone;
        SCOPED_TRACE(QStringLiteral("%1 %2x%3")
                         .arg(phone ? "phone" : "pad")
                         .arg(w.window.width())
                         .arg(w.window.height())
                         .toStdString());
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
        const QString suffix = phone ? QStringLiteral("Phone") : QString();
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
