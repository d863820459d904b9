#pragma once

// The program's settings in tests.

#include "platform/foundation/UserDefaults.h"

#include <QString>
#include <QTemporaryDir>

namespace testdefaults
{

// While it lives, the program's settings are a file of its own that starts empty (the
// registered defaults still answer), so a test neither reads what an earlier test of the
// same process set nor leaves anything for a later one; afterwards the settings file in use
// before is in use again.
class FreshDefaults
{
public:
    FreshDefaults()
        : m_previous(ns::UserDefaults::standardUserDefaults().filePath())
    {
        ns::UserDefaults::setStandardFileLocation(m_folder.filePath(QStringLiteral("defaults.ini")));
    }
    ~FreshDefaults() { ns::UserDefaults::setStandardFileLocation(m_previous); }
    FreshDefaults(const FreshDefaults &) = delete;
    FreshDefaults &operator=(const FreshDefaults &) = delete;

private:
    QTemporaryDir m_folder;
    QString m_previous;
};

} // namespace testdefaults
