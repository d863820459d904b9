#include "app/RZProgressHUD.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/ui/Fade.h"
#include "platform/ui/LivePointers.h"

#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace
{

constexpr int kProgressSteps = 1000;

// Keeps the backdrop over the whole host as the host and its window move and resize. It sits
// in the host's window rather than in the host, where a container that lays out its children
// (a split view takes each child for a pane) would make room for it.
class Backdrop final : public QWidget
{
public:
    using QWidget::QWidget;
    std::function<void()> relayout;

    void follow(QWidget *host)
    {
        for (QWidget *watched : { host, host->window() })
            watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::Resize || type == QEvent::Move || type == QEvent::LayoutRequest) && relayout
            && isVisible())
            relayout();
        return false;
    }
};

// The Cancel button fades in by drawing itself fainter. An opacity effect of its own cannot be
// drawn inside the backdrop's fade: Qt draws an effect into a pixmap of its widget, and one
// effect inside another paints that pixmap twice at once, leaving the button undrawn.
class FadingCancelButton final : public QPushButton
{
public:
    using QPushButton::QPushButton;

    void fadeIn(double seconds)
    {
        delete m_fade;
        auto *fade = new QVariantAnimation(this);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->setDuration(int(seconds * 1000));
        connect(fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_opacity = value.toDouble();
            update();
        });
        m_fade = fade;
        m_opacity = 0;
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }

protected:
    // As a push button draws itself, at the fade's opacity.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        painter.setOpacity(m_opacity);
        QStyleOptionButton option;
        initStyleOption(&option);
        painter.drawControl(QStyle::CE_PushButton, option);
    }

private:
    QPointer<QVariantAnimation> m_fade;
    double m_opacity = 1.0;
};

} // namespace

RZProgressHUD::RZProgressHUD(QWidget *hostView, QObject *parent)
    : QObject(parent)
    , m_host(hostView)
{
    auto *backdrop = new Backdrop;
    backdrop->relayout = [this] { layoutPanel(); };
    if (hostView) {
        backdrop->follow(hostView);
        // A host that goes takes the overlay on it along, as if the backdrop were its child.
        connect(hostView, &QObject::destroyed, this, [this] {
            if (m_backdropAlive && m_backdropAlive->parentWidget())
                delete m_backdropAlive.data();
        });
    }
    m_backdrop.reset(backdrop);
    m_backdropAlive = backdrop;
    m_backdrop->setObjectName(QStringLiteral("progressHUD"));
    m_backdrop->setAutoFillBackground(true);
    QPalette shade = m_backdrop->palette();
    shade.setColor(QPalette::Window, QColor(0, 0, 0, 90));
    m_backdrop->setPalette(shade);

    m_panel = new QWidget(m_backdrop.get());
    m_panel->setObjectName(QStringLiteral("progressHUDPanel"));
    m_panel->setAutoFillBackground(true);
    m_panel->setStyleSheet(QStringLiteral("#progressHUDPanel { background: palette(window); border-radius: 15px; }"));
    auto *layout = new QVBoxLayout(m_panel);
    layout->setContentsMargins(16, 16, 16, 8);
    m_spinner = new QProgressBar(m_panel);
    m_spinner->setObjectName(QStringLiteral("progressHUDSpinner"));
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_progressBar = new QProgressBar(m_panel);
    m_progressBar->setObjectName(QStringLiteral("progressHUDProgress"));
    m_progressBar->setRange(0, kProgressSteps);
    m_progressBar->setTextVisible(false);
    m_label = new QLabel(m_panel);
    m_label->setObjectName(QStringLiteral("progressHUDText"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_cancelButton = new FadingCancelButton(RZLocalizedString(QStringLiteral("Cancel")), m_panel);
    m_cancelButton->setObjectName(QStringLiteral("progressHUDCancel"));
    m_cancelButton->setFixedHeight(kCancelButtonHeight - 8);
    connect(m_cancelButton, &QPushButton::clicked, this, &RZProgressHUD::cancel);
    layout->addWidget(m_spinner);
    layout->addWidget(m_progressBar);
    layout->addWidget(m_label, 1);
    layout->addWidget(m_cancelButton);
    setProgress(0);
    m_cancelButton->setVisible(false);
    layoutPanel();
}

RZProgressHUD::~RZProgressHUD()
{
    // A host that went first took the backdrop with it; the backdrop is not looked at then.
    if (!m_backdropAlive)
        (void)m_backdrop.release();
}

RZProgressHUD *RZProgressHUD::showProgressHUD(QWidget *hostView, const QString &title, QObject *parent)
{
    auto *hud = new RZProgressHUD(hostView, parent);
    hud->setText(title);
    hud->show(true);
    return hud;
}

void RZProgressHUD::show(bool show)
{
    if (show) {
        if (m_state == State::Shown || !m_host)
            return;
        const bool wasHiding = m_state == State::Hiding;
        m_hideTimer.reset();
        m_state = State::Shown;
        // Shown again on its way out, it returns from where the hiding took it.
        const double opacity = wasHiding ? ui::opacity(m_backdrop.get()) : 0.0;
        const QRect panelFrom = wasHiding ? m_panel->geometry() : QRect();
        if (!wasHiding) {
            m_backdrop->setParent(m_host->window());
            layoutPanel();
        }
        m_backdrop->raise();
        m_backdrop->show();
        keepColoursWhenDisabled();
        ui::fade(m_backdrop.get(), opacity, 1.0, kShowSeconds);
        const QRect target = panelFrame();
        animatePanel(wasHiding ? panelFrom : scaled(target, kPanelScale), target, kShowSeconds);
        Q_EMIT shownChanged(true);
        return;
    }
    if (m_state != State::Shown)
        return;
    if (!m_backdropAlive) {
        m_state = State::Hidden;
        Q_EMIT shownChanged(false);
        return;
    }
    m_state = State::Hiding;
    ui::fade(m_backdrop.get(), ui::opacity(m_backdrop.get()), 0.0, kHideSeconds);
    animatePanel(m_panel->geometry(), scaled(panelFrame(), kPanelScale), kHideSeconds);
    m_hideTimer = ns::TimerSource::current().scheduledTimer(kHideSeconds, false, [this] { finishHiding(); });
    Q_EMIT shownChanged(false);
}

void RZProgressHUD::keepColoursWhenDisabled()
{
    // The window takes no input while the program quits, and an overlay there says why it has
    // not ended yet: it is drawn as over a window in use, not greyed out. Each widget is given
    // the colours once polished, as the panel's style sheet keeps the panel's from them.
    QPalette colours = m_backdrop->palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto colourRole = QPalette::ColorRole(role);
        colours.setColor(QPalette::Disabled, colourRole, colours.color(QPalette::Active, colourRole));
    }
    const QList<QWidget *> shown = { m_panel, m_label, m_spinner, m_progressBar };
    for (QWidget *widget : shown)
        widget->setPalette(colours);
}

QRect RZProgressHUD::scaled(const QRect &frame, double factor)
{
    const QSizeF size = QSizeF(frame.size()) * factor;
    const QPointF centre = QRectF(frame).center();
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size).toRect();
}

void RZProgressHUD::animatePanel(const QRect &from, const QRect &to, double seconds)
{
    delete m_panelAnimation;
    m_panel->setGeometry(from);
    auto *animation = new QPropertyAnimation(m_panel, "geometry", this);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(int(seconds * 1000));
    m_panelAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void RZProgressHUD::finishHiding()
{
    m_state = State::Hidden;
    if (!m_backdropAlive)
        return;
    m_backdrop->hide();
    m_backdrop->setParent(nullptr);
    setProgress(0);
}

void RZProgressHUD::setText(const QString &text)
{
    m_text = text;
    if (m_backdropAlive)
        m_label->setText(text);
}

void RZProgressHUD::setProgress(float progress)
{
    m_progress = progress;
    if (!m_backdropAlive)
        return;
    m_progressBar->setValue(int(progress * kProgressSteps));
    m_progressBar->setVisible(progress != 0);
    m_spinner->setVisible(progress == 0);
}

QPropertyAnimation *RZProgressHUD::panelAnimation() const
{
    return m_panelAnimation && m_panelAnimation->state() == QAbstractAnimation::Running ? m_panelAnimation.get()
                                                                                        : nullptr;
}

bool RZProgressHUD::isSpinnerVisible() const
{
    return !m_spinner->isHidden();
}

bool RZProgressHUD::isProgressBarVisible() const
{
    return !m_progressBar->isHidden();
}

void RZProgressHUD::setShowsCancelButton(bool shows)
{
    if (shows == m_showsCancelButton)
        return;
    m_showsCancelButton = shows;
    m_cancelButton->setVisible(shows);
    if (shows)
        static_cast<FadingCancelButton *>(m_cancelButton)->fadeIn(kCancelButtonSeconds);
    layoutPanel();
}

void RZProgressHUD::cancel()
{
    if (m_delegate)
        m_delegate->progressHUDDidCancel(this);
}

QRect RZProgressHUD::panelFrame() const
{
    const QSize size(kFullPanelSize.width(), kFullPanelSize.height() - (m_showsCancelButton ? 0 : kCancelButtonHeight));
    const QRect bounds = m_backdrop->rect();
    return QRect(QPoint(qRound(bounds.x() + bounds.width() / 2.0 - size.width() / 2.0),
                     qRound(bounds.y() + bounds.height() / 2.0 - size.height() / 2.0)),
        size);
}

void RZProgressHUD::layoutPanel()
{
    if (m_host && m_backdrop->parentWidget() && m_backdrop->parentWidget() == m_host->window())
        m_backdrop->setGeometry(m_host == m_host->window()
                ? m_host->rect()
                : QRect(m_host->mapTo(m_host->window(), QPoint(0, 0)), m_host->size()));
    // A new size ends the scaling at once: the panel belongs at its new place.
    delete m_panelAnimation;
    m_panel->setGeometry(m_state == State::Hiding ? scaled(panelFrame(), kPanelScale) : panelFrame());
}

RZProgressHUDQueue::RZProgressHUDQueue(QObject *parent)
    : QObject(parent)
{
}

QList<RZProgressHUD *> RZProgressHUDQueue::queuedHUDs() const
{
    return ui::livePointers(m_queued);
}

void RZProgressHUDQueue::showHUD(RZProgressHUD *hud)
{
    if (hud == m_displaying)
        return;
    if (m_displaying)
        m_queued.append(hud);
    else
        display(hud);
}

void RZProgressHUDQueue::showHUDAlone(RZProgressHUD *hud)
{
    m_queued.clear();
    if (RZProgressHUD *shown = m_displaying; shown && shown != hud) {
        disconnect(shown, nullptr, this, nullptr);
        m_displaying = nullptr;
        shown->show(false);
    }
    if (hud != m_displaying)
        display(hud);
}

void RZProgressHUDQueue::display(RZProgressHUD *hud)
{
    m_queued.removeAll(hud);
    m_displaying = hud;
    connect(hud, &RZProgressHUD::shownChanged, this, [this, hud](bool shown) {
        if (!shown)
            displayedWentAway(hud);
    });
    connect(hud, &QObject::destroyed, this, [this, hud] { displayedWentAway(hud); });
    hud->show(true);
    // An overlay whose host is gone cannot show: it is not recorded as displayed.
    if (!hud->isShown())
        displayedWentAway(hud);
}

void RZProgressHUDQueue::hideHUD(RZProgressHUD *hud)
{
    if (hud && hud == m_displaying) {
        hud->show(false);
        // The overlay's hidden signal has moved the queue on already.
        return;
    }
    m_queued.removeAll(hud);
    showNext();
}

void RZProgressHUDQueue::displayedWentAway(RZProgressHUD *hud)
{
    if (m_displaying != hud && m_displaying)
        return;
    disconnect(hud, nullptr, this, nullptr);
    m_displaying = nullptr;
    showNext();
}

void RZProgressHUDQueue::showNext()
{
    m_queued.removeAll(nullptr);
    if (!m_displaying && !m_queued.isEmpty())
        display(m_queued.first());
}
