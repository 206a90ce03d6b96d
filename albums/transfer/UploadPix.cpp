// The picture upload item: the reply that names its slot, the preparation of
// the pictures that are sent (thumbnail, normal picture, large picture, photo
// facts), the transfer by FTP or HTTP and the verification.
#include <turbojpeg.h>

#include <climits>
#include <cmath>

#include "Pub/GPGraphics.h"
#include "Pub/XMLParserInterface.h"
#include "Pub/GraphicUtils.h"
#include "Pub/HttpGet.h"
#include "Pub/Jpeg2k.h"
#include "Pub/WideFileFunc.h"
#include "Pub/ZNClasses.h"
#include "Pub/ZNExif.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumClasses.h"
#include "albums/model/AlbumRes.h"
#include "albums/transfer/FtpSession.h"
#include "albums/transfer/ImageFilters.h"
#include "albums/transfer/TransPixController.h"
#include "albums/transfer/TransTask.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

namespace {

// The role tells MakeImage which size fields to fill. It also exempts the thumbnail from the rules
// that keep GIF and PNG sources in their own kind, so a thumbnail is made in the kind its caller
// asks for.
enum { roleThumbnail = 0, roleNormal = 1, roleLarge = 2 };

// The normal box is written for landscape and BoxFor turns it for portraits: 3000 x 4000 gets 540
// x 720 and factor 0.18. The thumbnail box is used with Upright false and stays 120 x 90.
constexpr int32_t NormalBoxW = 720, NormalBoxH = 540;
constexpr int32_t ThumbBoxW = 120, ThumbBoxH = 90;

AnsiString KindExt(uint8_t Kind) { return WideToAnsi(PictureKindToExt(Kind)); }

// The picture's own kind, by its graphic class.
uint8_t KindOf(TGraphic* G) { return G ? GraphicClassToPictureKind(G->ClassType()) : uint8_t(pkNone); }

// The JPEG decoded at the smallest DCT scale that is still at least
// MinW x MinH, as a graphic to draw from; nil when no smaller scale fits or
// the picture is not a plain colour JPEG.
std::unique_ptr<TGraphic> DecodeReduced(const std::vector<uint8_t>& Bytes, int32_t MinW, int32_t MinH) {
  // The decoder takes the length as unsigned long, which has 32 bits on Windows, so a longer
  // buffer is refused before the cast could cut it.
  if (Bytes.empty() || Bytes.size() > ULONG_MAX || MinW <= 0 || MinH <= 0) return nullptr;
  tjhandle tj = tjInitDecompress();
  if (!tj) return nullptr;
  // Frees the decoder handle on every return path below.
  struct Closer {
    tjhandle h;
    ~Closer() { tjDestroy(h); }
  } closer{tj};
  int w, h, sub, cs;
  if (tjDecompressHeader3(tj, Bytes.data(), static_cast<unsigned long>(Bytes.size()), &w, &h, &sub, &cs) != 0)
    return nullptr;
  // Grey and CMYK pictures get nil, which makes the caller scale from the full picture instead.
  if (cs == TJCS_GRAY || cs == TJCS_CMYK || cs == TJCS_YCCK) return nullptr;
  int count = 0;
  tjscalingfactor* fs = tjGetScalingFactors(&count);
  int sw = w, sh = h;
  for (int i = 0; i < count; ++i) {
    if (fs[i].num >= fs[i].denom) continue;
    int tw = TJSCALED(w, fs[i]), th = TJSCALED(h, fs[i]);
    // Both sides must cover the minimum, and the fewest pixels win. For 4000 x 3000 and a minimum
    // of 720 x 540, 1/4 gives 1000 x 750 and is taken, while 1/8 gives 500 x 375 and is too small.
    if (tw >= MinW && th >= MinH && int64_t(tw) * th < int64_t(sw) * sh) {
      sw = tw;
      sh = th;
    }
  }
  if (sw == w && sh == h) return nullptr;
  std::unique_ptr<TGPBitmap> bmp = TGPBitmap::CreateBlank(sw, sh, PixelFormat32bppRGB);
  GpRect r{0, 0, sw, sh};
  BitmapData data{};
  if (GdipBitmapLockBits(bmp->NativeImage, &r, ImageLockModeWrite, PixelFormat32bppPARGB, &data) != Ok) return nullptr;
  int rc = tjDecompress2(tj, Bytes.data(), static_cast<unsigned long>(Bytes.size()),
                         static_cast<unsigned char*>(data.Scan0), sw, data.Stride, sh, TJPF_BGRA, TJFLAG_LIMITSCANS);
  // A warning still leaves a usable picture, for example from slightly damaged data, so only a
  // real error discards it. The result is kept in a variable because the bits must be unlocked on
  // both outcomes.
  bool ok = rc == 0 || tjGetErrorCode(tj) == TJERR_WARNING;
  GdipBitmapUnlockBits(bmp->NativeImage, &data);
  if (!ok) return nullptr;
  auto g = std::make_unique<TJPEGImage>();
  g->TakeImage(std::move(bmp));
  return g;
}

// The factor that fits W x H into the box, 1 when it fits already (also
// turned, with Upright).
double FitFactor(int32_t W, int32_t H, int32_t MaxW, int32_t MaxH, bool AsIs, bool Upright) {
  if (W <= 0 || H <= 0) return 1;
  // Each quotient is capped at 1, so a picture is never enlarged, and the smaller one keeps the
  // proportions: 4000 x 3000 into 720 x 540 gives 0.18, into 120 x 90 gives 0.03.
  double f = std::min(std::min<double>(W, MaxW) / W, std::min<double>(H, MaxH) / H);
  if (AsIs || (W <= MaxW && H <= MaxH) || (Upright && H <= MaxW && W <= MaxH)) f = 1;
  return f;
}

// The box, turned to the picture's orientation with Upright; a side of 0
// takes the picture's own.
void BoxFor(int32_t W, int32_t H, int32_t& MaxW, int32_t& MaxH, bool Upright) {
  if (MaxW == 0) MaxW = W;
  if (MaxH == 0) MaxH = H;
  // A square picture counts as not wider than high, so it turns a landscape box too. That changes
  // nothing for it, as the shorter side of the box limits it either way.
  if (Upright && ((W > H) != (MaxW > MaxH))) std::swap(MaxW, MaxH);
}

// Writes the date with colons, as Exif does, because ReadPhotoFacts stores either this text or the
// Exif one in PhotoDate.
AnsiString PhotoTime(TDateTime T) {
  int y, m, d, hh, mm, ss, ms;
  DecodeDateTime(T, y, m, d, hh, mm, ss, ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", y, m, d, hh, mm, ss);
  return buf;
}

// An explicit choice of the user wins; otherwise the automatic verdict decides. Without a login
// object the answer is FTP.
bool UseHttpWay() {
  if (!SysLogin) return false;
  if (SysLogin->UploadWay == uwFtp) return false;
  if (SysLogin->UploadWay == uwHttp) return true;
  return SysLogin->AutoUploadWay == uwHttp;
}

}  // namespace

TUploadPix::TUploadPix(TTransObjectList* AList) : TTransPix(AList) { Direction = tdUpload; }

TUploadPix::~TUploadPix() {
  // Normal and Large may be Data: only the own streams go.
  ThumbStream = NormalStream = LargeStream = nullptr;
}

// Sets both types again unless both are known already. "A.PNG" gives "png" as the normal type and
// "a.bmp" gives "jpg". These are first values: the server reply and later BuildPictures may
// replace them.
void TUploadPix::InitTypes() {
  if (!NormalType.empty() && !LargeType.empty()) return;
  WideString ext = WideLowerCase(WideExtractFileExt(Title));
  if (!ext.empty() && ext[0] == u'.') ext.erase(0, 1);
  uint8_t kind = ExtToPictureKind(ext);
  AnsiString e = WideToAnsi(ext);
  NormalType = kind == pkGIF || kind == pkPNG ? e : AnsiString("jpg");
  LargeType = UploadType == utLargePix ? AnsiString("jp2") : e;
}

// Copies only what lies after the stream's current position. Data itself is refused as a source,
// since clearing it would destroy what is to be copied. LoadPicture then decodes Data and does not
// open the file.
void TUploadPix::SetSourceStream(TStream* Stream) {
  if (!Stream || Stream == Data.get()) return;
  if (!Data) Data = std::make_unique<TMemoryStream>();
  Data->Clear();
  int64_t left = Stream->Size() - Stream->Position();
  if (left > 0) Data->CopyFrom(Stream, left);
  Data->SetPosition(0);
}

void TUploadPix::LoadServerInfo(const TXMLTag* E) {
  if (!E) return;
  LoadUploadReply(E, NewId, IsRepeat);
  // A type in the reply replaces the one from InitTypes, an empty one keeps it, and the default
  // applies only when neither gave one.
  AnsiString t = WideToAnsi(E->GetAttribute(u"pix_normal_type"));
  if (!t.empty()) NormalType = t;
  if (NormalType.empty()) NormalType = "jpg";
  t = WideToAnsi(E->GetAttribute(u"pix_large_type"));
  if (!t.empty()) LargeType = t;
  if (LargeType.empty()) LargeType = "jp2";
  LinkUrl = WideToAnsi(E->GetAttribute(u"link_url"));
  LinkUrlOriginal = WideToAnsi(E->GetAttribute(u"link_url_original"));
  // The address of the original is derived while LinkUrl is still an unfilled pattern, by putting
  // "_b" before the last dot: "x.jpg" becomes "x_b.jpg". Both are filled afterwards, each with its
  // own type, so the types must be settled first.
  if (LinkUrlOriginal.empty()) {
    size_t dot = LinkUrl.rfind('.');
    if (dot != AnsiString::npos) LinkUrlOriginal = LinkUrl.substr(0, dot) + "_b" + LinkUrl.substr(dot);
  }
  LinkUrl = FillLinkPattern(LinkUrl, {Suffix, NormalType});
  LinkUrlOriginal = FillLinkPattern(LinkUrlOriginal, {Suffix, LargeType});
  MakeFileNames();
  ZpsId = WideToAnsi(E->GetAttribute(u"zps_id"));
  LargeExists = ReadXMLBool(E->GetAttribute(u"is_largeimg_exist"), false);
  if (Id == -1) SetState(tsNoId);
}

void TUploadPix::DoProgress(TObject* Sender, int64_t Position, int64_t Total) {
  // The position is kept per part. FtpWay sets PartIndex before each upload and hands the matching
  // entry to UploadStream. Transfer does not reset these entries when it starts.
  if (PartIndex < 3) PartOffsets[PartIndex] = Position;
  TTransObject::DoProgress(Sender, Position, Total);
}

// ---- preparation -------------------------------------------------------------------

bool TUploadPix::Prepare() {
  TBusyScope busy(this);
  if (!IsRunnable()) return false;
  // A repeated picture needs no transfer. False is returned here without posting a failure, so
  // false from Prepare does not by itself mean an error.
  if (IsRepeat) {
    SetState(tsRepeated);
    Stage = sgInAlbum;
    return false;
  }
  // Streams left from an earlier preparation are used again. An item with a negative Id may be
  // ready with the large picture alone, since the other two are not always sent for it.
  bool ready = (NormalStream && ThumbStream) || (Id < 0 && LargeStream && KeepLarge);
  if (!ready) {
    CheckRemote = false;
    if (Id < 0) {
      uint8_t kind = FilePictureKind(SourceFile);
      // For an item the service holds already, this decides whether thumbnail and normal picture
      // are made again. A PNG whose NormalType is "jpg" sets CheckRemote, one with "png" does not;
      // a GIF always does.
      if (kind == pkGIF) CheckRemote = true;
      else if (kind == pkPNG || kind == pkIcon || kind == pkWMF || kind == pkEMF)
        CheckRemote = NormalType != KindExt(kind);
      // Nothing has to be sent, so no picture is decoded and no stream exists. Both transfer ways
      // then go straight to the verification, because their result starts as true for a negative
      // Id.
      if (!CheckRemote && (!KeepLarge || LargeExists)) return true;
    }
    SetState(tsMakingThumbnail);
    bool ok = BuildPictures(Id < 0 && !CheckRemote);
    // Runs after BuildPictures because that is what loads Data from the file, and it leaves Data
    // rewound, which matters when Data itself is one of the parts to send.
    ExifExist = ReadPhotoFacts();
    if (!ok) {
      // a picture that cannot be made is a failed upload, whatever the
      // reason (no picture class for the source included)
      if (IsRunnable()) {
        // An item that is no longer runnable keeps the state BuildPictures gave it and posts no
        // failure.
        SetState(tsThumbnailFailed);
        PostResult(trFailed);
      }
      return false;
    }
    int64_t total = 0;
    for (TStream* s : {NormalStream, ThumbStream, LargeStream})
      if (s) total += s->Size();
    TotalSize = total;
  }
  Stage = sgPrepared;
  SetState(tsWaitingTransfer);
  return true;
}

// The graphic class follows from the file extension, not from the content; an unknown extension
// gives nil. With ThroughData the file's bytes stay in Data, where an as-is part and
// ReadPhotoFacts use them later.
std::unique_ptr<TGraphic> TUploadPix::LoadPicture(const WideString& File, bool ThroughData) {
  if (File.empty()) return nullptr;
  WideString ext = WideExtractFileExt(File);
  if (!ext.empty() && ext[0] == u'.') ext.erase(0, 1);
  TGraphicClass cls = TPicture::FindGraphicClass(ext);
  if (!cls) return nullptr;
  if (cls->InheritsFrom(&TIcon::ClassRef)) cls = &TICONImage::ClassRef;
  else if (cls->InheritsFrom(&TBitmap::ClassRef)) cls = &TBMPImage::ClassRef;
  if (!cls->Create) return nullptr;
  std::unique_ptr<TGraphic> g(cls->Create());
  CheckAbort();
  if (ThroughData) {
    if (Data) {
      if (SourceSize == 0) SourceSize = Data->Size() - Data->Position();
    } else {
      auto m = std::make_unique<TMemoryStream>();
      TWideFileStream f(File, fmOpenRead | fmShareDenyNone);
      // read straight into the store: a camera picture is megabytes
      int64_t size = f.Size();
      if (size > 0) {
        m->SetSize(size);
        f.ReadBuffer(m->Memory(), size);
      }
      // Data is set only after the whole file was read, so a read error leaves it empty instead of
      // half filled.
      Data = std::move(m);
      Data->SetPosition(0);
    }
    g->LoadFromStream(Data.get());
  } else {
    g->LoadFromFile(File);
  }
  CheckAbort();
  return g;
}

// Makes one picture and leaves it in Part, true when there are bytes to send. Kind comes in as the
// wanted kind and goes out as the one really made, so callers take the file type from it
// afterwards. A box of 0 x 0 means the picture's own size.
bool TUploadPix::MakeImage(TGraphic* Graphic, TGraphic* Reduced, TPart Part, int32_t MaxW, int32_t MaxH, bool AsIs,
                           bool Upright, int Role, uint8_t& Kind) {
  try {
    CheckAbort();
    int32_t W = Graphic->Width(), H = Graphic->Height();
    BoxFor(W, H, MaxW, MaxH, Upright);
    uint8_t source = KindOf(Graphic);
    std::unique_ptr<TGraphic> produced;
    TGraphic* result = nullptr;
    bool scale = true;
    if (Role != roleThumbnail && source == pkGIF) {
      // animated or not, the GIF goes as it is
      Kind = pkGIF;
      result = Graphic;
      scale = false;
    } else if (Role != roleThumbnail && source == pkPNG) {
      // A PNG is never sent as its source bytes: it is scaled if it is too big for the box and
      // saved as PNG again.
      Kind = pkPNG;
      AsIs = false;
    } else if (Role != roleThumbnail && (source == pkWMF || source == pkEMF)) {
      // Overrides the kind asked for, so a large picture made from a metafile becomes JPEG even
      // though the caller passed JPEG 2000.
      Kind = pkJPEG;
    }
    if (scale) {
      double f = FitFactor(W, H, MaxW, MaxH, AsIs, Upright);
      // The source bytes go out unchanged, without another lossy encoding. Part only points to
      // Data here and owns nothing, so Data must live as long as the part is needed.
      if (AsIs) {
        Kind = source;
        Part.Own.reset();
        Part.Stream = Data.get();
        if (Role == roleNormal) {
          NormalWidth = W;
          NormalHeight = H;
        } else if (Role == roleLarge) {
          OrigWidth = W;
          OrigHeight = H;
        }
        return Data && Data->Size() > 0;
      }
      // A picture that fits and has the right kind is not redrawn. A BMP of 300 x 200 has factor 1
      // too, but must become JPEG, so it is drawn again at the same size.
      if (f == 1 && IsGraphicOfKind(Graphic, Kind)) {
        result = Graphic;
      } else {
        int32_t tw = static_cast<int32_t>(std::nearbyint(W * f)), th = static_cast<int32_t>(std::nearbyint(f * H));
        // the smaller decode has the detail the target keeps
        TGraphic* from = Reduced && Reduced->Width() >= tw && Reduced->Height() >= th ? Reduced : Graphic;
        // The scaled picture is a JPEG graphic whatever Kind says; for a PNG the conversion
        // further down brings it back to its kind. The reduced decode is used only when it covers
        // the target, as it would otherwise be enlarged and blurred.
        std::unique_ptr<TGPGraphic> s(ScaleGraphicTo(from, &TJPEGImage::ClassRef, tw, th));
        SharpenGPImage(s->GetGPImage());
        produced = std::move(s);
        result = produced.get();
      }
    }
    CheckAbort();
    std::unique_ptr<TGraphic> converted;
    if (!IsGraphicOfKind(result, Kind)) {
      converted.reset(ConvertGraphicToKind(result, Kind));
      if (!converted) throw EInvalidGraphicOperation(u"the picture could not be converted");
      result = converted.get();
    }
    // The quality has to be set after the conversion, which may have made a new object, and before
    // the picture is saved.
    if (auto* gp = dynamic_cast<TGPGraphic*>(result); gp && Kind == pkJPEG) gp->SetCompressionQuality(90);
    if (auto* j2 = dynamic_cast<TJPEG2Image*>(result)) {
      j2->SetQuality(90);
      j2->Encode();
    }
    // The normal size is that of the picture sent, the original size that of the source: 4000 x
    // 3000 records 720 x 540 and 4000 x 3000.
    if (Role == roleNormal) {
      NormalWidth = result->Width();
      NormalHeight = result->Height();
    } else if (Role == roleLarge) {
      OrigWidth = W;
      OrigHeight = H;
    }
    if (result->Empty()) return false;
    if (!Part.Own) Part.Own = std::make_unique<TMemoryStream>();
    // An own stream may be left from an earlier preparation; emptying it keeps a shorter picture
    // from ending in old bytes.
    Part.Own->SetSize(0);
    Part.Stream = Part.Own.get();
    result->SaveToStream(Part.Stream);
    Part.Stream->SetPosition(0);
    return Part.Stream->Size() > 0;
  } catch (...) {
    // The transfer decides by the stream pointers alone what to send, so a half written part must
    // not stay behind.
    Part.Own.reset();
    Part.Stream = nullptr;
    throw;
  }
}

// The large picture comes first, because whether one was made decides if the normal picture may be
// the source file itself. With OnlyLarge the other two are left out.
bool TUploadPix::BuildPictures(bool OnlyLarge) {
  try {
    std::unique_ptr<TGraphic> main = LoadPicture(SourceFile, true);
    std::unique_ptr<TGraphic> alt = AltSource.empty() ? nullptr : LoadPicture(AltSource, false);
    if (!main) return false;
    uint8_t source = KindOf(main.get());
    if (KeepLarge) {
      // The box is not turned here, so a portrait of 500 x 700 gets a large picture although it
      // would fit the normal box turned.
      if (main->Width() > NormalBoxW || main->Height() > NormalBoxH) {
        uint8_t kind = pkJPEG2000;
        // A BMP or TIFF is too bulky to keep as it is and becomes a full-size JPEG. JPEG and JPEG
        // 2000 sources of up to 500000000 bytes keep their own bytes even when KeepOriginal was
        // off. Other sources start from JPEG 2000, unless MakeImage picks their own kind.
        if (KeepOriginal && (source == pkBMP || source == pkTIFF)) {
          KeepOriginal = false;
          kind = pkJPEG;
        }
        if (!KeepOriginal && SourceSize <= 500000000 && (source == pkJPEG || source == pkJPEG2000))
          KeepOriginal = true;
        if (!MakeImage(main.get(), nullptr, TPart{LargeStream, FLargeOwn}, 0, 0, KeepOriginal, true, roleLarge,
                       kind)) {
          SetState(tsThumbnailFailed);
          return false;
        }
        LargeType = KindExt(kind);
      } else if (OnlyLarge) {
        return true;
      }
    }
    if (!OnlyLarge) {
      // The alternative source replaces the main one for thumbnail and normal picture only; the
      // large picture is made from the main source.
      TGraphic* from = alt ? alt.get() : main.get();
      // One decode of a large JPEG serves both pictures: at the smallest
      // scale that still covers the normal picture.
      std::unique_ptr<TGraphic> reduced;
      if (auto* gp = dynamic_cast<TGPGraphic*>(from); gp && gp->JpegSource() && KindOf(from) == pkJPEG) {
        int32_t w = from->Width(), h = from->Height(), bw = NormalBoxW, bh = NormalBoxH;
        BoxFor(w, h, bw, bh, true);
        double f = FitFactor(w, h, bw, bh, false, true);
        // The rounding must match the one in MakeImage. Otherwise the reduced decode could be a
        // pixel smaller than the target and would be passed over there.
        if (f < 1)
          reduced = DecodeReduced(*gp->JpegSource(), static_cast<int32_t>(std::nearbyint(w * f)),
                                  static_cast<int32_t>(std::nearbyint(f * h)));
      }
      uint8_t kind = pkJPEG;
      if (!MakeImage(from, reduced.get(), TPart{ThumbStream, FThumbOwn}, ThumbBoxW, ThumbBoxH, false, false,
                     roleThumbnail, kind)) {
        SetState(tsThumbnailFailed);
        return false;
      }
      // MakeImage may have changed the variable, so the wanted kind is set anew for each picture.
      kind = pkJPEG;
      // When no large picture was made, the source file can serve as the normal one, for example a
      // JPEG of 600 x 400 with KeepLarge. BMP and TIFF are left out and become JPEG.
      bool asIs = (KeepLarge || KeepOriginal) && !LargeStream && source != pkBMP && source != pkTIFF;
      if (!MakeImage(from, reduced.get(), TPart{NormalStream, FNormalOwn}, NormalBoxW, NormalBoxH, asIs, true,
                     roleNormal, kind)) {
        SetState(tsThumbnailFailed);
        return false;
      }
      NormalType = KindExt(kind);
    }
    MakeFileNames();
    return true;
  } catch (const EAbort&) {
    // A stop by the user is kept apart from a failure. No exception leaves this method, so Prepare
    // only has to look at the result.
    SetState(tsUserStopped);
    return false;
  } catch (...) {
    SetState(tsThumbnailFailed);
    return false;
  }
}

bool TUploadPix::ReadPhotoFacts() {
  bool exif = false;
  try {
    std::unique_ptr<TZNExif> ex;
    if (Data) {
      // Decoding has moved the position, and the Exif reader has to start at the first byte.
      Data->SetPosition(0);
      ex = std::make_unique<TZNExif>(Data.get());
    } else {
      ex = TZNExif::CreateFromFile(SourceFile);
    }
    if (ex && ex->HasExif()) {
      PhotoDate = ex->Info->DateTime;
      CameraMaker = ex->Info->CameraMake;
      CameraModel = ex->Info->CameraModel;
      exif = true;
    } else {
      TDateTime t;
      // The file time only stands in for the date. The result stays false, so the upload XML
      // carries no camera tags.
      if (WideGetFileWriteTime(SourceFile, t)) PhotoDate = PhotoTime(t);
    }
  } catch (...) {
  }
  // Also reached after an error above, which is swallowed because the photo facts are optional.
  if (Data) Data->SetPosition(0);
  return exif;
}

// ---- transfer ---------------------------------------------------------------------------

THTTPClient* TUploadPix::EnsureHttpClient() {
  // AbortConnections takes the same lock from another thread, so it finds either no client or a
  // complete one.
  std::lock_guard<std::mutex> g(FClientLock);
  if (!HttpClient) HttpClient.reset(SysLogin ? SysLogin->CreateHttpClient() : new THTTPClient());
  return HttpClient.get();
}

void TUploadPix::AbortConnections() {
  {
    std::lock_guard<std::mutex> g(FClientLock);
    if (HttpClient) HttpClient->Abort();
  }
  // The pointer is copied once, so the test and the call use the same session.
  if (TFtpSession* s = Session) s->Interrupt();
}

bool TUploadPix::Transfer() {
  TBusyScope busy(this);
  if (!IsRunnable()) return false;
  LastPos = 0;
  PartPos = 0;
  DoneSize = 0;
  GetFtpSession();
  // A transfer already under way is left alone; this call returns without posting a result.
  if (Transferring) return false;
  Transferring = true;
  Transferred = false;
  bool ok = false;
  try {
    ok = UseHttpWay() ? HttpWay() : FtpWay();
  } catch (const EAbort&) {
    ok = false;
  } catch (...) {
    SetState(tsTransferError);
    ok = false;
  }
  // Only an item still shown as uploading becomes an error; a state set meanwhile, such as a stop,
  // is kept.
  if (!ok && State == tsUploading) SetState(tsTransferError);
  // Cleared before the result is posted, because a new Transfer is turned away as long as it is
  // set.
  Transferring = false;
  if (!ok) PostResult(trFailed);
  return ok;
}

bool TUploadPix::FtpWay() {
  // The starting value counts when there is no part to send: true for an item the service holds,
  // which goes on to verification, false for a new one, which fails.
  bool ok = Id < 0;
  bool connected = false;
  // Connects at the first part that needs it and only once, so an item without parts opens no
  // connection.
  auto connect = [&] {
    if (!connected) connected = ConnectSession();
    return connected;
  };
  TFtpSession* s = nullptr;
  if (ThumbStream) {
    // an item the service holds already fails like any other here: no
    // connection, no picture
    if (!connect()) return false;
    s = Session;
    PartIndex = 0;
    ok = s->UploadStream(ThumbStream, WideToAnsi(ThumbName), 3, PartOffsets[0]);
    if (!ok) return false;
  }
  // A stop between two parts ends here, with Transferred still false and no verification queued.
  if (!IsRunnable()) return ok;
  if (NormalStream) {
    if (!connect()) return false;
    s = Session;
    s->BufferSize = 8192;
    PartIndex = 1;
    if (CheckRemote) PartOffsets[1] = NormalStream->Size();
    ok = s->UploadStream(NormalStream, WideToAnsi(NormalName), 3, PartOffsets[1]);
    if (!ok) return false;
  }
  if (!IsRunnable()) return ok;
  if (!KeepLarge || !LargeStream) {
    if (ok) {
      // Set before queueing, since the verification runs on another worker and may start at once.
      Transferred = true;
      QueueVerify();
    }
    return ok;
  }
  if (!connect()) return false;
  s = Session;
  s->BufferSize = 8192;
  PartIndex = 2;
  if (CheckRemote) PartOffsets[2] = LargeStream->Size();
  ok = s->UploadStream(LargeStream, WideToAnsi(LargeName), 3, PartOffsets[2]);
  // Has to be set before the verification is queued, because the XML it sends reports the large
  // picture from this flag.
  LargeExists = ok;
  if (ok) {
    Transferred = true;
    QueueVerify();
  }
  return ok;
}

bool TUploadPix::HttpWay() {
  SetState(tsUploading);
  bool ok = Id < 0;
  THTTPClient* c = EnsureHttpClient();
  c->OnProgress = [this](TObject* Sender, int64_t P, int64_t T) { DoProgress(Sender, P, T); };
  if (!ThumbStream && !NormalStream && !LargeStream) {
    if (ok) QueueVerify();
    return ok;
  }
  // The form carries the photo data along with the pictures and its reply confirms them, so this
  // way completes the item without a separate verification.
  ok = PostForm();
  if (ok) LargeExists = LargeStream != nullptr;
  if (ok) {
    Transferred = true;
    Stage = sgComplete;
    SetState(tsUploaded);
    PostResult(trCompleted);
    TTransPixController* ctl = Controller();
    // A failed attempt is logged only while the item is runnable, so a stopped transfer does not
    // count as a connection error.
    if (ctl && ctl->RemoveFinished) AskRemoval();
  } else if (IsRunnable() && SysLogin) {
    SysLogin->LogConnectionError(3, 104, ltError, u"上传传输错误(HTTP)", c, 3);
  }
  return ok;
}

bool TUploadPix::PostForm() {
  std::vector<TMultiPartFormData> parts;
  auto add = [&](TStream* S, const WideString& Name) {
    if (!S) return;
    TMultiPartFormData p;
    // Numbers the streams that exist without gaps: with thumbnail and large picture only, they are
    // photo0 and photo1.
    p.Name = "photo" + std::to_string(parts.size());
    p.FileName = WideToAnsi(Name);
    p.Stream = S;
    parts.push_back(p);
  };
  add(ThumbStream, ThumbName);
  add(NormalStream, NormalName);
  add(LargeStream, LargeName);
  // Set before the XML is built, which reads it to name the large type.
  LargeExists = LargeStream != nullptr;
  TStringStream info(BuildUploadXML()->GetXMLUtf8());
  TMultiPartFormData p;
  p.Name = "photoinfo";
  p.Stream = &info;
  parts.push_back(p);
  AnsiString url = AlbumUrl(TAlbumUrl::HttpUpload, {ZpsId, ServerPath});
  THTTPClient* c = EnsureHttpClient();
  bool ok = false;
  // At most two attempts with 5000 ms between them; an interrupted pause ends the loop. A form
  // that arrived but got no true reply is tried again as well.
  for (int attempt = 0; attempt < 2 && IsRunnable() && !ok; ++attempt) {
    if (attempt > 0 && !Pause(5000)) break;
    // The whole form is sent again, so progress starts from zero.
    LastPos = 0;
    PartPos = 0;
    DoneSize = 0;
    AnsiString reply;
    if (c->PostForm(url, parts, reply, static_cast<int>(parts.size()) - 1)) {
      std::unique_ptr<TXMLTag> x = ParseXMLString(reply);
      ok = x && XMLTextIsTrue(x.get());
    }
  }
  return ok;
}

std::unique_ptr<TXMLTag> TUploadPix::BuildUploadXML() const {
  auto r = std::make_unique<TXMLTag>(u"Fotarin");
  AddTextTag(r.get(), u"album_id", AnsiToWide(GetAlbumId()));
  AddTextTag(r.get(), u"branch", AnsiToWide(GetBranch()));
  TXMLTag* pix = r->AddTag(u"pix");
  // The id is written without its sign. With Id -5 and NewId -812 it is 812; with Id 40 it is 40
  // and NewId is not used.
  int64_t id = Id < 0 ? (NewId < 0 ? -NewId : NewId) : Id;
  pix->SetAttribute(u"id", AnsiToWide(std::to_string(id)));
  auto num = [](int64_t V) { return AnsiToWide(std::to_string(V)); };
  auto boolText = [](bool V) { return WideString(V ? u"True" : u"False"); };
  AddTextTag(pix, u"suffix", AnsiToWide(Suffix));
  AddTextTag(pix, u"title", Title);
  AddTextTag(pix, u"local_path", SourceFile);
  AddTextTag(pix, u"size", num(SourceSize));
  AddTextTag(pix, u"pix_normal_type", AnsiToWide(NormalType));
  if (LargeExists) AddTextTag(pix, u"pix_large_type", AnsiToWide(LargeType));
  AddTextTag(pix, u"is_largeimg_exist", boolText(LargeExists));
  // Despite the tag names, these two carry the size of the normal picture, as MakeImage recorded
  // it.
  AddTextTag(pix, u"thumb_width", num(NormalWidth));
  AddTextTag(pix, u"thumb_height", num(NormalHeight));
  AddTextTag(pix, u"ori_width", num(OrigWidth));
  AddTextTag(pix, u"ori_height", num(OrigHeight));
  if (!PhotoDate.empty()) AddTextTag(pix, u"photodate", AnsiToWide(PhotoDate));
  AddTextTag(pix, u"ExifExist", boolText(ExifExist));
  if (ExifExist) {
    AddTextTag(pix, u"cameramaker", AnsiToWide(CameraMaker));
    AddTextTag(pix, u"cameramodel", AnsiToWide(CameraModel));
  }
  return r;
}

bool TUploadPix::Verify(THTTPClient* Client, int32_t Attempts) {
  TBusyScope busy(this);
  // The XML is built at this moment, so it shows the sizes, types and flags the transfer left. The
  // caller's client is used, not the item's own one.
  return VerifyWith(Client, Attempts, BuildUploadXML().get(), AlbumUrl(TAlbumUrl::PixUploadFill),
                    u"上传照片验证失败, Title=%s, AlbumId=%s, AlbumName=%s, Branch=%s, PixID=%d");
}
