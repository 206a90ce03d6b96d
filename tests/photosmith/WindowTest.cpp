// The editor's window on the headless display, driven by the mouse and the
// keyboard: selection, moving, the handles and their cursors, hover, the
// pop-up menu's commands, crop, the Delete key and the progress strip.
#include <gtest/gtest.h>

#include "photosmith/PixLayout.h"
#include "platform/rtl/Clock.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/photosmith/EditorFixture.h"
#include "tests/photosmith/PixTestUtil.h"

using namespace pixtest;

namespace {

// Drives the editor window with synthetic mouse and key input on the headless display, then reads
// the outcome from the editor's fields, the recorded notices and the pixels. Composition sets up a
// 720 by 540 canvas with a light grey base picture, Ornament puts a coloured picture at a known
// place, and Screen turns canvas coordinates into the screen coordinates that MoveTo takes. The
// clock is virtual, so a test decides how much time lies between two presses: ClickAt and DragFrom
// step it first, while the double-click tests press twice without a step.
class Window : public EditorTest {
protected:
  void SetUp() override {
    EditorTest::SetUp();
    SetVirtualClock(true);
  }
  void TearDown() override {
    EditorTest::TearDown();
    // Switched back so that later tests in the same process get the real clock.
    SetVirtualClock(false);
  }
  // A click apart from the last one (never a double click).
  void ClickAt(POINT P, int Button = 0) {
    AdvanceClock(1000);
    MoveTo(P.x, P.y);
    Press(Button);
    Release(Button);
  }
  // The whole distance is covered by one MoveTo, with no steps in between.
  void DragFrom(POINT From, POINT To) {
    AdvanceClock(1000);
    MoveTo(From.x, From.y);
    Press();
    MoveTo(To.x, To.y);
    Release();
  }
  CDevUrurora* Composition(int32_t Mode = 0) {
    CDevUrurora* e = Create(Mode);
    TBackgroundInfo bg{};
    bg.Width = 720;
    bg.Height = 540;
    T.SetCanvasBackground(&bg);
    EXPECT_EQ(Add(Png("b.png", 720, 540, 0xFFE0E0E0), 0), 1);
    return e;
  }
  // The file name is made from X alone, so two ornaments at the same X write the same file. Adding
  // selects the new element, which is how it is returned; the editor owns it, so the pointer ends
  // with the element.
  CPixElement* Ornament(CDevUrurora* E, int X, int Y, int W, int H, uint32_t Colour) {
    TPictureRecord r = PictureRecord(Png("o" + std::to_string(X) + ".png", W, H, Colour), 2, W, H);
    r.PosX = X;
    r.PosY = Y;
    EXPECT_EQ(T.AddPictureFile(&r, 1), 1);
    return E->Selected;
  }
  HCURSOR LibraryCursor(int Id) { return LoadCursorW(PixResourceModule(), MAKEINTRESOURCEW(static_cast<uintptr_t>(Id))); }
};

TEST_F(Window, TheSmallerElementUnderTheMouseIsSelected) {
  CDevUrurora* e = Composition();
  CPixElement* big = Ornament(e, 100, 100, 200, 200, 0xFFFF0000);
  CPixElement* small = Ornament(e, 150, 150, 50, 50, 0xFF00FF00);
  Notices().clear();
  // 170, 170 lies in both squares, 110, 110 below only in the big one.
  ClickAt(Screen(e, 170, 170));
  EXPECT_EQ(e->Selected, small);
  ClickAt(Screen(e, 110, 110));
  EXPECT_EQ(e->Selected, big);
  // One notice for two clicks: the small element was added last and already selected, so clicking
  // it changed nothing.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{2025}));
  // Outside template mode the base picture can be selected.
  ClickAt(Screen(e, 600, 500));
  EXPECT_EQ(e->Selected, e->BaseElement());
}

TEST_F(Window, InTemplateModeTheBasePictureIsNotSelectable) {
  CDevUrurora* e = Composition(5);
  CPixElement* orn = Ornament(e, 100, 100, 80, 80, 0xFFFF0000);
  Notices().clear();
  ClickAt(Screen(e, 600, 500));
  EXPECT_EQ(e->Selected, nullptr);
  // Losing the selection is reported too: 2025 and then 3025.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{2025, 3025}));
  Notices().clear();
  ClickAt(Screen(e, 120, 120));
  EXPECT_EQ(e->Selected, orn);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{2025, 2025, 2027}));
  EXPECT_EQ(Notices().back().Picture.PosX, 100);
}

TEST_F(Window, DraggingMovesAndKeepsWithinReach) {
  CDevUrurora* e = Composition(5);
  CPixElement* orn = Ornament(e, 100, 100, 50, 50, 0xFFFF0000);
  TPlacementRecord pl = orn->Placement;
  pl.PosType = 2;
  pl.SpecialPos = 4;
  T.SetElementPlacement(&pl);
  // The special position decides where the element lies, so the starting point is read back and
  // not assumed.
  const int32_t x0 = orn->X, y0 = orn->Y;
  e->Modified = false;
  // The grab is in the middle of the 50 by 50 element, away from the handles. The mouse goes 40
  // right and 10 down.
  DragFrom(Screen(e, x0 + 25, y0 + 25), Screen(e, x0 + 65, y0 + 35));
  EXPECT_EQ(orn->X, x0 + 40);
  EXPECT_EQ(orn->Y, y0 + 10);
  EXPECT_EQ(orn->Placement.PosType, 0);  // moved by hand: no longer special
  EXPECT_TRUE(e->Modified);
  // This point is inside the element's new place but right of its old one, so red here proves that
  // the picture was composed again.
  EXPECT_EQ(e->WorkingPicture.Get32(x0 + 60, y0 + 30) & 0xFFFFFF, 0xFF0000u);
  // Far to the right and far up: back within reach.
  DragFrom(Screen(e, orn->X + 25, orn->Y + 25), Screen(e, 795, 1));
  // The drag asks for X = 770, which is past the edge; a tenth of the canvas width, 72, is left in
  // view.
  EXPECT_EQ(orn->X, 720 - 72);
  // The rule on each side of the 720 by 540 canvas for a 50 by 50 element.
  struct TCase {
    int32_t X, Y, WantX, WantY;
  } cases[] = {{716, 536, 648, 486}, {715, 535, 715, 535}, {-46, -46, 22, 4}, {-45, -45, -45, -45}};
  for (auto& c : cases) {
    int32_t x = c.X, y = c.Y;
    // At least 5 pixels must stay on the canvas. X = 715 leaves 5 and is kept; 716 leaves 4 and
    // becomes 720 - 72 = 648. On the left -45 is kept, and -46 becomes 72 - 50 = 22. Y follows the
    // same rule with 54, a tenth of 540. Both values are changed in place.
    e->KeepInReach(x, y, 50, 50);
    EXPECT_EQ(x, c.WantX) << c.X;
    EXPECT_EQ(y, c.WantY) << c.Y;
  }
}

TEST_F(Window, EachHandleResizesWithItsCursor) {
  CDevUrurora* e = Composition();
  CPixElement* orn = Ornament(e, 200, 200, 100, 100, 0xFFFF0000);
  struct TCase {
    int32_t Code;
    POINT At;
    RECT Want;  // x, y, width, height
    int32_t Cursor;
  } cases[] = {
      {1, {200, 200}, {220, 210, 80, 90}, PixCursorDiagonalFalling},
      {2, {300, 200}, {200, 210, 120, 90}, PixCursorDiagonalRising},
      {3, {300, 300}, {200, 200, 120, 110}, PixCursorDiagonalFalling},
      {4, {200, 300}, {220, 200, 80, 110}, PixCursorDiagonalRising},
      {5, {250, 200}, {200, 210, 100, 90}, PixCursorVertical},
      {6, {250, 300}, {200, 200, 100, 110}, PixCursorVertical},
      {7, {200, 250}, {220, 200, 80, 100}, PixCursorHorizontal},
      {8, {300, 250}, {200, 200, 120, 100}, PixCursorHorizontal},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Code);
    // Set directly before each case, so that no case builds on the result of the former one.
    orn->MoveTo(200, 200);
    orn->SetSize(100, 100);
    AdvanceClock(1000);
    POINT p = Screen(e, c.At.x, c.At.y);
    MoveTo(p.x, p.y);
    Press();
    EXPECT_EQ(e->HandleHit, c.Code);
    // Only the edges that belong to the handle move. Handle 1 at the top left takes both: X 220, Y
    // 210, size 80 by 90. Handle 8 on the right takes just the width, to 120.
    MoveTo(p.x + 20, p.y + 10);
    HCURSOR want = LibraryCursor(c.Cursor);
    ASSERT_NE(want, nullptr);
    // Checked while the button is still down, since the cursor belongs to the drag.
    EXPECT_EQ(fotwin::Headless()->Cursor_, want);
    Release();
    EXPECT_EQ(orn->X, c.Want.left);
    EXPECT_EQ(orn->Y, c.Want.top);
    EXPECT_EQ(orn->Width, c.Want.right);
    EXPECT_EQ(orn->Height, c.Want.bottom);
    // The scaled picture must follow the new width, not just the element's numbers.
    EXPECT_EQ(orn->DisplayPicture.Width(), c.Want.right);
  }
  // The bottom-right handle of a 50 by 50 element dragged 100 pixels left.
  orn->MoveTo(200, 200);
  orn->SetSize(50, 50);
  DragFrom(Screen(e, 250, 250), Screen(e, 150, 250));
  // 50 - 100 would be negative; the width stops at 10 and the left edge stays where it was.
  EXPECT_EQ(orn->Width, 10);
  EXPECT_EQ(orn->X, 200);
}

TEST_F(Window, TheLibrarysCursorsComeFromItsResourcesByNumber) {
  for (int id : {101, 102, 103, 104, 106}) {
    SCOPED_TRACE(id);
    HCURSOR c = LibraryCursor(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(LibraryCursor(id), c);  // loaded once
    ICONINFO ii;
    ASSERT_TRUE(GetIconInfo(c, &ii));
    // False means a cursor and not an icon, so the hotspot fields are meaningful.
    EXPECT_FALSE(ii.fIcon);
    EXPECT_EQ(ii.xHotspot, 15u);
    EXPECT_EQ(ii.yHotspot, 15u);
    // GetIconInfo hands out bitmaps of its own making, which the caller has to delete.
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
  }
  EXPECT_EQ(LibraryCursor(105), nullptr);
}

TEST_F(Window, HoverShowsTheHandlesOfAnotherElement) {
  CDevUrurora* e = Composition();
  CPixElement* a = Ornament(e, 100, 100, 100, 100, 0xFFFF0000);
  Ornament(e, 400, 100, 100, 100, 0xFF00FF00);
  // The second ornament took the selection, so the handles seen below come from hovering alone.
  ASSERT_NE(e->Selected, a);
  AdvanceClock(1000);
  POINT corner = Screen(e, 200, 100);  // the top-right handle of a
  MoveTo(corner.x, corner.y);
  EXPECT_EQ(fotwin::Headless()->Cursor_, LibraryCursor(PixCursorDiagonalRising));
  // Neither the red ornament nor the grey base is black, so this pixel belongs to a handle.
  EXPECT_EQ(fotwin::Headless()->ScreenPixel(corner.x + 1, corner.y + 1), RGB(0, 0, 0));
  RECT shot{0, 0, 720, 540};
  EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(TestOutputDir() + "/window-hover.png", &shot));
}

TEST_F(Window, StackingCommandsChangeTheComposedPixels) {
  CDevUrurora* e = Composition();
  Ornament(e, 100, 100, 100, 100, 0xFFFF0000);
  CPixElement* green = Ornament(e, 150, 150, 100, 100, 0xFF00FF00);
  // 175, 175 lies where the two squares overlap, so its colour tells which one is on top.
  EXPECT_EQ(e->WorkingPicture.Get32(175, 175) & 0xFFFFFF, 0x00FF00u);
  // 40006 sends the selected element to the back and 40005 below brings it forward. SendMessageW
  // returns after the command has run, so the working picture can be read at once.
  SendMessageW(e->Window, WM_COMMAND, 40006, 0);
  EXPECT_LT(green->Priority, 1);
  EXPECT_EQ(e->WorkingPicture.Get32(175, 175) & 0xFFFFFF, 0xFF0000u);
  SendMessageW(e->Window, WM_COMMAND, 40005, 0);
  EXPECT_EQ(e->WorkingPicture.Get32(175, 175) & 0xFFFFFF, 0x00FF00u);
  // The composition on the screen follows.
  Pump();
  POINT p = Screen(e, 175, 175);
  EXPECT_EQ(fotwin::Headless()->ScreenPixel(p.x, p.y), RGB(0, 255, 0));
}

// Answers the menu loop with Escape and notes the menu's ids.
std::vector<UINT> gMenuIds;
// The editor's own window procedure, kept to pass messages on and to put back at the end of the
// test.
WNDPROC gEditorProc = nullptr;
LRESULT MenuWatch(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_INITMENUPOPUP) {
    HMENU m = reinterpret_cast<HMENU>(WParam);
    gMenuIds.clear();
    // A separator has the id 0, which is the 0 in the expected list.
    for (int i = 0; i < GetMenuItemCount(m); ++i) gMenuIds.push_back(GetMenuItemID(m, i));
    // Posted and not handled here, because the menu's own loop starts only after this message.
    // That loop delivers it, and the Escape it produces closes the menu; without it the right
    // click would never return.
    PostMessageW(Wnd, WM_APP + 7, 0, 0);
  }
  if (Msg == WM_APP + 7) {
    fotwin::InputKey(VK_ESCAPE, true);
    fotwin::InputKey(VK_ESCAPE, false);
    return 0;
  }
  return CallWindowProcW(gEditorProc, Wnd, Msg, WParam, LParam);
}

TEST_F(Window, ThePopUpMenuOpensOnlyOverAnElement) {
  CDevUrurora* e = Composition();
  CPixElement* orn = Ornament(e, 100, 100, 100, 100, 0xFFFF0000);
  // The frame covers the whole canvas, yet the right click below must still reach the ornament.
  ASSERT_EQ(Add(Png("frame.png", 720, 540, 0x80FFFFFF), 1), 1);
  gEditorProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(e->Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&MenuWatch)));
  gMenuIds.clear();
  ClickAt(Screen(e, 150, 150), 1);
  EXPECT_EQ(gMenuIds, (std::vector<UINT>{40003, 40004, 0, 40005, 40006}));
  // Not on the selection, and never on the frame or the base picture.
  gMenuIds.clear();
  ClickAt(Screen(e, 400, 400), 1);
  // Set directly to make the frame the selection, a state the menu has to refuse.
  e->Selected = e->FrameElement();
  ClickAt(Screen(e, 150, 150), 1);
  EXPECT_TRUE(gMenuIds.empty());
  e->Selected = orn;
  // Restored before the fixture destroys the window, so that its last messages do not pass through
  // the watcher.
  SetWindowLongPtrW(e->Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gEditorProc));
}

TEST_F(Window, DeletingFromTheMenuOrWithTheKeyIsAnEdit) {
  CDevUrurora* e = Composition();
  Ornament(e, 100, 100, 100, 100, 0xFFFF0000);
  e->Modified = false;
  SendMessageW(e->Window, WM_COMMAND, 40004, 0);
  // Only the base picture is left.
  EXPECT_EQ(e->Elements.size(), 1u);
  EXPECT_TRUE(e->Modified);
  CPixElement* orn = Ornament(e, 100, 100, 100, 100, 0xFFFF0000);
  e->Modified = false;
  ClickAt(Screen(e, 150, 150));
  ASSERT_EQ(e->Selected, orn);
  // Keys go to the window with the focus, so without it the Delete key would test nothing.
  ASSERT_EQ(GetFocus(), e->Window);
  fotwin::InputKey(VK_DELETE, true);
  fotwin::InputKey(VK_DELETE, false);
  Pump();
  EXPECT_EQ(e->Elements.size(), 1u);
  EXPECT_TRUE(e->Modified);
  // The base picture's grey shows again where the ornament was.
  EXPECT_EQ(e->WorkingPicture.Get32(150, 150) & 0xFFFFFF, 0xE0E0E0u);
}

TEST_F(Window, CropByDragAndDoubleClick) {
  CDevUrurora* e = Create(1);
  CPixDib pic;
  // Each pixel tells its own place, x in red and y in blue, so a cropped picture shows where it
  // was cut. Above 255 the extra bit of x falls into alpha, which is already full.
  MakePicture(pic, 300, 200, [](int x, int y) { return 0xFF000000u | uint32_t(x) << 16 | uint32_t(y); });
  ASSERT_TRUE(WritePng(pic, Dir.File("p.png")));
  ASSERT_EQ(Add(Dir.File("p.png"), 0), 1);
  TFactoryCommand on{19064, 0, 0, 0, 0};
  ASSERT_EQ(T.ExecuteFactoryCommand(&on), 1);
  // Entering crop mode is not an edit.
  EXPECT_FALSE(e->Modified);
  DragFrom(Screen(e, 50, 40), Screen(e, 150, 120));
  EXPECT_EQ(e->CropWidth, 100);
  EXPECT_EQ(e->CropHeight, 80);
  RECT shot{0, 0, 720, 540};
  EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(TestOutputDir() + "/window-crop.png", &shot));
  Notices().clear();
  AdvanceClock(1000);
  POINT in = Screen(e, 100, 80);
  MoveTo(in.x, in.y);
  // Two presses at one place without a clock step make the double click that carries out the crop.
  Press();
  Release();
  Press();
  Release();
  EXPECT_EQ(Codes(), (std::vector<int32_t>{2076}));
  EXPECT_EQ(e->CanvasWidth, 100);
  EXPECT_EQ(e->CanvasHeight, 80);
  // The new top-left pixel was at 50, 40, where the drag began.
  EXPECT_EQ(e->WorkingPicture.Get32(0, 0) & 0xFFFFFF, (50u << 16) | 40u);
  EXPECT_TRUE(e->Modified);
  // Turning off crop mode clears the rectangle.
  TFactoryCommand off{19065, 0, 0, 0, 0};
  T.ExecuteFactoryCommand(&off);
  EXPECT_FALSE(e->CropMode);
}

TEST_F(Window, DoubleClickAsksToEditTextsSealsAndStamps) {
  CDevUrurora* e = Composition();
  TRoundSealRecord seal = RoundSeal(u"章");
  seal.PosX = 300;
  seal.PosY = 100;
  T.SetRoundSeal(&seal, 1);
  Notices().clear();
  AdvanceClock(1000);
  // A point inside the seal, which starts at 300, 100.
  POINT p = Screen(e, 379, 179);
  MoveTo(p.x, p.y);
  Press();
  Release();
  Press();
  Release();
  ASSERT_EQ(Codes().back(), 2074);
  const TNotice& n = Notices().back();
  // For a round seal LParam points to a 1 and WParam to the record; for a text, below, LParam is
  // plain 0.
  EXPECT_EQ(*reinterpret_cast<const int32_t*>(n.LParam), 1);
  EXPECT_EQ(reinterpret_cast<const TRoundSealRecord*>(n.WParam)->PosX, 300);
  TTextRecord text = TextRecord(u"Edit me");
  text.PosX = 50;
  text.PosY = 400;
  T.SetTextElement(&text, 1);
  Notices().clear();
  // The menu command asks for the same edit as a double click, here for the text just added and
  // selected.
  SendMessageW(e->Window, WM_COMMAND, 40003, 0);
  ASSERT_EQ(Codes(), (std::vector<int32_t>{2026}));
  EXPECT_EQ(Notices().back().LParam, 0);
}

// Reads the strip off the screen while the filter runs.
COLORREF gStrip = 0;
POINT gStripAt{};
// The real handler runs first so that the strip is drawn before its pixel is read. If 60 were
// never reported, gStrip would keep its 0 and the check would fail.
void ProgressProbe(int32_t Code, int32_t Percent, int32_t Total) {
  ShowProgress(Code, Percent, Total);
  if (Percent == 60) gStrip = fotwin::Headless()->ScreenPixel(gStripAt.x, gStripAt.y);
}

TEST_F(Window, TheProgressStripShowsWhileAFilterRuns) {
  CDevUrurora* e = Create(1);
  ASSERT_EQ(Add(Png("p.png", 400, 300, 0xFF202020), 0), 1);
  // The strip lies over the bottom of the canvas, from a quarter of its width.
  gStripAt = Screen(e, 100 + 20, 300 - 2);
  gStrip = 0;
  SetPixProgress(&ProgressProbe);
  TFactoryCommand oil{19023, 2, 0, 0, 0};
  ASSERT_EQ(T.ExecuteFactoryCommand(&oil), 1);
  // The progress handler is global, so the usual one goes back before anything is checked.
  SetPixProgress(&ShowProgress);
  EXPECT_EQ(gStrip, RGB(0, 255, 0));
  // A quarter of the 400 wide canvas is 100, and the strip takes half the width.
  EXPECT_EQ(e->ProgressLeft, e->DisplayX + 100);
  EXPECT_EQ(e->ProgressWidth, 200);
}

TEST_F(Window, TurningThePictureGivesTheCanvasItsSize) {
  CDevUrurora* e = Create(1);
  ASSERT_EQ(Add(Png("p.png", 300, 200, 0xFF202020), 0), 1);
  TFactoryCommand turn{19042, 0, 0, 0, 0};
  ASSERT_EQ(T.ExecuteFactoryCommand(&turn), 1);
  EXPECT_EQ(e->CanvasWidth, 200);
  EXPECT_EQ(e->CanvasHeight, 300);
  TFactoryCommand any{19045, 45, 0, 0, 0};
  ASSERT_EQ(T.ExecuteFactoryCommand(&any), 1);
  // A 200 by 300 picture turned by 45 degrees needs (200 + 300) * 0.7071, about 354; the 2 leaves
  // room for rounding.
  EXPECT_NEAR(e->CanvasWidth, 354, 2);
  EXPECT_EQ(e->CanvasWidth, e->WorkingPicture.Width());
  EXPECT_EQ(e->DisplayWidth, e->CanvasWidth);
}

}  // namespace
