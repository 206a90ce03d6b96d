// The one clock of the system.  Every timing of the program (tick counts,
// Sleep, wait time-outs, window timers) reads this clock, so that tests can
// run time virtually instead of sleeping.
//
// Real mode (the default): milliseconds of the monotonic system clock.
//
// Virtual mode (tests): the tick count moves only when
//   - a test calls AdvanceClock, or
//   - auto-advance is on and every thread that waits with a time-out has been
//     blocked for the real grace period (default 2 ms) without any kernel
//     activity: the clock then jumps to the earliest pending deadline, the way
//     a discrete-event simulation does.  Busy threads that are not waiting do
//     not hold the clock back, so auto-advance suits tests whose other threads
//     are quick or blocked.
// Waits without a time-out, and waits on objects that change state, behave as
// in real mode.  Switch modes only while no timed wait or timer is pending.
//
// Socket waits stay real (the kernel of the peer does not know our clock).
// Network code passes each of its time-outs through ScaleTimeout, so tests can
// make them shorter: the scale is 1.0 unless the environment variable
// FOTARIN_TIMEOUT_SCALE holds a positive number (read once, at first use) or a
// test calls SetTimeoutScale.  ScaleTimeout(15000) with scale 0.01 is 150.
#pragma once

#include <cstdint>

#include "platform/rtl/RtlTypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;

// Milliseconds since an arbitrary start; the 32-bit form wraps after 49.7 days.
DWORD GetTickCount();
uint64_t GetTickCount64();
// Sleep(0) gives up the rest of the time slice.  Implemented by the kernel
// objects (a wait on nothing), so virtual time applies.
void Sleep(DWORD Milliseconds);

// ---- virtual clock (tests) ----------------------------------------------------
bool IsVirtualClock();
// Turns virtual mode on at tick count Start, or back to the real clock.
void SetVirtualClock(bool On, uint64_t Start = 1000000);
// Moves the virtual clock forward and wakes every waiter whose time is due.
// Nothing in real mode.
void AdvanceClock(DWORD Milliseconds);
void SetClockAutoAdvance(bool On, DWORD GraceMicroseconds = 2000);
bool ClockAutoAdvance();
// How many threads are blocked in a wait with a time-out on the virtual
// clock; tests wait for their workers to get there before they advance it.
int ClockWaiters();
// Yields until at least Count threads are blocked on the virtual clock.
void WaitForClockWaiters(int Count);

// Virtual clock for the lifetime of the object (a test fixture member).
class TVirtualClockScope {
public:
  explicit TVirtualClockScope(bool AutoAdvance = false, uint64_t Start = 1000000) {
    SetVirtualClock(true, Start);
    SetClockAutoAdvance(AutoAdvance);
  }
  ~TVirtualClockScope() {
    SetClockAutoAdvance(false);
    SetVirtualClock(false);
  }
  TVirtualClockScope(const TVirtualClockScope&) = delete;
  TVirtualClockScope& operator=(const TVirtualClockScope&) = delete;
};

// ---- real time-outs (sockets) ---------------------------------------------
double TimeoutScale();
// Values <= 0 restore 1.0.
void SetTimeoutScale(double Scale);
// Milliseconds times the scale, at least 1 for a non-zero input; 0 and
// INFINITE pass unchanged.
DWORD ScaleTimeout(DWORD Milliseconds);
