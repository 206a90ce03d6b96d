// Another program of the same user for the broadcast and copy-data tests.
// It listens on the bus, registers the message named by its first argument,
// shows one top-level window and prints "ready <shared handle>".  Then it
// prints what reaches the window:
//   "got <wParam> <lParam>" or "got <wParam> text <UTF-8>" for the message
//     (wParam 3: lParam is a global block of UTF-16 text);
//   "copy <dwData> <length> <first 8 bytes> <last byte> foreign=<0|1>" for
//   WM_COPYDATA, which it answers
//     by sending "echo" back to the sender's window before it returns 77.
// A WM_COPYDATA with dwData 99 ends it.
#include <cstdio>
#include <string>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Bus.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/User.h"

namespace {

UINT gMessage = 0;

LRESULT Proc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == gMessage && gMessage) {
    if (WParam == 3) {
      HGLOBAL mem = reinterpret_cast<HGLOBAL>(LParam);
      const auto* p = static_cast<const WideChar*>(GlobalLock(mem));
      WideString text = p ? WideString(p, GlobalSize(mem) / sizeof(WideChar)) : WideString(u"(none)");
      while (!text.empty() && text.back() == 0) text.pop_back();
      if (p) GlobalUnlock(mem);
      std::printf("got 3 text %s\n", WideToUtf8(text).c_str());
    } else {
      std::printf("got %lu %ld\n", static_cast<unsigned long>(WParam), static_cast<long>(LParam));
    }
    std::fflush(stdout);
    return 0;
  }
  if (Msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(LParam);
    std::string bytes(static_cast<const char*>(cds->lpData), cds->cbData);
    HWND sender = reinterpret_cast<HWND>(WParam);
    std::printf("copy %lu %zu %s %s foreign=%d\n", static_cast<unsigned long>(cds->dwData), bytes.size(),
                bytes.substr(0, 8).c_str(), bytes.empty() ? "-" : bytes.substr(bytes.size() - 1).c_str(),
                IsForeignWindow(sender) ? 1 : 0);
    std::fflush(stdout);
    if (cds->dwData == 99) {
      PostQuitMessage(0);
      return 1;
    }
    COPYDATASTRUCT echo;
    echo.dwData = 7;
    echo.cbData = 4;
    echo.lpData = const_cast<char*>("echo");
    DWORD_PTR r = 0;
    SendMessageTimeoutW(sender, WM_COPYDATA, reinterpret_cast<WPARAM>(Wnd), reinterpret_cast<LPARAM>(&echo),
                        SMTO_NORMAL, 10000, &r);
    std::printf("echo answered %lu\n", static_cast<unsigned long>(r));
    std::fflush(stdout);
    return 77;
  }
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string why;
  if (!fotwin::bus::Start(&why)) {
    std::printf("no bus: %s\n", why.c_str());
    return 3;
  }
  gMessage = RegisterWindowMessageW(Utf8ToWide(argv[1]).c_str());
  WNDCLASSW c{};
  c.lpfnWndProc = &Proc;
  c.lpszClassName = u"FotSessionPeer";
  RegisterClassW(&c);
  HWND wnd = CreateWindowExW(0, u"FotSessionPeer", u"peer", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                             nullptr, nullptr);
  std::printf("ready %llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(SharedWindowHandle(wnd))));
  std::fflush(stdout);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  DestroyWindow(wnd);
  return 0;
}
