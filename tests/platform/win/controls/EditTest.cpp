// The "EDIT" class as forms use it: styles, the limit, colours from the
// parent, undo, the clipboard keys, word moves and selection, drag-select
// with auto-scroll, the context menu, formatting rectangles and memo lines
// wrapped by width.
#include "platform/win/controls/Edit.h"

#include "platform/win/controls/UxTheme.h"
#include "tests/platform/win/controls/StdHarness.h"

using namespace ctltest;

namespace {

class Edit : public TStdTest {
protected:
  HWND Make(DWORD Style, int W = 200, int H = 24, const WideChar* Text = u"", DWORD Ex = WS_EX_CLIENTEDGE) {
    HWND e = Child(u"EDIT", Style, 10, 10, W, H, Text, 100, Ex);
    SetFocus(e);
    Pump();
    ClearLogs();
    return e;
  }
  static std::pair<int, int> Sel(HWND E) {
    DWORD s = 0, e = 0;
    SendMessageW(E, EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    return {static_cast<int>(s), static_cast<int>(e)};
  }
  static void SetClip(HWND E, const WideString& Text) {
    // Through the edit itself, as a user would put it there.
    HWND tmp = CreateWindowExW(0, u"EDIT", Text.c_str(), WS_POPUP | ES_MULTILINE, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
    SendMessageW(tmp, EM_SETSEL, 0, -1);
    SendMessageW(tmp, WM_COPY, 0, 0);
    DestroyWindow(tmp);
    (void)E;
  }
};

struct TStyleCase {
  const char* Name;
  DWORD Style;
  const char16_t* Typed;
  const char16_t* Want;
  size_t Beeps;  // refused characters are told by a beep
};

TEST_F(Edit, StylesShapeTypedText) {
  const TStyleCase cases[] = {
      {"plain", ES_AUTOHSCROLL, u"Ab c1", u"Ab c1", 0},
      {"upper", ES_AUTOHSCROLL | ES_UPPERCASE, u"abC d", u"ABC D", 0},
      {"lower", ES_AUTOHSCROLL | ES_LOWERCASE, u"AbC D", u"abc d", 0},
      {"number", ES_AUTOHSCROLL | ES_NUMBER, u"1a2-3", u"123", 2},
      {"read-only", ES_AUTOHSCROLL | ES_READONLY, u"abc", u"", 3},
      {"password", ES_AUTOHSCROLL | ES_PASSWORD, u"pw12", u"pw12", 0},
      // Without automatic scrolling a line takes only what fits.
      {"fixed width", 0, u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", nullptr, 0},
      {"multi-line", ES_MULTILINE | ES_AUTOVSCROLL, u"a\rb", u"a\r\nb", 0},
      {"single line ignores Enter", ES_AUTOHSCROLL, u"a\rb", u"ab", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    HWND e = Make(c.Style, 120);
    fotwin::Headless()->Beeps.clear();
    Type(c.Typed);
    if (c.Want) EXPECT_EQ(fotwin::Headless()->Beeps.size(), c.Beeps);
    else EXPECT_GE(fotwin::Headless()->Beeps.size(), 1u);
    WideString got = GetWindowText(e);
    if (c.Want) {
      EXPECT_EQ(got, WideString(c.Want));
    } else {
      EXPECT_FALSE(got.empty());
      EXPECT_LT(got.size(), WideString(c.Typed).size());
      EXPECT_GE(CountCommand(e, EN_MAXTEXT), 1);
    }
    DestroyWindow(e);
  }
}

TEST_F(Edit, PasswordHidesTextAndRefusesCopy) {
  HWND e = Make(ES_AUTOHSCROLL | ES_PASSWORD);
  EXPECT_EQ(SendMessageW(e, EM_GETPASSWORDCHAR, 0, 0), u'*');
  SetClip(e, u"before");
  Type(u"secret");
  SendMessageW(e, EM_SETSEL, 0, -1);
  SendMessageW(e, WM_COPY, 0, 0);
  SendMessageW(e, WM_CUT, 0, 0);
  EXPECT_EQ(GetWindowText(e), u"secret");
  // What the clipboard had is still there.
  HWND other = Make(ES_AUTOHSCROLL);
  SendMessageW(other, WM_PASTE, 0, 0);
  EXPECT_EQ(GetWindowText(other), u"before");
  // No password character: the text shows and copies.
  SendMessageW(e, EM_SETPASSWORDCHAR, 0, 0);
  EXPECT_EQ(GetWindowLongPtrW(e, GWL_STYLE) & ES_PASSWORD, 0);
}

TEST_F(Edit, LimitCutsInputAndTellsTheParent) {
  HWND e = Make(ES_AUTOHSCROLL);
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), static_cast<LRESULT>(EDIT_DEFAULT_LIMIT));
  SendMessageW(e, EM_LIMITTEXT, 5, 0);
  Type(u"abcdefg");
  EXPECT_EQ(GetWindowText(e), u"abcde");
  EXPECT_EQ(CountCommand(e, EN_MAXTEXT), 2);
  // A paste takes what fits.
  SendMessageW(e, EM_SETSEL, 1, 3);
  SetClip(e, u"XYZW");
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(GetWindowText(e), u"aXYde");
  EXPECT_EQ(CountCommand(e, EN_MAXTEXT), 3);
  // The program may set longer text.
  SetWindowTextW(e, u"0123456789");
  EXPECT_EQ(GetWindowText(e), u"0123456789");
  SendMessageW(e, EM_LIMITTEXT, 0, 0);
  EXPECT_EQ(SendMessageW(e, EM_GETLIMITTEXT, 0, 0), static_cast<LRESULT>(EDIT_MAX_LIMIT));
}

TEST_F(Edit, ChangeNotificationsInOrder) {
  HWND e = Make(ES_AUTOHSCROLL);
  Type(u"a");
  EXPECT_EQ(Commands(e), (std::vector<WORD>{EN_UPDATE, EN_CHANGE}));
  ClearLogs();
  SetWindowTextW(e, u"set");
  EXPECT_EQ(Commands(e), (std::vector<WORD>{EN_UPDATE, EN_CHANGE}));
  EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), FALSE);
  ClearLogs();
  // Moving the caret changes nothing.
  Key(VK_END);
  KeyMods(VK_LEFT, true, false);
  EXPECT_TRUE(Commands(e).empty());
  Type(u"x");
  EXPECT_EQ(GetWindowText(e), u"sex");
  EXPECT_EQ(SendMessageW(e, EM_GETMODIFY, 0, 0), TRUE);
  // Focus changes are told too.
  ClearLogs();
  SetFocus(Host.Wnd);
  SetFocus(e);
  EXPECT_EQ(Commands(e), (std::vector<WORD>{EN_KILLFOCUS, EN_SETFOCUS}));
}

TEST_F(Edit, ColoursComeFromTheParentsAnswer) {
  HBRUSH red = CreateSolidBrush(RGB(200, 0, 0)), green = CreateSolidBrush(RGB(0, 160, 0));
  std::vector<UINT> asked;
  bool nullBrush = false;
  Answer = [&](UINT Msg, WPARAM WParam, LPARAM, LRESULT& R) {
    if (Msg != WM_CTLCOLOREDIT && Msg != WM_CTLCOLORSTATIC) return false;
    asked.push_back(Msg);
    SetTextColor(reinterpret_cast<HDC>(WParam), RGB(255, 255, 0));
    R = nullBrush ? reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH))
                  : reinterpret_cast<LRESULT>(Msg == WM_CTLCOLOREDIT ? red : green);
    return true;
  };
  HWND e = Make(ES_AUTOHSCROLL, 200, 24, u"", 0);
  SetFocus(Host.Wnd);
  auto paint = [&] {
    asked.clear();
    InvalidateRect(e, nullptr, TRUE);
    UpdateWindow(e);
    return Pixel(e, 150, 12);
  };
  EXPECT_EQ(paint(), RGB(200, 0, 0));
  EXPECT_EQ(asked, std::vector<UINT>{WM_CTLCOLOREDIT});
  // Read-only and disabled edits ask for the static colours.
  SendMessageW(e, EM_SETREADONLY, TRUE, 0);
  EXPECT_EQ(paint(), RGB(0, 160, 0));
  EXPECT_EQ(asked, std::vector<UINT>{WM_CTLCOLORSTATIC});
  SendMessageW(e, EM_SETREADONLY, FALSE, 0);
  EnableWindow(e, FALSE);
  EXPECT_EQ(paint(), RGB(0, 160, 0));
  EnableWindow(e, TRUE);
  EXPECT_EQ(paint(), RGB(200, 0, 0));
  // The null brush fills nothing: what was there stays, the text is drawn
  // in the parent's colour.
  SetWindowTextW(e, u"WWWW");
  nullBrush = true;
  EXPECT_EQ(paint(), RGB(200, 0, 0));
  EXPECT_GT(TPixels(e, RECT{0, 0, 60, 20}).Count(RGB(255, 255, 0)), 0);
  // Nobody answering gives the system's colours.
  Answer = nullptr;
  EXPECT_EQ(paint(), GetSysColor(COLOR_WINDOW));
  SendMessageW(e, EM_SETREADONLY, TRUE, 0);
  EXPECT_EQ(paint(), GetSysColor(COLOR_BTNFACE));
  DeleteObject(red);
  DeleteObject(green);
}

TEST_F(Edit, OneLevelUndoOfTypingRunsAndEdits) {
  HWND e = Make(ES_AUTOHSCROLL);
  EXPECT_FALSE(SendMessageW(e, EM_CANUNDO, 0, 0));
  Type(u"abc");
  EXPECT_TRUE(SendMessageW(e, EM_CANUNDO, 0, 0));
  KeyMods('Z', false, true);  // the whole run goes
  EXPECT_EQ(GetWindowText(e), u"");
  KeyMods('Z', false, true);  // and undoing the undo brings it back
  EXPECT_EQ(GetWindowText(e), u"abc");
  // A run ends when the caret moves.
  Key(VK_LEFT);
  Type(u"x");
  EXPECT_EQ(GetWindowText(e), u"abxc");
  SendMessageW(e, WM_UNDO, 0, 0);
  EXPECT_EQ(GetWindowText(e), u"abc");
  // A deletion is one step, and the selection comes back with the text.
  SendMessageW(e, EM_SETSEL, 0, 2);
  Key(VK_DELETE);
  EXPECT_EQ(GetWindowText(e), u"c");
  EXPECT_TRUE(SendMessageW(e, EM_UNDO, 0, 0));
  EXPECT_EQ(GetWindowText(e), u"abc");
  EXPECT_EQ(Sel(e), std::make_pair(0, 2));
  // Setting the text forgets what could be undone.
  SetWindowTextW(e, u"new");
  EXPECT_FALSE(SendMessageW(e, EM_CANUNDO, 0, 0));
  EXPECT_FALSE(SendMessageW(e, EM_UNDO, 0, 0));
  EXPECT_EQ(GetWindowText(e), u"new");
  // A replacement asked not to be undoable leaves no undo behind.
  SendMessageW(e, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u"!"));
  EXPECT_FALSE(SendMessageW(e, EM_CANUNDO, 0, 0));
  EXPECT_EQ(GetWindowText(e), u"!new");
}

TEST_F(Edit, ClipboardKeysAndTwoLinePaste) {
  HWND e = Make(ES_AUTOHSCROLL);
  Type(u"hello world");
  KeyMods('A', false, true);
  EXPECT_EQ(Sel(e), std::make_pair(0, 11));
  Key(VK_HOME);
  KeyMods(VK_RIGHT, true, true);  // Shift+Ctrl+Right: "hello "
  EXPECT_EQ(Sel(e), std::make_pair(0, 6));
  KeyMods('X', false, true);
  EXPECT_EQ(GetWindowText(e), u"world");
  Key(VK_END);
  KeyMods('V', false, true);
  EXPECT_EQ(GetWindowText(e), u"worldhello ");
  KeyMods(VK_HOME, true, false);
  KeyMods('C', false, true);
  Key(VK_END);
  KeyMods(VK_INSERT, true, false);  // Shift+Insert pastes too
  EXPECT_EQ(GetWindowText(e), u"worldhello worldhello ");

  // Two lines on the clipboard: a single-line edit takes the first one, a
  // multi-line edit both, with its own line ends.
  SetClip(e, u"first line\r\nsecond");
  SetWindowTextW(e, u"");
  SendMessageW(e, WM_PASTE, 0, 0);
  EXPECT_EQ(GetWindowText(e), u"first line");
  HWND m = Make(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, 200, 80);
  SendMessageW(m, WM_PASTE, 0, 0);
  EXPECT_EQ(GetWindowText(m), u"first line\r\nsecond");
  EXPECT_EQ(SendMessageW(m, EM_GETLINECOUNT, 0, 0), 2);
  SetClip(m, u"a\nb");
  SetWindowTextW(m, u"");
  SendMessageW(m, WM_PASTE, 0, 0);
  EXPECT_EQ(GetWindowText(m), u"a\r\nb");
  // Read-only edits copy but take nothing.
  SendMessageW(m, EM_SETREADONLY, TRUE, 0);
  SendMessageW(m, EM_SETSEL, 0, -1);
  SendMessageW(m, WM_CUT, 0, 0);
  SendMessageW(m, WM_PASTE, 0, 0);
  EXPECT_EQ(GetWindowText(m), u"a\r\nb");
}

struct TMoveCase {
  const char* Name;
  int Start;
  int Key;
  bool Shift, Ctrl;
  std::pair<int, int> Want;
};

TEST_F(Edit, WordMovesAndShiftSelection) {
  // 0         1
  // 0123456789012345678
  // "one two, 三四 five"
  HWND e = Make(ES_AUTOHSCROLL, 300);
  SetWindowTextW(e, u"one two, 三四 five");
  const TMoveCase cases[] = {
      {"ctrl right from start", 0, VK_RIGHT, false, true, {4, 4}},
      {"ctrl right over punctuation", 4, VK_RIGHT, false, true, {7, 7}},
      {"ctrl right to the ideographs", 7, VK_RIGHT, false, true, {9, 9}},
      {"ctrl right over ideographs", 9, VK_RIGHT, false, true, {12, 12}},
      {"ctrl left from the end", 16, VK_LEFT, false, true, {12, 12}},
      {"ctrl left into a word", 6, VK_LEFT, false, true, {4, 4}},
      {"shift left", 5, VK_LEFT, true, false, {5, 4}},
      {"shift end", 2, VK_END, true, false, {2, 16}},
      {"shift home", 6, VK_HOME, true, false, {6, 0}},
      {"shift ctrl right", 0, VK_RIGHT, true, true, {0, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SendMessageW(e, EM_SETSEL, c.Start, c.Start);
    KeyMods(c.Key, c.Shift, c.Ctrl);
    DWORD a = 0, b = 0;
    SendMessageW(e, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
    // EM_GETSEL answers the ordered range; the caret is Want.second.
    auto want = std::minmax(c.Want.first, c.Want.second);
    EXPECT_EQ(static_cast<int>(a), want.first);
    EXPECT_EQ(static_cast<int>(b), want.second);
  }
  // Arrows without Shift end a selection at its side.
  SendMessageW(e, EM_SETSEL, 2, 6);
  Key(VK_LEFT);
  EXPECT_EQ(Sel(e), std::make_pair(2, 2));
  SendMessageW(e, EM_SETSEL, 2, 6);
  Key(VK_RIGHT);
  EXPECT_EQ(Sel(e), std::make_pair(6, 6));
  // Ctrl+Backspace takes the word before the caret.
  SendMessageW(e, EM_SETSEL, 7, 7);
  KeyMods(VK_BACK, false, true);
  EXPECT_EQ(GetWindowText(e), u"one , 三四 five");
}

TEST_F(Edit, LineEndsAreOneStep) {
  HWND e = Make(ES_MULTILINE | ES_AUTOVSCROLL, 200, 80);
  SetWindowTextW(e, u"ab\r\ncd");
  SendMessageW(e, EM_SETSEL, 2, 2);
  Key(VK_RIGHT);
  EXPECT_EQ(Sel(e), std::make_pair(4, 4));
  Key(VK_BACK);
  EXPECT_EQ(GetWindowText(e), u"abcd");
  // The caret is never put between CR and LF.
  SetWindowTextW(e, u"ab\r\ncd");
  SendMessageW(e, EM_SETSEL, 3, 3);
  EXPECT_EQ(Sel(e), std::make_pair(2, 2));
  // Up and down keep the column.
  SetWindowTextW(e, u"abcdef\r\nxy\r\n123456");
  SendMessageW(e, EM_SETSEL, 5, 5);
  Key(VK_DOWN);
  EXPECT_EQ(Sel(e), std::make_pair(10, 10));  // end of "xy"
  Key(VK_DOWN);
  EXPECT_EQ(Sel(e), std::make_pair(17, 17));  // back under column 5
  EXPECT_EQ(SendMessageW(e, EM_LINEFROMCHAR, 17, 0), 2);
  EXPECT_EQ(SendMessageW(e, EM_LINEINDEX, 1, 0), 8);
  EXPECT_EQ(SendMessageW(e, EM_LINELENGTH, 9, 0), 2);
  WideChar buf[16] = {};
  buf[0] = 15;
  EXPECT_EQ(SendMessageW(e, EM_GETLINE, 2, reinterpret_cast<LPARAM>(buf)), 6);
  EXPECT_EQ(WideString(buf, 6), u"123456");
}

TEST_F(Edit, DoubleClickSelectsAWord) {
  HWND e = Make(ES_AUTOHSCROLL, 300);
  SetWindowTextW(e, u"alpha beta gamma");
  LRESULT pos = SendMessageW(e, EM_POSFROMCHAR, 7, 0);  // inside "beta"
  int x = static_cast<SHORT>(LOWORD(pos)) + 2, y = static_cast<SHORT>(HIWORD(pos)) + 4;
  Click(e, x, y);
  Click(e, x, y);
  // The word and the blank after it.
  EXPECT_EQ(Sel(e), std::make_pair(6, 11));
}

TEST_F(Edit, DragSelectScrollsPastTheEdge) {
  HWND e = Make(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, 200, 70);
  WideString t;
  for (int i = 0; i < 30; ++i) t += u"line " + IntToStr(i) + u"\r\n";
  SetWindowTextW(e, t.c_str());
  EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  Press(e, 1, 4);
  MouseAt(e, 40, 200);  // well below the edit
  int before = static_cast<int>(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0));
  for (int i = 0; i < 10; ++i) {
    AdvanceClock(100);
    Pump();
  }
  int after = static_cast<int>(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0));
  EXPECT_GE(after, before + 8);
  auto sel = Sel(e);
  EXPECT_EQ(sel.first, 0);
  EXPECT_GE(SendMessageW(e, EM_LINEFROMCHAR, sel.second, 0), after);
  // The scroll bar follows.
  SCROLLINFO si;
  si.fMask = SIF_POS;
  GetScrollInfo(e, SB_VERT, &si);
  EXPECT_EQ(si.nPos, after);
  MouseButton(false);
  EXPECT_NE(GetCapture(), e);
  // Once released, time moves nothing.
  AdvanceClock(500);
  Pump();
  EXPECT_EQ(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), after);
}

TEST_F(Edit, ContextMenuItemsAndChoice) {
  HWND e = Make(ES_AUTOHSCROLL);
  SetClip(e, u"on the clipboard");
  SetWindowTextW(e, u"text");
  SendMessageW(e, EM_SETSEL, 0, 2);
  // The menu is the edit's: a subclass sees it open and picks "全选" by its
  // mnemonic.
  static std::vector<std::pair<WideString, bool>> items;
  static WNDPROC old;
  items.clear();
  old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(e, GWLP_WNDPROC));
  auto sub = [](HWND W, UINT M, WPARAM Wp, LPARAM Lp) -> LRESULT {
    if (M == WM_INITMENUPOPUP) {
      HMENU h = reinterpret_cast<HMENU>(Wp);
      for (int i = 0; i < GetMenuItemCount(h); ++i) {
        WideChar b[64] = {};
        GetMenuStringW(h, static_cast<UINT>(i), b, 64, MF_BYPOSITION);
        if (!*b) continue;
        items.emplace_back(b, !(GetMenuState(h, static_cast<UINT>(i), MF_BYPOSITION) & MF_GRAYED));
      }
      fotwin::InputKey('A', true);
      fotwin::InputKey('A', false);
    }
    return CallWindowProcW(old, W, M, Wp, Lp);
  };
  SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(static_cast<WNDPROC>(sub)));
  Click(e, 20, 10, 1);
  std::vector<std::pair<WideString, bool>> want = {{u"撤消(&U)", false}, {u"剪切(&T)", true}, {u"复制(&C)", true},
                                                   {u"粘贴(&P)", true}, {u"删除(&D)", true}, {u"全选(&A)", true}};
  ASSERT_EQ(items.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(items[i].first, want[i].first);
    EXPECT_EQ(items[i].second, want[i].second) << i;
  }
  EXPECT_EQ(Sel(e), std::make_pair(0, 4));
  SetWindowLongPtrW(e, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
}

TEST_F(Edit, FormattingRectangleClipsSingleLineText) {
  HWND e = Make(ES_AUTOHSCROLL, 200, 24, u"", 0);
  RECT c;
  GetClientRect(e, &c);
  RECT f{0, 0, 100, c.bottom};
  SendMessageW(e, EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&f));
  RECT got;
  SendMessageW(e, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_EQ(got.right, 100);
  Type(u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW");
  SetFocus(Host.Wnd);
  InvalidateRect(e, nullptr, TRUE);
  UpdateWindow(e);
  // Nothing right of the rectangle; text left of it.
  bool inside = false, outside = false;
  TPixels px(e, c);
  for (int y = 0; y < c.bottom; ++y) {
    for (int x = 0; x < 100; ++x) inside |= px(x, y) != GetSysColor(COLOR_WINDOW);
    for (int x = 101; x < c.right; ++x) outside |= px(x, y) != GetSysColor(COLOR_WINDOW);
  }
  EXPECT_TRUE(inside);
  EXPECT_FALSE(outside);
  // The caret end of the text is in view: the last character sits left of 100.
  LRESULT end = SendMessageW(e, EM_POSFROMCHAR, 30, 0);
  EXPECT_LE(static_cast<SHORT>(LOWORD(end)), 100);
  EXPECT_GT(SendMessageW(e, EM_GETFIRSTVISIBLELINE, 0, 0), 0);
  // A new size gives the whole client area back.
  SetWindowPos(e, nullptr, 0, 0, 220, 24, SWP_NOMOVE | SWP_NOZORDER);
  SendMessageW(e, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&got));
  EXPECT_GT(got.right, 200);
}

TEST_F(Edit, MemoWrapsChineseTextByWidth) {
  HWND m = Make(ES_MULTILINE | ES_AUTOVSCROLL | WS_VSCROLL, 160, 120);
  WideString text = u"我们的相册今天更新了很多照片欢迎大家来看看并且留下宝贵的意见谢谢";
  SetWindowTextW(m, text.c_str());
  RECT f;
  SendMessageW(m, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&f));
  int lines = static_cast<int>(SendMessageW(m, EM_GETLINECOUNT, 0, 0));
  EXPECT_GE(lines, 3);
  // The lines follow each other without a gap, each as wide as fits: the
  // next character would not fit on the line before.
  HDC dc = GetDC(m);
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  int next = 0;
  for (int i = 0; i < lines; ++i) {
    int start = static_cast<int>(SendMessageW(m, EM_LINEINDEX, i, 0));
    int len = static_cast<int>(SendMessageW(m, EM_LINELENGTH, start, 0));
    EXPECT_EQ(start, next) << i;
    next = start + len;
    SIZE s;
    GetTextExtentPoint32W(dc, text.data() + start, len, &s);
    EXPECT_LE(s.cx, f.right - f.left) << i;
    if (i + 1 < lines) {
      GetTextExtentPoint32W(dc, text.data() + start, len + 1, &s);
      EXPECT_GT(s.cx, f.right - f.left) << i;
    }
  }
  EXPECT_EQ(next, static_cast<int>(text.size()));
  ReleaseDC(m, dc);
  // Latin words break at blanks, never inside a word that fits on a line.
  SetWindowTextW(m, u"alpha beta gamma delta epsilon zeta eta theta");
  lines = static_cast<int>(SendMessageW(m, EM_GETLINECOUNT, 0, 0));
  EXPECT_GE(lines, 2);
  WideString all = GetWindowText(m);
  for (int i = 1; i < lines; ++i) {
    int start = static_cast<int>(SendMessageW(m, EM_LINEINDEX, i, 0));
    EXPECT_EQ(all[static_cast<size_t>(start) - 1], u' ') << i;
  }
  // Wider, fewer lines.
  SetWindowPos(m, nullptr, 0, 0, 400, 120, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_LT(SendMessageW(m, EM_GETLINECOUNT, 0, 0), lines);
  Pump();
  Shot(Host.Wnd, "edit_memo_wrap");
}

TEST_F(Edit, SelectionAndFrameInBothThemeBranches) {
  for (bool themed : {false, true}) {
    SCOPED_TRACE(themed ? "themed" : "classic");
    SetThemes(themed);
    HWND e = Make(ES_AUTOHSCROLL, 200, 24, u"WWWW selected", WS_EX_CLIENTEDGE);
    SendMessageW(e, EM_SETSEL, 0, 4);
    RedrawWindow(e, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_UPDATENOW | RDW_ERASE);
    Pump();
    // A selected character cell is drawn in the highlight colours.
    EXPECT_GT(TPixels(e, RECT{2, 0, 20, 12}).Count(GetSysColor(COLOR_HIGHLIGHT)), 20);
    // The frame: a sunken edge without themes, the themed border with them.
    RECT w;
    GetWindowRect(e, &w);
    COLORREF corner = fotwin::Headless()->ScreenPixel(w.left + 5, w.top);
    if (themed) {
      HTHEME t = OpenThemeData(e, u"Edit");
      ASSERT_NE(t, nullptr);
      COLORREF want = CLR_INVALID;
      EXPECT_EQ(GetThemeColor(t, EP_EDITTEXT, ETS_FOCUSED, TMT_BORDERCOLOR, &want), S_OK);
      CloseThemeData(t);
      EXPECT_EQ(corner, want);
    }
    else EXPECT_EQ(corner, GetSysColor(COLOR_BTNSHADOW));
    Pump();
    Shot(e, themed ? "edit_themed" : "edit_classic");
    DestroyWindow(e);
  }
}

}  // namespace
