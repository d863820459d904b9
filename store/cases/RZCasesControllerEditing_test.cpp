/*
 * Checks how the controller steps, inserts, flags and drops notes as its lists change. Most tests
 * build a fixture, show some root cases, set an editing path or a selection, and then compare the
 * resulting paths, notes and notifications. Tables cover the combinations, with the row name
 * printed on failure. Recorders count notifications from the moment they are created, so their
 * place after the setup matters.
 */
#include "store/cases/BrowseTestSupport.h"

#include <functional>

namespace
{

TEST(RZCasesControllerEditing, EditingNoteStepsWithinItsBox)
{
    NotesFixture f;
    f.controller->setRootCases({ f.a, f.c });
    // No editing path has been set yet, so neither direction is open.
    EXPECT_FALSE(f.controller->canSelectNextNoteForEditing());
    EXPECT_FALSE(f.controller->canSelectPreviousNoteForEditing());

    const struct {
        ns::IndexPath editing;
        bool canNext;
        bool canPrevious;
        QString afterNext;
        QString afterPrevious;
    } cases[] = {
        { path(0, 0), true, false, "a1", "a0" },
        { path(0, 2), true, true, "a3", "a1" },
        { path(0, 4), false, true, "a4", "a3" },
        // An empty box has no next note (and no index wraps round below zero).
        { path(1, 0), false, false, {}, {} },
    };
    // Every row runs twice, once forward and once back. Setting the path again inside the inner
    // loop makes both runs start from the same note.
    for (const auto &testCase : cases) {
        const QString name = QStringLiteral("[%1, %2]").arg(rz::box(testCase.editing)).arg(rz::note(testCase.editing));
        for (const bool forward : { true, false }) {
            f.controller->editNoteAtIndexPath(testCase.editing);
            EXPECT_EQ(f.controller->canSelectNextNoteForEditing(), testCase.canNext) << qPrintable(name);
            EXPECT_EQ(f.controller->canSelectPreviousNoteForEditing(), testCase.canPrevious) << qPrintable(name);
            // Created after editNoteAtIndexPath(), which posts the same notification itself and
            // would otherwise add one to the count.
            PostedRecorder editingNotes(RZCasesControllerDidChangeEditingNoteNotification);
            if (forward)
                f.controller->selectNextNoteForEditing();
            else
                f.controller->selectPreviousNoteForEditing();
            const bool moved = forward ? testCase.canNext : testCase.canPrevious;
            // A refused step leaves the path where it was: forward from (0, 4) still gives "a4".
            // The empty box has no note, which is compared as an empty string.
            RZNote *now = f.controller->editingNote();
            EXPECT_EQ(now ? BrowseFixture::texts({ now }).first() : QString(),
                forward ? testCase.afterNext : testCase.afterPrevious)
                << qPrintable(name);
            // This is an assertion because the check below takes the first recorded object, which
            // must exist.
            ASSERT_EQ(editingNotes.count(), moved ? 1 : 0) << qPrintable(name);
            if (moved) {
                EXPECT_EQ(editingNotes.objects.first(), now) << qPrintable(name);
            }
        }
    }
}

TEST(RZCasesControllerEditing, AnEditingPathWhoseNoteIsGoneIsDropped)
{
    NotesFixture f;
    f.controller->setRootCases({ f.a });
    f.controller->editNoteAtIndexPath(path(0, 4));
    EXPECT_EQ(f.controller->caseOfEditingNote(), f.a);

    PostedRecorder editingNotes(RZCasesControllerDidChangeEditingNoteNotification);
    // The path still resolves to a note, so refreshing neither posts nor drops it.
    f.controller->refreshEditingNote();
    EXPECT_EQ(editingNotes.count(), 0);
    EXPECT_TRUE(f.controller->editingNoteIndexPath());

    // Clearing the cached notes after the deletion makes the controller build its lists again.
    // Index 4 was the last note, so nothing moves up into its place and the path resolves to
    // nothing.
    f.context()->deleteObject(f.controller->editingNote());
    f.controller->clearCachedNotes();
    f.controller->refreshEditingNote();
    EXPECT_FALSE(f.controller->editingNoteIndexPath());
    // Exactly one notification is expected, and its object is null because no note is being edited
    // any more.
    EXPECT_EQ(editingNotes.objects, QList<const void *>({ nullptr }));
    EXPECT_EQ(f.controller->caseOfEditingNote(), nullptr);
}

TEST(RZCasesControllerEditing, CanDeleteAFacetOnlyWhenTheEditingNoteHasAnother)
{
    NotesFixture f;
    // The box starts out empty, so the two notes are found at (0, 0) and (0, 1) in the order they
    // are made here.
    f.note(f.c, { "one facet" });
    f.note(f.c, { "two", "facets" });
    f.controller->setRootCases({ f.c });
    // Without an editing note there is no facet to delete, whatever the box holds.
    EXPECT_FALSE(f.controller->canDeleteNoteFacet());
    f.controller->editNoteAtIndexPath(path(0, 0));
    EXPECT_FALSE(f.controller->canDeleteNoteFacet());
    f.controller->editNoteAtIndexPath(path(0, 1));
    EXPECT_TRUE(f.controller->canDeleteNoteFacet());
}

TEST(RZCasesControllerEditing, WhereNewNotesGo)
{
    const struct {
        const char *name;
        // A function rather than a list, because each row gets its own fixture and the cases exist
        // only once that is built.
        std::function<QList<RZCase *>(NotesFixture &)> roots;
        // Left empty, the row runs without an editing path.
        std::optional<ns::IndexPath> editing;
        std::function<void(RZCasesController &)> filter;
        bool canAdd;
        const char *manualCase;
        bool canPaste;
        // Read only in rows where a note can be added; the other rows leave it at its default.
        ns::IndexPath added;
        // The stack the added note ends up in, at the path's note index; null: no stack.
        const char *addedTo;
    } cases[] = {
        { "loose notes alone", [](NotesFixture &f) { return QList<RZCase *> { f.looseNotes }; }, {}, {}, true, nullptr,
            false, path(0, 0), nullptr },
        { "one stack, no editing note", [](NotesFixture &f) { return QList<RZCase *> { f.a }; }, {}, {}, true, "A",
            true, path(0, 5), "A" },
        { "two stacks, no editing note",
            [](NotesFixture &f) {
                // Nothing chooses between the two stacks, so adding is refused rather than falling
                // to the last one.
                return QList<RZCase *> { f.a, f.b };
            },
            {}, {}, false, nullptr, false, {}, nullptr },
        { "two stacks, editing in the second",
            [](NotesFixture &f) {
                // The new note goes right after the edited one, in the same box: (1, 1) leads to
                // (1, 2).
                return QList<RZCase *> { f.a, f.b };
            },
            path(1, 1), {}, true, "B", true, path(1, 2), "B" },
        { "two stacks, editing the last note of the first",
            [](NotesFixture &f) {
                // Following the last note means index 5 of the first stack, not the start of the
                // second.
                return QList<RZCase *> { f.a, f.b };
            },
            path(0, 4), {}, true, "A", true, path(0, 5), "A" },
        { "an editing path that leads nowhere",
            [](NotesFixture &f) {
                // The second box exists but has no note at index 9, so this counts as having no
                // editing note, and two boxes without one are refused.
                return QList<RZCase *> { f.a, f.b };
            },
            path(1, 9), {}, false, nullptr, false, {}, nullptr },
        { "a search", [](NotesFixture &f) { return QList<RZCase *> { f.a }; }, {},
            [](RZCasesController &c) { c.setNoteFilterString("a"); }, false, nullptr, false, {}, nullptr },
        { "sorted the other way", [](NotesFixture &f) { return QList<RZCase *> { f.a }; }, {},
            [](RZCasesController &c) { c.setSortAscending(false); }, false, nullptr, false, {}, nullptr },
        { "a smart case", [](NotesFixture &f) { return QList<RZCase *> { f.flagged }; }, {}, {}, false, nullptr, false,
            {}, nullptr },
        { "no leaf case", [](NotesFixture &) { return QList<RZCase *> {}; }, {}, {}, false, nullptr, false, {},
            nullptr },
    };
    for (const auto &testCase : cases) {
        NotesFixture f;
        f.a->notes().first()->setIsFlagged(true);
        f.controller->setRootCases(testCase.roots(f));
        // An empty function tests false, so rows without a filter skip this.
        if (testCase.filter)
            testCase.filter(*f.controller);
        f.controller->setEditingNoteIndexPath(testCase.editing);
        EXPECT_EQ(f.controller->canAddNote(), testCase.canAdd) << testCase.name;
        RZManualCase *manualCase = f.controller->manualCaseForInsertion();
        // A null title in the table becomes a null QString, which equals the one used when there
        // is no stack.
        EXPECT_EQ(manualCase ? manualCase->title() : QString(), QString::fromUtf8(testCase.manualCase))
            << testCase.name;
        EXPECT_EQ(f.controller->canPasteNotes(), testCase.canPaste) << testCase.name;
        if (!testCase.canAdd)
            continue;

        // As the note editor does: it makes the note, then hands it over.
        RZNote *added = f.note(nullptr, { "new" });
        // Settling first keeps refreshes queued by the setup out of the count taken at the end of
        // the row.
        BrowseFixture::settle();
        PostedRecorder editingNotes(RZCasesControllerDidChangeEditingNoteNotification);
        PostedRecorder refreshes(RZCasesControllerDidRefreshNotification, f.controller.get());
        EXPECT_EQ(f.controller->addNote(added), testCase.added) << testCase.name;
        EXPECT_EQ(f.controller->editingNoteIndexPath(), testCase.added) << testCase.name;
        EXPECT_EQ(f.controller->editingNote(), added) << testCase.name;
        // One notification, carrying the new note itself: the note has to be in the list before
        // addNote() posts.
        EXPECT_EQ(editingNotes.objects, QList<const void *>({ added })) << testCase.name;
        RZManualCase *stack = added->manualCase();
        EXPECT_EQ(stack ? stack->title() : QString(), QString::fromUtf8(testCase.addedTo)) << testCase.name;
        if (stack) {
            // The returned path has to agree with the stack's own order too, not just with the
            // displayed list.
            EXPECT_EQ(stack->orderedNotes().indexOf(added), rz::note(testCase.added)) << testCase.name;
        }
        BrowseFixture::settle();
        // Counted after settling, because addNote() queues its refresh instead of posting it on
        // the spot.
        EXPECT_EQ(refreshes.count(), 1) << testCase.name;
    }
}

// A case deleted while the lists show it (the editor open on a new note, say) takes no note:
// the note made meanwhile stays without a stack. Dropping the deleted cases takes them out of
// the root and leaf cases, with the selection and the editing note.
TEST(RZCasesControllerEditing, NoNoteGoesIntoADeletedCaseAndDeletedCasesAreDropped)
{
    const struct {
        const char *name;
        std::function<QList<RZCase *>(NotesFixture &)> roots;
        std::optional<ns::IndexPath> editing;
        QStringList rootsAfter;
        QStringList leavesAfter;
    } cases[] = {
        { "the one stack shown", [](NotesFixture &f) { return QList<RZCase *> { f.a }; }, {}, {}, {} },
        { "editing in the first of two stacks",
            [](NotesFixture &f) {
                return QList<RZCase *> { f.a, f.b };
            },
            path(0, 4), { "B" }, { "B" } },
        { "a group shown",
            [](NotesFixture &f) {
                // The group itself outlives its child: the root stays "G", while the leaves shrink
                // from "A" and "C" to "C".
                RZCollectionCase *group = f.group("G");
                group->addCase(f.a);
                group->addCase(f.c);
                return QList<RZCase *> { group };
            },
            path(0, 1), { "G" }, { "C" } },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        NotesFixture f;
        f.controller->setRootCases(testCase.roots(f));
        f.controller->setEditingNoteIndexPath(testCase.editing);
        f.controller->setSelectionIndexPaths({ path(0, 0) });
        // Before the deletion every row must accept a note into the stack about to go; otherwise
        // the refusals further down would prove nothing.
        ASSERT_TRUE(f.controller->canAddNote());
        ASSERT_EQ(f.controller->manualCaseForInsertion(), f.a);

        // As the note editor does: makes the note, and hands it over once saved.
        RZNote *added = f.note(nullptr, { "new" });
        // The stack goes after the note is made but before it is handed over, while the
        // controller's lists still show it.
        f.context()->deleteObject(f.a);
        f.context()->processPendingChanges();
        // With two stacks shown, the surviving one is not used as a substitute: the editing path
        // still points at the deleted stack's box.
        EXPECT_FALSE(f.controller->canAddNote());
        EXPECT_FALSE(f.controller->manualCaseForInsertion());
        // addNote() does not ask canAddNote() itself, so this reaches insertNotesAtIndexPath(),
        // which has to leave the note without a stack.
        f.controller->addNote(added);
        EXPECT_FALSE(added->manualCase());
        EXPECT_FALSE(added->isDeleted());
        // The save must succeed with the loose note in the context and the stack deleted.
        EXPECT_TRUE(f.save());

        f.controller->dropDeletedCases();
        EXPECT_EQ(BrowseFixture::titles(f.controller->rootCases()), testCase.rootsAfter);
        EXPECT_EQ(BrowseFixture::titles(f.controller->unfilteredLeafCases()), testCase.leavesAfter);
        // The editing path and the selection both pointed into the first box, which was the
        // deleted stack, so neither may remain, even when another case is still shown.
        EXPECT_FALSE(f.controller->editingNoteIndexPath());
        EXPECT_TRUE(f.controller->selectionIndexPaths().isEmpty());
    }
}

TEST(RZCasesControllerEditing, FlagsTheSelectedNotes)
{
    NotesFixture f;
    f.controller->setRootCases({ f.a, f.b });
    // Only two boxes are shown, so (4, 0) leads nowhere; it is expected to be skipped, leaving two
    // selected notes.
    f.controller->setSelectionIndexPaths({ path(0, 1), path(1, 2), path(4, 0) });
    EXPECT_EQ(BrowseFixture::texts(f.controller->selectedNotes()), QStringList({ "a1", "b2" }));
    BrowseFixture::settle();
    PostedRecorder refreshes(RZCasesControllerDidRefreshNotification, f.controller.get());

    f.controller->flagSelectedNotes();
    // The same note objects are kept for the checks below, so later flag changes are read from
    // them directly.
    const QList<RZNote *> selected = f.controller->selectedNotes();
    EXPECT_TRUE(std::all_of(selected.cbegin(), selected.cend(), [](RZNote *n) { return n->isFlagged(); }));
    // The first note is outside the selection and must stay unflagged.
    EXPECT_FALSE(f.controller->filteredNoteAtIndex(0, 0)->isFlagged());
    BrowseFixture::settle();
    // Flagging two notes queues a single refresh, since the request comes after the loop.
    EXPECT_EQ(refreshes.count(), 1);

    f.controller->unflagSelectedNotes();
    EXPECT_TRUE(std::none_of(selected.cbegin(), selected.cend(), [](RZNote *n) { return n->isFlagged(); }));
    BrowseFixture::settle();
    EXPECT_EQ(refreshes.count(), 2);

    // A toggle flags a mixed selection whole, and unflags one flagged whole.
    selected.first()->setIsFlagged(true);
    // One of the two notes is flagged now, so the first toggle flags both and returns true. The
    // second finds none unflagged, clears both and returns false.
    EXPECT_TRUE(f.controller->selectionHasUnflaggedNotes());
    EXPECT_TRUE(f.controller->toggleFlaggedOnSelectedNotes());
    EXPECT_TRUE(std::all_of(selected.cbegin(), selected.cend(), [](RZNote *n) { return n->isFlagged(); }));
    EXPECT_FALSE(f.controller->selectionHasUnflaggedNotes());
    EXPECT_FALSE(f.controller->toggleFlaggedOnSelectedNotes());
    EXPECT_TRUE(std::none_of(selected.cbegin(), selected.cend(), [](RZNote *n) { return n->isFlagged(); }));
}

TEST(RZCasesControllerEditing, RootCasesConfigurableAndDeletable)
{
    NotesFixture f;
    RZCollectionCase *g = f.group("G");
    RZSmartCase *s = f.smartCase("S", "isFlagged = YES");
    RZSmartCase *trash = f.builtIn(RZSmartCase::RZTrashSmartCase);
    // The two answers differ for a stack beside a group, which can be deleted together but not
    // configured together. A built-in smart case rules out both, even next to a stack that would
    // allow them, and so does an empty list.
    const struct {
        const char *name;
        QList<RZCase *> roots;
        bool configurable;
        bool deletable;
    } cases[] = {
        { "nothing", {}, false, false },
        { "two stacks", { f.a, f.b }, true, true },
        { "a stack and a group", { f.a, g }, false, true },
        { "a user smart case", { s }, true, true },
        { "a built-in smart case", { trash }, false, false },
        { "a stack and a built-in smart case", { f.a, trash }, false, false },
    };
    for (const auto &testCase : cases) {
        // The static check takes the list directly; the controller must give the same answer once
        // that list is its root cases.
        EXPECT_EQ(RZCasesController::casesAreConfigurable(testCase.roots), testCase.configurable) << testCase.name;
        f.controller->setRootCases(testCase.roots);
        EXPECT_EQ(f.controller->rootCasesAreConfigurable(), testCase.configurable) << testCase.name;
        EXPECT_EQ(f.controller->canDeleteRootCases(), testCase.deletable) << testCase.name;
    }
}

} // namespace
