/*
 * Runs queued HTTP requests on a limited set of worker threads and hands completions back through
 * the main thread. AddTask gives a task to a worker chosen by host and port, or to the pool's own
 * queue when none can take it; the worker pops it, runs it with its client, reports Finished and
 * frees it. FLock guards the queues, the worker lists and the fields tying a worker to its task
 * and connection. Workers that end or fail move to FEnded, and Reap deletes them later.
 */
#include "Pub/HttpThreadPool.h"

#include <algorithm>

#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"

// A key without Code matches by object alone: CancelTasksOf passes {nullptr, Object}, which fits a
// handler of that object whatever its routine.
bool SameMethodKey(const TMethodKey& A, const TMethodKey& B) {
  if (!A.Code || !B.Code) return A.Data == B.Data;
  return A.Code == B.Code && A.Data == B.Data;
}

void HttpTaskHostPort(const AnsiString& URL, AnsiString& Host, AnsiString& Port) {
  THttpUrl u = SplitHttpUrl(URL);
  // Lower case, because host names ignore case while the pool compares them as plain strings. A
  // URL without a port gets 80, so it can share a worker with one that spells out :80.
  Host = LowerCase(u.Host);
  Port = u.Port.empty() ? AnsiString("80") : u.Port;
}

// ---- THttpTask ---------------------------------------------------------------------

THttpTask::THttpTask(AnsiString AURL, void* AUserData, THttpTaskCompleteEvent AOnComplete,
                     THttpTaskProgressEvent AOnProgress, TStream* AStream, AnsiString APostData)
    : URL(std::move(AURL)),
      OnProgress(std::move(AOnProgress)),
      OnComplete(std::move(AOnComplete)),
      UserData(AUserData),
      PostData(std::move(APostData)),
      Stream(AStream),
      OwnsStream(AStream == nullptr) {}

THttpTask::~THttpTask() {
  if (OwnsStream) delete Stream;
}

bool THttpTask::Matches(const TMethodKey& Key) const {
  // An unset handler has a key of two nulls, which would match a key without an object by Data
  // alone, so each handler is first tested for being set.
  return (OnComplete && SameMethodKey(Key, OnComplete.Key())) ||
         (OnProgress && SameMethodKey(Key, OnProgress.Key()));
}

void THttpTask::SyncCall(const std::function<void()>& Call) {
  // Saves a cancelled task the trip. Synchronize blocks the worker until the call has run, which
  // is why the lambda may capture by reference.
  if (Cancelled) return;
  // Cancelling happens on the main thread too, so the test there is final.
  TThread::Synchronize(nullptr, [&] {
    if (!Cancelled) Call();
  });
}

uint8_t THttpTask::SyncComplete(uint8_t AAnswer) {
  Answer = AAnswer;
  SyncCall([this] { OnComplete(this, Answer); });
  return Answer;
}

bool THttpTask::RunRequest() {
  if (Stream) {
    // a repeated request starts the body afresh
    if (OwnsStream) Stream->SetSize(0);
    return Client->RequestStream(URL, PostData, 0, 0, false, 0, Stream);
  }
  if (!FileName.empty()) return Client->DownloadToFile(URL, PostData, 0, 0, false, true, false, FileName);
  return false;
}

bool THttpTask::Execute(THTTPClient* AClient) {
  Client = AClient;
  // The client outlives the task, while the lambda below holds this; so the old handler is put
  // back on both ways out, after a normal end and after an exception.
  THttpProgressEvent saved = Client->OnProgress;
  if (OnProgress) {
    Client->OnProgress = [this](TObject* Sender, int64_t Position, int64_t Total) {
      if (!Cancelled) OnProgress(Sender, Position, Total);
    };
  } else {
    Client->OnProgress = nullptr;
  }
  bool ok = false;
  try {
    for (;;) {
      ok = RunRequest();
      uint8_t a = ok ? 0 : 1;
      Answer = a;
      // The handler is told 0 or 1 and may answer 2 for another round: a failed request gives a =
      // 1, the handler sets 2, and RunRequest runs again. Without a handler a stays 0 or 1 and the
      // request runs once.
      if (OnComplete && !Cancelled) a = SyncComplete(a);
      if (a != 2 || Cancelled) break;
    }
  } catch (...) {
    Client->OnProgress = saved;
    throw;
  }
  Client->OnProgress = saved;
  return ok;
}

// ---- THttpWorkerThread -----------------------------------------------------------------

THttpWorkerThread::THttpWorkerThread(THttpThreadPool* APool, AnsiString AHost, AnsiString APort)
    : Pool(APool), Client(std::make_unique<THTTPClient>()), BoundHost(std::move(AHost)),
      BoundPort(std::move(APort)) {
  Client->KeepAlive = true;
  Client->Timeout = 60000;
  Client->AcceptEncoding = true;
  SetPriority(tpNormal);
  PumpMessages = true;
  KillOnDestroy = true;
}

THttpWorkerThread::~THttpWorkerThread() {
  for (THttpTask* t : Queue) delete t;
}

void THttpWorkerThread::TerminatedSet() {
  // Leave a wait or a request at once.
  Wake.SetEvent();
  Client->Aborted = true;
  Client->Connection()->Interrupt();
}

void THttpWorkerThread::Run(THttpTask* Task) {
  try {
    Pool->PrepareClient(Client.get());
    Task->Execute(Client.get());
  } catch (...) {
    Pool->Finished(this);
    delete Task;
    throw;
  }
  // Finished comes before delete: it clears Current under the lock, and CancelTasks follows
  // Current under the same lock. The other order would let it reach a freed task.
  Pool->Finished(this);
  delete Task;
}

void THttpThreadPool::SetClientPreparer(std::function<void(THTTPClient*)> Preparer) {
  FLock.Enter();
  FPreparer = std::move(Preparer);
  FLock.Leave();
}

void THttpThreadPool::PrepareClient(THTTPClient* Client) {
  FLock.Enter();
  // Copied under the lock but called outside it, so a slow preparer holds up neither AddTask nor
  // the other workers.
  std::function<void(THTTPClient*)> p = FPreparer;
  FLock.Leave();
  if (p) p(Client);
}

void THttpWorkerThread::Execute() {
  try {
    while (!Terminated()) {
      // 1. its own tasks; a paused worker takes no new one
      for (;;) {
        while (Paused && !Terminated()) Sleep(10);
        if (Terminated()) break;
        THttpTask* t = Pool->PopFor(this, false);
        if (!t) break;
        Run(t);
      }
      if (Terminated()) break;
      // 2. a task no worker could take, for any host; then look again
      if (!Paused) {
        if (THttpTask* t = Pool->PopFor(this, true)) {
          Run(t);
          continue;
        }
      }
      // 3. wait for work, keeping the connection while the server does
      Idle = true;
      if (Pool->OwnQueueEmpty(this)) {
        // The idle time has two parts: keep, while the server holds the connection, and rest,
        // after it is dropped. With 5 s of keep-alive left and IdleLimit 30000, keep is 5000 and
        // rest 25000. With 60 s left, keep is capped at 30000 and rest is 0, so the loop goes
        // round again instead of ending the worker.
        int64_t keep = static_cast<int64_t>(Client->KeepAliveRemaining()) * 1000;
        keep = std::min<int64_t>(keep, IdleLimit);
        uint32_t rest = IdleLimit > keep ? static_cast<uint32_t>(IdleLimit - keep) : 0;
        if (keep > 0) {
          if (Wake.WaitFor(static_cast<DWORD>(keep)) == wrSignaled) {
            rest = 0;
          } else {
            Client->Abort();
            Pool->Unlink(this);
          }
        }
        // EndIfIdle stands last because it has an effect: once it returns true the worker is in
        // FEnded and gets no more tasks, so the loop must be left.
        if (rest > 0 && !Terminated() && Wake.WaitFor(rest) != wrSignaled && Pool->EndIfIdle(this)) {
          Idle = false;
          Pool->PostReap();
          return;
        }
        // AddTask queues before it signals, so a signal wiped here belongs to a task already in
        // the queue, which the next round looks at. A signal that comes later stays set for the
        // next wait.
        Wake.ResetEvent();
      }
      Idle = false;
    }
  } catch (...) {
    Idle = false;
    // The waiting tasks are moved before the reap is posted, so that Reap finds them in the pool's
    // queue and can pass them to another worker.
    Pool->WorkerFailed(this);
    TZNThread::HandleException(this);
    Pool->PostReap();
  }
}

// ---- THttpThreadPool ---------------------------------------------------------------

THttpThreadPool::THttpThreadPool() : FAlive(std::make_shared<THttpThreadPool*>(this)), FAliveWeak(FAlive) {}

THttpThreadPool::~THttpThreadPool() {
  // Reaps still queued on the main thread hold only the weak pointer; from here on their lock
  // fails and they leave the pool alone.
  FAlive.reset();
  std::vector<THttpWorkerThread*> all;
  {
    TCriticalSectionGuard g(FLock);
    FDestroying = true;
    for (THttpTask* t : FQueue) delete t;
    FQueue.clear();
    // Collected here but deleted after the lock is released: a worker on its way out takes FLock
    // in Finished, and waiting for it with the lock held would deadlock.
    all = FWorkers;
    all.insert(all.end(), FEnded.begin(), FEnded.end());
    FWorkers.clear();
    FEnded.clear();
    for (THttpWorkerThread* w : all) {
      for (THttpTask* t : w->Queue) delete t;
      w->Queue.clear();
      if (w->Current) w->Current->Cancelled = true;
      w->Paused = false;
    }
  }
  // Deleting terminates (which wakes and interrupts) and waits, serving the
  // synchronised calls of workers meanwhile; cancelled tasks call nobody.
  for (THttpWorkerThread* w : all) delete w;
}

// The caller holds FLock. The first worker that is free or already serves this host and port is
// taken, even a busy one, whose queue then grows. A linked worker is judged by the host of its
// latest task, an unlinked one by its Bound pair. Null means that none fits and MaxWorkers is
// reached.
THttpWorkerThread* THttpThreadPool::FindWorker(const AnsiString& Host, const AnsiString& Port) {
  for (THttpWorkerThread* w : FWorkers) {
    bool free = w->Queue.empty() && !w->Current && !w->Linked;
    const AnsiString& h = w->Linked ? w->Host : w->BoundHost;
    const AnsiString& p = w->Linked ? w->Port : w->BoundPort;
    if (free || (h == Host && p == Port)) return w;
  }
  if (static_cast<int32_t>(FWorkers.size()) >= MaxWorkers) return nullptr;
  auto* w = new THttpWorkerThread(this, Host, Port);
  w->IdleLimit = IdleLimit;
  w->Client->Timeout = ClientTimeout;
  w->Paused = FPauseCount.load() > 0;
  FWorkers.push_back(w);
  return w;
}

void THttpThreadPool::WakeWorker(THttpWorkerThread* W) {
  if (!W->Started) {
    W->Started = true;
    W->Start();
  } else {
    // Set also when the worker is not idle yet: it may be on its way there.
    W->Wake.SetEvent();
  }
}

bool THttpThreadPool::AddTask(THttpTask* Task, bool Wake) {
  Reap();
  AnsiString host, port;
  HttpTaskHostPort(Task->URL, host, port);
  TCriticalSectionGuard g(FLock);
  if (THttpWorkerThread* w = FindWorker(host, port)) {
    w->Queue.push_back(Task);
    if (Wake && !w->Paused) WakeWorker(w);
  } else {
    FQueue.push_back(Task);
  }
  return true;
}

THttpTask* THttpThreadPool::PopFor(THttpWorkerThread* W, bool Shared) {
  TCriticalSectionGuard g(FLock);
  std::deque<THttpTask*>* q = !W->Queue.empty() ? &W->Queue : (Shared && !FQueue.empty() ? &FQueue : nullptr);
  if (!q) return nullptr;
  THttpTask* t = q->front();
  q->pop_front();
  W->Current = t;
  // Set before the connection exists, so that FindWorker already sends further tasks for this host
  // to this worker.
  W->Linked = true;
  HttpTaskHostPort(t->URL, W->Host, W->Port);
  return t;
}

void THttpThreadPool::Finished(THttpWorkerThread* W) {
  // A connection left open keeps the worker tied to its host; without one, and with an empty
  // queue, it is free for any host.
  bool linked = W->Client->Connection()->Connected();
  TCriticalSectionGuard g(FLock);
  W->Current = nullptr;
  W->Linked = linked;
}

bool THttpThreadPool::OwnQueueEmpty(THttpWorkerThread* W) {
  TCriticalSectionGuard g(FLock);
  return W->Queue.empty();
}

void THttpThreadPool::Unlink(THttpWorkerThread* W) {
  TCriticalSectionGuard g(FLock);
  W->Linked = false;
}

bool THttpThreadPool::EndIfIdle(THttpWorkerThread* W) {
  // Decided under the lock that AddTask holds while it picks a worker and
  // queues, so no task can reach a worker that is leaving.
  TCriticalSectionGuard g(FLock);
  if (FDestroying || !W->Queue.empty() || !FQueue.empty()) return false;
  auto it = std::find(FWorkers.begin(), FWorkers.end(), W);
  if (it != FWorkers.end()) FWorkers.erase(it);
  FEnded.push_back(W);
  return true;
}

void THttpThreadPool::WorkerFailed(THttpWorkerThread* W) {
  TCriticalSectionGuard g(FLock);
  if (FDestroying) return;
  auto it = std::find(FWorkers.begin(), FWorkers.end(), W);
  if (it != FWorkers.end()) FWorkers.erase(it);
  FEnded.push_back(W);
  // its tasks go to the pool's queue, first in line
  FQueue.insert(FQueue.begin(), W->Queue.begin(), W->Queue.end());
  W->Queue.clear();
}

void THttpThreadPool::PostReap() {
  std::weak_ptr<THttpThreadPool*> alive = FAliveWeak;
  TThread::Queue(nullptr, [alive] {
    if (auto p = alive.lock()) (*p)->Reap();
  });
}

void THttpThreadPool::Reap() {
  std::vector<THttpWorkerThread*> ended;
  {
    TCriticalSectionGuard g(FLock);
    ended.swap(FEnded);
  }
  // They left the loop; deleting waits for their last steps.
  for (THttpWorkerThread* w : ended) delete w;
  TCriticalSectionGuard g(FLock);
  if (FDestroying || FQueue.empty() || static_cast<int32_t>(FWorkers.size()) >= MaxWorkers) return;
  // Tasks whose worker failed, or that waited for a free place: a new worker
  // takes them from the pool's queue.
  bool anyIdle = false;
  for (THttpWorkerThread* w : FWorkers) anyIdle = anyIdle || (w->Queue.empty() && !w->Current);
  // An idle worker takes from the pool's queue once it is woken, through PopFor with Shared set,
  // so no new one is needed.
  if (anyIdle) {
    for (THttpWorkerThread* w : FWorkers)
      if (w->Queue.empty() && !w->Current && !w->Paused) WakeWorker(w);
    return;
  }
  AnsiString host, port;
  HttpTaskHostPort(FQueue.front()->URL, host, port);
  auto* w = new THttpWorkerThread(this, host, port);
  w->IdleLimit = IdleLimit;
  w->Client->Timeout = ClientTimeout;
  w->Paused = FPauseCount.load() > 0;
  FWorkers.push_back(w);
  if (!w->Paused) WakeWorker(w);
}

void THttpThreadPool::CancelTasks(const TMethodKey& Key) {
  if (Key.Empty()) return;
  TCriticalSectionGuard g(FLock);
  for (size_t i = FQueue.size(); i-- > 0;) {
    if (FQueue[i]->Matches(Key)) {
      delete FQueue[i];
      FQueue.erase(FQueue.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  for (THttpWorkerThread* w : FWorkers) {
    w->Paused = true;
    w->Wake.ResetEvent();
    for (size_t i = w->Queue.size(); i-- > 0;) {
      if (w->Queue[i]->Matches(Key)) {
        delete w->Queue[i];
        w->Queue.erase(w->Queue.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    // The worker frees its current task only after clearing Current under
    // this lock, so the task is alive here.
    if (w->Current && w->Current->Matches(Key)) {
      // The interrupt may leave the worker unlinked, and FindWorker then goes by the Bound pair.
      // Pointing it at the next waiting task lets more tasks for that host join the same queue.
      if (!w->Queue.empty()) HttpTaskHostPort(w->Queue.front()->URL, w->BoundHost, w->BoundPort);
      w->Current->Cancelled = true;
      w->Client->Aborted = true;
      w->Client->Connection()->Interrupt();
    }
    // a worker of a paused pool stays paused
    w->Paused = FPauseCount.load() > 0;
    if (!w->Paused) WakeWorker(w);
  }
}

void THttpThreadPool::CancelTasksOf(const void* Object) { CancelTasks(TMethodKey{nullptr, Object}); }

void THttpThreadPool::Pause() {
  // Pauses nest: after two Pause calls, one Resume leaves the count at 1 and the workers paused. A
  // request already running goes on; only the next is held back.
  ++FPauseCount;
  TCriticalSectionGuard g(FLock);
  for (THttpWorkerThread* w : FWorkers) {
    w->Paused = true;
    w->Wake.ResetEvent();
  }
}

void THttpThreadPool::Resume() {
  int32_t n = --FPauseCount;
  if (n < 0) {
    // more resumes than pauses: count from zero again
    FPauseCount = 0;
    n = 0;
  }
  if (n != 0) return;
  TCriticalSectionGuard g(FLock);
  for (THttpWorkerThread* w : FWorkers) {
    w->Paused = false;
    // A worker made during the pause was not started by AddTask; WakeWorker starts it here.
    WakeWorker(w);
  }
}

int THttpThreadPool::WorkerCount() {
  TCriticalSectionGuard g(FLock);
  return static_cast<int>(FWorkers.size());
}

int THttpThreadPool::QueuedCount() {
  TCriticalSectionGuard g(FLock);
  return static_cast<int>(FQueue.size());
}

namespace {
std::unique_ptr<THttpThreadPool>& ProgramPool() {
  // The runtime's synchronisation queue is made first, so that it is torn
  // down after the pool at exit: freeing the pool waits for its workers.
  (void)SyncEvent();
  static std::unique_ptr<THttpThreadPool> pool;
  return pool;
}
}  // namespace

THttpThreadPool* GetHttpThreadPool() {
  auto& p = ProgramPool();
  if (!p) p = std::make_unique<THttpThreadPool>();
  return p.get();
}

void FreeHttpThreadPool() { ProgramPool().reset(); }
