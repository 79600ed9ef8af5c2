// The short copy against memcpy for every length up to 70 and every
// offset into a larger buffer: the bytes arrive, and the bytes around the
// destination stay as they were.  The source is a heap allocation of
// exactly its length, so that the sanitizer build catches a read outside.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/copy_bytes.h"

namespace {

TEST(CopyBytes, CopiesExactlyTheRangeForEveryLength) {
    for (uint32_t length = 0; length <= 70; ++length) {
        std::unique_ptr<uint8_t[]> from(new uint8_t[length == 0 ? 1 : length]);
        for (uint32_t i = 0; i < length; ++i) from[i] = static_cast<uint8_t>(0x80 + i);
        for (uint32_t offset = 0; offset < 20; ++offset) {
            std::vector<uint8_t> to(length + 40, 0x5A);
            CopyBytes(to.data() + offset, from.get(), length);
            for (uint32_t i = 0; i < to.size(); ++i) {
                const bool inside = i >= offset && i < offset + length;
                ASSERT_EQ(to[i], inside ? from[i - offset] : 0x5A)
                    << "length " << length << ", offset " << offset << ", byte " << i;
            }
        }
    }
}

}  // namespace
