// "tooltips_class32": tools by rectangle and by window, relayed or
// subclassed mouse messages, the delays on the virtual clock, text asked
// with TTN_GETDISPINFO, placement left to TTN_SHOW, tracking tips and the
// record's fields.
#include "tests/platform/win/controls/ControlHarness.h"

using namespace ctltest;

namespace {

// Drives one tooltip window with window messages, simulated mouse moves and steps of a test clock,
// then checks whether it is visible, what it says, where it stands and which notices the host
// recorded. SetUp creates the tip for a test, AddTool registers areas of the host window with it,
// and Rest puts the pointer somewhere and lets a delay run. A clock step needs a Pump after it, so
// that the timers it made due are served before the next check.
class ToolTips : public THostTest {
protected:
  void SetUp() override {
    THostTest::SetUp();
    InitClasses(ICC_BAR_CLASSES);
    Tip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASS, u"", WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, 0, 0, 0, 0,
                          Host.Wnd, nullptr, nullptr, nullptr);
    ASSERT_NE(Tip, nullptr);
    // TTN_GETDISPINFOW is later read back from the host's record as an NMTTDISPINFOW, so it needs
    // the full size; the other codes are kept as a bare header.
    Host.RecordSize = [](UINT Code, HWND) { return Code == TTN_GETDISPINFOW ? sizeof(NMTTDISPINFOW) : sizeof(NMHDR); };
  }
  // With TTF_SUBCLASS the tip watches the host's mouse messages by itself, so no test has to relay
  // them. Text may also be LPSTR_TEXTCALLBACKW, a marker instead of a string.
  void AddTool(UINT_PTR Id, RECT R, const WideChar* Text, UINT Flags = TTF_SUBCLASS) {
    TTTOOLINFOW t;
    t.uFlags = Flags;
    t.hwnd = Host.Wnd;
    t.uId = Id;
    t.rect = R;
    t.lpszText = const_cast<WideChar*>(Text);
    ASSERT_TRUE(SendMessageW(Tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&t)));
  }
  // The first Pump delivers the move before the clock advances, so the delay counts from the new
  // position; the second serves the timers that came due.
  void Rest(int X, int Y, DWORD Ms) {
    MoveTo(Host.Wnd, X, Y);
    Pump();
    AdvanceClock(Ms);
    Pump();
  }
  HWND Tip = nullptr;
};

TEST_F(ToolTips, ShowAfterTheInitialDelayAndGoAfterTheAutoPop) {
  AddTool(1, RECT{10, 10, 110, 60}, u"第一个");
  AddTool(2, RECT{200, 10, 300, 60}, LPSTR_TEXTCALLBACKW);
  Host.Handler = [](UINT Msg, WPARAM, LPARAM L, LRESULT&) {
    if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != TTN_GETDISPINFOW) return false;
    auto* d = reinterpret_cast<NMTTDISPINFOW*>(L);
    // Six characters are the five letters and the closing null.
    std::copy_n(u"asked", 6, d->szText);
    return true;
  };
  EXPECT_EQ(SendMessageW(Tip, TTM_GETTOOLCOUNT, 0, 0), 2);
  const DWORD initial = static_cast<DWORD>(SendMessageW(Tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0));
  EXPECT_EQ(initial, GetDoubleClickTime());
  // The two steps straddle the delay: with 500 ms the tip is still hidden at 490 and must be up at
  // 510.
  Rest(50, 30, initial - 10);
  EXPECT_FALSE(IsWindowVisible(Tip));
  AdvanceClock(20);
  Pump();
  ASSERT_TRUE(IsWindowVisible(Tip));
  EXPECT_EQ(GetWindowText(Tip), u"第一个");
  EXPECT_EQ(Host.Count(TTN_SHOW), 1u);
  Shot(Host.Wnd, "tooltip");
  // The next tool comes quickly and asks for its text.
  Rest(250, 30, static_cast<DWORD>(SendMessageW(Tip, TTM_GETDELAYTIME, TTDT_RESHOW, 0)) + 5);
  ASSERT_TRUE(IsWindowVisible(Tip));
  EXPECT_EQ(GetWindowText(Tip), u"asked");
  // Moving from the first tool to the second took the first tip down, which is the one pop so far.
  EXPECT_EQ(Host.Count(TTN_POP), 1u);
  const TNote* asked = Host.Last(TTN_GETDISPINFOW);
  ASSERT_NE(asked, nullptr);
  EXPECT_EQ(asked->As<NMTTDISPINFOW>().hdr.idFrom, 2u);
  // It goes after its time, and with a click.
  AdvanceClock(static_cast<DWORD>(SendMessageW(Tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0)) + 10);
  Pump();
  EXPECT_FALSE(IsWindowVisible(Tip));
  Rest(60, 30, initial + 10);
  ASSERT_TRUE(IsWindowVisible(Tip));
  Click(Host.Wnd, 60, 30);
  EXPECT_FALSE(IsWindowVisible(Tip));
  // Outside every tool nothing shows.
  Rest(400, 300, initial * 3);
  EXPECT_FALSE(IsWindowVisible(Tip));
  // Switched off, nothing shows either.
  SendMessageW(Tip, TTM_ACTIVATE, FALSE, 0);
  Rest(50, 30, initial * 3);
  EXPECT_FALSE(IsWindowVisible(Tip));
}

TEST_F(ToolTips, TheOwnerMayPlaceTheTipAndTrackingTipsGoWhereTold) {
  AddTool(1, RECT{10, 10, 110, 60}, u"placed");
  // A TRUE answer to TTN_SHOW tells the tip that its position has been set and must be left alone.
  Host.Handler = [&](UINT Msg, WPARAM, LPARAM L, LRESULT& R) {
    if (Msg != WM_NOTIFY || reinterpret_cast<NMHDR*>(L)->code != TTN_SHOW) return false;
    SetWindowPos(Tip, HWND_TOPMOST, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
    R = TRUE;
    return true;
  };
  Rest(50, 30, GetDoubleClickTime() + 10);
  RECT r;
  GetWindowRect(Tip, &r);
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 200);
  // Without this the handler would move the tracking tip to (300, 200) as well.
  Host.Handler = nullptr;
  SendMessageW(Tip, TTM_POP, 0, 0);
  EXPECT_FALSE(IsWindowVisible(Tip));

  TTTOOLINFOW t;
  // A tracking tool needs no rectangle: TTM_TRACKACTIVATE shows and hides it, not the pointer.
  // TTF_ABSOLUTE makes the tip stand exactly at the point given.
  t.uFlags = TTF_TRACK | TTF_ABSOLUTE;
  t.hwnd = Host.Wnd;
  t.uId = 9;
  t.lpszText = const_cast<WideChar*>(u"tracking");
  ASSERT_TRUE(SendMessageW(Tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&t)));
  // The position goes in before activation, packed as x in the low word and y in the high word.
  SendMessageW(Tip, TTM_TRACKPOSITION, 0, MAKELONG(120, 140));
  SendMessageW(Tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&t));
  ASSERT_TRUE(IsWindowVisible(Tip));
  GetWindowRect(Tip, &r);
  EXPECT_EQ(r.left, 120);
  EXPECT_EQ(r.top, 140);
  SendMessageW(Tip, TTM_TRACKPOSITION, 0, MAKELONG(130, 150));
  GetWindowRect(Tip, &r);
  EXPECT_EQ(r.left, 130);
  // A tracking tip does not time out.
  AdvanceClock(60000);
  Pump();
  EXPECT_TRUE(IsWindowVisible(Tip));
  SendMessageW(Tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&t));
  EXPECT_FALSE(IsWindowVisible(Tip));
}

TEST_F(ToolTips, ToolRecordsRoundTrip) {
  AddTool(1, RECT{10, 10, 110, 60}, u"one", 0);
  WideChar buf[80] = {};
  TTTOOLINFOW t;
  t.hwnd = Host.Wnd;
  t.uId = 1;
  t.lpszText = buf;
  ASSERT_TRUE(SendMessageW(Tip, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&t)));
  EXPECT_EQ(WideString(buf), u"one");
  EXPECT_EQ(t.rect.right, 110);
  // The record still names the tool by hwnd and uId; lpszText is the new text here and the
  // receiving buffer again for TTM_GETTEXTW.
  t.lpszText = const_cast<WideChar*>(u"new text");
  SendMessageW(Tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&t));
  t.lpszText = buf;
  EXPECT_TRUE(SendMessageW(Tip, TTM_GETTEXTW, 80, reinterpret_cast<LPARAM>(&t)));
  EXPECT_EQ(WideString(buf), u"new text");
  // The new area swaps both answers: (5, 5) lay outside the old rectangle and is now a hit, while
  // (50, 50) lay inside it and now misses.
  t.rect = RECT{0, 0, 20, 20};
  SendMessageW(Tip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&t));
  TTHITTESTINFOW hit;
  hit.hwnd = Host.Wnd;
  hit.pt = POINT{5, 5};
  EXPECT_TRUE(SendMessageW(Tip, TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&hit)));
  EXPECT_EQ(hit.ti.uId, 1u);
  hit.pt = POINT{50, 50};
  EXPECT_FALSE(SendMessageW(Tip, TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&hit)));
  // Text and window rectangles differ by the frame and the margins.
  RECT m{2, 3, 4, 5};
  SendMessageW(Tip, TTM_SETMARGIN, 0, reinterpret_cast<LPARAM>(&m));
  RECT r{100, 100, 200, 120};
  // TRUE grows a text rectangle to its window rectangle and FALSE shrinks it back, so the pair
  // must return the starting values whatever the margins are.
  SendMessageW(Tip, TTM_ADJUSTRECT, TRUE, reinterpret_cast<LPARAM>(&r));
  SendMessageW(Tip, TTM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.bottom, 120);
  // Deleting; a tool of an old, short record is taken too.
  SendMessageW(Tip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&t));
  EXPECT_EQ(SendMessageW(Tip, TTM_GETTOOLCOUNT, 0, 0), 0);
  TTTOOLINFOW old;
  old.cbSize = TTTOOLINFOW_V1_SIZE;
  old.hwnd = Host.Wnd;
  old.uId = 3;
  old.lpszText = const_cast<WideChar*>(u"old");
  EXPECT_TRUE(SendMessageW(Tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&old)));
  // Eight bytes are too few for even the short record, so the tool is refused.
  old.cbSize = 8;
  EXPECT_FALSE(SendMessageW(Tip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&old)));
  // Colours and widths.
  SendMessageW(Tip, TTM_SETTIPBKCOLOR, RGB(1, 2, 3), 0);
  EXPECT_EQ(SendMessageW(Tip, TTM_GETTIPBKCOLOR, 0, 0), RGB(1, 2, 3));
  // The call returns the previous width; -1 means no limit was set.
  EXPECT_EQ(SendMessageW(Tip, TTM_SETMAXTIPWIDTH, 0, 150), -1);
  EXPECT_EQ(SendMessageW(Tip, TTM_GETMAXTIPWIDTH, 0, 0), 150);
}

}  // namespace
