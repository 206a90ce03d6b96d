# The program's DDE server, talked to by fotdde in processes of their own.
fot_test(NAME test_pub_dde SOURCES ${CMAKE_CURRENT_LIST_DIR}/dde/DdeControllerTest.cpp
         DEPS fotpub_dde fotpeers)
add_dependencies(test_pub_dde fotdde)
