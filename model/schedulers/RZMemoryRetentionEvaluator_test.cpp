/*
 * Checks the forgetting model on small answer histories placed by day offsets from one start date.
 * The expected values are computed from the model's own constants, so the first test ties those
 * constants to each other. The remaining tests cover which answers form the recent run, the
 * stability and retention that follow from it, the decay times, and the separate shared evaluator
 * of each thread.
 */
#include "model/schedulers/RZMemoryRetentionEvaluator.h"

#include "model/schedulers/SchedulerTestSupport.h"

#include <QThread>
#include <cmath>
#include <gtest/gtest.h>

using namespace schedulertest;

namespace
{

const QDateTime kStart = utc(2026, 2, 1, 8);

} // namespace

TEST(RZMemoryRetentionEvaluator, ModelConstantsAgree)
{
    // The constants are written out as literals, so changing one without the others would go
    // unnoticed but for these checks.
    EXPECT_NEAR(kRetentionDecayConstant, -std::log(0.95), 1e-15);
    EXPECT_NEAR(kInitialStabilityInDays, 7.0 / kRetentionDecayConstant, 1e-9);
    EXPECT_NEAR(kInitialStabilityInSeconds, kInitialStabilityInDays * 86400.0, 1e-6);
}

TEST(RZMemoryRetentionEvaluator, RecentRunStabilityAndRetention)
{
    const double s0 = kInitialStabilityInSeconds;
    // The stability expected after two correct answers one day apart. Initial stability times the
    // decay constant is seven days, so the exponent is 1/7.
    const double grownByOneDay = s0 * std::pow(2.0, 86400.0 / (s0 * kRetentionDecayConstant));
    struct Case {
        const char *name;
        std::initializer_list<Answer> answers;
        double evaluatedAfterDays;
        qsizetype runLength;
        double stability;
        double retention;
        bool withUndatedAnswer = false;
    };
    // In the five-answer case the run is days 3 and 4, since day 2 was wrong; the stability grows
    // by the one-day gap, and retention then decays for a day until day 5.
    const Case cases[] = {
        { "no answers", {}, 5, 0, s0, 0.0 },
        { "one correct answer", { { 0, true } }, 7, 1, s0, 0.95 },
        { "correct, correct, wrong, correct, correct",
            { { 0, true }, { 1, true }, { 2, false }, { 3, true }, { 4, true } }, 5, 2, grownByOneDay,
            std::exp(-86400.0 / grownByOneDay) },
        { "the last answer before the date was wrong", { { 0, true }, { 1, false } }, 3, 0, s0, 0.0 },
        { "answers after the date are ignored", { { 0, true }, { 1, false }, { 2, true } }, 1.5, 0, s0, 0.0 },
        { "an answer at the date itself is not counted", { { 0, true }, { 2, true } }, 2, 1, s0,
            std::exp(-2 * 86400.0 / s0) },
        { "an answer without a date is left out", { { 0, true }, { 1, true } }, 2, 2, grownByOneDay,
            std::exp(-86400.0 / grownByOneDay), true },
        // 100 days at S0 would be 2^(100/7); the exponent is capped at 5.
        { "a long gap grows by at most 32", { { 0, true }, { 100, true } }, 100.5, 2, s0 * 32,
            std::exp(-43200.0 / (s0 * 32)) },
    };
    for (const Case &c : cases) {
        RZMemoryRetentionEvaluator evaluator;
        RZStudyEventValues events = answers(kStart, c.answers);
        // Marked correct, so if it were kept the run would hold three answers instead of two.
        if (c.withUndatedAnswer)
            events.prepend({ QDateTime(), true, false });
        evaluator.setStudyEvents(events);
        const QDateTime date = afterDays(kStart, c.evaluatedAfterDays);
        EXPECT_EQ(evaluator.recentCorrectStudyEventsOnDate(date).size(), c.runLength) << c.name;
        EXPECT_DOUBLE_EQ(evaluator.stabilityOnDate(date), c.stability) << c.name;
        EXPECT_NEAR(evaluator.retentionOnDate(date), c.retention, 1e-12) << c.name;
    }
    EXPECT_NEAR(grownByOneDay, s0 * std::pow(2.0, 1.0 / 7.0), 1e-6);
}

TEST(RZMemoryRetentionEvaluator, EventsAreSortedAndTheRunKeepsTheirOrder)
{
    RZMemoryRetentionEvaluator evaluator;
    EXPECT_FALSE(evaluator.studyEvents().has_value());
    EXPECT_DOUBLE_EQ(evaluator.retentionOnDate(kStart), 0.0);

    // Given out of order. Once sorted, the correct answer of day 0 is cut off by the wrong one of
    // day 1, which leaves days 2 and 3 as the run.
    evaluator.setStudyEvents(answers(kStart, { { 3, true }, { 1, false }, { 2, true }, { 0, true } }));
    ASSERT_TRUE(evaluator.studyEvents().has_value());
    const RZStudyEventValues &sorted = *evaluator.studyEvents();
    ASSERT_EQ(sorted.size(), 4);
    for (qsizetype i = 1; i < sorted.size(); ++i)
        EXPECT_LT(sorted.at(i - 1).date, sorted.at(i).date);

    const RZStudyEventValues run = evaluator.recentCorrectStudyEventsOnDate(afterDays(kStart, 10));
    ASSERT_EQ(run.size(), 2);
    EXPECT_EQ(run.at(0).date, afterDays(kStart, 2));
    EXPECT_EQ(run.at(1).date, afterDays(kStart, 3));
    // Both dates lie after the last answer, so they see the same run and must give the same
    // stability.
    EXPECT_DOUBLE_EQ(evaluator.finalStability(), evaluator.stabilityOnDate(afterDays(kStart, 10)));
}

TEST(RZMemoryRetentionEvaluator, DecayTimes)
{
    const double s = kInitialStabilityInSeconds;
    EXPECT_NEAR(RZMemoryRetentionEvaluator::timeForRetentionToDecayTo(0.95, s), 7 * 86400.0, 1e-6);
    // Equal ratios take equal times: falling from 0.95 to 0.9025 needs the same seven days as
    // falling from 1 to 0.95.
    EXPECT_NEAR(RZMemoryRetentionEvaluator::timeForRetentionToDecayFrom(0.95, 0.95 * 0.95, s), 7 * 86400.0, 1e-6);
    EXPECT_DOUBLE_EQ(RZMemoryRetentionEvaluator::timeForRetentionToDecayTo(1.0, s), 0.0);
}

TEST(RZMemoryRetentionEvaluator, EachThreadHasItsOwnSharedEvaluator)
{
    RZMemoryRetentionEvaluator *mine = &RZMemoryRetentionEvaluator::sharedMemoryRetentionEvaluator();
    EXPECT_EQ(mine, &RZMemoryRetentionEvaluator::sharedMemoryRetentionEvaluator());
    RZMemoryRetentionEvaluator *theirs = nullptr;
    std::unique_ptr<QThread> thread(
        QThread::create([&] { theirs = &RZMemoryRetentionEvaluator::sharedMemoryRetentionEvaluator(); }));
    thread->start();
    // The wait makes sure the other thread has written the pointer before it is read. That
    // thread's evaluator is gone by then, so the address may be compared but not followed.
    thread->wait();
    EXPECT_NE(theirs, nullptr);
    EXPECT_NE(theirs, mine);
}
