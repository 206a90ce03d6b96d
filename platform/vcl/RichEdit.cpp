// The platform's rich edit.
#include "platform/vcl/RichEdit.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Graphics.h"

// ---- TTextAttributes --------------------------------------------------------------------
TTextAttributes::TTextAttributes(TCustomRichEdit* AOwner, TAttributeType AType) : FRichEdit(AOwner), FType(AType) {}

// Asks the window afresh on each call, so nothing is cached here. With neither a window nor a
// parent the message is skipped and the caller gets a zeroed format, which reads as size 0 and an
// empty name.
CHARFORMAT2W TTextAttributes::Get() {
  CHARFORMAT2W cf{};
  cf.cbSize = sizeof cf;
  if (!FRichEdit->HandleAllocated() && !FRichEdit->Parent()) return cf;
  SendMessageW(FRichEdit->Handle(), EM_GETCHARFORMAT, FType == atDefaultText ? SCF_DEFAULT : SCF_SELECTION,
               reinterpret_cast<LPARAM>(&cf));
  return cf;
}

// Changes only the attributes that Mask names, so callers may leave the rest zero. cbSize tells
// the window which structure version it gets. Without a window or a parent the change is dropped,
// not kept for later.
void TTextAttributes::Set(CHARFORMAT2W& Format, DWORD Mask) {
  Format.cbSize = sizeof Format;
  Format.dwMask = Mask;
  if (!FRichEdit->HandleAllocated() && !FRichEdit->Parent()) return;
  SendMessageW(FRichEdit->Handle(), EM_SETCHARFORMAT, FType == atDefaultText ? SCF_DEFAULT : SCF_SELECTION,
               reinterpret_cast<LPARAM>(&Format));
}

TColor TTextAttributes::Color() {
  CHARFORMAT2W cf = Get();
  // With the automatic colour set, crTextColor does not count, so the symbolic clWindowText is
  // returned and SetColor can turn it back into the same effect.
  return (cf.dwEffects & CFE_AUTOCOLOR) ? clWindowText : static_cast<TColor>(cf.crTextColor);
}

void TTextAttributes::SetColor(TColor Value) {
  CHARFORMAT2W cf{};
  if (Value == clWindowText) cf.dwEffects = CFE_AUTOCOLOR;
  else cf.crTextColor = ColorToRGB(Value);
  Set(cf, CFM_COLOR);
}

WideString TTextAttributes::Name() {
  CHARFORMAT2W cf = Get();
  return WideString(cf.szFaceName, std::find(cf.szFaceName, cf.szFaceName + LF_FACESIZE, u'\0'));
}

void TTextAttributes::SetName(const WideString& Value) {
  CHARFORMAT2W cf{};
  size_t n = std::min<size_t>(Value.size(), LF_FACESIZE - 1);
  std::copy_n(Value.data(), n, cf.szFaceName);
  Set(cf, CFM_FACE);
}

TFontPitch TTextAttributes::Pitch() {
  switch (Get().bPitchAndFamily & 3) {
    case 1: return fpFixed;
    case 2: return fpVariable;
    default: return fpDefault;
  }
}

void TTextAttributes::SetPitch(TFontPitch Value) {
  // The pitch travels with the face: set both, keeping the face.
  CHARFORMAT2W cf = Get();
  // Only the two pitch bits change, the family above them stays: 0x22 with fpFixed becomes 0x21.
  cf.bPitchAndFamily = static_cast<BYTE>((cf.bPitchAndFamily & ~3) | (Value == fpFixed ? 1 : Value == fpVariable ? 2 : 0));
  Set(cf, CFM_FACE);
}

bool TTextAttributes::Protected() { return (Get().dwEffects & CFE_PROTECTED) != 0; }

void TTextAttributes::SetProtected(bool Value) {
  CHARFORMAT2W cf{};
  cf.dwEffects = Value ? CFE_PROTECTED : 0;
  Set(cf, CFM_PROTECTED);
}

// yHeight is in twips, 20 to a point. A half point is cut off: 210 twips read as 10.
int TTextAttributes::Size() { return Get().yHeight / 20; }

void TTextAttributes::SetSize(int Value) {
  CHARFORMAT2W cf{};
  cf.yHeight = Value * 20;
  Set(cf, CFM_SIZE);
}

int TTextAttributes::Height() { return MulDiv(Size(), FRichEdit->ScreenLogPixels(), 72); }

// Goes through whole points, so a height may not come back unchanged: at 96 pixels per inch 14
// pixels become 11 points, which Height reports as 15.
void TTextAttributes::SetHeight(int Value) { SetSize(MulDiv(Value, 72, FRichEdit->ScreenLogPixels())); }

TFontStyles TTextAttributes::Style() {
  CHARFORMAT2W cf = Get();
  TFontStyles s = 0;
  if (cf.dwEffects & CFE_BOLD) s |= fsBold;
  if (cf.dwEffects & CFE_ITALIC) s |= fsItalic;
  if (cf.dwEffects & CFE_UNDERLINE) s |= fsUnderline;
  if (cf.dwEffects & CFE_STRIKEOUT) s |= fsStrikeOut;
  return s;
}

void TTextAttributes::SetStyle(TFontStyles Value) {
  CHARFORMAT2W cf{};
  if (Value & fsBold) cf.dwEffects |= CFE_BOLD;
  if (Value & fsItalic) cf.dwEffects |= CFE_ITALIC;
  if (Value & fsUnderline) cf.dwEffects |= CFE_UNDERLINE;
  if (Value & fsStrikeOut) cf.dwEffects |= CFE_STRIKEOUT;
  // All four bits are in the mask, so a style missing from Value is switched off; 0 clears them
  // all.
  Set(cf, CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT);
}

BYTE TTextAttributes::Charset() { return Get().bCharSet; }

void TTextAttributes::SetCharset(BYTE Value) {
  CHARFORMAT2W cf{};
  cf.bCharSet = Value;
  Set(cf, CFM_CHARSET);
}

// Translates the mask that the window filled in, not the effects: caBold means that boldness is
// uniform, be it on or off. With no window or parent the mask is zero and nothing counts as
// consistent.
TConsistentAttributes TTextAttributes::ConsistentAttributes() {
  DWORD m = Get().dwMask;
  TConsistentAttributes c = 0;
  if (m & CFM_BOLD) c |= caBold;
  if (m & CFM_COLOR) c |= caColor;
  if (m & CFM_FACE) c |= caFace;
  if (m & CFM_ITALIC) c |= caItalic;
  if (m & CFM_SIZE) c |= caSize;
  if (m & CFM_STRIKEOUT) c |= caStrikeOut;
  if (m & CFM_UNDERLINE) c |= caUnderline;
  if (m & CFM_PROTECTED) c |= caProtected;
  return c;
}

void TTextAttributes::Assign(TPersistent* Source) {
  if (auto* f = dynamic_cast<TFont*>(Source)) {
    Assign(f);
    return;
  }
  if (auto* t = dynamic_cast<TTextAttributes*>(Source)) {
    CHARFORMAT2W cf = t->Get();
    // This mask replaces the one Get reported, so attributes that vary over the source's selection
    // are written too, with the value the window gave for them.
    Set(cf, CFM_COLOR | CFM_FACE | CFM_SIZE | CFM_CHARSET | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT |
                CFM_PROTECTED);
    return;
  }
  TPersistent::Assign(Source);
}

// Protection is left out of the mask because a font has none; the text keeps its own state.
void TTextAttributes::Assign(TFont* Font) {
  CHARFORMAT2W cf{};
  TColor c = Font->Color();
  if (c == clWindowText) cf.dwEffects |= CFE_AUTOCOLOR;
  else cf.crTextColor = ColorToRGB(c);
  WideString name = Font->Name();
  std::copy_n(name.data(), std::min<size_t>(name.size(), LF_FACESIZE - 1), cf.szFaceName);
  cf.yHeight = Font->Size() * 20;
  cf.bCharSet = Font->Charset();
  cf.bPitchAndFamily = static_cast<BYTE>(Font->Pitch() == fpFixed ? 1 : Font->Pitch() == fpVariable ? 2 : 0);
  TFontStyles s = Font->Style();
  if (s & fsBold) cf.dwEffects |= CFE_BOLD;
  if (s & fsItalic) cf.dwEffects |= CFE_ITALIC;
  if (s & fsUnderline) cf.dwEffects |= CFE_UNDERLINE;
  if (s & fsStrikeOut) cf.dwEffects |= CFE_STRIKEOUT;
  Set(cf, CFM_COLOR | CFM_FACE | CFM_SIZE | CFM_CHARSET | CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT);
}

void TTextAttributes::AssignTo(TFont* Font) {
  CHARFORMAT2W cf = Get();
  Font->SetColor((cf.dwEffects & CFE_AUTOCOLOR) ? clWindowText : static_cast<TColor>(cf.crTextColor));
  Font->SetName(WideString(cf.szFaceName, std::find(cf.szFaceName, cf.szFaceName + LF_FACESIZE, u'\0')));
  Font->SetCharset(cf.bCharSet);
  Font->SetSize(cf.yHeight / 20);
  Font->SetPitch((cf.bPitchAndFamily & 3) == 1 ? fpFixed : (cf.bPitchAndFamily & 3) == 2 ? fpVariable : fpDefault);
  Font->SetStyle(Style());
}

// ---- TParaAttributes --------------------------------------------------------------------
TParaAttributes::TParaAttributes(TCustomRichEdit* AOwner) : FRichEdit(AOwner) {}

PARAFORMAT2 TParaAttributes::Get() {
  PARAFORMAT2 pf{};
  pf.cbSize = sizeof pf;
  if (!FRichEdit->HandleAllocated() && !FRichEdit->Parent()) return pf;
  SendMessageW(FRichEdit->Handle(), EM_GETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&pf));
  return pf;
}

void TParaAttributes::Set(PARAFORMAT2& Format, DWORD Mask) {
  Format.cbSize = sizeof Format;
  Format.dwMask = Mask;
  if (!FRichEdit->HandleAllocated() && !FRichEdit->Parent()) return;
  SendMessageW(FRichEdit->Handle(), EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&Format));
}

TAlignment TParaAttributes::Alignment() {
  switch (Get().wAlignment) {
    case PFA_RIGHT: return taRightJustify;
    case PFA_CENTER: return taCenter;
    // Justified text, too, reads as left aligned.
    default: return taLeftJustify;
  }
}

void TParaAttributes::SetAlignment(TAlignment Value) {
  PARAFORMAT2 pf{};
  pf.wAlignment = Value == taRightJustify ? PFA_RIGHT : Value == taCenter ? PFA_CENTER : PFA_LEFT;
  Set(pf, PFM_ALIGNMENT);
}

int TParaAttributes::FirstIndent() { return Get().dxStartIndent / 20; }

void TParaAttributes::SetFirstIndent(int Value) {
  PARAFORMAT2 pf{};
  pf.dxStartIndent = Value * 20;
  Set(pf, PFM_STARTINDENT);
}

// dxOffset is relative to the first line: with FirstIndent 10 and LeftIndent 20 the following
// lines start at 30 points.
int TParaAttributes::LeftIndent() { return Get().dxOffset / 20; }

void TParaAttributes::SetLeftIndent(int Value) {
  PARAFORMAT2 pf{};
  pf.dxOffset = Value * 20;
  Set(pf, PFM_OFFSET);
}

int TParaAttributes::RightIndent() { return Get().dxRightIndent / 20; }

void TParaAttributes::SetRightIndent(int Value) {
  PARAFORMAT2 pf{};
  pf.dxRightIndent = Value * 20;
  Set(pf, PFM_RIGHTINDENT);
}

// Any kind of numbering, letters and digits included, reads as nsBullet.
TNumberingStyle TParaAttributes::Numbering() { return Get().wNumbering ? nsBullet : nsNone; }

void TParaAttributes::SetNumbering(TNumberingStyle Value) {
  PARAFORMAT2 pf{};
  pf.wNumbering = Value == nsBullet ? 1 : 0;
  Set(pf, PFM_NUMBERING);
}

int TParaAttributes::Tab(int Index) {
  PARAFORMAT2 pf = Get();
  if (Index < 0 || Index >= MAX_TAB_STOPS) return 0;
  return pf.rgxTabs[Index] / 20;
}

void TParaAttributes::SetTab(int Index, int Value) {
  if (Index < 0 || Index >= MAX_TAB_STOPS) return;
  // PFM_TABSTOPS replaces the whole list, so the present stops are read first and written back
  // with the one changed.
  PARAFORMAT2 pf = Get();
  pf.rgxTabs[Index] = Value * 20;
  // Setting a stop past the end extends the count: with one stop, Index 3 makes it 4, and stops 1
  // and 2 take what the array held.
  if (pf.cTabCount <= Index) pf.cTabCount = static_cast<SHORT>(Index + 1);
  Set(pf, PFM_TABSTOPS);
}

int TParaAttributes::TabCount() { return Get().cTabCount; }

void TParaAttributes::SetTabCount(int Value) {
  PARAFORMAT2 pf = Get();
  pf.cTabCount = static_cast<SHORT>(std::clamp(Value, 0, MAX_TAB_STOPS));
  Set(pf, PFM_TABSTOPS);
}

void TParaAttributes::Assign(TPersistent* Source) {
  if (auto* p = dynamic_cast<TParaAttributes*>(Source)) {
    PARAFORMAT2 pf = p->Get();
    Set(pf, PFM_ALIGNMENT | PFM_STARTINDENT | PFM_OFFSET | PFM_RIGHTINDENT | PFM_NUMBERING | PFM_TABSTOPS);
    return;
  }
  TPersistent::Assign(Source);
}

// ---- TCustomRichEdit ---------------------------------------------------------------------
TCustomRichEdit::TCustomRichEdit(TComponent* AOwner)
    : TCustomMemo(AOwner),
      FSelAttributes(std::make_unique<TTextAttributes>(this, atSelected)),
      FDefAttributes(std::make_unique<TTextAttributes>(this, atDefaultText)),
      FParagraph(std::make_unique<TParaAttributes>(this)) {
  HDC dc = GetDC(nullptr);
  if (dc) {
    FScreenLogPixels = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
  }
  // SetHeight divides by this value, so it must not be zero.
  if (FScreenLogPixels <= 0) FScreenLogPixels = 96;
}

TCustomRichEdit::~TCustomRichEdit() = default;

void TCustomRichEdit::CreateParams(TCreateParams& Params) {
  TCustomMemo::CreateParams(Params);
  // The class comes with the engine's library; naming it here keeps that
  // library loaded with this one (a taken name is no failure).
  fotre::RegisterRichEditClass(RICHEDIT_CLASS10A, false);
  CreateSubClass(Params, RICHEDIT_CLASS10A);
  if (!FHideScrollBars && (Params.Style & (WS_VSCROLL | WS_HSCROLL))) Params.Style |= ES_DISABLENOSCROLL;
}

// Runs for each new window, which starts with the engine's defaults, so the limit, colours,
// wrapping and default font are sent again after a RecreateWnd.
void TCustomRichEdit::CreateWnd() {
  TCustomMemo::CreateWnd();
  // Without these bits the window does not send the notifications that WndProc handles.
  SendMessageW(FHandle, EM_SETEVENTMASK, 0, ENM_CHANGE | ENM_SELCHANGE | ENM_REQUESTRESIZE | ENM_PROTECTED);
  // A limit of 0 would mean 64K characters to this message, so "no limit" is spelled as the
  // largest LONG.
  SendMessageW(FHandle, EM_EXLIMITTEXT, 0, FMaxLength > 0 ? FMaxLength : 0x7FFFFFFF);
  SendMessageW(FHandle, EM_SETBKGNDCOLOR, 0, static_cast<LPARAM>(ColorToRGB(Color())));
  // A rich edit wraps unless told that its lines have no width.
  if (!FWordWrap) SendMessageW(FHandle, EM_SETTARGETDEVICE, 0, 1);
  FDefAttributes->Assign(Font());
}

void TCustomRichEdit::SetHideScrollBars(bool Value) {
  if (FHideScrollBars == Value) return;
  FHideScrollBars = Value;
  RecreateWnd();
}

int TCustomRichEdit::FindText(const WideString& SearchStr, int StartPos, int Length, TSearchTypes Options) {
  if (SearchStr.empty()) return -1;
  WPARAM flags = FR_DOWN;
  if (Options & stWholeWord) flags |= FR_WHOLEWORD;
  if (Options & stMatchCase) flags |= FR_MATCHCASE;
  LONG from = std::max(0, StartPos);
  // The end is computed in 64 bits and capped: StartPos 10 with Length 0x7FFFFFFF would otherwise
  // overflow. Negative arguments count as 0.
  FINDTEXTW ft{{from, static_cast<LONG>(std::min<int64_t>(int64_t(from) + std::max(0, Length), 0x7FFFFFFF))},
               SearchStr.c_str()};
  return static_cast<int>(SendMessageW(Handle(), EM_FINDTEXTW, flags, reinterpret_cast<LPARAM>(&ft)));
}

void TCustomRichEdit::RequestSize(const TRect& Rect) {
  if (OnResizeRequest) OnResizeRequest(this, Rect);
}

void TCustomRichEdit::SelectionChange() {
  if (OnSelectionChange) OnSelectionChange(this);
}

bool TCustomRichEdit::ProtectChange(int StartPos, int EndPos) {
  // Without a handler, protected text stays unchanged.
  bool allow = false;
  if (OnProtectChange) OnProtectChange(this, StartPos, EndPos, allow);
  return allow;
}

void TCustomRichEdit::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CN_NOTIFY: {
      // The parent's WM_NOTIFY comes back as CN_NOTIFY. REQRESIZE and ENPROTECTED both begin with
      // an NMHDR, so the code decides which cast applies.
      auto* hdr = reinterpret_cast<NMHDR*>(Message.LParam);
      switch (hdr->code) {
        case EN_SELCHANGE:
          SelectionChange();
          Message.Result = 0;
          return;
        case EN_REQUESTRESIZE: {
          const RECT& r = reinterpret_cast<REQRESIZE*>(hdr)->rc;
          RequestSize(TRect(r.left, r.top, r.right, r.bottom));
          Message.Result = 0;
          return;
        }
        case EN_PROTECTED: {
          const auto* p = reinterpret_cast<ENPROTECTED*>(hdr);
          // Nonzero tells the window to refuse the change.
          Message.Result = ProtectChange(p->chrg.cpMin, p->chrg.cpMax) ? 0 : 1;
          return;
        }
        default:
          break;
      }
      break;
    }
    // The 1.0 class takes 8-bit text: the control speaks UTF-16 to the
    // program and the system code page to the window.
    case WM_SETTEXT:
    case EM_REPLACESEL: {
      if (!Message.LParam) break;
      AnsiString a = WideToAnsi(reinterpret_cast<const WideChar*>(Message.LParam));
      LPARAM keep = Message.LParam;
      // The converted string has to outlive the call, and the original pointer is put back
      // afterwards so that the sender finds its message as it was.
      Message.LParam = reinterpret_cast<LPARAM>(a.c_str());
      TCustomMemo::WndProc(Message);
      Message.LParam = keep;
      return;
    }
    case WM_GETTEXTLENGTH: {
      // Counts UTF-16 units with a line break as a single CR, the way WM_GETTEXT below returns
      // them, so a buffer of this length plus one for the zero fits.
      GETTEXTLENGTHEX g{GTL_DEFAULT, CP_UNICODE};
      Message.Result = SendMessageW(FHandle, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&g), 0);
      return;
    }
    case WM_GETTEXT:
    case EM_GETSELTEXT: {
      bool sel = Message.Msg == EM_GETSELTEXT;
      // EM_GETSELTEXT brings no buffer size, so the whole text's length plus the zero serves as
      // the limit; the caller must have room for the selection.
      size_t room = sel ? static_cast<size_t>(SendMessageW(FHandle, EM_GETTEXTLENGTHEX, 0, 0)) + 1
                        : static_cast<size_t>(Message.WParam);
      if (!Message.LParam || room == 0) {
        Message.Result = 0;
        return;
      }
      // The size is in bytes; the cap keeps the doubled value within 0x7FFFFFFE.
      GETTEXTEX g{static_cast<DWORD>(std::min<size_t>(room, 0x3FFFFFFF) * 2), sel ? GT_SELECTION : GT_DEFAULT,
                  CP_UNICODE, nullptr, nullptr};
      Message.Result = SendMessageW(FHandle, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&g), Message.LParam);
      return;
    }
    case EM_GETLINE: {
      auto* buf = reinterpret_cast<WideChar*>(Message.LParam);
      if (!buf) break;
      // The caller puts the buffer's size in characters into its first WORD; it has to be read
      // before the line overwrites it.
      WORD room = *reinterpret_cast<WORD*>(buf);
      // Two bytes per character allow for double-byte code pages, and the extra two leave space
      // for the size WORD even when room is 0. Room 40 gives 82 bytes, announced as 80.
      std::string a(static_cast<size_t>(room) * 2 + 2, '\0');
      *reinterpret_cast<WORD*>(a.data()) = static_cast<WORD>(std::min<int>(room * 2, 0xFFFF));
      LRESULT n = CallWindowProcW(FDefWndProc, FHandle, EM_GETLINE, Message.WParam, reinterpret_cast<LPARAM>(a.data()));
      WideString w = AnsiToWide(std::string_view(a.data(), static_cast<size_t>(std::max<LRESULT>(n, 0))));
      size_t k = std::min<size_t>(w.size(), room);
      std::copy_n(w.data(), k, buf);
      // A full buffer gets no zero, so callers must go by the returned count.
      if (k < room) buf[k] = 0;
      Message.Result = static_cast<LRESULT>(k);
      return;
    }
    // Fetches the whole text and cuts the range out of it, so each call costs as much as reading
    // everything, however short the range.
    case EM_GETTEXTRANGE: {
      auto* tr = reinterpret_cast<TEXTRANGEW*>(Message.LParam);
      if (!tr || !tr->lpstrText) break;
      LONG len = static_cast<LONG>(SendMessageW(FHandle, EM_GETTEXTLENGTHEX, 0, 0));
      LONG a = std::clamp<LONG>(tr->chrg.cpMin, 0, len);
      // A negative end means the end of the text, and an end before the start gives an empty
      // range. In a text of 10, 4 to -1 yields 6 characters.
      LONG b = tr->chrg.cpMax < 0 ? len : std::clamp<LONG>(tr->chrg.cpMax, a, len);
      WideString all(static_cast<size_t>(len) + 1, u'\0');
      GETTEXTEX g{static_cast<DWORD>((len + 1) * 2), GT_DEFAULT, CP_UNICODE, nullptr, nullptr};
      LRESULT got = SendMessageW(FHandle, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&g), reinterpret_cast<LPARAM>(all.data()));
      all.resize(static_cast<size_t>(got));
      WideString part = all.substr(static_cast<size_t>(std::min<LONG>(a, static_cast<LONG>(all.size()))),
                                   static_cast<size_t>(b - a));
      std::copy(part.begin(), part.end(), tr->lpstrText);
      // The caller's buffer needs one place more than the range for this zero, which the result
      // does not count.
      tr->lpstrText[part.size()] = 0;
      Message.Result = static_cast<LRESULT>(part.size());
      return;
    }
    case CM_FONTCHANGED:
      TCustomMemo::WndProc(Message);
      // Without a window there is nothing to do yet: CreateWnd hands over the font later.
      if (HandleAllocated()) FDefAttributes->Assign(Font());
      return;
    default:
      break;
  }
  TCustomMemo::WndProc(Message);
}
