// Packets, extensions, presence database, authentication helpers, log masking.
#include <gtest/gtest.h>

#include <cstdio>

#include "JabberCore/JabberAuth.h"
#include "JabberCore/JabberPres.h"
#include "JabberCore/JabberRoster.h"
#include "JabberCore/JabberSession.h"
#include "Pub/XMLParserInterface.h"
#include "platform/rtl/StrUtils.h"

namespace {
// The caller owns the tree. Passing X(...).get() straight into a call works because the temporary
// lives until the end of the full expression.
std::unique_ptr<TXMLTag> X(const char* Xml) { return ParseXMLString(Xml); }
// The compact form breaks the line before a first child element.
WideString Flat(const TXMLTag* T) { return StringReplace(T->GetXML(), u"\r\n", u"", rfReplaceAll); }
}  // namespace

// A stamp without a zone is read as UTC, and the result is local time. 01:08:25 at +02:00 on the
// 11th is 23:08:25 UTC on the 10th, so all three texts name one instant.
TEST(JabberPacket, DateTimesInBothFormsMeanTheSameInstant) {
  TDateTime a = ParseJabberDateTime(u"20020910T23:08:25", 0);
  TDateTime b = ParseJabberDateTime(u"2002-09-10T23:08:25Z", 0);
  TDateTime c = ParseJabberDateTime(u"2002-09-11T01:08:25.123+02:00", 0);
  EXPECT_NEAR(a, UTCToLocal(EncodeDateTime(2002, 9, 10, 23, 8, 25, 0)), 1e-8);
  EXPECT_NEAR(a, b, 1e-8);
  // The tolerance of 1e-8 days is just under a millisecond. The .123 seconds in the third text
  // would exceed it, so the fraction must be dropped.
  EXPECT_NEAR(a, c, 1e-8);
  // The second argument is returned for an empty text and for one whose fields are out of range,
  // such as month 13.
  EXPECT_EQ(ParseJabberDateTime(u"", 7), 7);
  EXPECT_EQ(ParseJabberDateTime(u"2002-13-45T99:00:00Z", 7), 7);
  // Formatting writes the fields as they stand, with no zone conversion. A local time that is
  // formatted and parsed again therefore shifts by the local offset, which later tests take into
  // account.
  EXPECT_EQ(FormatJabberDateTime(EncodeDateTime(2002, 9, 10, 3, 4, 5, 0)), u"20020910T03:04:05");
}

// Both the older jabber:x:delay element and the newer urn:xmpp:delay are recognised, and their two
// stamp formats yield the same time.
TEST(JabberPacket, ReceivedMessagesCarryTheirDelay) {
  auto legacy = X("<message from='a@b/r' type='chat'><body>hi</body>"
                  "<x xmlns='jabber:x:delay' stamp='20020910T23:08:25'/></message>");
  auto modern = X("<message from='a@b/r'><delay xmlns='urn:xmpp:delay' stamp='2002-09-10T23:08:25Z'/></message>");
  auto none = X("<message from='a@b/r'/>");
  TJabberMsg m1(legacy.get()), m2(modern.get()), m3(none.get());
  EXPECT_TRUE(m1.HasDelay());
  EXPECT_TRUE(m2.HasDelay());
  EXPECT_FALSE(m3.HasDelay());
  EXPECT_NEAR(m1.GetDelay()->Stamp, m2.GetDelay()->Stamp, 1e-8);
  // Without a delay element the stamp is the current time. 1/1440 of a day allows one minute of
  // difference.
  EXPECT_NEAR(m3.GetDelay()->Stamp, Now(), 1.0 / 1440);
  EXPECT_EQ(m1.TypeCode, mtChat);
  EXPECT_EQ(m1.Body, u"hi");
  EXPECT_TRUE(m1.IsWith(TJabberID::FromString(u"a@b/r")));
}

// A numeric code attribute is used as it is. Otherwise the name of the condition is translated,
// even when it lacks its namespace, as item-not-found does here. An error without a condition and
// a stanza without an error both give 0.
TEST(JabberPacket, ErrorConditionsGiveLegacyCodes) {
  struct {
    const char* Xml;
    int32_t Code;
  } cases[] = {
      {"<iq><error code='408'/></iq>", 408},
      {"<iq><error type='auth'><not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>", 401},
      {"<iq><error type='cancel'><item-not-found/></error></iq>", 404},
      {"<iq><error type='wait'><remote-server-timeout/></error></iq>", 504},
      {"<iq><error/></iq>", 0},
      {"<iq/>", 0},
  };
  for (auto& c : cases) EXPECT_EQ(JabberErrorCode(X(c.Xml).get()), c.Code) << c.Xml;
}

TEST(JabberPacket, FormatExtensionWritesAndReadsBack) {
  auto e = std::make_unique<TXMLTag>(u"message");
  // The format object works on a tag inside the message, so Write changes the message itself and
  // the complete text can be compared below.
  TLumaportXFormat f(e->AddTagNS(u"x", u"lumaport:x:format"));
  f.FontName = u"宋体";
  f.FontSize = 12;
  f.Bold = true;
  f.AutoReply = true;
  f.FontColor = 255;
  f.FontCharset = 134;
  f.Write();
  // Booleans are written as "-1" and "0". Once one style is set, fontstyle lists bold, italic and
  // underline together.
  EXPECT_EQ(Flat(e.get()),
            u"<message><x xmlns=\"lumaport:x:format\" isautoreply=\"-1\"><fontname>宋体</fontname><fontsize>12</fontsize>"
            u"<fontcolor>255</fontcolor><fontcharset>134</fontcharset>"
            u"<fontstyle bold=\"-1\" italic=\"0\" underline=\"0\"/></x></message>");
  TLumaportXFormat r(e->GetFirstTag(u"x"));
  r.Read();
  EXPECT_EQ(r.FontName, u"宋体");
  EXPECT_EQ(r.FontSize, 12);
  // Emoticons was not set and no attribute was written for it, so it reads back as false.
  EXPECT_TRUE(r.Bold && !r.Italic && r.AutoReply && !r.Emoticons);
  EXPECT_EQ(r.FontColor, 255u);
  TLumaportXFormat s(e->AddTag(u"y"));
  s.StrikeOut = true;
  s.Write();
  EXPECT_EQ(e->GetFirstTag(u"y")->GetXML(), u"<y/>");  // strikeout alone: no fontstyle, size 9 not written
}

// The cast in the constructors picks the overload that takes a session. A bare nullptr could
// equally mean the one that takes a parsed tag.
TEST(JabberPacket, ExtensionsRoundTrip) {
  // Build with every extension, serialise, read back.
  TJabberMsg m(static_cast<TCustomSession*>(nullptr));
  m.To = TJabberID::FromString(u"room@conference.x");
  // A Get method creates its extension on first use and returns the same object afterwards, which
  // is why the fields can be filled through repeated calls.
  m.GetNickTag()->NickName = u"小明";
  m.GetNickTag()->FaceID = 7;
  m.GetConference()->Room = TJabberID::FromString(u"room@conference.x");
  TJabberXMucUser* u = m.GetMucUser();
  // Invitations form a list, so each needs its own AddInvite. The other parts of the element are
  // single and come from Get methods.
  TJabberXMucUserInvite* inv = u->AddInvite();
  inv->To = TJabberID::FromString(u"bob@x");
  inv->Reason = u"come";
  inv->Continue = true;
  u->GetItem()->Role = roleParticipant;
  u->GetItem()->Affiliation = affMember;
  u->GetItem()->JID = TJabberID::FromString(u"bob@x/r");
  u->GetItem()->Actor = TJabberID::FromString(u"admin@x");
  u->GetItem()->Nick = u"Bob";
  u->GetDecline()->Reason = u"no";
  u->GetDestroy()->AlternateRoom = TJabberID::FromString(u"other@conference.x");
  u->GetAccept()->JID = TJabberID::FromString(u"bob@x");
  u->GetRequest()->From = TJabberID::FromString(u"carol@x");
  u->StatusCode = 201;
  u->Password = u"pw";
  m.GetDelay()->Stamp = EncodeDateTime(2020, 1, 2, 3, 4, 5, 0);
  m.GetDelay()->From = TJabberID::FromString(u"x");
  // Writing normally happens in Send; without a session write the parts here.
  m.GetNickTag()->Write();
  m.GetConference()->Write();
  // One call writes the nested parts as well: invitation, item, decline, destroy, accept and
  // request.
  u->Write();
  m.GetDelay()->Write();
  WideString xml = m.Element()->GetXML();
  // The role goes out as its protocol word and not as the number of the enum.
  EXPECT_NE(xml.find(u"role=\"participant\""), WideString::npos);
  auto back = ParseXMLWide(xml);
  ASSERT_TRUE(back);
  // The second message is built from the parsed text alone, so each value checked below must have
  // passed through the XML.
  TJabberMsg r(back.get());
  // The Has methods are asked before the Get methods, since a Get also hands out an object when
  // the extension is absent.
  ASSERT_TRUE(r.HasNickTag() && r.HasConference() && r.HasMucUser() && r.HasDelay());
  EXPECT_EQ(r.GetNickTag()->NickName, u"小明");
  EXPECT_EQ(r.GetNickTag()->FaceID, 7);
  EXPECT_EQ(r.GetConference()->Room.ToString(), u"room@conference.x");
  TJabberXMucUser* ru = r.GetMucUser();
  ASSERT_EQ(ru->InviteCount(), 1);
  EXPECT_EQ(ru->GetInvite(0)->To.ToString(), u"bob@x");
  EXPECT_EQ(ru->GetInvite(0)->Reason, u"come");
  EXPECT_TRUE(ru->GetInvite(0)->Continue);
  EXPECT_EQ(ru->GetItem()->Role, roleParticipant);
  EXPECT_EQ(ru->GetItem()->Affiliation, affMember);
  EXPECT_EQ(ru->GetItem()->JID.ToString(), u"bob@x/r");
  EXPECT_EQ(ru->GetItem()->Actor.ToString(), u"admin@x");
  EXPECT_EQ(ru->GetItem()->Nick, u"Bob");
  EXPECT_EQ(ru->GetDecline()->Reason, u"no");
  EXPECT_EQ(ru->GetDestroy()->AlternateRoom.ToString(), u"other@conference.x");
  EXPECT_EQ(ru->GetAccept()->JID.ToString(), u"bob@x");
  EXPECT_EQ(ru->GetRequest()->From.ToString(), u"carol@x");
  EXPECT_EQ(ru->StatusCode, 201);
  EXPECT_EQ(ru->Password, u"pw");
  // The stamp was written without conversion and is read as UTC, so 03:04:05 comes back as the
  // local time for 03:04:05 UTC.
  EXPECT_NEAR(r.GetDelay()->Stamp, UTCToLocal(EncodeDateTime(2020, 1, 2, 3, 4, 5, 0)), 1e-8);

  // Group-chat join presence with history, and the service's additional text.
  TJabberPres p(static_cast<TCustomSession*>(nullptr));
  p.GetMuc()->Password = u"secret";
  p.GetMuc()->GetHistory()->MaxStanzas = 20;
  p.GetMuc()->GetHistory()->Since = EncodeDateTime(2021, 5, 6, 7, 8, 9, 0);
  p.GetAdditional()->Additional = u"你好";
  p.GetAdditional()->FaceID = 3;
  // Writes the history element along with the password.
  p.GetMuc()->Write();
  p.GetAdditional()->Write();
  auto pb = ParseXMLWide(p.Element()->GetXML());
  // A presence can hold several x elements, so the lookup needs the namespace as well as the tag
  // name.
  TXMLTag* muc = FindExtension(pb.get(), u"x", NS_MUC);
  ASSERT_TRUE(muc);
  TJabberXMuc rm(muc);
  // An extension object built directly on a tag stays unfilled until Read is called. The packet's
  // own Get methods need no such call.
  rm.Read();
  EXPECT_EQ(rm.Password, u"secret");
  EXPECT_EQ(rm.GetHistory()->MaxStanzas, 20);
  // Seconds was never set, and a missing limit reads as 0.
  EXPECT_EQ(rm.GetHistory()->Seconds, 0);
  EXPECT_NEAR(rm.GetHistory()->Since, UTCToLocal(EncodeDateTime(2021, 5, 6, 7, 8, 9, 0)), 1e-8);
  TJabberPres rp(pb.get());
  ASSERT_TRUE(rp.HasAdditional());
  EXPECT_EQ(rp.GetAdditional()->Additional, u"你好");
  EXPECT_EQ(rp.GetAdditional()->FaceID, 3);
}

// The second card is filled by its constructor from the element that the first one wrote, with no
// separate read step.
TEST(JabberPacket, VCardKeepsTheServiceFields) {
  TvCardTemp v;
  v.NickName = u"nick";
  v.FaceID = 12;
  v.Description = u"desc";
  v.GivenName = u"Given";
  v.Write();
  TvCardTemp r(v.Element());
  EXPECT_EQ(r.NickName, u"nick");
  EXPECT_EQ(r.FaceID, 12);
  EXPECT_EQ(r.Description, u"desc");
  EXPECT_EQ(r.GivenName, u"Given");
  EXPECT_EQ(v.Element()->GetNamespace(), u"vcard-temp");
}

// Type and show are compared without regard to case, so "Unavailable" and "DND" are understood. An
// unknown type counts as available, and a priority that is no number becomes 0, while a negative
// one such as -3 is kept.
TEST(JabberPresence, ReadsTypesShowsAndErrors) {
  struct {
    const char* Xml;
    uint8_t Type, Show;
    int32_t Priority, Error;
  } cases[] = {
      {"<presence/>", ptAvailable, shNone, 0, 0},
      {"<presence type='Unavailable'/>", ptUnavailable, shNone, 0, 0},
      {"<presence type='probe'><show>DND</show><priority>x</priority></presence>", ptProbe, shDND, 0, 0},
      {"<presence><show>xa</show><priority>-3</priority></presence>", ptAvailable, shXA, -3, 0},
      {"<presence type='error'><error code='502'/></presence>", ptError, shNone, 0, 502},
      {"<presence type='whatever'/>", ptAvailable, shNone, 0, 0},
  };
  for (auto& c : cases) {
    auto t = X(c.Xml);
    TJabberPres p(t.get());
    EXPECT_EQ(p.TypeCode, c.Type) << c.Xml;
    EXPECT_EQ(p.ShowCode, c.Show) << c.Xml;
    EXPECT_EQ(p.Priority, c.Priority) << c.Xml;
    EXPECT_EQ(p.ErrorCode, c.Error) << c.Xml;
  }
}

// The first resource of a contact raises online and then available, and further presences raise
// only available. When a resource leaves, the event is unavailable as long as another remains and
// offline for the last one.
TEST(JabberPresence, TheDatabaseOrdersResourcesAndFiresEvents) {
  TCustomSession s;
  std::vector<std::string> events;
  s.RegisterPresenceListener([&](const WideString& Ev, TXMLTag*, TJabberPres* P) {
    // P may be null for an event without a presence, so the resource is appended only when there
    // is one.
    events.push_back(WideToUtf8(Ev) + (P ? ":" + WideToUtf8(P->From.Resource) : ""));
  });
  for (const char* x : {"<presence from='Bob@x/low'><priority>1</priority></presence>",
                        "<presence from='bob@x/high'><priority>5</priority></presence>",
                        "<presence from='bob@x/high'><priority>5</priority><show>away</show></presence>",
                        "<presence from='carol@x/r' type='probe'/>"})
    s.HandleStanza(X(x).get());
  TJabberFTDB* db = s.FTDB();
  // The address is matched without regard to case, and an empty resource asks for the contact's
  // preferred presence. That is "high", whose priority 5 beats the 1 of "low".
  ASSERT_TRUE(db->FindPresence(u"BOB@x", u""));
  EXPECT_EQ(db->FindPresence(u"bob@x", u"")->From.Resource, u"high");
  // A second presence from the same resource replaces the first, so the show is now away.
  EXPECT_EQ(db->FindPresence(u"bob@x", u"")->ShowCode, shAway);
  EXPECT_TRUE(db->FindResource(u"carol@x", u"r"));
  // "high" leaves last and so raises offline. The unavailable presence from nobody@x raises no
  // event, because that contact was never online.
  for (const char* x : {"<presence from='bob@x/low' type='unavailable'/>", "<presence from='bob@x/high' type='unavailable'/>",
                        "<presence from='nobody@x/r' type='unavailable'/>", "<presence from='d@x' type='subscribe'/>",
                        "<presence from='e@x' type='error'><error code='504'/></presence>"})
    s.HandleStanza(X(x).get());
  // The contact itself is removed together with its last resource.
  EXPECT_FALSE(db->FindContact(u"bob@x"));
  // The order matters too: for the error presence the gui event comes before the general one. The
  // last three entries end in a bare colon because those senders have no resource.
  EXPECT_EQ(events, (std::vector<std::string>{"/presence/online:low", "/presence/available:low",
                                              "/presence/available:high", "/presence/available:high",
                                              "/presence/online:r", "/presence/available:r",
                                              "/presence/unavailable:low", "/presence/offline:high",
                                              "/presence/subscription:", "/session/gui/pres-error:",
                                              "/presence/error:"}));
}

TEST(JabberAuth, Base64EncodesAndDecodesStrictly) {
  TEncoderMIME e;
  TDecoderMIME d;
  struct {
    const char* Plain;
    // Three bytes make four characters and a shorter rest is padded: "f" gives two characters and
    // two signs, "fo" three and one.
    const char* Coded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (auto& c : cases) {
    EXPECT_EQ(e.Encode(c.Plain), c.Coded);
    EXPECT_EQ(d.Decode(c.Coded), c.Plain);
  }
  EXPECT_EQ(d.Decode("Zm9v\r\nYmFy "), "foobar");  // white space skipped
  // Refused in turn: a byte outside the alphabet, a length that is no multiple of four, too much
  // padding, data after padding, a character of the URL-safe alphabet, and a letter following a
  // padding sign.
  for (const char* bad : {"Zm9v\xff", "Zm9", "Z===", "Zg==Zg==", "Zm-v", "Zg=a"}) EXPECT_THROW(d.Decode(bad), EDecodeError) << bad;
}

TEST(JabberAuth, DigestMD5FollowsTheRfcExample) {
  std::vector<std::pair<AnsiString, AnsiString>> d;
  // Commas inside quotes do not separate entries, so qop stays one value and the challenge yields
  // five pairs. Values without quotes, such as the algorithm, are accepted as well.
  ASSERT_TRUE(ParseDigestChallenge("realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",qop=\"auth,auth-int\",algorithm=md5-sess,charset=utf-8", d));
  ASSERT_EQ(d.size(), 5u);
  EXPECT_EQ(d[2].second, "auth,auth-int");
  TDigestInput in;
  in.User = "chris";
  in.Realm = "elwood.innosoft.com";
  in.Password = "secret";
  in.Nonce = "OA6MG9tEQGm2hh";
  in.CNonce = "OA6MHXh6VqTrRk";
  in.NC = "00000001";
  in.DigestUri = "imap/elwood.innosoft.com";
  EXPECT_EQ(DigestMD5Response(in, false), "d388dad90d4bbd760a152321f2143af7");
  // With true the function computes the value by which the server proves that it knows the
  // password too. It differs from the client's response because its hash leaves out the
  // AUTHENTICATE method name.
  EXPECT_EQ(DigestMD5Response(in, true), "ea40f60335c427b5527b84dbabcdfffd");
  // The server offered two protection levels, and the answer picks plain auth. The fields nc, qop,
  // charset and response are written without quotes.
  EXPECT_EQ(DigestMD5Answer(in),
            "username=\"chris\",realm=\"elwood.innosoft.com\",nonce=\"OA6MG9tEQGm2hh\",cnonce=\"OA6MHXh6VqTrRk\","
            "nc=00000001,qop=auth,digest-uri=\"imap/elwood.innosoft.com\",charset=utf-8,"
            "response=d388dad90d4bbd760a152321f2143af7");
  // A quoted value that never ends makes the whole challenge invalid.
  EXPECT_FALSE(ParseDigestChallenge("nonce=\"unterminated", d));
}

TEST(JabberAuth, RandomBytesComeFromTheSystem) {
  TRandom r;
  RawByteString a = r.RandomBytes(64), b = r.RandomBytes(64);
  EXPECT_EQ(a.size(), 64u);
  // Two independent draws of 512 bits are equal with a chance of 1 in 2^512, so this fails in
  // practice only if the generator repeats itself.
  EXPECT_NE(a, b);
}

// The second argument of Log gives the direction: 0 is written as "Send" and 1 as "Recv". Only the
// secret text is replaced, so user name, mechanism and structure stay readable.
TEST(JabberDebug, LogsMaskCredentials) {
  std::vector<WideString> lines;
  JabberDebug().SetOutput([&](const WideString& L) { lines.push_back(L); });
  JabberDebug().Log(u"<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>AGFsaWNlAHNlY3JldA==</auth>", 0);
  JabberDebug().Log(u"<iq type='set'><query xmlns='jabber:iq:auth'><username>a</username><password>pw</password>"
                    u"<digest>abc</digest><hash>h</hash></query></iq>", 0);
  JabberDebug().Log(u"<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>dXNlcm5hbWU9</response>", 0);
  JabberDebug().Log(u"<query xmlns='jabber:iq:auth'><token>t0k</token><authenticate>x</authenticate></query>", 1);
  // A blank line produces no output, which is why five calls give four lines.
  JabberDebug().Log(u"   ", 0);
  // The handler refers to the local vector, so it is removed before the vector goes away.
  JabberDebug().SetOutput(nullptr);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], u"Send: <auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='PLAIN'>***</auth>");
  EXPECT_EQ(lines[1], u"Send: <iq type='set'><query xmlns='jabber:iq:auth'><username>a</username><password>***</password>"
                      u"<digest>***</digest><hash>***</hash></query></iq>");
  EXPECT_EQ(lines[2], u"Send: <response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>***</response>");
  // Tag names are matched whole: authenticate begins like auth, yet its content is kept.
  EXPECT_EQ(lines[3], u"Recv: <query xmlns='jabber:iq:auth'><token>***</token><authenticate>x</authenticate></query>");
}

// A field is secret if its var is "password" or its type is "text-private", and then each value
// inside it is masked. A value after the closing tag stays, and so does one following a
// self-closed field. Longer names such as "passwords" or "fields" do not match. Text that breaks
// off inside a secret value is masked to its end.
TEST(JabberDebug, SecretFieldsOfFormsAreMasked) {
  struct Case {
    const char16_t* In;
    const char16_t* Out;
  } cases[] = {
      // a transport's registration, as the settings send it
      {u"<query xmlns='jabber:iq:register'><x xmlns='jabber:x:data' type='submit'>"
       u"<field var=\"username\"><value>me@msn</value></field><field var=\"password\"><value>s3cret</value></field>"
       u"</x></query>",
       u"<query xmlns='jabber:iq:register'><x xmlns='jabber:x:data' type='submit'>"
       u"<field var=\"username\"><value>me@msn</value></field><field var=\"password\"><value>***</value></field>"
       u"</x></query>"},
      {u"<field type='text-private' var='pin'><value>1234</value><value>5678</value></field><value>open</value>",
       u"<field type='text-private' var='pin'><value>***</value><value>***</value></field><value>open</value>"},
      {u"<field var='password'/><field var='passwords'><value>kept</value></field>",
       u"<field var='password'/><field var='passwords'><value>kept</value></field>"},
      {u"<fields var='password'><value>kept</value></fields>", u"<fields var='password'><value>kept</value></fields>"},
      {u"<field var='password'><value>cut off", u"<field var='password'><value>***"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskJabberSecrets(c.In), c.Out) << WideToUtf8(c.In);
}

TEST(JabberSession, GatewaysFollowTheAnnouncedServer) {
  TJabberSession s;
  s.SetServer("127.0.0.1");
  // The client connects by IP address, but the server names itself in the from attribute of the
  // stream header. That name replaces the address in the own JID and in the gateway and conference
  // names.
  s.HandleStanza(X("<stream:stream from='chat.example' id='s1'/>").get());
  EXPECT_EQ(s.GetMSNGateway(), u"msn.chat.example");
  EXPECT_EQ(s.GetYahooGateway(), u"yahoo.chat.example");
  EXPECT_EQ(s.GetConferenceService(), u"conference.chat.example");
  EXPECT_EQ(s.OwnJID().Domain, u"chat.example");
  // A JID can hold only one @ before its domain, so the one in the foreign address becomes %.
  EXPECT_EQ(TJabberSession::EscapeGatewayUser(u"a@hotmail.com", u"msn.x"), u"a%hotmail.com@msn.x");
  int infoCalls = 0;
  s.OnInfoChanged = [&](TJabberSession*) { ++infoCalls; };
  s.SetNickName(u"n");
  // Setting the same nickname again does not report a change, so the handler runs once.
  s.SetNickName(u"n");
  EXPECT_EQ(infoCalls, 1);
}

// A roster push is accepted without a from attribute or with the user's own bare JID. Another
// user's address is refused, and so is the own JID with a resource, because otherwise others could
// add contacts.
TEST(JabberRoster, PushesAreTakenOnlyFromTheOwnServer) {
  TJabberSession s;
  s.SetServer("chat.test");
  s.SetUserName(u"alice");
  std::vector<WideString> items;
  s.RegisterRosterListener([&](const WideString& Ev, TXMLTag*, TJabberItem* It) {
    if (Ev == u"/roster/item" && It) items.push_back(It->JID.BareText() + u"|" + It->GroupName);
  });
  // The first slot takes a whole attribute with its leading blank, or nothing, so a push without a
  // sender can be built from the same template.
  const char* push = "<iq type='set' id='p1'%s><query xmlns='jabber:iq:roster'><item jid='%s' subscription='both'>"
                     "<group>%s</group></item></query></iq>";
  char buf[512];
  struct {
    const char *From, *Jid, *Group;
    bool Taken;
  } cases[] = {
      {"", "bob@chat.test", "Friends", true},
      {" from='alice@chat.test'", "carol@chat.test", "Work", true},
      {" from='mallory@chat.test'", "eve@chat.test", "Evil", false},
      {" from='alice@chat.test/other'", "eve@chat.test", "Evil", false},
      {"", "bob@chat.test", "同事", true},   // renamed group: moved
      {"", "bob@chat.test", "", true},       // empty group: stays
  };
  for (auto& c : cases) {
    std::snprintf(buf, sizeof buf, push, c.From, c.Jid, c.Group);
    size_t before = items.size();
    s.HandleStanza(X(buf).get());
    // An accepted push raises exactly one item event and a refused one raises none.
    EXPECT_EQ(items.size(), before + (c.Taken ? 1 : 0)) << buf;
  }
  EXPECT_FALSE(s.Roster()->Groups()->FindItem(TJabberID::FromString(u"eve@chat.test")));
  TJabberItem* bob = s.Roster()->Groups()->FindItem(TJabberID::FromString(u"bob@chat.test"));
  ASSERT_TRUE(bob);
  // The third push for bob named no group, so he stays in the one that the second push moved him
  // to.
  EXPECT_EQ(bob->Group()->Name, u"同事");
  // Bob was the only contact in Friends, so his move leaves that group empty, and it does not
  // appear in the XML below.
  EXPECT_TRUE(s.Roster()->Groups()->IsGroupEmpty(u"Friends"));
  EXPECT_EQ(bob->GetText(4), u"bob");
  // The text is the user name alone until the contact has a name, which is then added in brackets.
  bob->Name = u"Bobby";
  EXPECT_EQ(bob->GetText(4), u"bob(Bobby)");
  bob->Show = shDND;
  bob->PresenceType = ptAvailable;
  EXPECT_FALSE(bob->IsOnline());
  // The roster as the web pages get it: one group per name, subscribed contacts only.
  std::unique_ptr<TXMLTag> x = s.Roster()->BuildRosterXML(true);
  // Carol has no name, so her item has no nick attribute, while bob's carries the name set above.
  // Both show avail as 0, since neither has come online in this session.
  EXPECT_EQ(Flat(x.get()),
            u"<Roster><group name=\"Work\"><item lumid=\"carol\" jid=\"carol@chat.test\" realid=\"carol\" "
            u"realjid=\"carol@chat.test\" faceid=\"0\" avail=\"0\" isme=\"0\"/></group>"
            u"<group name=\"同事\"><item lumid=\"bob\" jid=\"bob@chat.test\" realid=\"bob\" realjid=\"bob@chat.test\" "
            u"nick=\"Bobby\" faceid=\"0\" avail=\"0\" isme=\"0\"/></group></Roster>");
}
