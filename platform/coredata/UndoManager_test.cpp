/*
 * Tests the undo manager through a small word list whose changes each register their own inverse,
 * so that the words left after undo and redo show which groups were formed and replayed. Event
 * boundaries are made by hand: returnToEventLoop lets the manager's zero-time timer fire and close
 * the event's group. Words added without such a call in between therefore share a group, unless
 * event grouping is off. The tests cover grouping, notifications, the level limit, disabling and
 * the manager's destruction.
 */
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/TestWarnings.h"

#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QStringList>

using namespace ns;

namespace
{

// A tiny document: a list of words, every change undoable.
class Document
{
public:
    explicit Document(UndoManager &undoManager)
        : m_undoManager(undoManager)
    {
    }

    // add and removeLast are each other's inverse. Run by undo or redo, either one registers the
    // other again, which is what fills the opposite stack. The action captures `this`, so the
    // document has to be alive whenever the manager replays.
    void add(const QString &word)
    {
        words.append(word);
        m_undoManager.registerUndo([this] { removeLast(); });
    }

    void removeLast()
    {
        // The word is captured by value because it is gone from the list by the time the action
        // puts it back.
        const QString word = words.takeLast();
        m_undoManager.registerUndo([this, word] { add(word); });
    }

    QStringList words;

private:
    UndoManager &m_undoManager;
};

void returnToEventLoop()
{
    // Needs a QCoreApplication to exist; processing the pending events runs the due zero-time
    // timer.
    QCoreApplication::processEvents();
}

} // namespace

TEST(UndoManager, GroupsEverythingOneEventChangesAndRedoesWhatItUndid)
{
    UndoManager undoManager;
    Document document(undoManager);
    EXPECT_FALSE(undoManager.canUndo());

    document.add("a");
    document.add("b");
    // Two registrations but one level: the second finds the event's group already open.
    EXPECT_EQ(undoManager.groupingLevel(), 1);
    EXPECT_TRUE(undoManager.canUndo());
    returnToEventLoop();
    EXPECT_EQ(undoManager.groupingLevel(), 0);
    document.add("c");
    returnToEventLoop();

    // The last event added only "c", so one undo takes one word; the next takes "b" and "a"
    // together.
    undoManager.undo();
    EXPECT_EQ(document.words, QStringList({ "a", "b" }));
    EXPECT_TRUE(undoManager.canRedo());
    undoManager.undo();
    EXPECT_EQ(document.words, QStringList());
    EXPECT_FALSE(undoManager.canUndo());

    // Redo replays a whole group, and its actions make the group undo takes back.
    undoManager.redo();
    EXPECT_EQ(document.words, QStringList({ "a", "b" }));
    undoManager.redo();
    EXPECT_EQ(document.words, QStringList({ "a", "b", "c" }));
    EXPECT_FALSE(undoManager.canRedo());
    undoManager.undo();
    undoManager.undo();
    EXPECT_EQ(document.words, QStringList());

    // A new change forgets what could have been redone.
    undoManager.redo();
    // One redo has brought back "a" and "b", and the group for "c" still waits on the redo stack
    // until this registration clears it.
    document.add("d");
    EXPECT_FALSE(undoManager.canRedo());
    // Undo in the same event closes the event's group first.
    undoManager.undo();
    EXPECT_EQ(document.words, QStringList({ "a", "b" }));
    EXPECT_EQ(undoManager.groupingLevel(), 0);
    // The timer started by adding "d" is still pending although undo has closed its group. It must
    // find nothing to close and leave the level at 0.
    returnToEventLoop();
    EXPECT_EQ(undoManager.groupingLevel(), 0);
}

TEST(UndoManager, ActionAndInverseAlternate)
{
    UndoManager undoManager;
    int value = 0;
    value = 5;
    undoManager.registerUndo([&] { value = 0; }, [&] { value = 5; });
    returnToEventLoop();
    // A single registration serves all the rounds, because each run registers the swapped pair. If
    // one direction failed to do so, the following undo or redo would find an empty stack and the
    // value would stay as it was.
    for (int round = 0; round < 3; ++round) {
        undoManager.undo();
        EXPECT_EQ(value, 0);
        undoManager.redo();
        EXPECT_EQ(value, 5);
    }
}

TEST(UndoManager, TellsOfEachUndoAndRedoThatRan)
{
    UndoManager undoManager;
    QStringList told;
    std::vector<NotificationObservation> observations;
    for (const QString &name : { UndoManagerDidUndoChangeNotification, UndoManagerDidRedoChangeNotification }) {
        // Observing with this manager as the sender keeps notifications of other managers out of
        // the list.
        observations.push_back(NotificationCenter::defaultCenter().addObserver(
            name, &undoManager, [&](const Notification &n) { told.append(n.name); }));
    }
    Document document(undoManager);
    // Nothing to undo or redo: nothing ran, nothing is told.
    undoManager.undo();
    undoManager.redo();
    EXPECT_TRUE(told.isEmpty());

    document.add(QStringLiteral("one"));
    returnToEventLoop();
    undoManager.undo();
    EXPECT_EQ(told, QStringList({ UndoManagerDidUndoChangeNotification }));
    undoManager.redo();
    // The second redo finds an empty stack, so the list still holds just one redo entry.
    undoManager.redo();
    EXPECT_EQ(told, QStringList({ UndoManagerDidUndoChangeNotification, UndoManagerDidRedoChangeNotification }));
    EXPECT_EQ(document.words, QStringList({ "one" }));
}

TEST(UndoManager, KeepsOnlyTheNewestLevels)
{
    UndoManager undoManager;
    Document document(undoManager);
    undoManager.setLevelsOfUndo(3);
    // Five events make five groups; with a limit of 3 those for "a" and "b" are dropped, so their
    // words can no longer be undone.
    for (const char *word : { "a", "b", "c", "d", "e" }) {
        document.add(word);
        returnToEventLoop();
    }
    int undone = 0;
    while (undoManager.canUndo()) {
        undoManager.undo();
        ++undone;
    }
    EXPECT_EQ(undone, 3);
    EXPECT_EQ(document.words, QStringList({ "a", "b" }));

    // Lowering the limit drops the oldest groups already kept.
    for (int i = 0; i < 3; ++i)
        undoManager.redo();
    // The three redos have put the groups for "c", "d" and "e" back on the undo stack. A limit of
    // 1 leaves only the one for "e", so a single undo empties the history.
    undoManager.setLevelsOfUndo(1);
    undoManager.undo();
    EXPECT_FALSE(undoManager.canUndo());
    EXPECT_EQ(document.words, QStringList({ "a", "b", "c", "d" }));
}

TEST(UndoManager, ExplicitGroupsNestAndOutliveTheEvent)
{
    // The test provokes both messages on purpose, with an undo inside an open group and one end
    // too many.
    const testwarnings::ExpectedWarnings expected({
        QStringLiteral("undo inside an open undo group is ignored"),
        QStringLiteral("endUndoGrouping without a matching beginUndoGrouping"),
    });
    UndoManager undoManager;
    Document document(undoManager);
    undoManager.beginUndoGrouping();
    document.add("a");
    undoManager.beginUndoGrouping();
    document.add("b");
    undoManager.endUndoGrouping();
    // No event group was opened, since the explicit one was there before the first registration;
    // returning to the event loop therefore closes nothing and "c" still joins "a" and "b".
    returnToEventLoop();
    EXPECT_EQ(undoManager.groupingLevel(), 1);
    document.add("c");
    undoManager.setActionName("Typing");
    undoManager.endUndoGrouping();
    EXPECT_EQ(undoManager.groupingLevel(), 0);
    EXPECT_EQ(undoManager.undoActionName(), "Typing");

    // Undo is refused while an explicit group is open; an unmatched end changes nothing.
    undoManager.beginUndoGrouping();
    undoManager.undo();
    EXPECT_EQ(document.words, QStringList({ "a", "b", "c" }));
    // The first end closes an empty group, which is not kept, so the next undo still reaches the
    // "Typing" group. The second end has no partner and only warns.
    undoManager.endUndoGrouping();
    undoManager.endUndoGrouping();
    EXPECT_EQ(undoManager.groupingLevel(), 0);

    undoManager.undo();
    EXPECT_EQ(document.words, QStringList());
    // The redo group takes its name from the group that was undone.
    EXPECT_EQ(undoManager.redoActionName(), "Typing");

    // An explicit group opened inside an event's group ends that group only when it ends.
    undoManager.redo();
    undoManager.undo();
    document.add("x");
    undoManager.beginUndoGrouping();
    document.add("y");
    // The event's group is level 1 and the explicit one level 2, so the timer can only mark the
    // close as due.
    returnToEventLoop();
    EXPECT_EQ(undoManager.groupingLevel(), 2);
    // This one end takes the level from 2 to 0, closing both groups. The single undo below then
    // removes "y" and "x" together; separate groups would leave "x" behind.
    undoManager.endUndoGrouping();
    EXPECT_EQ(undoManager.groupingLevel(), 0);
    undoManager.undo();
    EXPECT_EQ(document.words, QStringList());
}

TEST(UndoManager, NestedDisablingAndRemovingAllActions)
{
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("enableUndoRegistration without a matching disableUndoRegistration"));
    UndoManager undoManager;
    Document document(undoManager);
    undoManager.disableUndoRegistration();
    undoManager.disableUndoRegistration();
    document.add("built in");
    // Two disables need two enables, so after this one "still built in" is not recorded either.
    undoManager.enableUndoRegistration();
    EXPECT_FALSE(undoManager.isUndoRegistrationEnabled());
    document.add("still built in");
    undoManager.enableUndoRegistration();
    EXPECT_TRUE(undoManager.isUndoRegistrationEnabled());
    EXPECT_FALSE(undoManager.canUndo());
    // An unmatched enable cannot make a later disable ineffective.
    undoManager.enableUndoRegistration();
    // Had the unmatched enable taken the count to -1, this disable would only bring it to 0 and
    // registration would stay on.
    undoManager.disableUndoRegistration();
    EXPECT_FALSE(undoManager.isUndoRegistrationEnabled());
    undoManager.enableUndoRegistration();

    document.add("user");
    returnToEventLoop();
    document.add("more");
    // Closes the group holding "more" and undoes it, leaving one group on each stack for
    // removeAllActions to clear.
    undoManager.undo();
    EXPECT_TRUE(undoManager.canRedo());
    undoManager.disableUndoRegistration();
    undoManager.removeAllActions();
    EXPECT_FALSE(undoManager.canUndo());
    EXPECT_FALSE(undoManager.canRedo());
    // The switch is the caller's to turn back.
    EXPECT_FALSE(undoManager.isUndoRegistrationEnabled());
    undoManager.enableUndoRegistration();
    // Forgetting the history leaves the document alone: "user" stays, and "more" is absent only
    // because it was undone before.
    EXPECT_EQ(document.words, QStringList({ "built in", "still built in", "user" }));
}

TEST(UndoManager, PendingEventCloseNeverReachesADeadManager)
{
    {
        // The registration starts a close timer, and the manager is destroyed before the event
        // loop gets to run it.
        UndoManager undoManager;
        undoManager.registerUndo([] {});
    }
    returnToEventLoop();

    UndoManager ungrouped;
    // Without event grouping each registration is a group of its own at once. The level stays 0
    // with no return to the event loop, and one undo takes back only "b".
    ungrouped.setGroupsByEvent(false);
    Document document(ungrouped);
    document.add("a");
    document.add("b");
    EXPECT_EQ(ungrouped.groupingLevel(), 0);
    ungrouped.undo();
    EXPECT_EQ(document.words, QStringList({ "a" }));
}
