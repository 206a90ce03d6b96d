/*
 * Answers OLE requests for data, either from a list of formats the program fills or from the live
 * clipboard, and runs the drag that carries the list-based object. A request arrives as a
 * FORMATETC; MatchFormatEtc sets it against the offered formats in turn, and the first hit picks
 * the list item or clipboard format to deliver. The clipboard is opened anew for each call rather
 * than held between calls. Enumerators read the item list live, not from a copy, so they keep the
 * data object that owns it alive.
 */
#include "UI/OleDragdrop/ZNOleFormatEtc.h"

#include <cstring>

#include "UI/OleDragdrop/ZNOleConsts.h"
#include "UI/OleDragdrop/ZNOleUtils.h"
#include "platform/win/DataExchange.h"

// Indexes the table by the enum's value, so the table must keep the order of TClipAspect and the
// argument must be one of its members.
DWORD AspectValue(TClipAspect Aspect) {
  static const DWORD values[] = {0, DVASPECT_CONTENT, DVASPECT_THUMBNAIL, DVASPECT_ICON, DVASPECT_DOCPRINT};
  return values[Aspect];
}

// Translates member by member, because the set's bit positions are not the TYMED values. The set
// of cmGlobal and cmStream is 2 | 8 = 10 and gives TYMED_HGLOBAL | TYMED_ISTREAM, 1 | 4 = 5.
DWORD MediumsValue(TClipMediums Mediums) {
  static const DWORD bits[] = {TYMED_NULL,     TYMED_HGLOBAL, TYMED_FILE,  TYMED_ISTREAM,
                               TYMED_ISTORAGE, TYMED_GDI,     TYMED_MFPICT, TYMED_ENHMF};
  DWORD v = 0;
  for (int m = cmNull; m <= cmEnhMF; ++m)
    if (Mediums & MediumBit(static_cast<TClipMedium>(m))) v |= bits[m];
  return v;
}

TFormatEtcMatch MatchFormatEtc(const FORMATETC& Asked, const FORMATETC& Offered) {
  if (Asked.cfFormat != Offered.cfFormat || Asked.lindex != Offered.lindex) return fmNone;
  // Either both sides name a target device or neither does; the pointers are reduced to flags
  // because equal devices may sit at different addresses.
  if (!!Asked.ptd != !!Offered.ptd) return fmNone;
  if (Asked.ptd) {
    // The sizes are compared before the bytes, so that memcmp reads no further than both
    // structures declare. A size too small to cover the size field itself never matches.
    if (Asked.ptd->tdSize != Offered.ptd->tdSize || Asked.ptd->tdSize < sizeof(DWORD) ||
        std::memcmp(Asked.ptd, Offered.ptd, Asked.ptd->tdSize) != 0)
      return fmNone;
  }
  // The offer must lie within the request. Asking for mediums 5 meets an offer of 1, since 1 & ~5
  // is 0, and gives fmMatch; asking for 1 does not meet an offer of 5, since 5 & ~1 leaves 4.
  if ((Offered.dwAspect & ~Asked.dwAspect) || (Offered.tymed & ~Asked.tymed)) return fmNone;
  return Offered.dwAspect == Asked.dwAspect && Offered.tymed == Asked.tymed ? fmExact : fmMatch;
}

// ---- TFormatEtcItem --------------------------------------------------------------------

void TFormatEtcItem::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TFormatEtcItem*>(Source)) {
    // The format number is not copied but looked up again from the name.
    SetName(s->FName);
    FAspect = s->FAspect;
    FMediums = s->FMediums;
    FPageIndex = s->FPageIndex;
    return;
  }
  TCollectionItem::Assign(Source);
}

WideString TFormatEtcItem::DisplayName() const { return FName.empty() ? TCollectionItem::DisplayName() : FName; }

void TFormatEtcItem::SetName(const WideString& Value) {
  FName = Value;
  // Standard names are tried first, since registering one would give it a number other than its
  // predefined one. Zero means the name is not standard.
  UINT n = StandardFormatNumber(Value);
  FFormat = n ? n : RegisterClipboardFormatName(Value);
}

void TFormatEtcItem::SetFormat(UINT Value) {
  FFormat = Value;
  FName = ClipboardFormatName(Value);
}

FORMATETC TFormatEtcItem::FormatEtc() const {
  // With no target device here, a request that names one matches no item.
  return FORMATETC{static_cast<CLIPFORMAT>(FFormat), nullptr, AspectValue(FAspect), FPageIndex, MediumsValue(FMediums)};
}

TFormatEtcList::TFormatEtcList(TPersistent* Owner)
    : TOwnedCollection(Owner, [](TCollection* C) -> TCollectionItem* { return new TFormatEtcItem(C); }) {}

// ---- TStdEnumFormatEtc -----------------------------------------------------------------

TStdEnumFormatEtc::TStdEnumFormatEtc(TFormatEtcList* List, int StartIndex, IUnknown* Keeper)
    : FList(List), FIndex(StartIndex), FKeeper(Keeper) {}

// A list that runs out early still delivers what it had: S_FALSE then comes with the smaller
// number in Fetched.
HRESULT TStdEnumFormatEtc::Next(ULONG Count, FORMATETC* Items, ULONG* Fetched) {
  if (!Items && Count) return E_POINTER;
  ULONG n = 0;
  while (n < Count && FList && FIndex < FList->Count()) Items[n++] = FList->Items(FIndex++)->FormatEtc();
  if (Fetched) *Fetched = n;
  return n == Count ? S_OK : S_FALSE;
}

HRESULT TStdEnumFormatEtc::Skip(ULONG Count) {
  // The list may have shrunk since the last call, which would make the rest negative; it then
  // counts as zero. With 3 entries and FIndex 1, Skip(5) finds 2 left, moves to 3 and answers
  // S_FALSE.
  int left = FList ? FList->Count() - FIndex : 0;
  if (left < 0) left = 0;
  if (Count > static_cast<ULONG>(left)) {
    FIndex += left;
    return S_FALSE;
  }
  FIndex += static_cast<int>(Count);
  return S_OK;
}

HRESULT TStdEnumFormatEtc::Reset() {
  FIndex = 0;
  return S_OK;
}

// The copy goes on from the current position over the same list, and takes the keeper too, so it
// may outlive this enumerator.
HRESULT TStdEnumFormatEtc::Clone(IEnumFORMATETC** Copy) {
  if (!Copy) return E_POINTER;
  *Copy = new TStdEnumFormatEtc(FList, FIndex, FKeeper.Get());
  (*Copy)->AddRef();
  return S_OK;
}

// ---- TClipboardEnumFormatEtc -------------------------------------------------------------

TClipboardEnumFormatEtc::TClipboardEnumFormatEtc(HWND Window, UINT StartFormat)
    : FWindow(Window), FStart(StartFormat), FCurrent(StartFormat) {}

// The position between calls is just the last format delivered, with 0 standing before the first,
// so the clipboard need not stay open. A clipboard that cannot be opened looks to the caller like
// the end of the list.
HRESULT TClipboardEnumFormatEtc::Next(ULONG Count, FORMATETC* Items, ULONG* Fetched) {
  if (Fetched) *Fetched = 0;
  if (!Items && Count) return E_POINTER;
  if (!OpenClipboard(FWindow)) return S_FALSE;
  ULONG n = 0;
  UINT last = FCurrent;
  while (n < Count) {
    last = EnumClipboardFormats(FCurrent);
    if (!last) break;
    // Advances only on a real format. Storing the 0 that marks the end would make the next call
    // start over from the first format.
    FCurrent = last;
    Items[n++] = StandardFormatEtc(last);
  }
  CloseClipboard();
  if (Fetched) *Fetched = n;
  return n == Count && last != 0 ? S_OK : S_FALSE;
}

HRESULT TClipboardEnumFormatEtc::Skip(ULONG Count) {
  if (!OpenClipboard(FWindow)) return S_FALSE;
  ULONG n = 0;
  UINT last = FCurrent;
  while (n < Count) {
    last = EnumClipboardFormats(FCurrent);
    if (!last) break;
    FCurrent = last;
    ++n;
  }
  CloseClipboard();
  return n == Count && last != 0 ? S_OK : S_FALSE;
}

HRESULT TClipboardEnumFormatEtc::Reset() {
  FCurrent = FStart;
  return S_OK;
}

HRESULT TClipboardEnumFormatEtc::Clone(IEnumFORMATETC** Copy) {
  if (!Copy) return E_POINTER;
  *Copy = new TClipboardEnumFormatEtc(FWindow, FStart);
  (*Copy)->AddRef();
  return S_OK;
}

// ---- TFTDataObject -----------------------------------------------------------------------

TFTDataObject::TFTDataObject(TObject* ListView) : FFormats(new TFormatEtcList(nullptr)), FSource(ListView) {}

TFTDataObject::~TFTDataObject() { delete FFormats; }

// The first match wins, even if a later item would match exactly, so the order of the list sets
// the preference.
TFormatEtcItem* TFTDataObject::ItemFor(const FORMATETC& Asked) {
  for (int i = 0; i < FFormats->Count(); ++i) {
    TFormatEtcItem* item = FFormats->Items(i);
    if (MatchFormatEtc(Asked, item->FormatEtc()) != fmNone) return item;
  }
  return nullptr;
}

HRESULT TFTDataObject::GetData(FORMATETC* Format, STGMEDIUM* Medium) {
  if (!Format || !Medium) return E_POINTER;
  *Medium = STGMEDIUM();
  TFormatEtcItem* item = ItemFor(*Format);
  if (!item) return DV_E_FORMATETC;
  // Set before the handler runs, which gets the medium by reference and can still change it.
  Medium->tymed = MediumsValue(item->Mediums());
  if (!OnGetData) return S_FALSE;
  HRESULT r = OnGetData(FSource, *Format, *Medium, item);
  // The handle fields of a medium share one union, so this one test notices a medium left
  // unfilled, whichever kind it is; the handler's own result does not count then.
  return Medium->hGlobal ? r : S_FALSE;
}

HRESULT TFTDataObject::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT TFTDataObject::QueryGetData(FORMATETC* Format) {
  if (!Format) return E_POINTER;
  return ItemFor(*Format) ? S_OK : DV_E_FORMATETC;
}

HRESULT TFTDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* Out) {
  if (Out) Out->ptd = nullptr;
  return DATA_S_SAMEFORMATETC;
}

HRESULT TFTDataObject::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

HRESULT TFTDataObject::EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) {
  if (!Enum) return E_POINTER;
  *Enum = nullptr;
  // The enumerator gets this object as its keeper, because the destructor deletes the list the
  // enumerator points into.
  if (Direction != DATADIR_GET) return E_NOTIMPL;
  *Enum = new TStdEnumFormatEtc(FFormats, 0, Unknown());
  (*Enum)->AddRef();
  return S_OK;
}

HRESULT TFTDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT TFTDataObject::DUnadvise(DWORD) { return E_NOTIMPL; }
HRESULT TFTDataObject::EnumDAdvise(IEnumSTATDATA** Enum) {
  if (Enum) *Enum = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

// ---- TClipBoardDataObject ------------------------------------------------------------------

namespace {

// Owns a copy of clipboard data handed out in a medium; the last release
// frees it.
class TMediumCopy : public TInterfacedObject {
public:
  // The flag must tell what kind of handle this is, as GDI objects and global blocks are freed by
  // different calls.
  TMediumCopy(HANDLE Data, bool Gdi) : FData(Data), FGdi(Gdi) {}
  ~TMediumCopy() override {
    if (FGdi) DeleteObject(FData);
    else GlobalFree(FData);
  }

private:
  HANDLE FData;
  bool FGdi;
};

}  // namespace

TClipBoardDataObject::TClipBoardDataObject(TObject* Data, HWND Window)
    : FData(Data), FWindow(Window), FEnum(new TClipboardEnumFormatEtc(Window, 0)) {}

// EnumClipboardFormats needs an open clipboard, and a caller that gets a format goes on to use it,
// so each caller must close the clipboard after a nonzero answer.
UINT TClipBoardDataObject::OpenAndFind(const FORMATETC& Asked) {
  if (!OpenClipboard(FWindow)) return 0;
  for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f))
    if (MatchFormatEtc(Asked, StandardFormatEtc(f)) != fmNone) return f;
  CloseClipboard();
  return 0;
}

HRESULT TClipBoardDataObject::GetData(FORMATETC* Format, STGMEDIUM* Medium) {
  if (!Format || !Medium) return E_POINTER;
  *Medium = STGMEDIUM();
  UINT f = OpenAndFind(*Format);
  if (!f) return DV_E_FORMATETC;
  // This handle stays the clipboard's property: it must not be freed here, and it has to be copied
  // before the clipboard is closed.
  HANDLE h = GetClipboardData(f);
  HANDLE copy = nullptr;
  bool gdi = f == CF_BITMAP || f == CF_PALETTE;
  if (h && f == CF_BITMAP) {
    // A bitmap handle has no global bytes to copy, so the picture is written out as a packed DIB
    // and built again as a new bitmap.
    std::vector<uint8_t> dib = fotgdi::EncodePackedDIB(static_cast<HBITMAP>(h));
    copy = fotgdi::DecodePackedDIB(dib.data(), dib.size()).Bitmap;
  } else if (h && !gdi) {
    std::vector<uint8_t> b = fotwin::GlobalBytes(h);
    copy = fotwin::GlobalOfBytes(b.data(), b.size());
  }
  CloseClipboard();
  Medium->tymed = TYMED_HGLOBAL;
  if (!copy) return S_FALSE;
  Medium->hGlobal = copy;
  // The reference added here belongs to the medium. ReleaseStgMedium gives it up through
  // pUnkForRelease instead of freeing the handle itself, and that frees the copy.
  auto* keeper = new TMediumCopy(copy, gdi);
  keeper->AddRef();
  Medium->pUnkForRelease = keeper->Unknown();
  return S_OK;
}

HRESULT TClipBoardDataObject::GetDataHere(FORMATETC*, STGMEDIUM*) { return E_NOTIMPL; }

HRESULT TClipBoardDataObject::QueryGetData(FORMATETC* Format) {
  if (!Format) return E_POINTER;
  if (!OpenAndFind(*Format)) return DV_E_FORMATETC;
  CloseClipboard();
  return S_OK;
}

HRESULT TClipBoardDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* Out) {
  if (Out) Out->ptd = nullptr;
  return DATA_S_SAMEFORMATETC;
}

HRESULT TClipBoardDataObject::SetData(FORMATETC*, STGMEDIUM*, BOOL) { return E_NOTIMPL; }

HRESULT TClipBoardDataObject::EnumFormatEtc(DWORD Direction, IEnumFORMATETC** Enum) {
  if (!Enum) return E_POINTER;
  *Enum = nullptr;
  if (Direction != DATADIR_GET) return E_NOTIMPL;
  // FEnum serves only as a pattern and is not advanced here, so each caller starts at the first
  // format with a position of its own.
  return FEnum->Clone(Enum);
}

HRESULT TClipBoardDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) { return OLE_E_ADVISENOTSUPPORTED; }
HRESULT TClipBoardDataObject::DUnadvise(DWORD) { return E_NOTIMPL; }
HRESULT TClipBoardDataObject::EnumDAdvise(IEnumSTATDATA** Enum) {
  if (Enum) *Enum = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

// ---- TFTDropSource ---------------------------------------------------------------------------

TFTDropSource::TFTDropSource(TFTDataObject* DataObject) : FDataObject(DataObject) {}

// Escape outranks the mouse button: pressing it cancels even while the left button is held.
// Releasing the button without Escape drops.
HRESULT TFTDropSource::QueryContinueDrag(BOOL EscapePressed, DWORD KeyState) {
  HRESULT r;
  if (EscapePressed) {
    r = DRAGDROP_S_CANCEL;
  } else if (KeyState & MK_LBUTTON) {
    r = S_OK;
  } else {
    r = DRAGDROP_S_DROP;
    // Cleared before the drop is reported, so the flag is already off when the target asks for the
    // data during its drop.
    if (FDataObject) FDataObject->SetDragStarted(false);
  }
  // The handler gets the result by reference and may replace it. The cancel test comes after it,
  // so a cancel decided there also fires OnCancelDrag.
  if (OnQueryContinueDrag) OnQueryContinueDrag(this, EscapePressed != 0, r, KeyState);
  if (r == DRAGDROP_S_CANCEL && OnCancelDrag) OnCancelDrag(this);
  return r;
}

HRESULT TFTDropSource::GiveFeedback(DWORD) { return DRAGDROP_S_USEDEFAULTCURSORS; }

bool TFTDropSource::Execute() {
  // Refuses a nested drag, a drag with no allowed effect and one without a data object, before any
  // state changes or event fires.
  if (FInDrag || !(AllowMove || AllowCopy || AllowLink) || !FDataObject) return false;
  DWORD effects = (AllowCopy ? DROPEFFECT_COPY : 0) | (AllowMove ? DROPEFFECT_MOVE : 0) |
                  (AllowLink ? DROPEFFECT_LINK : 0);
  FDataObject->SetDragStarted(true);
  // Whatever way the drag ends, the data object is outside a drag again.
  struct TEnd {
    TFTDropSource* S;
    // Runs after OnAfterDrag, so InDrag still holds in that handler after a drag that ran, and
    // also when an exception leaves Execute.
    ~TEnd() {
      S->FInDrag = false;
      S->FDataObject->SetDragStarted(false);
    }
  } end{this};
  bool cancel = false;
  if (OnBeforeDrag) OnBeforeDrag(this, FDataObject.Get(), cancel, effects);
  bool dropped = false;
  // Reset so that a drag cancelled in OnBeforeDrag does not report the effect of an earlier one.
  FEffect = DROPEFFECT_NONE;
  if (!cancel) {
    FInDrag = true;
    HRESULT r = DoDragDrop(FDataObject.Get(), this, effects, &FEffect);
    // Drop and cancel are both regular endings. Other results go through CheckOleResult, which
    // raises on failure codes, and OnAfterDrag is then not called.
    if (r == DRAGDROP_S_DROP) dropped = true;
    else if (r != DRAGDROP_S_CANCEL) CheckOleResult(r);
  }
  if (OnAfterDrag) OnAfterDrag(this, FEffect, dropped);
  return dropped;
}
