// The video upload item: the encoding job runs first (started on the main
// thread, followed through its progress reports), then the cover shots and
// the video go to a video file server by FTP, and the service registers the
// video.
#include "Pub/WideFileFunc.h"
#include "Pub/XMLParserInterface.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumClasses.h"
#include "albums/model/AlbumRes.h"
#include "albums/transfer/FLVItem.h"
#include "albums/transfer/FtpSession.h"
#include "albums/transfer/TransPixController.h"
#include "albums/transfer/TransTask.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"

TUploadVideo::TUploadVideo(TTransObjectList* AList)
    : TTransVideo(AList), EncodeEvent(std::make_unique<TEvent>(false, false)) {
  Direction = tdUpload;
}

TUploadVideo::~TUploadVideo() {
  RunStatus = rsCancelled;
  EncodeEvent->SetEvent();
  // the encoder may not call into a freed item
  if (Job) Job->OnProgress = nullptr;
}

// For Id 12, suffix "ab" and type "flv" this gives "12_ab_%s.jpg" and "12_ab.flv". Id, Suffix and
// VideoType must be settled before the call.
void TUploadVideo::MakeFileNames() {
  AnsiString base = AbsNumberText(Id) + "_" + Suffix;
  // the cover number takes the last "%s"; the suffix is never a pattern
  CoverNamePattern = AnsiToWide(base + "_%s.jpg");
  VideoName = AnsiToWide(base + "." + VideoType);
}

// The video type is settled before the link and the file names, since both are built from it. A
// reply without a type keeps the one already set, and "flv" stands in only when there is none. A
// null element changes nothing.
void TUploadVideo::LoadServerInfo(const TXMLTag* E) {
  if (!E) return;
  LoadUploadReply(E, NewId, IsRepeat);
  AnsiString t = WideToAnsi(E->GetAttribute(u"video_type"));
  if (!t.empty()) VideoType = t;
  if (VideoType.empty()) VideoType = "flv";
  LinkUrl = WideToAnsi(E->GetAttribute(u"link_url"));
  if (Id > 0) LinkUrl = FillLinkPattern(LinkUrl, {Suffix, VideoType});
  MakeFileNames();
  ZpsId = WideToAnsi(E->GetAttribute(u"zvs_id"));
  if (Id == -1) SetState(tsNoId);
}

void TUploadVideo::SetMaxLength(int64_t Value) {
  if (Job) Job->MaxLength = Value;
}

// PartIndex picks the slot: 0 while covers are sent, 1 for the video. Transfer hands the same
// slots to UploadFile as offsets.
void TUploadVideo::DoProgress(TObject* Sender, int64_t Position, int64_t Total) {
  if (PartIndex < 2) PartOffsets[PartIndex] = Position;
  TTransObject::DoProgress(Sender, Position, Total);
}

void TUploadVideo::Stop() {
  TTransObject::Stop();
  // a worker waiting for an encoder that went silent goes on
  EncodeEvent->SetEvent();
}

void TUploadVideo::AbortConnections() {
  // Session is read once, so the test and the call use the same pointer.
  if (TFtpSession* s = Session) s->Interrupt();
}

void TUploadVideo::DeleteTempFlv() {
  // the user's own FLV file carries the title as its name and stays
  if (WideFileExists(FlvFile) && WideExtractFileName(FlvFile) != Title) WideDeleteFile(FlvFile);
}

void TUploadVideo::EncodeFinishedStep() {
  // Without an FLV file there is nothing to announce, except for a negative Id, which sends no
  // file and still moves on to waiting.
  if (!WideFileExists(FlvFile) && Id >= 0) return;
  SetState(tsWaitingTransfer);
  if (Job) Length = Job->CutEnd - Job->CutStart;
  // An FLV of 5000 bytes with covers of 300 and 200 bytes gives a total of 5500; cover files that
  // do not exist add nothing.
  int64_t total = WideFileExists(FlvFile) ? WideGetFileSize(FlvFile) : 0;
  if (Job)
    for (const WideString& c : Job->CoverFiles)
      if (!c.empty() && WideFileExists(c)) total += WideGetFileSize(c);
  TotalSize = total;
}

// True means that the item is ready for Transfer or, on the main thread, only that the encoder has
// started. In that second case Stage is left alone until the finishing report arrives in
// EncodeProgress.
bool TUploadVideo::Prepare() {
  TBusyScope busy(this);
  if (!IsRunnable()) return false;
  PartPos = 0;
  DoneSize = 0;
  if (IsRepeat) {
    SetState(tsRepeated);
    return false;
  }
  if (WideFileExists(FlvFile) || Id < 0) {
    EncodeFinishedStep();
    Stage = sgPrepared;
    return true;
  }
  SetState(tsEncoding);
  bool result = true;
  if (Job) {
    Job->OnProgress = [this](TFLVItem* J, int32_t K, int64_t P, int64_t T) { return EncodeProgress(J, K, P, T); };
    // The main thread must not block on the event, so it starts the encoder itself and returns.
    if (IsMainThread()) {
      result = Job->EncodeToFLV() == 0;
      Length = Job->CutEnd - Job->CutStart;
      return result;
    }
    // An earlier Stop may have left the event set, which would end the wait below at once. The
    // flags are also set before the start, because reports may arrive from then on and
    // EncodeProgress chooses by FWorkerWaits whether to wake a worker or queue the transfer.
    EncodeEvent->ResetEvent();
    FWorkerWaits = true;
    EncodeStarted = false;
    EncodeFinished = false;
    TThread::Synchronize(nullptr, [this] { StartEncode(); });
    // a stop after this look sets the event, one before it is seen here
    if (IsRunnable()) EncodeEvent->WaitFor(INFINITE);
    FWorkerWaits = false;
    // Waking does not mean success: a failed start, an encoding error and a stop set the event
    // too, so the flags decide.
    result = EncodeStarted && EncodeFinished && IsRunnable();
    if (result) {
      Stage = sgPrepared;
      SetState(tsWaitingTransfer);
    } else {
      DeleteTempFlv();
      // A state other than tsEncoding was set by a report or a stop and is kept.
      if (State == tsEncoding) SetState(tsEncodeError);
    }
  }
  return result;
}

// Runs on the main thread through Synchronize, so EncodeStarted is settled when Prepare continues.
// Codes 1 to 4 are logged as 1101 to 1104; a missing job counts as 3.
void TUploadVideo::StartEncode() {
  int32_t code = Job ? Job->EncodeToFLV() : 3;
  EncodeStarted = Job && code == 0;
  if (!EncodeStarted) {
    if (code >= 1 && code <= 4 && SysLogin)
      SysLogin->SendServerLog(3, 1100 + code, ltError, Format(u"视频编码失败,Code=%d", {code}), AnsiString(),
                              "127.0.0.1", 0);
    // No report follows a failed start, so without this the worker would wait forever.
    EncodeEvent->SetEvent();
  }
}

// Kind 0 is a failure, 2 the end, and other values are progress. Once the item is stopped or
// cancelled, even a finishing report takes the failure path: the state becomes an error and the
// temporary file goes.
bool TUploadVideo::EncodeProgress(TFLVItem*, int32_t Kind, int64_t Position, int64_t Total) {
  EncodeFinished = Kind == 2;
  uint8_t r = RunStatus;
  if (Kind != 0 && r != rsStopped && r != rsCancelled) {
    if (Kind == 2) {
      // Length and total size are filled in before the event is set, so the woken worker finds
      // them complete.
      EncodeFinishedStep();
      if (FWorkerWaits) {
        EncodeEvent->SetEvent();
      } else if (TTransPixController* c = Controller()) {
        // encoded on the main thread: nobody waits, the item goes on itself
        Stage = sgPrepared;
        c->QueueTransfer(this);
      }
    } else {
      try {
        DoProgress(nullptr, Position, Total);
      } catch (const EAbort&) {
        return false;
      }
    }
    return true;
  }
  SetState(tsEncodeError);
  EncodeFinished = false;
  DeleteTempFlv();
  EncodeEvent->SetEvent();
  return false;
}

bool TUploadVideo::Transfer() {
  TBusyScope busy(this);
  if (!IsRunnable()) return false;
  PartPos = 0;
  DoneSize = 0;
  LastPos = 0;
  GetFtpSession();
  // This return posts no result, unlike a failure further down: the transfer already running
  // reports for itself.
  if (Transferring || Title.empty()) return false;
  Transferring = true;
  Transferred = false;
  bool ok = false;
  try {
    // A negative Id has no file to send and goes straight to verification, where BuildUploadXML
    // names the video by NewId.
    if (Id < 0) {
      SetState(tsUploading);
      Transferred = true;
      QueueVerify();
      Pause(200);
      ok = true;
    } else if (ConnectSession()) {
      TFtpSession* s = Session;
      PartIndex = 0;
      // Stays true when there are no covers, so only a cover that fails to upload holds back the
      // video.
      bool covers = true;
      if (Job)
        for (int n = 0; n < 3 && covers; ++n) {
          const WideString& f = Job->CoverFiles[n];
          if (f.empty() || !WideFileExists(f)) continue;
          WideString remote = CoverNamePattern;
          // The last "%s" is replaced because the suffix may contain one as well. Covers 0, 1 and
          // 2 become "12_ab_s.jpg", "12_ab_1.jpg" and "12_ab_2.jpg".
          size_t at = remote.rfind(u"%s");
          if (at != WideString::npos) remote.replace(at, 2, n == 0 ? WideString(u"s") : IntToStr(n));
          // The covers share slot 0; uncleared, it would hand the previous cover's position to the
          // next one.
          PartOffsets[0] = 0;
          covers = s->UploadFile(f, WideToAnsi(remote), 3, PartOffsets[0]);
        }
      if (covers && WideFileExists(FlvFile)) {
        PartIndex = 1;
        ok = s->UploadFile(FlvFile, WideToAnsi(VideoName), 3, PartOffsets[1]);
        if (ok) {
          Transferred = true;
          QueueVerify();
        }
      }
    }
  } catch (const EAbort&) {
    ok = false;
  } catch (...) {
    ok = false;
    SetState(tsTransferError);
  }
  // An abort or a refused upload sets no state of its own, so a state still at tsUploading becomes
  // an error here, while one set meanwhile is kept.
  if (!ok && State == tsUploading) SetState(tsTransferError);
  Transferring = false;
  if (!ok) PostResult(trFailed);
  return ok;
}

std::unique_ptr<TXMLTag> TUploadVideo::BuildUploadXML() const {
  auto r = std::make_unique<TXMLTag>(u"fotarin");
  AddTextTag(r.get(), u"album_id", AnsiToWide(GetAlbumId()));
  AddTextTag(r.get(), u"branch", AnsiToWide(GetBranch()));
  TXMLTag* v = r->AddTag(u"video");
  v->SetAttribute(u"id", AnsiToWide(Id < 0 ? AbsNumberText(NewId) : AbsNumberText(Id)));
  AddTextTag(v, u"suffix", AnsiToWide(Suffix));
  if (!Title.empty()) v->AddBasicTag(u"title", Title, true);
  if (!SourceVideo.empty()) v->AddBasicTag(u"local_path", SourceVideo, true);
  AddTextTag(v, u"size", AnsiToWide(std::to_string(SourceSize)));
  AddTextTag(v, u"video_type", AnsiToWide(VideoType));
  AddTextTag(v, u"length", AnsiToWide(std::to_string(Length)));
  return r;
}

bool TUploadVideo::Verify(THTTPClient* Client, int32_t Attempts) {
  TBusyScope busy(this);
  // The temporary XML tree lives until the whole call has returned, so the raw pointer stays valid
  // throughout VerifyWith.
  return VerifyWith(Client, Attempts, BuildUploadXML().get(), AlbumUrl(TAlbumUrl::VideoUploadFill),
                    u"上传视频验证失败, Title=%s, AlbumId=%s, AlbumName=%s, Branch=%s, PixID=%d");
}
