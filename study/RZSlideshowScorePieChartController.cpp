/*
 * Counts a slideshow's slide sets by grade and hands the three counts to a pie chart. The record
 * index ties everything together: 0 is incorrect, 1 correct and 2 unanswered in the values, the
 * fills and the slice offset alike, so a change of order has to be made in all three. Fills are
 * set once at construction. The values stay as they are until updateData() runs, so call it after
 * setting a slideshow and again whenever grades change.
 */
#include "study/RZSlideshowScorePieChartController.h"

#include "model/RZSlideSet.h"
#include "model/RZSlideshow.h"

namespace
{

constexpr qsizetype kRecords = 3;

// Runs from the colour as given to the same colour at 90% opacity.
RZGradientFill fadingFill(const QColor &color)
{
    QColor faded = color;
    faded.setAlphaF(0.9f);
    return { color, faded };
}

} // namespace

QColor RZSlideshowScorePieChartController::statisticsPositiveColor()
{
    return QColor::fromRgbF(0.34f, 0.72f, 0.01f, 1.0f);
}

QColor RZSlideshowScorePieChartController::statisticsNegativeColor()
{
    return QColor::fromRgbF(0.83f, 0.35f, 0.36f, 1.0f);
}

QColor RZSlideshowScorePieChartController::statisticsNeutralColor()
{
    return QColor::fromRgbF(0.99f, 0.62f, 0.04f, 1.0f);
}

// Three zeros stand in m_values until the first updateData(). The fills are set in the body
// because m_fills is declared before m_backgroundColor: in the initializer list it would read that
// colour before it was built.
RZSlideshowScorePieChartController::RZSlideshowScorePieChartController()
    : m_values(kRecords, 0.0)
    , m_backgroundColor(statisticsNeutralColor())
{
    m_fills = { fadingFill(statisticsNegativeColor()), fadingFill(statisticsPositiveColor()),
        fadingFill(m_backgroundColor) };
}

RZPieChartStyle RZSlideshowScorePieChartController::graphStyle()
{
    RZPieChartStyle style;
    style.graphSize = { 450, 450 };
    style.pieRadius = 150;
    style.startAngle = std::numbers::pi / 2;
    style.clockwise = true;
    style.borderWidth = 10;
    style.borderColor = Qt::transparent;
    return style;
}

void RZSlideshowScorePieChartController::updateData()
{
    // Starting from zero keeps repeated calls from adding up, and leaves all counts at zero when
    // there is no slideshow.
    m_correctAnswers = 0;
    m_incorrectAnswers = 0;
    m_unanswered = 0;
    if (m_slideshow) {
        for (const RZSlideSet *slideSet : m_slideshow->slideSets()) {
            switch (slideSet->grade()) {
            case RZSlideSetGradeCorrect:
                ++m_correctAnswers;
                break;
            case RZSlideSetGradeIncorrect:
                ++m_incorrectAnswers;
                break;
            // Whatever is neither correct nor incorrect lands here, so the three counts add up to
            // the number of slide sets.
            default:
                ++m_unanswered;
                break;
            }
        }
    }
    m_values = { double(m_incorrectAnswers), double(m_correctAnswers), double(m_unanswered) };
}

qsizetype RZSlideshowScorePieChartController::numberOfRecordsForPlot() const
{
    return kRecords;
}

double RZSlideshowScorePieChartController::numberForPlot(qsizetype record) const
{
    // An index outside 0 to 2 gives 0.0 instead of failing.
    return m_values.value(record);
}

double RZSlideshowScorePieChartController::radialOffsetForPieChart(qsizetype record) const
{
    return record == 0 ? kIncorrectSliceOffset : 0;
}

RZGradientFill RZSlideshowScorePieChartController::sliceFillForPieChart(qsizetype record) const
{
    return m_fills.value(record);
}
