/*
 * Keeps a row of buttons in step with a list of menu items and places the bar near a rectangle of
 * its parent. A click and a call by object name run the same action. The bar starts hidden; it has
 * to be filled before it is placed, because its position depends on the size its buttons give it.
 */
#include "browse/screens/RZNoteCollectionEditMenu.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <algorithm>

RZNoteCollectionEditMenu::RZNoteCollectionEditMenu(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("noteEditMenu"));
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(true);
    setStyleSheet(QStringLiteral("#noteEditMenu { background: rgba(40, 40, 44, 235); border-radius: 7px; }"
                                 "#noteEditMenu QToolButton { color: white; background: transparent; border: none;"
                                 " padding: 6px 10px; }"
                                 "#noteEditMenu QToolButton:hover { background: rgba(255, 255, 255, 40); }"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(0);
    hide();
}

void RZNoteCollectionEditMenu::setItems(const QList<RZNoteCollectionMenuItem> &items)
{
    // A button may be the one whose click brought the new items.
    for (QAbstractButton *button : std::as_const(m_buttons)) {
        // Deletion waits for the event loop, so the old buttons are hidden at once and the layout
        // gives them no room.
        button->hide();
        button->deleteLater();
    }
    m_buttons.clear();
    m_items = items;
    for (const RZNoteCollectionMenuItem &item : items) {
        auto *button = new QToolButton(this);
        button->setObjectName(item.objectName);
        button->setText(item.title);
        button->setAccessibleName(item.title);
        button->setFocusPolicy(Qt::NoFocus);
        const std::function<void()> action = item.action;
        connect(button, &QToolButton::clicked, this, [action] {
            if (action)
                action();
        });
        layout()->addWidget(button);
        m_buttons.append(button);
    }
    adjustSize();
}

QStringList RZNoteCollectionEditMenu::titles() const
{
    QStringList titles;
    for (const RZNoteCollectionMenuItem &item : m_items)
        titles.append(item.title);
    return titles;
}

void RZNoteCollectionEditMenu::pointAt(const QRect &target)
{
    adjustSize();
    const QRect room = parentWidget() ? parentWidget()->rect() : QRect();
    // The inner max keeps the upper bound from falling below the lower one when the bar is wider
    // than its parent, which std::clamp does not allow. The same holds for the height below, where
    // a target top of 10 and a height of 30 give -24, held at 0.
    const int x
        = std::clamp(target.center().x() - width() / 2, room.left(), std::max(room.left(), room.right() - width()));
    // Over the cards, as near their tops as the room allows: below them it would cover the
    // next row.
    const int y = std::clamp(target.top() - height() - 4, room.top(), std::max(room.top(), room.bottom() - height()));
    move(x, y);
}

bool RZNoteCollectionEditMenu::trigger(const QString &objectName)
{
    // The first item with the name wins, and one without an action counts as not found.
    const auto found = std::find_if(m_items.cbegin(), m_items.cend(),
        [&objectName](const RZNoteCollectionMenuItem &item) { return item.objectName == objectName; });
    if (found == m_items.cend() || !found->action)
        return false;
    // The action may replace the items, and with them this list.
    const std::function<void()> action = found->action;
    action();
    return true;
}
