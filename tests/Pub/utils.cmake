# The general utilities.
fot_test(NAME test_pub_utils
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/utils/ZNUtilsTest.cpp
  DEPS fotpub_utils)
