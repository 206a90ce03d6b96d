# The general utilities: message boxes, URL form encoding, file and stream
# digests, browser pages, windows, programs, switches, texts, icons.
set(d ${CMAKE_CURRENT_LIST_DIR})
find_package(OpenSSL REQUIRED)
fot_pub_group(NAME utils
  SOURCES ${d}/ZNUtils.cpp
  DEPS fotpub_crypto fotpub_net fotpub_ini fotpub_files fotvcl fotshell fotcom fotwin fotrtl OpenSSL::Crypto)
