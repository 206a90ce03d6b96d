/*
 * Checks which cookies the store keeps from a header and which it hands back for a host and path.
 * The tests put headers in with SetCookie and read the line to send with GetCookies, while
 * DomainCount and FindDomain look at what is stored in between. They all work on the one store
 * behind GetCookieManager(), so the fixture empties it before and after each test. Its limits are
 * shared in the same way, and the test that lowers them has to put them back.
 */
#include "Pub/CookieMgr.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

class Cookies : public ::testing::Test {
protected:
  void SetUp() override { GetCookieManager()->Clear(); }
  void TearDown() override { GetCookieManager()->Clear(); }
  TCookieManager* M = GetCookieManager();
};

TEST_F(Cookies, HostOnlyCookieKeepsItsHostAndPort) {
  M->SetCookie("www.example.com:8080", "sid=1; path=/");
  EXPECT_EQ(M->GetCookies("www.example.com:8080", "/a"), "sid=1");
  EXPECT_EQ(M->GetCookies("www.example.com", "/a"), "");
  EXPECT_EQ(M->GetCookies("other.www.example.com:8080", "/a"), "");
  ASSERT_NE(M->FindDomain("www.example.com:8080"), nullptr);
}

TEST_F(Cookies, DomainAttributeNeedsTheRequestHostToBelongToIt) {
  struct Case {
    const char* Host;
    const char* Domain;
    bool Stored;
  } cases[] = {
      {"www.example.com", "example.com", true},
      {"www.example.com", ".example.com", true},
      {"www.example.com:8080", "example.com", true},
      {"example.com", "example.com", true},
      {"www.example.com", "EXAMPLE.COM", true},
      {"www.example.com", "other.com", false},
      {"badexample.com", "example.com", false},
      {"www.example.com", "com", false},
      {"www.example.com", "ww.example.com", false},
      {"127.0.0.1", "0.0.1", false},
      {"127.0.0.1", "127.0.0.1", true},
  };
  for (const auto& c : cases) {
    // Starts each row from nothing, so that the count can only be 0 or 1.
    M->Clear();
    M->SetCookie(c.Host, std::string("n=v; path=/; domain=") + c.Domain);
    EXPECT_EQ(M->DomainCount(), c.Stored ? 1 : 0) << c.Host << " " << c.Domain;
  }
}

TEST_F(Cookies, DomainCookiesGoOnlyToHostsInTheDomain) {
  M->SetCookie("www.example.com", "d=1; domain=.example.com; path=/");
  struct Case {
    const char* Host;
    // The port and case of the host are ignored, but a trailing dot makes it a different host.
    bool Sent;
  } cases[] = {
      {"example.com", true},        {"www.example.com", true},   {"a.b.example.com:81", true},
      {"EXAMPLE.COM", true},        {"notexample.com", false},   {"example.com.evil.org", false},
      {"example.co", false},        {"www.example.com.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(M->GetCookies(c.Host, "/"), c.Sent ? "d=1" : "") << c.Host;
}

TEST_F(Cookies, SameNameReplacesInPlaceAndPathsFilter) {
  M->SetCookie("h", "a=1; path=/");
  M->SetCookie("h", "b=2; path=/sub");
  // Names are compared without case: A=3 takes the place of a=1, ahead of b, and the count stays
  // at two.
  M->SetCookie("h", "A=3; path=/");
  EXPECT_EQ(M->GetCookies("h", "/sub/x"), "a=3; b=2");
  EXPECT_EQ(M->GetCookies("h", "/other"), "a=3");
  EXPECT_EQ(M->FindDomain("h")->Count(), 2);
  EXPECT_EQ(M->FindDomain("h")->Items(0)->Name, "a") << "the first name stays";
}

TEST_F(Cookies, ValuesAreFormEncoded) {
  M->SetCookie("h", "v=a b%c; path=/");
  // The blank becomes a plus and the percent sign %25.
  EXPECT_EQ(M->GetCookies("h", "/"), "v=a+b%25c");
}

TEST_F(Cookies, WithoutPathTheRequestFolderIsTheDefault) {
  // The default path is the request path up to its last slash: /dir/ here, and / for /top below,
  // which matches everywhere.
  M->SetCookie("h", "p=1", "/dir/page.html");
  EXPECT_EQ(M->GetCookies("h", "/dir/other"), "p=1");
  EXPECT_EQ(M->GetCookies("h", "/elsewhere"), "");
  M->SetCookie("h", "q=1", "/top");
  EXPECT_EQ(M->GetCookies("h", "/elsewhere"), "q=1");
}

TEST_F(Cookies, ExpiredCookiesGoBeforeTheNextRead) {
  M->SetCookie("h", "old=1; path=/; expires=Sun, 06 Nov 1994 08:49:37 GMT");
  M->SetCookie("h", "new=1; path=/; expires=Fri, 01 Jan 2100 00:00:00 GMT");
  M->SetCookie("h", "session=1; path=/");
  EXPECT_EQ(M->GetCookies("h", "/"), "new=1; session=1");
  // The expired cookie is removed, not just left out of the line.
  EXPECT_EQ(M->FindDomain("h")->Count(), 2);
  // -1 marks a cookie without an expiry date.
  EXPECT_EQ(M->FindDomain("h")->Items(1)->Expires, -1);
}

TEST_F(Cookies, SecureIsStoredAsWritten) {
  M->SetCookie("h", "a=1;secure; path=/");
  M->SetCookie("h", "b=1; secure; path=/");
  EXPECT_TRUE(M->FindDomain("h")->Find("a")->Secure);
  EXPECT_FALSE(M->FindDomain("h")->Find("b")->Secure) << "an item with a leading blank is not the flag";
  EXPECT_EQ(M->GetCookies("h", "/"), "a=1; b=1") << "and it does not keep a cookie from being sent";
}

TEST_F(Cookies, OversizedAndNamelessHeadersAreIgnored) {
  M->SetCookie("h", "big=" + std::string(5000, 'x') + "; path=/");
  M->SetCookie("h", "=v; path=/");
  // Neither header leaves an empty domain entry behind.
  EXPECT_EQ(M->DomainCount(), 0);
}

TEST_F(Cookies, TheStoreIsBounded) {
  M->MaxCookiesPerDomain = 5;
  M->MaxDomains = 4;
  // Of c0 to c19 the last five remain, c15 to c19.
  for (int i = 0; i < 20; ++i) M->SetCookie("h", "c" + std::to_string(i) + "=1; path=/");
  EXPECT_EQ(M->FindDomain("h")->Count(), 5);
  EXPECT_EQ(M->FindDomain("h")->Items(0)->Name, "c15") << "the oldest go first";
  // With h these are eleven domains for four places, so h, the first one in, has to give way.
  for (int i = 0; i < 10; ++i) M->SetCookie("host" + std::to_string(i), "x=1; path=/");
  EXPECT_EQ(M->DomainCount(), 4);
  EXPECT_NE(M->FindDomain("host9"), nullptr);
  EXPECT_EQ(M->FindDomain("h"), nullptr);
  // These are expectations and not assertions above, so a failed check does not skip putting the
  // limits back.
  M->MaxCookiesPerDomain = 50;
  M->MaxDomains = 300;
}

TEST_F(Cookies, ClearForgetsEveryAccount) {
  M->SetCookie("h", "a=1; path=/");
  M->SetCookie("www.example.com", "b=1; domain=example.com; path=/");
  M->Clear();
  EXPECT_EQ(M->DomainCount(), 0);
  EXPECT_EQ(M->GetCookies("www.example.com", "/"), "");
}

// Each thread writes to its own host and reads its neighbour's, the last one wrapping round to h0,
// so reads and writes meet on the same domains while expired cookies are being removed.
TEST_F(Cookies, ThreadsStoreAndReadAtOnce) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        M->SetCookie("h" + std::to_string(t), "k" + std::to_string(i % 10) + "=" + std::to_string(i) + "; path=/");
        M->GetCookies("h" + std::to_string((t + 1) % 4), "/");
        if (i % 50 == 0) M->RemoveExpired();
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(M->DomainCount(), 4);
  // The last write of a thread is i = 199, which sets k9 to 199. Replacing keeps the place, so k9
  // stays the last of the ten, and its six characters must end the line.
  EXPECT_EQ(M->GetCookies("h0", "/").find("k9=199"), M->GetCookies("h0", "/").size() - 6);
}

}  // namespace
