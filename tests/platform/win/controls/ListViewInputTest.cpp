// "SysListView32" input: keys by view with Shift and Ctrl, Space, type-ahead,
// clicks, check boxes, double clicks, LVN_BEGINDRAG past the drag threshold,
// the marquee, the wheel and scrolling.
#include "tests/platform/win/controls/ListViewHarness.h"

using namespace ctltest;

namespace {

// Checks how a list view answers simulated keyboard and mouse input. A test fills a fresh list
// through Fill, sends input to it, pumps the queue, and then compares the focus, the selection and
// the notifications that Host recorded for the parent. Fill empties that record last, so later
// counts cover the test's own input. Tables drive the longer tests: where the rows of a table
// share one list, each expected value builds on the rows before it. Time is moved by hand with
// AdvanceClock, which keeps separate presses from joining into a double click.
class ListViewInput : public TListViewTest {
protected:
  // The eight words repeat, and from item 8 on the index is appended to keep the texts distinct:
  // item 19 takes word 19 % 8 = 3 and becomes "charlie19". The notes are cleared after the pump,
  // so that the insertions and the focus change are not counted as results of later input.
  void Fill(DWORD Style, int N, int W = 300, int H = 200, DWORD Ex = 0) {
    Make(Style, W, H, Ex);
    if ((Style & LVS_TYPEMASK) == LVS_REPORT) Column(u"Name", 120);
    const WideChar* words[] = {u"alpha", u"beta", u"bravo", u"charlie", u"delta", u"echo", u"foxtrot", u"golf"};
    for (int i = 0; i < N; ++i) Add(WideString(words[i % 8]) + (i >= 8 ? IntText(i) : u""));
    SetFocus(Lv);
    Pump();
    Host.Notes.clear();
  }
  static WideString IntText(int I) {
    WideString s;
    do {
      s.insert(s.begin(), static_cast<WideChar>(u'0' + I % 10));
      I /= 10;
    } while (I);
    return s;
  }
  void Press(int Vk, bool Shift = false, bool Ctrl = false) { KeyMods(Vk, Shift, Ctrl); }
  void ClickItem(int I, bool Shift = false, bool Ctrl = false, int Button = 0) {
    POINT c = Centre(I);
    if (Shift) fotwin::InputKey(VK_SHIFT, true);
    if (Ctrl) fotwin::InputKey(VK_CONTROL, true);
    // The key presses are taken in before the click, so that Shift or Ctrl counts as held when the
    // button goes down.
    Pump();
    Click(Lv, c.x, c.y, Button);
    if (Ctrl) fotwin::InputKey(VK_CONTROL, false);
    if (Shift) fotwin::InputKey(VK_SHIFT, false);
    Pump();
  }
};

TEST_F(ListViewInput, KeysInTheReportView) {
  struct TStep {
    int Vk;
    bool Shift, Ctrl;
    // The item expected to have the focus after the key. -2 stands for the last row of the first
    // page, which can be worked out once the list exists.
    int Focus;
    // Left empty, the selection is not compared, so a step cannot demand that nothing is selected.
    // The steps whose result depends on the page size use this.
    std::vector<int> Selection;
  };
  struct TCase {
    const char* Name;
    DWORD Style;
    std::vector<TStep> Steps;
  };
  // With no focus yet, the first Down lands on item 0. It also sets the mark that Shift selects
  // from: two Shift+Down give items 0 to 2, and Shift+Up shrinks that to 0 and 1. Ctrl+Down leaves
  // the selection at {0} while the focus goes on to 2, where Ctrl+Space first adds item 2 and then
  // removes it.
  const TCase cases[] = {
      {"arrows move and select", LVS_REPORT,
       {{VK_DOWN, false, false, 0, {0}}, {VK_DOWN, false, false, 1, {1}}, {VK_UP, false, false, 0, {0}},
        {VK_UP, false, false, 0, {0}}}},
      {"shift extends from the mark", LVS_REPORT,
       {{VK_DOWN, false, false, 0, {0}}, {VK_DOWN, true, false, 1, {0, 1}}, {VK_DOWN, true, false, 2, {0, 1, 2}},
        {VK_UP, true, false, 1, {0, 1}}}},
      {"ctrl moves the focus, ctrl+space toggles", LVS_REPORT,
       {{VK_DOWN, false, false, 0, {0}}, {VK_DOWN, false, true, 1, {0}}, {VK_DOWN, false, true, 2, {0}},
        {VK_SPACE, false, true, 2, {0, 2}}, {VK_SPACE, false, true, 2, {0}}}},
      {"home, end, pages", LVS_REPORT,
       {{VK_END, false, false, 19, {19}}, {VK_HOME, false, false, 0, {0}}, {VK_NEXT, false, false, -2, {}},
        {VK_END, true, false, 19, {}}}},
      {"single selection ignores shift", LVS_REPORT | LVS_SINGLESEL,
       {{VK_DOWN, false, false, 0, {0}}, {VK_DOWN, true, false, 1, {1}}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Fill(c.Style, 20);
    int page = static_cast<int>(SendMessageW(Lv, LVM_GETCOUNTPERPAGE, 0, 0));
    for (const TStep& s : c.Steps) {
      SCOPED_TRACE(testing::Message() << "key " << s.Vk);
      Press(s.Vk, s.Shift, s.Ctrl);
      // Page Down from item 0 stops at the last row that fits: with 9 rows to a page that is item
      // 8.
      int focus = s.Focus == -2 ? page - 1 : s.Focus;
      EXPECT_EQ(Focused(), focus);
      if (!s.Selection.empty()) {
        EXPECT_EQ(Selected(), s.Selection);
      }
    }
    // Every key went to the parent first, modifiers too.
    size_t keys = 0;
    // Shift and Ctrl send LVN_KEYDOWN of their own and are left out of the count: the Ctrl case
    // has 5 steps, 4 of them with Ctrl held, and must come to 5.
    for (const TNote& n : Host.Notes)
      if (n.Code == LVN_KEYDOWN && n.As<NMLVKEYDOWN>().wVKey != VK_SHIFT && n.As<NMLVKEYDOWN>().wVKey != VK_CONTROL) ++keys;
    EXPECT_EQ(keys, c.Steps.size());
    DestroyWindow(Lv);
  }
}

TEST_F(ListViewInput, KeysInTheIconViewsFollowTheGrid) {
  // Cells of 90 x 75: three to a row beside the vertical bar; LVS_ALIGNLEFT
  // fills columns of two above the horizontal bar.
  struct TCase {
    const char* Name;
    DWORD Style;
    int N;
    std::vector<std::pair<int, int>> Steps;  // key, focus after (-3: one list column on)
  };
  // In rows of three, Down adds 3 (1 to 4) and Up takes 3 away (7 to 4), while Left at the row
  // start 3 and Down from the last row stay put. In columns of two, Down stops at 1, Right adds 2
  // (1 to 3) and Up goes to 2.
  const TCase cases[] = {
      {"rows", LVS_ICON, 8,
       {{VK_RIGHT, 0}, {VK_RIGHT, 1}, {VK_DOWN, 4}, {VK_LEFT, 3}, {VK_LEFT, 3}, {VK_DOWN, 6}, {VK_RIGHT, 7},
        {VK_DOWN, 7}, {VK_UP, 4}}},
      {"columns", LVS_ICON | LVS_ALIGNLEFT, 8, {{VK_DOWN, 0}, {VK_DOWN, 1}, {VK_DOWN, 1}, {VK_RIGHT, 3}, {VK_UP, 2}}},
      {"list: down the column, across by rows", LVS_LIST, 20, {{VK_DOWN, 0}, {VK_RIGHT, -3}, {VK_LEFT, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // At 300 x 175 three cells of 90 fit beside a scroll bar and two of 75 above one. Other sizes
    // would change the grid that the expected indexes are counted from.
    Fill(c.Style, c.N, 300, 175);
    SendMessageW(Lv, LVM_SETICONSPACING, 0, MAKELONG(90, 75));
    RECT client;
    GetClientRect(Lv, &client);
    // In the list view an index one column on equals the number of whole rows in a column, so
    // Right from item 0 must land on this number. It is measured because the item height is not
    // fixed here.
    int rows = client.bottom / (ItemRect(0).bottom - ItemRect(0).top);
    for (auto [vk, focus] : c.Steps) {
      SCOPED_TRACE(testing::Message() << "key " << vk);
      Press(vk);
      EXPECT_EQ(Focused(), focus == -3 ? rows : focus);
    }
    DestroyWindow(Lv);
  }
}

TEST_F(ListViewInput, TypeAheadFindsByPrefixAndRepeats) {
  TVirtualClockScope clock;
  Fill(LVS_REPORT, 8);
  // Sends one character at a time without moving the clock, so the letters of one call belong to
  // the same prefix. A pause of 1500 between calls starts a new one; otherwise "b" after "c" would
  // search for "cb".
  auto type = [&](const WideString& Text) {
    for (WideChar c : Text) {
      fotwin::InputText(WideString(1, c));
      Pump();
    }
  };
  type(u"c");
  EXPECT_EQ(Focused(), 3);
  // "b" again and again walks the items starting with it.
  AdvanceClock(1500);
  type(u"b");
  // The search goes on from the focus at 3 and wraps round to "beta" at 1. The next "b" finds
  // "bravo" at 2, and the third wraps to 1 again.
  EXPECT_EQ(Focused(), 1);
  type(u"b");
  EXPECT_EQ(Focused(), 2);
  type(u"b");
  EXPECT_EQ(Focused(), 1);
  // Typed together, the letters make one prefix.
  AdvanceClock(1500);
  type(u"br");
  EXPECT_EQ(Focused(), 2);
  EXPECT_EQ(Selected(), std::vector<int>{2});
  AdvanceClock(1500);
  // A prefix that matches nothing leaves the focus where it was.
  type(u"zz");
  EXPECT_EQ(Focused(), 2);
}

TEST_F(ListViewInput, ClicksSelectAndTellTheParent) {
  struct TClick {
    int Item;  // -1: empty space
    bool Shift, Ctrl;
    std::vector<int> Selection;
  };
  // The rows run in order on one list. Ctrl on 3 and then on 1 leaves {3} with the mark at 1, so
  // Shift on 5 selects 1 to 5 and drops nothing but what lies outside that range. Later Ctrl on 6
  // puts the mark there, and Ctrl+Shift on 7 adds 6 and 7 to the 0 to 2 already selected.
  const std::vector<TClick> clicks = {
      // A Ctrl click moves the mark; Shift selects from it, Ctrl+Shift adds.
      {1, false, false, {1}},          {3, false, true, {1, 3}},          {1, false, true, {3}},
      {5, true, false, {1, 2, 3, 4, 5}}, {0, false, false, {0}},          {2, true, false, {0, 1, 2}},
      {6, false, true, {0, 1, 2, 6}},  {7, true, true, {0, 1, 2, 6, 7}}, {-1, false, false, {}},
  };
  Fill(LVS_REPORT, 8);
  for (const TClick& c : clicks) {
    SCOPED_TRACE(testing::Message() << "item " << c.Item);
    Host.Notes.clear();
    if (c.Item >= 0) {
      ClickItem(c.Item, c.Shift, c.Ctrl);
    } else {
      // x = 250 lies past the single column of 120 pixels, so the click hits no item and NM_CLICK
      // carries -1.
      Click(Lv, 250, 180);
    }
    EXPECT_EQ(Selected(), c.Selection);
    const TNote* n = Host.Last(NM_CLICK);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->As<NMITEMACTIVATE>().iItem, c.Item);
  }
  // Double click: NM_DBLCLK and LVN_ITEMACTIVATE; Enter activates as well.
  AdvanceClock(1000);
  Host.Notes.clear();
  POINT p = Centre(2);
  MoveTo(Lv, p.x, p.y);
  Pump();
  // Both presses are sent at one point with no clock step between them, which makes them a double
  // click. The second press must give NM_DBLCLK in place of another NM_CLICK.
  for (int k = 0; k < 2; ++k) {
    fotwin::InputMouseButton(0, true);
    fotwin::InputMouseButton(0, false);
  }
  Pump();
  std::vector<UINT> codes;
  for (UINT code : Host.Codes(Lv))
    if (code == NM_CLICK || code == NM_DBLCLK || code == LVN_ITEMACTIVATE) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<UINT>{NM_CLICK, NM_DBLCLK, LVN_ITEMACTIVATE}));
  EXPECT_EQ(Host.Last(LVN_ITEMACTIVATE)->As<NMITEMACTIVATE>().iItem, 2);
  Host.Notes.clear();
  Press(VK_RETURN);
  EXPECT_EQ(Host.Codes(Lv), (std::vector<UINT>{LVN_KEYDOWN, NM_RETURN, LVN_ITEMACTIVATE}));
  // A right click: NM_RCLICK, then the context menu reaches the parent.
  Host.Notes.clear();
  Host.Messages.clear();
  ClickItem(4, false, false, 1);
  EXPECT_EQ(Selected(), std::vector<int>{4});
  EXPECT_EQ(Host.Count(NM_RCLICK), 1u);
  EXPECT_NE(std::find(Host.Messages.begin(), Host.Messages.end(), WM_CONTEXTMENU), Host.Messages.end());
}

TEST_F(ListViewInput, CheckBoxesToggleByClickAndSpace) {
  Fill(LVS_REPORT, 4, 300, 200, LVS_EX_CHECKBOXES);
  auto checked = [&](int I) {
    // The state image index sits in bits 12 to 15 of the state: 1 is an empty box and 2 a checked
    // one.
    return (SendMessageW(Lv, LVM_GETITEMSTATE, static_cast<WPARAM>(I), LVIS_STATEIMAGEMASK) >> 12) == 2;
  };
  EXPECT_FALSE(checked(1));
  RECT icon = ItemRect(1, LVIR_ICON);
  // The box stands to the left of the icon rectangle, so the click is aimed 8 pixels before its
  // edge.
  Click(Lv, icon.left - 8, (icon.top + icon.bottom) / 2);
  EXPECT_TRUE(checked(1));
  const TNote* n = Host.Last(LVN_ITEMCHANGED);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->As<NMLISTVIEW>().uNewState & LVIS_STATEIMAGEMASK, INDEXTOSTATEIMAGEMASK(2));
  // A click on the item itself must move the focus and leave the box alone; had it checked the
  // box, the first Space would clear it and the next check would fail.
  ClickItem(2);
  Press(VK_SPACE);
  EXPECT_TRUE(checked(2));
  Press(VK_SPACE);
  EXPECT_FALSE(checked(2));
  // Switched off, the state images go.
  SendMessageW(Lv, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_CHECKBOXES, 0);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETITEMSTATE, 1, LVIS_STATEIMAGEMASK), 0);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETIMAGELIST, LVSIL_STATE, 0), 0);
}

TEST_F(ListViewInput, BeginDragComesPastTheDragThreshold) {
  struct TCase {
    const char* Name;
    int Button;
    int Dx;
    UINT Code;  // 0: a click instead
  };
  const int cx = GetSystemMetrics(SM_CXDRAG);
  // The offsets are built on the system metric: were it 4, a move of 4 pixels would still be a
  // click and one of 5 would begin a drag.
  const TCase cases[] = {
      {"inside the threshold", 0, cx, 0},
      {"past it", 0, cx + 1, LVN_BEGINDRAG},
      {"right button", 1, cx + 3, LVN_BEGINRDRAG},
  };
  Fill(LVS_REPORT, 6);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    AdvanceClock(1000);  // no double click with the previous press
    Host.Notes.clear();
    POINT p = Centre(3);
    MoveTo(Lv, p.x, p.y);
    Pump();
    fotwin::InputMouseButton(c.Button, true);
    MoveTo(Lv, p.x + c.Dx, p.y);
    fotwin::InputMouseButton(c.Button, false);
    Pump();
    if (c.Code) {
      const TNote* d = Host.Last(c.Code);
      ASSERT_NE(d, nullptr);
      EXPECT_EQ(d->As<NMLISTVIEW>().iItem, 3);
      // The action point is where the button went down, not where the pointer was when the
      // threshold was passed.
      EXPECT_EQ(d->As<NMLISTVIEW>().ptAction.x, p.x);
      EXPECT_EQ(Host.Count(NM_CLICK) + Host.Count(NM_RCLICK), 0u);
    } else {
      EXPECT_EQ(Host.Count(LVN_BEGINDRAG), 0u);
      EXPECT_EQ(Host.Count(NM_CLICK), 1u);
    }
    EXPECT_EQ(GetCapture(), nullptr);
  }
  // Dragging one of several selected items keeps them all selected.
  AdvanceClock(1000);
  ClickItem(1);
  // The selection is now {1, 2}. The press on item 1 below comes without Ctrl, so narrowing the
  // selection at once would lose item 2 before the drag starts.
  ClickItem(2, false, true);
  Host.Notes.clear();
  POINT p = Centre(1);
  MoveTo(Lv, p.x, p.y);
  Pump();
  fotwin::InputMouseButton(0, true);
  MoveTo(Lv, p.x, p.y + 20);
  fotwin::InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(Host.Count(LVN_BEGINDRAG), 1u);
  EXPECT_EQ(Selected(), (std::vector<int>{1, 2}));
}

TEST_F(ListViewInput, MarqueeSelectsWhatItCrosses) {
  // Eight cells of 80 x 70 make two rows of four in a width of 320. The second row ends near y =
  // 140, which leaves y = 200 empty for the marquee to start from.
  Fill(LVS_ICON | LVS_AUTOARRANGE, 8, 320, 240);
  SendMessageW(Lv, LVM_SETICONSPACING, 0, MAKELONG(80, 70));
  Pump();
  // From empty space below the items up across items 4 and 5 (second row).
  RECT b4 = ItemRect(4), b5 = ItemRect(5);
  POINT start{b4.left + 10, 200};
  MoveTo(Lv, start.x, start.y);
  Pump();
  fotwin::InputMouseButton(0, true);
  MoveTo(Lv, start.x + 10, start.y - 10);
  // The rectangle now reaches from inside item 4's column into item 5 and stops 5 pixels above its
  // bottom edge, so it touches neither item 6 nor the first row.
  MoveTo(Lv, b5.left + 20, b5.bottom - 5);
  fotwin::InputMouseButton(0, false);
  Pump();
  EXPECT_EQ(Host.Count(LVN_MARQUEEBEGIN), 1u);
  EXPECT_EQ(Selected(), (std::vector<int>{4, 5}));
  EXPECT_EQ(GetCapture(), nullptr);
  // The parent may refuse it.
  Host.Handler = [](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != LVN_MARQUEEBEGIN) return false;
    R = 1;
    return true;
  };
  AdvanceClock(1000);
  MoveTo(Lv, start.x, start.y);
  Pump();
  fotwin::InputMouseButton(0, true);
  MoveTo(Lv, start.x + 10, start.y - 10);
  // This path would cross item 4 if the marquee ran. An empty result also shows that the press on
  // empty space cleared the earlier {4, 5}.
  MoveTo(Lv, b4.left + 20, b4.top + 5);
  fotwin::InputMouseButton(0, false);
  Pump();
  EXPECT_TRUE(Selected().empty());
}

TEST_F(ListViewInput, WheelAndScrolling) {
  Fill(LVS_REPORT, 60);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETTOPINDEX, 0, 0), 0);
  MoveTo(Lv, 50, 50);
  Pump();
  // One wheel notch is 120 and moves three rows: 0 to 3, then two notches to 9, then one back to
  // 6.
  fotwin::InputMouseWheel(-120);
  Pump();
  EXPECT_EQ(SendMessageW(Lv, LVM_GETTOPINDEX, 0, 0), 3);
  fotwin::InputMouseWheel(-240);
  Pump();
  EXPECT_EQ(SendMessageW(Lv, LVM_GETTOPINDEX, 0, 0), 9);
  fotwin::InputMouseWheel(120);
  Pump();
  EXPECT_EQ(SendMessageW(Lv, LVM_GETTOPINDEX, 0, 0), 6);
  // LVM_SCROLL answers whether anything moved.
  int row = ItemRect(0).bottom - ItemRect(0).top;
  EXPECT_TRUE(SendMessageW(Lv, LVM_SCROLL, 0, -3 * row));
  EXPECT_EQ(SendMessageW(Lv, LVM_GETTOPINDEX, 0, 0), 3);
  // LVM_SCROLL counts in pixels and stops at the top: from row 3 a request for 30 rows up still
  // moves and answers TRUE, while one more row up from 0 moves nothing and answers FALSE.
  EXPECT_TRUE(SendMessageW(Lv, LVM_SCROLL, 0, -30 * row));
  EXPECT_FALSE(SendMessageW(Lv, LVM_SCROLL, 0, -row));
  EXPECT_EQ(SendMessageW(Lv, LVM_GETTOPINDEX, 0, 0), 0);
  // The scroll bar follows and moves the rows.
  SendMessageW(Lv, WM_VSCROLL, SB_PAGEDOWN, 0);
  int page = static_cast<int>(SendMessageW(Lv, LVM_GETCOUNTPERPAGE, 0, 0));
  EXPECT_EQ(SendMessageW(Lv, LVM_GETTOPINDEX, 0, 0), page);
  EXPECT_EQ(GetScrollPos(Lv, SB_VERT), page);
  SendMessageW(Lv, WM_VSCROLL, SB_BOTTOM, 0);
  // The last page is full, so the top row can go no further than 60 - page: with 9 rows to a page,
  // 51.
  EXPECT_EQ(SendMessageW(Lv, LVM_GETTOPINDEX, 0, 0), 60 - page);
  EXPECT_TRUE(SendMessageW(Lv, LVM_ENSUREVISIBLE, 0, FALSE));
  EXPECT_EQ(SendMessageW(Lv, LVM_GETTOPINDEX, 0, 0), 0);
  EXPECT_TRUE(GetWindowLongPtrW(Lv, GWL_STYLE) & WS_VSCROLL);
}

}  // namespace

namespace {

TEST_F(ListViewInput, ActivationStylesAndHoverSelection) {
  struct TCase {
    const char* Name;
    DWORD Ex;
    int ClicksOnItem2;
    size_t Activations;
  };
  const TCase cases[] = {
      {"plain: a click selects only", 0, 1, 0},
      {"one click activates", LVS_EX_ONECLICKACTIVATE, 1, 1},
      {"two clicks: the second on the selected item", LVS_EX_TWOCLICKACTIVATE, 2, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Fill(LVS_REPORT, 5, 300, 200, c.Ex);
    for (int k = 0; k < c.ClicksOnItem2; ++k) {
      // Keeps two clicks from forming a double click, which would activate the item by itself and
      // hide what the style does.
      AdvanceClock(1000);
      ClickItem(2);
    }
    EXPECT_EQ(Host.Count(LVN_ITEMACTIVATE), c.Activations);
    EXPECT_EQ(Selected(), std::vector<int>{2});
    DestroyWindow(Lv);
  }
  // Track select: resting on an item selects it after the hover time.
  Fill(LVS_REPORT, 5, 300, 200, LVS_EX_TRACKSELECT);
  SendMessageW(Lv, LVM_SETHOVERTIME, 0, 200);
  EXPECT_EQ(SendMessageW(Lv, LVM_GETHOVERTIME, 0, 0), 200);
  POINT p = Centre(3);
  MoveTo(Lv, p.x, p.y);
  Pump();
  EXPECT_TRUE(Selected().empty());
  // The hover time is 200, so 250 passes it. The check before this step shows that the move alone
  // selects nothing.
  AdvanceClock(250);
  Pump();
  EXPECT_EQ(Selected(), std::vector<int>{3});
  EXPECT_EQ(Host.Count(NM_HOVER), 1u);
}

TEST_F(ListViewInput, TheMenuKeyAsksForAContextMenu) {
  Fill(LVS_REPORT, 3);
  std::vector<LPARAM> where;
  // Returns false to leave the message to its normal handling. A position of -1 marks a context
  // menu asked for by keyboard, and the two keys must give one such message each.
  Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT&) {
    if (Msg == WM_CONTEXTMENU) where.push_back(L);
    return false;
  };
  Press(VK_APPS);
  fotwin::InputKey(VK_SHIFT, true);
  Press(VK_F10);
  fotwin::InputKey(VK_SHIFT, false);
  Pump();
  EXPECT_EQ(where, (std::vector<LPARAM>{-1, -1}));
}

}  // namespace
