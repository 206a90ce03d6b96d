// The skinned controls on the headless screen: a form built as the program
// builds its forms, input that is served before it returns, screen pixels of
// a control, and skins written by the tests into a folder of their own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "FTControl/ZNSkinEngine.h"
#include "platform/rtl/StrUtils.h"
#include "tests/FTControl/TestBmp.h"
#include "tests/platform/vcl/comctl/ComCtlTestKit.h"

namespace fttest {

using comctltest::ClickAt;
using comctltest::Chord;
using comctltest::Key;
using comctltest::KeyEvent;
using comctltest::MoveTo;
using comctltest::OutPath;
using comctltest::TTestForm;
using vcltest::Pump;

inline void Press(TControl* C, int X, int Y, int Button = 0) {
  MoveTo(C, X, Y);
  fotwin::InputMouseButton(Button, true);
  Pump();
}
inline void Release(int Button = 0) {
  fotwin::InputMouseButton(Button, false);
  Pump();
}

// The colour the screen shows at a client point of C.
inline COLORREF At(TControl* C, int X, int Y) {
  const TPoint p = C->ClientToScreen(TPoint(X, Y));
  return fotwin::Headless()->ScreenPixel(p.X, p.Y);
}
// The colour the screen shows at a window point of C (its frame included).
inline COLORREF WindowAt(TWinControl* C, int X, int Y) {
  RECT r;
  GetWindowRect(C->Handle(), &r);
  return fotwin::Headless()->ScreenPixel(r.left + X, r.top + Y);
}
inline bool IsGrey(COLORREF C) { return GetRValue(C) == GetGValue(C) && GetGValue(C) == GetBValue(C); }

// A skin folder of the test's own, made the global engine's; files written
// with File are found by name.  The engine is cleared again at the end.
class TSkinFolder {
public:
  TSkinFolder() {
    SetSkinPixelsPerInch(96);
    Dir = std::filesystem::path(FOT_TEST_OUTPUT) / "control-skins" /
          ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(Dir);
    std::filesystem::create_directories(Dir);
    SkinEngine->SetSkinPath(Utf8ToWide(Dir.string()));
    SkinEngine->Clear();
  }
  ~TSkinFolder() {
    SkinEngine->SetSkinPath(u"");
    SkinEngine->Clear();
  }
  // A description file <Name>.xml with the given items.
  void File(const std::string& Name, const std::string& Items) const {
    std::ofstream(Dir / (Name + ".xml")) << "<Skin>" << Items << "</Skin>";
  }
  // A picture of W x H whose colour Px gives.
  void Picture(const std::string& Name, int W, int H, const std::function<COLORREF(int, int)>& Px) const {
    WriteBmp(Dir / Name, W, H, Px);
  }
  std::filesystem::path Dir;
};

// "<State Left=.. Top=.. Width=.. Height=../>"
inline std::string State(int L, int T, int W, int H, const std::string& Inner = "") {
  std::string s = "<State Left='" + std::to_string(L) + "' Top='" + std::to_string(T) + "' Width='" +
                  std::to_string(W) + "' Height='" + std::to_string(H) + "'";
  return Inner.empty() ? s + "/>" : s + ">" + Inner + "</State>";
}

}  // namespace fttest
