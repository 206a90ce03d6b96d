# Network transport: unit tests, and the tests against real servers started by
# tests/peers (label peers).
fot_test(NAME test_pub_net
  SOURCES net/ZNSocketsTest.cpp net/CookieMgrTest.cpp net/HTTPClientUnitTest.cpp
  DEPS fotpub_net TSAN)
fot_test(NAME test_pub_net_peers
  SOURCES net/HttpPeersTest.cpp net/TransportPeersTest.cpp net/FailurePeersTest.cpp
  DEPS fotpub_net fotpeers LABELS peers TIMEOUT 120)
add_dependencies(test_pub_net_peers fotssl fotget)
