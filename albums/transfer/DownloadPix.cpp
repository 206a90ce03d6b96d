// The picture download item: one picture of an album fetched over HTTP (with
// resume by Range and the fall-back from the large to the normal file),
// converted to the type the user asked for and saved.
#include "Pub/GPGraphics.h"
#include "Pub/GraphicUtils.h"
#include "Pub/Jpeg2k.h"
#include "Pub/WideFileFunc.h"
#include "albums/model/AlbumClasses.h"
#include "albums/transfer/FtpSession.h"
#include "albums/transfer/TransPixController.h"
#include "albums/transfer/TransTask.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"

namespace {

// One plain name component: no separators, no control or reserved
// characters, never "." or "..".
WideString CleanComponent(const WideString& Name) {
  // "a/b:c. " becomes "abc": forbidden characters are dropped, then trailing dots and spaces,
  // which Windows would not keep in a file name. This also turns "." and ".." into an empty name,
  // so callers need a fallback.
  WideString r;
  for (char16_t c : Name)
    if (c >= 32 && std::u16string_view(u"\"*/:<>?\\|").find(c) == std::u16string_view::npos) r += c;
  while (!r.empty() && (r.back() == u' ' || r.back() == u'.')) r.pop_back();
  size_t lead = r.find_first_not_of(u' ');
  r = lead == WideString::npos ? WideString() : r.substr(lead);
  return r;
}

// Writes into Data from the download's offset; a server that ignored the
// Range (200 instead of 206) sends the whole file, which then starts again
// at the beginning instead of landing behind the part already there.
class TRangeTarget : public TStream {
public:
  // AStart is a reference to the item's StartOffset, so resetting it here also corrects the
  // progress count. Data and client must outlive the target.
  TRangeTarget(TMemoryStream* AData, THTTPClient* AClient, int64_t& AStart, bool Ranged)
      : FData(AData), FClient(AClient), FStart(AStart), FRanged(Ranged) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    // The status is looked at on the first write because the response headers have been read by
    // then. With 3000 bytes held and a 200 answer, the buffer is emptied and the count starts from
    // 0 again; a 206 answer continues at 3000.
    if (FFirst) {
      FFirst = false;
      if (FRanged && FClient->StatusCode == 200) {
        FData->SetSize(0);
        FData->SetPosition(0);
        FStart = 0;
      }
    }
    return FData->Write(Buffer, Count);
  }
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override { return FData->Seek(Offset, Origin); }
  void SetSize(int64_t NewSize) override { FData->SetSize(NewSize); }

private:
  TMemoryStream* FData;
  THTTPClient* FClient;
  int64_t& FStart;
  bool FRanged;
  bool FFirst = true;
};

// Data into File through a new file beside it: the earlier file stays when
// anything fails.
bool ReplaceFile(const WideString& File, const std::function<void(TStream*)>& Write) {
  WideString dir = WideExtractFileDir(File);
  // The temporary file lies in the target's own folder, so the final move stays on one volume and
  // is a rename, not a copy.
  WideString temp = WideGetTempFileName(dir.empty() ? WideString(u".") : dir, u"dl", 0);
  if (temp.empty()) return false;
  try {
    {
      // The inner block closes the stream before the move; an exclusively opened file could not be
      // renamed.
      TFileStream out(temp, fmOpenWrite | fmShareExclusive);
      Write(&out);
    }
    if (WideMoveFile(temp, File, MOVEFILE_REPLACE_EXISTING)) return true;
  } catch (...) {
  }
  // Reached when writing threw or the move failed: only the temporary file is removed.
  WideDeleteFile(temp);
  return false;
}

}  // namespace

TDownloadPix::TDownloadPix(TTransObjectList* AList) : TTransPix(AList) {
  // A download needs no preparation of its own, so the item starts out ready for the transfer
  // queue.
  Direction = tdDownload;
  State = tsWaitingTransfer;
  Stage = sgPrepared;
}

TDownloadPix::~TDownloadPix() = default;

void TDownloadPix::LoadServerInfo(const TXMLTag* E) {
  if (!E) return;
  int64_t id = 0;
  // An unreadable id becomes 0, which Transfer refuses to fetch.
  if (!TryStrToInt64(WideToAnsi(Trim(E->GetAttribute(u"id"))), id)) id = 0;
  // The sign is dropped: -125 and 125 name the same picture.
  Id = id < 0 ? -id : id;
  Suffix = WideToAnsi(E->GetAttribute(u"suffix"));
  Title = E->GetAttribute(u"title");
  ServerPath = WideToAnsi(E->GetAttribute(u"path"));
  NormalType = WideToAnsi(E->GetAttribute(u"pix_normal_type"));
  // Missing types get defaults before MakeFileNames runs, because Transfer derives the picture
  // kinds from them.
  if (NormalType.empty()) NormalType = "jpg";
  LargeType = WideToAnsi(E->GetAttribute(u"pix_large_type"));
  if (LargeType.empty()) LargeType = "jp2";
  MakeFileNames();
  ZpsId = WideToAnsi(E->GetAttribute(u"zps_id"));
  int64_t size = 0;
  SourceSize = TryStrToInt64(WideToAnsi(Trim(E->GetAttribute(u"size"))), size) ? size : 0;
  HttpPath = E->GetAttribute(u"http_path");
  LargeExists = ReadXMLBool(E->GetAttribute(u"is_largeimg_exist"), false);
}

void TDownloadPix::AbortConnections() {
  if (HttpClient) HttpClient->Abort();
}

void TDownloadPix::DoProgress(TObject* Sender, int64_t Position, int64_t Total) {
  // Position and Total count this request only. Resuming at 3000 with 7000 bytes to come, a
  // Position of 1000 gives PartOffsets 4000 and a total of 10000. PartOffsets is also where the
  // next Fetch resumes.
  PartOffsets = Position + StartOffset;
  if (TotalSize == 0) TotalSize = Total + StartOffset;
  TTransObject::DoProgress(Sender, Position + StartOffset, Total + StartOffset);
}

bool TDownloadPix::Fetch(const AnsiString& Url, bool& NotFound) {
  NotFound = false;
  if (!Data) Data = std::make_unique<TMemoryStream>();
  // Set before the request starts, since both the progress count and the range target read it
  // while data arrives.
  StartOffset = PartOffsets;
  Data->SetPosition(PartOffsets);
  TRangeTarget target(Data.get(), HttpClient.get(), StartOffset, PartOffsets > 0);
  bool ok = HttpClient->GetStream(Url, &target, 0, PartOffsets, true);
  // A 404 is told apart from other failures because repeating the request would not help; Transfer
  // then tries the normal file or gives up.
  NotFound = !ok && HttpClient->StatusCode == 404;
  return ok;
}

// Fetches the picture into Data and hands it to the decode queue, or leaves it there when decoding
// is off. PartOffsets is not reset at the start, so a transfer begun again continues where the
// last one broke off.
bool TDownloadPix::Transfer() {
  TBusyScope busy(this);
  if (!IsRunnable()) return false;
  LastPos = 0;
  PartPos = 0;
  DoneSize = 0;
  if (Transferring || Id == 0) return false;
  // made before the transfer shows: a stop breaks the client of a running one
  if (!HttpClient) HttpClient.reset(SysLogin ? SysLogin->CreateHttpClient() : new THTTPClient());
  TotalSize = 0;
  Transferring = true;
  Transferred = false;
  SetState(tsDownloading);
  bool ok = false;
  AnsiString url;
  TTransPixController* ctl = Controller();
  try {
    // Runs twice at most: only a missing large file asks for another round, and LargeExists is
    // false by then.
    for (bool again = true; again;) {
      again = false;
      bool large = LargeExists;
      AnsiString remote = WideToAnsi(large ? LargeName : NormalName);
      SourceKind = ExtToPictureKind(AnsiToWide(large ? LargeType : NormalType));
      TargetKind = SourceKind;
      // Only JPEG and JPEG 2000 sources are converted. A jp2 source with "bmp" wanted becomes
      // pkBMP; with an extension not listed here it stays JPEG 2000 and TargetExt is changed to
      // match. Other sources keep their kind.
      if (SourceKind == pkJPEG || SourceKind == pkJPEG2000) {
        WideString t = WideLowerCase(TargetExt);
        if (t == u"jpg" || t == u"jpeg" || t == u"jfif") TargetKind = pkJPEG;
        else if (t == u"jp2") TargetKind = pkJPEG2000;
        else if (t == u"bmp") TargetKind = pkBMP;
        else TargetExt = PictureKindToExt(SourceKind);
      } else {
        TargetExt = PictureKindToExt(SourceKind);
      }
      // The file to save: the given one, or one cleaned name component (the
      // title or the remote name) in the target folder.
      if (SaveAsGiven && !Target.empty()) {
        LocalFile = Target;
      } else {
        WideString base = AnsiToWide(remote);
        // The title serves as the name only if it is a valid file name and no other item in the
        // list has the same one; otherwise two pictures would be saved to one file.
        if (NameByTitle && WideIsValidFileName(Title) && !(Owner && Owner->HasSameTitle(this))) base = Title;
        base = CleanComponent(WideChangeFileExt(base, u"." + TargetExt));
        // When cleaning leaves nothing but the extension, the remote name is used.
        if (base.empty() || base == u"." + TargetExt) base = CleanComponent(AnsiToWide(remote));
        LocalFile = Target.empty() ? base : WideIncludeTrailingBackslash(Target) + base;
      }
      url = WideToAnsi(HttpPath) + remote;
      // Asked before fetching, so a picture already on disk costs no download.
      if (!HttpClient->IsRemoteNewer(url, AnsiString(), LocalFile)) {
        // the picture on disk is current
        ok = true;
        Transferred = true;
        // sgComplete keeps the block after the loop from queuing the item for decoding and posting
        // a second result.
        Stage = sgComplete;
        SetState(tsDownloaded);
        PostResult(trCompleted);
        if (ctl && ctl->RemoveFinished) {
          RunStatus = rsCancelled;
          AskRemoval();
        }
        break;
      }
      HttpClient->OnProgress = [this](TObject* Sender, int64_t P, int64_t T) { DoProgress(Sender, P, T); };
      HttpClient->SetAutoReferer(false);
      HttpClient->BufferSize = 8192;
      PartIndex = 0;
      // Up to four attempts with a pause before each but the first; a stop ends the pause and the
      // loop.
      for (int attempt = 0; attempt < 4 && IsRunnable(); ++attempt) {
        if (attempt > 0 && !Pause(5000)) break;
        bool notFound = false;
        ok = Fetch(url, notFound);
        if (ok) break;
        if (notFound) {
          if (large) {
            LargeExists = false;
            // The bytes held belong to the large file, so the normal one must start at 0 with an
            // empty buffer.
            PartOffsets = 0;
            Data->SetSize(0);
            again = true;
          }
          break;
        }
      }
      if (again) continue;
      if (ok) break;
      // A stopped item is not a failed one, so nothing is logged for it.
      if (IsRunnable()) {
        if (SysLogin) SysLogin->LogConnectionError(8, 104, ltError, u"下载照片错误," + AnsiToWide(url), HttpClient.get(), 7);
        SetState(tsTransferError);
      }
      break;
    }
    if (ok && Stage != sgComplete) {
      Stage = sgDownloaded;
      if (Data->Size() > TotalSize && TotalSize > 0) Data->SetSize(TotalSize);
      Data->SetPosition(0);
      // A queued item gets its next state from Decode; without decoding, tsDownloaded is final and
      // the bytes stay in memory.
      if (ctl && ctl->DecodeDownloads) ctl->QueueDecode(this);
      else SetState(tsDownloaded);
      PostResult(trCompleted);
      Transferred = true;
    }
  } catch (const EAbort&) {
    ok = false;
  } catch (...) {
    ok = false;
    SetState(tsTransferError);
  }
  // No way out may leave the item showing tsDownloading, including a stop that arrived as EAbort.
  if (!ok && State == tsDownloading) SetState(tsTransferError);
  Transferring = false;
  return ok;
}

bool TDownloadPix::SaveData() {
  if (!Data || Data->Size() == 0) return false;
  // The transfer and an earlier save leave the position elsewhere, and both the conversion and the
  // plain copy read from the start.
  Data->SetPosition(0);
  if (SourceKind != TargetKind) {
    std::unique_ptr<TGraphic> g(ConvertStreamGraphic(Data.get(), SourceKind, TargetKind));
    if (!g || g->Empty()) return false;
    if (auto* gp = dynamic_cast<TGPGraphic*>(g.get())) gp->SetCompressionQuality(90);
    if (auto* j2 = dynamic_cast<TJPEG2Image*>(g.get())) {
      j2->SetQuality(90);
      // The image is encoded after the quality is set, so that the saved stream has that quality.
      j2->Encode();
    }
    if (!LocalFile.empty()) return ReplaceFile(LocalFile, [&](TStream* S) { g->SaveToStream(S); });
    // Without a file name the converted picture replaces the downloaded bytes in Data, rewound for
    // whoever reads it next.
    Data->SetSize(0);
    g->SaveToStream(Data.get());
    Data->SetPosition(0);
    return true;
  }
  if (LocalFile.empty()) return true;
  // With equal kinds the bytes are copied as received, so nothing is lost to a second compression.
  return ReplaceFile(LocalFile, [&](TStream* S) { S->CopyFrom(Data.get(), Data->Size()); });
}

// Runs from the session's decode queue after Transfer and does the saving. Failures, exceptions
// included, end in tsDecodeError with Stage unchanged; only a completed save reaches sgComplete.
bool TDownloadPix::Decode() {
  TBusyScope busy(this);
  if (!IsRunnable()) return false;
  SetState(tsDecoding);
  bool ok = false;
  try {
    ok = SaveData();
  } catch (...) {
    ok = false;
  }
  if (!ok) {
    SetState(tsDecodeError);
    return false;
  }
  Stage = sgComplete;
  TTransPixController* c = Controller();
  if (c && c->RemoveFinished) {
    // With RemoveFinished set, the item is marked cancelled before its removal is asked for, so it
    // is not run again.
    RunStatus = rsCancelled;
    AskRemoval();
  } else {
    SetState(tsDownloaded);
  }
  return true;
}
