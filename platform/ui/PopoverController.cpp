#include "platform/ui/PopoverController.h"

#include "platform/ui/Presenter.h"

#include <QEvent>
#include <QVBoxLayout>

namespace ui
{

namespace
{

// Tells the popover when the window system closed it (an outside click).
class PopupFrame final : public QWidget
{
public:
    PopupFrame(QWidget *parent, std::function<void()> closed)
        : QWidget(parent, Qt::Popup)
        , m_closed(std::move(closed))
    {
    }
    void forget() { m_closed = nullptr; }

protected:
    void hideEvent(QHideEvent *event) override
    {
        QWidget::hideEvent(event);
        if (const std::function<void()> closed = std::exchange(m_closed, nullptr))
            closed();
    }

private:
    std::function<void()> m_closed;
};

} // namespace

PopoverController::PopoverController(ViewController *content, QObject *parent)
    : QObject(parent)
    , m_content(content)
{
    m_content->setParent(this);
}

PopoverController::~PopoverController()
{
    Presenter::shared().removePopover(this);
    if (m_frame) {
        static_cast<PopupFrame *>(m_frame.data())->forget();
        m_content->view()->setParent(nullptr);
        delete m_frame.data();
    }
}

void PopoverController::presentFromRect(const QRect &rect, QWidget *inView)
{
    if (isPopoverVisible())
        return;
    auto *frame = new PopupFrame(inView->window(), [this] { finish(true); });
    frame->setObjectName(QStringLiteral("popover"));
    frame->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(m_content->view());
    const QSize preferred = m_content->contentSizeForPresentation();
    const QSize size = preferred.isEmpty() ? QSize(320, 480) : preferred;
    frame->resize(size);
    frame->move(inView->mapToGlobal(QPoint(rect.center().x() - size.width() / 2, rect.bottom())));
    m_frame = frame;
    Presenter::shared().addPopover(this);
    m_content->beginAppearanceTransition(true);
    frame->show();
    m_content->endAppearanceTransition();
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

void PopoverController::finish(bool byUser)
{
    Presenter::shared().removePopover(this);
    m_content->beginAppearanceTransition(false);
    if (m_frame) {
        // The content outlives the frame; it may be shown again.
        m_content->view()->setParent(nullptr);
        m_frame->close();
    }
    m_content->endAppearanceTransition();
    if (byUser && didDismiss)
        didDismiss();
}

} // namespace ui
