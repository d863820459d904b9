#pragma once

#include <QPointer>
#include <QStyledItemDelegate>
#include <QVariantAnimation>

class RZCase;
class RZCasesViewController;

// A case row: icon, title, and the count on the right (the total of "All Notes" in bold).
// One row at a time can be active: while the due flags are being worked out it shows three
// dots lit in turn, a round a second, in place of its count.
class RZCasesTableViewCell final : public QStyledItemDelegate
{
    Q_OBJECT

public:
    static constexpr int kActivityMilliseconds = 1000;
    static constexpr int kActivityFrames = 3;
    static constexpr int kCountPointSize = 14;

    explicit RZCasesTableViewCell(RZCasesViewController *list);

    static bool isAllNotesCase(const RZCase *aCase);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // Starts the dots on the row, or stops them (-1: no row is active).
    void setActiveRow(int row);
    int activeRow() const { return m_activeRow; }
    // The lit dot, from 0; runs while a row is active.
    int activityFrame() const { return m_frame; }
    QVariantAnimation *activityAnimation() const { return m_animation; }

private:
    void repaintActiveRow();

    RZCasesViewController *m_list;
    int m_activeRow = -1;
    int m_frame = 0;
    QPointer<QVariantAnimation> m_animation;
};
