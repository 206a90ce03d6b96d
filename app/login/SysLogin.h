// The login and session manager: the account, the service's login reply and
// session values, the shared request facade, the proxy and upload-way
// settings, and the server and usage logs.  This is the part of it that the
// album side calls; the login dialogs, the chat and relay stages come with
// the application shell.
#pragma once

#include <cstdint>
#include <memory>

#include "Pub/HTTPClient.h"
#include "Pub/HttpGet.h"
#include "Pub/XMLTag.h"
#include "Pub/ZNSockets.h"

class TJabberSession;

enum : uint8_t { ltInfo = 0, ltWarn = 1, ltError = 2 };
enum : uint8_t { uwAutomatic = 0, uwFtp = 1, uwHttp = 2 };

inline constexpr const char* ClientVersion = "09010801";
inline constexpr const char* ProductCode = "FTL2008";

class TSysLogin : public TObject {
public:
  TSysLogin();
  ~TSysLogin() override;

  // [Login] UserName, [Server] proxy and upload ways, [Settings] NoServerLog.
  void LoadSettings();

  void SetUserId(const AnsiString& Id);
  void SetJabberId(const AnsiString& Jid);
  void SetChatHost(const AnsiString& Host) { ChatHost = Host; }
  void SetChatPort(const AnsiString& Port) { ChatPort = Port; }
  void SetPassword(const WideString& Pwd) { Password = Pwd; }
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

  bool IsLoggedIn() const { return LoginState == 2; }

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

  AnsiString ChatHost, ChatPort = "80";
  AnsiString UserId;
  AnsiString JabberId;
  WideString Password;
  TZNProxyInfo ProxyInfo;
  uint8_t LoginState = 0;
  WideString NickName;
  int32_t FaceId = 0;
  AnsiString Validate;
  int32_t Level = 0;
  WideString LevelName;
  WideString Description;
  std::unique_ptr<TXMLTag> LoginReply;
  AnsiString AccountName;
  bool NoServerLog = false;
  uint8_t UploadWay = uwAutomatic;
  uint8_t AutoUploadWay = uwAutomatic;
  bool UseIEProxy = false;

  // Hooks of the session parts built elsewhere.
  std::function<void()> OnStartServerCheck;
  std::function<void(TObject*)> OnStateChange;

private:
  std::unique_ptr<THttpGet> HttpGet;
};

// The one login manager (main thread only).
extern TSysLogin* SysLogin;
// The XMPP session of the signed-in user; nil while nobody is signed in.
extern TJabberSession* JabberSession;

// SysLogin's facade, or nil without a login manager.
THttpGet* SessionHttpGet();
// The element texts and attribute values named pass, auth_pass, userpass,
// validate and original_passwd replaced by "***".
WideString MaskSecrets(const WideString& XmlText);
