/*
 * Runs each TThread on a detached system thread and carries calls from workers to the main thread.
 * The constructor starts Run and waits until it has published its kernel object; Run then waits to
 * be resumed, calls Execute and DoTerminate, and either frees the object or marks it released.
 * Synchronize and Queue add records to one locked list that CheckSynchronize empties on the main
 * thread. WaitFor serves that list there too, since the thread it waits for may itself be blocked
 * in Synchronize.
 */
#include "platform/rtl/Threads.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/resource.h>

#include "platform/rtl/Format.h"

// ---- main thread and its synchronisation queue -----------------------------------

namespace {

const DWORD gMainThreadId = GetCurrentThreadId();

// Shared between the queue and a waiting caller; Done and Error are written and read under the
// queue's lock.
struct TSyncRec {
  TThread* Thread = nullptr;
  TThreadMethod Method;
  bool Async = false;
  bool Done = false;
  std::exception_ptr Error;
};

struct TSyncQueue {
  std::mutex Lock;
  std::condition_variable Done;
  std::deque<std::shared_ptr<TSyncRec>> List;
  HANDLE Event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  TNotifyEvent Wake;
  TThreadExceptionHandler AppHandler;
};

TSyncQueue& SQ() {
  static TSyncQueue* q = new TSyncQueue;  // lives to the very end of the process
  return *q;
}

void WakeMain(TThread* T) {
  TNotifyEvent wake;
  {
    // The hook is copied under the lock and called outside it, so it may use the queue functions
    // without locking the same mutex twice.
    std::lock_guard<std::mutex> g(SQ().Lock);
    wake = SQ().Wake;
  }
  if (wake) wake(T);
}

void Enqueue(const std::shared_ptr<TSyncRec>& R) {
  auto& q = SQ();
  {
    std::lock_guard<std::mutex> g(q.Lock);
    q.List.push_back(R);
  }
  // Set only after the record is in the list, so a woken main thread finds it. If an earlier pass
  // already took the record, the next pass just finds nothing.
  SetEvent(q.Event);
  WakeMain(R->Thread);
}

}  // namespace

DWORD MainThreadID() { return gMainThreadId; }
bool IsMainThread() { return GetCurrentThreadId() == gMainThreadId; }
HANDLE SyncEvent() { return SQ().Event; }

void SetWakeMainThread(TNotifyEvent Hook) {
  std::lock_guard<std::mutex> g(SQ().Lock);
  SQ().Wake = std::move(Hook);
}

TNotifyEvent GetWakeMainThread() {
  std::lock_guard<std::mutex> g(SQ().Lock);
  return SQ().Wake;
}

bool HasWakeMainThread() {
  std::lock_guard<std::mutex> g(SQ().Lock);
  return static_cast<bool>(SQ().Wake);
}

void SetApplicationHandleException(TThreadExceptionHandler Handler) {
  std::lock_guard<std::mutex> g(SQ().Lock);
  SQ().AppHandler = std::move(Handler);
}

TThreadExceptionHandler GetApplicationHandleException() {
  std::lock_guard<std::mutex> g(SQ().Lock);
  return SQ().AppHandler;
}

bool CheckSynchronize(DWORD Timeout) {
  if (!IsMainThread())
    throw EThread(Format(u"CheckSynchronize called from thread $%x, which is NOT the main thread",
                         {GetCurrentThreadId()}));
  auto& q = SQ();
  if (Timeout > 0) WaitForSingleObject(q.Event, Timeout);
  std::deque<std::shared_ptr<TSyncRec>> batch;
  {
    std::lock_guard<std::mutex> g(q.Lock);
    // Reset and swap share one lock: a record added later is followed by its own SetEvent, so no
    // signal is lost. The calls then run unlocked, and what other threads add meanwhile waits for
    // the next pass.
    ResetEvent(q.Event);
    batch.swap(q.List);
  }
  if (batch.empty()) return false;
  std::exception_ptr queuedError;
  for (auto& r : batch) {
    std::exception_ptr err;
    try {
      r->Method();
    } catch (...) {
      err = std::current_exception();
    }
    if (r->Async) {
      // Only the first error of a batch is kept; later ones from queued calls are dropped.
      if (err && !queuedError) queuedError = err;
    } else {
      std::lock_guard<std::mutex> g(q.Lock);
      r->Error = err;
      r->Done = true;
    }
  }
  // Must come before the rethrow, or threads waiting in Synchronize would not be woken. It comes
  // after the whole batch, so a caller may also wait for the calls queued behind its own.
  q.Done.notify_all();
  if (queuedError) std::rethrow_exception(queuedError);
  return true;
}

// ---- thread state ---------------------------------------------------------------

class TThreadState {
public:
  std::mutex Lock;
  std::condition_variable Changed;
  DWORD ThreadId = 0;
  std::shared_ptr<TThreadObject> Kernel;
  int SuspendCount = 1;  // released by Resume (or AfterConstruction)
  std::atomic<bool> Terminated{false};
  std::atomic<bool> Finished{false};
  bool FreeOnTerminate = false;
  bool Released = false;  // the system thread no longer touches the object
  bool Detached = false;  // the object is left to the system thread
};

namespace {

// Signals the thread handle as the very last thing the system thread does,
// after the other per-thread state of the runtime has been released.
struct TExitSignal {
  std::shared_ptr<TThreadObject> Kernel;
  DWORD ExitCode = 0;
  ~TExitSignal() {
    if (Kernel) Kernel->Finish(ExitCode);
  }
};

}  // namespace

// St is held by value, so the lock and condition outlive the object when it is deleted at the end.
void TThread::Run(std::shared_ptr<TThreadState> St, TThread* Self) {
  // Thread-local objects are destroyed in reverse order of construction, so making this one first
  // puts its destructor after those made later.
  thread_local TExitSignal exitSignal;
  {
    std::lock_guard<std::mutex> g(St->Lock);
    St->ThreadId = GetCurrentThreadId();
    St->Kernel = std::make_shared<TThreadObject>(St->ThreadId);
    exitSignal.Kernel = St->Kernel;
  }
  St->Changed.notify_all();
  {
    std::unique_lock<std::mutex> lk(St->Lock);
    St->Changed.wait(lk, [&] { return St->SuspendCount == 0; });
  }
  // A thread terminated before its first Resume skips Execute but still goes through DoTerminate.
  if (!St->Terminated) {
    try {
      Self->Execute();
    } catch (...) {
      Self->FFatalException = std::current_exception();
    }
  }
  // Taken before DoTerminate, so a return value set in OnTerminate does not change the exit code.
  DWORD result = static_cast<DWORD>(Self->FReturnValue);
  St->Finished = true;
  try {
    Self->DoTerminate();
  } catch (...) {
  }
  exitSignal.ExitCode = result;
  bool freeIt;
  {
    std::lock_guard<std::mutex> g(St->Lock);
    // Once Released is set, the owner may destroy the object at once, so Self is not touched after
    // that.
    freeIt = St->FreeOnTerminate || St->Detached;
    if (!freeIt) St->Released = true;
  }
  St->Changed.notify_all();
  if (freeIt) delete Self;
}

TThread::TThread(bool CreateSuspended)
    : FState(std::make_shared<TThreadState>()), FCreateSuspended(CreateSuspended) {
  // Handing out this early works because SuspendCount starts at 1: Run cannot reach the virtual
  // Execute until Resume, after the derived constructors.
  std::thread t(&TThread::Run, FState, this);
  t.detach();
  std::unique_lock<std::mutex> lk(FState->Lock);
  FState->Changed.wait(lk, [&] { return FState->Kernel != nullptr; });
  FThreadID = FState->ThreadId;
  FHandle = RegisterHandle(FState->Kernel);
}

TThread::~TThread() {
  RemoveQueuedEvents(this);
  if (FHandle) CloseHandle(FHandle);
}

void TThread::operator delete(TThread* P, std::destroying_delete_t) {
  // Finds the start of the most derived object, which is the address to free; it must be taken
  // while the object still exists.
  void* mem = dynamic_cast<void*>(P);
  P->BeforeDestruction();
  // BeforeDestruction may have detached the object. The system thread then deletes it later, and
  // the ids are equal on that pass.
  if (GetCurrentThreadId() != P->FThreadID && P->Detached()) return;  // the thread frees it
  P->~TThread();
  ::operator delete(mem);
}

void TThread::AfterConstruction() {
  if (!FCreateSuspended) Resume();
}

void TThread::BeforeDestruction() {
  if (GetCurrentThreadId() == FThreadID) return;  // freeing itself at its end
  {
    std::lock_guard<std::mutex> g(FState->Lock);
    // With the flag left on, Run would delete the object as well as the caller.
    FState->FreeOnTerminate = false;
  }
  if (!Finished()) {
    // The flag alone does not free a parked thread, so every suspension is undone before waiting.
    Terminate();
    while (Suspended()) Resume();
    WaitFor();
  }
  std::unique_lock<std::mutex> lk(FState->Lock);
  // Finished is set before DoTerminate runs, so a finished thread may still be using the object;
  // this waits for its last use.
  FState->Changed.wait(lk, [&] { return FState->Released || FState->Detached; });
}

bool TThread::DetachIfRunning(DWORD Milliseconds) {
  KernelWait({FState->Kernel}, false, Milliseconds);
  std::lock_guard<std::mutex> g(FState->Lock);
  // Run makes its own choice under the same lock, so either it has released the object or it will
  // see Detached and free it, not both.
  if (!FState->Released) FState->Detached = true;
  return FState->Detached;
}

bool TThread::Detached() const {
  std::lock_guard<std::mutex> g(FState->Lock);
  return FState->Detached;
}

int ThreadPriorityNice(TThreadPriority Priority) {
  static const int Nice[] = {19, 10, 5, 0, -5, -10, -15};
  int i = static_cast<int>(Priority);
  return i >= 0 && i < 7 ? Nice[i] : 0;
}

void TThread::SetPriority(TThreadPriority Value) {
  FPriority = Value;
  // Linux keeps a nice value per thread, named by the thread id.
  if (FThreadID && !Finished()) setpriority(PRIO_PROCESS, static_cast<id_t>(FThreadID), ThreadPriorityNice(Value));
}

void TThread::SetFinished() { FState->Finished = true; }

void TThread::Resume() {
  {
    std::lock_guard<std::mutex> g(FState->Lock);
    if (FState->SuspendCount == 0) return;
    // Suspensions add up: a thread created suspended and suspended once more has count 2, and the
    // first Resume leaves it waiting at 1.
    --FState->SuspendCount;
  }
  FState->Changed.notify_all();
}

void TThread::Suspend() {
  {
    std::lock_guard<std::mutex> g(FState->Lock);
    if (FState->Finished) return;
    ++FState->SuspendCount;
  }
  // Called after the lock is released, because Park locks the same non-recursive mutex.
  if (GetCurrentThreadId() == FThreadID) Park();
}

void TThread::Park() {
  std::unique_lock<std::mutex> lk(FState->Lock);
  FState->Changed.wait(lk, [&] { return FState->SuspendCount == 0; });
}

void TThread::Terminate() {
  FState->Terminated = true;
  TerminatedSet();
}

bool TThread::Terminated() {
  // Parking comes before the flag is read, so a Terminate made during the pause is seen on return.
  if (GetCurrentThreadId() == FThreadID) Park();
  return FState->Terminated;
}

bool TThread::Suspended() const {
  std::lock_guard<std::mutex> g(FState->Lock);
  return FState->SuspendCount > 0;
}

bool TThread::Finished() const { return FState->Finished; }

bool TThread::FreeOnTerminate() const {
  std::lock_guard<std::mutex> g(FState->Lock);
  return FState->FreeOnTerminate;
}

void TThread::SetFreeOnTerminate(bool Value) {
  std::lock_guard<std::mutex> g(FState->Lock);
  FState->FreeOnTerminate = Value;
}

DWORD TThread::WaitFor() {
  if (GetCurrentThreadId() == FThreadID) throw EThread(u"Cannot wait for a thread from within itself");
  if (IsMainThread()) {
    // The order fixes the results below: 0 is the thread's end, 1 a queued call, and 2, one past
    // the handles, a sent message.
    HANDLE h[2] = {FHandle, SyncEvent()};
    for (;;) {
      DWORD r = MsgWaitForMultipleObjects(2, h, FALSE, INFINITE, QS_SENDMESSAGE);
      if (r == WAIT_OBJECT_0) break;
      if (r == WAIT_OBJECT_0 + 1) {
        CheckSynchronize();
      } else if (r == WAIT_OBJECT_0 + 2) {
        if (auto hooks = MessageQueueHooks()) hooks->ServeSent();
      } else if (r == WAIT_FAILED) {
        throw EThread(Format(u"Thread Error: %s (%d)", {SysErrorMessage(GetLastError()), GetLastError()}));
      }
    }
  } else {
    WaitForSingleObject(FHandle, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeThread(FHandle, &code);
  return code;
}

// Synchronize holds the system thread until the handler has returned, so the object still exists
// while OnTerminate runs.
void TThread::DoTerminate() {
  // A thread its owner let go of no longer reports to it.
  if (OnTerminate && !Detached()) Synchronize([this] { OnTerminate(this); });
}

void TThread::Synchronize(TThread* AThread, const TThreadMethod& Method) {
  if (IsMainThread()) {
    Method();
    return;
  }
  if (AThread && GetCurrentThreadId() == AThread->FThreadID) AThread->Park();
  auto r = std::make_shared<TSyncRec>();
  r->Thread = AThread;
  r->Method = Method;
  Enqueue(r);
  auto& q = SQ();
  std::unique_lock<std::mutex> lk(q.Lock);
  // All callers share one condition, so each checks the Done of its own record.
  q.Done.wait(lk, [&] { return r->Done; });
  if (r->Error) std::rethrow_exception(r->Error);
}

void TThread::Queue(TThread* AThread, const TThreadMethod& Method) {
  if (IsMainThread()) {
    Method();
    return;
  }
  if (AThread && GetCurrentThreadId() == AThread->FThreadID) AThread->Park();
  auto r = std::make_shared<TSyncRec>();
  r->Thread = AThread;
  r->Method = Method;
  // Nobody waits for this record: its error surfaces in CheckSynchronize, and RemoveQueuedEvents
  // may drop it.
  r->Async = true;
  Enqueue(r);
}

void TThread::RemoveQueuedEvents(TThread* AThread) {
  if (!AThread) return;
  auto& q = SQ();
  // Only records of Queue are erased. A Synchronize record stays, since its caller would wait
  // forever for Done.
  std::lock_guard<std::mutex> g(q.Lock);
  for (auto it = q.List.begin(); it != q.List.end();)
    it = ((*it)->Async && (*it)->Thread == AThread) ? q.List.erase(it) : std::next(it);
}
