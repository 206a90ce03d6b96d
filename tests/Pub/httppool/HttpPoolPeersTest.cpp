// The worker pool and the request facade against the scripted web-API server
// (tests/peers/facadehttp.py): reply statuses, time-outs, cancelling queued
// and running requests, repeats, ten workers and a queued eleventh, idle
// workers that end, pause and resume, downloads, and the pool's end.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "Pub/HttpGet.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"
#include "tests/peers/Peers.h"

using namespace fotpeers;

namespace {

// Serves the workers' synchronised calls until Done holds or Ms pass.
bool PumpUntil(const std::function<bool()>& Done, int Ms = 10000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  // The condition is tested before the clock, so one that already holds returns at once, even with
  // no time left.
  while (!Done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Workers hand their results to the main thread, and the calls run inside this function. A
    // test that merely slept would never see a result.
    CheckSynchronize(5);
  }
  return true;
}

// The condition never holds, so this serves calls for the full time. Tests use it to show that
// something does not happen.
void PumpFor(int Ms) {
  PumpUntil([] { return false; }, Ms);
}

class FacadeServer {
public:
  explicit FacadeServer(int Extra = 0) {
    std::vector<std::string> args;
    // The server opens this many ports besides its first: with 10 there are 11 in Ports.
    if (Extra) args = {"--extra", std::to_string(Extra)};
    Started = FPeer.Start("facadehttp.py", args);
    std::string list = FPeer.Dir() + "/ports.txt";
    // The server writes its ports to a file once it has them. This waits for content for up to 500
    // * 10 ms, five seconds.
    for (int i = 0; i < 500 && ReadFile(list).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::istringstream in(ReadFile(list));
    for (int p; in >> p;) Ports.push_back(p);
  }
  AnsiString Url(const std::string& Path, size_t PortIndex = 0) const {
    // at() throws for a port the server did not open, where [] would read past the vector.
    return "http://127.0.0.1:" + std::to_string(Ports.at(PortIndex)) + Path;
  }
  bool Started = false;
  std::vector<int> Ports;

private:
  PythonPeer FPeer;
};

// A window or controller that receives results.
struct Receiver {
  struct Result {
    uint8_t Status = 0;
    // Tells a failure with a parsed reply, such as a root text of false, from one without any
    // document.
    bool HadReply = false;
    AnsiString Root;
    WideString AlbumId;
  };
  std::vector<Result> Results;
  std::vector<AnsiString> Bodies;
  void Done(TObject*, uint8_t Status, TXMLTag* Reply) {
    // Results arrive on the main thread only, which is why the vectors here need no lock.
    EXPECT_TRUE(IsMainThread());
    Result r;
    r.Status = Status;
    r.HadReply = Reply != nullptr;
    if (Reply) {
      // What the tests look at is copied out during the call, and the pointer to the reply is not
      // kept.
      r.Root = WideToUtf8(Reply->Name());
      r.AlbumId = Reply->GetBasicText(u"album_id");
    }
    Results.push_back(r);
  }
  void Text(TObject*, const AnsiString& Body) { Bodies.push_back(Body); }
};

class HttpPool : public ::testing::Test {
protected:
  void SetUp() override {
    Pool = std::make_unique<THttpThreadPool>();
    // Both limits are in milliseconds. Tests that need other values set them before their first
    // request.
    Pool->IdleLimit = 2000;
    Pool->ClientTimeout = 3000;
    Get = std::make_unique<THttpGet>(Pool.get());
  }
  void TearDown() override {
    // The facade holds a pointer to the pool, so it goes first.
    Get.reset();
    Pool.reset();
  }
  std::unique_ptr<THttpThreadPool> Pool;
  std::unique_ptr<THttpGet> Get;
};

TEST_F(HttpPool, ReplyStatuses) {
  FacadeServer srv;
  ASSERT_TRUE(srv.Started);
  // Below the 2000 ms of the stalling row and above what the other rows need, so only that row
  // times out.
  Pool->ClientTimeout = 400;
  struct Case {
    const char* Name;
    AnsiString Url;
    uint8_t Status;
    bool HadReply;
  } cases[] = {
      {"true root with a child", srv.Url("/true"), hrsSucceeded, true},
      {"root text false", srv.Url("/false"), hrsFailed, true},
      {"empty root", srv.Url("/empty"), hrsFailed, true},
      {"does not parse", srv.Url("/bad"), hrsFailed, false},
      {"404", srv.Url("/nothing"), hrsFailed, false},
      {"unreachable", "http://127.0.0.1:" + std::to_string(FreePort()) + "/true", hrsFailed, false},
      {"server stalls past the time-out", srv.Url("/stall?ms=2000"), hrsTimedOut, false},
  };
  for (const auto& c : cases) {
    // A new receiver for each row, so a result is surely the one of this request.
    Receiver r;
    ASSERT_TRUE(Get->GetXML(c.Url, MakeMethod<&Receiver::Done>(&r)));
    ASSERT_TRUE(PumpUntil([&] { return !r.Results.empty(); })) << c.Name;
    ASSERT_EQ(r.Results.size(), 1u) << c.Name;
    EXPECT_EQ(r.Results[0].Status, c.Status) << c.Name;
    EXPECT_EQ(r.Results[0].HadReply, c.HadReply) << c.Name;
    if (c.Status == hrsSucceeded) {
      EXPECT_EQ(r.Results[0].Root, "Fotarin");
      EXPECT_EQ(r.Results[0].AlbumId, u"5");
    }
  }
}

TEST_F(HttpPool, PostBodiesArriveAsBuilt) {
  FacadeServer srv;
  ASSERT_TRUE(srv.Started);
  Receiver r;
  ASSERT_TRUE(Get->PostXMLParams(srv.Url("/echo"), {u"Fotarin", u"title", u"A&B", u"sum", u"1+1"},
                                 MakeMethod<&Receiver::Done>(&r)));
  ASSERT_TRUE(PumpUntil([&] { return !r.Results.empty(); }));
  EXPECT_EQ(r.Results[0].Status, hrsFailed);  // the echo is no XML document
  // Asks the server for the body it received last, which shows the bytes after the transfer and
  // not just what the client built.
  ASSERT_TRUE(Get->GetString(srv.Url("/last"), "", MakeMethod<&Receiver::Text>(&r)));
  ASSERT_TRUE(PumpUntil([&] { return !r.Bodies.empty(); }));
  // The text is escaped twice. XML turns A&B into A&amp;B, then the form escape turns the "&" into
  // %26, which gives A%26amp;B; the "+" becomes %2B.
  EXPECT_EQ(r.Bodies[0], "xml=<Fotarin>\r\n<title>A%26amp;B</title><sum>1%2B1</sum></Fotarin>");
  // After the root name the list must hold pairs of name and text. Here x has no text, and the
  // call throws before a request is made.
  EXPECT_THROW(Get->PostXMLParams(srv.Url("/echo"), {u"Fotarin", u"x"}, MakeMethod<&Receiver::Done>(&r)),
               Exception);
}

TEST_F(HttpPool, CancelledOwnersAreNeverCalled) {
  FacadeServer srv;
  ASSERT_TRUE(srv.Started);
  Receiver closing, other;
  // queued behind a running request of the same host, and running itself
  ASSERT_TRUE(Get->GetXML(srv.Url("/stall?ms=600"), MakeMethod<&Receiver::Done>(&closing)));
  ASSERT_TRUE(Get->GetXML(srv.Url("/true"), MakeMethod<&Receiver::Done>(&closing)));
  ASSERT_TRUE(Get->GetXML(srv.Url("/true"), MakeMethod<&Receiver::Done>(&other)));
  PumpFor(150);  // the stall is running now
  // Has to catch two requests in different states: the stall of 600 ms, running for about 150 ms
  // by now, and the one waiting behind it for the same host.
  Get->CancelOwner(&closing);
  Get->CancelOwner(nullptr);  // nothing
  ASSERT_TRUE(PumpUntil([&] { return !other.Results.empty(); }));
  // Longer than the stall, so a late reply to the cancelled request would have come in by now.
  PumpFor(700);
  EXPECT_TRUE(closing.Results.empty());
  EXPECT_EQ(other.Results[0].Status, hrsSucceeded);
  // the worker goes on with new work
  ASSERT_TRUE(Get->GetXML(srv.Url("/true"), MakeMethod<&Receiver::Done>(&other)));
  ASSERT_TRUE(PumpUntil([&] { return other.Results.size() == 2; }));
}

TEST_F(HttpPool, CancelCallbackDropsOneHandlerOnly) {
  FacadeServer srv;
  ASSERT_TRUE(srv.Started);
  struct Two {
    int A = 0, B = 0;
    void OnA(TObject*, uint8_t, TXMLTag*) { ++A; }
    void OnB(TObject*, uint8_t, TXMLTag*) { ++B; }
  } two;
  Pool->Pause();  // keeps both queued while the first is dropped
  ASSERT_TRUE(Get->GetXML(srv.Url("/true"), MakeMethod<&Two::OnA>(&two)));
  ASSERT_TRUE(Get->GetXML(srv.Url("/true"), MakeMethod<&Two::OnB>(&two)));
  // The method object is built anew and still matches, because the key compares code and object.
  // OnB shares only the object and stays queued.
  Get->CancelCallback(MakeMethod<&Two::OnA>(&two));
  Get->CancelCallback(TMethodKey{});  // nothing
  Pool->Resume();
  ASSERT_TRUE(PumpUntil([&] { return two.B == 1; }));
  PumpFor(200);
  EXPECT_EQ(two.A, 0);
}

TEST_F(HttpPool, HandlerAnswering2RunsTheRequestAgain) {
  FacadeServer srv;
  ASSERT_TRUE(srv.Started);
  struct Repeater {
    int Calls = 0;
    int StopAfter = 3;
    // Needed only when CancelOnSecond is set; the first block leaves it null.
    THttpThreadPool* Pool = nullptr;
    bool CancelOnSecond = false;
    void Done(THttpTask*, uint8_t& Answer) {
      ++Calls;
      EXPECT_EQ(Answer, 0);
      // Cancels from inside the handler of the very task that is running. The answer 2 given right
      // after must then not start it again.
      if (CancelOnSecond && Calls == 2) Pool->CancelTasksOf(this);
      // 2 asks for another run and 0 ends the task. With StopAfter at 3 the first two calls answer
      // 2 and the third 0, which makes three calls.
      Answer = Calls < StopAfter ? 2 : 0;
    }
  };
  // a base task needs a stream for its body
  auto task = [&](Repeater& Rep) {
    auto* t = new THttpTask(srv.Url("/true"), nullptr, MakeMethod<&Repeater::Done>(&Rep), {}, new TStringStream(), "");
    // Makes the task free the stream created in the line above.
    t->OwnsStream = true;
    return t;
  };
  {
    Repeater rep;
    Pool->AddTask(task(rep), true);
    ASSERT_TRUE(PumpUntil([&] { return rep.Calls == 3; }));
    PumpFor(200);
    EXPECT_EQ(rep.Calls, 3);
  }
  {
    Repeater rep;
    // Far above the two calls expected, so it is the cancel that ends the repeats and not the
    // handler's own count.
    rep.StopAfter = 100;
    rep.Pool = Pool.get();
    rep.CancelOnSecond = true;
    Pool->AddTask(task(rep), true);
    ASSERT_TRUE(PumpUntil([&] { return rep.Calls == 2; }));
    PumpFor(300);
    EXPECT_EQ(rep.Calls, 2);
  }
}

TEST_F(HttpPool, TenWorkersAndTheEleventhWaits) {
  // Ten extra ports make eleven addresses. Requests to the same one would queue behind each other,
  // so each gets a port of its own to bring up a separate worker.
  FacadeServer srv(10);
  ASSERT_TRUE(srv.Started);
  ASSERT_EQ(srv.Ports.size(), 11u);
  std::vector<Receiver> r(11);
  for (size_t i = 0; i < 11; ++i)
    ASSERT_TRUE(Get->GetXML(srv.Url("/stall?ms=700", i), MakeMethod<&Receiver::Done>(&r[i])));
  // Checked without pumping: the pool starts its workers inside GetXML, and at ten it queues the
  // request instead.
  EXPECT_EQ(Pool->WorkerCount(), 10);
  EXPECT_EQ(Pool->QueuedCount(), 1);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(PumpUntil([&] {
    for (auto& x : r)
      if (x.Results.empty()) return false;
    return true;
  }));
  for (auto& x : r) EXPECT_EQ(x.Results[0].Status, hrsSucceeded);
  // the eleventh ran after one of the first ten
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
  EXPECT_EQ(Pool->QueuedCount(), 0);
  EXPECT_LE(Pool->WorkerCount(), 10);
}

TEST_F(HttpPool, IdleWorkersEndAndNewOnesServeTheHost) {
  FacadeServer srv;
  ASSERT_TRUE(srv.Started);
  Pool->IdleLimit = 300;  // below the server's two seconds of keep-alive: the connection closes first
  Receiver r;
  ASSERT_TRUE(Get->GetXML(srv.Url("/true"), MakeMethod<&Receiver::Done>(&r)));
  ASSERT_TRUE(PumpUntil([&] { return r.Results.size() == 1; }));
  // The worker has just delivered its result and still waits for more work, as its idle time has
  // not run out.
  EXPECT_EQ(Pool->WorkerCount(), 1);
  ASSERT_TRUE(PumpUntil([&] { return Pool->WorkerCount() == 0; }, 5000));
  ASSERT_TRUE(Get->GetXML(srv.Url("/true"), MakeMethod<&Receiver::Done>(&r)));
  // No worker was left, so this request had to start a new one.
  EXPECT_EQ(Pool->WorkerCount(), 1);
  ASSERT_TRUE(PumpUntil([&] { return r.Results.size() == 2; }));
  EXPECT_EQ(r.Results[1].Status, hrsSucceeded);
}

TEST_F(HttpPool, TasksAddedWhileWorkersEndAreNotLost) {
  FacadeServer srv(2);
  ASSERT_TRUE(srv.Started);
  Pool->IdleLimit = 1;  // workers end as soon as they run dry
  Receiver r;
  const int n = 60;
  for (int i = 0; i < n; ++i) {
    ASSERT_TRUE(Get->GetXML(srv.Url("/true", static_cast<size_t>(i % 3)), MakeMethod<&Receiver::Done>(&r)));
    // Every fourth turn waits 1 to 7 ms, for example 1 at i = 0 and 5 at i = 4. Workers run dry at
    // changing moments, and new tasks meet them while they end.
    if (i % 4 == 0) PumpFor(1 + i % 7);
  }
  // A lost task would leave the count below 60 until the time runs out; the count is printed then.
  ASSERT_TRUE(PumpUntil([&] { return static_cast<int>(r.Results.size()) == n; }, 20000)) << r.Results.size();
  for (auto& x : r.Results) EXPECT_EQ(x.Status, hrsSucceeded);
}

TEST_F(HttpPool, PauseHoldsNewTasksUntilResume) {
  FacadeServer srv;
  ASSERT_TRUE(srv.Started);
  Receiver r;
  Get->PausePool();
  // Pauses are counted, so two of them need two resumes.
  Get->PausePool();
  ASSERT_TRUE(Get->GetXML(srv.Url("/true"), MakeMethod<&Receiver::Done>(&r)));
  PumpFor(300);
  EXPECT_TRUE(r.Results.empty());
  Get->ResumePool();  // still paused once
  PumpFor(200);
  EXPECT_TRUE(r.Results.empty());
  Get->ResumePool();
  ASSERT_TRUE(PumpUntil([&] { return r.Results.size() == 1; }));
}

TEST_F(HttpPool, DownloadFileWithProgress) {
  FacadeServer srv;
  ASSERT_TRUE(srv.Started);
  TempDir dir;
  struct Dl {
    std::vector<uint8_t> Status;
    // Atomic, so the handler may run on a worker's thread while the test reads the count.
    std::atomic<int> Progress{0};
    void Done(TObject*, uint8_t S) { Status.push_back(S); }
    void OnProgress(TObject*, int64_t, int64_t) { ++Progress; }
  } dl;
  WideString file = Utf8ToWide(dir.File("got.bin"));
  ASSERT_TRUE(Get->DownloadFile(srv.Url("/file"), "", file, MakeMethod<&Dl::OnProgress>(&dl),
                                MakeMethod<&Dl::Done>(&dl), nullptr));
  ASSERT_TRUE(PumpUntil([&] { return dl.Status.size() == 1; }));
  EXPECT_EQ(dl.Status[0], hrsSucceeded);
  EXPECT_EQ(ReadFile(dir.File("got.bin")), "file body\n");
  EXPECT_GT(dl.Progress.load(), 0);
  // no file name: no request
  ASSERT_TRUE(Get->DownloadFile(srv.Url("/file"), "", u"", {}, MakeMethod<&Dl::Done>(&dl), nullptr));
  // The call itself is accepted, and the failure comes through the handler as for a real request,
  // so callers have one place to deal with it.
  ASSERT_TRUE(PumpUntil([&] { return dl.Status.size() == 2; }));
  EXPECT_EQ(dl.Status[1], hrsFailed);
}

TEST_F(HttpPool, DestroyingThePoolCancelsRunningRequests) {
  FacadeServer srv;
  ASSERT_TRUE(srv.Started);
  // Much longer than the test, so a time-out cannot be what ends the stalled request.
  Pool->ClientTimeout = 60000;
  Receiver r;
  ASSERT_TRUE(Get->GetXML(srv.Url("/stall?ms=5000"), MakeMethod<&Receiver::Done>(&r)));
  ASSERT_TRUE(Get->GetXML(srv.Url("/true"), MakeMethod<&Receiver::Done>(&r)));
  PumpFor(200);
  auto start = std::chrono::steady_clock::now();
  Pool.reset();
  // The server would hold its reply for five seconds. Ending within three shows that the
  // destructor cancels the request and does not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  // Serves calls that may still be pending after the pool's end; none of them may reach the
  // receiver.
  PumpFor(100);
  EXPECT_TRUE(r.Results.empty());
}

TEST(HttpProgramPool, DefaultFacadeUsesTheOneProgramPool) {
  FacadeServer srv;
  ASSERT_TRUE(srv.Started);
  EXPECT_EQ(GetHttpThreadPool(), GetHttpThreadPool());
  THttpGet get;
  Receiver r;
  ASSERT_TRUE(get.GetXML(srv.Url("/true"), MakeMethod<&Receiver::Done>(&r)));
  ASSERT_TRUE(PumpUntil([&] { return r.Results.size() == 1; }));
  EXPECT_EQ(r.Results[0].Status, hrsSucceeded);
  // The one worker shows that a facade made without a pool put its request into the program's
  // pool.
  EXPECT_EQ(GetHttpThreadPool()->WorkerCount(), 1);
  FreeHttpThreadPool();
  EXPECT_EQ(GetHttpThreadPool()->WorkerCount(), 0);  // a new, empty one
  // The check above created a pool again, so it has to be freed once more.
  FreeHttpThreadPool();
}

}  // namespace
