/*
 * Drives a rich edit window on the RichEdit 2.0 class, with a 1.0 fallback when that library does
 * not load, and adds link detection, code page conversion and OLE hosting. CreateWnd pushes the
 * stored settings into each new window and, when OLE is wanted, installs the callback through
 * which the window asks for storage, an in-place frame and menus. Links come either from the
 * window's own detection or from ScanURLs, which Change starts and which formats words by the
 * types in FCustomURLs; in both cases mouse events on a link arrive as EN_LINK and end in Link.
 * FLockCount and FScanning keep that formatting from painting half-done work or starting another
 * scan. 8-bit text passes through UTF-16 by way of FCodePage, which follows FLanguage.
 */
#include "im/RichEdit2.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include <map>
#include <mutex>

#include "FTControl/ZNSkinEngine.h"
#include "FTControl/ZNWinSubClass.h"
#include "platform/com/Storage.h"
#include "platform/vcl/Menus.h"
#include "platform/rtl/StrUtils.h"

// ---- URL types ---------------------------------------------------------------------

void TURLType::SetName(const WideString& Value) {
  // Setting an equal value returns before Changed, so the collection is not notified for nothing.
  if (FName == Value) return;
  FName = Value;
  Changed(false);
}

void TURLType::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Changed(false);
}

void TURLType::SetUnderline(bool Value) {
  if (FUnderline == Value) return;
  FUnderline = Value;
  Changed(false);
}

void TURLType::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TURLType*>(Source)) {
    // The fields are copied directly rather than through the setters, so the collection hears of
    // one change and not one per property.
    FName = s->FName;
    FColor = s->FColor;
    FCursor = s->FCursor;
    FUnderline = s->FUnderline;
    Changed(false);
    return;
  }
  TCollectionItem::Assign(Source);
}

TURLCollection::TURLCollection(TPersistent* AOwner)
    : TOwnedCollection(AOwner, [](TCollection* C) { return new TURLType(C); }) {
  // The order matters. Entry 0 is the address type, which the matching code picks by the @ sign
  // and leaves out of its scheme loops, and the last entry is what URLTypeOfLink returns for an
  // unknown scheme.
  static const char16_t* const kDefaults[] = {u"e-mail", u"http",  u"file",     u"mailto", u"ftp",  u"https",
                                              u"gopher", u"nntp", u"prospero", u"telnet", u"news", u"wais"};
  BeginUpdate();
  for (const char16_t* n : kDefaults) AddURL(n);
  EndUpdate();
}

// Names act as keys: an existing type with the same name is updated in place and returned, so
// adding a name twice leaves one item with the later colour, cursor and underline.
TURLType* TURLCollection::AddURL(const WideString& Name, TColor Color, TCursor Cursor, bool Underline) {
  TURLType* t = nullptr;
  for (int i = 0; i < Count() && !t; ++i)
    if (Items(i)->Name() == Name) t = Items(i);
  if (!t) {
    t = static_cast<TURLType*>(Add());
    t->SetName(Name);
  }
  t->SetColor(Color);
  t->SetCursor(Cursor);
  t->SetUnderline(Underline);
  return t;
}

void TURLCollection::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TURLCollection*>(Source);
  if (!s) {
    TCollection::Assign(Source);
    return;
  }
  // Without this test Clear would empty the very collection that is about to be copied.
  if (s == this) return;
  BeginUpdate();
  Clear();
  for (int i = 0; i < s->Count(); ++i) {
    TURLType* t = s->Items(i);
    // Items are rebuilt in source order, which keeps the special first and last positions.
    AddURL(t->Name(), t->Color(), t->Cursor(), t->Underline());
  }
  EndUpdate();
}

namespace {

// Folding covers ASCII letters only and does not depend on the locale; other characters pass
// unchanged.
char16_t Lower(char16_t C) { return C >= 'A' && C <= 'Z' ? static_cast<char16_t>(C + 32) : C; }
char16_t Upper(char16_t C) { return C >= 'a' && C <= 'z' ? static_cast<char16_t>(C - 32) : C; }

}  // namespace

TURLType* URLTypeOfLink(const TURLCollection& Types, std::u16string_view Url) {
  if (Types.Count() == 0) return nullptr;
  size_t colon = Url.find(u':');
  if (colon != std::u16string_view::npos && colon >= 1) {
    WideString scheme;
    for (char16_t c : Url.substr(0, colon)) scheme += Lower(c);
    for (int i = 1; i < Types.Count(); ++i)
      if (Types.Items(i)->Name() == scheme) return Types.Items(i);
    // A scheme that matches no name still counts as a link and takes the last type.
    return Types.Items(Types.Count() - 1);
  }
  size_t at = Url.find(u'@');
  if (at != std::u16string_view::npos && at >= 1) return Types.Items(0);
  return nullptr;
}

// WidenURLRange and ScanURLWords share this set, so a widened range ends exactly where the scanner
// ends a word. A change here moves both.
bool IsURLChar(char16_t C) {
  return C == '.' || C == '/' || C == ':' || C == '@' || C == '\\' || (C >= '0' && C <= '9') ||
         (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

void WidenURLRange(std::u16string_view Text, int& Start, int& End) {
  int n = static_cast<int>(Text.size());
  if (Start > n) Start = n > 0 ? n - 1 : 0;
  if (Start < 0) Start = 0;
  while (Start > 0 && IsURLChar(Text[Start - 1])) --Start;
  if (End > n) End = n;
  // A reversed range is left as it is; ScanURLs tests for it afterwards.
  if (End < Start) return;
  while (End < n && IsURLChar(Text[End])) ++End;
}

namespace {

// The type of one word (upper-cased), -1 for none.
int WordType(std::u16string_view Up, const TURLCollection& Types) {
  // Starts at 1 because item 0 is recognised by the shape of an address, below, and not by a
  // prefix.
  for (int i = 1; i < Types.Count(); ++i) {
    const WideString& name = Types.Items(i)->Name();
    // Demands at least one character after the colon, and also keeps the index on the next line in
    // range. HTTP: has 5 characters against a name of 4, so it is passed over.
    if (Up.size() <= name.size() + 1) continue;
    bool match = Up[name.size()] == ':';
    for (size_t k = 0; match && k < name.size(); ++k) match = Up[k] == Upper(name[k]);
    if (match) return i;
  }
  size_t at = Up.find(u'@');
  if (at != std::u16string_view::npos && at >= 1 && at + 1 < Up.size()) {
    size_t dot = Up.substr(at + 1).find(u'.');
    if (dot != std::u16string_view::npos && dot >= 1) return 0;
  }
  return -1;
}

}  // namespace

// Splits the range into runs of URL characters. Words of no type are returned too, with Type -1,
// because ScanURLs needs them to take link formatting off text that is no longer a link.
std::vector<TURLWord> ScanURLWords(std::u16string_view Text, int Start, int End, const TURLCollection& Types) {
  std::vector<TURLWord> out;
  int n = static_cast<int>(Text.size());
  // An empty or reversed range means the whole text.
  if (Start >= End) {
    Start = 0;
    End = n;
  }
  Start = std::max(0, std::min(Start, n));
  End = std::max(Start, std::min(End, n));
  int i = Start;
  while (i < End) {
    while (i < End && !IsURLChar(Text[i])) ++i;
    int b = i;
    while (i < End && IsURLChar(Text[i])) ++i;
    // Reached when nothing but separators was left, so no empty word is added.
    if (i == b) break;
    WideString up;
    up.reserve(i - b);
    for (int k = b; k < i; ++k) up += Upper(Text[k]);
    out.push_back({b, i - b, WordType(up, Types)});
  }
  return out;
}

// ---- the 8-bit boundary -------------------------------------------------------------

UINT CodePageOfLCID(LCID Locale) {
  // The default ANSI code page of each language's locales (primary
  // language in the low ten bits); Chinese depends on the sub-language.
  switch (Locale & 0xFFFF) {
    // These are tested on the full 16 bits because the mask below turns 0x0404 and 0x0804 alike
    // into 4, which would lose the difference between 950 and 936.
    case 0x0404: case 0x0C04: case 0x1404: return 950;  // Taiwan, Hong Kong, Macao
    case 0x0804: case 0x1004: return 936;               // PRC, Singapore
  }
  // Drops the sub-language: 0x0411 becomes 0x11 and gives 932.
  switch (Locale & 0x3FF) {
    case 0x11: return 932;  // Japanese
    case 0x12: return 949;  // Korean
    case 0x1E: return 874;  // Thai
    case 0x2A: return 1258; // Vietnamese
    case 0x19: case 0x22: case 0x23: case 0x02: case 0x2F: return 1251;  // Cyrillic
    case 0x05: case 0x0E: case 0x15: case 0x18: case 0x1A: case 0x1B: case 0x24: return 1250;  // Central Europe
    case 0x08: return 1253;  // Greek
    case 0x1F: return 1254;  // Turkish
    case 0x0D: return 1255;  // Hebrew
    case 0x01: return 1256;  // Arabic
    case 0x25: case 0x26: case 0x27: return 1257;  // Baltic
    case 0x07: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x10: case 0x13: case 0x14: case 0x16:
    case 0x1D: case 0x06: case 0x0F: case 0x03: case 0x2D: case 0x36: case 0x38: case 0x3E: case 0x41:
      return 1252;  // Western
  }
  // Languages not listed, including Chinese with another sub-language, get the value that the
  // conversion routines hand to the platform's own AnsiToWide and WideToAnsi.
  return CP_ACP_GBK;
}

namespace {

std::string IconvName(UINT CodePage) {
  switch (CodePage) {
    case 932: return "CP932";
    case 949: return "CP949";
    case 950: return "BIG5";
    case 874: return "CP874";
    default: return "CP" + std::to_string(CodePage);
  }
}

// iconv from one encoding to another; characters that do not convert
// become Bad, each in the target's units.
std::string Convert(const std::string& From, const std::string& To, const char* In, size_t Len,
                    const std::string& Bad, size_t InUnit) {
  iconv_t cd = iconv_open(To.c_str(), From.c_str());
  // An encoding pair that iconv does not know yields an empty string, which the caller cannot tell
  // from empty input.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(In);
  size_t left = Len;
  while (left > 0) {
    char* o = buf;
    size_t room = sizeof buf;
    // iconv moves in and left forward itself. E2BIG only says that buf is full, so the output so
    // far is kept and the loop goes on from there.
    size_t r = iconv(cd, &in, &left, &o, &room);
    out.append(buf, o - buf);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // Skip one unit of input that does not convert.
      size_t skip = std::min(left, InUnit);
      in += skip;
      // A character cut off at the end of the input is skipped here as well, so left reaches 0 and
      // the loop ends.
      left -= skip;
      out += Bad;
      // Puts the converter back in its initial state before it reads on after the skipped unit.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

WideString AnsiToWideCP(std::string_view S, UINT CodePage) {
  if (CodePage == CP_ACP_GBK || CodePage == 0) return AnsiToWide(S);
  if (CodePage == 65001) return Utf8ToWide(S);
  // A question mark in UTF-16LE. The length is given because the second byte is zero and would
  // otherwise end the string.
  std::string bad("\x3F\x00", 2);
  std::string u = Convert(IconvName(CodePage), "UTF-16LE", S.data(), S.size(), bad, 1);
  return WideString(reinterpret_cast<const char16_t*>(u.data()), u.size() / 2);
}

AnsiString WideToAnsiCP(std::u16string_view S, UINT CodePage) {
  if (CodePage == CP_ACP_GBK || CodePage == 0) return WideToAnsi(S);
  if (CodePage == 65001) return WideToUtf8(S);
  // iconv counts bytes, so the length is doubled, and a bad character is skipped in steps of 2,
  // one UTF-16 unit.
  return Convert("UTF-16LE", IconvName(CodePage), reinterpret_cast<const char*>(S.data()), S.size() * 2, "?", 2);
}

// Copies as much as fits and ends it with a zero byte, without leaving half of a two-byte
// character. Returns the bytes copied, not counting the zero; with no buffer or no capacity
// nothing is written.
size_t CopyAnsiOut(const AnsiString& Converted, char* Buffer, size_t Capacity, UINT CodePage) {
  if (!Buffer || Capacity == 0) return 0;
  size_t n = std::min(Converted.size(), Capacity - 1);
  if (n < Converted.size() && (CodePage == 936 || CodePage == 932 || CodePage == 949 || CodePage == 950)) {
    // Step back to a character boundary: walk from the start, lead bytes
    // take two.
    size_t at = 0;
    // A trail byte can look like a lead byte, so the boundary cannot be found by looking back from
    // the cut. With 936, the bytes 41 D6 D0 and a capacity of 3, n starts at 2; the walk takes 41,
    // sees that D6 D0 would end at 3, and stops with n = 1.
    while (at < n) {
      unsigned char c = static_cast<unsigned char>(Converted[at]);
      size_t w = c >= 0x81 && c != 0xFF && at + 1 < Converted.size() ? 2 : 1;
      if (at + w > n) break;
      at += w;
    }
    n = at;
  }
  std::memcpy(Buffer, Converted.data(), n);
  Buffer[n] = 0;
  return n;
}

// ---- OLE callback -------------------------------------------------------------------

namespace {

// Stands for the form when an embedded object is activated in place. It offers the object neither
// tool space nor shared menus, and accepts the other notices without acting on them.
class TFormFrame : public TInterfacedImpl<IOleInPlaceFrame> {
public:
  explicit TFormFrame(HWND Form) : FForm(Form) {}
  HRESULT GetWindow(HWND* Wnd) override {
    if (!Wnd) return E_POINTER;
    *Wnd = FForm;
    return S_OK;
  }
  HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  HRESULT GetBorder(RECT* Border) override {
    if (!Border) return E_POINTER;
    return GetClientRect(FForm, Border) ? S_OK : E_FAIL;
  }
  HRESULT RequestBorderSpace(const BORDERWIDTHS*) override { return INPLACE_E_NOTOOLSPACE; }
  // A null width means that the object wants no space, which can be granted; a real request is
  // refused.
  HRESULT SetBorderSpace(const BORDERWIDTHS* W) override { return W ? INPLACE_E_NOTOOLSPACE : S_OK; }
  HRESULT SetActiveObject(IOleInPlaceActiveObject* Object, const WideChar*) override {
    FActive = Object;
    return S_OK;
  }
  HRESULT InsertMenus(HMENU, OLEMENUGROUPWIDTHS*) override { return E_NOTIMPL; }
  HRESULT SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT RemoveMenus(HMENU) override { return S_OK; }
  HRESULT SetStatusText(const WideChar*) override { return S_OK; }
  HRESULT EnableModeless(BOOL) override { return S_OK; }
  HRESULT TranslateAccelerator(MSG*, WORD) override { return S_FALSE; }

private:
  HWND FForm;
  ComPtr<IOleInPlaceActiveObject> FActive;
};

// Guards the map returned by Frames, which is created on first use and never deleted, so no frame
// is released by static destruction at program end.
std::mutex gFramesLock;
std::map<HWND, ComPtr<IOleInPlaceFrame>>& Frames() {
  static auto* m = new std::map<HWND, ComPtr<IOleInPlaceFrame>>;
  return *m;
}

}  // namespace

// Gives one shared frame per form window. A null form gives a null frame, which GetInPlaceContext
// reports as E_FAIL.
ComPtr<IOleInPlaceFrame> FormInPlaceFrame(HWND Form) {
  if (!Form) return nullptr;
  std::lock_guard<std::mutex> g(gFramesLock);
  auto& m = Frames();
  // Frames of forms that are gone are dropped on the way.
  for (auto it = m.begin(); it != m.end();) it = IsWindow(it->first) ? std::next(it) : m.erase(it);
  // Indexing adds an empty entry for a new form, which the next line fills.
  auto& f = m[Form];
  if (!f) f = ComPtr<IOleInPlaceFrame>(new TFormFrame(Form));
  return f;
}

// Gives each new object a compound file in memory. The storage keeps its own reference to the
// bytes, so the local pointer may go at return, and TRUE makes the memory block go with the bytes.
HRESULT TRichEditOleCallback::GetNewStorage(IStorage** Storage) {
  if (!Storage) return E_INVALIDARG;
  *Storage = nullptr;
  ComPtr<ILockBytes> bytes;
  if (FAILED(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Put())) || !bytes) return E_OUTOFMEMORY;
  if (FAILED(StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                          Storage)) ||
      !*Storage)
    return E_OUTOFMEMORY;
  return S_OK;
}

HRESULT TRichEditOleCallback::GetInPlaceContext(IOleInPlaceFrame** Frame, IOleInPlaceUIWindow** Doc,
                                                OLEINPLACEFRAMEINFO* FrameInfo) {
  // A null document window tells the object that the frame is also its document window.
  if (Doc) *Doc = nullptr;
  if (!Frame) return E_INVALIDARG;
  *Frame = nullptr;
  HWND form = FormWindow ? FormWindow() : nullptr;
  ComPtr<IOleInPlaceFrame> f = FormInPlaceFrame(form);
  if (!f) return E_FAIL;
  *Frame = f.Detach();
  if (FrameInfo) {
    FrameInfo->fMDIApp = FALSE;
    FrameInfo->hwndFrame = form;
    FrameInfo->haccel = nullptr;
    FrameInfo->cAccelEntries = 0;
  }
  return S_OK;
}

HRESULT TRichEditOleCallback::DeleteObject(IOleObject* Object) {
  // The owner is told before Close, so it can drop its reference to the object while the object is
  // still open.
  if (ObjectDeleted) ObjectDeleted(Object);
  if (Object) Object->Close(OLECLOSE_NOSAVE);
  return S_OK;
}

HRESULT TRichEditOleCallback::GetClipboardData(CHARRANGE*, DWORD, IDataObject** Data) {
  if (Data) *Data = nullptr;
  // With this answer the rich edit control builds the clipboard data itself.
  return E_NOTIMPL;
}

HRESULT TRichEditOleCallback::GetDragDropEffect(BOOL Drag, DWORD KeyState, DWORD* Effect) {
  // With Drag set the control asks about starting a drag, and the effects stay as offered.
  // Otherwise it asks about a drop, and the keys choose: Ctrl with Shift links, Ctrl alone copies,
  // anything else moves.
  if (!Effect || Drag) return S_OK;
  DWORD allowed = *Effect;
  DWORD want = (KeyState & MK_CONTROL) ? ((KeyState & MK_SHIFT) ? DROPEFFECT_LINK : DROPEFFECT_COPY)
                                       : DROPEFFECT_MOVE;
  // If the wanted effect is not among those offered, Effect keeps its incoming value.
  if (allowed & want) *Effect = want;
  return S_OK;
}

HRESULT TRichEditOleCallback::GetContextMenu(WORD, IOleObject*, CHARRANGE*, HMENU* Menu) {
  if (Menu) *Menu = nullptr;
  if (PopupMenu) PopupMenu();
  // The menu has already been shown by PopupMenu, so the control is given none of its own to show.
  return E_NOTIMPL;
}

// ---- the control --------------------------------------------------------------------

WideString RichEdit20LibraryName = u"RICHED20.DLL";

namespace {

// Loaded once per program; stays until the program ends.
bool RichEdit20Loaded() {
  static bool loaded = false;
  static WideString tried;
  // A failed load is not repeated for the same name, but setting RichEdit20LibraryName to another
  // name before the next window is created gives a new try.
  if (!loaded && tried != RichEdit20LibraryName) {
    tried = RichEdit20LibraryName;
    loaded = LoadLibraryW(RichEdit20LibraryName.c_str()) != nullptr;
  }
  return loaded;
}

}  // namespace

TCustomRichEdit2::TCustomRichEdit2(TComponent* AOwner)
    : TCustomRichEdit(AOwner), FCustomURLs(std::make_unique<TURLCollection>(this)) {
  FCodePage = CodePageOfLCID(FLanguage);
  FSelAttributes2 = std::make_unique<TTextAttributes2>(this, akSelection);
  FDefAttributes2 = std::make_unique<TTextAttributes2>(this, akDefault);
  FParagraph2 = std::make_unique<TParaAttributes2>(this);
  FLines = std::make_unique<TWideRichEditStrings2>(this);
  // A typed alias of the object that FLines owns; it must not be deleted and is valid only as long
  // as FLines keeps that object.
  FWideLines = static_cast<TWideRichEditStrings2*>(FLines.get());
  FAnsiLines = std::make_unique<TRichEditStrings2>(this);
  FScrollBars = new TSkinScrollBar(this, SkinEngine);
  // Read once: a skin change keeps the colour the control was made with.
  FBorderColor =
      SkinEngine ? static_cast<TColor>(SkinEngine->GetColor(u"RichEdit", u"BorderColor", SkinClNone)) : clNone;
}

TCustomRichEdit2::~TCustomRichEdit2() {
  if (FSelectedObject) FSelectedObject->Release();
}

void TCustomRichEdit2::CreateParams(TCreateParams& Params) {
  TCustomRichEdit::CreateParams(Params);
  // Decided anew for each window and read later by WndProc to choose the path for text messages.
  FFallback = !RichEdit20Loaded();
  if (!FFallback) CreateSubClass(Params, RICHEDIT_CLASSW);
  // The two cases need separate class names because a registered class is tied to the window
  // procedure it was built on.
  Params.WinClassName = FFallback ? u"TRichEdit2_1" : u"TRichEdit2";
  Params.Style |= WS_CHILD | WS_CLIPSIBLINGS | ES_SAVESEL;
  if (FBorderStyle == bsSingle) {
    Params.Style &= ~WS_BORDER;
    Params.ExStyle |= WS_EX_CLIENTEDGE;
  }
  if (FTransparent) Params.ExStyle |= WS_EX_TRANSPARENT;
  // The control repaints what changed; the class's full redraws go.
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
}

// A new window starts with the control's defaults, so the settings held in fields are sent again
// here. This is why setters may simply store a value while there is no handle.
void TCustomRichEdit2::CreateWnd() {
  TCustomRichEdit::CreateWnd();
  FScrollBars->AttachControl(this, true);
  // The window sends only the notifications named here: without ENM_LINK no link event reaches
  // Link, and without ENM_CHANGE typing would not lead to a scan.
  SendMessageW(FHandle, EM_SETEVENTMASK, 0,
               ENM_CHANGE | ENM_SELCHANGE | ENM_REQUESTRESIZE | ENM_PROTECTED | ENM_LINK);
  // The window's own detection is on for adDefault alone; with adExtended it would compete with
  // the formatting that ScanURLs applies.
  SendMessageW(FHandle, EM_AUTOURLDETECT, FAutoURLDetect == adDefault ? TRUE : FALSE, 0);
  // ECOOP_AND with the inverted bit clears the selection bar and leaves the other options alone.
  SendMessageW(FHandle, EM_SETOPTIONS, FShowSelectionBar ? ECOOP_OR : ECOOP_AND,
               FShowSelectionBar ? ECO_SELECTIONBAR : ~static_cast<LPARAM>(ECO_SELECTIONBAR));
  ApplyLangOptions();
  SendMessageW(FHandle, EM_SETUNDOLIMIT, static_cast<WPARAM>(FUndoLimit), 0);
  if (FIncludeOLE) {
    IRichEditOle* ole = nullptr;
    if (!SendMessageW(FHandle, EM_GETOLEINTERFACE, 0, reinterpret_cast<LPARAM>(&ole)) || !ole)
      throw EOutOfResources(u"Unable to get interface");
    // The message hands over a counted reference, so it is attached without counting again.
    FRichEditOle.Attach(ole);
    if (!FCallback) FCallback = ComPtr<TRichEditOleCallback>(new TRichEditOleCallback);
    // The form is looked up at each call, since the control can be moved to another parent after
    // the window is made.
    FCallback->FormWindow = [this]() -> HWND {
      TControl* c = this;
      while (c->Parent()) c = c->Parent();
      auto* w = dynamic_cast<TWinControl*>(c);
      return w && w->HandleAllocated() ? w->Handle() : nullptr;
    };
    FCallback->ObjectDeleted = [this](IOleObject* O) {
      // Keeps FSelectedObject from outliving an object that the user deletes from the text.
      if (FSelectedObject && FSelectedObject == O) {
        FSelectedObject->Release();
        FSelectedObject = nullptr;
      }
    };
    FCallback->PopupMenu = [this] {
      if (TPopupMenu* m = GetPopupMenu()) {
        POINT p;
        GetCursorPos(&p);
        m->SetPopupComponent(this);
        m->Popup(p.x, p.y);
      }
    };
    if (!SendMessageW(FHandle, EM_SETOLECALLBACK, 0,
                      reinterpret_cast<LPARAM>(static_cast<IRichEditOleCallback*>(FCallback.Get()))))
      throw EOutOfResources(u"Unable to set callback");
  }
}

void TCustomRichEdit2::DestroyWnd() {
  // The order counts: closing the objects needs FRichEditOle, and that interface is released while
  // its window still exists.
  CloseOleObjects();
  DropVerbMenu();
  FRichEditOle = nullptr;
  TCustomRichEdit::DestroyWnd();
}

void TCustomRichEdit2::Clear() {
  if (!HandleAllocated()) return;
  // Objects are closed while they can still be listed; the empty text then removes them from the
  // window.
  CloseOleObjects();
  DropVerbMenu();
  SendMessageW(FHandle, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(u""));
}

void TCustomRichEdit2::ApplyLangOptions() {
  if (HandleAllocated()) SendMessageW(FHandle, EM_SETLANGOPTIONS, 0, static_cast<LPARAM>(FLangOptions));
}

void TCustomRichEdit2::SetAutoURLDetect(TAutoURLDetect Value) {
  FAutoURLDetect = Value;
  if (HandleAllocated()) SendMessageW(FHandle, EM_AUTOURLDETECT, Value == adDefault ? TRUE : FALSE, 0);
}

void TCustomRichEdit2::SetLangOptions(TLangOptions Value) {
  FLangOptions = Value;
  ApplyLangOptions();
}

void TCustomRichEdit2::SetLanguage(LCID Value) {
  FLanguage = Value;
  // Affects later conversions only; text already in the window is Unicode and stays as it is.
  FCodePage = CodePageOfLCID(Value);
}

void TCustomRichEdit2::SetUndoLimit(int Value) {
  FUndoLimit = Value;
  if (HandleAllocated()) SendMessageW(FHandle, EM_SETUNDOLIMIT, static_cast<WPARAM>(Value), 0);
}

void TCustomRichEdit2::SetIncludeOLE(bool Value) {
  FIncludeOLE = Value;
  if (Value && !FCallback) FCallback = ComPtr<TRichEditOleCallback>(new TRichEditOleCallback);
  // CreateWnd does the OLE setup, so an existing window has to be made again.
  if (HandleAllocated()) RecreateWnd();
}

void TCustomRichEdit2::SetShowSelectionBar(bool Value) {
  if (FShowSelectionBar == Value) return;
  FShowSelectionBar = Value;
  if (HandleAllocated()) RecreateWnd();  // CreateWnd sets or clears the option
}

void TCustomRichEdit2::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  TControlStyle st = ControlStyle();
  SetControlStyle(Value ? (st & ~csOpaque) | csParentBackground : (st | csOpaque) & ~csParentBackground);
  if (HandleAllocated()) {
    LONG_PTR ex = GetWindowLongPtrW(FHandle, GWL_EXSTYLE);
    SetWindowLongPtrW(FHandle, GWL_EXSTYLE, Value ? (ex | WS_EX_TRANSPARENT) : (ex & ~WS_EX_TRANSPARENT));
  }
  Invalidate();
}

void TCustomRichEdit2::SetMaxLength(int Value) {
  FMaxLength = Value;
  // Zero would select the control's default limit of 64K characters, so zero and negative values
  // are sent as the largest int.
  if (HandleAllocated()) SendMessageW(FHandle, EM_EXLIMITTEXT, 0, Value > 0 ? Value : 0x7FFFFFFF);
}

// Replaces the whole text, its formatting and the undo history. Empty text is ignored here, which
// is why SetAnsiText clears through SetText.
void TCustomRichEdit2::SetWideText(const WideString& Text) {
  if (Text.empty()) return;
  HandleNeeded();
  SETTEXTEX st{ST_DEFAULT, CP_UNICODE};
  SendMessageW(FHandle, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&st), reinterpret_cast<LPARAM>(Text.c_str()));
}

WideString TCustomRichEdit2::GetWideText() {
  if (!HandleAllocated()) return WideString();
  GETTEXTLENGTHEX gl{GTL_DEFAULT, CP_UNICODE};
  LRESULT n = SendMessageW(FHandle, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&gl), 0);
  if (n <= 0) return WideString();
  WideString out(static_cast<size_t>(n) + 1, u'\0');
  // The size is in bytes and includes the final zero: 5 characters give 12. GT_DEFAULT leaves line
  // ends unexpanded, so indexes into the result match positions in the control, as ScanURLs
  // requires.
  GETTEXTEX g{static_cast<DWORD>((n + 1) * 2), GT_DEFAULT, CP_UNICODE, nullptr, nullptr};
  LRESULT got = SendMessageW(FHandle, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&g), reinterpret_cast<LPARAM>(out.data()));
  out.resize(static_cast<size_t>(std::max<LRESULT>(0, std::min<LRESULT>(got, n))));
  return out;
}

void TCustomRichEdit2::InsertWideText(const WideString& Text) {
  if (Text.empty()) return;
  HandleNeeded();
  // Replaces the selection, or inserts at the caret when nothing is selected, and the step can be
  // undone.
  SETTEXTEX st{ST_SELECTION | ST_KEEPUNDO, CP_UNICODE};
  SendMessageW(FHandle, EM_SETTEXTEX, reinterpret_cast<WPARAM>(&st), reinterpret_cast<LPARAM>(Text.c_str()));
}

void TCustomRichEdit2::SetAnsiText(const AnsiString& Text) {
  WideString w = AnsiToWideCP(Text, FCodePage);
  if (w.empty()) {
    SetText(u"");
    return;
  }
  SetWideText(w);
}

void TCustomRichEdit2::InsertAnsiText(const AnsiString& Text) { InsertWideText(AnsiToWideCP(Text, FCodePage)); }

// Calls may be nested and each needs its UnlockRedraw. While the count is above zero, WndProc
// swallows WM_PAINT and no link scan runs.
void TCustomRichEdit2::LockRedraw() {
  ++FLockCount;
  if (!HandleAllocated()) return;
  SendMessageW(FHandle, WM_SETREDRAW, FALSE, 0);
  SendMessageW(FHandle, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&FLockSel));
  FLockFirstLine = static_cast<int>(SendMessageW(FHandle, EM_GETFIRSTVISIBLELINE, 0, 0));
}

void TCustomRichEdit2::UnlockRedraw() {
  // An unlock without a lock is ignored, so the count cannot go negative.
  if (FLockCount == 0) return;
  if (--FLockCount > 0 || !HandleAllocated()) return;
  // The selection goes back first because setting it may scroll; the loop below then walks line by
  // line to the recorded top line.
  SendMessageW(FHandle, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&FLockSel));
  int line = static_cast<int>(SendMessageW(FHandle, EM_GETFIRSTVISIBLELINE, 0, 0));
  while (line != FLockFirstLine) {
    SendMessageW(FHandle, EM_SCROLL, line < FLockFirstLine ? SB_LINEDOWN : SB_LINEUP, 0);
    int now = static_cast<int>(SendMessageW(FHandle, EM_GETFIRSTVISIBLELINE, 0, 0));
    if (now == line) break;  // the text ends before the recorded line
    line = now;
  }
  SendMessageW(FHandle, WM_SETREDRAW, TRUE, 0);
  // Turning redraw on again paints nothing by itself, and paints skipped during the lock were
  // marked as done.
  Invalidate();
}

void TCustomRichEdit2::CloseOleObjects() {
  if (!FRichEditOle) return;
  if (FSelectedObject) {
    FSelectedObject->Close(OLECLOSE_NOSAVE);
    FSelectedObject->Release();
    FSelectedObject = nullptr;
  }
  // Runs from the end so that an object leaving the list does not shift the indexes still to come.
  // Each successful GetObject adds a reference that is released here.
  for (LONG i = FRichEditOle->GetObjectCount() - 1; i >= 0; --i) {
    REOBJECT ro;
    if (SUCCEEDED(FRichEditOle->GetObject(i, &ro, REO_GETOBJ_POLEOBJ)) && ro.poleobj) {
      ro.poleobj->Close(OLECLOSE_NOSAVE);
      ro.poleobj->Release();
    }
  }
}

WideString TCustomRichEdit2::TextRange(int Start, int End) {
  if (End <= Start || !HandleAllocated()) return WideString();
  WideString buf(static_cast<size_t>(End - Start) + 1, u'\0');
  TEXTRANGEW tr{{Start, End}, buf.data()};
  // Calls the underlying window procedure directly, so the request does not pass through WndProc.
  // The buffer has one unit more than the range for the final zero, which resize then cuts off.
  LRESULT n = CallWindowProcW(FDefWndProc, FHandle, EM_GETTEXTRANGE, 0, reinterpret_cast<LPARAM>(&tr));
  buf.resize(static_cast<size_t>(std::clamp<LRESULT>(n, 0, End - Start)));
  return buf;
}

void TCustomRichEdit2::DoURLClick(TURLType* Type, const CHARRANGE& Range, const WideString& Url, TMouseButton Button) {
  if (OnURLClick) OnURLClick(this, Type, Range, Url, Button);
}

void TCustomRichEdit2::DoURLMove(TURLType* Type, const CHARRANGE& Range, const WideString& Url) {
  if (OnURLMove) OnURLMove(this, Type, Range, Url);
}

// Turns button messages on a link into clicks. A click needs press and release of the same button
// on the same range; pressing on one link and releasing on another reports nothing.
void TCustomRichEdit2::Link(const ENLINK& L) {
  WideString url = TextRange(L.chrg.cpMin, L.chrg.cpMax);
  TURLType* type = URLTypeOfLink(*FCustomURLs, url);
  auto same = [&] { return FPressed.cpMin == L.chrg.cpMin && FPressed.cpMax == L.chrg.cpMax; };
  switch (L.msg) {
    case WM_MOUSEMOVE:
      if (url.size() > 1) DoURLMove(type, L.chrg, url);
      break;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      FPressed = L.chrg;
      FPressedButton = L.msg == WM_LBUTTONDOWN ? mbLeft : mbRight;
      break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
      TMouseButton b = L.msg == WM_LBUTTONUP ? mbLeft : mbRight;
      bool click = same() && FPressedButton == b;
      // No link has this range, so a release without a new press cannot count as a second click.
      FPressed = CHARRANGE{-1, -1};
      if (click) DoURLClick(type, L.chrg, url, b);
      break;
    }
    default: break;
  }
}

// Formats the words in a range as links or plain text by selecting each one in turn, then puts
// selection and scroll position back. It does nothing during a lock or another scan.
void TCustomRichEdit2::ScanURLs(int Start, int End) {
  if (FAutoURLDetect != adExtended || FCustomURLs->Count() == 0 || FScanning || FLockCount > 0 ||
      !HandleAllocated())
    return;
  WideString text = GetWideText();
  WidenURLRange(text, Start, End);
  if (End < Start || text.size() <= 2) return;
  FScanning = true;
  LockRedraw();
  // The handlers are taken off so that the program does not see the selection jump from word to
  // word.
  TNotifyEvent change = OnChange, sel = OnSelectionChange;
  OnChange = nullptr;
  OnSelectionChange = nullptr;
  try {
    TColor defColor = DefAttributes()->Color();
    for (const TURLWord& w : ScanURLWords(text, Start, End, *FCustomURLs)) {
      CHARRANGE r{w.Start, w.Start + w.Length};
      SendMessageW(FHandle, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&r));
      CHARFORMAT2W cf{};
      cf.cbSize = sizeof cf;
      // All three attributes are in the mask, so a word without a type, whose effects stay zero,
      // loses its link and underline.
      cf.dwMask = CFM_LINK | CFM_COLOR | CFM_UNDERLINE;
      if (w.Type >= 0) {
        TURLType* t = FCustomURLs->Items(w.Type);
        cf.dwEffects = CFE_LINK | (t->Underline() ? CFE_UNDERLINE : 0);
        // A type left at clWindowText has no colour of its own and takes the control's FURLColor.
        cf.crTextColor = static_cast<COLORREF>(ColorToRGB(t->Color() == clWindowText ? FURLColor : t->Color()));
      } else {
        cf.crTextColor = static_cast<COLORREF>(ColorToRGB(defColor));
      }
      SendMessageW(FHandle, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    }
  } catch (...) {
    // The handlers, the lock and the flag must be restored on failure too, or the control would
    // stay frozen and never scan again.
    OnChange = change;
    OnSelectionChange = sel;
    UnlockRedraw();
    FScanning = false;
    throw;
  }
  OnChange = change;
  OnSelectionChange = sel;
  UnlockRedraw();
  // Cleared after UnlockRedraw, so that a change raised while the selection is restored does not
  // start a scan.
  FScanning = false;
}

void TCustomRichEdit2::ScanAllURLs() {
  if (!HandleAllocated()) return;
  ScanURLs(0, static_cast<int>(GetWideText().size()));
}

void TCustomRichEdit2::Change() {
  if (FAutoURLDetect == adExtended && !FScanning && !FLoading && FLockCount == 0 && HandleAllocated()) {
    CHARRANGE sel{0, 0};
    SendMessageW(FHandle, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
    // Covers the stretch between the last scanned selection and the present one: a caret that was
    // at 5 and is now at 12 gives 5 to 12, which ScanURLs widens to whole words.
    int a = std::min(sel.cpMin, FScanned.cpMin), b = std::max(sel.cpMax, FScanned.cpMax);
    ScanURLs(a, b);
    FScanned = sel;
  }
  TCustomRichEdit::Change();
}

void TCustomRichEdit2::WndProc(TMessage& Message) {
  if (PaintMessage(Message)) return;
  switch (Message.Msg) {
    case CM_FONTCHANGED:
      // Goes to TCustomMemo directly, past the handling in TCustomRichEdit, and then carries the
      // new font into the default attributes.
      TCustomMemo::WndProc(Message);
      if (HandleAllocated()) FDefAttributes2->Assign(Font());
      return;
    case CN_NOTIFY: {
      auto* hdr = reinterpret_cast<NMHDR*>(Message.LParam);
      if (hdr->code == EN_LINK) {
        Link(*reinterpret_cast<ENLINK*>(hdr));
        // Zero lets the control go on with its own handling of the mouse message.
        Message.Result = 0;
        return;
      }
      break;
    }
    case WM_PAINT:
      if (FLockCount > 0) {
        // Without marking the area as painted, Windows would keep sending WM_PAINT for as long as
        // the lock lasts.
        ValidateRect(FHandle, nullptr);
        Message.Result = 0;
        return;
      }
      break;
    case WM_SETTEXT:
    case EM_REPLACESEL:
    case WM_GETTEXT:
    case EM_GETSELTEXT:
    case EM_GETLINE:
    case EM_GETTEXTRANGE:
      // The 2.0 window is Unicode: the program's UTF-16 text goes through
      // as it is.  The 1.0 fallback takes 8-bit text the platform's way.
      if (!FFallback) {
        TCustomMemo::WndProc(Message);
        return;
      }
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      Message.Result = 5;
      return;
    default: break;
  }
  TCustomRichEdit::WndProc(Message);
}

IRichEditOle* GetRichEditOle(TCustomRichEdit2* Edit) {
  if (!Edit) return nullptr;
  // The interface is fetched in CreateWnd, so the window has to exist first.
  Edit->HandleNeeded();
  return Edit->RichEditOle();
}

ComPtr<IOleObject> GetSelectedOleObject(TCustomRichEdit2* Edit) {
  ComPtr<IOleObject> out;
  IRichEditOle* ole = GetRichEditOle(Edit);
  if (!ole) return out;
  REOBJECT ro;
  // GetObject returns a counted reference, which out takes over. With no object selected the
  // result is empty.
  if (SUCCEEDED(ole->GetObject(REO_IOB_SELECTION, &ro, REO_GETOBJ_POLEOBJ)) && ro.poleobj) out.Attach(ro.poleobj);
  return out;
}

bool RichEditCanUndo(TCustomRichEdit2* Edit) {
  // A control without a window has nothing to undo, so the query answers false and does not create
  // one.
  return Edit && Edit->HandleAllocated() && SendMessageW(Edit->Handle(), EM_CANUNDO, 0, 0) != 0;
}

void RichEditUndo(TCustomRichEdit2* Edit) {
  if (Edit && Edit->HandleAllocated()) SendMessageW(Edit->Handle(), EM_UNDO, 0, 0);
}

bool RichEditCanPaste(TCustomRichEdit2* Edit) {
  // Format 0 asks whether any format now on the clipboard can be pasted.
  return Edit && Edit->HandleAllocated() && SendMessageW(Edit->Handle(), EM_CANPASTE, 0, 0) != 0;
}
