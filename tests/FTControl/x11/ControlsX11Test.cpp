// A form of skinned controls on a private Xvfb with the X11 driver: the
// server's keyboard types into a skinned edit, its mouse clicks a skinned
// button and drags a picture of the photo view to a new place, and the
// server's screen shows the skin's colours.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "FTControl/ZNButton.h"
#include "FTControl/ZNEdit.h"
#include "FTControl/ZNPhotoView.h"
#include "FTControl/ZNSkinEngine.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/drivers/x11/X11Driver.h"
#include "tests/peers/Require.h"
#include "tests/platform/win/x11/X11Screen.h"

namespace {

// The default skin's border colour, as the server's screen holds it.
constexpr uint32_t BorderPixel = 0xADB4BF;

bool PumpUntil(const std::function<bool()>& Done, int Ms = 15000) {
  return x11test::ServeUntil(Done, Ms, [] { Application->ProcessMessages(); });
}

class TShownForm : public TForm {
public:
  TShownForm() : TForm(nullptr) {
    BeginLoading();
    SetBoundsRect(Bounds(60, 50, 420, 320));
    SetBorderStyle(bsNone);
    SetCaption(u"Skinned controls");
  }
  void Done() {
    Loaded();
    Show();
  }
};

TEST(ControlsX11, TypeClickAndDragAPicture) {
  FOT_REQUIRE_PROGRAMS("Xvfb", "xdotool");
  x11test::TX11Screen x;
  ASSERT_TRUE(x.Open({{640, 480}})) << x.Failure();
  // The application lets go of the server before the driver does.
  struct TGuard {
    ~TGuard() {
      delete Application;
      SkinEngine->SetSkinPath(u"");
      SkinEngine->Clear();
    }
  } guard;
  auto* drv = x.Driver();
  new TApplication(nullptr);
  SkinEngine->SetSkinPath(Utf8ToWide((std::filesystem::path(FOT_BIN_DIR) / "Skin").string()));
  SkinEngine->Clear();
  ASSERT_TRUE(SkinEngine->LoadSkinFile(u"ControlSkin"));
  auto xdo = [&](std::vector<std::string> Args) { return x.Xdotool(std::move(Args)); };

  // Gone before the application, also when a step fails.
  auto form = std::make_unique<TShownForm>();
  TShownForm* f = form.get();
  auto* edit = new TZNEdit(f);
  edit->SetParent(f);
  edit->SetBounds(10, 10, 200, 22);
  auto* ok = new TZNButton(f);
  ok->SetParent(f);
  ok->SetBounds(10, 60, 80, 26);
  ok->SetCaption(u"&OK");
  int clicks = 0;
  ok->OnClick = [&](TObject*) { ++clicks; };
  auto* photos = new TZNPhotoView(f);
  photos->SetParent(f);
  photos->SetBounds(10, 100, 400, 200);
  photos->SetThumbnailSize(ts40x30);
  photos->CanChangeOrder = true;
  int reorders = 0;
  photos->OnOrderChange = [&](TObject*) { ++reorders; };
  f->Done();
  ASSERT_TRUE(PumpUntil([&] { return drv->Mapped(f->Handle()); })) << "the form never showed";
  for (const char16_t* c : {u"p0", u"p1", u"p2", u"p3"}) photos->Items()->Add()->SetCaption(c);

  // A click into the edit gives it the focus; the server's keys type.
  const TPoint inEdit = edit->ClientToScreen(TPoint(20, edit->ClientHeight() / 2));
  ASSERT_EQ(xdo({"mousemove", std::to_string(inEdit.X), std::to_string(inEdit.Y), "click", "1"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return edit->Focused(); }));
  ASSERT_EQ(xdo({"type", "--delay", "1", "Summer album"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return edit->Text() == u"Summer album"; })) << WideToUtf8(edit->Text());
  ASSERT_EQ(xdo({"key", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace"}), 0);
  EXPECT_TRUE(PumpUntil([&] { return edit->Text() == u"Summer "; })) << WideToUtf8(edit->Text());

  // The button takes the click of the server's mouse, and the focus with it.
  const TPoint onButton = ok->ClientToScreen(TPoint(ok->Width() / 2, ok->Height() / 2));
  ASSERT_EQ(xdo({"mousemove", std::to_string(onButton.X), std::to_string(onButton.Y), "click", "1"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return clicks == 1; })) << clicks;
  EXPECT_TRUE(ok->Focused());
  // Alt with its accelerator clicks it again.
  ASSERT_EQ(xdo({"key", "alt+o"}), 0);
  EXPECT_TRUE(PumpUntil([&] { return clicks == 2; })) << clicks;

  // The first picture dragged by the server's mouse past the last one goes
  // last, and stays selected.
  const auto centre = [&](int Index) {
    const TRect r = photos->Items()->GetItem(Index)->DisplayRect(drIcon);
    return photos->ClientToScreen(TPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2));
  };
  const TPoint from = centre(0);
  const TRect last = photos->Items()->GetItem(3)->DisplayRect(drBounds);
  const TPoint to = photos->ClientToScreen(TPoint(last.Right + 40, (last.Top + last.Bottom) / 2));
  // The press and the moves go in one run: the press waits in the view
  // for the pointer to move or come up.
  std::vector<std::string> press = {"mousemove", std::to_string(from.X), std::to_string(from.Y), "mousedown", "1"};
  for (int step = 1; step <= 4; ++step)
    for (const std::string& a : {std::string("mousemove"), std::to_string(from.X + (to.X - from.X) * step / 4),
                                 std::to_string(from.Y + (to.Y - from.Y) * step / 4)})
      press.push_back(a);
  ASSERT_EQ(xdo(press), 0);
  ASSERT_TRUE(PumpUntil([&] { return photos->Dragging(); })) << "no drag began";
  ASSERT_EQ(xdo({"mouseup", "1"}), 0);
  ASSERT_TRUE(PumpUntil([&] { return reorders == 1 && !photos->Dragging(); })) << reorders;
  std::vector<WideString> order;
  for (int i = 0; i < photos->Items()->Count(); ++i) order.push_back(photos->Items()->GetItem(i)->Caption());
  EXPECT_EQ(order, (std::vector<WideString>{u"p1", u"p2", u"p3", u"p0"}));
  EXPECT_TRUE(photos->Items()->GetItem(3)->Selected());

  // What the server shows, with the mouse gone from the button: the
  // button's and the edit's borders in the skin's colour.
  ASSERT_EQ(xdo({"mousemove", "600", "400"}), 0);
  RECT er;
  GetWindowRect(edit->Handle(), &er);
  const TPoint buttonEdge = ok->ClientToScreen(TPoint(0, ok->Height() / 2));
  uint32_t bpx = 0, epx = 0;
  EXPECT_TRUE(PumpUntil([&] {
    drv->Flush();
    drv->ReadScreen(&bpx, buttonEdge.X, buttonEdge.Y, 1, 1);
    drv->ReadScreen(&epx, er.left, (er.top + er.bottom) / 2, 1, 1);
    return (bpx & 0xFFFFFF) == BorderPixel && (epx & 0xFFFFFF) == BorderPixel;
  })) << std::hex << bpx << " " << epx;
}

}  // namespace
