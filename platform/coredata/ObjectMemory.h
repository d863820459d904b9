#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace ns
{

// The memory of a context's objects, handed out in turn from large blocks and given back all
// at once. A context makes objects by the ten thousand and drops them only all together (at a
// reset or with itself), so one allocation per object would be pure overhead.
class ObjectMemory
{
public:
    // Aligned for any object and its values.
    void *allocate(size_t bytes);
    // Every object made in the memory must have been destroyed before.
    void clear();

private:
    // Gives a block back the way it was taken: mapped blocks have their size, others none.
    struct Release {
        size_t mappedSize = 0;
        void operator()(std::byte *block) const;
    };
    using Block = std::unique_ptr<std::byte[], Release>;
    static Block makeBlock(size_t size);
    static Block makeHugeBlock();

    std::vector<Block> m_blocks;
    std::byte *m_next = nullptr;
    size_t m_left = 0;
    size_t m_sharedBlocks = 0;
};

} // namespace ns
