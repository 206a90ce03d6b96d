// Threads of the runtime: TThread with Synchronize and Queue, the main
// thread's synchronisation queue with its signal event, CheckSynchronize, the
// wake-up hook of the main thread and the application's exception hook.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Kernel.h"

// GCC takes the destroying delete of TThread (below) for a mismatch with the
// operator new that made the object; it is not one.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

using TThreadMethod = std::function<void()>;

// The thread that loaded the runtime (the program's main thread).
DWORD MainThreadID();
bool IsMainThread();

// Manual-reset event set whenever a call waits in the synchronisation queue.
HANDLE SyncEvent();
// Runs the queued calls on the main thread; true when at least one ran.
// Waits up to Timeout ms for the signal first.  Raises EThread on any other
// thread.  An exception of a Queue'd call is raised here after the others ran;
// one of a Synchronize'd call goes back to the thread that waits for it.
bool CheckSynchronize(DWORD Timeout = 0);

// Called with the calling thread (or nullptr) whenever a call is queued for
// the main thread; the application posts WM_NULL to its window from it, so a
// main thread blocked in its message loop wakes up.  Empty when none.
void SetWakeMainThread(TNotifyEvent Hook);
TNotifyEvent GetWakeMainThread();
bool HasWakeMainThread();

// The application's exception handler (set by TApplication); worker threads
// pass the exception they caught with themselves as sender.
using TThreadExceptionHandler = std::function<void(TObject* Sender, std::exception_ptr E)>;
void SetApplicationHandleException(TThreadExceptionHandler Handler);
TThreadExceptionHandler GetApplicationHandleException();

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };
// The nice value of a priority.
int ThreadPriorityNice(TThreadPriority Priority);

class TThreadState;

// A thread running Execute.  The system thread exists from the constructor on
// (it has a handle and an identifier) but runs Execute only once it is no
// longer suspended.  C++ runs no code after the most derived constructor, so a
// thread made with CreateSuspended false starts in AfterConstruction: make it
// with NewThread<T>(...), or create it suspended and call Start.
//
// Suspend is cooperative: a thread suspended by another one parks at its next
// check (Terminated or Synchronize/Queue called on itself); Suspend called on
// itself parks at once.
//
// delete runs BeforeDestruction first (terminate, resume, wait), then the
// destructors; a subclass may decide there that the system thread cannot be
// stopped (Detach): the object then stays alive and is freed by the thread
// itself when Execute returns.
class TThread : public TObject {
public:
  explicit TThread(bool CreateSuspended);
  ~TThread() override;
  static void* operator new(size_t Size) { return ::operator new(Size); }
  static void operator delete(void* P) { ::operator delete(P); }  // a constructor that raised
  void operator delete(TThread* P, std::destroying_delete_t);

  void AfterConstruction() override;
  void BeforeDestruction() override;

  void Start() { Resume(); }
  void Resume();
  void Suspend();
  void Terminate();
  // Waits for the end and returns the exit code.  On the main thread it keeps
  // serving synchronised calls and sent messages.  Raises EThread when called
  // from the thread itself.
  virtual DWORD WaitFor();

  HANDLE Handle() const { return FHandle; }
  DWORD ThreadID() const { return FThreadID; }
  bool Terminated();
  bool Suspended() const;
  bool Finished() const;
  bool CreatedSuspended() const { return FCreateSuspended; }
  bool FreeOnTerminate() const;
  void SetFreeOnTerminate(bool Value);
  // Applied as the thread's nice value (idle 19, lowest 10, lower 5, normal
  // 0, higher -5, highest -10, time-critical -15).  Raising a thread above
  // the process's own takes a privilege; without it the value is kept and
  // the thread stays where it is.
  TThreadPriority Priority() const { return FPriority; }
  void SetPriority(TThreadPriority Value);
  int ReturnValue() const { return FReturnValue; }
  void SetReturnValue(int Value) { FReturnValue = Value; }
  // The exception that ended Execute, empty when none.
  std::exception_ptr FatalException() const { return FFatalException; }

  // Runs on the main thread through Synchronize after Execute returned.
  TNotifyEvent OnTerminate;

  // Runs Method on the main thread and waits for it (at once when called on
  // the main thread).  AThread may be nullptr.
  static void Synchronize(TThread* AThread, const TThreadMethod& Method);
  // Runs Method on the main thread later, without waiting.
  static void Queue(TThread* AThread, const TThreadMethod& Method);
  // Drops the queued (not yet run) calls of AThread.
  static void RemoveQueuedEvents(TThread* AThread);

protected:
  virtual void Execute() = 0;
  virtual void DoTerminate();
  // Called by Terminate, on the terminating thread.
  virtual void TerminatedSet() {}
  void Synchronize(const TThreadMethod& Method) { Synchronize(this, Method); }
  void Queue(const TThreadMethod& Method) { Queue(this, Method); }
  // For BeforeDestruction overrides: waits at most Milliseconds (real or
  // virtual clock) for the system thread to let go of this object; when it
  // did not, the object is left to the thread, which frees it when Execute
  // returns, and true is returned.
  bool DetachIfRunning(DWORD Milliseconds);
  void SetFinished();
  bool Detached() const;

private:
  friend class TThreadState;
  static void Run(std::shared_ptr<TThreadState> State, TThread* Self);
  void Park();

  std::shared_ptr<TThreadState> FState;
  HANDLE FHandle = nullptr;
  DWORD FThreadID = 0;
  bool FCreateSuspended;
  TThreadPriority FPriority = tpNormal;
  int FReturnValue = 0;
  std::exception_ptr FFatalException;
};

// Makes a thread and runs AfterConstruction (which starts it unless it was
// created suspended).
template <class T, class... A>
T* NewThread(A&&... Args) {
  T* t = new T(std::forward<A>(Args)...);
  t->AfterConstruction();
  return t;
}
