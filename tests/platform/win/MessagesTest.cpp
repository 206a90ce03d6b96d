// The message core: windows, posted and sent messages across threads, timers
// on the virtual clock, waits on the queue, registered messages.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/win/Windows.h"

namespace {

// Exercises message queues, windows and timers, on one thread and between several. A TRecorder's
// window notes each message with the thread that handled it and answers twice the wParam, so a
// test can check order, thread and reply. Posted messages and timer ticks arrive when the owning
// thread runs a loop such as PumpAll, while sent ones are served inside its peeks and waits.
// Windows are destroyed on the thread that made them, and timer tests make the clock virtual
// before they set a timer.
struct TSeen {
  HWND Wnd;
  UINT Msg;
  WPARAM WParam;
  DWORD ThreadId;
};

// A message-only window that records what reaches it.
class TRecorder {
public:
  TRecorder() {
    // The handler keeps this, so a recorder must stay in place until its window is gone. The lock
    // covers only the push and is released before the answer is set.
    Wnd = AllocateHWnd([this](TMessage& M) {
      {
        std::lock_guard<std::mutex> g(Lock);
        Seen.push_back({Wnd, M.Msg, M.WParam, GetCurrentThreadId()});
      }
      M.Result = static_cast<LRESULT>(M.WParam * 2);
    });
  }
  ~TRecorder() { DeallocateHWnd(Wnd); }
  std::vector<UINT> Messages() {
    std::lock_guard<std::mutex> g(Lock);
    std::vector<UINT> r;
    for (auto& s : Seen) r.push_back(s.Msg);
    return r;
  }
  // Hands out a copy, so that callers can index it without holding the lock.
  std::vector<TSeen> Copy() {
    std::lock_guard<std::mutex> g(Lock);
    return Seen;
  }
  HWND Wnd;
  std::mutex Lock;
  std::vector<TSeen> Seen;
};

// Handles what is queued, including messages added by the handlers meanwhile, and returns without
// blocking once nothing is left. A quit message is taken out like any other and does not end the
// loop.
void PumpAll() {
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessage(&m);
  }
}

TEST(Messages, PostedFromAnotherThreadComeInOrder) {
  TRecorder r;
  std::thread t([&] {
    for (UINT i = 0; i < 50; ++i) EXPECT_TRUE(PostMessage(r.Wnd, WM_USER + i, i, 0));
  });
  // All 50 are queued before the first is taken. The recorded thread is then this one, not the
  // poster's, because handlers run where the window lives.
  t.join();
  PumpAll();
  auto seen = r.Copy();
  ASSERT_EQ(seen.size(), 50u);
  for (UINT i = 0; i < 50; ++i) {
    EXPECT_EQ(seen[i].Msg, WM_USER + i);
    EXPECT_EQ(seen[i].ThreadId, GetCurrentThreadId());
  }
}

TEST(Messages, RepeatedPostsAreSeparateMessagesUpToTheLimit) {
  TRecorder r;
  std::thread t([&] {
    EXPECT_TRUE(PostMessage(r.Wnd, WM_USER, 1, 0));
    EXPECT_EQ(PostMessageRepeatW(r.Wnd, WM_USER + 1, 2, 0, 3), 3u);
    EXPECT_TRUE(PostMessage(r.Wnd, WM_USER + 2, 3, 0));
  });
  t.join();
  PumpAll();
  EXPECT_EQ(r.Messages(), (std::vector<UINT>{WM_USER, WM_USER + 1, WM_USER + 1, WM_USER + 1, WM_USER + 2}));
  HWND gone = AllocateHWnd([](TMessage&) {});
  DeallocateHWnd(gone);
  // A destroyed window takes none of the repeats, and the count returned is 0.
  EXPECT_EQ(PostMessageRepeatW(gone, WM_USER, 0, 0, 2), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  // A full queue takes what fits.
  EXPECT_EQ(PostMessageRepeatW(r.Wnd, WM_USER, 0, 0, MAX_POSTED_MESSAGES - 2), UINT(MAX_POSTED_MESSAGES - 2));
  // Two places are left, so 2 of the 5 go in. The error is set although the result is not zero; a
  // caller has to compare the count with what was asked for.
  EXPECT_EQ(PostMessageRepeatW(r.Wnd, WM_USER, 0, 0, 5), 2u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_QUOTA));
  PumpAll();
}

TEST(Messages, SendAcrossThreadsWaitsForTheTargetThread) {
  TRecorder r;
  std::atomic<LRESULT> result{-1};
  std::atomic<bool> sent{false};
  std::thread t([&] {
    PostMessage(r.Wnd, WM_USER + 1, 0, 0);
    // Blocks the worker until this window's thread serves the message. Joining the worker before
    // the loop below would therefore hang both threads.
    result = SendMessage(r.Wnd, WM_USER + 2, 21, 0);
    sent = true;
  });
  // Once both wait, the sent message is served first, inside PeekMessage.
  while (!(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE)) std::this_thread::yield();
  MSG m;
  // Runs on the flag and not on the peek's result, since a peek may serve the sent message and
  // still find no posted one to return.
  while (!sent) {
    if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    else std::this_thread::yield();
  }
  t.join();
  PumpAll();
  EXPECT_EQ(result.load(), 42);
  auto seen = r.Copy();
  ASSERT_EQ(seen.size(), 2u);
  // Posted first but handled second: the sent message overtakes the queue. Its answer is 21 * 2 =
  // 42.
  EXPECT_EQ(seen[0].Msg, WM_USER + 2u);
  EXPECT_EQ(seen[0].ThreadId, GetCurrentThreadId());
  EXPECT_EQ(seen[1].Msg, WM_USER + 1u);
}

TEST(Messages, SendersServeMessagesSentToThemWhileTheyWait) {
  // Main sends to the worker's window while the worker sends to main's.
  TRecorder mainWin;
  std::atomic<HWND> workerWnd{nullptr};
  std::atomic<LRESULT> workerGot{0};
  std::atomic<bool> done{false};
  std::thread t([&] {
    HWND w = AllocateHWnd([&](TMessage& M) {
      M.Result = 7;
      // Runs while the main thread is still inside its own SendMessage to this window. Main has to
      // serve WM_USER + 5 there and answers 4 * 2 = 8; only then can this handler return 7. If a
      // waiting sender served nothing, both threads would block for good.
      if (M.Msg == WM_USER) workerGot = SendMessage(mainWin.Wnd, WM_USER + 5, 4, 0);
    });
    workerWnd = w;
    MSG m;
    while (!done) {
      // The 5 ms limit lets the loop notice done, which is a plain flag and does not wake the
      // queue.
      if (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
      else MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    DeallocateHWnd(w);
  });
  while (!workerWnd) std::this_thread::yield();
  EXPECT_EQ(SendMessage(workerWnd, WM_USER, 0, 0), 7);
  EXPECT_EQ(workerGot.load(), 8);  // main served WM_USER+5 while it waited
  done = true;
  t.join();
}

TEST(Messages, SendToAWindowWhoseThreadEndsReturnsZero) {
  std::atomic<HWND> wnd{nullptr};
  std::atomic<bool> quit{false};
  std::thread owner([&] {
    wnd = AllocateHWnd([](TMessage& M) { M.Result = 1; });
    while (!quit) std::this_thread::yield();  // never serves its queue
  });
  while (!wnd) std::this_thread::yield();
  std::atomic<LRESULT> r{-1};
  std::thread sender([&] { r = SendMessage(wnd, WM_USER, 0, 0); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(r.load(), -1);
  quit = true;
  // The end of the owner thread takes its window away and releases the sender. The answer is then
  // 0, not the 1 the handler would have given, and not the -1 stored beforehand.
  owner.join();
  sender.join();
  EXPECT_EQ(r.load(), 0);
  EXPECT_FALSE(IsWindow(wnd));
  EXPECT_FALSE(PostMessage(wnd, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST(Messages, SendTimeoutRunsOutOnTheVirtualClock) {
  TVirtualClockScope clock(true);
  std::atomic<HWND> wnd{nullptr};
  std::atomic<bool> quit{false};
  std::thread owner([&] {
    wnd = AllocateHWnd([](TMessage& M) { M.Result = 1; });
    while (!quit) std::this_thread::yield();
  });
  while (!wnd) std::this_thread::yield();
  DWORD_PTR res = 99;
  // The owner never serves its queue, so only the timeout can end this call. The clock advances by
  // itself, and the 5000 ms need not pass in real time. The 99 in res is overwritten with 0.
  EXPECT_EQ(SendMessageTimeoutW(wnd, WM_USER, 0, 0, SMTO_NORMAL, 5000, &res), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_TIMEOUT));
  EXPECT_EQ(res, 0u);
  quit = true;
  owner.join();
}

TEST(Messages, PeekFiltersAndQuit) {
  TRecorder a, b;
  PostMessage(a.Wnd, WM_USER + 1, 0, 0);
  PostMessage(b.Wnd, WM_USER + 2, 0, 0);
  PostMessage(nullptr, WM_USER + 3, 0, 0);
  PostQuitMessage(5);
  MSG m;
  // Looks without removing, so the same message is found again by the range filter further down.
  EXPECT_TRUE(PeekMessage(&m, b.Wnd, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.message, WM_USER + 2u);
  // A window value of -1 selects messages posted to no window, passing over the two older ones
  // that have a window.
  EXPECT_TRUE(PeekMessage(&m, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 3u);
  EXPECT_EQ(m.hwnd, nullptr);
  // The range starts at WM_USER + 2 and so skips the older WM_USER + 1, which stays for the
  // unfiltered GetMessage.
  EXPECT_TRUE(PeekMessage(&m, nullptr, WM_USER + 2, WM_USER + 9, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER + 2u);
  EXPECT_TRUE(GetMessage(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER + 1u);
  // GetMessage returns false for the quit message, which ends an ordinary loop; the exit code 5
  // arrives in wParam.
  EXPECT_FALSE(GetMessage(&m, nullptr, 0, 0));  // the quit message comes last
  EXPECT_EQ(m.message, UINT(WM_QUIT));
  EXPECT_EQ(m.wParam, 5u);
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST(Messages, ThreadQueuesAndTheirLimit) {
  std::atomic<DWORD> tid{0};
  // The thread is joined first, so its id belongs to a thread that has ended.
  std::thread([&] { tid = GetCurrentThreadId(); }).join();
  EXPECT_FALSE(PostThreadMessage(tid, WM_USER, 0, 0));  // no queue
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_THREAD_ID));
  size_t posted = 0;
  while (PostThreadMessage(GetCurrentThreadId(), WM_USER, 0, 0)) ++posted;
  // The exact count holds only if the queue was empty at the start. That is why tests pump their
  // leftovers away, as this one does at its end.
  EXPECT_EQ(posted, MAX_POSTED_MESSAGES);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_QUOTA));
  PumpAll();
}

TEST(Messages, WaitsWakeOnNewInputOnly) {
  PostMessage(nullptr, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0);
  MSG m;
  EXPECT_TRUE(PeekMessage(&m, nullptr, 0, 0, PM_NOREMOVE));
  // Seen once: no longer new, though still queued.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_POSTMESSAGE), DWORD(WAIT_TIMEOUT));
  // With this flag input that was already seen counts too, so the message that timed out a line
  // earlier now satisfies the wait.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 0, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  // With one handle, index 0 means the event and index 1 would mean input. The event is reported
  // although a message is queued as well.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, 0, QS_ALLINPUT), WAIT_OBJECT_0);
  PumpAll();
  // Waiting for all: the event alone is not enough, the input completes it.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, TRUE, 0, QS_POSTMESSAGE), DWORD(WAIT_TIMEOUT));
  PostMessage(nullptr, WM_USER, 0, 0);
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, TRUE, 0, QS_POSTMESSAGE), WAIT_OBJECT_0);
  CloseHandle(e);
  PumpAll();
  EXPECT_EQ(GetQueueStatus(QS_POSTMESSAGE), 0u);
}

TEST(Messages, RegisteredMessages) {
  UINT a = RegisterWindowMessage(u"FotTest_Message");
  EXPECT_GE(a, 0xC000u);
  EXPECT_LE(a, 0xFFFFu);
  // Names are compared without regard to case, and equal names give the same number.
  EXPECT_EQ(RegisterWindowMessage(u"fottest_message"), a);
  EXPECT_NE(RegisterWindowMessage(u"FotTest_Other"), a);
  EXPECT_EQ(RegisterWindowMessage(u""), 0u);
}

std::vector<UINT>* gLifeLog;
// Logs the four life messages into the vector gLifeLog points to, which has to be set before a
// window of this class is created. A creation parameter that is not null makes WM_CREATE answer
// -1.
LRESULT CALLBACK_LifeProc(HWND W, UINT Msg, WPARAM WP, LPARAM LP) {
  if (Msg == WM_CREATE || Msg == WM_NCCREATE || Msg == WM_DESTROY || Msg == WM_NCDESTROY)
    gLifeLog->push_back(Msg);
  if (Msg == WM_CREATE && reinterpret_cast<CREATESTRUCTW*>(LP)->lpCreateParams) return -1;
  return DefWindowProc(W, Msg, WP, LP);
}

TEST(Windows, LifecycleChildrenAndOwnerThread) {
  std::vector<UINT> log;
  gLifeLog = &log;
  WNDCLASSW c;
  c.lpfnWndProc = &CALLBACK_LifeProc;
  c.lpszClassName = u"FotLifeTest";
  // Room for two 8-byte values, at offsets 0 and 8. Offset 16 lies outside, so reading it gives 0.
  c.cbWndExtra = 16;
  ASSERT_NE(RegisterClassW(&c), 0);
  EXPECT_EQ(RegisterClassW(&c), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
  HWND parent = CreateWindowExW(0, u"fotlifetest", u"p", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  HWND child = CreateWindowExW(0, u"FotLifeTest", u"c", 0, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), parent);
  EXPECT_EQ(GetClassName(child), u"FotLifeTest");
  EXPECT_EQ(SetWindowLongPtr(child, 8, 1234), 0);
  EXPECT_EQ(GetWindowLongPtr(child, 8), 1234);
  EXPECT_EQ(GetWindowLongPtr(child, 16), 0);  // beyond the extra bytes
  EXPECT_EQ(log, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_NCCREATE, WM_CREATE}));
  log.clear();
  BOOL otherThread = TRUE;
  // Only the thread that made a window may destroy it; from here the call fails and the window
  // stays.
  std::thread([&] { otherThread = DestroyWindow(parent); }).join();
  EXPECT_FALSE(otherThread);
  // The timer and the post are left pending on purpose: destroying the parent also ends the child,
  // and neither may outlive it.
  SetTimer(child, 1, 100, nullptr);
  PostMessage(child, WM_USER, 0, 0);
  EXPECT_TRUE(DestroyWindow(parent));
  // Both windows get WM_DESTROY before either gets WM_NCDESTROY, so children still exist while the
  // parent handles the first.
  EXPECT_EQ(log, (std::vector<UINT>{WM_DESTROY, WM_DESTROY, WM_NCDESTROY, WM_NCDESTROY}));
  EXPECT_FALSE(IsWindow(child));
  EXPECT_FALSE(KillTimer(child, 1));  // went with the window
  MSG m;
  EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, PM_REMOVE));
  // WM_CREATE answering -1 refuses the window.
  log.clear();
  int refuse = 1;
  EXPECT_EQ(CreateWindowExW(0, u"FotLifeTest", u"x", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, &refuse), nullptr);
  // A refused window is still taken down in the normal way, so its procedure can free what it set
  // up in WM_NCCREATE.
  EXPECT_EQ(log, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_TRUE(UnregisterClassW(u"FotLifeTest", nullptr));
  EXPECT_EQ(CreateWindowExW(0, u"FotLifeTest", u"x", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(Windows, TranslateMakesCharacters) {
  TRecorder r;
  MSG k;
  k.hwnd = r.Wnd;
  struct TCase {
    WPARAM Vk;
    bool Shift;
    WPARAM Char;  // 0: none
  } cases[] = {{'A', false, 'a'}, {'A', true, 'A'}, {'1', true, '!'}, {0x0D, false, '\r'}, {0x70, false, 0}};
  for (auto c : cases) {
    // The shift state comes from the key messages passed to TranslateMessage, so each case first
    // sends the shift key down or up. Otherwise the state of the case before would carry over.
    k.message = c.Shift ? WM_KEYDOWN : WM_KEYUP;
    k.wParam = 0x10;
    TranslateMessage(&k);
    k.message = WM_KEYDOWN;
    k.wParam = c.Vk;
    EXPECT_EQ(TranslateMessage(&k), c.Char != 0);
    MSG m;
    // The character is posted as a separate WM_CHAR, so it is fetched from the queue; a key
    // without a character posts nothing.
    bool got = PeekMessage(&m, nullptr, WM_CHAR, WM_CHAR, PM_REMOVE);
    EXPECT_EQ(got, c.Char != 0);
    if (got) {
      EXPECT_EQ(m.wParam, c.Char);
    }
  }
}

// ---- timers -------------------------------------------------------------------

std::vector<std::pair<UINT_PTR, DWORD>>* gTimerCalls;
// A plain function cannot capture the test's vector, so it goes through gTimerCalls, which the
// test sets before the timer can fire.
void TimerProcRecorder(HWND, UINT Msg, UINT_PTR Id, DWORD Time) {
  EXPECT_EQ(Msg, UINT(WM_TIMER));
  gTimerCalls->push_back({Id, Time});
}

TEST(Timers, WindowTimerOnTheVirtualClock) {
  TVirtualClockScope clock;
  TRecorder r;
  EXPECT_NE(SetTimer(r.Wnd, 7, 100, nullptr), 0u);
  AdvanceClock(99);
  PumpAll();
  EXPECT_TRUE(r.Messages().empty());
  AdvanceClock(1);
  PumpAll();
  ASSERT_EQ(r.Messages(), (std::vector<UINT>{WM_TIMER}));
  EXPECT_EQ(r.Copy()[0].WParam, 7u);
  // Due times do not pile up: a long stretch gives one tick.
  AdvanceClock(1000);
  PumpAll();
  EXPECT_EQ(r.Messages().size(), 2u);
  // The same window and id replace the timer.
  SetTimer(r.Wnd, 7, 500, nullptr);
  // 499 ms is far beyond the old period of 100 but 1 ms short of the new one, so a tick here would
  // mean the first timer had survived.
  AdvanceClock(499);
  PumpAll();
  EXPECT_EQ(r.Messages().size(), 2u);
  EXPECT_TRUE(KillTimer(r.Wnd, 7));
  AdvanceClock(10000);
  PumpAll();
  EXPECT_EQ(r.Messages().size(), 2u);
  EXPECT_FALSE(KillTimer(r.Wnd, 7));
}

TEST(Timers, ThreadTimerWithAndWithoutProcedure) {
  TVirtualClockScope clock;
  std::vector<std::pair<UINT_PTR, DWORD>> calls;
  gTimerCalls = &calls;
  // Without a window the id passed in is not used: each call returns a fresh one, which is needed
  // later to tell the ticks apart and to kill the timer.
  UINT_PTR withProc = SetTimer(nullptr, 0, 50, &TimerProcRecorder);
  UINT_PTR plain = SetTimer(nullptr, 0, 50, nullptr);
  ASSERT_NE(withProc, 0u);
  ASSERT_NE(plain, 0u);
  EXPECT_NE(withProc, plain);
  AdvanceClock(50);
  int plainTicks = 0;
  MSG m;
  while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_TIMER && m.wParam == plain) {
      EXPECT_EQ(m.hwnd, nullptr);
      EXPECT_EQ(m.lParam, 0);
      ++plainTicks;
    }
    // For the timer with a procedure this calls the procedure; the plain one has no window and no
    // procedure, so the loop itself has to recognise its id.
    DispatchMessage(&m);
  }
  EXPECT_EQ(plainTicks, 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, withProc);
  // Holds exactly because the virtual clock stands still between the tick and this check.
  EXPECT_EQ(calls[0].second, GetTickCount());
  // A forged timer message does not reach an arbitrary procedure.
  MSG forged = m;
  forged.message = WM_TIMER;
  forged.wParam = plain;
  forged.lParam = reinterpret_cast<LPARAM>(&TimerProcRecorder);
  DispatchMessage(&forged);
  EXPECT_EQ(calls.size(), 1u);
  EXPECT_TRUE(KillTimer(nullptr, withProc));
  EXPECT_TRUE(KillTimer(nullptr, plain));
}

TEST(Timers, MinimumElapseAndGetMessageWakesForTimers) {
  TVirtualClockScope clock(true);
  TRecorder r;
  SetTimer(r.Wnd, 1, 0, nullptr);  // becomes 10 ms
  uint64_t t0 = GetTickCount64();
  MSG m;
  ASSERT_TRUE(GetMessage(&m, nullptr, 0, 0));  // the clock moves to the timer
  EXPECT_EQ(m.message, UINT(WM_TIMER));
  EXPECT_EQ(GetTickCount64() - t0, 10u);
  KillTimer(r.Wnd, 1);
}

TEST(Timers, WorkerThreadTimerTicksOnItsOwnLoop) {
  TVirtualClockScope clock(true);
  std::atomic<int> ticks{0};
  std::atomic<DWORD> tickThread{0};
  std::thread t([&] {
    HWND w = AllocateHWnd([&](TMessage& M) {
      if (M.Msg == WM_TIMER) {
        tickThread = GetCurrentThreadId();
        // The third tick posts the quit message to this thread's own queue and so ends the loop
        // below. Window, timer and loop all belong to the worker.
        if (++ticks == 3) PostQuitMessage(0);
      }
    });
    SetTimer(w, 1, 1000, nullptr);
    MSG m;
    while (GetMessage(&m, nullptr, 0, 0)) DispatchMessage(&m);
    DeallocateHWnd(w);
    EXPECT_NE(tickThread.load(), MainThreadID());
  });
  t.join();
  EXPECT_EQ(ticks.load(), 3);
}

TEST(Threads, WaitForServesMessagesSentToTheMainThread) {
  TRecorder r;
  class TSender : public TThread {
  public:
    // Created suspended, so that Wnd is filled in before Execute can read it; Start lets it run.
    explicit TSender(HWND W) : TThread(true), Wnd(W) {}
    HWND Wnd;
    LRESULT Got = 0;

  protected:
    void Execute() override { Got = SendMessage(Wnd, WM_USER, 50, 0); }
  };
  auto* t = new TSender(r.Wnd);
  t->Start();
  // The sender is blocked until this thread serves its message. A wait that served nothing would
  // never end; this one does, and the answer is 50 * 2 = 100.
  t->WaitFor();
  EXPECT_EQ(t->Got, 100);
  delete t;
}

}  // namespace
