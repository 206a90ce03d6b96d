/*
 * Checks the INI functions and the TConfig record against real files on disk. The fixture gives
 * each test a temporary folder, into which a stored sample is copied or a new file is written by
 * the calls under test. Results are checked in two ways: by reading back through the functions,
 * and by comparing the raw bytes, which shows the encoding, the line ends and the order of keys.
 * The last test also switches the global IsUnicodePlatform and puts it back before it checks
 * anything.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Pub/IniFunc.h"
#include "Pub/WideFileUtils.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

class IniTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* t = std::getenv("TMPDIR");
    // mkdtemp replaces the six X in place, so the template must be a writable string. An unset or
    // empty TMPDIR falls back to /tmp.
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/fot-ini-XXXXXX";
    // A fatal failure here skips the test body, but TearDown still runs. Dir is then still empty,
    // and rm -rf '' removes nothing.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    Dir = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + Dir + "'").c_str()); }

  // A copy of a fixture in the test's own folder.
  WideString Fixture(const std::string& Name) const {
    std::ifstream in(std::string(FOT_SOURCE_DIR) + "/tests/Pub/fixtures/ini/" + Name, std::ios::binary);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // copy before its path is handed out.
    std::ofstream(Dir + "/" + Name, std::ios::binary) << in.rdbuf();
    return FromSysPath(Dir + "/" + Name);
  }
  WideString File(const std::string& Name = "t.ini") const { return FromSysPath(Dir + "/" + Name); }
  // The raw content, with no decoding. A file that cannot be opened also gives an empty string.
  std::string Bytes(const std::string& Name = "t.ini") const {
    std::ifstream f(Dir + "/" + Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  std::string Dir;
};

}  // namespace

TEST_F(IniTest, ReadsGbkAndUtf16Fixtures) {
  WideString gbk = Fixture("gbk.ini"), u16 = Fixture("utf16.ini");
  // The rows mix the letter case of sections and keys, since lookup ignores it. A key that is
  // present without a value gives an empty string, not the default; a key found only in another
  // section (UserName under Settings) gives the default.
  struct Case {
    const WideString* File;
    const char16_t* Section;
    const char16_t* Key;
    const char16_t* Expected;
  } cases[] = {
      {&gbk, u"Settings", u"FormSkin2", u"1"},
      {&gbk, u"settings", u"windowanimate", u"2"},
      {&gbk, u"Settings", u"Caption", u"  照片 "},
      {&gbk, u"Login", u"UserName", u"用户"},
      {&gbk, u"Settings", u"Empty", u""},
      {&gbk, u"Settings", u"UserName", u"dflt"},
      {&u16, u"Settings", u"LastFolder", u"D:\\照片\\😀旅行"},
      {&u16, u"LOGIN", u"username", u"用户😀"},
      {&u16, u"Nowhere", u"Count", u"dflt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IniReadString(*c.File, c.Section, c.Key, u"dflt"), c.Expected) << WideToUtf8(c.Key);
  EXPECT_EQ(IniReadInteger(u16, u"Settings", u"Count", 0), -42);
  // 8-bit reads of both files give GBK; the emoji has no GBK form.
  EXPECT_EQ(IniReadStringA(WideToAnsi(u16), "Login", "UserName", ""), WideToAnsi(u"用户?"));
  EXPECT_EQ(IniReadStringA(WideToAnsi(gbk), "Login", "UserName", ""), WideToAnsi(u"用户"));

  // A write keeps each file in its encoding and the other lines as they were.
  IniWriteString(u16, u"Settings", u"LastFolder", u"E:\\相册😀");
  IniWriteString(gbk, u"Login", u"UserName", u"新用户");
  std::string u = Bytes("utf16.ini");
  ASSERT_GE(u.size(), 2u);
  // The byte order mark FF FE must still lead the file, so the write has kept it as UTF-16LE.
  EXPECT_EQ(u.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(IniReadString(u16, u"Settings", u"LastFolder", u""), u"E:\\相册😀");
  EXPECT_EQ(IniReadInteger(u16, u"Settings", u"Count", 0), -42);
  std::string g = Bytes("gbk.ini");
  // The line end is part of the search, so nothing of the old value may remain behind the new one.
  EXPECT_NE(g.find(WideToAnsi(u"UserName=新用户\r\n")), std::string::npos);
  // The first line is 18 characters plus CR LF, 20 bytes in all, and a write further down must
  // leave it alone.
  EXPECT_EQ(g.substr(0, 20), "; Fotarin settings\r\n");
}

TEST_F(IniTest, IntegersAndBooleans) {
  WideString f = Fixture("gbk.ini");
  // The default passed below is -7, which no row stores, so a result of -7 means that the text was
  // refused. An empty value counts as no number here, although the string read returns it as it
  // is.
  struct Case {
    const char16_t* Key;
    Integer Expected;
  } cases[] = {
      {u"WindowAnimateTime", 31},  // 0x1F
      {u"Dollar", 31},             // $1F
      {u"JustPrefix", -7},         // "0x" alone: the default
      {u"Fraction", -7},           // 1.5
      {u"Letters", -7},
      {u"Empty", -7},
      {u"Missing", -7},
      {u"WindowAnimate", 2},  // blanks around the value
  };
  for (const auto& c : cases)
    EXPECT_EQ(IniReadInteger(f, u"Settings", c.Key, -7), c.Expected) << WideToUtf8(c.Key);

  WideString t = File();
  IniWriteBool(t, u"S", u"On", true);
  IniWriteBool(t, u"S", u"Off", false);
  IniWriteInteger(t, u"S", u"Neg", -12);
  // The first write creates the file and the section header; later keys follow in the order of
  // writing. Booleans are stored as 1 and 0.
  EXPECT_EQ(Bytes(), "[S]\r\nOn=1\r\nOff=0\r\nNeg=-12\r\n");
  // Here and on the next line the default is the opposite of the stored value, so a read that fell
  // back to it would be noticed.
  EXPECT_TRUE(IniReadBool(t, u"S", u"On", false));
  EXPECT_FALSE(IniReadBool(t, u"S", u"Off", true));
  EXPECT_TRUE(IniReadBool(f, u"Settings", u"WindowAnimate", false));  // hand-edited 2
  EXPECT_TRUE(IniReadBool(f, u"Settings", u"Letters", true));         // letters: the default
  EXPECT_FALSE(IniReadBool(f, u"Settings", u"Letters", false));
  EXPECT_EQ(IniReadInteger(t, u"S", u"Neg", 0), -12);
}

TEST_F(IniTest, LongValuesAreCut) {
  WideString t = File();
  WideString big(3000, u'a');
  // A repeating alphabet makes a cut at the wrong place visible: the last character kept has index
  // 2046, and 2046 % 26 = 18 gives 's'.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<WideChar>(u'a' + i % 26);
  IniWriteString(t, u"S", u"Big", big);
  // Reading returns the first 2047 characters, so 953 of the 3000 are dropped without an error.
  EXPECT_EQ(IniReadString(t, u"S", u"Big", u""), big.substr(0, 2047));
  EXPECT_EQ(IniReadStringA(WideToAnsi(t), "S", "Big", ""), WideToAnsi(big.substr(0, 2047)));
  // The whole value is in the file.
  EXPECT_NE(Bytes().find(WideToAnsi(big)), std::string::npos);
}

TEST_F(IniTest, SectionsAndSectionValues) {
  WideString f = Fixture("gbk.ini");
  TStringList keys;
  // This entry must be gone afterwards: IniReadSection replaces the content of the list, while
  // IniReadSectionValues further down adds to it.
  keys.Add("stale");
  IniReadSection(f, u"Settings", &keys);
  // Keys come in file order, and Empty is listed although it has no value.
  EXPECT_EQ(keys.Text(), "FormSkin2\r\nWindowAnimate\r\nWindowAnimateTime\r\nDollar\r\nJustPrefix\r\n"
                         "Fraction\r\nLetters\r\nCaption\r\nEmpty\r\n");
  TStringList keysA;
  IniReadSectionA(WideToAnsi(f), "Login", &keysA);
  EXPECT_EQ(keysA.Text(), "UserName\r\n");

  // Name=value form: not cleared first, an existing entry replaced, the empty
  // value left out.
  TStringList values;
  values.Add("Dollar=old");
  values.Add("Keep=me");
  IniReadSectionValues(f, u"Settings", &values, false);
  EXPECT_EQ(values.Values("Dollar"), "$1F");
  EXPECT_EQ(values.Values("Keep"), "me");
  EXPECT_EQ(values.Values("Caption"), WideToAnsi(u"  照片 "));
  EXPECT_EQ(values.IndexOfName("Empty"), -1);
  // Two entries were there before. Of the nine keys, Dollar replaces its old entry and Empty is
  // left out, so seven are added: 2 + 7 = 9.
  EXPECT_EQ(values.Count(), 9);
  // Values only: one line per key, the empty value as an empty line.
  TStringList only;
  IniReadSectionValues(f, u"Settings", &only, true);
  // The count must be right before entries 0 and 8 are indexed, hence the fatal check.
  ASSERT_EQ(only.Count(), 9);
  EXPECT_EQ(only[0], "1");
  EXPECT_EQ(only[8], "");
}

TEST_F(IniTest, TextThroughTheCodePage) {
  TConfig c;
  c.Init(File(), u"Settings");
  c.WriteText(u"Name", u"照片 photo");
  EXPECT_EQ(c.ReadText(u"Name", u""), u"照片 photo");
  c.WriteText(u"Odd", u"a😀b\u0E01");  // neither emoji nor Thai is in GBK
  // The emoji takes two UTF-16 units but becomes a single question mark.
  EXPECT_EQ(c.ReadText(u"Odd", u""), u"a?b?");
  c.WriteString("Ansi", WideToAnsi(u"中文"));
  EXPECT_EQ(c.ReadString("Ansi", ""), WideToAnsi(u"中文"));
  EXPECT_EQ(c.ReadString("Missing", "d"), "d");
  // The In forms name their section for one call; the reads without a section further down still
  // go to Settings.
  c.WriteTextIn(u"Other", u"K", u"文😀");
  EXPECT_EQ(c.ReadTextIn(u"Other", u"K", u""), u"文?");
  EXPECT_EQ(c.ReadStringIn("Other", "K", ""), WideToAnsi(u"文?"));
  // A UTF-16 write the code page cannot hold keeps its text (the file turns
  // into UTF-16LE); what was written through the code page stays as it was.
  c.WriteWideString(u"Wide", u"a😀b");
  EXPECT_EQ(c.ReadWideString(u"Wide", u""), u"a😀b");
  // The question marks were stored when the text was written, so the change to UTF-16 cannot bring
  // the lost characters back.
  EXPECT_EQ(c.ReadText(u"Odd", u""), u"a?b?");
  EXPECT_EQ(c.ReadText(u"Name", u""), u"照片 photo");
}

TEST_F(IniTest, Utf8FolderNamesReachTheRightFile) {
  // A folder the code page cannot hold; the 8-bit operations of TConfig must
  // still write to the file in it.
  std::string sub = Dir + "/" + WideToUtf8(u"相册😀");
  ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
  TConfig c;
  c.Init(FromSysPath(sub + "/t.ini"), u"S");
  c.WriteString("K", "v");
  c.WriteText(u"T", u"x");
  // The wide function reads the file by its full name, which proves that the 8-bit write landed in
  // this folder and not under a converted name.
  EXPECT_EQ(IniReadString(c.FileName, u"S", u"K", u""), u"v");
  EXPECT_EQ(c.ReadString("T", ""), "x");
}

TEST_F(IniTest, TConfigOperations) {
  TConfig c;
  // Init returns the record itself, so calls can be chained.
  EXPECT_EQ(&c.Init(File(), u"Main"), &c);
  TConfig copy = c;  // a value record
  copy.Section = u"Copy";
  EXPECT_EQ(c.Section, u"Main");

  c.WriteBool(u"B", true);
  c.WriteInteger(u"I", 7);
  c.WriteBoolIn(u"Side", u"B", false);
  c.WriteIntegerIn(u"Side", u"I", 9);
  c.WriteStringIn("Side", "S", "s");
  EXPECT_TRUE(c.ReadBool(u"B", false));
  EXPECT_EQ(c.ReadInteger(u"I", 0), 7);
  EXPECT_FALSE(c.ReadBoolIn(u"Side", u"B", true));
  EXPECT_EQ(c.ReadIntegerIn(u"Side", u"I", 0), 9);
  EXPECT_EQ(c.ReadStringIn("Side", "S", ""), "s");

  TStringList keys;
  c.ReadSection(&keys);
  // Only the keys of Main appear; those written to Side through the In forms stay out.
  EXPECT_EQ(keys.Text(), "B\r\nI\r\n");
  TStringList values;
  c.ReadSectionValues(&values, false);
  EXPECT_EQ(values.Text(), "B=1\r\nI=7\r\n");

  c.DeleteKeyIn(u"Side", u"I");
  EXPECT_EQ(c.ReadIntegerIn(u"Side", u"I", -1), -1);
  c.EraseSectionNamed(u"Side");
  EXPECT_EQ(c.ReadStringIn("Side", "S", "gone"), "gone");
  c.EraseSection();
  EXPECT_EQ(c.ReadInteger(u"I", -1), -1);
  c.Flush();
  // Erasing a section removes its header too, so nothing is left of the two sections.
  EXPECT_EQ(Bytes(), "");
}

TEST_F(IniTest, RefusedWritesRaise) {
  WideString missing = FromSysPath(Dir + "/no/such/folder/t.ini");
  // Runs a call that must throw and compares the message, which carries the full path. ADD_FAILURE
  // does not end the test, so the remaining calls are still tried.
  auto expectRaise = [&](auto&& Call) {
    try {
      Call();
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"Unable to write to " + missing);
    }
  };
  expectRaise([&] { IniWriteString(missing, u"S", u"K", u"V"); });
  expectRaise([&] { IniWriteStringA(WideToAnsi(missing), "S", "K", "V"); });
  expectRaise([&] { IniWriteInteger(missing, u"S", u"K", 1); });
  expectRaise([&] { IniWriteBool(missing, u"S", u"K", true); });
  expectRaise([&] { IniEraseSection(missing, u"S"); });
  TConfig c;
  c.Init(missing, u"S");
  expectRaise([&] { c.WriteText(u"K", u"V"); });
  // Deleting a key and flushing ignore failures; reads give the default.
  EXPECT_NO_THROW(IniDeleteKey(missing, u"S", u"K"));
  EXPECT_NO_THROW(IniFlush(missing));
  EXPECT_EQ(IniReadString(missing, u"S", u"K", u"d"), u"d");

  // A read-only file: nothing is written.
  WideString ro = File("ro.ini");
  IniWriteString(ro, u"S", u"K", u"1");
  // The mode applies to the file only; TearDown can still delete it, as that depends on the
  // folder's permissions.
  ASSERT_EQ(::chmod((Dir + "/ro.ini").c_str(), 0444), 0);
  EXPECT_THROW(IniWriteString(ro, u"S", u"K", u"2"), Exception);
  EXPECT_EQ(IniReadString(ro, u"S", u"K", u""), u"1");
}

TEST_F(IniTest, LineBreaksCannotAddKeys) {
  TConfig c;
  c.Init(File(), u"Login");
  // Written as it stands, this value would add a Password key and a Server section. The line
  // breaks are dropped and the rest is joined into one line.
  c.WriteWideString(u"UserName", u"eve\r\nPassword=secret\r\n[Server]\r\nHost=evil");
  TStringList keys;
  c.ReadSection(&keys);
  EXPECT_EQ(keys.Text(), "UserName\r\n");
  EXPECT_EQ(IniReadString(File(), u"Server", u"Host", u"none"), u"none");
  EXPECT_EQ(c.ReadWideString(u"UserName", u""), u"evePassword=secret[Server]Host=evil");
}

TEST_F(IniTest, WithoutUtf16CallsTextsGoThroughTheCodePage) {
  WideString t = File();
  // The results are collected in variables while the flag is off, and it is set again before the
  // checks, so that later tests see the usual setting.
  IsUnicodePlatform = false;
  IniWriteString(t, u"照片", u"K", u"a😀b");
  WideString back = IniReadString(t, u"照片", u"K", u"");
  TStringList keys;
  IniReadSection(t, u"照片", &keys);
  IniDeleteKey(t, u"照片", u"K");
  WideString gone = IniReadString(t, u"照片", u"K", u"gone");
  IsUnicodePlatform = true;
  EXPECT_EQ(back, u"a?b");
  EXPECT_EQ(keys.Text(), "K\r\n");
  EXPECT_EQ(gone, u"gone");
  // Deleting the last key leaves the section header in the file.
  EXPECT_EQ(Bytes(), WideToAnsi(u"[照片]\r\n"));
}
