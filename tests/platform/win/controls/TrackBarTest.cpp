// The track bar: keys, drags and paging with the scroll codes the parent
// gets in order, ranges and pages, ticks, and both looks.
#include "platform/win/controls/TrackBar.h"

#include "tests/platform/win/controls/ParentLog.h"

namespace {

using ctltest::Pump;
using ctltest::THostTest;

// Drives a track bar with keys, mouse and TBM_ messages and compares its position, geometry and
// pixels with what is expected, along with the scroll messages its parent received. The parent log
// stores the raw messages, and Codes turns them into TCode values that compare as a whole, so a
// test states the exact sequence. Make must run before the other helpers, because they address the
// bar it stores; it also empties the log, so that a test starts from silence.
struct TCode {
  UINT Msg;
  WORD Code;
  int Pos;  // -1: no position carried
  bool operator==(const TCode&) const = default;
};

// Lets a failed comparison print readable codes: a horizontal TB_THUMBTRACK (5) at position 25
// appears as H5@25.
std::ostream& operator<<(std::ostream& O, const TCode& C) {
  return O << (C.Msg == WM_HSCROLL ? "H" : "V") << C.Code << "@" << C.Pos;
}

class TrackBar : public THostTest {
protected:
  ctltest::TParentLog Parent;

protected:
  void SetUp() override {
    THostTest::SetUp();
    Parent.Attach(Host);
    INITCOMMONCONTROLSEX icc;
    icc.dwICC = ICC_BAR_CLASSES;
    InitCommonControlsEx(&icc);
  }
  HWND Make(DWORD Style = 0, int W = 200, int H = 32) {
    Bar = ctltest::MakeChild(Host.Wnd, TRACKBAR_CLASS, WS_TABSTOP | Style, 10, 10, W, H);
    SetFocus(Bar);
    Pump();
    // Drops what the parent heard while the bar was created, painted and focused.
    Parent.Log.clear();
    return Bar;
  }
  // Reads the log without emptying it, so a test that wants the codes of one step clears
  // Parent.Log first. Each message must also carry the bar's own handle in LParam.
  std::vector<TCode> Codes() {
    std::vector<TCode> out;
    for (auto& m : Parent.Only({WM_HSCROLL, WM_VSCROLL})) {
      EXPECT_EQ(reinterpret_cast<HWND>(m.LParam), Bar);
      WORD code = LOWORD(m.WParam);
      // The two thumb codes carry the position in the high word; for the others -1 marks that
      // there is none to compare.
      int pos = code == TB_THUMBTRACK || code == TB_THUMBPOSITION ? HIWORD(m.WParam) : -1;
      out.push_back({m.Msg, code, pos});
    }
    return out;
  }
  LRESULT Pos() { return SendMessageW(Bar, TBM_GETPOS, 0, 0); }
  RECT Thumb() {
    RECT r;
    SendMessageW(Bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&r));
    return r;
  }
  HWND Bar = nullptr;
};

TEST_F(TrackBar, KeysMoveByLineAndPageToTheEndsEachEndingTheTrack) {
  Make();
  // Starting in the middle leaves room to move both ways.
  SendMessageW(Bar, TBM_SETPOS, TRUE, 50);
  struct TCase {
    int Key;
    LRESULT Pos;
    std::vector<TCode> Codes;
  };
  const UINT H = WM_HSCROLL;
  // The rows form one sequence, each starting where the last one ended: 50, right to 51, up to 50,
  // a page of 20 to 70, back to 50, then the ends. Up lowers the position on a horizontal bar.
  const TCase cases[] = {
      {VK_RIGHT, 51, {{H, TB_LINEDOWN, -1}, {H, TB_ENDTRACK, -1}}},
      {VK_UP, 50, {{H, TB_LINEUP, -1}, {H, TB_ENDTRACK, -1}}},
      {VK_NEXT, 70, {{H, TB_PAGEDOWN, -1}, {H, TB_ENDTRACK, -1}}},
      {VK_PRIOR, 50, {{H, TB_PAGEUP, -1}, {H, TB_ENDTRACK, -1}}},
      {VK_END, 100, {{H, TB_BOTTOM, -1}, {H, TB_ENDTRACK, -1}}},
      // At the end nothing moves: only the track ends.
      {VK_DOWN, 100, {{H, TB_ENDTRACK, -1}}},
      {VK_HOME, 0, {{H, TB_TOP, -1}, {H, TB_ENDTRACK, -1}}},
      {VK_LEFT, 0, {{H, TB_ENDTRACK, -1}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Key);
    Parent.Log.clear();
    ctltest::KeyEvent(c.Key, true);
    // The release belongs to the case too: the codes are read after both halves of the key press,
    // with TB_ENDTRACK as the last.
    ctltest::KeyEvent(c.Key, false);
    EXPECT_EQ(Pos(), c.Pos);
    EXPECT_EQ(Codes(), c.Codes);
  }
}

TEST_F(TrackBar, RangesClampThePositionAndThePageFollowsUntilSet) {
  Make();
  struct TCase {
    UINT Msg;
    WPARAM W;
    LPARAM L;
    LRESULT Min, Max, Pos, Page;
  };
  // Each row works on the state left by the one above. Until a page is set it is a fifth of the
  // range: 100 / 5 = 20, 50 / 5 = 10, 200 / 5 = 40. The position is pulled into the range, as 80
  // becomes 60 under a maximum of 60. In the last row a minimum of 300 lies above the maximum of
  // 210 and takes the maximum and the position up with it.
  const TCase cases[] = {
      {TBM_SETPOS, TRUE, 80, 0, 100, 80, 20},
      {TBM_SETRANGE, TRUE, MAKELONG(10, 60), 10, 60, 60, 10},
      {TBM_SETPOS, TRUE, 5, 10, 60, 10, 10},
      {TBM_SETRANGEMAX, TRUE, 210, 10, 210, 10, 40},
      {TBM_SETPAGESIZE, 0, 7, 10, 210, 10, 7},
      // A page set by message stays when the range changes.
      {TBM_SETRANGEMIN, TRUE, 100, 100, 210, 100, 7},
      {TBM_SETRANGEMIN, TRUE, 300, 300, 300, 300, 7},
  };
  for (const TCase& c : cases) {
    SendMessageW(Bar, c.Msg, c.W, c.L);
    EXPECT_EQ(SendMessageW(Bar, TBM_GETRANGEMIN, 0, 0), c.Min) << c.Msg;
    EXPECT_EQ(SendMessageW(Bar, TBM_GETRANGEMAX, 0, 0), c.Max) << c.Msg;
    EXPECT_EQ(Pos(), c.Pos) << c.Msg;
    EXPECT_EQ(SendMessageW(Bar, TBM_GETPAGESIZE, 0, 0), c.Page) << c.Msg;
  }
  EXPECT_TRUE(Codes().empty()) << "setters do not notify";
}

TEST_F(TrackBar, DraggingTheThumbTracksThenSetsThePositionAndEnds) {
  Make();
  RECT ch;
  SendMessageW(Bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&ch));
  RECT th = Thumb();
  int cx = (th.left + th.right) / 2, cy = (th.top + th.bottom) / 2;
  EXPECT_EQ(cx, ch.left) << "position 0 sits at the channel's start";
  ctltest::MouseAt(Bar, cx, cy);
  ctltest::MouseButton(true);
  // The right edge is exclusive, so the last channel pixel is right - 1, and span is the pixel
  // distance between positions 0 and 100. A quarter of it gives 25 and half gives 50.
  int span = ch.right - 1 - ch.left;
  ctltest::MouseAt(Bar, cx + span / 4, cy);
  ctltest::MouseAt(Bar, cx + span / 2, cy);
  ctltest::MouseAt(Bar, cx + span / 2, cy + 3);  // across the channel: no new position
  ctltest::MouseButton(false);
  EXPECT_EQ(Pos(), 50);
  // Three moves yield two track codes because the third changes no position. The release repeats
  // the final position as TB_THUMBPOSITION before the track ends.
  EXPECT_EQ(Codes(), (std::vector<TCode>{{WM_HSCROLL, TB_THUMBTRACK, 25},
                                         {WM_HSCROLL, TB_THUMBTRACK, 50},
                                         {WM_HSCROLL, TB_THUMBPOSITION, 50},
                                         {WM_HSCROLL, TB_ENDTRACK, -1}}));
  // The bar must give the mouse back on release, or later clicks elsewhere would still reach it.
  EXPECT_EQ(GetCapture(), nullptr);
  th = Thumb();
  EXPECT_EQ((th.left + th.right) / 2, ch.left + span / 2);
}

TEST_F(TrackBar, HoldingBesideTheThumbPagesUntilItReachesThePointer) {
  Make();
  RECT ch;
  SendMessageW(Bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&ch));
  int span = ch.right - 1 - ch.left;
  RECT th = Thumb();
  // Press at 70 % of the way: pages of 20 go 20, 40, 60 and 80, past it.
  ctltest::MouseAt(Bar, ch.left + span * 7 / 10, (th.top + th.bottom) / 2);
  ctltest::MouseButton(true);
  // The press pages once at once; the rest come from the repeat while the button is held.
  EXPECT_EQ(Pos(), 20);
  ctltest::AdvanceBy(1000);
  // 80 is the first multiple of 20 past the pointer at 70, so paging stops there although the
  // button stays down for the whole second.
  EXPECT_EQ(Pos(), 80);
  ctltest::MouseButton(false);
  EXPECT_EQ(Codes(), (std::vector<TCode>{{WM_HSCROLL, TB_PAGEDOWN, -1},
                                         {WM_HSCROLL, TB_PAGEDOWN, -1},
                                         {WM_HSCROLL, TB_PAGEDOWN, -1},
                                         {WM_HSCROLL, TB_PAGEDOWN, -1},
                                         {WM_HSCROLL, TB_ENDTRACK, -1}}));
  // Back to the left: page up.
  Parent.Log.clear();
  // Near the start of the channel the pointer is left of the thumb at 80. Releasing before any
  // time passes leaves a single page, to 60.
  ctltest::MouseAt(Bar, ch.left + 2, (th.top + th.bottom) / 2);
  ctltest::MouseButton(true);
  ctltest::MouseButton(false);
  EXPECT_EQ(Pos(), 60);
  EXPECT_EQ(Codes(), (std::vector<TCode>{{WM_HSCROLL, TB_PAGEUP, -1}, {WM_HSCROLL, TB_ENDTRACK, -1}}));
}

TEST_F(TrackBar, VerticalBarsSendVerticalScrollsWithTheMinimumAtTheTop) {
  Make(TBS_VERT, 32, 200);
  ctltest::KeyEvent(VK_DOWN, true);
  ctltest::KeyEvent(VK_DOWN, false);
  EXPECT_EQ(Codes(), (std::vector<TCode>{{WM_VSCROLL, TB_LINEDOWN, -1}, {WM_VSCROLL, TB_ENDTRACK, -1}}));
  SendMessageW(Bar, TBM_SETPOS, TRUE, 0);
  RECT top = Thumb();
  SendMessageW(Bar, TBM_SETPOS, TRUE, 100);
  RECT bottom = Thumb();
  // Position 0 lies above position 100, and the equal left edges show that the thumb moves along
  // one axis.
  EXPECT_LT(top.top, bottom.top);
  EXPECT_EQ(top.left, bottom.left);
}

TEST_F(TrackBar, TicksCountTheEndsTheAutomaticOnesAndTheManualOnes) {
  Make(TBS_AUTOTICKS);
  SendMessageW(Bar, TBM_SETTICFREQ, 10, 0);
  // Ticks at 0, 10, 20 and so on up to 100 make 11, both ends included.
  EXPECT_EQ(SendMessageW(Bar, TBM_GETNUMTICS, 0, 0), 11);
  SetWindowLongPtrW(Bar, GWL_STYLE, GetWindowLongPtrW(Bar, GWL_STYLE) & ~static_cast<LONG_PTR>(TBS_AUTOTICKS));
  // Without the style the automatic ticks go at once and the two ends remain.
  EXPECT_EQ(SendMessageW(Bar, TBM_GETNUMTICS, 0, 0), 2);
  EXPECT_TRUE(SendMessageW(Bar, TBM_SETTIC, 0, 30));
  EXPECT_TRUE(SendMessageW(Bar, TBM_SETTIC, 0, 70));
  EXPECT_FALSE(SendMessageW(Bar, TBM_SETTIC, 0, 100)) << "the ends are ticks already";
  EXPECT_EQ(SendMessageW(Bar, TBM_GETNUMTICS, 0, 0), 4);
  // The index counts the ticks set by hand from zero and skips the ends: 0 is the tick at 30, 1
  // the one at 70.
  EXPECT_EQ(SendMessageW(Bar, TBM_GETTIC, 1, 0), 70);
  RECT ch;
  SendMessageW(Bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&ch));
  // Tick 0 stands at 30, so its pixel lies 30 / 100 of the span from the channel's left edge.
  EXPECT_EQ(SendMessageW(Bar, TBM_GETTICPOS, 0, 0), ch.left + (ch.right - 1 - ch.left) * 30 / 100);
  SendMessageW(Bar, TBM_CLEARTICS, TRUE, 0);
  EXPECT_EQ(SendMessageW(Bar, TBM_GETNUMTICS, 0, 0), 2);
}

TEST_F(TrackBar, ThumbAndChannelInBothLooksOnTheParentsBrush) {
  // Neither look paints in yellow, so a yellow pixel can come from the parent's brush alone.
  HBRUSH yellow = CreateSolidBrush(RGB(255, 255, 0));
  Parent.ColorAnswer = yellow;
  struct TLook {
    bool Themes;
    COLORREF Thumb;    // the middle of the thumb
    COLORREF Channel;  // inside the channel
  };
  const TLook looks[] = {
      {true, RGB(242, 242, 242), RGB(231, 234, 234)},
      // A sunken edge: the middle row is its inner light line.
      {false, GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_3DLIGHT)},
  };
  for (const TLook& l : looks) {
    SCOPED_TRACE(l.Themes);
    fotwin::TSystemVersion v = fotwin::SystemVersion();
    v.Themes = l.Themes;
    // The look is switched before Make, so that the bar is created and painted in it.
    fotwin::SetSystemVersion(v);
    Make(TBS_AUTOTICKS);
    SendMessageW(Bar, TBM_SETTICFREQ, 10, 0);
    SendMessageW(Bar, TBM_SETPOS, TRUE, 50);
    Pump();
    RECT th = Thumb(), ch;
    SendMessageW(Bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&ch));
    EXPECT_EQ(Pixel(Bar, (th.left + th.right) / 2, th.top + 3), l.Thumb);
    EXPECT_EQ(Pixel(Bar, ch.left + 10, (ch.top + ch.bottom) / 2), l.Channel);
    EXPECT_EQ(Pixel(Bar, 2, 30), RGB(255, 255, 0)) << "the background is the parent's brush";
    Shot(Host.Wnd, l.Themes ? "trackbar-themed" : "trackbar-classic");
    DestroyWindow(Bar);
  }
  fotwin::TSystemVersion v = fotwin::SystemVersion();
  v.Themes = true;
  fotwin::SetSystemVersion(v);
  // The brush has to outlive both bars, since the parent hands it out at each colour question.
  DeleteObject(yellow);
}

}  // namespace
