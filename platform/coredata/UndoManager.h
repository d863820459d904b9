#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

namespace ns
{

// Records actions that reverse changes, in groups that are undone and redone whole.
//
// An undo action runs when its group is undone; whatever it registers while it runs becomes
// the redo group, and the actions a redo runs register the next undo group. A registration
// made outside undo and redo forgets everything that could be redone.
//
// With groupsByEvent() (the default) a group opens at the first registration and closes when
// control returns to the event loop of the manager's thread, so that everything one event
// changes undoes together. beginUndoGrouping() and endUndoGrouping() make explicit groups;
// they nest, and a nested group belongs to the group around it.
//
// Used on one thread: the one that created it.
class UndoManager
{
public:
    using Action = std::function<void()>;

    UndoManager();
    ~UndoManager();
    UndoManager(const UndoManager &) = delete;
    UndoManager &operator=(const UndoManager &) = delete;

    void registerUndo(Action action);
    // An action and its inverse: undo runs `undo`, the redo after it runs `redo`, and so on.
    void registerUndo(Action undo, Action redo);

    void beginUndoGrouping();
    void endUndoGrouping();
    int groupingLevel() const { return m_groupingLevel; }
    bool groupsByEvent() const { return m_groupsByEvent; }
    void setGroupsByEvent(bool groupsByEvent);

    // At most this many groups are kept, the oldest dropped first; 0 keeps all.
    int levelsOfUndo() const { return m_levelsOfUndo; }
    void setLevelsOfUndo(int levels);

    bool canUndo() const;
    bool canRedo() const;
    bool isUndoing() const { return m_state == State::Undoing; }
    bool isRedoing() const { return m_state == State::Redoing; }
    // Undoing first closes the group this event opened; it does nothing (with a warning)
    // inside an explicit group or while undoing or redoing.
    void undo();
    void redo();

    // Forgets every group, the open one's actions included. Grouping and the registration
    // switch keep their state, so callers' begin/end and disable/enable stay balanced.
    void removeAllActions();

    // Counted: registration is enabled again only once every disable has its enable.
    void disableUndoRegistration();
    void enableUndoRegistration();
    bool isUndoRegistrationEnabled() const { return m_disableCount == 0; }

    // The name of the group being formed (or, outside any group, of the last one).
    void setActionName(const QString &name);
    QString undoActionName() const;
    QString redoActionName() const;

private:
    friend class UndoSuppression;

    struct Group {
        QList<Action> actions;
        QString name;
    };
    enum class State { Idle, Undoing, Redoing };

    void openEventGroupIfNeeded();
    void closeOpenGroup();
    void closeEventGroup();
    void push(QList<Group> &stack, Group group);
    void replay(QList<Group> &from, QList<Group> &to, State state);

    QList<Group> m_undoStack;
    QList<Group> m_redoStack;
    Group m_openGroup;
    Group m_collected;
    int m_groupingLevel = 0;
    int m_groupingDuringReplay = 0;
    bool m_eventGroupOpen = false;
    bool m_eventGroupCloseDue = false;
    bool m_closeScheduled = false;
    bool m_groupsByEvent = true;
    int m_levelsOfUndo = 0;
    int m_disableCount = 0;
    // The UndoSuppression scopes alive on this manager, and whether one asked for the history
    // to be cleared when the last ends.
    int m_suppressionDepth = 0;
    bool m_clearHistoryWhenUnsuppressed = false;
    State m_state = State::Idle;
    // Receives the zero-time timer that closes a group at the end of an event; destroyed
    // with the manager, so a pending close never reaches a dead manager.
    QObject m_eventLoopContext;
};

} // namespace ns
