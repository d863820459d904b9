#pragma once

namespace ns
{

class ManagedObjectContext;
class UndoManager;

// Keeps a context's changes out of its undo history for as long as it lives: for changes the
// user did not make and must not undo, such as built-in objects, merged changes, repairs and
// moves between stores.
//
// Scopes on one undo manager nest, whatever layer made them: only the outermost switches
// registration off and on again. It has the context announce its pending changes at both
// ends, so that observers hear of what changed before the scope while registration is on,
// and react to what changed inside it while registration is still off. A scope made with
// History::Clear (or told clearHistoryOnExit()) empties the undo history once the outermost
// scope has turned registration back on, so that nothing undoable is left that the changes
// inside made stale.
//
// Scopes end in the reverse order of their making, as local objects do, also when an
// exception leaves them. Used on the context's thread; the context and its undo manager
// outlive the scope. A null context, or one without an undo manager, makes a scope that
// does nothing.
class UndoSuppression
{
public:
    enum class History { Keep, Clear };

    explicit UndoSuppression(ManagedObjectContext *context, History history = History::Keep);
    ~UndoSuppression();
    UndoSuppression(const UndoSuppression &) = delete;
    UndoSuppression &operator=(const UndoSuppression &) = delete;

    // For a caller that learns only inside the scope that its changes leave the history stale.
    void clearHistoryOnExit() { m_clearHistory = true; }

private:
    ManagedObjectContext *m_context;
    UndoManager *m_undoManager;
    bool m_clearHistory;
};

} // namespace ns
