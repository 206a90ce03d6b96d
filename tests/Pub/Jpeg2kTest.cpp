/*
 * Checks TJPEG2Image, the picture class on top of the JPEG 2000 coder. A bitmap is assigned, saved
 * to a stream, loaded into a second image and decoded again, with a few pixels compared within a
 * tolerance. Grey input comes from the opj_compress tool instead, and the last test covers empty
 * and broken input. A stream that has just been written must be rewound before it is loaded.
 */
#include "Pub/Jpeg2k.h"

#include <gtest/gtest.h>

#include "Pub/GPObjects.h"
#include "tests/platform/gdiplus/PictureFixtures.h"

namespace {

// Smooth colours, so that quality 90 keeps them close.
void Paint(TBitmap& B) {
  for (int Y = 0; Y < B.Height(); ++Y) {
    auto* P = static_cast<uint8_t*>(B.ScanLine(Y));
    for (int X = 0; X < B.Width(); ++X, P += 3) {
      // Bytes are in the order blue, green, red. The largest values, 47 * 4 = 188 and 31 * 4 =
      // 124, fit a byte. Pixel (20, 10) gets blue 80, green 40 and red 200, which the round trip
      // checks.
      P[0] = static_cast<uint8_t>(X * 4);
      P[1] = static_cast<uint8_t>(Y * 4);
      P[2] = 200;
    }
  }
}

TEST(Jpeg2k, EncodesOnceAndDecodesBack) {
  TBitmap B(48, 32);
  B.SetPixelFormat(pf24bit);
  Paint(B);
  TJPEG2Image J;
  J.Assign(&B);
  EXPECT_FALSE(J.Empty());
  EXPECT_EQ(J.Width(), 48);
  TMemoryStream First, Second;
  J.SaveToStream(&First);
  J.SaveToStream(&Second);
  ASSERT_GT(First.Size(), 12);
  // Saving twice must give identical bytes.
  EXPECT_EQ(First.Bytes(), Second.Bytes());
  First.SetPosition(0);
  TJPEG2Image L;
  L.LoadFromStream(&First);
  EXPECT_EQ(L.Width(), 48);
  EXPECT_EQ(L.Height(), 32);
  EXPECT_EQ(L.PixelKind(), 0);
  TBitmap* D = L.Decode();
  ASSERT_EQ(D->Width(), 48);
  TColor C = D->Canvas()->Pixels(20, 10);
  EXPECT_NEAR(GetRValue(C), 200, 6);
  EXPECT_NEAR(GetGValue(C), 40, 6);
  EXPECT_NEAR(GetBValue(C), 80, 6);
  try {
    L.SetWidth(3);
    ADD_FAILURE();
  } catch (const EInvalidGraphicOperation& E) {
    EXPECT_EQ(E.Message(), u"Cannot change the size of a JPEG 2000 image");
  }
  // Through the picture container by extension.
  EXPECT_EQ(TPicture::FindGraphicClass(u"jp2"), &TJPEG2Image::ClassRef);
}

TEST(Jpeg2k, GreySourcesDecodeAsEightBit) {
  std::string Dir = fixtures::OutDir("pub_jpeg2k");
  std::vector<uint8_t> Pgm;
  std::string Head = "P5\n16 8\n255\n";
  Pgm.assign(Head.begin(), Head.end());
  // The values run from 0 to 254 in steps of 2, so pixel (5, 0) holds 10.
  for (int I = 0; I < 16 * 8; ++I) Pgm.push_back(static_cast<uint8_t>(I * 2));
  fixtures::WriteFile(Dir + "/grey.pgm", Pgm);
  ASSERT_EQ(fixtures::Run({"opj_compress", "-n", "2", "-i", Dir + "/grey.pgm", "-o", Dir + "/grey.jp2"}), 0);
  auto Bytes = fixtures::ReadFile(Dir + "/grey.jp2");
  TMemoryStream S;
  S.WriteBuffer(Bytes.data(), Bytes.size());
  S.SetPosition(0);
  TJPEG2Image J;
  J.LoadFromStream(&S);
  // Grey files report kind 2, colour files 0.
  EXPECT_EQ(J.PixelKind(), 2);
  EXPECT_EQ(J.Width(), 16);
  EXPECT_EQ(J.Decode()->PixelFormat(), pf8bit);
  EXPECT_EQ(GetRValue(J.Decode()->Canvas()->Pixels(5, 0)), 10);
}

TEST(Jpeg2k, EmptyBitmapEncodesToNothing) {
  TBitmap B;
  TJPEG2Image J;
  J.Assign(&B);
  TMemoryStream S;
  J.SaveToStream(&S);
  EXPECT_EQ(S.Size(), 0);
  // Broken bytes leave the sizes at 0 and decode to an empty bitmap.
  TMemoryStream Bad;
  Bad.WriteBuffer("garbage!", 8);
  Bad.SetPosition(0);
  TJPEG2Image G;
  G.LoadFromStream(&Bad);
  EXPECT_EQ(G.Width(), 0);
  EXPECT_TRUE(G.Decode()->Empty());
  // A stream over a caller's buffer can only be read; writing raises.
  TBufferMemoryStream R("abc", 3);
  EXPECT_THROW(R.Write("x", 1), EStreamError);
}

}  // namespace
