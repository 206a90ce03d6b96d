// The program's cursors from its resources: loaded once and shared, with
// their hot spots, drawn as another reader of the file shows them, and the
// cursor and icon reader refusing files it cannot take.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>

#include "platform/rtl/StrUtils.h"
#include "platform/win/IconFile.h"
#include "platform/win/Resources.h"
#include "platform/win/User.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/peers/Peers.h"
#include "tests/peers/Require.h"
#include "tests/platform/win/TestWindows.h"

namespace {

// Follows a cursor from its resource name to the pixels and the driver state it ends up as.
// Handles come from LoadCursorW on the running module and are checked through GetIconInfo, through
// drawing on a white canvas and through the headless driver's Cursor_ field. The last test uses no
// handle: it alters the bytes of one real cursor and gives them straight to IconFromFile. The
// current cursor outlives a test, so the one that sets it puts the old one back.
HMODULE Program() { return GetModuleHandleW(nullptr); }

// The cursor drawn over white.
std::vector<uint32_t> DrawnOverWhite(HCURSOR C, int W, int H) {
  TWhiteCanvas canvas(W, H);
  DrawIconEx(canvas.DC(), 0, 0, C, W, H, 0, nullptr, DI_NORMAL);
  return canvas.Pixels();
}

TEST(Cursors, AProgramCursorIsLoadedOnceWithItsHotSpot) {
  struct TCase {
    const WideChar* Name;
    DWORD HotX, HotY;
  } cases[] = {{u"DragMultiIcon", 0, 0}, {u"ROSTER_DRAG_COPY", 0, 0}, {u"AutoScrollUp", 15, 15},
               {u"AutoScrollDown", 15, 15}, {u"AutoScrollLeft", 15, 15}, {u"AutoScrollRight", 15, 15}};
  for (auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Name));
    HCURSOR h = LoadCursorW(Program(), c.Name);
    ASSERT_NE(h, nullptr);
    // The upper-case spelling must give the very same handle, so the lookup ignores case and does
    // not load a second copy.
    EXPECT_EQ(LoadCursorW(Program(), WideUpperCase(c.Name).c_str()), h);
    ICONINFO ii;
    ASSERT_TRUE(GetIconInfo(h, &ii));
    EXPECT_FALSE(ii.fIcon);
    EXPECT_EQ(ii.xHotspot, c.HotX);
    EXPECT_EQ(ii.yHotspot, c.HotY);
    BITMAP bm;
    ASSERT_TRUE(GetObjectW(ii.hbmColor, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, 32);
    EXPECT_EQ(bm.bmHeight, 32);
    // GetIconInfo makes new bitmaps that the caller owns, and the second call below overwrites ii,
    // so this pair has to go first.
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
    // Shared: destroying it leaves it to the others.
    EXPECT_TRUE(DestroyCursor(h));
    EXPECT_TRUE(GetIconInfo(h, &ii));
    DeleteObject(ii.hbmColor);
    DeleteObject(ii.hbmMask);
  }
  // A system cursor by name does not exist; a missing one neither.
  EXPECT_EQ(LoadCursorW(nullptr, u"DragMultiIcon"), nullptr);
  EXPECT_EQ(LoadCursorW(Program(), u"NoSuchCursor"), nullptr);
  // A system cursor given by number comes back as a handle equal to that number.
  EXPECT_EQ(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_HAND)), reinterpret_cast<HCURSOR>(IDC_HAND));
}

TEST(Cursors, DrawnAsImageMagickShowsTheFile) {
  FOT_PEER_UNAVAILABLE(fotpeers::MissingPrograms({"convert"}));
  fotpeers::TempDir dir;
  for (const char* name : {"DRAGMULTIICON", "AUTOSCROLLLEFT"}) {
    SCOPED_TRACE(name);
    std::string png = dir.File(std::string(name) + ".png");
    // Flattening over white matches DrawnOverWhite, so transparent pixels compare equal too.
    ASSERT_EQ(fotpeers::Run({"convert", "cur:" + ResourceFolder(nullptr) + "/CURSOR/" + name + ".cur",
                             "-background", "white", "-flatten", "-depth", "8", "png:" + png}),
              0);
    cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
    ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
    ASSERT_EQ(cairo_image_surface_get_width(s), 32);
    cairo_surface_flush(s);
    auto* theirs = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    auto ours = DrawnOverWhite(LoadCursorW(Program(), Utf8ToWide(name).c_str()), 32, 32);
    int worst = 0, dark = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // Cairo's stride is in bytes, so the row is found before the cast; our rows are exactly 32
        // pixels with no padding.
        uint32_t t = reinterpret_cast<const uint32_t*>(theirs + y * stride)[x], o = ours[y * 32 + x];
        // Compares blue, green and red and skips the top byte. 0xFF against 0xFC gives 3, the
        // largest difference let through.
        for (int sh : {0, 8, 16}) worst = std::max(worst, std::abs(int(t >> sh & 255) - int(o >> sh & 255)));
        dark += (o & 0xFF) < 64;
      }
    EXPECT_LE(worst, 3);
    EXPECT_GT(dark, 20);  // the picture is there, not only the white
    cairo_surface_destroy(s);
  }
}

TEST(Cursors, TheHeadlessDisplayShowsTheCursorSet) {
  HCURSOR c = LoadCursorW(Program(), u"AutoScrollDown");
  ASSERT_NE(c, nullptr);
  HCURSOR old = SetCursor(c);
  EXPECT_EQ(fotwin::Headless()->Cursor_, c);
  EXPECT_EQ(GetCursor(), c);
  SetCursor(old);
  EXPECT_EQ(fotwin::Headless()->Cursor_, old);
}

TEST(Cursors, TheReaderRefusesWhatIsNotAnIconFile) {
  RawByteString good = ResourceBytes(nullptr, u"DragMultiIcon", RT_CURSOR);
  ASSERT_GT(good.size(), 100u);
  // Overwrites bytes in place, so the size stays the same and only the chosen field differs. The
  // offsets count a 6-byte header and one 16-byte entry, which puts the picture at 22.
  auto with = [&](size_t At, std::string Bytes) {
    RawByteString b = good;
    b.replace(At, Bytes.size(), Bytes);
    return b;
  };
  auto u32 = [](uint32_t V) { return std::string(reinterpret_cast<const char*>(&V), 4); };
  struct TCase {
    const char* Why;
    RawByteString Bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 6)},
      {"cut inside the picture", good.substr(0, good.size() - 10)},
      {"not an icon or cursor", with(2, std::string("\x03\x00", 2))},
      {"no pictures", with(4, std::string("\x00\x00", 2))},
      {"picture past the end", with(18, u32(uint32_t(good.size())))},
      {"odd height", with(22 + 8, u32(33))},
      {"compressed", with(22 + 16, u32(1))},
      {"a PNG entry", with(22, "\x89PNG\r\n\x1A\n")},
  };
  for (auto& c : cases) EXPECT_EQ(fotwin::IconFromFile(c.Bytes, 32, 32), nullptr) << c.Why;
  // The unaltered bytes must load, or the refusals above would prove nothing about the edits.
  HICON ok = fotwin::IconFromFile(good, 32, 32);
  EXPECT_NE(ok, nullptr);
}

}  // namespace
