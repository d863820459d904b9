#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <mutex>

class QSettings;

namespace ns
{

// The user's settings, kept in an INI file, with defaults the program registers at start.
// A value set by the user wins over a registered one; registered values are never written.
// Thread-safe.
//
// Scalars come back from the file as text, so objectForKey may answer "true" or "42" for a
// value set in an earlier run; the typed getters convert.
class UserDefaults
{
public:
    explicit UserDefaults(const QString &filePath);
    ~UserDefaults();
    UserDefaults(const UserDefaults &) = delete;
    UserDefaults &operator=(const UserDefaults &) = delete;

    // The program's settings, in the application's configuration folder unless pointed
    // elsewhere.
    static UserDefaults &standardUserDefaults();
    // Points the standard settings at another file (an empty path: the usual one), keeping
    // what was registered. Values set before are saved to the file they were set in.
    static void setStandardFileLocation(const QString &filePath);

    QString filePath() const;

    void registerDefaults(const QVariantMap &defaults);

    // The set value, else the registered one, else an invalid QVariant.
    QVariant objectForKey(const QString &key) const;
    bool boolForKey(const QString &key) const;
    qint64 integerForKey(const QString &key) const;
    double doubleForKey(const QString &key) const;
    QString stringForKey(const QString &key) const;

    // An invalid value removes the key.
    void setObject(const QString &key, const QVariant &value);
    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    // Afterwards the registered value, if any, is answered again.
    void removeObjectForKey(const QString &key);

    // Writes pending changes to the file and reads changes made by others; false (and a
    // warning in the log) when the file cannot be written or read.
    bool synchronize();

private:
    void open(const QString &filePath);

    mutable std::mutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
    QVariantMap m_registered;
};

} // namespace ns
