#include "platform/coredata/ObjectMemory.h"

#include <cstdint>
#include <sys/mman.h>

namespace ns
{

namespace
{
constexpr size_t kBlockSize = 256 * 1024;
// Larger requests get a block of their own rather than wasting the rest of a shared one.
constexpr size_t kLargestShared = kBlockSize / 8;
constexpr size_t kAlignment = alignof(std::max_align_t);
static_assert(__STDCPP_DEFAULT_NEW_ALIGNMENT__ >= kAlignment);
// Past its first few blocks a context is making objects by the ten thousand (a merge, an
// import, a large library), and its further blocks come as huge pages where the system has
// them: one page fault per block instead of one per 4 KiB, which is most of what first use of
// fresh memory costs.
constexpr size_t kSmallBlocks = 8;
constexpr size_t kHugeBlockSize = 2 * 1024 * 1024;
} // namespace

void ObjectMemory::Release::operator()(std::byte *block) const
{
    if (mappedSize)
        munmap(block, mappedSize);
    else
        delete[] block;
}

ObjectMemory::Block ObjectMemory::makeBlock(size_t size)
{
    return Block(new std::byte[size], Release {});
}

ObjectMemory::Block ObjectMemory::makeHugeBlock()
{
    // Twice the size, so that an aligned block lies within; the rest is given back at once.
    void *mapped = mmap(nullptr, 2 * kHugeBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return makeBlock(kHugeBlockSize);
    auto *start = static_cast<std::byte *>(mapped);
    const size_t before = (kHugeBlockSize - reinterpret_cast<std::uintptr_t>(start) % kHugeBlockSize) % kHugeBlockSize;
    if (before)
        munmap(start, before);
    munmap(start + before + kHugeBlockSize, kHugeBlockSize - before);
    std::byte *block = start + before;
    // Only advice: without huge pages the block is plain memory.
    madvise(block, kHugeBlockSize, MADV_HUGEPAGE);
    return Block(block, Release { kHugeBlockSize });
}

void *ObjectMemory::allocate(size_t bytes)
{
    bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
    if (bytes > kLargestShared) {
        m_blocks.push_back(makeBlock(bytes));
        return m_blocks.back().get();
    }
    if (bytes > m_left) {
        const bool huge = m_sharedBlocks++ >= kSmallBlocks;
        m_blocks.push_back(huge ? makeHugeBlock() : makeBlock(kBlockSize));
        m_next = m_blocks.back().get();
        m_left = huge ? kHugeBlockSize : kBlockSize;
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
    m_sharedBlocks = 0;
}

} // namespace ns
