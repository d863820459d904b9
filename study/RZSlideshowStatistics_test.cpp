/*
 * Checks the numbers, look and texts of a session's results. The pie tests feed graded slide sets
 * through updateData() and read the records back in the order incorrect, correct, unanswered. The
 * look and the texts need no slideshow: the first is fixed at construction, the second computed
 * from bare counts.
 */
#include "study/RZSlideshowScorePieChartController.h"
#include "study/RZSlideshowStatisticsTexts.h"

#include "study/StudyTestSupport.h"

#include <gtest/gtest.h>

namespace
{

using studytest::StudyFixture;

// A session of slide sets with the given grades, the first one repeated twice.
void addSlideSets(StudyFixture &fixture, const QList<int> &grades)
{
    // An empty list of grades leaves a stack without notes and a slideshow without added slide
    // sets, which is the all-zero case below.
    RZManualCase *stack = fixture.addStack("Stack", 1);
    for (qsizetype i = 0; i < grades.size(); ++i) {
        RZNote *note = fixture.addCard(stack, QStringLiteral("n%1").arg(i), QStringLiteral("back"));
        auto *slideSet = fixture.stack.insert<RZSlideSet>("RZSlideSet");
        slideSet->setNote(note);
        slideSet->setGrade(grades.at(i));
        // Three occurrences share the first slide set. With grades 1, 2, 2 there are five
        // occurrences but three slide sets, so a count by occurrence would give 3 correct where 1
        // is expected.
        for (int occurrences = i == 0 ? 3 : 1; occurrences > 0; --occurrences) {
            auto *occurrence = fixture.stack.insert<RZSlideSetOccurrence>("RZSlideSetOccurrence");
            occurrence->setSlideSet(slideSet);
            occurrence->setSlideshow(fixture.slideshow);
        }
    }
}

TEST(RZSlideshowStatistics, PieCountsEachSlideSetOnceByGrade)
{
    // Grade 1 is correct, 2 incorrect and 0 ungraded, while the values begin with incorrect: 1, 1,
    // 2, 0, 1, 0 holds one 2, three 1s and two 0s, giving 1, 3, 2.
    const struct {
        QList<int> grades;
        QList<double> values;
    } cases[] = {
        { {}, { 0, 0, 0 } },
        { { 1, 1, 2, 0, 1, 0 }, { 1, 3, 2 } },
        // A repeated slide set regraded correct counts once, as correct.
        { { 1, 2, 2 }, { 2, 1, 0 } },
    };
    for (const auto &gradeCase : cases) {
        // A new fixture for each case keeps the slide sets of the case before out of the count.
        StudyFixture fixture;
        addSlideSets(fixture, gradeCase.grades);
        RZSlideshowScorePieChartController pie;
        pie.setSlideshow(fixture.slideshow);
        pie.updateData();
        EXPECT_EQ(pie.values(), gradeCase.values);
        ASSERT_EQ(pie.numberOfRecordsForPlot(), 3);
        for (qsizetype record = 0; record < 3; ++record)
            EXPECT_EQ(pie.numberForPlot(record), gradeCase.values.at(record));
        // Compares with the number of grades, not of occurrences, so a repeat counted twice fails
        // here too.
        EXPECT_EQ(pie.incorrectAnswers() + pie.correctAnswers() + pie.unanswered(), quint64(gradeCase.grades.size()));
    }
}

TEST(RZSlideshowStatistics, IncorrectSliceIsPulledOutAndEachSliceFadesInItsColour)
{
    // No slideshow and no updateData(): offsets and fills don't depend on the counts.
    RZSlideshowScorePieChartController pie;
    EXPECT_EQ(pie.radialOffsetForPieChart(0), 20);
    EXPECT_EQ(pie.radialOffsetForPieChart(1), 0);
    EXPECT_EQ(pie.radialOffsetForPieChart(2), 0);
    // In record order: incorrect, correct, unanswered.
    const QColor colours[] = { QColor::fromRgbF(0.83f, 0.35f, 0.36f), QColor::fromRgbF(0.34f, 0.72f, 0.01f),
        QColor::fromRgbF(0.99f, 0.62f, 0.04f) };
    for (qsizetype record = 0; record < 3; ++record) {
        SCOPED_TRACE(record);
        const RZGradientFill fill = pie.sliceFillForPieChart(record);
        EXPECT_EQ(fill.beginningColor, colours[record]);
        // rgb() leaves the alpha out, so this compares the colour channels alone; the opacity is
        // checked next, with room for the rounding of a stored alpha.
        EXPECT_EQ(fill.endingColor.rgb(), colours[record].rgb());
        EXPECT_NEAR(fill.endingColor.alphaF(), 0.9, 0.005);
    }
    EXPECT_EQ(pie.backgroundColor(), colours[2]);

    const RZPieChartStyle style = RZSlideshowScorePieChartController::graphStyle();
    EXPECT_EQ(style.graphSize, QSizeF(450, 450));
    EXPECT_EQ(style.pieRadius, 150);
    EXPECT_DOUBLE_EQ(style.startAngle, M_PI / 2);
    EXPECT_TRUE(style.clockwise);
    EXPECT_EQ(style.borderWidth, 10);
    EXPECT_EQ(style.borderColor.alpha(), 0);
}

TEST(RZSlideshowStatistics, TextsShowWholePercentsOfTheGradedAndTheCounts)
{
    // Ungraded sets stay out of the percentages: 3 correct and 1 incorrect give 75% and 25%
    // despite 2 unanswered. With 1 and 7 the shares are 12.5 and 87.5, which round to 12 and 88
    // and still make 100.
    const struct {
        quint64 correct, incorrect, unanswered;
        const char *percentCorrect;
        const char *percentIncorrect;
        const char *unstudied;
    } cases[] = {
        { 0, 0, 0, "0%", "0%", "0 Unstudied" },
        { 3, 1, 2, "75%", "25%", "2 Unstudied" },
        // Halves go to the even neighbour.
        { 1, 7, 0, "12%", "88%", "0 Unstudied" },
        // Counts wider than 32 bits keep every digit.
        { 0, 0, 5000000000ULL, "0%", "0%", "5000000000 Unstudied" },
    };
    for (const auto &countCase : cases) {
        SCOPED_TRACE(countCase.unstudied);
        const RZSlideshowStatisticsTexts texts
            = RZSlideshowStatisticsTexts::textsForCounts(countCase.correct, countCase.incorrect, countCase.unanswered);
        EXPECT_EQ(texts.percentCorrect, countCase.percentCorrect);
        EXPECT_EQ(texts.percentIncorrect, countCase.percentIncorrect);
        EXPECT_EQ(texts.correctScore, QString::number(countCase.correct));
        EXPECT_EQ(texts.incorrectScore, QString::number(countCase.incorrect));
        EXPECT_EQ(texts.unstudiedScore, countCase.unstudied);
    }
}

} // namespace
