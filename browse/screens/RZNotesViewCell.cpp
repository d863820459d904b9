/*
 * Paints notes as the rows of a list, with marks in a narrow column on the left and the facets
 * side by side. RZNoteRow::forNote() copies what a row needs out of the note, so the painting
 * works on plain values. The delegate gets such a row for an index from a callback, both to paint
 * it and to tell its height. The row's kind ties the two together: it is the number of columns and
 * also picks the height.
 */
#include "browse/screens/RZNotesViewCell.h"

#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/ui/Device.h"
#include "screenkit/RZBoundedText.h"

#include <QApplication>
#include <QPainter>
#include <QPixmapCache>

namespace
{

// The square for the picture at the right of a column. The marks on the left go by
// kBadgeColumnWidth instead.
constexpr int kBadgeSize = 46;
constexpr int kBadgeColumnWidth = 22;
constexpr int kTextInset = 10;
// Across the top of every row, as the selected or plain background.
constexpr int kStripHeight = 20;
const QColor kStripColor = QColor(11, 91, 171);

// Pictures are cached by path, already scaled, since rows are painted often. The proportions are
// kept: 92 by 46 becomes 46 by 23. An unreadable file gives a null pixmap and is not cached, so
// the next painting tries it again.
QPixmap badgeImage(const QString &path)
{
    QPixmap badge;
    if (QPixmapCache::find(path, &badge))
        return badge;
    const QImage image(path);
    if (image.isNull())
        return {};
    badge = QPixmap::fromImage(image.scaled(kBadgeSize, kBadgeSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    QPixmapCache::insert(path, badge);
    return badge;
}

} // namespace

int RZNoteRow::kindForFacetCount(qsizetype facetCount)
{
    // A note without facets still gets kind 1. This keeps the division by kind in paint() from
    // dividing by zero.
    return int(qBound<qsizetype>(1, facetCount, qsizetype(kMaximumColumns)));
}

int RZNoteRow::heightForKind(int kind)
{
    // Measured once for the process: the rows of every list agree.
    static const int heights[kMaximumColumns] = { 64, 64, 64 };
    // Kinds count from 1 and the array from 0. The bound keeps a kind of 0 or one too large inside
    // the array.
    return heights[qBound(1, kind, kMaximumColumns) - 1];
}

RZNoteRow RZNoteRow::forNote(RZNote *note)
{
    RZNoteRow row;
    const QList<RZNoteFacet *> facets = note->noteFacets();
    row.kind = kindForFacetCount(facets.size());
    for (int i = 0; i < row.kind; ++i) {
        Column column;
        // Null for a note without facets, whose single column then stays blank.
        if (RZNoteFacet *facet = facets.value(i)) {
            column.text = RZBoundedText::beginning(facet->plainString(), kMaximumTextLength);
            column.imagePath = facet->imageThumbnailPath();
            if (column.imagePath.isEmpty())
                column.imagePath = facet->videoPosterPath();
            column.hasVideo = facet->hasVideo();
            // A facet with both sound and video is marked as video only, as there is room for one
            // sign.
            column.hasAudio = facet->hasAudio() && !column.hasVideo;
        }
        row.columns.append(column);
    }
    row.due = note->isDueForStudy();
    row.flagged = note->isFlagged();
    row.wrong = note->numberOfConsecutiveIncorrectResponses() > 0;
    return row;
}

// Both callbacks are kept as long as the delegate, so whatever they capture must live as long. The
// opacity may be left empty; the row source is called unchecked.
RZNotesViewCell::RZNotesViewCell(RowSource rows, OpacitySource badgeOpacity, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_rows(std::move(rows))
    , m_badgeOpacity(std::move(badgeOpacity))
{
}

void RZNotesViewCell::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const std::optional<RZNoteRow> row = m_rows(index);
    if (!row)
        return;
    const bool selected = option.state & QStyle::State_Selected;
    // Comes after the early return, so each save has its restore at the end.
    painter->save();
    painter->fillRect(option.rect, option.palette.color(selected ? QPalette::Highlight : QPalette::Base));
    QColor strip = kStripColor;
    strip.setAlphaF(selected ? 0.08f : 0.04f);
    painter->fillRect(QRect(option.rect.topLeft(), QSize(option.rect.width(), kStripHeight)), strip);

    const QColor text = option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const QColor rule = option.palette.color(QPalette::Mid);
    // The badges sit in a narrow column on the left, one over the other.
    QRect badges(option.rect.left(), option.rect.top() + 4, kBadgeColumnWidth, option.rect.height() - 8);
    QFont badgeFont = option.font;
    badgeFont.setPointSizeF(badgeFont.pointSizeF() * 0.8);
    painter->setFont(badgeFont);
    const double badgeOpacity = m_badgeOpacity ? m_badgeOpacity() : 1.0;
    painter->setOpacity(badgeOpacity);
    int badgeTop = badges.top();
    // A mark that is not shown takes no room. Flagged and wrong but not due stand 4 and 20 pixels
    // below the top of the row.
    const auto drawBadge = [&](bool shown, const QString &mark, const QColor &colour) {
        if (!shown)
            return;
        painter->setPen(colour);
        painter->drawText(QRect(badges.left(), badgeTop, badges.width(), 16), Qt::AlignCenter, mark);
        badgeTop += 16;
    };
    drawBadge(row->flagged, QStringLiteral("\u2691"), QColor(230, 120, 0));
    drawBadge(row->due, QStringLiteral("\u25CF"), QColor(11, 91, 171));
    drawBadge(row->wrong, QStringLiteral("\u2717"), QColor(200, 30, 30));
    // The texts and pictures that follow must not fade with the marks.
    painter->setOpacity(1.0);

    const QRect content = option.rect.adjusted(kBadgeColumnWidth, 0, 0, 0);
    // Whole pixels: 301 across three columns gives 100 each and leaves one at the right edge.
    const int columnWidth = content.width() / row->kind;
    painter->setFont(option.font);
    for (int i = 0; i < row->columns.size(); ++i) {
        const RZNoteRow::Column &column = row->columns.at(i);
        QRect cell(content.left() + i * columnWidth, content.top(), columnWidth, content.height());
        if (i > 0) {
            QColor faded = rule;
            faded.setAlphaF(ui::Device::isDarkMode(option.palette) ? 0.5f : 1.0f);
            painter->setPen(faded);
            painter->setOpacity(badgeOpacity);
            painter->drawLine(cell.topLeft() + QPoint(0, 6), cell.bottomLeft() - QPoint(0, 6));
            painter->setOpacity(1.0);
        }
        const QPixmap image = column.imagePath.isEmpty() ? QPixmap() : badgeImage(column.imagePath);
        QRect textRect = cell.adjusted(kTextInset, 0, -kTextInset, 0);
        // Room is kept for a picture that loaded or for sound or video, which get a plain square
        // if there is none.
        if (!image.isNull() || column.hasAudio || column.hasVideo) {
            // With the cell's right edge at 199 the square starts at 147, and the text ends at
            // 143.
            const QRect imageRect(
                cell.right() - kBadgeSize - 6, cell.center().y() - kBadgeSize / 2, kBadgeSize, kBadgeSize);
            if (!image.isNull())
                painter->drawPixmap(imageRect.topLeft(), image);
            else
                painter->fillRect(imageRect, option.palette.color(QPalette::AlternateBase));
            if (column.hasAudio || column.hasVideo) {
                painter->setPen(text);
                painter->drawText(imageRect, Qt::AlignRight | Qt::AlignBottom,
                    column.hasVideo ? QStringLiteral("\u25B6") : QStringLiteral("\u266A"));
            }
            textRect.setRight(imageRect.left() - 4);
        }
        painter->setPen(text);
        // Line breaks become spaces, then the text is cut to twice the column's width, about two
        // wrapped lines: 200 pixels in a column 100 wide.
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
            painter->fontMetrics().elidedText(column.text.simplified(), Qt::ElideRight, textRect.width() * 2));
    }
    painter->setPen(rule);
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
}

QSize RZNotesViewCell::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const std::optional<RZNoteRow> row = m_rows(index);
    // An index without a row gets no height, matching paint(), which draws nothing for it.
    return QSize(option.rect.width(), row ? RZNoteRow::heightForKind(row->kind) : 0);
}
