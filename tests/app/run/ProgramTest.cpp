// The real program on an Xvfb with its peers, driven by xdotool and window
// names: logins, the ends of a session (signal, caption menu, another
// client), a second instance, guest mode, links on the command line and
// the automation object.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>

#include "tests/app/run/ProgramFixture.h"

namespace {

bool ExitedWith0(int Status) { return Status >= 0 && WIFEXITED(Status) && WEXITSTATUS(Status) == 0; }

TEST_F(ProgramTest, LoginReachesTheMainWindowAndSigtermLogsOutAndSavesTheWindow) {
  ASSERT_TRUE(Start());
  std::string main = LogIn("demo123");
  ASSERT_FALSE(main.empty()) << P.Log();
  EXPECT_TRUE(fotrun::Screenshot(Display(), Shot("main")));
  // The web login, then the album controller's list of the demo user's
  // albums.
  EXPECT_EQ(Requests("login_action"), 1);
  ASSERT_TRUE(WaitRequests("category_album", 1)) << Peers.Service.Requests();
  EXPECT_NE(Peers.Service.Requests().find("method=category_album&amp;rt=xml&amp;userid=demo\""), std::string::npos)
      << Peers.Service.Requests();
  EXPECT_EQ(Requests("logout_client"), 0);

  const int status = Terminate(P);
  ASSERT_NE(status, -1) << P.Log();
  EXPECT_TRUE(ExitedWith0(status)) << status << "\n" << P.Log();
  EXPECT_EQ(Requests("logout_client"), 1) << Peers.Service.Requests();
  std::string ini = Tree.ReadSettings();
  EXPECT_NE(ini.find("[MainForm]"), std::string::npos) << ini;
  EXPECT_NE(ini.find("WindowState=2"), std::string::npos) << "the first start is maximized\n" << ini;
  EXPECT_FALSE(P.GroupAlive()) << "a process of the program is left";
  EXPECT_TRUE(fotrun::Windows(Display(), MainName, false).empty()) << "a window of the program is left";
}

TEST_F(ProgramTest, WrongPasswordKeepsTheDialogWithTheFocusInThePassword) {
  ASSERT_TRUE(Start());
  std::string dialog = WaitDialog();
  ASSERT_FALSE(dialog.empty()) << P.Log();
  fotrun::TypeText(Display(), dialog, "wrong1", true);
  // The refusal comes as a box over the dialog.
  std::string box = WaitBox();
  ASSERT_FALSE(box.empty()) << P.Log();
  EXPECT_TRUE(fotrun::Screenshot(Display(), Shot("wrong_password")));
  EXPECT_EQ(Requests("login_action"), 1);
  ASSERT_TRUE(CloseBox(box));
  // Back in the enabled dialog with the focus in the password box: the
  // wrong text erased and the right one typed there logs in.
  ASSERT_FALSE(fotrun::Windows(Display(), DialogName).empty());
  fotrun::Xdo(Display(), {"windowfocus", "--sync", dialog});
  fotrun::Xdo(Display(), {"key", "--delay", "20", "BackSpace", "BackSpace", "BackSpace", "BackSpace", "BackSpace",
                          "BackSpace", "BackSpace", "BackSpace"});
  fotrun::TypeText(Display(), dialog, "demo123", true);
  EXPECT_FALSE(WaitMain().empty()) << P.Log();
  EXPECT_EQ(Requests("login_action"), 2);
}

TEST_F(ProgramTest, ALinkAsFirstParameterOpensAfterTheFirstLoginOnly) {
  // "pastepix" asks for the Stickwise window, which says it is not built
  // yet in a box.  The link opens right after the login, before any
  // message loop runs the main window's timer, whose first tick asks for
  // the system messages: once they were asked for, a link that opened
  // nothing has shown no box.
  struct Case {
    const char* Arg;
    bool Opens;
  } cases[] = {{"FTL://demo/pastepix", true}, {"ftl:/demo/pastepix", false}, {"-StartPanel", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arg);
    ASSERT_TRUE(Peers.Service.Clear());
    fotrun::TProgram p;
    ASSERT_TRUE(Start(p, {c.Arg}));
    std::string dialog = WaitDialog();
    ASSERT_FALSE(dialog.empty()) << p.Log();
    fotrun::TypeText(Display(), dialog, "demo123", true);
    if (c.Opens) {
      // The box comes before the main window shows.
      std::string box = WaitBox();
      ASSERT_FALSE(box.empty()) << fotrun::DescribeWindows(Display()) << p.Log();
      EXPECT_TRUE(fotrun::Screenshot(Display(), Shot("link_not_built")));
      ASSERT_TRUE(CloseBox(box));
    }
    ASSERT_FALSE(WaitMain().empty()) << fotrun::DescribeWindows(Display()) << p.Log();
    ASSERT_TRUE(WaitRequests("broadcast_list", 1)) << p.Log();
    EXPECT_EQ(BoxShown(), false);
    EXPECT_EQ(p.Log().find("WebCallBack, LumId=demo, FuncName=pastepix") != std::string::npos, c.Opens) << p.Log();
    EXPECT_TRUE(ExitedWith0(Terminate(p))) << p.Log();
  }
}

TEST_F(ProgramTest, TheCaptionMenuSwitchesToASecondAccountAndExits) {
  ASSERT_TRUE(Start());
  std::string main = LogIn("demo123");
  ASSERT_FALSE(main.empty()) << P.Log();
  // "切换用户" is the item before the last: the web session ends and the
  // dialog comes back.
  ASSERT_TRUE(CaptionMenu(main, {"Up", "Up"})) << fotrun::DescribeWindows(Display());
  EXPECT_TRUE(fotrun::Screenshot(Display(), Shot("caption_menu")));
  fotrun::Xdo(Display(), {"key", "Return"});
  std::string dialog = WaitDialog();
  ASSERT_FALSE(dialog.empty()) << fotrun::DescribeWindows(Display()) << P.Log();
  EXPECT_TRUE(fotrun::WaitGone(Display(), [&](const fotrun::TXWindow& W) { return W.Id == main; },
                               fotrun::Scaled(10000)));
  EXPECT_TRUE(WaitRequests("logout_client", 1)) << Peers.Service.Requests();
  // The second account typed over the first (the user box at 100, 100,
  // 170 x 21 of the client area; the password box 32 pixels below it).
  fotrun::ClickClient(Display(), dialog, 185, 110);
  fotrun::Xdo(Display(), {"key", "End"});
  fotrun::Xdo(Display(), {"key", "--repeat", "24", "--delay", "10", "BackSpace"});
  fotrun::Xdo(Display(), {"type", "--delay", "20", "friend@fotarin.test"});
  fotrun::ClickClient(Display(), dialog, 185, 142);
  fotrun::TypeText(Display(), dialog, "friend123", true);
  main = WaitMain();
  ASSERT_FALSE(main.empty()) << fotrun::DescribeWindows(Display()) << P.Log();
  const std::string asked = Peers.Service.Requests();
  EXPECT_EQ(Requests("login_action"), 2);
  EXPECT_NE(asked.find("&lt;userid&gt;friend@fotarin.test&lt;/userid&gt;"), std::string::npos) << asked;
  // "退出", the last item, ends the program as SIGTERM does.
  ASSERT_TRUE(CaptionMenu(main, {"Up", "Return"})) << fotrun::DescribeWindows(Display());
  int status = 0;
  ASSERT_TRUE(P.WaitExit(fotrun::Scaled(20000), status)) << P.Log();
  EXPECT_TRUE(ExitedWith0(status)) << status << "\n" << P.Log();
  EXPECT_EQ(Requests("logout_client"), 2) << Peers.Service.Requests();
  EXPECT_NE(Tree.ReadSettings().find("[MainForm]"), std::string::npos);
  EXPECT_NE(Tree.ReadSettings().find("UserName=friend@fotarin.test"), std::string::npos) << Tree.ReadSettings();
  EXPECT_FALSE(P.GroupAlive());
}

TEST_F(ProgramTest, ACommandWhoseWindowIsNotBuiltSaysSo) {
  ASSERT_TRUE(Start());
  std::string main = LogIn("demo123");
  ASSERT_FALSE(main.empty()) << P.Log();
  // Ctrl+V would paste pictures into an album through the upload windows.
  fotrun::Xdo(Display(), {"windowfocus", "--sync", main});
  fotrun::Xdo(Display(), {"key", "ctrl+v"});
  std::string box = WaitBox();
  ASSERT_FALSE(box.empty()) << fotrun::DescribeWindows(Display()) << P.Log();
  EXPECT_TRUE(fotrun::Screenshot(Display(), Shot("not_built")));
  EXPECT_NE(P.Log().find("Not built yet: 粘贴上传"), std::string::npos) << P.Log();
  ASSERT_TRUE(CloseBox(box));
  EXPECT_EQ(WaitMain(0), main) << "the main window stays";
  EXPECT_TRUE(P.Running());
}

TEST_F(ProgramTest, TheAutomationObjectsWaitAvailEndsWithTheDialogsLogin) {
  ASSERT_TRUE(Start());
  std::string dialog = WaitDialog();
  ASSERT_FALSE(dialog.empty()) << P.Log();
  // Another program asks the running one to wait until it is logged in.
  fotrun::TProgram client;
  const std::string log = Home.File("fotauto.log");
  const auto env = fotrun::TProgram::Environment(Display(), Home.Path(), Peers.CA.CAFile());
  ASSERT_TRUE(client.Spawn({std::string(FOT_BIN_DIR) + "/fotauto", "--active", "WaitAvail"}, env, log));
  EXPECT_TRUE(client.Running()) << "WaitAvail answered before the login: " << fotpeers::ReadFile(log);
  fotrun::TypeText(Display(), dialog, "demo123", true);
  int status = 0;
  ASSERT_TRUE(client.WaitExit(fotrun::Scaled(20000), status)) << fotpeers::ReadFile(log);
  EXPECT_TRUE(ExitedWith0(status)) << fotpeers::ReadFile(log);
  EXPECT_EQ(fotpeers::ReadFile(log), "True\n");
  // WaitAvail ends at the login itself, the main window comes a moment
  // later: the same object then reaches it.
  ASSERT_FALSE(WaitMain().empty()) << P.Log();
  fotrun::TProgram caption;
  const std::string captionLog = Home.File("fotauto-caption.log");
  ASSERT_TRUE(caption.Spawn({std::string(FOT_BIN_DIR) + "/fotauto", "--active", "Caption"}, env, captionLog));
  ASSERT_TRUE(caption.WaitExit(fotrun::Scaled(20000), status)) << fotpeers::ReadFile(captionLog);
  EXPECT_TRUE(ExitedWith0(status)) << fotpeers::ReadFile(captionLog);
  EXPECT_EQ(fotpeers::ReadFile(captionLog), "Snapora2009\n");
}

// A second start of the program while one runs, for both values of
// [Login] OnlyOneInstance; the first logs in by its saved password.
class SecondInstanceTest : public ProgramTest {
protected:
  std::vector<fotrun::TProgram*> Programs() override { return {&P, &Second}; }
  // fotauto on the running program's automation object.
  std::string Auto(const std::string& Command) {
    fotrun::TProgram a;
    std::string log = Home.File("fotauto.log");
    std::filesystem::remove(log);
    if (!a.Spawn({std::string(FOT_BIN_DIR) + "/fotauto", "--active", Command},
                 fotrun::TProgram::Environment(Display(), Home.Path(), Peers.CA.CAFile()), log))
      return "fotauto did not start";
    int status = 0;
    if (!a.WaitExit(fotrun::Scaled(20000), status)) return "fotauto did not end";
    return fotpeers::ReadFile(log);
  }
  fotrun::TProgram Second;
};

TEST_F(SecondInstanceTest, WithOnlyOneInstanceTheHiddenFirstComesForwardOrElseBothRun) {
  for (bool only : {true, false}) {
    SCOPED_TRACE(only ? "OnlyOneInstance=1" : "OnlyOneInstance=0");
    Tree.WriteSettings(Peers, std::string(DemoSettings) + "AutoLogin=1\nPassword=demo123\nPwdCryptType=0\n" +
                                  "OnlyOneInstance=" + (only ? "1" : "0") + "\n");
    ASSERT_TRUE(Start(P));
    std::string main = WaitMain();
    ASSERT_FALSE(main.empty()) << "the saved login shows the main window\n" << P.Log();
    EXPECT_EQ(Auto("Visible=False"), "");
    ASSERT_TRUE(fotrun::WaitGone(Display(), [&](const fotrun::TXWindow& W) { return W.Id == main; },
                                 fotrun::Scaled(10000)));
    ASSERT_TRUE(Start(Second));
    int status = 0;
    if (only) {
      // The second ends at once; the first shows its main window again.
      ASSERT_TRUE(Second.WaitExit(fotrun::Scaled(20000), status)) << Second.Log();
      EXPECT_TRUE(ExitedWith0(status)) << status;
      EXPECT_EQ(WaitMain(10000), main) << P.Log();
      EXPECT_EQ(Requests("login_action"), 1) << "the second never logged in";
    } else {
      // The second goes on, and asks for a login in spite of the saved one.
      EXPECT_FALSE(WaitDialog().empty()) << Second.Log();
      EXPECT_TRUE(Second.Running());
      EXPECT_TRUE(fotrun::Windows(Display(), MainName).empty()) << "the first stays hidden";
    }
    EXPECT_TRUE(P.Running());
    for (fotrun::TProgram* p : {&Second, &P}) {
      if (p->Running()) {
        EXPECT_NE(Terminate(*p), -1) << p->Log();
      }
    }
    ASSERT_TRUE(Peers.Service.Clear());
  }
}

// The register ids of the guest logins the service saw, in order (from the
// request documents it decoded).
std::vector<std::string> GuestRegisterIds(const std::string& Requests) {
  std::vector<std::string> ids;
  const std::string open = "&lt;register_id&gt;", close = "&lt;/register_id&gt;";
  for (size_t doc = Requests.find("<xml>"); doc != std::string::npos; doc = Requests.find("<xml>", doc + 1)) {
    size_t docEnd = Requests.find("</xml>", doc);
    size_t at = Requests.find(open, doc);
    if (docEnd == std::string::npos || at == std::string::npos || at > docEnd) continue;
    size_t end = Requests.find(close, at);
    if (end == std::string::npos || end > docEnd) continue;
    ids.push_back(Requests.substr(at + open.size(), end - at - open.size()));
  }
  return ids;
}

TEST_F(ProgramTest, GuestModeTwiceIsTheSameGuest) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    fotrun::TProgram p;
    ASSERT_TRUE(Start(p));
    std::string dialog = WaitDialog();
    ASSERT_FALSE(dialog.empty()) << p.Log();
    // The guest tab (80 x 24 at 12, 60 of the client area), then Return on
    // its button, which takes the focus there.
    fotrun::ClickClient(Display(), dialog, 52, 72);
    fotrun::Xdo(Display(), {"key", "Return"});
    std::string main = WaitMain();
    ASSERT_FALSE(main.empty()) << "guest logins seen: " << GuestRegisterIds(Peers.Service.Requests()).size() << "\n"
                               << p.Log();
    if (round == 0) {
      EXPECT_TRUE(fotrun::Screenshot(Display(), Shot("guest")));
    }
    EXPECT_TRUE(ExitedWith0(Terminate(p))) << p.Log();
  }
  std::vector<std::string> ids = GuestRegisterIds(Peers.Service.Requests());
  ASSERT_EQ(ids.size(), 2u) << Peers.Service.Requests();
  EXPECT_FALSE(ids[0].empty());
  EXPECT_EQ(ids[0], ids[1]);
}

TEST_F(ProgramTest, LoggedInElsewhereBringsBackTheDialogWithItsWarning) {
  ASSERT_TRUE(Start());
  ASSERT_FALSE(LogIn("demo123").empty()) << P.Log();
  // The same account on the program's own resource, from another client.
  int r = fotpeers::Run({"env", "FOTXMPP_PASSWORD=demo123", std::string(FOT_BIN_DIR) + "/fotxmpp", "--jid",
                         "demo@" + Peers.Domain, "--port", std::to_string(Peers.Chat.Port()), "--resource", "Fotarin",
                         "--ca", Peers.CA.CAFile(), "--wait", "0"},
                        Home.File("fotxmpp.log"));
  EXPECT_EQ(r, 0) << fotpeers::ReadFile(Home.File("fotxmpp.log"));
  // The warning box stands over the login dialog.
  EXPECT_FALSE(WaitBox().empty()) << P.Log();
  EXPECT_FALSE(WaitDialog().empty()) << P.Log();
  EXPECT_TRUE(fotrun::Screenshot(Display(), Shot("logged_in_elsewhere")));
  EXPECT_FALSE(fotrun::WaitWindow(Display(), fotrun::Named(MainName, "NORMAL"), 0)) << "the main window went";
}

}  // namespace
