// Splitters dragging, snapping, collapsing and restoring their pane, the
// tracking line against the live resize, Esc, the glyph and grip places;
// the list box's skinned border and the title panel's caption bar.
#include <gtest/gtest.h>

#include "FTControl/ZNEdit.h"
#include "FTControl/ZNListBox.h"
#include "FTControl/ZNPanel.h"
#include "FTControl/ZNSplitter.h"
#include "FTControl/ZNTitlePanel.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

// A borderless form of 600 x 300 holds a left pane of 200, the splitter beside it and a client
// panel that takes the rest. The colours differ so that a pixel tells which control drew it, and
// Moves counts the OnMoved events.
class Splitters : public ::testing::Test {
protected:
  void SetUp() override {
    F = new TTestForm(Bounds(20, 20, 600, 300));
    F->SetBorderStyle(bsNone);
    Pane = new TZNPanel(F);
    Pane->SetParent(F);
    Pane->SetAlign(alLeft);
    Pane->SetWidth(200);
    Pane->SetColor(clYellow);
    S = new TZNSplitter(F);
    S->SetParent(F);
    S->SetLeft(200);
    S->SetColor(clRed);
    Rest = new TZNPanel(F);
    Rest->SetParent(F);
    Rest->SetAlign(alClient);
    Rest->SetColor(clWhite);
    S->OnMoved = [this](TObject*) { ++Moves; };
  }
  void TearDown() override {
    // The controls name F as their owner, so deleting the form frees them too; the raw pointers in
    // the fixture are dead from here on.
    delete F;
    Pump();
  }
  // A drag on the splitter from its middle by DX.
  void Drag(int DX) {
    // The positions are relative to the splitter, which suits the pattern style, where the
    // splitter stays in place until the release.
    Press(S, 1, 100);
    MoveTo(S, 1 + DX, 100);
    Release();
  }
  TSkinFolder Skin;
  TTestForm* F = nullptr;
  TZNPanel *Pane = nullptr, *Rest = nullptr;
  TZNSplitter* S = nullptr;
  int Moves = 0;
};

// The pane runs through 200, 150, 0, 200 again, 30 and 597, so a drag's result depends on the
// steps before it.
TEST_F(Splitters, DragSnapsAndStops) {
  F->Done();
  ASSERT_EQ(S->Left(), 200);
  EXPECT_EQ(S->Cursor(), crHSplit);
  EXPECT_EQ(S->FindResizedControl(), Pane);
  EXPECT_EQ(At(S, 1, 50), static_cast<COLORREF>(RGB(255, 0, 0)));
  Drag(-50);
  EXPECT_EQ(Pane->Width(), 150);
  EXPECT_EQ(S->Left(), 150) << "the splitter follows its pane";
  EXPECT_GE(Moves, 1);
  // Towards 20 with MinSize 30: with a size applied, AutoSnap collapses.
  Drag(-130);
  // 150 - 130 is 20, below the minimum of 30. The first drag matters here: it applied a size,
  // without which the pane would stop at 30.
  EXPECT_EQ(Pane->Width(), 0);
  // Without AutoSnap it stops at MinSize.
  S->SetAutoSnap(false);
  Pane->SetWidth(200);
  Drag(-180);
  EXPECT_EQ(Pane->Width(), 30);
  // The far side stops at the space the other controls leave.
  Drag(1000);
  // 30 + 1000 is cut to the form's 600 less the splitter's own 3. Rest is client-aligned and holds
  // back no space.
  EXPECT_EQ(Pane->Width(), 600 - 3);
}

TEST_F(Splitters, FirstDragStopsAtMinSizeBeforeAnySizeWasApplied) {
  F->Done();
  // -1 stands for no size applied yet. The drag below aims at 20 with AutoSnap untouched, yet ends
  // at 30; after an earlier drag the same aim would collapse the pane.
  ASSERT_EQ(S->OldSize(), -1);
  Drag(-180);
  EXPECT_EQ(Pane->Width(), 30);
}

TEST_F(Splitters, ClickCollapsesAndRestores) {
  F->Done();
  // A press and release without a move between them toggles the pane: RestoreSize keeps the 200
  // that the second click gives back.
  ClickAt(S, 1, 100);
  EXPECT_EQ(Pane->Width(), 0);
  EXPECT_EQ(S->Left(), 0);
  EXPECT_EQ(S->RestoreSize(), 200);
  // The collapsed pane is still found by the splitter beside it.
  EXPECT_EQ(S->FindResizedControl(), Pane);
  ClickAt(S, 1, 100);
  EXPECT_EQ(Pane->Width(), 200);
  // A pane whose splitter was told its size first collapses on the click.
  S->SetOldSize(200);
  ClickAt(S, 1, 100);
  EXPECT_EQ(Pane->Width(), 0);
}

TEST_F(Splitters, PatternLineMovesUntilReleaseLiveResizeFollows) {
  F->Done();
  // rsPattern: the pane keeps its size while the inverted line moves.
  Press(S, 1, 100);
  // From 1 to -39 is 40 to the left, so the line stands at 200 - 40 = 160, over the yellow pane.
  MoveTo(S, -39, 100);
  EXPECT_EQ(Pane->Width(), 200);
  EXPECT_TRUE(S->LineVisible());
  // The line's two columns invert every other pixel (the pattern).
  const COLORREF yellow = RGB(255, 255, 0), blue = RGB(0, 0, 255);
  EXPECT_EQ(At(Pane, 150, 100), yellow);
  int inverted = 0;
  // Six columns and four rows are read, wider than the line so that stray pixels beside it show
  // up. Of the line's 2 x 4 pixels half are inverted, which gives 4.
  for (int x = 158; x < 164; ++x)
    for (int y = 100; y < 104; ++y) {
      const COLORREF c = At(Pane, x, y);
      EXPECT_TRUE(c == yellow || (c == blue && (x == 160 || x == 161))) << x << " " << y;
      inverted += c == blue;
    }
  EXPECT_EQ(inverted, 4);
  fotwin::Headless()->SaveScreenshot(OutPath("splitter-line.png"));
  Release();
  EXPECT_EQ(Pane->Width(), 160);
  EXPECT_FALSE(S->LineVisible());
  EXPECT_EQ(At(Pane, 155, 100), static_cast<COLORREF>(RGB(255, 255, 0)));
  // rsUpdate: the pane follows every move.
  S->SetResizeStyle(rsUpdate);
  // A live resize carries the splitter along with the pane, so these positions are relative to the
  // form, which stays put. 161 is one pixel into the splitter, now at 160; the move to 181 adds 20
  // to the pane.
  Press(F, 161, 100);
  MoveTo(F, 181, 100);
  EXPECT_EQ(Pane->Width(), 180);
  MoveTo(F, 201, 100);
  EXPECT_EQ(Pane->Width(), 200);
  EXPECT_FALSE(S->LineVisible());
  Release();
  EXPECT_EQ(Pane->Width(), 200);
}

TEST_F(Splitters, EscapeEndsTheDragAndKeepsTheSize) {
  // A focused edit would normally receive the Esc. Its key counter shows whether the splitter took
  // the key for itself.
  auto* edit = new TZNEdit(F);
  edit->SetParent(Rest);
  edit->SetBounds(10, 10, 100, 21);
  int keys = 0;
  edit->OnKeyDown = [&](TObject*, WORD&, TShiftState) { ++keys; };
  F->Done();
  edit->SetFocus();
  Pump();
  Press(S, 1, 100);
  MoveTo(S, -59, 100);
  ASSERT_TRUE(S->LineVisible());
  Key(VK_ESCAPE);
  EXPECT_FALSE(S->LineVisible());
  EXPECT_EQ(S->ResizedControl(), nullptr);
  EXPECT_EQ(At(Pane, 141, 100), static_cast<COLORREF>(RGB(255, 255, 0))) << "the line is gone";
  // The release comes after the drag has ended and must not apply the 140 the line had reached.
  Release();
  EXPECT_EQ(Pane->Width(), 200);
  EXPECT_EQ(keys, 0) << "Esc ended the drag";
  // The edit has its own key handler back.
  Key('A');
  EXPECT_EQ(keys, 1);
}

TEST_F(Splitters, GlyphAndGripRectangles) {
  // 40 x 10 in 3 x 300, proportional and centred: 3 x 1 in the middle.
  EXPECT_EQ(SplitterPictureRect(40, 10, 3, 300, 3, false, true, true), Bounds(0, 149, 3, 1));
  // Centred at its own size the picture sticks out: (3 - 40) / 2 gives -18, cut toward zero, and
  // (300 - 10) / 2 gives 145.
  EXPECT_EQ(SplitterPictureRect(40, 10, 3, 300, 3, false, false, true), Bounds(-18, 145, 40, 10));
  EXPECT_EQ(SplitterPictureRect(40, 10, 3, 300, 3, true, false, false), Bounds(0, 0, 3, 300));
  // A picture 1 pixel wide gets the fifth argument, 3, as its width, not the 20 of the area. The
  // height stays 10.
  EXPECT_EQ(SplitterPictureRect(1, 10, 20, 300, 3, false, false, false), Bounds(0, 0, 3, 10)) << "width 1";
  EXPECT_EQ(SplitterPictureRect(10, 40, 6, 100, 6, false, true, false), Bounds(0, 0, 6, 24)) << "a tall one";
  // The skinned splitter draws its grip there.
  Skin.Picture("grip.bmp", 40, 10, [](int, int) { return RGB(0, 0, 255); });
  Skin.Picture("back.bmp", 3, 3, [](int, int) { return RGB(0, 128, 0); });
  Skin.File("Splitters", "<Item name='Grip'><graphic name='grip.bmp'/><Part id='0'>" + State(0, 0, 40, 10) +
                             "</Part></Item><Item name='Back'><graphic name='back.bmp'/><Part id='0' FillMode='stretch'>" +
                             State(0, 0, 3, 3) + "</Part></Item>");
  ASSERT_TRUE(SkinEngine->LoadSkinFile(u"Splitters"));
  auto* skinned = new TZNSkinSplitter(F);
  skinned->SetParent(F);
  skinned->SetAlign(alRight);
  // The same 3 x 300 as in the first rectangle above, so the grip is the single row 149 and row
  // 100 shows the background.
  skinned->SetBounds(0, 0, 3, 300);
  skinned->SetProportional(true);
  skinned->SetCenter(true);
  skinned->SetGripSkin(u"Grip", 0);
  skinned->SetBackgroundSkin(u"Back", 0);
  F->Done();
  ASSERT_NE(skinned->GripPart(), nullptr);
  ASSERT_NE(skinned->BackgroundPart(), nullptr);
  EXPECT_EQ(skinned->GetGripRect(), Bounds(0, 149, 3, 1));
  EXPECT_EQ(At(skinned, 1, 149), static_cast<COLORREF>(RGB(0, 0, 255)));
  EXPECT_EQ(At(skinned, 1, 100), static_cast<COLORREF>(RGB(0, 128, 0)));
  fotwin::Headless()->SaveScreenshot(OutPath("splitter-skin.png"));
}

TEST_F(Splitters, WithoutNeighbourAPressDoesNothing) {
  Pane->SetVisible(false);
  F->Done();
  S->SetLeft(300);
  S->SetAlign(alNone);
  S->SetAlign(alTop);
  EXPECT_EQ(S->Cursor(), crVSplit);
  S->SetBounds(0, 0, 600, 3);
  EXPECT_EQ(S->FindResizedControl(), nullptr);
  Moves = 0;
  ClickAt(S, 100, 1);
  EXPECT_EQ(S->ResizedControl(), nullptr);
  EXPECT_EQ(Moves, 0);
}

// SetUp writes both skins but loads neither; a test loads the one it needs, and the test without a
// skin relies on none being loaded.
class Panels : public ::testing::Test {
protected:
  void SetUp() override {
    F = new TTestForm(Bounds(20, 20, 400, 300));
    F->SetBorderStyle(bsNone);
    F->SetColor(clWhite);
    Skin.Picture("title.bmp", 10, 10, [](int, int) { return RGB(200, 220, 255); });
    Skin.File("TitlePanel", "<Item name='TitlePanel'><graphic name='title.bmp'/><Part id='0'>" + State(0, 0, 10, 10) +
                                "</Part></Item>");
    // The colour is a TColor with red in the low byte, so $000000FF is RGB(255, 0, 0).
    Skin.File("ListBox", "<Item name='ListBox' BorderColor='$000000FF'/>");
  }
  void TearDown() override {
    delete F;
    Pump();
  }
  TSkinFolder Skin;
  TTestForm* F = nullptr;
};

TEST_F(Panels, TitlePanelLayout) {
  ASSERT_TRUE(SkinEngine->LoadSkinFile(u"TitlePanel"));
  auto* p = new TZNTitlePanel(F);
  p->SetParent(F);
  p->SetBounds(10, 10, 300, 200);
  p->SetCaption(u"Title");
  p->SetBorderWidth(4);
  // CreateIconIndirect copies both bitmaps, so the icon stays valid on its own. In the mask a 0
  // bit means opaque.
  TBitmap colour(16, 16), mask(16, 16);
  colour.Canvas()->Brush()->SetColor(clRed);
  colour.Canvas()->FillRect(Rect(0, 0, 16, 16));
  mask.SetPixelFormat(pf1bit);
  mask.Canvas()->Brush()->SetColor(clBlack);  // opaque everywhere
  mask.Canvas()->FillRect(Rect(0, 0, 16, 16));
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = colour.Handle();
  ii.hbmMask = mask.Handle();
  TIcon icon;
  icon.SetHandle(CreateIconIndirect(&ii));
  p->SetIcon(&icon);
  auto* child = new TZNPanel(F);
  child->SetParent(p);
  child->SetAlign(alClient);
  child->SetColor(clYellow);
  F->Done();
  EXPECT_EQ(child->Left(), 4);
  // The child starts below the caption bar of 30 plus the border of 4, and loses 4 on either side.
  EXPECT_EQ(child->Top(), 34);
  EXPECT_EQ(child->Width(), 300 - 8);
  EXPECT_EQ(p->IconPos(), TPoint(12, 7));
  EXPECT_EQ(p->CaptionRect().Left, 31);
  EXPECT_EQ(At(p, 20, 15), static_cast<COLORREF>(RGB(255, 0, 0))) << "the icon";
  EXPECT_EQ(At(p, 200, 2), static_cast<COLORREF>(RGB(200, 220, 255))) << "the skin's background";
  fotwin::Headless()->SaveScreenshot(OutPath("titlepanel.png"));
  // Disabled: an embossed caption.
  p->SetEnabled(false);
  Pump();
  int light = 0, shadow = 0;
  const TPoint o = p->ClientToScreen(TPoint(0, 0));
  // An embossed text is drawn in a highlight and a shadow colour, so both must turn up. The strip
  // starts at 31, right of the icon.
  for (COLORREF c : fotwin::Headless()->ScreenPixels(RECT{o.X + 31, o.Y, o.X + 120, o.Y + 30})) {
    light += c == GetSysColor(COLOR_BTNHIGHLIGHT);
    shadow += c == GetSysColor(COLOR_BTNSHADOW);
  }
  EXPECT_GT(light, 0);
  EXPECT_GT(shadow, 0);
  // Without an icon the caption starts at 6; the caption height moves the children.
  TIcon none;
  p->SetIcon(&none);
  p->SetCaptionHeight(40);
  EXPECT_EQ(child->Top(), 44);
  p->Repaint();
  EXPECT_EQ(p->CaptionRect().Left, 6);
}

TEST_F(Panels, TitlePanelWithoutSkinPaintsNothing) {
  auto* p = new TZNTitlePanel(F);
  p->SetParent(F);
  p->SetBounds(10, 10, 300, 200);
  p->SetCaption(u"Title");
  F->Done();
  const TPoint o = p->ClientToScreen(TPoint(0, 0));
  for (COLORREF c : fotwin::Headless()->ScreenPixels(RECT{o.X, o.Y, o.X + 300, o.Y + 30}))
    ASSERT_EQ(c, static_cast<COLORREF>(RGB(255, 255, 255))) << "only the erased background";
}

TEST_F(Panels, TitlePanelCaptionFontFollowsTheParentUntilSetOwn) {
  auto* p = new TZNTitlePanel(F);
  p->SetParent(F);
  F->Font()->SetSize(14);
  EXPECT_EQ(p->CaptionFont()->Size(), 14);
  // Changing the caption font directly ends its link to the parent: the form's 20 still reaches
  // Font, but CaptionFont stays at 9.
  p->CaptionFont()->SetSize(9);
  F->Font()->SetSize(20);
  EXPECT_EQ(p->CaptionFont()->Size(), 9);
  EXPECT_EQ(p->Font()->Size(), 20);
  F->Done();
}

TEST_F(Panels, ListBoxBorderInTheSkinColour) {
  ASSERT_TRUE(SkinEngine->LoadSkinFile(u"ListBox"));
  auto* l = new TZNListBox(F);
  l->SetParent(F);
  l->SetBounds(10, 10, 150, 100);
  EXPECT_EQ(l->BorderColor(), static_cast<TColor>(RGB(255, 0, 0)));
  F->Done();
  for (int i = 0; i < 30; ++i) l->Items()->Add(u"Item " + IntToStr(i));
  Pump();
  ASSERT_NE(l->SkinScrollBars()->Handle, nullptr) << "the skinned bars are attached to the list";
  // The border lies outside the client area, so the reads count from the window's corner.
  auto window = [&](int X, int Y) {
    RECT w;
    GetWindowRect(l->Handle(), &w);
    return fotwin::Headless()->ScreenPixel(w.left + X, w.top + Y);
  };
  EXPECT_EQ(window(0, 50), static_cast<COLORREF>(RGB(255, 0, 0)));
  EXPECT_EQ(window(75, 99), static_cast<COLORREF>(RGB(255, 0, 0)));
  EXPECT_EQ(window(75, 0), static_cast<COLORREF>(RGB(255, 0, 0)));
  // Printing draws the border too.
  TBitmap b(150, 100);
  // PRF_NONCLIENT asks for the frame as well as the contents; the bitmap has the list's size, so
  // its column 0 is the border.
  SendMessageW(l->Handle(), WM_PRINT, reinterpret_cast<WPARAM>(b.Canvas()->Handle()), PRF_NONCLIENT | PRF_CLIENT);
  EXPECT_EQ(b.Canvas()->Pixels(0, 50), static_cast<TColor>(RGB(255, 0, 0)));
  RECT w;
  GetWindowRect(l->Handle(), &w);
  fotwin::Headless()->SaveScreenshot(OutPath("listbox.png"), &w);
}

}  // namespace
