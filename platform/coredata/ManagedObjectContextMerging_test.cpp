#include "platform/coredata/FetchRequest.h"
#include "platform/coredata/ManagedObjectContext.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/TestModelSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/sqlite/Database.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace ns;

// Two stacks over one store file, as the library's and the sync engine's are: ours has read
// objects, theirs changes the same objects' relationships and saves, and ours saves or merges
// after. Whatever the order, no row links to one that is gone, nothing that belongs to an
// object outlives it, and ours shows each relationship from both sides as the store holds it.

namespace
{

struct SharedFile {
    QTemporaryDir dir;
    QString path = dir.filePath("shared.sqlite");
    std::shared_ptr<const ObjectModel> model;
    TestStack ours;
    TestStack theirs;

    // The stack's notes go with it (cascade) or stay without a stack (nullify).
    explicit SharedFile(const QString &stackNotesRule = QStringLiteral("cascade"),
        MergePolicy policy = MergePolicy::MergeByPropertyStoreTrump)
        : model(ObjectModel::modelFromJson(
            testModelJson().replace(R"("inverse": "stack", "toMany": true, "deleteRule": "cascade")",
                QStringLiteral(R"("inverse": "stack", "toMany": true, "deleteRule": "%1")")
                    .arg(stackNotesRule)
                    .toUtf8()),
            nullptr))
        , ours(TestStack::open(path, model))
        , theirs(TestStack::open(path, model))
    {
        ours.context->setMergePolicy(policy);
    }

    static ManagedObject *insert(
        TestStack &stack, const char *entity, const QString &name, ManagedObject *note = nullptr)
    {
        ManagedObject *object = stack.context->insertNewObjectForEntityForName(entity);
        object->setValue(name, object->entity()->propertyNamed("uniqueId") ? "uniqueId" : "text");
        if (note)
            note->addObject(object, "facets");
        return object;
    }
    static ManagedObject *find(TestStack &stack, const char *entity, const QString &name)
    {
        FetchRequest request(entity);
        request.setPredicate(
            Predicate::predicateWithFormat(QStringLiteral("%K == %@"), { nameKey(entity), QVariant(name) }));
        return stack.context->executeFetchRequest(request, nullptr).value(0);
    }
    static QString nameKey(const QString &entity)
    {
        return entity == QLatin1String("Facet") ? QStringLiteral("text") : QStringLiteral("uniqueId");
    }
    static QString nameOf(const ManagedObject *object)
    {
        return object ? object->valueForKey(nameKey(object->entity()->name())).toString() : QStringLiteral("-");
    }
    static QString namesOf(const QList<ManagedObject *> &objects)
    {
        QStringList names;
        for (const ManagedObject *object : objects)
            names.append(nameOf(object));
        names.sort();
        return names.join(',');
    }
    void save(TestStack &stack)
    {
        Error error;
        ASSERT_TRUE(stack.context->save(&error)) << error.debugDescription().toStdString();
    }

    // Every stack and facet of ours with its members or owner, as memory shows it and as a
    // reader of the file finds it: "S1:n1 S2: f1>n1", nothing missing, nothing left over.
    static QString relationships(TestStack &stack)
    {
        QStringList lines;
        for (ManagedObject *object : stack.context->executeFetchRequest(FetchRequest("Stack"), nullptr))
            lines.append(nameOf(object) + ':' + namesOf(object->objectsForKey("notes")));
        for (ManagedObject *object : stack.context->executeFetchRequest(FetchRequest("Note"), nullptr))
            lines.append(nameOf(object) + '>' + nameOf(object->objectForKey("stack")));
        for (ManagedObject *object : stack.context->executeFetchRequest(FetchRequest("Facet"), nullptr))
            lines.append(nameOf(object) + '>' + nameOf(object->objectForKey("note")));
        lines.sort();
        return lines.join(' ');
    }
    QString stored()
    {
        TestStack reader = TestStack::open(path, model);
        return relationships(reader);
    }
    // Keys of rows that name a stack or note with no row.
    QStringList danglingKeys()
    {
        TestStack reader = TestStack::open(path, model);
        QStringList dangling;
        for (const char *query : { "SELECT z_pk FROM t_Note WHERE c_stack IS NOT NULL AND c_stack NOT IN "
                                   "(SELECT z_pk FROM t_Case)",
                 "SELECT z_pk FROM t_Facet WHERE c_note IS NOT NULL AND c_note NOT IN (SELECT z_pk FROM t_Note)" }) {
            sql::Statement rows = reader.store->database().prepare(QString::fromLatin1(query), nullptr);
            while (rows.step(nullptr) == sql::StepResult::Row)
                dangling.append(QString::fromLatin1(query).section(' ', 3, 3) + QString::number(rows.columnInt64(0)));
        }
        return dangling;
    }
};

} // namespace

TEST(ManagedObjectContextMerging, AConflictOverWhereAnObjectBelongsLeavesEveryOwnerListingItAsStored)
{
    const struct {
        const char *label;
        MergePolicy policy;
        // Where ours moves n1 before saving; empty for an edit of its title alone.
        QString oursMovesTo;
        QString expected;
    } cases[] = {
        { "an edit of another property", MergePolicy::MergeByPropertyStoreTrump, {}, "S1: S2: S3:n1 S4: f1>n1 n1>S3" },
        { "a move that the store's wins over", MergePolicy::MergeByPropertyStoreTrump, "S2",
            "S1: S2: S3:n1 S4: f1>n1 n1>S3" },
        { "a move that wins over the store's", MergePolicy::MergeByPropertyObjectTrump, "S2",
            "S1: S2:n1 S3: S4: f1>n1 n1>S2" },
        { "a move to a new stack that wins", MergePolicy::MergeByPropertyObjectTrump, "S4",
            "S1: S2: S3: S4:n1 f1>n1 n1>S4" },
        { "a move to a new stack that loses", MergePolicy::MergeByPropertyStoreTrump, "S4",
            "S1: S2: S3:n1 S4: f1>n1 n1>S3" },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        SharedFile shared(QStringLiteral("cascade"), testCase.policy);
        QHash<QString, ManagedObject *> stacks;
        for (const QString name : { "S1", "S2", "S3" })
            stacks.insert(name, SharedFile::insert(shared.ours, "Stack", name));
        ManagedObject *note = SharedFile::insert(shared.ours, "Note", "n1");
        SharedFile::insert(shared.ours, "Facet", "f1", note);
        note->setValue(variantFromObject(stacks.value("S1")), "stack");
        shared.save(shared.ours);
        // Theirs moves n1 to S3, which ours has read as it was before.
        for (ManagedObject *stack : std::as_const(stacks))
            stack->objectsForKey("notes");
        SharedFile::find(shared.theirs, "Note", "n1")
            ->setValue(variantFromObject(SharedFile::find(shared.theirs, "Stack", "S3")), "stack");
        shared.save(shared.theirs);

        stacks.insert("S4", SharedFile::insert(shared.ours, "Stack", "S4"));
        if (testCase.oursMovesTo.isEmpty())
            note->setValue("edited", "title");
        else
            note->setValue(variantFromObject(stacks.value(testCase.oursMovesTo)), "stack");
        shared.save(shared.ours);

        EXPECT_EQ(shared.stored().toStdString(), testCase.expected.toStdString());
        EXPECT_EQ(SharedFile::relationships(shared.ours).toStdString(), testCase.expected.toStdString());
    }
}

TEST(ManagedObjectContextMerging, ADeletionOfARowChangedElsewhereTakesInWhatJoinedItThere)
{
    const struct {
        const char *rule;
        // Whether ours merges theirs' save between its deletion and its save.
        bool merges;
        QString expected;
    } cases[] = {
        { "cascade", false, "S2:n1 n1>S2" },
        { "nullify", false, "S2:n1 n1>S2 n2>- n3>-" },
        { "cascade, merged before saving", true, "S2:n1 n1>S2" },
        { "nullify, merged before saving", true, "S2:n1 n1>S2 n2>- n3>-" },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.rule);
        SharedFile shared(QString::fromLatin1(testCase.rule).section(',', 0, 0));
        ManagedObject *stack = SharedFile::insert(shared.ours, "Stack", "S1");
        ManagedObject *kept = SharedFile::insert(shared.ours, "Stack", "S2");
        for (const QString name : { "n1", "n3" })
            SharedFile::insert(shared.ours, "Note", name)->setValue(variantFromObject(stack), "stack");
        SharedFile::insert(shared.ours, "Note", "n2");
        shared.save(shared.ours);
        // Ours has read S1's notes and n2 as they were when theirs moves n2 into S1.
        stack->objectsForKey("notes");
        kept->objectsForKey("notes");
        Notification joined;
        const NotificationObservation observation
            = NotificationCenter::defaultCenter().addObserver(ManagedObjectContextDidSaveNotification,
                shared.theirs.context.get(), [&joined](const Notification &notification) { joined = notification; });
        SharedFile::find(shared.theirs, "Note", "n2")
            ->setValue(variantFromObject(SharedFile::find(shared.theirs, "Stack", "S1")), "stack");
        shared.save(shared.theirs);

        // Ours moves n1 out of S1 and deletes S1 in one save.
        SharedFile::find(shared.ours, "Note", "n1")->setValue(variantFromObject(kept), "stack");
        shared.ours.context->deleteObject(stack);
        if (testCase.merges)
            shared.ours.context->mergeChangesFromContextDidSaveNotification(joined);
        shared.save(shared.ours);

        EXPECT_EQ(shared.danglingKeys(), QStringList());
        EXPECT_EQ(shared.stored().toStdString(), testCase.expected.toStdString());
        EXPECT_EQ(SharedFile::relationships(shared.ours).toStdString(), testCase.expected.toStdString());
    }
}

TEST(ManagedObjectContextMerging, WhatBelongsToAnObjectDeletedElsewhereGoesWithItWhenSavedOrMerged)
{
    const struct {
        const char *label;
        // Whether ours merges theirs' save before saving its own changes.
        bool merges;
    } cases[] = {
        { "saved", false },
        { "merged, then saved", true },
    };
    for (const auto &testCase : cases) {
        SCOPED_TRACE(testCase.label);
        SharedFile shared;
        ManagedObject *note = SharedFile::insert(shared.ours, "Note", "n1");
        SharedFile::insert(shared.ours, "Facet", "f1", note);
        SharedFile::insert(shared.ours, "Note", "n2");
        shared.save(shared.ours);
        note->objectsForKey("facets");

        Notification deletion;
        const NotificationObservation observation = NotificationCenter::defaultCenter().addObserver(
            ManagedObjectContextDidSaveNotification, shared.theirs.context.get(),
            [&deletion](const Notification &notification) { deletion = notification; });
        shared.theirs.context->deleteObject(SharedFile::find(shared.theirs, "Note", "n1"));
        shared.save(shared.theirs);

        // A new facet and one moved from another note, both of the deleted note.
        ManagedObject *moved
            = SharedFile::insert(shared.ours, "Facet", "f2", SharedFile::find(shared.ours, "Note", "n2"));
        shared.save(shared.ours);
        SharedFile::insert(shared.ours, "Facet", "f3", note);
        note->addObject(moved, "facets");
        if (testCase.merges)
            shared.ours.context->mergeChangesFromContextDidSaveNotification(deletion);
        shared.save(shared.ours);

        EXPECT_EQ(shared.danglingKeys(), QStringList());
        EXPECT_EQ(shared.stored().toStdString(), "n2>-");
        EXPECT_EQ(SharedFile::relationships(shared.ours).toStdString(), "n2>-");
    }
}
