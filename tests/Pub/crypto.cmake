# Digests, ciphers and the session-notification binding.
fot_test(NAME test_pub_crypto
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CryptoTest.cpp
  DEPS fotpub_crypto
  TSAN)
# The session library is loaded beside the test.
add_dependencies(test_pub_crypto fotwtsapi)
