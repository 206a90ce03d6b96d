// File-server sessions against pyftpdlib: when a part is resumed, sent again
// or not sent at all; walking and making the folder; the logs of failed
// connections; the session list; host passwords that do not decrypt.
#include "TransferHarness.h"

#include "Pub/DES.h"
#include "Pub/MD5.h"
#include <filesystem>

using namespace transfer_test;

namespace {

// Repeatable pseudo-random bytes: the same seed gives the same content, and another seed gives
// other bytes at the same length. That lets a test tell a true prefix from a false one.
std::string Content(int64_t N, int Seed) {
  std::string s(static_cast<size_t>(N), '\0');
  // The xorshift steps never leave zero once the state is zero, so the start value must not be
  // zero.
  uint32_t x = 2463534242u + Seed;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return s;
}

// A host element as the service sends it. The values are inserted without escaping, so they must
// hold no markup characters. Callers pass get() of the temporary, so the tree lives only until the
// end of that statement.
std::unique_ptr<TXMLTag> Hosts(const std::string& Id, int Port, const std::string& User, const std::string& Pass) {
  return ParseXMLString("<hosts><id>" + Id + "</id><host>127.0.0.1</host><port>" + std::to_string(Port) +
                        "</port><user>" + User + "</user><pass>" + Pass + "</pass></hosts>");
}

// Builds on the transfer harness and adds real FTP servers, which run until the test ends.
// Commands gathers the lines of every session made by Open, so a test clears it before the step it
// wants to watch.
class Sessions : public TransferTest {
protected:
  void SetUp() override { StartService(); }

  // A pyftpdlib server and a session logged in to it.
  TFtpSession* Open(const fotpeers::PyFtpOptions& O) {
    Servers.push_back(std::make_unique<fotpeers::PyFtpd>());
    EXPECT_TRUE(Servers.back()->Start(O)) << Servers.back()->Log();
    // The id is the number of servers so far, so each call makes a new session; a repeated id
    // would reload an earlier one. The final false means the password is taken as it stands, not
    // decrypted.
    int index = C->Sessions()->AddFromXML(Hosts(std::to_string(Servers.size()), Servers.back()->Port(), O.User,
                                                 O.Password).get(),
                                          skPictures, false);
    TFtpSession* s = C->Sessions()->GetItem(index);
    s->OnCommand = [this](TObject*, const AnsiString& Line) {
      std::lock_guard<std::mutex> g(E.Lock);
      Commands.push_back(Line);
    };
    return s;
  }
  // Matches the beginning of a line, so "REST 2" also finds "REST 200000".
  bool Sent(const std::string& Prefix) {
    for (auto& c : Commands)
      if (c.rfind(Prefix, 0) == 0) return true;
    return false;
  }

  std::vector<std::unique_ptr<fotpeers::PyFtpd>> Servers;
  std::vector<std::string> Commands;
};

}  // namespace

TEST_F(Sessions, ResumeOnlyWhatTheServerProvablyHas) {
  // In the resuming case the server has 250000 bytes and the item kept 200000, so the upload
  // starts at 200000 and sends the last 100000. With a wrong SIZE, a differing XCRC or neither
  // command, it starts from the beginning.
  const std::string local = Content(300000, 1);
  struct {
    const char* Name;
    bool NoSize, NoXcrc;
    std::string Remote;  // what the server holds before
    // Kept alone is never enough: in three cases it is 200000 and the file is still sent whole.
    int64_t Kept;        // the part's offset the item kept
    const char* Rest;    // the REST the upload sends, "" for none
    bool Stor;
  } cases[] = {
      {"complete with matching CRC", false, false, local, 300000, "", false},
      {"another size", false, false, local.substr(0, 1000), 200000, "", true},
      {"no SIZE, XCRC matches", true, false, local.substr(0, 250000), 200000, "REST 200000", true},
      {"no SIZE, XCRC differs", true, false, Content(250000, 2), 200000, "", true},
      {"neither SIZE nor XCRC", true, true, local.substr(0, 250000), 200000, "", true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fotpeers::PyFtpOptions o;
    o.NoSize = c.NoSize;
    o.NoXcrc = c.NoXcrc;
    TFtpSession* s = Open(o);
    std::filesystem::create_directories(Servers.back()->Root() + "/up");
    fotpeers::WriteFile(Servers.back()->Root() + "/up/part.jpg", c.Remote);
    ASSERT_TRUE(s->Connect("/up"));
    // Removes the login and folder commands, leaving those of the upload.
    Commands.clear();
    TStringStream stream(local);
    int64_t offset = c.Kept;
    ASSERT_TRUE(s->UploadStream(&stream, "part.jpg", 3, offset));
    // Holds in all five cases, whether the file was skipped, resumed or replaced.
    EXPECT_EQ(fotpeers::ReadFile(Servers.back()->Root() + "/up/part.jpg"), local);
    EXPECT_EQ(Sent("STOR"), c.Stor);
    if (*c.Rest) {
      EXPECT_TRUE(Sent(c.Rest));
    } else {
      // The digit stands for the kept offset of 200000; a REST 0 would not be counted as a resume.
      EXPECT_FALSE(Sent("REST 2"));
    }
    s->Logout();
  }
}

TEST_F(Sessions, FoldersAreWalkedMadeAndComparedExactly) {
  fotpeers::PyFtpOptions o;
  TFtpSession* s = Open(o);
  const std::string root = Servers.back()->Root();
  ASSERT_TRUE(s->Connect("/2009/01/08/"));
  EXPECT_TRUE(std::filesystem::is_directory(root + "/2009/01/08"));
  // The folder is kept as it was given, with its final slash.
  EXPECT_EQ(s->Folder, "/2009/01/08/");
  // folders differ by case on the servers: /Photos is not /photos
  std::filesystem::create_directories(root + "/Photos");
  ASSERT_TRUE(s->Connect("/Photos"));
  ASSERT_TRUE(s->Connect("/photos"));
  // If folders were compared without regard to case, the second Connect would take itself to be
  // there already and never make this one.
  EXPECT_TRUE(std::filesystem::is_directory(root + "/photos"));
  // a folder that cannot be made: logged once as such, nothing below it made
  fotpeers::PyFtpOptions refuse;
  refuse.RefuseMkd = true;
  TFtpSession* r = Open(refuse);
  // Only the first level exists, so the walk gets into /a and fails at b, where it has to make a
  // folder.
  std::filesystem::create_directories(Servers.back()->Root() + "/a");
  EXPECT_FALSE(r->Connect("/a/b/c"));
  EXPECT_FALSE(std::filesystem::exists(Servers.back()->Root() + "/a/b"));
  EXPECT_TRUE(WaitLogs(1, 1));
  // Type 4 is the log of a failed connection. This server was reached, so none may appear.
  EXPECT_EQ(ServerLogs(4), 0);
  EXPECT_FALSE(r->Connect(""));
}

TEST_F(Sessions, ALoginRefusedThreeTimesIsLoggedOnce) {
  fotpeers::PyFtpOptions o;
  o.Password = "right";
  Servers.push_back(std::make_unique<fotpeers::PyFtpd>());
  ASSERT_TRUE(Servers.back()->Start(o)) << Servers.back()->Log();
  // Added by hand because Open would give the session the server's own password.
  TFtpSession* s =
      C->Sessions()->GetItem(C->Sessions()->AddFromXML(Hosts("9", Servers.back()->Port(), "fot", "wrong").get(),
                                                        skPictures, false));
  int users = 0;
  // The comparison yields 1 for each line that begins with USER, so users counts login attempts.
  s->OnCommand = [&](TObject*, const AnsiString& L) { users += L.rfind("USER", 0) == 0; };
  EXPECT_FALSE(s->Connect("/x"));
  EXPECT_EQ(users, 3);
  ASSERT_TRUE(WaitLogs(4, 1));
  // Leaves time for a second log to arrive; without the wait, the exact count below could pass too
  // early.
  PumpFor(200);
  EXPECT_EQ(ServerLogs(4), 1);
  std::string body;
  // The ampersand ends the number, so a type such as 41 would not match.
  for (auto& row : S.Table(u"logs"))
    if (row["query"].find("submod_type=4&") != std::string::npos) body = row["body"];
  EXPECT_NE(body.find("不能连接ZPS服务器"), std::string::npos) << body;
  // the login's password is never part of the log
  EXPECT_EQ(body.find("wrong"), std::string::npos) << body;
}

TEST_F(Sessions, TheListKeepsOneSessionPerServerAndKind) {
  TFTPSessionList* l = C->Sessions();
  // A missing element is answered with -1 and adds no session.
  EXPECT_EQ(l->AddFromXML(nullptr, skPictures, false), -1);
  int a = l->AddFromXML(Hosts("z1", 21, "u", "p").get(), skPictures, false);
  int b = l->AddFromXML(Hosts("z1", 21, "u", "p").get(), skVideos, false);
  // The kind is part of a session's identity: one id gives a picture session and a video session.
  EXPECT_NE(a, b);
  EXPECT_EQ(l->Count(), 2);
  // a later reply reloads the session of the same id, any case
  EXPECT_EQ(l->AddFromXML(Hosts("Z1", 2121, "u2", "p2").get(), skPictures, false), a);
  EXPECT_EQ(l->Count(), 2);
  EXPECT_EQ(l->Find("z1", skPictures)->GetAddress(), "127.0.0.1:2121");
  // The reload changed only the picture session; the video session keeps port 21.
  EXPECT_EQ(l->Find("z1", skVideos)->GetAddress(), "127.0.0.1:21");
  EXPECT_EQ(l->Find("z2", skPictures), nullptr);
  EXPECT_EQ(l->IndexOf("z1", skVideos), b);
  // Two sessions exist, so index 7 is out of range and gives null.
  EXPECT_EQ(l->GetItem(7), nullptr);
}

TEST_F(Sessions, APasswordThatDoesNotDecryptIsNeverSent) {
  fotpeers::PyFtpOptions o;
  Servers.push_back(std::make_unique<fotpeers::PyFtpd>());
  ASSERT_TRUE(Servers.back()->Start(o)) << Servers.back()->Log();
  // the key the service uses, and one that is not the session's
  AnsiString key = HostPasswordKey(SysLogin->UserId, SysLogin->Validate);
  // Both sides must derive the same key: the first 8 hex digits of the MD5 of user id and
  // validation text joined.
  EXPECT_EQ(key, MD5HexOfString(SysLogin->UserId + SysLogin->Validate).substr(0, 8));
  // One password fails as hex text already; the other is valid hex but was not encrypted with this
  // session's key.
  struct {
    const char* Name;
    std::string Pass;
  } bad[] = {{"not hex", "secret!"}, {"another key", "A37D8A1BF3580F6750807F7FBBC4BE5C"}};
  for (auto& c : bad) {
    SCOPED_TRACE(c.Name);
    // The case name makes each id different, so the second case gets a session of its own. Here
    // true asks for the password to be decrypted.
    int index = C->Sessions()->AddFromXML(Hosts("e" + std::string(c.Name), Servers.back()->Port(), "fot", c.Pass).get(),
                                          skPictures, true);
    TFtpSession* s = C->Sessions()->GetItem(index);
    std::vector<std::string> sent;
    s->OnCommand = [&](TObject*, const AnsiString& L) { sent.push_back(L); };
    // Taken before Connect, since the logs add up over the cases and each must add its own.
    int before = ServerLogs(4);
    EXPECT_FALSE(s->Connect("/x"));
    // Not even USER went out: the attempt ends before the server hears a command.
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(WaitLogs(4, before + 1));
  }
}
