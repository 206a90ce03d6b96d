/*
 * Serves one window's messages: WindowMethod passes WM_TIMER to JabberTimerFired, which finds the
 * timer by id, and offers other messages to the hooks in the order they were added until one
 * answers true. What no hook takes goes to DefWindowProcW. The hook list and the timer table are
 * plain statics without locks, so they belong to the main thread.
 */
#include "JabberCore/JabberAppLink.h"

#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Threads.h"

struct TJabberTimerTable {
  std::map<UINT_PTR, TWndLessTimer*> Timers;
  // Counts up and is not reused, so a WM_TIMER still queued for a freed timer finds no entry
  // instead of a newer timer.
  UINT_PTR Next = 1;
};

namespace {

struct THookEntry {
  int Id;
  TJabberAppHook Hook;
};

std::vector<THookEntry>& Hooks() {
  static std::vector<THookEntry> h;
  return h;
}

int GNextHook = 1;

TJabberTimerTable& Timers() {
  static TJabberTimerTable t;
  return t;
}

}  // namespace
void JabberTimerFired(UINT_PTR Id);
namespace {

void WindowMethod(TMessage& M) {
  if (M.Msg == WM_TIMER) {
    JabberTimerFired(static_cast<UINT_PTR>(M.WParam));
    return;
  }
  // Hooks added while this message runs do not see it; removed ones are skipped.
  int ids[16];
  size_t n = 0;
  std::vector<int> many;
  for (auto& e : Hooks()) {
    if (n < 16) ids[n] = e.Id;
    else many.push_back(e.Id);
    ++n;
  }
  for (size_t i = 0; i < n; ++i) {
    int id = i < 16 ? ids[i] : many[i - 16];
    // A copy, so that a hook can unhook itself while it runs. The list is searched afresh because
    // an earlier hook may have changed it; with 18 hooks, index 16 reads many[0].
    TJabberAppHook h;
    for (auto& e : Hooks())
      if (e.Id == id) h = e.Hook;
    if (h && h(M)) return;
  }
  M.Result = DefWindowProcW(JabberAppWindow(), M.Msg, M.WParam, M.LParam);
}

void MsgWaitIdle() {
  // Posted messages wake the queue; the short real sleep bounds the latency of
  // everything else (synchronised calls, due timers).
  std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

void JabberTimerFired(UINT_PTR Id) {
  auto& tt = Timers().Timers;
  auto it = tt.find(Id);
  if (it == tt.end()) {
    KillTimer(JabberAppWindow(), Id);
    return;
  }
  // A copy: the handler may free the timer.
  std::function<void()> h = it->second->FOnTimer;
  if (h) h();
}

HWND JabberAppWindow() {
  static HWND w = AllocateHWnd(WindowMethod);
  return w;
}

int HookJabberAppWindow(TJabberAppHook Hook) {
  JabberAppWindow();
  int id = GNextHook++;
  Hooks().push_back({id, std::move(Hook)});
  return id;
}

void UnhookJabberAppWindow(int Id) {
  auto& h = Hooks();
  for (auto it = h.begin(); it != h.end(); ++it)
    if (it->Id == Id) {
      h.erase(it);
      return;
    }
}

bool PumpJabberMessages(const std::function<bool()>& Done, uint32_t Milliseconds) {
  // Real time, so that a test on the virtual clock cannot spin here forever.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
      if (Done && Done()) return true;
    }
    CheckSynchronize(0);
    if (Done && Done()) return true;
    // Checked after the queue is drained, so a limit of 0 still handles what is waiting.
    if (std::chrono::steady_clock::now() >= end) return false;
    MsgWaitIdle();
  }
}

TWndLessTimer::TWndLessTimer() : FId(Timers().Next++) { Timers().Timers[FId] = this; }

TWndLessTimer::~TWndLessTimer() {
  if (FEnabled) KillTimer(JabberAppWindow(), FId);
  Timers().Timers.erase(FId);
}

void TWndLessTimer::SetInterval(uint32_t Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  Update();
}

void TWndLessTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Update();
}

// Kills before setting, so a new interval counts from now; interval 0 keeps an enabled timer
// silent.
void TWndLessTimer::Update() {
  HWND w = JabberAppWindow();
  KillTimer(w, FId);
  if (FEnabled && FInterval > 0) SetTimer(w, FId, FInterval, nullptr);
}
