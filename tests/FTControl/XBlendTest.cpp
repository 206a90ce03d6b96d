// Row blends: the vector routines against the scalar reference, the plain
// forms, and the blends between device contexts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "FTControl/XBlend.h"
#include "FTControl/XCPU.h"
#include "FTControl/XGraphic.h"

using namespace xblend;

namespace {

struct TKinds {
  const char* Name;
  TBlendRowProc Row;
  TBlendRowMasterProc Master;
  TBlendRowConstantProc Constant;
  bool Present;
};
std::vector<TKinds> VectorKinds() {
  return {{"sse2", BlendRowSse2, BlendRowMasterSse2, BlendRowConstantSse2, HasSSE2()},
          {"avx2", BlendRowAvx2, BlendRowMasterAvx2, BlendRowConstantAvx2, HasAVX2()}};
}

// Rows covering every pair of source and destination byte for one alpha: the
// colour bytes take (F, B) = (i & 255, i >> 8); the destination alpha varies
// too.  3 extra pixels reach the scalar tails.
void Fill(int Alpha, std::vector<uint32_t>& Src, std::vector<uint32_t>& Dst) {
  const int n = 65536 + 3;
  Src.resize(n);
  Dst.resize(n);
  for (int i = 0; i < n; ++i) {
    uint32_t f = i & 255, b = (i >> 8) & 255;
    Src[i] = (static_cast<uint32_t>(Alpha) << 24) | (f << 16) | (((f * 7) & 255) << 8) | (255 - f);
    Dst[i] = (((b * 13) & 255) << 24) | (b << 16) | (((b * 3) & 255) << 8) | (255 - b);
  }
}

// The alphas whose whole byte square is checked: the ends, the middle and a
// spread; random rows cover the rest.
std::vector<int> SquareAlphas() {
  std::vector<int> a = {0, 1, 2, 127, 128, 129, 253, 254, 255};
  for (int i = 8; i < 255; i += 24) a.push_back(i);
  return a;
}

int MaxByteDiff(const std::vector<uint32_t>& A, const std::vector<uint32_t>& B) {
  int m = 0;
  for (size_t i = 0; i < A.size(); ++i)
    for (int s = 0; s < 32; s += 8) m = std::max(m, std::abs(int((A[i] >> s) & 255) - int((B[i] >> s) & 255)));
  return m;
}

TEST(XBlend, VectorRoutinesEqualTheReference) {
  std::vector<uint32_t> src, dst, ref, got;
  for (const TKinds& k : VectorKinds()) {
    if (!k.Present) continue;
    for (int a : SquareAlphas()) {
      Fill(a, src, dst);
      ref = dst;
      got = dst;
      BlendRowRef(src.data(), ref.data(), static_cast<int>(src.size()));
      k.Row(src.data(), got.data(), static_cast<int>(src.size()));
      ASSERT_EQ(got, ref) << k.Name << " BlendRow alpha " << a;
      // Every master on random rows below; the full byte square for a few.
      for (int m : {1, 200}) {
        ref = dst;
        got = dst;
        BlendRowMasterRef(src.data(), ref.data(), static_cast<int>(src.size()), static_cast<uint8_t>(m));
        k.Master(src.data(), got.data(), static_cast<int>(src.size()), static_cast<uint8_t>(m));
        ASSERT_EQ(got, ref) << k.Name << " BlendRowMaster alpha " << a << " master " << m;
      }
    }
    std::mt19937 rng(7);
    std::vector<uint32_t> rs(1027), rd(1027);
    for (int a = 0; a < 256; ++a) {
      for (auto& v : rs) v = (rng() & 0xFFFFFF) | (static_cast<uint32_t>(a) << 24);
      for (auto& v : rd) v = rng();
      ref = rd;
      got = rd;
      BlendRowRef(rs.data(), ref.data(), static_cast<int>(rs.size()));
      k.Row(rs.data(), got.data(), static_cast<int>(rs.size()));
      ASSERT_EQ(got, ref) << k.Name << " BlendRow random, alpha " << a;
    }
    for (int m = 0; m < 256; ++m) {
      for (auto& v : rs) v = rng();
      for (auto& v : rd) v = rng();
      ref = rd;
      got = rd;
      BlendRowMasterRef(rs.data(), ref.data(), static_cast<int>(rs.size()), static_cast<uint8_t>(m));
      k.Master(rs.data(), got.data(), static_cast<int>(rs.size()), static_cast<uint8_t>(m));
      ASSERT_EQ(got, ref) << k.Name << " BlendRowMaster random, master " << m;
    }
    // The constant blend ignores the source alpha: the byte square for a few
    // constants, random rows for all, biases clamped either way.
    Fill(77, src, dst);
    for (int c : {0, 1, 127, 128, 255})
      for (int bias : {0, -40, 300}) {
        ref = dst;
        got = dst;
        BlendRowConstantRef(src.data(), ref.data(), static_cast<int>(src.size()), static_cast<uint8_t>(c), bias);
        k.Constant(src.data(), got.data(), static_cast<int>(src.size()), static_cast<uint8_t>(c), bias);
        ASSERT_EQ(got, ref) << k.Name << " constant " << c << " bias " << bias;
      }
    for (int c = 0; c < 256; ++c)
      for (int bias : {0, 1, -1, 40, -40, 255, -255, 300, -300, 1 << 20}) {
        for (auto& v : rs) v = rng();
        for (auto& v : rd) v = rng();
        src = rs;
        dst = rd;
        ref = dst;
        got = dst;
        BlendRowConstantRef(src.data(), ref.data(), static_cast<int>(src.size()), static_cast<uint8_t>(c), bias);
        k.Constant(src.data(), got.data(), static_cast<int>(src.size()), static_cast<uint8_t>(c), bias);
        ASSERT_EQ(got, ref) << k.Name << " constant " << c << " bias " << bias;
      }
  }
}

TEST(XBlend, PlainAndReferenceFormsStayClose) {
  // Two roundings against one: the forms differ by at most 2 (3 with a
  // master, whose weight rounds differently as well).
  std::vector<uint32_t> src, dst, plain, ref;
  int rowMax = 0, masterMax = 0;
  for (int a : SquareAlphas()) {
    Fill(a, src, dst);
    plain = ref = dst;
    BlendRowPlain(src.data(), plain.data(), static_cast<int>(src.size()));
    BlendRowRef(src.data(), ref.data(), static_cast<int>(src.size()));
    rowMax = std::max(rowMax, MaxByteDiff(plain, ref));
    for (int m : {128}) {
      plain = ref = dst;
      BlendRowMasterPlain(src.data(), plain.data(), static_cast<int>(src.size()), static_cast<uint8_t>(m));
      BlendRowMasterRef(src.data(), ref.data(), static_cast<int>(src.size()), static_cast<uint8_t>(m));
      masterMax = std::max(masterMax, MaxByteDiff(plain, ref));
    }
  }
  EXPECT_LE(rowMax, 2);
  EXPECT_EQ(rowMax, 2);  // alpha 1: 65 over 193 gives 191 and 193
  EXPECT_LE(masterMax, 3);
}

TEST(XBlend, EdgeCases) {
  // Alpha 64 over white, per byte.
  uint32_t f = 0x40102030, white = 0xFFFFFFFF;
  uint32_t plain = white, ref = white;
  BlendRowPlain(&f, &plain, 1);
  BlendRowRef(&f, &ref, 1);
  auto byte = [](uint32_t v, int i) { return (v >> (8 * i)) & 255; };
  for (int i = 0; i < 4; ++i) {
    uint32_t fc = byte(f, i);
    EXPECT_EQ(byte(plain, i), ((64 * fc + 128) >> 8) + ((191 * 255 + 128) >> 8)) << i;
    EXPECT_EQ(byte(ref, i), (64 * fc + 192 * 255 + 128) >> 8) << i;
  }
  // Transparent pixels are skipped, opaque ones copied, by every form.
  uint32_t src[2] = {0x00FFFFFF, 0xFF123456}, dst[2] = {0x11223344, 0x55667788};
  for (TBlendRowProc p : {BlendRowPlain, BlendRowRef}) {
    uint32_t d[2] = {dst[0], dst[1]};
    p(src, d, 2);
    EXPECT_EQ(d[0], dst[0]);
    EXPECT_EQ(d[1], src[1]);
  }
  // Master 0 leaves the destination alone in both forms.
  uint32_t half = 0x80FF0000;
  uint32_t a = 0x12345678, b = 0x12345678;
  BlendRowMasterPlain(&half, &a, 1, 0);
  BlendRowMasterRef(&half, &b, 1, 0);
  EXPECT_EQ(a, 0x12345678u);
  EXPECT_EQ(b, 0x12345678u);
}

TEST(XBlend, SelectionBindsTheBestRoutines) {
  EXPECT_TRUE(HasMMX());
  SelectBlendRoutines();
  EXPECT_EQ(SelectedBlendKind(), HasAVX2() ? TBlendKind::Avx2 : TBlendKind::Sse2);
  EXPECT_EQ(BlendRow, HasAVX2() ? BlendRowAvx2 : BlendRowSse2);
  ASSERT_NE(BlendTable(), nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(BlendTable()) % 8, 0u);
  EXPECT_EQ(BlendTable()[128][0], 128);
  EXPECT_EQ(BlendTable()[200][3], 200);
  ASSERT_TRUE(SelectBlendRoutinesFor(TBlendKind::Plain));
  EXPECT_EQ(BlendRow, BlendRowPlain);
  SelectBlendRoutines();
}

// ---- between device contexts ------------------------------------------------------
struct TDib {
  HDC DC;
  HBITMAP Bmp;
  HGDIOBJ Old;
  uint32_t* Bits;
  int W, H;
  bool BottomUp;
  TDib(int AW, int AH, bool ABottomUp, uint32_t Fill) : W(AW), H(AH), BottomUp(ABottomUp) {
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = W;
    bi.bmiHeader.biHeight = BottomUp ? H : -H;
    bi.bmiHeader.biBitCount = 32;
    void* p = nullptr;
    Bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
    Bits = static_cast<uint32_t*>(p);
    for (int i = 0; i < W * H; ++i) Bits[i] = Fill;
    DC = CreateCompatibleDC(nullptr);
    Old = SelectObject(DC, Bmp);
  }
  ~TDib() {
    SelectObject(DC, Old);
    DeleteDC(DC);
    DeleteObject(Bmp);
  }
  uint32_t& At(int x, int y) { return Bits[(BottomUp ? H - 1 - y : y) * W + x]; }
};

TEST(XGraphic, SoftAlphaBlendFormatsAndOrigins) {
  BLENDFUNCTION perPixel{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
  // Bottom-up destination, top-down source, both with window origins.
  TDib dst(6, 4, true, 0xFF000000), src(4, 4, false, 0);
  src.At(1, 2) = 0xFF00FF00;
  src.At(2, 2) = 0x80404040;
  SetWindowOrgEx(dst.DC, -1, 0, nullptr);
  SetWindowOrgEx(src.DC, 1, 1, nullptr);
  ASSERT_TRUE(SoftAlphaBlend(dst.DC, 0, 0, 3, 3, src.DC, 1, 1, 3, 3, perPixel));
  // Source logical (2, 3) is DIB (1, 2); destination logical (1, 2) is DIB (2, 2).
  EXPECT_EQ(dst.At(2, 2), 0xFF00FF00u);
  uint32_t want = 0xFF000000;
  BlendRowRef(&src.At(2, 2), &want, 1);
  EXPECT_EQ(dst.At(3, 2), want);
  EXPECT_EQ(dst.At(1, 2), 0xFF000000u);
  // Alpha format 2 draws nothing and answers true; no source size is false.
  BLENDFUNCTION bad{AC_SRC_OVER, 0, 255, 2};
  TDib d2(2, 2, true, 0x01020304), s2(2, 2, true, 0xFFFFFFFF);
  EXPECT_TRUE(SoftAlphaBlend(d2.DC, 0, 0, 2, 2, s2.DC, 0, 0, 2, 2, bad));
  EXPECT_EQ(d2.At(0, 0), 0x01020304u);
  EXPECT_FALSE(SoftAlphaBlend(d2.DC, 0, 0, 2, 2, s2.DC, 0, 0, 0, 2, perPixel));
  // Constant alpha without per-pixel alpha.
  BLENDFUNCTION constant{AC_SRC_OVER, 0, 128, 0};
  EXPECT_TRUE(SoftAlphaBlend(d2.DC, 0, 0, 2, 2, s2.DC, 0, 0, 2, 2, constant));
  uint32_t w = 0x01020304;
  uint32_t white = 0xFFFFFFFF;
  BlendRowConstantRef(&white, &w, 1, 128, 0);
  EXPECT_EQ(d2.At(1, 1), w);
  // A destination without a DIB section is left alone.
  HDC plain = CreateCompatibleDC(nullptr);
  HBITMAP ddb = CreateBitmap(2, 2, 1, 32, nullptr);
  HGDIOBJ old = SelectObject(plain, ddb);
  EXPECT_TRUE(SoftAlphaBlend(plain, 0, 0, 2, 2, s2.DC, 0, 0, 2, 2, perPixel));
  EXPECT_EQ(GetPixel(plain, 0, 0), 0u);
  SelectObject(plain, old);
  DeleteObject(ddb);
  DeleteDC(plain);
  // Rows and columns outside either DIB are not touched (nor written).
  TDib small(2, 2, true, 0xFF000000);
  EXPECT_TRUE(SoftAlphaBlend(small.DC, 1, 1, 4, 4, src.DC, 0, 0, 4, 4, perPixel));
}

TEST(XGraphic, SoftAlphaBlendStretchesThroughTemporaryBitmaps) {
  BLENDFUNCTION perPixel{AC_SRC_OVER, 0, 200, AC_SRC_ALPHA};
  TDib src(2, 2, true, 0);
  src.At(0, 0) = 0xFFFF0000;
  src.At(1, 0) = 0x80008000;
  src.At(0, 1) = 0x40000040;
  src.At(1, 1) = 0x00FFFFFF;
  TDib a(4, 4, true, 0xFF202020), b(4, 4, true, 0xFF202020), pre(4, 4, true, 0);
  ASSERT_TRUE(SoftAlphaBlend(a.DC, 0, 0, 4, 4, src.DC, 0, 0, 2, 2, perPixel));
  SetStretchBltMode(pre.DC, COLORONCOLOR);
  StretchBlt(pre.DC, 0, 0, 4, 4, src.DC, 0, 0, 2, 2, SRCCOPY);
  ASSERT_TRUE(SoftAlphaBlend(b.DC, 0, 0, 4, 4, pre.DC, 0, 0, 4, 4, perPixel));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(a.Bits[i], b.Bits[i]) << i;
  EXPECT_NE(a.At(0, 0), 0xFF202020u);
}

TEST(XGraphic, MaskedStretchBltKeepsTheTransparentColour) {
  const COLORREF key = RGB(255, 0, 255);
  TDib src(2, 2, true, 0x00FF00FF), dst(4, 4, true, 0x00123456);
  src.At(1, 1) = 0x000000FF;  // blue, opaque part
  ASSERT_TRUE(MaskedStretchBlt(dst.DC, 0, 0, 4, 4, src.DC, 0, 0, 2, 2, key));
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      bool opaque = x >= 2 && y >= 2;
      EXPECT_EQ(dst.At(x, y) & 0xFFFFFF, opaque ? 0x0000FFu : 0x123456u) << x << "," << y;
    }
  EXPECT_FALSE(MaskedStretchBlt(dst.DC, 0, 0, 0, 4, src.DC, 0, 0, 2, 2, key));
  // Shrunk: the transparent colour still shows what was there.
  TDib big(4, 4, true, 0x00FF00FF), small(2, 2, true, 0x00123456);
  for (int y = 2; y < 4; ++y)
    for (int x = 2; x < 4; ++x) big.At(x, y) = 0x000000FF;
  ASSERT_TRUE(MaskedStretchBlt(small.DC, 0, 0, 2, 2, big.DC, 0, 0, 4, 4, key));
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      EXPECT_EQ(small.At(x, y) & 0xFFFFFF, x == 1 && y == 1 ? 0x0000FFu : 0x123456u) << x << "," << y;
}

TEST(XGraphic, DIBSectionBitsOnlyForDibSections) {
  TDib d(3, 2, true, 0);
  TDIBSectionBits b = DIBSectionBits(d.DC);
  EXPECT_EQ(b.Bits, d.Bits);
  EXPECT_EQ(b.Width, 3);
  EXPECT_EQ(b.Height, 2);
  HDC m = CreateCompatibleDC(nullptr);
  b = DIBSectionBits(m);
  EXPECT_EQ(b.Bits, nullptr);
  EXPECT_EQ(b.Width, 0);
  DeleteDC(m);
}

}  // namespace

// fontconfig keeps its configuration and font caches for the life of the
// process (the DCs' default font); they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
