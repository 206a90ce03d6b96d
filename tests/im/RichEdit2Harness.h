// A form with chat text controls for the tests of the control.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "im/RichEdit2.h"
#include "platform/rtl/StrUtils.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

namespace re2test {

class TRichEdit2Test : public ::testing::Test {
protected:
  void SetUp() override { F = new vcltest::TTestForm(nullptr); }
  void TearDown() override { delete F; }
  // The first control shows the form; later ones join it.
  TRichEdit2* Make(int X = 10, int Y = 10, int W = 300, int H = 150) {
    auto* r = new TRichEdit2(F);
    r->SetParent(F);
    r->SetBounds(X, Y, W, H);
    if (!FShown) F->DoneShown();
    FShown = true;
    vcltest::Pump();
    return r;
  }
  // What the window sends for a link: the notification reflected to the
  // control.
  static void LinkMessage(TRichEdit2* R, UINT Msg, LONG From, LONG To) {
    ENLINK l{};
    l.nmhdr.hwndFrom = R->Handle();
    l.nmhdr.code = EN_LINK;
    l.msg = Msg;
    l.chrg = CHARRANGE{From, To};
    R->Perform(CN_NOTIFY, 0, reinterpret_cast<LPARAM>(&l));
  }
  static DWORD EffectsAt(TRichEdit2* R, LONG Pos, COLORREF* Color = nullptr) {
    CHARRANGE c{Pos, Pos + 1};
    SendMessageW(R->Handle(), EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&c));
    CHARFORMAT2W cf{};
    cf.cbSize = sizeof cf;
    SendMessageW(R->Handle(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&cf));
    if (Color) *Color = cf.crTextColor;
    return cf.dwEffects;
  }
  // A PNG of the control's window in the test output.
  static void Shot(TWinControl* C, const std::string& Name) {
    std::filesystem::create_directories(FOT_TEST_OUTPUT);
    RECT r;
    GetWindowRect(C->Handle(), &r);
    EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(std::string(FOT_TEST_OUTPUT) + "/" + Name + ".png", &r));
  }
  vcltest::TTestForm* F = nullptr;
  bool FShown = false;
};

}  // namespace re2test
