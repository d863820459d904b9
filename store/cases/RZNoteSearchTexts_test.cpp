#include "store/cases/BrowseTestSupport.h"
#include "store/cases/RZNoteSearchTexts.h"

namespace
{

// Longer than the texts a search folds on the spot, the words looked for only at its end.
QString longText(const QString &ending)
{
    const QString sentence = QStringLiteral("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ");
    return sentence.repeated(2 * RZNoteSearchTexts::kPreparedLength / sentence.size()) + ending;
}

// Stack C holds a note whose long second facet ends in the words, one whose long facet lacks
// them and a short one that holds them.
struct LongTextsFixture : NotesFixture {
    RZNote *ending = note(c, { QStringLiteral("ending"), longText(QString::fromUtf8("Cr\u00e8me BR\u00dbL\u00c9E")) });
    RZNote *without = note(c, { QStringLiteral("without"), longText(QStringLiteral("tarte tatin")) });
    RZNote *shortOne = note(c, { QStringLiteral("short"), QStringLiteral("creme brulee") });

    LongTextsFixture() { EXPECT_TRUE(save()); }

    // What a controller that has searched nothing yet finds in stack C.
    QStringList found(const QString &search)
    {
        RZCasesController searching(library.get());
        searching.setNoteFilterString(search);
        return texts(searching.filterNotesInCase(c));
    }
    // Prepares a search of stack C and waits until it is ready.
    bool prepared(const QString &search)
    {
        bool ready = false;
        if (!RZNoteSearchTexts::prepareSearch(search, { c }, [&] { ready = true; }))
            return false;
        return ns::waitUntil([&] { return ready; });
    }
};

const struct {
    const char *search;
    QStringList found;
} kSearches[] = {
    { "creme brulee", { "ending", "short" } },
    { "brul\u00e9e LOREM", { "ending" } },
    { "lorem", { "ending", "without" } },
    { "tatin", { "without" } },
    { "zebra", {} },
};

} // namespace

TEST(RZNoteSearchTexts, APreparedSearchFindsWhatOneFoldingOnTheSpotFinds)
{
    LongTextsFixture f;
    for (const auto &search : kSearches)
        EXPECT_EQ(f.found(QString::fromUtf8(search.search)), search.found) << search.search << ", on the spot";
    ASSERT_TRUE(f.prepared(QStringLiteral("brulee")));
    for (const auto &search : kSearches)
        EXPECT_EQ(f.found(QString::fromUtf8(search.search)), search.found) << search.search << ", prepared";
    // Folded once, the texts need no second preparation; no words need none at all, and
    // neither do short texts.
    EXPECT_FALSE(RZNoteSearchTexts::prepareSearch(QStringLiteral("lorem"), { f.c }, {}));
    EXPECT_FALSE(RZNoteSearchTexts::prepareSearch(QStringLiteral(" , "), { f.a }, {}));
    EXPECT_FALSE(RZNoteSearchTexts::prepareSearch(QStringLiteral("a1"), { f.a, f.b }, {}));
}

TEST(RZNoteSearchTexts, ATextChangedAfterItsPreparationIsSearchedAsItReadsNow)
{
    LongTextsFixture f;
    ASSERT_TRUE(f.prepared(QStringLiteral("brulee")));
    f.ending->noteFacets().at(1)->setAllTextWithPlainText(longText(QStringLiteral("clafoutis")));
    EXPECT_EQ(f.found(QStringLiteral("brulee")), QStringList { "short" });
    EXPECT_EQ(f.found(QStringLiteral("clafoutis")), QStringList { "ending" });
    // Saved, the new text is prepared in turn.
    ASSERT_TRUE(f.save());
    ASSERT_TRUE(f.prepared(QStringLiteral("clafoutis")));
    EXPECT_EQ(f.found(QStringLiteral("clafoutis")), QStringList { "ending" });
}

TEST(RZNoteSearchTexts, ASearchPreparedWhileItsTextsAreBeingFoldedWaitsForThem)
{
    LongTextsFixture f;
    int first = 0;
    int second = 0;
    ASSERT_TRUE(RZNoteSearchTexts::prepareSearch(QStringLiteral("creme"), { f.c }, [&] { ++first; }));
    // Nothing is left to hand over, but the search may not begin before the folding ends.
    ASSERT_TRUE(RZNoteSearchTexts::prepareSearch(QStringLiteral("creme brulee"), { f.c }, [&] { ++second; }));
    ASSERT_TRUE(ns::waitUntil([&] { return first == 1 && second == 1; }));
    EXPECT_TRUE(ns::waitForPostedEvents());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
}
