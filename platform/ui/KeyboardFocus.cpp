#include "platform/ui/KeyboardFocus.h"

#include "platform/ui/FocusReturn.h"
#include "platform/ui/FocusRing.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>

namespace ui
{

namespace
{

// The toolkit's own dialogs and menus order and take their keys themselves.
bool keepsItsOwnKeys(const QWidget *window)
{
    return qobject_cast<const QDialog *>(window) || qobject_cast<const QMenu *>(window);
}

bool takesTabFocus(const QWidget *widget)
{
    // A widget that hands its focus to another is passed over for that one.
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy();
}

// The child widgets of `parent` in reading order: row by row from the top, each row from the
// left; a widget whose top lies above the middle of a row's first widget is in that row.
QList<QWidget *> childrenInReadingOrder(const QWidget *parent)
{
    QList<QWidget *> children;
    for (QObject *child : parent->children()) {
        auto *widget = qobject_cast<QWidget *>(child);
        if (widget && !widget->isWindow())
            children.append(widget);
    }
    std::stable_sort(children.begin(), children.end(),
        [](const QWidget *a, const QWidget *b) { return a->geometry().top() < b->geometry().top(); });
    QList<QWidget *> ordered;
    for (qsizetype start = 0; start < children.size();) {
        const int middle = children.at(start)->geometry().center().y();
        qsizetype end = start + 1;
        while (end < children.size() && children.at(end)->geometry().top() <= middle)
            ++end;
        QList<QWidget *> row = children.mid(start, end - start);
        std::stable_sort(row.begin(), row.end(),
            [](const QWidget *a, const QWidget *b) { return a->geometry().left() < b->geometry().left(); });
        ordered.append(row);
        start = end;
    }
    return ordered;
}

void collectTabOrder(QWidget *widget, QList<QWidget *> &order)
{
    if (takesTabFocus(widget))
        order.append(widget);
    for (QWidget *child : childrenInReadingOrder(widget))
        collectTabOrder(child, order);
}

const char *const kTabStopTaken = "rzTabStopTaken";

// A scroll area of fields, or of nothing to scroll, is no place for the keys: Tab goes through
// its fields, which it brings into view, and would show nothing and do nothing on the area.
// One whose content scrolls and takes no keys itself stays a stop, for the arrows to scroll.
void settleScrollAreaStops(QWidget *window)
{
    for (QScrollArea *area : window->findChildren<QScrollArea *>()) {
        if (!area->widget() || area->window() != window)
            continue;
        const bool taken = area->property(kTabStopTaken).toBool();
        if (!taken && !(area->focusPolicy() & Qt::TabFocus))
            continue;
        const bool scrolls = area->verticalScrollBar()->maximum() > 0 || area->horizontalScrollBar()->maximum() > 0;
        const bool idle = !scrolls || !tabOrder(area->widget()).isEmpty();
        if (idle != taken) {
            area->setFocusPolicy(idle ? Qt::ClickFocus : Qt::StrongFocus);
            area->setProperty(kTabStopTaken, idle);
        }
    }
}

void orderFocusChain(QWidget *window)
{
    settleScrollAreaStops(window);
    const QList<QWidget *> order = tabOrder(window);
    for (qsizetype at = 1; at < order.size(); ++at)
        QWidget::setTabOrder(order.at(at - 1), order.at(at));
}

bool isShownAndEnabled(const QWidget *widget)
{
    return widget->isVisibleTo(widget->window()) && widget->isEnabled();
}

// The shown, enabled default push button of a window's own widgets; null when it has none.
QPushButton *defaultButton(QWidget *window)
{
    for (QPushButton *button : window->findChildren<QPushButton *>()) {
        if (button->isDefault() && button->window() == window && button->isVisible() && button->isEnabled())
            return button;
    }
    return nullptr;
}

bool isReturn(const QKeyEvent *key)
{
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The key that opens a context menu on a keyboard without a Menu key.
bool isShiftF10(const QKeyEvent *key)
{
    return key->key() == Qt::Key_F10 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
}

// Whether a key reaches `widget` before any other: the widget with the keys, else the window
// when no widget has them. A key no widget takes goes on to the ones it lies in.
bool takesKeysFirst(const QWidget *widget)
{
    const QWidget *focused = QApplication::focusWidget();
    return focused ? widget == focused : widget->isWindow();
}

// What the window system does for the Menu key: a context menu event at the text cursor, or
// the middle of the widget; false when neither the widget nor one it lies in opened a menu.
bool openContextMenu(QWidget *widget)
{
    const QPoint at = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, widget->mapToGlobal(at));
    QCoreApplication::sendEvent(widget, &menu);
    return menu.isAccepted();
}

// Whether a key came after the pointer's last press.
bool &keysDrive()
{
    static bool keys = false;
    return keys;
}

void noteWhatDrives(QEvent::Type type)
{
    switch (type) {
    case QEvent::KeyPress:
    // The press of a typed shortcut reaches no widget; the override asked for before it does.
    case QEvent::ShortcutOverride:
        keysDrive() = true;
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
        keysDrive() = false;
        break;
    default:
        break;
    }
}

// A click on a command button leaves the keys where they were, as on a bar's buttons: what the
// button opens hands them back there, ring and all, and the arrows go on from there. The
// button is still reached by Tab.
void leaveTheKeysOnAClick(QWidget *widget)
{
    if ((qobject_cast<QPushButton *>(widget) || qobject_cast<QToolButton *>(widget))
        && widget->focusPolicy() == Qt::StrongFocus && !keepsItsOwnKeys(widget->window()))
        widget->setFocusPolicy(Qt::TabFocus);
}

class KeyboardFocusFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        noteWhatDrives(event->type());
        if (event->type() == QEvent::Polish && watched->isWidgetType())
            leaveTheKeysOnAClick(static_cast<QWidget *>(watched));
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        QWidget *window = widget->window();
        const auto *key = static_cast<QKeyEvent *>(event);
        if (isShiftF10(key) && takesKeysFirst(widget) && !qobject_cast<QMenu *>(window))
            return openContextMenu(widget);
        if (keepsItsOwnKeys(window))
            return false;
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab)
            && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            // Tab then walks the chain as the window reads, whatever order its widgets were
            // made or moved in.
            orderFocusChain(window);
            return false;
        }
        if (!isReturn(key))
            return false;
        if (widget == QApplication::focusWidget() && widget->isEnabled()
            && (qobject_cast<QPushButton *>(widget) || qobject_cast<QToolButton *>(widget))) {
            // A push button in a dialog of the toolkit clicks itself on Return.
            const auto *push = qobject_cast<QPushButton *>(widget);
            if (push && (push->autoDefault() || push->isDefault()))
                return false;
            static_cast<QAbstractButton *>(widget)->click();
            return true;
        }
        // A Return that no widget of the window took reaches the window itself.
        if (widget == window) {
            if (QPushButton *button = defaultButton(window)) {
                button->click();
                return true;
            }
        }
        return false;
    }
};

} // namespace

void installKeyboardFocus()
{
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    qApp->installEventFilter(new KeyboardFocusFilter(qApp));
    installFocusReturn();
    installFocusRing();
}

QList<QWidget *> tabOrder(QWidget *root)
{
    QList<QWidget *> order;
    if (root)
        collectTabOrder(root, order);
    return order;
}

QWidget *startingFocus(QWidget *root)
{
    QList<QWidget *> candidates = tabOrder(root);
    candidates.removeIf([](const QWidget *widget) { return !isShownAndEnabled(widget); });
    // A list first: a search field above it comes a Shift+Tab away.
    const auto list = std::find_if(candidates.cbegin(), candidates.cend(),
        [](const QWidget *widget) { return qobject_cast<const QAbstractItemView *>(widget); });
    if (list != candidates.cend())
        return *list;
    const auto content = std::find_if(candidates.cbegin(), candidates.cend(), [](const QWidget *widget) {
        // A scroll area of rows that take the focus themselves is passed over for its first.
        const auto *area = qobject_cast<const QScrollArea *>(widget);
        if (area && area->widget() && !tabOrder(area->widget()).isEmpty())
            return false;
        // Switches are settings a user sets; buttons are commands, for after the content.
        return !qobject_cast<const QPushButton *>(widget) && !qobject_cast<const QToolButton *>(widget);
    });
    if (content != candidates.cend())
        return *content;
    for (QWidget *candidate : std::as_const(candidates)) {
        if (const auto *push = qobject_cast<const QPushButton *>(candidate); push && push->isDefault())
            return candidate;
    }
    return candidates.value(0);
}

bool hasFocusWithin(const QWidget *root)
{
    if (!root)
        return false;
    const QWidget *focused = root->window()->focusWidget();
    return focused && (focused == root || root->isAncestorOf(focused)) && isShownAndEnabled(focused);
}

void focusStart(QWidget *root)
{
    if (!root || hasFocusWithin(root))
        return;
    if (QWidget *start = startingFocus(root))
        start->setFocus(Qt::OtherFocusReason);
}

void setVisibleKeepingFocus(QWidget *widget, bool visible)
{
    // The widget hidden with the focus, and where hiding it passed the focus on to.
    static QHash<const QWidget *, QPointer<QWidget>> passedOn;
    if (visible != widget->isHidden())
        return;
    if (!visible) {
        const bool hadFocus = hasFocusWithin(widget);
        widget->setVisible(false);
        if (hadFocus) {
            if (!passedOn.contains(widget))
                QObject::connect(widget, &QObject::destroyed, [widget] { passedOn.remove(widget); });
            passedOn.insert(widget, widget->window()->focusWidget());
        }
        return;
    }
    widget->setVisible(true);
    if (!passedOn.contains(widget))
        return;
    const QPointer<QWidget> to = passedOn.take(widget);
    if (widget->window()->focusWidget() == to.data())
        focusStart(widget);
}

void drawFocusRing(QPainter *painter, const QRectF &rect, const QPalette &palette, const QColor &background)
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(
        QPen(focusRingColor(palette, background.isValid() ? background : palette.color(QPalette::Base)), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(rect.adjusted(1.5, 1.5, -1.5, -1.5), 4, 4);
    painter->restore();
}

bool drivenByKeys()
{
    return keysDrive();
}

void popUpMenu(QMenu *menu, const QPoint &globalPosition)
{
    menu->popup(globalPosition);
    if (!drivenByKeys())
        return;
    // Headings and separators are no choices.
    const QList<QAction *> items = menu->actions();
    const auto first = std::find_if(items.cbegin(), items.cend(),
        [](const QAction *item) { return item->isVisible() && item->isEnabled() && !item->isSeparator(); });
    if (first != items.cend())
        menu->setActiveAction(*first);
}

QWidget *buttonShowing(const QAction *item)
{
    if (!item)
        return nullptr;
    for (QObject *owner : item->associatedObjects()) {
        QWidget *button = nullptr;
        if (auto *toolButton = qobject_cast<QToolButton *>(owner); toolButton && toolButton->defaultAction() == item)
            button = toolButton;
        else if (auto *toolbar = qobject_cast<QToolBar *>(owner))
            button = toolbar->widgetForAction(const_cast<QAction *>(item));
        if (button && button->isVisible())
            return button;
    }
    return nullptr;
}

} // namespace ui
