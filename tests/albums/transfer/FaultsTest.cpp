// Uploads through file servers that fail: killed in the middle of a 20 MB
// part and started again, refusing a folder, cutting a data connection,
// without SIZE and XCRC, and too slow for the user, who stops and resumes.
#include "TransferHarness.h"

#include <chrono>
#include <filesystem>

using namespace transfer_test;
namespace fs = std::filesystem;

namespace {

// Uploads to file servers outside the service, which reads their root folders to check what
// arrived. Each test sets one fault, waits for results or item states, and compares digests.
class Faults : public TransferTest {
protected:
  // pyftpdlib as the stand-in's file server 1.
  void StartWithPyFtpd(fotpeers::PyFtpOptions O) {
    // The server has to run first, because its port goes into the service's option.
    ASSERT_TRUE(Py.Start(O)) << Py.Log();
    fotpeers::StandinOptions s;
    s.Ftp = {FtpOption("1", Py.Port(), O.User, O.Password, Py.Root(), false)};
    StartService(s);
    SysLogin->UploadWay = uwFtp;
  }

  TTransTask* Upload(const std::vector<TPictureSpec>& List, uint8_t Type = utThumbnailOnly) {
    MakePictures(Pics, List);
    TWideStringList files;
    FileList(Pics, List, files);
    return C->AddUploadTask(u"1", u"十二张照片", u"", &files, nullptr, nullptr, WideString(), Type, true);
  }

  // Looks only among the filled rows: an upload that is not finished gives an empty map, whose
  // state is empty too.
  std::map<std::string, std::string> Row(const std::string& Title) {
    for (auto& r : Filled())
      if (r["title"] == Title) return r;
    return {};
  }

  fotpeers::PyFtpd Py;
};

}  // namespace

TEST_F(Faults, AServerKilledInALargePartIsResumedAfterItsRestart) {
  TVirtualClockScope clock(true);
  fotpeers::Vsftpd ftp;
  StartVsftpd(ftp, false);
  fotpeers::StandinOptions o;
  o.Ftp = {VsftpdOption("1", ftp, false)};
  StartService(o);
  SysLogin->UploadWay = uwFtp;
  ASSERT_TRUE(S.Srv.SetUpload("upload_original", "true"));
  std::atomic<bool> killed{false};
  // Kept so that it can be put back at the end; the replacement refers to locals of this test.
  auto progress = C->OnItemProgress;
  C->OnItemProgress = [&](TTransObject* Item, int64_t Position, int64_t Total) {
    // Only the original picture is over 20,000,000 bytes, so the kill comes after the small parts
    // are up and 5,000,000 bytes into the big one. The exchange lets it happen just once, though
    // many progress calls follow.
    auto* p = dynamic_cast<TUploadPix*>(Item);
    // down in the middle of the 20 MB part, and kept down
    if (p && p->PartIndex == 2 && Total > 20000000 && Position > 5000000 && !killed.exchange(true)) ftp.Kill();
  };
  bool restarted = false;
  OnResult = [&](uint8_t Result, TTransObject* Item) {
    if (Result != trFailed) return;
    // the failed item's result came: it failed with a transfer error, and
    // the server comes back on its port before the next item tries it
    EXPECT_EQ(Item->State, tsTransferError);
    EXPECT_TRUE(killed);
    restarted = ftp.Restart();
  };
  TTransTask* t = Upload({{"big.jpg", 2000, 1500, "JPEG", 90, 20000000},
                          {"a.jpg", 800, 600},
                          {"b.jpg", 640, 480},
                          {"c.jpg", 1024, 768}},
                         utOriginalPix);
  ASSERT_NE(t, nullptr);
  // The three small pictures complete on the restarted server, and the big one is left in the
  // task.
  ASSERT_TRUE(Pump([&] { return E.Count(trCompleted) == 3 && t->Items->Count() == 1; }, 60000)) << ftp.Log();
  EXPECT_TRUE(restarted) << ftp.Log();
  EXPECT_EQ(E.Count(trFailed), 1);
  TTransObject* big = t->Items->GetItem(0);
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->Title, u"big.jpg");
  // The pictures are still made, but nothing counts as sent, so the resume starts with the first
  // part again.
  EXPECT_EQ(big->Stage, sgPrepared);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) EXPECT_EQ(Row(name)["state"], "filled") << name;
  // "重传所有": the large picture goes again, whole
  C->ResumeAll();
  ASSERT_TRUE(Pump([&] { return E.Count(trCompleted) == 4 && t->Items->Count() == 0; }, 60000)) << ftp.Log();
  auto row = Row("big.jpg");
  ASSERT_EQ(row["state"], "filled");
  EXPECT_EQ(row["sha_large"], FileSha256(Pics.File("big.jpg")));
  EXPECT_GT(fs::file_size(Pics.File("big.jpg")), 20000000u);
  C->OnItemProgress = progress;
}

TEST_F(Faults, AFolderTheServerRefusesFailsTheItem) {
  fotpeers::PyFtpOptions o;
  o.RefuseMkd = true;
  StartWithPyFtpd(o);
  TTransTask* t = Upload({{"refused.jpg", 640, 480}});
  ASSERT_TRUE(Pump([&] { return E.Count(trFailed) == 1; }, 30000));
  // A refused folder ends in the same state as a lost connection, not as a transfer error.
  EXPECT_EQ(t->Items->GetItem(0)->State, tsNoConnection);
  EXPECT_TRUE(WaitLogs(1, 1));
  EXPECT_EQ(ServerLogs(4), 0);
}

TEST_F(Faults, ACutDataConnectionIsTriedAgainAfterItsPause) {
  TVirtualClockScope clock(true);
  fotpeers::PyFtpOptions o;
  o.CutDataAfter = 150000;
  // Just one cut, so the second try of the part can pass.
  o.CutCount = 1;
  StartWithPyFtpd(o);
  ASSERT_TRUE(S.Srv.SetUpload("upload_original", "true"));
  // a large part cut in its middle
  TTransTask* t = Upload({{"cut.jpg", 1600, 1200, "JPEG", 95, 600000}}, utOriginalPix);
  DWORD start = GetTickCount();
  ASSERT_TRUE(Pump([&] { return E.Count(trCompleted) == 1 && t->Items->Count() == 0; }, 30000)) << Py.Log();
  // the part went again after the pause of a second
  EXPECT_GE(GetTickCount() - start, 1000u);
  // A retry that works must not show up as a failed item.
  EXPECT_EQ(E.Count(trFailed), 0);
  auto row = Row("cut.jpg");
  ASSERT_EQ(row["state"], "filled");
  // The harness's record is shared with the transfer side, so it is read under its lock.
  std::lock_guard<std::mutex> g(E.Lock);
  ASSERT_EQ(E.Done.size(), 1u);
  // Thumbnail and normal picture are made during the upload and have no file in Pics, so the
  // digests noted by the harness are compared. The original is hashed from disk.
  EXPECT_EQ(row["sha_normal"], E.Done.begin()->second.Normal);
  EXPECT_EQ(row["sha_thumb"], E.Done.begin()->second.Thumb);
  EXPECT_EQ(row["sha_large"], FileSha256(Pics.File("cut.jpg")));
}

TEST_F(Faults, NoSizeNoXcrcAndACutStillArrivesWhole) {
  TVirtualClockScope clock(true);
  fotpeers::PyFtpOptions o;
  o.CutDataAfter = 150000;
  o.CutCount = 1;
  // With neither command the client can ask the server for neither the length nor a checksum of
  // what arrived. The digests show whether the part is whole after the cut.
  o.NoSize = o.NoXcrc = true;
  StartWithPyFtpd(o);
  ASSERT_TRUE(S.Srv.SetUpload("upload_original", "true"));
  TTransTask* t = Upload({{"bare.jpg", 1600, 1200, "JPEG", 95, 600000}, {"next.jpg", 640, 480}}, utOriginalPix);
  ASSERT_TRUE(Pump([&] { return E.Count(trCompleted) == 2 && t->Items->Count() == 0; }, 30000)) << Py.Log();
  std::lock_guard<std::mutex> g(E.Lock);
  for (auto& [key, parts] : E.Done) {
    auto row = Row(WideToUtf8(parts.Title));
    EXPECT_EQ(row["sha_normal"], parts.Normal) << WideToUtf8(parts.Title);
    EXPECT_EQ(row["sha_thumb"], parts.Thumb) << WideToUtf8(parts.Title);
    EXPECT_EQ(row["sha_large"], parts.Large) << WideToUtf8(parts.Title);
  }
}

TEST_F(Faults, AStopEndsASlowPartAtOnceAndResumeCompletesIt) {
  TVirtualClockScope clock(true);
  fotpeers::PyFtpOptions o;
  o.Throttle = 600000;
  StartWithPyFtpd(o);
  ASSERT_TRUE(S.Srv.SetUpload("upload_original", "true"));
  std::atomic<int64_t> reached{0};
  C->OnItemProgress = [&](TTransObject* Item, int64_t Position, int64_t) {
    if (static_cast<TUploadPix*>(Item)->PartIndex == 2) reached = Position;
  };
  TTransTask* t = Upload({{"slow.jpg", 1600, 1200, "JPEG", 90, 1500000}}, utOriginalPix);
  // Waits until 200,000 of at least 1,500,000 bytes are up, so that the stop falls in the middle
  // of the part.
  ASSERT_TRUE(Pump([&] { return reached > 200000; }, 30000)) << Py.Log();
  TTransObject* item = t->Items->GetItem(0);
  // Real time, not GetTickCount, because the test runs under the virtual clock.
  auto begin = std::chrono::steady_clock::now();
  C->StopAll();
  ASSERT_TRUE(Pump([&] { return !item->Transferring; }, 5000));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LT(took, 1.0);
  EXPECT_EQ(item->State, tsUserStopped);
  PumpFor(200);
  // A stop by the user is neither a success nor a failure: no result is reported, and the item
  // stays in the task for the resume.
  EXPECT_TRUE(E.Results.empty());
  EXPECT_EQ(t->Items->Count(), 1);
  C->ResumeAll();
  ASSERT_TRUE(Pump([&] { return E.Count(trCompleted) == 1 && t->Items->Count() == 0; }, 60000)) << Py.Log();
  auto row = Row("slow.jpg");
  EXPECT_EQ(row["state"], "filled");
  // The digest of the whole file shows that no bytes were lost or doubled around the stop.
  EXPECT_EQ(row["sha_large"], FileSha256(Pics.File("slow.jpg")));
}
