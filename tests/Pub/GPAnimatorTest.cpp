// The frame animator: frame timing by steps, the shared thread on the
// virtual clock, handlers that stop animations, images freed while animated.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "Pub/GPAnimator.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "tests/platform/gdiplus/PictureFixtures.h"

namespace {

std::string Dir() {
  static std::string d = fixtures::OutDir("pub_animator");
  return d;
}

// A GIF of the given frame delays (hundredths), one colour per frame.
std::unique_ptr<TGPImage> Gif(const std::string& name, const std::vector<int>& delays) {
  static const char* colours[] = {"red", "lime", "blue", "yellow"};
  std::vector<std::string> args = {fixtures::Convert(), "-size", "8x8"};
  for (size_t i = 0; i < delays.size(); ++i) {
    args.push_back("-delay");
    args.push_back(std::to_string(delays[i]));
    args.push_back(std::string("xc:") + colours[i % 4]);
  }
  args.push_back(Dir() + "/" + name);
  EXPECT_EQ(fixtures::Run(args), 0);
  return LoadGPImageFromFile(Utf8ToWide(Dir() + "/" + name));
}

// Ticks until the frame moves; how many it took.
int TicksOnFrame(TGPImageAnimator& a) {
  int start = a.CurrentFrame, n = 0;
  while (a.CurrentFrame == start && n < 1000) {
    a.Tick();
    ++n;
  }
  return n;
}

TEST(GPAnimator, DelaysRoundUpToWholeTicks) {
  // 0 shows 100 ms (2 ticks), 25 shows 250 ms, 7 and 10 show 100 ms, 12 shows 150 ms.
  auto img = Gif("delays.gif", {0, 25, 7, 12});
  TGPImageAnimator a(img.get());
  ASSERT_TRUE(a.Animated);
  EXPECT_EQ(a.FrameCount, 4);
  EXPECT_EQ(a.Delays, (std::vector<int32_t>{10, 25, 7, 12}));
  EXPECT_EQ(TicksOnFrame(a), 2);
  EXPECT_EQ(TicksOnFrame(a), 5);
  EXPECT_EQ(TicksOnFrame(a), 2);
  EXPECT_EQ(TicksOnFrame(a), 3);
  EXPECT_EQ(a.CurrentFrame, 0);  // wrapped
  a.MoveToFrame(9);
  EXPECT_EQ(a.CurrentFrame, 0);
}

TEST(GPAnimator, DelayPropertyOnlyWithFourBytesPerFrame) {
  auto img = Gif("prop.gif", {30, 30, 30});
  // Missing: one frame per tick.
  ASSERT_EQ(GdipRemovePropertyItem(img->NativeImage, PropertyTagFrameDelay), Ok);
  {
    TGPImageAnimator a(img.get());
    EXPECT_EQ(a.Delays, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(TicksOnFrame(a), 1);
  }
  // Too short for three 32-bit values: not taken, never read past its end.
  uint8_t shortValue[6] = {50, 0, 50, 0, 50, 0};
  PropertyItem item{PropertyTagFrameDelay, sizeof shortValue, PropertyTagTypeLong, shortValue};
  ASSERT_EQ(GdipSetPropertyItem(img->NativeImage, &item), Ok);
  {
    TGPImageAnimator a(img.get());
    EXPECT_EQ(a.Delays, (std::vector<int32_t>{0, 0, 0}));
  }
  uint32_t full[3] = {40, 0, 2};
  PropertyItem good{PropertyTagFrameDelay, sizeof full, PropertyTagTypeLong, full};
  ASSERT_EQ(GdipSetPropertyItem(img->NativeImage, &good), Ok);
  TGPImageAnimator a(img.get());
  EXPECT_EQ(a.Delays, (std::vector<int32_t>{40, 10, 2}));
}

class AnimatorThreadTest : public ::testing::Test {
protected:
  TVirtualClockScope clock{true};
  void TearDown() override { FreeAnimatorThread(); }

  // Serves the main thread's messages until Cond holds (real time bounded).
  // Between messages it waits on the test clock itself, so the clock moves on
  // while this thread is idle, not while it is behind: the animator cannot
  // run many steps ahead of a slow main thread.
  static bool PumpUntil(const std::function<bool()>& Cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Cond()) {
      MSG m;
      while (PeekMessage(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessage(&m);
      if (Cond()) break;
      if (std::chrono::steady_clock::now() > end) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 1000, QS_ALLINPUT);
    }
    return true;
  }
};

int gCode;  // handler code of these tests

TEST_F(AnimatorThreadTest, StillPicturesDoNotAnimate) {
  auto still = Gif("still.gif", {10});
  EXPECT_FALSE(TGPImageAnimator::HasFrameAnimation(still.get()));
  EXPECT_EQ(TGPImageAnimator::StartAnimation(still.get(), {[](TObject*) {}, &gCode, nullptr}), nullptr);
  ASSERT_EQ(fixtures::Run({fixtures::Convert(), "-size", "4x4", "xc:red", Dir() + "/p.png"}), 0);
  auto png = LoadGPImageFromFile(Utf8ToWide(Dir() + "/p.png"));
  EXPECT_EQ(TGPImageAnimator::StartAnimation(png.get(), {[](TObject*) {}, &gCode, nullptr}), nullptr);
  EXPECT_EQ(AnimatorThread, nullptr);
}

TEST_F(AnimatorThreadTest, FramesAdvanceOnTheMainThread) {
  auto img = Gif("run.gif", {5, 5, 5});
  std::vector<int> seen;
  std::vector<ARGB> colours;
  DWORD mainId = GetCurrentThreadId();
  bool onMain = true;
  TGPFrameHandler h{[&](TObject* Sender) {
                      auto* a = static_cast<TGPImageAnimator*>(Sender);
                      onMain = onMain && GetCurrentThreadId() == mainId;
                      ARGB c = 0;
                      GdipBitmapGetPixel(a->Image->NativeImage, 1, 1, &c);
                      colours.push_back(c);
                      // A slow handler: the clock passes more than two steps
                      // of the worker before it reads the frame.
                      const uint64_t from = GetTickCount64();
                      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                      while (GetTickCount64() - from < 110 && std::chrono::steady_clock::now() < giveUp)
                        std::this_thread::yield();
                      seen.push_back(a->CurrentFrame);
                    },
                    &gCode, nullptr};
  TGPImageAnimator* a = TGPImageAnimator::StartAnimation(img.get(), h);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(AnimatorThread, nullptr);
  // The same image and handler again: still one animator.
  TGPImageAnimator* b = TGPImageAnimator::StartAnimation(img.get(), h);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(AnimatorThread->List()->Count(), 1);
  ASSERT_TRUE(PumpUntil([&] { return seen.size() >= 8; }));
  EXPECT_TRUE(onMain);
  // Every frame is shown, and each handler call sees the image switched to
  // the frame it is told about.  Steps a busy main thread has not shown yet
  // are folded into one call, so after a whole cycle of them a call may show
  // the frame of the call before: consecutive calls need not differ, and the
  // first call may come back to frame 0 when a whole cycle passed before it.
  static const ARGB frameColour[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  std::set<int> all;
  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_GE(seen[i], 0);
    ASSERT_LT(seen[i], 3);
    all.insert(seen[i]);
    EXPECT_EQ(colours[i], frameColour[seen[i]]) << i;
  }
  EXPECT_EQ(all.size(), 3u);
  TGPImageAnimator::StopAnimation(img.get(), h);
  EXPECT_EQ(AnimatorThread, nullptr);
}

TEST_F(AnimatorThreadTest, FreeingAnAnimatedImageStopsItsAnimations) {
  auto img = Gif("freed.gif", {5, 5});
  auto other = Gif("other.gif", {5, 5});
  int calls = 0;
  TGPFrameHandler h{[&](TObject*) { ++calls; }, &gCode, nullptr};
  ASSERT_NE(TGPImageAnimator::StartAnimation(img.get(), h), nullptr);
  ASSERT_NE(TGPImageAnimator::StartAnimation(other.get(), h), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return calls >= 2; }));
  img.reset();
  ASSERT_NE(AnimatorThread, nullptr);
  EXPECT_EQ(AnimatorThread->List()->Count(), 1);
  other.reset();
  EXPECT_EQ(AnimatorThread, nullptr);
}

TEST_F(AnimatorThreadTest, HandlersMayStopAnimationsWhileFramesAreShown) {
  auto one = Gif("h1.gif", {5, 5});
  auto two = Gif("h2.gif", {5, 5});
  int calls = 0;
  TGPFrameHandler h{[&](TObject*) {
                      ++calls;
                      // Stopping everything from inside a handler frees the thread.
                      TGPImageAnimator::StopAnimation(one.get());
                      TGPImageAnimator::StopAnimation(two.get());
                    },
                    &gCode, nullptr};
  ASSERT_NE(TGPImageAnimator::StartAnimation(one.get(), h), nullptr);
  ASSERT_NE(TGPImageAnimator::StartAnimation(two.get(), h), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return AnimatorThread == nullptr; }));
  EXPECT_EQ(calls, 1);
}

TEST_F(AnimatorThreadTest, IdleThreadEndsByItself) {
  auto img = Gif("idle.gif", {5, 5});
  ASSERT_NE(TGPImageAnimator::StartAnimation(img.get(), {[](TObject*) {}, &gCode, nullptr}), nullptr);
  uint64_t start = GetTickCount64();
  AnimatorThread->ClearList();
  ASSERT_TRUE(PumpUntil([&] { return AnimatorThread == nullptr; }));
  EXPECT_GE(GetTickCount64() - start, 8000u);
  // A new start makes a new thread.
  ASSERT_NE(TGPImageAnimator::StartAnimation(img.get(), {[](TObject*) {}, &gCode, nullptr}), nullptr);
  EXPECT_NE(AnimatorThread, nullptr);
}

}  // namespace
