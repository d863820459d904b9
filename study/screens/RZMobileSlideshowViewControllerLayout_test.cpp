#include "study/screens/RZMobileSlideshowViewController.h"

#include "model/RZSlideSet.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/ScrollingContent.h"
#include "study/screens/ChoiceButtonTestSupport.h"
#include "study/screens/PaintedTextTestSupport.h"
#include "study/screens/RZPieChartView.h"
#include "study/screens/RZSessionScreenRules.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/RZSlideshowStatisticsViewController.h"
#include "study/screens/RZSlideshowView.h"
#include "study/screens/SessionScreenTestSupport.h"

#include <QApplication>
#include <QLabel>
#include <QMap>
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
        // Answers that start alike, and answers of several words.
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

// Every answer of a quiz shows whole on its choice button, in each idiom, in a window from the
// smallest the session allows to the screen's whole, on the smallest screen a user has and a
// large one: short answers, sentences, answers of several lines and words longer than a button
// is wide. The user steps from note to note with the arrow key.
TEST(RZMobileSlideshowViewControllerLayout, AQuizsAnswersShowWholeInEveryWindow)
{
    const QList<QStringList> answers {
        { "Kenya", "Nairobi", "Lima", "Oslo", "Paris", "Quito" },
        { "What do notes hold?",
            "Each note has sides, called facets. You study them in sessions and grade your answers.",
            "Notes come in from delimited text, study archives and whole-library archives.",
            "Stacks hold notes; groups hold stacks and other groups.",
            "A session shows the cards of the notes you chose, one after another, in the order you set.",
            "The schedule brings a note back when you are about to forget it, later each time you know it." },
        { "Why are leaves green?",
            "Leaves are green because the chlorophyll in their cells absorbs red and blue light for photosynthesis "
            "and reflects the green light back to our eyes, which is why most plants look green in daylight.",
            "Leaves are green because they hold small amounts of copper, which the roots take up from the soil and "
            "which colours every cell of the leaf a deep green as the leaf grows through the spring and summer.",
            "Leaves are green because the sky above them is blue and the soil below them is yellow, and the two "
            "colours mix in the leaf as the light passes through it on its way down to the ground below.",
            "Leaves are green because insects prefer leaves of other colours, so over many generations the plants "
            "with green leaves lost fewer of them and grew taller than the plants around them in the forest.",
            "Leaves are green because rain washes the other colours out of them, leaving only the green behind, "
            "which is also why leaves turn yellow and red in autumn when the rains stop for a while." },
        { "Which is the word?", "Pneumonoultramicroscopicsilicovolcanoconiosis",
            "https://example.org/a/rather/long/address/without/a/single/space/in/it",
            "Donaudampfschifffahrtselektrizitätenhauptbetriebswerkbauunterbeamtengesellschaft",
            "Supercalifragilisticexpialidocious", "Hippopotomonstrosesquippedaliophobia" },
    };
    // On each screen, windows from the smallest the session allows to the whole screen; an empty
    // size is the smallest.
    const struct {
        QSize screen;
        QList<SessionWindow> windows;
    } screens[] = {
        { { 1024, 600 },
            { { ui::Device::Idiom::Pad, {} }, { ui::Device::Idiom::Pad, { 1008, 600 } },
                { ui::Device::Idiom::Pad, { 1024, 600 } }, { ui::Device::Idiom::Phone, {} },
                { ui::Device::Idiom::Phone, { 390, 600 } } } },
        { { 1920, 1200 },
            { { ui::Device::Idiom::Pad, {} }, { ui::Device::Idiom::Pad, { 1280, 720 } },
                { ui::Device::Idiom::Pad, { 1920, 1200 } }, { ui::Device::Idiom::Phone, {} },
                { ui::Device::Idiom::Phone, { 390, 844 } }, { ui::Device::Idiom::Phone, { 390, 1200 } } } },
    };
    for (const auto &[screenSize, windows] : screens) {
        if (!onScreenOfSize(screenSize))
            continue;
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        for (const SessionWindow &w : windows) {
            SCOPED_TRACE(windowName(w.idiom, w.window));
            const ui::IdiomScope scope(w.idiom);
            SessionFixture fixture;
            const bool smallest = w.window.isEmpty();
            fixture.driver->window()->resize(smallest ? available.size() : w.window);
            RZManualCase *stack = fixture.stack(QStringLiteral("Answers"));
            for (const QStringList &note : answers)
                fixture.note(stack, note);
            fixture.study(stack, RZStandardSlideshowKindMultipleChoice);
            QWidget *session = fixture.screen->view();
            if (smallest)
                session->resize(1, 1);
            for (qsizetype note = 0; note < answers.size(); ++note) {
                SCOPED_TRACE(note);
                fixture.driver->step(1);
                EXPECT_TRUE(available.contains(session->frameGeometry()));
                // Only content taller than the screen, in a window made as narrow as it goes,
                // scrolls, the choices with it: the window grows to the screen's height first.
                const auto *scrolling = session->findChild<ui::ScrollingContent *>();
                const QWidget *content = scrolling->widget();
                if (scrolling->verticalScrollBar()->maximum() > 0) {
                    EXPECT_TRUE(smallest);
                    EXPECT_EQ(session->frameGeometry().height(), available.height());
                } else {
                    expectSessionFitsItsWindow(session);
                }
                QMap<QString, QString> cards;
                for (const RZSlideView *card : fixture.pages()->slideViewsForSlideSet(fixture.pages()->pageIndex()))
                    cards.insert(card->role(), card->speakableText());
                const QList<QPushButton *> buttons = fixture.screen->multipleChoiceButtons();
                for (int tag = 0; tag < buttons.size(); ++tag) {
                    const QString letter = rzsession::multipleChoiceRoleLabels().value(tag + 1);
                    const QPushButton *button = buttons.at(tag);
                    SCOPED_TRACE(button->text().toStdString());
                    ASSERT_TRUE(cards.contains(letter));
                    EXPECT_TRUE(button->isVisible());
                    EXPECT_TRUE(button->text().startsWith(letter));
                    EXPECT_TRUE(button->text().endsWith(cards.value(letter).simplified()));
                    EXPECT_EQ(howTheChoiceTitleIsCut(button).toStdString(), "");
                    EXPECT_TRUE(content->rect().contains(QRect(button->mapTo(content, QPoint()), button->size())));
                    if (scrolling->verticalScrollBar()->maximum() == 0)
                        EXPECT_TRUE(session->rect().contains(QRect(button->mapTo(session, QPoint()), button->size())));
                }
                const qsizetype page = fixture.pages()->pageIndex();
                for (int key = 0; key < 8 && fixture.pages()->pageIndex() == page; ++key) {
                    fixture.press(Qt::Key_Right);
                    fixture.driver->step(0.5);
                }
            }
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
        // Answers of several words: the row still takes the window's width.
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
