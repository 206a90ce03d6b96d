// The login manager's life and the login stages: creation and destruction in
// order, the web login, the chat and relay stages' results, the session's
// controllers, logout and the end of a session, the timers of the
// application window and its hook.
#include <algorithm>

#include "JabberCore/JabberSession.h"
#include "JabberCore/JabberSubscription.h"
#include "JabberCore/JabberSysCfg.h"
#include "Pub/CookieMgr.h"
#include "Pub/DdeController.h"
#include "Pub/IniFunc.h"
#include "Pub/SessionNotify.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumController.h"
#include "albums/model/AlbumMgr.h"
#include "albums/model/AlbumRes.h"
#include "albums/model/ClubController.h"
#include "albums/transfer/TransPixController.h"
#include "app/login/Relay.h"
#include "app/login/ShellHost.h"
#include "app/login/SysLogin.h"
#include "im/ChatController.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "platform/vcl/FormsEx.h"
#include "platform/win/GlobalMemory.h"
#include "platform/rtl/DateUtils.h"
#include "platform/win/Bus.h"
#include "platform/win/Messages.h"
#include "platform/win/Session.h"
#include "platform/win/User.h"

namespace {

constexpr UINT WM_WTSSESSION_CHANGE_ = 0x02B1;
constexpr UINT WM_HOTKEY_ = 0x0312;
constexpr const char16_t* ProductCaption = u"Snapora2009";
constexpr const char* LoginPath = "/my/index.php?module=user&submod=user&method=login_action&rt=xml";
constexpr const char* LogoutPath = "/my/index.php?module=user&submod=user&method=logout_client&rt=xml";

// Zero until RegisterInstanceMessage succeeds; AppWindowHook tests for that before it compares,
// since 0 is also a valid message number (WM_NULL).
UINT InstanceMessage = 0;
HANDLE InstanceMutex = nullptr;

// Null without an application object. Callers test it before SetTimer, because Windows ignores the
// timer id when the window is null and makes a new one, which the id checks in AppWindowHook would
// not match.
HWND AppWindow() { return Application ? Application->Handle() : nullptr; }

// The global is cleared before the delete, so code that runs inside the destructor and looks at
// the global finds null instead of a half-destroyed object.
template <class T>
void FreeGlobal(T*& Global) {
  T* p = Global;
  Global = nullptr;
  delete p;
}

}  // namespace

// Can be called repeatedly: the message and the mutex are each made once per process. The mutex is
// created unowned (FALSE); ownership is taken only by the wait in SignalRunningInstance.
UINT RegisterInstanceMessage() {
  if (!InstanceMessage) InstanceMessage = RegisterWindowMessageW(u"Fotarin");
  if (!InstanceMutex) InstanceMutex = CreateMutexW(nullptr, FALSE, u"Fotarin");
  return InstanceMessage;
}

// Windows lets only the owning thread release a mutex. Clearing the handle makes a second call do
// nothing, which matters because both the destructor and RunPendingUpdate call this.
void ReleaseInstanceMutex() {
  if (!InstanceMutex) return;
  ReleaseMutex(InstanceMutex);
  CloseHandle(InstanceMutex);
  InstanceMutex = nullptr;
}

bool TSysLogin::SignalRunningInstance() {
  RegisterInstanceMessage();
  // The first instance gets the mutex at once and keeps it until ReleaseInstanceMutex. A timeout
  // after 10 ms therefore means that another process owns it; a missing mutex counts as being the
  // first.
  SecondInstance = InstanceMutex && WaitForSingleObject(InstanceMutex, 10) == WAIT_TIMEOUT;
  if (SecondInstance) {
    // The running instance answers wParam 0 in AppWindowHook: lParam 0 shows its main window,
    // lParam 1 ends its session if it is not logged in.
    if (OnSignalInstance) OnSignalInstance(InstanceMessage, 0, OnlyOneInstance ? 0 : 1);
  } else {
    // The first instance listens, so that later ones reach it.
    fotwin::bus::Start();
  }
  return SecondInstance;
}

void TSysLogin::BroadcastInstanceMessage(UINT Msg, WPARAM WParam, LPARAM LParam) {
  DWORD recipients = BSM_APPLICATIONS;
  // Posting keeps the sender from waiting for the receivers, and BSF_IGNORECURRENTTASK keeps the
  // message from coming back to the sender.
  DWORD flags = BSF_POSTMESSAGE | BSF_IGNORECURRENTTASK | BSF_FORCEIFHUNG;
  // The text of wParam 3 travels in the message, not as this process's handle.
  if (WParam == 3) flags |= BSF_LPARAMGLOBALDATA;
  BroadcastSystemMessageW(flags, &recipients, Msg, WParam, LParam);
}

// On failure LongTimeFormat keeps its former value. AppWindowHook calls this again on
// WM_SETTINGCHANGE, so a changed locale setting takes effect while the program runs.
void TSysLogin::ReadTimeFormat() {
  WideChar picture[80] = {};
  if (GetLocaleInfoW(GetThreadLocale(), LOCALE_STIMEFORMAT, picture, 80) > 0) LongTimeFormat = picture;
}

TSysLogin::TSysLogin() : LoginReply(std::make_unique<TXMLTag>(u"Fotarin")) {
  ReadTimeFormat();
  OnSignalInstance = &BroadcastInstanceMessage;
  OnRegisterHotkey = [](uint32_t Id, uint32_t Modifiers, uint32_t Key) {
    return RegisterHotKey(AppWindow(), static_cast<int>(Id), Modifiers, Key) != FALSE;
  };
  OnUnregisterHotkey = [](uint32_t Id) { UnregisterHotKey(AppWindow(), static_cast<int>(Id)); };
  OnRunPendingUpdate = [this] { RunPendingUpdate(); };
  RegisterInstanceMessage();
  HttpGet = std::make_unique<THttpGet>();
  LoginState = lsIdle;
  LoginTimeout = 20000;
  ApplySettingsPending = true;
  NoticeQueue = std::make_unique<TThreadedQueue>();
  if (Application) Application->HookMainWindow(this, [this](TMessage& M) { return AppWindowHook(M); });
  LoginEvent = std::make_unique<TEvent>(true, false);
  // The registration brings the lock and unlock messages to AppWindowHook. Its result is kept so
  // that the destructor unregisters only what was registered.
  if (AppWindow()) SessionNotifyRegistered = RegisterSessionNotification(AppWindow(), NOTIFY_FOR_THIS_SESSION);
  // The proxy is read each time the preparer runs, not captured here, so later changes to the
  // settings are picked up. The lambda holds this, which is why the destructor must remove it.
  GetHttpThreadPool()->SetClientPreparer([this](THTTPClient* Client) {
    TZNProxyInfo p = GetProxyInfo();
    Client->Connection()->Proxy()->SetProxyInfo(p);
  });
  LoadSettings();
}

// Teardown goes from the outside in: session and login first, then whatever could still call back
// (preparer, requests, timers, hook), then the objects those callbacks use. Keep that order when
// adding members with callbacks.
TSysLogin::~TSysLogin() {
  // An exception that leaves a destructor ends the process, so errors from closing forms or
  // logging out are reported here and the rest of the cleanup still runs.
  try {
    EndSession(false);
    Logout(false);
  } catch (const Exception&) {
    if (Application) Application->HandleException(this);
  }
  GetHttpThreadPool()->SetClientPreparer(nullptr);
  if (HttpGet) HttpGet->CancelOwner(this);
  LoginReply.reset();
  HttpGet.reset();
  FreeP2PTransTaskController();
  if (AppWindow()) KillTimer(AppWindow(), ReLoginTimerId);
  if (SessionNotifyRegistered && AppWindow()) UnRegisterSessionNotification(AppWindow());
  if (Application) Application->UnhookMainWindow(this);
  SetAutoAway(false);
  if (AppWindow()) KillTimer(AppWindow(), AutoAwayTimerId);
  if (LoginEvent) LoginEvent->SetEvent();
  LoginEvent.reset();
  StopRelay();
  FreeSessionObjects();
  StopDdeServer();
  ReleaseInstanceMutex();
  FreeRelayThreads();
  // The queue holds plain pointers, so notices that DrainNotices never took are deleted one by one
  // before the queue itself goes.
  if (NoticeQueue) {
    while (NoticeQueue->Count() > 0) delete NoticeQueue->Pop();
    NoticeQueue.reset();
  }
  // Runs last, after the mutex is released, so that an installer can start the program again. It
  // must stay in the destructor body: PendingUpdate reads the download members, which still exist
  // here.
  if (OnRunPendingUpdate && UpdatePending) OnRunPendingUpdate();
}

AnsiString TSysLogin::ApiUrl(const AnsiString& Path) { return HostUrl(ServiceApiHost(), Path); }

AnsiString HostUrl(AnsiString Host, const AnsiString& Path) {
  if (SameText(Host.substr(0, 7), "http://") || SameText(Host.substr(0, 8), "https://")) {
    while (!Host.empty() && Host.back() == '/') Host.pop_back();
    return Host + Path;
  }
  return "http://" + Host + Path;
}

// ---- the login stages ----------------------------------------------------------

void TSysLogin::StartLogin() {
  // An attempt resumes at the first stage whose flag is missing, in the order web, chat, relay.
  // After a lost chat connection only sfChat is cleared, so the web login is not repeated; Logout
  // clears all flags and starts from the web again.
  NoReLogin = false;
  LoginEvent->ResetEvent();
  LoginState = lsLoggingIn;
  SaveSettings();
  if (!JabberSession) JabberSession = new TJabberSession();
  if (WorkMode == wmStickwise || !(StageFlags & sfWeb)) {
    WebLogin();
  } else if (!(StageFlags & sfChat)) {
    // The session objects come first: ConnectChat returns without doing anything when there is no
    // JabberSession, and it passes the user id on to the controllers made here.
    CreateSessionObjects();
    ConnectChat();
  } else if (!(StageFlags & sfRelay)) {
    StartRelay();
  }
  if (ShellHost) {
    ShellHost->StartConnectingAnimation();
    ShellHost->ShowTrayBalloon(ProductCaption, u"正在登录Snapora", 1500, bkInfo);
  }
}

// Pumps messages until the attempt ends, so replies delivered as messages can arrive meanwhile.
// Returns 0 when the event is set, 1 on timeout and 2 when the application is terminating. A 0
// does not mean success: EndAttempt sets the event for failures too, so callers must check
// IsLoggedIn.
int TSysLogin::WaitLogin() {
  if (IsLoggedIn()) return 0;
  DWORD start = GetTickCount();
  for (;;) {
    if (Application && Application->Terminated()) return 2;
    try {
      ProcessOneMessage();
    } catch (const Exception&) {
      if (Application) Application->HandleException(this);
    }
    if (LoginEvent->WaitFor(10) == wrSignaled) return 0;
    // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
    // current value of 0x10 give 32 ms.
    if (GetTickCount() - start > LoginTimeout) return 1;
  }
}

// After the first entry the list alternates names and values, so additions must come in pairs.
std::vector<WideString> TSysLogin::GuestLoginParams() const {
  return {u"Fotarin",
          u"version",
          AnsiToWide(ClientVersion),
          u"mode",
          u"guest",
          u"product",
          AnsiToWide(ProductCode),
          u"register_id",
          AnsiToWide(GetRegisterId())};
}

// Has the same two-part form as the text in GetAuthId, with -1 in the place of the user id.
AnsiString TSysLogin::GetRegisterId() const { return ScrambleText("-1|" + ReadInstallId()); }

void TSysLogin::WebLogin() {
  // Cookies of an earlier account must not go out with the new login.
  GetCookieManager()->Clear();
  auto done = MakeMethod<&TSysLogin::WebLoginReply>(this);
  // An earlier login request that is still waiting is dropped, so its late reply cannot be taken
  // for the result of this attempt.
  HttpGet->CancelCallback(done);
  HttpGet->PostXMLParams(ApiUrl(LoginPath), IsGuest() ? GuestLoginParams() : WebLoginParams(GetWorkModeName()),
                         done);
  // Set when the request is sent, not when it succeeds, so WebLogout also tells the server about a
  // login whose reply never came.
  WebLoggedIn = true;
}

void TSysLogin::WebLoginReply(TObject* Sender, uint8_t Status, TXMLTag* Reply) {
  WebLoginDone(dynamic_cast<THttpTask*>(Sender), Status, Reply);
}

// Turns the request's outcome into a code for stage 0 of LoginResult: the server's own answer on
// success, 6 for a failed request, -1 for the remaining outcomes, such as a timeout. Of these only
// -1, 6 and 7 are logged; a wrong password, for instance, is the user's matter.
void TSysLogin::WebLoginDone(THttpTask* Task, uint8_t Status, TXMLTag* Reply) {
  int code;
  if (Status == hrsSucceeded)
    code = ApplyLoginReply(Reply);
  else if (Status == hrsFailed)
    code = 6;
  else
    code = -1;
  if (code == -1 || code == 6 || code == 7)
    LogXmlError(8, 101, ltError, u"登录WEB服务器错误", Reply, Task, 3);
  LoginResult(0, code);
}

// Setting the event is what releases WaitLogin, so each path that finishes an attempt must come
// through here or set the event itself.
void TSysLogin::EndAttempt() {
  LoginState = lsIdle;
  LoginEvent->SetEvent();
  if (ShellHost) ShellHost->UpdateTrayIcon();
}

void TSysLogin::ShowLoginError(const WideString& Text) {
  // The open dialog owns the box, so the user reads it before editing again.
  if (LoginForm && LoginForm->Visible()) {
    ShowFormMsgBox(WideToAnsi(Text), MB_ICONWARNING);
    return;
  }
  if (ShellHost)
    ShellHost->ShowTrayBalloon(ProductCaption, Text, 5000, bkWarning);
}

// The single place where stage results arrive: Stage 0 is the web login, 1 the chat, 2 the relay.
// Codes have a meaning per stage: 0 is success for the web and the relay, while the chat succeeds
// with 2.
void TSysLogin::LoginResult(int Stage, int Code) {
  const WideString cannotLogin = u"无法登录Snapora服务器，请确保防火墙设置是否正常..";
  if (Stage == 0) {
    // Success leaves the attempt open, because the chat stage still has to finish it. Only
    // wmStickwise ends with the web login and so sets the event itself below.
    if (Code != 0) EndAttempt();
    switch (Code) {
      case 0:
        StageFlags |= sfWeb;
        WrongPasswordCount = 0;
        if (WorkMode == wmStickwise) {
          SetLoginState(lsLoggedIn);
          LoginEvent->SetEvent();
        } else {
          CreateSessionObjects();
          ConnectChat();
        }
        break;
      case 1:
        ShowLoginError(u"代理服务器地址无效.");
        break;
      case 2:
        ShowLoginError(u"代理服务器验证失败.");
        break;
      case 3:
        SetPassword(WideString());
        ++WrongPasswordCount;
        // The pause comes on each third wrong password in a row (3, 6, 9), before the error is
        // shown. A successful web or relay stage sets the count back to 0.
        if (WrongPasswordCount % 3 == 0) DelayWithMessages(ScaleTimeout(10000));
        ChatHost.clear();
        ShowLoginError(u"用户名或密码错误");
        break;
      case 4:
        if (ShellHost) ShellHost->ShowMessageBox(u"您的帐号没有激活,部分功能可能会受到限制.", mkWarning);
        break;
      case 5:
        ShowLoginError(u"您的帐户已被暂时禁止,请与我们的客服部门联系.");
        break;
      case 6:
        ShowLoginError(cannotLogin);
        break;
      case 7:
        ShowLoginError(u"服务器忙，请稍候再试.");
        break;
      case 8:
        ShowLoginError(u"帐号不存在");
        break;
      case -1:
        ShowLoginError(u"登录服务器超时，请确保防火墙设置是否正常.");
        break;
      default:
        ShowLoginError(cannotLogin + u"\r\n代码:" + IntToStr(Code));
    }
  } else if (Stage == 1) {
    // Codes below 2 do not end the attempt here. SessionDisconnected and SessionError pass 0 and
    // therefore set the state and the event themselves; 0 then reaches the default branch, which
    // logs and shows the error.
    if (Code >= 2) {
      EndAttempt();
      IncLoginTimes();
    }
    // 1 is the step before 2 (authenticated, the resource not bound yet):
    // the stages done so far stay.
    if (Code != 2 && Code != 1) StageFlags = 0;
    auto chatLog = [&](const WideString& Text) { SendServerLog(2, 101, ltError, Text, ChatPort, ChatHost, 2); };
    switch (Code) {
      case 1:
        break;
      case 2:
        StageFlags |= sfChat;
        // Must follow EndAttempt above, which has just set the state to lsIdle.
        SetLoginState(lsLoggedIn);
        if (SysCfg) SysCfg->Load();
        StartDdeServer(UserId);
        break;
      case 3:
        ShowLoginError(u"聊天服务验证失败");
        break;
      case 4:
        chatLog(u"登录ZIS服务器超时");
        ShowLoginError(u"聊天服务登录超时");
        break;
      case 5:
        chatLog(u"登录ZIS服务器错误");
        ShowLoginError(u"聊天服务登录错误");
        break;
      default:
        chatLog(u"登录ZIS服务器错误");
        ShowLoginError(u"聊天服务登录错误\r\n代码:" + IntToStr(Code));
    }
  } else if (Stage == 2) {
    if (Code == 0) {
      StageFlags |= sfRelay;
      WrongPasswordCount = 0;
    } else if (Code == -1) {
      SendServerLog(1, 101, ltError, u"登录ZNS服务器超时", RelayPort, RelayHost, 1);
    }
  }
  // Listeners are called after flags and state have been updated, so they see the outcome. They
  // are also called for the intermediate chat code 1.
  if (OnLoginResult) OnLoginResult(Stage, Code);
}

void TSysLogin::CreateSessionObjects() {
  // The old handlers are removed before the disconnect. Otherwise SessionDisconnected could run
  // while LoginState is lsLoggingIn and report the new attempt as failed.
  if (JabberSession) {
    JabberSession->OnDisconnected = nullptr;
    JabberSession->OnError = nullptr;
    JabberSession->Disconnect();
  } else {
    JabberSession = new TJabberSession();
  }
  JabberSession->OnConnected = [this] { SessionConnected(); };
  JabberSession->OnAuthResult = [this](TJabberSession*, int Code) { LoginResult(1, Code); };
  JabberSession->OnDisconnected = [this] { SessionDisconnected(); };
  JabberSession->OnError = [this](int Code) { SessionError(Code); };
  JabberSession->OnKeepAlive = [](TJabberSocket*) {
    if (ShellHost) ShellHost->RefreshTrayIcon();
  };
  if (SysCfg) {
    SysCfg->SetSession(JabberSession);
  } else {
    SysCfg = new TFTSysCfg(JabberSession);
    SysCfg->OnLoaded = [this](uint8_t Code, TXMLTag*) { UserSettingsLoaded(Code); };
    SysCfg->OnSaved = [this](uint8_t Code, TXMLTag*) { UserSettingsChanged(Code); };
  }
  // Controllers that survived an earlier login are kept, and ConnectChat gives them the current
  // user id. AlbumMgr is made last because it takes the album and transfer controllers.
  if (!SubController) SubController = new TSubController(JabberSession);
  if (!BlockController) BlockController = new TBlockController(JabberSession);
  if (!ChatController) ChatController = new TChatController(JabberSession);
  if (!ClubController) ClubController = new TClubController(UserId);
  if (!AlbumController) AlbumController = new TAlbumController(nullptr, UserId);
  if (!TransPixController) TransPixController = new TTransPixController();
  if (!AlbumMgr) AlbumMgr = new TAlbumMgr(AlbumController, TransPixController);
  JabberSession->SetResource(u"Fotarin");
  JabberSession->SetServer(ChatHost);
  JabberSession->Port = ChatPort;
  JabberSession->SetFaceID(FaceId);
  JabberSession->SetNickName(NickName);
  JabberSession->SetDescription(Description);
  // Kept for the presence sent once the session is up (nothing can be sent
  // before it connects).
  if (LoginInvisible) JabberSession->SetOwnShow(4, WideString());
  TZNProxyInfo p = GetProxyInfo();
  JabberSession->ProxyKind = p.Kind;
  JabberSession->ProxyHost = p.Host;
  JabberSession->ProxyPort = p.Port;
  JabberSession->ProxyUser = p.User;
  JabberSession->ProxyPassword = p.Password;
}

void TSysLogin::ConnectChat() {
  if (!JabberSession) return;
  // Armed for each connection, so that the first successful load of the settings applies them
  // once; UserSettingsLoaded clears it and ignores later loads.
  ApplySettingsPending = true;
  JabberSession->SetUserName(AnsiToWide(UserId));
  JabberSession->SetPassword(Password);
  JabberSession->SetNickName(NickName);
  if (ClubController) ClubController->SetUserId(UserId);
  if (AlbumController) AlbumController->SetUserId(UserId);
  if (TransPixController) TransPixController->UserId = UserId;
  JabberSession->Connect();
}

void TSysLogin::SessionConnected() {
  SecondInstance = false;
  // The timer repeats every 30 seconds until it is killed, so a connection that is up must stop
  // it.
  if (AppWindow()) KillTimer(AppWindow(), ReLoginTimerId);
}

// A loss during login is reported as a failed chat stage, which clears all stage flags. A loss
// afterwards clears only sfChat. In both cases the timer logs in again after 30 seconds unless
// NoReLogin is set.
void TSysLogin::SessionDisconnected() {
  if (LoginState == lsLoggingIn) {
    SetLoginState(lsIdle);
    LoginResult(1, 0);
    LoginEvent->SetEvent();
  }
  StageFlags &= static_cast<uint8_t>(~sfChat);
  SetLoginState(lsIdle);
  if (JabberSession) JabberSession->FirePresenceSignal(u"/presence/offline", nullptr, nullptr);
  if (!NoReLogin && AppWindow()) SetTimer(AppWindow(), ReLoginTimerId, 30000, nullptr);
}

void TSysLogin::SessionError(int Code) {
  if (LoginState == lsLoggingIn) {
    SetLoginState(lsIdle);
    LoginResult(1, 0);
    LoginEvent->SetEvent();
  } else if (LoginState == lsLoggedIn) {
    // A fatal error goes back to the login dialog; the timer must not log in
    // behind it.
    if (Code == 6) NoReLogin = true;
    // This arms the timer, so NoReLogin has to be decided before the call. Logout does not kill
    // the timer; for codes other than 6 it therefore still fires and, with the flags cleared,
    // starts at the web login.
    SessionDisconnected();
    Logout(Code == 6);
    if (ShellHost) ShellHost->ShowTrayBalloon(u"提示", u"网络故障", 5000, bkWarning);
    if (Code == 6) EndSession(true);
  }
}

void TSysLogin::UserSettingsLoaded(uint8_t Kind) {
  if (Kind == 1 && ApplySettingsPending) {
    ApplySettingsPending = false;
    ApplyUserSettings();
  }
}

void TSysLogin::UserSettingsChanged(uint8_t Kind) {
  if (Kind != 1) return;
  ApplyUserSettings();
  if (ShellHost) ShellHost->UpdateMainLayout();
}

void TSysLogin::ApplyUserSettings() {
  // The old hotkey goes first, because registering overwrites HotkeyId and HotkeyAtom, and the old
  // combination could then no longer be unregistered.
  UnregisterMsgHotkey();
  RegisterMsgHotkey();
  if (BlockController) BlockController->GetBlockList();
  StartAwayTimer();
  if (ShellHost) {
    ShellHost->BuildAwayMenu();
    ShellHost->UpdateMainLayout();
    ShellHost->SetMainEdgeAutoHide(SysCfg && SysCfg->ReadBool(u"generic\\formautohide"));
  }
}

void TSysLogin::StartAwayTimer() {
  if (!JabberSession || !SysCfg) return;
  SetAwayTimerInterval(10000);
  SetAutoAway(SysCfg->ReadBool(u"away\\autoaway"));
}

void TSysLogin::SetAutoAway(bool On) {
  AutoAway = On;
  RestartAwayTimer();
}

void TSysLogin::SetAwayTimerInterval(uint32_t Ms) {
  AutoAwayInterval = Ms;
  RestartAwayTimer();
}

// The timer is killed first in any case, so turning auto-away off or setting an interval of 0
// leaves none running.
void TSysLogin::RestartAwayTimer() {
  HWND w = AppWindow();
  if (!w) return;
  KillTimer(w, AutoAwayTimerId);
  if (AutoAway && AutoAwayInterval) SetTimer(w, AutoAwayTimerId, AutoAwayInterval, nullptr);
}

void TSysLogin::AfterLogin() {
  if (WorkMode != wmStickwise) StartRelay();
  if (StartUrlPending) {
    // Cleared before the link is opened, so it is opened only once even if this method is entered
    // again.
    StartUrlPending = false;
    OpenFtlLink(StartUrl);
  }
  StartServerCheck();
}

void TSysLogin::StartServerCheck() {
  if (AutoUploadWay == uwFtp) return;
  if (OnStartServerCheck)
    OnStartServerCheck();
  else if (TransPixController)
    TransPixController->CheckZpsServers();
}

// Does nothing outside lsLoggingIn, so Logout can call it without checking the state.
void TSysLogin::CancelLogin() {
  if (LoginState != lsLoggingIn) return;
  HttpGet->CancelOwner(this);
  if (JabberSession) JabberSession->Disconnect();
  SetLoginState(lsIdle);
}

void TSysLogin::Logout(bool Fatal) {
  StageFlags = 0;
  CancelLogin();
  SetLoginState(lsIdle);
  // Set before DisconnectChat, which leaves OnDisconnected in place: SessionDisconnected would
  // otherwise arm the login timer again.
  if (Fatal) NoReLogin = true;
  WebLogout();
  DisconnectChat();
  StopRelay();
}

void TSysLogin::WebLogout() {
  if (!WebLoggedIn) return;
  std::unique_ptr<THTTPClient> c(CreateHttpClient());
  // The request runs on the calling thread, so the short limits (500 ms to connect, 200 ms for the
  // client) keep an unreachable server from holding up the logout.
  c->Connection()->Socket()->ConnectTimeout = 500;
  c->Timeout = 200;
  c->Head(ApiUrl(LogoutPath));
  WebLoggedIn = false;
}

void TSysLogin::DisconnectChat() {
  if (!JabberSession) return;
  JabberSession->OnError = nullptr;
  JabberSession->Disconnect();
  SetLoginState(lsIdle);
}

// With AReLogin and a login form already on screen, that form only comes to the front and nothing
// is closed or freed. Otherwise the forms are closed, the application is told to end, and the
// controllers tied to the chat session are freed; CreateSessionObjects makes them anew.
void TSysLogin::EndSession(bool AReLogin) {
  if (AReLogin && ShellHost && ShellHost->LoginFormVisible()) {
    ShellHost->BringLoginFormToFront();
    return;
  }
  ReLogin = AReLogin;
  if (Application) {
    // Forms are destroyed only when no modal loop is running, as such a loop still uses its form.
    // Inside one, only termination is requested.
    if (Application->ModalLevel() == 0) {
      if (TCustomForm* main = Application->MainForm()) {
        main->Close();
        Application->SetMainForm(nullptr);
        delete main;
      }
      CloseAllForms(false);
      Application->SetTerminated(true);
      Application->ProcessMessages();
    } else {
      Application->Terminate();
    }
  }
  FreeGlobal(SubController);
  FreeGlobal(BlockController);
  FreeGlobal(ChatController);
}

void TSysLogin::CloseAllForms(bool KeepMain) {
  if (!Screen) return;
  // Runs backwards because deleted forms leave the list. Closing one form can take others with it,
  // so the index is checked against the current count again.
  for (int i = Screen->FormCount() - 1; i >= 0; --i) {
    if (i >= Screen->FormCount()) continue;
    TCustomForm* f = Screen->Forms(i);
    if ((ShellHost && f == ShellHost->DebugConsole()) || f->Parent() ||
        (KeepMain && Application && f == Application->MainForm()))
      continue;
    try {
      f->Close();
      // A form that is still visible after Close has refused to close and is left alone.
      if (!f->Visible()) delete f;
    } catch (const Exception&) {
      if (Application) Application->HandleException(this);
    }
  }
}

// AlbumMgr goes before the controllers it was given, and JabberSession last, since the chat
// controllers and SysCfg were built on it. Its handlers are cleared first so that its destruction
// does not call back into this object.
void TSysLogin::FreeSessionObjects() {
  FreeGlobal(AlbumMgr);
  FreeGlobal(TransPixController);
  FreeGlobal(ClubController);
  FreeGlobal(AlbumController);
  FreeGlobal(ChatController);
  FreeGlobal(BlockController);
  FreeGlobal(SubController);
  FreeGlobal(SysCfg);
  if (JabberSession) {
    JabberSession->OnDisconnected = nullptr;
    JabberSession->OnError = nullptr;
    JabberSession->OnAuthResult = nullptr;
    JabberSession->OnConnected = nullptr;
  }
  FreeGlobal(JabberSession);
}

// ---- session services ----------------------------------------------------------

AnsiString TSysLogin::GetAuthId() const { return ScrambleText(UserId + "|" + Validate); }

AnsiString TSysLogin::AuthUrl(const AnsiString& Url, const AnsiString& AuthId) {
  AnsiString sep;
  size_t scheme = Url.find("://");
  size_t pathStart = scheme == AnsiString::npos ? 0 : scheme + 3;
  size_t lastSlash = Url.rfind('/');
  if (!Url.empty() && Url.back() == '/')
    sep = "&";
  else if (lastSlash != AnsiString::npos && lastSlash >= pathStart && lastSlash + 1 < Url.size())
    sep = "?";
  else
    sep = "/&";
  return Url + sep + "rt=client&auth_id=" + URLEncode(AuthId);
}

bool TSysLogin::OpenAuthUrl(const AnsiString& Url, int ShowOptions) {
  return OpenURL(AuthUrl(Url, GetAuthId()), true, ShowOptions ? ShowOptions : 3, 0, 0);
}

void TSysLogin::CheckUpdate(bool Manual) {
  ManualUpdateCheck = Manual;
  HttpGet->GetXML(ApiUrl("/my/index.php?module=sys&submod=sys&method=check_update&rt=xml" +
                         FillUrlPattern("&product=%s&vid=%s&lumid=%s", {ProductCode, ClientVersion, UserId})),
                  MakeMethod<&TSysLogin::UpdateCheckDone>(this));
}

void TSysLogin::UpdateCheckDone(TObject*, uint8_t Status, TXMLTag* Reply) {
  if (Status == hrsSucceeded && Reply) {
    UpdateCheckRetries = 0;
    auto text = [&](const char16_t* Name) { return Reply->GetBasicText(Name); };
    // A missing or empty field reads as false; "true" in any case and any number except 0 read as
    // true.
    auto boolean = [&](const char16_t* Name) {
      WideString t = Trim(text(Name));
      return WideSameText(t, u"true") || (!t.empty() && StrToIntDef(t, 0) != 0);
    };
    WideString last = text(u"lastver");
    bool newer = boolean(u"newest") || (ManualUpdateCheck && WideCompareText(last, u"09010801") > 0);
    if (newer) {
      bool must = boolean(u"mustupdate");
      WideString whatsNew = text(u"whatsnew");
      DownloadLine = StrToIntDef(text(u"net_type"), 0);
      WideString skip = AppConfig.ReadTextIn(u"Login", u"SkipUpdateBuild", WideString());
      // A version the user chose to skip stays silent until a higher one appears: with skip and
      // last equal the comparison gives 0 and returns. A manual check ignores the choice.
      if (!ManualUpdateCheck && !skip.empty() && !last.empty() && WideCompareText(last, skip) <= 0) return;
      uint8_t mode = !ManualUpdateCheck && must ? 1 : 0;
      if (ShellHost && ShellHost->ShowUpdateNotice(last, mode, whatsNew)) {
        Logout(false);
        EndSession(false);
        size_t n = 0;
        for (TXMLTag* t : *Reply->ChildTags()) {
          // Takes at most as many addresses as the array holds and passes over other tags, so
          // names and addresses stay paired by index. With none found, UpdatePending stays false
          // and no wizard runs.
          if (n == DownloadUrls.size()) break;
          if (!WideSameText(t->Name(), u"down_url")) continue;
          DownloadLineNames[n] = t->GetAttribute(u"name");
          DownloadUrls[n] = t->GetData();
          ++n;
        }
        UpdatePending = n > 0;
      }
    } else if (ManualUpdateCheck && ShellHost) {
      ShellHost->ShowMessageBox(u"您机器上安装的已经是最新版本", mkInformation);
    }
    return;
  }
  if (Status == hrsTimedOut && ManualUpdateCheck && ShellHost) ShellHost->ShowMessageBox(u"检查更新超时", mkWarning);
  // Automatic checks are repeated after the first and second failure; the third raises the count
  // to 3 and stops. A successful reply sets it back to 0.
  if (!ManualUpdateCheck && ++UpdateCheckRetries < 3) CheckUpdate(false);
}

void TSysLogin::RegisterMsgHotkey() {
  if (!SysCfg || !SysCfg->ReadBool(u"hotkey\\enabled") || !OnRegisterHotkey) return;
  WideString atomName = u"FotarinMsgHotkey" + AnsiToWide(UserId);
  ATOM atom = GlobalFindAtomW(atomName.c_str());
  if (!atom) atom = GlobalAddAtomW(atomName.c_str());
  HotkeyAtom = atom;
  // Hotkey ids of an application must lie below 0xC000, while string atoms start there, so the
  // offset is removed: 0xC123 becomes 0x123. An atom of exactly 0xC000 would give 0, which stands
  // for "no hotkey", hence the 100.
  HotkeyId = atom < 0xC000 ? atom : atom - 0xC000;
  if (HotkeyId == 0) HotkeyId = 100;
  uint32_t shortcut = static_cast<uint32_t>(SysCfg->ReadInteger(u"hotkey\\hotkey"));
  // The default has the bits 0x8000 and 0x4000 set and the key 0x5A, which is Ctrl+Alt+Z.
  if (shortcut == 0) shortcut = 0xC05A;
  uint32_t mods = 0;
  if (shortcut & 0x4000) mods |= 0x0002;  // MOD_CONTROL
  if (shortcut & 0x8000) mods |= 0x0001;  // MOD_ALT
  if (shortcut & 0x2000) mods |= 0x0004;  // MOD_SHIFT
  uint32_t vk = shortcut & ~0xE000u;
  if (!OnRegisterHotkey(HotkeyId, mods, vk) && ShellHost)
    ShellHost->ShowTrayBalloon(ProductCaption, u"注册消息热键失败,请在参数设置中选用其它键值.", 5000, bkWarning);
}

void TSysLogin::UnregisterMsgHotkey() {
  if (HotkeyId && OnUnregisterHotkey) OnUnregisterHotkey(HotkeyId);
  HotkeyId = 0;
  if (HotkeyAtom) GlobalDeleteAtom(HotkeyAtom);
  HotkeyAtom = 0;
}

// Returns true for messages that are fully handled here and false for those others should still
// see, such as WM_QUIT and WM_SETTINGCHANGE.
bool TSysLogin::AppWindowHook(TMessage& Message) {
  UINT msg = Message.Msg;
  if (msg == WM_QUIT) {
    // Wakes a WaitLogin that is still waiting when the program is told to quit.
    if (LoginEvent) LoginEvent->SetEvent();
    return false;
  }
  if (msg == WM_SETTINGCHANGE) {
    ReadTimeFormat();
    return false;
  }
  if (msg == WM_TIMER) {
    if (Message.WParam == ReLoginTimerId) {
      NoReLogin = false;
      if (ShellHost) ShellHost->Login(false, true);
      return true;
    }
    if (Message.WParam == AutoAwayTimerId && ShellHost) ShellHost->CheckAutoAway();
    return false;
  }
  if (msg == WM_WTSSESSION_CHANGE_) {
    // Codes 1 and 8 are console connect and unlock; 2 and 7 are console disconnect and lock.
    if (Message.WParam == 1 || Message.WParam == 8) {
      WorkstationLocked = false;
      if (ShellHost) ShellHost->AutoWake();
    } else if (Message.WParam == 2 || Message.WParam == 7) {
      WorkstationLocked = true;
      if (ShellHost) ShellHost->SetAutoAway();
    }
    return false;
  }
  if (msg == WM_HOTKEY_) {
    if (HotkeyId && Message.WParam == HotkeyId && SysCfg && SysCfg->ReadBool(u"hotkey\\enabled")) {
      if (ShellHost) ShellHost->OpenNextMessage();
      return true;
    }
    return false;
  }
  if (msg == WM_RELAY_NOTICES) {
    DrainNotices();
    return true;
  }
  if (msg == WM_RELAY_RESET) {
    // With the flag gone, a later StartLogin runs the relay stage again if web and chat are still
    // up.
    StageFlags &= static_cast<uint8_t>(~sfRelay);
    return true;
  }
  if (msg == WM_RELAY_LOST) {
    StartRelay();
    StageFlags &= static_cast<uint8_t>(~sfRelay);
    return true;
  }
  if (InstanceMessage && msg == InstanceMessage) {
    switch (Message.WParam) {
      case 0:
        if (Message.LParam == 0) {
          if (ShellHost) ShellHost->ShowMainWindow();
        } else if (!IsLoggedIn()) {
          EndSession(false);
        }
        break;
      case 1:
        EndSession(false);
        break;
      case 2:
        if (ShellHost) ShellHost->Login(false, false);
        break;
      case 3:
        if (HGLOBAL h = reinterpret_cast<HGLOBAL>(Message.LParam)) {
          // Bounded by the block's size: the text need not end in a zero.
          if (auto* p = static_cast<const char16_t*>(GlobalLock(h))) {
            // Counts whole characters: a block of 10 bytes gives 5. If no zero is found, the
            // search ends at p + n and the whole block is taken.
            size_t n = GlobalSize(h) / sizeof(char16_t);
            DebugOut(WideString(p, std::find(p, p + n, u'\0')));
            GlobalUnlock(h);
          }
        }
        break;
    }
    return true;
  }
  return false;
}
