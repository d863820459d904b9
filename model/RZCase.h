#pragma once

#include "model/RZManagedObject.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class RZCollectionCase;
class RZNote;

namespace ns
{
class ManagedObjectContext;
} // namespace ns

// A node of the case tree: a group, a stack or a smart case. A case names its parent group
// by uniqueId in `collectionIdentifier`, so that the two may sit in different stores.
//
// Links by identifier can form a cycle when two machines move two groups into each other;
// every walk of the tree here stops at a case it has already met, so it always ends.
//
// The class operations that depend on the receiver's class take its entity name (entity
// name = class name), which defaults to the whole tree.
class RZCase : public RZManagedObject
{
public:
    inline static const QString kEntityName = QStringLiteral("RZCase");

    QString title() const;
    void setTitle(const QString &value);
    QString collectionIdentifier() const;
    void setCollectionIdentifier(const QString &value);
    float orderPriority() const;
    void setOrderPriority(float value);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime &value);
    QDateTime lastModifiedDate() const;
    void setLastModifiedDate(const QDateTime &value);
    bool userCreated() const;
    void setUserCreated(bool value);
    bool userCanEdit() const;
    void setUserCanEdit(bool value);
    bool canRemove() const;
    void setCanRemove(bool value);
    bool includeInSync() const;
    void setIncludeInSync(bool value);

    // Finding cases.
    //
    // The last case of the entity with that uniqueId; null when none.
    static RZCase *fetchCaseWithUniqueId(
        const QString &uniqueId, ns::ManagedObjectContext *context, const QString &caseEntityName = kEntityName);
    // The built-in case of the entity with that identifier, inserted and configured when
    // missing (an existing one keeps its title and settings); its icons are set either way.
    static RZCase *standardCaseWithUniqueId(const QString &caseEntityName, const QString &uniqueId,
        const QString &title, ns::ManagedObjectContext *context);
    // Cases of every kind without a parent, by orderPriority then uniqueId; empty for a null
    // context. A failed fetch is logged.
    static QList<RZCase *> rootCasesInManagedObjectContext(ns::ManagedObjectContext *context);
    static QList<RZCase *> rootUserCasesInManagedObjectContext(ns::ManagedObjectContext *context);
    // The case followed by every case below it, depth first in child order.
    static QList<RZCase *> allCasesDescendentFromCase(RZCase *aCase);
    // The same walk from every root case (root user case) in root order.
    static QList<RZCase *> allCasesInManagedObjectContext(ns::ManagedObjectContext *context);
    static QList<RZCase *> allUserCasesInManagedObjectContext(ns::ManagedObjectContext *context);
    // The stacks and smart cases under the given cases (each given case included), each
    // listed once, in tree order of the first time it is met.
    static QList<RZCase *> uniqueLeafCasesDescendentFromCases(const QList<RZCase *> &cases);
    // The ordered notes of those leaf cases one after the other; a note reached through two
    // leaf cases is listed twice.
    static QList<RZNote *> notesInUniqueLeafCasesDescendentFromCases(const QList<RZCase *> &cases);
    // clearCounts() on every case of the entity; nothing for a null context.
    static void clearCountsOfAllCasesInManagedObjectContext(
        ns::ManagedObjectContext *context, const QString &caseEntityName = kEntityName);

    // A built-in case cannot be edited or removed and was not made by the user; subclasses
    // add their own settings.
    virtual void configureStandardCase();

    // The tree.
    //
    // The parent group; null for a root case. The group found is remembered while it is
    // still the one named (same uniqueId, not deleted, in this case's context), so that
    // walks up the tree, such as pathOfOrderIndexes, fetch only when the tree changed.
    RZCollectionCase *collection() const;
    // Makes the group (null: none) the parent. Observers see it as a change of
    // `collectionIdentifier` in the context's change notifications.
    void setCollection(RZCollectionCase *collection);
    // The same, for imports and addCase(), which are changes of the tree itself.
    void changeCollection(RZCollectionCase *collection);
    // Parent, grandparent ... up to the root; empty for a root case.
    QList<RZCase *> ancestorCases() const;
    // A text key that orders cases as the tree shows them: the orderPriority of each
    // ancestor from the root down and then the case's own, each times 100000 cut to an
    // integer, as ten digits or more, separated by blanks.
    QString pathOfOrderIndexes() const;
    // A stack or smart case answers itself alone; a group itself and everything below it.
    QSet<RZCase *> descendentCases();
    QList<RZCase *> orderedDescendentCases();

    // Notes and counts. Counts are cached where the kind of case says so, until
    // clearCounts().
    //
    // The base has no notes of its own: stacks, groups and smart cases answer theirs.
    virtual QList<RZNote *> notes() const;
    // Base: notes() by creationDate ascending.
    virtual QList<RZNote *> orderedNotes();
    virtual qint64 countOfNotes();
    // Base: the notes with a due prompt.
    virtual qint64 countOfNotesDueForStudy();
    // Base: the notes whose current run of answers is wrong.
    virtual qint64 countOfNotesLastGradedWrong();
    // Drops the cached counts, remembering the ones in force.
    void clearCounts();
    // Clears the counts; smart cases drop more.
    virtual void refresh();

    std::optional<qint64> cachedNoteCount() const { return m_cachedNoteCount; }
    void setCachedNoteCount(std::optional<qint64> count) { m_cachedNoteCount = count; }
    std::optional<qint64> cachedDueNoteCount() const { return m_cachedDueNoteCount; }
    void setCachedDueNoteCount(std::optional<qint64> count) { m_cachedDueNoteCount = count; }
    std::optional<qint64> cachedLastWrongCount() const { return m_cachedLastWrongCount; }
    void setCachedLastWrongCount(std::optional<qint64> count) { m_cachedLastWrongCount = count; }
    qint64 previousCountOfNotes() const { return m_previousCountOfNotes; }
    qint64 previousCountOfNotesDueForStudy() const { return m_previousCountOfNotesDueForStudy; }
    // Goes up with every clearCounts(): a count worked out before it no longer holds.
    quint64 countsGeneration() const { return m_countsGeneration; }

    // The image set for a built-in case, else the image of its kind.
    QImage icon() const;
    void setIcon(const QImage &icon) { m_icon = icon; }
    QImage highlightedIcon() const;
    void setHighlightedIcon(const QImage &icon) { m_highlightedIcon = icon; }

    // Only a stack owns notes; only a group holds cases.
    virtual bool ownsContainedNotes() const;
    virtual bool canContainDescendentCases() const;
    // Reads related objects ahead of a walk over them; the base has none.
    virtual void prefetchRelatedObjects();

    // Sync inclusion: a case in sync keeps its ancestors in sync; a case out of sync takes
    // its descendants out.
    //
    // False when any case was not made by the user; else whether any would change.
    static bool canChangeSyncingStatusOfCases(const QList<RZCase *> &cases, bool includingInSync);
    // Whether a case that would change has a descendant, outside the given cases, that
    // would change too.
    static bool changingSyncStatusRequiresChangesToDescendentCases(const QList<RZCase *> &cases, bool forInclusion);
    static void includeCases(const QList<RZCase *> &cases, bool includeDescendents);
    static void excludeCasesFromSync(const QList<RZCase *> &cases);

protected:
    void awakeFromInsert() override;
    void willSave() override;

    // Appends this case and what lies below it, skipping cases already met.
    virtual void appendOrderedDescendentCases(QList<RZCase *> &cases, QSet<RZCase *> &met);
    // The same step for another case of the walk.
    static void appendOrderedDescendentCasesOf(RZCase *aCase, QList<RZCase *> &cases, QSet<RZCase *> &met)
    {
        aCase->appendOrderedDescendentCases(cases, met);
    }
    // The image named "Library-LP-<kind>-<suffix>", kind = the class name less "RZ".
    QImage kindIcon(const QString &suffix) const;

private:
    // Objects of one context live as long as each other, so the pointer never dangles; it is
    // checked against collectionIdentifier before each use.
    mutable RZCollectionCase *m_collection = nullptr;
    QImage m_icon;
    QImage m_highlightedIcon;
    std::optional<qint64> m_cachedNoteCount;
    std::optional<qint64> m_cachedDueNoteCount;
    std::optional<qint64> m_cachedLastWrongCount;
    qint64 m_previousCountOfNotes = 0;
    qint64 m_previousCountOfNotesDueForStudy = 0;
    quint64 m_countsGeneration = 0;
};
