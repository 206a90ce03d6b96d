/*
 * Delivers events to listeners in two steps: the dispatcher picks the branches whose path begins
 * the event, then each branch calls its matching listeners. Branches own their listeners, while
 * the dispatcher keeps an index by id for removal. While a branch fires, FDepth is above zero and
 * changes to its list go to FPending, which is worked off once the depth is back at zero. A
 * handler that raises Exception is reported and the remaining listeners still run.
 */
#include "JabberCore/SignalDispatcher.h"

#include <iterator>
#include <typeinfo>

#include "JabberCore/JabberText.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {
int32_t GListenerCounter = 0;

// The data of most events is a plain parsed tag: known without a cast.
TXMLTag* TagOf(TObject* Data) {
  // typeid on the target of a null pointer would throw.
  if (!Data) return nullptr;
  if (typeid(*Data) == typeid(TXMLTag)) return static_cast<TXMLTag*>(Data);
  return dynamic_cast<TXMLTag*>(Data);
}

const WideString kXmlEvent = u"xml";
}

int32_t NextListenerID() { return GListenerCounter++; }

TSignal::TSignal(const WideString& APath) : FPath(APath), FLowerPath(JabberLowerCase(APath)) {}

TSignal::~TSignal() {
  for (auto& e : FListeners) delete e.second;
  // The queue owns only listeners waiting to be added. A queued removal points to one that was in
  // FListeners and is already freed above.
  for (auto& c : FPending)
    if (c.Kind == 0) delete c.Listener;
}

TSignalListener* TSignal::AddCallback(const WideString& EventPath, TExtraHandler Handler) {
  auto* l = new TSignalListener;
  l->ListenerID = NextListenerID();
  l->Handler = std::move(Handler);
  AddListener(EventPath, l);
  return l;
}

// False means the addition is queued, not that it failed. The index entry is made only when the
// listener really joins the list.
bool TSignal::AddListener(const WideString& EventPath, TSignalListener* Listener) {
  if (FDepth > 0) {
    FPending.push_back({Listener, EventPath, 0});
    return false;
  }
  FListeners.emplace_back(EventPath, Listener);
  if (FDispatcher) FDispatcher->AddListenerEntry(Listener->ListenerID, this, Listener);
  return true;
}

bool TSignal::RemoveListener(TSignalListener* Listener) {
  auto it = FListeners.begin();
  for (; it != FListeners.end(); ++it)
    if (it->second == Listener) break;
  if (it == FListeners.end()) return false;
  // The listener may be the one running now, so it is only flagged and stays allocated until the
  // branch is idle. False therefore means either deferred or not found.
  if (FDepth > 0) {
    Listener->Removed = true;
    FPending.push_back({Listener, WideString(), 1});
    return false;
  }
  delete it->second;
  FListeners.erase(it);
  return true;
}

bool TSignal::CancelQueuedAdd(int32_t Id) {
  for (auto it = FPending.begin(); it != FPending.end(); ++it)
    if (it->Kind == 0 && it->Listener->ListenerID == Id) {
      delete it->Listener;
      FPending.erase(it);
      return true;
    }
  return false;
}

void TSignal::ApplyPendingChanges() {
  while (!FPending.empty() && FDepth == 0) {
    // Copied and popped before it is applied, because AddListener and RemoveListener may
    // themselves append to the queue.
    TChangeListEvent c = FPending.front();
    FPending.pop_front();
    if (c.Kind == 0) AddListener(c.Path, c.Listener);
    else RemoveListener(c.Listener);
  }
}

bool TSignal::Call(TSignalListener* L, const WideString& Event, TObject* Data, TObject* Extra) {
  try {
    // Without an extra object the handler gets the data object in its place. Exceptions of other
    // types pass through to the caller of Fire.
    L->Handler(Event, TagOf(Data), Extra ? Extra : Data);
    return true;
  } catch (const Exception& E) {
    if (FDispatcher) FDispatcher->ReportListenerError(E, this, Event, L, Data);
    return false;
  }
}

void TSignal::FireExtra(const WideString& Event, TObject* Data, TObject* Extra) {
  {
    // The block ends before the depth test below, so the test sees only outer fires: a nested fire
    // leaves 1 and the changes wait, the outermost leaves 0 and applies them.
    TDepthGuard guard(this);
    WideString ev = JabberLowerCase(Trim(Event));
    size_t count = FListeners.size();
    for (size_t i = 0; i < count && i < FListeners.size(); ++i) {
      TSignalListener* l = FListeners[i].second;
      if (l->Removed) continue;
      const WideString& path = FListeners[i].first;
      // An empty path hears everything. Otherwise the path may stand anywhere in the event, and
      // since only the event is folded, a path must be registered in lower case to match.
      if (path.empty() || ev.find(path) != WideString::npos) Call(l, Event, Data, Extra);
    }
  }
  if (FDepth == 0) ApplyPendingChanges();
}

// With the branch path "/packet", 7 characters, "/packet/presence" leaves the filter "/presence";
// the cut goes by length alone. The method is not virtual: called through a TSignal pointer, it
// would make a listener without a filter, which gets every packet.
TSignalListener* TPacketSignal::AddCallback(const WideString& EventPath, TExtraHandler Handler) {
  auto* l = new TSignalListener;
  l->ListenerID = NextListenerID();
  l->Handler = std::move(Handler);
  WideString filter = EventPath.size() >= FPath.size() ? EventPath.substr(FPath.size()) : WideString();
  l->Filter = std::make_unique<TXPLite>();
  l->Filter->Parse(filter);
  AddListener(EventPath, l);
  return l;
}

void TPacketSignal::Fire(const WideString& Event, TObject* Data) {
  TXMLTag* node = TagOf(Data);
  bool taken = false;
  {
    TDepthGuard guard(this);
    size_t count = FListeners.size();
    for (size_t i = 0; i < count && i < FListeners.size(); ++i) {
      TSignalListener* l = FListeners[i].second;
      if (l->Removed) continue;
      if (l->Filter && l->Filter->StepCount() > 0 && (!node || !l->Filter->Matches(node))) continue;
      // A handler that raised Exception does not count as having taken the element, so it can
      // still go out as unhandled.
      if (Call(l, kXmlEvent, Data, nullptr)) taken = true;
    }
  }
  (void)Event;
  // FUnhandled must not begin with this branch's own path, or an element nobody takes would come
  // back here without end.
  if (!taken && !FUnhandled.empty() && FDispatcher) FDispatcher->DispatchEvent(FUnhandled, Data);
  if (FDepth == 0) ApplyPendingChanges();
}

TSignalDispatcher::~TSignalDispatcher() {
  FIndex.clear();
  FSignals.clear();
}

// Add a branch here before giving it listeners: without a dispatcher AddListener makes no index
// entry, and RemoveListenerById could not find them.
void TSignalDispatcher::AddSignal(std::unique_ptr<TSignal> Signal) {
  Signal->SetDispatcher(this);
  FSignals.push_back(std::move(Signal));
}

// The comparison is exact, letter case included, unlike the one in DispatchEvent.
TSignal* TSignalDispatcher::FindSignal(const WideString& Path) const {
  for (auto& s : FSignals)
    if (s->Path() == Path) return s.get();
  return nullptr;
}

void TSignalDispatcher::DispatchEvent(const WideString& Event, TObject* Data) {
  // Every stanza comes through here: a short ASCII event is folded on the
  // stack.
  std::u16string_view trimmed(Event);
  while (!trimmed.empty() && trimmed.front() <= u' ') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() <= u' ') trimmed.remove_suffix(1);
  // ev is only a view, so both buffers it may point into are declared outside the branches below.
  char16_t stack[64];
  WideString heap;
  std::u16string_view ev;
  if (trimmed.size() <= std::size(stack) && IsAsciiText(trimmed)) {
    for (size_t i = 0; i < trimmed.size(); ++i) stack[i] = AsciiLower(trimmed[i]);
    ev = std::u16string_view(stack, trimmed.size());
  } else {
    heap = JabberLowerCase(trimmed);
    ev = heap;
  }
  // The branch added last fires first, and more than one can match. This is a plain prefix test,
  // so "/packet" would also match "/packets".
  for (size_t i = FSignals.size(); i-- > 0;) {
    TSignal* s = FSignals[i].get();
    const WideString& p = s->LowerPath();
    if (ev.substr(0, p.size()) == p) s->Fire(Event, Data);
  }
}

void TSignalDispatcher::AddListenerEntry(int32_t Id, TSignal* Signal, TSignalListener* Listener) {
  FIndex[Id] = {Id, Signal, Listener};
}

void TSignalDispatcher::RemoveListenerById(int32_t Id) {
  // A negative id stands for no listener, so owners can pass fields that were never filled.
  if (Id < 0) return;
  auto it = FIndex.find(Id);
  if (it == FIndex.end()) {
    for (auto& s : FSignals)
      if (s->CancelQueuedAdd(Id)) return;
    return;
  }
  // Copied because the erase destroys the entry. The id is gone from the index at once, even if
  // the branch is firing and frees the listener later.
  TListenerInfo info = it->second;
  FIndex.erase(it);
  info.Signal->RemoveListener(info.Listener);
}

void TSignalDispatcher::ReportListenerError(const Exception& E, TSignal* Signal, const WideString& Event,
                                            TSignalListener* Listener, TObject* Data) {
  if (!OnError) return;
  std::vector<WideString> lines;
  lines.push_back(u"Exception: " + E.Message());
  lines.push_back(WideString(u"Signal Class: ") + Signal->ClassName());
  lines.push_back(u"Event: " + Event);
  lines.push_back(u"Listener Classname: " + Listener->ClassName);
  lines.push_back(u"Listener Methodname: " + Listener->MethodName);
  // A null Data casts to null, so an event without an element just lacks this line.
  if (auto* t = dynamic_cast<TXMLTag*>(Data)) lines.push_back(u"XML Packet: " + t->GetXML());
  OnError(lines);
}
