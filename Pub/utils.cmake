# The general utilities: URL form encoding, file and stream digests.
set(d ${CMAKE_CURRENT_LIST_DIR})
find_package(OpenSSL REQUIRED)
fot_pub_group(NAME utils
  SOURCES ${d}/ZNUtils.cpp
  DEPS fotpub_crypto fotrtl OpenSSL::Crypto)
