#include "study/screens/RZMobileSlideshowViewController.h"

#include "model/RZNoteFacet.h"
#include "model/RZSlide.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/RZLibrary.h"
#include "study/screens/RZSessionScreenRules.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/SessionScreenTestSupport.h"

#include <QApplication>
#include <QMap>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// Each country with its capital, then three capitals of others as its wrong answers.
const QList<QStringList> kCapitals {
    { "Kenya", "Nairobi", "Lima", "Oslo", "Paris" },
    { "Peru", "Lima", "Oslo", "Ottawa", "Tokyo" },
    { "Japan", "Tokyo", "Paris", "Nairobi", "Ottawa" },
    { "France", "Paris", "Oslo", "Lima", "Nairobi" },
    { "Canada", "Ottawa", "Tokyo", "Lima", "Oslo" },
    { "Norway", "Oslo", "Nairobi", "Paris", "Ottawa" },
};

// The right answer to a question on a card, which may ask either side of a note.
QString answerTo(const QString &question)
{
    for (const QStringList &capital : kCapitals) {
        if (capital.at(0) == question)
            return capital.at(1);
        if (capital.at(1) == question)
            return capital.at(0);
    }
    return {};
}

// A quiz of the capitals on screen, read and answered as the user does: by what the cards and
// the buttons read, with the keys.
struct QuizFixture : SessionFixture {
    explicit QuizFixture(ui::Device::Idiom idiom = ui::Device::Idiom::Pad)
    {
        ui::Device::setUserInterfaceIdiom(idiom);
        // A phone's window is narrow.
        if (idiom == ui::Device::Idiom::Phone)
            driver->window()->resize(390, 760);
    }
    void studyCapitals(int kind)
    {
        RZManualCase *capitals = stack(QStringLiteral("World Capitals"));
        for (const QStringList &capital : kCapitals)
            note(capitals, capital);
        study(capitals, kind);
        ASSERT_TRUE(slideshow()->multipleChoiceQuiz());
        ASSERT_TRUE(screen->multipleChoiceButtonViewIsVisible());
    }

    // What the cards of the page on screen read, by their roles: "Question", then "A" to "E".
    QMap<QString, QString> cardsOnScreen() const
    {
        QMap<QString, QString> cards;
        for (const RZSlideView *card : pages()->slideViewsForSlideSet(pages()->pageIndex()))
            cards.insert(card->role(), card->speakableText());
        return cards;
    }
    QString questionOnScreen() const { return cardsOnScreen().value(QStringLiteral("Question")); }
    // The tag of the choice on screen that answers its question right; -1 when none does.
    int rightChoiceOnScreen() const
    {
        const QMap<QString, QString> cards = cardsOnScreen();
        const QString answer = answerTo(cards.value(QStringLiteral("Question")));
        for (int tag = 0; tag < rzsession::kNumberOfChoiceButtons; ++tag) {
            if (!answer.isEmpty() && cards.value(rzsession::multipleChoiceRoleLabels().value(tag + 1)) == answer)
                return tag;
        }
        return -1;
    }
    // Each button reads, and offers only, the choice of its letter among the cards on screen.
    testing::AssertionResult buttonsReadTheCardsOnScreen() const
    {
        const QMap<QString, QString> cards = cardsOnScreen();
        const QList<QPushButton *> buttons = screen->multipleChoiceButtons();
        for (int tag = 0; tag < buttons.size(); ++tag) {
            const QString letter = rzsession::multipleChoiceRoleLabels().value(tag + 1);
            const QString title = rzsession::choiceButtonTitle(tag, cards.value(letter));
            if (buttons.at(tag)->text() != title || buttons.at(tag)->isEnabled() != cards.contains(letter))
                return testing::AssertionFailure()
                    << "button " << tag << " reads \"" << buttons.at(tag)->text().toStdString() << "\" beside \""
                    << questionOnScreen().toStdString() << "\"";
        }
        return testing::AssertionSuccess();
    }
    bool anyChoiceShownAsChosen() const
    {
        const QList<QPushButton *> buttons = screen->multipleChoiceButtons();
        return std::any_of(buttons.cbegin(), buttons.cend(), [](const QPushButton *b) { return b->isChecked(); })
            || !screen->multipleChoiceCorrectBadge()->isHidden() || !screen->multipleChoiceIncorrectBadge()->isHidden();
    }
    // The grade of the session's note that asked this question.
    int gradeOfQuestion(const QString &question) const
    {
        for (const RZSlideSetOccurrence *occurrence : controller()->slideSetOccurrences()) {
            const RZSlide *slide = occurrence->slideSet()->slides().value(0);
            if (slide && slide->orderedNoteFacets().value(0)->plainString() == question)
                return occurrence->slideSet()->grade();
        }
        return -1;
    }
    // Presses the letter of a choice, as the user reads it on the button.
    void choose(int tag) { press(Qt::Key_A + tag); }

    // Lets the cards and the controller's transitions come to rest.
    void settle() { driver->step(0.5); }
};

} // namespace

// The user answers a note right, goes on with the arrow to the next note and answers it by
// what the buttons read, in every quiz the chooser offers, on the pad and on the phone.
TEST(RZMobileSlideshowViewControllerPages, TheChoiceButtonsFollowTheArrowsFromNoteToNote)
{
    const struct {
        ui::Device::Idiom idiom;
        int kind;
    } cases[] = {
        { ui::Device::Idiom::Pad, RZStandardSlideshowKindMultipleChoice },
        { ui::Device::Idiom::Pad, RZStandardSlideshowKindMultipleChoiceSharedChoices },
        { ui::Device::Idiom::Phone, RZStandardSlideshowKindMultipleChoice },
        { ui::Device::Idiom::Phone, RZStandardSlideshowKindMultipleChoiceSharedChoices },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "phone " << (c.idiom == ui::Device::Idiom::Phone) << " kind " << c.kind);
        QuizFixture fixture(c.idiom);
        ASSERT_NO_FATAL_FAILURE(fixture.studyCapitals(c.kind));
        QStringList answered;
        for (int note = 0; note < 3; ++note) {
            SCOPED_TRACE(note);
            const QString question = fixture.questionOnScreen();
            ASSERT_FALSE(question.isEmpty());
            EXPECT_TRUE(fixture.buttonsReadTheCardsOnScreen());
            EXPECT_FALSE(fixture.anyChoiceShownAsChosen());
            const int right = fixture.rightChoiceOnScreen();
            ASSERT_GE(right, 0) << question.toStdString();
            fixture.choose(right);
            fixture.settle();
            EXPECT_EQ(fixture.gradeOfQuestion(question), RZSlideSetGradeCorrect) << question.toStdString();
            EXPECT_TRUE(fixture.screen->multipleChoiceButtons().at(right)->isChecked());
            EXPECT_FALSE(fixture.screen->multipleChoiceCorrectBadge()->isHidden());
            EXPECT_TRUE(fixture.screen->multipleChoiceIncorrectBadge()->isHidden());
            EXPECT_EQ(fixture.screen->gradeLightGrade(), RZSlideSetGradeCorrect);
            answered.append(question);

            // Right walks the choices, the answer staying marked, and then turns to the next note.
            const qsizetype page = fixture.pages()->pageIndex();
            for (int key = 0; key < 8 && fixture.pages()->pageIndex() == page; ++key) {
                EXPECT_TRUE(fixture.screen->multipleChoiceButtons().at(right)->isChecked());
                fixture.press(Qt::Key_Right);
                fixture.settle();
            }
            ASSERT_EQ(fixture.pages()->pageIndex(), page + 1);
        }
        for (const QString &question : answered)
            EXPECT_EQ(fixture.gradeOfQuestion(question), RZSlideSetGradeCorrect) << question.toStdString();
        EXPECT_EQ(fixture.gradeOfQuestion(fixture.questionOnScreen()), RZSlideSetGradeUngraded);
    }
}

// However the next note came on screen, the buttons read its choices and the answer is its own.
TEST(RZMobileSlideshowViewControllerPages, TheChoiceButtonsFollowEveryWayToAnotherNote)
{
    const struct {
        const char *name;
        std::function<void(QuizFixture &)> move;
        qsizetype page;
    } moves[] = {
        { "a click on the right side, card by card",
            [](QuizFixture &fixture) {
                for (int click = 0; click < 8 && fixture.pages()->pageIndex() == 0; ++click) {
                    fixture.clickOnTheRightSide();
                    fixture.settle();
                }
            },
            1 },
        { "a swipe",
            [](QuizFixture &fixture) {
                fixture.swipe({ 0.8, 0.5, 0.2 });
                fixture.settle();
            },
            1 },
        // Turned to the next page and back within one drag, before the controller's move on
        // has ended.
        { "a swipe that turns back",
            [](QuizFixture &fixture) {
                fixture.swipe({ 0.9, 0.5, 0.1, 0.5, 0.9 });
            },
            0 },
        { "a jump over a note among the pages made small",
            [](QuizFixture &fixture) {
                QWidget *viewport = fixture.pages()->viewport();
                const QPointF centre = QRectF(viewport->rect()).center();
                QWheelEvent pinch(centre, viewport->mapToGlobal(centre), QPoint(), QPoint(0, -720), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
                QApplication::sendEvent(viewport, &pinch);
                fixture.settle();
                ASSERT_TRUE(fixture.pages()->inNavigationMode());
                fixture.swipe({ 0.95, 0.5, 0.05 });
                fixture.settle();
                fixture.clickOnTheRightSide();
                fixture.settle();
            },
            2 },
    };
    for (const auto &m : moves) {
        SCOPED_TRACE(m.name);
        QuizFixture fixture;
        ASSERT_NO_FATAL_FAILURE(fixture.studyCapitals(RZStandardSlideshowKindMultipleChoiceSharedChoices));
        const QString first = fixture.questionOnScreen();
        const int right = fixture.rightChoiceOnScreen();
        ASSERT_GE(right, 0);
        // The first note answered wrong, so that a right answer later is no leftover.
        fixture.choose(right == 0 ? 1 : 0);
        fixture.settle();
        ASSERT_EQ(fixture.gradeOfQuestion(first), RZSlideSetGradeIncorrect);
        ASSERT_EQ(fixture.pages()->slideViewIndex(), right + 1) << "the right answer is brought up";

        ASSERT_NO_FATAL_FAILURE(m.move(fixture));
        ASSERT_EQ(fixture.pages()->pageIndex(), m.page);
        ASSERT_FALSE(fixture.pages()->inNavigationMode());
        const QString shown = fixture.questionOnScreen();
        EXPECT_TRUE(fixture.buttonsReadTheCardsOnScreen());
        const int answer = fixture.rightChoiceOnScreen();
        ASSERT_GE(answer, 0);
        fixture.choose(answer);
        fixture.settle();
        EXPECT_EQ(fixture.gradeOfQuestion(shown), RZSlideSetGradeCorrect) << shown.toStdString();
        for (const QStringList &capital : kCapitals) {
            if (capital.first() != shown && capital.first() != first) {
                EXPECT_EQ(fixture.gradeOfQuestion(capital.first()), RZSlideSetGradeUngraded)
                    << capital.first().toStdString();
            }
        }
        if (shown != first) {
            EXPECT_EQ(fixture.gradeOfQuestion(first), RZSlideSetGradeIncorrect);
        }
        EXPECT_TRUE(fixture.buttonsReadTheCardsOnScreen());
    }
}

// The controller moves on by itself a moment after an answer; until the pages have turned, the
// card on screen is still the one answered, and a second answer is for it.
TEST(RZMobileSlideshowViewControllerPages, AnAnswerWhileThePagesTurnIsForTheCardStillOnScreen)
{
    QuizFixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.studyCapitals(RZStandardSlideshowKindMultipleChoice));
    fixture.slideshow()->setGradingAdvancesImmediately(true);
    const QString first = fixture.questionOnScreen();
    const int right = fixture.rightChoiceOnScreen();
    ASSERT_GE(right, 0);
    fixture.choose(right);
    fixture.driver->step(RZSlideController::kChoiceAdvanceDelay);
    ASSERT_EQ(fixture.controller()->slideSetOccurrenceIndex(), 1);
    ASSERT_EQ(fixture.pages()->pageIndex(), 0);
    ASSERT_EQ(fixture.questionOnScreen(), first);
    EXPECT_TRUE(fixture.buttonsReadTheCardsOnScreen());

    const int wrong = right == 0 ? 1 : 0;
    fixture.choose(wrong);
    fixture.settle();
    EXPECT_EQ(fixture.gradeOfQuestion(first), RZSlideSetGradeIncorrect);
    for (const QStringList &capital : kCapitals.mid(1))
        EXPECT_EQ(fixture.gradeOfQuestion(capital.first()), RZSlideSetGradeUngraded) << capital.first().toStdString();
    EXPECT_TRUE(fixture.buttonsReadTheCardsOnScreen());
}

// The letters press the buttons only in a quiz, only those that offer a choice, and only bare.
TEST(RZMobileSlideshowViewControllerPages, ALetterAnswersOnlyWhereItsButtonCould)
{
    QuizFixture fixture;
    RZManualCase *stack = fixture.stack(QStringLiteral("Capitals"));
    // Two wrong answers: A to C, not D or E.
    fixture.note(stack, { "France", "Paris", "Rome", "Lima" });
    fixture.note(stack, { "Peru", "Lima", "Paris", "Quito" });
    fixture.study(stack, RZStandardSlideshowKindMultipleChoice);
    const QList<QPushButton *> buttons = fixture.screen->multipleChoiceButtons();
    ASSERT_FALSE(buttons.at(3)->isEnabled());
    for (const int key : { Qt::Key_D, Qt::Key_E, Qt::Key_F }) {
        fixture.press(key);
        EXPECT_EQ(fixture.currentSet()->grade(), RZSlideSetGradeUngraded) << key;
    }
    fixture.press(Qt::Key_A, Qt::ShiftModifier);
    fixture.press(Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(fixture.currentSet()->grade(), RZSlideSetGradeUngraded);
    fixture.press(Qt::Key_C);
    EXPECT_NE(fixture.currentSet()->grade(), RZSlideSetGradeUngraded);
    EXPECT_TRUE(buttons.at(2)->isChecked());
    fixture.screen->exitSlideshow();
    fixture.driver->step(1);

    // Outside a quiz a letter is no answer.
    fixture.study(stack, RZStandardSlideshowKindSelectedCases);
    fixture.press(Qt::Key_A);
    EXPECT_EQ(fixture.currentSet()->grade(), RZSlideSetGradeUngraded);
}

// A sync that touches the session makes its cards anew; the buttons read what they now show.
TEST(RZMobileSlideshowViewControllerPages, AfterAMergeTheButtonsReadTheCardsMadeAnew)
{
    QuizFixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.studyCapitals(RZStandardSlideshowKindMultipleChoiceSharedChoices));
    const qsizetype page = fixture.pages()->pageIndex();
    RZNoteFacet *firstChoice = fixture.controller()->currentSlide()->orderedNoteFacets().value(1);
    ASSERT_NE(firstChoice, nullptr);
    // Another machine renamed the answer the first choice offers.
    firstChoice->setAllTextWithPlainText(QStringLiteral("Renamed elsewhere"));
    ns::NotificationCenter::defaultCenter().post(RZLibraryDidMergeSyncChangesNotification, fixture.library.get(),
        { { RZLibraryEntitiesKey, QStringList { QStringLiteral("RZNoteFacet"), QStringLiteral("RZSlideSet") } } });
    fixture.driver->step(0);
    ASSERT_EQ(fixture.pages()->pageIndex(), page);
    ASSERT_EQ(fixture.cardsOnScreen().value(QStringLiteral("A")), QStringLiteral("Renamed elsewhere"));
    EXPECT_TRUE(fixture.buttonsReadTheCardsOnScreen());
}
