/*
 * Gives a prompt its stored attributes, the values worked out from its note, and its study
 * schedule. Derived values are listed in a table by key and computed by the same methods that C++
 * callers use, so both ways agree. The schedule progress is stored as archived bytes; the
 * unarchived object is cached together with the bytes it came from, and is used only while those
 * match the attribute. An answer enters through updateScheduleForCorrectResponse, which records a
 * study event and then lets the scheduler move the progress on.
 */
#include "model/RZFacetPermutation.h"

#include "model/ModelLogging.h"
#include "model/RZDerivedValues.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "model/RZStudySchedulerUpdates.h"
#include "model/schedulers/RZScheduleProgress.h"
#include "model/schedulers/RZStudyScheduler.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchive.h"

#include <QHash>
#include <algorithm>

namespace
{

using rz::dateValue;

// Reading the progress may drop a damaged archive, as the accessors do; the object is
// never truly const, as the context owns it.
using PromptValue = QVariant (*)(RZFacetPermutation &);

// Built once, on first use. The lambdas capture nothing, so they convert to plain function
// pointers, and a key that is absent looks up as a null pointer.
const QHash<QString, PromptValue> &promptValues()
{
    static const QHash<QString, PromptValue> values = {
        { QStringLiteral("promptFacet"),
            [](RZFacetPermutation &prompt) { return ns::variantFromObject(prompt.promptFacet()); } },
        { QStringLiteral("studyEvents"),
            [](RZFacetPermutation &prompt) { return QVariant(ns::variantListFromObjects(prompt.studyEvents())); } },
        { QStringLiteral("orderedStudyEvents"),
            [](RZFacetPermutation &prompt) {
                return QVariant(ns::variantListFromObjects(prompt.orderedStudyEvents()));
            } },
        { QStringLiteral("nonResetStudyEvents"),
            [](RZFacetPermutation &prompt) {
                return QVariant(ns::variantListFromObjects(prompt.nonResetStudyEvents()));
            } },
        { QStringLiteral("postResetStudyEvents"),
            [](RZFacetPermutation &prompt) {
                return QVariant(ns::variantListFromObjects(prompt.postResetStudyEvents()));
            } },
        { QStringLiteral("nextDueForStudyDate"),
            [](RZFacetPermutation &prompt) { return dateValue(prompt.nextDueForStudyDate()); } },
        { QStringLiteral("nextDueForStudySortingDate"),
            [](RZFacetPermutation &prompt) { return dateValue(prompt.nextDueForStudySortingDate()); } },
    };
    return values;
}

} // namespace

QVariant RZFacetPermutation::valueForKey(const QString &key) const
{
    // A key missing from the table falls through to the stored attributes. The table is asked
    // first, so a derived key hides a stored attribute of the same name.
    if (const PromptValue derived = promptValues().value(key))
        return derived(const_cast<RZFacetPermutation &>(*this));
    return RZManagedObject::valueForKey(key);
}

QString RZFacetPermutation::promptFacetIdentifier() const
{
    return valueForKey(QStringLiteral("promptFacetIdentifier")).toString();
}

void RZFacetPermutation::setPromptFacetIdentifier(const QString &value)
{
    // A null string clears the attribute, while an empty one that is not null is stored as an
    // empty string.
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("promptFacetIdentifier"));
}

QByteArray RZFacetPermutation::scheduleProgressData() const
{
    return valueForKey(QStringLiteral("scheduleProgressData")).toByteArray();
}

void RZFacetPermutation::setScheduleProgressData(const QByteArray &value)
{
    // Null bytes clear the attribute, which scheduleProgress reads as having no progress.
    setValue(value.isNull() ? QVariant() : QVariant(value), QStringLiteral("scheduleProgressData"));
}

bool RZFacetPermutation::isDueForStudy() const
{
    return valueForKey(QStringLiteral("isDueForStudy")).toBool();
}

void RZFacetPermutation::setIsDueForStudy(bool value)
{
    setValue(value, QStringLiteral("isDueForStudy"));
}

RZNote *RZFacetPermutation::note() const
{
    return objectOfClassForKey<RZNote>(QStringLiteral("note"));
}

void RZFacetPermutation::setNote(RZNote *object)
{
    setObjectForKey(object, QStringLiteral("note"));
}

// The prompt keeps ownership of the result. The pointer lasts until the progress is set again, the
// stored bytes change and are read anew, or the object turns into a fault.
RZScheduleProgress *RZFacetPermutation::scheduleProgress()
{
    const QByteArray data = scheduleProgressData();
    // Null and empty byte arrays compare equal in Qt, so null is tested apart: an empty archive
    // must not pass for having none.
    const bool cacheIsCurrent = data.isNull() ? m_scheduleProgressSource.isNull()
                                              : !m_scheduleProgressSource.isNull() && data == m_scheduleProgressSource;
    if (cacheIsCurrent)
        return m_scheduleProgress.get();

    // The old object goes before the new bytes are read, so a failure below cannot leave a
    // progress that belongs to other bytes.
    m_scheduleProgress.reset();
    m_scheduleProgressSource = QByteArray();
    if (data.isNull())
        return nullptr;
    m_scheduleProgress = RZScheduleProgress::unarchivedScheduleProgress(data);
    if (!m_scheduleProgress) {
        // The next update of the prompt starts a new progress from today.
        qCWarning(lcModel) << "RZFacetPermutation: dropped the damaged schedule progress of prompt" << uniqueId();
        // Clearing the attribute keeps the same damaged bytes from being unarchived and logged
        // again at the next read.
        setScheduleProgressData(QByteArray());
        return nullptr;
    }
    m_scheduleProgressSource = data;
    return m_scheduleProgress.get();
}

// Takes ownership of the progress; null removes it. The archive is made at once, so changes made
// to the object afterwards reach the store only when it is set again.
void RZFacetPermutation::setScheduleProgress(std::unique_ptr<RZScheduleProgress> scheduleProgress)
{
    QByteArray data;
    if (scheduleProgress) {
        ns::Error error;
        data = ns::KeyedArchive::archivedData(*scheduleProgress, &error);
        if (data.isEmpty()) {
            qCWarning(lcModel) << "RZFacetPermutation: cannot archive the schedule progress of prompt" << uniqueId()
                               << ":" << error.debugDescription();
            // A progress that cannot be archived is dropped along with its bytes, so the cached
            // object and the attribute still agree.
            scheduleProgress.reset();
            data = QByteArray();
        }
    }
    m_scheduleProgress = std::move(scheduleProgress);
    // The cache and the attribute get the same bytes, so the next scheduleProgress call returns
    // this object without unarchiving it.
    m_scheduleProgressSource = data;
    setScheduleProgressData(data);
}

// Null as soon as a link from note to manual case to scheduler is missing.
std::shared_ptr<RZStudyScheduler> RZFacetPermutation::studyScheduler() const
{
    const RZNote *owner = note();
    const RZManualCase *manualCase = owner ? owner->manualCase() : nullptr;
    return manualCase ? manualCase->studyScheduler() : nullptr;
}

RZNoteFacet *RZFacetPermutation::promptFacet() const
{
    const QString identifier = promptFacetIdentifier();
    const RZNote *owner = note();
    if (identifier.isEmpty() || !owner)
        return nullptr;
    const QList<RZNoteFacet *> facets = owner->noteFacets();
    // Searches from the end, so if two facets carry the same identifier, the later one in the
    // note's list is taken.
    const auto found = std::find_if(
        facets.crbegin(), facets.crend(), [&](const RZNoteFacet *facet) { return facet->uniqueId() == identifier; });
    return found == facets.crend() ? nullptr : *found;
}

QList<RZStudyEvent *> RZFacetPermutation::studyEvents() const
{
    const RZNote *owner = note();
    if (!owner)
        return {};
    const QString identifier = promptFacetIdentifier();
    QList<RZStudyEvent *> events;
    for (RZStudyEvent *event : owner->studyEvents()) {
        // The note holds the events of all its prompts, so they are told apart by identifier. A
        // prompt without one matches events without one, since null and empty strings compare
        // equal.
        if (event->promptFacetIdentifier() == identifier)
            events.append(event);
    }
    return events;
}

QList<RZStudyEvent *> RZFacetPermutation::orderedStudyEvents() const
{
    QList<RZStudyEvent *> events = studyEvents();
    // isOrderedBefore must be a strict ordering, and events it ranks as equal may come out in
    // either order.
    std::sort(events.begin(), events.end(), &RZStudyEvent::isOrderedBefore);
    return events;
}

QList<RZStudyEvent *> RZFacetPermutation::nonResetStudyEvents() const
{
    return RZStudyEvent::nonResetStudyEventsFromStudyEvents(orderedStudyEvents());
}

QList<RZStudyEvent *> RZFacetPermutation::postResetStudyEvents() const
{
    return RZStudyEvent::postResetStudyEventsFromStudyEvents(orderedStudyEvents());
}

// Not const, because reading the progress may clear a damaged archive.
QDateTime RZFacetPermutation::nextDueForStudyDate()
{
    const RZScheduleProgress *progress = scheduleProgress();
    return progress ? progress->dueDate() : QDateTime();
}

QDateTime RZFacetPermutation::nextDueForStudySortingDate()
{
    const QDateTime dueDate = nextDueForStudyDate();
    // A prompt without a due date sorts after those with one, and sorting code has no invalid date
    // to handle.
    return dueDate.isValid() ? dueDate : distantFuture();
}

QDateTime RZFacetPermutation::distantFuture()
{
    return QDateTime(QDate(4001, 1, 1), QTime(0, 0), Qt::UTC);
}

QList<RZFacetPermutation *> RZFacetPermutation::facetPermutationsDueForStudyInManagedObjectContext(
    ns::ManagedObjectContext *context)
{
    if (!context)
        return {};
    ns::FetchRequest request(QStringLiteral("RZFacetPermutation"));
    // The lookup relies on the stored flag and compares no dates, so the flag has to be up to date
    // beforehand. Prompts of notes in the trash are left out.
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("isDueForStudy = TRUE AND note.isTrash = FALSE")));
    ns::Error error;
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(request, &error);
    // A failed fetch is logged but not reported to the caller, who gets a list made from whatever
    // came back.
    if (!error.isNull())
        qCWarning(lcModel) << "RZFacetPermutation: cannot look up the due prompts:" << error.debugDescription();
    QList<RZFacetPermutation *> prompts;
    for (ns::ManagedObject *object : found) {
        if (auto *prompt = dynamic_cast<RZFacetPermutation *>(object))
            prompts.append(prompt);
    }
    return prompts;
}

void RZFacetPermutation::updateScheduleForCorrectResponse(bool correctResponse)
{
    RZNote *owner = note();
    // The flag is cleared before the note is checked, so even a prompt without a note stops being
    // due.
    setIsDueForStudy(false);
    if (!owner)
        return;
    // The answer is recorded before the scheduler runs, so the update below can take it into
    // account.
    owner->insertStudyEventForPromptFacetIdentifier(promptFacetIdentifier(), correctResponse);
    if (const std::shared_ptr<RZStudyScheduler> scheduler = studyScheduler()) {
        // Null here also covers a damaged archive, which the call has just dropped.
        if (!scheduleProgress())
            setScheduleProgress(scheduler->newScheduleProgressForBeginDate(ns::Clock::now()));
        rz::updateScheduleProgressForFacetPermutation(*scheduler, this, owner);
    }
    // Runs with or without a scheduler, since the due flag and the events have changed in both
    // cases.
    if (RZManualCase *manualCase = owner->manualCase())
        manualCase->clearCounts();
}

void RZFacetPermutation::didTurnIntoFault()
{
    RZManagedObject::didTurnIntoFault();
    // The cached progress must not outlive the attribute values it was read from; the next read
    // unarchives it again.
    m_scheduleProgress.reset();
    m_scheduleProgressSource = QByteArray();
}
