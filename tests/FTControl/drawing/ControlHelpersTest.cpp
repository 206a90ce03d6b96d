// The drawing helpers that work on controls: printing and enabling child
// trees, the screen's cursor table, the design frame and the parent's
// background under plain faces.
#include <gtest/gtest.h>

#include "FTControl/ZNCommon.h"
#include "platform/vcl/FormsEx.h"
#include "platform/vcl/Themes.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

using namespace fotwin;

namespace {

using vcltest::Pump;

// A windowed control painting one colour; it records how it was printed.
class TBox : public TCustomControl {
public:
  TBox(TComponent* AOwner, TWinControl* AParent, const TRect& R, TColor AColor) : TCustomControl(AOwner) {
    SetParent(AParent);
    SetBoundsRect(R);
    SetColor(AColor);
  }
  LPARAM PrintFlags = 0;
  // Starts true so that a box that was never printed fails the check for false.
  bool BufferedWhilePrinting = true;
  bool Fail = false;

protected:
  void Paint() override {
    Canvas()->Brush()->SetColor(Color());
    Canvas()->FillRect(ClientRect());
  }
  // The record is made before the inherited handler runs, and a failing box throws in place of it,
  // so nothing is painted then.
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_PRINT) {
      PrintFlags = M.LParam;
      BufferedWhilePrinting = DoubleBuffered();
      if (Fail) throw Exception(u"print failed");
    }
    TCustomControl::WndProc(M);
  }
};

// A control without a window of its own: it gets no WM_PRINT and draws on its parent.
class TSpot : public TGraphicControl {
public:
  TSpot(TComponent* AOwner, TWinControl* AParent, const TRect& R, TColor AColor) : TGraphicControl(AOwner) {
    SetParent(AParent);
    SetBoundsRect(R);
    SetColor(AColor);
  }
  void Design() { SetComponentState(ComponentState() | csDesigning); }
  // A see-through spot shows its parent's background, as transparent faces do.
  bool SeeThrough = false;

protected:
  void Paint() override {
    if (SeeThrough) {
      DrawParentBackground(this, Canvas()->Handle());
      return;
    }
    Canvas()->Brush()->SetColor(Color());
    Canvas()->FillRect(ClientRect());
  }
};

// The form has no border and sits at 50, 50, so a client position plus 50 is the screen position.
// It has no owner, so the tests delete it.
TForm* NewForm() {
  auto* F = new TForm(nullptr);
  F->SetBorderStyle(bsNone);
  F->SetBoundsRect(Bounds(50, 50, 200, 100));
  F->SetColor(clWhite);
  return F;
}

TEST(ChildControls, PrintsWindowedChildrenOnly) {
  TForm* F = NewForm();
  auto* Red = new TBox(F, F, Bounds(10, 10, 30, 30), clRed);
  auto* Hidden = new TBox(F, F, Bounds(50, 10, 30, 30), clBlue);
  new TSpot(F, F, Bounds(90, 10, 30, 30), clLime);
  Hidden->SetVisible(false);
  // Switched on so that the loop can see printing turn it off and put it back.
  Red->SetDoubleBuffered(true);
  F->Show();
  Pump();

  struct TCase {
    LPARAM Flags;
    bool HiddenPrinted;
  };
  // PRF_CHECKVISIBLE leaves hidden children out; without it the blue box is printed although it is
  // not shown.
  for (TCase C : {TCase{PRF_CLIENT | PRF_CHECKVISIBLE, false}, TCase{PRF_CLIENT, true}}) {
    TBitmap B(200, 100);
    B.Canvas()->Brush()->SetColor(clGray);
    B.Canvas()->FillRect(Rect(0, 0, 200, 100));
    TMessage M;
    M.Msg = WM_PRINT;
    M.WParam = reinterpret_cast<WPARAM>(B.Canvas()->Handle());
    M.LParam = C.Flags;
    // The form itself is not printed: M carries the request it would have received, and the grey
    // shows wherever no child drew.
    PrintChildControls(F, M);
    EXPECT_EQ(B.Canvas()->Pixels(10, 10), clRed) << C.Flags;
    EXPECT_EQ(B.Canvas()->Pixels(39, 39), clRed);
    EXPECT_EQ(B.Canvas()->Pixels(40, 40), clGray);  // clipped to the child
    EXPECT_EQ(B.Canvas()->Pixels(60, 20), C.HiddenPrinted ? clBlue : clGray);
    EXPECT_EQ(B.Canvas()->Pixels(100, 20), clGray);  // no window: not printed
    // Children get the caller's flags with the frame and background flags added.
    EXPECT_EQ(Red->PrintFlags, C.Flags | PRF_NONCLIENT | PRF_ERASEBKGND);
    EXPECT_FALSE(Red->BufferedWhilePrinting);
    EXPECT_TRUE(Red->DoubleBuffered());
  }

  // A failing child leaves its double buffering and the context as they were.
  Red->Fail = true;
  TBitmap B(200, 100);
  HDC DC = B.Canvas()->Handle();
  POINT Before;
  // The origin is compared before and after, since a child is printed at its own place in the
  // shared context and an exception could leave it shifted.
  GetWindowOrgEx(DC, &Before);
  TMessage M;
  M.Msg = WM_PRINT;
  M.WParam = reinterpret_cast<WPARAM>(DC);
  M.LParam = PRF_CLIENT;
  EXPECT_THROW(PrintChildControls(F, M), Exception);
  EXPECT_TRUE(Red->DoubleBuffered());
  POINT After;
  GetWindowOrgEx(DC, &After);
  EXPECT_EQ(After.x, Before.x);
  EXPECT_EQ(After.y, Before.y);
  delete F;
}

TEST(ChildControls, EnableTreeKeepsTheExceptions) {
  TForm* F = NewForm();
  auto* Panel = new TBox(F, F, Bounds(0, 0, 100, 100), clWhite);
  auto* Inner = new TBox(F, Panel, Bounds(0, 0, 10, 10), clWhite);
  auto* Spot = new TSpot(F, Panel, Bounds(20, 0, 10, 10), clWhite);
  auto* Kept = new TBox(F, F, Bounds(100, 0, 100, 100), clWhite);
  auto* KeptInner = new TBox(F, Kept, Bounds(0, 0, 10, 10), clWhite);
  auto* KeptSpot = new TSpot(F, Panel, Bounds(40, 0, 10, 10), clWhite);

  // Kept shields the tree below it, KeptInner included. KeptSpot stays enabled although its parent
  // Panel is disabled.
  EnableChildControls(F, false, {Kept, KeptSpot});
  for (TControl* C : {static_cast<TControl*>(Panel), static_cast<TControl*>(Inner), static_cast<TControl*>(Spot)})
    EXPECT_FALSE(C->Enabled());
  for (TControl* C : {static_cast<TControl*>(Kept), static_cast<TControl*>(KeptInner),
                      static_cast<TControl*>(KeptSpot)})
    EXPECT_TRUE(C->Enabled());
  EXPECT_TRUE(F->Enabled());  // the parent itself is left alone

  EnableChildControls(F, true);
  for (TControl* C : {static_cast<TControl*>(Panel), static_cast<TControl*>(Inner), static_cast<TControl*>(Spot)})
    EXPECT_TRUE(C->Enabled());
  // A null parent is accepted and nothing happens.
  EnableChildControls(nullptr, false);
  delete F;
}

TEST(Cursors, RegisteredAtTheFirstFreeIndex) {
  // An unused index answers with the default cursor, which is how the test tells free from taken.
  HCURSOR Default = Screen->Cursors(crDefault);
  HCURSOR Mine = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_CROSS));
  ASSERT_NE(Mine, Default);
  TCursor First = RegisterCursor(Mine);
  ASSERT_LT(First, crSizeAll) << "the platform's own cursors are never taken";
  EXPECT_EQ(Screen->Cursors(First), Mine);
  EXPECT_EQ(Screen->Cursors(crDrag), Screen->Cursors(crArrow));
  // The indices between the platform's cursors and First must be taken already, so First is the
  // nearest free one going down.
  for (int I = crSizeAll - 1; I > First; --I) EXPECT_NE(Screen->Cursors(static_cast<TCursor>(I)), Default) << I;
  TCursor Second = RegisterCursor(Mine);
  // The same handle registered again gets an index of its own further down.
  EXPECT_LT(Second, First);
  EXPECT_EQ(Screen->Cursors(Second), Mine);

  // With every negative index taken the search goes on from 1 upwards.
  for (int I = crSizeAll - 1; I >= -32768; --I)
    if (Screen->Cursors(static_cast<TCursor>(I)) == Default) Screen->SetCursors(static_cast<TCursor>(I), Mine);
  for (int I = 1; I <= 3; ++I) Screen->SetCursors(static_cast<TCursor>(I), Mine);
  // Looking does not reserve: FindFreeCursorIndex gives 4, RegisterCursor takes that 4, and only
  // then does the search answer 5.
  EXPECT_EQ(FindFreeCursorIndex(), 4);
  EXPECT_EQ(RegisterCursor(Mine), 4);
  EXPECT_EQ(FindFreeCursorIndex(), 5);
}

TEST(DesignFrame, OnlyWhileDesigning) {
  TForm* F = NewForm();
  auto* Spot = new TSpot(F, F, Bounds(0, 0, 40, 20), clWhite);
  // False comes first because Design sets a flag that the test does not take back.
  for (bool Designing : {false, true}) {
    if (Designing) Spot->Design();
    TBitmap B(40, 20);
    B.Canvas()->Brush()->SetColor(clWhite);
    B.Canvas()->FillRect(Rect(0, 0, 40, 20));
    DrawDesignFrame(Spot, B.Canvas());
    int Dark = 0;
    for (int X = 0; X < 40; ++X) Dark += B.Canvas()->Pixels(X, 0) != clWhite;
    if (Designing) {
      EXPECT_GT(Dark, 5);   // dashes along the top
      EXPECT_LT(Dark, 40);  // with gaps
      EXPECT_NE(B.Canvas()->Pixels(0, 19), clWhite);
      EXPECT_EQ(B.Canvas()->Pixels(20, 10), clWhite);  // clear brush inside
    } else {
      EXPECT_EQ(Dark, 0);
    }
  }
  delete F;
}

TEST(Faces, ParentBackgroundUnderControls) {
  // The theme setting is global, so it is saved here and put back at the end for the tests that
  // follow.
  TSystemVersion Saved = SystemVersion();
  TSystemVersion V = Saved;
  V.Themes = true;
  SetSystemVersion(V);
  TForm* F = NewForm();
  F->SetColor(clRed);
  auto* Spot = new TSpot(F, F, Bounds(20, 20, 40, 20), clWhite);
  Spot->SeeThrough = true;
  F->Show();
  Pump();

  // A control without a window: the parent erases under it.
  TBitmap B(40, 20);
  B.Canvas()->Brush()->SetColor(clBlue);
  B.Canvas()->FillRect(Rect(0, 0, 40, 20));
  DrawParentBackground(Spot, B.Canvas()->Handle());
  EXPECT_EQ(B.Canvas()->Pixels(0, 0), clRed);
  EXPECT_EQ(B.Canvas()->Pixels(39, 19), clRed);
  // Form at 50 plus spot at 20 is 70. The red comes from the form, as the see-through spot does
  // not use its own white.
  EXPECT_EQ(Headless()->ScreenPixel(70, 70), RGB(255, 0, 0));  // its own paint on the screen

  struct TCase {
    bool Transparent;
    TColor Corner;
  };
  for (TCase C : {TCase{true, clRed}, TCase{false, clBlue}}) {
    TBitmap Face(40, 20);
    Face.Canvas()->Brush()->SetColor(clBlue);
    Face.Canvas()->FillRect(Rect(0, 0, 40, 20));
    // The box takes 16 x 16 of a 40 x 20 face. Outside it, (30, 18) turns the parent's red when
    // the last argument asks for a transparent face and keeps the blue otherwise.
    DrawCheckBoxFace(Spot, Face.Canvas()->Handle(), RECT{0, 0, 16, 16}, true, false, false, true, C.Transparent);
    EXPECT_EQ(Face.Canvas()->Pixels(30, 18), C.Corner) << C.Transparent;
    EXPECT_NE(Face.Canvas()->Pixels(7, 7), clBlue);  // the box itself
  }
  delete F;
  SetSystemVersion(Saved);
}

}  // namespace
