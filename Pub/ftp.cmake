# FTP and FTPS client of the uploads.
set(d ${CMAKE_CURRENT_LIST_DIR})
fot_pub_group(NAME ftp
  SOURCES ${d}/ZNFtp.cpp
  DEPS fotpub_net fotrtl)
