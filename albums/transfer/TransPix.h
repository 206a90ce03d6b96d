// Transfer items: one file on its way to or from the service.  The base keeps
// the item's state, stage, run status, progress and the file-server session
// it uses; pictures add their remote names and types; the concrete items are
// the picture upload, the picture download and the video upload.
//
// Items are shared by their list and by the workers that hold them: a worker
// takes a reference for as long as it works on an item, so an item removed
// from its list meanwhile lives until that worker lets go.  Removal detaches
// the item first (cancelled, out of every queue, its connections broken), so
// the worker ends quickly and nothing is reported for it any more.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "Pub/HTTPClient.h"
#include "Pub/XMLTag.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/SyncObjs.h"

class TTransObjectList;
class TTransTask;
class TTransPixController;
class TFtpSession;
class TFLVItem;
class TGraphic;

// Item states; their texts are GetStateText's.
enum : uint8_t {
  tsWaiting = 0,
  tsMakingThumbnail = 1,
  tsWaitingTransfer = 2,
  tsConnecting = 3,
  tsUploading = 4,
  tsVerifying = 5,
  tsNoId = 6,
  tsNoConnection = 7,
  tsThumbnailFailed = 8,
  tsTransferError = 9,
  tsVerifyFailed = 10,
  tsTooSmall = 11,
  tsRepeated = 12,
  tsUserStopped = 13,
  tsDecodeError = 14,
  tsDownloading = 15,
  tsDecoding = 16,
  tsDownloaded = 17,
  tsUploaded = 18,
  tsSaveError = 19,
  tsEncoding = 20,
  tsEncodeError = 21,
};

// How far an item has come; decides the queue it goes to.
enum : uint8_t {
  sgNew = 0,          // needs server information
  sgInAlbum = 1,      // the album holds it already
  sgServerInfo = 2,   // needs preparation
  sgPrepared = 3,     // needs the transfer (downloads: listed)
  sgTransferred = 4,  // needs verification
  sgDownloaded = 5,   // needs decoding
  sgComplete = 6,
};

enum : uint8_t { rsActive = 0, rsStopped = 2, rsCancelled = 3 };
enum : uint8_t { trCompleted = 1, trFailed = 2 };
enum : uint8_t { tdUpload = 0, tdDownload = 1 };
enum : uint8_t { skPictures = 0, skVideos = 1 };
enum : uint8_t { utThumbnailOnly = 0, utLargePix = 1, utOriginalPix = 2 };

// The text of a state ("等待..." ...); empty for other values.
WideString TransStateText(uint8_t State);
// "上传", "下载", empty for other values.
WideString TransDirectionText(uint8_t Direction);
// Every "%s" of Pattern replaced by the next argument, as it stands; any
// other "%" and the arguments' own characters are left alone.
AnsiString FillLinkPattern(const AnsiString& Pattern, std::initializer_list<AnsiString> Args);
// The rounded percentage the panes show: (Done + Part) of Total (100 when
// Total is not positive); 0 above 100.
int32_t TransPercent(int64_t DoneSize, int64_t PartPos, int64_t TotalSize);

// ---- the readers and writers the item kinds share ----
// An attribute of a reply element as a 64-bit number; -1 when missing or not
// a number.
int64_t ReplyNumber(const TXMLTag* Element, const char16_t* Name);
// The unsigned decimal of the number's absolute value (names and ids).
AnsiString AbsNumberText(int64_t Value);
// A random number below 65536, for a suffix a reply leaves out.
AnsiString RandomSuffix();
// A child with the text; none for an empty text.
void AddTextTag(TXMLTag* Parent, const WideString& Name, const WideString& Text);

class TTransObject : public TObject {
public:
  explicit TTransObject(TTransObjectList* AList);
  ~TTransObject() override;
  TTransObject(const TTransObject&) = delete;
  TTransObject& operator=(const TTransObject&) = delete;

  // ---- the operations of the item kinds ----
  virtual bool Verify(THTTPClient* Client, int32_t Attempts);
  // The progress rule (see TransPix.cpp); raises EAbort once the item is
  // stopped or cancelled, which ends a running transfer.
  virtual void DoProgress(TObject* Sender, int64_t Position, int64_t Total);
  virtual void LoadServerInfo(const TXMLTag* Element);
  virtual bool Transfer() = 0;
  virtual bool Prepare();
  virtual void MakeFileNames();
  // State 13 while active, then stopped unless cancelled.  The kinds break
  // the connections a worker is blocked in.
  virtual void Stop();

  // ---- references ----
  void AddRef() { FRefs.fetch_add(1, std::memory_order_relaxed); }
  // Frees the item with its last reference.
  void ReleaseRef();
  int32_t RefCount() const { return FRefs.load(); }
  // Cancelled, out of every worker queue and connections broken: what a
  // removal from the list does before the list lets go of the item.
  void Detach();

  // ---- state ----
  void SetState(uint8_t AState);
  bool IsRunnable() const { return RunStatus.load() == rsActive; }
  void SetBusy(int32_t Value);
  void Reset();
  void ClearRunStatus();
  // Cancelled and removed from its list.  On the main thread it first waits
  // (serving the workers' synchronised calls) while a worker is busy with
  // the item, 20000 ms at most; when that passes first the item stays listed.
  void Cancel();
  // Hands the result to the main thread (the calling worker waits) unless
  // the item is stopped or cancelled.
  void PostResult(uint8_t Code);
  // Called while pictures load: raises EAbort once stopped or cancelled.
  void CheckAbort();

  TFtpSession* GetFtpSession();
  // States 3, then 4 on success or 7.
  bool ConnectSession();

  AnsiString GetAlbumId() const;
  WideString GetAlbumName() const;
  AnsiString GetBranch() const;
  TTransPixController* Controller() const;
  WideString GetStateText() const { return TransStateText(State); }
  WideString GetDirectionText() const { return TransDirectionText(Direction); }
  bool CanCancel() const { return State != tsVerifying && State != tsDecoding; }
  bool IsInTransfer() const { return State == tsUploading || State == tsDownloading; }
  int32_t GetPercent() const { return TransPercent(DoneSize, PartPos, TotalSize); }

  // Waits Ms on the clock unless the item is stopped meanwhile; true when the
  // whole pause passed with the item still runnable.
  bool Pause(DWORD Ms);

  // Set by an operation that finished the item when finished items go: the
  // list lets go of the item once its busy scope ends.
  void AskRemoval() { FRemoveWhenIdle = true; }

  TTransObjectList* Owner;
  TTransTask* Task;
  int64_t Id = -1;
  AnsiString Key;
  WideString Title;
  AnsiString ServerPath;
  AnsiString Suffix;
  int64_t SourceSize = 0;
  std::atomic<int64_t> TotalSize{0};
  std::atomic<int64_t> PartPos{0};
  std::atomic<int64_t> DoneSize{0};
  std::atomic<int64_t> LastPos{0};
  std::atomic<bool> Transferred{false};
  std::atomic<bool> Transferring{false};
  std::atomic<uint8_t> State{tsWaiting};
  std::atomic<uint8_t> Stage{sgNew};
  AnsiString ZpsId;
  uint8_t Direction = tdUpload;
  std::atomic<TFtpSession*> Session{nullptr};
  std::unique_ptr<TMemoryStream> Data;
  std::atomic<uint8_t> RunStatus{rsActive};
  uint8_t SessionKind = skPictures;
  std::atomic<uint8_t> ResultCode{0};
  std::atomic<int32_t> Busy{0};

protected:
  // Busy for the life of the scope (scopes of two workers may overlap: a
  // transfer hands the item to verification before it ends); at its end a
  // removal asked for meanwhile happens.  The scope must be the operation's
  // last use of the item.
  class TBusyScope {
  public:
    explicit TBusyScope(TTransObject* AItem) : FItem(AItem) { FItem->EnterBusy(); }
    ~TBusyScope();
    TBusyScope(const TBusyScope&) = delete;
    TBusyScope& operator=(const TBusyScope&) = delete;

  private:
    TTransObject* FItem;
  };
  // The event that stops pauses; set by Stop, reset by Reset.
  TEvent FStopped{true, false};
  // Set while no worker is busy with the item.
  TEvent FNotBusy{true, true};
  // The kinds' own way of breaking their connections (Stop while busy and
  // transferring).
  virtual void AbortConnections() {}
  // The verification the uploads share: the description posted to the
  // service's fill address, Attempts times 5000 ms apart while the item runs;
  // a parsed reply that does not read false completes the item.  Failed
  // attempts are logged with FailText, filled with the title, album id,
  // album name, branch and id, and the item gets state 10.
  bool VerifyWith(THTTPClient* Client, int32_t Attempts, const TXMLTag* Description, const AnsiString& Url,
                  const char16_t* FailText);
  // An upload whose data went out: its verification is queued.
  void QueueVerify();
  // What the service's answer to an upload's registration says for every
  // kind: the ids, the suffix (a random one when left out), the folder on
  // the server and whether the item is there already.
  void LoadUploadReply(const TXMLTag* Reply, int64_t& NewId, bool& IsRepeat);

private:
  void EnterBusy();
  void LeaveBusy();
  void DoResult();
  std::mutex FBusyLock;
  std::atomic<int32_t> FRefs{1};
  std::atomic<bool> FRemoveWhenIdle{false};
  std::atomic<bool> FDetached{false};
};

class TTransPix : public TTransObject {
public:
  explicit TTransPix(TTransObjectList* AList);
  void MakeFileNames() override;

  WideString ThumbName, NormalName, LargeName;
  AnsiString NormalType, LargeType;
  bool LargeExists = false;
};

class TTransVideo : public TTransObject {
public:
  explicit TTransVideo(TTransObjectList* AList);
};

// ---- picture upload -------------------------------------------------------------

class TUploadPix : public TTransPix {
public:
  explicit TUploadPix(TTransObjectList* AList);
  ~TUploadPix() override;

  void InitTypes();
  void SetSourceStream(TStream* Stream);
  void LoadServerInfo(const TXMLTag* Element) override;
  bool Prepare() override;
  bool Transfer() override;
  bool Verify(THTTPClient* Client, int32_t Attempts) override;
  void DoProgress(TObject* Sender, int64_t Position, int64_t Total) override;
  // The picture's description; the caller frees it.
  std::unique_ptr<TXMLTag> BuildUploadXML() const;

  // The prepared parts; Normal and Large may be Data itself (the source
  // bytes as they are), the others are the item's own.
  TStream* ThumbStream = nullptr;
  TStream* NormalStream = nullptr;
  TStream* LargeStream = nullptr;
  int64_t NewId = -1;
  WideString SourceFile;
  WideString AltSource;
  AnsiString LinkUrl, LinkUrlOriginal;
  AnsiString PhotoDate;
  AnsiString CameraMaker, CameraModel;
  int32_t NormalWidth = 0, NormalHeight = 0;
  int32_t OrigWidth = 0, OrigHeight = 0;
  bool IsRepeat = false;
  bool ExifExist = false;
  bool KeepLarge = false;
  bool KeepOriginal = false;
  bool CheckRemote = false;
  uint8_t UploadType = utThumbnailOnly;
  uint8_t PartIndex = 0;
  int64_t PartOffsets[3] = {0, 0, 0};
  std::unique_ptr<THTTPClient> HttpClient;

protected:
  void AbortConnections() override;

private:
  struct TPart {
    TStream*& Stream;
    std::unique_ptr<TStream>& Own;
  };
  bool BuildPictures(bool OnlyLarge);
  std::unique_ptr<TGraphic> LoadPicture(const WideString& File, bool ThroughData);
  bool ReadPhotoFacts();
  // Makes one image of Graphic into the part (or points it at Data); false
  // when nothing came out.  Reduced, when given, is the same picture decoded
  // smaller, which scaling may draw from.  Raises on errors, with the part
  // cleared.
  bool MakeImage(TGraphic* Graphic, TGraphic* Reduced, TPart Part, int32_t MaxW, int32_t MaxH, bool AsIs,
                 bool Upright, int Role, uint8_t& Kind);
  bool FtpWay();
  bool HttpWay();
  bool PostForm();
  THTTPClient* EnsureHttpClient();
  std::unique_ptr<TStream> FThumbOwn, FNormalOwn, FLargeOwn;
  std::mutex FClientLock;
};

// ---- picture download -----------------------------------------------------------

class TDownloadPix : public TTransPix {
public:
  explicit TDownloadPix(TTransObjectList* AList);
  ~TDownloadPix() override;

  void LoadServerInfo(const TXMLTag* Element) override;
  bool Transfer() override;
  bool Decode();
  void DoProgress(TObject* Sender, int64_t Position, int64_t Total) override;

  std::unique_ptr<THTTPClient> HttpClient;
  WideString Target;
  WideString TargetExt;
  WideString HttpPath;
  bool SaveAsGiven = false;
  bool NameByTitle = false;
  uint8_t SourceKind = 0, TargetKind = 0;
  WideString LocalFile;
  uint8_t PartIndex = 0;
  int64_t PartOffsets = 0;
  int64_t StartOffset = 0;

protected:
  void AbortConnections() override;

private:
  bool Fetch(const AnsiString& Url, bool& NotFound);
  bool SaveData();
};

// ---- video upload ---------------------------------------------------------------

class TUploadVideo : public TTransVideo {
public:
  explicit TUploadVideo(TTransObjectList* AList);
  ~TUploadVideo() override;

  void LoadServerInfo(const TXMLTag* Element) override;
  bool Prepare() override;
  void StartEncode();
  bool EncodeProgress(TFLVItem* AJob, int32_t Kind, int64_t Position, int64_t Total);
  bool Transfer() override;
  bool Verify(THTTPClient* Client, int32_t Attempts) override;
  void SetMaxLength(int64_t Value);
  void DoProgress(TObject* Sender, int64_t Position, int64_t Total) override;
  void Stop() override;
  void MakeFileNames() override;
  std::unique_ptr<TXMLTag> BuildUploadXML() const;

  WideString FlvFile;
  WideString SourceVideo;
  WideString VideoName;
  WideString CoverNamePattern;
  AnsiString LinkUrl;
  AnsiString VideoType = "flv";
  int64_t NewId = -1;
  bool IsRepeat = false;
  int64_t Length = 0;
  std::unique_ptr<TFLVItem> Job;
  // Set when the encoding ends (either way) or the item stops; a worker
  // waits for it while the encoder runs.
  std::unique_ptr<TEvent> EncodeEvent;
  std::atomic<bool> EncodeStarted{false};
  std::atomic<bool> EncodeFinished{false};
  uint8_t PartIndex = 0;
  int64_t PartOffsets[2] = {0, 0};

protected:
  void AbortConnections() override;

private:
  void EncodeFinishedStep();
  void DeleteTempFlv();
  // A worker waits for the encoding (else it ran on the main thread and the
  // item goes on by itself when it ends).
  std::atomic<bool> FWorkerWaits{false};
};
