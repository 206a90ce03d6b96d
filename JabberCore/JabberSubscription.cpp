/*
 * Answers presence subscription requests and keeps the list of blocked users. TSubController
 * listens on the session: incoming requests go through the block list, the auto-accept list and
 * then the configured policy, which ends in a reply, a signal to the GUI, or both.
 * TBlockController holds user names in memory; GetBlockList loads them from SysCfg and Save writes
 * them back, so changes last only once Save has run. The two meet in OnSubscribe, through the
 * global BlockController, which may be null.
 */
#include "JabberCore/JabberSubscription.h"

#include "JabberCore/ChatHooks.h"
#include "JabberCore/JabberPres.h"
#include "JabberCore/JabberRoster.h"
#include "JabberCore/JabberSession.h"
#include "JabberCore/JabberSysCfg.h"
#include "Pub/WideFileFunc.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/MMSystem.h"

TSubController* SubController = nullptr;
TBlockController* BlockController = nullptr;

namespace {

void SendPresenceOfType(const WideString& JID, TJabberSession* Session, uint8_t Type) {
  if (!Session) return;
  auto* p = new TJabberPres(Session);
  p->To = TJabberID::FromString(JID);
  p->TypeCode = Type;
  TJabberPres::SendAndFree(p);
}

// Cuts at the first "@" and then at the first "/": "anna@host/pc" gives "anna" and "host/pc" gives
// "host". Block entries made from this match the user name on every domain.
WideString UserPart(const WideString& ID) {
  size_t at = ID.find(u'@');
  WideString u = at == WideString::npos ? ID : ID.substr(0, at);
  size_t slash = u.find(u'/');
  return slash == WideString::npos ? u : u.substr(0, slash);
}

// Null means either no roster or no such contact; callers treat both as a contact that is not in
// the roster.
TJabberItem* RosterItem(TJabberSession* S, const TJabberID& JID) {
  if (!S || !S->Roster()) return nullptr;
  return S->Roster()->Groups()->FindBareItem(JID);
}

}  // namespace

WideString SystemSoundFile(const WideString& Name) { return WideAppFilePath(Name); }

void SendSubscribed(const WideString& JID, TJabberSession* Session) { SendPresenceOfType(JID, Session, ptSubscribed); }
void SendUnsubscribe(const WideString& JID, TJabberSession* Session) { SendPresenceOfType(JID, Session, ptUnsubscribe); }
void SendUnsubscribed(const WideString& JID, TJabberSession* Session) {
  SendPresenceOfType(JID, Session, ptUnsubscribed);
}

TSubController::TSubController(TJabberSession* ASession) : FSession(ASession) {
  FSessionListener = FSession->RegisterListener(
      "/session", TSignalHandler([this](const WideString& E, TObject* D) { OnSession(E, D); }));
  FSubscribe = FSession->RegisterListener("/packet/presence[@type=\"subscribe\"]",
                                          TPacketHandler([this](const WideString&, TXMLTag* N) { OnSubscribe(N); }));
  FSubscribed = FSession->RegisterListener("/packet/presence[@type=\"subscribed\"]",
                                           TPacketHandler([](const WideString&, TXMLTag*) {}));
  FUnsubscribe = FSession->RegisterListener("/packet/presence[@type=\"unsubscribe\"]",
                                            TPacketHandler([](const WideString&, TXMLTag*) {}));
  FUnsubscribed = FSession->RegisterListener(
      "/packet/presence[@type=\"unsubscribed\"]",
      TPacketHandler([this](const WideString&, TXMLTag* N) { OnUnsubscribed(N); }));
}

// The handlers capture this, so they must be gone before the object is. The session is used here
// and therefore has to outlive the controller. A negative id counts as not registered.
TSubController::~TSubController() {
  for (int32_t id : {FSessionListener, FSubscribe, FSubscribed, FUnsubscribe, FUnsubscribed})
    if (id >= 0) FSession->UnregisterListener(id);
}

// Remembers the bare address of a transport so that OnSubscribe accepts its requests without
// asking. An address without a domain is ignored.
void TSubController::OnSession(const WideString& Event, TObject* Data) {
  if (!WideSameText(Event, u"/session/transport")) return;
  auto* tag = dynamic_cast<TXMLTag*>(Data);
  if (!tag) return;
  TJabberID j = TJabberID::FromString(tag->GetAttribute(u"jid"));
  if (j.HasDomain()) AutoAccept.push_back(j.BareText());
}

// The order matters: a blocked sender is refused even if it is on the auto-accept list, and both
// of these cases are answered before the sound and the policy.
void TSubController::OnSubscribe(TXMLTag* Node) {
  if (!Node) return;
  TJabberID from = TJabberID::FromString(Node->GetAttribute(u"from"));
  WideString bare = from.BareText();
  if (BlockController && BlockController->IsBlocked(bare, false)) {
    SendUnsubscribed(bare, FSession);
    return;
  }
  for (const WideString& a : AutoAccept)
    if (WideSameText(a, bare)) {
      SendSubscribed(from.ToString(), FSession);
      return;
    }
  int32_t policy = SysCfg ? SysCfg->ReadInteger(u"subscriptions\\validate") : 0;
  if (SysCfg && SysCfg->ReadBool(u"generic\\playsound"))
    PlaySoundW(SystemSoundFile(u"Sounds\\SysMsg.wav").c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_NODEFAULT);
  TJabberItem* item = RosterItem(FSession, from);
  // With "to" the user already receives this contact's presence, so under policy 2 the request is
  // put to the user instead of being refused.
  if (policy == 2 && item && WideSameText(item->Subscription, u"to")) policy = 0;
  switch (policy) {
    case 0:
      FSession->FireSignal(u"/session/gui/subscribe", Node);
      break;
    case 1:
      // A contact with an existing subscription is accepted silently. Otherwise the GUI is told
      // before the acceptance goes out, except when the user's own request to that contact is
      // still pending (Ask is "subscribe").
      if (item && !item->Subscription.empty() && !WideSameText(item->Subscription, u"none")) {
        SendSubscribed(bare, FSession);
        break;
      }
      if (!(item && WideSameText(item->Ask, u"subscribe"))) FSession->FireSignal(u"/session/gui/subscribed", Node);
      SendSubscribed(bare, FSession);
      break;
    // Policy 2 and any value other than 0 and 1 refuse.
    default:
      SendUnsubscribed(bare, FSession);
  }
}

void TSubController::OnUnsubscribed(TXMLTag* Node) {
  if (!Node) return;
  TJabberPres pres(Node);
  TJabberItem* item = RosterItem(FSession, pres.From);
  // Only a refusal of the user's own request is told.
  if (!item || !WideSameText(item->Ask, u"subscribe")) return;
  WideString name = item->Name;
  // A nickname sent with the packet wins over the name in the roster; an empty one does not.
  if (pres.HasNickTag() && !pres.GetNickTag()->NickName.empty()) name = pres.GetNickTag()->NickName;
  WideString text;
  int32_t face = 0;
  if (pres.HasAdditional()) {
    text = pres.GetAdditional()->Additional;
    face = pres.GetAdditional()->FaceID;
  }
  auto& h = ChatHooks();
  if (h.ShowUnsubscription) h.ShowUnsubscription(pres.From.BareText(), name, text, face, 0);
  if (h.BringToFront) h.BringToFront();
}

// Stores the user part in the case given; comparisons lower both sides, so "Anna" and "anna" count
// as one entry and the second is not added.
void TBlockController::Block(const WideString& JID) {
  WideString u = UserPart(JID);
  if (u.empty() || IsBlocked(u, false)) return;
  FList.push_back(WideToAnsi(u));
}

// Removes one entry, the last that matches, and answers false when there is none.
bool TBlockController::Unblock(const WideString& ID) {
  AnsiString u = WideToAnsi(WideLowerCase(UserPart(ID)));
  for (size_t i = FList.size(); i-- > 0;)
    if (LowerCase(FList[i]) == u) {
      FList.erase(FList.begin() + static_cast<ptrdiff_t>(i));
      return true;
    }
  return false;
}

// The list is checked first. With CheckStrangers and the setting on, anyone whose roster
// subscription is not "to" or "both" is blocked as well: "from" is blocked, "both" passes.
// OnSubscribe passes false, as otherwise requests from new contacts would be refused before the
// policy is reached.
bool TBlockController::IsBlocked(const WideString& ID, bool CheckStrangers) const {
  AnsiString u = WideToAnsi(WideLowerCase(UserPart(ID)));
  if (!u.empty())
    for (const AnsiString& e : FList)
      if (LowerCase(e) == u) return true;
  if (CheckStrangers && SysCfg && SysCfg->ReadBool(u"generic\\blockguest")) {
    TJabberItem* it = RosterItem(FSession, TJabberID::FromString(ID));
    if (!it || !(WideSameText(it->Subscription, u"to") || WideSameText(it->Subscription, u"both"))) return true;
  }
  return false;
}

void TBlockController::Save() {
  if (!SysCfg) return;
  std::vector<WideString> l;
  for (auto& e : FList) l.push_back(AnsiToWide(e));
  SysCfg->WriteStrings(u"blocklist\\item", l);
  SysCfg->Save();
}

// Clears before looking for SysCfg, so without settings the list ends up empty, and entries not
// yet saved are lost. Blank entries are skipped.
void TBlockController::GetBlockList() {
  FList.clear();
  if (!SysCfg) return;
  std::vector<WideString> l;
  SysCfg->ReadStringsStripped(u"blocklist\\item", l);
  for (auto& e : l) {
    WideString t = Trim(e);
    if (!t.empty()) FList.push_back(WideToAnsi(t));
  }
}
