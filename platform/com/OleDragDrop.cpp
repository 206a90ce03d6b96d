// Drags: mediums and their release, format enumerators, the modal drag
// loop, and the drop targets that drags of other programs reach.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include "platform/com/OleData.h"
#include "platform/com/Storage.h"
#include "platform/win/DragDrop.h"
#include "platform/win/drivers/Driver.h"

using namespace fotwin;

// Leaves the medium empty whichever branch ran, so a second call finds TYMED_NULL and no owner and
// does nothing. With an owner set, the handle itself is not freed here.
void ReleaseStgMedium(STGMEDIUM* Medium) {
  if (!Medium) return;
  if (IUnknown* owner = Medium->pUnkForRelease) {
    // The owner decides what becomes of the data.
    owner->Release();
  } else {
    switch (Medium->tymed) {
      case TYMED_HGLOBAL:
        if (Medium->hGlobal) GlobalFree(Medium->hGlobal);
        break;
      case TYMED_GDI:
        if (Medium->hBitmap) DeleteObject(Medium->hBitmap);
        break;
      case TYMED_MFPICT:
        // The block holds the picture record; the metafile goes with it.
        if (HGLOBAL h = Medium->hMetaFilePict) {
          // A block too small for the record is not read; it is still freed below, but no metafile
          // is deleted.
          if (GlobalSize(h) >= sizeof(METAFILEPICT)) {
            if (auto* p = static_cast<METAFILEPICT*>(GlobalLock(h))) {
              DeleteMetaFile(p->hMF);
              GlobalUnlock(h);
            }
          }
          GlobalFree(h);
        }
        break;
      case TYMED_ISTREAM:
        if (Medium->pstm) Medium->pstm->Release();
        break;
      case TYMED_ISTORAGE:
        if (Medium->pstg) Medium->pstg->Release();
        break;
      case TYMED_FILE:
        // The name is freed; the file stays where its maker put it.
        CoTaskMemFree(Medium->lpszFileName);
        break;
      default: break;
    }
  }
  // The handles share one union, so clearing hGlobal clears whichever member tymed had named.
  Medium->tymed = TYMED_NULL;
  Medium->hGlobal = nullptr;
  Medium->pUnkForRelease = nullptr;
}

// ---- format enumerators ---------------------------------------------------------------

namespace {

void GiveFormat(const FORMATETC& Item, FORMATETC& Out) { Out = Item; }
using TFormatEnumerator = fotole::TListEnumerator<IEnumFORMATETC, FORMATETC, FORMATETC, &GiveFormat>;

}  // namespace

// A count of 0 with null Formats is accepted and gives an empty enumerator. The caller gets a
// reference of its own and must release it.
HRESULT CreateFormatEnumerator(UINT Count, const FORMATETC* Formats, IEnumFORMATETC** Enum) {
  if (!Enum || (Count && !Formats)) return E_INVALIDARG;
  *Enum = new TFormatEnumerator(std::vector<FORMATETC>(Formats, Formats + Count));
  (*Enum)->AddRef();
  return S_OK;
}

// ---- data objects as formats ---------------------------------------------------------------

namespace fotole {

// A null data object or a failed enumeration gives an empty list, so callers cannot tell failure
// from nothing offered.
std::vector<FORMATETC> OfferedFormats(IDataObject* Data) {
  std::vector<FORMATETC> out;
  ComPtr<IEnumFORMATETC> e;
  if (!Data || FAILED(Data->EnumFormatEtc(DATADIR_GET, e.Put())) || !e) return out;
  FORMATETC fe;
  ULONG got = 0;
  // The cap of 1000 ends the loop even when an enumerator keeps answering S_OK.
  while (out.size() < 1000 && e->Next(1, &fe, &got) == S_OK && got == 1) {
    // Target devices are the enumerator's to free; ours ask for none.
    if (fe.ptd) CoTaskMemFree(fe.ptd);
    // Cleared after the free, so the copy stored in the list carries no dangling pointer.
    fe.ptd = nullptr;
    out.push_back(fe);
  }
  return out;
}

// One clipboard format may be offered several times with different aspects or mediums. The first
// place is kept: CF_DIB, CF_TEXT, CF_DIB gives CF_DIB, CF_TEXT.
std::vector<UINT> TDataObjectFormats::Formats() {
  std::vector<UINT> out;
  for (auto& fe : OfferedFormats(FData.Get()))
    if (std::find(out.begin(), out.end(), fe.cfFormat) == out.end()) out.push_back(fe.cfFormat);
  return out;
}

// Asks for global memory or a stream, and lets TakeMediumAsHandle turn either into one global
// block. CF_DIB has a second way, through CF_BITMAP, taken only when the first GetData fails; an
// empty block answers false without trying it.
bool TDataObjectFormats::Get(UINT Format, std::vector<uint8_t>& Bytes) {
  FORMATETC fe{static_cast<CLIPFORMAT>(Format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL | TYMED_ISTREAM};
  STGMEDIUM m;
  if (SUCCEEDED(FData->GetData(&fe, &m))) {
    HANDLE h = TakeMediumAsHandle(Format, m);
    if (!h) return false;
    Bytes = GlobalBytes(h);
    GlobalFree(h);
    return !Bytes.empty();
  }
  if (Format != CF_DIB) return false;
  FORMATETC bfe{CF_BITMAP, nullptr, DVASPECT_CONTENT, -1, TYMED_GDI};
  if (FAILED(FData->GetData(&bfe, &m))) return false;
  HANDLE h = TakeMediumAsHandle(CF_BITMAP, m);
  if (!h) return false;
  Bytes = fotgdi::EncodePackedDIB(static_cast<HBITMAP>(h));
  // This handle is a GDI object, so it goes by DeleteObject, not by GlobalFree as above.
  DeleteObject(h);
  return !Bytes.empty();
}

// Gives a handle the caller owns, or null, and releases the medium in either case, so the caller
// must not touch the medium again. A medium without an owner gives up its handle; an owned one is
// copied, because its handle still belongs to the owner.
HANDLE TakeMediumAsHandle(UINT Format, STGMEDIUM& Medium) {
  HANDLE h = nullptr;
  if (Medium.tymed == TYMED_HGLOBAL && Medium.hGlobal) {
    if (!Medium.pUnkForRelease) {
      h = Medium.hGlobal;
      // Without this, the release at the end would free the handle being returned.
      Medium.hGlobal = nullptr;
    } else {
      std::vector<uint8_t> b = GlobalBytes(Medium.hGlobal);
      h = GlobalOfBytes(b.data(), b.size());
    }
  } else if (Medium.tymed == TYMED_ISTREAM && Medium.pstm) {
    std::vector<uint8_t> b;
    uint8_t buf[65536];
    ULONG got = 0;
    // Whoever wrote the stream may have left its position at the end.
    Medium.pstm->Seek(0, STREAM_SEEK_SET, nullptr);
    // Reading stops once the bytes pass kMaxForeignBytes, at most one buffer beyond it; such a
    // stream then gives no handle instead of a cut-off one.
    while (b.size() <= kMaxForeignBytes && SUCCEEDED(Medium.pstm->Read(buf, sizeof buf, &got)) && got)
      b.insert(b.end(), buf, buf + got);
    if (b.size() <= kMaxForeignBytes) h = GlobalOfBytes(b.data(), b.size());
  } else if (Medium.tymed == TYMED_GDI && Medium.hBitmap && Format == CF_BITMAP) {
    if (!Medium.pUnkForRelease) {
      h = Medium.hBitmap;
      Medium.hBitmap = nullptr;
    } else {
      std::vector<uint8_t> dib = fotgdi::EncodePackedDIB(Medium.hBitmap);
      h = fotgdi::DecodePackedDIB(dib.data(), dib.size()).Bitmap;
    }
  }
  ReleaseStgMedium(&Medium);
  return h;
}

}  // namespace fotole

// ---- where a drag is ----------------------------------------------------------------------

namespace {

// Asks whether the format is there without having it rendered. Only S_OK counts, as S_FALSE would
// pass a SUCCEEDED test.
bool HasFormat(IDataObject* Data, UINT Format) {
  FORMATETC fe{static_cast<CLIPFORMAT>(Format), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  return Data && Data->QueryGetData(&fe) == S_OK;
}

// The target of a drag at each step: the drop target registered for the
// window under the point or its nearest ancestor; with Files, else a window
// that takes dropped files.
class TTargetTracker {
public:
  explicit TTargetTracker(bool Files) : FFiles(Files) {}

  bool OverTarget() const { return FTarget || FFilesWnd; }

  // Sends DragOver while target and window stay the same; otherwise the old target gets DragLeave
  // before the new one gets DragEnter. The answer is masked by Allowed: if only copy (1) is
  // allowed and the target answers move (2), 2 & 1 leaves 0, no drop.
  DWORD Over(POINT Screen, DWORD KeyState, DWORD Allowed, IDataObject* Data) {
    HWND wnd = WindowFromPoint(Screen);
    ComPtr<IDropTarget> target;
    for (HWND w = wnd; w && !target;) {
      target = RegisteredDropTarget(w);
      // The climb follows child windows only, so it stops at the first window without WS_CHILD and
      // does not pass to that window's owner.
      if (target) wnd = w;
      else w = (GetWindowLongPtrW(w, GWL_STYLE) & WS_CHILD) ? GetAncestor(w, GA_PARENT) : nullptr;
    }
    HWND files = nullptr;
    if (!target && FFiles && HasFormat(Data, CF_HDROP)) files = AcceptFilesWindowAt(Screen);
    POINTL pt{Screen.x, Screen.y};
    DWORD effect = Allowed;
    // The window is compared as well, since one target object may serve two windows, and passing
    // between them must look like a leave and an enter.
    if (target && target == FTarget && wnd == FWnd) {
      if (FAILED(FTarget->DragOver(KeyState, pt, &effect))) effect = DROPEFFECT_NONE;
    } else {
      Leave();
      if (target) {
        if (FAILED(target->DragEnter(Data, KeyState, pt, &effect))) effect = DROPEFFECT_NONE;
        // Kept even when DragEnter failed, so the next step sends DragOver instead of entering
        // again.
        FTarget = target;
        FWnd = wnd;
      }
    }
    // Set after Leave, which clears it. It is non-null only when no drop target was found, so the
    // tracker never holds both.
    FFilesWnd = files;
    if (files) effect = DROPEFFECT_COPY;
    if (!target && !files) effect = DROPEFFECT_NONE;
    return effect & Allowed;
  }

  void Leave() {
    if (FTarget) FTarget->DragLeave();
    FTarget = nullptr;
    FWnd = nullptr;
    FFilesWnd = nullptr;
  }

  // Uses what the last Over found and does not look under the point again, so Over must come
  // first. A target gets Drop in place of DragLeave.
  DWORD Drop(POINT Screen, DWORD KeyState, DWORD Allowed, IDataObject* Data) {
    DWORD effect = DROPEFFECT_NONE;
    if (FTarget) {
      // The members are emptied before the call, so a Leave that arrives while the target handles
      // the drop sends it nothing; the local reference keeps the target alive.
      ComPtr<IDropTarget> t = std::move(FTarget);
      FTarget = nullptr;
      FWnd = nullptr;
      effect = Allowed;
      POINTL pt{Screen.x, Screen.y};
      if (FAILED(t->Drop(Data, KeyState, pt, &effect))) effect = DROPEFFECT_NONE;
    } else if (HWND w = FFilesWnd) {
      FFilesWnd = nullptr;
      FORMATETC fe{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      STGMEDIUM m;
      std::vector<WideString> files;
      if (SUCCEEDED(Data->GetData(&fe, &m))) {
        if (HANDLE h = fotole::TakeMediumAsHandle(CF_HDROP, m)) {
          std::vector<uint8_t> b = GlobalBytes(h);
          ReadDropFiles(b.data(), b.size(), files);
          GlobalFree(h);
        }
      }
      if (PostDropFiles(w, files, Screen)) effect = DROPEFFECT_COPY;
    }
    return effect & Allowed;
  }

private:
  bool FFiles;
  ComPtr<IDropTarget> FTarget;
  HWND FWnd = nullptr;
  HWND FFilesWnd = nullptr;
};

// Reads the keys as they are now, not as of the last message taken from the queue. The 0x8000 bit
// means down at this moment.
DWORD KeyState() {
  DWORD k = 0;
  if (GetAsyncKeyState(VK_LBUTTON) & 0x8000) k |= MK_LBUTTON;
  if (GetAsyncKeyState(VK_RBUTTON) & 0x8000) k |= MK_RBUTTON;
  if (GetAsyncKeyState(VK_MBUTTON) & 0x8000) k |= MK_MBUTTON;
  if (GetAsyncKeyState(VK_SHIFT) & 0x8000) k |= MK_SHIFT;
  if (GetAsyncKeyState(VK_CONTROL) & 0x8000) k |= MK_CONTROL;
  if (GetAsyncKeyState(VK_MENU) & 0x8000) k |= MK_ALT;
  return k;
}

bool IsInput(UINT Msg) {
  return (Msg >= WM_MOUSEFIRST && Msg <= WM_MOUSELAST) || (Msg >= WM_NCMOUSEMOVE && Msg <= WM_NCMBUTTONDBLCLK) ||
         (Msg >= WM_KEYDOWN && Msg <= 0x0109);  // the keyboard messages
}

}  // namespace

// Runs the drag until the source ends it, the capture is lost or WM_QUIT comes. Each round asks
// the source first, then takes messages, then moves the drag. Answers DRAGDROP_S_DROP after a
// drop, the source's own code if it failed, and DRAGDROP_S_CANCEL otherwise, also when the button
// went up where nothing accepts the data.
HRESULT DoDragDrop(IDataObject* Data, IDropSource* Source, DWORD OkEffects, DWORD* Effect) {
  if (!Data || !Source || !Effect) return E_INVALIDARG;
  *Effect = DROPEFFECT_NONE;
  TDisplayDriver* driver = Driver();
  // Paired with DragEnd after the loop; the loop therefore leaves by break, not by return.
  driver->DragBegin(MimeDataOf(std::make_shared<fotole::TDataObjectFormats>(Data)), OkEffects);
  // Mouse input of the drag comes here, wherever the pointer is.
  HWND tracker = AllocateHWnd([](TMessage& M) { M.Result = 0; });
  SetCapture(tracker);
  TTargetTracker targets(true);
  POINT last{INT_MIN, INT_MIN};
  DWORD lastKeys = ~0u, effect = DROPEFFECT_NONE;
  bool overOther = false;
  // Moves the drag to the pointer; Force asks the target again although
  // nothing changed (it may scroll while the pointer rests).
  auto step = [&](bool Force) {
    POINT p;
    GetCursorPos(&p);
    DWORD keys = KeyState();
    if (!Force && p.x == last.x && p.y == last.y && keys == lastKeys) return;
    last = p;
    lastKeys = keys;
    DWORD e = DROPEFFECT_NONE;
    // The driver is asked first. When it answers for the point, the target here must hear
    // DragLeave, as the pointer is no longer over it.
    if (driver->DragOverOther(p, keys, OkEffects, e)) {
      targets.Leave();
      overOther = true;
      effect = e & OkEffects;
    } else {
      overOther = false;
      effect = targets.Over(p, keys, OkEffects, Data);
    }
    // With any other answer the source has seen to the cursor itself.
    if (Source->GiveFeedback(effect) == DRAGDROP_S_USEDEFAULTCURSORS)
      SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(effect ? IDC_ARROW : IDC_NO)));
  };
  // Sets the effect before the source is first asked, as that answer may already be a drop.
  step(true);
  HRESULT result = DRAGDROP_S_CANCEL;
  bool escape = false;
  // Escape counts when it goes down during the drag, by message or not.
  bool escapeWasDown = (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0;
  for (;;) {
    bool escapeDown = (GetAsyncKeyState(VK_ESCAPE) & 0x8000) != 0;
    if (escapeDown && !escapeWasDown) escape = true;
    escapeWasDown = escapeDown;
    HRESULT q = Source->QueryContinueDrag(escape, KeyState());
    // Escape, whether polled or taken from a message, is reported to the source for one round
    // only.
    escape = false;
    if (q == DRAGDROP_S_DROP) {
      // The released button changes the key state, so this usually asks the target once more. The
      // drop then uses the same point the effect was worked out for.
      step(false);
      if (effect == DROPEFFECT_NONE) {
        targets.Leave();
      } else if (overOther) {
        *Effect = driver->DragDropOther(last) & OkEffects;
        result = DRAGDROP_S_DROP;
      } else {
        *Effect = targets.Drop(last, KeyState(), OkEffects, Data);
        result = DRAGDROP_S_DROP;
      }
      break;
    }
    // DRAGDROP_S_CANCEL is a success code and leaves the result as it is; only a failure replaces
    // it.
    if (q != S_OK) {
      targets.Leave();
      if (FAILED(q)) result = q;
      break;
    }
    if (GetCapture() != tracker) {
      // Someone took the mouse away: the drag cannot go on.
      targets.Leave();
      break;
    }
    bool input = false, quit = false;
    MSG m;
    // Waits only on an empty queue, because the wait does not wake for messages already seen
    // there. The limit of 50 ms lets the loop poll the keys and a resting target about 20 times a
    // second.
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE))
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    // Stops after one input message, so the source is asked before the next is taken. Other
    // messages are dispatched, which keeps windows painting during the drag.
    while (!input && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        quit = true;
        // Posted again so that the message loop outside the drag also sees it.
        PostQuitMessage(static_cast<int>(m.wParam));
        break;
      }
      if (IsInput(m.message)) {
        // The drag takes the mouse and the keys; Escape ends it.
        if ((m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) && m.wParam == VK_ESCAPE) escape = true;
        input = true;
        continue;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (quit) {
      targets.Leave();
      break;
    }
    // Without input the target is asked even though nothing moved; with input only a changed point
    // or key state counts.
    step(!input);
  }
  driver->DragEnd();
  // A capture someone else has taken meanwhile is left alone.
  if (GetCapture() == tracker) ReleaseCapture();
  DeallocateHWnd(tracker);
  return result;
}

// ---- drags of other programs --------------------------------------------------------------

namespace {

// Another program's data as a data object: the formats its types give, in
// global memory, each fetched once.
class TForeignDataObject : public TInterfacedImpl<IDataObject> {
public:
  explicit TForeignDataObject(std::shared_ptr<TMimeData> Data) : FData(std::move(Data)) {
    for (UINT f : FormatsOfMime(FData->Types())) {
      FFormats.push_back(f);
      if (f == CF_UNICODETEXT) {
        FFormats.push_back(CF_TEXT);
        FFormats.push_back(CF_OEMTEXT);
      }
    }
  }
  const TMimeData* Source() const { return FData.get(); }

  // Clears the medium first, so a failure leaves it empty. QueryGetData also rejects a null
  // Format, which makes the reads after it valid. A failed import is cached as empty bytes, so
  // later requests fail without fetching again. Each success gives a new block without an owner,
  // which the receiver frees.
  HRESULT GetData(FORMATETC* Format, STGMEDIUM* Medium) override {
    if (!Medium) return E_POINTER;
    *Medium = STGMEDIUM();
    HRESULT r = QueryGetData(Format);
    if (r != S_OK) return r;
    auto it = FCache.find(Format->cfFormat);
    if (it == FCache.end()) {
      std::vector<uint8_t> b;
      if (!ImportMime(*FData, Format->cfFormat, b)) b.clear();
      it = FCache.emplace(Format->cfFormat, std::move(b)).first;
    }
    if (it->second.empty()) return DV_E_FORMATETC;
    Medium->hGlobal = GlobalOfBytes(it->second.data(), it->second.size());
    if (!Medium->hGlobal) return E_OUTOFMEMORY;
    Medium->tymed = TYMED_HGLOBAL;
    return S_OK;
  }
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  // tymed is a mask: a request for global memory or a stream, 1 + 4 = 5, passes because bit 1 is
  // in it.
  HRESULT QueryGetData(FORMATETC* Format) override {
    if (!Format) return E_POINTER;
    if (!(Format->tymed & TYMED_HGLOBAL) || Format->dwAspect != DVASPECT_CONTENT || Format->lindex != -1 ||
        Format->ptd)
      return DV_E_FORMATETC;
    return std::find(FFormats.begin(), FFormats.end(), Format->cfFormat) != FFormats.end() ? S_OK : DV_E_FORMATETC;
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
    std::vector<FORMATETC> list;
    for (UINT f : FFormats) list.push_back({static_cast<CLIPFORMAT>(f), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
    return CreateFormatEnumerator(static_cast<UINT>(list.size()), list.data(), Enum);
  }
  HRESULT DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA** Enum) override {
    if (Enum) *Enum = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
  }

private:
  std::shared_ptr<TMimeData> FData;
  std::vector<UINT> FFormats;
  std::map<UINT, std::vector<uint8_t>> FCache;
};

// Serves other programs' drags to the drop targets registered here; drops
// on windows without one go on as dropped files.
class TOleDropSink : public TDropSink {
public:
  TOleDropSink() { SetDropSink(this); }
  ~TOleDropSink() override { SetDropSink(nullptr); }

  // True means a registered target is under the point, even if it refuses the data and Effect is
  // none.
  bool Over(POINT Screen, DWORD KeyState, DWORD Allowed, const std::shared_ptr<TMimeData>& Data,
            DWORD& Effect) override {
    Effect = FTargets.Over(Screen, KeyState, Allowed, DataObject(Data));
    return FTargets.OverTarget();
  }
  void Leave() override {
    FTargets.Leave();
    FObject = nullptr;
  }
  bool Drop(POINT Screen, DWORD KeyState, DWORD Allowed, const std::shared_ptr<TMimeData>& Data,
            DWORD& Effect) override {
    IDataObject* obj = DataObject(Data);
    // A drop may come with no target entered yet. The target is then entered first, with the left
    // button shown as held, as it would be during a drag.
    if (!FTargets.OverTarget()) FTargets.Over(Screen, KeyState | MK_LBUTTON, Allowed, obj);
    // Read before the drop, which clears the target.
    bool had = FTargets.OverTarget();
    Effect = had ? FTargets.Drop(Screen, KeyState, Allowed, obj) : DROPEFFECT_NONE;
    FObject = nullptr;
    return had;
  }

private:
  // One data object for the whole of one drag.
  IDataObject* DataObject(const std::shared_ptr<TMimeData>& Data) {
    // Comparing addresses is enough: the object holds its data alive, so other data cannot turn up
    // at the same address.
    if (!FObject || FObject->Source() != Data.get()) FObject = new TForeignDataObject(Data);
    return FObject.Get();
  }

  // False leaves windows that take dropped files out, so OverTarget here speaks of registered drop
  // targets alone.
  TTargetTracker FTargets{false};
  ComPtr<TForeignDataObject> FObject;
};

// Its constructor registers the sink, so no other call is needed here.
TOleDropSink gSink;

}  // namespace
