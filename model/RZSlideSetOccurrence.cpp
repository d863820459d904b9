/*
 * Each accessor reads or writes one value by key on the managed object, so nothing is cached here.
 * Built on them are the session's sort order, the reduction of occurrences to distinct slide sets
 * and the check whether an occurrence can be shown. RZSlideshow uses these three to order, filter
 * and complete a session.
 */
#include "model/RZSlideSetOccurrence.h"

#include "model/RZSlideSet.h"
#include "model/RZSlideshow.h"

#include <QSet>

float RZSlideSetOccurrence::orderPriority() const
{
    return valueForKey(QStringLiteral("orderPriority")).toFloat();
}

void RZSlideSetOccurrence::setOrderPriority(float value)
{
    // Every float has an exact double, so the widening does not change the priority.
    setValue(double(value), QStringLiteral("orderPriority"));
}

bool RZSlideSetOccurrence::hasBeenSeen() const
{
    return valueForKey(QStringLiteral("hasBeenSeen")).toBool();
}

void RZSlideSetOccurrence::setHasBeenSeen(bool value)
{
    setValue(value, QStringLiteral("hasBeenSeen"));
}

bool RZSlideSetOccurrence::hasBeenGraded() const
{
    return valueForKey(QStringLiteral("hasBeenGraded")).toBool();
}

void RZSlideSetOccurrence::setHasBeenGraded(bool value)
{
    setValue(value, QStringLiteral("hasBeenGraded"));
}

bool RZSlideSetOccurrence::isRepeat() const
{
    return valueForKey(QStringLiteral("isRepeat")).toBool();
}

void RZSlideSetOccurrence::setIsRepeat(bool value)
{
    setValue(value, QStringLiteral("isRepeat"));
}

RZSlideshow *RZSlideSetOccurrence::slideshow() const
{
    return objectOfClassForKey<RZSlideshow>(QStringLiteral("slideshow"));
}

void RZSlideSetOccurrence::setSlideshow(RZSlideshow *object)
{
    setObjectForKey(object, QStringLiteral("slideshow"));
}

RZSlideSet *RZSlideSetOccurrence::slideSet() const
{
    return objectOfClassForKey<RZSlideSet>(QStringLiteral("slideSet"));
}

void RZSlideSetOccurrence::setSlideSet(RZSlideSet *object)
{
    setObjectForKey(object, QStringLiteral("slideSet"));
}

RZSlideshow *RZSlideSetOccurrence::selectingSlideshow() const
{
    return objectOfClassForKey<RZSlideshow>(QStringLiteral("selectingSlideshow"));
}

void RZSlideSetOccurrence::setSelectingSlideshow(RZSlideshow *object)
{
    setObjectForKey(object, QStringLiteral("selectingSlideshow"));
}

bool RZSlideSetOccurrence::isOrderedBefore(const RZSlideSetOccurrence *a, const RZSlideSetOccurrence *b)
{
    // Equal priorities fall to uniqueId, so the order does not depend on how the list arrived:
    // priorities 2, 1, 2 with ids b, c, a sort as c, a, b.
    const float left = a->orderPriority();
    const float right = b->orderPriority();
    if (left != right)
        return left < right;
    return a->uniqueId() < b->uniqueId();
}

QList<RZSlideSet *> RZSlideSetOccurrence::slideSetsOfOccurrences(const QList<RZSlideSetOccurrence *> &occurrences)
{
    QList<RZSlideSet *> slideSets;
    // The set answers whether a slide set was met before and the list keeps the order: occurrences
    // of A, B, A give A, B.
    QSet<RZSlideSet *> met;
    for (const RZSlideSetOccurrence *occurrence : occurrences) {
        RZSlideSet *slideSet = ns::isLive(occurrence) ? occurrence->slideSet() : nullptr;
        if (ns::isLive(slideSet) && !met.contains(slideSet)) {
            met.insert(slideSet);
            slideSets.append(slideSet);
        }
    }
    return slideSets;
}

bool RZSlideSetOccurrence::canBeShown() const
{
    // Checked before the relationship is read. An occurrence without a slide set also counts as
    // not showable.
    if (!ns::isLive(this))
        return false;
    const RZSlideSet *set = slideSet();
    return set && set->canBeShown();
}
