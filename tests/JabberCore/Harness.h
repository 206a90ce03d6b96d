// Drives a chat session on the main thread for the peer tests: runs the
// message loop until a condition holds, records what the session reports.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "JabberCore/JabberPres.h"
#include "JabberCore/JabberRoster.h"
#include "JabberCore/JabberSession.h"
#include "tests/JabberCore/AppLoop.h"

// Made before any test: sockets post to its window.
inline const bool kJabberAppMade = (EnsureApplication(), true);

struct TSessionProbe {
  std::unique_ptr<TJabberSession> S = std::make_unique<TJabberSession>();
  std::vector<int> AuthResults;
  std::vector<int> Errors;
  int Connected = 0, Disconnected = 0, StreamEnds = 0;
  std::vector<std::string> Received;  // names of the elements that reached "/post" or "/packet/message"
  std::vector<WideString> Log;

  TSessionProbe(const AnsiString& Host, int Port, const WideString& User, const WideString& Password,
                const WideString& Resource = u"Fotarin") {
    S->SetServer(Host);
    S->Port = IntToStrA(Port);
    S->SetUserName(User);
    S->SetPassword(Password);
    S->SetResource(Resource);
    S->OnAuthResult = [this](TJabberSession*, int Code) { AuthResults.push_back(Code); };
    S->OnError = [this](int Code) { Errors.push_back(Code); };
    S->OnConnected = [this] { ++Connected; };
    S->OnDisconnected = [this] { ++Disconnected; };
    S->OnStreamEnd = [this] { ++StreamEnds; };
    if (getenv("FOT_XMPP_TRACE"))
      JabberDebug().SetOutput([](const WideString& L) { fprintf(stderr, "%s\n", WideToUtf8(L).c_str()); });
  }
  bool Has(const std::vector<int>& V, int Code) const {
    for (int v : V)
      if (v == Code) return true;
    return false;
  }
  // Runs messages until the condition holds (or the real-time limit passes).
  static bool Wait(const std::function<bool()>& Done, uint32_t Ms = 10000) { return PumpJabberMessages(Done, Ms); }
  bool WaitAuth(int Code, uint32_t Ms = 10000) {
    return Wait([&] { return Has(AuthResults, Code) || !Errors.empty() || (Code != 5 && Has(AuthResults, 5)); }, Ms) &&
           Has(AuthResults, Code);
  }
};

// A presence of one type (subscribe, subscribed, ...) from the session to To.
inline void SendPresenceOfType(TJabberSession* S, const WideString& To, uint8_t Type) {
  auto* p = new TJabberPres(S);
  p->To = TJabberID::FromString(To);
  p->TypeCode = Type;
  TJabberPres::SendAndFree(p);
}
// An account's address on the test server's host.
inline WideString LocalJid(const std::string& User) { return Utf8ToWide(User) + u"@localhost"; }
