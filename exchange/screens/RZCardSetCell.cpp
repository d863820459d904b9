/*
 * Turns a card set's metadata into the strings of a table row and paints that row. The four state
 * functions are pure: each takes the look before and returns the new one, and the caller stores
 * it. The delegate holds no row data either; at each paint it asks its row source for the strings
 * and the look, so a changed look needs only a repaint.
 */
#include "exchange/screens/RZCardSetCell.h"

#include "platform/foundation/LocalizedString.h"

#include <QLocale>
#include <QPainter>

namespace
{

constexpr int kMargin = 12;
constexpr int kRightColumnWidth = 110;

} // namespace

RZCardSetCellViewModel::RZCardSetCellViewModel(const RZCloudCardSet &cardSet)
    : title(cardSet.metadata().title)
    , details(detailsStringFromMetadata(cardSet.metadata()))
    , cardsNumber(QString::number(cardSet.metadata().cardCount))
{
}

// With an author "Ann" and no valid date this gives "Created by Ann"; an author of spaces only
// counts as missing, as it is trimmed before the test.
QString RZCardSetCellViewModel::detailsStringFromMetadata(const RZCardSetMetadata &metadata)
{
    // Shown as written, as the service's own rows are; a part the service left out is left out
    // here too.
    const QString date = metadata.creationDate.isValid()
        ? QLocale().toString(metadata.creationDate.toLocalTime().date(), QLocale::ShortFormat)
        : QString();
    const QString author = metadata.author.trimmed();
    if (author.isEmpty())
        return date.isEmpty() ? QString() : QStringLiteral("Created on %1").arg(date);
    return date.isEmpty() ? QStringLiteral("Created by %1").arg(author)
                          : QStringLiteral("Created by %1 on %2").arg(author, date);
}

RZCardSetCell::Look RZCardSetCell::enterReusedState()
{
    return Look {};
}

// The indicator takes the place of the card count, and the accessory is carried over.
RZCardSetCell::Look RZCardSetCell::enterDownloadingState(const Look &before)
{
    return Look { false, true, before.accessory };
}

// The tick stands alone: neither the count nor the indicator is shown beside it.
RZCardSetCell::Look RZCardSetCell::enterDownloadedState(const Look &before)
{
    Q_UNUSED(before);
    return Look { false, false, Accessory::Checkmark };
}

// The card count comes back, so an errored row without a tick looks like one not yet chosen.
RZCardSetCell::Look RZCardSetCell::enterErroredState(const Look &before)
{
    return Look { true, false, before.accessory };
}

RZCardSetCell::RZCardSetCell(RowSource rows, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_rows(std::move(rows))
{
}

void RZCardSetCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // A row without a card set draws nothing; the return comes before save(), so the painter's
    // saves and restores stay paired.
    const std::optional<Row> row = m_rows(index.row());
    if (!row)
        return;
    painter->save();
    const QRect area = option.rect.adjusted(kMargin, 4, -kMargin, -4);
    // In a row 520 wide the area is 496 wide after the margins, which leaves 386 for the texts and
    // 110 for the right column.
    const QRect text = area.adjusted(0, 0, -kRightColumnWidth, 0);
    QFont titleFont = option.font;
    titleFont.setBold(true);
    painter->setFont(titleFont);
    painter->setPen(option.palette.color(QPalette::Text));
    const QRect titleRect(text.left(), text.top(), text.width(), text.height() / 2);
    painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(titleFont).elidedText(row->model.title, Qt::ElideRight, titleRect.width()));
    QFont detailsFont = option.font;
    detailsFont.setPointSizeF(detailsFont.pointSizeF() * 0.85);
    painter->setFont(detailsFont);
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    const QRect detailsRect(text.left(), titleRect.bottom(), text.width(), text.height() - titleRect.height());
    painter->drawText(detailsRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(detailsFont).elidedText(row->model.details, Qt::ElideRight, detailsRect.width()));

    QRect right(area.right() - kRightColumnWidth, area.top(), kRightColumnWidth, area.height());
    painter->setFont(option.font);
    if (row->look.accessory == Accessory::Checkmark) {
        painter->setPen(option.palette.color(QPalette::Highlight));
        painter->drawText(right, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("\u2713"));
        // The tick's width and a gap of 8 are taken off the right, so that a text drawn after it
        // does not run into it.
        right.adjust(0, 0, -option.fontMetrics.horizontalAdvance(QStringLiteral("\u2713")) - 8, 0);
    }
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    if (row->look.showsDownloadIndicator)
        painter->drawText(
            right, Qt::AlignRight | Qt::AlignVCenter, RZLocalizedString(QStringLiteral("Downloading...")));
    else if (row->look.showsCardsNumber)
        painter->drawText(right, Qt::AlignRight | Qt::AlignVCenter, row->model.cardsNumber);
    painter->restore();
}

QSize RZCardSetCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    Q_UNUSED(index);
    return QSize(option.rect.width(), kRowHeight);
}
