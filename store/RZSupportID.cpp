#include "store/RZSupportID.h"

#include "platform/foundation/UserDefaults.h"
#include "store/StoreLogging.h"

#include <QMutex>
#include <QUuid>

QString RZSupportID::getID()
{
    // Two first callers on different threads must not each store an identifier of their own.
    static QMutex mutex;
    const QMutexLocker locker(&mutex);
    ns::UserDefaults &defaults = ns::UserDefaults::standardUserDefaults();
    const QString stored = defaults.stringForKey(kDefaultsKey);
    if (!stored.isEmpty())
        return stored;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    defaults.setObject(kDefaultsKey, made);
    if (!defaults.synchronize())
        qCWarning(lcStore) << "Could not store the support identifier; it will change at the next launch";
    return made;
}
