// The host of ControlHarness.h for the standard classes: the parent log of
// ParentLog.h, a test's own answers beside it, what owner-drawn children
// ask of the parent (records copied), typing, pixel blocks and the theme
// switch.
#pragma once

#include <algorithm>
#include <cstring>

#include "platform/rtl/StrUtils.h"
#include "tests/platform/win/controls/ParentLog.h"

namespace ctltest {

// One owner-draw request as the parent saw it.
struct TOwnerDraw {
  UINT Msg = 0;
  DRAWITEMSTRUCT Draw;
  MEASUREITEMSTRUCT Measure;
  DELETEITEMSTRUCT Delete;
};

class TStdTest : public THostTest {
protected:
  void SetUp() override {
    THostTest::SetUp();
    Parent.Attach(Host);
    auto log = Host.Handler;
    Host.Handler = [this, log](UINT Msg, WPARAM W, LPARAM L, LRESULT& R) {
      if (Msg == WM_PARENTNOTIFY) Notices.push_back({Msg, W, L});
      if (Msg == WM_DRAWITEM || Msg == WM_MEASUREITEM || Msg == WM_DELETEITEM) {
        TOwnerDraw d;
        d.Msg = Msg;
        if (Msg == WM_DRAWITEM) d.Draw = *reinterpret_cast<DRAWITEMSTRUCT*>(L);
        if (Msg == WM_MEASUREITEM) d.Measure = *reinterpret_cast<MEASUREITEMSTRUCT*>(L);
        if (Msg == WM_DELETEITEM) d.Delete = *reinterpret_cast<DELETEITEMSTRUCT*>(L);
        Drawn.push_back(d);
      }
      bool taken = log(Msg, W, L, R);
      if (Answer && Answer(Msg, W, L, R)) return true;
      return taken;
    };
  }
  void TearDown() override {
    Answer = nullptr;
    THostTest::TearDown();
    fotwin::SetSystemVersion(fotwin::TSystemVersion());
  }

  HWND Child(const WideChar* Class, DWORD Style, int X, int Y, int W, int H, const WideChar* Text = u"",
             int Id = 100, DWORD Ex = 0) {
    HWND h = CreateWindowExW(Ex, Class, Text, WS_CHILD | WS_VISIBLE | Style, X, Y, W, H, Host.Wnd,
                             reinterpret_cast<HANDLE>(static_cast<intptr_t>(Id)), nullptr, nullptr);
    EXPECT_NE(h, nullptr);
    Pump();
    return h;
  }
  // The notification codes From sent in WM_COMMAND, in order.
  std::vector<WORD> Commands(HWND From) const {
    std::vector<WORD> out;
    for (const TParentMsg& m : Parent.Log)
      if (m.Msg == WM_COMMAND && reinterpret_cast<HWND>(m.LParam) == From) out.push_back(HIWORD(m.WParam));
    return out;
  }
  int CountCommand(HWND From, WORD Code) const {
    std::vector<WORD> c = Commands(From);
    return static_cast<int>(std::count(c.begin(), c.end(), Code));
  }
  void ClearLogs() {
    Parent.Log.clear();
    Notices.clear();
    Drawn.clear();
  }
  // Typed through the keyboard's text path.
  static void Type(const WideString& Text) {
    fotwin::InputText(Text);
    Pump();
  }
  static void Press(HWND Wnd, int X, int Y, int Button = 0) {
    MouseAt(Wnd, X, Y);
    MouseButton(true, Button);
  }

  // The screen under a rectangle of Wnd's client area, read in one composition.
  class TPixels {
  public:
    TPixels(HWND Wnd, const RECT& R) : FR(R) {
      RECT s = R;
      POINT o = ScreenOf(Wnd, 0, 0);
      OffsetRect(&s, o.x, o.y);
      FPx = fotwin::Headless()->ScreenPixels(s);
    }
    COLORREF operator()(int X, int Y) const {
      return FPx[static_cast<size_t>(Y - FR.top) * static_cast<size_t>(FR.right - FR.left) +
                 static_cast<size_t>(X - FR.left)];
    }
    int Count(COLORREF C) const { return static_cast<int>(std::count(FPx.begin(), FPx.end(), C)); }

  private:
    RECT FR;
    std::vector<COLORREF> FPx;
  };

  TParentLog Parent;
  std::vector<TParentMsg> Notices;  // WM_PARENTNOTIFY
  std::vector<TOwnerDraw> Drawn;
  // A test's own answers to the host's messages, after the log.
  std::function<bool(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result)> Answer;
};

}  // namespace ctltest
