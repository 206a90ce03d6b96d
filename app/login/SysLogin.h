// The login and session manager: the account, the service's login reply and
// session values, the shared request facade, the proxy and upload-way
// settings, the server and usage logs, the three login stages (web, chat,
// relay), the session's controllers, ftl:// links and the DDE server.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "Pub/HTTPClient.h"
#include "Pub/HttpGet.h"
#include "Pub/XMLTag.h"
#include "Pub/ZNClasses.h"
#include "Pub/ZNSockets.h"
#include "app/ui/UpdMain.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/win/Messages.h"

class TJabberSession;
class TDdeItem;
class TZNSInitThread;
class TZNSReleaseThread;
struct TCommConfig;
struct TCommNoticeRecord;

enum : uint8_t { ltInfo = 0, ltWarn = 1, ltError = 2 };
enum : uint8_t { uwAutomatic = 0, uwFtp = 1, uwHttp = 2 };
enum : uint8_t { wmStandard = 0, wmStickwise = 1, wmGuest = 2 };
enum : uint8_t { lsIdle = 0, lsLoggingIn = 1, lsLoggedIn = 2 };
// StageFlags bits.
enum : uint8_t { sfWeb = 1, sfChat = 2, sfRelay = 4 };
// Timers of the application window.
enum : UINT_PTR { ReLoginTimerId = 102, AutoAwayTimerId = 103 };
// Application messages of the relay.
enum : UINT { WM_RELAY_NOTICES = 10033, WM_RELAY_RESET = 10034, WM_RELAY_LOST = 10035 };

inline constexpr const char* ClientVersion = "09010801";
inline constexpr const char* ProductCode = "FTL2008";

class TSysLogin : public TObject {
public:
  TSysLogin();
  ~TSysLogin() override;

  // [Login] account and flags, [Server] hosts, proxy and upload ways,
  // [Settings] NoServerLog.
  void LoadSettings();
  void SaveSettings();
  // The proxy of [Server] as it is stored (ProxyPwd protected).
  static TZNProxyInfo ReadServerProxy();

  // HKCU Software\Fotarin\Login: GuestId, and the login counter "times".
  void SaveGuestId(const AnsiString& Id);
  void IncLoginTimes();
  // HKLM Software\Fotarin\Setup InstallId; empty when missing.
  AnsiString ReadInstallId() const;
  // The desktop's autostart entry (Fotarin.desktop in the user's autostart
  // folder) starting the program with -StartPanel, written or removed.
  void SetWithWindowsStart(bool On);
  // The autostart entry's file.
  static WideString AutostartFile();

  // The key of the saved passwords ([Server] PasswordKey, 19 characters by
  // default) and the byte that scrambles ZNSHost1-3 ([Server] HostIdXor).
  static AnsiString PasswordKey();
  static uint8_t HostIdXor();
  // A secret as it is kept in the ini file (AES, hex) and back; a stored
  // value that is not such hex text is taken as it stands.
  static AnsiString ProtectText(const AnsiString& Plain);
  static AnsiString UnprotectText(const AnsiString& Stored);

  void SetUserId(const AnsiString& Id);
  void SetJabberId(const AnsiString& Jid);
  void SetChatHost(const AnsiString& Host) { ChatHost = Host; }
  void SetChatPort(const AnsiString& Port) { ChatPort = Port; }
  // The chat session's password follows.
  void SetPassword(const WideString& Pwd);
  void SetValidate(const AnsiString& Value) { Validate = Value; }
  void SetNickName(const WideString& Nick);
  void SetFaceId(int32_t Face);
  void SetDescription(const WideString& Text);
  void SetLevel(int32_t Value) { Level = Value; }
  void SetLevelName(const WideString& Value) { LevelName = Value; }
  void SetProxyInfo(const TZNProxyInfo& Info) { ProxyInfo = Info; }
  void SetUseIEProxy(bool Value) { UseIEProxy = Value; }
  // 0 starts the upload server check (the transfer engine hooks it).
  void SetUploadWay(uint8_t Way);
  // Written to [Server] AutoUploadWay at once.
  void SetAutoUploadWay(uint8_t Way);
  void SetLoginState(uint8_t State);
  // Leaving the guest mode clears the password.
  void SetWorkMode(uint8_t Mode);

  bool IsLoggedIn() const { return LoginState == lsLoggedIn; }
  bool IsSessionReady() const { return IsLoggedIn() && (StageFlags & 7) == 7; }
  bool IsGuest() const { return WorkMode == wmGuest; }
  bool IsMainFormMode() const { return WorkMode == wmStandard || WorkMode == wmGuest; }
  bool HasCredentials() const { return !UserId.empty() && !Password.empty() && !JabberId.empty(); }
  AnsiString GetWorkModeName() const;

  // ---- login stages ----
  void StartLogin();
  // 0 ended, 1 timed out, 2 the application is ending.
  int WaitLogin();
  void WebLogin();
  void WebLoginDone(THttpTask* Task, uint8_t Status, TXMLTag* Reply);
  void LoginResult(int Stage, int Code);
  void CreateSessionObjects();
  void ConnectChat();
  void AfterLogin();
  void CancelLogin();
  void Logout(bool Fatal);
  void EndSession(bool AReLogin);
  void CloseAllForms(bool KeepMain);
  void SetAutoAway(bool On);
  void SetAwayTimerInterval(uint32_t Ms);
  void FreeSessionObjects();
  // The path of the service's API host with the scheme the host setting
  // names (http unless it says https).
  static AnsiString ApiUrl(const AnsiString& Path);

  // ---- session services ----
  // Waits 10 ms for the instance mutex; true (SecondInstance) when another
  // instance holds it, which is then told through OnSignalInstance.
  bool SignalRunningInstance();
  void RegisterMsgHotkey();
  void UnregisterMsgHotkey();
  AnsiString GetAuthId() const;
  // Url with "rt=client&auth_id=" and the auth id, opened in the browser.
  bool OpenAuthUrl(const AnsiString& Url, int ShowOptions = 0);
  static AnsiString AuthUrl(const AnsiString& Url, const AnsiString& AuthId);
  void StartServerCheck();
  // The update check (Manual: asked for by the user) and its answer.
  void CheckUpdate(bool Manual);
  void UpdateCheckDone(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  // The hook of the application window; true when it handled the message.
  bool AppWindowHook(TMessage& Message);
  // The time picture of the user's locale into LongTimeFormat.
  static void ReadTimeFormat();
  // The instance message to the other instances' windows (OnSignalInstance's
  // default).
  static void BroadcastInstanceMessage(UINT Msg, WPARAM WParam, LPARAM LParam);

  // ---- the accepted update ----
  // What the update wizard gets: the six lines, the preferred one, the
  // proxy and the key of [Server], the program's folder.
  TPendingUpdate PendingUpdate() const;
  // With an accepted update: the instance mutex released, the wizard shown
  // and the checked installer started (OnRunPendingUpdate's default).
  void RunPendingUpdate();

  // ---- relay ----
  void StartRelay();
  void StopRelay();
  void FillCommConfig(TCommConfig& Config) const;
  void RelayStarted(TZNSInitThread* Thread);
  // The queued notices, oldest first (message 10033).
  void DrainNotices();
  void DispatchCommNotice(const TCommNoticeRecord& Notice);

  // ---- links ----
  void OpenFtlLink(const WideString& Url);
  void StartDdeServer(const AnsiString& Id);
  void StopDdeServer();
  void WebLinkPoked(TDdeItem* Item);

  // The body of the web login request (standard and Stickwise modes).
  std::vector<WideString> WebLoginParams(const AnsiString& WorkModeName) const;
  // Reads the keys of a successful login reply into the session and keeps a
  // copy of it; the reply's errorcode (0 when missing or not a number).
  int32_t ApplyLoginReply(const TXMLTag* Reply);

  THttpGet* GetHttpGet() { return HttpGet.get(); }
  // A new client with automatic Referer off and the current proxy; the
  // caller frees it.
  THTTPClient* CreateHttpClient();
  // With UseIEProxy the desktop's proxy (https_proxy, else a socks
  // all_proxy, from the environment), else a copy of ProxyInfo.
  TZNProxyInfo GetProxyInfo() const;

  bool SendServerLog(int32_t ServerType, int32_t ModuleType, uint8_t LogType, const WideString& Text,
                     const AnsiString& Port, const AnsiString& Host, int32_t SubmodType);
  // Host and port (and the details the client knows) of the failing
  // connection are added to Text.
  bool LogConnectionError(int32_t ServerType, int32_t ModuleType, uint8_t LogType, const WideString& Text,
                          TObject* Client, int32_t SubmodType);
  // An excerpt of the reply is added, with its secrets masked.
  bool LogXmlError(int32_t ServerType, int32_t ModuleType, uint8_t LogType, const WideString& Text,
                   const TXMLTag* Reply, TObject* Task, int32_t SubmodType);
  void SendSoftwareLog(int32_t ModuleType, const AnsiString& Version = ClientVersion);

  AnsiString RelayHost;
  AnsiString ChatHost, ChatPort = "80";
  AnsiString RelayPort = "8891";
  AnsiString UserId;
  AnsiString JabberId;
  WideString Password;
  TZNProxyInfo ProxyInfo;
  std::unique_ptr<TEvent> LoginEvent;
  std::function<void(int Stage, int Code)> OnLoginResult;
  uint32_t LoginTimeout = 20000;
  uint8_t LoginState = lsIdle;
  bool OnlyOneInstance = false;
  WideString NickName;
  int32_t FaceId = 0;
  bool WithWindowsStart = false;
  bool AutoLogin = false;
  bool ReLogin = false;
  bool NoReLogin = false;
  bool ApplySettingsPending = true;
  bool RelayStarting = false;
  bool WebLoggedIn = false;
  bool ManualUpdateCheck = false;
  uint32_t WrongPasswordCount = 0;
  uint32_t UpdateCheckRetries = 0;
  uint32_t HotkeyId = 0;
  uint16_t HotkeyAtom = 0;
  bool SessionNotifyRegistered = false;
  AnsiString Validate;
  bool WorkstationLocked = false;
  uint8_t WorkMode = wmStandard;
  bool SaveLoginMode = false;
  bool SecondInstance = false;
  std::function<void(TObject*)> OnStateChange;
  bool LoginInvisible = false;
  std::unique_ptr<TThreadedQueue> NoticeQueue;
  std::array<int32_t, 3> RelayHostIds{};
  int32_t Level = 0;
  WideString LevelName;
  int32_t LoginTimes = 0;
  TDdeItem* WebLinkItem = nullptr;
  bool StartUrlPending = false;
  // The link to open after the first login (the first program parameter).
  WideString StartUrl;
  WideString Description;
  std::unique_ptr<TXMLTag> LoginReply;
  bool AutoAway = false;
  uint32_t AutoAwayInterval = 0;
  AnsiString AccountName;
  bool UpdatePending = false;
  int32_t DownloadLine = 0;
  std::array<WideString, 6> DownloadLineNames;
  std::array<WideString, 6> DownloadUrls;
  bool NoServerLog = false;
  uint8_t UploadWay = uwAutomatic;
  uint8_t AutoUploadWay = uwAutomatic;
  bool UseIEProxy = false;
  uint8_t StageFlags = 0;

  // Hooks of the session parts built elsewhere.
  std::function<void()> OnStartServerCheck;
  // Broadcast of the instance message to the other instances (Msg, WParam,
  // LParam); BroadcastInstanceMessage by default.
  std::function<void(UINT, WPARAM, LPARAM)> OnSignalInstance;
  // The message hot key on the application window (id, modifiers, key);
  // false when it is taken.  RegisterHotKey and UnregisterHotKey by default.
  std::function<bool(uint32_t, uint32_t, uint32_t)> OnRegisterHotkey;
  std::function<void(uint32_t)> OnUnregisterHotkey;
  // The accepted update, run when the manager goes; RunPendingUpdate by
  // default.
  std::function<void()> OnRunPendingUpdate;

  // The guest login's request body.
  std::vector<WideString> GuestLoginParams() const;
  // The guest login's register_id: the scrambled "-1|" and install id.
  AnsiString GetRegisterId() const;
  // The away timer at the manager's normal interval.
  void StartAwayTimer();

private:
  void WebLoginReply(TObject* Sender, uint8_t Status, TXMLTag* Reply);
  void SessionConnected();
  void SessionDisconnected();
  void SessionError(int Code);
  void UserSettingsLoaded(uint8_t Kind);
  void UserSettingsChanged(uint8_t Kind);
  void ApplyUserSettings();
  void WebLogout();
  void DisconnectChat();
  void ShowLoginError(const WideString& Text);
  void EndAttempt();
  void RestartAwayTimer();
  void FreeRelayThreads();

  std::unique_ptr<THttpGet> HttpGet;
  TZNSInitThread* InitThread = nullptr;
  TZNSReleaseThread* ReleaseThread = nullptr;
};

// The one login manager (main thread only).
extern TSysLogin* SysLogin;
// The login dialog while it exists; its box shows the login errors.
class TCustomForm;
extern TCustomForm* LoginForm;
// The XMPP session of the signed-in user; nil while nobody is signed in.
extern TJabberSession* JabberSession;

// True while netrelay has been started and not stopped.
extern std::atomic<bool> RelayRunning;

// The registered message "Fotarin" and the instance mutex, made once.
UINT RegisterInstanceMessage();
void ReleaseInstanceMutex();

// Path on a host setting: "http://" before it unless the setting names its
// scheme (http or https) itself.
AnsiString HostUrl(AnsiString Host, const AnsiString& Path);

// SysLogin's facade, or nil without a login manager.
THttpGet* SessionHttpGet();
// The element texts and attribute values named pass, auth_pass, userpass,
// oldpass, newpass, validate and original_passwd, and the values of passwd
// and password parameters of addresses, replaced by "***".
WideString MaskSecrets(const WideString& XmlText);
