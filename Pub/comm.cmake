# Binding of the peer relay library (loaded at run time, bound by ordinal).
fot_pub_group(NAME comm
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/CommLibrary.cpp
  DEPS fotrtl fotwin)
