// The main window against the service stand-in: the home page's counts of
// the demo account, the system messages of the broadcast list, the album
// page loading the own albums, and closing while a transfer runs.
#include "tests/albums/transfer/TransferHarness.h"

#include "app/ui/MainForm.h"
#include "app/ui/SysMsg.h"
#include "platform/rtl/Clock.h"
#include "tests/FTControl/controls/ControlKit.h"
#include "tests/app/ui/BoxKit.h"

using namespace transfer_test;

namespace {

class MainWindowService : public TransferTest {
protected:
  void SetUp() override { StartService(); }
  void TearDown() override {
    delete MainForm;
    delete AlbumController;
    TransPixController = nullptr;
    TransferTest::TearDown();
  }
  TMainForm* Open() {
    auto* f = new TMainForm(nullptr);
    f->Show();
    fttest::Pump();
    return f;
  }
  // The viewers the window opened so far.
  static std::vector<TfrmSysMsg*> Viewers(TMainForm* F) {
    std::vector<TfrmSysMsg*> out;
    for (int i = 0; i < F->ComponentCount(); ++i)
      if (auto* v = dynamic_cast<TfrmSysMsg*>(F->Components(i))) out.push_back(v);
    return out;
  }
  // Requests the list and waits for the answer to be handled.
  // The stand-in has answered by the time it logged the request; the answer
  // is handled on the main thread soon after.
  bool Request(TMainForm* F, bool UserAsked) {
    const size_t before = BroadcastRequests();
    F->RequestSysMsgs(UserAsked);
    if (!Pump([&] { return BroadcastRequests() > before; }, 5000)) return false;
    PumpFor(300);
    return true;
  }
  size_t BroadcastRequests() {
    size_t n = 0;
    for (auto& r : S.Requests()) n += r->Url.find("method=broadcast_list") != std::string::npos;
    return n;
  }
  size_t AlbumListRequests() {
    size_t n = 0;
    for (auto& r : S.Requests()) n += r->Url.find("method=category_album") != std::string::npos;
    return n;
  }
};

TEST_F(MainWindowService, HomePageCountsTheSeed) {
  // What the seed holds for demo.
  int albums = 0, videos = 0, pictures = 0;
  std::set<std::string> own;
  for (auto& a : S.Table(u"albums"))
    if (a["user_id"] == "demo") {
      ++albums;
      videos += a["album_type"] == "video";
      own.insert(a["id"]);
    }
  for (auto& i : S.Table(u"items")) pictures += own.count(i["album_id"]) && i["state"] == "filled";
  ASSERT_GT(albums, 0);
  ASSERT_GT(pictures, 0);
  TMainForm* f = Open();
  TfrmHomePage* h = f->HomePage;
  ASSERT_TRUE(h->Shown);
  EXPECT_EQ(h->lblAlbumNum->Caption(), Format(u"您有%d个相册，%d张照片，%d个视频", {albums, pictures, videos}));
  EXPECT_EQ(h->lblMyNick->Caption(), u"欢迎您，" + SysLogin->NickName);
  EXPECT_EQ(h->lblLevel->Caption(), SysLogin->LevelName);
  EXPECT_FALSE(h->lblFlashAlbumNum->Visible()) << "no Flash album: the line and its icon are hidden";
  EXPECT_FALSE(h->imgFlashAlbum->Visible());
  RECT w;
  GetWindowRect(f->Handle(), &w);
  ASSERT_TRUE(fotwin::Headless()->SaveScreenshot(fttest::OutPath("app-ui-homepage.png"), &w));
  // Counts the reply leaves out or spoils are 0.
  struct {
    const char16_t* Total;
    const char16_t* Value;  // nullptr: the element is left out
    const char16_t* Caption;
  } rows[] = {
      {u"total_album", nullptr, u"您有0个相册，"},
      {u"total_album", u"很多", u"您有0个相册，"},
      {u"total_album", u" 7 ", u"您有7个相册，"},
  };
  for (const auto& r : rows) {
    auto reply = TXMLTag::CreateCopy(SysLogin->LoginReply.get());
    auto edited = std::make_unique<TXMLTag>(u"Fotarin");
    for (TXMLTag* c : *reply->ChildTags())
      if (c->Name() != r.Total) edited->AddBasicTag(c->Name(), c->GetData());
    if (r.Value) edited->AddBasicTag(r.Total, r.Value);
    SysLogin->LoginReply = std::move(edited);
    h->UpdateUserInfo();
    EXPECT_EQ(h->lblAlbumNum->Caption().rfind(r.Caption, 0), 0u) << WideToUtf8(h->lblAlbumNum->Caption());
  }
}

TEST_F(MainWindowService, SystemMessagesShowWhenNew) {
  TMainForm* f = Open();
  EXPECT_EQ(f->btnMsgHint->Caption(), u"系统消息");
  // Before a first answer the button asks for nothing.
  const size_t none = BroadcastRequests();
  f->btnMsgHint->Click();
  PumpFor(200);
  EXPECT_EQ(BroadcastRequests(), none);

  ASSERT_TRUE(Request(f, false));
  EXPECT_EQ(f->SysMsgCount, 3);
  EXPECT_EQ(f->btnMsgHint->Caption(), u"系统消息(3)");
  auto v = Viewers(f);
  ASSERT_EQ(v.size(), 1u) << "three new messages show at once";
  EXPECT_EQ(v[0]->MessageCount(), 3);
  EXPECT_EQ(v[0]->edTitle->Text(), u"欢迎使用Snapora2009");
  RECT w;
  GetWindowRect(v[0]->Handle(), &w);
  ASSERT_TRUE(fotwin::Headless()->SaveScreenshot(fttest::OutPath("app-ui-sysmsg-service.png"), &w));
  delete v[0];
  // The same count again: nothing, unless the user asked.
  ASSERT_TRUE(Request(f, false));
  EXPECT_TRUE(Viewers(f).empty());
  ASSERT_TRUE(Request(f, true));
  ASSERT_EQ(Viewers(f).size(), 1u);
  delete Viewers(f)[0];
  // A failed request changes nothing.
  ASSERT_TRUE(S.Srv.Fault("sys.sys.broadcast_list", "500"));
  ASSERT_TRUE(Request(f, true));
  EXPECT_EQ(f->btnMsgHint->Caption(), u"系统消息(3)");
  // No messages: the user hears so.
  ASSERT_TRUE(S.Srv.Fault("sys.sys.broadcast_list", "body", 1,
                          "<?xml version='1.0' encoding='utf-8'?><Fotarin>true<msg_nums>0</msg_nums></Fotarin>"));
  mainui::TBoxes boxes;
  ASSERT_TRUE(Request(f, true));
  EXPECT_EQ(f->btnMsgHint->Caption(), u"系统消息(0)");
  EXPECT_TRUE(Viewers(f).empty());
  EXPECT_EQ(boxes.Texts(), std::vector<WideString>{u"没有最新的系统消息"});
}

TEST_F(MainWindowService, TheAlbumPageLoadsTheOwnAlbums) {
  AlbumController = new TAlbumController(nullptr, "demo");
  TMainForm* f = Open();
  f->ShortCutPages->SelectPage(1);
  const size_t before = AlbumListRequests();
  f->ShortCutPages->SelectPage(0);
  ASSERT_TRUE(Pump([&] { return AlbumListRequests() > before; }, 5000));
  f->ShortCutPages->SelectPage(0);
  PumpFor(300);
  EXPECT_EQ(AlbumListRequests(), before + 1) << "the current page again loads nothing";
}

TEST_F(MainWindowService, ClosingWhileTransferring) {
  // The upload slot takes its time: the transfer runs meanwhile.
  ASSERT_TRUE(S.Srv.Fault("album.pix.upload_request", "delay", 1, "4000"));
  MakePictures(Pics, {{"a.jpg"}});
  TWideStringList files;
  FileList(Pics, {{"a.jpg"}}, files);
  ASSERT_NE(C->AddUploadTask(u"1", u"十二张照片", u"", &files, nullptr, nullptr, WideString(), utThumbnailOnly, true),
            nullptr);
  TransPixController = C.get();
  ASSERT_TRUE(Pump([&] { return C->IsTransferring(); }, 5000));
  TMainForm* f = Open();
  {
    mainui::TBoxes boxes;
    boxes.Answer(IDCANCEL);
    f->Close();
    fttest::Pump();
    EXPECT_EQ(boxes.Texts(), std::vector<WideString>{u"正在传输文件!您确认要关闭吗？"});
    EXPECT_TRUE(f->Visible()) << "Cancel keeps the window";
    EXPECT_TRUE(C->IsTransferring()) << "and the transfer";
    boxes.Answer(IDOK);
    f->Close();
    fttest::Pump();
    EXPECT_FALSE(f->Visible());
    boxes.Answer(0);
  }
  EXPECT_TRUE(Pump([&] { return !C->IsTransferring(); }, 5000));
  EXPECT_EQ(C->GetItemCount(), 0) << "the task list is cleared";
}

}  // namespace
