/*
 * Calls the text, list, stream and date helpers of the runtime layer with literal input and
 * compares the results with literal expectations. The tests share no objects, though the stream
 * test also writes to the test temporary folder. Rules with many edge cases are held in tables,
 * whose loops print the failing input. Conversions are run in both directions where they must be
 * reversible, and one way where a substitute character loses the original.
 */
#include <gtest/gtest.h>

#include "platform/rtl/Classes.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/StrUtils.h"

TEST(Encodings, Utf8RoundTripAndMalformedInput) {
  WideString w = u"照片 photo 😀";
  EXPECT_EQ(Utf8ToWide(WideToUtf8(w)), w);
  // Only the bad unit is replaced, by the three UTF-8 bytes of U+FFFD, and the x after it
  // survives.
  EXPECT_EQ(WideToUtf8(u"\xD800x"), "\xEF\xBF\xBDx");      // lone surrogate
  EXPECT_EQ(Utf8ToWide("a\xC3"), u"a\xFFFD");              // truncated sequence
  // Both bytes together give one U+FFFD here, whereas FromSysPath below keeps them as two separate
  // units.
  EXPECT_EQ(Utf8ToWide("\xC0\xAF"), u"\xFFFD");            // overlong form
}

// A file name must come back byte for byte, or the file could not be opened again. A byte that is
// not valid UTF-8 therefore becomes the unit 0xDC00 plus the byte, so D6 turns into U+DCD6, and
// ToSysPath reverses that.
TEST(Encodings, SystemPathsKeepBytesThatAreNotUtf8) {
  struct TCase {
    std::string Bytes;
    std::u16string Wide;
  } cases[] = {
      {"/home/a/\xE7\x9B\xB8\xE5\x86\x8C", u"/home/a/相册"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"gbk-\xD6\xD0\xCE\xC4", u"gbk-\xDCD6\xDCD0\xDCCE\xDCC4"},
      {"a\xC3", u"a\xDCC3"},                      // cut short
      {"\xC0\xAF", u"\xDCC0\xDCAF"},             // overlong
      {"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},  // an encoded surrogate
      {"\xFF", u"\xDCFF"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(FromSysPath(c.Bytes), c.Wide) << c.Bytes;
    EXPECT_EQ(ToSysPath(c.Wide), c.Bytes) << c.Bytes;
  }
  // D800 does not stand for a kept byte, so it becomes U+FFFD. The literal is split because c is a
  // hex digit and would otherwise extend the escape.
  EXPECT_EQ(ToSysPath(u"a\\b\xD800" u"c"), "a/b\xEF\xBF\xBD" "c");  // other lone surrogates stay replaced
}

TEST(Encodings, GbkWithSubstitution) {
  // "中文" in GBK is D6 D0 CE C4.
  EXPECT_EQ(WideToAnsi(u"中文"), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(AnsiToWide("\xD6\xD0\xCE\xC4"), u"中文");
  // Characters GBK cannot hold become the default character, one per
  // character (an emoji's surrogate pair gives one).
  EXPECT_EQ(WideToAnsi(u"a😀b\u0E01"), "a?b?");
  // A lead byte without its trail byte.
  EXPECT_EQ(AnsiToWide("ab\xD6"), u"ab?");
  EXPECT_TRUE(WideFitsAnsi(u"照片"));
  EXPECT_FALSE(WideFitsAnsi(u"😀"));
}

TEST(Strings, CaseTrimAndIntegers) {
  EXPECT_TRUE(WideSameText(u"ÄBC", u"äbc"));
  // By code unit "a" (0x61) would follow "B" (0x42), so -1 shows that case is folded before
  // comparing.
  EXPECT_EQ(WideCompareText(u"a", u"B"), -1);
  // The 8-bit version changes ASCII letters only; the bytes of ä pass through.
  EXPECT_EQ(UpperCase("abcä"), "ABCä");
  EXPECT_EQ(Trim(WideString(u" \t x y \r\n")), u"x y");
  // Leading blanks are accepted, trailing ones are not. Hex input may use all 32 bits, so
  // $FFFFFFFF gives -1, while decimal 2147483648 is out of range.
  struct Case {
    const char* Text;
    bool Ok;
    int32_t Value;
  } cases[] = {
      {"12", true, 12},        {"  -7", true, -7},      {"$1F", true, 31},
      {"0x1F", true, 31},      {"0x", false, 0},        {"1.5", false, 0},
      {"", false, 0},          {"12 ", false, 0},       {"2147483647", true, INT32_MAX},
      {"2147483648", false, 0}, {"-2147483648", true, INT32_MIN}, {"$FFFFFFFF", true, -1},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(std::string_view(c.Text), v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(v, c.Value) << c.Text;
    }
  }
  EXPECT_THROW(StrToInt(u"x1"), EConvertError);
}

TEST(Strings, FormatSpecifiers) {
  EXPECT_EQ(Format(u"%s=%d", {u"a", 5}), u"a=5");
  // Width pads with blanks, on the right after a minus sign; precision pads an integer with zeros,
  // so 7 becomes 007.
  EXPECT_EQ(Format(u"%5d|%-5d|%.3d", {42, 42, 7}), u"   42|42   |007");
  EXPECT_EQ(Format(u"%x %.4X", {255, 255}), u"FF 00FF");
  EXPECT_EQ(Format(u"%.2f %n", {3.14159, 1234567.5}), u"3.14 1,234,567.50");
  EXPECT_EQ(Format(u"%1:s %0:s", {u"a", u"b"}), u"b a");
  // The star takes its width from the arguments: 4 is the width and 1 the value.
  EXPECT_EQ(Format(u"%*d", {4, 1}), u"   1");
  EXPECT_EQ(Format(u"100%%", {}), u"100%");
  EXPECT_EQ(Format(u"%.2s", {u"abc"}), u"ab");
  EXPECT_EQ(Format(u"%e", {1000.0}), u"1.00000000000000E+003");
  EXPECT_EQ(Format(u"&#%d;", {13}), u"&#13;");
  EXPECT_THROW(Format(u"%d", {u"x"}), EConvertError);
  EXPECT_THROW(Format(u"%s %s", {u"x"}), EConvertError);
  // 8-bit format strings and arguments are GBK
  EXPECT_EQ(Format("%s!", {AnsiString("\xD6\xD0")}), "\xD6\xD0!");
}

TEST(Lists, QueueOrderAndIndexErrors) {
  TQueue q;
  int a, b, c;
  q.Push(&a);
  q.Push(&b);
  q.Push(&c);
  // Push puts new items at index 0 and Pop takes the last index, which makes the list first in,
  // first out.
  EXPECT_EQ(q.List()->Get(0), &c);
  EXPECT_EQ(q.List()->Get(2), &a);
  EXPECT_EQ(q.Pop(), &a);
  EXPECT_EQ(q.Pop(), &b);
  EXPECT_EQ(q.Pop(), &c);
  EXPECT_THROW(q.Pop(), EListError);
  try {
    TList l;
    l.Get(3);
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), u"List index out of bounds (3)");
  }
}

TEST(Lists, ObjectListOwnsItems) {
  // Static, because a member of a local class cannot use the automatic variables of the function
  // around it.
  static int freed = 0;
  struct Item : TObject {
    ~Item() override { ++freed; }
  };
  freed = 0;
  {
    TObjectList l;
    l.Add(new Item);
    auto* keep = new Item;
    l.Add(keep);
    // Extract gives the item back without freeing it, so Delete(0) frees the first item alone and
    // the count is 1. Deleting keep by hand makes 2, and the list's destructor frees the last
    // item.
    l.Extract(keep);
    l.Delete(0);
    EXPECT_EQ(freed, 1);
    l.Add(new Item);
    delete keep;
    EXPECT_EQ(freed, 2);
  }
  EXPECT_EQ(freed, 3);
}

TEST(Lists, StringListValuesTextAndSorting) {
  TWideStringList l;
  // CR LF, a lone LF and a lone CR each end a line, which gives four entries; Text() later writes
  // CR LF after every one.
  l.SetText(u"a=1\r\nB=2\nc=\rlast");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l.Values(u"b"), u"2");  // names ignore case
  l.SetValue(u"a", u"");            // an empty value removes the entry
  EXPECT_EQ(l.IndexOfName(u"a"), -1);
  l.SetValue(u"new", u"9");
  EXPECT_EQ(l.Strings(l.Count() - 1), u"new=9");
  EXPECT_EQ(l.Text(), u"B=2\r\nc=\r\nlast\r\nnew=9\r\n");

  TStringList s;
  s.SetSorted(true);
  s.Add("b");
  s.Add("A");
  s.Add("c");
  s.Add("a");  // dupIgnore, case-insensitive
  EXPECT_EQ(s.CommaText(), "A,b,c");
  // The new text replaces the old items. Doubled quotes stand for one, and sorting gives q"r, x, y
  // z.
  s.SetCommaText("x, \"y z\",\"q\"\"r\"");
  EXPECT_EQ(s.Count(), 3);
  EXPECT_EQ(s.IndexOf("y z"), 2);  // still sorted
  EXPECT_EQ(s.Strings(0), "q\"r");
}

TEST(Streams, MemoryAndFileStreams) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  m.SetPosition(1);
  char buf[4] = {};
  EXPECT_EQ(m.Read(buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "ell");
  // One byte is left after "ell", and ReadBuffer fails unless it gets all four.
  EXPECT_THROW(m.ReadBuffer(buf, 4), EReadError);

  WideString name = FromSysPath(testing::TempDir()) + u"/流-stream.bin";
  m.SaveToFile(name);
  TMemoryStream m2;
  m2.LoadFromFile(name);
  EXPECT_EQ(m2.Size(), 5);
  {
    TFileStream f(name, fmCreate);  // empties an existing file
  }
  TFileStream f(name, fmOpenRead);
  EXPECT_EQ(f.Size(), 0);
  try {
    TFileStream missing(name + u".none", fmOpenRead | fmShareDenyWrite);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), u"Cannot open file \"" + name +
                               u".none\". The system cannot find the file specified");
  }
}

TEST(Dates, EncodeDecodeAndFileDates) {
  EXPECT_DOUBLE_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDate(2000, 1, 1), 36526.0);
  int y, m, d;
  DecodeDate(EncodeDate(2024, 2, 29), y, m, d);
  // Packing year, month and day into one number checks all three at once.
  EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
  DecodeDate(EncodeDate(1600, 12, 31), y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 16001231);
  TDateTime dt = EncodeDateTime(2026, 12, 21, 13, 45, 30, 0);
  EXPECT_EQ(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", dt), u"2026-12-21 13:45:30");
  EXPECT_DOUBLE_EQ(FileDateToDateTime(DateTimeToFileDate(dt)), dt);
  EXPECT_EQ(DateTimeToUnix(UnixToDateTime(1700000000)), 1700000000);
  // Days count from Sunday as 1, unlike wDayOfWeek in SYSTEMTIME, where Sunday is 0.
  EXPECT_EQ(DayOfWeek(EncodeDate(2026, 12, 21)), 2);  // a Monday
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
}
