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

}  // namespace vcltest
