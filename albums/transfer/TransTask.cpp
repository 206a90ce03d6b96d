/*
 * Takes batches of album pictures and videos from listing to dispatch. Upload items are keyed by a
 * hash, queued on the task's request worker and sent in batches; once a reply names them, their
 * stage decides which controller queue comes next. A download task instead asks for the album's
 * list and builds its items from the reply. Items are reference counted and the list holds one
 * reference to each, so lists change under a read-write lock while change reports and releases run
 * outside it. A task's destructor waits until its count of live items is zero.
 */
#include "albums/transfer/TransTask.h"

#include <algorithm>

#include "Pub/HttpGet.h"
#include "Pub/XMLParserInterface.h"
#include "Pub/WideFileFunc.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumClasses.h"
#include "albums/model/AlbumRes.h"
#include "albums/transfer/FtpSession.h"
#include "albums/transfer/TransPixController.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"

namespace {
std::atomic<uint64_t> NextTaskSerial{1};

// Cuts as many characters off the end as the extension has: "a.b.jpg" has 7 and ".jpg" has 4, so
// "a.b" stays. A name without extension comes back whole.
WideString StripExt(const WideString& Name) {
  WideString ext = WideExtractFileExt(Name);
  return Name.substr(0, Name.size() - ext.size());
}
}  // namespace

// ---- the enumerator --------------------------------------------------------------------

bool TTransObjectEnumerator2::MoveNext() {
  // The position starts at -1, so the first call moves to item 0. With two items the calls reach 0
  // and 1, then 1 >= 1 ends the walk; an empty list ends at once because -1 >= -1.
  if (FPosition >= FList->Count() - 1) return false;
  ++FPosition;
  return true;
}

TTransObject* TTransObjectEnumerator2::GetCurrent() const { return FList->GetItem(FPosition); }

// ---- TTransObjectList ----------------------------------------------------------------------

TTransObjectList::TTransObjectList(TTransTask* ATask)
    : Task(ATask), Controller(ATask ? ATask->Controller : nullptr) {}

// After the task's destructor has cleared the list this finds nothing to drop, and DropEntries
// then returns before it reports a change.
TTransObjectList::~TTransObjectList() { Clear(); }

// Call this without holding FLock for writing: DoChange sums up over the lists and takes their
// read locks, this one included.
void TTransObjectList::Changed() {
  if (Task && Task->TaskList) Task->TaskList->DoChange(this, 0);
}

// Key must be set before the call, because the lookups compare the copy stored beside the item
// here, not the item's own field.
void TTransObjectList::Add(TTransObject* Item) {
  FLock.BeginWrite();
  FItems.emplace_back(Item->Key, Item);
  // The atomic count mirrors the size so that Count() needs no lock; each change of FItems has to
  // update it before the write lock is released.
  FCount = static_cast<int32_t>(FItems.size());
  FLock.EndWrite();
  Changed();
}

// The key is the hash of Source when one is given, otherwise of File. The same source is therefore
// refused a second time even if File is a different copy made from it.
TUploadPix* TTransObjectList::AddUploadFile(const WideString& ATitle, const WideString& File, uint8_t UploadType,
                                            const WideString& Source) {
  if (!WideFileExists(File)) return nullptr;
  int64_t size = 0;
  AnsiString key = FileMD5(Source.empty() ? File : Source, size);
  if (key.empty() || IndexOfKey(key) >= 0) return nullptr;
  auto* p = new TUploadPix(this);
  p->Key = key;
  p->Title = ATitle.empty() ? WideExtractFileName(File) : ATitle;
  p->SourceFile = Source.empty() ? File : Source;
  p->AltSource = Source;
  p->SourceSize = size;
  p->UploadType = UploadType;
  p->InitTypes();
  Add(p);
  return p;
}

// The stream is handed to the item only after the duplicate check, so when the result is null no
// item has been given the stream.
TUploadPix* TTransObjectList::AddUploadStream(const WideString& Name, TStream* Stream, uint8_t UploadType) {
  if (!Stream) return nullptr;
  int64_t count = 0;
  AnsiString key = StreamMD5(Stream, count);
  if (IndexOfKey(key) >= 0) return nullptr;
  auto* p = new TUploadPix(this);
  p->Key = key;
  p->Title = WideExtractFileName(Name);
  p->SetSourceStream(Stream);
  p->SourceFile = Name;
  p->SourceSize = count;
  p->UploadType = UploadType;
  Add(p);
  return p;
}

TUploadVideo* TTransObjectList::AddVideo(const WideString& Source, const WideString& UploadFile, int64_t Parts,
                                         int64_t StartPos, int64_t EndPos, std::unique_ptr<TFLVItem> Job) {
  if (!WideFileExists(Source)) return nullptr;
  int64_t size = 0;
  // Clamps instead of wrapping: a position of 3,000,000,000 becomes 2,147,483,647, where a plain
  // cast would turn it negative.
  auto narrow = [](int64_t V) {
    return static_cast<int32_t>(std::clamp<int64_t>(V, INT32_MIN, INT32_MAX));
  };
  // Start, end and part values go into the key together with the file, so another cut of a listed
  // video can be added as an item of its own.
  AnsiString key = FileSliceMD5(Source, size, narrow(StartPos), narrow(EndPos), narrow(Parts));
  if (key.empty() || IndexOfKey(key) >= 0) return nullptr;
  auto* v = new TUploadVideo(this);
  v->Key = key;
  v->Title = WideExtractFileName(Source);
  v->SourceVideo = Source;
  v->FlvFile = UploadFile;
  v->SourceSize = size;
  v->Length = EndPos - StartPos;
  // The upload file need not exist yet; its size then counts as 0.
  v->TotalSize = WideFileExists(UploadFile) ? WideGetFileSize(UploadFile) : 0;
  v->Job = std::move(Job);
  Add(v);
  return v;
}

TDownloadPix* TTransObjectList::AddDownload(const TXMLTag* Element) {
  auto* d = new TDownloadPix(this);
  d->LoadServerInfo(Element);
  // LoadServerInfo has to run first, since the key is the decimal text of Id: an Id of 4711 gives
  // the key "4711".
  d->Key = std::to_string(d->Id);
  if (IndexOfKey(d->Key) >= 0) {
    // The duplicate never entered the list, so the reference it was created with is given up here.
    d->ReleaseRef();
    return nullptr;
  }
  Add(d);
  return d;
}

// Must run after the write lock is released. The change is reported while the dropped items still
// exist, and Detach comes before ReleaseRef because the release may free the item.
void TTransObjectList::DropEntries(const std::vector<TTransObject*>& Dropped) {
  if (Dropped.empty()) return;
  Changed();
  for (TTransObject* i : Dropped) {
    i->Detach();
    i->ReleaseRef();
  }
}

template <class Pred>
void TTransObjectList::RemoveWhere(Pred P) {
  std::vector<TTransObject*> dropped;
  FLock.BeginWrite();
  // Walks from the back so that an erase shifts only entries already visited. If A and B of A, B,
  // C match, B goes at index 1 and then A at index 0. P runs under the write lock, so it should be
  // short and must not change the list.
  for (size_t i = FItems.size(); i-- > 0;)
    if (P(FItems[i].second)) {
      dropped.push_back(FItems[i].second);
      FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(i));
    }
  FCount = static_cast<int32_t>(FItems.size());
  FLock.EndWrite();
  DropEntries(dropped);
}

void TTransObjectList::Delete(int32_t Index) {
  TTransObject* item = nullptr;
  FLock.BeginWrite();
  if (Index >= 0 && Index < static_cast<int32_t>(FItems.size())) {
    item = FItems[static_cast<size_t>(Index)].second;
    FItems.erase(FItems.begin() + Index);
    FCount = static_cast<int32_t>(FItems.size());
  }
  FLock.EndWrite();
  // An index out of range leaves item null, so nothing is released and no change is reported.
  if (item) DropEntries({item});
}

// Returns the index the item had, or -1 when it was not listed, and then releases nothing. The
// list's reference is gone on return, so a caller without one of its own must not use Item
// afterwards.
int32_t TTransObjectList::Remove(TTransObject* Item) {
  int32_t index = -1;
  FLock.BeginWrite();
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].second == Item) {
      index = static_cast<int32_t>(i);
      FItems.erase(FItems.begin() + static_cast<ptrdiff_t>(i));
      FCount = static_cast<int32_t>(FItems.size());
      break;
    }
  FLock.EndWrite();
  if (index >= 0) DropEntries({Item});
  return index;
}

void TTransObjectList::Clear() {
  RemoveWhere([](TTransObject*) { return true; });
}

// Stop runs with no list lock held. The snapshot's reference keeps each item alive even if it is
// removed from the list meanwhile.
void TTransObjectList::StopAll() {
  for (TTransObject* i : Referenced()) {
    i->Stop();
    i->ReleaseRef();
  }
}

// The caller owes one ReleaseRef for each returned item. References are taken under the read lock,
// before a removal can release the list's own.
std::vector<TTransObject*> TTransObjectList::Referenced() {
  std::vector<TTransObject*> r;
  FLock.BeginRead();
  for (auto it = FItems.rbegin(); it != FItems.rend(); ++it) {
    it->second->AddRef();
    r.push_back(it->second);
  }
  FLock.EndRead();
  // The items were collected from the back, so C, B, A is turned into the list order A, B, C.
  std::reverse(r.begin(), r.end());
  return r;
}

// Adds no reference, so the pointer is sure only while the caller holds the lock or a reference.
// ApplyUploadReply calls this inside its own read lock, which means the lock must allow nested
// reads on one thread.
TTransObject* TTransObjectList::FindByKey(const AnsiString& AKey) {
  FLock.BeginRead();
  TTransObject* r = nullptr;
  for (auto& e : FItems)
    if (e.first == AKey) {
      r = e.second;
      break;
    }
  FLock.EndRead();
  return r;
}

// The index holds only until the list next changes, as the lock is released on return; the Add
// methods use it just to test for a duplicate.
int32_t TTransObjectList::IndexOfKey(const AnsiString& AKey) {
  FLock.BeginRead();
  int32_t r = -1;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].first == AKey) {
      r = static_cast<int32_t>(i);
      break;
    }
  FLock.EndRead();
  return r;
}

// Compares addresses and does not look into Item, so the pointer may belong to an object that is
// already gone.
int32_t TTransObjectList::IndexOfItem(const TTransObject* Item) {
  FLock.BeginRead();
  int32_t r = -1;
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].second == Item) {
      r = static_cast<int32_t>(i);
      break;
    }
  FLock.EndRead();
  return r;
}

TTransObject* TTransObjectList::GetItem(int32_t Index) const {
  return Index >= 0 && Index < static_cast<int32_t>(FItems.size()) ? FItems[static_cast<size_t>(Index)].second
                                                                    : nullptr;
}

int32_t TTransObjectList::CountActive() {
  FLock.BeginRead();
  int32_t n = 0;
  for (auto& e : FItems) n += e.second->RunStatus == rsActive;
  FLock.EndRead();
  return n;
}

int32_t TTransObjectList::CountDirection(uint8_t Direction) {
  FLock.BeginRead();
  int32_t n = 0;
  for (auto& e : FItems) n += e.second->Direction == Direction;
  FLock.EndRead();
  return n;
}

// Videos are uploads too but fail this cast, so the result can be lower than CountUploads().
int32_t TTransObjectList::CountUploadPix() {
  FLock.BeginRead();
  int32_t n = 0;
  for (auto& e : FItems) n += dynamic_cast<TUploadPix*>(e.second) != nullptr;
  FLock.EndRead();
  return n;
}

// Extensions and case do not matter: "Beach.jpg" and "beach.png" count as the same title. The item
// itself is left out, otherwise it would match its own entry.
bool TTransObjectList::HasSameTitle(const TTransObject* Item) {
  WideString mine = StripExt(Item->Title);
  FLock.BeginRead();
  bool r = false;
  for (auto& e : FItems)
    if (e.second != Item && WideSameText(StripExt(e.second->Title), mine)) {
      r = true;
      break;
    }
  FLock.EndRead();
  return r;
}

void TTransObjectList::RemoveUploaded() {
  RemoveWhere([](TTransObject* I) { return I->State == tsUploaded; });
}

// Only picture and video uploads carry the repeat flag; other items fall through to false and stay
// listed.
void TTransObjectList::RemoveRepeated() {
  RemoveWhere([](TTransObject* I) {
    if (auto* p = dynamic_cast<TUploadPix*>(I)) return p->IsRepeat;
    if (auto* v = dynamic_cast<TUploadVideo*>(I)) return v->IsRepeat;
    return false;
  });
}

// ---- TTransTask -------------------------------------------------------------------------

TTransTask::TTransTask(TTransTaskList* AList)
    : TaskList(AList),
      Controller(AList ? AList->Controller : nullptr),
      Serial(NextTaskSerial.fetch_add(1)),
      FRequest([this] {
        // This maker runs when the slot needs a worker, not during construction, so it may run
        // several times in the life of a task.
        auto* t = new TRequestThread(this);
        if (Controller) t->IdleTimeout = Controller->WorkerIdleTimeout;
        return t;
      }) {
  // Created in the body because the list's constructor reads Controller from the task, which the
  // initializers above have set by then.
  Items = std::make_unique<TTransObjectList>(this);
  FRequest.OnWorkerEnded = [this] {
    if (Controller) Controller->CheckIdle(this);
  };
}

TTransTask::~TTransTask() {
  // The request worker goes first, since it writes to RequestXml and reads the items. Web requests
  // are cancelled next because their replies call a method of this task, and the list lets go of
  // its items last.
  FreeRequestThread();
  if (THttpGet* h = SessionHttpGet()) h->CancelOwner(this);
  Items->Clear();
  // Workers may still hold items of this task (they were stopped); they let
  // go soon, and the items reach the task until then.
  if (FLiveItems.load() > 0) {
    if (IsMainThread()) {
      HANDLE h[2] = {FItemsGone.Handle(), SyncEvent()};
      while (FLiveItems.load() > 0)
        if (WaitForMultipleObjects(2, h, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) CheckSynchronize(0);
    } else {
      while (FLiveItems.load() > 0) FItemsGone.WaitFor(INFINITE);
    }
  }
  RequestXml.reset();
}

void TTransTask::ItemGone() {
  std::lock_guard<std::mutex> g(FGoneLock);
  if (FLiveItems.fetch_sub(1) == 1) FItemsGone.SetEvent();
}

void TTransTask::EnsureRequestThread() { FRequest.Ensure(); }

void TTransTask::EnqueueRequest(TTransObject* Item, bool Wake) {
  // Without a worker the call does nothing, so EnsureRequestThread has to come first, as in
  // AddToRequest and Start.
  if (!FRequest.HasWorker()) return;
  if (!Item) {
    if (Wake) FRequest.WakeUp();
    return;
  }
  // Reset comes before Push, because a running worker may take the item as soon as it is queued.
  Item->Reset();
  FRequest.Push(Item, Wake);
}

void TTransTask::AddToRequest(TTransObject* Item, bool Wake) {
  EnsureRequestThread();
  EnqueueRequest(Item, Wake);
}

// Queues no item; it starts a worker that is still suspended or ends the wait of an idle one.
void TTransTask::FlushRequest() {
  EnqueueRequest(nullptr, true);
  FRequest.WakeUp();
}

void TTransTask::FreeRequestThread() {
  // The destructor calls this, and an exception leaving a destructor would end the program.
  try {
    FRequest.FreeAll();
  } catch (...) {
  }
}

void TTransTask::RemoveFromRequestQueue(TTransObject* Item) { FRequest.Remove(Item); }

void TTransTask::StopAll() {
  if (THttpGet* h = SessionHttpGet()) h->CancelOwner(this);
  Items->StopAll();
}

// Uploads are queued without waking and flushed once at the end. Waking at the first item could
// let the worker find its queue empty after it, take it for the last one and send a batch of one.
void TTransTask::Start() {
  if (Kind == tkPictures || Kind == tkVideos) {
    EnsureRequestThread();
    for (TTransObject* i : Items->Referenced()) {
      // Items past the first stage are skipped, so a repeated Start does not send them back
      // through the request.
      if (i->Stage == sgNew) EnqueueRequest(i, false);
      i->ReleaseRef();
    }
    FlushRequest();
    return;
  }
  // A download list is requested only while the task has no items, so a second Start cannot list
  // the album twice.
  if (Kind != tkDownload || Items->Count() > 0) return;
  THttpGet* http = SessionHttpGet();
  if (!http) return;
  AnsiString url = AlbumUrl(TAlbumUrl::PixDownload);
  auto done = MakeMethod<&TTransTask::DownloadListReply>(this);
  // A request given through SetDownloadRequest is completed with the task's own album, branch and
  // password; otherwise a plain request is built from the same values.
  if (RequestXml) {
    RequestXml->SetBasicText(u"album_id", AnsiToWide(AlbumId));
    RequestXml->SetBasicText(u"branch", AnsiToWide(Branch));
    RequestXml->SetBasicText(u"auth_pass", AuthPass);
    // the form escaping of every web-API body: "&", "+" and "%" of a
    // password would otherwise cut or change the field
    AnsiString body = "xml=";
    EscapeAmpersands(RequestXml->GetXML(), true, body);
    http->RequestXML(url, body, done);
  } else {
    http->PostXMLParams(url,
                        {u"Fotarin", u"album_id", AnsiToWide(AlbumId), u"branch", AnsiToWide(Branch), u"auth_pass",
                         AuthPass, u"pix", u"-1"},
                        done);
  }
}

// Keeps a copy, so the caller's tag stays its own. Passing null drops the stored request and Start
// falls back to the plain form.
void TTransTask::SetDownloadRequest(const TXMLTag* Request) {
  RequestXml = Request ? TXMLTag::CreateCopy(Request) : nullptr;
}

void TTransTask::AddToRequestBatch(THTTPClient* Client, TTransObject* Item, bool IsLast) {
  ++BatchCount;
  if (!RequestXml) RequestXml = std::make_unique<TXMLTag>(u"Fotarin");
  if (Kind == tkPictures) RequestXml->AddBasicTag(u"pix", AnsiToWide(Item->Key));
  else if (Kind == tkVideos) RequestXml->AddBasicTag(u"video", AnsiToWide(Item->Key));
  // Sends at the 30th item or at the last one in the queue: 65 queued items go out as 30, 30 and
  // 5.
  if (!IsLast && BatchCount <= 29) return;
  // The album values are added just before sending, so they appear once in a batch however many
  // items it has.
  RequestXml->AddBasicTag(u"album_id", AnsiToWide(AlbumId));
  RequestXml->AddBasicTag(u"branch", Branch.empty() ? WideString(u"0") : AnsiToWide(Branch));
  int32_t count = BatchCount;
  try {
    SendUploadRequest(Client, count);
  } catch (...) {
    // A failed batch is emptied too, otherwise its keys would go out again with the next one. The
    // exception then travels on to the worker loop, where anything but EAbort ends the worker.
    BatchCount = 0;
    RequestXml->ClearTags();
    throw;
  }
  BatchCount = 0;
  RequestXml->ClearTags();
}

void TTransTask::SendUploadRequest(THTTPClient* Client, int32_t Count) {
  AnsiString url = AlbumUrl(Kind == tkVideos ? TAlbumUrl::VideoUploadRequest : TAlbumUrl::PixUploadRequest);
  // The timeout grows with the batch: 30 items give 9,000,000. The product is formed in 64 bits
  // and capped, so a large count cannot overflow the 32-bit field.
  Client->Timeout = static_cast<int32_t>(std::min<int64_t>(int64_t(Count) * 300000, INT32_MAX));
  AnsiString body = "xml=";
  EscapeAmpersands(RequestXml->GetXML(), true, body);
  AnsiString reply;
  Client->PostString(url, body, reply);
  // An aborted request ends quietly: no log entry, and the controller gets no report.
  if (Client->Aborted) return;
  std::unique_ptr<TXMLTag> x = ParseXMLString(reply);
  // A readable reply counts as success unless its text says false. Without one, the client's last
  // error separates a timeout from other failures.
  uint8_t status = x ? (XMLTextIsFalse(x.get()) ? hrsFailed : hrsSucceeded)
                     : (Client->GetLastError() == heTimeout ? hrsTimedOut : hrsFailed);
  UploadReply(Client, status, x.get());
}

// The reply is tested for false again because this method can be called with any status. The
// controller is told of failures as well as successes.
void TTransTask::UploadReply(THTTPClient* Client, uint8_t Status, TXMLTag* Reply) {
  if (Reply && XMLTextIsFalse(Reply)) Status = hrsFailed;
  if (Status != hrsSucceeded && SysLogin)
    SysLogin->LogXmlError(8, 104, ltError, Status == hrsTimedOut ? u"上传照片请求ID超时" : u"上传照片请求ID失败", Reply,
                          Client, 6);
  if (Status == hrsSucceeded && Reply) {
    std::vector<TTransObject*> named = ApplyUploadReply(Reply);
    // Without AutoStart the named items stay at the stage the reply gave them until DispatchItems
    // is called.
    if (AutoStart) DispatchList(named);
  }
  if (Controller) Controller->UploadRequestDone(Client, Status, Reply);
}

std::vector<TTransObject*> TTransTask::ApplyUploadReply(const TXMLTag* Reply) {
  std::vector<TTransObject*> named;
  if (!Reply) return named;
  int64_t length = 300;
  // Missing or unreadable text puts the length back to 300, whatever the conversion left in it.
  if (!TryStrToInt64(WideToAnsi(Trim(Reply->GetBasicText(u"upload_length"))), length)) length = 300;
  bool original = ReadXMLBool(Reply->GetBasicText(u"upload_original"), false);
  // Permission for originals includes large pictures: original true with large false still gives
  // large true.
  bool large = ReadXMLBool(Reply->GetBasicText(u"upload_large"), false) || original;
  bool encrypt = ReadXMLBool(Reply->GetBasicText(u"encrypt"), false);
  UploadLength = length;
  // The read lock keeps a found item from being removed from the list while the reply is written
  // into it. It must be released on an exception as well, or the next writer would wait forever.
  Items->BeginRead();
  try {
    for (TXMLTag* child : *const_cast<TXMLTag*>(Reply)->ChildTags()) {
      const WideString& name = child->Name();
      if (name == u"pix" || name == u"video") {
        TTransObject* item = Items->FindByKey(WideToAnsi(child->GetData()));
        if (!item) continue;
        if (name == u"pix") {
          auto* pix = dynamic_cast<TUploadPix*>(item);
          if (!pix) continue;
          pix->LoadServerInfo(child);
          pix->Stage = sgServerInfo;
          // Both the reply and the picture's own upload type must agree. With originals allowed, a
          // utLargePix picture keeps the large size but not the original.
          pix->KeepLarge = large && (pix->UploadType == utLargePix || pix->UploadType == utOriginalPix);
          pix->KeepOriginal = original && pix->UploadType == utOriginalPix;
        } else {
          auto* video = dynamic_cast<TUploadVideo*>(item);
          if (!video) continue;
          video->LoadServerInfo(child);
          video->Stage = sgServerInfo;
          video->SetMaxLength(length);
        }
        named.push_back(item);
      } else if (name == u"hosts" && Controller) {
        Controller->Sessions()->AddFromXML(child, Kind == tkVideos ? skVideos : skPictures, encrypt);
      }
    }
  } catch (...) {
    Items->EndRead();
    throw;
  }
  Items->EndRead();
  return named;
}

void TTransTask::DownloadListReply(TObject*, uint8_t Status, TXMLTag* Reply) {
  if (Reply && XMLTextIsFalse(Reply)) Status = hrsFailed;
  if (Reply) {
    WideString code = Trim(Reply->GetBasicText(u"ErrorCode"));
    if (WideSameText(code, u"password")) ShowAlbumMessage(u"您输入的相册密码错误", 48);
    else if (WideSameText(code, u"private")) ShowAlbumMessage(u"权限不够", 48);
    // Any error code stops here, also one without a message of its own, so the general failure
    // messages below do not follow.
    if (!code.empty()) return;
  }
  if (Status == hrsSucceeded && Reply) {
    BuildDownloadItems(Reply);
    if (AutoStart && Controller) {
      Controller->BeginNewTask();
      DispatchItems();
    }
  } else if (Status == hrsTimedOut) {
    ShowAlbumMessage(u"请求下载相册照片超时.", 48);
  } else {
    ShowAlbumMessage(u"请求下载相册照片失败.", 48);
  }
}

int32_t TTransTask::BuildDownloadItems(const TXMLTag* Reply) {
  if (!Reply) return 0;
  bool encrypt = ReadXMLBool(Reply->GetBasicText(u"encrypt"), false);
  int32_t n = 0;
  for (TXMLTag* child : *const_cast<TXMLTag*>(Reply)->ChildTags()) {
    if (child->Name() == u"pix") {
      TDownloadPix* d = Items->AddDownload(child);
      if (!d) continue;
      d->Target = Target;
      d->TargetExt = TargetExt;
      d->NameByTitle = NameByTitle;
      d->SaveAsGiven = SaveAsGiven;
      // Downloads skip the earlier upload stages: DispatchItem sends a download at this stage
      // straight to the transfer queue. Entries whose key is already listed were passed over and
      // are not counted.
      d->Stage = sgPrepared;
      ++n;
    } else if (child->Name() == u"hosts" && Controller) {
      Controller->Sessions()->AddFromXML(child, skPictures, encrypt);
    }
  }
  return n;
}

// Uploads go from server info to prepare, from prepared to transfer and from transferred to
// verify; downloads go from prepared to transfer and from downloaded to decode. Any other stage
// queues nothing and returns false.
bool TTransTask::DispatchItem(TTransObject* Item) {
  if (!Controller) return false;
  uint8_t stage = Item->Stage;
  if (dynamic_cast<TUploadPix*>(Item) || dynamic_cast<TUploadVideo*>(Item)) {
    if (stage == sgServerInfo) Controller->QueuePrepare(Item);
    else if (stage == sgPrepared) Controller->QueueTransfer(Item);
    else if (stage == sgTransferred) Controller->QueueVerify(Item);
    else return false;
    return true;
  }
  if (dynamic_cast<TDownloadPix*>(Item)) {
    if (stage == sgPrepared) Controller->QueueTransfer(Item);
    else if (stage == sgDownloaded) Controller->QueueDecode(Item);
    else return false;
    return true;
  }
  return false;
}

int32_t TTransTask::DispatchList(const std::vector<TTransObject*>& List) {
  int32_t n = 0;
  Items->BeginRead();
  try {
    for (TTransObject* i : List) n += DispatchItem(i);
  } catch (...) {
    Items->EndRead();
    throw;
  }
  Items->EndRead();
  // Called after the read lock is released, so the handler may change the list. It also runs when
  // n is 0.
  if (Controller && Controller->OnTaskStarted) Controller->OnTaskStarted(this, n);
  return n;
}

int32_t TTransTask::DispatchItems() {
  std::vector<TTransObject*> all = Items->Referenced();
  int32_t n = DispatchList(all);
  for (TTransObject* i : all) i->ReleaseRef();
  return n;
}

// ---- TTransTaskList ----------------------------------------------------------------------------

TTransTaskList::~TTransTaskList() { Clear(); }

// The fields are filled before the task enters the list, so other threads cannot find it half set
// up. The list owns the task; the returned pointer is only borrowed.
TTransTask* TTransTaskList::AddTask(const WideString& AAlbumId, const WideString& AAlbumName, uint8_t AKind,
                                    const WideString& ABranch) {
  auto t = std::make_unique<TTransTask>(this);
  t->AlbumId = WideToAnsi(AAlbumId);
  t->AlbumName = AAlbumName;
  t->Kind = AKind;
  t->Branch = WideToAnsi(ABranch);
  TTransTask* r = t.get();
  std::lock_guard<std::mutex> g(FLock);
  FTasks.push_back(std::move(t));
  return r;
}

// Plain pointers without ownership: they let callers walk the tasks without holding FLock, but
// each is valid only until its task is deleted.
std::vector<TTransTask*> TTransTaskList::Snapshot() {
  std::lock_guard<std::mutex> g(FLock);
  std::vector<TTransTask*> r;
  for (auto& t : FTasks) r.push_back(t.get());
  return r;
}

void TTransTaskList::Clear() {
  std::vector<std::unique_ptr<TTransTask>> all;
  {
    std::lock_guard<std::mutex> g(FLock);
    // Tasks are destroyed outside the lock. Their destructors can report changes, DoChange takes a
    // new snapshot, and locking this non-recursive mutex twice on one thread would hang.
    all.swap(FTasks);
  }
  while (!all.empty()) all.pop_back();
}

void TTransTaskList::DeleteTask(TTransTask* Task) {
  // Declared outside the locked block so that the task dies after the mutex is released, for the
  // same reason as in Clear.
  std::unique_ptr<TTransTask> gone;
  {
    std::lock_guard<std::mutex> g(FLock);
    auto it = std::find_if(FTasks.begin(), FTasks.end(), [&](auto& T) { return T.get() == Task; });
    if (it == FTasks.end()) return;
    gone = std::move(*it);
    FTasks.erase(it);
  }
}

int32_t TTransTaskList::Count() {
  std::lock_guard<std::mutex> g(FLock);
  return static_cast<int32_t>(FTasks.size());
}

TTransTask* TTransTaskList::GetTask(int32_t Index) {
  std::lock_guard<std::mutex> g(FLock);
  return Index >= 0 && Index < static_cast<int32_t>(FTasks.size()) ? FTasks[static_cast<size_t>(Index)].get()
                                                                   : nullptr;
}

// A serial is safer to keep than a pointer, since a later task could get the address of a deleted
// one but not its number.
TTransTask* TTransTaskList::FindTask(uint64_t Serial) {
  std::lock_guard<std::mutex> g(FLock);
  for (auto& t : FTasks)
    if (t->Serial == Serial) return t.get();
  return nullptr;
}

bool TTransTaskList::HasRequestThread() {
  for (TTransTask* t : Snapshot())
    if (t->HasRequestThread()) return true;
  return false;
}

int32_t TTransTaskList::GetActiveCount() {
  int32_t n = 0;
  for (TTransTask* t : Snapshot()) n += t->Items->CountActive();
  return n;
}

int32_t TTransTaskList::GetItemCount() {
  int32_t n = 0;
  for (TTransTask* t : Snapshot()) n += t->Items->Count();
  return n;
}

int32_t TTransTaskList::GetUploadCount() {
  int32_t n = 0;
  for (TTransTask* t : Snapshot()) n += t->Items->CountUploads();
  return n;
}

int32_t TTransTaskList::GetUploadPixCount() {
  int32_t n = 0;
  for (TTransTask* t : Snapshot()) n += t->Items->CountUploadPix();
  return n;
}

// Numbers the items across all tasks: behind a first task with 3 items, index 2 of the second task
// gives 3 + 2 = 5.
int32_t TTransTaskList::IndexOfItem(const TTransObject* Item) {
  int32_t before = 0;
  for (TTransTask* t : Snapshot()) {
    int32_t i = t->Items->IndexOfItem(Item);
    if (i >= 0) return before + i;
    before += t->Items->Count();
  }
  return -1;
}

// EndReadAll walks a fresh snapshot, so the set of tasks must stay the same between the two calls
// for the locks to pair up. The write pair has the same rule.
void TTransTaskList::BeginReadAll() {
  for (TTransTask* t : Snapshot()) t->Items->BeginRead();
}

void TTransTaskList::EndReadAll() {
  for (TTransTask* t : Snapshot()) t->Items->EndRead();
}

void TTransTaskList::BeginWriteAll() {
  for (TTransTask* t : Snapshot()) t->Items->BeginWrite();
}

void TTransTaskList::EndWriteAll() {
  for (TTransTask* t : Snapshot()) t->Items->EndWrite();
}

void TTransTaskList::RemoveUploadedItems() {
  for (TTransTask* t : Snapshot()) t->Items->RemoveUploaded();
}

void TTransTaskList::RemoveRepeatedItems() {
  for (TTransTask* t : Snapshot()) t->Items->RemoveRepeated();
}

void TTransTaskList::RemoveEmptyTasks() {
  std::vector<TTransTask*> all = Snapshot();
  // DeleteTask changes FTasks but not this copy, so the walk stays valid.
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if ((*it)->Items->Count() == 0) DeleteTask(*it);
}

void TTransTaskList::StopAll() {
  for (TTransTask* t : Snapshot()) t->StopAll();
}

// Runs on whichever thread changed a list, so OnChange must cope with that. Workers are woken when
// their work has run out because a worker woken with an empty queue ends.
void TTransTaskList::DoChange(TObject* Sender, int32_t Argument) {
  if (OnChange) OnChange(Sender, Argument);
  if (!Controller) return;
  if (GetUploadCount() == 0) Controller->WakeVerifyWorker();
  if (GetItemCount() == 0) Controller->WakeAllWorkers();
}
