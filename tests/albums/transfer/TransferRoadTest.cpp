// The main road of an upload, end to end: a folder of camera pictures given
// to AddUploadTask, upload slots in batches, preparation, the transfer to the
// file server (FTP, FTP over AUTH SSL with encrypted host passwords, or
// HTTP), upload_fill, and every picture in the album as it was prepared.
#include "TransferHarness.h"

using namespace transfer_test;

namespace {

enum class TWay { Ftp, FtpTls, Http };

std::string WayName(const ::testing::TestParamInfo<TWay>& I) {
  return I.param == TWay::Ftp ? "Ftp" : I.param == TWay::FtpTls ? "FtpOverAuthSsl" : "Http";
}

class MainRoad : public TransferTest, public ::testing::WithParamInterface<TWay> {};

}  // namespace

TEST_P(MainRoad, FortyFivePicturesReachTheAlbumAsPrepared) {
  TWay way = GetParam();
  fotpeers::Vsftpd ftp;
  StartVsftpd(ftp, way == TWay::FtpTls);
  fotpeers::StandinOptions o;
  o.Ftp = {VsftpdOption("1", ftp, way == TWay::FtpTls)};
  StartService(o);
  if (way == TWay::Http) SysLogin->UploadWay = uwHttp;
  else SysLogin->UploadWay = uwFtp;
  ASSERT_TRUE(S.Srv.SetUpload("upload_original", "true"));
  // the first slot reply waits, so the files after the 30th queue up behind it
  ASSERT_TRUE(S.Srv.Fault("album.pix.upload_request", "delay", 1, "1500"));
  std::vector<TPictureSpec> pics;
  const int sizes[][2] = {{1600, 1200}, {640, 480}, {1200, 1600}, {1024, 768}, {400, 300}};
  for (int i = 0; i < 45; ++i)
    pics.push_back({"相机" + std::to_string(i) + ".jpg", sizes[i % 5][0], sizes[i % 5][1]});
  MakePictures(Pics, pics);
  TWideStringList files;
  FileList(Pics, pics, files);

  TTransTask* task =
      C->AddUploadTask(u"1", u"十二张照片", u"", &files, nullptr, nullptr, WideString(), utOriginalPix, true);
  ASSERT_NE(task, nullptr);
  EXPECT_EQ(task->Items->Count(), 45);
  ASSERT_TRUE(Pump([&] { return E.Count(trCompleted) + E.Count(trFailed) >= 45 && C->GetItemCount() == 0; }, 120000))
      << "completed " << E.Count(trCompleted) << ", failed " << E.Count(trFailed) << ", listed " << C->GetItemCount()
      << "\n" << S.Srv.Log();
  EXPECT_EQ(E.Count(trFailed), 0);

  if (way == TWay::FtpTls) {
    // the passwords came encrypted, and the session secured itself
    std::string log = fotpeers::ReadFile(ftp.Dir() + "/vsftpd.log");
    EXPECT_NE(log.find("\"AUTH SSL\""), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(log.find("\"PASS " + std::string(fotpeers::FtpTestUser::Password())), std::string::npos);
  }
  // two slot requests, of 30 and of 15 pictures
  std::vector<size_t> batches;
  for (auto& r : S.Requests())
    if (r->Url.find("method=upload_request") != std::string::npos)
      batches.push_back(std::count(r->Children.begin(), r->Children.end(), "pix"));
  EXPECT_EQ(batches, (std::vector<size_t>{30, 15}));

  // the album holds every picture, its files those that were prepared
  std::map<std::string, std::map<std::string, std::string>> byKey;
  for (auto& row : Filled()) byKey[row["key"]] = row;
  for (size_t i = 0; i < pics.size(); ++i) {
    int64_t size = 0;
    AnsiString key = FileMD5(files.Strings(static_cast<int>(i)), size);
    SCOPED_TRACE(pics[i].Name);
    ASSERT_TRUE(byKey.count(key));
    auto& row = byKey[key];
    std::lock_guard<std::mutex> g(E.Lock);
    ASSERT_TRUE(E.Done.count(key));
    auto& done = E.Done[key];
    EXPECT_EQ(row["sha_thumb"], done.Thumb);
    EXPECT_EQ(row["sha_normal"], done.Normal);
    EXPECT_EQ(row["sha_large"], done.Large);
    EXPECT_EQ(row["title"], pics[i].Name);
    EXPECT_EQ(row["local_path"], Pics.File(pics[i].Name));
    EXPECT_EQ(row["size"], std::to_string(size));
    bool big = pics[i].W > 720 || pics[i].H > 540;
    // the originals were asked for: a large picture is the file itself
    EXPECT_EQ(row["large"], big ? "1" : "0");
    if (big) {
      EXPECT_EQ(done.Large, FileSha256(Pics.File(pics[i].Name)));
    }
    auto& states = E.States[key];
    EXPECT_NE(std::find(states.begin(), states.end(), tsUploaded), states.end());
    if (way == TWay::Http) {
      EXPECT_EQ(std::find(states.begin(), states.end(), tsVerifying), states.end());
    } else {
      EXPECT_NE(std::find(states.begin(), states.end(), tsVerifying), states.end());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, MainRoad, ::testing::Values(TWay::Ftp, TWay::FtpTls, TWay::Http), WayName);
