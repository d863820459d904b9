#include "store/RZLibrary.h"

#include "model/RZManagedObjectContext.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/sync/QLNHeldStep.h"
#include "store/RZSyncMachinesTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

// What the library saves while it joins the cloud: an edit of the note sheet, an import, the
// answers of a study session. Whenever it lands, before the join writes the store, queued
// behind that write, or after it while the join ends, it reaches the other machine, and so do
// later changes of what it made.

namespace
{

enum class JoiningWork { Edit, Import, Session };

const char *nameOf(JoiningWork work)
{
    switch (work) {
    case JoiningWork::Edit:
        return "an edit";
    case JoiningWork::Import:
        return "an import";
    case JoiningWork::Session:
        return "a study session";
    }
    return "";
}

// An import as the importers make one: a context of its own on the library's coordinator,
// on another thread, saves its stack and notes staged, then places the stack with a second
// save, and hands what it saved to the main context.
class StagedImport
{
public:
    explicit StagedImport(RZLibrary *library)
        : m_library(library)
    {
    }
    ~StagedImport()
    {
        ns::waitUntil([this] { return !m_started || m_done; });
    }

    // `landed` is called once its first save has committed, on the import's thread.
    void start(std::function<void()> landed)
    {
        m_started = true;
        ns::DispatchQueue::global()->async([this, landed = std::move(landed)] {
            RZManagedObjectContext context(ns::ManagedObjectContext::ConcurrencyType::PrivateQueue);
            context.setPersistentStoreCoordinator(m_library->persistentStoreCoordinator());
            context.setLibrary(m_library);
            context.setName(RZLibrary::kStagedImportContextName);
            context.setUndoManager(nullptr);
            QVariantList inserted;
            context.performBlockAndWait([&] {
                ns::PersistentStore *synced = m_library->syncedStore();
                auto *stack = context.insertNewObject<RZManualCase>(RZManualCase::kEntityName);
                context.assignObject(stack, synced);
                stack->setUniqueId(QStringLiteral("imported"));
                stack->setTitle(QStringLiteral("imported"));
                stack->setCollectionIdentifier(RZLibrary::kStagedImportCollectionIdentifier);
                for (int i = 0; i < 3; ++i) {
                    auto *note = context.insertNewObject<RZNote>(QStringLiteral("RZNote"));
                    context.assignObject(note, synced);
                    note->setUniqueId(QStringLiteral("imported-%1").arg(i));
                    auto *facet = context.insertNewObject<RZNoteFacet>(QStringLiteral("RZNoteFacet"));
                    context.assignObject(facet, synced);
                    facet->setUniqueId(QStringLiteral("imported-%1-facet").arg(i));
                    facet->setPlainString(QStringLiteral("imported %1").arg(i));
                    note->addNoteFacetsObject(facet);
                    stack->addNotesObject(note);
                }
                ns::Error error;
                if (!context.save(&error)) {
                    m_failure = error.debugDescription();
                    return;
                }
                landed();
                inserted.append(QVariant::fromValue(stack->objectID()));
                stack->setCollectionIdentifier(QString());
                if (!context.save(&error))
                    m_failure = error.debugDescription();
            });
            const ns::Notification notification { ns::ManagedObjectContextDidSaveNotification, &context,
                { { ns::InsertedObjectIDsKey, inserted } } };
            ns::DispatchQueue::main()->sync([&] { m_library->mergeStagedImportChanges(&context, notification); });
            m_done = true;
        });
    }
    bool isDone() const { return m_done; }
    const QString &failure() const { return m_failure; }

private:
    RZLibrary *m_library;
    QString m_failure;
    bool m_started = false;
    std::atomic<bool> m_done = false;
};

// Begins `work` on `machine` at the moment it is called, and ends it once the join is over.
class Work
{
public:
    Work(JoiningWork kind, Machine &machine)
        : m_kind(kind)
        , m_machine(machine)
        , m_import(machine.library.get())
    {
    }

    // `landed` is called once the work's first save has committed.
    void begin(const std::function<void()> &landed = [] {})
    {
        switch (m_kind) {
        case JoiningWork::Edit:
            m_machine.note(QStringLiteral("n1"))->noteFacets().at(0)->setPlainString(QStringLiteral("edited"));
            m_machine.addNote(QStringLiteral("w"), { QStringLiteral("made while joining"), QStringLiteral("back") });
            landed();
            return;
        case JoiningWork::Import:
            m_import.start(landed);
            return;
        case JoiningWork::Session:
            for (int i = 1; i <= 3; ++i) {
                m_machine.answer(QStringLiteral("n%1").arg(i), i != 2);
                if (i == 1)
                    landed();
            }
            return;
        }
    }
    bool hasEnded() const { return m_kind != JoiningWork::Import || m_import.isDone(); }
    // What the user does next with what the work made; empty when it went well.
    QString finish()
    {
        switch (m_kind) {
        case JoiningWork::Edit: {
            RZNoteFacet *front = m_machine.note(QStringLiteral("w"))->noteFacets().at(0);
            front->setPlainString(QStringLiteral("edited once joined"));
            m_machine.library->saveAndWait();
            return {};
        }
        case JoiningWork::Import:
            return m_import.failure();
        case JoiningWork::Session:
            m_machine.answer(QStringLiteral("n1"), true);
            return {};
        }
        return {};
    }

private:
    JoiningWork m_kind;
    Machine &m_machine;
    StagedImport m_import;
};

using JoiningLibraries = TwoMachines;

// The work, saved as it waited for the join's write, and what follows it reach the other
// machine.
TEST_P(JoiningLibraries, WorkQueuedBehindTheJoinsWriteReachesTheOtherMachine)
{
    for (const JoiningWork kind : { JoiningWork::Edit, JoiningWork::Import, JoiningWork::Session }) {
        SCOPED_TRACE(nameOf(kind));
        useFreshContainer();
        Machine a;
        Machine b;
        for (int i = 0; i < 4; ++i)
            a.addNote(QStringLiteral("n%1").arg(i), { QStringLiteral("front %1").arg(i), QStringLiteral("back") });
        ASSERT_FALSE(b.switchSync(true));

        QLNHeldJoin held(a.library->tollivane());
        bool switched = false;
        ns::Error switchError;
        a.library->setUsingCloudStorage(true, [&](const ns::Error &error) {
            switchError = error;
            switched = true;
        });
        ASSERT_TRUE(held.writing.waitUntilReached());
        Work work(kind, a);
        {
            QLNReleasedWhenQueued queued(held.writing, a.library->syncedStore()->database());
            work.begin();
            // The import goes on on its own thread: its first save is queued once the join's
            // write is let go, and lands before the join has ended.
            ASSERT_TRUE(ns::waitUntil([&] { return queued.hasWaited(); }));
            ASSERT_TRUE(ns::waitUntil([&] { return work.hasEnded(); }));
        }
        held.written.released.release();
        ASSERT_TRUE(ns::waitUntil([&] { return switched; }));
        ASSERT_FALSE(switchError) << switchError.debugDescription().toStdString();
        const QString finished = work.finish();
        EXPECT_TRUE(finished.isEmpty()) << finished.toStdString();

        ASSERT_FALSE(a.sync());
        ASSERT_FALSE(b.sync());
        EXPECT_EQ(b.storeContents().toStdString(), a.storeContents().toStdString());
        EXPECT_TRUE(b.storeFaults().isEmpty()) << b.storeFaults().join('\n').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clouds, JoiningLibraries, ::testing::Values(CloudKind::CloudKitSqlite, CloudKind::CloudKitPostgres), cloudName);

} // namespace
