/*
 * Translates presence stanzas between XML and fields, and remembers the latest presence of each
 * resource of a contact. A received element is copied and read in the constructor of TJabberPres,
 * while an outgoing one is filled through its fields and reaches the element only in Send.
 * TJabberFTDB listens for presence packets on the session; its Callback first updates the database
 * and then fires the matching signal, so listeners see the new state. Contacts are keyed by
 * lower-case bare JID, and an entry is dropped together with its last resource.
 */
#include "JabberCore/JabberPres.h"

#include "JabberCore/JabberCustomSession.h"
#include "platform/rtl/StrUtils.h"

namespace {
// Indexed by the pt codes, so the order must follow that enum.
const char16_t* const kTypes[] = {u"unavailable", u"available", u"probe", u"subscribe",
                                  u"subscribed", u"unsubscribe", u"unsubscribed", u"error"};
// Indexed by the sh codes; entry 0 is empty because shNone has no text.
const char16_t* const kShows[] = {u"", u"chat", u"away", u"xa", u"dnd"};
}  // namespace

uint8_t PresenceTypeCode(const WideString& Text) {
  for (uint8_t i = 0; i < 8; ++i)
    if (WideSameText(Text, kTypes[i])) return i;
  // In XMPP a presence without a type is an available one; unknown texts end here as well.
  return ptAvailable;
}

WideString PresenceTypeText(uint8_t Code) {
  if (Code == ptAvailable || Code > 7) return WideString();
  return kTypes[Code];
}

uint8_t ShowCode(const WideString& Text) {
  for (uint8_t i = 1; i < 5; ++i)
    if (WideSameText(Trim(Text), kShows[i])) return i;
  return shNone;
}

WideString ShowText(uint8_t Code) { return Code < 5 ? kShows[Code] : u""; }

void TLumaportXAdditional::Read() {
  Additional = FTag->GetBasicText(u"additional");
  FaceID = StrToIntDef(Trim(FTag->GetBasicText(u"faceid")), 0);
}

void TLumaportXAdditional::Write() {
  FTag->SetBasicText(u"additional", Additional);
  // Face 0 is written as empty text, which Read turns back into 0.
  FTag->SetBasicText(u"faceid", FaceID != 0 ? IntToStr(FaceID) : WideString());
}

TJabberPres::TJabberPres(TCustomSession* ASession) : TJabberPacket(ASession, u"presence", WideString()) {}

// The base class copies the element, so the extensions bound here point into the own copy and do
// not depend on the received node.
TJabberPres::TJabberPres(const TXMLTag* Received) : TJabberPacket(Received) {
  TXMLTag* e = FElement.get();
  Status = e->GetBasicText(u"status");
  // The field ShowCode hides the function of the same name, hence the leading "::".
  ShowCode = ::ShowCode(e->GetBasicText(u"show"));
  Priority = StrToIntDef(Trim(e->GetBasicText(u"priority")), 0);
  TypeCode = PresenceTypeCode(e->GetAttribute(u"type"));
  if (TXMLTag* a = FindExtension(e, u"x", u"lumaport:x:additional")) {
    FAdditional = std::make_unique<TLumaportXAdditional>(a);
    FAdditional->Read();
  }
  if (TXMLTag* m = FindExtension(e, u"x", NS_MUC_USER)) {
    FMucUser = std::make_unique<TJabberXMucUser>(m);
    FMucUser->Read();
  }
  if (TypeCode == ptError) ErrorCode = JabberErrorCode(e);
}

TJabberPres::~TJabberPres() = default;

// Creates the extension on first use and binds it to a child of the own element. Values set on the
// returned object reach the XML when Send calls its Write.
TLumaportXAdditional* TJabberPres::GetAdditional() {
  if (!FAdditional)
    FAdditional = std::make_unique<TLumaportXAdditional>(FindOrAddExtension(FElement.get(), u"x", u"lumaport:x:additional"));
  return FAdditional.get();
}

TJabberXMuc* TJabberPres::GetMuc() {
  if (!FMuc) FMuc = std::make_unique<TJabberXMuc>(FindOrAddExtension(FElement.get(), u"x", NS_MUC));
  return FMuc.get();
}

TJabberXMucUser* TJabberPres::GetMucUser() {
  if (!FMucUser) FMucUser = std::make_unique<TJabberXMucUser>(FindOrAddExtension(FElement.get(), u"x", NS_MUC_USER));
  return FMucUser.get();
}

void TJabberPres::Send() {
  if (!FSession || !FSession->IsConnected()) return;
  TXMLTag* e = FElement.get();
  e->SetAttribute(u"type", PresenceTypeText(TypeCode));
  e->SetAttribute(u"to", To.HasDomain() ? To.ToString() : WideString());
  e->SetBasicText(u"show", ShowText(ShowCode));
  e->SetBasicText(u"status", Status);
  e->SetBasicText(u"priority", Priority != 0 ? IntToStr(Priority) : WideString());
  // The extensions write into children of the same element, so they must run before SendTag.
  if (FNick) FNick->Write();
  if (FAdditional) FAdditional->Write();
  if (FMuc) FMuc->Write();
  if (FMucUser) FMucUser->Write();
  FSession->SendTag(e, false);
}

// Takes ownership: the presence is freed even when Send drops it, and null is accepted.
void TJabberPres::SendAndFree(TJabberPres* Pres) {
  std::unique_ptr<TJabberPres> p(Pres);
  if (p) p->Send();
}

// ---- database ------------------------------------------------------------------

TJabberFTDB::TJabberFTDB(TCustomSession* ASession) : FSession(ASession) {
  // The handler captures this, so the destructor has to unregister it.
  FListener = FSession->RegisterListener(
      "/packet/presence", TPacketHandler([this](const WideString& Ev, TXMLTag* Node) { Callback(Ev, Node); }));
}

TJabberFTDB::~TJabberFTDB() {
  Clear();
  if (FSession) FSession->UnregisterListener(FListener);
}

void TJabberFTDB::Clear() { FContacts.clear(); }

TJabberResourceList* TJabberFTDB::FindContact(const WideString& BareJID) const {
  auto it = FContacts.find(WideLowerCase(BareJID));
  return it == FContacts.end() ? nullptr : it->second.get();
}

TJabberPres* TJabberFTDB::FindResource(const WideString& BareJID, const WideString& Resource) const {
  TJabberResourceList* l = FindContact(BareJID);
  if (!l) return nullptr;
  // Resources are compared exactly, case included, unlike the bare JID.
  for (auto& e : l->Items)
    if (e.first == Resource) return e.second.get();
  return nullptr;
}

TJabberPres* TJabberFTDB::FindPresence(const WideString& BareJID, const WideString& Resource) const {
  if (!Resource.empty()) return FindResource(BareJID, Resource);
  TJabberResourceList* l = FindContact(BareJID);
  // Callback keeps the list sorted, so the first entry has the highest priority.
  return l && !l->Items.empty() ? l->Items.front().second.get() : nullptr;
}

void TJabberFTDB::Callback(const WideString&, TXMLTag* Node) {
  if (!Node) return;
  auto pres = std::make_unique<TJabberPres>(Node);
  WideString key = WideLowerCase(pres->From.BareText());
  auto found = FContacts.find(key);
  bool known = found != FContacts.end();
  TXMLTag* node = pres->Element();
  switch (pres->TypeCode) {
    case ptUnavailable: {
      if (!known) return;
      auto& items = found->second->Items;
      auto it = items.begin();
      if (pres->From.HasResource()) {
        while (it != items.end() && it->first != pres->From.Resource) ++it;
      }
      // A resource that was not on file leaves without a signal.
      if (it == items.end()) return;
      items.erase(it);
      // Taken before the contact may be erased, since items belongs to it. With resources "a" and
      // "b", losing "a" gives "/presence/unavailable", then losing "b" gives "/presence/offline".
      bool others = !items.empty();
      if (!others) FContacts.erase(found);
      FSession->FirePresenceSignal(others ? u"/presence/unavailable" : u"/presence/offline", node, pres.get());
      return;
    }
    case ptError:
      if (pres->ErrorCode == 500 || pres->ErrorCode == 502 || pres->ErrorCode == 504)
        FSession->FirePresenceSignal(u"/session/gui/pres-error", node, pres.get());
      FSession->FirePresenceSignal(u"/presence/error", node, pres.get());
      return;
    case ptSubscribe:
    case ptSubscribed:
    case ptUnsubscribe:
    case ptUnsubscribed:
      FSession->FirePresenceSignal(u"/presence/subscription", node, pres.get());
      return;
    default: {
      if (!known) found = FContacts.emplace(key, std::make_unique<TJabberResourceList>()).first;
      auto& items = found->second->Items;
      // The old entry goes first, so a resource is listed once and moves when its priority
      // changes.
      for (auto it = items.begin(); it != items.end(); ++it)
        if (it->first == pres->From.Resource) {
          items.erase(it);
          break;
        }
      // Stops at the first entry that is not higher, so the newest wins a tie: with 10 and 5 on
      // file, a new 5 lands between them.
      auto pos = items.begin();
      while (pos != items.end() && pos->second->Priority > pres->Priority) ++pos;
      // The next line moves pres away, so the raw pointer is taken here.
      TJabberPres* kept = pres.get();
      items.emplace(pos, kept->From.Resource, std::move(pres));
      // Firing may change the database (a listener can clear it): use only the
      // element, which the presence owns, through the kept pointer while it lives.
      if (!known) FSession->FirePresenceSignal(u"/presence/online", node, kept);
      if (FindPresence(key, kept->From.Resource) == kept)
        FSession->FirePresenceSignal(u"/presence/available", node, kept);
      return;
    }
  }
}
