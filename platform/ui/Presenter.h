#pragma once

#include "platform/ui/AlertController.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <memory>

class QDialog;
class QWidget;

namespace ui
{

class PopoverController;
class ViewController;

// Puts every presented thing on screen, and answers what is on screen: alerts and action
// sheets, modal controllers and popovers. Nothing it shows runs an event loop of its own;
// tests read what is shown and press buttons through it.
class Presenter : public QObject
{
    Q_OBJECT

public:
    static Presenter &shared();

    // An alert opens as a window-modal message box over `over`'s window; a sheet as a menu
    // at `anchor` (in `over`'s coordinates; its centre when empty). What is presented over a
    // popover's content belongs to the window the popover came from (PopoverController).
    void presentAlert(const std::shared_ptr<AlertController> &alert, QWidget *over, const QRect &anchor = {});
    // The alerts and sheets on screen, oldest first.
    QList<std::shared_ptr<AlertController>> alerts() const;
    std::shared_ptr<AlertController> topAlert() const;
    // Presses the button of the newest alert that has this title: dismisses the alert, then
    // runs the button's handler. False when no alert on screen has such a button.
    bool press(const QString &buttonTitle);
    // Dismisses the newest alert as the Escape key does: through its cancel button when it
    // has one (running its handler), else without running anything.
    bool cancelTopAlert();
    // Takes the alert off the screen without running a handler, as a question that no longer
    // stands; false when it is not on screen.
    bool dismissAlert(const std::shared_ptr<AlertController> &alert);

    // Opens a dialog that a screen made (a file dialog, a question) over `over`'s window,
    // window-modal and without a loop of its own, wide enough for its title.
    void openDialog(QDialog *dialog, QWidget *over);
    // The width a window needs for the window manager's title bar to show the whole title.
    static int widthForTitle(const QString &title);

    void presentModal(ViewController *controller, QWidget *over);
    void dismissModal(ViewController *controller);
    QList<ViewController *> modals() const;

    void addPopover(PopoverController *popover);
    void removePopover(PopoverController *popover);
    QList<PopoverController *> popovers() const;

Q_SIGNALS:
    void alertPresented(const QString &title);
    // A presented screen's window has gone.
    void modalDismissed();
    // Work held with a WorkHold has ended.
    void workEnded();

private:
    struct Shown {
        std::shared_ptr<AlertController> alert;
        QPointer<QWidget> widget;
    };

    void finish(const AlertController *alert, const AlertAction *action);

    QList<Shown> m_alerts;
    QList<QPointer<ViewController>> m_modals;
    QList<QPointer<PopoverController>> m_popovers;
};

} // namespace ui
