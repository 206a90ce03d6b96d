#include "Pub/XMLParserInterface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/rtl/StrUtils.h"

namespace {

std::string U8(const WideString& S) { return WideToUtf8(S); }

std::string XmlOf(const std::unique_ptr<TXMLTag>& T) { return T ? U8(T->GetXML()) : "(nil)"; }

TEST(XMLParserBinding, MissingLibraryOrExportIsThePlatformError) {
  TXMLParserInterfaceTable t{};
  try {
    BindXMLParserLibrary(u"NoSuchXMLParser.dll", t);
    FAIL() << "bound a missing library";
  } catch (const EOSError& e) {
    EXPECT_NE(e.Message().find(u"NoSuchXMLParser"), WideString::npos) << e.what();
  }
  // A library without the export.
  EXPECT_THROW(BindXMLParserLibrary(u"fotrtl.so", t), EOSError);
  EXPECT_EQ(t.Slots[xpsParse], nullptr);
  // The real one fills every slot the program calls.
  BindXMLParserLibrary(u"XMLParser.dll", t);
  EXPECT_NE(t.Slots[xpsParse], nullptr);
  EXPECT_EQ(t.Slots[xpsSetUserData], XMLParserInterface().Slots[xpsSetUserData]);
}

TEST(XMLParserBinding, FirstUseFromManyThreadsBindsOnce) {
  // Each test runs in a process of its own, so this is the first use here.
  std::vector<std::thread> threads;
  std::vector<std::string> out(6);
  for (size_t i = 0; i < out.size(); ++i)
    threads.emplace_back([&out, i] {
      TXMLTagParser p;
      p.ParseUTF8("<s><m n='" + std::to_string(i) + "'/>", u"s");
      p.PopTag();
      out[i] = XmlOf(p.PopTag());
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], "<m n=\"" + std::to_string(i) + "\"/>");
}

TEST(XMLParser, TreeKeepsElementsAttributesAndTextRuns) {
  struct TCase {
    const char* In;
    const char* Out;  // compact form of the tree
  } cases[] = {
      {"<r>x<c/>y</r>", "<r>\r\nx<c/>y</r>"},
      {"<r a=\"\" b=\"1\"/>", "<r b=\"1\"/>"},
      {"<r>  lead and trail \t </r>", "<r>  lead and trail</r>"},
      {"<r>\n line\n</r>", "<r>\n line\n</r>"},
      // One run of text, reported in pieces around the entities.
      {"<r>Tom &amp; Jerry &lt;3 &#x4e2d;&#25991; </r>", "<r>Tom &amp; Jerry &lt;3 中文</r>"},
      {"<r><![CDATA[<b>  ]]> tail</r>", "<r>&lt;b&gt;   tail</r>"},
      {"<?xml version=\"1.0\" encoding=\"GBK\"?><!-- c --><r><?pi x?>t<!-- c --></r>", "<r>t</r>"},
      {"<stream:stream xmlns:stream=\"s\" xmlns=\"jabber:client\"><x:y/></stream:stream>",
       "<stream:stream xmlns:stream=\"s\" xmlns=\"jabber:client\">\r\n<x:y/></stream:stream>"},
      {"<r>\r\n\t<a/>\r\n\t<b/>\r\n</r>", "<r>\r\n<a/><b/></r>"},
      {"<r a=\"1&#13;&#10;2\"/>", "<r a=\"1&#13;\n2\"/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlOf(ParseXMLString(c.In)), c.Out) << c.In;
}

TEST(XMLParser, OneShotFailuresGiveNil) {
  const char* bad[] = {
      "",
      "<a>",                  // root never closes
      "<a/>junk",             // junk after the root
      "<a/><b/>",             // a second root
      "<a></b>",              // mismatched tags
      "<a x='1' x='2'/>",     // duplicate attribute
      "<a>&undefined;</a>",   // undefined entity
      "\xff\xfe<a/>",         // not UTF-8
  };
  for (const char* s : bad) EXPECT_EQ(ParseXMLString(s), nullptr) << s;
  // A control character is removed before parsing.
  EXPECT_EQ(XmlOf(ParseXMLString("<a>x\x07y</a>")), "<a>xy</a>");
  EXPECT_EQ(XmlOf(ParseXMLWide(u"<a b=\"中\x01\">文</a>")), "<a b=\"中\">文</a>");
}

TEST(XMLParser, MalformedInputRaisesWithTheLibrarysCode) {
  TXMLTagParser p;
  p.ParseUTF8("<a><b>", u"");
  try {
    p.ParseUTF8("</c>", u"");
    FAIL() << "no error";
  } catch (const EInvalidXML& e) {
    EXPECT_EQ(e.Code, 7);  // mismatched tag
    EXPECT_FALSE(e.Message().empty());
  }
  // The parser stays failed; Reset frees the partial tree.
  EXPECT_THROW(p.ParseUTF8("</b></a>", u""), EInvalidXML);
  EXPECT_EQ(p.PopTag(), nullptr);
  p.Reset();
  // A new stream needs a new parser object.
  p.CreateParser();
  p.ParseUTF8("<ok/>", u"");
  EXPECT_EQ(XmlOf(p.PopTag()), "<ok/>");
}

const char kStream[] =
    "<?xml version='1.0'?>"
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
    "from='example.com' id='s1' version='1.0'>"
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>PLAIN</mechanism><mechanism>DIGEST-MD5</mechanism></mechanisms></stream:features>"
    " \n "
    "<message from='a@example.com/r' to='b@example.com' type='chat' id='m&amp;1'>"
    "<body>Tom &amp; Jerry 说：你好 &lt;3 <![CDATA[x]]]]><![CDATA[>y]]>  </body>"
    "<x xmlns='jabber:x:event'><composing/></x></message>"
    "<presence from='c@example.com'><show>away</show><status>  暂时离开  </status></presence>"
    " "
    "<iq type='result' id='r1'><query xmlns='jabber:iq:roster'>"
    "<item jid='d@example.com' name='D&apos;s &quot;name&quot;' subscription='both'>"
    "<group>朋友</group></item></query></iq>"
    "</stream:stream>";

std::vector<std::string> Feed(const std::vector<std::string_view>& Pieces) {
  std::vector<std::string> out;
  TXMLTagParser p;
  for (std::string_view piece : Pieces) {
    p.ParseUTF8(piece, u"stream:stream");
    while (auto t = p.PopTag()) out.push_back(U8(t->GetXML()));
  }
  return out;
}

TEST(XMLParser, StreamGivesEachStanzaAsItsOwnRoot) {
  std::vector<std::string> whole = Feed({kStream});
  ASSERT_EQ(whole.size(), 5u);
  // The stream's root is complete as soon as it opens, without children.
  EXPECT_EQ(whole[0].rfind("<stream:stream xmlns=\"jabber:client\"", 0), 0u);
  EXPECT_EQ(whole[0].substr(whole[0].size() - 2), "/>");
  EXPECT_EQ(whole[2],
            "<message from=\"a@example.com/r\" to=\"b@example.com\" type=\"chat\" id=\"m&amp;1\">\r\n"
            "<body>Tom &amp; Jerry 说：你好 &lt;3 x]]&gt;y</body><x xmlns=\"jabber:x:event\">\r\n"
            "<composing/></x></message>");
  EXPECT_EQ(whole[3], "<presence from=\"c@example.com\">\r\n<show>away</show><status>  暂时离开</status></presence>");
  EXPECT_NE(whole[4].find("name=\"D&apos;s &quot;name&quot;\""), std::string::npos);
}

TEST(XMLParser, StreamSplitAtEveryByteGivesTheSameStanzas) {
  std::string_view s(kStream);
  std::vector<std::string> whole = Feed({s});
  for (size_t cut = 1; cut < s.size(); ++cut)
    ASSERT_EQ(Feed({s.substr(0, cut), s.substr(cut)}), whole) << "cut at " << cut;
  // And byte by byte.
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < s.size(); ++i) bytes.push_back(s.substr(i, 1));
  EXPECT_EQ(Feed(bytes), whole);
}

TEST(XMLParser, StanzaCompletesOnlyWithItsEndTag) {
  TXMLTagParser p;
  p.ParseUTF8("<stream:stream><message><body>半", u"stream:stream");
  auto stream = p.PopTag();
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream->IsEmpty());
  EXPECT_EQ(p.PopTag(), nullptr);
  p.ParseUTF8("个</body></mess", u"stream:stream");
  EXPECT_EQ(p.PopTag(), nullptr);
  p.ParseUTF8("age></stream:stream>", u"stream:stream");
  EXPECT_EQ(XmlOf(p.PopTag()), "<message>\r\n<body>半个</body></message>");
  EXPECT_EQ(p.PopTag(), nullptr);
}

TEST(XMLParser, RoundTripsThroughBothForms) {
  const char* docs[] = {
      "<r/>",
      "<r a=\"1\" b=\"&apos;&quot;&amp;&lt;&gt;&#13;\">text &amp; more</r>",
      ("<iq type=\"set\" id=\"x\">\r\n<query xmlns=\"jabber:iq:private\">\r\n"
       "<storage xmlns=\"ft:settings\">\r\n<v>中文&#13;\n行</v><e/></storage></query></iq>"),
      "<a>\r\n<b>\r\n<c>\r\n<d>deep</d></c></b><b2 k=\"v\"/></a>",
  };
  for (const char* d : docs) {
    auto t = ParseXMLString(d);
    ASSERT_NE(t, nullptr) << d;
    EXPECT_EQ(XmlOf(t), d);
    auto pretty = ParseXMLWide(t->BuildXML(0, true));
    EXPECT_EQ(XmlOf(pretty), d);
    // Read and written again, it does not change.
    EXPECT_EQ(XmlOf(ParseXMLWide(pretty->BuildXML(0, true))), d);
  }
}

TEST(XMLParser, ManyAttributesBehaveAsSetAttribute) {
  // Names that differ only in case are one attribute; an empty value removes it.
  for (int n : {4, 40}) {
    std::string doc = "<a";
    for (int i = 0; i < n; ++i) doc += " k" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
    doc += " K1=\"one\" K2=\"\" z=\"\"/>";
    auto t = ParseXMLString(doc);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->AttributeCount(), n - 1) << n;
    EXPECT_EQ(t->GetAttribute(u"k1"), u"one");
    EXPECT_EQ(t->GetAttributes()->GetItem(1)->Name(), u"k1");
    EXPECT_FALSE(t->GetAttributes()->Find(u"k2"));
  }
}

TEST(XMLParser, DepthIsBounded) {
  TXMLParserLimits lim;
  lim.MaxDepth = 50;
  auto nested = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "<d>";
    for (int i = 0; i < n; ++i) s += "</d>";
    return s;
  };
  TXMLTagParser ok;
  ok.SetLimits(lim);
  ok.ParseUTF8(nested(50), u"");
  EXPECT_NE(ok.PopTag(), nullptr);
  TXMLTagParser deep;
  deep.SetLimits(lim);
  try {
    deep.ParseUTF8(nested(51), u"");
    FAIL() << "no error";
  } catch (const EInvalidXML& e) {
    EXPECT_EQ(e.Code, xpeTooDeep);
  }
  // The default limit holds for one-shot parsing, far below any stack limit.
  EXPECT_EQ(ParseXMLString(nested(XMLParserDefaultLimits().MaxDepth + 1)), nullptr);
  EXPECT_NE(ParseXMLString(nested(XMLParserDefaultLimits().MaxDepth)), nullptr);
  // A stream root does not count.
  TXMLTagParser st;
  st.SetLimits(lim);
  st.ParseUTF8("<s>" + nested(50), u"s");
  EXPECT_NE(st.PopTag(), nullptr);
  EXPECT_NE(st.PopTag(), nullptr);
}

TEST(XMLParser, StanzaSizeIsBoundedNotTheStream) {
  TXMLParserLimits lim;
  lim.MaxDocumentSize = 4096;
  std::string small = "<message><body>" + std::string(1000, 'x') + "</body></message>";
  TXMLTagParser p;
  p.SetLimits(lim);
  p.ParseUTF8("<s>", u"s");
  int count = 0;
  // Far more than the limit in total, in pieces of all sizes.
  for (int i = 0; i < 40; ++i) {
    std::string pieces = small + small + " ";
    p.ParseUTF8(pieces, u"s");
    while (p.PopTag()) ++count;
  }
  EXPECT_EQ(count, 1 + 80);
  std::string big = "<message><body>" + std::string(3 * 4096, 'x');
  try {
    for (size_t off = 0; off < big.size(); off += 100) p.ParseUTF8(big.substr(off, 100), u"s");
    FAIL() << "no error";
  } catch (const EInvalidXML& e) {
    EXPECT_EQ(e.Code, xpeTooLarge);
  }
  // An unfinished start tag is bounded too (the library would buffer it).
  TXMLTagParser q;
  q.SetLimits(lim);
  EXPECT_THROW(q.ParseUTF8("<a b=\"" + std::string(3 * 4096, 'y'), u""), EInvalidXML);
}

TEST(XMLParser, EntitiesNeitherLoadNorExplode) {
  // External entities are not fetched.
  auto ext = ParseXMLString(
      "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><r>[&e;]</r>");
  ASSERT_NE(ext, nullptr);
  EXPECT_EQ(ext->GetData(), u"[]");
  // Billion laughs: expat's amplification limit stops it.
  std::string bomb = "<!DOCTYPE r [<!ENTITY a0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
  for (int i = 1; i < 10; ++i) {
    bomb += "<!ENTITY a" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) bomb += "&a" + std::to_string(i - 1) + ";";
    bomb += "\">";
  }
  bomb += "]><r>&a9;</r>";
  EXPECT_EQ(ParseXMLString(bomb), nullptr);
}

TEST(XMLParser, EncodingDeclarationIsOverridden) {
  // The text is always read as UTF-8, whatever the declaration says.
  auto t = ParseXMLString("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>中</r>");
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->GetData(), u"中");
}

TEST(XMLParser, StreamHooksHandOverRootsWithTheirEndsAndStop) {
  TXMLTagParser p;
  ASSERT_TRUE(p.CanStream());
  std::vector<std::pair<std::string, int64_t>> roots;
  std::vector<std::pair<bool, int64_t>> texts;
  p.OnRoot = [&](std::unique_ptr<TXMLTag> T, int64_t End) {
    roots.emplace_back(XmlOf(T), End);
    return T->Name() != u"stop";
  };
  p.OnOuterText = [&](bool Blank, int64_t End) {
    texts.emplace_back(Blank, End);
    return true;
  };
  // <s> ends at 3, <a/> at 7, the blank at 8, <b>x</b> at 16.
  p.ParseUTF8("<s><a/> <b>x</b>", u"s");
  EXPECT_EQ(roots, (std::vector<std::pair<std::string, int64_t>>{{"<s/>", 3}, {"<a/>", 7}, {"<b>x</b>", 16}}));
  EXPECT_EQ(texts, (std::vector<std::pair<bool, int64_t>>{{true, 8}}));
  EXPECT_EQ(p.PopTag(), nullptr);  // the hook took them
  // Split across pieces the offsets run on; a false answer stops at once.
  p.ParseUTF8("<c/>x<st", u"s");
  p.ParseUTF8("op/><d/>", u"s");
  EXPECT_EQ(roots.back(), (std::pair<std::string, int64_t>{"<stop/>", 28}));
  EXPECT_EQ(texts.back(), (std::pair<bool, int64_t>{false, 21}));
  EXPECT_TRUE(p.Stopped());
  EXPECT_EQ(p.BytesFed(), 32);

  // The root's own end stops the parse; bytes after it are not looked at.
  TXMLTagParser q;
  bool ended = false;
  q.OnOuterEnd = [&] { ended = true; };
  q.ParseUTF8("<s><a/></s>\x01 <<junk", u"s");
  EXPECT_TRUE(ended);
  EXPECT_TRUE(q.Stopped());

  // A hook's exception leaves ParseUTF8 as it is, not as a parse error.
  TXMLTagParser r;
  r.OnRoot = [](std::unique_ptr<TXMLTag>, int64_t) -> bool { throw std::runtime_error("hook"); };
  EXPECT_THROW(r.ParseUTF8("<s>", u"s"), std::runtime_error);
}

TEST(XMLParser, TreesOutliveTheParserAndAreFreedOnAnyThread) {
  TXMLNodeArena::FlushThreadFrees();
  const int64_t before = TXMLNodeArena::LiveBlocks();
  const int kCount = 3000;
  std::vector<std::unique_ptr<TXMLTag>> trees;
  {
    TXMLTagParser p;
    std::string s = "<s>";
    for (int i = 0; i < kCount; ++i)
      s += "<m id='" + std::to_string(i) + "' from='someone@example.org/resource'><b>text number " +
           std::to_string(i) + "</b></m>";
    p.ParseUTF8(s, u"s");
    p.PopTag();
    while (auto t = p.PopTag()) trees.push_back(std::move(t));
  }
  ASSERT_EQ(trees.size(), size_t(kCount));
  // Every other tree goes to another thread; both sides read before freeing,
  // so blocks shared by both are freed by whichever side comes last.
  std::vector<std::unique_ptr<TXMLTag>> odd;
  for (size_t i = 1; i < trees.size(); i += 2) odd.push_back(std::move(trees[i]));
  std::thread other([&] {
    for (size_t i = 0; i < odd.size(); ++i) {
      EXPECT_EQ(odd[i]->GetAttribute(u"id"), Utf8ToWide(std::to_string(2 * i + 1)));
      odd[i].reset();
    }
  });
  for (size_t i = 0; i < trees.size(); i += 2) {
    EXPECT_EQ(trees[i]->GetBasicText(u"b"), Utf8ToWide("text number " + std::to_string(i)));
    trees[i].reset();
  }
  other.join();
  TXMLNodeArena::FlushThreadFrees();
  // Every block went back to the heap (the other thread's count was applied
  // as it ended).
  EXPECT_EQ(TXMLNodeArena::LiveBlocks(), before);
}

// Names are shared through a bounded table: a stream of made-up names (as a
// hostile peer sends) fills it, and every name past the bound still reads
// back as it was sent, from several threads at once; renames and long names
// keep their own text.
TEST(XMLParser, NamesAreSharedWithinABoundAndReadBackPastIt) {
  auto parseNames = [](int From, int Count) {
    std::string s = "<s>";
    for (int i = From; i < From + Count; ++i) {
      std::string n = "n" + std::to_string(i);
      s += "<" + n + " a" + std::to_string(i) + "='v'/>";
    }
    s += "</s>";
    return ParseXMLString(s);
  };
  auto check = [](const TXMLTag* Root, int From, int Count) {
    if (!Root || Root->NodeCount() != Count) return false;
    for (int i = 0; i < Count; ++i) {
      const TXMLTag* t = Root->GetNodes()->GetItem(i)->AsTag();
      const TXMLAttribute* a = t->GetAttributes()->GetItem(0);
      if (t->Name() != Utf8ToWide("n" + std::to_string(From + i)) ||
          a->Name() != Utf8ToWide("a" + std::to_string(From + i)) || a->Value() != u"v")
        return false;
    }
    return true;
  };
  // Names common to every stream are the same string in every tree.
  auto a = ParseXMLString("<message from='x'/>");
  auto b = ParseXMLString("<message from='y'/>");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(&a->Name(), &b->Name());

  // 4 threads x 6000 elements with two names each: well past the table's room.
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int k = 0; k < 4; ++k)
    threads.emplace_back([&, k] {
      auto t = parseNames(k * 6000, 6000);
      if (check(t.get(), k * 6000, 6000)) ++good;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 4);
  // The names shared before stay shared.
  auto after = ParseXMLString("<message/>");
  ASSERT_TRUE(after);
  EXPECT_EQ(&after->Name(), &a->Name());


  // Renaming takes the new text, whether it is shared, too long to share, or
  // set again; a shared name is never changed for the other trees.
  const WideString longName(100, u'x');
  a->SetName(longName);
  EXPECT_EQ(a->Name(), longName);
  a->SetName(u"presence");
  EXPECT_EQ(a->Name(), u"presence");
  a->SetName(longName + u"y");
  a->SetName(longName + u"z");
  EXPECT_EQ(a->Name(), longName + u"z");
  EXPECT_EQ(b->Name(), u"message");
  auto c = ParseXMLString("<" + WideToUtf8(longName) + "/>");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Name(), longName);
}

// A value or text the parser kept unread answers as one that was read or set.
TEST(XMLParser, UnreadValuesAnswerAsReadOnes) {
  auto t = ParseXMLString("<a x='1' e=''><b>t\xE4\xBD\xA0</b><c/></a>");
  ASSERT_TRUE(t);
  const TXMLAttribute* x = t->GetAttributes()->Find(u"x");
  ASSERT_NE(x, nullptr);
  EXPECT_FALSE(x->ValueEmpty());
  EXPECT_EQ(x->GetValue(), u"1");  // a copy leaves it unread
  EXPECT_EQ(x->Value(), u"1");
  EXPECT_EQ(x->GetValue(), u"1");
  EXPECT_EQ(t->GetAttributes()->Find(u"e"), nullptr);  // empty values are not kept
  t->SetAttribute(u"x", u"");
  EXPECT_EQ(t->GetAttribute(u"x"), u"");
  EXPECT_EQ(t->GetBasicText(u"b"), u"t\u4F60");
  TXMLTag* b = t->GetFirstTag(u"b");
  auto* text = static_cast<TXMLCData*>(b->GetNodes()->GetItem(0));
  text->SetText(u"");
  EXPECT_EQ(text->Text(), u"");
  text->SetText(u"new");
  EXPECT_EQ(t->GetXML(), u"<a>\r\n<b>new</b><c/></a>");
}

}  // namespace
