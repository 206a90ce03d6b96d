// Headless forms: alignment, anchors and constraints; tab order and focus;
// the modal loop; mouse enter and leave and clicks on graphic controls;
// double-buffered and parent-background painting in both theme branches;
// the drag manager; hints on the virtual clock; menus driven by keys with
// owner-drawn items; screenshots.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/rtl/Clock.h"
#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

using namespace fotwin;

namespace {

using vcltest::Pump;

// A windowed control that can take the focus and paints one colour.
class TBox : public TCustomControl {
public:
  // Owner and parent are separate, because a box inside a panel is still owned by the form and
  // freed with it. ATabStop decides whether Tab may stop here.
  explicit TBox(TComponent* AOwner, TWinControl* AParent, const TRect& R, bool ATabStop = true)
      : TCustomControl(AOwner) {
    SetParent(AParent);
    SetBoundsRect(R);
    SetTabStop(ATabStop);
  }
};

// A control without a window of its own: its parent paints it and passes mouse messages on to it.
// csOpaque declares that it covers its whole rectangle, which Paint fulfils by filling it.
class TSpot : public TGraphicControl {
public:
  TSpot(TComponent* AOwner, TWinControl* AParent, const TRect& R, TColor AColor) : TGraphicControl(AOwner) {
    SetParent(AParent);
    SetBoundsRect(R);
    SetColor(AColor);
    FControlStyle |= csOpaque;
  }
  std::vector<std::string> Log;

protected:
  void Paint() override {
    Canvas()->Brush()->SetColor(Color());
    Canvas()->FillRect(ClientRect());
  }
  // Logs the two messages and still hands them to the base class, so the usual enter and leave
  // handling runs as well.
  void WndProc(TMessage& M) override {
    if (M.Msg == CM_MOUSEENTER) Log.push_back("enter");
    if (M.Msg == CM_MOUSELEAVE) Log.push_back("leave");
    TGraphicControl::WndProc(M);
  }
};

// A form built as the program builds its forms: loading state, children, Loaded.
using vcltest::TTestForm;

// The input functions take screen positions, while the tests think in coordinates of a control.
TPoint ScreenOf(TControl* C, int X, int Y) { return C->ClientToScreen(TPoint(X, Y)); }

// Pumping here means that the handlers for the move have run when the call returns, so a test can
// check its log at once.
void MoveMouse(const TPoint& P) {
  InputMouseMove(P.X, P.Y);
  Pump();
}

// The press and the release are pumped separately, so that each is handled before the next one
// enters the queue.
void ClickAt(const TPoint& P) {
  MoveMouse(P);
  InputMouseButton(0, true);
  Pump();
  InputMouseButton(0, false);
  Pump();
}

using vcltest::Key;
// create_directories does nothing when the directory is already there, so each screenshot can ask
// for its path on its own.
std::string OutPath(const char* Name) {
  std::filesystem::create_directories(FOT_TEST_OUTPUT);
  return std::string(FOT_TEST_OUTPUT) + "/" + Name;
}

}  // namespace

// Expected and actual rectangles are matched by index: boxes[i] is built from cases[i]. The
// numbers in the later checks (2, 3, 4, 5) are the bottom, left, right and client boxes of that
// table.
TEST(VclControls, AlignStacksSidesInOrderInsideThePadding) {
  auto* f = new TTestForm(nullptr);
  f->SetBorderStyle(bsNone);
  f->SetPadding(TPadding{5, 5, 5, 5});
  struct TCase {
    TAlign Align;
    TRect Initial;
    TRect Expected;
  };
  // Client 400x300, padding 5: tops stack downwards in the order of their
  // place, then the bottom, the sides, and the client fills the rest.
  const TCase cases[] = {
      {alTop, Bounds(0, 50, 10, 20), Rect(5, 25, 395, 45)},
      {alTop, Bounds(0, 0, 10, 20), Rect(5, 5, 395, 25)},
      {alBottom, Bounds(0, 0, 10, 30), Rect(5, 265, 395, 295)},
      {alLeft, Bounds(0, 0, 40, 10), Rect(5, 45, 45, 265)},
      {alRight, Bounds(0, 0, 60, 10), Rect(335, 45, 395, 265)},
      {alClient, Bounds(0, 0, 1, 1), Rect(45, 45, 335, 265)},
  };
  std::vector<TBox*> boxes;
  for (auto& c : cases) {
    // The alignment is set while the form is still loading, so the rectangles are settled once
    // Done has run and not after each box.
    auto* b = new TBox(f, f, c.Initial, false);
    b->SetAlign(c.Align);
    boxes.push_back(b);
  }
  f->Done();
  // The first top box starts at 50 and the second at 0, so the second takes 5 to 25 and the first
  // 25 to 45. The bottom box takes 265 to 295, the left one 5 to 45 and the right one 335 to 395,
  // which leaves 45 to 335 by 45 to 265 for the client.
  for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i]->BoundsRect(), cases[i].Expected) << i;

  // Growing the form moves the bottom and right ones and stretches the rest,
  // through the window once it exists.
  f->Show();
  f->SetBounds(100, 100, 500, 400);
  Pump();
  // With a client area of 500x400 the bottom box starts at 400 - 5 - 30 = 365 and the right one at
  // 500 - 5 - 60 = 435. The client box is then 435 - 45 = 390 wide.
  EXPECT_EQ(boxes[2]->BoundsRect(), Rect(5, 365, 495, 395));
  EXPECT_EQ(boxes[4]->BoundsRect(), Rect(435, 45, 495, 365));
  EXPECT_EQ(boxes[5]->BoundsRect(), Rect(45, 45, 435, 365));
  RECT wr;
  // GetWindowRect answers in screen coordinates, so the form's client origin is subtracted. This
  // compares the real window with the bounds the control believes it has.
  GetWindowRect(boxes[5]->Handle(), &wr);
  POINT o{0, 0};
  ::ClientToScreen(f->Handle(), &o);
  EXPECT_EQ(wr.left - o.x, 45);
  EXPECT_EQ(wr.right - wr.left, 390);

  // A hidden aligned control leaves its place to the others.
  boxes[3]->Hide();
  // Without the left box, which was 40 wide, the client box reaches the padding at 5.
  EXPECT_EQ(boxes[5]->Left(), 5);
  delete f;
}

// The form starts at 400x300 without a border, so its size equals its client area and the
// distances can be computed directly from the bounds.
TEST(VclControls, AnchorsKeepTheirDistancesAndConstraintsBound) {
  auto* f = new TTestForm(nullptr);
  f->SetBorderStyle(bsNone);
  auto* br = new TBox(f, f, Bounds(300, 250, 50, 20));
  br->SetAnchors(akRight | akBottom);
  auto* wide = new TBox(f, f, Bounds(10, 10, 380, 20));
  wide->SetAnchors(akLeft | akTop | akRight);
  auto* limited = new TBox(f, f, Bounds(10, 40, 100, 20));
  limited->SetAnchors(akLeft | akTop | akRight);
  // The values are minimum width, minimum height, maximum width and maximum height, where 0 sets
  // no limit.
  limited->SetConstraints(TSizeConstraints{50, 0, 150, 0});
  f->Done();
  f->SetBounds(100, 100, 300, 200);
  // The form loses 100 both ways. Anchored right and bottom, this box moves from (300, 250) to
  // (200, 150) and keeps its size, while the next one, anchored on both sides, shrinks from 380 to
  // 280.
  EXPECT_EQ(br->BoundsRect(), Bounds(200, 150, 50, 20));
  EXPECT_EQ(wide->BoundsRect(), Bounds(10, 10, 280, 20));
  EXPECT_EQ(limited->Width(), 50);  // would be 0, held at the minimum
  f->SetBounds(100, 100, 800, 200);
  // The form is now 400 wider than at the start, which would give 500. The maximum holds it at
  // 150.
  EXPECT_EQ(limited->Width(), 150);
  EXPECT_EQ(br->Left(), 700);
  delete f;
}

// Separates two things: the tab order list names the windowed controls whether or not they can
// take the focus, and the Tab key then skips those that cannot.
TEST(VclControls, TabMovesFocusInTabOrderSkippingWhatCannotTakeIt) {
  auto* f = new TTestForm(nullptr);
  auto* a = new TBox(f, f, Bounds(10, 10, 50, 20));
  auto* b = new TBox(f, f, Bounds(10, 40, 50, 20));
  auto* off = new TBox(f, f, Bounds(10, 70, 50, 20), false);  // no tab stop
  auto* dis = new TBox(f, f, Bounds(10, 100, 50, 20));
  dis->SetEnabled(false);
  auto* panel = new TBox(f, f, Bounds(100, 10, 200, 200), false);
  // Owned by the form but placed in the panel, so it is reached through the panel's place in the
  // order.
  auto* inner = new TBox(f, panel, Bounds(10, 10, 50, 20));
  auto* c = new TBox(f, f, Bounds(10, 130, 50, 20));
  c->SetTabOrder(0);  // first now: c, a, b, off, dis, panel(inner)
  f->Done();
  std::vector<TWinControl*> order;
  f->GetTabOrderList(order);
  // The list also holds off, dis and the panel. A nested control follows its parent, which puts
  // inner last, at index 6.
  ASSERT_EQ(order.size(), 7u);
  EXPECT_EQ(order[0], c);
  EXPECT_EQ(order[6], inner);
  std::vector<std::string> log;
  a->OnEnter = [&](TObject*) { log.push_back("enter a"); };
  a->OnExit = [&](TObject*) { log.push_back("exit a"); };

  f->Show();
  Pump();
  // The form's activation focuses its first tab stop.
  EXPECT_EQ(f->ActiveControl(), c);
  EXPECT_EQ(GetFocus(), c->Handle());
  std::vector<TWinControl*> seen;
  // Starting on c, four Tabs visit a, b and inner, passing over off, dis and the panel, and then
  // wrap round to c.
  for (int i = 0; i < 4; ++i) {
    Key(VK_TAB);
    seen.push_back(f->ActiveControl());
  }
  EXPECT_EQ(seen, (std::vector<TWinControl*>{a, b, inner, c}));
  EXPECT_EQ(GetFocus(), c->Handle());
  Key(VK_TAB, true);  // back to the inner one
  EXPECT_EQ(f->ActiveControl(), inner);
  EXPECT_EQ(Screen->ActiveControl(), inner);
  // Shift+Tab went from c straight to inner, so a was entered and left exactly once.
  EXPECT_EQ(log, (std::vector<std::string>{"enter a", "exit a"}));
  EXPECT_EQ(Screen->ActiveForm(), f);
  // Focusing what cannot take it is refused.
  EXPECT_THROW(dis->SetFocus(), EInvalidOperation);

  // KeyPreview: the form sees the keys of its controls first and may eat them.
  std::vector<std::string> keys;
  f->OnKeyDown = [&](TObject*, WORD& K, TShiftState) {
    keys.push_back("form " + std::to_string(K));
    // Setting the key to 0 marks it as handled: F4 (115) is logged by the form and never reaches
    // inner.
    if (K == VK_F4) K = 0;
  };
  inner->OnKeyDown = [&](TObject*, WORD& K, TShiftState) { keys.push_back("inner " + std::to_string(K)); };
  Key(VK_F1);
  f->SetKeyPreview(true);
  Key(VK_F1);
  Key(VK_F4);
  // The first F1 (112) came before KeyPreview was on, so inner alone logged it. The second was
  // seen by the form and then by inner.
  EXPECT_EQ(keys, (std::vector<std::string>{"inner 112", "form 112", "inner 112", "form 115"}));
  (void)off;
  delete f;
}

// A form going away moves the focus as its windows go, but the exit and enter
// handlers of its controls belong to the form and must not run then.
TEST(VclControls, ADestroyedFormRunsNoFocusHandlers) {
  auto* f = new TTestForm(nullptr);
  // Inside a panel: the focus falls back to the panel when the box's window goes.
  auto* panel = new TBox(f, f, Bounds(10, 10, 200, 100), false);
  auto* a = new TBox(f, panel, Bounds(10, 10, 50, 20));
  auto* b = new TBox(f, panel, Bounds(10, 40, 50, 20));
  f->Done();
  std::vector<std::string> log;
  for (auto [box, name] : {std::pair{a, "a"}, std::pair{b, "b"}}) {
    // The name is captured by value because the pair belongs to one pass of the loop, while the
    // handlers run long after it. The log outlives the form and can be taken by reference.
    box->OnEnter = [&log, name](TObject*) { log.push_back(std::string("enter ") + name); };
    box->OnExit = [&log, name](TObject*) { log.push_back(std::string("exit ") + name); };
  }
  f->Show();
  Pump();
  // Showing the form has already focused a, its first tab stop. Going to b and back makes both
  // handlers of both boxes run, apart from a second exit of a.
  b->SetFocus();
  a->SetFocus();
  ASSERT_EQ(GetFocus(), a->Handle());
  EXPECT_EQ(log, (std::vector<std::string>{"enter a", "exit a", "enter b", "exit b", "enter a"}))
      << "the handlers run while it lives";
  // From here on the log can hold only what the destruction causes.
  log.clear();
  delete f;
  // Messages left in the queue by the destruction are delivered too, so a late handler call would
  // also be noticed.
  Pump();
  EXPECT_EQ(log, std::vector<std::string>{});
}

// When the loop ends, activation and the focus go straight back to the owner
// that had them; no other window is activated on the way.
TEST(VclControls, ModalLoopHandsActivationBackToItsOwner) {
  auto* main = new TTestForm(nullptr);
  auto* first = new TBox(main, main, Bounds(10, 10, 50, 20));
  auto* second = new TBox(main, main, Bounds(10, 40, 50, 20));
  main->Done();
  Application->SetMainForm(main);
  main->Show();
  auto* other = new TTestForm(nullptr, Bounds(600, 100, 200, 200));
  other->Done();
  other->Show();
  // Showing the other form took the activation away, and the owner has to be the active one before
  // the dialog opens.
  SetActiveWindow(main->Handle());
  Pump();
  ::SetFocus(second->Handle());
  ASSERT_EQ(GetActiveWindow(), main->Handle());
  ASSERT_EQ(GetFocus(), second->Handle());
  (void)first;
  int otherActivations = 0;
  other->OnActivate = [&](TObject*) { ++otherActivations; };
  auto* dlg = new TTestForm(nullptr, Bounds(0, 0, 200, 100));
  dlg->Done();
  // The idle handler runs inside the modal loop. Setting a result ends that loop, and Done = false
  // keeps it from waiting for a message before it looks.
  Application->OnIdle = [&](TObject*, bool& Done) {
    dlg->SetModalResult(mrOk);
    Done = false;
  };
  EXPECT_EQ(dlg->ShowModal(), mrOk);
  Application->OnIdle = nullptr;
  EXPECT_EQ(otherActivations, 0);
  EXPECT_EQ(GetActiveWindow(), main->Handle());
  EXPECT_EQ(GetFocus(), second->Handle());
  // Deleting the dialog and the forms can still move the activation, and by then the counter must
  // no longer be reached through this handler.
  other->OnActivate = nullptr;
  Application->SetMainForm(nullptr);
  delete dlg;
  delete other;
  delete main;
}

// The state to be checked exists only while the modal loop runs, so an idle handler copies it into
// a struct and ends the loop. The checks come after ShowModal has returned.
TEST(VclControls, ShowModalDisablesOnlyItsOwnerAndAnswersTheResult) {
  auto* main = new TTestForm(nullptr);
  main->Done();
  Application->SetMainForm(main);
  main->Show();
  auto* other = new TTestForm(nullptr, Bounds(600, 100, 200, 200));
  other->Done();
  other->Show();
  auto* dlg = new TTestForm(nullptr, Bounds(0, 0, 200, 100));
  dlg->SetBorderStyle(bsDialog);
  dlg->SetPosition(poMainFormCenter);
  dlg->Done();
  Pump();

  struct {
    // The initial values are the opposite of the expected ones, so the checks fail if the idle
    // handler never runs.
    bool MainEnabled = true, OtherEnabled = false, DialogVisible = false;
    int Level = 0;
    HWND Owner = nullptr;
    TCustomForm* Focused = nullptr;
  } during;
  int modalBegins = 0;
  Application->OnModalBegin = [&](TObject*) { ++modalBegins; };
  Application->OnIdle = [&](TObject*, bool& Done) {
    during.MainEnabled = IsWindowEnabled(main->Handle());
    during.OtherEnabled = IsWindowEnabled(other->Handle());
    during.DialogVisible = IsWindowVisible(dlg->Handle());
    during.Level = Application->ModalLevel();
    during.Owner = GetWindow(dlg->Handle(), GW_OWNER);
    during.Focused = Screen->FocusedForm();
    dlg->SetModalResult(mrOk);
    Done = false;
  };
  EXPECT_EQ(dlg->ShowModal(), mrOk);
  Application->OnIdle = nullptr;
  EXPECT_FALSE(during.MainEnabled);
  EXPECT_TRUE(during.OtherEnabled);
  EXPECT_TRUE(during.DialogVisible);
  EXPECT_EQ(during.Level, 1);
  EXPECT_EQ(during.Owner, main->Handle());
  EXPECT_EQ(during.Focused, dlg);
  EXPECT_EQ(modalBegins, 1);
  // The handler refers to this test's locals.
  Application->OnModalBegin = nullptr;
  // Whatever the loop changed is undone on return: the owner is enabled, the dialog hidden and the
  // level back at 0.
  EXPECT_TRUE(IsWindowEnabled(main->Handle()));
  EXPECT_FALSE(IsWindowVisible(dlg->Handle()));
  EXPECT_EQ(Application->ModalLevel(), 0);
  // Centred over the main form.
  EXPECT_EQ(dlg->Left(), main->Left() + (main->Width() - dlg->Width()) / 2);

  // Closing a modal form answers mrCancel; OnCloseQuery can keep it open once.
  int queries = 0;
  // The first query gives 1 > 1, false, and the form stays open. The second gives 2 > 1 and closes
  // it. The idle handler below calls Close again on its next pass, so two queries are counted.
  dlg->OnCloseQuery = [&](TObject*, bool& Can) { Can = ++queries > 1; };
  Application->OnIdle = [&](TObject*, bool& Done) {
    dlg->Close();
    Done = false;
  };
  EXPECT_EQ(dlg->ShowModal(), mrCancel);
  EXPECT_EQ(queries, 2);
  Application->OnIdle = nullptr;

  main->Show();
  // A form that is already visible cannot be shown modally, and the call throws without entering a
  // loop.
  EXPECT_THROW(main->ShowModal(), EInvalidOperation);  // visible
  Application->SetMainForm(nullptr);
  delete dlg;
  delete other;
  delete main;
}

TEST(VclControls, GraphicControlsGetEnterLeaveAndClicksFromTheirParent) {
  auto* f = new TTestForm(nullptr);
  // The spots cover 10 to 60 and 70 to 120 horizontally, with a gap of 10 pixels between them in
  // which the form itself shows.
  auto* g1 = new TSpot(f, f, Bounds(10, 10, 50, 50), clRed);
  auto* g2 = new TSpot(f, f, Bounds(70, 10, 50, 50), clBlue);
  f->Done();
  int clicks1 = 0, clicks2 = 0;
  std::vector<std::pair<int, int>> downs;
  g1->OnClick = [&](TObject*) { ++clicks1; };
  g2->OnClick = [&](TObject*) { ++clicks2; };
  g2->OnMouseDown = [&](TObject*, TMouseButton, TShiftState, int X, int Y) { downs.push_back({X, Y}); };
  f->Show();
  Pump();
  // The pointer first rests on the bare form, so that the "enter" in the log surely comes from the
  // move that follows.
  MoveMouse(ScreenOf(f, 200, 200));
  MoveMouse(ScreenOf(f, 20, 20));
  EXPECT_EQ(g1->Log, (std::vector<std::string>{"enter"}));
  EXPECT_TRUE(g1->MouseInClient());
  MoveMouse(ScreenOf(f, 80, 20));
  EXPECT_EQ(g1->Log, (std::vector<std::string>{"enter", "leave"}));
  EXPECT_EQ(g2->Log, (std::vector<std::string>{"enter"}));
  // The point (75, 15) of the form is (5, 5) in the second spot, which starts at (70, 10).
  ClickAt(ScreenOf(f, 75, 15));
  EXPECT_EQ(clicks2, 1);
  EXPECT_EQ(clicks1, 0);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0], std::make_pair(5, 5));  // in the control's own coordinates
  // Pressed on one, released outside: no click.
  MoveMouse(ScreenOf(f, 20, 20));
  InputMouseButton(0, true);
  Pump();
  // The spot that was pressed gets the release, but the pointer is then outside it, and a click
  // needs both ends inside.
  MoveMouse(ScreenOf(f, 200, 200));
  InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(clicks1, 0);
  // Leaving the window altogether is a leave too.
  MoveMouse(ScreenOf(f, 80, 20));
  MoveMouse(TPoint(5, 700));
  EXPECT_EQ(g2->Log.back(), "leave");
  EXPECT_FALSE(g2->MouseInClient());
  // The parent paints them at their places.
  UpdateWindow(f->Handle());
  // The samples lie inside the first spot, inside the second and in the gap between them.
  TPoint p1 = ScreenOf(f, 30, 30), p2 = ScreenOf(f, 90, 30), bg = ScreenOf(f, 65, 30);
  EXPECT_EQ(Headless()->ScreenPixel(p1.X, p1.Y), RGB(255, 0, 0));
  EXPECT_EQ(Headless()->ScreenPixel(p2.X, p2.Y), RGB(0, 0, 255));
  EXPECT_EQ(Headless()->ScreenPixel(bg.X, bg.Y), GetSysColor(COLOR_BTNFACE));
  delete f;
}

namespace {

// Records the DCs of erasing and painting.
class TBuffered : public TCustomControl {
public:
  using TCustomControl::TCustomControl;
  // The two parameters of each erase message. They tell an erase into the window's DC from one
  // into the memory DC, which passes the DC in both.
  std::vector<std::pair<WPARAM, LPARAM>> Erases;
  std::vector<HDC> Paints;
  HWND WindowOfPaintDC = nullptr;

protected:
  // Notes the parameters and lets the base class do the erasing, without which no background
  // colour would appear.
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_ERASEBKGND) Erases.push_back({M.WParam, M.LParam});
    TCustomControl::WndProc(M);
  }
  void Paint() override {
    Paints.push_back(Canvas()->Handle());
    // The window is asked for while painting, since the DC is valid only during the paint.
    // WindowFromDC gives null for a memory DC.
    WindowOfPaintDC = WindowFromDC(Canvas()->Handle());
    Canvas()->Brush()->SetColor(clLime);
    // Only a 10x10 corner is painted, so the rest of the control shows what the erase left there.
    Canvas()->FillRect(Rect(0, 0, 10, 10));
  }
};

}  // namespace

TEST(VclControls, DoubleBufferedPaintingErasesAndPaintsIntoOneMemoryDC) {
  auto* f = new TTestForm(nullptr);
  auto* b = new TBuffered(f);
  b->SetParent(f);
  b->SetBounds(10, 10, 100, 50);
  b->SetColor(clNavy);
  b->SetDoubleBuffered(true);
  f->Done();
  f->Show();
  Pump();
  // The first showing has painted already. Clearing the records leaves just the repaint requested
  // next.
  b->Erases.clear();
  b->Paints.clear();
  b->Invalidate();
  // UpdateWindow delivers the pending WM_PAINT before it returns, so the records are complete
  // without pumping.
  UpdateWindow(b->Handle());
  // The window's own erase is skipped; the real one gets the memory DC in
  // both parameters, and the painting goes to that same DC.
  ASSERT_FALSE(b->Paints.empty());
  bool memoryErase = false;
  // Several erases may have been recorded. One of them must carry the same value in both
  // parameters and match the DC of the last paint.
  for (auto& e : b->Erases)
    if (e.first == static_cast<WPARAM>(e.second) && reinterpret_cast<HDC>(e.first) == b->Paints.back()) memoryErase = true;
  EXPECT_TRUE(memoryErase);
  EXPECT_EQ(b->WindowOfPaintDC, nullptr);  // a memory DC, not the window's
  // The first point lies in the painted corner and the second beyond it. The right colours on the
  // screen show that erase and paint were both copied from the memory DC.
  TPoint lime = ScreenOf(b, 5, 5), navy = ScreenOf(b, 50, 30);
  EXPECT_EQ(Headless()->ScreenPixel(lime.X, lime.Y), RGB(0, 255, 0));
  EXPECT_EQ(Headless()->ScreenPixel(navy.X, navy.Y), RGB(0, 0, 128));

  // Without double buffering the paint goes to the window's DC.
  b->SetDoubleBuffered(false);
  b->Paints.clear();
  b->Invalidate();
  UpdateWindow(b->Handle());
  ASSERT_FALSE(b->Paints.empty());
  EXPECT_EQ(b->WindowOfPaintDC, b->Handle());
  delete f;
}

TEST(VclControls, ParentBackgroundFollowsTheThemeSwitch) {
  // The system version is shared by the whole program, so it is put back after the loop for the
  // tests that follow.
  TSystemVersion saved = SystemVersion();
  for (bool themes : {true, false}) {
    TSystemVersion v = saved;
    v.Themes = themes;
    SetSystemVersion(v);
    // A new form is made for each setting, after the switch, so nothing decided under the other
    // theme is carried over.
    auto* f = new TTestForm(nullptr);
    f->SetColor(clGreen);
    auto* child = new TBox(f, f, Bounds(20, 20, 80, 40), false);
    child->SetColor(clBlue);
    child->SetParentBackground(true);
    f->Done();
    f->Show();
    Pump();
    UpdateWindow(f->Handle());
    TPoint p = ScreenOf(child, 40, 20);
    // Themed: the parent's background shows through; classic: the own colour.
    EXPECT_EQ(Headless()->ScreenPixel(p.X, p.Y), themes ? RGB(0, 128, 0) : RGB(0, 0, 255)) << themes;
    delete f;
  }
  SetSystemVersion(saved);
}

TEST(VclControls, PopupModeChoosesTheOwnerWindow) {
  auto* main = new TTestForm(nullptr);
  main->Done();
  Application->SetMainForm(main);
  main->Show();
  auto* other = new TTestForm(nullptr, Bounds(600, 100, 200, 200));
  other->Done();
  other->Show();
  auto* tool = new TTestForm(nullptr, Bounds(600, 400, 100, 100));
  tool->SetBorderStyle(bsToolWindow);
  // This gives the tool window the other form as its owner, which the last row of the table
  // depends on.
  tool->SetPopupParent(other);
  tool->Done();
  tool->Show();
  // The choice of owner depends on which form is active, so each step first sets that and lets the
  // messages through.
  auto activate = [](TCustomForm* F) {
    SetActiveWindow(F->Handle());
    Pump();
  };
  activate(other);
  ASSERT_EQ(Screen->ActiveForm(), other);

  // Shown modal: the owner while the loop runs.
  auto modalOwner = [](TCustomForm* Dlg) {
    HWND owner = nullptr;
    Application->OnIdle = [&](TObject*, bool& Done) {
      owner = GetWindow(Dlg->Handle(), GW_OWNER);
      Dlg->SetModalResult(mrOk);
      Done = false;
    };
    Dlg->ShowModal();
    Application->OnIdle = nullptr;
    return owner;
  };
  struct TCase {
    TPopupMode AppMode;
    TPopupMode Mode;
    TCustomForm* Active;
    TCustomForm* Expected;
  } cases[] = {
      {pmNone, pmNone, other, main},        // the application's window stands in as the main form
      {pmAuto, pmNone, other, other},       // modal forms follow the application's mode
      {pmExplicit, pmNone, other, main},    // explicit without a pop-up parent
      {pmNone, pmAuto, other, other},       // the form's own mode
      {pmNone, pmAuto, tool, other},        // a tool window passes to its owner
  };
  // Every row gets a form of its own, so no window or mode survives from the row before. The
  // number printed on failure is the row's index.
  for (const TCase& c : cases) {
    Application->SetModalPopupMode(c.AppMode);
    activate(c.Active);
    auto* dlg = new TTestForm(nullptr, Bounds(0, 0, 200, 100));
    dlg->SetPopupMode(c.Mode);
    dlg->Done();
    EXPECT_EQ(modalOwner(dlg), c.Expected->Handle()) << (&c - cases);
    delete dlg;
  }

  // A handle made before the modal state gets the modal owner when shown modal.
  Application->SetModalPopupMode(pmAuto);
  activate(other);
  auto* early = new TTestForm(nullptr, Bounds(0, 0, 200, 100));
  early->Done();
  // Creates the window early, under the rules for a form that is not modal, which gives the main
  // form as owner. ShowModal has to replace that owner with the active form.
  early->HandleNeeded();
  EXPECT_EQ(GetWindow(early->Handle(), GW_OWNER), main->Handle());
  EXPECT_EQ(modalOwner(early), other->Handle());
  delete early;

  // A minimized active form cannot carry the pop-up; an explicit parent wins
  // over the active form.
  Application->SetModalPopupMode(pmNone);
  activate(other);
  // The other form would be chosen as the active one, but Windows hides owned windows along with a
  // minimized owner. The main form has to serve instead.
  ShowWindow(other->Handle(), SW_MINIMIZE);
  Pump();
  auto* autoForm = new TTestForm(nullptr, Bounds(0, 0, 200, 100));
  autoForm->SetPopupMode(pmAuto);
  autoForm->Done();
  autoForm->Show();
  EXPECT_EQ(GetWindow(autoForm->Handle(), GW_OWNER), main->Handle());
  ShowWindow(other->Handle(), SW_RESTORE);
  // With the main form active, the explicit parent and the active form differ, so the check can
  // tell which of them was used.
  activate(main);
  auto* explicitForm = new TTestForm(nullptr, Bounds(0, 0, 200, 100));
  explicitForm->SetPopupParent(other);
  // Setting a pop-up parent switches the mode by itself. No call to SetPopupMode is needed.
  EXPECT_EQ(explicitForm->PopupMode(), pmExplicit);
  explicitForm->Done();
  explicitForm->Show();
  EXPECT_EQ(GetWindow(explicitForm->Handle(), GW_OWNER), other->Handle());
  // The handle is fetched again after this call, as a change of owner may give the form a new
  // window.
  explicitForm->SetPopupMode(pmNone);  // back to the main form at once
  EXPECT_EQ(GetWindow(explicitForm->Handle(), GW_OWNER), main->Handle());
  delete explicitForm;
  delete autoForm;

  Application->SetModalPopupMode(pmNone);
  Application->SetMainForm(nullptr);
  // The tool window goes before its owner, because destroying an owner window destroys the windows
  // it owns.
  delete tool;
  delete other;
  delete main;
}

// Three drags from the same source: one that is dropped, one cancelled with Escape and one
// released over a control that refuses it. The log shows the order of the events and in whose
// coordinates they come.
TEST(VclControls, DragFromOneControlToAnotherAfterTheThreshold) {
  auto* f = new TTestForm(nullptr);
  auto* src = new TSpot(f, f, Bounds(10, 10, 50, 50), clRed);
  auto* dst = new TBox(f, f, Bounds(200, 10, 100, 100), false);
  auto* refuse = new TSpot(f, f, Bounds(10, 150, 50, 50), clBlue);
  f->Done();
  src->SetDragMode(dmAutomatic);
  std::vector<std::string> log;
  // A value that no control can have. It tells an OnEndDrag that passes a null target from one
  // that was never called.
  TObject* endTarget = reinterpret_cast<TObject*>(1);
  src->OnStartDrag = [&](TObject*, TObject*&) { log.push_back("start"); };
  src->OnEndDrag = [&](TObject*, TObject* Target, int X, int Y) {
    endTarget = Target;
    log.push_back("end " + std::to_string(X) + "," + std::to_string(Y));
  };
  dst->OnDragOver = [&](TObject*, TObject* Source, int, int, TDragState State, bool& Accept) {
    log.push_back(State == dsDragEnter ? "over enter" : State == dsDragLeave ? "over leave" : "over move");
    // The target judges by the source it is given, so acceptance also shows that the right object
    // was passed.
    Accept = Source == src;
  };
  // This handler writes nothing to the log, so the third drag shows just its start and its end.
  refuse->OnDragOver = [&](TObject*, TObject*, int, int, TDragState, bool& Accept) { Accept = false; };
  dst->OnDragDrop = [&](TObject*, TObject* Source, int X, int Y) {
    log.push_back("drop " + std::to_string(X) + "," + std::to_string(Y) + (Source == src ? " src" : ""));
  };
  f->Show();
  Pump();
  MoveMouse(ScreenOf(f, 20, 20));
  InputMouseButton(0, true);
  Pump();
  MoveMouse(ScreenOf(f, 21, 21));  // below the threshold: nothing starts
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(DragControl(), nullptr);
  MoveMouse(ScreenOf(f, 250, 50));
  EXPECT_EQ(DragControl(), src);
  MoveMouse(ScreenOf(f, 260, 60));
  InputMouseButton(0, false);
  Pump();
  // The target starts at (200, 10), so the release at (260, 60) of the form is reported as (60,
  // 50), both in the drop and in the end event.
  EXPECT_EQ(log, (std::vector<std::string>{"start", "over enter", "over move", "over move", "drop 60,50 src",
                                           "end 60,50"}));
  EXPECT_EQ(endTarget, dst);
  EXPECT_EQ(DragControl(), nullptr);

  // Escape cancels: the source hears of the end without a target.  (Each
  // press lands elsewhere, so that none is a double click.)
  log.clear();
  MoveMouse(ScreenOf(f, 40, 45));
  InputMouseButton(0, true);
  Pump();
  MoveMouse(ScreenOf(f, 250, 50));
  // The drag is over at this point. The release that follows must not cause a drop.
  Key(VK_ESCAPE);
  InputMouseButton(0, false);
  Pump();
  ASSERT_FALSE(log.empty());
  // A drag without a target ends at (0, 0), whatever the position of the pointer. The target it
  // was over hears "over leave" before the source hears the end.
  EXPECT_EQ(log.back(), "end 0,0");
  EXPECT_EQ(endTarget, nullptr);
  EXPECT_EQ(log[log.size() - 2], "over leave");

  // Dropped where it is refused: no drop.
  log.clear();
  MoveMouse(ScreenOf(f, 15, 30));
  InputMouseButton(0, true);
  Pump();
  MoveMouse(ScreenOf(f, 30, 170));
  InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(log, (std::vector<std::string>{"start", "end 0,0"}));
  delete f;
}

// A source that offers a 16x16 red picture with its hot spot at (4, 4).
class TImageSpot : public TSpot {
public:
  TImageSpot(TComponent* AOwner, TWinControl* AParent, const TRect& R) : TSpot(AOwner, AParent, R, clRed) {
    // Owned by the control itself, so the list goes with it and is available throughout a drag.
    FImages = new TDragImageList(this, 16, 16);
    TBitmap bmp;
    bmp.SetSize(16, 16);
    bmp.Canvas()->Brush()->SetColor(clRed);
    bmp.Canvas()->FillRect(Rect(0, 0, 16, 16));
    FImages->Add(&bmp, nullptr);
    FImages->SetDragImage(0, 4, 4);
  }
  // The drag asks the source for its pictures through this override.
  TDragImageList* GetDragImages() override { return FImages; }
  TDragImageList* FImages;
};

// A box with csDisplayDragImage, the style that keeps the picture visible over it. A plain TBox
// lacks the style, and the picture is hidden there.
class TImageTarget : public TBox {
public:
  TImageTarget(TComponent* AOwner, TWinControl* AParent, const TRect& R) : TBox(AOwner, AParent, R, false) {
    FControlStyle |= csDisplayDragImage;
  }
};

TEST(VclControls, DragImageFollowsThePointerAndHidesOverTargetsThatPaintTheirOwn) {
  auto* f = new TTestForm(nullptr);
  f->SetColor(clWhite);
  auto* src = new TImageSpot(f, f, Bounds(10, 10, 50, 50));
  auto* own = new TBox(f, f, Bounds(200, 10, 100, 100), false);
  auto* shows = new TImageTarget(f, f, Bounds(200, 150, 100, 100));
  f->Done();
  src->SetDragMode(dmAutomatic);
  // The casts give the list one common type, without which the loop would not compile. Both
  // targets accept, so the style alone makes the difference between them.
  for (TControl* t : {static_cast<TControl*>(own), static_cast<TControl*>(shows)})
    t->OnDragOver = [](TObject*, TObject*, int, int, TDragState, bool& Accept) { Accept = true; };
  f->Show();
  Pump();
  TDragImageList* images = src->FImages;
  TPoint empty = ScreenOf(shows, 50, 50);
  // Taken before the drag at a point the picture will cover. The same pixel is read again during
  // the drag and after it.
  COLORREF before = Headless()->ScreenPixel(empty.X + 4, empty.Y + 4);

  MoveMouse(ScreenOf(f, 20, 20));
  InputMouseButton(0, true);
  Pump();
  EXPECT_FALSE(images->Dragging());  // not before the drag starts
  MoveMouse(empty);
  ASSERT_TRUE(images->Dragging());
  ASSERT_NE(images->DragWindow(), nullptr);
  EXPECT_TRUE(images->DragImageShown());
  RECT r;
  GetWindowRect(images->DragWindow(), &r);
  // The window's corner is the pointer minus the hot spot of (4, 4), and its size is that of the
  // picture.
  EXPECT_EQ(TRect(r), Bounds(empty.X - 4, empty.Y - 4, 16, 16));
  EXPECT_EQ(WindowFromPoint(POINT{empty.X, empty.Y}), shows->Handle());  // the pointer passes through
  COLORREF under = Headless()->ScreenPixel(empty.X + 4, empty.Y + 4);
  EXPECT_NE(under, before);
  // On the white form an uncovered pixel has equal red and green, a difference of 0. More than 100
  // proves the red picture without fixing how strongly it is blended.
  EXPECT_GT(GetRValue(under), GetGValue(under) + 100);

  // Over no control of ours the picture shows too.
  struct TCase {
    TPoint At;
    // The form itself lacks the style as well, so the picture hides over its bare surface, while
    // outside the form it is shown.
    bool Shown;
  } cases[] = {{ScreenOf(own, 50, 50), false},
               {ScreenOf(f, 120, 260), false},
               {ScreenOf(f, -40, -40), true},
               {ScreenOf(shows, 20, 20), true},
               {ScreenOf(own, 10, 10), false}};
  for (const TCase& c : cases) {
    TPoint p = c.At;
    MoveMouse(p);
    EXPECT_EQ(images->DragImageShown(), c.Shown) << (&c - cases);
    GetWindowRect(images->DragWindow(), &r);
    // The window follows the pointer even while it is hidden, so it is in the right place as soon
    // as it may show.
    EXPECT_EQ(TRect(r).TopLeft(), TPoint(p.X - 4, p.Y - 4));
  }

  // A lock defers showing until it is lifted.
  MoveMouse(ScreenOf(shows, 40, 40));
  // The request to show comes while the lock is held: it is remembered and takes effect in
  // DragUnlock.
  images->HideDragImage();
  images->DragLock();
  images->ShowDragImage();
  EXPECT_FALSE(images->DragImageShown());
  images->DragUnlock();
  EXPECT_TRUE(images->DragImageShown());

  // The handle is kept because the list no longer knows it after the drag, and the test must see
  // that the window really is gone.
  HWND w = images->DragWindow();
  MoveMouse(ScreenOf(f, 130, 250));
  InputMouseButton(0, false);
  Pump();
  EXPECT_FALSE(images->Dragging());
  EXPECT_EQ(images->DragWindow(), nullptr);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(Headless()->ScreenPixel(empty.X + 4, empty.Y + 4), before);
  delete f;
}

// A control without a hint of its own whose halves each give their hint
// through CM_HINTSHOW, with the half as the cursor rectangle.
class THalves : public TSpot {
public:
  using TSpot::TSpot;
  // Counts the questions, so the test can tell a hint that stayed from one that was asked for
  // again.
  int Asked = 0;

protected:
  // Answers the message without calling the base class. The 0 in Result lets the hint show, and
  // CursorRect limits it to the half under the pointer: with a width of 100, x = 20 gives 0 to 50
  // and x = 70 gives 50 to 100.
  void WndProc(TMessage& M) override {
    if (M.Msg == CM_HINTSHOW) {
      auto* info = reinterpret_cast<THintInfo*>(M.LParam);
      ++Asked;
      const bool left = info->CursorPos.X < Width() / 2;
      info->HintStr = left ? u"Left" : u"Right";
      info->CursorRect = left ? TRect(0, 0, Width() / 2, Height()) : TRect(Width() / 2, 0, Width(), Height());
      M.Result = 0;
      return;
    }
    TSpot::WndProc(M);
  }
};

TEST(VclControls, HintsComeFromHintShowAndFollowTheCursorRectangle) {
  // Time moves only with AdvanceClock, so the pauses are exact and the test does not wait for
  // them.
  SetVirtualClock(true);
  auto* f = new TTestForm(nullptr);
  auto* halves = new THalves(f, f, Bounds(10, 10, 100, 50), clRed);
  halves->SetShowHint(true);
  ASSERT_TRUE(halves->Hint().empty());
  f->Done();
  f->Show();
  Pump();
  // HandleAllocated is asked before Handle, which would otherwise create the window just by
  // asking. A missing or hidden window counts as an empty text.
  auto shownText = [&]() -> WideString {
    THintWindow* w = Application->HintWindow();
    return w && w->HandleAllocated() && IsWindowVisible(w->Handle()) ? GetWindowText(w->Handle()) : u"";
  };
  // The steps build on each other. Moving from 40 to 70 leaves the rectangle and hides the hint at
  // once; after the pause the control is asked a second time, and 90 still lies in the new
  // rectangle.
  struct {
    const char* Name;
    int X;  // in the control
    bool Wait;
    const char16_t* Shown;
    int Asked;  // CM_HINTSHOW so far
  } steps[] = {
      {"left half, no hint of its own", 20, true, u"Left", 1},
      {"still inside the left half: the hint stays", 40, false, u"Left", 1},
      {"the right half: a new hint", 70, false, u"", 1},
      {"... after the short pause", 70, true, u"Right", 2},
      {"inside the right half", 90, true, u"Right", 2},
  };
  for (auto& s : steps) {
    MoveMouse(ScreenOf(halves, s.X, 20));
    if (s.Wait) {
      // A little more than the full pause, so the timer is surely due.
      AdvanceClock(static_cast<DWORD>(Application->HintPause) + 20);
      Pump();
    }
    EXPECT_EQ(shownText(), WideString(s.Shown)) << s.Name;
    EXPECT_EQ(halves->Asked, s.Asked) << s.Name;
  }
  // Ends the hint before the control it belongs to is deleted.
  Application->CancelHint();
  delete f;
}

TEST(VclControls, HintsShowAfterThePauseAndHideAgain) {
  SetVirtualClock(true);
  auto* f = new TTestForm(nullptr);
  auto* tip = new TSpot(f, f, Bounds(10, 10, 50, 50), clRed);
  // The bar splits the hint: the part before it goes into the hint window, while Application->Hint
  // gives the whole string.
  tip->SetHint(u"Short|Long help");
  tip->SetShowHint(true);
  auto* quiet = new TSpot(f, f, Bounds(100, 10, 50, 50), clBlue);
  f->Done();
  f->Show();
  Pump();
  bool cancel = false;
  std::vector<WideString> shown;
  Application->OnShowHint = [&](WideString& S, bool& CanShow, THintInfo& Info) {
    shown.push_back(S);
    EXPECT_EQ(Info.HintControl, tip);
    if (cancel) CanShow = false;
  };
  MoveMouse(ScreenOf(f, 20, 20));
  EXPECT_EQ(Application->Hint(), u"Short|Long help");
  // Stops 100 ms short of the pause. The next 200 ms pass it by 100, so the hint appears between
  // the two checks and not earlier.
  AdvanceClock(Application->HintPause - 100);
  Pump();
  EXPECT_TRUE(shown.empty());
  AdvanceClock(200);
  Pump();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], u"Short");
  ASSERT_NE(Application->HintWindow(), nullptr);
  // The handle is kept to check later that this window is hidden, not merely replaced by another.
  HWND hw = Application->HintWindow()->Handle();
  EXPECT_TRUE(IsWindowVisible(hw));
  EXPECT_EQ(GetWindowText(hw), u"Short");
  EXPECT_EQ(GetActiveWindow(), f->Handle());  // shown without activation
  AdvanceClock(Application->HintHidePause + 100);
  Pump();
  EXPECT_FALSE(IsWindowVisible(hw));

  // A control without ShowHint shows nothing; OnShowHint can cancel.
  shown.clear();
  MoveMouse(ScreenOf(f, 110, 20));
  AdvanceClock(1000);
  Pump();
  EXPECT_TRUE(shown.empty());
  cancel = true;
  MoveMouse(ScreenOf(f, 20, 20));
  AdvanceClock(1000);
  Pump();
  // The handler was asked once and refused, so the text is recorded but the window stays hidden.
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_FALSE(IsWindowVisible(hw));
  Application->OnShowHint = nullptr;
  Application->CancelHint();

  // The hint window class is replaceable.
  struct TMyHint : THintWindow {
    using THintWindow::THintWindow;
    void ActivateHint(const TRect& R, const WideString& H) override {
      // Counts the activations and leaves the showing to the base class.
      ++Count;
      THintWindow::ActivateHint(R, H);
    }
    int Count = 0;
  };
  // An existing hint window would go on being used. Deleting it makes the application create the
  // next one through HintWindowClass.
  delete Application->HintWindow();
  TMyHint* mine = nullptr;
  Application->HintWindowClass = [&](TComponent* O) { return mine = new TMyHint(O); };
  // The pointer is still on the spot with the hint, so it has to leave before it can enter again
  // and start a new pause.
  MoveMouse(ScreenOf(f, 110, 20));
  MoveMouse(ScreenOf(f, 20, 20));
  AdvanceClock(1000);
  Pump();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->Count, 1);
  EXPECT_EQ(Application->HintWindow(), mine);
  Application->CancelHint();
  Application->HintWindowClass = nullptr;
  // Deleted by the test itself. The application must drop its pointer then, which the next check
  // confirms.
  delete mine;
  EXPECT_EQ(Application->HintWindow(), nullptr);
  (void)quiet;
  delete f;
  SetVirtualClock(false);
}

TEST(VclControls, TimerFiresOnTheVirtualClock) {
  SetVirtualClock(true);
  auto* t = new TTimer(nullptr);
  int n = 0;
  t->SetInterval(100);
  t->SetOnTimer([&](TObject*) { ++n; });
  AdvanceClock(250);
  Pump();
  // Two intervals fit into 250 ms, but Windows merges timer messages that are waiting, so a single
  // pump may deliver just one.
  EXPECT_GE(n, 1);
  int before = n;
  t->SetEnabled(false);
  AdvanceClock(500);
  Pump();
  EXPECT_EQ(n, before);
  delete t;
  SetVirtualClock(false);
}

namespace {

// A form with a menu bar, an owner-drawn pop-up menu and a dialog, for the
// key-driven menu test and the screenshots.
class TMenuForm : public TTestForm {
public:
  // Builds both menus while the form is loading and calls Done last. The form owns the menus and
  // their items, so deleting it frees them all.
  explicit TMenuForm(TComponent* AOwner) : TTestForm(AOwner) {
    Bar = new TMainMenu(this);
    for (const char16_t* c : {u"&File", u"&Edit", u"&Help"}) {
      auto* i = new TMenuItem(this);
      i->SetCaption(c);
      auto* sub = new TMenuItem(this);
      sub->SetCaption(u"&Open");
      i->Add(sub);
      Bar->Items()->Add(i);
    }
    SetMenu(Bar);
    Popup = new TPopupMenu(this);
    for (const char16_t* c : {u"First", u"Second", u"-", u"Disabled", u"Last"}) {
      auto* i = new TMenuItem(this);
      i->SetCaption(c);
      // The pointer is captured by value: the loop variable ends with its pass, while the string
      // literal it points to lasts for the whole program.
      i->OnClick = [this, c](TObject*) { Chosen = c; };
      i->OnMeasureItem = [this](TObject* S, TCanvas*, int& W, int& H) {
        ++Measured;
        W = 140;
        // A separator is 6 high and an ordinary item 24, both 140 wide.
        H = static_cast<TMenuItem*>(S)->IsLine() ? 6 : 24;
      };
      i->OnDrawItem = [this](TObject* S, TCanvas* C, const TRect& R, bool Selected) {
        ++Drawn;
        auto* it = static_cast<TMenuItem*>(S);
        C->Brush()->SetColor(Selected ? clNavy : clWhite);
        C->FillRect(R);
        C->Font()->SetColor(Selected ? clWhite : it->Enabled() ? clBlack : clGray);
        // The row has been filled by now. A clear brush lets the text stand on that fill without
        // painting a box of its own.
        C->Brush()->SetStyle(bsClear);
        C->TextOut(R.Left + 24, R.Top + 4, it->Caption());
        if (Selected) SelectedSeen.push_back(it->Caption());
      };
      Popup->Items()->Add(i);
      // The conversion makes this a comparison of characters. Comparing the bare pointers would
      // depend on how literals are stored.
      if (WideString(c) == u"Disabled") i->SetEnabled(false);
    }
    Done();
  }
  TMainMenu* Bar;
  TPopupMenu* Popup;
  WideString Chosen;
  int Measured = 0, Drawn = 0;
  std::vector<WideString> SelectedSeen;
};

}  // namespace

TEST(VclControls, PopupMenuDrivenByKeysWithOwnerDrawnItems) {
  auto* f = new TMenuForm(nullptr);
  f->Show();
  Pump();
  EXPECT_EQ(GetMenu(f->Handle()), f->Bar->Handle());
  EXPECT_EQ(GetMenuItemCount(f->Bar->Handle()), 3);
  // Down, Down, Down: the separator is skipped; Enter chooses.
  for (int i = 0; i < 3; ++i) {
    // The keys are queued before the menu opens, because Popup runs its own loop and returns when
    // the menu is closed. Three times Down passes First and Second and reaches the disabled item.
    InputKey(VK_DOWN, true);
    InputKey(VK_DOWN, false);
  }
  InputKey(VK_UP, true);
  InputKey(VK_UP, false);
  // Up from the disabled one lands on Second.
  InputKey(VK_RETURN, true);
  InputKey(VK_RETURN, false);
  TPoint at = ScreenOf(f, 50, 50);
  f->Popup->Popup(at.X, at.Y);
  Pump();
  EXPECT_EQ(f->Chosen, u"Second");
  EXPECT_GE(f->Measured, 4);  // every item but the separator
  EXPECT_GT(f->Drawn, 0);
  EXPECT_FALSE(f->SelectedSeen.empty());

  // Escape chooses nothing; a changed caption rebuilds the handle.
  f->Chosen.clear();
  // Without this queued Escape nothing would close the menu, and Popup would not return.
  InputKey(VK_ESCAPE, true);
  InputKey(VK_ESCAPE, false);
  f->Popup->Popup(at.X, at.Y);
  EXPECT_TRUE(f->Chosen.empty());
  HMENU before = f->Bar->Handle();
  f->Bar->Items()->Items(1)->SetCaption(u"&Renamed");
  WideChar buf[32] = {};
  GetMenuStringW(GetMenu(f->Handle()), 1, buf, 32, MF_BYPOSITION);
  EXPECT_EQ(WideString(buf), u"&Renamed");
  // The form's menu is asked for anew: the handle taken before the change is no longer the one in
  // use.
  EXPECT_NE(GetMenu(f->Handle()), before);

  // A menu-bar command reaches its item's OnClick through the form.
  bool opened = false;
  TMenuItem* open = f->Bar->Items()->Items(0)->Items(0);
  open->OnClick = [&](TObject*) { opened = true; };
  // This is the message Windows sends for a chosen menu item: the command number in the low word,
  // and no control window in the last parameter.
  PostMessageW(f->Handle(), WM_COMMAND, open->Command(), 0);
  Pump();
  EXPECT_TRUE(opened);
  delete f;
}

TEST(VclControls, RightToLeftPopupOpensSubMenusWithLeft) {
  auto* f = new TMenuForm(nullptr);
  f->Show();
  Pump();
  auto* p = new TPopupMenu(f);
  auto* more = new TMenuItem(f);
  more->SetCaption(u"More");
  auto* inner = new TMenuItem(f);
  inner->SetCaption(u"Inner");
  bool chosen = false;
  inner->OnClick = [&](TObject*) { chosen = true; };
  more->Add(inner);
  p->Items()->Add(more);
  struct Row {
    TBiDiMode Mode;
    bool Chosen;  // Left opened the sub-menu, so Enter chose its item
  } rows[] = {{bdRightToLeft, true}, {bdLeftToRight, false}};
  const TPoint at = ScreenOf(f, 200, 50);
  for (const Row& r : rows) {
    chosen = false;
    p->SetBiDiMode(r.Mode);
    // Down selects More. Right to left, Left opens the sub-menu and Enter chooses Inner. Left to
    // right, Left does not open it, and Enter merely opens what More holds. The Escapes then close
    // the levels still open, so that Popup returns in both cases.
    for (int vk : {VK_DOWN, VK_LEFT, VK_DOWN, VK_RETURN, VK_ESCAPE, VK_ESCAPE, VK_ESCAPE}) {
      InputKey(vk, true);
      InputKey(vk, false);
    }
    p->Popup(at.X, at.Y);
    Pump();
    EXPECT_EQ(chosen, r.Chosen) << r.Mode;
  }
  delete f;
}

TEST(VclControls, ScreenshotsOfMenuBarOwnerDrawnPopupAndModalDialog) {
  auto* f = new TMenuForm(nullptr);
  f->SetColor(clWhite);
  f->Show();
  Pump();
  UpdateWindow(f->Handle());
  ASSERT_TRUE(Headless()->SaveScreenshot(OutPath("vcl_form_menubar.png")));

  // The shot of the open pop-up is taken from inside the menu loop, by a
  // timer: timers come after the keys that select the second item.
  SetVirtualClock(true);
  // Popup does not return while the menu is open, so the test itself cannot take the picture. The
  // timer runs inside the menu's loop and can.
  auto* shooter = new TTimer(nullptr);
  shooter->SetInterval(10);
  bool shot = false;
  shooter->SetOnTimer([&](TObject*) {
    // The timer stops itself first, so it takes one picture. EndMenu then closes the menu and lets
    // Popup return.
    shooter->SetEnabled(false);
    shot = Headless()->SaveScreenshot(OutPath("vcl_popup_ownerdraw.png"));
    EndMenu();
  });
  InputKey(VK_DOWN, true);
  InputKey(VK_DOWN, false);
  InputKey(VK_DOWN, true);
  InputKey(VK_DOWN, false);
  // The timer is due before the menu opens. It needs no further step of the clock, which nobody
  // could make during Popup.
  AdvanceClock(20);
  TPoint at = ScreenOf(f, 40, 40);
  f->Popup->Popup(at.X, at.Y);
  // Stays false both when saving fails and when the timer never fired inside the menu.
  EXPECT_TRUE(shot);
  ASSERT_FALSE(f->SelectedSeen.empty());
  EXPECT_EQ(f->SelectedSeen.back(), u"Second");
  delete shooter;
  SetVirtualClock(false);
  EXPECT_GT(f->Drawn, 0);

  Application->SetMainForm(f);
  auto* dlg = new TTestForm(nullptr, Bounds(0, 0, 240, 120));
  dlg->SetBorderStyle(bsDialog);
  dlg->SetCaption(u"Dialog");
  dlg->SetPosition(poMainFormCenter);
  dlg->Done();
  Application->OnIdle = [&](TObject*, bool& Done) {
    // Painting is forced here, so the picture shows the dialog complete and not a window that is
    // still to be drawn.
    UpdateWindow(dlg->Handle());
    EXPECT_TRUE(Headless()->SaveScreenshot(OutPath("vcl_modal_dialog.png")));
    dlg->SetModalResult(mrOk);
    Done = false;
  };
  EXPECT_EQ(dlg->ShowModal(), mrOk);
  Application->OnIdle = nullptr;
  Application->SetMainForm(nullptr);
  delete dlg;
  delete f;
  EXPECT_TRUE(std::filesystem::exists(OutPath("vcl_modal_dialog.png")));
}

TEST(VclControls, ApplicationMinimizeRestoreHideAndShowMainForm) {
  auto* f = new TTestForm(nullptr);
  f->DoneShown();
  Application->SetMainForm(f);
  int minimized = 0, restored = 0;
  Application->OnMinimize = [&](TObject*) { ++minimized; };
  Application->OnRestore = [&](TObject*) { ++restored; };
  // The list is fetched on every call, so each check sees the taskbar as it is at that moment.
  auto onTaskbar = [&] {
    auto b = TaskbarButtons();
    return std::find(b.begin(), b.end(), f->Handle()) != b.end();
  };
  EXPECT_TRUE(onTaskbar());
  Application->Minimize();
  // The second call finds the application minimized and must not raise the event again: the count
  // below is 1.
  Application->Minimize();
  EXPECT_TRUE(IsIconic(f->Handle()));
  EXPECT_TRUE(Application->Minimized());
  Application->Restore();
  EXPECT_FALSE(IsIconic(f->Handle()));
  EXPECT_EQ(minimized, 1);
  EXPECT_EQ(restored, 1);
  // Hidden, the program keeps no taskbar button; shown again, it has one.
  Application->SetVisible(false);
  EXPECT_FALSE(onTaskbar());
  Application->SetVisible(true);
  EXPECT_TRUE(onTaskbar());

  // Run shows the main form unless told not to.
  struct Row {
    bool Show;
  } rows[] = {{false}, {true}};
  for (const Row& r : rows) {
    f->Hide();
    Application->SetShowMainForm(r.Show);
    // Terminating beforehand makes Run do its work of showing the form and then leave its loop at
    // once. The flag is cleared afterwards for the next pass.
    Application->Terminate();
    Application->Run();
    Application->SetTerminated(false);
    EXPECT_EQ(f->Visible(), r.Show);
  }
  Application->SetShowMainForm(true);
  Application->OnMinimize = nullptr;
  Application->OnRestore = nullptr;
  Application->SetMainForm(nullptr);
  delete f;
  Pump();
}

TEST(VclControls, RecreateWndKeepsTextAndChildren) {
  auto* f = new TTestForm(nullptr);
  auto* child = new TBox(f, f, Bounds(10, 10, 50, 20));
  f->Done();
  f->Show();
  Pump();
  HWND old = f->Handle();
  HWND oldChild = child->Handle();
  f->SetCaption(u"Kept");
  f->SetBorderStyle(bsToolWindow);  // recreates the window
  EXPECT_NE(f->Handle(), old);
  EXPECT_FALSE(IsWindow(old));
  // Child windows are destroyed with their parent, so the box needs a new window as well, although
  // the control object stays the same.
  EXPECT_FALSE(IsWindow(oldChild));
  EXPECT_TRUE(IsWindow(child->Handle()));
  EXPECT_EQ(GetParent(child->Handle()), f->Handle());
  EXPECT_EQ(GetWindowText(f->Handle()), u"Kept");
  EXPECT_TRUE(GetWindowLongPtrW(f->Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  EXPECT_EQ(TWinControl::FindControl(child->Handle()), child);
  // The WindowProc chain: a replaced WindowProc sees Perform first.
  TWndMethod oldProc = child->WindowProc;
  int seen = 0;
  child->WindowProc = [&](TMessage& M) {
    if (M.Msg == WM_USER + 7) ++seen;
    oldProc(M);
  };
  child->Perform(WM_USER + 7, 0, 0);
  // A message sent to the window takes the same way through WindowProc as Perform does, which
  // makes two in all.
  SendMessageW(child->Handle(), WM_USER + 7, 0, 0);
  EXPECT_EQ(seen, 2);
  child->WindowProc = oldProc;
  delete f;
}

TEST(VclControls, StayOnTopAlphaBlendAndScreen) {
  auto* f = new TTestForm(nullptr);
  f->SetFormStyle(fsStayOnTop);
  f->SetAlphaBlend(true);
  f->SetAlphaBlendValue(128);
  f->Done();
  f->Show();
  Pump();
  LONG_PTR ex = GetWindowLongPtrW(f->Handle(), GWL_EXSTYLE);
  EXPECT_TRUE(ex & WS_EX_TOPMOST);
  EXPECT_TRUE(ex & WS_EX_LAYERED);
  BYTE a = 0;
  DWORD flags = 0;
  // The null stands for the colour key, which is not asked for here.
  GetLayeredWindowAttributes(f->Handle(), nullptr, &a, &flags);
  EXPECT_EQ(a, 128);
  EXPECT_TRUE(flags & LWA_ALPHA);
  f->SetWindowState(wsMaximized);
  EXPECT_EQ(f->WindowState(), wsMaximized);
  f->SetWindowState(wsNormal);
  EXPECT_EQ(f->WindowState(), wsNormal);
  EXPECT_GE(Screen->FormCount(), 1);
  EXPECT_EQ(Screen->MonitorCount(), 1);
  EXPECT_GT(Screen->PixelsPerInch(), 0);
  EXPECT_EQ(Screen->Cursors(crNoDrop), LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_NO)));
  HCURSOR custom = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_HAND));
  Screen->SetCursors(5, custom);
  EXPECT_EQ(Screen->Cursors(5), custom);
  delete f;
  // The pointer is only compared and no longer followed, as the form is already deleted.
  for (int i = 0; i < Screen->FormCount(); ++i) EXPECT_NE(Screen->Forms(i), f);
}

namespace {

// Stands for a control that answers messages its parent sends back to it. The range covers CN_BASE
// plus any message below WM_USER (0x400). The 77 shows that the child's answer returns to the
// sender.
class TReflected : public TCustomControl {
public:
  using TCustomControl::TCustomControl;
  std::vector<UINT> Got;

protected:
  void WndProc(TMessage& M) override {
    if (M.Msg >= CN_BASE && M.Msg < CN_BASE + 0x400) {
      Got.push_back(M.Msg);
      M.Result = 77;
      return;
    }
    TCustomControl::WndProc(M);
  }
};

}  // namespace

TEST(VclControls, ParentsReflectNotificationsAndContextMenusPopUp) {
  auto* f = new TTestForm(nullptr);
  auto* child = new TReflected(f);
  child->SetParent(f);
  child->SetBounds(10, 10, 50, 50);
  auto* spot = new TSpot(f, f, Bounds(100, 10, 50, 50), clRed);
  auto* menu = new TPopupMenu(f);
  auto* item = new TMenuItem(f);
  item->SetCaption(u"Only");
  menu->Items()->Add(item);
  spot->SetPopupMenu(menu);
  f->Done();
  f->Show();
  Pump();
  HWND c = child->Handle();
  // The low word is the number 5 and the high word the notification code 1. The parent finds the
  // child by the window in the last parameter.
  EXPECT_EQ(SendMessageW(f->Handle(), WM_COMMAND, MAKELONG(5, 1), reinterpret_cast<LPARAM>(c)), 77);
  // Has the fields of the notification header in their order (window, number, code), which is how
  // the receiver reads it.
  struct {
    HWND From;
    UINT_PTR Id;
    UINT Code;
  } hdr{c, 5, 0};
  EXPECT_EQ(SendMessageW(f->Handle(), WM_NOTIFY, 5, reinterpret_cast<LPARAM>(&hdr)), 77);
  DRAWITEMSTRUCT d;
  d.CtlType = 4;  // a button
  d.hwndItem = c;
  EXPECT_EQ(SendMessageW(f->Handle(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&d)), 77);
  EXPECT_EQ(child->Got, (std::vector<UINT>{CN_COMMAND, CN_NOTIFY, CN_DRAWITEM}));

  // The context menu of a graphic control pops up where it was asked for.
  TComponent* component = nullptr;
  // The component is read while the menu pops up, because this is when a handler needs to know for
  // which control it opens.
  menu->OnPopup = [&](TObject*) { component = menu->PopupComponent(); };
  bool chosen = false;
  item->OnClick = [&](TObject*) { chosen = true; };
  // Queued ahead for the menu loop that the context menu message below starts: Down selects the
  // item and Enter chooses it.
  InputKey(VK_DOWN, true);
  InputKey(VK_DOWN, false);
  InputKey(VK_RETURN, true);
  InputKey(VK_RETURN, false);
  TPoint p = ScreenOf(f, 110, 20);
  // The spot has no window, so the message names the form. The form has to find the spot from the
  // screen position, which lies at (10, 10) inside it.
  SendMessageW(f->Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(f->Handle()), MAKELONG(p.X, p.Y));
  EXPECT_EQ(component, spot);
  EXPECT_TRUE(chosen);
  // A menu that goes away is forgotten by its control.
  delete menu;
  EXPECT_EQ(spot->PopupMenu(), nullptr);
  delete f;
}

TEST(VclControls, CloseActionFreeReleasesTheFormAfterItsMessages) {
  auto* main = new TTestForm(nullptr);
  main->Done();
  Application->SetMainForm(main);
  auto* f = new TTestForm(nullptr);
  f->Done();
  bool destroyed = false;
  f->OnDestroy = [&](TObject*) { destroyed = true; };
  f->OnClose = [](TObject*, TCloseAction& A) { A = caFree; };
  f->Show();
  Pump();
  HWND h = f->Handle();
  // Posted, not sent, so closing runs from the message loop, and Pump also handles the release
  // that follows it.
  PostMessageW(h, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(IsWindow(h));
  for (int i = 0; i < Screen->FormCount(); ++i) EXPECT_NE(Screen->Forms(i), f);
  // Closing the main form ends the application's loop instead.
  main->Show();
  main->Close();
  MSG m;
  bool quit = false;
  // Reads the queue itself, since WM_QUIT has to be seen here. Removing it also keeps it from
  // ending the loop of a later test.
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (m.message == WM_QUIT) quit = true;
    else DispatchMessageW(&m);
  }
  EXPECT_TRUE(quit);
  Application->SetMainForm(nullptr);
  delete main;
}
