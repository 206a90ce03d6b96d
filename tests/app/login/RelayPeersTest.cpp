// The relay stage against the relay server stand-in, with the real netrelay
// library loaded from the program's folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <set>
#include <string>

#include "Pub/CommLibrary.h"
#include "Pub/IniFunc.h"
#include "Pub/XMLParserInterface.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/Clock.h"
#include "tests/JabberCore/AppLoop.h"
#include "tests/app/login/RecordingHost.h"
#include "tests/peers/Require.h"
#include "tests/peers/ServiceStandin.h"

namespace {

// One command line to the relay server's script port; its answer lines.
std::vector<std::string> Script(int Port, const std::string& Line) {
  // Stays empty both when the connection fails and when the answer has no line before its closing
  // dot; Count turns that into -1.
  std::vector<std::string> out;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(Port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return out;
  }
  std::string l = Line + "\n", got;
  (void)!write(fd, l.data(), l.size());
  char buf[4096];
  // The answer ends with a line holding a single dot, either after other lines or as the whole
  // answer. A read may stop in the middle of it, as in "3\n." and then "\n", so the search covers
  // everything received so far.
  while (got.find("\n.\n") == std::string::npos && got != ".\n") {
    ssize_t n = read(fd, buf, sizeof buf);
    // A closed connection or an error ends the reading, and the complete lines received until then
    // are still returned.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t p = 0;
  while (p < got.size()) {
    size_t e = got.find('\n', p);
    if (e == std::string::npos) break;
    std::string line = got.substr(p, e - p);
    p = e + 1;
    if (line == ".") break;
    out.push_back(line);
  }
  return out;
}

class RelayPeers : public ::testing::Test {
protected:
  void SetUp() override {
    FOT_REQUIRE_PROGRAMS("python3");
    // The account carries the name and password the manager gets below; 11 is the number that the
    // "reset 11" command uses later.
    ASSERT_TRUE(Relay.Start("relayserver.py", {"--resend-ms", "100", "--account", "road:road-pw:11"})) << Relay.Log();
    fotpeers::StandinOptions o;
    o.SeedDemo = false;
    ASSERT_TRUE(Service.Start(o)) << Service.Log();
    // Time-outs shrink to a tenth, so that a start the server never answers fails well within
    // WaitFor's limit. TearDown sets the scale back to 1.0.
    SetTimeoutScale(0.1);
    EnsureApplication();
    Application->SetTerminated(false);
    // Both peers must be running by now, since the file names the ports they got.
    fotpeers::WriteFile(File, "[Server]\nZNSHost=127.0.0.1\nZNSPort=" + std::to_string(Relay.Port()) +
                                  "\nApiHost=" + Service.HostPort() + "\nAdminHost=" + Service.HostPort() + "\n");
    AppConfig.Init(FromSysPath(File), u"Settings");
    ShellHost = &Host;
    SysLogin = new TSysLogin();
    SysLogin->SetUserId("road");
    SysLogin->SetPassword(u"road-pw");
    SysLogin->OnLoginResult = [this](int Stage, int Code) { Results.emplace_back(Stage, Code); };
  }
  void TearDown() override {
    // The manager goes first, while Host and the Results that its callback writes to still exist.
    delete SysLogin;
    SysLogin = nullptr;
    ShellHost = nullptr;
    Application->SetTerminated(false);
    FreeHttpThreadPool();
    SetTimeoutScale(1.0);
  }
  bool WaitFor(const std::function<bool()>& Done) { return PumpJabberMessages(Done, 15000); }
  int Count(int Code) {
    auto l = Script(Relay.Port(), "count " + std::to_string(Code));
    // -1 keeps a server that gave no answer apart from a true count of 0, which one test expects.
    return l.empty() ? -1 : std::stoi(l[0]);
  }
  // The client addresses the server heard a code from (a resent packet counts once).
  std::set<std::string> Senders(int Code) {
    std::set<std::string> out;
    // The space after the number keeps code=1 from matching code=11. From "recv A code=1 ..." the
    // loop takes A, the text between position 5 and the next space.
    std::string tag = " code=" + std::to_string(Code) + " ";
    for (auto& l : Script(Relay.Port(), "log"))
      if (l.rfind("recv ", 0) == 0 && l.find(tag) != std::string::npos) out.insert(l.substr(5, l.find(' ', 5) - 5));
    return out;
  }

  fotpeers::PythonPeer Relay;
  fotpeers::ServiceStandin Service;
  fotpeers::TempDir Dir;
  // Initialised from Dir, so it has to be declared after it.
  std::string File = Dir.File("Fotarin.ini");
  TRecordingHost Host;
  std::vector<std::pair<int, int>> Results;
};

}  // namespace

TEST_F(RelayPeers, ConnectsResetsAndSaysGoodbyeOnLogout) {
  // A second start waits for the first. When the first got through before the
  // second began (a loaded machine), its session was stopped with a goodbye and
  // its result may come first; the last result is always the second's.
  SysLogin->StartRelay();
  SysLogin->StartRelay();
  ASSERT_TRUE(WaitFor([&] { return !SysLogin->RelayStarting && !Results.empty(); })) << Relay.Log();
  EXPECT_LE(Results.size(), 2u);
  for (auto& r : Results) EXPECT_EQ(r, std::make_pair(2, 0));
  EXPECT_TRUE(SysLogin->StageFlags & sfRelay);
  EXPECT_TRUE(RelayRunning);
  // This is 0 or 1, depending on whether the first start got through before the second, so the
  // checks below compare against it and not against a fixed number.
  int goodbyes = Count(60015);
  // the server's reset reaches the manager from netrelay's thread
  Script(Relay.Port(), "reset 11");
  EXPECT_TRUE(WaitFor([&] { return !(SysLogin->StageFlags & sfRelay); }));
  // The reset cleared the stage flag, yet the session is still owed its goodbye: the logout must
  // send exactly one more.
  SysLogin->Logout(false);
  EXPECT_TRUE(WaitFor([&] { return !RelayRunning && Count(60015) > goodbyes; })) << Relay.Log();
  EXPECT_EQ(Count(60015), goodbyes + 1);
}

TEST_F(RelayPeers, ALogoutDuringTheStartStillEndsTheRelaySession) {
  // Every login the server saw is followed by a goodbye, and nothing runs on.
  for (int round = 0; round < 3; ++round) {
    SysLogin->StartRelay();
    // The rounds wait 0, 20 and 40 ms, so the logout meets the start at different points.
    if (round) usleep(static_cast<useconds_t>(round) * 20000);
    SysLogin->Logout(false);
    ASSERT_TRUE(WaitFor([&] { return !RelayRunning && !SysLogin->RelayStarting; }));
  }
  // Keeps handling messages for a while, so that a start finishing late would show up as a running
  // relay.
  DelayWithMessages(300);
  EXPECT_FALSE(RelayRunning);
  // Compares the addresses that sent a login (code 1) with those that sent a goodbye (60015).
  // Plain packet counts could differ through resends.
  EXPECT_TRUE(WaitFor([&] { return Senders(60015) == Senders(1); }))
      << Senders(1).size() << " sessions, " << Senders(60015).size() << " goodbyes";
}

TEST_F(RelayPeers, ARestartSaysGoodbyeToTheRunningSession) {
  for (int round = 1; round <= 3; ++round) {
    SysLogin->StartRelay();
    ASSERT_TRUE(WaitFor([&] { return Results.size() == static_cast<size_t>(round); }));
    EXPECT_EQ(Results.back(), std::make_pair(2, 0));
  }
  // Three starts make three sessions. The second and third start each end the one before, and the
  // last still runs, which leaves two goodbyes.
  EXPECT_TRUE(WaitFor([&] { return Count(60015) == 2; })) << Count(60015) << " goodbyes";
}

TEST_F(RelayPeers, AfterAFatalErrorThereIsNoGoodbye) {
  SysLogin->StartRelay();
  ASSERT_TRUE(WaitFor([&] { return !Results.empty(); }));
  ASSERT_EQ(Results[0], std::make_pair(2, 0));
  // The other tests log out with false; true is the ending after a fatal error, which drops the
  // session silently.
  SysLogin->Logout(true);
  EXPECT_TRUE(WaitFor([&] { return !RelayRunning; }));
  SysLogin->StartRelay();  // waits for the release thread
  ASSERT_TRUE(WaitFor([&] { return Results.size() == 2; }));
  // The second start has waited for the first session's release, so a goodbye from that release
  // would have been sent before this count.
  EXPECT_EQ(Count(60015), 0);
}

TEST_F(RelayPeers, ATimedOutStartIsLogged) {
  // The server no longer answers code 1, the login, so the start runs into its time-out and
  // reports -1.
  Script(Relay.Port(), "silence 1");
  SysLogin->StartRelay();
  ASSERT_TRUE(WaitFor([&] { return !Results.empty(); }));
  EXPECT_EQ(Results[0], std::make_pair(2, -1));
  EXPECT_FALSE(SysLogin->StageFlags & sfRelay);
  std::string logs;
  EXPECT_TRUE(WaitFor([&] {
    // The report arrives some time after the result, so the request list is fetched again at each
    // check. The last copy stays in logs for the comparison below.
    logs = Service.Requests();
    return logs.find("server_logs.php") != std::string::npos;
  }));
  EXPECT_NE(logs.find("server_type=1&amp;module_type=101&amp;submod_type=1"), std::string::npos) << logs;
}
