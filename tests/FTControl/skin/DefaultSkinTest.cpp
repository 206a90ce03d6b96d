// The default skin the build writes beside the program: every preloaded file
// loads, the items the controls ask for are complete, every picture state
// lies inside its picture, and a preview sheet goes to test-output/.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "FTControl/ZNCommon.h"
#include "FTControl/ZNSkinEngine.h"
#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/rtl/StrUtils.h"

namespace fs = std::filesystem;

namespace {

// Each name is used twice: SetUp loads the file of that name, and the first test then looks for an
// item of the same name. A file added here must therefore hold an item called like itself.
const char16_t* const kPreloaded[] = {u"ControlSkin", u"ControlSkin2", u"pictures", u"faces",
                                      u"ThumbFrames", u"MenuBar",      u"MsnPopup", u"RosterBar"};

class DefaultSkin : public ::testing::Test {
protected:
  // The density belongs to no engine, so it is set before the skin is loaded and the sizes tested
  // below are those at 96. A file that fails to load ends SetUp, and gtest then skips the test
  // body.
  void SetUp() override {
    SetSkinPixelsPerInch(96);
    Engine.SetSkinPath(Utf8ToWide((fs::path(FOT_BIN_DIR) / "Skin").string()));
    for (const char16_t* f : kPreloaded) ASSERT_TRUE(Engine.LoadSkinFile(f)) << WideToUtf8(f);
  }
  // One test raises the density to 144 and may leave early through an ASSERT, so the reset stands
  // here and not at that test's end.
  void TearDown() override { SetSkinPixelsPerInch(96); }
  TZNSkinEngine Engine;
};

TEST_F(DefaultSkin, ItemsWithDensePartsAndDrawableStates) {
  struct Row {
    const char16_t* Item;
    // With 0 the part loop does not run, and the row checks only that the item exists.
    int Parts;       // ids 0 .. Parts-1 must exist
    int MinStates;   // per part
  } rows[] = {{u"SkinForm", 7, 1},   {u"ScrollBar", 14, 1},  {u"SizeGrid", 2, 1},     {u"Default", 1, 1},
              {u"Button", 1, 4},     {u"ComboBox", 3, 3},    {u"Edit", 3, 4},         {u"Memo", 1, 4},
              {u"CheckBox", 2, 4},   {u"RadioButton", 2, 4}, {u"GroupBox", 1, 1},     {u"SpeedButton", 1, 4},
              {u"SpinButton", 2, 4}, {u"ListView", 0, 0},    {u"ListViewHeader", 1, 4}, {u"TreeView", 0, 0},
              {u"ProgressBar", 1, 2}, {u"VolumeTrackBar", 2, 1}, {u"Panel", 1, 1},
              {u"ROSTERBAR", 3, 2},  // the file's own item, found by any case
              {u"VideoTrackBar", 3, 1}};
  // This file is not among the preloaded ones, so it has to be loaded before the rows are looked
  // up.
  ASSERT_TRUE(Engine.LoadSkinFile(u"FLVForm"));
  for (const Row& r : rows) {
    SCOPED_TRACE(WideToUtf8(r.Item));
    TSkinItem* it = Engine.GetItem(r.Item);
    ASSERT_NE(it, nullptr);
    for (int id = 0; id < r.Parts; ++id) {
      TSkinItemPart* p = it->FindPart(id);
      ASSERT_NE(p, nullptr) << id;
      // The index equals the id only when no lower id is missing: without part 1, part 2 would
      // stand at index 1.
      EXPECT_EQ(it->IndexOfPart(id), id);  // dense, in id order
      EXPECT_GE(p->StateCount(), r.MinStates) << id;
      for (int s = 0; s < p->StateCount(); ++s) {
        TSkinItemState* st = p->GetState(s);
        // Only states of type 0 are measured; the others still count towards MinStates.
        if (st->StateType != 0) continue;
        // The rectangle check empties rectangles outside the picture.
        EXPECT_GT(st->GetWidth(), 0) << id << "/" << s;
        EXPECT_GT(st->GetHeight(), 0) << id << "/" << s;
      }
    }
  }
  for (const char16_t* f : kPreloaded) EXPECT_NE(Engine.FindItem(f), nullptr) << WideToUtf8(f);
  // SkinClNone is passed as the fallback, so getting it back would mean that the skin names no
  // such colour.
  EXPECT_NE(Engine.GetColor(u"Memo", u"BorderColor", SkinClNone), SkinClNone);
  EXPECT_NE(Engine.GetColor(u"RosterBar", u"BorderColor", SkinClNone), SkinClNone);
  EXPECT_EQ(Engine.FindPart(u"ROSTERBAR", 2)->StateCount(), 10) << "a level icon per level";
  for (const char16_t* c : {u"FocusColor", u"BorderColor", u"ControlColor", u"BackColor"})
    EXPECT_NE(Engine.GetColor(u"SpeedButton", c, SkinClNone), SkinClNone) << WideToUtf8(c);
  // The positions the bars place track, thumb and markers by.
  EXPECT_EQ(Engine.FindPart(u"VolumeTrackBar", 1)->Position.Width, 8);
  const TSkinItemPart* thumb = Engine.FindPart(u"VideoTrackBar", 1);
  EXPECT_EQ(thumb->Position.Width, 10);
  EXPECT_EQ(thumb->StateCount(), 3);
  EXPECT_GT(Engine.FindPart(u"VideoTrackBar", 0)->Position.Height, 0);
  EXPECT_NE(Engine.GetColor(u"RichEdit", u"BorderColor", SkinClNone), SkinClNone);  // from "Default"
}

TEST_F(DefaultSkin, ChineseFaceNameAndWindowPart) {
  EXPECT_EQ(Engine.FindItem(u"Default")->Font.Name, u"微软雅黑");
  TSkinItemPart* w = Engine.FindPart(u"SkinForm", 0);
  ASSERT_NE(w, nullptr);
  EXPECT_FALSE(w->Empty);
  TSkinWindowShape shape;
  // The shape is read from the part's own element into a local record, which is why the part must
  // exist and not be empty first.
  ReadSkinWindowShape(shape, w->PartElement);
  EXPECT_EQ(shape.ShapeType, sstRoundRect);
  EXPECT_NE(shape.Color, SkinClNone);
  EXPECT_EQ(w->Margins.Top, 30);
  EXPECT_EQ(w->GetWidth(), 160);
  EXPECT_EQ(w->GetHeight(), 90);
  // At 144 dots per inch the frame widths scale by one and a half.
  TZNSkinEngine hi;
  SetSkinPixelsPerInch(144);
  // The second engine reads the same folder after the density has changed. Its top margin becomes
  // 30 * 144 / 96 = 45, and the left one of 6 comes from 4.
  hi.SetSkinPath(Engine.SkinPath());
  ASSERT_TRUE(hi.LoadSkinFile(u"ControlSkin"));
  TSkinItemPart* w2 = hi.GetPart(u"SkinForm", 0);
  ASSERT_NE(w2, nullptr);
  EXPECT_EQ(w2->Margins.Top, 45);
  EXPECT_EQ(w2->Margins.Left, 6);
  // Source margins stay in picture pixels while the destination margins grow. The division drops
  // the fraction before one is added: a source margin of 5 gives 15 / 2 + 1 = 8.
  EXPECT_EQ(w2->GetState(0)->DestMargins.Top, w2->GetState(0)->SourceMargins.Top * 3 / 2 + 1);
}

// Writes the graphic through the PNG encoder that GDI+ lists and returns false when the bitmap
// cannot be made, no such encoder is found or the save fails. It changes G: all alpha bytes become
// 255, since GDI drawing need not set them and the picture could come out transparent.
bool SavePng(TSkinGraphic& G, const std::string& File) {
  ULONG_PTR token = 0;
  GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
  GdiplusStartup(&token, &in, nullptr);
  // Pending GDI drawing has to reach the memory before the pixels are touched directly.
  GdiFlush();
  for (int y = 0; y < G.Height(); ++y)
    for (int x = 0; x < G.Width(); ++x) G.ScanLine(y)[x * 4 + 3] = 255;
  GpBitmap* bmp = nullptr;
  bool ok = false;
  // The bitmap uses G's own pixel memory without copying it, so G must outlive bmp.
  if (GdipCreateBitmapFromScan0(G.Width(), G.Height(), G.Stride(), PixelFormat32bppARGB, G.ScanLine(0), &bmp) == Ok) {
    uint32_t n = 0, size = 0;
    GdipGetImageEncodersSize(&n, &size);
    // The size is in bytes and covers more than n records, because the strings they point to lie
    // in the same block. The buffer must live as long as codecs is used.
    std::vector<uint8_t> buf(size);
    auto* codecs = reinterpret_cast<ImageCodecInfo*>(buf.data());
    GdipGetImageEncoders(n, size, codecs);
    for (uint32_t i = 0; i < n; ++i)
      if (WideString(codecs[i].MimeType) == u"image/png")
        ok = GdipSaveImageToFile(bmp, Utf8ToWide(File).c_str(), &codecs[i].Clsid, nullptr) == Ok;
    // GDI+ objects have to be released before the shutdown below.
    GdipDisposeImage(bmp);
  }
  GdiplusShutdown(token);
  return ok;
}

// Draws the window, its buttons and the control faces into one 640 x 360 picture. The return
// values and a few sampled pixels are tested; the saved file is for looking at.
TEST_F(DefaultSkin, PreviewSheet) {
  TSkinGraphic sheet;
  ASSERT_TRUE(sheet.SetSize(640, 360, 32));
  HDC dc = sheet.DC();
  RECT all{0, 0, 640, 360};
  HBRUSH back = CreateSolidBrush(RGB(200, 200, 200));
  FillRect(dc, &all, back);
  DeleteObject(back);
  TSkinItem* form = Engine.GetItem(u"SkinForm");
  ASSERT_NE(form, nullptr);
  const RECT window{10, 10, 410, 310};
  EXPECT_TRUE(form->DrawState(0, 1, dc, window, 0, nullptr, false));
  for (int id = 2; id <= 6; ++id) {
    if (id == 3) continue;  // restore stands where maximize stands
    TSkinItemState* s = form->FindPart(id)->GetState(0);
    // The part's Position is resolved against the window rectangle, so the buttons land where a
    // real window of 400 x 300 would have them.
    RECT r = CalcPositionRect(s->Part->Position, window);
    EXPECT_TRUE(s->DrawToDC(dc, r, 0, nullptr, false, false)) << id;
  }
  struct Face {
    const char16_t* Item;
    int Part;
    RECT R;
  } faces[] = {{u"Button", 0, {30, 60, 105, 82}},    {u"Edit", 2, {30, 95, 190, 117}},
               {u"ComboBox", 2, {30, 130, 190, 152}}, {u"CheckBox", 1, {30, 165, 43, 178}},
               {u"RadioButton", 1, {60, 165, 73, 178}}, {u"ScrollBar", 10, {392, 41, 409, 309}},
               {u"ScrollBar", 8, {392, 80, 409, 140}}, {u"GroupBox", 0, {220, 60, 380, 180}}};
  // The rows are drawn in order, and the two scroll bar parts overlap: part 8 has to come after
  // part 10 to stay visible on it.
  for (const Face& f : faces) {
    SCOPED_TRACE(WideToUtf8(f.Item));
    TSkinItem* it = Engine.GetItem(f.Item);
    ASSERT_NE(it, nullptr);
    TSkinItemState* st = it->GetState(f.Part, 0);
    ASSERT_NE(st, nullptr);
    EXPECT_TRUE(st->DrawToDC(dc, f.R, 0, nullptr, false, false));
  }
  // A progress bar half full, the fill from state 1 and the track from state 0.
  {
    TCanvas cv;
    cv.SetHandle(dc);
    DrawSkinProgress(&cv, TRect(30, 195, 230, 211), Engine.GetPart(u"ProgressBar", 0), 50, 0, 100, true);
    // The canvas only borrows the sheet's DC and lets go of it before it is destroyed, as the
    // drawing below still uses dc.
    cv.SetHandle(nullptr);
    GdiFlush();
    // Pixels are stored blue, green, red, alpha. The bar runs from 30 to 230, so half full ends
    // near 130: column 60 lies in the fill and column 200 in the track, both on the middle row
    // 203.
    const uint8_t* fill = sheet.ScanLine(203) + 60 * 4;
    const uint8_t* track = sheet.ScanLine(203) + 200 * 4;
    EXPECT_GT(fill[0], fill[2] + 60) << "the fill is the accent blue";
    EXPECT_GT(track[2], 220) << "the track is light";
  }
  // The four looks of a button side by side, and the grey disabled copy.
  TSkinItemPart* b = Engine.GetPart(u"Button", 0);
  // Each button is 22 high and the step is 30, so the states start at 20, 50, 80 and 110.
  for (int s = 0; s < 4; ++s) EXPECT_TRUE(b->GetState(s)->DrawToDC(dc, RECT{430, 20 + s * 30, 505, 42 + s * 30}, 0, nullptr, false, false));
  EXPECT_TRUE(b->SelectState(false, false, false, false)->DrawToDC(dc, RECT{520, 20, 595, 42}, 0, nullptr, false, false));
  fs::create_directories(FOT_TEST_OUTPUT);
  EXPECT_TRUE(SavePng(sheet, std::string(FOT_TEST_OUTPUT) + "/skin_default_preview.png"));
  // The caption band is the accent blue, the window body light.
  GdiFlush();
  // The window starts at row 10 with a top margin of 30, so row 30 lies in the caption. SavePng
  // changed only the alpha bytes, which leaves these colours as drawn.
  const uint8_t* cap = sheet.ScanLine(30) + 200 * 4;
  EXPECT_GT(cap[0], cap[2]);  // blue above red
  const uint8_t* body = sheet.ScanLine(250) + 300 * 4;
  EXPECT_GT(body[1], 230);
}

}  // namespace
