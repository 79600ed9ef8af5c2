// The operating-system services where the output routines and standard
// output lean on them: a pointer of each thread's own, and bytes written
// behind what a stream still holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "system/sys.h"

namespace {

TEST(ThreadSlot, EachThreadSeesOnlyWhatItSet) {
    host::sys::ThreadSlot slot;
    ASSERT_TRUE(slot.Usable());
    EXPECT_EQ(slot.Get(), nullptr);
    int mine = 0, theirs = 0;
    slot.Set(&mine);
    void *seenBefore = &theirs, *seenAfter = nullptr;
    std::thread other([&] {
        seenBefore = slot.Get();  // nothing set on this thread yet
        slot.Set(&theirs);
        seenAfter = slot.Get();
    });
    other.join();
    EXPECT_EQ(seenBefore, nullptr);
    EXPECT_EQ(seenAfter, &theirs);
    EXPECT_EQ(slot.Get(), &mine);
    slot.Set(nullptr);
    EXPECT_EQ(slot.Get(), nullptr);
}

TEST(ThreadSlot, TwoSlotsAreApart) {
    host::sys::ThreadSlot a, b;
    int x = 0, y = 0;
    a.Set(&x);
    b.Set(&y);
    EXPECT_EQ(a.Get(), &x);
    EXPECT_EQ(b.Get(), &y);
}

TEST(ThreadSlot, ManySlotsEachKeepTheirOwn) {
    // Past the first 64 (on Windows the slots of the thread's own block)
    // the system keeps them elsewhere: both kinds hold their values.
    std::vector<std::unique_ptr<host::sys::ThreadSlot>> slots;
    std::vector<int> values(100);
    for (size_t i = 0; i < values.size(); ++i) {
        slots.emplace_back(new host::sys::ThreadSlot());
        ASSERT_TRUE(slots.back()->Usable()) << i;
        slots.back()->Set(&values[i]);
    }
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(slots[i]->Get(), &values[i]) << i;
    std::thread other([&] {
        for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(slots[i]->Get(), nullptr) << i;
    });
    other.join();
}

TEST(WriteBytes, FollowsWhatTheStreamHoldsByteForByte) {
    std::string path = testing::TempDir() + "mboxhost_write_bytes.txt";
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("held\n", f);  // still in the stream's buffer
    const std::string bytes = std::string("line\r\nlast\n\0end", 15) + std::string(70000, 'x');
    EXPECT_TRUE(host::sys::WriteBytes(f, bytes.data(), bytes.size()));
    EXPECT_TRUE(host::sys::WriteBytes(f, "", 0));
    std::fputs("tail", f);
    ASSERT_EQ(std::fclose(f), 0);
    f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string back;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) back.append(buf, n);
    std::fclose(f);
    std::remove(path.c_str());
    EXPECT_EQ(back, "held\n" + bytes + "tail");
}

}  // namespace
