/*
 * Keeps Win32-style windows, message queues, timers and registered message names in one
 * process-wide table guarded by the kernel lock. Each thread that needs a queue gets one on first
 * use; posts, cross-thread sends and timers go to the queue of the window's thread, and
 * KernelChanged then makes a blocked wait look again. PeekMessageW serves sent messages, then
 * looks for posted messages, quit, input, paint and timers in that order, and DispatchMessageW
 * carries the result to the window procedure. Window procedures and timer callbacks run with the
 * lock released, because they may call back into these functions and the mutex is not recursive.
 */
#include "platform/win/Messages.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Clipboard.h"
#include "platform/win/Process.h"
#include "platform/win/Session.h"
#include "platform/win/WmInternal.h"

namespace {

// Info.lpszClassName points into Name, so an entry must not be moved or copied elsewhere once
// filled. The map's nodes stay in place, and RegisterClassW fills the entry only after it is in
// the map.
struct TWndClass {
  WNDCLASSW Info;
  WideString Name;
  ATOM Atom = 0;
};

// Held by shared_ptr so that code which has released the lock, such as a destroy in progress,
// still has a valid record after the window leaves the table. ThreadId is the creator's and
// decides which queue gets the window's messages and timers.
struct TWindow {
  HWND Handle = nullptr;
  DWORD ThreadId = 0;
  WNDPROC Proc = nullptr;
  LONG_PTR UserData = 0;
  LONG_PTR Id = 0;
  LONG_PTR Style = 0;
  LONG_PTR ExStyle = 0;
  HWND Parent = nullptr;
  bool MessageOnly = false;
  // A message-only window that broadcasts reach all the same.
  bool Broadcasts = false;
  // Set under the lock before WM_DESTROY goes out. A DestroyWindow made from one of the destroy
  // handlers sees it and returns TRUE without starting over.
  bool Destroying = false;
  WideString ClassName;
  HANDLE Instance = nullptr;
  // The class's cbWndExtra bytes, rounded up to whole LONG_PTR slots.
  std::vector<LONG_PTR> Extra;
  // What UtilWndProc calls for a window made by AllocateHWnd; empty for other windows, and empty
  // again once DeallocateHWnd has begun.
  TWndMethod Method;
};

// Due is in GetTickCount64 milliseconds. A timer never enters the posted queue: PeekMessageW makes
// WM_TIMER up from it when it is due, so a slow reader finds one tick waiting and not a backlog.
struct TTimer {
  HWND Wnd = nullptr;
  UINT_PTR Id = 0;
  UINT Elapse = 0;
  TIMERPROC Proc = nullptr;
  uint64_t Due = 0;
  bool Notified = false;  // seen by a look at the queue while due
};

// One message sent across threads. The sender waits on the record while the receiver's ServeSent
// runs the procedure; both hold a reference, so a sender that times out can leave without pulling
// the record from under the receiver. Result stays 0 if Done is set without an answer.
class TSentMsg : public TWaitableObject {
public:
  bool IsSignaled(DWORD) override { return Done; }
  HWND Wnd = nullptr;
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
  bool Done = false;
};

struct TQueue {
  DWORD ThreadId = 0;
  bool Dead = false;
  std::deque<MSG> Posted;
  std::deque<std::shared_ptr<TSentMsg>> Sent;
  // Sent.size(), readable without the lock: most looks at the queue find
  // nothing sent and need not take it.
  std::atomic<size_t> SentCount{0};
  bool Quit = false;
  int QuitCode = 0;
  // Kinds of message posted since the last PeekMessageW, which clears it. A wait without
  // MWMO_INPUTAVAILABLE goes by this and not by what is queued, so a message that was seen and
  // left does not wake it again.
  DWORD WakeBits = 0;
  std::vector<TTimer> Timers;
  bool Shift = false;
  bool Ctrl = false;
};

// Everything below is guarded by the kernel lock and lives to the end of the
// process.
struct TUser {
  std::map<uintptr_t, std::shared_ptr<TWindow>> Windows;
  // Handles are plain numbers stepping by 4: 0x20010, 0x20014 and so on. The number of a destroyed
  // window is not handed out again.
  uintptr_t NextWnd = 0x20010;
  std::map<WideString, TWndClass> Classes;  // by upper-case name
  ATOM NextAtom = 0xC000;
  std::map<DWORD, std::shared_ptr<TQueue>> Queues;
  std::map<WideString, UINT> Registered;  // by upper-case name
  std::map<UINT, WideString> RegisteredNames;  // as first registered
  UINT NextMessage = 0xC000;
  // Timers of all queues together, checked against MAX_TIMERS. Code that adds or removes a timer
  // must adjust it in the same locked step.
  size_t TimerCount = 0;
  UINT_PTR NextTimerId = 0x7F00;
};

// Allocated and left undeleted, so a queue torn down late, during static destruction, still finds
// the table.
TUser& U() {
  static TUser* u = new TUser;
  return *u;
}

// Both pointers may be null and are read without the lock. Callers load one into a local first, so
// that the null test and the call see the same value.
std::atomic<TDefWindowProcExtension> gDefExtension{nullptr};
std::atomic<const fotwin::TWindowHooks*> gWindowHooks{nullptr};
// Replaced, if at all, once at start-up on the main thread.
fotwin::TDispatchMessageFn gDispatchEntry = &fotwin::RealDispatchMessage;

using TLock = std::lock_guard<std::mutex>;

// Ties a queue to its thread: the holder is thread_local, so its destructor runs when the thread
// ends.
struct TQueueHolder {
  std::shared_ptr<TQueue> Q;
  ~TQueueHolder();
};
thread_local TQueueHolder tQueue;

// The calling thread's queue, made on first use.
TQueue* CurrentQueue() {
  // tQueue is the thread's own, so this test needs no lock. First use does take it, hence the
  // function must not be called with the kernel lock held.
  if (!tQueue.Q) {
    auto q = std::make_shared<TQueue>();
    q->ThreadId = GetCurrentThreadId();
    TLock g(KernelLock());
    U().Queues[q->ThreadId] = q;
    tQueue.Q = q;
  }
  return tQueue.Q.get();
}

// With the kernel lock held.
std::shared_ptr<TWindow> FindWindowLocked(HWND Wnd) {
  auto& u = U();
  auto it = u.Windows.find(reinterpret_cast<uintptr_t>(Wnd));
  return it == u.Windows.end() ? nullptr : it->second;
}

// The same without a reference count, for callers that use it under the lock.
TWindow* FindWindowRawLocked(HWND Wnd) {
  auto& u = U();
  auto it = u.Windows.find(reinterpret_cast<uintptr_t>(Wnd));
  return it == u.Windows.end() ? nullptr : it->second.get();
}

// The pointer holds only while the lock does: once it is released, the thread may end and its
// queue go.
TQueue* QueueOfRawLocked(DWORD ThreadId) {
  auto& u = U();
  auto it = u.Queues.find(ThreadId);
  return it == u.Queues.end() ? nullptr : it->second.get();
}

std::shared_ptr<TWindow> FindWindow(HWND Wnd) {
  TLock g(KernelLock());
  return FindWindowLocked(Wnd);
}

std::shared_ptr<TQueue> QueueOfLocked(DWORD ThreadId) {
  auto& u = U();
  auto it = u.Queues.find(ThreadId);
  return it == u.Queues.end() ? nullptr : it->second;
}

// The drop in size is what comes off the shared count: 5 timers of which 2 belong to Wnd leave 3,
// and TimerCount falls by 2.
void RemoveTimersLocked(TQueue& Q, HWND Wnd) {
  auto& t = Q.Timers;
  size_t before = t.size();
  t.erase(std::remove_if(t.begin(), t.end(), [&](const TTimer& x) { return x.Wnd == Wnd; }), t.end());
  U().TimerCount -= before - t.size();
}

// In one locked step the queue leaves the table, so no later post can find it, the thread's
// windows are erased without WM_DESTROY, and pending sends are marked done so that their senders
// stop waiting. The window hooks are told only after the lock is released.
TQueueHolder::~TQueueHolder() {
  if (!Q) return;
  std::vector<HWND> gone;
  {
    TLock g(KernelLock());
    auto& u = U();
    Q->Dead = true;
    u.Queues.erase(Q->ThreadId);
    for (auto it = u.Windows.begin(); it != u.Windows.end();) {
      if (it->second->ThreadId == Q->ThreadId) {
        // Message-only windows were not announced through Creating, so they are left out here.
        if (!it->second->MessageOnly) gone.push_back(it->second->Handle);
        it = u.Windows.erase(it);
      } else {
        it = std::next(it);
      }
    }
    u.TimerCount -= Q->Timers.size();
    Q->Timers.clear();
    Q->Posted.clear();
    for (auto& s : Q->Sent) s->Done = true;  // their senders get 0
    Q->Sent.clear();
    Q->SentCount.store(0, std::memory_order_release);
  }
  KernelChanged();
  // The window system forgets the windows of a thread that ended without
  // destroying them.
  if (auto hooks = gWindowHooks.load())
    for (HWND h : gone) hooks->Destroying(h, 1);
}

// ---- queue state for waits -------------------------------------------------

DWORD StatusBitsLocked(TQueue& Q, uint64_t Now, DWORD* Wake) {
  // Status is what there is now, wake is what is new. Posted messages and quit count as new
  // through WakeBits, a timer until a look has marked it Notified; sent, paint and input bits
  // appear in both for as long as they are pending.
  DWORD status = 0, wake = Q.WakeBits;
  if (!Q.Posted.empty() || Q.Quit) status |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!Q.Sent.empty()) {
    status |= QS_SENDMESSAGE;
    wake |= QS_SENDMESSAGE;
  }
  for (auto& t : Q.Timers)
    if (t.Due <= Now) {
      status |= QS_TIMER;
      // A due timer already seen stays in status but stops waking. Otherwise a loop that peeks for
      // other messages and then waits would spin.
      if (!t.Notified) wake |= QS_TIMER;
    }
  // PaintPending and InputPending are called with the kernel lock held, so they must not call
  // anything that takes it.
  if (auto hooks = gWindowHooks.load())
    if (hooks->PaintPending && hooks->PaintPending(Q.ThreadId)) {
      status |= QS_PAINT;
      wake |= QS_PAINT;
    }
  if (auto hooks = gWindowHooks.load())
    if (hooks->InputPending)
      if (DWORD bits = hooks->InputPending(Q.ThreadId)) {
        status |= bits;
        wake |= bits;
      }
  if (Wake) *Wake = wake;
  return status;
}

// Decides whether messages should end the calling thread's wait: with MWMO_INPUTAVAILABLE whatever
// is queued counts, without it only what is new. Needs the kernel lock held. It reads tQueue
// directly because CurrentQueue could try to take that lock again.
bool HookReady(DWORD WakeMask, DWORD Flags) {
  TQueue* q = tQueue.Q.get();
  if (!q) return false;
  DWORD wake;
  DWORD status = StatusBitsLocked(*q, GetTickCount64(), &wake);
  return ((Flags & MWMO_INPUTAVAILABLE) ? status : wake) & WakeMask;
}

// The earliest moment a timer will become news, so that a wait can end then though nobody signals
// it. Notified timers are passed over since they no longer wake: with one seen and due at 500 and
// another due at 800, the answer is 800. UINT64_MAX means no timer limits the wait.
uint64_t HookNextDue(DWORD WakeMask) {
  TQueue* q = tQueue.Q.get();
  if (!q || !(WakeMask & QS_TIMER)) return UINT64_MAX;
  uint64_t due = UINT64_MAX;
  for (auto& t : q->Timers)
    if (!t.Notified) due = std::min(due, t.Due);
  return due;
}

void ServeSent();

const TMessageQueueHooks gHooks = {&HookReady, &HookNextDue, &ServeSent};

// A global object, so the queue hooks are installed during static initialisation without a call
// from elsewhere.
struct TRegisterHooks {
  TRegisterHooks() { SetMessageQueueHooks(&gHooks); }
} gRegisterHooks;

// Takes the procedure under the lock and calls it without, since it may send, post or destroy. The
// caller's reference keeps the record valid even if the window is destroyed during the call.
LRESULT CallProc(const std::shared_ptr<TWindow>& W, UINT Msg, WPARAM WParam, LPARAM LParam) {
  WNDPROC proc;
  {
    TLock g(KernelLock());
    proc = W->Proc;
  }
  return proc ? proc(W->Handle, Msg, WParam, LParam) : 0;
}

// Runs the messages other threads have sent to this one, in order of arrival, until none is left.
// A record is taken off before its procedure runs, so a nested call from inside that procedure
// goes on to the next one and does not repeat it. If the window is gone, the sender gets 0.
void ServeSent() {
  TQueue* q = CurrentQueue();
  for (;;) {
    // A message sent while this look runs is served by the next one, as it
    // would be had it come a moment later.
    if (q->SentCount.load(std::memory_order_acquire) == 0) return;
    std::shared_ptr<TSentMsg> rec;
    std::shared_ptr<TWindow> w;
    {
      TLock g(KernelLock());
      if (q->Sent.empty()) return;
      rec = q->Sent.front();
      q->Sent.pop_front();
      q->SentCount.store(q->Sent.size(), std::memory_order_release);
      w = FindWindowLocked(rec->Wnd);
    }
    LRESULT r = 0;
    // The sender is waiting for Done, so it has to be set even when the procedure throws. The
    // sender then gets 0, and the exception carries on in this thread.
    try {
      if (w) r = CallProc(w, rec->Msg, rec->WParam, rec->LParam);
    } catch (...) {
      {
        TLock g(KernelLock());
        rec->Done = true;
      }
      KernelChanged();
      throw;
    }
    {
      TLock g(KernelLock());
      rec->Result = r;
      rec->Done = true;
    }
    // Comes after Done is set; a sender woken earlier would find no answer and go back to waiting.
    KernelChanged();
  }
}

// The key form that makes class and message names blind to case: TEdit and TEDIT share one entry.
WideString Upper(const WideChar* S) { return WideUpperCase(S ? S : u""); }

// A class may be given by its atom, a number below 0x10000 in place of the name pointer. Null
// passes the test too, as atom 0.
bool IS_ATOM_NAME(const WideChar* S) { return reinterpret_cast<uintptr_t>(S) < 0x10000; }

}  // namespace

// ---- classes and windows ---------------------------------------------------------

ATOM RegisterClassW(const WNDCLASSW* Class) {
  // A name already registered in any letter case is refused below, not replaced, so a class keeps
  // its procedure until it is unregistered.
  if (!Class || !Class->lpszClassName || !*Class->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  TLock g(KernelLock());
  auto& u = U();
  WideString key = Upper(Class->lpszClassName);
  if (u.Classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  TWndClass& c = u.Classes[key];
  c.Info = *Class;
  c.Name = Class->lpszClassName;
  // The caller's string may be gone after the return, so the stored class points at its own copy.
  // The menu name has no such copy and is dropped.
  c.Info.lpszClassName = c.Name.c_str();
  c.Info.lpszMenuName = nullptr;
  c.Atom = u.NextAtom++;
  return c.Atom;
}

// Windows already made go on working, since each took its procedure and class name at creation.
BOOL UnregisterClassW(const WideChar* ClassName, HANDLE) {
  TLock g(KernelLock());
  if (!U().Classes.erase(Upper(ClassName))) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

// The name pointer in the copy is the table's own string, good until the class is unregistered.
BOOL GetClassInfoW(HANDLE, const WideChar* ClassName, WNDCLASSW* Class) {
  TLock g(KernelLock());
  auto it = U().Classes.find(Upper(ClassName));
  if (it == U().Classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (Class) *Class = it->second.Info;
  return TRUE;
}

namespace {

// Expects Destroying to be set and the lock to be free. The parent gets WM_DESTROY while its
// children still exist, the children are then destroyed completely, and WM_NCDESTROY comes last.
// The handle stays valid through all of these messages and leaves the table at the very end.
void DestroyTree(const std::shared_ptr<TWindow>& W) {
  // A clipboard owner renders what it promised while it still can.
  fotwin::ClipboardWindowDestroying(W->Handle);
  CallProc(W, WM_DESTROY, 0, 0);
  std::vector<std::shared_ptr<TWindow>> children;
  {
    TLock g(KernelLock());
    // Children are gathered under the lock and destroyed outside it, because their procedures may
    // change the table being walked. Marking them here stops a handler that calls DestroyWindow on
    // a sibling from destroying it twice.
    for (auto& [h, c] : U().Windows)
      if (c->Parent == W->Handle && !c->Destroying) {
        c->Destroying = true;
        children.push_back(c);
      }
  }
  for (auto& c : children) DestroyTree(c);
  CallProc(W, WM_NCDESTROY, 0, 0);
  fotwin::ClipboardWindowDestroyed(W->Handle);
  if (auto hooks = gWindowHooks.load()) hooks->Destroying(W->Handle, 1);
  {
    TLock g(KernelLock());
    auto& u = U();
    // Timers and posted messages go in the same locked step as the handle, so that PeekMessageW
    // cannot afterwards return one for a window that no longer exists.
    if (auto q = QueueOfLocked(W->ThreadId)) {
      RemoveTimersLocked(*q, W->Handle);
      auto& p = q->Posted;
      p.erase(std::remove_if(p.begin(), p.end(), [&](const MSG& m) { return m.hwnd == W->Handle; }), p.end());
    }
    u.Windows.erase(reinterpret_cast<uintptr_t>(W->Handle));
  }
}

}  // namespace

HWND CreateWindowExW(DWORD ExStyle, const WideChar* ClassName, const WideChar* WindowName, DWORD Style,
                     int X, int Y, int Width, int Height, HWND Parent, HANDLE Menu, HANDLE Instance,
                     void* Param) {
  // The queue has to exist before the window does: posts and timers for the window find it through
  // ThreadId.
  CurrentQueue();
  auto w = std::make_shared<TWindow>();
  {
    TLock g(KernelLock());
    auto& u = U();
    const TWndClass* cls = nullptr;
    if (IS_ATOM_NAME(ClassName)) {
      ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(ClassName));
      for (auto& [k, c] : u.Classes)
        if (c.Atom == atom) cls = &c;
    } else {
      auto it = u.Classes.find(Upper(ClassName));
      if (it != u.Classes.end()) cls = &it->second;
    }
    if (!cls) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    // HWND_MESSAGE is not stored as a parent. It only sets the flag that keeps the window away
    // from the creation hooks and from ordinary broadcasts.
    if (Parent == HWND_MESSAGE) {
      w->MessageOnly = true;
    } else if (Parent) {
      if (!FindWindowLocked(Parent)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
      }
      w->Parent = Parent;
    }
    w->Handle = reinterpret_cast<HWND>(u.NextWnd);
    u.NextWnd += 4;
    w->ThreadId = GetCurrentThreadId();
    // A copy, so a procedure replaced later through SetWindowLongPtrW changes this window and not
    // its class.
    w->Proc = cls->Info.lpfnWndProc;
    w->ClassName = cls->Name;
    w->Style = Style;
    w->ExStyle = ExStyle;
    w->Instance = Instance;
    w->Id = reinterpret_cast<LONG_PTR>(Menu);
    // Rounds up to whole slots. With 8-byte slots, 12 extra bytes give (12 + 7) / 8 = 2 slots, 1
    // byte gives 1, and zero or a negative count gives none.
    w->Extra.assign((std::max(cls->Info.cbWndExtra, 0) + sizeof(LONG_PTR) - 1) / sizeof(LONG_PTR), 0);
    // Entered before the first message, so the procedure can already use its handle while handling
    // WM_NCCREATE.
    u.Windows[reinterpret_cast<uintptr_t>(w->Handle)] = w;
  }
  WideString cls = w->ClassName;
  CREATESTRUCTW cs{Param, Instance, Menu, w->MessageOnly ? nullptr : Parent, Height, Width, Y, X,
                   static_cast<LONG>(Style), WindowName, cls.c_str(), ExStyle};
  auto hooks = w->MessageOnly ? nullptr : gWindowHooks.load();
  // Backs out a window refused by the hooks or by WM_NCCREATE, before WM_CREATE was sent; no
  // WM_DESTROY is due then.
  auto drop = [&] {
    if (hooks) hooks->Destroying(w->Handle, 1);
    TLock g(KernelLock());
    U().Windows.erase(reinterpret_cast<uintptr_t>(w->Handle));
  };
  // Creating is called at up to three stages: 0 before any message, when it can refuse the window,
  // 1 between WM_NCCREATE and WM_CREATE, and 2 after WM_CREATE has accepted.
  if (hooks && !hooks->Creating(w->Handle, &cs, 0)) {
    drop();
    return nullptr;
  }
  if (!CallProc(w, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    CallProc(w, WM_NCDESTROY, 0, 0);
    drop();
    return nullptr;
  }
  if (hooks) hooks->Creating(w->Handle, &cs, 1);
  // From here on a refusal takes the full destroy route, as the window may have children, timers
  // and posted messages by now.
  if (CallProc(w, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(w->Handle);
    return nullptr;
  }
  // A WM_CREATE handler may have destroyed the window, and so may the hook. The checks keep a dead
  // handle from reaching the hook or the caller.
  if (hooks && IsWindow(w->Handle)) hooks->Creating(w->Handle, &cs, 2);
  return IsWindow(w->Handle) ? w->Handle : nullptr;
}

// Only the thread that created a window may destroy it; another thread gets ERROR_ACCESS_DENIED.
BOOL DestroyWindow(HWND Wnd) {
  std::shared_ptr<TWindow> w;
  {
    TLock g(KernelLock());
    w = FindWindowLocked(Wnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (w->ThreadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (w->Destroying) return TRUE;
  }
  if (auto hooks = gWindowHooks.load()) hooks->Destroying(Wnd, 0);
  {
    TLock g(KernelLock());
    // The hook ran without the lock and may have destroyed the window itself, so the flag is
    // tested again in the same step that sets it.
    if (w->Destroying) return TRUE;
    w->Destroying = true;
  }
  DestroyTree(w);
  return TRUE;
}

BOOL IsWindow(HWND Wnd) { return FindWindow(Wnd) != nullptr; }
BOOL IsWindowUnicode(HWND Wnd) { return FindWindow(Wnd) != nullptr; }

DWORD GetWindowThreadProcessId(HWND Wnd, DWORD* ProcessId) {
  auto w = FindWindow(Wnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (ProcessId) *ProcessId = GetCurrentProcessId();
  return w->ThreadId;
}

HWND GetParent(HWND Wnd) {
  auto w = FindWindow(Wnd);
  return w ? w->Parent : nullptr;
}

WideString GetClassName(HWND Wnd) {
  auto w = FindWindow(Wnd);
  return w ? w->ClassName : WideString();
}

LONG_PTR GetWindowLongPtrW(HWND Wnd, int Index) {
  TLock g(KernelLock());
  // Read under the lock: no reference to keep (controls ask for their
  // style many times a paint).
  const TWindow* w = FindWindowRawLocked(Wnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (Index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->Proc);
    case GWLP_USERDATA: return w->UserData;
    case GWLP_ID: return w->Id;
    case GWL_STYLE: return w->Style;
    case GWL_EXSTYLE: return w->ExStyle;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->Instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(w->Parent);
    default:
      // Indexes from 0 up are byte offsets into Extra. With two 8-byte slots, offset 8 reads slot
      // 1 and offset 16 is refused. A negative index not listed above fails here too.
      if (Index >= 0 && static_cast<size_t>(Index) / sizeof(LONG_PTR) < w->Extra.size())
        return w->Extra[Index / sizeof(LONG_PTR)];
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

// With hooks installed, a change of style, extended style or parent is announced before and after
// it is stored, except for message-only windows. Other changes go straight into the record under
// the lock.
LONG_PTR SetWindowLongPtrW(HWND Wnd, int Index, LONG_PTR Value) {
  auto hooks = gWindowHooks.load();
  bool watched = Index == GWL_STYLE || Index == GWL_EXSTYLE || Index == GWLP_HWNDPARENT;
  if (hooks && watched) {
    auto w = FindWindow(Wnd);
    if (w && !w->MessageOnly) {
      // Gets the address of Value and may alter it, so what is stored and later reported is the
      // hook's version. Both hook calls are made without the lock.
      hooks->LongChanging(Wnd, Index, &Value);
      LONG_PTR old;
      {
        TLock g(KernelLock());
        switch (Index) {
          case GWL_STYLE: old = w->Style; w->Style = Value; break;
          case GWL_EXSTYLE: old = w->ExStyle; w->ExStyle = Value; break;
          default:
            old = reinterpret_cast<LONG_PTR>(w->Parent);
            w->Parent = reinterpret_cast<HWND>(Value);
            break;
        }
      }
      hooks->LongChanged(Wnd, Index, old, Value);
      return old;
    }
  }
  TLock g(KernelLock());
  auto w = FindWindowLocked(Wnd);
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  LONG_PTR old;
  switch (Index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->Proc);
      w->Proc = reinterpret_cast<WNDPROC>(Value);
      return old;
    case GWLP_USERDATA: old = w->UserData; w->UserData = Value; return old;
    case GWLP_ID: old = w->Id; w->Id = Value; return old;
    case GWL_STYLE: old = w->Style; w->Style = Value; return old;
    case GWL_EXSTYLE: old = w->ExStyle; w->ExStyle = Value; return old;
    default:
      if (Index >= 0 && static_cast<size_t>(Index) / sizeof(LONG_PTR) < w->Extra.size()) {
        old = w->Extra[Index / sizeof(LONG_PTR)];
        w->Extra[Index / sizeof(LONG_PTR)] = Value;
        return old;
      }
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC Proc, HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  return Proc ? Proc(Wnd, Msg, WParam, LParam) : 0;
}

void SetDefWindowProcExtension(TDefWindowProcExtension Extension) { gDefExtension = Extension; }

// The extension has the first say, but its result counts only if it sets handled. Of the built-in
// answers, TRUE for WM_NCCREATE is vital: with 0, CreateWindowExW gives the window up.
LRESULT DefWindowProcW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (auto ext = gDefExtension.load()) {
    bool handled = false;
    LRESULT r = ext(Wnd, Msg, WParam, LParam, handled);
    if (handled) return r;
  }
  switch (Msg) {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(Wnd); return 0;
    case WM_QUERYENDSESSION: return TRUE;
    default: return 0;
  }
}

namespace {

// The method is copied under the lock and the copy is called outside it, so a method may free its
// own window while it runs. During creation no method is set yet, and DefWindowProcW answers
// instead.
LRESULT UtilWndProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  TWndMethod method;
  {
    TLock g(KernelLock());
    if (TWindow* w = FindWindowRawLocked(Wnd)) method = w->Method;
  }
  if (!method) return DefWindowProcW(Wnd, Msg, WParam, LParam);
  TMessage m{Msg, WParam, LParam, 0};
  method(m);
  return m.Result;
}

}  // namespace

HWND AllocateHWnd(TWndMethod Method) {
  // A function-local static is initialised once even if several threads arrive together, so the
  // class is registered a single time.
  static const ATOM atom = [] {
    WNDCLASSW c;
    c.lpfnWndProc = &UtilWndProc;
    c.lpszClassName = u"TPUtilWindow";
    return RegisterClassW(&c);
  }();
  (void)atom;
  HWND h = CreateWindowExW(0, u"TPUtilWindow", u"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  if (!h) return nullptr;
  TLock g(KernelLock());
  // Set after creation has finished, so the method never sees WM_NCCREATE or WM_CREATE.
  if (auto w = FindWindowLocked(h)) w->Method = std::move(Method);
  return h;
}

// Opts a message-only window into HWND_BROADCAST posts, which otherwise pass it by.
void ReceiveBroadcasts(HWND Wnd) {
  TLock g(KernelLock());
  if (auto w = FindWindowLocked(Wnd)) w->Broadcasts = true;
}

void DeallocateHWnd(HWND Wnd) {
  {
    TLock g(KernelLock());
    // Cleared before the destroy, so that WM_DESTROY and WM_NCDESTROY go to DefWindowProcW and not
    // to an owner that may be halfway through its own teardown.
    if (auto w = FindWindowLocked(Wnd)) w->Method = nullptr;
  }
  DestroyWindow(Wnd);
}

// ---- messages ---------------------------------------------------------------

namespace {

// The caller holds the lock and calls KernelChanged after releasing it. A full queue refuses the
// new message; those already waiting are kept.
BOOL PostToQueueLocked(TQueue& Q, HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, DWORD Time) {
  if (Q.Posted.size() >= MAX_POSTED_MESSAGES) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return FALSE;
  }
  MSG m;
  m.hwnd = Wnd;
  m.message = Msg;
  m.wParam = WParam;
  m.lParam = LParam;
  m.time = Time;
  Q.Posted.push_back(m);
  // Without these bits a thread in WaitMessage would sleep on, because it looks only at what is
  // new.
  Q.WakeBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  return TRUE;
}

// Zero for both ends means no filter. Otherwise both ends are included.
bool InRange(UINT Msg, UINT First, UINT Last) {
  return (First == 0 && Last == 0) || (Msg >= First && Msg <= Last);
}

// A null filter takes everything, -1 takes only messages without a window, and a handle takes that
// window's messages but not its children's.
bool WndMatches(HWND Filter, HWND Wnd) {
  if (!Filter) return true;
  if (Filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return Wnd == nullptr;
  return Filter == Wnd;
}

}  // namespace

BOOL PostMessageW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  Wnd = fotwin::LocalWindowOf(Wnd);
  if (!Wnd) return PostThreadMessageW(GetCurrentThreadId(), Msg, WParam, LParam);
  BOOL ok = FALSE;
  {
    TLock g(KernelLock());
    auto& u = U();
    if (Wnd == HWND_BROADCAST) {
      // Goes to windows without a parent, one message each. The result is TRUE even if some queue
      // was full or no window qualified.
      for (auto& [h, w] : u.Windows)
        if (!w->Parent && (!w->MessageOnly || w->Broadcasts))
          if (auto q = QueueOfLocked(w->ThreadId))
            PostToQueueLocked(*q, w->Handle, Msg, WParam, LParam, GetTickCount());
      ok = TRUE;
    } else {
      TWindow* w = FindWindowRawLocked(Wnd);
      TQueue* q = w ? QueueOfRawLocked(w->ThreadId) : nullptr;
      if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
      }
      ok = PostToQueueLocked(*q, Wnd, Msg, WParam, LParam, GetTickCount());
    }
  }
  KernelChanged();
  return ok;
}

// Returns how many were posted, which falls short of Count when the queue fills: with room for 3,
// a Count of 5 gives 3. For a single window the run is posted under one lock, so no other post
// gets in between.
UINT PostMessageRepeatW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, UINT Count) {
  if (!Wnd || Wnd == HWND_BROADCAST) {
    UINT done = 0;
    while (done < Count && PostMessageW(Wnd, Msg, WParam, LParam)) ++done;
    return done;
  }
  if (Count == 0) return 0;
  UINT done = 0;
  {
    TLock g(KernelLock());
    TWindow* w = FindWindowRawLocked(Wnd);
    TQueue* q = w ? QueueOfRawLocked(w->ThreadId) : nullptr;
    if (!q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    // A run is posted at one moment: the clock is read once for it.
    const DWORD now = GetTickCount();
    while (done < Count && PostToQueueLocked(*q, Wnd, Msg, WParam, LParam, now)) ++done;
  }
  KernelChanged();
  return done;
}

// A thread posting to itself gets a queue if it has none. Another thread must already have one, or
// the post fails with ERROR_INVALID_THREAD_ID.
BOOL PostThreadMessageW(DWORD ThreadId, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (ThreadId == GetCurrentThreadId()) CurrentQueue();
  BOOL ok;
  {
    TLock g(KernelLock());
    auto q = QueueOfLocked(ThreadId);
    if (!q) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    ok = PostToQueueLocked(*q, nullptr, Msg, WParam, LParam, GetTickCount());
  }
  KernelChanged();
  return ok;
}

// Sets a flag and queues nothing, so messages already posted come out first in an unfiltered loop
// and a full queue cannot refuse it. A second call before WM_QUIT is read replaces the exit code.
void PostQuitMessage(int ExitCode) {
  TQueue* q = CurrentQueue();
  {
    TLock g(KernelLock());
    q->Quit = true;
    q->QuitCode = ExitCode;
    q->WakeBits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  }
  KernelChanged();
}

LRESULT SendMessageTimeoutW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, UINT Flags, UINT Timeout,
                            DWORD_PTR* Result) {
  // The sender needs a queue of its own, so that messages sent to it can be served while it waits.
  CurrentQueue();
  Wnd = fotwin::LocalWindowOf(Wnd);
  if (IsForeignWindow(Wnd)) {
    if (Msg == WM_COPYDATA) return fotwin::SendForeignCopyData(Wnd, WParam, LParam, Timeout, Result) ? 1 : 0;
    // Other messages carry nothing another process could read.
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    if (Result) *Result = 0;
    return 0;
  }
  // The window and its procedure under one taking of the lock: a paint
  // sends thousands of messages to windows of its own thread.
  std::shared_ptr<TWindow> w;
  WNDPROC proc = nullptr;
  {
    TLock g(KernelLock());
    w = FindWindowLocked(Wnd);
    if (w) proc = w->Proc;
  }
  if (!w) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    if (Result) *Result = 0;
    return 0;
  }
  // A window of this thread is called directly, as a plain function call; Timeout plays no part.
  if (w->ThreadId == GetCurrentThreadId()) {
    LRESULT r = proc ? proc(w->Handle, Msg, WParam, LParam) : 0;
    if (Result) *Result = static_cast<DWORD_PTR>(r);
    return 1;
  }
  auto rec = std::make_shared<TSentMsg>();
  rec->Wnd = Wnd;
  rec->Msg = Msg;
  rec->WParam = WParam;
  rec->LParam = LParam;
  {
    TLock g(KernelLock());
    auto q = QueueOfLocked(w->ThreadId);
    if (!q) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      if (Result) *Result = 0;
      return 0;
    }
    q->Sent.push_back(rec);
    // ServeSent looks at this count before it takes the lock and would pass the message by if the
    // count were not raised here.
    q->SentCount.store(q->Sent.size(), std::memory_order_release);
  }
  KernelChanged();
  uint64_t start = GetTickCount64();
  for (;;) {
    DWORD left = INFINITE;
    if (Timeout != INFINITE) {
      uint64_t spent = GetTickCount64() - start;
      // Worked out anew on each round, so time spent serving others counts: 300 ms into a timeout
      // of 1000, 700 are left.
      left = spent >= Timeout ? 0 : static_cast<DWORD>(Timeout - spent);
    }
    // Ends when the record is done or when something is sent to this thread. Serving the latter
    // keeps two threads that send to each other from waiting forever; SMTO_BLOCK turns it off.
    DWORD r = KernelWait({rec}, false, left, (Flags & SMTO_BLOCK) == 0, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_OBJECT_0 + 1) {
      ServeSent();
      continue;
    }
    // A timeout does not take the message back. The record stays in the receiver's queue and may
    // still be run, so data behind LParam must outlive this call.
    SetLastError(ERROR_TIMEOUT);
    if (Result) *Result = 0;
    return 0;
  }
  LRESULT r;
  {
    TLock g(KernelLock());
    r = rec->Result;
  }
  if (Result) *Result = static_cast<DWORD_PTR>(r);
  return 1;
}

LRESULT SendMessageW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  DWORD_PTR r = 0;
  // On failure r is 0, so a failed send looks the same to the caller as an answer of 0.
  SendMessageTimeoutW(Wnd, Msg, WParam, LParam, SMTO_NORMAL, INFINITE, &r);
  return static_cast<LRESULT>(r);
}

BOOL PeekMessageW(MSG* Msg, HWND Wnd, UINT First, UINT Last, UINT RemoveMsg) {
  TQueue* q = CurrentQueue();
  ServeSent();
  bool remove = (RemoveMsg & PM_REMOVE) != 0;
  {
    TLock g(KernelLock());
    // The clock is read only when something here needs the time.
    uint64_t now = q->Timers.empty() ? 0 : GetTickCount64();
    // From here on what is queued counts as seen, even if the filter skips it or it is not
    // removed. A caller that then waits is woken only by later arrivals.
    q->WakeBits = 0;
    for (auto& t : q->Timers)
      if (t.Due <= now) t.Notified = true;
    for (auto it = q->Posted.begin(); it != q->Posted.end(); ++it) {
      if (WndMatches(Wnd, it->hwnd) && InRange(it->message, First, Last)) {
        if (Msg) *Msg = *it;
        if (remove) {
          if (it == q->Posted.begin()) q->Posted.pop_front();  // the common case, without a general erase
          else q->Posted.erase(it);
        }
        return TRUE;
      }
    }
    // Reached only when no posted message passed the filter. The flag stays up until a removing
    // look takes it, so peeking without PM_REMOVE reports WM_QUIT each time.
    if (q->Quit && InRange(WM_QUIT, First, Last)) {
      if (Msg) {
        *Msg = MSG();
        Msg->message = WM_QUIT;
        Msg->wParam = static_cast<WPARAM>(q->QuitCode);
        Msg->time = GetTickCount();
      }
      if (remove) q->Quit = false;
      return TRUE;
    }
  }
  // Input comes after posted messages; painting stays pending until the
  // window is validated, so it is never removed.
  if (auto hooks = gWindowHooks.load()) {
    MSG input;
    if (hooks->NextInput && hooks->NextInput(Wnd, First, Last, remove, &input)) {
      if (Msg) *Msg = input;
      return TRUE;
    }
  }
  if (auto hooks = gWindowHooks.load()) {
    MSG paint;
    if (hooks->NextPaint && hooks->NextPaint(Wnd, First, Last, &paint)) {
      if (Msg) *Msg = paint;
      return TRUE;
    }
  }
  TLock g(KernelLock());
  if (!q->Timers.empty() && InRange(WM_TIMER, First, Last)) {
    uint64_t now = GetTickCount64();
    TTimer* best = nullptr;
    // The longest overdue timer wins: of two due at 900 and 950, the first is returned. Equal
    // times go to the one set earlier.
    for (auto& t : q->Timers)
      if (t.Due <= now && WndMatches(Wnd, t.Wnd) && (!best || t.Due < best->Due)) best = &t;
    if (best) {
      if (Msg) {
        *Msg = MSG();
        Msg->hwnd = best->Wnd;
        Msg->message = WM_TIMER;
        Msg->wParam = best->Id;
        Msg->lParam = reinterpret_cast<LPARAM>(best->Proc);
        Msg->time = static_cast<DWORD>(now);
      }
      if (remove) {
        // The next tick is counted from now and not from the old due time, so missed ticks are
        // skipped: a 100 ms timer due at 1000 but read at 1350 is next due at 1450.
        best->Due = now + best->Elapse;
        best->Notified = false;
      }
      return TRUE;
    }
  }
  return FALSE;
}

// Loops because a wait can end with nothing that passes the filter. The result is FALSE for
// WM_QUIT alone, which ends the usual message loop.
BOOL GetMessageW(MSG* Msg, HWND Wnd, UINT First, UINT Last) {
  MSG m;
  while (!PeekMessageW(&m, Wnd, First, Last, PM_REMOVE)) WaitMessage();
  if (Msg) *Msg = m;
  return m.message != WM_QUIT;
}

BOOL WaitMessage() {
  CurrentQueue();
  fotwin::SignalInputIdle();
  // With no MWMO_INPUTAVAILABLE, only new arrivals end this wait. A caller should therefore empty
  // the queue before it waits.
  KernelWait({}, false, INFINITE, true, QS_ALLINPUT, 0);
  return TRUE;
}

// Turns a key-down into a character message posted behind what is already queued; the key message
// itself is left as it is. Key-ups yield no character and are read only to follow Shift and Ctrl.
BOOL TranslateMessage(const MSG* Msg) {
  if (!Msg) return FALSE;
  UINT m = Msg->message;
  if (m != WM_KEYDOWN && m != WM_KEYUP && m != WM_SYSKEYDOWN && m != WM_SYSKEYUP) return FALSE;
  TQueue* q = CurrentQueue();
  WPARAM vk = Msg->wParam;
  bool down = m == WM_KEYDOWN || m == WM_SYSKEYDOWN;
  bool shift, ctrl;
  {
    TLock g(KernelLock());
    if (vk == 0x10) q->Shift = down;  // VK_SHIFT
    if (vk == 0x11) q->Ctrl = down;   // VK_CONTROL
    shift = q->Shift;
    ctrl = q->Ctrl;
  }
  if (!down) return FALSE;
  // Bit 29 of a key message's LParam tells that Alt is down. With Ctrl and Alt together the key
  // gives its plain character, not a control code.
  bool alt = (Msg->lParam & (1 << 29)) != 0;
  WideChar c = 0;
  if (ctrl && !alt) {
    // Control characters: Ctrl+A is 1 up to Ctrl+Z 26; other keys give none
    // but the ones that have a control code.
    if (vk >= 'A' && vk <= 'Z') c = static_cast<WideChar>(vk - 'A' + 1);
    else if (vk == 0x0D) c = u'\n';
    else if (vk == 0x08) c = 0x7F;
    else if (vk == 0x1B) c = 27;
    else return FALSE;
  } else if (vk >= 'A' && vk <= 'Z') {
    // Letter key codes are the capitals, and adding 32 makes them small: 65 for A becomes 97 for
    // a. Caps Lock is not considered.
    c = static_cast<WideChar>(shift ? vk : vk + 32);
  } else if (vk >= '0' && vk <= '9') {
    // Shifted digits as on a US keyboard, indexed by the digit: Shift+2 reads entry 2, the @ sign.
    static const char16_t shifted[] = u")!@#$%^&*(";
    c = shift ? shifted[vk - '0'] : static_cast<WideChar>(vk);
  } else {
    switch (vk) {
      case 0x20: c = u' '; break;
      case 0x0D: c = u'\r'; break;
      case 0x09: c = u'\t'; break;
      case 0x08: c = 8; break;
      case 0x1B: c = 27; break;
      default: return FALSE;
    }
  }
  PostMessageW(Msg->hwnd, m == WM_KEYDOWN ? WM_CHAR : WM_SYSCHAR, c, Msg->lParam);
  return TRUE;
}

LRESULT DispatchMessageW(const MSG* Msg) { return gDispatchEntry(Msg); }

// Only the pointer is kept, so the hook table must live for as long as it is installed.
void fotwin::SetWindowHooks(const TWindowHooks* Hooks) { gWindowHooks = Hooks; }

// Hands out the address of the pointer, so a replacement can save the old value and pass messages
// on to it.
fotwin::TDispatchMessageFn* fotwin::DispatchMessageEntry() {
  return &gDispatchEntry;
}

LRESULT fotwin::RealDispatchMessage(const MSG* Msg) {
  if (!Msg) return 0;
  // The callback's address travels in LParam, but it is called only if this thread still has a
  // timer with the same window, id and address. A timer killed after its message was fetched thus
  // no longer fires.
  if (Msg->message == WM_TIMER && Msg->lParam != 0) {
    TIMERPROC proc = nullptr;
    {
      TLock g(KernelLock());
      if (TQueue* q = tQueue.Q.get())
        for (auto& t : q->Timers)
          if (t.Wnd == Msg->hwnd && t.Id == Msg->wParam && reinterpret_cast<LPARAM>(t.Proc) == Msg->lParam)
            proc = t.Proc;
    }
    if (proc) proc(Msg->hwnd, WM_TIMER, Msg->wParam, GetTickCount());
    return 0;
  }
  if (!Msg->hwnd) return 0;
  // The window and its procedure in one look (CallProc's, taken early); a
  // utility window's method comes in the same look, not in one of its own.
  WNDPROC proc = nullptr;
  TWndMethod method;
  {
    TLock g(KernelLock());
    TWindow* w = FindWindowRawLocked(Msg->hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    proc = w->Proc;
    if (proc == &UtilWndProc) method = w->Method;
  }
  // Does the work of UtilWndProc and must stay in step with it. A utility window whose procedure
  // was replaced fails this test and takes the ordinary route.
  if (proc == &UtilWndProc) {
    if (!method) return DefWindowProcW(Msg->hwnd, Msg->message, Msg->wParam, Msg->lParam);
    TMessage m{Msg->message, Msg->wParam, Msg->lParam, 0};
    method(m);
    return m.Result;
  }
  return proc ? proc(Msg->hwnd, Msg->message, Msg->wParam, Msg->lParam) : 0;
}

DWORD GetQueueStatus(UINT Flags) {
  TQueue* q = CurrentQueue();
  TLock g(KernelLock());
  DWORD wake;
  DWORD status = StatusBitsLocked(*q, GetTickCount64(), &wake);
  // The high word holds what is new, the low word whatever is there. A fresh post shows in both
  // halves; once peeked at and left, only in the low one. Nothing is cleared by asking.
  return ((wake & Flags) << 16) | (status & Flags);
}

// ---- timers ---------------------------------------------------------------------

UINT_PTR SetTimer(HWND Wnd, UINT_PTR IDEvent, UINT Elapse, TIMERPROC TimerFunc) {
  if (Elapse < USER_TIMER_MINIMUM) Elapse = USER_TIMER_MINIMUM;
  if (Elapse > USER_TIMER_MAXIMUM) Elapse = USER_TIMER_MAXIMUM;
  CurrentQueue();
  UINT_PTR id;
  {
    TLock g(KernelLock());
    auto& u = U();
    std::shared_ptr<TQueue> q;
    if (Wnd) {
      auto w = FindWindowLocked(Wnd);
      // A window's timer lives in the queue of the window's thread, even when another thread sets
      // it.
      q = w ? QueueOfLocked(w->ThreadId) : nullptr;
      if (!q) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
      }
    } else {
      q = tQueue.Q;
    }
    // Setting a known window and id pair again restarts that timer with the new period and
    // callback, and does not count against the limit. With neither window nor id, the search is
    // skipped and a new timer is made.
    TTimer* existing = nullptr;
    if (Wnd || IDEvent)
      for (auto& t : q->Timers)
        if (t.Wnd == Wnd && t.Id == IDEvent) existing = &t;
    if (!existing) {
      if (u.TimerCount >= MAX_TIMERS) {
        SetLastError(ERROR_NO_SYSTEM_RESOURCES);
        return 0;
      }
      ++u.TimerCount;
      q->Timers.emplace_back();
      existing = &q->Timers.back();
      existing->Wnd = Wnd;
      // A new thread timer ignores the id asked for, so the caller has to keep the returned one
      // for KillTimer.
      if (Wnd) {
        existing->Id = IDEvent;
      } else {
        // Thread timers get ids of their own, never 0.
        existing->Id = u.NextTimerId++;
        if (u.NextTimerId == 0) u.NextTimerId = 0x7F00;
      }
    }
    existing->Elapse = Elapse;
    existing->Proc = TimerFunc;
    existing->Due = GetTickCount64() + Elapse;
    existing->Notified = false;
    // A return of 0 means failure, so a window timer with id 0 reports 1, though it is stored and
    // killed under 0.
    id = Wnd ? (existing->Id ? existing->Id : 1) : existing->Id;
  }
  // The owner may be asleep until a later due time and has to work it out again.
  KernelChanged();
  return id;
}

BOOL KillTimer(HWND Wnd, UINT_PTR IDEvent) {
  TLock g(KernelLock());
  auto& u = U();
  std::vector<std::shared_ptr<TQueue>> queues;
  if (Wnd) {
    auto w = FindWindowLocked(Wnd);
    if (auto q = w ? QueueOfLocked(w->ThreadId) : nullptr) queues.push_back(q);
  } else {
    // The caller's own queue is searched first, then the others, so a thread timer can also be
    // killed from another thread.
    if (tQueue.Q) queues.push_back(tQueue.Q);
    for (auto& [tid, q] : u.Queues)
      if (q != tQueue.Q) queues.push_back(q);
  }
  for (auto& q : queues) {
    auto& t = q->Timers;
    auto it = std::find_if(t.begin(), t.end(), [&](const TTimer& x) { return x.Wnd == Wnd && x.Id == IDEvent; });
    if (it != t.end()) {
      t.erase(it);
      --u.TimerCount;
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// ---- registered messages ----------------------------------------------------------

UINT RegisterWindowMessageW(const WideChar* Name) {
  if (!Name || !*Name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  TLock g(KernelLock());
  auto& u = U();
  WideString key = Upper(Name);
  auto it = u.Registered.find(key);
  if (it != u.Registered.end()) return it->second;
  // Ids run from 0xC000 to 0xFFFF, 16384 in all. After that new names are refused, while known
  // ones have already been answered above.
  if (u.NextMessage > 0xFFFF || u.NextMessage < 0xC000) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return 0;
  }
  UINT id = u.NextMessage++;
  u.Registered[key] = id;
  u.RegisteredNames[id] = Name;
  return id;
}

int GetRegisteredMessageNameW(UINT Msg, WideChar* Buffer, int Size) {
  WideString name;
  {
    TLock g(KernelLock());
    auto& u = U();
    auto it = u.RegisteredNames.find(Msg);
    if (it == u.RegisteredNames.end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    name = it->second;
  }
  if (!Buffer || Size <= 0) return 0;
  // Cut to fit with room for the closing zero: a 10-character name in a buffer of 6 gives 5
  // characters, and 5 is returned.
  int n = std::min(static_cast<int>(name.size()), Size - 1);
  std::copy(name.begin(), name.begin() + n, Buffer);
  Buffer[n] = 0;
  return n;
}

namespace fotwin {
// Looks a name up without registering it. The answer 0 cannot be mistaken for an id, since those
// start at 0xC000.
UINT FindRegisteredMessage(const WideString& Name) {
  TLock g(KernelLock());
  auto& u = U();
  auto it = u.Registered.find(Upper(Name.c_str()));
  return it == u.Registered.end() ? 0 : it->second;
}
}  // namespace fotwin
