/*
 * Embeds pictures, animated GIFs and progress bars as OLE objects in a rich edit control. The
 * insert functions follow one path: take a client site from the control, make a storage that stays
 * empty until used, create the object, and hand all three to InsertReObject, which replaces the
 * selection. Failures leave as exceptions through Check and OleCheck, while the methods called
 * through COM answer with result codes. TBitmapOle serves as a short-lived data source for static
 * pictures, and TOleProgressBar draws itself and reports its size in OLE units. On top of this,
 * chat text is split into plain pieces and emoticon shortcuts and appended piece by piece.
 */
#include "UI/OleDragdrop/RichEditUtils.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "im/Emoticons.h"
#include "im/RichEdit2.h"
#include "platform/com/Ole.h"
#include "platform/win/Library.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"

namespace {

// Added to the text of a failed Check, so the message tells where it was raised.
constexpr const char16_t* kUnit = u" (UI\\OleDragdrop\\RichEditUtils)";

void Check(bool Condition, const char16_t* Message) {
  if (!Condition) throw EAssertionFailed(WideString(Message) + kUnit);
}

// A compound file on a new self-freeing memory block.
ComPtr<IStorage> NewDocfile() {
  ComPtr<ILockBytes> bytes;
  // The null handle makes OLE allocate the memory, and TRUE frees it with the last reference to
  // the lock bytes.
  OleCheck(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Put()));
  Check(bytes.Get() != nullptr, u"LockBytes is null!");
  ComPtr<IStorage> storage;
  OleCheck(StgCreateDocfileOnILockBytes(bytes.Get(), STGM_SHARE_EXCLUSIVE | STGM_CREATE | STGM_READWRITE, 0,
                                        storage.Put()));
  Check(storage.Get() != nullptr, u"Storage is null!");
  // The storage keeps its own reference to the lock bytes, so the local one may go.
  return storage;
}

// An object's storage made on its first use: a chat view holds thousands of
// objects, and most are never saved or copied.
class TLazyStorage : public TInterfacedImpl<IStorage> {
public:
  // The forwarding methods share one pattern: Real() makes the storage if need be, the call goes
  // on to it, and when there is none the caller gets the error kept in FError.
  HRESULT CreateStream(const WideChar* Name, DWORD Mode, DWORD R1, DWORD R2, IStream** Stream) override {
    IStorage* s = Real();
    return s ? s->CreateStream(Name, Mode, R1, R2, Stream) : FError;
  }
  HRESULT OpenStream(const WideChar* Name, void* R1, DWORD Mode, DWORD R2, IStream** Stream) override {
    IStorage* s = Real();
    return s ? s->OpenStream(Name, R1, Mode, R2, Stream) : FError;
  }
  HRESULT CreateStorage(const WideChar* Name, DWORD Mode, DWORD R1, DWORD R2, IStorage** Storage) override {
    IStorage* s = Real();
    return s ? s->CreateStorage(Name, Mode, R1, R2, Storage) : FError;
  }
  HRESULT OpenStorage(const WideChar* Name, IStorage* Priority, DWORD Mode, SNB Exclude, DWORD R,
                      IStorage** Storage) override {
    IStorage* s = Real();
    return s ? s->OpenStorage(Name, Priority, Mode, Exclude, R, Storage) : FError;
  }
  HRESULT CopyTo(DWORD Count, const IID* Excluded, SNB Names, IStorage* Target) override {
    IStorage* s = Real();
    return s ? s->CopyTo(Count, Excluded, Names, Target) : FError;
  }
  HRESULT MoveElementTo(const WideChar* Name, IStorage* Target, const WideChar* NewName, DWORD Flags) override {
    IStorage* s = Real();
    return s ? s->MoveElementTo(Name, Target, NewName, Flags) : FError;
  }
  // Commit and Revert do not go through Real(): a storage that was never made has nothing to save
  // or undo, and making it here would defeat the late creation.
  HRESULT Commit(DWORD Flags) override { return FReal ? FReal->Commit(Flags) : S_OK; }
  HRESULT Revert() override { return FReal ? FReal->Revert() : S_OK; }
  HRESULT EnumElements(DWORD R1, void* R2, DWORD R3, IEnumSTATSTG** Enum) override {
    IStorage* s = Real();
    return s ? s->EnumElements(R1, R2, R3, Enum) : FError;
  }
  HRESULT DestroyElement(const WideChar* Name) override {
    IStorage* s = Real();
    return s ? s->DestroyElement(Name) : FError;
  }
  HRESULT RenameElement(const WideChar* Old, const WideChar* New) override {
    IStorage* s = Real();
    return s ? s->RenameElement(Old, New) : FError;
  }
  HRESULT SetElementTimes(const WideChar* Name, const FILETIME* C, const FILETIME* A, const FILETIME* M) override {
    IStorage* s = Real();
    return s ? s->SetElementTimes(Name, C, A, M) : FError;
  }
  HRESULT SetClass(const CLSID& Clsid) override {
    IStorage* s = Real();
    return s ? s->SetClass(Clsid) : FError;
  }
  HRESULT SetStateBits(DWORD Bits, DWORD Mask) override {
    IStorage* s = Real();
    return s ? s->SetStateBits(Bits, Mask) : FError;
  }
  HRESULT Stat(STATSTG* Stat, DWORD Flags) override {
    IStorage* s = Real();
    return s ? s->Stat(Stat, Flags) : FError;
  }
  bool Made() const { return FReal.Get() != nullptr; }

private:
  // Makes the compound file on the first call and returns the same one afterwards. A failure is
  // kept in FError and not tried again, so later calls report the same error. Exceptions stop here
  // because the callers are COM methods, which must answer with a result code.
  IStorage* Real() {
    if (!FReal && SUCCEEDED(FError)) {
      try {
        FReal = NewDocfile();
      } catch (const EOleSysError& e) {
        FError = e.ErrorCode;
      } catch (const Exception&) {
        FError = STG_E_INSUFFICIENTMEMORY;
      }
    }
    return FReal.Get();
  }
  ComPtr<IStorage> FReal;
  // Holds a success code until making the storage fails; Real() tests it before trying.
  HRESULT FError = S_OK;
};

ComPtr<IStorage> NewObjectStorage() { return ComPtr<IStorage>(new TLazyStorage); }

ComPtr<IOleClientSite> ClientSiteOf(IRichEditOle* RichEditOle) {
  ComPtr<IOleClientSite> site;
  OleCheck(RichEditOle->GetClientSite(site.Put()));
  return site;
}

// Puts the object in place of the selection.
void InsertReObject(IRichEditOle* RichEditOle, IOleObject* Object, IStorage* Storage, IOleClientSite* Site,
                    SIZEL Size, DWORD Flags, DWORD User) {
  REOBJECT ro;
  // The object replaces whatever is selected, so callers that want it elsewhere must set the
  // selection first.
  ro.cp = REO_CP_SELECTION;
  OleCheck(Object->GetUserClassID(&ro.clsid));
  ro.poleobj = Object;
  ro.pstg = Storage;
  ro.polesite = Site;
  // 0, 0 leaves the size to the object; InsertGifObject passes a worked-out size instead.
  ro.sizel = Size;
  ro.dvaspect = DVASPECT_CONTENT;
  ro.dwFlags = Flags;
  // Stored with the object in the control; the emoticon and GIF functions pass their UserTag here.
  ro.dwUser = User;
  OleCheck(RichEditOle->InsertObject(&ro));
}

// A GifAnimator with the file loaded, as the object to embed; a class
// that is not registered yet is registered first.
ComPtr<IOleObject> NewGifAnimator(const WideString& FileName, ComPtr<IGifAnimator>& Animator) {
  HRESULT hr = CoCreateInstance(CLSID_GifAnimator, nullptr, CLSCTX_INPROC_SERVER, IGifAnimator::Iid,
                                Animator.PutVoid());
  // Registration is tried for this one error and the creation repeated once. Any other error, or a
  // failed registration, reaches the OleCheck below with the first result.
  if (hr == REGDB_E_CLASSNOTREG && SUCCEEDED(RegisterGifAnimator()))
    hr = CoCreateInstance(CLSID_GifAnimator, nullptr, CLSCTX_INPROC_SERVER, IGifAnimator::Iid, Animator.PutVoid());
  OleCheck(hr);
  // Loaded before the object is returned, because InsertGifObject asks it for its extent next.
  OleCheck(Animator->LoadFromFile(FileName.c_str()));
  ComPtr<IOleObject> object;
  OleCheck(Animator.As(object));
  // Tells the object that it is embedded in a container.
  OleCheck(OleSetContainedObject(object.Get(), TRUE));
  return object;
}

}  // namespace

// Can be changed at run time; RegisterGifAnimator reads it on the call, so a new name must be set
// before the first registration.
WideString GifSpriteLibraryName = u"gifsprite.dll";

// Asks for the class factory first. Success or any error other than "not registered" is returned
// as it is, so a class that is already known is not registered again.
HRESULT RegisterGifAnimator() {
  ComPtr<IClassFactory> factory;
  HRESULT hr = CoGetClassObject(CLSID_GifAnimator, CLSCTX_INPROC_SERVER, nullptr, IClassFactory::Iid,
                                factory.PutVoid());
  if (hr != REGDB_E_CLASSNOTREG) return hr;
  HMODULE lib = LoadLibraryW(LibraryPath(GifSpriteLibraryName).c_str());
  if (!lib) return CO_E_DLLNOTFOUND;
  auto reg = GetProcAddressAs<TDllRegisterServer>(lib, "DllRegisterServer");
  // A library without the entry point gives an error code of its own, distinct from a library that
  // could not be loaded.
  hr = reg ? reg() : CO_E_ERRORINDLL;
  // The library was loaded just to run its registration; COM loads it again by itself when an
  // object is created.
  FreeLibrary(lib);
  return hr;
}

int ScreenPixelsPerInch() {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 0;
  if (dc) ReleaseDC(nullptr, dc);
  // 96 stands in when the screen gives no value. The horizontal density is used for both
  // directions by the size conversions in this unit.
  return dpi > 0 ? dpi : 96;
}

// ---- TBitmapOle ----------------------------------------------------------------------

TBitmapOle::TBitmapOle() {
  FORMATETC f;
  f.cfFormat = CF_BITMAP;
  f.dwAspect = DVASPECT_CONTENT;
  f.lindex = -1;
  f.tymed = TYMED_GDI;
  FFormats.push_back(f);
}

// Goes through SetData so that FFormat is filled along with the handle; CreateStaticObject needs
// both. The handle is kept and not copied, so the bitmap must live until the static object has
// been made.
void TBitmapOle::SetBitmap(HBITMAP Bitmap) {
  FORMATETC f;
  f.cfFormat = CF_BITMAP;
  f.dwAspect = DVASPECT_CONTENT;
  f.lindex = -1;
  f.tymed = TYMED_GDI;
  STGMEDIUM m;
  m.tymed = TYMED_GDI;
  m.hBitmap = Bitmap;
  SetData(&f, &m, FALSE);
}

// Hands out a bitmap whatever format is asked for. The receiver gets a duplicate, since it will
// free what it receives; without a bitmap set there is nothing to duplicate and the call fails.
HRESULT TBitmapOle::GetData(FORMATETC*, STGMEDIUM* Medium) {
  if (!Medium) return E_POINTER;
  HANDLE copy = OleDuplicateData(FHandle, CF_BITMAP, 0);
  if (!copy) return E_HANDLE;
  Medium->tymed = TYMED_GDI;
  Medium->hBitmap = static_cast<HBITMAP>(copy);
  // Null means that the receiver frees the bitmap itself.
  Medium->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT TBitmapOle::SetData(FORMATETC* Format, STGMEDIUM* Medium, BOOL) {
  if (!Format || !Medium) return E_POINTER;
  FMediumKind = Medium->tymed;
  // The handles of a STGMEDIUM share one union, so hGlobal reads the bitmap handle that SetBitmap
  // stored as hBitmap.
  FHandle = Medium->hGlobal;
  FFormat = *Format;
  return S_OK;
}

HRESULT TBitmapOle::EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) {
  if (!Enum) return E_POINTER;
  *Enum = nullptr;
  // The formats listed are those that can be read; there is no list of formats for setting.
  if (Direction != DATADIR_GET) return E_NOTIMPL;
  return CreateFormatEnumerator(static_cast<UINT>(FFormats.size()), FFormats.data(), Enum);
}

// Call SetBitmap first. OLE fetches the bitmap back through GetData of this object and keeps what
// it got in the static object, so this data source is not needed afterwards.
ComPtr<IOleObject> TBitmapOle::CreateStaticObject(IOleClientSite* Site, IStorage* Storage) {
  ComPtr<IOleObject> object;
  OleCheck(OleCreateStaticFromData(this, IOleObject::Iid, OLERENDER_FORMAT, &FFormat, Site, Storage,
                                   object.PutVoid()));
  return object;
}

// ---- TOleProgressBar -----------------------------------------------------------------

void TOleProgressBar::SetWidth(int Value) {
  if (Value == FWidth) return;
  FWidth = Value;
  ViewChanged();
}

void TOleProgressBar::SetHeight(int Value) {
  if (Value == FHeight) return;
  FHeight = Value;
  // The bar is part of the height and cannot exceed it: a bar of 20 in a new height of 12 becomes
  // 12. It does not grow back when the height does.
  if (FHeight < FBarHeight) FBarHeight = FHeight;
  ViewChanged();
}

void TOleProgressBar::SetActive(bool Value) {
  ActivateInPlace(Value);
  // Must follow the call above, because ActivateInPlace sets FActive to true itself.
  FActive = Value;
  ViewChanged();
}

void TOleProgressBar::SetMax(int Value) {
  if (Value == FMax) return;
  // Keeps the maximum above the minimum: with FMin 10, a value of 5 gives 11. The position is then
  // pulled down to the new maximum if it lies beyond it.
  FMax = Value <= FMin ? FMin + 1 : Value;
  if (FPosition > FMax) FPosition = FMax;
  ViewChanged();
}

void TOleProgressBar::SetMin(int Value) {
  if (Value == FMin) return;
  FMin = Value;
  if (FPosition < FMin) FPosition = FMin;
  ViewChanged();
}

void TOleProgressBar::SetPosition(int Value) {
  // std::clamp needs a lower bound that is not above the upper one. SetMin does not compare with
  // FMax, so the smaller of the two serves as the lower bound: FMin 50 and FMax 40 give position
  // 40.
  Value = std::clamp(Value, std::min(FMin, FMax), FMax);
  if (Value == FPosition) return;
  FPosition = Value;
  ViewChanged();
}

void TOleProgressBar::SetText(const WideString& Value) {
  if (Value == FText) return;
  FText = Value;
  ViewChanged();
}

void TOleProgressBar::SetBarHeight(int Value) {
  if (Value == FBarHeight) return;
  // A height of 0 means no bar at all: Paint then leaves it out and gives the text the whole area.
  FBarHeight = std::max(Value, 0);
  ViewChanged();
}

// Draws the bar at the top and the text in the rest. Bounds must be in pixels of DC, because the
// bar height and the gap below it are pixel counts; Draw and GetData see to that.
void TOleProgressBar::Paint(HDC DC, const RECT& Bounds) {
  RECT r = Bounds;
  if (FBarHeight > 0) {
    // The frame is black while the object is active; otherwise it is white and merges with the
    // fill.
    HPEN pen = CreatePen(PS_SOLID, 1, FActive ? RGB(0, 0, 0) : RGB(255, 255, 255));
    HBRUSH white = CreateSolidBrush(RGB(255, 255, 255));
    HGDIOBJ oldPen = SelectObject(DC, pen);
    HGDIOBJ oldBrush = SelectObject(DC, white);
    Rectangle(DC, r.left, r.top, r.right, r.top + FBarHeight);
    // The old pen and brush go back first, as a GDI object should not be deleted while it is
    // selected.
    SelectObject(DC, oldBrush);
    SelectObject(DC, oldPen);
    DeleteObject(white);
    DeleteObject(pen);
    int span = FMax - FMin;
    // The filled part is the position's share of the width: from 0 to 200, position 50 in a width
    // of 120 fills 30 pixels. The test for 0 avoids a division by zero.
    int filled = span == 0 ? 0
                           : static_cast<int>(std::lround(static_cast<double>(FPosition - FMin) / span *
                                                          static_cast<double>(r.right - r.left)));
    if (filled > 0) {
      HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
      RECT bar{r.left, r.top, r.left + filled, r.top + FBarHeight};
      FillRect(DC, &bar, blue);
      DeleteObject(blue);
    }
    // Leaves one pixel free between the bar and the text.
    r.top += FBarHeight + 1;
  }
  if (!FText.empty()) {
    int oldMode = SetBkMode(DC, TRANSPARENT);
    // A stock font belongs to the system, so it is deselected afterwards but not deleted.
    HGDIOBJ oldFont = SelectObject(DC, GetStockObject(DEFAULT_GUI_FONT));
    DrawTextW(DC, FText.c_str(), static_cast<int>(FText.size()), &r,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(DC, oldFont);
    SetBkMode(DC, oldMode);
  }
}

HRESULT TOleProgressBar::Close(DWORD SaveOption) {
  if (Application) Application->CancelHint();
  // Saving goes through the client site and must come before Deactivate. It is left out when the
  // object is not active in place or has no site.
  if (SaveOption != OLECLOSE_NOSAVE && FEmbed.InPlaceActive() && FEmbed.ClientSite())
    FEmbed.ClientSite()->SaveObject();
  FEmbed.Deactivate();
  FActive = false;
  return S_OK;
}

HRESULT TOleProgressBar::GetMoniker(DWORD, DWORD, IMoniker** Moniker) {
  // The result pointer is cleared even though the call fails, so a caller that releases it blindly
  // meets null. GetClipboardData, EnumVerbs and GetUserType do the same.
  if (Moniker) *Moniker = nullptr;
  return E_NOTIMPL;
}

HRESULT TOleProgressBar::GetClipboardData(DWORD, IDataObject** Data) {
  if (Data) *Data = nullptr;
  return E_NOTIMPL;
}

HRESULT TOleProgressBar::DoVerb(LONG Verb, MSG*, IOleClientSite*, LONG, HWND, const RECT*) {
  try {
    switch (Verb) {
      case OLEIVERB_PRIMARY:
      // These verbs succeed without doing anything, so the container does not report an error for
      // them.
      case OLEIVERB_PROPERTIES: return S_OK;
      case OLEIVERB_INPLACEACTIVATE: return ActivateInPlace(false);
      case OLEIVERB_UIACTIVATE:
      case OLEIVERB_SHOW: return ActivateInPlace(true);
      case OLEIVERB_HIDE:
        SetActive(false);
        return S_OK;
      // This is a success code in COM terms: it tells the container that the verb is unknown.
      default: return OLEOBJ_S_INVALIDVERB;
    }
  } catch (const EOleSysError& e) {
    // A C++ exception must not leave a COM method, so it becomes a result code here.
    return e.ErrorCode;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TOleProgressBar::EnumVerbs(IEnumOLEVERB** Enum) {
  if (Enum) *Enum = nullptr;
  return E_NOTIMPL;
}

HRESULT TOleProgressBar::GetUserType(DWORD, WideChar** UserType) {
  if (UserType) *UserType = nullptr;
  return E_NOTIMPL;
}

// Sizes come in HIMETRIC units of 0.01 mm, 2540 to the inch, so 2540 at 96 dots per inch means 96
// pixels. The fields are written directly and not through SetWidth and SetHeight, so one
// ViewChanged covers both; the bar is cut to the height as in SetHeight.
HRESULT TOleProgressBar::SetExtent(DWORD Aspect, SIZEL* Size) {
  if (Aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!Size) return E_POINTER;
  try {
    int dpi = ScreenPixelsPerInch();
    FWidth = HiMetricToPixels(Size->cx, dpi);
    FHeight = HiMetricToPixels(Size->cy, dpi);
    if (FHeight < FBarHeight) FBarHeight = FHeight;
    ViewChanged();
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TOleProgressBar::GetExtent(DWORD Aspect, SIZEL* Size) {
  if (Aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!Size) return E_POINTER;
  // The reverse of SetExtent with the same density; rounding to whole pixels means that a size set
  // may come back slightly changed.
  int dpi = ScreenPixelsPerInch();
  Size->cx = PixelsToHiMetric(FWidth, dpi);
  Size->cy = PixelsToHiMetric(FHeight, dpi);
  return S_OK;
}

HRESULT TOleProgressBar::GetExtent(DWORD Aspect, LONG, DVTARGETDEVICE*, SIZEL* Size) {
  // The drawing interface asks for the size through this form; index and target device make no
  // difference to it.
  return GetExtent(Aspect, Size);
}

HRESULT TOleProgressBar::GetMiscStatus(DWORD Aspect, DWORD*) {
  return Aspect == DVASPECT_CONTENT ? S_OK : DV_E_DVASPECT;
}

HRESULT TOleProgressBar::Draw(DWORD Aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC DrawDC, const RECTL* Bounds,
                              const RECTL*, TViewContinue, ULONG_PTR) {
  if (Aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!DrawDC || !Bounds) return E_INVALIDARG;
  try {
    // The container may draw with any mapping mode. The corners are turned into device pixels
    // first, while its mapping is still in force, and the context is then reset to plain pixels
    // for Paint.
    POINT pts[2] = {{Bounds->left, Bounds->top}, {Bounds->right, Bounds->bottom}};
    LPtoDP(DrawDC, pts, 2);
    int saved = SaveDC(DrawDC);
    SetViewportOrgEx(DrawDC, 0, 0, nullptr);
    SetWindowOrgEx(DrawDC, 0, 0, nullptr);
    SetMapMode(DrawDC, MM_TEXT);
    Paint(DrawDC, RECT{pts[0].x, pts[0].y, pts[1].x, pts[1].y});
    // Gives the container its own mapping back.
    RestoreDC(DrawDC, saved);
    return S_OK;
  } catch (const EOleSysError& e) {
    return e.ErrorCode;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

HRESULT TOleProgressBar::GetData(FORMATETC* Format, STGMEDIUM* Medium) {
  if (!Format || !Medium) return E_POINTER;
  // A metafile picture is the one form offered; the test is for the medium bit, so a request that
  // allows several media passes if this is among them.
  if (!(Format->tymed & TYMED_MFPICT)) return DV_E_FORMATETC;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // Made compatible with the screen, because a new memory context holds a monochrome bitmap and
  // would pass that on. The lower limit of 1 keeps a bar without width or height from asking for
  // an empty bitmap.
  HBITMAP bmp = CreateCompatibleBitmap(screen, std::max(FWidth, 1), std::max(FHeight, 1));
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(dc, bmp);
  RECT all{0, 0, FWidth, FHeight};
  // A new bitmap has no defined content, and Paint does not fill the area behind the text.
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  Paint(dc, all);
  // The bitmap must be out of the context before it is turned into a metafile.
  SelectObject(dc, old);
  DeleteDC(dc);
  SIZEL ext;
  GetExtent(DVASPECT_CONTENT, &ext);
  HMETAFILE mf = CreateBitmapMetaFile(bmp, ext.cx, ext.cy);
  DeleteObject(bmp);
  if (!mf) return E_UNEXPECTED;
  METAFILEPICT pict;
  pict.mm = MM_ANISOTROPIC;
  // The extents are in HIMETRIC units, as the anisotropic mode of a metafile picture expects.
  pict.xExt = ext.cx;
  pict.yExt = ext.cy;
  pict.hMF = mf;
  HGLOBAL block = MetaFilePictToGlobal(pict);
  if (!block) {
    // Until the block exists the metafile still belongs to this method; afterwards it goes to the
    // receiver together with the medium.
    DeleteMetaFile(mf);
    return STG_E_MEDIUMFULL;
  }
  Medium->tymed = TYMED_MFPICT;
  Medium->hMetaFilePict = block;
  Medium->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT TOleProgressBar::ActivateInPlace(bool WithUI) {
  try {
    // Set before the activation, so that a repaint during it already shows the active frame.
    FActive = true;
    return FEmbed.Activate(WithUI);
  } catch (const EOleSysError& e) {
    return e.ErrorCode;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---- insertion -----------------------------------------------------------------------

bool InsertBitmapObject(IRichEditOle* RichEditOle, HBITMAP Bitmap) {
  Check(RichEditOle != nullptr, u"RichEditOle is null!");
  ComPtr<IOleClientSite> site = ClientSiteOf(RichEditOle);
  ComPtr<IStorage> storage = NewObjectStorage();
  ComPtr<TBitmapOle> data(new TBitmapOle);
  data->SetBitmap(Bitmap);
  ComPtr<IOleObject> object = data->CreateStaticObject(site.Get(), storage.Get());
  // The static object has its own picture by now, so the data source is let go before the
  // insertion.
  data = nullptr;
  OleCheck(OleSetContainedObject(object.Get(), TRUE));
  InsertReObject(RichEditOle, object.Get(), storage.Get(), site.Get(), SIZEL{0, 0}, REO_STATIC, 0);
  return true;
}

bool InsertEmoticonObject(IRichEditOle* RichEditOle, const WideString& FileName, DWORD UserTag) {
  Check(RichEditOle != nullptr, u"RichEditOle is null!");
  Check(!FileName.empty(), u"FileName is null!");
  ComPtr<IOleClientSite> site = ClientSiteOf(RichEditOle);
  ComPtr<IStorage> storage = NewObjectStorage();
  ComPtr<IGifAnimator> animator;
  ComPtr<IOleObject> object = NewGifAnimator(FileName, animator);
  // Places the picture below the baseline of the text around it, unlike the other insert
  // functions.
  InsertReObject(RichEditOle, object.Get(), storage.Get(), site.Get(), SIZEL{0, 0}, REO_BELOWBASELINE | REO_STATIC,
                 UserTag);
  return true;
}

bool InsertEmoticon(HWND Window, const WideString& FileName, DWORD UserTag) {
  IRichEditOle* raw = nullptr;
  if (Window) SendMessageW(Window, EM_GETOLEINTERFACE, 0, reinterpret_cast<LPARAM>(&raw));
  ComPtr<IRichEditOle> ole;
  // The control hands out a pointer with a reference already counted, so it is attached and not
  // counted again. Without a window, or without an answer, it is null and InsertEmoticonObject
  // throws.
  ole.Attach(raw);
  return InsertEmoticonObject(ole.Get(), FileName, UserTag);
}

// Width and Height are pixels, Extent and the result HIMETRIC. Each side is limited to the
// picture's own, so it is never enlarged. A side of 0 follows from the other: at 96 dots per inch,
// width 96 and height 0 with an extent of 5080 x 2540 give 2540 x 1270. With both at 0 the result
// is 0, 0 and the object chooses its size.
SIZEL FitGifExtent(int Width, int Height, SIZEL Extent, int Dpi) {
  LONG w = PixelsToHiMetric(Width, Dpi), h = PixelsToHiMetric(Height, Dpi);
  if (w > Extent.cx) w = Extent.cx;
  if (h > Extent.cy) h = Extent.cy;
  if (w == 0 && h != 0 && Extent.cy != 0) w = MulDiv(h, Extent.cx, Extent.cy);
  else if (h == 0 && w != 0 && Extent.cx != 0) h = MulDiv(w, Extent.cy, Extent.cx);
  return SIZEL{w, h};
}

bool InsertGifObject(IRichEditOle* RichEditOle, const WideString& FileName, DWORD UserTag, int Width, int Height,
                     ComPtr<IGifAnimator>& Animator) {
  Check(RichEditOle != nullptr, u"RichEditOle is null!");
  Check(!FileName.empty(), u"FileName is null!");
  ComPtr<IOleClientSite> site = ClientSiteOf(RichEditOle);
  ComPtr<IStorage> storage = NewObjectStorage();
  ComPtr<IGifAnimator> animator;
  ComPtr<IOleObject> object = NewGifAnimator(FileName, animator);
  SIZEL extent{0, 0};
  // Aspect 0 is tried first; the content aspect is asked when that fails, and only its failure
  // throws.
  if (FAILED(object->GetExtent(0, &extent))) OleCheck(object->GetExtent(DVASPECT_CONTENT, &extent));
  SIZEL size = FitGifExtent(Width, Height, extent, ScreenPixelsPerInch());
  InsertReObject(RichEditOle, object.Get(), storage.Get(), site.Get(), size, REO_STATIC, UserTag);
  // Handed over after the insertion has succeeded, so an exception leaves the caller's pointer as
  // it was.
  Animator = animator;
  return true;
}

bool InsertProgressBarObject(IRichEditOle* RichEditOle, ComPtr<TOleProgressBar>& ProgressBar) {
  Check(RichEditOle != nullptr, u"RichEditOle is null!");
  ComPtr<IOleClientSite> site = ClientSiteOf(RichEditOle);
  ComPtr<IStorage> storage = NewObjectStorage();
  ComPtr<TOleProgressBar> bar(new TOleProgressBar);
  // Set before the insertion, so the caller holds the bar even when one of the next steps throws.
  ProgressBar = bar;
  OleCheck(OleSetContainedObject(static_cast<IOleObject*>(bar.Get()), TRUE));
  InsertReObject(RichEditOle, bar.Get(), storage.Get(), site.Get(), SIZEL{0, 0}, REO_STATIC, 0);
  return true;
}

void SetRichEditOleCallback(TCustomRichEdit2* RichEdit, IRichEditOleCallback* Callback) {
  // A missing control and a control that refuses the callback end in the same exception.
  if (!RichEdit || !SendMessageW(RichEdit->Handle(), EM_SETOLECALLBACK, 0, reinterpret_cast<LPARAM>(Callback)))
    throw EOleError(u"Unable to set RichEditOleCallback");
}

// ---- emoticon shortcuts --------------------------------------------------------------

std::vector<TEmoticonPiece> SplitEmoticons(const WideString& Text, const TFindShortcut& Find) {
  std::vector<TEmoticonPiece> out;
  auto plain = [&](std::u16string_view S) {
    if (S.empty()) return;
    // Neighbouring plain pieces are joined, so an unknown shortcut does not break the text around
    // it into parts.
    if (!out.empty() && out.back().Emoticon < 0) out.back().Text.append(S);
    else out.push_back(TEmoticonPiece{WideString(S), -1});
  };
  const size_t n = Text.size();
  size_t start = 0;    // token start, 1-based; 0: none
  size_t written = 0;  // characters already handed out
  for (size_t i = 1; i <= n; ++i) {
    char16_t c = Text[i - 1];
    // A new start sign begins the token afresh and leaves what came before as plain text: in "(:)"
    // the token is ":)" and "(" stays plain.
    if (c == u'(' || c == u'/' || c == u':') start = i;
    if (!start) continue;
    bool blank = c == u' ';
    // At the last character the token ends without a blank, and that character belongs to it.
    if (!blank && i != n) continue;
    size_t end = blank ? i - 1 : i;  // last character of the token
    plain(std::u16string_view(Text).substr(written, start - 1 - written));
    written = i;
    WideString token = Text.substr(start - 1, end - start + 1);
    start = 0;
    if (token.empty()) continue;
    int found = Find ? Find(WideToAnsi(token)) : -1;
    if (found >= 0) {
      // The blank that ended the shortcut is part of the piece, so it vanishes with the shortcut
      // when a picture takes its place.
      out.push_back(TEmoticonPiece{blank ? token + u' ' : token, found});
    } else {
      plain(token);
      if (blank) plain(u" ");
    }
  }
  // Hands out what follows the last token, or the whole text when it has none.
  if (written < n) plain(std::u16string_view(Text).substr(written));
  return out;
}

void InsertTextWithEmoticons(TCustomRichEdit2* RichEdit, const WideString& Text) {
  if (!RichEdit) return;
  TEmoticonsList* list = EmoticonsList();
  // The list finds an item, but a piece carries an index, so the position is searched for here; -1
  // leaves the shortcut as text.
  auto find = [list](const AnsiString& Shortcut) {
    if (TEmotItem* item = list->FindByShortcut(Shortcut))
      for (int i = 0; i < list->Count(); ++i)
        if (list->Get(i) == item) return i;
    return -1;
  };
  HWND wnd = RichEdit->Handle();
  auto toEnd = [wnd] {
    // Positions beyond the text put an empty selection at its end. This is done before each
    // insertion, because a picture replaces the selection and would otherwise overwrite what the
    // user has marked.
    CHARRANGE end{INT_MAX, INT_MAX};
    SendMessageW(wnd, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&end));
  };
  auto append = [&](const WideString& S) {
    toEnd();
    RichEdit->InsertWideText(S);
  };
  for (const TEmoticonPiece& p : SplitEmoticons(Text, find)) {
    if (p.Emoticon < 0) {
      append(p.Text);
      continue;
    }
    TEmotItem* item = list->Get(p.Emoticon);
    bool inserted = false;
    try {
      toEnd();
      inserted = InsertEmoticonObject(GetRichEditOle(RichEdit), item->GetFilePath(), static_cast<DWORD>(item->Id));
    } catch (const Exception&) {
      // A picture that cannot be loaded or inserted must not cost the rest of the message, so the
      // loop goes on.
      inserted = false;
    }
    // What could not become a picture stays readable as its shortcut.
    if (!inserted) append(p.Text);
  }
  // Ends the line even when the text was empty, so what is added next starts on a new one.
  append(u"\r\n");
}
