// The relay stage of the login manager.
#include <cstring>

#include "Pub/CommLibrary.h"
#include "Pub/ZNUtils.h"
#include "app/login/Relay.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"
#include "platform/vcl/Forms.h"
#include "platform/win/Messages.h"

// Connects the login manager to the relay library. StartRelay fills a configuration and starts a
// thread that runs the library's start call, whose result returns to LoginResult as stage 2;
// StopRelay hands the shutdown to a second thread. Notices from the library enter through
// CommNotifyHandler, which either posts a plain window message or passes a copy on to the transfer
// controller, through NoticeQueue when called off the main thread. RelayRunning is shared by both
// threads and tells whether there is a started library to stop.
std::atomic<bool> RelayRunning{false};

namespace {

TP2PControllerFactory P2PFactory;
TP2PTransTaskController* P2PController = nullptr;

// Little-endian whatever the host's byte order: the bytes 84 EA give 0x84 | 0xEA00 = 60036, the
// transfer offer's code. The caller must make sure that At + 1 lies within the data.
uint16_t U16(const uint8_t* D, size_t At) { return static_cast<uint16_t>(D[At] | D[At + 1] << 8); }
uint32_t U32(const uint8_t* D, size_t At) {
  return static_cast<uint32_t>(D[At]) | static_cast<uint32_t>(D[At + 1]) << 8 | static_cast<uint32_t>(D[At + 2]) << 16 |
         static_cast<uint32_t>(D[At + 3]) << 24;
}

// Until the chat's peer transfers are there: each notice in words.
class TLoggingP2PController : public TP2PTransTaskController {
public:
  void OnTransferOffer(const AnsiString& Text18, uint32_t V4, uint16_t V8, uint16_t V10, uint16_t V16, uint32_t V12,
                       uint32_t V82, uint8_t V150, const AnsiString& Text86) override {
    Say("offer name=" + Text18 + " peer=" + IntToStrA(V4) + " task=" + IntToStrA(V8) + " files=" + IntToStrA(V10) +
        " file=" + IntToStrA(V16) + " size=" + IntToStrA(V12) + " filesize=" + IntToStrA(V82) +
        " flags=" + IntToStrA(V150) + " text=" + Text86);
  }
  void OnTransferProgress(uint32_t Value, uint16_t TaskId, uint8_t Side, uint32_t Value2) override {
    Say("progress task=" + IntToStrA(TaskId) + " side=" + IntToStrA(Side) + " value=" + IntToStrA(Value) +
        " value2=" + IntToStrA(Value2));
  }
  void OnTransferCommand(uint16_t TaskId, uint16_t SecondId, uint8_t Side, uint8_t Command) override {
    Say("command task=" + IntToStrA(TaskId) + " second=" + IntToStrA(SecondId) + " side=" + IntToStrA(Side) +
        " cmd=" + IntToStrA(Command));
  }
  void OnTransferFailed(uint16_t TaskId, uint8_t Side) override {
    Say("failed task=" + IntToStrA(TaskId) + " side=" + IntToStrA(Side));
  }
  void NoOp() override {}

private:
  static void Say(const AnsiString& Text) { DebugOut(u"Relay notice dropped: " + AnsiToWide(Text)); }
};

// Posting does not wait for the window to handle the message, so a library thread is not held up.
// Without an application the message is dropped.
void PostToApplication(UINT Msg) {
  TApplication* app = Application;
  if (app) PostMessageW(app->Handle(), Msg, 0, 0);
}

}  // namespace

// Takes effect at the next creation only; a controller that already exists stays in use until
// FreeP2PTransTaskController.
void SetP2PTransTaskControllerFactory(TP2PControllerFactory Factory) { P2PFactory = std::move(Factory); }

// Created on first use and owned here; callers must not delete it. After a free, the next call
// builds a new one.
TP2PTransTaskController* GetP2PTransTaskController() {
  if (!P2PController) P2PController = P2PFactory ? P2PFactory() : new TLoggingP2PController();
  return P2PController;
}

void FreeP2PTransTaskController() {
  TP2PTransTaskController* c = P2PController;
  // Cleared before the delete, so code reached from the destructor cannot get hold of the object
  // being destroyed.
  P2PController = nullptr;
  delete c;
}

// The text ends at the first zero byte or, when the field is filled completely, after Max bytes; a
// 64-byte field without a zero gives 64 characters.
AnsiString NoticeText(const uint8_t* Field, size_t Max) {
  const void* zero = std::memchr(Field, 0, Max);
  size_t n = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - Field) : Max;
  return AnsiString(reinterpret_cast<const char*>(Field), n);
}

// The library's callback. The first two bytes hold the notice code, hence the minimum size of 2.
// Codes not listed are dropped, and the result is 0 in every case.
int32_t CommNotifyHandler(const void* Notice, int32_t Size, uint8_t Flag) {
  if (!Notice || Size < 2) return 0;
  const auto* d = static_cast<const uint8_t*>(Notice);
  switch (U16(d, 0)) {
    case 5:
      // Code 5 counts as a lost relay only together with flag 255; with other flags it is ignored.
      if (Flag == 255) PostToApplication(WM_RELAY_LOST);
      break;
    case 60014:
      PostToApplication(WM_RELAY_RESET);
      break;
    case 1001:
    case 60002:
    case 60003:
    case 60035:
    case 60036:
    case 61002:
    case 61004:
    case 61005:
    case 61006:
    case 61009:
    case 61035:
    case 61036:
      QueueCommNotice(Notice, Size, Flag);
      break;
    default:
      break;
  }
  return 0;
}

void QueueCommNotice(const void* Notice, int32_t Size, uint8_t Flag) {
  TCommNoticeRecord n;
  // Clamped to 0..CommNoticeMax so that the copy below stays within the record; a longer notice is
  // cut off.
  n.Size = static_cast<uint32_t>(Size < 0 ? 0 : Size > int32_t(CommNoticeMax) ? int32_t(CommNoticeMax) : Size);
  n.Flag = Flag;
  std::memcpy(n.Data, Notice, n.Size);
  TSysLogin* login = SysLogin;
  if (!login) return;
  if (IsMainThread()) {
    login->DispatchCommNotice(n);
  } else if (Application) {
    // The packet carries its own copy of the notice, since it is handled after this call has
    // returned. It is pushed before the message is posted, so the handler finds it in the queue.
    auto* p = new TZNSNetPacket();
    p->Notice = n;
    login->NoticeQueue->Push(p);
    PostToApplication(WM_RELAY_NOTICES);
  }
}

void TSysLogin::DispatchCommNotice(const TCommNoticeRecord& N) {
  const uint8_t* d = N.Data;
  TP2PTransTaskController* c = nullptr;
  // Fetches the controller on first need, so codes that fall to the default do not create one.
  auto ctl = [&] { return c ? c : (c = GetP2PTransTaskController()); };
  switch (N.Code()) {
    case 60036:
      // The offer's layout: a 64-byte text at 18 ends where the number at 82 begins (18 + 64), and
      // the one at 86 ends at the flag byte 150 (86 + 64).
      ctl()->OnTransferOffer(NoticeText(d + 18, 64), U32(d, 4), U16(d, 8), U16(d, 10), U16(d, 16), U32(d, 12),
                             U32(d, 82), d[150], NoticeText(d + 86, 64));
      break;
    case 60002:
      // Side is 1 for 60002, 61005 and 61002, and 0 for their counterparts 60003, 61006 and 61004.
      ctl()->OnTransferProgress(U32(d, 10), U16(d, 4), 1, U32(d, 6));
      break;
    case 60003:
      ctl()->OnTransferProgress(U32(d, 10), U16(d, 4), 0, U32(d, 6));
      break;
    case 61005:
      ctl()->OnTransferCommand(U16(d, 4), 0, 1, d[6]);
      break;
    case 61006:
      ctl()->OnTransferCommand(U16(d, 4), U16(d, 6), 0, d[8]);
      break;
    case 61002:
      ctl()->OnTransferFailed(U16(d, 4), 1);
      break;
    case 61004:
      ctl()->OnTransferFailed(U16(d, 4), 0);
      break;
    case 61009:
      ctl()->NoOp();
      break;
    default:
      break;  // 1001, 60035, 61035, 61036
  }
}

void TSysLogin::DrainNotices() {
  // Empties the whole queue, so one message may serve several notices and the later messages then
  // find nothing to do.
  while (NoticeQueue && NoticeQueue->Count() > 0) {
    std::unique_ptr<TObject> p(NoticeQueue->Pop());
    if (auto* packet = dynamic_cast<TZNSNetPacket*>(p.get())) DispatchCommNotice(packet->Notice);
  }
}

namespace {

void CopyField(char* Dest, size_t Size, const AnsiString& Value) {
  // Keeps one byte for the terminator: ten characters into an 8-byte field leave seven and a zero.
  // Size must be at least 1, or the subtraction wraps around.
  size_t n = std::min(Value.size(), Size - 1);
  std::memcpy(Dest, Value.data(), n);
  Dest[n] = 0;
}

void ProcessPending() {
  if (Application) Application->ProcessMessages();
}

}  // namespace

// Leaves UserId and Password to the caller. The proxy fields are written only for proxy kind 2, so
// the caller should pass a zeroed Config. A port that is not a number becomes 0.
void TSysLogin::FillCommConfig(TCommConfig& Config) const {
  CopyField(Config.RelayHost, sizeof Config.RelayHost, RelayHost);
  Config.RelayPort = static_cast<uint16_t>(StrToIntDef(RelayPort, 0));
  TZNProxyInfo p = GetProxyInfo();
  Config.UseSocks5 = p.Kind == 2;
  if (Config.UseSocks5) {
    CopyField(Config.ProxyHost, sizeof Config.ProxyHost, p.Host);
    Config.ProxyPort = static_cast<uint16_t>(StrToIntDef(p.Port, 0));
    CopyField(Config.ProxyUser, sizeof Config.ProxyUser, p.User);
    CopyField(Config.ProxyPassword, sizeof Config.ProxyPassword, p.Password);
  }
}

void TSysLogin::FreeRelayThreads() {
  if (InitThread) {
    // Detached first, so that deleting the thread cannot report a result through RelayStarted.
    InitThread->OnTerminate = nullptr;
    delete InitThread;
    InitThread = nullptr;
  }
  if (ReleaseThread) {
    // Deleting a thread that has not begun would skip its work: the goodbye
    // must go out, so the release is waited for, not cancelled.
    ReleaseThread->OnTerminate = nullptr;
    ReleaseThread->WaitFor();
    delete ReleaseThread;
    ReleaseThread = nullptr;
  }
}

void TSysLogin::StartRelay() {
  // Runs waiting messages, so their handlers may execute in the middle of this method.
  ProcessPending();
  if (InitThread) {
    InitThread->OnTerminate = nullptr;
    delete InitThread;
    InitThread = nullptr;
  }
  StopRelay();
  ProcessPending();
  if (ReleaseThread) {
    // Deleting a thread that has not begun would skip its work: the goodbye
    // must go out, so the release is waited for, not cancelled.
    ReleaseThread->OnTerminate = nullptr;
    // The old session must be fully stopped before the new start, because both threads use the
    // same CommLibrary and RelayRunning.
    ReleaseThread->WaitFor();
    delete ReleaseThread;
    ReleaseThread = nullptr;
  }
  TCommConfig cfg{};
  cfg.NotifyProc = CommNotifyHandler;
  FillCommConfig(cfg);
  CopyField(cfg.UserId, sizeof cfg.UserId, UserId);
  CopyField(cfg.Password, sizeof cfg.Password, WideToAnsi(Password));
  InitThread = new TZNSInitThread(this, cfg);
  InitThread->OnTerminate = [this](TObject* Sender) { RelayStarted(static_cast<TZNSInitThread*>(Sender)); };
  InitThread->Start();
  RelayStarting = true;
}

// The thread object is not freed here; InitThread keeps it until the next StartRelay or
// FreeRelayThreads.
void TSysLogin::RelayStarted(TZNSInitThread* Thread) {
  RelayStarting = false;
  LoginResult(2, Thread->Result);
}

void TSysLogin::StopRelay() {
  // A start still under way would log in after the check below and leave the
  // relay running with nobody to stop it: let it finish first (its result no
  // longer matters) so that its session is stopped here like any other.
  if (InitThread && !InitThread->Finished()) {
    InitThread->OnTerminate = nullptr;
    delete InitThread;
    InitThread = nullptr;
    RelayStarting = false;
  }
  // A finished release makes room for a new one; while one is still at work, no second is started.
  if (ReleaseThread && ReleaseThread->Finished()) {
    ReleaseThread->OnTerminate = nullptr;
    delete ReleaseThread;
    ReleaseThread = nullptr;
  }
  if (RelayRunning && !ReleaseThread) {
    ReleaseThread = new TZNSReleaseThread(this);
    ReleaseThread->SendGoodbye = !NoReLogin;
    ReleaseThread->Start();
  }
  // Clears bit 4 alone, so 7 becomes 3 and IsSessionReady turns false at once, without waiting for
  // the release thread.
  StageFlags &= static_cast<uint8_t>(~sfRelay);
}

TZNSInitThread::TZNSInitThread(TSysLogin* ALogin, const TCommConfig& AConfig) : Login(ALogin), Config(AConfig) {
  WaitTimeout = 10000;
  KillOnDestroy = true;
}

void TZNSInitThread::Execute() {
  try {
    if (RelayRunning) {
      RelayRunning = false;
      CommLibrary.Stop();
    }
    // Stays as the result if Start throws; RelayStarted then passes -2 to LoginResult.
    Result = -2;
    Result = CommLibrary.Start(Config);
    // Set whatever code Start returned, so that a later release also stops the library after a
    // refused login.
    RelayRunning = true;
  } catch (...) {
    HandleException(this);
  }
}

TZNSReleaseThread::TZNSReleaseThread(TSysLogin* ALogin) : Login(ALogin) {
  WaitTimeout = 10000;
  KillOnDestroy = true;
}

void TZNSReleaseThread::Execute() {
  try {
    if (!RelayRunning) return;
    // Cleared before the work, so a further release returns early. The goodbye goes out before
    // Stop, while the library is still running.
    RelayRunning = false;
    if (SendGoodbye) {
      // 60015, little-endian, and two zero bytes: to the relay server.
      const uint8_t bye[4] = {0x6F, 0xEA, 0, 0};
      CommLibrary.SendData(-1, bye, sizeof bye, 0);
    }
    CommLibrary.Stop();
  } catch (...) {
    HandleException(this);
  }
}
