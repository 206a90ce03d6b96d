// Bevels, paint boxes, shapes, panels, progress bars and group boxes drawn
// on the headless screen; where children go inside framed containers; the
// context-popup event before a control's popup menu.
#include <gtest/gtest.h>

#include "platform/vcl/ExtCtrls.h"
#include "platform/vcl/Menus.h"
#include "platform/vcl/ProgressBar.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

using namespace fotwin;
using vcltest::Pump;

namespace {

COLORREF At(TControl* C, int X, int Y) {
  TPoint p = C->Parent() ? C->Parent()->ClientToScreen(TPoint(C->Left() + X, C->Top() + Y)) : C->ClientToScreen(TPoint(X, Y));
  return Headless()->ScreenPixel(p.X, p.Y);
}

COLORREF Sys(TColor C) { return ColorToRGB(C); }

class PlainControls : public vcltest::TFormTest {
protected:
  void SetUp() override {
    TFormTest::SetUp();
    F->SetColor(clWhite);
  }
};

struct TBevelCase {
  const char* Name;
  TBevelShape Shape;
  TBevelStyle Style;
  // Two probe points and the colours they must have.
  int X1, Y1;
  TColor C1;
  int X2, Y2;
  TColor C2;
};

TEST_F(PlainControls, BevelDrawsItsShapeInTheStyleColours) {
  const TBevelCase cases[] = {
      {"lowered box", bsBox, bsLowered, 0, 10, clBtnShadow, 39, 10, clBtnHighlight},
      {"raised box", bsBox, bsRaised, 10, 0, clBtnHighlight, 10, 29, clBtnShadow},
      {"lowered top line", bsTopLine, bsLowered, 20, 0, clBtnShadow, 20, 1, clBtnHighlight},
      {"raised bottom line", bsBottomLine, bsRaised, 20, 28, clBtnHighlight, 20, 29, clBtnShadow},
      {"lowered left line", bsLeftLine, bsLowered, 0, 15, clBtnShadow, 1, 15, clBtnHighlight},
      {"lowered right line", bsRightLine, bsLowered, 38, 15, clBtnShadow, 39, 15, clBtnHighlight},
      {"lowered frame: etched", bsFrame, bsLowered, 0, 15, clBtnShadow, 1, 15, clBtnHighlight},
      {"spacer draws nothing", bsSpacer, bsLowered, 0, 0, clWhite, 20, 15, clWhite},
  };
  auto* b = new TBevel(F);
  b->SetParent(F);
  b->SetBounds(20, 20, 40, 30);
  F->DoneShown();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    b->SetShape(c.Shape);
    b->SetStyle(c.Style);
    F->Repaint();
    EXPECT_EQ(At(b, c.X1, c.Y1), Sys(c.C1));
    EXPECT_EQ(At(b, c.X2, c.Y2), Sys(c.C2));
    // The inside of every bevel is the parent's.
    EXPECT_EQ(At(b, 20, 15), RGB(255, 255, 255));
  }
}

TEST_F(PlainControls, PaintBoxShowsOnlyWhatItsOwnerDraws) {
  auto* p = new TPaintBox(F);
  p->SetParent(F);
  p->SetBounds(10, 10, 50, 50);
  int paints = 0;
  p->OnPaint = [&](TObject*) {
    ++paints;
    p->Canvas()->Brush()->SetColor(clRed);
    p->Canvas()->FillRect(Rect(0, 0, 10, 10));
  };
  F->DoneShown();
  EXPECT_GT(paints, 0);
  EXPECT_EQ(At(p, 5, 5), RGB(255, 0, 0));
  // Clipped to the box: the parent around it is untouched.
  EXPECT_EQ(At(p, 20, 20), RGB(255, 255, 255));
  p->OnPaint = nullptr;
  F->Repaint();
  EXPECT_EQ(At(p, 5, 5), RGB(255, 255, 255));
}

struct TShapeCase {
  const char* Name;
  TShapeType Type;
  // Inside the brush; outside the shape (the parent shows).
  int InX, InY, OutX, OutY;
};

TEST_F(PlainControls, ShapeFillsAndOutlinesItsFigure) {
  // A 100 x 50 control: squares and circles take 50 x 50 in its middle.
  const TShapeCase cases[] = {
      {"rectangle", stRectangle, 5, 45, -1, -1},
      {"square, centred", stSquare, 50, 25, 10, 25},
      {"ellipse", stEllipse, 50, 25, 2, 2},
      {"circle, centred", stCircle, 50, 25, 20, 25},
      {"round rectangle", stRoundRect, 50, 25, 0, 0},
      {"round square", stRoundSquare, 50, 25, 20, 25},
  };
  auto* s = new TShape(F);
  s->SetParent(F);
  s->SetBounds(20, 20, 100, 50);
  s->Brush()->SetColor(clYellow);
  s->Pen()->SetColor(clBlue);
  F->DoneShown();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    s->SetShape(c.Type);
    F->Repaint();
    EXPECT_EQ(At(s, c.InX, c.InY), RGB(255, 255, 0));
    if (c.OutX >= 0) {
      EXPECT_EQ(At(s, c.OutX, c.OutY), RGB(255, 255, 255));
    }
  }
  // The pen outlines the rectangle on its edge; a pen change repaints.
  s->SetShape(stRectangle);
  F->Repaint();
  EXPECT_EQ(At(s, 0, 25), RGB(0, 0, 255));
  EXPECT_EQ(At(s, 99, 25), RGB(0, 0, 255));
  s->Pen()->SetColor(clRed);
  Pump();
  EXPECT_EQ(At(s, 0, 25), RGB(255, 0, 0));
}

TEST_F(PlainControls, PanelAlignsChildrenInsideItsBevelsAndDrawsItsCaption) {
  auto* p = new TPanel(F);
  p->SetParent(F);
  p->SetBounds(10, 10, 200, 100);
  p->SetColor(clYellow);
  auto* child = new TPanel(F);
  child->SetParent(p);
  child->SetAlign(alClient);
  child->SetBevelOuter(bvNone);
  child->SetColor(clLime);
  F->DoneShown();
  // Raised outer bevel only: one pixel in.
  EXPECT_EQ(child->BoundsRect(), Rect(1, 1, 199, 99));
  EXPECT_EQ(At(p, 0, 50), Sys(clBtnHighlight));
  EXPECT_EQ(At(p, 199, 50), Sys(clBtnShadow));
  // Outer raised, border 3, inner lowered, width 2, single frame: 1 + 2 + 3 + 2.
  p->SetBorderSingle(true);
  p->SetBevelWidth(2);
  p->SetBorderWidth(3);
  p->SetBevelInner(bvLowered);
  EXPECT_EQ(p->FrameWidth(), 8);
  EXPECT_EQ(child->BoundsRect(), Rect(8, 8, 192, 92));
  Pump();
  EXPECT_EQ(At(p, 4, 50), RGB(255, 255, 0));  // the border in the face colour
  EXPECT_EQ(At(p, 6, 50), Sys(clBtnShadow));  // the inner bevel, lowered
  // The caption: a panel without children shows its text in the middle.
  child->SetVisible(false);
  p->SetCaption(u"WWWW");
  p->Font()->SetColor(clBlack);
  Pump();
  RECT mid{p->ClientToScreen(TPoint(70, 40)).X, p->ClientToScreen(TPoint(70, 40)).Y, p->ClientToScreen(TPoint(130, 60)).X,
           p->ClientToScreen(TPoint(130, 60)).Y};
  int dark = 0;
  for (COLORREF c : Headless()->ScreenPixels(mid)) dark += GetRValue(c) < 100 && GetGValue(c) < 100;
  EXPECT_GT(dark, 10);
  p->SetShowCaption(false);
  Pump();
  dark = 0;
  for (COLORREF c : Headless()->ScreenPixels(mid)) dark += GetRValue(c) < 100 && GetGValue(c) < 100;
  EXPECT_EQ(dark, 0);
}

struct TRangeCase {
  const char* Name;
  int Min, Max, Position;
  int WantMin, WantMax, WantPosition;
};

TEST_F(PlainControls, ProgressBarKeepsItsPositionInTheRange) {
  const TRangeCase cases[] = {
      {"inside", 0, 100, 40, 0, 100, 40},
      {"above the end", 0, 100, 140, 0, 100, 100},
      {"below the start", 10, 20, 3, 10, 20, 10},
      {"negative range", -50, -10, -30, -50, -10, -30},
      {"max below min: one value", 30, 20, 25, 30, 30, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TProgressBar b(nullptr);
    b.SetRange(c.Min, c.Max);
    b.SetPosition(c.Position);
    EXPECT_EQ(b.Min(), c.WantMin);
    EXPECT_EQ(b.Max(), c.WantMax);
    EXPECT_EQ(b.Position(), c.WantPosition);
  }
  // A narrower range pulls the position in.
  TProgressBar b(nullptr);
  b.SetPosition(90);
  b.SetMax(50);
  EXPECT_EQ(b.Position(), 50);
  // Steps wrap round past the end.
  b.SetRange(0, 100);
  b.SetPosition(80);
  b.SetStep(30);
  b.StepIt();
  EXPECT_EQ(b.Position(), 10);
  b.StepBy(-20);
  EXPECT_EQ(b.Position(), 90);
  b.StepBy(10);
  EXPECT_EQ(b.Position(), 100);
}

TEST_F(PlainControls, ProgressBarFillsItsShareAcrossOrUpwards) {
  auto* b = new TProgressBar(F);
  b->SetParent(F);
  b->SetBounds(10, 10, 104, 20);
  b->SetSmooth(true);
  F->DoneShown();
  b->SetPosition(25);
  EXPECT_EQ(b->BarRect(), Rect(2, 2, 27, 18));
  Pump();
  EXPECT_EQ(At(b, 10, 10), Sys(clHighlight));
  EXPECT_EQ(At(b, 60, 10), Sys(clBtnFace));
  b->SetPosition(100);
  EXPECT_EQ(b->BarRect().Width(), 100);
  b->SetPosition(0);
  EXPECT_EQ(b->BarRect().Width(), 0);
  // Upwards: the share grows from the bottom.
  b->SetOrientation(pbVertical);
  b->SetBounds(10, 10, 20, 104);
  b->SetPosition(50);
  EXPECT_EQ(b->BarRect(), Rect(2, 52, 18, 102));
  Pump();
  EXPECT_EQ(At(b, 10, 90), Sys(clHighlight));
  EXPECT_EQ(At(b, 10, 20), Sys(clBtnFace));
  // Blocks leave gaps in the filled part.
  b->SetSmooth(false);
  Pump();
  int face = 0;
  for (int y = 53; y < 101; ++y) face += At(b, 10, y) == Sys(clBtnFace);
  EXPECT_GT(face, 4);
}

TEST_F(PlainControls, GroupBoxPutsChildrenBelowItsCaption) {
  auto* g = new TGroupBox(F);
  g->SetParent(F);
  g->SetBounds(10, 10, 200, 120);
  g->SetCaption(u"代理设置");
  g->SetColor(clWhite);
  auto* child = new TPanel(F);
  child->SetParent(g);
  child->SetAlign(alClient);
  F->DoneShown();
  const TRect r = child->BoundsRect();
  EXPECT_GE(r.Top, 10);  // below the caption's line
  EXPECT_EQ(r.Left, 2);
  EXPECT_EQ(r.Right, 198);
  EXPECT_EQ(r.Bottom, 118);
  child->SetVisible(false);
  Pump();
  // The etched frame runs down the left side; the caption breaks the top line.
  EXPECT_EQ(At(g, 0, 60), Sys(clBtnShadow));
  EXPECT_EQ(At(g, 1, 60), Sys(clBtnHighlight));
  const int topLine = r.Top / 2 - 1;
  int shadowUnderCaption = 0;
  for (int x = 10; x < 30; ++x)
    for (int y = topLine - 1; y <= topLine + 1; ++y) shadowUnderCaption += At(g, x, y) == Sys(clBtnShadow);
  EXPECT_LT(shadowUnderCaption, 20);
  EXPECT_EQ(At(g, 150, topLine + 1) == Sys(clBtnShadow) || At(g, 150, topLine) == Sys(clBtnShadow), true);
}

class TRecordingPopup : public TPopupMenu {
public:
  using TPopupMenu::TPopupMenu;
  void Popup(int X, int Y) override { Shown.push_back(TPoint(X, Y)); }
  std::vector<TPoint> Shown;
};

TEST_F(PlainControls, ContextPopupComesFirstAndCanStopTheMenu) {
  auto* p = new TPanel(F);
  p->SetParent(F);
  p->SetBounds(30, 40, 100, 80);
  auto* menu = new TRecordingPopup(F);
  p->SetPopupMenu(menu);
  std::vector<TPoint> asked;
  bool stop = true;
  p->OnContextPopup = [&](TObject* Sender, const TPoint& At, bool& Handled) {
    EXPECT_EQ(Sender, p);
    asked.push_back(At);
    Handled = stop;
  };
  F->DoneShown();
  TPoint screen = p->ClientToScreen(TPoint(12, 7));
  p->Perform(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(p->Handle()), static_cast<LPARAM>(MAKELONG(screen.X, screen.Y)));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], TPoint(12, 7));
  EXPECT_TRUE(menu->Shown.empty());
  // Not handled: the menu shows where the pointer is.
  stop = false;
  p->Perform(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(p->Handle()), static_cast<LPARAM>(MAKELONG(screen.X, screen.Y)));
  ASSERT_EQ(menu->Shown.size(), 1u);
  EXPECT_EQ(menu->Shown[0], screen);
  // From the keyboard: (-1, -1), and the menu at the control's corner.
  p->Perform(WM_CONTEXTMENU, reinterpret_cast<WPARAM>(p->Handle()), static_cast<LPARAM>(-1));
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[2], TPoint(-1, -1));
  ASSERT_EQ(menu->Shown.size(), 2u);
  EXPECT_EQ(menu->Shown[1], p->ClientToScreen(TPoint(0, 0)));
}

}  // namespace
