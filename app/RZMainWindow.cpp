#include "app/RZMainWindow.h"

#include "platform/ui/WindowPlacement.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMimeData>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace
{

// Each idiom keeps the window's own area (without the frame the window manager adds) in its
// normal state, and whether it was maximised: a phone's narrow window cuts the pad's rows, and
// the pad's wide one is no phone. The frame is left out because it is not known until the
// window is on screen: a position that counted it put the window lower at every start.
QString idiomGroup(ui::Device::Idiom idiom)
{
    return RZMainWindow::kSettingsGroup
        + (idiom == ui::Device::Idiom::Phone ? QStringLiteral("/phone") : QStringLiteral("/pad"));
}

QString maximizedKey(ui::Device::Idiom idiom)
{
    return idiomGroup(idiom) + QStringLiteral("/maximized");
}

const QString kSharedMaximizedKey = RZMainWindow::kSettingsGroup + QStringLiteral("/maximized");
// The frame the window manager drew around the window in its normal state, left, top, right
// and bottom: the next start keeps the frame on the screen by it. It is the window manager's,
// the same in either idiom.
const QString kFrameMarginsKey = RZMainWindow::kSettingsGroup + QStringLiteral("/frameMargins");

// Gives the pad the area that earlier versions kept for both idioms, once. One narrower than a
// regular width was left by the phone and would cut the pad's rows; it goes, and the pad opens
// at its own size.
void takeOverSharedGeometry(QSettings &settings)
{
    if (!settings.contains(RZMainWindow::kSharedGeometryKey))
        return;
    const QRect shared = settings.value(RZMainWindow::kSharedGeometryKey).toRect();
    const QString padKey = RZMainWindow::normalGeometryKey(ui::Device::Idiom::Pad);
    if (!settings.contains(padKey) && shared.isValid() && shared.width() >= ui::Device::kRegularWidth) {
        settings.setValue(padKey, shared);
        settings.setValue(maximizedKey(ui::Device::Idiom::Pad), settings.value(kSharedMaximizedKey, false));
    }
    settings.remove(RZMainWindow::kSharedGeometryKey);
    settings.remove(kSharedMaximizedKey);
}

QMargins savedFrameMargins(const QSettings &settings)
{
    const QVariantList sides = settings.value(kFrameMarginsKey).toList();
    if (sides.size() != 4)
        return ui::kUsualFrameMargins;
    const QMargins margins(sides[0].toInt(), sides[1].toInt(), sides[2].toInt(), sides[3].toInt());
    const bool framed = std::ranges::all_of(sides, [](const QVariant &side) { return side.toInt() >= 0; });
    return framed ? margins : ui::kUsualFrameMargins;
}

} // namespace

QString RZMainWindow::normalGeometryKey(ui::Device::Idiom idiom)
{
    return idiomGroup(idiom) + QStringLiteral("/normalGeometry");
}

RZMainWindow::RZMainWindow(ui::Device::Idiom idiom, const QSize &defaultSize)
    : m_idiom(idiom)
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Tavlora"));
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!restoreSavedGeometry())
        placeWithinScreen(QRect(QPoint(), defaultSize), ui::kUsualFrameMargins, true);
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
    settings.setValue(normalGeometryKey(m_idiom), normalGeometry().isValid() ? normalGeometry() : geometry());
    settings.setValue(maximizedKey(m_idiom), isMaximized());
    const QWindow *handle = windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    if (windowState() == Qt::WindowNoState && !frame.isNull())
        settings.setValue(kFrameMarginsKey, QVariantList { frame.left(), frame.top(), frame.right(), frame.bottom() });
}

bool RZMainWindow::restoreSavedGeometry()
{
    QSettings settings;
    if (m_idiom == ui::Device::Idiom::Pad)
        takeOverSharedGeometry(settings);
    const QRect saved = settings.value(normalGeometryKey(m_idiom)).toRect();
    if (!saved.isValid())
        return false;
    // A screen that went away since leaves the window on one that is there.
    placeWithinScreen(saved, savedFrameMargins(settings), QGuiApplication::screenAt(saved.center()) == nullptr);
    if (settings.value(maximizedKey(m_idiom)).toBool())
        setWindowState(windowState() | Qt::WindowMaximized);
    return true;
}

void RZMainWindow::placeWithinScreen(QRect area, const QMargins &frame, bool centred)
{
    // A new window opens on the screen the user works on, where the pointer is.
    const QScreen *screen = QGuiApplication::screenAt(centred ? QCursor::pos() : area.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect available = screen->availableGeometry();
        QRect framed = area.marginsAdded(frame);
        if (centred)
            framed.moveCenter(available.center());
        area = ui::fittedInto(framed, available).marginsRemoved(frame);
    }
    setGeometry(area);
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
