/*
 * Runs HTTP and HTTPS requests over one kept connection. A request goes through SendRequest into
 * DoSendRequest, which splits the URL, decides whether the open connection can serve again, writes
 * head and body, reads the reply's header lines and follows redirects. After success the caller
 * takes the body with ReadBody, which undoes chunking and compression; a body left unread costs
 * the connection at the next request. Headers, StatusCode, ContentLength, Position and
 * FBodyPending are shared by these steps, so their order matters. A failed request gives false,
 * with its cause in FFailure.
 */
#include "Pub/HTTPClient.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "Pub/CookieMgr.h"
#include "Pub/SSLInterface.h"
#include "Pub/WideFileFunc.h"
#include "platform/rtl/WinFiles.h"

namespace {

const char* const kBoundary = "---------------------------7d7da1b60556";  // 27 dashes
const char* const kHeaderNames[] = {"HTTP/",         "Connection", "Content-Length",
                                    "Content-Range", "Transfer-Encoding", "Date",
                                    "Content-Encoding", "Keep-Alive", "Last-Modified"};

bool StartsText(std::string_view Prefix, std::string_view S) {
  return S.size() >= Prefix.size() && SameText(S.substr(0, Prefix.size()), Prefix);
}

// Text that goes into the request head must not carry line breaks or other
// control characters, or a URL out of a reply could add headers of its own.
bool Clean(std::string_view S) {
  for (unsigned char c : S)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

// Takes the first run of digits, wherever it stands: "timeout=15, max=100" gives 15. Value stays
// untouched when there is none.
bool FirstDigits(std::string_view S, int64_t& Value) {
  size_t i = 0;
  while (i < S.size() && !(S[i] >= '0' && S[i] <= '9')) ++i;
  if (i == S.size()) return false;
  int64_t v = 0;
  size_t n = 0;
  while (i < S.size() && S[i] >= '0' && S[i] <= '9') {
    // Eighteen digits always fit an int64_t; a longer run is refused instead of overflowing.
    if (++n > 18) return false;
    v = v * 10 + (S[i++] - '0');
  }
  Value = v;
  return true;
}

AnsiString Num(int64_t V) { return std::to_string(V); }
bool IsDigitChar(char C) { return C >= '0' && C <= '9'; }

}  // namespace

// ---------------------------------------------------------------------------
// helpers

THttpUrl SplitHttpUrl(std::string_view URL) {
  // "host:8443/a/b.zip?x=1" gives Host "host", Port "8443", Path "/a/b.zip?x=1" and FileName
  // "b.zip?x=1". A missing port stays empty, and DoSendRequest picks the default by Https.
  THttpUrl u;
  size_t start = 0;
  if (StartsText("http://", URL)) {
    start = 7;
  } else if (StartsText("https://", URL)) {
    start = 8;
    u.Https = true;
  }
  std::string_view rest = URL.substr(start);
  size_t slash = rest.find('/');
  size_t q = rest.find('?');
  // npos is the largest size_t, so min gives npos only when neither mark occurs. "host?x=1" has no
  // slash and gets the path "/?x=1".
  size_t end = std::min(slash, q);
  std::string_view auth = rest.substr(0, end);
  if (end == std::string_view::npos) u.Path = "/";
  else if (end == slash) u.Path = AnsiString(rest.substr(slash));
  else u.Path = "/" + AnsiString(rest.substr(q));
  // An IPv6 host is full of colons, so the port is looked for after the closing bracket:
  // "[::1]:8080" gives Host "::1" and Port "8080".
  if (!auth.empty() && auth[0] == '[') {
    size_t close = auth.find(']');
    if (close != std::string_view::npos) {
      u.Host = AnsiString(auth.substr(1, close - 1));
      if (close + 1 < auth.size() && auth[close + 1] == ':') u.Port = AnsiString(auth.substr(close + 2));
    } else {
      u.Host = AnsiString(auth);
    }
  } else {
    size_t colon = auth.find(':');
    u.Host = AnsiString(auth.substr(0, colon));
    if (colon != std::string_view::npos) u.Port = AnsiString(auth.substr(colon + 1));
  }
  while (!u.Host.empty() && u.Host.back() == '/') u.Host.pop_back();
  if (slash != std::string_view::npos) {
    size_t last = URL.rfind('/');
    if (last >= start + slash) u.FileName = AnsiString(URL.substr(last + 1));
  }
  return u;
}

AnsiString ExtractUrlFileName(std::string_view URL) {
  size_t start = StartsText("http://", URL) ? 7 : StartsText("https://", URL) ? 8 : 0;
  size_t last = URL.rfind('/');
  if (last == std::string_view::npos || last < start) return AnsiString();
  return AnsiString(URL.substr(last + 1));
}

WideString WideExtractUrlFileName(std::u16string_view URL) {
  auto starts = [&](std::u16string_view p) {
    return URL.size() >= p.size() && WideSameText(URL.substr(0, p.size()), p);
  };
  size_t start = starts(u"http://") ? 7 : starts(u"https://") ? 8 : 0;
  size_t last = URL.rfind(u'/');
  if (last == std::u16string_view::npos || last < start) return WideString();
  return WideString(URL.substr(last + 1));
}

AnsiString FormEncode(std::string_view Text) {
  static const char hex[] = "0123456789abcdef";
  // strchr also finds the terminating zero of its string, so a zero byte needs the explicit test
  // to be encoded as %00. "a b&c" becomes "a+b%26c".
  auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != 0 && std::strchr("@!$'()*-._", c) != nullptr);
  };
  AnsiString r;
  r.reserve(Text.size());
  for (unsigned char c : Text) {
    if (plain(c)) {
      r += static_cast<char>(c);
    } else if (c == ' ') {
      r += '+';
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

AnsiString HtmlEscape(std::string_view Text) {
  AnsiString r;
  for (char c : Text) {
    switch (c) {
      case '"': r += "&quot;"; break;
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      default: r += c;
    }
  }
  return r;
}

namespace {

// One component of a file name: no separators, no "." or "..", no control
// characters.
bool IsPlainName(std::u16string_view N) {
  if (N.empty() || N == u"." || N == u"..") return false;
  for (char16_t c : N)
    if (c < 0x20 || c == u'/' || c == u'\\') return false;
  return true;
}

bool FileTimes(const WideString& Name, TDateTime& Access, TDateTime& Write) {
  return WideGetFileTime(Name, 2, Access) && WideGetFileTime(Name, 1, Write);
}

bool SetFileTime(const WideString& Name, const TDateTime* Access, const TDateTime* Write) {
  return WideSetFileTimes(Name, nullptr, Access, Write);
}

}  // namespace

// Moves the access time back a day, so that DownloadToFile's check for a file already used today
// no longer skips the request. The write time stays, as it serves as the If-Modified-Since date.
bool BackdateCachedUrlFile(const AnsiString& URL, const WideString& Folder) {
  WideString name = AnsiToWide(ExtractUrlFileName(URL));
  if (!IsPlainName(name)) return false;
  WideString path = Folder;
  if (path.empty() || (path.back() != u'\\' && path.back() != u'/')) path += u'\\';
  path += name;
  TDateTime a, w;
  if (!FileTimes(path, a, w)) return false;
  TDateTime yesterday = Date() - 1;
  return SetFileTime(path, &yesterday, nullptr);
}

// ---------------------------------------------------------------------------
// THTTPClient

THTTPClient::THTTPClient() : FConnection(std::make_unique<TZNTCPClient>()) {
  FConnection->SetPort("80");
  FConnection->OnError = [](TObject*, int32_t) {};
}

THTTPClient::~THTTPClient() {
  Aborted = true;
  FConnection->Disconnect();
}

void THTTPClient::SetAutoReferer(bool Value) {
  FAutoReferer = Value;
  // A leftover Referer would keep the automatic one from being filled in, since DoSendRequest sets
  // it only when empty.
  Referer.clear();
}

void THTTPClient::Abort() {
  // Set before the connection is disturbed, so the thread that wakes up finds the reason and
  // reports a cancel, not a broken connection.
  Aborted = true;
  // Another thread may be inside a receive of the running request: make it
  // return, and leave closing to that thread.
  if (FBusy.load() && FBusyThread.load() != std::this_thread::get_id()) FConnection->Interrupt();
  else FConnection->Disconnect();
}

AnsiString THTTPClient::HeaderValue(std::string_view Name) const {
  for (int i = 0; i < Headers.Count(); ++i) {
    const AnsiString& l = Headers[i];
    if (!StartsText(Name, l)) continue;
    std::string_view rest = std::string_view(l).substr(Name.size());
    size_t b = rest.find_first_not_of(" \t");
    // A longer name with the same beginning has no colon here and is passed over; blanks before
    // the colon are accepted. The first matching line wins.
    if (b == std::string_view::npos || rest[b] != ':') continue;
    return Trim(rest.substr(b + 1));
  }
  return AnsiString();
}

AnsiString THTTPClient::GetHeader(int Index) const {
  if (Index < 0 || Index > hiLastModified) return AnsiString();
  if (Index == hiStatus) {
    for (int i = 0; i < Headers.Count(); ++i) {
      const AnsiString& l = Headers[i];
      if (!StartsText("HTTP/", l)) continue;
      // "HTTP/1.1 200 OK" gives "200 OK", from which GetHeaderInt then takes 200.
      size_t sp = l.find(' ');
      return sp == AnsiString::npos ? AnsiString() : Trim(std::string_view(l).substr(sp + 1));
    }
    return AnsiString();
  }
  return HeaderValue(kHeaderNames[Index]);
}

int64_t THTTPClient::GetHeaderInt(int Index, int64_t Default) const {
  // Values already parsed go before the header text. Zero means not set, so a caller that wants
  // the header read again has to clear the field first, as ReadResponseHeaders does.
  if (Index == hiStatus && StatusCode != 0) return StatusCode;
  if (Index == hiContentLength && ContentLength != 0) return ContentLength;
  int64_t v;
  return FirstDigits(GetHeader(Index), v) ? v : Default;
}

int32_t THTTPClient::KeepAliveRemaining() const {
  if (!FConnection->Connected()) return 0;
  AnsiString ka = LowerCase(GetHeader(hiKeepAlive));
  size_t p = ka.find("timeout=");
  int64_t t = 0;
  if (p == AnsiString::npos || !FirstDigits(std::string_view(ka).substr(p + 8), t)) return 0;
  // A TDateTime counts days, hence 86400 for seconds. With "timeout=15" and 6 seconds of silence,
  // 9 are left.
  int64_t since = static_cast<int64_t>(std::floor((Now() - FConnection->LastActivity) * 86400.0));
  int64_t left = t - since;
  return left > 0 ? static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX)) : 0;
}

bool THTTPClient::Wait() {
  if (FConnection->WaitForData(Timeout)) return true;
  // A wait ended by Abort must not be reported as a timeout, so an interrupted socket leaves
  // LastError alone.
  if (FConnection->WaitTimedOut() && !FConnection->Socket()->Interrupted() && !Aborted) LastError = heTimeout;
  return false;
}

int32_t THTTPClient::Receive(void* Buf, int32_t Size) {
  // Take what is there without a wait first; wait only when nothing is.
  int32_t r;
  TSSLClient* ssl = FConnection->SSL();
  if (ssl) {
    // Bytes the TLS layer has already decrypted do not show on the socket, so waiting for the
    // socket could stall with data at hand.
    if (ssl->Pending() > 0) return FConnection->ReceiveBuf(Buf, Size);
  } else {
    TTcpClientEx* sock = FConnection->Socket();
    r = sock->ReceiveBuf(Buf, Size, MSG_DONTWAIT);
    if (r < 0 && !sock->Interrupted() && sock->Connected()) {
      // nothing there yet: wait until the socket stirs, then take what came
      // (a closed peer reads as 0)
      if (!sock->WaitReadable(Timeout)) {
        if (sock->WaitTimedOut() && !Aborted) LastError = heTimeout;
        return -1;
      }
      r = sock->ReceiveBuf(Buf, Size, MSG_DONTWAIT);
    }
    // This branch reads the socket past FConnection, so it has to mark the activity itself; 0 from
    // a closed peer counts too.
    if (r >= 0) FConnection->Stamp();
    return r;
  }
  if (!Wait()) return -1;
  return FConnection->ReceiveBuf(Buf, Size);
}

void THTTPClient::Progress() {
  // With no known length ContentLength is 0, so the first byte makes Position larger and the
  // callback is not called.
  if (OnProgress && Position <= ContentLength) OnProgress(this, Position, ContentLength);
}

void THTTPClient::StoreCookies(const AnsiString& HostHeader, const AnsiString& Path) {
  TCookieManager* m = GetCookieManager();
  // A reply may carry several Set-Cookie lines, so this walks the list itself, where HeaderValue
  // would stop at the first.
  for (int i = 0; i < Headers.Count(); ++i) {
    const AnsiString& l = Headers[i];
    if (!StartsText("Set-Cookie", l)) continue;
    size_t c = l.find(':');
    // "Set-Cookie" has 10 characters; anything but blanks between it and the colon, as in
    // "Set-Cookie2:", is another header.
    if (c == AnsiString::npos || Trim(std::string_view(l).substr(10, c - 10)) != "") continue;
    m->SetCookie(HostHeader, Trim(std::string_view(l).substr(c + 1)), Path);
  }
}

bool THTTPClient::Request(const AnsiString& URL, const AnsiString& PostData, bool HeadOnly,
                          int64_t RangeLength, int64_t RangeStart, bool UseRange, TDateTime IfModifiedSince) {
  // Empty PostData means no body: PostKind -1 makes WriteRequest send a GET, or a HEAD for
  // HeadOnly.
  if (PostData.empty())
    return SendRequest(URL, {}, HeadOnly, RangeLength, RangeStart, UseRange, IfModifiedSince, -1);
  TStringStream body(PostData);
  std::vector<TMultiPartFormData> parts(1);
  parts[0].Stream = &body;
  return SendRequest(URL, parts, HeadOnly, RangeLength, RangeStart, UseRange, IfModifiedSince, 0);
}

bool THTTPClient::SendRequest(const AnsiString& URL, const std::vector<TMultiPartFormData>& Body, bool HeadOnly,
                              int64_t RangeLength, int64_t RangeStart, bool UseRange, TDateTime IfModifiedSince,
                              int PostKind) {
  // The thread id is stored before FBusy is raised, since Abort reads FBusy first and then
  // compares the id.
  FBusyThread.store(std::this_thread::get_id());
  FBusy = true;
  bool ok = false;
  try {
    // PostKind is the highest index of Body that is sent
    std::vector<TMultiPartFormData> parts;
    // PostKind 1 with three parts sends the first two; an index past the end is cut to the size of
    // Body.
    if (PostKind >= 0) parts.assign(Body.begin(), Body.begin() + std::min<size_t>(Body.size(), PostKind + 1u));
    ok = DoSendRequest(URL, parts, HeadOnly, RangeLength, RangeStart, UseRange, IfModifiedSince, PostKind);
  } catch (const std::exception& e) {
    // The SOCKS5 handshake raises; our callers get false, never an exception.
    FConnection->Disconnect();
    if (FConnection->Failure().Failed()) FFailure = FConnection->Failure();
    else Fail(TNetErrorKind::LocalFile, AnsiString("the request could not be made: ") + e.what());
    ok = false;
  }
  FBusy = false;
  return ok;
}

void THTTPClient::Fail(TNetErrorKind Kind, const AnsiString& Message) {
  // The first failure is kept: it is nearest to the cause, and callers further up add their more
  // general message without overwriting it.
  if (!FFailure.Failed()) FFailure.Set(Kind, Message);
}

void THTTPClient::FailRead(const char* What) {
  if (FFailure.Failed()) return;
  // The order matters: a cancel also shows up as a broken read, so it is tested before the
  // connection's own state.
  if (Aborted) return Fail(TNetErrorKind::Aborted, "cancelled");
  if (FConnection->ReadTooLong())
    return Fail(TNetErrorKind::HttpHeaderTooLong, "header line longer than 16 KiB from " + FConnection->PeerName());
  TNetFailure f = FConnection->ReadFailure(Timeout);
  if (f.Kind == TNetErrorKind::ConnectionClosed) f.Message += AnsiString(" ") + What;
  FFailure = f;
}

namespace {
// Resolves a Location against the URL that was asked.
AnsiString ResolveLocation(const AnsiString& Base, const AnsiString& Location) {
  if (StartsText("http://", Location) || StartsText("https://", Location)) return Location;
  THttpUrl b = SplitHttpUrl(Base);
  AnsiString origin = (b.Https ? "https://" : "http://");
  // SplitHttpUrl strips the brackets of an IPv6 host, so they go back on before the host is joined
  // with a port.
  origin += b.Host.find(':') != AnsiString::npos ? "[" + b.Host + "]" : b.Host;
  if (!b.Port.empty()) origin += ":" + b.Port;
  if (StartsText("//", Location)) return (b.Https ? "https:" : "http:") + Location;
  if (!Location.empty() && Location[0] == '/') return origin + Location;
  // The query is cut before the last slash is sought, as it may contain slashes. From the path
  // "/a/b?x=1" the Location "c" leads to "/a/c".
  AnsiString dir = b.Path.substr(0, b.Path.find('?'));
  dir = dir.substr(0, dir.rfind('/') + 1);
  return origin + dir + Location;
}
}  // namespace

bool THTTPClient::DoSendRequest(AnsiString URL, const std::vector<TMultiPartFormData>& Body, bool HeadOnly,
                                int64_t RangeLength, int64_t RangeStart, bool UseRange,
                                TDateTime IfModifiedSince, int PostKind) {
  // Where each body stream stood at the call; a resend or redirect winds back to here, since the
  // first attempt has already read on.
  std::vector<int64_t> starts;
  for (const auto& p : Body) starts.push_back(p.Stream ? p.Stream->Position() : 0);
  int redirects = 0, resends = 0;
  for (;;) {
    // Every pass is a whole request: clear what the previous one left.
    Headers.Clear();
    ContentLength = 0;
    StatusCode = 0;
    Aborted = false;
    LastError = heNone;
    FFailure.Clear();
    FHeadRequest = HeadOnly;
    for (size_t i = 0; i < Body.size(); ++i)
      if (Body[i].Stream) Body[i].Stream->SetPosition(starts[i]);
    if (!Clean(URL) || !Clean(Referer) || !Clean(UserAgent) || !Clean(Accept)) {
      LastError = heRefused;
      Fail(TNetErrorKind::RequestRefused,
           !Clean(URL) ? "request refused: control characters in the URL"
                       : "request refused: control characters in the Referer, User-Agent or Accept header");
      return false;
    }
    THttpUrl u = SplitHttpUrl(URL);
    if (FAutoReferer && Referer.empty()) {
      size_t last = URL.rfind('/');
      Referer = last == AnsiString::npos ? URL : URL.substr(0, last);
    }
    // A URL without a host, such as "/a", goes to the host the connection already has.
    AnsiString host = u.Host.empty() ? FConnection->Host() : u.Host;
    if (host.empty()) {
      LastError = heRefused;
      Fail(TNetErrorKind::RequestRefused, "request refused: the URL names no host");
      return false;
    }
    AnsiString hostHeader = host.find(':') != AnsiString::npos ? "[" + host + "]" : host;
    if (!u.Port.empty() && u.Port != "80") hostHeader += ":" + u.Port;
    AnsiString port = !u.Port.empty() ? u.Port : u.Https ? AnsiString("443") : AnsiString("80");
    UrlFileName = u.FileName;
    FCurrentUrl = URL;

    TZNTCPClient* c = FConnection.get();
    c->SetHost(host);
    c->SetPort(port);
    // Serial ties the open socket to the one that delivered the last reply, so the keep-alive
    // limit learned from that reply is applied to that socket alone.
    if (c->Connected() && c->Socket()->Serial() == FResponseSerial) {
      // Whole seconds of silence. A reply without a Keep-Alive timeout left FKeepAliveTimeout at
      // 0, so even 0 seconds reach the limit and the connection is renewed.
      int64_t since = static_cast<int64_t>(std::floor((Now() - c->LastActivity) * 86400.0));
      // A body the caller left unread would be taken for the next reply.
      if (since >= FKeepAliveTimeout || FBodyPending || c->UseSSL() != u.Https || c->Socket()->Interrupted())
        c->Disconnect();
    }
    FBodyPending = false;
    // Has to be read before Connect, after which a new and an old connection look alike.
    Reused = c->Connected();
    c->SetUseSSL(u.Https);
    if (!c->Connect()) {
      FFailure = c->Failure();
      return false;
    }

    bool sent = WriteRequest(u, hostHeader, Body, HeadOnly, RangeLength, RangeStart, UseRange, IfModifiedSince,
                             PostKind) &&
                ReadResponseHeaders();
    // A server may close an idle connection just as the request goes out. So a failure on a reused
    // connection gets one more try on a new one, with the bodies wound back; on a fresh connection
    // it is final.
    if (!sent && Reused && !Aborted) {
      c->Disconnect();
      LastError = heNone;
      for (size_t i = 0; i < Body.size(); ++i)
        if (Body[i].Stream) Body[i].Stream->SetPosition(starts[i]);
      Reused = false;
      FFailure.Clear();
      if (!c->Connect()) {
        FFailure = c->Failure();
        return false;
      }
      sent = WriteRequest(u, hostHeader, Body, HeadOnly, RangeLength, RangeStart, UseRange, IfModifiedSince,
                          PostKind) &&
             ReadResponseHeaders();
    }
    if (!sent) {
      c->Disconnect();
      if (LastError == heTimeout) Abort();
      return false;
    }
    // StatusCode is still 0 here, which makes GetHeaderInt take the number from the status line.
    StatusCode = static_cast<int32_t>(GetHeaderInt(hiStatus, 0));
    {
      // "HTTP/1.1 200 OK": the reason may be missing, the rest may not.
      const AnsiString& l = Headers[0];
      // "HTTP/1.1 200" is 12 characters; testing the size first makes the fixed positions
      // readable. A space must follow the number if the line goes on. Headers[0] exists, as
      // ReadResponseHeaders succeeds only with at least one line.
      bool good = l.size() >= 12 && l.rfind("HTTP/", 0) == 0 && IsDigitChar(l[5]) && l[6] == '.' &&
                  IsDigitChar(l[7]) && l[8] == ' ' && IsDigitChar(l[9]) && IsDigitChar(l[10]) &&
                  IsDigitChar(l[11]) && (l.size() == 12 || l[12] == ' ');
      if (!good) {
        c->Disconnect();
        Fail(TNetErrorKind::HttpBadStatusLine, "malformed status line from " + c->PeerName());
        return false;
      }
    }
    FResponseSerial = c->Socket()->Serial();
    {
      AnsiString ka = LowerCase(GetHeader(hiKeepAlive));
      size_t p = ka.find("timeout=");
      int64_t t = 0;
      FKeepAliveTimeout =
          (p != AnsiString::npos && FirstDigits(std::string_view(ka).substr(p + 8), t)) ? static_cast<int32_t>(std::min<int64_t>(t, 86400)) : 0;
    }
    // Stays set until the body has been dealt with, and makes the next request drop the connection
    // if nobody did.
    FBodyPending = !HeadOnly && StatusCode != 304 && StatusCode != 204;
    if (StatusCode == 200 || StatusCode == 206) {
      StoreCookies(hostHeader, u.Path);
      ContentLength = GetHeaderInt(hiContentLength, 0);
      return true;
    }
    if (StatusCode == 301 || StatusCode == 302) {
      AnsiString loc = HeaderValue("Location");
      // The Location is tested before the count goes up, so a missing one reports HttpBadRedirect
      // and too many hops report their own kind. MaxRedirects hops are followed; the next one
      // fails.
      if (loc.empty() || !Clean(loc) || ++redirects > MaxRedirects) {
        c->Disconnect();
        if (redirects > MaxRedirects)
          Fail(TNetErrorKind::HttpTooManyRedirects,
               "more than " + Num(MaxRedirects) + " redirects, the last from " + c->PeerName());
        else
          Fail(TNetErrorKind::HttpBadRedirect,
               "redirect (" + Num(StatusCode) + ") from " + c->PeerName() + " without a usable Location");
        return false;
      }
      DiscardBody();
      URL = ResolveLocation(URL, loc);
      HeadOnly = false;
      continue;
    }
    if (StatusCode == 304) {
      // To a dated request 304 is a success: the caller's copy is current, and StatusCode tells it
      // so. Without a date it makes no sense as an answer, so the request is repeated up to
      // MaxResends times.
      if (IfModifiedSince != 0) {
        ContentLength = GetHeaderInt(hiContentLength, 0);
        return true;
      }
      StoreCookies(hostHeader, u.Path);
      if (++resends > MaxResends) {
        Fail(TNetErrorKind::HttpStatus, c->PeerName() + " answered 304 to a request without a date " +
                                            Num(resends) + " times");
        return false;
      }
      continue;
    }
    // Nine characters cover "HTTP/1.1 ", so the message ends in "404 Not Found" or the like. The
    // error body is left unread, with FBodyPending still set.
    Fail(TNetErrorKind::HttpStatus, c->PeerName() + " answered " + Trim(std::string_view(Headers[0]).substr(9)));
    return false;
  }
}

bool THTTPClient::WriteRequest(const THttpUrl& Url, const AnsiString& HostHeader,
                               const std::vector<TMultiPartFormData>& Body, bool HeadOnly, int64_t RangeLength,
                               int64_t RangeStart, bool UseRange, TDateTime IfModifiedSince, int PostKind) {
  AnsiString path = StringReplace(Url.Path, " ", "%20", rfReplaceAll);
  AnsiString method = HeadOnly ? "HEAD" : PostKind >= 0 ? "POST" : "GET";
  AnsiString h;
  h += method + " " + path + " HTTP/1." + Num(MinorVersion) + "\r\n";
  h += "Host: " + HostHeader + "\r\n";
  h += "Accept: " + Accept + "\r\n";
  h += "Pragma: no-cache\r\n";
  h += "Cache-Control: no-cache\r\n";
  if (UseRange && RangeStart > 0) {
    if (RangeLength > 0) h += "Range: bytes=" + Num(RangeStart) + "-" + Num(RangeStart + RangeLength) + "\r\n";
    else h += "Range: bytes=" + Num(RangeStart) + "-\r\n";
  }
  if (!Referer.empty()) h += "Referer: " + Referer + "\r\n";
  if (!UserAgent.empty()) h += "User-Agent: " + UserAgent + "\r\n";
  AnsiString cookies = GetCookieManager()->GetCookies(HostHeader, Url.Path);
  // Unlike a bad URL, a cookie with control characters does not stop the request; the Cookie line
  // is left out.
  if (!cookies.empty() && Clean(cookies)) h += "Cookie: " + cookies + "\r\n";
  h += KeepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
  if (AcceptEncoding) h += "Accept-Encoding: gzip,deflate\r\n";
  if (IfModifiedSince != 0) h += "If-Modified-Since:" + FormatHttpDate(IfModifiedSince) + "\r\n";
  bool post = !HeadOnly && PostKind >= 0 && !Body.empty();
  // A single part without a name goes out raw; a name, or a PostKind above 0, asks for form
  // fields.
  bool multipart = post && (PostKind > 0 || !Body[0].Name.empty());
  if (!post) {
    h += "\r\n";
  } else if (multipart) {
    for (const auto& p : Body)
      if (!Clean(p.Name) || !Clean(p.FileName)) {
        LastError = heRefused;
        Fail(TNetErrorKind::RequestRefused, "request refused: control characters in a form field's name");
        return false;
      }
    // The head is left open here: WriteBody knows the total only after building the part headers,
    // and adds Content-Length and the empty line itself.
    h += AnsiString("Content-Type:multipart/form-data; boundary=") + kBoundary + "\r\n";
  } else {
    TStream* s = Body[0].Stream;
    int64_t len = s ? s->Size() - s->Position() : 0;
    if (dynamic_cast<TStringStream*>(s)) {
      h += "Content-Type:application/x-www-form-urlencoded; charset=UTF-8\r\n";
    } else {
      h += "Content-Type:application/octet-stream\r\nContent-Transfer-Encoding: binary\r\n";
    }
    h += "Content-Length: " + Num(len < 0 ? 0 : len) + "\r\n\r\n";
  }
  if (FConnection->SendBuf(h.data(), static_cast<int32_t>(h.size())) != static_cast<int32_t>(h.size())) {
    FailSend();
    return false;
  }
  if (post && !WriteBody(Body, multipart)) {
    FailSend();
    return false;
  }
  return true;
}

bool THTTPClient::WriteBody(const std::vector<TMultiPartFormData>& Body, bool Multipart) {
  TZNTCPClient* c = FConnection.get();
  if (!Multipart) {
    TStream* s = Body[0].Stream;
    if (!s) return true;
    int64_t left = s->Size() - s->Position();
    return left <= 0 || c->SendStream(s) > 0;
  }
  // RFC 2046 and 7578: a delimiter line before each part, the closing one
  // ("--" after the boundary) after the last; a field's value follows its
  // header's empty line directly.
  const AnsiString open = AnsiString("--") + kBoundary + "\r\n";
  const AnsiString close = AnsiString("--") + kBoundary + "--\r\n";
  std::vector<AnsiString> heads(Body.size());
  // Found in advance, since parts without a stream are skipped and the closing delimiter belongs
  // after the last part really sent.
  size_t last = Body.size();
  for (size_t i = 0; i < Body.size(); ++i)
    if (Body[i].Stream) last = i;
  int64_t length = static_cast<int64_t>(open.size());
  int64_t total = 0;
  for (size_t i = 0; i < Body.size(); ++i) {
    const TMultiPartFormData& p = Body[i];
    if (!p.Stream) continue;
    p.Stream->SetPosition(0);
    if (!p.FileName.empty()) {
      heads[i] = "Content-Disposition: form-data; name=\"" + HtmlEscape(p.Name) + "\"; filename=\"" +
                 HtmlEscape(p.FileName) + "\"\r\nContent-Type:file\r\n\r\n";
    } else {
      heads[i] = "Content-Disposition: form-data; name=\"" + HtmlEscape(p.Name) + "\"\r\n\r\n";
    }
    int64_t size = p.Stream->Size();
    length += static_cast<int64_t>(heads[i].size()) + size + 2 +
              static_cast<int64_t>(i == last ? close.size() : open.size());
    total += size;
  }
  // These two fields count the upload for Progress: bytes of the streams alone, without headers
  // and delimiters.
  ContentLength = total;
  Position = 0;
  auto send = [&](const AnsiString& s) {
    return c->SendBuf(s.data(), static_cast<int32_t>(s.size())) == static_cast<int32_t>(s.size());
  };
  if (!send("Content-Length:" + Num(length) + "\r\n\r\n") || !send(open)) return false;
  std::vector<char> buf(static_cast<size_t>(BufferSize > 0 ? BufferSize : 8192));
  for (size_t i = 0; i < Body.size(); ++i) {
    const TMultiPartFormData& p = Body[i];
    if (!p.Stream) continue;
    if (!send(heads[i])) return false;
    int64_t left = p.Stream->Size();
    while (left > 0) {
      if (Aborted) return false;
      int32_t want = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      int32_t n = p.Stream->Read(buf.data(), want);
      if (n <= 0) return false;
      if (c->SendBuf(buf.data(), n) != n) return false;
      left -= n;
      Position += n;
      Progress();
    }
    if (!send("\r\n") || !send(i == last ? close : open)) return false;
  }
  return true;
}

bool THTTPClient::ReadResponseHeaders() {
  // An upload left its own total in ContentLength, and GetHeaderInt would return that instead of
  // the reply's header.
  ContentLength = 0;
  StatusCode = 0;
  Headers.Clear();
  if (!Wait()) {
    FailRead("before answering");
    return false;
  }
  // One more line than MaxHeaderLines may be read, because the empty line that ends the header
  // takes a pass too.
  for (int n = 0; n <= MaxHeaderLines; ++n) {
    AnsiString line;
    if (!FConnection->ReadUntil(line, Timeout, "\r\n", 16384)) {
      FailRead("in the middle of the response header");
      return false;
    }
    if (line.empty()) {
      if (Headers.Count() == 0) Fail(TNetErrorKind::HttpBadStatusLine, "malformed status line from " + FConnection->PeerName());
      return Headers.Count() > 0;
    }
    Headers.Add(line);
  }
  Fail(TNetErrorKind::HttpTooManyHeaders,
       "more than " + Num(MaxHeaderLines) + " header lines from " + FConnection->PeerName());
  return false;
}

void THTTPClient::FailSend() {
  if (FFailure.Failed()) return;
  if (Aborted) return Fail(TNetErrorKind::Aborted, "cancelled");
  int32_t e = FConnection->Socket()->LastError();
  Fail(TNetErrorKind::ConnectionClosed, "could not send the request to " + FConnection->PeerName() +
                                            (e ? ": " + SocketErrorText(e) : AnsiString()));
}

void THTTPClient::DiscardBody() {
  // A short body of a redirect is read away so the connection can be kept;
  // a long one costs less as a new connection.
  int64_t len = GetHeaderInt(hiContentLength, -1);
  bool chunked = SameText(GetHeader(hiTransferEncoding), "chunked");
  if (!chunked && len >= 0 && len <= 65536 && !SameText(GetHeader(hiConnection), "close")) {
    TMemoryStream sink;
    // ReadLengthDelimited stops at ContentLength and takes 0 as unknown, reading until the peer
    // closes. So the length is set here, and a body of 0 bytes is not read at all.
    ContentLength = len;
    int64_t received = 0;
    if (len == 0 || (ReadLengthDelimited(&sink, received) == len)) {
      FBodyPending = false;
      return;
    }
  }
  FConnection->Disconnect();
  FBodyPending = false;
}

int64_t THTTPClient::ReadLengthDelimited(TStream* Out, int64_t& Received) {
  // The stream gets the body in BufferSize pieces; the socket is asked for
  // several at once, which spares system calls on fast links.
  int32_t size = BufferSize > 0 ? BufferSize : 8192;
  int32_t bulk = std::max(size, 65536);
  std::vector<char> buf(static_cast<size_t>(bulk));
  for (;;) {
    if (ContentLength > 0 && Received >= ContentLength) break;
    int32_t want = bulk;
    // Asking for no more than the rest of the body keeps bytes of a following reply on the socket.
    if (ContentLength > 0) want = static_cast<int32_t>(std::min<int64_t>(want, ContentLength - Received));
    if (Aborted) break;
    int32_t r = Receive(buf.data(), want);
    if (r <= 0) break;
    // With 65536 bytes received and a BufferSize of 8192 this makes eight writes, each followed by
    // a progress call.
    for (int32_t at = 0; at < r;) {
      int32_t piece = std::min(size, r - at);
      if (Out->Write(buf.data() + at, piece) != piece) {
        LastError = heBadBody;
        FailStore(Out);
        return Received;
      }
      at += piece;
      Received += piece;
      Position += piece;
      Progress();
    }
  }
  return Received;
}

int64_t THTTPClient::ReadChunked(TStream* Out, int64_t& Received) {
  std::vector<char> buf(static_cast<size_t>(BufferSize > 0 ? BufferSize : 8192));
  for (;;) {
    // The size line; CR LF left over from the previous chunk is skipped.
    AnsiString line;
    size_t used = 0;
    for (;;) {
      // The limit of 51 bytes covers the skipped line breaks and the size line together, so a run
      // of empty lines ends the loop too.
      if (used >= 51) return Received;
      if (!FConnection->ReadUntil(line, Timeout, "\r\n", 51 - used)) {
        // A working connection that gave no line within the limit means bad data; an abort,
        // timeout or closed peer is left for DoReadBody to name.
        if (!Aborted && FConnection->Connected() && !FConnection->WaitTimedOut()) {
          LastError = heBadBody;
          Fail(TNetErrorKind::HttpBadBody, "malformed chunk size line from " + FConnection->PeerName());
        }
        return Received;
      }
      used += line.size() + 2;
      size_t b = line.find_first_not_of("\r\n");
      if (b != AnsiString::npos) {
        line.erase(0, b);
        break;
      }
    }
    // Chunk extensions are cut off: "1a;x=y" leaves "1a", which the loop below turns into 1 * 16 +
    // 10 = 26.
    size_t cut = line.find_first_of("; \t");
    if (cut != AnsiString::npos) line.resize(cut);
    // Twelve hex digits are 48 bits, so the sum below cannot overflow an int64_t.
    if (line.empty() || line.size() > 12) {
      LastError = heBadBody;
      Fail(TNetErrorKind::HttpBadBody, "malformed chunk size line from " + FConnection->PeerName());
      return Received;
    }
    int64_t chunk = 0;
    for (char ch : line) {
      int v = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10
                                                    : (ch >= 'A' && ch <= 'F') ? ch - 'A' + 10 : -1;
      if (v < 0) {
        LastError = heBadBody;
        Fail(TNetErrorKind::HttpBadBody, "malformed chunk size line from " + FConnection->PeerName());
        return Received;
      }
      chunk = chunk * 16 + v;
    }
    if (chunk == 0) {
      // Trailer lines up to the empty one, so the connection is clean for the
      // next request.
      for (int i = 0; i < 64; ++i) {
        AnsiString t;
        if (!FConnection->ReadUntil(t, Timeout, "\r\n", 8192) || t.empty()) break;
      }
      // DoReadBody reads this flag to tell a finished chunked body from one that was cut off.
      FBodyPending = false;
      return Received;
    }
    // The total is not known ahead, so it grows with each announced chunk. Raised before the data
    // arrives, it stays above Received if the chunk is cut short.
    ContentLength += chunk;
    int64_t left = chunk;
    while (left > 0) {
      if (Aborted) return Received;
      int32_t want = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
      int32_t r = Receive(buf.data(), want);
      if (r <= 0) return Received;  // incomplete chunk: the body ends here
      if (Out->Write(buf.data(), r) != r) {
        LastError = heBadBody;
        FailStore(Out);
        return Received;
      }
      left -= r;
      Received += r;
      Position += r;
      Progress();
    }
    // Does not wait: if the line break has not arrived yet, the loop over the next size line skips
    // it.
    AnsiString crlf;
    FConnection->ReadUntil(crlf, 0, "\r\n", 51);
  }
}

bool THTTPClient::Decode(TMemoryStream& Raw, TStream* Out, bool Gzip) {
  const auto* p = static_cast<const uint8_t*>(Raw.Memory());
  size_t n = static_cast<size_t>(Raw.Size());
  size_t at = 0;
  int windowBits;
  if (Gzip) {
    // RFC 1952 header: fixed 10 bytes, then the optional fields FLG names.
    if (n < 10 || p[0] != 0x1F || p[1] != 0x8B || p[2] != 8) return false;
    uint8_t flg = p[3];
    at = 10;
    if (flg & 4) {
      if (at + 2 > n) return false;
      size_t xlen = p[at] | (p[at + 1] << 8);
      at += 2 + xlen;
    }
    // File name and comment are zero-terminated texts. The tests have to stay in this order, extra
    // field, name, comment, header checksum, because that is how the fields lie in the data.
    if (flg & 8) {
      while (at < n && p[at] != 0) ++at;
      ++at;
    }
    if (flg & 16) {
      while (at < n && p[at] != 0) ++at;
      ++at;
    }
    if (flg & 2) at += 2;
    // The skips above may step past the end; without this test n - at would wrap round to a huge
    // input size.
    if (at > n) return false;
    // Negative window bits tell zlib to expect bare deflate data, as the gzip header has been
    // stepped over by hand.
    windowBits = -15;
  } else {
    // zlib stream when the first two bytes form its header, else raw deflate
    bool zlibHeader = n >= 2 && (p[0] & 0x0F) == 8 && (p[0] * 256 + p[1]) % 31 == 0;
    windowBits = zlibHeader ? 15 : -15;
  }
  z_stream z{};
  if (inflateInit2(&z, windowBits) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(p + at);
  z.avail_in = static_cast<uInt>(n - at);
  std::vector<uint8_t> out(32768);
  int64_t produced = 0;
  int r = Z_OK;
  bool ok = true;
  while (r != Z_STREAM_END) {
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    r = inflate(&z, Z_NO_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) {
      std::fprintf(stderr, "ZLibDecompress Error\n");
      ok = false;
      break;
    }
    size_t got = out.size() - z.avail_out;
    produced += static_cast<int64_t>(got);
    // Tested before the write, so Out never gets more than MaxDecodedSize bytes from here.
    if (produced > MaxDecodedSize) {
      Fail(TNetErrorKind::HttpBadBody, "body from " + FConnection->PeerName() + " inflates to more than " +
                                           Num(MaxDecodedSize >> 20) + " MiB");
      ok = false;
      break;
    }
    if (got > 0 && Out->Write(out.data(), static_cast<int32_t>(got)) != static_cast<int32_t>(got)) {
      ok = false;
      break;
    }
    if (r == Z_OK && z.avail_in == 0 && got == 0) {
      ok = false;  // the data ended before the stream did
      break;
    }
  }
  // The error paths in the loop break instead of returning so that this runs for them too.
  inflateEnd(&z);
  if (!ok)
    Fail(TNetErrorKind::HttpBadBody, AnsiString(Gzip ? "gzip" : "deflate") + " body from " +
                                         FConnection->PeerName() + " could not be inflated");
  return ok;
}

// A stream that takes at most Limit bytes, so a compressed body in memory is
// bounded like the inflated one.
namespace {
class TBoundedMemoryStream : public TMemoryStream {
public:
  explicit TBoundedMemoryStream(int64_t ALimit) : FLimit(ALimit) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    // An overlong write is refused whole. The short count makes the body readers stop and call
    // FailStore.
    if (Size() + Count > FLimit) return 0;
    return TMemoryStream::Write(Buffer, Count);
  }

private:
  int64_t FLimit;
};
}  // namespace

int64_t THTTPClient::ReadBody(TStream* Stream) {
  try {
    return DoReadBody(Stream);
  } catch (const std::exception& e) {
    // a stream of the caller that raised, or no memory for the body
    Fail(TNetErrorKind::LocalFile, AnsiString("the body could not be stored: ") + e.what());
    LastError = heBadBody;
    FBodyComplete = false;
    FConnection->Disconnect();
    FBodyPending = false;
    return 0;
  }
}

int64_t THTTPClient::DoReadBody(TStream* Stream) {
  Position = 0;
  FBodyComplete = true;
  if (StatusCode == 304 || FHeadRequest || StatusCode == 204) {
    FBodyPending = false;
    if (OnProgress) OnProgress(this, 100, 100);
    return 0;
  }
  // Leaves FBodyPending as it is, so the next request drops the connection if a body is still
  // waiting.
  if (!Stream) return 0;
  AnsiString enc = GetHeader(hiContentEncoding);
  bool gzip = SameText(enc, "gzip"), deflate = SameText(enc, "deflate");
  TBoundedMemoryStream raw(MaxDecodedSize);
  // Compressed data is gathered in memory first, as Decode wants it in one piece.
  TStream* target = (gzip || deflate) ? static_cast<TStream*>(&raw) : Stream;
  int64_t received = 0;
  bool chunked = SameText(GetHeader(hiTransferEncoding), "chunked");
  bool complete;
  if (chunked) {
    ContentLength = 0;
    FBodyPending = true;
    ReadChunked(target, received);
    complete = !FBodyPending;
    // a chunked body that stops before its last chunk was cut off
    FBodyComplete = complete;
  } else {
    ReadLengthDelimited(target, received);
    // Two different questions. Without a Content-Length the body runs until the peer closes: it
    // counts as whole, but the connection cannot be used again.
    complete = ContentLength > 0 && received >= ContentLength;
    FBodyComplete = received >= ContentLength;
  }
  if ((gzip || deflate) && LastError != heBadBody) {
    raw.SetPosition(0);
    if (raw.Size() > 0 && !Decode(raw, Stream, gzip)) LastError = heBadBody;
  }
  if (!FBodyComplete || received < ContentLength) {
    // A cancel and a timeout also cut the body short, so they are asked about before the general
    // messages.
    if (Aborted) Fail(TNetErrorKind::Aborted, "cancelled");
    else if (LastError == heTimeout)
      Fail(TNetErrorKind::Timeout,
           "no more of the body from " + FConnection->PeerName() + " within " + TimeoutText(Timeout));
    else if (chunked)
      Fail(TNetErrorKind::HttpShortBody, "chunked body from " + FConnection->PeerName() +
                                             " ended before its last chunk, after " + Num(received) + " bytes");
    else
      Fail(TNetErrorKind::HttpShortBody, "body from " + FConnection->PeerName() + " ended after " + Num(received) +
                                             " of " + Num(ContentLength) + " bytes");
  }
  if (!complete || !SameText(GetHeader(hiConnection), "Keep-Alive")) FConnection->Disconnect();
  FBodyPending = false;
  // These are the bytes as transferred, still compressed where that applies, so FinishedBody can
  // hold them against ContentLength.
  return received;
}

int64_t THTTPClient::ReadBodyString(AnsiString& Text) {
  TStringStream s;
  int64_t r = ReadBody(&s);
  Text = s.DataString();
  return r;
}

bool THTTPClient::FinishedBody(int64_t Read) {
  bool ok = FBodyComplete && Read >= ContentLength && LastError != heBadBody && !Aborted;
  if (!ok && Aborted) Fail(TNetErrorKind::Aborted, "cancelled");
  return ok;
}

void THTTPClient::FailStore(TStream* Out) {
  // The bounded stream refuses a write for its size, so that is the message; another stream gets
  // the one about local storage.
  if (dynamic_cast<TBoundedMemoryStream*>(Out))
    Fail(TNetErrorKind::HttpBadBody, "compressed body from " + FConnection->PeerName() + " larger than " +
                                         Num(MaxDecodedSize >> 20) + " MiB");
  else
    Fail(TNetErrorKind::LocalFile, "the body from " + FConnection->PeerName() + " could not be written");
}

bool THTTPClient::RequestStream(const AnsiString& URL, const AnsiString& PostData, int64_t RangeLength,
                                int64_t RangeStart, bool UseRange, TDateTime IfModifiedSince, TStream* Stream) {
  if (!Request(URL, PostData, false, RangeLength, RangeStart, UseRange, IfModifiedSince)) return false;
  return FinishedBody(ReadBody(Stream));
}

bool THTTPClient::GetStream(const AnsiString& URL, TStream* Stream, int64_t RangeLength, int64_t RangeStart,
                            bool UseRange) {
  return RequestStream(URL, AnsiString(), RangeLength, RangeStart, UseRange, 0, Stream);
}

bool THTTPClient::PostString(const AnsiString& URL, const AnsiString& PostData, AnsiString& Reply) {
  Reply.clear();
  // Empty PostData turns this into a GET, which is how GetString uses it.
  if (!Request(URL, PostData)) return false;
  return FinishedBody(ReadBodyString(Reply));
}

bool THTTPClient::GetString(const AnsiString& URL, AnsiString& Reply) { return PostString(URL, AnsiString(), Reply); }

bool THTTPClient::PostForm(const AnsiString& URL, const std::vector<TMultiPartFormData>& Parts, AnsiString& Reply,
                           int HighIndex) {
  Reply.clear();
  // HighIndex is the index of the last part to send; -1 sends a plain GET.
  if (!SendRequest(URL, Parts, false, 0, 0, false, 0, HighIndex)) return false;
  return FinishedBody(ReadBodyString(Reply));
}

bool THTTPClient::Head(const AnsiString& URL, const AnsiString& PostData) {
  bool r = Request(URL, PostData, true);
  if (!SameText(GetHeader(hiConnection), "Keep-Alive")) Abort();
  return r;
}

bool THTTPClient::IsRemoteNewer(const AnsiString& URL, const AnsiString& PostData, const WideString& FileName) {
  TDateTime a, w;
  // When the local file or the server cannot be asked, the answer is true, so doubt counts as
  // newer.
  if (!FileTimes(FileName, a, w)) return true;
  if (!Head(URL, PostData)) return true;
  TDateTime lm = ParseHttpDate(GetHeader(hiLastModified));
  return lm > w;
}

bool THTTPClient::DownloadToFile(const AnsiString& URL, const AnsiString& PostData, int64_t RangeLength,
                                 int64_t RangeStart, bool UseRange, bool Conditional, bool Conditional2,
                                 const WideString& FileName) {
  WideString temp;
  try {
    bool conditional = Conditional || Conditional2;
    TDateTime access = 0, write = 0;
    bool exists = FileTimes(FileName, access, write);
    // floor drops the time of day. A file last accessed today counts as fresh and is not asked
    // about again; that holds for either conditional flag.
    if (conditional && exists && std::floor(access) == Date()) return true;
    // The body goes to a new file beside the target, made exclusively; it
    // replaces the old file only when the whole request succeeded.
    WideString dir = WideExtractFileDir(FileName);
    temp = WideGetTempFileName(dir.empty() ? WideString(u".") : dir, u"dl", 0);
    if (temp.empty()) {
      FFailure.Set(TNetErrorKind::LocalFile, "could not make a file in " + WideToUtf8(dir.empty() ? u"." : dir));
      return false;
    }
    bool ok;
    bool wrote;
    {
      // The inner block closes the file before it is moved or deleted.
      TFileStream out(temp, fmOpenWrite | fmShareExclusive);
      ok = RequestStream(URL, PostData, RangeLength, RangeStart, UseRange, conditional && exists ? write : 0, &out);
      wrote = out.Size() > 0;
    }
    if (!ok) {
      WideDeleteFile(temp);
      return false;
    }
    // A conditional request keeps the old file on 304 and also on an empty body; an unconditional
    // one replaces it even with an empty file.
    bool replace = !conditional || (wrote && StatusCode != 304);
    if (replace) {
      if (!WideMoveFile(temp, FileName, MOVEFILE_REPLACE_EXISTING)) {
        WideDeleteFile(temp);
        FFailure.Set(TNetErrorKind::LocalFile, "could not replace " + WideToUtf8(FileName));
        return false;
      }
      TDateTime lm = ParseHttpDate(GetHeader(hiLastModified));
      // The file takes the server's date, which goes out as If-Modified-Since at the next
      // conditional download.
      if (lm != 0) SetFileTime(FileName, nullptr, &lm);
    } else {
      WideDeleteFile(temp);
      TDateTime now = Now();
      // Marks the file as used today, so the check at the top skips further conditional requests
      // until tomorrow.
      if (exists) SetFileTime(FileName, &now, nullptr);
    }
    return true;
  } catch (const std::exception& e) {
    if (!temp.empty()) WideDeleteFile(temp);
    // Set is called directly, past the guard in Fail, so this message replaces an earlier one.
    FFailure.Set(TNetErrorKind::LocalFile, "could not write " + WideToUtf8(FileName) + ": " + e.what());
    return false;
  }
}

bool THTTPClient::DownloadFile(const AnsiString& URL, const WideString& FileName, int64_t RangeLength,
                               int64_t RangeStart, bool UseRange, bool Conditional, bool Conditional2) {
  return DownloadToFile(URL, AnsiString(), RangeLength, RangeStart, UseRange, Conditional, Conditional2, FileName);
}
