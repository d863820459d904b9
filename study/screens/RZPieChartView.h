#pragma once

#include "study/RZPieChart.h"

#include <QWidget>

// Draws a pie from a data source in a style: slices in record order from the start angle,
// each pulled out by its radial offset and filled with its gradient. Draws nothing while
// the values add up to nothing.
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

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    RZPieChartDataSource *m_dataSource = nullptr;
    RZPieChartStyle m_style;
};
