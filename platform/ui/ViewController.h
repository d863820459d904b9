#pragma once

#include <QAction>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>

namespace ui
{

class NavigationController;
class ScrollingContent;
class ViewController;

// What a controller shows in the bar of the navigation stack it is on.
class NavigationItem
{
public:
    const QString &title() const { return m_title; }
    void setTitle(const QString &title) { m_title = title; }
    // Actions become bar buttons; the bar does not own them.
    const QList<QAction *> &leftBarButtonItems() const { return m_left; }
    const QList<QAction *> &rightBarButtonItems() const { return m_right; }
    void setLeftBarButtonItem(QAction *item) { m_left = item ? QList<QAction *> { item } : QList<QAction *> {}; }
    void setRightBarButtonItem(QAction *item) { m_right = item ? QList<QAction *> { item } : QList<QAction *> {}; }
    void setLeftBarButtonItems(const QList<QAction *> &items) { m_left = items; }
    void setRightBarButtonItems(const QList<QAction *> &items) { m_right = items; }
    bool hidesBackButton() const { return m_hidesBackButton; }
    void setHidesBackButton(bool hides) { m_hidesBackButton = hides; }

private:
    QString m_title;
    QList<QAction *> m_left;
    QList<QAction *> m_right;
    bool m_hidesBackButton = false;
};

// A segue about to be performed: where it goes, so that the source can hand data over.
struct StoryboardSegue {
    QString identifier;
    ViewController *source = nullptr;
    ViewController *destination = nullptr;
};

// A screen: owns its root widget, made on the first call of view(), and hears when it
// appears and disappears. Containers own the controllers they hold (as QObject children).
class ViewController : public QObject
{
    Q_OBJECT

public:
    enum class SegueKind { Push, Present };
    // How a presented controller's window is sized: at its preferred content size (or
    // large enough for its content), or covering the window it is presented over.
    enum class ModalPresentationStyle { Automatic, FullScreen };
    using Completion = std::function<void()>;
    using Factory = std::function<ViewController *()>;

    explicit ViewController(QObject *parent = nullptr);
    ~ViewController() override;

    QWidget *view();
    bool isViewLoaded() const { return m_view != nullptr; }
    // Whether the controller is between did-appear and will-disappear.
    bool isVisible() const { return m_appearance == Appearance::Appeared; }

    QString title() const { return m_navigationItem.title(); }
    void setTitle(const QString &title);
    NavigationItem &navigationItem() { return m_navigationItem; }
    // Actions of the bottom toolbar of the navigation stack while this controller is on top.
    QList<QAction *> toolbarItems() const { return m_toolbarItems; }
    void setToolbarItems(const QList<QAction *> &items);

    // The containers this controller is in; null when it is in none.
    NavigationController *navigationController() const;
    ViewController *parentViewController() const { return m_parentController; }

    // Modal presentation: the controller is shown in a window of its own over this one's
    // window, which stays usable for nothing else until dismissal (without a nested loop).
    void presentViewController(ViewController *controller, bool animated, Completion completion = {});
    // Dismisses what this controller presented, or, when it presents nothing, itself.
    void dismissViewController(bool animated, Completion completion = {});
    ViewController *presentedViewController() const { return m_presented; }
    ViewController *presentingViewController() const { return m_presenting; }
    ModalPresentationStyle modalPresentationStyle() const { return m_modalPresentationStyle; }
    void setModalPresentationStyle(ModalPresentationStyle style) { m_modalPresentationStyle = style; }
    // The user closed the window this controller is presented in: its title bar, Escape, or
    // the window manager. It leaves the screen as its Close or Cancel button does, which by
    // default is a plain dismissal; a screen whose button does more answers this itself. A
    // presented navigation stack hands this to the screen at its root.
    virtual void dismissByUser();

    // Segues by identifier: the factory makes the destination, prepareForSegue() hands it
    // data, then it is pushed on this controller's navigation stack or presented.
    void addSegue(const QString &identifier, SegueKind kind, Factory destination);
    bool performSegueWithIdentifier(const QString &identifier, QObject *sender = nullptr);

    // Appearance, as containers drive it. Calls the hooks once per transition, and passes
    // the transition on to the children on screen with this controller: their will-hooks
    // after this one's, their did-hooks before.
    void beginAppearanceTransition(bool appearing);
    void endAppearanceTransition();

    // The preferred size of the content when shown in a popover; empty for no preference.
    QSize preferredContentSize() const { return m_preferredContentSize; }
    // The preferred size, or for a container the size its content asks for; empty for none.
    virtual QSize contentSizeForPresentation() const { return m_preferredContentSize; }
    void setPreferredContentSize(const QSize &size) { m_preferredContentSize = size; }

    // The part of the view that scrolls where its window has less room than the view needs,
    // as on a small screen; made on first use, null for a view that lays out nothing. By
    // default the whole of the view's layout.
    virtual ScrollingContent *scrollingContent();

    // Containers set themselves as parent.
    void setParentViewController(ViewController *parent) { m_parentController = parent; }

Q_SIGNALS:
    void titleChanged(const QString &title);
    void toolbarItemsChanged();

protected:
    // Makes the root widget; the default is a plain widget.
    virtual QWidget *loadView();
    // The child controllers that appear and disappear with this one; containers answer them.
    virtual QList<ViewController *> childViewControllersForAppearance() const { return {}; }
    virtual void viewDidLoad() { }
    virtual void viewWillAppear(bool animated) { Q_UNUSED(animated); }
    virtual void viewDidAppear(bool animated) { Q_UNUSED(animated); }
    virtual void viewWillDisappear(bool animated) { Q_UNUSED(animated); }
    virtual void viewDidDisappear(bool animated) { Q_UNUSED(animated); }
    virtual void prepareForSegue(const StoryboardSegue &segue, QObject *sender)
    {
        Q_UNUSED(segue);
        Q_UNUSED(sender);
    }

private:
    enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };
    struct Segue {
        SegueKind kind;
        Factory destination;
    };

    QPointer<QWidget> m_view;
    QPointer<ScrollingContent> m_scrollingContent;
    NavigationItem m_navigationItem;
    QList<QAction *> m_toolbarItems;
    Appearance m_appearance = Appearance::Disappeared;
    ViewController *m_parentController = nullptr;
    QPointer<ViewController> m_presented;
    QPointer<ViewController> m_presenting;
    std::map<QString, Segue> m_segues;
    QSize m_preferredContentSize;
    ModalPresentationStyle m_modalPresentationStyle = ModalPresentationStyle::Automatic;
};

} // namespace ui
