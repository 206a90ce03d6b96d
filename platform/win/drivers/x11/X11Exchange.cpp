// The X11 driver's share of data exchange: the CLIPBOARD selection as owner
// and requestor (TARGETS, MULTIPLE, TIMESTAMP, INCR both ways, owner changes
// through XFixes, SAVE_TARGETS to the clipboard manager at exit) and XDND
// version 5 as target and as source.  Formats and types meet in the mapping
// of DataExchange.h; replies of other programs are read within its bounds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "platform/rtl/Clock.h"
#include "platform/win/DragDrop.h"
#include "platform/win/drivers/x11/X11Driver.h"

namespace fotwin {

namespace {

// How long another program may stay silent in the middle of a transfer.
constexpr uint64_t kStepMs = 4000;
// How long the clipboard manager may take to copy everything at exit.
constexpr uint64_t kSaveMs = 5000;
// A drop target's answer to a position, and its end of a drop.
constexpr uint64_t kStatusMs = 1500;
constexpr uint64_t kFinishMs = 8000;
constexpr int kXdndVersion = 5;

// Replies bigger than this go piece by piece (INCR).
size_t ChunkBytes(Display* Dpy) {
  long max = XExtendedMaxRequestSize(Dpy);
  if (max <= 0) max = XMaxRequestSize(Dpy);
  size_t bytes = static_cast<size_t>(max) * 4;
  bytes = bytes > 4096 ? bytes - 1024 : 3072;
  return std::min<size_t>(bytes, 256 * 1024);
}

// Counts a wait for replies while it lasts: the pump keeps replies for
// waiters on other threads.
class TWaiting {
public:
  explicit TWaiting(std::atomic<int>& Count) : FCount(Count) { ++FCount; }
  ~TWaiting() { --FCount; }
  TWaiting(const TWaiting&) = delete;
  TWaiting& operator=(const TWaiting&) = delete;

private:
  std::atomic<int>& FCount;
};

}  // namespace

// Another program's selection (the clipboard, or the data of its drag).
class TX11Selection : public TMimeData {
public:
  TX11Selection(TX11Driver* D, unsigned long Selection, unsigned long Time, std::vector<std::string> Types = {},
                bool Known = false)
      : FD(D), FAlive(D->FAlive), FSel(Selection), FTime(Time), FTypes(std::move(Types)), FKnown(Known) {}

  std::vector<std::string> Types() override {
    if (FKnown || FAlive.expired()) return FTypes;
    FKnown = true;
    std::vector<uint8_t> b;
    unsigned long type = 0;
    int format = 0;
    if (!FD->Convert(FSel, FD->A.Targets, FTime, b, &type, &format) || format != 32) return FTypes;
    size_t n = std::min(b.size() / sizeof(long), kMaxForeignTypes);
    const auto* atoms = reinterpret_cast<const long*>(b.data());
    for (size_t i = 0; i < n; ++i) {
      auto a = static_cast<unsigned long>(atoms[i]);
      if (!a || a == FD->A.Targets || a == FD->A.Multiple || a == FD->A.Timestamp || a == FD->A.SaveTargets) continue;
      std::string name = FD->AtomName(a);
      if (!name.empty() && std::find(FTypes.begin(), FTypes.end(), name) == FTypes.end()) FTypes.push_back(name);
    }
    return FTypes;
  }
  bool Fetch(const std::string& Type, std::vector<uint8_t>& Bytes) override {
    if (FAlive.expired()) return false;
    if (FKnown && std::find(FTypes.begin(), FTypes.end(), Type) == FTypes.end()) return false;
    int format = 0;
    if (!FD->Convert(FSel, FD->AtomOf(Type), FTime, Bytes, nullptr, &format)) return false;
    return format == 8 || Bytes.empty();
  }

private:
  TX11Driver* FD;
  std::weak_ptr<bool> FAlive;
  unsigned long FSel, FTime;
  std::vector<std::string> FTypes;
  bool FKnown;
};

unsigned long TX11Driver::AtomOf(const std::string& Name) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  return XInternAtom(FDpy, Name.c_str(), False);
}

std::string TX11Driver::AtomName(unsigned long A) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  char* n = XGetAtomName(FDpy, A);
  if (!n) return {};
  std::string s(n);
  XFree(n);
  return s;
}

void TX11Driver::InitExchange() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  const char* names[] = {"CLIPBOARD",      "TARGETS",        "MULTIPLE",         "INCR",
                         "TIMESTAMP",      "ATOM_PAIR",      "SAVE_TARGETS",     "CLIPBOARD_MANAGER",
                         "FOTARIN_SELECTION", "UTF8_STRING", "XdndAware",        "XdndEnter",
                         "XdndPosition",   "XdndStatus",     "XdndLeave",        "XdndDrop",
                         "XdndFinished",   "XdndSelection",  "XdndTypeList",     "XdndActionCopy",
                         "XdndActionMove", "XdndActionLink", "XdndActionAsk",    "XdndActionPrivate",
                         "XdndActionList"};
  constexpr int n = sizeof names / sizeof names[0];
  static_assert(n * sizeof(unsigned long) == sizeof(TAtoms));
  unsigned long atoms[n];
  XInternAtoms(FDpy, const_cast<char**>(names), n, False, atoms);
  std::memcpy(&A, atoms, sizeof A);
  XSetWindowAttributes a{};
  a.event_mask = PropertyChangeMask;
  a.override_redirect = True;
  FSelWin = XCreateWindow(FDpy, FRoot, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                          CWEventMask | CWOverrideRedirect, &a);
  int ev, er;
  if (XFixesQueryExtension(FDpy, &ev, &er)) {
    FFixesEvent = ev;
    XFixesSelectSelectionInput(FDpy, FSelWin, A.Clipboard,
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
  }
  XFlush(FDpy);
}

void TX11Driver::CloseExchange() {
  FAlive.reset();
  std::lock_guard<std::recursive_mutex> g(FLock);
  for (auto* e : FStash) delete e;
  FStash.clear();
  if (FSelWin) XDestroyWindow(FDpy, FSelWin);
  FSelWin = 0;
}

// ---- waiting for replies --------------------------------------------------------------

bool TX11Driver::WaitExchange(const std::function<bool(XEvent&)>& Want, XEvent& Out, uint64_t Ms) {
  uint64_t deadline = GetTickCount64() + Ms;
  // Taken from the queue: what is awaited, and what answers our own
  // requests meanwhile (requests for our selections, the steps of our
  // replies in pieces, the loss of a selection).  The rest (drags, owner
  // changes, input) waits its turn in the pump.
  struct TArg {
    TX11Driver* D;
    const std::function<bool(XEvent&)>* Want;
  } arg{this, &Want};
  auto pred = [](Display*, XEvent* E, XPointer P) -> Bool {
    auto* a = reinterpret_cast<TArg*>(P);
    if ((*a->Want)(*E)) return True;
    switch (E->type) {
      case SelectionRequest: return True;
      case SelectionClear: return E->xselectionclear.window == a->D->FSelWin;
      case PropertyNotify: return E->xproperty.state == PropertyDelete && E->xproperty.window != a->D->FSelWin;
      default: return False;
    }
  };
  int fd;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    fd = ConnectionNumber(FDpy);
  }
  for (;;) {
    XEvent e;
    bool got = false;
    {
      std::lock_guard<std::recursive_mutex> g(FLock);
      for (auto it = FStash.begin(); it != FStash.end(); ++it)
        if (Want(**it)) {
          e = **it;
          delete *it;
          FStash.erase(it);
          got = true;
          break;
        }
      if (!got) got = XCheckIfEvent(FDpy, &e, pred, reinterpret_cast<XPointer>(&arg));
    }
    if (got) {
      if (Want(e)) {
        Out = e;
        return true;
      }
      ExchangeEvent(e);
      continue;
    }
    uint64_t now = GetTickCount64();
    if (now >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<uint64_t>(deadline - now, 10)));
  }
}

// ---- requestor ---------------------------------------------------------------------------

bool TX11Driver::Convert(unsigned long Selection, unsigned long Target, unsigned long Time,
                         std::vector<uint8_t>& Bytes, unsigned long* Type, int* Format) {
  std::lock_guard<std::mutex> one(FConvertLock);
  // From before the request goes out: the pump keeps every reply for us.
  TWaiting waiting(FWaiters);
  Bytes.clear();
  unsigned long prop = A.Property;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!FSelWin) return false;
    XDeleteProperty(FDpy, FSelWin, prop);
    XConvertSelection(FDpy, Selection, Target, prop, FSelWin, Time);
    XFlush(FDpy);
  }
  XEvent e;
  bool got = WaitExchange(
      [&](XEvent& E) {
        return E.type == SelectionNotify && E.xselection.requestor == FSelWin && E.xselection.selection == Selection &&
               E.xselection.target == Target;
      },
      e, kStepMs);
  if (!got || e.xselection.property == None) return false;
  // Reads the property whole (and deletes it): false past the bound or
  // when it is not there (Absent).
  bool absent = false;
  auto read = [&](std::vector<uint8_t>& Out, unsigned long& T, int& F) {
    absent = false;
    std::lock_guard<std::recursive_mutex> g(FLock);
    long offset = 0;
    for (;;) {
      ::Atom t = None;
      int f = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(FDpy, FSelWin, prop, offset, 65536, False, AnyPropertyType, &t, &f, &n, &after,
                             &data) != Success)
        return false;
      T = t;
      F = f;
      if (t == None) {
        if (data) XFree(data);
        absent = true;
        return false;
      }
      size_t unit = f == 8 ? 1 : f == 16 ? sizeof(short) : sizeof(long);
      size_t bytes = static_cast<size_t>(n) * unit;
      if (Bytes.size() + Out.size() + bytes > kMaxForeignBytes) {
        if (data) XFree(data);
        XDeleteProperty(FDpy, FSelWin, prop);
        return false;
      }
      if (bytes) Out.insert(Out.end(), data, data + bytes);
      if (data) XFree(data);
      offset += static_cast<long>(n * (f / 8) / 4);
      if (after == 0) break;
    }
    XDeleteProperty(FDpy, FSelWin, prop);
    XFlush(FDpy);
    return true;
  };
  unsigned long type = 0;
  int format = 0;
  if (!read(Bytes, type, format)) return false;
  if (type == A.Incr) {
    // Pieces follow, each written when we deleted the one before; an
    // empty one ends.
    Bytes.clear();
    for (;;) {
      got = WaitExchange(
          [&](XEvent& E) {
            return E.type == PropertyNotify && E.xproperty.window == FSelWin && E.xproperty.atom == prop &&
                   E.xproperty.state == PropertyNewValue;
          },
          e, kStepMs);
      if (!got) return false;
      std::vector<uint8_t> piece;
      unsigned long t = 0;
      int f = 0;
      if (!read(piece, t, f)) {
        // The news of the INCR property itself, read already.
        if (absent) continue;
        return false;
      }
      if (piece.empty()) break;
      type = t;
      format = f;
      Bytes.insert(Bytes.end(), piece.begin(), piece.end());
    }
  }
  if (Type) *Type = type;
  if (Format) *Format = format;
  return true;
}

// ---- owner ----------------------------------------------------------------------------------

std::vector<std::string> TX11Driver::OfferedTypes(unsigned long Selection) {
  if (Selection == A.Clipboard) return ClipboardMimeTypes();
  if (Selection == A.XdndSelection && FDndOut.Data) return FDndOut.Data->Types();
  return {};
}

bool TX11Driver::OfferedBytes(unsigned long Selection, const std::string& Type, std::vector<uint8_t>& Bytes) {
  if (Selection == A.Clipboard) return ClipboardExportMime(Type, Bytes);
  if (Selection == A.XdndSelection && FDndOut.Data) return FDndOut.Data->Fetch(Type, Bytes);
  return false;
}

// Writes one target's reply into the requestor's property.  The data is
// made without the connection's lock: rendering may run window code.
bool TX11Driver::Serve(unsigned long Selection, unsigned long Requestor, unsigned long Target,
                       unsigned long Property) {
  if (Target == A.Targets) {
    std::vector<long> atoms = {static_cast<long>(A.Targets), static_cast<long>(A.Multiple),
                               static_cast<long>(A.Timestamp)};
    for (auto& t : OfferedTypes(Selection)) atoms.push_back(static_cast<long>(AtomOf(t)));
    std::lock_guard<std::recursive_mutex> g(FLock);
    XChangeProperty(FDpy, Requestor, Property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
    return true;
  }
  if (Target == A.Timestamp) {
    std::lock_guard<std::recursive_mutex> g(FLock);
    long t = static_cast<long>(Selection == A.Clipboard ? FOwnTime : FLastTime.load());
    XChangeProperty(FDpy, Requestor, Property, XA_INTEGER, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&t),
                    1);
    return true;
  }
  if (Target == A.Multiple) {
    // Pairs of target and property; a pair we cannot serve gets None.
    std::vector<long> pairs;
    {
      std::lock_guard<std::recursive_mutex> g(FLock);
      ::Atom t;
      int f;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(FDpy, Requestor, Property, 0, 4096, False, AnyPropertyType, &t, &f, &n, &after, &data) !=
              Success ||
          f != 32 || n % 2) {
        if (data) XFree(data);
        return false;
      }
      pairs.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + n);
      XFree(data);
    }
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
      auto t = static_cast<unsigned long>(pairs[i]), p = static_cast<unsigned long>(pairs[i + 1]);
      if (t == A.Multiple || p == None || !Serve(Selection, Requestor, t, p)) pairs[i + 1] = None;
    }
    std::lock_guard<std::recursive_mutex> g(FLock);
    XChangeProperty(FDpy, Requestor, Property, A.AtomPair, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(pairs.data()), static_cast<int>(pairs.size()));
    return true;
  }
  std::string type = AtomName(Target);
  std::vector<uint8_t> bytes;
  auto offered = OfferedTypes(Selection);
  if (type.empty() || std::find(offered.begin(), offered.end(), type) == offered.end() ||
      !OfferedBytes(Selection, type, bytes))
    return false;
  std::lock_guard<std::recursive_mutex> g(FLock);
  unsigned long ptype = Target;
  if (bytes.size() > ChunkBytes(FDpy)) {
    // INCR: the size first, then a piece each time the requestor deletes.
    long size = static_cast<long>(bytes.size());
    XSelectInput(FDpy, Requestor, PropertyChangeMask);
    XChangeProperty(FDpy, Requestor, Property, A.Incr, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size),
                    1);
    FOutgoing.erase(std::remove_if(FOutgoing.begin(), FOutgoing.end(),
                                   [&](const TOutgoing& O) { return O.Requestor == Requestor && O.Property == Property; }),
                    FOutgoing.end());
    TOutgoing o;
    o.Requestor = Requestor;
    o.Property = Property;
    o.Type = ptype;
    o.Bytes = std::move(bytes);
    o.Deadline = GetTickCount64() + kStepMs;
    FOutgoing.push_back(std::move(o));
    return true;
  }
  XChangeProperty(FDpy, Requestor, Property, ptype, 8, PropModeReplace, bytes.data(), static_cast<int>(bytes.size()));
  return true;
}

void TX11Driver::AnswerRequest(XEvent& E) {
  XSelectionRequestEvent r = E.xselectionrequest;
  unsigned long prop = r.property == None ? r.target : r.property;  // an old client's request
  bool ours = false;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    ours = r.owner == FSelWin && ((r.selection == A.Clipboard && FOwnClipboard) ||
                                  (r.selection == A.XdndSelection && FDndOut.Data));
  }
  bool served = ours && Serve(r.selection, r.requestor, r.target, prop);
  XEvent n{};
  n.xselection.type = SelectionNotify;
  n.xselection.display = r.display;
  n.xselection.requestor = r.requestor;
  n.xselection.selection = r.selection;
  n.xselection.target = r.target;
  n.xselection.property = served ? prop : None;
  n.xselection.time = r.time;
  std::lock_guard<std::recursive_mutex> g(FLock);
  XSendEvent(FDpy, r.requestor, False, NoEventMask, &n);
  XFlush(FDpy);
}

void TX11Driver::OutgoingStep(unsigned long Requestor, unsigned long Property) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  uint64_t now = GetTickCount64();
  // Requestors that went quiet are given up.
  FOutgoing.erase(std::remove_if(FOutgoing.begin(), FOutgoing.end(), [&](const TOutgoing& O) { return now > O.Deadline; }),
                  FOutgoing.end());
  for (auto it = FOutgoing.begin(); it != FOutgoing.end(); ++it) {
    if (it->Requestor != Requestor || it->Property != Property) continue;
    size_t n = std::min(ChunkBytes(FDpy), it->Bytes.size() - it->At);
    XChangeProperty(FDpy, Requestor, Property, it->Type, 8, PropModeReplace, it->Bytes.data() + it->At,
                    static_cast<int>(n));
    it->At += n;
    it->Deadline = now + kStepMs;
    // The empty piece that ends it has been written: done.
    if (n == 0) FOutgoing.erase(it);
    XFlush(FDpy);
    return;
  }
}

// The server's time now: an empty change of a property of ours comes back
// with it.  0 when the server does not answer in time.
unsigned long TX11Driver::ServerTime() {
  TWaiting waiting(FWaiters);
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!FSelWin) return 0;
    XChangeProperty(FDpy, FSelWin, A.Timestamp, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
    XFlush(FDpy);
  }
  XEvent e;
  if (!WaitExchange(
          [&](XEvent& E) {
            return E.type == PropertyNotify && E.xproperty.window == FSelWin && E.xproperty.atom == A.Timestamp &&
                   E.xproperty.state == PropertyNewValue;
          },
          e, kStatusMs))
    return 0;
  return e.xproperty.time;
}

void TX11Driver::ClipboardChanged() {
  if (!ClipboardIsOurs()) return;
  // A time of our last input could be older than another program's copy,
  // and the server would keep that one: the time is taken now.
  unsigned long now = ServerTime();
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FSelWin) return;
  FOwnTime = now ? now : FLastTime.load();
  XSetSelectionOwner(FDpy, A.Clipboard, FSelWin, FOwnTime ? FOwnTime : CurrentTime);
  FOwnClipboard = XGetSelectionOwner(FDpy, A.Clipboard) == FSelWin;
  XFlush(FDpy);
}

// Whoever owns the clipboard now: another program's content replaces ours.
void TX11Driver::ClipboardOwnerChanged() {
  Window owner;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    owner = XGetSelectionOwner(FDpy, A.Clipboard);
    if (owner == FSelWin && FSelWin) return;
    FOwnClipboard = false;
  }
  if (owner == None) {
    if (!ClipboardIsOurs()) ClipboardOwnedElsewhere(nullptr);
    return;
  }
  ClipboardOwnedElsewhere(std::make_shared<TX11Selection>(this, A.Clipboard, CurrentTime));
}

void TX11Driver::ClipboardAtExit() {
  Window manager;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (!FOwnClipboard || XGetSelectionOwner(FDpy, A.Clipboard) != FSelWin) return;
    manager = XGetSelectionOwner(FDpy, A.ClipboardManager);
    if (manager == None) return;
    XConvertSelection(FDpy, A.ClipboardManager, A.SaveTargets, None, FSelWin, FOwnTime ? FOwnTime : CurrentTime);
    XFlush(FDpy);
  }
  // The manager reads every type from us, then answers.
  XEvent e;
  WaitExchange(
      [&](XEvent& E) {
        return E.type == SelectionNotify && E.xselection.requestor == FSelWin &&
               E.xselection.selection == A.ClipboardManager;
      },
      e, kSaveMs);
}

// ---- XDND -----------------------------------------------------------------------------------

unsigned long TX11Driver::ActionOf(DWORD Effect) {
  if (Effect & DROPEFFECT_COPY) return A.XdndActionCopy;
  if (Effect & DROPEFFECT_MOVE) return A.XdndActionMove;
  if (Effect & DROPEFFECT_LINK) return A.XdndActionLink;
  return None;
}

DWORD TX11Driver::EffectOf(unsigned long Action) {
  if (Action == A.XdndActionCopy) return DROPEFFECT_COPY;
  if (Action == A.XdndActionMove) return DROPEFFECT_MOVE;
  if (Action == A.XdndActionLink) return DROPEFFECT_LINK;
  if (Action == A.XdndActionAsk || Action == A.XdndActionPrivate) return DROPEFFECT_COPY;
  return DROPEFFECT_NONE;
}

void TX11Driver::SendXdnd(unsigned long To, unsigned long Type, long L1, long L2, long L3, long L4) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.display = FDpy;
  e.xclient.window = To;
  e.xclient.message_type = Type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(Type == A.XdndStatus || Type == A.XdndFinished ? FDndIn.Target : FSelWin);
  e.xclient.data.l[1] = L1;
  e.xclient.data.l[2] = L2;
  e.xclient.data.l[3] = L3;
  e.xclient.data.l[4] = L4;
  std::lock_guard<std::recursive_mutex> g(FLock);
  XSendEvent(FDpy, To, False, NoEventMask, &e);
  XFlush(FDpy);
}

// A reply the pump took: kept for a conversion waiting on another thread,
// else it is a late one nobody waits for.
void TX11Driver::Stash(XEvent& E) {
  if (FWaiters == 0) return;
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (FStash.size() >= 64) {
    delete FStash.front();
    FStash.erase(FStash.begin());
  }
  FStash.push_back(new XEvent(E));
}

bool TX11Driver::ExchangeEvent(XEvent& E) {
  switch (E.type) {
    // Requests of ours carry the time of the input that caused them.
    case KeyPress:
    case KeyRelease: FLastTime = E.xkey.time; return false;
    case ButtonPress:
    case ButtonRelease: FLastTime = E.xbutton.time; return false;
    case MotionNotify: FLastTime = E.xmotion.time; return false;
    default: break;
  }
  if (FFixesEvent >= 0 && E.type == FFixesEvent + XFixesSelectionNotify) {
    auto& f = reinterpret_cast<XFixesSelectionNotifyEvent&>(E);
    if (f.selection == A.Clipboard) ClipboardOwnerChanged();
    return true;
  }
  switch (E.type) {
    case SelectionRequest:
      AnswerRequest(E);
      return true;
    case SelectionClear:
      if (E.xselectionclear.window != FSelWin) return false;
      if (E.xselectionclear.selection == A.Clipboard) {
        {
          std::lock_guard<std::recursive_mutex> g(FLock);
          FOwnClipboard = false;
        }
        // Without XFixes this is the only word that another program copied.
        if (FFixesEvent < 0) ClipboardOwnerChanged();
      }
      return true;
    case SelectionNotify:
      if (E.xselection.requestor != FSelWin) return false;
      Stash(E);
      return true;
    case PropertyNotify:
      if (E.xproperty.time) FLastTime = E.xproperty.time;
      if (E.xproperty.state == PropertyDelete && E.xproperty.window != FSelWin) {
        OutgoingStep(E.xproperty.window, E.xproperty.atom);
        return true;
      }
      if (E.xproperty.window != FSelWin) return false;
      if (E.xproperty.state == PropertyNewValue) Stash(E);
      return true;
    case ClientMessage: break;
    default: return false;
  }
  auto& c = E.xclient;
  auto t = c.message_type;
  if (t == A.XdndEnter) {
    FDndIn = TDndIn();
    FDndIn.Source = static_cast<unsigned long>(c.data.l[0]);
    FDndIn.Target = c.window;
    FDndIn.Version = static_cast<int>(static_cast<unsigned long>(c.data.l[1]) >> 24);
    std::vector<std::string> types;
    if (c.data.l[1] & 1) {
      // More than three types: the list is on the source's window.
      std::lock_guard<std::recursive_mutex> g(FLock);
      ::Atom at;
      int f;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(FDpy, FDndIn.Source, A.XdndTypeList, 0, static_cast<long>(kMaxForeignTypes), False,
                             XA_ATOM, &at, &f, &n, &after, &data) == Success &&
          data && f == 32) {
        for (unsigned long i = 0; i < n; ++i) {
          auto a = static_cast<unsigned long>(reinterpret_cast<long*>(data)[i]);
          if (a) types.push_back(AtomName(a));
        }
      }
      if (data) XFree(data);
    } else {
      for (int i = 2; i < 5; ++i)
        if (c.data.l[i]) types.push_back(AtomName(static_cast<unsigned long>(c.data.l[i])));
    }
    FDndIn.Data = std::make_shared<TX11Selection>(this, A.XdndSelection, CurrentTime, types, true);
    return true;
  }
  if (t == A.XdndPosition) {
    if (!FDndIn.Data || static_cast<unsigned long>(c.data.l[0]) != FDndIn.Source) return true;
    POINT p{static_cast<int>((c.data.l[2] >> 16) & 0xFFFF), static_cast<int>(c.data.l[2] & 0xFFFF)};
    if (p.x >= 0x8000) p.x -= 0x10000;
    if (p.y >= 0x8000) p.y -= 0x10000;
    FDndIn.Time = static_cast<unsigned long>(c.data.l[3]);
    if (FDndIn.Time) FLastTime = FDndIn.Time;
    DWORD allowed = EffectOf(static_cast<unsigned long>(c.data.l[4]));
    if (static_cast<unsigned long>(c.data.l[4]) == A.XdndActionAsk) allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;
    FDndIn.Allowed = allowed;
    FDndIn.Pt = p;
    // The other program holds the pointer while it drags: where it is comes
    // with the drag, and a target that asks GetCursorPos must see it there.
    InputPointerAt(p.x, p.y);
    DWORD effect = ForeignDragOver(p, MK_LBUTTON, allowed, FDndIn.Data);
    // Position updates everywhere (an empty rectangle): our targets differ
    // from point to point.
    SendXdnd(FDndIn.Source, A.XdndStatus, effect ? 3 : 2, 0, 0, static_cast<long>(effect ? ActionOf(effect) : None));
    return true;
  }
  if (t == A.XdndLeave) {
    if (FDndIn.Data && static_cast<unsigned long>(c.data.l[0]) == FDndIn.Source) {
      ForeignDragLeave();
      FDndIn = TDndIn();
    }
    return true;
  }
  if (t == A.XdndDrop) {
    if (!FDndIn.Data || static_cast<unsigned long>(c.data.l[0]) != FDndIn.Source) return true;
    unsigned long time = static_cast<unsigned long>(c.data.l[2]);
    TDndIn in = FDndIn;
    // The data is read as of the drop.
    in.Data = std::make_shared<TX11Selection>(this, A.XdndSelection, time ? time : CurrentTime, in.Data->Types(), true);
    InputPointerAt(in.Pt.x, in.Pt.y);
    DWORD effect = ForeignDrop(in.Pt, MK_LBUTTON, in.Allowed ? in.Allowed : DROPEFFECT_COPY, in.Data);
    FDndIn.Target = in.Target;
    SendXdnd(in.Source, A.XdndFinished, effect ? 1 : 0, static_cast<long>(effect ? ActionOf(effect) : None), 0, 0);
    FDndIn = TDndIn();
    return true;
  }
  // Status and Finished come while our drag waits for them.
  return t == A.XdndStatus || t == A.XdndFinished;
}

// The window of another program that takes drops at Screen (its XDND
// version in Version); 0 when none does or the window is ours.
unsigned long TX11Driver::XdndWindowAt(POINT Screen, int& Version) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  Window w = FRoot, child = None;
  int x, y;
  // Down from the top window under the point through frames to the first
  // that says it takes drops.
  for (int depth = 0; depth < 8; ++depth) {
    if (!XTranslateCoordinates(FDpy, FRoot, w, Screen.x, Screen.y, &x, &y, &child) || child == None) return 0;
    w = child;
    if (Find(w, nullptr) || w == FSelWin) return 0;
    bool framesOurs = false;
    for (auto& [h, win] : FWins) framesOurs |= win.Parent == w;
    if (framesOurs) return 0;
    ::Atom t;
    int f;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(FDpy, w, A.XdndAware, 0, 1, False, XA_ATOM, &t, &f, &n, &after, &data) == Success && data &&
        n == 1) {
      Version = static_cast<int>(*reinterpret_cast<long*>(data));
      XFree(data);
      return Version >= 3 ? w : 0;
    }
    if (data) XFree(data);
  }
  return 0;
}

void TX11Driver::DragBegin(const std::shared_ptr<TMimeData>& Data, DWORD Allowed) {
  FDndOut = TDndOut();
  FDndOut.Data = Data;
  FDndOut.Allowed = Allowed;
  std::vector<std::string> types = Data ? Data->Types() : std::vector<std::string>();
  POINT p;
  GetCursorPos(&p);
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!FSelWin) return;
  XSetSelectionOwner(FDpy, A.XdndSelection, FSelWin, FLastTime ? FLastTime.load() : CurrentTime);
  std::vector<long> atoms;
  for (auto& t : types) atoms.push_back(static_cast<long>(XInternAtom(FDpy, t.c_str(), False)));
  XChangeProperty(FDpy, FSelWin, A.XdndTypeList, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  std::vector<long> actions;
  for (DWORD e : {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_LINK})
    if (Allowed & e) actions.push_back(static_cast<long>(ActionOf(e)));
  XChangeProperty(FDpy, FSelWin, A.XdndActionList, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(actions.data()), static_cast<int>(actions.size()));
  // The pointer and the keys come to us wherever the drag goes: a window
  // of ours under the pointer (or any shown one) holds the grab.
  Window grab = 0;
  for (auto& [h, w] : FWins) {
    if (!w.Mapped) continue;
    if (!grab || PtInRect(&w.Rect, p)) grab = w.X;
  }
  if (grab) {
    FDndOut.GrabWindow = grab;
    XGrabPointer(FDpy, grab, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, None, FCursor, CurrentTime);
    FDndOut.Keyboard = XGrabKeyboard(FDpy, grab, True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
  }
  XFlush(FDpy);
}

void TX11Driver::DndLeaveOther() {
  if (!FDndOut.Target) return;
  SendXdnd(FDndOut.Target, A.XdndLeave, 0, 0, 0, 0);
  FDndOut.Target = 0;
  FDndOut.Accepted = false;
  FDndOut.Effect = 0;
}

bool TX11Driver::DragOverOther(POINT Screen, DWORD KeyState, DWORD Allowed, DWORD& Effect) {
  Effect = DROPEFFECT_NONE;
  if (!FDndOut.Data) return false;
  int version = 0;
  unsigned long target = XdndWindowAt(Screen, version);
  if (target != FDndOut.Target) {
    DndLeaveOther();
    if (!target) return false;
    FDndOut.Target = target;
    FDndOut.Version = std::min(version, kXdndVersion);
    std::vector<std::string> types = FDndOut.Data->Types();
    long t[3] = {0, 0, 0};
    for (size_t i = 0; i < types.size() && i < 3; ++i) t[i] = static_cast<long>(AtomOf(types[i]));
    SendXdnd(target, A.XdndEnter, (static_cast<long>(FDndOut.Version) << 24) | (types.size() > 3 ? 1 : 0), t[0], t[1],
             t[2]);
  }
  if (!target) return false;
  // The keys choose among the allowed effects as they do for our targets.
  DWORD want = Allowed;
  if ((KeyState & MK_CONTROL) && (KeyState & MK_SHIFT)) want &= DROPEFFECT_LINK;
  else if (KeyState & MK_SHIFT) want &= DROPEFFECT_MOVE;
  else if (KeyState & MK_CONTROL) want &= DROPEFFECT_COPY;
  if (!want) want = Allowed;
  long xy = (static_cast<long>(Screen.x & 0xFFFF) << 16) | (Screen.y & 0xFFFF);
  SendXdnd(target, A.XdndPosition, 0, xy, static_cast<long>(FLastTime), static_cast<long>(ActionOf(want)));
  XEvent e;
  bool got = WaitExchange(
      [&](XEvent& E) {
        return E.type == ClientMessage && E.xclient.message_type == A.XdndStatus &&
               static_cast<unsigned long>(E.xclient.data.l[0]) == target;
      },
      e, kStatusMs);
  FDndOut.Accepted = got && (e.xclient.data.l[1] & 1);
  FDndOut.Effect = FDndOut.Accepted ? EffectOf(static_cast<unsigned long>(e.xclient.data.l[4])) & Allowed : 0;
  // A target that accepts without naming an allowed action gets a copy.
  if (FDndOut.Accepted && !FDndOut.Effect) FDndOut.Effect = want & DROPEFFECT_COPY ? DROPEFFECT_COPY : want;
  Effect = FDndOut.Effect;
  return true;
}

DWORD TX11Driver::DragDropOther(POINT Screen) {
  unsigned long target = FDndOut.Target;
  if (!target) return DROPEFFECT_NONE;
  if (!FDndOut.Accepted) {
    DndLeaveOther();
    return DROPEFFECT_NONE;
  }
  DWORD effect = FDndOut.Effect;
  int version = FDndOut.Version;
  SendXdnd(target, A.XdndDrop, 0, static_cast<long>(FLastTime), 0, 0);
  // No Leave after a drop: the target has it.
  FDndOut.Target = 0;
  XEvent e;
  bool got = WaitExchange(
      [&](XEvent& E) {
        return E.type == ClientMessage && E.xclient.message_type == A.XdndFinished &&
               static_cast<unsigned long>(E.xclient.data.l[0]) == target;
      },
      e, kFinishMs);
  if (!got) return DROPEFFECT_NONE;
  if (version >= 5) {
    if (!(e.xclient.data.l[1] & 1)) return DROPEFFECT_NONE;
    DWORD done = EffectOf(static_cast<unsigned long>(e.xclient.data.l[2])) & FDndOut.Allowed;
    if (done) effect = done;
  }
  return effect;
}

void TX11Driver::DragEnd() {
  DndLeaveOther();
  // Let go of the data outside the connection's lock: its release may run
  // window code.
  std::shared_ptr<TMimeData> data = std::move(FDndOut.Data);
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (FDndOut.Keyboard) XUngrabKeyboard(FDpy, CurrentTime);
  if (FDndOut.GrabWindow && !FCapture) XUngrabPointer(FDpy, CurrentTime);
  // The data object is the drag source's only while the drag runs: later
  // requests are refused.
  if (XGetSelectionOwner(FDpy, A.XdndSelection) == FSelWin)
    XSetSelectionOwner(FDpy, A.XdndSelection, None, FLastTime ? FLastTime.load() : CurrentTime);
  FDndOut = TDndOut();
  XFlush(FDpy);
}

}  // namespace fotwin
