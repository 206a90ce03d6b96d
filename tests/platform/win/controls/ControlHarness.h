// A top-level host window on the headless screen for the control classes:
// it logs what its children send it (WM_NOTIFY with the record copied out,
// WM_COMMAND, owner-draw messages) and answers through a handler, plus
// input and pixel helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/win/User.h"
#include "platform/win/controls/CommCtrl.h"
#include "platform/win/drivers/headless/Headless.h"

namespace ctltest {

struct TNote {
  HWND From = nullptr;
  UINT Code = 0;
  std::vector<uint8_t> Record;  // copied as the parent saw it
  template <class T> const T& As() const { return *reinterpret_cast<const T*>(Record.data()); }
};

struct THost {
  HWND Wnd = nullptr;
  std::vector<TNote> Notes;
  std::vector<UINT> Messages;
  // Answers a message first (true: taken, with the result in Result).
  std::function<bool(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result)> Handler;
  // Bytes to copy out of each WM_NOTIFY record, by code and sender
  // (default: the header).
  std::function<size_t(UINT Code, HWND From)> RecordSize;

  // The codes in order, custom draw left out unless asked for.
  std::vector<UINT> Codes(HWND From = nullptr, bool CustomDraw = false) const {
    std::vector<UINT> out;
    for (const TNote& n : Notes)
      if ((!From || n.From == From) && (CustomDraw || n.Code != NM_CUSTOMDRAW)) out.push_back(n.Code);
    return out;
  }
  size_t Count(UINT Code) const {
    size_t n = 0;
    for (const TNote& t : Notes) n += t.Code == Code;
    return n;
  }
  const TNote* Last(UINT Code) const {
    for (auto it = Notes.rbegin(); it != Notes.rend(); ++it)
      if (it->Code == Code) return &*it;
    return nullptr;
  }
};

inline THost*& CurrentHost() {
  static THost* H = nullptr;
  return H;
}

inline LRESULT HostProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  THost* h = CurrentHost();
  if (h && h->Wnd == Wnd) {
    h->Messages.push_back(Msg);
    if (Msg == WM_NOTIFY) {
      auto* hdr = reinterpret_cast<NMHDR*>(LParam);
      TNote n;
      n.From = hdr->hwndFrom;
      n.Code = hdr->code;
      size_t size = h->RecordSize ? h->RecordSize(hdr->code, hdr->hwndFrom) : sizeof(NMHDR);
      if (size < sizeof(NMHDR)) size = sizeof(NMHDR);
      n.Record.resize(size);
      std::memcpy(n.Record.data(), hdr, size);
      h->Notes.push_back(std::move(n));
    }
    LRESULT r = 0;
    if (h->Handler && h->Handler(Msg, WParam, LParam, r)) return r;
  }
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

// A bitmap of the screen's format filled with C.
inline HBITMAP SolidBitmap(int W, int H, COLORREF C) {
  HDC screen = GetDC(nullptr);
  HBITMAP b = CreateCompatibleBitmap(screen, W, H);
  ReleaseDC(nullptr, screen);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, b);
  RECT all{0, 0, W, H};
  HBRUSH brush = CreateSolidBrush(C);
  FillRect(dc, &all, brush);
  DeleteObject(brush);
  SelectObject(dc, old);
  DeleteDC(dc);
  return b;
}

// The reported system's theme switch.
inline void SetThemes(bool On) {
  fotwin::TSystemVersion v = fotwin::SystemVersion();
  v.Themes = On;
  fotwin::SetSystemVersion(v);
}

inline void InitClasses(DWORD Icc) {
  INITCOMMONCONTROLSEX icc;
  icc.dwICC = Icc;
  ASSERT_TRUE(InitCommonControlsEx(&icc));
}

inline void Pump() {
  MSG m;
  for (int round = 0; round < 3; ++round)
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
}

// One host per test, on the virtual clock.
class THostTest : public ::testing::Test {
protected:
  void SetUp() override {
    fotwin::Headless();
    SetVirtualClock(true);
    WNDCLASSW c;
    if (!GetClassInfoW(nullptr, u"CtlTestHost", &c)) {
      c = WNDCLASSW();
      c.lpfnWndProc = &HostProc;
      c.style = CS_DBLCLKS;
      c.hbrBackground = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
      c.lpszClassName = u"CtlTestHost";
      ASSERT_NE(RegisterClassW(&c), 0);
    }
    CurrentHost() = &Host;
    Host.Wnd = CreateWindowExW(0, u"CtlTestHost", u"Host", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, 20, 20, 600,
                               460, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(Host.Wnd, nullptr);
    SetActiveWindow(Host.Wnd);
    Pump();
  }
  void TearDown() override {
    SetThemes(true);
    Host.Handler = nullptr;
    if (IsWindow(Host.Wnd)) DestroyWindow(Host.Wnd);
    Pump();
    CurrentHost() = nullptr;
    ReleaseCapture();
    SetVirtualClock(false);
  }

  // Screen point of a client point of Wnd.
  static POINT ScreenOf(HWND Wnd, int X, int Y) {
    POINT p{X, Y};
    ClientToScreen(Wnd, &p);
    return p;
  }
  static void MoveTo(HWND Wnd, int X, int Y) {
    POINT p = ScreenOf(Wnd, X, Y);
    fotwin::InputMouseMove(p.x, p.y);
  }
  // Press and release queued together, then served.
  static void Click(HWND Wnd, int X, int Y, int Button = 0) {
    MoveTo(Wnd, X, Y);
    Pump();
    fotwin::InputMouseButton(Button, true);
    fotwin::InputMouseButton(Button, false);
    Pump();
  }
  static void Key(int Vk) {
    fotwin::InputKey(Vk, true);
    fotwin::InputKey(Vk, false);
    Pump();
  }
  // A key with modifiers held (VK_SHIFT, VK_CONTROL).
  static void KeyWith(int Modifier, int Vk) {
    fotwin::InputKey(Modifier, true);
    Key(Vk);
    fotwin::InputKey(Modifier, false);
    Pump();
  }
  // A key with Shift, Ctrl or both held.
  static void KeyMods(int Vk, bool Shift, bool Ctrl) {
    if (Shift) fotwin::InputKey(VK_SHIFT, true);
    if (Ctrl) fotwin::InputKey(VK_CONTROL, true);
    Key(Vk);
    if (Ctrl) fotwin::InputKey(VK_CONTROL, false);
    if (Shift) fotwin::InputKey(VK_SHIFT, false);
    Pump();
  }
  static COLORREF Pixel(HWND Wnd, int X, int Y) {
    POINT p = ScreenOf(Wnd, X, Y);
    return fotwin::Headless()->ScreenPixel(p.x, p.y);
  }
  static std::string Shot(HWND Wnd, const std::string& Name) {
    std::filesystem::create_directories(FOT_TEST_OUTPUT);
    std::string path = std::string(FOT_TEST_OUTPUT) + "/" + Name + ".png";
    RECT r;
    GetWindowRect(Wnd, &r);
    EXPECT_TRUE(fotwin::Headless()->SaveScreenshot(path, &r));
    return path;
  }

  THost Host;
};

}  // namespace ctltest
