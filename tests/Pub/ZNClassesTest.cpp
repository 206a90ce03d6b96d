// The worker thread base, the queues, the counted list, the window-less
// timer and the wide file stream.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Pub/ZNClasses.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Messages.h"

namespace {

// Runs a given function as the thread body and makes protected members of the thread reachable, so
// each test can write its worker as a lambda.
class TWorker : public TZNThread {
public:
  explicit TWorker(std::function<void(TWorker*)> F) : Fn(std::move(F)) {}
  ~TWorker() override {
    // Records which thread runs the destructor. This tells a thread that was joined and deleted by
    // its caller from one that freed itself. The target must outlive the worker.
    if (DestroyedOn) *DestroyedOn = GetCurrentThreadId();
  }
  using TThread::Synchronize;
  using TThread::SetReturnValue;
  using TThread::Terminated;
  std::function<void(TWorker*)> Fn;
  std::function<void()> OnAbort;
  std::atomic<DWORD>* DestroyedOn = nullptr;

protected:
  void Execute() override { Fn(this); }
  // The hook the thread base calls to get a worker out of a blocking call; without OnAbort it does
  // nothing.
  void AbortBlocking() override {
    if (OnAbort) OnAbort();
  }
};

// ---- TZNThread -------------------------------------------------------------------

// Deleting a thread before it got into Execute ends it before Execute, so the
// tests that need a running worker wait for it first.
void WaitUntil(const std::atomic<bool>& Flag) {
  while (!Flag) std::this_thread::yield();
}

TEST(ZNThread, DefaultsAndTheZeroTimeoutRule) {
  class TZero : public TWorker {
  public:
    // A timeout of zero is replaced by 15000, either during NewThread or at the latest in Start.
    TZero() : TWorker([](TWorker*) {}) { WaitTimeout = 0; }
  };
  auto* t = NewThread<TZero>();
  EXPECT_EQ(t->WaitTimeout, 15000u);
  EXPECT_FALSE(t->PumpMessages);
  EXPECT_FALSE(t->KillOnDestroy);
  EXPECT_TRUE(t->Suspended());  // created suspended
  delete t;
  auto* s = new TZero;  // without AfterConstruction: Start applies the rule
  s->Start();
  EXPECT_EQ(s->WaitTimeout, 15000u);
  s->WaitFor();
  delete s;
}

TEST(ZNThread, WorkerSynchronizesWhileTheMainThreadWaits) {
  for (bool pump : {false, true}) {
    DWORD ranOn = 0;
    auto* t = new TWorker([&](TWorker* self) {
      // Synchronize blocks the worker until the main thread has run the call. The main thread is
      // inside WaitFor by then, so WaitFor must serve these calls, or both would wait for ever.
      for (int i = 0; i < 3; ++i) self->Synchronize([&] { ranOn = GetCurrentThreadId(); });
      self->SetReturnValue(3);
    });
    t->PumpMessages = pump;
    t->Start();
    EXPECT_EQ(t->WaitFor(), 3u);
    EXPECT_EQ(ranOn, GetCurrentThreadId());
    delete t;
  }
}

TEST(ZNThread, WaitForServesSentMessages) {
  HWND w = AllocateHWnd([](TMessage& M) { M.Result = 11; });
  std::atomic<LRESULT> got{0};
  // The window belongs to the main thread, so SendMessage returns only once that thread handles
  // the message, which here happens within WaitFor.
  auto* t = new TWorker([&](TWorker*) { got = SendMessage(w, WM_USER, 0, 0); });
  t->Start();
  t->WaitFor();
  EXPECT_EQ(got.load(), 11);
  delete t;
  DeallocateHWnd(w);
}

TEST(ZNThread, WaitForGivesUpAfterWaitTimeoutWith259) {
  TVirtualClockScope clock(true);
  std::atomic<bool> release{false};
  auto* t = new TWorker([&](TWorker*) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  t->WaitTimeout = 3000;
  t->Start();
  uint64_t t0 = GetTickCount64();
  EXPECT_EQ(t->WaitFor(), DWORD(STILL_ACTIVE));
  uint64_t waited = GetTickCount64() - t0;
  EXPECT_GT(waited, 3000u);
  // The wait runs in slices and checks the limit between them, so it ends after 3000 ms but no
  // later than 3100.
  EXPECT_LE(waited, 3100u);  // one slice at most beyond the limit
  // Must come before the delete: KillOnDestroy is off, so the destructor waits until the worker
  // has ended.
  release = true;
  delete t;
}

TEST(ZNThread, WaitForFromAnotherWorkerHasNoLimit) {
  TVirtualClockScope clock(true);
  auto* b = new TWorker([](TWorker* self) {
    Sleep(40000);  // far beyond WaitTimeout, on the virtual clock
    self->SetReturnValue(9);
  });
  b->WaitTimeout = 1000;
  std::atomic<DWORD> seen{0};
  // The wait for b happens on another worker, where b's limit of 1000 is not applied, so a sees
  // the real result 9 after 40000 ms.
  auto* a = new TWorker([&](TWorker*) { seen = b->WaitFor(); });
  // The main thread's own wait on a is limited, so this has to exceed the 40000 ms that b sleeps.
  a->WaitTimeout = 100000;
  a->Start();
  b->Start();
  a->WaitFor();
  EXPECT_EQ(seen.load(), 9u);
  // The body of a uses b, so a goes first.
  delete a;
  delete b;
}

TEST(ZNThread, DestroyingANeverStartedThreadLetsItSeeTerminated) {
  std::atomic<bool> ran{false};
  auto* t = new TWorker([&](TWorker*) { ran = true; });
  delete t;
  EXPECT_FALSE(ran.load());  // it saw the flag before Execute
}

TEST(ZNThread, DestroyWithoutKillWaitsUntilTheWorkerEnds) {
  TVirtualClockScope clock(true);
  std::atomic<bool> release{false}, ended{false}, inside{false};
  auto* t = new TWorker([&](TWorker*) {
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ended = true;
  });
  t->WaitTimeout = 1000;
  t->Start();
  // Without this the thread could end before Execute, and ended would stay false.
  WaitUntil(inside);
  uint64_t t0 = GetTickCount64();
  // Keeps the worker busy for 5000 ms, five times its WaitTimeout, to show that the destructor
  // does not give up at the limit.
  std::thread releaser([&] {
    while (GetTickCount64() < t0 + 5000) Sleep(500);
    release = true;
  });
  delete t;
  EXPECT_TRUE(ended.load());
  releaser.join();
}

// A local peer that accepts and then says nothing.
struct TStalledPeer {
  int Listener = -1, Client = -1, Server = -1;
  // The port is left at zero so the system picks a free one, and getsockname reads it back for the
  // connect. The connection completes through the listen backlog, which lets one thread call
  // connect before accept.
  TStalledPeer() {
    Listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(Listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(Listener, 1);
    socklen_t len = sizeof a;
    getsockname(Listener, reinterpret_cast<sockaddr*>(&a), &len);
    Client = socket(AF_INET, SOCK_STREAM, 0);
    connect(Client, reinterpret_cast<sockaddr*>(&a), sizeof a);
    Server = accept(Listener, nullptr, nullptr);
  }
  ~TStalledPeer() {
    for (int fd : {Client, Server, Listener})
      if (fd >= 0) close(fd);
  }
};

TEST(ZNThread, AbortHookEndsAWorkerStuckInABlockingRead) {
  TVirtualClockScope clock(true);
  // The worker leaves its read in real time; a long grace keeps the clock
  // from running past the bounded join meanwhile.
  SetClockAutoAdvance(true, 100000);
  TStalledPeer peer;
  ASSERT_GE(peer.Server, 0);
  // Starts at a value recv does not return, so an unfinished read differs from both an error (-1)
  // and an orderly end (0).
  std::atomic<ssize_t> readResult{-2};
  std::atomic<DWORD> destroyedOn{0};
  std::atomic<bool> inside{false};
  auto* t = new TWorker([&](TWorker*) {
    char b;
    inside = true;
    readResult = recv(peer.Client, &b, 1, 0);  // never sees Terminated
  });
  t->KillOnDestroy = true;
  t->WaitTimeout = 300;
  t->DestroyedOn = &destroyedOn;
  // Shutting down the worker's own socket makes recv return 0, even if the worker has not quite
  // entered it yet.
  t->OnAbort = [&] { shutdown(peer.Client, SHUT_RDWR); };
  t->Start();
  WaitUntil(inside);
  uint64_t t0 = GetTickCount64();
  delete t;
  EXPECT_GE(GetTickCount64() - t0, 300u);  // the whole WaitTimeout first
  EXPECT_EQ(readResult.load(), 0);           // the read ended
  EXPECT_EQ(destroyedOn.load(), GetCurrentThreadId());  // joined, not left running
}

TEST(ZNThread, AWorkerThatCannotBeStoppedIsLeftRunningAndFreesItself) {
  TVirtualClockScope clock(true);
  std::atomic<bool> release{false}, stillUsable{false}, inside{false};
  std::atomic<DWORD> destroyedOn{0};
  std::atomic<DWORD> workerId{0};
  bool terminatedCalled = false;
  std::vector<int> state(1000, 7);  // owned by the test: outlives the worker
  auto* t = new TWorker([&](TWorker* self) {
    workerId = GetCurrentThreadId();
    inside = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Reads a member through self after the delete has returned, which shows that the object stays
    // alive as long as its body runs.
    stillUsable = self->WaitTimeout == 500 && state[999] == 7;
  });
  // No OnAbort is set, so nothing can wake the worker and the destructor has to leave it behind
  // once the limit is over.
  t->KillOnDestroy = true;
  t->WaitTimeout = 500;
  t->DestroyedOn = &destroyedOn;
  t->OnTerminate = [&](TObject*) { terminatedCalled = true; };
  t->Start();
  WaitUntil(inside);
  delete t;  // returns although the worker still runs
  // Zero means the destructor of TWorker has not run yet.
  EXPECT_EQ(destroyedOn.load(), 0u);
  release = true;
  while (destroyedOn.load() == 0) {
    // Main thread calls are served while waiting, so a worker that posts one at its end is not
    // held up.
    CheckSynchronize();
    std::this_thread::yield();
  }
  EXPECT_TRUE(stillUsable.load());
  EXPECT_EQ(destroyedOn.load(), workerId.load());
  // One more round, so that an OnTerminate call still queued would show up before the check.
  CheckSynchronize();
  EXPECT_FALSE(terminatedCalled);
}

TEST(ZNThread, HandleExceptionReachesTheApplication) {
  {
    // No application: nothing happens.
    try {
      throw EInOutError(u"x");
    } catch (...) {
      // Called inside the catch block because it is given only the sender; the exception itself
      // has to be the one in flight.
      TZNThread::HandleException(nullptr);
    }
  }
  TApplication app;
  TObject* sender = nullptr;
  WideString text;
  app.OnException = [&](TObject* S, const Exception& E) {
    sender = S;
    text = E.Message();
  };
  auto* t = new TWorker([](TWorker* self) {
    try {
      throw EInOutError(u"disk full");
    } catch (...) {
      TZNThread::HandleException(self);
    }
    try {
      // EAbort is the silent exception and must not be reported. If it were, it would overwrite
      // the text "disk full" checked below.
      throw EAbort(u"quiet");
    } catch (...) {
      TZNThread::HandleException(self);
    }
  });
  t->Start();
  t->WaitFor();
  EXPECT_EQ(sender, t);
  EXPECT_EQ(text, u"disk full");
  delete t;
}

TEST(ZNThread, PauseParksAndStartResumes) {
  std::atomic<int> loops{0};
  auto* t = new TWorker([&](TWorker* self) {
    while (!self->Terminated()) {
      ++loops;
      std::this_thread::yield();
    }
  });
  t->Start();
  while (loops.load() == 0) std::this_thread::yield();
  t->Pause();
  EXPECT_TRUE(t->Suspended());
  t->Pause();  // already paused: no second level
  // Gives the worker time to park before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int a = loops.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // One extra round is allowed, since the worker may still finish the one it was in.
  EXPECT_LE(loops.load(), a + 1);
  // A single Start is enough although Pause was called twice.
  t->Start();
  EXPECT_FALSE(t->Suspended());
  while (loops.load() < a + 10) std::this_thread::yield();
  // Deleting sets Terminated, which ends the worker's loop.
  delete t;
}

// ---- messages ---------------------------------------------------------------

TEST(ProcessOneMessage, DispatchesOneAndLeavesTheQuitMessage) {
  std::vector<UINT> seen;
  HWND w = AllocateHWnd([&](TMessage& M) { seen.push_back(M.Msg); });
  PostMessage(w, WM_USER + 1, 0, 0);
  PostMessage(w, WM_USER + 2, 0, 0);
  EXPECT_TRUE(ProcessOneMessage());
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1}));
  EXPECT_TRUE(ProcessOneMessage());
  // An empty queue gives false.
  EXPECT_FALSE(ProcessOneMessage());
  PostQuitMessage(3);
  // The quit message also gives false, as it must stay in the queue for the outer loop, where
  // GetMessage returns zero and wParam carries the exit code.
  EXPECT_FALSE(ProcessOneMessage());
  MSG m;
  EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));  // still there for the loop
  EXPECT_EQ(m.wParam, 3u);
  DeallocateHWnd(w);
}

TEST(DelayWithMessages, KeepsServingMessagesAndCallsForItsTime) {
  TVirtualClockScope clock;
  std::atomic<bool> done{false}, synced{false};
  std::thread ticker([&] {  // moves the clock whenever the delay sleeps
    while (!done) {
      if (ClockWaiters() > 0) {
        // The clock creeps by 1 ms until the synchronised call has run, so the delay does not
        // expire before the worker gets its turn. After that steps of 500 finish the remaining
        // time quickly.
        AdvanceClock(synced ? 500 : 1);
        // A sleeper counts as waiting until it has run again: give it the
        // time to, so one sleep does not take many steps at once.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        while (!done && ClockWaiters() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      }
      std::this_thread::yield();
    }
  });
  TApplication app;
  std::vector<UINT> seen;
  HWND w = AllocateHWnd([&](TMessage& M) { seen.push_back(M.Msg); });
  std::thread worker([&] {
    PostMessage(w, WM_USER, 0, 0);
    TThread::Synchronize(nullptr, [&] { synced = true; });
  });
  uint64_t t0 = GetTickCount64();
  DelayWithMessages(10000);
  // Has to be set before the join, since it is the only thing that ends the ticker's loop.
  done = true;
  ticker.join();
  worker.join();
  EXPECT_GE(GetTickCount64() - t0, 10000u);
  EXPECT_TRUE(synced);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER}));
  DeallocateHWnd(w);
}

// ---- TThreadedQueue ------------------------------------------------------------

TEST(ThreadedQueue, FirstInFirstOutWithTheNewestAtIndexZero) {
  TObject a, b, c;
  TThreadedQueue q;
  q.Push(&a);
  q.Push(&b);
  q.Push(&c);
  // Push inserts at the front and Pop takes from the back, so index zero holds the newest item and
  // the last index the next to leave.
  TList* l = q.List();
  ASSERT_EQ(l->Count(), 3);
  EXPECT_EQ(l->Get(0), &c);
  EXPECT_EQ(l->Get(1), &b);
  EXPECT_EQ(l->Get(2), &a);
  EXPECT_EQ(q.Peek(), &a);
  EXPECT_TRUE(q.Contains(&b));
  EXPECT_EQ(q.Pop(), &a);
  EXPECT_EQ(q.Pop(), &b);
  EXPECT_EQ(q.Pop(), &c);
  EXPECT_EQ(q.Count(), 0);
  // Pop and Peek raise on an empty queue; they do not return null.
  EXPECT_THROW(q.Pop(), EListError);
  EXPECT_THROW(q.Peek(), EListError);
}

TEST(ThreadedQueue, RemoveClearAndAWalkUnderTheLock) {
  TObject items[5];
  TThreadedQueue q;
  for (auto& i : items) q.Push(&i);
  q.Remove(&items[2]);
  EXPECT_FALSE(q.Contains(&items[2]));
  TList* l = q.LockList();
  // Walking from the end keeps the indices still to come valid after a Delete. The list holds
  // items 4, 3, 1 and 0 here, and 3 and 1 are dropped.
  for (int i = l->Count() - 1; i >= 0; --i)  // cancel the odd ones
    if ((static_cast<TObject*>(l->Get(i)) - items) % 2) l->Delete(i);
  q.UnlockList();
  EXPECT_EQ(q.Pop(), &items[0]);
  EXPECT_EQ(q.Pop(), &items[4]);
  q.Push(&items[1]);
  q.Clear();
  EXPECT_EQ(q.Count(), 0);
}

TEST(ThreadedQueue, ManyProducersOneConsumer) {
  TThreadedQueue q;
  // Sized once up front: the queue holds addresses into this vector, and the consumer turns a
  // pointer back into an index.
  std::vector<TObject> items(4 * 500);
  std::vector<std::thread> producers;
  for (int p = 0; p < 4; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < 500; ++i) q.Push(&items[p * 500 + i]);
    });
  std::vector<int> lastSeen(4, -1);
  int got = 0;
  while (got < 2000) {
    // With one consumer nobody else can empty the queue between Count and Pop, so the Pop does not
    // raise.
    if (q.Count() == 0) {
      std::this_thread::yield();
      continue;
    }
    int idx = static_cast<int>(static_cast<TObject*>(q.Pop()) - items.data());
    // The index encodes producer and position: 1234 is item 234 of producer 2. Items of different
    // producers may mix, but each producer's own must rise.
    EXPECT_GT(idx % 500, lastSeen[idx / 500]);  // each producer's order holds
    lastSeen[idx / 500] = idx % 500;
    ++got;
  }
  for (auto& t : producers) t.join();
}

// ---- TInterfacedObjectList ---------------------------------------------------------

class TCounted : public TInterfacedObject {
public:
  // The flag is written by the destructor, so it must outlive the object.
  explicit TCounted(bool* F) : Freed(F) {}
  ~TCounted() override { *Freed = true; }
  bool* Freed;
};

TEST(InterfacedObjectList, CountsReferences) {
  bool f1 = false, f2 = false, f3 = false, f4 = false;
  auto* a = new TCounted(&f1);
  auto* b = new TCounted(&f2);
  auto* c = new TCounted(&f3);
  {
    TInterfacedObjectList list;
    list.Add(a);
    list.Add(b);
    list.Add(c);
    ComPtr<IUnknown> keep(b->Unknown());
    // One reference belongs to the list and one to keep.
    EXPECT_EQ(b->RefCount(), 2);
    list.Delete(0);
    EXPECT_TRUE(f1);  // the list held the last reference
    list.Remove(b);
    EXPECT_FALSE(f2);  // still held by keep
    EXPECT_EQ(b->RefCount(), 1);
    // Extract passes the list's reference to the caller without releasing it, so the Release below
    // is the caller's duty.
    EXPECT_EQ(list.Extract(c), c);
    EXPECT_EQ(c->RefCount(), 1);  // handed to us
    c->Release();
    EXPECT_TRUE(f3);
    auto* d = new TCounted(&f4);
    list.Add(d);
  }
  EXPECT_TRUE(f2);
  EXPECT_TRUE(f4);  // the destructor dropped the last reference
}

TEST(InterfacedObjectList, WithoutOwnedReferencesNothingIsCounted) {
  bool freed = false;
  auto* a = new TCounted(&freed);
  ComPtr<IUnknown> keep(a->Unknown());
  {
    TInterfacedObjectList list;
    // Set before the first Add, so that the list neither takes nor drops a reference; the count of
    // one is the one held by keep.
    list.OwnsReferences = false;
    list.Add(a);
    EXPECT_EQ(a->RefCount(), 1);
  }
  EXPECT_FALSE(freed);
}

// ---- TWndLessTimer ---------------------------------------------------------------

class TTimerTest : public ::testing::Test {
protected:
  // Timer ticks arrive as messages, so moving the clock alone calls no handler until the queue is
  // emptied here.
  void Pump() {
    MSG m;
    while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
  }
  TVirtualClockScope Clock;
};

TEST_F(TTimerTest, RunsOnlyWithIntervalEnabledAndHandler) {
  TWndLessTimer timer(nullptr);
  EXPECT_EQ(timer.Interval(), 1000);
  EXPECT_FALSE(timer.Enabled());
  int ticks = 0;
  TObject* sender = nullptr;
  auto onTimer = [&](TObject* S) {
    ++ticks;
    sender = S;
  };
  struct TCase {
    bool Enabled;
    int Interval;
    bool Handler;
    int Ticks;  // after 3 seconds
  } cases[] = {{false, 1000, true, 0}, {true, 0, true, 0}, {true, 1000, false, 0}, {true, 1000, true, 3}};
  for (auto c : cases) {
    ticks = 0;
    // Stopped first, so each row starts a full period with its own settings and none runs on from
    // the row before.
    timer.SetEnabled(false);
    timer.SetInterval(c.Interval);
    timer.SetOnTimer(c.Handler ? TNotifyEvent(onTimer) : TNotifyEvent());
    timer.SetEnabled(c.Enabled);
    // Advances one period at a time and pumps after each, so every tick is handled before the next
    // falls due: 3 in 3 seconds.
    for (int s = 0; s < 3; ++s) {
      AdvanceClock(1000);
      Pump();
    }
    EXPECT_EQ(ticks, c.Ticks) << c.Enabled << " " << c.Interval << " " << c.Handler;
  }
  EXPECT_EQ(sender, &timer);
  // Disabling stops it.
  timer.SetEnabled(false);
  ticks = 0;
  AdvanceClock(5000);
  Pump();
  EXPECT_EQ(ticks, 0);
}

TEST_F(TTimerTest, SameIntervalKeepsThePeriodNewHandlerRestartsIt) {
  TWndLessTimer timer(nullptr);
  int ticks = 0;
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  timer.SetInterval(100);
  timer.SetEnabled(true);
  AdvanceClock(60);
  // 60 + 40 ms reach the original 100, so the tick proves that setting the same interval did not
  // restart the period.
  timer.SetInterval(100);  // unchanged: no restart
  AdvanceClock(40);
  Pump();
  EXPECT_EQ(ticks, 1);
  AdvanceClock(60);
  // Comes 60 ms into the second period and starts a new one. The next 40 ms therefore give no
  // tick, and another 60 complete the 100: 1 + 10 = 11.
  timer.SetOnTimer([&](TObject*) { ticks += 10; });  // always re-arms
  AdvanceClock(40);
  Pump();
  EXPECT_EQ(ticks, 1);
  AdvanceClock(60);
  Pump();
  EXPECT_EQ(ticks, 11);
}

TEST_F(TTimerTest, TicksOnTheCreatingThreadsLoop) {
  std::atomic<int> ticks{0};
  std::atomic<DWORD> tickThread{0}, ownThread{0};
  std::atomic<bool> armed{false};
  std::thread t([&] {
    ownThread = GetCurrentThreadId();
    auto* timer = new TWndLessTimer(nullptr);
    timer->SetInterval(250);
    timer->SetOnTimer([&](TObject*) {
      tickThread = GetCurrentThreadId();
      ++ticks;
    });
    timer->SetEnabled(true);
    armed = true;
    while (ticks.load() < 2) {
      MSG m;
      // The worker runs its own message loop, because the ticks are delivered to the thread that
      // created the timer.
      if (GetMessage(&m, nullptr, 0, 0)) DispatchMessage(&m);
    }
    delete timer;
  });
  while (!armed) std::this_thread::yield();
  while (ticks.load() < 2) {
    AdvanceClock(250);
    // A real pause that lets the worker take the tick before the clock moves on.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t.join();
  EXPECT_EQ(tickThread.load(), ownThread.load());
  Pump();  // nothing of the worker's timer reaches this thread
}

TEST_F(TTimerTest, NoTimerLeftRaisesAndStaysStopped) {
  std::vector<UINT_PTR> held;
  // Uses up every timer id until SetTimer fails. Their interval lies far beyond the 5000 ms
  // advanced later, so none of them fires.
  for (;;) {
    UINT_PTR id = SetTimer(nullptr, 0, 100000, nullptr);
    if (!id) break;
    held.push_back(id);
  }
  TWndLessTimer timer(nullptr);
  int ticks = 0;
  timer.SetOnTimer([&](TObject*) { ++ticks; });
  try {
    timer.SetEnabled(true);
    FAIL() << "no exception";
  } catch (const EOutOfResources& e) {
    EXPECT_EQ(e.Message(), u"Not enough timers available");
  }
  // Ids are free again from here on, yet the timer must stay stopped: a failed start is not tried
  // again later.
  for (UINT_PTR id : held) KillTimer(nullptr, id);
  AdvanceClock(5000);
  Pump();
  EXPECT_EQ(ticks, 0);
}

// ---- TWideFileStream --------------------------------------------------------------

class TWideStreamTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The directory is wiped before each test, so files of an earlier run cannot decide a result.
    Dir = std::string(FOT_TEST_OUTPUT) + "/widestream";
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
  }
  WideString Path(const WideString& Name) { return FromSysPath(Dir) + u"/" + Name; }
  std::string Dir;
};

TEST_F(TWideStreamTest, CreateEmptiesAnExistingFileAndOpenReads) {
  WideString name = Path(u"照片 ✓.txt");  // a name GBK cannot hold whole
  // The temporary stream closes at the end of the statement, so the old content is written before
  // the file is created anew.
  std::ofstream(ToSysPath(name)) << "old content";
  {
    // fmCreate truncates an existing file, hence the size of zero. The block closes the stream
    // before the file is opened for reading.
    TWideFileStream s(name, fmCreate);
    EXPECT_EQ(s.FileName(), name);
    EXPECT_EQ(s.Size(), 0);
    s.WriteBuffer("new", 3);
  }
  TWideFileStream r(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(r.ReadAll(), "new");
}

TEST_F(TWideStreamTest, OpeningAMissingFileNamesTheFullPath) {
  WideString name = Path(u"missing.jpg");
  try {
    TWideFileStream s(name, 32);
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), u"Cannot open file \"" + name + u"\". The system cannot find the file specified");
  }
  try {
    // The parent directories do not exist, so creating fails with its own exception type. Only the
    // start of the message is compared, which leaves the system's reason open.
    TWideFileStream s(Path(u"no/such/dir/x"), fmCreate);
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_TRUE(StartsText(u"Cannot create file \"" + Path(u"no/such/dir/x") + u"\". ", e.Message()));
  }
}

}  // namespace
