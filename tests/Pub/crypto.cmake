# Digests, ciphers and the session-notification binding.
fot_test(NAME test_pub_crypto
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CryptoTest.cpp
  DEPS fotpub_crypto
  TSAN)
