#pragma once

#include "study/RZPieChart.h"

#include <QWidget>

// Draws a pie from a data source in a style: slices in record order from the start angle,
// each pulled out by its radial offset and filled with its gradient, scaled down where the
// view is smaller than the style's graph. Draws nothing while the values add up to nothing.
class RZPieChartView : public QWidget
{
public:
    explicit RZPieChartView(QWidget *parent = nullptr);

    // Not owned; it outlives the view or is cleared first.
    RZPieChartDataSource *dataSource() const { return m_dataSource; }
    void setDataSource(RZPieChartDataSource *dataSource);
    const RZPieChartStyle &style() const { return m_style; }
    void setStyle(const RZPieChartStyle &style);
    // Reads the data source again on the next paint.
    void reloadData();

    // The graph's size as the style gives it; the pie is drawn smaller, whole, in less room
    // down to a quarter of that.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // How much smaller than its style the pie is drawn in the view's present size, so that the
    // whole graph, its pulled-out slice too, lies inside the view: 1 where it fits.
    double scaleToFit() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RZPieChartDataSource *m_dataSource = nullptr;
    RZPieChartStyle m_style;
};
