/*
 * Turns a search text and three flags into one store predicate and runs it over the notes of a
 * case or stack. predicate() is the shared core: filteredNotes() uses it to return note objects in
 * the case's context, while noteIdentifiers() and noteIdentifiersInStack() use it to return
 * identifiers only. facetCountsOfNotesInStack() stands apart from the filter and takes a list of
 * identifiers to count for. A failed fetch gives an empty result, logged where objects are
 * returned and passed on through the error argument elsewhere.
 */
#include "store/cases/RZNoteFilter.h"

#include "model/RZManagedObject.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "store/cases/BrowseLogging.h"

#include <QSet>
#include <algorithm>
#include <limits>

namespace
{

const QString kNoteEntityName = QStringLiteral("RZNote");

bool isWordSeparator(QChar character)
{
    return character == QLatin1Char(',') || character.isSpace();
}

// Each word somewhere in the values at `keyPath` (each word may be in another value).
ns::Predicate everyWordIn(const QStringList &words, const QString &keyPath)
{
    QList<ns::Predicate> tests;
    tests.reserve(words.size());
    for (const QString &word : words) {
        // The word is passed as an argument and not pasted into the format, so quotes or percent
        // signs typed by the user stay plain text.
        tests.append(ns::Predicate::predicateWithFormat(QStringLiteral("ANY %K CONTAINS[cd] %@"), { keyPath, word }));
    }
    return ns::Predicate::andPredicateWithSubpredicates(tests);
}

// The notes the fetch finds; none, logged, when it fails.
QList<RZNote *> fetchedNotes(
    ns::ManagedObjectContext &context, const ns::Predicate &predicate, const QList<ns::SortDescriptor> &order)
{
    ns::FetchRequest request(kNoteEntityName);
    request.setPredicate(predicate);
    request.setSortDescriptors(order);
    ns::Error error;
    const QList<ns::ManagedObject *> found = context.executeFetchRequest(request, &error);
    if (error) {
        qCWarning(lcBrowse).noquote()
            << QStringLiteral("Error in fetch of filtered notes: %1").arg(error.debugDescription());
        return {};
    }
    QList<RZNote *> notes;
    notes.reserve(found.size());
    for (ns::ManagedObject *object : found) {
        // An object of another class is left out, so the list holds no null entries.
        if (auto *note = dynamic_cast<RZNote *>(object))
            notes.append(note);
    }
    return notes;
}

} // namespace

QStringList RZNoteFilter::wordsInSearchText(const QString &text)
{
    QStringList words;
    qsizetype start = 0;
    // The loop runs one step past the last character so that the end of the text closes the final
    // word as a separator would. For "a, b" the comma at 1 yields "a", the space at 2 yields
    // nothing because start is already 2, and i = 4 yields "b".
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !isWordSeparator(text.at(i)))
            continue;
        if (i > start)
            words.append(text.mid(start, i - start));
        start = i + 1;
    }
    return words;
}

bool RZNoteFilter::isActive() const
{
    return !filterStrings.isEmpty() || dueNotesOnly || lastWrongNotesOnly || flaggedNotesOnly;
}

ns::Predicate RZNoteFilter::predicate() const
{
    // Flags first: they narrow the notes cheaply before the words are looked for.
    QList<ns::Predicate> tests;
    if (dueNotesOnly)
        tests.append(ns::Predicate::predicateWithFormat(QStringLiteral("ANY facetPermutations.isDueForStudy == YES")));
    if (lastWrongNotesOnly)
        tests.append(ns::Predicate::predicateWithFormat(QStringLiteral("numberOfConsecutiveIncorrectResponses != 0")));
    if (flaggedNotesOnly)
        tests.append(ns::Predicate::predicateWithFormat(QStringLiteral("isFlagged == YES")));
    // The two alternatives are built whole, each over all the words. With "red" and "fox", a note
    // with "red" in one facet and "fox" in another passes, but one with "red" only in a facet and
    // "fox" only in a tag does not.
    if (!filterStrings.isEmpty()) {
        tests.append(ns::Predicate::orPredicateWithSubpredicates({
            everyWordIn(filterStrings, QStringLiteral("noteFacets.plainString")),
            everyWordIn(filterStrings, QStringLiteral("tags.label")),
        }));
    }
    // The null predicate stands for "no condition"; callers check isActive() or isNull() before
    // combining it with another.
    if (tests.isEmpty())
        return {};
    return tests.size() == 1 ? tests.first() : ns::Predicate::andPredicateWithSubpredicates(tests);
}

// Takes one of two routes: an active filter on a stack is answered wholly by one sorted fetch, and
// everything else starts from orderedNotes() and is thinned out in place. A null case or one
// without a context gives an empty list.
QList<RZNote *> RZNoteFilter::filteredNotes(RZCase *aCase) const
{
    if (!aCase)
        return {};
    aCase->refresh();
    ns::ManagedObjectContext *context = aCase->ns::ManagedObject::managedObjectContext();
    if (!context)
        return {};
    if (isActive()) {
        // A stack's order is that of its notes by place, ties by uniqueId, so one fetch
        // finds the passing notes in order without reading the others.
        if (auto *stack = dynamic_cast<RZManualCase *>(aCase)) {
            const ns::Predicate ownNotes = ns::Predicate::predicateWithFormat(
                QStringLiteral("manualCase == %@"), { ns::variantFromObject(stack) });
            return fetchedNotes(*context, ns::Predicate::andPredicateWithSubpredicates({ ownNotes, predicate() }),
                RZManagedObject::sharedOrderPrioritySortDescriptors());
        }
    }
    QList<RZNote *> notes = aCase->orderedNotes();
    notes.removeAll(nullptr);
    if (!isActive() || notes.isEmpty())
        return notes;
    // Other cases have an order of their own: the store finds the passing notes among all,
    // and the case's notes keep those.
    const QList<RZNote *> found = fetchedNotes(*context, predicate(), {});
    // The comparison is by pointer, so the fetch has to run in the case's own context, where a
    // note is the same object in both lists. If the case has A, B, C and the fetch finds C and A,
    // the result is A, C. A failed fetch leaves the set empty and so removes every note.
    const QSet<RZNote *> passing(found.cbegin(), found.cend());
    notes.removeIf([&](RZNote *note) { return !passing.contains(note); });
    return notes;
}

QList<quint16> RZNoteFilter::facetCountsOfNotesInStack(ns::ManagedObjectContext &context,
    const ns::ManagedObjectID &stack, const ns::ManagedObjectIDList &notes, ns::Error *error)
{
    ns::FetchRequest request(QStringLiteral("RZNoteFacet"));
    request.setPredicate(ns::Predicate::predicateWithFormat(
        QStringLiteral("note.manualCase == %@"), { ns::variantFromObject(context.objectWithID(stack)) }));
    // Only the link to the note is fetched, which makes it the single entry at index 0 of the
    // values below.
    request.setPropertiesToFetch({ QStringLiteral("note") });
    QHash<ns::ManagedObjectID, quint16> facetsByNote;
    facetsByNote.reserve(notes.size());
    const bool read = context.enumerateStoredValues(
        request,
        [&](const ns::ManagedObjectID &, const QVariantList &values) {
            // A note seen for the first time gets a new entry of 0, which is then raised by one
            // for each of its facets.
            quint16 &facets = facetsByNote[values.at(0).value<ns::ManagedObjectID>()];
            // The sum is made as an int and capped, so a count stays at 65535 and does not wrap to
            // 0.
            facets = quint16(std::min<int>(facets + 1, std::numeric_limits<quint16>::max()));
        },
        error);
    if (!read)
        return {};
    QList<quint16> counts;
    counts.reserve(notes.size());
    // A note without facets has no entry in the hash and gets 0, so the counts keep the same
    // length and positions as the notes.
    for (qsizetype index = 0; index < notes.size(); ++index)
        counts.append(facetsByNote.value(notes.at(index)));
    return counts;
}

QList<ns::ManagedObjectID> RZNoteFilter::noteIdentifiers(
    ns::ManagedObjectContext &context, const ns::Predicate &membership, ns::Error *error) const
{
    ns::FetchRequest request(kNoteEntityName);
    const ns::Predicate test = predicate();
    // Only two real conditions are joined. If one is null the other is used alone, and if both are
    // null the request carries no condition.
    if (membership.isNull() || test.isNull())
        request.setPredicate(membership.isNull() ? test : membership);
    else
        request.setPredicate(ns::Predicate::andPredicateWithSubpredicates({ membership, test }));
    return context.executeFetchRequestForObjectIDs(request, error);
}

ns::ManagedObjectIDList RZNoteFilter::noteIdentifiersInStack(
    ns::ManagedObjectContext &context, const ns::ManagedObjectID &stack, ns::Error *error) const
{
    const ns::Predicate ownNotes = ns::Predicate::predicateWithFormat(
        QStringLiteral("manualCase == %@"), { ns::variantFromObject(context.objectWithID(stack)) });
    // The order needs only the place of each note, so no note is read in full: the stores
    // order the notes by it and hand over their identifiers straight into a list of the size
    // counted first. Notes at one place are told apart by their uniqueId, which is text that
    // the stores order otherwise than here; it is read only when there are such ties.
    ns::FetchRequest request(kNoteEntityName);
    request.setPredicate(
        isActive() ? ns::Predicate::andPredicateWithSubpredicates({ ownNotes, predicate() }) : ownNotes);
    // A negative count means the fetch failed. Otherwise it only sets the reserved capacity, so
    // the result does not depend on it matching the read that follows.
    const qint64 count = context.countForFetchRequest(request, error);
    if (count < 0)
        return {};
    request.setPropertiesToFetch({ QStringLiteral("orderPriority") });
    request.setSortDescriptors({ ns::SortDescriptor(QStringLiteral("orderPriority"), true) });
    ns::ManagedObjectIDList identifiers;
    identifiers.reserve(qsizetype(count));
    // Each run of notes at one place, as [first, end) in the list.
    QList<std::pair<qsizetype, qsizetype>> ties;
    float previous = 0;
    const bool read = context.enumerateStoredValues(
        request,
        [&](const ns::ManagedObjectID &identifier, const QVariantList &values) {
            const float orderPriority = values.at(0).toFloat();
            const qsizetype index = identifiers.size();
            // The index check keeps the first note from being compared with the starting value of
            // previous. With places 1, 2, 2, 2, 3 the note at index 2 opens the run [1, 3) and the
            // one at index 3 extends it to [1, 4). A run whose end is not the current index is
            // finished, so a new one is opened.
            if (index > 0 && orderPriority == previous) {
                if (ties.isEmpty() || ties.last().second != index)
                    ties.append({ index - 1, index });
                ties.last().second = index + 1;
            }
            previous = orderPriority;
            identifiers.append(identifier);
        },
        error);
    if (!read)
        return {};
    if (ties.isEmpty())
        return identifiers;

    QSet<ns::ManagedObjectID> tied;
    for (const auto &[first, end] : std::as_const(ties)) {
        for (qsizetype index = first; index < end; ++index)
            tied.insert(identifiers.at(index));
    }
    QHash<ns::ManagedObjectID, QString> uniqueIds;
    // The same request is reused with its predicate, so this pass covers the same selection.
    // Sorting is dropped because the values go into a hash, and only those of tied notes are kept.
    request.setPropertiesToFetch({ QStringLiteral("uniqueId") });
    request.setSortDescriptors({});
    const bool readTies = context.enumerateStoredValues(
        request,
        [&](const ns::ManagedObjectID &identifier, const QVariantList &values) {
            if (tied.contains(identifier))
                uniqueIds.insert(identifier, values.at(0).toString());
        },
        error);
    // The list is given up here too, so a caller does not get one whose ties are still unsorted.
    if (!readTies)
        return {};
    // The runs do not overlap, so each is sorted on its own and notes outside them keep their
    // index.
    for (const auto &[first, end] : std::as_const(ties)) {
        identifiers.sort(first, end, [&](const ns::ManagedObjectID &left, const ns::ManagedObjectID &right) {
            return QString::compare(uniqueIds.value(left), uniqueIds.value(right)) < 0;
        });
    }
    return identifiers;
}
