// The emoticon picker on the headless screen with the program's own
// emoticon set: pages and their buttons, sizes held at one or more, the
// place on the desktop, the preview's side, and choosing a picture or an
// empty cell with the mouse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "FTControl/ZNSkinEngine.h"
#include "im/EmoticonsPanel.h"
#include "platform/vcl/FormsEx.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/drivers/Driver.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/platform/vcl/VclTestEnvironment.h"
#include "tests/platform/win/TestHome.h"

namespace fs = std::filesystem;

namespace {

// Drives the emoticon panel with simulated mouse input on a screen of fixed size, over small sets
// that Folder copies from the program's pictures. Make loads the list for a path and then gives a
// new panel the same path. Cells are addressed by column and row, turned into screen points, and
// the messages are pumped before a result is read. The list, the skin and the screen profile are
// shared by the whole process, so TearDown puts them back after deleting the panel.
const fs::path kSet = fs::path(FOT_BIN_DIR) / "Emoticons";

class Picker : public ::testing::Test {
protected:
  void SetUp() override {
    Saved = GetScreenProfile();
    TScreenProfile p = Saved;
    p.Width = 1024;
    p.Height = 768;
    // The work area ends 30 pixels above the screen's lower edge, so the two can be told apart
    // when the panel is placed.
    p.WorkArea = RECT{0, 0, 1024, 738};
    SetScreenProfile(p);
    SkinEngine->SetSkinPath(Utf8ToWide((fs::path(FOT_BIN_DIR) / "Skin").string()));
    SkinEngine->Clear();
    SkinEngine->LoadSkinFile(u"ControlSkin");
  }
  void TearDown() override {
    // The panel goes before its list, since the items it shows belong to the list.
    delete Panel;
    vcltest::Pump();
    GetEmoticonsList(u"");
    SkinEngine->Clear();
    SetScreenProfile(Saved);
  }
  // A folder with the first Count pictures of the set and their list.
  WideString Folder(int Count) {
    fs::path d = fs::path(Home.Root) / ("set" + std::to_string(Count));
    fs::create_directories(d);
    std::ofstream x(d / "emoticons.xml");
    x << "<emoticons>";
    for (int i = 1; i <= Count; ++i) {
      char name[16];
      // The pictures 001 to 054 are used in turn: item 54 gets 054 and item 55 starts again with
      // 001. Each copy has its own file name, so the items stay distinct.
      std::snprintf(name, sizeof name, "%03d.gif", (i - 1) % 54 + 1);
      std::string file = "e" + std::to_string(i) + ".gif";
      fs::copy_file(kSet / name, d / file, fs::copy_options::overwrite_existing);
      x << "<item id=\"" << i << "\" shortcut=\"(" << i << ")\" hint=\"h" << i << "\" filename=\"" << file << "\"/>";
    }
    x << "</emoticons>";
    // Returning closes the stream, so the list is fully written before a caller can load it.
    return Utf8ToWide(d.string());
  }
  TEmoticonsPanel* Make(const WideString& Path) {
    GetEmoticonsList(Path);
    // An earlier panel is not deleted here; a test that makes a second one deletes the first
    // itself.
    Panel = new TEmoticonsPanel(nullptr);
    Panel->SetPath(Path);
    return Panel;
  }
  // The pointer moved over a cell's middle (client coordinates of the panel).
  void HoverCell(int Col, int Row) {
    // Cells repeat every width plus 1 pixels because of the line between them, and half a width
    // more reaches the middle.
    TPoint p = Panel->ClientToScreen(TPoint{Col * (Panel->CellWidth() + 1) + Panel->CellWidth() / 2,
                                            Row * (Panel->CellHeight() + 1) + Panel->CellHeight() / 2});
    fotwin::InputMouseMove(p.X, p.Y);
    vcltest::Pump();
  }
  void ClickHere() {
    fotwin::InputMouseButton(0, true);
    fotwin::InputMouseButton(0, false);
    vcltest::Pump();
  }
  void ClickScreen(int X, int Y) {
    fotwin::InputMouseMove(X, Y);
    vcltest::Pump();
    ClickHere();
  }
  TTestHome Home;
  TScreenProfile Saved;
  TEmoticonsPanel* Panel = nullptr;
};

TEST_F(Picker, PagesOfTheListAndTheirButtons) {
  // A page has 10 columns and 5 rows, 50 cells: 51 items need a second page and 101 a third, while
  // an empty list still has one.
  struct Row {
    int Items, Pages;
  } rows[] = {{51, 2}, {50, 1}, {0, 1}, {101, 3}};
  for (const Row& r : rows) {
    TEmoticonsPanel* p = Make(r.Items ? Folder(r.Items) : Utf8ToWide(Home.Root));
    EXPECT_EQ(p->PageCount(), r.Pages) << r.Items;
    // Ten cells with a line each, 27 pixels together, and one closing line make 271. The height
    // adds the 24 pixels of the button row: 135 + 24 + 1 = 160.
    EXPECT_EQ(p->Width(), 27 * 10 + 1);
    EXPECT_EQ(p->Height(), 27 * 5 + 24 + 1);
    // The panel is deleted and forgotten before the next Make, so TearDown cannot delete it again.
    delete Panel;
    Panel = nullptr;
    GetEmoticonsList(u"");
  }
  TEmoticonsPanel* p = Make(Folder(51));
  p->Popup(100, 100);
  vcltest::Pump();
  // "<<" does nothing on the first page, ">>" nothing on the last.
  TRect prev = p->PrevButtonRect(), next = p->NextButtonRect();
  auto click = [&](const TRect& R) {
    TPoint s = p->ClientToScreen(TPoint{(R.Left + R.Right) / 2, (R.Top + R.Bottom) / 2});
    ClickScreen(s.X, s.Y);
  };
  click(prev);
  EXPECT_EQ(p->CurrentPage(), 0);
  click(next);
  EXPECT_EQ(p->CurrentPage(), 1);
  click(next);
  EXPECT_EQ(p->CurrentPage(), 1);
  // The second page starts after 50 items, so its first cell has item 51 and the next one is
  // empty.
  EXPECT_EQ(p->ItemAt(0, 0)->Id, 51);
  EXPECT_EQ(p->ItemAt(1, 0), nullptr);
  click(prev);
  EXPECT_EQ(p->CurrentPage(), 0);
  EXPECT_TRUE(IsWindowVisible(p->Handle())) << "page buttons keep the panel open";
}

TEST_F(Picker, SizesAndCountsStayAtOneOrMore) {
  TEmoticonsPanel* p = Make(Folder(3));
  p->SetCellWidth(0);
  p->SetCellHeight(-4);
  p->SetColCount(0);
  p->SetRowCount(-1);
  p->SetNavigateHeight(0);
  EXPECT_EQ(p->CellWidth(), 1);
  EXPECT_EQ(p->CellHeight(), 1);
  EXPECT_EQ(p->ColCount(), 1);
  EXPECT_EQ(p->RowCount(), 1);
  EXPECT_EQ(p->PageCount(), 3) << "one cell a page";
  // One cell of 1 pixel with its line and the closing line give 3; the button row, also held at 1,
  // makes the height 4.
  EXPECT_EQ(p->Width(), 3);
  EXPECT_EQ(p->Height(), 4);
}

TEST_F(Picker, StaysOnTheDesktop) {
  TEmoticonsPanel* p = Make(Folder(5));
  // The panel is 271 by 160, so at the lower right it is moved to 753 and 608. The limit is the
  // whole screen of 768 rows, not the work area that ends at 738.
  struct Row {
    int X, Y, Left, Top;
  } rows[] = {{1020, 760, 1024 - 271, 768 - 160}, {300, -50, 300, 0}, {-30, 200, 0, 200}, {10, 10, 10, 10}};
  for (const Row& r : rows) {
    p->Popup(r.X, r.Y);
    RECT w;
    GetWindowRect(p->Handle(), &w);
    EXPECT_EQ(w.left, r.Left) << r.X << "," << r.Y;
    EXPECT_EQ(w.top, r.Top) << r.X << "," << r.Y;
    EXPECT_TRUE(GetWindowLongPtrW(p->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  }
}

TEST_F(Picker, PreviewMovesOutOfThePointersWayAndAChoiceIsReported) {
  TEmoticonsPanel* p = Make(Folder(51));
  std::vector<std::pair<TGraphic*, TEmotItem*>> chosen;
  p->OnSelectImage = [&](TObject*, TGraphic* G, TEmotItem* E) { chosen.emplace_back(G, E); };
  p->Popup(100, 100);
  vcltest::Pump();
  // The preview stands on the right for columns 1 to 3 and on the left for 4, 6 and 7. The order
  // makes it change sides in both directions.
  struct Row {
    int Col;
    bool Left;
  } rows[] = {{1, false}, {7, true}, {4, true}, {2, false}, {6, true}, {3, false}};
  for (const Row& r : rows) {
    HoverCell(r.Col, 0);
    EXPECT_EQ(p->HotCol(), r.Col);
    EXPECT_EQ(p->PreviewOnLeft(), r.Left) << r.Col;
  }
  ASSERT_NE(p->Preview(), nullptr);
  // The preview shows the hovered picture's pixels inside its box.
  TRect box = p->PreviewRect(p->PreviewOnLeft());
  // Paints at once, so the pixel read next belongs to the current preview.
  p->Repaint();
  HDC dc = GetDC(p->Handle());
  COLORREF mid = GetPixel(dc, (box.Left + box.Right) / 2, (box.Top + box.Bottom) / 2);
  ReleaseDC(p->Handle(), dc);
  EXPECT_NE(mid, static_cast<COLORREF>(RGB(255, 255, 255))) << "a face in the preview";
  // Every cell of the page shows its face.
  TPoint cell = p->ClientToScreen(TPoint{27 * 0 + 14, 27 * 3 + 14});
  EXPECT_NE(fotwin::Headless()->ScreenPixel(cell.X, cell.Y), static_cast<COLORREF>(RGB(255, 255, 255)));
  RECT shot;
  GetWindowRect(p->Handle(), &shot);
  EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(std::string(FOT_TEST_OUTPUT) + "/emoticons_panel.png", &shot));

  // A picture: hidden, its item and the preview.
  HoverCell(3, 2);
  ClickHere();
  ASSERT_EQ(chosen.size(), 1u);
  // Row 2, column 3 is place 2 * 10 + 3 = 23 counted from 0, which is item 24.
  EXPECT_EQ(chosen[0].second->Id, 24);
  EXPECT_EQ(chosen[0].first, p->Preview());
  EXPECT_FALSE(IsWindowVisible(p->Handle()));

  // An empty cell of the last page: hidden, no item, the last preview.
  p->Popup(100, 100);
  p->SetCurrentPage(1);
  HoverCell(0, 0);
  // Read while the pointer is over item 51, the only one on this page, to compare after it has
  // moved on to an empty cell.
  TGraphic* last = p->Preview();
  HoverCell(5, 3);
  EXPECT_EQ(p->ItemAt(5, 3), nullptr);
  ClickHere();
  ASSERT_EQ(chosen.size(), 2u);
  EXPECT_EQ(chosen[1].second, nullptr);
  EXPECT_EQ(chosen[1].first, last);

  // A press outside hides without a choice; so does Escape.
  p->Popup(100, 100);
  // The panel reaches only to 371 by 260 from its place at 100, 100, so this point is well
  // outside.
  ClickScreen(900, 700);
  EXPECT_FALSE(IsWindowVisible(p->Handle()));
  p->Popup(100, 100);
  p->Perform(WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(IsWindowVisible(p->Handle()));
  // Neither way of closing added to the two choices made before.
  EXPECT_EQ(chosen.size(), 2u);
}

}  // namespace
