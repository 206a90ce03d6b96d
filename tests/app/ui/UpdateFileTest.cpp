/*
 * Exercises the update download end to end: naming the file from its URL, fetching it with its
 * signature, saving it, and building the installer's arguments. The fixture serves one temporary
 * folder over a local HTTP server and downloads into another, so the served and the saved files
 * never mix. A test puts files and their ".sig" companions in place first, then calls Fetch and
 * checks the result code, the saved path, the reason text and the disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "Pub/HTTPClient.h"
#include "app/ui/UpdateFile.h"
#include "platform/rtl/StrUtils.h"
#include "tests/app/ui/TestKey.h"
#include "tests/peers/Peers.h"

namespace fs = std::filesystem;
using namespace fotpeers;

namespace {

TEST(UpdateFileName, OneCleanedComponent) {
  struct {
    // The name is the last component after a slash or a backslash, without query or fragment and
    // with forbidden characters dropped. Percent escapes stay as they are, so "%2e%2e" is an
    // ordinary name, while "..", "." and an empty name fall back to the default.
    const char* Url;
    const char* Name;
  } cases[] = {
      {"http://h/dl/FotarinSetup2009.exe", "FotarinSetup2009.exe"},
      {"http://h/dl/setup.exe?line=2#top", "setup.exe"},
      {"http://h/dl/a\\..\\b.exe", "b.exe"},
      {"http://h/dl/se:t<u>p|.exe", "setup.exe"},
      {"http://h/dl/..", "FotarinSetup"},
      {"http://h/dl/.", "FotarinSetup"},
      {"http://h/dl/", "FotarinSetup"},
      {"http://h/dl/%2e%2e", "%2e%2e"},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToUtf8(UpdateFileName(c.Url)), c.Name) << c.Url;
}

TEST(UpdateFile, InstallerArguments) {
  // The folder loses its trailing slash, and its blank needs no quotation marks because each
  // argument is an element of its own.
  EXPECT_EQ(InstallerArgs(u"/opt/f/Update/s.exe", u"/opt/f dir/"),
            (std::vector<WideString>{u"/opt/f/Update/s.exe", u"/SILENT", u"/DIR=/opt/f dir/"}));
}

class UpdateFetch : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directory(Site.File("dl"));
    Port = FreePort();
    std::string py = FindProgram("python3");
    ASSERT_FALSE(py.empty()) << "python3 is missing";
    ASSERT_TRUE(Server.Start({py, "-m", "http.server", "--bind", "127.0.0.1", "--directory", Site.Path(),
                              std::to_string(Port)},
                             Site.File("server.log")));
    // Starting the process does not mean that it listens yet; without this wait the first fetch
    // could be refused.
    ASSERT_TRUE(WaitForPort(Port)) << ReadFile(Site.File("server.log"));
  }
  void Put(const std::string& Name, const std::string& Data) { WriteFile(Site.File("dl/" + Name), Data); }
  AnsiString Url(const std::string& Name) const {
    return "http://127.0.0.1:" + std::to_string(Port) + "/dl/" + Name;
  }
  WideString Folder() const { return FromSysPath(Work.File("Update")); }
  int32_t Fetch(const std::string& Name, const std::string& Key) {
    THTTPClient client;
    client.Timeout = 5000;
    // Emptied before each call, so that a path or reason left by an earlier fetch cannot satisfy a
    // check.
    Saved.clear();
    Why.clear();
    return FetchUpdate(client, Url(Name), Key, Folder(), Saved, Why);
  }

  TempDir Site, Work;
  Process Server;
  int Port = 0;
  TestKey Key, OtherKey;
  WideString Saved, Why;
};

TEST_F(UpdateFetch, OnlyASignatureOfTheConfiguredKeyIsAccepted) {
  const std::string installer = "MZ installer bytes\0\x01\x02" + std::string(5000, 'x');
  Put("good.exe", installer);
  Put("good.exe.sig", Key.Sign(installer));
  Put("unsigned.exe", installer);
  Put("other.exe", installer);
  Put("other.exe.sig", OtherKey.Sign(installer));
  // The signature is well formed but made over the bytes without the final "!", so this fails in
  // verification and not in parsing.
  Put("tampered.exe", installer + "!");
  Put("tampered.exe.sig", Key.Sign(installer));
  Put("short.exe", installer);
  Put("short.exe.sig", "abc");

  ASSERT_EQ(Fetch("good.exe", Key.PublicHex()), urDone) << WideToUtf8(Why);
  EXPECT_EQ(WideToUtf8(Saved), Work.File("Update/good.exe"));
  EXPECT_EQ(ReadFile(Work.File("Update/good.exe")), installer);

  struct {
    const char* Name;
    std::string KeyHex;
    const char* Why;
  } refused[] = {
      {"unsigned.exe", Key.PublicHex(), "no signature"},
      {"other.exe", Key.PublicHex(), "does not verify"},
      {"tampered.exe", Key.PublicHex(), "does not verify"},
      {"short.exe", Key.PublicHex(), "malformed"},
      {"good.exe", "", "no key"},
      {"good.exe", Key.PublicHex().substr(2), "64 hex"},
      {"missing.exe", Key.PublicHex(), "404"},
  };
  // The accepted download above left good.exe here. Two refused cases use that name again and
  // would find the old file.
  fs::remove_all(Work.File("Update"));
  for (const auto& c : refused) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Fetch(c.Name, c.KeyHex), urError);
    // The reason must match too, so a case refused for some other cause still fails.
    EXPECT_NE(WideToUtf8(Why).find(c.Why), std::string::npos) << WideToUtf8(Why);
    EXPECT_TRUE(Saved.empty());
    EXPECT_FALSE(fs::exists(Work.File("Update/") + c.Name));
  }
}

TEST_F(UpdateFetch, SavedAsANewFileNeverThroughALink) {
  const std::string installer = "new installer";
  Put("setup.exe", installer);
  Put("setup.exe.sig", Key.Sign(installer));

  // A link planted where the file goes is replaced, its target untouched.
  fs::create_directory(Work.File("Update"));
  WriteFile(Work.File("victim"), "keep me");
  fs::create_symlink(Work.File("victim"), Work.File("Update/setup.exe"));
  ASSERT_EQ(Fetch("setup.exe", Key.PublicHex()), urDone) << WideToUtf8(Why);
  EXPECT_EQ(ReadFile(Work.File("victim")), "keep me");
  EXPECT_FALSE(fs::is_symlink(Work.File("Update/setup.exe")));
  EXPECT_EQ(ReadFile(Work.File("Update/setup.exe")), installer);
  // An older download of the same name is replaced.
  ASSERT_EQ(Fetch("setup.exe", Key.PublicHex()), urDone) << WideToUtf8(Why);

  // The folder itself a link: refused.
  fs::remove_all(Work.File("Update"));
  fs::create_directory(Work.File("elsewhere"));
  // Writing through this link would land in "elsewhere", which is why that folder must still be
  // empty afterwards.
  fs::create_directory_symlink(Work.File("elsewhere"), Work.File("Update"));
  EXPECT_EQ(Fetch("setup.exe", Key.PublicHex()), urError);
  EXPECT_NE(WideToUtf8(Why).find("is a link"), std::string::npos) << WideToUtf8(Why);
  EXPECT_TRUE(fs::is_empty(Work.File("elsewhere")));
}

}  // namespace
