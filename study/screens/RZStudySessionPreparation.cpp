#include "study/screens/RZStudySessionPreparation.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/foundation/TimerSource.h"
#include "platform/ui/ProgressOverlay.h"
#include "study/screens/RZStudySessionPresenter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <memory>

namespace
{

// Takes Escape in the host or anything inside it for itself while it lives, ahead of the
// shortcuts there (the chooser closes on Escape): it claims the key when Qt asks whether a
// shortcut may have it, and then acts on it.
class EscapeCatcher final : public QObject
{
public:
    EscapeCatcher(QWidget *host, std::function<void()> action)
        : m_host(host)
        , m_action(std::move(action))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const bool shortcutQuery = event->type() == QEvent::ShortcutOverride;
        if (!shortcutQuery && event->type() != QEvent::KeyPress)
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        auto *widget = qobject_cast<QWidget *>(watched);
        if (key->key() != Qt::Key_Escape || key->modifiers() != Qt::NoModifier || !widget || !m_host
            || !(widget == m_host || m_host->isAncestorOf(widget)))
            return false;
        event->accept();
        if (!shortcutQuery)
            m_action();
        return true;
    }

private:
    QPointer<QWidget> m_host;
    std::function<void()> m_action;
};

// What covers the host while the session is prepared; it goes when the preparation ends.
struct Preparation {
    std::unique_ptr<ui::ProgressOverlay> overlay;
    QPointer<EscapeCatcher> escape;

    // The catcher may be what ends the preparation: it goes once its call has returned.
    ~Preparation()
    {
        if (escape)
            escape->deleteLater();
    }
};

} // namespace

void RZPrepareStudySession(QWidget *host, RZStudySessionPresenter *screen, int kind, const QList<RZCase *> &cases,
    const QList<RZNote *> &notes, std::function<void(bool hasSlides)> finished)
{
    auto preparation = std::make_shared<Preparation>();
    preparation->overlay
        = ui::ProgressOverlay::show(host, RZLocalizedString(QStringLiteral("Preparing Study Session...")));
    // The session screen holds the preparation through the completion it was given, and lets
    // go of it when the build ends or is cancelled; what cancels only looks it up.
    const std::weak_ptr<Preparation> held = preparation;
    auto cancel = [screen, held] {
        const std::shared_ptr<Preparation> preparation = held.lock();
        if (!preparation)
            return;
        // The overlay's button may be what called: the overlay goes on the next turn, once
        // the call has returned.
        const std::shared_ptr<ui::ProgressOverlay> overlay = std::move(preparation->overlay);
        ns::TimerSource::current().afterDelay(nullptr, 0, [overlay] {});
        screen->cancelNewStandardSlideshow();
    };
    if (preparation->overlay)
        preparation->overlay->setCancelHandler(cancel);
    if (host)
        preparation->escape = new EscapeCatcher(host, cancel);
    screen->beginNewStandardSlideshow(
        kind, cases, notes,
        [preparation, finished = std::move(finished)](bool hasSlides) mutable {
            const std::shared_ptr<Preparation> ending = std::move(preparation);
            ending->overlay.reset();
            finished(hasSlides);
        },
        [held](float fraction) {
            if (const std::shared_ptr<Preparation> preparation = held.lock(); preparation && preparation->overlay)
                preparation->overlay->setProgress(fraction);
        });
}
