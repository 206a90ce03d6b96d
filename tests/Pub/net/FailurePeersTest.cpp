// Every way a request of THTTPClient can fail, through TZNTCPProxy and the TLS
// layer, against real and scripted servers: each failure has its kind and a
// message in English that names the cause, and the numeric results stay.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Pub/HTTPClient.h"
#include "Pub/SSLInterface.h"
#include "tests/peers/Peers.h"

using namespace fotpeers;

namespace {

AnsiString P(int Port) { return std::to_string(Port); }

// A listener whose accept queue is full: connects to it hang until their
// time runs out.
class FullListener {
public:
  // Nothing ever accepts here. The fillers take up the little room that a backlog of 0 leaves, so
  // a later connect gets no answer at all instead of a refusal.
  FullListener() {
    FFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(FFd, 0);
    // The address was bound with port 0, which lets the system choose. This reads the chosen port
    // back into a, which the fillers then connect to.
    getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    for (int& f : FFill) {
      // Non-blocking, because a connect that finds the queue full would otherwise hang the
      // constructor.
      f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Gives the fillers' handshakes time to reach the queue before a test connects.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~FullListener() {
    for (int f : FFill) close(f);
    close(FFd);
  }
  int Port() const { return FPort; }

private:
  int FFd = -1, FPort = 0;
  // Kept open for the life of the object, so that the queue stays full.
  int FFill[2] = {-1, -1};
};

// The servers are started once and shared by all tests of the suite. The extra CA file is a global
// setting, so the previous one is remembered and put back at the end.
class Failures : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    S = new Servers;
    KeptCA = SSLExtraCAFile();
    SetSSLExtraCAFile(S->CA.CAFile());
  }
  static void TearDownTestSuite() {
    // Done before S is deleted, as the setting names a file of the CA inside S.
    SetSSLExtraCAFile(KeptCA);  // the other suites' CA
    delete S;
    S = nullptr;
  }
  static inline AnsiString KeptCA;
  struct Servers {
    TestCA CA;
    PythonPeer Script, Socks, SocksNoMethod;
    Microsocks Socks5Login;
    SslServer WrongName;
    FullListener Full;
    // A port with no server of the suite behind it, for connects that are to be refused.
    int Closed = FreePort();
    Servers() {
      // A peer that does not start fails here with its own log, which is easier to read than the
      // failures that follow from it.
      EXPECT_TRUE(Script.Start("httpscript.py")) << Script.Log();
      EXPECT_TRUE(Socks.Start("socks5script.py")) << Socks.Log();
      // 255 is the SOCKS5 reply that none of the offered login methods is acceptable.
      EXPECT_TRUE(SocksNoMethod.Start("socks5script.py", {"--method", "255"})) << SocksNoMethod.Log();
      EXPECT_TRUE(Socks5Login.Start("fot", "s3cret")) << Socks5Login.Log();
      // The certificate comes from the CA the client accepts but is made out to another host, so
      // only the name can be the reason to refuse 127.0.0.1.
      EXPECT_TRUE(WrongName.Start(CA.Make("other", {"other.example"}))) << WrongName.Log();
    }
  };
  static Servers* S;
  // The path chooses how the scripted server behaves.
  static AnsiString Script(const char* Path) { return "http://127.0.0.1:" + P(S->Script.Port()) + Path; }
};
Failures::Servers* Failures::S = nullptr;

TEST_F(Failures, EveryKindHasItsMessage) {
  using Setup = std::function<void(THTTPClient&)>;
  // Makes a preparation step that sets a proxy on the client. The rows use kind 1 for an HTTP
  // proxy and 2 for SOCKS5.
  auto proxy = [](uint8_t Kind, int Port, const char* User = "", const char* Password = "") {
    // Captures by value, because the step runs after this call has returned.
    return [=](THTTPClient& C) { C.Connection()->Proxy()->SetProxyInfo({Kind, "127.0.0.1", P(Port), User, Password, ""}); };
  };
  const Setup none = [](THTTPClient&) {};
  // The same scripted server serves as the web server in some rows and as the HTTP proxy in
  // others.
  const int script = S->Script.Port();
  // The rows roughly follow the course of a request: finding the host, connecting, the proxy, TLS,
  // then the answer with its headers and body.
  struct Case {
    const char* Name;
    AnsiString URL;
    // Applied to the new client before the request, for proxies and for short time-outs that keep
    // the test quick.
    Setup Prepare;
    TNetErrorKind Kind;
    AnsiString Message;  // the whole message, or a part of it when it ends in "..."
  } cases[] = {
      {"unknown host", "http://no-such-host.invalid/", none, TNetErrorKind::HostNotFound,
       "host not found: no-such-host.invalid"},
      {"closed port", "http://127.0.0.1:" + P(S->Closed) + "/", none, TNetErrorKind::ConnectRefused,
       "connection refused by 127.0.0.1:" + P(S->Closed)},
      {"connect time-out", "http://127.0.0.1:" + P(S->Full.Port()) + "/",
       [](THTTPClient& C) { C.Connection()->Socket()->ConnectTimeout = 300; }, TNetErrorKind::ConnectTimeout,
       "no connection to 127.0.0.1:" + P(S->Full.Port()) + " within 300 ms"},
      {"unreachable network", "http://255.255.255.255/", none, TNetErrorKind::ConnectFailed,
       "could not connect to 255.255.255.255:80: network unreachable"},
      {"proxy not there", Script("/hello"), proxy(1, S->Closed), TNetErrorKind::ProxyUnreachable,
       "connection refused by the HTTP proxy 127.0.0.1:" + P(S->Closed)},
      {"proxy login", Script("/hello"), proxy(1, script, "fot", "wrong"), TNetErrorKind::ProxyLoginRefused,
       "proxy refused the login (407)"},
      {"proxy wants a login", Script("/hello"), proxy(1, script), TNetErrorKind::ProxyLoginRefused,
       "proxy wants a login (407)"},
      {"proxy refuses the target", "http://forbidden.example/", proxy(1, script), TNetErrorKind::ProxyRefused,
       "proxy refused the tunnel to forbidden.example:80 (403 Forbidden)"},
      {"proxy talks nonsense", "http://garbage.example/", proxy(1, script), TNetErrorKind::ProxyBadReply,
       "malformed status line from the HTTP proxy 127.0.0.1:" + P(script)},
      {"proxy silent", "http://silent.example/",
       [&](THTTPClient& C) {
         // Builds the proxy step and runs it at once, since this row needs a time-out as well.
         proxy(1, script)(C);
         // The wait for the proxy's reply is limited by ConnectTimeout, not by Timeout, and so is
         // the TLS handshake further down. Timeout covers the wait for the answer itself.
         C.Connection()->Socket()->ConnectTimeout = 300;
       },
       TNetErrorKind::ProxyTimeout, "the HTTP proxy 127.0.0.1:" + P(script) + " did not answer within 300 ms"},
      {"SOCKS5 methods", Script("/hello"), proxy(2, S->SocksNoMethod.Port()), TNetErrorKind::Socks5MethodRefused,
       "the SOCKS5 proxy 127.0.0.1:" + P(S->SocksNoMethod.Port()) + " wants a login (no user name is set)"},
      {"SOCKS5 login", Script("/hello"), proxy(2, S->Socks5Login.Port(), "fot", "nope"),
       TNetErrorKind::Socks5LoginRefused, "SOCKS5 login refused"},
      {"SOCKS5 target", "http://rep-5/", proxy(2, S->Socks.Port()), TNetErrorKind::Socks5ConnectFailed,
       "SOCKS5 proxy could not connect to rep-5:80: Connection refused."},
      {"certificate", "https://127.0.0.1:" + P(S->WrongName.Port()) + "/", none, TNetErrorKind::TlsCertificate,
       "certificate of 127.0.0.1 not accepted: ..."},
      // the script waits for the end of a request head that never comes
      {"TLS to a server that does not speak it", "https://127.0.0.1:" + P(script) + "/",
       [](THTTPClient& C) { C.Connection()->Socket()->ConnectTimeout = 300; }, TNetErrorKind::TlsFailed,
       "TLS handshake with 127.0.0.1:" + P(script) + " failed: no answer within 300 ms"},
      {"closed without an answer", Script("/close-at-once"), none, TNetErrorKind::ConnectionClosed,
       "connection closed by 127.0.0.1:" + P(script) + " before answering"},
      {"no answer", Script("/silent"), [](THTTPClient& C) { C.Timeout = 300; }, TNetErrorKind::Timeout,
       "no answer from 127.0.0.1:" + P(script) + " within 300 ms"},
      {"control characters", Script("/a\x01z"), none, TNetErrorKind::RequestRefused,
       "request refused: control characters in the URL"},
      {"no host", "http:///path", none, TNetErrorKind::RequestRefused, "request refused: the URL names no host"},
      {"status line", Script("/bad-status"), none, TNetErrorKind::HttpBadStatusLine,
       "malformed status line from 127.0.0.1:" + P(script)},
      {"long header", Script("/long-header"), none, TNetErrorKind::HttpHeaderTooLong,
       "header line longer than 16 KiB from 127.0.0.1:" + P(script)},
      {"many headers", Script("/many-headers"), none, TNetErrorKind::HttpTooManyHeaders,
       "more than 256 header lines from 127.0.0.1:" + P(script)},
      {"status", Script("/nothing-here"), none, TNetErrorKind::HttpStatus,
       "127.0.0.1:" + P(script) + " answered 404 Not Found"},
      {"redirect nowhere", Script("/redirect-nowhere"), none, TNetErrorKind::HttpBadRedirect,
       "redirect (302) from 127.0.0.1:" + P(script) + " without a usable Location"},
      {"redirect loop", Script("/loop"), none, TNetErrorKind::HttpTooManyRedirects,
       "more than 10 redirects, the last from 127.0.0.1:" + P(script)},
      {"corrupt gzip", Script("/gzip-corrupt"), none, TNetErrorKind::HttpBadBody,
       "gzip body from 127.0.0.1:" + P(script) + " could not be inflated"},
      {"short body", Script("/truncated"), none, TNetErrorKind::HttpShortBody,
       "body from 127.0.0.1:" + P(script) + " ended after 10 of 1000 bytes"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.Name);
    // A new client for each row, so that no proxy, time-out or failure carries over.
    THTTPClient c;
    k.Prepare(c);
    AnsiString reply;
    EXPECT_FALSE(c.GetString(k.URL, reply));
    EXPECT_EQ(c.Failure().Kind, k.Kind) << NetErrorKindName(c.Failure().Kind) << ": " << c.Failure().Message;
    // For a row ending in dots only the beginning is compared. The rest is the certificate's fault
    // as worded by the TLS layer, which just has to be there.
    if (k.Message.size() > 3 && k.Message.substr(k.Message.size() - 3) == "...") {
      AnsiString head = k.Message.substr(0, k.Message.size() - 3);
      EXPECT_EQ(c.Failure().Message.substr(0, head.size()), head) << c.Failure().Message;
      EXPECT_GT(c.Failure().Message.size(), head.size()) << "the cause is missing";
    } else {
      EXPECT_EQ(c.Failure().Message, k.Message);
    }
    // The numeric results keep their meaning.
    if (k.Kind == TNetErrorKind::Timeout) {
      EXPECT_EQ(c.GetLastError(), heTimeout);
    } else if (k.Kind == TNetErrorKind::HttpStatus) {
      // The server did answer in this case, so the number is found in StatusCode.
      EXPECT_EQ(c.StatusCode, 404);
    } else if (k.Kind == TNetErrorKind::RequestRefused) {
      EXPECT_EQ(c.GetLastError(), heRefused);
    } else if (k.Kind == TNetErrorKind::HttpBadBody) {
      EXPECT_EQ(c.GetLastError(), heBadBody);
    }
  }
}

// One client makes three requests in turn, so each result also shows that the failure of the
// request before it was replaced.
TEST_F(Failures, CancelAndLocalFileAndSuccessClearsIt) {
  THTTPClient c;
  std::thread t([&] {
    // Long enough for the request to be under way and waiting on the silent server when Abort
    // comes from the other thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    c.Abort();
  });
  AnsiString reply;
  EXPECT_FALSE(c.GetString(Script("/silent"), reply));
  // Joined before the client is used again, so that the abort cannot hit the next request.
  t.join();
  EXPECT_EQ(c.Failure().Kind, TNetErrorKind::Aborted) << c.Failure().Message;

  TempDir d;
  // The folder does not exist, so the download fails on the local side although the server would
  // answer.
  WideString target = Utf8ToWide(d.File("no-such-folder/file.txt"));
  EXPECT_FALSE(c.DownloadFile(Script("/hello"), target));
  EXPECT_EQ(c.Failure().Kind, TNetErrorKind::LocalFile);
  // The message names the folder and not the file.
  EXPECT_EQ(c.Failure().Message, "could not make a file in " + d.File("no-such-folder"));

  ASSERT_TRUE(c.GetString(Script("/hello"), reply));
  // A success leaves no trace of the LocalFile failure before it.
  EXPECT_FALSE(c.Failure().Failed()) << c.Failure().Message;
}

// Runs the command line program against the scripted proxy with a bad password, and reads its
// output from a file.
TEST_F(Failures, FotgetPrintsTheCause) {
  std::string out = S->Script.Dir() + "/fotget.out";
  int r = fotpeers::Run({std::string(FOT_BIN_DIR) + "/fotget", "--proxy", "http", "--proxy-host", "127.0.0.1", "--proxy-port",
               P(S->Script.Port()), "--proxy-user", "fot", "--proxy-password", "wrong", "http://target.example/"},
              out);
  EXPECT_EQ(r, 1);
  std::string text = ReadFile(out);
  // The kind's name follows the message in brackets.
  EXPECT_NE(text.find("fotget: proxy refused the login (407) [proxy-login-refused]"), std::string::npos) << text;
  // The password given is the word wrong, which the expected message does not contain, so finding
  // it would mean that the password was printed.
  EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
}

}  // namespace
