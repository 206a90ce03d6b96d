// The client session: authentication, stream restart, resource binding and
// session establishment, the own presence and vCard, the service's gateways.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "JabberCore/JabberAuth.h"
#include "JabberCore/JabberCustomSession.h"
#include "JabberCore/JabberPacket.h"

class TJabberRoster;

class TJabberSession : public TCustomSession {
public:
  TJabberSession();
  ~TJabberSession() override;

  void Connect() override;
  void Disconnect() override;
  void HandleStanza(TXMLTag* Tag) override;
  void SetServer(const AnsiString& Name) override;
  TJabberID OwnJID() const override { return FJID; }

  bool IsOnline() const;
  bool IsAvailableShow() const;
  bool IsInvisible() const;
  void SetPresence(uint8_t AType, uint8_t AShow, bool WithNickName, int32_t APriority, const WideString& AStatus);
  void ResendPresence(bool WithNickName);
  // The show code and status text the next presence carries; nothing is
  // sent (used before the session connects).
  void SetOwnShow(uint8_t AShow, const WideString& AStatus) {
    FShow = AShow;
    FStatus = AStatus;
  }
  void SendUnavailable();
  void PublishVCard(TvCardTemp* VCard);

  void SetNickName(const WideString& Value);
  void SetFaceID(int32_t Value);
  void SetDescription(const WideString& Value);
  void SetUserName(const WideString& Value);
  // Stores the value only. A resource already bound is not bound again, and OnInfoChanged is not
  // raised, unlike in SetUserName.
  void SetResource(const WideString& Value) { FJID.Resource = Value; }
  void SetPassword(const WideString& Value) { FPassword = Value; }
  const WideString& GetUserName() const { return FJID.User; }
  const WideString& GetResource() const { return FJID.Resource; }
  const WideString& NickName() const { return FNickName; }
  int32_t FaceID() const { return FFaceID; }
  const WideString& Description() const { return FDescription; }
  const WideString& Password() const { return FPassword; }
  const WideString& StreamID() const { return FStreamID; }
  // Turns true when the authenticator succeeds, which is before the resource is bound and the
  // session established. It does not mean that the log-in is complete.
  bool Authenticated() const { return FAuthenticated; }
  uint8_t MechanismKind() const { return FMechanismKind; }
  uint8_t OwnShow() const { return FShow; }
  uint8_t OwnPresenceType() const { return FPresType; }
  int32_t Priority() const { return FPriority; }
  const WideString& StatusText() const { return FStatus; }
  // Owned by the session and created in its constructor, so it can be used before any connection.
  TJabberRoster* Roster() const { return FRoster.get(); }
  // The list that arrived before the log-in, or null if none has come yet. The list after the
  // stream restart is not stored, and a new log-in replaces the object, so the pointer should not
  // be kept.
  TXMLTag* Features() const { return FFeatures.get(); }
  // Null before the first log-in. Each choice of mechanism replaces the authenticator, so fetch it
  // anew rather than storing it.
  IJabberAuth* Authenticator() const { return FAuth.get(); }
  // Why the last log-in was refused, readable once OnAuthResult has reported
  // the failure: the server's condition ("not-authorized") and its text
  // ("Invalid username or password"), or, for a failure found here, an empty
  // condition and our own text.  Both empty after a success.
  const WideString& AuthFailureCondition() const { return FAuthFailureCondition; }
  const WideString& AuthFailureText() const { return FAuthFailureText; }
  void SetAuthFailure(const WideString& Condition, const WideString& Text);

  WideString GetMSNGateway() const;
  WideString GetYahooGateway() const;
  WideString GetConferenceService() const;
  void SendMSNPresence(bool On);
  void SendYahooPresence(bool On);
  static WideString EscapeGatewayUser(const WideString& Address, const WideString& Gateway);

  // May be called more than once per log-in: the authenticator's codes pass through, then binding
  // and session establishment add 2 for ready, 4 for no answer or 5 for refused.
  std::function<void(TJabberSession*, int)> OnAuthResult;
  std::function<void(TJabberSession*)> OnPresenceChanged;
  // Raised by the profile setters when a value really changes, and also after each own presence
  // sent, following OnPresenceChanged.
  std::function<void(TJabberSession*)> OnInfoChanged;
  std::function<void(uint8_t, TXMLTag*)> OnVCardPublished;

private:
  bool ChooseMechanism();
  void AuthDone(int Code);
  void BindResource();
  void StartSession();
  void OnUserInfoChange();
  // By reference, because the field itself must become null before the request is deleted.
  void FreeRequest(TJabberIQ*& Request);
  void GatewayPresence(const WideString& Gateway, bool On);
  void InfoChanged();
  void ReportAuth(int Code);
  void NoteRequestFailure(const WideString& What, uint8_t Result, TXMLTag* Reply);

  std::unique_ptr<TJabberRoster> FRoster;
  WideString FPassword;
  WideString FStreamID;
  TJabberID FJID;
  // Shared so that ChooseMechanism can hold a second reference while the authenticator runs; a
  // report may lead to this field being replaced.
  std::shared_ptr<IJabberAuth> FAuth;
  int32_t FRosterListener = -1;
  int32_t FUserInfoListener = -1;
  WideString FNickName;
  // In these three fields a non-null pointer means an answer is still awaited. At most one request
  // of each kind is pending.
  TJabberIQ* FVCardRequest = nullptr;
  TJabberIQ* FBindRequest = nullptr;
  TJabberIQ* FSessionRequest = nullptr;
  int32_t FFaceID = 0;
  // Show, type, priority and status together are what ResendPresence sends again. Change them
  // through SetPresence once connected, so that they match what was last sent.
  uint8_t FShow = 0;
  uint8_t FPresType = 0;
  int32_t FPriority = 0;
  WideString FStatus;
  WideString FDescription;
  std::unique_ptr<TXMLTag> FFeatures;
  // Decides what a feature list leads to: choosing a mechanism while false, binding the resource
  // while true. Connect and Disconnect must reset it.
  bool FAuthenticated = false;
  uint8_t FMechanismKind = 0;
  WideString FAuthFailureCondition;
  WideString FAuthFailureText;
};
