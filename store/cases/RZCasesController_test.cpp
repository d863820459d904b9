/*
 * Runs the cases controller against a loaded library: root cases are expanded into leaf cases,
 * whose notes are filtered, sorted and cached, and edits, merges, undos and resets must bring that
 * state up to date. A test builds its cases with BrowseFixture, chooses root cases and reads a
 * leaf case's box back as texts. To see whether the cache was cleared, several tests change notes
 * in the context directly and look whether the box follows. Refresh notifications come on a later
 * turn of the event loop, so they are counted after settling, while changes to the editing note
 * are announced at once.
 */
#include "store/cases/BrowseTestSupport.h"

#include "model/extensions/RZFileExtensions.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/TestFiles.h"
#include "store/cases/RZCasesControllerSupport.h"
#include "store/cases/RZNoteFilter.h"

#include <QStandardPaths>

#include <functional>

namespace
{

// The tree is A, then G with B, H, S and E in it, then D; C lies inside H. All Notes walks it
// depth first and takes stacks only, which puts C between B and E and leaves S out. G gives its
// direct children, so neither H nor the C inside it appears.
TEST(RZCasesController, LeafCasesFromRootCases)
{
    BrowseFixture f;
    RZManualCase *a = f.stack("A");
    RZCollectionCase *g = f.group("G");
    RZManualCase *b = f.stack("B", g);
    RZCollectionCase *h = f.group("H", g);
    f.stack("C", h);
    RZSmartCase *s = f.smartCase("S", "isFlagged = YES", g);
    f.stack("E", g);
    RZManualCase *d = f.stack("D");
    RZSmartCase *allNotes = f.builtIn(RZSmartCase::RZAllNotesSmartCase);
    RZSmartCase *trash = f.builtIn(RZSmartCase::RZTrashSmartCase);
    ASSERT_TRUE(f.save());

    // A case reached twice keeps its first place: in the roots A, D, G, B, the stack B comes in
    // through G, and naming it again adds nothing. The trash is a leaf case only when it is chosen
    // alone.
    const struct {
        const char *name;
        QList<RZCase *> roots;
        QStringList leaves;
    } cases[] = {
        { "all notes: every stack once, in tree order", { allNotes, a }, { "A", "B", "C", "E", "D" } },
        { "a group: its direct children but groups", { g }, { "B", "S", "E" } },
        { "the trash alone", { trash }, { "Trash" } },
        { "the trash with another case", { trash, a }, { "A" } },
        { "stacks and a group", { a, g }, { "A", "B", "S", "E" } },
        { "a case met twice", { a, d, g, b }, { "A", "D", "B", "S", "E" } },
        { "a smart case", { s }, { "S" } },
        { "nothing", {}, {} },
    };
    // No notes are added to these stacks and no filter is set, so both lists must agree: an empty
    // stack is left out of the shown leaf cases only while a filter is on.
    for (const auto &testCase : cases) {
        f.controller->setRootCases(testCase.roots);
        EXPECT_EQ(BrowseFixture::titles(f.controller->unfilteredLeafCases()), testCase.leaves) << testCase.name;
        EXPECT_EQ(BrowseFixture::titles(f.controller->leafCases()), testCase.leaves) << testCase.name;
    }
}

// Stacks that come under the root cases, or leave them, are leaf cases at once or no longer,
// whether made here or merged from another context's save, as the first start's samples and an
// import are; the note being edited keeps its place in its stack's box wherever that moved.
TEST(RZCasesController, LeafCasesFollowStacksComingAndGoingUnderTheRootCases)
{
    BrowseFixture f;
    RZManualCase *a = f.stack("A");
    RZCollectionCase *g = f.group("G");
    RZManualCase *b = f.stack("B", g);
    f.notes(a, "a", 2);
    f.notes(b, "b", 3);
    RZSmartCase *allNotes = f.builtIn(RZSmartCase::RZAllNotesSmartCase);
    ASSERT_TRUE(f.save());
    // Saves through a second context on the same coordinator, so the new stack reaches the
    // controller only by the merge of that save. With order priority 0, C is expected ahead of A
    // and B in the first row.
    const auto madeElsewhere = [&](const QString &title) {
        RZManagedObjectContext elsewhere(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
        elsewhere.setPersistentStoreCoordinator(f.library->persistentStoreCoordinator());
        auto *stack = elsewhere.insertNewObject<RZManualCase>(RZManualCase::kEntityName);
        stack->setTitle(title);
        stack->setUserCreated(true);
        stack->setOrderPriority(0);
        ns::Error error;
        ASSERT_TRUE(elsewhere.save(&error)) << error.debugDescription().toStdString();
    };

    // Gives the text of the note being edited, or a marker that no note here has as its text, so
    // that a lost editing note shows up as a readable difference.
    const auto edited = [&] {
        RZNote *note = f.controller->editingNote();
        return note ? BrowseFixture::texts({ note }) : QStringList { "(none)" };
    };
    // Declared outside the table because the second row makes this stack and the third moves it
    // out of the group. The rows share one library and must run in this order.
    RZManualCase *d = nullptr;
    const struct {
        const char *name;
        QList<RZCase *> roots;
        std::function<void()> change;
        QStringList leaves;
    } cases[] = {
        { "All Notes, a stack saved elsewhere before the others", { allNotes }, [&] { madeElsewhere("C"); },
            { "C", "A", "B" } },
        { "a group, a stack made in it here", { g }, [&] { d = f.stack("D", g); }, { "B", "D" } },
        { "a group, a stack of it moved to the library's root", { g }, [&] { d->setCollection(nullptr); }, { "B" } },
        { "a stack, a stack saved elsewhere", { b }, [&] { madeElsewhere("E"); }, { "B" } },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        f.controller->setRootCases(testCase.roots);
        BrowseFixture::settle();
        const qsizetype box = f.controller->leafCases().indexOf(b);
        ASSERT_GE(box, 0);
        f.controller->editNoteAtIndexPath(path(box, 1));
        ASSERT_EQ(edited(), QStringList { "b1" });
        const QStringList before = BrowseFixture::titles(f.controller->unfilteredLeafCases());
        // Made after the note is put into editing, so that only refreshes from the change below
        // are counted.
        PostedRecorder refreshes(RZCasesControllerDidRefreshNotification, f.controller.get());

        testCase.change();
        // Has the main context announce its pending changes now; the refresh they queue then needs
        // the turns of the event loop that follow.
        f.context()->processPendingChanges();
        BrowseFixture::settle();
        EXPECT_EQ(BrowseFixture::titles(f.controller->unfilteredLeafCases()), testCase.leaves);
        // In the last row the leaf cases stay as they were, and a refresh is neither required nor
        // ruled out.
        if (before != testCase.leaves)
            EXPECT_GT(refreshes.count(), 0);
        EXPECT_EQ(edited(), QStringList { "b1" });
        // In the first row B moves from box 1 to box 2 when C arrives, so the index path has to go
        // from (1, 1) to (2, 1) while the note stays b1.
        EXPECT_EQ(f.controller->editingNoteIndexPath(), path(f.controller->leafCases().indexOf(b), 1));
        EXPECT_EQ(
            BrowseFixture::texts(f.controller->filteredNotesInLeafCaseAtIndex(f.controller->leafCases().indexOf(b))),
            QStringList({ "b0", "b1", "b2" }));
        ASSERT_TRUE(f.save());
    }
}

// A run of commas and white space counts as one separator and yields no empty words, also at
// either end. Repeated words stay, in the order typed: the third row gives cat, dog and cat again.
TEST(RZCasesController, SearchTextSplitsIntoWords)
{
    const struct {
        QString text;
        QStringList words;
    } cases[] = {
        { QString(), {} },
        { QStringLiteral("cat, dog"), { "cat", "dog" } },
        { QStringLiteral(" cat\n,\tdog  cat "), { "cat", "dog", "cat" } },
        { QStringLiteral(",, \n\r\t"), {} },
        // A no-break space separates as well.
        { QStringLiteral("crème\u00a0brûlée"), { QStringLiteral("crème"), QStringLiteral("brûlée") } },
    };
    for (const auto &testCase : cases)
        EXPECT_EQ(RZNoteFilter::wordsInSearchText(testCase.text), testCase.words) << qPrintable(testCase.text);
}

// Seven saved notes in stack A, each with its name as first facet, so that a list of texts tells
// which notes were found. The strings after the name are further facets, and the second list holds
// tags. The smart case selects the same notes by its predicate, so one table of expectations
// serves both kinds of leaf case.
struct FilterFixture : BrowseFixture {
    RZManualCase *stackA = stack("A");
    RZSmartCase *allInA = smartCase("All in A", "manualCase.title == 'A'");

    FilterFixture()
    {
        note(stackA, { "n1", "Cat", "DOG" });
        note(stackA, { "n2", "cat" }, { "dog" });
        note(stackA, { "n3", "x" }, { "cats", "dogs" });
        note(stackA, { "n4", QStringLiteral("Crème brûlée") });
        // The same words decomposed: letters followed by combining accents.
        note(stackA, { "n5", QStringLiteral("Cre\u0300me bru\u0302le\u0301e") });
        RZNote *n6 = note(stackA, { "n6", QStringLiteral("CRÈME") });
        // n6 is flagged and due, n7 is flagged and has two incorrect responses in a row. Each pair
        // of flags thus has its own answer: flagged and due gives n6, flagged and last wrong gives
        // n7, due and last wrong gives nothing.
        n6->setIsFlagged(true);
        makeDue(n6);
        RZNote *n7 = note(stackA, { "n7", "plain" });
        n7->setIsFlagged(true);
        n7->setNumberOfConsecutiveIncorrectResponses(2);
        EXPECT_TRUE(save());
    }
};

TEST(RZCasesController, FilterByWordsAndFlags)
{
    FilterFixture f;
    // For "cat, dog", n1 has both words in facets and n3 has them inside its tags cats and dogs,
    // but n2 has cat in a facet and dog in a tag and is not found. A search text of separators
    // alone has no words and lets all seven notes through.
    const struct {
        QString search;
        bool due;
        bool lastWrong;
        bool flagged;
        QStringList expected;
    } cases[] = {
        // Every word in some facet, or every word in some tag; never split between them.
        { "cat, dog", false, false, false, { "n1", "n3" } },
        { " CAT\n\tDog ", false, false, false, { "n1", "n3" } },
        { "dog", false, false, false, { "n1", "n2", "n3" } },
        // Case and diacritics ignored, composed or decomposed, on either side.
        { "creme", false, false, false, { "n4", "n5", "n6" } },
        { QStringLiteral("CRÈME"), false, false, false, { "n4", "n5", "n6" } },
        { QStringLiteral("brûlée"), false, false, false, { "n4", "n5" } },
        { "e", false, false, false, { "n4", "n5", "n6" } },
        { ",, \n", false, false, false, { "n1", "n2", "n3", "n4", "n5", "n6", "n7" } },
        { {}, false, false, true, { "n6", "n7" } },
        { {}, true, false, true, { "n6" } },
        { {}, false, true, true, { "n7" } },
        { "creme", false, false, true, { "n6" } },
        { {}, true, true, false, {} },
        { "zebra", false, false, false, {} },
    };
    for (RZCase *leaf : QList<RZCase *> { f.stackA, f.allInA }) {
        f.controller->setRootCases({ leaf });
        for (const auto &testCase : cases) {
            // The controller keeps its filters from one row to the next, so each row sets all
            // four, including those it wants off.
            f.controller->setNoteFilterString(testCase.search);
            f.controller->setShowDueNotesOnly(testCase.due);
            f.controller->setShowLastWrongNotesOnly(testCase.lastWrong);
            f.controller->setShowFlaggedNotesOnly(testCase.flagged);
            // When nothing matches there is no box 0 either, and its texts come out as an empty
            // list, as for any index out of range.
            EXPECT_EQ(f.boxTexts(0), testCase.expected) << qPrintable(leaf->title() + ": " + testCase.search);
            // A leaf case without a matching note is not shown.
            EXPECT_EQ(f.controller->leafCases().size(), testCase.expected.isEmpty() ? 0 : 1);
        }
    }
}

// Each edit follows a search that has already read the notes, and changes which of them match. The
// second search must go by the text as edited, though nothing has been saved, so neither the first
// result nor what the stores hold is enough to answer it.
TEST(RZCasesController, SearchSeesNotesEditedAfterTheFirstSearch)
{
    const struct {
        const char *name;
        std::function<void(FilterFixture &)> edit;
        QStringList expected;
    } cases[] = {
        { "a facet's text",
            [](FilterFixture &f) {
                // Facet 0 is the note's name, so facet 1 is the one with the searched word. The
                // first argument of filteredNoteAtIndex is the note and the second the leaf case,
                // the reverse of the order in path().
                f.controller->filteredNoteAtIndex(0, 0)->noteFacets().at(1)->setAllTextWithPlainText("plain");
            },
            { "n5", "n6" } },
        { "a facet taken away",
            [](FilterFixture &f) {
                RZNote *n4 = f.controller->filteredNoteAtIndex(0, 0);
                RZNoteFacet *facet = n4->noteFacets().at(1);
                n4->removeNoteFacetsObject(facet);
                f.context()->deleteObject(facet);
            },
            { "n5", "n6" } },
        { "a tag's label",
            [](FilterFixture &f) {
                // Searching for dog first gives n1, n2 and n3, so index 1 is n2. Its tag dog
                // becomes Crème, and n2 joins the notes found for creme.
                f.controller->setNoteFilterString("dog");
                f.controller->filteredNoteAtIndex(1, 0)->tags().at(0)->setLabel(QStringLiteral("Crème"));
            },
            { "n2", "n4", "n5", "n6" } },
        { "a new note",
            [](FilterFixture &f) {
                f.note(f.stackA, { "n8", "creme" });
            },
            { "n4", "n5", "n6", "n8" } },
    };
    // Every row gets its own fixture, as its edits would otherwise change what the next row's
    // first search finds. Passing the literal a second time makes a new string of equal text,
    // which the setter treats as a new search, so the cached box is dropped.
    for (const auto &testCase : cases) {
        FilterFixture f;
        f.controller->setRootCases({ f.stackA });
        f.controller->setNoteFilterString("creme");
        ASSERT_EQ(f.boxTexts(0), QStringList({ "n4", "n5", "n6" })) << testCase.name;
        testCase.edit(f);
        // Unsaved, and searched again before the change is announced.
        f.controller->setNoteFilterString("creme");
        EXPECT_EQ(f.boxTexts(0), testCase.expected) << testCase.name;
    }
}

// n7 is found by its old text, leaves memory as another case is chosen, and is changed by another
// context meanwhile. Nothing remembered from the first search may outlive the merge: the new text
// has to be found and the old one not.
TEST(RZCasesController, ASearchSeesWhatAMergeChangedWhileTheNoteWasNotInMemory)
{
    FilterFixture f;
    RZManualCase *other = f.stack("B");
    f.note(other, { "b1" });
    ASSERT_TRUE(f.save());
    f.controller->setRootCases({ f.stackA });
    f.controller->setNoteFilterString("plain");
    ASSERT_EQ(f.boxTexts(0), QStringList({ "n7" }));
    // An identifier can be used in another context, whereas the facet object belongs to the
    // context it was read in.
    const ns::ManagedObjectID facetID = f.controller->filteredNoteAtIndex(0, 0)->noteFacets().at(1)->objectID();
    // Choosing other cases turns the notes read so far back into faults.
    f.controller->clearFilter();
    f.controller->setRootCases({ other });

    RZManagedObjectContext elsewhere(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    elsewhere.setPersistentStoreCoordinator(f.library->persistentStoreCoordinator());
    auto *facet = dynamic_cast<RZNoteFacet *>(elsewhere.existingObjectWithID(facetID, nullptr));
    ASSERT_TRUE(facet);
    facet->setAllTextWithPlainText("merged");
    ns::Error error;
    ASSERT_TRUE(elsewhere.save(&error)) << error.debugDescription().toStdString();

    f.controller->setRootCases({ f.stackA });
    f.controller->setNoteFilterString("merged");
    EXPECT_EQ(f.boxTexts(0), QStringList({ "n7" }));
    // n7 was the one note with this text, so any result here would come from what was read before
    // the merge.
    f.controller->setNoteFilterString("plain");
    EXPECT_EQ(f.boxTexts(0), QStringList());
}

TEST(RZCasesController, FilteredNotesAreSortedAndCachedUntilCleared)
{
    FilterFixture f;
    f.controller->setRootCases({ f.stackA });
    f.controller->setNoteFilterString("creme");
    f.controller->setSortOrder(RZNoteSortOrder::kStackOrder);
    f.controller->setSortAscending(false);
    // Stack order alone would give n4, n5, n6; descending turns it round.
    EXPECT_EQ(f.boxTexts(0), QStringList({ "n6", "n5", "n4" }));

    // Behind the controller's back: the cache answers until it is cleared.
    f.note(f.stackA, { "n8", "creme" });
    EXPECT_EQ(f.boxTexts(0), QStringList({ "n6", "n5", "n4" }));
    // A save makes the new notes' identifiers permanent; the stack's entry is kept by uniqueId.
    ASSERT_TRUE(f.save());
    EXPECT_EQ(f.boxTexts(0), QStringList({ "n6", "n5", "n4" }));
    f.controller->clearCachedNotes();
    // n8 was added last, so in descending stack order it comes first once the notes are read
    // again.
    EXPECT_EQ(f.boxTexts(0), QStringList({ "n8", "n6", "n5", "n4" }));

    // A deleted leaf case has no notes, and its entry goes.
    f.context()->deleteObject(f.stackA);
    // Lets the controller hear of the deletion now. Both ways of asking, by the case itself and by
    // its former index, must then give an empty list.
    f.context()->processPendingChanges();
    EXPECT_TRUE(f.controller->filteredNotesInLeafCase(f.stackA).isEmpty());
    EXPECT_TRUE(f.controller->filteredNotesInLeafCaseAtIndex(0).isEmpty());
}

TEST(RZCasesController, IndexesOutOfRangeGiveNothing)
{
    FilterFixture f;
    f.controller->setRootCases({ f.stackA });
    EXPECT_TRUE(f.controller->filteredNotesInLeafCaseAtIndex(1).isEmpty());
    EXPECT_TRUE(f.controller->filteredNotesInLeafCaseAtIndex(-1).isEmpty());
    EXPECT_EQ(f.controller->filteredNoteAtIndex(7, 0), nullptr);
    EXPECT_EQ(f.controller->filteredNoteAtIndex(-1, 0), nullptr);
    EXPECT_TRUE(f.controller->filteredNotesInLeafCase(nullptr).isEmpty());
    // The missing box 3 and the empty path are skipped without leaving a gap, and the rest keep
    // the order asked for, not stack order: n7 at row 6, then n1 at row 0.
    EXPECT_EQ(BrowseFixture::texts(f.controller->notesAtIndexPaths({ path(0, 6), path(3, 0), path(0, 0), {} })),
        QStringList({ "n7", "n1" }));
}

// What each setter does with the value it already holds, and with another one.
TEST(RZCasesController, SettersChangeNothingForTheValueTheyHold)
{
    FilterFixture f;
    f.controller->setRootCases({ f.stackA });
    const QString held = QStringLiteral("creme");
    f.controller->setNoteFilterString(held);
    BrowseFixture::settle();

    // The flag says whether the setter should act, which means clearing cached notes and selection
    // and queueing one refresh. The search text is compared by identity, so handing back the
    // controller's own string does nothing while an equal string made anew counts as a change.
    // Rows build on each other: turning the due flag off is a change only because the row before
    // turned it on.
    const struct {
        const char *name;
        std::function<void(RZCasesController &)> set;
        bool clears;
    } cases[] = {
        { "the search text held", [&](RZCasesController &c) { c.setNoteFilterString(c.noteFilterString()); }, false },
        { "an equal search text", [](RZCasesController &c) { c.setNoteFilterString(QString::fromUtf8("creme")); },
            true },
        { "due flag unchanged", [](RZCasesController &c) { c.setShowDueNotesOnly(false); }, false },
        { "last-wrong flag unchanged", [](RZCasesController &c) { c.setShowLastWrongNotesOnly(false); }, false },
        { "flagged flag unchanged", [](RZCasesController &c) { c.setShowFlaggedNotesOnly(false); }, false },
        { "sort order unchanged", [](RZCasesController &c) { c.setSortOrder(RZNoteSortOrder::kStackOrder); }, false },
        { "direction unchanged", [](RZCasesController &c) { c.setSortAscending(true); }, false },
        { "the same root cases in another order",
            [&](RZCasesController &c) {
                // Naming the same stack twice is the same choice as naming it once.
                c.setRootCases({ f.stackA, f.stackA });
            },
            false },
        { "due flag on", [](RZCasesController &c) { c.setShowDueNotesOnly(true); }, true },
        { "due flag off", [](RZCasesController &c) { c.setShowDueNotesOnly(false); }, true },
        { "sort order", [](RZCasesController &c) { c.setSortOrder(RZNoteSortOrder::kCreationDate); }, true },
        { "direction", [](RZCasesController &c) { c.setSortAscending(false); }, true },
    };
    for (const auto &testCase : cases) {
        f.controller->setSelectionIndexPaths({ path(0, 0) });
        // A note the cache does not know yet, and that passes every filter, shows whether the
        // setter cleared it.
        f.boxTexts(0);
        // Adding the note must not by itself clear the cache or queue a refresh, or the rows where
        // the setter does nothing would fail. It matches creme, is flagged and due and has an
        // incorrect response, so no filter set by a row can hide it.
        RZNote *probe = f.note(f.stackA, { "probe", "creme" });
        probe->setIsFlagged(true);
        probe->setNumberOfConsecutiveIncorrectResponses(1);
        BrowseFixture::makeDue(probe);
        PostedRecorder refreshes(RZCasesControllerDidRefreshNotification, f.controller.get());
        testCase.set(*f.controller);
        BrowseFixture::settle();
        EXPECT_EQ(f.boxTexts(0).contains("probe"), testCase.clears) << testCase.name;
        EXPECT_EQ(f.controller->selectionIndexPaths().isEmpty(), testCase.clears) << testCase.name;
        EXPECT_EQ(refreshes.count(), testCase.clears ? 1 : 0) << testCase.name;
        // Takes the probe out of the context and of the cached box, so that the next row starts
        // from the fixture's notes again.
        f.context()->deleteObject(probe);
        f.controller->clearCachedNotes();
    }
}

TEST(RZCasesController, RefreshNotificationsAreCoalescedPerName)
{
    FilterFixture f;
    f.controller->setRootCases({ f.stackA });
    BrowseFixture::settle();
    PostedRecorder refreshes(RZCasesControllerDidRefreshNotification, f.controller.get());
    PostedRecorder smartCaseRefreshes(RZCasesControllerDidRefreshSmartCasesNotification, f.controller.get());

    // Many changes in one turn of the event loop give one notification.
    f.controller->setShowFlaggedNotesOnly(true);
    f.controller->setSortAscending(false);
    f.controller->setNoteFilterString("cat");
    // The three setters have only queued their refresh so far; it is posted once the event loop
    // runs.
    EXPECT_EQ(refreshes.count(), 0);
    BrowseFixture::settle();
    EXPECT_EQ(refreshes.count(), 1);

    // A smart-case refresh queued while a refresh waits does not take its place.
    f.controller->queueRefreshNotification();
    f.controller->queueSmartCasesRefreshNotification();
    f.controller->queueRefreshNotification();
    BrowseFixture::settle();
    // One from the setters above and one for the two requests just made, which are merged although
    // the smart-case request came between them.
    EXPECT_EQ(refreshes.count(), 2);
    EXPECT_EQ(smartCaseRefreshes.count(), 1);
}

TEST(RZCasesController, SmartCaseRefreshDropsItsNotesAndTellsLater)
{
    FilterFixture f;
    RZSmartCase *flagged = f.builtIn(RZSmartCase::RZFlaggedSmartCase);
    f.controller->setRootCases({ flagged, f.stackA });
    EXPECT_EQ(f.boxTexts(0), QStringList({ "n6", "n7" }));
    // The smart case counted its notes, so its refresh is announced.
    EXPECT_EQ(flagged->countOfNotes(), 2);
    BrowseFixture::settle();
    PostedRecorder smartCaseRefreshes(RZCasesControllerDidRefreshSmartCasesNotification, f.controller.get());

    // Note 0 of box 1, which is n1 in stack A; box 0 is the flagged smart case, where n1 does not
    // appear yet.
    RZNote *n1 = f.controller->filteredNoteAtIndex(0, 1);
    n1->setIsFlagged(true);
    flagged->refresh();
    // The smart case's cached notes are dropped within refresh() itself, before the notification,
    // so a list that reads early already gets n1.
    EXPECT_EQ(f.boxTexts(0), QStringList({ "n1", "n6", "n7" }));
    EXPECT_EQ(smartCaseRefreshes.count(), 0);
    // Waits for the notification instead of settling, because it need not come on the very next
    // turns.
    ASSERT_TRUE(ns::waitUntil([&] { return smartCaseRefreshes.count() == 1; }));
}

TEST(RZCasesController, MergesThatTouchNotesClearTheCacheAndTheEditingNote)
{
    FilterFixture f;
    f.controller->setRootCases({ f.stackA });
    f.controller->editNoteAtIndexPath(path(0, 6));
    ASSERT_EQ(f.boxTexts(0).size(), 7);
    // Changes the cache does not know of, as a merge brings them: the editing note's place
    // is gone.
    f.context()->deleteObject(f.controller->filteredNoteAtIndex(6, 0));
    // Seven notes less two, plus the one added next, leave six at rows 0 to 5. Row 6, where n7 was
    // being edited, no longer exists once the notes are read again.
    f.context()->deleteObject(f.controller->filteredNoteAtIndex(5, 0));
    f.note(f.stackA, { "merged" });

    // The merge that must change nothing comes first, since the second one clears the cache and
    // the editing note for good. One entity that bears on notes is enough, even when study events
    // are named beside it.
    const struct {
        const char *name;
        QVariantMap userInfo;
        bool clears;
    } cases[] = {
        { "a sync merge of study events only", { { RZLibraryEntitiesKey, QStringList { "RZStudyEvent" } } }, false },
        { "a sync merge of facets", { { RZLibraryEntitiesKey, QStringList { "RZNoteFacet", "RZStudyEvent" } } }, true },
    };
    for (const auto &testCase : cases) {
        BrowseFixture::settle();
        PostedRecorder refreshes(RZCasesControllerDidRefreshNotification, f.controller.get());
        PostedRecorder editingNotes(RZCasesControllerDidChangeEditingNoteNotification);
        // Posted by hand with the library as sender, so the controller sees just the entities
        // named and no real merge adds to them.
        ns::NotificationCenter::defaultCenter().post(
            RZLibraryDidMergeChangesNotification, f.library.get(), testCase.userInfo);
        // The editing note is settled before the lists hear of the change.
        EXPECT_EQ(editingNotes.count(), testCase.clears ? 1 : 0) << testCase.name;
        EXPECT_EQ(refreshes.count(), 0) << testCase.name;
        BrowseFixture::settle();
        EXPECT_EQ(refreshes.count(), testCase.clears ? 1 : 0) << testCase.name;
        EXPECT_EQ(f.boxTexts(0).contains("merged"), testCase.clears) << testCase.name;
        EXPECT_EQ(f.controller->editingNoteIndexPath().has_value(), !testCase.clears) << testCase.name;
    }

    // A merge of another context's save names no entities: it may have touched anything.
    f.note(f.stackA, { "saved elsewhere" });
    f.controller->editNoteAtIndexPath(path(0, 0));
    ns::NotificationCenter::defaultCenter().post(RZLibraryDidMergeChangesNotification, f.library.get(),
        { { RZLibrarySavingContextKey, QVariant::fromValue<ns::ManagedObjectContext *>(nullptr) } });
    EXPECT_TRUE(f.boxTexts(0).contains("saved elsewhere"));
    // Row 0 still has its note after the cache is cleared, so the editing note is kept this time.
    EXPECT_TRUE(f.controller->editingNoteIndexPath().has_value());
}

TEST(RZCasesController, FullRefreshDropsWhatIsGoneAndReadsAfresh)
{
    FilterFixture f;
    RZManualCase *b = f.stack("B");
    f.note(b, { "b0" });
    ASSERT_TRUE(f.save());
    f.controller->setRootCases({ f.stackA, b });
    f.controller->editNoteAtIndexPath(path(1, 0));
    ASSERT_EQ(f.boxTexts(0).size(), 7);

    f.note(f.stackA, { "n8" });
    f.context()->deleteObject(b);
    // Lets whatever the new note and the deletion queue go out first, so that it is not mistaken
    // for the work of fullRefresh.
    BrowseFixture::settle();
    PostedRecorder refreshes(RZCasesControllerDidRefreshNotification, f.controller.get());
    // This notification has the edited note as its object, or null when there is none, so the
    // recorder is not tied to the controller as a sender.
    PostedRecorder editingNotes(RZCasesControllerDidChangeEditingNoteNotification);
    f.controller->fullRefresh();
    EXPECT_EQ(f.controller->rootCases(), QList<RZCase *>({ f.stackA }));
    EXPECT_FALSE(f.controller->editingNoteIndexPath());
    EXPECT_TRUE(f.boxTexts(0).contains("n8"));
    ASSERT_FALSE(editingNotes.objects.isEmpty());
    EXPECT_EQ(editingNotes.objects.last(), nullptr);
    BrowseFixture::settle();
    EXPECT_GE(refreshes.count(), 1);
}

// The undo manager is the test's own and its actions are empty, so no data change can explain a
// fresh read: the undo or redo itself must cause it.
TEST(RZCasesController, AnUndoOrRedoInAnyUndoManagerReadsEverythingAfresh)
{
    for (const bool redo : { false, true }) {
        FilterFixture f;
        f.controller->setRootCases({ f.stackA });
        f.controller->editNoteAtIndexPath(path(0, 0));
        ns::UndoManager undoManager;
        undoManager.registerUndo([] {}, [] {});
        QCoreApplication::processEvents();
        // A redo needs something undone before it. This undo runs before the box is read and n8 is
        // added, so its own effect does not reach the checks.
        if (redo)
            undoManager.undo();
        ASSERT_EQ(f.boxTexts(0).size(), 7);
        f.note(f.stackA, { "n8" });
        BrowseFixture::settle();
        PostedRecorder refreshes(RZCasesControllerDidRefreshNotification, f.controller.get());
        PostedRecorder editingNotes(RZCasesControllerDidChangeEditingNoteNotification);

        if (redo)
            undoManager.redo();
        else
            undoManager.undo();
        EXPECT_TRUE(f.boxTexts(0).contains("n8")) << redo;
        // Exactly one announcement, with the note at row 0: the editing note is looked up again at
        // its place and told once, not cleared and then set.
        EXPECT_EQ(editingNotes.objects, QList<const void *>({ f.controller->filteredNoteAtIndex(0, 0) })) << redo;
        BrowseFixture::settle();
        EXPECT_EQ(refreshes.count(), 1) << redo;
    }
}

TEST(RZCasesController, LibraryResetLeavesNothingOfTheLibrary)
{
    FilterFixture f;
    f.controller->setRootCases({ f.stackA });
    f.controller->setNoteFilterString("cat");
    f.controller->editNoteAtIndexPath(path(0, 0));
    f.controller->setSelectionIndexPaths({ path(0, 1) });
    ASSERT_EQ(f.boxTexts(0).size(), 3);

    PostedRecorder editingNotes(RZCasesControllerDidChangeEditingNoteNotification);
    // Everything is checked without a turn of the event loop in between, so the controller must
    // have let go of the library's objects by the time reset() returns.
    f.library->reset();
    EXPECT_TRUE(f.controller->rootCases().isEmpty());
    EXPECT_TRUE(f.controller->unfilteredLeafCases().isEmpty());
    EXPECT_TRUE(f.controller->leafCases().isEmpty());
    // A null string, not merely an empty one, means that no search is set.
    EXPECT_TRUE(f.controller->noteFilterString().isNull());
    EXPECT_TRUE(f.controller->selectionIndexPaths().isEmpty());
    EXPECT_FALSE(f.controller->editingNoteIndexPath());
    ASSERT_FALSE(editingNotes.objects.isEmpty());
    EXPECT_EQ(editingNotes.objects.last(), nullptr);
}

// A screen the reset sets going (a list that comes on screen as the ones over it go) chooses
// cases of the library that is about to lose them: the controller takes none, so that nothing
// reads them once they are gone, as the library loads again and announces its changes.
TEST(RZCasesController, CasesChosenAsTheLibraryAnnouncesItsResetAreNotTaken)
{
    BrowseFixture f;
    RZCollectionCase *shelf = f.group(QStringLiteral("Shelf"));
    f.notes(f.stack(QStringLiteral("Inner"), shelf), QStringLiteral("inner"), 2);
    ASSERT_TRUE(f.save());
    // The group is looked up by this identifier for its row, because an object fetched before a
    // reset does not belong to the library as loaded afterwards.
    const QString shelfID = shelf->uniqueId();
    // Each looked up in the library as it is loaded now.
    const struct {
        const char *name;
        std::function<RZCase *()> chosen;
    } choices[] = {
        { "a group", [&] { return RZCase::fetchCaseWithUniqueId(shelfID, f.context()); } },
        { "All Notes", [&] { return RZSmartCase::allNotesCaseInManagedObjectContext(f.context()); } },
    };
    for (const auto &choice : choices) {
        SCOPED_TRACE(choice.name);
        const QList<RZCase *> chosen { choice.chosen() };
        ASSERT_TRUE(chosen.first());
        f.controller->setRootCases(chosen);
        ASSERT_EQ(f.controller->rootCases(), chosen);
        bool announced = false;
        // Chooses the cases again from inside the announcement, when the library still has them
        // but is about to drop them. The same choice was accepted just before, so a refusal here
        // comes from the reset under way.
        const ns::NotificationObservation choosing = ns::NotificationCenter::defaultCenter().addObserver(
            RZLibraryWillResetNotification, f.library.get(), [&](const ns::Notification &) {
                announced = true;
                f.controller->setRootCases(chosen);
            });
        ASSERT_EQ(f.load(), 1);
        // Without this the empty lists below would prove little, as the reset empties them even if
        // the observer never ran.
        ASSERT_TRUE(announced);
        EXPECT_TRUE(f.controller->rootCases().isEmpty());
        EXPECT_TRUE(f.controller->leafCases().isEmpty());
    }
}

// The copied-media folder that starts empty at each run holds pictures and sounds of the user's
// notes: made anew, it is the user's alone, as the caches folder around it is.
TEST(RZCasesController, TheCopiedMediaFolderMadeAnewIsTheUsersAlone)
{
    const QString caches = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString folder = QDir(caches).filePath(rz::kCachesBundleIdentifier + QStringLiteral("/CopiedMedia"));
    // Under this mask a folder made with the usual 0777 would come out as 0755, so 0700 shows that
    // the mode was narrowed on purpose.
    const testfiles::ScopedUmask umask(0022);
    // Acts once per process: if something called it earlier in the run, this call does nothing and
    // the modes below are those left by that call.
    browse::emptyCopiedMediaFolderOnce();
    EXPECT_EQ(testfiles::modeOf(folder), mode_t(0700));
    EXPECT_EQ(testfiles::modeOf(QFileInfo(folder).path()), mode_t(0700));
}

} // namespace
