/*
 * Checks the string helpers: XML escaping, removal of control characters, freeing of objects
 * attached to lists, name comparison and repetition. Inputs with embedded NULs are built from
 * array literals, because a plain pointer would end at the first one.
 */
#include <gtest/gtest.h>

#include "Pub/StrCommon.h"

namespace {
// Literals that hold NULs.
template <size_t N>
WideString L(const char16_t (&S)[N]) { return WideString(S, N - 1); }
// N includes the literal's closing NUL, so one is taken off and inner NULs are kept.
template <size_t N>
std::string A(const char (&S)[N]) { return std::string(S, N - 1); }
}  // namespace

TEST(StrCommon, XmlEscapeFlags) {
  const WideString text = u"<a href='x'>\"T&C\"\r\n\tend</a>";
  // The first two flags are off, so quotes and apostrophes stay; the last turns a carriage return
  // into a reference.
  EXPECT_EQ(XmlEscape(text, false, false, true), u"&lt;a href='x'&gt;\"T&amp;C\"&#13;\n\tend&lt;/a&gt;");
  EXPECT_EQ(XmlEscapeAll(text), u"&lt;a href=&apos;x&apos;&gt;&quot;T&amp;C&quot;&#13;\n\tend&lt;/a&gt;");
  EXPECT_EQ(XmlEscape(text, false, false, false), u"&lt;a href='x'&gt;\"T&amp;C\"\r\n\tend&lt;/a&gt;");
  // Control characters are dropped; nothing else becomes a reference.
  EXPECT_EQ(XmlEscapeAll(L(u"a\0\x01\x0B\x0C\x1F" u"b照片😀\x7F")), u"ab照片😀\x7F");
}

TEST(StrCommon, StripControlCharacters) {
  EXPECT_EQ(StripControlCharsWide(L(u"a\0b\x07" u"c\x0C" u"d\t\n\re")), u"abcd\t\n\re");
  // Bytes above 0x7F stay, so double-byte characters survive.
  EXPECT_EQ(StripControlChars(A("a\0b\x07" "c\x0C" "d\t\n\re\xD5\xD5")), "abcd\t\n\re\xD5\xD5");
  EXPECT_EQ(StripControlCharsWide(u""), u"");
}

namespace {
// Counts living objects through a reference, so the counter must outlive them.
struct TCounted : TObject {
  explicit TCounted(int& C) : Count(C) { ++Count; }
  ~TCounted() override { --Count; }
  int& Count;
};
}  // namespace

TEST(StrCommon, FreeListObjectsKeepsTheStrings) {
  int alive = 0;
  TStringList a;
  a.AddObject("x", new TCounted(alive));
  a.Add("no object");
  a.AddObject("y", new TCounted(alive));
  TWideStringList w;
  w.AddObject(u"照片", new TCounted(alive));
  EXPECT_EQ(alive, 3);
  FreeListObjects(&a);
  FreeWideListObjects(&w);
  EXPECT_EQ(alive, 0);
  ASSERT_EQ(a.Count(), 3);
  EXPECT_EQ(a[2], "y");
  EXPECT_EQ(a.Objects(0), nullptr);
  EXPECT_EQ(w.Objects(0), nullptr);
  FreeListObjects(&a);  // a second time finds nothing to free
  FreeListObjects(nullptr);
}

TEST(StrCommon, NamesAndRepetition) {
  EXPECT_TRUE(WideSameName(u"Photo.JPG", u"photo.jpg"));
  // Comparison stops at the first NUL, so "xyz" plays no part.
  EXPECT_TRUE(WideSameName(L(u"ÄBC\0xyz"), u"äbc"));
  EXPECT_FALSE(WideSameName(u"a", u"ab"));
  EXPECT_EQ(WideRepeat(u"ab", 3), u"ababab");
  EXPECT_EQ(WideRepeat(u"ab", 0), u"");
  EXPECT_EQ(WideRepeat(u"ab", -2), u"");
}
