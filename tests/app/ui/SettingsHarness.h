// The settings, password and upgrade dialogs against real servers: the
// service stand-in and prosody started once for the test program, a user
// of each test's own signed in through the whole login road, the dialogs on
// the headless screen, their message boxes recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "JabberCore/JabberSession.h"
#include "JabberCore/JabberSysCfg.h"
#include "Pub/HttpThreadPool.h"
#include "Pub/IniFunc.h"
#include "Pub/SSLInterface.h"
#include "Pub/XMLParserInterface.h"
#include "app/login/SysLogin.h"
#include "tests/JabberCore/AppLoop.h"
#include "tests/app/login/RecordingHost.h"
#include "tests/peers/Require.h"
#include "tests/peers/ServiceStandin.h"
#include "tests/peers/xmpp/Prosody.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

namespace settingstest {

class SettingsPeers : public ::testing::Test {
protected:
  static inline std::unique_ptr<fotpeers::TestCA> CA;
  static inline std::unique_ptr<fotpeers::Prosody> Chat;
  static inline std::unique_ptr<fotpeers::ServiceStandin> Service;
  static inline std::string Failure;
  static inline int Serial = 0;

  static void SetUpTestSuite() {
    if (!fotpeers::MissingPrograms({"prosody", "prosodyctl", "python3"}).empty()) return;
    CA = std::make_unique<fotpeers::TestCA>();
    Chat = std::make_unique<fotpeers::Prosody>();
    if (!Chat->Prepare("localhost", CA->Make("xmpp", {"localhost", "127.0.0.1"}))) {
      Failure = "prosody: the config could not be written";
      return;
    }
    SetSSLExtraCAFile(CA->CAFile());
    if (!Chat->Start()) {
      Failure = "prosody is installed but did not start:\n" + Chat->Log() + "\n" + Chat->ServerLog();
      return;
    }
    Service = std::make_unique<fotpeers::ServiceStandin>();
    fotpeers::StandinOptions o;
    o.Domain = "localhost";
    o.JabberPort = std::to_string(Chat->Port());
    o.ProsodyctlConfig = Chat->ConfigFile();
    if (!Service->Start(o)) Failure = "the service stand-in did not start:\n" + Service->Log();
  }
  static void TearDownTestSuite() {
    Service.reset();
    Chat.reset();
    CA.reset();
  }

  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("prosody", "prosodyctl", "python3");
    ASSERT_TRUE(Failure.empty()) << Failure;
    ASSERT_TRUE(Service && Service->Clear());
    setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    setenv("FOTARIN_MACHINE_ROOT", Dir.File("machine").c_str(), 1);
    Application->SetTerminated(false);
    fotpeers::WriteFile(File, "[Server]\nApiHost=" + Service->HostPort() + "\nAdminHost=" + Service->HostPort() +
                                  "\nClientHost=" + Service->HostPort() + "\nWebHost=" + Service->HostPort() + "\n");
    AppConfig.Init(FromSysPath(File), u"Settings");
    GetHttpThreadPool()->ClientTimeout = 1500;
    ClearRecordedMessageBoxes();
  }
  void TearDown() override {
    SignOut();
    ShellHost = nullptr;
    FreeHttpThreadPool();
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("FOTARIN_MACHINE_ROOT");
    ClearRecordedMessageBoxes();
  }

  // A new account of this test (web and chat), signed in through the whole
  // road; false with the reason recorded when the login did not end logged in.
  bool SignIn(std::string& User, const std::string& Password = "secret-1") {
    User = "u" + std::to_string(getpid()) + "x" + std::to_string(++Serial);
    if (!Service->AddUser(User, Password, 0, true)) return false;
    SignOut();
    ShellHost = &Host;
    SysLogin = new TSysLogin();
    SysLogin->SetUserId(User);
    SysLogin->SetPassword(Utf8ToWide(Password));
    Received.clear();
    SysLogin->GetHttpGet()->OnTrace = [this](const char* Direction, const AnsiString& Url, const AnsiString&) {
      if (std::string(Direction) == "Recv") Received.push_back(Url);
    };
    SysLogin->StartLogin();
    SysLogin->WaitLogin();
    if (!SysLogin->IsLoggedIn() || !JabberSession || !JabberSession->IsConnected()) return false;
    // the settings arrive after the chat stage
    return PumpJabberMessages([] { return SysCfg && SysCfg->Loaded(); }, 10000);
  }
  void SignOut() {
    delete SysLogin;
    SysLogin = nullptr;
    Application->SetTerminated(false);
  }

  // Runs the messages until Done holds (at most Ms of real time).
  static bool WaitFor(const std::function<bool()>& Done, uint32_t Ms = 8000) { return PumpJabberMessages(Done, Ms); }
  // The texts of the boxes shown since the last call.
  static std::vector<WideString> TakeBoxes() {
    std::vector<WideString> out;
    for (const auto& b : RecordedMessageBoxes()) out.push_back(b.Text);
    ClearRecordedMessageBoxes();
    return out;
  }
  // Waits for the next box; its text (empty when none came).
  static WideString NextBox(uint32_t Ms = 8000) {
    WaitFor([] { return !RecordedMessageBoxes().empty(); }, Ms);
    auto boxes = RecordedMessageBoxes();
    ClearRecordedMessageBoxes();
    return boxes.empty() ? WideString() : boxes.front().Text;
  }
  // Waits until an XML reply from an address holding Entry was handed to
  // its completion (which ran by then).
  bool WaitReceived(const std::string& Entry, uint32_t Ms = 8000) {
    return WaitFor(
        [&] {
          for (const auto& u : Received)
            if (u.find(Entry) != std::string::npos) return true;
          return false;
        },
        Ms);
  }
  // The request log entries whose address holds Entry.
  std::vector<std::pair<std::string, std::string>> Requests(const std::string& Entry) {
    std::vector<std::pair<std::string, std::string>> out;
    auto doc = ParseXMLString(Service->Requests());
    if (!doc) return out;
    for (TXMLTag* r : *doc->ChildTags()) {
      std::string url = WideToUtf8(r->GetAttribute(u"url"));
      if (url.find(Entry) != std::string::npos) out.emplace_back(url, WideToUtf8(r->GetBasicText(u"xml")));
    }
    return out;
  }

  fotpeers::TempDir Dir;
  std::string File = Dir.File("Fotarin.ini");
  TRecordingHost Host;
  std::vector<std::string> Received;
};

}  // namespace settingstest
