// The exported text-buffer routines as a host calls them, over the test
// heap (new blocks are filled with 0xCD, and every resize moves).
#include <gtest/gtest.h>

#include <cstring>

#include "core/proc.h"
#include "mboxfilter/mboxfilter.h"
#include "test_heap.h"

namespace {

// Each test starts from a zeroed record and a remembered count of live blocks; TearDown frees
// whatever the test left and expects that count again, so a leaked block fails the test that
// leaked it.
class BufferTest : public ::testing::Test {
protected:
    void SetUp() override {
        testheap::Reset();
        live = testheap::LiveBlocks();
        // The member has no initializer, and TearDown passes it to FreeMBOXBuffer whatever the
        // test did, so its block pointer must be null from the start.
        std::memset(&buffer, 0, sizeof buffer);
    }
    void TearDown() override {
        FreeMBOXBuffer(&buffer);
        EXPECT_EQ(testheap::LiveBlocks(), live);
        testheap::Reset();
    }
    MBOXBuffer buffer;
    long live = 0;
};

TEST_F(BufferTest, NewBlockOnZeroedRecord) {
    ASSERT_EQ(AllocateMBOXBuffer(&buffer, 256), 1u);
    EXPECT_NE(buffer.block, nullptr);
    EXPECT_EQ(buffer.data, buffer.block);
    EXPECT_EQ(buffer.capacity, 256u);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(buffer.data[255], 0xCD) << "the block is not cleared";
    EXPECT_EQ(testheap::LiveBlocks(), live + 1);
}

TEST_F(BufferTest, GrowingKeepsContentAndLength) {
    ASSERT_EQ(AllocateMBOXBuffer(&buffer, 256), 1u);
    // Every position gets a different value, so a shifted or cut copy shows. The length of 200 set
    // next is below 256 on purpose: the bytes past it must survive the move too.
    for (int i = 0; i < 256; ++i) buffer.data[i] = static_cast<uint8_t>(i);
    buffer.length = 200;
    void *old = buffer.block;
    ASSERT_EQ(AllocateMBOXBuffer(&buffer, 512), 1u);
    EXPECT_NE(buffer.block, old) << "the test heap moves every resize";
    EXPECT_EQ(buffer.data, buffer.block);
    EXPECT_EQ(buffer.capacity, 512u);
    EXPECT_EQ(buffer.length, 200u);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(buffer.data[i], i);
    EXPECT_EQ(testheap::LiveBlocks(), live + 1);
}

TEST_F(BufferTest, ShrinkingKeepsTheFirstBytesAndLeavesLength) {
    ASSERT_EQ(AllocateMBOXBuffer(&buffer, 512), 1u);
    std::memset(buffer.data, 'x', 512);
    std::memcpy(buffer.data, "abcdefgh", 8);
    buffer.length = 400;
    ASSERT_EQ(AllocateMBOXBuffer(&buffer, 4), 1u);
    EXPECT_EQ(buffer.capacity, 4u);
    EXPECT_EQ(std::memcmp(buffer.data, "abcd", 4), 0);
    // Length now exceeds the capacity, 400 against 4, so a caller that shrinks must lower it
    // before using it as a bound.
    EXPECT_EQ(buffer.length, 400u) << "length is the caller's";
}

TEST_F(BufferTest, RefusedResizeGivesTheOldBlockBack) {
    ASSERT_EQ(AllocateMBOXBuffer(&buffer, 256), 1u);
    buffer.length = 10;
    uint8_t *oldData = buffer.data;
    // The refusal hits only the next request, the resize to 512; the later request for 64 bytes
    // succeeds.
    testheap::RefuseRequest(1);
    EXPECT_EQ(AllocateMBOXBuffer(&buffer, 512), 0u);
    EXPECT_EQ(buffer.block, nullptr);
    EXPECT_EQ(testheap::LiveBlocks(), live) << "the old block is given back";
    // The other fields keep their values but describe no memory.
    EXPECT_EQ(buffer.data, oldData);
    // Still the old size, neither 0 nor 512: whether the buffer can be written shows in block, not
    // in capacity or data.
    EXPECT_EQ(buffer.capacity, 256u);
    EXPECT_EQ(buffer.length, 10u);
    // A buffer without a block can obtain one again.
    ASSERT_EQ(AllocateMBOXBuffer(&buffer, 64), 1u);
    EXPECT_EQ(buffer.data, buffer.block);
    EXPECT_EQ(buffer.capacity, 64u);
}

TEST_F(BufferTest, RefusedNewBlockLeavesTheRecord) {
    testheap::RefuseRequest(1);
    EXPECT_EQ(AllocateMBOXBuffer(&buffer, 256), 0u);
    EXPECT_EQ(buffer.block, nullptr);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(testheap::LiveBlocks(), live);
}

TEST_F(BufferTest, FreeZeroesTheRecordWithOrWithoutBlock) {
    ASSERT_EQ(AllocateMBOXBuffer(&buffer, 256), 1u);
    buffer.length = 5;
    FreeMBOXBuffer(&buffer);
    EXPECT_EQ(testheap::LiveBlocks(), live);
    EXPECT_EQ(buffer.block, nullptr);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.length, 0u);

    // A record left by a refused resize: no block, stale other fields.
    uint8_t stale[4];
    buffer.data = stale;
    buffer.capacity = 4;
    buffer.length = 3;
    // Here data points at a stack array, so freeing must go by block alone and still clear the
    // other fields.
    FreeMBOXBuffer(&buffer);
    EXPECT_EQ(buffer.data, nullptr);
    EXPECT_EQ(buffer.capacity, 0u);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(testheap::LiveBlocks(), live);
}

TEST(MessageIndex, FourHundredBytesHoldTwentyFiveEntries) {
    EXPECT_EQ(sizeof(MessageEntry), 16u);
    // With 16-byte entries, 400 bytes means kIndexGrowth is 25 (400 / 16).
    EXPECT_EQ(kIndexGrowth * sizeof(MessageEntry), 400u);
    // The offsets pin the field order, which the size check alone would not notice.
    EXPECT_EQ(offsetof(MessageEntry, start), 0u);
    EXPECT_EQ(offsetof(MessageEntry, end), 8u);
}

}  // namespace
