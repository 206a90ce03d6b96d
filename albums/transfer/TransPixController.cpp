/*
 * Turns requests for uploads and downloads into tasks and moves their items between the worker
 * queues. Preparation and verification run in two worker slots held here, transfer and decoding in
 * the item's file-server session. An upload entry clears the result of the last request, adds a
 * task and makes its items one by one, serving window messages in between, so a stop or a removal
 * can arrive halfway. UploadRequestDone records the outcome that WaitForCompletion polls for.
 * Shutdown stops the items and ends the workers before it clears the tasks, and releases the
 * sessions last.
 */
#include "albums/transfer/TransPixController.h"

#include "Pub/HttpGet.h"
#include "Pub/WideFileFunc.h"
#include "albums/model/AlbumMgr.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"
#include "platform/vcl/Forms.h"

TTransPixController* TransPixController = nullptr;

TTransPixController::TTransPixController()
    : FTasks(std::make_unique<TTransTaskList>(this)),
      FSessions(std::make_unique<TFTPSessionList>(this)),
      FThumb([this] {
        auto* t = new TThumbPixThread(this);
        t->IdleTimeout = WorkerIdleTimeout;
        return t;
      }),
      FVerify([this] {
        auto* t = new TVerifyThread(this);
        t->IdleTimeout = WorkerIdleTimeout;
        return t;
      }) {
  FThumb.OnWorkerEnded = [this] { CheckIdle(this); };
  // Repeated items leave the lists before the idle check looks at the tasks.
  FVerify.OnWorkerEnded = [this] {
    FTasks->RemoveRepeatedItems();
    CheckIdle(this);
  };
}

TTransPixController::~TTransPixController() {
  if (THttpGet* h = SessionHttpGet()) h->CancelOwner(this);
  // The events are cleared before anything is stopped, so the stopping items no longer reach the
  // panes.
  OnItemResult = nullptr;
  OnItemState = nullptr;
  OnItemProgress = nullptr;
  OnIdle = nullptr;
  OnTaskStarted = nullptr;
  OnUploadRequest = nullptr;
  FTasks->StopAll();
  // Releases a caller still waiting in WaitForCompletion.
  RequestDone.SetEvent();
  if (FCheck) {
    // The end report is dropped first, so CheckEnded can't run for a thread that is deleted here.
    FCheck->DropEndReport();
    delete FCheck;
    FCheck = nullptr;
  }
  for (TTransTask* t : FTasks->Snapshot()) t->FreeRequestThread();
  FVerify.FreeAll();
  FThumb.FreeAll();
  FSessions->AbortAll();
  FSessions->StopThreads();
  // Items keep plain pointers to their sessions, so the tasks are cleared while the sessions still
  // exist.
  FTasks->Clear();
  FSessions->ReleaseAll();
  // The global may already name another controller, which must stay.
  if (TransPixController == this) TransPixController = nullptr;
}

// ---- tasks ----------------------------------------------------------------------------

void TTransPixController::BeginNewTask() {
  // Has to come before the new task is added, since a fresh task has no items yet either.
  FTasks->RemoveEmptyTasks();
  Stopping = false;
  if (OnNewTask) OnNewTask(this);
}

// Upload entries call this before AddTask. RequestDone stays set until it is reset, so without
// this the outcome of an earlier upload would end the next wait at once.
void TTransPixController::CommonStart() {
  BeginNewTask();
  RequestOk = false;
  RequestDone.ResetEvent();
}

namespace {

// Serves the window messages waiting on the main thread, as the program's
// loop would between two files.
void PumpPending() {
  // Messages and synchronised calls belong to the main thread; on another thread this does
  // nothing.
  if (!IsMainThread()) return;
  if (Application) Application->ProcessMessages();
  else
    while (ProcessOneMessage()) {
    }
  CheckSynchronize(0);
}

}  // namespace

TTransTask* TTransPixController::QueueNewItems(TTransTask* Task, int32_t Count,
                                               const std::function<TTransObject*(TTransTask*, int32_t)>& Make) {
  // The serial is copied while the pointer is still good. After each pump the task is looked up by
  // it again, because the old pointer may be dangling.
  uint64_t serial = Task->Serial;
  int32_t n = 0;
  for (int32_t i = 0; i < Count; ++i) {
    PumpPending();
    // the panes' "撤消所有" may have freed the task meanwhile
    Task = FTasks->FindTask(serial);
    if (!Task) return nullptr;
    // A stop gives back the task with the items made so far and leaves out the flush below.
    if (Stopping) return Task;
    if (TTransObject* item = Make(Task, i)) {
      ++n;
      // Only items really made are counted: of 35, the first 29 pass false and the 30th to 35th
      // pass true. A nil from Make does not advance n.
      Task->AddToRequest(item, n >= 30);
    }
  }
  if (n > 0) Task->FlushRequest();
  return Task;
}

TTransTask* TTransPixController::AddUploadTask(const WideString& AlbumId, const WideString& AlbumName,
                                               const WideString& Branch, const TWideStringList* Files,
                                               const TWideStringList* Sources, const TWideStringList* Titles,
                                               const WideString&, uint8_t UploadType, bool AutoStart) {
  CommonStart();
  TTransTask* task = FTasks->AddTask(AlbumId, AlbumName, tkPictures, Branch);
  task->AutoStart = AutoStart;
  // The count is taken once and the lists are read between pumped messages, so the caller must
  // keep them alive and unchanged until this returns. Without Files the task stays empty but is
  // still returned.
  return QueueNewItems(task, Files ? Files->Count() : 0, [&](TTransTask* T, int32_t i) -> TTransObject* {
    WideString file = Files->Strings(i);
    // Sources and Titles may be shorter than Files: with 3 files and 2 titles the third picture
    // gets an empty title.
    WideString source = Sources && Sources != Files && i < Sources->Count() ? Sources->Strings(i) : WideString();
    if (source == file) source.clear();
    WideString title = Titles && i < Titles->Count() ? Titles->Strings(i) : WideString();
    return T->Items->AddUploadFile(title, file, UploadType, source);
  });
}

TTransTask* TTransPixController::AddStreamUploadTask(const WideString& AlbumId, const WideString& AlbumName,
                                                     const WideString& Branch, const WideString& Name,
                                                     TStream* Stream) {
  CommonStart();
  TTransTask* task = FTasks->AddTask(AlbumId, AlbumName, tkPictures, Branch);
  // Started here because no AutoStart is given; when the stream yields no item, the task is
  // returned unstarted and empty.
  if (task->Items->AddUploadStream(Name, Stream, utOriginalPix)) task->Start();
  return task;
}

TTransTask* TTransPixController::UploadFromUrlCache(const WideString&, const WideString&, const WideString&,
                                                    const WideString&) {
  return nullptr;
}

TTransTask* TTransPixController::AddVideoUploadTask(const WideString& AlbumId, const WideString& AlbumName,
                                                    const WideString& Branch, const TWideStringList* Files,
                                                    const TStringList* Lengths, bool AutoStart) {
  CommonStart();
  TTransTask* task = FTasks->AddTask(AlbumId, AlbumName, tkVideos, Branch);
  task->AutoStart = AutoStart;
  return QueueNewItems(task, Files ? Files->Count() : 0, [&](TTransTask* T, int32_t i) -> TTransObject* {
    int64_t length = 0;
    // A length that does not parse counts as 0, as does a missing one.
    if (Lengths && i < Lengths->Count() && !TryStrToInt64(Trim(Lengths->Strings(i)), length)) length = 0;
    const WideString& file = Files->Strings(i);
    // The file is both source and FLV, and no encoding job goes with it. A length of 12345 is
    // passed as the duration, with a cut from 0 to 12345.
    return T->Items->AddVideo(file, file, length, 0, length, nullptr);
  });
}

TTransTask* TTransPixController::AddEncodedVideoUploadTask(const WideString& AlbumId, const WideString& AlbumName,
                                                           const WideString& Branch, TFLVItems* Jobs,
                                                           bool AutoStart) {
  CommonStart();
  TTransTask* task = FTasks->AddTask(AlbumId, AlbumName, tkVideos, Branch);
  task->AutoStart = AutoStart;
  // The selected jobs are collected first, because Extract takes them out of Jobs while the items
  // are made and would shift the indexes of a direct loop.
  std::vector<TFLVItem*> selected;
  for (int32_t i = 0; Jobs && i < Jobs->GetCount(); ++i)
    if (TFLVItem* job = Jobs->GetItem(i); job && job->Selected) selected.push_back(job);
  return QueueNewItems(task, static_cast<int32_t>(selected.size()), [&](TTransTask* T, int32_t i) -> TTransObject* {
    TFLVItem* job = selected[static_cast<size_t>(i)];
    // The job's values are copied before the job is handed over. An output file "clip.avi" becomes
    // "clip.flv".
    WideString source = job->SourceFile, flv = WideChangeFileExt(job->OutputFile, u".flv");
    int64_t parts = job->Duration, start = job->CutStart, end = job->CutEnd;
    // each item owns its job; the list keeps the jobs nobody took
    return T->Items->AddVideo(source, flv, parts, start, end, Jobs->Extract(job));
  });
}

TTransTask* TTransPixController::AddDownloadTask(const WideString& AlbumId, const WideString& AlbumName,
                                                 const WideString& Branch, const WideString& AuthPass,
                                                 const WideString& Target, const WideString& TargetExt,
                                                 const TXMLTag* Request, bool SaveAsGiven, bool AutoStart,
                                                 bool NameByTitle) {
  // Does not go through CommonStart, so the upload request flags and Stopping keep their values
  // and OnNewTask is not raised.
  TTransTask* task = FTasks->AddTask(AlbumId, AlbumName, tkDownload, Branch);
  task->AuthPass = AuthPass;
  task->Target = Target;
  task->TargetExt = TargetExt;
  task->SaveAsGiven = SaveAsGiven;
  task->AutoStart = AutoStart;
  task->NameByTitle = NameByTitle;
  if (Request) task->SetDownloadRequest(Request);
  // Start comes after all settings and the request are in place, and is called whatever AutoStart
  // says; that flag is only stored on the task.
  task->Start();
  return task;
}

// ---- stop, resume, wait ------------------------------------------------------------------

void TTransPixController::StopAll() {
  if (THttpGet* h = SessionHttpGet()) h->CancelOwner(this);
  // Also ends a QueueNewItems loop that is pumping messages further up the call stack.
  Stopping = true;
  // Connections are broken from here; the sessions log out once their
  // workers are gone.
  FSessions->AbortAll();
  FTasks->StopAll();
  // Blocks the caller for a second, which gives the workers time to notice the stop before they
  // are freed.
  Sleep(1000);
  for (TTransTask* t : FTasks->Snapshot()) t->FreeRequestThread();
  FThumb.FreeAll();
  FSessions->StopThreads();
  FSessions->LogoutAll();
}

void TTransPixController::ResumeAll() {
  int32_t count = 0;
  // The read bracket must be closed on every path, hence the catch that closes it and raises
  // again.
  FTasks->BeginReadAll();
  try {
    for (TTransTask* t : FTasks->Snapshot()) {
      t->Start();
      t->DispatchItems();
      count += t->Items->Count();
    }
  } catch (...) {
    FTasks->EndReadAll();
    throw;
  }
  FTasks->EndReadAll();
  // The count covers all listed items, whatever their state. With none listed, no start is
  // reported and Stopping is left as it is.
  if (count > 0) {
    if (OnTaskStarted) OnTaskStarted(this, count);
    Stopping = false;
  }
}

DWORD TTransPixController::WaitForCompletion(DWORD TimeoutMs) {
  DWORD start = GetTickCount();
  DWORD result = 0;
  while (!RequestOk) {
    // RequestDone is set for failed requests too, so a caller that needs success must look at
    // RequestOk.
    result = RequestDone.WaitFor(1) == wrSignaled ? 0 : 1;
    if (result == 0) break;
    PumpPending();
    // The unsigned difference survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10 it
    // gives 32. Time spent pumping counts, so the wait can overrun TimeoutMs.
    if (GetTickCount() - start > TimeoutMs) break;
  }
  return result;
}

bool TTransPixController::IsTransferring() {
  if (FTasks->GetActiveCount() == 0) return false;
  // A worker that merely waits for work still counts, which is why the end of a worker triggers
  // CheckIdle.
  return FTasks->HasRequestThread() || FThumb.HasWorker() || FVerify.HasWorker() || FSessions->IsBusy();
}

TTransObject* TTransPixController::GetItem(int32_t Index) {
  if (Index < 0) return nullptr;
  // Numbers the items of all tasks in one row: with tasks of 3 and 5 items, index 4 becomes 1 in
  // the second task. An index past the end gives nil.
  for (TTransTask* t : FTasks->Snapshot()) {
    int32_t n = t->Items->Count();
    if (Index < n) return t->Items->GetItem(Index);
    Index -= n;
  }
  return nullptr;
}

int32_t TTransPixController::GetItemCount() { return FTasks->GetItemCount(); }

void TTransPixController::CheckZpsServers() {
  // CheckStarted is not cleared when the check ends, so a controller runs it once.
  if (CheckStarted || FCheck) return;
  FCheck = new TCheckZPSThread(this);
  FCheck->OnEnded = [this] { CheckEnded(); };
  FCheck->Start();
  CheckStarted = true;
}

void TTransPixController::CheckEnded() {
  TCheckZPSThread* t = FCheck;
  // Cleared first, so CheckRunning is already false while the login takes the result.
  FCheck = nullptr;
  if (!t) return;
  // An unfinished check leaves the automatic way unchanged.
  if (t->Done && SysLogin) SysLogin->SetAutoUploadWay(t->FtpOk ? uwFtp : uwHttp);
  delete t;
}

// ---- queues ----------------------------------------------------------------------------------

void TTransPixController::QueuePrepare(TTransObject* Item) {
  if (Item->Direction == tdDownload) return;
  Stopping = false;
  // Reset precedes Push, because the worker may take the item as soon as it is queued.
  Item->Reset();
  FThumb.Push(Item, true);
}

void TTransPixController::QueueVerify(TTransObject* Item) {
  if (Item->Direction == tdDownload) return;
  Stopping = false;
  Item->Reset();
  FVerify.Push(Item, true);
}

void TTransPixController::QueueTransfer(TTransObject* Item) {
  TFtpSession* s = Item->GetFtpSession();
  if (!s) return;
  Item->ClearRunStatus();
  // Set before the push, so it can't overwrite a state the session's worker sets. An item without
  // a session keeps its state and is not queued.
  Item->SetState(tsWaitingTransfer);
  s->PushTransfer(Item);
}

void TTransPixController::QueueDecode(TTransObject* Item) {
  TFtpSession* s = Item->GetFtpSession();
  if (!s) return;
  Item->Reset();
  s->PushDecode(Item);
}

void TTransPixController::RemoveFromQueues(TTransObject* Item) {
  FThumb.Remove(Item);
  FVerify.Remove(Item);
  // a verification of this very item is cut short: its worker may not hold
  // the item through a whole request
  if (FVerify.IsCurrent(Item))
    if (auto* v = dynamic_cast<TVerifyThread*>(FVerify.Worker())) v->Client->Abort();
  for (TFtpSession* s : FSessions->Snapshot()) s->RemoveFromQueues(Item);
  for (TTransTask* t : FTasks->Snapshot()) t->RemoveFromRequestQueue(Item);
}

void TTransPixController::WakeAllWorkers() {
  FThumb.Wake();
  FVerify.Wake();
  for (TTransTask* t : FTasks->Snapshot()) t->RequestSlot().Wake();
  FSessions->WakeAll();
}

void TTransPixController::UploadRequestDone(THTTPClient* Client, uint8_t Status, TXMLTag* Reply) {
  // Set before the event, so a waiter woken by it already sees the success.
  if (Status == hrsSucceeded) RequestOk = true;
  RequestDone.SetEvent();
  if (OnUploadRequest) OnUploadRequest(Client, Status, Reply);
  if (Status == hrsSucceeded && SysLogin) {
    // A fixed way wins over the automatic one: uwFtp logs 302 even if the check chose uwHttp. With
    // neither way fixed, anything but an automatic uwHttp counts as FTP.
    bool ftp = SysLogin->UploadWay == uwFtp || (SysLogin->UploadWay != uwHttp && SysLogin->AutoUploadWay != uwHttp);
    SysLogin->SendSoftwareLog(ftp ? 302 : 301);
  }
}

void TTransPixController::CheckIdle(TObject* Sender) {
  if (!IsTransferring() && OnIdle) OnIdle(Sender);
}

// ---- the album manager's way in --------------------------------------------------------------

void BindAlbumTransfers(TAlbumMgr* Manager, TTransPixController* Controller) {
  // The hooks below capture the plain controller pointer and the controller's destructor does not
  // clear them, so they must not be called after it is gone.
  Manager->TransPixController = Controller;
  TAlbumTransferHooks& h = Manager->Transfers;
  h.AddUploadTask = [Controller](const AnsiString& AlbumId, const AnsiString& Title, const AnsiString& Branch,
                                 const TWideStringList* Files, const TWideStringList* Sources,
                                 const TWideStringList* Titles, int32_t PerPictureFlag, int32_t TaskFlag) {
    Controller->AddUploadTask(AnsiToWide(AlbumId), AnsiToWide(Title), AnsiToWide(Branch), Files, Sources, Titles,
                              WideString(), static_cast<uint8_t>(PerPictureFlag), TaskFlag != 0);
  };
  h.AddEncodedVideoUploadTask = [Controller](std::shared_ptr<TObject> Videos, const AnsiString& AlbumId,
                                             const AnsiString& Title, int32_t TaskFlag, const AnsiString& Branch) {
    // Videos keeps the list alive for the whole call, pumped messages included. An object of
    // another type casts to nil and gives an empty task.
    Controller->AddEncodedVideoUploadTask(AnsiToWide(AlbumId), AnsiToWide(Title), AnsiToWide(Branch),
                                          dynamic_cast<TFLVItems*>(Videos.get()), TaskFlag != 0);
  };
  h.AddVideoUploadTask = [Controller](const TWideStringList* Files, const AnsiString& AlbumId,
                                      const AnsiString& Title, int32_t TaskFlag, const AnsiString& Branch) {
    Controller->AddVideoUploadTask(AnsiToWide(AlbumId), AnsiToWide(Title), AnsiToWide(Branch), Files, nullptr,
                                   TaskFlag != 0);
  };
  h.AddDownloadTask = [Controller](const AnsiString& AlbumId, const WideString& Title, const AnsiString& Branch,
                                   const WideString& Password, const TXMLTag* Items, const AnsiString& Ext,
                                   const WideString& Target, bool SingleFile) {
    // SingleFile becomes SaveAsGiven; AutoStart and NameByTitle are fixed to true.
    Controller->AddDownloadTask(AnsiToWide(AlbumId), Title, AnsiToWide(Branch), Password, Target, AnsiToWide(Ext),
                                Items, SingleFile, true, true);
  };
}
