/*
 * Keeps the history as two stacks of action groups. Outside a replay, a registration clears the
 * redo stack and normally lands in the open group, which closeOpenGroup later moves to the undo
 * stack; a zero-time timer closes the group an event opened. undo() and redo() share replay, which
 * takes the newest group from one stack, runs it and pushes what was registered meanwhile onto the
 * other. m_groupingLevel counts the event's implicit group as a level, so m_eventGroupOpen is
 * needed to tell it from an explicit one.
 */
#include "platform/coredata/UndoManager.h"
#include "platform/coredata/CoreDataLogging.h"

#include "platform/foundation/NotificationCenter.h"

#include <QTimer>
#include <QtDebug>

namespace ns
{

UndoManager::UndoManager() = default;

UndoManager::~UndoManager() = default;

void UndoManager::registerUndo(Action action)
{
    // Leaving before the redo stack is cleared means that a change made while registration is
    // disabled keeps redo available.
    if (!isUndoRegistrationEnabled() || !action)
        return;
    if (m_state != State::Idle) {
        m_collected.actions.append(std::move(action));
        return;
    }
    m_redoStack.clear();
    if (m_groupingLevel == 0 && !m_groupsByEvent) {
        // Without event grouping, an action outside any group is a group of its own.
        push(m_undoStack, Group { { std::move(action) }, {} });
        return;
    }
    openEventGroupIfNeeded();
    m_openGroup.actions.append(std::move(action));
}

void UndoManager::registerUndo(Action undo, Action redo)
{
    // The pair is swapped each time it runs: during undo the new registration goes to m_collected
    // and becomes the redo, which in turn registers the first order again. Both functions must be
    // callable, and neither should register its own inverse, which would be collected as well.
    registerUndo([this, undo, redo] {
        undo();
        registerUndo(redo, undo);
    });
}

void UndoManager::openEventGroupIfNeeded()
{
    if (m_groupingLevel > 0)
        return;
    m_groupingLevel = 1;
    m_eventGroupOpen = true;
    m_eventGroupCloseDue = false;
    // One pending timer is enough. If undo() closes the group early and the same event registers
    // again, the timer already waiting closes the new group.
    if (!m_closeScheduled) {
        m_closeScheduled = true;
        QTimer::singleShot(0, &m_eventLoopContext, [this] {
            m_closeScheduled = false;
            closeEventGroup();
        });
    }
}

void UndoManager::closeEventGroup()
{
    if (!m_eventGroupOpen)
        return;
    if (m_groupingLevel == 1) {
        m_groupingLevel = 0;
        closeOpenGroup();
    } else {
        // An explicit group opened inside this event is still open: the event's group closes
        // with it.
        m_eventGroupCloseDue = true;
    }
}

void UndoManager::beginUndoGrouping()
{
    // Grouping calls made by replayed actions are only counted, so m_groupingLevel is untouched
    // and all their registrations stay in one group.
    if (m_state != State::Idle) {
        ++m_groupingDuringReplay;
        return;
    }
    ++m_groupingLevel;
}

void UndoManager::endUndoGrouping()
{
    if (m_state != State::Idle) {
        if (m_groupingDuringReplay == 0)
            qCWarning(lcCoreData) << "endUndoGrouping without a matching beginUndoGrouping";
        else
            --m_groupingDuringReplay;
        return;
    }
    // Level 1 with an event group open is the implicit level, which no beginUndoGrouping made.
    if (m_groupingLevel == 0 || (m_groupingLevel == 1 && m_eventGroupOpen)) {
        qCWarning(lcCoreData) << "endUndoGrouping without a matching beginUndoGrouping";
        return;
    }
    // With an event group open, begin raises the level to 2. If the timer fires then, it only sets
    // the due flag; this end lowers the level to 1 and closes the event's group late.
    --m_groupingLevel;
    if (m_groupingLevel == 0)
        closeOpenGroup();
    else if (m_groupingLevel == 1 && m_eventGroupCloseDue)
        closeEventGroup();
}

void UndoManager::closeOpenGroup()
{
    // Callers bring the level to 0 first. An empty group is dropped with its name, so a begin
    // directly followed by an end adds no undo step.
    Group group = std::move(m_openGroup);
    m_openGroup = Group();
    m_eventGroupOpen = false;
    m_eventGroupCloseDue = false;
    if (!group.actions.isEmpty())
        push(m_undoStack, std::move(group));
}

void UndoManager::push(QList<Group> &stack, Group group)
{
    stack.append(std::move(group));
    // With a limit of 3, a fourth group removes one from the front, where the oldest is.
    if (m_levelsOfUndo > 0 && stack.size() > m_levelsOfUndo)
        stack.remove(0, stack.size() - m_levelsOfUndo);
}

void UndoManager::setGroupsByEvent(bool groupsByEvent)
{
    m_groupsByEvent = groupsByEvent;
}

void UndoManager::setLevelsOfUndo(int levels)
{
    m_levelsOfUndo = qMax(0, levels);
    if (m_levelsOfUndo == 0)
        return;
    if (m_undoStack.size() > m_levelsOfUndo)
        m_undoStack.remove(0, m_undoStack.size() - m_levelsOfUndo);
    if (m_redoStack.size() > m_levelsOfUndo)
        m_redoStack.remove(0, m_redoStack.size() - m_levelsOfUndo);
}

bool UndoManager::canUndo() const
{
    // The open event group counts because undo() closes it before replaying.
    return !m_undoStack.isEmpty() || (m_eventGroupOpen && !m_openGroup.actions.isEmpty());
}

bool UndoManager::canRedo() const
{
    return !m_redoStack.isEmpty();
}

void UndoManager::undo()
{
    if (m_state != State::Idle) {
        qCWarning(lcCoreData) << "undo while undoing or redoing is ignored";
        return;
    }
    if (m_groupingLevel == 1 && m_eventGroupOpen) {
        m_groupingLevel = 0;
        closeOpenGroup();
    } else if (m_groupingLevel > 0) {
        qCWarning(lcCoreData) << "undo inside an open undo group is ignored";
        return;
    }
    if (replay(m_undoStack, m_redoStack, State::Undoing))
        NotificationCenter::defaultCenter().post(UndoManagerDidUndoChangeNotification, this);
}

void UndoManager::redo()
{
    if (m_state != State::Idle) {
        qCWarning(lcCoreData) << "redo while undoing or redoing is ignored";
        return;
    }
    // An open event group needs no closing here: the registration that opened it emptied the redo
    // stack, so there is nothing to replay.
    if (m_groupingLevel > 0 && !(m_groupingLevel == 1 && m_eventGroupOpen)) {
        qCWarning(lcCoreData) << "redo inside an open undo group is ignored";
        return;
    }
    if (replay(m_redoStack, m_undoStack, State::Redoing))
        NotificationCenter::defaultCenter().post(UndoManagerDidRedoChangeNotification, this);
}

bool UndoManager::replay(QList<Group> &from, QList<Group> &to, State state)
{
    if (from.isEmpty())
        return false;
    const Group group = from.takeLast();
    m_state = state;
    // The name travels with the group between the stacks, unless an action sets another while it
    // runs.
    m_collected = Group { {}, group.name };
    // Newest first: actions A, B run as B, A and register their inverses in that order, so the
    // opposite replay, again backwards, restores A before B.
    for (auto action = group.actions.crbegin(); action != group.actions.crend(); ++action)
        (*action)();
    m_state = State::Idle;
    m_groupingDuringReplay = 0;
    Group collected = std::move(m_collected);
    m_collected = Group();
    if (!collected.actions.isEmpty())
        push(to, std::move(collected));
    return true;
}

void UndoManager::removeAllActions()
{
    m_undoStack.clear();
    m_redoStack.clear();
    // Clearing m_collected matters when a replayed action calls this: inverses registered so far
    // are dropped, while later ones are still collected.
    m_openGroup.actions.clear();
    m_collected.actions.clear();
}

void UndoManager::disableUndoRegistration()
{
    ++m_disableCount;
}

void UndoManager::enableUndoRegistration()
{
    if (m_disableCount == 0) {
        qCWarning(lcCoreData) << "enableUndoRegistration without a matching disableUndoRegistration";
        return;
    }
    --m_disableCount;
}

void UndoManager::setActionName(const QString &name)
{
    if (m_state != State::Idle)
        m_collected.name = name;
    else if (m_groupingLevel > 0)
        m_openGroup.name = name;
    else if (!m_undoStack.isEmpty())
        m_undoStack.last().name = name;
}

QString UndoManager::undoActionName() const
{
    if (m_eventGroupOpen && !m_openGroup.actions.isEmpty())
        return m_openGroup.name;
    return m_undoStack.isEmpty() ? QString() : m_undoStack.last().name;
}

QString UndoManager::redoActionName() const
{
    return m_redoStack.isEmpty() ? QString() : m_redoStack.last().name;
}

} // namespace ns
