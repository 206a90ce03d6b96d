// The object container of a rich edit: IRichEditOle, a client site per
// object (also its in-place site and view sink), the program's
// IRichEditOleCallback, and static pictures made from pasted bitmaps.
#include <algorithm>
#include <cstring>

#include "platform/com/Ole.h"
#include "platform/com/RichOle.h"
#include "platform/com/Storage.h"
#include "platform/win/Clipboard.h"
#include "platform/win/controls/ControlKit.h"
#include "platform/win/richedit/RichEditRtf.h"
#include "platform/win/richedit/RichEditEngine.h"

namespace fotre {

namespace {

class TContainer;

// One object in the text.
class TOleSlot : public TEmbedded {
public:
  TOleSlot(TContainer* Owner, const REOBJECT& Ro);
  ~TOleSlot() override;
  SIZE Extent() override;
  bool BelowBaseline() override { return (Flags & REO_BELOWBASELINE) != 0; }
  void Draw(HDC DC, const RECT& R) override;
  void Detach() override;
  void Close();

  TContainer* Owner;
  ComPtr<IOleObject> Object;
  ComPtr<IStorage> Storage;
  ComPtr<IOleClientSite> Site;
  CLSID Clsid = GUID_NULL;
  SIZEL Size = {0, 0};  // HIMETRIC; 0 x 0 asks the object
  DWORD Aspect = DVASPECT_CONTENT;
  DWORD Flags = 0;
  DWORD User = 0;
  bool Closed = false;
  // Its view, asked for once: every paint draws it.
  ComPtr<IViewObject> View;
  IOleObject* ViewOf = nullptr;
};

// The site the container gives each object.
class TSite : public TInterfacedImpl<IOleClientSite, IOleInPlaceSite, IAdviseSink> {
public:
  TSite(TContainer* Owner) : FOwner(Owner) {}
  void Bind(TOleSlot* Slot) { FSlot = Slot; }
  void Forget() {
    FOwner = nullptr;
    FSlot = nullptr;
  }

  // IOleClientSite
  HRESULT SaveObject() override;
  HRESULT GetMoniker(DWORD, DWORD, IMoniker** M) override {
    if (M) *M = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetContainer(IOleContainer** C) override {
    if (C) *C = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(BOOL) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  // IOleWindow
  HRESULT GetWindow(HWND* Wnd) override;
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // IOleInPlaceSite
  HRESULT CanInPlaceActivate() override { return FOwner ? S_OK : S_FALSE; }
  HRESULT OnInPlaceActivate() override {
    if (FSlot) FSlot->Flags |= REO_INPLACEACTIVE;
    return S_OK;
  }
  HRESULT OnUIActivate() override { return S_OK; }
  HRESULT GetWindowContext(IOleInPlaceFrame** Frame, IOleInPlaceUIWindow** Doc, RECT* PosRect, RECT* ClipRect,
                           OLEINPLACEFRAMEINFO* FrameInfo) override;
  HRESULT Scroll(SIZE) override { return S_OK; }
  HRESULT OnUIDeactivate(BOOL) override { return S_OK; }
  HRESULT OnInPlaceDeactivate() override {
    if (FSlot) FSlot->Flags &= ~REO_INPLACEACTIVE;
    return S_OK;
  }
  HRESULT DiscardUndoState() override { return S_OK; }
  HRESULT DeactivateAndUndo() override { return S_OK; }
  HRESULT OnPosRectChange(const RECT*) override { return S_OK; }
  // IAdviseSink
  void OnDataChange(FORMATETC*, STGMEDIUM*) override {}
  void OnViewChange(DWORD, LONG) override;
  void OnRename(IMoniker*) override {}
  void OnSave() override {}
  void OnClose() override {}

private:
  TContainer* FOwner;
  TOleSlot* FSlot = nullptr;
};

// IRichEditOle of one window.
class TRichOle : public TInterfacedImpl<IRichEditOle> {
public:
  explicit TRichOle(TContainer* Owner) : FOwner(Owner) {}
  void Forget() { FOwner = nullptr; }
  HRESULT GetClientSite(IOleClientSite** Site) override;
  LONG GetObjectCount() override;
  LONG GetLinkCount() override { return 0; }
  HRESULT GetObject(LONG Index, REOBJECT* Object, DWORD Flags) override;
  HRESULT InsertObject(REOBJECT* Object) override;
  HRESULT ConvertObject(LONG, const CLSID&, const char*) override { return E_NOTIMPL; }
  HRESULT ActivateAs(const CLSID&, const CLSID&) override { return E_NOTIMPL; }
  HRESULT SetHostNames(const char*, const char*) override { return S_OK; }
  HRESULT SetLinkAvailable(LONG, BOOL) override { return E_NOTIMPL; }
  HRESULT SetDvaspect(LONG Index, DWORD Aspect) override;
  HRESULT HandsOffStorage(LONG) override { return E_NOTIMPL; }
  HRESULT SaveCompleted(LONG, IStorage*) override { return E_NOTIMPL; }
  HRESULT InPlaceDeactivate() override;
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(CHARRANGE*, DWORD, IDataObject** Data) override {
    if (Data) *Data = nullptr;
    return E_NOTIMPL;
  }
  HRESULT ImportDataObject(IDataObject*, CLIPFORMAT, HGLOBAL) override { return E_NOTIMPL; }

private:
  TContainer* FOwner;
};

// A bitmap as a one-format data object, for the static picture.
class TBitmapData : public TInterfacedImpl<IDataObject> {
public:
  explicit TBitmapData(HBITMAP Bitmap) : FBitmap(Bitmap) {}
  HRESULT GetData(FORMATETC* F, STGMEDIUM* M) override {
    if (!F || !M || F->cfFormat != CF_BITMAP || !(F->tymed & TYMED_GDI)) return DV_E_FORMATETC;
    HANDLE copy = OleDuplicateData(FBitmap, CF_BITMAP, 0);
    if (!copy) return E_HANDLE;
    M->tymed = TYMED_GDI;
    M->hBitmap = static_cast<HBITMAP>(copy);
    M->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* F) override {
    return F && F->cfFormat == CF_BITMAP && (F->tymed & TYMED_GDI) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) override {
    if (Direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC f;
    f.cfFormat = CF_BITMAP;
    f.dwAspect = DVASPECT_CONTENT;
    f.tymed = TYMED_GDI;
    return CreateFormatEnumerator(1, &f, Enum);
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT DUnadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
  HBITMAP FBitmap;
};

// Text of a drag: CF_UNICODETEXT and "Rich Text Format" in global memory.
class TTextData : public TInterfacedImpl<IDataObject> {
public:
  explicit TTextData(const WideString& Text) : FText(Text) {}
  HRESULT GetData(FORMATETC* F, STGMEDIUM* M) override {
    if (!F || !M || !(F->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    std::string bytes;
    if (F->cfFormat == CF_UNICODETEXT) {
      WideString t;
      for (char16_t c : FText) {
        if (c == kObjectChar) continue;
        t.push_back(c);
        if (c == u'\r') t.push_back(u'\n');
      }
      bytes.assign(reinterpret_cast<const char*>(t.c_str()), (t.size() + 1) * 2);
    } else if (F->cfFormat == FormatRtf()) {
      bytes = TextToRtf(FText, u"Tahoma");
      bytes.push_back('\0');
    } else {
      return DV_E_FORMATETC;
    }
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!h) return E_OUTOFMEMORY;
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    M->tymed = TYMED_HGLOBAL;
    M->hGlobal = h;
    M->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT QueryGetData(FORMATETC* F) override {
    return F && (F->tymed & TYMED_HGLOBAL) && (F->cfFormat == CF_UNICODETEXT || F->cfFormat == FormatRtf())
               ? S_OK
               : DV_E_FORMATETC;
  }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  HRESULT SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) override {
    if (Direction != DATADIR_GET) return E_NOTIMPL;
    FORMATETC f[2];
    f[0].cfFormat = CF_UNICODETEXT;
    f[1].cfFormat = static_cast<CLIPFORMAT>(FormatRtf());
    for (FORMATETC& x : f) {
      x.dwAspect = DVASPECT_CONTENT;
      x.tymed = TYMED_HGLOBAL;
    }
    return CreateFormatEnumerator(2, f, Enum);
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
  WideString FText;
};

class TDragSource : public TInterfacedImpl<IDropSource> {
public:
  HRESULT QueryContinueDrag(BOOL Escape, DWORD Keys) override {
    if (Escape) return DRAGDROP_S_CANCEL;
    return (Keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// Text read from a dropped or pasted data object.
bool TextOfData(IDataObject* Data, WideString& Out) {
  if (!Data) return false;
  FORMATETC f;
  f.cfFormat = CF_UNICODETEXT;
  f.dwAspect = DVASPECT_CONTENT;
  f.tymed = TYMED_HGLOBAL;
  STGMEDIUM m;
  if (SUCCEEDED(Data->GetData(&f, &m)) && m.tymed == TYMED_HGLOBAL && m.hGlobal) {
    const auto* p = static_cast<const WideChar*>(GlobalLock(m.hGlobal));
    size_t n = GlobalSize(m.hGlobal) / 2;
    if (p) Out.assign(p, std::find(p, p + n, u'\0'));
    GlobalUnlock(m.hGlobal);
    ReleaseStgMedium(&m);
    return p != nullptr;
  }
  return false;
}

class TContainer;
class TDropper : public TInterfacedImpl<IDropTarget> {
public:
  explicit TDropper(TContainer* Owner) : FOwner(Owner) {}
  void Forget() { FOwner = nullptr; }
  HRESULT DragEnter(IDataObject* Data, DWORD Keys, POINTL Pt, DWORD* Effect) override;
  HRESULT DragOver(DWORD Keys, POINTL Pt, DWORD* Effect) override;
  HRESULT DragLeave() override {
    FData = nullptr;
    return S_OK;
  }
  HRESULT Drop(IDataObject* Data, DWORD Keys, POINTL Pt, DWORD* Effect) override;

private:
  DWORD Effect(DWORD Keys, DWORD Allowed);
  TContainer* FOwner;
  ComPtr<IDataObject> FData;
  bool FText = false;
};

// The engine's side of it.
class TContainer : public TOleSide {
public:
  explicit TContainer(TRichEditEngine& Engine) : FEngine(&Engine), FOle(new TRichOle(this)) {}
  ~TContainer() override { Closing(); }

  TRichEditEngine* Engine() const { return FEngine; }
  IRichEditOleCallback* Callback() const { return FCallback.Get(); }
  ComPtr<IOleClientSite> NewSite() { return ComPtr<IOleClientSite>(new TSite(this)); }

  // The objects in text order, with their character positions.
  std::vector<std::pair<int, TOleSlot*>> Slots() {
    std::vector<std::pair<int, TOleSlot*>> out;
    if (!FEngine) return out;
    FEngine->Doc().ForEachObject([&](int Cp, const PEmbedded& O) {
      if (auto* s = dynamic_cast<TOleSlot*>(O.get())) out.emplace_back(Cp, s);
      return true;
    });
    return out;
  }

  ComPtr<IStorage> NewStorage() {
    ComPtr<IStorage> stg;
    if (FCallback && SUCCEEDED(FCallback->GetNewStorage(stg.Put())) && stg) return stg;
    ComPtr<ILockBytes> bytes;
    if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Put()))) return nullptr;
    if (FAILED(StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                            stg.Put())))
      return nullptr;
    return stg;
  }

  // Puts an object into the text at Cp (REO_CP_SELECTION: the selection).
  HRESULT Insert(const REOBJECT& Ro) {
    if (!FEngine || !Ro.poleobj) return E_INVALIDARG;
    int cp = Ro.cp == REO_CP_SELECTION ? FEngine->Selection().cpMin : Ro.cp;
    if (FCallback) {
      CLSID c = Ro.clsid;
      if (FCallback->QueryInsertObject(&c, Ro.pstg, cp) != S_OK) return E_FAIL;
    }
    auto slot = std::make_shared<TOleSlot>(this, Ro);
    Attach(*slot);
    FEngine->InsertObject(Ro.cp == REO_CP_SELECTION ? -1 : cp, slot);
    return S_OK;
  }

  void Attach(TOleSlot& Slot) {
    if (!Slot.Site) Slot.Site = NewSite();
    if (auto* s = dynamic_cast<TSite*>(Slot.Site.Get())) s->Bind(&Slot);
    Slot.Object->SetClientSite(Slot.Site.Get());
    if (Slot.Size.cx || Slot.Size.cy) Slot.Object->SetExtent(Slot.Aspect, &Slot.Size);
    // Views tell the site when their picture changes.
    if (ComPtr<IViewObject> view = Supports<IViewObject>(Slot.Object.Get()))
      if (ComPtr<IAdviseSink> sink = Supports<IAdviseSink>(Slot.Site.Get()))
        view->SetAdvise(DVASPECT_CONTENT, 0, sink.Get());
  }

  // ---- TOleSide ----
  void Closing() override {
    for (auto& [cp, s] : Slots()) s->Close();
    FCallback = nullptr;
    if (FOle) {
      FOle->Forget();
      FOle = nullptr;
    }
    FEngine = nullptr;
  }
  void* Interface() override {
    if (!FOle) return nullptr;
    FOle->AddRef();
    return static_cast<IRichEditOle*>(FOle.Get());
  }
  bool SetCallback(void* Callback) override {
    FCallback = static_cast<IRichEditOleCallback*>(Callback);
    return true;
  }
  PEmbedded CopyObject(const PEmbedded& Object) override {
    auto* from = dynamic_cast<TOleSlot*>(Object.get());
    if (!from || !from->Object) return nullptr;
    // A copy through storage: the pasted object is an object of its own.
    ComPtr<IPersistStorage> persist = Supports<IPersistStorage>(from->Object.Get());
    ComPtr<IStorage> stg = NewStorage();
    if (!persist || !stg || FAILED(OleSave(persist.Get(), stg.Get(), FALSE))) return nullptr;
    persist->SaveCompleted(nullptr);
    ComPtr<IOleClientSite> site = NewSite();
    ComPtr<IOleObject> obj;
    if (FAILED(OleLoad(stg.Get(), IOleObject::Iid, site.Get(), obj.PutVoid())) || !obj) return nullptr;
    REOBJECT ro;
    ro.clsid = from->Clsid;
    ro.poleobj = obj.Get();
    ro.pstg = stg.Get();
    ro.polesite = site.Get();
    ro.sizel = from->Size;
    ro.dvaspect = from->Aspect;
    ro.dwFlags = from->Flags & REO_READWRITEMASK;
    ro.dwUser = from->User;
    auto slot = std::make_shared<TOleSlot>(this, ro);
    slot->Flags |= from->Flags & REO_STATIC;
    Attach(*slot);
    return slot;
  }
  PEmbedded PictureFromClipboard() override {
    if (!FEngine || !OpenClipboard(FEngine->Handle())) return nullptr;
    HBITMAP bmp = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    HBITMAP mine = bmp ? static_cast<HBITMAP>(OleDuplicateData(bmp, CF_BITMAP, 0)) : nullptr;
    CloseClipboard();
    if (!mine) return nullptr;
    ComPtr<IDataObject> data(new TBitmapData(mine));
    FORMATETC f;
    f.cfFormat = CF_BITMAP;
    f.dwAspect = DVASPECT_CONTENT;
    f.tymed = TYMED_GDI;
    ComPtr<IStorage> stg = NewStorage();
    ComPtr<IOleClientSite> site = NewSite();
    ComPtr<IOleObject> obj;
    HRESULT hr = stg ? OleCreateStaticFromData(data.Get(), IOleObject::Iid, OLERENDER_FORMAT, &f, site.Get(),
                                               stg.Get(), obj.PutVoid())
                     : E_OUTOFMEMORY;
    data = nullptr;
    DeleteObject(mine);
    if (FAILED(hr) || !obj) return nullptr;
    OleSetContainedObject(obj.Get(), TRUE);
    REOBJECT ro;
    obj->GetUserClassID(&ro.clsid);
    ro.poleobj = obj.Get();
    ro.pstg = stg.Get();
    ro.polesite = site.Get();
    ro.dwFlags = REO_STATIC;
    auto slot = std::make_shared<TOleSlot>(this, ro);
    Attach(*slot);
    return slot;
  }
  bool AcceptData(bool Paste) override {
    if (!FCallback) return true;
    CLIPFORMAT fmt = 0;
    ComPtr<IDataObject> data;
    if (OleInitialized()) OleGetClipboard(data.Put());
    HRESULT hr = FCallback->QueryAcceptData(data.Get(), &fmt, Paste ? RECO_PASTE : RECO_DROP, TRUE, nullptr);
    return SUCCEEDED(hr);
  }
  void Inserted(const TFragment&) override {}
  void Removed(const PEmbedded& Object) override {
    auto* s = dynamic_cast<TOleSlot*>(Object.get());
    if (s && FCallback && s->Object) FCallback->DeleteObject(s->Object.Get());
  }
  WideString Textized(const PEmbedded& Object) override {
    auto* s = dynamic_cast<TOleSlot*>(Object.get());
    WideChar* type = nullptr;
    WideString out;
    if (s && s->Object && SUCCEEDED(s->Object->GetUserType(USERCLASSTYPE_FULL, &type)) && type) {
      out = type;
      CoTaskMemFree(type);
    }
    return out.empty() ? WideString(u" ") : out;
  }
  bool ContextMenu(int X, int Y) override {
    if (!FCallback || !FEngine) return false;
    CHARRANGE r = FEngine->Selection();
    ComPtr<IOleObject> selected;
    if (r.cpMax == r.cpMin + 1)
      if (auto* s = dynamic_cast<TOleSlot*>(FEngine->Doc().ObjectAt(r.cpMin).get())) selected = s->Object;
    WORD type = r.cpMin == r.cpMax ? SEL_EMPTY : selected ? SEL_OBJECT : SEL_TEXT;
    HMENU menu = nullptr;
    if (FCallback->GetContextMenu(type, selected.Get(), &r, &menu) == S_OK && menu) {
      TrackPopupMenu(menu, 0, X, Y, 0, FEngine->Handle(), nullptr);
      DestroyMenu(menu);
    }
    return true;  // the program's callback decided
  }
  DWORD DragEffect(bool Drag, DWORD KeyState, DWORD Effect) override {
    if (!FCallback) return Effect;
    DWORD e = Effect;
    if (FAILED(FCallback->GetDragDropEffect(Drag, KeyState, &e))) return Effect;
    return e;
  }

  void RegisterDrop() override {
    if (!FEngine || FDropper) return;
    FDropper = ComPtr<TDropper>(new TDropper(this));
    // Without OLE on the thread the window simply takes no drops.
    if (FAILED(RegisterDragDrop(FEngine->Handle(), FDropper.Get()))) {
      FDropper->Forget();
      FDropper = nullptr;
    }
  }
  void RevokeDrop() override {
    if (!FDropper) return;
    if (FEngine) RevokeDragDrop(FEngine->Handle());
    FDropper->Forget();
    FDropper = nullptr;
  }
  bool DragSelection(POINT Client) override {
    if (!FEngine) return false;
    HWND w = FEngine->Handle();
    POINT at{};
    fotctl::TDragResult r = fotctl::DetectDrag(w, Client, 0, &at);
    if (r == fotctl::TDragResult::Released) {
      int cp = FEngine->HitCp(at);
      FEngine->Select(cp, cp);
      return true;
    }
    if (r != fotctl::TDragResult::Dragged) return true;
    CHARRANGE sel = FEngine->Selection();
    ComPtr<IDataObject> data(new TTextData(FEngine->TextOf(sel.cpMin, sel.cpMax)));
    ComPtr<IDropSource> src(new TDragSource);
    DWORD allowed = FEngine->IsReadOnly() ? DROPEFFECT_COPY : (DROPEFFECT_COPY | DROPEFFECT_MOVE);
    allowed = DragEffect(true, 0, allowed);
    FDragging = true;
    FDroppedHere = -1;
    DWORD effect = DROPEFFECT_NONE;
    HRESULT hr = DoDragDrop(data.Get(), src.Get(), allowed, &effect);
    FDragging = false;
    if (!FEngine) return true;
    if (hr == DRAGDROP_S_DROP && (effect & DROPEFFECT_MOVE)) {
      // A move takes the text out where it was; a drop into this window
      // before the old place shifted it.
      int a = sel.cpMin, b = sel.cpMax;
      if (FDroppedHere >= 0 && FDroppedHere <= a) {
        a += FDroppedLen;
        b += FDroppedLen;
      }
      FEngine->DeleteRange(a, b);
    }
    return true;
  }
  // Where a drop of our own drag went (for the move).
  bool Dragging() const { return FDragging; }
  void DroppedHere(int Cp, int Len) {
    FDroppedHere = Cp;
    FDroppedLen = Len;
  }

private:
  TRichEditEngine* FEngine;
  ComPtr<TRichOle> FOle;
  ComPtr<IRichEditOleCallback> FCallback;
  ComPtr<TDropper> FDropper;
  bool FDragging = false;
  int FDroppedHere = -1, FDroppedLen = 0;
};

DWORD TDropper::Effect(DWORD Keys, DWORD Allowed) {
  if (!FOwner || !FOwner->Engine() || FOwner->Engine()->IsReadOnly() || !FText) return DROPEFFECT_NONE;
  DWORD e = (Keys & MK_CONTROL) ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
  if (!(Allowed & e)) e = Allowed & (DROPEFFECT_COPY | DROPEFFECT_MOVE);
  if (e == (DROPEFFECT_COPY | DROPEFFECT_MOVE)) e = DROPEFFECT_MOVE;
  // The program's callback has the last word.
  return FOwner->DragEffect(false, Keys, e) & Allowed;
}

HRESULT TDropper::DragEnter(IDataObject* Data, DWORD Keys, POINTL Pt, DWORD* Effect) {
  FData = Data;
  WideString t;
  FText = TextOfData(Data, t);
  return DragOver(Keys, Pt, Effect);
}

HRESULT TDropper::DragOver(DWORD Keys, POINTL Pt, DWORD* Eff) {
  if (!Eff) return E_INVALIDARG;
  *Eff = Effect(Keys, *Eff);
  if (*Eff && FOwner && FOwner->Engine()) {
    // The caret shows where the text would go.
    POINT c{Pt.x, Pt.y};
    ScreenToClient(FOwner->Engine()->Handle(), &c);
    (void)c;
  }
  return S_OK;
}

HRESULT TDropper::Drop(IDataObject* Data, DWORD Keys, POINTL Pt, DWORD* Eff) {
  if (!Eff) return E_INVALIDARG;
  FData = nullptr;
  WideString t;
  FText = TextOfData(Data, t);
  DWORD e = Effect(Keys, *Eff);
  *Eff = DROPEFFECT_NONE;
  if (!e || !FOwner || !FOwner->Engine()) return S_OK;
  if (IRichEditOleCallback* cb = FOwner->Callback()) {
    CLIPFORMAT fmt = 0;
    if (FAILED(cb->QueryAcceptData(Data, &fmt, RECO_DROP, TRUE, nullptr))) return S_OK;
  }
  TRichEditEngine* eng = FOwner->Engine();
  POINT c{Pt.x, Pt.y};
  ScreenToClient(eng->Handle(), &c);
  int cp = eng->HitCp(c);
  CHARRANGE sel = eng->Selection();
  // Our own drag dropped onto its own selection does nothing.
  if (FOwner->Dragging() && cp >= sel.cpMin && cp <= sel.cpMax) return S_OK;
  eng->InsertTextAt(cp, t);
  if (FOwner->Dragging()) FOwner->DroppedHere(cp, static_cast<int>(NormalizeBreaks(t).size()));
  *Eff = e;
  return S_OK;
}

// ---- TOleSlot ----
TOleSlot::TOleSlot(TContainer* AOwner, const REOBJECT& Ro)
    : Owner(AOwner), Object(Ro.poleobj), Storage(Ro.pstg), Site(Ro.polesite), Clsid(Ro.clsid), Size(Ro.sizel),
      Aspect(Ro.dvaspect ? Ro.dvaspect : DVASPECT_CONTENT), Flags(Ro.dwFlags), User(Ro.dwUser) {
  // A site that is not ours (or none) gets one of ours.
  if (Site && !dynamic_cast<TSite*>(Site.Get())) Site = nullptr;
}

TOleSlot::~TOleSlot() {
  Close();
  if (auto* s = dynamic_cast<TSite*>(Site.Get())) s->Forget();
}

void TOleSlot::Close() {
  if (Closed || !Object) return;
  Closed = true;
  Object->Close(OLECLOSE_NOSAVE);
  if (ComPtr<IViewObject> view = Supports<IViewObject>(Object.Get())) view->SetAdvise(DVASPECT_CONTENT, 0, nullptr);
  Object->SetClientSite(nullptr);
}

void TOleSlot::Detach() { Close(); }

SIZE TOleSlot::Extent() {
  int dpi = Owner && Owner->Engine() ? Owner->Engine()->Dpi() : 96;
  SIZEL s = Size;
  if ((s.cx == 0 && s.cy == 0) && Object) {
    SIZEL e{0, 0};
    if (SUCCEEDED(Object->GetExtent(Aspect, &e))) s = e;
  }
  return SIZE{HiMetricToPixels(s.cx, dpi), HiMetricToPixels(s.cy, dpi)};
}

void TOleSlot::Draw(HDC DC, const RECT& R) {
  if (!Object) return;
  if (ViewOf != Object.Get()) {
    View = Supports<IViewObject>(Object.Get());
    ViewOf = Object.Get();
  }
  if (!View) return;
  RECTL b{R.left, R.top, R.right, R.bottom};
  View->Draw(Aspect, -1, nullptr, nullptr, nullptr, DC, &b, nullptr, nullptr, 0);
}

// ---- TSite ----
HRESULT TSite::SaveObject() {
  if (!FSlot || !FSlot->Object || !FSlot->Storage) return E_FAIL;
  ComPtr<IPersistStorage> p = Supports<IPersistStorage>(FSlot->Object.Get());
  if (!p) return E_FAIL;
  HRESULT hr = OleSave(p.Get(), FSlot->Storage.Get(), TRUE);
  p->SaveCompleted(nullptr);
  return hr;
}

HRESULT TSite::GetWindow(HWND* Wnd) {
  if (!Wnd) return E_POINTER;
  *Wnd = FOwner && FOwner->Engine() ? FOwner->Engine()->Handle() : nullptr;
  return *Wnd ? S_OK : E_FAIL;
}

HRESULT TSite::GetWindowContext(IOleInPlaceFrame** Frame, IOleInPlaceUIWindow** Doc, RECT* PosRect, RECT* ClipRect,
                                OLEINPLACEFRAMEINFO* FrameInfo) {
  if (Frame) *Frame = nullptr;
  if (Doc) *Doc = nullptr;
  if (!FOwner || !FOwner->Engine()) return E_FAIL;
  if (IRichEditOleCallback* cb = FOwner->Callback()) {
    HRESULT hr = cb->GetInPlaceContext(Frame, Doc, FrameInfo);
    if (FAILED(hr)) return hr;
  }
  RECT r{0, 0, 0, 0};
  if (FSlot) FOwner->Engine()->ObjectRect(FSlot, r);
  if (PosRect) *PosRect = r;
  if (ClipRect) GetClientRect(FOwner->Engine()->Handle(), ClipRect);
  return S_OK;
}

void TSite::OnViewChange(DWORD, LONG) {
  // Repainted only where it shows.
  if (FOwner && FOwner->Engine() && FSlot) FOwner->Engine()->ObjectChanged(FSlot);
}

// ---- TRichOle ----
HRESULT TRichOle::GetClientSite(IOleClientSite** Site) {
  if (!Site) return E_INVALIDARG;
  *Site = nullptr;
  if (!FOwner) return E_UNEXPECTED;
  *Site = FOwner->NewSite().Detach();
  return S_OK;
}

LONG TRichOle::GetObjectCount() { return FOwner ? static_cast<LONG>(FOwner->Slots().size()) : 0; }

HRESULT TRichOle::GetObject(LONG Index, REOBJECT* Object, DWORD Flags) {
  if (!Object || Object->cbStruct != sizeof(REOBJECT)) return E_INVALIDARG;
  if (!FOwner || !FOwner->Engine()) return E_UNEXPECTED;
  auto slots = FOwner->Slots();
  CHARRANGE sel = FOwner->Engine()->Selection();
  const std::pair<int, TOleSlot*>* found = nullptr;
  if (Index >= 0) {
    if (static_cast<size_t>(Index) < slots.size()) found = &slots[static_cast<size_t>(Index)];
  } else {
    for (const auto& s : slots) {
      bool hit = Index == REO_IOB_SELECTION ? (s.first >= sel.cpMin && s.first < sel.cpMax)
                                            : Index == REO_IOB_USE_CP && s.first == Object->cp;
      if (hit) {
        found = &s;
        break;
      }
    }
  }
  if (!found) return E_INVALIDARG;
  TOleSlot* s = found->second;
  Object->cp = found->first;
  Object->clsid = s->Clsid;
  Object->sizel = s->Size;
  if (!s->Size.cx && !s->Size.cy && s->Object) s->Object->GetExtent(s->Aspect, &Object->sizel);
  Object->dvaspect = s->Aspect;
  Object->dwFlags = s->Flags | ((found->first >= sel.cpMin && found->first < sel.cpMax) ? REO_SELECTED : 0);
  Object->dwUser = s->User;
  Object->poleobj = nullptr;
  Object->pstg = nullptr;
  Object->polesite = nullptr;
  if ((Flags & REO_GETOBJ_POLEOBJ) && s->Object) {
    s->Object->AddRef();
    Object->poleobj = s->Object.Get();
  }
  if ((Flags & REO_GETOBJ_PSTG) && s->Storage) {
    s->Storage->AddRef();
    Object->pstg = s->Storage.Get();
  }
  if ((Flags & REO_GETOBJ_POLESITE) && s->Site) {
    s->Site->AddRef();
    Object->polesite = s->Site.Get();
  }
  return S_OK;
}

HRESULT TRichOle::InsertObject(REOBJECT* Object) {
  if (!Object || Object->cbStruct != sizeof(REOBJECT) || !Object->poleobj) return E_INVALIDARG;
  if (!FOwner) return E_UNEXPECTED;
  return FOwner->Insert(*Object);
}

HRESULT TRichOle::SetDvaspect(LONG Index, DWORD Aspect) {
  if (!FOwner) return E_UNEXPECTED;
  auto slots = FOwner->Slots();
  if (Index < 0 || static_cast<size_t>(Index) >= slots.size()) return E_INVALIDARG;
  slots[static_cast<size_t>(Index)].second->Aspect = Aspect;
  FOwner->Engine()->ObjectChanged(slots[static_cast<size_t>(Index)].second);
  return S_OK;
}

HRESULT TRichOle::InPlaceDeactivate() {
  if (!FOwner) return E_UNEXPECTED;
  for (auto& [cp, s] : FOwner->Slots())
    if ((s->Flags & REO_INPLACEACTIVE) && s->Object)
      if (ComPtr<IOleInPlaceObject> ip = Supports<IOleInPlaceObject>(s->Object.Get())) ip->InPlaceDeactivate();
  return S_OK;
}

}  // namespace

std::unique_ptr<TOleSide> MakeOleSide(TRichEditEngine& Engine) { return std::make_unique<TContainer>(Engine); }

}  // namespace fotre
