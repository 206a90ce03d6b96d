// The album manager with scripted windows: every window it opens comes from
// a window-maker hook that records what it was asked and answers as the user
// would; the transfer controller's entry points are recorded the same way.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>

#include "Pub/IniFunc.h"
#include "Pub/WideFileFunc.h"
#include "albums/model/AlbumMgr.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"
#include "tests/peers/Peers.h"

namespace {

// Both members are public so that a test can set the shown album and read back the pasted
// pointers. The pointers are only stored and never followed, which is why the paste test can hand
// in a made-up address.
struct TPage : IAlbumPage {
  TAlbum* Album = nullptr;
  std::vector<IDataObject*> Pasted;
  TAlbum* CurrentAlbum() override { return Album; }
  void PasteFromClipboard(IDataObject* Data) override { Pasted.push_back(Data); }
};

// What the manager hands in goes to In and what it reads back comes from Out, so a queued file
// shows which side it was taken from. Calls points at the fixture's log and is not owned.
struct TWizard : IUploadWizard {
  std::vector<std::string>* Calls;
  bool Ok = true;
  TWideStringList In, Out, Sources, TitleList;
  int32_t Level = 0;
  explicit TWizard(std::vector<std::string>* ACalls) : Calls(ACalls) {
    Out.Add(u"/tmp/prepared.jpg");
    Sources.Add(u"/home/u/src.jpg");
    TitleList.Add(u"标题");
  }
  bool Show() override {
    Calls->push_back("show");
    return Ok;
  }
  TWideStringList* SourceFiles() override { return &Sources; }
  // The list itself is not kept. The call leaves a log entry, so an unexpected one breaks the
  // exact sequences compared in the picture test.
  void SetSourceFiles(const TWideStringList*) override { Calls->push_back("source files"); }
  TWideStringList* Files() override { return &Out; }
  void SetFiles(const TWideStringList* F) override {
    // The count is part of the entry, so two files read as "files 2". F is used unchecked and must
    // not be null.
    Calls->push_back("files " + std::to_string(F->Count()));
    In.Assign(*F);
  }
  TWideStringList* Titles() override { return &TitleList; }
  int32_t MemberLevel() override { return Level; }
  void SetMemberLevel(int32_t L) override {
    Calls->push_back("level " + std::to_string(L));
    Level = L;
  }
  // A value other than 0, so that a flag taken from the wizard can be told from the 0 expected
  // after the open dialog.
  int32_t PerPictureFlag() override { return 7; }
  void ClearSelection() override { Calls->push_back("clear"); }
};

struct TDropTarget : IAlbumDropTarget {
  std::vector<std::string>* Calls;
  bool Accept = true;
  explicit TDropTarget(std::vector<std::string>* C) : Calls(C) {}
  // Logging the destruction lets the paste test check when the target goes away relative to
  // releasing the data object and closing the clipboard.
  ~TDropTarget() override { Calls->push_back("target freed"); }
  bool DragEnter(IDataObject*, POINT P) override {
    Calls->push_back("enter " + std::to_string(P.x) + "," + std::to_string(P.y));
    return Accept;
  }
  void Drop(IDataObject*, POINT) override { Calls->push_back("drop"); }
};

// What reached the transfer controller.
struct TQueued {
  // The fixture fills this struct by position, so the order of the fields matters: moving one
  // would shift values in each push_back. Fields left off the end keep their defaults, as Single,
  // HasItems and HasSources do for videos.
  std::string Kind;
  AnsiString AlbumId, Title, Branch, Ext;
  WideString Password, Target;
  std::vector<WideString> Files;
  int32_t Flag = 0, TaskFlag = 0;
  bool Single = false, HasItems = false, HasSources = false;
};

// Copies the strings out, so that the record does not depend on how long the caller keeps its
// list. A null list and an empty one both give an empty vector.
std::vector<WideString> ListOf(const TWideStringList* L) {
  std::vector<WideString> v;
  if (L)
    for (int i = 0; i < L->Count(); ++i) v.push_back(L->Strings(i));
  return v;
}

// Each test starts with a fresh settings file, one category of four albums and a manager whose
// transfer hooks write to Queued. Tests install the window hooks they expect to be used and then
// compare Queued and Calls.
class AlbumMgrWindows : public ::testing::Test {
protected:
  void SetUp() override {
    Ini = Dir.File("Fotarin.ini");
    fotpeers::WriteFile(Ini, "[Settings]\n");
    // AppConfig is shared by all the tests, so it is pointed at this test's own file. Settings
    // written by one test then do not reach the next.
    AppConfig.Init(FromSysPath(Ini), u"Settings");
    Controller = std::make_unique<TAlbumController>(nullptr, "demo");
    TAlbumCategory* c = Controller->AddCategory("1", u"家庭");
    Pix = Add(c, "11", u"海边", atPix);
    Video = Add(c, "12", u"短片", atVideo);
    // The slash cannot be part of a single folder name, which the download test uses to force the
    // fallback to the id, 13.
    Slash = Add(c, "13", u"a/b", atPix);
    Locked = Add(c, "14", u"锁", atPix);
    // The only album with a password and a branch of its own. Both have to turn up in the queued
    // download.
    Locked->AuthPass = u"pw";
    Locked->Branch = "77";
    Mgr = std::make_unique<TAlbumMgr>(Controller.get(), nullptr);
    auto& t = Mgr->Transfers;
    t.AddUploadTask = [this](const AnsiString& Id, const AnsiString& Title, const AnsiString& Branch,
                             const TWideStringList* Files, const TWideStringList* Sources, const TWideStringList*,
                             int32_t Flag, int32_t TaskFlag) {
      // Ext, Password and Target have no meaning for an upload and are filled with empty strings
      // to keep the positions right. Of the sources only their presence is recorded.
      Queued.push_back({"pictures", Id, Title, Branch, "", u"", u"", ListOf(Files), Flag, TaskFlag, false, false,
                        Sources != nullptr});
    };
    t.AddEncodedVideoUploadTask = [this](std::shared_ptr<TObject>, const AnsiString& Id, const AnsiString& Title,
                                         int32_t TaskFlag, const AnsiString& Branch) {
      // The video object is dropped and the file list stays empty, so the kind is what tells this
      // entry point from the one for plain video files.
      Queued.push_back({"encoded videos", Id, Title, Branch, "", u"", u"", {}, 0, TaskFlag});
    };
    t.AddVideoUploadTask = [this](const TWideStringList* Files, const AnsiString& Id, const AnsiString& Title,
                                  int32_t TaskFlag, const AnsiString& Branch) {
      Queued.push_back({"videos", Id, Title, Branch, "", u"", u"", ListOf(Files), 0, TaskFlag});
    };
    t.AddDownloadTask = [this](const AnsiString& Id, const WideString& Title, const AnsiString& Branch,
                               const WideString& Password, const TXMLTag* Items, const AnsiString& Ext,
                               const WideString& Target, bool Single) {
      // The item list is reduced to whether one was given: null stands for the whole album, as the
      // download test expects.
      Queued.push_back({"download", Id, WideToAnsi(Title), Branch, Ext, Password, Target, {}, 0, 0, Single,
                        Items != nullptr});
    };
    AlbumWindows = TAlbumWindowHooks();
    // PageShown is read at each call, so a test can show or hide the page halfway through. The
    // page remains the fixture's; the manager only borrows it.
    AlbumWindows.CurrentAlbumPage = [this]() -> IAlbumPage* { return PageShown ? &Page : nullptr; };
  }

  // The hooks are global and capture the fixture and locals of the test by reference. Left in
  // place they would refer to dead objects when the next test runs.
  void TearDown() override { AlbumWindows = TAlbumWindowHooks(); }

  TAlbum* Add(TAlbumCategory* C, const char* Id, const char16_t* Title, uint8_t Type) {
    TAlbum* a = C->Albums()->AddNew();
    a->Id = Id;
    a->Title = Title;
    a->AlbumType = Type;
    return a;
  }

  // The number of items decides the route in SaveAlbumItems: with one the save dialog is expected,
  // with three the folder chooser.
  static std::unique_ptr<TXMLTag> Items(int N) {
    auto doc = std::make_unique<TXMLTag>(u"Fotarin");
    for (int i = 1; i <= N; ++i) doc->AddBasicTag(u"item", IntToStr(i));
    return doc;
  }

  fotpeers::TempDir Dir;
  std::string Ini;
  // Declared before Mgr, which holds a plain pointer to it. Members are destroyed in reverse
  // order, so the manager goes first.
  std::unique_ptr<TAlbumController> Controller;
  std::unique_ptr<TAlbumMgr> Mgr;
  TAlbum *Pix, *Video, *Slash, *Locked;
  TPage Page;
  bool PageShown = false;
  std::vector<TQueued> Queued;
  std::vector<std::string> Calls;
};

}  // namespace

TEST_F(AlbumMgrWindows, VideosForAPictureAlbumPageAskTheChooserForVideoAlbums) {
  Page.Album = Pix;
  PageShown = true;
  // Starts at a value no album type here is expected to have, so the later comparison also shows
  // that the chooser ran.
  uint8_t filter = 99;
  AlbumWindows.RunAlbumChooser = [&](TAlbumMgr* M, uint8_t Type, const AnsiString& User, TTargetAlbum& Chosen) {
    filter = Type;
    // a second chooser is refused while this one is open
    AnsiString id, title, branch;
    uint8_t t = atVideo;
    // Called from inside the hook on purpose. Without the refusal this call would enter the same
    // hook again and never end.
    EXPECT_FALSE(M->SelectTargetAlbum(id, title, branch, t));
    Chosen = {Video->Id, WideToAnsi(Video->Title), "0", atVideo};
    return true;
  };
  // Supplying an object and returning true stands for a finished wizard. The upload is then
  // expected as "encoded videos", although Upload was given a plain file list.
  AlbumWindows.RunVideoWizard = [&](TAlbumMgr*, int32_t, std::shared_ptr<TObject>& Videos) {
    Videos = std::make_shared<TObject>();
    return true;
  };
  TWideStringList files;
  files.Add(u"/v/a.avi");
  Mgr->Upload(atVideo, &files);
  EXPECT_EQ(filter, atVideo);
  ASSERT_EQ(Queued.size(), 1u);
  EXPECT_EQ(Queued[0].Kind, "encoded videos");
  // Id 12 is the chooser's answer; the page's own album, 11, holds pictures and could not take the
  // video.
  EXPECT_EQ(Queued[0].AlbumId, "12");
  EXPECT_EQ(Queued[0].TaskFlag, 1);
  // the page's own album serves a picture upload without a chooser
  AlbumWindows.RunAlbumChooser = nullptr;
  AnsiString id, title, branch;
  uint8_t type = atPix;
  EXPECT_TRUE(Mgr->SelectTargetAlbum(id, title, branch, type));
  EXPECT_EQ(id, "11");
  EXPECT_EQ(title, WideToAnsi(u"海边"));
  // and the chooser works again once closed
  type = atVideo;
  int shown = 0;
  AlbumWindows.RunAlbumChooser = [&](TAlbumMgr*, uint8_t, const AnsiString&, TTargetAlbum&) {
    ++shown;
    return false;
  };
  // id still holds 11 from the call before, so finding it empty afterwards proves that a cancelled
  // choice clears it. The hook being reached at all shows that the refusal ended with the first
  // chooser.
  EXPECT_FALSE(Mgr->SelectTargetAlbum(id, title, branch, type));
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(id, "");  // out values cleared
}

// Queued is not cleared between the stages, so its size tells the story: 1 after the accepted
// wizard, still 1 after the cancelled one, 2 after the picture dialog, 3 after the video dialog.
TEST_F(AlbumMgrWindows, PicturesGoThroughThePictureFactoryOrAnOpenDialog) {
  // Only tells whether the factory was used. The wizard belongs to the manager and may be gone
  // once QueueFiles returns, so this pointer must not be followed.
  TWizard* made = nullptr;
  AlbumWindows.CreatePictureUploadWizard = [&]() -> std::unique_ptr<IUploadWizard> {
    auto w = std::make_unique<TWizard>(&Calls);
    made = w.get();
    return w;
  };
  SysLogin = new TSysLogin();
  // The manager has to pass this level on to the wizard, where it appears as "level 3" in the log.
  SysLogin->Level = 3;
  TWideStringList files;
  files.Add(u"/p/1.jpg");
  files.Add(u"/p/2.jpg");
  Mgr->QueueFiles("11", "sea", "0", atPix, &files);
  // Everything the wizard needs has to be set before it is shown: the old selection is cleared
  // first, then come the files and the level.
  EXPECT_EQ(Calls, (std::vector<std::string>{"clear", "files 2", "level 3", "show"}));
  ASSERT_TRUE(made);
  ASSERT_EQ(Queued.size(), 1u);
  // Two files went in and one comes out: the queue takes the wizard's prepared list, not the paths
  // given to QueueFiles.
  EXPECT_EQ(Queued[0].Files, (std::vector<WideString>{u"/tmp/prepared.jpg"}));
  EXPECT_TRUE(Queued[0].HasSources);
  EXPECT_EQ(Queued[0].Flag, 7);
  EXPECT_EQ(Queued[0].TaskFlag, 1);
  // cancelled: nothing queued
  Calls.clear();
  AlbumWindows.CreatePictureUploadWizard = [&]() -> std::unique_ptr<IUploadWizard> {
    auto w = std::make_unique<TWizard>(&Calls);
    w->Ok = false;
    return w;
  };
  Mgr->QueueFiles("11", "sea", "0", atPix, nullptr);
  // With a null list SetFiles is not called at all, so there is no "files 0" entry. The level is
  // still set.
  EXPECT_EQ(Calls, (std::vector<std::string>{"clear", "level 3", "show"}));
  EXPECT_EQ(Queued.size(), 1u);
  delete SysLogin;
  // The pointer is global, so it must not be left pointing at the deleted object for the rest of
  // this test or for later ones.
  SysLogin = nullptr;

  // without the picture factory: the open dialog
  AppConfig.WriteBoolIn(u"Settings", u"UseDevUrurora", false);
  // The wizard hook is still installed, so it is the setting just written, not a missing factory,
  // that leads to the dialog.
  TFileDialogRequest seen;
  AlbumWindows.RunOpenDialog = [&](TFileDialogRequest& R) {
    seen.Title = R.Title;
    seen.Options = R.Options;
    R.Files->Add(u"/p/chosen.png");
    return true;
  };
  Mgr->QueueFiles("11", "sea", "0", atPix, nullptr);
  EXPECT_EQ(seen.Title, u"选择上传照片");
  EXPECT_EQ(seen.Options, uint32_t(fdoAllowMultiSelect | fdoFileMustExist | fdoNoChangeDir));
  ASSERT_EQ(Queued.size(), 2u);
  EXPECT_EQ(Queued[1].Files, (std::vector<WideString>{u"/p/chosen.png"}));
  // The dialog yields only the chosen files. There is no separate source list and no wizard flag,
  // hence false and 0.
  EXPECT_FALSE(Queued[1].HasSources);
  EXPECT_EQ(Queued[1].Flag, 0);
  // videos without the wizard: the open dialog with the FLV filter
  AppConfig.WriteBoolIn(u"Settings", u"UseVideoWizard", false);
  AlbumWindows.RunOpenDialog = [&](TFileDialogRequest& R) {
    seen.Title = R.Title;
    seen.Filter = R.Filter;
    seen.FileNameCombo = R.FileNameCombo;
    R.Files->Add(u"/v/x.flv");
    return true;
  };
  Mgr->QueueFiles("12", "film", "5", atVideo, nullptr);
  EXPECT_EQ(seen.Title, u"选择上传视频");
  // Descriptions and patterns alternate between the bars, so this string makes two filters: FLV
  // files and all files.
  EXPECT_EQ(seen.Filter, u"Flash 视频文件|*.flv|所有文件*.*|*.*");
  EXPECT_TRUE(seen.FileNameCombo);
  ASSERT_EQ(Queued.size(), 3u);
  // Files picked directly go to the plain video entry point; "encoded videos" is for what the
  // video wizard returns.
  EXPECT_EQ(Queued[2].Kind, "videos");
  EXPECT_EQ(Queued[2].Branch, "5");
  // any other type does nothing
  Mgr->QueueFiles("12", "film", "5", atNone, nullptr);
  EXPECT_EQ(Queued.size(), 3u);
}

// The same hook serves both ways of running the wizard. Given files make it modal and the manager
// queues the result; without files it is modeless and its answer is not used.
TEST_F(AlbumMgrWindows, UploadWithoutAnAlbumPageUsesTheUploadWizard) {
  std::vector<std::pair<bool, int>> runs;
  AlbumWindows.RunUploadWizard = [&](TAlbumMgr*, uint8_t Type, const TWideStringList* Files, bool Modal,
                                     TTargetAlbum& Chosen) {
    // -1 marks a null list, which an empty list with count 0 would otherwise be confused with.
    runs.push_back({Modal, Files ? Files->Count() : -1});
    Chosen = {"11", "sea", "0", atPix};
    return true;
  };
  AlbumWindows.CreatePictureUploadWizard = [&]() -> std::unique_ptr<IUploadWizard> {
    return std::make_unique<TWizard>(&Calls);
  };
  // Lines separated by CR and LF become one entry each, so this text has to arrive as three files.
  Mgr->UploadFileText(atPix, u"/a/1.jpg\r\n/a/2.jpg\r\n/a/3.jpg");
  Mgr->Upload(0, nullptr);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], std::make_pair(true, 3));
  EXPECT_EQ(runs[1], std::make_pair(false, -1));  // modeless: the wizard does the rest
  // The hook returned true and filled Chosen both times, yet there is one entry: only the modal
  // run leads on to the picture wizard and the queue.
  ASSERT_EQ(Queued.size(), 1u);
  EXPECT_EQ(Queued[0].AlbumId, "11");
}

TEST_F(AlbumMgrWindows, SavingOnePictureProposesACleanNameAndItsFilters) {
  AppConfig.WriteTextIn(u"Settings", u"LastSavePixDir", FromSysPath(Dir.Path()));
  // Name and Ext go into SaveAlbumItems, and Proposed and Filters are what the dialog must be
  // offered. Choose is the filter the user picks, counted from 1, and Saved and SavedExt are what
  // must reach the queue.
  struct Case {
    const char16_t* Name;
    const char16_t* Ext;
    const char16_t* Proposed;
    bool Filters;
    int Choose;
    const char16_t* Saved;
    const char* SavedExt;
  } cases[] = {
      {u"a:b?.png", u"png", u"ab.png", false, 1, u"ab.png", "png"},
      {u"x.jpg", u"jpg", u"x.jpg", true, 2, u"x.bmp", "bmp"},
      {u"x.jpg", u"jpg", u"x.jpg", true, 1, u"x.jpg", "jpg"},
      {u"y.raw", u"jp2", u"y.jp2", true, 1, u"y.jpg", "jpg"},
      {u"\"t|*\x01.gif", u"gif", u"t.gif", false, 1, u"t.gif", "gif"},
  };
  // Traced: "a:b?.png" loses the colon and question mark and stays png, as no filter is offered.
  // "x.jpg" with filter 2 becomes x.bmp. "y.raw" with extension jp2 is proposed as y.jp2, and
  // filter 1 then saves it as y.jpg.
  for (const auto& c : cases) {
    Queued.clear();
    TFileDialogRequest seen;
    AlbumWindows.RunSaveDialog = [&](TFileDialogRequest& R) {
      // The request is copied before the answer is written, because FileName serves both ways: it
      // brings the proposal and takes the chosen path.
      seen.FileName = R.FileName;
      seen.Filter = R.Filter;
      seen.DefaultExt = R.DefaultExt;
      seen.Title = R.Title;
      seen.InitialDir = R.InitialDir;
      R.FileName = FromSysPath(Dir.Path()) + u"/out/" + R.FileName;
      // Set for every case, but it may change the extension only where filters were offered; the
      // png and gif cases keep theirs with index 1.
      R.FilterIndex = c.Choose;
      return true;
    };
    auto items = Items(1);
    // Has to be read before the save, which overwrites the setting. The first round gets the
    // temporary folder, later rounds get its "out" subfolder.
    WideString lastDir = AppConfig.ReadTextIn(u"Settings", u"LastSavePixDir", u"");
    Mgr->SaveAlbumItems(nullptr, Locked, items.get(), c.Name, c.Ext);
    EXPECT_EQ(seen.FileName, c.Proposed) << WideToUtf8(c.Name);
    EXPECT_EQ(!seen.Filter.empty(), c.Filters) << WideToUtf8(c.Name);
    EXPECT_EQ(seen.DefaultExt, c.Filters ? u"jpg" : u"") << WideToUtf8(c.Name);
    EXPECT_EQ(seen.Title, u"保存相册照片");
    EXPECT_EQ(seen.InitialDir, lastDir);
    ASSERT_EQ(Queued.size(), 1u);
    EXPECT_EQ(Queued[0].Target, FromSysPath(Dir.Path()) + u"/out/" + c.Saved) << WideToUtf8(c.Name);
    EXPECT_EQ(Queued[0].Ext, c.SavedExt) << WideToUtf8(c.Name);
    EXPECT_TRUE(Queued[0].Single);
    EXPECT_EQ(Queued[0].Password, u"pw");
    EXPECT_EQ(Queued[0].Branch, "77");
  }
  // the folder of the last save is remembered
  EXPECT_EQ(AppConfig.ReadTextIn(u"Settings", u"LastSavePixDir", u""), FromSysPath(Dir.Path()) + u"/out");
  // a cancelled dialog queues nothing
  Queued.clear();
  AlbumWindows.RunSaveDialog = [](TFileDialogRequest&) { return false; };
  // The temporary item list lives until the end of this statement, so the pointer stays valid for
  // the whole call.
  Mgr->SaveAlbumItems(nullptr, Pix, Items(1).get(), u"x.jpg", u"jpg");
  EXPECT_TRUE(Queued.empty());
}

TEST_F(AlbumMgrWindows, DownloadingAlbumsMakesASubFolderOfOneCleanName) {
  std::string base = Dir.File("saved");
  // Only the parent folder is made here. The subfolder for each album has to be created by the
  // manager, which the loop checks.
  mkdir(base.c_str(), 0700);
  TFolderRequest seen;
  // Answers with the parent folder and the second filter, which has to come out as "bmp", the same
  // as choice 2 in the save dialog.
  AlbumWindows.RunFolderChooser = [&](TFolderRequest& R) {
    seen.Caption = R.Caption;
    seen.Title = R.Title;
    seen.Directory = R.Directory;
    seen.Filter = R.Filter;
    R.Directory = FromSysPath(base);
    R.FilterIndex = 2;
    return true;
  };
  struct Case {
    TAlbum* Album;
    const char16_t* Folder;
  } cases[] = {{Pix, u"海边"}, {Slash, u"13"}, {Locked, u"锁"}};
  // Titles that work as a folder name are used as they are. "a/b" would mean two levels, so album
  // 13 gets a folder named after its id.
  for (const auto& c : cases) {
    Queued.clear();
    Mgr->DownloadAlbumById(nullptr, c.Album->Id);
    ASSERT_EQ(Queued.size(), 1u);
    // The target is joined with a backslash, and the same string is given to WideDirectoryExists,
    // so both sides have to agree on that form of path.
    WideString folder = FromSysPath(base) + u"\\" + c.Folder;
    EXPECT_EQ(Queued[0].Target, folder);
    EXPECT_TRUE(WideDirectoryExists(folder)) << WideToUtf8(folder);
    EXPECT_EQ(Queued[0].Ext, "bmp");
    EXPECT_FALSE(Queued[0].Single);
    EXPECT_FALSE(Queued[0].HasItems);
  }
  // From here on seen and Queued hold what the last case left, which is the locked album. The
  // password and branch checks below rely on it staying last in the table.
  EXPECT_EQ(seen.Caption, u"浏览文件夹");
  EXPECT_EQ(seen.Title, u"选择下载照片保存文件夹");
  EXPECT_FALSE(seen.Filter.empty());
  // a protected album: the same branch and password as for one picture
  EXPECT_EQ(Queued[0].Password, u"pw");
  EXPECT_EQ(Queued[0].Branch, "77");
  // several chosen pictures go the same way; an unknown or empty id does nothing
  Queued.clear();
  Mgr->SaveAlbumItems(nullptr, Pix, Items(3).get(), u"", u"");
  ASSERT_EQ(Queued.size(), 1u);
  EXPECT_TRUE(Queued[0].HasItems);
  // Neither call may add to the queue, so the size stays at the 1 left by the three pictures.
  Mgr->DownloadAlbumById(nullptr, "999");
  Mgr->DownloadAlbum(nullptr, "", u"x", "", u"");
  EXPECT_EQ(Queued.size(), 1u);
  // the chosen folder is remembered
  EXPECT_EQ(AppConfig.ReadTextIn(u"Settings", u"LastSavePixDir", u""), FromSysPath(base));
}

TEST_F(AlbumMgrWindows, PasteGoesToThePageOrThroughADropTarget) {
  // Not a real object. It serves only to be compared, so no hook or peer may call through it.
  auto* data = reinterpret_cast<IDataObject*>(0x1234);
  PageShown = true;
  Page.Album = Pix;
  // With a page shown the data goes straight to it; the clipboard hooks are not even installed
  // yet.
  Mgr->PasteFromClipboard(data);
  EXPECT_EQ(Page.Pasted, std::vector<IDataObject*>{data});

  PageShown = false;
  bool held = true;
  // A new target is made for each paste, so "target freed" is expected once per call.
  AlbumWindows.MakeDropTarget = [&](TAlbumMgr*) -> std::unique_ptr<IAlbumDropTarget> {
    return std::make_unique<TDropTarget>(&Calls);
  };
  AlbumWindows.OpenClipboard = [&] {
    Calls.push_back("open");
    return !held;
  };
  AlbumWindows.CloseClipboard = [&] { Calls.push_back("close"); };
  AlbumWindows.ClipboardDataObject = [&] {
    Calls.push_back("wrap");
    return data;
  };
  AlbumWindows.ReleaseDataObject = [&](IDataObject*) { Calls.push_back("release"); };
  // held by another program: nothing more happens
  Mgr->PasteFromClipboard(nullptr);
  // The target exists before the clipboard is opened and is freed even when opening fails. There
  // is no "close", since nothing was opened.
  EXPECT_EQ(Calls, (std::vector<std::string>{"open", "target freed"}));
  Calls.clear();
  held = false;
  Mgr->PasteFromClipboard(nullptr);
  // The object wrapped from the clipboard is released by the manager after the drop, and the
  // clipboard is closed last, once the target is gone as well.
  EXPECT_EQ(Calls, (std::vector<std::string>{"open", "wrap", "enter 0,0", "drop", "release", "target freed", "close"}));
  // a given data object is the caller's
  Calls.clear();
  Mgr->PasteFromClipboard(data);
  // No "wrap" and no "release" here, but the clipboard is still opened and closed around the drop.
  EXPECT_EQ(Calls, (std::vector<std::string>{"open", "enter 0,0", "drop", "target freed", "close"}));
}

TEST_F(AlbumMgrWindows, DialogsOfAlbumsAndTheFlashAlbumWindow) {
  std::vector<TNewAlbumRequest> asked;
  AlbumWindows.ShowNewAlbum = [&](TAlbumMgr*, const TNewAlbumRequest& R) { asked.push_back(R); };
  Mgr->NewAlbum(nullptr, "1", atVideo);
  // Without a category there is something left to choose, so the dialog must not start at the
  // input page as it does for category 1.
  Mgr->NewAlbum(nullptr, "", 0);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].CategoryId, "1");
  EXPECT_EQ(asked[0].AlbumType, atVideo);
  EXPECT_TRUE(asked[0].StartAtInputPage);
  EXPECT_EQ(asked[0].ClubId, "");
  EXPECT_FALSE(asked[1].StartAtInputPage);

  std::vector<std::pair<TAlbum*, int>> edits;
  AlbumWindows.ShowEditAlbum = [&](TAlbumMgr*, TAlbum* A, int32_t P) { edits.push_back({A, P}); };
  // The second argument has to reach the window unchanged. The unknown id in the next call opens
  // nothing, so one edit is recorded.
  Mgr->EditAlbumById("12", 1);
  Mgr->EditAlbumById("999", 0);
  EXPECT_EQ(edits, (std::vector<std::pair<TAlbum*, int>>{{Video, 1}}));

  Pix->FlashPlusPlayerInfo = "player-info";
  std::vector<TFlashAlbumRequest> flash;
  // Its address is all that matters: the manager gets it as the open window and is told the same
  // address when that window closes.
  TObject window;
  AlbumWindows.ShowFlashAlbum = [&](TAlbumMgr*, const TFlashAlbumRequest& R) -> TObject* {
    flash.push_back(R);
    return &window;
  };
  // Title and player info are passed empty, so both have to be filled in from album 11.
  Mgr->DownloadFlashAlbum("11", u"", "", "makedvd");
  Mgr->DownloadFlashAlbum("11", u"again", "x", "makeexe");  // one window at a time
  Mgr->DownloadFlashAlbum("", u"t", "x", "makeexe");
  ASSERT_EQ(flash.size(), 1u);
  EXPECT_EQ(flash[0].Title, u"海边");
  EXPECT_EQ(flash[0].PlayerInfo, "player-info");
  EXPECT_EQ(flash[0].Purpose, 3);
  // Until this call the manager counts the window as open and refuses another one.
  Mgr->FlashAlbumClosed(&window);
  // The mixed case has to give the same purpose, 4, as "makemobilevideo" in the table below.
  Mgr->DownloadFlashAlbum("11", u"t", "p", "MakeMobileVideo");
  ASSERT_EQ(flash.size(), 2u);
  EXPECT_EQ(flash[1].Purpose, 4);
  for (auto [text, purpose] : std::vector<std::pair<const char*, int>>{
           {"makeexe", 1}, {"makevideo", 2}, {"makedvd", 3}, {"makemobilevideo", 4}, {"other", 0}, {"", 0}})
    EXPECT_EQ(FlashAlbumPurpose(text), purpose) << text;
}

TEST_F(AlbumMgrWindows, ANewAlbumLoadsTheListFirstWhenItIsNotLoaded) {
  // a service that is not there: the list request fails, and is sent
  std::string ini = Dir.File("dead.ini");
  // The port was free a moment ago and nothing is started on it, so the request should fail
  // quickly without leaving the machine.
  fotpeers::WriteFile(ini, "[Server]\nApiHost=127.0.0.1:" + std::to_string(fotpeers::FreePort()) +
                               "\nAdminHost=127.0.0.1:1\n");
  AppConfig.Init(FromSysPath(ini), u"Settings");
  SysLogin = new TSysLogin();
  SysLogin->NoServerLog = true;
  int replies = 0;
  Controller->OnLoadAlbumList = [&](TObject*, uint8_t Status, TXMLTag*) {
    ++replies;
    EXPECT_EQ(Status, hrsFailed);
  };
  // Passes only if the window opens before the list reply has been handled, so the manager must
  // not wait for the reply.
  AlbumWindows.ShowNewAlbum = [&](TAlbumMgr*, const TNewAlbumRequest&) { EXPECT_FALSE(Controller->Loaded()); };
  Mgr->NewAlbum(nullptr, "1", 0);
  // The reply is delivered in this thread by CheckSynchronize, so the loop has to keep calling it.
  // With 500 rounds of up to 10 ms it gives up after about five seconds instead of hanging.
  for (int i = 0; i < 500 && replies == 0; ++i) CheckSynchronize(10);
  EXPECT_EQ(replies, 1);
  // A failed reply also counts as loaded.
  EXPECT_TRUE(Controller->Loaded());
  delete SysLogin;
  SysLogin = nullptr;
  // Done while the controller and the locals captured by its callback still exist, so that the
  // pool does not outlive them.
  FreeHttpThreadPool();
}
