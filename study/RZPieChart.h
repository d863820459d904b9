#pragma once

#include <QColor>
#include <QSizeF>
#include <numbers>

// What a pie chart draws, apart from the widget that draws it: the slices come from a data
// source, their look from a style.

// A slice's fill: a gradient from one colour to the other.
struct RZGradientFill {
    QColor beginningColor;
    QColor endingColor;
};

class RZPieChartDataSource
{
public:
    virtual ~RZPieChartDataSource() = default;

    virtual qsizetype numberOfRecordsForPlot() const = 0;
    // The slice's share of the pie, against the sum over all records.
    virtual double numberForPlot(qsizetype record) const = 0;
    // How far the slice is pulled out of the pie, in points.
    virtual double radialOffsetForPieChart(qsizetype record) const = 0;
    virtual RZGradientFill sliceFillForPieChart(qsizetype record) const = 0;
};

struct RZPieChartStyle {
    QSizeF graphSize { 450, 450 };
    double pieRadius = 150;
    // Where the first slice begins, in radians counter-clockwise from three o'clock.
    double startAngle = std::numbers::pi / 2;
    bool clockwise = true;
    // A width of 0 or a transparent colour draws no border.
    double borderWidth = 0;
    QColor borderColor = Qt::transparent;
};
