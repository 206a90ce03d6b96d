// The program's DDE: a controller with named text items over the DDE
// management library.  While a user is logged in the program serves one
// (DdeServer): the browser companion finds the program by its service name,
// reads who is logged in and pokes links for it to run.
//
// Data travel only as CF_TEXT: the 8-bit text and its terminating zero.
// Only processes of the same user reach the server (the bus refuses
// others); EXECUTE is answered 0 and never processed.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/win/Ddeml.h"

class TDdeCtrlr;

class TDdeItem : public TObject {
public:
  TDdeItem(TDdeCtrlr* AController, const AnsiString& AName);
  HSZ Handle() const { return FHandle; }
  void SetHandle(HSZ Value) { FHandle = Value; }
  const AnsiString& Name() const { return FName; }
  const AnsiString& Value() const { return FValue; }
  // Nothing when unchanged; otherwise the value is kept, sent to the partner
  // of the controller's conversation as a poke (when there is one), and
  // OnChange fires.
  void SetValue(const AnsiString& Text);
  TDdeCtrlr* Controller() const { return FController; }

  // A client poked a new value.
  std::function<void(TObject* Sender)> OnPoke;
  // The value changed (by a poke or by the program).
  std::function<void(TObject* Sender)> OnChange;

  // A value a client poked (the callback's part): kept without sending it
  // back, the advise loops on the item are told, then OnChange and OnPoke.
  void Poked(const AnsiString& Text);

private:
  TDdeCtrlr* FController;
  HSZ FHandle = nullptr;
  AnsiString FName;
  AnsiString FValue;
};

class TDdeItemList : public TObject {
public:
  explicit TDdeItemList(TDdeCtrlr* AController) : FController(AController) {}
  ~TDdeItemList() override;
  TDdeItem* AddItem(const AnsiString& Name);
  int Count() const { return static_cast<int>(FItems.size()); }
  TDdeItem* Items(int Index) const { return FItems.at(static_cast<size_t>(Index)); }
  // The first item whose handle stands for the same text; nullptr for none.
  TDdeItem* FindByHandle(HSZ Handle) const;
  TDdeCtrlr* Controller() const { return FController; }

private:
  TDdeCtrlr* FController;
  std::vector<TDdeItem*> FItems;
};

class TDdeCtrlr : public TObject {
public:
  TDdeCtrlr();
  ~TDdeCtrlr() override;

  DWORD Instance() const { return FInstance; }
  // The conversation of the last confirmed connection; nullptr when none.
  HCONV Conversation() const { return FConversation; }
  void SetConversation(HCONV Value) { FConversation = Value; }
  HSZ ServiceHandle() const { return FServiceHandle; }
  HSZ TopicHandle() const { return FTopicHandle; }
  const AnsiString& TopicName() const { return FTopicName; }
  void SetTopicName(const AnsiString& Value) { FTopicName = Value; }
  const AnsiString& ServiceName() const { return FServiceName; }
  // The name is FileName without its folder and without everything from its
  // first "."; on an initialised controller the old name is unregistered and
  // the new one registered.
  void SetServiceName(const AnsiString& FileName);
  TDdeItemList* Items() const { return FItems.get(); }

  // Starts the DDE instance with the program-wide callback, registers the
  // service and makes the handles of the topic and the items; false when the
  // library or the registration fails.
  bool Initialize();

private:
  DWORD FInstance = 0;
  HCONV FConversation = nullptr;
  HSZ FServiceHandle = nullptr;
  HSZ FTopicHandle = nullptr;
  bool FRegistered = false;
  AnsiString FTopicName;
  AnsiString FServiceName;
  std::unique_ptr<TDdeItemList> FItems;
};

class TDdeSvrCtrlr : public TDdeCtrlr {};

// The one server while a user is logged in (nullptr otherwise); the callback
// answers for it.
extern TDdeSvrCtrlr* DdeServer;

// The program-wide callback of the DDE management library.
HDDEDATA DdeCallback(UINT Type, UINT Fmt, HCONV Conv, HSZ Hsz1, HSZ Hsz2, HDDEDATA Data, ULONG_PTR Data1,
                     ULONG_PTR Data2);
