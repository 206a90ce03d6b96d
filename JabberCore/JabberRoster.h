// The contact list as the chat server keeps it (jabber:iq:roster): contacts in
// named groups, each with its subscription, nickname, face, vCard and
// presence.  Changes are announced on the "/roster" branch of the bus.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "JabberCore/JabberID.h"
#include "JabberCore/JabberPacket.h"
#include "platform/rtl/Classes.h"

class TJabberSession;
class TJabberRoster;
class TJabberGroup;
class TJabberPres;

class TJabberNodeItem : public TObject {
public:
  virtual WideString GetText(int Kind) const = 0;
};

class TJabberItem : public TJabberNodeItem {
public:
  TJabberItem(TJabberRoster* ARoster, TXMLTag* Element);
  ~TJabberItem() override;
  void Read(TXMLTag* Element);
  void Probe();
  void RequestVCard();
  void Remove();
  void SendRosterSet();
  void WriteRosterItem(TXMLTag* Item) const;
  void WriteContactXML(TXMLTag* Element) const;
  WideString GetText(int Kind) const override;
  bool IsOnline() const;
  bool IsSubscribedTo() const;
  bool IsSubscribedFrom() const;
  // Null until the item has been put into a group. The item does not own its group; the group owns
  // the item.
  TJabberGroup* Group() const { return FGroup; }
  // Borrowed pointer, null while no card is held. The item keeps ownership, so the pointer must
  // not be deleted or kept beyond the item's life.
  TvCardTemp* VCard() const { return FVCard.get(); }

  WideString Subscription;
  WideString Name;
  TJabberID JID;
  WideString Ask;
  // A separate string from the group's own Name. Assigning it moves nothing: the item stays in the
  // FItems of its current group until the roster places or moves it.
  WideString GroupName;
  bool IsMe = false;
  WideString StatusText;
  uint8_t PresenceType = 0;
  uint8_t Show = 0;
  int32_t FaceID = 0;
  uint8_t TransportKind = 0;  // 0 ordinary, 1 MSN, 2 Yahoo
  int32_t ReadCount = 0;
  bool HasPresence = false;
  std::function<void(uint8_t, TXMLTag*)> OnVCard;

private:
  // FGroup is private and has no setter, so these two friends are the only outside code that can
  // keep it in step with the list that really holds the item.
  friend class TJabberGroup;
  friend class TJabberRoster;
  void VCardArrived(uint8_t Result, TXMLTag* Reply);
  TJabberRoster* FRoster;
  TJabberGroup* FGroup = nullptr;
  TJabberIQ* FRosterChange = nullptr;
  TJabberIQ* FVCardRequest = nullptr;
  std::unique_ptr<TvCardTemp> FVCard;
};

class TJabberGroup : public TObject {
public:
  TJabberGroup(TJabberRoster* ARoster, const WideString& AName) : Name(AName), FRoster(ARoster) {}
  // Public and plain: writing it renames the group object only, and each item's GroupName keeps
  // the old text.
  WideString Name;
  int Count() const { return static_cast<int>(FItems.size()); }
  TJabberItem* GetItem(int I) const { return FItems[static_cast<size_t>(I)].get(); }
  void AddItem(std::unique_ptr<TJabberItem> Item);
  // Ownership passes to the caller. Ignoring the returned pointer destroys the item on the spot,
  // so a move between groups has to hand it on to AddItem.
  std::unique_ptr<TJabberItem> ExtractItem(TJabberItem* Item);
  std::unique_ptr<TXMLTag> GroupXML() const;
  void RequestVCards();

private:
  TJabberRoster* FRoster;
  // Items live on the heap, so growing this vector moves only the smart pointers. Raw TJabberItem
  // pointers stay valid until their item is destroyed.
  std::vector<std::unique_ptr<TJabberItem>> FItems;
};

class TJabberGroupList : public TObject {
public:
  explicit TJabberGroupList(TJabberRoster* ARoster) : FRoster(ARoster) {}
  TJabberItem* FindItem(const TJabberID& JID) const;
  TJabberItem* FindItemByUser(const WideString& User) const;
  // The item whose bare address is JID's, letter case ignored; a gateway
  // (no user part) matches only itself, never its contacts.
  TJabberItem* FindBareItem(const TJabberID& JID) const;
  TJabberGroup* FindGroup(const WideString& Name) const;
  int IndexOfGroup(const WideString& Name) const;
  TJabberGroup* NewGroup(const WideString& Name);
  bool IsGroupEmpty(const WideString& Name) const;
  int Count() const { return static_cast<int>(FGroups.size()); }
  TJabberGroup* GetGroup(int I) const { return FGroups[static_cast<size_t>(I)].get(); }
  // Destroys the groups and, through them, their items. Raw group and item pointers taken earlier
  // dangle afterwards, so anything that remembers one must be reset along with this call.
  void Clear() { FGroups.clear(); }

private:
  TJabberRoster* FRoster;
  std::vector<std::unique_ptr<TJabberGroup>> FGroups;
};

class TJabberRoster : public TObject {
public:
  explicit TJabberRoster(TJabberSession* ASession);
  ~TJabberRoster() override;
  void SetSession(TJabberSession* ASession);
  TJabberSession* Session() const { return FSession; }
  void Load();
  // Only sets the flag; nothing is requested from the server here. The session calls it before a
  // new connection and again when it disconnects, because a list from an earlier connection may be
  // out of date.
  void MarkForReload() { FNeedsReload = true; }
  bool NeedsReload() const { return FNeedsReload; }
  bool Loading() const { return FLoading; }
  void RemoveContact(const WideString& JID);
  bool IsSubscribedTo(const TJabberID& JID) const;
  bool IsSubscribedFrom(const TJabberID& JID) const;
  void ListGroups(TWideStringList* List) const;
  void ListContacts(TWideStringList* List, int Kind) const;
  WideString GetDisplayName(const TJabberID& JID) const;
  std::unique_ptr<TXMLTag> BuildRosterXML(bool WithOwnItem) const;
  TJabberGroupList* Groups() const { return FGroups.get(); }
  TJabberItem* OwnItem() const { return FOwnItem; }
  int VCardPublishCount = 0;

private:
  friend class TJabberItem;
  void Clear();
  void RosterArrived(uint8_t Result, TXMLTag* Reply);
  void RosterPush(TXMLTag* Node);
  void PresenceEvent(const WideString& Event, TJabberPres* Pres);
  void ProbeAll();
  // Puts the item into the group of its group name (creating the group).
  void PlaceItem(std::unique_ptr<TJabberItem> Item);
  void MoveItem(TJabberItem* Item, const WideString& NewGroup);
  void Fire(const WideString& Event, TXMLTag* Node, TJabberItem* Item);

  TJabberSession* FSession = nullptr;
  std::unique_ptr<TJabberGroupList> FGroups;
  // A plain pointer that owns nothing. It must be cleared whenever the item it points to is
  // destroyed.
  TJabberItem* FOwnItem = nullptr;
  int32_t FPushListener = -1;
  int32_t FPresenceListener = -1;
  // Starts true, so a roster that was never loaded already reports that it needs loading.
  bool FNeedsReload = true;
  bool FLoading = false;
  TJabberIQ* FRequest = nullptr;
};
