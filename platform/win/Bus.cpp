/*
 * Runs this process's end of the bus. Start binds the listening socket and detaches one thread,
 * which polls that socket, an eventfd and the open connections, cuts what arrives into frames and
 * hands each to the router of its kind. Other threads write to a connection's socket directly
 * under its WriteLock, but end it only by shutting it down, because closing the descriptor is left
 * to the reading thread. Connections and routers sit in one table behind the bus lock, which is
 * released before a router is called or bytes are sent. A mailbox then carries frames from the
 * router's thread to the thread of its window.
 */
#include "platform/win/Bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "platform/rtl/Kernel.h"

namespace fotwin::bus {

namespace {

// Low byte first: 0x01020304 is stored as 04 03 02 01.
void Put32(std::vector<uint8_t>& B, uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
// Each byte is widened before its shift, so a top byte of 0x80 or more does not overflow a signed
// int.
uint32_t Get32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) | (static_cast<uint32_t>(P[2]) << 16) |
         (static_cast<uint32_t>(P[3]) << 24);
}

// A peer that does not take our bytes for this long is taken as hung.
constexpr int SendTimeoutMs = 5000;

// Held by shared pointers: the table has one, and a sender or the polling loop another, so a
// connection taken out of the table stays valid until the last of them lets go.
struct TConn {
  // Back to -1 once closed, so a sender that comes late fails instead of writing to a descriptor
  // number given to something else.
  int Fd = -1;
  TConnection Id = 0;
  uint32_t Pid = 0;
  // The reader and HelloSeen are touched on the reading thread only and need no lock.
  TFrameReader Reader;
  bool HelloSeen = false;
  // Held for a whole frame, so that frames of two threads do not mix on the stream, and also while
  // Fd is closed or shut down.
  std::mutex WriteLock;
};

struct TBus {
  std::mutex Lock;
  bool Started = false;
  // A failed start is final: the reason stays here and later calls to Start get it again without
  // another try.
  std::string StartError;
  std::string Path;
  int ListenFd = -1;
  int WakeFd = -1;
  std::map<TConnection, std::shared_ptr<TConn>> Conns;
  // The newest connection to each process. Two can exist at once, for example when both sides
  // connect at the same moment.
  std::map<uint32_t, TConnection> ByPid;
  // Starts at 1, because 0 is SelfConnection and also the failure answer of the connect functions.
  TConnection NextId = 1;
  TStats Stats;
  std::map<uint16_t, TRouter> Routers;
};

TBus& B() {
  // Never destroyed: the reading thread runs until the process ends.
  static TBus* b = new TBus;
  return *b;
}

std::atomic<uint32_t> gSerial{0};

// The reading thread polls a snapshot of the connections, so a new one is not watched until poll
// returns. Adding 1 to the eventfd makes WakeFd readable and ends that wait.
void Wake() {
  uint64_t one = 1;
  ssize_t r = ::write(B().WakeFd, &one, sizeof one);
  (void)r;
}

// The kernel supplies these credentials, so they do not depend on anything the peer writes.
bool PeerUid(int Fd, uid_t& Uid, pid_t& Pid) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  Uid = cred.uid;
  Pid = cred.pid;
  return true;
}

std::vector<uint8_t> HelloBody() {
  std::vector<uint8_t> b;
  Put32(b, ProtocolVersion);
  Put32(b, static_cast<uint32_t>(::getpid()));
  return b;
}

// Sends all bytes or answers false. The timeout applies to each wait for room, not to the whole
// frame, so a slow peer that keeps reading is not cut off. After false a part of the frame may be
// out already and the stream is out of step, which is why the callers shut the connection down.
bool WriteAll(TConn& C, const std::vector<uint8_t>& Bytes) {
  std::lock_guard<std::mutex> g(C.WriteLock);
  size_t done = 0;
  while (done < Bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; MSG_DONTWAIT
    // leaves the waiting to the poll below, which has a time limit.
    ssize_t n = ::send(C.Fd, Bytes.data() + done, Bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p{C.Fd, POLLOUT, 0};
      int r = ::poll(&p, 1, SendTimeoutMs);
      // Room again, so send is tried once more. A timeout (0), a hangup or an error falls through
      // to the failure.
      if (r > 0 && !(p.revents & (POLLERR | POLLHUP))) continue;
      if (r < 0 && errno == EINTR) continue;
    }
    return false;
  }
  return true;
}

// From here the bus owns Fd: callers that fail later must use ShutDown and leave the close to the
// reading thread.
std::shared_ptr<TConn> AddConnection(int Fd, uint32_t Pid) {
  auto c = std::make_shared<TConn>();
  c->Fd = Fd;
  c->Pid = Pid;
  {
    std::lock_guard<std::mutex> g(B().Lock);
    c->Id = B().NextId++;
    B().Conns[c->Id] = c;
    // Replaces an older connection's entry for this process; the older one stays open in Conns.
    B().ByPid[Pid] = c->Id;
  }
  Wake();
  return c;
}

// Every router hears that the connection ended.
void NotifyClosed(TConnection Id, uint32_t Pid) {
  // Copied so that the routers run without the bus lock. They may call Send, Close or SetRouter,
  // which take it, and the mutex is not recursive.
  std::vector<TRouter> routers;
  {
    std::lock_guard<std::mutex> g(B().Lock);
    for (auto& [k, r] : B().Routers) routers.push_back(r);
  }
  for (auto& r : routers) {
    TFrame f;
    f.Connection = Id;
    f.Kind = kindClosed;
    f.PeerPid = Pid;
    // The answer is ignored, as there is no connection left to close.
    r(f);
  }
}

// On the reading thread only: the descriptor is closed there, so that no
// other thread's poll or read meets a number that was given away again.
void CloseConnection(TConnection Id, bool Malformed) {
  std::shared_ptr<TConn> c;
  {
    std::lock_guard<std::mutex> g(B().Lock);
    auto it = B().Conns.find(Id);
    if (it == B().Conns.end()) return;
    c = it->second;
    B().Conns.erase(it);
    auto p = B().ByPid.find(c->Pid);
    // Only this connection's own entry goes. With connections 3 and 5 to one process the entry
    // names 5, and closing 3 must leave it.
    if (p != B().ByPid.end() && p->second == Id) B().ByPid.erase(p);
    if (Malformed) ++B().Stats.Malformed;
  }
  {
    // A writer still inside send is out before the number can be reused.
    std::lock_guard<std::mutex> g(c->WriteLock);
    ::close(c->Fd);
    c->Fd = -1;
  }
  NotifyClosed(Id, c->Pid);
}

// From any thread: the reading thread sees the end and closes.
void ShutDown(TConn& C) {
  // After the shutdown poll reports the descriptor and recv returns 0, which leads the reading
  // thread to CloseConnection. The lock keeps Fd from being closed between the test and the call.
  std::lock_guard<std::mutex> g(C.WriteLock);
  if (C.Fd >= 0) ::shutdown(C.Fd, SHUT_RDWR);
}

// A frame that came in: the hello first, then frames of known kinds.  False
// for a frame that breaks the rules.
bool Dispatch(TConn& C, TFrame& F) {
  if (F.Kind == kindHello) {
    // The size is tested before Get32 reads the version. A second hello breaks the rules as much
    // as one of another length or version.
    if (C.HelloSeen || F.Body.size() != 8 || Get32(F.Body.data()) != ProtocolVersion) return false;
    C.HelloSeen = true;
    return true;
  }
  if (!C.HelloSeen) return false;
  // Called from a copy, outside the lock, for the same reason as in NotifyClosed.
  TRouter r;
  {
    std::lock_guard<std::mutex> g(B().Lock);
    auto it = B().Routers.find(F.Kind);
    if (it != B().Routers.end()) r = it->second;
  }
  // Kinds this process does not serve (yet) are dropped.
  if (!r) return true;
  // The frame reader leaves both fields at their defaults; they are filled from the connection, so
  // a router sees the process id of the credentials and nothing the frame claims.
  F.Connection = C.Id;
  F.PeerPid = C.Pid;
  return r(F);
}

// Takes every waiting peer. The listening socket does not block, so accept4 fails with EAGAIN once
// none is left and the loop ends.
void Accept() {
  for (;;) {
    int fd = ::accept4(B().ListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    uid_t uid = 0;
    pid_t pid = 0;
    if (!PeerUid(fd, uid, pid) || uid != ::geteuid()) {
      ::close(fd);
      std::lock_guard<std::mutex> g(B().Lock);
      ++B().Stats.Refused;
      continue;
    }
    {
      std::lock_guard<std::mutex> g(B().Lock);
      ++B().Stats.Accepted;
    }
    auto c = AddConnection(fd, static_cast<uint32_t>(pid));
    // The greeting is 28 bytes, a 20-byte header and 8 of body. If it fails, the connection is
    // already in the table, so the next round of the reading thread finds its end and closes it.
    if (!WriteAll(*c, EncodeFrame(kindHello, 0, 0, HelloBody()))) ShutDown(*c);
  }
}

// Reads what the connection has; false when it ended or broke the rules
// (Malformed tells which).
bool ReadConnection(TConn& C, bool& Malformed) {
  Malformed = false;
  uint8_t buf[65536];
  // At most 16 reads of 64 KB, 1 MB in all, so that one busy peer does not hold up the others.
  // Whatever remains makes the next poll return at once.
  for (int round = 0; round < 16; ++round) {
    ssize_t n = ::recv(C.Fd, buf, sizeof buf, 0);
    if (n == 0) return false;
    if (n < 0) {
      if (errno == EINTR) continue;
      // Nothing more to read keeps the connection; any other error ends it without counting it as
      // malformed.
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    std::string why;
    bool ok = C.Reader.Feed(buf, static_cast<size_t>(n), why);
    // Frames completed before a bad header are still dispatched; ok is looked at only afterwards.
    for (TFrame& f : C.Reader.Take())
      if (!Dispatch(C, f)) {
        Malformed = true;
        return false;
      }
    if (!ok) {
      Malformed = true;
      return false;
    }
    // A read that did not fill the buffer has most likely emptied the socket, which saves one more
    // recv.
    if (static_cast<size_t>(n) < sizeof buf) return true;
  }
  return true;
}

void Run() {
  ::signal(SIGPIPE, SIG_IGN);
  for (;;) {
    // The snapshot is taken anew each round, and its references keep the connections alive while
    // they are polled and read without the bus lock.
    std::vector<std::shared_ptr<TConn>> conns;
    {
      std::lock_guard<std::mutex> g(B().Lock);
      for (auto& [id, c] : B().Conns) conns.push_back(c);
    }
    std::vector<struct pollfd> fds;
    // The order matters below: slot 0 is the wake-up, slot 1 the listener, and connection i sits
    // in slot i + 2.
    fds.push_back({B().WakeFd, POLLIN, 0});
    fds.push_back({B().ListenFd, POLLIN, 0});
    // Read without WriteLock, since after AddConnection only this thread changes Fd.
    for (auto& c : conns) fds.push_back({c->Fd, POLLIN, 0});
    int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0) continue;
    if (fds[0].revents) {
      uint64_t v;
      // Reading sets the eventfd back to 0; otherwise poll would return at once from then on.
      ssize_t n = ::read(B().WakeFd, &v, sizeof v);
      (void)n;
    }
    // Peers accepted here are not in this round's snapshot and are first polled in the next one.
    if (fds[1].revents & POLLIN) Accept();
    for (size_t i = 0; i < conns.size(); ++i) {
      // Any event counts, hangups and errors included, because recv then reports how the
      // connection ended.
      if (!fds[i + 2].revents) continue;
      bool malformed = false;
      if (!ReadConnection(*conns[i], malformed)) CloseConnection(conns[i]->Id, malformed);
    }
  }
}

void UnlinkOwnSocket() {
  if (!B().Path.empty()) ::unlink(B().Path.c_str());
}

// Signal 0 only tests whether the process exists. A refusal with EPERM means that it does, so
// ESRCH alone counts as gone.
bool ProcessGone(uint32_t Pid) { return ::kill(static_cast<pid_t>(Pid), 0) != 0 && errno == ESRCH; }

// The process id of a socket named "bus-<pid>", 0 for another name.
uint32_t SocketPid(const char* Name) {
  // "bus-1234" gives 1234; "bus-", "bus-12a" and "bus-2147483648" give 0.
  if (std::strncmp(Name, "bus-", 4) != 0 || !Name[4]) return 0;
  uint64_t v = 0;
  for (const char* p = Name + 4; *p; ++p) {
    // Testing v before the multiplication keeps it far below the 64-bit limit, however many digits
    // the name has.
    if (*p < '0' || *p > '9' || v > 0xFFFFFFFFull) return 0;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  // pid_t is signed: a larger number would turn negative, and kill takes a negative one as a
  // process group.
  return v <= 0x7FFFFFFF ? static_cast<uint32_t>(v) : 0;
}

// Errno is set only when socket or connect fails and is 0 otherwise, so that ConnectAll can tell a
// dead socket from a refused peer or a failed hello.
TConnection Connect(const std::string& Path, std::string& Why, int& Errno) {
  Errno = 0;
  struct sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // Equality is too long as well, since the ending zero needs a place.
  if (Path.size() >= sizeof a.sun_path) {
    Why = "the bus socket path is too long: " + Path;
    return 0;
  }
  std::memcpy(a.sun_path, Path.c_str(), Path.size() + 1);
  // Still blocking, so that connect finishes before it returns; the descriptor is made
  // non-blocking before the reading thread gets it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    Errno = errno;
    Why = std::string("no socket for the bus: ") + std::strerror(Errno);
    return 0;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    Errno = errno;
    Why = "cannot reach " + Path + ": " + std::strerror(Errno);
    ::close(fd);
    return 0;
  }
  uid_t uid = 0;
  pid_t pid = 0;
  if (!PeerUid(fd, uid, pid) || uid != ::geteuid()) {
    Why = "refused " + Path + ": the process listening there belongs to user " + std::to_string(uid);
    ::close(fd);
    std::lock_guard<std::mutex> g(B().Lock);
    ++B().Stats.Refused;
    return 0;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  auto c = AddConnection(fd, static_cast<uint32_t>(pid));
  if (!WriteAll(*c, EncodeFrame(kindHello, 0, 0, HelloBody()))) {
    Why = "the process at " + Path + " closed the connection";
    // No close here: the descriptor belongs to the reading thread since AddConnection.
    ShutDown(*c);
    return 0;
  }
  return c->Id;
}

}  // namespace

// ---- the bus ------------------------------------------------------------------------

void SetRouter(uint16_t Kind, TRouter Router) {
  // An empty function removes the router, after which frames of that kind are dropped.
  std::lock_guard<std::mutex> g(B().Lock);
  if (Router) {
    B().Routers[Kind] = std::move(Router);
  } else {
    B().Routers.erase(Kind);
  }
}

bool Start(std::string* Why) {
  auto& b = B();
  // Held through the whole start, so two threads calling at once cannot both bind and start a
  // reading thread.
  std::lock_guard<std::mutex> g(b.Lock);
  if (b.Started || !b.StartError.empty()) {
    if (Why) *Why = b.StartError;
    return b.Started;
  }
  // Records the reason for later calls and gives the listening socket back. The text, errno
  // included, is built before the call, so the close inside cannot change it.
  auto fail = [&](const std::string& Reason) {
    b.StartError = Reason;
    if (Why) *Why = Reason;
    if (b.ListenFd >= 0) ::close(b.ListenFd);
    b.ListenFd = -1;
    return false;
  };
  std::string dir = RuntimeFolder();
  if (dir.empty()) return fail("no private runtime folder for the bus (missing, of another user or open to others)");
  std::string path = dir + "/bus-" + std::to_string(::getpid());
  struct sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return fail("the bus socket path is too long: " + path);
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  // Must not block, or Accept would hang the reading thread after the last waiting peer.
  b.ListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (b.ListenFd < 0) return fail(std::string("no socket for the bus: ") + std::strerror(errno));
  // A socket of an ended process that had our number.
  ::unlink(path.c_str());
  // bind creates the file and fails where one exists, hence the removal before it.
  if (::bind(b.ListenFd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
    return fail("cannot make the bus socket " + path + ": " + std::strerror(errno));
  // The mode is set before listen: until then connections are refused, so nobody gets in under the
  // default mode.
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(b.ListenFd, 64) != 0) {
    // Saved first, because unlink may change errno.
    int e = errno;
    ::unlink(path.c_str());
    return fail("cannot listen on the bus socket " + path + ": " + std::strerror(e));
  }
  b.WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (b.WakeFd < 0) {
    ::unlink(path.c_str());
    return fail(std::string("no wake-up descriptor for the bus: ") + std::strerror(errno));
  }
  // The path and both descriptors are set before the thread starts, which is why Run can use them
  // without the lock.
  b.Path = path;
  b.Started = true;
  // A process that ends without running exit handlers leaves its socket behind; ConnectAll in
  // another process clears it away.
  std::atexit(UnlinkOwnSocket);
  std::thread(Run).detach();
  return true;
}

std::string OwnSocket() {
  std::lock_guard<std::mutex> g(B().Lock);
  return B().Path;
}

// Always makes a new connection, even to a process that already has one; its id then becomes the
// one ByPid names.
TConnection ConnectTo(const std::string& Path, std::string& Why) {
  if (!Start(&Why)) return 0;
  int e;
  return Connect(Path, Why, e);
}

TConnection ConnectToProcess(uint32_t Pid, std::string& Why) {
  // Frames to the own process go by SelfConnection and need no socket.
  if (Pid == static_cast<uint32_t>(::getpid())) {
    Why = "the process is this one";
    return 0;
  }
  if (!Start(&Why)) return 0;
  {
    std::lock_guard<std::mutex> g(B().Lock);
    auto it = B().ByPid.find(Pid);
    // The connection may be one the peer opened; either side can send on it.
    if (it != B().ByPid.end()) return it->second;
  }
  int e;
  return Connect(RuntimeFolder() + "/bus-" + std::to_string(Pid), Why, e);
}

std::vector<TConnection> ConnectAll() {
  std::vector<TConnection> out;
  if (!Start()) return out;
  std::string dir = RuntimeFolder();
  const uint32_t self = static_cast<uint32_t>(::getpid());
  // Collected first, so the folder is closed again before sockets are connected to or removed.
  std::vector<uint32_t> pids;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d))
      if (uint32_t pid = SocketPid(e->d_name); pid && pid != self) pids.push_back(pid);
    ::closedir(d);
  }
  for (uint32_t pid : pids) {
    {
      std::lock_guard<std::mutex> g(B().Lock);
      auto it = B().ByPid.find(pid);
      if (it != B().ByPid.end()) {
        out.push_back(it->second);
        continue;
      }
    }
    std::string path = dir + "/bus-" + std::to_string(pid), why;
    // A socket is removed only if connecting failed with ECONNREFUSED or ENOENT and its process is
    // gone. The refusal alone is not enough: a process that is just starting refuses too, between
    // its bind and its listen.
    int err = 0;
    TConnection c = Connect(path, why, err);
    if (c) {
      out.push_back(c);
    } else if ((err == ECONNREFUSED || err == ENOENT) && ProcessGone(pid)) {
      ::unlink(path.c_str());
      std::lock_guard<std::mutex> g(B().Lock);
      ++B().Stats.StaleRemoved;
    }
  }
  // Connections made otherwise (to a socket given by path, or by peers that
  // reached us) count too.
  std::lock_guard<std::mutex> g(B().Lock);
  for (auto& [id, c] : B().Conns)
    if (std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  return out;
}

bool Send(TConnection Connection, uint16_t Kind, uint32_t Serial, uint32_t ReplyTo, const std::vector<uint8_t>& Body) {
  // The peer would refuse such a frame in ParseHeader and close the connection, so it is stopped
  // here.
  if (Body.size() > MaxFrameBody) return false;
  // The router runs on the calling thread here, not on the reading thread. A kind without a router
  // answers false, while a remote peer would drop it silently.
  if (Connection == SelfConnection) {
    TRouter r;
    {
      std::lock_guard<std::mutex> g(B().Lock);
      auto it = B().Routers.find(Kind);
      if (it != B().Routers.end()) r = it->second;
    }
    if (!r) return false;
    TFrame f;
    f.Connection = SelfConnection;
    f.Kind = Kind;
    f.Serial = Serial;
    f.ReplyTo = ReplyTo;
    f.PeerPid = static_cast<uint32_t>(::getpid());
    f.Body = Body;
    return r(f);
  }
  std::shared_ptr<TConn> c;
  {
    std::lock_guard<std::mutex> g(B().Lock);
    auto it = B().Conns.find(Connection);
    if (it == B().Conns.end()) return false;
    c = it->second;
  }
  // True means that the kernel took all the bytes, not that the peer has handled them.
  if (WriteAll(*c, EncodeFrame(Kind, Serial, ReplyTo, Body))) return true;
  ShutDown(*c);
  return false;
}

uint32_t NextSerial() {
  for (;;) {
    // After 0xFFFFFFFF the counter wraps to 0, which is skipped because a ReplyTo of 0 means no
    // answer.
    uint32_t s = ++gSerial;
    if (s) return s;
  }
}

// Returns before the connection is gone: the reading thread removes it and sends kindClosed
// afterwards. An unknown id does nothing.
void Close(TConnection Connection) {
  std::shared_ptr<TConn> c;
  {
    std::lock_guard<std::mutex> g(B().Lock);
    auto it = B().Conns.find(Connection);
    if (it == B().Conns.end()) return;
    c = it->second;
  }
  ShutDown(*c);
}

TStats Stats() {
  std::lock_guard<std::mutex> g(B().Lock);
  return B().Stats;
}

// ---- mailboxes --------------------------------------------------------------------------

namespace {
UINT MailboxMessage() {
  static UINT m = RegisterWindowMessageW(u"FotarinBusFrames");
  return m;
}
}  // namespace

TMailbox::TMailbox(std::function<void(TFrame&)> Deliver) : FDeliver(std::move(Deliver)) {
  // The window belongs to the thread that creates it, so posted wake-ups, and with them the
  // deliveries, arrive there.
  FThreadId = GetCurrentThreadId();
  FWnd = AllocateHWnd([this](TMessage& M) { WndMethod(M); });
}

TMailbox::~TMailbox() {
  if (FWnd) DeallocateHWnd(FWnd);
}

bool TMailbox::Post(TFrame&& Frame) {
  bool post = false;
  {
    std::lock_guard<std::mutex> g(FLock);
    if (FQueue.size() >= MaxQueued) return false;
    FQueue.push_back(std::move(Frame));
    // One message serves a whole batch: of 100 frames posted before the loop runs, only the first
    // posts a wake-up.
    if (!FPosted) post = FPosted = true;
  }
  if (post) PostMessageW(FWnd, MailboxMessage(), 0, 0);
  return true;
}

void TMailbox::DeliverQueued() {
  {
    std::lock_guard<std::mutex> g(FLock);
    // Cleared before the queue is read, so a frame that arrives from here on posts a new wake-up
    // and is not left lying.
    FPosted = false;
  }
  // One at a time: a delivery that serves messages itself goes on with the
  // next frame, so frames keep their order.
  for (;;) {
    TFrame f;
    bool wake = false;
    {
      std::lock_guard<std::mutex> g(FLock);
      if (FQueue.empty()) return;
      f = std::move(FQueue.front());
      FQueue.pop_front();
      // Frames already behind this one come also while its delivery waits
      // inside (a call that serves messages): their wake-up was spent.
      if (!FQueue.empty() && !FPosted) wake = FPosted = true;
    }
    // Posted before the delivery, which may run a message loop of its own. With A, B and C queued,
    // a loop inside A's delivery gets this message and delivers B and C; the outer loop then finds
    // the queue empty.
    if (wake) PostMessageW(FWnd, MailboxMessage(), 0, 0);
    // Runs without FLock, so that other threads, and the callback itself, can post meanwhile.
    FDeliver(f);
  }
}

void TMailbox::WndMethod(TMessage& M) {
  if (M.Msg == MailboxMessage()) {
    DeliverQueued();
    M.Result = 0;
    return;
  }
  M.Result = DefWindowProcW(FWnd, M.Msg, M.WParam, M.LParam);
}

// Done is asked again only after a message or at the deadline, so whatever makes it true should
// also send this thread a message.
bool ServeMessagesUntil(const std::function<bool()>& Done, DWORD Milliseconds) {
  // INFINITE becomes a deadline that the 64-bit clock does not reach.
  const uint64_t deadline = Milliseconds == INFINITE ? UINT64_MAX : GetTickCount64() + Milliseconds;
  for (;;) {
    if (Done()) return true;
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        // Posted again so that the outer message loop ends too.
        PostQuitMessage(static_cast<int>(m.wParam));
        return Done();
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
      // Asked after each message, so the rest stay queued for the caller's own loop once the wait
      // is over.
      if (Done()) return true;
    }
    uint64_t now = GetTickCount64();
    if (now >= deadline) return Done();
    uint64_t left = deadline - now;
    // A long remainder is capped at INFINITE - 1, so a finite wait never turns into an endless
    // one. MWMO_INPUTAVAILABLE makes it return also for input that an earlier peek saw but left in
    // the queue.
    MsgWaitForMultipleObjectsEx(0, nullptr, left >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(left), QS_ALLINPUT,
                                MWMO_INPUTAVAILABLE);
  }
}

}  // namespace fotwin::bus
