/*
 * Paints the header of a box and positions the headers and row trays in the scene. The setters
 * store texts and sizes and skip values that have not changed, so a layout pass that repeats them
 * costs no repaint. Painting then works from what is stored, with a colour taken from the palette
 * of the widget painted on.
 */
#include "browse/screens/RZNoteCollectionViewLayers.h"

#include "browse/RZNoteCardGeometry.h"
#include "platform/ui/FocusRing.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

namespace
{

QFont headerFont(double pixelSize)
{
    QFont font = QApplication::font();
    font.setPixelSize(int(pixelSize));
    return font;
}

const QColor kHeaderTextColor(11, 92, 172);
// What text of the titles' size needs to read against the page.
constexpr double kLeastHeaderContrast = 4.5;

// The tint's blue on a light page; on a page too dark for it to read, the page's own text
// colour.
QColor headerTextColor(const QWidget *page)
{
    const QPalette palette = page ? page->palette() : QApplication::palette();
    // On a white page the blue reaches about 6.7:1 and stays; on a grey of 61, 61, 61 it reaches
    // about 1.6:1 and gives way to the text colour.
    return ui::contrastRatio(kHeaderTextColor, palette.color(QPalette::Base)) >= kLeastHeaderContrast
        ? kHeaderTextColor
        : palette.color(QPalette::Text);
}

} // namespace

RZNoteCollectionViewBoxHeaderLayer::RZNoteCollectionViewBoxHeaderLayer(QGraphicsItem *parent)
    : QGraphicsItem(parent)
{
}

void RZNoteCollectionViewBoxHeaderLayer::setTitle(const QString &title)
{
    if (m_title == title)
        return;
    m_title = title;
    update();
}

void RZNoteCollectionViewBoxHeaderLayer::setInfoString(const QString &infoString)
{
    if (m_infoString == infoString)
        return;
    m_infoString = infoString;
    update();
}

void RZNoteCollectionViewBoxHeaderLayer::setFrame(const QRectF &frame)
{
    if (m_size != frame.size()) {
        // Must run before m_size changes, because boundingRect() is computed from it and the scene
        // has to be told while the old bounds still hold.
        prepareGeometryChange();
        m_size = frame.size();
    }
    setPos(frame.topLeft());
}

QString RZNoteCollectionViewBoxHeaderLayer::shownTitle() const
{
    const QFontMetricsF metrics(headerFont(14));
    // Measured in the same 14 pixel font that paint() uses. A header 700 wide leaves the title
    // 400.
    return RZTruncatedBoxTitle(m_title, m_size.width() - kTitleMargin,
        [&metrics](const QString &text) { return metrics.horizontalAdvance(text); });
}

void RZNoteCollectionViewBoxHeaderLayer::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *widget)
{
    const double top = std::floor(float(kTitleTop));
    painter->setPen(headerTextColor(widget));
    const QString title = shownTitle();
    if (!title.isEmpty()) {
        const QFont font = headerFont(14);
        painter->setFont(font);
        // drawText takes the baseline, so the ascent is added to the top edge.
        painter->drawText(QPointF(kTitleLeft, top + QFontMetricsF(font).ascent()), title);
    }
    if (!m_infoString.isEmpty()) {
        const QFont font = headerFont(11);
        const QFontMetricsF metrics(font);
        painter->setFont(font);
        const double x = m_size.width() - metrics.horizontalAdvance(m_infoString) - kInfoRightMargin;
        painter->drawText(QPointF(x, top + metrics.ascent()), m_infoString);
    }
}

RZNoteCollectionViewRowLayer::RZNoteCollectionViewRowLayer(QGraphicsItem *parent)
    : QGraphicsItem(parent)
{
    // The scene then skips paint(), which is empty and exists only because QGraphicsItem declares
    // it pure virtual.
    setFlag(QGraphicsItem::ItemHasNoContents);
}

void RZNoteCollectionViewRowLayer::setBoxAndRow(qsizetype box, qsizetype row)
{
    m_box = box;
    m_row = row;
}

void RZNoteCollectionViewRowLayer::setFrame(const QRectF &frame)
{
    if (m_size != frame.size()) {
        prepareGeometryChange();
        m_size = frame.size();
    }
    setPos(frame.topLeft());
}

void RZNoteCollectionViewRowLayer::paint(QPainter *, const QStyleOptionGraphicsItem *, QWidget *) { }
