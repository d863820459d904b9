#include "app/RZMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

namespace
{

// The window's own area (without the frame the window manager adds) in its normal state,
// and whether it was maximised. The frame is left out because it is not known until the
// window is on screen: a position that counted it put the window lower at every start.
const QString kGeometryKey = RZMainWindow::kSettingsGroup + QStringLiteral("/normalGeometry");
const QString kMaximizedKey = RZMainWindow::kSettingsGroup + QStringLiteral("/maximized");

} // namespace

RZMainWindow::RZMainWindow(const QSize &defaultSize)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tavlora"));
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!restoreSavedGeometry())
        resize(defaultSize);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { reportState(); });
}

void RZMainWindow::setCentralWidget(QWidget *widget)
{
    layout()->addWidget(widget);
}

RZMainWindow::State RZMainWindow::state() const
{
    if (!isVisible() || isMinimized())
        return State::Hidden;
    // Any window of the program in front counts: a study session or an alert over this one
    // is the program in use, and autosaving must go on under it.
    return QGuiApplication::applicationState() == Qt::ApplicationActive ? State::Active : State::Inactive;
}

bool RZMainWindow::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
        reportState();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        if (isVisible())
            saveGeometryNow();
        break;
    default:
        break;
    }
    return handled;
}

void RZMainWindow::reportState()
{
    const State current = state();
    if (current == m_reported)
        return;
    m_reported = current;
    if (stateChanged)
        stateChanged(current);
}

void RZMainWindow::saveGeometryNow()
{
    QSettings settings;
    settings.setValue(kGeometryKey, normalGeometry().isValid() ? normalGeometry() : geometry());
    settings.setValue(kMaximizedKey, isMaximized());
}

bool RZMainWindow::restoreSavedGeometry()
{
    const QSettings settings;
    const QRect saved = settings.value(kGeometryKey).toRect();
    if (!saved.isValid())
        return false;
    // A screen that went away since leaves the window on one that is there.
    const QScreen *screen = QGuiApplication::screenAt(saved.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    QRect area = saved;
    if (screen) {
        const QRect available = screen->availableGeometry();
        area.setSize(area.size().boundedTo(available.size()));
        if (!available.contains(area))
            area.moveCenter(available.center());
    }
    setGeometry(area);
    if (settings.value(kMaximizedKey).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
    return true;
}

void RZMainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closeAllowed || !closeRequested) {
        saveGeometryNow();
        event->accept();
        return;
    }
    event->ignore();
    closeRequested();
}

void RZMainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (urlsDropped && event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void RZMainWindow::dropEvent(QDropEvent *event)
{
    if (!urlsDropped || !event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    urlsDropped(event->mimeData()->urls());
}
