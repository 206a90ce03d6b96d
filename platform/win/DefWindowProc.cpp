// The default window procedure of the window system: the non-client area
// (frame, caption with its buttons, menu bar, plain scroll bars), hit codes,
// the move, size and scroll-bar tracking loops, system commands, text, icons,
// activation and cursors.
#include <algorithm>

#include "platform/win/WmInternal.h"
#include "platform/win/drivers/Driver.h"

namespace fotwin {

namespace {

// Multiplies in 64 bits so A * B cannot overflow, then rounds to the nearest whole number with
// halves going away from zero: 3 * 5 / 2 gives (15 + 1) / 2 = 8, and -15 / 2 gives -8. The
// rounding expects a positive C; a zero C gives -1 instead of a division fault.
int MulDivR(int A, int B, int C) {
  if (C == 0) return -1;
  int64_t p = static_cast<int64_t>(A) * B;
  return static_cast<int>((p + (p >= 0 ? C / 2 : -C / 2)) / C);
}

// The parts of one window at one size, filled by Layout. A part the window does not have keeps its
// empty rectangle, and the painting and hit-test code relies on that to skip it.
struct TNcLayout {
  int Border = 0;      // frame thickness
  int Edge = 0;        // client edge inside the frame
  RECT Caption{};      // window coordinates, empty without a caption
  RECT Menu{};
  RECT VScroll{}, HScroll{}, Corner{};
  RECT Client{};       // window coordinates
  RECT Close{}, Max{}, Min{}, Icon{};
  bool Thick = false;
};

// The first matching style wins. WS_CAPTION contains the WS_DLGFRAME bit, so a captioned window
// without a sizing frame gets the dialog frame, not the thin border.
int FrameOf(DWORD Style, DWORD Ex) {
  if (Style & WS_THICKFRAME) return GetSystemMetrics(SM_CXFRAME);
  if ((Style & WS_DLGFRAME) || (Ex & WS_EX_DLGMODALFRAME)) return GetSystemMetrics(SM_CXDLGFRAME);
  if (Style & WS_BORDER) return GetSystemMetrics(SM_CXBORDER);
  return 0;
}

// Cuts the window from the outside in: c starts inside the frame and shrinks as the caption, menu
// bar, edge and scroll bars each take their strip, and what is left is the client area. The order
// of the steps is therefore the order of the parts on screen. When W is a live window the callers
// hold WmLock.
TNcLayout Layout(const TWin& W, int Width, int Height) {
  TNcLayout l;
  DWORD s = W.Style, ex = W.ExStyle;
  l.Thick = (s & WS_THICKFRAME) != 0;
  l.Border = FrameOf(s, ex);
  // The client edge wins when both edge styles are set; the static edge is one pixel.
  l.Edge = (ex & WS_EX_CLIENTEDGE) ? GetSystemMetrics(SM_CXEDGE) : (ex & WS_EX_STATICEDGE) ? 1 : 0;
  RECT c{l.Border, l.Border, Width - l.Border, Height - l.Border};
  // WS_CAPTION is two bits, and one of them is WS_BORDER. Without the full comparison a window
  // with a plain border would get a caption.
  if ((s & WS_CAPTION) == WS_CAPTION) {
    int ch = GetSystemMetrics((ex & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION);
    l.Caption = RECT{c.left, c.top, c.right, c.top + ch};
    c.top += ch;
    // Buttons are placed from the right, 2 pixels inside the caption. With ch = 18 and the caption
    // ending at 300, Close is 282 to 298, Max 264 to 280 and Min 248 to 264: a gap after Close,
    // none between the other two.
    int bh = ch - 4, bw = ch - 2;
    int x = l.Caption.right - 2;
    if (s & WS_SYSMENU) {
      l.Close = RECT{x - bw, l.Caption.top + 2, x, l.Caption.top + 2 + bh};
      x -= bw + 2;
      // Either box style lays out both buttons; DrawFrameInto greys the one whose style is absent.
      if ((s & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) && !(ex & WS_EX_TOOLWINDOW)) {
        l.Max = RECT{x - bw, l.Caption.top + 2, x, l.Caption.top + 2 + bh};
        x -= bw;
        l.Min = RECT{x - bw, l.Caption.top + 2, x, l.Caption.top + 2 + bh};
      }
      if (!(ex & WS_EX_TOOLWINDOW))
        l.Icon = RECT{l.Caption.left + 2, l.Caption.top + (ch - 16) / 2, l.Caption.left + 18,
                      l.Caption.top + (ch - 16) / 2 + 16};
    }
  }
  // The bar's height is asked for the width left inside the frame, so this has to follow the
  // border step. A child window gets no menu bar here.
  if (!(s & WS_CHILD) && W.Menu) {
    int mh = MenuBarHeight(W.Handle, c.right - c.left);
    l.Menu = RECT{c.left, c.top, c.right, c.top + mh};
    c.top += mh;
  }
  // The edge encloses the scroll bars as well, so it is taken off before they are placed.
  InflateRect(&c, -l.Edge, -l.Edge);
  int vs = GetSystemMetrics(SM_CXVSCROLL), hs = GetSystemMetrics(SM_CYHSCROLL);
  bool v = (s & WS_VSCROLL) && W.Bars[SB_VERT].Shown, h = (s & WS_HSCROLL) && W.Bars[SB_HORZ].Shown;
  // A bar that does not fit in the remaining width is left out; its rectangle stays empty, so it
  // is neither drawn nor hit.
  if (v && c.right - c.left >= vs) {
    if (ex & WS_EX_LEFTSCROLLBAR) {
      l.VScroll = RECT{c.left, c.top, c.left + vs, c.bottom};
      c.left += vs;
    } else {
      l.VScroll = RECT{c.right - vs, c.top, c.right, c.bottom};
      c.right -= vs;
    }
  }
  if (h && c.bottom - c.top >= hs) {
    l.HScroll = RECT{c.left, c.bottom - hs, c.right, c.bottom};
    c.bottom -= hs;
    // The vertical bar was given the full height, so with both bars it is shortened and the square
    // below it becomes the corner. With a 200 by 100 area and bars of 16, the vertical bar ends at
    // 84, the horizontal one at x = 184, and the corner is 184 to 200 by 84 to 100.
    if (!IsRectEmpty(&l.VScroll)) {
      l.VScroll.bottom -= hs;
      l.Corner = RECT{l.VScroll.left, l.VScroll.bottom, l.VScroll.right, l.VScroll.bottom + hs};
    }
  }
  // A minimised window has an empty client area. The two lines after it keep the rectangle from
  // turning inside out when the window is smaller than its frame.
  if (s & WS_MINIMIZE) c = RECT{c.left, c.top, c.left, c.top};
  if (c.right < c.left) c.right = c.left;
  if (c.bottom < c.top) c.bottom = c.top;
  l.Client = c;
  return l;
}

// Takes the layout and the window rectangle under one lock so that they belong to the same moment.
// Returns false for an unknown window and then leaves both outputs alone. The copies may be used
// after the lock is gone.
bool LayoutOf(HWND Wnd, TNcLayout& L, RECT* WindowRect = nullptr) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) return false;
  L = Layout(*w, w->Window.right - w->Window.left, w->Window.bottom - w->Window.top);
  if (WindowRect) *WindowRect = w->Window;
  return true;
}

bool In(const RECT& R, POINT P) { return PtInRect(&R, P) != 0; }

// Turns the screen point into window coordinates and tries the parts in turn. The buttons and the
// icon lie inside the caption, so they must be tested before it. Whatever matches no part, such as
// the edge or a frame that cannot be sized, is HTBORDER.
LRESULT HitTest(HWND Wnd, POINT Screen) {
  TNcLayout l;
  RECT wr;
  if (!LayoutOf(Wnd, l, &wr)) return HTNOWHERE;
  POINT p{Screen.x - wr.left, Screen.y - wr.top};
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) return HTNOWHERE;
  if (In(l.Client, p)) return HTCLIENT;
  if (In(l.VScroll, p)) return HTVSCROLL;
  if (In(l.HScroll, p)) return HTHSCROLL;
  // On a sizing frame the square between the scroll bars works as the bottom-right corner of the
  // window.
  if (In(l.Corner, p)) return l.Thick ? HTBOTTOMRIGHT : HTGROWBOX;
  if (In(l.Close, p)) return HTCLOSE;
  if (In(l.Max, p)) return HTMAXBUTTON;
  if (In(l.Min, p)) return HTMINBUTTON;
  if (In(l.Icon, p)) return HTSYSMENU;
  if (In(l.Caption, p)) return HTCAPTION;
  if (In(l.Menu, p)) return HTMENU;
  if (l.Thick && !IsZoomed(Wnd)) {
    // Corners reach one caption height along the frame, not just its thickness, which makes them
    // easier to grab. With a corner of 19 and a border of 4, the point (10, 2) is HTTOPLEFT and
    // (40, 2) is HTTOP.
    int corner = GetSystemMetrics(SM_CYCAPTION);
    bool left = p.x < l.Border, right = p.x >= w - l.Border, top = p.y < l.Border, bottom = p.y >= h - l.Border;
    if (top || bottom) {
      if (p.x < corner) return top ? HTTOPLEFT : HTBOTTOMLEFT;
      if (p.x >= w - corner) return top ? HTTOPRIGHT : HTBOTTOMRIGHT;
      return top ? HTTOP : HTBOTTOM;
    }
    if (left || right) {
      if (p.y < corner) return left ? HTTOPLEFT : HTTOPRIGHT;
      if (p.y >= h - corner) return left ? HTBOTTOMLEFT : HTBOTTOMRIGHT;
      return left ? HTLEFT : HTRIGHT;
    }
  }
  return HTBORDER;
}

// Made once, on the first call, and shared by all captions for the life of the process, so callers
// must not delete it. If the font cannot be created the stock GUI font stands in.
HFONT CaptionFont() {
  static HFONT f = [] {
    LOGFONTW lf{};
    // A negative height asks for the character height rather than the cell height.
    lf.lfHeight = -12;
    lf.lfWeight = FW_BOLD;
    const char16_t face[] = u"Tahoma";
    std::copy(std::begin(face), std::end(face), lf.lfFaceName);
    HFONT h = CreateFontIndirectW(&lf);
    return h ? h : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  }();
  return f;
}

// Draws from a copy of the bar's state, so no lock is needed. ScrollLoop repeats the same arrow
// and thumb arithmetic to find what was pressed; change both together, or presses will miss the
// parts on screen.
void DrawScrollBar(HDC DC, const RECT& R, bool Vertical, const TScrollBarState& S) {
  if (IsRectEmpty(&R)) return;
  int len = Vertical ? R.bottom - R.top : R.right - R.left;
  // Arrows are square until the bar is shorter than two of them; then they share its length and
  // the track is empty.
  int arrow = std::min<int>(Vertical ? R.right - R.left : R.bottom - R.top, len / 2);
  RECT a1 = R, a2 = R, track = R;
  if (Vertical) {
    a1.bottom = R.top + arrow;
    a2.top = R.bottom - arrow;
    track.top = a1.bottom;
    track.bottom = a2.top;
  } else {
    a1.right = R.left + arrow;
    a2.left = R.right - arrow;
    track.left = a1.right;
    track.right = a2.left;
  }
  // There must be something to scroll: a page that covers the whole range disables the bar. With
  // Min 0, Max 99 and Page 100, 100 <= 99 fails, so the arrows are greyed and no thumb is drawn.
  bool enabled = S.Enabled && S.Max > S.Min && (S.Page == 0 || static_cast<int>(S.Page) <= S.Max - S.Min);
  UINT st = enabled ? 0u : static_cast<UINT>(DFCS_INACTIVE);
  DrawFrameControl(DC, &a1, DFC_SCROLL, (Vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT) | st);
  DrawFrameControl(DC, &a2, DFC_SCROLL, (Vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT) | st);
  // The platform takes a system colour index plus one in place of a brush; the plus one keeps
  // index 0 from looking like a null brush.
  FillRect(DC, &track, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_SCROLLBAR + 1)));
  int tl = Vertical ? track.bottom - track.top : track.right - track.left;
  int range = S.Max - S.Min + 1;
  if (!enabled || tl <= 0 || range <= 0) return;
  // The thumb is to the track as the page is to the range, but at least 8 pixels; without a page
  // it is as long as an arrow. With range 0 to 99, Page 10 and a track of 200 it is 10 * 200 / 100
  // = 20.
  int thumb = S.Page ? std::max(MulDivR(static_cast<int>(S.Page), tl, range), 8) : arrow;
  thumb = std::min(thumb, tl);
  // The number of steps from the first position to the last, a missing page counting as one. In
  // the same example span is 90, so Pos 45 puts the thumb at 45 * 180 / 90 = 90, and Pos 90 at
  // 180, right against the end of the track.
  int span = range - std::max<int>(static_cast<int>(S.Page), 1);
  int pos = span > 0 ? MulDivR(S.Pos - S.Min, tl - thumb, span) : 0;
  pos = std::clamp(pos, 0, tl - thumb);
  RECT t = track;
  if (Vertical) {
    t.top = track.top + pos;
    t.bottom = t.top + thumb;
  } else {
    t.left = track.left + pos;
    t.right = t.left + thumb;
  }
  FillRect(DC, &t, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(COLOR_BTNFACE + 1)));
  DrawEdge(DC, &t, EDGE_RAISED, BF_RECT);
}

}  // namespace

// Lays the window out at 200 by 200 or more, because at a tiny size scroll bars are dropped and
// the client area is clamped, which would give false margins. The caller holds WmLock while W is
// read.
void NcMarginsOf(const TWin& W, RECT& Margins) {
  int w = W.Window.right - W.Window.left, h = W.Window.bottom - W.Window.top;
  TNcLayout l = Layout(W, std::max(w, 200), std::max(h, 200));
  // Each field is a thickness measured from its own side, not a coordinate.
  Margins = RECT{l.Client.left, l.Client.top, std::max(w, 200) - l.Client.right, std::max(h, 200) - l.Client.bottom};
}

// Copies the layout and both bar states under one lock and draws after releasing it. DC must have
// its origin at the window's top-left, as a DCX_WINDOW one has. A bar that is absent has an empty
// rectangle and draws nothing.
void PaintScrollBars(HWND Wnd, HDC DC) {
  TNcLayout l;
  TScrollBarState v, h;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) return;
    l = Layout(*w, w->Window.right - w->Window.left, w->Window.bottom - w->Window.top);
    v = w->Bars[SB_VERT];
    h = w->Bars[SB_HORZ];
  }
  DrawScrollBar(DC, l.VScroll, true, v);
  DrawScrollBar(DC, l.HScroll, false, h);
  if (!IsRectEmpty(&l.Corner)) FillRect(DC, &l.Corner, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
}

namespace {

// Draws the whole frame into DC, a DC whose origin is the window's top-left.
void DrawFrameInto(HWND Wnd, HDC DC) {
  TNcLayout l;
  RECT wr;
  bool active;
  WideString text;
  DWORD style;
  {
    // Everything the drawing needs is copied here in one go, so the frame is painted from one
    // consistent state even if the window changes meanwhile.
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) return;
    l = Layout(*w, w->Window.right - w->Window.left, w->Window.bottom - w->Window.top);
    wr = w->Window;
    active = w->NcActive;
    text = w->Text;
    style = w->Style;
  }
  int save = SaveDC(DC);
  // The fill below covers the whole window rectangle; without this exclusion it would wipe out the
  // client area. RestoreDC at the end brings the old clip back, together with the text colour and
  // background mode.
  ExcludeClipRect(DC, l.Client.left, l.Client.top, l.Client.right, l.Client.bottom);
  RECT all{0, 0, wr.right - wr.left, wr.bottom - wr.top};
  // The border colour is laid down first over everything, and the caption, menu and bars are
  // painted on top, so this step has to stay first.
  if (l.Border > 0) {
    FillRect(DC, &all, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(
                           (active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER) + 1)));
    RECT e = all;
    if (l.Border >= 2) {
      DrawEdge(DC, &e, EDGE_RAISED, BF_RECT);
    } else {
      FrameRect(DC, &e, reinterpret_cast<HBRUSH>(COLOR_WINDOWFRAME + 1));
    }
  }
  if (!IsRectEmpty(&l.Caption)) {
    FillRect(DC, &l.Caption, reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(
                                 (active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION) + 1)));
    RECT tr = l.Caption;
    tr.left = (IsRectEmpty(&l.Icon) ? l.Caption.left : l.Icon.right) + 4;
    // The title ends before the leftmost button. Min and Max are laid out together, so Min is the
    // leftmost when it exists, then Close, then the end of the caption.
    tr.right = (IsRectEmpty(&l.Min) ? IsRectEmpty(&l.Close) ? l.Caption.right : l.Close.left : l.Min.left) - 2;
    HGDIOBJ of = SelectObject(DC, CaptionFont());
    SetBkMode(DC, TRANSPARENT);
    SetTextColor(DC, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    DrawTextW(DC, text.c_str(), static_cast<int>(text.size()), &tr,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | DT_LEFT);
    SelectObject(DC, of);
    if (!IsRectEmpty(&l.Close)) {
      RECT b = l.Close;
      DrawFrameControl(DC, &b, DFC_CAPTION, DFCS_CAPTIONCLOSE);
    }
    if (!IsRectEmpty(&l.Max)) {
      RECT b = l.Max;
      // A maximised window shows the restore picture on the same button. A button laid out for its
      // neighbour's sake is drawn inactive.
      DrawFrameControl(DC, &b, DFC_CAPTION,
                       ((style & WS_MAXIMIZE) ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX) |
                           ((style & WS_MAXIMIZEBOX) ? 0u : static_cast<UINT>(DFCS_INACTIVE)));
    }
    if (!IsRectEmpty(&l.Min)) {
      RECT b = l.Min;
      DrawFrameControl(DC, &b, DFC_CAPTION, DFCS_CAPTIONMIN | ((style & WS_MINIMIZEBOX) ? 0u : static_cast<UINT>(DFCS_INACTIVE)));
    }
  }
  if (!IsRectEmpty(&l.Menu)) PaintMenuBar(Wnd, DC, l.Menu);
  // Layout keeps no rectangle for the edge, so it is rebuilt by growing the client area and
  // stretching it over the bars. The vertical bar can be on either side, hence both the minimum on
  // the left and the maximum on the right.
  if (l.Edge) {
    RECT e = l.Client;
    InflateRect(&e, l.Edge, l.Edge);
    if (!IsRectEmpty(&l.VScroll)) {
      e.left = std::min(e.left, l.VScroll.left - l.Edge);
      e.right = std::max(e.right, l.VScroll.right + l.Edge);
    }
    if (!IsRectEmpty(&l.HScroll)) e.bottom = l.HScroll.bottom;
    e.left = std::min(e.left, l.Client.left - l.Edge);
    e.right = std::max(e.right, l.Client.right + l.Edge);
    e.bottom = std::max(e.bottom, l.Client.bottom + l.Edge);
    DrawEdge(DC, &e, l.Edge >= 2 ? EDGE_SUNKEN : BDR_SUNKENOUTER, BF_RECT);
  }
  PaintScrollBars(Wnd, DC);
  RestoreDC(DC, save);
}

}  // namespace

// A region of 0 or 1 stands for the whole frame, as with WM_NCPAINT; a larger value is a real
// region handle. That one is copied, because on the platform GetDCEx takes ownership of a region
// passed with DCX_INTERSECTRGN, and the caller's must stay its own.
void PaintFrame(HWND Wnd, HRGN Rgn) {
  HRGN clip = nullptr;
  if (reinterpret_cast<uintptr_t>(Rgn) > 1) {
    clip = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(clip, Rgn, nullptr, RGN_COPY);
  }
  HDC dc = GetDCEx(Wnd, clip, DCX_WINDOW | DCX_USESTYLE | (clip ? DCX_INTERSECTRGN : 0));
  if (!dc) return;
  DrawFrameInto(Wnd, dc);
  ReleaseDC(Wnd, dc);
}

// ---- process-wide redirection ------------------------------------------------------
namespace {

// Declared ahead because the table below takes their addresses.
int RealSetScrollInfo(HWND Wnd, int Bar, const SCROLLINFO* Info, BOOL Redraw);
BOOL RealGetScrollInfo(HWND Wnd, int Bar, SCROLLINFO* Info);
int RealSetScrollPos(HWND Wnd, int Bar, int Pos, BOOL Redraw);
BOOL RealSetScrollRange(HWND Wnd, int Bar, int Min, int Max, BOOL Redraw);

// The public scroll functions at the end call through these slots, which start at the real
// implementations. PatchImports swaps a slot to redirect the callers of that function in the whole
// process.
struct TImports {
  decltype(&RealSetScrollInfo) SetScrollInfo = &RealSetScrollInfo;
  decltype(&RealGetScrollInfo) GetScrollInfo = &RealGetScrollInfo;
  decltype(&RealSetScrollPos) SetScrollPos = &RealSetScrollPos;
  decltype(&RealSetScrollRange) SetScrollRange = &RealSetScrollRange;
} gImports;

// Paints straight away instead of invalidating. It must run after the state change is stored,
// since PaintScrollBars reads the state afresh.
void RedrawBars(HWND Wnd) {
  if (!IsWindowVisible(Wnd)) return;
  HDC dc = GetDCEx(Wnd, nullptr, DCX_WINDOW);
  if (!dc) return;
  PaintScrollBars(Wnd, dc);
  ReleaseDC(Wnd, dc);
}

// The caller must hold WmLock and drop the pointer before releasing it, as it points into the
// window's own record. Any bar other than the window's two, such as SB_CTL, gives nullptr.
TScrollBarState* BarOf(HWND Wnd, int Bar) {
  TWin* w = Win(Wnd);
  if (!w || (Bar != SB_HORZ && Bar != SB_VERT)) return nullptr;
  return &w->Bars[Bar];
}

// Stores the fields named in the mask and returns the position that results, which may differ from
// the one asked for. Range, page and position are handled in this order because each is limited by
// the one before.
int RealSetScrollInfo(HWND Wnd, int Bar, const SCROLLINFO* Info, BOOL Redraw) {
  if (!Info) return 0;
  int pos;
  {
    TWmGuard g(WmLock());
    TScrollBarState* b = BarOf(Wnd, Bar);
    if (!b) return 0;
    if (Info->fMask & SIF_RANGE) {
      b->Min = Info->nMin;
      // A maximum below the minimum is raised to it, so the range holds at least one position.
      b->Max = std::max(Info->nMax, Info->nMin);
    }
    if (Info->fMask & SIF_PAGE) b->Page = std::min<UINT>(Info->nPage, static_cast<UINT>(b->Max - b->Min + 1));
    if (Info->fMask & SIF_POS) b->Pos = Info->nPos;
    // The last position still shows a full page: with Max 99 and Page 10, top is 99 - 9 = 90, so a
    // request for 95 is stored as 90. This runs for any mask, so shrinking the range alone also
    // pulls the position in.
    int top = b->Max - std::max<int>(static_cast<int>(b->Page) - 1, 0);
    // A range set without SIF_PAGE can leave an old page larger than the range, putting top below
    // Min. The inner maximum keeps the upper limit from falling under the lower one, which
    // std::clamp does not allow.
    b->Pos = std::clamp(b->Pos, b->Min, std::max(top, b->Min));
    pos = b->Pos;
  }
  // Outside the locked block, since painting takes the lock for itself.
  if (Redraw) RedrawBars(Wnd);
  return pos;
}

// Writes just the fields named in the mask and leaves the others as the caller had them. The
// tracking position is the one ScrollLoop stores during a thumb drag.
BOOL RealGetScrollInfo(HWND Wnd, int Bar, SCROLLINFO* Info) {
  if (!Info) return FALSE;
  TWmGuard g(WmLock());
  TScrollBarState* b = BarOf(Wnd, Bar);
  if (!b) return FALSE;
  if (Info->fMask & SIF_RANGE) {
    Info->nMin = b->Min;
    Info->nMax = b->Max;
  }
  if (Info->fMask & SIF_PAGE) Info->nPage = b->Page;
  if (Info->fMask & SIF_POS) Info->nPos = b->Pos;
  if (Info->fMask & SIF_TRACKPOS) Info->nTrackPos = b->TrackPos;
  return TRUE;
}

// Returns the position from before the change, unlike RealSetScrollInfo, which returns the new
// one. The new value goes through that function so that it is limited in the same way.
int RealSetScrollPos(HWND Wnd, int Bar, int Pos, BOOL Redraw) {
  int old;
  {
    TWmGuard g(WmLock());
    TScrollBarState* b = BarOf(Wnd, Bar);
    if (!b) return 0;
    old = b->Pos;
  }
  SCROLLINFO si;
  si.fMask = SIF_POS;
  si.nPos = Pos;
  RealSetScrollInfo(Wnd, Bar, &si, Redraw);
  return old;
}

// The result of the inner call is not passed on, so TRUE comes back for an unknown window too.
BOOL RealSetScrollRange(HWND Wnd, int Bar, int Min, int Max, BOOL Redraw) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE;
  si.nMin = Min;
  si.nMax = Max;
  RealSetScrollInfo(Wnd, Bar, &si, Redraw);
  return TRUE;
}

}  // namespace

// Gives the address that sits in the table for a public function. Code that redirects a function
// and wants to call the original needs this address: the public one goes through the slot and
// would lead back into the replacement. Functions without a slot come back unchanged.
void* ResolveImport(void* Function) {
  if (Function == reinterpret_cast<void*>(&::SetScrollInfo)) return reinterpret_cast<void*>(&RealSetScrollInfo);
  if (Function == reinterpret_cast<void*>(&::GetScrollInfo)) return reinterpret_cast<void*>(&RealGetScrollInfo);
  if (Function == reinterpret_cast<void*>(&::SetScrollPos)) return reinterpret_cast<void*>(&RealSetScrollPos);
  if (Function == reinterpret_cast<void*>(&::SetScrollRange)) return reinterpret_cast<void*>(&RealSetScrollRange);
  if (Function == reinterpret_cast<void*>(&::DispatchMessageW)) return reinterpret_cast<void*>(&RealDispatchMessage);
  return Function;
}

// Puts Replacement into the slots that now hold Target and returns how many changed, 0 when none
// matched. Target has to be the address from ResolveImport or an earlier replacement, since slots
// do not hold the public functions. Swapping the two arguments undoes a patch. The signature is
// not checked, so Replacement must match the slot's type.
int PatchImports(void* Target, void* Replacement) {
  int n = 0;
  auto patch = [&](auto& Slot) {
    if (reinterpret_cast<void*>(Slot) == Target) {
      Slot = reinterpret_cast<std::remove_reference_t<decltype(Slot)>>(Replacement);
      ++n;
    }
  };
  patch(gImports.SetScrollInfo);
  patch(gImports.GetScrollInfo);
  patch(gImports.SetScrollPos);
  patch(gImports.SetScrollRange);
  // The message dispatch slot is kept elsewhere and reached through a pointer, but it is patched
  // and counted like the others.
  patch(*DispatchMessageEntry());
  return n;
}

// ---- loops ------------------------------------------------------------------------------
namespace {

// Pumps one message for a modal loop; false when WM_QUIT came (it is posted again).
bool PumpOne(MSG& M) {
  if (!GetMessageW(&M, nullptr, 0, 0)) {
    // Posting it again lets the outer message loop end too, with the same exit code.
    PostQuitMessage(static_cast<int>(M.wParam));
    return false;
  }
  return true;
}

// Runs until the button is released, Escape is pressed or the program quits. HTCAPTION moves the
// window; other codes drag the matching sides. Each step is worked out from the starting rectangle
// and cursor, not from the step before, so limits and changes made by the window do not add up
// over the drag.
void MoveSizeLoop(HWND Wnd, LRESULT Hit) {
  bool move = Hit == HTCAPTION;
  RECT start;
  GetWindowRect(Wnd, &start);
  POINT from;
  GetCursorPos(&from);
  SendMessageW(Wnd, WM_ENTERSIZEMOVE, 0, 0);
  SetCapture(Wnd);
  HWND parent = GetAncestor(Wnd, GA_PARENT);
  // SetWindowPos takes a child's position in its parent's client coordinates, while the loop works
  // in screen coordinates. That is why both calls below convert the corner first.
  bool child = (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CHILD) != 0;
  MSG m;
  for (;;) {
    if (!PumpOne(m)) break;
    // Escape puts back the position and size from before the drag.
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) {
      POINT o{start.left, start.top};
      if (child) ScreenToClient(parent, &o);
      SetWindowPos(Wnd, nullptr, o.x, o.y, start.right - start.left, start.bottom - start.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      break;
    }
    if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) break;
    if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
      // The release may have gone elsewhere; a move with the button already up ends the drag
      // instead of leaving the window stuck to the cursor.
      if (!(GetKeyState(VK_LBUTTON) & 0x8000)) break;
      POINT now;
      GetCursorPos(&now);
      int dx = now.x - from.x, dy = now.y - from.y;
      RECT r = start;
      if (move) {
        OffsetRect(&r, dx, dy);
        // The window may alter r through this pointer, for instance to snap it; the altered
        // rectangle is what gets applied.
        SendMessageW(Wnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
      } else {
        if (Hit == HTLEFT || Hit == HTTOPLEFT || Hit == HTBOTTOMLEFT) r.left += dx;
        if (Hit == HTRIGHT || Hit == HTTOPRIGHT || Hit == HTBOTTOMRIGHT || Hit == HTGROWBOX) r.right += dx;
        if (Hit == HTTOP || Hit == HTTOPLEFT || Hit == HTTOPRIGHT) r.top += dy;
        if (Hit == HTBOTTOM || Hit == HTBOTTOMLEFT || Hit == HTBOTTOMRIGHT || Hit == HTGROWBOX) r.bottom += dy;
        // The system limits are the defaults, and the window may replace them in its answer before
        // the size is clamped.
        MINMAXINFO mm{};
        mm.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
        mm.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
        SendMessageW(Wnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
        int cw = std::clamp<int>(r.right - r.left, mm.ptMinTrackSize.x, mm.ptMaxTrackSize.x);
        int ch = std::clamp<int>(r.bottom - r.top, mm.ptMinTrackSize.y, mm.ptMaxTrackSize.y);
        // When a limit applies, the dragged side gives way and the opposite one stays put.
        // Dragging the left side of 100 to 300 by 150 leaves a width of 50; with a minimum of 112
        // the left side becomes 300 - 112 = 188.
        if (r.left != start.left) r.left = r.right - cw; else r.right = r.left + cw;
        if (r.top != start.top) r.top = r.bottom - ch; else r.bottom = r.top + ch;
        SendMessageW(Wnd, WM_SIZING, static_cast<WPARAM>(Hit - HTLEFT + 1), reinterpret_cast<LPARAM>(&r));
      }
      POINT o{r.left, r.top};
      if (child) ScreenToClient(parent, &o);
      // A move passes SWP_NOSIZE, so a size changed in WM_MOVING has no effect.
      SetWindowPos(Wnd, nullptr, o.x, o.y, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE | (move ? SWP_NOSIZE : 0));
      continue;
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // A handler may have given the capture to another window during the loop, and that one must keep
  // it.
  if (GetCapture() == Wnd) ReleaseCapture();
  SendMessageW(Wnd, WM_EXITSIZEMOVE, 0, 0);
}

constexpr UINT_PTR kScrollTimer = 0xFFFE;

// The plain scroll bar's tracking: arrows and pages repeat, the thumb tracks.
void ScrollLoop(HWND Wnd, int Bar, POINT Screen) {
  // Copies the bar's geometry and state at the press and works with them for the whole drag, so
  // changes made by the window while it scrolls do not shift the thumb under the cursor.
  TNcLayout l;
  RECT wr;
  if (!LayoutOf(Wnd, l, &wr)) return;
  RECT r = Bar == SB_VERT ? l.VScroll : l.HScroll;
  bool vert = Bar == SB_VERT;
  // The distance from the start of the bar along its direction, which lets one set of sums serve
  // both bars.
  int along = vert ? Screen.y - wr.top - r.top : Screen.x - wr.left - r.left;
  int len = vert ? r.bottom - r.top : r.right - r.left;
  int arrow = std::min<int>(vert ? r.right - r.left : r.bottom - r.top, len / 2);
  TScrollBarState s;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) return;
    s = w->Bars[Bar];
  }
  int track = len - 2 * arrow;
  int range = s.Max - s.Min + 1;
  int thumb = s.Page ? std::max(MulDivR(static_cast<int>(s.Page), track, range), 8) : arrow;
  thumb = std::min(thumb, std::max(track, 0));
  int span = range - std::max<int>(static_cast<int>(s.Page), 1);
  int tpos = span > 0 ? MulDivR(s.Pos - s.Min, track - thumb, span) : 0;
  UINT msg = vert ? WM_VSCROLL : WM_HSCROLL;
  int code;
  // Example: a bar 200 long with arrows of 16 has a track of 168. With range 0 to 99, Page 10 and
  // Pos 45 the thumb is 17 long and tpos is 76, so it covers 92 to 109. A press at 50 pages up, at
  // 100 drags the thumb, at 120 pages down and at 184 steps down a line.
  if (along < arrow) code = SB_LINEUP;
  else if (along >= len - arrow) code = SB_LINEDOWN;
  else if (along < arrow + tpos) code = SB_PAGEUP;
  else if (along >= arrow + tpos + thumb) code = SB_PAGEDOWN;
  else code = SB_THUMBTRACK;
  SetCapture(Wnd);
  MSG m;
  if (code != SB_THUMBTRACK) {
    // The repeat starts counting with the press.
    SetTimer(Wnd, kScrollTimer, GetCaretBlinkTime(), nullptr);
    // The first step happens at once, without waiting for the timer.
    SendMessageW(Wnd, msg, static_cast<WPARAM>(code), 0);
  }
  int last = s.Pos;
  while (PumpOne(m)) {
    if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) break;
    if (m.message == WM_TIMER && m.hwnd == Wnd && m.wParam == kScrollTimer) {
      // Setting the same timer id again replaces the first, longer delay by the 50 ms repeat rate.
      SetTimer(Wnd, kScrollTimer, 50, nullptr);
      SendMessageW(Wnd, msg, static_cast<WPARAM>(code), 0);
      continue;
    }
    if (code == SB_THUMBTRACK && (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE)) {
      POINT now;
      GetCursorPos(&now);
      int at = vert ? now.y - wr.top - r.top : now.x - wr.left - r.left;
      // Adding the cursor's travel to the thumb's starting place keeps the thumb under the point
      // where it was grabbed.
      int px = std::clamp(tpos + at - along, 0, std::max(track - thumb, 0));
      // The reverse of the tpos sum above. In the example the thumb has 151 pixels to travel:
      // dragged 30 pixels from 76, px is 106 and the position 106 * 90 / 151, rounded to 63. When
      // there is no room to travel the position stays at the minimum.
      int pos = track - thumb > 0 ? s.Min + MulDivR(px, span, track - thumb) : s.Min;
      if (pos != last) {
        last = pos;
        {
          TWmGuard g(WmLock());
          // The window is looked up again, as a handler may have destroyed it since the last step.
          // The full position is stored before the message goes out because the message carries
          // just 16 bits of it; a handler reads the rest with SIF_TRACKPOS.
          if (TWin* w = Win(Wnd)) w->Bars[Bar].TrackPos = pos;
        }
        SendMessageW(Wnd, msg, MAKELONG(SB_THUMBTRACK, pos), 0);
      }
      continue;
    }
    if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  KillTimer(Wnd, kScrollTimer);
  // Sent even when the thumb did not move, with the starting position. SB_ENDSCROLL follows as the
  // last notice for the arrows, pages and thumb alike.
  if (code == SB_THUMBTRACK) SendMessageW(Wnd, msg, MAKELONG(SB_THUMBPOSITION, last), 0);
  SendMessageW(Wnd, msg, SB_ENDSCROLL, 0);
  if (GetCapture() == Wnd) ReleaseCapture();
}

// A press on a caption button: pressed while the cursor stays on it.
bool TrackButton(HWND Wnd, LRESULT Hit) {
  SetCapture(Wnd);
  MSG m;
  bool inside = true;
  while (PumpOne(m)) {
    if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) {
      POINT p;
      GetCursorPos(&p);
      // What counts is where the button comes up, so the user can slide off a button to call the
      // press off.
      inside = HitTest(Wnd, p) == Hit;
      break;
    }
    if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (GetCapture() == Wnd) ReleaseCapture();
  return inside;
}

// Picks the arrow for the direction in which the side or corner moves; opposite corners share one
// cursor. Other codes get the plain arrow.
HCURSOR CursorForHit(LRESULT Hit) {
  uintptr_t id = IDC_ARROW;
  switch (Hit) {
    case HTLEFT: case HTRIGHT: id = IDC_SIZEWE; break;
    case HTTOP: case HTBOTTOM: id = IDC_SIZENS; break;
    case HTTOPLEFT: case HTBOTTOMRIGHT: id = IDC_SIZENWSE; break;
    case HTTOPRIGHT: case HTBOTTOMLEFT: id = IDC_SIZENESW; break;
    default: break;
  }
  return LoadCursorW(nullptr, MAKEINTRESOURCEW(id));
}

// The key (VK_MENU or VK_F10) whose release opens the menu bar; any other
// key pressed meanwhile clears it.
thread_local int tMenuKey = 0;

}  // namespace

// Window state is read and changed under WmLock, while messages are sent and frames painted mostly
// after the inner block has released it, since handlers can call back into this code. Keep that
// split when adding a case. Handled tells the caller whether a result of 0 is a real answer.
LRESULT DefWindowProcExt(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, bool& Handled) {
  Handled = true;
  switch (Msg) {
    // TRUE is needed for the creation to go on; 0 would cancel it.
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTW*>(LParam);
      TWmGuard g(WmLock());
      if (TWin* w = Win(Wnd); w && cs && cs->lpszName) w->Text = cs->lpszName;
      return TRUE;
    }
    // The rectangle comes in as the window's and goes out as the client's, in the same
    // coordinates. With a non-zero WParam the platform passes a larger structure whose first
    // member is that rectangle, so one cast serves both forms. Layout needs just the size, hence
    // the shift back afterwards.
    case WM_NCCALCSIZE: {
      RECT* r = reinterpret_cast<RECT*>(LParam);
      if (!r) return 0;
      TWmGuard g(WmLock());
      TWin* w = Win(Wnd);
      if (!w) return 0;
      TNcLayout l = Layout(*w, r->right - r->left, r->bottom - r->top);
      RECT c = l.Client;
      OffsetRect(&c, r->left, r->top);
      *r = c;
      return 0;
    }
    case WM_NCHITTEST: return HitTest(Wnd, POINT{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)});
    case WM_NCPAINT:
      if (IsWindowVisible(Wnd)) PaintFrame(Wnd, reinterpret_cast<HRGN>(WParam));
      return 0;
    // The flag selects the caption and border colours in DrawFrameInto, so it must be set before
    // the repaint. TRUE lets the change of activation proceed.
    case WM_NCACTIVATE: {
      {
        TWmGuard g(WmLock());
        if (TWin* w = Win(Wnd)) w->NcActive = WParam != 0;
      }
      if (IsWindowVisible(Wnd)) PaintFrame(Wnd, reinterpret_cast<HRGN>(1));
      return TRUE;
    }
    case WM_ERASEBKGND: {
      HANDLE brush;
      {
        TWmGuard g(WmLock());
        TWin* w = Win(Wnd);
        brush = w ? w->ClassBrush : nullptr;
      }
      // A result of 0 reports the background as not erased, and the window has to paint it itself.
      if (!brush) return 0;
      RECT r;
      GetClientRect(Wnd, &r);
      FillRect(reinterpret_cast<HDC>(WParam), &r, static_cast<HBRUSH>(brush));
      return 1;
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The empty pair marks the window as painted; without it WM_PAINT would keep coming.
      BeginPaint(Wnd, &ps);
      EndPaint(Wnd, &ps);
      return 0;
    }
    case WM_PRINT: {
      HDC dc = reinterpret_cast<HDC>(WParam);
      if ((LParam & PRF_CHECKVISIBLE) && !IsWindowVisible(Wnd)) return 0;
      TNcLayout l;
      if (!LayoutOf(Wnd, l)) return 0;
      if (LParam & PRF_NONCLIENT) DrawFrameInto(Wnd, dc);
      int save = SaveDC(dc);
      // The frame is drawn with the window's corner as origin. From here on the origin is the
      // client's corner, with a clip so that contents cannot run over the frame.
      OffsetViewportOrgEx(dc, l.Client.left, l.Client.top, nullptr);
      IntersectClipRect(dc, 0, 0, l.Client.right - l.Client.left, l.Client.bottom - l.Client.top);
      if (LParam & PRF_ERASEBKGND) SendMessageW(Wnd, WM_ERASEBKGND, WParam, 0);
      if (LParam & PRF_CLIENT) SendMessageW(Wnd, WM_PRINTCLIENT, WParam, LParam);
      if (LParam & PRF_CHILDREN) {
        auto kids = ZOrder(Wnd);
        // The list is walked backwards so that its first window is drawn last, over the others.
        for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
          if (!IsWindowVisible(*it)) continue;
          RECT cr;
          GetWindowRect(*it, &cr);
          POINT o{cr.left, cr.top};
          ScreenToClient(Wnd, &o);
          int s2 = SaveDC(dc);
          OffsetViewportOrgEx(dc, o.x, o.y, nullptr);
          // The child is asked for its frame, background and contents whatever the caller chose.
          // PRF_CHILDREN is still in LParam, so its own children follow in the same way. The saved
          // DC state is put back after each child so that origins do not add up.
          SendMessageW(*it, WM_PRINT, WParam, LParam | PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
          RestoreDC(dc, s2);
        }
      }
      RestoreDC(dc, save);
      return 0;
    }
    case WM_PRINTCLIENT: return 0;
    case WM_SETREDRAW: {
      DWORD style = static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE));
      {
        TWmGuard g(WmLock());
        if (TWin* w = Win(Wnd)) w->Redraw = WParam != 0;
      }
      // As on the platform, the visible bit follows the redraw state.
      DWORD ns = WParam ? style | WS_VISIBLE : style & ~WS_VISIBLE;
      // Because the bit simply follows WParam, turning redraw on also sets WS_VISIBLE on a window
      // that was hidden before.
      if (ns != style) SetStyleQuiet(Wnd, ns);
      return 0;
    }
    case WM_GETTEXT: {
      auto* buf = reinterpret_cast<WideChar*>(LParam);
      // A zero size must stop here, or WParam - 1 below would wrap round to a huge count.
      if (!buf || WParam == 0) return 0;
      TWmGuard g(WmLock());
      TWin* w = Win(Wnd);
      if (!w) return 0;
      // WParam counts the closing zero: for "Hello" and a size of 4, three characters and a zero
      // are written and 3 is returned.
      size_t n = std::min(w->Text.size(), static_cast<size_t>(WParam - 1));
      std::copy_n(w->Text.data(), n, buf);
      buf[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      TWmGuard g(WmLock());
      TWin* w = Win(Wnd);
      return w ? static_cast<LRESULT>(w->Text.size()) : 0;
    }
    case WM_SETTEXT: {
      // Both answers are taken under the lock and acted on after it is released.
      bool caption, topLevel;
      {
        TWmGuard g(WmLock());
        TWin* w = Win(Wnd);
        if (!w) return FALSE;
        w->Text = LParam ? reinterpret_cast<const WideChar*>(LParam) : u"";
        caption = (w->Style & WS_CAPTION) == WS_CAPTION;
        topLevel = !(w->Style & WS_CHILD);
      }
      // A top-level window's text is its name on the display as well.
      if (topLevel) Driver()->WindowsChanged();
      // The frame shows the new text at once, but only while the window is visible.
      if (caption && (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_VISIBLE) && IsWindowVisible(Wnd))
        PaintFrame(Wnd, reinterpret_cast<HRGN>(1));
      return TRUE;
    }
    case WM_SETICON: {
      HICON old;
      bool visible;
      {
        TWmGuard g(WmLock());
        TWin* w = Win(Wnd);
        if (!w) return 0;
        // Anything but ICON_BIG means the small icon. The previous handle goes back to the sender
        // and is not destroyed here.
        HICON& slot = WParam == ICON_BIG ? w->IconBig : w->IconSmall;
        old = slot;
        slot = reinterpret_cast<HICON>(LParam);
        visible = (w->Style & WS_VISIBLE) && (w->Style & WS_CAPTION) == WS_CAPTION;
      }
      if (visible && IsWindowVisible(Wnd)) PaintFrame(Wnd, reinterpret_cast<HRGN>(1));
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
      TWmGuard g(WmLock());
      TWin* w = Win(Wnd);
      if (!w) return 0;
      return reinterpret_cast<LRESULT>(WParam == ICON_BIG ? w->IconBig : w->IconSmall);
    }
    case WM_SETFONT: {
      TWmGuard g(WmLock());
      // The handle is kept as given for WM_GETFONT, and nothing is repainted.
      if (TWin* w = Win(Wnd)) w->Font = reinterpret_cast<HFONT>(WParam);
      return 0;
    }
    case WM_GETFONT: {
      TWmGuard g(WmLock());
      TWin* w = Win(Wnd);
      return w ? reinterpret_cast<LRESULT>(w->Font) : 0;
    }
    // WM_MOVE and WM_SIZE are produced here, so a window that handles this message without passing
    // it on gets neither from this code.
    case WM_WINDOWPOSCHANGED: {
      auto* p = reinterpret_cast<WINDOWPOS*>(LParam);
      if (!p) return 0;
      RECT cr;
      GetClientRect(Wnd, &cr);
      POINT o{0, 0};
      ClientToScreen(Wnd, &o);
      // A child reports its client corner relative to its parent, a top-level window in screen
      // coordinates.
      if (HWND parent = GetAncestor(Wnd, GA_PARENT); parent && (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CHILD))
        ScreenToClient(parent, &o);
      // A frame change can shift or resize the client area while the window stays where it is, so
      // it triggers both messages in spite of the no-move and no-size flags.
      if (!(p->flags & SWP_NOMOVE) || (p->flags & SWP_FRAMECHANGED)) SendMessageW(Wnd, WM_MOVE, 0, MAKELONG(o.x, o.y));
      if (!(p->flags & SWP_NOSIZE) || (p->flags & SWP_FRAMECHANGED)) {
        WPARAM kind = IsIconic(Wnd) ? SIZE_MINIMIZED : IsZoomed(Wnd) ? SIZE_MAXIMIZED : SIZE_RESTORED;
        SendMessageW(Wnd, WM_SIZE, kind, MAKELONG(cr.right, cr.bottom));
      }
      return 0;
    }
    case WM_ACTIVATE:
      if (LOWORD(WParam) != WA_INACTIVE && !IsIconic(Wnd)) {
        HWND f = GetFocus();
        // Focus already on the window or one of its descendants is left alone, so activating a
        // window does not take it from the control that has it.
        if (!f || (f != Wnd && !IsChild(Wnd, f))) SetFocus(Wnd);
      }
      return 0;
    case WM_MOUSEACTIVATE: {
      if (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CHILD) {
        HWND parent = GetAncestor(Wnd, GA_PARENT);
        // The parent decides first, and a non-zero answer from it is final. Parents that end up
        // here ask theirs in turn.
        LRESULT r = SendMessageW(parent, WM_MOUSEACTIVATE, WParam, LParam);
        if (r) return r;
      }
      return (GetWindowLongPtrW(Wnd, GWL_EXSTYLE) & WS_EX_NOACTIVATE) ? MA_NOACTIVATE : MA_ACTIVATE;
    }
    case WM_SETCURSOR: {
      // The code is sign-extended because HTERROR is negative and would not compare equal as a
      // plain 16-bit value.
      LRESULT hit = static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(LParam)));
      if ((GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CHILD) && hit != HTERROR) {
        HWND parent = GetAncestor(Wnd, GA_PARENT);
        // Parents get the first say; TRUE means one of them has set the cursor and this window
        // must not replace it.
        if (SendMessageW(parent, WM_SETCURSOR, WParam, LParam)) return TRUE;
      }
      if (hit == HTCLIENT) {
        HCURSOR c;
        {
          TWmGuard g(WmLock());
          TWin* w = Win(Wnd);
          c = w ? w->ClassCursor : nullptr;
        }
        // Without a class cursor the current one stays, which leaves the choice to the window.
        if (c) SetCursor(c);
        return FALSE;
      }
      SetCursor(CursorForHit(hit));
      return FALSE;
    }
    // Presses on the frame mostly become WM_SYSCOMMAND messages sent back to the window, so it can
    // catch or refuse the command before the default runs. The low four bits carry the detail.
    case WM_NCLBUTTONDOWN: {
      LRESULT hit = static_cast<LRESULT>(WParam);
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      switch (hit) {
        case HTCAPTION:
          // The window is activated before the loop starts, since the loop does not return until
          // the drag ends.
          if (!(GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CHILD)) SetActiveWindow(Wnd);
          if (!IsZoomed(Wnd)) SendMessageW(Wnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, LParam);
          return 0;
        case HTLEFT: case HTRIGHT: case HTTOP: case HTBOTTOM: case HTTOPLEFT: case HTTOPRIGHT:
        case HTBOTTOMLEFT: case HTBOTTOMRIGHT: case HTGROWBOX:
          // The sides are numbered from 1 in the order of the hit codes: HTLEFT gives 1 and HTTOP
          // gives 3. The size box uses 8, the number of the bottom-right corner.
          SendMessageW(Wnd, WM_SYSCOMMAND, SC_SIZE + (hit == HTGROWBOX ? 8 : hit - HTLEFT + 1), LParam);
          return 0;
        case HTVSCROLL: SendMessageW(Wnd, WM_SYSCOMMAND, SC_VSCROLL | hit, LParam); return 0;
        case HTHSCROLL: SendMessageW(Wnd, WM_SYSCOMMAND, SC_HSCROLL | hit, LParam); return 0;
        case HTCLOSE: case HTMINBUTTON: case HTMAXBUTTON:
          if (TrackButton(Wnd, hit)) {
            WPARAM cmd = hit == HTCLOSE ? SC_CLOSE : hit == HTMINBUTTON ? SC_MINIMIZE
                         : IsZoomed(Wnd) ? SC_RESTORE : SC_MAXIMIZE;
            SendMessageW(Wnd, WM_SYSCOMMAND, cmd, LParam);
          }
          return 0;
        case HTSYSMENU: SendMessageW(Wnd, WM_SYSCOMMAND, SC_MOUSEMENU | HTSYSMENU, LParam); return 0;
        case HTMENU: MenuBarClick(Wnd, p); return 0;
        default: return 0;
      }
    }
    case WM_NCLBUTTONDBLCLK:
      if (WParam == HTCAPTION && (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_MAXIMIZEBOX))
        SendMessageW(Wnd, WM_SYSCOMMAND, IsZoomed(Wnd) || IsIconic(Wnd) ? SC_RESTORE : SC_MAXIMIZE, LParam);
      if (WParam == HTSYSMENU) SendMessageW(Wnd, WM_SYSCOMMAND, SC_CLOSE, LParam);
      return 0;
    case WM_NCRBUTTONUP:
      if (WParam == HTCAPTION || WParam == HTSYSMENU)
        ShowSystemMenu(Wnd, GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam));
      return 0;
    case WM_RBUTTONUP: {
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      // WM_RBUTTONUP comes in client coordinates, while WM_CONTEXTMENU carries screen ones.
      ClientToScreen(Wnd, &p);
      SendMessageW(Wnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Wnd), MAKELONG(p.x, p.y));
      return 0;
    }
    case WM_CONTEXTMENU:
      // Goes up from child to parent with WParam unchanged, so an ancestor can still tell which
      // window was clicked.
      if (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CHILD)
        return SendMessageW(GetAncestor(Wnd, GA_PARENT), WM_CONTEXTMENU, WParam, LParam);
      return 0;
    case WM_SYSCOMMAND: {
      // The low four bits are a detail and not part of the command; comparing WParam unmasked
      // would miss SC_MOVE | HTCAPTION, for example.
      WPARAM cmd = WParam & 0xFFF0;
      POINT p{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      switch (cmd) {
        case SC_CLOSE: SendMessageW(Wnd, WM_CLOSE, 0, 0); return 0;
        case SC_MINIMIZE: ShowWindow(Wnd, SW_MINIMIZE); return 0;
        case SC_MAXIMIZE: ShowWindow(Wnd, SW_MAXIMIZE); return 0;
        case SC_RESTORE: ShowWindow(Wnd, SW_RESTORE); return 0;
        case SC_MOVE: MoveSizeLoop(Wnd, HTCAPTION); return 0;
        case SC_SIZE: {
          // Undoes the numbering of WM_NCLBUTTONDOWN: 1 becomes HTLEFT, 3 HTTOP, and 8 the size
          // box, which drags the right and bottom sides. A command with no side, 0, sizes from the
          // bottom-right.
          LRESULT hit = (WParam & 0xF) == 8 ? HTGROWBOX : static_cast<LRESULT>((WParam & 0xF) + HTLEFT - 1);
          if ((WParam & 0xF) == 0) hit = HTBOTTOMRIGHT;
          MoveSizeLoop(Wnd, hit);
          return 0;
        }
        case SC_VSCROLL: ScrollLoop(Wnd, SB_VERT, p); return 0;
        case SC_HSCROLL: ScrollLoop(Wnd, SB_HORZ, p); return 0;
        case SC_KEYMENU:
          // Alt with the space bar asks for the system menu and so falls through to it.
          if (LParam != u' ') {
            // Alt alone, F10 or Alt with a mnemonic: the menu bar.
            MenuBarKey(Wnd, static_cast<WideChar>(LParam));
            return 0;
          }
          [[fallthrough]];
        case SC_MOUSEMENU: {
          RECT wr;
          GetWindowRect(Wnd, &wr);
          ShowSystemMenu(Wnd, wr.left, wr.top + GetSystemMetrics(SM_CYCAPTION));
          return 0;
        }
        default: return 0;
      }
    }
    case WM_SYSKEYDOWN:
    case WM_KEYDOWN:
      // Alt or F10 released with no other key between opens the menu bar.
      if (WParam == VK_MENU || WParam == VK_LMENU || WParam == VK_RMENU) {
        // Bit 30 is set when the key was already down. Without this test the auto-repeat of a held
        // Alt would arm the key again after another key had cleared it.
        if (Msg == WM_SYSKEYDOWN && !(LParam & (1 << 30))) tMenuKey = VK_MENU;
      } else if (WParam == VK_F10 && Msg == WM_SYSKEYDOWN && !(GetKeyState(VK_SHIFT) & 0x8000) &&
                 !(GetKeyState(VK_CONTROL) & 0x8000)) {
        // Shift and Ctrl are ruled out above, so combinations such as Shift+F10 do not arm the
        // menu key.
        tMenuKey = VK_F10;
      } else {
        tMenuKey = 0;
      }
      // Bit 29 tells that Alt is held, which makes this Alt+F4.
      if (Msg == WM_SYSKEYDOWN && WParam == VK_F4 && (LParam & (1 << 29)))
        SendMessageW(Wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      // The key is noted for the menu logic but reported as not handled, so the caller can still
      // treat it.
      if (Msg == WM_KEYDOWN) Handled = false;
      return 0;
    case WM_SYSKEYUP: {
      // The left and right Alt keys count as one, matching the value stored on the press. Alt, F,
      // then releasing Alt does nothing here, because F has cleared the key.
      WPARAM k = WParam == VK_LMENU || WParam == VK_RMENU ? VK_MENU : WParam;
      if (tMenuKey && k == static_cast<WPARAM>(tMenuKey)) {
        tMenuKey = 0;
        // Sent to the root window, as the menu bar belongs to it and the focus may be in a child.
        SendMessageW(GetAncestor(Wnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      return 0;
    }
    case WM_SYSCHAR:
      // The Alt combination is used up by this character; otherwise releasing Alt would open the
      // menu bar afterwards.
      tMenuKey = 0;
      if (WParam == u' ' && (LParam & (1 << 29))) SendMessageW(Wnd, WM_SYSCOMMAND, SC_KEYMENU, u' ');
      else if ((LParam & (1 << 29)) && WParam > u' ')
        SendMessageW(GetAncestor(Wnd, GA_ROOT), WM_SYSCOMMAND, SC_KEYMENU, WParam);
      return 0;
    case WM_CANCELMODE:
      // Modes that hold the mouse end here.
      EndMenu();
      if (GetCapture() == Wnd) ReleaseCapture();
      return 0;
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC: {
      // Text in the window text colour on the face of the kind of control.
      int face = Msg == WM_CTLCOLOREDIT || Msg == WM_CTLCOLORLISTBOX ? COLOR_WINDOW
                 : Msg == WM_CTLCOLORSCROLLBAR                       ? COLOR_SCROLLBAR
                                                                     : COLOR_BTNFACE;
      if (HDC dc = reinterpret_cast<HDC>(WParam)) {
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(face));
      }
      // The brush is returned even without a DC. It belongs to the system and must not be deleted.
      return reinterpret_cast<LRESULT>(GetSysColorBrush(face));
    }
    case WM_MOUSEWHEEL:
      // An unhandled turn of the wheel climbs from child to parent until some window deals with it
      // or a top-level one is reached.
      if (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CHILD)
        return SendMessageW(GetAncestor(Wnd, GA_PARENT), Msg, WParam, LParam);
      return 0;
    default:
      Handled = false;
      return 0;
  }
}

}  // namespace fotwin

using namespace fotwin;

// An unknown window gives four zeros.
RECT NonClientMargins(HWND Wnd) {
  RECT m{};
  TWmGuard g(WmLock());
  if (TWin* w = Win(Wnd)) NcMarginsOf(*w, m);
  return m;
}

BOOL AdjustWindowRectEx(RECT* R, DWORD Style, BOOL Menu, DWORD ExStyle) {
  if (!R) return FALSE;
  TWin probe;
  probe.Style = Style;
  probe.ExStyle = ExStyle;
  probe.Bars[0].Shown = probe.Bars[1].Shown = true;
  TNcLayout l = Layout(probe, 1000, 1000);
  R->left -= l.Client.left;
  R->top -= l.Client.top + (Menu ? GetSystemMetrics(SM_CYMENU) : 0);
  R->right += 1000 - l.Client.right;
  R->bottom += 1000 - l.Client.bottom;
  return TRUE;
}

// This and the next three go through the table rather than straight to the real functions,
// otherwise PatchImports would have no effect on their callers.
int SetScrollInfo(HWND Wnd, int Bar, const SCROLLINFO* Info, BOOL Redraw) {
  return gImports.SetScrollInfo(Wnd, Bar, Info, Redraw);
}
BOOL GetScrollInfo(HWND Wnd, int Bar, SCROLLINFO* Info) { return gImports.GetScrollInfo(Wnd, Bar, Info); }
int SetScrollPos(HWND Wnd, int Bar, int Pos, BOOL Redraw) { return gImports.SetScrollPos(Wnd, Bar, Pos, Redraw); }
BOOL SetScrollRange(HWND Wnd, int Bar, int Min, int Max, BOOL Redraw) {
  return gImports.SetScrollRange(Wnd, Bar, Min, Max, Redraw);
}

// Uses the public GetScrollInfo, so a redirected one is honoured here too. A failure gives 0,
// which cannot be told from a real position 0.
int GetScrollPos(HWND Wnd, int Bar) {
  SCROLLINFO si;
  si.fMask = SIF_POS;
  return GetScrollInfo(Wnd, Bar, &si) ? si.nPos : 0;
}

// Either pointer may be null. On failure both targets keep their old values.
BOOL GetScrollRange(HWND Wnd, int Bar, int* Min, int* Max) {
  SCROLLINFO si;
  si.fMask = SIF_RANGE;
  if (!GetScrollInfo(Wnd, Bar, &si)) return FALSE;
  if (Min) *Min = si.nMin;
  if (Max) *Max = si.nMax;
  return TRUE;
}

BOOL ShowScrollBar(HWND Wnd, int Bar, BOOL Show) {
  DWORD style = static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE));
  // Any value other than the two single bars, such as SB_BOTH, means both.
  DWORD bits = Bar == SB_HORZ ? WS_HSCROLL : Bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL | WS_VSCROLL;
  DWORD ns = Show ? style | bits : style & ~bits;
  if (ns != style) {
    SetWindowLongPtrW(Wnd, GWL_STYLE, static_cast<LONG>(ns));
    // Bars take their space from the client area, so the frame must be worked out again.
    // SWP_FRAMECHANGED asks for that while position, size and order stay as they are.
    SetWindowPos(Wnd, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  }
  return TRUE;
}
