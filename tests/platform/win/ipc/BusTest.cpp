// The IPC bus: frames cut from a byte stream and refused when they break the
// rules, the socket's place and mode, sockets of ended processes removed,
// and mailboxes delivering on their own thread in order.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>

#include "platform/win/Bus.h"
#include "platform/win/Process.h"
#include "tests/platform/win/ipc/IpcRuntime.h"

namespace {

using namespace fotwin::bus;

// Set up during static initialisation, so the folder is named before a test starts the bus.
const std::string& gFolder = TestRuntimeFolder();

TEST(BusFrames, CutFromAnyChunks) {
  std::vector<uint8_t> stream;
  // An empty body, a short one, and one of 70000 bytes, whose length does not fit 16 bits.
  std::vector<std::vector<uint8_t>> bodies{{}, {1, 2, 3}, std::vector<uint8_t>(70000, 0xAB)};
  for (size_t i = 0; i < bodies.size(); ++i) {
    // Serial runs from 1 and ReplyTo from 0, so a reader that swapped the two would be noticed.
    auto f = EncodeFrame(kindDde, static_cast<uint32_t>(i + 1), static_cast<uint32_t>(i), bodies[i]);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  // One byte at a time cuts within headers, 4096 cuts the long body, and the full size brings all
  // three frames in a single Feed.
  for (size_t chunk : {size_t(1), size_t(7), size_t(20), size_t(4096), stream.size()}) {
    TFrameReader r;
    std::vector<TFrame> got;
    std::string why;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      ASSERT_TRUE(r.Feed(stream.data() + at, std::min(chunk, stream.size() - at), why)) << why;
      // Frames are taken after each chunk, so they must come out whole and in order whenever their
      // last byte arrives.
      for (auto& f : r.Take()) got.push_back(std::move(f));
    }
    ASSERT_EQ(got.size(), bodies.size()) << chunk;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Kind, kindDde);
      EXPECT_EQ(got[i].Serial, i + 1);
      EXPECT_EQ(got[i].ReplyTo, i);
      EXPECT_EQ(got[i].Body, bodies[i]);
    }
    // Nothing may be left in the reader once the last frame is out.
    EXPECT_EQ(r.Pending(), 0u);
  }
}

TEST(BusFrames, BrokenHeadersAreRefusedInWords) {
  // Starts from a valid frame with a two-byte body and changes the header, so each case breaks a
  // single rule.
  auto frame = [](auto Change) {
    auto f = EncodeFrame(kindDde, 1, 0, {9, 9});
    Change(f);
    return f;
  };
  struct Case {
    std::vector<uint8_t> Bytes;
    // A part of the message that the refusal must contain.
    const char* Why;
  } cases[] = {
      {frame([](auto& f) { f[0] = 'X'; }), "bad magic"},
      {frame([](auto& f) { f[4] = 1, f[5] = 0, f[6] = 0x40, f[7] = 0; }), "over the limit"},
      {frame([](auto& f) { f[8] = 0, f[9] = 0; }), "unknown kind 0"},
      {frame([](auto& f) { f[8] = 0x99; }), "unknown kind 153"},
      {frame([](auto& f) { f[10] = 1; }), "reserved bits"},
  };
  for (const Case& c : cases) {
    TFrameReader r;
    std::string why;
    EXPECT_FALSE(r.Feed(c.Bytes.data(), c.Bytes.size(), why));
    EXPECT_NE(why.find(c.Why), std::string::npos) << why;
    EXPECT_TRUE(r.Take().empty());
  }
  // A body of exactly the limit is still a frame (its header passes).
  std::vector<uint8_t> h = EncodeFrame(kindDde, 1, 0, {});
  // Bytes 4 to 7 are the body length, lowest byte first: 0x400000 is 4194304, the limit itself,
  // while the refused case above has one more. No body follows, so the reader accepts the header
  // and keeps it pending.
  h[4] = 0, h[5] = 0, h[6] = 0x40, h[7] = 0;
  TFrameReader r;
  std::string why;
  EXPECT_TRUE(r.Feed(h.data(), h.size(), why)) << why;
  EXPECT_EQ(r.Pending(), HeaderSize);
}

TEST(Bus, PrivateSocketInThePrivateFolder) {
  ASSERT_TRUE(Start());
  std::string own = OwnSocket();
  // The socket is named after the process number, which is how the stale one below can be told
  // from a living one.
  EXPECT_EQ(own, gFolder + "/bus-" + std::to_string(::getpid()));
  struct stat st;
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask removes the file type and leaves the permissions: reading and writing for the owner
  // alone, and for the folder also entering it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(gFolder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A socket file nobody listens on.
void DeadSocket(const std::string& Path) {
  // Binding creates the file and closing the descriptor leaves it there. As listen is not called,
  // a connection to it is refused.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The struct is zeroed and the last byte is left out of the copy, so the path stays terminated.
  std::strncpy(a.sun_path, Path.c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << Path;
  ::close(fd);
}

TEST(Bus, SocketsOfEndedProcessesAreRemoved) {
  ASSERT_TRUE(Start());
  // The number of a process that has ended.
  DWORD pid = 0;
  HANDLE h = fotwin::StartProcess(u"/bin/true", {u"true"}, {}, &pid);
  ASSERT_NE(h, nullptr);
  // The wait makes sure that the process has ended before its number is used for the stale socket.
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  CloseHandle(h);
  std::string stale = gFolder + "/bus-" + std::to_string(pid);
  // A living process whose socket does not answer right now keeps it.
  std::string living = gFolder + "/bus-" + std::to_string(::getppid());
  DeadSocket(stale);
  DeadSocket(living);
  // The counter may hold removals from before, so the test compares against its value here.
  uint64_t removed = Stats().StaleRemoved;
  // Neither socket answers, so there is no connection. The one named after the ended process is
  // removed, while the parent's stays, which makes exactly one removal.
  EXPECT_TRUE(ConnectAll().empty());
  EXPECT_NE(::access(stale.c_str(), F_OK), 0);
  EXPECT_EQ(::access(living.c_str(), F_OK), 0);
  EXPECT_EQ(Stats().StaleRemoved, removed + 1);
  ::unlink(living.c_str());
}

TEST(BusMailbox, DeliversOnItsThreadInOrder) {
  std::vector<uint32_t> seen;
  std::vector<DWORD> threads;
  // The mailbox is made on the test's thread, and its frames are expected there although another
  // thread posts them.
  TMailbox box([&](TFrame& F) {
    seen.push_back(F.Serial);
    threads.push_back(GetCurrentThreadId());
  });
  std::thread poster([&] {
    for (uint32_t i = 1; i <= 500; ++i) {
      TFrame f;
      f.Serial = i;
      ASSERT_TRUE(box.Post(std::move(f)));
    }
  });
  poster.join();
  // Posting just queues: with all 500 posted, nothing has been delivered until this thread serves
  // messages. The join also means that the poster is gone before the vectors are read.
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(ServeMessagesUntil([&] { return seen.size() == 500; }, 10000));
  for (uint32_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i], i + 1);
  for (DWORD t : threads) ASSERT_EQ(t, GetCurrentThreadId());
}

TEST(BusMailbox, FramesQueuedBehindADeliveryThatWaitsComeInsideIt) {
  // The first frame's delivery serves messages until the second came, as a
  // call waiting inside does; both were queued before the first delivery.
  std::vector<uint32_t> seen;
  bool waited = false;
  TMailbox box([&](TFrame& F) {
    seen.push_back(F.Serial);
    // The first serial is already in seen, so this wait needs the other two to be delivered inside
    // the first delivery. If they were held back until it returned, it would run out after 5
    // seconds and waited would stay false.
    if (F.Serial == 1) waited = ServeMessagesUntil([&] { return seen.size() == 3; }, 5000);
  });
  for (uint32_t i = 1; i <= 3; ++i) {
    TFrame f;
    f.Serial = i;
    ASSERT_TRUE(box.Post(std::move(f)));
  }
  EXPECT_TRUE(ServeMessagesUntil([&] { return seen.size() == 3; }, 10000));
  EXPECT_TRUE(waited) << "the frames behind the first waited for its end";
  // Nested delivery must still keep the order in which the frames were posted.
  EXPECT_EQ(seen, (std::vector<uint32_t>{1, 2, 3}));
}

}  // namespace
