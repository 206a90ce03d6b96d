# FTP client: reply parsing and CRC-32 (unit), and uploads against vsftpd and
# the scripted pyftpdlib server, plain, FTPS and through SOCKS5 (peers).
set(d ${CMAKE_CURRENT_LIST_DIR})
fot_test(NAME test_pub_ftp
  SOURCES ${d}/ftp/ZNFtpTest.cpp
  DEPS fotpub_ftp)
fot_test(NAME test_pub_ftp_peers
  SOURCES ${d}/ftp/FtpPeersTest.cpp ${CMAKE_SOURCE_DIR}/tests/peers/FtpPeers.cpp
  DEPS fotpub_ftp fotpub_crypto fotpeers LABELS peers TIMEOUT 120)
add_dependencies(test_pub_ftp_peers fotssl fotftp)
