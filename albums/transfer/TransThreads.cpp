/*
 * Runs queued transfer items on worker threads that end themselves when idle. Execute takes one
 * item at a time, and each kind of worker supplies the step: requesting, preparing, transferring,
 * verifying or decoding. A slot holds the live worker and those that are ending, makes a new one
 * when a push is refused, and deletes a worker once its queued end report arrives. Each queued
 * item carries a reference that is released after the work or on removal. A separate thread tests
 * the FTP server and switches automatic uploads to HTTP if the test fails.
 */
#include "albums/transfer/TransThreads.h"

#include <algorithm>

#include "Pub/XMLTag.h"
#include "Pub/XMLParserInterface.h"
#include "albums/model/AlbumClasses.h"
#include "albums/model/AlbumRes.h"
#include "albums/transfer/FtpSession.h"
#include "albums/transfer/TransPixController.h"
#include "albums/transfer/TransTask.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Threads.h"

namespace {
// End reports carry this number instead of a pointer, so a late report cannot be taken for a newer
// worker at the same address.
std::atomic<uint64_t> NextWorkerSerial{1};

THTTPClient* NewClient(int32_t Timeout, bool KeepAlive) {
  THTTPClient* c = SysLogin ? SysLogin->CreateHttpClient() : new THTTPClient();
  c->Timeout = Timeout;
  c->KeepAlive = KeepAlive;
  return c;
}
}  // namespace

// ---- the queue worker ----------------------------------------------------------------

TTransQueueThread::TTransQueueThread(bool AutoResetWake)
    : Serial(NextWorkerSerial.fetch_add(1)), FAutoReset(AutoResetWake), FWake(!AutoResetWake, false) {}

TTransQueueThread::~TTransQueueThread() {
  // BeforeDestruction has stopped the thread; what is still queued goes
  std::deque<TTransObject*> left;
  {
    std::lock_guard<std::mutex> g(FLock);
    left.swap(FQueue);
  }
  for (TTransObject* i : left) i->ReleaseRef();
}

// Returns false only when the worker is ending, and the item then belongs in another worker's
// queue. An item already queued is not added twice, but one being worked on has left the queue and
// can be queued again.
bool TTransQueueThread::Push(TTransObject* Item, bool Wake) {
  bool start = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FEnding) return false;
    if (Item && std::find(FQueue.begin(), FQueue.end(), Item) == FQueue.end()) {
      Item->AddRef();
      FQueue.push_back(Item);
    }
    if (Wake) {
      // Only a waiting worker needs the event. A busy one looks at the queue again before it
      // waits, and one not yet started is started below.
      if (FWaiting) FWake.SetEvent();
      else start = true;
    }
  }
  if (start && Suspended()) Start();
  return true;
}

void TTransQueueThread::WakeUp() { Push(nullptr, true); }

// Sets the event even if the worker is busy, so its next wait can return at once; unlike WakeUp it
// does not start a suspended thread.
void TTransQueueThread::Wake() { FWake.SetEvent(); }

bool TTransQueueThread::Remove(TTransObject* Item) {
  bool found = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    auto it = std::find(FQueue.begin(), FQueue.end(), Item);
    if (it != FQueue.end()) {
      FQueue.erase(it);
      found = true;
    }
  }
  // The item being worked on is no longer in the queue, so it is not found here and Execute
  // releases it.
  if (found) Item->ReleaseRef();
  return found;
}

bool TTransQueueThread::IsCurrent(TTransObject* Item) {
  std::lock_guard<std::mutex> g(FLock);
  return FCurrent == Item;
}

int32_t TTransQueueThread::QueueCount() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int32_t>(FQueue.size());
}

bool TTransQueueThread::Alive() {
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FEnding) return false;
  }
  return !Suspended() && !Finished() && !Terminated();
}

bool TTransQueueThread::Ending() {
  std::lock_guard<std::mutex> g(FLock);
  return FEnding;
}

// The queue's references pass to the caller, who must release each one.
std::vector<TTransObject*> TTransQueueThread::TakeLeftovers() {
  std::lock_guard<std::mutex> g(FLock);
  std::vector<TTransObject*> r(FQueue.begin(), FQueue.end());
  FQueue.clear();
  return r;
}

bool TTransQueueThread::Takes(TTransObject*) { return true; }

void TTransQueueThread::TerminatedSet() {
  // Breaks a blocking call first, then ends a wait, so the thread notices the termination in
  // either state.
  BreakWork();
  FWake.SetEvent();
}

TTransObject* TTransQueueThread::Take(bool& IsLast) {
  std::lock_guard<std::mutex> g(FLock);
  if (FQueue.empty()) return nullptr;
  TTransObject* i = FQueue.front();
  FQueue.pop_front();
  // Decided under the same lock as the removal. The request worker relies on it to send a batch
  // that is not yet full.
  IsLast = FQueue.empty();
  FCurrent = i;
  return i;
}

void TTransQueueThread::Execute() {
  bool failed = false;
  while (!failed) {
    while (!Terminated()) {
      bool last = false;
      TTransObject* item = Take(last);
      if (!item) break;
      try {
        if (Takes(item)) Work(item, last);
      } catch (const EAbort&) {
      } catch (...) {
        // An EAbort gives up just the one item; any other exception ends the worker, and the slot
        // hands its remaining queue on.
        HandleException(this);
        failed = true;
      }
      {
        // Cleared before the release, so IsCurrent cannot match the address of an item that is
        // already freed.
        std::lock_guard<std::mutex> g(FLock);
        FCurrent = nullptr;
      }
      item->ReleaseRef();
      if (failed) break;
    }
    if (failed || Terminated()) break;
    {
      // The last look at the queue and the flag go together, so a push
      // either finds the worker waiting or its item is seen here.
      std::lock_guard<std::mutex> g(FLock);
      if (!FQueue.empty()) continue;
      FWaiting = true;
    }
    TWaitResult r = FWake.WaitFor(IdleTimeout);
    std::lock_guard<std::mutex> g(FLock);
    FWaiting = false;
    if (Terminated()) break;
    if (!FQueue.empty()) {
      // work came, whatever ended the wait
      if (!FAutoReset) FWake.ResetEvent();
      continue;
    }
    (void)r;  // timed out, or woken with nothing to do: the worker ends
    // Set under the same lock as the look at the queue, so a later push is refused and no item is
    // left with a worker that has stopped looking.
    FEnding = true;
    break;
  }
  std::function<void(uint64_t)> ended;
  {
    // Taken under the lock: the slot may drop the report at this very moment.
    std::lock_guard<std::mutex> g(FLock);
    FEnding = true;
    ended = OnEnded;
  }
  if (ended) {
    uint64_t serial = Serial;
    // The report is queued because the slot deletes this thread, which the thread cannot do
    // itself. It captures copies, as the worker may be gone when it runs.
    Queue([ended, serial] { ended(serial); });
  }
}

void TTransQueueThread::DropEndReport() {
  std::lock_guard<std::mutex> g(FLock);
  OnEnded = nullptr;
}

// ---- the kinds -----------------------------------------------------------------------

TRequestThread::TRequestThread(TTransTask* ATask)
    : TTransQueueThread(true), Task(ATask), Client(NewClient(60000, true)) {}

TRequestThread::~TRequestThread() = default;

bool TRequestThread::Takes(TTransObject* Item) { return Item->Direction != tdDownload; }

// The last flag is passed on so that the task sends what it has gathered when the queue runs
// empty.
void TRequestThread::Work(TTransObject* Item, bool IsLast) { Task->AddToRequestBatch(Client.get(), Item, IsLast); }

void TRequestThread::BreakWork() { Client->Abort(); }

TThumbPixThread::TThumbPixThread(TTransPixController* AController)
    : TTransQueueThread(false), Controller(AController) {
  SetPriority(tpLowest);
}

bool TThumbPixThread::Takes(TTransObject* Item) { return Item->Direction != tdDownload; }

void TThumbPixThread::Work(TTransObject* Item, bool) {
  // An item that fails to prepare, or is finished after termination was asked for, does not move
  // on to the transfer queue.
  if (Item->Prepare() && !Terminated()) Controller->QueueTransfer(Item);
}

TTransObjectThread::TTransObjectThread(TFtpSession* ASession) : TTransQueueThread(false), Session(ASession) {
  SetPriority(tpLower);
}

void TTransObjectThread::Work(TTransObject* Item, bool) {
  // Held for the whole transfer, so other users of the session's lock wait; being recursive, it
  // can be taken again on this thread.
  std::lock_guard<std::recursive_mutex> g(Session->UseLock);
  Item->Transfer();
}

TVerifyThread::TVerifyThread(TTransPixController* AController)
    : TTransQueueThread(true), Controller(AController), Client(NewClient(60000, true)) {}

TVerifyThread::~TVerifyThread() = default;

bool TVerifyThread::Takes(TTransObject* Item) { return Item->Direction != tdDownload; }

void TVerifyThread::Work(TTransObject* Item, bool) { Item->Verify(Client.get(), 3); }

void TVerifyThread::BreakWork() { Client->Abort(); }

TDecodePixThread::TDecodePixThread(TFtpSession* ASession) : TTransQueueThread(false), Session(ASession) {
  SetPriority(tpLower);
}

bool TDecodePixThread::Takes(TTransObject* Item) { return dynamic_cast<TDownloadPix*>(Item) != nullptr; }

// The cast relies on Takes, which Execute asks first and which lets only download items through.
void TDecodePixThread::Work(TTransObject* Item, bool) { static_cast<TDownloadPix*>(Item)->Decode(); }

// ---- the slot --------------------------------------------------------------------------

TWorkerSlot::TWorkerSlot(TMaker AMaker) : FMaker(std::move(AMaker)), FAlive(std::make_shared<TWorkerSlot*>(this)) {}

TWorkerSlot::~TWorkerSlot() {
  // Dropped before the workers are freed, so an end report still queued finds the weak pointer
  // expired and does not touch the slot.
  FAlive.reset();
  FreeAll();
}

TTransQueueThread* TWorkerSlot::Make() {
  TTransQueueThread* t = FMaker();
  std::weak_ptr<TWorkerSlot*> alive = FAlive;
  t->OnEnded = [alive](uint64_t Serial) {
    if (auto a = alive.lock()) (*a)->Ended(Serial);
  };
  return t;
}

void TWorkerSlot::Push(TTransObject* Item, bool Wake) {
  std::lock_guard<std::mutex> g(FLock);
  if (FLive && FLive->Push(Item, Wake)) return;
  // The refused push means this worker is ending; it is kept aside until its report comes. Locks
  // are taken in the order slot, then worker.
  if (FLive) FEnding.push_back(FLive);
  FLive = Make();
  FLive->Push(Item, Wake);
}

void TWorkerSlot::Ensure() {
  std::lock_guard<std::mutex> g(FLock);
  if (FLive && !FLive->Ending()) return;
  if (FLive) FEnding.push_back(FLive);
  FLive = Make();
}

void TWorkerSlot::WakeUp() {
  std::lock_guard<std::mutex> g(FLock);
  if (FLive) FLive->WakeUp();
}

void TWorkerSlot::Wake() {
  std::lock_guard<std::mutex> g(FLock);
  if (FLive) FLive->Wake();
}

bool TWorkerSlot::Remove(TTransObject* Item) {
  std::lock_guard<std::mutex> g(FLock);
  bool r = false;
  // Remove stands before the "or" so that it runs for every worker, even after one has already
  // found the item.
  if (FLive) r = FLive->Remove(Item) || r;
  for (TTransQueueThread* t : FEnding) r = t->Remove(Item) || r;
  return r;
}

bool TWorkerSlot::HasWorker() {
  std::lock_guard<std::mutex> g(FLock);
  return FLive != nullptr;
}

bool TWorkerSlot::Alive() {
  std::lock_guard<std::mutex> g(FLock);
  return FLive && FLive->Alive();
}

bool TWorkerSlot::IsCurrent(TTransObject* Item) {
  std::lock_guard<std::mutex> g(FLock);
  if (FLive && FLive->IsCurrent(Item)) return true;
  for (TTransQueueThread* t : FEnding)
    if (t->IsCurrent(Item)) return true;
  return false;
}

TTransQueueThread* TWorkerSlot::Worker() {
  std::lock_guard<std::mutex> g(FLock);
  return FLive;
}

void TWorkerSlot::FreeAll() {
  // The workers are moved out first and deleted without the lock, since a delete waits for its
  // thread. A failing delete does not keep the others from being freed.
  std::vector<TTransQueueThread*> all;
  {
    std::lock_guard<std::mutex> g(FLock);
    all.swap(FEnding);
    if (FLive) all.push_back(FLive);
    FLive = nullptr;
  }
  for (TTransQueueThread* t : all) {
    t->DropEndReport();
    try {
      delete t;
    } catch (...) {
    }
  }
}

void TWorkerSlot::Ended(uint64_t Serial) {
  TTransQueueThread* done = nullptr;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FLive && FLive->Serial == Serial) {
      done = FLive;
      FLive = nullptr;
    } else {
      for (auto it = FEnding.begin(); it != FEnding.end(); ++it)
        if ((*it)->Serial == Serial) {
          done = *it;
          FEnding.erase(it);
          break;
        }
    }
  }
  // A serial that is not found belongs to a worker that FreeAll has already taken.
  if (!done) return;
  // Taken before the delete, whose destructor would release them and lose the work.
  std::vector<TTransObject*> left = done->TakeLeftovers();
  bool stopped = done->Terminated();
  delete done;
  // a worker that an error ended leaves its queue to the next one
  for (TTransObject* i : left) {
    // Push adds its own reference before the leftover's is released below. After a deliberate stop
    // the items are let go instead of restarted.
    if (!stopped && i->IsRunnable()) Push(i, true);
    i->ReleaseRef();
  }
  if (OnWorkerEnded) OnWorkerEnded();
}

// ---- the server check --------------------------------------------------------------------

TCheckZPSThread::TCheckZPSThread(TTransPixController* AController)
    : Controller(AController),
      Session(std::make_unique<TFtpSession>(nullptr, false, skPictures)),
      Client(NewClient(20000, false)) {
  Session->Timeout = 20000;
}

TCheckZPSThread::~TCheckZPSThread() { Session->Logout(); }

void TCheckZPSThread::TerminatedSet() {
  Client->Abort();
  Session->Interrupt();
}

void TCheckZPSThread::Execute() {
  AnsiString url = AlbumUrl(TAlbumUrl::FtpServers);
  // A second attempt follows an unreadable reply, a missing host list or a failed test. Only a
  // test that reached the server step and failed switches uploads to HTTP.
  for (int attempt = 0; attempt < 2 && !Terminated(); ++attempt) {
    AnsiString text;
    Client->GetString(url, text);
    std::unique_ptr<TXMLTag> reply = ParseXMLString(text);
    if (!reply || Terminated()) continue;
    Session->Encrypted = ReadXMLBool(reply->GetBasicText(u"encrypt"), false);
    TXMLTag* hosts = reply->GetFirstTag(u"hosts");
    if (!hosts) continue;
    Session->LoadFromXML(hosts);
    if (Terminated()) break;
    if (Session->LoginNow() && Session->ProbeDataConnection()) {
      FtpOk = true;
      Done = true;
      break;
    }
    Done = true;
    if (Terminated()) break;
    // Synchronize runs the change on the main thread and waits for it.
    Synchronize([] {
      if (SysLogin) SysLogin->SetAutoUploadWay(uwHttp);
    });
  }
  Session->Logout();
  std::function<void()> ended;
  {
    // Copied under the lock that DropEndReport takes, so the callback is either dropped before
    // this or queued as a complete copy.
    std::lock_guard<std::mutex> g(FEndLock);
    ended = OnEnded;
  }
  if (ended) Queue([ended] { ended(); });
}

void TCheckZPSThread::DropEndReport() {
  std::lock_guard<std::mutex> g(FEndLock);
  OnEnded = nullptr;
}
