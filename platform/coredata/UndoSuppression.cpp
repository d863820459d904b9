/*
 * Shares one depth count among the live scopes by keeping it in the undo manager: the step from 0
 * to 1 turns registration off, the step back to 0 turns it on.
 */
#include "platform/coredata/UndoSuppression.h"

#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/UndoManager.h"

#include <utility>

namespace ns
{

UndoSuppression::UndoSuppression(ManagedObjectContext *context, History history)
    : m_context(context)
    , m_undoManager(context ? context->undoManager() : nullptr)
    , m_clearHistory(history == History::Clear)
{
    if (!m_undoManager || m_undoManager->m_suppressionDepth++ > 0)
        return;
    m_undoManager->m_clearHistoryWhenUnsuppressed = false;
    m_context->processPendingChanges();
    m_undoManager->disableUndoRegistration();
}

UndoSuppression::~UndoSuppression()
{
    if (!m_undoManager)
        return;
    // Noted before the depth check below, so that an inner scope's request waits in the undo
    // manager for the outermost one.
    if (m_clearHistory)
        m_undoManager->m_clearHistoryWhenUnsuppressed = true;
    if (--m_undoManager->m_suppressionDepth > 0)
        return;
    m_context->processPendingChanges();
    m_undoManager->enableUndoRegistration();
    if (std::exchange(m_undoManager->m_clearHistoryWhenUnsuppressed, false))
        m_undoManager->removeAllActions();
}

} // namespace ns
