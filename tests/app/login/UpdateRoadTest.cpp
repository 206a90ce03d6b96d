// The update from the check to the installer: the login manager asks the
// service stand-in, the notice is answered, and when the manager goes the
// wizard downloads the signed installer from the chosen line and starts it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "Pub/IniFunc.h"
#include "app/login/SysLogin.h"
#include "app/ui/UpdMain.h"
#include "tests/FTControl/controls/ControlKit.h"
#include "tests/JabberCore/AppLoop.h"
#include "tests/app/login/RecordingHost.h"
#include "tests/app/ui/TestKey.h"
#include "tests/app/ui/WizardKit.h"
#include "tests/peers/ServiceStandin.h"

namespace fs = std::filesystem;
using namespace fotpeers;

namespace {


// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& Text, const std::string& Word) {
  size_t n = 0;
  for (size_t at = Text.find(Word); at != std::string::npos; at = Text.find(Word, at + 1)) ++n;
  return n;
}

class UpdateRoadTest : public ::testing::Test {
protected:
  void SetUp() override {
    StandinOptions o;
    o.SeedDemo = false;
    ASSERT_TRUE(Standin.Start(o)) << Standin.Log();
    setenv("XDG_CONFIG_HOME", Work.File("config").c_str(), 1);
    EnsureApplication();
    // Application outlives the single test, so a terminated flag left by an earlier one has to be
    // cleared before messages are pumped again.
    Application->SetTerminated(false);
    WriteFile(Work.File("Fotarin.ini"), "[Server]\nApiHost=" + Standin.HostPort() + "\nAdminHost=\nUpdateKey=" +
                                            Key.PublicHex() + "\n");
    AppConfig.Init(FromSysPath(Work.File("Fotarin.ini")), u"Settings");
    ShellHost = &Host;
    Host.UpdateAnswer = true;
    SysLogin = new TSysLogin();
    SysLogin->NoServerLog = true;
  }
  void TearDown() override {
    // The manager goes first, while ShellHost is still set, because its end can start a pending
    // update. A test that deleted it has set the pointer to null, which makes this delete do
    // nothing.
    delete SysLogin;
    SysLogin = nullptr;
    ShellHost = nullptr;
    // The action may hold references to locals of the finished test, so it must not stay for the
    // next one.
    updtest::Act() = nullptr;
    Application->SetTerminated(false);
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("FOT_RECORD_ARGS");
  }
  // Looks at the last recorded call only and gives up after ten seconds. A test that expects
  // another offer has to clear Calls first, or the old notice would satisfy it.
  bool Offered() {
    return PumpJabberMessages(
        [&] { return !Host.Calls.empty() && Host.Calls.back().rfind("update ", 0) == 0; }, 10000);
  }
  std::string Recorded() { return updtest::Recorded(Work.File("args.txt")); }

  ServiceStandin Standin;
  TempDir Work;
  TestKey Key;
  TRecordingHost Host;
};

TEST_F(UpdateRoadTest, EightLinesOfferedTheChosenOneDownloadedAndStartedAtTheEnd) {
  // The "installer" is a small real program that writes down its arguments and folder, so the end
  // of the test can see how it was started.
  std::string installer = ReadFile(std::string(FOT_BIN_DIR) + "/fotrecordargs");
  ASSERT_TRUE(Standin.PutUpdateFile("FotarinSetup.exe", installer));
  ASSERT_TRUE(Standin.PutUpdateFile("FotarinSetup.exe.sig", Key.Sign(installer)));
  // A list of pairs and not a map, because the key "line" occurs eight times and its order
  // matters.
  std::vector<std::pair<std::string, std::string>> offer = {
      {"newest", "1"}, {"lastver", "09020101"}, {"mustupdate", "0"}, {"whatsnew", "快"}, {"net_type", "1"}};
  for (int i = 1; i <= 8; ++i)
    offer.emplace_back("line", "线路" + std::to_string(i) + "|" +
                                   (i == 2 ? std::string("/update/FotarinSetup.exe") : "/update/missing" +
                                                                                             std::to_string(i)));
  ASSERT_TRUE(Standin.SetUpdate(offer));
  SysLogin->CheckUpdate(false);
  ASSERT_TRUE(Offered()) << Standin.Log() << testing::PrintToString(Host.Calls) << Standin.Requests();
  EXPECT_EQ(Host.Calls.back(), "update 09020101 0 快");
  ASSERT_TRUE(SysLogin->UpdatePending);

  TPendingUpdate u = SysLogin->PendingUpdate();
  EXPECT_EQ(u.LineNames.size(), 6u) << "the first six of eight lines";
  EXPECT_EQ(WideToUtf8(u.LineNames[5]), "线路6");
  EXPECT_EQ(u.Line, 1);
  EXPECT_EQ(u.UpdateKey, Key.PublicHex());

  // The program's folder is where the program stands when the manager goes.
  fs::create_directory(Work.File("Fotarin"));
  // The current folder belongs to the whole process, so it is kept here and put back once the
  // manager has gone.
  std::string saved = fs::current_path().string();
  fs::current_path(Work.File("Fotarin"));
  setenv("FOT_RECORD_ARGS", Work.File("args.txt").c_str(), 1);
  int entries = 0, chosen = -1;
  // Only stores the action; it runs when the wizard appears during the delete below. The locals it
  // refers to are still alive then.
  updtest::WhenShown([&](TfrmUpdMain* f) {
    entries = f->cbDownServer->Items()->Count();
    chosen = f->cbDownServer->ItemIndex();
    fttest::ClickAt(f->BtnNext, 10, 10);
  });
  // The download lands in a folder of the test instead of beside the test
  // program; the rest is the manager's own.
  SysLogin->OnRunPendingUpdate = [this] {
    // Called from within the delete, while SysLogin still points to the manager, so its pending
    // update can still be read. Only the download folder is replaced.
    TPendingUpdate p = SysLogin->PendingUpdate();
    p.UpdateFolder = FromSysPath(Work.File("Fotarin/Update"));
    RunUpdateWizard(p);
  };
  // This is the step that runs the wizard. The pointer is cleared afterwards so that TearDown does
  // not delete it twice.
  delete SysLogin;
  SysLogin = nullptr;
  fs::current_path(saved);
  EXPECT_EQ(entries, 6);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(Recorded(), "/SILENT\n/DIR=" + Work.File("Fotarin") + "\ncwd=" + Work.File("Fotarin") + "\n");
}

TEST_F(UpdateRoadTest, SkippedBuildSaysNothingAndFailedChecksAreTriedTwiceMore) {
  ASSERT_TRUE(Standin.SetUpdate({{"newest", "1"}, {"lastver", "09020101"}, {"line", "a|/update/x"}}));
  AppConfig.WriteStringIn("Login", "SkipUpdateBuild", "09020101");
  SysLogin->CheckUpdate(false);
  // Silence can only be shown by waiting: first until the request has arrived, then half a second
  // longer, in which a late notice or a second check would turn up.
  PumpJabberMessages([&] { return Count(Standin.Requests(), "check_update") >= 1; }, 10000);
  PumpJabberMessages(nullptr, 500);
  EXPECT_TRUE(Host.Calls.empty()) << testing::PrintToString(Host.Calls);
  EXPECT_EQ(Count(Standin.Requests(), "check_update"), 1u) << "a skipped build is not asked again";
  EXPECT_FALSE(SysLogin->UpdatePending);

  // Two failures, then the offer: three requests, one notice.
  AppConfig.DeleteKeyIn(u"Login", u"SkipUpdateBuild");
  // Empties the request list, so the counts below start at zero. The offer set at the start of the
  // test is still served.
  ASSERT_TRUE(Standin.Clear());
  ASSERT_TRUE(Standin.Fault("sys.sys.check_update", "500", 2));
  Host.UpdateAnswer = false;
  SysLogin->CheckUpdate(false);
  ASSERT_TRUE(Offered());
  // Two answers with status 500 and then the real one make three requests.
  EXPECT_EQ(Count(Standin.Requests(), "check_update"), 3u);
  EXPECT_EQ(SysLogin->UpdateCheckRetries, 0u) << "a reply resets the count";
  EXPECT_FALSE(SysLogin->UpdatePending) << "the user chose later";

  // Three failures in a row: the first and two retries, then silence.
  ASSERT_TRUE(Standin.Clear());
  ASSERT_TRUE(Standin.Fault("sys.sys.check_update", "500", 3));
  // Removes the notice of the previous part, which would otherwise break the check for silence.
  Host.Calls.clear();
  SysLogin->CheckUpdate(false);
  PumpJabberMessages([&] { return Count(Standin.Requests(), "check_update") >= 3; }, 10000);
  PumpJabberMessages(nullptr, 500);
  EXPECT_EQ(Count(Standin.Requests(), "check_update"), 3u);
  EXPECT_TRUE(Host.Calls.empty()) << "automatic failures say nothing";
}

}  // namespace
