#include "model/RZManagedObjectContext.h"

#include "model/RZExistingObjectCache.h"
#include "platform/foundation/Clock.h"

#include <QDebug>
#include <exception>

namespace
{

// Sets the save date for the duration of one save and puts back what was there before, so
// a save started from inside another save's hook does not leave the outer one without a date.
class SaveDateScope
{
public:
    SaveDateScope(std::atomic<qint64> &date, qint64 now)
        : m_date(date)
        , m_previous(date.exchange(now))
    {
    }
    ~SaveDateScope() { m_date.store(m_previous); }
    SaveDateScope(const SaveDateScope &) = delete;
    SaveDateScope &operator=(const SaveDateScope &) = delete;

private:
    std::atomic<qint64> &m_date;
    qint64 m_previous;
};

ns::Error exceptionError(const QString &what)
{
    return ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotFetchedOrUnsupported,
        QStringLiteral("Exception thrown during save: %1").arg(what));
}

} // namespace

RZManagedObjectContext::RZManagedObjectContext(ConcurrencyType type)
    : ns::ManagedObjectContext(type)
{
}

QDateTime RZManagedObjectContext::dateOfCurrentSave() const
{
    const qint64 milliseconds = m_dateOfCurrentSave.load();
    return milliseconds == kNoSave ? QDateTime() : QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
}

bool RZManagedObjectContext::save(ns::Error *error)
{
    SaveDateScope scope(m_dateOfCurrentSave, ns::Clock::now().toMSecsSinceEpoch());
    try {
        ns::Error saveError;
        const bool saved = ns::ManagedObjectContext::save(&saveError);
        ns::setError(error, saveError);
        return saved;
    } catch (const std::exception &exception) {
        const ns::Error saveError = exceptionError(QString::fromUtf8(exception.what()));
        qWarning().noquote() << saveError.debugDescription();
        ns::setError(error, saveError);
    } catch (...) {
        const ns::Error saveError = exceptionError(QStringLiteral("unknown exception"));
        qWarning().noquote() << saveError.debugDescription();
        ns::setError(error, saveError);
    }
    return false;
}

ns::ManagedObject *RZManagedObjectContext::existingOrFetchedObjectWithID(const ns::ManagedObjectID &objectID)
{
    // existingObjectWithID already reads the row when the object is not registered, which
    // is all a fetch of "SELF = objectID" would find.
    return existingObjectWithID(objectID, nullptr);
}

void RZManagedObjectContext::reset()
{
    ns::ManagedObjectContext::reset();
    RZExistingObjectCache::clearExistingObjectsByUniqueAttributeCache();
}
