// Objects in chat text on a private Xvfb with the X11 driver: a chat view
// whose emoticons move (the server's pixels of one differ between two of
// its frames), and a notice that slides in above the taskbar and ends at
// the place its work area gives it.  Screenshots go to test-output/.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>

#include "FTControl/MSNPopUp.h"
#include "FTControl/ZNSkinEngine.h"
#include "UI/OleDragdrop/RichEditUtils.h"
#include "im/Emoticons.h"
#include "im/RichEdit2.h"
#include "platform/com/Ole.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/drivers/x11/X11Driver.h"
#include "tests/peers/Require.h"
#include "tests/platform/win/TestHome.h"
#include "tests/platform/win/x11/X11Screen.h"

std::vector<uint32_t> ServerPixels(const std::string& Display, int X, int Y, int W, int H);

namespace {

bool PumpUntil(const std::function<bool()>& Done, int Ms = 15000) {
  return x11test::ServeUntil(Done, Ms, [] { Application->ProcessMessages(); });
}

class TChatForm : public TForm {
public:
  TChatForm() : TForm(nullptr) {
    BeginLoading();
    SetBoundsRect(Bounds(40, 40, 420, 240));
    SetBorderStyle(bsNone);
    SetCaption(u"chat");
  }
  void Done() {
    Loaded();
    Show();
  }
};

TEST(ChatObjectsX11, MovingEmoticonsAndANoticeSlidingIn) {
  FOT_REQUIRE_PROGRAMS("Xvfb", "xwd", "convert");
  TTestHome home;
  x11test::TX11Screen x;
  ASSERT_TRUE(x.Open({{800, 600}})) << x.Failure();
  struct TGuard {
    ~TGuard() {
      delete Application;
      GetEmoticonsList(u"");
      OleUninitialize();
      SkinEngine->SetSkinPath(u"");
      SkinEngine->Clear();
    }
  } guard;
  auto* drv = x.Driver();
  new TApplication(nullptr);
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  SkinEngine->SetSkinPath(Utf8ToWide((std::filesystem::path(FOT_BIN_DIR) / "Skin").string()));
  SkinEngine->Clear();
  SkinEngine->LoadSkinFile(u"MsnPopup");
  // The program's own set; the animated-picture class gets registered on
  // the first emoticon.
  TEmoticonsList* list = GetEmoticonsList(Utf8ToWide((std::filesystem::path(FOT_BIN_DIR) / "Emoticons").string()));
  ASSERT_GE(list->Count(), 51);
  TEmotItem* flash = list->FindByShortcut("(p)");
  ASSERT_NE(flash, nullptr);
  auto pixel = [&](int X, int Y) {
    drv->Flush();
    std::vector<uint32_t> p = ServerPixels(x.Display(), X, Y, 1, 1);
    return p.empty() ? 0xFFFFFFFFu : p[0];
  };

  // The chat view: a line with two emoticons; the camera flashes white.
  auto form = std::make_unique<TChatForm>();
  TChatForm* f = form.get();
  auto* view = new TRichEdit2(f);
  view->SetParent(f);
  view->SetBounds(10, 10, 400, 220);
  view->SetReadOnly(true);
  view->SetIncludeOLE(true);
  f->Done();
  ASSERT_TRUE(PumpUntil([&] { return drv->Mapped(f->Handle()); })) << "the form never showed";
  InsertTextWithEmoticons(view, u"看 (p) 这个 :)");
  ASSERT_EQ(GetRichEditOle(view)->GetObjectCount(), 2);
  POINT at{};
  SendMessageW(view->Handle(), EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&at), 2);
  TPoint s = view->ClientToScreen(TPoint{at.x + 4, at.y + 10});
  std::set<uint32_t> frames;
  ASSERT_TRUE(PumpUntil([&] {
    frames.insert(pixel(s.X, s.Y));
    return frames.count(0xA0C8FF) && frames.count(0xFFFFFF);
  }, 10000)) << "the server never showed both frames of the emoticon";
  x.Shot("chatobjects_x11_view");

  // A notice above the taskbar: it slides in and ends where the work area
  // puts it.
  RECT wa{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &wa, 0);
  int edge = GetTaskbarEdge();
  TRect want = edge == 0   ? Bounds(wa.left + 16, wa.bottom - 2 - 121, 168, 121)
               : edge == 1 ? Bounds(wa.right - 168 - 16, wa.top + 2, 168, 121)
                           : Bounds(wa.right - 168 - 16, wa.bottom - 2 - 121, 168, 121);
  auto popup = std::make_unique<TMSNPopUp>(nullptr);
  popup->Title = u"好友上线";
  popup->Text = u"小明 上线了 :)";
  popup->TimeOut = 0;
  TfrmMSNPopUp* n = popup->ShowPopUp();
  ASSERT_NE(n, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return drv->Mapped(n->Handle()); })) << "the notice never showed";
  RECT r;
  GetWindowRect(n->Handle(), &r);
  EXPECT_EQ(TRect(r.left, r.top, r.right, r.bottom), want);
  // The server shows the notice there, and nothing of it beside.
  const uint32_t inside = pixel(want.Left + 4, want.Top + 60), outside = pixel(want.Left - 3, want.Top + 60);
  EXPECT_NE(inside, outside);
  EXPECT_EQ(inside, pixel(want.Right - 4, want.Bottom - 4)) << "the whole notice is in place";
  x.Shot("chatobjects_x11_notice");
  popup->ClosePopUps();
  PumpUntil([&] { return popup->OpenCount() == 0; }, 3000);
  EXPECT_EQ(popup->OpenCount(), 0);
}

}  // namespace
