// Trains of datagrams through netrelay's UDP transport on 127.0.0.1: sent in
// one segmented send where the kernel can, taken coalesced by a transport
// and datagram by datagram by a plain socket, they arrive as the datagrams
// they were.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "netrelay/CommTransport.h"
#include "platform/rtl/StrUtils.h"

namespace {

using TDatagrams = std::vector<std::vector<uint8_t>>;

// Count datagrams of Segment bytes, but for a last one of Last bytes; each
// has bytes of its own.
TDatagrams MakeTrain(uint32_t Count, uint16_t Segment, uint16_t Last) {
  TDatagrams t;
  for (uint32_t i = 0; i < Count; ++i) {
    std::vector<uint8_t> d(i + 1 == Count ? Last : Segment);
    for (size_t k = 0; k < d.size(); ++k) d[k] = static_cast<uint8_t>(i * 31 + k * 7);
    t.push_back(std::move(d));
  }
  return t;
}

std::vector<uint8_t> Joined(const TDatagrams& T) {
  std::vector<uint8_t> all;
  for (auto& d : T) all.insert(all.end(), d.begin(), d.end());
  return all;
}

// Shuts a transport down when a receive has not come back in time, so that
// a lost datagram fails the test instead of hanging it.
class TWatchdog {
public:
  explicit TWatchdog(TCommTransport& T)
      : FThread([this, &T] {
          std::unique_lock l(FLock);
          if (!FCv.wait_for(l, std::chrono::seconds(20), [this] { return FDone; })) T.Shutdown();
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard l(FLock);
      FDone = true;
    }
    FCv.notify_all();
    FThread.join();
  }

private:
  std::mutex FLock;
  std::condition_variable FCv;
  bool FDone = false;
  std::thread FThread;
};

class CommTrain : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / ("fotnr-train-" + std::to_string(getpid()));
    std::filesystem::create_directories(Dir);
    Ini = Utf8ToWide((Dir / "Fotarin.ini").string());
    TCommUdpTransport::ForgetOffset();
  }
  void TearDown() override {
    TCommUdpTransport::ForgetOffset();
    std::filesystem::remove_all(Dir);
  }
  // Everything Count datagrams of a train bring to a transport.
  TDatagrams ReceiveAll(TCommTransport& T, size_t Count, size_t& Batches) {
    TDatagrams got;
    std::vector<uint8_t> buf(size_t(T.ReceiveCapacity()) * 8);
    TCommDatagram d[8];
    for (int i = 0; i < 8; ++i) d[i].Data = buf.data() + size_t(i) * T.ReceiveCapacity();
    TWatchdog dog(T);
    Batches = 0;
    while (got.size() < Count) {
      int n = T.ReceiveMany(d, 8, T.ReceiveCapacity());
      if (n <= 0) break;
      for (int i = 0; i < n; ++i) {
        ++Batches;
        CommEachDatagram(d[i], [&](const uint8_t* P, uint32_t L) { got.emplace_back(P, P + L); });
      }
    }
    return got;
  }
  std::filesystem::path Dir;
  std::u16string Ini;
};

}  // namespace

TEST_F(CommTrain, ArrivesAsTheDatagramsItHolds) {
  struct TCase {
    const char* What;
    uint32_t Count;
    uint16_t Segment, Last;
    bool SenderOffload, ReceiverOffload;
  } cases[] = {
      {"blocks and a request behind them", CommTrainMaxDatagrams, 531, 17, true, true},
      {"datagrams of one size", 40, 531, 531, true, true},
      {"one datagram", 1, 531, 300, true, true},
      {"to a transport that takes datagrams one by one", 20, 531, 100, true, false},
      {"from a transport that sends them one by one", 20, 531, 100, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TCommUdpTransport to(Ini, c.ReceiverOffload), from(Ini, c.SenderOffload);
    ASSERT_EQ(to.Open(), 0);
    ASSERT_EQ(from.Open(), 0);
    TDatagrams train = MakeTrain(c.Count, c.Segment, c.Last);
    std::vector<uint8_t> all = Joined(train);
    ASSERT_EQ(from.SendTrain(0x7F000001, to.LocalPort(), all.data(), static_cast<uint32_t>(all.size()), c.Segment), 0);
    size_t batches = 0;
    TDatagrams got = ReceiveAll(to, train.size(), batches);
    EXPECT_EQ(got, train);
    // Where both ends let the kernel do it, the train travels whole.
    if (c.SenderOffload && c.ReceiverOffload && from.SegmentsTrains() && to.CoalescesTrains()) {
      EXPECT_EQ(batches, 1u);
    }
    from.Close();
    to.Close();
    TCommUdpTransport::ForgetOffset();
  }
}

TEST_F(CommTrain, PlainSocketGetsEachDatagram) {
  // A peer that knows nothing of trains reads them one datagram at a time.
  int plain = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(plain, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(0x7F000001);
  ASSERT_EQ(bind(plain, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t al = sizeof a;
  ASSERT_EQ(getsockname(plain, reinterpret_cast<sockaddr*>(&a), &al), 0);
  TCommUdpTransport from(Ini);
  ASSERT_EQ(from.Open(), 0);
  TDatagrams train = MakeTrain(CommTrainMaxDatagrams, 531, 17);
  std::vector<uint8_t> all = Joined(train);
  ASSERT_EQ(from.SendTrain(0x7F000001, ntohs(a.sin_port), all.data(), static_cast<uint32_t>(all.size()), 531), 0);
  TDatagrams got;
  std::vector<uint8_t> buf(65536);
  while (got.size() < train.size()) {
    pollfd p{plain, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) break;
    ssize_t r = recv(plain, buf.data(), buf.size(), 0);
    ASSERT_GT(r, 0);
    got.emplace_back(buf.begin(), buf.begin() + r);
  }
  EXPECT_EQ(got, train);
  close(plain);
}
