#pragma once

#include "model/RZCase.h"
#include "platform/coredata/Predicate.h"
#include "platform/coredata/SortDescriptor.h"

#include <QList>

// A case whose notes are those a predicate finds.
class RZSmartCase : public RZCase
{
public:
    ns::Predicate predicate() const;
    void setPredicate(const ns::Predicate &value);
    QList<ns::SortDescriptor> sortDescriptors() const;
    void setSortDescriptors(const QList<ns::SortDescriptor> &value);
};
