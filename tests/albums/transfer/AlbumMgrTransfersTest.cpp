// The album manager's uploads and downloads reaching the transfer engine:
// the dialogs are scripted, the tasks the controller made are looked at.
#include <gtest/gtest.h>

#include "Pub/IniFunc.h"
#include "Pub/XMLParserInterface.h"
#include "albums/model/AlbumMgr.h"
#include "albums/transfer/TransPixController.h"
#include "platform/rtl/StrUtils.h"
#include "tests/albums/transfer/Offline.h"
#include "tests/peers/Peers.h"

namespace {

// Runs the album manager against a real controller, with the dialogs replaced by lambdas. No
// service is started; the tests look only at the tasks that were queued.
class MgrTransfers : public ::testing::Test {
protected:
  void SetUp() override {
    // no picture factory and no video wizard: the plain dialogs
    UseOfflineSettings(Dir, "[Settings]\nUseDevUrurora=0\nUseVideoWizard=0\n");
    BindAlbumTransfers(&Mgr, &C);
    // AlbumWindows is global and the tests put lambdas into it that capture their locals. The copy
    // is put back in TearDown, so that no later test calls into a frame that is gone.
    saved = AlbumWindows;
  }
  void TearDown() override { AlbumWindows = saved; }
  std::string File(const std::string& Name, const std::string& Bytes) {
    fotpeers::WriteFile(Dir.File(Name), Bytes);
    return Dir.File(Name);
  }
  // The newest task, as tasks are added at the end. The list must not be empty, or the index would
  // be -1.
  TTransTask* Last() { return C.Tasks()->GetTask(C.Tasks()->Count() - 1); }

  fotpeers::TempDir Dir;
  TTransPixController C;
  // Declared after the controller it is bound to, and so destroyed before it.
  TAlbumMgr Mgr{nullptr, nullptr};
  TAlbumWindowHooks saved;
};

}  // namespace

TEST_F(MgrTransfers, PicturesAndVideosChosenInTheDialogsAreQueued) {
  // The dialog lambda holds this by reference, so giving it a new value below changes what the
  // next dialog returns.
  std::vector<std::string> chosen = {File("a.jpg", "aaa"), File("b.png", "bbb")};
  AlbumWindows.RunOpenDialog = [&](TFileDialogRequest& R) {
    for (auto& f : chosen) R.Files->Add(FromSysPath(f));
    return true;
  };
  Mgr.QueueFiles("12", WideToAnsi(u"旅行"), "4", atPix, nullptr);
  ASSERT_EQ(C.Tasks()->Count(), 1);
  TTransTask* t = Last();
  EXPECT_EQ(t->Kind, tkPictures);
  EXPECT_EQ(t->AlbumId, "12");
  EXPECT_EQ(t->Branch, "4");
  EXPECT_EQ(t->AlbumName, u"旅行");
  ASSERT_EQ(t->Items->Count(), 2);
  // The second item is the second file chosen: the order of the dialog is kept.
  auto* p = static_cast<TUploadPix*>(t->Items->GetItem(1));
  EXPECT_EQ(p->Title, u"b.png");
  EXPECT_EQ(p->UploadType, utThumbnailOnly);
  // videos, by the plain dialog
  chosen = {File("clip.flv", "FLV data")};
  // An empty branch this time; the task is added behind the picture task, where Last finds it.
  Mgr.QueueFiles("13", WideToAnsi(u"视频"), "", atVideo, nullptr);
  t = Last();
  EXPECT_EQ(t->Kind, tkVideos);
  ASSERT_EQ(t->Items->Count(), 1);
  EXPECT_EQ(static_cast<TUploadVideo*>(t->Items->GetItem(0))->FlvFile, FromSysPath(chosen[0]));
  EXPECT_EQ(Mgr.TransPixController, &C);
}

TEST_F(MgrTransfers, AlbumsAndPicturesGoToDownloadTasks) {
  std::string folder = Dir.File("saved");
  AlbumWindows.RunFolderChooser = [&](TFolderRequest& R) {
    R.Directory = FromSysPath(folder);
    R.FilterIndex = 2;  // bitmaps
    return true;
  };
  // a title with a slash: the album id names the sub-folder
  Mgr.DownloadAlbum(nullptr, "55", u"相册 a/b", "3", u"p&w+");
  ASSERT_EQ(C.Tasks()->Count(), 1);
  TTransTask* t = Last();
  EXPECT_EQ(t->Kind, tkDownload);
  EXPECT_EQ(t->AlbumId, "55");
  EXPECT_EQ(t->Branch, "3");
  EXPECT_EQ(t->AuthPass, u"p&w+");
  EXPECT_EQ(t->TargetExt, u"bmp");
  WideString target = t->Target;
  // The target may be built with backslashes, so both kinds of separator are made equal before
  // comparing.
  std::replace(target.begin(), target.end(), u'\\', u'/');
  EXPECT_EQ(target, FromSysPath(folder + "/55"));
  EXPECT_TRUE(t->NameByTitle);
  EXPECT_FALSE(t->SaveAsGiven);
  // A whole album needs no list of chosen pictures.
  EXPECT_EQ(t->RequestXml, nullptr);
  // one picture: saved as the file the dialog names, its request held
  AlbumWindows.RunSaveDialog = [&](TFileDialogRequest& R) {
    R.FileName = FromSysPath(Dir.File("one.jpg"));
    // The first filter stands for jpg here, as the second stood for bmp above.
    R.FilterIndex = 1;
    return true;
  };
  auto items = ParseXMLString("<Fotarin><item>9</item></Fotarin>");
  Mgr.SaveAlbumPictures(nullptr, "55", u"x", "3", u"p&w+", u"x.jpg", u"jpg", items.get());
  t = Last();
  EXPECT_TRUE(t->SaveAsGiven);
  EXPECT_EQ(t->Target, FromSysPath(Dir.File("one.jpg")));
  EXPECT_EQ(t->TargetExt, u"jpg");
  // The chosen picture must travel with the task, or the whole album would be asked for.
  ASSERT_NE(t->RequestXml, nullptr);
  EXPECT_EQ(t->RequestXml->GetBasicText(u"item"), u"9");
  EXPECT_EQ(t->AuthPass, u"p&w+");
}
