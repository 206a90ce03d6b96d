/*
 * Wraps GDI+ handles in owning C++ objects and turns failing status codes into typed exceptions.
 * The loaders and factories here start GDI+ if needed, obtain a handle, raise on a bad status and
 * only then hand the handle to an object whose destructor frees it. CheckStatus and RaiseStatus
 * both end in CreateStatusException, which picks the exception from one table. Loaded GIF, WMF and
 * EMF pictures also get a copy of their encoded bytes, which the save methods prefer to
 * re-encoding. The start state is shared by the process and changed under one mutex.
 */
#include "Pub/GPObjects.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <new>

#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

// Called by StopGdiplus while gStartMutex is held and gStarted is already false. The hook, and a
// thread it waits for, must therefore not enter EnsureGdiplus, which would wait for the same
// mutex.
void (*GPStopAnimatorHook)() = nullptr;
void (*GPImageDestroyHook)(TGPImage*) = nullptr;

std::function<void(const WideString&)> GPDebugOutput = [](const WideString& Line) {
  std::fprintf(stderr, "%s\n", WideToUtf8(Line).c_str());
};

namespace {

// 0 means there is nothing to shut down.
TGdiplusToken gToken = 0;
// Written only under gStartMutex, but atomic so that EnsureGdiplus can test it without the lock.
// It and the mutex have constant initialization, so code that runs earlier during static
// construction can already use them.
std::atomic<bool> gStarted{false};
std::mutex gStartMutex;

// Starts GDI+ at program start and stops it at exit.  Every entry point of the
// layer starts it too (EnsureGdiplus), so no use depends on this object being
// kept by the linker or built before the code that uses the layer.
struct TGdiplusUnit {
  TGdiplusUnit() { StartGdiplus(); }
  ~TGdiplusUnit() { StopGdiplus(false); }
} gUnit;

struct TStatusRow {
  int kind;  // 0 external, 1 argument, 2 memory, 3 operation, 4 not implemented, 5 file, 6 overflow
  const char16_t* message;
};
// Indexed directly by the GDI+ status, so the order of the rows matters. Row 0 also serves codes
// outside 1 to 20.
const TStatusRow kStatusRows[21] = {
    {0, u"GdiplusUnknown"},
    {0, u"GdiplusGenericError"},
    {1, u"GdiplusInvalidParameter"},
    {2, u"GdiplusOutOfMemory"},
    {3, u"GdiplusObjectBusy"},
    {2, u"GdiplusInsufficientBuffer"},
    {4, u"GdiplusNotImplemented"},
    {0, u"GdiplusGenericError"},
    {3, u"GdiplusWrongState"},
    {0, u"GdiplusAborted"},
    {5, u"GdiplusFileNotFound"},
    {6, u"GdiplusOverflow"},
    {0, u"GdiplusAccessDenied"},
    {1, u"GdiplusUnknownImageFormat"},
    {1, u"GdiplusFontFamilyNotFound"},
    {1, u"GdiplusFontStyleNotFound"},
    {1, u"GdiplusNotTrueTypeFont_NoName"},
    {0, u"GdiplusUnsupportedGdiplusVersion"},
    {0, u"GdiplusNotInitialized"},
    {1, u"GdiplusPropertyNotFoundError"},
    {1, u"GdiplusPropertyNotSupportedError"},
};

// Tested in KeepSourceBytes, and earlier in LoadGPImageFromBytes to spare other formats a needless
// copy.
bool IsKeptFormat(const GUID& g) { return g == ImageFormatGIF || g == ImageFormatWMF || g == ImageFormatEMF; }

}  // namespace

// A failed start leaves gStarted false, so the next EnsureGdiplus tries again.
void StartGdiplus() {
  std::lock_guard<std::mutex> g(gStartMutex);
  // Tested again under the lock, because another thread may have finished the start while this one
  // waited.
  if (gStarted) return;
  GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
  // The flag is set only after startup has returned, so a thread that sees it true can call GDI+
  // at once.
  if (GdiplusStartup(&gToken, &in, nullptr) == Ok) gStarted = true;
}

void EnsureGdiplus() {
  // The acquire load pairs with the store in StartGdiplus: a thread that reads true also sees the
  // effects of the startup.
  if (!gStarted.load(std::memory_order_acquire)) StartGdiplus();
}

// With InLibrary only the flag is cleared; the animator hook is not called and GDI+ keeps running.
void StopGdiplus(bool InLibrary) {
  std::lock_guard<std::mutex> g(gStartMutex);
  gStarted = false;
  if (InLibrary) return;
  if (GPStopAnimatorHook) GPStopAnimatorHook();
  if (gToken) GdiplusShutdown(gToken);
  gToken = 0;
}

bool GdiplusStarted() { return gStarted; }

// Builds the exception without throwing it, so a caller can store it or pass it to another thread.
// Status 2 selects row 2, kind 1, and gives ArgumentException with "GdiplusInvalidParameter"; 0,
// -1 and 21 all fall back to row 0, an ExternalException with "GdiplusUnknown".
std::exception_ptr CreateStatusException(int32_t Status) {
  const TStatusRow& row = kStatusRows[Status >= 1 && Status <= 20 ? Status : 0];
  WideString msg = row.message;
  std::exception_ptr e;
  // Each case names the concrete type because make_exception_ptr copies by static type; going
  // through a common base variable would slice the exception and handlers for the derived type
  // would miss it.
  switch (row.kind) {
    case 1: e = std::make_exception_ptr(ArgumentException(msg)); break;
    case 2: e = std::make_exception_ptr(OutOfMemoryException(msg)); break;
    case 3: e = std::make_exception_ptr(InvalidOperationException(msg)); break;
    case 4: e = std::make_exception_ptr(NotImplementedException(msg)); break;
    case 5: e = std::make_exception_ptr(FileNotFoundException(msg)); break;
    case 6: e = std::make_exception_ptr(OverflowException(msg)); break;
    default: e = std::make_exception_ptr(ExternalException(msg)); break;
  }
  // The line is written when the exception is made, not when it is thrown, and shows the original
  // code even if row 0 was used. The test is needed because calling an empty std::function throws.
  if (GPDebugOutput) GPDebugOutput(u"GDIPlus Exception: " + IntToStr(Status) + u" - " + msg);
  return e;
}

void RaiseStatus(int32_t Status) { std::rethrow_exception(CreateStatusException(Status)); }

// ---- encoders ----------------------------------------------------------------------

std::vector<ImageCodecInfo> ListEncoders() {
  EnsureGdiplus();
  uint32_t n = 0, size = 0;
  // The size is in bytes and covers the records plus the data they point to, so it is not n times
  // the record size. Failure gives an empty list instead of an exception.
  if (GdipGetImageEncodersSize(&n, &size) != Ok || n == 0) return {};
  std::vector<uint8_t> buf(size);
  auto* codecs = reinterpret_cast<ImageCodecInfo*>(buf.data());
  if (GdipGetImageEncoders(n, size, codecs) != Ok) return {};
  return std::vector<ImageCodecInfo>(codecs, codecs + n);
}

// Does not raise on a miss. The zero record then reaches the save methods, where UseKept reads a
// zero format id as a match for whatever bytes are kept; without kept bytes GDI+ receives a zero
// class id and its status decides.
ImageCodecInfo FindEncoderForFormat(const GUID& FormatGUID) {
  for (const auto& c : ListEncoders())
    if (c.FormatID == FormatGUID) return c;
  ImageCodecInfo none;
  std::memset(&none, 0, sizeof none);
  return none;
}

// Shrinking frees the value buffers from the back: going from 3 entries to 1 frees those of
// entries 2 and 1. A negative count acts as 0.
void TEncoderParamList::SetCount(int Count) {
  if (Count < 0) Count = 0;
  while (static_cast<int>(FItems.size()) > Count) {
    std::free(FItems.back().Value);
    FItems.pop_back();
  }
  EncoderParameter zero;
  std::memset(&zero, 0, sizeof zero);
  // After the loop this can only grow the list. New entries are all zero, so their null Value can
  // be freed later without harm.
  FItems.resize(static_cast<size_t>(Count), zero);
}

// The list owns the buffer from the moment of the call. An index out of range frees it at once, so
// the caller must not use or free it afterwards in either case.
void TEncoderParamList::Put(int Index, const EncoderParameter& Entry) {
  if (Index < 0 || Index >= Count()) {
    std::free(Entry.Value);
    return;
  }
  std::free(FItems[static_cast<size_t>(Index)].Value);
  FItems[static_cast<size_t>(Index)] = Entry;
}

void TEncoderParamList::Clear() {
  for (auto& e : FItems) std::free(e.Value);
  FItems.clear();
}

EncoderParameter MakeLongEncoderParam(const GUID& Guid, uint32_t Value) {
  EncoderParameter e;
  e.Guid = Guid;
  e.NumberOfValues = 1;
  e.Type = EncoderParameterValueTypeLong;
  // Must come from malloc, because TEncoderParamList releases values with free.
  e.Value = std::malloc(4);
  if (!e.Value) throw OutOfMemoryException(u"GdiplusOutOfMemory");
  std::memcpy(e.Value, &Value, 4);
  return e;
}

// The entries are copied with their Value pointers, not the data behind them, so the list must
// stay alive and unchanged while the block is in use.
std::vector<uint8_t> EncoderParamsBlock(const TEncoderParamList& List) {
  size_t n = static_cast<size_t>(List.Count());
  // EncoderParameters already declares one entry, so the size is counted from the offset of that
  // array. An empty list still gets room for one entry, which keeps the block as large as the
  // declared struct, with Count 0.
  std::vector<uint8_t> block(offsetof(EncoderParameters, Parameter) + sizeof(EncoderParameter) * (n ? n : 1), 0);
  auto* p = reinterpret_cast<EncoderParameters*>(block.data());
  p->Count = static_cast<uint32_t>(n);
  for (size_t i = 0; i < n; ++i) p->Parameter[i] = List.Get(static_cast<int>(i));
  return block;
}

// ---- stream adapter ------------------------------------------------------------------------

TGPStreamAdapter::TGPStreamAdapter(TStream* AStream, TStreamOwnership AOwnership)
    : TStreamAdapter(AStream, AOwnership), FOrigin(AStream->Position()) {}

// Answers for the one interface the base adapter does not know and leaves the rest, including a
// null Object, to the base. The cast in the assignment matters: the IImageBytes part lies at a
// different address from the IStream part.
HRESULT TGPStreamAdapter::QueryInterface(const GUID& Riid, void** Object) {
  if (Object && Riid == IImageBytes::Iid) {
    *Object = static_cast<IImageBytes*>(this);
    // The returned pointer counts as a reference that the receiver must release.
    AddRef();
    return S_OK;
  }
  return TStreamAdapter::QueryInterface(Riid, Object);
}

// Reports the size of the whole stream, not what is left after the current position.
HRESULT TGPStreamAdapter::CountBytes(uint32_t* Count) {
  if (Count) *Count = static_cast<uint32_t>(Stream()->Size());
  return S_OK;
}

// Hands out a private copy of the range rather than a pointer into the stream. The copy belongs to
// the caller until it goes back through UnlockBytes.
HRESULT TGPStreamAdapter::LockBytes(uint32_t Count, uint64_t Offset, const void** Buffer) {
  // At least one byte is requested because malloc(0) may return null.
  auto* p = static_cast<uint8_t*>(std::malloc(Count ? Count : 1));
  // The position is saved and put back because the same stream also serves sequential IStream
  // reads.
  int64_t pos = Stream()->Position();
  Stream()->SetPosition(static_cast<int64_t>(Offset));
  Stream()->Read(p, static_cast<int32_t>(Count));
  Stream()->SetPosition(pos);
  if (Buffer) *Buffer = p;
  else std::free(p);
  return S_OK;
}

// Count and offset are not needed, since each lock made its own separate allocation.
HRESULT TGPStreamAdapter::UnlockBytes(const void* Buffer, uint32_t, uint64_t) {
  std::free(const_cast<void*>(Buffer));
  return S_OK;
}

// ---- objects ---------------------------------------------------------------------------

void* TGdiplusBase::operator new(size_t Size) {
  void* p = GdipAlloc(Size);
  // A throwing operator new must not return null, or the constructor would run on a null pointer.
  if (!p) throw std::bad_alloc();
  return p;
}
void TGdiplusBase::operator delete(void* Ptr) { GdipFree(Ptr); }

// Success does not reset LastStatus, so it holds the last failure and not the result of the last
// call.
int32_t TGdiplusBase::CheckStatus(int32_t Status) {
  if (Status == Ok) return 0;
  LastStatus = Status;
  RaiseStatus(Status);
}

// A nonzero Status is only recorded here, not raised; the factories check theirs before
// constructing.
TGPImage::TGPImage(GpImage* Handle, int32_t Status) : NativeImage(Handle) { LastStatus = Status; }

TGPImage::~TGPImage() {
  // No animator may be left on a freed image.
  if (GPImageDestroyHook) {
    // Destructors are noexcept by default, so an exception leaving the hook would end the program.
    // The hook runs before the handle is freed, so it can still use the image.
    try {
      GPImageDestroyHook(this);
    } catch (...) {
    }
  }
  SourceBytes.reset();
  if (NativeImage) GdipDisposeImage(NativeImage);
}

uint32_t TGPImage::GetFlags() {
  uint32_t f = 0;
  CheckStatus(GdipGetImageFlags(NativeImage, &f));
  return f;
}

GUID TGPImage::RawFormatGUID() {
  GUID g{};
  CheckStatus(GdipGetImageRawFormat(NativeImage, &g));
  return g;
}

// Does not check the status: if GDI+ fails without filling the rectangle, the result is 0 x 0.
// Fractions are cut off, so a width of 99.8 gives 99, and the unit is dropped.
GpSize TGPImage::BoundsSize() {
  GpRectF r{0, 0, 0, 0};
  GpUnit u;
  GdipGetImageBounds(NativeImage, &r, &u);
  return GpSize{static_cast<int32_t>(r.Width), static_cast<int32_t>(r.Height)};
}

// Returns null on failure instead of raising, so callers must test the result.
std::unique_ptr<TGPImage> TGPImage::MakeThumbnail(int32_t Width, int32_t Height) {
  GpImage* t = nullptr;
  // Negative sizes become 0; a plain cast would turn -1 into 4294967295.
  GpStatus st = GdipGetImageThumbnail(NativeImage, static_cast<uint32_t>(Width < 0 ? 0 : Width),
                                      static_cast<uint32_t>(Height < 0 ? 0 : Height), &t, nullptr, nullptr);
  if (st != Ok || !t) {
    if (t) GdipDisposeImage(t);
    return nullptr;
  }
  return std::make_unique<TGPImage>(t, LastStatus);
}

namespace {

// Decides whether a save may write the original bytes. A GIF with kept bytes saved with the GIF
// codec is written unchanged, while the PNG codec sends it through GDI+. A zero format id accepts
// the kept bytes whatever their format.
bool UseKept(TGPImage* img, const ImageCodecInfo& Codec) {
  if (!img->SourceBytes || img->SourceBytes->Size() == 0) return false;
  GUID none{};
  return Codec.FormatID == none || Codec.FormatID == img->RawFormatGUID();
}

}  // namespace

// Returns 0 or raises. When the kept bytes are used, Params has no effect.
int32_t TGPImage::SaveToFile(const WideString& FileName, const ImageCodecInfo& Codec, const TEncoderParamList* Params) {
  if (UseKept(this, Codec)) {
    SourceBytes->SaveToFile(FileName);
    return 0;
  }
  std::vector<uint8_t> block;
  // The block is declared outside this test because it must live until the save call returns.
  if (Params) block = EncoderParamsBlock(*Params);
  return CheckStatus(GdipSaveImageToFile(NativeImage, FileName.c_str(), &Codec.Clsid,
                                         Params ? reinterpret_cast<EncoderParameters*>(block.data()) : nullptr));
}

int32_t TGPImage::SaveToFile(const WideString& FileName, const GUID& FormatGUID, const TEncoderParamList* Params) {
  return SaveToFile(FileName, FindEncoderForFormat(FormatGUID), Params);
}

int32_t TGPImage::SaveToStream(TStream* Stream, const ImageCodecInfo& Codec, const TEncoderParamList* Params) {
  if (UseKept(this, Codec)) {
    const auto& b = SourceBytes->Bytes();
    // Writes at the stream's current position without rewinding it first.
    Stream->WriteBuffer(b.data(), static_cast<int64_t>(b.size()));
    return 0;
  }
  std::vector<uint8_t> block;
  if (Params) block = EncoderParamsBlock(*Params);
  // soReference leaves the caller's stream open and owned by the caller when the adapter goes
  // away.
  ComPtr<IStream> target(new TStreamAdapter(Stream, soReference));
  return CheckStatus(GdipSaveImageToStream(NativeImage, target.Get(), &Codec.Clsid,
                                           Params ? reinterpret_cast<EncoderParameters*>(block.data()) : nullptr));
}

int32_t TGPImage::SaveToStream(TStream* Stream, const GUID& FormatGUID) {
  return SaveToStream(Stream, FindEncoderForFormat(FormatGUID), nullptr);
}

// Redraws the picture onto a transparent bitmap with one colour left out, then takes over that
// bitmap's handle. The swap comes last, so an exception in an earlier step leaves the image as it
// was.
void TGPImage::KeyOutColor(ARGB Color) {
  if (RawFormatGUID() == ImageFormatIcon) throw InvalidOperationException(u"CantMakeIconTransparent");
  GpSize size = BoundsSize();
  auto blank = TGPBitmap::CreateBlank(size.Width, size.Height, PixelFormat32bppARGB);
  {
    // The inner scope destroys the graphics object before the handle it draws on changes owner.
    auto g = TGPGraphics::CreateFromImage(blank.get());
    // Alpha 0, so pixels skipped by the colour key stay fully transparent.
    g->FillColor(0x00FFFFFF);
    TGPImageAttributes attr;
    // Equal bounds make the range a single colour; near shades are kept.
    attr.SetColorKeys(Color, Color);
    // Giving both rectangles in pixels keeps the copy 1:1, whatever resolution the picture
    // declares.
    g->DrawPart(this, GpRect{0, 0, size.Width, size.Height}, 0, 0, size.Width, size.Height, UnitPixel, &attr);
  }
  // The old handle moves into blank and is disposed when blank goes out of scope.
  SwapNative(*blank);
}

// Takes the handle over even on failure: it is disposed if its type cannot be read or is neither
// bitmap nor metafile, so the caller must not free it after an exception. A null handle gives a
// null result.
std::unique_ptr<TGPImage> WrapNativeImage(GpImage* Handle) {
  EnsureGdiplus();
  if (!Handle) return nullptr;
  ImageType t = ImageTypeUnknown;
  GpStatus st = GdipGetImageType(Handle, &t);
  if (st != Ok) {
    GdipDisposeImage(Handle);
    RaiseStatus(st);
  }
  if (t == ImageTypeBitmap) return std::make_unique<TGPBitmap>(Handle, 0);
  if (t == ImageTypeMetafile) return std::make_unique<TGPMetafile>(Handle, 0);
  GdipDisposeImage(Handle);
  throw ArgumentException(u"InvalidImage");
}

// A given Stream takes precedence over FileName; with neither, nothing is kept. Other formats
// return before any reading.
void KeepSourceBytes(TGPImage* Image, const WideString& FileName, TStream* Stream) {
  if (!Image) return;
  if (!IsKeptFormat(Image->RawFormatGUID())) return;
  std::unique_ptr<TFileStream> file;
  TStream* src = Stream;
  if (!src) {
    if (FileName.empty()) return;
    // Shared reading is allowed because GDI+ may still hold the same file open for the image just
    // loaded.
    file = std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
    src = file.get();
  }
  int64_t pos = src->Position();
  Image->SourceBytes.reset();
  auto copy = std::make_unique<TMemoryStream>();
  // The copy covers the whole stream from 0, not from the current position, which is put back at
  // the end.
  src->SetPosition(0);
  copy->CopyFrom(src, src->Size());
  copy->SetPosition(0);
  // Stored only once complete, so a failed read never leaves a partial copy in the image.
  Image->SourceBytes = std::move(copy);
  src->SetPosition(pos);
}

std::unique_ptr<TGPImage> LoadGPImageFromFile(const WideString& FileName, bool UseICM) {
  EnsureGdiplus();
  GpImage* h = nullptr;
  GpStatus st = UseICM ? GdipLoadImageFromFileICM(FileName.c_str(), &h) : GdipLoadImageFromFile(FileName.c_str(), &h);
  if (st != Ok) RaiseStatus(st);
  auto img = WrapNativeImage(h);
  KeepSourceBytes(img.get(), FileName);
  return img;
}

namespace {

// The Size bytes of Stream from its position (0: to the end), copied once.
std::unique_ptr<TMemoryStream> CopyStreamPart(TStream* Stream, int64_t Size) {
  // With 100 bytes and the position at 40, Size 0 or less takes the 60 bytes to the end, while
  // Size 20 takes bytes 40 to 59. At the end of the stream the result is empty.
  if (Size <= 0) Size = Stream->Size() - Stream->Position();
  auto mem = std::make_unique<TMemoryStream>();
  if (Size > 0) mem->CopyFrom(Stream, Size);
  mem->SetPosition(0);
  return mem;
}

}  // namespace

std::unique_ptr<TGPImage> LoadGPImageFromStream(TStream* Stream, int64_t Size, bool UseICM) {
  EnsureGdiplus();
  // GDI+ reads lazily from its own copy, not from the caller's stream.
  ComPtr<TGPStreamAdapter> adapter(new TGPStreamAdapter(CopyStreamPart(Stream, Size).release(), soOwned));
  IStream* is = static_cast<IStream*>(adapter.Get());
  GpImage* h = nullptr;
  GpStatus st = UseICM ? GdipLoadImageFromStreamICM(is, &h) : GdipLoadImageFromStream(is, &h);
  if (st != Ok) RaiseStatus(st);
  auto img = WrapNativeImage(h);
  // Reads the kept bytes back through the adapter, so they are exactly the part given to GDI+ and
  // not the caller's whole stream. KeepSourceBytes restores the position, which later lazy reads
  // share.
  TOleStream back(is);
  KeepSourceBytes(img.get(), WideString(), &back);
  return img;
}

std::unique_ptr<TGPImage> LoadGPImageFromBytes(std::shared_ptr<const std::vector<uint8_t>> Bytes, bool AsBitmap) {
  EnsureGdiplus();
  GpImage* h = nullptr;
  GpStatus st = GdipFotLoadImageFromBytes(Bytes, &h);
  ImageType type = ImageTypeUnknown;
  // The type is checked before wrapping, since TGPBitmap itself accepts any handle. A metafile is
  // disposed and reported as InvalidParameter, which raises ArgumentException.
  if (st == Ok && AsBitmap && (GdipGetImageType(h, &type) != Ok || type != ImageTypeBitmap)) {
    GdipDisposeImage(h);
    st = InvalidParameter;
  }
  if (st != Ok) RaiseStatus(st);
  std::unique_ptr<TGPImage> img = AsBitmap ? std::make_unique<TGPBitmap>(h, 0) : WrapNativeImage(h);
  if (IsKeptFormat(img->RawFormatGUID())) {
    // Only a source for the copy: KeepSourceBytes makes its own, so this local stream may go away.
    TMemoryStream kept;
    kept.WriteBuffer(Bytes->data(), static_cast<int64_t>(Bytes->size()));
    KeepSourceBytes(img.get(), WideString(), &kept);
  }
  return img;
}

std::unique_ptr<TGPBitmap> TGPBitmap::CreateFromFile(const WideString& FileName, bool UseICM) {
  EnsureGdiplus();
  GpImage* h = nullptr;
  GpStatus st = UseICM ? GdipCreateBitmapFromFileICM(FileName.c_str(), &h) : GdipCreateBitmapFromFile(FileName.c_str(), &h);
  if (st != Ok) RaiseStatus(st);
  auto b = std::make_unique<TGPBitmap>(h, 0);
  KeepSourceBytes(b.get(), FileName);
  return b;
}

// Size comes after UseICM here but before it in LoadGPImageFromStream. Both orders compile because
// bool and integers convert silently, so check the arguments when switching between the two.
std::unique_ptr<TGPBitmap> TGPBitmap::CreateFromStream(TStream* Stream, bool UseICM, int64_t Size) {
  EnsureGdiplus();
  ComPtr<TGPStreamAdapter> adapter(new TGPStreamAdapter(CopyStreamPart(Stream, Size).release(), soOwned));
  IStream* is = static_cast<IStream*>(adapter.Get());
  GpImage* h = nullptr;
  GpStatus st = UseICM ? GdipCreateBitmapFromStreamICM(is, &h) : GdipCreateBitmapFromStream(is, &h);
  if (st != Ok) RaiseStatus(st);
  auto b = std::make_unique<TGPBitmap>(h, 0);
  TOleStream back(is);
  KeepSourceBytes(b.get(), WideString(), &back);
  return b;
}

std::unique_ptr<TGPBitmap> TGPBitmap::CreateBlank(int32_t Width, int32_t Height, PixelFormat GPPixelFormat) {
  EnsureGdiplus();
  GpImage* h = nullptr;
  // Stride 0 with a null pointer makes GDI+ allocate and own the pixels.
  GpStatus st = GdipCreateBitmapFromScan0(Width, Height, 0, GPPixelFormat, nullptr, &h);
  if (st != Ok) RaiseStatus(st);
  return std::make_unique<TGPBitmap>(h, 0);
}

std::unique_ptr<TGPBitmap> TGPBitmap::CreateOnMemory(int32_t Width, int32_t Height, int32_t Stride,
                                                     PixelFormat GPPixelFormat, void* Scan0) {
  EnsureGdiplus();
  GpImage* h = nullptr;
  GpStatus st = GdipCreateBitmapFromScan0(Width, Height, Stride, GPPixelFormat, static_cast<uint8_t*>(Scan0), &h);
  if (st != Ok) RaiseStatus(st);
  return std::make_unique<TGPBitmap>(h, 0);
}

// HBitmap and Palette are not deleted here; they remain the caller's.
std::unique_ptr<TGPBitmap> TGPBitmap::CreateFromHBITMAP(HBITMAP HBitmap, HPALETTE Palette) {
  EnsureGdiplus();
  GpBitmap* h = nullptr;
  GpStatus st = GdipCreateBitmapFromHBITMAP(HBitmap, Palette, &h);
  if (st != Ok) RaiseStatus(st);
  return std::make_unique<TGPBitmap>(h, 0);
}

// Does not call EnsureGdiplus, so GDI+ must already be running; KeyOutColor ensures that by
// creating its blank bitmap first.
TGPImageAttributes::TGPImageAttributes() { CheckStatus(GdipCreateImageAttributes(&FNative)); }
TGPImageAttributes::~TGPImageAttributes() {
  if (FNative) GdipDisposeImageAttributes(FNative);
}
void TGPImageAttributes::SetColorKeys(ARGB Low, ARGB High) {
  CheckStatus(GdipSetImageAttributesColorKeys(FNative, ColorAdjustTypeDefault, TRUE, Low, High));
}

TGPBrush::~TGPBrush() {
  if (FNative) GdipDeleteBrush(FNative);
}

std::unique_ptr<TGPBrush> TGPBrush::Duplicate() {
  GpBrush* copy = nullptr;
  CheckStatus(GdipCloneBrush(FNative, &copy));
  std::unique_ptr<TGPBrush> b;
  try {
    b = std::make_unique<TGPBrush>(copy, LastStatus);
  } catch (...) {
    // The wrapper's allocation can throw, and until it exists nothing else owns the cloned handle.
    GdipDeleteBrush(copy);
    throw;
  }
  // A failure recorded earlier in the source brush is carried into the copy and raised here; b
  // then frees the clone.
  b->CheckStatus(b->LastStatus);
  return b;
}

// If creation fails, the base destructor still runs but finds a null handle and does nothing.
TGPSolidBrush::TGPSolidBrush(ARGB Color) { CheckStatus(GdipCreateSolidFill(Color, &FNative)); }

std::unique_ptr<TGPGraphics> TGPGraphics::CreateFromImage(TGPImage* Image) {
  EnsureGdiplus();
  auto g = std::unique_ptr<TGPGraphics>(new TGPGraphics);
  // The object exists before the call, so an exception destroys it with a null handle. The image
  // must outlive the graphics object drawing on it.
  if (Image) g->CheckStatus(GdipGetImageGraphicsContext(Image->NativeImage, &g->FNative));
  return g;
}

std::unique_ptr<TGPGraphics> TGPGraphics::CreateFromDC(HDC DC) {
  EnsureGdiplus();
  auto g = std::unique_ptr<TGPGraphics>(new TGPGraphics);
  // The DC is only borrowed: the destructor deletes the graphics object, and releasing the DC is
  // left to the caller.
  g->CheckStatus(GdipCreateFromHDC(DC, &g->FNative));
  return g;
}

TGPGraphics::~TGPGraphics() {
  if (FNative) GdipDeleteGraphics(FNative);
}

// Replaces the pixels, alpha included, instead of blending over them.
void TGPGraphics::FillColor(ARGB Color) { CheckStatus(GdipGraphicsClear(FNative, Color)); }

void TGPGraphics::PaintRect(TGPBrush* Brush, int32_t X, int32_t Y, int32_t Width, int32_t Height) {
  CheckStatus(GdipFillRectangleI(FNative, Brush ? Brush->Native() : nullptr, X, Y, Width, Height));
}

void TGPGraphics::DrawWhole(TGPImage* Image, int32_t X, int32_t Y, int32_t Width, int32_t Height) {
  CheckStatus(GdipDrawImageRectI(FNative, Image ? Image->NativeImage : nullptr, X, Y, Width, Height));
}

// Scales the source rectangle, measured in Unit, into Dest. Null Attributes draw without
// adjustments, and a null Image is passed on so that the GDI+ status decides.
void TGPGraphics::DrawPart(TGPImage* Image, const GpRect& Dest, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                           int32_t SrcHeight, GpUnit Unit, TGPImageAttributes* Attributes) {
  CheckStatus(GdipDrawImageRectRectI(FNative, Image ? Image->NativeImage : nullptr, Dest.X, Dest.Y, Dest.Width,
                                     Dest.Height, SrcX, SrcY, SrcWidth, SrcHeight, Unit,
                                     Attributes ? Attributes->Native() : nullptr, nullptr, nullptr));
}

// ---- property items --------------------------------------------------------------------

WideString PropertyItemToString(const PropertyItem& Item) {
  const auto* v = static_cast<const uint8_t*>(Item.value);
  if (!v) return WideString();
  // Numeric types show only their first value, and a value shorter than its type gives an empty
  // string, as do types not listed. The memcpy calls avoid relying on the alignment of the value
  // pointer.
  switch (Item.type) {
    case PropertyTagTypeByte:
      return Item.length >= 1 ? IntToStr(static_cast<int8_t>(v[0])) : WideString();
    case PropertyTagTypeShort: {
      if (Item.length < 2) return WideString();
      int16_t s;
      std::memcpy(&s, v, 2);
      return IntToStr(s);
    }
    case PropertyTagTypeLong: {
      if (Item.length < 4) return WideString();
      int32_t l;
      std::memcpy(&l, v, 4);
      return IntToStr(l);
    }
    case PropertyTagTypeASCII: {
      // Text ends at the first zero byte or at Length, so a missing terminator is harmless: the
      // four bytes A, B, 0, C give "AB".
      size_t n = 0;
      while (n < Item.length && v[n]) ++n;
      return AnsiToWide(std::string_view(reinterpret_cast<const char*>(v), n));
    }
    default:
      return WideString();
  }
}

// Copies the value bytes too, so the result does not depend on the buffer Item points into. With a
// null value Length is still copied while Value stays empty, so use Value.size() for access.
TPropertyItemCopy CopyPropertyItem(const PropertyItem& Item) {
  TPropertyItemCopy c;
  c.Id = Item.id;
  c.Length = Item.length;
  c.Type = Item.type;
  if (Item.value && Item.length) {
    const auto* v = static_cast<const uint8_t*>(Item.value);
    c.Value.assign(v, v + Item.length);
  }
  return c;
}

TColorPaletteBuffer TColorPaletteBuffer::FromByteSize(int32_t Size) {
  TColorPaletteBuffer b;
  // 12 bytes are the 8-byte header plus one 4-byte colour, the least that holds a ColorPalette.
  // Size 5 becomes 12, and 1032 gives a Capacity of (1032 - 8) / 4 = 256. Count stays 0.
  b.FBytes.assign(static_cast<size_t>(Size < 12 ? 12 : Size), 0);
  return b;
}

TColorPaletteBuffer TColorPaletteBuffer::FromCount(uint32_t Count) {
  TColorPaletteBuffer b;
  // 16 colours take 16 * 4 + 8 = 72 bytes; 0 colours take 12, so Capacity is 1 although Count is
  // 0. The count is widened before multiplying so that a 64-bit build cannot overflow.
  b.FBytes.assign(static_cast<size_t>(Count) * 4 + 8 + (Count ? 0 : 4), 0);
  b.Palette()->Count = Count;
  return b;
}
