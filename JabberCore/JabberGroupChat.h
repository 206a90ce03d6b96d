// Group chat (a discussion): a multi-user chat room that the user joins or
// creates, configures when new, and follows through its occupants' presence.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "JabberCore/JabberPres.h"

class TJabberSession;
class TGroupChatRoom;
class TGroupChatMemberList;

extern const WideString NS_MUC_OWNER;
extern const WideString NS_MUC_ADMIN;

class TGroupChatMember : public TObject {
public:
  TGroupChatMember(TGroupChatMemberList* AList, const TJabberID& AJID);
  ~TGroupChatMember() override;
  // Asks the room to remove the occupant (a moderator's right).
  void Kick(const WideString& Reason);
  // Only for the own member: a presence to the room under the new nick.
  void ChangeNick(const WideString& NewNick);
  WideString DisplayName() const;
  WideString ListText() const;
  void WriteMemberXML(TXMLTag* Tag) const;
  void ReadMemberXML(const TXMLTag* Tag);
  bool Matches(const TJabberID& JID) const;
  TGroupChatMemberList* List() const { return FList; }
  bool KickPending() const { return FPending != nullptr; }

  WideString Nick;
  TJabberID MemberJID;
  bool Available = false;
  int32_t FaceID = 0;
  bool IsMe = false;
  uint8_t Role = roleNone;
  uint8_t Affiliation = affNone;
  bool Joined = false;
  TJabberID RealJID;

private:
  TGroupChatMemberList* FList;
  TJabberIQ* FPending = nullptr;
};

class TGroupChatMemberList : public TObject {
public:
  explicit TGroupChatMemberList(TGroupChatRoom* ARoom) : FRoom(ARoom) {}
  TGroupChatRoom* Room() const { return FRoom; }
  TGroupChatMember* Find(const TJabberID& JID) const;
  int IndexOf(const TJabberID& JID) const;
  // Adds a member for the JID (marked as the user when it is the own JID).
  TGroupChatMember* NewMember(const TJabberID& JID);
  void Add(std::unique_ptr<TGroupChatMember> Member);
  void Remove(TGroupChatMember* Member);
  int Count() const { return static_cast<int>(FItems.size()); }
  TGroupChatMember* Get(int I) const { return FItems[static_cast<size_t>(I)].get(); }
  int AvailableJoinedCount() const;
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  TGroupChatRoom* FRoom;
  std::vector<std::unique_ptr<TGroupChatMember>> FItems;
};

using TMemberChangedEvent =
    std::function<void(const WideString& Event, TJabberPres* Pres, TGroupChatMember* Member)>;

class TGroupChatRoom : public TObject {
public:
  // Registers the presence listener and joins.
  TGroupChatRoom(TJabberSession* ASession, bool ACreatedHere, const TJabberID& ARoom);
  ~TGroupChatRoom() override;

  void Join(const WideString& Nick = WideString());
  void Configure();
  void DestroyRoom(const WideString& Reason);
  void Invite(const WideString& Reason, bool Continue);
  void SetSubject(const WideString& Text);
  void Leave(const WideString& Reason, const WideString& Status);

  TJabberSession* Session() const { return FSession; }
  TGroupChatMemberList* Members() const { return FMembers.get(); }
  const TJabberID& RoomJID() const { return FRoomJID; }
  bool Configured() const { return FConfigured; }
  bool CreatedHere() const { return FCreatedHere; }
  const WideString& Subject() const { return FSubject; }
  TGroupChatMember* OwnMember() const { return FOwnMember; }
  TMemberChangedEvent OnMemberChanged;

private:
  friend class TGroupChatMemberList;
  void PresenceEvent(const WideString& Event, TJabberPres* Pres);
  void FreeRequest();
  TJabberSession* FSession;
  std::unique_ptr<TGroupChatMemberList> FMembers;
  TJabberID FRoomJID;
  int32_t FPresenceListener = -1;
  TJabberIQ* FRequest = nullptr;
  bool FConfigured = false;
  bool FCreatedHere;
  WideString FSubject;
  TGroupChatMember* FOwnMember = nullptr;
  bool FRejoined = false;
};
