// The event bus of a chat session: branches ("/packet", "/session", ...) hold
// listeners by path; the session and the controllers fire paths with an
// element or another object as data.  Main thread only.  Changes made to a
// branch while it fires wait until its outermost fire ends.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "Pub/XMLTag.h"
#include "Pub/XPLite.h"
#include "platform/rtl/Classes.h"

class TSignalDispatcher;

// Every handler shape reduced to one: (event, data, extra).  Plain listeners
// get the data object, packet listeners the element, presence and roster
// listeners also the presence or roster item as the extra object.
using TSignalHandler = std::function<void(const WideString& Event, TObject* Data)>;
using TPacketHandler = std::function<void(const WideString& Event, TXMLTag* Node)>;
using TExtraHandler = std::function<void(const WideString& Event, TXMLTag* Node, TObject* Extra)>;

class TSignalListener {
public:
  int32_t ListenerID = 0;
  TExtraHandler Handler;
  WideString ClassName;   // for error reports
  WideString MethodName;
  std::unique_ptr<TXPLite> Filter;  // packet listeners
  bool Removed = false;   // unregistered while its branch fires: never called again
};

struct TChangeListEvent {
  TSignalListener* Listener;
  WideString Path;
  uint8_t Kind;  // 0 add, 1 remove
};

class TSignal : public TObject {
public:
  explicit TSignal(const WideString& APath);
  ~TSignal() override;
  const WideString& Path() const { return FPath; }
  const WideString& LowerPath() const { return FLowerPath; }
  TSignalDispatcher* Dispatcher() const { return FDispatcher; }
  void SetDispatcher(TSignalDispatcher* D) { FDispatcher = D; }
  virtual const char16_t* ClassName() const { return u"TSignal"; }

  TSignalListener* AddCallback(const WideString& EventPath, TExtraHandler Handler);
  virtual bool AddListener(const WideString& EventPath, TSignalListener* Listener);
  bool RemoveListener(TSignalListener* Listener);
  virtual void Fire(const WideString& Event, TObject* Data) { FireExtra(Event, Data, nullptr); }
  void ApplyPendingChanges();
  int32_t FiringDepth() const { return FDepth; }
  int Count() const { return static_cast<int>(FListeners.size()); }
  // Drops a queued addition of that listener (and frees it); true when found.
  bool CancelQueuedAdd(int32_t Id);

protected:
  void FireExtra(const WideString& Event, TObject* Data, TObject* Extra);
  // Calls one listener; false when its handler raised a base exception.
  bool Call(TSignalListener* L, const WideString& Event, TObject* Data, TObject* Extra);
  struct TDepthGuard {
    explicit TDepthGuard(TSignal* S) : Sig(S) { ++Sig->FDepth; }
    ~TDepthGuard() { --Sig->FDepth; }
    TSignal* Sig;
  };
  WideString FPath;
  WideString FLowerPath;
  std::vector<std::pair<WideString, TSignalListener*>> FListeners;  // owned
  std::deque<TChangeListEvent> FPending;
  int32_t FDepth = 0;
  TSignalDispatcher* FDispatcher = nullptr;
};

class TBasicSignal : public TSignal {
public:
  using TSignal::TSignal;
  const char16_t* ClassName() const override { return u"TBasicSignal"; }
};

class TStringSignal : public TSignal {
public:
  using TSignal::TSignal;
  const char16_t* ClassName() const override { return u"TStringSignal"; }
};

class TPacketSignal : public TSignal {
public:
  TPacketSignal(const WideString& APath, const WideString& AUnhandled) : TSignal(APath), FUnhandled(AUnhandled) {}
  const char16_t* ClassName() const override { return u"TPacketSignal"; }
  // The filter is the event path without the branch's own path.
  TSignalListener* AddCallback(const WideString& EventPath, TExtraHandler Handler);
  void Fire(const WideString& Event, TObject* Data) override;
  const WideString& Unhandled() const { return FUnhandled; }

private:
  WideString FUnhandled;
};

class TPresenceSignal : public TSignal {
public:
  using TSignal::TSignal;
  const char16_t* ClassName() const override { return u"TPresenceSignal"; }
  void FirePresence(const WideString& Event, TXMLTag* Node, TObject* Presence) { FireExtra(Event, Node, Presence); }
};

class TRosterSignal : public TSignal {
public:
  using TSignal::TSignal;
  const char16_t* ClassName() const override { return u"TRosterSignal"; }
  void FireRoster(const WideString& Event, TXMLTag* Node, TObject* Item) { FireExtra(Event, Node, Item); }
};

struct TListenerInfo {
  int32_t ListenerID;
  TSignal* Signal;
  TSignalListener* Listener;
};

class TSignalDispatcher : public TObject {
public:
  TSignalDispatcher() = default;
  ~TSignalDispatcher() override;
  void AddSignal(std::unique_ptr<TSignal> Signal);
  TSignal* FindSignal(const WideString& Path) const;
  int SignalCount() const { return static_cast<int>(FSignals.size()); }
  TSignal* GetSignal(int Index) const { return FSignals[static_cast<size_t>(Index)].get(); }
  void DispatchEvent(const WideString& Event, TObject* Data);
  void AddListenerEntry(int32_t Id, TSignal* Signal, TSignalListener* Listener);
  // Removes the listener; an id whose addition is still queued has that
  // addition cancelled, so its handler never runs.
  void RemoveListenerById(int32_t Id);
  bool HasListener(int32_t Id) const { return FIndex.count(Id) != 0; }
  void ReportListenerError(const Exception& E, TSignal* Signal, const WideString& Event,
                           TSignalListener* Listener, TObject* Data);
  // Receives the report lines; none is set in the program.
  std::function<void(const std::vector<WideString>&)> OnError;

private:
  std::vector<std::unique_ptr<TSignal>> FSignals;
  std::map<int32_t, TListenerInfo> FIndex;
};

// Listener ids: one counter for the program, never reused.
int32_t NextListenerID();
