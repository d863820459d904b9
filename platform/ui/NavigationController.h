#pragma once

#include "platform/ui/ViewController.h"

#include <QHash>
#include <QList>
#include <QPointer>

class QHBoxLayout;
class QLabel;
class QShortcut;
class QStackedWidget;
class QToolBar;
class QToolButton;

namespace ui
{

class NavigationController;

class NavigationControllerDelegate
{
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void willShowViewController(NavigationController *navigation, ViewController *controller, bool animated)
    {
        Q_UNUSED(navigation);
        Q_UNUSED(controller);
        Q_UNUSED(animated);
    }
    virtual void didShowViewController(NavigationController *navigation, ViewController *controller, bool animated)
    {
        Q_UNUSED(navigation);
        Q_UNUSED(controller);
        Q_UNUSED(animated);
    }
};

// A stack of controllers under a bar: a back button titled with the previous controller's
// title, the top controller's title and bar items, and a bottom toolbar with its toolbar
// items. Owns the controllers on the stack that had no owner when they came onto it, and
// deletes them when they leave it.
//
// Escape leaves the screen on top as its back button does, wherever the keys are in the stack
// (its bars, a field, a list) or when a widget of the screen let go of them and none took them
// (a field whose text was entered), unless a widget takes Escape itself or the screen gives it
// a meaning of its own by a shortcut.
class NavigationController : public ViewController
{
    Q_OBJECT

public:
    explicit NavigationController(ViewController *rootViewController = nullptr, QObject *parent = nullptr);
    ~NavigationController() override;

    QList<ViewController *> viewControllers() const { return m_stack; }
    void setViewControllers(const QList<ViewController *> &controllers, bool animated = false);
    ViewController *topViewController() const { return m_stack.isEmpty() ? nullptr : m_stack.last(); }
    void pushViewController(ViewController *controller, bool animated);
    // A removed controller that the stack owns stays alive until the event loop runs again
    // (the caller may still read it); null at the root.
    ViewController *popViewController(bool animated);
    QList<ViewController *> popToRootViewController(bool animated);

    // Not owned.
    void setDelegate(NavigationControllerDelegate *delegate) { m_delegate = delegate; }
    NavigationControllerDelegate *delegate() const { return m_delegate; }

    // Call updateBarItems() after changing the top controller's navigation item.
    QWidget *navigationBar();
    void updateBarItems() { updateBars(); }
    QToolBar *toolbar();
    void setToolbarHidden(bool hidden);
    bool isToolbarHidden() const { return m_toolbarHidden; }
    void setNavigationBarHidden(bool hidden);
    // The bar's colours: background and the text and button colour.
    void setBarColors(const QColor &background, const QColor &foreground);

    // What the bar shows, for tests and accessibility.
    QString backButtonTitle() const;
    QString barTitle() const;

    // The stack's own preferred size, else the one of the controller on top.
    QSize contentSizeForPresentation() const override;
    // The stack leaves as the screen at its root does by its Close or Cancel button.
    void dismissByUser() override;
    // The screens on the stack scroll between the bars, which stay in view.
    ScrollingContent *scrollingContent() override;

protected:
    QWidget *loadView() override;
    QList<ViewController *> childViewControllersForAppearance() const override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(ViewController *incoming, ViewController *outgoing, bool animated);
    void adopt(ViewController *controller);
    void release(ViewController *controller);
    void updateBars();
    // Gives the screen come on top the focus where it left it, else where a user starts.
    void restoreFocus(ViewController *incoming);
    // Gives the focus that a bar's button had before its buttons changed back to that button,
    // else to the one at its place `at`, else to the screen on top.
    void refocusBar(QWidget *bar, const QPointer<QWidget> &focused, qsizetype at, bool mayWait);
    // Whether the screen on top can be left by the keys, as its back button shows.
    bool canGoBack() const;
    // Follows the keys: a widget of the stack that lets go of them with none taking them
    // leaves them with the stack, in the window they were in.
    void keysMoved(QWidget *from, QWidget *to);

    QList<ViewController *> m_stack;
    // Where the focus was in each screen that another covered.
    QHash<ViewController *, QPointer<QWidget>> m_lastFocus;
    // The window whose keys a widget of the stack let go of, while no widget has them.
    QPointer<QWidget> m_keysDroppedIn;
    NavigationControllerDelegate *m_delegate = nullptr;
    QStackedWidget *m_pages = nullptr;
    ScrollingContent *m_scrollingPages = nullptr;
    QWidget *m_bar = nullptr;
    QToolBar *m_toolbar = nullptr;
    QToolButton *m_backButton = nullptr;
    QShortcut *m_backShortcut = nullptr;
    QLabel *m_title = nullptr;
    QHBoxLayout *m_leftItems = nullptr;
    QHBoxLayout *m_rightItems = nullptr;
    bool m_toolbarHidden = true;
};

// The top controller of a navigation controller, else the controller itself.
ViewController *topOf(ViewController *controller);

} // namespace ui
