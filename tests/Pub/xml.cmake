# XML tree, serializer, parser binding and XPath-lite.
set(d ${CMAKE_CURRENT_LIST_DIR})
fot_test(NAME test_pub_xml
  SOURCES ${d}/XMLTagTest.cpp ${d}/XMLParserInterfaceTest.cpp ${d}/XPLiteTest.cpp
  DEPS fotpub_xml TSAN)
# The parser library is loaded from beside the test program.
add_dependencies(test_pub_xml XMLParser)
