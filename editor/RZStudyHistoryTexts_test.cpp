/*
 * Compares the history texts of one note before and after three study events, then checks the
 * percentage cutting on bare values. The fixture supplies the notes; the first test adds the
 * scheduler and the answers itself.
 */
#include "editor/EditorTestSupport.h"
#include "editor/RZStudyHistoryTexts.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"

namespace
{

TEST(RZStudyHistoryTexts, ANoteNeverStudiedSaysSoAndOneStudiedShowsItsFigures)
{
    EditingFixture f;
    RZNote *note = f.find("a0");
    // The C locale is passed so that the long date below doesn't depend on the machine's settings.
    RZStudyHistoryTexts texts = RZStudyHistoryTexts::forNote(*note, QLocale::c());
    EXPECT_EQ(texts.lastStudied, "Never Studied");
    EXPECT_EQ(texts.recentRun, "Never Studied");
    EXPECT_EQ(texts.nextScheduled, "Not Scheduled");
    EXPECT_EQ(texts.isDue, "No");
    EXPECT_EQ(texts.timesStudied, "0");
    EXPECT_EQ(texts.ratioCorrect, "0%");

    f.a->setStudyScheduler(std::make_shared<RZLongTermStudyScheduler>());
    note->updateFacetPermutations();
    const QString prompt = note->promptIdentifiers().value(0);
    // Right, wrong, right: three responses with two correct, which the count and the ratio below
    // rely on.
    note->insertStudyEventForPromptFacetIdentifier(prompt, true);
    note->insertStudyEventForPromptFacetIdentifier(prompt, false);
    note->insertStudyEventForPromptFacetIdentifier(prompt, true);
    texts = RZStudyHistoryTexts::forNote(*note, QLocale::c());
    EXPECT_EQ(texts.lastStudied, "Tuesday, 10 March 2026");
    EXPECT_EQ(texts.timesStudied, "3");
    // Two of three: 66.7 % cut to 66.
    EXPECT_EQ(texts.ratioCorrect, "66%");
    EXPECT_EQ(texts.recentRun, note->recentRunDescription());
    EXPECT_TRUE(texts.canResetSchedule);
    // The scheduler was set on f.a alone, so this note's schedule can't be reset.
    EXPECT_FALSE(RZStudyHistoryTexts::forNote(*f.find("b0")).canResetSchedule);
}

TEST(RZStudyHistoryTexts, PercentagesAreCutTowardZero)
{
    // Rounding to the nearest whole number would give 100 here.
    EXPECT_EQ(RZStudyHistoryTexts::percentText(0.999), "99%");
    EXPECT_EQ(RZStudyHistoryTexts::percentText(1), "100%");
    EXPECT_EQ(RZStudyHistoryTexts::percentText(0.004), "0%");
}

} // namespace
