/*
 * Logs the client in to a Jabber server, then keeps its presence, vCard and profile fields.
 * Stanzas drive the log-in: on a version 1.0 stream the first feature list selects an
 * authenticator, success restarts the stream, and the second list leads to resource binding and
 * then session establishment. Without version 1.0 the stream header itself starts authentication.
 * Progress and failures leave through ReportAuth, with details stored beforehand. Each kind of
 * request has one pointer field, cleared when the answer comes and freed when the request is
 * replaced or the session ends.
 */
#include "JabberCore/JabberSession.h"

#include "JabberCore/JabberPres.h"
#include "JabberCore/JabberRoster.h"
#include "platform/rtl/Format.h"
#include "JabberCore/JabberText.h"
#include "platform/rtl/StrUtils.h"

TJabberSession::TJabberSession() {
  FRoster = std::make_unique<TJabberRoster>(this);
  // The setters for nickname, face and description send nothing themselves; this signal is what
  // publishes them.
  FUserInfoListener = RegisterListener("/session/gui/userinfochange",
                                       TSignalHandler([this](const WideString&, TObject*) { OnUserInfoChange(); }));
}

// The requests, the authenticator and the listener hold callbacks that capture this session, so
// they go before the roster and the socket are torn down.
TJabberSession::~TJabberSession() {
  FreeRequest(FVCardRequest);
  FreeRequest(FBindRequest);
  FreeRequest(FSessionRequest);
  FAuth.reset();
  UnregisterListener(FUserInfoListener);
  FRoster.reset();
  FSocket.reset();
}

// Takes the field by reference and clears it first, then removes the callback, so nothing that
// runs during the delete can find a dying request or call back into the session. A cancelled
// request therefore never reports a result. Null is accepted.
void TJabberSession::FreeRequest(TJabberIQ*& Request) {
  if (!Request) return;
  TJabberIQ* r = Request;
  Request = nullptr;
  r->OnResult = nullptr;
  delete r;
}

void TJabberSession::SetServer(const AnsiString& Name) {
  TCustomSession::SetServer(Name);
  // The domain of the own address has to follow the server name, so both are set together.
  FJID.Domain = Utf8ToWide(Name);
}

void TJabberSession::SetAuthFailure(const WideString& Condition, const WideString& Text) {
  FAuthFailureCondition = Condition;
  FAuthFailureText = Text;
}

void TJabberSession::Connect() {
  // Calling Connect on a live connection must leave this state alone: with FAuthenticated cleared,
  // the next feature list would start a new log-in instead of binding the resource.
  if (!IsConnected()) {
    FAuthenticated = false;
    FRoster->MarkForReload();
    SetAuthFailure(WideString(), WideString());
  }
  TCustomSession::Connect();
}

void TJabberSession::Disconnect() {
  if (IsConnected()) {
    if (FAuth) FAuth->CancelAuthentication();
    FAuthenticated = false;
    // Has to come before the inherited Disconnect, since SetPresence does nothing once the
    // connection is gone.
    SendUnavailable();
    FRoster->MarkForReload();
  }
  // Outside the test on purpose: a connection that dropped by itself can leave a request
  // unanswered.
  FreeRequest(FBindRequest);
  FreeRequest(FSessionRequest);
  TCustomSession::Disconnect();
}

void TJabberSession::ReportAuth(int Code) {
  // The copy keeps the handler alive while it runs, even if it replaces or clears OnAuthResult.
  auto h = OnAuthResult;
  if (h) h(this, Code);
}

void TJabberSession::HandleStanza(TXMLTag* Tag) {
  TCustomSession::HandleStanza(Tag);
  const WideString& name = Tag->Name();
  if (JabberSameText(name, u"stream:stream")) {
    FStreamID = Tag->GetAttribute(u"id");
    // No feature list is awaited in this case, so authentication begins at the header. FStreamID
    // is stored first, so the authenticator can already read it.
    if (!FVersion10) {
      auto a = std::make_shared<TStandardAuth>(this);
      a->SetOnAuthResult([this](IJabberAuth*, int Code) { ReportAuth(Code); });
      FAuth = a;
      a->StartAuthentication();
    }
    return;
  }
  // When the server offers starttls and StartTLSWhenOffered is set, the list is passed over here,
  // and no log-in starts from it. Otherwise FAuthenticated tells the list before log-in from the
  // one after the stream restart.
  if (FVersion10 && JabberSameText(name, u"stream:features") && (!Tag->GetFirstTag(u"starttls") || !StartTLSWhenOffered)) {
    if (FAuthenticated) {
      BindResource();
    } else {
      // Copied because the tag belongs to the caller, while ChooseMechanism and Features() read
      // the list later.
      FFeatures = TXMLTag::CreateCopy(Tag);
      ChooseMechanism();
    }
  }
}

// Walks the mechanisms in the server's order. The first PLAIN or DIGEST-MD5 ends the search, while
// NTLM does not: "NTLM, DIGEST-MD5, PLAIN" gives smDigestMD5. With no mechanism chosen,
// TStandardAuth does the log-in.
bool TJabberSession::ChooseMechanism() {
  FAuth.reset();
  FMechanismKind = smNone;
  if (TXMLTag* ms = FFeatures ? FFeatures->GetFirstTag(u"mechanisms") : nullptr) {
    for (TXMLTag* m : *ms->ChildTags()) {
      if (!JabberSameText(m->Name(), u"mechanism")) continue;
      WideString t = Trim(m->GetData());
      if (JabberSameText(t, u"PLAIN")) FMechanismKind = smPlain;
      else if (JabberSameText(t, u"NTLM")) FMechanismKind = smNTLM;
      else if (JabberSameText(t, u"DIGEST-MD5")) FMechanismKind = smDigestMD5;
      else FMechanismKind = smNone;
      if (FMechanismKind == smPlain || FMechanismKind == smDigestMD5) break;
    }
  }
  if (FMechanismKind != smNone) {
    auto a = std::make_shared<TSASLAuth>(this);
    a->MechanismKind = FMechanismKind;
    FAuth = a;
  } else {
    FAuth = std::make_shared<TStandardAuth>(this);
  }
  // The authenticator may be replaced while it reports: hold it.
  std::shared_ptr<IJabberAuth> hold = FAuth;
  // Set before the start, so a result reported from within StartAuthentication is not lost.
  FAuth->SetOnAuthResult([this](IJabberAuth*, int Code) { AuthDone(Code); });
  FAuth->StartAuthentication();
  return true;
}

// The server's own text wins; without one the step is named, as in "resource binding refused by
// the server". On a timeout Reply is not read at all.
void TJabberSession::NoteRequestFailure(const WideString& What, uint8_t Result, TXMLTag* Reply) {
  if (Result == iqTimeout) return SetAuthFailure(WideString(), What + u": no answer from the server");
  WideString condition, text;
  JabberErrorDetails(Reply, condition, text);
  SetAuthFailure(condition, text.empty() ? What + u" refused by the server" : text);
}

void TJabberSession::AuthDone(int Code) {
  if (Code == arAuthenticated) {
    SendStreamHeader();
    // From here on the next feature list leads to BindResource. The report below comes before the
    // resource is bound; StartSession reports again, with 2, at the end.
    FAuthenticated = true;
  }
  ReportAuth(Code);
}

void TJabberSession::BindResource() {
  FreeRequest(FBindRequest);
  auto* iq = new TJabberIQ(this, NewPacketID());
  iq->TypeCode = iqSet;
  iq->SetQueryName(u"bind");
  iq->Namespace = u"urn:ietf:params:xml:ns:xmpp-bind";
  iq->GetQuery()->AddBasicTag(u"resource", FJID.Resource);
  iq->OnResult = [this](TJabberIQ*, uint8_t R, TXMLTag* Reply) {
    // Cleared without a delete: the request has been answered, and a later FreeRequest must not
    // touch it.
    FBindRequest = nullptr;
    if (R == iqResult) return StartSession();
    // Recorded before the report, so the handler can already read the reason.
    NoteRequestFailure(u"resource binding", R, Reply);
    ReportAuth(R == iqTimeout ? 4 : 5);
  };
  // Stored before sending: if the answer came during Send, a later assignment would undo the
  // callback's clearing.
  FBindRequest = iq;
  iq->Send();
}

void TJabberSession::StartSession() {
  FreeRequest(FSessionRequest);
  auto* iq = new TJabberIQ(this, NewPacketID());
  iq->TypeCode = iqSet;
  iq->SetQueryName(u"session");
  iq->Namespace = u"urn:ietf:params:xml:ns:xmpp-session";
  iq->OnResult = [this](TJabberIQ*, uint8_t R, TXMLTag* Reply) {
    FSessionRequest = nullptr;
    if (R == iqResult) SetAuthFailure(WideString(), WideString());
    else NoteRequestFailure(u"session establishment", R, Reply);
    // 2 means the session is ready, 4 that no answer came, 5 that the server refused. BindResource
    // uses the same 4 and 5.
    ReportAuth(R == iqResult ? 2 : R == iqTimeout ? 4 : 5);
  };
  FSessionRequest = iq;
  iq->Send();
}

bool TJabberSession::IsOnline() const { return IsConnected() && FPresType == ptAvailable; }
bool TJabberSession::IsAvailableShow() const { return IsOnline() && (FShow == shNone || FShow == shChat); }
// Invisible is expressed by the show code shDND, so such a session still counts as online but
// fails IsAvailableShow.
bool TJabberSession::IsInvisible() const { return IsOnline() && FShow == shDND; }

void TJabberSession::SetPresence(uint8_t AType, uint8_t AShow, bool WithNickName, int32_t APriority,
                                 const WideString& AStatus) {
  // Without a connection the call is dropped and the stored values stay as they were; SetOwnShow
  // is the way to prepare them beforehand.
  if (!IsConnected()) return;
  FPresType = AType;
  FShow = AShow;
  FStatus = AStatus;
  FPriority = APriority;
  auto* p = new TJabberPres(this);
  p->TypeCode = AType;
  p->ShowCode = AShow;
  p->Status = AStatus;
  p->Priority = APriority;
  if (WithNickName) {
    p->GetNickTag()->NickName = FNickName;
    p->GetNickTag()->FaceID = FFaceID;
  }
  TJabberPres::SendAndFree(p);
  if (auto h = OnPresenceChanged) h(this);
  InfoChanged();
}

// AStatus refers to FStatus itself in this call, so SetPresence must not change FStatus before it
// has read AStatus.
void TJabberSession::ResendPresence(bool WithNickName) { SetPresence(FPresType, FShow, WithNickName, FPriority, FStatus); }

void TJabberSession::SendUnavailable() {
  // Goes through SetPresence, so it also overwrites the stored state: the type becomes
  // ptUnavailable, the show shNone and the status empty. Only the priority survives.
  if (IsConnected()) SetPresence(ptUnavailable, shNone, false, FPriority, WideString());
}

void TJabberSession::PublishVCard(TvCardTemp* VCard) {
  // A newer card replaces a pending request, whose OnVCardPublished call is then never made.
  // Passing null just cancels.
  FreeRequest(FVCardRequest);
  if (!VCard) return;
  // Runs before Element() is read below, so that the request carries the card's current fields.
  VCard->Write();
  auto* iq = new TJabberIQ(this, NewPacketID());
  iq->TypeCode = iqSet;
  iq->SetQueryName(u"vCard");
  iq->Namespace = u"vcard-temp";
  iq->GetQuery()->AssignTag(VCard->Element());
  iq->OnResult = [this](TJabberIQ*, uint8_t R, TXMLTag* Reply) {
    FVCardRequest = nullptr;
    if (auto h = OnVCardPublished) h(R, Reply);
  };
  FVCardRequest = iq;
  iq->Send();
}

// Nickname and face go out twice, in the vCard and at once with the presence; the description
// travels in the vCard alone.
void TJabberSession::OnUserInfoChange() {
  if (!IsConnected()) return;
  TvCardTemp v;
  v.NickName = FNickName;
  v.FaceID = FFaceID;
  v.Description = FDescription;
  PublishVCard(&v);
  ResendPresence(true);
}

void TJabberSession::InfoChanged() {
  if (auto h = OnInfoChanged) h(this);
}

void TJabberSession::SetNickName(const WideString& Value) {
  // An unchanged value raises no event, so a handler that writes the same value back does not
  // loop.
  if (Value == FNickName) return;
  FNickName = Value;
  InfoChanged();
}

void TJabberSession::SetFaceID(int32_t Value) {
  if (Value == FFaceID) return;
  FFaceID = Value;
  InfoChanged();
}

void TJabberSession::SetDescription(const WideString& Value) {
  if (Value == FDescription) return;
  FDescription = Value;
  InfoChanged();
}

void TJabberSession::SetUserName(const WideString& Value) {
  if (Value == FJID.User) return;
  FJID.User = Value;
  // A connected session loads the contact list again at once; otherwise Connect marks it for
  // reloading.
  if (IsConnected()) FRoster->Load();
  InfoChanged();
}

// With FServer "example" this gives "msn.example"; the two below work the same way.
WideString TJabberSession::GetMSNGateway() const { return Format(u"msn.%s", {Utf8ToWide(FServer)}); }
WideString TJabberSession::GetYahooGateway() const { return Format(u"yahoo.%s", {Utf8ToWide(FServer)}); }
WideString TJabberSession::GetConferenceService() const { return Format(u"conference.%s", {Utf8ToWide(FServer)}); }

// Addressed to the gateway alone: the stored presence is untouched and OnPresenceChanged stays
// silent.
void TJabberSession::GatewayPresence(const WideString& Gateway, bool On) {
  if (!IsConnected()) return;
  auto* p = new TJabberPres(this);
  p->To = TJabberID::FromString(Gateway);
  p->SetAvailable(On);
  TJabberPres::SendAndFree(p);
}

void TJabberSession::SendMSNPresence(bool On) { GatewayPresence(GetMSNGateway(), On); }
void TJabberSession::SendYahooPresence(bool On) { GatewayPresence(GetYahooGateway(), On); }

WideString TJabberSession::EscapeGatewayUser(const WideString& Address, const WideString& Gateway) {
  return StringReplace(Address, u"@", u"%", rfReplaceAll) + u"@" + Gateway;
}
