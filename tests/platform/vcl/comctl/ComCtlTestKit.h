// A form built as the program builds its forms, and keys and clicks that
// are served before they return.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/vcl/FormsEx.h"
#include "platform/win/drivers/headless/Headless.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

namespace comctltest {

using vcltest::Pump;

class TTestForm : public TForm {
public:
  explicit TTestForm(const TRect& R = Bounds(100, 100, 400, 300)) : TForm(nullptr) {
    BeginLoading();
    SetBoundsRect(R);
    SetCaption(u"Test");
  }
  void Done() {
    Loaded();
    Show();
    Pump();
  }
};

inline void KeyEvent(int Vk, bool Down) {
  fotwin::InputKey(Vk, Down);
  Pump();
}
inline void Key(int Vk) {
  KeyEvent(Vk, true);
  KeyEvent(Vk, false);
}
// Vk with the modifiers held (VK_CONTROL, VK_MENU, VK_SHIFT), released after.
inline void Chord(const std::vector<int>& Modifiers, int Vk) {
  for (int m : Modifiers) KeyEvent(m, true);
  Key(Vk);
  for (int m : Modifiers) KeyEvent(m, false);
}
inline void MoveTo(TControl* C, int X, int Y) {
  TPoint p = C->ClientToScreen(TPoint(X, Y));
  fotwin::InputMouseMove(p.X, p.Y);
  Pump();
}
// Press and release are queued together: a control may hold the mouse in
// the press until the release comes.
inline void ClickAt(TControl* C, int X, int Y, int Button = 0) {
  MoveTo(C, X, Y);
  fotwin::InputMouseButton(Button, true);
  fotwin::InputMouseButton(Button, false);
  Pump();
}
inline std::string OutPath(const std::string& Name) {
  std::filesystem::create_directories(FOT_TEST_OUTPUT);
  return std::string(FOT_TEST_OUTPUT) + "/" + Name;
}

}  // namespace comctltest
