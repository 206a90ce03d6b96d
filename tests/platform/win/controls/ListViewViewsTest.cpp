// "SysListView32" views: its header child (announced, laid out at a
// proposed height, sized and dragged by the user), groups with both record
// sizes, work areas, insert-mark hit tests, tooltips for info and cut
// labels, and the views switched live.
#include <algorithm>

#include "tests/platform/win/controls/ListViewHarness.h"

using namespace ctltest;

namespace {

class ListViewViews : public TListViewTest {};

// Messages of a subclassed list view or header.
struct TWatch {
  WNDPROC Previous = nullptr;
  std::vector<std::pair<UINT, WPARAM>> Seen;
  int ProposedHeight = 0;  // written into HDM_LAYOUT's window position
};
TWatch gList, gHeader;

LRESULT WatchHeader(HWND W, UINT M, WPARAM Wp, LPARAM Lp) {
  gHeader.Seen.push_back({M, Wp});
  if (M == HDM_LAYOUT && gHeader.ProposedHeight) reinterpret_cast<HDLAYOUT*>(Lp)->pwpos->cy = gHeader.ProposedHeight;
  return CallWindowProcW(gHeader.Previous, W, M, Wp, Lp);
}

// A class whose procedure sees a list view's messages from its creation on,
// as a component class that subclasses at creation does.
LRESULT WatchFromStart(HWND W, UINT M, WPARAM Wp, LPARAM Lp) {
  static WNDPROC real = [] {
    WNDCLASSW c;
    GetClassInfoW(nullptr, WC_LISTVIEW, &c);
    return c.lpfnWndProc;
  }();
  gList.Seen.push_back({M, Wp});
  return CallWindowProcW(real, W, M, Wp, Lp);
}

TEST_F(ListViewViews, TheHeaderIsAChildAnnouncedAndLaidOutAtAProposedHeight) {
  WNDCLASSW c;
  GetClassInfoW(nullptr, WC_LISTVIEW, &c);
  c.lpfnWndProc = &WatchFromStart;
  c.lpszClassName = u"WatchedListView";
  RegisterClassW(&c);
  gList = TWatch();
  Lv = CreateWindowExW(0, u"WatchedListView", u"", WS_CHILD | WS_VISIBLE | LVS_REPORT, 10, 10, 300, 200, Host.Wnd,
                       nullptr, nullptr, nullptr);
  ASSERT_NE(Lv, nullptr);
  HWND header = reinterpret_cast<HWND>(SendMessageW(Lv, LVM_GETHEADER, 0, 0));
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(GetParent(header), Lv);
  EXPECT_EQ(GetClassName(header), WideString(WC_HEADER));
  auto announced = std::find_if(gList.Seen.begin(), gList.Seen.end(), [](auto& s) {
    return s.first == WM_PARENTNOTIFY && LOWORD(s.second) == WM_CREATE;
  });
  EXPECT_NE(announced, gList.Seen.end());
  Column(u"Name", 100);
  Add(u"first");

  // A subclass of the header proposes its own height; the header keeps it
  // and the rows start below it.
  gHeader = TWatch();
  gHeader.ProposedHeight = 37;
  gHeader.Previous =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(header, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchHeader)));
  SetWindowPos(Lv, nullptr, 0, 0, 310, 200, SWP_NOMOVE | SWP_NOZORDER);
  RECT hr;
  GetWindowRect(header, &hr);
  EXPECT_EQ(hr.bottom - hr.top, 37);
  EXPECT_EQ(ItemRect(0).top, 37);
  // Without a column header the rows start at the top.
  SetWindowLongPtrW(Lv, GWL_STYLE, GetWindowLongPtrW(Lv, GWL_STYLE) | LVS_NOCOLUMNHEADER);
  EXPECT_FALSE(IsWindowVisible(header));
  EXPECT_EQ(ItemRect(0).top, 0);
  // Other views hide it too.
  SetWindowLongPtrW(Lv, GWL_STYLE, (GetWindowLongPtrW(Lv, GWL_STYLE) & ~(LVS_NOCOLUMNHEADER | LVS_TYPEMASK)) | LVS_LIST);
  EXPECT_FALSE(IsWindowVisible(header));
  SetWindowLongPtrW(header, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gHeader.Previous));
}

TEST_F(ListViewViews, UserSizesAndDragsColumnsThroughTheHeader) {
  Make(LVS_REPORT, 400, 200, LVS_EX_HEADERDRAGDROP);
  Column(u"Name", 100);
  Column(u"Size", 80);
  Column(u"Date", 60);
  Add(u"a.jpg", 0, {u"10", u"2009"});
  HWND header = reinterpret_cast<HWND>(SendMessageW(Lv, LVM_GETHEADER, 0, 0));
  EXPECT_TRUE(GetWindowLongPtrW(header, GWL_STYLE) & HDS_DRAGDROP);
  Pump();
  Host.Notes.clear();
  // Size the first column from its divider: the header's notifications
  // reach the list's parent, the column and the sub-item cells follow.
  MoveTo(header, 100, 8);
  Pump();
  fotwin::InputMouseButton(0, true);
  Pump();
  MoveTo(header, 130, 8);
  Pump();
  fotwin::InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(SendMessageW(Lv, LVM_GETCOLUMNWIDTH, 0, 0), 130);
  std::vector<UINT> fromHeader = Host.Codes(header);
  EXPECT_NE(std::find(fromHeader.begin(), fromHeader.end(), HDN_BEGINTRACKW), fromHeader.end());
  EXPECT_NE(std::find(fromHeader.begin(), fromHeader.end(), HDN_ENDTRACKW), fromHeader.end());
  RECT sub{LVIR_BOUNDS, 1, 0, 0};
  ASSERT_TRUE(SendMessageW(Lv, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&sub)));
  EXPECT_EQ(sub.left, 130);

  // Drag "Name" behind "Date": the order array and the cells follow, the
  // header gives the mouse back.
  gHeader = TWatch();
  gHeader.Previous =
      reinterpret_cast<WNDPROC>(SetWindowLongPtrW(header, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WatchHeader)));
  AdvanceClock(1000);
  MoveTo(header, 40, 8);
  Pump();
  fotwin::InputMouseButton(0, true);
  Pump();
  for (int x : {60, 200, 260}) {
    MoveTo(header, x, 8);
    Pump();
  }
  fotwin::InputMouseButton(0, false);
  Pump();
  int order[3] = {};
  ASSERT_TRUE(SendMessageW(Lv, LVM_GETCOLUMNORDERARRAY, 3, reinterpret_cast<LPARAM>(order)));
  EXPECT_EQ(std::vector<int>(order, order + 3), (std::vector<int>{1, 2, 0}));
  sub = RECT{LVIR_BOUNDS, 1, 0, 0};
  ASSERT_TRUE(SendMessageW(Lv, LVM_GETSUBITEMRECT, 0, reinterpret_cast<LPARAM>(&sub)));
  EXPECT_EQ(sub.left, 0);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_NE(std::find_if(gHeader.Seen.begin(), gHeader.Seen.end(), [](auto& s) { return s.first == WM_CAPTURECHANGED; }),
            gHeader.Seen.end());
  EXPECT_EQ(Host.Count(HDN_ENDDRAG), 1u);
  SetWindowLongPtrW(header, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(gHeader.Previous));

  // A click on a column header is a column click of the list.
  AdvanceClock(1000);
  Host.Notes.clear();
  Click(header, 30, 8);
  const TNote* col = Host.Last(LVN_COLUMNCLICK);
  ASSERT_NE(col, nullptr);
  EXPECT_EQ(col->As<NMLISTVIEW>().iSubItem, 1);
  // Without sort headers there are no buttons to click.
  SetWindowLongPtrW(Lv, GWL_STYLE, GetWindowLongPtrW(Lv, GWL_STYLE) | LVS_NOSORTHEADER);
  EXPECT_FALSE(GetWindowLongPtrW(header, GWL_STYLE) & HDS_BUTTONS);
}

TEST_F(ListViewViews, GroupsArrangeTheReport) {
  Make(LVS_REPORT, 300, 300);
  Column(u"Name", 150);
  for (int i = 0; i < 6; ++i) Add(WideString(1, static_cast<WideChar>(u'a' + i)));
  // Group 10 holds 1 and 4, group 20 holds 0, 2 and 5; item 3 has none.
  struct TPut {
    int Item, Group;
  };
  for (TPut p : {TPut{1, 10}, TPut{4, 10}, TPut{0, 20}, TPut{2, 20}, TPut{5, 20}}) {
    LVITEMW it;
    it.mask = LVIF_GROUPID;
    it.iItem = p.Item;
    it.iGroupId = p.Group;
    ASSERT_TRUE(SendMessageW(Lv, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  }
  LVGROUP g;
  g.mask = LVGF_HEADER | LVGF_GROUPID | LVGF_STATE | LVGF_ALIGN;
  g.pszHeader = const_cast<WideChar*>(u"图片");
  g.iGroupId = 10;
  g.uAlign = LVGA_HEADER_LEFT;
  EXPECT_EQ(SendMessageW(Lv, LVM_INSERTGROUP, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&g)), 0);
  // The first version's record, as older callers pass it.
  LVGROUP old;
  old.cbSize = LVGROUP_V5_SIZE;
  old.mask = LVGF_HEADER | LVGF_GROUPID;
  old.pszHeader = const_cast<WideChar*>(u"Videos");
  old.iGroupId = 20;
  EXPECT_EQ(SendMessageW(Lv, LVM_INSERTGROUP, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&old)), 1);
  // A taken id and a wrong size are refused.
  EXPECT_EQ(SendMessageW(Lv, LVM_INSERTGROUP, 0, reinterpret_cast<LPARAM>(&old)), -1);
  LVGROUP bad = g;
  bad.cbSize = 96;
  bad.iGroupId = 30;
  EXPECT_EQ(SendMessageW(Lv, LVM_INSERTGROUP, 0, reinterpret_cast<LPARAM>(&bad)), -1);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETGROUPCOUNT, 0, 0), 2);

  EXPECT_EQ(SendMessageW(Lv, LVM_ENABLEGROUPVIEW, TRUE, 0), 1);
  EXPECT_EQ(SendMessageW(Lv, LVM_ENABLEGROUPVIEW, TRUE, 0), 0);
  EXPECT_TRUE(SendMessageW(Lv, LVM_ISGROUPVIEWENABLED, 0, 0));
  // Rows in group order: 1, 4 under the first header, then 0, 2, 5.
  auto top = [&](int I) { return ItemRect(I).top; };
  EXPECT_LT(top(1), top(4));
  EXPECT_LT(top(4), top(0));
  EXPECT_LT(top(0), top(2));
  EXPECT_LT(top(2), top(5));
  RECT header{LVGGR_HEADER, LVGGR_HEADER, 0, 0};
  ASSERT_TRUE(SendMessageW(Lv, LVM_GETGROUPRECT, 10, reinterpret_cast<LPARAM>(&header)));
  EXPECT_LE(header.bottom, top(1));
  RECT none = ItemRect(3);
  EXPECT_EQ(none.bottom - none.top, 0);  // in no group: not shown
  // Keys walk the rows in that order.
  SetFocus(Lv);
  Select(4);
  Key(VK_DOWN);
  EXPECT_EQ(Focused(), 0);
  LVHITTESTINFO hit;
  hit.pt = POINT{20, (header.top + header.bottom) / 2};
  EXPECT_EQ(SendMessageW(Lv, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
  EXPECT_EQ(hit.flags, LVHT_EX_GROUP_HEADER);

  // Reading back, states by mask, collapsing.
  WideChar buf[16] = {};
  LVGROUP back;
  back.mask = LVGF_HEADER | LVGF_STATE | LVGF_ITEMS;
  back.pszHeader = buf;
  back.cchHeader = 16;
  back.stateMask = 0xFF;
  EXPECT_EQ(SendMessageW(Lv, LVM_GETGROUPINFO, 10, reinterpret_cast<LPARAM>(&back)), 10);
  EXPECT_EQ(WideString(buf), u"图片");
  EXPECT_EQ(back.iFirstItem, 1);
  EXPECT_EQ(back.cItems, 2u);
  LVGROUP collapse;
  collapse.mask = LVGF_STATE;
  collapse.stateMask = LVGS_COLLAPSED;
  collapse.state = LVGS_COLLAPSED | LVGS_HIDDEN;  // only the masked state counts
  EXPECT_EQ(SendMessageW(Lv, LVM_SETGROUPINFO, 10, reinterpret_cast<LPARAM>(&collapse)), 10);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETGROUPSTATE, 10, LVGS_COLLAPSED | LVGS_HIDDEN), static_cast<LRESULT>(LVGS_COLLAPSED));
  EXPECT_EQ(ItemRect(1).bottom - ItemRect(1).top, 0);
  EXPECT_GT(top(0), 0);
  Shot(Host.Wnd, "listview-groups");
  // Removing a group; the view switched off lays out by index again.
  EXPECT_EQ(SendMessageW(Lv, LVM_REMOVEGROUP, 10, 0), 0);
  EXPECT_FALSE(SendMessageW(Lv, LVM_HASGROUP, 10, 0));
  EXPECT_TRUE(SendMessageW(Lv, LVM_HASGROUP, 20, 0));
  EXPECT_EQ(SendMessageW(Lv, LVM_ENABLEGROUPVIEW, FALSE, 0), 1);
  EXPECT_LT(top(0), top(1));
  EXPECT_LT(top(2), top(3));
}

TEST_F(ListViewViews, WorkAreasHoldTheirItems) {
  Make(LVS_ICON | LVS_AUTOARRANGE, 400, 300);
  SendMessageW(Lv, LVM_SETICONSPACING, 0, MAKELONG(70, 60));
  for (int i = 0; i < 5; ++i) Add(u"x");
  RECT areas[2] = {{0, 0, 200, 300}, {200, 0, 400, 300}};
  ASSERT_TRUE(SendMessageW(Lv, LVM_SETWORKAREAS, 2, reinterpret_cast<LPARAM>(areas)));
  UINT n = 0;
  SendMessageW(Lv, LVM_GETNUMBEROFWORKAREAS, 0, reinterpret_cast<LPARAM>(&n));
  EXPECT_EQ(n, 2u);
  RECT back[2] = {};
  SendMessageW(Lv, LVM_GETWORKAREAS, 2, reinterpret_cast<LPARAM>(back));
  EXPECT_EQ(back[1].left, 200);
  // Arranged in the first area: two cells of 70 to a row in its 200 pixels.
  POINT p;
  SendMessageW(Lv, LVM_GETITEMPOSITION, 2, reinterpret_cast<LPARAM>(&p));
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 60);
  // An item placed in the second area stays there when arranged.
  ASSERT_TRUE(SendMessageW(Lv, LVM_SETITEMPOSITION, 4, MAKELONG(300, 150)));
  SendMessageW(Lv, LVM_GETITEMPOSITION, 4, reinterpret_cast<LPARAM>(&p));
  EXPECT_EQ(p.x, 300);
  ASSERT_TRUE(SendMessageW(Lv, LVM_ARRANGE, LVA_DEFAULT, 0));
  SendMessageW(Lv, LVM_GETITEMPOSITION, 4, reinterpret_cast<LPARAM>(&p));
  EXPECT_EQ(p.x, 200);
  EXPECT_EQ(p.y, 0);
  SendMessageW(Lv, LVM_GETITEMPOSITION, 3, reinterpret_cast<LPARAM>(&p));
  EXPECT_EQ(p.x, 70);
  EXPECT_EQ(p.y, 60);
  // Without areas everything comes back to one.
  ASSERT_TRUE(SendMessageW(Lv, LVM_SETWORKAREAS, 0, 0));
  SendMessageW(Lv, LVM_GETNUMBEROFWORKAREAS, 0, reinterpret_cast<LPARAM>(&n));
  EXPECT_EQ(n, 0u);
  SendMessageW(Lv, LVM_GETITEMPOSITION, 4, reinterpret_cast<LPARAM>(&p));
  EXPECT_LT(p.x, 400);
}

TEST_F(ListViewViews, InsertMarkHitTests) {
  struct TCase {
    const char* Name;
    DWORD Style;
    int Dx, Dy;  // from the centre of item 2, in cells of the view
    bool Below;  // a point below the last item
    int Item;
    DWORD Flags;
  };
  const TCase cases[] = {
      {"report: upper half", LVS_REPORT, 0, -1, false, 2, 0},
      {"report: lower half", LVS_REPORT, 0, 1, false, 2, LVIM_AFTER},
      {"report: below the last", LVS_REPORT, 0, 0, true, 4, LVIM_AFTER},
      {"icons: left half", LVS_ICON, -1, 0, false, 2, 0},
      {"icons: right half", LVS_ICON, 1, 0, false, 2, LVIM_AFTER},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Make(c.Style | LVS_AUTOARRANGE, 400, 300);
    if (c.Style == LVS_REPORT) Column(u"Name", 150);
    for (int i = 0; i < 5; ++i) Add(u"item");
    RECT b = ItemRect(2);
    POINT p = Centre(2, LVIR_BOUNDS);
    p.x += c.Dx * (b.right - b.left) / 4;
    p.y += c.Dy * (b.bottom - b.top) / 4;
    if (c.Below) p = POINT{20, ItemRect(4).bottom + 30};
    LVINSERTMARK m;
    ASSERT_TRUE(SendMessageW(Lv, LVM_INSERTMARKHITTEST, reinterpret_cast<WPARAM>(&p), reinterpret_cast<LPARAM>(&m)));
    EXPECT_EQ(m.iItem, c.Item);
    EXPECT_EQ(m.dwFlags, c.Flags);
    // Shown where it was found, in its colour.
    ASSERT_TRUE(SendMessageW(Lv, LVM_SETINSERTMARK, 0, reinterpret_cast<LPARAM>(&m)));
    SendMessageW(Lv, LVM_SETINSERTMARKCOLOR, 0, RGB(255, 0, 0));
    RECT r;
    ASSERT_EQ(SendMessageW(Lv, LVM_GETINSERTMARKRECT, 0, reinterpret_cast<LPARAM>(&r)), 1);
    UpdateWindow(Lv);
    EXPECT_EQ(Pixel(Lv, (r.left + r.right) / 2, (r.top + r.bottom) / 2), RGB(255, 0, 0));
    LVINSERTMARK got;
    ASSERT_TRUE(SendMessageW(Lv, LVM_GETINSERTMARK, 0, reinterpret_cast<LPARAM>(&got)));
    EXPECT_EQ(got.iItem, c.Item);
    // The record has one size.
    got.cbSize = 12;
    EXPECT_FALSE(SendMessageW(Lv, LVM_GETINSERTMARK, 0, reinterpret_cast<LPARAM>(&got)));
    m.iItem = -1;
    SendMessageW(Lv, LVM_SETINSERTMARK, 0, reinterpret_cast<LPARAM>(&m));
    EXPECT_EQ(SendMessageW(Lv, LVM_GETINSERTMARKRECT, 0, reinterpret_cast<LPARAM>(&r)), 0);
    DestroyWindow(Lv);
  }
  // An empty list has nothing to mark.
  Make(LVS_REPORT);
  POINT p{5, 5};
  LVINSERTMARK m;
  EXPECT_FALSE(SendMessageW(Lv, LVM_INSERTMARKHITTEST, reinterpret_cast<WPARAM>(&p), reinterpret_cast<LPARAM>(&m)));
  EXPECT_EQ(m.iItem, -1);
}

TEST_F(ListViewViews, InfoTipsAndLabelTipsShowAfterTheDelay) {
  Make(LVS_REPORT, 300, 200, LVS_EX_INFOTIP | LVS_EX_LABELTIP);
  Column(u"Name", 60);
  Add(u"short");
  Add(u"a label far too long for its column");
  Pump();
  Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT&) {
    if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != LVN_GETINFOTIPW) return false;
    auto* t = reinterpret_cast<NMLVGETINFOTIPW*>(L);
    if (t->iItem == 0) {
      const WideChar* s = u"info about short";
      std::copy_n(s, 17, t->pszText);
    }
    return true;
  };
  auto hover = [&](int I) {
    POINT c = Centre(I);
    MoveTo(Lv, c.x, c.y);
    Pump();
    AdvanceClock(GetDoubleClickTime() + 50);
    Pump();
  };
  hover(0);
  HWND tip = reinterpret_cast<HWND>(SendMessageW(Lv, LVM_GETTOOLTIPS, 0, 0));
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(GetWindowText(tip), u"info about short");
  const TNote* info = Host.Last(LVN_GETINFOTIPW);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->As<NMLVGETINFOTIPW>().dwFlags, LVGIT_UNFOLDED);
  // The cut label: the parent gives nothing, the whole label shows over
  // the label itself.
  hover(1);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(GetWindowText(tip), u"a label far too long for its column");
  RECT tr, label = ItemRect(1, LVIR_LABEL);
  GetWindowRect(tip, &tr);
  POINT corner{label.left, label.top};
  ClientToScreen(Lv, &corner);
  EXPECT_LE(std::abs(tr.top - corner.y), 4);
  Shot(Host.Wnd, "listview-labeltip");
  // It goes with the pointer and after its time.
  MoveTo(Lv, 200, 150);
  Pump();
  EXPECT_FALSE(IsWindowVisible(tip));
  hover(0);
  EXPECT_TRUE(IsWindowVisible(tip));
  AdvanceClock(GetDoubleClickTime() * 10 + 100);
  Pump();
  EXPECT_FALSE(IsWindowVisible(tip));
}

TEST_F(ListViewViews, ViewsSwitchLive) {
  Make(LVS_ICON, 300, 200);
  Column(u"Name", 100);
  for (int i = 0; i < 4; ++i) Add(u"item");
  struct TCase {
    DWORD View;
    DWORD Style;
  };
  for (TCase c : {TCase{LV_VIEW_DETAILS, LVS_REPORT}, TCase{LV_VIEW_LIST, LVS_LIST},
                  TCase{LV_VIEW_SMALLICON, LVS_SMALLICON}, TCase{LV_VIEW_ICON, LVS_ICON}}) {
    EXPECT_EQ(SendMessageW(Lv, LVM_SETVIEW, c.View, 0), 1);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(Lv, GWL_STYLE) & LVS_TYPEMASK), c.Style);
    EXPECT_EQ(static_cast<DWORD>(SendMessageW(Lv, LVM_GETVIEW, 0, 0)), c.View);
    RECT r = ItemRect(3);
    EXPECT_GT(r.right - r.left, 0);
  }
  EXPECT_EQ(SendMessageW(Lv, LVM_SETVIEW, LV_VIEW_TILE, 0), -1);
  // Origins: icon views have one, report and list do not.
  POINT o;
  EXPECT_TRUE(SendMessageW(Lv, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&o)));
  SendMessageW(Lv, LVM_SETVIEW, LV_VIEW_DETAILS, 0);
  EXPECT_FALSE(SendMessageW(Lv, LVM_GETORIGIN, 0, reinterpret_cast<LPARAM>(&o)));
}

}  // namespace
