/*
 * Checks the path language of TXPLite against small parsed documents: which paths match a tag,
 * which tags they select and how broken paths behave. A path is compiled by the constructor or by
 * Parse, and the compiled object is then run with Matches or Query. The two can disagree on
 * purpose, because Matches demands that every candidate of a step leads on while Query just
 * collects what it reaches. The first step of a path names the tag that is passed in, not a child
 * of it.
 */
#include "Pub/XPLite.h"

#include <gtest/gtest.h>

#include "Pub/XMLParserInterface.h"
#include "platform/rtl/StrUtils.h"

namespace {

std::string U8(const WideString& S) { return WideToUtf8(S); }

// The ids (or names) of the listed tags, joined by blanks.
std::string Ids(const TXMLTagList& L) {
  std::string s;
  for (TXMLTag* t : L) {
    if (!s.empty()) s += ' ';
    // Tags without an id are shown by name, which is how the row for "/iq/query/" can expect
    // "query".
    WideString id = t->GetAttribute(u"id");
    s += U8(id.empty() ? t->Name() : id);
  }
  return s;
}

struct TXPCase {
  const char* Path;
  const char* Xml;
  bool Matches;
  const char* Query;  // ids selected by Query(tag, false)
};

TEST(XPLite, MatchingAndQueryingTable) {
  // Only x2 has a y below it, so a path through x without a predicate has one candidate that leads
  // nowhere.
  const char* msg =
      "<message id='m' type='chat'><x id='x1'/><x id='x2'><y id='y1'/></x><body id='b'>hi</body></message>";
  const char* roster =
      "<iq id='r' type='RESULT'><query><item id='i1'><group id='g1'/></item>"
      "<item id='i2'><group id='g2'/><group id='g3'/></item></query></iq>";
  // "/message/x/y" shows the difference between the two calls: Matches is false because x1 has no
  // y, yet Query still returns y1. A star ends a prefix test such as "res*", but a value of "*"
  // alone equals nothing, so its != form holds.
  const TXPCase cases[] = {
      // Empty and root-only paths match everything.
      {"", msg, true, ""},
      {"/", msg, true, ""},
      {"//", msg, true, ""},
      // Names are exact, values ignore ASCII case.
      {"/iq", roster, true, "r"},
      {"/IQ", roster, false, ""},
      {"/iq[@type=\"result\"]", roster, true, "r"},
      {"/iq[@type=\"get\"]", roster, false, ""},
      {"/iq[@type!=\"get\"]", roster, true, "r"},
      {"/iq[@type!=\"Result\"]", roster, false, ""},
      // Prefix tests.
      {"/iq[@type=\"res*\"]", roster, true, "r"},
      {"/iq[@type!=\"res*\"]", roster, false, ""},
      {"/iq[@type=\"*\"]", roster, false, ""},
      {"/iq[@type!=\"*\"]", roster, true, "r"},
      // Presence and absence.
      {"/message[@type]", msg, true, "m"},
      {"/message[@to]", msg, false, ""},
      {"/message[!to]", msg, true, "m"},
      {"/message[!type]", msg, false, ""},
      {"/message[@type][!to][@id=\"M\"]", msg, true, "m"},
      // Steps: every candidate must lead on.
      {"/message/x/y", msg, false, "y1"},
      {"/message/x[@id=\"x2\"]/y", msg, true, "y1"},
      {"/message/body", msg, true, "b"},
      {"/message/*", msg, true, "x1 x2 b"},
      {"/message/*/y", msg, false, "y1"},
      {"/iq/query/item", roster, true, "i1 i2"},
      {"/iq/query/item/group", roster, true, "g1 g2 g3"},
      {"/item/group", roster, false, ""},
      // Deep steps.
      {"//group", roster, true, "g1 g2 g3"},
      {"/iq//group", roster, true, "g1 g2 g3"},
      {"/iq//item[@id=\"i2\"]/group", roster, true, "g2 g3"},
      // An attribute selection is not applied.
      {"/iq/query/item@jid", roster, true, "i1 i2"},
      // A trailing slash adds nothing.
      {"/iq/query/", roster, true, "query"},
  };
  for (const auto& c : cases) {
    auto tag = ParseXMLString(c.Xml);
    ASSERT_NE(tag, nullptr) << c.Xml;
    TXPLite xp(W(c.Path));
    EXPECT_EQ(xp.Matches(tag.get()), c.Matches) << c.Path;
    // The Query column is not read for a path that compiled to no steps.
    if (xp.StepCount() > 0) {
      EXPECT_EQ(Ids(*xp.Query(tag.get(), false)), c.Query) << c.Path;
    }
  }
}

TEST(XPLite, QuotedValuesHoldSlashesBracketsAndQuotes) {
  TXMLTag t(u"iq");
  t.SetAttribute(u"id", u"a/b]c\"d");
  t.AddTag(u"query");
  // Inside quotes a slash or bracket is plain text and a doubled quote stands for one, so this
  // compiles to two steps with the value a/b]c"d.
  TXPLite xp(u"/iq[@id=\"a/b]c\"\"d\"]/query");
  ASSERT_EQ(xp.StepCount(), 2);
  TXPMatch* m = xp.GetStep(0);
  EXPECT_EQ(m->Name(), u"iq");
  ASSERT_EQ(m->PredicateCount(), 1);
  EXPECT_EQ(m->GetPredicate(0)->Value(), u"a/b]c\"d");
  EXPECT_EQ(m->GetPredicate(0)->Kind(), xpkEquals);
  // An index past the last predicate gives null.
  EXPECT_EQ(m->GetPredicate(1), nullptr);
  EXPECT_TRUE(xp.Matches(&t));
  t.SetAttribute(u"id", u"a/b]c\"e");
  EXPECT_FALSE(xp.Matches(&t));
}

TEST(XPLite, EventBusListenerPaths) {
  // The reply listener of a request: "/packet/iq[@id=...]", compiled after "/packet".
  auto reply = ParseXMLString("<iq type='result' id='req42' from='s'><query/></iq>");
  TXPLite listener;
  listener.Parse(u"/iq[@id=\"req42\"]");
  EXPECT_TRUE(listener.Matches(reply.get()));
  // Parse replaces the earlier path. "req4" is the beginning of "req42", but without a star the
  // whole value must be equal.
  listener.Parse(u"/iq[@id=\"req4\"]");
  EXPECT_FALSE(listener.Matches(reply.get()));
  auto sub = ParseXMLString("<presence type='subscribe' from='a@b'/>");
  TXPLite subs(u"/presence[@type=\"subscribe\"]");
  EXPECT_TRUE(subs.Matches(sub.get()));
  // An empty value removes the attribute, so the predicate has nothing left to compare.
  sub->SetAttribute(u"type", u"");
  EXPECT_FALSE(subs.Matches(sub.get()));
}

TEST(XPLite, TagHelpers) {
  auto t = ParseXMLString("<iq><query><item id='1'/><item id='2'/></query></iq>");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Ids(*t->QueryXPTags(u"/iq/query/item")), "1 2");
  TXMLTag* first = t->QueryXPTag(u"/iq/query/item");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetAttribute(u"id"), u"1");
  EXPECT_EQ(t->QueryXPTag(u"/iq/query/none"), nullptr);
  EXPECT_EQ(t->QueryXPTag(u"/iq/query/item[@id=\"2\"]")->GetAttribute(u"id"), u"2");
  TXPLite xp(u"//item");
  EXPECT_EQ(t->QueryXPLiteTag(&xp)->GetAttribute(u"id"), u"1");
  // A null tag yields an empty list, so the result can be used without a null test.
  EXPECT_EQ(xp.Query(nullptr, false)->Count(), 0);
}

TEST(XPLite, MalformedPathsStayInsideTheText) {
  // Each one must compile without reading past its end and select nothing
  // where its predicate never closes.
  auto t = ParseXMLString("<iq id='x' type='get'><q id='q'/></iq>");
  // A predicate that never closes makes its step fail. In the row with three quotes, the first
  // opens the value and the other two are a doubled quote, so it stays open. "[x]" closes and
  // restricts nothing, while an unquoted value fails although the id is x.
  struct TCase {
    const char* Path;
    bool Matches;
  } cases[] = {
      {"/iq[@id=\"x", false},   {"/iq[@id=\"x\"", false}, {"/iq[@id=", false},
      {"/iq[@id", false},       {"/iq[", false},          {"/iq[@", false},
      {"/iq[@id!", false},      {"/iq[@id=\"", false},    {"/iq\"", false},
      {"/iq'/q", false},        {"\"", true},             {"/\"/\"", false},
      {"/iq[x]", true},         {"/iq@", true},           {"/iq[@id=x]", false},
      {"[", true},              {"/[", false},            {"//[", false},
      {"/iq[@id=\"\"\"", false}, {"/iq/q[!", false},      {"/iq/q[@id=\"q\"]", true},
  };
  for (const auto& c : cases) {
    WideString path = W(c.Path);
    TXPLite xp(path);
    EXPECT_EQ(xp.Matches(t.get()), c.Matches) << c.Path;
    // The result does not matter; the call only has to return.
    xp.Query(t.get(), true);
  }
}

}  // namespace

namespace {

TEST(XPLite, LongPathsOnDeepTreesUseNoDeepRecursion) {
  constexpr int kDepth = 100000;
  TXMLTag root(u"d");
  TXMLTag* t = &root;
  for (int i = 0; i < kDepth; ++i) t = t->AddTag(u"d");
  t->SetAttribute(u"id", u"leaf");
  WideString path;
  // The loop includes kDepth because the root is a step as well: 100001 steps for 100001 nested
  // tags.
  for (int i = 0; i <= kDepth; ++i) path += u"/d";
  TXPLite xp(path);
  ASSERT_EQ(xp.StepCount(), kDepth + 1);
  EXPECT_TRUE(xp.Matches(&root));
  auto found = xp.Query(&root, false);
  ASSERT_EQ(found->Count(), 1);
  EXPECT_EQ(found->GetTag(0), t);
  // One step more than the tree has levels, so the whole path is walked before it fails on the
  // last step.
  TXPLite longer(path + u"/d");
  EXPECT_FALSE(longer.Matches(&root));
  EXPECT_EQ(longer.Query(&root, true)->Count(), 0);
}

}  // namespace
