// The event bus through the session's registration calls.
#include <gtest/gtest.h>

#include "JabberCore/JabberCustomSession.h"
#include "Pub/XMLParserInterface.h"

namespace {

// Feeds hand-written stanzas and signals to a fresh session in each test and checks which
// listeners ran, and in what order. Listeners are built by Plain and Packet, which append
// "name:text" to the shared Calls, so one vector comparison proves the order, the missing calls
// and the duplicates at once. A test registers its listeners first, then fires with FireSignal or
// HandleStanza; the results are read straight after, with no message loop in between.
std::unique_ptr<TXMLTag> X(const char* Xml) { return ParseXMLString(Xml); }

struct TBus : ::testing::Test {
  TCustomSession S;
  std::vector<std::string> Calls;
  // Records the path as it was fired, so its case survives in Calls. Name is captured by value
  // because the handler outlives this call.
  TSignalHandler Plain(const std::string& Name) {
    return [this, Name](const WideString& Ev, TObject*) { Calls.push_back(Name + ":" + WideToUtf8(Ev)); };
  }
  // Records the element's own name instead of the event path: "msg" on a message stanza gives
  // "msg:message".
  TPacketHandler Packet(const std::string& Name) {
    return [this, Name](const WideString&, TXMLTag* N) { Calls.push_back(Name + ":" + WideToUtf8(N->Name())); };
  }
};

}  // namespace

TEST_F(TBus, PathsReachTheirBranchAndListeners) {
  S.RegisterListener("/session/callback", Plain("cb"));
  S.RegisterListener("/session", Plain("all"));
  // The capital matters: the fired "/session/upper" does not reach this path, though
  // "/SESSION/callback/addroster" does reach the lower-case ones.
  S.RegisterListener("/session/Upper", Plain("upper"));
  EXPECT_EQ(S.RegisterListener("/nobranch/x", Plain("none")), -1);
  S.FireSignal(u"/SESSION/callback/addroster", nullptr);
  S.FireSignal(u"/session/upper", nullptr);
  EXPECT_EQ(Calls, (std::vector<std::string>{"cb:/SESSION/callback/addroster", "all:/SESSION/callback/addroster",
                                             "all:/session/upper"}));
}

TEST_F(TBus, ReceivedElementsRunThroughFilterPacketAndPost) {
  S.RegisterListener("/packet/message", Packet("msg"));
  S.RegisterListener("/packet/iq[@id=\"FT7\"]", Packet("iq7"));
  S.RegisterListener("/post", Packet("post"));
  // The parsed tag lives only until the end of this statement, so a handler must copy what it
  // needs from it. FT8 fails the id predicate and, like custom, falls through to "/post"; message
  // and FT7 are taken under "/packet" and never get there.
  for (const char* x : {"<message/>", "<iq id='FT7'/>", "<iq id='FT8'/>", "<custom/>"}) S.HandleStanza(X(x).get());
  EXPECT_EQ(Calls, (std::vector<std::string>{"msg:message", "iq7:iq", "post:iq", "post:custom"}));
}

TEST_F(TBus, AHandlerThatRaisesHasNotTakenThePacket) {
  std::vector<WideString> report;
  S.Dispatcher()->OnError = [&](const std::vector<WideString>& Lines) { report = Lines; };
  S.RegisterListener("/packet/message", TPacketHandler([](const WideString&, TXMLTag*) { throw Exception(u"boom"); }));
  S.RegisterListener("/packet/message", Packet("second"));
  S.RegisterListener("/post", Packet("post"));
  S.HandleStanza(X("<message/>").get());
  // The second listener still runs after the first one threw, and its taking the packet keeps
  // "post" out.
  EXPECT_EQ(Calls, (std::vector<std::string>{"second:message"}));
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report[0], u"Exception: boom");
  EXPECT_EQ(report.back(), u"XML Packet: <message/>");
  Calls.clear();
  S.UnregisterListener(S.RegisterListener("/packet/none", Packet("x")));  // leaves the others
  // Here the raising handler is the only one for the element, so nobody has taken it and "/post"
  // receives it.
  S.RegisterListener("/packet/custom", TPacketHandler([](const WideString&, TXMLTag*) { throw Exception(u"x"); }));
  S.HandleStanza(X("<custom/>").get());
  EXPECT_EQ(Calls, (std::vector<std::string>{"post:custom"}));
}

TEST_F(TBus, ChangesWhileFiringWaitForTheEndOfTheFire) {
  int32_t self = -1, added = -1;
  int selfCalls = 0, addedCalls = 0;
  self = S.RegisterListener("/session/x", TSignalHandler([&](const WideString&, TObject*) {
    ++selfCalls;
    // Captured by reference, since the id is known only once RegisterListener has returned.
    S.UnregisterListener(self);
    if (added < 0)
      added = S.RegisterListener("/session/x", TSignalHandler([&](const WideString&, TObject*) { ++addedCalls; }));
  }));
  S.FireSignal(u"/session/x", nullptr);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(addedCalls, 0);  // added during the fire: not called in it
  S.FireSignal(u"/session/x", nullptr);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(addedCalls, 1);
}

TEST_F(TBus, UnregisteringAQueuedAddCancelsIt) {
  int late = 0;
  int32_t id = -1;
  S.RegisterListener("/session/y", TSignalHandler([&](const WideString&, TObject*) {
    id = S.RegisterListener("/session/y", TSignalHandler([&](const WideString&, TObject*) { ++late; }));
    S.UnregisterListener(id);  // its owner goes away before the fire ends
  }));
  S.FireSignal(u"/session/y", nullptr);
  // The outer listener is still registered, so this fire adds and cancels another one; late must
  // stay 0 through both.
  S.FireSignal(u"/session/y", nullptr);
  EXPECT_EQ(late, 0);
}

TEST_F(TBus, AListenerRemovedByAnotherDuringAFireIsNotCalled) {
  int32_t second = -1;
  int secondCalls = 0;
  S.RegisterListener("/session/z", TSignalHandler([&](const WideString&, TObject*) { S.UnregisterListener(second); }));
  // Registered after the listener that removes it, so its turn would come later in the same fire.
  second = S.RegisterListener("/session/z", TSignalHandler([&](const WideString&, TObject*) { ++secondCalls; }));
  S.FireSignal(u"/session/z", nullptr);
  EXPECT_EQ(secondCalls, 0);
}

TEST_F(TBus, TheLoggerListenerIsAnnounced) {
  // Must come before the "/log/logger" registration to hear it announced; the removal gives the
  // second entry.
  S.RegisterListener("/session/logger", Plain("logger"));
  int32_t id = S.RegisterListener("/log/logger", Packet("log"));
  EXPECT_TRUE(S.LoggerActive());
  S.UnregisterListener(id);
  EXPECT_FALSE(S.LoggerActive());
  EXPECT_EQ(Calls, (std::vector<std::string>{"logger:/session/logger", "logger:/session/logger"}));
}

TEST_F(TBus, StanzaIdsCountFromFT1) {
  EXPECT_EQ(S.NewPacketID(), u"FT1");
  EXPECT_EQ(S.NewPacketID(), u"FT2");
}

TEST_F(TBus, StreamErrorsBecomeErrorCodes) {
  struct {
    const char* Xml;
    int Code;
  } cases[] = {
      {"<stream:error><Conflict/></stream:error>", 6},
      {"<stream:error><service-unavailable/></stream:error>", 7},
      {"<stream:error><host-unknown/></stream:error>", 5},
  };
  for (auto& c : cases) {
    // Reset for each case, so an error that reports nothing fails instead of matching an earlier
    // code.
    int got = -1;
    S.OnError = [&](int Code) { got = Code; };
    S.HandleStanza(X(c.Xml).get());
    EXPECT_EQ(got, c.Code) << c.Xml;
  }
}

TEST_F(TBus, FeaturesReachTheBusOnlyOnAnOldStream) {
  S.RegisterListener("/packet/stream:features", Packet("features"));
  S.HandleStanza(X("<stream:stream from='x.org'/>").get());
  EXPECT_EQ(S.Server(), "x.org");
  S.HandleStanza(X("<stream:features/>").get());
  // A header with version 1.0 makes the next features element stay off the bus; the one after the
  // versionless header was delivered, hence a single entry.
  S.HandleStanza(X("<stream:stream version='1.0'/>").get());
  S.HandleStanza(X("<stream:features/>").get());
  EXPECT_EQ(Calls, (std::vector<std::string>{"features:stream:features"}));
}
