#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZModelTestSupport.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZScheduleManager.h"
#include "model/RZStudyEvent.h"
#include "model/schedulers/RZCyclicStudyScheduler.h"
#include "model/schedulers/RZLongTermStudyScheduler.h"
#include "model/schedulers/RZRegularStudyScheduler.h"
#include "model/schedulers/RZTargetedStudyScheduler.h"
#include "platform/coredata/FetchRequest.h"
#include "platform/foundation/Clock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QMap>
#include <QTimeZone>
#include <gtest/gtest.h>

namespace
{

// Built at 10:00 in Berlin on the day the clocks go forward; updated 27 hours later, at
// 13:00 on the next day.
QDateTime buildTime()
{
    return QDateTime(QDate(2026, 3, 29), QTime(8, 0), Qt::UTC);
}

QDateTime updateTime()
{
    return buildTime().addSecs(27 * 3600);
}

QDateTime daysFromUpdate(double days)
{
    return updateTime().addSecs(qint64(days * 86400));
}

std::unique_ptr<RZScheduleProgress> longTermDueAt(const QDateTime &dueDate)
{
    auto progress = std::make_unique<RZLongTermScheduleProgress>();
    progress->setBeginDate(dueDate.addDays(-10));
    progress->setIntervalIndex(2);
    progress->setLengthOfCurrentInterval(6);
    progress->setDueDate(dueDate);
    return progress;
}

std::unique_ptr<RZScheduleProgress> regularDueAt(const QDateTime &dueDate)
{
    auto progress = std::make_unique<RZRegularScheduleProgress>();
    progress->setBeginDate(dueDate.addDays(-3));
    progress->setDueDate(dueDate);
    return progress;
}

std::unique_ptr<RZScheduleProgress> inBox(qint64 box, bool isComplete = false)
{
    auto progress = std::make_unique<RZCyclicScheduleProgress>();
    progress->setBeginDate(buildTime().addDays(-20));
    progress->setBoxIndex(box);
    progress->setIsComplete(isComplete);
    return progress;
}

// A library with a stack of every kind of scheduler and notes in every state the daily
// update meets: new and reviewed, due and not, overdue and due later, over the limit,
// trashed, with a long run of wrong answers, hidden from study, with prompts that no longer
// follow their facets, folded duplicates, no progress or the progress of another scheduler.
// Every identifier is fixed, so that two libraries built alike select alike.
class VariedLibrary
{
public:
    RZTestLibraryStack stack;
    RZScheduleManager *manager = nullptr;
    QList<RZManualCase *> scheduledStacks;

    VariedLibrary()
    {
        const ns::ScopedClock clock(buildTime(), QTimeZone("Europe/Berlin"));
        RZScheduleManager::makeSharedDueNotesManagerInManagedObjectContext(stack.context.get());
        manager = RZScheduleManager::sharedDueNotesManagerInManagedObjectContext(stack.context.get());
        buildLongTermStack();
        buildLimitedStack();
        buildRegularStack();
        buildTargetedStack();
        buildBoxStack();

        RZManualCase *unscheduled = newStack("unscheduled", nullptr, 0);
        RZNote *left = newNote(unscheduled, "u1", 1);
        promptOf(left)->setScheduleProgress(longTermDueAt(daysFromUpdate(-1)));
        promptOf(left)->setIsDueForStudy(true);

        ns::Error error;
        EXPECT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    }

private:
    RZManualCase *newStack(const QString &title, std::shared_ptr<RZStudyScheduler> scheduler, int limit,
        ns::PersistentStore *store = nullptr)
    {
        auto *manualCase = stack.insert<RZManualCase>(RZManualCase::kEntityName, store);
        manualCase->setTitle(title);
        manualCase->setUniqueId(title);
        manualCase->setMaximumNotesDue(limit);
        if (scheduler) {
            manualCase->setStudyScheduler(std::move(scheduler));
            scheduledStacks.append(manualCase);
        }
        m_store = store;
        return manualCase;
    }

    // A note with `facets` facets "<note>-f1"..., of which the first `promptable` can be
    // prompts (all by default). Its prompts are named "<note>-p1"..., or "<note>-p" for the
    // single prompt without prompt facet.
    RZNote *newNote(RZManualCase *manualCase, const QString &identifier, int facets, int promptable = -1)
    {
        auto *note = stack.insert<RZNote>("RZNote", m_store);
        note->setUniqueId(identifier);
        note->setAppearsInSlideshows(true);
        for (int i = 1; i <= facets; ++i) {
            auto *facet = stack.insert<RZNoteFacet>("RZNoteFacet", m_store);
            facet->setUniqueId(QStringLiteral("%1-f%2").arg(identifier).arg(i));
            facet->setIsFactual(true);
            facet->setAppearsInSlideshows(true);
            facet->setCanBePrompt(promptable < 0 || i <= promptable);
            note->addNoteFacetsObject(facet);
        }
        note->setManualCase(manualCase);
        note->updateFacetPermutations();
        for (RZFacetPermutation *prompt : note->facetPermutations()) {
            const QString facet = prompt->promptFacetIdentifier();
            prompt->setUniqueId(
                facet.isEmpty() ? identifier + QStringLiteral("-p") : QString(facet).replace("-f", "-p"));
        }
        return note;
    }

    static RZFacetPermutation *promptOf(RZNote *note, int facet = 0)
    {
        for (RZFacetPermutation *prompt : note->facetPermutations()) {
            const QString identifier = prompt->promptFacetIdentifier();
            if (facet == 0 ? identifier.isEmpty() : identifier.endsWith(QStringLiteral("-f%1").arg(facet)))
                return prompt;
        }
        ADD_FAILURE() << "no prompt " << facet << " in " << note->uniqueId().toStdString();
        return nullptr;
    }

    // An answer to the prompt of facet `facet` (0: the single prompt).
    RZStudyEvent *answer(RZNote *note, int facet, const QDateTime &date, bool correct)
    {
        const QString identifier = facet == 0 ? QString() : QStringLiteral("%1-f%2").arg(note->uniqueId()).arg(facet);
        RZStudyEvent *event = note->insertStudyEventForPromptFacetIdentifier(identifier, correct);
        event->setDate(date);
        event->setUniqueId(QStringLiteral("%1-e%2").arg(note->uniqueId()).arg(++m_events));
        return event;
    }

    void buildLongTermStack()
    {
        RZManualCase *manualCase = newStack("long-term", std::make_shared<RZLongTermStudyScheduler>(), 0);

        // Reviewed: one prompt overdue, the other due next week; one answer was reset.
        RZNote *reviewed = newNote(manualCase, "n01", 2);
        answer(reviewed, 1, daysFromUpdate(-12), true);
        answer(reviewed, 1, daysFromUpdate(-11), true);
        answer(reviewed, 2, daysFromUpdate(-9), false);
        reviewed->insertResetStudyEventForPromptFacetIdentifier("n01-f2")->setDate(daysFromUpdate(-8));
        answer(reviewed, 2, daysFromUpdate(-2), true);
        promptOf(reviewed, 1)->setScheduleProgress(longTermDueAt(daysFromUpdate(-1)));
        promptOf(reviewed, 2)->setScheduleProgress(longTermDueAt(daysFromUpdate(6)));

        // Both prompts overdue and marked due: only the first by uniqueId stays.
        RZNote *bothDue = newNote(manualCase, "n02", 2);
        for (int facet : { 1, 2 }) {
            promptOf(bothDue, facet)->setScheduleProgress(longTermDueAt(daysFromUpdate(-facet)));
            promptOf(bothDue, facet)->setIsDueForStudy(true);
        }

        // New: due on the day it was made.
        newNote(manualCase, "n03", 1);

        RZNote *trashed = newNote(manualCase, "n04", 1);
        trashed->setIsTrash(true);
        promptOf(trashed)->setScheduleProgress(longTermDueAt(daysFromUpdate(-3)));

        // Six wrong answers in a row, due earlier today. A right answer at the instant of the
        // last wrong one was recorded first, but sorts after it by uniqueId.
        RZNote *leech = newNote(manualCase, "n05", 1);
        answer(leech, 0, daysFromUpdate(-1), true)->setUniqueId("n05-z");
        for (int day = 6; day >= 1; --day)
            answer(leech, 0, daysFromUpdate(-day), false);
        promptOf(leech)->setScheduleProgress(longTermDueAt(daysFromUpdate(-0.1)));

        // Marked due although not due until next week.
        RZNote *notYet = newNote(manualCase, "n06", 1);
        promptOf(notYet)->setScheduleProgress(longTermDueAt(daysFromUpdate(7)));
        promptOf(notYet)->setIsDueForStudy(true);

        // A facet became promptable without the prompts following.
        RZNote *newFacet = newNote(manualCase, "n07", 2, 1);
        promptOf(newFacet, 1)->setScheduleProgress(longTermDueAt(daysFromUpdate(3)));
        newFacet->noteFacets().last()->setCanBePrompt(true);

        // A copy of a prompt from another device, due and with progress; the local one has none.
        RZNote *duplicated = newNote(manualCase, "n08", 2);
        promptOf(duplicated, 1)->setScheduleProgressData(QByteArray());
        promptOf(duplicated, 2)->setScheduleProgress(longTermDueAt(daysFromUpdate(10)));
        auto *copy = stack.insert<RZFacetPermutation>("RZFacetPermutation");
        copy->setUniqueId("n08-pz");
        copy->setPromptFacetIdentifier("n08-f1");
        copy->setScheduleProgress(longTermDueAt(daysFromUpdate(-1)));
        copy->setIsDueForStudy(true);
        copy->setNote(duplicated);

        // No progress, but answers: replayed from the answers.
        RZNote *unplanned = newNote(manualCase, "n09", 2);
        answer(unplanned, 1, daysFromUpdate(-3), true);
        answer(unplanned, 2, daysFromUpdate(-20), true);
        answer(unplanned, 2, daysFromUpdate(-19), true);
        for (int facet : { 1, 2 })
            promptOf(unplanned, facet)->setScheduleProgressData(QByteArray());

        // The progress of another scheduler, marked due.
        RZNote *otherKind = newNote(manualCase, "n10", 1);
        promptOf(otherKind)->setScheduleProgress(regularDueAt(daysFromUpdate(-1)));
        promptOf(otherKind)->setIsDueForStudy(true);

        // Hidden from study: its prompts go.
        RZNote *hidden = newNote(manualCase, "n11", 2);
        promptOf(hidden, 1)->setIsDueForStudy(true);
        hidden->setAppearsInSlideshows(false);

        // A facet can no longer be a prompt: its prompt goes.
        RZNote *fewer = newNote(manualCase, "n12", 2);
        promptOf(fewer, 2)->setScheduleProgress(longTermDueAt(daysFromUpdate(-5)));
        for (RZNoteFacet *facet : fewer->noteFacets()) {
            if (facet->uniqueId() == "n12-f2")
                facet->setCanBePrompt(false);
        }

        // Due at midnight tomorrow: not today.
        RZNote *tomorrow = newNote(manualCase, "n13", 1);
        promptOf(tomorrow)->setScheduleProgress(longTermDueAt(QDateTime(QDate(2026, 3, 30), QTime(22, 0), Qt::UTC)));
    }

    // A limit of 2: one prompt is due already; of the candidates, answered ones come first,
    // then the most overdue.
    void buildLimitedStack()
    {
        RZManualCase *manualCase = newStack("limited", std::make_shared<RZLongTermStudyScheduler>(), 2);
        struct Candidate {
            const char *identifier;
            double dueInDays;
            int answers;
            bool isDue;
        };
        const QList<Candidate> candidates = {
            { "c1", -5, 0, false },
            { "c2", -1, 3, false },
            { "c3", -2, 1, false },
            { "c4", -1, 1, false },
            { "c5", -1, 0, true },
        };
        for (const Candidate &candidate : candidates) {
            RZNote *note = newNote(manualCase, candidate.identifier, 1);
            for (int i = 0; i < candidate.answers; ++i)
                answer(note, 0, daysFromUpdate(-30 + i), true);
            promptOf(note)->setScheduleProgress(longTermDueAt(daysFromUpdate(candidate.dueInDays)));
            promptOf(note)->setIsDueForStudy(candidate.isDue);
        }
    }

    // In the second store: four prompts due against a limit of 3. The figures are those of
    // the answers, but for one stale retention figure each in the first two notes.
    void buildRegularStack()
    {
        auto scheduler = std::make_shared<RZRegularStudyScheduler>();
        scheduler->setTimePeriodInDays(3);
        RZManualCase *manualCase = newStack("regular", scheduler, 3, stack.secondStore);
        for (int i = 1; i <= 5; ++i) {
            RZNote *note = newNote(manualCase, QStringLiteral("r%1").arg(i), 1);
            answer(note, 0, daysFromUpdate(-4), true);
            note->updateUserResponseMetrics();
            if (i == 1)
                note->setOneMonthRetentionAtLastUpdate(0.5f);
            if (i == 2)
                note->setOneYearRetentionAtLastUpdate(0.01f);
            promptOf(note)->setScheduleProgress(regularDueAt(daysFromUpdate(-1)));
            promptOf(note)->setIsDueForStudy(i <= 4);
        }
    }

    void buildTargetedStack()
    {
        auto scheduler = std::make_shared<RZTargetedStudyScheduler>();
        scheduler->setTargetDate(daysFromUpdate(30));
        RZManualCase *manualCase = newStack("targeted", scheduler, 0);
        RZNote *planned = newNote(manualCase, "t1", 2);
        promptOf(planned, 1)->setScheduleProgress(scheduler->newScheduleProgressForBeginDate(daysFromUpdate(-2)));
        promptOf(planned, 2)->setScheduleProgress(scheduler->newScheduleProgressForBeginDate(daysFromUpdate(4)));
        RZNote *complete = newNote(manualCase, "t2", 1);
        auto done = std::make_unique<RZTargetedScheduleProgress>();
        done->setBeginDate(daysFromUpdate(-40));
        done->setIsComplete(true);
        promptOf(complete)->setScheduleProgress(std::move(done));
        promptOf(complete)->setIsDueForStudy(true);
    }

    // The current box (2) holds nothing unfinished: the lowest box with a prompt (0) becomes
    // current, and with a limit of 1 its first prompt is due. A due prompt of a lower box
    // than the old current one stays due.
    void buildBoxStack()
    {
        auto scheduler = std::make_shared<RZCyclicStudyScheduler>();
        scheduler->setCurrentBoxIndex(2);
        RZManualCase *manualCase = newStack("boxes", scheduler, 1);
        const QList<std::pair<const char *, qint64>> boxes
            = { { "b1", 0 }, { "b2", 0 }, { "b3", 3 }, { "b4", 4 }, { "b5", 1 }, { "b6", 2 } };
        for (const auto &[identifier, box] : boxes) {
            RZNote *note = newNote(manualCase, identifier, 1);
            promptOf(note)->setScheduleProgress(inBox(box, box == 4 || box == 2));
            promptOf(note)->setIsDueForStudy(box == 1 || box == 3);
        }
    }

    ns::PersistentStore *m_store = nullptr;
    int m_events = 0;
};

// What the update leaves in the stores, read through a fresh context: every prompt by its
// note and prompt facet, every note's response and retention figures, every stack's
// scheduler.
struct StoredResults {
    QMap<QString, QString> prompts;
    QMap<QString, QString> notes;
    QMap<QString, QString> stacks;
};

QString describe(const QDateTime &date)
{
    return date.isValid() ? date.toString(Qt::ISODateWithMs) : QStringLiteral("none");
}

QString describeProgress(const QByteArray &data)
{
    if (data.isEmpty())
        return QStringLiteral("no progress");
    const std::unique_ptr<RZScheduleProgress> progress = RZScheduleProgress::unarchivedScheduleProgress(data);
    if (!progress)
        return QStringLiteral("damaged progress");
    QString text = QStringLiteral("%1 due %2 begun %3%4")
                       .arg(progress->className(), describe(progress->dueDate()), describe(progress->beginDate()),
                           progress->isComplete() ? QStringLiteral(" complete") : QString());
    if (const auto *box = dynamic_cast<const RZCyclicScheduleProgress *>(progress.get()))
        text += QStringLiteral(" box %1").arg(box->boxIndex());
    // Fields not named above still count.
    return text + QStringLiteral(" #") + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex().left(12);
}

StoredResults storedResults(const std::shared_ptr<ns::PersistentStoreCoordinator> &coordinator)
{
    ns::ManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::MainQueue);
    context.setPersistentStoreCoordinator(coordinator);
    StoredResults results;
    for (ns::ManagedObject *object : context.executeFetchRequest(ns::FetchRequest("RZFacetPermutation"), nullptr)) {
        auto *prompt = dynamic_cast<RZFacetPermutation *>(object);
        const QString key = QStringLiteral("%1 %2").arg(prompt->note() ? prompt->note()->uniqueId() : "no note",
            prompt->promptFacetIdentifier().isEmpty() ? QStringLiteral("-") : prompt->promptFacetIdentifier());
        const QString value = QStringLiteral("%1%2").arg(prompt->isDueForStudy() ? QStringLiteral("due, ") : QString(),
            describeProgress(prompt->scheduleProgressData()));
        // Several prompts for one prompt facet show as one entry listing them all.
        results.prompts[key] += results.prompts.contains(key) ? QStringLiteral(" | ") + value : value;
    }
    for (ns::ManagedObject *object : context.executeFetchRequest(ns::FetchRequest("RZNote"), nullptr)) {
        auto *note = dynamic_cast<RZNote *>(object);
        results.notes[note->uniqueId()] = QStringLiteral("%1 answers, %2 right, %3 wrong, last %4 right %5 wrong, "
                                                         "studied %6, retention %7 %8")
                                              .arg(note->numberOfResponses())
                                              .arg(note->numberOfCorrectResponses())
                                              .arg(note->numberOfIncorrectResponses())
                                              .arg(note->numberOfConsecutiveCorrectResponses())
                                              .arg(note->numberOfConsecutiveIncorrectResponses())
                                              .arg(describe(note->mostRecentlyStudiedDate()))
                                              .arg(double(note->oneMonthRetentionAtLastUpdate()), 0, 'g', 9)
                                              .arg(double(note->oneYearRetentionAtLastUpdate()), 0, 'g', 9);
    }
    for (ns::ManagedObject *object :
        context.executeFetchRequest(ns::FetchRequest(RZManualCase::kEntityName), nullptr)) {
        auto *manualCase = dynamic_cast<RZManualCase *>(object);
        const std::shared_ptr<RZStudyScheduler> scheduler = manualCase->studyScheduler();
        QString value = scheduler ? ns::KeyedArchive::archivedData(*scheduler).toHex() : QStringLiteral("none");
        if (const auto *boxes = dynamic_cast<const RZCyclicStudyScheduler *>(scheduler.get()))
            value.prepend(QStringLiteral("current box %1, ").arg(boxes->currentBoxIndex()));
        results.stacks[manualCase->title()] = value;
    }
    return results;
}

void expectSameEntries(const QMap<QString, QString> &actual, const QMap<QString, QString> &expected)
{
    QStringList keys = actual.keys() + expected.keys();
    keys.removeDuplicates();
    for (const QString &key : std::as_const(keys))
        EXPECT_EQ(actual.value(key, "missing").toStdString(), expected.value(key, "missing").toStdString())
            << key.toStdString();
}

} // namespace

// The daily update of all stacks writes exactly what updating each stack on its own writes,
// and what the rules ask for.
TEST(RZStackDueUpdate, DailyUpdateOfAllStacksMatchesUpdatingEachStack)
{
    StoredResults daily;
    {
        VariedLibrary library;
        const ns::ScopedClock clock(updateTime(), QTimeZone("Europe/Berlin"));
        bool finished = false;
        library.manager->updateDueStatusOfAllNotesInBackgroundWithCompletion([&finished] { finished = true; });
        QDeadlineTimer deadline(20000);
        while (!finished && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_TRUE(finished);
        daily = storedResults(library.stack.coordinator);
        EXPECT_TRUE(daily.stacks.value("boxes").startsWith("current box 0,"));
    }

    StoredResults eachStack;
    {
        VariedLibrary library;
        const ns::ScopedClock clock(updateTime(), QTimeZone("Europe/Berlin"));
        for (RZManualCase *manualCase : std::as_const(library.scheduledStacks))
            library.manager->updateDueStatusOfNotesInManualCase(manualCase);
        ns::Error error;
        ASSERT_TRUE(library.stack.context->save(&error)) << error.debugDescription().toStdString();
        eachStack = storedResults(library.stack.coordinator);
    }

    expectSameEntries(daily.prompts, eachStack.prompts);
    expectSameEntries(daily.notes, eachStack.notes);
    expectSameEntries(daily.stacks, eachStack.stacks);

    QStringList due;
    for (auto prompt = daily.prompts.cbegin(); prompt != daily.prompts.cend(); ++prompt) {
        if (prompt.value().startsWith(QStringLiteral("due")))
            due.append(prompt.key());
    }
    const QStringList expectedDue = {
        "b1 -",
        "b5 -",
        "c2 -",
        "c5 -",
        "n01 n01-f1",
        "n02 n02-f1",
        "n03 -",
        "n04 -",
        "n05 -",
        "n07 n07-f2",
        "n08 n08-f1",
        "n09 n09-f2",
        "n10 -",
        "n12 n12-f1",
        "r1 -",
        "r2 -",
        "r3 -",
        "t1 t1-f1",
        "u1 -",
    };
    EXPECT_EQ(due.join(", ").toStdString(), expectedDue.join(", ").toStdString());

    EXPECT_EQ(daily.notes.value("n01").toStdString(),
        "4 answers, 3 right, 1 wrong, last 1 right 0 wrong, studied 2026-03-28T11:00:00.000Z, "
        "retention 0.785068572 0.0760072395");
    EXPECT_EQ(daily.notes.value("n05").toStdString(),
        "7 answers, 1 right, 6 wrong, last 1 right 0 wrong, studied 2026-03-29T11:00:00.000Z, "
        "retention 0.802656531 0.0689358488");
}
