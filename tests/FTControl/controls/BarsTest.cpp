// Progress bars, the volume slider, the video position bar with its cut
// markers, and the skinned panel.
#include <gtest/gtest.h>

#include "FTControl/ZNPanel.h"
#include "FTControl/ZNProgressBar.h"
#include "FTControl/ZNVideoTrackBar.h"
#include "FTControl/ZNVolumeTrackBar.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

// Checks the controls in two ways: through their values, rectangles and events, and by reading
// single pixels back. SetUp writes a skin whose states are cells of one plain colour, so the
// colour at a point tells which part and state was drawn there. A test adds its controls to the
// white form and calls Done on it where it needs painting or the pointer. After a property is set
// from code, Pump runs before the pixels are read, since the painting follows later.
constexpr COLORREF Red = RGB(255, 0, 0), Green = RGB(0, 255, 0), Blue = RGB(0, 0, 255);
constexpr COLORREF Yellow = RGB(255, 255, 0), Cyan = RGB(0, 255, 255), Dark = RGB(40, 40, 40);

class Bars : public ::testing::Test {
protected:
  void SetUp() override {
    // Columns of 10: green, red, blue, yellow, cyan, dark.
    Skin.Picture("bars.bmp", 60, 24, [](int x, int) {
      // The index x / 10 stays within the six colours only while the picture is at most 60 wide.
      const COLORREF c[] = {Green, Red, Blue, Yellow, Cyan, Dark};
      return c[x / 10];
    });
    const std::string g = "<graphic name='bars.bmp'/>";
    // Cell i of the picture as a state, h rows high; the cells have one colour from top to bottom,
    // so the height does not affect what a test reads.
    auto col = [](int i, int h = 10) { return State(i * 10, 0, 10, h); };
    Skin.File("ProgressBar", "<Item name='ProgressBar'>" + g + "<Part id='0'>" + col(0) + col(1) + "</Part></Item>");
    Skin.File("VolumeTrackBar", "<Item name='VolumeTrackBar'>" + g + "<Part id='0' Y='4' Y2='4'>" + col(0) + col(1) +
                                    "</Part><Part id='1' Width='8' Y='1' Y2='1'>" + col(2) + "</Part></Item>");
    // The item VideoTrackBar lives in the file FLVForm, so the item name alone does not tell which
    // file holds it.
    Skin.File("FLVForm", "<Item name='VideoTrackBar'>" + g + "<Part id='0' X='4' Y='8' X2='4' Height='8'>" + col(0) +
                             col(1) + "</Part><Part id='1' Width='10' Height='24' Y='0'>" + col(2, 24) + col(3, 24) +
                             col(4, 24) + "</Part><Part id='2' Width='6' Height='6' Y='18'>" + col(5, 6) +
                             "</Part></Item>");
    Skin.File("Panel", "<Item name='Panel'>" + g + "<Part id='0'>" + col(3) + "</Part></Item>");
    Skin.File("MainForm", "<Item name='MainForm'>" + g + "<Part id='21'>" + col(4) + "</Part></Item>");
    F = new TTestForm(Bounds(60, 60, 420, 300));
    F->SetBorderStyle(bsNone);
    // White is none of the cell colours, so a white pixel on a skinned bar means that the skin
    // drew nothing there.
    F->SetColor(clWhite);
  }
  void TearDown() override {
    delete F;
    Pump();
  }
  template <class T>
  T* Add(int X, int Y, int W, int H) {
    T* c = new T(F);
    c->SetParent(F);
    c->SetBounds(X, Y, W, H);
    return c;
  }
  // Outlives the form, which TearDown deletes before the members of the fixture are destroyed.
  TSkinFolder Skin;
  TTestForm* F = nullptr;
};

// Counts Paint calls and then paints as usual. The inherited constructors let Add create it with
// the form as owner, like the bar itself.
template <class Bar>
struct TCounted : Bar {
  using Bar::Bar;
  int Paints = 0;
  void Paint() override {
    ++Paints;
    Bar::Paint();
  }
};

// A template because the two progress bars are passed as different types. It expects a bar 200
// wide on a form that is already set up.
template <class Bar>
void CheckRepaintStep(Bars& T, Bar* B) {
  int changes = 0;
  B->OnChange = [&](TObject*) { ++changes; };
  B->SetMax(10000);
  ASSERT_EQ(B->RepaintStep(), 1) << "set before the range grew";
  // Going to 201 and back makes the width really change, after which the step is 10000 positions /
  // 200 pixels = 50.
  B->SetWidth(201);
  B->SetWidth(200);
  EXPECT_EQ(B->RepaintStep(), 50);
  // Paints still due from the new width would otherwise be counted in the first row, which expects
  // none.
  Pump();
  struct Row {
    int Pos;
    // The rows build on each other: each starts at the position the one before left. From 0,
    // positions 1 to 49 stay within the first step of 50 and 50 reaches the next; 99 is still in
    // that one and 100 is not. A row repeating the previous position would break the check that
    // every row raises OnChange once.
    bool Repaints;
  } rows[] = {{1, false}, {2, false}, {49, false}, {50, true}, {99, false}, {100, true}, {10000, true}, {0, true}};
  for (const Row& r : rows) {
    B->Paints = 0;
    const int before = changes;
    B->SetPosition(r.Pos);
    Pump();
    EXPECT_EQ(B->Paints > 0, r.Repaints) << r.Pos;
    EXPECT_EQ(changes, before + 1) << "every change is told: " << r.Pos;
  }
  (void)T;
}

TEST_F(Bars, ProgressRepaintsOnlyWhenTheBarMoves) {
  auto* a = Add<TCounted<TZNProgressBar>>(10, 10, 200, 16);
  auto* b = Add<TCounted<TZNProgressBar2>>(10, 40, 200, 16);
  F->Done();
  CheckRepaintStep(*this, a);
  CheckRepaintStep(*this, b);
}

TEST_F(Bars, ProgressRangeAndPosition) {
  auto* p = Add<TZNProgressBar>(10, 10, 200, 16);
  int changes = 0;
  p->OnChange = [&](TObject*) { ++changes; };
  // Max and Min treat a bad value differently: Max is corrected to Min + 1, here 0 + 1, while a
  // bad Min further down is dropped without an event.
  p->SetMax(0);
  EXPECT_EQ(p->Max(), 1) << "a Max not above Min becomes Min + 1";
  EXPECT_EQ(changes, 1);
  p->SetMax(1);
  EXPECT_EQ(changes, 1) << "unchanged";
  p->SetMax(100);
  p->SetPosition(150);
  EXPECT_EQ(p->Position(), 100);
  p->SetMax(60);
  EXPECT_EQ(p->Position(), 60) << "lowered with Max";
  p->SetMin(50);
  // A Min of 50 is below the position 60, so nothing is pushed; only a position under Min is
  // raised.
  EXPECT_EQ(p->Position(), 60);
  p->SetMin(55);
  p->SetPosition(-5);
  EXPECT_EQ(p->Position(), 55) << "raised to Min";
  // A Min at or above Max would leave no range: refused.
  changes = 0;
  // Equal to Max (60) and above it (70): both are refused.
  p->SetMin(60);
  p->SetMin(70);
  EXPECT_EQ(p->Min(), 55);
  EXPECT_EQ(changes, 0);
}

TEST_F(Bars, ProgressPixelsFromTheSkin) {
  auto* p = Add<TZNProgressBar>(10, 10, 200, 16);
  auto* w = Add<TZNProgressBar2>(10, 40, 200, 16);
  auto* plain = Add<TZNProgressBar>(10, 70, 102, 16);
  // An item name the skin does not have makes the bar draw itself in its own colours.
  plain->SetSkin(u"Missing", 0);
  F->Done();
  ASSERT_NE(p->Part(), nullptr);
  ASSERT_NE(w->Part(), nullptr);
  for (TControl* c : {static_cast<TControl*>(p), static_cast<TControl*>(w)}) {
    EXPECT_EQ(At(c, 100, 8), Green) << "empty";
  }
  p->SetPosition(50);
  w->SetPosition(50);
  plain->SetPosition(50);
  Pump();
  for (TControl* c : {static_cast<TControl*>(p), static_cast<TControl*>(w)}) {
    // Half of 200 is 100 filled columns, 0 to 99, so 99 is the last red one and 100 the first
    // green one.
    EXPECT_EQ(At(c, 99, 8), Red);
    EXPECT_EQ(At(c, 100, 8), Green);
  }
  // Half of 102 is 51, so column 50 is the last blue one.
  EXPECT_EQ(At(plain, 50, 8), Blue) << "the plain bar";
  EXPECT_EQ(At(plain, 51, 8), RGB(255, 255, 255));
}

TEST_F(Bars, VolumeSliderFollowsThePointer) {
  auto* v = Add<TZNVolumeTrackBar>(10, 10, 82, 15);
  EXPECT_EQ(v->ThumbWidth(), 12) << "without a skin";
  v->SetSkinName(u"VolumeTrackBar");
  EXPECT_EQ(v->ThumbWidth(), 8);
  int changes = 0;
  v->OnChange = [&](TObject*) { ++changes; };
  F->Done();
  // The pointer maps over the full width of 82, not the width less the thumb: 41 * 100 / 82 = 50,
  // and 40 gives 48.8, rounded to 49. Points outside the bar are held at the ends.
  struct Row {
    int X, Value;
  } rows[] = {{-3, 0}, {0, 0}, {41, 50}, {40, 49}, {81, 99}, {82, 100}, {200, 100}};
  for (const Row& r : rows) EXPECT_EQ(v->PosFromX(r.X), r.Value) << r.X;
  // The press alone already moves the position; together with the drag to 100 that makes the two
  // changes counted below.
  Press(v, 41, 7);
  EXPECT_EQ(v->Position(), 50);
  EXPECT_TRUE(v->IsDragging());
  MoveTo(v, 100, 7);
  EXPECT_EQ(v->Position(), 100);
  Release();
  EXPECT_FALSE(v->IsDragging());
  MoveTo(v, 10, 7);
  EXPECT_EQ(v->Position(), 100) << "not dragging any more";
  EXPECT_EQ(changes, 2);
  // Thumb at round((82 - 8) * 100 / 100) = 74, from y 1 to 14; track 4..11.
  EXPECT_EQ(v->ThumbRect(), TRect(74, 1, 82, 14));
  EXPECT_EQ(At(v, 77, 7), Blue);
  EXPECT_EQ(At(v, 40, 7), Red);
  EXPECT_EQ(At(v, 40, 2), RGB(255, 255, 255)) << "above the narrowed track";
  // Out of range or refused values change nothing.
  v->SetPosition(101);
  // A Max below Min is refused here and not corrected to Min + 1 as the progress bar does; a Min
  // equal to Max is refused as well.
  v->SetMax(-1);
  v->SetMin(100);
  EXPECT_EQ(v->Position(), 100);
  EXPECT_EQ(v->Max(), 100);
  EXPECT_EQ(v->Min(), 0);
  // Unheld, the thumb would start at 74 * 100 / 50 = 148, beyond the bar; it is kept at 82 - 8 =
  // 74.
  v->SetMax(50);
  EXPECT_EQ(v->Position(), 100) << "Max does not move the position";
  EXPECT_EQ(v->ThumbRect().Left, 74) << "but the thumb stays on the track";
}

TEST_F(Bars, VideoBarCutPositions) {
  auto* b = Add<TZNVideoTrackBar>(10, 10, 360, 24);
  b->SetSkinName(u"VideoTrackBar");
  int left = 0, right = 0, changes = 0;
  // A left cut of 40 pushes the position up from 20. The check sits inside the handler because the
  // order matters: a listener must already see the new position.
  b->OnLeftPositionChange = [&](TObject*) {
    ++left;
    EXPECT_EQ(b->Position(), 40) << "the position moved first";
  };
  b->OnRightPositionChange = [&](TObject*) { ++right; };
  b->OnChange = [&](TObject*) { ++changes; };
  b->SetPosition(20);
  b->SetCutLeftPosition(40);
  EXPECT_EQ(b->CutLeftPosition(), 40);
  EXPECT_EQ(left, 1);
  b->SetCutRightPosition(80);
  b->SetPosition(90);
  EXPECT_EQ(b->Position(), 80) << "held inside the cut";
  b->SetPosition(10);
  EXPECT_EQ(b->Position(), 40);
  // Refused cut values.
  struct Row {
    // With the cut at 40 to 80 in a range of 0 to 100, each value breaks one limit: below Min,
    // past the right cut, above Max, before the left cut. The event counts stay at 1, so a refusal
    // is silent.
    bool Left;
    int Value;
  } refused[] = {{true, -1}, {true, 81}, {false, 101}, {false, 39}};
  for (const Row& r : refused) {
    if (r.Left) b->SetCutLeftPosition(r.Value);
    else b->SetCutRightPosition(r.Value);
  }
  EXPECT_EQ(b->CutLeftPosition(), 40);
  EXPECT_EQ(b->CutRightPosition(), 80);
  EXPECT_EQ(left, 1);
  EXPECT_EQ(right, 1);
  // Max moves the right cut, even upwards, and leaves the position.
  b->SetMax(300);
  EXPECT_EQ(b->CutRightPosition(), 300);
  b->SetMax(30);
  EXPECT_EQ(b->CutRightPosition(), 30);
  EXPECT_EQ(b->Position(), 40) << "kept outside the new range";
  // Position 40 of 30 would put the thumb at 467; it is held at 360 - 10 = 350.
  EXPECT_EQ(b->ThumbRect(), TRect(350, 0, 360, 24)) << "but its thumb drawn at the track's end";
  b->SetMin(30);
  EXPECT_EQ(b->Min(), 0) << "not below Max";
  // The cut spans the whole range again, from Min 0 to the present Max of 30.
  b->ResetCutPositions();
  EXPECT_EQ(b->CutLeftPosition(), 0);
  EXPECT_EQ(b->CutRightPosition(), 30);
}

TEST_F(Bars, VideoBarMarkersAndThumbWithTheMouse) {
  auto* b = Add<TZNVideoTrackBar>(10, 10, 360, 24);
  b->SetSkinName(u"VideoTrackBar");
  ASSERT_NE(b->SkinItem(), nullptr) << "FLVForm was loaded with the first bar";
  int lr = 0;
  b->OnCutLRButtonMouseDowned = [&](TObject*, int LR) { lr = LR; };
  F->Done();
  // Thumb 10 wide: left = round(pos * 350 / 100); markers 6 wide.
  b->SetPosition(50);
  EXPECT_EQ(b->ThumbRect(), TRect(175, 0, 185, 24));
  Pump();
  EXPECT_EQ(At(b, 180, 2), Blue);
  Press(b, 180, 12);
  EXPECT_TRUE(b->ThumbPressed());
  EXPECT_EQ(At(b, 180, 12), Cyan) << "the pressed state";
  // The pointer's x is used as it is, without the offset at which the thumb was grabbed: 35 * 100
  // / 350 = 10.
  MoveTo(b, 35, 12);
  EXPECT_EQ(b->Position(), 10);
  Release();
  EXPECT_FALSE(b->ThumbPressed());
  // The track: from x 4 to 356, y 8..16; filled up to the position.
  EXPECT_EQ(At(b, 6, 10), Red);
  EXPECT_EQ(At(b, 300, 10), Green);
  EXPECT_EQ(At(b, 300, 20), RGB(255, 255, 255));

  // Markers hidden: a press where one would be moves nothing.
  b->SetPosition(50);
  // At position 50 the thumb starts at 175, far from this press, so only a marker could react to
  // it.
  Press(b, 2, 20);
  MoveTo(b, 100, 20);
  Release();
  EXPECT_EQ(b->CutLeftPosition(), 0);
  EXPECT_EQ(lr, 0);

  b->SetVisibleCutButton(true);
  Pump();
  EXPECT_EQ(At(b, 2, 20), Dark) << "left marker at 0";
  Press(b, 2, 20);
  MoveTo(b, 71, 20);  // round(71 * 100 / 354) = 20
  Release();
  EXPECT_EQ(b->CutLeftPosition(), 20);
  EXPECT_EQ(lr, 1);
  // The red line between the markers, half a marker below its top.
  EXPECT_EQ(At(b, 200, 21), RGB(255, 0, 0));

  // Both markers on one place: the right one is dragged.
  b->SetCutRightPosition(20);
  const TRect m = b->RightMarkerRect();
  ASSERT_EQ(m, b->LeftMarkerRect());
  Press(b, m.Left + 2, 20);
  MoveTo(b, 300, 20);
  Release();
  EXPECT_EQ(b->CutLeftPosition(), 20);
  EXPECT_GT(b->CutRightPosition(), 80);
  EXPECT_EQ(lr, 2);
}

TEST_F(Bars, VideoBarPointerMappingWithoutRoom) {
  auto* b = Add<TZNVideoTrackBar>(10, 10, 8, 24);
  b->SetSkinName(u"VideoTrackBar");
  // The 10-wide thumb does not fit: no position between the ends.
  EXPECT_EQ(b->PosFromX(-1, 10), 0);
  EXPECT_EQ(b->PosFromX(4, 10), 0);
  EXPECT_EQ(b->PosFromX(9, 10), 100);
  b->SetWidth(360);
  // 359 * 100 / 350 is about 103, hence the limit; 175 * 100 / 350 is exactly 50.
  EXPECT_EQ(b->PosFromX(359, 10), 100) << "held at Max near the right end";
  EXPECT_EQ(b->PosFromX(175, 10), 50);
}

TEST_F(Bars, PanelSkinText) {
  auto* p = Add<TZNPanel>(10, 10, 100, 60);
  F->Done();
  // The skin text joins item name and part id in one string, and setting it rebinds the part.
  EXPECT_EQ(p->SkinText(), u"Panel(0)");
  EXPECT_EQ(At(p, 50, 30), Yellow);
  p->SetSkinText(u"MainForm(21)");
  EXPECT_EQ(p->SkinItemName(), u"MainForm");
  EXPECT_EQ(p->SkinPartId(), 21);
  ASSERT_NE(p->Part(), nullptr);
  Pump();
  EXPECT_EQ(At(p, 50, 30), Cyan);
  // Without brackets the part id becomes 0; the 21 set before is not carried over.
  p->SetSkinText(u"Panel");
  EXPECT_EQ(p->SkinPartId(), 0);
  EXPECT_EQ(p->SkinText(), u"Panel(0)");
  // An empty text unbinds the part, which the transparency check below relies on.
  p->SetSkinText(u"");
  EXPECT_EQ(p->SkinText(), u"");
  EXPECT_EQ(p->Part(), nullptr);
  // Transparent with no part: the parent's colour shows.
  p->SetTransparent(true);
  p->Invalidate();
  Pump();
  EXPECT_EQ(At(p, 50, 30), RGB(255, 255, 255));
}

}  // namespace
