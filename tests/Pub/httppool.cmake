# The HTTP worker pool and the request facade: helpers and body forms (unit),
# and requests against the scripted web-API server of tests/peers (peers, also
# in the ThreadSanitizer build).
set(d ${CMAKE_CURRENT_LIST_DIR})
fot_test(NAME test_pub_httppool
  SOURCES ${d}/httppool/HttpGetTest.cpp
  DEPS fotpub_httppool)
add_dependencies(test_pub_httppool XMLParser)
fot_test(NAME test_pub_httppool_peers
  SOURCES ${d}/httppool/HttpPoolPeersTest.cpp
  DEPS fotpub_httppool fotpeers LABELS peers TIMEOUT 120 TSAN)
add_dependencies(test_pub_httppool_peers XMLParser)
