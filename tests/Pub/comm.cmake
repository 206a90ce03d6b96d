# Binding of the peer relay library: loads the real netrelay.so.
fot_test(NAME test_pub_comm SOURCES CommLibraryTest.cpp DEPS fotpub_comm dl)
add_dependencies(test_pub_comm netrelay)
