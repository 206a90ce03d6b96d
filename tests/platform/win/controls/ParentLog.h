// What a control's parent hears besides notifications (commands, scroll
// messages and colour questions, with their parameters), and the colours it
// answers with, on the host of ControlHarness.h.
#pragma once

#include <vector>

#include "tests/platform/win/controls/ControlHarness.h"

namespace ctltest {

struct TParentMsg {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
};

class TParentLog {
public:
  // Brush (null: the default handling) and text colour (CLR_INVALID: left
  // alone) the host answers WM_CTLCOLOR* with.
  HBRUSH ColorAnswer = nullptr;
  COLORREF TextColorAnswer = CLR_INVALID;
  std::vector<TParentMsg> Log;

  void Attach(THost& Host) {
    Host.Handler = [this](UINT Msg, WPARAM W, LPARAM L, LRESULT& R) {
      switch (Msg) {
        case WM_COMMAND: case WM_HSCROLL: case WM_VSCROLL:
        case WM_CTLCOLOREDIT: case WM_CTLCOLORSTATIC: case WM_CTLCOLORLISTBOX:
          Log.push_back({Msg, W, L});
          break;
        default:
          return false;
      }
      if (Msg >= WM_CTLCOLOREDIT && Msg <= WM_CTLCOLORSTATIC && ColorAnswer) {
        if (TextColorAnswer != CLR_INVALID) SetTextColor(reinterpret_cast<HDC>(W), TextColorAnswer);
        R = reinterpret_cast<LRESULT>(ColorAnswer);
        return true;
      }
      return false;
    };
  }
  std::vector<TParentMsg> Only(std::initializer_list<UINT> Msgs) const {
    std::vector<TParentMsg> out;
    for (const TParentMsg& m : Log)
      for (UINT n : Msgs)
        if (m.Msg == n) out.push_back(m);
    return out;
  }
};

// A visible child of the host with the control id Id.
inline HWND MakeChild(HWND Parent, const WideChar* Class, DWORD Style, int X, int Y, int W, int H, int Id = 100) {
  HWND h = CreateWindowExW(0, Class, u"", WS_CHILD | WS_VISIBLE | Style, X, Y, W, H, Parent,
                           reinterpret_cast<HANDLE>(static_cast<uintptr_t>(Id)), nullptr, nullptr);
  EXPECT_NE(h, nullptr);
  Pump();
  return h;
}
inline void KeyEvent(int Vk, bool Down) {
  fotwin::InputKey(Vk, Down);
  Pump();
}
inline void MouseButton(bool Down, int Which = 0) {
  fotwin::InputMouseButton(Which, Down);
  Pump();
}
inline void MouseAt(HWND Wnd, int X, int Y) {
  POINT p{X, Y};
  ClientToScreen(Wnd, &p);
  fotwin::InputMouseMove(p.x, p.y);
  Pump();
}
// The virtual clock moves in steps of 10 ms, each due timer served in turn.
inline void AdvanceBy(DWORD Ms) {
  for (DWORD t = 0; t < Ms; t += 10) {
    AdvanceClock(10);
    Pump();
  }
}

}  // namespace ctltest
