// The login dialogs on the headless screen: message boxes answered as they
// open (their texts kept), a product ini file of the test's own, and
// screenshots of a window.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Pub/IniFunc.h"
#include "platform/rtl/StrUtils.h"
#include "tests/FTControl/controls/ControlKit.h"
#include "tests/peers/Peers.h"

namespace logintest {

// Answers every message box that opens while it lives with its first
// button; Texts holds what they said, oldest first, also those of boxes the
// application only recorded (shown with no active form).
class TBoxAnswerer {
public:
  TBoxAnswerer() {
    Self() = this;
    ClearRecordedMessageBoxes();
    Timer = SetTimer(nullptr, 0, 5, &Tick);
  }
  ~TBoxAnswerer() {
    KillTimer(nullptr, Timer);
    Self() = nullptr;
  }
  std::vector<WideString> Texts() const {
    std::vector<WideString> all = Shown;
    for (const auto& b : RecordedMessageBoxes()) all.push_back(b.Text);
    return all;
  }
  void Clear() {
    Shown.clear();
    Owners.clear();
    ClearRecordedMessageBoxes();
  }
  std::vector<WideString> Shown;
  std::vector<HWND> Owners;
  // Called with each box before it is answered.
  std::function<void(HWND)> OnBox;

private:
  static TBoxAnswerer*& Self() {
    static TBoxAnswerer* s = nullptr;
    return s;
  }
  static void Tick(HWND, UINT, UINT_PTR, DWORD) {
    TBoxAnswerer* s = Self();
    HWND box = GetActiveWindow();
    WideString text = GetMessageBoxText(box);
    if (!s || text.empty()) return;
    s->Shown.push_back(text);
    s->Owners.push_back(GetWindow(box, GW_OWNER));
    if (s->OnBox) s->OnBox(box);
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  }
  UINT_PTR Timer = 0;
};

// A product ini file of the test's own as AppConfig.
class TTestIni {
public:
  explicit TTestIni(const std::string& Text = "") {
    fotpeers::WriteFile(File, Text);
    AppConfig.Init(FromSysPath(File), u"Settings");
  }
  std::string Read() const { return fotpeers::ReadFile(File); }
  fotpeers::TempDir Dir;
  std::string File = Dir.File("Fotarin.ini");
};

// The window of Form as a PNG in test-output/.
inline bool Shot(TWinControl* Form, const std::string& Name) {
  RECT r;
  GetWindowRect(Form->Handle(), &r);
  return fotwin::Headless()->SaveScreenshot(fttest::OutPath(Name), &r);
}

// Runs Act once the next modal loop serves messages.
inline void WhenModal(std::function<void()> Act) {
  static std::function<void()> pending;
  pending = std::move(Act);
  SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR Id, DWORD) {
    KillTimer(nullptr, Id);
    auto act = std::move(pending);
    pending = nullptr;
    if (act) act();
  });
}

}  // namespace logintest
