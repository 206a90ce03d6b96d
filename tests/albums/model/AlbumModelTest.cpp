// The album model without a server: the text forms and reading rules, both
// loading forms of an album, covers and categories, copies and releases, the
// cache names of hostile URLs, the URL table's encoding, club dates and the
// secret masking of the logs.
#include <gtest/gtest.h>

#include "Pub/IniFunc.h"
#include "Pub/XMLParserInterface.h"
#include "albums/model/AlbumController.h"
#include "albums/model/AlbumRes.h"
#include "albums/model/ClubController.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Parses a literal and hands ownership to the caller. The check is an EXPECT because an ASSERT
// cannot be used in a function that returns a value, so malformed text still comes back as a null
// pointer, which the callers use unchecked.
std::unique_ptr<TXMLTag> X(const char* Utf8) {
  auto t = ParseXMLString(Utf8);
  EXPECT_TRUE(t) << Utf8;
  return t;
}

}  // namespace

TEST(AlbumTextForms, ReadingRules) {
  // One text goes to all three readers, and the columns hold what each makes of it. A word meant
  // for one reader is unknown to the others: "Friend" gives amFriend, while the type falls back to
  // atPix and the download right to adOwner.
  struct Case {
    const char16_t* Text;
    uint8_t Type, Access, Downloadable;
  } cases[] = {
      {u"pix", atPix, amNone, adOwner},          {u"video", atVideo, amNone, adOwner},
      {u"movie", atPix, amNone, adOwner},        {u"", atPix, amNone, adOwner},
      {u"Friend", atPix, amFriend, adOwner},     {u"PUBLIC", atPix, amPublic, adOwner},
      {u"auth", atPix, amAuth, adOwner},         {u"private", atPix, amPrivate, adOwner},
      {u"1", atPix, amNone, adEverybody},        {u"-1", atPix, amNone, adEverybody},
      {u"True", atPix, amNone, adEverybody},     {u"2", atPix, amNone, adFriends},
      {u"-2", atPix, amNone, adFriends},         {u"0", atPix, amNone, adOwner},
      {u"no", atPix, amNone, adOwner},           {u"False", atPix, amNone, adOwner},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadAlbumType(c.Text), c.Type) << WideToUtf8(c.Text);
    EXPECT_EQ(ReadAuthMethod(c.Text), c.Access) << WideToUtf8(c.Text);
    EXPECT_EQ(ReadDownloadable(c.Text), c.Downloadable) << WideToUtf8(c.Text);
  }
  // The written forms are among the texts read above, so a value survives the round trip:
  // adFriends is written as "-2", and "-2" reads back as adFriends.
  EXPECT_EQ(DownloadableText(adEverybody), u"-1");
  EXPECT_EQ(DownloadableText(adFriends), u"-2");
  EXPECT_EQ(DownloadableText(adOwner), u"0");
  EXPECT_EQ(AuthMethodText(amNone), u"");  // left out of requests
  EXPECT_EQ(AuthMethodText(amFriend), u"friend");
  EXPECT_EQ(AuthUploadText(auPublic), u"public");
  EXPECT_EQ(AuthUploadText(auPrivate), u"private");
  // The second argument is the answer for unrecognised text: "maybe" yields the default true,
  // while a recognised "0" is false although the default is true.
  EXPECT_TRUE(ReadXMLBool(u"-1", false));
  EXPECT_TRUE(ReadXMLBool(u"TRUE", false));
  EXPECT_FALSE(ReadXMLBool(u"0", true));
  EXPECT_TRUE(ReadXMLBool(u"maybe", true));
  // The show flag has its own text form: "1" does not set it, although ReadDownloadable accepts
  // the same text as adEverybody. It is written as a capital Y and also read in lower case.
  EXPECT_TRUE(ReadShowFlag(u"y"));
  EXPECT_FALSE(ReadShowFlag(u"1"));
  EXPECT_EQ(ShowFlagText(true), u"Y");
}

TEST(AlbumModel, ShortFormOfAnAlbumListEntry) {
  TAlbumController ctl(nullptr, "demo");
  // The short form carries an album's fields as attributes and its title as the element text. The
  // second album leaves most attributes out, to show the defaults.
  auto reply = X(
      "<Fotarin>1<category id='7' title='家庭' order_id='3'>"
      "<album id='11' pix_nums='4' is_downloadable='True' auth_method='auth' auth_pass='pw' album_type='video'"
      " category_order_id='2' album_cover='0' cover_url='http://h/c/x.jpg' link_url='http://h/a/11' show_flag='y'"
      " paste_flag='-1' is_commentable='0'>旅行</album>"
      "<album id='12' album_cover='' cover_url='http://h/c/cover12.jpg'>空</album>"
      "</category></Fotarin>");
  TAlbumCategory* c = ctl.Categorys()->AddNew();
  c->LoadFromXML(reply->GetFirstTag(u"category"));
  EXPECT_EQ(c->Id, "7");
  EXPECT_EQ(c->Order, 3);
  // Fatal on purpose: the lines below index both albums, which would be out of range with a
  // shorter list.
  ASSERT_EQ(c->Albums()->Count(), 2);
  TAlbum* a = c->Albums()->Item(0);
  EXPECT_EQ(a->Title, u"旅行");
  EXPECT_EQ(a->Id, "11");
  EXPECT_EQ(a->PixNums, 4);
  EXPECT_EQ(a->Downloadable, adEverybody);
  EXPECT_EQ(a->AuthMethod, amAuth);
  EXPECT_EQ(a->AuthPass, u"pw");
  EXPECT_EQ(a->AlbumType, atVideo);
  EXPECT_EQ(a->CategoryOrder, 2);
  EXPECT_EQ(a->CoverUrl, "");  // "0" wins over cover_url
  EXPECT_EQ(a->LocalCoverPath, u"");
  EXPECT_EQ(a->AlbumLink, "http://h/a/11");  // an empty album_link takes link_url
  EXPECT_TRUE(a->ShowFlag);
  EXPECT_TRUE(a->PasteFlag);
  EXPECT_FALSE(a->IsCommentable);
  EXPECT_EQ(a->Category, c);
  EXPECT_EQ(a->Controller, &ctl);
  TAlbum* b = c->Albums()->Item(1);
  EXPECT_EQ(b->PixNums, 0);  // no pix_nums in the short form
  // An empty album_cover lets cover_url through, unlike the "0" of the first album. The last URL
  // segment, cover12.jpg, then names the file in the cache.
  EXPECT_EQ(b->CoverUrl, "http://h/c/cover12.jpg");
  EXPECT_EQ(b->LocalCoverPath, GetPixCacheDir() + u"\\cover12.jpg");
  // The number in brackets is the count of albums for a category and PixNums for an album, hence 2
  // here and 4 below.
  EXPECT_EQ(c->GetCaption(), u"家庭(2)");
  EXPECT_EQ(a->GetCaption(), u"旅行(4)");
  EXPECT_EQ(a->GetTypeName(), u"视频");
  EXPECT_EQ(a->GetUnitName(), u"个");
  // With no albums left the caption drops its brackets instead of showing (0). The pointers a and
  // b are not used after this point.
  c->Albums()->Clear();
  EXPECT_EQ(c->GetCaption(), u"家庭");
}

TEST(AlbumModel, DetailedFormKeepsWhatTheReplyLeavesOut) {
  TAlbumController ctl(nullptr, "demo");
  TAlbum* a = ctl.AddCategory("1", u"c")->Albums()->AddNew();
  // These values are set first so that a field the reply leaves alone can be told from one it
  // overwrites.
  a->Title = u"old";
  a->PixNums = 9;
  a->Keywords = u"k";
  a->AuthMethod = amFriend;
  a->ShowFlag = true;
  // The second argument selects the detailed form, where fields are child elements. The parsed
  // document is a temporary that dies at the end of this statement, so the album must have read
  // what it needs by then.
  a->LoadFromXML(X("<Fotarin>1<description>d</description><pix_nums>x</pix_nums>"
                   "<album_cover></album_cover><cover_url>http://h/c/a.png</cover_url></Fotarin>")
                     .get(),
                 true);
  EXPECT_EQ(a->Title, u"old");
  EXPECT_EQ(a->Keywords, u"k");
  EXPECT_EQ(a->Description, u"d");
  EXPECT_EQ(a->PixNums, 9);  // not a number: kept
  // An absent auth_method keeps amFriend. The next reply has one with an unknown word, and that
  // resets the field to amNone, unlike an unreadable pix_nums, which keeps the old number.
  EXPECT_EQ(a->AuthMethod, amFriend);
  EXPECT_EQ(a->CoverUrl, "http://h/c/a.png");
  EXPECT_FALSE(a->ShowFlag);  // the Booleans default to false
  a->LoadFromXML(X("<Fotarin><pix_nums>3</pix_nums><auth_method>nobody</auth_method></Fotarin>").get(), true);
  EXPECT_EQ(a->PixNums, 3);
  EXPECT_EQ(a->AuthMethod, amNone);
}

TEST(AlbumModel, PicturesFromAnItemList) {
  // An album with neither category nor controller is enough to read pictures, since nothing here
  // sends a request.
  TAlbum album(nullptr, nullptr);
  album.AlbumType = atPix;
  album.Pixs()->LoadFromXML(X(
      "<Fotarin><total>2</total>"
      "<pix><id>0</id><pix_id>1234</pix_id><size>77</size><src>http://h/f/1234_ab_s.jpg</src>"
      "<title>海</title><order_id>5</order_id><exif_date>2009-01-08 10:20:30</exif_date><width>800</width></pix>"
      "<PIX><id>9</id><exif_date>08/01/2009</exif_date></PIX><other/></Fotarin>")
                                .get());
  // Both pix and PIX count as pictures, while total and other are passed over, which leaves two.
  ASSERT_EQ(album.Pixs()->Count(), 2);
  TAlbumPix* p = album.Pixs()->Item(0);
  // The reply has id 0 and pix_id 1234: a zero id gives way to pix_id.
  EXPECT_EQ(p->Id, 1234);
  EXPECT_EQ(p->Size, 77u);
  EXPECT_EQ(p->FileName, "1234_ab_s.jpg");
  EXPECT_EQ(p->LocalPath, GetPixCacheDir() + u"\\1234_ab_s.jpg");
  EXPECT_EQ(p->OrderId, 5);
  EXPECT_EQ(p->Width, 800u);
  EXPECT_DOUBLE_EQ(p->ExifDate, EncodeDateTime(2009, 1, 8, 10, 20, 30, 0));
  // A date that is not written year first reads as 0 rather than being guessed as day/month or
  // month/day.
  EXPECT_EQ(album.Pixs()->Item(1)->ExifDate, 0);
  EXPECT_EQ(p->GetTypeName(), u"照片");
  // IndexOf takes a picture id, not a position: id 9 sits at index 1. Find answers null for an id
  // that is not in the list.
  EXPECT_EQ(album.Pixs()->IndexOf(9), 1);
  EXPECT_EQ(album.Pixs()->Find(42), nullptr);
  // the item sort document lists the pictures in order
  album.Id = "5";
  // The text is compared whole, line breaks included. Picture 9 came without an order_id and is
  // written with 0.
  EXPECT_EQ(album.BuildItemSortXML(),
            "<fotarin>\r\n<album_id>5</album_id><item>\r\n<id>1234</id><order_id>5</order_id></item>"
            "<item>\r\n<id>9</id><order_id>0</order_id></item></fotarin>");
  // An album with neither id nor pictures gives an empty text instead of a document without items.
  TAlbum bare(nullptr, nullptr);
  EXPECT_EQ(bare.BuildItemSortXML(), "");
}

TEST(AlbumModel, HostileUrlsNeverNameAFileOutsideTheCache) {
  // An empty Name means that nothing usable is left of the URL's last segment.
  struct Case {
    const char* Url;
    const char* Name;
  } cases[] = {
      {"http://h/a/b/pic.jpg", "pic.jpg"},
      {"http://h/a/..", ""},
      {"http://h/a/.", ""},
      {"http://h/a/", ""},
      {"", ""},
      {"http://h/a\\..\\..\\etc\\passwd", "passwd"},
      {"http://h/x/..\\..", ""},
      {"http://h/a:b?c*.jpg", "abc.jpg"},
      {"http://h/\x01\x02", ""},
      {"http://h/  ", ""},
      {"http://h/...", "..."},
  };
  for (const auto& c : cases) {
    // A backslash separates segments just as a slash does, so a\..\..\etc\passwd leaves passwd.
    // The characters : ? * and control characters are dropped, which turns a:b?c*.jpg into
    // abc.jpg. The names . and .. and a run of blanks become empty, while three dots are kept as a
    // name.
    AnsiString name = CacheNameOfUrl(c.Url);
    EXPECT_EQ(name, c.Name) << c.Url;
    WideString path = CachePathOf(name);
    // An empty name has to give an empty path. Joining it to the cache directory would yield the
    // directory itself, and callers could take that for a file.
    if (name.empty()) {
      EXPECT_EQ(path, u"") << c.Url;
    } else {
      // The prefix compared is one character longer than the directory, so the separator has to be
      // there too; a sibling directory with the same beginning would not pass.
      EXPECT_EQ(path.substr(0, GetPixCacheDir().size() + 1), GetPixCacheDir() + u"\\") << c.Url;
      EXPECT_EQ(path.find(u'/', GetPixCacheDir().size()), WideString::npos) << c.Url;
    }
  }
  // a picture and a cover whose URLs clean to nothing have no path
  TAlbum album(nullptr, nullptr);
  TAlbumPix* p = album.Pixs()->AddFromXML(X("<pix><id>1</id><src>http://h/up/..</src></pix>").get());
  EXPECT_EQ(p->LocalPath, u"");
  // This URL ends in a slash, so its last segment is empty and the cover gets no path.
  album.LoadFromXML(X("<Fotarin><album_cover>http://h/c/</album_cover></Fotarin>").get(), true);
  EXPECT_EQ(album.LocalCoverPath, u"");
}

TEST(AlbumModel, CoverListWithCategories) {
  TAlbumController ctl(nullptr, "demo");
  // Category 3 must be known to the controller before the covers load, because the first album
  // below names its category by id alone.
  ctl.AddCategory("3", u"旅行");
  TAlbumCoverList* list = ctl.GetCoverList();
  list->LoadFromXML(X("<Fotarin><album><album_id>21</album_id><title>A</title><category_id>3</category_id>"
                      "<branch>0</branch><order_id>4</order_id><link_url>http://h/21</link_url>"
                      "<cover_url>http://h/c/21.jpg</cover_url></album>"
                      "<skip/><ALBUM><album_id>9999999999</album_id><category_id>8</category_id>"
                      "<category_title>自己</category_title></ALBUM>"
                      "<categorys><category id='3' title='旅行' order_id='1'/><category id='8' title='自己'/>"
                      "</categorys></Fotarin>")
                        .get());
  ASSERT_EQ(list->Count(), 2);
  TAlbumCover* c = list->Item(0);
  // OrderIndex is the position in the loaded list, so the first cover has 0 although its order_id
  // is 4.
  EXPECT_EQ(c->OrderIndex, 0);
  EXPECT_EQ(list->Item(1)->OrderIndex, 1);
  EXPECT_EQ(c->CategoryTitle, u"旅行");  // looked up in the controller
  EXPECT_EQ(c->GetCategoryTitle(), u"旅行");
  EXPECT_EQ(c->AlbumLink, "http://h/21");
  EXPECT_EQ(c->LocalCoverPath, GetPixCacheDir() + u"\\21.jpg");
  // The id 9999999999 is above the 32-bit limit of 4294967295, so it is found only if the whole
  // path from text to lookup keeps 64 bits.
  EXPECT_EQ(list->Find(int64_t(9999999999)), list->Item(1));
  ASSERT_TRUE(list->Categorys());
  EXPECT_EQ(list->Categorys()->Count(), 2);
  // a free cover has no cache path
  TAlbumCover free(nullptr);
  // A cover made without a list still reads its cover URL; what it lacks is the local path.
  free.LoadFromXML(X("<album><album_id>1</album_id><cover_url>http://h/c/1.jpg</cover_url></album>").get(), true);
  EXPECT_EQ(free.CoverUrl, "http://h/c/1.jpg");
  EXPECT_EQ(free.LocalCoverPath, u"");
  // Clearing drops the categories along with the covers: Categorys() goes back to null, so callers
  // have to test it before use.
  list->Clear();
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(list->Categorys(), nullptr);
}

TEST(AlbumModel, AssignCopiesAndReleaseFreesOnlyFreeAlbums) {
  TAlbumController ctl(nullptr, "owner");
  TAlbumCategory* cat = ctl.AddCategory("5", u"家庭");
  TAlbum* src = cat->Albums()->AddNew();
  // CategoryId and CategoryTitle are not set on the source, so the copy can have them only from
  // the category that src belongs to.
  src->Id = "1";
  src->Title = u"T";
  src->AuthPass = u"p";
  src->PixNums = 3;
  src->OnItemList = [](uint8_t, TAlbum*, TXMLTag*) {};
  src->Pixs()->AddFromXML(X("<pix><id>8</id><title>x</title><src>http://h/8.jpg</src></pix>").get());

  // On the heap, because Release deletes an album that no list holds; a local variable must not be
  // released this way.
  auto* copy = new TAlbum(nullptr, nullptr);
  copy->Assign(src);
  EXPECT_EQ(copy->Id, "1");
  EXPECT_EQ(copy->CategoryId, "5");  // from the source's category
  EXPECT_EQ(copy->CategoryTitle, u"家庭");
  EXPECT_EQ(copy->GetCategoryTitle(), u"家庭");
  EXPECT_EQ(copy->UserId, "owner");  // the source's user
  EXPECT_EQ(copy->AuthPass, u"p");
  EXPECT_TRUE(copy->OnItemList);
  // The pictures are copied as objects of their own, and their back pointer has to name the copy.
  ASSERT_EQ(copy->Pixs()->Count(), 1);
  EXPECT_EQ(copy->Pixs()->Item(0)->Title, u"x");
  EXPECT_EQ(copy->Pixs()->Item(0)->Album, copy);  // never the source, which may go first
  copy->Release();  // free-standing: freed (ASan would see a leak otherwise)

  src->Release();  // held by its list: stays
  EXPECT_EQ(cat->Albums()->Count(), 1);
  EXPECT_EQ(ctl.FindAlbum("1"), src);
  // a destroyed album leaves its list
  delete src;
  EXPECT_EQ(cat->Albums()->Count(), 0);

  // a cover in its list stays; an extracted one goes
  TAlbumCoverList* covers = ctl.GetCoverList();
  TAlbumCover* cover = covers->Add(new TAlbumCover(covers));
  cover->Release();
  EXPECT_EQ(covers->Count(), 1);
  // Extract takes the cover out without freeing it, so the pointer is still good for the Release
  // that follows. The same call two lines earlier did nothing because the list still held the
  // cover.
  covers->Extract(cover);
  cover->Release();
  EXPECT_EQ(covers->Count(), 0);

  // categories copy their albums
  TAlbumController other(nullptr, "x");
  cat->Albums()->AddNew()->Title = u"again";
  // Assigning a controller copies the categories and the albums in them, so the title set one line
  // earlier has to turn up on the other side.
  other.Assign(&ctl);
  ASSERT_EQ(other.Categorys()->Count(), 1);
  EXPECT_EQ(other.Categorys()->Item(0)->Albums()->Item(0)->Title, u"again");
}

TEST(AlbumModel, ControllerLookupsAndLists) {
  TAlbumController ctl(nullptr, "u");
  TAlbumCategory* a = ctl.AddCategory("1", u"甲");
  TAlbumCategory* b = ctl.AddCategory("2", u"乙");
  // Adds an album straight to the model, with no request. The list keeps the album; the returned
  // pointer is for the checks.
  auto add = [](TAlbumCategory* C, const char* Id, const char16_t* Title, uint8_t Type, uint8_t Access) {
    TAlbum* x = C->Albums()->AddNew();
    x->Id = Id;
    x->Title = Title;
    x->AlbumType = Type;
    x->AuthMethod = Access;
    return x;
  };
  // The titles Sea and sea differ in letter case alone and sit in different categories, so the
  // lookups below must ignore case and still tell the two apart by category.
  add(a, "10", u"Sea", atPix, amPublic);
  TAlbum* v = add(b, "20", u"Film", atVideo, amPrivate);
  TAlbum* p = add(b, "30", u"sea", atPix, amPrivate);
  p->PasteFlag = true;
  EXPECT_EQ(ctl.FindAlbumByTitle(u"SEA")->Id, "10");  // first in category order
  EXPECT_EQ(ctl.FindAlbumInCategory(u"SEA", "2"), p);
  EXPECT_EQ(ctl.GetAlbumTitle("20"), u"Film");
  EXPECT_EQ(ctl.GetAlbumTitle("99"), u"");
  EXPECT_EQ(ctl.GetCategoryTitle("2"), u"乙");
  EXPECT_EQ(ctl.AlbumCount(), 3);
  EXPECT_EQ(ctl.GetPasteAlbumId(), "30");
  // Two of the three albums are of type atPix; the video album is left out.
  EXPECT_EQ(ctl.GetPictureAlbumCount(), 2);
  TStringList ids;
  // Type and access must both match: 10 is public and 20 is a video, which leaves 30. The list
  // carries the album itself as the object beside the id.
  ctl.ListAlbumIds(&ids, atPix, amPrivate);
  ASSERT_EQ(ids.Count(), 1);
  EXPECT_EQ(ids[0], "30");
  EXPECT_EQ(ids.Objects(0), p);
  TStringList titles;
  ctl.ListCategoryTitles(&titles);
  EXPECT_EQ(titles[1], WideToAnsi(u"乙"));
  // A move changes three things together: the album's category pointer, the list it leaves (2 to
  // 1) and the list it joins (1 to 2).
  v->MoveToCategory(a);
  EXPECT_EQ(v->Category, a);
  EXPECT_EQ(a->Albums()->Count(), 2);
  EXPECT_EQ(b->Albums()->Count(), 1);
  p->ShowFlag = v->ShowFlag = true;
  // The id given names the album that keeps its flag; the flags of the others are cleared.
  ctl.ClearShowFlags("20");
  EXPECT_TRUE(v->ShowFlag);
  EXPECT_FALSE(p->ShowFlag);
}

TEST(AlbumUrls, ValuesAreEncodedAndIdentifiersKept) {
  AppConfig.Init(WideString(), u"Settings");
  EXPECT_EQ(AlbumUrl(TAlbumUrl::ItemList, {"u_1", "42", "0", 0, 20}),
            "http://www.snapora.com/my/index.php?module=album&submod=item&method=get_item_list&rt=xml"
            "&userid=u_1&album_id=42&branch=0&start=0&limit=20");
  // Without the escapes the user id would end at the & and the rest would reach the server as a
  // parameter named b.
  EXPECT_EQ(AlbumUrl(TAlbumUrl::AlbumList, {"a&b=c d"}),
            "http://www.snapora.com/my/index.php?module=album&submod=album&method=category_album&rt=xml"
            "&userid=a%26b%3Dc%20d");
  // a %d placeholder takes only a number
  EXPECT_EQ(FillUrlPattern("x=%d&y=%s", {"12;drop", "\xE5\xAE\xB6"}), "x=0&y=%E5%AE%B6");
  EXPECT_EQ(FriendAlbumPageUrl("7", "a+b"), "http://album.snapora.com/index.php?rt=client&userid=7&auth_id=a%2Bb");
  // Wrapped in a string so that the characters are compared and not two pointers.
  EXPECT_EQ(std::u16string(AlbumOperationWord(1)), u"移动");
  // This URL writes a blank as +, where AlbumUrl writes %20: "p w&" becomes p+w%26.
  EXPECT_EQ(ServiceUpgradeResponseUrl("s1", "1", "p w&"),
            "http://client.snapora.com/service/update_service_response.php?sid=s1&transaction_number=1&passwd=p+w%26");
  EXPECT_EQ(ServiceUpgradeRequestUrl("2"), "http://client.snapora.com/service/update_service_request.php?type=2");
  // the music search sites take GBK titles, the fourth UTF-8
  EXPECT_EQ(MusicSearchUrl(1, u"家 1", false), "http://mp3.sogou.com/music.so?query=%BC%D2+1");
  EXPECT_EQ(MusicSearchUrl(3, u"家", true), "http://www.google.cn/search?q=%E5%AE%B6+lrc");
}

TEST(Clubs, DatesAreReadWithoutTheLocale) {
  TClubController ctl("demo");
  TClub* c = ctl.Clubs()->AddNew();
  c->LoadFromXML(X("<club><club_id>5</club_id><title>吧</title><created>2009-01-08 10:20:30</created>"
                   "<modified>08/01/2009</modified><album_num>x</album_num><member_num>3</member_num></club>")
                     .get());
  EXPECT_DOUBLE_EQ(c->Created, EncodeDateTime(2009, 1, 8, 10, 20, 30, 0));
  EXPECT_EQ(c->Modified, 0);
  // On this fresh club an album_num that is not a number leaves 0.
  EXPECT_EQ(c->AlbumNum, 0);
  EXPECT_EQ(c->MemberNum, 3);
  EXPECT_EQ(ctl.Clubs()->Find("5"), c);
  EXPECT_EQ(ctl.Clubs()->Find("6"), nullptr);
  // no club list yet: a new user loads nothing
  ctl.Clubs()->Clear();
  ctl.SetUserId("other");
  EXPECT_EQ(ctl.UserId(), "other");
}

TEST(SysLogin, SecretsAreMaskedInLogExcerpts) {
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  } cases[] = {
      {u"<a><pass>p1</pass><x>k</x></a>", u"<a><pass>***</pass><x>k</x></a>"},
      {u"<Auth_Pass a='1'>s&amp;t</Auth_Pass>", u"<Auth_Pass a='1'>***</Auth_Pass>"},
      {u"<userpass>ABC</userpass><validate>v</validate>", u"<userpass>***</userpass><validate>***</validate>"},
      {u"<r original_passwd=\"x\" pass='y'/>", u"<r original_passwd=\"***\" pass=\"***\"/>"},
      {u"<hosts><pass>cut off", u"<hosts><pass>***"},
      {u"<password>not a listed name</password>", u"<password>not a listed name</password>"},
      {u"<Fotarin><oldpass>o1</oldpass><newpass>n 2</newpass></Fotarin>",
       u"<Fotarin><oldpass>***</oldpass><newpass>***</newpass></Fotarin>"},
      {u"/service/update_service_response.php?sid=s1&transaction_number=1&passwd=a%26b+c",
       u"/service/update_service_response.php?sid=s1&transaction_number=1&passwd=***"},
      {u"http://h/p.php?Password=x&next=1 passwd=free", u"http://h/p.php?Password=***&next=1 passwd=free"},
  };
  // Elements match by whole name in any letter case, so password stays while Auth_Pass is masked.
  // An element that is cut off is masked to the end. Masked attributes come out in double quotes
  // whatever they had before. In a URL the value ends at the next &, and passwd= after a blank is
  // not taken for a parameter.
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.In), c.Out) << WideToUtf8(c.In);
}

TEST(AlbumModel, WhoMayDownload) {
  // CanDownload compares the album's user with the global SysLogin, so that object has to exist
  // before the first check.
  SysLogin = new TSysLogin();
  SysLogin->UserId = "Me";
  TAlbumController mine(nullptr, "me");
  TAlbum a(mine.AddCategory("1", u"c"), nullptr);
  a.Downloadable = adOwner;
  EXPECT_TRUE(a.CanDownload());  // the own album, whatever the letter case
  a.UserId = "other";
  EXPECT_FALSE(a.CanDownload());
  a.Downloadable = adEverybody;
  EXPECT_TRUE(a.CanDownload());
  a.Downloadable = adFriends;
  EXPECT_FALSE(a.CanDownload());  // no chat session: no roster to ask
  // The album a and the controller are destroyed after this point, at the end of the test, so
  // their destructors run while SysLogin is null.
  delete SysLogin;
  SysLogin = nullptr;
}
