#pragma once

#include "model/RZCase.h"

#include <QList>
#include <QSet>

// A group of cases. Its children are the cases whose collectionIdentifier is its uniqueId;
// it holds no notes of its own, only what its children hold.
class RZCollectionCase : public RZCase
{
public:
    inline static const QString kEntityName = QStringLiteral("RZCollectionCase");

    // The child cases by orderPriority, then uniqueId.
    QList<RZCase *> orderedCases() const;
    // Makes each case a child, numbered 1, 2, 3 ... in the given order.
    void setOrderedCases(const QList<RZCase *> &cases);
    // Makes the case the last child. Nothing happens when it already is a child. Throws
    // RZException when the case is a group that holds this group (or is it), leaving the
    // tree as it was.
    void addCase(RZCase *aCase);
    // Renumbers the children 1, 2, 3 ... in their current order.
    void reindex();
    void reindexChildren() override;

    // The distinct notes of every case below the group.
    QList<RZNote *> notes() const override;
    // The sum over the children, worked out on each call.
    qint64 countOfNotes() override;
    // The sum over the children, cached in the group until it is cleared itself.
    qint64 countOfNotesDueForStudy() override;
    // The sum over the children, worked out on each call.
    qint64 countOfNotesLastGradedWrong() override;

    bool canContainDescendentCases() const override;

protected:
    void appendOrderedDescendentCases(QList<RZCase *> &cases, QSet<RZCase *> &met) override;

private:
    // The cases below the group that are not groups themselves, each once.
    QList<RZCase *> leafCases();
    qint64 dueCount(QSet<RZCase *> &met);
};
