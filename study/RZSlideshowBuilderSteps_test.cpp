// Builds of sessions over libraries larger than one step of a build, and builds in steps: a
// limited session is the unlimited one cut short, the steps read every note once in order,
// and a cancelled build leaves the session it would have replaced.

#include "study/RZSlideController.h"
#include "study/RZSlideshowBuilder.h"

#include "study/StudyTestSupport.h"

#include "model/RZMediaFile.h"
#include "model/schedulers/RZCyclicStudyScheduler.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

namespace
{

using studytest::Facet;
using studytest::StudyFixture;

constexpr quint32 kSeed = 20260310;

QStringList buildSession(StudyFixture &fixture, const QList<RZCase *> &cases)
{
    fixture.random.seed(kSeed);
    RZSlideshowBuilder builder(fixture.slideshow, &fixture.random);
    builder.setSelectedCases(cases);
    builder.build();
    return fixture.session();
}

// A stack of notes with a front, a back and a false answer, under the scheduler, each note
// answered a different number of times over the days before now, right and wrong, so that
// due dates, retention and wrong answers in a row differ from note to note; the prompts
// past their due dates are due. Saved.
RZManualCase *answeredStack(StudyFixture &fixture, std::shared_ptr<RZStudyScheduler> scheduler, int noteCount)
{
    RZManualCase *stack = fixture.addStack(QStringLiteral("Stack"), 1, false);
    stack->setStudyScheduler(std::move(scheduler));
    QList<RZNote *> notes;
    for (int i = 0; i < noteCount; ++i) {
        notes.append(fixture.addNote(stack,
            { { QStringLiteral("front %1").arg(i) }, { QStringLiteral("back %1").arg(i) },
                { QStringLiteral("wrong %1").arg(i), false, false } }));
    }
    for (int day = 0; day < 6; ++day) {
        for (int i = 0; i < noteCount; ++i) {
            if (i % 6 >= day)
                fixture.prompt(notes.at(i), (i + day) % 2)->updateScheduleForCorrectResponse((i * 7 + day) % 3 != 0);
        }
        fixture.clock.advance(86400);
    }
    fixture.clock.advance(4 * 86400);
    for (RZNote *note : std::as_const(notes)) {
        for (RZFacetPermutation *prompt : note->facetPermutations()) {
            const QDateTime due = prompt->nextDueForStudyDate();
            prompt->setIsDueForStudy(!due.isValid() || due <= ns::Clock::now());
        }
    }
    EXPECT_TRUE(fixture.stack.context->save(nullptr));
    return stack;
}

TEST(RZSlideshowBuilderSteps, ALimitedSessionStudiesWhatTheUnlimitedOneBeginsWith)
{
    struct Scheduler {
        const char *name;
        std::function<std::shared_ptr<RZStudyScheduler>()> make;
    };
    const QList<Scheduler> schedulers {
        { "long-term", [] { return std::make_shared<RZLongTermStudyScheduler>(); } },
        { "regular", [] { return std::make_shared<RZRegularStudyScheduler>(); } },
        { "cyclic", [] { return std::make_shared<RZCyclicStudyScheduler>(); } },
        { "targeted", [] { return std::make_shared<RZTargetedStudyScheduler>(); } },
    };
    struct Kind {
        const char *name;
        int noteOrder;
        bool onlyDue;
        bool multipleChoice;
        bool sharedChoices;
        int promptSelectionMode;
    };
    const QList<Kind> kinds {
        { "longest due first", RZSlideshowNoteOrderLongestDueFirst, false, false, false, 0 },
        { "due, longest due last", RZSlideshowNoteOrderLongestDueLast, true, false, false, 0 },
        { "best known first, random prompts", RZSlideshowNoteOrderBestKnownFirst, false, false, false, -1 },
        { "recently incorrect first", RZSlideshowNoteOrderRecentlyIncorrectFirst, false, false, false, 0 },
        { "quiz of own choices", RZSlideshowNoteOrderLongestDueFirst, false, true, false, 0 },
        { "due quiz of shared choices", RZSlideshowNoteOrderBestKnownLast, true, true, true, 0 },
    };
    constexpr int kNotes = 24;
    constexpr int kLimit = 7;
    for (const Scheduler &scheduler : schedulers) {
        StudyFixture fixture;
        RZManualCase *stack = answeredStack(fixture, scheduler.make(), kNotes);
        for (const Kind &kind : kinds) {
            SCOPED_TRACE(std::string(scheduler.name) + ", " + kind.name);
            fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedCases);
            fixture.slideshow->setNoteOrder(kind.noteOrder);
            fixture.slideshow->setOnlyDueNotes(kind.onlyDue);
            fixture.slideshow->setMultipleChoiceQuiz(kind.multipleChoice);
            fixture.slideshow->setShuffleWrongChoices(kind.sharedChoices);
            fixture.slideshow->setPromptSelectionMode(kind.promptSelectionMode);
            fixture.slideshow->setLimitNotes(false);
            const QStringList unlimited = buildSession(fixture, { stack });
            ASSERT_GT(unlimited.size(), kLimit);

            fixture.slideshow->setLimitNotes(true);
            fixture.slideshow->setMaximumNotes(kLimit);
            EXPECT_EQ(buildSession(fixture, { stack }), unlimited.mid(0, kLimit));
        }
    }
}

// Notes read a step's worth at a time, with their facets and prompts read for the whole step
// at once, make the facet sets that the notes read one by one make, with the same draws.
TEST(RZSlideshowBuilderSteps, StepsReadEveryNoteOnceInOrderWithTheDrawsOfOneRead)
{
    StudyFixture fixture;
    RZManualCase *stack = fixture.addStack(QStringLiteral("Stack"), 1);
    constexpr int kNotes = 1100;
    for (int i = 0; i < kNotes; ++i) {
        fixture.addNote(stack,
            { { QStringLiteral("a%1").arg(i) }, { QStringLiteral("b%1").arg(i) }, { QStringLiteral("c%1").arg(i) } });
    }
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedCases);
    fixture.slideshow->setNoteOrder(RZSlideshowNoteOrderStackOrder);
    fixture.slideshow->setPromptSelectionMode(-1);
    fixture.slideshow->setResponseSelectionMode(0);
    ASSERT_TRUE(fixture.stack.context->save(nullptr));

    QStringList expected;
    {
        fixture.random.seed(kSeed);
        RZSlideshowBuilder builder(fixture.slideshow, &fixture.random);
        builder.setSelectedCases({ stack });
        for (const RZFacetSet &facetSet : builder.facetSetsFromNotes(*builder.candidateNotes()))
            expected.append(QStringLiteral("?%1|%2").arg(
                facetSet.promptFacet->plainString(), facetSet.responseFacet->plainString()));
    }
    // As after a launch: nothing of the notes read yet.
    const QString stackId = stack->uniqueId();
    fixture.stack.context->reset();
    fixture.slideshow = RZSlideshow::sharedSlideshowInManagedObjectContext(fixture.stack.context.get());
    stack = dynamic_cast<RZManualCase *>(
        RZManagedObject::objectWithUniqueId(RZManualCase::kEntityName, stackId, fixture.stack.context.get()));
    ASSERT_TRUE(stack);
    EXPECT_EQ(buildSession(fixture, { stack }), expected);
}

// Notes whose facets differ in every way that decides a facet set: hidden, false, not a
// prompt, empty or blank, shown by media alone, placed out of the order they were made in,
// too few or none; in one stack, saved.
RZManualCase *variedNotes(StudyFixture &fixture, int noteCount)
{
    RZManualCase *stack = fixture.addStack(QStringLiteral("Stack"), 1);
    for (int i = 0; i < noteCount; ++i) {
        const QString n = QString::number(i);
        const QList<QList<Facet>> layouts {
            { { "front " + n }, { "back " + n } },
            { { "front " + n }, { "back " + n }, { "wrong " + n, false }, { "extra " + n } },
            { { "hidden " + n, true, true, false }, { "front " + n }, { "back " + n } },
            { { "statement " + n, true, false }, { "front " + n }, { "back " + n } },
            { { QString() }, { "front " + n }, { "  " }, { "back " + n } },
            { { "only " + n } },
            {},
            { { QString() }, { "front " + n } },
            { { "a " + n }, { "b " + n }, { "c " + n } },
        };
        RZNote *note = fixture.addNote(stack, layouts.at(i % layouts.size()));
        // The empty facet shows an image, and so is not empty.
        if (i % layouts.size() == 7)
            note->noteFacets().first()->setImageMediaFile(
                fixture.stack.insert<RZMediaFile>(QStringLiteral("RZMediaFile")));
        if (i % layouts.size() == 8)
            note->moveNoteFacetAtIndex(2, 0);
    }
    EXPECT_TRUE(fixture.stack.context->save(nullptr));
    return stack;
}

// The slideshow and the stack again after a reset of the context, as after a launch.
RZManualCase *afterReset(StudyFixture &fixture, const QString &stackId)
{
    fixture.stack.context->reset();
    fixture.slideshow = RZSlideshow::sharedSlideshowInManagedObjectContext(fixture.stack.context.get());
    return dynamic_cast<RZManualCase *>(
        RZManagedObject::objectWithUniqueId(RZManualCase::kEntityName, stackId, fixture.stack.context.get()));
}

// A limited session judges the notes by their facets' stored values and reads the objects of
// the notes it keeps only; the session is the one the objects give, with the same draws.
TEST(RZSlideshowBuilderSteps, ALimitedSessionReadsTheObjectsOfTheNotesItKeepsOnly)
{
    constexpr int kNotes = 40;
    constexpr int kLimit = 9;
    struct Kind {
        const char *name;
        int noteOrder;
        bool grouped;
        int promptSelectionMode;
        int responseSelectionMode;
    };
    const QList<Kind> kinds {
        { "shuffled, random prompts, all responses", RZSlideshowNoteOrderShuffled, false, -1, -1 },
        { "shuffled by stack, random prompts, first response", RZSlideshowNoteOrderShuffled, true, -1, 0 },
        { "stack order, random prompts, last response", RZSlideshowNoteOrderStackOrder, false, -1, 5 },
        { "recently incorrect first, second prompt, second response", RZSlideshowNoteOrderRecentlyIncorrectFirst, false,
            1, 1 },
    };
    StudyFixture fixture;
    const QString stackId = variedNotes(fixture, kNotes)->uniqueId();
    ns::ManagedObjectContext *context = fixture.stack.context.get();
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        RZManualCase *stack = afterReset(fixture, stackId);
        ASSERT_TRUE(stack);
        fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedCases);
        fixture.slideshow->setNoteOrder(kind.noteOrder);
        fixture.slideshow->setGroupNotesByCase(kind.grouped);
        fixture.slideshow->setPromptSelectionMode(kind.promptSelectionMode);
        fixture.slideshow->setResponseSelectionMode(kind.responseSelectionMode);
        fixture.slideshow->setLimitNotes(true);
        fixture.slideshow->setMaximumNotes(kLimit);
        ASSERT_TRUE(context->save(nullptr));
        const QStringList limited = buildSession(fixture, { stack });
        ASSERT_EQ(limited.size(), kLimit);
        qsizetype readFacets = 0;
        for (ns::ManagedObject *object : context->registeredObjects())
            readFacets += dynamic_cast<RZNoteFacet *>(object) && !object->isFault();
        qsizetype keptFacets = 0;
        for (const RZSlideSetOccurrence *occurrence : fixture.slideshow->slideSetOccurrences())
            keptFacets += occurrence->slideSet()->note()->noteFacets().size();
        EXPECT_EQ(readFacets, keptFacets);

        // An unsaved change of a note elsewhere has the notes read as objects.
        RZNote *elsewhere = fixture.addNote(nullptr, { { QStringLiteral("elsewhere") } });
        EXPECT_EQ(buildSession(fixture, { stack }), limited);
        context->deleteObject(elsewhere);
    }
}

// Facets changed and not yet saved count as changed in a limited session too.
TEST(RZSlideshowBuilderSteps, ALimitedSessionSeesUnsavedChangesOfFacets)
{
    StudyFixture fixture;
    RZManualCase *stack = variedNotes(fixture, 20);
    fixture.slideshow->setNoteSource(RZSlideshowNoteSourceSelectedCases);
    fixture.slideshow->setNoteOrder(RZSlideshowNoteOrderStackOrder);
    fixture.slideshow->setPromptSelectionMode(-1);
    QList<RZNote *> notes = stack->notes();
    std::sort(notes.begin(), notes.end(),
        [](const RZNote *a, const RZNote *b) { return a->orderPriority() < b->orderPriority(); });
    notes.at(0)->noteFacets().at(0)->setAppearsInSlideshows(false);
    notes.at(1)->noteFacets().at(0)->setAllTextWithPlainText(QString());
    notes.at(2)->noteFacets().at(1)->setIsFactual(false);
    fixture.slideshow->setLimitNotes(false);
    const QStringList unlimited = buildSession(fixture, { stack });

    fixture.slideshow->setLimitNotes(true);
    fixture.slideshow->setMaximumNotes(5);
    EXPECT_EQ(buildSession(fixture, { stack }), unlimited.mid(0, 5));
}

// More cards than two steps of a build read, in a stack played in its order; saved.
constexpr int kCards = 1200;

RZManualCase *savedCards(StudyFixture &fixture, int count)
{
    RZManualCase *stack = fixture.addStack(QStringLiteral("Stack"), 1);
    for (int i = 0; i < count; ++i)
        fixture.addCard(stack, QStringLiteral("front %1").arg(i), QStringLiteral("back %1").arg(i));
    fixture.slideshow->setNoteOrder(RZSlideshowNoteOrderStackOrder);
    EXPECT_TRUE(fixture.stack.context->save(nullptr));
    return stack;
}

struct SteppedRebuild {
    StudyFixture &fixture;
    RZSlideController controller { fixture.timers, &fixture.random };
    QList<float> progress;
    std::optional<ns::Error> ended;

    SteppedRebuild(StudyFixture &fixture, RZManualCase *stack)
        : fixture(fixture)
    {
        controller.setSlideshow(fixture.slideshow);
        controller.setSelectedCases({ stack });
    }
    void start(const std::function<void()> &onProgress = {})
    {
        controller.rebuildSlideshowInSteps(
            [this, onProgress](float fraction) {
                progress.append(fraction);
                if (onProgress)
                    onProgress();
            },
            [this](const ns::Error &error) { ended = error; });
    }
};

TEST(RZSlideshowBuilderSteps, ARebuildInStepsGoesATurnAtATimeAndEndsWithTheWholeSession)
{
    StudyFixture fixture;
    RZManualCase *stack = savedCards(fixture, kCards);

    SteppedRebuild rebuild(fixture, stack);
    qsizetype pendingAtEachStep = 0;
    rebuild.start([&] { pendingAtEachStep = std::max(pendingAtEachStep, fixture.timers->pendingCount()); });
    EXPECT_TRUE(rebuild.controller.isRebuilding());
    EXPECT_TRUE(rebuild.progress.isEmpty());
    fixture.timers->advance(0);

    ASSERT_TRUE(rebuild.ended.has_value());
    EXPECT_FALSE(*rebuild.ended);
    EXPECT_FALSE(rebuild.controller.isRebuilding());
    // Each step hands back to the event loop, with the next one waiting there.
    EXPECT_EQ(pendingAtEachStep, 1);
    EXPECT_GE(rebuild.progress.size(), 6);
    EXPECT_TRUE(std::is_sorted(rebuild.progress.cbegin(), rebuild.progress.cend()));
    EXPECT_LT(rebuild.progress.last(), 1.0f);
    const QStringList session = fixture.session();
    ASSERT_EQ(session.size(), kCards);
    EXPECT_EQ(session.first(), QStringLiteral("?front 0|back 0"));
    EXPECT_EQ(session.last(), QStringLiteral("?front %1|back %1").arg(kCards - 1));
}

TEST(RZSlideshowBuilderSteps, ACancelledRebuildLeavesTheOldSessionAndNothingOfItsOwn)
{
    StudyFixture fixture;
    RZManualCase *stack = savedCards(fixture, kCards);
    fixture.slideshow->setLimitNotes(true);
    fixture.slideshow->setMaximumNotes(3);
    const QStringList old = buildSession(fixture, { stack });
    ASSERT_TRUE(fixture.stack.context->save(nullptr));
    fixture.slideshow->setLimitNotes(false);
    const qint64 slideSets = fixture.count(QStringLiteral("RZSlideSet"));
    const qint64 slides = fixture.count(QStringLiteral("RZSlide"));

    // Cancelled once the steps have read the notes, and again once they make slide sets.
    for (const float cancelAt : { 0.3f, 0.8f }) {
        SCOPED_TRACE(cancelAt);
        SteppedRebuild rebuild(fixture, stack);
        rebuild.start([&] {
            if (rebuild.progress.last() >= cancelAt)
                rebuild.controller.cancelRebuild();
        });
        fixture.timers->advance(0);
        EXPECT_FALSE(rebuild.ended.has_value());
        EXPECT_FALSE(rebuild.controller.isRebuilding());
        EXPECT_EQ(fixture.timers->pendingCount(), 0);
        EXPECT_EQ(fixture.session(), old);
        EXPECT_EQ(fixture.count(QStringLiteral("RZSlideSet")), slideSets);
        EXPECT_EQ(fixture.count(QStringLiteral("RZSlide")), slides);
        EXPECT_EQ(fixture.count(QStringLiteral("RZSlideSetOccurrence")), old.size());
    }
}

} // namespace
