#include "app/login/SysLogin.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <regex>

#include "JabberCore/JabberSession.h"
#include "Pub/IniFunc.h"
#include "Pub/MD5.h"
#include "Pub/ZNFtp.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumController.h"
#include "albums/model/AlbumRes.h"
#include "albums/model/ClubController.h"
#include "platform/rtl/StrUtils.h"

TSysLogin* SysLogin = nullptr;
TJabberSession* JabberSession = nullptr;

THttpGet* SessionHttpGet() { return SysLogin ? SysLogin->GetHttpGet() : nullptr; }

namespace {

const char* const LogTypeNames[] = {"info", "warn", "error"};

// "host:port" of a proxy URL such as "http://user@p:8080/".
bool ProxyFromUrl(const char* Value, AnsiString& Host, AnsiString& Port) {
  if (!Value || !*Value) return false;
  std::string v = Value;
  size_t scheme = v.find("://");
  if (scheme != std::string::npos) v = v.substr(scheme + 3);
  size_t slash = v.find('/');
  if (slash != std::string::npos) v = v.substr(0, slash);
  size_t at = v.rfind('@');
  if (at != std::string::npos) v = v.substr(at + 1);
  size_t colon = v.rfind(':');
  if (colon == std::string::npos) return false;
  Host = Trim(v.substr(0, colon));
  Port = Trim(v.substr(colon + 1));
  return !Host.empty() && !Port.empty();
}

// A dotted IPv4 address of Host; empty when it has none.
AnsiString DottedAddress(const AnsiString& Host) {
  in_addr a{};
  if (inet_pton(AF_INET, Host.c_str(), &a) == 1) return Host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  if (getaddrinfo(Host.c_str(), nullptr, &hints, &res) != 0 || !res) return AnsiString();
  char buf[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, buf, sizeof buf);
  freeaddrinfo(res);
  return buf;
}

AnsiString SocketDetail(TZNTCPClient* C) {
  if (!C || !C->Socket()) return AnsiString();
  int32_t e = C->Socket()->LastError();
  return e ? ",SockLastErr=" + IntToStrA(e) : AnsiString();
}

}  // namespace

WideString MaskSecrets(const WideString& XmlText) {
  static const std::regex elements(
      "<(pass|auth_pass|userpass|validate|original_passwd)(\\s[^>]*)?>[\\s\\S]*?</\\1\\s*>", std::regex::icase);
  static const std::regex attributes("\\b(pass|auth_pass|userpass|validate|original_passwd)\\s*=\\s*(\"[^\"]*\"|'[^']*')",
                                     std::regex::icase);
  static const std::regex cut("<(pass|auth_pass|userpass|validate|original_passwd)(\\s[^>]*)?>[^<]*$",
                              std::regex::icase);
  std::string s = WideToUtf8(XmlText);
  s = std::regex_replace(s, elements, "<$1$2>***</$1>");
  s = std::regex_replace(s, attributes, "$1=\"***\"");
  // a secret whose closing tag lies beyond the text
  s = std::regex_replace(s, cut, "<$1$2>***");
  return Utf8ToWide(s);
}

TSysLogin::TSysLogin() : LoginReply(std::make_unique<TXMLTag>(u"Fotarin")), HttpGet(std::make_unique<THttpGet>()) {
  GetHttpThreadPool()->SetClientPreparer([this](THTTPClient* Client) {
    TZNProxyInfo p = GetProxyInfo();
    Client->Connection()->Proxy()->SetProxyInfo(p);
  });
  LoadSettings();
}

TSysLogin::~TSysLogin() {
  GetHttpThreadPool()->SetClientPreparer(nullptr);
  if (HttpGet) HttpGet->CancelOwner(this);
}

void TSysLogin::LoadSettings() {
  AnsiString name = AppConfig.ReadStringIn("Login", "UserName", "");
  AccountName = name;
  SetUserId(name);
  UseIEProxy = AppConfig.ReadBoolIn(u"Server", u"UseIEProxy", false);
  TZNProxyInfo p;
  int kind = AppConfig.ReadBoolIn(u"Server", u"Socks5Proxy", false) ? 2 : 0;
  kind = AppConfig.ReadIntegerIn(u"Server", u"ProxyType", kind);
  p.Kind = kind >= 0 && kind <= 2 ? static_cast<uint8_t>(kind) : 0;
  p.Host = AppConfig.ReadStringIn("Server", "ProxyHost", "");
  p.Port = AppConfig.ReadStringIn("Server", "ProxyPort", "");
  p.User = AppConfig.ReadStringIn("Server", "ProxyUser", "");
  p.Password = AppConfig.ReadStringIn("Server", "ProxyPwd", "");
  p.Domain = AppConfig.ReadStringIn("Server", "ProxyDomain", "");
  SetProxyInfo(p);
  UploadWay = static_cast<uint8_t>(AppConfig.ReadIntegerIn(u"Server", u"UploadWay", 0));
  AutoUploadWay = static_cast<uint8_t>(AppConfig.ReadIntegerIn(u"Server", u"AutoUploadWay", 0));
  NoServerLog = AppConfig.ReadBoolIn(u"Settings", u"NoServerLog", false);
}

void TSysLogin::SetUserId(const AnsiString& Id) {
  if (AccountName.empty()) AccountName = Id;
  UserId = Id;
  if (JabberSession) JabberSession->SetUserName(AnsiToWide(Id));
  if (AlbumController) AlbumController->SetUserId(Id);
  if (ClubController) ClubController->SetUserId(Id);
}

void TSysLogin::SetJabberId(const AnsiString& Jid) {
  JabberId = Jid;
  if (Jid.empty()) return;
  size_t at = Jid.find('@');
  ChatHost = at == AnsiString::npos ? AnsiString() : Jid.substr(at + 1);
  SetUserId(Jid.substr(0, at));
}

void TSysLogin::SetNickName(const WideString& Nick) {
  NickName = Nick;
  if (JabberSession) JabberSession->SetNickName(Nick);
}

void TSysLogin::SetFaceId(int32_t Face) {
  FaceId = Face;
  if (JabberSession) JabberSession->SetFaceID(Face);
}

void TSysLogin::SetDescription(const WideString& Text) {
  Description = Text;
  if (JabberSession) JabberSession->SetDescription(Text);
}

void TSysLogin::SetUploadWay(uint8_t Way) {
  if (Way == UploadWay) return;
  UploadWay = Way;
  if (Way == uwAutomatic && OnStartServerCheck) OnStartServerCheck();
}

void TSysLogin::SetAutoUploadWay(uint8_t Way) {
  if (Way == AutoUploadWay) return;
  AutoUploadWay = Way;
  AppConfig.WriteIntegerIn(u"Server", u"AutoUploadWay", Way);
}

void TSysLogin::SetLoginState(uint8_t State) {
  LoginState = State;
  if (OnStateChange) OnStateChange(this);
}

std::vector<WideString> TSysLogin::WebLoginParams(const AnsiString& WorkModeName) const {
  UTF8String pwd = WideToUtf8(Password);
  WideString hash = pwd.empty() ? WideString() : AnsiToWide(MD5HexOfBuffer(pwd.data(), pwd.size()));
  return {u"Fotarin", u"userid",  AnsiToWide(UserId),       u"userpass", hash,
          u"version", AnsiToWide(ClientVersion), u"mode", AnsiToWide(WorkModeName), u"product",
          AnsiToWide(ProductCode), u"register_id", WideString()};
}

int32_t TSysLogin::ApplyLoginReply(const TXMLTag* Reply) {
  if (!Reply) return -1;
  LoginReply = TXMLTag::CreateCopy(Reply);
  auto text = [&](const char16_t* Name) { return Reply->GetBasicText(Name); };
  AnsiString lumid = WideToAnsi(text(u"lumid"));
  if (!lumid.empty()) SetUserId(lumid);
  SetJabberId(WideToAnsi(text(u"jabber_id")));
  if (ChatPort == "80") {
    AnsiString port = WideToAnsi(text(u"jabber_port"));
    if (!port.empty()) SetChatPort(port);
  }
  SetValidate(WideToAnsi(text(u"validate")));
  SetFaceId(StrToIntDef(text(u"face_id"), 0));
  SetNickName(text(u"nick"));
  SetLevel(StrToIntDef(text(u"level"), 0));
  SetLevelName(text(u"level_name"));
  SetDescription(text(u"desc"));
  int32_t code = StrToIntDef(text(u"errorcode"), 0);
  if (WideSameText(text(u"user_type"), u"guest")) SetPassword(text(u"original_passwd"));
  return code;
}

THTTPClient* TSysLogin::CreateHttpClient() {
  auto* c = new THTTPClient();
  c->SetAutoReferer(false);
  c->Connection()->Proxy()->SetProxyInfo(GetProxyInfo());
  return c;
}

TZNProxyInfo TSysLogin::GetProxyInfo() const {
  if (!UseIEProxy) return ProxyInfo;
  TZNProxyInfo p;
  if (ProxyFromUrl(std::getenv("https_proxy"), p.Host, p.Port) ||
      ProxyFromUrl(std::getenv("HTTPS_PROXY"), p.Host, p.Port)) {
    p.Kind = 1;
    return p;
  }
  for (const char* name : {"all_proxy", "ALL_PROXY"}) {
    const char* v = std::getenv(name);
    if (v && std::strncmp(v, "socks", 5) == 0 && ProxyFromUrl(v, p.Host, p.Port)) {
      p.Kind = 2;
      return p;
    }
  }
  return TZNProxyInfo();
}

bool TSysLogin::SendServerLog(int32_t ServerType, int32_t ModuleType, uint8_t LogType, const WideString& Text,
                              const AnsiString& Port, const AnsiString& Host, int32_t SubmodType) {
  if (NoServerLog || Host.empty() || !HttpGet) return false;
  AnsiString host = DottedAddress(Host);
  if (host.empty()) host = Host;
  if (!Port.empty()) host += ":" + Port;
  AnsiString url = "http://" + ServiceAdminHost() +
                   FillUrlPattern("/service/server_logs.php?server_type=%d&module_type=%d&submod_type=%d&host=%s"
                                  "&lumid=%s&ip=%s&logs_type=%s&ver_id=%s",
                                  {ServerType, ModuleType, SubmodType, host, UserId, "",
                                   LogTypeNames[LogType > 2 ? 2 : LogType], ClientVersion});
  AnsiString body = "server_logs=";
  EscapeAmpersands(MaskSecrets(Text), true, body);
  HttpGet->RequestXML(url, body, {});
  return true;
}

bool TSysLogin::LogConnectionError(int32_t ServerType, int32_t ModuleType, uint8_t LogType, const WideString& Text,
                                   TObject* Client, int32_t SubmodType) {
  AnsiString host, port, detail;
  if (auto* task = dynamic_cast<THttpTask*>(Client)) Client = task->Client;
  if (auto* http = dynamic_cast<THTTPClient*>(Client)) {
    host = http->Connection()->Host();
    port = http->Connection()->Port();
    detail = ",Http Code=" + IntToStrA(http->StatusCode) + SocketDetail(http->Connection());
  } else if (auto* ftp = dynamic_cast<TFtpClient*>(Client)) {
    host = ftp->Control()->Host();
    port = ftp->Control()->Port();
    AnsiString cmd = ftp->LastCommand;
    if (SameText(cmd.substr(0, 4), "PASS")) cmd = "PASS ***";
    detail = ",ZPS Cmd=" + cmd + ",ZPS ErrorText=" + IntToStrA(ftp->LastReplyCode) + SocketDetail(ftp->Control());
  } else if (auto* tcp = dynamic_cast<TZNTCPClient*>(Client)) {
    host = tcp->Host();
    port = tcp->Port();
    detail = SocketDetail(tcp);
  } else if (auto* session = dynamic_cast<TCustomSession*>(Client)) {
    host = session->Server();
    port = session->Port;
  }
  if (host.empty()) return false;
  return SendServerLog(ServerType, ModuleType, LogType, Text + AnsiToWide(detail), port, host, SubmodType);
}

bool TSysLogin::LogXmlError(int32_t ServerType, int32_t ModuleType, uint8_t LogType, const WideString& Text,
                            const TXMLTag* Reply, TObject* Task, int32_t SubmodType) {
  WideString detail;
  auto* xmlTask = dynamic_cast<THttpGetXMLTask*>(Task);
  auto* body = xmlTask ? dynamic_cast<TStringStream*>(xmlTask->Stream) : nullptr;
  if (body && !body->DataString().empty()) {
    WideString got = MaskSecrets(Utf8ToWide(body->DataString()));
    detail = u",XMLStr=" + got.substr(0, 100) + u".." + (got.size() > 100 ? got.substr(got.size() - 100) : got);
  } else if (Reply) {
    WideString xml = MaskSecrets(Reply->GetXML());
    detail = u",XML=" + xml.substr(0, 100) + u",Root=" + MaskSecrets(Reply->GetData());
  }
  return LogConnectionError(ServerType, ModuleType, LogType, Text + detail, Task, SubmodType);
}

void TSysLogin::SendSoftwareLog(int32_t ModuleType, const AnsiString& Version) {
  if (!HttpGet) return;
  HttpGet->GetXML("http://" + ServiceAdminHost() +
                      FillUrlPattern("/service/software.php?module_type=%d&lumid=%s&ver_id=%s",
                                     {ModuleType, UserId, Version.empty() ? AnsiString(ClientVersion) : Version}),
                  {});
}
