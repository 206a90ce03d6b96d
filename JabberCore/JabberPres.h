// Presence packets and the presence database that follows every received
// presence and turns it into the "/presence/..." events of the bus.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "JabberCore/JabberPacket.h"

enum : uint8_t {
  ptUnavailable = 0,
  ptAvailable = 1,
  ptProbe = 2,
  ptSubscribe = 3,
  ptSubscribed = 4,
  ptUnsubscribe = 5,
  ptUnsubscribed = 6,
  ptError = 7,
};
enum : uint8_t { shNone = 0, shChat = 1, shAway = 2, shXA = 3, shDND = 4 };

uint8_t PresenceTypeCode(const WideString& Text);
WideString PresenceTypeText(uint8_t Code);  // empty for available
uint8_t ShowCode(const WideString& Text);
WideString ShowText(uint8_t Code);          // empty for none

// The service's presence extension: the sender's face and a free text.
class TLumaportXAdditional : public TJabberExtension {
public:
  using TJabberExtension::TJabberExtension;
  void Read() override;
  void Write() override;
  WideString Additional;
  int32_t FaceID = 0;
};

class TJabberPres : public TJabberPacket {
public:
  explicit TJabberPres(TCustomSession* ASession);
  explicit TJabberPres(const TXMLTag* Received);
  ~TJabberPres() override;
  // Writes and sends (dropped when not connected), then frees the presence.
  static void SendAndFree(TJabberPres* Pres);
  void Send() override;
  bool IsAvailable() const { return TypeCode == ptAvailable; }
  void SetAvailable(bool Value) { TypeCode = Value ? ptAvailable : ptUnavailable; }
  void SetShow(uint8_t Code) { ShowCode = Code; }
  TLumaportXAdditional* GetAdditional();
  TJabberXMuc* GetMuc();
  TJabberXMucUser* GetMucUser();
  bool HasAdditional() const { return FAdditional != nullptr; }
  bool HasMucUser() const { return FMucUser != nullptr; }

  uint8_t ShowCode = shNone;
  uint8_t TypeCode = ptAvailable;
  WideString Status;
  int32_t Priority = 0;
  int32_t ErrorCode = 0;

private:
  std::unique_ptr<TLumaportXAdditional> FAdditional;
  std::unique_ptr<TJabberXMucUser> FMucUser;
  std::unique_ptr<TJabberXMuc> FMuc;
};

// A contact's resources, highest priority first.
struct TJabberResourceList {
  std::vector<std::pair<WideString, std::unique_ptr<TJabberPres>>> Items;
};

class TJabberFTDB : public TObject {
public:
  explicit TJabberFTDB(TCustomSession* ASession);
  ~TJabberFTDB() override;
  void Clear();
  // The bare JID compared in lower case.
  TJabberResourceList* FindContact(const WideString& BareJID) const;
  TJabberPres* FindResource(const WideString& BareJID, const WideString& Resource) const;
  // That resource's presence, or the first one when Resource is empty.
  TJabberPres* FindPresence(const WideString& BareJID, const WideString& Resource) const;
  int Count() const { return static_cast<int>(FContacts.size()); }
  void Callback(const WideString& Event, TXMLTag* Node);

private:
  TCustomSession* FSession;
  int32_t FListener = -1;
  std::map<WideString, std::unique_ptr<TJabberResourceList>> FContacts;
};
