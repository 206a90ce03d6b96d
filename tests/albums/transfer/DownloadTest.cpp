// Album downloads against the stand-in: the list, every picture fetched,
// converted and saved under its title; the large file's 404, a cut body
// resumed by Range, a server that ignores the Range, files that are current,
// hostile names, and a failed save that keeps the earlier file.
#include "TransferHarness.h"

#include <filesystem>

#include "Pub/WideFileFunc.h"
#include "platform/vcl/Graphics.h"
#include "platform/rtl/DateUtils.h"

using namespace transfer_test;
namespace fs = std::filesystem;

namespace {

// Downloads into a folder of its own from a service with its built-in file server. The tests spoil
// single replies through S.Srv.Fault, then compare the saved files with the digests in the
// service's rows.
class Downloads : public TransferTest {
protected:
  void SetUp() override {
    fotpeers::StandinOptions o;
    o.BuiltinFtp = true;
    StartService(o);
    Target = Out.File("album");
    fs::create_directories(Target);
  }

  // Downloads album 1 (or the given one) into the target folder; true when
  // every item went.
  bool Download(const char* Ext, const TXMLTag* Items = nullptr, bool Single = false,
                const std::string& File = "") {
    // For a single picture the target is the file itself; for an album it is the folder, and the
    // titles name the files.
    TTransTask* t = C->AddDownloadTask(u"1", u"十二张照片", u"", u"", FromSysPath(Single ? File : Target),
                                       Utf8ToWide(Ext), Items, Single, true, true);
    if (!t) return false;
    int started = E.Started;
    // The item list is also empty before the service's list has arrived, so an empty list counts
    // only once a new transfer has started. A failed item stays in the list, and the wait then
    // runs out and gives false.
    return Pump([&] { return E.Started > started && t->Items->Count() == 0; }, 60000);
  }

  // The stand-in's picture rows of album 1, by title.
  std::map<std::string, std::map<std::string, std::string>> Pictures() {
    // Rows with the same title would replace each other; the first test checks that all 12 are
    // there.
    std::map<std::string, std::map<std::string, std::string>> r;
    for (auto& row : S.Table(u"items"))
      if (row["album_id"] == "1") r[row["title"]] = row;
    return r;
  }
  std::string FileOf(const std::map<std::string, std::string>& Row, const char* Tail) {
    return S.Srv.Dir() + "/data/files/1/" + Row.at("id") + "_" + Row.at("suffix") + Tail;
  }
  int FileRequests(const char* Method) {
    int n = 0;
    // Adds 1 for each request that has the method and whose URL begins with the album's folder.
    for (auto& r : S.Requests()) n += r->Method == Method && r->Url.find("/files/1/") == 0;
    return n;
  }

  fotpeers::TempDir Out;
  std::string Target;
};

}  // namespace

TEST_F(Downloads, AnAlbumIsSavedUnderItsTitles) {
  ASSERT_TRUE(Download("jpg"));
  auto pics = Pictures();
  ASSERT_EQ(pics.size(), 12u);
  for (auto& [title, row] : pics) {
    // The large picture's own type gives the extension, not the "jpg" that was asked for.
    std::string ext = row["large_type"];
    std::string saved = Target + "/" + title + "." + ext;
    ASSERT_TRUE(fs::exists(saved)) << saved;
    // the large pictures as they are: JPEG asked, PNG and GIF kept
    EXPECT_EQ(FileSha256(saved), row["sha_large"]) << title;
  }
  EXPECT_EQ(E.Count(trFailed), 0);
  // current files are not fetched again
  S.Srv.Clear();
  // The recorded requests and the results of the first round go, so the counts below belong to the
  // second alone.
  E.Results.clear();
  ASSERT_TRUE(Download("jpg"));
  EXPECT_EQ(FileRequests("GET"), 0);
  // One HEAD for each of the 12 pictures is enough to see that its file is current.
  EXPECT_EQ(FileRequests("HEAD"), 12);
}

TEST_F(Downloads, BitmapsAskedForJpegPicturesOnly) {
  ASSERT_TRUE(Download("bmp"));
  for (auto& [title, row] : Pictures()) {
    if (row["large_type"] == "jpg") {
      std::string saved = Target + "/" + title + ".bmp";
      ASSERT_TRUE(fs::exists(saved)) << title;
      std::string bytes = fotpeers::ReadFile(saved);
      // The bytes must really be a bitmap: a JPEG merely renamed to .bmp would not begin with BM.
      EXPECT_EQ(bytes.substr(0, 2), "BM");
      ::TPicture p;
      p.LoadFromFile(FromSysPath(saved));
      EXPECT_EQ(p.Width(), 800);
      EXPECT_EQ(p.Height(), 600);
    } else {
      // a PNG asked as bitmap stays a PNG
      EXPECT_TRUE(fs::exists(Target + "/" + title + "." + row["large_type"])) << title;
    }
  }
}

TEST_F(Downloads, AMissingLargeFileGivesTheNormalPicture) {
  auto pics = Pictures();
  auto& row = pics.at("照片01");
  // Removed from the service's disk while its row still promises it, so the client learns of it
  // only from the 404.
  fs::remove(FileOf(row, "_b.jpg"));
  auto items = ParseXMLString("<Fotarin><item>" + row["id"] + "</item></Fotarin>");
  std::string file = Out.File("one.jpg");
  ASSERT_TRUE(Download("jpg", items.get(), true, file));
  EXPECT_EQ(FileSha256(file), row["sha_normal"]);
  // Falling back to the normal picture does not count as a failure.
  EXPECT_EQ(E.Count(trFailed), 0);
}

TEST_F(Downloads, ACutBodyGoesOnFromWhereItStopped) {
  TVirtualClockScope clock(true);
  auto row = Pictures().at("照片04");
  auto items = ParseXMLString("<Fotarin><item>" + row["id"] + "</item></Fotarin>");
  std::string large = FileOf(row, "_b.jpg");
  int64_t size = static_cast<int64_t>(fs::file_size(large));
  struct {
    const char* Name;
    bool IgnoreRange;
  } cases[] = {{"resumed by Range", false}, {"the Range ignored", true}};
  int n = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    S.Srv.Clear();
    // (no file there yet: no HEAD) the first GET stops after 3000 bytes
    ASSERT_TRUE(S.Srv.Fault("file", "cut", 1, "3000"));
    // Meant for the second request: the client asks for the rest, but the server sends the whole
    // body again.
    if (c.IgnoreRange) {
      ASSERT_TRUE(S.Srv.Fault("file", "norange", 1));
    }
    std::string file = Out.File("cut" + std::to_string(n++) + ".jpg");
    ASSERT_TRUE(Download("jpg", items.get(), true, file));
    // If the whole body were appended after a Range that was ignored, the file would be 3000 bytes
    // too long.
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(file)), size);
    EXPECT_EQ(FileSha256(file), row["sha_large"]);
    std::vector<std::string> ranges;
    for (auto& r : S.Requests())
      if (r->Method == "GET" && r->Url.find("/files/1/") == 0) ranges.push_back(r->Range);
    // Both cases take exactly two GETs. The first asks for everything, and the second carries a
    // Range even where the server ignores it.
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    EXPECT_EQ(ranges[1].rfind("bytes=", 0), 0u) << ranges[1];
  }
}

TEST_F(Downloads, NamesFromTheServiceStayInTheTarget) {
  auto pics = Pictures();
  // a list whose titles and suffixes try to leave the folder
  auto pix = [&](const char* Of, const std::string& Suffix, const char* Title) {
    // Ids are those of real pictures, and an empty Suffix stands for the real one. Only the field
    // under test is hostile, and the files can still be fetched.
    auto& row = pics.at(Of);
    return "<pix http_path='" + S.Srv.Url("/files/1/") + "' zps_id='1' pix_normal_type='jpg' pix_large_type='jpg' "
           "is_largeimg_exist='1' id='" + row["id"] + "' suffix='" + (Suffix.empty() ? row["suffix"] : Suffix) +
           "' title='" + Title + "'/>";
  };
  std::string list = "<Fotarin>" + pix("照片01", "", "../../escape") + pix("照片04", "", "..") +
                     pix("照片07", "", "a:b\\c") + pix("照片10", "../../../x", "normal") +
                     "<hosts><id>1</id><host>127.0.0.1</host><port>1</port><user>u</user><pass>p</pass></hosts>"
                     "</Fotarin>";
  // Replaces the body of the next list reply only.
  ASSERT_TRUE(S.Srv.Fault("album.pix.get_download_pix", "body", 1, list));
  TVirtualClockScope clock(true);
  int started = E.Started;
  TTransTask* t = C->AddDownloadTask(u"1", u"x", u"", u"", FromSysPath(Target), u"jpg", nullptr, false, true, true);
  ASSERT_NE(t, nullptr);
  // Three items go and one stays: the suffix "../../../x" names no file that can be fetched, so
  // that item ends in an error.
  bool done = Pump([&] { return E.Started > started && t->Items->Count() == 1 &&
                                t->Items->GetItem(0)->State == tsTransferError; }, 30000);
  ASSERT_TRUE(done);
  std::vector<std::string> made;
  for (auto& e : fs::recursive_directory_iterator(Out.Path()))
    if (e.is_regular_file()) made.push_back(e.path().lexically_relative(Out.Path()));
  ASSERT_EQ(made.size(), 3u);
  // The whole temporary folder was searched, not just the target, so a file that got out into its
  // parent would show up here.
  for (auto& m : made) EXPECT_EQ(m.rfind("album/", 0), 0u) << m;
  // the invalid titles gave the remote names
  auto remote = [&](const char* Of) { return "album/" + pics.at(Of)["id"] + "_" + pics.at(Of)["suffix"] + "_b.jpg"; };
  EXPECT_TRUE(fs::exists(Out.File(remote("照片01"))));
  EXPECT_TRUE(fs::exists(Out.File(remote("照片07"))));
}

TEST_F(Downloads, AFailedSaveKeepsTheEarlierFile) {
  auto row = Pictures().at("照片01");
  auto items = ParseXMLString("<Fotarin><item>" + row["id"] + "</item></Fotarin>");
  std::string file = Out.File("kept.bmp");
  fotpeers::WriteFile(file, "the earlier file");
  // The earlier file is dated 2001 and the fault below says 2020 for the picture. Otherwise the
  // file could pass as current and nothing would be fetched.
  TDateTime old = EncodeDate(2001, 1, 1);
  WideSetFileTimes(FromSysPath(file), nullptr, nullptr, &old);
  // the picture is newer, and arrives as no picture: the conversion to a
  // bitmap fails
  ASSERT_TRUE(S.Srv.Fault("file", "lastmod", 1, "Wed, 01 Jan 2020 00:00:00 GMT"));
  ASSERT_TRUE(S.Srv.Fault("file", "body", 1, "definitely not a jpeg"));
  TTransTask* t = C->AddDownloadTask(u"1", u"x", u"", u"", FromSysPath(file), u"bmp", items.get(), true, true, true);
  ASSERT_NE(t, nullptr);
  // The failed item stays in the task, so its state can be read.
  ASSERT_TRUE(Pump([&] { return t->Items->Count() == 1 && t->Items->GetItem(0)->State == tsDecodeError; }, 30000));
  EXPECT_EQ(fotpeers::ReadFile(file), "the earlier file");
  for (auto& e : fs::directory_iterator(Out.Path()))
    EXPECT_EQ(e.path().filename().string().rfind("dl", 0), std::string::npos) << e.path();
}

TEST_F(Downloads, RefusedListsShowTheirMessage) {
  std::vector<std::string> boxes;
  // Stands in for the real message box, which would wait for a user, and keeps the texts. It
  // refers to a local, so it is taken out again below.
  AlbumMessageBox = [&](const WideString& Text, uint32_t) {
    boxes.push_back(WideToUtf8(Text));
    return 1;
  };
  struct {
    const char* Reply;
    // Null means that no box may appear, as for an error code the client does not know.
    const char* Message;
  } cases[] = {
      {"<Fotarin>false<ErrorCode>Password</ErrorCode></Fotarin>", "您输入的相册密码错误"},
      {"<Fotarin>false<ErrorCode>private</ErrorCode></Fotarin>", "权限不够"},
      {"<Fotarin>false<ErrorCode>whatever</ErrorCode></Fotarin>", nullptr},
      {"<Fotarin>false</Fotarin>", "请求下载相册照片失败."},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Reply);
    boxes.clear();
    ASSERT_TRUE(S.Srv.Fault("album.pix.get_download_pix", "body", 1, c.Reply));
    TTransTask* t = C->AddDownloadTask(u"1", u"x", u"", u"p&w+", FromSysPath(Target), u"jpg", nullptr, false, true,
                                       true);
    // A refusal starts no item that could be waited for, so the messages are simply pumped for a
    // while.
    PumpFor(300);
    EXPECT_EQ(t->Items->Count(), 0);
    EXPECT_EQ(boxes, c.Message ? std::vector<std::string>{c.Message} : std::vector<std::string>{});
  }
  AlbumMessageBox = nullptr;
  // the password went along as the form escapes it
  std::string sent;
  // Ends with the body of the last list request; each of them carried the same password.
  for (auto& r : S.Requests())
    if (r->Url.find("get_download_pix") != std::string::npos) sent = r->Body;
  // Two escapes on "p&w+": XML makes the ampersand "&amp;", then the form turns its "&" into %26
  // and the plus into %2B. The semicolon stays as it is.
  EXPECT_NE(sent.find("<auth_pass>p%26amp;w%2B</auth_pass>"), std::string::npos) << sent;
}
