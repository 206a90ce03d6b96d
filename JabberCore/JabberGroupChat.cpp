/*
 * Keeps chat rooms and their occupants in step with the server. A room enters by sending presence
 * and learns who is there from the presences that come back, which create, update or remove
 * entries in its member list. The list owns the members, and the room's FOwnMember merely points
 * into it. Kicks and configuration are requests held by the member or room until a result arrives,
 * while invitations, subjects and departures are sent and forgotten.
 */
#include "JabberCore/JabberGroupChat.h"

#include "JabberCore/JabberSession.h"
#include "Pub/SHA1.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

const WideString NS_MUC_OWNER = u"http://jabber.org/protocol/muc#owner";
const WideString NS_MUC_ADMIN = u"http://jabber.org/protocol/muc#admin";

namespace {

// Takes the pointer by reference and clears it, along with the result handler, before deleting, so
// the dying request cannot call back into its owner.
void FreeIQ(TJabberIQ*& Request) {
  if (!Request) return;
  TJabberIQ* r = Request;
  Request = nullptr;
  r->OnResult = nullptr;
  delete r;
}

WideString BoolText(bool V) { return V ? u"-1" : u"0"; }

}  // namespace

// ---- members ---------------------------------------------------------------------

TGroupChatMember::TGroupChatMember(TGroupChatMemberList* AList, const TJabberID& AJID)
    : MemberJID(AJID), FList(AList) {
  // In a room address the resource is the nick, as in room@service/nick.
  Nick = AJID.Resource;
}

// A member freed while its kick is pending takes the request with it.
TGroupChatMember::~TGroupChatMember() { FreeIQ(FPending); }

// An occupant is found by its room address or, where known, its real one. The domain test keeps an
// unset RealJID from matching.
bool TGroupChatMember::Matches(const TJabberID& JID) const {
  return MemberJID.Equals(JID) || (RealJID.HasDomain() && RealJID.Equals(JID));
}

void TGroupChatMember::Kick(const WideString& Reason) {
  TGroupChatRoom* room = FList->Room();
  // Only one kick per member is pending; a new one discards the request before it.
  FreeIQ(FPending);
  auto* iq = new TJabberIQ(room->Session(), room->Session()->NewPacketID());
  iq->TypeCode = iqSet;
  iq->To = TJabberID::Make(room->RoomJID().User, room->RoomJID().Domain, WideString());
  iq->Namespace = NS_MUC_ADMIN;
  TXMLTag* item = iq->GetQuery()->AddTag(u"item");
  item->SetAttribute(u"nick", Nick);
  item->SetAttribute(u"role", u"none");
  item->AddBasicTag(u"reason", Reason);
  // The member stays in the list here. It goes when the room reports it unavailable and
  // PresenceEvent removes it.
  iq->OnResult = [this](TJabberIQ*, uint8_t, TXMLTag*) { FPending = nullptr; };
  // Stored before sending: if the result came during Send, a later assignment would bring back a
  // pointer the handler had just cleared.
  FPending = iq;
  iq->Send();
}

void TGroupChatMember::ChangeNick(const WideString& NewNick) {
  // Only the own member can be renamed. Nick is left as it is until the room's presence brings the
  // new one.
  if (!IsMe || NewNick.empty()) return;
  TGroupChatRoom* room = FList->Room();
  auto* p = new TJabberPres(room->Session());
  p->To = TJabberID::Make(MemberJID.User, MemberJID.Domain, NewNick);
  TJabberPres::SendAndFree(p);
}

WideString TGroupChatMember::DisplayName() const {
  return Nick + u"(" + (RealJID.HasDomain() ? RealJID.User : MemberJID.User) + u")";
}

WideString TGroupChatMember::ListText() const {
  // An invited member that has not come: its note is empty.
  if (!Joined && !IsMe) return Nick + u"()";
  if (Available) {
    // Tested before IsMe, so an own member who moderates is shown as moderator.
    if (Role == roleModerator) return Nick + Format(u"(%s)", {WideString(u"主持人")});
    if (IsMe) return Nick + Format(u"(%s)", {WideString(u"自己")});
    return Nick;
  }
  return Format(u"%s(%s)", {Nick, WideString(u"已离开")});
}

void TGroupChatMember::WriteMemberXML(TXMLTag* Tag) const {
  // The real address is preferred, and ReadMemberXML puts this value into MemberJID, so a member
  // read back may carry its real address there until a presence replaces it.
  Tag->SetAttribute(u"jid", RealJID.HasDomain() ? RealJID.ToString() : MemberJID.ToString());
  Tag->SetAttribute(u"lumid", MemberJID.User);
  Tag->SetAttribute(u"realid", RealJID.User);
  Tag->SetAttribute(u"realjid", RealJID.ToString());
  Tag->SetAttribute(u"nick", Nick);
  Tag->SetAttribute(u"faceid", IntToStr(FaceID));
  Tag->SetAttribute(u"avail", BoolText(Available));
  Tag->SetAttribute(u"isme", BoolText(IsMe));
  // This attribute holds Joined, and ReadMemberXML reads it back into the same field.
  Tag->SetAttribute(u"invited", BoolText(Joined));
}

void TGroupChatMember::ReadMemberXML(const TXMLTag* Tag) {
  MemberJID = TJabberID::FromString(Tag->GetAttribute(u"jid"));
  // Without a usable address at least the user part is restored.
  if (!MemberJID.HasDomain()) MemberJID.User = Tag->GetAttribute(u"lumid");
  Nick = Tag->GetAttribute(u"nick");
  FaceID = StrToIntDef(Tag->GetAttribute(u"faceid"), 0);
  Available = JabberTextToBool(Tag->GetAttribute(u"avail"), false);
  IsMe = JabberTextToBool(Tag->GetAttribute(u"isme"), false);
  Joined = JabberTextToBool(Tag->GetAttribute(u"invited"), false);
}

TGroupChatMember* TGroupChatMemberList::Find(const TJabberID& JID) const {
  int i = IndexOf(JID);
  return i < 0 ? nullptr : Get(i);
}

int TGroupChatMemberList::IndexOf(const TJabberID& JID) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i]->Matches(JID)) return static_cast<int>(i);
  return -1;
}

TGroupChatMember* TGroupChatMemberList::NewMember(const TJabberID& JID) {
  auto m = std::make_unique<TGroupChatMember>(this, JID);
  TGroupChatMember* p = m.get();
  // This recognises only the own real address. An own entry under a room address is recognised
  // later, in PresenceEvent.
  if (FRoom && JID.Equals(FRoom->Session()->OwnJID())) {
    p->IsMe = true;
    FRoom->FOwnMember = p;
  }
  FItems.push_back(std::move(m));
  return p;
}

void TGroupChatMemberList::Add(std::unique_ptr<TGroupChatMember> Member) { FItems.push_back(std::move(Member)); }

void TGroupChatMemberList::Remove(TGroupChatMember* Member) {
  // Cleared before the erase frees the member, because Leave reads through this pointer.
  if (FRoom && FRoom->FOwnMember == Member) FRoom->FOwnMember = nullptr;
  for (auto it = FItems.begin(); it != FItems.end(); ++it)
    if (it->get() == Member) {
      FItems.erase(it);
      return;
    }
}

int TGroupChatMemberList::AvailableJoinedCount() const {
  int n = 0;
  for (auto& m : FItems)
    if (m->Available && m->Joined) ++n;
  return n;
}

// ---- rooms -----------------------------------------------------------------------

TGroupChatRoom::TGroupChatRoom(TJabberSession* ASession, bool ACreatedHere, const TJabberID& ARoom)
    : FSession(ASession), FMembers(std::make_unique<TGroupChatMemberList>(this)), FRoomJID(ARoom),
      FCreatedHere(ACreatedHere) {
  // Registered before Join so that the room's first answers are not missed. The listener gets
  // presences of other rooms and contacts too, and PresenceEvent sorts them out.
  FPresenceListener = FSession->RegisterPresenceListener(
      [this](const WideString& Event, TXMLTag*, TJabberPres* Pres) {
        if (Pres) PresenceEvent(Event, Pres);
      });
  Join();
}

TGroupChatRoom::~TGroupChatRoom() {
  // The request and the presence listener both capture this room, so neither may outlive it. No
  // departure is sent from here; that takes a call to Leave.
  FreeRequest();
  FMembers.reset();
  if (FSession) FSession->UnregisterListener(FPresenceListener);
}

void TGroupChatRoom::FreeRequest() { FreeIQ(FRequest); }

void TGroupChatRoom::Join(const WideString& Nick) {
  // A room address without a domain means a new room is wanted, and the name is made up below.
  if (!FRoomJID.HasDomain()) FCreatedHere = true;
  TJabberID own = FSession->OwnJID();
  if (!FRoomJID.HasDomain()) {
    // The null character separates address and time. It is built by count because a literal would
    // end at the null and add nothing.
    WideString seed = own.ToString() + WideString(1, u'\0') + DateTimeToStr(Now());
    FRoomJID = TJabberID::Make(Utf8ToWide(SHA1HexOfText(seed)), FSession->GetConferenceService(), WideString());
  }
  WideString nick = Nick.empty() ? FSession->NickName() : Nick;
  // The last resort, after the nick passed in and the session's own.
  if (nick.empty()) nick = own.User;
  auto* p = new TJabberPres(FSession);
  p->To = TJabberID::Make(FRoomJID.User, FRoomJID.Domain, nick);
  p->Element()->SetAttribute(u"from", own.ToString());
  p->GetNickTag()->NickName = FSession->NickName();
  p->GetNickTag()->FaceID = FSession->FaceID();
  // Asks the room for the messages of the last 180 seconds only.
  p->GetMuc()->GetHistory()->Seconds = 180;
  TJabberPres::SendAndFree(p);
  // FRoomJID is kept bare; the nick travels only in the presence's To.
  FRoomJID.Resource.clear();
  // A second Join of a room created here submits the configuration again, and Configure discards
  // the request still pending.
  if (FCreatedHere) Configure();
  else FConfigured = false;
}

void TGroupChatRoom::Configure() {
  if (!FCreatedHere) return;
  FreeRequest();
  auto* iq = new TJabberIQ(FSession, FSession->NewPacketID());
  iq->TypeCode = iqSet;
  iq->To = TJabberID::Make(FRoomJID.User, FRoomJID.Domain, WideString());
  iq->Namespace = NS_MUC_OWNER;
  // A newly created room stays locked to others until its owner submits this form.
  TXMLTag* x = iq->GetQuery()->AddTagNS(u"x", u"jabber:x:data");
  x->SetAttribute(u"type", u"submit");
  const std::pair<const char16_t*, const char16_t*> fields[] = {
      {u"FORM_TYPE", u"http://jabber.org/protocol/muc#roomconfig"},
      {u"muc#roomconfig_changesubject", u"1"},
      {u"muc#roomconfig_whois", u"anyone"},
      {u"muc#roomconfig_maxusers", u"0"},
      {u"muc#roomconfig_enablelogging", u"1"},
  };
  for (auto& f : fields) {
    TXMLTag* field = x->AddTag(u"field");
    field->SetAttribute(u"var", f.first);
    field->AddBasicTag(u"value", f.second);
  }
  iq->OnResult = [this](TJabberIQ*, uint8_t Code, TXMLTag*) {
    // The pointer is dropped on any outcome, but only a real result marks the room as configured.
    FRequest = nullptr;
    if (Code == iqResult) FConfigured = true;
  };
  FRequest = iq;
  iq->Send();
}

void TGroupChatRoom::PresenceEvent(const WideString& Event, TJabberPres* Pres) {
  if (!Pres->From.SameBare(FRoomJID)) return;
  if (Pres->TypeCode == ptError) {
    // The nick is taken: join once more under the own user name.
    if (Pres->ErrorCode == 409 && !FRejoined) {
      // Set before joining again, so a second conflict, on the user name this time, does not start
      // an endless loop.
      FRejoined = true;
      Join(FSession->OwnJID().User);
    }
    return;
  }
  TJabberID real;
  TJabberXMucUserItem* item = nullptr;
  // The own occupant is recognised either by status 110 or, further down, by a real address that
  // matches the own one.
  bool self = false;
  if (TXMLTag* x = FindExtension(Pres->Element(), u"x", NS_MUC_USER)) {
    if (Pres->HasMucUser() && Pres->GetMucUser()->HasItem()) item = Pres->GetMucUser()->GetItem();
    for (TXMLTag* s : *x->ChildTags())
      if (s->Name() == u"status" && s->GetAttribute(u"code") == u"110") self = true;
  }
  if (item && item->JID.HasDomain()) real = item->JID;
  TGroupChatMember* m = FMembers->Find(Pres->From);
  // Finds a member who was invited under the real address and now appears for the first time under
  // a room address.
  if (!m && real.HasDomain()) m = FMembers->Find(real);
  bool changed;
  if (m) {
    // Must be worked out before the fields are overwritten. An invited member who arrives gives
    // true against false, a change; a present one whose role alone differs gives true against
    // true, and no event is raised.
    changed = Pres->IsAvailable() != (m->Available && m->Joined);
  } else {
    m = FMembers->NewMember(Pres->From);
    changed = true;
  }
  m->MemberJID = Pres->From;
  // A zero FaceID counts as not given and leaves the known one in place.
  if (Pres->HasNickTag() && Pres->GetNickTag()->FaceID != 0) m->FaceID = Pres->GetNickTag()->FaceID;
  m->Available = Pres->IsAvailable();
  m->Nick = Pres->From.Resource;
  if (item) {
    if (item->JID.HasDomain()) {
      m->RealJID = item->JID;
      if (item->JID.SameBare(FSession->OwnJID())) self = true;
    }
    m->Role = item->Role;
    m->Affiliation = item->Affiliation;
    if (!item->Nick.empty()) m->Nick = item->Nick;
  }
  if (self) {
    m->IsMe = true;
    FOwnMember = m;
  }
  if (m->Available) m->Joined = true;
  // The member still exists during the call even if it has left. The handler must not remove it,
  // since the next line reads it, and must not keep a pointer to one that is going.
  if (changed && OnMemberChanged) OnMemberChanged(Event, Pres, m);
  // The own member stays in the list when unavailable, which keeps FOwnMember valid.
  if (!m->Available && !m->IsMe) FMembers->Remove(m);
}

void TGroupChatRoom::Invite(const WideString& Reason, bool Continue) {
  WideString reason = Reason.empty() ? Format(u"%s邀请您加入讨论%s", {FSession->NickName(), FSubject}) : Reason;
  auto* msg = new TJabberMsg(FSession);
  msg->To = TJabberID::Make(FRoomJID.User, FRoomJID.Domain, WideString());
  msg->GetNickTag()->NickName = FSession->NickName();
  TJabberXMucUser* x = msg->GetMucUser();
  int n = 0;
  for (auto& m : *FMembers) {
    // Only members who are listed but have not come are invited, all in one message.
    if (m->IsMe || m->Joined) continue;
    TJabberXMucUserInvite* inv = x->AddInvite();
    inv->To = m->MemberJID;
    inv->From = FSession->OwnJID();
    inv->Reason = reason;
    inv->Continue = Continue;
    ++n;
  }
  if (n == 0) {
    // With nobody to invite the message is not sent, so it has to be freed here.
    delete msg;
    return;
  }
  TJabberMsg::SendAndFree(msg);
}

void TGroupChatRoom::SetSubject(const WideString& Text) {
  if (Text == FSubject) return;
  FSubject = Text;
  // The text is remembered in every room, but only the one who created the room sends it.
  if (!FCreatedHere) return;
  auto* msg = new TJabberMsg(FSession);
  msg->To = TJabberID::Make(FRoomJID.User, FRoomJID.Domain, WideString());
  msg->TypeCode = mtGroupChat;
  msg->Subject = Text;
  TJabberMsg::SendAndFree(msg);
}

void TGroupChatRoom::DestroyRoom(const WideString& Reason) {
  auto* iq = new TJabberIQ(FSession, FSession->NewPacketID());
  iq->TypeCode = iqSet;
  iq->To = TJabberID::Make(FRoomJID.User, FRoomJID.Domain, WideString());
  iq->Namespace = NS_MUC_OWNER;
  TXMLTag* d = iq->GetQuery()->AddTag(u"destroy");
  d->SetAttribute(u"jid", FRoomJID.ToString());
  d->AddBasicTag(u"reason", Reason);
  // The request is not stored in FRequest and has no result handler, so freeing the room
  // afterwards does not cancel it.
  iq->Send();
}

void TGroupChatRoom::Leave(const WideString& Reason, const WideString& Status) {
  // The role decides here, not FCreatedHere: a moderator who leaves ends the room for everyone.
  // This goes out first, while the user is still an occupant.
  if (FOwnMember && FOwnMember->Role == roleModerator) DestroyRoom(Reason);
  if (!FSession->IsOnline()) return;
  auto* p = new TJabberPres(FSession);
  // The occupant leaves under its own room address; the bare room would not
  // know which occupant is meant.
  p->To = FOwnMember ? FOwnMember->MemberJID : TJabberID::Make(FRoomJID.User, FRoomJID.Domain, WideString());
  p->TypeCode = ptUnavailable;
  p->Status = Status;
  TJabberPres::SendAndFree(p);
}
