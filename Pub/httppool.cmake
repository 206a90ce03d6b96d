# The HTTP worker pool and the request facade of the web API.
set(d ${CMAKE_CURRENT_LIST_DIR})
fot_pub_group(NAME httppool
  SOURCES ${d}/HttpThreadPool.cpp ${d}/HttpGet.cpp
  DEPS fotpub_thread fotpub_net fotpub_xml fotrtl)
