// The facade's helpers: reading reply roots as true or false, the "&" escape,
// the POST body of parameter lists, and method keys.
#include <gtest/gtest.h>

#include "Pub/HttpGet.h"
#include "platform/rtl/StrUtils.h"

namespace {

TEST(XMLText, TrueAndFalseReadings) {
  struct Case {
    const char16_t* Text;
    bool True, False;
  } cases[] = {
      {u"True", true, false}, {u"TRUE", true, false}, {u"1", true, false},   {u"-7", true, false},
      {u"False", false, true}, {u"false", false, true}, {u"0", false, true}, {u"000", false, true},
      {u"", false, false},     {u"yes", false, false},  {u"1x", false, false}, {u" 1", true, false},
      {u"-", false, false},
  };
  for (const auto& c : cases) {
    auto t = TXMLTag::CreateWithData(u"Fotarin", c.Text);
    EXPECT_EQ(XMLTextIsTrue(t.get()), c.True) << WideToUtf8(c.Text);
    EXPECT_EQ(XMLTextIsFalse(t.get()), c.False) << WideToUtf8(c.Text);
  }
  EXPECT_FALSE(XMLTextIsTrue(nullptr));
  EXPECT_FALSE(XMLTextIsFalse(nullptr));
}

TEST(EscapeAmpersands, AmpersandPercentAndPlusChange) {
  AnsiString out = "x=";
  EscapeAmpersands(u"a&b +%= &amp;", true, out);
  EXPECT_EQ(out, "x=a%26b %2B%25= %26amp;");
  AnsiString u8, gbk;
  EscapeAmpersands(u"相册&", true, u8);
  EXPECT_EQ(u8, "\xE7\x9B\xB8\xE5\x86\x8C%26");
  EscapeAmpersands(u"相册&", false, gbk);
  EXPECT_EQ(gbk, "\xCF\xE0\xB2\xE1%26");
}

TEST(PostXMLParams, BodyForms) {
  // the compact form breaks the line after a start tag with child elements
  EXPECT_EQ(THttpGet::XMLParamsBody({u"Fotarin"}), "xml=<Fotarin/>");
  EXPECT_EQ(THttpGet::XMLParamsBody({u"Fotarin", u"title", u"A&B", u"password", u"", u"note", u"1+1"}),
            "xml=<Fotarin>\r\n<title>A%26amp;B</title><note>1%2B1</note></Fotarin>");
  // a repeated name replaces the text; an empty name is skipped
  EXPECT_EQ(THttpGet::XMLParamsBody({u"r", u"a", u"1", u"", u"x", u"a", u"2"}), "xml=<r>\r\n<a>2</a></r>");
  for (auto bad : {std::vector<WideString>{}, std::vector<WideString>{u"Fotarin", u"title"}}) {
    try {
      THttpGet::XMLParamsBody(bad);
      ADD_FAILURE() << "no exception for " << bad.size() << " texts";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), u"HTTP Post XML Parameter list error");
    }
  }
}

struct Owner {
  void A(TObject*, uint8_t, TXMLTag*) {}
  void B(TObject*, uint8_t, TXMLTag*) {}
};

TEST(MethodKey, CodeAndObject) {
  Owner o1, o2;
  auto a1 = MakeMethod<&Owner::A>(&o1), b1 = MakeMethod<&Owner::B>(&o1), a2 = MakeMethod<&Owner::A>(&o2);
  EXPECT_TRUE(SameMethodKey(a1.Key(), MakeMethod<&Owner::A>(&o1).Key()));
  EXPECT_FALSE(SameMethodKey(a1.Key(), b1.Key()));
  EXPECT_FALSE(SameMethodKey(a1.Key(), a2.Key()));
  // an empty Code stands for every handler of the object
  EXPECT_TRUE(SameMethodKey(TMethodKey{nullptr, &o1}, b1.Key()));
  EXPECT_FALSE(SameMethodKey(TMethodKey{nullptr, &o2}, b1.Key()));
  // a task matches by its kind's handler
  THttpGetXMLTask t("http://127.0.0.1/", "", b1);
  EXPECT_TRUE(t.Matches(TMethodKey{nullptr, &o1}));
  EXPECT_TRUE(t.Matches(b1.Key()));
  EXPECT_FALSE(t.Matches(a1.Key()));
}

}  // namespace
