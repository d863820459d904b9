/*
 * Checks the order of saves, the final sync and undo when a template is laid onto a stack's notes.
 * The first test swaps in a hand-cranked timer source and recording saves, so that each turn can
 * be examined; the second keeps the real event loop and the library's own saves, because undo
 * grouping depends on them.
 */
#include "browse/screens/BrowseScreensTestSupport.h"
#include "browse/screens/RZStackTemplateApplication.h"
#include "platform/coredata/UndoManager.h"

#include <gtest/gtest.h>

namespace
{

// Runs each scheduled block only when told, one at a time, as separate turns of the event
// loop would.
class TurnByTurnTimerSource final : public ns::TimerSource
{
public:
    TimerId schedule(double seconds, Block block) override
    {
        Q_UNUSED(seconds);
        // Ids start at 1, leaving 0 free to mean that no timer is pending, and they only grow, so
        // the map's first entry is the oldest block.
        m_pending.emplace(++m_last, std::move(block));
        return m_last;
    }
    void cancel(TimerId timer) override { m_pending.erase(timer); }
    double now() const override { return 0; }
    bool runNextTurn()
    {
        if (m_pending.empty())
            return false;
        // The block is moved out and erased before it runs, because it may schedule or cancel
        // timers and so change the map.
        Block block = std::move(m_pending.begin()->second);
        m_pending.erase(m_pending.begin());
        block();
        return true;
    }

private:
    std::map<TimerId, Block> m_pending;
    TimerId m_last = 0;
};

struct TemplateFixture : BrowseFixture {
    RZManualCase *verbs = stack("Verbs");

    RZNoteTemplate *questionAndAnswer() const { return questionAndAnswerTemplate(context()); }
    int styledNotes() const { return notesStyledAsQuestionAndAnswer(verbs); }
};

TEST(RZStackTemplateApplication, NotesGoInTurnsWithASaveAfterEveryFiftiethAndOneSyncAtTheEnd)
{
    struct Case {
        int notes;
        bool withTemplate;
        QStringList events;
    };
    // The numbers count the notes styled at that moment. With 120 notes, saves follow notes 0, 50
    // and 100, hence 1, 51 and 101, and the last 19 notes are covered by the sync alone. Without
    // notes or without a template only the sync remains.
    const Case cases[] = {
        { 101, true, { "save 1", "save 51", "save 101", "sync 101" } },
        { 120, true, { "save 1", "save 51", "save 101", "sync 120" } },
        { 1, true, { "save 1", "sync 1" } },
        { 0, true, { "sync 0" } },
        { 3, false, { "sync 0" } },
    };
    for (const Case &c : cases) {
        TemplateFixture f;
        f.notes(f.verbs, "n", c.notes);
        ASSERT_TRUE(f.questionAndAnswer());
        if (c.withTemplate)
            f.verbs->setNoteTemplate(f.questionAndAnswer());
        ASSERT_TRUE(f.save());

        TurnByTurnTimerSource turns;
        // Has to be in place before the application is built, since its constructor picks up the
        // current timer source.
        const ns::CurrentTimerSource current(turns);
        QStringList events;
        bool finished = false;
        RZStackTemplateApplication application(f.library.get(), f.verbs);
        application.setSave([&] { events.append(QStringLiteral("save %1").arg(f.styledNotes())); });
        application.setSaveAndSync([&] { events.append(QStringLiteral("sync %1").arg(f.styledNotes())); });
        application.start([&] { finished = true; });
        EXPECT_EQ(f.styledNotes(), 0) << c.notes << ": nothing happens before the next turn";

        int turnsTaken = 0;
        while (turns.runNextTurn()) {
            ++turnsTaken;
            // The extra one allows for the final sync, which may fall in the same turn as a save.
            EXPECT_LE(events.size(), turnsTaken + 1) << c.notes << ": at most one batch a turn";
        }
        EXPECT_EQ(events, c.events) << c.notes;
        EXPECT_TRUE(finished);
        EXPECT_FALSE(application.isRunning());
    }
}

TEST(RZStackTemplateApplication, OneUndoTakesEveryNoteBack)
{
    TemplateFixture f;
    // Sixty notes pass the saves after notes 0 and 50, so the single undo has to reach back across
    // saves made during the run.
    f.notes(f.verbs, "n", 60);
    f.verbs->setNoteTemplate(f.questionAndAnswer());
    ASSERT_TRUE(f.save());
    // The notes' own making is an undo group of its own, closed by the event loop.
    BrowseFixture::settle();

    // The real event loop, so that the undo group stays open across its turns.
    RZStackTemplateApplication application(f.library.get(), f.verbs);
    bool finished = false;
    application.start([&] { finished = true; });
    ASSERT_TRUE(ns::waitUntil([&] { return finished; }));
    EXPECT_EQ(f.styledNotes(), 60);
    EXPECT_FALSE(f.context()->hasChanges()) << "saved at the end";
    BrowseFixture::settle();

    f.context()->undoManager()->undo();
    EXPECT_EQ(f.styledNotes(), 0);
    EXPECT_EQ(f.verbs->notes().size(), 60) << "the notes themselves stay";
}

} // namespace
