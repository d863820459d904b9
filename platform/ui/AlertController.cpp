/*
 * Builds alerts that callers hold by shared pointer and reads their button titles out in the order
 * the actions were added.
 */
#include "platform/ui/AlertController.h"

namespace ui
{

AlertController::AlertController(QString title, QString message, Style style)
    : m_title(std::move(title))
    , m_message(std::move(message))
    , m_style(style)
{
}

std::shared_ptr<AlertController> AlertController::alertControllerWithTitle(
    const QString &title, const QString &message, Style style)
{
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<AlertController>(new AlertController(title, message, style));
}

QStringList AlertController::buttonTitles() const
{
    QStringList titles;
    for (const AlertAction &action : m_actions)
        titles.append(action.title);
    return titles;
}

} // namespace ui
