/*
 * Turns received XMPP stanzas into packet objects and packet fields back into tags for sending. A
 * packet owns its element tree, while the extension objects are views that point at tags inside
 * it: Read copies a tag's content into fields and Write puts the fields back, so a changed field
 * goes out only after Write has run. The Send methods of messages and IQs call Write on the
 * extensions they handle. An IQ also waits for its reply, and deletes itself once a reply, a
 * disconnect or a timeout has finished it.
 */
#include "JabberCore/JabberPacket.h"

#include <ctime>

#include "JabberCore/JabberCustomSession.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

const WideString NS_NICK = u"http://jabber.org/protocol/nick";
const WideString NS_MUC = u"http://jabber.org/protocol/muc";
const WideString NS_MUC_USER = u"http://jabber.org/protocol/muc#user";

namespace {

int32_t IntAttr(const TXMLTag* T, const WideString& Name, int32_t Default) {
  return StrToIntDef(Trim(T->GetAttribute(Name)), Default);
}

// Zero is written as empty text, which IntAttr turns back into its default. The callers here use 0
// as that default, so the value survives a round trip.
void SetIntAttr(TXMLTag* T, const WideString& Name, int64_t Value) {
  T->SetAttribute(Name, Value != 0 ? IntToStr(Value) : WideString());
}

// The domain decides whether there is an address at all: one with only a user or a resource is
// written as empty.
void SetJidAttr(TXMLTag* T, const WideString& Name, const TJabberID& J) {
  T->SetAttribute(Name, J.HasDomain() ? J.ToString() : WideString());
}

// True is written as -1, which JabberTextToBool accepts because it takes any nonzero number as
// true.
WideString BoolText(bool V) { return V ? u"-1" : u"0"; }

// Short or non-digit input gives 0 instead of an error. For a month or day that makes
// TryEncodeDate fail, so the parser returns its default, whereas a bad hour, minute or second
// simply counts as 0.
int Digits(const WideString& S, size_t From, size_t Count) {
  if (From + Count > S.size()) return 0;
  int v = 0;
  for (size_t i = From; i < From + Count; ++i) {
    char16_t c = S[i];
    if (c < u'0' || c > u'9') return 0;
    v = v * 10 + (c - u'0');
  }
  return v;
}

}  // namespace

// ---- date-time -----------------------------------------------------------------

WideString FormatJabberDateTime(TDateTime DT) {
  // In this format nn stands for minutes. A result such as 20240305T07:08:09 has 17 characters,
  // and ParseJabberDateTime relies on that length to recognise the compact form.
  return FormatDateTime(u"yyyymmdd", DT) + u"T" + FormatDateTime(u"hh:nn:ss", DT);
}

TDateTime ParseJabberDateTime(const WideString& Text, TDateTime Default) {
  WideString s = Trim(Text);
  if (s.empty()) return Default;
  int y, mo, d, h, mi, se;
  int offsetMinutes = 0;
  // Length alone selects the layout: under 18 characters is the compact form without dashes in the
  // date, anything longer the dashed one. No zone is read from the compact form, so it is taken as
  // UTC.
  if (s.size() < 18) {
    y = Digits(s, 0, 4), mo = Digits(s, 4, 2), d = Digits(s, 6, 2);
    h = Digits(s, 9, 2), mi = Digits(s, 12, 2), se = Digits(s, 15, 2);
  } else {
    y = Digits(s, 0, 4), mo = Digits(s, 5, 2), d = Digits(s, 8, 2);
    h = Digits(s, 11, 2), mi = Digits(s, 14, 2), se = Digits(s, 17, 2);
    // A numeric zone after the time (and its fraction) moves the value to UTC.
    size_t z = 19;
    // The fraction is skipped only to reach the zone behind it; its digits are dropped, since the
    // time is encoded with 0 milliseconds.
    if (z < s.size() && s[z] == u'.')
      for (++z; z < s.size() && s[z] >= u'0' && s[z] <= u'9';) ++z;
    if (z + 6 <= s.size() && (s[z] == u'+' || s[z] == u'-') && s[z + 3] == u':') {
      offsetMinutes = Digits(s, z + 1, 2) * 60 + Digits(s, z + 4, 2);
      if (s[z] == u'-') offsetMinutes = -offsetMinutes;
    }
  }
  TDateTime date, time;
  if (!TryEncodeDate(y, mo, d, date) || !TryEncodeTime(h, mi, se, 0, time)) return Default;
  // A zone ahead of UTC is subtracted, and 1440 is the number of minutes in a day. For
  // 2024-03-05T10:00:00+02:00 the offset is 120, so 10:00 becomes 08:00 UTC before the conversion
  // to local time.
  TDateTime utc = date + time - offsetMinutes / 1440.0;
  return UTCToLocal(utc);
}

// Words are tried before numbers, so true, yes, 1 and -1 all give true. Empty or unknown text
// gives Default, which lets a caller choose what a missing attribute means.
bool JabberTextToBool(const WideString& Text, bool Default) {
  WideString t = WideLowerCase(Trim(Text));
  if (t == u"true" || t == u"yes") return true;
  if (t == u"false" || t == u"no") return false;
  int32_t v;
  if (TryStrToInt(t, v)) return v != 0;
  return Default;
}

// ---- extensions -----------------------------------------------------------------

TXMLTag* FindExtension(TXMLTag* Parent, const WideString& Name, const WideString& Namespace) {
  if (!Parent) return nullptr;
  // Names are compared without regard to case but namespaces exactly, because several extensions
  // share the name x and only the namespace tells them apart. Only direct children are searched,
  // and the first match wins.
  for (TXMLTag* c : *Parent->ChildTags())
    if (WideSameText(c->Name(), Name) && c->GetNamespace() == Namespace) return c;
  return nullptr;
}

// Unlike FindExtension this needs a real Parent, because a missing extension is added to it.
TXMLTag* FindOrAddExtension(TXMLTag* Parent, const WideString& Name, const WideString& Namespace) {
  TXMLTag* t = FindExtension(Parent, Name, Namespace);
  return t ? t : Parent->AddTagNS(Name, Namespace);
}

void TNickTag::Read() {
  NickName = FTag->GetData();
  FaceID = IntAttr(FTag, u"faceid", 0);
}

void TNickTag::Write() {
  FTag->SetData(NickName);
  SetIntAttr(FTag, u"faceid", FaceID);
}

void TJabberXDelay::Read() {
  From = TJabberID::FromString(FTag->GetAttribute(u"from"));
  // A missing or unreadable stamp becomes the current time, so Stamp holds a usable date after
  // Read.
  Stamp = ParseJabberDateTime(FTag->GetAttribute(u"stamp"), Now());
}

void TJabberXDelay::Write() {
  SetJidAttr(FTag, u"from", From);
  FTag->SetAttribute(u"stamp", Stamp != 0 ? FormatJabberDateTime(Stamp) : WideString());
}

void TJabberXConference::Read() { Room = TJabberID::FromString(FTag->GetAttribute(u"jid")); }
void TJabberXConference::Write() { FTag->SetAttribute(u"jid", Room.ToString()); }

void TJabberXMucHistory::Read() {
  Seconds = IntAttr(FTag, u"seconds", 0);
  MaxChars = IntAttr(FTag, u"maxchars", 0);
  MaxStanzas = IntAttr(FTag, u"maxstanzas", 0);
  // Here 0 stands for no date, and Write tests for the same value.
  Since = ParseJabberDateTime(FTag->GetAttribute(u"since"), 0);
}

void TJabberXMucHistory::Write() {
  SetIntAttr(FTag, u"seconds", Seconds);
  SetIntAttr(FTag, u"maxchars", MaxChars);
  SetIntAttr(FTag, u"maxstanzas", MaxStanzas);
  FTag->SetAttribute(u"since", Since != 0 ? FormatJabberDateTime(Since) : WideString());
}

void TJabberXMuc::Read() {
  Password = FTag->GetBasicText(u"password");
  if (TXMLTag* h = FTag->GetFirstTag(u"history")) {
    FHistory = std::make_unique<TJabberXMucHistory>(h);
    FHistory->Read();
  }
}

void TJabberXMuc::Write() {
  FTag->SetBasicText(u"password", Password);
  if (FHistory) FHistory->Write();
}

// Asking for the history attaches a history tag to the element, so a caller that wants none in the
// join request must not call this.
TJabberXMucHistory* TJabberXMuc::GetHistory() {
  if (!FHistory) FHistory = std::make_unique<TJabberXMucHistory>(FTag->ForceTag(u"history"));
  return FHistory.get();
}

// The position in the table is the code itself, so admin gives 3. This table and the one in
// AffiliationText must keep the same order, or a value would change its meaning between reading
// and writing. Unknown or missing text counts as affNone.
uint8_t AffiliationCode(const WideString& Text) {
  static const char16_t* const k[] = {u"none", u"outcast", u"member", u"admin", u"owner"};
  for (uint8_t i = 0; i < 5; ++i)
    if (WideSameText(Text, k[i])) return i;
  return affNone;
}

WideString AffiliationText(uint8_t Code) {
  static const char16_t* const k[] = {u"none", u"outcast", u"member", u"admin", u"owner"};
  return Code < 5 ? k[Code] : u"none";
}

// Works like AffiliationCode: moderator gives 3, and the order must match the table in RoleText.
uint8_t RoleCode(const WideString& Text) {
  static const char16_t* const k[] = {u"none", u"visitor", u"participant", u"moderator"};
  for (uint8_t i = 0; i < 4; ++i)
    if (WideSameText(Text, k[i])) return i;
  return roleNone;
}

WideString RoleText(uint8_t Code) {
  static const char16_t* const k[] = {u"none", u"visitor", u"participant", u"moderator"};
  return Code < 4 ? k[Code] : u"none";
}

void TJabberXMucUserItem::Read() {
  Affiliation = AffiliationCode(FTag->GetAttribute(u"affiliation"));
  Role = RoleCode(FTag->GetAttribute(u"role"));
  JID = TJabberID::FromString(FTag->GetAttribute(u"jid"));
  Nick = FTag->GetAttribute(u"nick");
  Reason = FTag->GetBasicText(u"reason");
  Actor = TJabberID::FromString(FTag->GetChildAttribute(u"actor", u"jid"));
}

void TJabberXMucUserItem::Write() {
  FTag->SetAttribute(u"affiliation", AffiliationText(Affiliation));
  FTag->SetAttribute(u"role", RoleText(Role));
  SetJidAttr(FTag, u"jid", JID);
  FTag->SetAttribute(u"nick", Nick);
  FTag->SetBasicText(u"reason", Reason);
  // The actor child is made only for a real address, so an item without an actor gains no empty
  // tag.
  if (Actor.HasDomain()) FTag->ForceTag(u"actor")->SetAttribute(u"jid", Actor.ToString());
}

void TJabberXMucUserInvite::Read() {
  To = TJabberID::FromString(FTag->GetAttribute(u"to"));
  From = TJabberID::FromString(FTag->GetAttribute(u"from"));
  Reason = FTag->GetBasicText(u"reason");
  Continue = FTag->TagExists(u"continue");
}

void TJabberXMucUserInvite::Write() {
  SetJidAttr(FTag, u"to", To);
  SetJidAttr(FTag, u"from", From);
  FTag->SetBasicText(u"reason", Reason);
  // The flag is carried by the mere presence of the child, not by its text. It is therefore added
  // only if absent, and removed when the flag is off.
  if (Continue && !FTag->TagExists(u"continue")) FTag->AddTag(u"continue");
  if (!Continue) FTag->RemoveTag(u"continue");
}

void TJabberXMucDestroy::Read() {
  Reason = FTag->GetBasicText(u"reason");
  AlternateRoom = TJabberID::FromString(FTag->GetAttribute(u"jid"));
}

void TJabberXMucDestroy::Write() {
  FTag->SetBasicText(u"reason", Reason);
  SetJidAttr(FTag, u"jid", AlternateRoom);
}

void TJabberXMucAccept::Read() { JID = TJabberID::FromString(FTag->GetAttribute(u"jid")); }
void TJabberXMucAccept::Write() { FTag->SetAttribute(u"jid", JID.ToString()); }

TJabberXMucUser::~TJabberXMucUser() = default;

namespace {
// Binds a view to the named child once and returns the same object from then on. With Create false
// a missing child gives null and leaves Slot empty; with Create true the tag is added. Read runs
// only for a tag that was already there, since a new one has no content and the fields keep their
// defaults.
template <class T>
T* BindChild(std::unique_ptr<T>& Slot, TXMLTag* Parent, const WideString& Name, bool Create) {
  if (Slot) return Slot.get();
  TXMLTag* t = Parent->GetFirstTag(Name);
  if (!t && !Create) return nullptr;
  bool existed = t != nullptr;
  if (!t) t = Parent->AddTag(Name);
  Slot = std::make_unique<T>(t);
  if (existed) Slot->Read();
  return Slot.get();
}
}  // namespace

void TJabberXMucUser::Read() {
  // Several invites may be present, so the list is rebuilt from the tags on each Read. That frees
  // the old invite objects, and pointers to them must not be kept across a second Read. The single
  // children below stay bound to their existing objects.
  FInvites.clear();
  for (TXMLTag* c : *FTag->ChildTags())
    if (WideSameText(c->Name(), u"invite")) {
      FInvites.push_back(std::make_unique<TJabberXMucUserInvite>(c));
      FInvites.back()->Read();
    }
  BindChild(FItem, FTag, u"item", false);
  BindChild(FDecline, FTag, u"decline", false);
  BindChild(FDestroy, FTag, u"destroy", false);
  BindChild(FAccept, FTag, u"accept", false);
  BindChild(FRequest, FTag, u"request", false);
  StatusCode = StrToIntDef(Trim(FTag->GetChildAttribute(u"status", u"code")), 0);
  Reason = FTag->GetBasicText(u"reason");
  Password = FTag->GetBasicText(u"password");
}

// Only children that were found by Read or requested through a getter have an object, so the
// others are not touched.
void TJabberXMucUser::Write() {
  for (auto& i : FInvites) i->Write();
  if (FItem) FItem->Write();
  if (FDecline) FDecline->Write();
  if (FDestroy) FDestroy->Write();
  if (FAccept) FAccept->Write();
  if (FRequest) FRequest->Write();
  if (StatusCode != 0) FTag->SetChildAttribute(u"status", u"code", IntToStr(StatusCode));
  FTag->SetBasicText(u"reason", Reason);
  FTag->SetBasicText(u"password", Password);
}

// The tag joins the element at once, but the fields the caller fills in reach it only in Write.
// The list keeps ownership of the returned invite.
TJabberXMucUserInvite* TJabberXMucUser::AddInvite() {
  FInvites.push_back(std::make_unique<TJabberXMucUserInvite>(FTag->AddTag(u"invite")));
  return FInvites.back().get();
}

// This getter and the four after it create the child when it is missing. Calling one just to look
// would add an empty tag to the stanza.
TJabberXMucUserItem* TJabberXMucUser::GetItem() { return BindChild(FItem, FTag, u"item", true); }
TJabberXMucUserDecline* TJabberXMucUser::GetDecline() { return BindChild(FDecline, FTag, u"decline", true); }
TJabberXMucDestroy* TJabberXMucUser::GetDestroy() { return BindChild(FDestroy, FTag, u"destroy", true); }
TJabberXMucAccept* TJabberXMucUser::GetAccept() { return BindChild(FAccept, FTag, u"accept", true); }
TJabberXMucRequest* TJabberXMucUser::GetRequest() { return BindChild(FRequest, FTag, u"request", true); }

void TLumaportXFormat::Read() {
  FontName = FTag->GetBasicText(u"fontname");
  // Size 9 is the default on both sides: Write sends empty text for it, and missing or unreadable
  // text is read as 9.
  FontSize = StrToIntDef(Trim(FTag->GetBasicText(u"fontsize")), 9);
  // Read through 64 bits because the field is unsigned: 4294967295 fits uint32_t but would
  // overflow a signed 32-bit parse and end up as the default.
  FontColor = static_cast<uint32_t>(StrToInt64Def(Trim(FTag->GetBasicText(u"fontcolor")), 0));
  FontCharset = static_cast<uint8_t>(StrToIntDef(Trim(FTag->GetBasicText(u"fontcharset")), 0));
  AutoReply = JabberTextToBool(FTag->GetAttribute(u"isautoreply"), false);
  Emoticons = JabberTextToBool(FTag->GetAttribute(u"emoticons"), false);
  TXMLTag* st = FTag->GetFirstTag(u"fontstyle");
  Bold = st && JabberTextToBool(st->GetAttribute(u"bold"), false);
  Italic = st && JabberTextToBool(st->GetAttribute(u"italic"), false);
  Underline = st && JabberTextToBool(st->GetAttribute(u"underline"), false);
  StrikeOut = st && JabberTextToBool(st->GetAttribute(u"strikeout"), false);
}

void TLumaportXFormat::Write() {
  FTag->SetBasicText(u"fontname", FontName);
  FTag->SetBasicText(u"fontsize", FontSize != 9 ? IntToStr(FontSize) : WideString());
  FTag->SetBasicText(u"fontcolor", FontColor != 0 ? IntToStr(FontColor) : WideString());
  FTag->SetBasicText(u"fontcharset", FontCharset != 0 ? IntToStr(FontCharset) : WideString());
  FTag->SetAttribute(u"isautoreply", AutoReply ? u"-1" : u"");
  FTag->SetAttribute(u"emoticons", Emoticons ? u"-1" : u"");
  // Removing the old tag first means that a second Write does not leave two fontstyle tags.
  FTag->RemoveTag(u"fontstyle");
  if (Bold || Italic || Underline) {
    TXMLTag* st = FTag->AddTag(u"fontstyle");
    st->SetAttribute(u"bold", BoolText(Bold));
    st->SetAttribute(u"italic", BoolText(Italic));
    st->SetAttribute(u"underline", BoolText(Underline));
  }
}

// ---- packets ------------------------------------------------------------------

TJabberPacket::TJabberPacket(TCustomSession* ASession, const WideString& ElementName, const WideString& AID)
    : FElement(std::make_unique<TXMLTag>(ElementName)), FSession(ASession) {
  ID = AID;
}

// The packet works on its own copy, so it may outlive the received tag. Extension views must point
// into this copy, not into Received.
TJabberPacket::TJabberPacket(const TXMLTag* Received) : FElement(TXMLTag::CreateCopy(Received)) {
  ID = FElement->GetAttribute(u"id");
  To = TJabberID::FromString(FElement->GetAttribute(u"to"));
  From = TJabberID::FromString(FElement->GetAttribute(u"from"));
  if (TXMLTag* n = FindExtension(FElement.get(), u"nick", NS_NICK)) {
    FNick = std::make_unique<TNickTag>(n);
    FNick->Read();
  }
}

TJabberPacket::~TJabberPacket() = default;

// Sends the element exactly as it stands. Fields such as To and ID must have been written to it
// before, and without a session nothing happens.
void TJabberPacket::Send() {
  if (FSession) FSession->SendTag(FElement.get(), false);
}

TNickTag* TJabberPacket::GetNickTag() {
  if (!FNick) FNick = std::make_unique<TNickTag>(FindOrAddExtension(FElement.get(), u"nick", NS_NICK));
  return FNick.get();
}

void TJabberPacket::WriteAddresses(bool WithFrom) {
  SetJidAttr(FElement.get(), u"to", To);
  if (WithFrom) SetJidAttr(FElement.get(), u"from", From);
}

// Unknown or missing text counts as an error. The last two entries are not XMPP types but local
// outcomes, passed to OnResult when no reply arrived.
uint8_t IQTypeCode(const WideString& Text) {
  static const char16_t* const k[] = {u"error", u"result", u"get", u"set", u"timeout", u"cancel"};
  for (uint8_t i = 0; i < 6; ++i)
    if (WideSameText(Text, k[i])) return i;
  return iqError;
}

WideString IQTypeText(uint8_t Code) {
  static const char16_t* const k[] = {u"error", u"result", u"get", u"set", u"timeout", u"cancel"};
  return Code < 6 ? k[Code] : u"error";
}

void JabberConditionOf(const TXMLTag* Container, WideString& Condition, WideString& Text) {
  Condition.clear();
  Text.clear();
  if (!Container) return;
  auto* c = const_cast<TXMLTag*>(Container);
  // The first child not named text is the condition. An error holding item-not-found and a text
  // child saying No room gives exactly those two values. If neither is found, the container's own
  // character data serves as the text.
  for (TXMLTag* t : *c->ChildTags()) {
    if (WideSameText(t->Name(), u"text")) Text = Trim(t->GetData());
    else if (Condition.empty()) Condition = t->Name();
  }
  if (Condition.empty() && Text.empty()) Text = Trim(c->GetData());
}

void JabberErrorDetails(const TXMLTag* Stanza, WideString& Condition, WideString& Text) {
  JabberConditionOf(Stanza ? Stanza->GetFirstTag(u"error") : nullptr, Condition, Text);
}

int32_t JabberErrorCode(const TXMLTag* Stanza) {
  TXMLTag* e = Stanza ? Stanza->GetFirstTag(u"error") : nullptr;
  if (!e) return 0;
  // An explicit numeric code wins. Otherwise the first child whose name is in the table decides,
  // so conflict gives 409. A result of 0 means no error element or an unlisted condition, so it
  // does not prove success.
  int32_t code = StrToIntDef(Trim(e->GetAttribute(u"code")), 0);
  if (code != 0) return code;
  static const struct {
    const char16_t* Name;
    int32_t Code;
  } kLegacy[] = {
      {u"bad-request", 400}, {u"conflict", 409}, {u"feature-not-implemented", 501}, {u"forbidden", 403},
      {u"gone", 302}, {u"internal-server-error", 500}, {u"item-not-found", 404}, {u"jid-malformed", 400},
      {u"not-acceptable", 406}, {u"not-allowed", 405}, {u"not-authorized", 401}, {u"payment-required", 402},
      {u"recipient-unavailable", 404}, {u"redirect", 302}, {u"registration-required", 407},
      {u"remote-server-not-found", 404}, {u"remote-server-timeout", 504}, {u"resource-constraint", 500},
      {u"service-unavailable", 503}, {u"subscription-required", 407}, {u"undefined-condition", 500},
      {u"unexpected-request", 400},
  };
  for (TXMLTag* c : *const_cast<TXMLTag*>(e)->ChildTags())
    for (auto& l : kLegacy)
      if (WideSameText(c->Name(), l.Name)) return l.Code;
  return 0;
}

TJabberIQ::TJabberIQ(TCustomSession* ASession, const WideString& AID) : TJabberPacket(ASession, u"iq", AID) {}

TJabberIQ::TJabberIQ(const TXMLTag* Received) : TJabberPacket(Received) {
  TypeCode = IQTypeCode(FElement->GetAttribute(u"type"));
  FQuery = FElement->GetFirstTag(u"query");
  // Payloads such as a vCard are not named query, so the first child other than error is taken
  // instead.
  if (!FQuery)
    for (TXMLTag* c : *FElement->ChildTags())
      if (!WideSameText(c->Name(), u"error")) {
        FQuery = c;
        break;
      }
  if (FQuery) {
    FQueryName = FQuery->Name();
    Namespace = FQuery->GetNamespace();
  }
}

// The listeners and the timer hold callbacks that capture this object, so they must be detached
// before it goes away.
TJabberIQ::~TJabberIQ() { Unregister(); }

// A new tag takes the name stored at that moment. SetQueryName renames an existing tag too, so the
// name may be set before or after this call.
TXMLTag* TJabberIQ::GetQuery() {
  if (!FQuery) FQuery = FElement->AddTag(FQueryName);
  return FQuery;
}

void TJabberIQ::SetQueryName(const WideString& Name) {
  FQueryName = Name;
  if (FQuery) FQuery->SetName(Name);
}

// Resetting the ids to -1 makes a repeated call harmless, which is needed because Finish calls
// this and the destructor then calls it again.
void TJabberIQ::Unregister() {
  if (FTimer) FTimer->SetEnabled(false);
  if (FSession) {
    if (FDisconnectListener >= 0) FSession->UnregisterListener(FDisconnectListener);
    if (FReplyListener >= 0) FSession->UnregisterListener(FReplyListener);
  }
  FDisconnectListener = -1;
  FReplyListener = -1;
}

// Ends the request for good. The IQ must have been created with new, the handler must not delete
// it, and callers must return without touching a member afterwards. Reply is null for a timeout or
// a cancel, so handlers have to check Code or Reply first.
void TJabberIQ::Finish(uint8_t Code, TXMLTag* Reply) {
  Unregister();
  if (Reply) Reply->SetAttribute(u"iq_elapsed_time", IntToStr(FElapsed));
  TIQResultEvent h = std::move(OnResult);
  if (h) h(this, Code, Reply);
  delete this;
}

bool TJabberIQ::ReplyFromPeer(const TXMLTag* Reply) const {
  uint8_t t = IQTypeCode(Reply->GetAttribute(u"type"));
  // A get or set with the same id is a request from the other side, not the answer to this one.
  if (t != iqResult && t != iqError) return false;
  WideString fromText = Reply->GetAttribute(u"from");
  TJabberID from = TJabberID::FromString(fromText);
  // With an addressee set, the reply must name its sender: the bare address is compared without
  // regard to case, the resource exactly.
  if (To.HasDomain()) return fromText.size() > 0 && from.SameBare(To) && from.Resource == To.Resource;
  if (fromText.empty()) return true;
  TJabberID own = FSession->OwnJID();
  // Before the own address is known there is nothing to compare the sender with, so the reply is
  // ignored and the request keeps waiting.
  if (!own.HasDomain()) return false;
  // A request to the server: the answer comes from the account itself, bare or
  // full, or from its server's domain alone (as many servers answer bind and
  // session).  Another account or another domain is somebody else.
  if (from.SameBare(own)) return from.Resource.empty() || from.Resource == own.Resource;
  return from.User.empty() && from.Resource.empty() && WideSameText(from.Domain, own.Domain);
}

void TJabberIQ::Tick() {
  if (!FSession || !FSession->IsConnected()) {
    Finish(iqCancel, nullptr);
    return;
  }
  // Ticks come once a second, so with a Timeout of 30 the thirtieth tick ends the request.
  if (++FElapsed >= Timeout) Finish(iqTimeout, nullptr);
}

// Without a connection the result handler runs inside this call and the object is deleted before
// it returns. Set OnResult beforehand and do not use the pointer afterwards.
void TJabberIQ::Send() {
  if (!FSession || !FSession->IsConnected()) {
    Finish(iqCancel, nullptr);
    return;
  }
  TXMLTag* e = FElement.get();
  e->SetAttribute(u"id", ID);
  e->SetAttribute(u"type", IQTypeText(TypeCode));
  WriteAddresses(true);
  // GetQuery adds the query tag if needed, so a namespace is enough to get one into the request.
  if (!Namespace.empty()) GetQuery()->SetNamespace(Namespace);
  if (FNick) FNick->Write();
  // Both listeners are in place before SendTag, so a fast reply cannot slip past.
  FDisconnectListener = FSession->RegisterListener(
      "/session/disconnected", TSignalHandler([this](const WideString&, TObject*) { Finish(iqCancel, nullptr); }));
  // The path selects by id only, so the handler checks the sender as well. A stanza that fails the
  // check is skipped and the listener stays active.
  AnsiString path = "/packet/iq[@id=\"" + WideToUtf8(ID) + "\"]";
  FReplyListener = FSession->RegisterListener(path, TPacketHandler([this](const WideString&, TXMLTag* Node) {
                                                if (Node && ReplyFromPeer(Node)) Finish(IQTypeCode(Node->GetAttribute(u"type")), Node);
                                              }));
  FSession->SendTag(e, false);
  FTimer = std::make_unique<TWndLessTimer>(nullptr);
  FTimer->SetInterval(1000);
  FTimer->SetOnTimer([this](TObject*) { Tick(); });
  FTimer->SetEnabled(true);
}

uint8_t MessageTypeCode(const WideString& Text) {
  static const char16_t* const k[] = {u"normal", u"chat", u"groupchat", u"headline", u"error"};
  for (uint8_t i = 0; i < 5; ++i)
    if (WideSameText(Text, k[i])) return i;
  return mtNormal;
}

// Code 0 is written as empty text, not as normal. MessageTypeCode maps empty or unknown text back
// to mtNormal, so the type still survives a round trip.
WideString MessageTypeText(uint8_t Code) {
  static const char16_t* const k[] = {u"", u"chat", u"groupchat", u"headline", u"error"};
  return Code < 5 ? k[Code] : u"";
}

TJabberMsg::TJabberMsg(TCustomSession* ASession) : TJabberPacket(ASession, u"message", WideString()) {}

TJabberMsg::TJabberMsg(const TXMLTag* Received) : TJabberPacket(Received) {
  // Marks the message as received; IsWith uses this to choose which address is the other party.
  Direction = 1;
  TypeCode = MessageTypeCode(FElement->GetAttribute(u"type"));
  Thread = FElement->GetBasicText(u"thread");
  Body = FElement->GetBasicText(u"body");
  Subject = FElement->GetBasicText(u"subject");
  ErrorCode = JabberErrorCode(FElement.get());
  TXMLTag* e = FElement.get();
  if (TXMLTag* f = FindExtension(e, u"x", u"lumaport:x:format")) {
    FFormat = std::make_unique<TLumaportXFormat>(f);
    FFormat->Read();
  }
  // XEP-0203 first: it is the current form and the more exact one.
  TXMLTag* d = FindExtension(e, u"delay", u"urn:xmpp:delay");
  if (!d) d = FindExtension(e, u"x", u"jabber:x:delay");
  // Recorded before the branch below adds a delay of its own, so it still tells whether the
  // sender's stanza carried one.
  FHasDelay = d != nullptr;
  if (d) {
    FDelay = std::make_unique<TJabberXDelay>(d);
    FDelay->Read();
  } else {
    // A message without a delay gets its arrival time as the stamp, so code that reads the delay
    // finds a time either way. The tag is added to the packet's own copy only.
    FDelay = std::make_unique<TJabberXDelay>(FindOrAddExtension(e, u"x", u"jabber:x:delay"));
    FDelay->Stamp = Now();
  }
  if (TXMLTag* m = FindExtension(e, u"x", NS_MUC_USER)) {
    FMucUser = std::make_unique<TJabberXMucUser>(m);
    FMucUser->Read();
  }
  if (TXMLTag* c = FindExtension(e, u"x", u"jabber:x:conference")) {
    FConference = std::make_unique<TJabberXConference>(c);
    FConference->Read();
  }
}

TJabberMsg::~TJabberMsg() = default;

// Like the three getters below, this attaches the tag on first use, and Send then writes it even
// if the caller changed nothing.
TLumaportXFormat* TJabberMsg::GetFormat() {
  if (!FFormat) FFormat = std::make_unique<TLumaportXFormat>(FindOrAddExtension(FElement.get(), u"x", u"lumaport:x:format"));
  return FFormat.get();
}

TJabberXDelay* TJabberMsg::GetDelay() {
  if (!FDelay) FDelay = std::make_unique<TJabberXDelay>(FindOrAddExtension(FElement.get(), u"x", u"jabber:x:delay"));
  return FDelay.get();
}

TJabberXMucUser* TJabberMsg::GetMucUser() {
  if (!FMucUser) FMucUser = std::make_unique<TJabberXMucUser>(FindOrAddExtension(FElement.get(), u"x", NS_MUC_USER));
  return FMucUser.get();
}

TJabberXConference* TJabberMsg::GetConference() {
  if (!FConference)
    FConference = std::make_unique<TJabberXConference>(FindOrAddExtension(FElement.get(), u"x", u"jabber:x:conference"));
  return FConference.get();
}

// Equals is loose about resources, so a bare JID matches a message from whichever resource of that
// contact.
bool TJabberMsg::IsWith(const TJabberID& JID) const { return Direction == 1 ? From.Equals(JID) : To.Equals(JID); }

void TJabberMsg::Send() {
  // While disconnected the message is dropped without notice; unlike an IQ, it has no handler to
  // report to.
  if (!FSession || !FSession->IsConnected()) return;
  TXMLTag* e = FElement.get();
  e->SetAttribute(u"type", MessageTypeText(TypeCode));
  e->SetAttribute(u"to", To.HasDomain() ? To.ToString() : WideString());
  e->SetBasicText(u"thread", Thread);
  e->SetBasicText(u"body", Body);
  e->SetBasicText(u"subject", Subject);
  if (FNick) FNick->Write();
  if (FFormat) FFormat->Write();
  if (FDelay) FDelay->Write();
  if (FMucUser) FMucUser->Write();
  if (FConference) FConference->Write();
  FSession->SendTag(e, false);
}

// Takes ownership of Msg and frees it even when nothing could be sent, so the caller must not use
// it again. Null is accepted.
void TJabberMsg::SendAndFree(TJabberMsg* Msg) {
  std::unique_ptr<TJabberMsg> m(Msg);
  if (m) m->Send();
}

// ---- vCard ---------------------------------------------------------------------

TvCardTemp::TvCardTemp(const TXMLTag* Source) {
  // Without a source the card starts empty. A copy is renamed to vCard whatever its element was
  // called, and the caller's tag stays unchanged.
  FElement = Source ? TXMLTag::CreateCopy(Source) : std::make_unique<TXMLTag>(u"vCard");
  FElement->SetName(u"vCard");
  Read();
}

void TvCardTemp::Read() {
  GivenName = FElement->GetChildBasicText(u"N", u"GIVEN");
  NickName = FElement->GetBasicText(u"NICKNAME");
  FaceID = StrToIntDef(Trim(FElement->GetBasicText(u"FACEID")), 0);
  Email = FElement->GetBasicText(u"EMAIL");
  Description = FElement->GetBasicText(u"DESC");
}

// Only filled fields are written. An empty text or a FaceID of 0 leaves the element as it is, and
// so does other card data copied from the source that has no field here.
void TvCardTemp::Write() {
  FElement->SetName(u"vCard");
  FElement->SetNamespace(u"vcard-temp");
  if (!GivenName.empty()) FElement->ForceTag(u"N")->SetBasicText(u"GIVEN", GivenName);
  if (!NickName.empty()) FElement->SetBasicText(u"NICKNAME", NickName);
  if (FaceID != 0) FElement->SetBasicText(u"FACEID", IntToStr(FaceID));
  if (!Email.empty()) FElement->SetBasicText(u"EMAIL", Email);
  if (!Description.empty()) FElement->SetBasicText(u"DESC", Description);
}
