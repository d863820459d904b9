/*
 * Joins an error's texts into one message and shows it with a single OK button. Empty parts are
 * left out along with their punctuation: a description "Not saved" with the reason "Disk full"
 * reads "Not saved (Disk full)", and a suggestion follows after a blank line.
 */
#include "screenkit/RZErrorAlert.h"

#include "platform/foundation/LocalizedString.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Presenter.h"

void RZPresentErrorAlert(const QString &title, const ns::Error &error, QWidget *over)
{
    QString message = error.localizedDescription();
    if (!error.localizedFailureReason().isEmpty())
        message += QStringLiteral(" (") + error.localizedFailureReason() + QStringLiteral(")");
    if (const QString suggestion = error.localizedRecoverySuggestion(); !suggestion.isEmpty())
        message += QStringLiteral("\n\n") + suggestion;
    auto alert = ui::AlertController::alertControllerWithTitle(title, message);
    alert->addAction({ RZLocalizedString("OK"), ui::AlertAction::Style::Cancel, {} });
    ui::Presenter::shared().presentAlert(alert, over);
}
