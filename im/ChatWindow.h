// What the chat controller asks of a chat window.  The chat-window unit
// implements it and sets the factory; without a factory the controller
// still stores, queues, alerts and answers, and shows nothing.
#pragma once
#include <cstdint>
#include <functional>

#include "JabberCore/JabberID.h"
#include "im/MsgStore.h"

class TJabberMsg;
class TJabberSession;
class TGroupChatRoom;
class TChatController;

class IChatWindow {
public:
  virtual ~IChatWindow() = default;
  virtual const TJabberID& Partner() const = 0;
  virtual void SetPartner(const TJabberID& JID) = 0;
  // The key its outgoing messages carry as their thread.
  virtual const WideString& ThreadKey() const = 0;
  virtual void SetThreadKey(const WideString& Key) = 0;
  virtual void SetSession(TJabberSession* Session) = 0;
  virtual void SetDisplayName(const WideString& Name) = 0;
  virtual void SetContactNick(const WideString& Nick) = 0;
  virtual void SetStatusText(const WideString& Text) = 0;
  virtual bool IsVisible() const = 0;
  virtual void AddMessage(TJabberMsg* Msg, bool FromHistory) = 0;
  virtual void SendText(const WideString& Text, bool AutoReply) = 0;
  // 1: restore when minimized, show and bring to the foreground; 2: flash
  // the caption when the window is not active.
  virtual void ShowChat(int Manner) = 0;
  // 0 normal, 1 chat, 2 group chat.
  virtual void SetMode(uint8_t Mode) = 0;
  virtual uint8_t Mode() const = 0;
  virtual void SetRoom(TGroupChatRoom* Room) = 0;
  virtual TGroupChatRoom* Room() const = 0;
  virtual void SetSubject(const WideString& Subject) = 0;
  virtual void SetInputText(const WideString& Text) = 0;
  virtual WideString InputText() const = 0;
  // The store session the window holds for its partner (taken on the first
  // message stored for it, released with the window).
  virtual ComPtr<TMsgSession>& HeldSession() = 0;
};

// Makes a window (hidden) for the controller; the window tells the
// controller's list when it goes (TChatFormList::Remove).
using TChatWindowFactory = std::function<IChatWindow*(TChatController* Controller)>;
void SetChatWindowFactory(TChatWindowFactory Factory);
const TChatWindowFactory& ChatWindowFactory();
