#include "app/RZAppDelegate.h"
#include "app/RZFirstLaunchViewController.h"
#include "app/RZMainWindow.h"
#include "app/RZWalkTestSupport.h"
#include "exchange/RZTavloraArchiveImporter.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSlideSet.h"
#include "model/RZStudyEvent.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZScheduleProgress.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/IdiomScope.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TestDriver.h"
#include "store/RZLibraryTestSupport.h"
#include "store/cases/RZCasesController.h"
#include "study/RZSlideshowStatisticsTexts.h"
#include "study/screens/RZMobileSlideshowViewController.h"
#include "study/screens/RZSessionScreenRules.h"
#include "study/screens/RZSlideView.h"
#include "study/screens/RZSlideshowChooserViewController.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

namespace
{

// A student on the phone idiom: starts with a library where some notes are due, opens the
// study chooser from the cases list, studies all due notes by keyboard to the results page,
// and closes the session; the answers and schedules are in the library afterwards.
struct StudyWalk : walk::Walk {
    // The fronts of the due notes, and of those that are not.
    const QStringList due { "casa", "perro", "gato", "Hund" };
    const QStringList notDue { "pez", "Katze" };
    // The begin dates of the front prompts' schedules before the session, by front.
    QHash<QString, QDateTime> beginDates;

    StudyWalk()
        : Walk({ .libraryTime = LibraryTime::Stepped })
    {
    }

    void SetUp() override
    {
        Walk::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeLibrary());
        for (const auto &[title, words] : std::initializer_list<std::pair<QString, QStringList>> {
                 { "Spanish", { "casa|house", "perro|dog", "gato|cat", "pez|fish" } },
                 { "German", { "Hund|dog", "Katze|cat" } } }) {
            auto *stack = files.context()->insertNewObject<RZManualCase>(RZManualCase::kEntityName);
            stack->setTitle(title);
            stack->setUserCreated(true);
            stack->setUserCanEdit(true);
            stack->setStudyScheduler(std::make_shared<RZLongTermStudyScheduler>());
            for (const QString &pair : words) {
                auto *note = files.context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
                for (const QString &side : pair.split('|'))
                    note->addNoteFacet()->setAllTextWithPlainText(side);
                note->setOrderPriority(float(stack->notes().size() + 1));
                note->setManualCase(stack);
                note->updateFacetPermutations();
                if (due.contains(pair.section('|', 0, 0)))
                    frontPrompt(note)->setIsDueForStudy(true);
            }
        }
        files.library->saveAndWait();
        for (ns::ManagedObject *object :
            rz::fetchObjectsForEntityWithName(*files.context(), QStringLiteral("RZNote"))) {
            auto *note = dynamic_cast<RZNote *>(object);
            ASSERT_TRUE(note && frontPrompt(note)->scheduleProgress());
            beginDates.insert(front(note), frontPrompt(note)->scheduleProgress()->beginDate());
        }
        files.library.reset();
    }
    // Lets the card animations and the controller's transition run out.
    void settle() { walk::advance(clock, 1); }

    void launch() { ASSERT_TRUE(walk::launchReady(app, files.root(), clock)); }

    // Launches the program, opens the study chooser from the cases list and starts "All Due
    // Notes"; answers the session screen once its first card is up.
    RZMobileSlideshowViewController *studyAllDueNotes()
    {
        launch();
        if (!pump([&] { return walk::shown<ui::TableView>(app->window(), "casesTable"); }))
            return nullptr;
        return walk::studyFromCasesList(*app, clock, QStringLiteral("All Due Notes"));
    }
    // Ends the program and reads its library afresh.
    void reopenLibrary() { walk::reopenLibrary(app, clock, files); }
    RZNote *noteReading(const QString &word) const
    {
        for (ns::ManagedObject *object :
            rz::fetchObjectsForEntityWithName(*files.context(), QStringLiteral("RZNote"))) {
            auto *note = dynamic_cast<RZNote *>(object);
            if (note && front(note) == word)
                return note;
        }
        return nullptr;
    }

    // Closes the window with the answered card still on screen, alone or under something the
    // session opened over it (a film player); either way the answer is in the library afterwards.
    void quitWithAnAnswerOnScreen(bool withPlayerOpen)
    {
        RZMobileSlideshowViewController *screen = studyAllDueNotes();
        ASSERT_TRUE(screen);
        const QString word = front(screen->slideController()->currentSlideSet()->note());
        // Return turns the card to its answer, which Up grades.
        press(Qt::Key_Return);
        press(Qt::Key_Up);
        settle();
        if (withPlayerOpen) {
            screen->presentViewController(new ui::ViewController(screen), false);
            ASSERT_TRUE(screen->presentedViewController());
        }

        bool quit = false;
        app->setQuitAction([&quit] { quit = true; });
        app->window()->close();
        ASSERT_TRUE(pump([&] { return quit; }));
        EXPECT_TRUE(ui::Presenter::shared().modals().isEmpty());
        reopenLibrary();
        RZNote *note = noteReading(word);
        ASSERT_TRUE(note);
        const RZStudyEventValues events = RZStudyEvent::studyEventValues(frontPrompt(note)->postResetStudyEvents());
        ASSERT_EQ(events.size(), 1);
        EXPECT_TRUE(events.first().answeredCorrectly);
        EXPECT_FALSE(frontPrompt(note)->isDueForStudy());
    }

    // A key as the keyboard delivers it: to the widget that has the focus.
    static void press(int key)
    {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        ui::TestDriver::pressKey(focus, key);
    }

    static QString front(const RZNote *note) { return note->noteFacets().first()->plainString(); }
    // The prompt that asks the note's first facet.
    static RZFacetPermutation *frontPrompt(const RZNote *note)
    {
        for (RZFacetPermutation *prompt : note->facetPermutations()) {
            if (prompt->promptFacet() == note->noteFacets().first())
                return prompt;
        }
        return nullptr;
    }
};

TEST_F(StudyWalk, AllDueNotesStudiedByKeyboardToTheResultsAndSaved)
{
    RZMobileSlideshowViewController *screen = studyAllDueNotes();
    ASSERT_TRUE(screen);
    RZSlideController *session = screen->slideController();
    ASSERT_EQ(session->slideSetOccurrences().size(), due.size());

    // Each card is turned with Return, answered with Up or Down, every third one wrong, and left
    // with Right until the results page comes.
    QHash<QString, QList<bool>> answers;
    int turn = 0;
    for (int key = 0; key < 100 && screen->slideshowView()->currentSlideView(); ++key) {
        if (session->canGradeCurrentSlideSet() && session->currentSlideSet()->grade() == 0) {
            const qsizetype occurrence = session->slideSetOccurrenceIndex();
            const bool correct = turn++ % 3 != 1;
            answers[front(session->currentSlideSet()->note())].append(correct);
            press(Qt::Key_Return);
            settle();
            press(correct ? Qt::Key_Up : Qt::Key_Down);
            settle();
            // A grade may move on by itself.
            if (session->slideSetOccurrenceIndex() != occurrence)
                continue;
        }
        press(Qt::Key_Right);
        settle();
    }
    ASSERT_EQ(screen->slideshowView()->currentSlideView(), nullptr)
        << "the results page never came; at " << session->slideSetOccurrenceIndex() << " of "
        << session->slideSetOccurrences().size();
    EXPECT_EQ(screen->slideshowView()->pageIndex(), session->slideSetOccurrences().size());
    EXPECT_EQ(QStringList(answers.keyBegin(), answers.keyEnd()).size(), due.size());
    for (const QString &front : due)
        EXPECT_EQ(answers.value(front).size(), 1) << front.toStdString();

    // The results page shows the counts of the answers given.
    const int wrong
        = int(std::count_if(answers.cbegin(), answers.cend(), [](const QList<bool> &a) { return !a.first(); }));
    const RZSlideshowStatisticsTexts texts = RZSlideshowStatisticsTexts::textsForCounts(due.size() - wrong, wrong, 0);
    QWidget *results = screen->statisticsViewController()->view();
    ASSERT_TRUE(results->isVisible());
    const auto *correctScore = walk::shown<QLabel>(results, "correctScorePhoneLabel");
    const auto *incorrectScore = walk::shown<QLabel>(results, "incorrectScorePhoneLabel");
    ASSERT_TRUE(correctScore && incorrectScore);
    EXPECT_EQ(correctScore->text(), texts.correctScore);
    EXPECT_EQ(incorrectScore->text(), texts.incorrectScore);

    // Closing the session commits it; the program ends, and the library read afresh has
    // every answer and the schedule its stack's scheduler gives for them.
    auto *close = walk::shown<QToolButton>(screen->view(), "exitButton");
    ASSERT_TRUE(close);
    close->click();
    ASSERT_TRUE(pump([&] { return !screen->isVisible(); }));
    reopenLibrary();
    int studied = 0;
    for (ns::ManagedObject *object :
        rz::fetchObjectsForEntityWithName(*files.context(), QStringLiteral("RZFacetPermutation"))) {
        auto *prompt = dynamic_cast<RZFacetPermutation *>(object);
        if (!prompt || frontPrompt(prompt->note()) != prompt)
            continue;
        const QString word = front(prompt->note());
        SCOPED_TRACE(word.toStdString());
        const RZStudyEventValues events = RZStudyEvent::studyEventValues(prompt->postResetStudyEvents());
        QList<bool> given;
        for (const RZStudyEventValue &event : events)
            given.append(event.answeredCorrectly);
        EXPECT_EQ(given, answers.value(word));
        if (events.isEmpty()) {
            EXPECT_TRUE(notDue.contains(word));
            continue;
        }
        ++studied;
        ASSERT_TRUE(beginDates.contains(word));
        const std::unique_ptr<RZScheduleProgress> expected = prompt->studyScheduler()->scheduleProgressFromStudyEvents(
            events, std::min(beginDates.value(word), events.first().date));
        ASSERT_TRUE(prompt->scheduleProgress());
        EXPECT_TRUE(expected->isEquivalentTo(prompt->scheduleProgress()));
        EXPECT_EQ(prompt->nextDueForStudyDate(), expected->dueDate());
        EXPECT_FALSE(prompt->isDueForStudy());
    }
    EXPECT_EQ(studied, due.size());
}

TEST_F(StudyWalk, QuittingInTheMiddleOfASessionKeepsTheAnswerOnScreen)
{
    quitWithAnAnswerOnScreen(false);
}

TEST_F(StudyWalk, QuittingWithAPlayerOpenOverTheSessionKeepsTheAnswerUnderIt)
{
    quitWithAnAnswerOnScreen(true);
}

// A user of the default window, pad idiom, with the sample notes: opens the stack "World
// Capitals", starts "Quiz with Shared Choices" and answers three notes by the keys alone, each
// by the letter of the button that reads its right answer, going on with the arrow.
struct PadQuizWalk : walk::Walk {
    // The countries of the sample stack and their capitals.
    const QHash<QString, QString> capitals { { "France", "Paris" }, { "Japan", "Tokyo" }, { "Kenya", "Nairobi" },
        { "Peru", "Lima" }, { "Canada", "Ottawa" }, { "Norway", "Oslo" } };

    PadQuizWalk()
        : Walk({ .idiom = ui::Device::Idiom::Pad, .libraryTime = LibraryTime::Stepped })
    {
    }

    void SetUp() override
    {
        Walk::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeLibrary());
        const QString samples = ns::Bundle::main().pathForResource(
            RZFirstLaunchViewController::kSampleDataName, RZFirstLaunchViewController::kSampleDataType);
        ASSERT_FALSE(samples.isEmpty());
        RZTavloraArchiveImporter importer;
        ns::Error error;
        ASSERT_TRUE(importer.importFromPath(samples, files.library.get(), &error))
            << error.debugDescription().toStdString();
        files.library->saveAndWait();
        files.library.reset();
    }

    // The right answer to the question of a card, which may ask either side of a note.
    QString answerTo(const QString &question) const
    {
        return capitals.contains(question) ? capitals.value(question) : capitals.key(question);
    }
    void openCase(const QString &title)
    {
        ASSERT_TRUE(pump([&] { return shown<ui::TableView>("casesTable"); }));
        ASSERT_TRUE(walk::clickRow(shown<ui::TableView>("casesTable"), title));
        walk::settle(clock);
    }
    // The note that asks the question, on either of its sides.
    RZNote *noteAsking(const QString &question) const
    {
        ns::ManagedObjectContext *context = app->library()->library()->managedObjectContext();
        RZNote *note = walk::noteReading(context, question);
        return note ? note : walk::noteReading(context, answerTo(question));
    }
    // The answers of the note, by their identifiers; the samples come with some of their own.
    static QHash<QString, bool> answers(const RZNote *note)
    {
        QHash<QString, bool> given;
        for (const RZStudyEvent *event : note->studyEvents())
            given.insert(event->uniqueId(), event->answeredCorrectly());
        return given;
    }
};

TEST_F(PadQuizWalk, ThreeNotesOfTheCapitalsAnsweredRightByTheKeysShowThreeTicks)
{
    ASSERT_TRUE(walk::launchReady(app, files.root(), clock));
    openCase("Sample Notes");
    openCase("World Capitals");
    ASSERT_TRUE(walk::browserLoaded(*app, clock));
    auto *study = shown<QPushButton>("studyButton");
    ASSERT_TRUE(study && study->isEnabled());
    study->click();
    RZMobileSlideshowViewController *screen
        = walk::chooseStudy(*app, clock, QStringLiteral("Quiz with Shared Choices"));
    ASSERT_TRUE(screen);
    QHash<QString, QHash<QString, bool>> answersBefore;
    for (const QString &country : capitals.keys()) {
        const RZNote *note = noteAsking(country);
        ASSERT_TRUE(note) << country.toStdString();
        answersBefore.insert(country, answers(note));
    }
    RZSlideshowView *pages = screen->slideshowView();
    const QList<QPushButton *> buttons = screen->multipleChoiceButtons();
    ASSERT_EQ(buttons.size(), rzsession::kNumberOfChoiceButtons);

    QStringList questions;
    int ticks = 0;
    for (int note = 0; note < 3; ++note) {
        SCOPED_TRACE(note);
        const RZSlideView *card = pages->currentSlideView();
        ASSERT_TRUE(card);
        ASSERT_EQ(card->role(), rzsession::multipleChoiceRoleLabels().first());
        const QString question = card->speakableText();
        const QString answer = answerTo(question);
        ASSERT_FALSE(answer.isEmpty()) << question.toStdString();
        questions.append(question);

        // The letter of the button that reads the right answer.
        int letter = -1;
        for (int tag = 0; tag < buttons.size(); ++tag) {
            if (buttons.at(tag)->isEnabled() && buttons.at(tag)->text() == rzsession::choiceButtonTitle(tag, answer))
                letter = tag;
        }
        ASSERT_GE(letter, 0) << "no button reads " << answer.toStdString() << " for " << question.toStdString();
        StudyWalk::press(Qt::Key_A + letter);
        walk::advance(clock, 1);
        auto *light = walk::shown<QToolButton>(screen->view(), "gradeButton");
        const bool tick = light && light->text() == "✓" && !screen->multipleChoiceCorrectBadge()->isHidden()
            && screen->multipleChoiceIncorrectBadge()->isHidden();
        EXPECT_TRUE(tick) << question.toStdString();
        ticks += tick ? 1 : 0;

        // On through the choices until the next note's question shows.
        const qsizetype page = pages->pageIndex();
        for (int key = 0; key < 10 && pages->pageIndex() == page; ++key) {
            StudyWalk::press(Qt::Key_Right);
            walk::advance(clock, 1);
        }
        ASSERT_EQ(pages->pageIndex(), page + 1);
    }
    EXPECT_EQ(ticks, 3);

    // Closed, the session has one new answer in the library for each of the three, right,
    // and none for the others.
    auto *close = walk::shown<QToolButton>(screen->view(), "exitButton");
    ASSERT_TRUE(close);
    close->click();
    ASSERT_TRUE(pump([&] { return !screen->isVisible(); }));
    for (const QString &country : capitals.keys()) {
        SCOPED_TRACE(country.toStdString());
        const RZNote *note = noteAsking(country);
        ASSERT_TRUE(note);
        QList<bool> added;
        const QHash<QString, bool> before = answersBefore.value(country);
        const QHash<QString, bool> after = answers(note);
        for (auto answer = after.cbegin(); answer != after.cend(); ++answer) {
            if (!before.contains(answer.key()))
                added.append(answer.value());
        }
        const bool asked = questions.contains(country) || questions.contains(capitals.value(country));
        EXPECT_EQ(added, asked ? QList<bool> { true } : QList<bool> {});
    }
}

} // namespace
