// The servers of the whole login road, started once for a test suite: a test
// CA the client trusts, prosody with a certificate of it for "localhost", and
// the service stand-in whose chat accounts are that prosody's.  Fixtures that
// sign in against real servers derive from it; each test gets an empty
// stand-in and a settings and machine folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "Pub/SSLInterface.h"
#include "tests/peers/Require.h"
#include "tests/peers/ServiceStandin.h"
#include "tests/peers/xmpp/Prosody.h"

namespace logintest {

class LoginServers : public ::testing::Test {
protected:
  static inline std::unique_ptr<fotpeers::TestCA> CA;
  static inline std::unique_ptr<fotpeers::Prosody> Chat;
  static inline std::unique_ptr<fotpeers::ServiceStandin> Service;
  // Why the servers are not there, when they are installed but failed.
  static inline std::string Failure;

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

  // A derived SetUp calls this first and returns when the test was skipped
  // or failed by it.
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("prosody", "prosodyctl", "python3");
    ASSERT_TRUE(Failure.empty()) << Failure;
    ASSERT_TRUE(Service && Service->Clear());
    setenv("XDG_CONFIG_HOME", Dir.File("config").c_str(), 1);
    setenv("FOTARIN_MACHINE_ROOT", Dir.File("machine").c_str(), 1);
  }
  static bool Stopped() { return IsSkipped() || HasFatalFailure(); }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("FOTARIN_MACHINE_ROOT");
  }

  fotpeers::TempDir Dir;
};

}  // namespace logintest
