#include "store/RZLibrary.h"

#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sync/QLNErrors.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <random>

// Random schedules of three libraries over one record database (a SQLite container, or the
// test's PostgreSQL server): notes made, edited, answered, moved between stacks and deleted,
// stacks deleted, saves, syncs, sync switched off and on, the cloud reset on one machine while
// another syncs, restarts. Whatever the schedule, once every machine is back on and has synced,
// all hold the same store, none stores a link to an object it lacks or a facet, prompt or answer
// without its note, each open library shows what its store holds, and every saved change is
// there unless a later one replaced it: edits that saw it (causally later, whatever the
// clocks), or deletions. In a second kind of schedule the libraries also answer the cloud's
// pushes as the application does, merging whenever another machine's changes arrive, and
// facets are added to notes, which makes their prompts. In a third kind, answers, facets added
// and moves into a stack (which reset the moved note's prompts) are now and then left unsaved
// until a later step saves, as a study session leaves them for the autosave, so that merges a
// push started meet them.
//
// A few schedules run by default; TAVLORA_LIBRARY_CONVERGENCE_SCHEDULES=N adds N seeds from
// TAVLORA_LIBRARY_CONVERGENCE_FIRST_SEED on (1 when not given), so that shards of a long run
// can go side by side; TAVLORA_LIBRARY_CONVERGENCE_SEED runs one schedule alone; and
// TAVLORA_LIBRARY_CONVERGENCE_STEPS=S makes every schedule S steps long instead of 30. Each run
// prints how many schedules ran and failed, how many pushes were answered, how many steps left
// edits unsaved, and how many merges met edits not yet saved.

namespace
{

// Schedules that found faults: the default run, and part of every longer one.
constexpr quint32 kRegressionSeeds[] = { 3, 6 };
constexpr quint32 kPushedRegressionSeeds[] = { 5, 37 };
constexpr quint32 kUnsavedRegressionSeeds[] = { 1, 139 };
constexpr int kMachines = 3;
constexpr int kDefaultSteps = 30;

int stepCount()
{
    bool given = false;
    const int steps = qEnvironmentVariableIntValue("TAVLORA_LIBRARY_CONVERGENCE_STEPS", &given);
    return given && steps > 0 ? steps : kDefaultSteps;
}

// One saved value of a note's text or stack, with every saved value its machine had seen then:
// a value another machine saved after seeing this one replaces it.
struct SavedValue {
    QString key;
    QString value;
    QSet<int> seen;
};

enum class Kind {
    SavedAtOnce,
    AnsweringPushes,
    LeavingEditsUnsavedWhileAnsweringPushes,
};

// What a schedule did, beside its verdict.
struct Tally {
    int pushesAnswered = 0;
    int stepsLeavingEditsUnsaved = 0;
    int mergesMeetingUnsavedEdits = 0;

    Tally &operator+=(const Tally &other)
    {
        pushesAnswered += other.pushesAnswered;
        stepsLeavingEditsUnsaved += other.stepsLeavingEditsUnsaved;
        mergesMeetingUnsavedEdits += other.mergesMeetingUnsavedEdits;
        return *this;
    }
};

class Schedule
{
public:
    Schedule(quint32 seed, Kind kind)
        : m_random(seed)
        , m_answerPushes(kind != Kind::SavedAtOnce)
        , m_leavesEditsUnsaved(kind == Kind::LeavingEditsUnsavedWhileAnsweringPushes)
    {
    }

    const Tally &tally() const { return m_tally; }

    // Empty when the machines converged and kept what they should; otherwise what went wrong.
    QString run()
    {
        for (int index = 0; index < kMachines; ++index) {
            m_machines.push_back(std::make_unique<Member>());
            m_machines.back()->machine.forced.answerPushes = m_answerPushes;
        }
        // Counted as each sync merge into a machine's open library begins.
        const ns::NotificationObservation merging = ns::NotificationCenter::defaultCenter().addObserver(
            RZLibraryWillMergeSyncChangesNotification, nullptr, [this](const ns::Notification &notification) {
                for (const auto &member : m_machines) {
                    RZLibrary *library = member->machine.library.get();
                    if (library == notification.object && library->managedObjectContext()->hasChanges())
                        ++m_tally.mergesMeetingUnsavedEdits;
                }
            });
        // The first machine brings stacks; some hold notes of their own before they join.
        for (int stack = 0; stack < 2; ++stack)
            addStack(*m_machines.front());
        for (auto &member : m_machines) {
            if (chance(2))
                addNote(*member);
            if (!switchOn(*member))
                return QStringLiteral("the first switch-on failed");
        }
        // Steps by weight: edits and syncs often, switching, resets and restarts now and then.
        std::vector<std::pair<int, std::function<void(Member &)>>> steps {
            { 2, [this](Member &member) { addNote(member); } },
            { 2, [this](Member &member) { editText(member); } },
            { 2, [this](Member &member) { answer(member); } },
            { 3, [this](Member &member) { move(member); } },
            { 1, [this](Member &member) { addStack(member); } },
            { 2, [this](Member &member) { deleteSomething(member); } },
            { 4, [this](Member &member) { sync(member); } },
            { 1,
                [this](Member &member) {
                    member.machine.library->usingCloudStorage() ? switchOff(member) : void(switchOn(member));
                } },
            { 1, [this](Member &member) { resetWhileAnotherSyncs(member); } },
            { 1,
                [this](Member &member) {
                    // As the application does when it quits.
                    if (m_leavesEditsUnsaved)
                        member.machine.library->saveAndWait();
                    member.machine.restart();
                } },
        };
        // Appended, so that the schedules of the first kind stay as their seeds made them.
        if (m_answerPushes)
            steps.push_back({ 3, [this](Member &member) { addFacet(member); } });
        int total = 0;
        for (const auto &[weight, step] : steps)
            total += weight;
        for (int step = 0, count = stepCount(); step < count; ++step) {
            Member &member = *m_machines[size_t(pick(0, kMachines - 1))];
            int drawn = pick(1, total);
            for (const auto &[weight, action] : steps) {
                if ((drawn -= weight) <= 0) {
                    action(member);
                    break;
                }
            }
        }
        // Every machine switches on again, also one that finds only now that the cloud was
        // reset, and syncs until all have what the others sent.
        for (int round = 0; round < 4; ++round) {
            for (auto &member : m_machines) {
                // The sync that follows a switch a few seconds later may have found a reset.
                member->on = member->machine.library->usingCloudStorage();
                if (!member->on) {
                    if (!switchOn(*member) && round == 3)
                        return QStringLiteral("a final switch-on failed");
                    continue;
                }
                const ns::Error error = member->machine.sync();
                if (error.domain() == QLNErrorDomain && error.code() == QLNErrorCodeCloudDataReset)
                    member->on = false;
                else if (error && round == 3)
                    return QStringLiteral("a final sync failed: ") + error.debugDescription();
            }
        }
        for (const auto &member : m_machines)
            m_tally.pushesAnswered += member->machine.forced.pushedSyncs;
        return verdict();
    }

private:
    struct Member {
        Machine machine;
        bool on = false;
        // Saved values this machine made or merged.
        QSet<int> seen;
        QSet<int> own;
    };

    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_random); }
    // Saves what a step did, unless this schedule leaves it unsaved this time, for a later step
    // to save (every step that saves saves it too, as a sync does).
    void saveUnlessLeftUnsaved(Member &member)
    {
        if (m_leavesEditsUnsaved && chance(2)) {
            ++m_tally.stepsLeavingEditsUnsaved;
            syncElsewhereWhileEditsWait(member);
            return;
        }
        member.machine.library->saveAndWait();
    }
    // Another machine answers a note and syncs, and this one merges what that sent as soon as
    // the push comes, with the edits it has left unsaved.
    void syncElsewhereWhileEditsWait(Member &member)
    {
        std::vector<Member *> others;
        for (const auto &each : m_machines) {
            if (each.get() != &member && each->on)
                others.push_back(each.get());
        }
        if (!member.on || others.empty())
            return;
        Member &other = *others[size_t(pick(0, int(others.size()) - 1))];
        const QString note = any(notesOf(other));
        RZNote *answered = other.machine.note(note);
        if (!answered)
            return;
        other.machine.answer(answered, chance(2));
        ++m_answers[note];
        const int answeredPushes = member.machine.forced.pushedSyncs;
        sync(other);
        // Bounded: a push lost on the way leaves the edits for a later merge.
        ns::waitUntil([&] { return member.machine.forced.pushedSyncs > answeredPushes && !member.machine.isSyncing(); },
            std::chrono::seconds(10));
    }
    bool chance(int oneIn) { return pick(1, oneIn) == 1; }
    QString fresh(const char *prefix) { return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(++m_counter); }
    template <typename T> QString any(const QList<T *> &objects)
    {
        return objects.isEmpty() ? QString() : objects.at(pick(0, int(objects.size()) - 1))->uniqueId();
    }
    QList<RZNote *> notesOf(Member &member)
    {
        QList<RZNote *> notes;
        for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(
                 *member.machine.context(), QStringLiteral("RZNote"), member.machine.library->syncedStore()))
            notes.append(static_cast<RZNote *>(object));
        return notes;
    }
    QList<RZManualCase *> stacksOf(Member &member)
    {
        QList<RZManualCase *> stacks;
        for (ns::ManagedObject *object :
            rz::fetchObjectsForEntityWithName(*member.machine.context(), RZManualCase::kEntityName))
            stacks.append(static_cast<RZManualCase *>(object));
        return stacks;
    }

    void record(Member &member, const QString &key, const QString &value)
    {
        m_values.append({ key, value, member.seen + member.own });
        member.own.insert(int(m_values.size()) - 1);
    }

    // A step acts on the objects it lists only if they are still there when it looks them up to
    // act: a merge that a push started saves on the engine's thread, and may have deleted a note
    // or a stack from the store since the step listed it, as it may under a user's hand.
    void addNote(Member &member)
    {
        const QString note = fresh("n");
        const QString text = fresh("t");
        RZNote *made = member.machine.addNote(note, { text });
        // With prompts, a note moved into a stack has them reset, which makes reset events.
        if (m_leavesEditsUnsaved) {
            made->updateFacetPermutations();
            member.machine.library->saveAndWait();
        }
        const QString picked = chance(2) ? any(stacksOf(member)) : QString();
        RZManualCase *stack = member.machine.stack(picked);
        if (stack) {
            made->setManualCase(stack);
            member.machine.library->saveAndWait();
        }
        m_notes.insert(note);
        record(member, QStringLiteral("text:") + note, text);
        record(member, QStringLiteral("stack:") + note, stack ? picked : QStringLiteral("-"));
    }
    void addStack(Member &member)
    {
        const QString stack = fresh("S");
        member.machine.addStack(stack);
        m_stacks.insert(stack);
    }
    void editText(Member &member)
    {
        const QString note = any(notesOf(member));
        RZNote *edited = member.machine.note(note);
        if (!edited)
            return;
        const QString text = fresh("t");
        edited->noteFacets().at(0)->setPlainString(text);
        member.machine.library->saveAndWait();
        record(member, QStringLiteral("text:") + note, text);
    }
    void addFacet(Member &member)
    {
        RZNote *note = member.machine.note(any(notesOf(member)));
        if (!note)
            return;
        RZNoteFacet *facet = RZNoteFacet::addNoteFacetToNote(note);
        facet->setPlainString(fresh("t"));
        saveUnlessLeftUnsaved(member);
    }
    void answer(Member &member)
    {
        const QString note = any(notesOf(member));
        RZNote *answered = member.machine.note(note);
        if (!answered)
            return;
        if (m_leavesEditsUnsaved) {
            answered->insertStudyEventForPromptFacetIdentifier(QString(), chance(2));
            saveUnlessLeftUnsaved(member);
        } else {
            member.machine.answer(answered, chance(2));
        }
        ++m_answers[note];
    }
    void move(Member &member)
    {
        const QString note = any(notesOf(member));
        const QString stack = any(stacksOf(member));
        RZNote *moved = member.machine.note(note);
        RZManualCase *into = member.machine.stack(stack);
        if (!moved || !into)
            return;
        if (m_leavesEditsUnsaved) {
            // As a user moves a note into a stack, which resets its prompts.
            moved->insertInManualCase(into, 0);
            saveUnlessLeftUnsaved(member);
        } else {
            moved->setManualCase(into);
            member.machine.library->saveAndWait();
        }
        record(member, QStringLiteral("stack:") + note, stack);
    }
    void deleteSomething(Member &member)
    {
        const QString stack = any(stacksOf(member));
        const QString note = any(notesOf(member));
        if (!stack.isEmpty() && chance(2)) {
            RZManualCase *deleted = member.machine.stack(stack);
            if (!deleted)
                return;
            member.machine.context()->deleteObject(deleted);
            m_deletedStacks.insert(stack);
        } else if (RZNote *deleted = member.machine.note(note)) {
            member.machine.context()->deleteObject(deleted);
            m_deletedNotes.insert(note);
        } else {
            return;
        }
        member.machine.library->saveAndWait();
    }

    // What a merge that went through brings and sends.
    void synced(Member &member)
    {
        m_cloud.unite(member.own);
        member.seen = m_cloud;
    }
    void sync(Member &member)
    {
        const bool on = member.machine.library->usingCloudStorage();
        const ns::Error error = member.machine.sync();
        member.on = member.machine.library->usingCloudStorage();
        if (on && member.on && !error)
            synced(member);
    }
    void switchOff(Member &member)
    {
        if (!member.machine.switchSync(false))
            member.on = false;
    }
    bool switchOn(Member &member)
    {
        // Switching on backs the library up first, under a name of the minute. The machines'
        // clocks stand for one, which moves on for all of them.
        for (auto &each : m_machines)
            each->machine.clock.advance(60);
        const ns::Error error = member.machine.switchSync(true);
        member.on = member.machine.library->usingCloudStorage();
        if (error || !member.on)
            return false;
        // The join sends what the store holds, all it had seen included.
        m_cloud.unite(member.seen);
        synced(member);
        return true;
    }
    void resetWhileAnotherSyncs(Member &member)
    {
        if (!member.on)
            return;
        Member &other = *m_machines[size_t(pick(0, kMachines - 1))];
        bool reset = false;
        bool synchronized = false;
        member.machine.library->resetCloudDataWithCompletion([&reset](const ns::Error &) { reset = true; });
        if (&other != &member)
            other.machine.library->saveAndSyncWithCompletionBlock(
                [&synchronized](const ns::Error &) { synchronized = true; });
        EXPECT_TRUE(ns::waitUntil([&] { return reset && (synchronized || &other == &member); }));
        // What the other machine's sync got, before or after the data went, is not known.
        member.on = member.machine.library->usingCloudStorage();
        other.on = other.machine.library->usingCloudStorage();
        m_cloud.clear();
    }

    QString verdict()
    {
        // Merges that pushes started are over, and no more start.
        for (auto &member : m_machines) {
            member->machine.forced.answerPushes = false;
            EXPECT_TRUE(ns::waitUntil([&member] { return !member->machine.isSyncing(); }));
        }
        for (size_t index = 0; index < m_machines.size(); ++index) {
            Machine &machine = m_machines[index]->machine;
            machine.library->saveAndWait();
            if (const QStringList faults = machine.storeFaults(); !faults.isEmpty())
                return QStringLiteral("machine %1 stores broken links:\n%2").arg(index).arg(faults.join('\n'));
            const QString open = machine.openContents();
            const QString stored = machine.storeContents();
            if (open != stored)
                return QStringLiteral("machine %1 shows other objects than its store holds:\n%2\n---\n%3")
                    .arg(index)
                    .arg(open, stored);
        }
        const QString reference = m_machines.front()->machine.storeContents();
        for (size_t index = 1; index < m_machines.size(); ++index) {
            const QString other = m_machines[index]->machine.storeContents();
            if (other != reference)
                return QStringLiteral("machine 0 and machine %1 differ:\n%2\n---\n%3").arg(index).arg(reference, other);
        }
        Machine &machine = m_machines.front()->machine;
        for (const QString &stack : std::as_const(m_stacks)) {
            if (bool(machine.stack(stack)) == m_deletedStacks.contains(stack))
                return QStringLiteral("stack %1 is %2").arg(stack, machine.stack(stack) ? "back" : "lost");
        }
        for (const QString &uniqueId : std::as_const(m_notes)) {
            RZNote *note = machine.note(uniqueId);
            if (bool(note) == m_deletedNotes.contains(uniqueId))
                return QStringLiteral("note %1 is %2").arg(uniqueId, note ? "back" : "lost");
            if (!note)
                continue;
            const QString text = note->noteFacets().value(0) ? note->noteFacets().at(0)->plainString() : QString();
            const QString stack = note->manualCase() ? note->manualCase()->uniqueId() : QStringLiteral("-");
            for (const auto &[key, value] :
                { std::pair { QStringLiteral("text:"), text }, std::pair { QStringLiteral("stack:"), stack } }) {
                const QStringList allowed = latestValues(key + uniqueId);
                if (!allowed.contains(value))
                    return QStringLiteral("note %1 holds %2 %3, not one of the latest saved: %4")
                        .arg(uniqueId, key, value, allowed.join(','));
            }
            const int answers = m_answers.value(uniqueId);
            const QList<RZStudyEvent *> events = note->studyEvents();
            const qsizetype answered = std::count_if(
                events.cbegin(), events.cend(), [](const RZStudyEvent *event) { return !event->isResetEvent(); });
            if (answered != answers || note->numberOfResponses() != answers)
                return QStringLiteral("note %1 has %2 answers and counts %3, not %4")
                    .arg(uniqueId)
                    .arg(answered)
                    .arg(note->numberOfResponses())
                    .arg(answers);
        }
        return {};
    }
    // The values of `key` that no machine replaced knowingly; a stack deleted since stands for none.
    QStringList latestValues(const QString &key) const
    {
        QStringList latest;
        for (qsizetype index = 0; index < m_values.size(); ++index) {
            if (m_values.at(index).key != key)
                continue;
            const bool replaced = std::any_of(m_values.cbegin(), m_values.cend(),
                [&](const SavedValue &later) { return later.key == key && later.seen.contains(int(index)); });
            if (!replaced) {
                const QString &value = m_values.at(index).value;
                latest.append(m_deletedStacks.contains(value) ? QStringLiteral("-") : value);
            }
        }
        return latest;
    }

    std::mt19937 m_random;
    bool m_answerPushes = false;
    bool m_leavesEditsUnsaved = false;
    Tally m_tally;
    std::vector<std::unique_ptr<Member>> m_machines;
    int m_counter = 0;
    QList<SavedValue> m_values;
    // Saved values that a merge can have brought to any machine.
    QSet<int> m_cloud;
    QSet<QString> m_notes;
    QSet<QString> m_deletedNotes;
    QSet<QString> m_stacks;
    QSet<QString> m_deletedStacks;
    QHash<QString, int> m_answers;
};

QList<quint32> seeds(const QList<quint32> &regressions)
{
    bool given = false;
    const quint32 seed = qEnvironmentVariable("TAVLORA_LIBRARY_CONVERGENCE_SEED").toUInt(&given);
    if (given)
        return { seed };
    QList<quint32> list = regressions;
    bool counted = false;
    const int count = qEnvironmentVariableIntValue("TAVLORA_LIBRARY_CONVERGENCE_SCHEDULES", &counted);
    bool from = false;
    const quint32 first = qEnvironmentVariable("TAVLORA_LIBRARY_CONVERGENCE_FIRST_SEED").toUInt(&from);
    for (int index = 0; counted && index < count; ++index) {
        const quint32 seed = (from ? first : 1) + quint32(index);
        if (!list.contains(seed))
            list.append(seed);
    }
    return list;
}

using ConvergingLibraries = TwoMachines;

QString runSchedules(TwoMachines &fixture, const QList<quint32> &regressions, Kind kind)
{
    // Resets switch machines off, with the warnings a reset brings; when depends on the schedule.
    const testwarnings::ExpectedWarnings warnings(
        QStringLiteral("forced to deleech|Error merging|Error leeching|Error during sync"),
        testwarnings::ExpectedWarnings::Count::Any);
    // Every schedule runs, so that a long run names all that fail.
    const QList<quint32> all = seeds(regressions);
    QStringList failures;
    Tally tally;
    for (quint32 seed : all) {
        // Printed ahead, so that a schedule that brings the process down names its seed too.
        std::cerr << "schedule " << seed << std::endl;
        fixture.useFreshContainer();
        Schedule schedule(seed, kind);
        const QString failure = schedule.run();
        tally += schedule.tally();
        if (failure.isEmpty())
            continue;
        failures.append(QStringLiteral("seed %1 (TAVLORA_LIBRARY_CONVERGENCE_SEED=%1): %2").arg(seed).arg(failure));
        std::cerr << failures.last().toStdString() << std::endl;
    }
    std::cerr << all.size() << " schedules ran, " << failures.size() << " failed; " << tally.pushesAnswered
              << " pushes answered, " << tally.stepsLeavingEditsUnsaved << " steps left edits unsaved, "
              << tally.mergesMeetingUnsavedEdits << " merges met edits not yet saved" << std::endl;
    return failures.join(QStringLiteral("\n\n"));
}

TEST_P(ConvergingLibraries, RandomSchedulesEndWithTheSameStoresAndNothingSavedLost)
{
    const QString failure = runSchedules(
        *this, QList<quint32>(std::cbegin(kRegressionSeeds), std::cend(kRegressionSeeds)), Kind::SavedAtOnce);
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

TEST_P(ConvergingLibraries, RandomSchedulesAnsweringPushesEndWithTheSameStoresShownAsStored)
{
    const QString failure = runSchedules(*this,
        QList<quint32>(std::cbegin(kPushedRegressionSeeds), std::cend(kPushedRegressionSeeds)), Kind::AnsweringPushes);
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

TEST_P(ConvergingLibraries, RandomSchedulesLeavingEditsUnsavedWhenPushesComeEndWithTheSameStoresShownAsStored)
{
    const QString failure
        = runSchedules(*this, QList<quint32>(std::cbegin(kUnsavedRegressionSeeds), std::cend(kUnsavedRegressionSeeds)),
            Kind::LeavingEditsUnsavedWhileAnsweringPushes);
    EXPECT_TRUE(failure.isEmpty()) << failure.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, ConvergingLibraries, ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);

} // namespace
