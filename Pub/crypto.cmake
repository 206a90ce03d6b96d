# Digests, ciphers and the session-notification binding.
set(d ${CMAKE_CURRENT_LIST_DIR})
fot_pub_group(NAME crypto
  SOURCES ${d}/SHA1.cpp ${d}/MD5.cpp ${d}/DES.cpp ${d}/RC4Crypt.cpp ${d}/SessionNotify.cpp
  DEPS fotwin fotrtl)
