/*
 * Fills a printf-style format in one scan from left to right, taking the values only from the
 * given list.
 */
#include "editor/RZEditorTexts.h"

namespace rzeditor
{

QString withNumbers(const QString &format, std::initializer_list<qint64> numbers)
{
    QString text;
    auto next = numbers.begin();
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%') || i + 1 >= format.size()) {
            text.append(c);
            continue;
        }
        const QStringView rest = QStringView(format).mid(i + 1);
        if (rest.startsWith(QLatin1Char('%'))) {
            text.append(QLatin1Char('%'));
            i += 1;
        } else if (rest.startsWith(QLatin1String("ld")) || rest.startsWith(QLatin1Char('d'))) {
            // When the numbers run out the placeholder is dropped: "%d of %d" with 3 alone gives
            // "3 of ".
            if (next != numbers.end())
                text.append(QString::number(*next++));
            i += rest.startsWith(QLatin1Char('l')) ? 2 : 1;
        } else {
            // Only the percent sign is copied here; what follows it comes with the next turns.
            text.append(c);
        }
    }
    return text;
}

} // namespace rzeditor
