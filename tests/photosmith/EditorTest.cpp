// The editor's elements: the canvas, adding and sizing pictures, stacking,
// tiling, special positions, frame masks, placement, effects, removal.
#include <gtest/gtest.h>

#include <set>

#include "photosmith/PixLayout.h"
#include "tests/photosmith/EditorFixture.h"
#include "tests/photosmith/PixTestUtil.h"

using namespace pixtest;

namespace {

using Editor = EditorTest;

// Gives the base picture to a 720 x 540 editor in modes 0, 1 and 2. In mode 0 a 2000 x 1000
// picture is scaled by the smaller of 720/2000 and 540/1000, so by 0.36 to 720 x 360, and the base
// element sits 2 pixels inside on each side, giving 716 x 356. A 400 x 300 picture already fits
// and is not enlarged. Mode 1 keeps the picture's size for the canvas, and mode 2 fits the canvas
// but leaves the element at full size.
TEST_F(Editor, TheCanvasOfTheBasePicture) {
  struct TCase {
    int32_t Mode, W, H;
    float CanvasW, CanvasH;
    int32_t BaseX, BaseY, BaseW, BaseH;
  } cases[] = {
      {0, 2000, 1000, 720, 360, 2, 2, 716, 356},
      {0, 400, 300, 400, 300, 2, 2, 396, 296},
      {1, 2000, 1000, 2000, 1000, 0, 0, 2000, 1000},
      {2, 2000, 1000, 720, 360, 0, 0, 2000, 1000},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    CDevUrurora* e = Create(c.Mode);
    ASSERT_EQ(Add(Png("b.png", c.W, c.H, 0xFF204060), 0), 1);
    EXPECT_EQ(e->CanvasWidth, c.CanvasW);
    EXPECT_EQ(e->CanvasHeight, c.CanvasH);
    CPixElement* b = e->BaseElement();
    ASSERT_NE(b, nullptr);
    // Stacking goes by priority, higher on top, so this value keeps the base under the other
    // elements.
    EXPECT_EQ(b->Priority, -99999);
    EXPECT_EQ(b->X, c.BaseX);
    EXPECT_EQ(b->Y, c.BaseY);
    EXPECT_EQ(b->Width, c.BaseW);
    EXPECT_EQ(b->Height, c.BaseH);
    EXPECT_EQ(e->SourcePath, Wide(Dir.File("b.png")));
    T.DestroyTopEditor();
  }
}

// A refused picture returns 0 and must leave the element list as it was, both in an empty editor
// and in one that already has its base.
TEST_F(Editor, PicturesThatCannotBeAdded) {
  CDevUrurora* e = Create(0);
  const std::string orn = Png("o.png", 20, 20, 0xFFFF0000);
  EXPECT_EQ(Add(orn, 2), 0);  // before a base picture
  EXPECT_EQ(Add(Dir.File("missing.png"), 0), 0);
  EXPECT_EQ(Add(Dir.Path(), 0), 0);  // a folder
  // The name is that of a picture but the content is not, so the refusal has to come from reading
  // the file.
  fotpeers::WriteFile(Dir.File("junk.png"), "not a picture");
  EXPECT_EQ(Add(Dir.File("junk.png"), 0), 0);
  EXPECT_TRUE(e->Elements.empty());
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFF000000), 0), 1);
  EXPECT_EQ(Add(Dir.File("junk.png"), 2), 0);
  EXPECT_EQ(e->Elements.size(), 1u);
  // Neither loading the base picture nor a failed add counts as a change to the work.
  EXPECT_FALSE(e->Modified);
}

// On the 720 x 540 canvas a third is 240 x 180. With no size given, 900 x 900 is scaled by 180/900
// to 180 x 180 and 1200 x 300 by 240/1200 to 240 x 60, while 100 x 50 fits and stays. A given size
// is taken without regard to proportions, but neither side goes below 10, so 5 x 7 becomes 10 x
// 10.
TEST_F(Editor, OrnamentsWithoutASizeTakeAtMostAThird) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFF000000), 0), 1);
  struct TCase {
    int W, H, GivenW, GivenH, WantW, WantH;
  } cases[] = {{900, 900, 0, 0, 180, 180}, {1200, 300, 0, 0, 240, 60}, {100, 50, 0, 0, 100, 50}, {100, 50, 30, 40, 30, 40},
               {100, 50, 5, 7, 10, 10}};
  for (auto& c : cases) {
    ASSERT_EQ(Add(Png("o.png", c.W, c.H, 0xFFFF0000), 2, c.GivenW, c.GivenH), 1);
    // A newly added ornament becomes the selection, which is how its size is reached here.
    EXPECT_EQ(e->Selected->Width, c.WantW) << c.W << "x" << c.H;
    EXPECT_EQ(e->Selected->Height, c.WantH) << c.W << "x" << c.H;
  }
  EXPECT_TRUE(e->Modified);
}

// Covers the priority a new element receives, the order of equal priorities, and the values that
// would put an element at the very top or bottom.
TEST_F(Editor, StackingByPriority) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFF000000), 0), 1);
  EXPECT_EQ(e->TopValue(), 1);
  EXPECT_EQ(e->BottomValue(), 1);  // fewer than two elements
  const std::string red = Png("r.png", 100, 100, 0xFFFF0000), green = Png("g.png", 100, 100, 0xFF00FF00);
  // Priority 0 goes on top; equal priorities keep their order of addition.
  ASSERT_EQ(Add(red, 2, 100, 100), 1);
  // The record asked for 0, and the element was given the TopValue of that moment, 1.
  EXPECT_EQ(e->Selected->Priority, 1);
  TPictureRecord r = PictureRecord(green, 2, 100, 100);
  // The same priority as the red picture, given outright. The green one was added later, so it
  // must cover red at the point checked below.
  r.Priority = 1;
  ASSERT_EQ(T.AddPictureFile(&r, 1), 1);
  EXPECT_EQ(e->WorkingPicture.Get32(50, 50) & 0xFFFFFF, 0x00FF00u);
  // Top is the highest priority plus one and Bottom the lowest minus one, the base left out. A
  // result of 0 is stepped over, as 0 in a record asks for the top: -3 and -1 give 1 instead of 0
  // for Top, and 1 and 1 give -1 instead of 0 for Bottom.
  struct TCase {
    std::vector<int32_t> Priorities;
    int32_t Top, Bottom;
  } cases[] = {{{1, 1}, 2, -1}, {{3, 7}, 8, 2}, {{-4, 2}, 3, -5}, {{0, 5}, 6, -1}, {{-3, -1}, 1, -4}};
  for (auto& c : cases) {
    int i = 0;
    // The index advances for elements other than the base, so the two values of a row meet the two
    // pictures added above.
    for (auto& [id, el] : e->Elements)
      if (el->Kind != PixKindBase) el->Priority = c.Priorities[static_cast<size_t>(i++)];
    EXPECT_EQ(e->TopValue(), c.Top);
    EXPECT_EQ(e->BottomValue(), c.Bottom);
  }
}

// Codes 0 to 8 number a grid of three by three, row by row. For a 100 x 100 item on 400 x 300 the
// free space is 300 x 200, so the columns are at 0, 150 and 300 and the rows at 0, 100 and 200. An
// unknown code such as 99 gives the top left corner.
TEST_F(Editor, SpecialPositions) {
  struct TCase {
    int32_t Code;
    POINT At;
  } cases[] = {{0, {0, 0}},  {1, {150, 0}},  {2, {300, 0}},  {3, {0, 100}},  {4, {150, 100}},
               {5, {300, 100}}, {6, {0, 200}}, {7, {150, 200}}, {8, {300, 200}}, {99, {0, 0}}};
  for (auto& c : cases) {
    POINT p = CPixLayout::SpecialPosition(c.Code, 400, 300, 100, 100);
    EXPECT_EQ(p.x, c.At.x) << c.Code;
    EXPECT_EQ(p.y, c.At.y) << c.Code;
  }
  EXPECT_EQ(CPixLayout::SpecialPosition(4, 401, 301, 100, 100).x, 150);  // halves truncate
  CDevUrurora* e = Create(0);
  EXPECT_EQ(e->SpecialPosition(8, 0, 0, 0, 0).x, 0);  // nothing selected
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFF000000), 0), 1);
  ASSERT_EQ(Add(Png("o.png", 120, 40, 0xFFFF0000), 2, 120, 40), 1);
  // With zeros for the sizes, those of the canvas and the selected element are used: 720 - 120 =
  // 600 and 540 - 40 = 500.
  POINT p = e->SpecialPosition(8, 0, 0, 0, 0);
  EXPECT_EQ(p.x, 600);
  EXPECT_EQ(p.y, 500);
  // Starts from the element's own placement, because the whole record is handed back; a blank one
  // would also carry zeros for the fields not meant to change.
  TPlacementRecord pl = e->Selected->Placement;
  // Position type 2 takes the place from SpecialPos. Code 5 is the right column and middle row: x
  // is 720 - 120 = 600 and y is (540 - 40) / 2 = 250.
  pl.PosType = 2;
  pl.SpecialPos = 5;
  ASSERT_EQ(T.SetElementPlacement(&pl), 1);
  EXPECT_EQ(e->Selected->X, 600);
  EXPECT_EQ(e->Selected->Y, 250);
}

// Tiling adds real elements next to the source and ties them to it by its id, so that a later
// change of position type can remove them again.
TEST_F(Editor, TilingFillsEveryCellOnce) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFF000000), 0), 1);
  ASSERT_EQ(Add(Png("o.png", 100, 80, 0xFFFF0000), 2, 100, 80), 1);
  CPixElement* src = e->Selected;
  const int32_t id = e->IdOf(src);
  TPlacementRecord pl = src->Placement;
  pl.PosType = 1;
  // Set together with the tiling to see that the copies take over the source's opacity.
  pl.TRANSVAL = 70;
  ASSERT_EQ(T.SetElementPlacement(&pl), 1);
  // Collects distinct positions. 56 positions for 56 elements besides the base means that no two
  // share a cell.
  std::set<std::pair<int32_t, int32_t>> cells;
  for (auto& [cid, el] : e->Elements) {
    if (el->Kind == PixKindBase) continue;
    cells.insert({el->X, el->Y});
    if (el.get() == src) continue;
    EXPECT_EQ(el->Group, id);
    // The copies lie one step below their source, so the source stays on top of its own tiles.
    EXPECT_EQ(el->Priority, src->Priority - 1);
    EXPECT_EQ(el->Placement.TRANSVAL, 70);
    EXPECT_GT(cid, id);
  }
  EXPECT_EQ(cells.size(), 8u * 7u);  // 720/100 and 540/80 rounded up
  // The last cell, 7 * 100 across and 6 * 80 down. It reaches past the 720 x 540 canvas, since
  // partly visible cells are filled too.
  EXPECT_TRUE(cells.count({700, 480}));
  EXPECT_EQ(e->Elements.size(), 1u + 56u);
  // Back to a free position: the copies go.
  pl.PosType = 0;
  pl.PosX = 30;
  ASSERT_EQ(T.SetElementPlacement(&pl), 1);
  EXPECT_EQ(e->Elements.size(), 2u);
  EXPECT_EQ(src->X, 30);
}

// The mask is found by name: the frame's file name with m_ in front, in the same folder. Black in
// the mask cuts the frame away and white keeps it.
TEST_F(Editor, AFrameTakesItsMaskFromTheMFile) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 400, 300, 0xFF0000FF), 0), 1);
  const std::string frame = Png("frame.png", 200, 150, 0xFFFF0000);
  CPixDib mask;
  MakePicture(mask, 200, 150, [](int x, int) { return x < 100 ? 0xFF000000u : 0xFFFFFFFFu; });
  // The mask must be on disk before the frame is added, because the frame's display picture is
  // checked right after that call.
  ASSERT_TRUE(WritePng(mask, Dir.File("m_frame.png")));
  // Cleared so that the check further down shows the change made by the frame.
  e->Modified = false;
  ASSERT_EQ(Add(frame, 1), 1);
  CPixPictureElement* f = e->FrameElement();
  ASSERT_NE(f, nullptr);
  // The 200 x 150 frame is stretched to the 400 x 300 canvas. The mask's edge moves along from x =
  // 100 to x = 200, so x = 10 lies in the cut-out half and x = 390 in the kept one.
  EXPECT_EQ(f->Width, 400);
  EXPECT_EQ(f->Height, 300);
  EXPECT_EQ(f->DisplayPicture.Get32(10, 10), 0u);              // transparent black
  EXPECT_EQ(f->DisplayPicture.Get32(390, 10), 0xFFFF0000u);    // opaque frame
  // The blue base shows through the cut-out half, while the red frame covers it at the other
  // point.
  EXPECT_EQ(e->WorkingPicture.Get32(10, 150) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(e->WorkingPicture.Get32(390, 150) & 0xFFFFFF, 0xFF0000u);
  EXPECT_TRUE(e->Modified);
  EXPECT_EQ(e->Selected, nullptr);  // a frame is never selected
  // A second frame replaces the first.
  ASSERT_EQ(Add(Png("frame2.png", 50, 50, 0xFF00FF00), 1), 1);
  int frames = 0;
  for (auto& [id, el] : e->Elements) frames += el->Kind == PixKindFrame;
  EXPECT_EQ(frames, 1);
  // This frame has no mask file beside it, so it also covers the point that the first one left
  // open.
  EXPECT_EQ(e->WorkingPicture.Get32(10, 150) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(T.DeleteElement(1), 1);
  EXPECT_EQ(e->FrameElement(), nullptr);
  EXPECT_EQ(T.DeleteElement(1), 1);  // no frame left: nothing to do
}

// The kind passed in must match the selected element. With the seal selected, 3 and 2 are refused,
// although a picture is present. The unknown kind 9 reports 1 yet removes nothing, so the return
// value alone does not tell that something was deleted.
TEST_F(Editor, DeletingByKind) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFF000000), 0), 1);
  ASSERT_EQ(Add(Png("o.png", 50, 50, 0xFFFF0000), 2), 1);
  TRectSealRecord seal = RectSeal(u"印");
  T.SetRectSeal(&seal, 1);
  ASSERT_EQ(e->Selected->Kind, PixKindSeal);
  const size_t n = e->Elements.size();
  EXPECT_EQ(T.DeleteElement(3), 0);
  EXPECT_EQ(T.DeleteElement(2), 0);
  EXPECT_EQ(e->Elements.size(), n);
  EXPECT_EQ(T.DeleteElement(9), 1);
  EXPECT_EQ(e->Elements.size(), n);
  EXPECT_EQ(T.DeleteElement(4), 1);
  EXPECT_EQ(e->Elements.size(), n - 1);
  // The selection moves to the highest id that is not the base picture.
  ASSERT_NE(e->Selected, nullptr);
  EXPECT_EQ(e->Selected->Kind, PixKindPicture);
}

// The second argument of the setters tells adding (1) from updating the selected element (0).
// Where a record gives no size, the element takes that of its rendered picture.
TEST_F(Editor, TextsSealsAndStampsTakeTheirRenderedSize) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFFFFFFFF), 0), 1);
  TTextRecord text = TextRecord(u"Hello");
  text.PosX = 40;
  text.PosY = 50;
  T.SetTextElement(&text, 1);
  CPixElement* t = e->Selected;
  ASSERT_EQ(t->Kind, PixKindText);
  EXPECT_EQ(t->X, 40);
  EXPECT_EQ(t->Y, 50);
  EXPECT_GT(t->Width, 40);
  EXPECT_FALSE(t->Tracker.Handles);
  // Kept to compare with the width after the font grows from 30 to 60.
  const int32_t w = t->Width;
  text.FontSize = 60;
  // A zero position in an update means no change: x is still 40 afterwards.
  text.PosX = text.PosY = 0;
  T.SetTextElement(&text, 0);
  EXPECT_GT(t->Width, w);
  EXPECT_EQ(t->X, 40);
  // A text record of another kind adds nothing.
  TTextRecord notText = TextRecord(u"x");
  notText.PixType = 2;
  const size_t n = e->Elements.size();
  T.SetTextElement(&notText, 1);
  EXPECT_EQ(e->Elements.size(), n);

  TRoundSealRecord round = RoundSeal(u"五个字印章");
  round.PosX = 300;
  round.PosY = 20;
  T.SetRoundSeal(&round, 1);
  EXPECT_EQ(e->Selected->Width, 158);
  EXPECT_EQ(e->Selected->Height, 158);
  EXPECT_EQ(e->Selected->X, 300);
  // A rectangular update does not touch a round seal.
  TRectSealRecord rect = RectSeal(u"X");
  // The round seal is still selected, so this record of the other seal type must leave its width
  // at 158.
  T.SetRectSeal(&rect, 0);
  EXPECT_EQ(e->Selected->Width, 158);
  // Now a size is given, and it replaces the rendered 158.
  round.Width = 80;
  round.Height = 80;
  T.SetRoundSeal(&round, 0);
  EXPECT_EQ(e->Selected->Width, 80);

  TEmailStampRecord stamp = Stamp(u"me", Png("s.png", 24, 24, 0xFF00FF00));
  stamp.PosX = 500;
  stamp.PosY = 400;
  T.SetEmailStamp(&stamp, 1);
  EXPECT_EQ(e->Selected->Kind, PixKindStamp);
  EXPECT_EQ(e->Selected->X, 500);
  // Wider than its 24 pixel picture, since the stamp is drawn around it.
  EXPECT_GT(e->Selected->Width, 24);
  EXPECT_TRUE(SaveCanvasShot(e->WorkingPicture, TestOutputDir() + "/editor-elements.png"));
}

// In mode 4 a second rectangular seal takes the place of the first instead of joining it.
TEST_F(Editor, LockedModeCentresAndKeepsOneSeal) {
  CDevUrurora* e = Create(4, 300, 200);
  // A zeroed record has an empty path; only the size is filled in.
  TPictureRecord blank{};
  blank.Width = 300;
  blank.Height = 200;
  EXPECT_EQ(T.AddPictureFile(&blank, 1), 0);  // no editor below
  ASSERT_EQ(Add(Png("b.png", 300, 200, 0xFFFFFFFF), 0), 1);
  TRectSealRecord s = RectSeal(u"印章");
  T.SetRectSeal(&s, 1);
  T.SetRectSeal(&s, 1);
  int seals = 0;
  for (auto& [id, el] : e->Elements) seals += el->Kind == PixKindSeal;
  EXPECT_EQ(seals, 1);
  CPixElement* seal = e->Selected;
  // The seal is centred on the display area and then shifted 6 left and 4 up. The cast cuts off
  // any fraction in the same way for the expected value.
  EXPECT_EQ(seal->X, static_cast<int32_t>((e->DisplayWidth - seal->Width) / 2 - 6));
  EXPECT_EQ(seal->Y, static_cast<int32_t>((e->DisplayHeight - seal->Height) / 2 - 4));
  TRoundSealRecord r = RoundSeal(u"章");
  T.SetRoundSeal(&r, 1);
  // A round seal is not centred in this mode but put at 2, 2.
  EXPECT_EQ(e->Selected->X, 2);
  EXPECT_EQ(e->Selected->Y, 2);
}

// The box of 100 x 50 at 300, 200 has its centre at 350, 225. Turned by 90 degrees it is 50 x 100,
// so its corner must be at 350 - 25 = 325 and 225 - 50 = 175.
TEST_F(Editor, RotationByAngleKeepsTheCentre) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFFFFFFFF), 0), 1);
  CPixDib pic;
  // Two colours, so that the direction of the turn can be read from the pixels.
  MakePicture(pic, 200, 100, [](int x, int) { return x < 100 ? 0xFFFF0000u : 0xFF0000FFu; });
  ASSERT_TRUE(WritePng(pic, Dir.File("o.png")));
  TPictureRecord r = PictureRecord(Dir.File("o.png"), 2, 100, 50);
  r.PosX = 300;
  r.PosY = 200;
  ASSERT_EQ(T.AddPictureFile(&r, 1), 1);
  CPixElement* el = e->Selected;
  TPlacementRecord pl = el->Placement;
  pl.ANGLE = 90;
  ASSERT_EQ(T.SetElementPlacement(&pl), 1);
  EXPECT_EQ(el->Width, 50);
  EXPECT_EQ(el->Height, 100);
  EXPECT_EQ(el->X, 325);
  EXPECT_EQ(el->Y, 175);
  // Turned clockwise: the red left half is on top now.
  EXPECT_EQ(e->WorkingPicture.Get32(350, 190) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(e->WorkingPicture.Get32(350, 260) & 0xFFFFFF, 0x0000FFu);
  // PlainBox gives the box as it would be without the turn, while the element's own fields hold
  // the turned one.
  RECT plain = e->PlainBox(*el);
  EXPECT_EQ(plain.left, 300);
  EXPECT_EQ(plain.top, 200);
  EXPECT_EQ(plain.right - plain.left, 100);
  // An effect keeps the turn; going back to 0 restores the box.
  TPictureEffect fx{100, 100, 4};
  ASSERT_EQ(T.SetPictureEffect(&fx), 1);
  EXPECT_EQ(el->Width, 50);
  EXPECT_EQ(e->WorkingPicture.Get32(350, 190) & 0xFFFFFF, 0x00FFFFu);  // negative of red
  pl.ANGLE = 45;
  ASSERT_EQ(T.SetElementPlacement(&pl), 1);
  // The box around the turned picture is (100 + 50) * 0.7071, about 106 wide; the tolerance leaves
  // room for rounding.
  EXPECT_NEAR(el->Width, 106, 2);
  pl.ANGLE = 0;
  ASSERT_EQ(T.SetElementPlacement(&pl), 1);
  EXPECT_EQ(el->Width, 100);
  EXPECT_EQ(el->Height, 50);
  EXPECT_EQ(el->X, 300);
  EXPECT_EQ(el->Y, 200);
}

// Mirrors a picture that is red on the left and blue on the right, then changes its brightness.
// The point 10 pixels in from its left edge tells whether the mirroring held.
TEST_F(Editor, FlipsAndEffectsWorkOnTheElement) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFFFFFFFF), 0), 1);
  CPixDib pic;
  MakePicture(pic, 100, 100, [](int x, int) { return x < 50 ? 0xFFC80000u : 0xFF0000C8u; });
  ASSERT_TRUE(WritePng(pic, Dir.File("o.png")));
  ASSERT_EQ(Add(Dir.File("o.png"), 2, 100, 100), 1);
  CPixElement* el = e->Selected;
  // The record gave no position, so the one the editor chose is read back for the pixel checks.
  const int32_t x = el->X, y = el->Y;
  TPlacementRecord pl = el->Placement;
  pl.IsLeftRight = 1;
  ASSERT_EQ(T.SetElementPlacement(&pl), 1);
  EXPECT_EQ(e->WorkingPicture.Get32(x + 10, y + 10) & 0xFFFFFF, 0x0000C8u);
  // The first value halves the colour: 0xC8 is 200, and 100 is 0x64. The third value, 4 in the
  // rotation test for a negative, is 0 here.
  TPictureEffect fx{50, 100, 0};
  ASSERT_EQ(T.SetPictureEffect(&fx), 1);
  // Darker, and still mirrored (the flip is not applied twice).
  EXPECT_EQ(e->WorkingPicture.Get32(x + 10, y + 10) & 0xFFFFFF, 0x000064u);
  EXPECT_EQ(el->Width, 100);
  // Effects are for picture elements only.
  TTextRecord text = TextRecord(u"T");
  T.SetTextElement(&text, 1);
  // The new text is now the selection, so the effect is refused even though the picture is still
  // there.
  EXPECT_EQ(T.SetPictureEffect(&fx), 0);
  TPlacementRecord none{};
  e->Selected = nullptr;
  EXPECT_EQ(T.SetElementPlacement(&none), 0);
}

// The picture lies at 10, 10 with its colours meeting at x = 60, so x = 20 samples the red half
// and x = 90 the green one.
TEST_F(Editor, OpacityAndTransparentColourActWhenComposing) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFFFFFFFF), 0), 1);
  CPixDib pic;
  MakePicture(pic, 100, 100, [](int x, int) { return x < 50 ? 0xFFFF0000u : 0xFF00FF00u; });
  ASSERT_TRUE(WritePng(pic, Dir.File("o.png")));
  ASSERT_EQ(Add(Dir.File("o.png"), 2, 100, 100), 1);
  CPixElement* el = e->Selected;
  TPlacementRecord pl = el->Placement;
  pl.TRANSVAL = 50;
  pl.ISTRANSCLR = 1;
  pl.TRANSClr = 0x00FF00;  // green as 0x00BBGGRR
  pl.PosX = 10;
  pl.PosY = 10;
  ASSERT_EQ(T.SetElementPlacement(&pl), 1);
  // Half red over white: red stays at 255, while green and blue come out halfway between 0 and
  // 255, at 0x80.
  EXPECT_EQ(e->WorkingPicture.Get32(20, 20) & 0xFFFFFF, 0xFF8080u);
  // Green is the transparent colour, so the white base shows unchanged.
  EXPECT_EQ(e->WorkingPicture.Get32(90, 20) & 0xFFFFFF, 0xFFFFFFu);
}

// With IsNew 0 the new file takes the selected picture's place: the count stays at the base plus
// one, and the priority 7 survives although the new record carries 0. The size is not kept; with
// none given, the new picture's own 60 applies.
TEST_F(Editor, ReplacingTheSelectedPictureKeepsItsPriority) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFFFFFFFF), 0), 1);
  TPictureRecord r = PictureRecord(Png("o.png", 50, 50, 0xFFFF0000), 2);
  r.Priority = 7;
  ASSERT_EQ(T.AddPictureFile(&r, 1), 1);
  ASSERT_EQ(Add(Png("p.png", 60, 60, 0xFF00FF00), 2, 0, 0, 0), 1);
  EXPECT_EQ(e->Elements.size(), 2u);
  EXPECT_EQ(e->Selected->Priority, 7);
  EXPECT_EQ(e->Selected->Width, 60);
}

}  // namespace
