#pragma once

#include "model/RZCase.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/Predicate.h"
#include "platform/coredata/SortDescriptor.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

class RZNote;

namespace ns
{
class ManagedObjectContext;
struct Notification;
} // namespace ns

// Posted on the main thread when a smart case that had counted its notes drops its cached
// list and counts; the object is the smart case.
inline const QString RZSmartCaseDidRefreshNotification = QStringLiteral("RZSmartCaseDidRefreshNotification");

// A case whose notes are those its stored predicate finds, in its stored order.
//
// The note list and the counts are kept in memory and dropped when a change in the case's
// own context may have changed them; the list also goes 120 s after its last fetch. The rule
// may use $DATE (the moment its dates were last renewed) and $TWODAYSAGO (the start of the
// day two days before), renewed at most every 300 s, and relative dates of older libraries.
//
// A smart case is used on the queue of its context, as every managed object is.
class RZSmartCase : public RZCase
{
public:
    inline static const QString kEntityName = QStringLiteral("RZSmartCase");

    inline static const QString RZAllNotesSmartCase = QStringLiteral("RZAllNotesSmartCase");
    inline static const QString RZLooseNotesSmartCase = QStringLiteral("RZLooseNotesSmartCase");
    inline static const QString RZTrashSmartCase = QStringLiteral("RZTrashSmartCase");
    inline static const QString RZDueForStudySmartCase = QStringLiteral("RZDueForStudySmartCase");
    inline static const QString RZRecentlyStudiedSmartCase = QStringLiteral("RZRecentlyStudiedSmartCase");
    inline static const QString RZLastWrongSmartCase = QStringLiteral("RZLastWrongSmartCase");
    inline static const QString RZRecentlyAddedSmartCase = QStringLiteral("RZRecentlyAddedSmartCase");
    inline static const QString RZLastImportSmartCase = QStringLiteral("RZLastImportSmartCase");
    inline static const QString RZFlaggedSmartCase = QStringLiteral("RZFlaggedSmartCase");

    // How long a fetched note list is kept, in seconds.
    static constexpr double kOrderedNotesLifetime = 120.0;
    // How often, at most, $DATE and $TWODAYSAGO are renewed, in seconds.
    static constexpr double kDatesUpdateInterval = 300.0;

    ~RZSmartCase() override;

    // The stored rule and order, as they are stored. Setting them drops nothing: use
    // setBindablePredicate() to change the rule of a case in use.
    ns::Predicate predicate() const;
    void setPredicate(const ns::Predicate &value);
    // Empty: the default order (the notes' stacks in tree order, then each note's place in
    // its stack).
    QList<ns::SortDescriptor> sortDescriptors() const;
    void setSortDescriptors(const QList<ns::SortDescriptor> &value);

    // The built-in smart cases.
    //
    // Finds or makes the nine built-in smart cases, in their fixed order. Made ones go to the
    // coordinator's in-memory store, so that they never sync and are made again at each load.
    static QList<RZSmartCase *> createStandardSmartCasesInManagedObjectContext(ns::ManagedObjectContext *context);
    static RZSmartCase *allNotesCaseInManagedObjectContext(ns::ManagedObjectContext *context);
    static RZSmartCase *looseNotesCaseInManagedObjectContext(ns::ManagedObjectContext *context);
    static RZSmartCase *trashedNotesCaseInManagedObjectContext(ns::ManagedObjectContext *context);
    static RZSmartCase *dueForStudyCaseInManagedObjectContext(ns::ManagedObjectContext *context);
    static RZSmartCase *recentlyStudiedCaseInManagedObjectContext(ns::ManagedObjectContext *context);
    static RZSmartCase *lastWrongCaseInManagedObjectContext(ns::ManagedObjectContext *context);
    static RZSmartCase *recentlyAddedCaseInManagedObjectContext(ns::ManagedObjectContext *context);
    static RZSmartCase *lastImportCaseInManagedObjectContext(ns::ManagedObjectContext *context);
    static RZSmartCase *flaggedCaseInManagedObjectContext(ns::ManagedObjectContext *context);

    // Gives a newly made built-in case its rule, order and store, by its uniqueId; an
    // identifier that is not one of the nine throws RZException.
    void configureStandardCase() override;

    // The rule.
    //
    // Gives the case "creationDate > (a day ago) AND ANY tags.label contains 'apple'".
    void resetPredicate();
    ns::Predicate bindablePredicate() const { return predicate(); }
    // Replaces the rule (a null predicate is ignored) and drops the cached notes and counts.
    void setBindablePredicate(const ns::Predicate &value);
    // The rule as fetches use it: $DATE and $TWODAYSAGO replaced, relative dates taken from
    // now, and for a case the user made, trashed notes left out. Null until the dates are
    // set, and null, with `error` set, when the rule has other variables.
    ns::Predicate fetchPredicate(ns::Error *error = nullptr);
    // A request for the notes of the fetch predicate; none without a context.
    std::optional<ns::FetchRequest> fetchRequest(ns::Error *error = nullptr);
    // Renews the date variables unless they are less than 300 s old; true when it did.
    bool updateDatesIfNecessary();
    QDateTime lastDatesUpdate() const { return m_lastDatesUpdate; }
    QDateTime startOfTwoDaysAgo() const { return m_startOfTwoDaysAgo; }

    // Notes and counts. A fetch or count that fails is logged and reads as empty (0) this
    // time; nothing is cached and the rule is left as it is.
    QList<RZNote *> orderedNotes() override;
    QList<RZNote *> notes() const override;
    qint64 countOfNotes() override;
    qint64 countOfNotesDueForStudy() override;
    qint64 countOfNotesLastGradedWrong() override;
    bool hasCachedOrderedNotes() const { return m_orderedNotes.has_value(); }
    // The notes in the case's order: its sort descriptors, or else the default order, which
    // works out the tree path of each stack once.
    QList<RZNote *> sortedNotes(QList<RZNote *> notes) const;

    // Drops the counts and the note list; on the main thread, when the note count had been
    // cached, posts RZSmartCaseDidRefreshNotification.
    void refresh() override;
    // Drops the note list while the case is in a context.
    void clearOrderedNotes();

    // Notifications of these names, from any sender, refresh the case.
    QStringList refreshTriggeringNotifications() const { return m_refreshTriggeringNotifications; }
    void setRefreshTriggeringNotifications(const QStringList &names);

    // What the case does with an objects-did-change notification of its context: refresh
    // when a note may have entered or left it.
    void itemsDidChange(const ns::Notification &notification);

    // The note list's lifetime for this process; tests shorten it.
    static double orderedNotesLifetime();
    static void setOrderedNotesLifetime(double seconds);

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didTurnIntoFault() override;

private:
    struct ClearingTicket;

    // Observes the context, renews the dates and gives a case without a rule the default one.
    void setup();
    std::optional<qint64> countWithExtraCondition(const QString &condition, const char *what);
    void scheduleClearing();
    void cancelClearing();

    std::optional<QList<RZNote *>> m_orderedNotes;
    QDateTime m_lastDatesUpdate;
    QDateTime m_startOfTwoDaysAgo;
    QStringList m_refreshTriggeringNotifications;
    std::vector<ns::NotificationObservation> m_triggerObservations;
    ns::NotificationObservation m_contextObservation;
    ns::DelayedBlock m_clearing;
    std::shared_ptr<ClearingTicket> m_clearingTicket;
};
