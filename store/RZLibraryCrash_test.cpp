#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZMediaFile.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZStudyEvent.h"
#include "model/RZTag.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/foundation/TestProcesses.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/sqlite/Database.h"
#include "platform/sqlite/TestWriteKiller.h"
#include "store/RZLibrary.h"
#include "store/RZLibraryTestSupport.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QProcess>
#include <QRandomGenerator>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <sqlite3.h>
#include <unistd.h>

// A library killed at any moment while it moves stacks between its stores, or while it saves
// changes to both stores, opens at the next launch whole: every stack once and complete, every
// acknowledged save there, no save in one store only, nothing twice.

namespace
{

const char kDocumentsVariable[] = "TAVLORA_LIBRARY_CRASH_DOCUMENTS";
const char kKillVariable[] = "TAVLORA_LIBRARY_CRASH_KILL_AT_COMMIT";
const char kKillInStepVariable[] = "TAVLORA_LIBRARY_CRASH_KILL_IN_STEP";
const QString kPackageName = QStringLiteral("Library.tavloralib");
// Written by the child: "ready" once it has loaded, then the number of each finished step.
const QString kAcknowledgementsName = QStringLiteral("acknowledged");
// Far more than a child gets through before it is killed.
constexpr int kMostStepsOfAChild = 10000;

// The library of a documents folder, opened as a launch opens it.
struct OpenedLibrary {
    std::unique_ptr<RZBackupManager> backups;
    RecordingLibraryDelegate delegate;
    std::unique_ptr<RZLibrary> library;
    ns::Error error;

    explicit OpenedLibrary(const QString &documents)
        : backups(std::make_unique<RZBackupManager>(QDir(documents).filePath(RZBackupManager::kBackupDirectoryName)))
    {
        library = RZLibrary::create(QDir(documents).filePath(kPackageName), RZLibrary::kCloudServiceCloudKit, &error);
        if (!library)
            return;
        library->setBackupManager(backups.get());
        library->setDelegate(&delegate);
        bool loaded = false;
        library->loadWithCompletion([&] { loaded = true; });
        ns::waitUntil([&] { return loaded || !delegate.criticalErrors.isEmpty(); });
        if (!loaded && !delegate.criticalErrors.isEmpty())
            error = delegate.criticalErrors.first();
    }

    bool isLoaded() const { return library && library->isLoaded(); }
    RZManagedObjectContext *context() const { return library->managedObjectContext(); }

    // Makes a change and saves it: true when the save went through.
    bool saves()
    {
        const QList<ns::ManagedObject *> notes
            = rz::fetchObjectsForEntityWithName(*context(), QStringLiteral("RZNote"));
        auto *note = notes.isEmpty() ? nullptr : dynamic_cast<RZNote *>(notes.first());
        if (!note)
            return false;
        note->setIsFlagged(!note->isFlagged());
        library->saveAndWait();
        return delegate.alerts.isEmpty() && !context()->hasChanges();
    }
};

// In the child: kills the process inside the `killAt`-th commit to the library's store files,
// before that commit is written, so that a run of numbers reaches every moment between two
// commits. Zero kills nothing.
class CommitKiller
{
public:
    CommitKiller(RZLibrary &library, int killAt)
        : m_stores { library.syncedStore(), library.localStore() }
        , m_killAt(killAt)
    {
        for (ns::PersistentStore *store : m_stores)
            sqlite3_commit_hook(store->database().nativeHandle(), &CommitKiller::committing, this);
    }
    ~CommitKiller()
    {
        for (ns::PersistentStore *store : m_stores)
            sqlite3_commit_hook(store->database().nativeHandle(), nullptr, nullptr);
    }
    CommitKiller(const CommitKiller &) = delete;
    CommitKiller &operator=(const CommitKiller &) = delete;

private:
    static int committing(void *self)
    {
        auto *killer = static_cast<CommitKiller *>(self);
        if (++killer->m_commits == killer->m_killAt)
            ::kill(::getpid(), SIGKILL);
        return 0;
    }

    QList<ns::PersistentStore *> m_stores;
    int m_killAt = 0;
    int m_commits = 0;
};

// In the child: the acknowledgements file, made when the child is ready and written through at
// each line. With `killInStep` from 0 to 1 (not below) the child kills itself inside its third step, at that
// share of the writes its second step made, so that the kills land inside steps however many
// writes a step takes.
class Acknowledgements
{
public:
    Acknowledgements(const QString &documents, double killInStep)
        : m_file(QDir(documents).filePath(kAcknowledgementsName))
        , m_killInStep(killInStep)
        , m_writesBefore(testwritekiller::writes())
    {
        EXPECT_TRUE(m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
        m_file.write("ready\n");
    }
    void acknowledge(int step)
    {
        m_file.write(QByteArray::number(step) + '\n');
        const qint64 writes = testwritekiller::writes();
        if (++m_steps == 2 && m_killInStep >= 0)
            testwritekiller::killAtWrite(std::max<qint64>(1, qint64(double(writes - m_writesBefore) * m_killInStep)));
        m_writesBefore = writes;
    }

private:
    QFile m_file;
    double m_killInStep = -1;
    qint64 m_writesBefore = 0;
    int m_steps = 0;
};

// The number on the last complete line of the acknowledgements, or `otherwise`.
int lastAcknowledged(const QString &documents, int otherwise)
{
    QFile file(QDir(documents).filePath(kAcknowledgementsName));
    if (!file.open(QIODevice::ReadOnly))
        return otherwise;
    int last = otherwise;
    for (const QByteArray &line : file.readAll().split('\n')) {
        bool ok = false;
        const int step = line.toInt(&ok);
        if (ok)
            last = step;
    }
    return last;
}

// Runs the test `childTest` of this program on the library of `documents`. With `killAtCommit`
// the child kills itself at that commit; otherwise inside its third step, at `killInStep` (0 to
// 1) of its writes (see Acknowledgements). False, with a failure added, when the child did not
// start or was not killed.
bool runChild(const QString &childTest, const QString &documents, int killAtCommit, double killInStep)
{
    QFile::remove(QDir(documents).filePath(kAcknowledgementsName));
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kDocumentsVariable), documents);
    environment.insert(QString::fromLatin1(kKillVariable), QString::number(killAtCommit));
    environment.insert(
        QString::fromLatin1(kKillInStepVariable), QString::number(killAtCommit == 0 ? killInStep : -1.0));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=") + childTest });
    if (!child.waitForStarted()) {
        ADD_FAILURE() << "the child did not start";
        return false;
    }
    if (!child.waitForFinished(testprocesses::kChildWaitMilliseconds) || child.exitStatus() != QProcess::CrashExit) {
        ADD_FAILURE() << "the child was not killed:\n" << child.readAll().toStdString();
        child.kill();
        child.waitForFinished();
        return false;
    }
    return true;
}

struct Figures {
    int trials = 0;
    int corrupt = 0;
    int halfSaved = 0;
    int duplicated = 0;
    int lost = 0;
};

template <class T>
T *insertInto(ns::ManagedObjectContext *context, const QString &entityName, ns::PersistentStore *store)
{
    T *object = context->insertNewObject<T>(entityName);
    context->assignObject(object, store);
    return object;
}

// Stacks moving between the stores ----------------------------------------------------------

constexpr int kStacks = 4;
constexpr int kNotesPerStack = 3;
// The content of notes, by the entities that hold it.
const QStringList kNoteContentEntities
    = { QStringLiteral("RZManualCase"), QStringLiteral("RZNote"), QStringLiteral("RZNoteFacet"),
          QStringLiteral("RZFacetPermutation"), QStringLiteral("RZStudyEvent"), QStringLiteral("RZMediaFile") };

// Stacks 1 and 3 in the synced store, 2 and 4 in the local one, each with notes of two
// facets (the second with a picture), a prompt and a study event on the first facet, and a
// tag.
void makeStacks(RZLibrary &library)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    for (int number = 1; number <= kStacks; ++number) {
        const bool synced = number % 2 == 1;
        ns::PersistentStore *store = synced ? library.syncedStore() : library.localStore();
        auto *stack = insertInto<RZManualCase>(context, QStringLiteral("RZManualCase"), store);
        stack->setTitle(QStringLiteral("Stack %1").arg(number));
        stack->setIncludeInSync(synced);
        RZTag *tag = RZTag::tagWithLabel(QStringLiteral("tag %1").arg(number), context, store);
        for (int index = 1; index <= kNotesPerStack; ++index) {
            const QString name = QStringLiteral("%1.%2").arg(number).arg(index);
            auto *note = insertInto<RZNote>(context, QStringLiteral("RZNote"), store);
            stack->addNotesObject(note);
            note->addTag(tag);
            QList<RZNoteFacet *> facets;
            for (const QString &side : { QStringLiteral("front"), QStringLiteral("back") }) {
                auto *facet = insertInto<RZNoteFacet>(context, QStringLiteral("RZNoteFacet"), store);
                facet->setPlainString(name + QLatin1Char(' ') + side);
                note->addNoteFacetsObject(facet);
                facets.append(facet);
            }
            auto *picture = insertInto<RZMediaFile>(context, QStringLiteral("RZMediaFile"), store);
            picture->setType(QStringLiteral("png"));
            picture->setData(QByteArray("picture ").append(name.toLatin1()).repeated(40));
            facets.last()->setImageMediaFile(picture);
            auto *prompt = insertInto<RZFacetPermutation>(context, QStringLiteral("RZFacetPermutation"), store);
            prompt->setPromptFacetIdentifier(facets.first()->uniqueId());
            note->addFacetPermutationsObject(prompt);
            auto *event = insertInto<RZStudyEvent>(context, QStringLiteral("RZStudyEvent"), store);
            event->setPromptFacetIdentifier(facets.first()->uniqueId());
            event->setAnsweredCorrectly(index % 2 == 1);
            note->addStudyEventsObject(event);
        }
    }
    library.saveAndWait();
}

// Where the facet a prompt or study event names stands among its note's facets; -1 for none.
int facetIndex(const RZNote *note, const QString &facetIdentifier)
{
    const QList<RZNoteFacet *> facets = note->noteFacets();
    for (qsizetype index = 0; index < facets.size(); ++index) {
        if (facets[index]->uniqueId() == facetIdentifier)
            return int(index);
    }
    return -1;
}

QString describeNote(const RZNote *note)
{
    QStringList facets;
    for (const RZNoteFacet *facet : note->noteFacets()) {
        QString text = facet->plainString();
        if (const RZMediaFile *picture = facet->imageMediaFile())
            text += QStringLiteral(" with %1 %2")
                        .arg(picture->type(),
                            QString::fromLatin1(
                                QCryptographicHash::hash(picture->data(), QCryptographicHash::Sha1).toHex()));
        facets.append(text);
    }
    QStringList prompts;
    for (const RZFacetPermutation *prompt : note->facetPermutations())
        prompts.append(QString::number(facetIndex(note, prompt->promptFacetIdentifier())));
    QStringList events;
    for (const RZStudyEvent *event : note->studyEvents())
        events.append(QStringLiteral("%1 %2")
                          .arg(facetIndex(note, event->promptFacetIdentifier()))
                          .arg(event->answeredCorrectly()));
    QStringList tags;
    for (const RZTag *tag : note->tags())
        tags.append(tag->label());
    for (QStringList *list : { &prompts, &events, &tags })
        list->sort();
    return QStringLiteral("%1; prompts on %2; events %3; tags %4")
        .arg(facets.join(QLatin1String(" / ")), prompts.join(QLatin1Char(',')), events.join(QLatin1Char(',')),
            tags.join(QLatin1Char(',')));
}

// What the library holds of its stacks: by title, the sorted note descriptions of each copy;
// the number of objects of each entity of note content in both stores; and the stacks that
// are not in the store their sync setting names or whose content is not all in their store,
// as a move that went through in part would leave them.
struct Holdings {
    QMap<QString, QList<QStringList>> stacks;
    QMap<QString, qsizetype> totals;
    QStringList misplaced;
};

Holdings holdingsOf(OpenedLibrary &opened)
{
    Holdings holdings;
    RZManagedObjectContext *context = opened.context();
    for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(*context, QStringLiteral("RZManualCase"))) {
        auto *stack = dynamic_cast<RZManualCase *>(object);
        QStringList notes;
        for (const RZNote *note : stack->notes())
            notes.append(describeNote(note));
        notes.sort();
        holdings.stacks[stack->title()].append(notes);
        ns::PersistentStore *store = context->persistentStoreOfObject(stack);
        QList<const ns::ManagedObject *> content;
        for (const RZNote *note : stack->notes()) {
            content.append(note);
            for (const RZNoteFacet *facet : note->noteFacets()) {
                content.append(facet);
                if (facet->imageMediaFile())
                    content.append(facet->imageMediaFile());
            }
            for (const RZFacetPermutation *prompt : note->facetPermutations())
                content.append(prompt);
            for (const RZStudyEvent *event : note->studyEvents())
                content.append(event);
        }
        const bool contentInPlace = std::all_of(content.cbegin(), content.cend(),
            [&](const ns::ManagedObject *object) { return context->persistentStoreOfObject(object) == store; });
        if (!contentInPlace
            || store != (stack->includeInSync() ? opened.library->syncedStore() : opened.library->localStore()))
            holdings.misplaced.append(stack->title());
    }
    for (const QString &entityName : kNoteContentEntities)
        holdings.totals.insert(entityName, rz::fetchObjectsForEntityWithName(*context, entityName).size());
    return holdings;
}

// Saves over both stores ---------------------------------------------------------------------

constexpr int kNotesPerStoreAndSave = 5;
const QString kMarkerName = QStringLiteral("marker");

// The stores of the saves, by the prefix of their notes' identifiers.
QList<QPair<QString, ns::PersistentStore *>> seriesStores(RZLibrary &library)
{
    return { { QStringLiteral("synced"), library.syncedStore() }, { QStringLiteral("local"), library.localStore() } };
}

RZNote *noteWithIdentifier(RZManagedObjectContext *context, const QString &identifier)
{
    return dynamic_cast<RZNote *>(
        rz::fetchObjectsForEntityWithName(*context, QStringLiteral("RZNote"), QStringLiteral("uniqueId"), identifier)
            .value(0));
}

// A stack in each store, each with a marker note whose number of responses is the number of
// the last save; none yet.
void makeSeriesStacks(RZLibrary &library)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    for (const auto &[prefix, store] : seriesStores(library)) {
        auto *stack = insertInto<RZManualCase>(context, QStringLiteral("RZManualCase"), store);
        stack->setTitle(prefix);
        stack->setIncludeInSync(store == library.syncedStore());
        auto *marker = insertInto<RZNote>(context, QStringLiteral("RZNote"), store);
        marker->setUniqueId(prefix + QLatin1Char('-') + kMarkerName);
        stack->addNotesObject(marker);
    }
    library.saveAndWait();
}

// Save number `save` in both stores, made in the main context (not saved): it adds notes named
// "<store>-<save>-<index>", each with a facet of the same text, deletes the first note of the
// save before, and sets the store's marker to the save's number.
void changeForSave(RZLibrary &library, int save)
{
    RZManagedObjectContext *context = library.managedObjectContext();
    for (const auto &[prefix, store] : seriesStores(library)) {
        RZNote *marker = noteWithIdentifier(context, prefix + QLatin1Char('-') + kMarkerName);
        ASSERT_TRUE(marker);
        marker->setNumberOfResponses(save);
        if (RZNote *previous = noteWithIdentifier(context, QStringLiteral("%1-%2-0").arg(prefix).arg(save - 1)))
            context->deleteObject(previous);
        for (int index = 0; index < kNotesPerStoreAndSave; ++index) {
            const QString name = QStringLiteral("%1-%2-%3").arg(prefix).arg(save).arg(index);
            auto *note = insertInto<RZNote>(context, QStringLiteral("RZNote"), store);
            note->setUniqueId(name);
            marker->manualCase()->addNotesObject(note);
            auto *facet = insertInto<RZNoteFacet>(context, QStringLiteral("RZNoteFacet"), store);
            facet->setPlainString(name);
            note->addNoteFacetsObject(facet);
        }
    }
}

// What one store holds of the saves: the marker's save, and how many whole notes (in the
// store's stack, with their one facet) each save left, by save.
struct SavesInStore {
    int marker = -1;
    QMap<int, int> notesBySave;
    QStringList broken;
};

SavesInStore savesIn(RZLibrary &library, const QString &prefix, ns::PersistentStore *store)
{
    SavesInStore found;
    for (ns::ManagedObject *object :
        rz::fetchObjectsForEntityWithName(*library.managedObjectContext(), QStringLiteral("RZNote"), store)) {
        auto *note = dynamic_cast<RZNote *>(object);
        const QStringList parts = note->uniqueId().split(QLatin1Char('-'));
        const bool inPlace = parts.size() >= 2 && parts.first() == prefix && note->manualCase()
            && note->manualCase()->title() == prefix;
        if (inPlace && parts.size() == 2 && parts[1] == kMarkerName) {
            found.marker = note->numberOfResponses();
            continue;
        }
        const QList<RZNoteFacet *> facets = note->noteFacets();
        if (!inPlace || parts.size() != 3 || facets.size() != 1 || facets.first()->plainString() != note->uniqueId()) {
            found.broken.append(note->uniqueId());
            continue;
        }
        ++found.notesBySave[parts[1].toInt()];
    }
    return found;
}

} // namespace

// Runs only in the child processes the test below starts: moves stacks, one at a time and
// picked at random, to the other store by switching their sync setting, until it is killed.
TEST(RZLibraryCrash, ChildMover)
{
    const QString documents = qEnvironmentVariable(kDocumentsVariable);
    if (documents.isEmpty())
        GTEST_SKIP() << "started by RZLibraryCrash.KilledStackMovesLeaveEachStackOnceAndWhole";
    testwritekiller::install();
    OpenedLibrary opened(documents);
    ASSERT_TRUE(opened.isLoaded()) << opened.error.debugDescription().toStdString();
    const CommitKiller killer(*opened.library, qEnvironmentVariableIntValue(kKillVariable));
    Acknowledgements acknowledgements(documents, qEnvironmentVariable(kKillInStepVariable).toDouble());
    for (int move = 0; move < kMostStepsOfAChild; ++move) {
        const QList<ns::ManagedObject *> stacks
            = rz::fetchObjectsForEntityWithName(*opened.context(), QStringLiteral("RZManualCase"));
        ASSERT_FALSE(stacks.isEmpty());
        auto *stack = dynamic_cast<RZManualCase *>(stacks[QRandomGenerator::global()->bounded(stacks.size())]);
        ASSERT_TRUE(stack);
        stack->setIncludeInSync(!stack->includeInSync());
        opened.library->assignCasesToAppropriateStores();
        ASSERT_TRUE(opened.delegate.alerts.isEmpty());
        acknowledgements.acknowledge(move);
    }
}

TEST(RZLibraryCrash, KilledStackMovesLeaveEachStackOnceAndWhole)
{
    const testwarnings::ExpectedWarnings rolledBack(
        QStringLiteral("ns::SaveJournal: a save over several stores did not finish;"));
    QTemporaryDir folder;
    const QString documents = folder.filePath(QStringLiteral("documents"));
    Holdings expected;
    {
        OpenedLibrary opened(documents);
        ASSERT_TRUE(opened.isLoaded()) << opened.error.debugDescription().toStdString();
        makeStacks(*opened.library);
        expected = holdingsOf(opened);
    }
    ASSERT_EQ(expected.stacks.size(), kStacks);
    ASSERT_EQ(expected.totals.value(QStringLiteral("RZNote")), kStacks * kNotesPerStack);
    ASSERT_TRUE(expected.misplaced.isEmpty());

    // A move is one save over both stores: two commits. The first trials kill the child at
    // each commit of its first moves in turn, the others at a random moment of a move.
    constexpr int kCommitKills = 6;
    constexpr int kTimedKills = 6;
    QRandomGenerator random(8);
    Figures figures;
    int moves = 0;
    for (int trial = 0; trial < kCommitKills + kTimedKills && !HasFatalFailure(); ++trial) {
        const int killAtCommit = trial < kCommitKills ? trial + 1 : 0;
        if (!runChild(QStringLiteral("RZLibraryCrash.ChildMover"), documents, killAtCommit, random.generateDouble()))
            break;
        moves += lastAcknowledged(documents, -1) + 1;
        ++figures.trials;

        OpenedLibrary opened(documents);
        if (!opened.isLoaded()) {
            ++figures.corrupt;
            ADD_FAILURE() << "trial " << trial << ": " << opened.error.debugDescription().toStdString();
            break;
        }
        const Holdings found = holdingsOf(opened);
        bool duplicated = false;
        bool lost = false;
        for (auto it = expected.stacks.cbegin(); it != expected.stacks.cend(); ++it) {
            const QList<QStringList> copies = found.stacks.value(it.key());
            duplicated = duplicated || copies.size() > 1;
            lost = lost || copies.isEmpty();
            for (const QStringList &copy : copies) {
                EXPECT_EQ(copy, it.value().first()) << "trial " << trial << ", " << it.key().toStdString();
                lost = lost || copy.size() < it.value().first().size();
            }
        }
        for (auto it = expected.totals.cbegin(); it != expected.totals.cend(); ++it) {
            const qsizetype total = found.totals.value(it.key());
            EXPECT_EQ(total, it.value()) << "trial " << trial << ", " << it.key().toStdString();
            duplicated = duplicated || total > it.value();
            lost = lost || total < it.value();
        }
        EXPECT_EQ(found.stacks.keys(), expected.stacks.keys()) << "trial " << trial;
        EXPECT_TRUE(found.misplaced.isEmpty()) << "trial " << trial << ": " << found.misplaced.join(", ").toStdString();
        EXPECT_TRUE(opened.saves()) << "trial " << trial;
        figures.halfSaved += found.misplaced.isEmpty() ? 0 : 1;
        figures.duplicated += duplicated ? 1 : 0;
        figures.lost += lost ? 1 : 0;
    }
    std::cout << "Killed during stack moves: " << figures.trials << " trials, " << figures.corrupt << " corrupt, "
              << figures.halfSaved << " half-saved, " << figures.duplicated << " duplicated, " << figures.lost
              << " lost (" << moves << " moves acknowledged)" << std::endl;
    EXPECT_EQ(figures.trials, kCommitKills + kTimedKills);
    EXPECT_EQ(figures.corrupt + figures.halfSaved + figures.duplicated + figures.lost, 0);
}

// Runs only in the child processes the test below starts: saves changes to both stores through
// the library, one save after the other, acknowledging each, until it is killed.
TEST(RZLibraryCrash, ChildSaver)
{
    const QString documents = qEnvironmentVariable(kDocumentsVariable);
    if (documents.isEmpty())
        GTEST_SKIP() << "started by RZLibraryCrash.KilledSavesOverBothStoresAreAllOrNothing";
    testwritekiller::install();
    OpenedLibrary opened(documents);
    ASSERT_TRUE(opened.isLoaded()) << opened.error.debugDescription().toStdString();
    const CommitKiller killer(*opened.library, qEnvironmentVariableIntValue(kKillVariable));
    Acknowledgements acknowledgements(documents, qEnvironmentVariable(kKillInStepVariable).toDouble());
    const int lastSave = savesIn(*opened.library, QStringLiteral("synced"), opened.library->syncedStore()).marker;
    ASSERT_GE(lastSave, 0);
    const int firstSave = lastSave + 1;
    for (int save = firstSave; save < firstSave + kMostStepsOfAChild; ++save) {
        changeForSave(*opened.library, save);
        opened.library->saveAndWait();
        ASSERT_TRUE(opened.delegate.alerts.isEmpty());
        ASSERT_FALSE(opened.context()->hasChanges());
        acknowledgements.acknowledge(save);
    }
}

TEST(RZLibraryCrash, KilledSavesOverBothStoresAreAllOrNothing)
{
    const testwarnings::ExpectedWarnings rolledBack(
        QStringLiteral("ns::SaveJournal: a save over several stores did not finish;"));
    QTemporaryDir folder;
    const QString documents = folder.filePath(QStringLiteral("documents"));
    {
        OpenedLibrary opened(documents);
        ASSERT_TRUE(opened.isLoaded()) << opened.error.debugDescription().toStdString();
        makeSeriesStacks(*opened.library);
    }

    // A save is two commits, one per store. The first trials kill the child at each commit
    // of its first saves in turn, the others at a random moment of a save.
    constexpr int kCommitKills = 6;
    constexpr int kTimedKills = 8;
    QRandomGenerator random(10);
    Figures figures;
    int saved = 0;
    for (int trial = 0; trial < kCommitKills + kTimedKills && !HasFatalFailure(); ++trial) {
        const int killAtCommit = trial < kCommitKills ? trial + 1 : 0;
        if (!runChild(QStringLiteral("RZLibraryCrash.ChildSaver"), documents, killAtCommit, random.generateDouble()))
            break;
        const int acknowledged = lastAcknowledged(documents, saved);
        ++figures.trials;

        OpenedLibrary opened(documents);
        if (!opened.isLoaded()) {
            ++figures.corrupt;
            ADD_FAILURE() << "trial " << trial << ": " << opened.error.debugDescription().toStdString();
            break;
        }
        QList<SavesInStore> stores;
        for (const auto &[prefix, store] : seriesStores(*opened.library))
            stores.append(savesIn(*opened.library, prefix, store));
        saved = stores.first().marker;
        bool halfSaved = stores.last().marker != saved;
        bool duplicated = false;
        bool lost = saved < acknowledged;
        EXPECT_TRUE(saved == acknowledged || saved == acknowledged + 1)
            << "trial " << trial << ": save " << saved << " after save " << acknowledged << " was acknowledged";
        for (const SavesInStore &store : stores) {
            EXPECT_TRUE(store.broken.isEmpty()) << "trial " << trial << ": " << store.broken.join(", ").toStdString();
            lost = lost || !store.broken.isEmpty();
            for (int save = 1; save <= saved; ++save) {
                // Every save keeps its notes but the one the next save deleted.
                const int expected = kNotesPerStoreAndSave - (save < saved ? 1 : 0);
                const int notes = store.notesBySave.value(save);
                EXPECT_EQ(notes, expected) << "trial " << trial << ", save " << save;
                duplicated = duplicated || notes > expected;
                lost = lost || notes < expected;
            }
            halfSaved = halfSaved || (!store.notesBySave.isEmpty() && store.notesBySave.lastKey() > saved);
        }
        EXPECT_FALSE(halfSaved) << "trial " << trial << ": saves " << stores.first().marker << " and "
                                << stores.last().marker;
        EXPECT_TRUE(opened.saves()) << "trial " << trial;
        figures.halfSaved += halfSaved ? 1 : 0;
        figures.duplicated += duplicated ? 1 : 0;
        figures.lost += lost ? 1 : 0;
    }
    std::cout << "Killed during saves over both stores: " << figures.trials << " trials, " << figures.corrupt
              << " corrupt, " << figures.halfSaved << " half-saved, " << figures.duplicated << " duplicated, "
              << figures.lost << " lost (" << saved << " saves in the end)" << std::endl;
    EXPECT_EQ(figures.trials, kCommitKills + kTimedKills);
    EXPECT_EQ(figures.corrupt + figures.halfSaved + figures.duplicated + figures.lost, 0);
}
