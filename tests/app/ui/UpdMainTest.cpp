/*
 * Drives the update wizard in two ways: the form alone, with its download lines, button states and
 * proxy dialog, and then whole runs through RunUpdateWizard against a local server. The wizard and
 * the proxy dialog block their caller, so each test stores its clicks first, lets them run from
 * inside the modal loop and checks the results after the call returns. In the whole runs the
 * served installer is a small program that records its arguments and folder, so a record file
 * shows that it was started.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/login/ProxyConfig.h"
#include "app/ui/UpdMain.h"
#include "tests/FTControl/controls/ControlKit.h"
#include "tests/app/ui/TestKey.h"
#include "tests/app/ui/WizardKit.h"
#include "tests/peers/ServiceStandin.h"

namespace fs = std::filesystem;
using namespace fotpeers;
using fttest::ClickAt;
using fttest::Pump;

namespace {

// Serves messages until Done or five seconds of real time (a download runs
// on a real socket).
template <class F>
bool PumpUntil(F Done) {
  // 500 rounds of up to 10 ms make the five seconds. CheckSynchronize runs the calls that the
  // download thread hands to the main thread, without which the wizard would never see progress.
  // Done is asked once more at the end, so it must bear repeated calls.
  for (int i = 0; i < 500 && !Done(); ++i) {
    Application->ProcessMessages();
    CheckSynchronize(10);
  }
  return Done();
}

TEST(UpdateWizard, LinesAndButtons) {
  auto* f = new TfrmUpdMain(Application);
  // Two lines named, six entries: the rest stay, empty.
  f->SetLines({u"电信", u"网通", u"", u"", u"", u""}, 9, {u"http://a/1", u"http://a/2", u"", u"", u"", u""});
  EXPECT_EQ(f->cbDownServer->Items()->Count(), 6);
  EXPECT_EQ(f->cbDownServer->ItemIndex(), 0) << "an index beyond the entries picks the first";
  EXPECT_EQ(f->LineUrls.size(), 6u);
  // Next is dead while a download runs (3) and after an error (4), where only the way back is
  // open; in the last state (5) it turns into the finish button.
  struct {
    int State;
    bool Pre, Next;
    const char16_t* NextCaption;
  } states[] = {
      {0, false, true, u"下一步(&N)"},
      {3, false, false, u"下一步(&N)"},
      {4, true, false, u"下一步(&N)"},
      {5, false, true, u"完成"},
  };
  for (const auto& s : states) {
    f->State = s.State;
    f->UpdateButtons();
    EXPECT_EQ(f->BtnPre->Enabled(), s.Pre) << s.State;
    EXPECT_EQ(f->BtnNext->Enabled(), s.Next) << s.State;
    EXPECT_EQ(f->BtnNext->Caption(), s.NextCaption) << s.State;
  }
  delete f;

  f = new TfrmUpdMain(Application);
  // A switch may start with / or -, and each N switch takes the word after it as a line's name,
  // with or without a number. The unknown -x adds no entry, and /t 1 picks index 1, the second
  // line.
  f->LinesFromParams({u"/N", u"主线路", u"-x", u"-N2", u"备用", u"/t", u"1"});
  ASSERT_EQ(f->cbDownServer->Items()->Count(), 2);
  EXPECT_EQ(f->cbDownServer->Items()->Strings(1), u"备用");
  EXPECT_EQ(f->cbDownServer->ItemIndex(), 1);
  delete f;
}

// Without a handler of the program's the button edits the wizard's own
// proxy in the proxy dialog; Cancel keeps it.
TEST(UpdateWizard, SetupButtonEditsTheDownloadProxy) {
  auto* f = new TfrmUpdMain(Application);
  f->Proxy.Kind = 1;
  f->Proxy.Host = "proxy.example";
  f->Proxy.Port = "3128";
  f->Show();
  Pump();
  // The order counts: the OK round stores the new host, and the Cancel round expects the dialog to
  // open with it.
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok);
    // Static because the timer callback cannot capture.
    static std::function<void()> act;
    WideString shownHost;
    bool desktopShown = true;
    act = [&] {
      auto* d = dynamic_cast<TfrmProxyConfig*>(Screen->ActiveForm());
      ASSERT_NE(d, nullptr);
      shownHost = d->edProxyHost->Text();
      desktopShown = d->chbUseIEProxy->Visible();
      d->cbProxyType->SetItemIndex(2);
      // The test calls the change handler itself after setting the index in code, so the dialog
      // follows the new type.
      d->cbProxyTypeChange(d->cbProxyType);
      d->edProxyHost->SetText(u"socks.example");
      ClickAt(ok ? d->btnOk : d->btnCancel, 10, 10);
    };
    SetTimer(nullptr, 0, 1, [](HWND, UINT, UINT_PTR Id, DWORD) {
      KillTimer(nullptr, Id);
      if (act) act();
    });
    ClickAt(f->BtnSetup, 10, 10);
    // The action refers to locals of this round, so it is dropped before they go.
    act = nullptr;
    EXPECT_EQ(shownHost, ok ? u"proxy.example" : u"socks.example");
    EXPECT_FALSE(desktopShown) << "the download has no desktop-proxy setting";
    EXPECT_EQ(f->Proxy.Kind, 2);
    EXPECT_EQ(f->Proxy.Host, "socks.example");
    // The test types no port; 1080 replaces 3128 through the change of type alone.
    EXPECT_EQ(f->Proxy.Port, "1080");
  }
  delete f;
}

// Sets up a server, a program folder and a pending update that the tests pass to RunUpdateWizard.
// No signature is put on the server here, so each test decides whether the installer counts as
// signed.
class UpdateWizardRun : public ::testing::Test {
protected:
  void SetUp() override {
    StandinOptions o;
    o.SeedDemo = false;
    ASSERT_TRUE(Standin.Start(o)) << Standin.Log();
    Installer = ReadFile(std::string(FOT_BIN_DIR) + "/fotrecordargs");
    ASSERT_TRUE(Standin.PutUpdateFile("FotarinSetup.exe", Installer));
    Update.LineNames = {u"线路一", u"线路二", u"", u"", u"", u""};
    Update.LineUrls = {FromSysPath(Standin.Url("/update/missing.exe")),
                       FromSysPath(Standin.Url("/update/FotarinSetup.exe")), u"", u"", u"", u""};
    // The index starts at 0, so this is the second address. The first names a file that was never
    // put on the server, and a successful run therefore shows that the chosen line was used.
    Update.Line = 1;
    Update.UpdateKey = Key.PublicHex();
    Update.Folder = FromSysPath(Work.File("Fotarin"));
    Update.UpdateFolder = FromSysPath(Work.File("Fotarin/Update"));
    fs::create_directory(Work.File("Fotarin"));
    // The started installer inherits this variable and learns from it where to write its record.
    setenv("FOT_RECORD_ARGS", Work.File("args.txt").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("FOT_RECORD_ARGS");
    // The stored action may refer to locals of the finished test.
    updtest::Act() = nullptr;
    Pump();
    // Ending the wizard posts a quit message; without the reset the next test would start with an
    // application already marked as terminated.
    Application->SetTerminated(false);
  }
  std::string Recorded() { return updtest::Recorded(Work.File("args.txt")); }

  ServiceStandin Standin;
  TempDir Work;
  TestKey Key;
  std::string Installer;
  TPendingUpdate Update;
};

TEST_F(UpdateWizardRun, SignedInstallerIsStartedSilentlyIntoTheProgramFolder) {
  // The signature covers the exact bytes served and matches the public key in Update.
  ASSERT_TRUE(Standin.PutUpdateFile("FotarinSetup.exe.sig", Key.Sign(Installer)));
  int stateAfterNext = -1;
  updtest::WhenShown([&](TfrmUpdMain* f) {
    EXPECT_EQ(f->cbDownServer->ItemIndex(), 1);
    ClickAt(f->BtnNext, 10, 10);
    stateAfterNext = f->State;
  });
  EXPECT_TRUE(RunUpdateWizard(Update));
  EXPECT_EQ(stateAfterNext, 3);
  Application->ProcessMessages();  // the quit message the wizard's end posted
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(Recorded(), "/SILENT\n/DIR=" + Work.File("Fotarin") + "\ncwd=" + Work.File("Fotarin") + "\n");
}

// With no .sig file on the server the download ends in state 4. The test then goes back to state 0
// and cancels, because RunUpdateWizard returns only once the wizard is closed.
TEST_F(UpdateWizardRun, UnsignedInstallerShowsTheErrorAndStartsNothing) {
  WideString error;
  bool backEnabled = false;
  int stateAfterBack = -1;
  updtest::WhenShown([&](TfrmUpdMain* f) {
    ClickAt(f->BtnNext, 10, 10);
    EXPECT_TRUE(PumpUntil([&] { return f->State == 4; }));
    error = f->LblErrMsg->Caption();
    backEnabled = f->BtnPre->Enabled();
    ClickAt(f->BtnPre, 10, 10);
    stateAfterBack = f->State;
    ClickAt(f->BtnCancel, 10, 10);
  });
  EXPECT_FALSE(RunUpdateWizard(Update));
  EXPECT_EQ(error, u"更新错误。");
  EXPECT_TRUE(backEnabled);
  EXPECT_EQ(stateAfterBack, 0);
  EXPECT_FALSE(fs::exists(Work.File("Fotarin/Update/FotarinSetup.exe")));
  EXPECT_FALSE(fs::exists(Work.File("args.txt")));
  Application->ProcessMessages();  // the quit message the wizard's end posted
  EXPECT_TRUE(Application->Terminated());
}

TEST_F(UpdateWizardRun, CancelDuringTheDownloadStopsItAndStartsNothing) {
  std::string big(512 * 1024, 'i');
  ASSERT_TRUE(Standin.PutUpdateFile("FotarinSetup.exe", big));
  // The signature is valid, so the cancel is the only reason for nothing to be installed.
  ASSERT_TRUE(Standin.PutUpdateFile("FotarinSetup.exe.sig", Key.Sign(big)));
  ASSERT_TRUE(Standin.Fault("update", "slow", 1, "5"));
  int progress = -1;
  updtest::WhenShown([&](TfrmUpdMain* f) {
    ClickAt(f->BtnNext, 10, 10);
    // Waiting for the first progress makes sure that the cancel lands inside the download and not
    // before it.
    EXPECT_TRUE(PumpUntil([&] { return f->PBFile->Position() > 0; }));
    progress = f->PBFile->Position();
    ClickAt(f->BtnCancel, 10, 10);
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(RunUpdateWizard(Update));
  // A bound on the whole run, so a cancel that waited for a very slow transfer would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_GT(progress, 0);
  EXPECT_LT(progress, 100);
  EXPECT_FALSE(fs::exists(Work.File("Fotarin/Update/FotarinSetup.exe")));
  EXPECT_FALSE(fs::exists(Work.File("args.txt")));
}

}  // namespace
