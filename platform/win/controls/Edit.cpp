// The "EDIT" window class.
#include "platform/win/controls/Edit.h"

#include <algorithm>
#include <memory>

#include "platform/rtl/StrUtils.h"
#include "platform/win/controls/ControlsInternal.h"
#include "platform/win/controls/UxTheme.h"

namespace fotctl {

namespace {

// The timer runs from a left press until the button goes up or the capture is lost; its ticks
// scroll the view while the pointer rests past an edge.
constexpr UINT_PTR kScrollTimer = 1;
constexpr UINT kScrollInterval = 100;

bool IsBreak(WideChar C) { return C == u'\r' || C == u'\n'; }
bool IsHigh(WideChar C) { return C >= 0xD800 && C < 0xDC00; }
bool IsLow(WideChar C) { return C >= 0xDC00 && C < 0xE000; }

// One line on screen: Len characters from Start, then Break characters of
// a line end (0 where the line wraps or the text ends).
struct TLine {
  int Start = 0;
  int Len = 0;
  int Break = 0;
};

// FText holds the whole text, and FLines and FPos are derived from it by Layout and Positions. A
// change goes in a fixed order: the text and selection, then Layout, then ScrollToCaret, then
// Changed. Typing, pasting, deleting and EM_REPLACESEL go through Replace, which also looks after
// the undo snapshot; SetText and Undo write FText themselves and follow the same order. Positions
// in the text are indexes of UTF-16 units. The style bits are read from the window each time, so
// no copy has to be kept in step.
class TEditBox {
public:
  explicit TEditBox(HWND Wnd) : FWnd(Wnd) {
    FNotifier.Bind(Wnd, GetParent(Wnd));
    // Messages can arrive between WM_NCCREATE and WM_CREATE, and many answers index FLines without
    // a check. This first call gives the empty text its one line.
    Layout();
  }

  LRESULT Proc(UINT Msg, WPARAM WParam, LPARAM LParam);

private:
  // ---- state ----
  HWND FWnd;
  TNotifier FNotifier;
  WideString FText;
  // FAnchor is the end of the selection that stays put and FCaret the end that moves, so either
  // may be the larger; equal means no selection. Both stay within 0..Len(). Code that needs them
  // in order uses SelMin and SelMax.
  int FAnchor = 0, FCaret = 0;
  UINT FLimit = EDIT_DEFAULT_LIMIT;
  bool FModified = false;
  // One level of undo: the text and selection before the last change.
  bool FHasUndo = false;
  WideString FUndoText;
  int FUndoAnchor = 0, FUndoCaret = 0;
  bool FTyping = false;  // the last change was typing that ended at FTypedTo
  int FTypedTo = -1;
  WideChar FPassword = 0;
  HFONT FFont = nullptr;
  TMeasurer FMeasure;
  int FLineHeight = 16, FAveChar = 7;
  int FLeftMargin = 1, FRightMargin = 1;
  // The rectangle the text is laid out and clipped in, in client coordinates. While FFormatSet is
  // true it is the one EM_SETRECT gave and a font change leaves it alone; otherwise DefaultFormat
  // derives it from the client area and the margins.
  RECT FFormat{};
  bool FFormatSet = false;
  // How far the view is scrolled: FXOffset in pixels, FTopLine in lines. LineLeft and LineTop
  // subtract them, so drawing, hit testing and the caret shift together.
  int FXOffset = 0, FTopLine = 0;
  // Never empty once Layout has run, and sorted by Start, which the binary search in LineOf
  // depends on. Layout rebuilds it whole, so a reference to a line does not outlive the next
  // Layout.
  std::vector<TLine> FLines;
  std::vector<std::vector<int>> FPos;  // per line: x after each character, from 0
  // Tells which entries of FPos are measured. It has one flag for each line, and a change of font,
  // tab stops or shown characters must clear the flags, or old widths would be used.
  std::vector<bool> FPosValid;
  int FTabWidth = 0;  // 0: eight average characters
  std::vector<int> FTabStops;
  bool FFocused = false;
  bool FTracking = false;
  // The x that Up, Down and the page keys aim for, so that passing a short line does not lose the
  // column; -1 when the next such key has to take it from the caret.
  int FDesiredX = -1;

  // ---- helpers ----
  DWORD Style() const { return StyleOf(FWnd); }
  bool Multi() const { return (Style() & ES_MULTILINE) != 0; }
  bool ReadOnly() const { return (Style() & ES_READONLY) != 0; }
  // A single-line edit never wraps, and a multi-line one wraps only when it cannot scroll
  // sideways. ScrollToCaret and ScrollX rely on this: a wrapping edit has its FXOffset put back to
  // 0.
  bool Wraps() const { return Multi() && !(Style() & (ES_AUTOHSCROLL | WS_HSCROLL)); }
  int SelMin() const { return std::min(FAnchor, FCaret); }
  int SelMax() const { return std::max(FAnchor, FCaret); }
  int Len() const { return static_cast<int>(FText.size()); }
  int FormatWidth() const { return std::max<int>(FFormat.right - FFormat.left, 1); }
  // Counts whole lines only, and at least one, so that paging always moves: a height of 50 with
  // lines of 16 gives 3.
  int VisibleLines() const {
    return std::max<int>(1, (FFormat.bottom - FFormat.top) / std::max(FLineHeight, 1));
  }

  void Create(const CREATESTRUCTW* Cs);
  void SetFont(HFONT Font, bool Redraw);
  void DefaultFormat();
  WideString Convert(WideString S) const;
  WideString Shown(int Start, int Count) const;
  void Layout();
  void WrapParagraph(int Start, int End, int Break);
  const std::vector<int>& Positions(int Line);
  int LineWidth(int Line) { return FLines[Line].Len ? Positions(Line).back() : 0; }
  int MaxLineWidth();
  int AlignOffset(int Line);
  int LineLeft(int Line) { return FFormat.left + AlignOffset(Line) - FXOffset; }
  int LineTop(int Line) const { return FFormat.top + (Multi() ? (Line - FTopLine) * FLineHeight : 0); }
  int LineOf(int Index) const;
  int XOf(int Index);
  POINT PosOf(int Index);
  int IndexAt(POINT P, int* LineOut = nullptr);
  int Step(int Index, int Dir) const;
  int WordStep(int Index, int Dir) const;
  void WordAt(int Index, int& Start, int& End) const;

  void Invalidate() { InvalidateRect(FWnd, nullptr, TRUE); }
  void UpdateCaret();
  void UpdateScrollBars();
  bool ScrollToCaret();
  void SetSel(int Anchor, int Caret, bool Scroll = true);
  void Move(int To, bool Extend);
  void ScrollLines(int Delta);
  void ScrollX(int Delta);

  void Snapshot(bool Typing);
  bool Replace(WideString S, bool CanUndo, bool Typing, bool Checked);
  void Changed();
  void SetText(const WideChar* S);
  bool Undo();
  void Copy();
  void Cut();
  void Paste();
  void Clear();

  void KeyDown(WPARAM Key);
  void Char(WideChar C);
  void ContextMenu(LPARAM LParam);
  void Paint(HDC DC);
  void PaintLine(HDC DC, int Line, int SelA, int SelB);
  void NcPaint(HRGN Rgn);
  // The themed frame shows focus, read-only and disabled states.
  void RefreshFrame() {
    // A region value of 1 stands for the whole frame. Nothing is redrawn without a theme or a
    // client edge, since only the themed edge looks different from state to state.
    if (IsThemeActive() && IsAppThemed() && (ExStyleOf(FWnd) & WS_EX_CLIENTEDGE)) NcPaint(reinterpret_cast<HRGN>(1));
  }
  void VScroll(WORD Code, int Pos);
  void HScroll(WORD Code, int Pos);
  void TrackTo(POINT P);
};

// ---- text and layout ----------------------------------------------------------------

WideString TEditBox::Convert(WideString S) const {
  DWORD st = Style();
  if (st & ES_UPPERCASE) return WideUpperCase(S);
  if (st & ES_LOWERCASE) return WideLowerCase(S);
  return S;
}

// A password gives one mask character for each unit of the text, so a column in the shown string
// is the same column in FText. Measuring and drawing both take their characters from here and
// therefore agree.
WideString TEditBox::Shown(int Start, int Count) const {
  if (FPassword) return WideString(static_cast<size_t>(Count), FPassword);
  return FText.substr(static_cast<size_t>(Start), static_cast<size_t>(Count));
}

void TEditBox::Create(const CREATESTRUCTW* Cs) {
  DWORD st = Style();
  if (st & ES_PASSWORD) FPassword = u'*';
  if (st & ES_MULTILINE) {
    // A multi-line edit with a horizontal bar scrolls instead of wrapping.
    if (st & WS_HSCROLL) st |= ES_AUTOHSCROLL;
  } else {
    st &= ~(ES_WANTRETURN);
  }
  // Written back to the window because Multi, Wraps and the others read the style from there, not
  // from this local copy.
  if (st != Style()) SetWindowLongPtrW(FWnd, GWL_STYLE, static_cast<LONG>(st));
  // The font comes before DefaultFormat and Layout: the margins, the line height and all widths
  // are taken from it.
  SetFont(nullptr, false);
  FText = Convert(Cs && Cs->lpszName ? WideString(Cs->lpszName) : WideString());
  DefaultFormat();
  Layout();
}

void TEditBox::SetFont(HFONT Font, bool Redraw) {
  FFont = Font;
  FMeasure.SetFont(Font);
  TEXTMETRICW tm = FMeasure.Metrics();
  FLineHeight = std::max<int>(1, tm.tmHeight);
  FAveChar = std::max<int>(1, tm.tmAveCharWidth);
  // Margins follow the font, so ones set earlier with EM_SETMARGINS are replaced here. An average
  // width of 7 gives 7 / 4 = 1 pixel, and one of 12 gives 3.
  FLeftMargin = FRightMargin = std::max(1, FAveChar / 4);
  FPosValid.assign(FLines.size(), false);
  if (!FFormatSet) DefaultFormat();
  Layout();
  if (FFocused) {
    // A caret's height is fixed when it is created, so the new line height needs a new caret.
    // CreateCaret replaces the old one and leaves the new one hidden until ShowCaret.
    CreateCaret(FWnd, nullptr, 1, FLineHeight);
    UpdateCaret();
    ShowCaret(FWnd);
  }
  if (Redraw) Invalidate();
}

void TEditBox::DefaultFormat() {
  RECT c;
  GetClientRect(FWnd, &c);
  FFormat = c;
  FFormat.left += FLeftMargin;
  FFormat.right -= FRightMargin;
  if (FFormat.right < FFormat.left) FFormat.right = FFormat.left;
  // A single-line edit formats just one line at the top of its client area, however tall the
  // window is.
  if (!Multi() && FFormat.bottom - FFormat.top > FLineHeight) FFormat.bottom = FFormat.top + FLineHeight;
}

// Rebuilds FLines from FText and drops all measured positions; it must run after every change of
// the text, the format width or a style that affects wrapping. For "ab\r\ncd" the lines are {0, 2,
// 2} and {4, 2, 0}: start, length, length of the line end. A lone CR or LF counts as a line end of
// length 1. The caret and the horizontal offset are not touched, so callers follow with
// ScrollToCaret where the view matters.
void TEditBox::Layout() {
  FLines.clear();
  if (!Multi()) {
    FLines.push_back(TLine{0, Len(), 0});
  } else {
    int i = 0, n = Len();
    for (;;) {
      int b = i;
      while (i < n && !IsBreak(FText[static_cast<size_t>(i)])) ++i;
      int brk = 0;
      if (i < n) brk = (FText[static_cast<size_t>(i)] == u'\r' && i + 1 < n && FText[static_cast<size_t>(i) + 1] == u'\n') ? 2 : 1;
      if (Wraps()) WrapParagraph(b, i, brk);
      else FLines.push_back(TLine{b, i - b, brk});
      if (i >= n) break;
      i += brk;
      // Text that ends in a line end has one more, empty line, where the caret can stand: "ab\r\n"
      // gives {0, 2, 2} and {4, 0, 0}.
      if (i >= n) {
        FLines.push_back(TLine{n, 0, 0});
        break;
      }
    }
  }
  FPos.assign(FLines.size(), {});
  FPosValid.assign(FLines.size(), false);
  int last = static_cast<int>(FLines.size()) - 1;
  // Fewer lines than before may leave the top line past the end; it is pulled back to the last one
  // so that it remains a valid index.
  FTopLine = std::clamp(FTopLine, 0, std::max(0, last));
}

// Breaks one paragraph into lines no wider than the format: after blanks
// where there are some, before or after an ideograph anywhere, and inside a
// word that is wider than the line.
void TEditBox::WrapParagraph(int Start, int End, int Break) {
  int w = FormatWidth();
  if (End == Start) {
    FLines.push_back(TLine{Start, 0, Break});
    return;
  }
  WideString shown = Shown(Start, End - Start);
  // Tabs make positions depend on the line start, so measure by pieces.
  std::vector<int> adv = FMeasure.Advances(shown.data(), static_cast<int>(shown.size()));
  auto x = [&](int I) { return I <= 0 ? 0 : adv[static_cast<size_t>(I) - 1]; };
  int from = 0, n = End - Start;
  // Each round emits one line. With characters 10 pixels wide and w = 50, "hello world" fits 5
  // characters, the blank after them joins the line, and the result is "hello " and "world". Lines
  // broken here have Break 0; just the last one gets the paragraph's own line end.
  while (from < n) {
    int base = x(from);
    int fit = from;
    while (fit < n && x(fit + 1) - base <= w) ++fit;
    if (fit >= n) {
      FLines.push_back(TLine{Start + from, n - from, Break});
      return;
    }
    // Trailing blanks stay on the line even past its edge.
    int cut = fit;
    const WideChar* t = FText.data() + Start;
    if (ClassOf(t[cut]) == ccBlank) {
      while (cut < n && ClassOf(t[cut]) == ccBlank) ++cut;
    } else {
      // Walks back from the first character that does not fit to a place where a break is allowed.
      // For "ab cdefg" with room for 5, k goes from 5 to 3, just after the blank. If k reaches
      // from, the word is wider than the line and is cut where it stops fitting.
      int k = cut;
      while (k > from) {
        TCharClass a = ClassOf(t[k - 1]), b = ClassOf(t[k]);
        if (a == ccBlank || a == ccIdeograph || b == ccIdeograph) break;
        --k;
      }
      if (k > from) cut = k;
    }
    // When not even one character fits, the line takes one all the same; otherwise from would
    // never advance and the loop would not end.
    if (cut <= from) cut = from + 1;
    // Steps back so that a surrogate pair moves to the next line together, provided this line
    // keeps at least one unit.
    if (cut < n && IsLow(t[cut]) && cut - 1 > from) --cut;
    if (cut >= n) {
      FLines.push_back(TLine{Start + from, n - from, Break});
      return;
    }
    FLines.push_back(TLine{Start + from, cut - from, 0});
    from = cut;
  }
}

// Measures a line on first use and keeps the result until Layout or a cleared flag. Entry i is the
// x just after character i, counted from the line's left edge, so the last entry is the line's
// width. The returned reference points into FPos and is good only until the next Layout.
const std::vector<int>& TEditBox::Positions(int Line) {
  if (FPosValid[static_cast<size_t>(Line)]) return FPos[static_cast<size_t>(Line)];
  const TLine& l = FLines[static_cast<size_t>(Line)];
  WideString s = Shown(l.Start, l.Len);
  std::vector<int>& out = FPos[static_cast<size_t>(Line)];
  out.assign(s.size(), 0);
  int tab = FTabWidth ? FTabWidth : 8 * FAveChar;
  int x = 0;
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == u'\t') {
      int next = 0;
      // A tab goes to the first listed stop beyond x, so the stops are expected in ascending
      // order.
      for (int stop : FTabStops)
        if (stop > x) {
          next = stop;
          break;
        }
      // Past the last listed stop, tabs fall on multiples of tab. With tab = 56, x = 60 moves to
      // (60 / 56 + 1) * 56 = 112, and x = 56 also moves to 112, so a tab is never of zero width.
      if (!next) next = (x / tab + 1) * tab;
      x = next;
      out[i++] = x;
      continue;
    }
    size_t j = i;
    while (j < s.size() && s[j] != u'\t') ++j;
    std::vector<int> adv = FMeasure.Advances(s.data() + i, static_cast<int>(j - i));
    for (size_t k = 0; k < adv.size(); ++k) out[i + k] = x + adv[k];
    x = out[j - 1];
    i = j;
  }
  FPosValid[static_cast<size_t>(Line)] = true;
  return out;
}

// Measures every line that has no cached positions, which after a Layout means all of them; on a
// long text this is the costly part of horizontal scrolling.
int TEditBox::MaxLineWidth() {
  int m = 0;
  for (int i = 0; i < static_cast<int>(FLines.size()); ++i) m = std::max(m, LineWidth(i));
  return m;
}

int TEditBox::AlignOffset(int Line) {
  DWORD a = Style() & (ES_CENTER | ES_RIGHT);
  if (!a) return 0;
  int spare = FormatWidth() - LineWidth(Line);
  if (spare <= 0) return 0;
  // Right alignment leaves the last pixel for the caret: a line of 40 in a width of 100 starts at
  // 59 and its end lies at 99, still inside the format. Centred, it starts at 30.
  return (a & ES_CENTER) ? spare / 2 : spare - 1;
}

int TEditBox::LineOf(int Index) const {
  int lo = 0, hi = static_cast<int>(FLines.size()) - 1;
  while (lo < hi) {
    // Finds the last line whose Start is not beyond Index. Rounding mid up matters: with hi = lo +
    // 1, rounding down would give mid = lo and the loop would never end.
    int mid = (lo + hi + 1) / 2;
    if (FLines[static_cast<size_t>(mid)].Start <= Index) lo = mid;
    else hi = mid - 1;
  }
  // The end of a wrapped line is the start of the next one.
  return lo;
}

int TEditBox::XOf(int Index) {
  int line = LineOf(Index);
  const TLine& l = FLines[static_cast<size_t>(line)];
  // An index inside a line end has no column of its own; it is drawn at the end of the line's
  // text.
  int col = std::clamp(Index - l.Start, 0, l.Len);
  return LineLeft(line) + (col ? Positions(line)[static_cast<size_t>(col) - 1] : 0);
}

POINT TEditBox::PosOf(int Index) {
  int line = LineOf(Index);
  return POINT{XOf(Index), LineTop(line)};
}

int TEditBox::IndexAt(POINT P, int* LineOut) {
  int line = 0;
  if (Multi()) {
    int dy = P.y - FFormat.top;
    // Rounds down for points above the format too, where plain division would round towards zero.
    // With lines of 16, dy = -1 and -16 both give -1, and -17 gives -2.
    int rel = dy < 0 ? -1 - (-dy - 1) / FLineHeight : dy / FLineHeight;
    line = std::clamp(FTopLine + rel, 0, static_cast<int>(FLines.size()) - 1);
  }
  if (LineOut) *LineOut = line;
  const TLine& l = FLines[static_cast<size_t>(line)];
  int x = P.x - LineLeft(line);
  if (x <= 0 || l.Len == 0) return l.Start;
  const std::vector<int>& pos = Positions(line);
  for (int i = 0; i < l.Len; ++i) {
    int left = i ? pos[static_cast<size_t>(i) - 1] : 0;
    // The middle of a character decides the side. With characters 10 pixels wide, x = 4 is before
    // the first one, and x = 5 is after it.
    if (x < (left + pos[static_cast<size_t>(i)] + 1) / 2) {
      int at = l.Start + i;
      // A hit between the halves of a surrogate pair counts as before the pair.
      if (at > 0 && IsLow(FText[static_cast<size_t>(at)])) --at;
      return at;
    }
  }
  // Past the end of a wrapped line: before its last blank, so that the caret
  // stays on this line.
  int end = l.Start + l.Len;
  if (l.Break == 0 && end < Len() && line + 1 < static_cast<int>(FLines.size()) && end > l.Start) --end;
  return end;
}

// Moves by one character as the user sees it: CR LF and a surrogate pair are each crossed in one
// step, so the caret never stops inside them. At either end of the text the index stays where it
// is.
int TEditBox::Step(int Index, int Dir) const {
  int n = Len();
  if (Dir < 0) {
    if (Index <= 0) return 0;
    --Index;
    if (Index > 0 && FText[static_cast<size_t>(Index)] == u'\n' && FText[static_cast<size_t>(Index) - 1] == u'\r') --Index;
    else if (Index > 0 && IsLow(FText[static_cast<size_t>(Index)]) && IsHigh(FText[static_cast<size_t>(Index) - 1])) --Index;
    return Index;
  }
  if (Index >= n) return n;
  if (FText[static_cast<size_t>(Index)] == u'\r' && Index + 1 < n && FText[static_cast<size_t>(Index) + 1] == u'\n') return Index + 2;
  if (IsHigh(FText[static_cast<size_t>(Index)]) && Index + 1 < n && IsLow(FText[static_cast<size_t>(Index) + 1])) return Index + 2;
  return Index + 1;
}

// Forward goes past the run at Index and then the blanks after it; backward goes past blanks first
// and then to the start of the run before them. In "foo bar", forward from 0 gives 4, backward
// from 7 gives 4 and from 4 gives 0. Blanks are not followed across a line end. A password counts
// as one word, so the steps do not show where its blanks are.
int TEditBox::WordStep(int Index, int Dir) const {
  int n = Len();
  auto cls = [&](int I) { return ClassOf(FText[static_cast<size_t>(I)]); };
  if (FPassword) return Dir < 0 ? 0 : n;
  if (Dir > 0) {
    if (Index >= n) return n;
    // A line end is a stop of its own.
    if (IsBreak(FText[static_cast<size_t>(Index)])) return Step(Index, 1);
    TCharClass c = cls(Index);
    if (c != ccBlank)
      while (Index < n && cls(Index) == c) ++Index;
    while (Index < n && cls(Index) == ccBlank && !IsBreak(FText[static_cast<size_t>(Index)])) ++Index;
    return Index;
  }
  if (Index <= 0) return 0;
  if (IsBreak(FText[static_cast<size_t>(Index) - 1])) return Step(Index, -1);
  while (Index > 0 && cls(Index - 1) == ccBlank && !IsBreak(FText[static_cast<size_t>(Index) - 1])) --Index;
  if (Index > 0 && !IsBreak(FText[static_cast<size_t>(Index) - 1])) {
    TCharClass c = cls(Index - 1);
    while (Index > 0 && cls(Index - 1) == c && !IsBreak(FText[static_cast<size_t>(Index) - 1])) --Index;
  }
  return Index;
}

void TEditBox::WordAt(int Index, int& Start, int& End) const {
  int n = Len();
  Start = End = std::clamp(Index, 0, n);
  if (n == 0 || FPassword) {
    if (FPassword) {
      Start = 0;
      End = n;
    }
    return;
  }
  // At the end of the text or of a line there is no character under Index, so the one before it is
  // taken. If that is a line end as well, the line is empty and the range stays empty.
  int at = Index < n && !IsBreak(FText[static_cast<size_t>(Index)]) ? Index : Index - 1;
  if (at < 0 || IsBreak(FText[static_cast<size_t>(at)])) return;
  TCharClass c = ClassOf(FText[static_cast<size_t>(at)]);
  Start = at;
  End = at + 1;
  while (Start > 0 && !IsBreak(FText[static_cast<size_t>(Start) - 1]) && ClassOf(FText[static_cast<size_t>(Start) - 1]) == c) --Start;
  while (End < n && !IsBreak(FText[static_cast<size_t>(End)]) && ClassOf(FText[static_cast<size_t>(End)]) == c) ++End;
  // A word takes the blanks after it, as a double click selects it.
  if (c != ccBlank)
    while (End < n && ClassOf(FText[static_cast<size_t>(End)]) == ccBlank && !IsBreak(FText[static_cast<size_t>(End)])) ++End;
}

// ---- caret, scrolling, selection -------------------------------------------------------

void TEditBox::UpdateCaret() {
  if (!FFocused) return;
  POINT p = PosOf(FCaret);
  SetCaretPos(p.x, p.y);
}

void TEditBox::UpdateScrollBars() {
  DWORD st = Style();
  if (!Multi()) return;
  if (st & WS_VSCROLL) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    // With the range ending at the last line and a page of the visible ones, the thumb stops at
    // the same top line as ScrollLines: 100 lines and 20 visible give 99 + 1 - 20 = 80.
    si.nMax = static_cast<int>(FLines.size()) - 1;
    si.nPage = static_cast<UINT>(VisibleLines());
    si.nPos = FTopLine;
    SetScrollInfo(FWnd, SB_VERT, &si, TRUE);
  }
  if (st & WS_HSCROLL) {
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
    si.nMin = 0;
    si.nMax = std::max(MaxLineWidth(), FormatWidth()) - 1;
    si.nPage = static_cast<UINT>(FormatWidth());
    si.nPos = FXOffset;
    SetScrollInfo(FWnd, SB_HORZ, &si, TRUE);
  }
}

// Brings the caret into view; true when the view moved.
bool TEditBox::ScrollToCaret() {
  // Needs FLines to match FText, so it comes after Layout. Vertically the view moves just far
  // enough to show the caret's line. The scroll bars and the caret are updated even when nothing
  // moved, because the text may have changed.
  bool moved = false;
  if (Multi()) {
    int line = LineOf(FCaret);
    int top = FTopLine;
    if (line < FTopLine) top = line;
    else if (line >= FTopLine + VisibleLines()) top = line - VisibleLines() + 1;
    if (top != FTopLine) {
      FTopLine = top;
      moved = true;
    }
  }
  if (!Wraps()) {
    int line = LineOf(FCaret);
    const TLine& l = FLines[static_cast<size_t>(line)];
    int col = FCaret - l.Start;
    int x = AlignOffset(line) + (col > 0 ? Positions(line)[static_cast<size_t>(col) - 1] : 0);
    int w = FormatWidth();
    int off = FXOffset;
    // To the left the view goes a quarter of its width further, so that some text before the caret
    // shows. To the right it goes only as far as needed: with w = 100 and the caret at 120, off
    // becomes 21 and the caret is drawn at 99, the last pixel.
    if (x < off) off = std::max(0, x - w / 4);
    else if (x >= off + w) off = x - w + 1;
    // The extra pixel is room for the caret behind the longest line. The clamp also brings the
    // view back after the text became shorter than the offset.
    int most = std::max(0, (Multi() ? MaxLineWidth() : LineWidth(0)) + 1 - w);
    off = std::clamp(off, 0, most);
    if (off != FXOffset) {
      FXOffset = off;
      moved = true;
    }
  } else if (FXOffset) {
    FXOffset = 0;
    moved = true;
  }
  if (moved) Invalidate();
  UpdateScrollBars();
  UpdateCaret();
  return moved;
}

void TEditBox::SetSel(int Anchor, int Caret, bool Scroll) {
  int n = Len();
  Anchor = std::clamp(Anchor, 0, n);
  Caret = std::clamp(Caret, 0, n);
  // Never between CR and LF or inside a surrogate pair.
  auto fix = [&](int I) {
    if (I > 0 && I < n && ((FText[static_cast<size_t>(I)] == u'\n' && FText[static_cast<size_t>(I) - 1] == u'\r') ||
                           (IsLow(FText[static_cast<size_t>(I)]) && IsHigh(FText[static_cast<size_t>(I) - 1]))))
      return I - 1;
    return I;
  };
  Anchor = fix(Anchor);
  Caret = fix(Caret);
  bool changed = Anchor != FAnchor || Caret != FCaret;
  bool hadSel = FAnchor != FCaret, hasSel = Anchor != Caret;
  FAnchor = Anchor;
  FCaret = Caret;
  // Setting the selection ends a run of typing, so the next character typed gets an undo step of
  // its own. Replace does not come through here; it sets the caret directly and then records the
  // run.
  FTyping = false;
  // Moving a bare caret changes no painted text; a repaint is needed only when a highlight goes,
  // comes or changes.
  if (changed && (hadSel || hasSel)) Invalidate();
  if (Scroll) ScrollToCaret();
  else UpdateCaret();
}

void TEditBox::Move(int To, bool Extend) {
  SetSel(Extend ? FAnchor : To, To);
}

void TEditBox::ScrollLines(int Delta) {
  if (!Multi()) return;
  // The last page stays full: 100 lines with 20 visible let the top line reach 80. The caret keeps
  // its place in the text and may end up out of view.
  int top = std::clamp(FTopLine + Delta, 0, std::max(0, static_cast<int>(FLines.size()) - VisibleLines()));
  if (top == FTopLine) return;
  FTopLine = top;
  Invalidate();
  UpdateScrollBars();
  UpdateCaret();
}

void TEditBox::ScrollX(int Delta) {
  if (Wraps()) return;
  int most = std::max(0, MaxLineWidth() + 1 - FormatWidth());
  // An offset that is already beyond the longest line is not pulled back by a scroll to the right;
  // it only stops growing.
  int off = std::clamp(FXOffset + Delta, 0, std::max(most, FXOffset));
  if (off == FXOffset) return;
  FXOffset = off;
  Invalidate();
  UpdateScrollBars();
  UpdateCaret();
}

// ---- changes ------------------------------------------------------------------------

void TEditBox::Snapshot(bool Typing) {
  // Typing on from where the last typing ended adds to the same undo.
  if (Typing && FTyping && FCaret == FTypedTo && FAnchor == FCaret) return;
  // Must run before FText changes. Typing "abc" in one go takes the snapshot before "a" only, so
  // one undo removes all three; a moved caret or a selection starts a new step.
  FHasUndo = true;
  FUndoText = FText;
  FUndoAnchor = FAnchor;
  FUndoCaret = FCaret;
}

// Comes last in a change, when text, layout and caret agree again, because the parent may query
// the control while it handles these notifications. FModified is set first for the same reason.
void TEditBox::Changed() {
  FModified = true;
  Invalidate();
  FNotifier.Command(EN_UPDATE);
  FNotifier.Command(EN_CHANGE);
}

// Replaces the selection with S as the user's input would (Checked: read-only
// and ES_NUMBER apply).  False when nothing changed.
bool TEditBox::Replace(WideString S, bool CanUndo, bool Typing, bool Checked) {
  if (Checked && ReadOnly()) {
    Beep();
    return false;
  }
  // The text is first brought into its final form, since the steps below count its units: a lone
  // LF becomes two units in a multi-line edit, and a single-line edit keeps only what stands
  // before the first line end.
  S = Convert(std::move(S));
  if (!Multi()) {
    size_t b = S.find_first_of(u"\r\n");
    if (b != WideString::npos) S.resize(b);
  } else {
    // Lines end in CR LF inside a multi-line edit.
    WideString t;
    t.reserve(S.size());
    for (size_t i = 0; i < S.size(); ++i) {
      if (S[i] == u'\r' || S[i] == u'\n') {
        t += u"\r\n";
        if (S[i] == u'\r' && i + 1 < S.size() && S[i + 1] == u'\n') ++i;
      } else {
        t += S[i];
      }
    }
    S.swap(t);
  }
  if (Checked && (Style() & ES_NUMBER))
    for (WideChar c : S)
      if (c < u'0' || c > u'9') {
        Beep();
        return false;
      }
  int a = SelMin(), b = SelMax();
  // The selection is going away, so its length counts as free. With a limit of 10, 8 units of text
  // and 3 selected, room is 10 - (8 - 3) = 5. SetText does not apply the limit, so room can be
  // negative; then nothing is inserted, but a selection can still be deleted.
  int room = static_cast<int>(std::min<int64_t>(FLimit, INT32_MAX)) - (Len() - (b - a));
  bool full = false;
  if (static_cast<int>(S.size()) > std::max(room, 0)) {
    size_t keep = static_cast<size_t>(std::max(room, 0));
    // The cut must not leave half a surrogate pair or a CR without its LF: for "a\r\nb" and keep =
    // 2, only "a" is kept.
    if (keep > 0 && keep < S.size() && (IsLow(S[keep]) || (S[keep] == u'\n' && S[keep - 1] == u'\r'))) --keep;
    S.resize(keep);
    full = true;
  }
  if (S.empty() && a == b) {
    if (full) FNotifier.Command(EN_MAXTEXT);
    return false;
  }
  // Whether the new text fits is known only after it has been laid out, so the change is made for
  // real and taken back if it does not. Everything the attempt touches is saved here, the undo
  // snapshot included.
  WideString before = FText;
  int beforeAnchor = FAnchor, beforeCaret = FCaret, beforeTop = FTopLine, beforeX = FXOffset;
  bool hadUndo = FHasUndo;
  WideString undoText = FUndoText;
  int undoAnchor = FUndoAnchor, undoCaret = FUndoCaret;
  if (CanUndo) Snapshot(Typing);
  FText.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), S);
  FAnchor = FCaret = a + static_cast<int>(S.size());
  Layout();
  // Without automatic scrolling the text must fit what is shown.
  bool fits = true;
  if (Checked && !Multi() && !(Style() & ES_AUTOHSCROLL) && LineWidth(0) > FormatWidth()) fits = false;
  if (Checked && Multi() && !(Style() & (ES_AUTOVSCROLL | WS_VSCROLL)) && static_cast<int>(FLines.size()) > VisibleLines())
    fits = false;
  if (!fits) {
    FText = before;
    FAnchor = beforeAnchor;
    FCaret = beforeCaret;
    FHasUndo = hadUndo;
    FUndoText = undoText;
    FUndoAnchor = undoAnchor;
    FUndoCaret = undoCaret;
    Layout();
    // Restored after Layout, which works with the top line it finds and may lower it.
    FTopLine = beforeTop;
    FXOffset = beforeX;
    Beep();
    FNotifier.Command(EN_MAXTEXT);
    return false;
  }
  // Remembers where the typing ended; Snapshot compares this with the caret to decide whether the
  // next character belongs to the same undo step.
  FTyping = Typing;
  FTypedTo = FCaret;
  ScrollToCaret();
  Changed();
  if (full) FNotifier.Command(EN_MAXTEXT);
  return true;
}

// Replaces everything on behalf of the program: read-only, ES_NUMBER and the length limit are not
// applied, the caret goes to the start and the undo step is dropped. A null S gives an empty text.
void TEditBox::SetText(const WideChar* S) {
  FText = Convert(S ? WideString(S) : WideString());
  FAnchor = FCaret = 0;
  FTopLine = FXOffset = 0;
  FHasUndo = false;
  FTyping = false;
  Layout();
  ScrollToCaret();
  Changed();
  // Changed has just set the flag. Text set by the program counts as unmodified, so it is cleared
  // after the notifications have gone out.
  FModified = false;
}

// Swaps the text and selection with the snapshot, so a second undo brings the change back: "abc"
// goes to "ab" and then to "abc" again.
bool TEditBox::Undo() {
  if (!FHasUndo) return false;
  std::swap(FText, FUndoText);
  std::swap(FAnchor, FUndoAnchor);
  std::swap(FCaret, FUndoCaret);
  FTyping = false;
  Layout();
  ScrollToCaret();
  Changed();
  return true;
}

void TEditBox::Copy() {
  // A password never reaches the clipboard by this way, nor by Cut, which has the same test.
  if (FPassword || SelMin() == SelMax()) return;
  SetClipboardText(FWnd, FText.substr(static_cast<size_t>(SelMin()), static_cast<size_t>(SelMax() - SelMin())));
}

void TEditBox::Cut() {
  if (FPassword || SelMin() == SelMax() || ReadOnly()) return;
  Copy();
  Replace(WideString(), true, false, true);
}

void TEditBox::Paste() {
  WideString t;
  if (!ClipboardText(FWnd, t)) return;
  Replace(t, true, false, true);
}

void TEditBox::Clear() {
  if (SelMin() == SelMax()) return;
  Replace(WideString(), true, false, true);
}

// ---- input -----------------------------------------------------------------------------

void TEditBox::KeyDown(WPARAM Key) {
  bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  bool multi = Multi();
  int line = LineOf(FCaret);
  // Scrolls first, so that the target line lies in the view and LineTop gives a point on it;
  // IndexAt then turns that point back into a column. FDesiredX keeps its value over a series of
  // such moves, whatever column each line allowed.
  auto vertical = [&](int Lines) {
    if (!multi) return;
    if (FDesiredX < 0) FDesiredX = XOf(FCaret);
    int target = std::clamp(line + Lines, 0, static_cast<int>(FLines.size()) - 1);
    int keep = FDesiredX;
    if (target < FTopLine) ScrollLines(target - FTopLine);
    else if (target >= FTopLine + VisibleLines()) ScrollLines(target - FTopLine - VisibleLines() + 1);
    POINT p{keep, LineTop(target)};
    Move(IndexAt(p), shift);
    FDesiredX = keep;
  };
  switch (Key) {
    case VK_LEFT:
    case VK_RIGHT: {
      FDesiredX = -1;
      int dir = Key == VK_LEFT ? -1 : 1;
      // A plain arrow with a selection drops it and puts the caret at that end of it, without a
      // further step.
      if (!shift && !ctrl && FAnchor != FCaret) {
        Move(dir < 0 ? SelMin() : SelMax(), false);
        return;
      }
      Move(ctrl ? WordStep(FCaret, dir) : Step(FCaret, dir), shift);
      return;
    }
    case VK_UP:
    case VK_DOWN:
      if (!multi) {
        // In a single-line edit Up and Down act as Left and Right, with Shift and Ctrl read anew
        // by the inner call.
        KeyDown(Key == VK_UP ? VK_LEFT : VK_RIGHT);
        return;
      }
      vertical(Key == VK_UP ? -1 : 1);
      return;
    case VK_PRIOR:
    case VK_NEXT:
      vertical((Key == VK_PRIOR ? -1 : 1) * VisibleLines());
      return;
    case VK_HOME:
      FDesiredX = -1;
      Move(ctrl || !multi ? 0 : FLines[static_cast<size_t>(line)].Start, shift);
      return;
    case VK_END: {
      FDesiredX = -1;
      const TLine& l = FLines[static_cast<size_t>(line)];
      int end = l.Start + l.Len;
      // The end of a wrapped line is the same index as the start of the next, where LineOf would
      // place the caret. Stopping before the trailing blank keeps it on this line: for "hello "
      // followed by "world", End goes to 5, not 6.
      if (l.Break == 0 && line + 1 < static_cast<int>(FLines.size()) && end > l.Start &&
          ClassOf(FText[static_cast<size_t>(end) - 1]) == ccBlank)
        --end;
      Move(ctrl || !multi ? Len() : end, shift);
      return;
    }
    case VK_DELETE:
      FDesiredX = -1;
      if (ReadOnly()) return;
      if (shift) {
        Cut();
        return;
      }
      if (FAnchor == FCaret) {
        if (FCaret >= Len()) return;
        // With no selection, the character or word after the caret is made one, and Replace then
        // deletes it. The snapshot sees this selection, so an undo brings the text back selected.
        FAnchor = ctrl ? WordStep(FCaret, 1) : Step(FCaret, 1);
      }
      Replace(WideString(), true, false, true);
      return;
    case VK_INSERT:
      if (ctrl) Copy();
      else if (shift) Paste();
      return;
    default:
      return;
  }
}

void TEditBox::Char(WideChar C) {
  FDesiredX = -1;
  switch (C) {
    case 1:  // Ctrl+A
      SetSel(0, Len());
      return;
    case 3:  // Ctrl+C
      Copy();
      return;
    case 0x16:  // Ctrl+V
      Paste();
      return;
    case 0x18:  // Ctrl+X
      Cut();
      return;
    case 0x1A:  // Ctrl+Z
      Undo();
      return;
    case 8:  // Backspace
    case 0x7F:  // Ctrl+Backspace: the word before the caret
      if (ReadOnly()) {
        Beep();
        return;
      }
      if (FAnchor == FCaret) {
        if (FCaret == 0) return;
        FAnchor = C == 8 ? Step(FCaret, -1) : WordStep(FCaret, -1);
      }
      Replace(WideString(), true, false, true);
      return;
    case u'\r':
    case u'\n':
      // A line end is not part of a run of typing: it gets an undo step of its own, and so does
      // what is typed after it.
      if (Multi()) Replace(u"\r\n", true, false, true);
      return;
    case u'\t':
      if (Multi()) Replace(u"\t", true, true, true);
      return;
    default:
      if (C < 32) return;
      if ((Style() & ES_NUMBER) && (C < u'0' || C > u'9')) {
        Beep();
        return;
      }
      Replace(WideString(1, C), true, true, true);
      return;
  }
}

// The caret follows a drag inside what is shown; the scroll timer moves the
// view when the pointer is past an edge.
void TEditBox::TrackTo(POINT P) {
  // The pointer is held to the format, so that a drag past an edge selects only up to what is
  // shown and the timer sets the speed of scrolling. One pixel to the left of the format is
  // allowed.
  POINT q{std::clamp<int>(P.x, FFormat.left - 1, FFormat.right),
          std::clamp<int>(P.y, FFormat.top, std::max<int>(FFormat.top, FFormat.bottom - 1))};
  int to = IndexAt(q);
  if (to != FCaret) SetSel(FAnchor, to);
}

void TEditBox::ContextMenu(LPARAM LParam) {
  if (!FFocused) SetFocus(FWnd);
  POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
  // -1 means the menu was asked for from the keyboard, so there is no pointer position and the
  // menu opens at the caret.
  if (LParam == -1) {
    p = PosOf(FCaret);
    ClientToScreen(FWnd, &p);
  }
  bool sel = FAnchor != FCaret, ro = ReadOnly();
  auto state = [](bool On) { return On ? MF_ENABLED : MF_GRAYED; };
  HMENU m = CreatePopupMenu();
  AppendMenuW(m, MF_STRING | state(FHasUndo && !ro), EM_UNDO, u"撤消(&U)");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING | state(sel && !ro && !FPassword), WM_CUT, u"剪切(&T)");
  AppendMenuW(m, MF_STRING | state(sel && !FPassword), WM_COPY, u"复制(&C)");
  AppendMenuW(m, MF_STRING | state(!ro && ClipboardHasText()), WM_PASTE, u"粘贴(&P)");
  AppendMenuW(m, MF_STRING | state(sel && !ro), WM_CLEAR, u"删除(&D)");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING | state(Len() > 0 && (SelMin() > 0 || SelMax() < Len())), EDIT_MENU_SELECTALL,
              u"全选(&A)");
  // With TPM_RETURNCMD the choice is returned here and no WM_COMMAND goes out. The item ids are
  // the numbers of the matching messages; 0, for a menu closed without a choice, falls to the
  // default case.
  UINT cmd = static_cast<UINT>(
      TrackPopupMenu(m, TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD, p.x, p.y, 0, FWnd, nullptr));
  DestroyMenu(m);
  switch (cmd) {
    case EM_UNDO: Undo(); break;
    case WM_CUT: Cut(); break;
    case WM_COPY: Copy(); break;
    case WM_PASTE: Paste(); break;
    case WM_CLEAR: Clear(); break;
    case EDIT_MENU_SELECTALL: SetSel(0, Len()); break;
    default: break;
  }
}

void TEditBox::VScroll(WORD Code, int Pos) {
  if (!Multi()) return;
  int before = FTopLine;
  switch (Code) {
    case SB_LINEUP: ScrollLines(-1); break;
    case SB_LINEDOWN: ScrollLines(1); break;
    case SB_PAGEUP: ScrollLines(-VisibleLines()); break;
    case SB_PAGEDOWN: ScrollLines(VisibleLines()); break;
    case SB_TOP: ScrollLines(-FTopLine); break;
    case SB_BOTTOM: ScrollLines(static_cast<int>(FLines.size())); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: ScrollLines(Pos - FTopLine); break;
    default: break;
  }
  // The parent hears of a scroll only when the top line really changed, not when it was already at
  // the end.
  if (FTopLine != before) FNotifier.Command(EN_VSCROLL);
}

void TEditBox::HScroll(WORD Code, int Pos) {
  int before = FXOffset;
  switch (Code) {
    case SB_LINELEFT: ScrollX(-FAveChar); break;
    case SB_LINERIGHT: ScrollX(FAveChar); break;
    case SB_PAGELEFT: ScrollX(-FormatWidth()); break;
    case SB_PAGERIGHT: ScrollX(FormatWidth()); break;
    // SB_TOP and SB_BOTTOM have the same values as SB_LEFT and SB_RIGHT. For the right end the
    // whole text width is passed and ScrollX limits it.
    case SB_TOP: ScrollX(-FXOffset); break;
    case SB_BOTTOM: ScrollX(MaxLineWidth()); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: ScrollX(Pos - FXOffset); break;
    default: break;
  }
  if (FXOffset != before) FNotifier.Command(EN_HSCROLL);
}

// ---- painting ----------------------------------------------------------------------------

void TEditBox::PaintLine(HDC DC, int Line, int SelA, int SelB) {
  const TLine& l = FLines[static_cast<size_t>(Line)];
  int x0 = LineLeft(Line), y = LineTop(Line);
  if (l.Len == 0) return;
  WideString s = Shown(l.Start, l.Len);
  const std::vector<int>& pos = Positions(Line);
  auto xAt = [&](int Col) { return x0 + (Col > 0 ? pos[static_cast<size_t>(Col) - 1] : 0); };
  // Pieces between tabs, each in its own colours.
  auto draw = [&](int From, int To) {
    int i = From;
    while (i < To) {
      if (s[static_cast<size_t>(i)] == u'\t') {
        ++i;
        continue;
      }
      int j = i;
      while (j < To && s[static_cast<size_t>(j)] != u'\t') ++j;
      ExtTextOutW(DC, xAt(i), y, 0, nullptr, s.data() + i, static_cast<UINT>(j - i), nullptr);
      i = j;
    }
  };
  // The selection is in text indexes and is cut down to columns of this line: for a line from 10
  // with 5 characters, a selection of 12 to 20 gives a = 2 and b = 5. If none of it lies here, a
  // >= b.
  int a = std::clamp(SelA - l.Start, 0, l.Len), b = std::clamp(SelB - l.Start, 0, l.Len);
  if (a >= b) {
    draw(0, l.Len);
    return;
  }
  draw(0, a);
  draw(b, l.Len);
  COLORREF oldText = SetTextColor(DC, GetSysColor(COLOR_HIGHLIGHTTEXT));
  COLORREF oldBk = SetBkColor(DC, GetSysColor(COLOR_HIGHLIGHT));
  int oldMode = SetBkMode(DC, OPAQUE);
  RECT r{xAt(a), y, xAt(b), y + FLineHeight};
  // Fills the highlight before the text is drawn over it. draw skips tabs, so without this a
  // selected tab would show no highlight.
  ExtTextOutW(DC, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
  draw(a, b);
  SetTextColor(DC, oldText);
  SetBkColor(DC, oldBk);
  SetBkMode(DC, oldMode);
}

void TEditBox::Paint(HDC DC) {
  RECT c;
  GetClientRect(FWnd, &c);
  bool disabled = !IsWindowEnabled(FWnd);
  int saved = SaveDC(DC);
  // The parent may set the DC's colours while it answers, so the grey of a disabled edit is set
  // after this call. SaveDC above and RestoreDC below keep those colours, the font and the
  // clipping from staying in the caller's DC.
  HBRUSH brush = ParentColorBrush(FWnd, disabled || ReadOnly() ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, DC);
  if (disabled) SetTextColor(DC, GetSysColor(COLOR_GRAYTEXT));
  if (brush) FillRect(DC, &c, brush);
  SelectObject(DC, ControlFont(FFont));
  // Clipping starts only after the fill, because the margins and the space outside the format need
  // the background too.
  IntersectClipRect(DC, FFormat.left, FFormat.top, FFormat.right, FFormat.bottom);
  bool showSel = FAnchor != FCaret && (FFocused || (Style() & ES_NOHIDESEL));
  int selA = showSel ? SelMin() : 0, selB = showSel ? SelMax() : 0;
  int first = Multi() ? FTopLine : 0;
  // One line more than the whole visible ones, for a line that shows only in part at the bottom.
  int last = Multi() ? std::min<int>(static_cast<int>(FLines.size()) - 1, FTopLine + VisibleLines()) : 0;
  for (int i = first; i <= last; ++i) PaintLine(DC, i, selA, selB);
  RestoreDC(DC, saved);
}

void TEditBox::NcPaint(HRGN Rgn) {
  // The default procedure goes first, since it draws the scroll bars and the plain edge; the
  // themed edge is then drawn over that edge.
  DefWindowProcW(FWnd, WM_NCPAINT, reinterpret_cast<WPARAM>(Rgn), 0);
  if (!(ExStyleOf(FWnd) & WS_EX_CLIENTEDGE) || !IsWindowVisible(FWnd)) return;
  bool disabled = !IsWindowEnabled(FWnd);
  // One state is shown at a time, in this order: a focused read-only edit looks focused, and a
  // disabled one looks disabled.
  int state = disabled ? ETS_DISABLED : FFocused ? ETS_FOCUSED : ReadOnly() ? ETS_READONLY : ETS_NORMAL;
  DrawThemedClientEdge(FWnd, u"Edit", EP_EDITTEXT, state,
                       GetSysColor(disabled || ReadOnly() ? COLOR_BTNFACE : COLOR_WINDOW));
}

// ---- the window procedure ------------------------------------------------------------------

LRESULT TEditBox::Proc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_CREATE:
      Create(reinterpret_cast<const CREATESTRUCTW*>(LParam));
      return 0;
    case WM_SETTEXT:
      SetText(reinterpret_cast<const WideChar*>(LParam));
      return TRUE;
    case WM_GETTEXT:
      return GiveWindowText(FText, WParam, LParam);
    case WM_GETTEXTLENGTH:
      return Len();
    case WM_SETFONT:
      SetFont(reinterpret_cast<HFONT>(WParam), LOWORD(LParam) != 0);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(FFont);
    case WM_SIZE:
      // A new size gives the default formatting rectangle back.
      FFormatSet = false;
      DefaultFormat();
      Layout();
      ScrollToCaret();
      Invalidate();
      return 0;
    case WM_STYLECHANGED:
      // Multi-line, wrapping and alignment all come from the style, so lines and offsets computed
      // under the old one no longer hold.
      Layout();
      ScrollToCaret();
      Invalidate();
      return 0;
    case WM_ENABLE:
      Invalidate();
      RefreshFrame();
      return 0;
    case WM_ERASEBKGND:
      // Nothing is erased here because Paint fills the client area itself; doing both would
      // flicker.
      return 1;
    case WM_PAINT: {
      if (WParam) {
        Paint(reinterpret_cast<HDC>(WParam));
        return 0;
      }
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(FWnd, &ps);
      if (dc) Paint(dc);
      EndPaint(FWnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      Paint(reinterpret_cast<HDC>(WParam));
      return 0;
    case WM_NCPAINT:
      NcPaint(reinterpret_cast<HRGN>(WParam));
      return 0;
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // Without this a dialog would keep Enter, Escape and Tab for itself, and a multi-line edit
      // takes Enter and Tab as text.
      if (Multi()) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETFOCUS:
      FFocused = true;
      // A thread's message queue has one caret, so it exists only while this window has the focus.
      // It is placed before it is shown and destroyed again in WM_KILLFOCUS.
      CreateCaret(FWnd, nullptr, 1, FLineHeight);
      UpdateCaret();
      ShowCaret(FWnd);
      if (FAnchor != FCaret && !(Style() & ES_NOHIDESEL)) Invalidate();
      RefreshFrame();
      FNotifier.Command(EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      FFocused = false;
      DestroyCaret();
      if (FAnchor != FCaret && !(Style() & ES_NOHIDESEL)) Invalidate();
      RefreshFrame();
      FNotifier.Command(EN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN:
      KeyDown(WParam);
      return 0;
    case WM_CHAR:
      Char(static_cast<WideChar>(WParam));
      return 0;
    case WM_LBUTTONDOWN: {
      if (!FFocused) SetFocus(FWnd);
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      int at = IndexAt(p);
      FDesiredX = -1;
      // With Shift the old anchor stays and the selection is extended to the click; otherwise both
      // ends go there and a drag starts from that point.
      SetSel((WParam & MK_SHIFT) ? FAnchor : at, at);
      FTracking = true;
      SetCapture(FWnd);
      SetTimer(FWnd, kScrollTimer, kScrollInterval, nullptr);
      return 0;
    }
    case WM_LBUTTONDBLCLK: {
      int s, e;
      WordAt(IndexAt(POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)}), s, e);
      SetSel(s, e);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (FTracking) TrackTo(POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)});
      return 0;
    case WM_TIMER:
      if (WParam == kScrollTimer && FTracking) {
        // Dragging past an edge scrolls that way and selects on.
        POINT p;
        GetCursorPos(&p);
        ScreenToClient(FWnd, &p);
        if (Multi()) {
          if (p.y < FFormat.top) ScrollLines(-1);
          else if (p.y >= FFormat.bottom) ScrollLines(1);
        }
        if (!Wraps()) {
          if (p.x < FFormat.left) ScrollX(-FAveChar);
          else if (p.x >= FFormat.right) ScrollX(FAveChar);
        }
        // After scrolling, the same pointer position lies over other text, so the selection has to
        // be extended again even though the mouse did not move.
        TrackTo(p);
        return 0;
      }
      if (WParam == kScrollTimer) KillTimer(FWnd, kScrollTimer);
      return 0;
    case WM_LBUTTONUP:
      if (FTracking) {
        // Cleared before the capture is released, so that the WM_CAPTURECHANGED this causes finds
        // no drag to end.
        FTracking = false;
        KillTimer(FWnd, kScrollTimer);
        if (GetCapture() == FWnd) ReleaseCapture();
      }
      return 0;
    case WM_CAPTURECHANGED:
      // LParam is the window that gains the capture. If that is this window itself, the drag goes
      // on.
      if (FTracking && reinterpret_cast<HWND>(LParam) != FWnd) {
        FTracking = false;
        KillTimer(FWnd, kScrollTimer);
      }
      return 0;
    case WM_RBUTTONDOWN:
      if (!FFocused) SetFocus(FWnd);
      return 0;
    case WM_CONTEXTMENU:
      ContextMenu(LParam);
      return 0;
    case WM_MOUSEWHEEL:
      if (Multi()) {
        int notches = static_cast<SHORT>(HIWORD(WParam)) / 120;
        ScrollLines(-notches * WheelScrollLines());
        return 0;
      }
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    case WM_VSCROLL:
      VScroll(LOWORD(WParam), static_cast<SHORT>(HIWORD(WParam)));
      return 0;
    case WM_HSCROLL:
      HScroll(LOWORD(WParam), static_cast<SHORT>(HIWORD(WParam)));
      return 0;
    case WM_CUT:
      Cut();
      return 0;
    case WM_COPY:
      Copy();
      return 0;
    case WM_PASTE:
      Paste();
      return 0;
    case WM_CLEAR:
      if (!ReadOnly()) Clear();
      return 0;
    case WM_UNDO:
    case EM_UNDO:
      return Undo();
    case EM_CANUNDO:
      return FHasUndo;
    case EM_EMPTYUNDOBUFFER:
      FHasUndo = false;
      FTyping = false;
      return 0;
    case EM_GETSEL: {
      if (WParam) *reinterpret_cast<DWORD*>(WParam) = static_cast<DWORD>(SelMin());
      if (LParam) *reinterpret_cast<DWORD*>(LParam) = static_cast<DWORD>(SelMax());
      // The packed answer has 16 bits for each end, so a selection that reaches beyond 65535 gives
      // -1; the two pointers above get the full values. The ends come in text order, without
      // telling where the caret is.
      if (SelMax() > 0xFFFF) return -1;
      return MAKELONG(SelMin(), SelMax());
    }
    case EM_SETSEL: {
      int s = static_cast<int>(static_cast<LONG>(WParam)), e = static_cast<int>(static_cast<LONG>(LParam));
      // A start of -1 drops the selection and leaves the caret where it is. A negative end stands
      // for the end of the text, so 0 and -1 select everything.
      if (s == -1) {
        SetSel(FCaret, FCaret);
        return 0;
      }
      if (e < 0) e = Len();
      SetSel(s, e);
      return 0;
    }
    case EM_REPLACESEL:
      // Unchecked, because this comes from the program: it works on a read-only edit and skips the
      // ES_NUMBER and fit tests. The length limit still applies, and WParam decides whether an
      // undo step is taken.
      Replace(LParam ? WideString(reinterpret_cast<const WideChar*>(LParam)) : WideString(), WParam != 0, false, false);
      return 0;
    case EM_GETMODIFY:
      return FModified;
    case EM_SETMODIFY:
      FModified = WParam != 0;
      return 0;
    case EM_SETLIMITTEXT:
      // 0 asks for the largest limit. Text already in the edit is not cut; the limit is looked at
      // when something is inserted.
      FLimit = WParam ? static_cast<UINT>(std::min<WPARAM>(WParam, EDIT_MAX_LIMIT)) : EDIT_MAX_LIMIT;
      return 0;
    case EM_GETLIMITTEXT:
      return FLimit;
    case EM_SETREADONLY: {
      DWORD st = Style();
      DWORD ns = WParam ? st | ES_READONLY : st & ~ES_READONLY;
      if (ns != st) SetWindowLongPtrW(FWnd, GWL_STYLE, static_cast<LONG>(ns));
      Invalidate();
      RefreshFrame();
      return TRUE;
    }
    case EM_SETPASSWORDCHAR: {
      FPassword = static_cast<WideChar>(WParam);
      DWORD st = Style();
      DWORD ns = FPassword ? st | ES_PASSWORD : st & ~ES_PASSWORD;
      if (ns != st) SetWindowLongPtrW(FWnd, GWL_STYLE, static_cast<LONG>(ns));
      // The mask character has another width than the text it replaces, so all positions must be
      // measured again.
      Layout();
      ScrollToCaret();
      Invalidate();
      return 0;
    }
    case EM_GETPASSWORDCHAR:
      return FPassword;
    case EM_SETMARGINS: {
      int left = LOWORD(LParam), right = HIWORD(LParam);
      int font = std::max(1, FAveChar / 4);
      if (WParam & EC_LEFTMARGIN) FLeftMargin = left == EC_USEFONTINFO ? font : left;
      if (WParam & EC_RIGHTMARGIN) FRightMargin = right == EC_USEFONTINFO ? font : right;
      // EC_USEFONTINFO as WParam has the bits of both margins set, so the two lines above have
      // already run with LParam's values; this one overrides them.
      if (WParam == EC_USEFONTINFO) FLeftMargin = FRightMargin = font;
      FFormatSet = false;
      DefaultFormat();
      Layout();
      ScrollToCaret();
      Invalidate();
      return 0;
    }
    case EM_GETMARGINS:
      return MAKELONG(FLeftMargin, FRightMargin);
    case EM_GETRECT:
      if (LParam) *reinterpret_cast<RECT*>(LParam) = FFormat;
      return 0;
    case EM_SETRECT:
    case EM_SETRECTNP:
      if (LParam) {
        FFormat = *reinterpret_cast<const RECT*>(LParam);
        if (FFormat.right < FFormat.left) FFormat.right = FFormat.left;
        // A rectangle turned inside out is made empty, so the sizes computed from it are not
        // negative.
        if (FFormat.bottom < FFormat.top) FFormat.bottom = FFormat.top;
        if (!Multi() && FFormat.bottom - FFormat.top > FLineHeight) FFormat.bottom = FFormat.top + FLineHeight;
        FFormatSet = true;
      } else {
        FFormatSet = false;
        DefaultFormat();
      }
      Layout();
      ScrollToCaret();
      if (Msg == EM_SETRECT) Invalidate();
      return 0;
    case EM_SCROLL:
      if (!Multi()) return FALSE;
      {
        int before = FTopLine;
        VScroll(static_cast<WORD>(WParam), 0);
        // The low word is the number of lines really scrolled, negative for up, and may be less
        // than asked for near either end.
        return MAKELONG(static_cast<WORD>(static_cast<SHORT>(FTopLine - before)), TRUE);
      }
    case EM_LINESCROLL:
      if (!Multi()) return FALSE;
      ScrollX(static_cast<int>(WParam) * FAveChar);
      ScrollLines(static_cast<int>(LParam));
      return TRUE;
    case EM_SCROLLCARET:
      ScrollToCaret();
      return TRUE;
    case EM_GETLINECOUNT:
      return Multi() ? static_cast<LRESULT>(FLines.size()) : 1;
    case EM_GETFIRSTVISIBLELINE:
      if (Multi()) return FTopLine;
      // In a single-line edit the answer is a character, not a line: the first one at the left
      // edge of the format, which depends on the horizontal offset.
      return IndexAt(POINT{FFormat.left, FFormat.top});
    case EM_GETTHUMB:
      return Multi() ? FTopLine : 0;
    case EM_LINEINDEX: {
      int line = static_cast<int>(static_cast<LONG>(WParam));
      if (line < 0) line = LineOf(FCaret);
      if (line >= static_cast<int>(FLines.size())) return -1;
      return FLines[static_cast<size_t>(line)].Start;
    }
    case EM_LINELENGTH: {
      int at = static_cast<int>(static_cast<LONG>(WParam));
      if (!Multi()) return Len();
      if (at < 0) {
        // The parts of the selection's lines that are not selected.
        const TLine& a = FLines[static_cast<size_t>(LineOf(SelMin()))];
        const TLine& b = FLines[static_cast<size_t>(LineOf(SelMax()))];
        // With lines {0, 5, 2} and {7, 5, 0} and a selection from 2 to 9, this is (2 - 0) + (7 + 5
        // - 9) = 5.
        return (SelMin() - a.Start) + (b.Start + b.Len - SelMax());
      }
      if (at > Len()) return 0;
      return FLines[static_cast<size_t>(LineOf(at))].Len;
    }
    case EM_LINEFROMCHAR: {
      int at = static_cast<int>(static_cast<LONG>(WParam));
      if (!Multi()) return 0;
      return LineOf(at < 0 ? SelMin() : std::min(at, Len()));
    }
    case EM_GETLINE: {
      auto* buf = reinterpret_cast<WideChar*>(LParam);
      if (!buf) return 0;
      int line = Multi() ? static_cast<int>(WParam) : 0;
      // The caller passes the buffer's size in its first word, which the copy below overwrites, so
      // it is read first.
      size_t room = *reinterpret_cast<WORD*>(buf);
      if (line < 0 || line >= static_cast<int>(FLines.size())) return 0;
      const TLine& l = FLines[static_cast<size_t>(line)];
      size_t n = std::min(room, static_cast<size_t>(l.Len));
      std::copy_n(FText.data() + l.Start, n, buf);
      // A null is added only if there is room; a line that fills the buffer comes without one, and
      // the caller goes by the returned count.
      if (n < room) buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case EM_POSFROMCHAR: {
      int at = static_cast<int>(WParam);
      if (at < 0 || at > Len()) return -1;
      POINT p = PosOf(at);
      return MAKELONG(p.x, p.y);
    }
    case EM_CHARFROMPOS: {
      int line = 0;
      int at = IndexAt(POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)}, &line);
      return MAKELONG(at, line);
    }
    case EM_SETTABSTOPS: {
      FTabStops.clear();
      FTabWidth = 0;
      auto* stops = reinterpret_cast<const int*>(LParam);
      int units = FAveChar;  // four dialog units are one average character
      // One value is a distance repeated along the line, several are single positions, and none
      // brings back the default. With an average width of 7, a stop of 32 is 32 * 7 / 4 = 56
      // pixels, the same as the default of eight characters.
      if (WParam == 1 && stops) FTabWidth = std::max(1, stops[0] * units / 4);
      for (WPARAM i = 0; WParam > 1 && stops && i < WParam; ++i) FTabStops.push_back(stops[i] * units / 4);
      FPosValid.assign(FLines.size(), false);
      Layout();
      Invalidate();
      return TRUE;
    }
    default:
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
  }
}

// Registered by its constructor when the statics of the program are initialised; no other code
// here refers to it. Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK, and word
// selection would not work.
const TControlClass kClass = [] {
  WNDCLASSW c = ObjectWindowClass<TEditBox>(WC_EDIT, CS_DBLCLKS);
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_IBEAM));
  return TControlClass(c, 0);
}();

}  // namespace

}  // namespace fotctl
