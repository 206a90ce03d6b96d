# Network transport: TCP client with proxies and TLS, cookies, HTTP client.
find_package(ZLIB REQUIRED)
fot_pub_group(NAME net
  SOURCES ZNSockets.cpp SSLInterface.cpp CookieMgr.cpp HTTPClient.cpp
  DEPS fotrtl fotwin fotpub_files ZLIB::ZLIB)
