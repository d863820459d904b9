#pragma once

#include "model/RZCollectionCase.h"
#include "model/RZFacetPermutation.h"
#include "model/RZManualCase.h"
#include "model/RZNote.h"
#include "model/RZNoteFacet.h"
#include "model/RZSmartCase.h"
#include "model/RZTag.h"
#include "model/extensions/RZIndexPathExtensions.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/foundation/WaitUntil.h"
#include "store/RZLibraryTestSupport.h"
#include "store/cases/RZCasesController.h"

#include <QCoreApplication>
#include <QStringList>
#include <memory>

#include <gtest/gtest.h>

// A loaded library with one cases controller, and shorthands to build cases and notes in its
// main context.
struct BrowseFixture : LibraryFixture {
    std::unique_ptr<RZCasesController> controller;
    float nextRootPriority = 1;

    BrowseFixture()
    {
        make();
        load();
        controller = std::make_unique<RZCasesController>(library.get());
    }
    ~BrowseFixture()
    {
        // Background filtering reads the library's stores: it ends before they go.
        controller->cancelAsynchronousLoading();
        ns::waitUntil([&] { return !controller->hasActiveLoads(); });
        controller.reset();
    }

    RZCollectionCase *group(const QString &title, RZCollectionCase *parent = nullptr)
    {
        return placed(context()->insertNewObject<RZCollectionCase>(RZCollectionCase::kEntityName), title, parent);
    }
    RZManualCase *stack(const QString &title, RZCollectionCase *parent = nullptr)
    {
        return placed(context()->insertNewObject<RZManualCase>(RZManualCase::kEntityName), title, parent);
    }
    RZSmartCase *smartCase(const QString &title, const QString &rule, RZCollectionCase *parent = nullptr)
    {
        auto *smart = placed(context()->insertNewObject<RZSmartCase>(RZSmartCase::kEntityName), title, parent);
        smart->setBindablePredicate(ns::Predicate::predicateWithFormat(rule));
        return smart;
    }
    template <class T> T *placed(T *aCase, const QString &title, RZCollectionCase *parent)
    {
        aCase->setTitle(title);
        aCase->setUserCreated(true);
        if (parent)
            parent->addCase(aCase);
        else
            aCase->setOrderPriority(nextRootPriority++);
        return aCase;
    }

    // A note at the end of the stack (none: a loose note) whose facets hold the texts, in
    // order, with tags of those labels. Its first two facets can be prompts.
    RZNote *note(RZManualCase *stack, const QStringList &facetTexts, const QStringList &tagLabels = {})
    {
        auto *note = context()->insertNewObject<RZNote>(QStringLiteral("RZNote"));
        note->setAppearsInSlideshows(true);
        for (const QString &text : facetTexts) {
            RZNoteFacet *facet = note->addNoteFacet();
            facet->setAllTextWithPlainText(text);
            facet->setAppearsInSlideshows(true);
            facet->setIsFactual(note->numberOfFacets() <= 2);
            facet->setCanBePrompt(note->numberOfFacets() <= 2);
        }
        for (const QString &label : tagLabels)
            note->addTag(RZTag::tagWithLabel(label, context(), library->syncedStore()));
        note->updateFacetPermutations();
        if (stack)
            note->addToManualCase(stack);
        return note;
    }
    // Notes "<prefix>0", "<prefix>1" ... at the end of the stack.
    QList<RZNote *> notes(RZManualCase *stack, const QString &prefix, int count)
    {
        QList<RZNote *> made;
        for (int i = 0; i < count; ++i)
            made.append(note(stack, { prefix + QString::number(i) }));
        return made;
    }
    static void makeDue(RZNote *note)
    {
        for (RZFacetPermutation *prompt : note->facetPermutations())
            prompt->setIsDueForStudy(true);
    }

    bool save()
    {
        library->saveAndWait();
        return !context()->hasChanges();
    }

    // Serves the event loop until the work posted so far has run and the notification queue
    // has posted everything, including what the observers of its notifications enqueued.
    static void settle()
    {
        const ns::NotificationQueue &queue = ns::NotificationQueue::defaultQueue();
        bool quiet = false;
        for (int round = 0; round < 10 && !quiet; ++round) {
            if (!ns::waitUntil([&] { return !queue.hasWaitingNotifications(); }) || !ns::waitForPostedEvents())
                break;
            quiet = !queue.hasWaitingNotifications();
        }
        EXPECT_TRUE(quiet) << "the notification queue kept filling";
    }

    // The text of each note's first facet.
    static QStringList texts(const QList<RZNote *> &notes)
    {
        QStringList texts;
        for (const RZNote *note : notes)
            texts.append(note->noteFacets().isEmpty() ? QString() : note->noteFacets().first()->plainString());
        return texts;
    }
    static QStringList titles(const QList<RZCase *> &cases)
    {
        QStringList titles;
        for (const RZCase *aCase : cases)
            titles.append(aCase->title());
        return titles;
    }
    QStringList boxTexts(qsizetype box) { return texts(controller->filteredNotesInLeafCaseAtIndex(box)); }

    RZSmartCase *builtIn(const QString &uniqueId) const
    {
        return dynamic_cast<RZSmartCase *>(RZCase::fetchCaseWithUniqueId(uniqueId, context()));
    }
};

// Records the notifications of one name, with their objects, in order.
struct PostedRecorder {
    QList<const void *> objects;
    ns::NotificationObservation observation;

    explicit PostedRecorder(const QString &name, const void *sender = nullptr)
        : observation(ns::NotificationCenter::defaultCenter().addObserver(
            name, sender, [this](const ns::Notification &n) { objects.append(n.object); }))
    {
    }
    qsizetype count() const { return objects.size(); }
};

inline ns::IndexPath path(qsizetype box, qsizetype note)
{
    return rz::indexPathForNote(note, box);
}

// Stack A holds a0 to a4 and stack B b0 to b2; stack C is empty.
struct NotesFixture : BrowseFixture {
    RZManualCase *a = stack("A");
    RZManualCase *b = stack("B");
    RZManualCase *c = stack("C");
    RZSmartCase *looseNotes = builtIn(RZSmartCase::RZLooseNotesSmartCase);
    RZSmartCase *flagged = builtIn(RZSmartCase::RZFlaggedSmartCase);
    RZSmartCase *trash = builtIn(RZSmartCase::RZTrashSmartCase);

    NotesFixture()
    {
        notes(a, "a", 5);
        notes(b, "b", 3);
        EXPECT_TRUE(save());
    }

    // The live note whose first facet reads `text` (notes put into another store are clones).
    RZNote *find(const QString &text) const
    {
        for (ns::ManagedObject *object : rz::fetchObjectsForEntityWithName(*context(), QStringLiteral("RZNote"))) {
            auto *found = dynamic_cast<RZNote *>(object);
            if (found && !found->isDeleted() && texts({ found }).first() == text)
                return found;
        }
        return nullptr;
    }
    QStringList stackTexts(RZManualCase *stack) const
    {
        stack->clearCache();
        return texts(stack->orderedNotes());
    }
    RZManualCase *stackOf(const QString &text) const
    {
        RZNote *found = find(text);
        return found ? found->manualCase() : nullptr;
    }
    ns::PersistentStore *storeOf(const QString &text) const
    {
        RZNote *found = find(text);
        return found ? found->persistentStoreForSaving() : nullptr;
    }
};
