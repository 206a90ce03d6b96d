// The album requests against the service stand-in: the main road (login,
// album list, a new album in a new category, a page of pictures and their
// thumbnails in the cache), the form of every request as the stand-in logged
// it, failures and what they leave behind, and the flows of items, covers,
// passwords, copies and cached files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Harness.h"
#include "Pub/WideFileFunc.h"
#include "platform/rtl/DateUtils.h"

namespace {

// True for a regular file only: a directory at the path does not count, and neither does a path
// that stat cannot read.
bool FileExists(const WideString& Path) {
  struct stat st{};
  return stat(ToSysPath(Path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Gives its tests a running server, a login as demo, a loaded album list in the global
// AlbumController and a record of the signals fired. Replies arrive while Pump runs, so a test
// sends, pumps until its handler has run, and then checks.
class AlbumService : public ::testing::Test {
protected:
  // The order matters: requests need the login, the tests need the loaded list, and the listeners
  // come after that first load. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(S.Start()) << S.Srv.Log();
    ASSERT_EQ(S.Login("demo", u"demo123"), 0) << S.Srv.Log();
    AlbumController = new TAlbumController(nullptr, "demo");
    // Counts replies instead of setting a flag, so that a waiter can tell a new reply from an
    // earlier one.
    AlbumController->OnLoadAlbumList = [this](TObject*, uint8_t Status, TXMLTag*) {
      ++ListReplies;
      ListStatus = Status;
    };
    ASSERT_TRUE(LoadList());
    for (const char16_t* p : {u"/session/gui/loadalbumlist", u"/session/gui/newalbum", u"/session/gui/modifyalbum",
                              u"/session/gui/removealbum", u"/session/gui/getalbummusic",
                              u"/session/gui/setalbummusic", u"/session/gui/loadclubcategorys"}) {
      // The handler keeps the path and whether the signal's tag reads as true. The cast gives null
      // when the data is not an XML tag.
      JabberSession->RegisterListener(WideToAnsi(p), TSignalHandler([this](const WideString& Event, TObject* Data) {
                                        auto* t = dynamic_cast<TXMLTag*>(Data);
                                        Signals.push_back({WideToUtf8(Event), XMLTextIsTrue(t)});
                                      }));
    }
    // Forgets the requests of the login and the first load, so a test finds just its own in the
    // log.
    S.Srv.Clear();
  }

  // Sends a list request and waits for its reply; false means a time-out or a failed status. A
  // reload frees the albums of the old list, so look pointers up again afterwards.
  bool LoadList() {
    int before = ListReplies;
    AlbumController->LoadAlbumList(false);
    return Pump([&] { return ListReplies > before; }) && ListStatus == hrsSucceeded;
  }

  // Ignores letter case and gives the first match in category order. The pointer is good until the
  // next reload of the list.
  TAlbum* Find(const char16_t* Title) { return AlbumController->FindAlbumByTitle(Title); }

  // The album of the demo data with the twelve pictures.
  TAlbum* Pictures() { return Find(u"十二张照片"); }

  TAlbumService S;
  int ListReplies = 0;
  uint8_t ListStatus = 0;
  struct Signal {
    std::string Path;
    bool True;
  };
  std::vector<Signal> Signals;
};

}  // namespace

TEST_F(AlbumService, MainRoad) {
  // the own album list: three categories, the picture album among them
  EXPECT_EQ(AlbumController->Categorys()->Count(), 3);
  ASSERT_TRUE(Pictures());
  EXPECT_EQ(Pictures()->PixNums, 12);
  EXPECT_TRUE(AlbumController->Loaded());

  // a new album in a category typed in: category id "0" and other_category
  TAlbum* made = nullptr;
  uint8_t madeStatus = 0;
  // A status of 0 stands for "no reply yet" here and in the other tests, so it has to be set back
  // to 0 before a second wait.
  AlbumController->OnAppendAlbum = [&](uint8_t Status, TAlbum* A) {
    madeStatus = Status;
    made = A;
  };
  AlbumController->AppendAlbum(u"新相册", u"", u"说明", u"", "0", u"新分类", atPix, amPublic, adEverybody, true, false,
                               false, true);
  ASSERT_TRUE(Pump([&] { return madeStatus != 0; }));
  EXPECT_EQ(madeStatus, hrsSucceeded);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetCategoryTitle(), u"新分类");
  // Three loaded categories and the one typed in make four.
  EXPECT_EQ(AlbumController->Categorys()->Count(), 4);
  // Checked without another wait: the signal has to have fired by the time the reply's handler has
  // run and Pump returns.
  ASSERT_FALSE(Signals.empty());
  EXPECT_EQ(Signals.back().Path, "/session/gui/newalbum");
  EXPECT_TRUE(Signals.back().True);

  // the first page of the pictures, then their thumbnails into the cache
  TAlbum* a = Pictures();
  uint8_t itemStatus = 0;
  a->OnItemList = [&](uint8_t Status, TAlbum*, TXMLTag*) { itemStatus = Status; };
  a->LoadItems(0, 5);
  ASSERT_TRUE(Pump([&] { return itemStatus != 0; }));
  EXPECT_EQ(itemStatus, hrsSucceeded);
  ASSERT_EQ(a->Pixs()->Count(), 5);
  // The page holds five pictures, but the count stays the album's total of 12.
  EXPECT_EQ(a->PixNums, 12);
  std::vector<void*> tags;
  // Runs once for each file. The tag tells which file it was: the picture object, or null for the
  // cover.
  a->OnFileDownloaded = [&](THttpGetFileTask* Task, void* Tag) {
    EXPECT_EQ(Task->Status, hrsSucceeded);
    tags.push_back(Tag);
  };
  // Copies left in the cache have to go first, since a file that is current there is not requested
  // again.
  for (int i = 0; i < a->Pixs()->Count(); ++i) WideDeleteFile(a->Pixs()->Item(i)->LocalPath);
  WideDeleteFile(a->LocalCoverPath);
  a->DownloadPictures();
  // Five pictures and the cover make six callbacks.
  ASSERT_TRUE(Pump([&] { return tags.size() == 6; }));
  EXPECT_EQ(tags[0], nullptr);  // the cover has no tag
  for (int i = 0; i < a->Pixs()->Count(); ++i) {
    EXPECT_TRUE(a->Pixs()->Item(i)->DownloadRequested);
    EXPECT_TRUE(FileExists(a->Pixs()->Item(i)->LocalPath)) << WideToUtf8(a->Pixs()->Item(i)->LocalPath);
    // Shifted by one because the cover took the first place.
    EXPECT_EQ(tags[static_cast<size_t>(i) + 1], a->Pixs()->Item(i));
  }
  EXPECT_TRUE(FileExists(a->LocalCoverPath));
  // cover first, then the pictures in list order
  std::vector<std::string> files;
  // The log also holds the requests for the list and the new album. Comparing rfind with position
  // 0 tests for the prefix and keeps the file requests.
  for (auto& r : S.Requests())
    if (r->Url.rfind("/files/", 0) == 0) files.push_back(r->Url);
  // (the cover is the first picture's thumbnail: that one is in the cache
  // already when its turn comes)
  std::vector<std::string> expect{a->CoverUrl};
  // Six callbacks but five requests: the cover, then the four pictures whose thumbnail is a
  // different file.
  for (int i = 0; i < a->Pixs()->Count(); ++i)
    if (a->Pixs()->Item(i)->Src != a->CoverUrl) expect.push_back(a->Pixs()->Item(i)->Src);
  // The log has bare paths while the model has full URLs, so the host is put in front before
  // comparing.
  for (auto& f : files) f = "http://" + S.Srv.HostPort() + f;
  EXPECT_EQ(files, expect);
}

// Runs one table of requests from top to bottom and compares each with what the server logged. The
// rows build on one another, so moving, adding or removing one can change what later rows expect.
TEST_F(AlbumService, RequestFormsAsTheServiceSeesThem) {
  TAlbum* pics = Pictures();
  ASSERT_TRUE(pics);
  TAlbum* locked = Find(u"密码相册");
  ASSERT_TRUE(locked);
  TAlbumCategory* travel = locked->Category;
  TReplyProbe probe;
  uint8_t last = 0;
  // These handlers have different signatures but write the same variable, so one wait serves the
  // rows that report through them.
  auto album = [&](uint8_t Status, TAlbum*) { last = Status; };
  auto category = [&](uint8_t Status, TAlbumCategory*) { last = Status; };
  auto reply = [&](uint8_t Status, TAlbum*, TXMLTag*) { last = Status; };
  AlbumController->OnModifyAlbum = AlbumController->OnModifyAlbumCategory = AlbumController->OnAppendAlbum = album;
  AlbumController->OnRemoveAlbum = album;
  AlbumController->OnAppendCategory = AlbumController->OnRenameCategory = AlbumController->OnRemoveCategory = category;
  pics->OnRemoveItems = pics->OnMoveItems = pics->OnSetCover = pics->OnItemList = reply;
  locked->OnItemList = reply;
  // Builds the document of picture ids that MoveItems and RemoveItems take. The caller owns it;
  // where a row passes a temporary, it is gone when the call returns.
  auto items = [](std::initializer_list<int> Ids) {
    auto doc = std::make_unique<TXMLTag>(u"Fotarin");
    for (int id : Ids) doc->AddBasicTag(u"item", IntToStr(id));
    return doc;
  };
  auto keep = items({1});
  TAlbumCategory* scratch = nullptr;
  // Replaces the handler set above, to catch the category that the "new category" row creates. The
  // rename and remove rows then work on scratch, which is null until that row has run.
  AlbumController->OnAppendCategory = [&](uint8_t Status, TAlbumCategory* C) {
    last = Status;
    scratch = C;
  };
  // The "my clubs" row fills this controller, and the "apply to club" row takes its first club, so
  // their order is fixed.
  TClubController clubs("demo");
  clubs.OnApplyMember = [&](uint8_t Status, TXMLTag*, TClub*) { last = Status; };
  clubs.OnAppendClubAlbum = [&](uint8_t Status, TXMLTag*, TClub*) { last = Status; };
  clubs.OnLoadClubs = [&](TObject*, uint8_t Status, TXMLTag*) { last = Status; };
  AlbumController->OnLoadCoverList = [&](TObject*, uint8_t Status, TXMLTag*) { last = Status; };

  struct Row {
    const char* Name;
    std::function<void()> Send;
    const char* Method;
    const char* Entry;  // method=... of the query
    const char* Root;   // empty: no body document
    // Compared as a whole, so the elements must come in this order and with no extra one.
    std::vector<std::string> Children;
    const char* BodyHas;     // a piece the raw body must hold, or nullptr
    const char* BodyLacks;   // a piece it must not hold, or nullptr
    const char* UrlHas;      // a piece of the query, or nullptr
    // for requests without a handler: the sign that the reply was applied
    std::function<bool()> Applied = nullptr;
  };
  // The counts in the sort rows follow from earlier rows. "category order" has five: three loaded,
  // one made by the first row's typed-in title and one by "new category". "album order" runs after
  // the move row, so travel already holds pics.
  std::vector<Row> rows = {
      {"new album, new category, empty values left out",
       [&] {
         // Empty keywords, description, password and category id are left out, and amNone leaves
         // out auth_method. The title is escaped twice: A&B becomes A&amp;B for XML, then its &
         // becomes %26 for the form body.
         AlbumController->AppendAlbum(u"A&B 新", u"", u"", u"", "", u"C++ 100% & 家?", atPix, amNone, adFriends, false,
                                      true, false, false);
       },
       "POST", "append_album", "Fotarin",
       {"title", "album_type", "is_downloadable", "show_flag", "is_commentable", "is_music_disabled", "is_uploadable",
        "other_category"},
       "A%26amp;B", "<keywords>", nullptr},
      {"modify album", [&] {
         // Keywords and description have text this time and so appear among the elements; the
         // empty password is still left out.
         pics->Modify(u"A&B", pics->GetCategoryId(), u"k", u"C++ 100% & 家", u"", amPublic, adEverybody, true, true, false);
       },
       "POST", "modify_album", "Fotarin",
       {"album_id", "title", "category_id", "keywords", "description", "auth_method", "is_downloadable", "show_flag",
        "is_commentable", "is_flashedit_assistance"},
       "<title>A%26amp;B</title>", "<auth_pass>", nullptr},
      {"move album", [&] { pics->ModifyCategory(travel->Id); }, "POST", "modify_album_category", "Fotarin",
       {"album_id", "category_id"}, nullptr, nullptr, nullptr},
      {"new category", [&] { AlbumController->AppendCategory(u"临时"); }, "POST", "append_category", "Fotarin", {"title"},
       nullptr, nullptr, nullptr},
      {"rename category", [&] { scratch->Rename(u"改名"); }, "POST", "modify_category", "Fotarin",
       {"category_id", "title"}, nullptr, nullptr, nullptr},
      {"category order", [&] { AlbumController->SaveCategoryOrder(probe.Method()); }, "POST", "sort", "fotarin",
       {"category", "category", "category", "category", "category"}, nullptr, nullptr, "mode=category"},
      {"album order", [&] { travel->SaveAlbumOrder(probe.Method()); }, "POST", "sort", "fotarin",
       {"category_id", "album", "album", "album"}, nullptr, nullptr, "mode=category_album"},
      {"remove category", [&] { scratch->Remove(); }, "POST", "remove_category", "Fotarin", {"category_id"}, nullptr,
       nullptr, nullptr},
      {"cover list", [&] { AlbumController->LoadCoverList("0"); }, "GET", "sortalbum_list", "", {}, nullptr, nullptr,
       "userid=demo&branch=0"},
      {"set cover", [&] { pics->SetCover(2); }, "POST", "set_coverid", "Fotarin",
       {"album_id", "album_type", "cover_id"}, nullptr, nullptr, nullptr},
      {"paste album", [&] { AlbumController->SetPasteAlbum(pics->Id); }, "GET", "set_paste_album", "", {}, nullptr,
       nullptr, nullptr, [&] { return pics->PasteFlag; }},
      {"get music", [&] { pics->GetMusic(); }, "GET", "get_album_music", "", {}, nullptr, nullptr, nullptr,
       [&] { return !Signals.empty() && Signals.back().Path == "/session/gui/getalbummusic" && Signals.back().True; }},
      {"save music without lyrics", [&] { pics->SaveMusic(u"歌", u"http://m/1.mp3", u"", u"", u"", 5, true); }, "POST",
       "save_album_music", "Fotarin", {"album_id", "is_music_disabled", "music_libs_id", "music_title", "music_url0"},
       nullptr, "music_lrc", nullptr,
       [&] { return !Signals.empty() && Signals.back().Path == "/session/gui/setalbummusic" && Signals.back().True; }},
      {"item list by GET", [&] { pics->LoadItems(0, 3); }, "GET", "get_item_list", "", {}, nullptr, nullptr,
       "userid=demo"},
      {"item list by POST with the password", [&] { locked->LoadItems(0, 3); }, "POST", "get_item_list", "Fotarin",
       {"auth_pass"}, "<auth_pass>secret</auth_pass>", nullptr, nullptr},
      {"item detail", [&] { pics->Pixs()->Item(0)->GetDetail(probe.Method()); }, "GET", "get_item_detail", "", {},
       nullptr, nullptr, "type=pix&item_id="},
      {"item order", [&] { pics->SaveItemOrder(probe.Method()); }, "POST", "sort", "fotarin",
       {"album_id", "item", "item", "item"}, nullptr, nullptr, "submod=item&method=sort&rt=xml&type=pix"},
      {"copy items", [&] { pics->MoveItems(locked->Id, "", keep.get(), 1, false); }, "POST", "copy", "Fotarin",
       {"from_id", "to_id", "type", "item"}, nullptr, nullptr, nullptr},
      {"move items", [&] { pics->MoveItems(locked->Id, "0", items({3}).get(), 1, true); }, "POST", "move", "Fotarin",
       {"from_id", "to_id", "to_branch", "type", "item"}, nullptr, "%26", nullptr},
      {"remove items", [&] { pics->RemoveItems(items({4, 5}).get(), 2); }, "POST", "remove", "Fotarin",
       {"album_id", "type", "item", "item"}, nullptr, nullptr, nullptr},
      {"my clubs", [&] { clubs.LoadClubs(); }, "GET", "my_club", "", {}, nullptr, nullptr, nullptr},
      {"apply to club", [&] { clubs.Clubs()->Item(0)->ApplyMember("friend@example.test", u""); }, "POST",
       "apply_member", "Fotarin", {"lumid"}, "<lumid>friend</lumid>", nullptr, "club_id=1"},
      {"new club album", [&] {
         // For a club album the club goes into the body as branch, and auth_upload is sent besides
         // auth_method.
         clubs.AppendClubAlbum(u"吧相册", u"", u"", u"", "1", atPix, amPublic, adOwner, auPrivate);
       },
       "POST", "append_album", "Fotarin",
       {"title", "album_type", "auth_method", "branch", "is_downloadable", "auth_upload"}, "<auth_upload>private<",
       nullptr, "module=club&submod=album"},
      // last: a reload frees the albums the rows above hold
      {"album list", [&] { AlbumController->LoadAlbumList(true); }, "GET", "category_album", "", {}, nullptr, nullptr,
       "userid=demo&roster_paste=true"},
  };
  for (auto& row : rows) {
    // the query piece of the paste row was built from a temporary
    std::string urlHas = row.UrlHas ? row.UrlHas : "";
    // The album id is known only at run time, so it is put together here, in a string that lives
    // as long as this pass of the loop.
    if (std::string(row.Name) == "paste album") urlHas = "album_id=" + pics->Id;
    S.Srv.Clear();
    last = 0;
    // Remembered before sending, because these two counters run on through the rows and only a
    // rise shows a new reply.
    int probes = probe.Count, lists = ListReplies;
    row.Send();
    // Drops signals of earlier rows, so that Applied cannot be met by an old one. It may stand
    // after Send because replies are delivered during the Pump below.
    Signals.clear();
    // Four ways to be finished: a handler wrote last, the probe was called, a list reply came in,
    // or the row's own sign of success appeared.
    ASSERT_TRUE(Pump([&] {
      return last != 0 || probe.Count > probes || ListReplies > lists || (row.Applied && row.Applied());
    })) << row.Name;
    // The album list reports to the fixture's handler, so its status is fetched from there.
    if (ListReplies > lists) last = ListStatus;
    // These rows have no handler that gives a status; the reply having been applied counts as
    // success.
    if (row.Applied) last = hrsSucceeded;
    auto log = S.Requests();
    const TLogged* found = nullptr;
    // Takes the first match, since other requests may be in the log. The & after the name keeps
    // modify_album from matching modify_album_category, and sort from matching sortalbum_list.
    for (auto& l : log)
      if (!found && l->Url.find(std::string("method=") + row.Entry + "&") != std::string::npos) found = l.get();
    ASSERT_TRUE(found) << row.Name;
    const TLogged& r = *found;
    EXPECT_EQ(r.Method, row.Method) << row.Name;
    EXPECT_NE(r.Url.find(std::string("method=") + row.Entry + "&"), std::string::npos) << row.Name << ": " << r.Url;
    if (!urlHas.empty()) {
      EXPECT_NE(r.Url.find(urlHas), std::string::npos) << row.Name << ": " << r.Url;
    }
    // The session cookie has to go with GET and POST alike.
    EXPECT_TRUE(r.Cookie) << row.Name;
    EXPECT_EQ(r.Root, row.Root) << row.Name;
    // An empty Root means a request without a document, so there are no children to compare.
    if (*row.Root) {
      EXPECT_EQ(r.Children, row.Children) << row.Name << ": " << r.Xml;
    }
    if (row.BodyHas) {
      EXPECT_NE(r.Body.find(row.BodyHas), std::string::npos) << row.Name << ": " << r.Body;
    }
    if (row.BodyLacks) {
      EXPECT_EQ(r.Body.find(row.BodyLacks), std::string::npos) << row.Name << ": " << r.Body;
    }
    // the stand-in accepted it
    uint8_t status = last ? last : probe.Status;
    EXPECT_EQ(status, hrsSucceeded) << row.Name << ": " << r.Xml << "\n" << S.Srv.Log().substr(S.Srv.Log().size() > 2000 ? S.Srv.Log().size() - 2000 : 0);
  }
}

TEST_F(AlbumService, TextsSurviveModifyAndReload) {
  TAlbum* a = Pictures();
  ASSERT_TRUE(a);
  uint8_t status = 0;
  // Inside this handler S is the reply's status and hides the fixture's member of the same name.
  AlbumController->OnModifyAlbum = [&](uint8_t S, TAlbum*) { status = S; };
  const WideString title = u"A&B";
  // Holds characters that the form body gives a meaning (+ % &) and ones that XML does (& < > "),
  // so leaving out either escape would change the text.
  const WideString text = u"C++ 100% & 家 <x> \"q\"";
  a->Modify(title, a->GetCategoryId(), text, text, u"", amPublic, adEverybody, false, true, false);
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  ASSERT_EQ(status, hrsSucceeded);
  auto log = S.Requests();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log.front()->Body.find("A%26amp;B"), std::string::npos) << log.front()->Body;
  // XML comes first and the form encoding second: & becomes &amp; and then %26amp;, while +
  // becomes %2B and % becomes %25. Blanks stay as they are.
  EXPECT_NE(log.front()->Body.find("C%2B%2B 100%25 %26amp;"), std::string::npos) << log.front()->Body;
  // A copy, because the reload below frees the album that a points to.
  const AnsiString id = a->Id;
  ASSERT_TRUE(LoadList());
  TAlbum* again = AlbumController->FindAlbum(id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Title, title);
  EXPECT_EQ(again->Keywords, text);
  EXPECT_EQ(again->Description, text);
  ASSERT_FALSE(Signals.empty());
  // The first signal is the one of the change; the reload may have added its own behind it.
  EXPECT_EQ(Signals.front().Path, "/session/gui/modifyalbum");
  EXPECT_TRUE(Signals.front().True);
}

// However a list request fails, the loaded list has to stay usable, one false signal has to fire
// and an error has to reach the server log. The second half checks that secrets are kept out of
// those logs.
TEST_F(AlbumService, FailuresLeaveTheModelAndAreLogged) {
  const int categories = AlbumController->Categorys()->Count();
  // The session value from the login, kept to search the logs for it at the end.
  const AnsiString validate = SysLogin->Validate;
  ASSERT_FALSE(validate.empty());
  // Kind and Arg describe how the server spoils the reply; Status and LogText are what the client
  // makes of it. Only the delayed reply counts as a time-out, with its own log text.
  struct Case {
    const char* Name;
    const char* Kind;
    const char* Arg;
    uint8_t Status;
    const char* LogText;
  } cases[] = {
      {"false root", "false", "", hrsFailed, "加载相册列表失败."},
      {"empty root", "empty", "", hrsFailed, "加载相册列表失败."},
      {"cut body", "cut", "60", hrsFailed, "加载相册列表失败."},
      {"delay past the time-out", "delay", "4000", hrsTimedOut, "加载相册列表超时."},
      {"404", "404", "", hrsFailed, "加载相册列表失败."},
  };
  for (const auto& c : cases) {
    S.Srv.Clear();
    ASSERT_TRUE(S.Srv.Fault("album.album.category_album", c.Kind, 1, c.Arg));
    Signals.clear();
    int before = ListReplies;
    AlbumController->LoadAlbumList(false);
    ASSERT_TRUE(Pump([&] { return ListReplies > before; })) << c.Name;
    EXPECT_EQ(ListStatus, c.Status) << c.Name;
    // A failed reload neither resets Loaded nor empties the categories: the earlier list stands.
    EXPECT_TRUE(AlbumController->Loaded()) << c.Name;
    EXPECT_EQ(AlbumController->Categorys()->Count(), categories) << c.Name;
    // Exactly one signal for a failure, so that listeners are not told twice.
    ASSERT_EQ(Signals.size(), 1u) << c.Name;
    EXPECT_FALSE(Signals[0].True) << c.Name;
    // the server log reaches the stand-in
    ASSERT_TRUE(Pump([&] {
      for (auto& r : S.Requests())
        if (r->Url.rfind("/service/server_logs.php", 0) == 0) return true;
      return false;
    })) << c.Name;
    std::string logged;
    for (auto& r : S.Requests())
      if (r->Url.rfind("/service/server_logs.php", 0) == 0) {
        EXPECT_NE(r->Url.find("server_type=8&module_type=102&submod_type=3&host=127.0.0.1%3A"), std::string::npos)
            << r->Url;
        EXPECT_NE(r->Url.find("&lumid=demo&ip=&logs_type=error&ver_id=09010801"), std::string::npos) << r->Url;
        logged = r->Body;
      }
    EXPECT_NE(logged.find(c.LogText), std::string::npos) << c.Name << ": " << logged;
  }
  // a reply with secrets logged as an excerpt: masked
  std::unique_ptr<THTTPClient> client(SysLogin->CreateHttpClient());
  client->Connection()->SetHost("127.0.0.1");
  S.Srv.Clear();
  // Has the real session value at the top and a password one level down, so the masking must reach
  // nested elements too.
  TXMLTag secret(u"Fotarin");
  secret.AddBasicTag(u"validate", AnsiToWide(validate));
  secret.AddTag(u"hosts")->AddBasicTag(u"pass", u"ftp-secret");
  SysLogin->LogXmlError(8, 101, ltError, u"登录WEB服务器错误", &secret, client.get(), 3);
  ASSERT_TRUE(Pump([&] { return !S.Requests().empty(); }));
  EXPECT_NE(S.Requests().front()->Body.find("<validate>***</validate>"), std::string::npos)
      << S.Requests().front()->Body;
  // no secret in any log the client sent
  for (const auto& row : S.Table(u"logs")) {
    EXPECT_EQ(row.at("body").find(validate), std::string::npos) << row.at("body");
    EXPECT_EQ(row.at("body").find("demo123"), std::string::npos) << row.at("body");
    EXPECT_EQ(row.at("body").find("ftp-secret"), std::string::npos) << row.at("body");
  }
}

TEST_F(AlbumService, ProtectedAlbumsListByPostWithTheirPassword) {
  TAlbum* a = Find(u"密码相册");
  ASSERT_TRUE(a);
  uint8_t status = 0;
  a->OnItemList = [&](uint8_t S, TAlbum*, TXMLTag*) { status = S; };
  // A wrong password still makes a POST: having a password decides the form of the request, not
  // whether it is right. The server refuses, and no pictures are loaded.
  a->AuthPass = u"wrong";
  a->LoadItems(0, 10);
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  EXPECT_EQ(status, hrsFailed);
  EXPECT_EQ(a->Pixs()->Count(), 0);
  // Without this reset the next wait would end at once on the old status.
  status = 0;
  a->AuthPass = u"secret";
  a->LoadItems(0, 10);
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  EXPECT_EQ(status, hrsSucceeded);
  EXPECT_EQ(a->Pixs()->Count(), 1);
  std::vector<std::string> lists;
  for (auto& r : S.Requests())
    if (r->Url.find("method=get_item_list&") != std::string::npos) lists.push_back(r->Method);
  EXPECT_EQ(lists, (std::vector<std::string>{"POST", "POST"}));
}

// Follows the count through a copy, a move and a removal, first in the model and then in a freshly
// loaded list.
TEST_F(AlbumService, CopyKeepsAndMoveLowersTheSourceCount) {
  TAlbum* src = Pictures();
  TAlbum* dst = Find(u"密码相册");
  ASSERT_TRUE(src && dst);
  uint8_t status = 0;
  src->OnMoveItems = [&](uint8_t S, TAlbum*, TXMLTag*) { status = S; };
  src->OnRemoveItems = src->OnMoveItems;
  TXMLTag five(u"Fotarin");
  for (int id : {1, 2, 3, 4, 5}) five.AddBasicTag(u"item", IntToStr(id));
  // The last argument chooses between copy (false) and move (true). The copy leaves the source at
  // 12, and nothing stays pending.
  src->MoveItems(dst->Id, "", &five, 5, false);
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  ASSERT_EQ(status, hrsSucceeded);
  EXPECT_EQ(src->PixNums, 12);
  EXPECT_EQ(src->PendingCount, 0);
  TXMLTag two(u"Fotarin");
  for (int id : {6, 7}) two.AddBasicTag(u"item", IntToStr(id));
  status = 0;
  src->MoveItems(dst->Id, "", &two, 2, true);
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  // Two pictures moved away: 12 - 2 = 10. The model takes this from the reply, before any reload.
  EXPECT_EQ(src->PixNums, 10);
  status = 0;
  TXMLTag one(u"Fotarin");
  one.AddBasicTag(u"item", u"8");
  src->RemoveItems(&one, 1);
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  EXPECT_EQ(src->PixNums, 9);
  // and the service agrees
  ASSERT_TRUE(LoadList());
  EXPECT_EQ(Pictures()->PixNums, 9);
  // The target began with 1 picture and received 5 copies and 2 moved ones: 8. It is looked up
  // again because the reload has freed dst.
  EXPECT_EQ(Find(u"密码相册")->PixNums, 8);
}

TEST_F(AlbumService, BackdatedFilesAreRevalidatedAndCurrentOnesNotFetched) {
  TAlbum* a = Pictures();
  uint8_t status = 0;
  a->OnItemList = [&](uint8_t S, TAlbum*, TXMLTag*) { status = S; };
  a->LoadItems(0, 2);
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  int done = 0;
  a->OnFileDownloaded = [&](THttpGetFileTask*, void*) { ++done; };
  // With no cover to fetch, a round consists of the two pictures, which is the number that fetch
  // waits for.
  a->CoverUrl.clear();
  a->LocalCoverPath.clear();
  // Runs one round of downloads and returns the URLs that reached the server. The handler runs for
  // files taken from the cache as well, so done gets to 2 even when nothing was requested.
  auto fetch = [&] {
    S.Srv.Clear();
    done = 0;
    a->DownloadPictures();
    EXPECT_TRUE(Pump([&] { return done == 2; }));
    std::vector<std::string> gets;
    for (auto& r : S.Requests()) gets.push_back(r->Url);
    return gets;
  };
  // Fills the cache. The result is not checked, because the files may already be there from
  // earlier.
  fetch();
  // fetched today: nothing goes out
  EXPECT_TRUE(fetch().empty());
  // backdated: both are asked for again, conditionally
  a->BackdateCachedPictures();
  EXPECT_EQ(fetch().size(), 2u);
  // Asking again must not cost the cached file, whatever the server answers to the condition.
  EXPECT_TRUE(FileExists(a->Pixs()->Item(0)->LocalPath));
}

TEST_F(AlbumService, ClubListsCategoriesAndTheirSignal) {
  TClubController clubs("demo");
  uint8_t status = 0;
  clubs.OnLoadClubs = [&](TObject*, uint8_t S, TXMLTag*) { status = S; };
  clubs.LoadClubs();
  // Waits for the club reply and for a signal, as the category names checked below have a signal
  // of their own.
  ASSERT_TRUE(Pump([&] { return status != 0 && !Signals.empty(); }));
  ASSERT_EQ(clubs.Clubs()->Count(), 1);
  TClub* c = clubs.Clubs()->Item(0);
  EXPECT_TRUE(c->CreatedByMe);
  EXPECT_EQ(c->Title, u"摄影吧");
  EXPECT_DOUBLE_EQ(c->Created, EncodeDateTime(2009, 1, 8, 10, 20, 30, 0));
  // The category names are kept by id: 2 gives 旅游.
  EXPECT_EQ(clubs.CategoryNames()->Values(u"2"), u"旅游");
  EXPECT_EQ(Signals.back().Path, "/session/gui/loadclubcategorys");
  // an id that is not in the list does nothing
  S.Srv.Clear();
  clubs.ApplyToJoin("999", "friend");
  // That nothing is sent cannot be waited for, so this leaves time for a stray request to show up.
  PumpFor(200);
  EXPECT_TRUE(S.Requests().empty());
}

TEST_F(AlbumService, RemovingClubAndOwnAlbumsUsesTheirEntries) {
  // the club's albums come with the cover list of its branch
  uint8_t covers = 0;
  AlbumController->OnLoadCoverList = [&](TObject*, uint8_t S, TXMLTag*) { covers = S; };
  AlbumController->LoadCoverList("1");
  ASSERT_TRUE(Pump([&] { return covers != 0; }));
  ASSERT_EQ(covers, hrsSucceeded);
  ASSERT_EQ(AlbumController->GetCoverList()->Count(), 1);
  TAlbumCover* club = AlbumController->GetCoverList()->Item(0);
  EXPECT_EQ(club->Branch, "1");
  uint8_t status = 0;
  AlbumController->OnRemoveAlbum = [&](uint8_t S, TAlbum*) { status = S; };
  // Drops the cover list request, so that the log ends with exactly the two removals.
  S.Srv.Clear();
  // The cover's Branch decides the entry: with "1" the request goes to the club module and names
  // the branch, while the album below has an empty Branch and goes to the album module.
  club->RemoveAlbum();
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  EXPECT_EQ(status, hrsSucceeded);
  TAlbum* own = Find(u"视频相册");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->Branch, "");
  status = 0;
  own->RemoveAlbum();
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  EXPECT_EQ(status, hrsSucceeded);
  auto log = S.Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0]->Url.find("module=club&submod=album&method=remove_album&rt=xml&branch=1"), std::string::npos)
      << log[0]->Url;
  EXPECT_NE(log[1]->Url.find("module=album&submod=album&method=remove_album&rt=xml"), std::string::npos);
  // albums still in their lists stay until their holders remove them
  EXPECT_EQ(Find(u"视频相册"), own);
  EXPECT_EQ(AlbumController->GetCoverList()->Count(), 1);
  EXPECT_EQ(Signals.back().Path, "/session/gui/removealbum");
  EXPECT_TRUE(Signals.back().True);
}

TEST_F(AlbumService, TheStandinChecksWhoAsksAndWhatIsAsked) {
  // Login gives the session cookie, or an empty text when the password is refused.
  std::string friendCookie = S.Srv.Login("friend", "friend123");
  ASSERT_FALSE(friendCookie.empty());
  EXPECT_EQ(S.Srv.Login("friend", "wrong"), "");
  TAlbum* a = Pictures();
  std::string reply;
  // Sends a change without the client classes and returns the error code, which is empty when the
  // server accepts. Escaping & is enough here because these documents hold no + or %. The reply
  // stays in the outer variable for the checks of its details.
  auto modify = [&](const std::string& Cookie, const std::string& Xml) {
    std::string body = "xml=";
    for (char c : Xml) body += c == '&' ? std::string("%26") : std::string(1, c);
    S.Srv.Exchange("POST", "/my/index.php?module=album&submod=album&method=modify_album&rt=xml", body, reply, Cookie);
    auto doc = ParseXMLString(reply);
    return doc ? WideToUtf8(doc->GetBasicText(u"ErrorCode")) : std::string("no reply");
  };
  const std::string good = "<Fotarin><album_id>" + a->Id + "</album_id><title>t</title></Fotarin>";
  EXPECT_EQ(modify("", good), "nologin");
  EXPECT_EQ(modify(friendCookie, good), "private");
  // the client's own session: malformed documents are named
  std::string own = S.Srv.Login("demo", "demo123");
  EXPECT_EQ(modify(own, "<Other><album_id>1</album_id></Other>"), "badrequest");
  // The elements are right but in the wrong order, and the server refuses them. That makes the
  // order of the children in the request table part of the protocol.
  EXPECT_EQ(modify(own, "<Fotarin><title>t</title><album_id>1</album_id></Fotarin>"), "badrequest");
  EXPECT_NE(reply.find("out of order"), std::string::npos) << reply;
  EXPECT_EQ(modify(own, "<Fotarin><album_id>1</album_id></Fotarin>"), "badrequest");
  EXPECT_NE(reply.find("missing element title"), std::string::npos) << reply;
  EXPECT_EQ(modify(own, "<Fotarin><album_id>1"), "badrequest");
  // Goes last because it is accepted and really changes the album's title.
  EXPECT_EQ(modify(own, good), "");
}

TEST_F(AlbumService, OnlyTheLastOfTwoQuickListRequestsIsAnswered) {
  int before = ListReplies;
  // With the pool paused both requests are queued before either is sent, so the second can replace
  // the first. Without the pause the first might already be on its way.
  SessionHttpGet()->PausePool();
  AlbumController->LoadAlbumList(false);
  AlbumController->LoadAlbumList(false);
  SessionHttpGet()->ResumePool();
  ASSERT_TRUE(Pump([&] { return ListReplies > before; }));
  // The first reply has ended the wait; this leaves time for a second one, which must not come.
  PumpFor(300);
  EXPECT_EQ(ListReplies, before + 1);
  int lists = 0;
  // Adds 1 for each match, as the comparison is a bool.
  for (auto& r : S.Requests()) lists += r->Url.find("method=category_album&") != std::string::npos;
  EXPECT_EQ(lists, 1);
}

TEST_F(AlbumService, FaultsOfItemFilesAsTheTransferTestsUseThem) {
  TAlbum* a = Pictures();
  std::unique_ptr<THTTPClient> c(SysLogin->CreateHttpClient());
  c->Timeout = 3000;
  TStringStream whole;
  // Fetched before the faults are set, as the body that the later replies are compared with.
  ASSERT_TRUE(c->GetStream(a->CoverUrl, &whole));
  const std::string body = whole.DataString();
  // The tail from byte 10 must have something in it, and an error text should not pass for a
  // picture.
  ASSERT_GT(body.size(), 100u);
  struct Case {
    const char* Kind;
    const char* Arg;
    int Status;
    bool Ranged;  // the request asks for bytes from 10
  } cases[] = {
      {"norange", "", 200, true},
      {"lastmod", "Thu, 08 Jan 2009 10:20:30 GMT", 200, false},
      {"slow", "1", 200, false},
      {"500", "", 500, false},
      {"404", "", 404, false},
  };
  for (const auto& k : cases) {
    ASSERT_TRUE(S.Srv.Fault("file", k.Kind, 1, k.Arg));
    TStringStream got;
    // The result is not checked, since the 500 and 404 cases are meant to fail; the status code
    // tells the cases apart. With norange the request asks for bytes from 10 but gets status 200
    // and the whole file, which a caller must not append to a part it already has.
    c->GetStream(a->CoverUrl, &got, 0, k.Ranged ? 10 : 0, k.Ranged);
    EXPECT_EQ(c->StatusCode, k.Status) << k.Kind;
    if (k.Status == 200) {
      // Compared inside EXPECT_TRUE so that a failure prints the size and not the binary content.
      EXPECT_TRUE(got.DataString() == body) << k.Kind << ": " << got.DataString().size() << " bytes";
    }
    if (std::string(k.Kind) == "lastmod") {
      EXPECT_EQ(c->GetHeader(hiLastModified), k.Arg);
    }
  }
  // without a fault a range is a range
  TStringStream tail;
  ASSERT_TRUE(c->GetStream(a->CoverUrl, &tail, 0, 10, true));
  // 206 is the HTTP status for a partial reply; the body then begins at byte 10.
  EXPECT_EQ(c->StatusCode, 206);
  EXPECT_TRUE(tail.DataString() == body.substr(10)) << tail.DataString().size() << " bytes";
}

TEST_F(AlbumService, ThePictureCountFollowsTheItemListReply) {
  TAlbum* a = Pictures();
  uint8_t status = 0;
  a->OnItemList = [&](uint8_t S, TAlbum*, TXMLTag*) { status = S; };
  // Twelve pictures under a total of 10, so the total is lower than what the reply itself
  // delivers.
  std::string twelve = "<Fotarin><total>10</total>";
  for (int i = 1; i <= 12; ++i) twelve += "<pix><id>" + std::to_string(i) + "</id></pix>";
  twelve += "</Fotarin>";
  struct Case {
    std::string Reply;
    int Count, Loaded;
  } cases[] = {
      {twelve, 12, 12},
      {"<Fotarin><total>-3</total></Fotarin>", 0, 0},
      {"<Fotarin><total>x</total><pix><id>5</id></pix></Fotarin>", 1, 1},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(S.Srv.Fault("album.item.get_item_list", "body", 1, c.Reply));
    status = 0;
    a->LoadItems(0, 20);
    ASSERT_TRUE(Pump([&] { return status != 0; }));
    EXPECT_EQ(status, hrsSucceeded) << c.Reply;
    // The count is not below the pictures loaded nor below zero: total 10 with 12 pictures gives
    // 12, total -3 gives 0, and an unreadable total with one picture gives 1.
    EXPECT_EQ(a->PixNums, c.Count) << c.Reply;
    // A page from 0 replaces the pictures of the one before: 12, then 0, then 1.
    EXPECT_EQ(a->Pixs()->Count(), c.Loaded) << c.Reply;
  }
}

TEST(AlbumServiceProxy, EveryWorkerTakesTheLoginManagersProxy) {
  // Without the proxy program the test fails, unless the environment variable allows it to be
  // skipped, so that it does not drop out unnoticed.
  if (fotpeers::FindProgram("tinyproxy").empty()) {
    if (std::getenv("FOTARIN_ALLOW_MISSING_PEERS")) GTEST_SKIP() << "tinyproxy is not installed";
    FAIL() << "tinyproxy is not installed";
  }
  fotpeers::Tinyproxy proxy;
  ASSERT_TRUE(proxy.Start()) << proxy.Log();
  // Made here and not by the fixture, because the proxy settings have to be in place before Start.
  TAlbumService s;
  s.ExtraServerSettings = "ProxyType=1\nProxyHost=127.0.0.1\nProxyPort=" + std::to_string(proxy.Port()) + "\n";
  ASSERT_TRUE(s.Start()) << s.Srv.Log();
  EXPECT_EQ(SysLogin->GetProxyInfo().Kind, 1);
  ASSERT_EQ(s.Login("demo", u"demo123"), 0);
  TAlbumController controller(nullptr, "demo");
  uint8_t status = 0;
  controller.OnLoadAlbumList = [&](TObject*, uint8_t S, TXMLTag*) { status = S; };
  controller.LoadAlbumList(false);
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  EXPECT_EQ(status, hrsSucceeded);
  EXPECT_EQ(controller.Categorys()->Count(), 3);
  // both went through the tunnel
  std::string log = proxy.Log();
  // The CONNECT line with the server's port shows that the requests went through the proxy, which
  // a good status alone would not.
  EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(s.Srv.Port())), std::string::npos) << log;
}

TEST_F(AlbumService, CategoriesTheRepliesNameAndTheLocalChecks) {
  TAlbum* a = Pictures();
  const AnsiString id = a->Id;
  TAlbumCategory* home = a->Category;
  uint8_t status = 0;
  AlbumController->OnModifyAlbum = AlbumController->OnModifyAlbumCategory = [&](uint8_t S, TAlbum*) { status = S; };
  // a modify reply naming a category the controller lacks: made here, the album moves
  ASSERT_TRUE(S.Srv.Fault("album.album.modify_album", "body", 1,
                          "<Fotarin>1<album_id>" + id + "</album_id><title>T</title><category_id>99</category_id>"
                          "<categoryname>新分类</categoryname></Fotarin>"));
  // The request names the category home, but the reply says 99, and the model has to follow the
  // reply.
  a->Modify(u"T", home->Id, u"", u"", u"", amPublic, adEverybody, false, false, false);
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  ASSERT_EQ(status, hrsSucceeded);
  TAlbumCategory* made = AlbumController->FindCategory("99");
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Title, u"新分类");
  EXPECT_EQ(a->Category, made);
  // The album has to leave its old list as well, or it would be listed in two categories.
  EXPECT_EQ(home->Albums()->IndexOf(a), -1);
  // a move-category reply naming an unknown category leaves the album
  status = 0;
  ASSERT_TRUE(S.Srv.Fault("album.album.modify_album_category", "body", 1,
                          "<Fotarin>1<album_id>" + id + "</album_id><category_id>98</category_id></Fotarin>"));
  // This reply gives no category name, unlike the one above, and no category 98 is made up for it.
  a->ModifyCategory("98");
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  EXPECT_EQ(a->Category, made);
  EXPECT_EQ(AlbumController->FindCategory("98"), nullptr);

  // a title already taken, in any letter case and category: refused here
  std::vector<WideString> boxes;
  // Takes the place of the message box, so that the test can read the text and runs without a
  // dialog. The handler refers to local variables and is therefore removed right after the call.
  AlbumMessageBox = [&](const WideString& Text, uint32_t Flags) {
    EXPECT_EQ(Flags, 48u);
    boxes.push_back(Text);
    return 1;
  };
  S.Srv.Clear();
  // The title t collides with the T given above although the case differs. The album is refused
  // after the message, before a request is sent.
  AlbumController->AppendAlbum(u"t", u"", u"", u"", "1", u"", atPix, amPublic, adEverybody, true, false, false, true);
  AlbumMessageBox = nullptr;
  EXPECT_EQ(boxes, std::vector<WideString>{u"名字为 t 的相册已经存在,请重新输入"});
  PumpFor(200);
  EXPECT_TRUE(S.Requests().empty());

  // another user's list fires no signal of the own list
  TAlbumController other(nullptr, "friend");
  uint8_t otherStatus = 0;
  other.OnLoadAlbumList = [&](TObject*, uint8_t S, TXMLTag*) { otherStatus = S; };
  Signals.clear();
  other.LoadAlbumList(false);
  ASSERT_TRUE(Pump([&] { return otherStatus != 0; }));
  EXPECT_EQ(otherStatus, hrsSucceeded);
  EXPECT_TRUE(Signals.empty());
}

TEST_F(AlbumService, CoverListsDownloadInOrderAndSaveTheirOrder) {
  uint8_t status = 0;
  AlbumController->OnLoadCoverList = [&](TObject*, uint8_t S, TXMLTag*) { status = S; };
  AlbumController->LoadCoverList("0");
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  TAlbumCoverList* covers = AlbumController->GetCoverList();
  ASSERT_EQ(covers->Count(), 3);
  ASSERT_TRUE(covers->Categorys());
  EXPECT_EQ(covers->Categorys()->Count(), 3);
  std::vector<void*> tags;
  covers->OnFileDownloaded = [&](THttpGetFileTask*, void* Tag) { tags.push_back(Tag); };
  // Removes cached covers so that the download below has to bring the file back.
  for (int i = 0; i < covers->Count(); ++i) WideDeleteFile(covers->Item(i)->LocalCoverPath);
  S.Srv.Clear();
  covers->DownloadCovers();
  // only the first album has a cover
  ASSERT_TRUE(Pump([&] { return tags.size() == 1; }));
  // For covers the tag is the cover object itself.
  EXPECT_EQ(tags[0], covers->Item(0));
  EXPECT_TRUE(covers->Item(0)->DownloadRequested);
  EXPECT_FALSE(covers->Item(1)->DownloadRequested);
  EXPECT_TRUE(FileExists(covers->Item(0)->LocalCoverPath));

  // a new order: the last first
  TAlbumCover* last = covers->Item(2);
  covers->Extract(last);
  // Built while last is out of the list, so items 0 and 1 are the two remaining covers.
  std::vector<TAlbumCover*> order{last, covers->Item(0), covers->Item(1)};
  covers->Add(last);
  // Set after Add: the cover now stands at the end of the list, yet its OrderIndex of 0 is to make
  // it the first.
  for (size_t i = 0; i < order.size(); ++i) order[i]->OrderIndex = static_cast<int32_t>(i);
  TReplyProbe saved;
  S.Srv.Clear();
  covers->SaveOrder("0", saved.Method());
  ASSERT_TRUE(saved.Wait());
  EXPECT_EQ(saved.Status, hrsSucceeded);
  auto log = S.Requests();
  ASSERT_FALSE(log.empty());
  EXPECT_NE(log[0]->Url.find("method=sort&rt=xml&mode=list"), std::string::npos);
  EXPECT_EQ(log[0]->Root, "fotarin");
  EXPECT_EQ(log[0]->Children, (std::vector<std::string>{"branch", "album", "album", "album"}));
  // the service keeps it
  status = 0;
  AlbumController->LoadCoverList("0");
  ASSERT_TRUE(Pump([&] { return status != 0; }));
  // The reload puts the moved cover, id 3, in front, so the server took the order from the
  // request.
  EXPECT_EQ(AlbumController->GetCoverList()->Item(0)->Id, "3");

  // a usage report goes out whatever NoServerLog says
  SysLogin->NoServerLog = true;
  S.Srv.Clear();
  SysLogin->SendSoftwareLog(301);
  ASSERT_TRUE(Pump([&] { return !S.Requests().empty(); }));
  EXPECT_EQ(S.Requests()[0]->Url, "/service/software.php?module_type=301&lumid=demo&ver_id=09010801");
}
