/*
 * Paints a row of the case list in two layers: the style's background and title, then at the right
 * edge the count or, on the active row, a line of dots with one lit. Cases and counts are not kept
 * here; each paint asks the list for them, so a repaint is enough to show new ones. setActiveRow()
 * runs an endless animation whose value picks the lit dot.
 */
#include "browse/screens/RZCasesTableViewCell.h"

#include "browse/screens/RZCasesViewController.h"
#include "model/RZSmartCase.h"

#include <QApplication>
#include <QPainter>
#include <QVariantAnimation>

namespace
{

constexpr int kCountRightMargin = 12;
constexpr int kDotDiameter = 6;
constexpr int kDotSpacing = 4;

} // namespace

RZCasesTableViewCell::RZCasesTableViewCell(RZCasesViewController *list)
    : m_list(list)
{
}

bool RZCasesTableViewCell::isAllNotesCase(const RZCase *aCase)
{
    return aCase && dynamic_cast<const RZSmartCase *>(aCase) && aCase->uniqueId() == RZSmartCase::RZAllNotesSmartCase;
}

void RZCasesTableViewCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The row's background and selection span the whole row, count included; the title keeps
    // clear of the count.
    QStyleOptionViewItem row = option;
    initStyleOption(&row, index);
    // With text and icon emptied, this first pass draws just the background, selection and focus
    // across the full width.
    row.text.clear();
    row.icon = QIcon();
    const QStyle *style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &row, painter, option.widget);
    QStyleOptionViewItem title = option;
    // The 64 pixels on the right stay free for the count, so a long title is cut short before it.
    title.rect.adjust(8, 0, -64, 0);
    // The full-width pass has drawn the focus frame already; a second one would box in the title.
    title.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, title, index);
    const bool selected = option.state & QStyle::State_Selected;
    const QList<RZCase *> &rows = m_list->cases();
    // The list can have fewer rows than the index names. Returning before save() keeps save() and
    // restore() paired.
    if (index.row() >= rows.size())
        return;
    RZCase *aCase = rows.at(index.row());
    painter->save();
    const QColor ink = option.palette.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText);
    if (index.row() == m_activeRow) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        // Three dots of 6 and two gaps of 4 make 26 pixels; the dots start at 0, 10 and 20 from
        // the origin.
        const int width = kActivityFrames * kDotDiameter + (kActivityFrames - 1) * kDotSpacing;
        const QPoint origin(
            option.rect.right() - kCountRightMargin - width, option.rect.center().y() - kDotDiameter / 2);
        for (int dot = 0; dot < kActivityFrames; ++dot) {
            QColor shade = ink;
            shade.setAlphaF(dot == m_frame ? 1.0f : 0.3f);
            painter->setBrush(shade);
            painter->drawEllipse(
                QRect(origin + QPoint(dot * (kDotDiameter + kDotSpacing), 0), QSize(kDotDiameter, kDotDiameter)));
        }
    } else {
        QFont font = option.font;
        font.setPointSize(kCountPointSize);
        font.setBold(isAllNotesCase(aCase));
        painter->setFont(font);
        painter->setPen(ink);
        painter->drawText(option.rect.adjusted(0, 0, -kCountRightMargin, 0), Qt::AlignRight | Qt::AlignVCenter,
            m_list->countTextForCase(aCase));
    }
    painter->restore();
}

QSize RZCasesTableViewCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), m_list->tableView()->rowHeight());
}

void RZCasesTableViewCell::setActiveRow(int row)
{
    if (row == m_activeRow)
        return;
    // Asked for while the old row is still known: with -1 as the new row, the call at the end does
    // nothing.
    repaintActiveRow();
    m_activeRow = row;
    m_frame = 0;
    if (m_animation)
        m_animation->stop();
    if (row >= 0) {
        auto *animation = new QVariantAnimation(this);
        animation->setObjectName(QStringLiteral("dueActivityAnimation"));
        animation->setStartValue(0.0);
        animation->setEndValue(double(kActivityFrames));
        animation->setDuration(kActivityMilliseconds);
        animation->setLoopCount(-1);
        connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            // The value runs from 0 to 3 in a second: at 500 ms it is 1.5 and dot 1 is lit. The
            // end value 3 itself would name a fourth dot, hence the limit of 2.
            const int frame = qMin(int(value.toDouble()), kActivityFrames - 1);
            if (frame != m_frame) {
                m_frame = frame;
                repaintActiveRow();
            }
        });
        m_animation = animation;
        // The animation deletes itself once stopped, which is why the member is a QPointer.
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
    repaintActiveRow();
}

void RZCasesTableViewCell::repaintActiveRow()
{
    if (m_activeRow < 0)
        return;
    m_list->tableView()->viewport()->update();
}
