#include "model/RZManagedObjectContext.h"
#include "platform/coredata/ManagedObject.h"
#include "platform/coredata/ObjectModel.h"
#include "platform/coredata/PersistentStore.h"
#include "platform/coredata/PersistentStoreCoordinator.h"
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <QUrl>
#include <stdexcept>

namespace
{

// An object whose save hooks read the save date and can throw, standing for an entity
// class whose willSave or validation goes wrong.
class SaveProbe : public ns::ManagedObject
{
public:
    static inline QDateTime dateSeenInWillSave;
    static inline QString throwInWillSave;
    static inline QString throwInValidation;

    bool validateForInsert(ns::Error *error) override
    {
        if (!throwInValidation.isEmpty())
            throw std::runtime_error(throwInValidation.toStdString());
        return ns::ManagedObject::validateForInsert(error);
    }

protected:
    void willSave() override
    {
        if (auto *context = dynamic_cast<RZManagedObjectContext *>(managedObjectContext()))
            dateSeenInWillSave = context->dateOfCurrentSave();
        if (!throwInWillSave.isEmpty())
            throw std::runtime_error(throwInWillSave.toStdString());
    }
};

const char *const kProbeModel = R"({
  "name": "SaveProbeModel",
  "entities": [
    { "name": "Probe", "className": "RZSaveProbe", "attributes": [ { "name": "title", "type": "string" } ] }
  ]
})";

class RZManagedObjectContextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ns::ManagedObject::registerClass<SaveProbe>("RZSaveProbe");
        SaveProbe::dateSeenInWillSave = {};
        SaveProbe::throwInWillSave.clear();
        SaveProbe::throwInValidation.clear();
        coordinator
            = std::make_shared<ns::PersistentStoreCoordinator>(ns::ObjectModel::modelFromJson(kProbeModel, nullptr));
        ASSERT_TRUE(coordinator->addPersistentStoreWithType(ns::InMemoryStoreType, QUrl(), nullptr));
        context.setPersistentStoreCoordinator(coordinator);
    }

    std::shared_ptr<ns::PersistentStoreCoordinator> coordinator;
    RZManagedObjectContext context { ns::ManagedObjectContext::ConcurrencyType::MainQueue };
};

TEST_F(RZManagedObjectContextTest, TheSaveDateHoldsForTheDurationOfEachSave)
{
    const QDateTime firstSave = QDateTime(QDate(2026, 3, 1), QTime(9, 30), Qt::UTC);
    ns::ScopedClock clock(firstSave);
    EXPECT_FALSE(context.dateOfCurrentSave().isValid());

    ASSERT_TRUE(context.insertNewObjectForEntityForName("Probe"));
    ASSERT_TRUE(context.save(nullptr));
    EXPECT_EQ(SaveProbe::dateSeenInWillSave, firstSave);
    EXPECT_FALSE(context.dateOfCurrentSave().isValid());

    clock.advance(60);
    ASSERT_TRUE(context.insertNewObjectForEntityForName("Probe"));
    ASSERT_TRUE(context.save(nullptr));
    EXPECT_EQ(SaveProbe::dateSeenInWillSave, firstSave.addSecs(60));
    EXPECT_FALSE(context.dateOfCurrentSave().isValid());
}

TEST_F(RZManagedObjectContextTest, AnExceptionDuringSaveBecomesAnErrorAndKeepsTheChanges)
{
    struct ThrowCase {
        const char *where;
        QString *trigger;
    };
    for (const ThrowCase &throwCase : { ThrowCase { "willSave", &SaveProbe::throwInWillSave },
             ThrowCase { "validation", &SaveProbe::throwInValidation } }) {
        SCOPED_TRACE(throwCase.where);
        ns::ManagedObject *probe = context.insertNewObjectForEntityForName("Probe");
        ASSERT_TRUE(probe);
        *throwCase.trigger = QStringLiteral("broken hook");

        ns::Error error;
        EXPECT_FALSE(context.save(&error));
        EXPECT_EQ(error.domain(), RZErrorDomain);
        EXPECT_EQ(error.code(), -1);
        EXPECT_EQ(error.localizedDescription(), "Exception thrown during save: broken hook");
        EXPECT_FALSE(context.dateOfCurrentSave().isValid());
        EXPECT_TRUE(context.hasChanges());
        EXPECT_TRUE(probe->isInserted());
        EXPECT_FALSE(context.save(nullptr)) << "no error asked for, still no exception";

        throwCase.trigger->clear();
        ASSERT_TRUE(context.save(&error)) << error.debugDescription().toStdString();
        EXPECT_TRUE(error.isNull()) << "a successful save leaves no error behind";
        EXPECT_FALSE(context.hasChanges());
    }
}

} // namespace
