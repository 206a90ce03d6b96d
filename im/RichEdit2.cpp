#include "im/RichEdit2.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

#include <map>
#include <mutex>

#include "platform/com/Storage.h"
#include "platform/rtl/StrUtils.h"

// ---- URL types ---------------------------------------------------------------------

void TURLType::SetName(const WideString& Value) {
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
  static const char16_t* const kDefaults[] = {u"e-mail", u"http",  u"file",     u"mailto", u"ftp",  u"https",
                                              u"gopher", u"nntp", u"prospero", u"telnet", u"news", u"wais"};
  BeginUpdate();
  for (const char16_t* n : kDefaults) AddURL(n);
  EndUpdate();
}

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
  if (s == this) return;
  BeginUpdate();
  Clear();
  for (int i = 0; i < s->Count(); ++i) {
    TURLType* t = s->Items(i);
    AddURL(t->Name(), t->Color(), t->Cursor(), t->Underline());
  }
  EndUpdate();
}

namespace {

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
    return Types.Items(Types.Count() - 1);
  }
  size_t at = Url.find(u'@');
  if (at != std::u16string_view::npos && at >= 1) return Types.Items(0);
  return nullptr;
}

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
  if (End < Start) return;
  while (End < n && IsURLChar(Text[End])) ++End;
}

namespace {

// The type of one word (upper-cased), -1 for none.
int WordType(std::u16string_view Up, const TURLCollection& Types) {
  for (int i = 1; i < Types.Count(); ++i) {
    const WideString& name = Types.Items(i)->Name();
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

std::vector<TURLWord> ScanURLWords(std::u16string_view Text, int Start, int End, const TURLCollection& Types) {
  std::vector<TURLWord> out;
  int n = static_cast<int>(Text.size());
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
    case 0x0404: case 0x0C04: case 0x1404: return 950;  // Taiwan, Hong Kong, Macao
    case 0x0804: case 0x1004: return 936;               // PRC, Singapore
  }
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
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string();
  std::string out;
  char buf[4096];
  char* in = const_cast<char*>(In);
  size_t left = Len;
  while (left > 0) {
    char* o = buf;
    size_t room = sizeof buf;
    size_t r = iconv(cd, &in, &left, &o, &room);
    out.append(buf, o - buf);
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      // Skip one unit of input that does not convert.
      size_t skip = std::min(left, InUnit);
      in += skip;
      left -= skip;
      out += Bad;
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
  std::string bad("\x3F\x00", 2);
  std::string u = Convert(IconvName(CodePage), "UTF-16LE", S.data(), S.size(), bad, 1);
  return WideString(reinterpret_cast<const char16_t*>(u.data()), u.size() / 2);
}

AnsiString WideToAnsiCP(std::u16string_view S, UINT CodePage) {
  if (CodePage == CP_ACP_GBK || CodePage == 0) return WideToAnsi(S);
  if (CodePage == 65001) return WideToUtf8(S);
  return Convert("UTF-16LE", IconvName(CodePage), reinterpret_cast<const char*>(S.data()), S.size() * 2, "?", 2);
}

size_t CopyAnsiOut(const AnsiString& Converted, char* Buffer, size_t Capacity, UINT CodePage) {
  if (!Buffer || Capacity == 0) return 0;
  size_t n = std::min(Converted.size(), Capacity - 1);
  if (n < Converted.size() && (CodePage == 936 || CodePage == 932 || CodePage == 949 || CodePage == 950)) {
    // Step back to a character boundary: walk from the start, lead bytes
    // take two.
    size_t at = 0;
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

std::mutex gFramesLock;
std::map<HWND, ComPtr<IOleInPlaceFrame>>& Frames() {
  static auto* m = new std::map<HWND, ComPtr<IOleInPlaceFrame>>;
  return *m;
}

}  // namespace

ComPtr<IOleInPlaceFrame> FormInPlaceFrame(HWND Form) {
  if (!Form) return nullptr;
  std::lock_guard<std::mutex> g(gFramesLock);
  auto& m = Frames();
  // Frames of forms that are gone are dropped on the way.
  for (auto it = m.begin(); it != m.end();) it = IsWindow(it->first) ? std::next(it) : m.erase(it);
  auto& f = m[Form];
  if (!f) f = ComPtr<IOleInPlaceFrame>(new TFormFrame(Form));
  return f;
}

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
  if (ObjectDeleted) ObjectDeleted(Object);
  if (Object) Object->Close(OLECLOSE_NOSAVE);
  return S_OK;
}

HRESULT TRichEditOleCallback::GetClipboardData(CHARRANGE*, DWORD, IDataObject** Data) {
  if (Data) *Data = nullptr;
  return E_NOTIMPL;
}

HRESULT TRichEditOleCallback::GetDragDropEffect(BOOL Drag, DWORD KeyState, DWORD* Effect) {
  if (!Effect || Drag) return S_OK;
  DWORD allowed = *Effect;
  DWORD want = (KeyState & MK_CONTROL) ? ((KeyState & MK_SHIFT) ? DROPEFFECT_LINK : DROPEFFECT_COPY)
                                       : DROPEFFECT_MOVE;
  if (allowed & want) *Effect = want;
  return S_OK;
}

HRESULT TRichEditOleCallback::GetContextMenu(WORD, IOleObject*, CHARRANGE*, HMENU* Menu) {
  if (Menu) *Menu = nullptr;
  if (PopupMenu) PopupMenu();
  return E_NOTIMPL;
}
