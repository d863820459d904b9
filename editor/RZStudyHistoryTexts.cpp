/*
 * Builds the display strings of a note's study history. forNote() asks the note for dates, counts
 * and ratios, and sends the dates through dateText() and the ratios through percentText(). Missing
 * dates and a missing recent run get a wording of their own instead of an empty string.
 */
#include "editor/RZStudyHistoryTexts.h"

#include "editor/RZEditorTexts.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "platform/foundation/LocalizedString.h"

#include <cmath>

namespace
{

QString dateText(const QDateTime &date, const QString &none, const QLocale &locale)
{
    // Converted to local time before the time is dropped, since a moment near midnight can fall on
    // another day in UTC.
    return date.isValid() ? locale.toString(date.toLocalTime().date(), QLocale::LongFormat) : none;
}

} // namespace

QString RZStudyHistoryTexts::percentText(double value)
{
    // Cut, not rounded: 0.999 gives 99.9 and then 99. A NaN or infinite value passes through and
    // is shown as 0 below.
    const double percent = std::trunc(value * 100);
    return rzeditor::withNumbers(
        RZLocalizedString(QStringLiteral("%ld%%")), { std::isfinite(percent) ? qint64(percent) : 0 });
}

RZStudyHistoryTexts RZStudyHistoryTexts::forNote(const RZNote &note, const QLocale &locale)
{
    const QString neverStudied = RZLocalizedString(QStringLiteral("Never Studied"));
    RZStudyHistoryTexts texts;
    texts.lastStudied = dateText(note.mostRecentlyStudiedDate(), neverStudied, locale);
    texts.nextScheduled
        = dateText(note.nextDueForStudyDate(), RZLocalizedString(QStringLiteral("Not Scheduled")), locale);
    texts.isDue
        = note.isDueForStudy() ? RZLocalizedString(QStringLiteral("Yes")) : RZLocalizedString(QStringLiteral("No"));
    texts.timesStudied
        = rzeditor::withNumbers(RZLocalizedString(QStringLiteral("%ld")), { qint64(note.numberOfResponses()) });
    texts.ratioCorrect = percentText(note.correctResponseRatio());
    const QString run = note.recentRunDescription();
    // Only a null string counts as never studied; an empty one that isn't null would be shown as
    // it is.
    texts.recentRun = run.isNull() ? neverStudied : run;
    texts.monthRetention = percentText(note.probabilityOfRetentionAfterOneMonth());
    texts.yearRetention = percentText(note.probabilityOfRetentionAfterOneYear());
    const RZManualCase *stack = note.manualCase();
    texts.canResetSchedule = stack && stack->studyScheduler();
    return texts;
}
