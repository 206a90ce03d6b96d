// The settings, password and upgrade dialogs against real servers: the
// service stand-in and prosody started once for the test program, a user
// of each test's own signed in through the whole login road, the dialogs on
// the headless screen, their message boxes recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "JabberCore/JabberSession.h"
#include "JabberCore/JabberSysCfg.h"
#include "Pub/HttpThreadPool.h"
#include "Pub/IniFunc.h"
#include "Pub/XMLParserInterface.h"
#include "app/login/SysLogin.h"
#include "tests/JabberCore/AppLoop.h"
#include "tests/app/login/LoginServers.h"
#include "tests/app/login/RecordingHost.h"
#include "tests/platform/vcl/VclTestEnvironment.h"

namespace settingstest {

class SettingsPeers : public logintest::LoginServers {
protected:
  static inline int Serial = 0;

  void SetUp() override {
    LoginServers::SetUp();
    if (Stopped()) return;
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
    LoginServers::TearDown();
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

  std::string File = Dir.File("Fotarin.ini");
  TRecordingHost Host;
  std::vector<std::string> Received;
};

}  // namespace settingstest
