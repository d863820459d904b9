/*
 * Runs several instances inside one process, on temporary folders, to check who gets a documents
 * folder and what a later launch passes on. The first instance holds the lock and listens; a later
 * one writes its URLs to the socket and returns before the holder has read them. The holder's
 * callbacks need the event loop, so results are compared only after a wait.
 */
#include "app/RZSingleInstance.h"

#include "app/RZStartupRefusal.h"
#include "platform/foundation/TestFiles.h"
#include "platform/foundation/WaitUntil.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace
{

TEST(RZSingleInstance, ALaterLaunchOnTheSameFolderHandsItsFilesOverAndEnds)
{
    QTemporaryDir documents;
    QTemporaryDir otherDocuments;
    auto first = std::make_unique<RZSingleInstance>(documents.path());
    QList<QUrl> received;
    int activations = 0;
    first->urlReceived = [&](const QUrl &url) { received.append(url); };
    first->activationRequested = [&] { ++activations; };
    RZStartupRefusal refusal;
    ASSERT_EQ(first->claim({}, &refusal), RZSingleInstance::Role::Primary) << refusal.message.toStdString();

    // The spaces and the ö travel percent-encoded, one URL to a line, and must compare equal once
    // decoded.
    const QList<QUrl> urls { QUrl::fromLocalFile(QStringLiteral("/home/me/Cards with spaces.csv")),
        QUrl::fromLocalFile(QStringLiteral("/home/me/Wörter.tsv")) };
    const struct {
        const char *name;
        QList<QUrl> urls;
    } launches[] = { { "with files", urls }, { "without files", {} } };
    for (const auto &launch : launches) {
        SCOPED_TRACE(launch.name);
        received.clear();
        const int activationsBefore = activations;
        RZSingleInstance later(documents.path());
        EXPECT_EQ(later.claim(launch.urls, &refusal), RZSingleInstance::Role::HandedOver)
            << refusal.message.toStdString();
        // The activation comes before the URLs but in the same call, so the list is complete when
        // the wait ends. Without files the empty message splits into one empty line: an activation
        // and no URL.
        ASSERT_TRUE(ns::waitUntil([&] { return activations > activationsBefore; }));
        EXPECT_EQ(received, launch.urls);
    }

    // Another folder is another library.
    RZSingleInstance elsewhere(otherDocuments.path());
    EXPECT_EQ(elsewhere.claim({}, &refusal), RZSingleInstance::Role::Primary) << refusal.message.toStdString();

    // Once the first program has gone, the next launch holds the folder itself.
    first.reset();
    RZSingleInstance next(documents.path());
    EXPECT_EQ(next.claim(urls, &refusal), RZSingleInstance::Role::Primary) << refusal.message.toStdString();
}

// The lock file names the process, its machine and its program: the user's alone, whatever the
// umask.
TEST(RZSingleInstance, TheLockFileIsTheUsersAlone)
{
    QTemporaryDir documents;
    // In force before claim creates the file, so that the mode found below owes nothing to the
    // umask.
    const testfiles::ScopedUmask umask(0);
    RZSingleInstance instance(documents.path());
    RZStartupRefusal refusal;
    ASSERT_EQ(instance.claim({}, &refusal), RZSingleInstance::Role::Primary) << refusal.message.toStdString();
    EXPECT_EQ(testfiles::modeOf(documents.filePath(QStringLiteral(".Tavlora.lock"))), mode_t(0600));
}

} // namespace
