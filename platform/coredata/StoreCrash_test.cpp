#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/TestModelSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

using namespace ns;

namespace
{

const char kStoreVariable[] = "TAVLORA_CRASH_TEST_STORE";
constexpr int kSavedNotes = 25;
constexpr int kNotesInTheKilledSave = 20000;

qint64 noteCount(ManagedObjectContext *context)
{
    return context->countForFetchRequest(FetchRequest("Note"), nullptr);
}

} // namespace

// Runs only in the child process the test below starts: a large save that announces when
// it is half-way (inside its transaction) and then waits to be killed.
TEST(StoreCrash, ChildWriter)
{
    const QString path = qEnvironmentVariable(kStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "started by StoreCrash.KilledSaveLeavesThePreviousSave";
    TestStack stack = TestStack::open(path);
    ASSERT_TRUE(stack.store);
    stack.context->setUndoManager(nullptr);
    stack.store->setCommitHook([path](const StoreTransactionChanges &, sql::Database &, Error *) {
        QFile marker(path + ".writing");
        marker.open(QIODevice::WriteOnly);
        marker.close();
        QThread::sleep(60);
        return true;
    });
    for (int i = 0; i < kNotesInTheKilledSave; ++i) {
        ManagedObject *note = stack.context->insertNewObjectForEntityForName("Note");
        note->setValue(QStringLiteral("doomed %1").arg(i), "uniqueId");
        ManagedObject *facet = stack.context->insertNewObjectForEntityForName("Facet");
        note->addObject(facet, "facets");
    }
    stack.context->save(nullptr);
}

TEST(StoreCrash, KilledSaveLeavesThePreviousSave)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("crash.sqlite");
    {
        TestStack stack = TestStack::open(path);
        for (int i = 0; i < kSavedNotes; ++i)
            stack.context->insertNewObjectForEntityForName("Note")->setValue(
                QStringLiteral("kept %1").arg(i), "uniqueId");
        ASSERT_TRUE(stack.context->save(nullptr));
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kStoreVariable, path);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), { "--gtest_filter=StoreCrash.ChildWriter" });
    ASSERT_TRUE(child.waitForStarted());
    bool writing = false;
    for (int i = 0; i < 1200 && !writing; ++i) {
        writing = QFile::exists(path + ".writing");
        if (!writing)
            QThread::msleep(50);
    }
    child.kill();
    child.waitForFinished();
    ASSERT_TRUE(writing) << child.readAllStandardOutput().toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    Error error;
    TestStack reopened = TestStack::open(path, loadTestModel(), &error);
    ASSERT_TRUE(reopened.store) << error.debugDescription().toStdString();
    EXPECT_EQ(noteCount(reopened.context.get()), kSavedNotes);
    EXPECT_EQ(reopened.context->countForFetchRequest(FetchRequest("Facet"), nullptr), 0);
    ManagedObject *note = reopened.context->insertNewObjectForEntityForName("Note");
    note->setValue("after the crash", "uniqueId");
    ASSERT_TRUE(reopened.context->save(&error)) << error.debugDescription().toStdString();
    EXPECT_EQ(noteCount(reopened.context.get()), kSavedNotes + 1);
}
