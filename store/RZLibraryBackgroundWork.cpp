#include "store/RZLibrary.h"

#include "platform/foundation/LocalizedString.h"

// The library's work on other threads, kept in its ledger: what stops it, and what waits for
// it, before the stores and files go.

void RZLibrary::closeWorkLedgerUntilLoaded()
{
    if (!m_closedUntilLoaded)
        m_closedUntilLoaded = m_workLedger->close();
}

void RZLibrary::stopBackgroundWork(std::function<void()> idle)
{
    if (!m_closedForGood)
        m_closedForGood = m_workLedger->close();
    m_workLedger->whenIdle(std::move(idle));
}

QString RZLibrary::workInProgressDescription() const
{
    QStringList kinds;
    for (const RZWorkLedger::Kind kind : m_workLedger->heldKinds())
        kinds.append(RZWorkLedger::nameOfKind(kind));
    return kinds.join(QStringLiteral(", "));
}

std::shared_ptr<void> RZLibrary::beginBackupWork(std::function<void()> cancel)
{
    return m_workLedger->begin(RZWorkLedger::Kind::Backup, std::move(cancel));
}

ns::Error RZLibrary::busyError()
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeLibraryBusy,
        RZLocalizedString("The library is busy with work that did not stop in time; try again shortly."));
}
