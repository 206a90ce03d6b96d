// Every process of these tests runs in a network namespace of its own, made
// before the first test: netrelay binds the fixed UDP ports 5000 to 5009,
// which other tests of this run, or of other checkouts on the machine, would
// hold otherwise.  The namespace has its loopback and one more address on it,
// as a machine's own address beside 127.0.0.1.  The relay stand-in, the
// fotrelay clients and dante, started later, inherit it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool WriteProc(const char* Path, const std::string& Text) {
  int fd = open(Path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, Text.data(), Text.size()) == static_cast<ssize_t>(Text.size());
  close(fd);
  return ok;
}

// A network namespace; without root, inside a user namespace of our own
// where the kernel allows that.
std::string EnterNamespace() {
  if (unshare(CLONE_NEWNET) == 0) return "";
  std::string why = std::strerror(errno);
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return why + ", " + std::strerror(errno);
  WriteProc("/proc/self/setgroups", "deny");
  if (!WriteProc("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
      !WriteProc("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
    return "no user mapping in the user namespace";
  return "";
}

std::string LoopbackUp(const char* Extra) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return std::strerror(errno);
  ifreq r{};
  std::snprintf(r.ifr_name, IFNAMSIZ, "lo");
  std::string why;
  if (ioctl(s, SIOCGIFFLAGS, &r) != 0) why = "lo flags";
  r.ifr_flags |= IFF_UP;
  if (why.empty() && ioctl(s, SIOCSIFFLAGS, &r) != 0) why = "lo up";
  ifreq a{};
  std::snprintf(a.ifr_name, IFNAMSIZ, "lo:1");
  auto* in = reinterpret_cast<sockaddr_in*>(&a.ifr_addr);
  in->sin_family = AF_INET;
  inet_pton(AF_INET, Extra, &in->sin_addr);
  if (why.empty() && ioctl(s, SIOCSIFADDR, &a) != 0) why = std::string("address ") + Extra;
  if (!why.empty()) why += ": " + std::string(std::strerror(errno));
  close(s);
  return why;
}

class TOwnNetwork : public ::testing::Environment {
public:
  void SetUp() override {
    std::string why = EnterNamespace();
    if (why.empty()) why = LoopbackUp("10.77.0.1");
    if (!why.empty())
      std::fprintf(stderr, "no network namespace of its own (%s): the tests share the machine's ports\n",
                   why.c_str());
  }
};

::testing::Environment* const GOwnNetwork = ::testing::AddGlobalTestEnvironment(new TOwnNetwork);

}  // namespace
