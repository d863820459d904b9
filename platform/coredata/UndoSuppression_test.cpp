#include "platform/coredata/UndoSuppression.h"

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/coredata/UndoManager.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <stdexcept>

using namespace ns;

namespace
{

struct UndoStack {
    TestStack stack = TestStack::open(QString());
    ManagedObjectContext *context = stack.context.get();
    UndoManager *undo = context->undoManager();

    ManagedObject *insertNote(const QString &title)
    {
        ManagedObject *note = context->insertNewObjectForEntityForName("Note");
        note->setValue(title, "uniqueId");
        note->setValue(title, "title");
        return note;
    }

    // Closes the undo group the current event opened.
    static void finishEvent() { QCoreApplication::processEvents(); }

    // The titles of the notes not deleted, sorted.
    QStringList titles() const
    {
        QStringList list;
        for (ManagedObject *note : context->insertedObjects())
            if (!note->isDeleted())
                list.append(note->valueForKey("title").toString());
        list.sort();
        return list;
    }
};

} // namespace

TEST(UndoSuppression, ScopesNestAndOnlyTheOutermostSwitchesRegistration)
{
    UndoStack s;
    ASSERT_TRUE(s.undo);
    s.insertNote("before");
    s.finishEvent();
    ASSERT_TRUE(s.undo->canUndo());

    {
        UndoSuppression outer(s.context);
        EXPECT_FALSE(s.undo->isUndoRegistrationEnabled());
        {
            UndoSuppression inner(s.context, UndoSuppression::History::Clear);
            s.insertNote("inside");
        }
        // Still inside the outer scope: registration stays off, and the history waits.
        EXPECT_FALSE(s.undo->isUndoRegistrationEnabled());
        EXPECT_TRUE(s.undo->canUndo());
    }
    EXPECT_TRUE(s.undo->isUndoRegistrationEnabled());
    EXPECT_FALSE(s.undo->canUndo());

    // Kept history: what came before stays undoable, nothing inside became so.
    s.insertNote("user");
    s.finishEvent();
    {
        UndoSuppression outer(s.context);
        UndoSuppression inner(s.context);
        s.insertNote("quiet");
    }
    s.undo->undo();
    EXPECT_FALSE(s.undo->canUndo());
    EXPECT_EQ(s.titles(), (QStringList { "before", "inside", "quiet" }));

    // Clearing decided inside the scope.
    s.insertNote("undoable");
    s.finishEvent();
    {
        UndoSuppression outer(s.context);
        UndoSuppression inner(s.context);
        inner.clearHistoryOnExit();
    }
    EXPECT_FALSE(s.undo->canUndo());

    // Inside another layer's own disable and enable, a scope does not turn registration on.
    s.undo->disableUndoRegistration();
    {
        UndoSuppression scope(s.context);
    }
    EXPECT_FALSE(s.undo->isUndoRegistrationEnabled());
    s.insertNote("still quiet");
    s.undo->enableUndoRegistration();
    EXPECT_TRUE(s.undo->isUndoRegistrationEnabled());
    s.finishEvent();
    EXPECT_FALSE(s.undo->canUndo());

    // Without an undo manager, or without a context, a scope does nothing.
    s.context->setUndoManager(nullptr);
    {
        UndoSuppression scope(s.context, UndoSuppression::History::Clear);
        UndoSuppression none(nullptr);
    }
}

TEST(UndoSuppression, AnExceptionLeavingScopesLeavesRegistrationBalanced)
{
    UndoStack s;
    s.insertNote("before");
    s.finishEvent();
    try {
        UndoSuppression outer(s.context, UndoSuppression::History::Clear);
        UndoSuppression inner(s.context);
        s.insertNote("built in");
        throw std::runtime_error("a failure half-way");
    } catch (const std::runtime_error &) {
    }
    EXPECT_TRUE(s.undo->isUndoRegistrationEnabled());
    EXPECT_FALSE(s.undo->canUndo());

    // The next scope is an outermost one again, and changes after it register as before.
    {
        UndoSuppression scope(s.context);
        EXPECT_FALSE(s.undo->isUndoRegistrationEnabled());
    }
    s.insertNote("user");
    s.finishEvent();
    s.undo->undo();
    EXPECT_EQ(s.titles(), (QStringList { "before", "built in" }));
}

TEST(UndoSuppression, ObserversHearOfChangesOnTheirSideOfTheSwitch)
{
    UndoStack s;
    QList<bool> registrationWhenAnnounced;
    const NotificationObservation observation
        = NotificationCenter::defaultCenter().addObserver(ManagedObjectContextObjectsDidChangeNotification, s.context,
            [&](const Notification &) { registrationWhenAnnounced.append(s.undo->isUndoRegistrationEnabled()); });

    s.insertNote("made by the user");
    {
        UndoSuppression scope(s.context);
        s.insertNote("made for the user");
    }
    EXPECT_EQ(registrationWhenAnnounced, (QList<bool> { true, false }));
}
