// THTTPClient against real servers: nginx (plain, TLS, keep-alive, ranges),
// the scripted Python server (chunked, gzip, deflate, redirects, 304,
// multipart), each case directly and through every kind of proxy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "Pub/CookieMgr.h"
#include "Pub/HTTPClient.h"
#include "Pub/SSLInterface.h"
#include "tests/peers/Peers.h"

using namespace fotpeers;

namespace {

// Each test program of ctest runs one test, so the servers start on first
// use only: a test pays for the peers it talks to.
struct Servers {
  // Must stay declared before Cert, whose initializer calls CA.Make.
  TestCA CA;
  // Covers the name and the address, because the Https test connects by both.
  TestCA::Cert Cert = CA.Make("localhost", {"localhost", "127.0.0.1"});
  std::string Data;  // /data.bin

  Servers() {
    // The i / 251 term stops the data from repeating every 256 bytes: byte 0 is 0, byte 256 is
    // (1792 + 1) & 0xFF = 1. A block read from a wrong offset therefore shows up in the
    // comparison.
    for (int i = 0; i < 300000; ++i) Data += static_cast<char>((i * 7 + i / 251) & 0xFF);
    // Has to happen before a client opens a TLS connection, or nginx's certificate would have no
    // known issuer.
    SetSSLExtraCAFile(CA.CAFile());
  }
  Nginx& Web() {
    if (!FWeb) {
      FWeb = std::make_unique<Nginx>();
      NginxOptions o;
      o.Tls = &Cert;
      // The keep-alive test moves the clock by six seconds to get past this value; change both
      // together.
      o.KeepAliveTimeout = 5;
      if (!FWeb->Start(o)) throw std::runtime_error("nginx did not start: " + FWeb->Log());
      WriteFile(FWeb->Root() + "/hello.txt", "hello nginx\n");
      WriteFile(FWeb->Root() + "/data.bin", Data);
    }
    return *FWeb;
  }
  PythonPeer& Script() {
    if (!FScript) {
      FScript = std::make_unique<PythonPeer>();
      if (!FScript->Start("httpscript.py")) throw std::runtime_error("httpscript did not start: " + FScript->Log());
    }
    return *FScript;
  }
  Tinyproxy& HttpProxy() {
    if (!FHttpProxy) {
      FHttpProxy = std::make_unique<Tinyproxy>();
      if (!FHttpProxy->Start("fot", "s3cret")) throw std::runtime_error("tinyproxy did not start: " + FHttpProxy->Log());
    }
    return *FHttpProxy;
  }
  Dante& Socks() {
    if (!FSocks) {
      FSocks = std::make_unique<Dante>();
      if (!FSocks->Start()) throw std::runtime_error("danted did not start: " + FSocks->Log());
    }
    return *FSocks;
  }
  Microsocks& SocksAuth() {
    if (!FSocksAuth) {
      FSocksAuth = std::make_unique<Microsocks>();
      if (!FSocksAuth->Start("fot", "s3cret")) throw std::runtime_error("microsocks did not start: " + FSocksAuth->Log());
    }
    return *FSocksAuth;
  }

private:
  // Declared after Cert and therefore destroyed before it, since the nginx options hold a pointer
  // to Cert.
  std::unique_ptr<Nginx> FWeb;
  std::unique_ptr<PythonPeer> FScript;
  std::unique_ptr<Tinyproxy> FHttpProxy;
  std::unique_ptr<Dante> FSocks;
  std::unique_ptr<Microsocks> FSocksAuth;
};

// Valid only between SetUp and TearDown of the environment; the fixtures assert that it is set
// before they use it.
Servers* S = nullptr;

class PeersEnvironment : public ::testing::Environment {
public:
  // Created here and not during static initialization, so the certificates are made only when
  // tests really run.
  void SetUp() override { S = new Servers; }
  void TearDown() override {
    delete S;
    S = nullptr;
  }
};
// Registered during static initialization, before the tests start. GoogleTest takes ownership and
// deletes the environment, so nothing here may delete it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new PeersEnvironment);

enum ProxyKind { Direct, HttpConnect, Socks5, Socks5Login };
// The results become part of test names, where GoogleTest accepts only letters, digits and
// underscores. A new ProxyKind needs its own case, or it would share the default's name.
const char* ProxyName(ProxyKind K) {
  switch (K) {
    case Direct: return "Direct";
    case HttpConnect: return "HttpConnect";
    case Socks5: return "Socks5";
    default: return "Socks5Login";
  }
}

// The first field of the proxy info is 1 for the HTTP proxy and 2 for both SOCKS servers. Asking S
// for the port starts the proxy, so Direct starts none.
void UseProxy(THTTPClient& C, ProxyKind Kind) {
  TZNTCPProxy* p = C.Connection()->Proxy();
  switch (Kind) {
    case Direct: break;
    case HttpConnect:
      p->SetProxyInfo({1, "127.0.0.1", std::to_string(S->HttpProxy().Port()), "fot", "s3cret", ""});
      break;
    case Socks5: p->SetProxyInfo({2, "127.0.0.1", std::to_string(S->Socks().Port()), "", "", ""}); break;
    case Socks5Login:
      p->SetProxyInfo({2, "127.0.0.1", std::to_string(S->SocksAuth().Port()), "fot", "s3cret", ""});
      break;
  }
}

// GoogleTest builds a new fixture for each test and parameter, so C begins with no connection and
// Reused reflects only requests made inside the test.
class Http : public ::testing::TestWithParam<ProxyKind> {
protected:
  void SetUp() override {
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, which would otherwise
    // dereference a null S.
    ASSERT_NE(S, nullptr);
    // Cookies are shared by all clients in the process; leftovers from an earlier test would add a
    // header to the exact request heads compared below.
    GetCookieManager()->Clear();
    C.Timeout = 5000;
    UseProxy(C, GetParam());
  }
  AnsiString Web(const std::string& Path) { return "http://127.0.0.1:" + std::to_string(S->Web().Port()) + Path; }
  AnsiString Tls(const std::string& Path) { return "https://localhost:" + std::to_string(S->Web().TlsPort()) + Path; }
  AnsiString Script(const std::string& Path) {
    return "http://127.0.0.1:" + std::to_string(S->Script().Port()) + Path;
  }
  // Asks through its own direct client, so C keeps its connection, status and last error. Counts
  // carry over between tests of one run, so callers compare the values before and after.
  int Hits(const std::string& Path) {
    THTTPClient probe;
    AnsiString r;
    probe.GetString(Script("/hits?path=" + Path), r);
    return std::atoi(r.c_str());
  }
  // The head of the last request the script server saw.
  std::string LastRequestHead() {
    // The log holds request heads, each closed by a blank line. Cutting the last four bytes
    // removes the final one, so rfind lands on the end of the previous head: "A\r\n\r\nB\r\n\r\n"
    // gives "B". With a single head, the whole text is returned.
    std::string log = ReadFile(S->Script().Dir() + "/requests.log");
    if (log.size() < 4) return log;
    log.resize(log.size() - 4);
    size_t end = log.rfind("\r\n\r\n");
    return end == std::string::npos ? log : log.substr(end + 4);
  }
  THTTPClient C;
};

TEST_P(Http, GetsAFileWithStatusAndHeaders) {
  AnsiString body;
  ASSERT_TRUE(C.GetString(Web("/hello.txt"), body));
  EXPECT_EQ(body, "hello nginx\n");
  EXPECT_EQ(C.StatusCode, 200);
  EXPECT_EQ(C.GetHeader(hiStatus), "200 OK");
  EXPECT_EQ(C.GetHeaderInt(hiContentLength, -1), 12);
  EXPECT_EQ(C.ContentLength, 12);
  EXPECT_EQ(C.UrlFileName, "hello.txt");
  EXPECT_TRUE(SameText(C.GetHeader(hiConnection), "keep-alive"));
  // An error status makes GetString return false even though a reply arrived; StatusCode tells
  // this apart from a connection failure.
  EXPECT_FALSE(C.GetString(Web("/missing"), body));
  EXPECT_EQ(C.StatusCode, 404);
}

TEST_P(Http, SendsTheExactRequestHead) {
  AnsiString r;
  C.Referer = "http://ref.example/page";
  ASSERT_TRUE(C.GetString(Script("/echo?x=a b"), r));
  std::string host = "127.0.0.1:" + std::to_string(S->Script().Port());
  // Compares the whole head, so order, case and spacing of the headers are fixed. The same text is
  // expected for each ProxyKind: a proxy may neither add a header nor alter the request line.
  EXPECT_EQ(LastRequestHead(),
            "GET /echo?x=a%20b HTTP/1.1\r\n"
            "Host: " + host + "\r\n"
            "Accept: */*\r\n"
            "Pragma: no-cache\r\n"
            "Cache-Control: no-cache\r\n"
            "Referer: http://ref.example/page\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.00; Fotarin)\r\n"
            "Connection: Keep-Alive\r\n"
            "Accept-Encoding: gzip,deflate");
  // a URL-encoded post
  ASSERT_TRUE(C.PostString(Script("/capture"), "a=1&b=%E4", r));
  // The nine bytes of the body arrive as given; %E4 is not encoded a second time.
  EXPECT_EQ(r, "captured 9");
  EXPECT_EQ(ReadFile(S->Script().Dir() + "/last-body.bin"), "a=1&b=%E4");
  std::string head = LastRequestHead();
  EXPECT_EQ(head.substr(0, 22), "POST /capture HTTP/1.1");
  EXPECT_NE(head.find("\r\nContent-Type:application/x-www-form-urlencoded; charset=UTF-8\r\nContent-Length: 9"),
            std::string::npos)
      << head;
}

TEST_P(Http, RangesAndIfModifiedSince) {
  TMemoryStream m;
  // The fourth argument is the first byte and the third is added to it for the last: 100 + 99 =
  // 199, which makes 100 bytes.
  ASSERT_TRUE(C.GetStream(Web("/data.bin"), &m, 99, 100, true));
  EXPECT_EQ(C.StatusCode, 206);
  // the end of the range is inclusive
  ASSERT_EQ(m.Size(), 100);
  EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), 100), S->Data.substr(100, 100));
  EXPECT_EQ(C.GetHeader(hiContentRange), "bytes 100-199/300000");
  TMemoryStream tail;
  // A third argument of 0 leaves the range open, so the rest of the file comes: 300000 - 299990 =
  // 10 bytes.
  ASSERT_TRUE(C.GetStream(Web("/data.bin"), &tail, 0, 299990, true));
  EXPECT_EQ(tail.Size(), 10);
  // If-Modified-Since goes out without a blank after the colon
  AnsiString r;
  ASSERT_TRUE(C.Request(Script("/dated"), "", false, 0, 0, false, EncodeDateTime(2001, 1, 2, 3, 4, 5, 0)));
  EXPECT_EQ(C.StatusCode, 304);
  EXPECT_NE(LastRequestHead().find("\r\nIf-Modified-Since:" + FormatHttpDate(EncodeDateTime(2001, 1, 2, 3, 4, 5, 0))),
            std::string::npos);
  // A 304 reply has no body, so reading it must return 0 at once and not wait for data.
  EXPECT_EQ(C.ReadBodyString(r), 0);
}

TEST_P(Http, KeepAliveReusesTheConnectionWithinTheServersTime) {
  AnsiString a, b, c2;
  // The reply is a connection id, a blank and the number of requests on that connection. Equal ids
  // with a count of 2 prove the reuse from the server's side, not just from the client's flag.
  ASSERT_TRUE(C.GetString(Web("/conn"), a));
  EXPECT_FALSE(C.Reused);
  EXPECT_GT(C.KeepAliveRemaining(), 0);
  ASSERT_TRUE(C.GetString(Web("/conn"), b));
  EXPECT_TRUE(C.Reused);
  EXPECT_EQ(a.substr(0, a.find(' ')), b.substr(0, b.find(' ')));
  EXPECT_EQ(b.substr(b.find(' ') + 1), "2");
  // once the server's keep-alive time has passed, a new connection
  C.Connection()->LastActivity -= 6.0 / 86400;
  // LastActivity counts in days, so 6.0 / 86400 took six seconds off it, more than the five the
  // server allows. The test needs no real wait.
  EXPECT_EQ(C.KeepAliveRemaining(), 0);
  ASSERT_TRUE(C.GetString(Web("/conn"), c2));
  EXPECT_FALSE(C.Reused);
  EXPECT_NE(a.substr(0, a.find(' ')), c2.substr(0, c2.find(' ')));
  // a reply without the Keep-Alive header is never reused
  ASSERT_TRUE(C.GetString(Script("/no-keepalive"), a));
  // The second request is the one that matters: the first goes to a different port than the one
  // before and could not reuse that connection anyway.
  ASSERT_TRUE(C.GetString(Script("/no-keepalive"), a));
  EXPECT_FALSE(C.Reused);
  // and "Connection: close" closes
  ASSERT_TRUE(C.GetString(Web("/close"), a));
  EXPECT_FALSE(C.Connection()->Connected());
}

TEST_P(Http, ServerClosingAKeptConnectionIsRetriedOnce) {
  AnsiString a;
  ASSERT_TRUE(C.GetString(Script("/hello"), a));
  // Without a kept connection the next request would simply connect, and the retry would go
  // untested.
  ASSERT_TRUE(C.Connection()->Connected());
  // the server forgets the connection behind our back
  C.Connection()->Socket()->Interrupt();
  ASSERT_TRUE(C.GetString(Script("/hello"), a));
  EXPECT_EQ(a, "hello world\n");
}

TEST_P(Http, Https) {
  AnsiString r;
  ASSERT_TRUE(C.GetString(Tls("/echo"), r)) << C.Connection()->LastTLSError;
  // the name is the target's, never the proxy's
  EXPECT_EQ(r.substr(r.rfind('|') + 1), "localhost");
  // The fields are separated by '|'. Searching from index 4 skips "GET|" and finds the bar after
  // the host.
  EXPECT_EQ(r.substr(0, r.find('|', 4)), "GET|localhost:" + std::to_string(S->Web().TlsPort()));
  ASSERT_TRUE(C.GetString(Tls("/conn"), r));
  AnsiString r2;
  ASSERT_TRUE(C.GetString(Tls("/conn"), r2));
  EXPECT_TRUE(C.Reused);
  EXPECT_EQ(r.substr(0, r.find(' ')), r2.substr(0, r2.find(' ')));
  // Compared with the previous count and not with 2, because the /echo request before may already
  // have used this connection.
  EXPECT_EQ(std::stoi(r2.substr(r2.find(' ') + 1)), std::stoi(r.substr(r.find(' ') + 1)) + 1);
  // a relative redirect stays on https and the same port
  ASSERT_TRUE(C.GetString(Tls("/moved"), r));
  EXPECT_EQ(r, "hello nginx\n");
  TMemoryStream m;
  // 300000 bytes do not fit in one TLS record of at most 16384, so the body has to be put together
  // from many reads.
  ASSERT_TRUE(C.GetStream(Tls("/data.bin"), &m));
  EXPECT_EQ(m.Size(), static_cast<int64_t>(S->Data.size()));
  EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), S->Data.size()), S->Data);
  // by address: checked against the address in the certificate
  ASSERT_TRUE(C.GetString("https://127.0.0.1:" + std::to_string(S->Web().TlsPort()) + "/hello.txt", r));
  // the plain URL of the same host and port never gets the TLS connection
  EXPECT_FALSE(C.GetString("http://localhost:" + std::to_string(S->Web().TlsPort()) + "/hello.txt", r));
  // nginx answers plain HTTP on its TLS port with 400. A request sent over the kept TLS connection
  // would have returned the file with 200.
  EXPECT_EQ(C.StatusCode, 400);
}

TEST_P(Http, ChunkedBodies) {
  AnsiString r;
  ASSERT_TRUE(C.GetString(Script("/chunked-late"), r));
  EXPECT_EQ(r, "hello world");
  // A chunked reply announces no total, so ContentLength is the number of body bytes read.
  EXPECT_EQ(C.ContentLength, 11);
  // many chunks with a trailer, and the connection is clean afterwards
  ASSERT_TRUE(C.GetString(Script("/chunked-big"), r));
  std::string text;
  for (int i = 0; i < 40; ++i) text += "The quick brown fox jumps over the lazy dog.\n";
  EXPECT_EQ(r, text);
  ASSERT_TRUE(C.GetString(Script("/hello"), r));
  // Reuse works only if the last chunk and its trailer were read completely; leftover bytes would
  // be taken for the start of this reply.
  EXPECT_TRUE(C.Reused);
  EXPECT_EQ(r, "hello world\n");
  EXPECT_FALSE(C.GetString(Script("/chunked-huge-size"), r));
  EXPECT_FALSE(C.GetString(Script("/chunked-cut"), r)) << "no last chunk: cut off";
  // A failed read still leaves what had arrived in r, so callers must check the return value
  // before using the text.
  EXPECT_EQ(r, "hello");
}

TEST_P(Http, CompressedBodies) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "The quick brown fox jumps over the lazy dog.\n";
  // Every path must decode to the same 1800 bytes, 40 lines of 45.
  for (const char* path : {"/gzip", "/deflate", "/deflate-raw"}) {
    AnsiString r;
    ASSERT_TRUE(C.GetString(Script(path), r)) << path;
    EXPECT_EQ(r, text) << path;
  }
  AnsiString r;
  EXPECT_FALSE(C.GetString(Script("/gzip-corrupt"), r));
  // heBadBody separates a body that cannot be decoded from a network failure.
  EXPECT_EQ(C.LastError, heBadBody);
  // a compression bomb ends at the bound instead of filling the memory
  C.MaxDecodedSize = 1 << 20;
  EXPECT_FALSE(C.GetString(Script("/bomb"), r));
  EXPECT_EQ(C.LastError, heBadBody);
  // The limit counts decoded bytes, here 1048576; output produced before the stop may remain in r
  // but cannot exceed it.
  EXPECT_LE(r.size(), size_t(1) << 20);
}

TEST_P(Http, Redirects) {
  AnsiString r;
  ASSERT_TRUE(C.GetString(Web("/moved"), r));
  EXPECT_EQ(r, "hello nginx\n");
  ASSERT_TRUE(C.GetString(Web("/found"), r));
  EXPECT_EQ(r, "hello nginx\n");
  ASSERT_TRUE(C.GetString(Script("/relative"), r));
  EXPECT_EQ(r, "hello world\n");
  EXPECT_TRUE(C.Reused) << "the short body of the redirect was read away";
  // Ten redirects in a row are followed; the eleventh makes the request fail.
  ASSERT_TRUE(C.GetString(Script("/redir?n=10"), r));
  EXPECT_EQ(r, "arrived\n");
  EXPECT_FALSE(C.GetString(Script("/redir?n=11"), r));
  int before = Hits("/loop");
  EXPECT_FALSE(C.GetString(Script("/loop"), r));
  // One original request plus ten followed redirects.
  EXPECT_EQ(Hits("/loop") - before, 11);
  // a Location with a control character is not followed
  before = Hits("/hello");
  EXPECT_FALSE(C.GetString(Script("/inject"), r));
  // An unchanged count shows that no request was sent to the target at all.
  EXPECT_EQ(Hits("/hello"), before);
}

TEST_P(Http, NotModifiedWithoutDateIsResentABoundedNumberOfTimes) {
  int before = Hits("/not-modified");
  AnsiString r;
  EXPECT_FALSE(C.GetString(Script("/not-modified"), r));
  // The client sent no date, so a 304 leaves it without content and it asks again: the first
  // request plus MaxResends more.
  EXPECT_EQ(Hits("/not-modified") - before, 1 + C.MaxResends);
}

TEST_P(Http, CookiesTravelBetweenClients) {
  AnsiString r;
  ASSERT_TRUE(C.GetString(Web("/setcookie"), r));
  // Has its own connection and no proxy, so the cookies can reach it only through the shared
  // manager.
  THTTPClient other;
  other.Timeout = 5000;
  ASSERT_TRUE(other.GetString(Web("/echo"), r));
  std::vector<std::string> f;
  // The <= keeps an empty last field: "a|" gives "a" and "". After the final field b is size + 1
  // and the loop ends.
  for (size_t b = 0, e; b <= r.size(); b = e + 1) {
    e = r.find('|', b);
    if (e == std::string::npos) e = r.size();
    f.push_back(r.substr(b, e - b));
  }
  ASSERT_GE(f.size(), 5u);
  EXPECT_EQ(f[4], "session=abc+123; lang=zh");
  GetCookieManager()->Clear();
  // The same client now sends no cookie, so it holds no copy of its own.
  ASSERT_TRUE(other.GetString(Web("/echo"), r));
  EXPECT_EQ(r.find("session"), std::string::npos);
  // a cookie for another domain from this host is refused
  ASSERT_TRUE(C.GetString(Script("/cookie?c=evil%3D1%3B%20domain%3Dexample.com%3B%20path%3D%2F"), r));
  // The query decodes to "evil=1; domain=example.com; path=/". The manager was emptied above, so a
  // count of 0 means this cookie was not stored.
  EXPECT_EQ(GetCookieManager()->DomainCount(), 0);
}

TEST_P(Http, MultipartBodyIsByteExact) {
  TStringStream field("value 1");
  // The length 10 is needed because the data contains a zero byte.
  TStringStream file(std::string("\x89PNG\r\n\x1a\n\x00\x01", 10));
  std::vector<TMultiPartFormData> parts(2);
  // Without a FileName the part is sent as a plain field; the second part has one and so gets a
  // filename and a Content-Type line.
  parts[0].Name = "title";
  parts[0].Stream = &field;
  // A raw quote would end the name in the header, so it is expected there as &quot;.
  parts[1].Name = "up\"load";
  parts[1].FileName = "a&b.png";
  parts[1].Stream = &file;
  std::vector<std::pair<int64_t, int64_t>> progress;
  // Holds a reference to the local progress, while C lives on after the test body; C must make no
  // request once progress is gone.
  C.OnProgress = [&](TObject*, int64_t Pos, int64_t Total) { progress.push_back({Pos, Total}); };
  AnsiString r;
  ASSERT_TRUE(C.PostForm(Script("/capture"), parts, r, 1));
  // In the body each separator is the header's boundary with two dashes in front; the closing one
  // has two more at the end.
  const std::string d = "-----------------------------7d7da1b60556\r\n";
  std::string golden = d +
                       "Content-Disposition: form-data; name=\"title\"\r\n\r\nvalue 1\r\n" + d +
                       "Content-Disposition: form-data; name=\"up&quot;load\"; filename=\"a&amp;b.png\"\r\n"
                       "Content-Type:file\r\n\r\n" +
                       std::string("\x89PNG\r\n\x1a\n\x00\x01", 10) + "\r\n-----------------------------7d7da1b60556--\r\n";
  std::string body = S->Script().Dir() + "/last-body.bin";
  EXPECT_EQ(ReadFile(body), golden);
  // a standard form parser reads every part, the field's value as it was
  std::string parsed = S->Script().Dir() + "/parsed.txt";
  ASSERT_EQ(fotpeers::Run({"/usr/bin/python3", "-c",
                 "import io, sys\n"
                 "from werkzeug.formparser import parse_form_data\n"
                 "b = open(sys.argv[1], 'rb').read()\n"
                 "env = {'REQUEST_METHOD': 'POST', 'CONTENT_LENGTH': str(len(b)), 'wsgi.input': io.BytesIO(b),\n"
                 "       'CONTENT_TYPE': 'multipart/form-data; boundary=---------------------------7d7da1b60556'}\n"
                 "_, form, files = parse_form_data(env)\n"
                 "out = open(sys.argv[2], 'w')\n"
                 "for k in form: out.write('field %s=%r\\n' % (k, form[k]))\n"
                 "for k in files: out.write('file %s %s %d\\n' % (k, files[k].filename, len(files[k].read())))\n",
                 body, parsed}),
            0);
  // The form parser does not undo the HTML escapes, so a server sees the names as up&quot;load and
  // a&amp;b.png.
  EXPECT_EQ(ReadFile(parsed), "field title='value 1'\nfile up&quot;load a&amp;b.png 10\n");
  EXPECT_EQ(r, "captured " + std::to_string(golden.size()));
  std::string head = LastRequestHead();
  EXPECT_NE(head.find("\r\nContent-Type:multipart/form-data; boundary=---------------------------7d7da1b60556\r\n"
                      "Content-Length:" + std::to_string(golden.size())),
            std::string::npos)
      << head;
  ASSERT_FALSE(progress.empty());
  // The total counts the streams only, 7 bytes of "value 1" plus 10 of the file, without
  // separators and part headers.
  EXPECT_EQ(progress.front().second, 17);
  // the upload's progress ends at the upload's size
  bool sawEnd = false;
  for (auto& p : progress) sawEnd = sawEnd || (p.first == 17 && p.second == 17);
  EXPECT_TRUE(sawEnd);
}

TEST_P(Http, FailuresAreReportedNotThrown) {
  AnsiString r;
  // Short, because the next two requests have to wait until it runs out.
  C.Timeout = 300;
  EXPECT_FALSE(C.GetString(Script("/silent"), r));
  EXPECT_EQ(C.LastError, heTimeout);
  // without length or chunks the body ends when the wait runs out
  EXPECT_TRUE(C.GetString(Script("/no-length-open"), r));
  EXPECT_EQ(r, "open-ended");
  // Here success and heTimeout come together: a true result alone does not tell that the server
  // had finished.
  EXPECT_EQ(C.LastError, heTimeout);
  // Back to a long wait, so the failures below come from the replies themselves and not from a
  // short timeout.
  C.Timeout = 5000;
  EXPECT_FALSE(C.GetString(Script("/truncated"), r));
  EXPECT_FALSE(C.GetString(Script("/long-header"), r));
  EXPECT_FALSE(C.GetString(Script("/many-headers"), r));
  // a body without length ends when the server closes
  ASSERT_TRUE(C.GetString(Script("/no-length"), r));
  EXPECT_EQ(r.size(), 1800u);
  // and the client is still usable
  ASSERT_TRUE(C.GetString(Script("/hello"), r));
}

// Runs each Http test once per ProxyKind and ends its name with the kind, as in
// Proxies/Http.Https/Socks5.
INSTANTIATE_TEST_SUITE_P(Proxies, Http, ::testing::Values(Direct, HttpConnect, Socks5, Socks5Login),
                         [](const auto& Info) { return std::string(ProxyName(Info.param)); });

// ---------------------------------------------------------------------------
// downloads

class Download : public ::testing::TestWithParam<ProxyKind> {
protected:
  void SetUp() override {
    ASSERT_NE(S, nullptr);
    C.Timeout = 5000;
    UseProxy(C, GetParam());
  }
  WideString Target(const std::string& Name) { return FromSysPath(Dir.File(Name)); }
  // Turns the file system's UTC seconds into local time, the form in which the tests compare it
  // with ParseHttpDate and Now.
  static TDateTime MTime(const std::string& F) {
    struct stat st;
    stat(F.c_str(), &st);
    return UTCToLocal(UnixToDateTime(st.st_mtim.tv_sec));
  }
  // The access time serves as the mark of the last check, which the conditional download test
  // relies on.
  static TDateTime ATime(const std::string& F) {
    struct stat st;
    stat(F.c_str(), &st);
    return UTCToLocal(UnixToDateTime(st.st_atim.tv_sec));
  }
  // Lists the whole folder to reveal temporary files left behind. Sorted, because
  // directory_iterator gives no fixed order.
  std::vector<std::string> Files() {
    std::vector<std::string> r;
    for (auto& e : std::filesystem::directory_iterator(Dir.Path())) r.push_back(e.path().filename());
    std::sort(r.begin(), r.end());
    return r;
  }
  AnsiString Script(const std::string& Path) {
    return "http://127.0.0.1:" + std::to_string(S->Script().Port()) + Path;
  }
  TempDir Dir;
  THTTPClient C;
};

TEST_P(Download, WritesTheFileWithTheServersDate) {
  ASSERT_TRUE(C.DownloadFile(Script("/dated"), Target("fox.txt")));
  EXPECT_EQ(ReadFile(Dir.File("fox.txt")).size(), 1800u);
  // Both values are in days, so 1.0 / 86400 allows a difference of one second.
  EXPECT_NEAR(MTime(Dir.File("fox.txt")), ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 1.0 / 86400);
  EXPECT_EQ(Files(), std::vector<std::string>{"fox.txt"});
}

TEST_P(Download, AFailedDownloadLosesNothing) {
  WriteFile(Dir.File("keep.txt"), "precious");
  for (const char* path : {"/missing", "/truncated", "/gzip-corrupt", "/silent"}) {
    // Only /silent has to run into the timeout; a short one for the others could hide their real
    // cause of failure.
    C.Timeout = std::string(path) == "/silent" ? 300 : 5000;
    EXPECT_FALSE(C.DownloadFile(Script(path), Target("keep.txt"))) << path;
    EXPECT_EQ(ReadFile(Dir.File("keep.txt")), "precious") << path;
    // The old file must still be there, with no partial download beside it.
    EXPECT_EQ(Files(), std::vector<std::string>{"keep.txt"}) << path;
  }
  // a folder that does not exist
  EXPECT_FALSE(C.DownloadFile(Script("/hello"), Target("no/such/dir/x.txt")));
}

TEST_P(Download, ConditionalDownloadAsksOncePerDay) {
  std::string f = Dir.File("dated");
  ASSERT_TRUE(C.DownloadFile(Script("/dated"), Target("dated"), 0, 0, false, true));
  EXPECT_EQ(ReadFile(f).size(), 1800u);
  // written today counts as checked today: the next one sends nothing
  TDateTime now = Now();
  std::string log = ReadFile(S->Script().Dir() + "/requests.log");
  // Each logged request head adds line breaks, so an equal count later means that no request was
  // sent.
  int before = static_cast<int>(std::count(log.begin(), log.end(), '\n'));
  ASSERT_TRUE(C.DownloadFile(Script("/dated"), Target("dated"), 0, 0, false, true));
  log = ReadFile(S->Script().Dir() + "/requests.log");
  EXPECT_EQ(static_cast<int>(std::count(log.begin(), log.end(), '\n')), before) << "nothing was requested";
  // backdated: the next one asks with If-Modified-Since, gets 304, keeps the file
  // and marks it checked
  ASSERT_TRUE(BackdateCachedUrlFile(Script("/dated"), FromSysPath(Dir.Path())));
  // floor(now) is the start of today, so the file now counts as last checked on an earlier day.
  EXPECT_LT(ATime(f), std::floor(now));
  TDateTime mtime = MTime(f);
  ASSERT_TRUE(C.DownloadFile(Script("/dated"), Target("dated"), 0, 0, false, true));
  EXPECT_EQ(C.StatusCode, 304);
  EXPECT_EQ(ReadFile(f).size(), 1800u);
  // The 304 moves only the access time; the modification time must survive, as it is the date of
  // the content.
  EXPECT_NEAR(MTime(f), mtime, 1e-9);
  EXPECT_GE(ATime(f), std::floor(now));
  EXPECT_EQ(Files(), std::vector<std::string>{"dated"});
  // names from outside do not reach outside the folder
  EXPECT_FALSE(BackdateCachedUrlFile("http://h/..", FromSysPath(Dir.Path())));
}

TEST_P(Download, IsRemoteNewer) {
  std::string f = Dir.File("fox.txt");
  EXPECT_TRUE(C.IsRemoteNewer(Script("/dated"), "", Target("fox.txt"))) << "missing file";
  // A file written now has a later date than the one /dated reports.
  WriteFile(f, "x");
  EXPECT_FALSE(C.IsRemoteNewer(Script("/dated"), "", Target("fox.txt"))) << "the file is newer";
  // The download replaces the file and gives it the server's date, so the last check covers equal
  // dates: equal is not newer.
  ASSERT_TRUE(C.DownloadFile(Script("/dated"), Target("fox.txt")));
  EXPECT_FALSE(C.IsRemoteNewer(Script("/dated"), "", Target("fox.txt")));
}

// Repeats each download through every ProxyKind, with the same naming as the Http suite.
INSTANTIATE_TEST_SUITE_P(Proxies, Download, ::testing::Values(Direct, HttpConnect, Socks5, Socks5Login),
                         [](const auto& Info) { return std::string(ProxyName(Info.param)); });

}  // namespace
