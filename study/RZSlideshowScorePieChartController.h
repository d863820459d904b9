#pragma once

#include "study/RZPieChart.h"

#include <QList>

class RZSlideshow;

// The score of a session as a pie: its slide sets answered incorrectly, correctly and not
// at all, in that order, the incorrect slice pulled out. Counts each slide set once, however
// often it occurred.
class RZSlideshowScorePieChartController : public RZPieChartDataSource
{
public:
    static constexpr double kIncorrectSliceOffset = 20;

    static QColor statisticsPositiveColor();
    static QColor statisticsNegativeColor();
    static QColor statisticsNeutralColor();

    RZSlideshowScorePieChartController();

    // Not owned.
    RZSlideshow *slideshow() const { return m_slideshow; }
    void setSlideshow(RZSlideshow *slideshow) { m_slideshow = slideshow; }

    // The look of a new graph: 450 points square, radius 150, beginning at twelve o'clock,
    // clockwise, with a clear border of width 10.
    static RZPieChartStyle graphStyle();

    // Recounts the slideshow's slide sets.
    void updateData();
    quint64 correctAnswers() const { return m_correctAnswers; }
    quint64 incorrectAnswers() const { return m_incorrectAnswers; }
    quint64 unanswered() const { return m_unanswered; }
    // [incorrect, correct, unanswered].
    const QList<double> &values() const { return m_values; }
    const QList<RZGradientFill> &fills() const { return m_fills; }
    // The fill of the unanswered slice.
    QColor backgroundColor() const { return m_backgroundColor; }

    qsizetype numberOfRecordsForPlot() const override;
    double numberForPlot(qsizetype record) const override;
    double radialOffsetForPieChart(qsizetype record) const override;
    RZGradientFill sliceFillForPieChart(qsizetype record) const override;

private:
    RZSlideshow *m_slideshow = nullptr;
    quint64 m_correctAnswers = 0;
    quint64 m_incorrectAnswers = 0;
    quint64 m_unanswered = 0;
    QList<double> m_values;
    QList<RZGradientFill> m_fills;
    QColor m_backgroundColor;
};
