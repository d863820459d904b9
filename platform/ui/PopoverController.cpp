#include "platform/ui/PopoverController.h"

#include "platform/ui/KeyboardFocus.h"
#include "platform/ui/LivePointers.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Presenter.h"
#include "platform/ui/ScrollingContent.h"
#include "platform/ui/WindowChain.h"
#include "platform/ui/WindowPlacement.h"
#include "platform/ui/WorkHold.h"

#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace ui
{

namespace
{

// Tells the popover when the window system closed it (an outside click, Escape), and lets it
// refuse that close while work covers its content.
class PopupFrame final : public QWidget
{
public:
    PopupFrame(QWidget *parent, std::function<void()> closed, std::function<bool()> mayClose)
        : QWidget(parent, Qt::Popup)
        , m_closed(std::move(closed))
        , m_mayClose(std::move(mayClose))
    {
    }
    void forget()
    {
        m_closed = nullptr;
        m_mayClose = nullptr;
        resized = nullptr;
    }
    // Called when the frame's size changes after it was placed: content that needs more room
    // than it asked for grows the frame.
    std::function<void()> resized;

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (resized)
            resized();
    }
    void closeEvent(QCloseEvent *event) override
    {
        if (m_mayClose && !m_mayClose()) {
            event->ignore();
            return;
        }
        QWidget::closeEvent(event);
    }
    void hideEvent(QHideEvent *event) override
    {
        QWidget::hideEvent(event);
        if (const std::function<void()> closed = std::exchange(m_closed, nullptr))
            closed();
    }

private:
    std::function<void()> m_closed;
    std::function<bool()> m_mayClose;
};

// Across windows too: a dialog belongs to the screen whose widget it was made on.
bool isWithin(const QWidget *widget, const QWidget *root)
{
    for (; widget; widget = widget->parentWidget()) {
        if (widget == root)
            return true;
    }
    return false;
}

// The content of a popover that has left the screen while the content was still needed:
// kept until what it presented has gone and the work it holds has ended, then deleted. Its
// presentations meanwhile go over the window the popover came from.
class KeptContent final : public QObject
{
public:
    KeptContent(ViewController *content, QWidget *window)
        : QObject(window)
        , m_content(content)
        , m_window(window)
    {
        content->setParent(this);
        all().append(this);
        connect(&Presenter::shared(), &Presenter::workEnded, this, [this] { checkLater(); });
        checkLater();
    }
    ~KeptContent() override { all().removeAll(this); }

    static QList<QPointer<KeptContent>> &all()
    {
        static QList<QPointer<KeptContent>> kept;
        return kept;
    }
    static KeptContent *keeping(const QWidget *widget)
    {
        for (KeptContent *kept : livePointers(all())) {
            if (kept->m_content && kept->m_content->isViewLoaded() && isWithin(widget, kept->m_content->view()))
                return kept;
        }
        return nullptr;
    }

    QWidget *window() const { return m_window; }
    void track(QWidget *presented)
    {
        m_presented.append(presented);
        presented->installEventFilter(this);
        connect(presented, &QObject::destroyed, this, [this] { checkLater(); });
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Hide)
            checkLater();
        return false;
    }

private:
    // After the turn that closed a dialog: its handler may start work that is held in turn.
    void checkLater()
    {
        if (std::exchange(m_checkQueued, true))
            return;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_checkQueued = false;
                if (!isNeeded())
                    deleteLater();
            },
            Qt::QueuedConnection);
    }
    bool isNeeded() const
    {
        if (!m_content)
            return false;
        for (const QWidget *presented : livePointers(m_presented)) {
            if (presented->isVisible())
                return true;
        }
        return m_content->isViewLoaded() && WorkHold::isHeldWithin(m_content->view());
    }

    QPointer<ViewController> m_content;
    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_presented;
    bool m_checkQueued = false;
};

// The start of a span of `length` at `start`, moved into [low, high) as far as it fits.
int within(int start, int length, int low, int high)
{
    return std::max(low, std::min(start, high - length));
}

} // namespace

PopoverController::PopoverController(ViewController *content, QObject *parent)
    : QObject(parent)
    , m_content(content)
{
    m_content->setParent(this);
}

PopoverController::~PopoverController()
{
    if (isPopoverVisible()) {
        static_cast<PopupFrame *>(m_frame.data())->forget();
        leave(false);
    }
    Presenter::shared().removePopover(this);
    delete m_frame.data();
}

QRect PopoverController::placement(const QSize &wanted, const QRect &anchor, const QRect &window, const QRect &screen)
{
    const QRect area = insideOnScreen(window, screen);
    const QSize size = area.isEmpty() ? wanted : wanted.boundedTo(area.size());
    const int width = size.width();
    const int height = size.height();

    int x = anchor.x() + anchor.width() / 2 - width / 2;
    if (!area.isEmpty())
        x = within(x, width, area.left(), area.left() + area.width());

    const int below = anchor.y() + anchor.height();
    const int above = anchor.y() - height;
    for (const int y : { below, above }) {
        if (area.isEmpty() || (y >= area.top() && y + height <= area.top() + area.height()))
            return QRect(x, y, width, height);
    }
    // Too tall for either side: as tall as the side with more room, so that it leaves its
    // anchor in view and its content scrolls. An anchor beyond the area, under a window that
    // reaches onto the next screen, leaves the whole of the area on one side.
    const int belowFrom = std::max(below, area.top());
    const int aboveTo = std::min(anchor.y(), area.top() + area.height());
    const int roomBelow = std::min(height, area.top() + area.height() - belowFrom);
    const int roomAbove = std::min(height, aboveTo - area.top());
    if (roomBelow > 0 && roomBelow >= roomAbove)
        return QRect(x, belowFrom, width, roomBelow);
    if (roomAbove > 0)
        return QRect(x, aboveTo - roomAbove, width, roomAbove);
    return QRect(x, within(below, height, area.top(), area.top() + area.height()), width, height);
}

void PopoverController::presentFromRect(const QRect &rect, QWidget *inView)
{
    if (isPopoverVisible() || !m_content || m_content->parent() != this)
        return;
    auto *frame = new PopupFrame(
        inView->window(), [this] { finish(true); },
        [this] { return !m_content || !WorkHold::isHeldWithin(m_content->view(), WorkHold::Kind::Covering); });
    frame->setObjectName(QStringLiteral("popover"));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_content->view());
    ScrollingContent *scrolling = m_content->scrollingContent();
    const QSize preferred = m_content->contentSizeForPresentation();
    m_anchor = QRect(inView->mapToGlobal(rect.topLeft()), rect.size());
    // The popover grows with its content, a screen pushed onto it say, up to the most room its
    // screen has beside the anchor; content that needs more than that scrolls.
    if (scrolling)
        scrolling->fitWindowInto(frame, placementOf(frame, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)).size());
    frame->setGeometry(
        placementOf(frame, (preferred.isEmpty() ? QSize(320, 480) : preferred).expandedTo(frame->minimumSizeHint())));
    frame->resized = [this, frame] {
        const QRect placed = placementOf(frame, frame->size());
        if (placed.topLeft() != frame->pos())
            frame->move(placed.topLeft());
    };
    m_frame = frame;
    Presenter::shared().addPopover(this);
    m_content->beginAppearanceTransition(true);
    frame->show();
    // Keys reach the screen on top from the start, for its shortcuts; it may give the focus to
    // one of its fields as it appears.
    QWidget *focused = m_content->view();
    if (auto *navigation = qobject_cast<NavigationController *>(m_content.data());
        navigation && navigation->topViewController())
        focused = navigation->topViewController()->view();
    focused->setFocus(Qt::PopupFocusReason);
    m_content->endAppearanceTransition();
    // The keys then start where a user does, on its list or first field, unless the screen
    // gave the focus to one of its widgets as it appeared.
    if (frame->focusWidget() == focused) {
        if (QWidget *start = startingFocus(focused); start && start != focused)
            start->setFocus(Qt::OtherFocusReason);
    }
}

QRect PopoverController::placementOf(const QWidget *frame, const QSize &size) const
{
    const QWidget *window = presentingWindow(frame->parentWidget());
    const QScreen *screen = window ? window->screen() : frame->screen();
    return placement(size, m_anchor, window && window->isVisible() ? window->geometry() : QRect(),
        screen ? screen->availableGeometry() : QRect());
}

void PopoverController::dismiss()
{
    if (!isPopoverVisible())
        return;
    static_cast<PopupFrame *>(m_frame.data())->forget();
    finish(false);
}

bool PopoverController::isPopoverVisible() const
{
    return m_frame && m_frame->isVisible();
}

void PopoverController::leave(bool keepContent)
{
    Presenter::shared().removePopover(this);
    if (!m_content) {
        if (m_frame)
            m_frame->close();
        return;
    }
    m_content->beginAppearanceTransition(false);
    QWidget *window = m_frame ? ownerWindow(m_frame) : nullptr;
    if (m_frame) {
        // The content outlives the frame; it may be shown again.
        m_content->view()->setParent(nullptr);
        m_frame->close();
    }
    m_content->endAppearanceTransition();
    if (keepContent || WorkHold::isHeldWithin(m_content->view()))
        m_kept = new KeptContent(m_content, window);
}

void PopoverController::finish(bool byUser)
{
    leave(false);
    if (byUser && didDismiss)
        didDismiss();
}

QObject *PopoverController::stepAside()
{
    static_cast<PopupFrame *>(m_frame.data())->forget();
    leave(true);
    // Its owner may let go of the popover now; the keeper stays.
    QObject *kept = m_kept;
    if (didDismiss)
        didDismiss();
    return kept;
}

PopoverController *PopoverController::showing(const QWidget *widget)
{
    for (PopoverController *popover : Presenter::shared().popovers()) {
        if (popover->isPopoverVisible() && isWithin(widget, popover->m_frame))
            return popover;
    }
    return nullptr;
}

QWidget *PopoverController::windowForPresenting(QWidget *over, QWidget *presented)
{
    if (!over)
        return nullptr;
    KeptContent *kept = KeptContent::keeping(over);
    if (PopoverController *popover = showing(over))
        kept = static_cast<KeptContent *>(popover->stepAside());
    if (kept) {
        if (presented)
            kept->track(presented);
        return kept->window();
    }
    return over->window();
}

QWidget *PopoverController::visibleHost(QWidget *widget)
{
    const KeptContent *kept = KeptContent::keeping(widget);
    return kept && kept->window() ? kept->window() : widget;
}

} // namespace ui
