# The general utilities; ExecuteProcess starts the two small programs of the
# process tests.
fot_test(NAME test_pub_utils
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/ZNUtilsTest.cpp
  DEPS fotpub_utils)
add_dependencies(test_pub_utils fotprintargs fotidlewait)
