/*
 * Checks that foldedString(), which folds a text in pieces with the help of per-unit tables, gives
 * the same result as folding the whole text at once. definedFolding() is the yardstick and works
 * the result out with plain Qt normalization and case folding. The tests hand both the same text:
 * first every UTF-16 unit among fixed neighbours, then random mixes of pieces that combine with
 * each other, then long sentences in several scripts.
 */
#include "platform/coredata/PredicateValues.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <QStringList>

using namespace ns;

namespace
{

// The three sets that fold anything, each with a unit table of its own behind foldedString().
// Without options the text comes back as it is.
constexpr ComparisonPredicateOptions kOptionSets[] = {
    ComparisonPredicateOption::CaseInsensitive,
    ComparisonPredicateOption::DiacriticInsensitive,
    ComparisonPredicateOption::CaseInsensitive | ComparisonPredicateOption::DiacriticInsensitive,
};

// What folding means, applied to the whole text at once.
QString definedFolding(const QString &text, ComparisonPredicateOptions options)
{
    QString folded = text;
    if (options.testFlag(ComparisonPredicateOption::DiacriticInsensitive)) {
        QString withoutMarks;
        for (const QChar character : folded.normalized(QString::NormalizationForm_D)) {
            const QChar::Category category = character.category();
            if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining
                && category != QChar::Mark_Enclosing)
                withoutMarks.append(character);
        }
        // Decomposition also takes Hangul syllables apart, 0xAC01 into 0x1100 0x1161 0x11A8. These
        // are no marks and stay, so the text has to be composed again to get the syllable back.
        folded = withoutMarks.normalized(QString::NormalizationForm_C);
    }
    return options.testFlag(ComparisonPredicateOption::CaseInsensitive) ? folded.toCaseFolded() : folded;
}

// Takes units as numbers because a lone surrogate such as 0xD800 has no valid UTF-8 form to write
// in a literal.
QString units(std::initializer_list<char16_t> list)
{
    QString text;
    for (const char16_t unit : list)
        text.append(QChar(unit));
    return text;
}

QString hex(const QString &text)
{
    QString shown;
    for (const QChar character : text)
        shown += QString::number(character.unicode(), 16) + QLatin1Char(' ');
    return shown;
}

// Neighbours that combine with what stands beside them: marks, conjoining jamo and lone
// surrogates, and a character whose case changes.
const QStringList &awkwardPieces()
{
    // Pieces get joined without a separator, so new combinations arise at the seams: 0x1100 before
    // 0x1161 composes to a syllable, and 0xD800 before 0xDC00 becomes a valid pair.
    static const QStringList pieces {
        units({ u'a' }),
        units({ u'A', 0x030A }),
        units({ 0x212B }),
        units({ 0x0301 }),
        units({ 0x0327, 0x0301 }),
        units({ 0x1100 }),
        units({ 0x1161 }),
        units({ 0x11A8 }),
        units({ 0xAC00 }),
        units({ 0xAC01 }),
        units({ 0x0915, 0x093C }),
        units({ 0x0B47, 0x0B3E }),
        units({ 0x0F71, 0x0F72 }),
        units({ 0x0344 }),
        units({ 0x3099 }),
        units({ 0xD834, 0xDD65 }),
        units({ 0xD83D, 0xDE00 }),
        units({ 0xD800 }),
        units({ 0xDC00 }),
        units({ 0x00DF }),
        units({ 0xFB01 }),
        units({ 0x03A3 }),
        units({ 0x0130 }),
        units({ 0x1E9B, 0x0323 }),
        units({ u' ' }),
    };
    return pieces;
}

} // namespace

TEST(PredicateValues, FoldsEveryUnitAsItsWholeTextFolds)
{
    // Each unit of the basic plane with a neighbour before or after it that may combine with it.
    // Lone surrogates, which have the whole text folded at once, are left to the mixed texts.
    const std::pair<QString, QString> neighbours[] = {
        { QString(), QString() },
        { QString(), units({ 0x0301 }) },
        { QString(), units({ 0x1161 }) },
        { QString(), units({ 0x11A8 }) },
        { units({ 0x1100 }), QString() },
        { units({ 0xAC00 }), QString() },
        { units({ u'A', 0x030A }), units({ 0x0327, 0x0301 }) },
    };
    const ComparisonPredicateOptions both
        = ComparisonPredicateOption::CaseInsensitive | ComparisonPredicateOption::DiacriticInsensitive;
    int mismatches = 0;
    constexpr char32_t kUnitsPerText = 64;
    for (char32_t first = 0; first < 0x10000; first += kUnitsPerText) {
        // A space between the neighbourhoods keeps them apart.
        QString text;
        for (char32_t unit = first; unit < first + kUnitsPerText; ++unit) {
            // For the unit 'a' the second entry gives 'a' 0x0301 and a space, which folds to "a ".
            // With 64 units and seven entries a text holds 448 such neighbourhoods.
            for (const auto &[before, after] : neighbours)
                text += before + QChar(char16_t(unit)) + after + QLatin1Char(' ');
        }
        const QString folded = foldedString(text, both);
        const QString expected = definedFolding(text, both);
        // Counting goes on after the tenth mismatch but printing stops, since one wrong rule could
        // fail many of the 1024 texts.
        if (folded != expected && ++mismatches <= 10)
            ADD_FAILURE() << "units from " << std::hex << quint32(first) << " fold to " << hex(folded).toStdString()
                          << "not " << hex(expected).toStdString();
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(PredicateValues, FoldsMixedTextsAsTheirWholeTextsFold)
{
    // The fixed seed gives the same texts on every run, so a failure can be repeated.
    QRandomGenerator random(7);
    const QStringList &pieces = awkwardPieces();
    for (const ComparisonPredicateOptions options : kOptionSets) {
        for (int round = 0; round < 20000; ++round) {
            QString text;
            // The upper bound is exclusive: a text has one to nine pieces.
            for (int count = random.bounded(1, 10); count > 0; --count)
                text += pieces.at(random.bounded(int(pieces.size())));
            ASSERT_EQ(foldedString(text, options), definedFolding(text, options))
                << hex(text).toStdString() << "under options " << int(options.toInt());
        }
    }
}

TEST(PredicateValues, FoldsLongTextsOfEveryScript)
{
    const QStringList sentences {
        QString::fromUtf8("Le c\u0153ur d\u00e9\u00e7u mais l'\u00e2me plut\u00f4t na\u00efve, Lou\u00ffs r\u00eava. "),
        QString::fromUtf8("\u0421\u044a\u0435\u0448\u044c \u0436\u0435 \u0435\u0449\u0451 \u044d\u0442\u0438\u0445 "
                          "\u043c\u044f\u0433\u043a\u0438\u0445 \u0431\u0443\u043b\u043e\u043a. "),
        QString::fromUtf8("\ud0a4\uc2a4\uc758 \uace0\uc720\uc870\uac74\uc740 \uc785\uc220\ub07c\ub9ac. "),
        QString::fromUtf8("Vi\u1ec7t Nam, \u1f08\u03b8\u1fc6\u03bd\u03b1\u03b9, STRA\u1e9eE \U0001F600. "),
    };
    // Repeating the sentences makes foldedString() switch many times between units that fold alone
    // and pieces folded with their neighbours.
    const QString text = sentences.join(QString()).repeated(100);
    for (const ComparisonPredicateOptions options : kOptionSets)
        EXPECT_EQ(foldedString(text, options), definedFolding(text, options)) << int(options.toInt());
}
