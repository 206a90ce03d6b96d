/*
 * Implements a slider window: it keeps a range, a position and tick marks, turns mouse and
 * keyboard input into moves, and paints itself with or without a theme. Messages enter
 * TTrackState::Proc, where the notifier and the paint helper get the first chance, and the rest go
 * to free functions that share the one state object. Geometry is not stored but worked out from
 * the style and client size at each use, so painting and hit testing agree. Moves by the user are
 * reported to the parent as scroll messages, while TBM_SETPOS changes the position silently. Min
 * must not exceed Max and Pos must lie between them, which is why range changes end in
 * RangeChanged.
 */
#include "platform/win/controls/TrackBar.h"

#include <algorithm>
#include <vector>

#include "platform/win/controls/ControlKit.h"
#include "platform/win/controls/UxTheme.h"

namespace {

constexpr UINT_PTR kRepeatTimer = 1;
// The longer first wait lets an ordinary click move one page; holding the button then repeats at
// the shorter interval.
constexpr UINT kFirstRepeat = 400;
constexpr UINT kNextRepeat = 100;
// Room above or left of the thumb: the longest tick is 4, with one pixel between it and the thumb
// and one to the window's edge.
constexpr int kTickArea = 6;

struct TTrackState {
  explicit TTrackState(HWND W) : Wnd(W) { Notifier.Bind(W, GetParent(W)); }
  LRESULT Proc(UINT Msg, WPARAM WParam, LPARAM LParam);
  HWND Wnd = nullptr;
  fotctl::TNotifier Notifier;
  LONG Min = 0, Max = 100, Pos = 0;
  LONG Line = 1, Page = 20;
  bool PageSet = false;  // TBM_SETPAGESIZE fixes the page; until then it is a fifth of the range
  LONG Freq = 1;
  std::vector<LONG> Tics;  // manual ticks, sorted
  LONG SelStart = 0, SelEnd = 0;
  int ThumbLen = 21;
  // Mouse.
  bool Dragging = false;
  // Distance from the thumb's centre to the point where it was grabbed.
  int DragOffset = 0;
  bool Paging = false;
  int PageToward = 0;  // the pointer along the channel while paging
  int PageDir = 0;     // -1 toward the minimum, 1 toward the maximum
  bool Hot = false;
  bool Focused = false;
};

DWORD StyleOf(const TTrackState& S) { return static_cast<DWORD>(GetWindowLongPtrW(S.Wnd, GWL_STYLE)); }

// The geometry along the channel (a) and across it (c).
struct TLayout {
  bool Vert = false;
  int Along = 0, Across = 0;  // client size
  int Lo = 0, Hi = 0;          // thumb centres at Min and at Max
  int ThumbW = 0;              // the thumb's size along the channel
  int C0 = 0;                  // the thumb's start across the channel
  int ThumbLen = 0;
  bool TicksTop = false, TicksBottom = false;
};

// For a thumb length of 21 and a client length of 200, the thumb is 11 wide, the margin is 8, and
// its centre travels from 8 to 191.
TLayout LayoutOf(const TTrackState& S) {
  TLayout l;
  DWORD style = StyleOf(S);
  RECT r;
  GetClientRect(S.Wnd, &r);
  l.Vert = (style & TBS_VERT) != 0;
  l.Along = l.Vert ? r.bottom : r.right;
  l.Across = l.Vert ? r.right : r.bottom;
  l.ThumbLen = S.ThumbLen;
  // Setting the lowest bit makes the width odd, which gives the thumb a true centre pixel.
  l.ThumbW = (S.ThumbLen / 2) | 1;
  int margin = l.ThumbW / 2 + 3;
  l.Lo = margin;
  // A window too small for the margins gets a channel of zero length instead of a reversed one.
  l.Hi = std::max(l.Lo, l.Along - margin - 1);
  bool both = (style & TBS_BOTH) != 0;
  bool top = (style & TBS_TOP) != 0;
  if (!(style & TBS_NOTICKS)) {
    // Ticks go below or to the right unless the style says otherwise; TBS_BOTH wins over TBS_TOP.
    l.TicksTop = both || top;
    l.TicksBottom = both || !top;
  }
  l.C0 = (both || top) ? kTickArea : 2;
  return l;
}

// Lets the rest of the code think in along and across; swapping the axes here serves both
// orientations.
RECT Make(const TLayout& L, int A0, int A1, int C0, int C1) {
  return L.Vert ? RECT{C0, A0, C1, A1} : RECT{A0, C0, A1, C1};
}

// Position to pixel, rounded down. From 8 to 191 with a range of 0 to 100, position 50 lies at 8 +
// 50 * 183 / 100 = 99. The product is taken in 64 bits because a wide range would overflow 32, and
// an empty range maps to the start.
int AlongOf(const TTrackState& S, const TLayout& L, LONG Pos) {
  if (S.Max <= S.Min) return L.Lo;
  return L.Lo + static_cast<int>(static_cast<int64_t>(Pos - S.Min) * (L.Hi - L.Lo) / (S.Max - S.Min));
}

// Pixel to position, the reverse of AlongOf, rounded to the nearest by doubling and adding half a
// step. In the same example pixel 99 gives (91 * 200 + 183) / 366 = 50, so a thumb that isn't
// moved keeps its position. Pixels beyond the channel end at Min or Max.
LONG PosOf(const TTrackState& S, const TLayout& L, int A) {
  if (L.Hi <= L.Lo || S.Max <= S.Min) return S.Min;
  int64_t span = L.Hi - L.Lo, range = S.Max - S.Min;
  int64_t p = S.Min + ((static_cast<int64_t>(A - L.Lo) * range * 2 + span) / (span * 2));
  return static_cast<LONG>(std::clamp<int64_t>(p, S.Min, S.Max));
}

RECT ChannelRect(const TLayout& L) {
  // Centres a channel 4 pixels thick on the thumb: with C0 2 and a thumb of 21 it runs from 10 to
  // 14.
  int c = L.C0 + (L.ThumbLen - 4) / 2;
  return Make(L, L.Lo, L.Hi + 1, c, c + 4);
}

RECT ThumbRect(const TTrackState& S, const TLayout& L) {
  int a = AlongOf(S, L, S.Pos) - L.ThumbW / 2;
  return Make(L, a, a + L.ThumbW, L.C0, L.C0 + L.ThumbLen);
}

// Every tick position: the ends, the automatic ones and the manual ones.
std::vector<LONG> AllTics(const TTrackState& S) {
  // The list begins with Min and ends with Max, an order that PaintTics and TBM_GETTICPOS depend
  // on to tell the ends from the inner ticks.
  std::vector<LONG> t{S.Min};
  if (StyleOf(S) & TBS_AUTOTICKS) {
    LONG f = std::max<LONG>(S.Freq, 1);
    // Stops short of Max, which is added below: a frequency of 30 over 0 to 100 gives 0, 30, 60,
    // 90, 100.
    for (LONG p = S.Min + f; p < S.Max; p += f) t.push_back(p);
  } else {
    // Manual ticks stay stored when the range shrinks and are filtered here, so they come back if
    // it grows again.
    for (LONG p : S.Tics)
      if (p > S.Min && p < S.Max) t.push_back(p);
  }
  // An empty range has one tick, not two on the same spot.
  if (S.Max != S.Min) t.push_back(S.Max);
  return t;
}

void Redraw(TTrackState& S) { InvalidateRect(S.Wnd, nullptr, TRUE); }

void SetPos(TTrackState& S, LONG Pos) { S.Pos = std::clamp(Pos, S.Min, std::max(S.Min, S.Max)); }

// Reports to the parent as a scroll message, its direction taken from the style. The thumb codes
// carry the position in the high word, which holds 16 bits: 70000 arrives as 4464, and the full
// value has to be read with TBM_GETPOS.
void Notify(TTrackState& S, WORD Code, LONG Pos = 0) {
  HWND parent = S.Notifier.Target();
  if (!parent) return;
  UINT msg = (StyleOf(S) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
  WPARAM w = (Code == TB_THUMBTRACK || Code == TB_THUMBPOSITION) ? static_cast<WPARAM>(MAKELONG(Code, Pos)) : Code;
  SendMessageW(parent, msg, w, reinterpret_cast<LPARAM>(S.Wnd));
}

// Moves to Pos for Code; notifies only a real move.
void Step(TTrackState& S, WORD Code, LONG Pos) {
  // The comparison comes after clamping, so a key pressed at the end of the range neither repaints
  // nor notifies.
  LONG old = S.Pos;
  SetPos(S, Pos);
  if (S.Pos == old) return;
  Redraw(S);
  Notify(S, Code);
}

// The order matters: the range is put right first, then the page and the position are derived from
// it. A range of 0 to 50 gives a page of 10, and one of 0 to 3 still gives 1.
void RangeChanged(TTrackState& S) {
  if (S.Max < S.Min) S.Max = S.Min;
  if (!S.PageSet) S.Page = std::max<LONG>(1, (S.Max - S.Min) / 5);
  SetPos(S, S.Pos);
}

// The thumb's outline in R, clockwise: a box, or a box with a point toward
// the ticks (bottom or right, top or left), for the thumb part Part.
std::vector<POINT> ThumbOutline(int Part, const RECT& R) {
  // The last pixel inside R is one less than its right and bottom edges. For an 11 by 21 thumb
  // pointing down, the shoulders are at y 15 and the tip is at (5, 20).
  int l = R.left, t = R.top, r = R.right - 1, b = R.bottom - 1;
  int w = R.right - R.left, h = R.bottom - R.top;
  switch (Part) {
    case TKP_THUMBBOTTOM: return {{l, t}, {r, t}, {r, b - w / 2}, {l + w / 2, b}, {l, b - w / 2}};
    case TKP_THUMBTOP: return {{l + w / 2, t}, {r, t + w / 2}, {r, b}, {l, b}, {l, t + w / 2}};
    case TKP_THUMBRIGHT: return {{l, t}, {r - h / 2, t}, {r, t + h / 2}, {r - h / 2, b}, {l, b}};
    case TKP_THUMBLEFT: return {{l + h / 2, t}, {r, t}, {r, b}, {l + h / 2, b}, {l, t + h / 2}};
    default: return {{l, t}, {r, t}, {r, b}, {l, b}};
  }
}

// ---- the themed look ------------------------------------------------------------------
// A light channel with a grey frame, thumbs as flat boxes or with a point
// toward the ticks.
class TTrackBarRenderer : public fotctl::TThemeRenderer {
public:
  bool Draw(HDC DC, int Part, int State, const RECT& R) override {
    switch (Part) {
      case TKP_TRACK:
      case TKP_TRACKVERT:
        fotctl::FillSolid(DC, R, RGB(231, 234, 234));
        fotctl::FrameSolid(DC, R, RGB(176, 176, 176));
        return true;
      case TKP_TICS:
      case TKP_TICSVERT: {
        // The rectangle is cut to one pixel across the tick, whatever width the caller passed.
        RECT line = R;
        if (Part == TKP_TICS) line.right = line.left + 1;
        else line.bottom = line.top + 1;
        fotctl::FillSolid(DC, line, RGB(196, 196, 196));
        return true;
      }
      case TKP_THUMB: case TKP_THUMBBOTTOM: case TKP_THUMBTOP:
      case TKP_THUMBVERT: case TKP_THUMBLEFT: case TKP_THUMBRIGHT:
        Thumb(DC, Part, State, R);
        return true;
      default:
        return false;
    }
  }
  // The thumb sizes equal those LayoutOf computes for the default length of 21.
  bool PartSize(int Part, int, SIZE& S) override {
    switch (Part) {
      case TKP_THUMB: case TKP_THUMBBOTTOM: case TKP_THUMBTOP: S = SIZE{11, 21}; return true;
      case TKP_THUMBVERT: case TKP_THUMBLEFT: case TKP_THUMBRIGHT: S = SIZE{21, 11}; return true;
      case TKP_TRACK: case TKP_TRACKVERT: S = SIZE{4, 4}; return true;
      default: return false;
    }
  }
  // Depends on the part numbers running without a gap from the track to the vertical ticks.
  bool Defined(int Part, int) override { return Part >= TKP_TRACK && Part <= TKP_TICSVERT; }

private:
  struct TLook {
    COLORREF Border, Face;
  };
  static void Thumb(HDC DC, int Part, int State, const RECT& R) {
    static const TLook Looks[] = {
        {RGB(112, 112, 112), RGB(242, 242, 242)},  // normal
        {RGB(60, 127, 177), RGB(234, 246, 253)},   // hot
        {RGB(44, 98, 139), RGB(196, 229, 246)},    // pressed
        {RGB(60, 127, 177), RGB(242, 242, 242)},   // focused
        {RGB(173, 178, 181), RGB(244, 244, 244)},  // disabled
    };
    // The table is in the order of the state numbers, starting at 1.
    const TLook& L = Looks[std::clamp(State, 1, 5) - 1];
    std::vector<POINT> pts = ThumbOutline(Part, R);
    HPEN pen = CreatePen(PS_SOLID, 1, L.Border);
    HBRUSH face = CreateSolidBrush(L.Face);
    HGDIOBJ op = SelectObject(DC, pen), ob = SelectObject(DC, face);
    Polygon(DC, pts.data(), static_cast<int>(pts.size()));
    // A GDI object must not be deleted while it is selected, so the old ones go back first.
    SelectObject(DC, ob);
    SelectObject(DC, op);
    DeleteObject(face);
    DeleteObject(pen);
  }
};

[[maybe_unused]] const bool kRendererRegistered = [] {
  static TTrackBarRenderer R;
  fotctl::RegisterThemeRenderer(u"TrackBar", &R);
  return true;
}();

// ---- painting ---------------------------------------------------------------------
void PaintTics(const TTrackState& S, const TLayout& L, HDC DC, HTHEME Theme) {
  std::vector<LONG> tics = AllTics(S);
  // Used by the unthemed branch below; the theme draws its ticks itself.
  HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
  HGDIOBJ old = SelectObject(DC, pen);
  for (size_t i = 0; i < tics.size(); ++i) {
    int a = AlongOf(S, L, tics[i]);
    // The first and last entries are the ends of the range and are drawn one pixel longer.
    bool end = i == 0 || i + 1 == tics.size();
    int len = end ? 4 : 3;
    auto one = [&](int C0, int C1) {
      RECT r = Make(L, a, a + 1, C0, C1);
      if (Theme) {
        DrawThemeBackground(Theme, DC, L.Vert ? TKP_TICSVERT : TKP_TICS, TSS_NORMAL, &r, nullptr);
      } else {
        // LineTo leaves out its end point, so the line covers the same pixels as the themed
        // rectangle.
        MoveToEx(DC, r.left, r.top, nullptr);
        if (L.Vert) LineTo(DC, r.right, r.top);
        else LineTo(DC, r.left, r.bottom);
      }
    };
    // One pixel clear of the thumb: with C0 2 and a thumb of 21, an end tick runs from 24 to 28.
    if (L.TicksBottom) one(L.C0 + L.ThumbLen + 1, L.C0 + L.ThumbLen + 1 + len);
    if (L.TicksTop) one(L.C0 - 1 - len, L.C0 - 1);
  }
  SelectObject(DC, old);
  DeleteObject(pen);
}

void PaintClassicThumb(HDC DC, const RECT& R, int Part, bool Pressed) {
  std::vector<POINT> pts = ThumbOutline(Part, R);
  HBRUSH face = CreateSolidBrush(GetSysColor(Pressed ? COLOR_3DLIGHT : COLOR_BTNFACE));
  HGDIOBJ ob = SelectObject(DC, face);
  // The fill goes without an outline, since the edges are drawn afterwards in two colours.
  HGDIOBJ op = SelectObject(DC, GetStockObject(NULL_PEN));
  Polygon(DC, pts.data(), static_cast<int>(pts.size()));
  SelectObject(DC, op);
  SelectObject(DC, ob);
  DeleteObject(face);
  // Light edges up and to the left, dark ones down and to the right.
  HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNHIGHLIGHT));
  HPEN dark = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DDKSHADOW));
  HGDIOBJ old = SelectObject(DC, light);
  for (size_t i = 0; i < pts.size(); ++i) {
    // The modulus joins the last point to the first and closes the outline.
    POINT a = pts[i], c = pts[(i + 1) % pts.size()];
    // The points run clockwise: an edge lies on the light side when it runs
    // rightwards or upwards.
    bool lit = (c.x > a.x && c.y <= a.y) || (c.x == a.x && c.y < a.y) || (c.x < a.x && c.y < a.y);
    SelectObject(DC, lit ? light : dark);
    MoveToEx(DC, a.x, a.y, nullptr);
    LineTo(DC, c.x, c.y);
  }
  SelectObject(DC, old);
  DeleteObject(light);
  DeleteObject(dark);
}

// Paints from back to front: channel, selection, ticks, thumb and focus rectangle, so the thumb
// covers the channel and the selection.
void Paint(TTrackState& S, HDC DC) {
  DWORD style = StyleOf(S);
  TLayout L = LayoutOf(S);
  HTHEME theme = OpenThemeData(S.Wnd, u"TRACKBAR");
  RECT ch = ChannelRect(L);
  if (theme) {
    DrawThemeBackground(theme, DC, L.Vert ? TKP_TRACKVERT : TKP_TRACK, TRS_NORMAL, &ch, nullptr);
  } else {
    RECT e = ch;
    DrawEdge(DC, &e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    FillRect(DC, &e, GetSysColorBrush(COLOR_WINDOW));
  }
  if ((style & TBS_ENABLESELRANGE) && S.SelEnd > S.SelStart) {
    int a0 = AlongOf(S, L, S.SelStart), a1 = AlongOf(S, L, S.SelEnd);
    // One pixel narrower on both sides so that the channel's frame stays visible; the extra pixel
    // in length includes the end position.
    RECT sel = L.Vert ? RECT{ch.left + 1, a0, ch.right - 1, a1 + 1} : RECT{a0, ch.top + 1, a1 + 1, ch.bottom - 1};
    FillRect(DC, &sel, GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  if (!(style & TBS_NOTICKS)) PaintTics(S, L, DC, theme);
  if (!(style & TBS_NOTHUMB)) {
    RECT th = ThumbRect(S, L);
    bool both = (style & TBS_BOTH) != 0, top = (style & TBS_TOP) != 0;
    int point = both ? 0 : top ? -1 : 1;
    int part = L.Vert ? (point == 0 ? TKP_THUMBVERT : point > 0 ? TKP_THUMBRIGHT : TKP_THUMBLEFT)
                      : (point == 0 ? TKP_THUMB : point > 0 ? TKP_THUMBBOTTOM : TKP_THUMBTOP);
    if (theme) {
      // The first condition that holds wins, so a disabled thumb looks disabled even when focused,
      // and a dragged one looks pressed even when hot.
      int state = !IsWindowEnabled(S.Wnd) ? TUS_DISABLED
                  : S.Dragging            ? TUS_PRESSED
                  : S.Hot                 ? TUS_HOT
                  : S.Focused             ? TUS_FOCUSED
                                          : TUS_NORMAL;
      DrawThemeBackground(theme, DC, part, state, &th, nullptr);
    } else {
      PaintClassicThumb(DC, th, part, S.Dragging);
    }
  }
  if (S.Focused) {
    RECT r;
    GetClientRect(S.Wnd, &r);
    DrawFocusRect(DC, &r);
  }
  if (theme) CloseThemeData(theme);
}

void Erase(TTrackState& S, HDC DC) {
  RECT r;
  GetClientRect(S.Wnd, &r);
  HBRUSH brush = fotctl::ParentColorBrush(S.Wnd, WM_CTLCOLORSTATIC, DC);
  if (brush) FillRect(DC, &r, brush);  // the null brush fills nothing
}

// ---- mouse ---------------------------------------------------------------------------
int AlongOfPoint(const TLayout& L, LPARAM P) { return L.Vert ? GET_Y_LPARAM(P) : GET_X_LPARAM(P); }

// One page toward the pointer, in the direction the press chose; false once
// the thumb is under or past it.
bool PageTowardPointer(TTrackState& S) {
  TLayout L = LayoutOf(S);
  int a = AlongOf(S, L, S.Pos);
  int half = L.ThumbW / 2;
  // Measured against the thumb's edges, not its centre. Because the direction is fixed at the
  // press, a page that overshoots the pointer ends the paging instead of bouncing back and forth.
  if (S.PageDir < 0 && S.PageToward < a - half) {
    Step(S, TB_PAGEUP, S.Pos - S.Page);
  } else if (S.PageDir > 0 && S.PageToward > a + half) {
    Step(S, TB_PAGEDOWN, S.Pos + S.Page);
  } else {
    return false;
  }
  return true;
}

// Runs twice for one release, first through WM_CAPTURECHANGED and then from the button message.
// The flags make the second run silent, so the parent gets one TB_ENDTRACK.
void EndMouse(TTrackState& S) {
  bool was = S.Dragging || S.Paging;
  if (S.Dragging) Notify(S, TB_THUMBPOSITION, S.Pos);
  S.Dragging = false;
  S.Paging = false;
  KillTimer(S.Wnd, kRepeatTimer);
  if (was) {
    Notify(S, TB_ENDTRACK);
    Redraw(S);
  }
}

void ButtonDown(TTrackState& S, LPARAM P) {
  SetFocus(S.Wnd);
  TLayout L = LayoutOf(S);
  POINT pt{GET_X_LPARAM(P), GET_Y_LPARAM(P)};
  RECT th = ThumbRect(S, L);
  // With the capture, moves and the release arrive even when the pointer leaves the window.
  SetCapture(S.Wnd);
  if (!(StyleOf(S) & TBS_NOTHUMB) && PtInRect(&th, pt)) {
    S.Dragging = true;
    // Keeps the thumb from jumping to the pointer: centre 99 grabbed at 102 gives 3, so a move to
    // 112 puts the centre at 109.
    S.DragOffset = AlongOfPoint(L, P) - AlongOf(S, L, S.Pos);
    Redraw(S);
    return;
  }
  S.Paging = true;
  S.PageToward = AlongOfPoint(L, P);
  S.PageDir = S.PageToward < AlongOf(S, L, S.Pos) ? -1 : 1;
  // The first page moves at once; the timer takes care of the repeats.
  PageTowardPointer(S);
  SetTimer(S.Wnd, kRepeatTimer, kFirstRepeat, nullptr);
}

void MouseMove(TTrackState& S, LPARAM P) {
  TLayout L = LayoutOf(S);
  if (S.Dragging) {
    LONG pos = PosOf(S, L, AlongOfPoint(L, P) - S.DragOffset);
    if (pos != S.Pos) {
      // Needs no clamping, as PosOf already returns a value within the range.
      S.Pos = pos;
      Redraw(S);
      Notify(S, TB_THUMBTRACK, pos);
    }
    return;
  }
  if (S.Paging) {
    // Just moves the target; the timer does the paging, so its speed doesn't depend on how often
    // the mouse reports.
    S.PageToward = AlongOfPoint(L, P);
    return;
  }
  RECT th = ThumbRect(S, L);
  POINT pt{GET_X_LPARAM(P), GET_Y_LPARAM(P)};
  bool hot = PtInRect(&th, pt) != 0;
  if (hot != S.Hot) {
    S.Hot = hot;
    Redraw(S);
  }
  TRACKMOUSEEVENT t;
  t.dwFlags = TME_LEAVE;
  t.hwndTrack = S.Wnd;
  TrackMouseEvent(&t);
}

bool KeyDown(TTrackState& S, UINT Vk) {
  switch (Vk) {
    case VK_LEFT: case VK_UP: Step(S, TB_LINEUP, S.Pos - S.Line); return true;
    case VK_RIGHT: case VK_DOWN: Step(S, TB_LINEDOWN, S.Pos + S.Line); return true;
    case VK_PRIOR: Step(S, TB_PAGEUP, S.Pos - S.Page); return true;
    case VK_NEXT: Step(S, TB_PAGEDOWN, S.Pos + S.Page); return true;
    case VK_HOME: Step(S, TB_TOP, S.Min); return true;
    case VK_END: Step(S, TB_BOTTOM, S.Max); return true;
    default: return false;
  }
}

// Must list the same keys as KeyDown, so that a key that moves the thumb also ends with
// TB_ENDTRACK when released.
bool IsNavigationKey(UINT Vk) {
  return Vk == VK_LEFT || Vk == VK_UP || Vk == VK_RIGHT || Vk == VK_DOWN || Vk == VK_PRIOR || Vk == VK_NEXT ||
         Vk == VK_HOME || Vk == VK_END;
}

LRESULT TTrackState::Proc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  TTrackState* s = this;
  if (LRESULT r = 0; s->Notifier.HandleCommon(Msg, WParam, LParam, r)) return r;
  if (LRESULT r = 0; fotctl::PaintMessage(
          Wnd, Msg, WParam, LParam, [&](HDC DC) { Erase(*s, DC); }, [&](HDC DC) { Paint(*s, DC); }, r))
    return r;
  // For the messages that use this, WParam says whether to repaint now; a caller can make several
  // changes and repaint once.
  auto redraw = [&] { if (WParam) Redraw(*s); };
  switch (Msg) {
    case TBM_GETPOS: return s->Pos;
    case TBM_GETRANGEMIN: return s->Min;
    case TBM_GETRANGEMAX: return s->Max;
    case TBM_SETPOS:
      SetPos(*s, static_cast<LONG>(LParam));
      redraw();
      return 0;
    case TBM_SETPOSNOTIFY: {
      LONG old = s->Pos;
      SetPos(*s, static_cast<LONG>(LParam));
      Redraw(*s);
      if (s->Pos != old) Notify(*s, TB_THUMBPOSITION, s->Pos);
      return 0;
    }
    case TBM_SETRANGE:
      // Both bounds are signed 16-bit halves of one value, so negative ranges work; wider ones
      // need the two separate messages.
      s->Min = static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(LParam)));
      s->Max = static_cast<SHORT>(HIWORD(static_cast<uintptr_t>(LParam)));
      RangeChanged(*s);
      redraw();
      return 0;
    case TBM_SETRANGEMIN:
      s->Min = static_cast<LONG>(LParam);
      if (s->Max < s->Min) s->Max = s->Min;
      RangeChanged(*s);
      redraw();
      return 0;
    case TBM_SETRANGEMAX:
      s->Max = static_cast<LONG>(LParam);
      // Must come before RangeChanged, which would raise Max to Min instead. Setting the maximum
      // of 0 to 100 to -5 gives -5 to -5.
      if (s->Min > s->Max) s->Min = s->Max;
      RangeChanged(*s);
      redraw();
      return 0;
    case TBM_SETTIC: {
      auto p = static_cast<LONG>(LParam);
      if (p <= s->Min || p >= s->Max) return FALSE;
      auto it = std::lower_bound(s->Tics.begin(), s->Tics.end(), p);
      // Inserting at the lower bound keeps the list sorted, and a tick already there is not added
      // twice but still reports success.
      if (it == s->Tics.end() || *it != p) s->Tics.insert(it, p);
      Redraw(*s);
      return TRUE;
    }
    case TBM_GETTIC:
      return WParam < s->Tics.size() ? s->Tics[WParam] : -1;
    case TBM_GETPTICS:
      // Points into the vector itself, so it is valid until the manual ticks next change.
      return s->Tics.empty() ? 0 : reinterpret_cast<LRESULT>(s->Tics.data());
    case TBM_CLEARTICS:
      s->Tics.clear();
      redraw();
      return 0;
    case TBM_GETNUMTICS:
      if (StyleOf(*s) & TBS_NOTICKS) return 0;
      return static_cast<LRESULT>(AllTics(*s).size());
    case TBM_GETTICPOS: {
      std::vector<LONG> t = AllTics(*s);
      // The manual ticks are counted without the two ends.
      if (WParam + 2 >= t.size()) return -1;
      TLayout L = LayoutOf(*s);
      return AlongOf(*s, L, t[WParam + 1]);
    }
    case TBM_SETTICFREQ:
      s->Freq = std::max<LONG>(1, static_cast<LONG>(WParam));
      Redraw(*s);
      return 0;
    case TBM_SETSEL:
      s->SelStart = static_cast<SHORT>(LOWORD(static_cast<uintptr_t>(LParam)));
      s->SelEnd = static_cast<SHORT>(HIWORD(static_cast<uintptr_t>(LParam)));
      redraw();
      return 0;
    case TBM_SETSELSTART:
      s->SelStart = static_cast<LONG>(LParam);
      redraw();
      return 0;
    case TBM_SETSELEND:
      s->SelEnd = static_cast<LONG>(LParam);
      redraw();
      return 0;
    case TBM_GETSELSTART: return s->SelStart;
    case TBM_GETSELEND: return s->SelEnd;
    case TBM_CLEARSEL:
      s->SelStart = s->SelEnd = 0;
      redraw();
      return 0;
    case TBM_SETPAGESIZE: {
      LONG old = s->Page;
      s->Page = static_cast<LONG>(LParam);
      // From here on a change of range leaves the page alone.
      s->PageSet = true;
      return old;
    }
    case TBM_GETPAGESIZE: return s->Page;
    case TBM_SETLINESIZE: {
      LONG old = s->Line;
      s->Line = static_cast<LONG>(LParam);
      return old;
    }
    case TBM_GETLINESIZE: return s->Line;
    case TBM_GETTHUMBRECT:
      if (auto* r = reinterpret_cast<RECT*>(LParam)) *r = ThumbRect(*s, LayoutOf(*s));
      return 0;
    case TBM_GETCHANNELRECT:
      if (auto* r = reinterpret_cast<RECT*>(LParam)) *r = ChannelRect(LayoutOf(*s));
      return 0;
    case TBM_SETTHUMBLENGTH:
      if (StyleOf(*s) & TBS_FIXEDLENGTH) {
        // The minimum equals the channel's thickness, so ChannelRect never gets a negative offset.
        s->ThumbLen = std::max(4, static_cast<int>(WParam));
        Redraw(*s);
      }
      return 0;
    case TBM_GETTHUMBLENGTH: return s->ThumbLen;
    // Keeps a dialog from taking the arrow keys for moving between controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN:
      if (!KeyDown(*s, static_cast<UINT>(WParam))) return DefWindowProcW(Wnd, Msg, WParam, LParam);
      return 0;
    case WM_KEYUP:
      if (IsNavigationKey(static_cast<UINT>(WParam))) Notify(*s, TB_ENDTRACK);
      return 0;
    case WM_LBUTTONDOWN:
    // The class asks for double clicks, so the second of two quick presses arrives under this
    // message and must count as a press.
    case WM_LBUTTONDBLCLK:
      ButtonDown(*s, LParam);
      return 0;
    case WM_MOUSEMOVE:
      MouseMove(*s, LParam);
      return 0;
    case WM_MOUSELEAVE:
      if (s->Hot) {
        s->Hot = false;
        Redraw(*s);
      }
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == Wnd) ReleaseCapture();  // WM_CAPTURECHANGED ends the drag
      EndMouse(*s);
      return 0;
    case WM_CAPTURECHANGED:
      EndMouse(*s);
      return 0;
    case WM_TIMER:
      if (WParam == kRepeatTimer) {
        // Setting the timer again under the same id replaces the first, longer interval with the
        // shorter one.
        if (!s->Paging || !PageTowardPointer(*s)) KillTimer(Wnd, kRepeatTimer);
        else SetTimer(Wnd, kRepeatTimer, kNextRepeat, nullptr);
        return 0;
      }
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      s->Focused = Msg == WM_SETFOCUS;
      Redraw(*s);
      return 0;
    case WM_ENABLE:
    case WM_SIZE:
    case WM_STYLECHANGED:
    case WM_THEMECHANGED:
      Redraw(*s);
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
    default:
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

const fotctl::TControlClass kTrackBarClass = [] {
  WNDCLASSW c = fotctl::ObjectWindowClass<TTrackState>(TRACKBAR_CLASS, CS_GLOBALCLASS | CS_DBLCLKS);
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
  return fotctl::TControlClass(c, ICC_BAR_CLASSES);
}();

}  // namespace
