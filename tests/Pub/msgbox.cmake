# Message boxes and icons of the general utilities on the headless screen.
fot_test(NAME test_pub_msgbox
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msgbox/MsgBoxTest.cpp
  DEPS fotpub_utils fotvcl fotwin LABELS gui)
