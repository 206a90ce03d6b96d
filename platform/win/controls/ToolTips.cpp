// "tooltips_class32": tools (a window, or a rectangle of one) whose text
// shows in a small top-most window after the pointer rests on them, on the
// platform clock.  Mouse messages reach it by TTM_RELAYEVENT or, with
// TTF_SUBCLASS, from the tool window itself; tracking tips show where they
// are told.  Notifications (TTN_GETDISPINFO, TTN_SHOW, TTN_POP) go to the
// tool's window.
#include <algorithm>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/win/controls/ControlKit.h"
#include "platform/win/controls/UxTheme.h"

namespace {

using namespace fotctl;

class TToolTipRenderer : public TThemeRenderer {
public:
  bool Draw(HDC DC, int Part, int, const RECT& R) override {
    if (Part != TTP_STANDARD && Part != TTP_STANDARDTITLE) return false;
    // The gradient stays one pixel inside, leaving the outermost ring to the frame.
    RECT in = R;
    InflateRect(&in, -1, -1);
    FillGradient(DC, in, RGB(255, 255, 255), RGB(228, 229, 240));
    FrameSolid(DC, R, RGB(118, 118, 118));
    return true;
  }
  bool Color(int, int, int Prop, COLORREF& C) override {
    if (Prop != TMT_TEXTCOLOR) return false;
    C = RGB(87, 87, 87);
    return true;
  }
};

[[maybe_unused]] const bool kRenderer = [] {
  static TToolTipRenderer R;
  RegisterThemeRenderer(u"ToolTip", &R);
  return true;
}();

// The show timer waits before a tip appears, the pop timer ends its display, and the check timer
// polls the pointer while a tip that isn't tracking is up.
constexpr UINT_PTR kShowTimer = 1, kPopTimer = 2, kCheckTimer = 3;
// Kept on the tool's window because RelayProc is static: one property holds the tip's window, the
// other the window procedure that was replaced.
const WideChar kRelayProp[] = u"FotToolTipRelay";
const WideChar kRelayPrevProp[] = u"FotToolTipRelayPrev";

// One registered tool, identified by Wnd and Id together. With TTF_IDISHWND, Id is itself the
// handle of the tool window and hit testing ignores Rect.
struct TTool {
  UINT Flags = 0;
  HWND Wnd = nullptr;
  UINT_PTR Id = 0;
  RECT Rect{};
  WideString Text;
  // When set, Text is not used and the tool's window is asked for the text each time it is needed.
  bool Callback = false;
  HANDLE Inst = nullptr;
  LPARAM Param = 0;
};

// Relay picks the tool under the pointer and starts the show timer; its WM_TIMER calls Show, which
// starts the pop and check timers; Pop stops all three. FCurrent is an index into FTools, so code
// that removes a tool must also correct it.
class TToolTip {
public:
  explicit TToolTip(HWND Wnd) : FWnd(Wnd) {
    FBk = GetSysColor(COLOR_INFOBK);
    FText = GetSysColor(COLOR_INFOTEXT);
    SetDelays(-1);
  }
  ~TToolTip() {
    for (const TTool& t : FTools)
      if (t.Flags & TTF_SUBCLASS) Unsubclass(t.Wnd);
  }
  LRESULT Proc(UINT Msg, WPARAM WParam, LPARAM LParam);

private:
  // Returns the first match. Adding a tool doesn't check for duplicates, so a second one with the
  // same pair is not reached from here.
  int Find(HWND Wnd, UINT_PTR Id) const {
    for (size_t k = 0; k < FTools.size(); ++k)
      if (FTools[k].Wnd == Wnd && FTools[k].Id == Id) return static_cast<int>(k);
    return -1;
  }
  // The tool under P (client coordinates of Wnd).
  int At(HWND Wnd, POINT P) const {
    for (size_t k = 0; k < FTools.size(); ++k) {
      const TTool& t = FTools[k];
      // Tracking tools appear on TTM_TRACKACTIVATE, not by hovering. Among the rest the first
      // match wins, so earlier tools take precedence where rectangles overlap.
      if (t.Flags & TTF_TRACK) continue;
      if (t.Flags & TTF_IDISHWND) {
        if (reinterpret_cast<HWND>(t.Id) == Wnd) return static_cast<int>(k);
      } else if (t.Wnd == Wnd && PtInRect(&t.Rect, P)) {
        return static_cast<int>(k);
      }
    }
    return -1;
  }
  // Derives all three delays from one base; a negative Ms takes the double-click time. A base of
  // 500 gives 500 to show, 5000 to stay and 100 to reshow.
  void SetDelays(int Ms) {
    int base = Ms >= 0 ? Ms : static_cast<int>(GetDoubleClickTime());
    FInitial = base;
    FAutoPop = base * 10;
    FReshow = base / 5;
  }
  // Fills the header and sends it to the tool's window. Hdr may be the first member of a larger
  // structure, through which the receiver can answer. A window that is gone gives 0.
  LRESULT NotifyTool(const TTool& T, UINT Code, NMHDR* Hdr) {
    Hdr->hwndFrom = FWnd;
    Hdr->idFrom = T.Id;
    Hdr->code = Code;
    return IsWindow(T.Wnd) ? SendMessageW(T.Wnd, WM_NOTIFY, T.Id, reinterpret_cast<LPARAM>(Hdr)) : 0;
  }
  WideString TextOf(int K);
  void ToInfo(const TTool& T, TTTOOLINFOW& I, bool WithText) const;
  void FromInfo(TTool& T, const TTTOOLINFOW& I);
  SIZE Measure(const WideString& Text);
  void Show(int K);
  void Pop();
  void Relay(const MSG& M);
  void Subclass(HWND Wnd);
  void Unsubclass(HWND Wnd);
  void Paint(HDC DC);
  static LRESULT RelayProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);

  HWND FWnd;
  std::vector<TTool> FTools;
  bool FActive = true;
  int FCurrent = -1;   // the tool shown or waited for
  bool FShown = false;
  // While set, relayed mouse messages are ignored, so hovering can't disturb a tracking tip.
  bool FTracking = false;
  POINT FTrackPos;
  int FInitial = 500, FAutoPop = 5000, FReshow = 100;
  // Tick count of the last hide; zero makes the next tip wait the full initial delay.
  DWORD FLastPop = 0;
  COLORREF FBk, FText;
  // Zero or less means a single line; a positive width turns on word wrapping.
  int FMaxWidth = -1;
  RECT FMargin{};
  HFONT FFont = nullptr;
  WideString FShownText, FTitle;
};

// Gives the stored text, or asks the tool's window for it. The request is a sent message whose
// receiver may add or remove tools, so K is checked again afterwards and FTools is indexed afresh
// instead of through t.
WideString TToolTip::TextOf(int K) {
  TTool& t = FTools[static_cast<size_t>(K)];
  if (!t.Callback) return t.Text;
  NMTTDISPINFOW d;
  d.uFlags = static_cast<int>(t.Flags);
  d.lParam = t.Param;
  d.hinst = t.Inst;
  NotifyTool(t, TTN_GETDISPINFOW, &d.hdr);
  if (static_cast<size_t>(K) >= FTools.size()) return WideString();
  WideString s;
  // A value below 65536 is a resource number, not a pointer, so it must not be read as a string.
  // In that case the text comes from szText, up to its terminator or the full array.
  if (d.lpszText && d.lpszText != LPSTR_TEXTCALLBACKW && reinterpret_cast<uintptr_t>(d.lpszText) >= 65536)
    s = d.lpszText;
  else
    s = WideString(d.szText, std::find(std::begin(d.szText), std::end(d.szText), u'\0'));
  // The receiver asked for its answer to be kept: later calls return the stored text without a
  // notification.
  if (static_cast<UINT>(d.uFlags) & TTF_DI_SETITEM) {
    FTools[static_cast<size_t>(K)].Text = s;
    FTools[static_cast<size_t>(K)].Callback = false;
  }
  return s;
}

void TToolTip::ToInfo(const TTool& T, TTTOOLINFOW& I, bool WithText) const {
  I.uFlags = T.Flags;
  I.hwnd = T.Wnd;
  I.uId = T.Id;
  I.rect = T.Rect;
  I.hinst = T.Inst;
  // A caller with the older, shorter structure has no lParam; writing it would run past the end of
  // its memory.
  if (I.cbSize > TTTOOLINFOW_V1_SIZE) I.lParam = T.Param;
  if (!WithText) return;
  if (T.Callback) {
    I.lpszText = LPSTR_TEXTCALLBACKW;
  } else if (I.lpszText && I.lpszText != LPSTR_TEXTCALLBACKW) {
    // The structure carries no buffer length, so the caller must supply room for 80 characters: at
    // most 79 are copied, plus the terminator.
    size_t n = std::min<size_t>(T.Text.size(), 79);
    std::copy_n(T.Text.data(), n, I.lpszText);
    I.lpszText[n] = 0;
  }
}

void TToolTip::FromInfo(TTool& T, const TTTOOLINFOW& I) {
  T.Flags = I.uFlags;
  T.Wnd = I.hwnd;
  T.Id = I.uId;
  T.Rect = I.rect;
  T.Inst = I.hinst;
  T.Param = I.cbSize > TTTOOLINFOW_V1_SIZE ? I.lParam : 0;
  // The callback marker is a special pointer value, so it is ruled out before the pointer is read.
  // Resource numbers give an empty text.
  T.Callback = I.lpszText == LPSTR_TEXTCALLBACKW;
  T.Text = !T.Callback && I.lpszText && reinterpret_cast<uintptr_t>(I.lpszText) >= 65536 ? WideString(I.lpszText)
                                                                                           : WideString();
}

// Computes the window size for Text. It must match Paint in font, flags and insets, or the text
// will be cut off. A text of 100 by 15 without margins gives 108 by 21; a title 15 high makes that
// 38 high.
SIZE TToolTip::Measure(const WideString& Text) {
  HDC dc = GetDC(FWnd);
  HGDIOBJ old = SelectObject(dc, ControlFont(FFont));
  // Height is filled in by DT_CALCRECT. Without a maximum width, 4096 is just a generous bound for
  // one line.
  RECT r{0, 0, FMaxWidth > 0 ? FMaxWidth : 4096, 0};
  UINT flags = DT_CALCRECT | DT_NOPREFIX | (FMaxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  DrawTextW(dc, Text.c_str(), static_cast<int>(Text.size()), &r, flags);
  int titleH = 0;
  if (!FTitle.empty()) {
    RECT t{0, 0, 4096, 0};
    DrawTextW(dc, FTitle.c_str(), static_cast<int>(FTitle.size()), &t, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    r.right = std::max(r.right, t.right);
    titleH = t.bottom + 2;
  }
  // The earlier font goes back before the DC is released.
  SelectObject(dc, old);
  ReleaseDC(FWnd, dc);
  return SIZE{r.right + 8 + FMargin.left + FMargin.right, r.bottom + titleH + 6 + FMargin.top + FMargin.bottom};
}

void TToolTip::Show(int K) {
  if (!FActive || K < 0 || static_cast<size_t>(K) >= FTools.size()) return;
  // A copy, because the notifications sent below can change FTools and invalidate a reference.
  const TTool tool = FTools[static_cast<size_t>(K)];
  // Without TTS_ALWAYSTIP, a tip stays away while the tool's top-level window is not the active
  // one.
  if (!(GetWindowLongPtrW(FWnd, GWL_STYLE) & TTS_ALWAYSTIP)) {
    HWND root = GetAncestor(tool.Wnd, GA_ROOT);
    if (root && GetActiveWindow() != root) return;
  }
  WideString text = TextOf(K);
  if (text.empty() || static_cast<size_t>(K) >= FTools.size()) {
    // The tool is remembered even with no text, so further moves over it don't restart the wait in
    // Relay.
    FCurrent = K;
    return;
  }
  FCurrent = K;
  FShownText = text;
  SIZE s = Measure(text);
  POINT at;
  // Picks the place: the tracked position, centred two pixels below the tool, or below the pointer
  // by two thirds of the cursor's height. A tool from x 100 to 200 with its bottom at 50 and a tip
  // 60 wide gives (120, 52).
  if (tool.Flags & TTF_TRACK) {
    at = FTrackPos;
  } else if (tool.Flags & TTF_CENTERTIP) {
    RECT r = tool.Rect;
    if (tool.Flags & TTF_IDISHWND) GetClientRect(reinterpret_cast<HWND>(tool.Id), &r);
    HWND w = (tool.Flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(tool.Id) : tool.Wnd;
    // Turns the two corners from client into screen coordinates, which SetWindowPos needs for a
    // top-level window.
    MapWindowPoints(w, nullptr, reinterpret_cast<POINT*>(&r), 2);
    at = POINT{(r.left + r.right - s.cx) / 2, r.bottom + 2};
  } else {
    GetCursorPos(&at);
    at.y += GetSystemMetrics(SM_CYCURSOR) * 2 / 3;
  }
  // On the screen.
  RECT work;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  if (!(tool.Flags & TTF_ABSOLUTE)) {
    // The inner maximum keeps clamp's upper bound from falling below its lower one when the tip is
    // wider than the work area.
    at.x = std::clamp(static_cast<int>(at.x), static_cast<int>(work.left), std::max(static_cast<int>(work.left), static_cast<int>(work.right - s.cx)));
    // A tip that would pass the bottom flips above the pointer. With the work area ending at 1040,
    // y 1030, a tip 21 high and a cursor of 32, the new y is 1030 - 21 - 32 = 977.
    if (at.y + s.cy > work.bottom) at.y = std::max(work.top, at.y - s.cy - GetSystemMetrics(SM_CYCURSOR));
  }
  // Placed while still hidden and before TTN_SHOW, so a receiver can move the window and the later
  // show doesn't undo it.
  SetWindowPos(FWnd, HWND_TOPMOST, at.x, at.y, s.cx, s.cy, SWP_NOACTIVATE);
  NMHDR h;
  // A receiver answering TRUE moved the window itself; it keeps that place.
  NotifyTool(tool, TTN_SHOW, &h);
  if (!IsWindow(FWnd)) return;
  FShown = true;
  ShowWindow(FWnd, SW_SHOWNOACTIVATE);
  InvalidateRect(FWnd, nullptr, TRUE);
  UpdateWindow(FWnd);
  KillTimer(FWnd, kShowTimer);
  // A tracking tip has no timeout and doesn't depend on the pointer; it stays until it is told to
  // go.
  if (!(tool.Flags & TTF_TRACK)) {
    SetTimer(FWnd, kPopTimer, static_cast<UINT>(std::max(1, FAutoPop)), nullptr);
    SetTimer(FWnd, kCheckTimer, 100, nullptr);
  }
}

// Stops the timers and hides the tip. FCurrent is left alone on purpose of the callers: after a
// timeout the same tool doesn't show again until the pointer has been elsewhere, while callers
// that need a fresh start set it to -1.
void TToolTip::Pop() {
  KillTimer(FWnd, kShowTimer);
  KillTimer(FWnd, kPopTimer);
  KillTimer(FWnd, kCheckTimer);
  if (FShown) {
    // Cleared before hiding and notifying, so a nested Pop from a handler doesn't send TTN_POP
    // twice.
    FShown = false;
    ShowWindow(FWnd, SW_HIDE);
    FLastPop = GetTickCount();
    if (FCurrent >= 0 && static_cast<size_t>(FCurrent) < FTools.size()) {
      NMHDR h;
      NotifyTool(FTools[static_cast<size_t>(FCurrent)], TTN_POP, &h);
    }
  }
  FTracking = false;
}

void TToolTip::Relay(const MSG& M) {
  if (!FActive || FTracking) return;
  switch (M.message) {
    case WM_MOUSEMOVE: {
      POINT p{GET_X_LPARAM(M.lParam), GET_Y_LPARAM(M.lParam)};
      int k = At(M.hwnd, p);
      // Still over the same tool: a running wait or a visible tip goes on undisturbed. Being over
      // no tool twice in a row falls through and does harmless work.
      if (k == FCurrent && k >= 0) return;
      bool wasShown = FShown;
      Pop();
      FCurrent = k;
      if (k < 0) return;
      // Soon after another tip went away, the next one comes quickly.
      bool quick = wasShown || (FLastPop && GetTickCount() - FLastPop < static_cast<DWORD>(FReshow * 5));
      SetTimer(FWnd, kShowTimer, static_cast<UINT>(std::max(1, quick ? FReshow : FInitial)), nullptr);
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
      // A click or wheel turn hides the tip and cancels a pending one. FCurrent stays, so the tip
      // doesn't return on this tool until the pointer has left it, and the zeroed time makes the
      // next tool wait in full.
      Pop();
      FLastPop = 0;
      return;
    default:
      return;
  }
}

// Stands in for the tool window's procedure: it passes mouse messages to the tip first, then hands
// every message on to the earlier procedure.
LRESULT TToolTip::RelayProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto tip = static_cast<HWND>(GetPropW(Wnd, kRelayProp));
  auto prev = reinterpret_cast<WNDPROC>(GetPropW(Wnd, kRelayPrevProp));
  if (tip && ((Msg >= WM_MOUSEFIRST && Msg <= WM_MOUSELAST) || Msg == WM_MOUSELEAVE)) {
    MSG m;
    m.hwnd = Wnd;
    // Leaving is relayed as a move to (-1, -1), which lies outside a rectangle with no negative
    // coordinates, so Relay finds no such tool and hides the tip.
    m.message = Msg == WM_MOUSELEAVE ? WM_MOUSEMOVE : Msg;
    m.wParam = WParam;
    m.lParam = Msg == WM_MOUSELEAVE ? MAKELONG(-1, -1) : LParam;
    SendMessageW(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  }
  // The last message a window gets. The earlier procedure is restored and the properties removed
  // here; prev was read beforehand, so the final call below still reaches it.
  if (Msg == WM_NCDESTROY && prev) {
    SetWindowLongPtrW(Wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(prev));
    RemovePropW(Wnd, kRelayProp);
    RemovePropW(Wnd, kRelayPrevProp);
  }
  return prev ? CallWindowProcW(prev, Wnd, Msg, WParam, LParam) : DefWindowProcW(Wnd, Msg, WParam, LParam);
}

void TToolTip::Subclass(HWND Wnd) {
  // A window that already relays is left as it is, even if it relays to another tip; a second hook
  // would save RelayProc as its own predecessor and never end.
  if (!IsWindow(Wnd) || GetPropW(Wnd, kRelayProp)) return;
  // Both properties must be in place before the procedure is swapped, since RelayProc reads them
  // on its first message.
  SetPropW(Wnd, kRelayProp, FWnd);
  SetPropW(Wnd, kRelayPrevProp, reinterpret_cast<HANDLE>(GetWindowLongPtrW(Wnd, GWLP_WNDPROC)));
  SetWindowLongPtrW(Wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TToolTip::RelayProc));
}

void TToolTip::Unsubclass(HWND Wnd) {
  if (!IsWindow(Wnd) || GetPropW(Wnd, kRelayProp) != FWnd) return;
  for (const TTool& t : FTools)
    if (t.Wnd == Wnd && (t.Flags & TTF_SUBCLASS)) return;
  // Only when nobody subclassed on top of us.
  if (reinterpret_cast<WNDPROC>(GetWindowLongPtrW(Wnd, GWLP_WNDPROC)) == &TToolTip::RelayProc)
    SetWindowLongPtrW(Wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(GetPropW(Wnd, kRelayPrevProp)));
  else
    return;
  // Reached after the procedure was restored. In the other case the properties stay, because
  // RelayProc is still in the chain and needs them to find its predecessor.
  RemovePropW(Wnd, kRelayProp);
  RemovePropW(Wnd, kRelayPrevProp);
}

void TToolTip::Paint(HDC DC) {
  RECT r;
  GetClientRect(FWnd, &r);
  HTHEME theme = OpenThemeData(FWnd, u"ToolTip");
  COLORREF text = FText;
  // The themed look applies while both colours equal the system's; setting either to something
  // else switches to a plain fill, so that the chosen colours are seen.
  bool customColours = FBk != GetSysColor(COLOR_INFOBK) || FText != GetSysColor(COLOR_INFOTEXT);
  if (theme && !customColours) {
    DrawThemeBackground(theme, DC, TTP_STANDARD, TTSS_NORMAL, &r, nullptr);
    GetThemeColor(theme, TTP_STANDARD, TTSS_NORMAL, TMT_TEXTCOLOR, &text);
  } else {
    FillSolid(DC, r, FBk);
    FrameSolid(DC, r, GetSysColor(COLOR_WINDOWFRAME));
  }
  if (theme) CloseThemeData(theme);
  // The same insets of 4 at the sides and 3 above and below that Measure adds.
  RECT t{r.left + 4 + FMargin.left, r.top + 3 + FMargin.top, r.right - 4 - FMargin.right, r.bottom - 3 - FMargin.bottom};
  HGDIOBJ old = SelectObject(DC, ControlFont(FFont));
  SetBkMode(DC, TRANSPARENT);
  SetTextColor(DC, text);
  if (!FTitle.empty()) {
    RECT h = t;
    int n = DrawTextW(DC, FTitle.c_str(), static_cast<int>(FTitle.size()), &h, DT_SINGLELINE | DT_NOPREFIX);
    // The title's height plus the two-pixel gap counted in Measure.
    t.top += n + 2;
  }
  DrawTextW(DC, FShownText.c_str(), static_cast<int>(FShownText.size()), &t,
            DT_NOPREFIX | (FMaxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE));
  SelectObject(DC, old);
}

LRESULT TToolTip::Proc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_PAINT:
    case WM_PRINTCLIENT: {
      TPaintScope paint(FWnd, WParam);
      Paint(paint.DC());
      return 0;
    }
    case WM_ERASEBKGND:
      // Paint covers the whole client area, so erasing first would just flicker.
      return 1;
    case WM_NCHITTEST:
      // With TTF_TRANSPARENT the tip lets the mouse through to the window beneath it.
      if (FCurrent >= 0 && static_cast<size_t>(FCurrent) < FTools.size() &&
          (FTools[static_cast<size_t>(FCurrent)].Flags & TTF_TRANSPARENT))
        return HTTRANSPARENT;
      return HTCLIENT;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
      // Over the tip itself: it goes.
      Pop();
      return 0;
    case WM_TIMER:
      if (WParam == kShowTimer) {
        // Window timers repeat until killed; this one is meant to fire once.
        KillTimer(FWnd, kShowTimer);
        Show(FCurrent);
      } else if (WParam == kPopTimer) {
        Pop();
      } else if (WParam == kCheckTimer && FCurrent >= 0 && static_cast<size_t>(FCurrent) < FTools.size()) {
        // The pointer left the tool without a message reaching us.
        const TTool& t = FTools[static_cast<size_t>(FCurrent)];
        POINT p;
        GetCursorPos(&p);
        HWND w = (t.Flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.Id) : t.Wnd;
        ScreenToClient(w, &p);
        RECT r = t.Rect;
        if (t.Flags & TTF_IDISHWND) GetClientRect(w, &r);
        if (!PtInRect(&r, p)) {
          Pop();
          // The pointer is gone, so coming back to the same tool must count as a new entry.
          FCurrent = -1;
        }
      }
      return 0;
    case WM_SETFONT:
      FFont = reinterpret_cast<HFONT>(WParam);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(FFont);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(FShownText.size());
    case WM_GETTEXT: {
      auto* b = reinterpret_cast<WideChar*>(LParam);
      if (!b || WParam == 0) return 0;
      // WParam counts the terminator: a buffer of 5 gets at most 4 characters.
      size_t n = std::min<size_t>(FShownText.size(), WParam - 1);
      std::copy_n(FShownText.data(), n, b);
      b[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_DESTROY:
      Pop();
      return 0;

    case TTM_ACTIVATE:
      FActive = WParam != 0;
      if (!FActive) Pop();
      return 0;
    case TTM_ADDTOOLW: {
      auto* i = reinterpret_cast<const TTTOOLINFOW*>(LParam);
      if (!i || i->cbSize < TTTOOLINFOW_V1_SIZE) return FALSE;
      TTool t;
      FromInfo(t, *i);
      FTools.push_back(t);
      // With TTF_IDISHWND the mouse messages go to the window named by Id, so that is the one to
      // hook.
      if (t.Flags & TTF_SUBCLASS) Subclass((t.Flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.Id) : t.Wnd);
      return TRUE;
    }
    case TTM_DELTOOLW: {
      auto* i = reinterpret_cast<const TTTOOLINFOW*>(LParam);
      int k = i ? Find(i->hwnd, i->uId) : -1;
      if (k < 0) return 0;
      if (k == FCurrent) {
        Pop();
        FCurrent = -1;
      } else if (k < FCurrent) {
        // The indices after the removed tool move down: with tool 3 current, removing tool 1 makes
        // it 2.
        --FCurrent;
      }
      TTool t = FTools[static_cast<size_t>(k)];
      // Taken out before unhooking, since Unsubclass keeps the hook while it finds a listed tool
      // that still needs it. The copy above supplies the flags and handles.
      FTools.erase(FTools.begin() + k);
      if (t.Flags & TTF_SUBCLASS) Unsubclass((t.Flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.Id) : t.Wnd);
      return 0;
    }
    case TTM_NEWTOOLRECTW: {
      auto* i = reinterpret_cast<const TTTOOLINFOW*>(LParam);
      int k = i ? Find(i->hwnd, i->uId) : -1;
      if (k >= 0) FTools[static_cast<size_t>(k)].Rect = i->rect;
      return 0;
    }
    case TTM_GETTOOLINFOW:
    case TTM_GETTEXTW: {
      auto* i = reinterpret_cast<TTTOOLINFOW*>(LParam);
      int k = i ? Find(i->hwnd, i->uId) : -1;
      if (k < 0) return FALSE;
      if (Msg == TTM_GETTOOLINFOW) {
        ToInfo(FTools[static_cast<size_t>(k)], *i, true);
      } else if (i->lpszText) {
        WideString s = TextOf(k);
        // WParam is the buffer size with the terminator; zero means the customary 80.
        size_t max = WParam ? WParam - 1 : 79;
        size_t n = std::min(s.size(), max);
        std::copy_n(s.data(), n, i->lpszText);
        i->lpszText[n] = 0;
      }
      return TRUE;
    }
    case TTM_SETTOOLINFOW: {
      auto* i = reinterpret_cast<const TTTOOLINFOW*>(LParam);
      int k = i ? Find(i->hwnd, i->uId) : -1;
      if (k >= 0) FromInfo(FTools[static_cast<size_t>(k)], *i);
      return 0;
    }
    case TTM_UPDATETIPTEXTW: {
      auto* i = reinterpret_cast<const TTTOOLINFOW*>(LParam);
      int k = i ? Find(i->hwnd, i->uId) : -1;
      if (k < 0) return 0;
      TTool& t = FTools[static_cast<size_t>(k)];
      t.Callback = i->lpszText == LPSTR_TEXTCALLBACKW;
      t.Text = !t.Callback && i->lpszText ? WideString(i->lpszText) : WideString();
      // A visible tip is measured and placed again, as the new text may need another size.
      if (FShown && k == FCurrent) Show(k);
      return 0;
    }
    case TTM_HITTESTW: {
      auto* h = reinterpret_cast<TTHITTESTINFOW*>(LParam);
      if (!h) return FALSE;
      int k = At(h->hwnd, h->pt);
      if (k < 0) return FALSE;
      // Guarantees a size ToInfo can work with; a larger one from the caller is kept, and then
      // lParam is filled too.
      h->ti.cbSize = std::max(h->ti.cbSize, TTTOOLINFOW_V1_SIZE);
      ToInfo(FTools[static_cast<size_t>(k)], h->ti, false);
      return TRUE;
    }
    case TTM_GETTOOLCOUNT:
      return static_cast<LRESULT>(FTools.size());
    case TTM_ENUMTOOLSW: {
      auto* i = reinterpret_cast<TTTOOLINFOW*>(LParam);
      if (!i || WParam >= FTools.size()) return FALSE;
      ToInfo(FTools[WParam], *i, true);
      return TRUE;
    }
    case TTM_GETCURRENTTOOLW: {
      bool has = FShown && FCurrent >= 0;
      auto* i = reinterpret_cast<TTTOOLINFOW*>(LParam);
      if (has && i) ToInfo(FTools[static_cast<size_t>(FCurrent)], *i, true);
      return has;
    }
    case TTM_RELAYEVENT:
      if (LParam) Relay(*reinterpret_cast<const MSG*>(LParam));
      return 0;
    case TTM_WINDOWFROMPOINT: {
      auto* p = reinterpret_cast<const POINT*>(LParam);
      return p ? reinterpret_cast<LRESULT>(WindowFromPoint(*p)) : 0;
    }
    case TTM_TRACKACTIVATE: {
      auto* i = reinterpret_cast<const TTTOOLINFOW*>(LParam);
      int k = i ? Find(i->hwnd, i->uId) : -1;
      if (!WParam) {
        if (k == FCurrent) Pop();
        return 0;
      }
      if (k < 0) return 0;
      Pop();
      // Set after Pop, which clears it, and before Show. Afterwards it follows FShown, so a tip
      // that failed to appear doesn't leave relayed messages blocked.
      FTracking = true;
      Show(k);
      FTracking = FShown;
      return 0;
    }
    case TTM_TRACKPOSITION:
      FTrackPos = POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      if (FShown && FTracking) SetWindowPos(FWnd, HWND_TOPMOST, FTrackPos.x, FTrackPos.y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
      return 0;
    case TTM_SETDELAYTIME: {
      // The delay is the low word read as signed, so 0xFFFF is -1 and restores the default for
      // that delay.
      int ms = static_cast<int>(static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(LParam))));
      switch (WParam) {
        case TTDT_AUTOMATIC: SetDelays(ms); break;
        case TTDT_INITIAL: FInitial = ms >= 0 ? ms : static_cast<int>(GetDoubleClickTime()); break;
        case TTDT_AUTOPOP: FAutoPop = ms >= 0 ? ms : static_cast<int>(GetDoubleClickTime()) * 10; break;
        case TTDT_RESHOW: FReshow = ms >= 0 ? ms : static_cast<int>(GetDoubleClickTime()) / 5; break;
        default: break;
      }
      return 0;
    }
    case TTM_GETDELAYTIME:
      return WParam == TTDT_AUTOPOP ? FAutoPop : WParam == TTDT_RESHOW ? FReshow : FInitial;
    case TTM_SETTIPBKCOLOR:
      FBk = static_cast<COLORREF>(WParam);
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case TTM_GETTIPBKCOLOR:
      return FBk;
    case TTM_SETTIPTEXTCOLOR:
      FText = static_cast<COLORREF>(WParam);
      InvalidateRect(FWnd, nullptr, TRUE);
      return 0;
    case TTM_GETTIPTEXTCOLOR:
      return FText;
    case TTM_SETMAXTIPWIDTH: {
      int old = FMaxWidth;
      FMaxWidth = static_cast<int>(LParam);
      return old;
    }
    case TTM_GETMAXTIPWIDTH:
      return FMaxWidth;
    case TTM_SETMARGIN:
      if (LParam) FMargin = *reinterpret_cast<const RECT*>(LParam);
      return 0;
    case TTM_GETMARGIN:
      if (LParam) *reinterpret_cast<RECT*>(LParam) = FMargin;
      return 0;
    case TTM_POP:
      Pop();
      return 0;
    case TTM_POPUP: {
      POINT p;
      GetCursorPos(&p);
      HWND w = WindowFromPoint(p);
      ScreenToClient(w, &p);
      int k = At(w, p);
      // With no tool under the pointer, the last current one is shown. The index is taken before
      // Pop and passed on explicitly.
      if (k < 0) k = FCurrent;
      Pop();
      Show(k);
      return 0;
    }
    case TTM_UPDATE:
      if (FShown) Show(FCurrent);
      return 0;
    case TTM_GETBUBBLESIZE: {
      auto* i = reinterpret_cast<const TTTOOLINFOW*>(LParam);
      int k = i ? Find(i->hwnd, i->uId) : -1;
      if (k < 0) return 0;
      SIZE s = Measure(TextOf(k));
      return MAKELONG(s.cx, s.cy);
    }
    case TTM_ADJUSTRECT: {
      auto* r = reinterpret_cast<RECT*>(LParam);
      if (!r) return FALSE;
      // Text rectangle and window rectangle: the frame and the margins.
      int dl = 4 + FMargin.left, dt = 3 + FMargin.top, dr = 4 + FMargin.right, db = 3 + FMargin.bottom;
      if (WParam) {
        r->left -= dl;
        r->top -= dt;
        r->right += dr;
        r->bottom += db;
      } else {
        r->left += dl;
        r->top += dt;
        r->right -= dr;
        r->bottom -= db;
      }
      return TRUE;
    }
    case TTM_SETTITLEW:
      FTitle = LParam ? WideString(reinterpret_cast<const WideChar*>(LParam)) : WideString();
      return TRUE;
    default:
      break;
  }
  return DefWindowProcW(FWnd, Msg, WParam, LParam);
}

// The tooltip class comes with several control groups, so asking for any of these four flags
// covers it.
TControlClass gToolTipClass(ObjectWindowClass<TToolTip>(TOOLTIPS_CLASS, CS_SAVEBITS | CS_DROPSHADOW),
                            ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES | ICC_BAR_CLASSES | ICC_TAB_CLASSES);

}  // namespace
