# Ini access and TConfig.
fot_test(NAME test_pub_ini
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IniFuncTest.cpp
  DEPS fotpub_ini)
