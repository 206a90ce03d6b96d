// TAnimate: the shell's folder-search clip opened by CommonAVI with its
// frame count and size, played on the virtual clock with OnStart and OnStop,
// its colour behind the transparent clip, and sources that cannot open.
#include "platform/vcl/Animate.h"

#include "platform/rtl/Clock.h"
#include "platform/win/controls/Animate.h"
#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

using namespace comctltest;

TEST(VclAnimate, CommonClipOpensSizesPlaysAndStops) {
  std::vector<std::string> log;
  TVirtualClockScope clock;
  auto* f = new TTestForm();
  auto* a = new TAnimate(f);
  a->SetParent(f);
  a->SetBounds(20, 20, 10, 10);
  a->SetAutoSize(true);
  a->SetColor(static_cast<TColor>(RGB(200, 0, 200)));
  a->SetCommonAVI(aviFindFolder);
  a->SetOpen(true);
  EXPECT_EQ(a->FrameCount(), 16);
  EXPECT_EQ(a->FrameWidth(), 80);
  EXPECT_EQ(a->FrameHeight(), 50);
  EXPECT_EQ(a->Width(), 80) << "AutoSize takes the frames' size";
  a->OnStart = [&](TObject*) { log.push_back("start"); };
  a->OnStop = [&](TObject*) { log.push_back("stop"); };
  a->SetRepetitions(1);
  a->SetActive(true);  // before the window: it plays when the window comes
  f->Done();
  EXPECT_TRUE(SendMessageW(a->Handle(), ACM_ISPLAYING, 0, 0));
  EXPECT_TRUE(a->Active());
  for (int i = 0; i < 20; ++i) {
    AdvanceClock(100);
    Pump();
  }
  EXPECT_FALSE(a->Active()) << "one play of 16 frames is over";
  EXPECT_EQ(log, (std::vector<std::string>{"start", "stop"}));
  // The control's colour is behind the clip.
  TPoint p = a->ClientToScreen(TPoint(1, 1));
  EXPECT_EQ(fotwin::Headless()->ScreenPixel(p.X, p.Y), RGB(200, 0, 200));
  a->SetRepetitions(0);
  a->SetActive(true);
  for (int i = 0; i < 40; ++i) {
    AdvanceClock(100);
    Pump();
  }
  EXPECT_TRUE(a->Active()) << "0 repetitions plays until stopped";
  a->Stop();
  EXPECT_FALSE(SendMessageW(a->Handle(), ACM_ISPLAYING, 0, 0));
  a->SetOpen(false);
  EXPECT_EQ(a->FrameCount(), 0);
  a->OnStart = a->OnStop = nullptr;
  delete f;
}

TEST(VclAnimate, SourcesThatCannotOpenSaySo) {
  auto* f = new TTestForm();
  auto* a = new TAnimate(f);
  a->SetParent(f);
  f->Done();
  a->SetFileName(u"/nonexistent/clip.avi");
  EXPECT_THROW(a->SetOpen(true), EInvalidOperation);
  EXPECT_FALSE(a->Open());
  a->SetCommonAVI(aviCopyFiles);  // not among the shell's clips here
  EXPECT_THROW(a->SetOpen(true), EInvalidOperation);
  a->SetCommonAVI(aviNone);
  EXPECT_THROW(a->SetActive(true), EInvalidOperation);
  delete f;
}
