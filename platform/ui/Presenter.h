#pragma once

#include "platform/ui/AlertController.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <memory>

class QDialog;
class QMessageBox;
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

    // An alert opens as a window-modal message box over the window the user is in at or above
    // `over`'s window: a window presented over that one takes it (the session that opens as the
    // study chooser it was asked over closes), and a window that has gone leaves it to the window
    // it was presented over. Null `over` is wherever the user is. An alert follows as windows
    // come and go: it moves over a window presented over its own, and over the window beneath
    // when its own closes, with the keys where the user had them. One asked over a presented
    // screen is about that screen, and goes with it unanswered.
    // A sheet opens as a menu at `anchor` (in `over`'s coordinates; its centre when empty), and
    // goes with the window it points into. What is presented over a popover's content belongs to
    // the window the popover came from (PopoverController).
    void presentAlert(const std::shared_ptr<AlertController> &alert, QWidget *over, const QRect &anchor = {});
    // The alerts and sheets on screen, oldest first.
    QList<std::shared_ptr<AlertController>> alerts() const;
    // The message box or menu that shows the alert; null when it is not on screen.
    QWidget *widgetOf(const std::shared_ptr<AlertController> &alert) const;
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
    // Closes the presented windows, the newest first, as the user closing each would, as
    // quitting does; false at the first that stays (a screen that asks before it goes, whose
    // question then says why).
    bool closePresentedWindows();

    void addPopover(PopoverController *popover);
    void removePopover(PopoverController *popover);
    QList<PopoverController *> popovers() const;

Q_SIGNALS:
    void alertPresented(const QString &title);
    // A presented screen's window has gone.
    void modalDismissed();
    // Work held with a WorkHold has ended.
    void workEnded();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Shown {
        std::shared_ptr<AlertController> alert;
        QPointer<QWidget> widget;
        // Where it was asked.
        QPointer<QWidget> over;
        // The presented screen the alert was asked about, which it goes with; null for one
        // about the program's window.
        QPointer<ViewController> screen;
    };

    void finish(const AlertController *alert, const AlertAction *action);
    // A box for the alert, its buttons answering it; shown by openAlertBox over a window.
    QMessageBox *makeAlertBox(const AlertController *alert);
    static void openAlertBox(QMessageBox *box, const AlertController &alert, QWidget *window);
    void finishWhenDestroyed(QWidget *widget, const AlertController *alert);
    // The window an alert for `window` stands over: the window the user is in at or above it.
    QWidget *windowUserIsIn(QWidget *window) const;
    bool isAlertWidget(const QWidget *widget) const;
    // The presented screen whose window is `window`, while it shows.
    ViewController *screenShownIn(const QWidget *window) const;
    // Hears of the program's windows as they show and hide.
    void watchWindows();
    // Once the windows that come and go in this turn have, puts each alert over the window the
    // user is in, and lets each sheet whose window went go.
    void placeAlertsSoon();
    void placeAlerts();

    QList<Shown> m_alerts;
    // The program's windows in the order they last showed, the newest last.
    QList<QPointer<QWidget>> m_shownWindows;
    bool m_placing = false;
    bool m_watching = false;
    QList<QPointer<ViewController>> m_modals;
    QList<QPointer<PopoverController>> m_popovers;
};

} // namespace ui
