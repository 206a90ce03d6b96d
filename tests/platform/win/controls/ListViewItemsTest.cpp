// "SysListView32" items: insertion, sub-items, changes announced and
// refused, deletion notifications, find, next, sort, callbacks, and owner
// data of a million rows that asks only for the rows it paints.
#include <algorithm>
#include <map>
#include <set>

#include "platform/rtl/StrUtils.h"
#include "tests/platform/win/controls/ListViewHarness.h"

using namespace ctltest;

namespace {

// Checks what a list view stores, answers and announces about its items by sending it LVM_
// messages directly. Host records the notifications, and its Handler stands in for the parent's
// code: it returns true when it has answered and puts the answer in R. Tests swap the handler or
// flip a captured flag to refuse changes, supply texts or answer searches. Most lists here keep
// their own rows, while a second fixture serves a million owner-data rows and counts what is asked
// of it.
class ListViewItems : public TListViewTest {};

TEST_F(ListViewItems, InsertGetSetAndTheirNotifications) {
  Make(LVS_REPORT | LVS_SHOWSELALWAYS);
  Column(u"Name", 120);
  Column(u"Size", 60, LVCFMT_RIGHT);
  // Without a sort style the items stay in the order of insertion, so "b.jpg" remains item 0 ahead
  // of "a.png".
  EXPECT_EQ(Add(u"b.jpg", 20, {u"2 KB"}), 0);
  EXPECT_EQ(Add(u"a.png", 10, {u"1 KB"}), 1);
  EXPECT_EQ(Host.Codes(Lv), (std::vector<UINT>{LVN_INSERTITEM, LVN_INSERTITEM}));
  EXPECT_EQ(Host.Last(LVN_INSERTITEM)->As<NMLISTVIEW>().iItem, 1);
  EXPECT_EQ(Text(0), u"b.jpg");
  EXPECT_EQ(Text(1, 1), u"1 KB");
  // A sub-item that does not exist reads as empty text.
  EXPECT_EQ(Text(1, 5), u"");

  // A text change asks first; the parent may refuse it.
  Host.Notes.clear();
  // The handler holds this flag by reference, so flipping it changes the answer without a new
  // handler. An answer of TRUE to LVN_ITEMCHANGING stops the change: LVM_SETITEM then returns
  // FALSE and the old text stays.
  bool refuse = false;
  Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != LVN_ITEMCHANGING) return false;
    R = refuse;
    return true;
  };
  LVITEMW it;
  it.mask = LVIF_TEXT;
  it.iItem = 0;
  it.pszText = const_cast<WideChar*>(u"c.gif");
  EXPECT_TRUE(SendMessageW(Lv, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  ASSERT_EQ(Host.Codes(Lv), (std::vector<UINT>{LVN_ITEMCHANGING, LVN_ITEMCHANGED}));
  EXPECT_EQ(Host.Notes[1].As<NMLISTVIEW>().uChanged, LVIF_TEXT);
  refuse = true;
  it.pszText = const_cast<WideChar*>(u"d.gif");
  EXPECT_FALSE(SendMessageW(Lv, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(Text(0), u"c.gif");

  // Selection: refused, then taken; one focused item at a time.
  Host.Notes.clear();
  // The refusal is still switched on, so this also shows that changes of state ask the parent
  // first, as changes of text do.
  Select(1);
  EXPECT_TRUE(Selected().empty());
  refuse = false;
  Select(1);
  // Selecting item 0 keeps item 1 selected but takes the focus from it, so item 1 is left with
  // LVIS_SELECTED alone.
  Select(0);
  EXPECT_EQ(Selected(), (std::vector<int>{0, 1}));
  EXPECT_EQ(Focused(), 0);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETSELECTEDCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETITEMSTATE, 1, LVIS_FOCUSED | LVIS_SELECTED), static_cast<LRESULT>(LVIS_SELECTED));
  const TNote* changed = Host.Last(LVN_ITEMCHANGED);
  ASSERT_NE(changed, nullptr);
  EXPECT_EQ(changed->As<NMLISTVIEW>().uNewState & LVIS_SELECTED, LVIS_SELECTED);
  // 20 is the item data given to item 0, so the notification lets the parent tell the row by its
  // own value.
  EXPECT_EQ(changed->As<NMLISTVIEW>().lParam, 20);

  // Deleting: the item still exists while the parent hears of it.
  Host.Notes.clear();
  Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT&) {
    if (Msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(L)->code == LVN_DELETEITEM) {
      // This runs inside the deletion: reading the text back works because the row is removed
      // after the notification returns.
      EXPECT_EQ(Text(reinterpret_cast<NMLISTVIEW*>(L)->iItem), u"c.gif");
    }
    return false;
  };
  EXPECT_TRUE(SendMessageW(Lv, LVM_DELETEITEM, 0, 0));
  EXPECT_EQ(Host.Codes(Lv), std::vector<UINT>{LVN_DELETEITEM});
  EXPECT_EQ(SendMessageW(Lv, LVM_GETITEMCOUNT, 0, 0), 1);
  // The former item 1 moves up to index 0 and brings its selection along. The focus was on the
  // deleted item and goes to no other.
  EXPECT_EQ(Selected(), std::vector<int>{0});
  EXPECT_EQ(Focused(), -1);
  EXPECT_FALSE(SendMessageW(Lv, LVM_DELETEITEM, 4, 0));
}

TEST_F(ListViewItems, DeleteAllAsksOnceOrPerItem) {
  for (bool once : {true, false}) {
    SCOPED_TRACE(once ? "answered" : "per item");
    Make(LVS_REPORT);
    Column(u"Name", 100);
    for (int i = 0; i < 3; ++i) Add(u"x");
    Host.Notes.clear();
    Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
      if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != LVN_DELETEALLITEMS) return false;
      // TRUE spares the parent one LVN_DELETEITEM per row. FALSE asks for them, which gives three
      // after the first notification.
      R = once;
      return true;
    };
    EXPECT_TRUE(SendMessageW(Lv, LVM_DELETEALLITEMS, 0, 0));
    std::vector<UINT> want{LVN_DELETEALLITEMS};
    if (!once) want.insert(want.end(), 3, LVN_DELETEITEM);
    EXPECT_EQ(Host.Codes(Lv), want);
    EXPECT_EQ(SendMessageW(Lv, LVM_GETITEMCOUNT, 0, 0), 0);
    // The handler refers to the loop variable, so it is taken out before the window is destroyed
    // and the pass ends.
    Host.Handler = nullptr;
    DestroyWindow(Lv);
  }
}

TEST_F(ListViewItems, FindByItemDataFollowsEveryChange) {
  // Each step changes the rows, then every item data value is looked up and
  // compared with a plain scan of what the rows hold now.
  Make(LVS_REPORT);
  Column(u"Name", 100);
  // The item data run 10, 11, 12, 13, 10, 11. Values that occur twice matter, because the search
  // must then return the first match after the start and not just some match.
  for (int i = 0; i < 6; ++i) Add(u"r" + IntToStr(i), 10 + i % 4);  // 12 and 13 twice
  auto find = [&](LPARAM P, int Start, UINT Extra = 0) {
    LVFINDINFOW f;
    f.flags = LVFI_PARAM | Extra;
    f.psz = nullptr;
    f.lParam = P;
    return static_cast<int>(SendMessageW(Lv, LVM_FINDITEMW, static_cast<WPARAM>(Start), reinterpret_cast<LPARAM>(&f)));
  };
  // The plain reference for LVM_FINDITEM: it looks at n rows beginning after Start, with Start
  // itself last when wrapping. With 6 rows and Start 4 the order is 5, 0, 1, 2, 3, 4; without
  // wrapping it gives up after 5.
  auto scan = [&](LPARAM P, int Start, bool Wrap) {
    int n = static_cast<int>(SendMessageW(Lv, LVM_GETITEMCOUNT, 0, 0));
    for (int k = 0; k < n; ++k) {
      int i = Start + 1 + k;
      if (i >= n) {
        if (!Wrap) return -1;
        // One subtraction is enough: Start is below n and k below n, so the index never exceeds 2n
        // - 1.
        i -= n;
      }
      LVITEMW it;
      it.mask = LVIF_PARAM;
      it.iItem = i;
      it.iSubItem = 0;
      SendMessageW(Lv, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&it));
      if (it.lParam == P) return i;
    }
    return -1;
  };
  auto check = [&](const char* Step) {
    SCOPED_TRACE(Step);
    int n = static_cast<int>(SendMessageW(Lv, LVM_GETITEMCOUNT, 0, 0));
    // The range takes in values that no row holds yet, so misses are compared too. 16 and 9 come
    // into use in later steps, and starting at -1 searches from the first row.
    for (LPARAM p = 9; p <= 16; ++p)
      for (int start = -1; start < n; ++start) {
        EXPECT_EQ(find(p, start), scan(p, start, false)) << "data " << p << " from " << start;
        EXPECT_EQ(find(p, start, LVFI_WRAP), scan(p, start, true)) << "data " << p << " from " << start << ", wrapped";
      }
  };
  check("appended");
  LVITEMW it;
  it.mask = LVIF_TEXT | LVIF_PARAM;
  // Inserting at 1 shifts the later rows, giving 10, 13, 11, 12, 13, 10, 11. Positions remembered
  // from before this step would now be wrong.
  it.iItem = 1;
  it.pszText = const_cast<WideChar*>(u"middle");
  it.lParam = 13;
  SendMessageW(Lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it));
  check("inserted in the middle");
  SendMessageW(Lv, LVM_DELETEITEM, 0, 0);
  check("first deleted");
  it.mask = LVIF_PARAM;
  // After the first row went, row 3 is the one with 13. It becomes 16, so a search for 13 must no
  // longer find it there.
  it.iItem = 3;
  it.iSubItem = 0;
  it.lParam = 16;
  SendMessageW(Lv, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&it));
  check("data changed");
  // A positive result puts B first, which sorts downwards to 16, 13, 12, 11, 11, 10. The plus sign
  // in the call turns the lambda into the function pointer that the message needs.
  auto down = [](LPARAM A, LPARAM B, LPARAM) -> int { return static_cast<int>(B - A); };
  SendMessageW(Lv, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(+down));
  check("sorted");
  Add(u"last", 9);
  check("appended after the sort");
  SendMessageW(Lv, LVM_DELETEALLITEMS, 0, 0);
  // Old data must not survive the emptying: 11 is found at 0 and the other values nowhere.
  Add(u"again", 11);
  check("emptied and refilled");
}

TEST_F(ListViewItems, FindNextAndSort) {
  Make(LVS_REPORT);
  Column(u"Name", 100);
  const WideChar* names[] = {u"Pear", u"apple", u"Peach", u"banana", u"plum"};
  for (int i = 0; i < 5; ++i) Add(names[i], 100 + i);
  struct TCase {
    const char* Name;
    UINT Flags;
    const WideChar* Text;
    LPARAM Param;
    int Start;
    int Found;
  };
  // The search begins after Start, so "pe" from -1 finds "Pear" at 0 and from 0 finds "Peach" at
  // 2. From 2 only "banana" and "plum" are left, which gives -1 unless the search may wrap back to
  // 0.
  const TCase cases[] = {
      {"exact, any case", LVFI_STRING, u"PEACH", 0, -1, 2},
      {"exact is not a prefix", LVFI_STRING, u"Pea", 0, -1, -1},
      {"partial", LVFI_PARTIAL, u"pe", 0, -1, 0},
      {"partial after the start", LVFI_PARTIAL, u"pe", 0, 0, 2},
      {"no wrap past the end", LVFI_PARTIAL, u"pe", 0, 2, -1},
      {"wrap", LVFI_PARTIAL | LVFI_WRAP, u"pe", 0, 2, 0},
      {"by parameter", LVFI_PARAM, nullptr, 103, -1, 3},
      {"unknown parameter", LVFI_PARAM, nullptr, 7, -1, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LVFINDINFOW f;
    f.flags = c.Flags;
    f.psz = c.Text;
    f.lParam = c.Param;
    EXPECT_EQ(SendMessageW(Lv, LVM_FINDITEMW, static_cast<WPARAM>(c.Start), reinterpret_cast<LPARAM>(&f)), c.Found);
  }
  Select(1);
  Select(3);
  // As in the find message, the start item is not examined itself, and -1 begins at the first
  // item.
  EXPECT_EQ(SendMessageW(Lv, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED), 1);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETNEXTITEM, 1, LVNI_SELECTED), 3);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETNEXTITEM, 3, LVNI_SELECTED | LVNI_PREVIOUS), 1);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETNEXTITEM, 3, LVNI_SELECTED), -1);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETNEXTITEM, 3, LVNI_ABOVE), 2);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETNEXTITEM, 4, LVNI_BELOW), -1);

  // Sorting by parameter, descending; the focus and selection stay with
  // their items.
  auto byParam = [](LPARAM A, LPARAM B, LPARAM Dir) -> int { return static_cast<int>((A - B) * Dir); };
  // The message hands -1 to the comparison as Dir. For data 100 and 104 that gives (100 - 104) *
  // -1 = 4, so 104 comes first and the order is reversed.
  EXPECT_TRUE(SendMessageW(Lv, LVM_SORTITEMS, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(+byParam)));
  EXPECT_EQ(Text(0), u"plum");
  EXPECT_EQ(Text(4), u"Pear");
  // The reversal swaps items 1 and 3, so the selected indexes look unchanged. The text of the
  // focused item is what proves that the state moved with the items.
  EXPECT_EQ(Selected(), (std::vector<int>{1, 3}));
  EXPECT_EQ(Text(Focused()), u"banana");
  // By index: the comparison may ask the control about the items.
  static HWND gLv;
  // The comparison goes in as a plain function pointer and cannot capture Lv, so the window is
  // passed through a static.
  gLv = Lv;
  auto byText = [](LPARAM A, LPARAM B, LPARAM) -> int {
    WideChar a[32] = {}, b[32] = {};
    LVITEMW it;
    it.cchTextMax = 32;
    it.pszText = a;
    SendMessageW(gLv, LVM_GETITEMTEXTW, static_cast<WPARAM>(A), reinterpret_cast<LPARAM>(&it));
    it.pszText = b;
    SendMessageW(gLv, LVM_GETITEMTEXTW, static_cast<WPARAM>(B), reinterpret_cast<LPARAM>(&it));
    return WideCompareText(a, b);
  };
  // LVM_SORTITEMSEX gives the comparison item indexes in place of item data. They must go on
  // naming the same rows while the sort runs, since the comparison reads texts by them.
  EXPECT_TRUE(SendMessageW(Lv, LVM_SORTITEMSEX, 0, reinterpret_cast<LPARAM>(+byText)));
  std::vector<WideString> order;
  for (int i = 0; i < 5; ++i) order.push_back(Text(i));
  EXPECT_EQ(order, (std::vector<WideString>{u"apple", u"banana", u"Peach", u"Pear", u"plum"}));
}

TEST_F(ListViewItems, CallbackTextIsAskedAndKeptWhenAsked) {
  Make(LVS_REPORT);
  Column(u"Name", 100);
  LVITEMW it;
  it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  // No text or image is stored, so the control must ask with LVN_GETDISPINFO when it needs one.
  // The item data goes along and tells the parent which row is meant.
  it.pszText = LPSTR_TEXTCALLBACKW;
  it.iImage = I_IMAGECALLBACK;
  it.lParam = 42;
  ASSERT_EQ(SendMessageW(Lv, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&it)), 0);
  int asked = 0;
  bool keep = false;
  Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT&) {
    if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != LVN_GETDISPINFOW) return false;
    auto* d = reinterpret_cast<NMLVDISPINFOW*>(L);
    EXPECT_EQ(d->item.lParam, 42);
    ++asked;
    if (d->item.mask & LVIF_TEXT) {
      const WideChar* t = u"from parent";
      // Copies the 11 letters together with the closing zero.
      std::copy_n(t, 12, d->item.pszText);
    }
    // LVIF_DI_SETITEM tells the control to store the answer.
    if (keep) d->item.mask |= LVIF_DI_SETITEM;
    return true;
  };
  EXPECT_EQ(Text(0), u"from parent");
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Text(0), u"from parent");
  EXPECT_EQ(asked, 2);
  keep = true;
  // This call still asks, as the third time, and the text is kept. The next one is answered from
  // the item, so the count stays at 3.
  Text(0);
  EXPECT_EQ(Text(0), u"from parent");
  EXPECT_EQ(asked, 3);
}

// Owner data: a million rows that live in the parent.
class ListViewOwnerData : public TListViewTest {
protected:
  // The first paint is pumped through before the counters are reset, so a test counts just the
  // requests it causes. A test that sets a handler of its own replaces this one and gets neither
  // row texts nor counts.
  void SetUp() override {
    TListViewTest::SetUp();
    Make(LVS_REPORT | LVS_OWNERDATA, 300, 200);
    Column(u"Row", 150);
    Column(u"Double", 100);
    SendMessageW(Lv, LVM_SETITEMCOUNT, 1000000, 0);
    Host.Handler = [this](UINT Msg, WPARAM, LPARAM L, LRESULT&) {
      if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != LVN_GETDISPINFOW) return false;
      auto* d = reinterpret_cast<NMLVDISPINFOW*>(L);
      Asked.insert(d->item.iItem);
      ++Requests;
      if (d->item.mask & LVIF_TEXT) {
        // Column 0 shows the row number and column 1 twice that: row 7 gives "7" and "14". The
        // longest text is "1999998", and the closing zero is written by hand because only the
        // digits are copied.
        WideString s = IntToStr(d->item.iSubItem == 0 ? d->item.iItem : d->item.iItem * 2);
        std::copy(s.begin(), s.end(), d->item.pszText);
        d->item.pszText[s.size()] = 0;
      }
      return true;
    };
    Pump();
    Asked.clear();
    Requests = 0;
  }
  // A sorted set, so its first and last entries are the lowest and highest row asked for. Repeated
  // requests show in Requests alone.
  std::set<int> Asked;
  int Requests = 0;
};

TEST_F(ListViewOwnerData, APaintAsksForThePaintedRowsOnly) {
  EXPECT_EQ(SendMessageW(Lv, LVM_GETITEMCOUNT, 0, 0), 1000000);
  Host.Notes.clear();
  Repaint();
  int page = static_cast<int>(SendMessageW(Lv, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(page, 3);
  ASSERT_FALSE(Asked.empty());
  EXPECT_EQ(*Asked.begin(), 0);
  EXPECT_LE(*Asked.rbegin(), page + 1);
  // Two columns for the rows of a page, with two spare for rows partly in view: a page of 9 allows
  // 22 requests.
  EXPECT_LE(Requests, (page + 2) * 2);

  // At the far end the same: only the rows there, announced by a cache hint.
  Host.Notes.clear();
  Asked.clear();
  Requests = 0;
  // FALSE asks for the whole row in view, which puts the last row at the bottom and the top row at
  // 1000000 - page.
  EXPECT_TRUE(SendMessageW(Lv, LVM_ENSUREVISIBLE, 999999, FALSE));
  UpdateWindow(Lv);
  ASSERT_FALSE(Asked.empty());
  EXPECT_GE(*Asked.begin(), 999999 - page - 1);
  EXPECT_EQ(*Asked.rbegin(), 999999);
  EXPECT_LE(Requests, (page + 2) * 2);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETTOPINDEX, 0, 0), 1000000 - page);
  const TNote* hint = Host.Last(LVN_ODCACHEHINT);
  ASSERT_NE(hint, nullptr);
  // The hint must name just the rows that were then asked for, so that a parent can load them in
  // one go.
  EXPECT_EQ(hint->As<NMLVCACHEHINT>().iFrom, *Asked.begin());
  EXPECT_EQ(hint->As<NMLVCACHEHINT>().iTo, 999999);
  // The vertical bar counts rows.
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  ASSERT_TRUE(GetScrollInfo(Lv, SB_VERT, &si));
  EXPECT_EQ(si.nMax, 999999);
  EXPECT_EQ(si.nPage, static_cast<UINT>(page));
  // The highest position is nMax - nPage + 1, which is the same 1000000 - page as the top row.
  EXPECT_EQ(si.nPos, 1000000 - page);
}

TEST_F(ListViewOwnerData, SelectionLivesInTheControlAsRanges) {
  // Select all: one change for every row.
  Host.Notes.clear();
  LVITEMW it;
  it.stateMask = LVIS_SELECTED;
  it.state = LVIS_SELECTED;
  // Index -1 addresses all rows at once. The answer is a single LVN_ITEMCHANGED with item -1, and
  // no row text is requested for it.
  ASSERT_TRUE(SendMessageW(Lv, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&it)));
  EXPECT_EQ(SendMessageW(Lv, LVM_GETSELECTEDCOUNT, 0, 0), 1000000);
  ASSERT_EQ(Host.Codes(Lv), std::vector<UINT>{LVN_ITEMCHANGED});
  EXPECT_EQ(Host.Notes[0].As<NMLISTVIEW>().iItem, -1);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETNEXTITEM, 499999, LVNI_SELECTED), 500000);
  EXPECT_EQ(Requests, 0);

  // A click narrows it, a Shift click makes a range reported at once.
  Host.Notes.clear();
  Click(Lv, 40, Centre(2).y);
  EXPECT_EQ(Selected(), std::vector<int>{2});
  Host.Notes.clear();
  MoveTo(Lv, 40, Centre(5).y);
  fotwin::InputKey(VK_SHIFT, true);
  Pump();
  fotwin::InputMouseButton(0, true);
  fotwin::InputMouseButton(0, false);
  Pump();
  fotwin::InputKey(VK_SHIFT, false);
  Pump();
  EXPECT_EQ(Selected(), (std::vector<int>{2, 3, 4, 5}));
  const TNote* range = Host.Last(LVN_ODSTATECHANGED);
  ASSERT_NE(range, nullptr);
  // The click on 2 left the mark there, so Shift on 5 selects 2 to 5 and reports both ends in one
  // notification.
  EXPECT_EQ(range->As<NMLVODSTATECHANGE>().iFrom, 2);
  EXPECT_EQ(range->As<NMLVODSTATECHANGE>().iTo, 5);
  EXPECT_EQ(range->As<NMLVODSTATECHANGE>().uNewState, static_cast<UINT>(LVIS_SELECTED));
  EXPECT_EQ(Focused(), 5);

  // Fewer rows: selections past the end go.
  SendMessageW(Lv, LVM_SETITEMCOUNT, 4, LVSICF_NOINVALIDATEALL);
  // Of the range 2 to 5, rows 2 and 3 still exist among four rows. The focus was on row 5 and is
  // dropped, not moved.
  EXPECT_EQ(Selected(), (std::vector<int>{2, 3}));
  EXPECT_EQ(Focused(), -1);
}

TEST_F(ListViewOwnerData, FindGoesToTheParent) {
  Host.Handler = [](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != LVN_ODFINDITEMW) return false;
    auto* f = reinterpret_cast<NMLVFINDITEMW*>(L);
    WideString want = f->lvfi.psz;
    // Only a partial search for a full number is answered. While "1234" is typed, "1", "12" and
    // "123" therefore give -1 and the focus stays, until the fourth character finds the row.
    R = (want == u"7777" || want == u"1234") && (f->lvfi.flags & LVFI_PARTIAL) ? StrToInt(want) : -1;
    return true;
  };
  LVFINDINFOW f;
  f.flags = LVFI_PARTIAL | LVFI_WRAP;
  f.psz = u"7777";
  EXPECT_EQ(SendMessageW(Lv, LVM_FINDITEMW, 9, reinterpret_cast<LPARAM>(&f)), 7777);
  const TNote* n = Host.Last(LVN_ODFINDITEMW);
  ASSERT_NE(n, nullptr);
  // The message starts after row 9, and the parent is told the first row to look at, which is 10.
  EXPECT_EQ(n->As<NMLVFINDITEMW>().iStart, 10);
  // Typing searches the same way.
  SetFocus(Lv);
  Select(0);
  for (WideChar c : WideString(u"1234")) {
    fotwin::InputText(WideString(1, c));
    Pump();
  }
  EXPECT_EQ(Focused(), 1234);
  EXPECT_EQ(Selected(), std::vector<int>{1234});
}

}  // namespace
