#include "platform/coredata/PredicateValues.h"

#include <QDateTime>
#include <algorithm>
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
} // namespace

QString foldedString(const QString &string, ComparisonPredicateOptions options)
{
    QString folded = string;
    if (options.testFlag(ComparisonPredicateOption::DiacriticInsensitive)) {
        const QString decomposed = folded.normalized(QString::NormalizationForm_D);
        folded.clear();
        folded.reserve(decomposed.size());
        for (const QChar character : decomposed) {
            const QChar::Category category = character.category();
            if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining
                && category != QChar::Mark_Enclosing)
                folded.append(character);
        }
        folded = folded.normalized(QString::NormalizationForm_C);
    }
    if (options.testFlag(ComparisonPredicateOption::CaseInsensitive))
        folded = folded.toCaseFolded();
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
