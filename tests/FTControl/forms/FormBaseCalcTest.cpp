// The form base's arithmetic: hit codes of the custom frame, frame metrics by
// border style, caption-button states, snapping and sliding on a screen of
// two monitors, and placement inside the work area.
#include <gtest/gtest.h>

#include <functional>

#include "FTControl/FormBase.h"
#include "platform/win/Gdi.h"

namespace {

// Builds the starting input for each hit-test row: a 400 x 300 sizeable window with 4-pixel
// borders and a 30-pixel top. Pt is left for the caller to fill in. The rows' lambdas address
// Buttons by index (0 is the system menu, 4 is close), so the slots must keep this order.
TFrameHitInput SizeableForm() {
  TFrameHitInput in;
  in.Width = 400, in.Height = 300, in.FrameX = 4, in.FrameY = 4, in.FrameTop = 30;
  in.Style = fsSizeable;
  in.Buttons.resize(6);
  in.Buttons[0] = {RECT{12, 10, 28, 26}, true, true, HTSYSMENU};
  in.Buttons[1] = {RECT{320, 6, 345, 26}, true, true, HTOBJECT};  // minimize
  in.Buttons[2] = {RECT{345, 6, 370, 26}, true, true, HTOBJECT};  // maximize
  in.Buttons[3] = {RECT{345, 6, 370, 26}, false, true, HTOBJECT}; // restore, hidden
  in.Buttons[4] = {RECT{370, 6, 395, 26}, true, true, HTOBJECT};  // close
  in.Buttons[5] = {RECT{}, false, true, HTOBJECT};
  return in;
}

// Each row passes a point and the platform's own hit code through FrameHitTest. Only the
// bottom-right corner is two frames deep: it starts at 400 - 2 * 4 = 392 and 300 - 2 * 4 = 292, so
// 393, 293 is still inside it. At the bottom left the corner is one frame wide, which is why x = 5
// already gives HTBOTTOM.
TEST(FormBaseCalc, HitTestTable) {
  struct Row {
    const char* What;
    int X, Y;
    // Platform is the code handed in as the system's answer. It matters at 200, 40, a point below
    // the 30-pixel top: HTCLIENT would be kept there, but HTCLOSE has to turn into HTCAPTION.
    LRESULT Platform, Expected;
    std::function<void(TFrameHitInput&)> Change;
  } rows[] = {
      {"bottom-right corner zone is two frames deep", 397, 298, HTCLIENT, HTBOTTOMRIGHT, nullptr},
      {"bottom-right at the inner edge", 393, 293, HTCLIENT, HTBOTTOMRIGHT, nullptr},
      {"bottom", 5, 298, HTCLIENT, HTBOTTOM, nullptr},
      {"bottom-left", 2, 298, HTCLIENT, HTBOTTOMLEFT, nullptr},
      {"top-left", 2, 2, HTCLIENT, HTTOPLEFT, nullptr},
      {"top-right", 398, 2, HTCLIENT, HTTOPRIGHT, nullptr},
      {"left", 2, 150, HTCLIENT, HTLEFT, nullptr},
      {"top border beats the caption", 200, 2, HTCLIENT, HTTOP, nullptr},
      {"right", 398, 150, HTCLIENT, HTRIGHT, nullptr},
      {"inside the frame keeps the platform's answer", 200, 150, HTCLIENT, HTCLIENT, nullptr},
      {"caption band", 200, 15, HTCLIENT, HTCAPTION, nullptr},
      {"the system's buttons never show", 200, 40, HTCLOSE, HTCAPTION, nullptr},
      {"system-menu button", 20, 15, HTCLIENT, HTSYSMENU, nullptr},
      {"close button", 380, 15, HTCLIENT, HTOBJECT, nullptr},
      {"hidden restore lets maximize answer", 350, 15, HTCLIENT, HTOBJECT, nullptr},
      {"disabled system menu is caption", 20, 15, HTCLIENT, HTCAPTION,
       [](TFrameHitInput& i) { i.Buttons[0].Enabled = false; }},
      {"disabled close is still an object", 380, 15, HTCLIENT, HTOBJECT,
       [](TFrameHitInput& i) { i.Buttons[4].Enabled = false; }},
      {"hidden close leaves the caption", 380, 15, HTCLIENT, HTCAPTION,
       [](TFrameHitInput& i) { i.Buttons[4].Visible = false; }},
      {"a skinned child on the caption takes the click", 200, 15, HTCLIENT, HTCLIENT,
       [](TFrameHitInput& i) { i.OnMouseChild = true; }},
      {"maximized: no sizing edges", 397, 298, HTCLIENT, HTCLIENT, [](TFrameHitInput& i) { i.Maximized = true; }},
      {"dialog: no sizing edges", 397, 298, HTCLIENT, HTCLIENT, [](TFrameHitInput& i) { i.Style = fsDialog; }},
      {"dialog: the system-menu button is not asked", 20, 15, HTCLIENT, HTCAPTION,
       [](TFrameHitInput& i) { i.Style = fsDialog; }},
      {"size tool window has edges", 2, 150, HTCLIENT, HTLEFT, [](TFrameHitInput& i) { i.Style = fsSizeToolWin; }},
  };
  for (const Row& r : rows) {
    // A fresh form for each row keeps one row's change from reaching the next.
    TFrameHitInput in = SizeableForm();
    // Rows without a change hold an empty std::function, and calling one throws, hence the test
    // first.
    if (r.Change) r.Change(in);
    in.Pt = POINT{r.X, r.Y};
    EXPECT_EQ(FrameHitTest(in, r.Platform), r.Expected) << r.What;
  }
}

// Checks two steps in sequence: EffectiveFrameStyle folds the style and the tool-window flag into
// one style, then CalcSysFrame turns that into measurements. The flag alone decides on the small
// caption: fsToolWindow without it counts as fsDialog with the full caption, while fsDialog with
// it becomes fsToolWindow. Expected sizes are read from the system, so the table holds under any
// display settings.
TEST(FormBaseCalc, FrameMetricsByStyle) {
  const int cap = GetSystemMetrics(SM_CYCAPTION), small = GetSystemMetrics(SM_CYSMCAPTION);
  const int dx = GetSystemMetrics(SM_CXDLGFRAME), dy = GetSystemMetrics(SM_CYDLGFRAME);
  const int fx = GetSystemMetrics(SM_CXFRAME), fy = GetSystemMetrics(SM_CYFRAME);
  struct Row {
    TFrameStyle Style;
    bool ToolEx;
    TFrameStyle Effective;
    int Caption, X, Y;
  } rows[] = {{fsNone, false, fsNone, 0, 0, 0},
              {fsSingle, false, fsSingle, cap, dx, dy},
              {fsDialog, false, fsDialog, cap, dx, dy},
              {fsSizeable, false, fsSizeable, cap, fx, fy},
              {fsToolWindow, false, fsDialog, cap, dx, dy},
              {fsSizeToolWin, false, fsSizeable, cap, fx, fy},
              {fsSingle, true, fsToolWindow, small, dx, dy},
              {fsDialog, true, fsToolWindow, small, dx, dy},
              {fsSizeable, true, fsSizeToolWin, small, fx, fy},
              {fsNone, true, fsNone, 0, 0, 0}};
  for (const Row& r : rows) {
    // The last digit of the trace is the tool-window flag and the digits before it are the style.
    SCOPED_TRACE(static_cast<int>(r.Style) * 10 + r.ToolEx);
    TFrameStyle e = EffectiveFrameStyle(r.Style, r.ToolEx);
    EXPECT_EQ(e, r.Effective);
    TSysFrame f = CalcSysFrame(e);
    EXPECT_EQ(f.Caption, r.Caption);
    EXPECT_EQ(f.Left, r.X);
    EXPECT_EQ(f.Right, r.X);
    // Top holds border and caption together, the other three sides only the border. A 4-pixel
    // border with a 19-pixel caption gives Top 23 and Bottom 4.
    EXPECT_EQ(f.Top, r.Y + r.Caption);
    EXPECT_EQ(f.Bottom, r.Y);
    EXPECT_EQ(f.BorderX, r.X);
    EXPECT_EQ(f.BorderY, r.Y);
  }
  EXPECT_NE(fx, dx) << "the table above must tell the frames apart";
}

// Minimize and maximize appear as a pair: with only fiMinimize both are visible but maximize is
// disabled. Without fiMinimize, a sizeable or single frame that has a system menu shows restore
// instead of the pair. Dialog and tool-window frames show none of the three, whatever icons are
// set.
TEST(FormBaseCalc, CaptionButtonStates) {
  struct Row {
    unsigned Icons;
    TFrameStyle Style;
    bool Sys, Min, Max, MaxEnabled, Restore, Close;
    int Width;
  } rows[] = {
      {fiSystemMenu | fiMinimize | fiMaximize, fsSizeable, true, true, true, true, false, true, 50},
      {fiSystemMenu | fiMinimize, fsSingle, true, true, true, false, false, true, 50},
      {fiSystemMenu | fiMaximize, fsSizeable, true, false, false, false, true, true, 50},
      {fiSystemMenu, fsSingle, true, false, false, false, true, true, 25},
      {fiSystemMenu | fiMinimize | fiMaximize, fsDialog, true, false, false, false, false, true, 25},
      {fiMinimize | fiMaximize, fsSizeable, false, true, true, true, false, false, 50},
      {fiSystemMenu | fiMinimize, fsToolWindow, true, false, false, false, false, true, 25},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.Icons * 10 + r.Style);
    TCaptionButtonStates s = CalcCaptionButtonStates(r.Icons, r.Style, true);
    EXPECT_EQ(s.SysMenuVisible, r.Sys);
    EXPECT_EQ(s.MinimizeVisible, r.Min);
    EXPECT_EQ(s.MaximizeVisible, r.Max);
    EXPECT_EQ(s.MaximizeEnabled, r.MaxEnabled);
    EXPECT_EQ(s.RestoreVisible, r.Restore);
    EXPECT_EQ(s.CloseVisible, r.Close);
    EXPECT_FALSE(s.ExtraVisible);
    // The width follows the icon flags and the style, not the visible buttons. The third and
    // fourth rows show the same buttons, yet fiMaximize makes the third 50 wide and the fourth
    // stays at 25.
    EXPECT_EQ(CaptionButtonWidth(r.Icons, r.Style), r.Width);
  }
  EXPECT_FALSE(CalcCaptionButtonStates(fiSystemMenu, fsSingle, false).SysMenuVisible)
      << "a system-menu button the form hid stays hidden";
}

// Two monitors side by side: the primary with the taskbar at its bottom, and
// a lower one to its right.
const std::vector<RECT> kMonitors = {RECT{0, 0, 1280, 1024}, RECT{1280, 0, 2304, 768}};

// Works in two steps, as a moving window would need: choose the monitor that holds the window,
// then snap against that monitor alone. On the second monitor a 300-wide window touches the right
// edge at 2304 - 300 = 2004, so 1994 is exactly 10 away and snaps, while 1993 is 11 away and
// stays. The distance counts on both sides of the edge, so 2014 snaps back too.
TEST(FormBaseCalc, SnappingTableOnTwoMonitors) {
  struct Row {
    const char* What;
    int Left, Top, Width, Height;
    int SnapLeft, SnapTop;
    uint8_t Edge;
  } rows[] = {
      {"near the left of the second monitor", 1285, 200, 300, 400, 1280, 200, deLeft},
      {"near the right of the second monitor", 1999, 200, 300, 400, 2004, 200, deRight},
      {"past the edge by the buffer snaps back", 2014, 200, 300, 400, 2004, 200, deRight},
      {"exactly the buffer away still snaps", 1994, 200, 300, 400, 2004, 200, deRight},
      {"one pixel beyond the buffer does not", 1993, 200, 300, 400, 1993, 200, deNone},
      {"bottom of the second monitor (no taskbar there)", 1500, 362, 300, 400, 1500, 368, deBottom},
      {"bottom of the primary is the taskbar's", 500, 620, 300, 400, 500, 620, deNone},
      {"top of the primary", 500, -7, 300, 400, 500, 0, deTop},
      {"top-left corner: the later edge names the dock", 3, 4, 300, 400, 0, 0, deTop},
      {"right of the primary, overlapping the second", 985, 300, 300, 400, 980, 300, deRight},
      {"nowhere near an edge", 400, 300, 300, 400, 400, 300, deNone},
  };
  for (const Row& r : rows) {
    RECT b{r.Left, r.Top, r.Left + r.Width, r.Top + r.Height};
    // The index selects the rectangle and also whether a taskbar is assumed. A window at 985 has
    // 295 columns on the primary and 5 on the second, so it is measured against the primary's
    // right edge and lands at 980.
    int m = MonitorIndexForRect(kMonitors, b);
    int l = r.Left, t = r.Top;
    // CalcSnap changes l and t in place, so they start as copies of the row. Only monitor 0 has a
    // taskbar; the other gets a value that matches no ABE_ edge, which leaves its bottom free to
    // snap. On the primary a window ending at 620 + 400 = 1020 stays put although the edge is 4
    // pixels away.
    uint8_t e = CalcSnap(l, t, r.Width, r.Height, kMonitors[m], m == 0 ? ABE_BOTTOM : 0xFFFFFFFFu, 10);
    EXPECT_EQ(e, r.Edge) << r.What;
    EXPECT_EQ(l, r.SnapLeft) << r.What;
    EXPECT_EQ(t, r.SnapTop) << r.What;
  }
  // A single 1024-pixel monitor with the taskbar at the bottom.
  int l = 1024 - 300 - 5, t = 100;
  // The window starts at 719 and ends at 1019, 5 short of the edge, so it moves to 1024 - 300 =
  // 724.
  EXPECT_EQ(CalcSnap(l, t, 300, 400, RECT{0, 0, 1024, 768}, ABE_BOTTOM, 10), deRight);
  EXPECT_EQ(l, 724);
  // A window off every monitor belongs to the nearest.
  EXPECT_EQ(MonitorIndexForRect(kMonitors, RECT{2400, 100, 2500, 200}), 1);
  // 1200 to 1360 covers 80 columns on each monitor. One more column, in the next check, makes it
  // 80 against 81 and the second monitor wins.
  EXPECT_EQ(MonitorIndexForRect(kMonitors, RECT{1200, 100, 1360, 200}), 0) << "a tie keeps the first";
  EXPECT_EQ(MonitorIndexForRect(kMonitors, RECT{1200, 100, 1361, 200}), 1);
}

// Shown lies flush with the docked edge and Hidden leaves a two-pixel strip: at the right edge of
// a 1024-wide monitor that is 1024 - 2 = 1022, at a left edge of 1280 it is 1280 + 2 - 300 = 982.
// The other coordinate comes from Bounds unchanged. Showing uses the opposite direction of hiding,
// in the pairs 1 and 2, 3 and 4. The last row starts 4 pixels off the edge and still expects Shown
// at 2004, so the edge counts, not the current position.
TEST(FormBaseCalc, SlidePlansKeepTwoPixelsOnTheMonitor) {
  struct Row {
    uint8_t Edge;
    // -1 stands for a single 1024 x 768 monitor that is not in kMonitors.
    int Monitor;
    RECT Bounds;
    POINT Shown, Hidden;
    uint8_t HideDir, ShowDir;
  } rows[] = {
      {deRight, -1, RECT{724, 100, 1024, 500}, POINT{724, 100}, POINT{1022, 100}, 1, 2},
      {deLeft, 1, RECT{1280, 100, 1580, 500}, POINT{1280, 100}, POINT{1282 - 300, 100}, 2, 1},
      {deTop, 1, RECT{1400, 0, 1700, 400}, POINT{1400, 0}, POINT{1400, 2 - 400}, 4, 3},
      {deBottom, 1, RECT{1400, 368, 1700, 768}, POINT{1400, 368}, POINT{1400, 766}, 3, 4},
      {deRight, 1, RECT{2000, 100, 2300, 500}, POINT{2004, 100}, POINT{2302, 100}, 1, 2},
  };
  for (const Row& r : rows) {
    RECT m = r.Monitor < 0 ? RECT{0, 0, 1024, 768} : kMonitors[r.Monitor];
    TSlidePlan p;
    // An assertion that stops the test, since a refused plan has no positions worth comparing.
    ASSERT_TRUE(CalcSlidePlan(r.Edge, m, r.Bounds, p));
    EXPECT_EQ(p.Shown.x, r.Shown.x) << int(r.Edge);
    EXPECT_EQ(p.Shown.y, r.Shown.y) << int(r.Edge);
    EXPECT_EQ(p.Hidden.x, r.Hidden.x) << int(r.Edge);
    EXPECT_EQ(p.Hidden.y, r.Hidden.y) << int(r.Edge);
    EXPECT_EQ(p.HideDirection, r.HideDir);
    EXPECT_EQ(p.ShowDirection, r.ShowDir);
  }
  TSlidePlan p;
  // A form docked to no edge has nowhere to slide, so the call must report failure.
  EXPECT_FALSE(CalcSlidePlan(deNone, kMonitors[0], RECT{0, 0, 10, 10}, p));
}

// In the oversized row, pulling the right edge in would put the left at 1280 - 1500 = -220, and
// the expected 0 means the left and top limits have the last word.
TEST(FormBaseCalc, PlacementInsideTheWorkArea) {
  const RECT work{0, 0, 1280, 994};
  struct Row {
    int Left, Top, Width, Height, ExpLeft, ExpTop;
  } rows[] = {
      {100, 100, 300, 200, 100, 100},      // inside: unchanged
      {1100, 900, 300, 200, 980, 794},     // right and bottom pulled in
      {-50, -20, 300, 200, 0, 0},          // left and top raised
      {100, 100, 1500, 1200, 0, 0},        // larger than the area: the top-left wins
  };
  for (const Row& r : rows) {
    int l = r.Left, t = r.Top;
    ClampToWorkArea(l, t, r.Width, r.Height, work);
    EXPECT_EQ(l, r.ExpLeft) << r.Left << "," << r.Top;
    EXPECT_EQ(t, r.ExpTop) << r.Left << "," << r.Top;
  }
  // Half the spare width is (400 - 201) / 2 = 99 after truncation, giving 100 + 99 = 199; the
  // height works out the same way.
  POINT c = CenterOver(RECT{100, 100, 500, 400}, 201, 101, work);
  EXPECT_EQ(c.x, 199);
  EXPECT_EQ(c.y, 199);
  // Here the offset is (100 - 301) / 2 = -100, so 400 is expected. Rounding down, as a shift
  // would, gives -101 and 399.
  c = CenterOver(RECT{500, 500, 600, 600}, 301, 301, work);
  EXPECT_EQ(c.x, 400) << "a negative half offset rounds toward zero";
  EXPECT_EQ(c.y, 400);
  // Plain centring would give 1200 - 110 = 1090 and 900 - 53 = 847. Both run past the work area,
  // so the result is also clamped, to 980 and 794.
  c = CenterOver(RECT{1200, 900, 1280, 994}, 300, 200, work);
  EXPECT_EQ(c.x, 980);
  EXPECT_EQ(c.y, 794);

  POINT pos, size;
  // A maximized window hangs its borders outside the work area: it starts 4 pixels before it and
  // grows by 4 on both sides, 1280 + 8 = 1288 by 994 + 8 = 1002.
  CalcMaximizedBounds(work, 4, 4, pos, size);
  EXPECT_EQ(pos.x, -4);
  EXPECT_EQ(pos.y, -4);
  EXPECT_EQ(size.x, 1288);
  EXPECT_EQ(size.y, 1002);
}

// The owner of a modal form, from a table of the windows around it.
TEST(FormBaseCalc, ModalOwnerTable) {
  // Makes distinct handle values that belong to no window. Everything the choice depends on, such
  // as usability and tool-window flags, therefore has to be stated in the input.
  auto W = [](uintptr_t V) { return reinterpret_cast<HWND>(V); };
  const HWND chat = W(0x10), tool = W(0x11), main = W(0x20), ownerForm = W(0x30), app = W(0x40);
  // Every row starts with a main form and an application window, so a fallback has somewhere to go
  // unless the row removes it.
  auto base = [&] {
    TModalOwnerInput in;
    in.MainForm = main;
    in.AppWindow = app;
    return in;
  };
  struct Row {
    const char* What;
    std::function<void(TModalOwnerInput&)> Change;
    HWND Expected;
  } rows[] = {
      {"the active window", [&](TModalOwnerInput& i) { i.Active = chat, i.ActiveUsable = true, i.ActiveChain = {{chat, false}}; },
       chat},
      {"a minimized, hidden or disabled active window is dropped for the main form",
       [&](TModalOwnerInput& i) { i.Active = chat, i.ActiveUsable = false, i.ActiveChain = {{chat, false}}; }, main},
      {"a tool window gives way to its nearest owner that is none",
       [&](TModalOwnerInput& i) {
         i.Active = tool, i.ActiveUsable = true;
         // The chain begins with the active window itself and continues through its owners; the
         // flag marks tool windows. Two are skipped and chat is taken, although main further along
         // would qualify as well.
         i.ActiveChain = {{tool, true}, {W(0x12), true}, {chat, false}, {main, false}};
       },
       chat},
      {"a tool window without such an owner gives way to the main form",
       [&](TModalOwnerInput& i) { i.Active = tool, i.ActiveUsable = true, i.ActiveChain = {{tool, true}}; }, main},
      {"... or to the application window when the main form is a tool window too",
       [&](TModalOwnerInput& i) {
         i.Active = tool, i.ActiveUsable = true, i.ActiveChain = {{tool, true}};
         i.MainFormIsTool = true;
       },
       app},
      {"no active window: the owner form", [&](TModalOwnerInput& i) { i.OwnerForm = ownerForm; }, ownerForm},
      {"the owner form before the main form",
       [&](TModalOwnerInput& i) {
         i.OwnerForm = ownerForm;
         i.Active = chat, i.ActiveChain = {{chat, false}};
       },
       ownerForm},
      {"no owner form: the main form", [&](TModalOwnerInput&) {}, main},
      {"the main form itself: the application window", [&](TModalOwnerInput& i) { i.IsMainForm = true; }, app},
      {"no main form: the application window", [&](TModalOwnerInput& i) { i.MainForm = nullptr; }, app},
      {"a form in a parent has none",
       [&](TModalOwnerInput& i) {
         // The active window is usable here, so the null result shows that having a parent
         // overrides every other candidate.
         i.HasParent = true;
         i.Active = chat, i.ActiveUsable = true, i.ActiveChain = {{chat, false}};
       },
       nullptr},
  };
  for (auto& r : rows) {
    TModalOwnerInput in = base();
    r.Change(in);
    EXPECT_EQ(CalcModalOwner(in), r.Expected) << r.What;
  }
}

// Covers two separate calculations. For NormalizeSizeRect, 25 lies left of 300 and is read as a
// width, giving 300 + 25 = 325; likewise a bottom of 4 under a top of 5 becomes 5 + 4 = 9. Each
// axis is judged on its own.
TEST(FormBaseCalc, SizeRectsAndTheCustomClientArea) {
  RECT r = NormalizeSizeRect(RECT{300, 5, 25, 20});
  EXPECT_EQ(r.right, 325) << "a right below the left is a width";
  EXPECT_EQ(r.bottom, 20) << "a bottom below the top stays";
  r = NormalizeSizeRect(RECT{300, 5, 325, 4});
  EXPECT_EQ(r.bottom, 9);

  TSysFrame sys;
  sys.Left = sys.Right = sys.Bottom = 4;
  sys.Top = 4 + 19;
  RECT client{104, 123, 496, 396};  // what the system gives a 400 x 300 window at 100,100
  // Takes the system's frame off each side and puts the custom widths (left, top, right, bottom)
  // in its place: 104 - 4 + 3 = 103, 123 - 23 + 30 = 130, 496 + 4 - 5 = 495 and 396 + 4 - 6 = 394.
  AdjustClientForFrame(client, sys, 3, 30, 5, 6);
  EXPECT_EQ(client.left, 103);
  EXPECT_EQ(client.top, 130);
  EXPECT_EQ(client.right, 495);
  EXPECT_EQ(client.bottom, 394);
}

}  // namespace
