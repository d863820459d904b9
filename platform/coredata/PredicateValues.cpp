#include "platform/coredata/PredicateValues.h"

#include <QDateTime>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace ns
{

using namespace values;

namespace
{

int sign(qint64 difference)
{
    return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
}

std::optional<int> compareNumbers(const QVariant &left, const QVariant &right)
{
    if (isInteger(left) && isInteger(right)) {
        const qint64 a = left.toLongLong();
        const qint64 b = right.toLongLong();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    const double a = left.toDouble();
    const double b = right.toDouble();
    if (std::isnan(a) || std::isnan(b))
        return std::nullopt;
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool isMark(QChar character)
{
    const QChar::Category category = character.category();
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
        || category == QChar::Mark_Enclosing;
}

// The folding as defined, over the whole string at once.
QString foldedWhole(const QString &string, ComparisonPredicateOptions options)
{
    QString folded = string;
    if (options.testFlag(ComparisonPredicateOption::DiacriticInsensitive)) {
        const QString decomposed = folded.normalized(QString::NormalizationForm_D);
        folded.clear();
        folded.reserve(decomposed.size());
        for (const QChar character : decomposed) {
            if (!isMark(character))
                folded.append(character);
        }
        folded = folded.normalized(QString::NormalizationForm_C);
    }
    if (options.testFlag(ComparisonPredicateOption::CaseInsensitive))
        folded = folded.toCaseFolded();
    return folded;
}

// Folding a long text whole takes minutes: the decomposition moves the rest of the text for
// every character it decomposes. A text folds as the pieces it is cut into do when each cut
// comes before a unit that nothing before it combines with: a starter that is no mark and no
// conjoining jamo, and decomposes into such a starter or a leading jamo. Most units are such
// and fold to one unit by themselves; that folding is worked out once per unit, as it is met,
// and kept per set of options. The other units fold in small pieces together with the unit
// before them, which may be what they combine with.
constexpr quint32 kFoldsAlone = 0x10000;
constexpr quint32 kFoldsWithNeighbours = 0x20000;
constexpr qsizetype kUnits = 0x10000;

bool isConjoiningJamo(char16_t unit)
{
    return (unit >= 0x1100 && unit <= 0x11FF) || (unit >= 0xA960 && unit <= 0xA97F)
        || (unit >= 0xD7B0 && unit <= 0xD7FF);
}

bool isLeadingJamo(char16_t unit)
{
    return unit >= 0x1100 && unit <= 0x1112;
}

// A starter that no character before it composes with.
bool isPlainStarter(QChar character)
{
    return !character.isSurrogate() && !isMark(character) && character.combiningClass() == 0
        && !isConjoiningJamo(character.unicode());
}

// kFoldsAlone with the unit it folds to, or kFoldsWithNeighbours.
quint32 classifiedUnit(char16_t unit, ComparisonPredicateOptions options)
{
    const QChar character(unit);
    if (!isPlainStarter(character))
        return kFoldsWithNeighbours;
    // A Hangul syllable decomposes into jamo beginning with a leading one, which nothing before
    // it composes with either.
    const QString decomposed = QString(character).normalized(QString::NormalizationForm_D);
    if (decomposed.isEmpty() || !(isPlainStarter(decomposed.at(0)) || isLeadingJamo(decomposed.at(0).unicode())))
        return kFoldsWithNeighbours;
    const QString folded = foldedWhole(QString(character), options);
    if (folded.size() != 1 || !isPlainStarter(folded.at(0)))
        return kFoldsWithNeighbours;
    return kFoldsAlone | folded.at(0).unicode();
}

// One table per set of options, its entries 0 until their unit is met; threads that meet a
// unit at once store the same value.
std::atomic<quint32> *unitFoldsFor(ComparisonPredicateOptions options)
{
    static std::array<std::atomic<quint32>, kUnits> caseFolds;
    static std::array<std::atomic<quint32>, kUnits> diacriticFolds;
    static std::array<std::atomic<quint32>, kUnits> bothFolds;
    if (options == ComparisonPredicateOption::CaseInsensitive)
        return caseFolds.data();
    if (options == ComparisonPredicateOption::DiacriticInsensitive)
        return diacriticFolds.data();
    return bothFolds.data();
}

quint32 unitFold(std::atomic<quint32> *folds, char16_t unit, ComparisonPredicateOptions options)
{
    quint32 fold = folds[unit].load(std::memory_order_relaxed);
    if (fold == 0) {
        fold = classifiedUnit(unit, options);
        folds[unit].store(fold, std::memory_order_relaxed);
    }
    return fold;
}

bool hasLoneSurrogate(const QString &text)
{
    for (qsizetype at = 0; at < text.size(); ++at) {
        if (text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
            ++at;
        else if (text.at(at).isSurrogate())
            return true;
    }
    return false;
}

} // namespace

QString foldedString(const QString &string, ComparisonPredicateOptions options)
{
    constexpr ComparisonPredicateOptions folding
        = ComparisonPredicateOption::CaseInsensitive | ComparisonPredicateOption::DiacriticInsensitive;
    options &= folding;
    if (!options)
        return string;
    std::atomic<quint32> *folds = unitFoldsFor(options);
    const qsizetype size = string.size();
    const auto *units = reinterpret_cast<const char16_t *>(string.constData());
    QString folded;
    folded.reserve(size);
    qsizetype at = 0;
    while (at < size) {
        qsizetype end = at;
        while (end < size && (unitFold(folds, units[end], options) & kFoldsAlone))
            ++end;
        // The unit before one that folds with its neighbours goes into their piece: it may be
        // what they compose with.
        const qsizetype alone = end < size && end > at ? end - 1 : end;
        const qsizetype written = folded.size();
        folded.resize(written + (alone - at));
        char16_t *out = reinterpret_cast<char16_t *>(folded.data()) + written;
        for (qsizetype unit = at; unit < alone; ++unit)
            *out++ = char16_t(folds[units[unit]].load(std::memory_order_relaxed));
        if (alone == size)
            break;
        qsizetype pieceEnd = end + 1;
        while (pieceEnd < size && !(unitFold(folds, units[pieceEnd], options) & kFoldsAlone))
            ++pieceEnd;
        const QString piece = string.mid(alone, pieceEnd - alone);
        // After a character that changed, case folding turns a lone surrogate into U+FFFD,
        // which depends on all that came before it.
        if (hasLoneSurrogate(piece))
            return foldedWhole(string, options);
        folded.append(foldedWhole(piece, options));
        at = pieceEnd;
    }
    return folded;
}

bool valuesEqual(const QVariant &left, const QVariant &right, ComparisonPredicateOptions options)
{
    if (isNil(left) || isNil(right))
        return isNil(left) && isNil(right);
    if (isNumber(left) && isNumber(right))
        return compareNumbers(left, right) == 0;
    if (isString(left) && isString(right))
        return foldedString(left.toString(), options) == foldedString(right.toString(), options);
    if (isList(left) && isList(right)) {
        const QVariantList a = left.toList();
        const QVariantList b = right.toList();
        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
            [options](const QVariant &x, const QVariant &y) { return valuesEqual(x, y, options); });
    }
    if (isObject(left) && isObject(right))
        return left.value<KeyValueCoding *>() == right.value<KeyValueCoding *>();
    if (left.typeId() != right.typeId())
        return false;
    return left == right;
}

std::optional<int> compareValues(const QVariant &left, const QVariant &right, ComparisonPredicateOptions options)
{
    if (isNil(left) || isNil(right))
        return std::nullopt;
    if (isNumber(left) && isNumber(right))
        return compareNumbers(left, right);
    if (isString(left) && isString(right))
        return sign(QString::compare(foldedString(left.toString(), options), foldedString(right.toString(), options)));
    if (left.typeId() == QMetaType::QDateTime && right.typeId() == QMetaType::QDateTime) {
        const QDateTime a = left.toDateTime();
        const QDateTime b = right.toDateTime();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    if (left.typeId() == QMetaType::QByteArray && right.typeId() == QMetaType::QByteArray)
        return sign(left.toByteArray().compare(right.toByteArray()));
    return std::nullopt;
}

bool likeMatches(const QString &string, const QString &pattern, ComparisonPredicateOptions options)
{
    // Matched over code points so that '?' never splits a surrogate pair.
    const QList<uint> text = foldedString(string, options).toUcs4();
    const QList<uint> raw = foldedString(pattern, options).toUcs4();

    struct Token {
        enum Kind { Literal, AnyOne, AnyRun } kind;
        uint character;
    };
    QList<Token> tokens;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size())
            tokens.append({ Token::Literal, raw[++i] });
        else if (raw[i] == '*')
            tokens.append({ Token::AnyRun, 0 });
        else if (raw[i] == '?')
            tokens.append({ Token::AnyOne, 0 });
        else
            tokens.append({ Token::Literal, raw[i] });
    }

    // Greedy matching that backtracks only to the last '*': linear in practice, and never
    // exponential whatever the pattern.
    qsizetype t = 0;
    qsizetype p = 0;
    qsizetype starToken = -1;
    qsizetype starText = 0;
    while (t < text.size()) {
        if (p < tokens.size() && tokens[p].kind == Token::AnyRun) {
            starToken = p++;
            starText = t;
        } else if (p < tokens.size() && (tokens[p].kind == Token::AnyOne || tokens[p].character == text[t])) {
            ++p;
            ++t;
        } else if (starToken >= 0) {
            p = starToken + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < tokens.size() && tokens[p].kind == Token::AnyRun)
        ++p;
    return p == tokens.size();
}

} // namespace ns
