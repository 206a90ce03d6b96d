// The program-wide pool of HTTP workers.  Each worker owns one THTTPClient and
// serves one host and port at a time, so consecutive requests to one server
// reuse its kept-alive connection.  Completion handlers run on the main
// thread; tasks can be cancelled by the object or the method that receives
// their results.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "Pub/HTTPClient.h"
#include "Pub/ZNClasses.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"

// ---- method keys ---------------------------------------------------------------
// Identifies an event handler: Code is the routine, Data the object it belongs
// to.  A key with an empty Code stands for every handler of its object.
struct TMethodKey {
  const void* Code = nullptr;
  const void* Data = nullptr;
  bool Empty() const { return !Code && !Data; }
};
bool SameMethodKey(const TMethodKey& A, const TMethodKey& B);

// An event handler that knows its key, so it can be compared and cancelled.
template <class Sig>
class TMethod;
template <class R, class... A>
class TMethod<R(A...)> {
public:
  TMethod() = default;
  TMethod(std::function<R(A...)> Fn, TMethodKey Key) : FFn(std::move(Fn)), FKey(Key) {}
  R operator()(A... Args) const { return FFn(std::forward<A>(Args)...); }
  explicit operator bool() const { return static_cast<bool>(FFn); }
  const TMethodKey& Key() const { return FKey; }

private:
  std::function<R(A...)> FFn;
  TMethodKey FKey;
};

namespace fot_detail {
template <class T>
struct TMemberTraits;
template <class C, class R, class... A>
struct TMemberTraits<R (C::*)(A...)> {
  using Class = C;
  using Sig = R(A...);
};
// One address per member function: the Code of its keys.
template <auto M>
struct TMethodCode {
  static constexpr char Id = 0;
};
}  // namespace fot_detail

// The handler Obj->*M with the key (M, Obj): MakeMethod<&TForm1::Done>(this).
template <auto M>
auto MakeMethod(typename fot_detail::TMemberTraits<decltype(M)>::Class* Obj) {
  using Tr = fot_detail::TMemberTraits<decltype(M)>;
  return TMethod<typename Tr::Sig>(
      [Obj](auto&&... Args) -> decltype(auto) { return (Obj->*M)(std::forward<decltype(Args)>(Args)...); },
      TMethodKey{&fot_detail::TMethodCode<M>::Id, Obj});
}

// ---- tasks -----------------------------------------------------------------------
class THttpTask;
class THttpThreadPool;
class THttpWorkerThread;

using THttpTaskProgressEvent = TMethod<void(TObject* Sender, int64_t Position, int64_t Total)>;
// Answer 0: the request succeeded, 1: it failed; a handler that sets 2 runs
// the request again at once.
using THttpTaskCompleteEvent = TMethod<void(THttpTask* Sender, uint8_t& Answer)>;

class THttpTask : public TObject {
public:
  THttpTask(AnsiString AURL, void* AUserData, THttpTaskCompleteEvent AOnComplete,
            THttpTaskProgressEvent AOnProgress, TStream* AStream, AnsiString APostData);
  ~THttpTask() override;

  // Runs the request with the worker's client; the request's result.
  virtual bool Execute(THTTPClient* AClient);
  virtual bool Matches(const TMethodKey& Key) const;
  // Runs OnComplete on the main thread (not for a cancelled task) and returns
  // the Answer it left.
  uint8_t SyncComplete(uint8_t AAnswer);

  AnsiString URL;
  THttpTaskProgressEvent OnProgress;
  THttpTaskCompleteEvent OnComplete;
  void* UserData = nullptr;
  AnsiString PostData;
  TStream* Stream = nullptr;
  bool OwnsStream = false;
  WideString FileName;
  // Set on the main thread; read by the worker and by main-thread calls.
  std::atomic<bool> Cancelled{false};
  uint8_t Answer = 0;
  THTTPClient* Client = nullptr;

protected:
  // Runs Call on the main thread unless the task is (or becomes) cancelled
  // before it gets there.
  void SyncCall(const std::function<void()>& Call);
  // The request itself (step 2 of Execute), for kinds with their own Execute.
  bool RunRequest();
};

// ---- the pool --------------------------------------------------------------------
// A worker: made suspended by the pool, started by the first task that wakes
// it, ended by itself after IdleLimit without work, freed by the pool on the
// main thread.
class THttpWorkerThread : public TZNThread {
public:
  THttpWorkerThread(THttpThreadPool* APool, AnsiString AHost, AnsiString APort);
  ~THttpWorkerThread() override;

  THttpThreadPool* Pool;
  std::unique_ptr<THTTPClient> Client;
  // Manual reset, not signalled at first.
  TEvent Wake{true, false};
  uint32_t IdleLimit = 30000;
  AnsiString BoundHost, BoundPort;
  std::atomic<bool> Paused{false};
  std::atomic<bool> Idle{false};

  // Everything below is guarded by the pool's lock.
  std::deque<THttpTask*> Queue;
  THttpTask* Current = nullptr;
  bool Started = false;
  bool Linked = false;  // its client is (or is about to be) connected to Host:Port
  AnsiString Host, Port;

protected:
  void Execute() override;
  // Deleting or terminating a worker wakes its wait and breaks its request.
  void TerminatedSet() override;
  void AbortBlocking() override { TerminatedSet(); }

private:
  void Run(THttpTask* Task);
};

class THttpThreadPool : public TObject {
public:
  THttpThreadPool();
  ~THttpThreadPool() override;

  // The pool owns Task from here on.  Always true.
  bool AddTask(THttpTask* Task, bool Wake);
  void CancelTasks(const TMethodKey& Key);
  void CancelTasksOf(const void* Object);
  void Pause();
  void Resume();
  int WorkerCount();
  // Tasks waiting in the pool's own queue (no worker could take them).
  int QueuedCount();

  // Called on the worker with its client before each task (the login
  // manager sets the proxy there).  Set it on the main thread.
  void SetClientPreparer(std::function<void(THTTPClient*)> Preparer);
  void PrepareClient(THTTPClient* Client);

  int32_t MaxWorkers = 10;
  // Given to every worker made from now on (tests shorten them).
  uint32_t IdleLimit = 30000;
  int32_t ClientTimeout = 60000;

private:
  friend class THttpWorkerThread;
  THttpWorkerThread* FindWorker(const AnsiString& Host, const AnsiString& Port);
  void WakeWorker(THttpWorkerThread* W);
  // Worker side, under the lock.
  THttpTask* PopFor(THttpWorkerThread* W, bool Shared);
  void Finished(THttpWorkerThread* W);
  bool EndIfIdle(THttpWorkerThread* W);
  bool OwnQueueEmpty(THttpWorkerThread* W);
  void Unlink(THttpWorkerThread* W);
  void WorkerFailed(THttpWorkerThread* W);
  // Main thread: frees the workers that ended and makes one for tasks that
  // lost theirs.
  void Reap();
  void PostReap();

  TCriticalSection FLock;
  std::function<void(THTTPClient*)> FPreparer;
  std::deque<THttpTask*> FQueue;
  std::vector<THttpWorkerThread*> FWorkers;
  std::vector<THttpWorkerThread*> FEnded;
  std::atomic<int32_t> FPauseCount{0};
  bool FDestroying = false;
  // Queued reaps hold the weak one (never changed after construction, so
  // workers may copy it while the destructor drops the strong one).
  std::shared_ptr<THttpThreadPool*> FAlive;
  const std::weak_ptr<THttpThreadPool*> FAliveWeak;
};

// The one pool of the program, made on first use and freed at exit (or
// earlier by FreeHttpThreadPool, which the application calls on its way out;
// the main thread only).
THttpThreadPool* GetHttpThreadPool();
void FreeHttpThreadPool();

// Host and port of an http(s) URL as the pool compares them (no port: "80").
void HttpTaskHostPort(const AnsiString& URL, AnsiString& Host, AnsiString& Port);
