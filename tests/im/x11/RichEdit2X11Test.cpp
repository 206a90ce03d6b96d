// The chat text controls of a chat window on a private Xvfb with the X11
// driver: a line with Chinese text and an address appended to a read-only
// view, its link hovered and clicked by the server's mouse, the view
// wheeled, part of it selected, copied and pasted into an input box that
// the server's keyboard types Latin and Chinese into, and a PNG that xclip
// puts on the CLIPBOARD pasted there as an object.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "FTControl/ZNSkinEngine.h"
#include "im/RichEdit2.h"
#include "platform/com/Ole.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/Clipboard.h"
#include "platform/win/drivers/x11/X11Driver.h"
#include "tests/peers/Require.h"
#include "tests/platform/win/plumbing/ExchangeFixtures.h"
#include "tests/platform/win/x11/X11Screen.h"

// Gives two spare key codes of the server 你 and 好, so that xdotool can
// type them as keys (Xlib lives in a file of its own: its names clash with
// the component classes').
bool MapChineseKeys(const std::string& Display);

namespace {

bool PumpUntil(const std::function<bool()>& Done, int Ms = 15000) {
  return x11test::ServeUntil(Done, Ms, [] { Application->ProcessMessages(); });
}

class TChatForm : public TForm {
public:
  TChatForm() : TForm(nullptr) {
    BeginLoading();
    SetBoundsRect(Bounds(40, 40, 460, 360));
    SetBorderStyle(bsNone);
    SetCaption(u"chat");
  }
  void Done() {
    Loaded();
    Show();
  }
};

TEST(RichEdit2X11, TheChatRoadOnARealServer) {
  FOT_REQUIRE_PROGRAMS("Xvfb", "xdotool", "xclip", "xwd", "convert");
  x11test::TX11Screen x;
  ASSERT_TRUE(x.Open({{640, 480}})) << x.Failure();
  std::vector<std::unique_ptr<fotpeers::Process>> peers;
  struct TGuard {
    std::vector<std::unique_ptr<fotpeers::Process>>& Peers;
    ~TGuard() {
      for (auto& p : Peers) p->Stop();
      delete Application;
      OleUninitialize();
      SkinEngine->SetSkinPath(u"");
      SkinEngine->Clear();
    }
  } guard{peers};
  auto* drv = x.Driver();
  new TApplication(nullptr);
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  SkinEngine->SetSkinPath(Utf8ToWide((std::filesystem::path(FOT_BIN_DIR) / "Skin").string()));
  SkinEngine->Clear();
  auto xdo = [&](std::vector<std::string> Args) { return x.Xdotool(std::move(Args)); };
  auto click = [&](TControl* C, TPoint P, const char* Button = "1") {
    TPoint s = C->ClientToScreen(P);
    return xdo({"mousemove", std::to_string(s.X), std::to_string(s.Y), "click", Button});
  };

  auto form = std::make_unique<TChatForm>();
  TChatForm* f = form.get();
  auto* view = new TRichEdit2(f);
  view->SetParent(f);
  view->SetBounds(10, 10, 440, 200);
  view->SetReadOnly(true);
  view->SetScrollBars(ssVertical);
  view->SetAutoURLDetect(adDefault);
  auto* input = new TRichEdit2(f);
  input->SetParent(f);
  input->SetBounds(10, 220, 440, 130);
  input->SetIncludeOLE(true);
  std::vector<WideString> moves, clicks;
  view->OnURLMove = [&](TObject*, TURLType*, const CHARRANGE&, const WideString& U) { moves.push_back(U); };
  view->OnURLClick = [&](TObject*, TURLType* T, const CHARRANGE&, const WideString& U, TMouseButton B) {
    if (B == mbLeft && T && T->Name() == u"http") clicks.push_back(U);
  };
  f->Done();
  ASSERT_TRUE(PumpUntil([&] { return drv->Mapped(f->Handle()); })) << "the form never showed";

  // Lines of history, then the new line in a face and colour of its own,
  // appended as the chat window appends it; the view scrolls to it.
  for (int i = 0; i < 30; ++i) {
    view->SetSelStart(static_cast<int>(view->GetWideText().size()));
    view->InsertWideText(u"earlier line " + IntToStr(i) + u"\r");
  }
  const WideString line = u"你好 see http://example.org";
  const int start = static_cast<int>(view->GetWideText().size());
  view->SetSelStart(start);
  view->SelAttributes()->SetName(u"Tahoma");
  view->SelAttributes()->SetSize(11);
  view->SelAttributes()->SetColor(static_cast<TColor>(RGB(0, 0, 255)));
  view->InsertWideText(line);
  SendMessageW(view->Handle(), WM_VSCROLL, SB_BOTTOM, 0);
  ASSERT_TRUE(PumpUntil([&] { return SendMessageW(view->Handle(), EM_GETFIRSTVISIBLELINE, 0, 0) > 10; }));
  POINT at{};
  SendMessageW(view->Handle(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), start + 12);
  ASSERT_GT(at.y, 0) << "the new line is in view";
  x.Shot("richedit2_x11_view");

  // The server's mouse over the address and a click on it.
  ASSERT_EQ(click(view, TPoint(at.x + 2, at.y + 6)), 0);
  ASSERT_TRUE(PumpUntil([&] { return !clicks.empty(); })) << "no click on the link";
  EXPECT_EQ(clicks.back(), u"http://example.org");
  EXPECT_FALSE(moves.empty());
  EXPECT_EQ(moves.back(), u"http://example.org");

  // A notch of the wheel moves the view up; back at the bottom, the view
  // stays there (no notch comes late).
  auto first = [&] { return static_cast<int>(SendMessageW(view->Handle(), EM_GETFIRSTVISIBLELINE, 0, 0)); };
  const int bottom = first();
  ASSERT_EQ(xdo({"click", "4"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return first() < bottom; }));
  SendMessageW(view->Handle(), WM_VSCROLL, SB_BOTTOM, 0);
  ASSERT_TRUE(PumpUntil([&] { return first() == bottom; }));

  // "你好 see" selected with the mouse, copied with the keys.
  POINT a{}, b{};
  SendMessageW(view->Handle(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&a), start);
  SendMessageW(view->Handle(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&b), start + 6);
  TPoint sa = view->ClientToScreen(TPoint(a.x + 1, a.y + 6)), sb = view->ClientToScreen(TPoint(b.x, b.y + 6));
  ASSERT_EQ(xdo({"mousemove", std::to_string(sa.X), std::to_string(sa.Y), "mousedown", "1", "mousemove",
                 std::to_string(sa.X + 3), std::to_string(sa.Y), "mousemove", std::to_string(sb.X),
                 std::to_string(sb.Y), "mouseup", "1"}),
            0);
  ASSERT_TRUE(PumpUntil([&] { return view->SelLength() == 6; })) << view->SelStart() << " " << view->SelLength();
  EXPECT_EQ(view->SelText(), u"你好 see");
  ASSERT_EQ(xdo({"key", "ctrl+c"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return IsClipboardFormatAvailable(CF_UNICODETEXT); }));

  // Into the input box: the copy, then typed Latin and Chinese.
  ASSERT_EQ(click(input, TPoint(40, 20)), 0);
  ASSERT_TRUE(PumpUntil([&] { return input->Focused(); }));
  ASSERT_EQ(xdo({"key", "ctrl+v"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return input->GetWideText() == u"你好 see"; })) << WideToUtf8(input->GetWideText());
  ASSERT_TRUE(MapChineseKeys(x.Display()));
  ASSERT_EQ(xdo({"type", "--delay", "1", " you "}), 0);
  ASSERT_EQ(xdo({"type", "--delay", "1", "你好"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return input->GetWideText() == u"你好 see you 你好"; }))
      << WideToUtf8(input->GetWideText());

  // A PNG that another program puts on the CLIPBOARD pastes as a picture.
  std::string file = std::string(FOT_TEST_OUTPUT) + "/richedit2_x11_paste.png";
  {
    std::ofstream out(file, std::ios::binary);
    out << FixturePng();
  }
  DWORD before = GetClipboardSequenceNumber();
  auto p = std::make_unique<fotpeers::Process>();
  ASSERT_TRUE(p->Start({"sh", "-c",
                        "DISPLAY=" + x.Display() + " exec xclip -quiet -selection clipboard -t image/png -i '" + file +
                            "'"},
                       file + ".log"));
  peers.push_back(std::move(p));
  ASSERT_TRUE(PumpUntil([&] { return GetClipboardSequenceNumber() != before; }));
  ASSERT_TRUE(PumpUntil([&] { return RichEditCanPaste(input); }));
  ASSERT_EQ(xdo({"key", "ctrl+v"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return GetRichEditOle(input)->GetObjectCount() == 1; }));
  EXPECT_EQ(input->GetWideText(), u"你好 see you 你好\xFFFC");
  Application->ProcessMessages();
  x.Shot("richedit2_x11_input");
}

}  // namespace
