#pragma once

#include "browse/screens/RZNoteCollectionViewDataSource.h"

#include <QFrame>
#include <QList>

class QAbstractButton;

// The small bar of commands over the selected cards of the card index. It floats over the
// cards without taking the keyboard or the mouse from them.
class RZNoteCollectionEditMenu : public QFrame
{
    Q_OBJECT

public:
    explicit RZNoteCollectionEditMenu(QWidget *parent);

    const QList<RZNoteCollectionMenuItem> &items() const { return m_items; }
    void setItems(const QList<RZNoteCollectionMenuItem> &items);
    QStringList titles() const;
    // Stands above the rectangle (in the parent's coordinates), kept inside the parent.
    void pointAt(const QRect &target);
    // Runs the item's action, as a click on it does; false when there is no such item.
    bool trigger(const QString &objectName);

private:
    QList<RZNoteCollectionMenuItem> m_items;
    QList<QAbstractButton *> m_buttons;
};
