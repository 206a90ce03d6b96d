// The steps of an upload one by one against the stand-in: the way the
// settings choose, HTTP retries, a failing thumbnail, verification retries
// and stops, slot batches and the server check.
#include "TransferHarness.h"

using namespace transfer_test;

namespace {

// GoogleTest builds a new fixture for each test, so the event counts in E and the request log of S
// start empty every time; TearDown drops the controller and puts the time-out scale back to 1.
class Steps : public TransferTest {
protected:
  void StartBuiltin() {
    fotpeers::StandinOptions o;
    o.BuiltinFtp = true;
    StartService(o);
  }
  // One new picture uploaded (no wait).
  TTransTask* UploadOne(const std::string& Name, int W = 640, int H = 480) {
    // The drawing is seeded with path and size, so each new name gives a different file and with
    // it a different key.
    MakePictures(Pics, {{Name, W, H}});
    TWideStringList files;
    files.Add(FromSysPath(Pics.File(Name)));
    // The final true lets the item go on to its transfer once it has a slot; the batch test passes
    // false, and its items stay at sgServerInfo.
    return C->AddUploadTask(u"1", u"十二张照片", u"", &files, nullptr, nullptr, WideString(), utThumbnailOnly, true);
  }
  // Counts the requests whose URL holds the text, a URL at most once, since S.Srv.Clear() was last
  // called.
  int RequestsOf(const std::string& What) {
    int n = 0;
    for (auto& r : S.Requests()) n += r->Url.find(What) != std::string::npos;
    return n;
  }
};

}  // namespace

// A fixed UploadWay wins over AutoUploadWay: uwFtp with uwHttp goes by FTP. Only uwAutomatic looks
// at AutoUploadWay, and then takes HTTP just for uwHttp, so automatic in both means FTP.
TEST_F(Steps, TheWayFollowsTheSettings) {
  StartBuiltin();
  struct {
    uint8_t Way, Auto;
    bool Http;
  } cases[] = {{uwAutomatic, uwHttp, true}, {uwAutomatic, uwAutomatic, false}, {uwAutomatic, uwFtp, false},
               {uwFtp, uwHttp, false},      {uwHttp, uwFtp, true}};
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(n);
    SysLogin->UploadWay = c.Way;
    SysLogin->AutoUploadWay = c.Auto;
    // The request log restarts for each case, but the completions in E keep adding up, which is
    // why the wait compares with the count taken before.
    S.Srv.Clear();
    int before = E.Count(trCompleted);
    TTransTask* t = UploadOne("way" + std::to_string(n++) + ".jpg");
    ASSERT_TRUE(Pump([&] { return E.Count(trCompleted) == before + 1 && t->Items->Count() == 0; }, 30000));
    // The two counts tell the ways apart: HTTP finishes in its single httpupload request, while
    // FTP needs an upload_fill afterwards to have the picture verified.
    EXPECT_EQ(RequestsOf("submod=httpupload"), c.Http ? 1 : 0);
    EXPECT_EQ(RequestsOf("method=upload_fill"), c.Http ? 0 : 1);
  }
}

TEST_F(Steps, AFalseHttpReplyIsTriedOnceMoreAndLogged) {
  TVirtualClockScope clock(true);
  StartBuiltin();
  SysLogin->UploadWay = uwHttp;
  // Two false replies use up the first try and its one repeat, so the item fails.
  ASSERT_TRUE(S.Srv.Fault("album.httpupload.upload", "false", 2));
  TTransTask* t = UploadOne("false.jpg");
  DWORD start = GetTickCount();
  ASSERT_TRUE(Pump([&] { return E.Count(trFailed) == 1; }, 30000));
  EXPECT_GE(GetTickCount() - start, 5000u);
  // A failed item stays in its task, unlike a completed one, so it can still be read here.
  EXPECT_EQ(t->Items->GetItem(0)->State, tsTransferError);
  EXPECT_EQ(RequestsOf("submod=httpupload"), 2);
  EXPECT_TRUE(WaitLogs(3, 1));
}

TEST_F(Steps, AThumbnailThatFailsEndsThePicture) {
  TVirtualClockScope clock(true);
  fotpeers::PyFtpd py;
  fotpeers::PyFtpOptions o;
  o.RestMode = "every-stor-fails";
  ASSERT_TRUE(py.Start(o)) << py.Log();
  fotpeers::StandinOptions s;
  s.Ftp = {FtpOption("1", py.Port(), o.User, o.Password, py.Root(), false)};
  StartService(s);
  SysLogin->UploadWay = uwFtp;
  TTransTask* t = UploadOne("nothumb.jpg");
  ASSERT_TRUE(Pump([&] { return E.Count(trFailed) == 1; }, 30000));
  auto* p = static_cast<TUploadPix*>(t->Items->GetItem(0));
  EXPECT_EQ(p->State, tsTransferError);
  std::string log = fotpeers::ReadFile(py.Dir() + "/ftpserver.log");
  // three tries of the thumbnail, never the normal picture
  size_t stors = 0;
  // The search resumes one character past each hit; without the step it would find the same STOR
  // forever.
  for (size_t at = 0; (at = log.find("<- STOR ", at)) != std::string::npos; ++at) ++stors;
  EXPECT_EQ(stors, 3u);
  EXPECT_NE(log.find("<- STOR " + WideToUtf8(p->ThumbName)), std::string::npos);
  EXPECT_EQ(log.find("<- STOR " + WideToUtf8(p->NormalName)), std::string::npos);
  EXPECT_TRUE(WaitLogs(3, 1));
}

TEST_F(Steps, AVerificationTimedOutTwiceSucceedsTheThirdTime) {
  TVirtualClockScope clock(true);
  // The service starts and logs in before the time-outs are scaled down, so only the upload runs
  // under the short limits.
  StartBuiltin();
  SysLogin->UploadWay = uwFtp;
  // the verification's client waits 600 ms; the first two replies take longer
  SetTimeoutScale(0.01);
  ASSERT_TRUE(S.Srv.Fault("album.pix.upload_fill", "delay", 2, "2000"));
  TTransTask* t = UploadOne("late.jpg");
  DWORD start = GetTickCount();
  ASSERT_TRUE(Pump([&] { return E.Count(trCompleted) == 1 && t->Items->Count() == 0; }, 30000));
  // two pauses of 5000 ms between the three attempts
  EXPECT_GE(GetTickCount() - start, 10000u);
  EXPECT_EQ(E.Count(trFailed), 0);
  // With one completion and no failure, the first result is this picture's, and its key finds the
  // recorded states.
  EXPECT_TRUE(E.Saw(E.Results.front().second, tsUploaded));
}

TEST_F(Steps, AStopBetweenVerificationsEndsThemWithoutALog) {
  TVirtualClockScope clock(false);
  StartBuiltin();
  SysLogin->UploadWay = uwFtp;
  // Five refusals are more than the test uses up, so no verification can succeed before the stop.
  ASSERT_TRUE(S.Srv.Fault("album.pix.upload_fill", "false", 5));
  TTransTask* t = UploadOne("refused.jpg");
  // the first verification was refused; the worker waits for its next try
  ASSERT_TRUE(Pump([&] { return RequestsOf("method=upload_fill") == 1; }, 30000));
  TTransObject* item = t->Items->GetItem(0);
  ASSERT_TRUE(Pump([&] { return item->State == tsVerifying; }));
  PumpFor(100);
  item->Stop();
  // State is read only after Busy drops to 0, when the worker has let go of the item.
  ASSERT_TRUE(Pump([&] { return item->Busy == 0; }));
  EXPECT_EQ(item->State, tsUserStopped);
  // The checks below are for things that must not happen, so there is no event to wait for; the
  // extra time gives a late request, log or result the chance to show.
  PumpFor(300);
  EXPECT_EQ(RequestsOf("method=upload_fill"), 1);
  EXPECT_EQ(ServerLogs(5), 0);
  EXPECT_TRUE(E.Results.empty());
}

TEST_F(Steps, SlotsAreAskedInBatchesOfThirty) {
  StartBuiltin();
  std::mutex lock;
  std::vector<int32_t> timeouts;
  // This replaces the handler set by Watch, so E.Requests stays 0 in this test.
  C->OnUploadRequest = [&](THTTPClient* Client, uint8_t, TXMLTag*) {
    std::lock_guard<std::mutex> g(lock);
    timeouts.push_back(Client->Timeout);
  };
  std::vector<TPictureSpec> pics;
  // One picture more than a batch holds: 31 splits into 30 and 1.
  for (int i = 0; i < 31; ++i) pics.push_back({"b" + std::to_string(i) + ".jpg", 200, 150});
  MakePictures(Pics, pics);
  TWideStringList files;
  FileList(Pics, pics, files);
  TTransTask* t = C->AddUploadTask(u"1", u"a", u"", &files, nullptr, nullptr, WideString(), 0, false);
  ASSERT_TRUE(Pump([&] {
    std::lock_guard<std::mutex> g(lock);
    return timeouts.size() == 2;
  }, 30000));
  // a time-out of 300000 ms for each picture asked
  EXPECT_EQ(timeouts, (std::vector<int32_t>{9000000, 300000}));
  std::vector<size_t> sizes;
  for (auto& r : S.Requests())
    if (r->Url.find("upload_request") != std::string::npos) {
      sizes.push_back(std::count(r->Children.begin(), r->Children.end(), "pix"));
      // the user's own album: the empty branch goes as "0"
      EXPECT_EQ(WideToUtf8(r->Doc->GetBasicText(u"branch")), "0");
    }
  EXPECT_EQ(sizes, (std::vector<size_t>{30, 1}));
  // not started: the items have their slots and wait at stage 2
  for (int i = 0; i < t->Items->Count(); ++i) EXPECT_EQ(t->Items->GetItem(i)->Stage, sgServerInfo);
  // three queued before the worker starts go together; one queued after it
  // emptied its queue goes alone
  S.Srv.Clear();
  std::vector<TPictureSpec> more = {{"m0.jpg", 100, 80}, {"m1.jpg", 100, 81}, {"m2.jpg", 100, 82}, {"m3.jpg", 100, 83}};
  MakePictures(Pics, more);
  // The task is filled by hand instead of through AddUploadTask, so the test decides when each
  // item enters the request queue.
  TTransTask* second = C->Tasks()->AddTask(u"1", u"a", tkPictures, u"");
  // Without automatic start the items rest at sgServerInfo, the stage the waits below look for.
  second->AutoStart = false;
  // Passing false only queues an item; FlushRequest then sends the three together.
  for (int i = 0; i < 3; ++i)
    second->AddToRequest(second->Items->AddUploadFile(u"", FromSysPath(Pics.File(more[i].Name)), 0, u""), false);
  second->FlushRequest();
  // Item 2 is the last of the three; once it has its slot, the first reply has been handled and
  // the fourth picture can't join that batch.
  ASSERT_TRUE(Pump([&] { return RequestsOf("upload_request") == 1 && second->Items->GetItem(2)->Stage == sgServerInfo; },
                   30000));
  // Passing true sends the request without a FlushRequest.
  second->AddToRequest(second->Items->AddUploadFile(u"", FromSysPath(Pics.File(more[3].Name)), 0, u""), true);
  ASSERT_TRUE(Pump([&] { return second->Items->GetItem(3)->Stage == sgServerInfo; }, 30000));
  sizes.clear();
  for (auto& r : S.Requests())
    if (r->Url.find("upload_request") != std::string::npos)
      sizes.push_back(std::count(r->Children.begin(), r->Children.end(), "pix"));
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 1}));
}

TEST_F(Steps, TheServerCheckChoosesTheWay) {
  // no reply to the first try, a login and a data connection in the second
  StartBuiltin();
  ASSERT_TRUE(S.Srv.Fault("sys.sys.get_ftp_info", "500", 1));
  // Starting from uwAutomatic shows that the value found afterwards was set by the check.
  SysLogin->AutoUploadWay = uwAutomatic;
  C->CheckZpsServers();
  ASSERT_TRUE(Pump([&] { return !C->CheckRunning(); }, 30000));
  EXPECT_EQ(SysLogin->AutoUploadWay, uwFtp);
  EXPECT_EQ(AppConfig.ReadIntegerIn(u"Server", u"AutoUploadWay", 0), uwFtp);
  EXPECT_EQ(RequestsOf("get_ftp_info"), 2);
}

TEST_F(Steps, AServerCheckThatCannotLogInChoosesHttp) {
  fotpeers::PyFtpd py;
  fotpeers::PyFtpOptions o;
  o.Password = "the real one";
  ASSERT_TRUE(py.Start(o)) << py.Log();
  fotpeers::StandinOptions s;
  // The service hands out a password the file server doesn't accept, so get_ftp_info is answered
  // but the login fails.
  s.Ftp = {FtpOption("1", py.Port(), o.User, "another", py.Root(), false)};
  StartService(s);
  SysLogin->AutoUploadWay = uwAutomatic;
  C->CheckZpsServers();
  ASSERT_TRUE(Pump([&] { return !C->CheckRunning(); }, 30000));
  EXPECT_EQ(SysLogin->AutoUploadWay, uwHttp);
  // Both tries are spent before HTTP is chosen; a single failed login doesn't settle it.
  EXPECT_EQ(RequestsOf("get_ftp_info"), 2);
}
