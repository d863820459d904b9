/*
 * Drives one controller through the operations that change notes: trashing, untrashing, emptying
 * the trash, moving, copying, pasting, dropping, making loose and renumbering. The fixture starts
 * with stack A holding a0 to a4, stack B holding b0 to b2 and an empty stack C; a path is [box,
 * note], where the box counts the cases set as roots or the leaves below them. A test chooses the
 * boxes, runs an operation, then compares the stack itself (stackTexts) with what the controller
 * lists in a box (boxTexts), so both the stored order and the cached lists are checked. Store,
 * save and undo state are read from the fixture's library and context. Tables of cases build a
 * fresh fixture for each row, apart from the refused pastes, which run one after another on the
 * same one.
 */
#include "store/cases/BrowseTestSupport.h"

#include "model/RZMediaFile.h"
#include "model/RZNoteTreeTestSupport.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/UndoManager.h"
#include "store/cases/RZNoteListArchive.h"

#include <QImage>
#include <functional>

namespace
{

// The box a path points into decides whether it counts. With a stack or "Loose Notes" among the
// boxes, a path into a smart-case box beside it is passed over; a smart case shown alone gives up
// its notes, each leaving the stack it really belongs to.
TEST(RZCasesControllerChanges, TrashingNotesTakesThemFromTheirOwnStacksOnly)
{
    const struct {
        const char *name;
        // A function rather than a list, because the cases exist only once the row's own fixture
        // has been built.
        std::function<QList<RZCase *>(NotesFixture &)> roots;
        QList<ns::IndexPath> paths;
        // The paths the controller says have gone. Paths that were passed over must be missing
        // here: [0, 9] points past the end of A, and [1, 1] in the second row is b2 seen through
        // the smart case.
        QList<ns::IndexPath> reported;
        QStringList trashed;
    } cases[] = {
        // a1 and b2 are flagged.
        { "a lone smart-case box: every note, from its own stack",
            [](NotesFixture &f) { return QList<RZCase *> { f.flagged }; }, { path(0, 0), path(0, 1) },
            { path(0, 0), path(0, 1) }, { "a1", "b2" } },
        { "a stack box and a smart-case box: the stack's notes",
            [](NotesFixture &f) {
                return QList<RZCase *> { f.a, f.flagged };
            },
            { path(0, 0), path(1, 1) }, { path(0, 0) }, { "a0" } },
        { "two stack boxes",
            [](NotesFixture &f) {
                return QList<RZCase *> { f.a, f.b };
            },
            { path(1, 2), path(0, 3), path(0, 9) }, { path(1, 2), path(0, 3) }, { "b2", "a3" } },
        { "the trash box: nothing more to trash", [](NotesFixture &f) { return QList<RZCase *> { f.trash }; },
            { path(0, 0) }, {}, {} },
        // Reported as gone while it stayed where it was, the loose note used to vanish from the
        // lists until the next reload.
        { "\"Loose Notes\" alone: its loose note goes to the trash",
            [](NotesFixture &f) { return QList<RZCase *> { f.looseNotes }; }, { path(0, 0) }, { path(0, 0) },
            { "l0" } },
        { "\"Loose Notes\" beside a stack: the loose note and the stack's",
            [](NotesFixture &f) {
                return QList<RZCase *> { f.a, f.looseNotes };
            },
            { path(0, 3), path(1, 0) }, { path(0, 3), path(1, 0) }, { "a3", "l0" } },
    };
    for (const auto &testCase : cases) {
        NotesFixture f;
        // Flagging one note from A and one from B makes the smart case list a1 at [0, 0] and b2 at
        // [0, 1], so the first row proves that a single box can reach into two stacks.
        f.find("a1")->setIsFlagged(true);
        f.find("b2")->setIsFlagged(true);
        // One note already in the trash and one in no stack, made for all rows, so that every row
        // also checks that the notes it does not name keep their state.
        RZNote *t0 = f.note(nullptr, { "t0" });
        t0->setIsTrash(true);
        f.note(nullptr, { "l0" });
        // The save comes before the boxes are set, and the last check of the row relies on it: a
        // context without changes then means that the trashing saved its own work.
        ASSERT_TRUE(f.save());
        f.controller->setRootCases(testCase.roots(f));
        // Something has to be selected beforehand, or the check for an empty selection below would
        // pass without the operation clearing anything.
        f.controller->setSelectionIndexPaths({ path(0, 0) });

        QList<ns::IndexPath> reported = f.controller->trashNotesAtIndexPaths(testCase.paths);
        // The order in which the paths are reported is not part of the contract, so both lists are
        // sorted before they are compared.
        std::sort(reported.begin(), reported.end());
        QList<ns::IndexPath> expected = testCase.reported;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(reported, expected) << testCase.name;
        EXPECT_TRUE(f.controller->selectionIndexPaths().isEmpty()) << testCase.name;
        for (const QString text : { "a0", "a1", "a3", "b2", "t0", "l0" }) {
            RZNote *found = f.find(text);
            ASSERT_TRUE(found) << testCase.name << " " << qPrintable(text);
            // t0 was in the trash from the start, so it counts as trashed in each row although no
            // row lists it.
            const bool trashed = text == QStringLiteral("t0") || testCase.trashed.contains(text);
            EXPECT_EQ(found->isTrash(), trashed) << testCase.name << " " << qPrintable(text);
            const bool loose = text == QStringLiteral("l0");
            // Being trashed takes a note out of its stack, and l0 never had one. In the row that
            // trashes a3 and l0, for example, a3, l0 and t0 have no stack while a0, a1 and b2 keep
            // theirs.
            EXPECT_EQ(found->manualCase() == nullptr, trashed || loose) << testCase.name << " " << qPrintable(text);
            // Trashed notes are never synced.
            if (trashed && text != QStringLiteral("t0")) {
                EXPECT_EQ(found->persistentStoreForSaving(), f.library->localStore()) << testCase.name;
            }
        }
        EXPECT_FALSE(f.context()->hasChanges()) << testCase.name;
    }
}

// Trashing by case instead of by path: the group is handed over as a whole, without being shown in
// a box, and the notes of the stack inside it have to be reached through it.
TEST(RZCasesControllerChanges, TrashingACaseBeingDeletedPutsItsNotesInTheLocalStore)
{
    NotesFixture f;
    RZCollectionCase *g = f.group("G");
    g->addCase(f.a);
    g->addCase(f.flagged);
    ASSERT_TRUE(f.save());
    f.controller->trashNotesInCase(g);
    // The first and the last note of A stand for the whole stack.
    for (const QString text : { "a0", "a4" }) {
        ASSERT_TRUE(f.find(text));
        EXPECT_TRUE(f.find(text)->isTrash());
        EXPECT_EQ(f.storeOf(text), f.library->localStore());
    }
    // B is not in the group, and b0 is not flagged, so neither the group nor the smart case inside
    // it may pull this note along.
    EXPECT_FALSE(f.find("b0")->isTrash());
}

// After the trashing the editing path keeps its index if a note has moved up into it, steps back
// by one if the last note went, and becomes empty if no note is left. Trashing a2 at [0, 2] leaves
// [0, 2], now a3; trashing a4 at [0, 4] leaves [0, 3], also a3.
TEST(RZCasesControllerChanges, TrashingTheEditingNoteEditsTheNextOne)
{
    const struct {
        const char *name;
        ns::IndexPath editing;
        std::function<void(NotesFixture &)> setUp;
        // What canTrashEditingNote answers. When it is false, trashEditingNote must be harmless to
        // call: the path and the box stay as they were.
        bool allowed;
        std::optional<ns::IndexPath> after;
        // Read only for the rows that are allowed; the loop leaves a refused row before it gets to
        // this comparison.
        QString afterNote;
    } cases[] = {
        { "the last of five", path(0, 4), {}, true, path(0, 3), "a3" },
        { "the middle one", path(0, 2), {}, true, path(0, 2), "a3" },
        { "the only one", path(0, 0),
            [](NotesFixture &f) {
                // A list of its own, taken before the first deletion, so the loop does not walk a
                // collection that is changing under it.
                const QList<RZNote *> notes = f.a->orderedNotes();
                for (RZNote *n : notes.mid(1))
                    f.context()->deleteObject(n);
                // The notes were deleted straight through the context, past the controller, so its
                // cached list for the box has to be dropped by hand or it could still hold them.
                f.controller->clearCachedNotes();
            },
            true, std::nullopt, {} },
        { "while searching", path(0, 1), [](NotesFixture &f) { f.controller->setNoteFilterString("a"); }, false,
            path(0, 1), {} },
        { "in the trash", path(0, 0),
            [](NotesFixture &f) {
                f.find("a0")->trashFromCase(f.a);
                f.controller->setRootCases({ f.trash });
            },
            false, path(0, 0), {} },
    };
    for (const auto &testCase : cases) {
        NotesFixture f;
        f.controller->setRootCases({ f.a });
        // Rows without a preparation carry an empty std::function, and calling one of those
        // throws.
        if (testCase.setUp)
            testCase.setUp(f);
        f.controller->setEditingNoteIndexPath(testCase.editing);
        EXPECT_EQ(f.controller->canTrashEditingNote(), testCase.allowed) << testCase.name;
        // Taken after the row's preparation, so the sizes are relative to it: the row with a
        // single note goes from 1 to 0, not from 5.
        const QStringList before = f.boxTexts(0);
        f.controller->trashEditingNote();
        EXPECT_EQ(f.controller->editingNoteIndexPath(), testCase.after) << testCase.name;
        if (!testCase.allowed) {
            EXPECT_EQ(f.boxTexts(0), before) << testCase.name;
            continue;
        }
        EXPECT_EQ(f.boxTexts(0).size(), before.size() - 1) << testCase.name;
        RZNote *editing = f.controller->editingNote();
        // With no note left to edit, both sides are empty strings and compare equal; the guard
        // keeps a null note out of texts().
        EXPECT_EQ(editing ? BrowseFixture::texts({ editing }).first() : QString(), testCase.afterNote) << testCase.name;
    }
}

// Trashing moved the notes to the local store, so coming back has three parts: the trash mark is
// cleared, the notes enter the stack at the given index, and they change over to the store that
// the stack saves to.
TEST(RZCasesControllerChanges, UntrashedNotesGoIntoTheStackAndItsStore)
{
    NotesFixture f;
    f.controller->setRootCases({ f.a });
    f.controller->trashNotesAtIndexPaths({ path(0, 1), path(0, 3) });
    // Makes sure that the notes really start in the local store; otherwise the store check at the
    // end could pass without any change of store.
    ASSERT_EQ(f.storeOf("a1"), f.library->localStore());
    f.controller->setRootCases({ f.trash });
    // An editing path and a selection in the trash box, both of which point at a note about to
    // leave it. They must be gone afterwards.
    f.controller->editNoteAtIndexPath(path(0, 0));
    f.controller->setSelectionIndexPaths({ path(0, 0) });

    f.controller->untrashNotes({ f.find("a1"), f.find("a3") }, f.b, 1);
    // Index 1 puts the notes after b0, in the order in which they were handed over, and moves b1
    // and b2 down by two.
    EXPECT_EQ(f.stackTexts(f.b), QStringList({ "b0", "a1", "a3", "b1", "b2" }));
    for (const QString text : { "a1", "a3" }) {
        EXPECT_FALSE(f.find(text)->isTrash());
        EXPECT_EQ(f.storeOf(text), f.b->persistentStoreForSaving());
    }
    EXPECT_FALSE(f.controller->editingNoteIndexPath());
    EXPECT_TRUE(f.controller->selectionIndexPaths().isEmpty());
    EXPECT_TRUE(f.boxTexts(0).isEmpty());
}

// Emptying goes by each note's present trash mark and not by the list the trash case holds, since
// that list can be out of date. It also saves, and it clears the undo stack because the deletion
// is meant to be final.
TEST(RZCasesControllerChanges, EmptyingTheTrashDeletesWhatIsInItNowForGood)
{
    NotesFixture f;
    f.controller->setRootCases({ f.a });
    f.controller->trashNotesAtIndexPaths({ path(0, 0), path(0, 1) });
    f.controller->setRootCases({ f.trash });
    ASSERT_EQ(f.boxTexts(0), QStringList({ "a0", "a1" }));
    ASSERT_TRUE(f.controller->canDeleteTrashedNotes());
    // Taken out of the trash (as a merge from another device does) behind the trash's own
    // note list, which still holds it.
    f.find("a1")->setIsTrash(false);
    // Confirms that the stale state has been set up: the trash still counts two notes although
    // only a0 is marked as trashed.
    ASSERT_EQ(f.trash->notes().size(), 2);
    // An undo action that does nothing, registered so that there is something for the deletion to
    // throw away.
    f.context()->undoManager()->registerUndo([] {});
    ASSERT_TRUE(f.context()->undoManager()->canUndo());

    f.controller->deleteTrashedNotes();
    EXPECT_EQ(f.find("a0"), nullptr);
    ASSERT_NE(f.find("a1"), nullptr);
    EXPECT_FALSE(f.find("a1")->isTrash());
    EXPECT_FALSE(f.context()->hasChanges());
    EXPECT_FALSE(f.context()->undoManager()->canUndo());
    EXPECT_FALSE(f.controller->canDeleteTrashedNotes());
    EXPECT_TRUE(f.boxTexts(0).isEmpty());
}

// The insertion index counts the target stack as it is once the moved notes have been taken out.
// Moving a1 to index 4 of A leaves a0, a2, a3, a4 first, so 4 is the end; counted before the
// removal it would have been the place in front of a4.
TEST(RZCasesControllerChanges, MovesPlaceNotesAtTheInsertionIndex)
{
    const struct {
        const char *name;
        QList<ns::IndexPath> paths;
        // The stack's title instead of a pointer, as each row has stacks of its own.
        const char *target;
        // May exceed the length of the stack: 9 gives the same result as 4 for A, so a too large
        // index means the end.
        qsizetype index;
        // Expected contents of A and, below, of B. Both are checked in each row, so a note lost
        // from one stack or left behind in it shows up.
        QStringList a;
        QStringList b;
    } cases[] = {
        { "two notes to the top of their own stack", { path(0, 1), path(0, 3) }, "A", 0,
            { "a1", "a3", "a0", "a2", "a4" }, { "b0", "b1", "b2" } },
        { "in the order of the paths", { path(0, 3), path(0, 1) }, "A", 0, { "a3", "a1", "a0", "a2", "a4" },
            { "b0", "b1", "b2" } },
        { "to the end of their own stack", { path(0, 1) }, "A", 4, { "a0", "a2", "a3", "a4", "a1" },
            { "b0", "b1", "b2" } },
        { "past the end", { path(0, 1) }, "A", 9, { "a0", "a2", "a3", "a4", "a1" }, { "b0", "b1", "b2" } },
        { "into the middle of another stack", { path(1, 0) }, "A", 2, { "a0", "a1", "b0", "a2", "a3", "a4" },
            { "b1", "b2" } },
        { "from both stacks", { path(0, 0), path(1, 2) }, "B", 1, { "a1", "a2", "a3", "a4" },
            { "b0", "a0", "b2", "b1" } },
        { "paths to no note are skipped", { path(0, 7), path(5, 0), path(1, 1) }, "A", 0,
            { "b1", "a0", "a1", "a2", "a3", "a4" }, { "b0", "b2" } },
    };
    for (const auto &testCase : cases) {
        NotesFixture f;
        f.controller->setRootCases({ f.a, f.b });
        RZManualCase *target = QString::fromUtf8(testCase.target) == QStringLiteral("A") ? f.a : f.b;
        ns::Error error;
        // Paths to no note do not make the move fail. It still returns true with no error set, and
        // the notes that were found are moved.
        EXPECT_TRUE(f.controller->moveNotesFromIndexPaths(testCase.paths, target, testCase.index, &error))
            << testCase.name;
        EXPECT_FALSE(error) << testCase.name;
        EXPECT_EQ(f.stackTexts(f.a), testCase.a) << testCase.name;
        EXPECT_EQ(f.stackTexts(f.b), testCase.b) << testCase.name;
        // The same order once more, read through the controller's box, which would differ if the
        // move left an old cached list in place.
        EXPECT_EQ(f.boxTexts(0), testCase.a) << testCase.name;
    }
}

TEST(RZCasesControllerChanges, AMoveTakesANoteShownTwiceOnceAndOutOfTheTrash)
{
    NotesFixture f;
    RZCollectionCase *g = f.group("G");
    g->addCase(f.a);
    // Placed inside the same group as A, so that showing the group alone opens two boxes and a
    // flagged note of A appears in both.
    f.smartCase("Flagged in G", "isFlagged = YES", g);
    f.find("a2")->setIsFlagged(true);
    ASSERT_TRUE(f.save());
    f.controller->setRootCases({ g });
    ASSERT_EQ(BrowseFixture::titles(f.controller->leafCases()), QStringList({ "A", "Flagged in G" }));
    ASSERT_EQ(f.boxTexts(1), QStringList({ "a2" }));

    // Both paths lead to a2. It may enter C only once, and it leaves A because a move changes the
    // note's one stack.
    EXPECT_TRUE(f.controller->moveNotesFromIndexPaths({ path(0, 2), path(1, 0) }, f.c, 0));
    EXPECT_EQ(f.stackTexts(f.c), QStringList({ "a2" }));
    EXPECT_EQ(f.stackTexts(f.a), QStringList({ "a0", "a1", "a3", "a4" }));

    // Out of the trash: untrashed, and into the stack's store.
    f.controller->setRootCases({ f.b });
    f.controller->trashNotesAtIndexPaths({ path(0, 0) });
    ASSERT_EQ(f.storeOf("b0"), f.library->localStore());
    f.controller->setRootCases({ f.trash });
    // The trash box holds only b0 here. Index 1 is the end of C, behind the a2 moved there before.
    EXPECT_TRUE(f.controller->moveNotesFromIndexPaths({ path(0, 0) }, f.c, 1));
    EXPECT_FALSE(f.find("b0")->isTrash());
    EXPECT_EQ(f.storeOf("b0"), f.c->persistentStoreForSaving());
    EXPECT_EQ(f.stackTexts(f.c), QStringList({ "a2", "b0" }));

    // No stack to move into: refused, nothing changes.
    f.controller->setRootCases({ f.c });
    ns::Error error;
    EXPECT_FALSE(f.controller->moveNotesFromIndexPaths({ path(0, 0) }, nullptr, 0, &error));
    EXPECT_TRUE(error);
    EXPECT_EQ(f.stackTexts(f.c), QStringList({ "a2", "b0" }));
}

// A note with a tag and a picture in its first facet.
RZNote *noteWithPicture(NotesFixture &f, const QTemporaryDir &folder)
{
    // The picture is written to a real file first because the facet takes its image from a path.
    // The folder belongs to the caller, which keeps it alive for as long as its test runs.
    QImage image(QSize(12, 8), QImage::Format_ARGB32);
    image.fill(QColor(40, 120, 200, 200));
    const QString file = folder.filePath("picture.png");
    // The ASSERT macros return from the function without a value, so they cannot be used in one
    // that returns a note; the EXPECT macros are used throughout.
    EXPECT_TRUE(image.save(file, "PNG"));
    // Goes to the end of A, behind a0 to a4, so callers find it at [0, 5] whenever A is the first
    // box.
    RZNote *pictured = f.note(f.a, { "pictured", "back" }, { "animals" });
    pictured->noteFacets().first()->addImageFileAtPath(file);
    EXPECT_TRUE(pictured->noteFacets().first()->hasImage());
    EXPECT_TRUE(f.save());
    return pictured;
}

// A copy must not share the media objects of its source, or changing or deleting one note could
// reach into the other. The file objects therefore have to differ while their bytes are equal.
TEST(RZCasesControllerChanges, CopiesHaveMediaOfTheirOwn)
{
    NotesFixture f;
    QTemporaryDir folder;
    RZNote *source = noteWithPicture(f, folder);
    RZNoteFacet *sourceFacet = source->noteFacets().first();
    const QByteArray picture = sourceFacet->imageMediaFile()->data();
    f.controller->setRootCases({ f.a, f.b });
    f.controller->setSelectionIndexPaths({ path(0, 0) });

    // Copies go to the end of B in the order of the paths, not in the order of A: the pictured
    // note at [0, 5] comes before a0. [3, 3] is in no box and is skipped.
    f.controller->copyNotesFromIndexPaths({ path(0, 5), path(0, 0), path(3, 3) }, f.b);
    EXPECT_EQ(f.stackTexts(f.b), QStringList({ "b0", "b1", "b2", "pictured", "a0" }));
    RZNote *copy = f.b->orderedNotes().at(3);
    ASSERT_NE(copy, source);
    RZNoteFacet *copiedFacet = copy->noteFacets().first();
    ASSERT_TRUE(copiedFacet->hasImage());
    EXPECT_NE(copiedFacet->imageMediaFile(), sourceFacet->imageMediaFile());
    EXPECT_EQ(copiedFacet->imageMediaFile()->data(), picture);
    EXPECT_NE(copiedFacet->imageThumbnailMediaFile(), nullptr);
    EXPECT_EQ(BrowseFixture::texts({ copy }), QStringList({ "pictured" }));
    EXPECT_EQ(copy->noteFacets().size(), 2);
    EXPECT_EQ(copy->tags().size(), 1);
    // The source stays as it was.
    EXPECT_EQ(source->manualCase(), f.a);
    EXPECT_EQ(sourceFacet->imageMediaFile()->data(), picture);
    // The five notes of the fixture and the pictured one, so copying has taken nothing out of A.
    EXPECT_EQ(f.stackTexts(f.a).size(), 6);
    EXPECT_TRUE(f.controller->selectionIndexPaths().isEmpty());
    // Copying leaves the save to its caller; saving here shows that the copied notes, with their
    // facets, media and tags, make up a state the store accepts.
    EXPECT_TRUE(f.save());
}

// The round trip behind copy and paste: the selected notes are written to bytes, and another stack
// builds new notes from them. The order of the selection is kept, so [0, 5] before [0, 1] arrives
// as "pictured" before "a1".
TEST(RZCasesControllerChanges, NotesTravelAsAKeyedArchive)
{
    NotesFixture f;
    QTemporaryDir folder;
    noteWithPicture(f, folder);
    f.controller->setRootCases({ f.a });
    f.controller->setSelectionIndexPaths({ path(0, 5), path(0, 1) });
    ns::Error error;
    const QByteArray data = f.controller->dataForSelectedNotes(&error);
    ASSERT_FALSE(error);
    ASSERT_FALSE(data.isEmpty());

    f.controller->setRootCases({ f.b });
    const QList<ns::IndexPath> added = f.controller->addNotesForData(data, &error);
    ASSERT_FALSE(error);
    // B had three notes, so the pasted ones stand at its end, and the returned paths give their
    // places in the box shown.
    EXPECT_EQ(added, QList<ns::IndexPath>({ path(0, 3), path(0, 4) }));
    EXPECT_EQ(f.boxTexts(0), QStringList({ "b0", "b1", "b2", "pictured", "a1" }));
    // The arguments run the other way round from a path: first the note, then the box.
    RZNote *pasted = f.controller->filteredNoteAtIndex(3, 0);
    ASSERT_TRUE(pasted->noteFacets().first()->hasImage());
    EXPECT_NE(pasted->noteFacets().first()->imageThumbnailMediaFile(), nullptr);
    EXPECT_EQ(pasted->tags().size(), 1);
    EXPECT_TRUE(f.save());

    // What does not hold notes, or where notes cannot go, adds nothing.
    const struct {
        const char *name;
        QByteArray data;
        QString search;
    } refused[] = {
        { "not an archive", QByteArray("not an archive"), {} },
        { "an empty archive", QByteArray(), {} },
        { "while searching", data, QStringLiteral("b") },
    };
    for (const auto &testCase : refused) {
        // Set for each row because the controller is shared by all of them; an empty string stands
        // for no search.
        f.controller->setNoteFilterString(testCase.search);
        ns::Error refusal;
        EXPECT_TRUE(f.controller->addNotesForData(testCase.data, &refusal).isEmpty()) << testCase.name;
        EXPECT_TRUE(refusal) << testCase.name;
        // Three notes of B and the two pasted before. The stack is counted rather than the box,
        // since a search would shorten the list in the box.
        EXPECT_EQ(f.stackTexts(f.b).size(), 5) << testCase.name;
    }
}

// Another program may put notes on the clipboard in our form, and a list of another version
// than the one written today is read by the generic reader, which makes whatever object the
// list names. A paste brings the note with its facets, their media and its tags into the stack
// it is pasted into, and nothing else: no other stack, no note of no stack, no prompt or study
// record of the list's.
TEST(RZCasesControllerChanges, PastedListsOfAnyVersionBringTheirNoteAndNothingBesideIt)
{
    // A complete note nested where a list may refer to one. If the reader followed the reference,
    // the number of notes would grow by more than one.
    const QVariantMap strayNote { { "propertyListVersion", 0 },
        { "noteFacets", QVariantList { QVariantMap { { "plainString", "stray" } } } } };
    // A prompt naming a facet that does not exist. If it were taken over, "stale" would turn up
    // among the identifiers compared at the end of the test.
    const QVariantMap stalePrompt { { "promptFacetIdentifier", "stale" }, { "isDueForStudy", true } };
    const QVariantList olderFacets { QVariantMap { { "propertyListVersion", 0 }, { "plainString", "front" },
                                         { "canBePrompt", true } },
        QVariantMap { { "propertyListVersion", 0 }, { "plainString", "back" }, { "canBePrompt", true } } };
    // The lists with `key` of the first one set to `value`.
    const auto withEntryInFirst = [](QVariantList lists, const QString &key, const QVariant &value) {
        // The lists come in by value, so the shared olderFacets stays as it is for the other rows.
        // There must be at least one list, because writing to index 0 of an empty one is not
        // allowed.
        QVariantMap first = lists.value(0).toMap();
        first.insert(key, value);
        lists[0] = first;
        return lists;
    };
    const struct {
        const char *name;
        // Gets the property list of a freshly copied note and returns the one to paste. Rows about
        // older lists ignore it and build their own; the others pass it on or alter it.
        std::function<QVariantMap(QVariantMap copied)> list;
        QStringList facets;
        QStringList tags;
        bool pictured;
    } cases[] = {
        { "a copied note as written", [](QVariantMap copied) { return copied; }, { "pictured", "back" }, { "animals" },
            true },
        { "an older note naming its stack",
            [&](QVariantMap) {
                // The stack "Elsewhere" must not come into being: the note has to land in C, and
                // the number of cases has to stay the same.
                return QVariantMap { { "propertyListVersion", 0 },
                    { "manualCase", QVariantMap { { "propertyListVersion", 0 }, { "title", "Elsewhere" } } },
                    { "noteFacets", olderFacets } };
            },
            { "front", "back" }, {}, false },
        { "an older note's facets naming another note",
            [&](QVariantMap) {
                return QVariantMap { { "propertyListVersion", 1 }, { "appearsInSlideshows", true },
                    { "noteFacets", withEntryInFirst(olderFacets, "note", strayNote) } };
            },
            { "front", "back" }, {}, false },
        { "an older note with its prompts and study history",
            [&](QVariantMap) {
                return QVariantMap { { "propertyListVersion", 0 },
                    { "noteFacets", withEntryInFirst(olderFacets, "promptFacetPermutation", stalePrompt) },
                    { "facetPermutations", QVariantList { stalePrompt } },
                    { "studyEvents",
                        QVariantList {
                            QVariantMap { { "promptFacetIdentifier", "stale" }, { "answeredCorrectly", true } } } } };
            },
            { "front", "back" }, {}, false },
        { "tags naming their notes",
            [&](QVariantMap) {
                return QVariantMap { { "propertyListVersion", 0 }, { "noteFacets", olderFacets },
                    { "tags",
                        QVariantList {
                            QVariantMap { { "label", "older" }, { "notes", QVariantList { strayNote } } } } } };
            },
            { "front", "back" }, { "older" }, false },
        { "a picture naming its facet",
            [&](QVariantMap copied) {
                // Starts from a list as written today, since it needs real picture data. The media
                // entry is wrapped in a list of one so that withEntryInFirst can add the
                // reference, then taken out again and put back into the first facet.
                const QVariantList facets = copied.value("noteFacets").toList();
                const QVariantList pictures = withEntryInFirst({ facets.value(0).toMap().value("imageMediaFile") },
                    "noteFacetOfAudio", QVariantMap { { "plainString", "stray" }, { "note", strayNote } });
                copied.insert("noteFacets", withEntryInFirst(facets, "imageMediaFile", pictures.first()));
                return copied;
            },
            { "pictured", "back" }, { "animals" }, true },
    };
    for (const auto &testCase : cases) {
        // Adds the row's name to any failure below, as most of the checks do not name it
        // themselves.
        SCOPED_TRACE(testCase.name);
        NotesFixture f;
        QTemporaryDir folder;
        noteWithPicture(f, folder);
        f.controller->setRootCases({ f.a });
        f.controller->setSelectionIndexPaths({ path(0, 5) });
        ns::Error error;
        const std::optional<QVariantList> copied
            = RZNoteListArchive::notePropertyListsFromData(f.controller->dataForSelectedNotes(&error), &error);
        ASSERT_TRUE(copied && copied->size() == 1) << error.debugDescription().toStdString();
        const QByteArray data = RZNoteListArchive::archivedData({ testCase.list(copied->first().toMap()) }, &error);
        ASSERT_FALSE(data.isEmpty()) << error.debugDescription().toStdString();
        // Counted after the source note was made and before the paste, so that the differences
        // come from the paste alone.
        const qsizetype casesBefore = f.count(RZCase::kEntityName);
        const qsizetype notesBefore = f.count(QStringLiteral("RZNote"));

        // C is empty, which is why the pasted note is expected at [0, 0] and is the only one in
        // its stack.
        f.controller->setRootCases({ f.c });
        EXPECT_EQ(f.controller->addNotesForData(data, &error), QList<ns::IndexPath> { path(0, 0) })
            << error.debugDescription().toStdString();
        ASSERT_TRUE(f.save());

        EXPECT_EQ(f.count(RZCase::kEntityName), casesBefore);
        EXPECT_EQ(f.count(QStringLiteral("RZNote")), notesBefore + 1);
        // The counts cover cases and notes; this finds objects of other kinds that hang on to
        // nothing in the tree.
        EXPECT_EQ(objectsOutsideTheTree(*f.context()), QStringList());
        const QList<RZNote *> pasted = f.c->orderedNotes();
        ASSERT_EQ(pasted.size(), 1);
        RZNote *note = pasted.first();
        QStringList texts;
        for (RZNoteFacet *facet : note->noteFacets())
            texts.append(facet->plainString());
        EXPECT_EQ(texts, testCase.facets);
        EXPECT_EQ(note->noteFacets().first()->hasImage(), testCase.pictured);
        QStringList tags;
        for (RZTag *tag : note->orderedTags())
            tags.append(tag->label());
        EXPECT_EQ(tags, testCase.tags);
        // Its schedule starts anew: a prompt from each of its facets and no history.
        QStringList prompts;
        for (RZFacetPermutation *prompt : note->facetPermutations())
            prompts.append(prompt->promptFacetIdentifier());
        QStringList facetIdentifiers;
        for (RZNoteFacet *facet : note->noteFacets())
            facetIdentifiers.append(facet->uniqueId());
        // Neither collection promises an order, so both are sorted. Comparing the whole lists
        // finds a missing prompt, a doubled one and one left over from the pasted list.
        prompts.sort();
        facetIdentifiers.sort();
        EXPECT_EQ(prompts, facetIdentifiers);
        // Events that mark a reset may be there, or none at all; an answer such as the one in the
        // pasted history would fail.
        for (RZStudyEvent *event : note->studyEvents())
            EXPECT_TRUE(event->isResetEvent()) << event->promptFacetIdentifier().toStdString();
    }
}

// A plan tells a view which rows to take out and where to put new ones in, without moving any
// note. The inserted paths hold for the time after the deletions: dragging [0, 1] to [0, 3]
// inserts at [0, 2], since the gap above moves everything up by one, while dragging [0, 3] to [0,
// 1] needs no such shift.
TEST(RZCasesControllerChanges, DropsArePlannedAsDeletionsAndInsertions)
{
    using Paths = QList<ns::IndexPath>;
    const struct {
        const char *name;
        Paths dragged;
        // Empty when the drop has no target, which has to be refused like a box that does not
        // exist.
        std::optional<ns::IndexPath> drop;
        std::function<void(RZCasesController &)> setUp;
        bool allowed;
        Paths deleted;
        // Counts notes, not paths. [0, 1] and [2, 0] both show a1, so dragging the two gives 1.
        qsizetype numberOfNotes;
        Paths inserted;
    } cases[] = {
        { "down its own stack", { path(0, 1) }, path(0, 3), {}, true, { path(0, 1) }, 1, { path(0, 2) } },
        { "up its own stack", { path(0, 3) }, path(0, 1), {}, true, { path(0, 3) }, 1, { path(0, 1) } },
        { "into another stack", { path(0, 1) }, path(1, 0), {}, true, { path(0, 1) }, 1, { path(1, 0) } },
        { "two notes, one above the drop", { path(0, 0), path(1, 2) }, path(1, 1), {}, true, { path(0, 0), path(1, 2) },
            2, { path(1, 1), path(1, 2) } },
        // a1 and b2 are flagged: box 2.
        { "out of a smart case: no gap there", { path(2, 0) }, path(1, 1), {}, true, {}, 1, { path(1, 1) } },
        { "out of a smart case into its own stack", { path(2, 1) }, path(1, 0), {}, true, { path(1, 2) }, 1,
            { path(1, 0) } },
        { "a note dragged from two boxes counts once", { path(0, 1), path(2, 0) }, path(1, 3), {}, true, { path(0, 1) },
            1, { path(1, 3) } },
        { "paths to no note are skipped", { path(0, 9), path(7, 0), path(0, 2) }, path(1, 0), {}, true, { path(0, 2) },
            1, { path(1, 0) } },
        { "onto a smart case", { path(0, 1) }, path(2, 0), {}, false, {}, 0, {} },
        { "onto no box", { path(0, 1) }, path(5, 0), {}, false, {}, 0, {} },
        { "with no target path", { path(0, 1) }, std::nullopt, {}, false, {}, 0, {} },
        { "while sorted", { path(0, 1) }, path(1, 0), [](RZCasesController &c) { c.setSortAscending(false); }, false,
            {}, 0, {} },
    };
    for (const auto &testCase : cases) {
        NotesFixture f;
        f.find("a1")->setIsFlagged(true);
        f.find("b2")->setIsFlagged(true);
        ASSERT_TRUE(f.save());
        f.controller->setRootCases({ f.a, f.b, f.flagged });
        if (testCase.setUp)
            testCase.setUp(*f.controller);
        // This answer and the presence of a plan must agree: a drop that is not allowed gives no
        // plan at all.
        EXPECT_EQ(f.controller->canDropAtIndexPath(testCase.drop), testCase.allowed) << testCase.name;
        const std::optional<RZCasesController::DropPlan> plan
            = f.controller->draggingIndexPathsToIndexPath(testCase.dragged, testCase.drop);
        ASSERT_EQ(plan.has_value(), testCase.allowed) << testCase.name;
        if (!plan)
            continue;
        // The deletions form a set, and the rows list theirs in ascending order. The inserted
        // paths are compared unsorted, because their order matters.
        Paths deleted = plan->deletedIndexPaths;
        std::sort(deleted.begin(), deleted.end());
        EXPECT_EQ(deleted, testCase.deleted) << testCase.name;
        EXPECT_EQ(plan->numberOfNotes, testCase.numberOfNotes) << testCase.name;
        EXPECT_EQ(plan->insertedIndexPaths, testCase.inserted) << testCase.name;
    }
}

// Dropping on a stack itself gives no position within it. The notes still leave their boxes, but
// there are rows to insert only if the target is one of the boxes shown.
TEST(RZCasesControllerChanges, ADropOnAStackThatIsNotShownInsertsNowhere)
{
    NotesFixture f;
    f.controller->setRootCases({ f.a, f.b });
    const RZCasesController::DropPlan hidden = f.controller->draggingIndexPathsToManualCase({ path(0, 1) }, f.c);
    EXPECT_EQ(hidden.deletedIndexPaths, QList<ns::IndexPath>({ path(0, 1) }));
    EXPECT_EQ(hidden.numberOfNotes, 1);
    EXPECT_TRUE(hidden.insertedIndexPaths.isEmpty());

    // Shown: at the end of its box once the notes leaving it are gone.
    const RZCasesController::DropPlan shown
        = f.controller->draggingIndexPathsToManualCase({ path(1, 0), path(0, 4) }, f.b);
    EXPECT_EQ(shown.numberOfNotes, 2);
    // b0 leaves B, so two of its three notes remain and the two dropped ones take the places 2 and
    // 3.
    EXPECT_EQ(shown.insertedIndexPaths, QList<ns::IndexPath>({ path(1, 2), path(1, 3) }));
}

// Only a path into a stack's own box takes a note out of its stack. [1, 3] reaches a3 through the
// smart case beside it and changes nothing, and [0, 9] leads to no note.
TEST(RZCasesControllerChanges, NotesTakenOutOfTheirStacksBecomeLooseAndSynced)
{
    NotesFixture f;
    RZSmartCase *all = f.smartCase("All", "isTrash = NO");
    ASSERT_TRUE(f.save());
    f.controller->setRootCases({ f.a, all });
    // Trashing a4 first shortens the stack and gives the test a note in the local store, in
    // contrast to a1, which becomes loose but must be in the synced store.
    f.controller->trashNotesAtIndexPaths({ path(0, 4) });
    ASSERT_EQ(f.storeOf("a4"), f.library->localStore());
    f.controller->editNoteAtIndexPath(path(0, 0));
    // "All" lists a0 to a3 (a4 is in the trash), then b0 to b2: [1, 3] is a3.
    f.controller->removeNotesFromCasesAtIndexPaths({ path(0, 1), path(1, 3), path(0, 9) });
    EXPECT_EQ(f.stackTexts(f.a), QStringList({ "a0", "a2", "a3" }));
    EXPECT_EQ(f.stackOf("a1"), nullptr);
    EXPECT_EQ(f.storeOf("a1"), f.library->syncedStore());
    EXPECT_EQ(f.stackOf("a3"), f.a);
    // Renumbered.
    QList<float> priorities;
    for (RZNote *n : f.a->orderedNotes())
        priorities.append(n->orderPriority());
    // a0, a2 and a3 close the gap that a1 left. Order priorities start at 1.
    EXPECT_EQ(priorities, QList<float>({ 1, 2, 3 }));
    EXPECT_FALSE(f.controller->editingNoteIndexPath());
}

// Turns the order on show into the stored one, stack by stack. With the sort reversed, a4 gets the
// priority 1 and a0 comes last; the operation saves by itself, so no changes are pending
// afterwards.
TEST(RZCasesControllerChanges, ChangingTheOrderNumbersNotesInTheSortOrder)
{
    NotesFixture f;
    f.controller->setRootCases({ f.a, f.b });
    f.controller->setSortAscending(false);
    f.controller->changeOrderInLeafCasesToSortOrder();
    EXPECT_FALSE(f.context()->hasChanges());
    EXPECT_EQ(f.stackTexts(f.a), QStringList({ "a4", "a3", "a2", "a1", "a0" }));
    EXPECT_EQ(f.stackTexts(f.b), QStringList({ "b2", "b1", "b0" }));
    EXPECT_EQ(f.find("a4")->orderPriority(), 1);
}

// What each operation leaves of the controller's state, one row per operation.
TEST(RZCasesControllerChanges, StateEffectsOfEachOperation)
{
    // Unchanged means that the path is still [0, 2], where each row starts; Nil means that there
    // is none; Set compares it with the path given in the row.
    enum Editing { Unchanged, Nil, Set };
    const struct {
        const char *name;
        std::function<void(NotesFixture &)> operation;
        Editing editing;
        // Used only with Set. For trashEditingNote it equals the starting path, because the next
        // note moves up into the place of the trashed one.
        std::optional<ns::IndexPath> editingPath;
        bool selectionCleared;
        bool cacheCleared;
        bool editingNotePosted;
        bool refreshQueued;
        bool saved;
    } rows[] = {
        { "editNoteAtIndexPath", [](NotesFixture &f) { f.controller->editNoteAtIndexPath(path(1, 1)); }, Set,
            path(1, 1), false, false, true, false, false },
        { "refreshEditingNote, its note there", [](NotesFixture &f) { f.controller->refreshEditingNote(); }, Unchanged,
            {}, false, false, false, false, false },
        { "refreshEditingNote, its note gone",
            [](NotesFixture &f) {
                // A has five notes, so index 8 points at none, as if the note being edited had
                // disappeared.
                f.controller->setEditingNoteIndexPath(path(0, 8));
                f.controller->refreshEditingNote();
            },
            Nil, {}, false, false, true, false, false },
        { "selectNextNoteForEditing", [](NotesFixture &f) { f.controller->selectNextNoteForEditing(); }, Set,
            path(0, 3), false, false, true, false, false },
        { "selectPreviousNoteForEditing", [](NotesFixture &f) { f.controller->selectPreviousNoteForEditing(); }, Set,
            path(0, 1), false, false, true, false, false },
        { "flagSelectedNotes", [](NotesFixture &f) { f.controller->flagSelectedNotes(); }, Unchanged, {}, false, false,
            false, true, false },
        { "unflagSelectedNotes", [](NotesFixture &f) { f.controller->unflagSelectedNotes(); }, Unchanged, {}, false,
            false, false, true, false },
        { "addNote with a note", [](NotesFixture &f) { f.controller->addNote(f.note(nullptr, { "new" })); }, Set,
            path(0, 3), false, true, true, true, false },
        { "addNote without a note", [](NotesFixture &f) { f.controller->addNote(nullptr); }, Set, path(0, 3), false,
            false, true, true, false },
        { "trashNotesAtIndexPaths", [](NotesFixture &f) { f.controller->trashNotesAtIndexPaths({ path(0, 0) }); },
            Unchanged, {}, true, true, false, false, true },
        { "trashEditingNote", [](NotesFixture &f) { f.controller->trashEditingNote(); }, Set, path(0, 2), true, true,
            true, true, true },
        { "untrashNotes", [](NotesFixture &f) { f.controller->untrashNotes({ f.find("t0") }, f.a, 0); }, Nil, {}, true,
            true, true, false, true },
        { "deleteTrashedNotes", [](NotesFixture &f) { f.controller->deleteTrashedNotes(); }, Nil, {}, false, true, true,
            false, true },
        { "moveNotesFromIndexPaths",
            [](NotesFixture &f) { f.controller->moveNotesFromIndexPaths({ path(0, 0) }, f.b, 0); }, Nil, {}, true, true,
            true, false, true },
        { "copyNotesFromIndexPaths",
            [](NotesFixture &f) { f.controller->copyNotesFromIndexPaths({ path(0, 0) }, f.b); }, Nil, {}, true, true,
            false, false, false },
        { "removeNotesFromCasesAtIndexPaths",
            [](NotesFixture &f) { f.controller->removeNotesFromCasesAtIndexPaths({ path(0, 0) }); }, Nil, {}, false,
            true, true, false, true },
        { "changeOrderInLeafCasesToSortOrder",
            [](NotesFixture &f) { f.controller->changeOrderInLeafCasesToSortOrder(); }, Unchanged, {}, false, false,
            false, true, true },
    };
    for (const auto &row : rows) {
        NotesFixture f;
        // Gives untrashNotes and deleteTrashedNotes something to work on, although the trash is
        // not among the boxes shown.
        f.note(nullptr, { "t0" })->setIsTrash(true);
        ASSERT_TRUE(f.save());
        f.controller->setRootCases({ f.a, f.b });
        // The editing path and the selection differ on purpose, so that an operation that mixes
        // them up ends at the wrong note.
        f.controller->setEditingNoteIndexPath(path(0, 2));
        f.controller->setSelectionIndexPaths({ path(0, 1) });
        // Fill the cache, then add a note it does not know of: the box shows the note only
        // when the cache was cleared.
        f.boxTexts(0);
        f.boxTexts(1);
        f.note(f.b, { "probe" });
        // Lets anything queued by the preparation arrive before the recorders exist; it would
        // otherwise be counted for the operation.
        BrowseFixture::settle();

        PostedRecorder editingNotes(RZCasesControllerDidChangeEditingNoteNotification);
        PostedRecorder refreshes(RZCasesControllerDidRefreshNotification, f.controller.get());
        PostedRecorder saves(ns::ManagedObjectContextDidSaveNotification, f.context());
        row.operation(f);
        // Refreshes are queued rather than posted at once, so the counts are meaningful only after
        // this.
        BrowseFixture::settle();

        switch (row.editing) {
        case Unchanged:
            EXPECT_EQ(f.controller->editingNoteIndexPath(), path(0, 2)) << row.name;
            break;
        case Nil:
            EXPECT_FALSE(f.controller->editingNoteIndexPath()) << row.name;
            break;
        case Set:
            EXPECT_EQ(f.controller->editingNoteIndexPath(), row.editingPath) << row.name;
            break;
        }
        EXPECT_EQ(f.controller->selectionIndexPaths().isEmpty(), row.selectionCleared) << row.name;
        // The probe was added to B after its list had been cached, so it shows up only if the
        // operation dropped that list.
        EXPECT_EQ(f.boxTexts(1).contains("probe"), row.cacheCleared) << row.name;
        // Only whether something was posted is checked, not how often, so an operation may post
        // more than once.
        EXPECT_EQ(editingNotes.count() > 0, row.editingNotePosted) << row.name;
        EXPECT_EQ(refreshes.count() > 0, row.refreshQueued) << row.name;
        EXPECT_EQ(saves.count() > 0, row.saved) << row.name;
    }
}

} // namespace
