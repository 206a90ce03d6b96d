/*
 * Queues the whole reply in one end of a socket pair, ends that direction, and hands the other end
 * to the client as its connection, so one thread can play both sides.
 */
#include "NetFuzz.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

std::string FuzzReply(const std::string& Reply, THTTPClient& Client) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return std::string();
  int size = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  // Nobody reads while the loop below sends, so a blocking send would hang once the buffers fill;
  // this way it fails and the rest is dropped.
  fcntl(sv[1], F_SETFL, O_NONBLOCK);
  size_t done = 0;
  while (done < Reply.size()) {
    ssize_t n = send(sv[1], Reply.data() + done, Reply.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // Only the sending direction ends, so the client can still write its request.
  shutdown(sv[1], SHUT_WR);
  Client.Timeout = 50;
  Client.MaxDecodedSize = 1 << 20;
  // Any new connection (a redirect elsewhere) goes to a closed local port.
  Client.Connection()->Proxy()->SetProxyInfo({1, "127.0.0.1", "1", "", "", ""});
  Client.Connection()->SetHost("fuzz.invalid");
  Client.Connection()->SetPort("80");
  Client.Connection()->Socket()->Attach(sv[0]);
  AnsiString body;
  Client.GetString("http://fuzz.invalid/x", body);
  Client.GetHeaderInt(hiStatus, 0);
  Client.GetHeaderInt(hiContentLength, 0);
  Client.KeepAliveRemaining();
  Client.Connection()->Disconnect();
  close(sv[1]);
  return body;
}
