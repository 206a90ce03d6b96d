// The main-thread side of the chat core: the window that the socket threads
// post to, the hooks that take its messages, and window-less timers.  The
// window is made once, on the main thread, and lives as long as the process,
// so a hook or timer may free its own owner while it runs.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/win/Messages.h"

// The window (made on first use; call it first on the main thread).
HWND JabberAppWindow();

// A hook answers true when it took the message.  Hooks may unhook themselves,
// or others, while they run.
using TJabberAppHook = std::function<bool(TMessage&)>;
int HookJabberAppWindow(TJabberAppHook Hook);
void UnhookJabberAppWindow(int Id);

// Runs the calling (main) thread's messages until Done answers true or
// Milliseconds passed on the system clock; true when Done held.  For tools
// and tests that have no application message loop.
bool PumpJabberMessages(const std::function<bool()>& Done, uint32_t Milliseconds);

// A timer on the main thread without a window of its own.
class TWndLessTimer {
public:
  TWndLessTimer();
  ~TWndLessTimer();
  TWndLessTimer(const TWndLessTimer&) = delete;
  TWndLessTimer& operator=(const TWndLessTimer&) = delete;
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  void SetOnTimer(std::function<void()> Handler) { FOnTimer = std::move(Handler); }

private:
  friend struct TJabberTimerTable;
  friend void JabberTimerFired(UINT_PTR Id);
  void Update();
  std::function<void()> FOnTimer;
  uint32_t FInterval = 1000;
  bool FEnabled = false;
  UINT_PTR FId;
};
