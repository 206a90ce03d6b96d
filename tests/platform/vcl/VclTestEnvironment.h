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

}  // namespace vcltest
