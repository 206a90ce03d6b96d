// 100,000 chat messages from a loopback stand-in server (a forked process, so
// its work is not counted), received and parsed by our session and by a small
// libstrophe client side by side.  Prints client CPU time per message and the
// ratio.  Both clients count the CPU time of their own process alone, from
// sending their presence to the last message read.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "JabberCore/JabberSession.h"
#include "tests/JabberCore/AppLoop.h"

extern char** environ;

namespace {

const int kMessages = 100000;

double CpuNs() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

// ---- the stand-in server ----------------------------------------------------

struct TServer {
  int Fd;
  std::string Buf;
  bool ReadUntil(const char* Text) {
    for (;;) {
      size_t at = Buf.find(Text);
      if (at != std::string::npos) return true;
      char b[4096];
      ssize_t n = recv(Fd, b, sizeof b, 0);
      if (n <= 0) return false;
      Buf.append(b, static_cast<size_t>(n));
    }
  }
  // The id of the first stanza holding Text; the buffer moves past it.
  std::string TakeId(const char* Text) {
    size_t at = Buf.find(Text);
    size_t start = Buf.rfind('<', Buf.rfind("<iq", at) == std::string::npos ? at : Buf.rfind("<iq", at));
    size_t i = Buf.find("id=", start);
    std::string id;
    if (i != std::string::npos && i < at) {
      char q = Buf[i + 3];
      size_t e = Buf.find(q, i + 4);
      id = Buf.substr(i + 4, e - i - 4);
    }
    Buf.erase(0, at + std::strlen(Text));
    return id;
  }
  void Send(const std::string& S) {
    size_t done = 0;
    while (done < S.size()) {
      ssize_t n = send(Fd, S.data() + done, S.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
};

const char kHeader[] =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "id='bench' from='bench.test' version='1.0'>";

void Serve(int Listen, const std::string& Flood) {
  int c = accept(Listen, nullptr, nullptr);
  if (c < 0) _exit(1);
  TServer s{c, {}};
  if (!s.ReadUntil("<stream:stream")) _exit(1);
  s.Buf.clear();
  s.Send(std::string(kHeader) +
         "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><mechanism>PLAIN</mechanism>"
         "</mechanisms></stream:features>");
  if (!s.ReadUntil("</auth>")) _exit(1);
  s.Buf.clear();
  s.Send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
  if (!s.ReadUntil("<stream:stream")) _exit(1);
  s.Buf.clear();
  s.Send(std::string(kHeader) +
         "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
         "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>");
  if (!s.ReadUntil("xmpp-bind")) _exit(1);
  std::string id = s.TakeId("xmpp-bind");
  s.Send("<iq type='result' id='" + id + "'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>u@bench.test/r</jid></bind></iq>");
  if (!s.ReadUntil("xmpp-session")) _exit(1);
  id = s.TakeId("xmpp-session");
  s.Send("<iq type='result' id='" + id + "'/>");
  if (!s.ReadUntil("<presence")) _exit(1);
  s.Send(Flood);
  char b[4096];
  while (recv(c, b, sizeof b, 0) > 0) {
  }
  _exit(0);
}

// Starts the server process; returns its pid and the port.
pid_t StartServer(const std::string& Flood, int& Port) {
  int l = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 1) != 0) return -1;
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  Port = ntohs(a.sin_port);
  pid_t pid = fork();
  if (pid == 0) Serve(l, Flood);
  close(l);
  return pid;
}

// ---- the two clients -------------------------------------------------------

// The program's own message loop (TApplication::HandleMessage: take a message,
// else wait for one), bounded in time.  The tests' loop sleeps a little when
// the queue is empty, which a client under a flood of stanzas must not.
bool RunMessages(const std::function<bool()>& Done, uint32_t Milliseconds) {
  uint64_t end = GetTickCount64() + Milliseconds;
  MSG m;
  while (!Done()) {
    if (Application->ProcessMessage(m)) continue;
    if (Done()) break;
    uint64_t now = GetTickCount64();
    if (now >= end) return false;
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(std::min<uint64_t>(end - now, 1000)), QS_ALLINPUT, 0);
  }
  return true;
}

double OurClient(int Port) {
  EnsureApplication();  // the window the socket posts to
  TJabberSession s;
  s.SetServer("127.0.0.1");
  s.Port = std::to_string(Port);
  s.SetUserName(u"u");
  s.SetPassword(u"pw");
  s.SetResource(u"r");
  s.AllowPlainWithoutTLS = true;
  bool online = false, failed = false;
  int count = 0;
  double t0 = 0, t1 = 0;
  s.OnAuthResult = [&](TJabberSession*, int Code) {
    if (Code == 2) online = true;
    else if (Code != 1) failed = true;
  };
  s.OnError = [&](int) { failed = true; };
  s.RegisterListener("/packet/message", TPacketHandler([&](const WideString&, TXMLTag* N) {
    // Read the message as the comparison client does: its sender and body.
    if (!N->GetAttribute(u"from").empty() && !N->GetBasicText(u"body").empty()) ++count;
    if (count == kMessages) t1 = CpuNs();
  }));
  s.Connect();
  if (!RunMessages([&] { return online || failed; }, 10000) || !online) return -1;
  t0 = CpuNs();
  s.SetPresence(1, 0, false, 0, WideString());
  RunMessages([&] { return count >= kMessages || failed; }, 120000);
  s.Disconnect();
  if (count < kMessages) return -1;
  return (t1 - t0) / kMessages;
}

double StropheClient(int Port) {
  std::string prog = std::string(FOT_BIN_DIR) + "/strophe_client";
  std::string port = std::to_string(Port), n = std::to_string(kMessages);
  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  char* argv[] = {prog.data(), port.data(), n.data(), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ) != 0) return -1;
  close(out[1]);
  std::string text;
  char b[256];
  ssize_t k;
  while ((k = read(out[0], b, sizeof b)) > 0) text.append(b, static_cast<size_t>(k));
  close(out[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) return -1;
  return std::atof(text.c_str());
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  size_t n = V.size();
  return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

double Min(const std::vector<double>& V) { return *std::min_element(V.begin(), V.end()); }

}  // namespace

// Rounds alternate which client goes first, so that a load that comes and
// goes on the machine falls on both alike.  BENCH_XMPP_ROUNDS sets the count
// (default 7); BENCH_XMPP_OURS_ONLY skips libstrophe (for profiling our side).
int main() {
  std::string flood;
  flood.reserve(kMessages * 170);
  char m[256];
  for (int i = 0; i < kMessages; ++i) {
    std::snprintf(m, sizeof m,
                  "<message from='peer@bench.test/x' to='u@bench.test/r' type='chat' id='m%d'><body>Message %d: "
                  "a line of chat text &amp; a little more.</body></message>",
                  i, i);
    flood += m;
  }
  const bool oursOnly = std::getenv("BENCH_XMPP_OURS_ONLY") != nullptr;
  int rounds = 7;
  if (const char* r = std::getenv("BENCH_XMPP_ROUNDS")) rounds = std::max(1, std::atoi(r));
  auto runOurs = [&] {
    int port;
    pid_t srv = StartServer(flood, port);
    double a = srv > 0 ? OurClient(port) : -1;
    if (srv > 0) waitpid(srv, nullptr, 0);
    return a;
  };
  auto runTheirs = [&] {
    int port;
    pid_t srv = StartServer(flood, port);
    double b = srv > 0 ? StropheClient(port) : -1;
    if (srv > 0) waitpid(srv, nullptr, 0);
    return b;
  };
  std::vector<double> ours, theirs;
  for (int round = 0; round < rounds; ++round) {
    double a, b = 1;
    if (round % 2 == 0 || oursOnly) {
      a = runOurs();
      if (!oursOnly) b = runTheirs();
    } else {
      b = runTheirs();
      a = runOurs();
    }
    if (a <= 0 || b <= 0) {
      std::fprintf(stderr, "bench_xmpp: a client failed in round %d (ours %.1f, libstrophe %.1f)\n", round + 1, a,
                   b);
      return 1;
    }
    ours.push_back(a);
    theirs.push_back(b);
  }
  std::printf("%d chat messages over loopback, client CPU time per message, %d rounds:\n", kMessages, rounds);
  std::printf("                  median       min\n");
  auto all = [](const std::vector<double>& V) {
    std::string r = "   (";
    char b[32];
    for (size_t i = 0; i < V.size(); ++i) {
      std::snprintf(b, sizeof b, i ? " %.0f" : "%.0f", V[i]);
      r += b;
    }
    r += ")";
    return r;
  };
  std::printf("  TJabberSession  %8.1f ns %8.1f ns%s\n", Median(ours), Min(ours), all(ours).c_str());
  if (oursOnly) return 0;
  std::printf("  libstrophe      %8.1f ns %8.1f ns%s\n", Median(theirs), Min(theirs), all(theirs).c_str());
  std::printf("  ratio (ours / libstrophe): median %.2f, min %.2f\n", Median(ours) / Median(theirs),
              Min(ours) / Min(theirs));
  return 0;
}
