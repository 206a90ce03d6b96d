// The clipboard as data objects: one object of the thread promised on the
// clipboard and rendered from on demand, and a view of whatever the
// clipboard holds.
#include <map>
#include <set>

#include "platform/com/OleData.h"

using namespace fotwin;

namespace {

// The thread's object on the clipboard and the window that owns it there.
struct TOleClip {
  HWND Wnd = nullptr;
  ComPtr<IDataObject> Data;
  // The FORMATETC to pass to the object's GetData for each promised format; a format that is not a
  // key here is not rendered.
  std::map<UINT, FORMATETC> Offered;
  std::set<UINT> Rendered;

  // Puts one promised format on the clipboard. The clipboard must already be open: for
  // WM_RENDERFORMAT the requesting program has opened it, while RenderAll and OleFlushClipboard
  // open it themselves. Unknown or already rendered formats are ignored, and when GetData fails
  // the format stays out of Rendered.
  void Render(UINT Format) {
    auto it = Offered.find(Format);
    if (!Data || it == Offered.end() || Rendered.count(Format)) return;
    FORMATETC fe = it->second;
    STGMEDIUM m;
    if (FAILED(Data->GetData(&fe, &m))) return;
    if (HANDLE h = fotole::TakeMediumAsHandle(Format, m)) {
      Rendered.insert(Format);
      SetClipboardData(Format, h);
    }
  }
  void RenderAll() {
    if (!Data || !OpenClipboard(Wnd)) return;
    // Another window may have become owner before the clipboard was opened, and its content must
    // not be mixed with this object's formats.
    if (GetClipboardOwner() == Wnd) {
      std::vector<UINT> formats;
      // The keys are copied first because Render calls into the data object; the loop then does
      // not depend on Offered staying unchanged, and Render looks each key up again.
      for (auto& [f, fe] : Offered) formats.push_back(f);
      for (UINT f : formats) Render(f);
    }
    CloseClipboard();
  }
  void Forget() {
    Data = nullptr;
    Offered.clear();
    Rendered.clear();
  }
  void Handle(TMessage& M) {
    switch (M.Msg) {
      case WM_RENDERFORMAT: Render(static_cast<UINT>(M.WParam)); break;
      case WM_RENDERALLFORMATS: RenderAll(); break;
      case WM_DESTROYCLIPBOARD: Forget(); break;
      default: M.Result = DefWindowProcW(Wnd, M.Msg, M.WParam, M.LParam); return;
    }
    M.Result = 0;
  }
};

// A plain pointer, so thread exit does not free it; EndThreadClipboard does.
thread_local TOleClip* tClip = nullptr;

TOleClip& Clip() {
  if (!tClip) {
    tClip = new TOleClip;
    TOleClip* c = tClip;
    // The window procedure keeps the raw pointer, so the TOleClip must stay at this address until
    // DeallocateHWnd.
    c->Wnd = AllocateHWnd([c](TMessage& M) { c->Handle(M); });
  }
  return *tClip;
}

// Two interface pointers to one object can differ, so the comparison uses the IUnknown each side
// answers with, which COM requires to be the same for one object. Null matches nothing, not even
// null.
bool SameObject(IUnknown* A, IUnknown* B) {
  if (!A || !B) return false;
  ComPtr<IUnknown> a = Supports<IUnknown>(A), b = Supports<IUnknown>(B);
  return a.Get() == b.Get();
}

bool Current(IDataObject* Data) {
  return tClip && tClip->Data && SameObject(tClip->Data.Get(), Data) && GetClipboardOwner() == tClip->Wnd;
}

// The tymeds a clipboard format can be read in.
DWORD ClipboardTymed(UINT Format) { return Format == CF_BITMAP ? TYMED_GDI : TYMED_HGLOBAL; }

// The clipboard as a data object.  While the thread's own object is there
// it answers for it; otherwise every call reads the clipboard, and the
// mediums it hands out are copies the caller owns.
class TClipboardView : public TInterfacedImpl<IDataObject> {
public:
  TClipboardView() {
    if (tClip && tClip->Data && GetClipboardOwner() == tClip->Wnd) FOwn = tClip->Data.Get();
  }

  HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) override {
    if (!Format || !Medium) return E_POINTER;
    if (IDataObject* own = Own()) return own->GetData(Format, Medium);
    *Medium = STGMEDIUM();
    HRESULT r = QueryGetData(Format);
    if (r != S_OK) return r;
    if (!OpenClipboard(nullptr)) return CLIPBRD_E_CANT_OPEN;
    HANDLE h = GetClipboardData(Format->cfFormat);
    if (h && Format->cfFormat == CF_BITMAP) {
      // The handle belongs to the clipboard, so the bitmap is duplicated through a packed DIB, and
      // this must happen before CloseClipboard.
      std::vector<uint8_t> dib = fotgdi::EncodePackedDIB(static_cast<HBITMAP>(h));
      Medium->hBitmap = fotgdi::DecodePackedDIB(dib.data(), dib.size()).Bitmap;
      Medium->tymed = Medium->hBitmap ? TYMED_GDI : TYMED_NULL;
    } else if (h) {
      std::vector<uint8_t> b = GlobalBytes(h);
      Medium->hGlobal = GlobalOfBytes(b.data(), b.size());
      Medium->tymed = Medium->hGlobal ? TYMED_HGLOBAL : TYMED_NULL;
    }
    CloseClipboard();
    return Medium->tymed != TYMED_NULL ? S_OK : DV_E_FORMATETC;
  }
  HRESULT GetDataHere(FORMATETC* Format, STGMEDIUM* Medium) override {
    if (IDataObject* own = Own()) return own->GetDataHere(Format, Medium);
    return E_NOTIMPL;
  }
  HRESULT QueryGetData(FORMATETC* Format) override {
    if (!Format) return E_POINTER;
    if (IDataObject* own = Own()) return own->QueryGetData(Format);
    // The tymed test is a mask, so one shared bit is enough: text asked for with TYMED_HGLOBAL |
    // TYMED_ISTREAM (1 | 4 = 5) passes against 1, while CF_BITMAP asked for with TYMED_HGLOBAL
    // alone gives 1 & 16 = 0 and is refused.
    if (Format->dwAspect != DVASPECT_CONTENT || Format->lindex != -1 || Format->ptd ||
        !(Format->tymed & ClipboardTymed(Format->cfFormat)))
      return DV_E_FORMATETC;
    return IsClipboardFormatAvailable(Format->cfFormat) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC* In, FORMATETC* Out) override {
    if (IDataObject* own = Own()) return own->GetCanonicalFormatEtc(In, Out);
    if (Out) Out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
  }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) override {
    if (!Enum) return E_POINTER;
    if (IDataObject* own = Own()) return own->EnumFormatEtc(Direction, Enum);
    *Enum = nullptr;
    if (Direction != DATADIR_GET) return E_NOTIMPL;
    if (!OpenClipboard(nullptr)) return CLIPBRD_E_CANT_OPEN;
    std::vector<FORMATETC> list;
    // Zero starts the enumeration and a returned zero ends it; the clipboard has to stay open
    // throughout.
    for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f))
      list.push_back({static_cast<CLIPFORMAT>(f), nullptr, DVASPECT_CONTENT, -1, ClipboardTymed(f)});
    CloseClipboard();
    return CreateFormatEnumerator(static_cast<UINT>(list.size()), list.data(), Enum);
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA** Enum) override {
    if (Enum) *Enum = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
  }

private:
  // The thread's object while it still is the clipboard's content.  The
  // view holds no reference: the object goes when the clipboard lets it go,
  // and is only compared, never called, until it is found there again.
  IDataObject* Own() {
    return FOwn && tClip && tClip->Data.Get() == FOwn && GetClipboardOwner() == tClip->Wnd ? FOwn : nullptr;
  }
  IDataObject* FOwn = nullptr;
};

}  // namespace

HRESULT OleSetClipboard(IDataObject* Data) {
  if (!OleInitialized()) return CO_E_NOTINITIALIZED;
  TOleClip& c = Clip();
  // Opening with this window makes it the owner once EmptyClipboard runs, so the render requests
  // arrive at TOleClip::Handle.
  if (!OpenClipboard(c.Wnd)) return CLIPBRD_E_CANT_OPEN;
  if (!Data) {
    // A null Data empties the clipboard only while this thread's object is on it; content of
    // another owner stays.
    if (c.Data && GetClipboardOwner() == c.Wnd) EmptyClipboard();
    c.Forget();
    return CloseClipboard() ? S_OK : CLIPBRD_E_CANT_CLOSE;
  }
  // The previous owner (perhaps this window) lets its content go.
  if (!EmptyClipboard()) {
    CloseClipboard();
    return CLIPBRD_E_CANT_EMPTY;
  }
  // If this window was the owner, EmptyClipboard has already led here through WM_DESTROYCLIPBOARD.
  // Storing the new object before that call would lose it.
  c.Forget();
  c.Data = Data;
  for (FORMATETC fe : fotole::OfferedFormats(Data)) {
    // Only mediums that can become global memory are kept: an offer of HGLOBAL | ISTREAM |
    // ISTORAGE (1 | 4 | 8 = 13) is reduced to 5. With nothing left the format is skipped, and of
    // duplicates the first one wins.
    DWORD tymed = fe.tymed & (TYMED_HGLOBAL | TYMED_ISTREAM);
    if (fe.cfFormat == CF_BITMAP) tymed |= fe.tymed & TYMED_GDI;
    if (!tymed || fe.dwAspect != DVASPECT_CONTENT || c.Offered.count(fe.cfFormat)) continue;
    fe.tymed = tymed;
    fe.lindex = -1;
    c.Offered[fe.cfFormat] = fe;
    // A null handle promises the format: Windows sends WM_RENDERFORMAT when a program first asks
    // for it.
    SetClipboardData(fe.cfFormat, nullptr);
  }
  return CloseClipboard() ? S_OK : CLIPBRD_E_CANT_CLOSE;
}

HRESULT OleGetClipboard(IDataObject** Data) {
  if (!Data) return E_INVALIDARG;
  *Data = nullptr;
  if (!OleInitialized()) return CO_E_NOTINITIALIZED;
  *Data = new TClipboardView;
  (*Data)->AddRef();
  return S_OK;
}

// S_FALSE is also a success code, so callers must compare with S_OK rather than use SUCCEEDED.
HRESULT OleIsCurrentClipboard(IDataObject* Data) { return Current(Data) ? S_OK : S_FALSE; }

// Replaces the promises with real data so that the content outlives the object, then releases it.
// When the clipboard cannot be opened the object and its promises are kept, so the call can be
// repeated.
HRESULT OleFlushClipboard() {
  if (!OleInitialized()) return CO_E_NOTINITIALIZED;
  if (!tClip || !tClip->Data) return S_OK;
  if (GetClipboardOwner() == tClip->Wnd) {
    if (!OpenClipboard(tClip->Wnd)) return CLIPBRD_E_CANT_OPEN;
    std::vector<UINT> formats;
    for (auto& [f, fe] : tClip->Offered) formats.push_back(f);
    for (UINT f : formats) tClip->Render(f);
    CloseClipboard();
  }
  tClip->Forget();
  return S_OK;
}

namespace fotole {

// The order matters: the flush needs the window and a thread that still counts as initialized, and
// the window goes before the TOleClip its procedure points to. Clearing tClip lets Clip build a
// new one later.
void EndThreadClipboard() {
  if (!tClip) return;
  OleFlushClipboard();
  DeallocateHWnd(tClip->Wnd);
  delete tClip;
  tClip = nullptr;
}

}  // namespace fotole
