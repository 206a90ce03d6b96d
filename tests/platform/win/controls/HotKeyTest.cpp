// The hot-key field: key sequences with the value and EN_CHANGE they give,
// the rules for invalid combinations, the shown text, and the parent's
// colours.
#include "platform/win/controls/HotKey.h"

#include "tests/platform/win/controls/ParentLog.h"

namespace {

using ctltest::Pump;
using ctltest::THostTest;

// Drives one hot-key child window with key events and messages, then checks its value, what it
// tells its parent and its pixels. The fixture makes the field under a logged parent; the tests
// read the value back by message and filter the log for notices and colour questions. The log
// keeps growing, so it is emptied before a step whose messages are to be counted. The parent's
// colour answers are set before the repaint that asks for them.
class HotKeyField : public THostTest {
protected:
  ctltest::TParentLog Parent;

protected:
  // The base makes the host first, as the log attaches to it and the field is its child. The class
  // is registered before the window is made, and the log is emptied last so that messages from
  // creation and focus do not count.
  void SetUp() override {
    THostTest::SetUp();
    Parent.Attach(Host);
    INITCOMMONCONTROLSEX icc;
    icc.dwICC = ICC_HOTKEY_CLASS;
    InitCommonControlsEx(&icc);
    Field = ctltest::MakeChild(Host.Wnd, HOTKEY_CLASS, WS_TABSTOP, 10, 10, 150, 22);
    SetFocus(Field);
    Pump();
    Parent.Log.clear();
  }
  WORD Value() { return static_cast<WORD>(SendMessageW(Field, HKM_GETHOTKEY, 0, 0)); }
  // Counts a WM_COMMAND only if it carries EN_CHANGE, the id 100 and this field's handle, so other
  // notices do not disturb the result.
  int Changes() {
    int n = 0;
    for (auto& m : Parent.Only({WM_COMMAND}))
      if (HIWORD(m.WParam) == EN_CHANGE && LOWORD(m.WParam) == 100 && reinterpret_cast<HWND>(m.LParam) == Field) ++n;
    return n;
  }
  HWND Field = nullptr;
};

TEST_F(HotKeyField, KeySequencesGiveTheValueAndOneChangePerNewValue) {
  struct TCase {
    const char* Name;
    // The value set before the keys. It decides whether a key is a change: starting at Q, pressing
    // Q gives no EN_CHANGE.
    WORD Start;
    std::vector<std::pair<int, bool>> Keys;  // key, down
    // Rules is the HKCOMB_ mask of refused combinations, Instead the modifiers that replace the
    // refused ones. With no rules every combination is accepted.
    WORD Rules, Instead;
    WORD Expected;
    int Changes;
  };
  // The modifiers sit in the high byte and the key in the low byte: Ctrl is 2, so Ctrl + Z is
  // 0x0200 | 0x5A = 0x025A.
  const WORD C = HOTKEYF_CONTROL << 8, A = HOTKEYF_ALT << 8, S = HOTKEYF_SHIFT << 8, E = HOTKEYF_EXT << 8;
  const TCase cases[] = {
      {"ctrl alt z", 0,
       {{VK_CONTROL, true}, {VK_MENU, true}, {'Z', true}, {'Z', false}, {VK_MENU, false}, {VK_CONTROL, false}},
       0, 0, static_cast<WORD>(C | A | 'Z'), 1},
      {"a plain key", 0, {{'Q', true}, {'Q', false}}, 0, 0, 'Q', 1},
      {"a modifier alone clears and comes to nothing", static_cast<WORD>(C | 'Z'),
       {{VK_SHIFT, true}, {VK_SHIFT, false}}, 0, 0, 0, 1},
      {"backspace clears", static_cast<WORD>(C | 'Z'), {{VK_BACK, true}, {VK_BACK, false}}, 0, 0, 0, 1},
      {"delete clears", static_cast<WORD>(A | 'X'), {{VK_DELETE, true}, {VK_DELETE, false}}, 0, 0, 0, 1},
      {"shift backspace is a key", 0, {{VK_SHIFT, true}, {VK_BACK, true}, {VK_BACK, false}, {VK_SHIFT, false}}, 0,
       0, static_cast<WORD>(S | VK_BACK), 1},
      {"grey keys carry the extended flag", 0,
       {{VK_CONTROL, true}, {VK_HOME, true}, {VK_HOME, false}, {VK_CONTROL, false}}, 0, 0,
       static_cast<WORD>(C | E | VK_HOME), 1},
      {"the same value twice is one change", static_cast<WORD>('Q'), {{'Q', true}, {'Q', false}}, 0, 0, 'Q', 0},
      {"an invalid plain key takes the rule's modifiers", 0, {{'A', true}, {'A', false}},
       HKCOMB_NONE | HKCOMB_S, HOTKEYF_ALT, static_cast<WORD>(A | 'A'), 1},
      {"an invalid shift key too", 0, {{VK_SHIFT, true}, {'A', true}, {'A', false}, {VK_SHIFT, false}},
       HKCOMB_NONE | HKCOMB_S, HOTKEYF_ALT, static_cast<WORD>(A | 'A'), 1},
      {"a valid combination stays", 0, {{VK_CONTROL, true}, {'A', true}, {'A', false}, {VK_CONTROL, false}},
       HKCOMB_NONE | HKCOMB_S, HOTKEYF_ALT, static_cast<WORD>(C | 'A'), 1},
      {"tab and escape stay the dialog's", static_cast<WORD>(C | 'Z'),
       {{VK_TAB, true}, {VK_TAB, false}, {VK_ESCAPE, true}, {VK_ESCAPE, false}}, 0, 0, static_cast<WORD>(C | 'Z'), 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetFocus(Field);
    // The cases share one field, so each sets its own rules or those of the case before would
    // stay. With plain and Shift keys refused and Alt instead, A gives 0x0441.
    SendMessageW(Field, HKM_SETRULES, c.Rules, MAKELONG(c.Instead, 0));
    SendMessageW(Field, HKM_SETHOTKEY, c.Start, 0);
    EXPECT_EQ(Value(), c.Start);
    // Emptied after the start value is set, so that only the keys are counted.
    Parent.Log.clear();
    // Each sequence releases what it presses; a modifier left down would leak into the next case.
    for (auto [k, down] : c.Keys) ctltest::KeyEvent(k, down);
    EXPECT_EQ(Value(), c.Expected);
    EXPECT_EQ(Changes(), c.Changes);
  }
  // Setting the value by message tells nobody.
  Parent.Log.clear();
  SendMessageW(Field, HKM_SETHOTKEY, 'B', 0);
  EXPECT_EQ(Changes(), 0);
}

TEST_F(HotKeyField, ShownTextNamesModifiersAndKeys) {
  const WORD C = HOTKEYF_CONTROL << 8, A = HOTKEYF_ALT << 8, S = HOTKEYF_SHIFT << 8, E = HOTKEYF_EXT << 8;
  const std::pair<WORD, const char16_t*> cases[] = {
      {static_cast<WORD>(C | A | 'Z'), u"Ctrl + Alt + Z"},
      {static_cast<WORD>(C | S | A | 'Z'), u"Ctrl + Shift + Alt + Z"},
      {0, u"无"},
      {VK_F5, u"F5"},
      {static_cast<WORD>(C | E | VK_NEXT), u"Ctrl + Page Down"},
      {static_cast<WORD>(S | (VK_NUMPAD0 + 7)), u"Shift + Num 7"},
      {static_cast<WORD>(A | VK_OEM_COMMA), u"Alt + ,"},
      {static_cast<WORD>(C | VK_SPACE), u"Ctrl + Space"},
  };
  // Calls the text function directly, without the window; a mismatch prints the numeric value.
  for (auto& [value, text] : cases) EXPECT_EQ(fotctl::HotKeyText(value), text) << value;
}

TEST_F(HotKeyField, ParentColoursAsGivenAndTheNullBrushFillsNothing) {
  // The brush must outlive the repaints that use it, so it is deleted at the very end.
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  Parent.ColorAnswer = red;
  InvalidateRect(Field, nullptr, TRUE);
  Pump();
  // A point near the lower right corner, to sample the ground and not the text.
  EXPECT_EQ(Pixel(Field, 140, 18), RGB(255, 0, 0));
  ASSERT_FALSE(Parent.Only({WM_CTLCOLOREDIT}).empty());
  EXPECT_TRUE(Parent.Only({WM_CTLCOLORSTATIC}).empty());

  // Disabled, the field asks for the static colours.
  Parent.Log.clear();
  EnableWindow(Field, FALSE);
  Pump();
  EXPECT_FALSE(Parent.Only({WM_CTLCOLORSTATIC}).empty());
  EnableWindow(Field, TRUE);

  // The null brush fills nothing: a repaint leaves the red of before (the
  // host clips its children, so nothing else paints there).
  Parent.ColorAnswer = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
  InvalidateRect(Field, nullptr, TRUE);
  Pump();
  EXPECT_EQ(Pixel(Field, 140, 18), RGB(255, 0, 0));
  DeleteObject(red);
}

TEST_F(HotKeyField, TextIsPaintedInTheParentsTextColourAndPrintsToo) {
  Parent.ColorAnswer = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  Parent.TextColorAnswer = RGB(0, 0, 255);
  SendMessageW(Field, HKM_SETHOTKEY, (HOTKEYF_CONTROL << 8) | 'Z', 0);
  Pump();
  // A tolerance and not equality, so blended glyph edges count too. White fails because its red is
  // 255.
  auto isBlue = [](COLORREF c) { return GetBValue(c) > 200 && GetRValue(c) < 80 && GetGValue(c) < 80; };
  POINT o{0, 0};
  // The pixels are read in screen coordinates, so the client origin is mapped first.
  ClientToScreen(Field, &o);
  int onScreenBlue = 0;
  for (COLORREF c : fotwin::Headless()->ScreenPixels(RECT{o.x, o.y, o.x + 150, o.y + 22}))
    if (isBlue(c)) ++onScreenBlue;
  // A real minimum is needed: with no text painted at all, the comparison of both counts below
  // would pass as 0 == 0.
  EXPECT_GT(onScreenBlue, 20);
  // WM_PRINTCLIENT paints the same into a memory DC.
  HDC mem = CreateCompatibleDC(nullptr);
  HBITMAP bmp = CreateCompatibleBitmap(GetDC(nullptr), 150, 22);
  HGDIOBJ old = SelectObject(mem, bmp);
  SendMessageW(Field, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_ERASEBKGND);
  EXPECT_EQ(GetPixel(mem, 140, 18), RGB(255, 255, 255));
  int printedBlue = 0;
  for (int y = 0; y < 22; ++y)
    for (int x = 0; x < 150; ++x)
      if (isBlue(GetPixel(mem, x, y))) ++printedBlue;
  EXPECT_EQ(printedBlue, onScreenBlue);
  // The bitmap is taken out of the DC before it is deleted, as GDI does not delete a selected one.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  Shot(Host.Wnd, "hotkey");
}

}  // namespace
