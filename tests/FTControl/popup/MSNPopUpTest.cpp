// Notices near the taskbar on the headless screen: the taskbar edge of every
// screen profile, stacking and its limit, the text box's layout, clicks
// (closing all from a handler), the time-out on the virtual clock, and the
// links handed to a recording stand-in of xdg-open.
#include <gtest/gtest.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <thread>

#include "FTControl/MSNPopUp.h"
#include "im/RichEdit2.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/drivers/Driver.h"
#include "tests/platform/vcl/VclTestEnvironment.h"
#include "tests/platform/win/TestHome.h"

namespace fs = std::filesystem;

namespace {

class Popups : public ::testing::Test {
protected:
  // Slides and time-outs run on the clock.
  TVirtualClockScope Clock{true};
  void SetUp() override {
    Saved = GetScreenProfile();
    Profile(3, RECT{0, 0, 1024, 738});
    P = new TMSNPopUp(nullptr);
  }
  void TearDown() override {
    P->ClosePopUps();
    vcltest::Pump();
    delete P;
    SetScreenProfile(Saved);
  }
  static void Profile(UINT Edge, RECT Work) {
    TScreenProfile p = GetScreenProfile();
    p.Width = 1024;
    p.Height = 768;
    p.WorkArea = Work;
    p.TaskbarEdge = Edge;
    SetScreenProfile(p);
  }
  static TRect Place(TfrmMSNPopUp* F) { return F->BoundsRect(); }
  TScreenProfile Saved;
  TMSNPopUp* P = nullptr;
};

TEST_F(Popups, TaskbarEdgeOfEveryScreenProfile) {
  struct Row {
    UINT Edge;
    RECT Work;
  } rows[] = {{0, {60, 0, 1024, 768}}, {1, {0, 40, 1024, 768}}, {2, {0, 0, 964, 768}}, {3, {0, 0, 1024, 738}}};
  for (const Row& r : rows) {
    Profile(r.Edge, r.Work);
    EXPECT_EQ(GetTaskbarEdge(), static_cast<int>(r.Edge));
  }
}

TEST_F(Popups, NoticesStackFromTheTaskbarUntilTheWorkAreaIsFull) {
  struct Row {
    UINT Edge;
    RECT Work;
    int Left, FirstTop, SecondTop;
  } rows[] = {
      {3, {0, 0, 1024, 738}, 1024 - 168 - 16, 738 - 2 - 121, 615 - 123},
      {1, {0, 40, 1024, 768}, 1024 - 168 - 16, 40 + 2, 42 + 123},
      {0, {60, 0, 1024, 768}, 60 + 16, 768 - 2 - 121, 645 - 123},
      {2, {0, 0, 964, 768}, 964 - 168 - 16, 768 - 2 - 121, 645 - 123},
  };
  for (const Row& r : rows) {
    Profile(r.Edge, r.Work);
    TfrmMSNPopUp* a = P->ShowPopUp();
    TfrmMSNPopUp* b = P->ShowPopUp();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(Place(a), Bounds(r.Left, r.FirstTop, 168, 121)) << r.Edge;
    EXPECT_EQ(Place(b), Bounds(r.Left, r.SecondTop, 168, 121)) << r.Edge;
    EXPECT_TRUE(IsWindowVisible(a->Handle()));
    EXPECT_TRUE(GetWindowLongPtrW(a->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(P->OpenCount(), 2);
    P->ClosePopUps();
    vcltest::Pump();
    EXPECT_EQ(P->OpenCount(), 0) << "closed notices are freed";
  }
  // Without cascading every notice takes the first place.
  Profile(3, RECT{0, 0, 1024, 738});
  P->Options &= ~msnCascadePopups;
  TfrmMSNPopUp* a = P->ShowPopUp();
  TfrmMSNPopUp* b = P->ShowPopUp();
  EXPECT_EQ(Place(a), Place(b));
  P->ClosePopUps();
  vcltest::Pump();
  // A short work area takes five notices, then refuses.
  P->Options |= msnCascadePopups;
  Profile(3, RECT{0, 0, 1024, 5 * 123 + 2});
  int shown = 0;
  while (P->ShowPopUp() && shown < 10) ++shown;
  EXPECT_EQ(shown, 5);
}

TEST_F(Popups, TextBoxHeightFollowsItsLines) {
  struct Row {
    const char16_t* Text;
    int Size;
    int Top, Height;
  } rows[] = {
      // Every notice's text ends in a line break: one line of text is two.
      {u"one line", 9, 58, 36},
      {u"1\r2\r3\r4\r5", 9, 35, 76},
      {u"x", 12, 54, 42},  // 54.5 rounds to even
  };
  for (const Row& r : rows) {
    P->Text = r.Text;
    P->Font()->SetSize(r.Size);
    TfrmMSNPopUp* f = P->ShowPopUp();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->TextBox->Top(), r.Top) << WideToUtf8(r.Text);
    EXPECT_EQ(f->TextBox->Height(), r.Height) << WideToUtf8(r.Text);
    EXPECT_EQ(f->TextBox->Width(), 168 - 15);
    EXPECT_EQ(f->TextBox->Left(), 8);
    P->ClosePopUps();
    vcltest::Pump();
  }
}

// Clicks in the middle of a notice's text and of its title.
void ClickAt(TControl* C, TMouseButton Button = mbLeft) {
  TPoint p = C->ClientToScreen(TPoint{C->Width() / 2, C->Height() / 2});
  fotwin::InputMouseMove(p.X, p.Y);
  int b = Button == mbLeft ? 0 : 1;
  fotwin::InputMouseButton(b, true);
  fotwin::InputMouseButton(b, false);
  vcltest::Pump();
}

TEST_F(Popups, AHandlerThatClosesAllClosesItsOwnNoticeAfterItRuns) {
  P->Options &= ~msnAutoOpenURL;
  TfrmMSNPopUp* a = nullptr;
  HWND ha = nullptr;
  std::vector<std::string> log;
  // Each notice takes the handlers it is shown with.
  P->OnURLClick = [&](TObject* Sender, const WideString&) {
    log.push_back(Sender == a ? "a" : "other");
    P->ClosePopUps();
    // While the handler runs its own notice is only hidden.
    EXPECT_TRUE(IsWindow(ha));
    EXPECT_FALSE(IsWindowVisible(ha));
  };
  a = P->ShowPopUp();
  TfrmMSNPopUp* b = P->ShowPopUp();
  ASSERT_TRUE(a && b);
  ha = a->Handle();
  HWND hb = b->Handle();
  ClickAt(a->TextBox);
  EXPECT_EQ(log, std::vector<std::string>{"a"});
  vcltest::Pump();
  EXPECT_FALSE(IsWindow(ha));
  EXPECT_FALSE(IsWindow(hb));
  EXPECT_EQ(P->OpenCount(), 0);

  // A right click on the text and a click on the title are plain clicks.
  P->OnURLClick = nullptr;
  int clicks = 0;
  P->OnClick = [&](TObject*, const WideString&) { ++clicks; };
  TfrmMSNPopUp* c = P->ShowPopUp();
  HWND hc = c->Handle();
  ClickAt(c->TitleLabel);
  EXPECT_EQ(clicks, 1);
  vcltest::Pump();
  EXPECT_FALSE(IsWindow(hc)) << "closes on click";
  P->Options &= ~msnCloseOnClick;
  TfrmMSNPopUp* d = P->ShowPopUp();
  ClickAt(d->TextBox, mbRight);
  EXPECT_EQ(clicks, 2);
  EXPECT_TRUE(IsWindowVisible(d->Handle())) << "stays without close-on-click";
  // The frame's close button closes, then tells.
  int closed = 0;
  d->OnCloseClick = [&](TObject*) { ++closed; };
  HWND hd = d->Handle();
  d->CloseButton.OnClick(d);
  vcltest::Pump();
  EXPECT_EQ(closed, 1);
  EXPECT_FALSE(IsWindow(hd));
}

TEST_F(Popups, TimeOutClosesOnTheClockAndZeroNever) {
  P->TimeOut = 0;
  const DWORD before = GetTickCount();
  TfrmMSNPopUp* stays = P->ShowPopUp();
  EXPECT_GE(GetTickCount() - before, 250u) << "the notice slides in over 250 ms";
  HWND hs = stays->Handle();
  WideChar cls[64] = {};
  GetClassNameW(hs, cls, 64);
  EXPECT_EQ(WideString(cls), u"TfrmMSNPopUp") << "what closing all notices looks for";
  P->TimeOut = 3;
  TfrmMSNPopUp* goes = P->ShowPopUp();
  HWND hg = goes->Handle();
  const DWORD t0 = GetTickCount();
  // The clock moves on its own while the message loop waits.
  while (IsWindow(hg) && GetTickCount() - t0 < 60000) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    vcltest::Pump();
  }
  EXPECT_FALSE(IsWindow(hg));
  EXPECT_GE(GetTickCount() - t0, 3000u);
  EXPECT_LT(GetTickCount() - t0, 4000u) << "three seconds and the slide";
  EXPECT_TRUE(IsWindowVisible(hs)) << "a time-out of 0 never closes";
  EXPECT_EQ(P->OpenCount(), 1);
}

// A stand-in xdg-open first on the PATH that writes its arguments, one a
// line, then their count.
class PopupLinks : public Popups {
protected:
  void SetUp() override {
    Popups::SetUp();
    Bin = fs::path(Home.Root) / "bin";
    Log = fs::path(Home.Root) / "opened";
    fs::create_directories(Bin);
    std::ofstream(Bin / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << Log.string()
                                    << ".part\nprintf '%s\\n' \"$#\" >> " << Log.string() << ".part\nmv "
                                    << Log.string() << ".part " << Log.string() << "\n";
    fs::permissions(Bin / "xdg-open", fs::perms::owner_all);
    Home.Set("PATH", Bin.string() + ":" + (getenv("PATH") ? getenv("PATH") : ""));
  }
  // What the stand-in was given once it ran, empty when nothing ran.
  std::string Opened() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!fs::exists(Log) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    std::string s = TTestHome::Read(Log.string());
    fs::remove(Log);
    return s;
  }
  TTestHome Home;
  fs::path Bin, Log;
};

TEST_F(PopupLinks, OnlyWebAddressesReachTheBrowserAsOneArgument) {
  EXPECT_TRUE(P->URL.empty()) << "no placeholder to open on every click";
  struct Row {
    const char16_t* Url;
    bool Opened;
  } rows[] = {{u"https://example.com/a b", false},  // one argument with a blank is refused
              {u"http://example.com/friend?id=1", true},
              {u"", false},
              {u"file:///etc/passwd", false},
              {u"--help", false}};
  for (const Row& r : rows) {
    P->URL = r.Url;
    TfrmMSNPopUp* f = P->ShowPopUp();
    ASSERT_TRUE(f);
    ClickAt(f->TextBox);
    if (r.Opened) {
      EXPECT_EQ(Opened(), WideToUtf8(r.Url) + "\n1\n");
    } else {
      EXPECT_FALSE(fs::exists(Log)) << WideToUtf8(r.Url);
    }
    vcltest::Pump();
  }
}

}  // namespace
