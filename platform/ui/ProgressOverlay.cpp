#include "platform/ui/ProgressOverlay.h"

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
    return maker ? maker(host, text) : nullptr;
}

} // namespace ui
