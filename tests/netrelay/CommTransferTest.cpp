// File offers, transfer control and block transfer between two clients.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "netrelay/CommFile.h"
#include "netrelay/CommMissing.h"
#include "tests/netrelay/CommTestNet.h"

using namespace commtest;

namespace {
TCommFileOffer MakeOffer(int32_t Peer, uint16_t FileId, const std::string& Path, uint32_t Size,
                         const std::string& Display = "shown name") {
  TCommFileOffer o{};
  o.PeerId = static_cast<uint32_t>(Peer);
  o.TaskId = 3;
  o.TaskFileCount = 1;
  o.TaskSize = Size;
  o.FileId = FileId;
  std::snprintf(o.FilePath, sizeof o.FilePath, "%s", Path.c_str());
  o.FileSize = Size;
  std::snprintf(o.DisplayName, sizeof o.DisplayName, "%s", Display.c_str());
  o.Flags = 1;
  return o;
}
}  // namespace

class CommTransfer : public CommNetTest {
protected:
  void SetUp() override {
    Server.Accounts = {{"s", {11, 0}}, {"r", {22, 0}}};
    S = &AddClient(Ip(198, 51, 100, 10), 5000);
    R = &AddClient(Ip(192, 0, 2, 20), 5000);
    ASSERT_EQ(Start(*S, "s"), 0);
    ASSERT_EQ(Start(*R, "r"), 0);
    Server.KindOverride = {{11, nsOpen}, {22, nsOpen}};
  }
  // Offers Content as a file, lets R accept it into SaveName and S start it.
  void Offer(const std::string& Content, uint16_t FileId = 5) {
    Source = S->File("source.bin");
    WriteFile(Source, Content);
    TCommFileOffer o = MakeOffer(22, FileId, Source, static_cast<uint32_t>(Content.size()));
    ASSERT_EQ(S->Engine->OfferFiles(&o), 0);
    Run(200);
  }
  void Accept(uint16_t FileId = 5, uint16_t LocalId = 1005, const std::string& Save = "") {
    Target = Save.empty() ? R->File("saved.bin") : Save;
    TCommPeerRef ref{11, FileId};
    R->Engine->AnswerOffer(Target.c_str(), LocalId, &ref);
    Run(200);
  }
  void StartSending(uint16_t FileId = 5, uint16_t LocalId = 1005) {
    S->Engine->SenderCommand(FileId, LocalId, tcStart);
  }
  std::string Send(const std::string& Content) {
    Offer(Content);
    Accept();
    StartSending();
    Run(1000);
    return ReadFile(Target);
  }
  // Starts sending Content and pauses at the receiver once part of it is
  // through (the rest of that window and the next request are lost).
  void PauseAfterPart(const std::string& Content) {
    Offer(Content);
    Accept();
    StartSending();
    LoseAfter(150);
    Settle();
    R->Engine->ReceiverCommand(1005, tcPause);
    Net.Drop = nullptr;
    Run(1500);
  }
  void ResumeBothSides() {
    R->Engine->ReceiverCommand(1005, tcResume);
    S->Engine->SenderCommand(5, 1005, tcResume);
    Run(1500);
  }
  // Blocks after the first N, and the requests after them, are lost.
  void LoseAfter(int N) {
    Passed = 0;
    Net.Drop = [this, N](const TDatagram& D) {
      return (D.Code() == ccFileBlock && ++Passed > N) || (Passed > N && D.Code() == ccBlockListRequest);
    };
  }
  TClient* S = nullptr;
  TClient* R = nullptr;
  std::string Source, Target;
  int Passed = 0;
};

TEST(CommFileBlocks, Counts) {
  struct TCase {
    uint64_t Size;
    uint32_t Blocks;
  } cases[] = {{0, 0}, {1, 1}, {512, 1}, {513, 2}, {16384, 32}, {16385, 33}};
  for (auto c : cases) EXPECT_EQ(CommBlockCount(c.Size), c.Blocks) << c.Size;
}

// Missing blocks beyond one list are kept for later and listed in ascending
// order, window by window, each window ending where the next one starts.
TEST(CommMissingList, LaterBlocksComeInWindows) {
  struct TCase {
    const char* Name;
    uint32_t Blocks, LaterFrom, Max;
    std::vector<uint32_t> Also;  // further blocks kept for later
  } cases[] = {
      {"every block", 200, 0, 64, {}},
      {"from inside a word", 200, 37, 50, {}},
      {"from a word's start", 256, 128, 100, {}},
      {"the last word partly used", 130, 1, 7, {}},
      {"single blocks", 300, 300, 2, {3, 64, 65, 127, 128, 299}},
      {"nothing", 100, 100, 10, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TCommMissingList m;
    m.Reset(c.Blocks);
    m.LaterFrom(c.LaterFrom);
    for (uint32_t n : c.Also) m.Later(n);
    std::vector<uint32_t> want;
    for (uint32_t n = 0; n < c.Blocks; ++n)
      if (n >= c.LaterFrom || std::count(c.Also.begin(), c.Also.end(), n)) want.push_back(n);
    std::vector<uint32_t> got;
    uint32_t cursor = 0;
    for (int window = 0; window < 1000 && cursor < c.Blocks; ++window) {
      cursor = m.ListLater(cursor, c.Max);
      EXPECT_LE(m.Count(), c.Max);
      size_t before = got.size();
      m.First(c.Max, [&](uint32_t n) { got.push_back(n); });
      // The window is struck off as its blocks arrive.
      for (size_t i = before; i < got.size(); ++i) EXPECT_TRUE(m.Remove(got[i]));
      if (cursor < c.Blocks) {
        EXPECT_EQ(got.size() - before, c.Max) << "a window stops only when full";
        EXPECT_GT(cursor, got.back()) << "the cursor is the first block not listed";
      }
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(m.ListLater(0, c.Max), c.Blocks) << "every block kept for later was listed once";
    EXPECT_TRUE(m.Empty());
  }
}

// The placeholders are laid out while data is written: a chunk data reached
// keeps its data, whichever came first, and once the file is closed every
// other block holds the placeholder.
TEST_F(CommTransfer, LayoutLeavesDataAlone) {
  const uint32_t chunks = 300;  // several batches of the layout
  for (uint32_t written : {0u, 1u, 63u, 64u, 150u, chunks - 1}) {
    SCOPED_TRACE(written);
    std::string path = R->File("layout.bin");
    std::filesystem::remove(path);
    TCommFile f(path);
    ASSERT_TRUE(f.Open(TCommFile::fmCreate));
    const uint64_t size = uint64_t(chunks) * CommChunkSize - 100;  // the last block short
    ASSERT_TRUE(f.SetSize(size));
    f.LayOutPlaceholders();
    std::string data = RandomBytes(CommChunkSize, written);
    for (uint32_t b = 0; b < CommChunkBlocks; ++b) {
      uint32_t n = written * CommChunkBlocks + b;
      uint32_t len = f.BlockSize(n);
      ASSERT_EQ(f.WriteBlock(n, reinterpret_cast<const uint8_t*>(data.data()) + b * CommBlockSize, len), len);
    }
    f.Close();
    EXPECT_FALSE(f.WriteFailed());
    std::string got = ReadFile(path);
    ASSERT_EQ(got.size(), size);
    for (uint32_t n = 0; n < CommBlockCount(size); ++n) {
      uint64_t at = uint64_t(n) * CommBlockSize;
      uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(CommBlockSize, size - at));
      bool isData = n / CommChunkBlocks == written;
      bool placeholder = CommIsPlaceholder(reinterpret_cast<const uint8_t*>(got.data()) + at, len);
      ASSERT_EQ(placeholder, !isData) << "block " << n;
      if (isData) {
        ASSERT_EQ(got.compare(at, len, data, at % CommChunkSize, len), 0) << "block " << n;
      }
    }
  }
}

TEST_F(CommTransfer, FilesArriveWhole) {
  for (size_t size : {size_t(0), size_t(1), size_t(512), size_t(513), size_t(100000)}) {
    std::string content = RandomBytes(size, static_cast<uint32_t>(size));
    std::string got = Send(content);
    EXPECT_EQ(got.size(), size);
    EXPECT_TRUE(got == content) << size;
    auto done = R->NoticesOf(cnReceiveProgress);
    ASSERT_FALSE(done.empty()) << size;
    EXPECT_EQ(done.back().U32(10), CommProgressFull) << size;
    auto sent = S->NoticesOf(cnSendProgress);
    ASSERT_FALSE(sent.empty()) << size;
    EXPECT_EQ(sent.back().U32(10), CommProgressFull) << size;
    EXPECT_EQ(R->Engine->ReceptionCount(), 0u);
    EXPECT_EQ(S->Engine->PeerSenderCount(), 0u);
    struct stat st {};
    EXPECT_EQ(stat(Target.c_str(), &st), 0) << "the file exists, even when empty: " << size;
    S->Notices.clear();
    R->Notices.clear();
    std::filesystem::remove(Target);
  }
}

TEST_F(CommTransfer, BlocksLeaveInTrainsWithinThePacing) {
  // 300 blocks, the last one short: three windows.
  const std::string content = RandomBytes(299 * 512 + 77, 21);
  struct TCase {
    const char* Delay;
    const char* Alter;
    uint32_t LongestTrain;  // blocks
    uint64_t SleptMs;       // at least
  } cases[] = {{"0", "6", CommTrainMaxDatagrams, 0}, {"10", "6", 6, 300 / 6 * 10}, {"5", "40", 40, 300 / 40 * 5}};
  uint16_t fileId = 5;
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("delay ") + c.Delay + ", alter " + c.Alter);
    WriteFile(S->File("Fotarin.ini"),
              std::string("[Comm]\r\nSendFileDelay=") + c.Delay + "\r\nSendFileDelayAlter=" + c.Alter + "\r\n");
    // The pacing sleeps wait on the virtual clock, which moves on its own.
    SetClockAutoAdvance(true);
    Offer(content, fileId);
    Accept(fileId, static_cast<uint16_t>(1000 + fileId), R->File("train" + std::to_string(fileId) + ".bin"));
    Net.ClearLog();
    S->Transport->Trains.clear();
    uint64_t t0 = GetTickCount64();
    StartSending(fileId, static_cast<uint16_t>(1000 + fileId));
    Settle();
    uint64_t slept = GetTickCount64() - t0;
    SetClockAutoAdvance(false);
    EXPECT_TRUE(ReadFile(Target) == content);
    EXPECT_GE(slept, c.SleptMs);
    uint32_t longest = 0;
    for (auto& t : S->Transport->Trains) {
      EXPECT_TRUE(t.Ip == R->Ip && t.Port == R->Port);
      EXPECT_EQ(t.Segment, CommHeaderSize + 10 + CommBlockSize);
      longest = std::max(longest, t.Datagrams);
    }
    EXPECT_EQ(longest, c.LongestTrain);
    // On the wire each window's blocks in the order listed, then its request
    // (once: nothing was lost).
    std::vector<uint32_t> order;
    for (auto& d : Net.Log) {
      if (d.Sender() != 11) continue;
      if (d.Code() == ccFileBlock) order.push_back(CommGet32(&d.Data[15]));
      if (d.Code() == ccBlockListRequest) order.push_back(UINT32_MAX);
    }
    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n < 300; ++n) {
      expected.push_back(n);
      if (n % 128 == 127 || n == 299) expected.push_back(UINT32_MAX);
    }
    EXPECT_EQ(order, expected);
    ++fileId;
  }
}

TEST_F(CommTransfer, OnALossyPathALostRequestOrListHoldsNoWindowUp) {
  const std::string content = RandomBytes(299 * 512 + 77, 22);
  struct TCase {
    uint16_t Code;
    int Spared;  // the first ones of that code, sent before any loss showed
  } cases[] = {{ccBlockListRequest, 1}, {ccBlockListReply, 0}};
  uint16_t fileId = 5;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Code);
    Offer(content, fileId);
    Accept(fileId, static_cast<uint16_t>(1000 + fileId), R->File("lost" + std::to_string(c.Code) + ".bin"));
    // Block 5 is lost once, which both sides see when it is listed again;
    // from then on the first datagram of every request, or list, is lost.
    bool blockLost = false;
    int seenCount = 0;
    std::set<std::pair<int32_t, uint16_t>> seen;
    Net.Drop = [&](const TDatagram& D) {
      if (D.Code() == ccFileBlock && CommGet32(&D.Data[15]) == 5 && !blockLost) return blockLost = true;
      return D.Code() == c.Code && seen.insert({D.Sender(), D.Seq()}).second && ++seenCount > c.Spared;
    };
    StartSending(fileId, static_cast<uint16_t>(1000 + fileId));
    // No clock moves, so nothing is sent again: the copies carry the windows.
    Settle();
    Net.Drop = nullptr;
    EXPECT_GE(seenCount, 3);
    EXPECT_TRUE(ReadFile(Target) == content);
    EXPECT_EQ(R->Engine->ReceptionCount(), 0u);
    ++fileId;
  }
}

TEST_F(CommTransfer, LargeFileMovesInWindowsUnderLoss) {
  // 26624 blocks: more than one missing list's worth.
  std::string content = RandomBytes(13 << 20, 13);
  std::mt19937 rng(5);
  Net.Drop = [&](const TDatagram& D) { return rng() % 100 < 5; };
  Offer(content);
  Accept();
  StartSending();
  Run(60000);
  Net.Drop = nullptr;
  Run(5000);
  std::string got = ReadFile(Target);
  EXPECT_EQ(got.size(), content.size());
  EXPECT_TRUE(got == content);
  EXPECT_EQ(R->NoticesOf(cnReceiveProgress).back().U32(10), CommProgressFull);
  size_t requests = 0;
  for (auto& d : Net.Log)
    if (d.Code() == ccFileHeaderReply || d.Code() == ccBlockListReply) {
      ++requests;
      EXPECT_LE((d.Data.size() - 16) / 4, CommMaxAnswerBlocks);
    }
  EXPECT_GE(requests, 26624u / 128);
}

TEST_F(CommTransfer, Block129IsAskedForLater) {
  std::string content = RandomBytes(129 * 512, 3);
  Offer(content);
  Accept();
  StartSending();
  Settle();
  auto answers = Net.Sent(ccFileHeaderReply);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ((answers[0].Data.size() - 16) / 4, 128u);
  auto later = Net.Sent(ccBlockListReply);
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(CommGet32(&later[0].Data[16]), 128u) << "block 128 is the first of the second answer";
  Run(500);
  EXPECT_TRUE(ReadFile(Target) == content);
}

TEST_F(CommTransfer, ResumeListsOnlyBlocksStillMissing) {
  std::string content = RandomBytes(64 * 512, 4);
  // A half-received file: the second half still holds the placeholder.
  Target = R->File("saved.bin");
  std::string half = content.substr(0, 32 * 512);
  for (int i = 0; i < 32; ++i) half.append(reinterpret_cast<const char*>(CommPlaceholder()), 512);
  WriteFile(Target, half);
  Offer(content);
  Accept(5, 1005, Target);
  StartSending();
  Settle();
  auto answers = Net.Sent(ccFileHeaderReply);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ((answers[0].Data.size() - 16) / 4, 32u);
  EXPECT_EQ(CommGet32(&answers[0].Data[16]), 32u);
  size_t blocks = Net.Sent(ccFileBlock).size();
  EXPECT_EQ(blocks, 32u);
  Run(500);
  EXPECT_TRUE(ReadFile(Target) == content);
}

// A resumed file with more missing blocks than one list holds: those beyond
// it are sent after the first window, and no block that was on disk travels.
TEST_F(CommTransfer, ResumeBeyondOneListSendsOnlyMissingBlocks) {
  // What a pause leaves on disk: whole chunks, the rest placeholders.
  const uint32_t chunks = 938, kept = 32;
  std::string content = RandomBytes(size_t(chunks) * CommChunkSize, 21);
  Target = R->File("saved.bin");
  std::string part = content.substr(0, size_t(kept) * CommChunkSize);
  uint32_t missing = 0;
  for (uint32_t c = kept; c < chunks; ++c) {
    // Every tenth of the rest arrived already.
    if (c % 10 == 0) {
      part.append(content, size_t(c) * CommChunkSize, CommChunkSize);
      continue;
    }
    for (uint32_t b = 0; b < CommChunkBlocks; ++b) part.append(reinterpret_cast<const char*>(CommPlaceholder()), 512);
    missing += CommChunkBlocks;
  }
  WriteFile(Target, part);
  ASSERT_GT(missing, CommMaxListed) << "the case needs more than one list";
  Offer(content);
  Accept(5, 1005, Target);
  StartSending();
  Run(30000);
  EXPECT_TRUE(ReadFile(Target) == content);
  EXPECT_EQ(Net.Sent(ccFileBlock).size(), missing);
  ASSERT_FALSE(R->NoticesOf(cnReceiveProgress).empty());
  EXPECT_EQ(R->NoticesOf(cnReceiveProgress).back().U32(10), CommProgressFull);
}

// What a crash or a kill leaves: received blocks that do not fill whole
// chunks, more partial chunks than the write cache holds, one list's worth
// and more.  Each resume ends with the file whole, and only the blocks that
// were missing travel.
TEST_F(CommTransfer, ResumeOverPartlyReceivedChunksCompletes) {
  struct Case {
    const char* Name;
    uint32_t Chunks;
    uint32_t Tail;  // bytes past the whole chunks
    bool (*OnDisk)(uint32_t Block);
  };
  const Case cases[] = {
      {"every other block", 40, 700, [](uint32_t n) { return n % 2 == 0; }},
      {"the first five of each chunk", 40, 0, [](uint32_t n) { return n % 32 < 5; }},
      {"all but each chunk's last", 40, 512 * 3, [](uint32_t n) { return n % 32 != 31; }},
      {"scattered", 40, 1, [](uint32_t n) { return (n * 2654435761u) >> 30 == 0; }},
      {"one block a chunk, past one list", 900, 0, [](uint32_t n) { return n % 32 == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    size_t size = size_t(c.Chunks) * CommChunkSize + c.Tail;
    std::string content = RandomBytes(size, c.Chunks + c.Tail);
    Target = R->File("saved.bin");
    std::string part = content;
    uint32_t missing = 0;
    for (uint32_t n = 0; n < CommBlockCount(size); ++n) {
      if (c.OnDisk(n)) continue;
      size_t at = size_t(n) * CommBlockSize;
      part.replace(at, std::min<size_t>(CommBlockSize, size - at), reinterpret_cast<const char*>(CommPlaceholder()),
                   std::min<size_t>(CommBlockSize, size - at));
      ++missing;
    }
    WriteFile(Target, part);
    // A resume that never ends asks for the same blocks for ever: the wire
    // goes dead past a bound, so that it fails instead of flooding.
    uint32_t blocks = 0;
    Net.Drop = [&](const TDatagram& D) {
      if (D.Code() == ccFileBlock) ++blocks;
      return blocks > missing + 1000;
    };
    R->Notices.clear();
    Offer(content);
    Accept(5, 1005, Target);
    StartSending();
    Run(30000);
    EXPECT_TRUE(ReadFile(Target) == content);
    Net.Drop = nullptr;
    Net.ClearLog();
    EXPECT_EQ(blocks, missing);
    ASSERT_FALSE(R->NoticesOf(cnReceiveProgress).empty());
    EXPECT_EQ(R->NoticesOf(cnReceiveProgress).back().U32(10), CommProgressFull);
    EXPECT_EQ(R->Engine->ReceptionCount(), 0u);
  }
}

TEST_F(CommTransfer, SavePathOfAnotherSizeIsRecreated) {
  Target = R->File("saved.bin");
  WriteFile(Target, std::string(5000, 'z'));
  std::string content = RandomBytes(3000, 6);
  Offer(content);
  Accept(5, 1005, Target);
  StartSending();
  Run(1000);
  EXPECT_TRUE(ReadFile(Target) == content);
}

TEST_F(CommTransfer, ProgressInSixtyFourBits) {
  // 500000 blocks of which the last 50000 are missing: 90.00 %.
  const uint64_t blocks = 500000;
  Target = R->File("big.bin");
  {
    std::ofstream f(Target, std::ios::binary);
    f.seekp(static_cast<std::streamoff>(blocks * 512 - 1));
    f.put(0);
    f.seekp(static_cast<std::streamoff>(450000 * 512));
    for (int i = 0; i < 50000; ++i) f.write(reinterpret_cast<const char*>(CommPlaceholder()), 512);
  }
  TCommPeerRef ref{11, 9};
  R->Engine->AnswerOffer(Target.c_str(), 1009, &ref);
  Run(200);
  // S announces the file; no block follows.
  TCommPayload h(ccFileHeader);
  h.U16(1009).U32(static_cast<uint32_t>(blocks * 512));
  Net.Send(TDatagram{S->Ip, S->Port, R->Ip, R->Port, CommBuildPacket(11, 1, h)});
  Run(3100);
  auto p = R->NoticesOf(cnReceiveProgress);
  ASSERT_FALSE(p.empty());
  EXPECT_EQ(p.back().U32(10), 9000u);
  std::filesystem::remove(Target);
}

TEST_F(CommTransfer, ProgressReportCopiedOnTheWireIsPassedOnOnce) {
  // A transfer that stays under way: the blocks after the fourth are lost.
  LoseAfter(4);
  Offer(RandomBytes(100000, 4));
  Accept();
  StartSending();
  Run(500);
  auto report = [&] {
    TCommPayload p(ccReceiverProgress);
    p.U16(1005).U32(12345).U32(4321);
    Net.Send(TDatagram{R->Ip, R->Port, S->Ip, S->Port, CommBuildPacket(22, 0, p)});
  };
  auto seen = [&] {
    size_t sends = 0, packets = 0;
    for (auto& n : S->NoticesOf(cnSendProgress))
      if (n.U16(4) == 5 && n.U32(10) == 4321) ++sends;
    for (auto& n : S->NoticesOf(ccReceiverProgress))
      if (n.U32(10) == 4321) ++packets;
    return std::make_pair(sends, packets);
  };
  report();
  report();
  Settle();
  EXPECT_EQ(seen(), std::make_pair(size_t(1), size_t(1))) << "the copy is dropped";
  // The same figures a report period later are news again (a stalled transfer).
  Run(3000);
  report();
  Settle();
  EXPECT_EQ(seen(), std::make_pair(size_t(2), size_t(2)));
}

TEST_F(CommTransfer, RefusalAndWithdrawal) {
  Offer("abc");
  TCommPeerRef ref{11, 5};
  R->Engine->AnswerOffer(nullptr, 0, &ref);
  Run(200);
  auto n = S->NoticesOf(cnReceiverCommand);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].U16(4), 5);
  EXPECT_EQ(n[0].Data[8], tcRefused);
  EXPECT_EQ(S->Engine->OfferCount(), 0u);
  EXPECT_EQ(R->Engine->ReceptionCount(), 0u);

  Offer("abc", 6);
  S->Engine->SenderCommand(6, 0, tcWithdraw);
  Run(200);
  auto w = R->NoticesOf(cnSenderCommand);
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].U16(4), 6);
  EXPECT_EQ(w[0].Data[6], tcWithdraw);
  EXPECT_EQ(S->Engine->OfferCount(), 0u);
}

TEST_F(CommTransfer, OfferCarriesNameAndDisplayName) {
  std::string longName = R->File(std::string(80, 'n') + ".jpg");
  WriteFile(longName, "x");
  TCommFileOffer o = MakeOffer(22, 5, longName, 1, "显示");
  S->Engine->OfferFiles(&o);
  Run(200);
  auto n = R->NoticesOf(ccOffer);
  ASSERT_EQ(n.size(), 1u);
  ASSERT_EQ(n[0].Data.size(), 151u);
  std::string name(reinterpret_cast<const char*>(&n[0].Data[18]), strnlen(reinterpret_cast<const char*>(&n[0].Data[18]), 64));
  EXPECT_EQ(name, std::string(63, 'n')) << "the name part, cut to 63";
  EXPECT_EQ(n[0].U32(4), 11u);
  EXPECT_EQ(std::memcmp(&n[0].Data[86], o.DisplayName, 64), 0);
  EXPECT_EQ(n[0].Data[150], 1);
}

TEST_F(CommTransfer, ReceiverPausesAndResumesFromDisk) {
  std::string content = RandomBytes(300 * 512, 8);
  PauseAfterPart(content);
  auto paused = S->NoticesOf(cnReceiverCommand);
  ASSERT_FALSE(paused.empty());
  EXPECT_EQ(paused.back().Data[8], tcPause);
  EXPECT_EQ(S->Engine->PeerSenderCount(), 1u) << "the file waits in the sender's queue";
  Net.ClearLog();
  ResumeBothSides();
  EXPECT_TRUE(ReadFile(Target) == content);
  EXPECT_LT(Net.Sent(ccFileBlock).size(), 300u) << "blocks already on disk were not sent again";
}

TEST_F(CommTransfer, PausedTransferOutlastsAFloodOfMadeUpSenders) {
  std::string content = RandomBytes(300 * 512, 12);
  PauseAfterPart(content);
  // Both sides silent for longer than the quiet span while both engines
  // are flooded: the numbering each has towards the other must survive,
  // also the receiver's, whose peer wrote to it first.
  Run(CommQuietPeerIdleMs + 1000);
  for (TClient* c : {S, R}) {
    FloodSenders(*c, 100000, 2 * CommQuietPeerLimit);
    EXPECT_EQ(c->Engine->QuietPeerCount(), CommQuietPeerLimit);
  }
  ResumeBothSides();
  EXPECT_TRUE(ReadFile(Target) == content);
  EXPECT_TRUE(S->NoticesOf(cnSendFailed).empty());
}

TEST_F(CommTransfer, ResumeWhileReceivingKeepsGoing) {
  // Both hosts resume a transfer that is already running again: the
  // reception must not go back to waiting for a header.
  std::string content = RandomBytes(300 * 512, 11);
  Offer(content);
  Accept();
  StartSending();
  LoseAfter(100);
  Settle();
  Net.Drop = nullptr;
  R->Engine->ReceiverCommand(1005, tcResume);
  S->Engine->SenderCommand(5, 1005, tcResume);
  Run(3000);
  EXPECT_TRUE(ReadFile(Target) == content);
  EXPECT_TRUE(S->NoticesOf(cnSendFailed).empty());
}

TEST_F(CommTransfer, SenderStopsAndReceiverHears) {
  std::string content = RandomBytes(300 * 512, 9);
  Offer(content);
  Accept();
  StartSending();
  LoseAfter(100);
  Settle();
  S->Engine->SenderCommand(5, 1005, tcStop);
  Net.Drop = nullptr;
  Run(500);
  auto n = R->NoticesOf(cnSenderCommand);
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].U16(4), 1005);
  EXPECT_EQ(n[0].Data[6], tcStop);
  EXPECT_EQ(R->Engine->ReceptionCount(), 0u);
  EXPECT_EQ(S->Engine->PeerSenderCount(), 0u);
}

TEST_F(CommTransfer, UnwritableSavePathFailsBothSides) {
  Offer("some bytes");
  Accept(5, 1005, R->File("missing-folder/saved.bin"));
  StartSending();
  Run(500);
  auto failed = R->NoticesOf(cnReceptionFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].U16(4), 1005);
  EXPECT_TRUE(R->NoticesOf(cnReceiveProgress).empty()) << "not reported complete";
  auto stop = S->NoticesOf(cnReceiverCommand);
  ASSERT_FALSE(stop.empty());
  EXPECT_EQ(stop.back().Data[8], tcStop);
  EXPECT_EQ(S->Engine->PeerSenderCount(), 0u);
}

TEST_F(CommTransfer, UnreadableSourceFailsTheSender) {
  Offer("abc");
  Accept();
  std::filesystem::remove(Source);
  StartSending();
  Run(500);
  auto f = S->NoticesOf(cnSendFailed);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].U16(4), 5);
  EXPECT_EQ(R->NoticesOf(ccOpenFailed).size(), 1u) << "the receiver's host hears of it";
}

TEST_F(CommTransfer, StaleOfferGoesAtTheExpiryRun) {
  Offer("abc");
  Accept();
  // The send thread has run once (another transfer), so offers can expire.
  Offer("def", 6);
  Run(600000);
  auto stale = S->NoticesOf(cnOfferStale);
  ASSERT_EQ(stale.size(), 2u);
  StartSending();
  Run(500);
  EXPECT_EQ(S->Engine->PeerSenderCount(), 0u) << "command 11 for a stale offer does nothing";
}

TEST_F(CommTransfer, MovingReceptionNeverExpires) {
  // A block a minute for longer than the expiry age keeps the reception.
  Target = R->File("slow.bin");
  TCommPeerRef ref{11, 9};
  R->Engine->AnswerOffer(Target.c_str(), 1009, &ref);
  Run(200);
  TCommPayload h(ccFileHeader);
  h.U16(1009).U32(100 * 512);
  Net.Send(TDatagram{S->Ip, S->Port, R->Ip, R->Port, CommBuildPacket(11, 1, h)});
  Settle();
  std::string block(512, 'b');
  for (uint32_t minute = 0; minute < 30; ++minute) {
    TCommPayload d(ccFileBlock);
    d.U16(1009).U32(minute).Bytes(block.data(), block.size());
    Net.Send(TDatagram{S->Ip, S->Port, R->Ip, R->Port, CommBuildPacket(11, 0, d)});
    Run(60000);
  }
  EXPECT_TRUE(R->NoticesOf(cnReceptionStale).empty());
  EXPECT_EQ(R->Engine->ReceptionCount(), 1u);
  // One that stalls for more than 20 minutes goes.
  Run(1800000);
  auto stale = R->NoticesOf(cnReceptionStale);
  ASSERT_EQ(stale.size(), 1u);
  EXPECT_EQ(stale[0].U16(4), 1009);
}

TEST_F(CommTransfer, RefuseWithoutPathTouchesNothing) {
  Offer("abc");
  TCommPeerRef ref{11, 5};
  EXPECT_EQ(R->Engine->AnswerOffer(nullptr, 0, &ref), 0);
  Run(200);
  EXPECT_EQ(R->Engine->ReceptionCount(), 0u);
}
