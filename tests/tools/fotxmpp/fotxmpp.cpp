// fotxmpp: logs in to a chat server through the program's session, goes
// online, optionally sends one message, and prints the traffic as the
// program's traffic log does (credentials masked).  Built with the tests.
//
//   fotxmpp --jid alice@example.org [--server host] [--port 5222]
//           [--resource Fotarin] [--tls required|allowed|off]
//           [--proxy http://[user:pw@]host:port | socks5://[user:pw@]host:port]
//           [--ca file.pem] [--status text] [--to jid --message text]
//           [--stanzas n] [--wait seconds]
// The password comes from the environment variable FOTXMPP_PASSWORD (or a
// first line on standard input), never from the command line.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "JabberCore/JabberPres.h"
#include "tests/JabberCore/AppLoop.h"
#include "JabberCore/JabberSession.h"
#include "Pub/SSLInterface.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Runs one chat session from log-in to disconnect and reports the outcome as its exit code. main
// collects the options in a map over defaults, sets up the session and its callbacks, and only
// then connects. The callbacks merely set flags and counters; PumpJabberMessages handles messages
// until a condition on them holds or time runs out. Exit code 2 means bad usage, 1 a failed log-in
// or a missing encryption, 3 too few stanzas and 0 success.
int Usage() {
  std::fprintf(stderr,
               "usage: fotxmpp --jid user@domain [--server host] [--port n] [--resource r]\n"
               "               [--tls required|allowed|off] [--proxy http://h:p|socks5://[u:pw@]h:p]\n"
               "               [--ca file] [--status text] [--to jid --message text]\n"
               "               [--stanzas n] [--wait seconds]\n"
               "password: FOTXMPP_PASSWORD or the first line of standard input\n");
  return 2;
}

bool ParseProxy(const std::string& Url, TJabberSession& S) {
  size_t p = Url.find("://");
  if (p == std::string::npos) return false;
  std::string scheme = Url.substr(0, p), rest = Url.substr(p + 3);
  if (scheme == "http") S.ProxyKind = 1;
  else if (scheme == "socks5") S.ProxyKind = 2;
  else return false;
  // The last @ ends the credentials and the first colon inside them ends the user name, so a
  // password may contain both characters.
  size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    std::string cred = rest.substr(0, at);
    rest = rest.substr(at + 1);
    size_t c = cred.find(':');
    // Without a colon c is npos, and substr takes everything as the user name.
    S.ProxyUser = cred.substr(0, c);
    if (c != std::string::npos) S.ProxyPassword = cred.substr(c + 1);
  }
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  S.ProxyHost = rest.substr(0, colon);
  S.ProxyPort = rest.substr(colon + 1);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Only options with a default may be read without asking; the others are tested with count
  // first. Names are not checked, so an unknown one is stored and has no effect.
  std::map<std::string, std::string> opt{{"port", "5222"}, {"resource", "Fotarin"}, {"tls", "required"},
                                         {"stanzas", "0"}, {"wait", "10"}};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Every option takes a value, even one that itself starts with dashes.
    if (a.rfind("--", 0) != 0 || i + 1 >= argc) return Usage();
    opt[a.substr(2)] = argv[++i];
  }
  if (!opt.count("jid")) return Usage();
  TJabberID jid = TJabberID::FromString(Utf8ToWide(opt["jid"]));
  if (jid.User.empty() || jid.Domain.empty()) return Usage();
  std::string password;
  // A variable that is set but empty still counts, and standard input is then not read.
  if (const char* e = std::getenv("FOTXMPP_PASSWORD")) password = e;
  else std::getline(std::cin, password);
  if (opt.count("ca")) SetSSLExtraCAFile(opt["ca"]);

  TApplication app(nullptr);  // the window the socket posts to
  TJabberSession s;
  s.SetServer(opt.count("server") ? opt["server"] : WideToUtf8(jid.Domain));
  s.Port = opt["port"];
  s.SetUserName(jid.User);
  s.SetPassword(Utf8ToWide(password));
  // A resource inside the jid wins over --resource.
  s.SetResource(jid.Resource.empty() ? Utf8ToWide(opt["resource"]) : jid.Resource);
  // The reference stays valid while the map grows, as std::map does not move its entries.
  const std::string& tls = opt["tls"];
  if (tls != "required" && tls != "allowed" && tls != "off") return Usage();
  // "required" gives false and true for these two settings, "allowed" true and true, "off" true
  // and false.
  s.AllowPlainWithoutTLS = tls != "required";
  s.StartTLSWhenOffered = tls != "off";
  if (opt.count("proxy") && !ParseProxy(opt["proxy"], s)) return Usage();

  JabberDebug().SetOutput([](const WideString& L) { std::printf("%s\n", WideToUtf8(L).c_str()); std::fflush(stdout); });
  // failed stays -1 until something goes wrong. Log-in results keep their own code, errors are
  // raised by 100 and a lost connection is 200, so the number printed tells the source.
  int online = 0, failed = -1, received = 0;
  s.OnAuthResult = [&](TJabberSession*, int Code) {
    // 2 ends the wait as success and 1 leaves it running; any other code is a failure.
    if (Code == 2) online = 1;
    else if (Code != 1) failed = Code;
  };
  s.OnError = [&](int Code) { failed = 100 + Code; };
  s.OnDisconnected = [&] { failed = 200; };
  s.RegisterListener("/packet", TPacketHandler([&](const WideString&, TXMLTag*) { ++received; }));
  s.Connect();
  // The wait also ends on a failure, so online has to be checked as well as the 30 second limit.
  if (!PumpJabberMessages([&] { return online || failed >= 0; }, 30000) || !online) {
    std::fprintf(stderr, "fotxmpp: log-in failed (%d)", failed);
    if (!s.AuthFailureCondition().empty()) std::fprintf(stderr, ": %s", WideToUtf8(s.AuthFailureCondition()).c_str());
    if (!s.AuthFailureText().empty()) std::fprintf(stderr, ": %s", WideToUtf8(s.AuthFailureText()).c_str());
    std::fprintf(stderr, "\n");
    return 1;
  }
  // Asks the running stream itself, before any presence or message goes out.
  if (tls == "required" && !s.TLSActive()) {
    std::fprintf(stderr, "fotxmpp: the stream is not encrypted\n");
    return 1;
  }
  s.SetPresence(ptAvailable, shNone, true, 0, Utf8ToWide(opt.count("status") ? opt["status"] : ""));
  if (opt.count("to") && opt.count("message")) {
    auto* m = new TJabberMsg(&s);
    m->To = TJabberID::FromString(Utf8ToWide(opt["to"]));
    m->TypeCode = mtChat;
    m->Body = Utf8ToWide(opt["message"]);
    TJabberMsg::SendAndFree(m);
  }
  int want = std::atoi(opt["stanzas"].c_str());
  // Packets of the log-in are already counted, so the wait measures from here: with base 4 and
  // want 2 it ends at 6.
  int base = received;
  // Fractions work: 0.5 becomes 500 ms.
  uint32_t waitMs = static_cast<uint32_t>(std::atof(opt["wait"].c_str()) * 1000);
  // With want 0 the full time passes unless a failure ends it.
  PumpJabberMessages([&] { return (want > 0 && received - base >= want) || failed >= 0; }, waitMs);
  s.Disconnect();
  // Leaves 50 ms for messages that follow the disconnect, while the log output is still in place.
  PumpJabberMessages(nullptr, 50);
  JabberDebug().SetOutput(nullptr);
  if (want > 0 && received - base < want) {
    std::fprintf(stderr, "fotxmpp: %d of %d stanzas arrived\n", received - base, want);
    return 3;
  }
  return 0;
}
