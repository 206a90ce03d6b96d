/*
 * Keeps the account, its password, the work mode and the connection settings, and carries them
 * between the settings file, the registry, the login server's reply and the running sessions.
 * LoadSettings and SaveSettings mirror each other, so a change to a stored format has to be made
 * in both. Setters such as SetUserId and SetPassword update the member and then whichever of the
 * chat session and the controllers exists; ApplyLoginReply feeds a server reply through them.
 * LogXmlError builds on LogConnectionError, which ends in SendServerLog, where the text is masked
 * and posted.
 */
#include "app/login/SysLogin.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <regex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "JabberCore/JabberSession.h"
#include "Pub/IniFunc.h"
#include "Pub/MD5.h"
#include "Pub/RC4Crypt.h"
#include "Pub/WideFileFunc.h"
#include "app/login/ShellHost.h"
#include "im/AES.h"
#include "platform/rtl/WinCrypt.h"
#include "platform/win/Registry.h"
#include "platform/vcl/Forms.h"
#include "Pub/ZNFtp.h"
#include "Pub/ZNUtils.h"
#include "albums/model/AlbumController.h"
#include "albums/model/AlbumRes.h"
#include "albums/model/ClubController.h"
#include "platform/rtl/StrUtils.h"

TSysLogin* SysLogin = nullptr;
TJabberSession* JabberSession = nullptr;
IShellHost* ShellHost = nullptr;
TCustomForm* LoginForm = nullptr;

THttpGet* SessionHttpGet() { return SysLogin ? SysLogin->GetHttpGet() : nullptr; }

namespace {

// Indexed by LogType; SendServerLog treats a larger value as 2, so 7 is reported as "error".
const char* const LogTypeNames[] = {"info", "warn", "error"};

AnsiString ServiceRelayHost() { return "zns.snapora.com"; }
AnsiString ServiceChatHost() { return "zis.snapora.com"; }

// "host:port" of a proxy URL such as "http://user@p:8080/".
bool ProxyFromUrl(const char* Value, AnsiString& Host, AnsiString& Port) {
  // The example is cut down step by step: "user@p:8080/" without the scheme, "user@p:8080" without
  // the path, "p:8080" without the user, then host "p" and port "8080".
  if (!Value || !*Value) return false;
  std::string v = Value;
  size_t scheme = v.find("://");
  if (scheme != std::string::npos) v = v.substr(scheme + 3);
  size_t slash = v.find('/');
  if (slash != std::string::npos) v = v.substr(0, slash);
  // The last "@" is the separator, so one inside the password does no harm.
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
  // An address that is already dotted is returned as it stands, without a name lookup.
  if (inet_pton(AF_INET, Host.c_str(), &a) == 1) return Host;
  addrinfo hints{};
  // Only IPv4 results are asked for, which is what makes the cast to sockaddr_in below valid.
  hints.ai_family = AF_INET;
  addrinfo* res = nullptr;
  // The lookup blocks the calling thread until the resolver answers or gives up.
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
  // The closing tag must repeat the opening name, and the match stops at the first such tag, so
  // text between two secrets survives. <pass>abc</pass> becomes <pass>***</pass>, with any
  // attributes kept.
  static const std::regex elements(
      "<(pass|auth_pass|userpass|oldpass|newpass|validate|original_passwd)(\\s[^>]*)?>[\\s\\S]*?</\\1\\s*>", std::regex::icase);
  // Either kind of quote is accepted, but the result has double quotes: pass='abc' becomes
  // pass="***".
  static const std::regex attributes("\\b(pass|auth_pass|userpass|oldpass|newpass|validate|original_passwd)\\s*=\\s*(\"[^\"]*\"|'[^']*')",
                                     std::regex::icase);
  static const std::regex cut("<(pass|auth_pass|userpass|oldpass|newpass|validate|original_passwd)(\\s[^>]*)?>[^<]*$",
                              std::regex::icase);
  std::string s = WideToUtf8(XmlText);
  s = std::regex_replace(s, elements, "<$1$2>***</$1>");
  s = std::regex_replace(s, attributes, "$1=\"***\"");
  // a secret whose closing tag lies beyond the text
  s = std::regex_replace(s, cut, "<$1$2>***");
  // the purchase password travels in an address
  static const std::regex query("([?&](passwd|password)=)[^&#\\s\"<]*", std::regex::icase);
  // Only the value up to the next delimiter goes: "?passwd=abc&x=1" becomes "?passwd=***&x=1".
  s = std::regex_replace(s, query, "$1***");
  return Utf8ToWide(s);
}

void TSysLogin::SetPassword(const WideString& Pwd) {
  Password = Pwd;
  if (JabberSession) JabberSession->SetPassword(Pwd);
}

void TSysLogin::LoadSettings() {
  // [Login]
  AnsiString name = AppConfig.ReadStringIn("Login", "UserName", "");
  // Set directly, because SetUserId fills AccountName only while it is empty and would otherwise
  // keep an earlier name.
  AccountName = name;
  SetUserId(name);
  AnsiString stored = AppConfig.ReadStringIn("Login", "Password", "");
  AnsiString pwd;
  // The type tells how SaveSettings stored the text: 1 for RC4, 2 for AES. Any other value, or a
  // missing key, takes the text as the plain password.
  switch (AppConfig.ReadIntegerIn(u"Login", u"PwdCryptType", 0)) {
    case 1:
      pwd = CryptRC4Text(stored, PasswordKey(), false, PROV_RSA_FULL, true);
      break;
    case 2:
      try {
        pwd = AESDecryptString(stored, PasswordKey(), true, true);
      } catch (const Exception&) {
        pwd.clear();  // not ours: the login then fails as a wrong password
      }
      break;
    default:
      pwd = stored;
  }
  SetPassword(AnsiToWide(pwd));
  AutoLogin = AppConfig.ReadBoolIn(u"Login", u"AutoLogin", false);
  LoginInvisible = AppConfig.ReadBoolIn(u"Login", u"LoginInVisible", false);
  SaveLoginMode = AppConfig.ReadBoolIn(u"Login", u"SaveLoginMode", false);
  SetWorkMode(static_cast<uint8_t>(AppConfig.ReadIntegerIn(u"Login", u"LoginModule", 0)));
  OnlyOneInstance = AppConfig.ReadBoolIn(u"Login", u"OnlyOneInstance", false);
  // From here on AutoLogin is true only together with a password: without AutoLogin the member is
  // emptied, and with an empty password AutoLogin is switched off.
  if (!AutoLogin)
    Password.clear();
  else if (Password.empty())
    AutoLogin = false;
  // [Server]
  static const char16_t* const hostKeys[] = {u"ZNSHost1", u"ZNSHost2", u"ZNSHost3"};
  // The ids are stored XORed with HostIdXor, and SaveSettings applies the same value again. With
  // the default 0x5A a missing key reads as 0 ^ 0x5A = 0x5A and is written back as 0.
  for (size_t i = 0; i < 3; ++i)
    RelayHostIds[i] = AppConfig.ReadIntegerIn(u"Server", hostKeys[i], 0) ^ HostIdXor();
  RelayHost = AppConfig.ReadStringIn("Server", "ZNSHost", ServiceRelayHost());
  RelayPort = AppConfig.ReadStringIn("Server", "ZNSPort", "8891");
  UseIEProxy = AppConfig.ReadBoolIn(u"Server", u"UseIEProxy", false);
  SetProxyInfo(ReadServerProxy());
  SetChatHost(AppConfig.ReadStringIn("Server", "ZISHost", ServiceChatHost()));
  SetChatPort(AppConfig.ReadStringIn("Server", "ZISPort", "80"));
  UploadWay = static_cast<uint8_t>(AppConfig.ReadIntegerIn(u"Server", u"UploadWay", 0));
  AutoUploadWay = static_cast<uint8_t>(AppConfig.ReadIntegerIn(u"Server", u"AutoUploadWay", 0));
  // [Settings]
  NoServerLog = AppConfig.ReadBoolIn(u"Settings", u"NoServerLog", false);
}

TZNProxyInfo TSysLogin::ReadServerProxy() {
  TZNProxyInfo p;
  // Socks5Proxy only supplies the default and counts only while ProxyType is absent.
  int kind = AppConfig.ReadBoolIn(u"Server", u"Socks5Proxy", false) ? 2 : 0;
  kind = AppConfig.ReadIntegerIn(u"Server", u"ProxyType", kind);
  // A kind outside 0 to 2 means no proxy.
  p.Kind = kind >= 0 && kind <= 2 ? static_cast<uint8_t>(kind) : 0;
  p.Host = AppConfig.ReadStringIn("Server", "ProxyHost", "");
  p.Port = AppConfig.ReadStringIn("Server", "ProxyPort", "");
  p.User = AppConfig.ReadStringIn("Server", "ProxyUser", "");
  p.Password = UnprotectText(AppConfig.ReadStringIn("Server", "ProxyPwd", ""));
  p.Domain = AppConfig.ReadStringIn("Server", "ProxyDomain", "");
  return p;
}

void TSysLogin::SaveSettings() {
  // The writes go one by one, so an exception leaves the earlier keys written and the later ones
  // untouched; it is passed to the application's handler and does not reach the caller.
  try {
    AppConfig.WriteBoolIn(u"Login", u"AutoLogin", AutoLogin);
    AppConfig.WriteBoolIn(u"Login", u"LoginInVisible", LoginInvisible);
    AppConfig.WriteBoolIn(u"Login", u"SaveLoginMode", SaveLoginMode);
    // While the mode is not to be remembered, the stored value is left as it was.
    if (SaveLoginMode) AppConfig.WriteIntegerIn(u"Login", u"LoginModule", WorkMode);
    AppConfig.WriteBoolIn(u"Login", u"OnlyOneInstance", OnlyOneInstance);
    // A guest's id and password stay out of the file, so the account stored there survives a guest
    // session.
    if (WorkMode != wmGuest) {
      AppConfig.WriteStringIn("Login", "UserName", UserId);
      if (AutoLogin) {
        AnsiString plain = WideToAnsi(Password);
        AnsiString rc4 = Trim(CryptRC4Text(plain, PasswordKey(), true, PROV_RSA_FULL, true));
        // RC4 is tried first, and AES takes over when it yields nothing. PwdCryptType must always
        // match the text written beside it, or LoadSettings decodes it the wrong way.
        if (!rc4.empty()) {
          AppConfig.WriteIntegerIn(u"Login", u"PwdCryptType", 1);
          AppConfig.WriteStringIn("Login", "Password", rc4);
        } else {
          AppConfig.WriteIntegerIn(u"Login", u"PwdCryptType", 2);
          AppConfig.WriteStringIn("Login", "Password", AESEncryptString(plain, PasswordKey(), true));
        }
      } else {
        // Not remembered any more: nothing of it stays in the file.
        AppConfig.DeleteKeyIn(u"Login", u"Password");
        AppConfig.DeleteKeyIn(u"Login", u"PwdCryptType");
      }
    }
    static const char16_t* const hostKeys[] = {u"ZNSHost1", u"ZNSHost2", u"ZNSHost3"};
    for (size_t i = 0; i < RelayHostIds.size(); ++i)
      AppConfig.WriteIntegerIn(u"Server", hostKeys[i], RelayHostIds[i] ^ HostIdXor());
    AppConfig.WriteBoolIn(u"Server", u"UseIEProxy", UseIEProxy);
    TZNProxyInfo p = GetProxyInfo();
    AppConfig.WriteIntegerIn(u"Server", u"ProxyType", p.Kind);
    AppConfig.WriteStringIn("Server", "ProxyHost", p.Host);
    AppConfig.WriteStringIn("Server", "ProxyPort", p.Port);
    AppConfig.WriteStringIn("Server", "ProxyUser", p.User);
    AppConfig.WriteStringIn("Server", "ProxyPwd", ProtectText(p.Password));
    AppConfig.WriteStringIn("Server", "ProxyDomain", p.Domain);
    // AutoUploadWay is not among these keys; SetAutoUploadWay writes it as soon as it changes.
    AppConfig.WriteIntegerIn(u"Server", u"UploadWay", UploadWay);
  } catch (const Exception&) {
    if (Application) Application->HandleException(this);
  }
}

// Used for the account password and the proxy password, both when writing and when reading. If the
// key changes in between, the texts already stored can no longer be decrypted.
AnsiString TSysLogin::PasswordKey() {
  AnsiString key = AppConfig.ReadStringIn("Server", "PasswordKey", "");
  return key.empty() ? AnsiString("Fotarin@Snapora2009") : key;
}

uint8_t TSysLogin::HostIdXor() {
  // Only the low byte counts: 0x15A gives 0x5A.
  return static_cast<uint8_t>(AppConfig.ReadIntegerIn(u"Server", u"HostIdXor", 0x5A) & 0xFF);
}

AnsiString TSysLogin::ProtectText(const AnsiString& Plain) {
  return Plain.empty() ? AnsiString() : AESEncryptString(Plain, PasswordKey(), true);
}

// Tells a protected text from a plain one by its form alone, so a proxy password entered in the
// file by hand is still accepted.
AnsiString TSysLogin::UnprotectText(const AnsiString& Stored) {
  // Ours: hex of a 4-byte length and whole 16-byte blocks that hold it.
  size_t n = Stored.size();
  // The shortest protected text has 2 * (4 + 16) = 40 hex digits. The digits are checked here, so
  // the number parsing below cannot throw.
  bool hex = n >= 2 * (4 + 16) && n % 2 == 0 &&
             Stored.find_first_not_of("0123456789abcdefABCDEF") == AnsiString::npos && (n / 2 - 4) % 16 == 0;
  if (hex) {
    auto byte = [&](size_t i) { return static_cast<uint32_t>(std::stoul(Stored.substr(2 * i, 2), nullptr, 16)); };
    // The length is stored with its lowest byte first: 05 00 00 00 means 5.
    uint32_t len = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    size_t cipher = n / 2 - 4;
    // The length must need exactly the blocks present. For 5 with one block, 5 <= 16 and 5 + 16 >
    // 16 hold; for 5 with two blocks, 21 > 32 fails and the text counts as plain.
    if (len > 0 && len <= cipher && len + 16 > cipher) {
      try {
        AnsiString plain = AESDecryptString(Stored, PasswordKey(), true, false);
        // Drops the padding of the last block.
        return plain.substr(0, len);
      } catch (const Exception&) {
      }
    }
  }
  // Also reached when decryption raised: the stored text is then returned unchanged.
  return Stored;
}

namespace {

const char16_t* const LoginKey = u"Software\\Fotarin\\Login";

}  // namespace

void TSysLogin::SaveGuestId(const AnsiString& Id) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, LoginKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != 0) return;
  WideString v = AnsiToWide(Id);
  // The size of a REG_SZ value is in bytes and includes the closing zero: an id of 6 characters
  // takes (6 + 1) * 2 = 14.
  RegSetValueExW(k, u"GuestId", 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                 static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
  RegCloseKey(k);
}

void TSysLogin::IncLoginTimes() {
  HKEY k = nullptr;
  // If the key cannot be opened, LoginTimes keeps its former value.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, LoginKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &k, nullptr) != 0)
    return;
  DWORD times = 0, type = 0, size = sizeof times;
  // A missing value, or one of another type, counts as 0, so this login becomes the first.
  if (RegQueryValueExW(k, u"times", nullptr, &type, reinterpret_cast<BYTE*>(&times), &size) != 0 ||
      type != REG_DWORD)
    times = 0;
  ++times;
  RegSetValueExW(k, u"times", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&times), sizeof times);
  RegCloseKey(k);
  LoginTimes = static_cast<int32_t>(times);
}

AnsiString TSysLogin::ReadInstallId() const {
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Fotarin\\Setup", 0, KEY_READ, &k) != 0) return AnsiString();
  DWORD type = 0, size = 0;
  AnsiString result;
  // The first query only asks for type and size; an empty value, another type, or 4096 bytes and
  // more gives an empty id.
  if (RegQueryValueExW(k, u"InstallId", nullptr, &type, nullptr, &size) == 0 && (type == REG_SZ) && size > 0 &&
      size < 4096) {
    // The extra character covers an odd byte count: 7 bytes get 7 / 2 + 1 = 4 characters, which is
    // 8 bytes.
    std::u16string buf(size / 2 + 1, u'\0');
    if (RegQueryValueExW(k, u"InstallId", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) == 0) {
      // A registry string may come with or without its closing zero, so trailing zeros are
      // stripped after the cut.
      buf.resize(size / 2);
      while (!buf.empty() && buf.back() == u'\0') buf.pop_back();
      result = WideToAnsi(buf);
    }
  }
  RegCloseKey(k);
  return result;
}

WideString TSysLogin::AutostartFile() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An unset or empty XDG_CONFIG_HOME means .config in the home directory, as the XDG convention
  // has it.
  std::string base = xdg && *xdg ? std::string(xdg) : std::string(std::getenv("HOME") ? std::getenv("HOME") : "") + "/.config";
  return Utf8ToWide(base + "/autostart/Fotarin.desktop");
}

namespace {

// One argument of a desktop entry's Exec key: quoted, with the characters the
// quoting reserves escaped, then the string escapes of the file format.
std::string DesktopExecArg(const std::string& Arg) {
  // Two passes whose order matters: the first quotes the argument, the second doubles each
  // backslash, including those just added. a$b becomes "a\$b" and then "a\\$b"; a single backslash
  // ends up as four.
  std::string q = "\"";
  for (char c : Arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') q += '\\';
    // A lone percent sign would start a field code in an Exec key, so it is doubled.
    if (c == '%') q += '%';
    q += c;
  }
  q += '"';
  std::string out;
  for (char c : q) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

void TSysLogin::SetWithWindowsStart(bool On) {
  WithWindowsStart = On;
  std::string file = WideToUtf8(AutostartFile());
  if (!On) {
    // Turning it off removes the entry; a file that is not there is no error.
    unlink(file.c_str());
    return;
  }
  std::string dir = file.substr(0, file.rfind('/'));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return;
  std::string program = WideToUtf8(WideModuleFileName());
  for (char& c : program)
    if (c == '\n' || c == '\r') return;  // cannot stand on one line
  std::string text = "[Desktop Entry]\nType=Application\nName=Fotarin\nExec=" + DesktopExecArg(program) +
                     " -StartPanel\nX-GNOME-Autostart-enabled=true\n";
  // The entry is written beside its final name and renamed over it, so a desktop reading the
  // directory finds either the old entry or the whole new one.
  std::string tmp = file + ".new";
  // O_NOFOLLOW makes the open fail if the temporary name is a symbolic link, so the write cannot
  // land in another file.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  // A short write counts as a failure too.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  // On failure the temporary file goes and an existing entry stays as it was.
  if (!ok || rename(tmp.c_str(), file.c_str()) != 0) unlink(tmp.c_str());
}

AnsiString TSysLogin::GetWorkModeName() const {
  switch (WorkMode) {
    case wmStandard:
      return "full";
    case wmStickwise:
      return "pastepix";
    case wmGuest:
      return "guest";
  }
  return AnsiString();
}

void TSysLogin::SetWorkMode(uint8_t Mode) {
  if (Mode == WorkMode) return;
  // The guest password must not carry over to an account. A caller leaving guest mode therefore
  // sets the new password after this call, not before it.
  if (WorkMode == wmGuest) SetPassword(WideString());
  WorkMode = Mode;
}

void TSysLogin::SetUserId(const AnsiString& Id) {
  // The first id given stays as AccountName, while UserId follows later changes, such as the id in
  // a login reply.
  if (AccountName.empty()) AccountName = Id;
  UserId = Id;
  if (JabberSession) JabberSession->SetUserName(AnsiToWide(Id));
  if (AlbumController) AlbumController->SetUserId(Id);
  if (ClubController) ClubController->SetUserId(Id);
}

void TSysLogin::SetJabberId(const AnsiString& Jid) {
  JabberId = Jid;
  // An empty id clears only JabberId; ChatHost and UserId stay.
  if (Jid.empty()) return;
  size_t at = Jid.find('@');
  // "ann@host1" gives ChatHost "host1" and UserId "ann". Without an "@" the whole text becomes the
  // UserId and ChatHost is emptied.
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
  // Only a change to automatic starts the check. LoadSettings assigns the member directly, so
  // loading the setting does not.
  if (Way == uwAutomatic && OnStartServerCheck) OnStartServerCheck();
}

void TSysLogin::SetAutoUploadWay(uint8_t Way) {
  if (Way == AutoUploadWay) return;
  AutoUploadWay = Way;
  AppConfig.WriteIntegerIn(u"Server", u"AutoUploadWay", Way);
}

void TSysLogin::SetLoginState(uint8_t State) {
  LoginState = State;
  // The state is stored first, so a handler reads the new one.
  if (OnStateChange) OnStateChange(this);
}

std::vector<WideString> TSysLogin::WebLoginParams(const AnsiString& WorkModeName) const {
  UTF8String pwd = WideToUtf8(Password);
  // The password goes out as the MD5 hex of its UTF-8 bytes. An empty password is sent empty, not
  // as the hash of nothing.
  WideString hash = pwd.empty() ? WideString() : AnsiToWide(MD5HexOfBuffer(pwd.data(), pwd.size()));
  // The first entry stands alone; after it names and values alternate, so additions must come in
  // pairs.
  return {u"Fotarin", u"userid",  AnsiToWide(UserId),       u"userpass", hash,
          u"version", AnsiToWide(ClientVersion), u"mode", AnsiToWide(WorkModeName), u"product",
          AnsiToWide(ProductCode), u"register_id", WideString()};
}

// Returns -1 without a reply, else the reply's error code, with 0 for a missing or unreadable one.
// The fields are taken over whatever the code is; judging it is left to the caller.
int32_t TSysLogin::ApplyLoginReply(const TXMLTag* Reply) {
  if (!Reply) return -1;
  // A copy is kept, so LoginReply does not depend on how long the caller keeps Reply.
  LoginReply = TXMLTag::CreateCopy(Reply);
  auto text = [&](const char16_t* Name) { return Reply->GetBasicText(Name); };
  AnsiString lumid = WideToAnsi(text(u"lumid"));
  if (!lumid.empty()) SetUserId(lumid);
  // Comes after lumid, so when both are present the name part of the jabber id ends up as UserId.
  SetJabberId(WideToAnsi(text(u"jabber_id")));
  // The server's port is taken only while the default 80 is in force; a configured 5222, say,
  // stays.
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
  if (WideSameText(text(u"user_type"), u"guest")) {
    // A guest's password arrives with the reply, so it is set here, and the id is saved in the
    // registry.
    SetPassword(text(u"original_passwd"));
    SaveGuestId(UserId);
  }
  return code;
}

// No reference to the client is kept here, so the caller has to free it.
THTTPClient* TSysLogin::CreateHttpClient() {
  auto* c = new THTTPClient();
  c->SetAutoReferer(false);
  c->Connection()->Proxy()->SetProxyInfo(GetProxyInfo());
  return c;
}

TZNProxyInfo TSysLogin::GetProxyInfo() const {
  if (!UseIEProxy) return ProxyInfo;
  TZNProxyInfo p;
  // The https variables win and give an HTTP proxy. ProxyFromUrl drops a user and password in the
  // URL, so User and Password stay empty.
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
  // A new record rather than p, because a refused URL may have left part of a host or port in p.
  return TZNProxyInfo();
}

bool TSysLogin::SendServerLog(int32_t ServerType, int32_t ModuleType, uint8_t LogType, const WideString& Text,
                              const AnsiString& Port, const AnsiString& Host, int32_t SubmodType) {
  // False means that nothing was sent; true means only that the request was handed to HttpGet, not
  // that it arrived.
  if (NoServerLog || Host.empty() || !HttpGet) return false;
  AnsiString host = DottedAddress(Host);
  // When the name cannot be resolved, it is reported itself.
  if (host.empty()) host = Host;
  if (!Port.empty()) host += ":" + Port;
  AnsiString url = HostUrl(ServiceAdminHost(),
                   FillUrlPattern("/service/server_logs.php?server_type=%d&module_type=%d&submod_type=%d&host=%s"
                                  "&lumid=%s&ip=%s&logs_type=%s&ver_id=%s",
                                  {ServerType, ModuleType, SubmodType, host, UserId, "",
                                   LogTypeNames[LogType > 2 ? 2 : LogType], ClientVersion}));
  AnsiString body = "server_logs=";
  // Masked before escaping, because the patterns look for tags and attributes in their plain form.
  EscapeAmpersands(MaskSecrets(Text), true, body);
  HttpGet->RequestXML(url, body, {});
  return true;
}

bool TSysLogin::LogConnectionError(int32_t ServerType, int32_t ModuleType, uint8_t LogType, const WideString& Text,
                                   TObject* Client, int32_t SubmodType) {
  AnsiString host, port, detail;
  // A task stands for the client it runs on, so it is swapped for that client before the kinds are
  // told apart.
  if (auto* task = dynamic_cast<THttpTask*>(Client)) Client = task->Client;
  if (auto* http = dynamic_cast<THTTPClient*>(Client)) {
    host = http->Connection()->Host();
    port = http->Connection()->Port();
    detail = ",Http Code=" + IntToStrA(http->StatusCode) + SocketDetail(http->Connection());
  } else if (auto* ftp = dynamic_cast<TFtpClient*>(Client)) {
    host = ftp->Control()->Host();
    port = ftp->Control()->Port();
    AnsiString cmd = ftp->LastCommand;
    // The last FTP command may be the login's password: "PASS abc" is reported as "PASS ***".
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
  // Without a host there is nothing to report on; a null Client, or one of another kind, ends
  // here.
  if (host.empty()) return false;
  return SendServerLog(ServerType, ModuleType, LogType, Text + AnsiToWide(detail), port, host, SubmodType);
}

bool TSysLogin::LogXmlError(int32_t ServerType, int32_t ModuleType, uint8_t LogType, const WideString& Text,
                            const TXMLTag* Reply, TObject* Task, int32_t SubmodType) {
  WideString detail;
  auto* xmlTask = dynamic_cast<THttpGetXMLTask*>(Task);
  auto* body = xmlTask ? dynamic_cast<TStringStream*>(xmlTask->Stream) : nullptr;
  // The body as received is preferred; the parsed reply serves only when there is no such text.
  if (body && !body->DataString().empty()) {
    // Masked as a whole before it is cut, since a cut through a tag could hide a secret from the
    // patterns.
    WideString got = MaskSecrets(Utf8ToWide(body->DataString()));
    // Keeps both ends: of 250 characters the first 100 and the last 100 are reported, and the 50
    // between them are dropped.
    detail = u",XMLStr=" + got.substr(0, 100) + u".." + (got.size() > 100 ? got.substr(got.size() - 100) : got);
  } else if (Reply) {
    WideString xml = MaskSecrets(Reply->GetXML());
    detail = u",XML=" + xml.substr(0, 100) + u",Root=" + MaskSecrets(Reply->GetData());
  }
  // Task also supplies the host and port, so without a usable one the report is not sent.
  return LogConnectionError(ServerType, ModuleType, LogType, Text + detail, Task, SubmodType);
}

void TSysLogin::SendSoftwareLog(int32_t ModuleType, const AnsiString& Version) {
  if (!HttpGet) return;
  // An empty Version stands for the running client's own.
  HttpGet->GetXML(HostUrl(ServiceAdminHost(),
                          FillUrlPattern("/service/software.php?module_type=%d&lumid=%s&ver_id=%s",
                                         {ModuleType, UserId, Version.empty() ? AnsiString(ClientVersion) : Version})),
                  {});
}
