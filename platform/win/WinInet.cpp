#include "platform/win/WinInet.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/rtl/Handles.h"
#include "platform/rtl/StrUtils.h"

namespace fotwin {

namespace {

struct TAddress {
  std::string Scheme, Host, Port;
};

// "scheme://user:password@host:port/path", "host:port" or "[v6]:port";
// credentials are dropped.
bool ParseProxyAddress(std::string_view Text, TAddress& Out) {
  std::string_view t = Text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n')) t.remove_suffix(1);
  size_t sep = t.find("://");
  if (sep != std::string_view::npos) {
    Out.Scheme = std::string(t.substr(0, sep));
    for (auto& c : Out.Scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    t.remove_prefix(sep + 3);
  }
  t = t.substr(0, t.find_first_of("/?#"));
  if (size_t at = t.rfind('@'); at != std::string_view::npos) t.remove_prefix(at + 1);
  if (t.empty()) return false;
  std::string_view host = t, port;
  if (t.front() == '[') {
    size_t close = t.find(']');
    if (close == std::string_view::npos) return false;
    host = t.substr(0, close + 1);
    if (close + 1 < t.size() && t[close + 1] == ':') port = t.substr(close + 2);
  } else if (size_t colon = t.rfind(':'); colon != std::string_view::npos) {
    host = t.substr(0, colon);
    port = t.substr(colon + 1);
  }
  if (host.empty()) return false;
  for (char c : host)
    if (static_cast<unsigned char>(c) <= ' ' || c == ';' || c == '=') return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  Out.Host = std::string(host);
  Out.Port = port.empty() ? std::string(Out.Scheme.rfind("socks", 0) == 0 ? "1080" : "80") : std::string(port);
  return true;
}

}  // namespace

TEnvironmentProxy ProxyOfEnvironment(const std::function<const char*(const char*)>& GetEnv) {
  auto var = [&](const char* Lower, const char* Upper) -> std::string {
    const char* v = GetEnv(Lower);
    if (!v || !*v) v = GetEnv(Upper);
    return v ? std::string(v) : std::string();
  };
  std::string list;
  auto add = [&](const char* Key, const TAddress& A) {
    if (!list.empty()) list += ' ';
    list += std::string(Key) + "=" + A.Host + ":" + A.Port;
  };
  TAddress http, https, all;
  bool hasHttp = ParseProxyAddress(var("http_proxy", "HTTP_PROXY"), http);
  bool hasHttps = ParseProxyAddress(var("https_proxy", "HTTPS_PROXY"), https);
  bool hasAll = ParseProxyAddress(var("all_proxy", "ALL_PROXY"), all);
  bool allSocks = hasAll && all.Scheme.rfind("socks", 0) == 0;
  if (hasHttp) add("http", http);
  else if (hasAll && !allSocks) add("http", all);
  if (hasHttps) add("https", https);
  else if (hasAll && !allSocks) add("https", all);
  if (allSocks) add("socks", all);
  TEnvironmentProxy out;
  out.Proxy = Utf8ToWide(list);
  std::string bypass = var("no_proxy", "NO_PROXY");
  for (auto& c : bypass)
    if (c == ',') c = ';';
  out.Bypass = Utf8ToWide(bypass);
  return out;
}

}  // namespace fotwin

BOOL InternetQueryOptionW(HINTERNET Internet, DWORD Option, void* Buffer, DWORD* Size) {
  if (Option != INTERNET_OPTION_PROXY) {
    SetLastError(ERROR_INTERNET_INVALID_OPTION);
    return FALSE;
  }
  if (Internet) {
    // Sessions of this layer are not made: only the system's settings.
    SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    return FALSE;
  }
  if (!Size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto env = fotwin::ProxyOfEnvironment([](const char* Name) { return std::getenv(Name); });
  const size_t head = sizeof(INTERNET_PROXY_INFO);
  const size_t proxyBytes = (env.Proxy.size() + 1) * sizeof(WideChar);
  const size_t bypassBytes = (env.Bypass.size() + 1) * sizeof(WideChar);
  const size_t need = head + proxyBytes + bypassBytes;
  if (!Buffer || *Size < need) {
    *Size = static_cast<DWORD>(need);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* bytes = static_cast<uint8_t*>(Buffer);
  auto* proxy = reinterpret_cast<WideChar*>(bytes + head);
  auto* bypass = reinterpret_cast<WideChar*>(bytes + head + proxyBytes);
  std::memcpy(proxy, env.Proxy.c_str(), proxyBytes);
  std::memcpy(bypass, env.Bypass.c_str(), bypassBytes);
  auto* info = static_cast<INTERNET_PROXY_INFO*>(Buffer);
  info->dwAccessType = env.Proxy.empty() ? INTERNET_OPEN_TYPE_DIRECT : INTERNET_OPEN_TYPE_PROXY;
  info->lpszProxy = env.Proxy.empty() ? nullptr : proxy;
  info->lpszProxyBypass = env.Bypass.empty() ? nullptr : bypass;
  *Size = static_cast<DWORD>(need);
  return TRUE;
}
