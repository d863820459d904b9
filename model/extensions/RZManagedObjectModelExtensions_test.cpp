#include "model/extensions/RZManagedObjectModelExtensions.h"

#include <gtest/gtest.h>

TEST(RZManagedObjectModelExtensions, LoadsModelsFromTheBundleByName)
{
    const std::shared_ptr<const ns::ObjectModel> model = rz::managedObjectModelForFile(QStringLiteral("TavloraModel"));
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->entityNamed(QStringLiteral("RZNote")));
    EXPECT_FALSE(rz::managedObjectModelForFile(QStringLiteral("NoSuchModel")));
    EXPECT_FALSE(rz::managedObjectModelForFile(QStringLiteral("../platform/coredata/testdata/TestModel")));
    EXPECT_FALSE(rz::primaryModel());
}
