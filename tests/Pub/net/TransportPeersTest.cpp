// TZNTCPClient against real proxies and TLS servers: proxy logins that fail,
// every SOCKS5 reply code and address form (scripted server), TLS with good,
// expired, wrong-name and unknown certificates, and the test tool fotget.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include "Pub/HTTPClient.h"
#include "Pub/SSLInterface.h"
#include "Pub/ZNSockets.h"
#include "tests/peers/Peers.h"

using namespace fotpeers;

namespace {

// The peers report their ports as numbers, while SetPort and the proxy record take text.
AnsiString P(int Port) { return std::to_string(Port); }

// Failing logins go through the client first, then a hand-written request shows the proxy's own
// status, and last a good login proves that the same proxy and web server do work together.
TEST(HttpConnectProxy, WrongPasswordIsA407AndLeavesNothingOpen) {
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.Start("fot", "s3cret")) << proxy.Log();
  Nginx web;
  ASSERT_TRUE(web.Start({})) << web.Log();
  for (const char* pass : {"wrong", ""}) {
    TZNTCPClient c;
    // Kind 1 is the HTTP CONNECT proxy; the SOCKS5 tests below use 2. The empty password also
    // empties the user name, so the second pass sends no login at all.
    c.Proxy()->SetProxyInfo({1, "127.0.0.1", P(proxy.Port()), pass[0] ? "fot" : "", pass, ""});
    c.SetHost("127.0.0.1");
    c.SetPort(P(web.Port()));
    int connects = 0;
    c.OnConnect = [&](TObject*) { ++connects; };
    EXPECT_FALSE(c.Connect()) << pass;
    EXPECT_FALSE(c.Connected());
    // Reaching the proxy is not yet reaching the target, so a refused login must not fire
    // OnConnect.
    EXPECT_EQ(connects, 0);
  }
  {
    // what the proxy said to the wrong password
    TZNTCPClient raw;
    // No proxy is set on this client: the proxy itself is the host, and the CONNECT request is
    // written by hand to see the raw answer.
    raw.SetHost("127.0.0.1");
    raw.SetPort(P(proxy.Port()));
    ASSERT_TRUE(raw.Connect());
    raw.SendString("CONNECT 127.0.0.1:" + P(web.Port()) + " HTTP/1.0\r\nProxy-Authorization: Basic " +
                   Base64Encode("fot:wrong") + "\r\n\r\n");
    AnsiString status;
    ASSERT_TRUE(raw.ReadUntil(status, 3000, "\r\n"));
    // tinyproxy 1.11 refuses a CONNECT login with 401
    EXPECT_TRUE(status.substr(0, 12) == "HTTP/1.0 407" || status.substr(0, 12) == "HTTP/1.0 401") << status;
  }
  // the right one tunnels, and nothing of the proxy's reply is left over
  TZNTCPClient c;
  c.Proxy()->SetProxyInfo({1, "127.0.0.1", P(proxy.Port()), "fot", "s3cret", ""});
  c.SetHost("127.0.0.1");
  c.SetPort(P(web.Port()));
  int connects = 0;
  c.OnConnect = [&](TObject*) { ++connects; };
  ASSERT_TRUE(c.Connect());
  EXPECT_EQ(connects, 1);
  // The page does not exist, so the 404 below has to come from the web server at the far end. Any
  // header of the proxy's reply still unread would come out of ReadUntil before it.
  c.SendString("GET /nothing HTTP/1.0\r\n\r\n");
  AnsiString line;
  ASSERT_TRUE(c.ReadUntil(line, 3000, "\r\n"));
  EXPECT_EQ(line, "HTTP/1.1 404 Not Found");
}

// The scripted proxy logs the request it got, which fixes the exact bytes: HTTP/1.0, one Basic
// login header, an empty line, and no trace of the sixth field of the proxy record.
TEST(HttpConnectProxy, ConnectRequestTextAndA407) {
  PythonPeer proxy;
  ASSERT_TRUE(proxy.Start("httpscript.py")) << proxy.Log();
  TZNTCPClient c;
  c.Proxy()->SetProxyInfo({1, "127.0.0.1", P(proxy.Port()), "fot", "s3cret", "ignored"});
  // The name goes to the proxy as text, as the logged request shows; the client need not resolve
  // it.
  c.SetHost("target.example");
  c.SetPort("8443");
  EXPECT_FALSE(c.Connect());
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(ReadFile(proxy.Dir() + "/requests.log"),
            "CONNECT target.example:8443 HTTP/1.0\r\nProxy-Authorization: Basic Zm90OnMzY3JldA==\r\n\r\n");
}

TEST(Socks5Login, WrongPasswordRaisesAndClosesTheSocket) {
  Microsocks proxy;
  ASSERT_TRUE(proxy.Start("fot", "s3cret"));
  TZNTCPClient c;
  c.Proxy()->SetProxyInfo({2, "127.0.0.1", P(proxy.Port()), "fot", "nope", ""});
  c.SetHost("127.0.0.1");
  // Nothing has to listen on this port: SOCKS5 settles the login before the target is named.
  c.SetPort("9");
  // EXPECT_THROW would not show the message, so the exception is caught by hand. ADD_FAILURE
  // covers a Connect that returns normally.
  try {
    c.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const ESocksProxyError& e) {
    EXPECT_EQ(e.Message(), u"Authentication error to socks server.");
  }
  EXPECT_FALSE(c.Connected());
  // without a login microsocks offers no method we may use
  c.Proxy()->User.clear();
  // Only the user name was cleared and the password is still set, so the user name alone decides
  // whether a login is offered. The different message tells this case from a rejected password.
  try {
    c.Connect();
    ADD_FAILURE() << "no exception";
  } catch (const ESocksProxyError& e) {
    EXPECT_EQ(e.Message(), u"Invalid socks authentication method.");
  }
  EXPECT_FALSE(c.Connected());
  // and the HTTP client reports it as a failure
  THTTPClient h;
  // The same wrong login through THTTPClient: the socks exception must end inside GetString and
  // come out as false.
  h.Connection()->Proxy()->SetProxyInfo({2, "127.0.0.1", P(proxy.Port()), "fot", "nope", ""});
  AnsiString r;
  EXPECT_FALSE(h.GetString("http://127.0.0.1:9/", r));
}

// One scripted server serves the whole suite, while each test gets a new client. The host name set
// on C is the instruction to the script, such as "rep-5" or "silent", so it must reach the server
// as a name and not be resolved here.
class ScriptedSocks : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Server = new PythonPeer;
    ASSERT_TRUE(Server->Start("socks5script.py")) << Server->Log();
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(Server, nullptr);
    C.Proxy()->SetProxyInfo({2, "127.0.0.1", P(Server->Port()), "", "", ""});
    C.SetPort("2121");
    C.Socket()->ConnectTimeout = 2000;
  }
  // Static, because SetUpTestSuite runs before any test object exists.
  static PythonPeer* Server;
  TZNTCPClient C;
};
PythonPeer* ScriptedSocks::Server = nullptr;

// Codes 1 to 8 are the failures SOCKS5 defines; 9 is the first one past them and 200 lies far
// outside, and both must fall back to the general text.
TEST_F(ScriptedSocks, EveryReplyCodeHasItsMessage) {
  const std::pair<int, const char16_t*> cases[] = {
      {1, u"General SOCKS server failure."}, {2, u"Connection not allowed by ruleset."},
      {3, u"Network unreachable."},          {4, u"Host unreachable."},
      {5, u"Connection refused."},           {6, u"TTL expired."},
      {7, u"Command not supported."},        {8, u"Address type not supported."},
      {9, u"Unknown socks error."},          {200, u"Unknown socks error."},
  };
  // One client runs through all the codes, so each failure must also leave it fit for the next
  // Connect.
  for (auto [code, msg] : cases) {
    C.SetHost("rep-" + std::to_string(code));
    try {
      C.Connect();
      ADD_FAILURE() << code;
    } catch (const ESocksProxyError& e) {
      EXPECT_EQ(e.Message(), msg) << code;
    }
    EXPECT_FALSE(C.Connected()) << code;
  }
}

// The address in a SOCKS5 reply differs in length by type: 4 bytes for IPv4, 16 for IPv6, a length
// byte and text for a domain. Reading too few or too many would leave rubbish before the greeting
// or eat its start.
TEST_F(ScriptedSocks, EachAddressFormLeavesTheServersGreetingUnread) {
  for (const char* host : {"ok-v4", "ok-domain", "ok-v6", "split"}) {
    C.SetHost(host);
    ASSERT_TRUE(C.Connect()) << host;
    AnsiString line;
    ASSERT_TRUE(C.ReadUntil(line, 2000, "\r\n")) << host;
    EXPECT_EQ(line, "220 greeting after reply") << host;
    // The echo shows that the stream is still in step in both directions after the greeting.
    C.SendString("ping\r\n");
    ASSERT_TRUE(C.ReadUntil(line, 2000, "\r\n"));
    EXPECT_EQ(line, "ping");
    C.Disconnect();
  }
}

TEST_F(ScriptedSocks, NoAnswerIsATimeout) {
  // The TCP connection to the scripted server succeeds, so this limit must also cover the wait for
  // the socks reply.
  C.Socket()->ConnectTimeout = 300;
  C.SetHost("silent");
  try {
    C.Connect();
    ADD_FAILURE();
  } catch (const ESocksProxyError& e) {
    EXPECT_EQ(e.Message(), u"timeout");
  }
  EXPECT_FALSE(C.Connected());
}

// This needs a server of its own because the method answer is fixed when the script starts. In
// SOCKS5, 255 means that none of the offered methods is acceptable.
TEST(Socks5Method, RefusedMethodRaises) {
  PythonPeer server;
  ASSERT_TRUE(server.Start("socks5script.py", {"--method", "255"}));
  TZNTCPClient c;
  c.Proxy()->SetProxyInfo({2, "127.0.0.1", P(server.Port()), "", "", ""});
  c.SetHost("ok-v4");
  c.SetPort("21");
  EXPECT_THROW(c.Connect(), ESocksProxyError);
  EXPECT_FALSE(c.Connected());
}

// ---------------------------------------------------------------------------
// TLS

class Tls : public ::testing::Test {
protected:
  static void SetUpTestSuite() { CA = new TestCA; }
  static void TearDownTestSuite() {
    delete CA;
    CA = nullptr;
  }
  void SetUp() override {
    // The extra CA file is a setting of the whole process, so it is saved here and put back in
    // TearDown; otherwise later tests would go on trusting the test CA.
    FOldCA = SSLExtraCAFile();
    SetSSLExtraCAFile(CA->CAFile());
  }
  void TearDown() override { SetSSLExtraCAFile(FOldCA); }
  AnsiString FOldCA;
  // Host is both the address to dial and the name the certificate must carry, so a test can choose
  // a mismatch through it.
  bool ConnectTo(SslServer& Server, const char* Host) {
    C.SetHost(Host);
    C.SetPort(P(Server.Port()));
    C.SetUseSSL(true);
    return C.Connect();
  }
  static TestCA* CA;
  TZNTCPClient C;
};
TestCA* Tls::CA = nullptr;

TEST_F(Tls, GoodCertificateConnectsAndTalks) {
  ASSERT_NE(SSLInterface(), nullptr) << "SSL.so beside the program";
  SslServer server;
  ASSERT_TRUE(server.Start(CA->Make("good", {"localhost", "127.0.0.1"})));
  ASSERT_TRUE(ConnectTo(server, "localhost")) << C.LastTLSError;
  ASSERT_NE(C.SSL(), nullptr);
  C.SendString("GET / HTTP/1.0\r\n\r\n");
  AnsiString line;
  ASSERT_TRUE(C.ReadUntil(line, 3000, "\r\n"));
  EXPECT_EQ(line, "HTTP/1.0 200 ok");
  C.Disconnect();
  // The TLS session object exists only while connected; Disconnect must drop it.
  EXPECT_EQ(C.SSL(), nullptr);
}

// Each case has one fault: a validity that ended a day ago, another host's name, a certificate for
// "localhost" dialled by its IP address, and a good certificate whose CA is not trusted.
TEST_F(Tls, BadCertificatesFail) {
  struct Case {
    const char* Id;
    std::vector<std::string> Names;
    int Days;
    const char* Host;
    bool TrustCA;
  } cases[] = {
      {"expired", {"localhost"}, -1, "localhost", true},
      {"wrongname", {"wrong.example"}, 2, "localhost", true},
      {"byname", {"localhost"}, 2, "127.0.0.1", true},
      {"untrusted", {"localhost"}, 2, "localhost", false},
  };
  for (const auto& c : cases) {
    SslServer server;
    ASSERT_TRUE(server.Start(CA->Make(c.Id, c.Names, c.Days))) << c.Id;
    SetSSLExtraCAFile(c.TrustCA ? CA->CAFile() : "");
    // A new client for each case, so that LastTLSError cannot be left over from the one before.
    TZNTCPClient client;
    client.SetHost(c.Host);
    client.SetPort(P(server.Port()));
    client.SetUseSSL(true);
    EXPECT_FALSE(client.Connect()) << c.Id;
    EXPECT_FALSE(client.Connected()) << c.Id;
    // A false Connect could also mean that the server was not reached; the error text places the
    // failure in TLS.
    EXPECT_NE(client.LastTLSError, "") << c.Id;
  }
  SetSSLExtraCAFile(CA->CAFile());
}

TEST_F(Tls, WaitForDataCountsHeldDataAndIgnoresTickets) {
  TestCA::Cert cert = CA->Make("nginx", {"localhost"});
  NginxOptions o;
  o.Tls = &cert;
  Nginx web;
  ASSERT_TRUE(web.Start(o)) << web.Log();
  // Two bytes, so that reading one leaves exactly one behind for the check on held data.
  WriteFile(web.Root() + "/two.txt", "ab");
  C.SetHost("localhost");
  C.SetPort(P(web.TlsPort()));
  C.SetUseSSL(true);
  ASSERT_TRUE(C.Connect()) << C.LastTLSError;
  // TLS 1.3 servers send session tickets after the handshake: records
  // without data
  EXPECT_FALSE(C.WaitForData(200));
  // An HTTP/1.0 request without keep-alive makes nginx close after the answer, which the last
  // check relies on.
  C.SendString("GET /two.txt HTTP/1.0\r\nHost: localhost\r\n\r\n");
  AnsiString line;
  // The status line and then the headers are read up to the empty line, so the next unread byte is
  // the first of the body.
  ASSERT_TRUE(C.ReadUntil(line, 3000, "\r\n"));
  while (!line.empty()) ASSERT_TRUE(C.ReadUntil(line, 3000, "\r\n"));
  char b;
  ASSERT_TRUE(C.WaitForData(3000));
  ASSERT_EQ(C.ReceiveBuf(&b, 1), 1);
  EXPECT_EQ(b, 'a');
  // the second byte sits in the TLS layer, not on the socket
  EXPECT_TRUE(C.WaitForData(0));
  ASSERT_EQ(C.ReceiveBuf(&b, 1), 1);
  EXPECT_EQ(b, 'b');
  EXPECT_FALSE(C.WaitForData(1000)) << "the server closed";
}

// ---------------------------------------------------------------------------
// the test tool

TEST(FotGet, PrintsTheStatusAndWritesTheFile) {
  Nginx web;
  ASSERT_TRUE(web.Start({})) << web.Log();
  WriteFile(web.Root() + "/f.txt", "fetched by fotget\n");
  Tinyproxy proxy;
  ASSERT_TRUE(proxy.Start("u", "pw-7731"));
  TempDir out;
  std::string log = out.File("out.log");
  int r = fotpeers::Run({std::string(FOT_BIN_DIR) + "/fotget", "--proxy", "http", "--proxy-host", "127.0.0.1", "--proxy-port",
               std::to_string(proxy.Port()), "--proxy-user", "u", "--proxy-password", "pw-7731", "-o", out.File("f.txt"),
               "http://127.0.0.1:" + std::to_string(web.Port()) + "/f.txt"},
              log);
  EXPECT_EQ(r, 0) << ReadFile(log);
  std::string printed = ReadFile(log);
  EXPECT_EQ(printed.substr(0, printed.find('\n')), "HTTP/1.1 200 OK");
  // The text is 17 characters and a newline, hence 18.
  EXPECT_NE(printed.find("Content-Length: 18"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("pw-7731"), std::string::npos) << "no password in the output";
  EXPECT_EQ(ReadFile(out.File("f.txt")), "fetched by fotget\n");
  // This run goes without a proxy to a page that does not exist: an HTTP error must show in the
  // exit code, not only in the output.
  r = fotpeers::Run({std::string(FOT_BIN_DIR) + "/fotget", "http://127.0.0.1:" + std::to_string(web.Port()) + "/none"}, log);
  EXPECT_NE(r, 0);
}

}  // namespace
