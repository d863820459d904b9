#include "platform/coredata/ObjectMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>

namespace
{

struct Taken {
    size_t size = 0;
    unsigned char fill = 0;
};

} // namespace

// Through the first blocks, the huge ones after them and the requests too large to share a
// block, memory comes aligned, apart and keeps what was written to it; and so again after a
// clear.
TEST(ObjectMemory, HandsOutAlignedSeparateMemoryThroughEveryKindOfBlock)
{
    ns::ObjectMemory memory;
    // The last two sizes are larger than a shared block hands out.
    const size_t sizes[] = { 1, 24, 200, 655, 4000, 40000, 100000 };
    for (int round = 0; round < 2; ++round) {
        std::map<const unsigned char *, Taken> taken;
        size_t total = 0;
        for (size_t index = 0; total < 12 * 1024 * 1024; ++index) {
            const size_t size = sizes[index % std::size(sizes)];
            auto *bytes = static_cast<unsigned char *>(memory.allocate(size));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(bytes) % alignof(std::max_align_t), 0u) << index;
            const auto fill = static_cast<unsigned char>(index);
            std::memset(bytes, fill, size);
            taken.emplace(bytes, Taken { size, fill });
            total += size;
        }
        for (auto it = taken.cbegin(); it != taken.cend(); ++it) {
            const auto next = std::next(it);
            if (next != taken.cend()) {
                ASSERT_LE(it->first + it->second.size, next->first) << "two allocations overlap";
            }
            EXPECT_EQ(it->first[0], it->second.fill);
            EXPECT_EQ(it->first[it->second.size - 1], it->second.fill);
        }
        memory.clear();
    }
}
