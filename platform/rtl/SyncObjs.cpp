/*
 * Wraps kernel events and implements a read-write lock on one mutex and one condition variable.
 * The lock's state changes only under FLock, and the calls that may let a waiter in notify all
 * waiters, which then test their own condition again.
 */
#include "platform/rtl/SyncObjs.h"

TEvent::TEvent(bool ManualReset, bool InitialState, const WideString& Name)
    : FHandle(CreateEventW(nullptr, ManualReset, InitialState, Name.empty() ? nullptr : Name.c_str())) {
  if (!FHandle) throw EOSError(SysErrorMessage(GetLastError()), GetLastError());
}

TEvent::~TEvent() { CloseHandle(FHandle); }

void TEvent::SetEvent() { ::SetEvent(FHandle); }
void TEvent::ResetEvent() { ::ResetEvent(FHandle); }

TWaitResult TEvent::WaitFor(DWORD Timeout) {
  switch (WaitForSingleObject(FHandle, Timeout)) {
    case WAIT_OBJECT_0: return wrSignaled;
    case WAIT_TIMEOUT: return wrTimeout;
    case WAIT_ABANDONED_0: return wrAbandoned;
    default: return wrError;
  }
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  DWORD tid = GetCurrentThreadId();
  std::unique_lock<std::mutex> lk(FLock);
  auto it = FReaders.find(tid);
  // A thread already inside must not queue behind a waiting writer, since that writer waits for
  // this thread to leave.
  if (FWriter == tid || it != FReaders.end()) {
    ++FReaders[tid];
    return;
  }
  FChanged.wait(lk, [&] { return FWriter == 0 && FWaitingWriters == 0; });
  ++FReaders[tid];
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  DWORD tid = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(FLock);
    auto it = FReaders.find(tid);
    if (it == FReaders.end()) return;
    if (--it->second == 0) FReaders.erase(it);
  }
  FChanged.notify_all();
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  DWORD tid = GetCurrentThreadId();
  std::unique_lock<std::mutex> lk(FLock);
  if (FWriter == tid) {
    ++FWriteDepth;
    return true;
  }
  uint64_t rev = FRevision;
  int saved = 0;
  auto it = FReaders.find(tid);
  if (it != FReaders.end()) {
    // The thread's own reads are given up because the wait below needs FReaders empty; two readers
    // both turning writer would otherwise block each other.
    saved = it->second;
    FReaders.erase(it);
    FChanged.notify_all();
  }
  ++FWaitingWriters;
  uint64_t ticket = FNextTicket++;
  FChanged.wait(lk, [&] { return FWriter == 0 && FReaders.empty() && FServing == ticket; });
  --FWaitingWriters;
  ++FServing;
  FWriter = tid;
  FWriteDepth = 1;
  FWriterSavedReads = saved;
  // Compared before this write is counted, so only writes by others since the call make it false.
  bool untouched = FRevision == rev;
  ++FRevision;
  return untouched;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  DWORD tid = GetCurrentThreadId();
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FWriter != tid) return;
    if (--FWriteDepth > 0) return;
    FWriter = 0;
    // The reads come back in the same locked step that frees the lock, so no other writer slips in
    // between.
    if (FWriterSavedReads > 0) FReaders[tid] += FWriterSavedReads;
    FWriterSavedReads = 0;
  }
  FChanged.notify_all();
}

bool TMultiReadExclusiveWriteSynchronizer::WriterWaiting() {
  std::lock_guard<std::mutex> g(FLock);
  return FWaitingWriters > 0;
}
