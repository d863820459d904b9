#pragma once

#include "app/RZMainWindow.h"
#include "platform/ui/Platform.h"

#include <QSettings>
#include <QVariantMap>

// For tests that make the main window: it opens at its idiom's size and with a plain title,
// not where a window of an earlier test was left or with the due count that test's library
// had; what the window remembered and the count are taken back at the test's end.
class MainWindowScope
{
public:
    MainWindowScope()
        : m_badge(ui::Platform::shared().badgeNumber())
    {
        QSettings settings;
        settings.beginGroup(RZMainWindow::kSettingsGroup);
        for (const QString &key : settings.allKeys())
            m_geometry.insert(key, settings.value(key));
        settings.endGroup();
        settings.remove(RZMainWindow::kSettingsGroup);
        ui::Platform::shared().setBadgeNumber(0);
    }
    ~MainWindowScope()
    {
        ui::Platform::shared().setBadgeNumber(m_badge);
        QSettings settings;
        settings.remove(RZMainWindow::kSettingsGroup);
        settings.beginGroup(RZMainWindow::kSettingsGroup);
        for (auto it = m_geometry.cbegin(); it != m_geometry.cend(); ++it)
            settings.setValue(it.key(), it.value());
    }
    MainWindowScope(const MainWindowScope &) = delete;
    MainWindowScope &operator=(const MainWindowScope &) = delete;

private:
    int m_badge;
    QVariantMap m_geometry;
};
