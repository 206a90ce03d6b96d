// One application on the headless screen for a whole test program of the
// component classes, and a pump that serves what a step left queued.
#pragma once

#include <gtest/gtest.h>

#include "platform/vcl/Forms.h"
#include "platform/win/drivers/headless/Headless.h"

namespace vcltest {

class TVclEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    fotwin::Headless();
    new TApplication(nullptr);
  }
  void TearDown() override { delete Application; }
};
inline const auto* gEnv = ::testing::AddGlobalTestEnvironment(new TVclEnvironment);

inline void Pump() {
  for (int i = 0; i < 5; ++i) Application->ProcessMessages();
}

// A key pressed and released, with Shift held if asked, and served.
inline void Key(int Vk, bool Shift = false) {
  if (Shift) fotwin::InputKey(VK_SHIFT, true);
  fotwin::InputKey(Vk, true);
  fotwin::InputKey(Vk, false);
  if (Shift) fotwin::InputKey(VK_SHIFT, false);
  Pump();
}

// A form built in code as the program builds its forms: it loads until Done.
class TTestForm : public TForm {
public:
  explicit TTestForm(TComponent* AOwner, const TRect& R = Bounds(100, 100, 400, 300)) : TForm(AOwner) {
    BeginLoading();
    SetBoundsRect(R);
    SetCaption(u"Test");
  }
  void Done() { Loaded(); }
  // Done, shown, and what the showing queued served.
  void DoneShown() {
    Done();
    Show();
    Pump();
  }
};

// A test on a frameless form of 420 x 320 at (60, 60), loading until the
// test calls DoneShown and freed after it.
class TFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    F = new TTestForm(nullptr, Bounds(60, 60, 420, 320));
    F->SetBorderStyle(bsNone);
  }
  void TearDown() override {
    delete F;
    Pump();
  }
  TTestForm* F = nullptr;
};

}  // namespace vcltest
