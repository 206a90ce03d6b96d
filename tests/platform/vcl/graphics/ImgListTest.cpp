/*
 * Adds pictures to image lists, draws them into bitmaps and checks the pixels, and counts how
 * often a registered change link is told. List and link know each other, so either may be
 * destroyed first and must detach from the other.
 */
#include "platform/vcl/ImgList.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageList, AddDrawAndChangeLinks) {
  TImageList L(nullptr, 8, 8);
  int Told = 0;
  auto Link = std::make_unique<TChangeLink>();
  Link->OnChange = [&](TObject* S) {
    EXPECT_EQ(S, &L);
    ++Told;
  };
  L.RegisterChanges(Link.get());
  // A strip of two pictures: red, then blue on the mask colour.
  TBitmap Strip(16, 8);
  Strip.Canvas()->Brush()->SetColor(clRed);
  Strip.Canvas()->FillRect(Rect(0, 0, 8, 8));
  Strip.Canvas()->Brush()->SetColor(clFuchsia);
  Strip.Canvas()->FillRect(Rect(8, 0, 16, 8));
  Strip.Canvas()->Brush()->SetColor(clBlue);
  Strip.Canvas()->FillRect(Rect(10, 2, 14, 6));
  // The 16 pixel strip is cut into two pictures of the list's width 8; the result is the index of
  // the first.
  EXPECT_EQ(L.AddMasked(&Strip, clFuchsia), 0);
  EXPECT_EQ(L.Count(), 2);
  EXPECT_EQ(Told, 1);

  TBitmap Back(8, 8);
  Back.Canvas()->Brush()->SetColor(clLime);
  Back.Canvas()->FillRect(Rect(0, 0, 8, 8));
  // Picture 1 starts at strip column 8, so the blue square at 10 to 13 lands on columns 2 to 5.
  L.Draw(Back.Canvas(), 0, 0, 1);
  EXPECT_EQ(Back.Canvas()->Pixels(0, 0), clLime);  // the mask colour lets through
  EXPECT_EQ(Back.Canvas()->Pixels(3, 3), clBlue);
  TBitmap Got;
  L.GetBitmap(0, &Got);
  EXPECT_EQ(Got.Width(), 8);
  EXPECT_EQ(Got.Canvas()->Pixels(4, 4), clRed);

  L.BeginUpdate();
  L.Delete(0);
  L.Clear();
  EXPECT_EQ(Told, 1);
  L.EndUpdate();
  EXPECT_EQ(Told, 2);  // once for the bracket
  EXPECT_THROW(L.Delete(0), EInvalidOperation);
  // A link that goes unregisters itself; one that stays is let go by the list.
  Link.reset();
  // Would call the destroyed link if it were still registered.
  L.Clear();
  auto Other = std::make_unique<TChangeLink>();
  {
    TImageList M(nullptr, 4, 4);
    M.RegisterChanges(Other.get());
  }
  EXPECT_EQ(Other->Sender(), nullptr);
}

TEST(ImageList, DisabledDrawIsGrey) {
  TImageList L(nullptr, 4, 4);
  TBitmap P(4, 4);
  P.SetPixelFormat(pf32bit);
  for (int Y = 0; Y < 4; ++Y) {
    auto* Px = static_cast<uint32_t*>(P.ScanLine(Y));
    for (int X = 0; X < 4; ++X) Px[X] = 0xFFFF0000u;
  }
  ASSERT_EQ(L.Add(&P, nullptr), 0);
  TBitmap Back(4, 4);
  // The final false asks for the disabled look. The source is pure red, so equal channels can only
  // come from the conversion to grey.
  L.Draw(Back.Canvas(), 0, 0, 0, false);
  TColor C = Back.Canvas()->Pixels(1, 1);
  EXPECT_EQ(GetRValue(C), GetGValue(C));
  EXPECT_EQ(GetGValue(C), GetBValue(C));
  EXPECT_GT(GetRValue(C), 77);
}

}  // namespace
