# Ini access and TConfig.
fot_pub_group(NAME ini
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/IniFunc.cpp
  DEPS fotpub_files fotrtl)
