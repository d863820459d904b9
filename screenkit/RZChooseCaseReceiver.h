#pragma once

#include <QString>

class RZCase;
class RZLibrary;

// The case chooser, as the screens of another family that open it set it up: the sync
// settings' send-and-receive screen opens it to share a stack or group.
class RZChooseCaseReceiver
{
public:
    virtual ~RZChooseCaseReceiver() = default;
    virtual void setLibrary(RZLibrary *library) = 0;
    virtual void setCanSelectCollectionCases(bool canSelect) = 0;
    virtual void setCanSelectManualCases(bool canSelect) = 0;
    virtual void setSelectedCase(RZCase *selectedCase) = 0;
    virtual void setSelectionMadeButtonTitle(const QString &title) = 0;
};
