// The system's Internet settings as programs ask for them: the proxy of the
// user's environment (https_proxy, http_proxy, all_proxy and no_proxy, or
// their upper-case forms), reported as a named-proxy list
// "http=host:port https=host:port socks=host:port".  Credentials written in
// those addresses are never reported.
#pragma once

#include <functional>
#include <string>

#include "platform/rtl/RtlTypes.h"

using HINTERNET = void*;

inline constexpr DWORD INTERNET_OPTION_PROXY = 38;
inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0, INTERNET_OPEN_TYPE_DIRECT = 1,
                       INTERNET_OPEN_TYPE_PROXY = 3;
inline constexpr DWORD ERROR_INTERNET_INVALID_OPTION = 12009, ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;

struct INTERNET_PROXY_INFO {
  DWORD dwAccessType = 0;
  const WideChar* lpszProxy = nullptr;
  const WideChar* lpszProxyBypass = nullptr;
};

// INTERNET_OPTION_PROXY with no handle (the settings of the system): the
// record in Buffer, its texts stored after it in the same buffer.  FALSE
// with ERROR_INSUFFICIENT_BUFFER and *Size set to what is needed when Buffer
// is too small; ERROR_INTERNET_INVALID_OPTION for other options.
BOOL InternetQueryOptionW(HINTERNET Internet, DWORD Option, void* Buffer, DWORD* Size);
inline BOOL InternetQueryOption(HINTERNET Internet, DWORD Option, void* Buffer, DWORD* Size) {
  return InternetQueryOptionW(Internet, Option, Buffer, Size);
}

namespace fotwin {
// The proxy list and bypass list of an environment (a getenv of our own).
struct TEnvironmentProxy {
  WideString Proxy;   // empty: direct
  WideString Bypass;  // entries separated by ";"
};
TEnvironmentProxy ProxyOfEnvironment(const std::function<const char*(const char*)>& GetEnv);
}  // namespace fotwin
