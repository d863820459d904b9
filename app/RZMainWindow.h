#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

// The one window: titled "Tavlora", it remembers its size and place, tells the shell when it
// becomes active, inactive or hidden, and turns a close into a request to quit.
class RZMainWindow : public QWidget
{
    Q_OBJECT

public:
    enum class State { Active, Inactive, Hidden };
    // The settings group in which the window remembers its size and place.
    static inline const QString kSettingsGroup = QStringLiteral("mainWindow");

    explicit RZMainWindow(const QSize &defaultSize);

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

    bool m_closeAllowed = false;
    State m_reported = State::Hidden;
};
