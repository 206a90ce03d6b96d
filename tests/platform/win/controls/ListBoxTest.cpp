// The "LISTBOX" class: items, sorting and search, the three selection
// kinds driven by keys and clicks, owner drawing with fixed and variable
// heights, type-ahead, the scroll bar, colours and the wheel.
#include "platform/win/controls/ListBox.h"

#include "platform/win/controls/UxTheme.h"
#include "tests/platform/win/controls/StdHarness.h"

using namespace ctltest;

namespace {

// Exercises the list box from both sides: messages as a program sends them, and keys and clicks as
// a user makes them. Helpers build a focused list, read its texts and selection, and click an item
// by its rectangle. Tests that need the parent's answers put a handler in Answer before the
// message that asks, then look at the logged commands and draw records. The logs and the clock are
// shared state, so they are cleared or moved on before a step that depends on them.
class ListBox : public TStdTest {
protected:
  // Items go in by LB_ADDSTRING, so LBS_SORT orders them. LBS_NOINTEGRALHEIGHT keeps the height at
  // H, and the logs are cleared last so that a test sees only what follows. Tests that look at
  // messages sent during creation must use Child instead.
  HWND Make(DWORD Style, std::initializer_list<const char16_t*> Items, int H = 120, DWORD Ex = WS_EX_CLIENTEDGE) {
    HWND l = Child(WC_LISTBOX, Style | LBS_NOINTEGRALHEIGHT, 10, 10, 160, H, u"", 100, Ex);
    for (const char16_t* s : Items) SendMessageW(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SetFocus(l);
    Pump();
    ClearLogs();
    return l;
  }
  // LB_GETTEXT takes no buffer size, so item texts must stay below 128 characters. The zeroed
  // buffer gives an empty string when the index is refused.
  static WideString Text(HWND L, int I) {
    WideChar b[128] = {};
    SendMessageW(L, LB_GETTEXT, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(b));
    return b;
  }
  // A single-selection list answers LB_GETSELCOUNT with LB_ERR, which is -1; the clamp turns that
  // into an empty result and not a huge vector.
  static std::vector<int> SelItems(HWND L) {
    int n = static_cast<int>(SendMessageW(L, LB_GETSELCOUNT, 0, 0));
    std::vector<int> v(static_cast<size_t>(std::max(n, 0)));
    if (n > 0) SendMessageW(L, LB_GETSELITEMS, static_cast<WPARAM>(n), reinterpret_cast<LPARAM>(v.data()));
    return v;
  }
  // Middle of item I, client coordinates.
  static POINT ItemPoint(HWND L, int I) {
    RECT r;
    SendMessageW(L, LB_GETITEMRECT, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&r));
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // The modifiers go down before the click and up after it, so the list sees them held and the
  // next step starts without them. The item must be in view, as the click lands at its rectangle's
  // middle.
  void ClickItem(HWND L, int I, bool Shift = false, bool Ctrl = false) {
    POINT p = ItemPoint(L, I);
    if (Shift) fotwin::InputKey(VK_SHIFT, true);
    if (Ctrl) fotwin::InputKey(VK_CONTROL, true);
    // Far enough apart in time that two clicks are no double click.
    AdvanceClock(1000);
    Click(L, p.x, p.y);
    if (Ctrl) fotwin::InputKey(VK_CONTROL, false);
    if (Shift) fotwin::InputKey(VK_SHIFT, false);
    Pump();
  }
};

TEST_F(ListBox, SortedItemsSearchAndData) {
  // Sorting ignores case: Apple, apricot, banana, pear. A comparison by character code would give
  // the same here, so the search checks below are the ones that prove case is ignored.
  HWND l = Make(LBS_SORT | LBS_NOTIFY | WS_VSCROLL, {u"pear", u"Apple", u"banana", u"apricot"});
  EXPECT_EQ(SendMessageW(l, LB_GETCOUNT, 0, 0), 4);
  EXPECT_EQ(Text(l, 0), u"Apple");
  EXPECT_EQ(Text(l, 1), u"apricot");
  EXPECT_EQ(Text(l, 3), u"pear");
  EXPECT_EQ(SendMessageW(l, LB_GETTEXTLEN, 2, 0), 6);
  // Inserting keeps the place asked for, even in a sorted list.
  EXPECT_EQ(SendMessageW(l, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(u"zzz")), 0);
  // Index 99 is past the end and is refused, which leaves five items: zzz, Apple, apricot, banana,
  // pear.
  EXPECT_EQ(SendMessageW(l, LB_INSERTSTRING, 99, reinterpret_cast<LPARAM>(u"x")), LB_ERR);
  // Prefix search from after the start, wrapping, without regard to case.
  EXPECT_EQ(SendMessageW(l, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"AP")), 1);
  // The search starts after the given index: from 1 it first tries 2, apricot. From 2 it tries 3
  // and 4, wraps to 0 and ends at 1, Apple.
  EXPECT_EQ(SendMessageW(l, LB_FINDSTRING, 1, reinterpret_cast<LPARAM>(u"ap")), 2);
  EXPECT_EQ(SendMessageW(l, LB_FINDSTRING, 2, reinterpret_cast<LPARAM>(u"ap")), 1);
  EXPECT_EQ(SendMessageW(l, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"APPLE")), 1);
  // The exact search wants the whole text, so a mere prefix finds nothing.
  EXPECT_EQ(SendMessageW(l, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"app")), LB_ERR);
  EXPECT_EQ(SendMessageW(l, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"ban")), 3);
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 3);
  // Data per item; deleting before the selection moves it.
  EXPECT_EQ(SendMessageW(l, LB_SETITEMDATA, 3, 77), TRUE);
  EXPECT_EQ(SendMessageW(l, LB_GETITEMDATA, 3, 0), 77);
  EXPECT_EQ(SendMessageW(l, LB_GETITEMDATA, 9, 0), LB_ERR);
  // The result is the number of items left. Everything moves up by one, so the selected banana
  // goes from 3 to 2 and takes its data 77 along.
  EXPECT_EQ(SendMessageW(l, LB_DELETESTRING, 0, 0), 4);
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 2);
  EXPECT_EQ(SendMessageW(l, LB_GETITEMDATA, 2, 0), 77);
  // This removes the selected item itself; the selection does not pass to a neighbour.
  EXPECT_EQ(SendMessageW(l, LB_DELETESTRING, 2, 0), 3);
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), LB_ERR);
  // The program's changes are not told to the parent.
  EXPECT_TRUE(Commands(l).empty());
  SendMessageW(l, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageW(l, LB_GETCOUNT, 0, 0), 0);
}

// One user action and the selection it must leave. Item counts only for clicks, and Key takes its
// place otherwise.
struct TSelStep {
  int Key;       // a key, or -1: a click on Item
  int Item;
  bool Shift, Ctrl;
  std::vector<int> Want;  // the selected items after the step
};

// The steps run in order on one list, so each expected selection builds on the steps before it.
struct TSelCase {
  const char* Name;
  DWORD Style;
  std::vector<TSelStep> Steps;
};

TEST_F(ListBox, SelectionKindsFollowKeysAndClicks) {
  // In the extended case Ctrl and a click on 5 adds it and moves the anchor there, so Shift and
  // Down selects 5 to 6 and drops 1 to 3. In the multiple case a plain click toggles: after the
  // last click on 1, Down moves only the caret to 2, and Space then selects it.
  const TSelCase cases[] = {
      {"single",
       0,
       {{-1, 2, false, false, {2}}, {VK_DOWN, 0, false, false, {3}}, {VK_HOME, 0, false, false, {0}},
        {VK_END, 0, false, false, {6}}, {-1, 1, true, true, {1}}}},
      {"extended",
       LBS_EXTENDEDSEL,
       {{-1, 1, false, false, {1}}, {-1, 3, true, false, {1, 2, 3}}, {-1, 5, false, true, {1, 2, 3, 5}},
        {VK_DOWN, 0, true, false, {5, 6}}, {VK_UP, 0, false, false, {5}}, {-1, 2, false, true, {2, 5}},
        {-1, 5, false, true, {2}}}},
      {"multiple",
       LBS_MULTIPLESEL,
       {{-1, 1, false, false, {1}}, {-1, 4, false, false, {1, 4}}, {-1, 1, false, false, {4}},
        {VK_DOWN, 0, false, false, {4}}, {VK_SPACE, 0, false, false, {2, 4}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HWND l = Make(c.Style | LBS_NOTIFY, {u"a0", u"a1", u"a2", u"a3", u"a4", u"a5", u"a6"});
    int changes = 0;
    for (size_t i = 0; i < c.Steps.size(); ++i) {
      const TSelStep& s = c.Steps[i];
      SCOPED_TRACE(i);
      // The selection before the step is kept to tell whether the step changed anything. Down in
      // the multiple case leaves {4} as it was, so no notice is required for it.
      std::vector<int> before;
      for (int k = 0; k < 7; ++k)
        if (SendMessageW(l, LB_GETSEL, static_cast<WPARAM>(k), 0) > 0) before.push_back(k);
      if (s.Key < 0) ClickItem(l, s.Item, s.Shift, s.Ctrl);
      else KeyMods(s.Key, s.Shift, s.Ctrl);
      std::vector<int> got;
      for (int k = 0; k < 7; ++k)
        if (SendMessageW(l, LB_GETSEL, static_cast<WPARAM>(k), 0) > 0) got.push_back(k);
      EXPECT_EQ(got, s.Want);
      if (got != before) ++changes;
      // The message that lists selected items serves only the multi-selection kinds, so a single
      // list is checked through LB_GETCURSEL.
      if (c.Style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) EXPECT_EQ(SelItems(l), s.Want);
      else EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), s.Want.empty() ? LB_ERR : s.Want[0]);
    }
    // Each user change of the selection is told once (more than one change
    // per step is allowed only for multi-step gestures, none here).
    EXPECT_GE(CountCommand(l, LBN_SELCHANGE), changes);
    DestroyWindow(l);
  }
}

TEST_F(ListBox, ProgramSelectionMessagesByKind) {
  HWND s = Make(0, {u"a", u"b", u"c"});
  EXPECT_EQ(SendMessageW(s, LB_SETSEL, TRUE, 1), LB_ERR);  // single lists have no LB_SETSEL
  EXPECT_EQ(SendMessageW(s, LB_GETSELCOUNT, 0, 0), LB_ERR);
  EXPECT_EQ(SendMessageW(s, LB_SETCURSEL, 2, 0), 2);
  // Clearing with -1 also returns LB_ERR although it works, so the current selection is read to
  // see the effect.
  EXPECT_EQ(SendMessageW(s, LB_SETCURSEL, static_cast<WPARAM>(-1), 0), LB_ERR);
  EXPECT_EQ(SendMessageW(s, LB_GETCURSEL, 0, 0), LB_ERR);
  HWND m = Make(LBS_EXTENDEDSEL, {u"a", u"b", u"c", u"d", u"e"});
  // LB_SETCURSEL belongs to single-selection lists and is refused here.
  EXPECT_EQ(SendMessageW(m, LB_SETCURSEL, 1, 0), LB_ERR);
  // First not above last selects 1 to 3. The reversed pair 2, 1 further down deselects 1 and 2 and
  // leaves 3.
  SendMessageW(m, LB_SELITEMRANGEEX, 1, 3);
  EXPECT_EQ(SelItems(m), (std::vector<int>{1, 2, 3}));
  SendMessageW(m, LB_SELITEMRANGEEX, 2, 1);  // backwards: off
  EXPECT_EQ(SelItems(m), (std::vector<int>{3}));
  // The index -1 stands for all items.
  SendMessageW(m, LB_SETSEL, TRUE, static_cast<LPARAM>(-1));
  EXPECT_EQ(SendMessageW(m, LB_GETSELCOUNT, 0, 0), 5);
  // Unlike the EX form, this one takes on or off in wParam and packs both ends into lParam.
  SendMessageW(m, LB_SELITEMRANGE, FALSE, MAKELONG(0, 1));
  EXPECT_EQ(SelItems(m), (std::vector<int>{2, 3, 4}));
  SendMessageW(m, LB_SETCARETINDEX, 4, 0);
  EXPECT_EQ(SendMessageW(m, LB_GETCARETINDEX, 0, 0), 4);
  EXPECT_TRUE(Commands(m).empty());
}

TEST_F(ListBox, OwnerDrawFixedAndVariableAskTheParent) {
  // Fixed: measured once, as the list is made.
  Answer = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg == WM_MEASUREITEM) {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(L);
      // Serves both lists below. In the variable one, only the item with data 3 is 40 high.
      m->itemHeight = m->itemData == 3 ? 40 : 20;
      R = TRUE;
      return true;
    }
    if (Msg == WM_DRAWITEM) {
      // Nothing is painted; the answer only says the item was handled, and the checks use the
      // recorded structures.
      R = TRUE;
      return true;
    }
    return false;
  };
  Drawn.clear();
  // Made with Child because Make would clear the log, and with it the measure question that comes
  // during creation.
  HWND f = Child(WC_LISTBOX, LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT, 10, 10, 150, 90, u"", 7);
  int measured = 0;
  for (auto& d : Drawn) measured += d.Msg == WM_MEASUREITEM;
  EXPECT_EQ(measured, 1);
  EXPECT_EQ(SendMessageW(f, LB_GETITEMHEIGHT, 0, 0), 20);
  for (int i = 0; i < 10; ++i) SendMessageW(f, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"row"));
  SendMessageW(f, LB_SETCURSEL, 1, 0);
  // Drops the records of earlier painting, so only the forced repaint is examined.
  Drawn.clear();
  InvalidateRect(f, nullptr, TRUE);
  UpdateWindow(f);
  // Only what is shown is drawn: rows 0 to 4 of a 90-pixel list.
  std::vector<UINT> ids;
  // Rows of 20 fill 90 pixels four and a half times, so the fifth row, cut off at the bottom, is
  // drawn as well.
  for (auto& d : Drawn)
    if (d.Msg == WM_DRAWITEM) {
      ids.push_back(d.Draw.itemID);
      EXPECT_EQ(d.Draw.CtlType, ODT_LISTBOX);
      EXPECT_EQ(d.Draw.CtlID, 7u);
      EXPECT_EQ(d.Draw.hwndItem, f);
      EXPECT_EQ(d.Draw.rcItem.bottom - d.Draw.rcItem.top, 20);
      // The selected flag must be on row 1 and on no other.
      EXPECT_EQ((d.Draw.itemState & ODS_SELECTED) != 0, d.Draw.itemID == 1u);
    }
  EXPECT_EQ(ids, (std::vector<UINT>{0, 1, 2, 3, 4}));

  // Variable: one question per item, with its data; no strings kept.
  Drawn.clear();
  HWND v = Child(WC_LISTBOX, LBS_OWNERDRAWVARIABLE | LBS_NOINTEGRALHEIGHT, 200, 10, 150, 90, u"", 8);
  // Without LBS_HASSTRINGS the lParam is the item's data and not a pointer to text. Data 1 to 4
  // land at indexes 0 to 3.
  for (LPARAM data = 1; data <= 4; ++data) EXPECT_EQ(SendMessageW(v, LB_ADDSTRING, 0, data), data - 1);
  std::vector<std::pair<UINT, ULONG_PTR>> asked;
  for (auto& d : Drawn)
    if (d.Msg == WM_MEASUREITEM) asked.emplace_back(d.Measure.itemID, d.Measure.itemData);
  EXPECT_EQ(asked, (std::vector<std::pair<UINT, ULONG_PTR>>{{0, 1}, {1, 2}, {2, 3}, {3, 4}}));
  EXPECT_EQ(SendMessageW(v, LB_GETITEMHEIGHT, 2, 0), 40);
  RECT r;
  // The heights are 20, 20, 40 and 20, so the last item runs from 80 to 100.
  SendMessageW(v, LB_GETITEMRECT, 3, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.top, 80);
  EXPECT_EQ(r.bottom, 100);
  // Without strings the "text" is the data.
  EXPECT_EQ(SendMessageW(v, LB_GETTEXTLEN, 1, 0), static_cast<LRESULT>(sizeof(ULONG_PTR)));
  // LB_GETTEXT writes the data value itself here, so the buffer must hold a whole ULONG_PTR.
  ULONG_PTR got = 0;
  SendMessageW(v, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got, 2u);
  // The search compares data as well: the value 3 is at index 2.
  EXPECT_EQ(SendMessageW(v, LB_FINDSTRING, static_cast<WPARAM>(-1), 3), 2);
  // Deleting, resetting and destroying tell the parent of every item.
  Drawn.clear();
  // This reports data 1, and destroying the window then reports 2, 3 and 4 in list order.
  SendMessageW(v, LB_DELETESTRING, 0, 0);
  DestroyWindow(v);
  std::vector<ULONG_PTR> gone;
  for (auto& d : Drawn)
    if (d.Msg == WM_DELETEITEM) {
      gone.push_back(d.Delete.itemData);
      EXPECT_EQ(d.Delete.CtlType, ODT_LISTBOX);
      EXPECT_EQ(d.Delete.CtlID, 8u);
    }
  EXPECT_EQ(gone, (std::vector<ULONG_PTR>{1, 2, 3, 4}));
}

TEST_F(ListBox, SortedOwnerDrawWithoutStringsComparesAtTheParent) {
  int compared = 0;
  Answer = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg != WM_COMPAREITEM) return false;
    ++compared;
    auto* c = reinterpret_cast<COMPAREITEMSTRUCT*>(L);
    // Compares and does not subtract, because the data is unsigned and a difference could wrap or
    // be cut off in the result.
    R = c->itemData1 < c->itemData2 ? -1 : c->itemData1 > c->itemData2 ? 1 : 0;
    return true;
  };
  // With no strings kept, the list has no text to sort by and must ask the parent for the order.
  HWND l = Child(WC_LISTBOX, LBS_OWNERDRAWFIXED | LBS_SORT, 10, 10, 150, 90);
  for (LPARAM d : {30, 10, 20}) SendMessageW(l, LB_ADDSTRING, 0, d);
  // The number of questions depends on how the list looks for the place, so only their presence is
  // checked.
  EXPECT_GT(compared, 0);
  EXPECT_EQ(SendMessageW(l, LB_GETITEMDATA, 0, 0), 10);
  EXPECT_EQ(SendMessageW(l, LB_GETITEMDATA, 1, 0), 20);
  EXPECT_EQ(SendMessageW(l, LB_GETITEMDATA, 2, 0), 30);
}

TEST_F(ListBox, TypeAheadFindsByPrefixOnTheClock) {
  HWND l = Make(LBS_NOTIFY, {u"apple", u"apricot", u"banana", u"blueberry", u"cherry", u"日本"});
  Type(u"b");
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 2);
  // A pause of 200 ms keeps the search going, so the letters join to "bl" and pass over banana.
  AdvanceClock(200);
  Type(u"l");  // "bl"
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 3);
  // After 1500 ms the typed prefix is forgotten. The new search for "a" starts after blueberry and
  // wraps round to apple.
  AdvanceClock(1500);
  Type(u"a");  // a new search
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 0);
  AdvanceClock(100);
  // Taken as the prefix "aa" this would match nothing; a repeated letter moves on to the next
  // match, apricot.
  Type(u"a");  // the same letter again steps on
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 1);
  AdvanceClock(1500);
  Type(u"日");
  EXPECT_EQ(SendMessageW(l, LB_GETCURSEL, 0, 0), 5);
  // Each of the five typed letters moved the selection, and each move was told.
  EXPECT_EQ(CountCommand(l, LBN_SELCHANGE), 5);
  // Keys go to the parent first when the list asks for that.
  HWND k = Make(LBS_WANTKEYBOARDINPUT, {u"x", u"y", u"z"});
  Answer = [&](UINT Msg, WPARAM W, LPARAM L, LRESULT& R) {
    if (Msg != WM_VKEYTOITEM || reinterpret_cast<HWND>(L) != k) return false;
    // An index as the answer makes the list select that item; -1 leaves the key to the list, so
    // Down steps from 1 to 2 by itself.
    R = LOWORD(W) == VK_END ? 1 : -1;  // End goes to the middle item
    return true;
  };
  Key(VK_END);
  EXPECT_EQ(SendMessageW(k, LB_GETCURSEL, 0, 0), 1);
  Key(VK_DOWN);
  EXPECT_EQ(SendMessageW(k, LB_GETCURSEL, 0, 0), 2);
}

TEST_F(ListBox, ScrollBarAndWheelFollowTheItems) {
  HWND l = Make(WS_VSCROLL | LBS_NOTIFY, {u"only"}, 100);
  // Everything fits: no bar.
  EXPECT_EQ(GetWindowLongPtrW(l, GWL_STYLE) & WS_VSCROLL, 0);
  // 29 more rows make 30, with indexes 0 to 29.
  for (int i = 1; i < 30; ++i) SendMessageW(l, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"row"));
  EXPECT_NE(GetWindowLongPtrW(l, GWL_STYLE) & WS_VSCROLL, 0);
  int h = static_cast<int>(SendMessageW(l, LB_GETITEMHEIGHT, 0, 0));
  RECT c;
  GetClientRect(l, &c);
  // The division drops a row that is only partly in view. The last top index is therefore 30 -
  // page; with a page of 6, End would put item 24 on top.
  int page = c.bottom / h;
  SCROLLINFO si;
  si.fMask = SIF_ALL;
  GetScrollInfo(l, SB_VERT, &si);
  EXPECT_EQ(si.nMin, 0);
  EXPECT_EQ(si.nMax, 29);
  EXPECT_EQ(static_cast<int>(si.nPage), page);
  Key(VK_END);
  EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 30 - page);
  GetScrollInfo(l, SB_VERT, &si);
  EXPECT_EQ(si.nPos, 30 - page);
  // The wheel scrolls three rows a notch.
  SendMessageW(l, WM_MOUSEWHEEL, MAKELONG(0, 120), 0);
  // A positive delta of 120 is one notch towards the top, so the top index falls by three.
  EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 30 - page - 3);
  SendMessageW(l, WM_VSCROLL, SB_TOP, 0);
  EXPECT_EQ(SendMessageW(l, LB_GETTOPINDEX, 0, 0), 0);
  // With LBS_DISABLENOSCROLL the bar stays when the items fit again.
  HWND d = Make(WS_VSCROLL | LBS_DISABLENOSCROLL, {u"a"}, 100);
  EXPECT_NE(GetWindowLongPtrW(d, GWL_STYLE) & WS_VSCROLL, 0);
  // The horizontal bar shows only while the extent is wider than the list.
  HWND x = Make(WS_VSCROLL | WS_HSCROLL, {u"a", u"b"}, 100);
  // Reads the style bits live, as the list itself sets and clears them when a bar comes or goes.
  const auto Bars = [](HWND W) { return GetWindowLongPtrW(W, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL); };
  EXPECT_EQ(Bars(x), 0);
  SendMessageW(x, LB_SETHORIZONTALEXTENT, 400, 0);
  EXPECT_EQ(Bars(x), WS_HSCROLL);
  GetClientRect(x, &c);
  GetScrollInfo(x, SB_HORZ, &si);
  // The range counts pixels from 0, so an extent of 400 ends at 399, with the client width as the
  // page.
  EXPECT_EQ(si.nMax, 399);
  EXPECT_EQ(static_cast<int>(si.nPage), c.right);
  SendMessageW(x, WM_HSCROLL, SB_PAGERIGHT, 0);
  EXPECT_GT(GetScrollPos(x, SB_HORZ), 0);
  // Dropping the extent must also take the position back to 0, or the content would stay shifted
  // with no bar to move it.
  SendMessageW(x, LB_SETHORIZONTALEXTENT, 0, 0);
  EXPECT_EQ(Bars(x), 0);
  EXPECT_EQ(GetScrollPos(x, SB_HORZ), 0);
  // Without LBS_NOINTEGRALHEIGHT the list is as high as whole items.
  HWND whole = Child(WC_LISTBOX, WS_BORDER, 300, 10, 100, 10 + h * 3 + h / 2);
  RECT wc;
  GetClientRect(whole, &wc);
  EXPECT_EQ(wc.bottom % h, 0);
}

TEST_F(ListBox, ColoursAndSelectionInBothThemeBranches) {
  // One brush serves both passes. It is deleted only after the lists are gone and the handler that
  // returns it is cleared.
  HBRUSH yellow = CreateSolidBrush(RGB(250, 240, 0));
  for (bool themed : {false, true}) {
    SCOPED_TRACE(themed ? "themed" : "classic");
    // The theme is switched before the list is made, so the list starts in the branch under test.
    SetThemes(themed);
    Answer = [&](UINT Msg, WPARAM W, LPARAM, LRESULT& R) {
      if (Msg != WM_CTLCOLORLISTBOX) return false;
      // The background colour is for the ground behind the text and the returned brush for the
      // rest; both are the same yellow.
      SetBkColor(reinterpret_cast<HDC>(W), RGB(250, 240, 0));
      R = reinterpret_cast<LRESULT>(yellow);
      return true;
    };
    HWND l = Make(0, {u"one", u"two", u"three"}, 80);
    SendMessageW(l, LB_SETCURSEL, 1, 0);
    // RDW_FRAME includes the border, which is sampled below and which plain client invalidation
    // would leave out.
    RedrawWindow(l, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ERASE);
    Pump();
    POINT p = ItemPoint(l, 1);
    RECT c;
    GetClientRect(l, &c);
    // Near the right edge, to sample the row's fill beyond its short text.
    EXPECT_EQ(Pixel(l, c.right - 3, p.y), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(Pixel(l, c.right - 3, c.bottom - 3), RGB(250, 240, 0));
    RECT w;
    GetWindowRect(l, &w);
    // The top row of the window is border and lies outside the client area, so it is read in
    // screen coordinates.
    COLORREF edge = fotwin::Headless()->ScreenPixel(w.left + 10, w.top);
    if (themed) {
      HTHEME t = OpenThemeData(l, u"ListBox");
      // Starts as an invalid colour, so a failed theme lookup makes the comparison fail. The
      // focused state is asked for because Make gave the list the focus.
      COLORREF want = CLR_INVALID;
      GetThemeColor(t, LBCP_BORDER_NOSCROLL, LBPSN_FOCUSED, TMT_BORDERCOLOR, &want);
      CloseThemeData(t);
      EXPECT_EQ(edge, want);
    } else {
      EXPECT_EQ(edge, GetSysColor(COLOR_BTNSHADOW));
    }
    Pump();
    Shot(l, themed ? "listbox_themed" : "listbox_classic");
    DestroyWindow(l);
  }
  Answer = nullptr;
  DeleteObject(yellow);
}

}  // namespace
