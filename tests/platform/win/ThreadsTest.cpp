// TThread, Synchronize, Queue and the main thread's synchronisation queue.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/rtl/Threads.h"

namespace {

// A thread whose body is a callable, so each test can write its worker inline and reach the thread
// through the pointer passed in. The using-declarations make Synchronize, Queue and SetReturnValue
// callable from those lambdas. OnDestroy lets a test look at the thread at the moment its object
// goes.
class TFnThread : public TThread {
public:
  explicit TFnThread(std::function<void(TFnThread*)> F, bool Suspended = true)
      : TThread(Suspended), Fn(std::move(F)) {}
  using TThread::Synchronize;
  using TThread::Queue;
  using TThread::SetReturnValue;
  std::function<void(TFnThread*)> Fn;
  std::atomic<bool> Ran{false};
  std::function<void()> OnDestroy;
  ~TFnThread() override {
    // This runs ahead of the base destructor and while Fn still exists, so the hook can still ask
    // the thread for its state.
    if (OnDestroy) OnDestroy();
  }

protected:
  void Execute() override {
    // Set before Fn is called, so it stays true even when Fn throws.
    Ran = true;
    Fn(this);
  }
};

TEST(Threads, SuspendedUntilStartedAndExitCode) {
  std::atomic<bool> go{false};
  // The worker spins until go is set, so the exit code read below is taken while it is certainly
  // still running.
  auto* t = new TFnThread([&](TFnThread* self) {
    while (!go) std::this_thread::yield();
    self->SetReturnValue(42);
  });
  EXPECT_NE(t->ThreadID(), 0u);
  EXPECT_TRUE(t->Suspended());
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The pause gives a thread that wrongly started by itself time to show up in Ran.
  EXPECT_FALSE(t->Ran.load());
  t->Start();
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t->Handle(), &code));
  EXPECT_EQ(code, DWORD(STILL_ACTIVE));
  go = true;
  EXPECT_EQ(t->WaitFor(), 42u);
  EXPECT_TRUE(t->Finished());
  delete t;
}

TEST(Threads, NewThreadStartsWhenNotSuspended) {
  auto* t = NewThread<TFnThread>([](TFnThread* self) { self->SetReturnValue(7); }, false);
  EXPECT_EQ(t->WaitFor(), 7u);
  delete t;
}

TEST(Threads, DestroyingANeverStartedThreadLetsItSeeTerminated) {
  std::atomic<int> runs{0};
  std::atomic<bool> endedBeforeDestroy{false}, destroyed{false};
  auto* t = new TFnThread([&](TFnThread*) { ++runs; });
  t->OnDestroy = [&] {
    // the thread was let go (it sees Terminated and skips its work) and has
    // ended before the object goes
    endedBeforeDestroy = t->Finished() && WaitForSingleObject(t->Handle(), 0) == WAIT_OBJECT_0;
    destroyed = true;
  };
  TObject* asObject = t;
  delete asObject;  // through the root class: still terminates and waits first
  EXPECT_TRUE(destroyed.load());
  EXPECT_TRUE(endedBeforeDestroy.load());
  // Execute calls Fn without looking at Terminated, so a count of zero means that Execute was not
  // entered at all.
  EXPECT_EQ(runs.load(), 0);
}

TEST(Threads, DestroyWaitsForAWorkerThatChecksTerminated) {
  std::atomic<int> loops{0};
  auto* t = new TFnThread([&](TFnThread* self) {
    while (!self->Terminated()) {
      ++loops;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  t->Start();
  while (loops.load() == 0) std::this_thread::yield();
  delete t;
  // The worker uses loops by reference; if delete returned before the thread ended, the count
  // would still grow during the pause.
  int after = loops.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(loops.load(), after);
}

TEST(Threads, SynchronizeWhileTheMainThreadWaits) {
  DWORD mainId = GetCurrentThreadId();
  DWORD ranOn = 0;
  auto* t = new TFnThread([&](TFnThread* self) {
    // The callback writes a plain DWORD, which is enough because it runs on the main thread inside
    // WaitFor.
    self->Synchronize([&] { ranOn = GetCurrentThreadId(); });
    self->SetReturnValue(1);
  });
  t->Start();
  EXPECT_EQ(t->WaitFor(), 1u);  // serves the call instead of deadlocking
  EXPECT_EQ(ranOn, mainId);
  delete t;
}

TEST(Threads, SynchronizeRaisesInTheCallingThread) {
  std::atomic<bool> caught{false};
  auto* t = new TFnThread([&](TFnThread* self) {
    try {
      // The exception starts on the main thread, while that thread is in WaitFor, and has to come
      // out of Synchronize on the worker for this catch to see it.
      self->Synchronize([] { throw EAbort(u"no"); });
    } catch (const EAbort&) {
      caught = true;
    }
  });
  t->Start();
  t->WaitFor();
  EXPECT_TRUE(caught.load());
  delete t;
}

TEST(Threads, QueueRunsInOrderOnCheckSynchronizeAndWakesTheMainThread) {
  // Needs no lock: the worker only queues the calls, and the pushes happen later on the main
  // thread in CheckSynchronize.
  std::vector<int> order;
  std::atomic<int> wakes{0};
  SetWakeMainThread([&](TObject*) { ++wakes; });
  std::thread worker([&] {
    TThread::Queue(nullptr, [&] { order.push_back(1); });
    TThread::Queue(nullptr, [&] { order.push_back(2); });
  });
  worker.join();
  // The handler holds a reference to the local counter, so it is taken out before the test
  // returns.
  SetWakeMainThread(nullptr);
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_EQ(WaitForSingleObject(SyncEvent(), 0), DWORD(WAIT_OBJECT_0));
  EXPECT_TRUE(CheckSynchronize());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(WaitForSingleObject(SyncEvent(), 0), DWORD(WAIT_TIMEOUT));
  EXPECT_FALSE(CheckSynchronize());
}

TEST(Threads, QueuedCallsOfADestroyedThreadAreDropped) {
  bool ran = false;
  auto* t = new TFnThread([&](TFnThread* self) { self->Queue([&] { ran = true; }); });
  t->Start();
  // WaitFor on the main thread serves synchronised calls, so waiting on the bare handle leaves the
  // queued call pending for delete to drop.
  WaitForSingleObject(t->Handle(), INFINITE);
  delete t;
  CheckSynchronize();
  EXPECT_FALSE(ran);
}

TEST(Threads, CheckSynchronizeOnlyOnTheMainThread) {
  bool raised = false;
  std::thread([&] {
    // Caught inside the lambda, because an exception leaving a std::thread function ends the
    // process.
    try {
      CheckSynchronize();
    } catch (const EThread&) {
      raised = true;
    }
  }).join();
  EXPECT_TRUE(raised);
}

TEST(Threads, FreeOnTerminateWithOnTerminateOnTheMainThread) {
  DWORD mainId = GetCurrentThreadId();
  std::atomic<DWORD> terminateOn{0};
  std::atomic<bool> destroyed{false};
  auto* t = new TFnThread([](TFnThread*) {});
  t->SetFreeOnTerminate(true);
  t->OnTerminate = [&](TObject*) { terminateOn = GetCurrentThreadId(); };
  t->OnDestroy = [&] { destroyed = true; };
  // Taken before Start, since the object may be gone at any time once the thread runs; after Start
  // only the copied handle is used.
  HANDLE h = t->Handle();
  t->Start();
  while (!destroyed) CheckSynchronize(10);
  EXPECT_EQ(terminateOn.load(), mainId);
  // The handle was closed with the object.
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
}

TEST(Threads, FatalExceptionIsKept) {
  auto* t = new TFnThread([](TFnThread*) { throw EAbort(u"broken"); });
  t->Start();
  t->WaitFor();
  ASSERT_TRUE(t->FatalException());
  EXPECT_THROW(std::rethrow_exception(t->FatalException()), EAbort);
  delete t;
}

TEST(Threads, SuspendParksTheThreadAtItsNextCheck) {
  std::atomic<int> loops{0};
  std::atomic<bool> parkedSeen{false};
  auto* t = new TFnThread([&](TFnThread* self) {
    while (!self->Terminated()) {
      ++loops;
      std::this_thread::yield();
    }
  });
  t->Start();
  while (loops.load() == 0) std::this_thread::yield();
  t->Suspend();
  EXPECT_TRUE(t->Suspended());
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int a = loops.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // One pass may already be beyond the check when Suspend is called, so a count of 50 may still
  // become 51 but not 52.
  EXPECT_LE(loops.load(), a + 1);
  t->Resume();
  while (loops.load() < a + 10) std::this_thread::yield();
  delete t;
}

TEST(Threads, WaitForFromAnotherWorkerReturnsTheExitCode) {
  auto* a = new TFnThread([](TFnThread* self) { self->SetReturnValue(5); });
  std::atomic<DWORD> seen{0};
  auto* b = new TFnThread([&](TFnThread*) { seen = a->WaitFor(); });
  // Started first, so b can already be waiting on a thread that has not begun to run.
  b->Start();
  a->Start();
  b->WaitFor();
  EXPECT_EQ(seen.load(), 5u);
  delete b;
  delete a;
}

TEST(Threads, WaitForItselfRaises) {
  std::atomic<bool> raised{false};
  auto* t = new TFnThread([&](TFnThread* self) {
    try {
      self->WaitFor();
    } catch (const EThread&) {
      raised = true;
    }
  });
  t->Start();
  t->WaitFor();
  EXPECT_TRUE(raised.load());
  delete t;
}

}  // namespace
