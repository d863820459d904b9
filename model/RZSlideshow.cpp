/*
 * Keeps one shared study session in the managed object context: finds or creates it, merges
 * duplicates, and stores its settings by key. The occurrences are read from a relationship,
 * sorted, and narrowed to those that can be shown. Both the narrowing and the completion check
 * first resolve the notes of all slide sets together, then ask each occurrence whether it can be
 * shown. Creation and completion are kept out of the undo history. The creation date is set on
 * insert, or on fetch when it is missing, because merging decides by it.
 */
#include "model/RZSlideshow.h"

#include "model/RZEarlierCreatedMerge.h"
#include "model/RZSlideSet.h"
#include "model/RZSlideSetOccurrence.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/UndoSuppression.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/LocalizedString.h"

#include <QLoggingCategory>
#include <algorithm>

namespace
{

Q_LOGGING_CATEGORY(lcSlideshow, "tavlora.model.slideshow")

} // namespace

std::optional<ns::FetchRequest> RZSlideshow::sharedSlideshowFetchRequest(ns::ManagedObjectContext *context)
{
    if (!context)
        return std::nullopt;
    ns::FetchRequest request(kEntityName);
    request.setPredicate(
        ns::Predicate::predicateWithFormat(QStringLiteral("uniqueId == %@"), { kSharedSlideshowIdentifier }));
    request.setSortDescriptors({ ns::SortDescriptor(QStringLiteral("uniqueId"), true) });
    return request;
}

RZSlideshow *RZSlideshow::sharedSlideshowInManagedObjectContext(ns::ManagedObjectContext *context)
{
    const std::optional<ns::FetchRequest> request = sharedSlideshowFetchRequest(context);
    if (!request)
        return nullptr;
    ns::Error error;
    const QList<ns::ManagedObject *> found = context->executeFetchRequest(*request, &error);
    if (error)
        qCWarning(lcSlideshow).noquote() << "Could not fetch the shared slideshow:" << error.debugDescription();
    // Walks from the back, so with several matches the last one that really is an RZSlideshow
    // wins; an object of another class is passed over.
    for (auto object = found.crbegin(); object != found.crend(); ++object) {
        if (auto *slideshow = dynamic_cast<RZSlideshow *>(*object))
            return slideshow;
    }
    // Lives until the method returns and so covers both the insert and the identifier. Without it
    // an undo could take the shared slideshow away again.
    const ns::UndoSuppression making(context);
    auto *slideshow = context->insertNewObject<RZSlideshow>(kEntityName);
    // This is the value the fetch above looks for; without it the next call would find nothing and
    // insert another slideshow.
    if (slideshow)
        slideshow->setUniqueId(kSharedSlideshowIdentifier);
    return slideshow;
}

void RZSlideshow::performPostMergeUpdateInManagedObjectContext(ns::ManagedObjectContext *context)
{
    if (!context)
        return;
    // Only the entity and the key are named here; which of two slideshows survives is decided in
    // mergeObject, passed as the callback.
    enforceUniquenessOfKeyInManagedObjectContext(kEntityName, QStringLiteral("uniqueId"), context, &mergeObject);
}

RZManagedObject *RZSlideshow::mergeObject(RZManagedObject *first, RZManagedObject *second)
{
    qCInfo(lcSlideshow) << "Deleting extraneous RZSlideshow objects";
    return rz::keepEarlierCreatedObject(first, second);
}

// Settings not listed here, such as noteSource, noteOrder and maximumNotes, keep their values, so
// a caller that needs them changed must set them itself.
void RZSlideshow::resetStandardSlideshowPropertiesToDefaults()
{
    setMultipleChoiceQuiz(false);
    setLimitNotes(false);
    setPromptSelectionMode(0);
    setResponseSelectionMode(-1);
}

void RZSlideshow::updateCompletionState()
{
    // Completion goes one way here: a grade taken back later does not reopen the session.
    if (completionState() == RZSlideshowCompletionStateComplete)
        return;
    const QList<RZSlideSetOccurrence *> occurrences = slideSetOccurrences();
    // Done before the loop because a slide set that has not looked up its note does so by itself
    // when the note is first needed, which would mean a fetch for each one.
    RZSlideSet::resolveNotesOfSlideSets(RZSlideSetOccurrence::slideSetsOfOccurrences(occurrences));
    for (const RZSlideSetOccurrence *occurrence : occurrences) {
        // This also guarantees a non-null slide set for the next check.
        if (!occurrence->canBeShown())
            continue;
        // Seen is kept per occurrence, the grade per slide set. A repeat of a slide set that is
        // already graded therefore still holds the session open until the repeat itself has been
        // seen. The first open occurrence settles the answer.
        if (!occurrence->hasBeenSeen() || !occurrence->slideSet()->hasBeenGraded())
            return;
    }
    // Also reached when there are no occurrences or none can be shown, so an empty session becomes
    // complete.
    const ns::UndoSuppression completing(ns::ManagedObject::managedObjectContext());
    setCompletionState(RZSlideshowCompletionStateComplete);
}

QList<RZSlideSetOccurrence *> RZSlideshow::orderedSlideSetOccurrences() const
{
    QList<RZSlideSetOccurrence *> occurrences = slideSetOccurrences();
    // Sorts the list to be returned; the relationship itself is not changed.
    std::sort(occurrences.begin(), occurrences.end(), &RZSlideSetOccurrence::isOrderedBefore);
    return occurrences;
}

QList<RZSlideSetOccurrence *> RZSlideshow::orderedAndCompleteSlideSetOccurrences() const
{
    QList<RZSlideSetOccurrence *> occurrences = orderedSlideSetOccurrences();
    RZSlideSet::resolveNotesOfSlideSets(RZSlideSetOccurrence::slideSetsOfOccurrences(occurrences));
    // The filter keeps the relative order, so the result is still sorted. The occurrences stay in
    // the relationship; they are only left out of this list.
    occurrences.removeIf([](const RZSlideSetOccurrence *occurrence) { return !occurrence->canBeShown(); });
    return occurrences;
}

QList<RZSlideSet *> RZSlideshow::slideSets() const
{
    // Sorting first makes the first occurrence of a slide set its earliest place in the session.
    return RZSlideSetOccurrence::slideSetsOfOccurrences(orderedSlideSetOccurrences());
}

bool RZSlideshow::validateValue(QVariant *value, const QString &key, ns::Error *error)
{
    if (key != QLatin1String("maximumNotes"))
        return RZManagedObject::validateValue(value, key, error);
    bool isNumber = false;
    // A null pointer or an invalid variant leaves isNumber false, and text that is not a number
    // makes toLongLong set it to false, so these are refused just as 0 and -3 are. The smallest
    // limit that passes is 1. The value is only read, not converted in place.
    const qint64 limit = value && value->isValid() ? value->toLongLong(&isNumber) : 0;
    if (isNumber && limit > 0)
        return true;
    ns::setError(error,
        ns::Error::withDescription(RZErrorDomain, RZErrorCodeNotesLimitTooSmall,
            RZLocalizedString(QStringLiteral("The notes limit must be a number greater than or equal to one."))));
    return false;
}

void RZSlideshow::awakeFromInsert()
{
    RZManagedObject::awakeFromInsert();
    // Merging compares this date, so it must be there from the start.
    setCreationDate(ns::Clock::now());
}

void RZSlideshow::awakeFromFetch()
{
    RZManagedObject::awakeFromFetch();
    // A stored slideshow without a date gets the time of this fetch. A valid date must stay as it
    // is: a newer one would make the slideshow lose a merge that it should win by age.
    if (!creationDate().isValid())
        setCreationDate(ns::Clock::now());
}

QDateTime RZSlideshow::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZSlideshow::setCreationDate(const QDateTime &value)
{
    // An invalid date is stored as an empty variant, which reads back as an invalid date and is
    // then filled in by awakeFromFetch.
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

int RZSlideshow::noteSource() const
{
    // An empty value converts to 0, here RZSlideshowNoteSourceAllNotes. The other int getters
    // convert in the same way, so an empty noteOrder means shuffled.
    return valueForKey(QStringLiteral("noteSource")).toInt();
}

void RZSlideshow::setNoteSource(int value)
{
    // Widened to qint64 as in the other int setters here, so these settings are all handed over as
    // one type.
    setValue(qint64(value), QStringLiteral("noteSource"));
}

bool RZSlideshow::onlyDueNotes() const
{
    return valueForKey(QStringLiteral("onlyDueNotes")).toBool();
}

void RZSlideshow::setOnlyDueNotes(bool value)
{
    setValue(value, QStringLiteral("onlyDueNotes"));
}

int RZSlideshow::noteOrder() const
{
    return valueForKey(QStringLiteral("noteOrder")).toInt();
}

void RZSlideshow::setNoteOrder(int value)
{
    setValue(qint64(value), QStringLiteral("noteOrder"));
}

bool RZSlideshow::groupNotesByCase() const
{
    return valueForKey(QStringLiteral("groupNotesByCase")).toBool();
}

void RZSlideshow::setGroupNotesByCase(bool value)
{
    setValue(value, QStringLiteral("groupNotesByCase"));
}

bool RZSlideshow::limitNotes() const
{
    // Separate from maximumNotes: switching the limit off leaves the number in place for when it
    // is switched on again.
    return valueForKey(QStringLiteral("limitNotes")).toBool();
}

void RZSlideshow::setLimitNotes(bool value)
{
    setValue(value, QStringLiteral("limitNotes"));
}

int RZSlideshow::maximumNotes() const
{
    return valueForKey(QStringLiteral("maximumNotes")).toInt();
}

void RZSlideshow::setMaximumNotes(int value)
{
    // Does not check the range. A limit of 0 can be set here and is refused by validateValue,
    // which runs on save.
    setValue(qint64(value), QStringLiteral("maximumNotes"));
}

int RZSlideshow::noteFillMode() const
{
    return valueForKey(QStringLiteral("noteFillMode")).toInt();
}

void RZSlideshow::setNoteFillMode(int value)
{
    setValue(qint64(value), QStringLiteral("noteFillMode"));
}

int RZSlideshow::promptSelectionMode() const
{
    return valueForKey(QStringLiteral("promptSelectionMode")).toInt();
}

void RZSlideshow::setPromptSelectionMode(int value)
{
    setValue(qint64(value), QStringLiteral("promptSelectionMode"));
}

int RZSlideshow::responseSelectionMode() const
{
    return valueForKey(QStringLiteral("responseSelectionMode")).toInt();
}

void RZSlideshow::setResponseSelectionMode(int value)
{
    setValue(qint64(value), QStringLiteral("responseSelectionMode"));
}

bool RZSlideshow::multipleChoiceQuiz() const
{
    return valueForKey(QStringLiteral("multipleChoiceQuiz")).toBool();
}

void RZSlideshow::setMultipleChoiceQuiz(bool value)
{
    setValue(value, QStringLiteral("multipleChoiceQuiz"));
}

bool RZSlideshow::shuffleWrongChoices() const
{
    return valueForKey(QStringLiteral("shuffleWrongChoices")).toBool();
}

void RZSlideshow::setShuffleWrongChoices(bool value)
{
    setValue(value, QStringLiteral("shuffleWrongChoices"));
}

int RZSlideshow::defaultGrade() const
{
    return valueForKey(QStringLiteral("defaultGrade")).toInt();
}

void RZSlideshow::setDefaultGrade(int value)
{
    setValue(qint64(value), QStringLiteral("defaultGrade"));
}

bool RZSlideshow::gradingAdvancesImmediately() const
{
    return valueForKey(QStringLiteral("gradingAdvancesImmediately")).toBool();
}

void RZSlideshow::setGradingAdvancesImmediately(bool value)
{
    setValue(value, QStringLiteral("gradingAdvancesImmediately"));
}

bool RZSlideshow::repeatWrongNotesThroughout() const
{
    return valueForKey(QStringLiteral("repeatWrongNotesThroughout")).toBool();
}

void RZSlideshow::setRepeatWrongNotesThroughout(bool value)
{
    setValue(value, QStringLiteral("repeatWrongNotesThroughout"));
}

bool RZSlideshow::repeatWrongNotesAtEnd() const
{
    return valueForKey(QStringLiteral("repeatWrongNotesAtEnd")).toBool();
}

void RZSlideshow::setRepeatWrongNotesAtEnd(bool value)
{
    setValue(value, QStringLiteral("repeatWrongNotesAtEnd"));
}

bool RZSlideshow::animateTransitions() const
{
    return valueForKey(QStringLiteral("animateTransitions")).toBool();
}

void RZSlideshow::setAnimateTransitions(bool value)
{
    setValue(value, QStringLiteral("animateTransitions"));
}

int RZSlideshow::completionState() const
{
    return valueForKey(QStringLiteral("completionState")).toInt();
}

void RZSlideshow::setCompletionState(int value)
{
    // A plain store: it does not look at the occurrences and does not suppress undo, unlike
    // updateCompletionState. It is also the way out of the complete state.
    setValue(qint64(value), QStringLiteral("completionState"));
}

QList<RZSlideSetOccurrence *> RZSlideshow::slideSetOccurrences() const
{
    // In no promised order; use orderedSlideSetOccurrences where the place in the session matters.
    return objectsOfClassForKey<RZSlideSetOccurrence>(QStringLiteral("slideSetOccurrences"));
}

void RZSlideshow::setSlideSetOccurrences(const QList<RZSlideSetOccurrence *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("slideSetOccurrences"));
}

void RZSlideshow::addSlideSetOccurrencesObject(RZSlideSetOccurrence *object)
{
    addObject(object, QStringLiteral("slideSetOccurrences"));
}

void RZSlideshow::removeSlideSetOccurrencesObject(RZSlideSetOccurrence *object)
{
    removeObject(object, QStringLiteral("slideSetOccurrences"));
}

RZSlideSetOccurrence *RZSlideshow::selectedSlideSetOccurrence() const
{
    return objectOfClassForKey<RZSlideSetOccurrence>(QStringLiteral("selectedSlideSetOccurrence"));
}

void RZSlideshow::setSelectedSlideSetOccurrence(RZSlideSetOccurrence *object)
{
    setObjectForKey(object, QStringLiteral("selectedSlideSetOccurrence"));
}
