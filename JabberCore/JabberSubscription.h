// Answers presence subscription requests by the user's policy
// ("subscriptions\validate": 0 ask, 1 accept, 2 refuse but ask for contacts
// the user already sees) and keeps the list of blocked users.
#pragma once
#include <cstdint>
#include <vector>

#include "JabberCore/JabberID.h"
#include "platform/rtl/Classes.h"

class TJabberSession;
class TXMLTag;

void SendSubscribed(const WideString& JID, TJabberSession* Session);
void SendUnsubscribe(const WideString& JID, TJabberSession* Session);
void SendUnsubscribed(const WideString& JID, TJabberSession* Session);

class TSubController : public TObject {
public:
  explicit TSubController(TJabberSession* ASession);
  ~TSubController() override;
  // Bare JIDs whose requests are accepted without asking (transports).
  std::vector<WideString> AutoAccept;

private:
  void OnSubscribe(TXMLTag* Node);
  void OnUnsubscribed(TXMLTag* Node);
  void OnSession(const WideString& Event, TObject* Data);
  int32_t FSessionListener = -1, FSubscribe = -1, FSubscribed = -1, FUnsubscribe = -1, FUnsubscribed = -1;
  TJabberSession* FSession;
};

class TBlockController : public TObject {
public:
  explicit TBlockController(TJabberSession* ASession) : FSession(ASession) {}
  void SetSession(TJabberSession* ASession) { FSession = ASession; }
  // Blocks the JID's user part.
  void Block(const WideString& JID);
  bool Unblock(const WideString& ID);
  // An id (or JID) is blocked when its user part equals an entry, letter
  // case ignored; with CheckStrangers and "generic\blockguest" on, so is
  // everyone the roster does not show as subscribed-to.
  bool IsBlocked(const WideString& ID, bool CheckStrangers) const;
  void Save();
  void GetBlockList();
  const std::vector<AnsiString>& List() const { return FList; }

private:
  std::vector<AnsiString> FList;
  TJabberSession* FSession;
};

extern TSubController* SubController;
extern TBlockController* BlockController;

// The sound of system messages, an absolute path in the program's folder.
WideString SystemSoundFile(const WideString& Name);
