// Packets over an element: iq requests with their reply, time-out and cancel,
// messages, and the extension elements inside them.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "JabberCore/JabberID.h"
#include "Pub/XMLTag.h"
#include "Pub/ZNClasses.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/DateUtils.h"

class TCustomSession;

// Namespaces of the extensions.
extern const WideString NS_NICK;
extern const WideString NS_MUC;
extern const WideString NS_MUC_USER;

// ---- date-time ---------------------------------------------------------------

// "yyyyMMddThh:nn:ss", as given (no zone conversion).
WideString FormatJabberDateTime(TDateTime DT);
// The legacy form (shorter than 18 characters) or the XEP-0082 form, read as
// UTC (or at the offset it names) and returned in local time; Default for an
// empty or invalid text.
TDateTime ParseJabberDateTime(const WideString& Text, TDateTime Default);
// "-1", "true", "yes" and non-zero numbers are true; "0", "false", "no" false.
bool JabberTextToBool(const WideString& Text, bool Default);

// ---- extensions ----------------------------------------------------------------

// An object bound to one element inside a packet; Read at creation, Write
// just before the packet is sent.
class TJabberExtension : public TObject {
public:
  explicit TJabberExtension(TXMLTag* ATag) : FTag(ATag) {}
  TXMLTag* Tag() const { return FTag; }
  virtual void Read() {}
  virtual void Write() {}

protected:
  TXMLTag* FTag;
};

// The child of Parent named Name in Namespace (found by the packet query or
// added).
TXMLTag* FindOrAddExtension(TXMLTag* Parent, const WideString& Name, const WideString& Namespace);
TXMLTag* FindExtension(TXMLTag* Parent, const WideString& Name, const WideString& Namespace);

class TNickTag : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  void Read() override;
  void Write() override;
  WideString NickName;
  int32_t FaceID = 0;
};

class TJabberXDelay : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  void Read() override;
  void Write() override;
  TJabberID From;
  TDateTime Stamp = 0;
};

class TJabberXConference : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  void Read() override;
  void Write() override;
  TJabberID Room;
};

class TJabberXMucHistory : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  void Read() override;
  void Write() override;
  int32_t Seconds = 0, MaxChars = 0, MaxStanzas = 0;
  TDateTime Since = 0;
};

class TJabberXMuc : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  void Read() override;
  void Write() override;
  TJabberXMucHistory* GetHistory();
  WideString Password;

private:
  std::unique_ptr<TJabberXMucHistory> FHistory;
};

enum : uint8_t { affNone = 0, affOutcast, affMember, affAdmin, affOwner };
enum : uint8_t { roleNone = 0, roleVisitor, roleParticipant, roleModerator };
uint8_t AffiliationCode(const WideString& Text);
WideString AffiliationText(uint8_t Code);
uint8_t RoleCode(const WideString& Text);
WideString RoleText(uint8_t Code);

class TJabberXMucUserItem : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  void Read() override;
  void Write() override;
  uint8_t Affiliation = affNone, Role = roleNone;
  TJabberID JID, Actor;
  WideString Nick, Reason;
};

// Invitations, declines and requests share reason, from and to.
class TJabberXMucUserInvite : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  void Read() override;
  void Write() override;
  TJabberID To, From;
  WideString Reason;
  bool Continue = false;
};
class TJabberXMucUserDecline : public TJabberXMucUserInvite {
public:
  using TJabberXMucUserInvite::TJabberXMucUserInvite;
};
class TJabberXMucRequest : public TJabberXMucUserInvite {
public:
  using TJabberXMucUserInvite::TJabberXMucUserInvite;
};

class TJabberXMucDestroy : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  void Read() override;
  void Write() override;
  WideString Reason;
  TJabberID AlternateRoom;
};

class TJabberXMucAccept : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  void Read() override;
  void Write() override;
  TJabberID JID;
};

class TJabberXMucUser : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  ~TJabberXMucUser() override;
  void Read() override;
  void Write() override;
  TJabberXMucUserInvite* AddInvite();
  int InviteCount() const { return static_cast<int>(FInvites.size()); }
  TJabberXMucUserInvite* GetInvite(int Index) const { return FInvites[static_cast<size_t>(Index)].get(); }
  TJabberXMucUserItem* GetItem();
  TJabberXMucUserDecline* GetDecline();
  TJabberXMucDestroy* GetDestroy();
  TJabberXMucAccept* GetAccept();
  TJabberXMucRequest* GetRequest();
  bool HasItem() const { return FItem != nullptr; }
  int32_t StatusCode = 0;
  WideString Reason, Password;

private:
  std::vector<std::unique_ptr<TJabberXMucUserInvite>> FInvites;
  std::unique_ptr<TJabberXMucUserItem> FItem;
  std::unique_ptr<TJabberXMucUserDecline> FDecline;
  std::unique_ptr<TJabberXMucDestroy> FDestroy;
  std::unique_ptr<TJabberXMucAccept> FAccept;
  std::unique_ptr<TJabberXMucRequest> FRequest;
};

// The service's message format.
class TLumaportXFormat : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  void Read() override;
  void Write() override;
  WideString FontName;
  int32_t FontSize = 9;
  bool Italic = false, Bold = false, Underline = false, StrikeOut = false;
  bool AutoReply = false, Emoticons = false;
  uint32_t FontColor = 0;
  uint8_t FontCharset = 0;
};

// ---- packets -------------------------------------------------------------------

class TJabberPacket : public TObject {
public:
  TJabberPacket(TCustomSession* ASession, const WideString& ElementName, const WideString& AID);
  // A deep copy of a received element; no session.
  explicit TJabberPacket(const TXMLTag* Received);
  ~TJabberPacket() override;
  TXMLTag* Element() const { return FElement.get(); }
  TCustomSession* Session() const { return FSession; }
  virtual void Send();
  TNickTag* GetNickTag();
  bool HasNickTag() const { return FNick != nullptr; }

  TJabberID To;
  TJabberID From;
  WideString ID;
  WideString Namespace;

protected:
  // Writes "to" and "from" for JIDs that have a domain.
  void WriteAddresses(bool WithFrom);
  std::unique_ptr<TXMLTag> FElement;
  std::unique_ptr<TNickTag> FNick;
  TCustomSession* FSession = nullptr;
};

enum : uint8_t { iqError = 0, iqResult = 1, iqGet = 2, iqSet = 3, iqTimeout = 4, iqCancel = 5 };
uint8_t IQTypeCode(const WideString& Text);
WideString IQTypeText(uint8_t Code);

// The numeric code of an "error" child: its "code" attribute, or the legacy
// code of its defined condition (XEP-0086) when the server sends none; 0
// when neither is there.
int32_t JabberErrorCode(const TXMLTag* Stanza);
// The defined condition (the name of the first child element other than
// "text") and the "text" child of Container: an "error" element, or a SASL
// "failure".  A legacy error without children gives its own text.
void JabberConditionOf(const TXMLTag* Container, WideString& Condition, WideString& Text);
// The same for the "error" child of a stanza; both empty when it has none.
void JabberErrorDetails(const TXMLTag* Stanza, WideString& Condition, WideString& Text);

class TJabberIQ;
using TIQResultEvent = std::function<void(TJabberIQ* Sender, uint8_t Result, TXMLTag* Reply)>;

class TJabberIQ : public TJabberPacket {
public:
  TJabberIQ(TCustomSession* ASession, const WideString& AID);
  explicit TJabberIQ(const TXMLTag* Received);
  ~TJabberIQ() override;
  TXMLTag* GetQuery();
  // Names the child element (default "query").
  void SetQueryName(const WideString& Name);
  // Hands the request to itself: it frees itself after calling OnResult once
  // (also when it could not be sent).
  void Send() override;
  uint8_t TypeCode = iqGet;
  TIQResultEvent OnResult;
  uint32_t Timeout = 20;  // seconds of connected time
  uint32_t Elapsed() const { return FElapsed; }
  bool Pending() const { return FReplyListener >= 0; }

private:
  void Finish(uint8_t Code, TXMLTag* Reply);
  void Tick();
  bool ReplyFromPeer(const TXMLTag* Reply) const;
  void Unregister();
  TXMLTag* FQuery = nullptr;
  WideString FQueryName = u"query";
  int32_t FDisconnectListener = -1;
  int32_t FReplyListener = -1;
  std::unique_ptr<TWndLessTimer> FTimer;
  uint32_t FElapsed = 0;
};

enum : uint8_t { mtNormal = 0, mtChat = 1, mtGroupChat = 2, mtHeadline = 3, mtError = 4 };
uint8_t MessageTypeCode(const WideString& Text);
WideString MessageTypeText(uint8_t Code);

class TJabberMsg : public TJabberPacket {
public:
  explicit TJabberMsg(TCustomSession* ASession);
  explicit TJabberMsg(const TXMLTag* Received);
  ~TJabberMsg() override;
  // Writes and sends when connected; frees the message in every case.
  static void SendAndFree(TJabberMsg* Msg);
  void Send() override;
  TLumaportXFormat* GetFormat();
  TJabberXDelay* GetDelay();
  TJabberXMucUser* GetMucUser();
  TJabberXConference* GetConference();
  bool HasFormat() const { return FFormat != nullptr; }
  bool HasMucUser() const { return FMucUser != nullptr; }
  bool HasConference() const { return FConference != nullptr; }
  bool HasDelay() const { return FHasDelay; }
  bool IsWith(const TJabberID& JID) const;

  WideString Body, Thread, Subject;
  int32_t ErrorCode = 0;
  uint8_t Direction = 0;  // 0 built to send, 1 received
  uint8_t TypeCode = mtNormal;

private:
  std::unique_ptr<TLumaportXFormat> FFormat;
  std::unique_ptr<TJabberXDelay> FDelay;
  std::unique_ptr<TJabberXMucUser> FMucUser;
  std::unique_ptr<TJabberXConference> FConference;
  bool FHasDelay = false;
};

// The own vCard.
class TvCardTemp : public TObject {
public:
  explicit TvCardTemp(const TXMLTag* Source = nullptr);
  TXMLTag* Element() const { return FElement.get(); }
  void Read();
  void Write();
  WideString Email, NickName, Description, GivenName;
  int32_t FaceID = 0;

private:
  std::unique_ptr<TXMLTag> FElement;
};
