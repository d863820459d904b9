/*
 * Answers settings from a QSettings object on an INI file and falls back to a map of registered
 * values. Getters pass through objectForKey, and setters through setObject or removeObjectForKey;
 * these take the object's mutex, so the typed wrappers must not hold it when they call them. One
 * shared standard object is made on first use and can be moved to another file while callers keep
 * their reference.
 */
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/FoundationLogging.h"

#include <QCoreApplication>
#include <QSettings>
#include <QThread>
#include <QtDebug>

#include <cmath>

namespace ns
{

namespace
{

QString usualStandardFilePath()
{
    // Built only to ask Qt which file it would use for these names.
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QCoreApplication::organizationName(),
        QCoreApplication::applicationName())
        .fileName();
}

// QSettings saves on its own from the event loop; that work takes the same lock as every
// other use of the object.
class LockedSettings final : public QSettings
{
public:
    // The mutex belongs to the owner; UserDefaults declares it before the settings object, so it
    // outlives this one.
    LockedSettings(const QString &filePath, std::mutex &mutex)
        : QSettings(filePath, QSettings::IniFormat)
        , m_mutex(mutex)
    {
        // Its thread must run an event loop for those saves to happen before the end.
        if (QCoreApplication *app = QCoreApplication::instance(); app && app->thread() != thread())
            moveToThread(app->thread());
    }

protected:
    bool event(QEvent *event) override
    {
        std::lock_guard lock(m_mutex);
        return QSettings::event(event);
    }

private:
    std::mutex &m_mutex;
};

// The mutex guards both other fields. An empty path stands for the usual file, and `defaults`
// stays null until it is first asked for.
struct Standard {
    std::mutex mutex;
    std::unique_ptr<UserDefaults> defaults;
    QString filePath;
};

Standard &standard()
{
    static Standard instance;
    return instance;
}

} // namespace

UserDefaults::UserDefaults(const QString &filePath)
{
    open(filePath);
}

UserDefaults::~UserDefaults() = default;

// Callers hold m_mutex, except the constructor, whose object no other thread can know yet. The old
// file is saved first, and registered values are left as they are.
void UserDefaults::open(const QString &filePath)
{
    if (m_settings)
        m_settings->sync();
    m_settings = std::make_unique<LockedSettings>(filePath, m_mutex);
    if (m_settings->status() != QSettings::NoError)
        qCWarning(lcFoundation) << "ns::UserDefaults: cannot read" << filePath;
}

UserDefaults &UserDefaults::standardUserDefaults()
{
    Standard &s = standard();
    std::lock_guard lock(s.mutex);
    if (!s.defaults)
        s.defaults = std::make_unique<UserDefaults>(s.filePath.isEmpty() ? usualStandardFilePath() : s.filePath);
    return *s.defaults;
}

void UserDefaults::setStandardFileLocation(const QString &filePath)
{
    Standard &s = standard();
    // Taken before the object's own mutex below; taking the two in reverse order elsewhere could
    // deadlock.
    std::lock_guard lock(s.mutex);
    s.filePath = filePath;
    if (s.defaults) {
        // Callers may hold on to the standard object, so it stays and changes its file.
        std::lock_guard defaultsLock(s.defaults->m_mutex);
        s.defaults->open(filePath.isEmpty() ? usualStandardFilePath() : filePath);
    }
}

QString UserDefaults::filePath() const
{
    std::lock_guard lock(m_mutex);
    return m_settings->fileName();
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    std::lock_guard lock(m_mutex);
    // Adds to what was registered before; a key given again takes the new value.
    m_registered.insert(defaults);
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    // Asks for presence and not for the value, so that a set false or 0 still hides a registered
    // true or 3.
    if (m_settings->contains(key))
        return m_settings->value(key);
    return m_registered.value(key);
}

bool UserDefaults::boolForKey(const QString &key) const
{
    return objectForKey(key).toBool();
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    const QVariant value = objectForKey(key);
    bool ok = false;
    // Tried before the double, which would lose digits of integers beyond 2^53.
    const qint64 integer = value.toLongLong(&ok);
    if (ok)
        return integer;
    // "2.5" read back from the file is no integer, but the number it spells truncates to one.
    const double number = value.toDouble(&ok);
    return ok && std::isfinite(number) ? qint64(number) : 0;
}

double UserDefaults::doubleForKey(const QString &key) const
{
    return objectForKey(key).toDouble();
}

QString UserDefaults::stringForKey(const QString &key) const
{
    return objectForKey(key).toString();
}

void UserDefaults::setObject(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        // Called before the lock is taken, since it takes the same non-recursive mutex itself.
        removeObjectForKey(key);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_settings->setValue(key, value);
}

void UserDefaults::setBool(const QString &key, bool value)
{
    setObject(key, value);
}

void UserDefaults::setInteger(const QString &key, qint64 value)
{
    setObject(key, value);
}

void UserDefaults::setDouble(const QString &key, double value)
{
    setObject(key, value);
}

void UserDefaults::removeObjectForKey(const QString &key)
{
    std::lock_guard lock(m_mutex);
    // QSettings also removes the keys nested below: removing "a" takes "a/b" with it.
    m_settings->remove(key);
}

bool UserDefaults::synchronize()
{
    std::lock_guard lock(m_mutex);
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError) {
        qCWarning(lcFoundation) << "ns::UserDefaults: cannot save or read" << m_settings->fileName();
        return false;
    }
    return true;
}

} // namespace ns
