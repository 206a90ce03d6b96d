/*
 * Builds XML trees in code and pins the exact text, lookups, copies and list behaviour they give.
 * Most tests follow one path: construct a TXMLTag, fill it through calls such as SetAttribute,
 * AddTag and AddCData, then compare the serialised string or a query result with a literal. Wide
 * results pass through U8 where the expected side is a byte literal. The free text functions for
 * decoding and line breaks are checked through input tables instead. No state is shared between
 * tests, and child pointers from AddTag stay the property of the parent.
 */
#include "Pub/XMLTag.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/rtl/StrUtils.h"

namespace {

std::string U8(const WideString& S) { return WideToUtf8(S); }

// Build is a factory, so each row makes its own fresh tree. Compact is compared with GetXML() and
// Pretty with BuildXML(0, true); Name only labels a failure.
struct TSerialCase {
  const char* Name;
  std::function<std::unique_ptr<TXMLTag>()> Build;
  const char* Compact;
  const char* Pretty;
};

TEST(XMLTagSerializer, GoldenForms) {
  // In the compact form a line break follows an opening tag only if that tag has an element child;
  // nothing separates siblings or precedes the closing tag. The pretty form adds one tab per level
  // and a break after each element. A text child, even an empty one, rules out the short form:
  // <a></a>, not <a/>.
  const TSerialCase cases[] = {
      {"empty element", [] { return std::make_unique<TXMLTag>(u"a"); }, "<a/>", "<a/>\r\n"},
      {"one attribute",
       [] {
         auto t = std::make_unique<TXMLTag>(u"a");
         t->SetAttribute(u"x", u"1");
         return t;
       },
       "<a x=\"1\"/>", "<a x=\"1\"/>\r\n"},
      {"nested text",
       [] {
         auto t = std::make_unique<TXMLTag>(u"a");
         t->AddBasicTag(u"b", u"t");
         return t;
       },
       "<a>\r\n<b>t</b></a>", "<a>\r\n\t<b>t</b>\r\n</a>\r\n"},
      {"empty text child",
       [] { return TXMLTag::CreateWithData(u"a", u""); }, "<a></a>", "<a></a>\r\n"},
      {"two levels, text beside elements",
       [] {
         auto t = std::make_unique<TXMLTag>(u"message");
         t->SetAttribute(u"to", u"u@h");
         // Text gets no indentation, so in the pretty form the x stands directly after the break
         // and the tab of the next element follows it.
         t->AddCData(u"x");
         TXMLTag* b = t->AddTag(u"x");
         b->AddTag(u"y");
         t->AddBasicTag(u"body", u"hi");
         return t;
       },
       "<message to=\"u@h\">\r\nx<x>\r\n<y/></x><body>hi</body></message>",
       "<message to=\"u@h\">\r\nx\t<x>\r\n\t\t<y/>\r\n\t</x>\r\n\t<body>hi</body>\r\n</message>\r\n"},
      {"prefixes and namespaces stay as written",
       [] {
         auto t = std::make_unique<TXMLTag>(u"stream:features");
         t->SetAttribute(u"xmlns:stream", u"http://etherx.jabber.org/streams");
         // The namespace becomes a plain xmlns attribute on the new child, and the prefix in the
         // parent's name is written out without being resolved.
         t->AddTagNS(u"starttls", u"urn:ietf:params:xml:ns:xmpp-tls");
         return t;
       },
       "<stream:features xmlns:stream=\"http://etherx.jabber.org/streams\">\r\n"
       "<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/></stream:features>",
       "<stream:features xmlns:stream=\"http://etherx.jabber.org/streams\">\r\n"
       "\t<starttls xmlns=\"urn:ietf:params:xml:ns:xmpp-tls\"/>\r\n</stream:features>\r\n"},
  };
  for (const auto& c : cases) {
    auto t = c.Build();
    // Both forms are taken from the same tree in turn, so serialising must leave the tree
    // unchanged.
    EXPECT_EQ(U8(t->GetXML()), c.Compact) << c.Name;
    EXPECT_EQ(U8(t->BuildXML(0, true)), c.Pretty) << c.Name;
  }
}

TEST(XMLTagSerializer, EscapingOfAttributesAndTexts) {
  TXMLTag t(u"a");
  // Quotes are escaped in attribute values but left alone in texts. A carriage return becomes
  // &#13; in both, because an XML parser would otherwise turn a literal one into a line feed; the
  // tab goes out raw.
  const WideString nasty = u"'\"&<>\r\tz";
  t.SetAttribute(u"v", nasty);
  t.AddCData(nasty);
  EXPECT_EQ(U8(t.GetXML()), "<a v=\"&apos;&quot;&amp;&lt;&gt;&#13;\tz\">'\"&amp;&lt;&gt;&#13;\tz</a>");
}

TEST(XMLTagSerializer, Utf8FormMatchesTheTextConversion) {
  TXMLTag t(u"msg");
  t.SetAttribute(u"from", u"é@例え");
  // The emoji is a valid surrogate pair and gives four UTF-8 bytes. The lone high and lone low
  // surrogate have no partner, so each comes out as the replacement character EF BF BD.
  t.AddBasicTag(u"body", WideString(u"a\U0001F600b") + char16_t(0xD800) + u"c" + char16_t(0xDC00));
  EXPECT_EQ(t.GetXMLUtf8(), WideToUtf8(t.GetXML()));
  // The literal is split before the c because c is a hex digit and would otherwise be read as part
  // of the \xBD escape.
  EXPECT_EQ(t.GetXMLUtf8(), "<msg from=\"é@例え\">\r\n<body>a😀b\xEF\xBF\xBD" "c\xEF\xBF\xBD</body></msg>");
}

TEST(XMLTagSerializer, EmptyAttributeKeptOnlyWithoutRemoveEmpty) {
  TXMLTag t(u"a");
  t.SetAttribute(u"x", u"1");
  t.SetAttribute(u"y", u"2");
  // With the default setting an empty value deletes the attribute, so only y is left. After
  // SetRemoveEmpty(false) the same call stores an empty value.
  t.SetAttribute(u"x", u"");
  EXPECT_EQ(U8(t.GetXML()), "<a y=\"2\"/>");
  t.SetRemoveEmpty(false);
  t.SetAttribute(u"y", u"");
  t.SetAttribute(u"z", u"");
  EXPECT_EQ(U8(t.GetXML()), "<a y=\"\" z=\"\"/>");
  EXPECT_EQ(t.AttributeCount(), 2);
  // An existing attribute keeps its place when its value changes.
  t.SetAttribute(u"Y", u"3");
  // The lookup ignores case, so Y finds the stored y. Only the value changes: the first spelling
  // and the position before z remain.
  EXPECT_EQ(U8(t.GetXML()), "<a y=\"3\" z=\"\"/>");
}

TEST(XMLTagSerializer, CDataCannotBeClosedByItsText) {
  TXMLTag t(u"a");
  TXMLCData* c = t.AddCData(u"x]]>y]]><b/>", true);
  // The text is stored as given and every "]]>" is split on output.
  EXPECT_EQ(U8(c->Text()), "x]]>y]]><b/>");
  // Each "]]>" is cut after its two brackets: "x]]" ends the first section and ">y" begins the
  // next. A parser that joins the sections gets the stored text back, and <b/> needs no escaping
  // inside them.
  EXPECT_EQ(U8(t.GetXML()), "<a><![CDATA[x]]]]><![CDATA[>y]]]]><![CDATA[><b/>]]></a>");
  EXPECT_EQ(c->Name(), u"#CDATA");
  // The flag selects between a CDATA section and plain text; both are the same class and differ in
  // the reported name.
  EXPECT_EQ(TXMLCData(false).Name(), u"#TEXT");
}

TEST(XMLTagSerializer, ControlCharactersLeaveNamesValuesAndTexts) {
  // The literal is split because b is a hex digit and would extend the \x01 escape. The same holds
  // for the 1 after \x07 below.
  TXMLTag t(u"a\x01" u"b");
  t.SetAttribute(u"k\x02", u"v\x07" u"1\t\n");
  t.AddCData(u"x\x0b" u"y\x0c" u"z\x1f\r\n");
  EXPECT_EQ(t.Name(), u"ab");
  EXPECT_EQ(t.GetAttributes()->GetItem(0)->Name(), u"k");
  // Tab, line feed and carriage return survive the filter, being the only characters below the
  // blank that XML 1.0 allows. Only the carriage return is then escaped.
  EXPECT_EQ(U8(t.GetXML()), "<ab k=\"v1\t\n\">xyz&#13;\n</ab>");
}

TEST(XMLTagSerializer, DeepTreesNeitherOverflowNorRecurse) {
  // Deeper than any thread stack would allow for a recursive walk.
  constexpr int kDepth = 300000;
  auto root = std::make_unique<TXMLTag>(u"d");
  TXMLTag* t = root.get();
  // t moves down to the tag just added, which makes a single chain of 300001 nested d elements
  // instead of siblings.
  for (int i = 0; i < kDepth; ++i) t = t->AddTag(u"d");
  t->AddBasicTag(u"leaf", u"x");
  WideString xml = root->GetXML();
  // Each d costs 5 characters for "<d>" with its break and 4 for "</d>", and the leaf element
  // takes 14: 300001 * 9 + 14 = 2700023.
  EXPECT_EQ(xml.size(), static_cast<size_t>(kDepth + 1) * (5 + 4) + 14);
  // The pattern can only start at the innermost d, which has 300000 opening tags of 5 characters
  // before it.
  EXPECT_EQ(xml.find(u"<d>\r\n<leaf>x</leaf></d></d>"), static_cast<size_t>(kDepth) * 5);
  auto found = root->QueryTagsDeep(u"leaf", false);
  ASSERT_EQ(found->Count(), 1);
  EXPECT_EQ(found->GetTag(0)->GetData(), u"x");
  auto copy = TXMLTag::CreateCopy(root.get());
  EXPECT_EQ(copy->GetXML(), xml);
  root->ClearTags();
  EXPECT_TRUE(root->IsEmpty());
  // copy is destroyed here, iteratively.
}

TEST(XMLTagLookups, NamesTrimmedAndCaseIgnored) {
  TXMLTag t(u"r");
  TXMLTag* b1 = t.AddTag(u"Item");
  t.AddCData(u"text");
  TXMLTag* b2 = t.AddTag(u"item");
  EXPECT_EQ(t.GetFirstTag(u"  ITEM\t"), b1);
  // The index counts matching tags from zero and skips the text node in between. One past the last
  // match gives null.
  EXPECT_EQ(t.GetTagIndexed(u"item", 1), b2);
  EXPECT_EQ(t.GetTagIndexed(u"item", 2), nullptr);
  EXPECT_TRUE(t.TagExists(u"iTeM"));
  EXPECT_FALSE(t.TagExists(u"text"));
  auto q = t.QueryTags(u" item ");
  ASSERT_EQ(q->Count(), 2);
  // The result list only refers to the tags, so they outlive it. Its owner is still the tag that
  // was asked.
  EXPECT_FALSE(q->OwnsItems());
  EXPECT_EQ(q->Owner(), &t);
  TXMLTagList* c = t.ChildTags();
  EXPECT_EQ(c->Count(), 2);
  // A second call returns the same list object, unlike QueryTags, whose result belongs to the
  // caller.
  EXPECT_EQ(c, t.ChildTags());
  // RemoveTag does not trim.
  t.RemoveTag(u" item");
  EXPECT_EQ(t.NodeCount(), 3);
  // One call removes every child with that name, so the three nodes shrink to the text alone.
  t.RemoveTag(u"ITEM");
  EXPECT_EQ(t.NodeCount(), 1);
  EXPECT_EQ(t.ChildTags()->Count(), 0);
}

TEST(XMLTagLookups, DeepQueryStopsAtMatches) {
  // <r><b id=1><b id=2/></b><c><b id=3/><d><b id=4/></d></c><e><d><b id=5/><b id=6/></d></e></r>
  TXMLTag r(u"r");
  TXMLTag* b1 = r.AddTag(u"b");
  b1->SetAttribute(u"id", u"1");
  b1->AddTag(u"b")->SetAttribute(u"id", u"2");
  TXMLTag* c = r.AddTag(u"c");
  c->AddTag(u"b")->SetAttribute(u"id", u"3");
  c->AddTag(u"d")->AddTag(u"b")->SetAttribute(u"id", u"4");
  TXMLTag* d = r.AddTag(u"e")->AddTag(u"d");
  d->AddTag(u"b")->SetAttribute(u"id", u"5");
  d->AddTag(u"b")->SetAttribute(u"id", u"6");
  // Joins the one-digit ids in list order, so a single string shows both which tags were found and
  // in what order.
  auto ids = [](const TXMLTagList& l) {
    std::string s;
    for (TXMLTag* t : l) s += U8(t->GetAttribute(u"id"));
    return s;
  };
  // Tag 2 is missing because the walk does not go below a match, and 1 already matched. The others
  // come in document order.
  EXPECT_EQ(ids(*r.QueryTagsDeep(u"b", false)), "13456");
  // A direct child that matches ends the search at once, so nothing from c or e is added.
  EXPECT_EQ(ids(*r.QueryTagsDeep(u"b", true)), "1");
  EXPECT_EQ(ids(*c->QueryTagsDeep(u"b", false)), "34");
  r.RemoveNode(b1);
  EXPECT_EQ(ids(*r.QueryTagsDeep(u"b", false)), "3456");
  // FirstOnly: the first found below each child that does not match.
  EXPECT_EQ(ids(*r.QueryTagsDeep(u"b", true)), "35");
}

// The parser's decoder agrees with the runtime's conversion on ASCII of any
// length and on text above ASCII wherever it starts, with and without
// surrogate pairs.
TEST(XMLText, Utf8DecodingMatchesTheRuntime) {
  const char* cases[] = {
      "",
      "a",
      "seven77",
      "an ASCII text of more than sixteen bytes",
      "\xC3\xA9",                                // é alone
      "plain for a while, then \xC3\xA9 and \xE4\xBE\x8B",  // é and 例 after a long ASCII run
      "\xE4\xBE\x8B\xE3\x81\x88 then ASCII to the end",   // starts above ASCII
      "x\xF0\x9F\x98\x80y",                        // a surrogate pair
      "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBD",  // the edges of each length
  };
  for (const char* c : cases) {
    // The output starts filled to show that decoding replaces the old content; with the empty
    // input nothing may remain.
    WideString out = u"left over";
    XMLDecodeUtf8(c, out);
    EXPECT_EQ(out, Utf8ToWide(c)) << c;
  }
}

// Texts with no break at all are handed back as they are; breaks anywhere in
// a long text (past the first few characters) are still found.
TEST(XMLText, LineBreakNormalisationTable) {
  // Lone LF and lone CR both become CR LF, and existing pairs stay single. In the last row the
  // first CR is alone and the second belongs to the LF after it, which gives three breaks in all.
  struct {
    std::u16string In, Out;
  } cases[] = {
      {u"", u""},
      {u"plain text well past eight characters", u"plain text well past eight characters"},
      {u"tab\tand\x0b" u"control below CR, no break", u"tab\tand\x0b" u"control below CR, no break"},
      {u"already\r\nnormalised\r\n", u"already\r\nnormalised\r\n"},
      {u"a long line that ends with a lone LF\n", u"a long line that ends with a lone LF\r\n"},
      {u"a long line that ends with a lone CR\r", u"a long line that ends with a lone CR\r\n"},
      {u"\n\r\r\n\t", u"\r\n\r\n\r\n\t"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeXMLLineBreaks(c.In), c.Out) << U8(c.In);
}

TEST(XMLTagAttributes, LineBreaksNormalisedOnRead) {
  TXMLTag t(u"a");
  t.SetAttribute(u"v", u"1\n2\r3\r\n4");
  EXPECT_EQ(t.GetAttribute(u"V"), u"1\r\n2\r\n3\r\n4");
  EXPECT_EQ(t.GetAttribute(u"missing"), u"");
  t.AddCData(u"x\ny");
  t.AddCData(u"z");
  // The text nodes are joined with one blank, and breaks are normalised on this path too.
  EXPECT_EQ(t.GetData(), u"x\r\ny z");
  t.SetChildAttribute(u"c", u"k", u"v");
  EXPECT_EQ(t.GetChildAttribute(u"c", u"k"), u"v");
  EXPECT_EQ(t.GetChildAttribute(u"none", u"k"), u"");
  t.SetNamespace(u"jabber:client");
  EXPECT_EQ(t.GetNamespace(), u"jabber:client");
}

TEST(XMLTagText, BasicTexts) {
  TXMLTag t(u"a");
  t.SetBasicText(u"name", u"Tom");
  // Under the default setting an empty text creates no child, which is why only name is counted.
  t.SetBasicText(u"empty", u"");
  EXPECT_EQ(t.NodeCount(), 1);
  EXPECT_EQ(t.GetBasicText(u"name"), u"Tom");
  t.SetBasicText(u"name", u"Jerry");
  EXPECT_EQ(t.GetBasicText(u"name"), u"Jerry");
  EXPECT_EQ(t.GetBasicTextDef(u"none", u"def"), u"def");
  t.AddTag(u"blank");
  // The default stands in for a missing tag only; a tag that exists without text answers with an
  // empty string.
  EXPECT_EQ(t.GetBasicTextDef(u"blank", u"def"), u"");
  t.AddTag(u"outer")->AddBasicTag(u"inner", u"  v  ");
  // The inner text is trimmed on reading.
  EXPECT_EQ(t.GetChildBasicText(u"outer", u"inner"), u"v");
  EXPECT_EQ(t.GetChildBasicText(u"none", u"inner"), u"");
  t.SetBasicText(u"name", u"");
  EXPECT_FALSE(t.TagExists(u"name"));
  t.SetRemoveEmpty(false);
  t.SetBasicText(u"kept", u"");
  EXPECT_TRUE(t.TagExists(u"kept"));
  // SetData replaces the first text, ClearCData removes every text.
  TXMLTag d(u"d");
  d.AddCData(u"1");
  d.AddTag(u"x");
  d.AddCData(u"2");
  d.SetData(u"one");
  EXPECT_EQ(d.GetData(), u"one 2");
  d.ClearCData();
  EXPECT_EQ(d.NodeCount(), 1);
  EXPECT_EQ(d.GetData(), u"");
}

TEST(XMLTagCopy, AssignKeepsOneTextAndOrder) {
  TXMLTag src(u"iq");
  src.SetAttribute(u"type", u"get");
  src.SetAttribute(u"xmlns", u"jabber:client");
  src.AddCData(u"first");
  src.AddTag(u"query")->AddBasicTag(u"item", u"v");
  src.AddCData(u"last", true);
  src.SetAttribute(u"multi", u"a\nb");
  auto copy = TXMLTag::CreateCopy(&src);
  // The copy keeps one text, the last one, puts it before the elements and writes it as plain text
  // although the source was CDATA. xmlns moves to the front, and the line feed in multi has become
  // CR LF.
  EXPECT_EQ(U8(copy->GetXML()),
            "<iq xmlns=\"jabber:client\" type=\"get\" multi=\"a&#13;\nb\">\r\nlast<query>\r\n"
            "<item>v</item></query></iq>");
  EXPECT_EQ(copy->GetFirstTag(u"query")->Parent(), copy.get());
  // Copying a tag into its own subtree works on a snapshot.
  TXMLTag* q = src.GetFirstTag(u"query");
  // q is part of the tree being copied, so copying live would keep meeting its own output.
  // Afterwards q is an iq holding a query of its own.
  q->AssignTag(&src);
  EXPECT_EQ(q->Name(), u"iq");
  EXPECT_EQ(q->GetFirstTag(u"query")->GetBasicText(u"item"), u"v");
}

TEST(XMLTagList, OwnershipAssignAndBounds) {
  TXMLTag a(u"a"), b(u"b");
  // The false flag means the list does not own its items, which is needed here since a and b live
  // on the stack.
  TXMLTagList refs(nullptr, false);
  refs.Add(&a);
  refs.Add(&b);
  EXPECT_EQ(refs.IndexOf(&b), 1);
  EXPECT_THROW(refs.GetTag(2), EListError);
  EXPECT_THROW(refs.GetTag(-1), EListError);
  {
    TXMLTagList owned(nullptr, true);
    // The second argument appends instead of replacing, and the third makes copies. An owning list
    // needs copies here, or it would delete a and b.
    owned.Assign(&refs, false, true);
    ASSERT_EQ(owned.Count(), 2);
    EXPECT_NE(owned.GetTag(0), &a);
    EXPECT_EQ(owned.GetTag(1)->Name(), u"b");
    owned.AddNew()->SetName(u"c");
    // Extract gives up ownership, so keep has to free the tag. The count goes from two to three
    // with AddNew and back to two.
    TXMLTag* x = owned.Extract(owned.GetTag(0));
    std::unique_ptr<TXMLTag> keep(x);
    EXPECT_EQ(owned.Count(), 2);
  }
  TXMLTagList more(nullptr, false);
  more.Assign(&refs, false, false);
  more.Assign(&refs, true, false);
  EXPECT_EQ(more.Count(), 4);
  EXPECT_EQ(more.GetTag(2), &a);
  std::string names;
  for (auto e = more.GetEnumerator(); e.MoveNext();) names += U8(e.GetCurrent()->Name());
  EXPECT_EQ(names, "abab");
  // Node and attribute lists answer nil out of range.
  EXPECT_EQ(a.GetNodes()->GetItem(0), nullptr);
  EXPECT_EQ(a.GetAttributes()->GetItem(-1), nullptr);
  // Deleting out of range does nothing, in contrast to TXMLTagList::GetTag, which raises.
  a.GetNodes()->Delete(5);
  EXPECT_EQ(a.NodeCount(), 0);
}

}  // namespace
