// Clock, kernel objects and waits.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/rtl/Kernel.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/win/Interlocked.h"

namespace {

// Checks the clock, waits, events, mutexes, semaphores and locks by the result and last error a
// call leaves. Clock tests open a TVirtualClockScope first, so that time moves only through
// AdvanceClock or by automatic advance; a wait of 0 ms elsewhere reads an object's state without
// blocking. THandleGuard closes its handle at the end of the scope, so threads that use the handle
// are joined before that. For the named mutex, RunProbe starts this same program again, and
// gMutexProbe answers through the exit code while statics are being initialised.
struct THandleGuard {
  HANDLE H;
  ~THandleGuard() { CloseHandle(H); }
};

TEST(Clock, VirtualTicksMoveOnlyWhenAdvanced) {
  TVirtualClockScope clock(false, 4294967000u);  // near the 32-bit wrap
  uint64_t t0 = GetTickCount64();
  DWORD s0 = GetTickCount();
  EXPECT_EQ(GetTickCount64(), t0);
  // The start lies 296 ms below 2^32, so these 500 ms carry the 32-bit count past zero to 204. The
  // unsigned difference 204 - 4294967000 is 500 again, while the 64-bit count just grows.
  AdvanceClock(500);
  EXPECT_EQ(GetTickCount64(), t0 + 500);
  EXPECT_EQ(static_cast<DWORD>(GetTickCount() - s0), 500u);  // wraps like the system's
}

TEST(Clock, TimedWaitEndsExactlyWhenTheClockReachesItsDeadline) {
  TVirtualClockScope clock(false);
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  THandleGuard g{e};
  std::atomic<DWORD> result{0xDEAD};
  std::thread t([&] { result = WaitForSingleObject(e, 100); });
  // Must come before the clock moves. A worker that began its wait after the 99 ms step would
  // count its 100 ms from there, to 199, and the join below would hang with the clock at 100.
  WaitForClockWaiters(1);
  AdvanceClock(99);
  // Real time, not clock time: it gives a worker woken too early the chance to store its result
  // and fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result.load(), 0xDEADu);  // 1 ms still to go
  AdvanceClock(1);
  t.join();
  EXPECT_EQ(result.load(), DWORD(WAIT_TIMEOUT));
}

TEST(Clock, AutoAdvanceJumpsToTheEarliestDeadline) {
  TVirtualClockScope clock(true);
  // A grace long enough that the sleeper, once awake, sets the event before
  // the other waiter may move the clock on.
  SetClockAutoAdvance(true, 100000);
  uint64_t t0 = GetTickCount64();
  HANDLE done = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  THandleGuard g{done};
  // The main thread starts its long wait only once this sleeper counts as a clock waiter or has
  // already set the event. Alone, the 10000 ms deadline would be the earliest and the clock would
  // jump to it.
  std::thread t([&] {
    Sleep(300);
    SetEvent(done);
  });
  while (ClockWaiters() < 1 && WaitForSingleObject(done, 0) != WAIT_OBJECT_0) std::this_thread::yield();
  // Not dragged to the longer deadline: the sleeper's comes first.
  EXPECT_EQ(WaitForSingleObject(done, 10000), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(GetTickCount64(), t0 + 300);
  t.join();
  EXPECT_EQ(WaitForSingleObject(done, 0), DWORD(WAIT_OBJECT_0));
  // The event is manual-reset and still set. With it cleared and no other sleeper left, the next
  // wait runs its full length: 300 + 10000 = 10300.
  ResetEvent(done);
  EXPECT_EQ(WaitForSingleObject(done, 10000), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(GetTickCount64(), t0 + 10300);
}

TEST(Clock, TimeoutScale) {
  SetTimeoutScale(0.01);
  EXPECT_EQ(ScaleTimeout(15000), 150u);
  // 10 * 0.01 is below one millisecond and is raised to 1, so a short wait does not turn into a
  // poll. A real 0 stays 0, and INFINITE is not scaled.
  EXPECT_EQ(ScaleTimeout(10), 1u);
  EXPECT_EQ(ScaleTimeout(0), 0u);
  EXPECT_EQ(ScaleTimeout(INFINITE), INFINITE);
  // Zero turns scaling off. No scope object restores the factor here, so this call also ends the
  // test's own setting of 0.01.
  SetTimeoutScale(0);
  EXPECT_EQ(ScaleTimeout(15000), 15000u);
}

TEST(Events, ManualAndAutoReset) {
  HANDLE manual = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  HANDLE autoEv = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  THandleGuard g1{manual}, g2{autoEv};
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_OBJECT_0));  // stays set
  // A successful wait clears an auto-reset event, so the same poll on the next line finds it
  // unset.
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), DWORD(WAIT_TIMEOUT));  // one waiter taken it
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), DWORD(WAIT_TIMEOUT));
}

TEST(Events, AutoResetReleasesOneWaiterPerSet) {
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  THandleGuard g{e};
  std::atomic<int> woken{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 3; ++i)
    ts.emplace_back([&] {
      if (WaitForSingleObject(e, INFINITE) == WAIT_OBJECT_0) ++woken;
    });
  for (int i = 1; i <= 3; ++i) {
    // Setting an event that is already set adds nothing. Each round therefore waits until woken
    // reaches i before the next set; otherwise two sets could release one thread and a join would
    // hang. The short sleep after it lets a wrongly released second thread show up in the count.
    SetEvent(e);
    while (woken.load() < i) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(woken.load(), i);
  }
  for (auto& t : ts) t.join();
}

TEST(Waits, AnyReportsTheFirstSignalledAllNeedsEvery) {
  HANDLE a = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  HANDLE c = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  THandleGuard g1{a}, g2{b}, g3{c};
  HANDLE hs[3] = {a, b, c};
  // b and c are both set; the lowest index wins, so the answer is 1 for b and not 2 for c.
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), DWORD(WAIT_TIMEOUT));
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), DWORD(WAIT_OBJECT_0));
}

TEST(Waits, BadHandlesAndCountsFail) {
  HANDLE bogus = reinterpret_cast<HANDLE>(0x7FFF0);
  EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  CloseHandle(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
  // An empty handle list is a parameter error, not a wait that is satisfied at once.
  EXPECT_EQ(WaitForMultipleObjects(0, nullptr, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Mutexes, RecursiveOwnershipAndOwnerCheck) {
  // TRUE makes this thread the owner with a count of one. The wait below raises it to two, so two
  // releases succeed and the third fails.
  HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
  THandleGuard g{m};
  EXPECT_EQ(WaitForSingleObject(m, 0), DWORD(WAIT_OBJECT_0));  // owner again
  DWORD other = 0;
  BOOL otherRelease = TRUE;
  std::thread([&] {
    other = WaitForSingleObject(m, 0);
    otherRelease = ReleaseMutex(m);
  }).join();
  EXPECT_EQ(other, DWORD(WAIT_TIMEOUT));
  EXPECT_FALSE(otherRelease);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
}

TEST(Mutexes, OwnerThatEndsAbandonsIt) {
  HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
  THandleGuard g{m};
  // The thread takes the mutex and ends without releasing it; the join makes sure it is gone
  // before the next wait.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), DWORD(WAIT_OBJECT_0)); }).join();
  // An abandoned result still hands over ownership, which is why the release after it succeeds.
  EXPECT_EQ(WaitForSingleObject(m, 1000), DWORD(WAIT_ABANDONED_0));
  EXPECT_TRUE(ReleaseMutex(m));
}

TEST(Names, SharedObjectsAndKinds) {
  HANDLE a = CreateEvent(nullptr, TRUE, FALSE, u"Local\\FotKernelTestEvent");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  // The same name without the Local prefix opens the first event, so setting a signals b.
  HANDLE b = CreateEvent(nullptr, TRUE, FALSE, u"FotKernelTestEvent");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  THandleGuard g1{a}, g2{b};
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), DWORD(WAIT_OBJECT_0));
  // Events and mutexes share one set of names: a name held by another kind of object gives null
  // rather than a second object.
  EXPECT_EQ(CreateMutex(nullptr, FALSE, u"FotKernelTestEvent"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

// The other process of the test below: the program itself, started with
// FOT_MUTEX_PROBE set; it looks at the mutex before any test runs and exits 0
// when the mutex is in the state the variable names.
const bool gMutexProbe = [] {
  const char* want = std::getenv("FOT_MUTEX_PROBE");
  if (!want) return false;
  HANDLE c = CreateMutex(nullptr, FALSE, u"FotKernelTestInstance/../x");
  // Read at once, because the wait on the next line may replace the last error.
  bool exists = GetLastError() == ERROR_ALREADY_EXISTS;
  DWORD r = WaitForSingleObject(c, 10);
  // "busy" asks for a mutex that exists and cannot be had within 10 ms; any other text asks for a
  // new one that is obtained.
  bool ok = std::string(want) == "busy" ? (exists && r == WAIT_TIMEOUT) : (!exists && r == WAIT_OBJECT_0);
  _exit(ok ? 0 : 1);
}();

// Returns the probe's exit code, or -1 when it could not be started or did not exit normally, so a
// crash is not taken for an answer. The child gets an environment holding this one variable only.
int RunProbe(const char* Want) {
  std::string list = "--gtest_list_tests";  // the probe ends before any test runs
  std::string env = std::string("FOT_MUTEX_PROBE=") + Want;
  char* argv[] = {const_cast<char*>("probe"), list.data(), nullptr};
  char* envp[] = {env.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Names, NamedMutexIsSeenByAnotherProcess) {
  // Odd characters in the name stay inside the runtime folder.
  HANDLE m = CreateMutex(nullptr, FALSE, u"FotKernelTestInstance/../x");
  ASSERT_NE(m, nullptr);
  THandleGuard g{m};
  ASSERT_EQ(WaitForSingleObject(m, 10), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(RunProbe("busy"), 0);
  // The handle stays open, yet the second probe expects to find no existing mutex: for another
  // process, ownership is what makes the name taken.
  ReleaseMutex(m);
  EXPECT_EQ(RunProbe("free"), 0);
}

TEST(Semaphores, CountAndMaximum) {
  HANDLE s = CreateSemaphore(nullptr, 1, 2, nullptr);
  THandleGuard g{s};
  EXPECT_EQ(WaitForSingleObject(s, 0), DWORD(WAIT_OBJECT_0));
  EXPECT_EQ(WaitForSingleObject(s, 0), DWORD(WAIT_TIMEOUT));
  LONG prev = -1;
  // The count is 0 here and goes to the maximum of 2. One more would make 3, so the next release
  // fails as a whole.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &prev));
  EXPECT_EQ(prev, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TOO_MANY_POSTS));
}

TEST(Locks, CriticalSectionIsRecursiveAndExclusive) {
  TCriticalSection cs;
  cs.Enter();
  cs.Enter();
  bool otherGot = true;
  std::thread([&] { otherGot = cs.TryEnter(); }).join();
  EXPECT_FALSE(otherGot);
  cs.Leave();
  cs.Leave();
  // A plain int on purpose: only the lock keeps updates from being lost, and 4 * 1000 must arrive
  // in full.
  int counter = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int j = 0; j < 1000; ++j) {
        TCriticalSectionGuard g(cs);
        ++counter;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 4000);
}

TEST(Locks, MultiReadExclusiveWrite) {
  TMultiReadExclusiveWriteSynchronizer lock;
  lock.BeginRead();
  // Another reader gets in while we read; a writer does not.
  bool readerIn = false;
  std::thread([&] {
    lock.BeginRead();
    readerIn = true;
    lock.EndRead();
  }).join();
  EXPECT_TRUE(readerIn);
  std::atomic<bool> writerIn{false};
  std::thread writer([&] {
    lock.BeginWrite();
    writerIn = true;
    lock.EndWrite();
  });
  while (!lock.WriterWaiting()) std::this_thread::yield();
  EXPECT_FALSE(writerIn.load());
  // Promoting our read lock lets the waiting writer go first: BeginWrite
  // reports that someone else wrote meanwhile.
  bool untouched = lock.BeginWrite();
  EXPECT_TRUE(writerIn.load());
  EXPECT_FALSE(untouched);
  EXPECT_TRUE(lock.BeginWrite());  // nested
  lock.EndWrite();
  lock.EndWrite();
  // Ends are paired with begins: two writes, the outer and the nested one, then the read taken at
  // the top.
  lock.EndRead();  // the read lock came back after the write
  writer.join();
  EXPECT_TRUE(lock.BeginWrite());
  lock.EndWrite();
}

TEST(Interlocked, ConcurrentIncrementsAndExchange) {
  volatile LONG v = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int j = 0; j < 10000; ++j) InterlockedIncrement(&v);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(v, 40000);
  EXPECT_EQ(InterlockedDecrement(&v), 39999);
  // The new value comes before the one compared with, and the old value is returned either way; a
  // result equal to the comparand means the swap took place.
  EXPECT_EQ(InterlockedCompareExchange(&v, 5, 1), 39999);  // no match, no change
  EXPECT_EQ(InterlockedCompareExchange(&v, 5, 39999), 39999);
  EXPECT_EQ(InterlockedExchange(&v, 7), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 7);
  EXPECT_EQ(v, 10);
}

}  // namespace
