// The chat controller of a login: every incoming message becomes history, a
// window call, a queued alert or an automatic reply; it keeps the open chat
// windows, the group-chat rooms, the unread queue and the message store, and
// answers the "sendmsg" command and the club invitation and request flows.
#pragma once
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "JabberCore/JabberGroupChat.h"
#include "JabberCore/JabberPacket.h"
#include "Pub/HttpGet.h"
#include "im/ChatWindow.h"
#include "im/MsgStore.h"

class TJabberSession;
class TJabberItem;
class TChatController;
struct IWebCmdCaller;

struct TMsgRecord {
  uint8_t Kind = 0;  // 0 chat message
  std::unique_ptr<TJabberMsg> Msg;
};

class TMsgQueue : public TObject {
public:
  explicit TMsgQueue(TChatController* AController) : FController(AController) {}
  void Push(std::unique_ptr<TMsgRecord> Rec) { FItems.push_back(std::move(Rec)); }
  std::unique_ptr<TMsgRecord> Pop();
  TMsgRecord* Peek() const { return FItems.empty() ? nullptr : FItems.front().get(); }
  int Count() const { return static_cast<int>(FItems.size()); }
  void Clear() { FItems.clear(); }
  // Offers every record of the partner (all when Partner has no domain) to
  // the windows; once one was shown, the rest are offered without making
  // windows.  What was not shown goes back in its order, and the tray is
  // alerted again for the oldest.
  void ShowPending(const TJabberID& Partner, bool Create, bool Alert);

private:
  TChatController* FController;
  std::deque<std::unique_ptr<TMsgRecord>> FItems;
};

class TChatFormList : public TObject {
public:
  explicit TChatFormList(TChatController* AController) : FController(AController) {}
  IChatWindow* CreateChat(const WideString& ThreadKey, const TJabberID& Partner, const WideString& Nick);
  IChatWindow* FindByThread(const WideString& Key) const;
  IChatWindow* FindByPartner(const TJabberID& JID) const;
  IChatWindow* FindOrCreate(const TJabberID& JID, const WideString& Nick, bool Create);
  IChatWindow* FindForMessage(TJabberMsg* Msg, bool Create);
  IChatWindow* FindForAccount(const WideString& Account, bool Create);
  void Remove(IChatWindow* Window);
  int Count() const { return static_cast<int>(FItems.size()); }
  // The key a window gets when none is given: MD5 of partner, NUL, now.
  static WideString NewThreadKey(const TJabberID& Partner);

private:
  TChatController* FController;
  std::vector<std::pair<WideString, IChatWindow*>> FItems;  // sorted by key, case ignored
};

class TGroupChatRoomList : public TObject {
public:
  explicit TGroupChatRoomList(TJabberSession* ASession) : FSession(ASession) {}
  TGroupChatRoom* CreateRoom(const TJabberID& JID, bool CreatedByMe);
  TGroupChatRoom* Find(const TJabberID& JID) const;
  void Remove(TGroupChatRoom* Room);
  int Count() const { return static_cast<int>(FItems.size()); }

private:
  TJabberSession* FSession;
  std::vector<std::unique_ptr<TGroupChatRoom>> FItems;
};

class TChatController : public TObject {
public:
  explicit TChatController(TJabberSession* ASession);
  ~TChatController() override;
  void SetSession(TJabberSession* ASession);
  // Registers "sendmsg"; the main window calls it once.
  void RegisterWebCommands();
  TMsgStore* GetMsgStore();
  // Stores the message; Held may name the window's store session (taken
  // here when empty).
  void SaveMessage(ComPtr<TMsgSession>* Held, TJabberMsg* Msg, bool Commit, bool Outgoing);
  bool DisplayMessage(TJabberMsg* Msg, bool Create, bool Alert);
  IChatWindow* OpenGroupChat(const TJabberID& Room, bool CreatedByMe);
  void SendAccept(const TJabberID& To, const WideString& Room);
  void SendDecline(const TJabberID& To, const WideString& Reason);
  void JoinClub(const TJabberID& Room, const WideString& Account);
  WideString LookupNickname(const TJabberID& JID) const;
  void AlertUnread(TMsgRecord* Rec, TJabberItem* Item, bool FromQueue);
  void HandleMessage(TXMLTag* Node);

  TJabberSession* Session() const { return FSession; }
  TChatFormList* Windows() const { return FWindows.get(); }
  TGroupChatRoomList* Rooms() const { return FRooms.get(); }
  TMsgQueue* Queue() const { return FQueue.get(); }

  // The service's web API ("http://host:port"), [Server] ApiHost of the
  // product ini file unless set.
  AnsiString ApiHost;
  // The request facade for the club join (the program's own unless set).
  THttpGet* HttpGet = nullptr;

private:
  void HandleBodyless(TJabberMsg* Msg, std::unique_ptr<TJabberMsg>& Owned);
  void CheckAutoReply(TJabberMsg* Msg);
  void PlayMessageSound();
  int32_t HandleSendMsgCommand(IWebCmdCaller* Caller, bool& Handled);
  void ClubJoined(uint8_t Status, TXMLTag* Reply);
  TJabberItem* RosterItem(const TJabberID& JID) const;

  TJabberSession* FSession = nullptr;
  int32_t FListener = 0;
  std::unique_ptr<TChatFormList> FWindows;
  std::unique_ptr<TMsgStore> FStore;
  std::unique_ptr<TMsgQueue> FQueue;
  std::unique_ptr<TGroupChatRoomList> FRooms;
  std::unique_ptr<THttpGet> FOwnHttpGet;
};

extern TChatController* ChatController;
