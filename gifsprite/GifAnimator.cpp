/*
 * Shows animated pictures as embeddable OLE objects, with one decoded copy of a file shared by the
 * objects that show it. Loading a file finds or decodes its picture through a cache of weak
 * references, then subscribes the object as a viewer. The first viewer starts the picture's
 * animator and the last one to leave stops it; each frame change is passed to the viewers, whose
 * embedding helper is told that the view changed. Because the image and its selected frame are
 * shared, drawing a still object switches the frame and puts it back. Only the file name is
 * persisted, not the picture data.
 */
#include "gifsprite/GifAnimator.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>

#include "Pub/GPAnimator.h"
#include "Pub/GPObjects.h"
#include "platform/gdiplus/GpHdc.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/WinFiles.h"
#include "platform/win/Registry.h"

namespace {

// Raised by the constructor and lowered by the destructor of TOleGifAnimator; ObjectCount reads
// it.
std::atomic<long> gObjects{0};

// Without a screen DC both values stay 96. The lower bound of 1 keeps the divisor in the HIMETRIC
// conversions from being zero.
struct TScreenDpi {
  int X = 96, Y = 96;
  TScreenDpi() {
    HDC dc = GetDC(nullptr);
    if (dc) {
      X = std::max(GetDeviceCaps(dc, LOGPIXELSX), 1);
      Y = std::max(GetDeviceCaps(dc, LOGPIXELSY), 1);
      ReleaseDC(nullptr, dc);
    }
  }
};
// Measured once, on first use; a later change of the screen's resolution is not picked up.
const TScreenDpi& Dpi() {
  static TScreenDpi d;
  return d;
}

// HIMETRIC has 2540 units to the inch, and MulDiv rounds to the nearest. At 96 dpi 16 pixels
// become 16 * 2540 / 96 = 423, and 423 * 96 / 2540 gives 16 again.
LONG ToHiMetricX(int Pixels) { return MulDiv(Pixels, 2540, GifScreenDpiX()); }
LONG ToHiMetricY(int Pixels) { return MulDiv(Pixels, 2540, GifScreenDpiY()); }
int ToPixelsX(LONG HiMetric) { return MulDiv(HiMetric, GifScreenDpiX(), 2540); }
int ToPixelsY(LONG HiMetric) { return MulDiv(HiMetric, GifScreenDpiY(), 2540); }

}  // namespace

int GifScreenDpiX() { return Dpi().X; }
int GifScreenDpiY() { return Dpi().Y; }

// One decoded picture file, shared by every object that shows it: the
// frames are decoded once, and one animator drives all who animate it.
class TGifPicture {
public:
  TGifPicture(std::unique_ptr<TGPImage> AImage, int W, int H) : Image(std::move(AImage)), Width(W), Height(H) {}
  ~TGifPicture() { Stop(); }

  // Viewers are plain pointers, so each must unsubscribe before it is destroyed. A viewer added
  // twice would be told twice and need removing twice; the callers' FRegistered flag prevents
  // that.
  void Subscribe(TOleGifAnimator* Viewer) {
    Viewers.push_back(Viewer);
    if (Viewers.size() == 1) Start();
  }
  void Unsubscribe(TOleGifAnimator* Viewer) {
    auto it = std::find(Viewers.begin(), Viewers.end(), Viewer);
    if (it == Viewers.end()) return;
    Viewers.erase(it);
    if (Viewers.empty()) Stop();
  }
  // The frame the picture's image shows now (the animator's own count may
  // have moved on before the main thread applied it).
  uint32_t ShownFrame() const { return Animator ? static_cast<uint32_t>(Animator->ShownFrame) : 0; }
  // Acts on the shared image, so the change holds for every object that shows this picture.
  void SelectFrame(uint32_t Frame) { GdipImageSelectActiveFrame(Image->NativeImage, &FrameDimensionTime, Frame); }

  std::unique_ptr<TGPImage> Image;
  int Width, Height;
  // Null while nothing is animated, and also when starting failed although there are viewers.
  TGPImageAnimator* Animator = nullptr;
  std::vector<TOleGifAnimator*> Viewers;

private:
  TGPFrameHandler Handler() {
    TGPFrameHandler h;
    h.Proc = [this](TObject*) {
      // A viewer may stop animating while the others are told.
      std::vector<TOleGifAnimator*> now = Viewers;
      // Walking the copy keeps the loop valid when Unsubscribe erases from Viewers. The lookup
      // skips a viewer that has left since the copy was made, as its pointer may no longer be
      // good.
      for (TOleGifAnimator* v : now)
        if (std::find(Viewers.begin(), Viewers.end(), v) != Viewers.end()) v->FrameChanged();
    };
    // Start and Stop both build their handler here, so StopAnimation gets the same Code and Data
    // that StartAnimation got.
    h.Code = this;
    h.Data = this;
    return h;
  }
  void Start() {
    try {
      Animator = TGPImageAnimator::StartAnimation(Image.get(), Handler());
    } catch (const Exception&) {
      // The viewers stay subscribed and the picture is simply shown still.
      Animator = nullptr;
    }
  }
  void Stop() {
    if (!Animator) return;
    Animator = nullptr;
    TGPImageAnimator::StopAnimation(Image.get(), Handler());
    // ShownFrame reports 0 once there is no animator, so the image has to be back on frame 0 to
    // agree with it.
    SelectFrame(0);
  }
};

namespace {

// Decoded pictures by file, its size and its time, while objects show them.
std::map<std::string, std::weak_ptr<TGifPicture>>& Pictures() {
  static std::map<std::string, std::weak_ptr<TGifPicture>> m;
  return m;
}

// Returns null for whatever cannot be shown: an empty path, something other than a regular file, a
// failed decode or an exception.
std::shared_ptr<TGifPicture> OpenPicture(const WideString& FileName) {
  std::string path = ToSysPath(FileName);
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  std::string key = path + '\n' + std::to_string(st.st_size) + '\n' + std::to_string(st.st_mtim.tv_sec) + '.' +
                    std::to_string(st.st_mtim.tv_nsec);
  auto& m = Pictures();
  auto it = m.find(key);
  if (it != m.end()) {
    // The lock tests and takes ownership in one step; an entry whose last owner is gone gives null
    // and is replaced below.
    if (std::shared_ptr<TGifPicture> p = it->second.lock()) return p;
    m.erase(it);
  }
  try {
    EnsureGdiplus();
    std::unique_ptr<TGPImage> image = LoadGPImageFromFile(FileName);
    if (!image || !image->NativeImage) return nullptr;
    uint32_t w = 0, h = 0;
    if (GdipGetImageWidth(image->NativeImage, &w) != Ok || GdipGetImageHeight(image->NativeImage, &h) != Ok)
      return nullptr;
    auto p = std::make_shared<TGifPicture>(std::move(image), static_cast<int>(w), static_cast<int>(h));
    // Stored as a weak reference, so the cache keeps no picture alive. The sweep starts at 257
    // entries and spares this one, which p still owns.
    m[key] = p;
    // Entries of pictures nobody shows any more go now and then.
    if (m.size() > 256)
      for (auto i = m.begin(); i != m.end();) i = i->second.expired() ? m.erase(i) : std::next(i);
    return p;
  } catch (const Exception&) {
    return nullptr;
  }
}

}  // namespace

void ShutdownGifPictures() {
  // Drops weak references only; a picture that an object still holds is not freed by this.
  Pictures().clear();
  StopGdiplus(false);
}

// ---- persisted form ------------------------------------------------------------------

bool ReadPersistedName(IStream* Stream, WideString& Name, HRESULT& Error) {
  // True with an empty name means there is nothing to load; false means the stream failed and
  // Error holds the reason.
  Name.clear();
  Error = S_OK;
  // The form is a 32-bit count of UTF-16 units, then the units without a terminator: a.gif is the
  // count 5 and 10 bytes of text.
  uint32_t n = 0;
  ULONG got = 0;
  Error = Stream->Read(&n, sizeof n, &got);
  if (FAILED(Error) || got != sizeof n) {
    // A short read can come with a success code; it is turned into a failure because callers
    // return Error as their own result.
    if (SUCCEEDED(Error)) Error = STG_E_READFAULT;
    return false;
  }
  // A length the writer never makes: nothing to load.
  if (static_cast<int32_t>(n) < 0 || n > kMaxPersistedName) return true;
  WideString s(n, u'\0');
  if (n) {
    Error = Stream->Read(s.data(), n * sizeof(WideChar), &got);
    if (FAILED(Error) || got != n * sizeof(WideChar)) {
      if (SUCCEEDED(Error)) Error = STG_E_READFAULT;
      return false;
    }
  }
  Name = std::move(s);
  return true;
}

HRESULT WritePersistedName(IStream* Stream, const WideString& Name) {
  uint32_t n = static_cast<uint32_t>(Name.size());
  ULONG put = 0;
  HRESULT hr = Stream->Write(&n, sizeof n, &put);
  if (FAILED(hr)) return hr;
  if (put != sizeof n) return STG_E_WRITEFAULT;
  // An empty name is stored as the zero count alone, which ReadPersistedName accepts.
  if (!n) return S_OK;
  hr = Stream->Write(Name.data(), n * sizeof(WideChar), &put);
  if (FAILED(hr)) return hr;
  return put == n * sizeof(WideChar) ? S_OK : STG_E_WRITEFAULT;
}

// ---- TOleGifAnimator -----------------------------------------------------------------

TOleGifAnimator::TOleGifAnimator() { ++gObjects; }

TOleGifAnimator::~TOleGifAnimator() {
  // Has to precede the release of the picture, which may live on with other owners and would keep
  // a pointer to this object.
  StopAnimating();
  FPicture = nullptr;
  --gObjects;
}

long TOleGifAnimator::ObjectCount() { return gObjects.load(); }

// FRegistered, not FAnimate, tells whether the object is among the viewers, so calling this again
// does nothing.
void TOleGifAnimator::StopAnimating() {
  if (FRegistered && FPicture) FPicture->Unsubscribe(this);
  FRegistered = false;
}

void TOleGifAnimator::FrameChanged() { FEmbed.ViewChanged(); }

// The result is S_OK even when the file does not load; the new name and the size of 16 by 16 are
// kept then.
HRESULT TOleGifAnimator::LoadFromFile(const WideChar* FileName) {
  FWidth = FHeight = 16;
  if (FAnimate) SetAnimate(0);
  FFileName = FileName ? FileName : u"";
  std::shared_ptr<TGifPicture> p = OpenPicture(FFileName);
  // A file that does not load leaves the picture as it was.
  if (!p) return S_OK;
  // Needed before FPicture changes, since unsubscribing goes through the picture it points to.
  StopAnimating();
  FPicture = std::move(p);
  FWidth = FPicture->Width;
  FHeight = FPicture->Height;
  FDirty = true;
  // FAnimate is false by now, so this call does not return early and really subscribes to the new
  // picture.
  SetAnimate(-1);
  return S_OK;
}

HRESULT TOleGifAnimator::GetAnimate(WordBool* Animate) {
  if (!Animate) return E_POINTER;
  *Animate = FAnimate ? -1 : 0;
  return S_OK;
}

HRESULT TOleGifAnimator::SetAnimate(WordBool Animate) {
  bool on = Animate != 0;
  // Without a picture only the flag is noted; nothing is subscribed until a file loads.
  if (on == FAnimate || !FPicture) {
    FAnimate = on;
    return S_OK;
  }
  FAnimate = on;
  if (on) {
    if (!FRegistered) FPicture->Subscribe(this);
    FRegistered = true;
  } else {
    // Animator is still set afterwards if other viewers remain; rewinding the image then would
    // disturb what they show.
    StopAnimating();
    // Alone on its picture the object shows the first frame again.
    if (!FPicture->Animator) FPicture->SelectFrame(0);
    FrameChanged();
  }
  return S_OK;
}

HRESULT TOleGifAnimator::GetFileName(WideChar** FileName) {
  if (!FileName) return E_POINTER;
  // The extra unit is the terminator: a name of 5 characters takes 12 bytes. The caller frees the
  // block with CoTaskMemFree.
  size_t bytes = (FFileName.size() + 1) * sizeof(WideChar);
  auto* p = static_cast<WideChar*>(CoTaskMemAlloc(bytes));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, FFileName.c_str(), bytes);
  *FileName = p;
  return S_OK;
}

HRESULT TOleGifAnimator::SaveToFile(const WideChar* FileName, WordBool* Saved) {
  // Copies the source file as it is on disk. TRUE makes the copy fail if the target exists, and
  // failure is reported through Saved alone.
  bool ok = FileName && *FileName && !FFileName.empty() && CopyFileW(FFileName.c_str(), FileName, TRUE);
  if (Saved) *Saved = ok ? -1 : 0;
  return S_OK;
}

HRESULT TOleGifAnimator::Close(DWORD SaveOption) {
  // Saving comes first, while the object is still whole. Further down, StopAnimating must run
  // before FPicture is cleared, or the viewer would stay registered.
  if (SaveOption != OLECLOSE_NOSAVE && FDirty && FEmbed.ClientSite()) FEmbed.ClientSite()->SaveObject();
  FAnimate = false;
  StopAnimating();
  FEmbed.Deactivate();
  FPicture = nullptr;
  FShown = false;
  return S_OK;
}

HRESULT TOleGifAnimator::GetMoniker(DWORD, DWORD, IMoniker** Moniker) {
  if (Moniker) *Moniker = nullptr;
  return E_NOTIMPL;
}

HRESULT TOleGifAnimator::GetClipboardData(DWORD, IDataObject** Data) {
  if (Data) *Data = nullptr;
  return E_NOTIMPL;
}

// The primary and properties verbs are accepted without effect. Hiding only clears FShown and does
// not deactivate; showing and UI activation differ from in-place activation in the flag given to
// Activate.
HRESULT TOleGifAnimator::DoVerb(LONG Verb, MSG*, IOleClientSite*, LONG, HWND, const RECT*) {
  switch (Verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_PROPERTIES: return S_OK;
    case OLEIVERB_HIDE: FShown = false; return S_OK;
    case OLEIVERB_INPLACEACTIVATE: FShown = false; return FEmbed.Activate(false);
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_SHOW: FShown = true; return FEmbed.Activate(true);
    default: return OLEOBJ_S_INVALIDVERB;
  }
}

HRESULT TOleGifAnimator::EnumVerbs(IEnumOLEVERB** Enum) {
  if (Enum) *Enum = nullptr;
  // The class registers no verbs.
  return OLEOBJ_E_NOVERBS;
}

HRESULT TOleGifAnimator::GetUserClassID(CLSID* ClassId) {
  if (!ClassId) return E_POINTER;
  *ClassId = CLSID_GifAnimator;
  return S_OK;
}

HRESULT TOleGifAnimator::GetUserType(DWORD, WideChar** UserType) {
  if (!UserType) return E_POINTER;
  *UserType = nullptr;
  HKEY k = nullptr;
  WideString key = u"CLSID\\" + GUIDToString(CLSID_GifAnimator);
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  WideChar buf[256] = {};
  // The last unit of the zeroed buffer is kept out of the size, so the text ends in a null even if
  // the registry value has none. A value over 510 bytes makes the query fail.
  DWORD size = sizeof buf - sizeof(WideChar), type = 0;
  LSTATUS r = RegQueryValueExW(k, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || type != REG_SZ) return REGDB_E_READREGDB;
  WideString s(buf);
  size_t bytes = (s.size() + 1) * sizeof(WideChar);
  auto* p = static_cast<WideChar*>(CoTaskMemAlloc(bytes));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, s.c_str(), bytes);
  *UserType = p;
  return S_OK;
}

HRESULT TOleGifAnimator::SetExtent(DWORD Aspect, SIZEL* Size) {
  if (Aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!Size) return E_POINTER;
  // Sizes arrive in HIMETRIC and are kept in pixels: at 96 dpi a cx of 2540 gives a width of 96.
  FWidth = ToPixelsX(Size->cx);
  FHeight = ToPixelsY(Size->cy);
  FrameChanged();
  return S_OK;
}

HRESULT TOleGifAnimator::GetExtent(DWORD Aspect, SIZEL* Size) {
  if (!Size) return E_POINTER;
  // The content aspect gives the size set for this object, while aspect 0 gives the picture's own
  // size.
  if (Aspect == DVASPECT_CONTENT) {
    Size->cx = ToHiMetricX(FWidth);
    Size->cy = ToHiMetricY(FHeight);
    return S_OK;
  }
  if (Aspect == 0 && FPicture) {
    Size->cx = ToHiMetricX(FPicture->Width);
    Size->cy = ToHiMetricY(FPicture->Height);
    return S_OK;
  }
  return DV_E_DVASPECT;
}

HRESULT TOleGifAnimator::GetExtent(DWORD Aspect, LONG, DVTARGETDEVICE*, SIZEL* Size) { return GetExtent(Aspect, Size); }

HRESULT TOleGifAnimator::GetMiscStatus(DWORD Aspect, DWORD*) {
  return Aspect == DVASPECT_CONTENT ? S_OK : DV_E_DVASPECT;
}

HRESULT TOleGifAnimator::Draw(DWORD Aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC DrawDC, const RECTL* Bounds,
                              const RECTL*, TViewContinue, ULONG_PTR) {
  // Having nothing to show counts as success, even before the aspect and the other arguments are
  // checked.
  if (!FPicture) return S_OK;
  if (Aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!DrawDC || !Bounds) return E_INVALIDARG;
  // Drawn wider than its width the picture is left out.
  if (Bounds->right - Bounds->left > FWidth) return S_OK;
  SetStretchBltMode(DrawDC, COLORONCOLOR);
  GpGraphics* g = nullptr;
  if (GdipCreateFromHDC(DrawDC, &g) != Ok || !g) return E_FAIL;
  GdipSetInterpolationMode(g, InterpolationModeHighQualityBicubic);
  // An object that does not animate shows the first frame even while
  // others animate the same picture.
  uint32_t shown = FPicture->ShownFrame();
  // Nothing is switched if the image is on frame 0 already. Otherwise the frame is restored after
  // drawing, whether or not that worked, so the animating viewers still find theirs.
  bool first = !FAnimate && shown != 0;
  if (first) FPicture->SelectFrame(0);
  GpStatus st = GdipDrawImageRectI(g, FPicture->Image->NativeImage, Bounds->left, Bounds->top,
                                   Bounds->right - Bounds->left, Bounds->bottom - Bounds->top);
  if (first) FPicture->SelectFrame(shown);
  GdipDeleteGraphics(g);
  return st == Ok ? S_OK : E_FAIL;
}

HRESULT TOleGifAnimator::GetClassID(CLSID* ClassId) { return GetUserClassID(ClassId); }

HRESULT TOleGifAnimator::Load(IStream* Stream) {
  if (!Stream) return E_POINTER;
  WideString name;
  HRESULT hr = S_OK;
  if (!ReadPersistedName(Stream, name, hr)) return hr;
  // A file that is gone does not fail the load. FDirty is cleared afterwards because LoadFromFile
  // sets it.
  if (!name.empty()) LoadFromFile(name.c_str());
  FDirty = false;
  return S_OK;
}

HRESULT TOleGifAnimator::Save(IStream* Stream, BOOL ClearDirty) {
  if (!Stream) return E_POINTER;
  HRESULT hr = WritePersistedName(Stream, FFileName);
  // A failed write leaves the object dirty, so the change can still be saved later.
  if (SUCCEEDED(hr) && ClearDirty) FDirty = false;
  return hr;
}

HRESULT TOleGifAnimator::InitNew() {
  FDirty = false;
  return S_OK;
}

HRESULT TOleGifAnimator::InitNew(IStorage*) {
  FDirty = false;
  return S_OK;
}

HRESULT TOleGifAnimator::Load(IStorage* Storage) {
  if (!Storage) return E_POINTER;
  ComPtr<IStream> s;
  HRESULT hr = Storage->OpenStream(kControlSaveStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Put());
  if (FAILED(hr)) return hr;
  hr = Load(s.Get());
  FDirty = false;
  return hr;
}

HRESULT TOleGifAnimator::Save(IStorage* Storage, BOOL) {
  if (!Storage) return E_POINTER;
  ComPtr<IStream> s;
  // STGM_CREATE replaces a stream left by an earlier save.
  HRESULT hr = Storage->CreateStream(kControlSaveStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                     s.Put());
  if (FAILED(hr)) return hr;
  // FALSE leaves FDirty set here; SaveCompleted clears it once the container has finished.
  return Save(s.Get(), FALSE);
}

HRESULT TOleGifAnimator::SaveCompleted(IStorage*) {
  FDirty = false;
  return S_OK;
}
