#include "exchange/ExchangeTestSupport.h"
#include "exchange/RZAnkiPackageExporter.h"
#include "exchange/RZAnkiPackageImporter.h"
#include "exchange/RZDelimitedTextImporter.h"
#include "exchange/RZExcelImporter.h"
#include "exchange/RZKorvantine2LibraryImporter.h"
#include "exchange/RZStudyArchiveImporter.h"
#include "exchange/RZTavloraArchiveExporter.h"
#include "exchange/RZTavloraArchiveImporter.h"
#include "model/RZTag.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/TestWarnings.h"
#include "platform/foundation/WaitUntil.h"
#include "platform/sqlite/Database.h"

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <unistd.h>

// Imports that save in batches are still all or nothing: a failed save at any batch, a cancel
// part-way or a process killed between two batches leaves no case or note behind, a retry
// imports everything once, and the main context sees a finished import.

using namespace exchangetest;

namespace
{

// Three batches of notes: 5, 5 and 2.
constexpr qsizetype kNotesPerBatch = 5;
constexpr int kRows = 12;
// Enough rows, in batches of the importers' own size, for an import to report its progress
// on the way.
constexpr int kReportedRows = 1200;
// The older library of many notes holds this many.
constexpr int kOlderLibraryNotes = 1200;

QByteArray delimitedRows(int count)
{
    QByteArray rows;
    for (int i = 1; i <= count; ++i)
        rows += QStringLiteral("question %1,answer %1\n").arg(i).toUtf8();
    return rows;
}

// Written by testdata/olderlibrary/make_fixtures.py.
QString olderLibraryPackage(const QString &name)
{
    return QDir::cleanPath(ns::Bundle::sourceResourcesPath() + QStringLiteral("/../exchange/testdata/olderlibrary/")
        + name + QLatin1Char('/') + RZKorvantine2LibraryImporter::kPackageName);
}

class StagedImportTest : public ExchangeTest
{
protected:
    void SetUp() override
    {
        ExchangeTest::SetUp();
        addNote(addStack(QStringLiteral("Existing")), { QStringLiteral("kept"), QStringLiteral("as it was") });
        save();
    }

    QString delimitedFile(int rows = kRows) const { return writeFile(QStringLiteral("Rows.csv"), delimitedRows(rows)); }

    // A group with a stack of kRows notes, and one note of no stack.
    QString studyArchive() const
    {
        const QString path = filePath(QStringLiteral("Archive.zip"));
        writeRawArchive(path,
            { { "Archive/Groups/Group/Stack/Data.csv", "1 Text,2 Text\n" + delimitedRows(kRows) },
                { "Archive/Ungrouped/Data.csv", "1 Text\nloose\n" } });
        return path;
    }

    // A whole-library archive of a group "Archived" with a stack of kRows notes, which are
    // then removed from the library again.
    QString tavloraArchive() const
    {
        RZCollectionCase *group = addGroup(QStringLiteral("Archived"));
        RZManualCase *stack = addStack(QStringLiteral("Stack"), group);
        for (int i = 1; i <= kRows; ++i)
            addNote(stack, { QStringLiteral("question %1").arg(i), QStringLiteral("answer %1").arg(i) });
        save();
        const QString path = filePath(QStringLiteral("Archive.tavlora"));
        ns::Error error;
        EXPECT_TRUE(RZTavloraArchiveExporter().exportCases({ group }, context(), path, &error))
            << error.debugDescription().toStdString();
        for (RZNote *note : stack->orderedNotes())
            context()->deleteObject(note);
        context()->deleteObject(stack);
        context()->deleteObject(group);
        save();
        return path;
    }

    // A workbook of kRows rows of inline strings.
    QString workbook() const
    {
        QByteArray rows;
        for (int i = 1; i <= kRows; ++i)
            rows += QStringLiteral("<row><c t=\"inlineStr\"><is><t>question %1</t></is></c>"
                                   "<c t=\"inlineStr\"><is><t>answer %1</t></is></c></row>")
                        .arg(i)
                        .toUtf8();
        const QString path = filePath(QStringLiteral("Sheet.xlsx"));
        writeRawArchive(path,
            { { "xl/worksheets/sheet1.xml",
                "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>" + rows
                    + "</sheetData></worksheet>" } });
        return path;
    }

    // An Anki package of a deck "Deck" of kRows notes, the first tagged with a label the
    // library does not have; the deck, its notes and the tag are then removed again.
    QString ankiPackage() const
    {
        RZManualCase *stack = addStack(QStringLiteral("Deck"));
        for (int i = 1; i <= kRows; ++i)
            addNote(stack, { QStringLiteral("question %1").arg(i), QStringLiteral("answer %1").arg(i) });
        RZTag *tag = RZTag::tagWithLabel(QStringLiteral("exported"), context(), nullptr);
        stack->orderedNotes().first()->addTag(tag);
        save();
        const QString path = filePath(QStringLiteral("Deck.apkg"));
        ns::Error error;
        EXPECT_TRUE(RZAnkiPackageExporter().exportCases({ stack }, context(), path, &error))
            << error.debugDescription().toStdString();
        for (RZNote *note : stack->orderedNotes())
            context()->deleteObject(note);
        context()->deleteObject(stack);
        context()->deleteObject(tag);
        save();
        return path;
    }

    // The new root stack or group `title` holds `rows` notes in the rows' order.
    void expectImportedOnce(const QString &title, int firstRow = 1, int rows = kRows) const
    {
        QList<RZCase *> imported;
        for (RZCase *aCase : rootUserCases()) {
            if (aCase->title() == title)
                imported.append(aCase);
        }
        ASSERT_EQ(imported.size(), 1);
        RZCase *stack = imported.first();
        if (auto *group = dynamic_cast<RZCollectionCase *>(stack)) {
            ASSERT_EQ(group->orderedCases().size(), 1);
            stack = group->orderedCases().first();
        }
        const QList<RZNote *> notes = stack->orderedNotes();
        ASSERT_EQ(notes.size(), rows);
        for (const qsizetype index : { qsizetype(0), kNotesPerBatch, qsizetype(rows - 1) }) {
            const qsizetype row = firstRow + index;
            EXPECT_EQ(facetsOf(notes.at(index)),
                (QList<FacetSummary> {
                    { QStringLiteral("question %1").arg(row) }, { QStringLiteral("answer %1").arg(row) } }));
        }
        EXPECT_EQ(storedContents(context()).last(), QStringLiteral("staged 0"));
    }
};

enum class ImportKind { DelimitedText, StudyArchive, WholeLibraryArchive, Workbook, AnkiPackage, OlderLibrary };

std::string importKindName(const ::testing::TestParamInfo<ImportKind> &info)
{
    static const char *const names[]
        = { "DelimitedText", "StudyArchive", "WholeLibraryArchive", "Workbook", "AnkiPackage", "OlderLibrary" };
    return names[int(info.param)];
}

using Preparation = std::function<void(RZImporter &)>;

template <class Importer>
bool importInSmallBatches(const QString &path, RZLibrary *library, ns::Error *error, const Preparation &prepare = {})
{
    Importer importer;
    importer.setNotesPerBatch(kNotesPerBatch);
    if (prepare)
        prepare(importer);
    return importer.importFromPath(path, library, error);
}

bool importWith(
    ImportKind kind, const QString &path, RZLibrary *library, ns::Error *error, const Preparation &prepare = {})
{
    switch (kind) {
    case ImportKind::DelimitedText:
        return importInSmallBatches<RZDelimitedTextImporter>(path, library, error, prepare);
    case ImportKind::StudyArchive:
        return importInSmallBatches<RZStudyArchiveImporter>(path, library, error, prepare);
    case ImportKind::WholeLibraryArchive:
        return importInSmallBatches<RZTavloraArchiveImporter>(path, library, error, prepare);
    case ImportKind::Workbook:
        return importInSmallBatches<RZExcelImporter>(path, library, error, prepare);
    case ImportKind::AnkiPackage:
        return importInSmallBatches<RZAnkiPackageImporter>(path, library, error, prepare);
    case ImportKind::OlderLibrary:
        return importInSmallBatches<RZKorvantine2LibraryImporter>(path, library, error, prepare);
    }
    return false;
}

class StagedImportFailureTest : public StagedImportTest, public ::testing::WithParamInterface<ImportKind>
{
protected:
    // The file of the kind, the title of what it makes, its rows, and how many saves of its
    // import may fail (0: any).
    struct Fixture {
        QString title;
        QString path;
        int firstRow = 1;
        int rows = kRows;
        int lastFailure = 0;
    };

    Fixture fixture() const
    {
        switch (GetParam()) {
        case ImportKind::DelimitedText:
            return { QStringLiteral("Rows"), delimitedFile() };
        case ImportKind::StudyArchive:
            return { QStringLiteral("Group"), studyArchive() };
        case ImportKind::WholeLibraryArchive:
            return { QStringLiteral("Archived"), tavloraArchive() };
        case ImportKind::Workbook:
            return { QStringLiteral("Sheet"), workbook() };
        case ImportKind::AnkiPackage:
            return { QStringLiteral("Deck"), ankiPackage() };
        case ImportKind::OlderLibrary:
            return { QStringLiteral("Many"), olderLibraryPackage(QStringLiteral("many")), 0, kOlderLibraryNotes, 3 };
        }
        return {};
    }
};

// Each importer that stages, failing at each of its saves in turn until one with the fault
// still to come imports everything; then nothing else is added. The older library's import
// saves often, so only its first saves fail (its cases, its first media and facets).
TEST_P(StagedImportFailureTest, AFailedSaveAtAnyBatchLeavesNothingAndARetryImportsOnce)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("Failed to save|The disk is full"));
    const auto [title, path, firstRow, rows, lastFailure] = fixture();
    for (int failAt = 1;; ++failAt) {
        SCOPED_TRACE(QStringLiteral("failing save %1").arg(failAt).toStdString());
        const QStringList before = librarySnapshot();
        const QStringList storedBefore = storedContents(context());
        ns::Error error;
        bool imported = false;
        bool failed = false;
        {
            const StoreSaveFault fault(library()->syncedStore(), lastFailure && failAt > lastFailure ? 0 : failAt);
            imported = importWith(GetParam(), path, library(), &error);
            failed = fault.fired();
        }
        if (!failed) {
            ASSERT_TRUE(imported) << error.debugDescription().toStdString();
            break;
        }
        EXPECT_FALSE(imported);
        EXPECT_TRUE(error);
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(storedContents(context()), storedBefore);
        ASSERT_LT(failAt, 100) << "the import never got past the fault";
    }
    expectImportedOnce(title, firstRow, rows);
}

// One bar goes from 0 to 1 once: the progress of an import never goes back, and only one
// that finished reaches 1; one that failed or was cancelled stops short of it.
TEST_P(StagedImportFailureTest, OnlyAFinishedImportReportsItsProgressAtOne)
{
    const testwarnings::ExpectedWarnings expected(
        QStringLiteral("Failed to save|The disk is full"), testwarnings::ExpectedWarnings::Count::Any);
    const Fixture files = fixture();
    enum class End { Finished, Failed, Cancelled };
    for (const End end : { End::Failed, End::Cancelled, End::Finished }) {
        SCOPED_TRACE(int(end));
        QList<float> reported;
        ns::Error error;
        bool imported = false;
        {
            const StoreSaveFault fault(library()->syncedStore(), end == End::Failed ? 1 : 0);
            imported = importWith(GetParam(), files.path, library(), &error, [&](RZImporter &importer) {
                importer.setImportProgressBlock([&reported, &importer, end](float fraction) {
                    reported.append(fraction);
                    if (end == End::Cancelled)
                        importer.cancel();
                });
            });
        }
        EXPECT_EQ(imported, end == End::Finished) << error.debugDescription().toStdString();
        ASSERT_FALSE(reported.isEmpty());
        EXPECT_EQ(reported.first(), 0.0f);
        EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
        EXPECT_EQ(reported.count(1.0f), end == End::Finished ? 1 : 0);
        EXPECT_EQ(reported.last() == 1.0f, end == End::Finished);
    }
}

INSTANTIATE_TEST_SUITE_P(Importers, StagedImportFailureTest,
    ::testing::Values(ImportKind::DelimitedText, ImportKind::StudyArchive, ImportKind::WholeLibraryArchive,
        ImportKind::Workbook, ImportKind::AnkiPackage, ImportKind::OlderLibrary),
    importKindName);

// A cancel is heard at the importer's next look, a few rows on, however long the file: at
// every size the same notes were saved before it and none after it, no progress is reported
// after it, and what was saved is removed. A cancel before the first row saves nothing.
TEST_F(StagedImportTest, ACancelIsHeardWithinAFewRowsAtAnySizeAndLeavesNothing)
{
    struct Case {
        const char *name;
        int rows;
        bool afterABatch;
    };
    const Case cases[] = {
        { "at the start", kReportedRows, false },
        { "at the start of a long file", 20 * kReportedRows, false },
        { "after a batch", kReportedRows, true },
        { "after a batch of a long file", 20 * kReportedRows, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = delimitedFile(c.rows);
        const QStringList before = librarySnapshot();
        const QStringList storedBefore = storedContents(context());

        RZDelimitedTextImporter importer;
        std::atomic<qsizetype> notesSaved = 0;
        std::atomic<qsizetype> notesSavedAfterTheCancel = 0;
        library()->syncedStore()->setCommitHook(
            [&](const ns::StoreTransactionChanges &changes, sql::Database &, ns::Error *) {
                const auto notes = std::count_if(changes.inserted.cbegin(), changes.inserted.cend(),
                    [](const ns::StoreChange &change) { return change.objectID.entity()->name() == "RZNote"; });
                (importer.isCancelled() ? notesSavedAfterTheCancel : notesSaved) += notes;
                return true;
            });
        qsizetype notesSavedBeforeTheCancel = -1;
        int reportsAfterTheCancel = 0;
        importer.setImportProgressBlock([&](float) {
            if (importer.isCancelled()) {
                ++reportsAfterTheCancel;
            } else if (!c.afterABatch || notesSaved > 0) {
                notesSavedBeforeTheCancel = notesSaved;
                importer.cancel();
            }
        });
        ns::Error error;
        EXPECT_FALSE(importer.importFromPath(path, library(), &error));
        library()->syncedStore()->setCommitHook({});

        EXPECT_EQ(error.code(), RZUserCancelledErrorCode);
        EXPECT_EQ(notesSavedBeforeTheCancel, c.afterABatch ? importer.notesPerBatch() : 0);
        EXPECT_EQ(notesSavedAfterTheCancel, 0);
        EXPECT_EQ(reportsAfterTheCancel, 0);
        EXPECT_EQ(librarySnapshot(), before);
        EXPECT_EQ(storedContents(context()), storedBefore);
    }
}

// Another connection holds the library's store, as the sync engine's long join does, when a
// batch of the import saves. The batch waits its turn and the import ends whole once the store
// is let go; a cancel given while it waits ends the wait, the waiting batch is not saved, and
// the import ends cancelled with nothing of it left.
TEST_F(StagedImportTest, ABatchThatMeetsABusyStoreWaitsForItUntilTheImportIsCancelled)
{
    struct Case {
        const char *name;
        bool cancels;
    };
    // The cancelled import first: it leaves the library as the next one finds it.
    for (const Case &c : { Case { "the import is cancelled", true }, Case { "the store is let go", false } }) {
        SCOPED_TRACE(c.name);
        const QString path = delimitedFile(kReportedRows);
        const QStringList before = librarySnapshot();
        const QStringList storedBefore = storedContents(context());

        RZDelimitedTextImporter importer;
        importer.setNotesPerBatch(kNotesPerBatch);
        std::atomic<qsizetype> notesSaved = 0;
        std::atomic<qsizetype> notesSavedAfterTheCancel = 0;
        library()->syncedStore()->setCommitHook(
            [&](const ns::StoreTransactionChanges &changes, sql::Database &, ns::Error *) {
                (importer.isCancelled() ? notesSavedAfterTheCancel : notesSaved)
                    += std::count_if(changes.inserted.cbegin(), changes.inserted.cend(),
                        [](const ns::StoreChange &change) { return change.objectID.entity()->name() == "RZNote"; });
                return true;
            });
        // Held from the first report after a batch, so that the next batch's save meets it.
        sql::Database join;
        ASSERT_TRUE(join.open(library()->syncedStore()->path(), sql::OpenMode::ReadWrite, nullptr));
        bool held = false;
        importer.setImportProgressBlock([&](float) {
            if (!held && notesSaved > 0)
                held = join.exec(QStringLiteral("BEGIN IMMEDIATE"), nullptr);
        });
        std::atomic<int> waits = 0;
        bool cancelledWhileWaiting = false;
        ns::ManagedObjectContext::setBusyStoreWait([&] {
            if (++waits == 1 && c.cancels) {
                importer.cancel();
                cancelledWhileWaiting = true;
            } else {
                join.exec(QStringLiteral("COMMIT"), nullptr);
            }
        });
        // Off the main thread, as the documents manager runs it: the main thread waits for no store.
        ns::Error error;
        std::atomic<bool> ended = false;
        bool imported = false;
        ns::DispatchQueue::global()->async([&] {
            imported = importer.importFromPath(path, library(), &error);
            ended = true;
        });
        ASSERT_TRUE(ns::waitUntil([&] { return ended.load(); }));
        ns::ManagedObjectContext::setBusyStoreWait(nullptr);
        library()->syncedStore()->setCommitHook({});
        if (join.isInTransaction()) {
            ASSERT_TRUE(join.exec(QStringLiteral("ROLLBACK"), nullptr));
        }

        ASSERT_TRUE(held);
        EXPECT_GE(waits, 1);
        EXPECT_EQ(cancelledWhileWaiting, c.cancels);
        EXPECT_EQ(notesSavedAfterTheCancel, 0) << "the waiting batch landed after the cancel";
        EXPECT_EQ(imported, !c.cancels) << error.debugDescription().toStdString();
        if (c.cancels) {
            EXPECT_EQ(error.code(), RZUserCancelledErrorCode) << error.debugDescription().toStdString();
            EXPECT_EQ(librarySnapshot(), before);
            EXPECT_EQ(storedContents(context()), storedBefore);
        } else {
            expectImportedOnce(QStringLiteral("Rows"), 1, kReportedRows);
        }
    }
}

// The main context may read notes of an import while it runs, as a list of every note does.
// When the import is cancelled they go from it as deletions made elsewhere do: announced as
// deleted, no longer registered, no change of its own left, and every list read afresh
// holds what it held before the import.
TEST_F(StagedImportTest, NotesOfACancelledImportThatTheMainContextReadLeaveIt)
{
    const QString path = delimitedFile(kReportedRows);
    const QStringList before = librarySnapshot();
    const QStringList storedBefore = storedContents(context());
    ns::FetchRequest everyNote(QStringLiteral("RZNote"));
    const qsizetype notesBefore = context()->executeFetchRequest(everyNote, nullptr).size();

    RZDelimitedTextImporter importer;
    importer.setNotesPerBatch(kNotesPerBatch);
    QList<ns::ManagedObjectID> readDuringTheImport;
    importer.setImportProgressBlock([&](float fraction) {
        if (fraction == 0.0f || importer.isCancelled())
            return;
        for (ns::ManagedObject *object : context()->executeFetchRequest(everyNote, nullptr)) {
            auto *note = dynamic_cast<RZNote *>(object);
            const RZManualCase *stack = note->manualCase();
            if (!stack || stack->collectionIdentifier() != RZLibrary::kStagedImportCollectionIdentifier)
                continue;
            facetsOf(note);
            readDuringTheImport.append(note->objectID());
        }
        importer.cancel();
    });
    NotificationRecorder changes({ ns::ManagedObjectContextObjectsDidChangeNotification }, context());
    ns::Error error;
    EXPECT_FALSE(importer.importFromPath(path, library(), &error));
    EXPECT_EQ(error.code(), RZUserCancelledErrorCode);

    ASSERT_GT(readDuringTheImport.size(), kNotesPerBatch);
    QSet<ns::ManagedObjectID> announced;
    for (const NotificationRecorder::Posted &posted : changes.posted) {
        for (const QVariant &value : posted.userInfo.value(ns::DeletedObjectsKey).toList())
            announced.insert(dynamic_cast<ns::ManagedObject *>(ns::objectFromVariant(value))->objectID());
    }
    for (const ns::ManagedObjectID &id : std::as_const(readDuringTheImport)) {
        EXPECT_TRUE(announced.contains(id));
        EXPECT_EQ(context()->objectRegisteredForID(id), nullptr);
    }
    EXPECT_FALSE(context()->hasChanges());
    EXPECT_EQ(context()->executeFetchRequest(everyNote, nullptr).size(), notesBefore);
    EXPECT_EQ(librarySnapshot(), before);
    EXPECT_EQ(storedContents(context()), storedBefore);
}

// The stack is out of sight until the import ends; then the main context, which had read the
// root cases before, has it in its tree with all its notes, and is told so.
TEST_F(StagedImportTest, TheMainContextSeesTheImportOnlyOnceItIsFinished)
{
    const QString path = delimitedFile(kReportedRows);
    const QStringList rootsBefore = [&] {
        QStringList titles;
        for (RZCase *aCase : rootUserCases())
            titles.append(aCase->title());
        return titles;
    }();
    NotificationRecorder merges({ RZLibraryDidMergeChangesNotification }, library());

    RZDelimitedTextImporter importer;
    QList<qsizetype> rootsSeenDuringTheImport;
    importer.setImportProgressBlock([&](float fraction) {
        if (fraction > 0.0f && fraction < 1.0f)
            rootsSeenDuringTheImport.append(rootUserCases().size());
    });
    ns::Error error;
    ASSERT_TRUE(importer.importFromPath(path, library(), &error)) << error.debugDescription().toStdString();

    ASSERT_FALSE(rootsSeenDuringTheImport.isEmpty());
    EXPECT_EQ(rootsSeenDuringTheImport, QList<qsizetype>(rootsSeenDuringTheImport.size(), rootsBefore.size()));
    EXPECT_EQ(merges.posted.size(), 1);
    QStringList titles;
    for (RZCase *aCase : rootUserCases())
        titles.append(aCase->title());
    EXPECT_EQ(titles, rootsBefore + QStringList { QStringLiteral("Rows") });
    expectImportedOnce(QStringLiteral("Rows"), 1, kReportedRows);
    EXPECT_FALSE(context()->hasChanges());
}

// A process killed during an import ------------------------------------------------------------

const char kCrashLibraryVariable[] = "TAVLORA_STAGED_IMPORT_CRASH_LIBRARY";
const char kCrashKillVariable[] = "TAVLORA_STAGED_IMPORT_CRASH_KILL_AT";

// Run by the parent in a child process: imports the rows into the library and kills itself
// inside the given save of the synced store.
TEST(StagedImportCrash, Child)
{
    const QString root = qEnvironmentVariable(kCrashLibraryVariable);
    if (root.isEmpty())
        GTEST_SKIP() << "run by StagedImportCrash.AKilledImportIsGoneAtTheNextOpening";
    LibraryFixture fixture;
    ASSERT_TRUE(fixture.makeAt(root));
    ASSERT_EQ(fixture.load(), 1);
    const QString path = QDir(fixture.folder.path()).filePath(QStringLiteral("Rows.csv"));
    writeFile(path, delimitedRows(kRows));
    const StoreSaveFault kill(
        fixture.library->syncedStore(), qEnvironmentVariableIntValue(kCrashKillVariable), StoreSaveFault::Kill);
    ns::Error error;
    importInSmallBatches<RZDelimitedTextImporter>(path, fixture.library.get(), &error);
    ADD_FAILURE() << "the import was not killed";
}

TEST(StagedImportCrash, AKilledImportIsGoneAtTheNextOpening)
{
    LibraryFixture fixture;
    const QString root = fixture.root();
    const QString path = fixture.folder.filePath(QStringLiteral("Rows.csv"));
    writeFile(path, delimitedRows(kRows));
    auto existingTitles = [&] {
        QStringList titles;
        for (RZCase *aCase : RZCase::rootUserCasesInManagedObjectContext(fixture.context()))
            titles.append(aCase->title());
        return titles;
    };

    ASSERT_TRUE(fixture.make());
    ASSERT_EQ(fixture.load(), 1);
    const QStringList titlesBefore = existingTitles();
    const QStringList storedBefore = storedContents(fixture.context());
    fixture.library.reset();

    // Inside the second batch, and inside the last save, which places the stack.
    for (const int killAt : { 2, 4 }) {
        SCOPED_TRACE(killAt);
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kCrashLibraryVariable), root);
        environment.insert(QString::fromLatin1(kCrashKillVariable), QString::number(killAt));
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(
            QCoreApplication::applicationFilePath(), { QStringLiteral("--gtest_filter=StagedImportCrash.Child") });
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(child.waitForFinished(120000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAll().toStdString();

        ASSERT_TRUE(fixture.makeAt(root));
        ASSERT_EQ(fixture.load(), 1);
        EXPECT_EQ(existingTitles(), titlesBefore);
        EXPECT_EQ(storedContents(fixture.context()), storedBefore);
        fixture.library.reset();
    }

    ASSERT_TRUE(fixture.makeAt(root));
    ASSERT_EQ(fixture.load(), 1);
    ns::Error error;
    ASSERT_TRUE(importInSmallBatches<RZDelimitedTextImporter>(path, fixture.library.get(), &error))
        << error.debugDescription().toStdString();
    EXPECT_EQ(existingTitles(), titlesBefore + QStringList { QStringLiteral("Rows") });
    const QList<RZCase *> roots = RZCase::rootUserCasesInManagedObjectContext(fixture.context());
    EXPECT_EQ(roots.last()->orderedNotes().size(), kRows);
}

} // namespace
