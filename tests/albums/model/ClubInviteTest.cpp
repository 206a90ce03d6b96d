// A club membership through the stand-in, and its invitation over XMPP: the
// club's owner is signed in to a real prosody, the invited user receives the
// group-chat invitation there.
#include <gtest/gtest.h>

#include "Harness.h"
#include "Pub/SSLInterface.h"
#include "tests/JabberCore/Harness.h"
#include "tests/peers/xmpp/Prosody.h"

TEST(ClubInvite, AMembershipReplyOfCodeFourSendsTheInvitation) {
  if (fotpeers::FindProgram("prosody").empty()) {
    if (std::getenv("FOTARIN_ALLOW_MISSING_PEERS")) GTEST_SKIP() << "prosody is not installed";
    FAIL() << "prosody is not installed";
  }
  fotpeers::TestCA ca;
  fotpeers::Prosody xmpp;
  ASSERT_TRUE(xmpp.Prepare("localhost", ca.Make("xmpp", {"localhost", "127.0.0.1"})));
  ASSERT_TRUE(xmpp.Register("demo", "demo123"));
  ASSERT_TRUE(xmpp.Register("friend", "friend123"));
  // Has to precede the Connect calls below, since prosody's certificate comes from the CA made for
  // this test.
  SetSSLExtraCAFile(ca.CAFile());
  ASSERT_TRUE(xmpp.Start()) << xmpp.Log() << xmpp.ServerLog();

  TAlbumService s;
  fotpeers::StandinOptions o;
  o.Domain = "localhost";
  ASSERT_TRUE(s.Start(o)) << s.Srv.Log();
  ASSERT_EQ(s.Login("demo", u"demo123"), 0);
  EXPECT_EQ(SysLogin->ChatHost, "localhost");

  // the owner's session, as the login manager sets it up
  int auth = 0;
  JabberSession->SetServer(SysLogin->ChatHost);
  JabberSession->Port = IntToStrA(xmpp.Port());
  JabberSession->SetUserName(AnsiToWide(SysLogin->UserId));
  JabberSession->SetPassword(SysLogin->Password);
  JabberSession->SetResource(u"Fotarin");
  JabberSession->OnAuthResult = [&](TJabberSession*, int Code) { auth = Code; };
  JabberSession->Connect();
  // Waiting for 2 or more lets a higher code end the wait at once and fail the next check, instead
  // of running into the timeout.
  ASSERT_TRUE(Pump([&] { return auth >= 2; })) << xmpp.ServerLog();
  ASSERT_EQ(auth, 2);
  JabberSession->SetPresence(ptAvailable, shNone, true, 0, u"");

  TSessionProbe invitee("localhost", xmpp.Port(), u"friend", u"friend123");
  std::unique_ptr<TXMLTag> got;
  invitee.S->RegisterListener("/packet/message", TPacketHandler([&](const WideString&, TXMLTag* N) {
                                // Messages without an x child leave got null, so only a candidate
                                // invitation ends the waits below.
                                if (N && N->GetFirstTag(u"x")) got = TXMLTag::CreateCopy(N);
                              }));
  invitee.S->Connect();
  ASSERT_TRUE(invitee.WaitAuth(2));
  // A server delivers a message for a bare address such as friend@localhost to available
  // resources, so the invitee must announce itself first.
  invitee.S->SetPresence(ptAvailable, shNone, true, 0, u"");

  TClubController clubs(SysLogin->UserId);
  uint8_t loaded = 0;
  clubs.OnLoadClubs = [&](TObject*, uint8_t S, TXMLTag*) { loaded = S; };
  clubs.LoadClubs();
  ASSERT_TRUE(Pump([&] { return loaded != 0; }));
  ASSERT_EQ(clubs.Clubs()->Count(), 1);
  TClub* club = clubs.Clubs()->Item(0);
  int replies = 0;
  club->OnApplyReply = [&](uint8_t, TXMLTag*, TClub* C) {
    EXPECT_EQ(C, club);
    ++replies;
  };
  club->ApplyMember("friend@localhost", u"");
  ASSERT_TRUE(Pump([&] { return got != nullptr; })) << xmpp.ServerLog();
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(club->ApplicantId, "friend@localhost");
  TXMLTag* x = got->GetFirstTag(u"x");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->GetNamespace(), u"http://jabber.org/protocol/muc#user");
  TXMLTag* invite = x->GetFirstTag(u"invite");
  ASSERT_TRUE(invite);
  EXPECT_EQ(invite->GetAttribute(u"to"), u"friend@localhost");
  EXPECT_EQ(invite->GetAttribute(u"from"), u"1");
  // ApplyMember was given an empty reason, so this text is the default; the last round shows that
  // a given reason arrives unchanged.
  EXPECT_EQ(invite->GetBasicText(u"reason"), u"演示用户邀请您加入Snapora吧 摄影吧");
  // the request carried only the account
  bool sent = false;
  for (auto& r : s.Requests())
    if (r->Url.find("method=apply_member") != std::string::npos) {
      sent = true;
      // The domain is cut off for the web request: friend@localhost becomes friend.
      EXPECT_NE(r->Body.find("<lumid>friend</lumid>"), std::string::npos) << r->Body;
    }
  EXPECT_TRUE(sent);

  // a refusal sends nothing
  got.reset();
  ASSERT_TRUE(s.Srv.Fault("club.member.apply_member", "false"));
  club->ApplyMember("friend@localhost", u"来吧");
  ASSERT_TRUE(Pump([&] { return replies == 2; }));
  // The absence of a message can't be awaited, so 300 ms of pumping after the reply gives a stray
  // invitation time to show up.
  PumpFor(300);
  EXPECT_EQ(got, nullptr);
  // code 4 is success even under a false root
  ASSERT_TRUE(s.Srv.Fault("club.member.apply_member", "body", 1, "<Fotarin>false<code>4</code></Fotarin>"));
  uint8_t status = 0;
  clubs.OnApplyMember = [&](uint8_t S, TXMLTag*, TClub*) { status = S; };
  club->ApplyMember("friend@localhost", u"来吧");
  ASSERT_TRUE(Pump([&] { return got != nullptr; })) << xmpp.ServerLog();
  // The status still reports failure although the invitation went out: the code alone decides on
  // sending.
  EXPECT_EQ(status, hrsFailed);
  ASSERT_TRUE(got->GetFirstTag(u"x") && got->GetFirstTag(u"x")->GetFirstTag(u"invite"));
  EXPECT_EQ(got->GetFirstTag(u"x")->GetFirstTag(u"invite")->GetBasicText(u"reason"), u"来吧");
  JabberSession->Disconnect();
  invitee.S->Disconnect();
}
