#pragma once

#include "model/RZManagedObject.h"

#include <QDateTime>
#include <QList>

class RZFacetPermutation;
class RZManualCase;
class RZNoteFacet;
class RZStudyEvent;
class RZTag;

// A note: facets in order, tags, study events and the prompts asked of it.
class RZNote : public RZManagedObject
{
public:
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    QDateTime lastModifiedDate() const;
    void setLastModifiedDate(const QDateTime &value);
    float orderPriority() const;
    void setOrderPriority(float value);
    bool isTrash() const;
    void setIsTrash(bool value);
    bool isFlagged() const;
    void setIsFlagged(bool value);
    bool appearsInSlideshows() const;
    void setAppearsInSlideshows(bool value);
    bool wasInLastImport() const;
    void setWasInLastImport(bool value);
    int numberOfResponses() const;
    void setNumberOfResponses(int value);
    int numberOfCorrectResponses() const;
    void setNumberOfCorrectResponses(int value);
    int numberOfIncorrectResponses() const;
    void setNumberOfIncorrectResponses(int value);
    int numberOfConsecutiveCorrectResponses() const;
    void setNumberOfConsecutiveCorrectResponses(int value);
    int numberOfConsecutiveIncorrectResponses() const;
    void setNumberOfConsecutiveIncorrectResponses(int value);
    QDateTime mostRecentlyStudiedDate() const;
    void setMostRecentlyStudiedDate(const QDateTime &value);
    float oneMonthRetentionAtLastUpdate() const;
    void setOneMonthRetentionAtLastUpdate(float value);
    float oneYearRetentionAtLastUpdate() const;
    void setOneYearRetentionAtLastUpdate(float value);
    QDateTime dateOfLastRetentionUpdate() const;
    void setDateOfLastRetentionUpdate(const QDateTime &value);
    RZManualCase *manualCase() const;
    void setManualCase(RZManualCase *object);
    QList<RZNoteFacet *> noteFacets() const;
    void setNoteFacets(const QList<RZNoteFacet *> &objects);
    void addNoteFacetsObject(RZNoteFacet *object);
    void removeNoteFacetsObject(RZNoteFacet *object);
    void insertObjectInNoteFacetsAtIndex(RZNoteFacet *object, qsizetype index);
    QList<RZTag *> tags() const;
    void setTags(const QList<RZTag *> &objects);
    void addTagsObject(RZTag *object);
    void removeTagsObject(RZTag *object);
    QList<RZStudyEvent *> studyEvents() const;
    void setStudyEvents(const QList<RZStudyEvent *> &objects);
    void addStudyEventsObject(RZStudyEvent *object);
    void removeStudyEventsObject(RZStudyEvent *object);
    QList<RZFacetPermutation *> facetPermutations() const;
    void setFacetPermutations(const QList<RZFacetPermutation *> &objects);
    void addFacetPermutationsObject(RZFacetPermutation *object);
    void removeFacetPermutationsObject(RZFacetPermutation *object);
};
