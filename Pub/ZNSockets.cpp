/*
 * Opens, reads and writes TCP connections, directly or through an HTTP or SOCKS5 proxy and with or
 * without TLS, and holds the Base64 and HTTP date helpers. A connect runs from TZNTCPClient to
 * TZNTCPProxy, which points the TTcpClientEx at the target or at the proxy and negotiates the
 * tunnel on the open socket; TLS is then laid over the stream that results. From there on, reads
 * and writes go through the TLS object while there is one, else to the socket. System errors
 * become WSA codes kept as the socket's last error, and the upper layers turn those into a
 * TNetFailure with a kind and words. Another thread may break a wait by Interrupt, which only
 * flags and shuts down the socket; closing it stays with its user.
 */
#include "Pub/ZNSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Pub/SSLInterface.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"

// ---------------------------------------------------------------------------
// error codes

int32_t ErrnoToWSA(int Errno) {
  // Several errno values share one code, so the mapping cannot be turned back; an errno that is
  // not listed comes out as WSAEINVAL.
  switch (Errno) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    // A blocking send or receive that runs into SO_SNDTIMEO or SO_RCVTIMEO also fails with EAGAIN,
    // so an expired socket limit shows as WSAEWOULDBLOCK and not as WSAETIMEDOUT.
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    // Writing to a connection the peer has already dropped gives EPIPE; callers see it as the same
    // reset that a read would report.
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// For EAI_SYSTEM the real reason is in errno, so this has to be called right after getaddrinfo,
// before another call can change errno. Unlisted codes count as an unknown host.
int32_t GaiErrorToWSA(int GaiError) {
  switch (GaiError) {
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
#ifdef EAI_NODATA
    // The netdb.h of glibc shows EAI_NODATA only with its extensions switched on, hence the guard;
    // without it the value takes the default branch.
    case EAI_NODATA: return WSANO_DATA;
#endif
    case EAI_SYSTEM: return ErrnoToWSA(errno);
    default: return WSAHOST_NOT_FOUND;
  }
}

// The texts have no capital and no full stop because callers put them into longer messages, mostly
// behind a colon. A code without words of its own, such as WSAEINVAL, is given by its number.
AnsiString SocketErrorText(int32_t Code) {
  switch (Code) {
    case 0: return "no error";
    case WSAEINTR: return "interrupted";
    case WSAEACCES: return "permission denied";
    case WSAEMFILE: return "too many open files";
    case WSAEADDRINUSE: return "address in use";
    case WSAEADDRNOTAVAIL: return "address not available";
    case WSAENETDOWN: return "network down";
    case WSAENETUNREACH: return "network unreachable";
    case WSAENETRESET: return "connection reset by the network";
    case WSAECONNABORTED: return "connection aborted";
    case WSAECONNRESET: return "connection reset";
    case WSAENOBUFS: return "out of buffer space";
    case WSAENOTCONN: return "not connected";
    case WSAESHUTDOWN: return "connection shut down";
    case WSAETIMEDOUT: return "timed out";
    case WSAECONNREFUSED: return "connection refused";
    case WSAEHOSTDOWN: return "host down";
    case WSAEHOSTUNREACH: return "host unreachable";
    case WSAHOST_NOT_FOUND: return "host not found";
    case WSATRY_AGAIN: return "host name lookup failed for now";
    case WSANO_RECOVERY: return "host name lookup failed";
    case WSANO_DATA: return "host name has no address";
    default: return "socket error " + std::to_string(Code);
  }
}

// There is no default branch, so a compiler that warns about switches points out a new enumerator
// that was given no name here.
const char* NetErrorKindName(TNetErrorKind Kind) {
  switch (Kind) {
    case TNetErrorKind::None: return "none";
    case TNetErrorKind::HostNotFound: return "host-not-found";
    case TNetErrorKind::ConnectRefused: return "connect-refused";
    case TNetErrorKind::ConnectTimeout: return "connect-timeout";
    case TNetErrorKind::ConnectFailed: return "connect-failed";
    case TNetErrorKind::ProxyUnreachable: return "proxy-unreachable";
    case TNetErrorKind::ProxyLoginRefused: return "proxy-login-refused";
    case TNetErrorKind::ProxyRefused: return "proxy-refused";
    case TNetErrorKind::ProxyBadReply: return "proxy-bad-reply";
    case TNetErrorKind::ProxyTimeout: return "proxy-timeout";
    case TNetErrorKind::Socks5MethodRefused: return "socks5-method-refused";
    case TNetErrorKind::Socks5LoginRefused: return "socks5-login-refused";
    case TNetErrorKind::Socks5ConnectFailed: return "socks5-connect-failed";
    case TNetErrorKind::TlsCertificate: return "tls-certificate";
    case TNetErrorKind::TlsFailed: return "tls-failed";
    case TNetErrorKind::ConnectionClosed: return "connection-closed";
    case TNetErrorKind::Timeout: return "timeout";
    case TNetErrorKind::Aborted: return "aborted";
    case TNetErrorKind::RequestRefused: return "request-refused";
    case TNetErrorKind::LocalFile: return "local-file";
    case TNetErrorKind::HttpBadStatusLine: return "http-bad-status-line";
    case TNetErrorKind::HttpHeaderTooLong: return "http-header-too-long";
    case TNetErrorKind::HttpTooManyHeaders: return "http-too-many-headers";
    case TNetErrorKind::HttpStatus: return "http-status";
    case TNetErrorKind::HttpBadRedirect: return "http-bad-redirect";
    case TNetErrorKind::HttpTooManyRedirects: return "http-too-many-redirects";
    case TNetErrorKind::HttpBadBody: return "http-bad-body";
    case TNetErrorKind::HttpShortBody: return "http-short-body";
    case TNetErrorKind::FtpGreeting: return "ftp-greeting";
    case TNetErrorKind::FtpTlsRefused: return "ftp-tls-refused";
    case TNetErrorKind::FtpLoginRefused: return "ftp-login-refused";
    case TNetErrorKind::FtpCommandFailed: return "ftp-command-failed";
    case TNetErrorKind::FtpBadPasv: return "ftp-bad-pasv";
    case TNetErrorKind::FtpRestUnsupported: return "ftp-rest-unsupported";
    case TNetErrorKind::FtpDataConnectFailed: return "ftp-data-connect-failed";
    case TNetErrorKind::FtpTransferCut: return "ftp-transfer-cut";
    case TNetErrorKind::FtpTransferFailed: return "ftp-transfer-failed";
  }
  return "unknown";
}

// A colon in the host is taken as the mark of an IPv6 literal: "::1" with port "21" gives
// "[::1]:21", while an empty port leaves only the host. The host must come without brackets, or it
// gets a second pair.
AnsiString HostPortText(const AnsiString& Host, const AnsiString& Port) {
  AnsiString h = Host.find(':') != AnsiString::npos ? "[" + Host + "]" : Host;
  return Port.empty() ? h : h + ":" + Port;
}

// Whole seconds are shown as seconds, the rest as milliseconds: 20000 gives "20 s", 1500 gives
// "1500 ms".
AnsiString TimeoutText(int32_t Ms) {
  if (Ms % 1000 == 0) return std::to_string(Ms / 1000) + " s";
  return std::to_string(Ms) + " ms";
}

// Every wait of the network code goes through the time-out scale, so tests
// can shorten them; 0 (poll) and negative (no limit) stay as they are.
static int32_t Scaled(int32_t Timeout) {
  if (Timeout <= 0) return Timeout;
  // The limit is applied while the value is still unsigned. A scaled time above INT32_MAX would
  // otherwise turn negative in the cast, and negative means waiting without limit.
  return static_cast<int32_t>(std::min<DWORD>(ScaleTimeout(static_cast<DWORD>(Timeout)), INT32_MAX));
}

// ---------------------------------------------------------------------------
// TTcpClientEx

void TLinger::SetOnOff(uint16_t Value) {
  // Only the low seven bits are kept, so $80 alone counts as off. The callback runs even when the
  // value stays the same, and SetLinger relies on that to bring changed seconds to the socket.
  FOnOff = Value & 0x7F;
  if (OnChange) OnChange();
}

// Ties the linger record to the socket: a change made through the record reaches an open
// connection at once, and without one ApplyLinger does nothing.
TTcpClientEx::TTcpClientEx() {
  FLinger.OnChange = [this] { ApplyLinger(); };
}

// Close may call OnDisconnect, so whatever that handler uses must still be alive when the socket
// object is destroyed.
TTcpClientEx::~TTcpClientEx() { Close(); }

// The system chooses and tunes the socket buffers itself unless a size was set:
// a fixed SO_RCVBUF turns the kernel's window tuning off, which costs loopback
// and LAN transfers most of their speed.
void TTcpClientEx::SetSendBufferSize(int32_t Value) {
  // The first call goes through even when the value equals the initial one, because it also marks
  // the size as chosen by the caller, which ApplyOptions needs to see. A value of 0 or less is
  // remembered but not handed to the system.
  if (Value == FSendBufferSize && FSendBufferSet) return;
  FSendBufferSize = Value;
  FSendBufferSet = true;
  if (FFd >= 0 && Value > 0) setsockopt(FFd, SOL_SOCKET, SO_SNDBUF, &Value, sizeof Value);
}

// Only recorded here: the size takes effect with the next connection, where ApplyOptions sets it
// before connect. TCP agrees on its window scaling during the handshake, so a larger buffer set
// later could not be used in full.
void TTcpClientEx::SetReceiveBufferSize(int32_t Value) {
  FReceiveBufferSize = Value;
  FReceiveBufferSet = true;
}

// Limits how many bytes may sit unsent in the kernel before the socket stops counting as writable.
// An open socket gets the value at once; a new one gets it from ApplyOptions if it is positive.
void TTcpClientEx::SetNotSentLowWater(int32_t Value) {
  FNotSentLowWater = Value;
  if (FFd < 0) return;
  // 0 asks for the system-wide default back.
  uint32_t v = Value > 0 ? static_cast<uint32_t>(Value) : UINT32_MAX;
  setsockopt(FFd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &v, sizeof v);
}

// The seconds go first so that the record already holds them when SetOnOff applies it; in the
// other order the socket would get the new switch with the old seconds.
void TTcpClientEx::SetLinger(uint16_t OnOff, uint16_t Seconds) {
  FLinger.SetSeconds(Seconds);
  FLinger.SetOnOff(OnOff);  // notifies, which applies the record
}

// With linger on, close waits up to the given seconds for unsent data to leave; on with 0 seconds,
// it throws that data away and resets the connection. ApplyOptions sets the same record on a
// socket that is not yet stored in FFd.
void TTcpClientEx::ApplyLinger() {
  if (FFd < 0) return;
  linger l{FLinger.OnOff() != 0 ? 1 : 0, FLinger.Seconds()};
  setsockopt(FFd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// Works on the descriptor passed in because ConnectOne calls it before connecting, while FFd is
// still -1. An option left at 0 or never set keeps the system's default.
void TTcpClientEx::ApplyOptions(int Fd) {
  if (NoDelay) {
    int one = 1;
    setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  // Splits milliseconds into the two fields of a timeval: 1500 becomes 1 second and 500000
  // microseconds.
  auto tv = [](int32_t ms) {
    timeval t{};
    t.tv_sec = ms / 1000;
    t.tv_usec = (ms % 1000) * 1000;
    return t;
  };
  if (SendTimeout != 0) {
    timeval t = tv(SendTimeout);
    setsockopt(Fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  }
  if (ReceiveTimeout != 0) {
    timeval t = tv(ReceiveTimeout);
    setsockopt(Fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  if (FSendBufferSet && FSendBufferSize > 0)
    setsockopt(Fd, SOL_SOCKET, SO_SNDBUF, &FSendBufferSize, sizeof FSendBufferSize);
  if (FReceiveBufferSet && FReceiveBufferSize > 0)
    setsockopt(Fd, SOL_SOCKET, SO_RCVBUF, &FReceiveBufferSize, sizeof FReceiveBufferSize);
  linger l{FLinger.OnOff() != 0 ? 1 : 0, FLinger.Seconds()};
  setsockopt(Fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  if (FNotSentLowWater > 0) {
    uint32_t v = static_cast<uint32_t>(FNotSentLowWater);
    setsockopt(Fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &v, sizeof v);
  }
}

// The code is stored before the handler runs, so a handler that asks for LastError already finds
// the new one.
void TTcpClientEx::Error(int32_t Code) {
  FLastError = Code;
  if (OnError) OnError(this, Code);
}

// Tries a single address. With a ConnectTimeout the socket is switched to non-blocking, the
// connect is started and poll waits for its end; without one, connect itself blocks. FFd is set
// only on success, so a failed try leaves the object closed and Open can go on to the next
// address.
bool TTcpClientEx::ConnectOne(const void* Addr, unsigned AddrLen, int Family) {
  int fd = socket(Family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    Error(ErrnoToWSA(errno));
    return false;
  }
  ApplyOptions(fd);
  // Made known before connect, so that Interrupt in another thread can already break the attempt;
  // FFd is not set yet.
  FShutdownFd.store(fd);
  TimedConnect = ConnectTimeout != 0;
  WouldBlock = false;
  int flags = fcntl(fd, F_GETFL);
  if (TimedConnect) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int r;
  do {
    r = connect(fd, static_cast<const sockaddr*>(Addr), AddrLen);
  } while (r < 0 && errno == EINTR && !TimedConnect);
  bool ok = r == 0;
  if (r < 0) {
    int e = errno;
    // EINPROGRESS is the normal answer of a non-blocking connect, and an attempt broken by a
    // signal also goes on in the background. Neither is an error yet: the poll below decides.
    if (TimedConnect && (e == EINPROGRESS || e == EAGAIN || e == EINTR)) WouldBlock = true;
    else Error(ErrnoToWSA(e));
  }
  if (TimedConnect && WouldBlock) {
    TimedConnect = false;
    pollfd p{fd, POLLOUT, 0};
    int n;
    // The end is fixed once, so signals cannot stretch the wait: with 5000 ms and a signal after
    // 2000, the next poll gets the 3000 that are left.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(ConnectTimeout));
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()).count();
      n = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    // A writable socket only says that the attempt is over, not how it ended; SO_ERROR holds the
    // result. The shutdown of an Interrupt can wake the poll as well, so the flag is looked at
    // too, and a cancelled attempt without a socket error is reported as WSAECONNABORTED.
    if (n > 0) {
      int soerr = 0;
      socklen_t len = sizeof soerr;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len);
      if (soerr == 0 && !FInterrupted.load()) ok = true;
      else Error(soerr ? ErrnoToWSA(soerr) : WSAECONNABORTED);
    } else {
      Error(n == 0 ? WSAETIMEDOUT : ErrnoToWSA(errno));
    }
  }
  TimedConnect = false;
  if (ok) {
    // SendBuf and ReceiveBuf count on blocking calls, so the socket must not stay non-blocking
    // after the timed connect.
    if (fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) ok = false;
  }
  if (!ok) {
    // Withdrawn before the close: the system may give the same number to another descriptor, which
    // a later Interrupt must not shut down.
    FShutdownFd.store(-1);
    ::close(fd);
    return false;
  }
  FFd = fd;
  // Grows with every connection made here or in Attach, and so tells two connections apart even
  // when the system hands out the same descriptor number twice.
  ++FSerial;
  return true;
}

// Looks the host up and tries its addresses in the order returned until one connects.
// ConnectTimeout counts for each address, not for the lookup: two dead addresses with 10 s each
// can take 20 s. When all fail, the last error is that of the last address tried. An open socket
// is kept as it is, and OnConnect is not called again.
bool TTcpClientEx::Open() {
  if (FFd >= 0) return true;
  // Cleared at the start, so an Interrupt from before this call does not cancel it; one that comes
  // later ends the loop over the addresses.
  FInterrupted.store(false);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port has to be a number. A service name such as "ftp" makes the lookup itself fail.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* res = nullptr;
  AnsiString port = RemotePort.empty() ? AnsiString("0") : RemotePort;
  int g = getaddrinfo(RemoteHost.c_str(), port.c_str(), &hints, &res);
  if (g != 0) {
    Error(GaiErrorToWSA(g));
    return false;
  }
  bool ok = false;
  for (addrinfo* a = res; a && !ok && !FInterrupted.load(); a = a->ai_next)
    ok = ConnectOne(a->ai_addr, a->ai_addrlen, a->ai_family);
  freeaddrinfo(res);
  if (ok && OnConnect) OnConnect(this);
  return ok;
}

// Takes over a descriptor that is already connected; from here on Close closes it. A connection
// held before is closed first, but a negative Fd is refused with that connection left alone. The
// stored options are not applied to it.
bool TTcpClientEx::Attach(int Fd) {
  if (Fd < 0) return false;
  Close();
  FInterrupted.store(false);
  FFd = Fd;
  FShutdownFd.store(Fd);
  ++FSerial;
  if (OnConnect) OnConnect(this);
  return true;
}

// The fields are reset before OnDisconnect, so the handler sees a closed socket. With nothing open
// the early return leaves FInterrupted as it is, and OpenFailure can still tell a cancelled Open
// from a failed one.
void TTcpClientEx::Close() {
  if (FFd < 0) return;
  FShutdownFd.store(-1);
  ::close(FFd);
  FFd = -1;
  FInterrupted.store(false);
  if (OnDisconnect) OnDisconnect(this);
}

// Meant for another thread than the one using the socket. The flag is set before the shutdown, so
// a thread woken by the shutdown already finds it. The descriptor is not closed here: its number
// must stay taken while the other thread may still be inside a call on it.
void TTcpClientEx::Interrupt() {
  FInterrupted.store(true);
  int fd = FShutdownFd.load();
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

// Loops until everything is handed to the system. If an error comes after part of the data, the
// count sent so far is returned: 600 of 1000 bytes gives 600, and -1 is returned only when nothing
// went out. Callers must compare the result with Len. OnSend is called only for a complete send.
int32_t TTcpClientEx::SendBuf(const void* Buf, int32_t Len) {
  if (FFd < 0) return -1;
  if (Len <= 0) return 0;
  const char* p = static_cast<const char*>(Buf);
  int32_t done = 0;
  while (done < Len) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    ssize_t r = ::send(FFd, p + done, static_cast<size_t>(Len - done), MSG_NOSIGNAL);
    if (r < 0) {
      if (errno == EINTR) continue;
      Error(ErrnoToWSA(errno));
      return done > 0 ? done : -1;
    }
    done += static_cast<int32_t>(r);
  }
  if (OnSend) OnSend(this, Buf, done);
  return done;
}

// Makes one read and returns what is there, up to Len. 0 means that the peer has closed its side
// (or Len was not positive), -1 an error.
int32_t TTcpClientEx::ReceiveBuf(void* Buf, int32_t Len, int Flags) {
  if (FFd < 0) return -1;
  if (Len <= 0) return 0;
  ssize_t r;
  do {
    r = ::recv(FFd, Buf, static_cast<size_t>(Len), Flags);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    // With MSG_DONTWAIT an empty socket is an expected answer, so it must not overwrite the last
    // error or reach OnError.
    if (!((Flags & MSG_DONTWAIT) && (errno == EAGAIN || errno == EWOULDBLOCK)))
      Error(ErrnoToWSA(errno));
    return -1;
  }
  // Peeked bytes will be read again, so OnReceive is left out for them; a handler that counts
  // would otherwise count them twice.
  if (r > 0 && !(Flags & MSG_PEEK) && OnReceive) OnReceive(this, Buf, static_cast<int32_t>(r));
  return static_cast<int32_t>(r);
}

// True only if a byte can really be read. Poll also reports a socket as readable when the peer has
// closed it; the peek then gives 0 and the answer is false with WaitTimedOut unset, which lets
// ReadFailure tell a closed connection from a silent one.
bool TTcpClientEx::WaitForData(int32_t Timeout) {
  if (!WaitReadable(Timeout)) return false;
  char b;
  ssize_t r;
  do {
    r = ::recv(FFd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (r < 0 && errno == EINTR);
  return r == 1;
}

// A positive Timeout is a limit in milliseconds, 0 looks once, and a negative one waits without
// limit. FWaitTimedOut is set only when the time ran out, not on errors or an Interrupt.
bool TTcpClientEx::WaitReadable(int32_t Timeout) {
  Timeout = Scaled(Timeout);
  FWaitTimedOut = false;
  if (FFd < 0 || FInterrupted.load()) return false;
  pollfd p{FFd, POLLIN, 0};
  int n;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout > 0 ? Timeout : 0);
  for (;;) {
    int wait = -1;
    if (Timeout >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    n = poll(&p, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (n <= 0) {
    FWaitTimedOut = n == 0;
    return false;
  }
  // The shutdown made by Interrupt also makes the socket readable, so the flag is checked again
  // after the poll.
  return !(p.revents & POLLNVAL) && !FInterrupted.load();
}

// ---------------------------------------------------------------------------
// TZNTCPProxy

void TZNTCPProxy::SetProxyInfo(const TZNProxyInfo& Info) {
  Kind = Info.Kind;
  Host = Info.Host;
  Port = Info.Port;
  User = Info.User;
  Password = Info.Password;
}

// Copies the settings only; the owner, the handshake's time-out and the last failure belong to
// each object.
void TZNTCPProxy::Assign(const TZNTCPProxy& Other) {
  Kind = Other.Kind;
  Host = Other.Host;
  Port = Other.Port;
  User = Other.User;
  Password = Other.Password;
}

// Collects a reply of known length from as many pieces as it comes in. The time-out counts for
// each wait, not for the whole. After false some bytes may be gone from the stream, so the
// handshake cannot go on.
bool TZNTCPProxy::ReadExactly(void* Buf, int32_t Count) {
  char* p = static_cast<char*>(Buf);
  int32_t done = 0;
  while (done < Count) {
    if (!Owner->WaitForData(Timeout)) return false;
    int32_t r = Owner->ReceiveBuf(p + done, Count - done);
    if (r <= 0) return false;
    done += r;
  }
  return true;
}

namespace {
// The failure of a socket's open, in words.
TNetFailure OpenFailure(TTcpClientEx* Sock, const AnsiString& Whom) {
  // The interruption is checked first, because a cancelled connect also leaves an ordinary error
  // code behind. Lookup errors name the socket's RemoteHost, which is the proxy's host when a
  // proxy is dialled.
  TNetFailure f;
  int32_t e = Sock->LastError();
  if (Sock->Interrupted()) f.Set(TNetErrorKind::Aborted, "connecting to " + Whom + " was cancelled");
  else if (e == WSAHOST_NOT_FOUND || e == WSATRY_AGAIN || e == WSANO_RECOVERY || e == WSANO_DATA)
    f.Set(TNetErrorKind::HostNotFound, SocketErrorText(e) + ": " + Sock->RemoteHost);
  else if (e == WSAECONNREFUSED) f.Set(TNetErrorKind::ConnectRefused, "connection refused by " + Whom);
  else if (e == WSAETIMEDOUT)
    f.Set(TNetErrorKind::ConnectTimeout, "no connection to " + Whom + " within " + TimeoutText(Sock->ConnectTimeout));
  else f.Set(TNetErrorKind::ConnectFailed, "could not connect to " + Whom + ": " + SocketErrorText(e));
  return f;
}
}  // namespace

// Every Kind other than 1 is named as SOCKS5, so this is only for use when a proxy is set.
AnsiString TZNTCPProxy::ProxyName() const {
  return AnsiString(Kind == 1 ? "the HTTP proxy " : "the SOCKS5 proxy ") + HostPortText(Host, Port);
}

// Does not return. The failure is noted before the throw because TZNTCPClient::Connect copies it
// from the proxy when it catches the exception.
void TZNTCPProxy::Socks5Raise(TNetErrorKind AKind, const char16_t* Text, const AnsiString& Message) {
  Fail(AKind, Message);
  throw ESocksProxyError(Text);
}

// Leaves the socket connected to the target, directly or through the tunnel that Kind asks for: 1
// is HTTP CONNECT, 2 is SOCKS5, anything else is direct. Trouble ends in false with the failure
// set, but SOCKS refusals and time-outs come as ESocksProxyError, so callers need to handle both.
bool TZNTCPProxy::Connect(const AnsiString& TargetHost, const AnsiString& TargetPort) {
  TTcpClientEx* sock = Owner->Socket();
  // Limits the waits of the handshake too; when connecting has no limit, each of these waits still
  // gets 10 s.
  Timeout = sock->ConnectTimeout != 0 ? sock->ConnectTimeout : 10000;
  FFailure.Clear();
  if (Kind != 1 && Kind != 2) {
    sock->RemoteHost = TargetHost;
    sock->RemotePort = TargetPort;
    if (sock->Open()) return true;
    FFailure = OpenFailure(sock, HostPortText(TargetHost, TargetPort));
    return false;
  }
  sock->RemoteHost = Host;
  sock->RemotePort = Port;
  if (!sock->Open()) {
    TNetFailure f = OpenFailure(sock, ProxyName());
    // The kind tells a dead proxy from a dead target, while the message keeps the cause. A
    // cancelled connect stays Aborted.
    if (f.Kind != TNetErrorKind::Aborted) f.Kind = TNetErrorKind::ProxyUnreachable;
    FFailure = f;
    return false;
  }
  bool ok;
  try {
    ok = Kind == 1 ? HttpConnect(TargetHost, TargetPort) : Socks5Connect(TargetHost, TargetPort);
  } catch (...) {
    // A half-made tunnel is of no use to anyone: close it before the caller
    // sees the error.
    sock->Close();
    throw;
  }
  if (!ok) {
    sock->Close();
    return false;
  }
  // The socket's own connect event came when only the proxy was reached, and the client's handler
  // holds it back while a proxy is set. The connection is announced here, once the tunnel stands.
  if (Owner->OnConnect) Owner->OnConnect(Owner);
  return true;
}

// Asks the proxy for a tunnel and returns true only for status 200. Whatever the status, the
// answer is judged after its header has been read to the end.
bool TZNTCPProxy::HttpConnect(const AnsiString& TargetHost, const AnsiString& TargetPort) {
  // An IPv6 literal needs its brackets in the authority.
  AnsiString target = HostPortText(TargetHost, TargetPort);
  AnsiString req = "CONNECT " + target + " HTTP/1.0\r\n";
  if (HasUser()) req += "Proxy-Authorization: Basic " + Base64Encode(User + ":" + Password) + "\r\n";
  req += "\r\n";
  // Words the failure of a read. It goes by the state that the last wait and read left in the
  // owner, so it has to be called before another of them runs.
  auto lost = [&](const char* When) {
    TNetFailure f = Owner->ReadFailure(Timeout);
    if (f.Kind == TNetErrorKind::Timeout)
      Fail(TNetErrorKind::ProxyTimeout, ProxyName() + " did not answer within " + TimeoutText(Timeout));
    else if (Owner->ReadTooLong())
      Fail(TNetErrorKind::ProxyBadReply, "malformed reply from " + ProxyName() + ": line longer than 8 KiB");
    else Fail(f.Kind == TNetErrorKind::Aborted ? f.Kind : TNetErrorKind::ProxyBadReply,
              ProxyName() + " " + When + ": " + f.Message);
    return false;
  };
  if (Owner->SendBuf(req.data(), static_cast<int32_t>(req.size())) <= 0) {
    Fail(TNetErrorKind::ProxyUnreachable, "could not send the CONNECT request to " + ProxyName() + ": " +
                                              SocketErrorText(Owner->Socket()->LastError()));
    return false;
  }
  // This wait comes before ReadUntil so that a proxy which says nothing can be told from one that
  // stops in the middle of its answer.
  if (!Owner->WaitForData(Timeout)) return lost("gave no answer");
  AnsiString line;
  if (!Owner->ReadUntil(line, Timeout, "\r\n", 8192)) return lost("broke off its answer");
  int status = 0;
  // The search starts at the first blank, so the digits of the version are passed over: "HTTP/1.1
  // 200 OK" gives 200. The check against 100000 ends a long run of digits before the int can
  // overflow. Without a blank the status stays 0.
  size_t sp = line.find(' ');
  if (sp != AnsiString::npos) {
    size_t i = sp;
    while (i < line.size() && !(line[i] >= '0' && line[i] <= '9')) ++i;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9' && status < 100000)
      status = status * 10 + (line[i++] - '0');
  }
  // The rest of the proxy's header block is read to its empty line, so that
  // nothing of it is left in front of the tunnelled data.
  for (int lines = 0; lines < 200; ++lines) {
    // The closing empty line counts too, so a header of 200 lines or more without an end is given
    // up as malformed.
    AnsiString h;
    if (!Owner->ReadUntil(h, Timeout, "\r\n", 8192)) return lost("broke off its answer");
    if (!h.empty()) continue;
    if (status == 200) return true;
    // A status of 100 or more can only come from a line with a blank, so sp is a valid position in
    // the last branch. There "HTTP/1.1 503 Busy" ends the message with "(503 Busy)".
    if (line.rfind("HTTP/", 0) != 0 || status < 100 || status > 999)
      Fail(TNetErrorKind::ProxyBadReply, "malformed status line from " + ProxyName());
    else if (status == 407 || status == 401)
      Fail(TNetErrorKind::ProxyLoginRefused, AnsiString(HasUser() ? "proxy refused the login" : "proxy wants a login") +
                                                 " (" + std::to_string(status) + ")");
    else
      Fail(TNetErrorKind::ProxyRefused, "proxy refused the tunnel to " + target + " (" +
                                            Trim(std::string_view(line).substr(sp + 1)) + ")");
    return false;
  }
  Fail(TNetErrorKind::ProxyBadReply, "malformed reply from " + ProxyName() + ": no end of its header");
  return false;
}

namespace {
// The reply codes of RFC 1928. The text goes into the exception as it is and, converted to UTF-8,
// into the failure's message.
const char16_t* SocksReplyMessage(uint8_t Code) {
  switch (Code) {
    case 1: return u"General SOCKS server failure.";
    case 2: return u"Connection not allowed by ruleset.";
    case 3: return u"Network unreachable.";
    case 4: return u"Host unreachable.";
    case 5: return u"Connection refused.";
    case 6: return u"TTL expired.";
    case 7: return u"Command not supported.";
    case 8: return u"Address type not supported.";
    default: return u"Unknown socks error.";
  }
}
}  // namespace

// Runs up to three exchanges: the choice of a method, the login if a user is set, and the connect
// request. Refusals and time-outs throw, while a broken stream, a failed send or an unknown
// address type return false; in both cases Connect closes the socket.
bool TZNTCPProxy::Socks5Connect(const AnsiString& TargetHost, const AnsiString& TargetPort) {
  const AnsiString target = HostPortText(TargetHost, TargetPort);
  // Throws, so the code behind each call of it runs only when data has arrived.
  auto timeout = [&] {
    Socks5Raise(TNetErrorKind::ProxyTimeout, u"timeout",
                ProxyName() + " did not answer within " + TimeoutText(Timeout));
  };
  auto cut = [&] {
    TNetFailure f = Owner->ReadFailure(Timeout);
    Fail(f.Kind == TNetErrorKind::Aborted ? f.Kind : TNetErrorKind::ProxyBadReply,
         ProxyName() + " broke off the handshake: " + f.Message);
    return false;
  };
  auto unsent = [&] {
    Fail(TNetErrorKind::ProxyUnreachable,
         "could not send to " + ProxyName() + ": " + SocketErrorText(Owner->Socket()->LastError()));
    return false;
  };
  // Only one method is offered, 2 (user name and password) or 0 (no login), so the proxy must
  // answer with that very number. 255 is its way of saying that it accepts none.
  uint8_t method = HasUser() ? 2 : 0;
  uint8_t greet[3] = {5, 1, method};
  if (Owner->SendBuf(greet, 3) != 3) return unsent();
  if (!Owner->WaitForData(Timeout)) timeout();
  uint8_t rep[5];
  if (!ReadExactly(rep, 2)) return cut();
  if (rep[1] != method || rep[1] == 255)
    Socks5Raise(TNetErrorKind::Socks5MethodRefused, u"Invalid socks authentication method.",
                ProxyName() + (HasUser() ? " does not take a user name and password"
                                         : " wants a login (no user name is set)"));
  if (HasUser()) {
    // RFC 1929 lengths are one byte each.
    if (User.size() > 255 || Password.size() > 255)
      Socks5Raise(TNetErrorKind::Socks5LoginRefused, u"Authentication error to socks server.",
                  "SOCKS5 login refused: user name or password longer than 255 bytes");
    // Version 1, then each text behind its length byte: user "ab" with password "xyz" is sent as
    // 01 02 a b 03 x y z.
    AnsiString auth;
    auth += '\x01';
    auth += static_cast<char>(User.size());
    auth += User;
    auth += static_cast<char>(Password.size());
    auth += Password;
    if (Owner->SendBuf(auth.data(), static_cast<int32_t>(auth.size())) <= 0) return unsent();
    if (!Owner->WaitForData(Timeout)) timeout();
    if (!ReadExactly(rep, 2)) return cut();
    if (rep[1] != 0)
      Socks5Raise(TNetErrorKind::Socks5LoginRefused, u"Authentication error to socks server.",
                  "SOCKS5 login refused");
  }
  if (TargetHost.size() > 255)
    Socks5Raise(TNetErrorKind::Socks5ConnectFailed, u"Address type not supported.",
                "host name too long for the SOCKS5 proxy: " + TargetHost.substr(0, 64) + "...");
  // Text that is no number, or one outside 0..65535, becomes port 0. The port is sent high byte
  // first: 990 goes out as 03 DE.
  int32_t port = StrToIntDef(std::string_view(TargetPort), 0);
  if (port < 0 || port > 65535) port = 0;
  // Version 5, command 1 (connect), a reserved zero and address type 3, a name behind its length
  // byte. Address literals are sent as names as well, without brackets, and the proxy does the
  // lookup; this is why the host is limited to 255 bytes.
  AnsiString req;
  req += '\x05';
  req += '\x01';
  req += '\x00';
  req += '\x03';
  req += static_cast<char>(TargetHost.size());
  req += TargetHost;
  req += static_cast<char>((port >> 8) & 0xFF);
  req += static_cast<char>(port & 0xFF);
  if (Owner->SendBuf(req.data(), static_cast<int32_t>(req.size())) <= 0) return unsent();
  if (!Owner->WaitForData(Timeout)) timeout();
  // The four fixed bytes and the first byte of the address. For type 3 that fifth byte is the
  // length of the name, without which the rest could not be measured.
  if (!ReadExactly(rep, 5)) return cut();
  if (rep[1] != 0)
    Socks5Raise(TNetErrorKind::Socks5ConnectFailed, SocksReplyMessage(rep[1]),
                "SOCKS5 proxy could not connect to " + target + ": " + WideToUtf8(SocksReplyMessage(rep[1])));
  // What is left after the five bytes: for IPv4, 4 of address and 2 of port less the one already
  // read make 5; for IPv6, 16 and 2 less one make 17; for a name, its length and the port. The
  // longest is 255 + 2 = 257, which fits the buffer below.
  int32_t more;
  switch (rep[3]) {
    case 1: more = 5; break;
    case 3: more = rep[4] + 2; break;
    case 4: more = 17; break;
    default:
      // the reply's length is unknown: the stream is lost
      Fail(TNetErrorKind::ProxyBadReply,
           "malformed reply from " + ProxyName() + ": address type " + std::to_string(rep[3]));
      return false;
  }
  if (!Owner->WaitForData(Timeout)) timeout();
  // The address the proxy reports is not used, but it must be read to its last byte, or it would
  // stand in front of the tunnelled data.
  uint8_t rest[260];
  return ReadExactly(rest, more) || cut();
}

// ---------------------------------------------------------------------------
// TZNTCPClient

TZNTCPClient::TZNTCPClient()
    : FSocket(std::make_unique<TTcpClientEx>()), FProxy(std::make_unique<TZNTCPProxy>(this)) {
  // With a proxy this event only means that the proxy was reached, so it is held back;
  // TZNTCPProxy::Connect announces the finished tunnel.
  FSocket->OnConnect = [this](TObject*) {
    if (FProxy->Kind == 0 && OnConnect) OnConnect(this);
  };
  FSocket->OnDisconnect = [this](TObject*) {
    if (OnDisconnect) OnDisconnect(this);
  };
  FSocket->OnError = [this](TObject*, int32_t Code) {
    if (OnError) OnError(this, Code);
  };
  // This and the send handler below pass on plain traffic only. The TLS object is given the bare
  // descriptor, so its traffic does not pass the socket object and ReceiveBuf and SendBuf call the
  // events themselves.
  FSocket->OnReceive = [this](TObject*, const void* B, int32_t L) {
    if (OnReceive) OnReceive(this, B, L);
  };
  FSocket->OnSend = [this](TObject*, const void* B, int32_t L) {
    if (OnSend) OnSend(this, B, L);
  };
}

// The connection is closed while the socket, the proxy and the handlers still exist, as closing
// may call OnDisconnect.
TZNTCPClient::~TZNTCPClient() {
  Disconnect();
  FProxy.reset();
  FSocket.reset();
}

// A connection belongs to the host it was made for, so a new value drops it; setting the same
// value again leaves it open. SetPort does the same.
void TZNTCPClient::SetHost(const AnsiString& Value) {
  if (Value == FHost) return;
  Disconnect();
  FHost = Value;
}

void TZNTCPClient::SetPort(const AnsiString& Value) {
  if (Value == FPort) return;
  Disconnect();
  FPort = Value;
}

// On an open connection TLS is switched on or off in place, which is what a protocol needs that
// starts in plain text and then upgrades. If the handshake fails, the flag falls back to false and
// the socket stays open. Without a connection the value is only kept for the next Connect.
void TZNTCPClient::SetUseSSL(bool Value) {
  if (Value == FUseSSL) return;
  FUseSSL = Value;
  if (!FSocket->Connected()) return;
  if (Value) FUseSSL = StartTLS();
  else StopTLS();
}

// Keeps a connection that is still good, but drops one that was interrupted, since its socket is
// shut down and of no more use. Exceptions of the SOCKS handshake pass through to the caller after
// their failure has been copied.
bool TZNTCPClient::Connect() {
  if (FSocket->Connected() && !FSocket->Interrupted()) return true;
  if (FSocket->Connected()) Disconnect();
  FFailure.Clear();
  bool ok;
  try {
    ok = FProxy->Connect(FHost, FPort);
  } catch (...) {
    FFailure = FProxy->Failure();
    throw;
  }
  if (!ok) {
    FFailure = FProxy->Failure();
    return false;
  }
  // A failed handshake leaves the stream in the middle of TLS records, so it cannot carry anything
  // else and is closed. StartTLS has set the failure.
  if (FUseSSL && !StartTLS()) {
    Disconnect();
    return false;
  }
  return true;
}

// Names the target even when the connection runs through a proxy.
AnsiString TZNTCPClient::PeerName() const { return HostPortText(FHost, FPort); }

// Explains a failed wait or read from the state it left behind, so it must be asked before the
// next one. The order matters: an interrupted socket also looks closed, so that is tested first,
// and the time-out comes before the last error. Timeout serves only for the text and should be the
// value the wait was given.
TNetFailure TZNTCPClient::ReadFailure(int32_t Timeout) const {
  TNetFailure f;
  if (FSocket->Interrupted()) f.Set(TNetErrorKind::Aborted, "cancelled");
  else if (FWaitTimedOut || FSocket->WaitTimedOut())
    f.Set(TNetErrorKind::Timeout, "no answer from " + PeerName() + " within " + TimeoutText(Timeout));
  else if (!FSocket->Connected()) f.Set(TNetErrorKind::ConnectionClosed, "not connected to " + PeerName());
  else if (FSocket->LastError() != 0 && FSocket->LastError() != WSAEWOULDBLOCK)
    f.Set(TNetErrorKind::ConnectionClosed,
          "connection to " + PeerName() + " broken: " + SocketErrorText(FSocket->LastError()));
  else f.Set(TNetErrorKind::ConnectionClosed, "connection closed by " + PeerName());
  return f;
}

// The TLS object goes before the socket is closed, so it is never left holding a descriptor number
// that the system may have given out again.
void TZNTCPClient::Disconnect() {
  FSSL.reset();
  if (FSocket->Connected()) FSocket->Close();
}

// Runs the handshake over the open connection, which may be a proxy's tunnel. FSSL is set only
// after success, so the read and write methods never meet a half-made session. On failure the
// socket stays open, and the caller decides about it.
bool TZNTCPClient::StartTLS() {
  if (FSSL) return true;
  if (!FSocket->Connected()) {
    FFailure.Set(TNetErrorKind::ConnectionClosed, "no connection to " + PeerName() + " to start TLS on");
    return false;
  }
  auto ssl = std::make_unique<TSSLClient>(FSocket->Handle());
  // A server that never answers must not hold the handshake for ever: it gets
  // the time of a proxy handshake, then the socket's own limits come back.
  const int32_t limit = FSocket->ConnectTimeout != 0 ? FSocket->ConnectTimeout : 10000;
  auto tv = [](int32_t Ms) {
    timeval t{};
    t.tv_sec = Ms / 1000;
    t.tv_usec = (Ms % 1000) * 1000;
    return t;
  };
  int fd = FSocket->Handle();
  // The limit holds for each blocking read or write on the socket during the handshake, not for
  // the handshake as a whole.
  timeval bound = tv(Scaled(limit));
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  auto started = std::chrono::steady_clock::now();
  // The certificate is checked against the host we were asked to reach, never
  // the proxy in between.
  bool ok = ssl->Connect(FHost, ResumeTLS ? TLSSessions : nullptr);
  // Judged by the clock: a failure counts as a time-out once the limit has passed since the start.
  bool timedOut = !ok && std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(Scaled(limit));
  // 0 means no limit for these options, so an unset or negative time-out brings back unlimited
  // waiting.
  timeval rcv = tv(std::max(FSocket->ReceiveTimeout, 0)), snd = tv(std::max(FSocket->SendTimeout, 0));
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd);
  if (!ok) {
    LastTLSError = timedOut ? "no answer within " + TimeoutText(limit) : ssl->ErrorText();
    // The kind of failure is read off the beginning of the error text. This prefix must stay the
    // same as the one ErrorText gives, or certificate failures are reported as plain TLS failures.
    const AnsiString cert = "certificate check failed: ";
    if (LastTLSError.rfind(cert, 0) == 0)
      FFailure.Set(TNetErrorKind::TlsCertificate,
                   "certificate of " + FHost + " not accepted: " + LastTLSError.substr(cert.size()));
    else
      FFailure.Set(TNetErrorKind::TlsFailed, "TLS handshake with " + PeerName() + " failed" +
                                                 (LastTLSError.empty() ? AnsiString() : ": " + LastTLSError));
    return false;
  }
  LastTLSError.clear();
  FSSL = std::move(ssl);
  if (TLSSessions) TLSSessions->TakeFrom(*FSSL);
  return true;
}

// In TLS 1.3 the server sends its session tickets after the handshake, so StartTLS may come too
// early to find them. Pending is called here to let the TLS layer work through what has arrived,
// not for its result.
void TZNTCPClient::CollectTLSSessions() {
  if (!FSSL || !TLSSessions) return;
  FSSL->Pending();
  TLSSessions->TakeFrom(*FSSL);
}

bool TZNTCPClient::TLSResumed() const { return FSSL && FSSL->Reused(); }

// Drops the TLS layer but not the connection: what follows is sent in plain text, and so is the
// next connection, because the flag is cleared as well.
void TZNTCPClient::StopTLS() {
  FSSL.reset();
  FUseSSL = false;
}

// LastActivity in local time costs a time-zone conversion; a transfer moving
// thousands of pieces a second stamps it at most every 20 ms (the users count
// whole seconds).
void TZNTCPClient::Stamp() {
  // The monotonic clock does not follow changes of the system time, so setting the clock back
  // cannot hold up the stamps. Its coarse form is cheap to read, and its steps of a few
  // milliseconds do not matter against 20.
  timespec t;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  int64_t ms = static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
  // 0 means that nothing was stamped yet, so the first call goes through.
  if (ms - FStampMs < 20 && FStampMs != 0) return;
  FStampMs = ms;
  LastActivity = Now();
}

// Under TLS the event is called here; in plain text the socket calls it through the handler set in
// the constructor, so calling it for both would count bytes twice. The result may be short, 0 or
// -1. The activity stamp is made even after a failed send.
int32_t TZNTCPClient::SendBuf(const void* Buf, int32_t Size) {
  int32_t r;
  if (FSSL) {
    r = FSSL->Write(Buf, Size);
    if (r > 0 && OnSend) OnSend(this, Buf, r);
  } else {
    r = FSocket->SendBuf(Buf, Size);
  }
  Stamp();
  return r;
}

// Both parts are joined first so that a command and its line end leave in one write.
int32_t TZNTCPClient::SendString(const AnsiString& A, const AnsiString& B) {
  AnsiString s = A + B;
  return SendBuf(s.data(), static_cast<int32_t>(s.size()));
}

// Sends from the stream's present position to its end and returns the number of bytes. A failed
// send ends it with that send's own result, not with the total so far. Without a stream the answer
// is 0.
int64_t TZNTCPClient::SendStream(TStream* Stream) {
  if (!Stream) return 0;
  char buf[512];
  int64_t total = 0;
  for (;;) {
    int32_t n = Stream->Read(buf, sizeof buf);
    if (n <= 0) break;
    int32_t r = SendBuf(buf, n);
    if (r <= 0) return r;
    total += r;
  }
  return total;
}

// The bytes stay in place for the next ReceiveBuf, which ReadUntil depends on. Peeking neither
// calls OnReceive nor stamps the activity.
int32_t TZNTCPClient::PeekBuf(void* Buf, int32_t Size) {
  if (FSSL) return FSSL->Peek(Buf, Size);
  return FSocket->ReceiveBuf(Buf, Size, MSG_PEEK);
}

int32_t TZNTCPClient::ReceiveBuf(void* Buf, int32_t Size) {
  int32_t r;
  if (FSSL) {
    r = FSSL->Read(Buf, Size);
    if (r > 0 && OnReceive) OnReceive(this, Buf, r);
  } else {
    r = FSocket->ReceiveBuf(Buf, Size);
  }
  Stamp();
  return r;
}

// Tells whether payload can be read, not just whether the socket has bytes. As in the socket's own
// wait, 0 looks once and a negative value has no limit.
bool TZNTCPClient::WaitForData(int32_t Timeout) {
  FWaitTimedOut = false;
  if (!FSSL) {
    bool r = FSocket->WaitForData(Timeout);
    FWaitTimedOut = FSocket->WaitTimedOut();
    return r;
  }
  if (!FSocket->Connected() || FSocket->Interrupted()) return false;
  // Scaled only on this path: the plain one hands its value to the socket, which scales it itself,
  // so doing it earlier would apply the scale twice.
  Timeout = Scaled(Timeout);
  // The TLS layer may hold decrypted bytes the socket no longer shows, and the
  // socket may show records that carry no data (session tickets): ask the TLS
  // layer each time the socket stirs.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout > 0 ? Timeout : 0);
  for (;;) {
    int32_t p = FSSL->Pending();
    if (p > 0) return true;
    // A negative answer ends the wait without marking a time-out, so ReadFailure reports a closed
    // or broken connection.
    if (p < 0) return false;
    int wait = -1;
    if (Timeout >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()).count();
      // Needed besides the poll's own limit, because records without payload can wake the poll
      // again and again and the wait would never end. A Timeout of 0 is let through, as it still
      // has its one look to make.
      if (left <= 0 && Timeout > 0) {
        FWaitTimedOut = true;
        return false;
      }
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd pf{FSocket->Handle(), POLLIN, 0};
    int n = poll(&pf, 1, wait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      FWaitTimedOut = n == 0;
      return false;
    }
    if (pf.revents & (POLLERR | POLLNVAL)) return false;
    if (FSocket->Interrupted()) return false;
    // The single look: if the socket had bytes, the TLS layer is asked once whether they hold
    // payload, and there is no second round.
    if (Timeout == 0) {
      bool r = FSSL->Pending() > 0;
      FWaitTimedOut = !r;
      return r;
    }
  }
}

// Peeks at what has arrived, looks for the terminator and then takes only the bytes up to its end.
// Nothing behind it is consumed, so the next line, or the tunnelled stream after a proxy's header,
// is still there for the next read. Timeout counts for each wait. On false Text is empty and the
// bytes already taken are lost, so the connection cannot simply be read on.
bool TZNTCPClient::ReadUntil(AnsiString& Text, int32_t Timeout, const AnsiString& Terminator,
                             size_t MaxLength) {
  Text.clear();
  FReadTooLong = false;
  if (Terminator.empty()) return false;
  const size_t tl = Terminator.size();
  std::vector<std::string> pieces;  // as received
  std::string tail;                 // the last bytes taken, where a terminator may have begun
  size_t taken = 0;
  char buf[512];
  for (;;) {
    if (!WaitForData(Timeout)) return false;
    int32_t n = PeekBuf(buf, 511);
    if (n <= 0) return false;
    // The terminator may be split between two pieces. If the first ended in CR and the second is
    // LF followed by "OK", joined begins with CR LF and it is found at 0; 0 + 2 - 1 gives 1, so
    // only the LF is taken.
    std::string joined = tail;
    joined.append(buf, static_cast<size_t>(n));
    size_t at = joined.find(Terminator);
    int32_t take = n;
    if (at != std::string::npos) take = static_cast<int32_t>(at + tl - tail.size());
    int32_t done = 0;
    while (done < take) {
      int32_t r = ReceiveBuf(buf + done, take - done);
      if (r <= 0) return false;
      done += r;
    }
    pieces.emplace_back(buf, static_cast<size_t>(take));
    if (at != std::string::npos) break;
    taken += static_cast<size_t>(take);
    // Checked only while no terminator has been found, after a whole piece has been taken; a text
    // may therefore exceed the limit by part of a piece if its end is in that piece.
    if (taken > MaxLength) {
      FReadTooLong = true;
      return false;
    }
    tail.append(buf, static_cast<size_t>(take));
    // One byte less than the terminator is the most that can be the start of it: for CR LF a
    // single byte. As the tail can never hold a whole terminator, at least one byte is taken from
    // the new piece.
    if (tail.size() > tl - 1) tail.erase(0, tail.size() - (tl - 1));
  }
  // Drop the terminator (it may span pieces), then each piece counts up to
  // its first zero byte.
  for (size_t cut = tl; cut > 0 && !pieces.empty();) {
    // Works backwards from the last piece: with "ab" CR in one and LF in the next, the last piece
    // becomes empty and is dropped, then the CR is cut from the first and "ab" is left.
    size_t k = std::min(cut, pieces.back().size());
    pieces.back().resize(pieces.back().size() - k);
    cut -= k;
    if (pieces.back().empty()) pieces.pop_back();
  }
  for (const auto& p : pieces) {
    size_t z = p.find('\0');
    Text.append(p, 0, z == std::string::npos ? p.size() : z);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Base64

namespace {
// The standard alphabet, indexed by a six-bit value. The function val in Base64Decode is its
// inverse, so the two must change together.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Every three bytes make 24 bits and are written as four characters of six bits: "Man" gives
// "TWFu". The reserved size allows for padding: 4 bytes need (4 + 2) / 3 * 4 = 8.
AnsiString Base64Encode(std::string_view Data, bool NoPadding) {
  AnsiString r;
  r.reserve((Data.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto* d = reinterpret_cast<const uint8_t*>(Data.data());
  for (; i + 3 <= Data.size(); i += 3) {
    uint32_t v = (d[i] << 16) | (d[i + 1] << 8) | d[i + 2];
    r += kB64[(v >> 18) & 63];
    r += kB64[(v >> 12) & 63];
    r += kB64[(v >> 6) & 63];
    r += kB64[v & 63];
  }
  size_t left = Data.size() - i;
  // One byte left over needs two characters, two bytes need three; the missing bits are zeros. "M"
  // gives "TQ==" and "Ma" gives "TWE=", or "TQ" and "TWE" with NoPadding.
  if (left == 1) {
    uint32_t v = d[i] << 16;
    r += kB64[(v >> 18) & 63];
    r += kB64[(v >> 12) & 63];
    if (!NoPadding) r += "==";
  } else if (left == 2) {
    uint32_t v = (d[i] << 16) | (d[i + 1] << 8);
    r += kB64[(v >> 18) & 63];
    r += kB64[(v >> 12) & 63];
    r += kB64[(v >> 6) & 63];
    if (!NoPadding) r += '=';
  }
  return r;
}

// Works in groups of four and also takes a last group without padding: "TWE" gives "Ma", just like
// "TWE=". Nothing is refused: a character outside the alphabet counts as 63, so blanks and line
// breaks must be removed before the call.
AnsiString Base64Decode(std::string_view Text) {
  auto val = [](char c) -> uint32_t {
    if (c >= 'A' && c <= 'Z') return static_cast<uint32_t>(c - 'A');
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 26);
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0' + 52);
    if (c == '+') return 62;
    return 63;
  };
  AnsiString r;
  r.reserve(Text.size() / 4 * 3);
  for (size_t i = 0; i < Text.size(); i += 4) {
    std::string_view g = Text.substr(i, 4);
    size_t chars = g.size();
    while (chars > 0 && g[chars - 1] == '=') --chars;
    // A single character carries only six bits, which is less than a byte, so the decoding ends
    // there. The same goes for an empty or all-padding group.
    if (chars < 2) break;
    uint32_t v = 0;
    // Missing characters count as zero bits; the number of characters then decides how many of the
    // three bytes are real: two give one, three give two, four give all.
    for (size_t k = 0; k < 4; ++k) v = (v << 6) | (k < chars ? val(g[k]) : 0);
    r += static_cast<char>((v >> 16) & 0xFF);
    if (chars > 2) r += static_cast<char>((v >> 8) & 0xFF);
    if (chars > 3) r += static_cast<char>(v & 0xFF);
  }
  return r;
}

// ---------------------------------------------------------------------------
// HTTP dates

namespace {
// FormatHttpDate uses DayOfWeek less 1 as the index, so Sunday has to stay first.
const char* const kDays[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Takes the three-letter name in any case and returns 1 to 12; everything else, a full name too,
// gives 0. ParseHttpDate uses that 0 both to see which of day and month comes first and to refuse
// the date.
int MonthOf(std::string_view W) {
  AnsiString u = UpperCase(W);
  for (int i = 0; i < 12; ++i)
    if (u == kMonths[i]) return i + 1;
  return 0;
}

// The limit of nine digits keeps std::stoi from throwing: 999999999 still fits an int, while ten
// digits may not.
bool AllDigits(std::string_view S) {
  if (S.empty() || S.size() > 9) return false;
  for (char c : S)
    if (c < '0' || c > '9') return false;
  return true;
}

int NumberOr(std::string_view S, int Default) {
  AnsiString t = Trim(S);
  return AllDigits(t) ? std::stoi(t) : Default;
}

// Takes the text up to the separator (and the separator) off the front.
AnsiString TakeWord(AnsiString& S, char Sep) {
  // Leading separators of blank kind are dropped first, because asctime pads the day: in "Nov  6"
  // the second blank would otherwise give an empty word. Without a separator the whole rest is the
  // word and S ends up empty.
  S = TrimLeft(S);
  size_t p = S.find(Sep);
  AnsiString w;
  if (p == AnsiString::npos) {
    w = S;
    S.clear();
  } else {
    w = S.substr(0, p);
    S.erase(0, p + 1);
  }
  return w;
}

// The first run of digits anywhere in S.
bool FirstNumber(std::string_view S, int& Value) {
  // At most nine digits are taken, so the conversion cannot overflow. Value is left alone when
  // there is no digit.
  size_t i = 0;
  while (i < S.size() && !(S[i] >= '0' && S[i] <= '9')) ++i;
  if (i == S.size()) return false;
  size_t b = i;
  while (i < S.size() && S[i] >= '0' && S[i] <= '9' && i - b < 9) ++i;
  Value = std::stoi(std::string(S.substr(b, i - b)));
  return true;
}
}  // namespace

// Reads the three date forms of HTTP and returns local time, or 0 if the text is no date. "Sunday,
// 06-Nov-94 08:49:37 GMT" loses its weekday, is split at the dashes into day 6, month 11 and year
// 94, which becomes 1994, and what is left gives the time.
TDateTime ParseHttpDate(std::string_view Text) {
  AnsiString s = Trim(Text);
  if (s.empty()) return 0;
  if (s.size() >= 3) {
    AnsiString d = UpperCase(std::string_view(s).substr(0, 3));
    bool day = false;
    for (const char* n : kDays) day = day || d == n;
    if (day) {
      // In "Sun,06 Nov 1994" the cut at the first blank would take the day of the month along with
      // the weekday, so a blank is put behind the comma first.
      if (s.size() > 4 && s[3] == ',' && s[4] != ' ') s.insert(4, " ");
      size_t p = s.find(' ');
      s = p == AnsiString::npos ? AnsiString() : TrimLeft(std::string_view(s).substr(p + 1));
    }
  }
  size_t blank = s.find(' ');
  size_t dash = s.find('-');
  // A dash counts as the separator only if it stands before the first blank; the one in a zone
  // such as "-0500" comes later and must not be chosen.
  char sep = (dash != AnsiString::npos && dash >= 1 && (blank == AnsiString::npos || dash < blank)) ? '-' : ' ';
  int month, day;
  {
    // The first word is tried on a copy, as taking it changes the string: if it is a month, the
    // order is month and day, else day and month.
    AnsiString probe = s;
    AnsiString first = TakeWord(probe, sep);
    if (MonthOf(first) == 0) {
      day = NumberOr(TakeWord(s, sep), 1);
      month = MonthOf(TakeWord(s, sep));
    } else {
      month = MonthOf(TakeWord(s, sep));
      day = NumberOr(TakeWord(s, sep), 1);
    }
  }
  AnsiString timeText;
  int year;
  AnsiString yw = TakeWord(s, ' ');
  if (AllDigits(yw)) {
    year = std::stoi(yw);
  } else {
    // asctime: the word was the time, the year follows it
    timeText = yw;
    int y;
    if (!FirstNumber(s, y)) return 0;
    year = y;
    size_t i = 0;
    while (i < s.size() && !(s[i] >= '0' && s[i] <= '9')) ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // Cuts up to the end of the year, so that a zone behind it can still be read below.
    s.erase(0, i);
  }
  // Two digits are split at 80: 79 means 2079, 80 means 1980. Years of three or more digits stay
  // as they are.
  if (year < 80) year += 2000;
  else if (year < 100) year += 1900;
  // The marks are taken out before a time that follows the year is split off; in "8:49:37PM" the
  // seconds would otherwise not be a number and would count as 0.
  bool am = false, pm = false;
  for (const char* mark : {"AM", "PM"}) {
    size_t p;
    while ((p = UpperCase(s).find(mark)) != AnsiString::npos) {
      s.erase(p, 2);
      (mark[0] == 'A' ? am : pm) = true;
    }
  }
  if (timeText.empty() && s.find(':') != AnsiString::npos) timeText = TakeWord(s, ' ');
  int hh = 0, mm = 0, ss = 0;
  if (!timeText.empty()) {
    AnsiString t = timeText;
    hh = NumberOr(TakeWord(t, ':'), 0);
    mm = NumberOr(TakeWord(t, ':'), 0);
    ss = NumberOr(TakeWord(t, ':'), 0);
    // On the twelve-hour clock 12 AM is hour 0 and 12 PM stays 12, while 1 PM becomes 13.
    if (am && hh == 12) hh = 0;
    if (pm && hh < 12) hh += 12;
  }
  TDateTime date, time;
  // Also refuses days that the month does not have, such as 31 February. Unreadable parts of the
  // time have become 0 by now and do not spoil the date.
  if (month == 0 || !TryEncodeDate(year, month, day, date)) return 0;
  if (!TryEncodeTime(hh, mm, ss, 0, time)) return 0;
  TDateTime dt = date + time;
  AnsiString zone = Trim(s);
  // The sign tells how the given time stands to UTC, so the offset is taken away again: 08:00
  // +0530 is 02:30 UTC. A zone given by name is not looked up, and the time counts as UTC.
  if (zone.size() > 4 && (zone[0] == '+' || zone[0] == '-')) {
    int zh = NumberOr(std::string_view(zone).substr(1, 2), 0);
    int zm = NumberOr(std::string_view(zone).substr(3, 2), 0);
    double off = (zh * 60 + zm) / 1440.0;
    dt += zone[0] == '+' ? -off : off;
  }
  // A date the conversion cannot handle ends in the same 0 as an unreadable one, so callers have
  // one value to check.
  try {
    return UTCToLocal(dt);
  } catch (const Exception&) {
    return 0;
  }
}

// Takes local time, the counterpart of ParseHttpDate. A TDateTime is a fraction of days, so a full
// second may be stored a hair too low; the small addition before the floor lifts 36.9999996 to 37,
// while 37.9 still gives 37. The names come from the tables, so the text does not depend on the
// locale.
AnsiString FormatHttpDate(TDateTime LocalTime) {
  TDateTime utc = LocalToUTC(LocalTime);
  int y, mo, d, h, mi, s, ms;
  // whole seconds: a date of the wire never rounds up into the next second
  utc = std::floor(utc * 86400.0 + 1e-6) / 86400.0;
  DecodeDateTime(utc, y, mo, d, h, mi, s, ms);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[DayOfWeek(utc) - 1], d,
                kMonthNames[mo - 1], y, h, mi, s);
  return buf;
}
