// The message store: what it writes, read back by an independent reader;
// sessions shared by name; history cleared and recreated; damaged streams
// and files refused without being written.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "Pub/IniFunc.h"
#include "im/AES.h"
#include "im/MsgStore.h"
#include "platform/rtl/StrUtils.h"
#include "tests/peers/Peers.h"

namespace {

// Gives each test its own folder and points the class-wide base folder of TMsgStore at it, so a
// store made in a test keeps its history in Account/Message.db below Dir. Tests write through
// sessions, then look at the result either through All, which uses the store's own iterator, or
// through Read, which starts a separate Python reader on the file.
struct TStoreTest : ::testing::Test {
  fotpeers::TempDir Dir;
  void SetUp() override { TMsgStore::SetBaseFolder(Utf8ToWide(Dir.Path())); }
  // The base folder outlives the fixture, so it is reset or later stores would still point into
  // this test's folder.
  void TearDown() override { TMsgStore::SetBaseFolder(WideString()); }
  std::string DbPath(const std::string& Account) { return Dir.File(Account + "/Message.db"); }
  // The independent reader's view of a file.
  std::string Read(const std::string& Account) {
    std::string out = Dir.File("reader.txt");
    // The reader gets the configured key as well, since the message texts are stored encrypted. A
    // failed run is reported with its output, but the text is still returned, so the caller's own
    // checks run too.
    int rc = fotpeers::Run({"/usr/bin/python3", std::string(FOT_SOURCE_DIR) + "/tests/im/read_msgdb.py",
                            DbPath(Account), TMsgStore::ConfiguredKey()},
                           out);
    std::string text = fotpeers::ReadFile(out);
    EXPECT_EQ(rc, 0) << text;
    return text;
  }
  static TMsgFormat Fmt(const WideString& Face, uint8_t Size = 9, uint8_t Style = 0) {
    // Zeroed first, so that no field left unset here carries a random value into the file.
    TMsgFormat f{};
    f.Color = 0x0000FF;
    f.Size = Size;
    f.Style = Style;
    f.Charset = 134;
    SetMsgFormatFace(f, Face);
    return f;
  }
  static std::vector<TMsgRec> All(TMsgSession* S) {
    std::vector<TMsgRec> v;
    ComPtr<IMsgIter> it = S->GetMessages();
    // First returns false on an empty history, which leaves the vector empty. The record is new in
    // each round, so nothing from one message can linger in the next.
    for (bool ok = it->First(); ok; ok = it->Next()) {
      TMsgRec r;
      it->GetCurrent(r);
      v.push_back(r);
    }
    return v;
  }
};

TEST_F(TStoreTest, TheFirstMessageMakesFileFolderAndStreamThatAnotherReaderReads) {
  {
    // The inner block closes the session and the store before the reader opens the file.
    TMsgStore store(u"10001", u"我");
    EXPECT_EQ(store.Path(), Utf8ToWide(Dir.Path()) + u"\\10001\\Message.db");
    ComPtr<TMsgSession> s = store.OpenSession(u"20002", u"小明", false, false, true);
    ASSERT_TRUE(s);
    // The last two arguments are encrypted and outgoing: true, false here comes back from the
    // reader as enc=1 and out=0.
    s->AddMessage(u"小明", u"你好，第一条", EncodeDateTime(2026, 3, 4, 5, 6, 7, 0), Fmt(u"宋体"), true, false);
    // The session is committed first and the store after it, the order kept wherever these tests
    // commit both.
    ASSERT_TRUE(s->Commit());
    ASSERT_TRUE(store.Commit());
  }
  std::string r = Read("10001");
  EXPECT_NE(r.find("stream 20002 top=1,6 count=1 "), std::string::npos) << r;
  EXPECT_NE(r.find("session=3,4,5 partner=20002 display=小明"), std::string::npos) << r;
  EXPECT_NE(r.find("msg out=0 enc=1 kids=5,8,3,3 face=宋体 sender=小明 text=你好，第一条"), std::string::npos) << r;
}

TEST_F(TStoreTest, ThreeMessagesCountsLengthsFacesAndOrder) {
  TMsgStore store(u"10001", u"我");
  ComPtr<TMsgSession> s = store.OpenSession(u"20002", u"小明", false, false, true);
  // Longer than a face name may be: of the 40 characters 31 are kept.
  WideString longFace(40, u'F');
  s->AddMessage(u"我", u"one", Now(), Fmt(longFace), true, true);
  // The two trailing spaces of the face must not come back, and the style 1 | 4 must read back as
  // 5.
  s->AddMessage(u"小明", u"two\r\nlines", Now(), Fmt(u"Tahoma  ", 12, 1 | 4), true, false);
  s->AddMessage(u"我", u"three", Now(), Fmt(u""), true, true);
  ASSERT_TRUE(s->Commit());
  ASSERT_TRUE(store.Commit());
  auto idx = s->IndexHeader();
  ASSERT_TRUE(idx);
  // The index header's value is the message count, and the index must end exactly where the stream
  // ends, because new messages are appended inside it.
  EXPECT_EQ(idx->Value, 3u);
  EXPECT_EQ(idx->End(), s->Stream()->Size());
  EXPECT_EQ(s->RootHeader()->End(), idx->Offset);  // the root still holds only the session header
  auto msgs = All(s.Get());
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].Text, u"one");
  EXPECT_EQ(msgs[1].Text, u"two\r\nlines");
  EXPECT_EQ(msgs[1].Sender, u"小明");
  EXPECT_TRUE(msgs[0].Outgoing && !msgs[1].Outgoing && msgs[0].Encrypted);
  EXPECT_EQ(MsgFormatFace(msgs[0].Format), WideString(31, u'F'));
  EXPECT_EQ(MsgFormatFace(msgs[1].Format), u"Tahoma");
  EXPECT_EQ(msgs[1].Format.Size, 12);
  EXPECT_EQ(msgs[1].Format.Style, 5);
  EXPECT_EQ(msgs[1].Format.Charset, 134);
  ComPtr<IMsgIter> it = s->GetMessages();
  EXPECT_EQ(it->Count(), 3);
  it->First();
  // Stepping back from the first message throws, whereas Next reports the end by returning false.
  EXPECT_THROW(it->Prev(), EMsgStoreError);
  // The store is still open here; the two commits above are what the reader relies on.
  std::string r = Read("10001");
  EXPECT_NE(r.find("count=3"), std::string::npos) << r;
  EXPECT_NE(r.find("face=" + std::string(31, 'F') + " sender=我 text=one"), std::string::npos) << r;
  EXPECT_NE(r.find("face=Tahoma sender=小明 text=two\r\nlines"), std::string::npos) << r;
  TMsgRec rec;
  rec.Time = EncodeDateTime(2026, 1, 2, 3, 4, 5, 0);
  rec.Sender = u"小明";
  EXPECT_EQ(MsgCaption(rec), u"(2026-01-02 03:04:05) 小明");
}

TEST_F(TStoreTest, SessionsAreSharedByTheirFirst31CharactersIgnoringCase) {
  TMsgStore store(u"10001", u"我");
  // "room" and 30 letters make 34 characters, so X and Y stand at position 35, past the 31 that
  // count. With case ignored the two names are one.
  WideString a = u"room" + WideString(30, u'a') + u"X";
  WideString b = u"ROOM" + WideString(30, u'A') + u"Y";
  ComPtr<TMsgSession> s1 = store.OpenSession(a, u"讨论", true, false, true);
  ComPtr<TMsgSession> s2 = store.OpenSession(b, u"", true, false, true);
  // The same object, not merely an equal one: two holders of one stream must share a single view
  // of its headers.
  EXPECT_EQ(s1.Get(), s2.Get());
  EXPECT_EQ(s1->StreamName().size(), 31u);
  ComPtr<TMsgSession> odd = store.OpenSession(u"a/b\\c:d!e", u"x", false, false, true);
  EXPECT_EQ(odd->StreamName(), u"a_b_c_d_e");
  // A missing stream without creation is none, and opens nothing.
  EXPECT_FALSE(store.OpenSession(u"nobody", u"", false, false, false));
}

TEST_F(TStoreTest, ClearingHistoryRecreatesTheStreamWithAFreshHeader) {
  TMsgStore store(u"10001", u"我");
  ComPtr<TMsgSession> s = store.OpenSession(u"20002", u"旧名字", false, false, true);
  s->AddMessage(u"x", u"old", Now(), Fmt(u"a"), true, false);
  ComPtr<TMsgSession> other = store.OpenSession(u"20002", u"", false, false, true);  // a second holder
  // The stream is replaced while another holder has the session, and that holder must see the
  // empty history at once and be able to write to it.
  ASSERT_TRUE(s->ClearHistory());
  EXPECT_EQ(All(other.Get()).size(), 0u);
  // Dropping one holder must not close the session, since the other reference still keeps it.
  s = nullptr;
  other->AddMessage(u"x", u"new", Now(), Fmt(u"a"), true, false);
  ASSERT_TRUE(other->Commit());
  ASSERT_TRUE(store.Commit());
  auto msgs = All(other.Get());
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Text, u"new");
  std::string r = Read("10001");
  // The top records match those of a brand-new stream, and the count starts again at 1.
  EXPECT_NE(r.find("stream 20002 top=1,6 count=1"), std::string::npos) << r;
  EXPECT_EQ(r.find("old"), std::string::npos) << r;
}

TEST_F(TStoreTest, ReadOnlyFirstStaysReadOnlyAndNoCreateFirstDoesNotBlockCreation) {
  {
    TMsgStore store(u"10001", u"我");
    // A failed read-only open must not fix the store as read-only, or the creating open that
    // follows would fail.
    EXPECT_FALSE(store.OpenSession(u"20002", u"", false, true, false));  // no file yet
    ComPtr<TMsgSession> s = store.OpenSession(u"20002", u"小明", false, false, true);
    ASSERT_TRUE(s);
    // No commit is called in this block; closing the session and the store is enough for the
    // second store to find the message.
    s->AddMessage(u"x", u"kept", Now(), Fmt(u"a"), true, false);
  }
  TMsgStore store(u"10001", u"我");
  // The first successful open settles the mode for the whole store. Letting this session go does
  // not change it: the later open asks for writing and creation, yet gets a session that can only
  // read.
  ComPtr<TMsgSession> ro = store.OpenSession(u"20002", u"", false, true, false);
  ASSERT_TRUE(ro);
  EXPECT_TRUE(store.ReadOnly());
  EXPECT_THROW(ro->AddMessage(u"x", u"no", Now(), Fmt(u"a"), true, false), EMsgStoreError);
  ro = nullptr;
  ComPtr<TMsgSession> rw = store.OpenSession(u"20002", u"", false, false, true);
  ASSERT_TRUE(rw);
  EXPECT_TRUE(rw->ReadOnly());
  EXPECT_EQ(All(rw.Get()).size(), 1u);
}

TEST_F(TStoreTest, AnUndecryptableTextReadsEmptyWhileTheOtherShows) {
  TMsgStore store(u"10001", u"我");
  ComPtr<TMsgSession> s = store.OpenSession(u"20002", u"小明", false, false, true);
  s->AddMessage(u"好", u"first", Now(), Fmt(u"a"), true, false);
  // A message whose sender's cipher part is 15 bytes.
  auto idx = s->IndexHeader();
  // The message is built by hand from records, since AddMessage would only write texts that
  // decrypt.
  ComPtr<TBiffIter> level(new TBiffIter(s->Stream(), idx));
  TBiffHeader m;
  // The message record stays open while the time and the two texts are written as its children;
  // FinishRecord then closes it.
  level->Append(btMessage, 0, m, 0, 1);
  double t = Now();
  s->Stream()->WriteDateTimeRecord(btDateTime, t);
  // Cutting at 19 characters leaves 4 in front of a 15-byte cipher part, one byte short of the
  // 16-byte AES block, so it cannot be decrypted.
  AnsiString broken = AESEncryptWideString(u"sender", store.Key(), false).substr(0, 19);
  s->Stream()->WriteAnsiRecord(btAnsiString, broken);
  s->Stream()->WriteAnsiRecord(btAnsiString, AESEncryptWideString(u"正文还在", store.Key(), false));
  FinishRecord(m);
  // Read again after the append: writing back the earlier copy could restore the index's old
  // length. The count goes from 1 to 2 by hand, as AddMessage is not there to do it.
  idx = s->IndexHeader();
  idx->Value += 1;
  s->Stream()->WriteHeader(*idx);
  auto msgs = All(s.Get());
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[1].Sender, u"");
  EXPECT_EQ(msgs[1].Text, u"正文还在");
  EXPECT_EQ(msgs[0].Text, u"first");
}

TEST_F(TStoreTest, ADamagedStreamIsReadAsFarAsSoundAndNotWrittenOver) {
  TMsgStore store(u"10001", u"我");
  ComPtr<TMsgSession> s = store.OpenSession(u"20002", u"小明", false, false, true);
  s->AddMessage(u"a", u"one", Now(), Fmt(u"a"), true, false);
  s->AddMessage(u"a", u"two", Now(), Fmt(u"a"), true, false);
  // A record after the index: the index is no longer last.
  s->Stream()->SetPosition(s->Stream()->Size());
  s->Stream()->WriteAnsiRecord(btAnsiString, "trailing");
  int64_t size = s->Stream()->Size();
  // Appending to the index would now run into the trailing record, so the call must throw before
  // it writes a byte; the unchanged size proves that. Reading is not affected and still finds both
  // messages.
  EXPECT_THROW(s->AddMessage(u"a", u"three", Now(), Fmt(u"a"), true, false), EMsgStoreError);
  EXPECT_EQ(s->Stream()->Size(), size);
  EXPECT_EQ(All(s.Get()).size(), 2u);
  // A message whose length passes its index: reading stops before it.
  auto idx = s->IndexHeader();
  TBiffHeader first;
  ComPtr<TBiffIter> level(new TBiffIter(s->Stream(), idx));
  ASSERT_TRUE(level->First());
  level->GetCurrent(first);
  // The damaged message is the first of two, so nothing comes before it and the result is 0, not
  // 1: the reader does not try to skip ahead to the second.
  first.Length = 100000;
  s->Stream()->WriteHeader(first);
  EXPECT_EQ(All(s.Get()).size(), 0u);
}

TEST_F(TStoreTest, ListingPartnersGoesOnPastADamagedOneAndADamagedFileIsLeftAlone) {
  {
    TMsgStore store(u"10001", u"我");
    for (const char16_t* p : {u"20001", u"20002", u"20003"}) {
      ComPtr<TMsgSession> s = store.OpenSession(p, WideString(u"名") + p, false, false, true);
      s->AddMessage(u"a", u"hi", Now(), Fmt(u"a"), true, false);
      s->AddMessage(u"a", u"again", Now(), Fmt(u"a"), true, false);
    }
    // 20002's root says it runs past the stream.
    ComPtr<TMsgSession> bad = store.OpenSession(u"20002", u"", false, false, true);
    // A copy of the root header is changed and written back over the original. Its new length, 1
    // << 20 or 1048576 bytes, is far more than two short messages take.
    TBiffHeader root = *bad->RootHeader();
    root.Length = 1 << 20;
    bad->Stream()->WriteHeader(root);
  }
  TMsgStore store(u"10001", u"我");
  auto it = store.EnumSessions();
  std::vector<std::string> seen;
  while (it->Next()) {
    const TMsgSessionInfo& i = it->Current();
    // The damaged partner is still listed under its stream name, but with empty id, empty display
    // name and count 0, hence "20002:::0". Enumeration then goes on to 20003.
    seen.push_back(i.StreamName + ":" + i.PartnerId + ":" + WideToUtf8(i.DisplayName) + ":" +
                   std::to_string(i.MessageCount));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"20001:20001:名20001:2", "20002:::0", "20003:20003:名20003:2"}));

  // A Message.db that is not a compound file: reported, never replaced.
  std::string path = DbPath("30003");
  mkdir(Dir.File("30003").c_str(), 0700);
  fotpeers::WriteFile(path, std::string(4096, 'x'));
  TMsgStore broken(u"30003", u"我");
  // Creating the store object does not touch the bad file; the error comes when a session is
  // opened, even though creation is allowed. The content is compared afterwards to show that no
  // new file took its place.
  EXPECT_THROW(broken.OpenSession(u"1", u"", false, false, true), EOleSysError);
  EXPECT_EQ(fotpeers::ReadFile(path), std::string(4096, 'x'));
}

TEST_F(TStoreTest, TheAccountFolderIsOneCleanedNameComponent) {
  // Separators and colons become underscores, so "../../etc" stays a single folder name. A bare
  // ".." would name the parent folder and an empty name the base folder itself, so both turn into
  // "_".
  struct {
    const char16_t* Account;
    const char16_t* Folder;
  } cases[] = {{u"../../etc", u".._.._etc"}, {u"..", u"_"}, {u"a\\b", u"a_b"}, {u"", u"_"}, {u"c:d", u"c_d"}};
  for (auto& c : cases) {
    TMsgStore store(c.Account, u"");
    EXPECT_EQ(store.Path(), Utf8ToWide(Dir.Path()) + u"\\" + c.Folder + u"\\Message.db") << WideToUtf8(c.Account);
  }
}

}  // namespace

namespace {

TEST_F(TStoreTest, TheToolListsPartnersAndPrintsMessages) {
  {
    TMsgStore store(u"10001", u"我");
    ComPtr<TMsgSession> s = store.OpenSession(u"20002", u"小明", false, false, true);
    // Fixed times for this partner, because the tool's printed captions are compared in full
    // below.
    s->AddMessage(u"小明", u"早上好", EncodeDateTime(2026, 5, 6, 7, 8, 9, 0), Fmt(u"a"), true, false);
    s->AddMessage(u"我", u"你好", EncodeDateTime(2026, 5, 6, 7, 9, 0, 0), Fmt(u"a"), true, true);
    ComPtr<TMsgSession> t = store.OpenSession(u"20003", u"小红", false, false, true);
    t->AddMessage(u"小红", u"在", Now(), Fmt(u"a"), true, false);
  }
  std::string tool = std::string(FOT_BIN_DIR) + "/fotmsgdb";
  std::string out = Dir.File("tool.txt");
  ASSERT_EQ(fotpeers::Run({tool, DbPath("10001")}, out), 0);
  std::string list = fotpeers::ReadFile(out);
  // The columns are stream name, partner id, display name and count, separated by tabs.
  EXPECT_NE(list.find("20002\t20002\t小明\t2 messages"), std::string::npos) << list;
  EXPECT_NE(list.find("20003\t20003\t小红\t1 messages"), std::string::npos) << list;
  std::string one = Dir.File("one.txt"), none = Dir.File("none.txt");
  ASSERT_EQ(fotpeers::Run({tool, "--partner", "20002", DbPath("10001")}, one), 0);
  // "<" marks a received message and ">" a sent one, followed by the caption and then the text on
  // its own line. The exact comparison also shows that nothing of partner 20003 is printed.
  EXPECT_EQ(fotpeers::ReadFile(one), "< (2026-05-06 07:08:09) 小明\n早上好\n> (2026-05-06 07:09:00) 我\n你好\n");
  // An account without a file must end in a failure code and a message, not in an empty list.
  EXPECT_NE(fotpeers::Run({tool, DbPath("99999")}, none), 0);
  EXPECT_NE(fotpeers::ReadFile(none).find("no such history"), std::string::npos);
}

}  // namespace
