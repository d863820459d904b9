/*
 * Paints a pie as a widget from values it never keeps: each paint asks the data source afresh for
 * the count, values, offsets and fills. The setters store a pointer or a style and schedule a
 * repaint, and a new style also tells the layout that the size hints have changed. Painting walks
 * the records twice, first for the total and then to draw, so the source must answer the same in
 * both walks.
 */
#include "study/screens/RZPieChartView.h"

#include <QLinearGradient>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace
{

// Qt measures pie angles in sixteenths of a degree.
constexpr double kSixteenthsPerDegree = 16.0;
// The least room the pie takes, as a share of its graph's size: still a pie a user reads.
constexpr double kSmallestShare = 0.25;

} // namespace

RZPieChartView::RZPieChartView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pieChartView"));
}

void RZPieChartView::setDataSource(RZPieChartDataSource *dataSource)
{
    m_dataSource = dataSource;
    update();
}

void RZPieChartView::setStyle(const RZPieChartStyle &style)
{
    m_style = style;
    updateGeometry();
    update();
}

void RZPieChartView::reloadData()
{
    update();
}

QSize RZPieChartView::sizeHint() const
{
    return m_style.graphSize.toSize();
}

QSize RZPieChartView::minimumSizeHint() const
{
    return (m_style.graphSize * kSmallestShare).toSize();
}

// The tighter side decides: a graph of 450 by 450 in a view of 600 by 300 gives min(1.33, 0.67),
// so 0.67. The upper clamp keeps a roomy view from enlarging the pie.
double RZPieChartView::scaleToFit() const
{
    const QSizeF graph = m_style.graphSize;
    // An empty graph size would divide by zero below.
    if (graph.isEmpty())
        return 1;
    return std::clamp(std::min(width() / graph.width(), height() / graph.height()), 0.0, 1.0);
}

void RZPieChartView::paintEvent(QPaintEvent *)
{
    if (!m_dataSource)
        return;
    const qsizetype records = m_dataSource->numberOfRecordsForPlot();
    double total = 0;
    // Negative values count as zero here and in the drawing loop alike, so the spans still add up
    // to 360 degrees.
    for (qsizetype record = 0; record < records; ++record)
        total += std::max(m_dataSource->numberForPlot(record), 0.0);
    if (total <= 0)
        return;

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_style.borderWidth > 0 && m_style.borderColor.alpha() > 0)
        painter.setPen(QPen(m_style.borderColor, m_style.borderWidth));
    else
        painter.setPen(Qt::NoPen);

    // QRect's own centre is a whole pixel, 224 for a width of 450, where QRectF gives 225.
    const QPointF centre = QRectF(rect()).center();
    const double scale = scaleToFit();
    const double radius = m_style.pieRadius * scale;
    const double direction = m_style.clockwise ? -1.0 : 1.0;
    double startDegrees = m_style.startAngle * 180.0 / std::numbers::pi;
    for (qsizetype record = 0; record < records; ++record) {
        const double spanDegrees = 360.0 * std::max(m_dataSource->numberForPlot(record), 0.0) / total;
        if (spanDegrees <= 0)
            continue;
        // The slice moves out along its middle: starting at 90 degrees and running clockwise over
        // 60, that is 90 - 30 = 60.
        const double middle = (startDegrees + direction * spanDegrees / 2.0) * std::numbers::pi / 180.0;
        const double offset = m_dataSource->radialOffsetForPieChart(record) * scale;
        // Screen y grows downwards, angles grow counter-clockwise.
        const QPointF sliceCentre = centre + QPointF(offset * std::cos(middle), -offset * std::sin(middle));
        const QRectF pie(sliceCentre - QPointF(radius, radius), QSizeF(2 * radius, 2 * radius));

        const RZGradientFill fill = m_dataSource->sliceFillForPieChart(record);
        // The gradient runs over the full height of the slice's pie square, not over the slice's
        // own bounds.
        QLinearGradient gradient(pie.topLeft(), pie.bottomLeft());
        gradient.setColorAt(0, fill.beginningColor);
        gradient.setColorAt(1, fill.endingColor);
        painter.setBrush(gradient);
        // Start and span become whole sixteenths only here, 90 degrees being 1440; the running
        // angle stays a double, so rounding does not pile up from slice to slice.
        painter.drawPie(pie, int(std::lround(startDegrees * kSixteenthsPerDegree)),
            int(std::lround(direction * spanDegrees * kSixteenthsPerDegree)));
        startDegrees += direction * spanDegrees;
    }
}
