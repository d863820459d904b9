/*
 * Checks how a prompt's events are cut at resets, and how new events get their date and reach the
 * schedulers as values. The first test spells each history as a string and reads the results back
 * as strings. The second fixes the clock, so that the dates of inserted events can be compared
 * exactly.
 */
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZStudyEvent.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <QTimeZone>

namespace
{

struct PostResetCase {
    // Oldest first: 'a', 'b', 'c' answers, 'r' a reset.
    const char *events;
    const char *expected;
};

TEST(RZStudyEvent, EventsSinceTheLastResetOldestFirst)
{
    // The cases cover a reset at the start, in the middle and at the end, two resets, none, and an
    // empty history. In "arbrc" only the later reset counts, so b is dropped as well.
    const QList<PostResetCase> cases = {
        { "arbc", "bc" },
        { "r", "" },
        { "ab", "ab" },
        { "", "" },
        { "arbrc", "c" },
        { "abr", "" },
    };
    RZTestLibraryStack stack;
    for (const PostResetCase &walk : cases) {
        SCOPED_TRACE(walk.events);
        QList<RZStudyEvent *> events;
        for (const char *kind = walk.events; *kind; ++kind) {
            auto *event = stack.insert<RZStudyEvent>("RZStudyEvent");
            event->setIsResetEvent(*kind == 'r');
            // The letter is kept as the facet identifier merely as a label, to show which events
            // come back and in what order.
            event->setPromptFacetIdentifier(QString(QChar(*kind)));
            events.append(event);
        }
        QString walked;
        for (const RZStudyEvent *event : RZStudyEvent::postResetStudyEventsFromStudyEvents(events))
            walked += event->promptFacetIdentifier();
        EXPECT_EQ(walked, walk.expected);

        // Dropping resets keeps the answers on both sides of them: "arbrc" gives "abc".
        QString answers;
        for (const RZStudyEvent *event : RZStudyEvent::nonResetStudyEventsFromStudyEvents(events))
            answers += event->promptFacetIdentifier();
        EXPECT_EQ(answers, QString(walk.events).remove('r'));
    }
}

TEST(RZStudyEvent, DatedAtInsertionAndReadByTheSchedulersInOrder)
{
    const QDateTime now(QDate(2026, 5, 1), QTime(8, 30), QTimeZone::utc());
    // Must be in place before the first insertion, since an event takes its date from this clock.
    ns::ScopedClock clock(now);
    RZTestLibraryStack stack;
    auto *note = stack.insert<RZNote>("RZNote");
    RZStudyEvent *first = note->insertStudyEventForPromptFacetIdentifier(QString(), true);
    // Moves the time on by ten seconds, so the two events differ in date.
    clock.advance(10);
    RZStudyEvent *second = note->insertResetStudyEventForPromptFacetIdentifier(QString());
    EXPECT_EQ(first->date(), now);
    EXPECT_EQ(first->note(), note);
    EXPECT_TRUE(first->answeredCorrectly());
    EXPECT_FALSE(first->isResetEvent());
    EXPECT_TRUE(second->isResetEvent());

    const RZStudyEventValues values = RZStudyEvent::studyEventValues({ first, second });
    ASSERT_EQ(values.size(), 2);
    EXPECT_EQ(values.at(0).date, now);
    EXPECT_TRUE(values.at(0).answeredCorrectly);
    EXPECT_TRUE(values.at(1).isResetEvent);
    EXPECT_EQ(values.at(1).date, now.addSecs(10));
}

} // namespace
