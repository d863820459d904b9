#pragma once

#include "platform/ui/Device.h"

namespace ui
{

// Takes an idiom for a test, or keeps the one in force, and gives back the one it found when
// it goes, so that no test leaves the next one on another device.
class IdiomScope
{
public:
    IdiomScope()
        : m_before(Device::userInterfaceIdiom())
    {
    }
    explicit IdiomScope(Device::Idiom idiom)
        : IdiomScope()
    {
        Device::setUserInterfaceIdiom(idiom);
    }
    ~IdiomScope() { Device::setUserInterfaceIdiom(m_before); }
    IdiomScope(const IdiomScope &) = delete;
    IdiomScope &operator=(const IdiomScope &) = delete;

private:
    Device::Idiom m_before;
};

} // namespace ui
