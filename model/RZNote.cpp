#include "model/RZNote.h"

#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "model/RZTag.h"

QDateTime RZNote::creationDate() const
{
    return valueForKey(QStringLiteral("creationDate")).toDateTime();
}

void RZNote::setCreationDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("creationDate"));
}

QDateTime RZNote::lastModifiedDate() const
{
    return valueForKey(QStringLiteral("lastModifiedDate")).toDateTime();
}

void RZNote::setLastModifiedDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("lastModifiedDate"));
}

float RZNote::orderPriority() const
{
    return valueForKey(QStringLiteral("orderPriority")).toFloat();
}

void RZNote::setOrderPriority(float value)
{
    setValue(double(value), QStringLiteral("orderPriority"));
}

bool RZNote::isTrash() const
{
    return valueForKey(QStringLiteral("isTrash")).toBool();
}

void RZNote::setIsTrash(bool value)
{
    setValue(value, QStringLiteral("isTrash"));
}

bool RZNote::isFlagged() const
{
    return valueForKey(QStringLiteral("isFlagged")).toBool();
}

void RZNote::setIsFlagged(bool value)
{
    setValue(value, QStringLiteral("isFlagged"));
}

bool RZNote::appearsInSlideshows() const
{
    return valueForKey(QStringLiteral("appearsInSlideshows")).toBool();
}

void RZNote::setAppearsInSlideshows(bool value)
{
    setValue(value, QStringLiteral("appearsInSlideshows"));
}

bool RZNote::wasInLastImport() const
{
    return valueForKey(QStringLiteral("wasInLastImport")).toBool();
}

void RZNote::setWasInLastImport(bool value)
{
    setValue(value, QStringLiteral("wasInLastImport"));
}

int RZNote::numberOfResponses() const
{
    return valueForKey(QStringLiteral("numberOfResponses")).toInt();
}

void RZNote::setNumberOfResponses(int value)
{
    setValue(qint64(value), QStringLiteral("numberOfResponses"));
}

int RZNote::numberOfCorrectResponses() const
{
    return valueForKey(QStringLiteral("numberOfCorrectResponses")).toInt();
}

void RZNote::setNumberOfCorrectResponses(int value)
{
    setValue(qint64(value), QStringLiteral("numberOfCorrectResponses"));
}

int RZNote::numberOfIncorrectResponses() const
{
    return valueForKey(QStringLiteral("numberOfIncorrectResponses")).toInt();
}

void RZNote::setNumberOfIncorrectResponses(int value)
{
    setValue(qint64(value), QStringLiteral("numberOfIncorrectResponses"));
}

int RZNote::numberOfConsecutiveCorrectResponses() const
{
    return valueForKey(QStringLiteral("numberOfConsecutiveCorrectResponses")).toInt();
}

void RZNote::setNumberOfConsecutiveCorrectResponses(int value)
{
    setValue(qint64(value), QStringLiteral("numberOfConsecutiveCorrectResponses"));
}

int RZNote::numberOfConsecutiveIncorrectResponses() const
{
    return valueForKey(QStringLiteral("numberOfConsecutiveIncorrectResponses")).toInt();
}

void RZNote::setNumberOfConsecutiveIncorrectResponses(int value)
{
    setValue(qint64(value), QStringLiteral("numberOfConsecutiveIncorrectResponses"));
}

QDateTime RZNote::mostRecentlyStudiedDate() const
{
    return valueForKey(QStringLiteral("mostRecentlyStudiedDate")).toDateTime();
}

void RZNote::setMostRecentlyStudiedDate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("mostRecentlyStudiedDate"));
}

float RZNote::oneMonthRetentionAtLastUpdate() const
{
    return valueForKey(QStringLiteral("oneMonthRetentionAtLastUpdate")).toFloat();
}

void RZNote::setOneMonthRetentionAtLastUpdate(float value)
{
    setValue(double(value), QStringLiteral("oneMonthRetentionAtLastUpdate"));
}

float RZNote::oneYearRetentionAtLastUpdate() const
{
    return valueForKey(QStringLiteral("oneYearRetentionAtLastUpdate")).toFloat();
}

void RZNote::setOneYearRetentionAtLastUpdate(float value)
{
    setValue(double(value), QStringLiteral("oneYearRetentionAtLastUpdate"));
}

QDateTime RZNote::dateOfLastRetentionUpdate() const
{
    return valueForKey(QStringLiteral("dateOfLastRetentionUpdate")).toDateTime();
}

void RZNote::setDateOfLastRetentionUpdate(const QDateTime &value)
{
    setValue(value.isValid() ? QVariant(value) : QVariant(), QStringLiteral("dateOfLastRetentionUpdate"));
}

RZManualCase *RZNote::manualCase() const
{
    return objectOfClassForKey<RZManualCase>(QStringLiteral("manualCase"));
}

void RZNote::setManualCase(RZManualCase *object)
{
    setObjectForKey(object, QStringLiteral("manualCase"));
}

QList<RZNoteFacet *> RZNote::noteFacets() const
{
    return objectsOfClassForKey<RZNoteFacet>(QStringLiteral("noteFacets"));
}

void RZNote::setNoteFacets(const QList<RZNoteFacet *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("noteFacets"));
}

void RZNote::addNoteFacetsObject(RZNoteFacet *object)
{
    addObject(object, QStringLiteral("noteFacets"));
}

void RZNote::removeNoteFacetsObject(RZNoteFacet *object)
{
    removeObject(object, QStringLiteral("noteFacets"));
}

void RZNote::insertObjectInNoteFacetsAtIndex(RZNoteFacet *object, qsizetype index)
{
    insertObject(object, index, QStringLiteral("noteFacets"));
}

QList<RZTag *> RZNote::tags() const
{
    return objectsOfClassForKey<RZTag>(QStringLiteral("tags"));
}

void RZNote::setTags(const QList<RZTag *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("tags"));
}

void RZNote::addTagsObject(RZTag *object)
{
    addObject(object, QStringLiteral("tags"));
}

void RZNote::removeTagsObject(RZTag *object)
{
    removeObject(object, QStringLiteral("tags"));
}

QList<RZStudyEvent *> RZNote::studyEvents() const
{
    return objectsOfClassForKey<RZStudyEvent>(QStringLiteral("studyEvents"));
}

void RZNote::setStudyEvents(const QList<RZStudyEvent *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("studyEvents"));
}

void RZNote::addStudyEventsObject(RZStudyEvent *object)
{
    addObject(object, QStringLiteral("studyEvents"));
}

void RZNote::removeStudyEventsObject(RZStudyEvent *object)
{
    removeObject(object, QStringLiteral("studyEvents"));
}

QList<RZFacetPermutation *> RZNote::facetPermutations() const
{
    return objectsOfClassForKey<RZFacetPermutation>(QStringLiteral("facetPermutations"));
}

void RZNote::setFacetPermutations(const QList<RZFacetPermutation *> &objects)
{
    setObjectsOfClassForKey(objects, QStringLiteral("facetPermutations"));
}

void RZNote::addFacetPermutationsObject(RZFacetPermutation *object)
{
    addObject(object, QStringLiteral("facetPermutations"));
}

void RZNote::removeFacetPermutationsObject(RZFacetPermutation *object)
{
    removeObject(object, QStringLiteral("facetPermutations"));
}
