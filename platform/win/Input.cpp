// Input: the cursor, hit testing, mouse messages with double clicks and
// capture, TrackMouseEvent, the key state and keyboard messages, focus and
// activation, the caret, cursors and the low-level keyboard hook.
#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <mutex>

#include "platform/rtl/StrUtils.h"
#include "platform/win/IconFile.h"
#include "platform/win/Resources.h"
#include "platform/win/Session.h"
#include "platform/win/WmInternal.h"
#include "platform/win/drivers/Driver.h"

namespace fotwin {

namespace {

// The one TrackMouseEvent request of the process. HoverDue is a GetTickCount64 deadline, and
// HoverTimer is 0 while no timer runs.
struct TTrack {
  HWND Wnd = nullptr;
  DWORD Flags = 0;
  DWORD HoverTime = 400;
  uint64_t HoverDue = 0;
  UINT_PTR HoverTimer = 0;
};

// The object's address serves as the HHOOK, so it lives in a unique_ptr and does not move when the
// vector grows.
struct THook {
  HOOKPROC Proc = nullptr;
  int Id = 0;
};

// All input state of the process in one object, used by every thread. Keys changes as the driver
// reports, while SyncKeys follows the messages as they are taken out, so the two differ while
// input is still queued.
struct TInput {
  POINT Cursor{0, 0};
  std::array<BYTE, 256> Keys{};      // as the devices are now
  std::array<BYTE, 256> SyncKeys{};  // as of the input messages taken out
  HWND Capture = nullptr;
  HWND Focus = nullptr;
  HWND Active = nullptr;
  HWND Hover = nullptr;  // window the cursor is over (for leave tracking)
  bool HoverNonClient = false;
  TTrack Track;
  // Double clicks.
  HWND LastWnd = nullptr;
  int LastButton = -1;
  DWORD LastTime = 0;
  POINT LastPt{};
  bool LastNc = false;
  bool LastWasDouble = false;
  HCURSOR Cursor_ = nullptr;
  int CursorCount = 0;
  // Caret.
  HWND CaretWnd = nullptr;
  POINT CaretPos{};
  SIZE CaretSize{};
  HBITMAP CaretBitmap = nullptr;
  // Counts hides; the caret is drawn only at 0. It starts at 1, so a new caret needs a ShowCaret.
  int CaretHide = 1;
  bool CaretOn = false;  // drawn now
  UINT_PTR CaretTimer = 0;
  UINT BlinkTime = 0;  // 0: the screen profile's
  UINT DoubleClickTime = 500;
  std::vector<std::unique_ptr<THook>> Hooks;
  DWORD MessagePos = 0;
  bool ActivatedApp = false;
};

// Allocated and not deleted, so windows and timers that end during exit still find it.
TInput& I() {
  static TInput* i = new TInput;
  return *i;
}

DWORD Now() { return GetTickCount(); }

// Built from the device state at the moment a message is queued; bit 0x80 of a key byte means held
// down.
WPARAM KeyFlags() {
  auto& k = I().Keys;
  WPARAM f = 0;
  if (k[VK_LBUTTON] & 0x80) f |= MK_LBUTTON;
  if (k[VK_RBUTTON] & 0x80) f |= MK_RBUTTON;
  if (k[VK_MBUTTON] & 0x80) f |= MK_MBUTTON;
  if (k[VK_SHIFT] & 0x80) f |= MK_SHIFT;
  if (k[VK_CONTROL] & 0x80) f |= MK_CONTROL;
  return f;
}

// The deepest visible, enabled-or-not child at P (screen); HTTRANSPARENT
// answers pass the point on to what lies below.
HWND ChildAt(HWND Wnd, POINT P) {
  for (HWND c : ZOrder(Wnd)) {
    DWORD style = static_cast<DWORD>(GetWindowLongPtrW(c, GWL_STYLE));
    if (!(style & WS_VISIBLE)) continue;
    RECT r;
    GetWindowRect(c, &r);
    if (!PtInRect(&r, P)) continue;
    {
      // The region is looked at under the window lock, which is dropped again before any
      // recursion. Region points count from the window's corner, hence the subtraction.
      TWmGuard g(WmLock());
      TWin* w = Win(c);
      if (w && w->Region && !PtInRegion(w->Region, P.x - r.left, P.y - r.top)) continue;
    }
    // A disabled child stops the search without a look at its own children; HitAt turns it into
    // HTERROR.
    if (style & WS_DISABLED) return c;
    RECT cr;
    GetClientRect(c, &cr);
    POINT lt{0, 0};
    ClientToScreen(c, &lt);
    OffsetRect(&cr, lt.x, lt.y);
    // Children are searched only below the client area; on the border or caption the window itself
    // is the answer.
    if (PtInRect(&cr, P))
      if (HWND d = ChildAt(c, P)) return d;
    return c;
  }
  return nullptr;
}

struct THit {
  HWND Wnd = nullptr;
  LRESULT Code = HTNOWHERE;
};

// Finds the window and hit-test code for a screen point. It sends WM_NCHITTEST synchronously, so
// window procedures run inside this call and WmLock must not be held by then.
THit HitAt(POINT P) {
  for (HWND top : ZOrder(nullptr)) {
    if (!IsWindowVisible(top)) continue;
    RECT r;
    GetWindowRect(top, &r);
    if (!PtInRect(&r, P)) continue;
    {
      TWmGuard g(WmLock());
      TWin* w = Win(top);
      if (w && w->Region && !PtInRegion(w->Region, P.x - r.left, P.y - r.top)) continue;
      // Windows that are both layered and transparent are left out of hit testing; the drag
      // image's window has both styles.
      if (w && (w->ExStyle & WS_EX_LAYERED) && (w->ExStyle & WS_EX_TRANSPARENT)) continue;
    }
    HWND target = top;
    RECT cr;
    GetClientRect(top, &cr);
    POINT lt{0, 0};
    ClientToScreen(top, &lt);
    OffsetRect(&cr, lt.x, lt.y);
    if (PtInRect(&cr, P) && !(GetWindowLongPtrW(top, GWL_STYLE) & WS_DISABLED))
      if (HWND c = ChildAt(top, P)) target = c;
    // Transparent answers pass to the parent, then further down.
    while (target) {
      if (GetWindowLongPtrW(target, GWL_STYLE) & WS_DISABLED) return THit{target, HTERROR};
      LRESULT code = SendMessageW(target, WM_NCHITTEST, 0, MAKELONG(P.x, P.y));
      if (code != HTTRANSPARENT) return THit{target, code};
      // A child that answers HTTRANSPARENT passes the point to its parent. A top-level window has
      // none, so the loop ends and the next window further down is tried.
      target = (GetWindowLongPtrW(target, GWL_STYLE) & WS_CHILD) ? GetAncestor(target, GA_PARENT) : nullptr;
    }
  }
  return THit{};
}

// The input queues: apart from posted messages, which come first.  A leaf
// lock, since the queue's wait looks at them under the kernel lock.
std::mutex& InputLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Keys is the keyboard as it was when the message was queued. NextInput copies it to SyncKeys on
// removal, so GetKeyState fits the message being handled and not keys pressed since.
struct TInputMsg {
  MSG Msg;
  std::array<BYTE, 256> Keys;
};
std::map<DWORD, std::deque<TInputMsg>>& InputQueues() {
  static auto* q = new std::map<DWORD, std::deque<TInputMsg>>;
  return *q;
}
constexpr size_t kMaxInput = 4096;

// Queues a message for the thread that owns Wnd; a window without a thread drops it. The cursor
// position and the key state are recorded along with it.
void EnqueueInput(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  DWORD thread = GetWindowThreadProcessId(Wnd, nullptr);
  if (!thread) return;
  {
    std::lock_guard<std::mutex> g(InputLock());
    auto& q = InputQueues()[thread];
    // Moves that nobody took yet are replaced by the newest one.
    if (Msg == WM_MOUSEMOVE && !q.empty() && q.back().Msg.message == WM_MOUSEMOVE && q.back().Msg.hwnd == Wnd)
      q.pop_back();
    // When the queue is full the new message is dropped and the older ones stay. A move that
    // replaced another has just made room for itself.
    if (q.size() >= kMaxInput) return;
    TInputMsg m;
    m.Msg.hwnd = Wnd;
    m.Msg.message = Msg;
    m.Msg.wParam = WParam;
    m.Msg.lParam = LParam;
    m.Msg.time = GetTickCount();
    m.Msg.pt = I().Cursor;
    m.Keys = I().Keys;
    q.push_back(m);
  }
  // Called after InputLock is released, because waiters look at these queues while they hold the
  // kernel lock; keeping both here would take them in the opposite order.
  KernelChanged();
}

void PostMouse(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) { EnqueueInput(Wnd, Msg, WParam, LParam); }

void ArmHover();

// The cursor rested on the tracked window for the hover time.
void HoverTimerProc(HWND, UINT, UINT_PTR Id, DWORD) {
  auto& in = I();
  // SetTimer repeats, so killing it first makes it fire once per ArmHover.
  KillTimer(nullptr, Id);
  // A timer that was replaced in the meantime may still deliver; its id no longer matches and it
  // is ignored.
  if (in.Track.HoverTimer != Id) return;
  in.Track.HoverTimer = 0;
  TTrack t = in.Track;
  if (!t.Wnd || !(t.Flags & TME_HOVER) || !IsWindow(t.Wnd)) return;
  // Mouse moves only push HoverDue back and leave the timer alone. Armed at 1000 for 400 ms with a
  // move at 1300, it fires at 1400, sees 1700 as due and is armed again for 300.
  if (GetTickCount64() < t.HoverDue) {
    ArmHover();
    return;
  }
  // Hovering is reported once per request; the window has to call TrackMouseEvent again for the
  // next one.
  in.Track.Flags &= ~TME_HOVER;
  bool nc = (t.Flags & TME_NONCLIENT) != 0;
  if (nc) {
    LRESULT code = SendMessageW(t.Wnd, WM_NCHITTEST, 0, MAKELONG(in.Cursor.x, in.Cursor.y));
    EnqueueInput(t.Wnd, WM_NCMOUSEHOVER, static_cast<WPARAM>(code), MAKELONG(in.Cursor.x, in.Cursor.y));
  } else {
    POINT p = in.Cursor;
    ScreenToClient(t.Wnd, &p);
    EnqueueInput(t.Wnd, WM_MOUSEHOVER, KeyFlags(), MAKELONG(p.x, p.y));
  }
}

void ArmHover() {
  auto& in = I();
  if (in.Track.HoverTimer) KillTimer(nullptr, in.Track.HoverTimer);
  uint64_t now = GetTickCount64();
  // A deadline already reached still gets 1 ms, so the subtraction cannot wrap.
  DWORD left = in.Track.HoverDue > now ? static_cast<DWORD>(in.Track.HoverDue - now) : 1;
  in.Track.HoverTimer = SetTimer(nullptr, 0, left, &HoverTimerProc);
}

void CheckLeave(HWND NewWnd, bool NonClient) {
  auto& in = I();
  TTrack t = in.Track;
  if (!t.Wnd || !(t.Flags & TME_LEAVE)) return;
  bool ncTrack = (t.Flags & TME_NONCLIENT) != 0;
  // Client and non-client area count as separate places: going from the client area to the caption
  // of the same window is a leave.
  if (NewWnd == t.Wnd && NonClient == ncTrack) return;
  // The flags are cleared before the message is posted, so one request yields one leave message,
  // and a pending hover ends with it.
  in.Track.Flags &= ~(TME_LEAVE | TME_HOVER);
  if (!in.Track.Flags) in.Track.Wnd = nullptr;
  PostMessageW(t.Wnd, ncTrack ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0);
}

HWND TopOf(HWND Wnd) { return Wnd ? RootOf(Wnd) : nullptr; }

// Maps a root owner to the window of its group activated last. Activate fills it,
// GetLastActivePopup reads it and InputWindowDestroyed clears it up.
std::map<HWND, HWND>& LastPopups() {
  static auto* m = new std::map<HWND, HWND>;
  return *m;
}

// The old window hears of its loss before the new one hears of its gain, and WM_ACTIVATEAPP goes
// out only when the process as a whole gains or loses activation. IsWindow is asked again before
// sends to Old because a handler may have destroyed it.
void SendActivation(HWND Old, HWND New, bool Click) {
  if (Old && IsWindow(Old)) {
    SendMessageW(Old, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(New));
    SendMessageW(Old, WM_ACTIVATE, MAKELONG(WA_INACTIVE, IsIconic(Old)), reinterpret_cast<LPARAM>(New));
  }
  if (!New) {
    if (I().ActivatedApp && Old && IsWindow(Old)) SendMessageW(Old, WM_ACTIVATEAPP, FALSE, 0);
    I().ActivatedApp = false;
    return;
  }
  if (!I().ActivatedApp) {
    I().ActivatedApp = true;
    SendMessageW(New, WM_ACTIVATEAPP, TRUE, 0);
  }
  SendMessageW(New, WM_NCACTIVATE, TRUE, reinterpret_cast<LPARAM>(Old));
  SendMessageW(New, WM_ACTIVATE, MAKELONG(Click ? WA_CLICKACTIVE : WA_ACTIVE, IsIconic(New)),
               reinterpret_cast<LPARAM>(Old));
}

// Returns the window active before, also when nothing changed. A caller that must know whether the
// switch happened compares I().Active afterwards, as SetFocus does.
HWND Activate(HWND Wnd, bool Click) {
  auto& in = I();
  HWND top = TopOf(Wnd);
  HWND old = in.Active;
  if (top == old) return old;
  // A disabled or hidden window is refused without any message.
  if (top && ((GetWindowLongPtrW(top, GWL_STYLE) & WS_DISABLED) || !IsWindowVisible(top))) return old;
  // Set before the messages below, so handlers that ask for the active window already see the new
  // one.
  in.Active = top;
  Driver()->ActiveWindowChanged(top);
  if (top) {
    HWND owner = GetAncestor(top, GA_ROOTOWNER);
    if (owner) LastPopups()[owner] = top;
    // Brought to the top of its group unless it is there already.
    auto z = ZOrder(nullptr);
    // A topmost window is compared with the first of all windows, any other with the first that is
    // not topmost. Otherwise an ordinary window below a topmost one would be raised again each
    // time.
    bool topmost = (GetWindowLongPtrW(top, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
    HWND first = nullptr;
    for (HWND h : z)
      if (topmost || !(GetWindowLongPtrW(h, GWL_EXSTYLE) & WS_EX_TOPMOST)) {
        first = h;
        break;
      }
    // SWP_NOACTIVATE keeps this call from coming back into activation.
    if (first != top) SetWindowPos(top, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  if (!top && in.Focus) {
    HWND f = in.Focus;
    in.Focus = nullptr;
    if (IsWindow(f)) SendMessageW(f, WM_KILLFOCUS, 0, 0);
  }
  SendActivation(old, top, Click);
  // Checked after the messages because a WM_ACTIVATE handler often sets the focus itself. Focus
  // inside the new window is kept; focus left in another one is taken away.
  if (top && in.Focus && TopOf(in.Focus) != top) {
    HWND f = in.Focus;
    in.Focus = nullptr;
    if (IsWindow(f)) SendMessageW(f, WM_KILLFOCUS, 0, 0);
  }
  return old;
}

// The next window to activate when Wnd goes away: its owner, else the
// topmost other visible top-level window.
HWND Successor(HWND Wnd) {
  // The owner wins when it is visible and enabled. Among the others, tool windows and those that
  // refuse activation are passed over, so a palette does not become active by accident.
  HWND owner = GetWindow(Wnd, GW_OWNER);
  if (owner && IsWindowVisible(owner) && IsWindowEnabled(owner)) return owner;
  for (HWND h : ZOrder(nullptr))
    if (h != Wnd && IsWindowVisible(h) && IsWindowEnabled(h) &&
        !(GetWindowLongPtrW(h, GWL_EXSTYLE) & (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW)))
      return h;
  return nullptr;
}

}  // namespace

// Takes capture, focus and activation away from a window being hidden, and from its children in
// the case of capture and focus.
void InputWindowHidden(HWND Wnd) {
  auto& in = I();
  if (in.Capture && (in.Capture == Wnd || IsChild(Wnd, in.Capture))) ReleaseCapture();
  if (in.Focus && (in.Focus == Wnd || IsChild(Wnd, in.Focus))) {
    // Only a child hands its focus to its parent; for an active top-level window the branch below
    // ends the focus.
    if (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CHILD) {
      SetFocus(GetAncestor(Wnd, GA_PARENT));
    }
  }
  if (in.Active == Wnd) {
    HWND next = Successor(Wnd);
    // Cleared before the successor is activated, so Activate sees no old window and does not send
    // Wnd its deactivation twice.
    in.Active = nullptr;
    Driver()->ActiveWindowChanged(nullptr);
    HWND f = in.Focus;
    in.Focus = nullptr;
    if (f && IsWindow(f)) SendMessageW(f, WM_KILLFOCUS, 0, 0);
    SendActivation(Wnd, nullptr, false);
    if (next) {
      Activate(next, false);
    }
  }
}

// Finds the oldest queued input of the calling thread that passes the filters. First and Last both
// 0 accept every message, and Filter matches that exact window, not its children.
bool NextInput(HWND Filter, UINT First, UINT Last, bool Remove, MSG* Msg) {
  std::lock_guard<std::mutex> g(InputLock());
  auto it = InputQueues().find(GetCurrentThreadId());
  if (it == InputQueues().end()) return false;
  auto& q = it->second;
  for (auto m = q.begin(); m != q.end(); ++m) {
    if (Filter && Filter != m->Msg.hwnd) continue;
    if (!(First == 0 && Last == 0) && (m->Msg.message < First || m->Msg.message > Last)) continue;
    *Msg = m->Msg;
    // Only a real removal moves the synchronous key state and the message position on; a peek
    // leaves both alone.
    if (Remove) {
      I().SyncKeys = m->Keys;
      q.erase(m);
      I().MessagePos = static_cast<DWORD>(MAKELONG(Msg->pt.x, Msg->pt.y));
    }
    return true;
  }
  return false;
}

// Summarises a thread's queue as QS_ bits for its wait. Whatever is neither a key or character nor
// a move, the wheel and hover messages included, counts as QS_MOUSEBUTTON.
DWORD InputPending(DWORD Thread) {
  std::lock_guard<std::mutex> g(InputLock());
  auto it = InputQueues().find(Thread);
  if (it == InputQueues().end()) return 0;
  DWORD bits = 0;
  for (auto& im : it->second) {
    const MSG& m = im.Msg;
    if (m.message >= WM_KEYDOWN && m.message <= WM_SYSDEADCHAR) bits |= QS_KEY;
    else if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) bits |= QS_MOUSEMOVE;
    else bits |= QS_MOUSEBUTTON;
  }
  return bits;
}

// Wipes every reference to a dying window without sending it messages. A member of TInput or a new
// map that stores window handles needs its line here too, or a later event would use a dead
// handle.
void InputWindowDestroyed(HWND Wnd) {
  HotKeysWindowDestroyed(Wnd);
  {
    std::lock_guard<std::mutex> g(InputLock());
    for (auto& [t, q] : InputQueues())
      q.erase(std::remove_if(q.begin(), q.end(), [&](const TInputMsg& m) { return m.Msg.hwnd == Wnd; }), q.end());
  }
  auto& in = I();
  if (in.Capture == Wnd) in.Capture = nullptr;
  if (in.Focus == Wnd) in.Focus = nullptr;
  if (in.Active == Wnd) in.Active = nullptr;
  if (in.Hover == Wnd) in.Hover = nullptr;
  if (in.Track.Wnd == Wnd) in.Track = TTrack();
  if (in.LastWnd == Wnd) in.LastWnd = nullptr;
  if (in.CaretWnd == Wnd) {
    if (in.CaretTimer) KillTimer(nullptr, in.CaretTimer);
    in.CaretTimer = 0;
    in.CaretWnd = nullptr;
    // Only the flag is reset; nothing is drawn, as the window is going away.
    in.CaretOn = false;
  }
  LastPopups().erase(Wnd);
  // A popup that died is replaced by its owner, so GetLastActivePopup answers the owner itself.
  for (auto& [o, p] : LastPopups())
    if (p == Wnd) p = o;
}

// ---- mouse from the driver ----------------------------------------------------

void InputPointerAt(int X, int Y) {
  // Records the position only: no hit test, no messages and no leave tracking, unlike
  // InputMouseMove.
  auto& in = I();
  in.Cursor = POINT{X, Y};
  in.MessagePos = static_cast<DWORD>(MAKELONG(X, Y));
}

// The full path of a move: find the target, let it choose the cursor, report a leave, push the
// hover deadline back, then queue the message. With capture the target is fixed and counts as
// client area, and neither the hit test nor WM_SETCURSOR takes place.
void InputMouseMove(int X, int Y) {
  NoteUserInput();
  auto& in = I();
  in.Cursor = POINT{X, Y};
  in.MessagePos = static_cast<DWORD>(MAKELONG(X, Y));
  HWND target;
  LRESULT code;
  if (in.Capture) {
    target = in.Capture;
    code = HTCLIENT;
  } else {
    THit h = HitAt(in.Cursor);
    target = h.Wnd;
    code = h.Code;
    if (target) SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELONG(code, WM_MOUSEMOVE));
  }
  if (!target) {
    // The pointer is over none of our windows, so a tracked one has been left.
    CheckLeave(nullptr, false);
    return;
  }
  bool nc = code != HTCLIENT;
  CheckLeave(target, nc);
  in.Hover = target;
  in.HoverNonClient = nc;
  if (in.Track.Wnd == target && (in.Track.Flags & TME_HOVER)) in.Track.HoverDue = GetTickCount64() + in.Track.HoverTime;
  if (nc) {
    // Non-client messages carry screen coordinates and the hit code; client ones carry window
    // coordinates and the key flags.
    PostMouse(target, WM_NCMOUSEMOVE, static_cast<WPARAM>(code), MAKELONG(X, Y));
  } else {
    POINT p = in.Cursor;
    ScreenToClient(target, &p);
    PostMouse(target, WM_MOUSEMOVE, KeyFlags(), MAKELONG(p.x, p.y));
  }
  if (auto h = dynamic_cast<TDisplayDriver*>(Driver())) (void)h;
}

// A press on a child goes up the parent chain first, until a window
// without WS_CHILD or one that asks not to tell its parent.
static void NotifyParents(HWND Wnd, UINT Event, POINT Screen) {
  for (HWND w = Wnd; w;) {
    LONG_PTR style = GetWindowLongPtrW(w, GWL_STYLE);
    if (!(style & WS_CHILD) || (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_NOPARENTNOTIFY)) return;
    HWND parent = GetAncestor(w, GA_PARENT);
    if (!parent) return;
    POINT p = Screen;
    ScreenToClient(parent, &p);
    SendMessageW(parent, WM_PARENTNOTIFY, Event, MAKELONG(p.x, p.y));
    // The handler may have destroyed the parent, so it is checked before the climb goes on.
    w = IsWindow(parent) ? parent : nullptr;
  }
}

// Updates the button state, finds the target and, for a press, settles activation and double
// clicks before the message is queued.
void InputMouseButton(int Button, bool Down) {
  NoteUserInput();
  auto& in = I();
  static const int vks[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
  static const UINT downs[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
  static const UINT ncdowns[3] = {WM_NCLBUTTONDOWN, WM_NCRBUTTONDOWN, WM_NCMBUTTONDOWN};
  if (Button < 0 || Button > 2) return;
  // Bit 0 flips with every press and survives the release: 0x00, pressed 0x81, released 0x01,
  // pressed 0x80, released 0x00.
  in.Keys[vks[Button]] = static_cast<BYTE>(Down ? (0x80 | ((in.Keys[vks[Button]] & 1) ^ 1)) : (in.Keys[vks[Button]] & 1));
  HWND target;
  LRESULT code;
  if (in.Capture) {
    target = in.Capture;
    code = HTCLIENT;
  } else {
    THit h = HitAt(in.Cursor);
    target = h.Wnd;
    code = h.Code;
  }
  if (!target) return;
  // For each button the down, up and double-click messages are consecutive numbers, so + 1 makes
  // the release and + 2 the double click.
  UINT msg = downs[Button] + (Down ? 0 : 1);
  bool nc = code != HTCLIENT;
  if (Down) {
    if (code == HTERROR) {
      // A press on a disabled window ends here; WM_SETCURSOR with HTERROR is all it hears of it.
      SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELONG(HTERROR, msg));
      return;
    }
    // Activation by the click, unless the window declines it.
    HWND top = TopOf(target);
    bool eat = false;
    if (!in.Capture && top != in.Active) {
      // The window that was hit is asked, but its top-level window is the one activated. The two
      // ANDEAT answers swallow the press whether or not activation follows.
      LRESULT ma = SendMessageW(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELONG(code, msg));
      if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT) Activate(top, true);
      eat = ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT;
    }
    if (!in.Capture)
      SendMessageW(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELONG(code, msg));
    if (eat) return;
    // Double clicks: the second press on the same window and button within
    // the time and the double-click rectangle.
    DWORD t = Now();
    // Half the rectangle to each side: a metric of 4 lets the pointer stray 2 pixels.
    int cx = GetSystemMetrics(SM_CXDOUBLECLK) / 2, cy = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
    // After a double click the next press starts afresh, so four quick presses give down, double,
    // down, double. The unsigned subtraction stays right when the tick count wraps.
    bool dbl = !in.LastWasDouble && in.LastWnd == target && in.LastButton == Button && in.LastNc == nc &&
               t - in.LastTime <= in.DoubleClickTime && std::abs(in.Cursor.x - in.LastPt.x) <= cx &&
               std::abs(in.Cursor.y - in.LastPt.y) <= cy;
    UINT classStyle;
    {
      TWmGuard g(WmLock());
      TWin* w = Win(target);
      classStyle = w ? w->ClassStyle : 0;
    }
    // In the client area only classes with CS_DBLCLKS get double clicks; for others the press
    // stays a plain one and is remembered as such. Non-client presses do not depend on the class.
    if (dbl && (nc || (classStyle & CS_DBLCLKS))) msg = downs[Button] + 2;
    else dbl = false;
    in.LastWasDouble = dbl;
    in.LastWnd = target;
    in.LastButton = Button;
    in.LastTime = t;
    in.LastPt = in.Cursor;
    in.LastNc = nc;
  }
  // Parents are told the plain down message, even when the press became a double click.
  if (Down && !nc) NotifyParents(target, downs[Button], in.Cursor);
  if (nc) {
    // The offset from the client down message carries over, so up and double click map to their
    // non-client counterparts.
    UINT m = ncdowns[Button] + (msg - downs[Button]);
    PostMouse(target, m, static_cast<WPARAM>(code), MAKELONG(in.Cursor.x, in.Cursor.y));
  } else {
    POINT p = in.Cursor;
    ScreenToClient(target, &p);
    PostMouse(target, msg, KeyFlags(), MAKELONG(p.x, p.y));
  }
}

// The wheel goes to the focus window, or else the active one, not to the window under the pointer;
// its coordinates are screen ones.
void InputMouseWheel(int Delta) {
  NoteUserInput();
  auto& in = I();
  HWND target = in.Focus ? in.Focus : in.Active;
  if (!target) return;
  EnqueueInput(target, WM_MOUSEWHEEL, MAKELONG(static_cast<int>(KeyFlags()), Delta),
               MAKELONG(in.Cursor.x, in.Cursor.y));
}

// ---- keyboard from the driver ----------------------------------------------------

void InputKey(int Vk, bool Down) {
  // Order matters here: the hooks see the key before Keys changes, and a key they swallow leaves
  // neither state nor message behind. After that the state is updated and the message is built
  // from the new state.
  NoteUserInput();
  auto& in = I();
  if (Vk <= 0 || Vk > 255) return;
  bool alt = (in.Keys[VK_MENU] & 0x80) != 0;
  KBDLLHOOKSTRUCT ll;
  ll.vkCode = static_cast<DWORD>(Vk);
  ll.scanCode = static_cast<DWORD>(Vk);
  ll.flags = LLKHF_INJECTED | (alt ? LLKHF_ALTDOWN : 0) | (Down ? 0 : LLKHF_UP);
  ll.time = Now();
  // The procedures are copied first, so a hook that removes itself while it runs does not disturb
  // the loop.
  std::vector<HOOKPROC> procs;
  for (auto& h : in.Hooks)
    if (h->Id == WH_KEYBOARD_LL) procs.push_back(h->Proc);
  bool sys = alt || Vk == VK_MENU || Vk == VK_F10;
  WPARAM llMsg = Down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  // The newest hook is asked first.
  for (auto it = procs.rbegin(); it != procs.rend(); ++it)
    if ((*it)(HC_ACTION, llMsg, reinterpret_cast<LPARAM>(&ll))) return;
  bool wasDown = (in.Keys[Vk] & 0x80) != 0;
  auto setKey = [&](int K) {
    // The toggle bit flips only when the key was up; auto-repeat leaves it alone. From 0x00 a
    // press gives 0x81, a repeat 0x81 again, and the release 0x01.
    if (Down) in.Keys[K] = static_cast<BYTE>(0x80 | ((in.Keys[K] & 1) ^ (wasDown ? 0 : 1)));
    else in.Keys[K] &= 1;
  };
  setKey(Vk);
  // A left or right key also sets the general one, which KeyFlags and the tests for Alt and Ctrl
  // read.
  if (Vk == VK_LSHIFT || Vk == VK_RSHIFT) setKey(VK_SHIFT);
  if (Vk == VK_LCONTROL || Vk == VK_RCONTROL) setKey(VK_CONTROL);
  if (Vk == VK_LMENU || Vk == VK_RMENU) setKey(VK_MENU);
  alt = (in.Keys[VK_MENU] & 0x80) != 0;
  HWND target = in.Focus;
  // Ctrl with Alt counts as ordinary typing, not as a system key, unless the key is F10 or Alt
  // itself. Without a focus window every key goes to the active window as a system key.
  bool sysMsg = (alt && !(in.Keys[VK_CONTROL] & 0x80)) || Vk == VK_F10 || Vk == VK_MENU || !target;
  if (!target) target = in.Active;
  if (!target) return;
  // The low word is the repeat count, always 1, and bits 16 to 23 are the scan code, here the
  // virtual key. The first press of key 0x41 gives 0x00410001 and its release 0xC0410001.
  LPARAM lp = 1 | ((ll.scanCode & 0xFF) << 16);
  if (alt) lp |= 1 << 29;
  if (wasDown) lp |= 1 << 30;
  if (!Down) lp |= (1u << 30) | (1u << 31);
  UINT msg = Down ? (sysMsg ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sysMsg ? WM_SYSKEYUP : WM_KEYUP);
  EnqueueInput(target, msg, static_cast<WPARAM>(Vk), lp);
}

void InputText(const WideString& Text) {
  NoteUserInput();
  HWND target = I().Focus ? I().Focus : I().Active;
  if (!target) return;
  // One message for each UTF-16 unit, so a character outside the basic plane arrives as two.
  for (WideChar c : Text) EnqueueInput(target, WM_CHAR, static_cast<WPARAM>(c), 1);
}

}  // namespace fotwin

using namespace fotwin;

// ---- key state -------------------------------------------------------------------------

SHORT GetKeyState(int Key) {
  if (Key < 0 || Key > 255) return 0;
  std::lock_guard<std::mutex> g(InputLock());
  BYTE k = I().SyncKeys[Key];
  // A held key with its toggle on, 0x81, becomes 0x8001, which is negative as a SHORT.
  return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

SHORT GetAsyncKeyState(int Key) {
  if (Key < 0 || Key > 255) return 0;
  // The state of the device now, ahead of messages still queued; the toggle bit is not reported.
  return static_cast<SHORT>((I().Keys[Key] & 0x80) ? 0x8000 : 0);
}

BOOL GetKeyboardState(BYTE* State) {
  if (!State) return FALSE;
  std::lock_guard<std::mutex> g(InputLock());
  // Writes 256 bytes, so State must have room for all of them.
  std::copy(I().SyncKeys.begin(), I().SyncKeys.end(), State);
  return TRUE;
}

// ---- capture ---------------------------------------------------------------------------

HWND SetCapture(HWND Wnd) {
  auto& in = I();
  HWND old = in.Capture;
  if (old == Wnd) return old;
  // The new state stands before the old window is told, so its handler can already ask GetCapture.
  in.Capture = Wnd;
  Driver()->CaptureChanged(Wnd);
  if (old && IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(Wnd));
  return old;
}

BOOL ReleaseCapture() {
  auto& in = I();
  HWND old = in.Capture;
  if (!old) return TRUE;
  // Cleared before the message, so a handler that calls ReleaseCapture again finds nothing to do.
  in.Capture = nullptr;
  Driver()->CaptureChanged(nullptr);
  if (IsWindow(old)) SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() { return I().Capture; }

// ---- focus and activation -----------------------------------------------------------------

HWND SetFocus(HWND Wnd) {
  auto& in = I();
  HWND old = in.Focus;
  if (Wnd == old) return old;
  if (Wnd) {
    if (!IsWindow(Wnd)) return nullptr;
    if (IsIconic(Wnd)) return old;
    HWND top = TopOf(Wnd);
    if (top != in.Active) {
      Activate(top, false);
      // Activation may have been refused, and the focus must not enter a window that is not
      // active.
      if (I().Active != top) return nullptr;
      // The activation messages may have moved the focus, so the old value is read again; a
      // handler may even have put it on Wnd already.
      old = in.Focus;
      if (old == Wnd) return old;
    }
  }
  in.Focus = Wnd;
  if (old && IsWindow(old)) SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(Wnd), 0);
  // The WM_KILLFOCUS handler may have moved the focus on or destroyed Wnd; then WM_SETFOCUS would
  // be wrong.
  if (Wnd && in.Focus == Wnd && IsWindow(Wnd)) SendMessageW(Wnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() { return I().Focus; }

HWND SetActiveWindow(HWND Wnd) {
  if (Wnd && !IsWindow(Wnd)) return nullptr;
  return Activate(Wnd, false);
}

HWND GetActiveWindow() { return I().Active; }

BOOL SetForegroundWindow(HWND Wnd) {
  if (!IsWindow(Wnd)) return FALSE;
  Activate(Wnd, false);
  return TRUE;
}

HWND GetForegroundWindow() { return I().Active; }

// Only checks the ids: there is a single TInput for all threads, so they share focus, capture and
// active window without being attached.
BOOL AttachThreadInput(DWORD IdAttach, DWORD IdAttachTo, BOOL) {
  if (!IdAttach || !IdAttachTo || IdAttach == IdAttachTo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// ---- cursor ----------------------------------------------------------------------------------

BOOL GetCursorPos(POINT* P) {
  if (!P) return FALSE;
  *P = I().Cursor;
  return TRUE;
}

BOOL SetCursorPos(int X, int Y) {
  // Goes the way of a real move, so hit testing, leave tracking and the move message follow from
  // it.
  InputMouseMove(X, Y);
  return TRUE;
}

DWORD GetMessagePos() { return I().MessagePos; }
UINT GetDoubleClickTime() { return I().DoubleClickTime; }
BOOL SetDoubleClickTime(UINT Ms) {
  I().DoubleClickTime = Ms ? Ms : 500;
  return TRUE;
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* Event) {
  if (!Event) return FALSE;
  auto& in = I();
  if (Event->dwFlags & TME_QUERY) {
    Event->dwFlags = in.Track.Flags;
    Event->hwndTrack = in.Track.Wnd;
    Event->dwHoverTime = in.Track.HoverTime;
    return TRUE;
  }
  if (Event->dwFlags & TME_CANCEL) {
    if (in.Track.Wnd == Event->hwndTrack) {
      // Drops just the kinds named with TME_CANCEL; once neither leave nor hover remains the whole
      // request is reset.
      in.Track.Flags &= ~(Event->dwFlags & ~TME_CANCEL);
      if (!(in.Track.Flags & (TME_LEAVE | TME_HOVER))) in.Track = TTrack();
    }
    return TRUE;
  }
  if (!IsWindow(Event->hwndTrack)) return FALSE;
  bool nc = (Event->dwFlags & TME_NONCLIENT) != 0;
  // Leaving is reported at once when the cursor is not over the window's part.
  if ((Event->dwFlags & TME_LEAVE) && (in.Hover != Event->hwndTrack || in.HoverNonClient != nc)) {
    // Nothing is stored in this case, so a hover asked for in the same call is not started either.
    PostMessageW(Event->hwndTrack, nc ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0);
    return TRUE;
  }
  in.Track.Wnd = Event->hwndTrack;
  in.Track.Flags = Event->dwFlags & (TME_LEAVE | TME_HOVER | TME_NONCLIENT);
  in.Track.HoverTime = Event->dwHoverTime == HOVER_DEFAULT ? 400 : Event->dwHoverTime;
  in.Track.HoverDue = GetTickCount64() + in.Track.HoverTime;
  if (in.Track.Flags & TME_HOVER) ArmHover();
  return TRUE;
}

// Without an instance the id itself becomes the handle and nothing is loaded. A real name, at
// 0x10000 or above, or a null one is an error there.
HCURSOR LoadCursorW(HANDLE Instance, const WideChar* Name) {
  // Standard cursors are identified by their ids; their pictures are the driver's.
  if (!Instance) {
    uintptr_t id = reinterpret_cast<uintptr_t>(Name);
    if (id >= 0x10000 || id == 0) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    return reinterpret_cast<HCURSOR>(id);
  }
  // A module's cursor: loaded once, shared by every caller.
  static std::mutex lock;
  static auto* loaded = new std::map<std::string, HCURSOR>;
  std::string key = ResourceFolder(Instance);
  if (key.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  key += IS_INTRESOURCE(Name) ? "|#" + std::to_string(reinterpret_cast<uintptr_t>(Name)) : "|" + WideToUtf8(WideUpperCase(Name));
  // Held during the loading as well, so a second caller waits and gets the same handle instead of
  // building another.
  std::lock_guard<std::mutex> g(lock);
  auto it = loaded->find(key);
  if (it != loaded->end()) return it->second;
  RawByteString bytes = ResourceBytes(Instance, Name, RT_CURSOR);
  if (bytes.empty()) return nullptr;
  HCURSOR c = fotwin::IconFromFile(bytes, GetSystemMetrics(SM_CXCURSOR), GetSystemMetrics(SM_CYCURSOR));
  if (!c) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  fotgdi::SetIconShared(c);
  loaded->emplace(key, c);
  return c;
}

HCURSOR SetCursor(HCURSOR Cursor) {
  HCURSOR old = I().Cursor_;
  I().Cursor_ = Cursor;
  // The driver hears only of real changes; setting the same cursor on every move costs no call.
  if (old != Cursor) Driver()->CursorChanged(Cursor);
  return old;
}

HCURSOR GetCursor() { return I().Cursor_; }

int ShowCursor(BOOL Show) { return Show ? ++I().CursorCount : --I().CursorCount; }

// ---- caret ----------------------------------------------------------------------------------

namespace {

// Inverts the caret's place (through its bitmap when it has one).
void ToggleCaret() {
  // Drawing inverts the pixels, so a second call at the same place restores them. CaretOn must
  // therefore match the screen, and position, size or bitmap may change only while it is false.
  auto& in = I();
  if (!in.CaretWnd || !IsWindow(in.CaretWnd)) return;
  HDC dc = GetDC(in.CaretWnd);
  if (!dc) return;
  // A handle value of 1 is no real bitmap and is drawn as a plain block.
  if (in.CaretBitmap && reinterpret_cast<uintptr_t>(in.CaretBitmap) > 1) {
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, in.CaretBitmap);
    BitBlt(dc, in.CaretPos.x, in.CaretPos.y, in.CaretSize.cx, in.CaretSize.cy, mem, 0, 0, SRCINVERT);
    // The bitmap has to leave the memory DC before that is deleted; it stays the caller's.
    SelectObject(mem, old);
    DeleteDC(mem);
  } else {
    PatBlt(dc, in.CaretPos.x, in.CaretPos.y, in.CaretSize.cx, in.CaretSize.cy, DSTINVERT);
  }
  ReleaseDC(in.CaretWnd, dc);
  in.CaretOn = !in.CaretOn;
}

void CaretOff() {
  if (I().CaretOn) ToggleCaret();
}

void CaretBlink(HWND, UINT, UINT_PTR, DWORD) {
  if (I().CaretWnd && I().CaretHide == 0) ToggleCaret();
}

void RestartBlink() {
  auto& in = I();
  if (in.CaretTimer) KillTimer(nullptr, in.CaretTimer);
  // The timer's id is kept because it belongs to no window, and only the id can stop it.
  in.CaretTimer = SetTimer(nullptr, 0, GetCaretBlinkTime(), &CaretBlink);
}

}  // namespace

BOOL CreateCaret(HWND Wnd, HBITMAP Bitmap, int Width, int Height) {
  if (!IsWindow(Wnd)) return FALSE;
  // There is one caret for the process; the old one is erased before its fields are overwritten.
  DestroyCaret();
  auto& in = I();
  in.CaretWnd = Wnd;
  in.CaretBitmap = Bitmap;
  if (Bitmap && reinterpret_cast<uintptr_t>(Bitmap) > 1) {
    BITMAP bm;
    // A bitmap's own size overrides the arguments.
    if (GetObjectW(Bitmap, sizeof(bm), &bm)) {
      Width = bm.bmWidth;
      Height = bm.bmHeight;
    }
  }
  in.CaretSize = SIZE{Width ? Width : GetSystemMetrics(SM_CXBORDER), Height ? Height : GetSystemMetrics(SM_CYBORDER)};
  in.CaretPos = POINT{0, 0};
  in.CaretHide = 1;
  in.CaretOn = false;
  return TRUE;
}

BOOL DestroyCaret() {
  auto& in = I();
  if (!in.CaretWnd) return FALSE;
  // Comes before CaretWnd is cleared, since ToggleCaret does nothing without a window.
  CaretOff();
  if (in.CaretTimer) KillTimer(nullptr, in.CaretTimer);
  in.CaretTimer = 0;
  in.CaretWnd = nullptr;
  in.CaretBitmap = nullptr;
  return TRUE;
}

BOOL SetCaretPos(int X, int Y) {
  auto& in = I();
  if (!in.CaretWnd) return FALSE;
  bool shown = in.CaretOn;
  // Erased at the old place before the position changes. The blink then starts anew, so the caret
  // stays visible for a whole interval after each move.
  CaretOff();
  in.CaretPos = POINT{X, Y};
  if (shown || in.CaretHide == 0) {
    if (in.CaretHide == 0) ToggleCaret();
    RestartBlink();
  }
  return TRUE;
}

BOOL GetCaretPos(POINT* P) {
  if (!P) return FALSE;
  *P = I().CaretPos;
  return TRUE;
}

BOOL ShowCaret(HWND Wnd) {
  auto& in = I();
  if (!in.CaretWnd || (Wnd && Wnd != in.CaretWnd)) return FALSE;
  // Hides add up: a new caret at 1 that is hidden once more stands at 2 and needs two ShowCaret
  // calls.
  if (in.CaretHide > 0 && --in.CaretHide == 0) {
    if (!in.CaretOn) ToggleCaret();
    RestartBlink();
  }
  return TRUE;
}

BOOL HideCaret(HWND Wnd) {
  auto& in = I();
  if (!in.CaretWnd || (Wnd && Wnd != in.CaretWnd)) return FALSE;
  // Erased at once; the blink timer runs on, but CaretBlink draws nothing until the count is back
  // at 0.
  CaretOff();
  ++in.CaretHide;
  return TRUE;
}

UINT GetCaretBlinkTime() { return I().BlinkTime ? I().BlinkTime : GetScreenProfile().CaretBlinkTime; }
BOOL SetCaretBlinkTime(UINT Ms) {
  I().BlinkTime = Ms;
  return TRUE;
}

// ---- hooks ---------------------------------------------------------------------------------

HHOOK SetWindowsHookExW(int Id, HOOKPROC Proc, HANDLE, DWORD) {
  if (Id != WH_KEYBOARD_LL || !Proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto h = std::make_unique<THook>();
  h->Proc = Proc;
  h->Id = Id;
  HHOOK r = h.get();
  I().Hooks.push_back(std::move(h));
  // The hook hears keys typed anywhere: the driver takes the keyboard meanwhile.
  if (I().Hooks.size() == 1) Driver()->GrabKeyboard(true);
  return r;
}

BOOL UnhookWindowsHookEx(HHOOK Hook) {
  auto& v = I().Hooks;
  // Compares addresses without looking behind them, so a handle already removed just yields FALSE.
  auto it = std::find_if(v.begin(), v.end(), [&](const std::unique_ptr<THook>& h) { return h.get() == Hook; });
  if (it == v.end()) return FALSE;
  v.erase(it);
  if (v.empty()) Driver()->GrabKeyboard(false);
  return TRUE;
}

// InputKey goes through all the hooks itself, so there is nothing to pass on, and 0 lets the key
// through.
LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

HWND WindowFromPoint(POINT P) {
  return HitAt(P).Wnd;
}

// Looks at direct children only and does not skip hidden or disabled ones. P is in Parent's client
// coordinates; a point outside it that hits no child gives nullptr.
HWND ChildWindowFromPoint(HWND Parent, POINT P) {
  POINT s = P;
  ClientToScreen(Parent, &s);
  for (HWND c : ZOrder(Parent)) {
    RECT r;
    GetWindowRect(c, &r);
    if (PtInRect(&r, s)) return c;
  }
  RECT cr;
  GetClientRect(Parent, &cr);
  return PtInRect(&cr, P) ? Parent : nullptr;
}

HWND GetLastActivePopup(HWND Wnd) {
  if (!IsWindow(Wnd)) return nullptr;
  auto it = LastPopups().find(Wnd);
  // Falls back to Wnd itself when its popup is gone or hidden.
  if (it == LastPopups().end() || !IsWindow(it->second) || !IsWindowVisible(it->second)) return Wnd;
  return it->second;
}

BOOL FlashWindowEx(const FLASHWINFO* Info) {
  if (!Info || !IsWindow(Info->hwnd)) return FALSE;
  HWND w = Info->hwnd;
  const BOOL active = GetActiveWindow() == w;
  if (Info->dwFlags & FLASHW_CAPTION) {
    // Toggled at once, ending as it looked before: nothing blinks here.
    for (UINT i = 0; i < Info->uCount && IsWindow(w); ++i)
      SendMessageW(w, WM_NCACTIVATE, (i % 2 == 0) ? !active : active, 0);
    // An odd count ends on the wrong look and needs one more message: 3 flashes of an active
    // window send FALSE, TRUE, FALSE, then TRUE.
    if ((Info->uCount % 2) && IsWindow(w)) SendMessageW(w, WM_NCACTIVATE, active, 0);
  }
  return active;
}
