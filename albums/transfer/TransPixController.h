// The front of the transfer engine: every upload and download of the program
// enters here.  The controller owns the tasks and the file-server sessions,
// runs the shared preparation and verification workers, raises the events
// the transfer panes show, offers stop, resume and wait, and runs the one
// check of the file servers that chooses the automatic upload way.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "albums/transfer/FtpSession.h"
#include "albums/transfer/TransTask.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/SyncObjs.h"

class TAlbumMgr;

class TTransPixController : public TObject {
public:
  TTransPixController();
  ~TTransPixController() override;

  // Pictures from files.  Sources and Titles may be nil; an entry of Sources
  // equal to its file counts as none.  Nil when the task went meanwhile (the
  // panes' "撤消所有" pumped while the files were read).
  TTransTask* AddUploadTask(const WideString& AlbumId, const WideString& AlbumName, const WideString& Branch,
                            const TWideStringList* Files, const TWideStringList* Sources,
                            const TWideStringList* Titles, const WideString& Unused, uint8_t UploadType,
                            bool AutoStart);
  // One picture held in a stream; Name gives its title and kind.
  TTransTask* AddStreamUploadTask(const WideString& AlbumId, const WideString& AlbumName, const WideString& Branch,
                                  const WideString& Name, TStream* Stream);
  // There is no browser cache here: always nil.
  TTransTask* UploadFromUrlCache(const WideString& AlbumId, const WideString& AlbumName, const WideString& Branch,
                                 const WideString& Url);
  TTransTask* AddVideoUploadTask(const WideString& AlbumId, const WideString& AlbumName, const WideString& Branch,
                                 const TWideStringList* Files, const TStringList* Lengths, bool AutoStart);
  // The selected jobs of the list become the items' own.
  TTransTask* AddEncodedVideoUploadTask(const WideString& AlbumId, const WideString& AlbumName,
                                        const WideString& Branch, TFLVItems* Jobs, bool AutoStart);
  TTransTask* AddDownloadTask(const WideString& AlbumId, const WideString& AlbumName, const WideString& Branch,
                              const WideString& AuthPass, const WideString& Target, const WideString& TargetExt,
                              const TXMLTag* Request, bool SaveAsGiven, bool AutoStart, bool NameByTitle);

  void StopAll();
  void ResumeAll();
  // 0 when an upload-slot request finished successfully, 1 when TimeoutMs
  // passed first.
  DWORD WaitForCompletion(DWORD TimeoutMs);
  bool IsTransferring();
  TTransObject* GetItem(int32_t Index);
  int32_t GetItemCount();
  void CheckZpsServers();

  void QueuePrepare(TTransObject* Item);
  void QueueTransfer(TTransObject* Item);
  void QueueVerify(TTransObject* Item);
  void QueueDecode(TTransObject* Item);
  void BeginNewTask();
  void UploadRequestDone(THTTPClient* Client, uint8_t Status, TXMLTag* Reply);
  void RemoveFromQueues(TTransObject* Item);
  // Wakes every worker (a worker with an empty queue then ends).
  void WakeAllWorkers();
  void WakeVerifyWorker() { FVerify.Wake(); }
  // OnIdle with Sender, unless something still transfers (main thread).
  void CheckIdle(TObject* Sender);

  TTransTaskList* Tasks() { return FTasks.get(); }
  TFTPSessionList* Sessions() { return FSessions.get(); }
  TWorkerSlot& ThumbSlot() { return FThumb; }
  TWorkerSlot& VerifySlot() { return FVerify; }
  bool CheckRunning() const { return FCheck != nullptr; }

  // The idle limit of every worker made from now on (ms).
  DWORD WorkerIdleTimeout = 20000;
  std::atomic<bool> RequestOk{false};
  TEvent RequestDone{true, false};
  std::atomic<bool> Stopping{false};
  bool RemoveFinished = true;
  bool DecodeDownloads = true;
  bool CheckStarted = false;
  AnsiString UserId;

  std::function<void(uint8_t Result, TTransObject* Item)> OnItemResult;
  std::function<void(int32_t Kind, TTransObject* Item)> OnItemState;
  std::function<void(TTransObject* Item, int64_t Position, int64_t Total)> OnItemProgress;
  std::function<void(THTTPClient* Client, uint8_t Status, TXMLTag* Reply)> OnUploadRequest;
  std::function<void(TObject* Sender)> OnIdle;
  std::function<void(TObject* Sender, int32_t Count)> OnTaskStarted;
  std::function<void(TTransPixController* Sender)> OnNewTask;

private:
  void CommonStart();
  // Makes Count items one by one (messages pumped between them, a stop
  // honoured), each queued for its upload slot; nil when the task went.
  TTransTask* QueueNewItems(TTransTask* Task, int32_t Count,
                            const std::function<TTransObject*(TTransTask*, int32_t)>& Make);
  void CheckEnded();
  std::unique_ptr<TTransTaskList> FTasks;
  std::unique_ptr<TFTPSessionList> FSessions;
  TWorkerSlot FThumb;
  TWorkerSlot FVerify;
  TCheckZPSThread* FCheck = nullptr;
};

// The signed-in user's controller (main thread only).
extern TTransPixController* TransPixController;

// Sends an album manager's uploads and downloads to the controller.
void BindAlbumTransfers(TAlbumMgr* Manager, TTransPixController* Controller);
