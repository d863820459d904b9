#include "app/RZMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMimeData>
#include <QSettings>
#include <QVBoxLayout>

namespace
{

const QString kGeometryKey = QStringLiteral("mainWindow/geometry");

} // namespace

RZMainWindow::RZMainWindow(const QSize &defaultSize)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tavlora"));
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!restoreGeometry(QSettings().value(kGeometryKey).toByteArray()))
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
    QSettings().setValue(kGeometryKey, saveGeometry());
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
