/*
 * Checks loading by name against a model in the bundle, and the null answers for names that match
 * none.
 */
#include "model/extensions/RZManagedObjectModelExtensions.h"
#include "platform/foundation/TestWarnings.h"

#include <gtest/gtest.h>

TEST(RZManagedObjectModelExtensions, LoadsModelsFromTheBundleByName)
{
    const testwarnings::ExpectedWarnings expected(QStringLiteral("No object model named"));
    const std::shared_ptr<const ns::ObjectModel> model = rz::managedObjectModelForFile(QStringLiteral("TavloraModel"));
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->entityNamed(QStringLiteral("RZNote")));
    EXPECT_FALSE(rz::managedObjectModelForFile(QStringLiteral("NoSuchModel")));
    // A relative path in place of a name has to give null as well, just like an unknown name.
    EXPECT_FALSE(rz::managedObjectModelForFile(QStringLiteral("../platform/coredata/testdata/TestModel")));
    EXPECT_FALSE(rz::primaryModel());
}
