// The "COMBOBOX" class: its children (the edit at (3, 3), the list with id
// 1000 announced before it shows), the dropped height, the order of the
// CBN_ notifications for picks and cancels by mouse and keys, owner drawing
// at the parent, first-letter search, the items' messages, the list leaving
// the form and the drop button in both theme branches.
#include "platform/win/controls/ComboBox.h"

#include "platform/win/controls/Edit.h"
#include "platform/win/controls/ListBox.h"
#include "platform/win/controls/UxTheme.h"
#include "tests/platform/win/controls/StdHarness.h"

using namespace ctltest;

namespace {

// A subclass by class, as the component classes make one: it sees the
// combo's messages from WM_NCCREATE on.
std::vector<TParentMsg> gComboLog;
// Filled when the logging class is first registered and kept for the rest of the run, because the
// class outlives each fixture and its windows still need the procedure to forward to.
WNDPROC gComboProc = nullptr;
// Logs before forwarding, so entries are in order of arrival. When the list announces its
// creation, a second entry follows at once, tagged WM_SHOWWINDOW, whose WParam tells whether the
// list was visible at that moment. The test relies on the two entries being neighbours.
LRESULT LoggedCombo(HWND Wnd, UINT Msg, WPARAM W, LPARAM L) {
  if (Msg == WM_PARENTNOTIFY) gComboLog.push_back({Msg, W, L});
  if (Msg == WM_PARENTNOTIFY && LOWORD(W) == WM_CREATE && HIWORD(W) == COMBO_LIST_ID)
    gComboLog.push_back({WM_SHOWWINDOW, IsWindowVisible(reinterpret_cast<HWND>(L)) ? 1u : 0u, L});
  return CallWindowProcW(gComboProc, Wnd, Msg, W, L);
}

class ComboBox : public TStdTest {
protected:
  void SetUp() override {
    TStdTest::SetUp();
    WNDCLASSW c;
    // The class stays registered between tests, so only the first one copies the combo's class,
    // keeps its procedure and puts the logging one in its place.
    if (!GetClassInfoW(nullptr, u"LoggedCombo", &c)) {
      ASSERT_TRUE(GetClassInfoW(nullptr, WC_COMBOBOX, &c));
      gComboProc = c.lpfnWndProc;
      c.lpfnWndProc = &LoggedCombo;
      c.lpszClassName = u"LoggedCombo";
      ASSERT_NE(RegisterClassW(&c), 0);
    }
    // The log is global and would otherwise still hold the previous test's messages.
    gComboLog.clear();
  }
  // Makes a combo of the logging class, fills it and then clears the harness logs, so a test sees
  // only the notifications it causes itself. The entries in gComboLog stay, since the
  // announcements during creation are looked at afterwards. H covers the field and the dropped
  // list together.
  HWND Make(DWORD Style, std::initializer_list<const char16_t*> Items, int X = 10, int Y = 10, int H = 200,
            int Id = 100) {
    HWND c = Child(u"LoggedCombo", Style, X, Y, 160, H, u"", Id);
    for (const char16_t* s : Items) SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    Pump();
    ClearLogs();
    return c;
  }
  // The dropped list is a pop-up and not found among the combo's children, so the combo itself is
  // asked for it.
  static HWND ListOf(HWND C) {
    COMBOBOXINFO i;
    GetComboBoxInfo(C, &i);
    return i.hwndList;
  }
  static HWND EditOf(HWND C) {
    COMBOBOXINFO i;
    GetComboBoxInfo(C, &i);
    // A combo without an edit names itself as the item window; that is turned into null so callers
    // can test for an edit.
    return i.hwndItem == C ? nullptr : i.hwndItem;
  }
  // The middle of an item in the list's client coordinates, so an item from y 16 to 32 is hit at
  // 24. The item must be scrolled into view for the point to lie inside the list.
  static POINT ItemPoint(HWND L, int I) {
    RECT r;
    SendMessageW(L, LB_GETITEMRECT, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(&r));
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  static void ClickButton(HWND C) {
    COMBOBOXINFO i;
    GetComboBoxInfo(C, &i);
    // Moves the clock on so that this click cannot pair with an earlier one into a double click.
    AdvanceClock(1000);
    Click(C, (i.rcButton.left + i.rcButton.right) / 2, (i.rcButton.top + i.rcButton.bottom) / 2);
  }
  // The message takes no buffer size, so item texts used with this helper must stay below 64
  // characters. The buffer starts zeroed and reads as empty if nothing is written.
  static WideString Lb(HWND C, int I) {
    WideChar b[64] = {};
    SendMessageW(C, CB_GETLBTEXT, static_cast<WPARAM>(I), reinterpret_cast<LPARAM>(b));
    return b;
  }
};

TEST_F(ComboBox, ChildrenAndTheAnnouncedList) {
  HWND c = Make(CBS_DROPDOWN, {u"one"});
  // The list was announced to the combo as it was made, before it showed.
  std::vector<TParentMsg> made;
  for (size_t i = 0; i < gComboLog.size(); ++i)
    if (gComboLog[i].Msg == WM_PARENTNOTIFY && LOWORD(gComboLog[i].WParam) == WM_CREATE &&
        HIWORD(gComboLog[i].WParam) == COMBO_LIST_ID) {
      made.push_back(gComboLog[i]);
      // The visibility record is read from the next entry, so that entry has to exist before it is
      // indexed.
      ASSERT_LT(i + 1, gComboLog.size());
      EXPECT_EQ(gComboLog[i + 1].WParam, 0u) << "the list was visible already";
    }
  ASSERT_EQ(made.size(), 1u);
  HWND list = reinterpret_cast<HWND>(made[0].LParam);
  EXPECT_EQ(list, ListOf(c));
  EXPECT_EQ(GetClassName(list), u"ComboLBox");
  EXPECT_EQ(GetDlgCtrlID(list), COMBO_LIST_ID);
  EXPECT_FALSE(IsWindowVisible(list));
  // A pop-up over the form, not a child window of it.
  EXPECT_NE(GetWindowLongPtrW(list, GWL_STYLE) & WS_POPUP, 0);
  EXPECT_EQ(GetWindowLongPtrW(list, GWL_STYLE) & WS_CHILD, 0);
  EXPECT_FALSE(IsChild(Host.Wnd, list));
  // The edit is the combo's first child, at (3, 3), announced too.
  HWND e = GetWindow(c, GW_CHILD);
  EXPECT_EQ(e, EditOf(c));
  EXPECT_EQ(GetClassName(e), u"EDIT");
  EXPECT_EQ(GetDlgCtrlID(e), COMBO_EDIT_ID);
  POINT at{0, 0};
  MapWindowPoints(e, c, &at, 1);
  RECT er;
  GetWindowRect(e, &er);
  POINT corner{er.left, er.top};
  // GetWindowRect answers in screen coordinates, so the corner is converted before it is compared
  // with the place inside the combo.
  ScreenToClient(c, &corner);
  EXPECT_EQ(corner.x, 3);
  EXPECT_EQ(corner.y, 3);
  bool editAnnounced = false;
  for (auto& m : gComboLog)
    editAnnounced |= LOWORD(m.WParam) == WM_CREATE && HIWORD(m.WParam) == COMBO_EDIT_ID;
  EXPECT_TRUE(editAnnounced);
  // A drop-down list has no edit; a simple combo a child list below its edit.
  HWND dl = Make(CBS_DROPDOWNLIST, {});
  EXPECT_EQ(GetWindow(dl, GW_CHILD), nullptr);
  HWND s = Make(CBS_SIMPLE, {u"x"}, 200, 10, 120);
  HWND first = GetWindow(s, GW_CHILD);
  // The order differs from the drop-down style: here the list is the first child and the edit
  // follows it.
  EXPECT_EQ(first, ListOf(s));
  EXPECT_NE(GetWindowLongPtrW(first, GWL_STYLE) & WS_CHILD, 0);
  EXPECT_TRUE(IsWindowVisible(first));
  EXPECT_EQ(GetWindow(first, GW_HWNDNEXT), EditOf(s));
}

TEST_F(ComboBox, HeightGivenIsFieldPlusList) {
  HWND c = Make(CBS_DROPDOWNLIST, {u"a", u"b", u"c"}, 10, 10, 200);
  RECT w;
  GetWindowRect(c, &w);
  int field = w.bottom - w.top;
  // An index of -1 asks for the height of the field instead of an item. The window adds 6 pixels
  // to it, so a field of 24 makes a window of 30, as the owner-draw test also shows.
  EXPECT_EQ(field, static_cast<int>(SendMessageW(c, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0)) + 6);
  RECT d;
  SendMessageW(c, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&d));
  // The 200 given at creation comes back as the dropped height, field included, although the
  // closed window is only as high as its field.
  EXPECT_EQ(d.bottom - d.top, 200);
  EXPECT_EQ(d.top, w.top);
  // Few items: the list is as high as they are, frame included.
  int item = static_cast<int>(SendMessageW(c, CB_GETITEMHEIGHT, 0, 0));
  SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
  RECT l;
  GetWindowRect(ListOf(c), &l);
  // The 2 extra pixels are the list's frame: three items of 16 pixels make a list of 50.
  EXPECT_EQ(l.bottom - l.top, 3 * item + 2);
  EXPECT_EQ(l.top, w.bottom);
  EXPECT_EQ(l.right - l.left, w.right - w.left);
  SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
  // Many items: the dropped height, in whole items.
  for (int i = 0; i < 40; ++i) SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"more"));
  SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
  GetWindowRect(ListOf(c), &l);
  int inside = l.bottom - l.top - 2;
  EXPECT_LE(l.bottom - l.top, 200 - field);
  EXPECT_EQ(inside % item, 0);
  // Less than one item's height may stay unused. With a field of 22 and items of 15 there are 176
  // pixels for items: 11 items fill 165, and a twelfth would not fit.
  EXPECT_GT(inside, 200 - field - 2 - item);
  SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
  // A new height for the window is the list's again; the field keeps its own.
  SetWindowPos(c, nullptr, 0, 0, 160, field + 5 * item + 2, SWP_NOMOVE | SWP_NOZORDER);
  GetWindowRect(c, &w);
  EXPECT_EQ(w.bottom - w.top, field);
  SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
  GetWindowRect(ListOf(c), &l);
  // The new window height was the field plus 5 items plus the frame, so with 43 items in the list
  // exactly 5 are shown.
  EXPECT_EQ(l.bottom - l.top, 5 * item + 2);
  SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
}

// One user action and what it must lead to. Do receives the fixture and a focused combo with item
// 0 selected and the logs empty; Want is the exact order of codes, without the focus and edit
// ones, and WantSel the selection afterwards.
struct TOrderCase {
  const char* Name;
  DWORD Style;
  std::function<void(ComboBox*, HWND)> Do;
  std::vector<WORD> Want;
  int WantSel;
};

TEST_F(ComboBox, NotificationOrdersOfPicksAndCancels) {
  auto drop = [](ComboBox*, HWND C) { ClickButton(C); };
  const TOrderCase cases[] = {
      {"click the button, click an item", CBS_DROPDOWNLIST,
       [&](ComboBox* T, HWND C) {
         drop(T, C);
         HWND l = ListOf(C);
         POINT p = ItemPoint(l, 2);
         // The button click has just happened; without the pause the click on the item could count
         // as the second half of a double click.
         AdvanceClock(1000);
         Click(l, p.x, p.y);
       },
       {CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}, 2},
      {"press on the field, drag into the list, release", CBS_DROPDOWNLIST,
       [&](ComboBox*, HWND C) {
         // The button stays down from the field into the list, so the press opens the list and the
         // release over item 1 picks it, all in one gesture.
         Press(C, 20, 8);
         HWND l = ListOf(C);
         POINT p = ItemPoint(l, 1);
         MouseAt(l, p.x, p.y);
         MouseButton(false);
       },
       {CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}, 1},
      {"Escape", CBS_DROPDOWNLIST,
       [&](ComboBox* T, HWND C) {
         drop(T, C);
         HWND l = ListOf(C);
         POINT p = ItemPoint(l, 2);
         MouseAt(l, p.x, p.y);  // hovering highlights, it does not pick
         Key(VK_ESCAPE);
       },
       {CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}, 0},
      {"a click outside", CBS_DROPDOWN,
       [&](ComboBox* T, HWND C) {
         drop(T, C);
         AdvanceClock(1000);
         // The point belongs to the form, away from combo and list. Such a click closes the list
         // as a cancel, so the selection stays at 0.
         Click(GetParent(C), 400, 300);
       },
       {CBN_DROPDOWN, CBN_SELENDCANCEL, CBN_CLOSEUP}, 0},
      {"F4, Down, Enter", CBS_DROPDOWN,
       [&](ComboBox*, HWND) {
         Key(VK_F4);
         Key(VK_DOWN);
         Key(VK_RETURN);
       },
       {CBN_DROPDOWN, CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}, 1},
      {"Alt+Down twice", CBS_DROPDOWNLIST,
       [&](ComboBox*, HWND) {
         // The first press opens the list and the second closes it as accepted. Nothing was moved
         // in between, so CBN_SELENDOK comes without a CBN_SELCHANGE.
         KeyWith(VK_MENU, VK_DOWN);
         KeyWith(VK_MENU, VK_DOWN);
       },
       {CBN_DROPDOWN, CBN_SELENDOK, CBN_CLOSEUP}, 0},
      {"arrows on a closed list", CBS_DROPDOWNLIST,
       [&](ComboBox*, HWND) {
         // The selection goes 0, 1, 2 and back to 1. Each step is reported, and with the list
         // closed no drop-down codes appear.
         Key(VK_DOWN);
         Key(VK_DOWN);
         Key(VK_UP);
       },
       {CBN_SELCHANGE, CBN_SELCHANGE, CBN_SELCHANGE}, 1},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    HWND c = Make(k.Style, {u"zero", u"one", u"two", u"three"});
    // Selection and focus are set before the logs are cleared, so that only the action under test
    // is recorded.
    SendMessageW(c, CB_SETCURSEL, 0, 0);
    SetFocus(c);
    Pump();
    ClearLogs();
    k.Do(this, c);
    std::vector<WORD> got;
    // Focus and edit codes are left out, because they vary with the style and focus and are not
    // part of the order compared here.
    for (WORD code : Commands(c))
      if (code != CBN_SETFOCUS && code != CBN_KILLFOCUS && code != CBN_EDITCHANGE && code != CBN_EDITUPDATE)
        got.push_back(code);
    EXPECT_EQ(got, k.Want);
    EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), k.WantSel);
    EXPECT_FALSE(SendMessageW(c, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_FALSE(IsWindowVisible(ListOf(c)));
    // A list that kept the mouse capture after closing would go on receiving the clicks meant for
    // other windows.
    EXPECT_NE(GetCapture(), ListOf(c));
    // Drop-down lists have no edit and skip this; for the others the edit must show the selected
    // item's text, also after a cancel.
    if (HWND e = EditOf(c)) {
      EXPECT_EQ(GetWindowText(e), Lb(c, k.WantSel));
    }
    DestroyWindow(c);
  }
}

TEST_F(ComboBox, OwnerDrawPassesThroughToTheParent) {
  // Stands in for the parent's handler: R is the message result, and returning true marks the
  // message as answered. It is set before the combo is made, because the heights are asked for
  // during creation.
  Answer = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg == WM_MEASUREITEM) {
      auto* m = reinterpret_cast<MEASUREITEMSTRUCT*>(L);
      // Field and items get different heights, so a mix-up of the two would show in the sizes
      // below.
      m->itemHeight = m->itemID == static_cast<UINT>(-1) ? 24 : 18;
      R = TRUE;
      return true;
    }
    if (Msg == WM_DRAWITEM || Msg == WM_DELETEITEM) {
      R = TRUE;
      return true;
    }
    return false;
  };
  Drawn.clear();
  // Made directly instead of through Make, which would clear the logs after creation and add
  // texts, while this test needs the creation messages and items that are bare values.
  HWND c = Child(WC_COMBOBOX, CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED, 10, 10, 160, 200, u"", 42);
  std::vector<UINT> measured;
  for (auto& d : Drawn)
    if (d.Msg == WM_MEASUREITEM) {
      EXPECT_EQ(d.Measure.CtlType, ODT_COMBOBOX);
      EXPECT_EQ(d.Measure.CtlID, 42u);
      measured.push_back(d.Measure.itemID);
    }
  // The field (-1) and the items (0).
  EXPECT_EQ(measured, (std::vector<UINT>{static_cast<UINT>(-1), 0}));
  EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0), 24);
  EXPECT_EQ(SendMessageW(c, CB_GETITEMHEIGHT, 0, 0), 18);
  RECT w;
  GetWindowRect(c, &w);
  // The 24 pixels answered for the field plus the 6 around it.
  EXPECT_EQ(w.bottom - w.top, 30);
  // Without CBS_HASSTRINGS the LPARAM is no text pointer but is kept as the item's data, and comes
  // back as itemData when the item is drawn or deleted.
  for (LPARAM d : {11, 22, 33}) SendMessageW(c, CB_ADDSTRING, 0, d);
  SendMessageW(c, CB_SETCURSEL, 1, 0);
  // The closed field is drawn at the parent as the combo's edit field.
  Drawn.clear();
  SetFocus(c);
  InvalidateRect(c, nullptr, TRUE);
  UpdateWindow(c);
  // The last draw message is kept, so the checks hold for the final state even if the field is
  // painted more than once.
  const TOwnerDraw* field = nullptr;
  for (auto& d : Drawn)
    if (d.Msg == WM_DRAWITEM) field = &d;
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->Draw.CtlType, ODT_COMBOBOX);
  EXPECT_EQ(field->Draw.CtlID, 42u);
  EXPECT_EQ(field->Draw.hwndItem, c);
  EXPECT_EQ(field->Draw.itemID, 1u);
  EXPECT_EQ(field->Draw.itemData, 22u);
  EXPECT_NE(field->Draw.itemState & ODS_COMBOBOXEDIT, 0u);
  EXPECT_NE(field->Draw.itemState & ODS_FOCUS, 0u);
  // The dropped list's items come the same way, without ODS_COMBOBOXEDIT.
  Drawn.clear();
  SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
  Pump();
  std::vector<UINT> items;
  for (auto& d : Drawn)
    if (d.Msg == WM_DRAWITEM && !(d.Draw.itemState & ODS_COMBOBOXEDIT)) {
      EXPECT_EQ(d.Draw.CtlType, ODT_COMBOBOX);
      EXPECT_EQ(d.Draw.CtlID, 42u);
      EXPECT_EQ(d.Draw.hwndItem, c);
      EXPECT_EQ(d.Draw.rcItem.bottom - d.Draw.rcItem.top, 18);
      items.push_back(d.Draw.itemID);
    }
  // Each item is drawn once and in order. Draws of the field carry ODS_COMBOBOXEDIT and were
  // filtered out above.
  EXPECT_EQ(items, (std::vector<UINT>{0, 1, 2}));
  SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
  // Deleted items too.
  Drawn.clear();
  SendMessageW(c, CB_DELETESTRING, 0, 0);
  // Deleting item 0 sends one message and nothing else, carrying the 11 that was stored with it.
  ASSERT_EQ(Drawn.size(), 1u);
  EXPECT_EQ(Drawn[0].Msg, static_cast<UINT>(WM_DELETEITEM));
  EXPECT_EQ(Drawn[0].Delete.CtlType, ODT_COMBOBOX);
  EXPECT_EQ(Drawn[0].Delete.itemData, 11u);
  EXPECT_EQ(Drawn[0].Delete.hwndItem, c);
  // Variable heights: one question per item added.
  Drawn.clear();
  HWND v = Child(WC_COMBOBOX, CBS_DROPDOWNLIST | CBS_OWNERDRAWVARIABLE | CBS_HASSTRINGS, 200, 10, 160, 200);
  SendMessageW(v, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"first"));
  SendMessageW(v, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"second"));
  std::vector<UINT> asked;
  for (auto& d : Drawn)
    if (d.Msg == WM_MEASUREITEM) asked.push_back(d.Measure.itemID);
  // Creation asks for the field only, because no item exists yet; each added string then asks for
  // its own index.
  EXPECT_EQ(asked, (std::vector<UINT>{static_cast<UINT>(-1), 0, 1}));
  EXPECT_EQ(Lb(v, 1), u"second");
}

TEST_F(ComboBox, FirstLetterSearchOnAClosedList) {
  HWND c = Make(CBS_DROPDOWNLIST, {u"apple", u"banana", u"blueberry", u"cherry"});
  SetFocus(c);
  Pump();
  ClearLogs();
  Type(u"b");
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 1);
  // The same letter soon after the first steps on from banana to blueberry instead of searching
  // for a text that starts with two b's.
  AdvanceClock(100);
  Type(u"b");  // again: the next with that letter
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 2);
  // A long pause ends the running search, so the next letter starts a new one.
  AdvanceClock(2000);
  Type(u"c");
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(Commands(c), (std::vector<WORD>{CBN_SELCHANGE, CBN_SELCHANGE, CBN_SELCHANGE}));
  Type(u"x");  // nothing starts with it
  // A failed search leaves the selection where it was instead of clearing it.
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(GetWindowText(c), u"cherry");
}

TEST_F(ComboBox, ItemMessagesAndTheEdit) {
  HWND c = Make(CBS_DROPDOWN | CBS_SORT | CBS_AUTOHSCROLL, {u"pear", u"apple", u"fig"});
  // CBS_SORT orders the items as apple, fig, pear, and the indexes 0, 1 and 2 used below follow
  // that order, not the order of adding.
  EXPECT_EQ(Lb(c, 0), u"apple");
  EXPECT_EQ(SendMessageW(c, CB_GETLBTEXTLEN, 2, 0), 4);
  // The search ignores case, and a start of -1 makes it begin at the first item.
  EXPECT_EQ(SendMessageW(c, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"FIG")), 1);
  EXPECT_EQ(SendMessageW(c, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(u"pe")), 2);
  EXPECT_EQ(GetWindowText(c), u"pear");
  // An index past the end returns CB_ERR and also takes the selection away, as the next line
  // shows.
  EXPECT_EQ(SendMessageW(c, CB_SETCURSEL, 9, 0), CB_ERR);
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), CB_ERR);
  SendMessageW(c, CB_SETITEMDATA, 0, 5);
  EXPECT_EQ(SendMessageW(c, CB_GETITEMDATA, 0, 0), 5);
  EXPECT_EQ(SendMessageW(c, CB_GETITEMDATA, 7, 0), CB_ERR);
  // The edit's limit and selection through the combo; typing is an edit change.
  SendMessageW(c, CB_LIMITTEXT, 3, 0);
  // The field still holds the text selected before; it is emptied so that the limit of 3 is
  // counted from nothing.
  SetWindowTextW(c, u"");
  SetFocus(c);
  Pump();
  ClearLogs();
  Type(u"abcd");
  EXPECT_EQ(GetWindowText(c), u"abc");
  EXPECT_GE(CountCommand(c, CBN_EDITCHANGE), 3);
  // The fourth letter goes over the limit and is refused, which the parent hears as CBN_ERRSPACE.
  EXPECT_GE(CountCommand(c, CBN_ERRSPACE), 1);
  // The low word is the start and the high word the end, so this selects only the second
  // character.
  SendMessageW(c, CB_SETEDITSEL, 0, MAKELONG(1, 2));
  DWORD s = 0, e = 0;
  SendMessageW(c, CB_GETEDITSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
  EXPECT_EQ(s, 1u);
  EXPECT_EQ(e, 2u);
  // A selection by the program writes the edit without an edit change.
  ClearLogs();
  SendMessageW(c, CB_SETCURSEL, 1, 0);
  EXPECT_EQ(GetWindowText(c), u"fig");
  EXPECT_TRUE(Commands(c).empty());
  // Clearing the items clears the edit too.
  SendMessageW(c, CB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageW(c, CB_GETCOUNT, 0, 0), 0);
  EXPECT_EQ(GetWindowText(c), u"");
  // Case styles shape the items.
  HWND u = Make(CBS_DROPDOWNLIST | CBS_UPPERCASE, {u"Mixed"});
  EXPECT_EQ(Lb(u, 0), u"MIXED");
  // A drop-down list has no edit to limit, so the message fails.
  EXPECT_EQ(SendMessageW(u, CB_LIMITTEXT, 3, 0), CB_ERR);
}

TEST_F(ComboBox, TheListLeavesTheForm) {
  RECT host;
  GetWindowRect(Host.Wnd, &host);
  // The combo starts 40 pixels above the form's height, so a list of eight items cannot end inside
  // the form.
  int y = host.bottom - host.top - 40;
  HWND c = Make(CBS_DROPDOWNLIST, {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8"}, 10, y, 200);
  SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
  Pump();
  RECT l;
  GetWindowRect(ListOf(c), &l);
  EXPECT_GT(l.bottom, host.bottom);
  // It is drawn there, over what lies outside the form.
  EXPECT_EQ(fotwin::Headless()->ScreenPixel(l.left + 5, l.bottom - 3), GetSysColor(COLOR_WINDOW));
  // The form stays active while the list is open.
  EXPECT_EQ(GetActiveWindow(), Host.Wnd);
  HWND list = ListOf(c);
  // Item 7 is the lowest one, so the click lands in the part of the list that hangs furthest below
  // the combo.
  POINT p = ItemPoint(list, 7);
  AdvanceClock(1000);
  Click(list, p.x, p.y);
  EXPECT_EQ(SendMessageW(c, CB_GETCURSEL, 0, 0), 7);
  EXPECT_EQ(GetActiveWindow(), Host.Wnd);
  // Gone with the combo.
  DestroyWindow(c);
  // The list is a pop-up and not a child window, so this checks that the combo takes it along when
  // it is destroyed.
  EXPECT_FALSE(IsWindow(list));
}

TEST_F(ComboBox, DropButtonInBothThemeBranches) {
  for (bool themed : {false, true}) {
    SCOPED_TRACE(themed ? "themed" : "classic");
    SetThemes(themed);
    HWND c = Make(CBS_DROPDOWNLIST, {u"first", u"second"});
    SendMessageW(c, CB_SETCURSEL, 0, 0);
    // The highlight colour counted below appears only in a focused field.
    SetFocus(c);
    InvalidateRect(c, nullptr, TRUE);
    UpdateWindow(c);
    COMBOBOXINFO i;
    GetComboBoxInfo(c, &i);
    RECT b = i.rcButton;
    int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
    // The arrow's middle is dark, the face beside it light.
    COLORREF glyph = Pixel(c, cx, cy - 1), face = Pixel(c, b.left + 3, b.top + 3);
    EXPECT_LT(GetRValue(glyph), 100);
    EXPECT_GT(GetRValue(face), 150);
    if (themed) EXPECT_EQ(face, RGB(240, 240, 240));
    else EXPECT_EQ(face, GetSysColor(COLOR_BTNFACE));
    // The focused field shows its item selected.
    EXPECT_GT(TPixels(c, i.rcItem).Count(GetSysColor(COLOR_HIGHLIGHT)), 30);
    // Pressed while dropped.
    SendMessageW(c, CB_SHOWDROPDOWN, TRUE, 0);
    UpdateWindow(c);
    COLORREF pressed = Pixel(c, b.left + 3, b.top + 3);
    // A changed face is required only with themes on; in the classic branch no colour is demanded
    // for the pressed state.
    if (themed) {
      EXPECT_NE(pressed, face);
    }
    Pump();
    Shot(GetAncestor(c, GA_ROOT), themed ? "combobox_themed" : "combobox_classic");
    SendMessageW(c, CB_SHOWDROPDOWN, FALSE, 0);
    // Each pass makes its combo at the same place, so the old one has to go before the next theme
    // is drawn and sampled.
    DestroyWindow(c);
  }
}

}  // namespace
