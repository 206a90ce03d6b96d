// Rendering at full resolution, saving, committing, restoring, the picture
// commands, undo, the window's bounds and the canvas size.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>

#include "photosmith/PixFilter.h"
#include "tests/peers/Require.h"
#include "tests/photosmith/EditorFixture.h"
#include "tests/photosmith/PixTestUtil.h"

using namespace pixtest;
namespace fs = std::filesystem;

namespace {

using Render = EditorTest;

// Gives format, width, height and bit depth as one string, such as "PNG 1440 1080 8", or an empty
// string when identify fails, which then matches no expected format.
std::string Identify(const std::string& Path) {
  fotpeers::TempDir d;
  std::string out = d.File("id.txt");
  if (fotpeers::Run({"identify", "-format", "%m %w %h %z", Path}, out) != 0) return "";
  return fotpeers::ReadFile(out);
}

// ImageMagick's RMSE between two pictures, normalised to 0..1.
double Rmse(const std::string& A, const std::string& B) {
  fotpeers::TempDir d;
  std::string out = d.File("cmp.txt");
  // The exit status is not looked at, because compare also returns nonzero when the pictures
  // merely differ.
  fotpeers::Run({"compare", "-metric", "RMSE", A, B, "null:"}, out);
  std::string s = fotpeers::ReadFile(out);
  size_t open = s.find('(');
  // The metric is printed as an absolute value followed by the normalised one in brackets, so the
  // number after the bracket is read. Without a bracket the result is 1.0, the worst score, and
  // the caller's tolerance check fails.
  return open == std::string::npos ? 1.0 : std::atof(s.c_str() + open + 1);
}

bool Exists(const std::string& P) {
  struct stat st;
  return ::stat(P.c_str(), &st) == 0;
}

TEST_F(Render, SavedFilesMatchAnImageMagickCompositeOfTheLayers) {
  FOT_PEER_UNAVAILABLE(fotpeers::MissingPrograms({"convert", "identify", "compare"}));
  CDevUrurora* e = Create(0);
  // A 1440 by 1080 base: the canvas is 720 by 540, full resolution twice that.
  CPixDib base;
  // Red grows from left to right and green from top to bottom, so a wrong offset or scale raises
  // the error over the whole picture.
  MakePicture(base, 1440, 1080, [](int x, int y) { return 0xFF000000u | uint32_t(x * 255 / 1439) << 16 | uint32_t(y * 255 / 1079) << 8 | 0x40; });
  ASSERT_TRUE(WritePng(base, Dir.File("base.png")));
  ASSERT_EQ(Add(Dir.File("base.png"), 0), 1);
  CPixDib orn;
  // An opaque disc of radius 89 (the square root of 8000) on a transparent ground, so the corners
  // test that alpha is respected.
  MakePicture(orn, 200, 200, [](int x, int y) { return (x - 100) * (x - 100) + (y - 100) * (y - 100) < 8000 ? 0xFFFF2020u : 0x00000000u; });
  ASSERT_TRUE(WritePng(orn, Dir.File("orn.png")));
  TPictureRecord r = PictureRecord(Dir.File("orn.png"), 2, 100, 100);
  r.PosX = 300;
  r.PosY = 200;
  ASSERT_EQ(T.AddPictureFile(&r, 1), 1);
  // Starts from the element's present placement, so the fields not set below keep their values.
  TPlacementRecord pl = e->Selected->Placement;
  pl.TRANSVAL = 60;
  pl.PosX = 300;
  pl.PosY = 200;
  T.SetElementPlacement(&pl);
  // The reference: white, the base picture at 4,4 sized 1432 by 1072, the
  // ornament at 600,400 sized 200 by 200 at 60 per cent.
  const std::string ref = Dir.File("ref.png");
  // Canvas units are doubled here: the ornament's position 300,200 becomes 600,400 and its size
  // 100 becomes 200. The base loses 4 pixels on each side, 1440 - 8 = 1432 and 1080 - 8 = 1072.
  // Multiplying the alpha by 0.6 matches TRANSVAL 60.
  ASSERT_EQ(fotpeers::Run({"convert", "-size", "1440x1080", "xc:white", "(", Dir.File("base.png"), "-resize",
                           "1432x1072!", ")", "-geometry", "+4+4", "-composite", "(", Dir.File("orn.png"), "-channel",
                           "A", "-evaluate", "multiply", "0.6", "+channel", ")", "-geometry", "+600+400", "-composite",
                           ref}),
            0);
  struct TCase {
    const char* Mime;
    const char* File;
    const char* Format;
    double Tolerance;
  } cases[] = {{"image/jpeg", "out.jpg", "JPEG 1440 1080 8", 0.02},
               {"image/png", "out.png", "PNG 1440 1080 8", 0.01},
               {"image/bmp", "out.bmp", "BMP3 1440 1080 8", 0.01}};
  // JPEG is lossy and gets twice the tolerance of the other two formats.
  for (auto& c : cases) {
    SCOPED_TRACE(c.Mime);
    const std::string out = Dir.File(c.File);
    // Set by hand so that the check after the save proves the save cleared it.
    e->Modified = true;
    ASSERT_EQ(T.SaveComposedImage(Wide(out).c_str(), Wide(c.Mime).c_str()), 1);
    EXPECT_FALSE(e->Modified);
    EXPECT_EQ(Identify(out).substr(0, std::strlen(c.Format)), c.Format);
    EXPECT_LT(Rmse(out, ref), c.Tolerance);
  }
  // Only the finished files are left: no BMP, no temporary.
  size_t files = 0;
  for (auto& f : fs::directory_iterator(Dir.Path())) files += f.path().filename().string()[0] != '.' ? 1 : 0;
  // The six are base.png, orn.png, ref.png and the three outputs; names that start with a dot are
  // not counted.
  EXPECT_EQ(files, 6u);
  for (auto& f : fs::directory_iterator(Dir.Path())) EXPECT_EQ(f.path().extension().string().find("tmp"), std::string::npos);
  // The canvas stays as it was for the mouse.
  EXPECT_EQ(e->CanvasWidth, 720);
  // The full-resolution pass works at twice the scale, so a 600 here would mean its coordinates
  // were left behind in the element.
  EXPECT_EQ(e->Selected->X, 300);
}

TEST_F(Render, AFailedSaveLeavesTheFileAlone) {
  Create(0);
  ASSERT_EQ(Add(Png("b.png", 100, 100, 0xFF00FF00), 0), 1);
  const std::string out = Dir.File("keep.jpg");
  fotpeers::WriteFile(out, "the user's file");
  EXPECT_EQ(T.SaveComposedImage(Wide(out).c_str(), u"image/x-unknown"), 0);
  EXPECT_EQ(fotpeers::ReadFile(out), "the user's file");
  EXPECT_EQ(T.SaveComposedImage(Wide(Dir.File("no/such/folder.png")).c_str(), u"image/png"), 0);
}

TEST_F(Render, ASizedSaveIsAWhiteBitmap) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 100, 100, 0xFF00FF00), 0), 1);
  const std::string out = Dir.File("white.bmp");
  // With a width and height given, the layers are not drawn and the MIME type does not decide the
  // format: the file starts with "BM" although image/png is asked for.
  ASSERT_EQ(e->SaveComposed(Wide(out), 10, 10, u"image/png"), 1);
  CPixDib w;
  ASSERT_EQ(w.Load32(Wide(out)), 1);
  EXPECT_EQ(w.Width(), 10);
  EXPECT_EQ(fotpeers::ReadFile(out).substr(0, 2), "BM");
  EXPECT_EQ(w.Get32(5, 5) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(Render, CommitWritesTheWorkingFile) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 1000, 500, 0xFF0000FF), 0), 1);
  ASSERT_EQ(Add(Png("o.png", 50, 50, 0xFFFF0000), 2), 1);
  TCommitResult res{};
  // A pattern in the reserved bytes shows whether the commit writes over them.
  std::memset(res.Reserved, 0x5A, sizeof res.Reserved);
  ASSERT_EQ(T.CommitComposition(&res), 1);
  // The result reports the canvas size, not the file's: 1000 wide is fitted to 720, and 500 * 0.72
  // is 360. The working file itself keeps 1000 by 500.
  EXPECT_EQ(res.Width, 720);
  EXPECT_EQ(res.Height, 360);
  EXPECT_EQ(res.Reserved[100], 0x5A);
  EXPECT_EQ(WideString(res.Path), e->WorkingFile);
  CPixDib w;
  ASSERT_EQ(w.Load32(res.Path), 1);
  EXPECT_EQ(w.Width(), 1000);
  EXPECT_EQ(w.Height(), 500);
  EXPECT_FALSE(e->Modified);
}

TEST_F(Render, CommandsOfTheSinglePictureEditor) {
  CDevUrurora* e = Create(1);
  CPixDib pic;
  MakePicture(pic, 300, 200, [](int x, int y) { return 0xFF000000u | uint32_t(x % 256) << 16 | uint32_t(y) << 8 | 100; });
  ASSERT_TRUE(WritePng(pic, Dir.File("p.png")));
  ASSERT_EQ(Add(Dir.File("p.png"), 0), 1);
  auto run = [&](int32_t Code, int32_t P1 = 0, int32_t P2 = 0) {
    TFactoryCommand c{Code, P1, P2, 0, 0};
    return T.ExecuteFactoryCommand(&c);
  };
  auto snapshot = [&] {
    auto p = std::make_unique<CPixDib>();
    p->Assign(e->WorkingPicture);
    return p;
  };
  // Brightness starts again from the committed picture every time.
  ASSERT_EQ(run(19018, 120, 7), 1);
  auto once = snapshot();
  ASSERT_EQ(run(19018, 120, 7), 1);
  // Were the change applied on top of the previous one, the second run would give a different
  // picture.
  EXPECT_TRUE(SamePixels(*once, e->WorkingPicture));
  // Gray commits: twice is once.  Sharpen commits first: twice is twice.
  ASSERT_EQ(run(19010), 1);
  auto gray = snapshot();
  ASSERT_EQ(run(19010), 1);
  EXPECT_TRUE(SamePixels(*gray, e->WorkingPicture));
  ASSERT_EQ(run(19052), 1);
  auto sharp = snapshot();
  ASSERT_EQ(run(19052), 1);
  EXPECT_FALSE(SamePixels(*sharp, e->WorkingPicture));
  // Crop mode on and off changes nothing that needs saving.
  e->Modified = false;
  ASSERT_EQ(run(19064), 1);
  ASSERT_EQ(run(19065), 1);
  EXPECT_FALSE(e->Modified);
  // The resize reloads the picture from the working file.
  ASSERT_EQ(run(19044, 150, 90), 1);
  // 150 by 90 is not the 3 to 2 shape of the source, so both sides are taken as given.
  EXPECT_EQ(e->CanvasWidth, 150);
  EXPECT_EQ(e->CanvasHeight, 90);
  EXPECT_TRUE(e->Modified);
  // The reload from the working file must not replace the path of the picture the user opened.
  EXPECT_EQ(e->SourcePath, Wide(Dir.File("p.png")));
}

TEST_F(Render, UndoGivesTheCanvasItsFormerSize) {
  CDevUrurora* e = Create(1);
  ASSERT_EQ(Add(Png("p.png", 300, 200, 0xFF336699), 0), 1);
  // The loaded picture is pushed before any edit, because undo can only return to a pushed state.
  // One snapshot leaves both directions empty.
  EXPECT_EQ(T.PushUndoSnapshot(), 1);
  EXPECT_EQ(T.IsUndoEmpty(), 1);
  EXPECT_EQ(T.IsRedoEmpty(), 1);
  TFactoryCommand turn{19042, 0, 0, 0, 0};
  T.ExecuteFactoryCommand(&turn);
  // Pushed after the turn, so the second entry holds the 200 by 300 picture that the redo at the
  // end brings back.
  T.PushUndoSnapshot();
  EXPECT_EQ(T.IsUndoEmpty(), 0);
  ASSERT_EQ(T.UndoEdit(), 1);
  EXPECT_EQ(e->CanvasWidth, 300);
  EXPECT_EQ(e->CanvasHeight, 200);
  EXPECT_EQ(T.IsRedoEmpty(), 0);
  // Later commands start from the picture undone to.
  TFactoryCommand neg{19001, 0, 0, 0, 0};
  T.ExecuteFactoryCommand(&neg);
  EXPECT_EQ(e->WorkingPicture.Width(), 300);
  // The negative of 0x336699: FF - 33 = CC, FF - 66 = 99, FF - 99 = 66.
  EXPECT_EQ(e->WorkingPicture.Get32(10, 10) & 0xFFFFFF, 0xCC9966u);
  // UndoEdit reports 1 even at the oldest entry, where CPixHistory::Undo itself returns 0.
  ASSERT_EQ(T.UndoEdit(), 1);  // at the oldest: nothing changes
  EXPECT_EQ(e->History.Current(), 0);
  // The negative was not pushed, so the turned picture is still the next entry.
  ASSERT_EQ(T.RedoEdit(), 1);
  EXPECT_EQ(e->CanvasWidth, 200);
}

TEST_F(Render, RestoreOriginalDropsEveryEdit) {
  CDevUrurora* e = Create(1);
  ASSERT_EQ(Add(Png("p.png", 300, 200, 0xFF336699), 0), 1);
  TFactoryCommand turn{19042, 0, 0, 0, 0}, neg{19001, 0, 0, 0, 0};
  T.ExecuteFactoryCommand(&turn);
  T.ExecuteFactoryCommand(&neg);
  T.PushUndoSnapshot();
  T.PushUndoSnapshot();
  ASSERT_EQ(T.RestoreOriginal(), 1);
  EXPECT_EQ(e->CanvasWidth, 300);
  EXPECT_EQ(e->WorkingPicture.Get32(1, 1) & 0xFFFFFF, 0x336699u);
  EXPECT_FALSE(e->Modified);
  // The history is cut down to one entry, so the edits made before the restore cannot be reached
  // by undo.
  EXPECT_EQ(e->History.Snapshots().size(), 1u);
  EXPECT_EQ(T.IsUndoEmpty(), 1);
}

TEST_F(Render, SetBoundsLaysTheCanvasOutAgain) {
  CDevUrurora* e = Create(0);
  EXPECT_EQ(T.SetCanvasBounds(0, 0, 400, 300), 0);  // nothing loaded
  ASSERT_EQ(Add(Png("b.png", 720, 540, 0xFF336699), 0), 1);
  // The arguments are edges, not sizes: 370 - 10 = 360 wide and 290 - 20 = 270 high, which shows
  // the 720 by 540 canvas at half scale.
  ASSERT_EQ(T.SetCanvasBounds(10, 20, 370, 290), 1);
  EXPECT_EQ(e->ViewWidth, 360);
  EXPECT_EQ(e->DisplayWidth, 360);
  EXPECT_EQ(e->DisplayHeight, 270);
  RECT w;
  GetWindowRect(e->Window, &w);
  EXPECT_EQ(w.left, 10);
  EXPECT_EQ(w.top, 20);
  // The base picture sits 2 canvas pixels in from each side. At half scale it starts at 1 and is
  // (720 - 4) / 2 = 358 wide.
  EXPECT_EQ(e->BaseElement()->Tracker.DisplayRect().right, 1 + 358);
}

TEST_F(Render, SetCanvasSizeFitsThePicture) {
  // FitMode 2 stretches the 400 by 300 picture over the canvas. FitMode 0 keeps its shape, centres
  // it and does not enlarge it: on 800 by 800 it stays 400 by 300 at 200,250. On 200 by 300 it is
  // halved to 200 by 150 with (300 - 150) / 2 = 75 above. On 400 by 100 the height decides: 400 *
  // 100 / 300 = 133 wide, with 133 to its left.
  struct TCase {
    int32_t FitMode, CanvasW, CanvasH;
    RECT Want;  // x, y, w, h of the picture
  } cases[] = {
      {2, 300, 300, {0, 0, 300, 300}},
      {0, 800, 800, {200, 250, 400, 300}},
      {0, 200, 300, {0, 75, 200, 150}},
      {0, 400, 100, {133, 0, 133, 100}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.FitMode * 1000 + c.CanvasW);
    CDevUrurora* e = Create(5);
    TBackgroundInfo bg{};
    bg.Width = 400;
    bg.Height = 300;
    bg.IsFillClr = 1;
    T.SetCanvasBackground(&bg);
    const std::string pic = Png("p.png", 400, 300, 0xFF336699);
    ASSERT_EQ(Add(pic, 0), 1);
    ASSERT_EQ(Add(pic, 2, 1, 1), 1);
    TCanvasSizeRecord r{};
    r.Width = c.CanvasW;
    r.Height = c.CanvasH;
    r.FitMode = c.FitMode;
    // This colour has red in the low byte, while Get32 has it in bits 16 to 23, so the check below
    // expects 0xFF0000.
    r.BackColor = 0x0000FF;  // red
    ASSERT_EQ(T.SetCanvasSize(&r), 1);
    EXPECT_TRUE(e->Locked);
    CPixElement* s = e->Selected;
    EXPECT_EQ(s->X, c.Want.left);
    EXPECT_EQ(s->Y, c.Want.top);
    EXPECT_EQ(s->Width, c.Want.right);
    EXPECT_EQ(s->Height, c.Want.bottom);
    EXPECT_EQ(e->WorkingPicture.Width(), c.CanvasW);
    // With a margin on the left, pixel 1,1 lies outside the picture and shows the background. The
    // stretched picture leaves none to look at.
    if (c.FitMode == 0 && c.Want.left > 0) EXPECT_EQ(e->WorkingPicture.Get32(1, 1) & 0xFFFFFF, 0xFF0000u);
    T.DestroyTopEditor();
  }
  // Without a canvas there is nothing to size.
  Create(5);
  TCanvasSizeRecord r{};
  EXPECT_EQ(T.SetCanvasSize(&r), 0);
}

TEST_F(Render, TextIsRenderedAgainAtFullResolution) {
  CDevUrurora* e = Create(0);
  ASSERT_EQ(Add(Png("b.png", 2160, 1620, 0xFFFFFFFF), 0), 1);
  TTextRecord text = TextRecord(u"Sharp");
  text.PosX = 100;
  text.PosY = 100;
  text.FontClr = 0x000000;
  T.SetTextElement(&text, 1);
  // A width in canvas pixels; the scan below multiplies it by 3, since 2160 / 720 = 3.
  const int32_t w = e->Selected->Width;
  CPixDib full;
  ASSERT_TRUE(e->RenderFullResolution(full));
  EXPECT_EQ(full.Width(), 2160);
  // A glyph stem at three times the size is solid black, not a blur.
  int darkest = 255;
  // Follows one row across the text, 60 full-size pixels below its top, and keeps the lowest blue
  // value. The text starts at 100 * 3 = 300, and the white base would leave the result at 255.
  for (int x = 300; x < 300 + w * 3; ++x) darkest = std::min<int>(darkest, full.Get32(x, 300 + 60) & 0xFF);
  EXPECT_LT(darkest, 10);
  // Rendering at three times the size must not leave 90 in the record.
  EXPECT_EQ(static_cast<CPixTextElement*>(e->Selected)->Record.FontSize, 30);  // the editor's own stays
}

}  // namespace

namespace {

TEST(PixDibDevice, AnIndexedPictureIsDrawnThroughItsPalette) {
  CPixDib p;
  ASSERT_EQ(p.Create(4, 2, 8), 1);
  p.PaletteEntries()[0] = 0x000000FF;  // blue, green, red, 0: blue
  p.PaletteEntries()[1] = 0x0000FF00;  // green
  p.PaletteEntries()[2] = 0x00FF0000;  // red
  const uint8_t top[4] = {0, 1, 2, 1}, bottom[4] = {2, 2, 0, 0};
  std::memcpy(p.Row(0), top, 4);
  std::memcpy(p.Row(1), bottom, 4);
  ASSERT_NE(p.Palette(), nullptr);
  PALETTEENTRY e[3];
  // PALETTEENTRY has red first while the DIB's table has blue first, so entry 2 shows whether the
  // channels were swapped on the way.
  EXPECT_EQ(GetPaletteEntries(p.Palette(), 0, 3, e), 3u);
  EXPECT_EQ(e[2].peRed, 255);
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = 4;
  // A negative height makes the rows run top down, so bits holds the top row first, in the order
  // of want.
  bi.bmiHeader.biHeight = -2;
  bi.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP b = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, b);
  ASSERT_EQ(p.DrawToDevice(dc, 0, 0, -1, -1, 0, 0), 1);
  const auto* px = static_cast<const uint32_t*>(bits);
  // The indices looked up by hand: the top row 0, 1, 2, 1 is blue, green, red, green, and the
  // bottom row 2, 2, 0, 0 is red, red, blue, blue.
  const uint32_t want[8] = {0x0000FF, 0x00FF00, 0xFF0000, 0x00FF00, 0xFF0000, 0xFF0000, 0x0000FF, 0x0000FF};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(px[i] & 0xFFFFFF, want[i]) << i;
  // The DC keeps its own palette afterwards.
  EXPECT_EQ(RealizePalette(dc), 20u);
  // The bitmap has to be out of the DC before it can be deleted.
  SelectObject(dc, old);
  DeleteObject(b);
  DeleteDC(dc);
}

}  // namespace
