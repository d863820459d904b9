#include "study/screens/RZCardOnScreen.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlide.h"
#include "model/RZSlideSetOccurrence.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/Presenter.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/SessionScreenTestSupport.h"
#include "study/screens/SlideshowTestSupport.h"

#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>

namespace
{

// Five sides to a note, each its own text, so that a card tells which note it shows.
const QList<QStringList> kCountries {
    { "Kenya", "Nairobi", "Mount Kenya", "Tea", "Safari" },
    { "Peru", "Lima", "Machu Picchu", "Potatoes", "Andes" },
    { "Japan", "Tokyo", "Mount Fuji", "Rice", "Sakura" },
    { "France", "Paris", "Eiffel Tower", "Cheese", "Loire" },
    { "Canada", "Ottawa", "Niagara Falls", "Maple syrup", "Rockies" },
    { "Norway", "Oslo", "Fjords", "Salmon", "Trolls" },
    { "Egypt", "Cairo", "Pyramids", "Nile", "Papyrus" },
    { "Italy", "Rome", "Colosseum", "Pasta", "Vespa" },
    { "India", "New Delhi", "Taj Mahal", "Chai", "Monsoon" },
    { "Chile", "Santiago", "Atacama", "Copper", "Easter Island" },
    { "Iceland", "Reykjavik", "Geysers", "Puffins", "Glaciers" },
    { "Mexico", "Mexico City", "Teotihuacan", "Tacos", "Mariachi" },
    { "Greece", "Athens", "Acropolis", "Olives", "Feta" },
    { "Vietnam", "Hanoi", "Ha Long Bay", "Pho", "Lanterns" },
    { "Brazil", "Brasilia", "Amazon", "Samba", "Coffee" },
    { "Morocco", "Rabat", "Atlas", "Couscous", "Souks" },
    { "Nepal", "Kathmandu", "Everest", "Momos", "Prayer flags" },
    { "Ireland", "Dublin", "Cliffs of Moher", "Shamrock", "Harps" },
};

// How the user brings the next card on: the arrow key, a click on the right side, a drag that
// flips the card up, a swipe to the next note, or one that turns to the note after it and back
// quicker than the slide controller follows.
enum class Move { Keys, Clicks, Drags, Swipe, SwipeThereAndBack };

const char *nameOf(Move move)
{
    switch (move) {
    case Move::Keys:
        return "keys";
    case Move::Clicks:
        return "clicks";
    case Move::Drags:
        return "drags";
    case Move::Swipe:
        return "a swipe";
    case Move::SwipeThereAndBack:
        return "a swipe there and back";
    }
    return "";
}

// What the user does to the card on screen.
enum class Action { CtrlF, FlagButton, UpKey, LowerRightClick, ChangeGrade, ChoiceLetter, ChoiceButton, Sound };

const char *nameOf(Action action)
{
    switch (action) {
    case Action::CtrlF:
        return "Ctrl+F";
    case Action::FlagButton:
        return "the flag button";
    case Action::UpKey:
        return "Up";
    case Action::LowerRightClick:
        return "a click on the lower right";
    case Action::ChangeGrade:
        return "Change Grade for Schedule";
    case Action::ChoiceLetter:
        return "the letter of a choice";
    case Action::ChoiceButton:
        return "a click on a choice";
    case Action::Sound:
        return "a click on the top centre";
    }
    return "";
}

struct CardFixture;

// A kind of session, and what the library needs for it to hold the countries.
struct SessionKind {
    const char *name;
    int kind;
    bool quiz;
    std::function<RZCase *(CardFixture &)> prepare;
};

// A session of the countries on screen, in a window of the idiom on a screen of 1,024 by 600,
// its sounds spoken by a stand-in.
struct CardFixture : SessionFixture {
    const ui::IdiomScope idiom;
    slideshowtest::FakeMedia media;
    RZManualCase *countries = stack(QStringLiteral("Countries"));
    QList<RZNote *> notes;

    explicit CardFixture(ui::Device::Idiom idiomOfWindow)
        : idiom(idiomOfWindow)
    {
        driver->window()->resize(idiomOfWindow == ui::Device::Idiom::Phone ? QSize(390, 600) : QSize(1024, 600));
        for (const QStringList &sides : kCountries)
            notes.append(note(countries, sides));
        screen = sessionScreen();
        screen->view();
        pages()->setMediaBackend(media.backend());
    }

    void begin(const SessionKind &session)
    {
        RZCase *studied = session.prepare(*this);
        ASSERT_NO_FATAL_FAILURE(study(studied, session.kind));
        ASSERT_EQ(slideshow()->multipleChoiceQuiz(), session.quiz);
        ASSERT_GE(controller()->slideSetOccurrences().size(), kCountries.size() - 1);
        driver->step(1);
    }

    RZNote *noteShowing(const QString &text) const
    {
        for (RZNote *candidate : notes) {
            const QList<RZNoteFacet *> sides = candidate->noteFacets();
            if (std::any_of(
                    sides.cbegin(), sides.cend(), [&](const RZNoteFacet *side) { return side->plainString() == text; }))
                return candidate;
        }
        return nullptr;
    }
    QList<RZSlideView *> cardsOnScreen() const { return pages()->slideViewsForSlideSet(pages()->pageIndex()); }
    // The note whose side the page's first card asks about.
    RZNote *noteOnScreen() const
    {
        const QList<RZSlideView *> cards = cardsOnScreen();
        return cards.isEmpty() ? nullptr : noteShowing(cards.first()->speakableText());
    }
    RZSlideSet *setOnScreen() const
    {
        const RZSlideSetOccurrence *shown = controller()->slideSetOccurrences().value(pages()->pageIndex());
        return shown ? shown->slideSet() : nullptr;
    }
    // The card after the question that shows another note's side, where one does; else the
    // card after the question.
    qsizetype cardToGoTo() const
    {
        const QList<RZSlideView *> cards = cardsOnScreen();
        for (qsizetype index = 1; index < cards.size(); ++index) {
            if (noteShowing(cards.at(index)->speakableText()) != noteOnScreen())
                return index;
        }
        return 1;
    }

    // Steps the clock a frame at a time until the pages show what the user waits to see, and no
    // longer: the user acts as soon as the card shows.
    bool until(const std::function<bool()> &shown)
    {
        for (int frame = 0; frame < 120 && !shown(); ++frame)
            driver->step(1.0 / 60);
        return shown();
    }
    void forward(Move move)
    {
        const qsizetype page = pages()->pageIndex();
        const qsizetype card = pages()->slideViewIndex();
        switch (move) {
        case Move::Keys:
            press(Qt::Key_Right);
            break;
        case Move::Clicks:
            clickOnTheRightSide();
            break;
        case Move::Drags:
            drag({ { 0.5, 0.7 }, { 0.5, 0.5 }, { 0.5, 0.3 } });
            break;
        case Move::Swipe:
        case Move::SwipeThereAndBack:
            swipe({ 0.8, 0.5, 0.2 });
            break;
        }
        EXPECT_TRUE(until([&] { return pages()->pageIndex() != page || pages()->slideViewIndex() != card; }))
            << nameOf(move) << " moved nothing";
    }
    // To the next note, and there on to a card after its question, as the move goes.
    void moveOn(Move move)
    {
        const qsizetype page = pages()->pageIndex();
        // A drag flips cards only: the next note comes on with a swipe.
        const Move paging = move == Move::Drags ? Move::Swipe : move;
        for (int input = 0; input < 8 && pages()->pageIndex() == page; ++input)
            forward(paging);
        ASSERT_EQ(pages()->pageIndex(), page + 1);
        if (move == Move::Swipe)
            return;
        if (move == Move::SwipeThereAndBack) {
            // At rest on the note, the user turns to the one after and back: the controller goes
            // on with the pages and waits to come back.
            driver->step(1);
            swipe({ 0.9, 0.5, 0.1, 0.5, 0.9 });
            ASSERT_EQ(pages()->pageIndex(), page + 1);
            return;
        }
        const qsizetype card = cardToGoTo();
        for (int input = 0; input < 8 && pages()->slideViewIndex() < card; ++input)
            forward(move);
        ASSERT_EQ(pages()->slideViewIndex(), card);
    }

    void act(Action action)
    {
        switch (action) {
        case Action::CtrlF:
            press(Qt::Key_F, Qt::ControlModifier);
            break;
        case Action::FlagButton:
            ASSERT_TRUE(driver->click(QStringLiteral("flagButton")));
            break;
        case Action::UpKey:
            // The question turns to its answer first.
            press(Qt::Key_Up);
            if (setOnScreen()->grade() == RZSlideSetGradeUngraded)
                press(Qt::Key_Up);
            break;
        case Action::LowerRightClick:
            clickOnThePages(slideshowlayout::tapRegions(pages()->viewSize()).bottomRight.center());
            break;
        case Action::ChangeGrade:
            ASSERT_TRUE(driver->click(QStringLiteral("gradeButton")));
            ASSERT_TRUE(ui::Presenter::shared().press(QStringLiteral("Change Grade for Schedule")));
            break;
        case Action::ChoiceLetter:
            press(Qt::Key_A + choiceOnScreen());
            break;
        case Action::ChoiceButton:
            ASSERT_TRUE(driver->click(screen->multipleChoiceButtons().value(choiceOnScreen())));
            break;
        case Action::Sound:
            clickOnThePages(slideshowlayout::tapRegions(pages()->viewSize()).topCentre.center());
            break;
        }
    }
    // The choice the card on screen shows; on the question, the first.
    int choiceOnScreen() const { return int(std::max<qsizetype>(pages()->slideViewIndex() - 1, 0)); }

    QList<bool> flags() const
    {
        QList<bool> flagged;
        for (const RZNote *each : notes)
            flagged.append(each->isFlagged());
        return flagged;
    }
    QList<int> grades() const
    {
        QList<int> graded;
        for (const RZSlideSetOccurrence *occurrence : controller()->slideSetOccurrences())
            graded.append(occurrence->slideSet()->grade());
        return graded;
    }
    QString spoken() const { return media.log->calls.isEmpty() ? QString() : media.log->calls.last(); }
};

const QList<SessionKind> &sessionKinds()
{
    static const QList<SessionKind> kinds {
        { "every note of the stack", RZStandardSlideshowKindSelectedCases, false,
            [](CardFixture &fixture) { return fixture.countries; } },
        { "the due notes", RZStandardSlideshowKindAllDueNotes, false,
            [](CardFixture &fixture) {
                for (RZNote *note : fixture.notes)
                    CardFixture::makeDue(note);
                return fixture.countries;
            } },
        { "the due notes of the stack", RZStandardSlideshowKindDueInSelectedCases, false,
            [](CardFixture &fixture) {
                for (RZNote *note : fixture.notes)
                    CardFixture::makeDue(note);
                return fixture.countries;
            } },
        { "the second side asked", RZStandardSlideshowKindSelectedCasesWithSecondPrompt, false,
            [](CardFixture &fixture) { return fixture.countries; } },
        { "the flagged notes", RZStandardSlideshowKindSelectedCases, false,
            [](CardFixture &fixture) -> RZCase * {
                for (RZNote *note : fixture.notes)
                    note->setIsFlagged(true);
                return fixture.builtIn(RZSmartCase::RZFlaggedSmartCase);
            } },
        { "custom: all notes but one", RZStandardSlideshowKindCustom, false,
            [](CardFixture &fixture) {
                RZSlideshow *custom = fixture.slideshow();
                custom->setNoteSource(RZSlideshowNoteSourceSelectedCases);
                custom->setMultipleChoiceQuiz(false);
                custom->setLimitNotes(true);
                custom->setMaximumNotes(int(kCountries.size()) - 1);
                return fixture.countries;
            } },
        { "multiple choice", RZStandardSlideshowKindMultipleChoice, true,
            [](CardFixture &fixture) { return fixture.countries; } },
        { "multiple choice among other notes' answers", RZStandardSlideshowKindMultipleChoiceSharedChoices, true,
            [](CardFixture &fixture) { return fixture.countries; } },
    };
    return kinds;
}

// Moves through a session of each kind by each move in turn, in both idioms, and does each
// action to the card each move brought on: it acts on that card's note and set alone, and what
// the controls show is that card's.
void expectActionsLandOnTheCardOnScreen(
    const QList<Action> &actions, const std::function<void(CardFixture &, Action)> &expectLanded)
{
    for (const ui::Device::Idiom idiom : { ui::Device::Idiom::Pad, ui::Device::Idiom::Phone }) {
        for (const SessionKind &session : sessionKinds()) {
            SCOPED_TRACE(
                testing::Message() << (idiom == ui::Device::Idiom::Phone ? "phone" : "pad") << ", " << session.name);
            CardFixture fixture(idiom);
            ASSERT_NO_FATAL_FAILURE(fixture.begin(session));
            for (const Action action : actions) {
                const bool choosing = action == Action::ChoiceLetter || action == Action::ChoiceButton;
                if (choosing && !session.quiz)
                    continue;
                SCOPED_TRACE(nameOf(action));
                // The grade light shows once a card has a grade.
                if (action == Action::ChangeGrade) {
                    for (const RZSlideSetOccurrence *occurrence : fixture.controller()->slideSetOccurrences()) {
                        if (occurrence->slideSet()->grade() == RZSlideSetGradeUngraded)
                            occurrence->slideSet()->setGrade(RZSlideSetGradeCorrect);
                    }
                }
                for (const Move move :
                    { Move::Keys, Move::Clicks, Move::Drags, Move::Swipe, Move::SwipeThereAndBack }) {
                    SCOPED_TRACE(nameOf(move));
                    ASSERT_NO_FATAL_FAILURE(fixture.moveOn(move));
                    RZNote *shown = fixture.noteOnScreen();
                    ASSERT_NE(shown, nullptr);
                    EXPECT_EQ(fixture.screen->flagButtonIsSelected(), shown->isFlagged());
                    EXPECT_EQ(fixture.screen->gradeLightGrade(), fixture.setOnScreen()->grade());
                    if (!session.quiz) {
                        EXPECT_TRUE(fixture.screen->countLabelText().endsWith(
                            QStringLiteral(" %1|%2")
                                .arg(fixture.pages()->pageIndex() + 1)
                                .arg(fixture.controller()->slideSetOccurrences().size())))
                            << fixture.screen->countLabelText().toStdString();
                    }
                    const qsizetype page = fixture.pages()->pageIndex();
                    ASSERT_NO_FATAL_FAILURE(expectLanded(fixture, action));
                    fixture.driver->step(2);
                    EXPECT_EQ(fixture.pages()->pageIndex(), page) << "the session went to another note by itself";
                }
            }
        }
    }
}

// What changed of the notes' flags and the sets' grades while `act` ran: the indexes of the
// notes and occurrences that changed.
struct Changed {
    QList<qsizetype> notes;
    QList<qsizetype> occurrences;
};

Changed whatChanged(CardFixture &fixture, const std::function<void()> &act)
{
    const QList<bool> flags = fixture.flags();
    const QList<int> grades = fixture.grades();
    act();
    Changed changed;
    const QList<bool> flagsAfter = fixture.flags();
    for (qsizetype index = 0; index < flags.size(); ++index) {
        if (flagsAfter.at(index) != flags.at(index))
            changed.notes.append(index);
    }
    const QList<int> gradesAfter = fixture.grades();
    for (qsizetype index = 0; index < grades.size(); ++index) {
        if (gradesAfter.value(index) != grades.at(index))
            changed.occurrences.append(index);
    }
    return changed;
}

} // namespace

// Ctrl+F and the flag button flag the note of the card on screen, also where the card shows
// another note's answer among a quiz's choices, and the button then shows its flag.
TEST(RZCardOnScreen, FlaggingFlagsTheNoteOnScreen)
{
    if (!onScreenOfSize(QSize(1024, 600)))
        return;
    expectActionsLandOnTheCardOnScreen({ Action::CtrlF, Action::FlagButton }, [](CardFixture &fixture, Action action) {
        RZNote *shown = fixture.noteOnScreen();
        const bool flagged = shown->isFlagged();
        const Changed changed = whatChanged(fixture, [&] { fixture.act(action); });
        EXPECT_EQ(changed.notes, QList<qsizetype> { fixture.notes.indexOf(shown) })
            << "on screen: " << shown->noteFacets().first()->plainString().toStdString();
        EXPECT_NE(shown->isFlagged(), flagged);
        EXPECT_EQ(fixture.screen->flagButtonIsSelected(), shown->isFlagged());
        EXPECT_TRUE(changed.occurrences.isEmpty());
    });
}

// Up, a click on the lower right and the grade light's Change Grade for Schedule grade the set
// on screen, and no other.
TEST(RZCardOnScreen, GradingGradesTheSetOnScreen)
{
    if (!onScreenOfSize(QSize(1024, 600)))
        return;
    expectActionsLandOnTheCardOnScreen(
        { Action::UpKey, Action::LowerRightClick, Action::ChangeGrade }, [](CardFixture &fixture, Action action) {
            const qsizetype page = fixture.pages()->pageIndex();
            const Changed changed = whatChanged(fixture, [&] { fixture.act(action); });
            EXPECT_EQ(changed.occurrences, QList<qsizetype> { page });
            const int expected = action == Action::ChangeGrade ? RZSlideSetGradeIncorrect : RZSlideSetGradeCorrect;
            EXPECT_EQ(fixture.setOnScreen()->grade(), expected);
            fixture.driver->step(1);
            EXPECT_EQ(fixture.screen->gradeLightGrade(), expected);
            EXPECT_TRUE(changed.notes.isEmpty());
        });
}

// A quiz's choice, by its letter or its button, answers the question on screen.
TEST(RZCardOnScreen, AChoiceAnswersTheQuestionOnScreen)
{
    if (!onScreenOfSize(QSize(1024, 600)))
        return;
    expectActionsLandOnTheCardOnScreen(
        { Action::ChoiceLetter, Action::ChoiceButton }, [](CardFixture &fixture, Action action) {
            const qsizetype page = fixture.pages()->pageIndex();
            const int choice = fixture.choiceOnScreen();
            const QString chosen = fixture.cardsOnScreen().value(choice + 1)->speakableText();
            const Changed changed = whatChanged(fixture, [&] { fixture.act(action); });
            EXPECT_EQ(changed.occurrences, QList<qsizetype> { page });
            const bool right
                = fixture.setOnScreen()->slides().value(0)->correctResponseNoteFacet()->plainString() == chosen;
            EXPECT_EQ(fixture.setOnScreen()->grade(), right ? RZSlideSetGradeCorrect : RZSlideSetGradeIncorrect)
                << chosen.toStdString();
            EXPECT_TRUE(fixture.screen->multipleChoiceButtons().at(choice)->isChecked());
            EXPECT_TRUE(changed.notes.isEmpty());
        });
}

// A click on the top centre speaks the card on screen.
TEST(RZCardOnScreen, TheCardOnScreenIsTheOneSpoken)
{
    if (!onScreenOfSize(QSize(1024, 600)))
        return;
    expectActionsLandOnTheCardOnScreen({ Action::Sound }, [](CardFixture &fixture, Action action) {
        const QString text = fixture.pages()->currentSlideView()->speakableText();
        const Changed changed = whatChanged(fixture, [&] { fixture.act(action); });
        EXPECT_TRUE(fixture.spoken().startsWith(QStringLiteral("speak %1 [").arg(text)))
            << fixture.spoken().toStdString();
        EXPECT_TRUE(changed.notes.isEmpty());
        EXPECT_TRUE(changed.occurrences.isEmpty());
    });
}
