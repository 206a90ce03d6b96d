# The program's DDE server and client base over the system's DDE library.
fot_pub_group(NAME dde
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DdeController.cpp
  DEPS fotwin fotrtl)
