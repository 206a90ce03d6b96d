# XML tree, serializer, parser binding and XPath-lite.
set(d ${CMAKE_CURRENT_LIST_DIR})
fot_pub_group(NAME xml
  SOURCES ${d}/XMLNode.cpp ${d}/XMLTag.cpp ${d}/XPLite.cpp ${d}/XMLParserInterface.cpp
  DEPS fotpub_files fotwin fotrtl)
