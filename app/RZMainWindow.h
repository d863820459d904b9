#pragma once

#include "platform/ui/Device.h"

#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

// The one window: titled "Tavlora", it remembers its size and place, one for each idiom, tells
// the shell when it becomes active, inactive or hidden, and turns a close into a request to
// quit.
class RZMainWindow : public QWidget
{
    Q_OBJECT

public:
    enum class State { Active, Inactive, Hidden };
    // The settings group in which the window remembers its size and place.
    static inline const QString kSettingsGroup = QStringLiteral("mainWindow");
    // The key of the window's own area in its normal state in the idiom, in the settings.
    static QString normalGeometryKey(ui::Device::Idiom idiom);
    // Where earlier versions kept one area for both idioms. The pad takes it once where it is
    // wide enough for the pad, and it is then gone.
    static inline const QString kSharedGeometryKey = kSettingsGroup + QStringLiteral("/normalGeometry");

    // Opens at the size and place last left in the idiom, or at `defaultSize` in the middle
    // of the screen.
    RZMainWindow(ui::Device::Idiom idiom, const QSize &defaultSize);

    void setCentralWidget(QWidget *widget);
    // The state from the window system's point of view.
    State state() const;
    std::function<void(State)> stateChanged;
    // Called instead of closing; the window closes when allowClose() was called first.
    std::function<void()> closeRequested;
    void allowClose() { m_closeAllowed = true; }
    // Files and links dropped onto the window.
    std::function<void(const QList<QUrl> &urls)> urlsDropped;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    void reportState();
    void saveGeometryNow();
    bool restoreSavedGeometry();
    // Gives the window the area (its own, without the frame), centred on the screen or where
    // it is, moved and if need be made smaller so that with the frame around it all of it
    // lies inside the screen's available area.
    void placeWithinScreen(QRect area, const QMargins &frame, bool centred);

    const ui::Device::Idiom m_idiom;
    bool m_closeAllowed = false;
    State m_reported = State::Hidden;
};
