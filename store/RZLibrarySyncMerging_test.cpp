#include "store/RZLibrary.h"

#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

// What merges do with what two machines changed at once: both answers count, a move outlives a
// deletion it did not depend on, dates stay as they were saved, and the open library shows
// what the merge brought.

namespace
{

using MergingMachines = TwoMachines;

// Two machines that hold one note in stack S5, with stack S7 beside it, in sync.
struct SharedNote {
    Machine a;
    Machine b;

    SharedNote()
    {
        RZNote *note = a.addNote(QStringLiteral("n1"), { QStringLiteral("front"), QStringLiteral("back") });
        a.addStack(QStringLiteral("S5"));
        a.addStack(QStringLiteral("S7"));
        note->setManualCase(a.stack(QStringLiteral("S5")));
        a.library->saveAndWait();
        EXPECT_FALSE(a.switchSync(true));
        EXPECT_FALSE(b.switchSync(true));
    }
    // What a merge works out again on the merged objects is saved by the next save and sent by
    // the next sync: a third round passes on what the second worked out.
    void syncBoth()
    {
        for (int round = 0; round < 3; ++round) {
            for (Machine *machine : { &a, &b })
                EXPECT_FALSE(machine->sync());
        }
    }
    void expectAlike()
    {
        const QString contents = a.storeContents();
        EXPECT_EQ(contents, b.storeContents());
        EXPECT_TRUE(contents.contains(QLatin1String("RZNote"))) << contents.toStdString();
    }
};

TEST_P(MergingMachines, AnAnswerOnEachMachineCountsTwiceOnBoth)
{
    SharedNote shared;
    shared.a.answer(QStringLiteral("n1"), true);
    shared.b.answer(QStringLiteral("n1"), false);
    shared.syncBoth();
    for (Machine *machine : { &shared.a, &shared.b }) {
        RZNote *note = machine->note(QStringLiteral("n1"));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->studyEvents().size(), 2);
        EXPECT_EQ(note->numberOfResponses(), 2);
        EXPECT_EQ(note->numberOfCorrectResponses(), 1);
        EXPECT_EQ(note->numberOfIncorrectResponses(), 1);
    }
    shared.expectAlike();
}

// B deletes the stack the note was in when B last synced, after more saves of its own than A
// made since, so that B's save is the later one; A meanwhile moved the note elsewhere.
TEST_P(MergingMachines, AMoveOutlivesTheDeletionOfTheStackTheNoteLeft)
{
    SharedNote shared;
    shared.a.note(QStringLiteral("n1"))->setManualCase(shared.a.stack(QStringLiteral("S7")));
    shared.a.library->saveAndWait();
    ASSERT_FALSE(shared.a.sync());
    for (int edit = 0; edit < 3; ++edit) {
        shared.b.note(QStringLiteral("n1"))->noteFacets().at(1)->setPlainString(QStringLiteral("back %1").arg(edit));
        shared.b.library->saveAndWait();
    }
    shared.b.context()->deleteObject(shared.b.stack(QStringLiteral("S5")));
    shared.b.library->saveAndWait();
    shared.syncBoth();
    for (Machine *machine : { &shared.a, &shared.b }) {
        RZNote *note = machine->note(QStringLiteral("n1"));
        ASSERT_TRUE(note);
        ASSERT_TRUE(note->manualCase());
        EXPECT_EQ(note->manualCase()->uniqueId(), QStringLiteral("S7"));
        EXPECT_FALSE(machine->stack(QStringLiteral("S5")));
    }
    shared.expectAlike();
}

TEST_P(MergingMachines, AStackKeepsTheDateItsChangeWasSavedOn)
{
    SharedNote shared;
    shared.a.clock.advance(3600);
    shared.a.stack(QStringLiteral("S7"))->setTitle(QStringLiteral("Renamed"));
    shared.a.library->saveAndWait();
    const QDateTime saved = shared.a.stack(QStringLiteral("S7"))->lastModifiedDate();
    EXPECT_EQ(saved, ns::Clock::now());
    shared.syncBoth();
    EXPECT_EQ(shared.b.stack(QStringLiteral("S7"))->title(), QStringLiteral("Renamed"));
    EXPECT_EQ(shared.b.stack(QStringLiteral("S7"))->lastModifiedDate(), saved);
    shared.expectAlike();
}

// B has the stacks' notes and the note's answers in hand when the merge brings a move, a note
// and an answer from A: the lists it reads afterwards are those of the store.
TEST_P(MergingMachines, TheOpenLibraryShowsWhatAMergeChangedInItsLists)
{
    SharedNote shared;
    auto members = [&shared](const QString &uniqueId) {
        RZManualCase *stack = shared.b.stack(uniqueId);
        QStringList uniqueIds;
        for (const RZNote *note : stack->notes())
            uniqueIds.append(note->uniqueId());
        uniqueIds.sort();
        QStringList ordered;
        for (const RZNote *note : stack->orderedNotes())
            ordered.append(note->uniqueId());
        ordered.sort();
        EXPECT_EQ(ordered, uniqueIds) << uniqueId.toStdString();
        EXPECT_EQ(stack->countOfNotes(), uniqueIds.size()) << uniqueId.toStdString();
        return uniqueIds;
    };
    ASSERT_EQ(members(QStringLiteral("S5")), QStringList { QStringLiteral("n1") });
    ASSERT_EQ(members(QStringLiteral("S7")), QStringList());
    ASSERT_EQ(shared.b.note(QStringLiteral("n1"))->studyEvents().size(), 0);

    shared.a.note(QStringLiteral("n1"))->setManualCase(shared.a.stack(QStringLiteral("S7")));
    RZNote *added = shared.a.addNote(QStringLiteral("n2"), { QStringLiteral("second") });
    added->setManualCase(shared.a.stack(QStringLiteral("S5")));
    shared.a.answer(QStringLiteral("n1"), true);
    ASSERT_FALSE(shared.a.sync());
    ASSERT_FALSE(shared.b.sync());

    EXPECT_EQ(members(QStringLiteral("S5")), QStringList { QStringLiteral("n2") });
    EXPECT_EQ(members(QStringLiteral("S7")), QStringList { QStringLiteral("n1") });
    EXPECT_EQ(shared.b.note(QStringLiteral("n1"))->orderedStudyEvents().size(), 1);
    EXPECT_EQ(shared.b.note(QStringLiteral("n1"))->numberOfResponses(), 1);
}

// B answers the cloud's pushes as the application does, merging without a save first. The first
// merge brings A's answer and A's prompt beside B's own for the same note, which B folds into
// one; the second brings a facet A added and its prompt. The open library shows what B's store
// holds, and both machines hold the same.
using PushedMergingMachines = PushedMachines;

TEST_P(PushedMergingMachines, AMergeAPushStartedLeavesTheOpenLibraryShowingItsStore)
{
    Machine a;
    Machine b;
    a.addNote(QStringLiteral("n1"), { QStringLiteral("front"), QStringLiteral("back") });
    ASSERT_FALSE(a.switchSync(true));
    ASSERT_FALSE(b.switchSync(true));
    // Each machine makes the note's prompts, one per facet, as studying it would.
    for (Machine *machine : { &a, &b }) {
        machine->note(QStringLiteral("n1"))->updateFacetPermutations();
        machine->answer(QStringLiteral("n1"), machine == &a);
    }
    b.forced.answerPushes = true;

    ASSERT_FALSE(a.sync());
    ASSERT_TRUE(untilPushesAnswered(b, 1));
    ASSERT_EQ(b.note(QStringLiteral("n1"))->studyEvents().size(), 2);

    RZNoteFacet *third = RZNoteFacet::addNoteFacetToNote(a.note(QStringLiteral("n1")));
    third->setPlainString(QStringLiteral("third"));
    a.library->saveAndWait();
    ASSERT_FALSE(a.sync());
    ASSERT_TRUE(untilPushesAnswered(b, b.forced.pushedSyncs + 1));

    b.library->saveAndWait();
    const QString stored = b.storeContents();
    EXPECT_TRUE(stored.contains(QLatin1String("plainString=third"))) << stored.toStdString();
    EXPECT_EQ(b.openContents().toStdString(), stored.toStdString());
    EXPECT_EQ(b.note(QStringLiteral("n1"))->noteFacets().size(), 3);

    b.forced.answerPushes = false;
    for (Machine *machine : { &b, &a, &b })
        ASSERT_FALSE(machine->sync());
    for (Machine *machine : { &a, &b })
        EXPECT_EQ(machine->openContents().toStdString(), machine->storeContents().toStdString());
    EXPECT_EQ(a.storeContents().toStdString(), b.storeContents().toStdString());
}

// B holds a change it has not saved when a push brings A's saved change of the same list, and
// merges it as the application does, without saving first: an answer beside A's answer and A's
// move of the note into another stack (which resets its prompts), a note added to the stack on
// each machine, a facet added to the note on each machine. B's open library then shows what its
// store holds, the answers are counted from all of them, and once both have synced they hold
// the same, facets in one order.
TEST_P(PushedMergingMachines, AMergeAPushStartedTakesInWhatAnotherMachineAddedBesideUnsavedChanges)
{
    using Change = std::function<void(Machine &)>;
    auto addNoteToStack = [](const QString &uniqueId) -> Change {
        return [uniqueId](Machine &machine) {
            auto *note = machine.context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
            machine.context()->assignObject(note, machine.library->syncedStore());
            note->setUniqueId(uniqueId);
            note->insertInManualCase(machine.stack(QStringLiteral("S5")), 0);
        };
    };
    auto addFacet = [](const QString &text) -> Change {
        return [text](Machine &machine) {
            RZNoteFacet::addNoteFacetToNote(machine.note(QStringLiteral("n1")))->setPlainString(text);
        };
    };
    const struct {
        const char *label;
        Change unsavedOnB;
        Change savedOnA;
        int answers;
    } cases[] = {
        { "an answer, beside an answer and a move into another stack",
            [](Machine &b) {
                b.note(QStringLiteral("n1"))->insertStudyEventForPromptFacetIdentifier(QString(), false);
            },
            [](Machine &a) {
                a.note(QStringLiteral("n1"))->insertStudyEventForPromptFacetIdentifier(QString(), true);
                a.note(QStringLiteral("n1"))->insertInManualCase(a.stack(QStringLiteral("S7")), 0);
            },
            2 },
        { "a note added to the stack on each machine", addNoteToStack(QStringLiteral("nb")),
            addNoteToStack(QStringLiteral("na")), 0 },
        { "a facet added to the note on each machine", addFacet(QStringLiteral("c0")), addFacet(QStringLiteral("a0")),
            0 },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        useFreshContainer();
        Machine a;
        Machine b;
        RZNote *note = a.addNote(QStringLiteral("n1"), { QStringLiteral("f0"), QStringLiteral("f1") });
        a.addStack(QStringLiteral("S5"));
        a.addStack(QStringLiteral("S7"));
        note->setManualCase(a.stack(QStringLiteral("S5")));
        note->updateFacetPermutations();
        a.library->saveAndWait();
        ASSERT_FALSE(a.switchSync(true));
        ASSERT_FALSE(b.switchSync(true));
        b.forced.answerPushes = true;

        testCase.unsavedOnB(b);
        testCase.savedOnA(a);
        a.library->saveAndWait();
        ASSERT_FALSE(a.sync());
        ASSERT_TRUE(untilPushesAnswered(b, 1));
        b.library->saveAndWait();
        EXPECT_EQ(b.openContents().toStdString(), b.storeContents().toStdString());
        EXPECT_EQ(b.note(QStringLiteral("n1"))->numberOfResponses(), testCase.answers);

        b.forced.answerPushes = false;
        for (Machine *machine : { &b, &a, &b })
            ASSERT_FALSE(machine->sync());
        for (Machine *machine : { &a, &b }) {
            EXPECT_EQ(machine->openContents().toStdString(), machine->storeContents().toStdString());
            EXPECT_EQ(machine->note(QStringLiteral("n1"))->numberOfResponses(), testCase.answers);
        }
        EXPECT_EQ(a.notes(), b.notes());
        EXPECT_EQ(a.storeContents().toStdString(), b.storeContents().toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(Clouds, PushedMergingMachines,
    ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);

INSTANTIATE_TEST_SUITE_P(
    Clouds, MergingMachines, ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);

} // namespace
