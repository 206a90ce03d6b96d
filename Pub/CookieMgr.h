// The program-wide cookie store shared by every HTTP client.
#pragma once

#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SyncObjs.h"

class TCookie {
public:
  AnsiString Name;
  AnsiString Value;
  AnsiString Path;
  AnsiString Domain;
  TDateTime Expires = -1;  // -1: kept until the store is cleared
  bool Secure = false;     // stored, not used when sending
  void Assign(const TCookie& Other);
};

// The cookies of one domain in the order they were first stored; names are
// unique (letter case ignored).
class TCookieCollection : public TObject {
public:
  int Count() const { return static_cast<int>(FItems.size()); }
  TCookie* Items(int Index) const { return FItems.at(static_cast<size_t>(Index)).get(); }
  TCookie* Find(std::string_view Name) const;
  TCookie* Add();
  void Delete(int Index);
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

  uint64_t Stamp = 0;  // when the domain was first stored, for eviction

private:
  std::vector<std::unique_ptr<TCookie>> FItems;
};

class TCookieManager : public TObject {
public:
  TCookieManager();
  ~TCookieManager() override;

  // Bounds of the store: a domain keeps at most this many cookies (the oldest
  // goes first), the store at most this many domains (the oldest domain goes).
  int MaxCookiesPerDomain = 50;
  int MaxDomains = 300;

  TCookie* FindOrAdd(const AnsiString& Domain, const AnsiString& Name);
  TCookieCollection* FindDomain(const AnsiString& Domain);
  void RemoveExpired();
  void Clear();
  // Host is the request's Host header value (with ":port" when not 80).
  AnsiString GetCookies(const AnsiString& Host, const AnsiString& Path);
  // HeaderValue: one Set-Cookie value.  RequestPath gives the default path of
  // a cookie that names none.  Always true.
  bool SetCookie(const AnsiString& Host, const AnsiString& HeaderValue,
                 const AnsiString& RequestPath = "/");

  int DomainCount();
  // Copies, for callers that look without holding the lock.
  std::vector<TCookie> Snapshot();

  void BeginRead() { FLock.Enter(); }
  void EndRead() { FLock.Leave(); }
  void BeginWrite() { FLock.Enter(); }
  void EndWrite() { FLock.Leave(); }

private:
  void EvictIfFull();
  TStringList FDomains;  // sorted, letter case ignored; objects owned here
  TCriticalSection FLock;
  uint64_t FStamp = 0;
};

TCookieManager* GetCookieManager();

// True when a cookie stored under Key (a ".domain" key of a domain cookie, or
// the host[:port] of a host-only cookie) goes to a request with Host.
bool CookieKeyMatchesHost(std::string_view Key, std::string_view Host);
