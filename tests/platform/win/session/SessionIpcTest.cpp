// Broadcast messages and WM_COPYDATA between two processes of the user: a
// registered message travels by name, its text block with it; a name the
// other side never registered reaches nobody; copy data is answered, also
// when the receiver sends back while the sender waits.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Bus.h"
#include "platform/win/User.h"
#include "tests/platform/win/ChildProcess.h"
#include "tests/platform/win/ipc/IpcRuntime.h"

namespace {

const std::string& gFolder = TestRuntimeFolder();
const std::string Peer = std::string(FOT_BIN_DIR) + "/fotsessionpeer";

struct TReceived {
  std::vector<std::string> Copies;
  int Broadcasts = 0;
};
TReceived gReceived;

LRESULT OwnProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (Msg == WM_COPYDATA) {
    const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(LParam);
    gReceived.Copies.push_back(std::to_string(cds->dwData) + " " +
                               std::string(static_cast<const char*>(cds->lpData), cds->cbData));
    return 5;
  }
  if (Msg >= 0xC000 && Msg == RegisterWindowMessageW(u"FotSessionTestInstance")) ++gReceived.Broadcasts;
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}

HWND OwnWindow() {
  WNDCLASSW c{};
  c.lpfnWndProc = &OwnProc;
  c.lpszClassName = u"FotSessionIpcTest";
  RegisterClassW(&c);
  return CreateWindowExW(0, u"FotSessionIpcTest", u"test", WS_OVERLAPPEDWINDOW, 0, 0, 50, 50, nullptr, nullptr,
                         nullptr, nullptr);
}

HWND HandleOfReady(const std::string& Out) {
  size_t at = Out.find("ready ");
  if (at == std::string::npos) return nullptr;
  return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::stoull(Out.substr(at + 6))));
}

TEST(SessionIpc, BroadcastOfARegisteredMessageReachesTheOtherProcess) {
  ASSERT_FALSE(gFolder.empty());
  HWND own = OwnWindow();
  const UINT msg = RegisterWindowMessageW(u"FotSessionTestInstance");
  TChild peer;
  ASSERT_TRUE(peer.Start(Peer, {"fotsessiontestinstance"}));
  ASSERT_TRUE(peer.WaitForOutput("ready ", 10000)) << peer.Out << peer.Err;

  DWORD to = BSM_APPLICATIONS;
  // A name the peer never registered, and a private message, go nowhere.
  const UINT other = RegisterWindowMessageW(u"FotSessionTestOther");
  EXPECT_GT(BroadcastSystemMessageW(BSF_POSTMESSAGE | BSF_IGNORECURRENTTASK, &to, other, 9, 9), 0);
  SetLastError(0);
  EXPECT_EQ(BroadcastSystemMessageW(BSF_POSTMESSAGE, &to, WM_USER + 5, 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  gReceived = {};
  EXPECT_GT(BroadcastSystemMessageW(BSF_POSTMESSAGE | BSF_IGNORECURRENTTASK | BSF_FORCEIFHUNG, &to, msg, 0, 1), 0);
  ASSERT_TRUE(peer.WaitForOutput("got 0 1\n", 10000)) << peer.Out << peer.Err;

  // wParam 3: the text travels in the frame; the peer reads its own copy.
  const WideString text = u"来自第二个实例 ftl://x";
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * sizeof(WideChar));
  std::memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * sizeof(WideChar));
  GlobalUnlock(block);
  EXPECT_GT(BroadcastSystemMessageW(BSF_POSTMESSAGE | BSF_LPARAMGLOBALDATA, &to, msg, 3,
                                    reinterpret_cast<LPARAM>(block)),
            0);
  ASSERT_TRUE(peer.WaitForOutput("got 3 text " + WideToUtf8(text) + "\n", 10000)) << peer.Out << peer.Err;
  GlobalFree(block);
  EXPECT_EQ(peer.Out.find("got 9"), std::string::npos) << peer.Out;
  // Without BSF_IGNORECURRENTTASK our own window had the last one too.
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
  EXPECT_EQ(gReceived.Broadcasts, 1);

  COPYDATASTRUCT quit;
  quit.dwData = 99;
  SendMessageTimeoutW(HandleOfReady(peer.Out), WM_COPYDATA, reinterpret_cast<WPARAM>(own),
                      reinterpret_cast<LPARAM>(&quit), SMTO_NORMAL, 10000, nullptr);
  EXPECT_EQ(peer.Wait(10000), 0) << peer.Err;
  DestroyWindow(own);
}

TEST(SessionIpc, CopyDataIsAnsweredAndMaySendBackMeanwhile) {
  HWND own = OwnWindow();
  TChild peer;
  ASSERT_TRUE(peer.Start(Peer, {"FotSessionTestInstance"}));
  ASSERT_TRUE(peer.WaitForOutput("ready ", 10000)) << peer.Out << peer.Err;
  HWND other = HandleOfReady(peer.Out);
  ASSERT_TRUE(IsForeignWindow(other));
  EXPECT_FALSE(IsForeignWindow(SharedWindowHandle(own)));

  gReceived = {};
  std::string payload(100000, 'p');
  payload.back() = 'q';
  COPYDATASTRUCT cds;
  cds.dwData = 42;
  cds.cbData = static_cast<DWORD>(payload.size());
  cds.lpData = payload.data();
  DWORD_PTR result = 0;
  ASSERT_TRUE(SendMessageTimeoutW(other, WM_COPYDATA, reinterpret_cast<WPARAM>(own), reinterpret_cast<LPARAM>(&cds),
                                  SMTO_NORMAL, 10000, &result))
      << GetLastError() << " " << peer.Err;
  EXPECT_EQ(result, 77u);
  ASSERT_TRUE(peer.WaitForOutput("echo answered 5\n", 10000)) << peer.Out << peer.Err;
  EXPECT_NE(peer.Out.find("copy 42 100000 pppppppp q foreign=1\n"), std::string::npos) << peer.Out;
  // The peer's echo reached our window while we waited for the answer.
  EXPECT_EQ(gReceived.Copies, std::vector<std::string>{"7 echo"});
  // Messages other than WM_COPYDATA have nothing to carry across.
  SetLastError(0);
  EXPECT_EQ(SendMessageW(other, WM_SETTEXT, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  // Our own shared handle is our window.
  cds.dwData = 1;
  cds.cbData = 2;
  cds.lpData = const_cast<char*>("me");
  EXPECT_EQ(SendMessageW(SharedWindowHandle(own), WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 5);

  cds.dwData = 99;
  SendMessageTimeoutW(other, WM_COPYDATA, reinterpret_cast<WPARAM>(own), reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL,
                      10000, nullptr);
  EXPECT_EQ(peer.Wait(10000), 0) << peer.Err;
  // A process that is gone answers at once: its window is no more.
  SetLastError(0);
  EXPECT_FALSE(SendMessageTimeoutW(other, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_NORMAL, 10000, &result));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(own);
}

}  // namespace
