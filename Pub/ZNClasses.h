// The thread base of every worker, the locked job queue, the counted object
// list, the window-less timer and the wide file stream.
#pragma once

#include "platform/com/Com.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"
#include "platform/vcl/Components.h"
#include "platform/win/Messages.h"

// A worker thread.  It is created suspended and started with Start once the
// worker's own constructor has filled its fields.
//
// WaitFor on the main thread waits in slices of at most 100 ms and keeps
// serving synchronised calls and sent messages (and, with PumpMessages,
// window messages), so a worker in Synchronize cannot deadlock it; it gives
// up after WaitTimeout ms and returns 259 (still active).
//
// Deleting a thread that still runs terminates it (resuming it when it is
// suspended) and waits for it.  With KillOnDestroy, a thread that outlives
// that wait is not killed (that would leave its locks held): AbortBlocking
// runs on the deleting thread so that the worker can leave a blocking call
// (close its socket, set its events), then the deleting thread waits up to
// WaitTimeout ms more; a thread that still runs is left running, with the
// object and everything it owns alive, and frees itself when Execute
// returns (its OnTerminate is not called then).
class TZNThread : public TThread {
public:
  TZNThread();
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // Resumes the thread when it is suspended; nothing otherwise.
  void Start();
  // Suspends the thread when it is neither finished nor suspended already;
  // it parks at its next check (see TThread).
  void Pause();
  DWORD WaitFor() override;

  // Worker Execute methods call it inside their catch blocks: the exception
  // being handled goes to the application's exception handler, with Sender
  // (the thread); nothing happens when there is none.
  static void HandleException(TObject* Sender);

  // How long WaitFor waits on the main thread; 0 becomes 15000 when the
  // thread is constructed or started.
  DWORD WaitTimeout = 15000;
  // Dispatch window messages while waiting on the main thread.
  bool PumpMessages = false;
  // End a thread that outlives the wait in the destructor (see above).
  bool KillOnDestroy = false;

protected:
  // Called (on the deleting thread) when a KillOnDestroy thread outlived the
  // wait; must be safe to run while Execute runs.
  virtual void AbortBlocking() {}

private:
  void ApplyDefaults();
};

// Removes one pending window message of the calling thread, translates and
// dispatches it; false when none was pending.  A WM_QUIT stays in the queue
// (and false is returned), so the message loop that waits for it still ends.
bool ProcessOneMessage();

// Waits Milliseconds while the application's messages (and, on the main
// thread, the synchronised calls of workers) are processed.
void DelayWithMessages(DWORD Milliseconds);

// First in, first out, under a lock; holds references and never owns them.
// The underlying list has the newest item at index 0 and the oldest at the
// last index.  Pop and Peek on an empty queue raise the list's index error.
class TThreadedQueue : public TObject {
public:
  ~TThreadedQueue() override;
  void Push(TObject* Item);
  TObject* Pop();
  TObject* Peek();
  int Count();
  bool Contains(TObject* Item);
  // Takes one reference out wherever it stands (the object is not freed).
  void Remove(TObject* Item);
  void Clear();
  // Enters the lock and returns the underlying list; UnlockList leaves it.
  TList* LockList();
  void UnlockList();
  // The underlying list without the lock.
  TList* List() { return FQueue.List(); }

private:
  TQueue FQueue;
  TCriticalSection FLock;
};

// A list holding one counted reference per item while OwnsReferences is set:
// adding counts one, deleting (Delete, Remove, Clear, the destructor) drops
// it, which frees an item whose last reference it was; Extract hands the
// reference to the caller.
class TInterfacedObjectList : public TList {
public:
  ~TInterfacedObjectList() override { Clear(); }
  int Add(TInterfacedObject* Item) { return TList::Add(Item); }
  TInterfacedObject* GetItem(int Index) const { return static_cast<TInterfacedObject*>(Get(Index)); }
  TInterfacedObject* Extract(TInterfacedObject* Item) {
    return static_cast<TInterfacedObject*>(TList::Extract(Item));
  }
  bool OwnsReferences = true;

protected:
  void Notify(void* Ptr, TListNotification Action) override;
};

// A timer without a window of its own: it ticks on the message loop of the
// thread that uses it (make and change it on one thread).  It runs while
// Enabled, Interval > 0 and OnTimer all hold; every change restarts its
// period.  Raises EOutOfResources "Not enough timers available" when the
// system has no timer left (the timer stays stopped).
class TWndLessTimer : public TComponent {
public:
  explicit TWndLessTimer(TComponent* AOwner);
  ~TWndLessTimer() override;

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  int Interval() const { return FInterval; }
  void SetInterval(int Value);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  // Always restarts the timer.
  void SetOnTimer(TNotifyEvent Value);
  void UpdateTimer();

protected:
  virtual void Timer();

private:
  static void TimerProc(HWND, UINT Msg, UINT_PTR Id, DWORD);
  UINT_PTR FTimerId = 0;
  int FInterval = 1000;
  TNotifyEvent FOnTimer;
  bool FEnabled = false;
};

// A file stream over a UTF-16 file name.  Mode fmCreate ($FFFF) creates the
// file (an existing one is emptied) for reading and writing, shared with
// nobody, and raises EFCreateError "Cannot create file "%s". %s"; other
// modes open an existing file with those mode bits (through its UTF-16 name)
// and raise EFOpenError "Cannot open file "%s". %s"; both with the full path
// and the system's text for the error.  Rights are not used.
class TWideFileStream : public THandleStream {
public:
  TWideFileStream(const WideString& AFileName, uint16_t Mode) : TWideFileStream(AFileName, Mode, 0) {}
  TWideFileStream(const WideString& AFileName, uint16_t Mode, uint32_t Rights);
  ~TWideFileStream() override;
  const WideString& FileName() const { return FFileName; }

private:
  WideString FFileName;
};
