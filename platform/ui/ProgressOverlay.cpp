/*
 * Passes a request for an overlay to the one installed maker and ties a work hold to what it
 * returns.
 */
#include "platform/ui/ProgressOverlay.h"

#include "platform/ui/PopoverController.h"

namespace ui
{

namespace
{

ProgressOverlay::Maker &installedMaker()
{
    static ProgressOverlay::Maker maker;
    return maker;
}

} // namespace

void ProgressOverlay::setMaker(Maker maker)
{
    installedMaker() = std::move(maker);
}

std::unique_ptr<ProgressOverlay> ProgressOverlay::show(QWidget *host, const QString &text)
{
    const Maker &maker = installedMaker();
    if (!maker)
        return nullptr;
    std::unique_ptr<ProgressOverlay> overlay = maker(PopoverController::visibleHost(host), text);
    // The hold is on the host the caller named, even where the overlay itself was made over
    // another widget.
    if (overlay)
        overlay->m_hold = WorkHold(host, WorkHold::Kind::Covering);
    return overlay;
}

} // namespace ui
