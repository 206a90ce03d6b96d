// The skinned tab strip: which skin part is which, the client area and the
// scroll buttons, visible tabs and scrolling, activation, hot tabs,
// deleting and closing tabs, and the tooltip of a cut caption.
#include <gtest/gtest.h>

#include "FTControl/ZNPanel.h"
#include "FTControl/ZNSkinButton.h"
#include "FTControl/ZNTabControl.h"
#include "platform/vcl/ExtCtrls.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

constexpr COLORREF Red = RGB(255, 0, 0), Green = RGB(0, 255, 0), Blue = RGB(0, 0, 255), Grey = RGB(128, 128, 128);
constexpr COLORREF Yellow = RGB(255, 255, 0), Cyan = RGB(0, 255, 255);

class Tabs : public ::testing::Test {
protected:
  void SetUp() override {
    // Tab faces 10 x 22: normal red, hot green, active blue; a grey frame,
    // a yellow strip and cyan scroll buttons.
    Skin.Picture("tabs.bmp", 63, 22, [](int x, int) {
      const COLORREF c[] = {Red, Green, Blue, Grey, Yellow, Cyan, Cyan};
      return c[std::min(x / 10, 6)];
    });
    Skin.File("TabControl",
              "<Item name='TabControl'><graphic name='tabs.bmp'/>"
              "<Part id='0'>" + State(0, 0, 10, 22) + State(10, 0, 10, 22) + State(20, 0, 10, 22) + "</Part>"
              "<Part id='1'>" + State(30, 0, 10, 10) + "</Part>"
              "<Part id='2'>" + State(40, 0, 10, 10) + "</Part>"
              "<Part id='3'>" + State(50, 0, 13, 13) + "</Part>"
              "<Part id='4'>" + State(50, 0, 13, 13) + "</Part></Item>");
    F = new TTestForm(Bounds(40, 40, 340, 200));
    F->SetBorderStyle(bsNone);
    T = new TZNTabControl(F);
    T->SetParent(F);
    T->SetBounds(10, 10, 300, 150);
    T->OnPageChange = [this](TObject*) { ++PageChanges; };
  }
  void TearDown() override {
    delete F;
    Pump();
  }
  void Show() {
    F->Done();
    UpdateWindow(T->Handle());
    Pump();
  }
  void Repaint() {
    T->Invalidate();
    UpdateWindow(T->Handle());
    Pump();
  }
  TPoint Middle(int Slot) {
    const TRect& r = T->TabRects().at(static_cast<size_t>(Slot));
    return TPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  }
  // A caption whose text is at least Pixels wide in the control's font.
  WideString WideCaption(int Pixels) {
    TBitmap b(1, 1);
    b.Canvas()->Font()->Assign(T->Font());
    WideString s = u"W";
    while (b.Canvas()->TextWidth(s) < Pixels) s += u"W";
    return s;
  }
  TSkinFolder Skin;
  TTestForm* F = nullptr;
  TZNTabControl* T = nullptr;
  int PageChanges = 0;
};

TEST_F(Tabs, ClientAreaAndScrollButtons) {
  auto* child = new TZNPanel(F);
  child->SetParent(T);
  child->SetAlign(alClient);
  Show();
  EXPECT_EQ(child->BoundsRect(), TRect(5, 5 + 22 + 3, 295, 145));
  // D = (22 + 3 - 13) / 2: the right button 13 x 13 at (300 - 26 - D - 13, D).
  EXPECT_EQ(T->RightButton()->BoundsRect(), Bounds(255, 6, 13, 13));
  EXPECT_EQ(T->LeftButton()->BoundsRect(), Bounds(236, 6, 13, 13));
  T->SetWidth(400);
  Pump();
  EXPECT_EQ(T->RightButton()->Left(), 355);
  EXPECT_EQ(T->LeftButton()->Left(), 336);
  EXPECT_EQ(child->Width(), 390);
}

TEST_F(Tabs, NoTabsDrawsBackgroundAndFrameOnly) {
  Show();
  EXPECT_TRUE(T->TabRects().empty());
  EXPECT_EQ(At(T, 20, 10), Yellow);
  // The frame starts a pixel above the strip's bottom, under the strip.
  EXPECT_EQ(At(T, 20, 25), Grey);
  EXPECT_EQ(At(T, 150, 100), Grey);
  EXPECT_EQ(At(T, 150, 24), Yellow);
  // The scroll buttons stay as they came.
  EXPECT_TRUE(T->LeftButton()->Visible());
  EXPECT_TRUE(T->RightButton()->Visible());
}

TEST_F(Tabs, ButtonsFollowWhetherTheTabsFitAndScrolling) {
  for (const char16_t* c : {u"One", u"Two", u"Three"}) T->AddTab(c);
  Show();
  ASSERT_EQ(T->TabRects().size(), 3u);
  EXPECT_FALSE(T->LeftButton()->Visible());
  EXPECT_FALSE(T->RightButton()->Visible());
  EXPECT_EQ(At(T, T->TabRects()[0].Left + 2, 5), Blue);  // active
  EXPECT_EQ(At(T, T->TabRects()[1].Left + 2, 5), Red);
  EXPECT_EQ(T->TabRects()[0].Left, 0);
  EXPECT_EQ(T->TabRects()[0].Top, 3);
  EXPECT_EQ(T->TabRects()[1].Left, T->TabRects()[0].Right);

  // Widened to 120 each, two fit into 300 - 26.
  const WideString wide = WideCaption(110);
  for (int i = 0; i < 3; ++i) T->Tabs()->Put(i, wide + WideString(1, static_cast<char16_t>(u'0' + i)));
  T->AddTab(wide);
  Repaint();
  EXPECT_EQ(T->TabWidth(0), 120);
  EXPECT_EQ(T->FirstVisibleTab(), 0);
  EXPECT_EQ(T->LastVisibleTab(), 1);
  EXPECT_TRUE(T->LeftButton()->Visible());
  EXPECT_TRUE(T->RightButton()->Visible());
  EXPECT_FALSE(T->LeftButton()->Enabled());
  EXPECT_TRUE(T->RightButton()->Enabled());
  EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(OutPath("tabcontrol_scroll.png")));

  // One step right: the first drawn tab is tab 1, and a press on it makes it active.
  const TRect rb = T->RightButton()->BoundsRect();
  ClickAt(T, rb.Left + 6, rb.Top + 6);
  Repaint();
  EXPECT_EQ(T->FirstVisibleTab(), 1);
  EXPECT_TRUE(T->LeftButton()->Enabled());
  const TPoint m = Middle(0);
  ClickAt(T, m.X, m.Y);
  EXPECT_EQ(T->ActiveTab(), 1);
  EXPECT_EQ(PageChanges, 1);
  // Once the rest fits the right button is off, and a further click does
  // nothing; left goes back down to 0.
  ClickAt(T, rb.Left + 6, rb.Top + 6);
  ClickAt(T, rb.Left + 6, rb.Top + 6);
  EXPECT_EQ(T->FirstVisibleTab(), 2);
  EXPECT_EQ(T->LastVisibleTab(), 3);
  EXPECT_FALSE(T->RightButton()->Enabled());
  const TRect lb = T->LeftButton()->BoundsRect();
  for (int i = 0; i < 3; ++i) ClickAt(T, lb.Left + 6, lb.Top + 6);
  EXPECT_EQ(T->FirstVisibleTab(), 0);
  EXPECT_FALSE(T->LeftButton()->Enabled());
}

TEST_F(Tabs, HotTabFollowsTheMouse) {
  for (const char16_t* c : {u"One", u"Two"}) T->AddTab(c);
  Show();
  const TPoint m = Middle(1);
  MoveTo(T, m.X, m.Y);
  UpdateWindow(T->Handle());
  EXPECT_EQ(T->HotTab(), 1);
  EXPECT_EQ(At(T, T->TabRects()[1].Left + 2, 5), Green);
  MoveTo(T, 150, 100);
  UpdateWindow(T->Handle());
  EXPECT_EQ(T->HotTab(), -1);
  EXPECT_EQ(At(T, T->TabRects()[1].Left + 2, 5), Red);
  MoveTo(T, m.X, m.Y);
  MoveTo(F, 335, 195);  // off the control
  EXPECT_EQ(T->HotTab(), -1);
}

TEST_F(Tabs, DeletingAndClosingTabs) {
  for (const char16_t* c : {u"A", u"B", u"C", u"D"}) T->AddTab(c);
  Show();
  // The active last tab goes: the new last one is active.
  T->SetActiveTab(3);
  PageChanges = 0;
  T->DeleteTab(3);
  EXPECT_EQ(T->ActiveTab(), 2);
  EXPECT_EQ(PageChanges, 1);
  // A tab before the active one: the number stays.
  T->SetActiveTab(1);
  PageChanges = 0;
  T->DeleteTab(0);
  EXPECT_EQ(T->ActiveTab(), 1);
  EXPECT_EQ(PageChanges, 0);
  EXPECT_EQ(T->Tabs()->Strings(1), u"C");
  // Out of range, and refused.
  T->DeleteTab(-1);
  T->DeleteTab(2);
  int asked = -1;
  T->OnTabDelete = [&](TObject*, int Index, bool& CanClose) {
    asked = Index;
    CanClose = false;
  };
  T->DeleteTab(0);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(T->Tabs()->Count(), 2);
  T->OnTabDelete = nullptr;

  // A double click closes the tab under the cursor only when asked to.
  int closing = 0;
  T->OnClosePageClick = [&](TObject* S) {
    EXPECT_EQ(S, T);
    ++closing;
  };
  Repaint();
  TPoint m = Middle(0);
  ClickAt(T, m.X, m.Y);
  ClickAt(T, m.X, m.Y);
  EXPECT_EQ(T->Tabs()->Count(), 2);
  T->SetDblClickCloseTab(true);
  ClickAt(T, m.X, m.Y);
  ClickAt(T, m.X, m.Y);
  EXPECT_EQ(closing, 1);
  ASSERT_EQ(T->Tabs()->Count(), 1);
  EXPECT_EQ(T->Tabs()->Strings(0), u"C");
  EXPECT_EQ(T->ActiveTab(), 0);
}

TEST_F(Tabs, CutCaptionShowsWholeAsTooltip) {
  const WideString wide = WideCaption(150);
  T->AddTab(wide);
  T->AddTab(u"Short");
  Show();
  EXPECT_EQ(T->TabWidth(0), 120);
  EXPECT_EQ(T->TabRects()[0].Width(), 120);
  // The ellipsis keeps the text inside the tab less its 8-pixel margins.
  const TRect r0 = T->TabRects()[0];
  for (int x = r0.Right - 8; x < r0.Right; ++x) EXPECT_EQ(At(T, x, 14), Blue) << x;
  struct Row {
    int Slot;
    LRESULT Result;
    WideString Hint;
  } rows[] = {{0, 0, wide}, {1, 1, u""}};
  for (const Row& r : rows) {
    const TPoint m = Middle(r.Slot);
    MoveTo(T, m.X, m.Y);
    THintInfo info;
    info.HintStr = u"";
    EXPECT_EQ(T->Perform(CM_HINTSHOW, 0, reinterpret_cast<LPARAM>(&info)), r.Result) << r.Slot;
    EXPECT_EQ(info.HintStr, r.Hint) << r.Slot;
    if (r.Result == 0) EXPECT_EQ(info.CursorRect, T->TabRects()[static_cast<size_t>(r.Slot)]);
  }
}

TEST(TabSkinParts, WhichPartIsTheFrame) {
  TSkinFolder skin;
  skin.Picture("p.bmp", 10, 10, [](int, int) { return Grey; });
  auto states = [](int N) {
    std::string s;
    for (int i = 0; i < N; ++i) s += State(0, 0, 10, 10);
    return s;
  };
  struct Row {
    const char* Name;
    std::string Parts;
    int TabPart, FramePart;  // part ids, -1 for none
  } rows[] = {
      {"A", "<Part id='0'>" + states(3) + "</Part><Part id='1'>" + states(1) + "</Part>", 0, 1},
      {"B", "<Part id='0'>" + states(3) + "</Part><Part id='1' Name='Frame'>" + states(3) + "</Part>", 0, 1},
      {"C", "<Part id='0'>" + states(3) + "</Part><Part id='1'>" + states(3) + "</Part>", 1, 0},
      {"D", "<Part id='0'>" + states(2) + "</Part><Part id='1'>" + states(3) + "</Part>", 1, 0},
      {"E", "<Part id='0'>" + states(3) + "</Part>", -1, 0},
  };
  for (const Row& r : rows)
    skin.File(r.Name, std::string("<Item name='") + r.Name + "'><graphic name='p.bmp'/>" + r.Parts + "</Item>");
  TZNTabControl t(nullptr);
  for (const Row& r : rows) {
    t.SetSkinName(Utf8ToWide(r.Name));
    ASSERT_TRUE(t.SkinItem()) << r.Name;
    EXPECT_EQ(t.TabPart() ? t.TabPart()->Id : -1, r.TabPart) << r.Name;
    EXPECT_EQ(t.FramePart() ? t.FramePart()->Id : -1, r.FramePart) << r.Name;
  }
}

}  // namespace
