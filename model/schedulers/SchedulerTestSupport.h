/*
 * Builds dates, answer lists and due prompts for the scheduler tests. utc() and local() both
 * answer in UTC, so a zone matters only for which instant is meant. answers() turns day offsets
 * into study events by way of afterDays(), and StackPrompts owns the progresses that its prompts
 * point to.
 */
#pragma once

#include "model/schedulers/RZStudyEventValue.h"

#include <QDateTime>
#include <QTimeZone>
#include <initializer_list>

namespace schedulertest
{

inline QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

inline QDateTime local(const QTimeZone &zone, int year, int month, int day, int hour = 0, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), zone).toUTC();
}

inline QTimeZone berlin()
{
    return QTimeZone("Europe/Berlin");
}

// Adds elapsed days of 24 hours, not calendar days: 0.5 adds 43,200,000 ms. Fractions of a
// millisecond are cut off.
inline QDateTime afterDays(const QDateTime &date, double days)
{
    return date.addMSecs(qint64(days * 86400.0 * 1000.0));
}

// An answer `days` after `begin` (fractions allowed).
struct Answer {
    double days;
    bool correct;
};

inline RZStudyEventValues answers(const QDateTime &begin, std::initializer_list<Answer> list)
{
    RZStudyEventValues events;
    for (const Answer &answer : list)
        events.append({ afterDays(begin, answer.days), answer.correct, false });
    return events;
}

} // namespace schedulertest

#include "model/schedulers/RZDuePrompt.h"
#include "model/schedulers/RZScheduleProgress.h"

#include <QStringList>
#include <memory>
#include <vector>

namespace schedulertest
{

// The prompts of a stack for the due selections, with the progresses they point to.
struct StackPrompts {
    std::vector<std::unique_ptr<RZScheduleProgress>> progresses;
    QList<RZDuePrompt> prompts;

    void add(const QString &uniqueId, const QString &note, std::unique_ptr<RZScheduleProgress> progress,
        qint64 studyEventCount = 0, bool isDue = false)
    {
        // The raw pointer has to be taken before the move empties the unique_ptr. It stays valid
        // when the vector grows, because only the unique_ptrs move and not the progresses.
        prompts.append({ uniqueId, note, progress.get(), studyEventCount, isDue });
        progresses.push_back(std::move(progress));
    }

    // The uniqueIds of the prompts flagged due, in list order.
    QStringList dueIds() const
    {
        QStringList ids;
        for (const RZDuePrompt &prompt : prompts) {
            if (prompt.isDueForStudy)
                ids.append(prompt.uniqueId);
        }
        return ids;
    }
};

} // namespace schedulertest
