/*
 * Moves UDP datagrams over IPv4, either straight from a local socket or wrapped for a SOCKS5
 * relay. The proxy variant owns an inner UDP transport: Open connects a TCP control channel,
 * Handshake opens the inner socket and learns the relay's address, and SendTo and ReceiveFrom then
 * add or strip a header around the inner calls. In the UDP variant, senders and receivers hold a
 * shared lock on the socket while Close takes it exclusively, so Shutdown must first wake a
 * blocked receiver. Addresses and ports are in host order at the interfaces and are swapped only
 * next to the socket calls.
 */
#include "netrelay/CommTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Kernel.h"
#include "platform/rtl/Profile.h"
#include "platform/win/Messages.h"

namespace {
constexpr uint16_t FirstPort = 5000;
constexpr int PortCount = 10;
// How long the proxy may take to accept the control connection and to answer.
constexpr DWORD ProxyTimeoutMs = 10000;

// Start offset shared by the transports of this process, -1 until one has bound. It outlives
// Close, so a transport opened later begins its search at the same port instead of moving on
// through the ini file.
std::atomic<int> GRememberedOffset{-1};

sockaddr_in Inet(uint32_t Ip, uint16_t Port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(Ip);
  a.sin_port = htons(Port);
  return a;
}

// Writing through a volatile pointer keeps the optimizer from dropping the clear as a dead store,
// which it may do with a plain memset on a buffer about to be freed.
void SecureZero(void* P, size_t N) {
  volatile uint8_t* b = static_cast<volatile uint8_t*>(P);
  while (N--) *b++ = 0;
}

// Reads exactly N bytes from a stream socket with a receive time-out set.
bool RecvExact(int Fd, uint8_t* Out, size_t N) {
  size_t got = 0;
  while (got < N) {
    ssize_t r = recv(Fd, Out + got, N - got, 0);
    if (r < 0 && errno == EINTR) continue;
    // Zero means the peer closed the stream. A negative result includes the receive time-out, so a
    // silent proxy ends the read instead of hanging it. Out may then be partly filled.
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Loops because a stream socket may take only part of the data per call. MSG_NOSIGNAL turns a
// connection closed by the peer into an error return instead of a SIGPIPE that would end the
// process.
bool SendAll(int Fd, const uint8_t* Data, size_t N) {
  size_t put = 0;
  while (put < N) {
    ssize_t r = send(Fd, Data + put, N - put, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    put += static_cast<size_t>(r);
  }
  return true;
}
}  // namespace

uint32_t CommResolve(const std::string& Host) {
  if (Host.empty()) return 0;
  in_addr a{};
  if (inet_pton(AF_INET, Host.c_str(), &a) == 1) return ntohl(a.s_addr);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(Host.c_str(), nullptr, &hints, &res) != 0 || !res) return 0;
  uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr);
  freeaddrinfo(res);
  return ip;
}

std::vector<uint32_t> CommOwnAddresses() {
  std::vector<uint32_t> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  // An interface may carry no address at all, so ifa_addr is tested before its family is read.
  // Interfaces that are down are skipped.
  for (ifaddrs* i = list; i; i = i->ifa_next)
    if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP))
      out.push_back(ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr));
  freeifaddrs(list);
  return out;
}

uint32_t CommFirstLocalAddress() {
  for (uint32_t ip : CommOwnAddresses())
    if ((ip >> 24) != 127) return ip;
  return 0;
}

// ---- any transport --------------------------------------------------------------

int TCommTransport::SendTrain(uint32_t Ip, uint16_t Port, const uint8_t* Data, uint32_t Length, uint16_t Segment) {
  // A zero step would never advance the loop below.
  if (Segment == 0) return -1;
  int r = 0;
  // Cuts the train into Segment-sized pieces: 1200 bytes with Segment 512 go as 512, 512 and 176.
  // A failed piece makes the result -1, but the remaining ones are still sent. SendTo is virtual,
  // so behind a proxy each piece gets its own header.
  for (uint32_t at = 0; at < Length; at += Segment)
    if (SendTo(Ip, Port, Data + at, static_cast<uint16_t>(std::min<uint32_t>(Segment, Length - at))) != 0) r = -1;
  return r;
}

// ---- UDP ---------------------------------------------------------------------

TCommUdpTransport::TCommUdpTransport(std::u16string IniFile, bool Offload)
    : FIniFile(std::move(IniFile)), FOffload(Offload) {}

TCommUdpTransport::~TCommUdpTransport() { Close(); }

int TCommUdpTransport::RememberedOffset() { return GRememberedOffset.load(); }
void TCommUdpTransport::ForgetOffset() { GRememberedOffset = -1; }

int TCommUdpTransport::Open() {
  // Shutdown leaves the descriptor in place, so a transport that was shut down needs Close before
  // Open creates a new socket.
  if (FSocket >= 0) return 0;
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int remembered = GRememberedOffset.load();
  int start = remembered;
  if (start < 0) {
    // The double modulo also maps negative values into 0 to 9: -3 gives -3, then 7, so the search
    // starts at port 5007; 12 gives 2.
    int v = static_cast<int32_t>(GetPrivateProfileIntW(u"Comm", u"CurrUseOffset", 0, FIniFile.c_str()));
    // Whatever the file holds, the offset names one of the ten ports.
    start = ((v % PortCount) + PortCount) % PortCount;
  }
  // Tries each port once, wrapping past the last: start 8 tries 5008, 5009, 5000 and so on up to
  // 5007. Only a port in use leads to the next one; another bind error ends the search.
  for (int i = 0; i < PortCount; ++i) {
    uint16_t port = static_cast<uint16_t>(FirstPort + (start + i) % PortCount);
    sockaddr_in a = Inet(INADDR_ANY, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int rcv = 1048576, snd = 262144;
      setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv);
      setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd);
      // Trains coalesced on the way in, where the kernel does it: one wake-up
      // and one copy for a run of blocks instead of one each.
      int on = 1;
      FCoalesce = FOffload && setsockopt(fd, IPPROTO_UDP, UDP_GRO, &on, sizeof on) == 0;
      // A kernel that knows the option segments trains (older ones would
      // send a train as one large datagram).
      int segment = 0;
      socklen_t sl = sizeof segment;
      FSegment = FOffload && getsockopt(fd, IPPROTO_UDP, UDP_SEGMENT, &segment, &sl) == 0;
      {
        // The descriptor is published only once it is bound and configured, together with its
        // port, so a concurrent SendTo sees either no socket or a ready one.
        std::unique_lock l(FLock);
        FSocket = fd;
        FPort = port;
      }
      // Only the first successful open of the process writes the ini file, and it stores the
      // following offset so the next process starts one port further on. What is remembered is the
      // start of the search, not the port that was bound: with start 3 and port 5003 taken, the
      // socket gets 5004, 3 is remembered and 4 is written.
      if (remembered < 0) {
        GRememberedOffset = start;
        std::u16string next;
        for (char c : std::to_string((start + 1) % PortCount)) next += static_cast<char16_t>(c);
        WritePrivateProfileStringW(u"Comm", u"CurrUseOffset", next.c_str(), FIniFile.c_str());
      }
      return 0;
    }
    if (errno != EADDRINUSE) break;
  }
  close(fd);
  return -1;
}

// Takes no lock, because a receiver blocked in the kernel holds the shared one. The descriptor
// stays open, so its number can't be reused while that receiver still works with it.
void TCommUdpTransport::Shutdown() {
  int fd = FSocket;
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
}

int TCommUdpTransport::Close() {
  // Must come before the exclusive lock: a blocked receiver keeps its shared lock until it wakes,
  // and Close would wait for it. Once the lock is held, no send or receive is using the descriptor
  // and it can be closed.
  Shutdown();
  std::unique_lock l(FLock);
  if (FSocket >= 0) close(FSocket);
  FSocket = -1;
  FPort = 0;
  return 0;
}

int TCommUdpTransport::SendTo(uint32_t Ip, uint16_t Port, const uint8_t* Data, uint16_t Length) {
  std::shared_lock l(FLock);
  // Address 0 would reach this host itself; nobody is there.
  if (FSocket < 0 || Ip == 0 || Port == 0) return -1;
  sockaddr_in a = Inet(Ip, Port);
  for (;;) {
    ssize_t r = sendto(FSocket, Data, Length, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (r < 0 && errno == EINTR) continue;
    // A datagram goes out whole or not at all, so a different count is a failure and there is no
    // remainder to send.
    return r == Length ? 0 : -1;
  }
}

int TCommUdpTransport::SendTrain(uint32_t Ip, uint16_t Port, const uint8_t* Data, uint32_t Length,
                                 uint16_t Segment) {
  // A train that fits in one datagram needs no segmentation, and a zero Segment is left to the
  // base method, which rejects it.
  if (!FSegment || Segment == 0 || Length <= Segment) return TCommTransport::SendTrain(Ip, Port, Data, Length, Segment);
  {
    // The lock is confined to this block because the fallback after it calls SendTo, which takes
    // the same lock. A thread must not lock a shared_mutex it already holds, even shared.
    std::shared_lock l(FLock);
    if (FSocket < 0 || Ip == 0 || Port == 0) return -1;
    sockaddr_in a = Inet(Ip, Port);
    iovec iov{const_cast<uint8_t*>(Data), Length};
    alignas(cmsghdr) uint8_t control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr m{};
    m.msg_name = &a;
    m.msg_namelen = sizeof a;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    // The control message gives the kernel the segment size for this one send, as a 16-bit value.
    // It is copied in with memcpy because the data area is raw bytes.
    cmsghdr* c = CMSG_FIRSTHDR(&m);
    c->cmsg_level = IPPROTO_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    std::memcpy(CMSG_DATA(c), &Segment, sizeof Segment);
    for (;;) {
      ssize_t r = sendmsg(FSocket, &m, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r == static_cast<ssize_t>(Length)) return 0;
      // Only these errors mean that segmentation was refused and lead to the fallback. Other
      // errors, or a short count, fail this train and leave segmentation on.
      if (r >= 0 || (errno != EIO && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOPROTOOPT)) return -1;
      break;
    }
  }
  // The device the route takes cannot segment UDP, or not this train: a
  // refused segmented send sent nothing, so the train goes datagram by
  // datagram, now and from now on.
  FSegment = false;
  return TCommTransport::SendTrain(Ip, Port, Data, Length, Segment);
}

// The answer depends on what Open found out, so ask after Open and before allocating receive
// buffers.
uint32_t TCommUdpTransport::ReceiveCapacity() const { return FCoalesce ? 65536 : CommReceiveBuffer; }

int TCommUdpTransport::ReceiveFrom(uint8_t* Buffer, uint16_t& Length, uint32_t& Ip, uint16_t& Port,
                                   uint32_t Capacity) {
  Length = 0;
  // Held for the whole blocking call, which is why Close has to wake the receiver first. An empty
  // datagram also yields -1, keeping the rule that success means Length above 0.
  std::shared_lock l(FLock);
  if (FSocket < 0) return -1;
  sockaddr_in a{};
  socklen_t al = sizeof a;
  ssize_t r = recvfrom(FSocket, Buffer, Capacity, 0, reinterpret_cast<sockaddr*>(&a), &al);
  if (r <= 0) return -1;
  Length = static_cast<uint16_t>(r);
  Ip = ntohl(a.sin_addr.s_addr);
  Port = ntohs(a.sin_port);
  return 0;
}

int TCommUdpTransport::ReceiveMany(TCommDatagram* Out, int Count, uint32_t Capacity) {
  constexpr int MaxBatch = 64;
  if (Count <= 0) return -1;
  // The header arrays live on the stack and are sized for 64 entries. A larger Count is cut rather
  // than refused, so callers must go by the returned number.
  if (Count > MaxBatch) Count = MaxBatch;
  std::shared_lock l(FLock);
  if (FSocket < 0) return -1;
  constexpr size_t ControlSize = CMSG_SPACE(sizeof(int));
  mmsghdr msgs[MaxBatch];
  iovec iov[MaxBatch];
  sockaddr_in from[MaxBatch];
  alignas(cmsghdr) uint8_t control[MaxBatch][ControlSize];
  std::memset(msgs, 0, sizeof(mmsghdr) * static_cast<size_t>(Count));
  bool coalesce = FCoalesce;
  for (int i = 0; i < Count; ++i) {
    iov[i] = {Out[i].Data, Capacity};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
    msgs[i].msg_hdr.msg_name = &from[i];
    msgs[i].msg_hdr.msg_namelen = sizeof from[i];
    if (coalesce) {
      msgs[i].msg_hdr.msg_control = control[i];
      msgs[i].msg_hdr.msg_controllen = ControlSize;
    }
  }
  int n;
  do {
    // MSG_WAITFORONE blocks only until the first datagram arrives, then takes what is already
    // queued without waiting for the batch to fill.
    n = recvmmsg(FSocket, msgs, static_cast<unsigned>(Count), MSG_WAITFORONE, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return -1;
  for (int i = 0; i < n; ++i) {
    // A datagram cut to fit the buffer is no datagram of ours.
    bool whole = !(msgs[i].msg_hdr.msg_flags & MSG_TRUNC);
    // Length 0 marks the entry as dropped while keeping its place in the batch; CommEachDatagram
    // calls nothing for it.
    Out[i].Length = whole ? msgs[i].msg_len : 0;
    Out[i].Ip = ntohl(from[i].sin_addr.s_addr);
    Out[i].Port = ntohs(from[i].sin_port);
    // Stays 0 unless the kernel attached a segment size, so an entry without that control message
    // is read as a single datagram.
    Out[i].Segment = 0;
    if (coalesce)
      for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c; c = CMSG_NXTHDR(&msgs[i].msg_hdr, c))
        if (c->cmsg_level == IPPROTO_UDP && c->cmsg_type == UDP_GRO && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
          int segment = 0;
          std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
          if (segment > 0 && segment <= 0xFFFF) Out[i].Segment = static_cast<uint16_t>(segment);
        }
  }
  return n;
}

// ---- SOCKS5 --------------------------------------------------------------------

TCommSocksTransport::TCommSocksTransport(const TCommConfig& Config, std::u16string IniFile)
    : FInner(std::move(IniFile), false) {
  // Copies only the front part of the record, up to and including ProxyPassword. Code that views
  // FProxy as a TCommConfig must not touch the fields from NotifyProc on.
  std::memcpy(FProxy, &Config, CommProxyBlockSize);
  FRelayHost.assign(Config.RelayHost, strnlen(Config.RelayHost, sizeof Config.RelayHost));
}

TCommSocksTransport::~TCommSocksTransport() {
  Close();
  WipeCredentials();
}

void TCommSocksTransport::WipeCredentials() {
  // Covers ProxyUser and ProxyPassword, two adjacent 64-byte fields. The proxy's host and port
  // remain.
  SecureZero(FProxy + offsetof(TCommConfig, ProxyUser), 128);
}

void TCommSocksTransport::CloseControl() {
  if (FControl >= 0) close(FControl);
  FControl = -1;
}

// Returns 1 when the proxy could not be reached, otherwise the result of Handshake, or -1 without
// a socket. The credentials are wiped once Handshake has run, whatever its result, so a retry
// after 1 still has them, while a later Open would log in with empty ones.
int TCommSocksTransport::Open() {
  if (FControl >= 0) return 0;
  const TCommConfig& c = *reinterpret_cast<const TCommConfig*>(FProxy);
  std::string host(c.ProxyHost, strnlen(c.ProxyHost, sizeof c.ProxyHost));
  uint16_t port = c.ProxyPort;
  FControl = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FControl < 0) return -1;

  // The connect runs on a worker; the opener keeps serving its messages.
  DWORD timeout = ScaleTimeout(ProxyTimeoutMs);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> connected{false};
  std::atomic<uint32_t> proxyIp{0};
  int fd = FControl;
  std::thread worker([&, fd] {
    uint32_t ip = CommResolve(host);
    proxyIp = ip;
    if (ip != 0 && port != 0) {
      int flags = fcntl(fd, F_GETFL);
      // Non-blocking only for the connect, so that poll can bound the wait. The old flags are
      // restored afterwards because the handshake relies on blocking calls with socket time-outs.
      fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      sockaddr_in a = Inet(ip, port);
      int r = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      if (r == 0) {
        connected = true;
      } else if (errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(timeout)) == 1) {
          int err = 0;
          socklen_t el = sizeof err;
          // The socket also turns writable when the connect has failed; SO_ERROR tells the two
          // apart.
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
          connected = err == 0;
        }
      }
      fcntl(fd, F_SETFL, flags);
    }
    SetEvent(done);
  });
  uint64_t until = GetTickCount64() + timeout + 1000;
  for (;;) {
    uint64_t now = GetTickCount64();
    DWORD left = now >= until ? 0 : static_cast<DWORD>(until - now);
    DWORD w = MsgWaitForMultipleObjects(1, &done, FALSE, left, QS_ALLINPUT);
    // With one handle, this result means that messages are waiting. They are dispatched and the
    // wait resumes with the time that is left; the event or the time-out leaves the loop.
    if (w == WAIT_OBJECT_0 + 1) {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      continue;
    }
    break;
  }
  // The worker ends on its own within the connect time-out.
  worker.join();
  CloseHandle(done);
  FProxyIp = proxyIp;
  if (!connected) {
    CloseControl();
    return 1;
  }
  // Splits milliseconds into seconds and microseconds: 2500 becomes 2 s and 500000 µs. These
  // limits are what ends RecvExact and SendAll when the proxy goes silent.
  timeval tv{static_cast<time_t>(timeout / 1000), static_cast<suseconds_t>((timeout % 1000) * 1000)};
  setsockopt(FControl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(FControl, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int r = Handshake();
  WipeCredentials();
  if (r != 0) CloseControl();
  return r;
}

int TCommSocksTransport::Handshake() {
  const TCommConfig& c = *reinterpret_cast<const TCommConfig*>(FProxy);
  // SOCKS version 5 offering two methods: 0, no authentication, and 2, user name and password. The
  // proxy picks one in the second byte of its reply.
  static const uint8_t greeting[4] = {5, 2, 0, 2};
  uint8_t reply[2];
  if (!SendAll(FControl, greeting, sizeof greeting) || !RecvExact(FControl, reply, 2)) return -1;
  if (reply[0] != 5 || (reply[1] != 0 && reply[1] != 2)) return -1;
  if (reply[1] == 2) {
    // Each field is read up to its terminator, at most 63 characters, so a length fits its single
    // byte. User "ab" with password "xyz" makes the eight bytes 1, 2, a, b, 3, x, y, z.
    size_t ul = strnlen(c.ProxyUser, 63), pl = strnlen(c.ProxyPassword, 63);
    std::vector<uint8_t> auth;
    auth.push_back(1);
    auth.push_back(static_cast<uint8_t>(ul));
    auth.insert(auth.end(), c.ProxyUser, c.ProxyUser + ul);
    auth.push_back(static_cast<uint8_t>(pl));
    auth.insert(auth.end(), c.ProxyPassword, c.ProxyPassword + pl);
    bool sent = SendAll(FControl, auth.data(), auth.size());
    SecureZero(auth.data(), auth.size());
    uint8_t ar[2];
    if (!sent || !RecvExact(FControl, ar, 2)) return -1;
    if (ar[0] != 1 || ar[1] != 0) return 2;
  }
  // Opened before the associate request because that request names the local port the datagrams
  // will come from. From here on, each failure must close the inner transport again.
  if (FInner.Open() != 0) return -1;
  uint16_t lp = FInner.LocalPort();
  // Command 3 asks for a UDP association. The client address is left as zeros and only the port is
  // given, high byte first: 5004 becomes 19, 140.
  uint8_t assoc[10] = {5, 3, 0, 1, 0, 0, 0, 0, static_cast<uint8_t>(lp >> 8), static_cast<uint8_t>(lp)};
  uint8_t head[4];
  if (!SendAll(FControl, assoc, sizeof assoc) || !RecvExact(FControl, head, 4) || head[0] != 5 || head[1] != 0 ||
      head[3] != 1) {
    // Refused, or a relay named other than by an IPv4 address.
    FInner.Close();
    return -1;
  }
  uint8_t addr[6];
  if (!RecvExact(FControl, addr, 6)) {
    FInner.Close();
    return -1;
  }
  FRelayIp = (uint32_t(addr[0]) << 24) | (uint32_t(addr[1]) << 16) | (uint32_t(addr[2]) << 8) | addr[3];
  FRelayPort = static_cast<uint16_t>((addr[4] << 8) | addr[5]);
  // 0.0.0.0 names the proxy's own address.
  if (FRelayIp == 0) FRelayIp = FProxyIp;
  if (FRelayPort == 0) {
    FInner.Close();
    return -1;
  }
  return 0;
}

// Leaves both descriptors open; Close releases them. Ending the control connection also ends the
// association, since a SOCKS5 proxy keeps its UDP relay only as long as that connection lives.
void TCommSocksTransport::Shutdown() {
  if (FControl >= 0) shutdown(FControl, SHUT_RDWR);
  FInner.Shutdown();
}

int TCommSocksTransport::Close() {
  CloseControl();
  FInner.Close();
  return 0;
}

int TCommSocksTransport::SendTo(uint32_t Ip, uint16_t Port, const uint8_t* Data, uint16_t Length) {
  // The 300 extra bytes leave room for the header: 10 bytes with an IPv4 address, or 7 plus the
  // name's length, where the name has at most 64 characters.
  uint8_t buf[CommReceiveBuffer + 300];
  size_t n = 0;
  buf[n++] = 0;
  buf[n++] = 0;
  buf[n++] = 0;
  // Ip 0 selects the relay server by its configured name, unlike the plain UDP transport, where 0
  // is refused.
  if (Ip != 0) {
    buf[n++] = 1;
    buf[n++] = static_cast<uint8_t>(Ip >> 24);
    buf[n++] = static_cast<uint8_t>(Ip >> 16);
    buf[n++] = static_cast<uint8_t>(Ip >> 8);
    buf[n++] = static_cast<uint8_t>(Ip);
  } else {
    // The proxy resolves the relay server by name.
    if (FRelayHost.empty()) return -1;
    buf[n++] = 3;
    buf[n++] = static_cast<uint8_t>(FRelayHost.size());
    std::memcpy(buf + n, FRelayHost.data(), FRelayHost.size());
    n += FRelayHost.size();
  }
  buf[n++] = static_cast<uint8_t>(Port >> 8);
  buf[n++] = static_cast<uint8_t>(Port);
  if (Length > sizeof buf - n) return -1;
  std::memcpy(buf + n, Data, Length);
  n += Length;
  if (n > 0xFFFF) return -1;
  // Whatever the destination, the packet itself goes to the relay the proxy granted; the
  // destination travels only in the header.
  return FInner.SendTo(FRelayIp, FRelayPort, buf, static_cast<uint16_t>(n));
}

size_t CommParseSocksUdpHeader(const uint8_t* Data, size_t Length, uint32_t& Ip, uint16_t& Port) {
  // Ten bytes are 2 reserved, 1 fragment number, 1 address type, 4 address and 2 port. Fragments
  // and other address types are refused, and Ip and Port are then left untouched.
  if (Length < 10 || Data[0] != 0 || Data[1] != 0 || Data[2] != 0 || Data[3] != 1) return 0;
  Ip = (uint32_t(Data[4]) << 24) | (uint32_t(Data[5]) << 16) | (uint32_t(Data[6]) << 8) | Data[7];
  Port = static_cast<uint16_t>((Data[8] << 8) | Data[9]);
  return 10;
}

int TCommSocksTransport::ReceiveFrom(uint8_t* Buffer, uint16_t& Length, uint32_t& Ip, uint16_t& Port,
                                     uint32_t Capacity) {
  uint32_t fromIp = 0;
  uint16_t fromPort = 0;
  if (FInner.ReceiveFrom(Buffer, Length, fromIp, fromPort, Capacity) != 0) return -1;
  // Only the relay the proxy granted speaks for the proxy.
  if (fromIp != FRelayIp || fromPort != FRelayPort) return -1;
  size_t head = CommParseSocksUdpHeader(Buffer, Length, Ip, Port);
  // A header without payload is dropped too, since success promises a Length above 0. Dropped
  // datagrams return -1 just like a socket error, and Length may then still hold the raw size, so
  // callers must go by the result.
  if (head == 0 || Length <= head) return -1;
  Length = static_cast<uint16_t>(Length - head);
  // Moves the payload to the front of the caller's buffer, so 110 bytes received become 100. The
  // ranges overlap, which memcpy does not allow.
  std::memmove(Buffer, Buffer + head, Length);
  return 0;
}
