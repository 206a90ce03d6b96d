// The application object and a bounded message loop for the chat tests, the
// fotxmpp tool and the benchmark: everything the session does reaches the
// main thread through TApplication's window.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/vcl/Forms.h"

// Makes the one application object on the calling (main) thread; it lives to
// the end of the process.
inline TApplication* EnsureApplication() {
  if (!Application) new TApplication(nullptr);
  return Application;
}

// Runs the application's messages until Done answers true or Milliseconds of
// real time passed (real, so that a test on the virtual clock cannot spin
// here forever); true when Done held.
inline bool PumpJabberMessages(const std::function<bool()>& Done, uint32_t Milliseconds) {
  EnsureApplication();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
  for (;;) {
    MSG m;
    while (Application->ProcessMessage(m))
      if (Done && Done()) return true;
    if (Done && Done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // Posted messages wake the queue; the short sleep bounds the latency of
    // what does not post (due timers).
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}
