/*
 * Parses Set-Cookie values into cookies kept per domain and builds the cookie text that a request
 * sends back. The domains sit in a sorted string list whose objects are the cookie collections,
 * keyed by the lower-case host or by a dot and the domain. SetCookie works out the key and stores
 * through FindOrAdd, which makes room first; GetCookies drops expired cookies and then collects
 * those whose key and path fit. One lock covers the list and its cookies, and nested calls take it
 * again, so it must stay re-entrant.
 */
#include "Pub/CookieMgr.h"

#include <arpa/inet.h>

#include "Pub/HTTPClient.h"
#include "Pub/ZNSockets.h"

// Snapshot copies cookies through this, so a field added to TCookie must be added here or the
// copies lose it.
void TCookie::Assign(const TCookie& Other) {
  Name = Other.Name;
  Value = Other.Value;
  Path = Other.Path;
  Domain = Other.Domain;
  Expires = Other.Expires;
  Secure = Other.Secure;
}

TCookie* TCookieCollection::Find(std::string_view Name) const {
  for (const auto& c : FItems)
    if (SameText(c->Name, Name)) return c.get();
  return nullptr;
}

TCookie* TCookieCollection::Add() {
  FItems.push_back(std::make_unique<TCookie>());
  return FItems.back().get();
}

void TCookieCollection::Delete(int Index) {
  if (Index < 0 || Index >= Count()) TList::Error(Index);
  FItems.erase(FItems.begin() + Index);
}

TCookieManager::TCookieManager() {
  // Find searches by halving and needs the sorted order; the duplicates setting also counts only
  // for a sorted list.
  FDomains.SetSorted(true);
  FDomains.SetDuplicates(dupIgnore);
}

TCookieManager::~TCookieManager() { Clear(); }

void TCookieManager::EvictIfFull() {
  // With MaxDomains 300 and 300 stored, one domain goes and the new one makes 300 again. The
  // second test ends the loop when the limit is zero or less.
  while (FDomains.Count() >= MaxDomains && FDomains.Count() > 0) {
    int oldest = 0;
    for (int i = 1; i < FDomains.Count(); ++i)
      if (static_cast<TCookieCollection*>(FDomains.Objects(i))->Stamp <
          static_cast<TCookieCollection*>(FDomains.Objects(oldest))->Stamp)
        oldest = i;
    delete FDomains.Objects(oldest);
    FDomains.Delete(oldest);
  }
}

// The returned cookie still belongs to the store; a caller has to hold the lock around the call
// and its use of the pointer, as SetCookie does.
TCookie* TCookieManager::FindOrAdd(const AnsiString& Domain, const AnsiString& Name) {
  TCriticalSectionGuard g(FLock);
  int i;
  TCookieCollection* col;
  if (FDomains.Find(Domain, i)) {
    col = static_cast<TCookieCollection*>(FDomains.Objects(i));
  } else {
    // Before the add, so that the new domain cannot be the one evicted.
    EvictIfFull();
    col = new TCookieCollection;
    col->Stamp = ++FStamp;
    FDomains.AddObject(Domain, col);
  }
  TCookie* c = col->Find(Name);
  if (!c) {
    while (col->Count() >= MaxCookiesPerDomain && col->Count() > 0) col->Delete(0);
    c = col->Add();
    c->Domain = Domain;
    c->Name = Name;
  }
  return c;
}

TCookieCollection* TCookieManager::FindDomain(const AnsiString& Domain) {
  TCriticalSectionGuard g(FLock);
  int i;
  return FDomains.Find(Domain, i) ? static_cast<TCookieCollection*>(FDomains.Objects(i)) : nullptr;
}

void TCookieManager::RemoveExpired() {
  TCriticalSectionGuard g(FLock);
  TDateTime now = Now();
  for (int d = 0; d < FDomains.Count(); ++d) {
    auto* col = static_cast<TCookieCollection*>(FDomains.Objects(d));
    // Backwards, because a delete then shifts only the cookies already visited.
    for (int i = col->Count() - 1; i >= 0; --i) {
      TCookie* c = col->Items(i);
      // -1 must be ruled out first: as a date it lies before now and would count as expired.
      if (c->Expires != -1 && c->Expires < now) col->Delete(i);
    }
  }
}

void TCookieManager::Clear() {
  TCriticalSectionGuard g(FLock);
  for (int i = 0; i < FDomains.Count(); ++i) delete FDomains.Objects(i);
  FDomains.Clear();
}

int TCookieManager::DomainCount() {
  TCriticalSectionGuard g(FLock);
  return FDomains.Count();
}

std::vector<TCookie> TCookieManager::Snapshot() {
  TCriticalSectionGuard g(FLock);
  std::vector<TCookie> r;
  for (int d = 0; d < FDomains.Count(); ++d)
    for (const auto& c : *static_cast<TCookieCollection*>(FDomains.Objects(d))) {
      TCookie copy;
      copy.Assign(*c);
      r.push_back(copy);
    }
  return r;
}

namespace {

// The host of a Host header value, without its port.
AnsiString HostWithoutPort(std::string_view Host) {
  AnsiString h(Host);
  if (!h.empty() && h[0] == '[') {
    size_t e = h.find(']');
    return LowerCase(e == AnsiString::npos ? h : h.substr(1, e - 1));
  }
  // One colon starts a port, so "example.com:8080" gives "example.com"; two or more mean a bare
  // IPv6 address, which stays whole.
  size_t c = h.find(':');
  if (c != AnsiString::npos && h.find(':', c + 1) == AnsiString::npos) h.resize(c);
  return LowerCase(h);
}

bool IsIpAddress(const AnsiString& Host) {
  unsigned char b[16];
  return inet_pton(AF_INET, Host.c_str(), b) == 1 || inet_pton(AF_INET6, Host.c_str(), b) == 1;
}

bool EndsWith(std::string_view S, std::string_view Suffix) {
  return S.size() >= Suffix.size() && S.substr(S.size() - Suffix.size()) == Suffix;
}

AnsiString DefaultPath(const AnsiString& RequestPath) {
  if (RequestPath.empty() || RequestPath[0] != '/') return "/";
  // The query goes first, so that a slash in it is not taken for a folder: "/a/b?u=/c" becomes
  // "/a/b" and then "/a".
  AnsiString p = RequestPath.substr(0, RequestPath.find_first_of("?#"));
  size_t s = p.rfind('/');
  return s == 0 || s == AnsiString::npos ? AnsiString("/") : p.substr(0, s);
}

}  // namespace

bool CookieKeyMatchesHost(std::string_view Key, std::string_view Host) {
  AnsiString key = LowerCase(Key);
  if (!key.empty() && key[0] == '.') {
    AnsiString h = HostWithoutPort(Host);
    std::string_view d = std::string_view(key).substr(1);
    return !d.empty() && (h == d || EndsWith(h, key));
  }
  return key == LowerCase(Host);
}

bool TCookieManager::SetCookie(const AnsiString& Host, const AnsiString& HeaderValue,
                               const AnsiString& RequestPath) {
  std::vector<AnsiString> items;
  size_t b = 0;
  for (;;) {
    size_t e = HeaderValue.find(';', b);
    items.push_back(HeaderValue.substr(b, e == AnsiString::npos ? AnsiString::npos : e - b));
    if (e == AnsiString::npos) break;
    b = e + 1;
  }
  auto split = [](const AnsiString& Item, AnsiString& N, AnsiString& V) {
    // Only the first equals sign splits, so "a=b=c" has the value "b=c"; without one the whole
    // item is the name.
    size_t eq = Item.find('=');
    N = Trim(std::string_view(Item).substr(0, eq));
    V = eq == AnsiString::npos ? AnsiString() : Trim(std::string_view(Item).substr(eq + 1));
  };
  AnsiString name, value;
  split(items[0], name, value);
  if (name.empty() || name.size() > 4096 || value.size() > 4096) return true;
  AnsiString domainAttr, path, expires;
  bool hasDomain = false, hasPath = false, hasExpires = false, secure = false;
  for (size_t i = 1; i < items.size(); ++i) {
    if (SameText(items[i], "secure")) {
      secure = true;
      continue;
    }
    AnsiString n, v;
    split(items[i], n, v);
    if (SameText(n, "domain")) {
      domainAttr = v;
      hasDomain = true;
    } else if (SameText(n, "path")) {
      path = v;
      hasPath = true;
    } else if (SameText(n, "expires")) {
      expires = v;
      hasExpires = true;
    }
  }
  // A domain attribute counts only for a domain the request host belongs to;
  // anything else would let one site set cookies for another.
  AnsiString key;
  if (hasDomain && !domainAttr.empty()) {
    AnsiString d = LowerCase(domainAttr);
    while (!d.empty() && d[0] == '.') d.erase(0, 1);
    AnsiString h = HostWithoutPort(Host);
    // An exact match is enough even for an address or a name without dots. A parent domain needs a
    // dot, so "com" is refused, and a host that is no IP address, whose numbers have no such
    // hierarchy.
    bool ok = !d.empty() && (h == d || (!IsIpAddress(h) && d.find('.') != AnsiString::npos &&
                                        EndsWith(h, "." + d)));
    if (!ok) return true;
    key = "." + d;
  } else {
    key = LowerCase(Host);
  }
  if (!hasPath || path.empty()) path = DefaultPath(RequestPath);
  // Held until the fields are set, so that no other thread can evict or clear the cookie in
  // between.
  TCriticalSectionGuard g(FLock);
  TCookie* c = FindOrAdd(key, name);
  c->Value = value;
  c->Path = path;
  c->Secure = secure;
  // A past date makes the next RemoveExpired drop the cookie, which lets a server delete it.
  if (hasExpires) c->Expires = ParseHttpDate(expires);
  return true;
}

AnsiString TCookieManager::GetCookies(const AnsiString& Host, const AnsiString& Path) {
  RemoveExpired();
  TCriticalSectionGuard g(FLock);
  AnsiString host = LowerCase(Host), path = LowerCase(Path);
  AnsiString r;
  for (int d = 0; d < FDomains.Count(); ++d) {
    if (!CookieKeyMatchesHost(FDomains[d], host)) continue;
    for (const auto& c : *static_cast<TCookieCollection*>(FDomains.Objects(d))) {
      AnsiString cp = LowerCase(c->Path);
      // The cookie's path must be a prefix of the request's; a cookie whose path was never set is
      // not sent.
      if (cp.empty() || path.compare(0, cp.size(), cp) != 0) continue;
      r += FormEncode(c->Name) + "=" + FormEncode(c->Value) + "; ";
    }
  }
  while (!r.empty() && static_cast<unsigned char>(r.back()) <= ' ') r.pop_back();
  if (!r.empty() && r.back() == ';') r.pop_back();
  return r;
}

TCookieManager* GetCookieManager() {
  static TCookieManager manager;
  return &manager;
}
