// The transfer workers with items whose work is scripted here: idle ends on
// the clock, a busy worker takes new items after its current one, an item
// removed while it is being sent, and pushes from many threads racing the
// workers' idle ends (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "Pub/IniFunc.h"
#include "Pub/XMLParserInterface.h"
#include "albums/transfer/TransPixController.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "tests/albums/transfer/Offline.h"
#include "tests/peers/Peers.h"

namespace {

// Preparation and transfer counted, held while Hold is set.
class TCountedItem : public TTransObject {
public:
  explicit TCountedItem(TTransObjectList* L) : TTransObject(L) {}
  bool Prepare() override {
    TBusyScope b(this);
    Wait();
    ++Prepared;
    return false;
  }
  bool Verify(THTTPClient*, int32_t) override {
    TBusyScope b(this);
    ++Verified;
    return false;
  }
  bool Transfer() override {
    TBusyScope b(this);
    Transferring = true;
    Wait();
    // a stopped item's transfer ends: its connections break
    while (Holding.load() && IsRunnable()) Sleep(1);
    Transferring = false;
    ++Transfers;
    return IsRunnable();
  }
  void Wait() {
    Started = true;
    while (Hold.load()) std::this_thread::yield();
  }
  std::atomic<bool> Hold{false}, Holding{false}, Started{false};
  std::atomic<int> Prepared{0}, Transfers{0}, Verified{0};
};

class Workers : public ::testing::Test {
protected:
  void SetUp() override {
    UseOfflineSettings(Dir);
    C = std::make_unique<TTransPixController>();
    T = C->Tasks()->AddTask(u"1", u"a", tkPictures, u"");
  }
  void TearDown() override { C.reset(); }
  TCountedItem* Add(const std::string& Key) {
    auto* i = new TCountedItem(T->Items.get());
    i->Key = Key;
    T->Items->Add(i);
    return i;
  }
  // Serves the workers' end reports until Done holds (real time: the clock
  // may be virtual).
  bool Serve(const std::function<bool()>& Done, int Ms = 10000) {
    for (int i = 0; i < Ms; ++i) {
      CheckSynchronize(0);
      if (Done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  fotpeers::TempDir Dir;
  std::unique_ptr<TTransPixController> C;
  TTransTask* T = nullptr;
};

}  // namespace

TEST_F(Workers, AnIdleWorkerEndsAfterTwentySecondsAndANewOneComes) {
  TVirtualClockScope clock(false);
  TCountedItem* a = Add("a");
  C->QueuePrepare(a);
  ASSERT_TRUE(Serve([&] { return a->Prepared == 1; }));
  TTransQueueThread* first = C->ThumbSlot().Worker();
  ASSERT_NE(first, nullptr);
  uint64_t serial = first->Serial;
  WaitForClockWaiters(1);
  AdvanceClock(19999);
  Serve([] { return false; }, 20);
  EXPECT_EQ(C->ThumbSlot().Worker(), first);
  AdvanceClock(2);
  ASSERT_TRUE(Serve([&] { return !C->ThumbSlot().HasWorker(); }));
  // an item queued later starts a new worker
  TCountedItem* b = Add("b");
  C->QueuePrepare(b);
  ASSERT_TRUE(Serve([&] { return b->Prepared == 1; }));
  ASSERT_NE(C->ThumbSlot().Worker(), nullptr);
  EXPECT_NE(C->ThumbSlot().Worker()->Serial, serial);
}

// The slot drops a worker's end report while that worker, timed out at the
// same moment, is reading it; each round races the two afresh.
TEST_F(Workers, AWorkerEndingAsTheControllerGoesReportsWholeOrNotAtAll) {
  TVirtualClockScope clock(false);
  for (int round = 0; round < 30; ++round) {
    if (!C) C = std::make_unique<TTransPixController>();
    T = C->Tasks()->AddTask(u"1", u"a", tkPictures, u"");
    TCountedItem* a = Add("a");
    C->QueuePrepare(a);
    ASSERT_TRUE(Serve([&] { return a->Prepared == 1; })) << "round " << round;
    WaitForClockWaiters(1);
    AdvanceClock(C->ThumbSlot().Worker()->IdleTimeout + 1);
    C.reset();
  }
}

TEST_F(Workers, ABusyWorkerTakesNewItemsAfterItsCurrentOne) {
  TCountedItem* a = Add("a");
  TCountedItem* b = Add("b");
  a->Hold = true;
  C->QueuePrepare(a);
  ASSERT_TRUE(Serve([&] { return a->Started.load(); }));
  C->QueuePrepare(b);
  TTransQueueThread* w = C->ThumbSlot().Worker();
  EXPECT_EQ(w->QueueCount(), 1);
  EXPECT_TRUE(w->IsCurrent(a));
  EXPECT_FALSE(b->Started);
  a->Hold = false;
  ASSERT_TRUE(Serve([&] { return b->Prepared == 1; }));
  EXPECT_EQ(a->Prepared, 1);
  EXPECT_EQ(C->ThumbSlot().Worker(), w);
}

TEST_F(Workers, AnItemRemovedWhileItIsSentStopsAndTheNextGoes) {
  auto hosts = ParseXMLString("<hosts><id>1</id><host>127.0.0.1</host><port>1</port><user>u</user><pass>p</pass></hosts>");
  C->Sessions()->AddFromXML(hosts.get(), skPictures, false);
  TCountedItem* sending = Add("sending");
  TCountedItem* next = Add("next");
  for (TCountedItem* i : {sending, next}) i->ZpsId = "1";
  sending->Holding = true;
  sending->AddRef();
  C->QueueTransfer(sending);
  C->QueueTransfer(next);
  ASSERT_TRUE(Serve([&] { return sending->Started.load(); }));
  T->Items->Remove(sending);
  EXPECT_EQ(sending->RunStatus, rsCancelled);
  ASSERT_TRUE(Serve([&] { return next->Transfers == 1; }));
  EXPECT_EQ(sending->Transfers, 1);
  EXPECT_EQ(T->Items->Count(), 1);
  sending->ReleaseRef();
}

TEST_F(Workers, PushesRacingTheIdleEndsLeaveNothingBehind) {
  // workers that end as soon as they have nothing to do, fed from four
  // threads at once
  C->WorkerIdleTimeout = 1;
  const int perThread = 150;
  std::vector<TCountedItem*> items;
  for (int i = 0; i < 4 * perThread; ++i) items.push_back(Add("k" + std::to_string(i)));
  std::atomic<int> pushed{0};
  std::vector<std::thread> feeders;
  for (int t = 0; t < 4; ++t)
    feeders.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        TCountedItem* item = items[static_cast<size_t>(t * perThread + i)];
        if (t % 2) C->QueuePrepare(item);
        else C->QueueVerify(item);
        ++pushed;
        if (i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(i % 21 ? 300 : 3000));
      }
    });
  auto done = [&] {
    for (TCountedItem* i : items)
      if (i->Prepared.load() + i->Verified.load() == 0) return false;
    return true;
  };
  // the workers seen on the way (the main thread frees them, so it reads them)
  std::set<uint64_t> seen;
  ASSERT_TRUE(Serve([&] {
    for (TWorkerSlot* s : {&C->ThumbSlot(), &C->VerifySlot()})
      if (TTransQueueThread* w = s->Worker()) seen.insert(w->Serial);
    return pushed == 4 * perThread && done();
  }, 30000));
  EXPECT_GT(seen.size(), 2u);
  for (auto& f : feeders) f.join();
  // every item had its one step, the preparation or the verification
  for (TCountedItem* i : items) EXPECT_EQ(i->Prepared + i->Verified, 1) << i->Key;
  Serve([&] { return !C->ThumbSlot().HasWorker() && !C->VerifySlot().HasWorker(); }, 5000);
}
