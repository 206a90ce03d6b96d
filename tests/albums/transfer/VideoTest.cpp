// Video uploads against the stand-in and its file server, with an encoding
// job scripted here: one that ends, fails, refuses or goes silent; the
// cover shots and their names; a user's own FLV file.
#include "TransferHarness.h"

#include <filesystem>
#include <thread>

#include "albums/transfer/FLVItem.h"

using namespace transfer_test;
namespace fs = std::filesystem;

namespace {

enum class TJobMode { Ends, Fails, Refuses, Stalls };

class TScriptedJob : public TFLVItem {
public:
  TScriptedJob(TJobMode AMode, std::string AFlvBytes) : Mode(AMode), FlvBytes(std::move(AFlvBytes)) {}
  // Waits for the reporting thread, which still uses this object's fields; destroying a joinable
  // std::thread would also end the program. The job must therefore not be deleted from inside its
  // own OnProgress call.
  ~TScriptedJob() override {
    if (Worker.joinable()) Worker.join();
  }
  // Returns at once: 0 means the job was accepted, anything else is a refusal code. A stalled job
  // also returns 0 but starts no thread, so its caller hears nothing more.
  int32_t EncodeToFLV() override {
    Calls++;
    if (Mode == TJobMode::Refuses) return 4;
    if (Mode == TJobMode::Stalls) return 0;
    // One run per job: assigning over a thread that is still joinable would end the program.
    Worker = std::thread([this] {
      // the encoder reports from a thread of its own
      fotpeers::WriteFile(WideToUtf8(OutputFile), Mode == TJobMode::Fails ? FlvBytes.substr(0, 10) : FlvBytes);
      // Covers are written before the first report, so they exist by the time the final one
      // arrives. An empty name means that cover is not wanted.
      for (int i = 0; i < 3; ++i)
        if (!CoverFiles[i].empty()) fotpeers::WriteFile(WideToUtf8(CoverFiles[i]), "cover " + std::to_string(i));
      // A false answer ends the job with no final report. Otherwise it closes with 2 for success
      // or 0 for failure.
      if (!OnProgress(this, 1, 50, 100)) return;
      OnProgress(this, Mode == TJobMode::Fails ? 0 : 2, 100, 100);
    });
    return 0;
  }
  TJobMode Mode;
  std::string FlvBytes;
  std::thread Worker;
  std::atomic<int> Calls{0};
};

class Videos : public TransferTest {
protected:
  void SetUp() override {
    fotpeers::StandinOptions o;
    o.BuiltinFtp = true;
    StartService(o);
    for (auto& a : S.Table(u"albums"))
      if (a["album_type"] == "video") AlbumId = a["id"];
    ASSERT_FALSE(AlbumId.empty());
  }

  // A job over a source video of its own, its output and covers in Work.
  TScriptedJob* Job(TJobMode Mode, const std::string& Name, std::initializer_list<int> Covers = {0, 1, 2}) {
    std::string source = Work.File(Name + ".avi");
    fotpeers::WriteFile(source, "a video called " + Name);
    // The name is part of the bytes, so two jobs' outputs have different hashes. The space after
    // \x01 also ends the escape; a hex digit there would be taken into it.
    auto* j = new TScriptedJob(Mode, "FLV\x01 encoded " + Name);
    j->SourceFile = FromSysPath(source);
    j->OutputFile = FromSysPath(Work.File(Name + "-out.flv"));
    j->Duration = 100;
    j->CutStart = 0;
    j->CutEnd = 100;
    for (int c : Covers) j->CoverFiles[c] = FromSysPath(Work.File(Name + "-cover" + std::to_string(c) + ".jpg"));
    return j;
  }

  // Gives an empty map when no row matches, so a poll on its "state" reads an empty string until
  // the row appears.
  std::map<std::string, std::string> Row(const std::string& Title) {
    for (auto& r : S.Table(u"items"))
      if (r["album_id"] == AlbumId && r["title"] == Title) return r;
    return {};
  }
  // Path must end in a slash, as the id follows it directly: path "/a/b/", id 7, suffix x and tail
  // "_s.jpg" give data/ftp/a/b/7_x_s.jpg. An empty row makes at() throw.
  std::string ServerFile(const std::map<std::string, std::string>& R, const std::string& Tail) {
    std::string path = R.at("path");
    return S.Srv.Dir() + "/data/ftp/" + path.substr(path.find_first_not_of('/')) + R.at("id") + "_" + R.at("suffix") +
           Tail;
  }

  std::string AlbumId;
  fotpeers::TempDir Work;
};

}  // namespace

TEST_F(Videos, AnEncodedVideoAndItsCoversReachTheAlbum) {
  TFLVItems jobs;
  TScriptedJob* full = Job(TJobMode::Ends, "trip");
  TScriptedJob* one = Job(TJobMode::Ends, "walk", {2});
  TScriptedJob* skipped = Job(TJobMode::Ends, "skip");
  skipped->Selected = false;
  jobs.Add(full);
  jobs.Add(one);
  jobs.Add(skipped);
  // the items own the jobs they took, and go with them
  std::string tripBytes = full->FlvBytes;
  TTransTask* t = C->AddEncodedVideoUploadTask(AnsiToWide(AlbumId), u"视频相册", u"", &jobs, true);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Items->Count(), 2);
  // the list keeps the job nobody took
  ASSERT_EQ(jobs.GetCount(), 1);
  EXPECT_EQ(jobs.GetItem(0), skipped);
  ASSERT_TRUE(Pump([&] { return E.Count(trCompleted) == 2 && t->Items->Count() == 0; }, 60000)) << S.Srv.Log();
  auto trip = Row("trip.avi");
  ASSERT_EQ(trip["state"], "filled");
  // The hash is that of the encoded bytes, although the title and local path still name the .avi
  // source.
  EXPECT_EQ(trip["sha_normal"], Sha256(tripBytes.data(), tripBytes.size()));
  EXPECT_EQ(trip["local_path"], Work.File("trip.avi"));
  EXPECT_TRUE(fs::exists(ServerFile(trip, "_s.jpg")));
  EXPECT_TRUE(fs::exists(ServerFile(trip, "_1.jpg")));
  EXPECT_EQ(fotpeers::ReadFile(ServerFile(trip, "_2.jpg")), "cover 2");
  auto walk = Row("walk.avi");
  ASSERT_EQ(walk["state"], "filled");
  EXPECT_FALSE(fs::exists(ServerFile(walk, "_s.jpg")));
  EXPECT_FALSE(fs::exists(ServerFile(walk, "_1.jpg")));
  EXPECT_TRUE(fs::exists(ServerFile(walk, "_2.jpg")));
  EXPECT_EQ(skipped->Calls, 0);
  std::lock_guard<std::mutex> g(E.Lock);
  for (auto& [key, states] : E.States) {
    EXPECT_NE(std::find(states.begin(), states.end(), tsEncoding), states.end());
    EXPECT_EQ(states.back(), tsUploaded);
  }
}

TEST_F(Videos, EncodersThatFailRefuseOrGoSilent) {
  TFLVItems jobs;
  TScriptedJob* fails = Job(TJobMode::Fails, "fails");
  TScriptedJob* refuses = Job(TJobMode::Refuses, "refuses");
  TScriptedJob* stalls = Job(TJobMode::Stalls, "stalls");
  TScriptedJob* after = Job(TJobMode::Ends, "after");
  // The order matters: the stalled job stands before "after", so the last one can only be prepared
  // once the silent encoder is let go.
  for (TScriptedJob* j : {fails, refuses, stalls, after}) jobs.Add(j);
  TTransTask* t = C->AddEncodedVideoUploadTask(AnsiToWide(AlbumId), u"视频相册", u"", &jobs, true);
  ASSERT_EQ(t->Items->Count(), 4);
  auto item = [&](const char* Title) -> TTransObject* {
    for (int i = 0; i < t->Items->Count(); ++i)
      if (t->Items->GetItem(i)->Title == Utf8ToWide(Title)) return t->Items->GetItem(i);
    return nullptr;
  };
  TTransObject* silent = item("stalls.avi");
  ASSERT_TRUE(Pump([&] { return silent->State == tsEncoding; }, 30000));
  EXPECT_EQ(item("fails.avi")->State, tsEncodeError);
  EXPECT_EQ(item("refuses.avi")->State, tsEncodeError);
  // the failed encoding's file is gone
  EXPECT_FALSE(fs::exists(Work.File("fails-out.flv")));
  // a refusal is logged with its code
  ASSERT_TRUE(Pump([&] {
    // The closing ampersand keeps a longer number, such as 11045, from matching.
    for (auto& row : S.Table(u"logs"))
      if (row["query"].find("module_type=1104&") != std::string::npos) return true;
    return false;
  }));
  // the silent encoder holds the preparation until the item is stopped
  PumpFor(300);
  EXPECT_EQ(item("after.avi")->State, tsWaiting);
  silent->Stop();
  ASSERT_TRUE(Pump([&] { return E.Count(trCompleted) == 1; }, 30000));
  EXPECT_EQ(silent->State, tsUserStopped);
  EXPECT_EQ(Row("after.avi")["state"], "filled");
}

TEST_F(Videos, RemovingTheItemOfASilentEncoderFreesThePreparation) {
  TFLVItems jobs;
  jobs.Add(Job(TJobMode::Stalls, "stalls"));
  jobs.Add(Job(TJobMode::Ends, "after"));
  TTransTask* t = C->AddEncodedVideoUploadTask(AnsiToWide(AlbumId), u"视频相册", u"", &jobs, true);
  ASSERT_EQ(t->Items->Count(), 2);
  // Looked up before the deletion below, after which this pointer must not be used again.
  TTransObject* silent = t->Items->GetItem(0);
  ASSERT_EQ(silent->Title, u"stalls.avi");
  ASSERT_TRUE(Pump([&] { return silent->State == tsEncoding; }, 30000));
  PumpFor(300);
  // the item leaves its list without a stop: the worker waiting for its
  // encoder lets go and the next video goes through
  t->Items->Delete(0);
  ASSERT_TRUE(Pump([&] { return Row("after.avi")["state"] == "filled"; }, 30000));
  // the removed item is gone (the finished one may have left the list too by now)
  EXPECT_LE(t->Items->Count(), 1);
  for (int i = 0; i < t->Items->Count(); ++i) EXPECT_NE(t->Items->GetItem(i)->Title, u"stalls.avi");
}

TEST_F(Videos, AUsersOwnFlvGoesAsItIsAndStays) {
  std::string flv = Work.File("家里.flv");
  fotpeers::WriteFile(flv, "FLV\x01 the user's own");
  TWideStringList files;
  files.Add(FromSysPath(flv));
  // Lengths run parallel to the files, one string each: "42" becomes the item's Length of 42.
  TStringList lengths;
  lengths.Add("42");
  TTransTask* t = C->AddVideoUploadTask(AnsiToWide(AlbumId), u"视频相册", u"", &files, &lengths, true);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->Items->Count(), 1);
  EXPECT_EQ(static_cast<TUploadVideo*>(t->Items->GetItem(0))->Length, 42);
  ASSERT_TRUE(Pump([&] { return E.Count(trCompleted) == 1 && t->Items->Count() == 0; }, 30000)) << S.Srv.Log();
  EXPECT_TRUE(fs::exists(flv));
  auto row = Row("家里.flv");
  EXPECT_EQ(row["state"], "filled");
  EXPECT_EQ(row["sha_normal"], FileSha256(flv));
  std::lock_guard<std::mutex> g(E.Lock);
  // A file that is already FLV must skip the encoding state altogether.
  for (auto& [key, states] : E.States) EXPECT_EQ(std::find(states.begin(), states.end(), tsEncoding), states.end());
}
