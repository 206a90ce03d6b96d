// The login manager's stage results, timers, window hook and relay notices,
// on the virtual clock and without servers.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "JabberCore/JabberSession.h"
#include "Pub/CommLibrary.h"
#include "Pub/IniFunc.h"
#include "Pub/XMLParserInterface.h"
#include "app/login/Relay.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/DateUtils.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/Session.h"
#include "platform/win/User.h"
#include "tests/JabberCore/AppLoop.h"
#include "tests/app/login/RecordingHost.h"
#include "tests/peers/Peers.h"

namespace {

// Feeds the login manager its events by hand and checks what it does with them: stage results
// through LoginResult, window messages to the application window, relay notices through
// CommNotifyHandler and update replies through UpdateCheckDone. The effects are read from the
// manager's fields, from the recording host, from Results and from P2P, which the recording
// transfer controller fills. Tests of the reconnect timer step a virtual clock and must call Pump
// afterwards, as a due timer acts only when messages are handled.
struct TRecordedCall {
  std::string What;
  std::vector<int64_t> Values;
  std::vector<std::string> Texts;
};

// Turns each controller call into an entry of a list that the fixture owns, so the entries don't
// depend on the controller's life. The list must outlive the controller.
class TRecordingP2P : public TP2PTransTaskController {
public:
  explicit TRecordingP2P(std::vector<TRecordedCall>* ACalls) : Calls(ACalls) {}
  void OnTransferOffer(const AnsiString& T18, uint32_t V4, uint16_t V8, uint16_t V10, uint16_t V16, uint32_t V12,
                       uint32_t V82, uint8_t V150, const AnsiString& T86) override {
    // The parameter names are the byte offsets of the fields in the notice. Values keeps the order
    // of the parameters, where the field at 16 comes before the one at 12, and the test lists them
    // the same way.
    Calls->push_back({"offer", {V4, V8, V10, V16, V12, V82, V150}, {T18, T86}});
  }
  void OnTransferProgress(uint32_t Value, uint16_t TaskId, uint8_t Side, uint32_t Value2) override {
    Calls->push_back({"progress", {Value, TaskId, Side, Value2}, {}});
  }
  void OnTransferCommand(uint16_t TaskId, uint16_t SecondId, uint8_t Side, uint8_t Command) override {
    Calls->push_back({"command", {TaskId, SecondId, Side, Command}, {}});
  }
  void OnTransferFailed(uint16_t TaskId, uint8_t Side) override { Calls->push_back({"failed", {TaskId, Side}, {}}); }
  // Recorded as well, so that a notice delivered here can be told from one that was dropped.
  void NoOp() override { Calls->push_back({"noop", {}, {}}); }
  std::vector<TRecordedCall>* Calls;
};

class SessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    EnsureApplication();
    Application->SetTerminated(false);
    fotpeers::WriteFile(File, "[Server]\nApiHost=127.0.0.1:1\nAdminHost=\n");
    AppConfig.Init(FromSysPath(File), u"Settings");
    ShellHost = &Host;
    SysLogin = new TSysLogin();
    SysLogin->NoServerLog = true;
    SysLogin->OnLoginResult = [this](int Stage, int Code) { Results.emplace_back(Stage, Code); };
    // Installed before a test sends its first notice, so that the controller made for it writes to
    // this fixture's list.
    SetP2PTransTaskControllerFactory([this] { return new TRecordingP2P(&P2P); });
  }
  void TearDown() override {
    delete SysLogin;
    SysLogin = nullptr;
    ShellHost = nullptr;
    // The factory captures this fixture, so it is removed before the controller is freed; nothing
    // can then create another one that points to a dead list.
    SetP2PTransTaskControllerFactory(nullptr);
    FreeP2PTransTaskController();
    Application->SetTerminated(false);
    FreeHttpThreadPool();
    unsetenv("XDG_CONFIG_HOME");
  }
  // Without a condition to stop it, this handles messages for 20 ms.
  static void Pump() { PumpJabberMessages(nullptr, 20); }

  fotpeers::TempDir Dir;
  std::string File = Dir.File("Fotarin.ini");
  TRecordingHost Host;
  std::vector<std::pair<int, int>> Results;
  std::vector<TRecordedCall> P2P;
};

}  // namespace

// Code 42 shows what happens to a code with no text of its own: it gets the text of code 6 and a
// second line with the number. Code 4 comes as a box instead of a balloon, but ends the attempt
// like the others.
TEST_F(SessionTest, WebStageResultsEndTheAttemptWithTheirMessage) {
  struct Case {
    int Code;
    const char16_t* Text;
    bool Box;
  } cases[] = {
      {1, u"代理服务器地址无效.", false},
      {2, u"代理服务器验证失败.", false},
      {3, u"用户名或密码错误", false},
      {4, u"您的帐号没有激活,部分功能可能会受到限制.", true},
      {5, u"您的帐户已被暂时禁止,请与我们的客服部门联系.", false},
      {6, u"无法登录Snapora服务器，请确保防火墙设置是否正常..", false},
      {7, u"服务器忙，请稍候再试.", false},
      {8, u"帐号不存在", false},
      {-1, u"登录服务器超时，请确保防火墙设置是否正常.", false},
      {42, u"无法登录Snapora服务器，请确保防火墙设置是否正常..\r\n代码:42", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    Host.Calls.clear();
    Host.Messages.clear();
    SysLogin->LoginState = lsLoggingIn;
    // Reset for each case, so that finding it signaled below proves that this result set it.
    SysLogin->LoginEvent->ResetEvent();
    SysLogin->LoginResult(0, c.Code);
    EXPECT_EQ(SysLogin->LoginState, lsIdle);
    // A wait of 0 only looks at the event, so a missing signal fails at once instead of hanging.
    EXPECT_EQ(SysLogin->LoginEvent->WaitFor(0), wrSignaled);
    EXPECT_EQ(SysLogin->StageFlags & sfWeb, 0);
    ASSERT_EQ(Host.Messages.size(), 1u);
    EXPECT_EQ(Host.Messages[0], c.Text);
    EXPECT_EQ(Host.Calls.back().rfind(c.Box ? "box" : "balloon", 0), 0u) << Host.Calls.back();
  }
  // with the login dialog up, the message is a box over it
  auto* dialog = new TForm(nullptr);
  dialog->Show();
  Pump();
  LoginForm = dialog;
  // The timer callback has to convert to a plain function pointer and so can't capture; it reaches
  // the list only because it is static. It is cleared because a static list survives a repeated
  // run of the test.
  static std::vector<std::pair<WideString, HWND>> boxes;
  boxes.clear();
  UINT_PTR timer = SetTimer(nullptr, 0, 5, [](HWND, UINT, UINT_PTR, DWORD) {
    HWND box = GetActiveWindow();
    WideString text = GetMessageBoxText(box);
    // An active window that is no message box yields no text; the next tick, 5 ms later, looks
    // again.
    if (text.empty()) return;
    // The owner is read before the box is told to close, while the window still exists.
    boxes.emplace_back(text, GetWindow(box, GW_OWNER));
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  Host.Calls.clear();
  // The box keeps this call from returning until the timer has answered it, so the timer must be
  // running beforehand.
  SysLogin->LoginResult(0, 7);
  KillTimer(nullptr, timer);
  // Cleared before the dialog is deleted, so that the global doesn't point to a dead form.
  LoginForm = nullptr;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, u"服务器忙，请稍候再试.");
  EXPECT_EQ(boxes[0].second, dialog->Handle());
  for (const std::string& c : Host.Calls) EXPECT_NE(c.rfind("balloon", 0), 0u) << "no balloon as well";
  EXPECT_EQ(Results.back(), std::make_pair(0, 7));
  delete dialog;
}

TEST_F(SessionTest, EveryThirdWrongPasswordWaitsTenSeconds) {
  TVirtualClockScope clock;
  SysLogin->SetPassword(u"wrong");
  SysLogin->ChatHost = "chat.example";
  std::vector<DWORD> waited;
  for (int i = 0; i < 4; ++i) {
    // Read before the mover starts, so that its whole step of 10000 counts when the result pauses.
    DWORD t = GetTickCount();
    // the clock moves only while the main thread waits in the pause
    std::thread mover([] {
      WaitForClockWaiters(1);
      AdvanceClock(10000);
    });
    SysLogin->LoginResult(0, 3);
    // Taken before the Sleep below. In a round without a pause the clock moves only during that
    // Sleep, and the difference stays under 10000.
    waited.push_back(GetTickCount() - t);
    if (i != 2) {
      // no pause: give the mover its wait and its step, outside the result
      Sleep(1);
    }
    // The mover ends only after some thread has waited on the clock, so without the pause or the
    // Sleep this would hang.
    mover.join();
  }
  EXPECT_LT(waited[0], 10000u);
  EXPECT_LT(waited[1], 10000u);
  EXPECT_GE(waited[2], 10000u);
  EXPECT_LT(waited[3], 10000u);
  // The pause after the third result doesn't restart the count: the fourth brings it to 4. Only
  // the relay result below sets it to 0.
  EXPECT_EQ(SysLogin->WrongPasswordCount, 4u);
  // A wrong password also wipes the stored password and the chat host, both filled in before the
  // loop.
  EXPECT_EQ(SysLogin->Password, u"");
  EXPECT_EQ(SysLogin->ChatHost, "");
  // a working relay resets the count
  SysLogin->LoginResult(2, 0);
  EXPECT_EQ(SysLogin->WrongPasswordCount, 0u);
  EXPECT_TRUE(SysLogin->StageFlags & sfRelay);
}

TEST_F(SessionTest, ChatStageResults) {
  SysLogin->UserId = "u1";
  SysLogin->StageFlags = sfWeb;
  SysLogin->LoginState = lsLoggingIn;
  SysLogin->LoginResult(1, 1);  // authenticated, not bound yet: nothing
  EXPECT_EQ(SysLogin->LoginState, lsLoggingIn);
  EXPECT_EQ(SysLogin->StageFlags, sfWeb);
  for (auto [code, text] : std::vector<std::pair<int, const char16_t*>>{
           {3, u"聊天服务验证失败"}, {4, u"聊天服务登录超时"}, {5, u"聊天服务登录错误"}, {0, u"聊天服务登录错误\r\n代码:0"}}) {
    SCOPED_TRACE(code);
    // Set again for each code, so that the 0 expected below shows that this result cleared the web
    // stage.
    SysLogin->StageFlags = sfWeb;
    SysLogin->LoginState = lsLoggingIn;
    Host.Messages.clear();
    int times = SysLogin->LoginTimes;
    SysLogin->LoginResult(1, code);
    // Code 0 clears the flags and shows a message too, though it doesn't count as an ended
    // attempt.
    EXPECT_EQ(SysLogin->StageFlags, 0);
    ASSERT_EQ(Host.Messages.size(), 1u);
    EXPECT_EQ(Host.Messages[0], text);
    // the counter counts ended attempts (code 0 ends none)
    EXPECT_EQ(SysLogin->LoginTimes, code >= 2 ? times + 1 : times);
  }
}

TEST_F(SessionTest, ReLoginTimerFiresEveryThirtySecondsUntilConnected) {
  TVirtualClockScope clock;
  SysLogin->CreateSessionObjects();
  ASSERT_NE(JabberSession, nullptr);
  // Starts the timer as a lost connection would; no server is involved.
  JabberSession->OnDisconnected();
  for (int i = 1; i <= 3; ++i) {
    // Stops one second short of the mark, then steps over it. In round 2 that is 59 s with one
    // login so far and 60 s with two, so a timer that is early or fires only once fails.
    AdvanceClock(29000);
    Pump();
    EXPECT_EQ(Host.Logins, i - 1);
    AdvanceClock(1000);
    Pump();
    EXPECT_EQ(Host.Logins, i);
  }
  EXPECT_EQ(Host.Calls.back(), "login silent auto");
  JabberSession->OnConnected();  // kills it
  // Long enough for two more logins if the timer were still alive.
  AdvanceClock(60000);
  Pump();
  EXPECT_EQ(Host.Logins, 3);
}

TEST_F(SessionTest, AFatalErrorOnlineGoesBackToTheDialogWithoutTimer) {
  TVirtualClockScope clock;
  SysLogin->CreateSessionObjects();
  SysLogin->SetLoginState(lsLoggedIn);
  // Both stages are marked as up, so that the 0 below shows the error taking them down.
  SysLogin->StageFlags = sfWeb | sfChat;
  // Error 6 is the fatal kind: it sets NoReLogin, and the manager goes idle with a balloon. Error
  // 3 further down leaves NoReLogin unset and starts the timer.
  JabberSession->OnError(6);
  EXPECT_TRUE(SysLogin->ReLogin);
  EXPECT_TRUE(SysLogin->NoReLogin);
  EXPECT_EQ(SysLogin->LoginState, lsIdle);
  EXPECT_EQ(SysLogin->StageFlags, 0);
  EXPECT_NE(std::find(Host.Calls.begin(), Host.Calls.end(), "balloon 提示: 网络故障 5000 3"), Host.Calls.end());
  // Three timer periods pass, and the login count must still be 0.
  AdvanceClock(90000);
  Pump();
  EXPECT_EQ(Host.Logins, 0);
  // an error that is not fatal, in the next session, comes back by the timer
  Application->SetTerminated(false);
  SysLogin->NoReLogin = false;  // as the next login starts
  SysLogin->CreateSessionObjects();
  SysLogin->SetLoginState(lsLoggedIn);
  JabberSession->OnError(3);
  EXPECT_FALSE(SysLogin->NoReLogin);
  AdvanceClock(30000);
  Pump();
  EXPECT_EQ(Host.Logins, 1);
}

TEST_F(SessionTest, TheWindowHookAnswersTheInstanceMessage) {
  UINT im = RegisterInstanceMessage();
  ASSERT_NE(im, 0u);
  // Windows gives the same number to whoever registers the same name, which lets two running
  // copies of the program understand each other.
  EXPECT_EQ(im, RegisterWindowMessageW(u"Fotarin"));
  // SendMessageW returns after the hook has run, so the result can be checked without a Pump. A
  // wParam of 0 asks for the main window, 2 for a silent login.
  SendMessageW(Application->Handle(), im, 0, 0);
  EXPECT_EQ(Host.Calls.back(), "showmain");
  SendMessageW(Application->Handle(), im, 2, 0);
  EXPECT_EQ(Host.Calls.back(), "login silent");
  // lock and unlock of the desktop session
  SendMessageW(Application->Handle(), 0x02B1, 7, 0);
  EXPECT_TRUE(SysLogin->WorkstationLocked);
  EXPECT_EQ(Host.Calls.back(), "away");
  SendMessageW(Application->Handle(), 0x02B1, 8, 0);
  EXPECT_FALSE(SysLogin->WorkstationLocked);
  EXPECT_EQ(Host.Calls.back(), "wake");
  SysLogin->StageFlags = sfRelay;
  SendMessageW(Application->Handle(), WM_RELAY_RESET, 0, 0);
  EXPECT_EQ(SysLogin->StageFlags, 0);
  // The locale's time format, read by the manager's creation and again when
  // the system says its settings changed.
  WideChar picture[80] = {};
  // GetLocaleInfoW returns the number of characters written, and 0 when it fails.
  ASSERT_GT(GetLocaleInfoW(GetThreadLocale(), LOCALE_STIMEFORMAT, picture, 80), 0);
  EXPECT_EQ(LongTimeFormat, WideString(picture));
  // A wrong value is planted first; otherwise the format read at creation would satisfy the check
  // without being read again.
  LongTimeFormat = u"stale";
  SendMessageW(Application->Handle(), WM_SETTINGCHANGE, 0, 0);
  EXPECT_EQ(LongTimeFormat, WideString(picture));
}

namespace {

// Builds a notice of Size bytes, at least 2. The code goes in low byte first: 60036 is 0xEA84, so
// the bytes are 0x84 and 0xEA. The rest follows i * 7 + 1, which gives neighbouring bytes
// different values, so a field read from the wrong offset shows.
std::vector<uint8_t> Notice(uint16_t Code, size_t Size) {
  std::vector<uint8_t> d(Size);
  for (size_t i = 0; i < Size; ++i) d[i] = static_cast<uint8_t>(i * 7 + 1);
  d[0] = static_cast<uint8_t>(Code);
  d[1] = static_cast<uint8_t>(Code >> 8);
  return d;
}
// Reads four bytes, lowest first: 29, 36, 43, 50 at offset 4 of a notice give 0x322B241D. The top
// byte is cast before the shift, because a value of 128 or more shifted by 24 doesn't fit a signed
// int.
uint32_t At32(const std::vector<uint8_t>& d, size_t i) {
  return d[i] | d[i + 1] << 8 | d[i + 2] << 16 | static_cast<uint32_t>(d[i + 3]) << 24;
}
// The same order for two bytes: 29 and 36 give 0x241D, or 9245.
uint16_t At16(const std::vector<uint8_t>& d, size_t i) { return static_cast<uint16_t>(d[i] | d[i + 1] << 8); }

}  // namespace

TEST_F(SessionTest, NoticesReachThePeerTransfersWithTheirFields) {
  // 200 bytes reach past the last field used, the single byte at 150.
  auto offer = Notice(60036, 200);
  std::memcpy(&offer[18], "photo.jpg", 10);  // with its zero
  CommNotifyHandler(offer.data(), static_cast<int32_t>(offer.size()), 0);  // main thread: at once
  ASSERT_EQ(P2P.size(), 1u);
  EXPECT_EQ(P2P[0].What, "offer");
  EXPECT_EQ(P2P[0].Values, (std::vector<int64_t>{At32(offer, 4), At16(offer, 8), At16(offer, 10), At16(offer, 16),
                                                At32(offer, 12), At32(offer, 82), offer[150]}));
  EXPECT_EQ(P2P[0].Texts[0], "photo.jpg");
  // a text without its zero stops at the field's end
  EXPECT_EQ(P2P[0].Texts[1], std::string(reinterpret_cast<const char*>(&offer[86]), 64));
  P2P.clear();
  struct Case {
    uint16_t Code;
    std::string What;
    std::vector<int64_t> Values;
  };
  // Only the first two bytes depend on the code, so the fields from offset 4 on are the same here
  // as in the notices built in the loop, and the expected values can be taken from this one.
  auto n = Notice(0, 40);
  // Paired codes differ in the side, 1 or 0. Progress passes the value at 10 first and the one at
  // 6 last. 61005 has no second id, so 0 is passed and the command is byte 6; 61006 has the id at
  // 6 and the command at 8.
  std::vector<Case> cases = {
      {60002, "progress", {At32(n, 10), At16(n, 4), 1, At32(n, 6)}},
      {60003, "progress", {At32(n, 10), At16(n, 4), 0, At32(n, 6)}},
      {61005, "command", {At16(n, 4), 0, 1, n[6]}},
      {61006, "command", {At16(n, 4), At16(n, 6), 0, n[8]}},
      {61002, "failed", {At16(n, 4), 1}},
      {61004, "failed", {At16(n, 4), 0}},
      {61009, "noop", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    auto d = Notice(c.Code, 40);
    P2P.clear();
    CommNotifyHandler(d.data(), 40, 0);
    ASSERT_EQ(P2P.size(), 1u);
    EXPECT_EQ(P2P[0].What, c.What);
    EXPECT_EQ(P2P[0].Values, c.Values);
  }
  // dropped, or not for us at all
  P2P.clear();
  for (uint16_t code : {1001, 60035, 61035, 61036, 12345}) {
    auto d = Notice(code, 40);
    CommNotifyHandler(d.data(), 40, 0);
  }
  // A call without data must be ignored as well.
  CommNotifyHandler(nullptr, 0, 0);
  EXPECT_TRUE(P2P.empty());
}

TEST_F(SessionTest, NoticesFromOtherThreadsAreCutAndQueued) {
  // Larger than a queued packet can hold. The cut to 513 bytes still leaves the offer's fields,
  // which end at byte 150, whole.
  auto big = Notice(60036, 600);
  std::thread t([&] { CommNotifyHandler(big.data(), 600, 9); });
  t.join();
  // The thread has been joined, so the notice is already queued, and it stays there because the
  // main thread hasn't handled messages yet.
  ASSERT_EQ(SysLogin->NoticeQueue->Count(), 1);
  // Peek leaves the packet in the queue, so the Pump below still finds it.
  auto* packet = dynamic_cast<TZNSNetPacket*>(SysLogin->NoticeQueue->Peek());
  ASSERT_NE(packet, nullptr);
  EXPECT_EQ(packet->Notice.Size, 513u);
  EXPECT_EQ(packet->Notice.Flag, 9);
  EXPECT_EQ(std::memcmp(packet->Notice.Data, big.data(), 513), 0);
  EXPECT_TRUE(P2P.empty());  // only the main thread dispatches
  Pump();                    // message 10033
  EXPECT_EQ(SysLogin->NoticeQueue->Count(), 0);
  ASSERT_EQ(P2P.size(), 1u);
  EXPECT_EQ(P2P[0].What, "offer");
  // a lost relay is started again on the main thread; a start that raises
  // (here: no library) is a failure
  CommLibrary.FileName = u"no-such-netrelay.dll";
  SysLogin->StageFlags = sfRelay;
  auto lost = Notice(5, 8);
  std::thread l([&] { CommNotifyHandler(lost.data(), 8, 255); });
  l.join();
  Pump();
  EXPECT_EQ(SysLogin->StageFlags & sfRelay, 0);
  // The failure is reported after the notice itself has been handled, so one Pump may not be
  // enough; this waits up to ten seconds for it.
  EXPECT_TRUE(PumpJabberMessages([&] { return !Results.empty(); }, 10000));
  // Stage 2 is the relay. A start that raises gives -2, where one that times out gives -1.
  EXPECT_EQ(Results, (std::vector<std::pair<int, int>>{{2, -2}}));
  EXPECT_FALSE(SysLogin->RelayStarting);
  EXPECT_FALSE(RelayRunning);
  // CommLibrary is shared and TearDown doesn't touch it, so later tests would otherwise look for
  // the missing library.
  CommLibrary.FileName = u"netrelay.dll";
}

TEST_F(SessionTest, UpdateAnswers) {
  // The returned pointer owns the parsed tree. UpdateCheckDone gets only a plain pointer, which is
  // why one reply can be used for two calls.
  auto reply = [](const char* Xml) { return std::unique_ptr<TXMLTag>(ParseXMLString(Xml).release()); };
  // eight lines: the first six are kept, in order
  std::string lines;
  for (int i = 1; i <= 8; ++i)
    lines += "<down_url name=\"line" + std::to_string(i) + "\">http://d" + std::to_string(i) + "/setup.exe</down_url>";
  auto eight = reply(("<Fotarin><newest>1</newest><lastver>09020101</lastver><mustupdate>1</mustupdate>"
                      "<whatsnew>new</whatsnew><net_type>2</net_type>" +
                      lines + "</Fotarin>")
                         .c_str());
  Host.UpdateAnswer = true;
  SysLogin->UpdateCheckDone(nullptr, hrsSucceeded, eight.get());
  EXPECT_EQ(Host.Calls.back(), "update 09020101 1 new");  // automatic and required
  // Follows from the host's answer: UpdateAnswer was set to true before the call.
  EXPECT_TRUE(SysLogin->UpdatePending);
  EXPECT_EQ(SysLogin->DownloadLine, 2);
  // Index 5 is the last place kept, so line7 and line8 are dropped.
  EXPECT_EQ(SysLogin->DownloadLineNames[5], u"line6");
  EXPECT_EQ(SysLogin->DownloadUrls[0], u"http://d1/setup.exe");
  // an automatic check of a build the user skipped says nothing
  Host.Calls.clear();
  // Put back to false, so that the check below shows that the skipped build didn't set it again.
  SysLogin->UpdatePending = false;
  AppConfig.WriteStringIn("Login", "SkipUpdateBuild", "09020101");
  SysLogin->UpdateCheckDone(nullptr, hrsSucceeded, eight.get());
  EXPECT_TRUE(Host.Calls.empty());
  EXPECT_FALSE(SysLogin->UpdatePending);
  // a manual check offers a greater build even when the reply says newest=0
  auto notNewest = reply("<Fotarin><newest>0</newest><lastver>09020101</lastver></Fotarin>");
  SysLogin->ManualUpdateCheck = true;
  Host.UpdateAnswer = false;
  SysLogin->UpdateCheckDone(nullptr, hrsSucceeded, notNewest.get());
  // Mode is 0, as the check is manual and the reply requires nothing. The line ends in a space
  // because the reply has no news text.
  EXPECT_EQ(Host.Calls.back(), "update 09020101 0 ");
  auto same = reply("<Fotarin><newest>0</newest><lastver>09010801</lastver></Fotarin>");
  SysLogin->UpdateCheckDone(nullptr, hrsSucceeded, same.get());
  EXPECT_EQ(Host.Calls.back(), "box 1: 您机器上安装的已经是最新版本");
  // A manual check reports a time-out in a box too; there is no reply to pass, hence the null.
  SysLogin->UpdateCheckDone(nullptr, hrsTimedOut, nullptr);
  EXPECT_EQ(Host.Calls.back(), "box 0: 检查更新超时");
  // automatic failures are tried again twice
  SysLogin->ManualUpdateCheck = false;
  SysLogin->UpdateCheckRetries = 0;
  int sent = 0;
  // Counts only outgoing update requests, so other traffic of the same object doesn't disturb the
  // number.
  SysLogin->GetHttpGet()->OnTrace = [&](const char* Direction, const AnsiString& Url, const AnsiString&) {
    if (std::string(Direction) == "Send" && Url.find("method=check_update") != AnsiString::npos) ++sent;
  };
  // The first two failures each send the request again; the last two find both retries used up and
  // send nothing.
  for (int i = 0; i < 4; ++i) SysLogin->UpdateCheckDone(nullptr, hrsFailed, nullptr);
  EXPECT_EQ(sent, 2);
  // a manual failure is not repeated
  SysLogin->ManualUpdateCheck = true;
  // Back to 0, so that it is the manual flag and not a used-up counter that keeps the number at 2.
  SysLogin->UpdateCheckRetries = 0;
  SysLogin->UpdateCheckDone(nullptr, hrsFailed, nullptr);
  EXPECT_EQ(sent, 2);
}
