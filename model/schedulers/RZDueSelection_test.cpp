/*
 * Exercises the due selection through the regular and long-term schedulers rather than by calling
 * RZDueSelection itself. The clock is fixed before each update and stays so while it runs, because
 * the selection depends on where tomorrow begins in the clock's zone. Prompts are gathered in a
 * StackPrompts, an update sets their flags, and the due ones are compared with the expected ids.
 */
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/SchedulerTestSupport.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

using namespace schedulertest;

namespace
{

const QDateTime kNow = utc(2026, 6, 10, 9);

std::unique_ptr<RZScheduleProgress> dueAt(const QDateTime &dueDate)
{
    auto progress = std::make_unique<RZRegularScheduleProgress>();
    progress->setBeginDate(utc(2026, 1, 1));
    progress->setDueDate(dueDate);
    return progress;
}

// Days count from kNow, so negative values are overdue and 0 is due this very moment.
std::unique_ptr<RZScheduleProgress> dueAfterDays(double days)
{
    return dueAt(afterDays(kNow, days));
}

} // namespace

TEST(RZDueSelection, LimitsAndOneDuePromptPerNote)
{
    ns::ScopedClock clock(kNow, QTimeZone::utc());
    struct Case {
        const char *name;
        qint32 limit;
        std::function<void(StackPrompts &)> fill;
        QStringList due;
    };
    const auto twelveDue = [](StackPrompts &stack) {
        // Adding from 12 down to 1 makes stack order the reverse of id order. The padding to two
        // digits matters because ids sort as text: "p02" comes before "p10", while "p2" would not.
        for (int i = 12; i >= 1; --i)
            stack.add(QStringLiteral("p%1").arg(i, 2, 10, QLatin1Char('0')), QStringLiteral("n%1").arg(i),
                dueAfterDays(-1), 1, true);
        // Not flagged yet, though more overdue and studied more often than the others. It gets in
        // only when the twelve leave a place, so with a limit of 13 but not of 10.
        stack.add(QStringLiteral("p13"), QStringLiteral("n13"), dueAfterDays(-5), 9);
    };
    const auto notesWithTwoPrompts = [](StackPrompts &stack) {
        // a2 wins note A as the more overdue prompt. b2 is already due, which shuts out b1. c1
        // falls on tomorrow, d1 has no progress and e1 has no due date, so none of them becomes
        // due.
        stack.add("a2", "A", dueAfterDays(-2));
        stack.add("a1", "A", dueAfterDays(-1));
        stack.add("b1", "B", dueAfterDays(0));
        stack.add("b2", "B", dueAfterDays(-3), 0, true);
        stack.add("c1", "C", dueAfterDays(1));
        stack.add("d1", "D", nullptr);
        stack.add("e1", "E", std::make_unique<RZScheduleProgress>());
    };
    const Case cases[] = {
        { "no limit: one prompt per note due before tomorrow", 0, notesWithTwoPrompts, { "a2", "b2" } },
        { "a negative limit is no limit", -1, notesWithTwoPrompts, { "a2", "b2" } },
        { "limit 10 with 12 already due keeps the first 10", 10, twelveDue,
            { "p10", "p09", "p08", "p07", "p06", "p05", "p04", "p03", "p02", "p01" } },
        { "limit 13 with 12 due adds one", 13, twelveDue,
            { "p12", "p11", "p10", "p09", "p08", "p07", "p06", "p05", "p04", "p03", "p02", "p01", "p13" } },
        { "two flagged prompts of one note: the smaller uniqueId stays", 0,
            [](StackPrompts &stack) {
                // Prompts flagged before are kept by uniqueId alone: x1 stays although it is due
                // only in five days, and the overdue x2 is cleared.
                stack.add("x2", "X", dueAfterDays(-1), 0, true);
                stack.add("x1", "X", dueAfterDays(5), 0, true);
            },
            { "x1" } },
        { "the limit counts prompts kept from before", 2,
            [](StackPrompts &stack) {
                // k takes one of the two places, and the other goes to n, which is more overdue
                // than m.
                stack.add("k", "K", dueAfterDays(3), 0, true);
                stack.add("m", "M", dueAfterDays(-1));
                stack.add("n", "N", dueAfterDays(-2));
            },
            { "k", "n" } },
    };
    for (const Case &c : cases) {
        StackPrompts stack;
        c.fill(stack);
        RZRegularStudyScheduler scheduler;
        scheduler.updateNotes(stack.prompts, c.limit);
        EXPECT_EQ(stack.dueIds(), c.due) << c.name;
    }
}

TEST(RZDueSelection, ReviewsComeFirstThenTheMostOverdueThenUniqueId)
{
    ns::ScopedClock clock(kNow, QTimeZone::utc());
    StackPrompts stack;
    // The most overdue prompt has no study events and still ranks last, while three events put
    // "reviewed-late" first. Among those with one event the earlier due date wins, and the tie at
    // two days goes to the smaller uniqueId.
    stack.add("new-early", "n1", dueAfterDays(-30), 0);
    stack.add("reviewed-late", "n2", dueAfterDays(0), 3);
    stack.add("reviewed-b", "n3", dueAfterDays(-2), 1);
    stack.add("reviewed-a", "n4", dueAfterDays(-2), 1);
    stack.add("reviewed-early", "n5", dueAfterDays(-4), 1);
    const QStringList order = { "reviewed-late", "reviewed-early", "reviewed-a", "reviewed-b", "new-early" };
    // Raising the limit by one lets in exactly the next prompt, so the five rounds together pin
    // the whole ranking.
    for (qint32 limit = 1; limit <= 5; ++limit) {
        StackPrompts copy;
        // Each round starts from unflagged copies. They only point to the progress objects, so
        // `stack` has to outlive them.
        for (const RZDuePrompt &prompt : stack.prompts)
            copy.prompts.append(prompt);
        RZLongTermStudyScheduler scheduler;
        scheduler.updateNotes(copy.prompts, limit);
        QStringList expected = order.mid(0, limit);
        QStringList due = copy.dueIds();
        // dueIds answers in stack order, not by rank, so both sides are sorted before comparing.
        std::sort(expected.begin(), expected.end());
        std::sort(due.begin(), due.end());
        EXPECT_EQ(due, expected) << "limit " << limit;
    }
}

TEST(RZDueSelection, TheDayBoundIsTheStartOfTomorrowInTheClockZone)
{
    struct Case {
        const char *name;
        QTimeZone zone;
        QDateTime now;
        QDateTime due;
        bool becomesDue;
    };
    const QTimeZone zone = berlin();
    // 22:30 UTC on 10 June is already 00:30 on the 11th in Berlin. On 30 March, 00:30 comes only
    // 23.5 hours after the short day began and is still tomorrow; on 25 October, 23:30 comes 24.5
    // hours after midnight and is still today.
    const Case cases[] = {
        { "later today", QTimeZone::utc(), utc(2026, 6, 10, 9), utc(2026, 6, 10, 23, 59), true },
        { "midnight tomorrow", QTimeZone::utc(), utc(2026, 6, 10, 9), utc(2026, 6, 11), false },
        { "just before midnight in berlin", zone, utc(2026, 6, 10, 9), local(zone, 2026, 6, 10, 23, 59), true },
        { "utc evening is tomorrow in berlin", zone, utc(2026, 6, 10, 9), utc(2026, 6, 10, 22, 30), false },
        // The 23-hour day: 86,400 s after its start would be 01:00 on the next day.
        { "after the short day", zone, local(zone, 2026, 3, 29, 9), local(zone, 2026, 3, 30, 0, 30), false },
        { "end of the short day", zone, local(zone, 2026, 3, 29, 9), local(zone, 2026, 3, 29, 23, 30), true },
        // The 25-hour day: its last hour is still today.
        { "end of the long day", zone, local(zone, 2026, 10, 25, 9), local(zone, 2026, 10, 25, 23, 30), true },
    };
    for (const Case &c : cases) {
        ns::ScopedClock clock(c.now, c.zone);
        StackPrompts stack;
        // A single prompt without a limit leaves the day bound as the only thing that can decide.
        stack.add("p", "n", dueAt(c.due));
        RZRegularStudyScheduler scheduler;
        scheduler.updateNotes(stack.prompts, 0);
        EXPECT_EQ(stack.prompts.at(0).isDueForStudy, c.becomesDue) << c.name;
    }
}
