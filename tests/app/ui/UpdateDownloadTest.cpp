/*
 * Runs the download thread without the wizard: it fetches an installer and its signature from a
 * local server, and the tests check the result, the reported progress and what is left on disk. A
 * test makes a thread object, starts it and waits for it, and reads Result and ErrorText only
 * after that. The callbacks fill lists in the fixture without a lock, which works because they
 * arrive on the main thread while it waits.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/ui/DownloadFileThread.h"
#include "platform/rtl/StrUtils.h"
#include "tests/app/ui/TestKey.h"
#include "tests/peers/ServiceStandin.h"

namespace fs = std::filesystem;
using namespace fotpeers;

namespace {

// Puts a correctly signed installer on the server, so a test that needs another case replaces the
// files or arms a fault before it starts a thread.
class UpdateDownload : public ::testing::Test {
protected:
  void SetUp() override {
    StandinOptions o;
    o.SeedDemo = false;
    ASSERT_TRUE(Standin.Start(o)) << Standin.Log();
    Installer = ReadFile(std::string(FOT_BIN_DIR) + "/fotrecordargs");
    ASSERT_FALSE(Installer.empty());
    ASSERT_TRUE(Standin.PutUpdateFile("FotarinSetup.exe", Installer));
    ASSERT_TRUE(Standin.PutUpdateFile("FotarinSetup.exe.sig", Key.Sign(Installer)));
  }
  std::unique_ptr<TDownloadFileThread> Thread() {
    auto t = std::make_unique<TDownloadFileThread>(TZNProxyInfo(), Standin.Url("/update/FotarinSetup.exe"),
                                                   Key.PublicHex(), FromSysPath(Work.File("Update")));
    t->OnStatus = [this](TObject*, const WideString& S) { Statuses.push_back(WideToUtf8(S)); };
    t->OnProgress = [this](TObject*, int64_t Position, int64_t Total) {
      // Checks the rule that progress is handed to the main thread, where a window could be
      // updated from it.
      EXPECT_EQ(std::this_thread::get_id(), Main);
      Progress.push_back({Position, Total});
    };
    return t;
  }

  ServiceStandin Standin;
  TempDir Work;
  TestKey Key;
  std::string Installer;
  std::vector<std::string> Statuses;
  std::vector<std::pair<int64_t, int64_t>> Progress;
  std::thread::id Main = std::this_thread::get_id();
};

TEST_F(UpdateDownload, SignedInstallerIsSavedAndStartedWithItsArguments) {
  auto t = Thread();
  t->Start();
  t->WaitFor();
  ASSERT_EQ(t->Result(), urDone) << WideToUtf8(t->ErrorText());
  EXPECT_EQ(Statuses, std::vector<std::string>{"正在下载更新"});
  ASSERT_FALSE(Progress.empty());
  // The installer's progress, then the signature's.
  EXPECT_EQ(Progress.back(), std::make_pair(int64_t(64), int64_t(64)));
  // The installer's own last report has position and total both equal to its size; it is searched
  // for because the signature's reports follow it.
  EXPECT_NE(std::find(Progress.begin(), Progress.end(),
                      std::make_pair(int64_t(Installer.size()), int64_t(Installer.size()))),
            Progress.end());
  EXPECT_EQ(WideToUtf8(t->FileName()), Work.File("Update/FotarinSetup.exe"));
  EXPECT_EQ(ReadFile(Work.File("Update/FotarinSetup.exe")), Installer);

  std::string record = Work.File("args.txt");
  setenv("FOT_RECORD_ARGS", record.c_str(), 1);
  // Spaces, quotes, a dollar name and a semicolon would be split or expanded by a shell, so the
  // folder comes through unchanged only if it is passed as one plain argument.
  std::string folder = Work.File("install dir \"quoted\" $HOME;x");
  fs::create_directory(folder);
  WideString why;
  ASSERT_TRUE(StartInstaller(t->FileName(), FromSysPath(folder), why)) << WideToUtf8(why);
  // The child got its copy of the environment when it was started, so the variable can go now.
  unsetenv("FOT_RECORD_ARGS");
  // A child process runs in real time.
  for (int i = 0; i < 200 && (!fs::exists(record) || ReadFile(record).find("cwd=") == std::string::npos); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The recorder writes the cwd line last, which is why the wait above looks for it: once it is
  // there, the arguments before it are there too.
  EXPECT_EQ(ReadFile(record), "/SILENT\n/DIR=" + folder + "\ncwd=" + folder + "\n");
}

TEST_F(UpdateDownload, CancelStopsTheDownloadAndKeepsNothing) {
  // A big installer served slowly, so that the cancel comes in its middle.
  std::string big(256 * 1024, 'i');
  ASSERT_TRUE(Standin.PutUpdateFile("FotarinSetup.exe", big));
  ASSERT_TRUE(Standin.PutUpdateFile("FotarinSetup.exe.sig", Key.Sign(big)));
  ASSERT_TRUE(Standin.Fault("update", "slow", 1, "5"));
  auto t = Thread();
  TDownloadFileThread* raw = t.get();
  // Replaces the handler set by Thread and asks for the stop at the first report. Terminate only
  // makes a request, so a few more reports may follow.
  t->OnProgress = [this, raw](TObject*, int64_t Position, int64_t Total) {
    Progress.push_back({Position, Total});
    raw->Terminate();
  };
  t->Start();
  t->WaitFor();
  EXPECT_EQ(t->Result(), urAborted) << WideToUtf8(t->ErrorText());
  ASSERT_FALSE(Progress.empty());
  // The last position must stay below the full 256 * 1024 = 262144 bytes, or the cancel came too
  // late to prove anything.
  EXPECT_LT(Progress.back().first, static_cast<int64_t>(big.size()));
  EXPECT_FALSE(fs::exists(Work.File("Update/FotarinSetup.exe")));
}

// A refused request, a server error and a connection cut partway must all end as urError with a
// text, not as an abort, and leave no installer behind. Each case arms its fault before a new
// thread starts.
TEST_F(UpdateDownload, ServerFailuresBecomeResults) {
  struct {
    const char* Kind;
    const char* Arg;
    int32_t Result;
  } cases[] = {
      {"404", "", urError},
      {"500", "", urError},
      {"cut", "100", urError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Kind);
    ASSERT_TRUE(Standin.Fault("update", c.Kind, 1, c.Arg));
    auto t = Thread();
    t->Start();
    t->WaitFor();
    EXPECT_EQ(t->Result(), c.Result) << WideToUtf8(t->ErrorText());
    EXPECT_FALSE(t->ErrorText().empty());
    EXPECT_FALSE(fs::exists(Work.File("Update/FotarinSetup.exe")));
  }
}

}  // namespace
