// Global memory blocks: fixed and moveable handles, lock counts, sizes and
// reallocation, as the clipboard and data objects use them.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/win/GlobalMemory.h"

using fotwin::LiveGlobalBlocks;

namespace {

TEST(GlobalMemory, AFixedBlockIsItsOwnAddress) {
  size_t before = LiveGlobalBlocks();
  HGLOBAL h = GlobalAlloc(GPTR, 10);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalLock(h), h);
  EXPECT_EQ(GlobalSize(h), 10u);
  auto* p = static_cast<uint8_t*>(h);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0);
  EXPECT_FALSE(GlobalUnlock(h));  // a fixed block has no locks to count
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_EQ(GlobalHandle(p + 0), h);
  EXPECT_EQ(GlobalFree(h), nullptr);
  EXPECT_EQ(GlobalFree(h), h);  // a second free is refused
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalSize(h), 0u);
  EXPECT_EQ(LiveGlobalBlocks(), before);
}

TEST(GlobalMemory, AMoveableBlockCountsItsLocks) {
  HGLOBAL h = GlobalAlloc(GHND, 6);
  ASSERT_NE(h, nullptr);
  void* a = GlobalLock(h);
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, h);
  EXPECT_EQ(GlobalLock(h), a);
  EXPECT_EQ(GlobalFlags(h) & GMEM_LOCKCOUNT, 2u);
  EXPECT_TRUE(GlobalUnlock(h));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
  EXPECT_EQ(GlobalHandle(a), h);
  GlobalFree(h);

  // No bytes: a handle without memory.
  HGLOBAL none = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(GlobalLock(none), nullptr);
  EXPECT_TRUE(GlobalFlags(none) & GMEM_DISCARDED);
  EXPECT_EQ(GlobalSize(none), 0u);
  GlobalFree(none);
  EXPECT_EQ(GlobalFlags(none), GMEM_INVALID_HANDLE);
}

TEST(GlobalMemory, ReallocationKeepsTheBytesAndMovesOnlyWhenAllowed) {
  // Moveable and unlocked: it may move; the handle stays.
  HGLOBAL m = GlobalAlloc(GMEM_MOVEABLE, 4);
  std::memcpy(GlobalLock(m), "abcd", 4);
  GlobalUnlock(m);
  EXPECT_EQ(GlobalReAlloc(m, 8, GMEM_ZEROINIT), m);
  auto* p = static_cast<char*>(GlobalLock(m));
  EXPECT_EQ(std::string(p, 8), std::string("abcd\0\0\0\0", 8));
  // Locked: it grows only when told it may move.
  EXPECT_EQ(GlobalReAlloc(m, 4096, 0), nullptr);
  EXPECT_EQ(GlobalSize(m), 8u);
  EXPECT_EQ(GlobalReAlloc(m, 4096, GMEM_MOVEABLE), m);
  EXPECT_EQ(std::string(static_cast<char*>(GlobalLock(m)), 4), "abcd");
  EXPECT_EQ(GlobalReAlloc(m, 2, 0), m);  // shrinking stays in place
  EXPECT_EQ(GlobalSize(m), 2u);
  GlobalFree(m);

  // Fixed: growing gives a new handle, and only with GMEM_MOVEABLE.
  HGLOBAL f = GlobalAlloc(GMEM_FIXED, 4);
  std::memcpy(f, "wxyz", 4);
  EXPECT_EQ(GlobalReAlloc(f, 64, 0), nullptr);
  HGLOBAL g = GlobalReAlloc(f, 64, GMEM_MOVEABLE);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(GlobalLock(g)), 4), "wxyz");
  EXPECT_EQ(GlobalSize(g), 64u);
  // Made moveable, it keeps its bytes under a handle of its own.
  HGLOBAL mv = GlobalReAlloc(g, 0, GMEM_MODIFY | GMEM_MOVEABLE);
  ASSERT_NE(mv, nullptr);
  EXPECT_NE(mv, g);
  EXPECT_EQ(GlobalSize(g), 0u);
  EXPECT_EQ(std::string(static_cast<char*>(GlobalLock(mv)), 4), "wxyz");
  GlobalFree(mv);
}

TEST(GlobalMemory, ThreadsAllocateAndFreeAtOnce) {
  size_t before = LiveGlobalBlocks();
  std::vector<std::thread> ts;
  std::atomic<int> bad{0};
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        HGLOBAL h = GlobalAlloc((i % 2) ? GHND : GPTR, 16 + i);
        auto* p = static_cast<uint8_t*>(GlobalLock(h));
        p[0] = uint8_t(t);
        if (GlobalSize(h) != size_t(16 + i) || static_cast<uint8_t*>(GlobalLock(h))[0] != uint8_t(t)) ++bad;
        GlobalUnlock(h);
        GlobalUnlock(h);
        if (GlobalFree(h) != nullptr) ++bad;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(LiveGlobalBlocks(), before);
}

}  // namespace
