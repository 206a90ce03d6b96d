#include "tests/peers/ServiceStandin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/rtl/Md5.h"

namespace fotpeers {

namespace {

// Percent-encodes bytes, not characters: the UTF-8 letter é (C3 A9) becomes %C3%A9, and a space
// becomes %20 rather than a plus. The unsigned char keeps c >> 4 within 0 to 15 and the isalnum
// argument valid for bytes above 127.
std::string FormValue(const std::string& V) {
  static const char hex[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : V) {
    if (isalnum(c) || c == '.' || c == '-' || c == '_') {
      r += static_cast<char>(c);
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

}  // namespace

bool ServiceStandin::Start(const StandinOptions& O) {
  std::string script = PeersDir() + "/../service/standin.py";
  for (int attempt = 0; attempt < 3; ++attempt) {
    FPort = FreePort();
    std::vector<std::string> argv{"/usr/bin/python3", "-u", script, "--port", std::to_string(FPort),
                                  "--dir", Dir() + "/data", "--test-control", "--domain", O.Domain};
    if (O.SeedDemo) argv.insert(argv.end(), {"--seed", "demo"});
    if (O.BuiltinFtp) argv.push_back("--builtin-ftp");
    for (const auto& f : O.Ftp) argv.insert(argv.end(), {"--ftp", f});
    if (!O.JabberPort.empty()) argv.insert(argv.end(), {"--jabber-port", O.JabberPort});
    if (!O.ProsodyctlConfig.empty()) argv.insert(argv.end(), {"--prosodyctl-config", O.ProsodyctlConfig});
    FLog = FDir.File("standin.log");
    if (!FProc.Start(argv, FLog)) return false;
    // the port file comes after the demo data
    for (int i = 0; i < 1500 && FProc.Running(); ++i) {
      if (!ReadFile(Dir() + "/data/port.txt").empty() && WaitForPort(FPort, 100)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FProc.Stop();
    if (Log().find("Address already in use") == std::string::npos) return false;
  }
  return false;
}

// Gives -1 when the connection fails or no complete header block arrives; Reply is then empty,
// since it is cleared first.
int ServiceStandin::Exchange(const std::string& Method, const std::string& Path, const std::string& Body,
                             std::string& Reply, const std::string& Cookie, std::string* SetCookie) {
  Reply.clear();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(FPort));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  std::string req = Method + " " + Path + " HTTP/1.0\r\nHost: " + HostPort() + "\r\n";
  if (!Cookie.empty()) req += "Cookie: " + Cookie + "\r\n";
  // A POST without a body, as Clear sends, still announces Content-Length: 0.
  if (!Body.empty() || Method == "POST")
    req += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n";
  req += "\r\n" + Body;
  for (size_t sent = 0; sent < req.size();) {
    ssize_t n = send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) {
      close(fd);
      return -1;
    }
    sent += static_cast<size_t>(n);
  }
  std::string all;
  char buf[65536];
  // The end of the reply is the close of the connection, so Content-Length is not consulted.
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) all.append(buf, static_cast<size_t>(n));
  close(fd);
  size_t head = all.find("\r\n\r\n");
  // Twelve characters are the shortest status line with a code, "HTTP/1.0 200"; the code starts at
  // offset 9, where atoi reads it below.
  if (head == std::string::npos || all.size() < 12) return -1;
  Reply = all.substr(head + 4);
  if (SetCookie) {
    SetCookie->clear();
    std::string heads = all.substr(0, head);
    size_t at = heads.find("\r\nSet-Cookie: ");
    if (at != std::string::npos) {
      // 14 is the length of the searched text including its leading line break. "FTSESSION=abc;
      // Path=/" gives "FTSESSION=abc"; without a semicolon or a further header, the value runs to
      // the end of the block.
      size_t from = at + 14, to = heads.find_first_of(";\r", from);
      *SetCookie = heads.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
  }
  return std::atoi(all.c_str() + 9);
}

// Sends the password as the upper-case hex of its MD5, inside an XML document that is itself
// form-encoded as one field.
std::string ServiceStandin::Login(const std::string& User, const std::string& Password) {
  TMd5State md5;
  Md5Init(md5);
  Md5Update(md5, Password.data(), Password.size());
  uint8_t d[16];
  Md5Final(md5, d);
  static const char hex[] = "0123456789ABCDEF";
  std::string digest;
  for (uint8_t b : d) {
    digest += hex[b >> 4];
    digest += hex[b & 15];
  }
  std::string xml = "<Fotarin><userid>" + User + "</userid><userpass>" + digest +
                    "</userpass><version>09010801</version><mode>full</mode><product>FTL2008</product></Fotarin>";
  std::string reply, cookie;
  int code = Exchange("POST", "/my/index.php?module=user&submod=user&method=login_action&rt=xml",
                      "xml=" + FormValue(xml), reply, "", &cookie);
  // Status 200 alone does not mean success: a refusal can come in the body, so errorcode 0 is
  // required too.
  if (code != 200 || reply.find("<errorcode>0</errorcode>") == std::string::npos) return "";
  return cookie;
}

bool ServiceStandin::AddUser(const std::string& Id, const std::string& Password, int LoginError, bool Chat) {
  std::string r;
  return Exchange("POST", "/_test/user",
                  "id=" + FormValue(Id) + "&password=" + FormValue(Password) +
                      "&error=" + std::to_string(LoginError) + "&chat=" + (Chat ? "1" : "0"),
                  r) == 200;
}

bool ServiceStandin::Fault(const std::string& Entry, const std::string& Kind, int Count, const std::string& Arg) {
  std::string r;
  return Exchange("POST", "/_test/fault",
                  "entry=" + FormValue(Entry) + "&kind=" + FormValue(Kind) + "&count=" + std::to_string(Count) +
                      "&arg=" + FormValue(Arg),
                  r) == 200;
}

bool ServiceStandin::Clear() {
  std::string r;
  return Exchange("POST", "/_test/clear", "", r) == 200;
}

bool ServiceStandin::SetUpload(const std::string& Key, const std::string& Value) {
  std::string r;
  return Exchange("POST", "/_test/upload", FormValue(Key) + "=" + FormValue(Value), r) == 200;
}

bool ServiceStandin::SetUpdate(const std::vector<std::pair<std::string, std::string>>& Fields) {
  std::string body, r;
  // Pairs keep their order and may repeat a key, as several line entries do: {a,1},{b,2} becomes
  // a=1&b=2.
  for (const auto& [k, v] : Fields) body += (body.empty() ? "" : "&") + FormValue(k) + "=" + FormValue(v);
  return Exchange("POST", "/_test/update", body, r) == 200;
}

bool ServiceStandin::SetUpgrade(const std::vector<std::pair<std::string, std::string>>& Fields) {
  std::string body, r;
  for (const auto& [k, v] : Fields) body += (body.empty() ? "" : "&") + FormValue(k) + "=" + FormValue(v);
  return Exchange("POST", "/_test/upgrade", body, r) == 200;
}

// Hex lets any bytes, zeros included, travel in the form without further encoding: 00 FF is sent
// as 00ff, two digits per byte.
bool ServiceStandin::PutUpdateFile(const std::string& Name, const std::string& Bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string h, r;
  for (unsigned char c : Bytes) {
    h += hex[c >> 4];
    h += hex[c & 15];
  }
  return Exchange("POST", "/_test/update", "file=" + FormValue(Name) + "&hex=" + h, r) == 200;
}

std::string ServiceStandin::Requests() {
  std::string r;
  // The status is dropped, so a failed connection shows up as an empty string.
  Exchange("GET", "/_test/requests", "", r);
  return r;
}

std::string ServiceStandin::State() {
  std::string r;
  Exchange("GET", "/_test/state", "", r);
  return r;
}

}  // namespace fotpeers
