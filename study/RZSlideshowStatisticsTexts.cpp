#include "study/RZSlideshowStatisticsTexts.h"

#include "platform/foundation/LocalizedString.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdio>

namespace
{

// Whole percent, halves to even as the C library prints them (12.5 reads 12).
QString percentText(double share)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.0f%%", share * 100.0);
    return QString::fromLatin1(text);
}

// The string table's format for `key` with its unsigned conversion filled with the count,
// whatever length modifier the translation gives it: a count is 64 bits wide here.
QString countText(const QString &key, quint64 count)
{
    static const QRegularExpression conversion(QStringLiteral("%(?:l|ll|z)?u"));
    QString format = RZLocalizedString(key);
    const QRegularExpressionMatch match = conversion.match(format);
    if (match.hasMatch())
        format.replace(match.capturedStart(), match.capturedLength(), QString::number(count));
    return format;
}

} // namespace

RZSlideshowStatisticsTexts RZSlideshowStatisticsTexts::textsForCounts(
    quint64 correct, quint64 incorrect, quint64 unanswered)
{
    // A session without graded slide sets divides by one, not zero.
    const double graded = std::max(double(correct) + double(incorrect), 1.0);
    RZSlideshowStatisticsTexts texts;
    texts.percentCorrect = percentText(double(correct) / graded);
    texts.percentIncorrect = percentText(double(incorrect) / graded);
    texts.correctScore = countText(QStringLiteral("%lu"), correct);
    texts.incorrectScore = countText(QStringLiteral("%lu"), incorrect);
    texts.unstudiedScore = countText(QStringLiteral("%u Unstudied"), unanswered);
    return texts;
}
