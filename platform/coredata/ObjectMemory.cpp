#include "platform/coredata/ObjectMemory.h"

namespace ns
{

namespace
{
constexpr size_t kBlockSize = 256 * 1024;
// Larger requests get a block of their own rather than wasting the rest of a shared one.
constexpr size_t kLargestShared = kBlockSize / 8;
constexpr size_t kAlignment = alignof(std::max_align_t);
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= kAlignment);
} // namespace

void *ObjectMemory::allocate(size_t bytes)
{
    bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
    if (bytes > kLargestShared) {
        m_blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes));
        return m_blocks.back().get();
    }
    if (bytes > m_left) {
        m_blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(kBlockSize));
        m_next = m_blocks.back().get();
        m_left = kBlockSize;
    }
    void *memory = m_next;
    m_next += bytes;
    m_left -= bytes;
    return memory;
}

void ObjectMemory::clear()
{
    m_blocks.clear();
    m_next = nullptr;
    m_left = 0;
}

} // namespace ns
