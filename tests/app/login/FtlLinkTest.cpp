// ftl:// links: the parse, the caller's parameters, and links reaching the
// registered commands only for the logged-in user.
#include <gtest/gtest.h>

#include "Pub/DdeController.h"

#include "Pub/IniFunc.h"
#include "app/login/FtlLinks.h"
#include "app/login/ShellHost.h"
#include "app/login/SysLogin.h"
#include "tests/app/login/RecordingHost.h"
#include "tests/JabberCore/AppLoop.h"
#include "tests/peers/Peers.h"
#include "tests/platform/win/ChildProcess.h"
#include "tests/platform/win/ipc/IpcRuntime.h"

// These tests follow a link from its text to a command: ParseFtlUrl splits it, OpenFtlLink checks
// the user and decodes the parameters, and a TWebCallbackSender hands them to the registered
// handler. The first two tests check the pure text steps alone; the FtlOpen ones run the whole
// path through a TSysLogin and record in Calls what arrived. The DDE test enters the same path
// from a separate process. A link that is refused shows only as a missing entry in Calls.
TEST(FtlLink, ParseTable) {
  struct Case {
    const char16_t* Url;
    bool Ok;
    const char16_t *LumId, *Func, *Params;
  } cases[] = {
      {u"ftl://10001/sendmsg?to=10002&msg=hi%20there", true, u"10001", u"sendmsg", u"to=10002&msg=hi%20there"},
      {u"ftl://10001/sendmsg", true, u"10001", u"sendmsg", u""},
      {u"FTL://10001/appendalbum", true, u"10001", u"appendalbum", u""},  // the scheme is not checked
      {u"ftl://10001/sendmsg/extra/more?x=1", true, u"10001", u"sendmsg", u"x=1"},
      {u"ftl://10001/sendmsg/?x=1", true, u"10001", u"sendmsg", u"x=1"},
      {u"ftl://10001", false, u"", u"", u""},
      {u"ftl://10001/", false, u"10001", u"", u""},
      {u"ftl://10001/send:msg", false, u"10001", u"", u""},  // a second colon
      {u"ftl:?x/10001/cmd", false, u"", u"", u""},          // "?" before the path
      {u"ftl:/10001/cmd", false, u"", u"", u""},            // one slash: the path starts too late
      {u"", false, u"", u"", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.Url));
    WideString lum, func, params;
    EXPECT_EQ(ParseFtlUrl(c.Url, lum, func, params), c.Ok);
    // The parts are compared only after a successful parse, so callers should not rely on them
    // when it fails. The first row shows that "%20" is still encoded at this stage.
    if (c.Ok) {
      EXPECT_EQ(lum, c.LumId);
      EXPECT_EQ(func, c.Func);
      EXPECT_EQ(params, c.Params);
    }
  }
}

TEST(FtlLink, CallerParametersFollowTheDelimitedList) {
  TWebCallbackSender plain(u"sendmsg", u"to=10002&msg=hi there");
  // A blank separates entries just as "&" does, so an unquoted value ends at its first blank and
  // "there" becomes an entry of its own.
  EXPECT_EQ(plain.Params, (std::vector<WideString>{u"to=10002", u"msg=hi", u"there"}));
  EXPECT_EQ(plain.GetValue(0, u"msg"), u"hi");
  EXPECT_EQ(plain.GetValue(0, u"TO"), u"10002");
  EXPECT_EQ(plain.GetValue(0, u"missing"), u"");
  // The caller has one parameter list, at index 0; other indexes give an empty text.
  EXPECT_EQ(plain.GetValue(1, u"to"), u"");
  EXPECT_EQ(plain.GetText(0), u"to=10002\r\nmsg=hi\r\nthere\r\n");
  EXPECT_FALSE(plain.FromProgram());
  TWebCallbackSender quoted(u"sendmsg", u"\"msg=hi there\"&\"q=a\"\"b\"&end&");
  // Inside quotes a blank belongs to the value and a doubled quote stands for one. The "&" at the
  // end adds an empty last entry.
  EXPECT_EQ(quoted.Params, (std::vector<WideString>{u"msg=hi there", u"q=a\"b", u"end", u""}));
  EXPECT_EQ(quoted.GetValue(0, u"msg"), u"hi there");
  // "name" is the command, whatever the parameters say
  TWebCallbackSender named(u"sendmsg", u"name=other");
  EXPECT_EQ(named.GetValue(0, u"NAME"), u"sendmsg");
  // Blanks at the start and after a separator are skipped and make no empty entries.
  EXPECT_EQ(TWebCallbackSender(u"x", u"  \t a& b").Params, (std::vector<WideString>{u"a", u"b"}));
}

namespace {

class FtlOpen : public ::testing::Test {
protected:
  void SetUp() override {
    // The ini file and the host are in place before the login manager is made, and the user id
    // before a link is opened, since links are matched against it.
    fotpeers::WriteFile(File, "");
    AppConfig.Init(FromSysPath(File), u"Settings");
    ShellHost = &Host;
    Login = std::make_unique<TSysLogin>();
    Login->UserId = "10001";
    TWebPages::RegisterCommand(u"linkprobe", [this](IWebCmdCaller* C, bool& Handled) {
      Calls.push_back(C->GetValue(0, u"msg") + u"|" + (C->FromProgram() ? u"program" : u"outside"));
      Handled = true;
      return 1;
    });
    TWebPages::RegisterCommand(u"relogin", [this](IWebCmdCaller*, bool& Handled) {
      Calls.push_back(u"relogin");
      Handled = true;
      return 1;
    });
  }
  void TearDown() override {
    // The manager goes while its host still exists. The handlers hold a pointer to this fixture,
    // so they must be gone before it is destroyed.
    Login.reset();
    ShellHost = nullptr;
    TWebPages::ClearCommands();
    FreeHttpThreadPool();
  }
  fotpeers::TempDir Dir;
  // Dir must stay declared before File, whose initial value comes from it.
  std::string File = Dir.File("Fotarin.ini");
  TRecordingHost Host;
  std::unique_ptr<TSysLogin> Login;
  std::vector<WideString> Calls;
};

}  // namespace

TEST_F(FtlOpen, LinksOfTheUserRunTheirCommandDecoded) {
  // "%22" decodes to a quote before the list is split, so the blank from "%20" stays in the value
  // and the handler reads "hi there".
  Login->OpenFtlLink(u"ftl://10001/linkprobe?%22msg=hi%20there%22");
  Login->OpenFtlLink(u"ftl://10001/linkprobe?msg=a+b");  // "+" is a blank: the entry ends there
  Login->OpenFtlLink(u"ftl://10002/linkprobe?msg=other");  // another user's link
  Login->OpenFtlLink(u"ftl://10001");
  Login->OpenFtlLink(u"ftl://10001/nosuchcommand?msg=x");
  EXPECT_EQ(Calls, (std::vector<WideString>{u"hi there|outside", u"a|outside"}));
}

TEST_F(FtlOpen, ALinkAsksBeforeLoggingInAgain) {
  Host.ConfirmAnswer = false;
  Login->OpenFtlLink(u"ftl://10001/relogin");
  EXPECT_TRUE(Calls.empty());
  // The refusal must come after exactly one question, which rules out a link that was simply
  // dropped.
  ASSERT_EQ(Host.Questions.size(), 1u);
  Host.ConfirmAnswer = true;
  // The other spelling of the name must reach the same handler.
  Login->OpenFtlLink(u"ftl://10001/ReLogin");
  EXPECT_EQ(Calls, (std::vector<WideString>{u"relogin"}));
}


// The bus of this test program's own, chosen before anything uses it.
const bool kOwnRuntime = !TestRuntimeFolder().empty();

TEST_F(FtlOpen, LinksPokedByDdeReachTheCommand) {
  ASSERT_TRUE(kOwnRuntime);
  EnsureApplication();
  Login->StartDdeServer("10001");
  ASSERT_NE(DdeServer, nullptr);
  // Item 1 of the server is the one that takes links; the test pins its place in the list.
  ASSERT_EQ(Login->WebLinkItem, DdeServer->Items()->Items(1));
  const std::string fotdde = std::string(FOT_BIN_DIR) + "/fotdde";
  // Runs the DDE client as a process of its own, for up to 20 seconds, and gives back its exit
  // code and output.
  auto run = [&](const std::vector<std::string>& Args) {
    TChild c;
    EXPECT_TRUE(c.Start(fotdde, Args));
    int e = c.Wait(20000);
    return std::make_pair(e, c.Out);
  };
  EXPECT_EQ(run({"Fotarin", "FTL10001", "request", "lumid"}), std::make_pair(0, std::string("data 10001\n")));
  EXPECT_EQ(run({"Fotarin", "FTL10001", "poke", "weblink", "ftl://10001/linkprobe?msg=from%20dde"}).first, 0);
  // The poke itself succeeds for another user's link too; the link is dropped later, so only Calls
  // can show it.
  EXPECT_EQ(run({"Fotarin", "FTL10001", "poke", "weblink", "ftl://10002/linkprobe?msg=not-ours"}).first, 0);
  EXPECT_EQ(Calls, (std::vector<WideString>{u"from|outside"}));
  // a new login's server replaces the old one
  Login->StartDdeServer("10003");
  // Exit code 3 is what the client gives for a topic that no longer answers.
  EXPECT_EQ(run({"Fotarin", "FTL10001", "connect"}).first, 3);
  EXPECT_EQ(run({"Fotarin", "FTL10003", "connect"}).first, 0);
  Login->StopDdeServer();
  EXPECT_EQ(DdeServer, nullptr);
  EXPECT_EQ(Login->WebLinkItem, nullptr);
}

// An address ending in a script name gets "?", the others end in a slash followed by "&", with the
// slash added if it is missing. The "+" of the id becomes "%2B", as a plain one would be read as a
// blank.
TEST(FtlLink, AuthUrlSeparators) {
  struct Case {
    const char* Url;
    const char* Want;
  } cases[] = {
      {"http://www.example/my/", "http://www.example/my/&rt=client&auth_id=A%2BB"},
      {"http://www.example", "http://www.example/&rt=client&auth_id=A%2BB"},
      {"http://www.example/my/index.php", "http://www.example/my/index.php?rt=client&auth_id=A%2BB"},
  };
  for (const Case& c : cases) EXPECT_EQ(TSysLogin::AuthUrl(c.Url, "A+B"), c.Want) << c.Url;
}
