// The element cutter and the JID record.
#include <gtest/gtest.h>

#include "JabberCore/JabberID.h"
#include "JabberCore/JabberStream.h"

namespace {

// Names and Xml grow together, so the same index in both means the same element. Ended stays false
// unless a Feed returned true.
struct TCut {
  std::vector<WideString> Names;
  std::vector<WideString> Xml;
  bool Ended = false;
};

// Feeds the pieces one read at a time.
TCut Cut(const std::vector<std::string>& Reads, size_t MaxStanza = JabberDefaultMaxStanzaSize) {
  TCut r;
  TJabberStreamCutter c;
  c.MaxStanzaSize = MaxStanza;
  // The handler owns the tag, which dies when the handler returns, so name and text are taken out
  // first. Returning true tells the cutter to go on; StopsWhenAsked covers false.
  c.OnElement = [&](std::unique_ptr<TXMLTag> T) {
    r.Names.push_back(T->Name());
    r.Xml.push_back(T->GetXML());
    return true;
  };
  for (auto& s : Reads)
    if (c.Feed(s)) {
      r.Ended = true;
      break;
    }
  return r;
}

// The declaration is 21 characters long, so kHeader.substr(21) is the same header starting at
// "<stream:stream". The stream tag stays open: the stanzas fed later are its children, and
// </stream:stream> ends the stream.
const std::string kHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='abc' from='example.org' version='1.0'>";

}  // namespace

TEST(JabberID, ParsesAndPrints) {
  struct {
    const char16_t* Text;
    // In the last case the first '/' ends the domain before any '@' counts, so "a/b@c" is all
    // resource and the user stays empty.
    const char16_t *User, *Domain, *Resource, *Bare;
  } cases[] = {
      {u"alice@example.org/Home", u"alice", u"example.org", u"Home", u"alice@example.org"},
      {u"example.org", u"", u"example.org", u"", u"example.org"},
      {u"alice@example.org", u"alice", u"example.org", u"", u"alice@example.org"},
      {u"example.org/a/b@c", u"", u"example.org", u"a/b@c", u"example.org"},
  };
  for (auto& c : cases) {
    TJabberID j = TJabberID::FromString(c.Text);
    EXPECT_EQ(j.User, c.User);
    EXPECT_EQ(j.Domain, c.Domain);
    EXPECT_EQ(j.Resource, c.Resource);
    EXPECT_EQ(j.BareText(), c.Bare);
    // An empty user or resource must not leave a lone '@' or '/', or "example.org" would not come
    // back unchanged.
    EXPECT_EQ(j.ToString(), c.Text);
  }
}

TEST(JabberID, ComparesIgnoringCase) {
  auto J = [](const char16_t* s) { return TJabberID::FromString(s); };
  EXPECT_TRUE(J(u"Alice@Example.org/R").Equals(J(u"alice@example.org/r")));
  EXPECT_TRUE(J(u"alice@example.org/r1").Equals(J(u"alice@example.org")));  // one side bare
  // A bare JID equals one with any resource, yet r1 and r2 differ from each other. Equals is
  // therefore not transitive and cannot serve as the key comparison of a set or map.
  EXPECT_FALSE(J(u"alice@example.org/r1").Equals(J(u"alice@example.org/r2")));
  EXPECT_TRUE(J(u"example.org").Equals(J(u"bob@EXAMPLE.org")));  // one user empty: domains
  EXPECT_TRUE(J(u"Bob@x").SameBare(J(u"bob@X/any")));
  EXPECT_TRUE(J(u"a@x").Differs(J(u"b@x")));
}

TEST(StreamCutter, CutsTheReadsIntoElements) {
  struct {
    const char* Name;
    std::vector<std::string> Reads;
    // The header counts as an element of its own, delivered while its tag is still open.
    std::vector<WideString> Names;
    bool Ended;
  } cases[] = {
      {"header alone, declaration dropped", {kHeader}, {u"stream:stream"}, false},
      {"two and a half stanzas",
       {kHeader + "<message to='a@b'><body>1</body></message><presence/><message><bo", "dy>3</body></message>"},
       {u"stream:stream", u"message", u"presence", u"message"},
       false},
      {"end tag split across reads", {kHeader, "<iq id='1'><query/></i", "q>"}, {u"stream:stream", u"iq"}, false},
      {"prefix-sharing names", {kHeader, "<message><messages>x</messages><message-x/></message>"},
       {u"stream:stream", u"message"}, false},
      {"'>' and '/>' in attribute values", {kHeader, "<presence status='a>b/>'><show>away</show></presence>"},
       {u"stream:stream", u"presence"}, false},
      {"CDATA holding markup", {kHeader, "<message><body><![CDATA[</message><x>]]></body></message>"},
       {u"stream:stream", u"message"}, false},
      {"nested element of the same name", {kHeader, "<message><message>inner</message></message><presence/>"},
       {u"stream:stream", u"message", u"presence"}, false},
      {"comments and white space between stanzas", {kHeader, " \r\n<!-- hi --> <presence/>\n "},
       {u"stream:stream", u"presence"}, false},
      {"stream error in the same read as the end",
       {kHeader, "<stream:error><conflict xmlns='urn:ietf:params:xml:ns:xmpp-streams'/></stream:error></stream:stream>"},
       {u"stream:stream", u"stream:error"}, true},
      {"a second header after SASL success",
       {kHeader + "<success/>", "<?xml version='1.0'?>" + kHeader.substr(21) + "<stream:features><bind/></stream:features>"},
       {u"stream:stream", u"success", u"stream:stream", u"stream:features"},
       false},
      {"one byte per read", {}, {u"stream:stream", u"message"}, false},
      {"stanzas without a header", {"<presence/><iq type='get'/>"}, {u"presence", u"iq"}, false},
  };
  for (auto& c : cases) {
    std::vector<std::string> reads = c.Reads;
    // An empty Reads marks the one-byte case. Single bytes put a read border inside the
    // declaration, the tag names and "&gt;", so the cutter has to keep its state between any two
    // bytes.
    if (reads.empty()) {
      std::string all = kHeader + "<message a='&gt;'><body>x &amp; y</body></message>";
      for (char ch : all) reads.emplace_back(1, ch);
    }
    TCut r = Cut(reads);
    EXPECT_EQ(r.Names, c.Names) << c.Name;
    EXPECT_EQ(r.Ended, c.Ended) << c.Name;
  }
}

TEST(StreamCutter, KeepsHeaderAttributesAndContent) {
  TCut r = Cut({kHeader, "<message from='a@b/c'><body>x &amp; &lt;y&gt;</body></message>"});
  ASSERT_EQ(r.Xml.size(), 2u);
  // The attributes were sent in single quotes and come back in double ones, because GetXML writes
  // the parsed tag anew.
  EXPECT_NE(r.Xml[0].find(u"id=\"abc\""), WideString::npos);
  EXPECT_NE(r.Xml[0].find(u"version=\"1.0\""), WideString::npos);
  EXPECT_NE(r.Xml[1].find(u"x &amp; &lt;y&gt;"), WideString::npos);
}

TEST(StreamCutter, DropsMalformedElementsAndGoesOn) {
  // The wrong end tag costs only the message around it: the presence behind it is still delivered.
  // In the next read the bad reference drops the iq, and the second presence follows. That leaves
  // the header and two presences.
  TCut r = Cut({kHeader, "<message><body></wrong></message><presence/>", "<iq &bad;/><presence type='x'/>"});
  EXPECT_EQ(r.Names, (std::vector<WideString>{u"stream:stream", u"presence", u"presence"}));
}

TEST(StreamCutter, RejectsWhatCannotGoOn) {
  struct {
    const char* Name;
    std::string Data;
    size_t Max;
  } cases[] = {
      {"text before any tag", "hello <presence/>", 1000},
      {"stray end tag", kHeader + "</message>", 1000},
      {"stanza above the bound", kHeader + "<message><body>" + std::string(2000, 'x'), 1000},
  };
  for (auto& c : cases) {
    // No handler is set, as only the exception matters. The oversized stanza has no end tag, so
    // the error has to come while it is still incomplete.
    TJabberStreamCutter cut;
    cut.MaxStanzaSize = c.Max;
    EXPECT_THROW(cut.Feed(c.Data), EJabberError) << c.Name;
  }
}

TEST(StreamCutter, TheBoundAppliesToEachStanzaNotTheStream) {
  // Each stanza has 15 + 600 + 17 = 632 bytes, under the bound of 1000, but two already make 1264.
  // A count that did not start again after each element would throw early. The header is the 21st
  // name.
  std::string stanza = "<message><body>" + std::string(600, 'x') + "</body></message>";
  std::vector<std::string> reads{kHeader};
  for (int i = 0; i < 20; ++i) reads.push_back(stanza);
  TCut r = Cut(reads, 1000);
  EXPECT_EQ(r.Names.size(), 21u);
}

TEST(StreamCutter, StopsWhenAsked) {
  TJabberStreamCutter c;
  int n = 0;
  c.OnElement = [&](std::unique_ptr<TXMLTag> T) {
    ++n;
    // The proceed element is itself delivered and counted before false stops the cutter, so n ends
    // at 2. The presence in the same read must stay undelivered: after proceed, XMPP goes on under
    // TLS.
    return T->Name() != u"proceed";
  };
  c.Feed(kHeader + "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/><presence/>");
  EXPECT_TRUE(c.Stopped());
  EXPECT_EQ(n, 2);
}

// Once the header is in, later reads go to the parser whole; what it rejects
// is cut again from the last complete element.  Each case feeds the header
// alone first, so its reads take that path.
TEST(StreamCutter, WholeReadsAfterTheHeaderCutAsTheScannerDoes) {
  struct {
    const char* Name;
    std::vector<std::string> Reads;
    std::vector<WideString> Names;
    bool Ended;
  } cases[] = {
      {"several stanzas, the last split",
       {"<message><body>1</body></message><presence/><iq type='get'><q", "uery/></iq>"},
       {u"message", u"presence", u"iq"},
       false},
      {"a bad element between good ones, then a split one",
       {"<presence/><message><body></wrong></message><iq id='2'/><message><bo", "dy>3</body></message><iq id='4'/>"},
       {u"presence", u"iq", u"message", u"iq"},
       false},
      {"a bad element split across reads", {"<presence/><message><b", "ody></x></message><iq/>", "<presence/>"},
       {u"presence", u"iq", u"presence"}, false},
      {"a new stream with its declaration", {"<success/><?xml version='1.0'?>" + kHeader.substr(21) +
                                             "<stream:features/>"},
       {u"success", u"stream:stream", u"stream:features"}, false},
      {"a new stream without a declaration", {"<success/>" + kHeader.substr(21), "<stream:features/>"},
       {u"success", u"stream:stream", u"stream:features"}, false},
      {"white space and comments between stanzas", {" \r\n<presence/> <!-- c --> ", "\n<iq/>\t"},
       {u"presence", u"iq"}, false},
      {"the end after stanzas of the same read", {"<presence/><iq/></stream:stream><message/>"},
       {u"presence", u"iq"}, true},
      {"the end split across reads", {"<presence/></stream:str", "eam>"}, {u"presence"}, true},
      {"entities and CDATA", {"<message a='&lt;'><body>x &amp; <![CDATA[</message>]]></body></message><iq/>"},
       {u"message", u"iq"}, false},
  };
  for (auto& c : cases) {
    std::vector<std::string> reads{kHeader};
    reads.insert(reads.end(), c.Reads.begin(), c.Reads.end());
    TCut r = Cut(reads);
    std::vector<WideString> names{u"stream:stream"};
    names.insert(names.end(), c.Names.begin(), c.Names.end());
    EXPECT_EQ(r.Names, names) << c.Name;
    EXPECT_EQ(r.Ended, c.Ended) << c.Name;
  }
}

TEST(StreamCutter, WholeReadsKeepTheContentOfEachStanza) {
  TCut r = Cut({kHeader, "<message from='a@b/c'><body>x &amp; &lt;y&gt; 你好</body></message><presence/>"});
  ASSERT_EQ(r.Xml.size(), 3u);
  // GetXML puts CR LF before the body element but nothing before the closing message tag. The text
  // goes in as UTF-8 and is compared as wide characters.
  EXPECT_EQ(r.Xml[1], u"<message from=\"a@b/c\">\r\n<body>x &amp; &lt;y&gt; 你好</body></message>");
  EXPECT_EQ(r.Xml[2], u"<presence/>");
}

TEST(StreamCutter, WholeReadsRejectWhatCannotGoOn) {
  struct {
    const char* Name;
    std::vector<std::string> Reads;
  } cases[] = {
      {"text between stanzas", {"<presence/>hello<iq/>"}},
      {"stray end tag", {"<presence/></message>"}},
      {"stanza above the bound across reads", {"<message><body>" + std::string(600, 'x'), std::string(600, 'y')}},
      {"a comment above the bound", {"<!--" + std::string(1200, '-')}},
  };
  for (auto& c : cases) {
    TJabberStreamCutter cut;
    // The split stanza holds 615 bytes after its first read and 1215 after the second, so the
    // bound has to count across reads.
    cut.MaxStanzaSize = 1000;
    std::vector<WideString> names;
    cut.OnElement = [&](std::unique_ptr<TXMLTag> T) {
      names.push_back(T->Name());
      return true;
    };
    cut.Feed(kHeader);
    EXPECT_THROW(
        for (auto& s : c.Reads) cut.Feed(s), EJabberError) << c.Name;
    // What came before the fault was delivered.
    EXPECT_EQ(names.front(), u"stream:stream") << c.Name;
  }
}

TEST(StreamCutter, WholeReadsStopWhenAskedAndPassOnHandlerErrors) {
  TJabberStreamCutter c;
  std::vector<WideString> names;
  c.OnElement = [&](std::unique_ptr<TXMLTag> T) {
    names.push_back(T->Name());
    if (T->Name() == u"boom") throw std::runtime_error("handler");
    return T->Name() != u"proceed";
  };
  c.Feed(kHeader);
  // The bytes 16 03 01 open a TLS handshake record and are not XML, so the cutter must leave them
  // alone once the handler has returned false. The space before "binary" ends the \x01 escape,
  // which would otherwise take the 'b' as another hex digit.
  c.Feed("<presence/><proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>\x16\x03\x01 binary");
  EXPECT_TRUE(c.Stopped());
  EXPECT_EQ(names, (std::vector<WideString>{u"stream:stream", u"presence", u"proceed"}));

  TJabberStreamCutter d;
  names.clear();
  d.OnElement = c.OnElement;
  d.Feed(kHeader);
  EXPECT_THROW(d.Feed("<boom/><presence/>"), std::runtime_error);
  // Fed on, it goes on after the element whose handler failed.
  d.Feed("<iq/>");
  // The name boom is listed because the handler stores it before it throws. The presence was left
  // over from the failed read and comes out with the next Feed, ahead of the iq.
  EXPECT_EQ(names, (std::vector<WideString>{u"stream:stream", u"boom", u"presence", u"iq"}));
}
