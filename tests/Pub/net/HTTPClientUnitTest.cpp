/*
 * Checks the URL splitter, the text encoders and the HTTP client with no outside servers. The
 * first tests are plain calls with fixed answers. The last two open a loopback listener in the
 * test itself and put client and server on separate threads, so the listener must be ready before
 * the client starts, and the thread must be joined before the variables it writes are read.
 */
#include <gtest/gtest.h>

#include "Pub/HTTPClient.h"

namespace {

TEST(HttpUrl, SplitsHostPortPathAndFileName) {
  struct Case {
    const char* Url;
    bool Https;
    const char* Host;
    const char* Port;
    const char* Path;
    const char* File;
  } cases[] = {
      {"http://www.example.com/a/b.jpg", false, "www.example.com", "", "/a/b.jpg", "b.jpg"},
      {"HTTP://Host:8080/x", false, "Host", "8080", "/x", "x"},
      {"https://secure.example.com/", true, "secure.example.com", "", "/", ""},
      {"https://h:8443", true, "h", "8443", "/", ""},
      {"http://h/path:with:colons/f", false, "h", "", "/path:with:colons/f", "f"},
      {"/relative/only", false, "", "", "/relative/only", "only"},
      {"http://h?q=1", false, "h", "", "/?q=1", ""},
      {"http://[::1]:8080/v6", false, "::1", "8080", "/v6", "v6"},
  };
  for (const auto& c : cases) {
    THttpUrl u = SplitHttpUrl(c.Url);
    EXPECT_EQ(u.Https, c.Https) << c.Url;
    EXPECT_EQ(u.Host, c.Host) << c.Url;
    EXPECT_EQ(u.Port, c.Port) << c.Url;
    EXPECT_EQ(u.Path, c.Path) << c.Url;
    EXPECT_EQ(u.FileName, c.File) << c.Url;
  }
}

TEST(HttpUrl, ExtractUrlFileName) {
  EXPECT_EQ(ExtractUrlFileName("http://h/dir/pic.jpg"), "pic.jpg");
  EXPECT_EQ(ExtractUrlFileName("HTTP://host"), "");
  EXPECT_EQ(ExtractUrlFileName("http://host/"), "");
  EXPECT_EQ(ExtractUrlFileName("a/b"), "b");
  EXPECT_EQ(WideExtractUrlFileName(u"https://h/相册/照片.jpg"), u"照片.jpg");
  EXPECT_EQ(WideExtractUrlFileName(u"http://h"), u"");
}

TEST(HttpText, FormEncodeAndHtmlEscape) {
  EXPECT_EQ(FormEncode("a b"), "a+b");
  EXPECT_EQ(FormEncode("100%"), "100%25");
  EXPECT_EQ(FormEncode("Az09@!$'()*-._"), "Az09@!$'()*-._");
  EXPECT_EQ(FormEncode("a&b=c/d\r\n"), "a%26b%3dc%2fd%0d%0a");
  // The explicit length 4 keeps the zero byte, which would otherwise end the string; it must come
  // out as %00.
  EXPECT_EQ(FormEncode(std::string("\xe4\xb8\xad\x00", 4)), "%e4%b8%ad%00");
  EXPECT_EQ(HtmlEscape("<a href=\"x\">&</a>"), "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
}

TEST(HttpClient, DefaultsAndRefusedInput) {
  THTTPClient c;
  EXPECT_EQ(c.UserAgent, "Mozilla/4.0 (compatible; MSIE 6.00; Fotarin)");
  EXPECT_EQ(c.Accept, "*/*");
  EXPECT_EQ(c.Timeout, 60000);
  EXPECT_EQ(c.BufferSize, 8192);
  EXPECT_EQ(c.Connection()->Port(), "80");
  EXPECT_TRUE(c.KeepAlive);
  EXPECT_TRUE(c.AcceptEncoding);
  // a line break in the URL or a header value never reaches the wire
  EXPECT_FALSE(c.Request("http://127.0.0.1:1/a\r\nX-Evil: 1"));
  EXPECT_EQ(c.LastError, heRefused);
  c.Referer = "http://x/\nEvil: 1";
  EXPECT_FALSE(c.Request("http://127.0.0.1:1/a"));
  EXPECT_EQ(c.LastError, heRefused);
  // Switching AutoReferer on also drops the refused Referer set above.
  c.SetAutoReferer(true);
  EXPECT_EQ(c.Referer, "");
  EXPECT_EQ(c.KeepAliveRemaining(), 0);
}

}  // namespace

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

TEST(HttpClient, AbortFromAnotherThreadEndsAWaitingRequest) {
  // a server that takes the request and never answers
  int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 in the zeroed address lets the kernel choose a free port; getsockname then writes it
  // back into a.
  bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  listen(l, 4);
  THTTPClient c;
  c.Timeout = 20000;
  // Starts as true, so the final EXPECT_FALSE holds only if the worker stored a failure.
  bool result = true;
  auto t0 = std::chrono::steady_clock::now();
  std::thread worker([&] {
    AnsiString r;
    result = c.GetString("http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/", r);
  });
  int peer = accept(l, nullptr, nullptr);
  // accept shows only that the client connected; the pause lets it send the request and start
  // waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.Abort();
  worker.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(c.Aborted);
  EXPECT_NE(c.LastError, heTimeout);
  // Far below the 20 s Timeout, so the abort ended the wait and not the clock.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  close(peer);
  close(l);
}

}  // namespace

namespace {

TEST(HttpClient, IPv6LiteralUrl) {
  int l = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  listen(l, 4);
  std::string port = std::to_string(ntohs(a.sin6_port));
  std::string head;
  std::thread server([&] {
    int p = accept(l, nullptr, nullptr);
    char buf[4096];
    // The head may arrive in pieces, so read up to its blank line; n <= 0 means closed or failed.
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = recv(p, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nv6";
    // The -1 leaves out the terminating zero, which Content-Length 2 does not count.
    send(p, reply, sizeof reply - 1, MSG_NOSIGNAL);
    close(p);
  });
  THTTPClient c;
  c.Timeout = 5000;
  AnsiString r;
  EXPECT_TRUE(c.GetString("http://[::1]:" + port + "/six", r));
  server.join();
  close(l);
  EXPECT_EQ(r, "v6");
  // The brackets missing from the split Host must be back in the header.
  EXPECT_NE(head.find("\r\nHost: [::1]:" + port + "\r\n"), std::string::npos) << head;
}

}  // namespace
