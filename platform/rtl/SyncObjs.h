// Locks and events of the runtime: TCriticalSection (recursive), TEvent and
// TSimpleEvent over the kernel's events, and the multi-read exclusive-write
// lock.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Kernel.h"

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

class TSynchroObject : public TObject {
public:
  virtual void Acquire() {}
  virtual void Release() {}
};

// Recursive: the owning thread may enter again; each Enter needs a Leave.
class TCriticalSection : public TSynchroObject {
public:
  void Acquire() override { FLock.lock(); }
  void Release() override { FLock.unlock(); }
  void Enter() { FLock.lock(); }
  void Leave() { FLock.unlock(); }
  bool TryEnter() { return FLock.try_lock(); }

private:
  std::recursive_mutex FLock;
};

// Holds a critical section for a scope.
class TCriticalSectionGuard {
public:
  explicit TCriticalSectionGuard(TCriticalSection& CS) : FCS(CS) { FCS.Enter(); }
  ~TCriticalSectionGuard() { FCS.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
  TCriticalSection& FCS;
};

class TEvent : public TSynchroObject {
public:
  // A named event is shared with every TEvent and CreateEvent of that name.
  TEvent(bool ManualReset, bool InitialState, const WideString& Name = WideString());
  ~TEvent() override;
  HANDLE Handle() const { return FHandle; }
  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(DWORD Timeout = INFINITE);
  void Acquire() override { WaitFor(INFINITE); }
  void Release() override { SetEvent(); }

private:
  HANDLE FHandle;
};

// Manual reset, initially not signalled.
class TSimpleEvent : public TEvent {
public:
  TSimpleEvent() : TEvent(true, false) {}
};

// Many readers or one writer.  Both kinds nest on one thread; a reader may
// start writing (its read locks are given up while it waits and come back
// after EndWrite).  BeginWrite returns false when another thread wrote
// between the call and the moment the lock was granted.  Waiting writers keep
// new readers out and are served in the order they came, so nobody starves.
class TMultiReadExclusiveWriteSynchronizer : public TSynchroObject {
public:
  void BeginRead();
  void EndRead();
  bool BeginWrite();
  void EndWrite();
  void Acquire() override { BeginWrite(); }
  void Release() override { EndWrite(); }
  // Whether a thread waits in BeginWrite.
  bool WriterWaiting();

private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::map<DWORD, int> FReaders;
  DWORD FWriter = 0;
  int FWriteDepth = 0;
  int FWaitingWriters = 0;
  int FWriterSavedReads = 0;
  uint64_t FRevision = 0;
  uint64_t FNextTicket = 0;
  uint64_t FServing = 0;
};
using TMREWSync = TMultiReadExclusiveWriteSynchronizer;
