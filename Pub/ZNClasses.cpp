/*
 * Ties worker threads, timers and a locked queue to the platform's waits and message loop, and
 * opens files by wide name. TZNThread::WaitFor keeps the main thread serving its workers, and
 * BeforeDestruction builds on it to stop a worker before its object goes. A TWndLessTimer enters
 * its system timer id in one map shared by the whole process, where TimerProc looks the object up.
 * That map and each queue have their own lock.
 */
#include "Pub/ZNClasses.h"

#include <unistd.h>

#include <map>

#include "Pub/WideFileUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Messages.h"

// ---- TZNThread ---------------------------------------------------------------------

TZNThread::TZNThread() : TThread(true) {}

void TZNThread::ApplyDefaults() {
  // Left at 0, WaitFor on the main thread would give up after about one slice. Start repeats this
  // because the field may be changed after construction.
  if (WaitTimeout == 0) WaitTimeout = 15000;
}

void TZNThread::AfterConstruction() {
  TThread::AfterConstruction();
  ApplyDefaults();
}

void TZNThread::Start() {
  ApplyDefaults();
  if (Suspended()) Resume();
}

void TZNThread::Pause() {
  if (!Finished() && !Suspended()) Suspend();
}

DWORD TZNThread::WaitFor() {
  // Elapsed time is an unsigned difference, which survives the counter's wrap: from 0xFFFFFFF0 to
  // 0x10 it gives 32 ms.
  DWORD start = GetTickCount();
  if (!IsMainThread()) {
    if (GetCurrentThreadId() == ThreadID()) throw EThread(u"Cannot wait for a thread from within itself");
    WaitForSingleObject(Handle(), INFINITE);
  } else {
    // The order fixes the results tested below: +0 is the thread's end, +1 a waiting synchronised
    // call, +2 a sent message.
    HANDLE h[2] = {Handle(), SyncEvent()};
    bool peekFirst = false;
    do {
      if (peekFirst) {
        // The message that ended the last slice is no longer new after this.
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
        peekFirst = false;
      }
      DWORD r = MsgWaitForMultipleObjects(2, h, FALSE, 100, QS_SENDMESSAGE);
      if (r == WAIT_FAILED) {
        if (GetLastError() == ERROR_INVALID_HANDLE) break;  // the thread is gone
        throw EThread(Format(u"Thread Error: %s (%d)", {SysErrorMessage(GetLastError()), GetLastError()}));
      }
      if (r == WAIT_OBJECT_0 + 1) CheckSynchronize();
      if (PumpMessages && !ProcessOneMessage()) CheckSynchronize();
      if (r == WAIT_OBJECT_0) break;
      if (r == WAIT_OBJECT_0 + 2) peekFirst = true;
    } while (GetTickCount() - start <= WaitTimeout);
  }
  DWORD code = STILL_ACTIVE;
  GetExitCodeThread(Handle(), &code);
  return code;
}

void TZNThread::BeforeDestruction() {
  if (GetCurrentThreadId() == ThreadID()) return;  // freeing itself at its end
  // Otherwise the worker could free the object at its end while this thread is already deleting
  // it.
  SetFreeOnTerminate(false);
  if (!Finished()) {
    // Requested before the resume, so a suspended worker finds the request as soon as it runs on.
    Terminate();
    while (Suspended()) Resume();
    DWORD r = WaitFor();
    if (r == STILL_ACTIVE && KillOnDestroy) {
      try {
        // An exception from an override must not leave the destruction path, and detaching is
        // still tried after it.
        AbortBlocking();
      } catch (...) {
      }
      if (DetachIfRunning(WaitTimeout)) return;
    }
  }
  TThread::BeforeDestruction();
}

void TZNThread::HandleException(TObject* Sender) {
  if (auto handler = GetApplicationHandleException()) handler(Sender, std::current_exception());
}

bool ProcessOneMessage() {
  MSG m;
  // Looking without removing leaves a WM_QUIT in place and shows the target window, which decides
  // between the W and A calls. A message without a window, such as a TWndLessTimer tick, takes the
  // A side.
  if (!PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE)) return false;
  if (m.message == WM_QUIT) return false;
  if (m.hwnd && IsWindowUnicode(m.hwnd)) {
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) return false;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  } else {
    if (!PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) return false;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  return true;
}

void DelayWithMessages(DWORD Milliseconds) {
  DWORD start = GetTickCount();
  do {
    if (Application) {
      Application->ProcessMessages();
    } else {
      while (ProcessOneMessage()) {
      }
    }
    if (IsMainThread()) CheckSynchronize();
    // Delays of up to 2 ms spin without sleeping, and 0 still makes one full round.
    if (Milliseconds > 2) Sleep(1);
  } while (GetTickCount() - start < Milliseconds);
}

// ---- TThreadedQueue ------------------------------------------------------------------

TThreadedQueue::~TThreadedQueue() { Clear(); }

void TThreadedQueue::Push(TObject* Item) {
  TCriticalSectionGuard g(FLock);
  FQueue.Push(Item);
}

TObject* TThreadedQueue::Pop() {
  TCriticalSectionGuard g(FLock);
  return static_cast<TObject*>(FQueue.Pop());
}

TObject* TThreadedQueue::Peek() {
  TCriticalSectionGuard g(FLock);
  return static_cast<TObject*>(FQueue.Peek());
}

int TThreadedQueue::Count() {
  TCriticalSectionGuard g(FLock);
  return FQueue.Count();
}

bool TThreadedQueue::Contains(TObject* Item) {
  TCriticalSectionGuard g(FLock);
  return FQueue.List()->IndexOf(Item) >= 0;
}

void TThreadedQueue::Remove(TObject* Item) {
  TCriticalSectionGuard g(FLock);
  FQueue.List()->Remove(Item);
}

void TThreadedQueue::Clear() {
  TCriticalSectionGuard g(FLock);
  FQueue.List()->Clear();
}

TList* TThreadedQueue::LockList() {
  // The lock stays held on return, so queue calls from other threads block until this thread calls
  // UnlockList, which it must reach on every path, exceptions included.
  FLock.Enter();
  return FQueue.List();
}

void TThreadedQueue::UnlockList() { FLock.Leave(); }

// ---- TInterfacedObjectList ----------------------------------------------------------

void TInterfacedObjectList::Notify(void* Ptr, TListNotification Action) {
  // Set OwnsReferences before filling the list: an item added while it is off and deleted while it
  // is on would lose a reference it never gained.
  if (!OwnsReferences || !Ptr) return;
  auto* obj = static_cast<TInterfacedObject*>(Ptr);
  if (Action == lnAdded) obj->AddRef();
  else if (Action == lnDeleted) obj->Release();
}

// ---- TWndLessTimer ---------------------------------------------------------------------

namespace {

// The timers by system timer id, so the callback finds its object.
struct TTimerMap {
  TCriticalSection Lock;
  std::map<UINT_PTR, TWndLessTimer*> Map;
};

TTimerMap& Timers() {
  static TTimerMap* m = new TTimerMap;  // made at start, kept to the end
  return *m;
}
const bool gTimerMapMade = (Timers(), true);

}  // namespace

TWndLessTimer::TWndLessTimer(TComponent* AOwner) : TComponent(AOwner) {}

TWndLessTimer::~TWndLessTimer() {
  FEnabled = false;
  UpdateTimer();
}

void TWndLessTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateTimer();
}

void TWndLessTimer::SetInterval(int Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  UpdateTimer();
}

void TWndLessTimer::SetOnTimer(TNotifyEvent Value) {
  FOnTimer = std::move(Value);
  UpdateTimer();
}

void TWndLessTimer::UpdateTimer() {
  auto& t = Timers();
  if (FTimerId) {
    // KillTimer does not take back a tick that is already queued. With the map entry erased,
    // TimerProc finds no object for that id and ignores it.
    KillTimer(nullptr, FTimerId);
    TCriticalSectionGuard g(t.Lock);
    t.Map.erase(FTimerId);
    FTimerId = 0;
  }
  if (FInterval != 0 && FEnabled && FOnTimer) {
    // Without a window the system picks the id, so a restart may bring a different one. Ticks
    // arrive through this thread's message loop, hence not before the map entry below is made.
    UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(FInterval), &TWndLessTimer::TimerProc);
    if (!id) throw EOutOfResources(u"Not enough timers available");
    TCriticalSectionGuard g(t.Lock);
    t.Map[id] = this;
    FTimerId = id;
  }
}

void TWndLessTimer::TimerProc(HWND, UINT Msg, UINT_PTR Id, DWORD) {
  if (Msg != WM_TIMER) return;
  TWndLessTimer* timer = nullptr;
  {
    auto& t = Timers();
    TCriticalSectionGuard g(t.Lock);
    auto it = t.Map.find(Id);
    if (it != t.Map.end()) timer = it->second;
  }
  // Called with the lock released, because the handler may restart or delete timers, which takes
  // the same lock.
  if (timer) timer->Timer();
}

void TWndLessTimer::Timer() {
  if (FOnTimer) FOnTimer(this);
}

// ---- TWideFileStream ----------------------------------------------------------------------

namespace {

// Used for error texts: "a.txt" in /tmp becomes "/tmp/a.txt". If the current directory cannot be
// read, the name comes back as given.
WideString FullPath(const WideString& Name) {
  std::string sys = ToSysPath(Name);
  if (!sys.empty() && sys[0] == '/') return Name;
  char buf[4096];
  if (!::getcwd(buf, sizeof buf)) return Name;
  return FromSysPath(buf) + u"/" + Name;
}

}  // namespace

TWideFileStream::TWideFileStream(const WideString& AFileName, uint16_t Mode, uint32_t)
    : THandleStream(INVALID_HANDLE_VALUE), FFileName(AFileName) {
  if (Mode == fmCreate) {
    FHandle = FileCreateWide(AFileName);
    if (FHandle == INVALID_HANDLE_VALUE) {
      // Saved first, since the calls that build the message may overwrite the last error.
      DWORD err = GetLastError();
      throw EFCreateError(Format(u"Cannot create file \"%s\". %s", {FullPath(AFileName), SysErrorMessage(err)}));
    }
  } else {
    FHandle = FileOpen(AFileName, Mode);
    if (FHandle == INVALID_HANDLE_VALUE) {
      DWORD err = GetLastError();
      throw EFOpenError(Format(u"Cannot open file \"%s\". %s", {FullPath(AFileName), SysErrorMessage(err)}));
    }
  }
}

TWideFileStream::~TWideFileStream() {
  if (FHandle != INVALID_HANDLE_VALUE) FileClose(FHandle);
}
