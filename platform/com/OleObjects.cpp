// Helpers of embedded objects: containment, copies of clipboard handles,
// advise holders, static pictures, loading and saving objects in
// storages, and metafile pictures of one stretched bitmap.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/com/Ole.h"
#include "platform/com/OleData.h"
#include "platform/com/Storage.h"
#include "platform/rtl/Handles.h"

namespace {

// ---- metafiles --------------------------------------------------------------------

class TMetaFile : public THandleObject {
public:
  std::vector<uint8_t> Dib;  // 40-byte header, 32-bit bottom-up rows
  SIZE Ext{};
};

// Returns a shared reference, so the picture stays alive while a caller works on it, even if the
// handle is closed meanwhile. A null handle gives an empty pointer, and callers test for that.
std::shared_ptr<TMetaFile> FindMeta(HMETAFILE H) {
  return H ? LookupHandleAs<TMetaFile>(reinterpret_cast<HANDLE>(H)) : nullptr;
}

HMETAFILE AddMeta(std::shared_ptr<TMetaFile> M) { return reinterpret_cast<HMETAFILE>(RegisterHandle(std::move(M))); }

// Draws a normalized packed DIB stretched over R.
BOOL StretchPackedDib(HDC DC, const std::vector<uint8_t>& Dib, const RECT& R) {
  // A vector shorter than the header, an empty one included, fails here, before the copy below
  // could read past its end.
  if (Dib.size() < sizeof(BITMAPINFOHEADER)) return FALSE;
  BITMAPINFOHEADER h;
  std::memcpy(&h, Dib.data(), sizeof h);
  // A DIB height may be negative, which marks top-down rows; the source rectangle needs the row
  // count, so -48 and 48 both give 48.
  int w = h.biWidth, ht = h.biHeight < 0 ? -h.biHeight : h.biHeight;
  // The pixels are taken to start right after the header, with no colour table between, so this
  // works for 32-bit DIBs and not for palette ones. Bounds of {10, 20, 110, 70} give a target of
  // 100 by 50.
  return StretchDIBits(DC, R.left, R.top, R.right - R.left, R.bottom - R.top, 0, 0, w, ht, Dib.data() + h.biSize,
                       reinterpret_cast<const BITMAPINFO*>(Dib.data()), DIB_RGB_COLORS, SRCCOPY) != 0;
}

// Size in pixels, height made positive. There is no length check: the caller must pass at least a
// whole header, as PictureFromData does by rejecting an empty DIB first.
SIZE DibSize(const std::vector<uint8_t>& Dib) {
  BITMAPINFOHEADER h;
  std::memcpy(&h, Dib.data(), sizeof h);
  return SIZE{h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight};
}

// Any packed DIB (checked) as the normalized form; empty when it is none.
std::vector<uint8_t> NormalizeDib(const uint8_t* Data, size_t Size) {
  // Decoding to a bitmap and encoding it again rejects malformed input and leaves one layout for
  // the drawing and sizing code. The bitmap is temporary and must be deleted here, since the
  // result holds its own bytes.
  fotgdi::TDecodedDIB d = fotgdi::DecodePackedDIB(Data, Size);
  if (!d.Bitmap) return {};
  std::vector<uint8_t> out = fotgdi::EncodePackedDIB(d.Bitmap);
  DeleteObject(d.Bitmap);
  return out;
}

// Dots per inch of the screen, for turning pixels into HIMETRIC. 96 stands in when there is no
// screen DC or a capability is zero or negative, so the values returned are positive and usable as
// divisors.
POINT ScreenDpi() {
  HDC dc = GetDC(nullptr);
  POINT p{96, 96};
  if (dc) {
    p.x = GetDeviceCaps(dc, LOGPIXELSX);
    p.y = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
  }
  if (p.x <= 0) p.x = 96;
  if (p.y <= 0) p.y = 96;
  return p;
}

// ---- advise holder -------------------------------------------------------------------

using TSinkItem = std::pair<DWORD, ComPtr<IAdviseSink>>;
void GiveStatData(const TSinkItem& Item, STATDATA& Out) {
  Out = STATDATA();
  Out.dwConnection = Item.first;
  Out.pAdvSink = Item.second.Get();
  if (Out.pAdvSink) Out.pAdvSink->AddRef();  // the caller's
}
using TStatDataEnum = fotole::TListEnumerator<IEnumSTATDATA, STATDATA, TSinkItem, &GiveStatData>;

// List of advise sinks keyed by connection number. The list holds a reference to each sink until
// Unadvise or its own destruction, and the same sink may be registered twice, getting two numbers
// and two notifications.
class TAdviseHolder : public TInterfacedImpl<IOleAdviseHolder> {
public:
  HRESULT Advise(IAdviseSink* Sink, DWORD* Connection) override {
    if (Connection) *Connection = 0;
    // Connection was zeroed above when given, so a caller whose sink is refused still reads 0,
    // which is not a number handed out at the start of the count.
    if (!Sink || !Connection) return E_INVALIDARG;
    *Connection = FNext++;
    FSinks.emplace_back(*Connection, ComPtr<IAdviseSink>(Sink));
    return S_OK;
  }
  // Numbers of removed sinks are not put back for reuse, so a second Unadvise with the same number
  // ends in OLE_E_NOCONNECTION rather than removing a newer sink.
  HRESULT Unadvise(DWORD Connection) override {
    for (auto it = FSinks.begin(); it != FSinks.end(); ++it)
      if (it->first == Connection) {
        FSinks.erase(it);
        return S_OK;
      }
    return OLE_E_NOCONNECTION;
  }
  HRESULT EnumAdvise(IEnumSTATDATA** Enum) override {
    if (!Enum) return E_POINTER;
    *Enum = new TStatDataEnum(FSinks);
    (*Enum)->AddRef();
    return S_OK;
  }
  // Each send goes over a copy: a sink may unadvise while it is told.
  HRESULT SendOnRename(IMoniker* Moniker) override {
    for (auto& s : Copy()) s->OnRename(Moniker);
    return S_OK;
  }
  HRESULT SendOnSave() override {
    for (auto& s : Copy()) s->OnSave();
    return S_OK;
  }
  HRESULT SendOnClose() override {
    for (auto& s : Copy()) s->OnClose();
    return S_OK;
  }

private:
  // The copied pointers hold references of their own, so a sink that unadvises itself during a
  // send is not destroyed in the middle of its call. A sink removed by another one during the send
  // is still told this time.
  std::vector<ComPtr<IAdviseSink>> Copy() const {
    std::vector<ComPtr<IAdviseSink>> v;
    for (auto& p : FSinks) v.push_back(p.second);
    return v;
  }
  std::vector<TSinkItem> FSinks;
  // Starts at 1 so that 0 can mean no connection.
  DWORD FNext = 1;
};

// ---- static pictures ------------------------------------------------------------------

constexpr const WideChar* kPictureStream = u"\u0003PICTURE";
// The lowest byte is 0x53, 'S', so a little-endian machine stores the four letters in reading
// order.
constexpr uint32_t kPictureMagic = 0x43495053;  // "SPIC"
// 256 MiB, the largest byte count Load accepts. It is tested before the buffer is allocated, so a
// damaged length can't ask for gigabytes.
constexpr size_t kMaxPictureBytes = 256u << 20;

// A picture that only draws itself: a bitmap (kept as a packed DIB) and the
// extent it reports.
class TStaticPicture : public TInterfacedImpl<IOleObject, IViewObject2, IPersistStorage, IDataObject> {
public:
  TStaticPicture(const CLSID& Clsid, std::vector<uint8_t> Dib, SIZEL Extent)
      : FClsid(Clsid), FDib(std::move(Dib)), FExtent(Extent) {}
  // A blank picture, for OleLoad to fill through Load. Until FDib has bytes, drawing, saving,
  // GetExtent and the data queries answer OLE_E_BLANK.
  TStaticPicture() : FClsid(CLSID_StaticDib) {}

  // ---- IOleObject
  HRESULT SetClientSite(IOleClientSite* Site) override {
    FSite = Site;
    return S_OK;
  }
  HRESULT GetClientSite(IOleClientSite** Site) override {
    if (!Site) return E_POINTER;
    *Site = FSite.Get();
    if (*Site) (*Site)->AddRef();
    return S_OK;
  }
  HRESULT SetHostNames(const WideChar*, const WideChar*) override { return S_OK; }
  HRESULT Close(DWORD) override {
    if (FAdvise) FAdvise->SendOnClose();
    return S_OK;
  }
  HRESULT SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** Moniker) override {
    if (Moniker) *Moniker = nullptr;
    return E_NOTIMPL;
  }
  HRESULT InitFromData(IDataObject*, BOOL, DWORD) override { return OLE_E_STATIC; }
  // The object is its own data object, so no snapshot is made: the caller gets another reference
  // to this one and sees later changes, such as a new Load.
  HRESULT GetClipboardData(DWORD, IDataObject** Data) override {
    if (!Data) return E_POINTER;
    *Data = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT DoVerb(LONG, MSG*, IOleClientSite*, LONG, HWND, const RECT*) override { return OLE_E_STATIC; }
  HRESULT EnumVerbs(IEnumOLEVERB** Enum) override {
    if (Enum) *Enum = nullptr;
    return OLEOBJ_E_NOVERBS;
  }
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID* ClassId) override {
    if (!ClassId) return E_POINTER;
    *ClassId = FClsid;
    return S_OK;
  }
  HRESULT GetUserType(DWORD, WideChar** UserType) override {
    if (!UserType) return E_POINTER;
    WideString t = FClsid == CLSID_StaticMetafile ? u"Picture (Metafile)" : u"Picture (Device Independent Bitmap)";
    *UserType = static_cast<WideChar*>(CoTaskMemAlloc((t.size() + 1) * sizeof(WideChar)));
    if (!*UserType) return E_OUTOFMEMORY;
    std::copy(t.begin(), t.end(), *UserType);
    (*UserType)[t.size()] = 0;
    return S_OK;
  }
  HRESULT SetExtent(DWORD Aspect, SIZEL* Size) override {
    if (Aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!Size) return E_POINTER;
    // Changes the reported size alone; the bitmap is not resampled. Draw scales to its bounds and
    // doesn't consult this value.
    FExtent = *Size;
    return S_OK;
  }
  HRESULT GetExtent(DWORD Aspect, SIZEL* Size) override {
    if (!Size) return E_POINTER;
    if (Aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (FDib.empty()) return OLE_E_BLANK;
    *Size = FExtent;
    return S_OK;
  }
  HRESULT Advise(IAdviseSink* Sink, DWORD* Connection) override {
    // The holder is made on first need, here or in EnumAdvise, so a picture nobody watches carries
    // none. Close and Unadvise therefore have to cope with a null holder.
    if (!FAdvise && FAILED(CreateOleAdviseHolder(FAdvise.Put()))) return E_OUTOFMEMORY;
    return FAdvise->Advise(Sink, Connection);
  }
  HRESULT Unadvise(DWORD Connection) override {
    return FAdvise ? FAdvise->Unadvise(Connection) : OLE_E_NOCONNECTION;
  }
  HRESULT EnumAdvise(IEnumSTATDATA** Enum) override {
    if (!FAdvise && FAILED(CreateOleAdviseHolder(FAdvise.Put()))) return E_OUTOFMEMORY;
    return FAdvise->EnumAdvise(Enum);
  }
  HRESULT GetMiscStatus(DWORD Aspect, DWORD* Status) override {
    if (!Status) return E_POINTER;
    *Status = OLEMISC_STATIC | OLEMISC_CANTLINKINSIDE;
    // The status bits are written before the aspect is judged, so a caller asking for another
    // aspect gets them along with the error.
    return Aspect == DVASPECT_CONTENT ? S_OK : DV_E_DVASPECT;
  }
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // ---- IViewObject2
  HRESULT Draw(DWORD Aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC DrawDC, const RECTL* Bounds, const RECTL*,
               TViewContinue, ULONG_PTR) override {
    if (Aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (!DrawDC || !Bounds) return E_INVALIDARG;
    if (FDib.empty()) return OLE_E_BLANK;
    RECT r{Bounds->left, Bounds->top, Bounds->right, Bounds->bottom};
    return StretchPackedDib(DrawDC, FDib, r) ? S_OK : VIEW_E_DRAW;
  }
  HRESULT GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** ColorSet) override {
    if (ColorSet) *ColorSet = nullptr;
    return S_FALSE;  // true colour: no palette wanted
  }
  HRESULT Freeze(DWORD, LONG, void*, DWORD* Freeze) override {
    if (Freeze) *Freeze = 0;
    return E_NOTIMPL;
  }
  HRESULT Unfreeze(DWORD) override { return E_NOTIMPL; }
  HRESULT SetAdvise(DWORD Aspects, DWORD Advf, IAdviseSink* Sink) override {
    // There is one view sink: a new call replaces the former one, and a null Sink removes it.
    // ADVF_PRIMEFIRST asks for a notification at once, sent after the fields are set, so a sink
    // calling GetAdvise from inside it sees the new registration.
    FViewAspects = Aspects;
    FViewAdvf = Advf;
    FViewSink = Sink;
    if (Sink && (Advf & ADVF_PRIMEFIRST)) Sink->OnViewChange(DVASPECT_CONTENT, -1);
    return S_OK;
  }
  HRESULT GetAdvise(DWORD* Aspects, DWORD* Advf, IAdviseSink** Sink) override {
    if (Aspects) *Aspects = FViewAspects;
    if (Advf) *Advf = FViewAdvf;
    if (Sink) {
      *Sink = FViewSink.Get();
      if (*Sink) (*Sink)->AddRef();
    }
    return S_OK;
  }
  HRESULT GetExtent(DWORD Aspect, LONG, DVTARGETDEVICE*, SIZEL* Size) override {
    return GetExtent(Aspect, Size);
  }

  // ---- IPersistStorage
  HRESULT GetClassID(CLSID* ClassId) override { return GetUserClassID(ClassId); }
  HRESULT IsDirty() override { return FDirty ? S_OK : S_FALSE; }
  HRESULT InitNew(IStorage*) override { return S_OK; }
  // Reads the stream that Save writes: four 32-bit words (magic, width, height, byte count) and
  // then the packed DIB. The fields are assigned after the data has passed its checks, so a failed
  // load leaves the former picture in place.
  HRESULT Load(IStorage* Storage) override {
    if (!Storage) return E_POINTER;
    ComPtr<IStream> s;
    HRESULT r = Storage->OpenStream(kPictureStream, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, s.Put());
    if (FAILED(r)) return r;
    uint32_t head[4];
    ULONG got = 0;
    // A stream may report success and still deliver fewer bytes, so the count is compared as well.
    // Without that, a truncated header would be judged by uninitialized words.
    if (FAILED(s->Read(head, sizeof head, &got)) || got != sizeof head || head[0] != kPictureMagic ||
        head[3] > kMaxPictureBytes)
      return STG_E_DOCFILECORRUPT;
    std::vector<uint8_t> raw(head[3]);
    if (!raw.empty() && (FAILED(s->Read(raw.data(), head[3], &got)) || got != head[3])) return STG_E_READFAULT;
    // Stored bytes go through the same normalization as clipboard data, since Draw and DibSize
    // trust the header they find in FDib.
    std::vector<uint8_t> dib = NormalizeDib(raw.data(), raw.size());
    if (dib.empty()) return STG_E_DOCFILECORRUPT;
    FDib = std::move(dib);
    FExtent = SIZEL{static_cast<LONG>(head[1]), static_cast<LONG>(head[2])};
    // The class id of the storage tells which kind of picture was saved. Any value other than the
    // metafile class falls back to the DIB class, so FClsid ends as one of the two that OleLoad
    // recognizes.
    ReadClassStg(Storage, &FClsid);
    if (FClsid != CLSID_StaticMetafile) FClsid = CLSID_StaticDib;
    FDirty = false;
    return S_OK;
  }
  HRESULT Save(IStorage* Storage, BOOL) override {
    if (!Storage) return E_POINTER;
    if (FDib.empty()) return OLE_E_BLANK;
    ComPtr<IStream> s;
    // STGM_CREATE replaces a picture stream left by an earlier save. The class id is not written
    // here; OleSave does that before calling this method.
    HRESULT r = Storage->CreateStream(kPictureStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put());
    if (FAILED(r)) return r;
    // The extents are signed and stored as unsigned words; Load casts them back, so a negative
    // value survives the round trip.
    uint32_t head[4] = {kPictureMagic, static_cast<uint32_t>(FExtent.cx), static_cast<uint32_t>(FExtent.cy),
                        static_cast<uint32_t>(FDib.size())};
    ULONG put = 0;
    if (FAILED(s->Write(head, sizeof head, &put)) || put != sizeof head) return STG_E_WRITEFAULT;
    if (FAILED(s->Write(FDib.data(), static_cast<ULONG>(FDib.size()), &put)) || put != FDib.size())
      return STG_E_MEDIUMFULL;
    // Cleared once header and pixels are both written, so after a failed save IsDirty still
    // reports changes.
    FDirty = false;
    return S_OK;
  }
  HRESULT SaveCompleted(IStorage*) override { return S_OK; }
  HRESULT HandsOffStorage() override { return S_OK; }

  // ---- IDataObject: the picture as CF_DIB and CF_BITMAP
  HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) override {
    if (!Format || !Medium) return E_INVALIDARG;
    // QueryGetData also rules out the blank picture, so below this point FDib has bytes and the
    // format is one of the two offered with a matching medium.
    HRESULT q = QueryGetData(Format);
    if (q != S_OK) return q;
    *Medium = STGMEDIUM();
    if (Format->cfFormat == CF_DIB) {
      HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, FDib.size());
      void* p = g ? GlobalLock(g) : nullptr;
      if (!p) {
        if (g) GlobalFree(g);
        return E_OUTOFMEMORY;
      }
      std::memcpy(p, FDib.data(), FDib.size());
      GlobalUnlock(g);
      // Setting the medium passes the memory block to the caller, who frees it with
      // ReleaseStgMedium. The same holds for the bitmap below, which is decoded afresh for each
      // request.
      Medium->tymed = TYMED_HGLOBAL;
      Medium->hGlobal = g;
      return S_OK;
    }
    fotgdi::TDecodedDIB d = fotgdi::DecodePackedDIB(FDib.data(), FDib.size());
    if (!d.Bitmap) return E_OUTOFMEMORY;
    Medium->tymed = TYMED_GDI;
    Medium->hBitmap = d.Bitmap;
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* Format) override {
    if (!Format) return E_INVALIDARG;
    if (FDib.empty()) return OLE_E_BLANK;
    // An aspect of 0 is let through as if it were content, for callers that leave the field unset.
    if (Format->dwAspect && Format->dwAspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    // tymed is a bit mask of the media the caller accepts, so it is tested with & rather than
    // equality: TYMED_HGLOBAL | TYMED_ISTREAM still matches CF_DIB.
    if (Format->cfFormat == CF_DIB) return (Format->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_TYMED;
    if (Format->cfFormat == CF_BITMAP) return (Format->tymed & TYMED_GDI) ? S_OK : DV_E_TYMED;
    return DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* Out) override {
    if (Out) Out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) override {
    if (!Enum) return E_POINTER;
    *Enum = nullptr;
    if (Direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC f[2];
    f[0].cfFormat = CF_DIB;
    f[0].dwAspect = DVASPECT_CONTENT;
    f[0].tymed = TYMED_HGLOBAL;
    f[1] = f[0];
    f[1].cfFormat = CF_BITMAP;
    f[1].tymed = TYMED_GDI;
    return CreateFormatEnumerator(2, f, Enum);
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA** Enum) override {
    if (Enum) *Enum = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
  }

private:
  CLSID FClsid;
  std::vector<uint8_t> FDib;
  SIZEL FExtent{0, 0};
  ComPtr<IOleClientSite> FSite;
  ComPtr<IOleAdviseHolder> FAdvise;
  ComPtr<IAdviseSink> FViewSink;
  DWORD FViewAspects = 0, FViewAdvf = 0;
  // True from construction, so a new picture counts as unsaved until Load or Save succeeds.
  bool FDirty = true;
};

// The picture a data object holds in Format (its medium released).
HRESULT PictureFromData(IDataObject* Data, CLIPFORMAT Format, CLSID& Clsid, std::vector<uint8_t>& Dib,
                        SIZEL& Extent) {
  FORMATETC fe;
  fe.cfFormat = Format;
  fe.dwAspect = DVASPECT_CONTENT;
  fe.lindex = -1;
  // Each format travels in its own kind of medium: a GDI handle for a bitmap, a METAFILEPICT block
  // for a metafile, plain global memory for a DIB.
  fe.tymed = Format == CF_BITMAP ? TYMED_GDI : Format == CF_METAFILEPICT ? TYMED_MFPICT : TYMED_HGLOBAL;
  STGMEDIUM m;
  HRESULT r = Data->GetData(&fe, &m);
  if (FAILED(r)) return DV_E_FORMATETC;
  POINT dpi = ScreenDpi();
  Clsid = CLSID_StaticDib;
  bool haveExtent = false;
  // The branches check the medium that came back as well as the format asked for. On a mismatch
  // none runs, Dib stays empty, and the call fails after the medium is released.
  if (Format == CF_BITMAP && m.tymed == TYMED_GDI) {
    Dib = fotgdi::EncodePackedDIB(m.hBitmap);
  } else if (Format == CF_DIB && m.tymed == TYMED_HGLOBAL) {
    size_t n = GlobalSize(m.hGlobal);
    if (auto* p = static_cast<const uint8_t*>(GlobalLock(m.hGlobal))) {
      Dib = NormalizeDib(p, n);
      GlobalUnlock(m.hGlobal);
    }
  } else if (Format == CF_METAFILEPICT && m.tymed == TYMED_MFPICT) {
    if (GlobalSize(m.hMetaFilePict) >= sizeof(METAFILEPICT)) {
      if (auto* p = static_cast<const METAFILEPICT*>(GlobalLock(m.hMetaFilePict))) {
        // The lookup succeeds for metafiles from this file's own handle table; any other hMF
        // leaves Dib empty, and OleCreateStaticFromData may then go on to another format.
        if (auto mf = FindMeta(p->hMF)) {
          Dib = mf->Dib;
          Clsid = CLSID_StaticMetafile;
          // In these two mapping modes positive extents are the picture's suggested size in
          // HIMETRIC, used as given. Zero or negative ones carry no absolute size, so the size is
          // worked out from the pixels below.
          if ((p->mm == MM_ANISOTROPIC || p->mm == MM_ISOTROPIC) && p->xExt > 0 && p->yExt > 0) {
            Extent = SIZEL{p->xExt, p->yExt};
            haveExtent = true;
          }
        }
        GlobalUnlock(m.hMetaFilePict);
      }
    }
  }
  // Dib is a copy by now, so the medium can go; this must come after the unlocks and before the
  // returns below, or the medium would leak.
  ReleaseStgMedium(&m);
  if (Dib.empty()) return DV_E_FORMATETC;
  if (!haveExtent) {
    SIZE px = DibSize(Dib);
    // One inch is 2540 HIMETRIC units, so a bitmap 96 pixels wide on a 96 dpi screen is 2540 wide.
    // Each axis uses its own resolution.
    Extent = SIZEL{PixelsToHiMetric(px.cx, dpi.x), PixelsToHiMetric(px.cy, dpi.y)};
  }
  return S_OK;
}

}  // namespace

HRESULT OleSetContainedObject(IUnknown* Object, BOOL Contained) {
  if (!Object) return E_INVALIDARG;
  ComPtr<IRunnableObject> run = Supports<IRunnableObject>(Object);
  // An object without IRunnableObject has no running state to adjust, so that counts as success.
  return run ? run->SetContainedObject(Contained) : S_OK;
}

HANDLE OleDuplicateData(HANDLE Source, CLIPFORMAT Format, UINT Flags) {
  if (!Source) return nullptr;
  if (Format == CF_BITMAP) {
    BITMAP bm{};
    if (GetObjectType(Source) != OBJ_BITMAP || !GetObjectW(Source, sizeof bm, &bm)) return nullptr;
    // Monochrome stays at 1 bit and every other depth becomes 32, so the copy may differ in format
    // from the source.
    HBITMAP copy = CreateBitmap(bm.bmWidth, bm.bmHeight, 1, bm.bmBitsPixel == 1 ? 1 : 32, nullptr);
    if (!copy) return nullptr;
    HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
    HGDIOBJ oldFrom = SelectObject(from, Source), oldTo = SelectObject(to, copy);
    BOOL ok = BitBlt(to, 0, 0, bm.bmWidth, bm.bmHeight, from, 0, 0, SRCCOPY);
    // The old objects go back before the DCs are deleted: a bitmap still selected into a DC can't
    // be selected into another or deleted.
    SelectObject(from, oldFrom);
    SelectObject(to, oldTo);
    DeleteDC(from);
    DeleteDC(to);
    if (!ok) {
      DeleteObject(copy);
      return nullptr;
    }
    return copy;
  }
  if (Format == CF_PALETTE) {
    UINT n = GetPaletteEntries(static_cast<HPALETTE>(Source), 0, 0, nullptr);
    if (!n || n > 4096) return nullptr;
    // LOGPALETTE already includes one entry, so the buffer has one to spare: 256 colours take 8 +
    // 1024 bytes. The limit of 4096 above also keeps n within the 16-bit count field.
    std::vector<uint8_t> buf(sizeof(LOGPALETTE) + n * sizeof(PALETTEENTRY));
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(n);
    GetPaletteEntries(static_cast<HPALETTE>(Source), 0, n, lp->palPalEntry);
    return CreatePalette(lp);
  }
  size_t n = GlobalSize(Source);
  if (Format == CF_METAFILEPICT && n < sizeof(METAFILEPICT)) return nullptr;
  const void* src = GlobalLock(Source);
  if (!src) return nullptr;
  // Any other format is copied as plain bytes, so Format must name one that lives in global
  // memory. Flags of 0 means movable memory.
  HGLOBAL g = GlobalAlloc(Flags ? Flags : GMEM_MOVEABLE, n);
  void* dst = g ? GlobalLock(g) : nullptr;
  if (!dst) {
    GlobalUnlock(Source);
    if (g) GlobalFree(g);
    return nullptr;
  }
  std::memcpy(dst, src, n);
  GlobalUnlock(Source);
  if (Format == CF_METAFILEPICT) {
    // The copy owns a metafile of its own.
    auto* p = static_cast<METAFILEPICT*>(dst);
    // The byte copy still holds the source's hMF. It is replaced so that freeing one METAFILEPICT
    // doesn't destroy the picture of the other; if that fails, the whole copy is dropped.
    p->hMF = CopyMetaFile(p->hMF);
    if (!p->hMF) {
      GlobalUnlock(g);
      GlobalFree(g);
      return nullptr;
    }
  }
  GlobalUnlock(g);
  return g;
}

HRESULT CreateOleAdviseHolder(IOleAdviseHolder** Holder) {
  if (!Holder) return E_INVALIDARG;
  *Holder = new TAdviseHolder;
  (*Holder)->AddRef();
  return S_OK;
}

HRESULT OleCreateStaticFromData(IDataObject* Data, const IID& Riid, DWORD RenderOpt, FORMATETC* Format,
                                IOleClientSite* Site, IStorage* Storage, void** Object) {
  if (!Object) return E_INVALIDARG;
  *Object = nullptr;
  if (!Data) return E_INVALIDARG;
  CLSID clsid;
  std::vector<uint8_t> dib;
  SIZEL ext{0, 0};
  HRESULT r = DV_E_FORMATETC;
  if (RenderOpt == OLERENDER_FORMAT) {
    if (!Format) return E_INVALIDARG;
    if (Format->cfFormat != CF_DIB && Format->cfFormat != CF_BITMAP && Format->cfFormat != CF_METAFILEPICT)
      return DV_E_FORMATETC;
    r = PictureFromData(Data, Format->cfFormat, clsid, dib, ext);
  } else {
    // Metafile comes first because it can bring its own extent, while the other two derive theirs
    // from the screen resolution. A failed try leaves dib empty, so the next starts afresh, and
    // the last error is returned when all three fail.
    for (CLIPFORMAT f : {CLIPFORMAT(CF_METAFILEPICT), CLIPFORMAT(CF_DIB), CLIPFORMAT(CF_BITMAP)}) {
      r = PictureFromData(Data, f, clsid, dib, ext);
      if (SUCCEEDED(r)) break;
    }
  }
  if (FAILED(r)) return r;
  ComPtr<TStaticPicture> pic(new TStaticPicture(clsid, std::move(dib), ext));
  if (Storage) {
    // Saving comes before the site is set and the object handed out, so on failure the smart
    // pointer destroys the picture and the caller keeps a null Object.
    r = OleSave(pic.Get(), Storage, TRUE);
    if (FAILED(r)) return r;
  }
  if (Site) pic->SetClientSite(Site);
  return pic->QueryInterface(Riid, Object);
}

HRESULT ReadClassStg(IStorage* Storage, CLSID* Clsid) {
  if (!Storage || !Clsid) return E_INVALIDARG;
  STATSTG st;
  // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
  HRESULT r = Storage->Stat(&st, STATFLAG_NONAME);
  if (FAILED(r)) return r;
  *Clsid = st.clsid;
  return S_OK;
}

HRESULT WriteClassStg(IStorage* Storage, const CLSID& Clsid) {
  if (!Storage) return E_INVALIDARG;
  return Storage->SetClass(Clsid);
}

HRESULT OleSave(IPersistStorage* Object, IStorage* Storage, BOOL SameAsLoad) {
  if (!Object || !Storage) return E_INVALIDARG;
  CLSID clsid;
  HRESULT r = Object->GetClassID(&clsid);
  if (FAILED(r)) return r;
  // The class id goes in first because OleLoad picks the object to create from it; without it the
  // saved stream could not be matched to its class.
  r = WriteClassStg(Storage, clsid);
  if (FAILED(r)) return r;
  return Object->Save(Storage, SameAsLoad);
}

HRESULT OleLoad(IStorage* Storage, const IID& Riid, IOleClientSite* Site, void** Object) {
  if (!Object) return E_INVALIDARG;
  *Object = nullptr;
  if (!Storage) return E_INVALIDARG;
  CLSID clsid;
  HRESULT r = ReadClassStg(Storage, &clsid);
  if (FAILED(r)) return r;
  ComPtr<IUnknown> obj;
  if (clsid == CLSID_StaticDib || clsid == CLSID_StaticMetafile) {
    // Static pictures are built right here and need no registered class. The cast picks one
    // interface, as the object inherits IUnknown along several paths and a direct conversion would
    // be ambiguous.
    obj = ComPtr<IUnknown>(static_cast<IOleObject*>(new TStaticPicture));
  } else {
    r = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::Iid, obj.PutVoid());
    if (FAILED(r)) return r;
  }
  ComPtr<IPersistStorage> ps = Supports<IPersistStorage>(obj.Get());
  if (!ps) return E_NOINTERFACE;
  r = ps->Load(Storage);
  if (FAILED(r)) return r;
  // The site is set after a successful load, and an object without IOleObject is still returned,
  // just without a site.
  if (Site)
    if (auto ole = Supports<IOleObject>(obj.Get())) ole->SetClientSite(Site);
  return obj->QueryInterface(Riid, Object);
}

// ---- metafiles --------------------------------------------------------------------

HMETAFILE CreateBitmapMetaFile(HBITMAP Bitmap, LONG ExtX, LONG ExtY) {
  auto m = std::make_shared<TMetaFile>();
  m->Dib = fotgdi::EncodePackedDIB(Bitmap);
  // A bitmap that can't be encoded yields no handle, so registered metafiles made here have a
  // non-empty DIB.
  if (m->Dib.empty()) return nullptr;
  m->Ext = SIZE{ExtX, ExtY};
  return AddMeta(std::move(m));
}

HMETAFILE CopyMetaFile(HMETAFILE Source) {
  auto src = FindMeta(Source);
  if (!src) return nullptr;
  // Copies the bytes and extent into a new entry with its own handle, so source and copy can be
  // deleted in either order.
  auto m = std::make_shared<TMetaFile>(*src);
  return AddMeta(std::move(m));
}

BOOL DeleteMetaFile(HMETAFILE MetaFile) {
  // CloseHandle takes handles of other kinds too, so the lookup first makes sure this one is a
  // metafile; a second delete of a closed handle returns FALSE here.
  if (!FindMeta(MetaFile)) return FALSE;
  return CloseHandle(reinterpret_cast<HANDLE>(MetaFile));
}

bool GetMetaFileExtent(HMETAFILE MetaFile, SIZE* Extent) {
  auto m = FindMeta(MetaFile);
  if (!m || !Extent) return false;
  *Extent = m->Ext;
  return true;
}

BOOL PlayMetaFileInto(HDC DC, HMETAFILE MetaFile, const RECT& Bounds) {
  auto m = FindMeta(MetaFile);
  if (!m) return FALSE;
  return StretchPackedDib(DC, m->Dib, Bounds);
}

HGLOBAL MetaFilePictToGlobal(const METAFILEPICT& Pict) {
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE, sizeof(METAFILEPICT));
  void* p = g ? GlobalLock(g) : nullptr;
  if (!p) {
    if (g) GlobalFree(g);
    return nullptr;
  }
  // The structure is copied as it is, hMF included, so the block refers to the caller's metafile
  // and not to a duplicate. OleDuplicateData is the way to get an independent one.
  std::memcpy(p, &Pict, sizeof Pict);
  GlobalUnlock(g);
  return g;
}
