fot_test(NAME test_pub_thread SOURCES ${CMAKE_CURRENT_LIST_DIR}/ZNClassesTest.cpp DEPS fotpub_thread TSAN)
