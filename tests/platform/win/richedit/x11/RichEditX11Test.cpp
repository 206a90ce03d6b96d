// The rich edit in a real window on Xvfb: xdotool types Latin and Chinese
// text into it, clicks a link and turns the wheel; a PNG that xclip puts on
// the CLIPBOARD pastes as a picture object.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <vector>

#include "platform/com/Ole.h"
#include "platform/com/RichOle.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Clipboard.h"
#include "platform/win/Library.h"
#include "platform/win/drivers/x11/X11Driver.h"
#include "platform/win/richedit/RichEdit.h"
#include "tests/peers/Require.h"
#include "tests/platform/win/plumbing/ExchangeFixtures.h"
#include "tests/platform/win/x11/X11Screen.h"

// Last: Xlib's macros would break the headers above.
#include "tests/peers/XKeys.h"

using namespace fotwin;

namespace {

// Puts real X input and clipboard data through a rich edit and checks the result by its messages.
// One screen serves the suite, while each test gets its own host and edit from SetUp, which goes
// on to the test once the edit has the focus. X events arrive later than the xdotool call that
// caused them, so tests pump until a condition holds. HostProc is a plain function and passes link
// notices to the tests through gLinks, which SetUp empties.
x11test::TX11Screen* gX = nullptr;
TX11Driver* gDrv = nullptr;
std::vector<ENLINK> gLinks;

using x11test::Pump;

bool PumpUntil(const std::function<bool()>& Done, int Ms = 10000) { return x11test::ServeUntil(Done, Ms); }

LRESULT HostProc(HWND W, UINT M, WPARAM Wp, LPARAM Lp) {
  // The record is copied because the pointer is good only while the message is handled.
  if (M == WM_NOTIFY && reinterpret_cast<NMHDR*>(Lp)->code == EN_LINK) gLinks.push_back(*reinterpret_cast<ENLINK*>(Lp));
  return DefWindowProcW(W, M, Wp, Lp);
}

class RichX11 : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    // Made before the checks, so SetUp can ask it for Failure() even when no screen opened.
    gX = new x11test::TX11Screen;
    if (!fotpeers::MissingPrograms({"Xvfb"}).empty()) return;
    if (!gX->Open({{640, 480}})) return;
    gDrv = gX->Driver();
    WNDCLASSW c{};
    c.lpfnWndProc = &HostProc;
    c.lpszClassName = u"RichX11Host";
    RegisterClassW(&c);
    LoadLibraryW(u"RICHED20.dll");
  }
  static void TearDownTestSuite() {
    gDrv = nullptr;
    delete gX;
    gX = nullptr;
  }
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("Xvfb", "xdotool", "xclip", "xwd", "convert");
    ASSERT_NE(gDrv, nullptr) << gX->Failure();
    gLinks.clear();
    FHost = CreateWindowExW(0, u"RichX11Host", u"rich", WS_POPUP | WS_VISIBLE, 20, 20, 400, 240, nullptr, nullptr,
                            nullptr, nullptr);
    FEdit = CreateWindowExW(0, RICHEDIT_CLASSW, u"", WS_CHILD | WS_VISIBLE | ES_MULTILINE | WS_VSCROLL, 0, 0, 400,
                            240, FHost, nullptr, nullptr, nullptr);
    ASSERT_NE(FEdit, nullptr);
    SendMessageW(FEdit, EM_AUTOURLDETECT, TRUE, 0);
    // Detection marks the link, but EN_LINK is sent only if this mask asks for it.
    SendMessageW(FEdit, EM_SETEVENTMASK, 0, ENM_LINK);
    ASSERT_TRUE(PumpUntil([&] { return gDrv->Mapped(FHost); }));
    // The host spans 20 to 420 by 20 to 260 on the screen, so (200, 140) hits the edit. The window
    // must be mapped first, or the click misses it.
    ASSERT_EQ(Xdotool({"mousemove", "200", "140", "click", "1"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return GetFocus() == FEdit; }));
  }
  void TearDown() override {
    if (IsWindow(FHost)) DestroyWindow(FHost);
    for (auto& p : FPeers) p->Stop();
    Pump();
  }
  WideString Text() {
    WideChar buf[512] = {};
    SendMessageW(FEdit, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buf));
    return buf;
  }
  static int Xdotool(std::vector<std::string> Args) { return gX->Xdotool(std::move(Args)); }
  HWND FHost = nullptr, FEdit = nullptr;
  std::vector<std::unique_ptr<fotpeers::Process>> FPeers;
};

TEST_F(RichX11, TypedLatinAndChineseArrive) {
  ASSERT_EQ(Xdotool({"type", "--delay", "1", "hello "}), 0);
  // Waits for the typed keys to arrive before the keyboard map is changed.
  ASSERT_TRUE(PumpUntil([&] { return Text() == u"hello "; })) << WideToUtf8(Text());
  // Chinese through a layout that has the two characters on spare keys.
  ASSERT_TRUE(fotpeers::MapOnSpareKeys(gX->Display(), {0x1004F60, 0x100597D}));
  ASSERT_EQ(Xdotool({"type", "--delay", "1", "你好"}), 0);
  EXPECT_TRUE(PumpUntil([&] { return Text() == u"hello 你好"; })) << WideToUtf8(Text());
  Pump();
  gX->Shot("richedit_x11_typed");
}

TEST_F(RichX11, ALinkTakesTheClickAndTheWheelScrolls) {
  WideString t = u"see http://example.org here";
  // 41 lines do not fit in 240 pixels, so the wheel has something to scroll.
  for (int i = 0; i < 40; ++i) t += u"\rline";
  SendMessageW(FEdit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(t.c_str()));
  Pump();
  POINT p{};
  // Index 8 is the colon after http, well inside the link.
  SendMessageW(FEdit, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&p), 8);
  POINT s = p;
  ClientToScreen(FEdit, &s);
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(s.x + 2), std::to_string(s.y + 5), "click", "1"}), 0);
  // A link can also report moves and the button going down; the release comes last in a click.
  ASSERT_TRUE(PumpUntil([&] {
    for (const ENLINK& l : gLinks)
      if (l.msg == WM_LBUTTONUP) return true;
    return false;
  }));
  // "see " takes 0 to 3, and the link's 18 characters end before 22.
  EXPECT_EQ(gLinks.back().chrg.cpMin, 4);
  EXPECT_EQ(gLinks.back().chrg.cpMax, 22);
  ASSERT_EQ(Xdotool({"click", "5", "click", "5"}), 0);
  EXPECT_TRUE(PumpUntil([&] { return SendMessageW(FEdit, EM_GETFIRSTVISIBLELINE, 0, 0) > 0; }));
  gX->Shot("richedit_x11_scrolled");
}

TEST_F(RichX11, APngFromAnotherProgramPastesAsAnObject) {
  std::string file = std::string(FOT_TEST_OUTPUT) + "/richedit_x11_paste.png";
  {
    std::ofstream f(file, std::ios::binary);
    f << FixturePng();
  }
  // Read before xclip starts, or its change could be missed.
  DWORD before = GetClipboardSequenceNumber();
  auto p = std::make_unique<fotpeers::Process>();
  // exec puts xclip in the shell's place, so stopping the process stops xclip itself.
  ASSERT_TRUE(p->Start({"sh", "-c", "DISPLAY=" + gX->Display() + " exec xclip -quiet -selection clipboard -t image/png -i '" + file + "'"}, file + ".log"));
  // xclip serves the data only while it runs, so it is kept until TearDown.
  FPeers.push_back(std::move(p));
  ASSERT_TRUE(PumpUntil([&] { return GetClipboardSequenceNumber() != before; }));
  EXPECT_TRUE(SendMessageW(FEdit, EM_CANPASTE, 0, 0));
  SendMessageW(FEdit, WM_PASTE, 0, 0);
  ComPtr<IRichEditOle> ole;
  SendMessageW(FEdit, EM_GETOLEINTERFACE, 0, reinterpret_cast<LPARAM>(ole.PutVoid()));
  ASSERT_TRUE(ole);
  EXPECT_EQ(ole->GetObjectCount(), 1);
  // An object stands in the text as the single character U+FFFC.
  EXPECT_EQ(Text(), u"\xFFFC");
  Pump();
  gX->Shot("richedit_x11_pasted");
}

}  // namespace
