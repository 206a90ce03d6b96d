// The skinned tree view, hot-key field and scroll box: their borders in the
// skin's colour on the screen and when printed, click expansion, item
// heights, check boxes without a new window, and the scroll box's paint and
// scroll events.
#include <gtest/gtest.h>

#include "FTControl/ZNComCtrls.h"
#include "platform/rtl/Clock.h"
#include "tests/FTControl/controls/ControlKit.h"

using namespace fttest;

namespace {

// The two edge colours tell which skin item a control took its border from. The tests expect
// TreeEdge on the tree view, which has an item of its own here, and DefaultEdge on the hot-key
// field and the scroll box, which have none. If the two were equal, a control that read the wrong
// item would still pass.
constexpr COLORREF TreeEdge = RGB(200, 0, 0), DefaultEdge = RGB(0, 0, 200);

// Each test puts its first controls on the borderless form F and calls F->Done() before it reads
// the screen or sends messages. WindowAt counts from the window's own corner, border included, so
// in a control 150 wide the columns 0 and 149 are border.
class SkinnedComCtrls : public ::testing::Test {
protected:
  void SetUp() override {
    // The values are hexadecimal with blue in the highest colour byte and red in the lowest:
    // $00C80000 is blue 200, equal to DefaultEdge, and $000000C8 is red 200, equal to TreeEdge.
    // Both files must be on disk before LoadSkinFile reads them.
    Skin.File("Default", "<Item name='Default' BorderColor='$00C80000'/>");
    Skin.File("TreeView", "<Item name='TreeView' BorderColor='$000000C8'/>");
    SkinEngine->LoadSkinFile(u"Default");
    SkinEngine->LoadSkinFile(u"TreeView");
    F = new TTestForm(Bounds(60, 60, 420, 320));
    F->SetBorderStyle(bsNone);
  }
  void TearDown() override {
    // The controls were made with F as their owner, so deleting F deletes them too.
    delete F;
    Pump();
  }
  template <class T>
  T* Add(int X, int Y, int W, int H) {
    T* c = new T(F);
    c->SetParent(F);
    c->SetBounds(X, Y, W, H);
    return c;
  }
  static void Shot(TWinControl* C, const std::string& Name) {
    // GetWindowRect gives the outer rectangle in screen coordinates, so the picture keeps the
    // border that a client rectangle would cut off.
    RECT r;
    GetWindowRect(C->Handle(), &r);
    fotwin::Headless()->SaveScreenshot(OutPath(Name), &r);
  }
  TSkinFolder Skin;
  TTestForm* F = nullptr;
};

TEST_F(SkinnedComCtrls, TreeBorderIsOnePixelOfTheSkinColourOnScreenAndWhenPrinted) {
  auto* t = Add<TZNTreeView>(10, 10, 150, 120);
  t->Items()->Add(nullptr, u"相册");
  F->Done();
  EXPECT_FALSE(t->Ctl3D());
  EXPECT_FALSE(t->ParentCtl3D());
  EXPECT_EQ(t->BorderColor(), static_cast<TColor>(TreeEdge));
  EXPECT_EQ(WindowAt(t, 0, 60), TreeEdge);
  EXPECT_EQ(WindowAt(t, 149, 60), TreeEdge);
  EXPECT_NE(WindowAt(t, 1, 60), TreeEdge) << "one pixel only";
  // One border pixel on the left and one on the right: 150 - 2 = 148.
  EXPECT_EQ(t->ClientWidth(), 148);
  Shot(t, "zn-treeview.png");

  // Printed with its frame, the border is drawn round the control's colour.
  t->SetColor(static_cast<TColor>(RGB(0, 255, 0)));
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  // The bitmap is made from the screen's DC. A new memory DC holds a monochrome bitmap of one
  // pixel, and a bitmap compatible with that could not hold the colours compared below.
  HBITMAP bmp = CreateCompatibleBitmap(screen, 150, 120);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(mem, bmp);
  SendMessageW(t->Handle(), WM_PRINT, reinterpret_cast<WPARAM>(mem), PRF_NONCLIENT | PRF_CLIENT | PRF_ERASEBKGND);
  EXPECT_EQ(GetPixel(mem, 0, 50), TreeEdge);
  EXPECT_EQ(GetPixel(mem, 75, 119), TreeEdge);
  EXPECT_EQ(GetPixel(mem, 1, 50), RGB(0, 255, 0));
  // The old bitmap goes back first, because DeleteObject fails on a bitmap that is still selected
  // into a DC.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
}

TEST_F(SkinnedComCtrls, ClickExpandTogglesTheClickedNodeOnce) {
  auto* t = Add<TZNTreeView>(10, 10, 200, 200);
  TTreeNode* a = t->Items()->Add(nullptr, u"文件夹");
  t->Items()->AddChild(a, u"子文件夹");
  TTreeNode* b = t->Items()->Add(a, u"另一个");
  t->Items()->AddChild(b, u"子");
  t->SetReadOnly(true);  // a second click on the label would edit it
  F->Done();
  // DisplayRect(true) gives the label alone and false the whole row, so the middle of this
  // rectangle is clear of the expand button.
  const TRect label = a->DisplayRect(true);
  const TPoint mid((label.Left + label.Right) / 2, (label.Top + label.Bottom) / 2);
  // Clicks far enough apart never make a double click.
  TVirtualClockScope clock;
  auto click = [&](int X, int Y) {
    ClickAt(t, X, Y);
    AdvanceClock(2000);
  };

  click(mid.X, mid.Y);
  EXPECT_FALSE(a->Expanded()) << "without ClickExpand a click only selects";
  EXPECT_TRUE(a->Selected());

  t->SetClickExpand(true);
  // A click handled twice would expand the node and collapse it again, and the next check would
  // fail.
  click(mid.X, mid.Y);
  EXPECT_TRUE(a->Expanded());
  click(mid.X, mid.Y);
  EXPECT_FALSE(a->Expanded());

  // The expand button toggles by itself; ClickExpand must not undo it.
  const TRect row = b->DisplayRect(false);
  const TRect text = b->DisplayRect(true);
  int buttonX = -1;
  // Walks from the row's left end towards the label and stops at the first column that hit-tests
  // as the button. If there is none, buttonX stays -1 and the assertion ends the test before the
  // click.
  for (int x = row.Left; x < text.Left; ++x)
    if (t->GetHitTestInfoAt(x, (row.Top + row.Bottom) / 2) & htOnButton) {
      buttonX = x;
      break;
    }
  ASSERT_GE(buttonX, 0) << "the node shows an expand button";
  click(buttonX, (row.Top + row.Bottom) / 2);
  EXPECT_TRUE(b->Expanded());
}

TEST_F(SkinnedComCtrls, ItemHeightMinusOneKeepsTheSystemHeight) {
  auto* plain = Add<TTreeView>(10, 10, 100, 100);
  auto* t = Add<TZNTreeView>(120, 10, 100, 100);
  F->Done();
  // The plain tree view supplies the expected height, so no number that depends on the system's
  // font stands in the test.
  const LRESULT system = SendMessageW(plain->Handle(), TVM_GETITEMHEIGHT, 0, 0);
  EXPECT_GT(system, 0);
  EXPECT_EQ(t->ItemHeight(), -1);
  EXPECT_EQ(SendMessageW(t->Handle(), TVM_GETITEMHEIGHT, 0, 0), system);
  // 30 and 24 are even on purpose of the control's rule: without TVS_NONEVENHEIGHT a tree view
  // rounds an odd height down, so an odd value would not read back unchanged.
  t->SetItemHeight(30);
  EXPECT_EQ(SendMessageW(t->Handle(), TVM_GETITEMHEIGHT, 0, 0), 30);
  t->SetItemHeight(-1);
  EXPECT_EQ(SendMessageW(t->Handle(), TVM_GETITEMHEIGHT, 0, 0), system);
  // The height set before the window is given to it when it is made.
  auto* later = new TZNTreeView(F);
  later->SetItemHeight(24);
  later->SetParent(F);
  EXPECT_EQ(SendMessageW(later->Handle(), TVM_GETITEMHEIGHT, 0, 0), 24);
}

TEST_F(SkinnedComCtrls, CheckboxesSwitchTheStyleOnTheSameWindow) {
  auto* t = Add<TZNTreeView>(10, 10, 150, 100);
  TTreeNode* n = t->Items()->Add(nullptr, u"项");
  F->Done();
  // An equal handle afterwards shows that the style changed in place; a window made anew would
  // have another one.
  HWND before = t->Handle();
  t->SetCheckboxes(true);
  EXPECT_EQ(t->Handle(), before);
  EXPECT_TRUE(GetWindowLongPtrW(before, GWL_STYLE) & TVS_CHECKBOXES);
  EXPECT_EQ(n->Text(), u"项");
  t->SetCheckboxes(false);
  EXPECT_FALSE(GetWindowLongPtrW(before, GWL_STYLE) & TVS_CHECKBOXES);
  // Set before the window: part of its creation.
  auto* c = new TZNTreeView(F);
  c->SetCheckboxes(true);
  c->SetParent(F);
  EXPECT_TRUE(GetWindowLongPtrW(c->Handle(), GWL_STYLE) & TVS_CHECKBOXES);
}

TEST_F(SkinnedComCtrls, HotKeyWithCtl3DShowsTwoPixelsSkinOutsideControlInside) {
  auto* h = Add<TZNHotKey>(10, 10, 120, 22);
  h->SetColor(static_cast<TColor>(RGB(255, 255, 0)));
  F->Done();
  EXPECT_TRUE(h->Ctl3D());
  EXPECT_TRUE(GetWindowLongPtrW(h->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  EXPECT_FALSE(GetWindowLongPtrW(h->Handle(), GWL_STYLE) & WS_BORDER);
  EXPECT_EQ(WindowAt(h, 0, 10), DefaultEdge) << "outer line: the skin's colour";
  EXPECT_EQ(WindowAt(h, 1, 10), RGB(255, 255, 0)) << "inner line: the control's colour";
  // The field is 22 high, so row 21 is the outer line at the bottom and row 20 the inner one.
  EXPECT_EQ(WindowAt(h, 60, 21), DefaultEdge);
  EXPECT_EQ(WindowAt(h, 60, 20), RGB(255, 255, 0));
  Shot(h, "zn-hotkey.png");

  // Flat: a plain one-pixel border; none: no frame, a new window each time.
  HWND first = h->Handle();
  h->SetCtl3D(false);
  EXPECT_NE(h->Handle(), first);
  EXPECT_TRUE(GetWindowLongPtrW(h->Handle(), GWL_STYLE) & WS_BORDER);
  EXPECT_FALSE(GetWindowLongPtrW(h->Handle(), GWL_EXSTYLE) & WS_EX_CLIENTEDGE);
  // The handle is read again after each change, because the earlier one no longer names the
  // control's window.
  HWND second = h->Handle();
  h->SetBorderStyle(bsNone);
  EXPECT_NE(h->Handle(), second);
  EXPECT_FALSE(GetWindowLongPtrW(h->Handle(), GWL_STYLE) & WS_BORDER);
  EXPECT_EQ(h->ClientWidth(), 120);
}

TEST_F(SkinnedComCtrls, ScrollBoxPaintsThroughOnPaintAndScrollsOncePerMessage) {
  auto* s = Add<TZNScrollBox>(10, 10, 200, 100);
  EXPECT_EQ(s->BorderColor(), static_cast<TColor>(DefaultEdge));
  int paints = 0, scrolls = 0;
  s->OnPaint = [&](TObject*) {
    ++paints;
    s->Canvas()->Brush()->SetColor(static_cast<TColor>(RGB(0, 200, 0)));
    s->Canvas()->FillRect(TRect(0, 0, 40, 40));
  };
  s->OnScroll = [&](TObject*) { ++scrolls; };
  auto* inner = new TCustomControl(F);
  inner->SetParent(s);
  inner->SetBounds(0, 200, 50, 50);  // below the view: a vertical range
  F->Done();
  EXPECT_GT(paints, 0);
  EXPECT_EQ(At(s, 20, 20), RGB(0, 200, 0));
  EXPECT_EQ(WindowAt(s, 0, 50), DefaultEdge);
  EXPECT_TRUE(GetWindowLongPtrW(s->Handle(), GWL_STYLE) & WS_BORDER) << "Ctl3D off: the flat border";
  Shot(s, "zn-scrollbox.png");

  SendMessageW(s->Handle(), WM_VSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(scrolls, 1);
  // The position starts at 0, so one line down leaves it at exactly one Increment.
  EXPECT_EQ(s->VertScrollBar()->Position(), s->VertScrollBar()->Increment());
  SendMessageW(s->Handle(), WM_VSCROLL, SB_PAGEDOWN, 0);
  // The content is 50 wide in a box of 200, so there is nothing to scroll sideways, yet the
  // message counts: one line, one page and this one make 3. SB_LINEDOWN has the same value as
  // SB_LINERIGHT.
  SendMessageW(s->Handle(), WM_HSCROLL, SB_LINEDOWN, 0);
  EXPECT_EQ(scrolls, 3);

  HWND before = s->Handle();
  s->SetBorderStyle(bsNone);
  EXPECT_NE(s->Handle(), before) << "a new border makes the window anew";
  EXPECT_FALSE(GetWindowLongPtrW(s->Handle(), GWL_STYLE) & WS_BORDER);
  SendMessageW(s->Handle(), WM_VSCROLL, SB_LINEUP, 0);
  EXPECT_EQ(scrolls, 4) << "the new window reports too";
}

}  // namespace
