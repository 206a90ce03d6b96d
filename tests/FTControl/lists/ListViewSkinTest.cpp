// The list view's skinned parts and additions: group ids, the header drawn
// from "ListViewHeader" with hot and pressed columns, the border colour, the
// transparent mode, the progress column, the label over an empty list and
// the busy animation.
#include "tests/FTControl/lists/ListTestKit.h"

using namespace liststest;

namespace {

// The using declaration makes HeaderColumnAtX public, so the test can call it directly with chosen
// x values.
class TOpenListView : public TZNListView {
public:
  using TZNListView::TZNListView;
  using TZNCustomListView::HeaderColumnAtX;
};

class ListViewSkin : public TListFixture {
protected:
  // Reads the finished screen at a client point of the window, so it sees what is really shown
  // there, including a parent showing through.
  COLORREF Pixel(HWND Wnd, int X, int Y) {
    POINT p{X, Y};
    ClientToScreen(Wnd, &p);
    return fotwin::Headless()->ScreenPixel(p.x, p.y);
  }
};

}  // namespace

TEST_F(ListViewSkin, GroupsTakeTheSmallestFreeId) {
  Make();
  View->SetGroupView(true);
  TZNListGroup* g0 = View->Groups()->Add();
  TZNListGroup* g1 = View->Groups()->Add();
  TZNListGroup* g2 = View->Groups()->Add();
  EXPECT_EQ(g0->GroupID(), 0);
  EXPECT_EQ(g1->GroupID(), 1);
  EXPECT_EQ(g2->GroupID(), 2);
  EXPECT_EQ(SendMessageW(H(), LVM_GETGROUPCOUNT, 0, 0), 3);
  // Deleting the object also removes the group from the control and frees id 1. The next group
  // takes that gap instead of 3.
  delete g1;
  EXPECT_FALSE(SendMessageW(H(), LVM_HASGROUP, 1, 0));
  TZNListGroup* again = View->Groups()->Add();
  EXPECT_EQ(again->GroupID(), 1);
  // Id 0 belongs to g0, so the call changes nothing and g2 keeps 2.
  g2->SetGroupID(0);
  EXPECT_EQ(g2->GroupID(), 2) << "an id another group has is ignored";
  g2->SetHeader(u"第二组");
  // Items keep their groups when the groups are sent again.
  TZNListItem* it = Add(u"a");
  it->SetGroupID(2);
  // Changing a header after the item has joined group 2 is what could lose the membership; the
  // control is then asked which group the item is in.
  g0->SetHeader(u"第零组");
  LVITEMW li;
  li.mask = LVIF_GROUPID;
  li.iItem = 0;
  SendMessageW(H(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&li));
  EXPECT_EQ(li.iGroupId, 2);
  WideChar buf[32] = {};
  LVGROUP g;
  g.mask = LVGF_HEADER;
  g.pszHeader = buf;
  g.cchHeader = 32;
  // The group is addressed by its id, 2, not by its position, and the control fills the caller's
  // buffer.
  SendMessageW(H(), LVM_GETGROUPINFO, 2, reinterpret_cast<LPARAM>(&g));
  EXPECT_EQ(WideString(buf), u"第二组");
}

TEST_F(ListViewSkin, HeaderIsDrawnFromTheSkinWithHotColumnAndItsHeight) {
  auto* v = Make<TOpenListView>();
  AddColumns({80, 80, 80});
  Add(u"a", {u"b", u"c"});
  Pump();
  HWND header = v->HeaderHandle();
  ASSERT_NE(header, nullptr);
  RECT hr;
  GetClientRect(header, &hr);
  // State 0 of the first part is the header's normal look, whose image height the header window
  // must have.
  TSkinItemState* normal = TSkinItemPart::GetStateSafe(v->HeaderSkinItem()->GetPartByIndex(0), 0);
  ASSERT_NE(normal, nullptr);
  EXPECT_EQ(hr.bottom, normal->GetHeight()) << "the header takes the skin's height";
  // Column under x: a boundary belongs to the left column.
  struct TCase {
    int X, Column;
  } cases[] = {{0, 0}, {79, 0}, {80, 0}, {81, 1}, {160, 1}, {161, 2}, {240, 2}, {241, -1}};
  for (auto& c : cases) EXPECT_EQ(v->HeaderColumnAtX(c.X), c.Column) << c.X;
  // x = 120 lies in the middle of column 1. This colour is taken before the pointer arrives and
  // serves as the reference for both later samples.
  COLORREF cold = Pixel(header, 120, 3);
  RECT wr;
  GetWindowRect(header, &wr);
  fotwin::InputMouseMove(wr.left + 120, wr.top + 5);
  Pump();
  EXPECT_EQ(v->HotHeaderColumn(), 1);
  UpdateWindow(header);
  COLORREF hot = Pixel(header, 120, 3);
  EXPECT_NE(hot, cold) << "the hot column shows the skin's hot state";
  // x = 40 is in column 0, which must keep its normal look while its neighbour is hot.
  EXPECT_EQ(Pixel(header, 40, 3), cold);
  fotwin::InputMouseMove(wr.left + 120, wr.bottom + 60);
  Pump();
  EXPECT_EQ(v->HotHeaderColumn(), -1);
  fotwin::Headless()->SaveScreenshot(OutPath("listview-header.png"), &wr);
  // Without the owner drawing the header is the control's own.
  v->SetOwnerDrawHeader(false);
  fotwin::InputMouseMove(wr.left + 120, wr.top + 5);
  Pump();
  EXPECT_EQ(v->HotHeaderColumn(), -1);
}

TEST_F(ListViewSkin, BorderColourAndTransparentBackground) {
  Make(vsReport, false);
  Form->SetColor(clYellow);
  Form->Done();
  Pump();
  // The skin's border colour frames the window.
  RECT wr;
  GetWindowRect(H(), &wr);
  // The first pixel column of the window is border and not client area, so it is read by screen
  // position instead of through Pixel.
  EXPECT_EQ(fotwin::Headless()->ScreenPixel(wr.left, wr.top + 20), ColorToRGB(View->BorderColor()));
  EXPECT_NE(View->BorderColor(), clNone);
  View->SetTransparent(true);
  // Red is set while the view is transparent and must not show yet: the control's own background
  // stays CLR_NONE and the form's yellow is seen. Once transparency is off, the remembered red
  // appears.
  View->SetColor(clRed);
  View->Invalidate();
  UpdateWindow(H());
  EXPECT_EQ(SendMessageW(H(), LVM_GETBKCOLOR, 0, 0), static_cast<LRESULT>(CLR_NONE));
  EXPECT_EQ(Pixel(H(), 150, 150), ColorToRGB(clYellow)) << "the parent shows through";
  View->SetTransparent(false);
  View->Invalidate();
  UpdateWindow(H());
  EXPECT_EQ(Pixel(H(), 150, 150), ColorToRGB(clRed));
}

TEST_F(ListViewSkin, ProgressColumnDrawsNumbersAsBarsAndTextAsText) {
  Make(vsReport, true, Bounds(10, 10, 380, 200));
  // There are no columns yet, so column 0 is refused and the property stays at -1. The real choice
  // is made after the columns are added.
  View->SetProgressColumn(0);
  EXPECT_EQ(View->ProgressColumn(), -1);
  AddColumns({80, 200});
  View->SetSkin(u"ProgressBar", 0);
  ASSERT_NE(View->ProgressSkinPart(), nullptr);
  View->SetProgressColumn(1);
  Add(u"full", {u"100%"});
  Add(u"empty", {u"0"});
  Add(u"words", {u"abc"});
  View->Invalidate();
  UpdateWindow(H());
  RECT rows[3];
  for (int i = 0; i < 3; ++i) {
    // LVM_GETSUBITEMRECT reads its question from the rectangle: top holds the subitem, left the
    // part wanted. The answer overwrites both, so they are set anew for each row.
    rows[i].top = 1;
    rows[i].left = LVIR_BOUNDS;
    SendMessageW(H(), LVM_GETSUBITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&rows[i]));
  }
  // Samples 6 pixels in from the cell's right end at half the row's height. A bar at 100% reaches
  // that far and one at 0 does not; the short word "abc" leaves the plain background there.
  auto at = [&](int Row) { return Pixel(H(), rows[Row].right - 6, (rows[Row].top + rows[Row].bottom) / 2); };
  COLORREF full = at(0), empty = at(1), words = at(2);
  EXPECT_NE(full, empty) << "a full bar reaches the cell's right end";
  EXPECT_NE(full, ColorToRGB(clWindow));
  EXPECT_EQ(words, ColorToRGB(clWindow)) << "a text that is no number is drawn as text";
  RECT wr;
  GetWindowRect(H(), &wr);
  fotwin::Headless()->SaveScreenshot(OutPath("listview-progress.png"), &wr);
}

TEST_F(ListViewSkin, EmptyLabelSitsAtAQuarterOfTheFreeHeight) {
  Make(vsIcon, true, Bounds(10, 10, 300, 200));
  View->SetEmptyText(u"");
  EXPECT_EQ(View->EmptyLabel(), nullptr) << "an empty text makes no label";
  int clicks = 0;
  // The handler and the visibility are set before any label exists, and the label made by the
  // later text must still take them up.
  View->SetOnEmptyLabelClick([&](TObject*) { ++clicks; });
  View->SetEmptyLabelVisible(true);
  View->SetEmptyText(u"这里还没有照片");
  TPhotoLabel* l = View->EmptyLabel();
  ASSERT_NE(l, nullptr);
  EXPECT_GT(l->Width(), 0);
  EXPECT_EQ(l->Left(), (View->Width() - l->Width()) / 2);
  // For a label 20 high in a view of 200 the top is (200 - 20) / 4 = 45; at a height of 300 it
  // moves to 70.
  EXPECT_EQ(l->Top(), (View->Height() - l->Height()) / 4);
  EXPECT_EQ(l->Cursor(), crHandPoint);
  EXPECT_TRUE(l->Font()->Style() & fsUnderline);
  // TColor keeps blue in the high byte, so 0xFF0000 is blue and, with the underline and the hand
  // cursor, makes the label look like a link.
  EXPECT_EQ(l->Font()->Color(), static_cast<TColor>(0xFF0000));
  View->SetHeight(300);
  EXPECT_EQ(l->Top(), (300 - l->Height()) / 4) << "placed again on resize";
  ClickAt(View, l->Left() + 3, l->Top() + 3);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ListViewSkin, BusyAnimationShowsTheFolderSearchClipCentred) {
  Make(vsIcon, true, Bounds(10, 10, 300, 200));
  View->SetShowAnimate(true);
  TAnimate* a = View->Animate();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->CommonAVI(), aviFindFolder);
  EXPECT_TRUE(a->Active());
  EXPECT_TRUE(a->Visible());
  EXPECT_EQ(a->Left(), (View->Width() - a->Width()) / 2);
  // Unlike the empty label, the animation is centred vertically as well.
  EXPECT_EQ(a->Top(), (View->Height() - a->Height()) / 2);
  View->SetShowAnimate(false);
  EXPECT_FALSE(a->Active());
  EXPECT_FALSE(a->Visible());
  View->SetShowAnimate(true);
  // Hiding only stops the animation and makes it invisible, so showing it again finds the same
  // object, and a pointer from Animate stays good in between.
  EXPECT_EQ(View->Animate(), a) << "made once";
}

TEST_F(ListViewSkin, WorkAreasReachTheControl) {
  Make(vsIcon);
  View->SetShowWorkAreas(true);
  TZNWorkArea* w = View->WorkAreas()->Add();
  w->SetRect(TRect(0, 0, 140, 180));
  w->SetDisplayName(u"左");
  View->WorkAreas()->Add()->SetRect(TRect(150, 0, 290, 180));
  EXPECT_EQ(SendMessageW(H(), LVM_GETNUMBEROFWORKAREAS, 0, 0) >= 0, true);
  UINT n = 0;
  // The number of areas comes back through the pointer in lParam, not as the message's result, so
  // n is what gets compared.
  SendMessageW(H(), LVM_GETNUMBEROFWORKAREAS, 0, reinterpret_cast<LPARAM>(&n));
  EXPECT_EQ(n, 2u);
  DWORD ex = static_cast<DWORD>(SendMessageW(H(), LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  // The extended style must be on as well, since it is what has the control arrange its icons by
  // work area.
  EXPECT_TRUE(ex & LVS_EX_MULTIWORKAREAS);
}
