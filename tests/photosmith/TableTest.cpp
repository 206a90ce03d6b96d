// The composition library as its callers see it: loaded by file name, the
// table of 30 entry points, the editor stack and where notices go.
#include <gtest/gtest.h>

#include <set>

#include "photosmith/FactoryRecords.h"
#include "platform/win/Library.h"
#include "tests/peers/Peers.h"
#include "tests/photosmith/EditorTestUtil.h"

using namespace pixtest;

namespace {

// Loads the library once for the whole suite, fetches its one exported function and drives the
// editors through the function table which that function fills. SetUp fills the table and empties
// the recorded notices before a test; Create opens an editor that reports to Record unless told
// otherwise, and Add gives a picture file to the top editor. The editor stack lives in the loaded
// module and outlasts a single test, so Depth counts what is open and TearDown closes that many. A
// test that calls CreateEditorInstance or DestroyTopEditor itself must adjust Depth by hand.
class Table : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Module = LoadLibraryW(u"photosmith.dll");
    ASSERT_NE(Module, nullptr) << LastLoadErrorText();
    Manage = GetProcAddressAs<TFTFactoryManage>(Module, "FTFactoryManage");
    ASSERT_NE(Manage, nullptr);
  }
  void SetUp() override {
    ASSERT_EQ(Manage(&T), 0);
    Notices().clear();
  }
  void TearDown() override {
    while (Depth-- > 0) T.DestroyTopEditor();
    // The loop's last check still decrements: from 2 it sees 2, 1, 0 and leaves -1 behind.
    Depth = 0;
  }
  // Depth goes up even when the call returns null; the extra destroy in TearDown then meets an
  // empty stack, which answers 1 and does nothing more.
  HWND Create(int32_t Mode, TFactoryNotifyProc Notify = &Record) {
    HWND w = T.CreateEditorInstance(0, nullptr, 0, 0, 400, 300, Notify, Mode);
    ++Depth;
    return w;
  }
  // The record is a local, so whatever the library writes into it is lost; a test that needs the
  // path back calls AddPictureFile itself.
  int32_t Add(const std::string& Path, int32_t PixType, int32_t W = 0, int32_t H = 0, int32_t IsNew = 1) {
    TPictureRecord r = PictureRecord(Path, PixType, W, H);
    return T.AddPictureFile(&r, IsNew);
  }

  static inline HMODULE Module = nullptr;
  static inline TFTFactoryManage Manage = nullptr;
  TFactoryTable T{};
  int Depth = 0;
  fotpeers::TempDir Dir;
};

// The notify callback is a plain function pointer and cannot capture, hence a global. SetUp does
// not clear it, so a test must do so before counting.
std::vector<int32_t> gSecond;
void RecordSecond(int32_t Code, intptr_t, intptr_t) { gSecond.push_back(Code); }

TEST_F(Table, TheExportFillsThirtyDistinctEntriesEveryTime) {
  // Reading the table as an array works only while it holds nothing but pointers.
  auto* slots = reinterpret_cast<void* const*>(&T);
  std::set<void*> seen;
  for (int i = 0; i < 30; ++i) {
    EXPECT_NE(slots[i], nullptr) << "slot " << i;
    seen.insert(slots[i]);
  }
  // The set drops duplicates, so two slots sharing one function would give 29.
  EXPECT_EQ(seen.size(), 30u);
  TFactoryTable again{};
  EXPECT_EQ(Manage(&again), 0);
  EXPECT_EQ(std::memcmp(&again, &T, sizeof T), 0);
  // Nothing but the table is exported.
  EXPECT_EQ(GetProcAddress(Module, "PixTopEditor"), nullptr);
}

TEST_F(Table, AnEmptyStackIsLeftAlone) {
  EXPECT_EQ(T.DestroyTopEditor(), 1);
  // 19001 is inside the accepted command range, so the 0 below comes from the missing editor and
  // not from the code.
  TFactoryCommand c{19001, 0, 0, 0, 0};
  TPictureRecord r = PictureRecord("/nonexistent.png", 0);
  EXPECT_EQ(T.AddPictureFile(&r, 1), 0);
  EXPECT_EQ(T.ExecuteFactoryCommand(&c), 0);
  EXPECT_EQ(T.IsEditorModified(), 0);
  EXPECT_EQ(T.SaveComposedImage(u"/tmp/x.png", u"image/png"), 0);
  EXPECT_EQ(T.ReadTemplateInfo(u"/tmp/x.bmp"), nullptr);
  EXPECT_EQ(T.PushUndoSnapshot(), 0);
}

TEST_F(Table, NoticesGoToTheCurrentTarget) {
  const std::string base = PlainPng(Dir.File("base.png"), 200, 100, 0xFF336699);
  const std::string orn = PlainPng(Dir.File("orn.png"), 40, 40, 0xFFFF0000);
  // The second editor's target takes over; without one the first stays.
  ASSERT_NE(Create(0), nullptr);
  ASSERT_NE(T.CreateEditorInstance(0, nullptr, 0, 0, 400, 300, nullptr, 0), nullptr);
  ++Depth;
  ASSERT_EQ(Add(base, 0), 1);
  ASSERT_EQ(Add(orn, 2), 1);
  // Both codes belong to the PixType 2 picture; adding the base picture, PixType 0, sends nothing.
  EXPECT_EQ(Codes(), (std::vector<int32_t>{2025, 2027}));
  T.DestroyTopEditor();
  --Depth;
  // Cleared after the destroy, so that the empty check below speaks only for the third editor.
  Notices().clear();
  gSecond.clear();
  ASSERT_NE(T.CreateEditorInstance(0, nullptr, 0, 0, 400, 300, &RecordSecond, 0), nullptr);
  ++Depth;
  ASSERT_EQ(Add(base, 0), 1);
  ASSERT_EQ(Add(orn, 2), 1);
  EXPECT_TRUE(Notices().empty());
  EXPECT_EQ(gSecond, (std::vector<int32_t>{2025, 2027}));
  // After the top goes, the remaining editor's own target is current again.
  T.DestroyTopEditor();
  --Depth;
  gSecond.clear();
  ASSERT_EQ(Add(base, 0), 1);
  ASSERT_EQ(Add(orn, 2), 1);
  EXPECT_EQ(Codes(), (std::vector<int32_t>{2025, 2027}));
  EXPECT_TRUE(gSecond.empty());
}

TEST_F(Table, FontsAreListedOnceAndIndexedSafely) {
  int32_t n = T.GetFontCount();
  ASSERT_GT(n, 0);
  // A second call must not append the same fonts again.
  EXPECT_EQ(T.GetFontCount(), n);
  EXPECT_EQ(T.GetFontName(-1), nullptr);
  // Valid indexes run from 0 to n - 1.
  EXPECT_EQ(T.GetFontName(n), nullptr);
  bool dejavu = false;
  for (int32_t i = 0; i < n; ++i) {
    const WideChar* name = T.GetFontName(i);
    ASSERT_NE(name, nullptr);
    // A Windows face name has 32 characters including the terminator, so 31 is the longest.
    EXPECT_LT(std::char_traits<char16_t>::length(name), 32u);
    dejavu = dejavu || WideString(name) == u"DejaVu Sans";
  }
  EXPECT_TRUE(dejavu);
}

TEST_F(Table, ImageFileSizes) {
  // Starting from -1 shows that the call itself writes the zeros for a missing file. It still
  // returns 1, so callers must look at the size.
  int32_t size[2] = {-1, -1};
  EXPECT_EQ(T.GetImageFileSize(u"/nonexistent/none.png", size), 1);
  EXPECT_EQ(size[0], 0);
  EXPECT_EQ(size[1], 0);
  const std::string p = PlainPng(Dir.File("p.png"), 123, 45, 0xFF00FF00);
  EXPECT_EQ(T.GetImageFileSize(Wide(p).c_str(), size), 1);
  EXPECT_EQ(size[0], 123);
  EXPECT_EQ(size[1], 45);
}

TEST_F(Table, ABlankPictureNeedsAnEditorBelowTheTop) {
  ASSERT_NE(Create(4), nullptr);
  TPictureRecord r{};
  r.Width = 300;
  r.Height = 200;
  // An empty Path with a size asks for a blank picture. With one editor open the call returns 0;
  // the same record works once a second editor lies on top.
  EXPECT_EQ(T.AddPictureFile(&r, 1), 0);
  ASSERT_NE(Create(4), nullptr);
  ASSERT_EQ(T.AddPictureFile(&r, 1), 1);
  // The library writes the name of the file it made into the caller's record.
  ASSERT_NE(r.Path[0], 0);
  int32_t size[2];
  T.GetImageFileSize(r.Path, size);
  EXPECT_EQ(size[0], 300);
  EXPECT_EQ(size[1], 200);
  const std::string out = Dir.File("blank.png");
  ASSERT_EQ(T.SaveComposedImage(Wide(out).c_str(), u"image/png"), 1);
  CPixDib saved;
  ASSERT_EQ(saved.Load32(Wide(out)), 1);
  EXPECT_EQ(saved.Width(), 300);
  EXPECT_EQ(saved.Height(), 200);
  // The mask drops alpha; two corners and the middle must be white.
  for (auto [x, y] : {std::pair{0, 0}, {150, 100}, {299, 199}}) EXPECT_EQ(saved.Get32(x, y) & 0xFFFFFF, 0xFFFFFFu);
  // Two blank pictures never share a name.
  TPictureRecord again{};
  again.Width = again.Height = 10;
  ASSERT_EQ(T.AddPictureFile(&again, 1), 1);
  EXPECT_NE(WideString(again.Path), WideString(r.Path));
}

TEST_F(Table, CommandsOutsideTheirRangeDoNothing) {
  const std::string base = PlainPng(Dir.File("b.png"), 50, 40, 0xFF808080);
  ASSERT_NE(Create(1), nullptr);
  ASSERT_EQ(Add(base, 0), 1);
  // Loading the base picture is not an edit, so a flag set later comes from a command.
  EXPECT_EQ(T.IsEditorModified(), 0);
  for (int32_t code : {18999, 20000}) {
    TFactoryCommand c{code, 0, 0, 0, 0};
    EXPECT_EQ(T.ExecuteFactoryCommand(&c), 0) << code;
    EXPECT_EQ(T.IsEditorModified(), 0) << code;
  }
  TFactoryCommand unknown{19999, 0, 0, 0, 0};
  EXPECT_EQ(T.ExecuteFactoryCommand(&unknown), 1);
  EXPECT_EQ(T.IsEditorModified(), 1);
}

TEST_F(Table, NoticesOfEachModeCarryTheirRecords) {
  const std::string base = PlainPng(Dir.File("base.png"), 720, 540, 0xFF336699);
  const std::string orn = PlainPng(Dir.File("orn.png"), 90, 60, 0xFFFF0000);
  const std::string stampPix = PlainPng(Dir.File("stamp.png"), 20, 20, 0xFF00FF00);
  struct TCase {
    int32_t Mode;
    // The vectors are compared in order. In mode 5 a text sends its own code after 2025, while a
    // seal or stamp sends it before.
    std::vector<int32_t> Picture, Text, Seal, Stamp, Delete;
  } cases[] = {
      {0, {2025, 2027}, {2025}, {2025}, {2025}, {2025}},
      {4, {2025, 2027}, {2025}, {2025}, {2025}, {2025}},
      {5, {2025, 2027}, {2025, 2026}, {2028, 2025}, {2029, 2025}, {2025, 2028}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Mode);
    ASSERT_NE(Create(c.Mode), nullptr);
    TBackgroundInfo bg{};
    bg.Width = 720;
    bg.Height = 540;
    T.SetCanvasBackground(&bg);
    ASSERT_EQ(Add(base, 0), 1);
    Notices().clear();
    ASSERT_EQ(Add(orn, 2), 1);
    EXPECT_EQ(Codes(), c.Picture);
    // This refers into the recorded list, so it must be read before the next clear. Add passed a
    // size of 0 by 0, yet the notice carries the file's 90 by 60.
    const TNotice& pic = Notices().back();
    EXPECT_EQ(WideString(pic.Picture.Path), Wide(orn));
    EXPECT_EQ(pic.Picture.PixType, 2);
    EXPECT_EQ(pic.Picture.Width, 90);
    EXPECT_EQ(pic.Picture.Height, 60);
    EXPECT_EQ(pic.Picture.Bright, 100);
    EXPECT_EQ(pic.Placement.TRANSVAL, 100);
    EXPECT_EQ(pic.Placement.SpecialPos, 99);

    Notices().clear();
    TTextRecord text = TextRecord(u"Snapora");
    T.SetTextElement(&text, 1);
    EXPECT_EQ(Codes(), c.Text);
    if (c.Mode == 5) {
      EXPECT_EQ(WideString(Notices().back().Text.TEXT), u"Snapora");
      EXPECT_GT(Notices().back().Text.Priority, 0);
    }

    Notices().clear();
    TRectSealRecord seal = RectSeal(u"印章");
    T.SetRectSeal(&seal, 1);
    EXPECT_EQ(Codes(), c.Seal);

    Notices().clear();
    TEmailStampRecord stamp = Stamp(u"me", stampPix);
    T.SetEmailStamp(&stamp, 1);
    EXPECT_EQ(Codes(), c.Stamp);

    // The stamp is selected: deleting it selects the seal (the last element).
    Notices().clear();
    // The argument has to fit the selected element: 3 does not match the stamp, so nothing is
    // deleted and no notice goes out.
    EXPECT_EQ(T.DeleteElement(3), 0);
    EXPECT_TRUE(Notices().empty());
    EXPECT_EQ(T.DeleteElement(5), 1);
    // In mode 5 the seal that becomes selected is announced as 2025, 2028, the reverse of the
    // order when it was added.
    EXPECT_EQ(Codes(), c.Delete);
    EXPECT_EQ(T.IsEditorModified(), 1);
    T.DestroyTopEditor();
    --Depth;
  }
}

}  // namespace
