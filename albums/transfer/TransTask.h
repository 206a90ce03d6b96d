// Transfer tasks: one batch of work on one album (the pictures of one upload,
// the videos of one upload, or the download of an album).  A task holds its
// items in an item list guarded by a multi-read exclusive-write lock, the
// album values every request of its items needs, the upload-slot batch and
// the request worker that sends it.  The task list of a controller sums up
// over its tasks and tells the panes whenever a list changed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "Pub/XMLTag.h"
#include "albums/transfer/FLVItem.h"
#include "albums/transfer/TransPix.h"
#include "albums/transfer/TransThreads.h"
#include "platform/rtl/SyncObjs.h"

class TTransTaskList;
class TTransPixController;

enum : uint8_t { tkPictures = 0, tkDownload = 1, tkVideos = 2 };

class TTransObjectList;

// Moves over the items of a list; takes no lock (the caller holds the read
// lock).
class TTransObjectEnumerator2 {
public:
  explicit TTransObjectEnumerator2(const TTransObjectList* AList) : FList(AList) {}
  bool MoveNext();
  TTransObject* GetCurrent() const;

private:
  const TTransObjectList* FList;
  int32_t FPosition = -1;
};

class TTransObjectList : public TObject {
public:
  explicit TTransObjectList(TTransTask* ATask);
  ~TTransObjectList() override;

  // The list takes over the item's reference.
  void Add(TTransObject* Item);
  // Picture from a file (nil when the file is missing or its key is listed).
  TUploadPix* AddUploadFile(const WideString& ATitle, const WideString& File, uint8_t UploadType,
                            const WideString& Source);
  // Picture from the bytes of a stream from its position on.
  TUploadPix* AddUploadStream(const WideString& Name, TStream* Stream, uint8_t UploadType);
  // Video; the item takes the job over (also when it returns nil).
  TUploadVideo* AddVideo(const WideString& Source, const WideString& UploadFile, int64_t Parts, int64_t StartPos,
                         int64_t EndPos, std::unique_ptr<TFLVItem> Job);
  TDownloadPix* AddDownload(const TXMLTag* Element);

  void Delete(int32_t Index);
  int32_t Remove(TTransObject* Item);
  void Clear();
  void StopAll();
  TTransObject* FindByKey(const AnsiString& AKey);
  int32_t IndexOfKey(const AnsiString& AKey);
  int32_t IndexOfItem(const TTransObject* Item);
  // No lock: the caller holds one.
  TTransObject* GetItem(int32_t Index) const;
  int32_t Count() const { return FCount.load(); }
  int32_t CountActive();
  int32_t CountDirection(uint8_t Direction);
  int32_t CountUploads() { return CountDirection(tdUpload); }
  int32_t CountUploadPix();
  bool HasSameTitle(const TTransObject* Item);
  void RemoveUploaded();
  void RemoveRepeated();
  void BeginRead() { FLock.BeginRead(); }
  void EndRead() { FLock.EndRead(); }
  void BeginWrite() { FLock.BeginWrite(); }
  void EndWrite() { FLock.EndWrite(); }
  TTransObjectEnumerator2 GetEnumerator() const { return TTransObjectEnumerator2(this); }
  // A copy of the items with a reference each, taken under the read lock.
  std::vector<TTransObject*> Referenced();

  TTransTask* Task;
  TTransPixController* Controller;

private:
  // Takes the entries out under the write lock, then detaches and lets go
  // of them outside it.
  void DropEntries(const std::vector<TTransObject*>& Items);
  template <class Pred>
  void RemoveWhere(Pred P);
  void Changed();
  std::vector<std::pair<AnsiString, TTransObject*>> FItems;
  std::atomic<int32_t> FCount{0};
  TMultiReadExclusiveWriteSynchronizer FLock;
};

class TTransTask : public TObject {
public:
  explicit TTransTask(TTransTaskList* AList);
  ~TTransTask() override;

  // ---- the request worker ----
  void AddToRequest(TTransObject* Item, bool Wake);
  void EnqueueRequest(TTransObject* Item, bool Wake);
  void FlushRequest();
  void EnsureRequestThread();
  void FreeRequestThread();
  void RemoveFromRequestQueue(TTransObject* Item);
  bool HasRequestThread() { return FRequest.HasWorker(); }
  bool RequestThreadAlive() { return FRequest.Alive(); }
  TWorkerSlot& RequestSlot() { return FRequest; }

  // ---- requests ----
  void Start();
  // On the request worker, for each item it takes.
  void AddToRequestBatch(THTTPClient* Client, TTransObject* Item, bool IsLast);
  void UploadReply(THTTPClient* Client, uint8_t Status, TXMLTag* Reply);
  // Reads a successful upload-slot reply into the items and sessions; the
  // items it named.
  std::vector<TTransObject*> ApplyUploadReply(const TXMLTag* Reply);
  void DownloadListReply(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  // Reads a download list into items and sessions; the number of items.
  int32_t BuildDownloadItems(const TXMLTag* Reply);
  int32_t DispatchList(const std::vector<TTransObject*>& List);
  int32_t DispatchItems();
  bool DispatchItem(TTransObject* Item);
  void SetDownloadRequest(const TXMLTag* Request);
  // Cancels the task's web requests and stops its items.
  void StopAll();

  // ---- items alive (also those removed but still held by a worker) ----
  void ItemBorn() { FLiveItems.fetch_add(1); }
  void ItemGone();

  std::unique_ptr<TTransObjectList> Items;
  TTransTaskList* TaskList;
  TTransPixController* Controller;
  const uint64_t Serial;
  AnsiString Branch;
  AnsiString AlbumId;
  WideString AlbumName;
  WideString AuthPass;
  WideString Target;
  WideString TargetExt;
  uint8_t Kind = tkPictures;
  bool AutoStart = true;
  bool NameByTitle = false;
  bool SaveAsGiven = false;
  std::unique_ptr<TXMLTag> RequestXml;
  int32_t BatchCount = 0;
  // The maximum length the service gives each video's encoding.
  int64_t UploadLength = 300;

private:
  void SendUploadRequest(THTTPClient* Client, int32_t Count);
  TWorkerSlot FRequest;
  std::atomic<int32_t> FLiveItems{0};
  TEvent FItemsGone{true, true};
  std::mutex FGoneLock;
};

class TTransTaskList : public TObject {
public:
  explicit TTransTaskList(TTransPixController* AController) : Controller(AController) {}
  ~TTransTaskList() override;

  TTransTask* AddTask(const WideString& AAlbumId, const WideString& AAlbumName, uint8_t AKind,
                      const WideString& ABranch);
  void Clear();
  int32_t Count();
  TTransTask* GetTask(int32_t Index);
  // The task of that serial, nil when it is gone.
  TTransTask* FindTask(uint64_t Serial);
  void DeleteTask(TTransTask* Task);
  std::vector<TTransTask*> Snapshot();
  bool HasRequestThread();
  int32_t GetActiveCount();
  int32_t GetItemCount();
  int32_t GetUploadCount();
  int32_t GetUploadPixCount();
  int32_t IndexOfItem(const TTransObject* Item);
  void BeginReadAll();
  void EndReadAll();
  void BeginWriteAll();
  void EndWriteAll();
  void RemoveUploadedItems();
  void RemoveRepeatedItems();
  void RemoveEmptyTasks();
  void StopAll();
  void DoChange(TObject* Sender, int32_t Argument);

  TTransPixController* Controller;
  std::function<void(TObject* Sender, int32_t Argument)> OnChange;

private:
  std::mutex FLock;
  std::vector<std::unique_ptr<TTransTask>> FTasks;
};
