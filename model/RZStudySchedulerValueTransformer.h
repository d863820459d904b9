#pragma once

#include "platform/coredata/ValueTransformer.h"

// How a stack's scheduler is stored: a std::shared_ptr<RZStudyScheduler> becomes its keyed
// archive and back. Archives come from other machines, so only the registered scheduler
// classes decode; an archive that does not is logged and reads as no scheduler.
class RZStudySchedulerValueTransformer : public ns::ValueTransformer
{
public:
    static QString transformerName();
    // Registers a shared instance under transformerName(); later calls do nothing.
    static bool registerTransformer();

    QVariant transformedValue(const QVariant &value) const override;
    QVariant reverseTransformedValue(const QVariant &value) const override;
    bool allowsReverseTransformation() const override { return true; }
};
