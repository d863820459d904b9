#include "store/cases/BrowseTestSupport.h"

#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"

#include <algorithm>
#include <functional>

namespace
{

// Drives a loading pass as a notes list does: asks for one more leaf case at a time and
// records the visible leaf cases at each callback.
struct PassDriver {
    explicit PassDriver(RZCasesController &controller)
        : controller(controller)
    {
    }

    RZCasesController &controller;
    QList<QStringList> seen;
    std::function<void()> callback = [this] { seen.append(BrowseFixture::titles(controller.leafCases())); };

    // Asks once; true when a callback came.
    bool ask()
    {
        const qsizetype before = seen.size();
        controller.loadNextLeafCaseAsynchronouslyWithRefreshCallback(callback);
        return ns::waitUntil([&] { return seen.size() > before; });
    }
    void runToTheEnd()
    {
        for (int i = 0; i < 20 && !controller.isFullyLoaded(); ++i)
            ASSERT_TRUE(ask());
    }
};

struct LoadingFixture : BrowseFixture {
    RZManualCase *a = stack("A");
    RZManualCase *b = stack("B");
    RZManualCase *c = stack("C");

    LoadingFixture()
    {
        note(a, { "apple" });
        note(c, { "cherry", "apple" });
        EXPECT_TRUE(save());
        controller->setRootCases({ a, b, c });
    }
};

TEST(RZCasesControllerLoading, APassShowsLeafCasesOneAtATime)
{
    const struct {
        const char *name;
        std::function<void(RZCasesController &)> set;
        QList<QStringList> seen;
    } cases[] = {
        { "nothing filtered: every leaf case, the empty one too", [](RZCasesController &) {},
            { {}, { "A" }, { "A", "B" }, { "A", "B", "C" } } },
        { "a search: those with a match", [](RZCasesController &c) { c.setNoteFilterString("apple"); },
            { {}, { "A" }, { "A" }, { "A", "C" } } },
        { "sorted: those with notes", [](RZCasesController &c) { c.setSortOrder(RZNoteSortOrder::kCreationDate); },
            { {}, { "A" }, { "A" }, { "A", "C" } } },
    };
    for (const auto &testCase : cases) {
        LoadingFixture f;
        testCase.set(*f.controller);
        f.controller->cancelAsynchronousLoading();
        PassDriver driver(*f.controller);
        driver.runToTheEnd();
        EXPECT_EQ(driver.seen, testCase.seen) << testCase.name;
        EXPECT_TRUE(f.controller->isFullyLoaded()) << testCase.name;
        EXPECT_FALSE(f.controller->isLoading()) << testCase.name;
        EXPECT_EQ(BrowseFixture::titles(f.controller->leafCases()), testCase.seen.last()) << testCase.name;

        // A finished pass stays finished until it is cancelled.
        f.controller->loadNextLeafCaseAsynchronouslyWithRefreshCallback(driver.callback);
        BrowseFixture::settle();
        EXPECT_EQ(driver.seen.size(), testCase.seen.size()) << testCase.name;
    }
}

TEST(RZCasesControllerLoading, AMergeKeepsTheLeafCasesShownAndTheEditingNoteFollowsItsNote)
{
    const struct {
        const char *name;
        bool finished;
        QVariantMap userInfo;
    } cases[] = {
        { "a sync merge halfway through a pass", false, { { RZLibraryEntitiesKey, QStringList { "RZNote" } } } },
        { "another context's save halfway through a pass", false,
            { { RZLibrarySavingContextKey, QVariant::fromValue<ns::ManagedObjectContext *>(nullptr) } } },
        { "a sync merge after the pass", true, { { RZLibraryEntitiesKey, QStringList { "RZNote" } } } },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        LoadingFixture f;
        f.controller->cancelAsynchronousLoading();
        PassDriver driver(*f.controller);
        ASSERT_TRUE(driver.ask());
        ASSERT_TRUE(driver.ask());
        if (testCase.finished)
            driver.runToTheEnd();
        const QStringList shown = BrowseFixture::titles(f.controller->leafCases());
        f.controller->editNoteAtIndexPath(path(0, 0));
        RZNote *editing = f.controller->editingNote();
        ASSERT_TRUE(editing);

        // The merge put a note before the one being edited.
        f.note(f.a, { "apricot" })->setOrderPriority(editing->orderPriority() - 1);
        PostedRecorder editingNotes(RZCasesControllerDidChangeEditingNoteNotification);
        ns::NotificationCenter::defaultCenter().post(
            RZLibraryDidMergeChangesNotification, f.library.get(), testCase.userInfo);
        EXPECT_EQ(BrowseFixture::titles(f.controller->leafCases()), shown);
        EXPECT_EQ(f.controller->editingNote(), editing);
        EXPECT_EQ(f.controller->editingNoteIndexPath(), path(0, 1));
        EXPECT_EQ(editingNotes.count(), 0);
        EXPECT_EQ(
            BrowseFixture::texts(f.controller->filteredNotesInLeafCaseAtIndex(0)), QStringList({ "apricot", "apple" }));
        // The pass still goes on to the end.
        driver.runToTheEnd();
        EXPECT_EQ(BrowseFixture::titles(f.controller->leafCases()), QStringList({ "A", "B", "C" }));
    }
}

TEST(RZCasesControllerLoading, WithoutLeafCasesEveryCallIsFullyLoaded)
{
    BrowseFixture f;
    f.controller->setRootCases({});
    PassDriver driver(*f.controller);
    for (int call = 1; call <= 2; ++call) {
        f.controller->loadNextLeafCaseAsynchronouslyWithRefreshCallback(driver.callback);
        EXPECT_EQ(driver.seen.size(), call);
        EXPECT_TRUE(f.controller->isFullyLoaded());
        EXPECT_FALSE(f.controller->isLoading());
    }
}

TEST(RZCasesControllerLoading, CancelledLoadsCallNothingBack)
{
    LoadingFixture f;
    PassDriver driver(*f.controller);
    f.controller->loadNextLeafCaseAsynchronouslyWithRefreshCallback(driver.callback);
    f.controller->loadNextLeafCaseAsynchronouslyWithRefreshCallback(driver.callback);
    f.controller->loadNextLeafCaseAsynchronouslyWithRefreshCallback(driver.callback);
    ASSERT_EQ(driver.seen.size(), 1);
    f.controller->cancelAsynchronousLoading();
    ASSERT_TRUE(ns::waitUntil([&] { return !f.controller->hasActiveLoads(); }));
    BrowseFixture::settle();
    EXPECT_EQ(driver.seen.size(), 1);
    EXPECT_FALSE(f.controller->isLoading());
    EXPECT_FALSE(f.controller->isFullyLoaded());

    // New leaf cases end the pass the same way.
    driver.ask();
    f.controller->refreshLeafCases();
    ASSERT_TRUE(ns::waitUntil([&] { return !f.controller->hasActiveLoads(); }));
    BrowseFixture::settle();
    EXPECT_EQ(driver.seen.size(), 2);
}

// Filters changed while a leaf case is being filtered: its result is dropped, and the pass
// starts again with the new filters and comes to an end, although the list never restarts it.
TEST(RZCasesControllerLoading, APassUnderChangedFiltersStartsAgainAndEnds)
{
    LoadingFixture f;
    f.controller->setNoteFilterString("apple");
    f.controller->cancelAsynchronousLoading();
    PassDriver driver(*f.controller);
    f.controller->loadNextLeafCaseAsynchronouslyWithRefreshCallback(driver.callback);
    f.controller->setNoteFilterString("cherry");
    ASSERT_TRUE(ns::waitUntil([&] { return driver.seen.size() == 2; }));
    EXPECT_EQ(driver.seen.last(), QStringList());
    EXPECT_TRUE(f.controller->isLoading());
    driver.runToTheEnd();
    EXPECT_EQ(BrowseFixture::titles(f.controller->leafCases()), QStringList({ "C" }));

    // The same between two leaf cases: the next one asked for starts the pass again.
    f.controller->cancelAsynchronousLoading();
    driver.seen.clear();
    driver.ask();
    ASSERT_TRUE(driver.ask());
    ASSERT_EQ(driver.seen.last(), QStringList());
    f.controller->setNoteFilterString("apple");
    driver.runToTheEnd();
    EXPECT_EQ(BrowseFixture::titles(f.controller->leafCases()), QStringList({ "A", "C" }));
}

// The background reads what is saved; the main context's unsaved notes count all the same.
TEST(RZCasesControllerLoading, UnsavedNotesCountInABackgroundPass)
{
    LoadingFixture f;
    f.controller->setNoteFilterString("banana");
    f.note(f.b, { "banana" });
    f.controller->cancelAsynchronousLoading();
    PassDriver driver(*f.controller);
    driver.runToTheEnd();
    EXPECT_EQ(BrowseFixture::titles(f.controller->leafCases()), QStringList({ "B" }));

    // Saved, the same pass is answered from the stores, off the main thread.
    ASSERT_TRUE(f.save());
    f.controller->clearCachedNotes();
    f.controller->cancelAsynchronousLoading();
    driver.runToTheEnd();
    EXPECT_EQ(BrowseFixture::titles(f.controller->leafCases()), QStringList({ "B" }));
}

// A saved stack is read in the background, in its order, and the list gets its notes and how
// many facets each has without the main thread reading one: each is read when it is shown,
// though other things are unsaved. A facet changed in the context makes the counts read anew.
TEST(RZCasesControllerLoading, AStackComesInItsOrderWithItsNotesUnread)
{
    const struct {
        const char *name;
        std::function<void(RZCasesController &)> set;
        QStringList notes;
    } cases[] = {
        { "nothing filtered", [](RZCasesController &) {}, { "second", "tied a", "tied b", "tied c", "last" } },
        { "flagged", [](RZCasesController &c) { c.setShowFlaggedNotesOnly(true); }, { "second", "tied b" } },
        { "flagged with a word",
            [](RZCasesController &c) {
                c.setShowFlaggedNotesOnly(true);
                c.setNoteFilterString("TIED");
            },
            { "tied b" } },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        BrowseFixture f;
        RZManualCase *stack = f.stack("Stack");
        const struct {
            const char *text;
            float orderPriority;
            const char *uniqueId;
            bool flagged;
            int facets;
        } made[] = {
            { "tied c", 5, "n-c", false, 3 },
            { "last", 9, "n-4", false, 1 },
            { "tied b", 5, "n-b", true, 2 },
            { "second", 1, "n-2", true, 4 },
            { "tied a", 5, "n-a", false, 2 },
        };
        QHash<QString, qsizetype> facetsOfNote;
        for (const auto &note : made) {
            QStringList sides { note.text };
            while (sides.size() < note.facets)
                sides.append(QStringLiteral("side %1").arg(sides.size() + 1));
            facetsOfNote.insert(note.text, note.facets);
            RZNote *added = f.note(stack, sides);
            added->setOrderPriority(note.orderPriority);
            added->setUniqueId(note.uniqueId);
            added->setIsFlagged(note.flagged);
        }
        ASSERT_TRUE(f.save());
        const ns::ManagedObjectID stackID = stack->objectID();
        // As after a restart: nothing of the stack is in memory. An unsaved change that no note
        // bears on leaves what the background finds as it is.
        f.context()->reset();
        f.controller->setRootCases({ dynamic_cast<RZCase *>(f.context()->objectWithID(stackID)) });
        f.stack("Unsaved");
        ASSERT_TRUE(f.context()->hasChanges());
        testCase.set(*f.controller);
        f.controller->cancelAsynchronousLoading();
        PassDriver driver(*f.controller);
        driver.runToTheEnd();

        // The count and a note of the box take no other note from the context.
        const auto notesInContext = [&f] {
            const QList<ns::ManagedObject *> registered = f.context()->registeredObjects();
            return std::count_if(registered.cbegin(), registered.cend(),
                [](const ns::ManagedObject *object) { return dynamic_cast<const RZNote *>(object); });
        };
        ASSERT_EQ(f.controller->numberOfFilteredNotesInLeafCaseAtIndex(0), testCase.notes.size());
        for (qsizetype index = 0; index < testCase.notes.size(); ++index) {
            EXPECT_EQ(f.controller->numberOfFacetsOfFilteredNoteAtIndex(index, 0),
                facetsOfNote.value(testCase.notes.at(index)))
                << qPrintable(testCase.notes.at(index));
        }
        EXPECT_EQ(notesInContext(), 0);
        RZNote *last = f.controller->filteredNoteAtIndex(testCase.notes.size() - 1, 0);
        ASSERT_TRUE(last);
        EXPECT_EQ(notesInContext(), 1);
        EXPECT_EQ(f.controller->filteredNoteAtIndex(testCase.notes.size(), 0), nullptr);

        const QList<RZNote *> notes = f.controller->filteredNotesInLeafCaseAtIndex(0);
        ASSERT_EQ(notes.size(), testCase.notes.size());
        EXPECT_EQ(notes.last(), last);
        EXPECT_TRUE(std::all_of(notes.cbegin(), notes.cend(), [](const RZNote *note) { return note->isFault(); }));
        EXPECT_EQ(BrowseFixture::texts(notes), testCase.notes);

        last->addNoteFacet();
        f.context()->processPendingChanges();
        EXPECT_EQ(f.controller->numberOfFacetsOfFilteredNoteAtIndex(testCase.notes.size() - 1, 0),
            facetsOfNote.value(testCase.notes.last()) + 1);
    }
}

// Notes merged while a stack is being read in the background: what was read is stale, and the
// list shows the notes as they are now.
TEST(RZCasesControllerLoading, NotesMergedWhileAStackIsReadAreShownAsMerged)
{
    BrowseFixture f;
    RZManualCase *stack = f.stack("Stack");
    f.note(stack, { "first" });
    RZNote *moved = f.note(stack, { "moved to the front" });
    ASSERT_TRUE(f.save());
    f.controller->setRootCases({ stack });
    f.controller->cancelAsynchronousLoading();
    PassDriver driver(*f.controller);
    f.controller->loadNextLeafCaseAsynchronouslyWithRefreshCallback(driver.callback);

    moved->setOrderPriority(0);
    ns::Error error;
    ASSERT_TRUE(f.context()->save(&error)) << error.debugDescription().toStdString();
    ns::NotificationCenter::defaultCenter().post(
        RZLibraryDidMergeChangesNotification, f.library.get(), { { RZLibraryEntitiesKey, QStringList { "RZNote" } } });
    driver.runToTheEnd();
    EXPECT_EQ(f.boxTexts(0), QStringList({ "moved to the front", "first" }));
}

TEST(RZCasesControllerLoading, FilteredNotesComeBackOnTheMainQueue)
{
    LoadingFixture f;
    RZSmartCase *all = f.smartCase("All", "isTrash = NO");
    f.note(f.a, { "apricot" });
    ASSERT_TRUE(f.save());
    f.controller->setNoteFilterString("ap");

    const struct {
        RZCase *leafCase;
        QStringList notes;
    } cases[] = {
        { f.a, { "apple", "apricot" } },
        { f.b, {} },
        { all, { "apple", "apricot", "cherry" } },
    };
    for (const auto &testCase : cases) {
        std::optional<std::optional<QList<RZNote *>>> answer;
        f.controller->filteredNotesInLeafCaseCompletion(
            testCase.leafCase, [&](std::optional<QList<RZNote *>> notes) { answer = notes; });
        EXPECT_FALSE(answer);
        ASSERT_TRUE(ns::waitUntil([&] { return answer.has_value(); }));
        ASSERT_TRUE(answer->has_value());
        EXPECT_EQ(BrowseFixture::texts(**answer), testCase.notes) << qPrintable(testCase.leafCase->title());
    }

    // Filters changed before the answer: nothing.
    std::optional<std::optional<QList<RZNote *>>> answer;
    f.controller->filteredNotesInLeafCaseCompletion(f.a, [&](std::optional<QList<RZNote *>> notes) { answer = notes; });
    f.controller->setShowFlaggedNotesOnly(true);
    ASSERT_TRUE(ns::waitUntil([&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value());
}

// The prefetch reads the stacks it is given, whether one or several, and no other.
TEST(RZCasesControllerLoading, APrefetchReadsTheGivenStacksOnly)
{
    LoadingFixture f;
    const struct {
        const char *name;
        QList<ns::ManagedObject *> stacks;
        QStringList fetched;
    } cases[] = {
        { "one stack", { f.b }, { "B" } },
        { "two stacks", { f.a, f.c }, { "A", "C" } },
        { "every stack", { f.a, f.b, f.c }, { "A", "B", "C" } },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ns::Error error;
        QStringList fetched;
        for (ns::ManagedObject *stack :
            f.context()->executeFetchRequest(RZCasesController::prefetchRequest(testCase.stacks), &error))
            fetched.append(static_cast<RZManualCase *>(stack)->title());
        EXPECT_TRUE(error.isNull()) << error.debugDescription().toStdString();
        fetched.sort();
        EXPECT_EQ(fetched, testCase.fetched);
    }
}

} // namespace
