/*
 * Holds the account's contacts in groups and keeps them in step with the server. Load requests the
 * whole roster, RosterArrived builds the items and adds one for the own account, and RosterPush
 * applies later changes, while PresenceEvent copies presence signals into the items. Groups own
 * their items, and everything else, the own item pointer included, refers to them by raw pointer.
 * Requests free themselves after their result, so each stored request pointer has to be cleared in
 * the callback. Listeners follow the changes through "/roster/..." signals.
 */
#include "JabberCore/JabberRoster.h"

#include <algorithm>

#include "JabberCore/JabberPres.h"
#include "JabberCore/JabberSession.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

namespace {
// Gateway contacts are put under these fixed names by Read, whatever group the server gives;
// GroupXML also uses them as element names.
const WideString kMSNGroup = u"MSN好友";
const WideString kYahooGroup = u"Yahoo好友";
// Matches the texts that JabberTextToBool reads as true and false.
WideString BoolText(bool V) { return V ? u"-1" : u"0"; }
}  // namespace

// ---- item --------------------------------------------------------------------

TJabberItem::TJabberItem(TJabberRoster* ARoster, TXMLTag* Element) : FRoster(ARoster) {
  if (Element) Read(Element);
}

TJabberItem::~TJabberItem() {
  // The callbacks capture this item, so they are removed before the requests are deleted and
  // cannot reach an item that is being destroyed.
  for (TJabberIQ** r : {&FRosterChange, &FVCardRequest})
    if (*r) {
      (*r)->OnResult = nullptr;
      delete *r;
      *r = nullptr;
    }
}

// Serves both new items and updates. An empty "ask" or "name" keeps the earlier value, while the
// subscription is replaced each time.
void TJabberItem::Read(TXMLTag* Element) {
  ++ReadCount;
  JID = TJabberID::FromString(Element->GetAttribute(u"jid"));
  TJabberSession* s = FRoster->Session();
  TransportKind = 0;
  if (s && WideSameText(JID.Domain, s->GetMSNGateway())) TransportKind = 1;
  else if (s && WideSameText(JID.Domain, s->GetYahooGateway())) TransportKind = 2;
  WideString ask = Element->GetAttribute(u"ask");
  if (!ask.empty()) Ask = ask;
  WideString name = Element->GetAttribute(u"name");
  if (!name.empty()) Name = name;
  Subscription = Element->GetAttribute(u"subscription");
  // Once the subscription is granted, the pending question is settled.
  if (IsSubscribedTo()) Ask.clear();
  // Only the first group with a non-blank name counts, since an item lives in a single group.
  // Without one, GroupName stays as it was, which RosterPush relies on.
  for (TXMLTag* g : *Element->ChildTags())
    if (WideSameText(g->Name(), u"group") && !Trim(g->GetData()).empty()) {
      GroupName = Trim(g->GetData());
      break;
    }
  // Runs after the loop so that the gateway name wins over a group from the element.
  if (TransportKind == 1) GroupName = kMSNGroup;
  else if (TransportKind == 2) GroupName = kYahooGroup;
}

// Do not disturb counts as not online here, while away and extended away count as online.
bool TJabberItem::IsOnline() const { return PresenceType == ptAvailable && Show != shDND; }
bool TJabberItem::IsSubscribedTo() const {
  return IsMe || WideSameText(Subscription, u"to") || WideSameText(Subscription, u"both");
}
bool TJabberItem::IsSubscribedFrom() const {
  return IsMe || WideSameText(Subscription, u"from") || WideSameText(Subscription, u"both");
}

WideString TJabberItem::GetText(int Kind) const {
  switch (Kind) {
    case 0: return Trim(JID.User);
    case 1: return Trim(JID.BareText());
    case 2: return Trim(JID.ToString());
    case 3: return Trim(Name);
    case 4:
      // User "anna" with the name "Ann" gives "anna(Ann)"; with an empty name or the name "anna"
      // it gives "anna".
      if (!Name.empty() && Name != JID.User) return Trim(Format(u"%s(%s)", {JID.User, Name}));
      return Trim(JID.User);
    default: return WideString();
  }
}

void TJabberItem::WriteContactXML(TXMLTag* E) const {
  E->SetAttribute(u"lumid", JID.User);
  E->SetAttribute(u"jid", JID.ToString());
  E->SetAttribute(u"realid", JID.User);
  E->SetAttribute(u"realjid", JID.ToString());
  E->SetAttribute(u"nick", Name);
  E->SetAttribute(u"faceid", IntToStr(FaceID));
  E->SetAttribute(u"avail", BoolText(IsOnline()));
  E->SetAttribute(u"isme", BoolText(IsMe));
}

void TJabberItem::WriteRosterItem(TXMLTag* Item) const {
  // Roster items are bare JIDs; the JID here may carry the resource of the
  // last presence, which servers reject.
  Item->SetAttribute(u"jid", JID.BareText());
  // A removal needs only the JID and this mark; Remove sets the subscription to get this form.
  if (WideSameText(Subscription, u"remove")) {
    Item->SetAttribute(u"subscription", u"remove");
    return;
  }
  // Name and group go out together, because a roster set replaces what the server holds for the
  // contact.
  Item->SetAttribute(u"name", Name);
  Item->AddBasicTag(u"group", GroupName);
}

void TJabberItem::SendRosterSet() {
  TJabberSession* s = FRoster->Session();
  if (!s) return;
  // A newer change replaces one still waiting. The old callback is cleared first, as it would
  // otherwise reset a pointer that is about to belong to the new request.
  if (FRosterChange) {
    FRosterChange->OnResult = nullptr;
    delete FRosterChange;
  }
  auto* iq = new TJabberIQ(s, s->NewPacketID());
  iq->TypeCode = iqSet;
  iq->Namespace = u"jabber:iq:roster";
  WriteRosterItem(iq->GetQuery()->AddTag(u"item"));
  // The request frees itself after this call, so only the pointer is forgotten. The result is not
  // examined; changes from the server come in through RosterPush.
  iq->OnResult = [this](TJabberIQ*, uint8_t, TXMLTag*) { FRosterChange = nullptr; };
  // Stored before Send, which may report a failure at once: set afterwards, the pointer would
  // refer to a freed request.
  FRosterChange = iq;
  iq->Send();
}

// Marks the item and tells the server; the item itself stays in its group.
void TJabberItem::Remove() {
  HasPresence = false;
  Subscription = u"remove";
  SendRosterSet();
}

void TJabberItem::Probe() {
  TJabberSession* s = FRoster->Session();
  if (IsMe || !s) return;
  // An item without a user part is the gateway itself and gets a plain available presence, the
  // default type of TJabberPres. Contacts behind a gateway get nothing from here.
  if (TransportKind != 0 && JID.User.empty()) {
    auto* p = new TJabberPres(s);
    p->To = JID;
    TJabberPres::SendAndFree(p);
    return;
  }
  // Servers answer a probe only for contacts whose presence the account may see.
  if (TransportKind == 0 && IsSubscribedTo()) {
    auto* p = new TJabberPres(s);
    p->To = JID;
    p->TypeCode = ptProbe;
    TJabberPres::SendAndFree(p);
  }
}

void TJabberItem::RequestVCard() {
  TJabberSession* s = FRoster->Session();
  if (TransportKind != 0 || !s) return;
  if (FVCardRequest) {
    FVCardRequest->OnResult = nullptr;
    delete FVCardRequest;
  }
  auto* iq = new TJabberIQ(s, s->NewPacketID());
  iq->TypeCode = iqGet;
  // The JID may carry the resource of the last presence, but the vCard belongs to the bare
  // address.
  iq->To = TJabberID::FromString(JID.BareText());
  iq->SetQueryName(u"vCard");
  iq->Namespace = u"vcard-temp";
  iq->GetQuery();
  iq->OnResult = [this](TJabberIQ*, uint8_t R, TXMLTag* Reply) {
    // Cleared before the reply is handled, so that a RequestVCard made by a listener does not
    // delete the request that is still running this callback.
    FVCardRequest = nullptr;
    VCardArrived(R, Reply);
  };
  FVCardRequest = iq;
  iq->Send();
}

void TJabberItem::VCardArrived(uint8_t Result, TXMLTag* Reply) {
  if (Result != iqResult || !Reply) return;
  TXMLTag* vc = Reply->GetFirstTag(u"vCard");
  if (!vc) return;
  TJabberSession* s = FRoster->Session();
  // The own vCard is empty when it has no children and at most one attribute, which leaves room
  // for a namespace. The account's nickname and face are then published instead, and the counter
  // limits this to one time.
  if (IsMe && vc->NodeCount() == 0 && vc->AttributeCount() <= 1 && FRoster->VCardPublishCount == 0) {
    ++FRoster->VCardPublishCount;
    TvCardTemp v;
    v.NickName = s->NickName();
    v.FaceID = s->FaceID();
    s->PublishVCard(&v);
  } else {
    FVCard = std::make_unique<TvCardTemp>(vc);
    FaceID = FVCard->FaceID;
    // A name chosen in the roster is kept; the vCard's nickname is used only when the name is
    // empty or merely repeats the user part.
    if (Name.empty() || Name == JID.User) Name = FVCard->NickName.empty() ? Name : FVCard->NickName;
    if (IsMe && s) {
      // For the own account the local nickname and face win, and the vCard only fills them in when
      // empty or 0. The description is taken over each time.
      if (s->NickName().empty()) s->SetNickName(FVCard->NickName);
      if (s->FaceID() == 0) s->SetFaceID(FVCard->FaceID);
      s->SetDescription(FVCard->Description);
      // The handler is copied before the call, so it stays valid even if it replaces itself while
      // running.
      if (auto h = s->OnPresenceChanged) h(s);
      if (auto h = s->OnInfoChanged) h(s);
    }
  }
  if (auto h = OnVCard) h(Result, Reply);
  if (s) s->FireSignal(u"/session/gui/getvcard", Reply);
}

// ---- groups ------------------------------------------------------------------

void TJabberGroup::AddItem(std::unique_ptr<TJabberItem> Item) {
  // The back pointer has to match the owning group, because MoveItem uses it to find the owner.
  Item->FGroup = this;
  FItems.push_back(std::move(Item));
}

std::unique_ptr<TJabberItem> TJabberGroup::ExtractItem(TJabberItem* Item) {
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (it->get() == Item) {
      // Moved out before the erase, which then destroys only an empty slot and not the item.
      std::unique_ptr<TJabberItem> r = std::move(*it);
      FItems.erase(it);
      r->FGroup = nullptr;
      return r;
    }
  return nullptr;
}

std::unique_ptr<TXMLTag> TJabberGroup::GroupXML() const {
  auto g = std::make_unique<TXMLTag>(u"group");
  g->SetAttribute(u"name", Name);
  for (auto& i : FItems) {
    // Leaves out the own item, contacts not subscribed to, and gateways themselves. The result can
    // therefore have no children, which BuildRosterXML checks for.
    if (i->IsMe || !i->IsSubscribedTo() || i->JID.User.empty()) continue;
    i->WriteContactXML(g->AddTag(u"item"));
    if (i->TransportKind == 1) g->SetName(kMSNGroup);
    else if (i->TransportKind == 2) g->SetName(kYahooGroup);
  }
  return g;
}

void TJabberGroup::RequestVCards() {
  for (auto& i : FItems) i->RequestVCard();
}

TJabberItem* TJabberGroupList::FindItem(const TJabberID& JID) const {
  for (auto& g : FGroups)
    for (int i = 0; i < g->Count(); ++i)
      if (g->GetItem(i)->JID.Equals(JID)) return g->GetItem(i);
  return nullptr;
}

// Ignores the resource, which PresenceEvent may have added to an item's JID, so that the bare JIDs
// in roster elements still find their item.
TJabberItem* TJabberGroupList::FindBareItem(const TJabberID& JID) const {
  WideString bare = JID.BareText();
  for (auto& g : FGroups)
    for (int i = 0; i < g->Count(); ++i)
      if (WideSameText(g->GetItem(i)->JID.BareText(), bare)) return g->GetItem(i);
  return nullptr;
}

// Ignores the domain: when two contacts share a user part, the first one in group order is
// returned.
TJabberItem* TJabberGroupList::FindItemByUser(const WideString& User) const {
  for (auto& g : FGroups)
    for (int i = 0; i < g->Count(); ++i)
      if (WideSameText(g->GetItem(i)->JID.User, User)) return g->GetItem(i);
  return nullptr;
}

int TJabberGroupList::IndexOfGroup(const WideString& Name) const {
  // Case is ignored, so "Friends" and "friends" are one group.
  for (size_t i = 0; i < FGroups.size(); ++i)
    if (WideSameText(FGroups[i]->Name, Name)) return static_cast<int>(i);
  return -1;
}

TJabberGroup* TJabberGroupList::FindGroup(const WideString& Name) const {
  int i = IndexOfGroup(Name);
  return i < 0 ? nullptr : FGroups[static_cast<size_t>(i)].get();
}

// Does not look for an existing group of that name; PlaceItem does so before calling.
TJabberGroup* TJabberGroupList::NewGroup(const WideString& Name) {
  FGroups.push_back(std::make_unique<TJabberGroup>(FRoster, Name));
  return FGroups.back().get();
}

bool TJabberGroupList::IsGroupEmpty(const WideString& Name) const {
  TJabberGroup* g = FindGroup(Name);
  return !g || g->Count() == 0;
}

// ---- roster ------------------------------------------------------------------

TJabberRoster::TJabberRoster(TJabberSession* ASession) : FGroups(std::make_unique<TJabberGroupList>(this)) {
  SetSession(ASession);
}

TJabberRoster::~TJabberRoster() {
  if (FRequest) {
    FRequest->OnResult = nullptr;
    delete FRequest;
  }
  // The items, with their pending requests, are freed while the session is still set.
  Clear();
  SetSession(nullptr);
}

void TJabberRoster::SetSession(TJabberSession* ASession) {
  // Both handlers capture this roster, so they are removed from the old session before it is
  // replaced. Null just detaches.
  if (FSession) {
    FSession->UnregisterListener(FPushListener);
    FSession->UnregisterListener(FPresenceListener);
  }
  FPushListener = FPresenceListener = -1;
  FSession = ASession;
  if (!FSession) return;
  FPushListener = FSession->RegisterListener("/packet/iq/query[@xmlns=\"jabber:iq:roster\"]",
                                             TPacketHandler([this](const WideString&, TXMLTag* N) { RosterPush(N); }));
  FPresenceListener = FSession->RegisterPresenceListener(
      [this](const WideString& Ev, TXMLTag*, TJabberPres* P) { PresenceEvent(Ev, P); });
}

void TJabberRoster::Clear() {
  // Points into the groups, so it is reset before they free their items.
  FOwnItem = nullptr;
  FGroups->Clear();
}

void TJabberRoster::Fire(const WideString& Event, TXMLTag* Node, TJabberItem* Item) {
  if (FSession) FSession->FireRosterSignal(Event, Node, Item);
}

// Starts over: items, remembered presences and a request still under way are all dropped.
void TJabberRoster::Load() {
  if (!FSession) return;
  Clear();
  if (FRequest) {
    FRequest->OnResult = nullptr;
    delete FRequest;
    FRequest = nullptr;
  }
  FLoading = true;
  // With the database empty, the next presence of a contact counts as its first and fires
  // "/presence/online" again.
  FSession->FTDB()->Clear();
  auto* iq = new TJabberIQ(FSession, FSession->NewPacketID());
  iq->TypeCode = iqGet;
  iq->Namespace = u"jabber:iq:roster";
  iq->Timeout = 180;
  iq->OnResult = [this](TJabberIQ*, uint8_t R, TXMLTag* Reply) {
    // Must come before RosterArrived, which may call Load again; Load would otherwise delete the
    // request whose callback is still running.
    FRequest = nullptr;
    RosterArrived(R, Reply);
  };
  FRequest = iq;
  iq->Send();
}

// Groups come into being here, when the first item needs them.
void TJabberRoster::PlaceItem(std::unique_ptr<TJabberItem> Item) {
  TJabberGroup* g = FGroups->FindGroup(Item->GroupName);
  if (!g) g = FGroups->NewGroup(Item->GroupName);
  g->AddItem(std::move(Item));
}

void TJabberRoster::MoveItem(TJabberItem* Item, const WideString& NewGroup) {
  TJabberGroup* old = Item->FGroup;
  if (old && WideSameText(old->Name, NewGroup)) return;
  // An item without a group has no owner yet, so the raw pointer is taken over. Only ownership
  // moves, and pointers to the item stay valid.
  std::unique_ptr<TJabberItem> owned = old ? old->ExtractItem(Item) : std::unique_ptr<TJabberItem>(Item);
  owned->GroupName = NewGroup;
  PlaceItem(std::move(owned));
}

void TJabberRoster::RosterArrived(uint8_t Result, TXMLTag* Reply) {
  // Only an error reply ends here. A time-out goes on below, and without a reply the roster then
  // holds just the own item.
  if (Result == iqError) {
    if (JabberErrorCode(Reply) == 404) return Load();
    FLoading = false;
    // Start and end are fired even on failure, so listeners that wait for the end are released.
    Fire(u"/roster/start", nullptr, nullptr);
    Fire(u"/roster/end", nullptr, nullptr);
    return;
  }
  Fire(u"/roster/start", Reply, nullptr);
  TJabberID own = FSession->OwnJID();
  if (Reply) {
    std::unique_ptr<TXMLTagList> items = Reply->QueryXPTags(u"/iq/query/item");
    for (TXMLTag* e : *items) {
      TJabberID j = TJabberID::FromString(e->GetAttribute(u"jid"));
      // An entry for the own account is skipped because its item is built by hand below.
      if (j.SameBare(own)) continue;
      TJabberItem* it = FGroups->FindBareItem(j);
      if (it) {
        it->Read(e);
      } else {
        auto n = std::make_unique<TJabberItem>(this, e);
        it = n.get();
        PlaceItem(std::move(n));
      }
      Fire(u"/roster/item", e, it);
      if (WideSameText(it->Subscription, u"from")) it->RequestVCard();
    }
  }
  // The own item is read from a made-up element, like other items. The element lives only until
  // this method returns, so listeners must not keep it.
  TXMLTag me(u"item");
  me.SetAttribute(u"jid", own.BareText());
  me.SetAttribute(u"subscription", u"both");
  me.SetAttribute(u"name", FSession->NickName());
  auto mine = std::make_unique<TJabberItem>(this, &me);
  mine->IsMe = true;
  mine->PresenceType = ptAvailable;
  mine->FaceID = FSession->FaceID();
  FOwnItem = mine.get();
  PlaceItem(std::move(mine));
  Fire(u"/roster/item", &me, FOwnItem);
  Fire(u"/roster/end", Reply, nullptr);
  // Probing waits until the items are in place, and is left out when FNeedsReload was set; the
  // flag then applies to this load only.
  if (!FNeedsReload) ProbeAll();
  FNeedsReload = false;
  FLoading = false;
}

void TJabberRoster::RosterPush(TXMLTag* Node) {
  // The listener's path names just the query, so replies to roster requests are filtered out here.
  if (!Node || !WideSameText(Node->GetAttribute(u"type"), u"set")) return;
  // Only the own server may change the roster.
  WideString fromText = Node->GetAttribute(u"from");
  if (!fromText.empty()) {
    TJabberID from = TJabberID::FromString(fromText);
    TJabberID own = FSession->OwnJID();
    // A sender, when given, has to be the own bare address; one with a resource is refused.
    if (from.HasResource() || !from.SameBare(TJabberID::FromString(own.BareText()))) return;
  }
  TXMLTag* q = Node->GetFirstTag(u"query");
  if (!q) return;
  for (TXMLTag* e : *q->ChildTags()) {
    if (!WideSameText(e->Name(), u"item")) continue;
    TJabberID j = TJabberID::FromString(e->GetAttribute(u"jid"));
    TJabberItem* it = FGroups->FindBareItem(j);
    if (it) {
      WideString oldGroup = it->GroupName;
      // Emptied so that an empty name after Read shows that the push named no group.
      it->GroupName.clear();
      it->Read(e);
      if (!WideSameText(it->Subscription, u"remove")) {
        // Without a named group the item stays where it is. Otherwise MoveItem compares the new
        // name with the group the item is in and does nothing if they match.
        if (it->GroupName.empty()) it->GroupName = it->FGroup ? it->FGroup->Name : oldGroup;
        else MoveItem(it, it->GroupName);
      } else if (it->GroupName.empty()) {
        // A removed contact gets its old group name back and is not moved, so listeners still see
        // where it was.
        it->GroupName = oldGroup;
      }
    } else {
      auto n = std::make_unique<TJabberItem>(this, e);
      it = n.get();
      PlaceItem(std::move(n));
    }
    if (!WideSameText(it->Subscription, u"remove") && it->TransportKind == 0 && !it->JID.User.empty() &&
        it->IsSubscribedTo())
      it->RequestVCard();
    // Passes the whole iq, whereas RosterArrived passes the single item element.
    Fire(u"/roster/item", Node, it);
  }
}

void TJabberRoster::ProbeAll() {
  for (int g = 0; g < FGroups->Count(); ++g)
    for (int i = 0; i < FGroups->GetGroup(g)->Count(); ++i) FGroups->GetGroup(g)->GetItem(i)->Probe();
}

void TJabberRoster::PresenceEvent(const WideString& Event, TJabberPres* Pres) {
  bool online = Event == u"/presence/online", offline = Event == u"/presence/offline",
       available = Event == u"/presence/available";
  // "/presence/unavailable" is ignored on purpose of this test: it means that other resources of
  // the contact remain.
  if (!online && !offline && !available) return;
  // An event without a presence concerns no single contact: going online probes everyone, and
  // going offline clears the presence mark on all items.
  if (!Pres) {
    if (online || available) ProbeAll();
    else
      for (int g = 0; g < FGroups->Count(); ++g)
        for (int i = 0; i < FGroups->GetGroup(g)->Count(); ++i) FGroups->GetGroup(g)->GetItem(i)->HasPresence = false;
    return;
  }
  TJabberItem* it = FGroups->FindBareItem(Pres->From);
  if (!it) it = FGroups->FindItem(Pres->From);
  if (!it) return;
  // An offline event is stored as unavailable even when the presence itself says available.
  it->PresenceType = (Pres->TypeCode == ptAvailable && offline) ? uint8_t(ptUnavailable) : Pres->TypeCode;
  // The item takes the full address, resource included; code that needs the roster address must
  // strip it, as WriteRosterItem does. The own item keeps its JID.
  if (!it->IsMe) it->JID = Pres->From;
  it->Show = Pres->ShowCode;
  it->StatusText = Pres->Status;
  it->HasPresence = true;
}

void TJabberRoster::RemoveContact(const WideString& JID) {
  if (TJabberItem* it = FGroups->FindItem(TJabberID::FromString(JID))) it->Remove();
}

// A contact that is not in the roster counts as not subscribed.
bool TJabberRoster::IsSubscribedTo(const TJabberID& JID) const {
  TJabberItem* it = FGroups->FindItem(JID);
  return it && it->IsSubscribedTo();
}

bool TJabberRoster::IsSubscribedFrom(const TJabberID& JID) const {
  TJabberItem* it = FGroups->FindItem(JID);
  return it && it->IsSubscribedFrom();
}

void TJabberRoster::ListGroups(TWideStringList* List) const {
  for (int g = 0; g < FGroups->Count(); ++g) {
    WideString n = Trim(FGroups->GetGroup(g)->Name);
    if (!n.empty() && List->IndexOf(n) < 0) List->Add(n);
  }
}

void TJabberRoster::ListContacts(TWideStringList* List, int Kind) const {
  for (int g = 0; g < FGroups->Count(); ++g)
    for (int i = 0; i < FGroups->GetGroup(g)->Count(); ++i) {
      TJabberItem* it = FGroups->GetGroup(g)->GetItem(i);
      if (it->IsMe) continue;
      // Kind is the one of GetText. An unknown kind gives empty texts, and so adds nothing to the
      // list.
      WideString t = it->GetText(Kind);
      if (!t.empty() && List->IndexOf(t) < 0) List->Add(t);
    }
}

WideString TJabberRoster::GetDisplayName(const TJabberID& JID) const {
  TJabberItem* it = FGroups->FindItem(JID);
  if (!it) return JID.User;
  // Falls back to the user part, both for an item without a name and for a contact not in the
  // roster.
  return it->Name.empty() ? it->JID.User : it->Name;
}

std::unique_ptr<TXMLTag> TJabberRoster::BuildRosterXML(bool WithOwnItem) const {
  auto root = std::make_unique<TXMLTag>(u"Roster");
  // The own item comes first, in a group without a name. GroupXML skips it, so it does not appear
  // twice.
  if (WithOwnItem && FOwnItem) FOwnItem->WriteContactXML(root->AddTag(u"group")->AddTag(u"item"));
  std::vector<TXMLTag*> written;
  for (int g = 0; g < FGroups->Count(); ++g) {
    TJabberGroup* grp = FGroups->GetGroup(g);
    if (grp->Count() == 0) continue;
    std::unique_ptr<TXMLTag> x = grp->GroupXML();
    if (x->ChildTags()->Count() == 0) continue;
    TXMLTag* same = nullptr;
    // Groups whose element name and "name" attribute both match are merged into the one written
    // first.
    for (TXMLTag* w : written)
      if (w->Name() == x->Name() && w->GetAttribute(u"name") == x->GetAttribute(u"name")) same = w;
    if (same) {
      std::vector<TXMLTag*> kids(x->ChildTags()->begin(), x->ChildTags()->end());
      // Copies are added because x still owns the originals and frees them at the end of this
      // pass.
      for (TXMLTag* k : kids) same->AddTagObject(TXMLTag::CreateCopy(k));
      continue;
    }
    // The root now owns the group; the pointer is kept only to find it again for merging.
    written.push_back(root->AddTagObject(std::move(x)));
  }
  return root;
}
