// Kernel objects and waits: events, mutexes (also named, across processes),
// semaphores and thread handles, all in the one handle table of Handles.h, and
// the waits on them.  Every object shares one kernel lock; a change of state
// wakes the waiters, who check their objects again.  All time-outs run on the
// clock of Clock.h.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Handles.h"

enum : DWORD {
  WAIT_OBJECT_0 = 0,
  WAIT_ABANDONED_0 = 0x80,
  WAIT_TIMEOUT = 258,
  WAIT_FAILED = 0xFFFFFFFFu,
  STILL_ACTIVE = 259,
  MAXIMUM_WAIT_OBJECTS = 64,
  ERROR_TOO_MANY_POSTS = 298,
  ERROR_INVALID_WINDOW_HANDLE = 1400,
  ERROR_NO_SYSTEM_RESOURCES = 1450,
  ERROR_INVALID_THREAD_ID = 1444,
  ERROR_NOT_ENOUGH_QUOTA = 1816,
};

// Wake masks of the message queue (MsgWaitForMultipleObjects).
enum : DWORD {
  QS_KEY = 0x0001,
  QS_MOUSEMOVE = 0x0002,
  QS_MOUSEBUTTON = 0x0004,
  QS_POSTMESSAGE = 0x0008,
  QS_TIMER = 0x0010,
  QS_PAINT = 0x0020,
  QS_SENDMESSAGE = 0x0040,
  QS_HOTKEY = 0x0080,
  QS_ALLPOSTMESSAGE = 0x0100,
  QS_RAWINPUT = 0x0400,
  QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON,
  QS_INPUT = QS_MOUSE | QS_KEY | QS_RAWINPUT,
  QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY,
  QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE,
  MWMO_WAITALL = 0x0001,
  MWMO_ALERTABLE = 0x0002,
  MWMO_INPUTAVAILABLE = 0x0004,
};

// ---- for implementers of waitable objects ----------------------------------

// The kernel lock.  Object state that waits look at changes only under it.
std::mutex& KernelLock();
// Wakes every waiter so that it checks its objects again.  Call after a change
// of state, with or without the kernel lock held.
void KernelChanged();

class TWaitableObject : public THandleObject {
public:
  // Both are called with the kernel lock held.
  virtual bool IsSignaled(DWORD ThreadId) = 0;
  // Takes the object for a satisfied wait (resets an auto-reset event, owns a
  // mutex); true when the object was abandoned by its previous owner.
  virtual bool Acquire(DWORD ThreadId) { return false; }
  // Objects whose state can change outside this process are polled.
  virtual bool Polled() const { return false; }
};

// How a thread's message queue takes part in waits; the message core of the
// system registers it once.  Ready and NextDue are called with the kernel lock
// held (NextDue: tick count of the next timer, UINT64_MAX when none).
struct TMessageQueueHooks {
  bool (*Ready)(DWORD WakeMask, DWORD Flags);
  uint64_t (*NextDue)(DWORD WakeMask);
  // Delivers the messages sent to the calling thread by other threads.
  void (*ServeSent)();
};
void SetMessageQueueHooks(const TMessageQueueHooks* Hooks);
const TMessageQueueHooks* MessageQueueHooks();

// ---- objects ---------------------------------------------------------------
// Names are one namespace of this process ("Local\" and "Global\" prefixes
// are dropped).  Opening an existing name gives a new handle of the same
// object and sets the last error to ERROR_ALREADY_EXISTS; a name taken by an
// object of another kind fails with ERROR_INVALID_HANDLE.  A named mutex is
// also seen by other processes of the same user (a lock file in the per-user
// runtime folder); waits on it poll every few milliseconds.
HANDLE CreateEventW(void* Attributes, BOOL ManualReset, BOOL InitialState, const WideChar* Name);
inline HANDLE CreateEvent(void* Attributes, BOOL ManualReset, BOOL InitialState,
                          const WideChar* Name) {
  return CreateEventW(Attributes, ManualReset, InitialState, Name);
}
BOOL SetEvent(HANDLE Event);
BOOL ResetEvent(HANDLE Event);

HANDLE CreateMutexW(void* Attributes, BOOL InitialOwner, const WideChar* Name);
inline HANDLE CreateMutex(void* Attributes, BOOL InitialOwner, const WideChar* Name) {
  return CreateMutexW(Attributes, InitialOwner, Name);
}
// Fails with ERROR_NOT_OWNER when the calling thread does not own it.
BOOL ReleaseMutex(HANDLE Mutex);

HANDLE CreateSemaphoreW(void* Attributes, LONG InitialCount, LONG MaximumCount, const WideChar* Name);
inline HANDLE CreateSemaphore(void* Attributes, LONG InitialCount, LONG MaximumCount,
                              const WideChar* Name) {
  return CreateSemaphoreW(Attributes, InitialCount, MaximumCount, Name);
}
BOOL ReleaseSemaphore(HANDLE Semaphore, LONG ReleaseCount, LONG* PreviousCount);

// ---- waits ---------------------------------------------------------------
// WAIT_OBJECT_0 + i, WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, or WAIT_FAILED with
// the last error ERROR_INVALID_HANDLE (a handle that is not a waitable object)
// or ERROR_INVALID_PARAMETER (no handles or more than 64).
DWORD WaitForSingleObject(HANDLE Handle, DWORD Milliseconds);
DWORD WaitForMultipleObjects(DWORD Count, const HANDLE* Handles, BOOL WaitAll, DWORD Milliseconds);
// Also returns WAIT_OBJECT_0 + Count when the calling thread's message queue
// has input of WakeMask that arrived since the queue was last looked at (with
// MWMO_INPUTAVAILABLE: any such input).  Count may be 0.  With MWMO_WAITALL
// it returns WAIT_OBJECT_0 once every object is signalled and input is there.
DWORD MsgWaitForMultipleObjectsEx(DWORD Count, const HANDLE* Handles, DWORD Milliseconds,
                                  DWORD WakeMask, DWORD Flags);
DWORD MsgWaitForMultipleObjects(DWORD Count, const HANDLE* Handles, BOOL WaitAll,
                                DWORD Milliseconds, DWORD WakeMask);

// The same waits on objects already looked up (WaitAll, optional queue).
DWORD KernelWait(const std::vector<std::shared_ptr<TWaitableObject>>& Objects, bool WaitAll,
                 DWORD Milliseconds, bool WithQueue = false, DWORD WakeMask = 0, DWORD Flags = 0);

// ---- threads and processes -----------------------------------------------
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

// The kernel side of a thread: signalled when the thread has ended.
class TThreadObject : public TWaitableObject {
public:
  explicit TThreadObject(DWORD AThreadId) : ThreadId(AThreadId) {}
  bool IsSignaled(DWORD) override { return Finished; }
  // Marks the thread ended with its exit code and wakes its waiters.
  void Finish(DWORD AExitCode);

  const DWORD ThreadId;
  // Both under the kernel lock.
  bool Finished = false;
  DWORD ExitCode = STILL_ACTIVE;
};
// STILL_ACTIVE (259) while the thread runs.
BOOL GetExitCodeThread(HANDLE Thread, DWORD* ExitCode);

// The per-user folder (mode 0700) for lock files and sockets of this system:
// $XDG_RUNTIME_DIR/fotarin, else $TMPDIR (or /tmp)/fotarin-run-<uid>.  Created on
// first use; empty when it cannot be made safely (wrong owner or mode).
std::string RuntimeFolder();

// Number * Numerator / Denominator through 64 bits, rounded to the nearest
// integer (halves away from zero); -1 for a zero Denominator or a result
// outside 32 bits.
int MulDiv(int Number, int Numerator, int Denominator);
