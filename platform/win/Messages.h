// The message core: window handles with their window procedures, a message
// queue per thread, sent and posted messages, timers and registered messages.
//
// A thread gets its queue the first time it uses a message function.  Posted
// messages come out in the order they were posted; messages sent from other
// threads are delivered inside the target thread's PeekMessage, GetMessage,
// WaitMessage, and while it waits in its own SendMessage, never in between.
// WM_TIMER is made when a timer is due and nothing posted is waiting; it
// stays due until it is taken out, and its period starts again from there.
// All timing runs on the clock of platform/rtl/Clock.h, so virtual time moves
// timers too.
//
// Windows are message-only for now (no painting or input); the window system
// extends the same table.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Kernel.h"

struct HWND__;
using HWND = HWND__*;
using ATOM = WORD;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);

inline HWND const HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<intptr_t>(-3));
inline HWND const HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<intptr_t>(0xFFFF));

struct POINT {
  LONG x = 0;
  LONG y = 0;
};

struct MSG {
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  DWORD time = 0;
  POINT pt;
};

// A message as a window method sees it.
struct TMessage {
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  LRESULT Result = 0;
};
using TWndMethod = std::function<void(TMessage&)>;

enum : UINT {
  WM_NULL = 0x0000,
  WM_CREATE = 0x0001,
  WM_DESTROY = 0x0002,
  WM_MOVE = 0x0003,
  WM_SIZE = 0x0005,
  WM_ACTIVATE = 0x0006,
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_ENABLE = 0x000A,
  WM_SETTEXT = 0x000C,
  WM_GETTEXT = 0x000D,
  WM_PAINT = 0x000F,
  WM_CLOSE = 0x0010,
  WM_QUERYENDSESSION = 0x0011,
  WM_QUIT = 0x0012,
  WM_ERASEBKGND = 0x0014,
  WM_ENDSESSION = 0x0016,
  WM_SHOWWINDOW = 0x0018,
  WM_ACTIVATEAPP = 0x001C,
  WM_COPYDATA = 0x004A,
  WM_NCCREATE = 0x0081,
  WM_NCDESTROY = 0x0082,
  WM_KEYDOWN = 0x0100,
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,
  WM_SYSKEYDOWN = 0x0104,
  WM_SYSKEYUP = 0x0105,
  WM_SYSCHAR = 0x0106,
  WM_COMMAND = 0x0111,
  WM_SYSCOMMAND = 0x0112,
  WM_TIMER = 0x0113,
  WM_MOUSEFIRST = 0x0200,
  WM_MOUSELAST = 0x020E,
  WM_USER = 0x0400,
  WM_APP = 0x8000,
};

enum : UINT { PM_NOREMOVE = 0, PM_REMOVE = 1, PM_NOYIELD = 2 };
enum : UINT { SMTO_NORMAL = 0, SMTO_BLOCK = 1, SMTO_ABORTIFHUNG = 2 };
enum : UINT { USER_TIMER_MINIMUM = 10, USER_TIMER_MAXIMUM = 0x7FFFFFFF };
// Posted messages a queue holds at most.
constexpr size_t MAX_POSTED_MESSAGES = 10000;
// Timers a process holds at most.
constexpr size_t MAX_TIMERS = 10000;

enum : int {
  GWLP_WNDPROC = -4,
  GWLP_HINSTANCE = -6,
  GWLP_HWNDPARENT = -8,
  GWLP_ID = -12,
  GWL_STYLE = -16,
  GWL_EXSTYLE = -20,
  GWLP_USERDATA = -21,
};

struct WNDCLASSW {
  UINT style = 0;
  WNDPROC lpfnWndProc = nullptr;
  int cbClsExtra = 0;
  int cbWndExtra = 0;
  HANDLE hInstance = nullptr;
  HANDLE hIcon = nullptr;
  HANDLE hCursor = nullptr;
  HANDLE hbrBackground = nullptr;
  const WideChar* lpszMenuName = nullptr;
  const WideChar* lpszClassName = nullptr;
};

struct CREATESTRUCTW {
  void* lpCreateParams;
  HANDLE hInstance;
  HANDLE hMenu;
  HWND hwndParent;
  int cy, cx, y, x;
  LONG style;
  const WideChar* lpszName;
  const WideChar* lpszClass;
  DWORD dwExStyle;
};

// ---- classes and windows ---------------------------------------------------
// Class names compare without regard to case.  Registering a name twice fails
// with ERROR_CLASS_ALREADY_EXISTS.
enum : DWORD {
  ERROR_CLASS_ALREADY_EXISTS = 1410,
  ERROR_CLASS_DOES_NOT_EXIST = 1411,
  ERROR_CANNOT_FIND_WND_CLASS = 1407,
};
ATOM RegisterClassW(const WNDCLASSW* Class);
BOOL UnregisterClassW(const WideChar* ClassName, HANDLE Instance);
BOOL GetClassInfoW(HANDLE Instance, const WideChar* ClassName, WNDCLASSW* Class);

// Sends WM_NCCREATE and WM_CREATE; a window whose WM_NCCREATE answers 0 or
// whose WM_CREATE answers -1 is destroyed again and nullptr is returned.
HWND CreateWindowExW(DWORD ExStyle, const WideChar* ClassName, const WideChar* WindowName, DWORD Style,
                     int X, int Y, int Width, int Height, HWND Parent, HANDLE Menu, HANDLE Instance,
                     void* Param);
// Only on the window's own thread: sends WM_DESTROY and WM_NCDESTROY, also to
// its child windows (children first for WM_NCDESTROY), kills its timers and
// drops its posted messages.
BOOL DestroyWindow(HWND Wnd);
BOOL IsWindow(HWND Wnd);
BOOL IsWindowUnicode(HWND Wnd);
DWORD GetWindowThreadProcessId(HWND Wnd, DWORD* ProcessId);
HWND GetParent(HWND Wnd);
WideString GetClassName(HWND Wnd);
LONG_PTR GetWindowLongPtrW(HWND Wnd, int Index);
// Returns the previous value.  Index >= 0 addresses the class's extra bytes
// (pointer-sized slots).
LONG_PTR SetWindowLongPtrW(HWND Wnd, int Index, LONG_PTR Value);
inline LONG_PTR GetWindowLongPtr(HWND Wnd, int Index) { return GetWindowLongPtrW(Wnd, Index); }
inline LONG_PTR SetWindowLongPtr(HWND Wnd, int Index, LONG_PTR Value) {
  return SetWindowLongPtrW(Wnd, Index, Value);
}
LRESULT CallWindowProcW(WNDPROC Proc, HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
// WM_CLOSE destroys the window, WM_NCCREATE answers TRUE, the rest 0; the
// window system adds its own handling through SetDefWindowProcExtension.
LRESULT DefWindowProcW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
inline LRESULT DefWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  return DefWindowProcW(Wnd, Msg, WParam, LParam);
}
// Sets Handled when it took the message.
using TDefWindowProcExtension = LRESULT (*)(HWND, UINT, WPARAM, LPARAM, bool& Handled);
void SetDefWindowProcExtension(TDefWindowProcExtension Extension);

// A message-only window whose messages go to Method (unhandled ones: set
// Result from DefWindowProc yourself).  Destroy it with DeallocateHWnd on the
// same thread.
HWND AllocateHWnd(TWndMethod Method);
// A message-only window that broadcast messages (HWND_BROADCAST) still
// reach, as they reach top-level windows: the application's window, which
// stands for the program's hidden top-level window.
void ReceiveBroadcasts(HWND Wnd);
void DeallocateHWnd(HWND Wnd);

// ---- messages ------------------------------------------------------------
// PostMessage(nullptr, ...) posts to the calling thread.  False with
// ERROR_INVALID_WINDOW_HANDLE for a window that does not exist,
// ERROR_NOT_ENOUGH_QUOTA when the target queue is full.
BOOL PostMessageW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
// As Count calls of PostMessageW in a row, with one look at the target's
// queue; answers how many were posted (fewer when the queue fills up, with
// the same last errors).
UINT PostMessageRepeatW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, UINT Count);
// ERROR_INVALID_THREAD_ID when the thread has no message queue.
BOOL PostThreadMessageW(DWORD ThreadId, UINT Msg, WPARAM WParam, LPARAM LParam);
void PostQuitMessage(int ExitCode);
// On the window's thread the procedure is called at once; from another thread
// the call waits until the window's thread served it, serving messages sent
// to the calling thread meanwhile.  0 when the window is gone or its thread
// ended before it answered.
LRESULT SendMessageW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
// As SendMessage with a limit; 0 (last error ERROR_TIMEOUT) when it ran out.
LRESULT SendMessageTimeoutW(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, UINT Flags, UINT Timeout,
                            DWORD_PTR* Result);
// Filter: Wnd nullptr takes every message of the thread, (HWND)-1 only
// thread messages; First and Last 0 take every number.
BOOL PeekMessageW(MSG* Msg, HWND Wnd, UINT First, UINT Last, UINT RemoveMsg);
// FALSE for WM_QUIT.
BOOL GetMessageW(MSG* Msg, HWND Wnd, UINT First, UINT Last);
BOOL WaitMessage();
// Key-down messages of printable keys, Enter, Tab, Backspace and Escape post
// the matching character message (US layout, the shift and control state
// seen through this function); with Ctrl held a letter gives its control
// character (Ctrl+A 1 to Ctrl+Z 26).
BOOL TranslateMessage(const MSG* Msg);
// WM_TIMER of a timer with a procedure calls that procedure (only a procedure
// the timer was set with), thread messages go nowhere.
LRESULT DispatchMessageW(const MSG* Msg);
// The status of the calling thread's queue: new input since the last look in
// the high word, all of it in the low word, both masked with Flags.
DWORD GetQueueStatus(UINT Flags);

inline BOOL PostMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  return PostMessageW(Wnd, Msg, WParam, LParam);
}
inline BOOL PostThreadMessage(DWORD ThreadId, UINT Msg, WPARAM WParam, LPARAM LParam) {
  return PostThreadMessageW(ThreadId, Msg, WParam, LParam);
}
inline LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  return SendMessageW(Wnd, Msg, WParam, LParam);
}
inline BOOL PeekMessage(MSG* Msg, HWND Wnd, UINT First, UINT Last, UINT RemoveMsg) {
  return PeekMessageW(Msg, Wnd, First, Last, RemoveMsg);
}
inline BOOL GetMessage(MSG* Msg, HWND Wnd, UINT First, UINT Last) {
  return GetMessageW(Msg, Wnd, First, Last);
}
inline LRESULT DispatchMessage(const MSG* Msg) { return DispatchMessageW(Msg); }
// The 8-bit forms: the same messages (the text of a message is not converted).
inline BOOL PeekMessageA(MSG* Msg, HWND Wnd, UINT First, UINT Last, UINT RemoveMsg) {
  return PeekMessageW(Msg, Wnd, First, Last, RemoveMsg);
}
inline LRESULT DispatchMessageA(const MSG* Msg) { return DispatchMessageW(Msg); }

// ---- timers -------------------------------------------------------------
// Elapse below 10 ms becomes 10.  With a window: the timer belongs to the
// window's thread; the same window and id replace the earlier timer.
// Without: the timer belongs to the calling thread and gets a new id (or
// replaces the calling thread's timer IDEvent).  0 when the process has
// MAX_TIMERS timers (ERROR_NO_SYSTEM_RESOURCES) or the window does not exist.
UINT_PTR SetTimer(HWND Wnd, UINT_PTR IDEvent, UINT Elapse, TIMERPROC TimerFunc);
BOOL KillTimer(HWND Wnd, UINT_PTR IDEvent);

// ---- registered messages ------------------------------------------------
// 0xC000..0xFFFF; one number per name, names compare without regard to case.
UINT RegisterWindowMessageW(const WideChar* Name);
inline UINT RegisterWindowMessage(const WideChar* Name) { return RegisterWindowMessageW(Name); }

// ---- for the window system ------------------------------------------------
namespace fotwin {

// How the window manager takes part in the life of a window and in the queue.
// None of them is called with the kernel lock held, except PaintPending.
struct TWindowHooks {
  // Phase 0: the window is in the table, before WM_NCCREATE (false fails the
  // creation); 1: after WM_NCCREATE, before WM_CREATE; 2: after WM_CREATE.
  bool (*Creating)(HWND Wnd, CREATESTRUCTW* Create, int Phase);
  // Phase 0: DestroyWindow before the first WM_DESTROY; 1: each window of the
  // tree after its WM_NCDESTROY, while still in the table.
  void (*Destroying)(HWND Wnd, int Phase);
  // Around changes of GWL_STYLE, GWL_EXSTYLE and GWLP_HWNDPARENT; Changing may
  // alter the value that is stored.
  void (*LongChanging)(HWND Wnd, int Index, LONG_PTR* Value);
  void (*LongChanged)(HWND Wnd, int Index, LONG_PTR Old, LONG_PTR New);
  // A WM_PAINT of the calling thread, looked for after posted messages and
  // before timers (Filter as PeekMessage's).
  bool (*NextPaint)(HWND Filter, UINT First, UINT Last, MSG* Msg);
  // With the kernel lock held: the thread has windows to paint.
  bool (*PaintPending)(DWORD ThreadId);
  // Input (mouse and keyboard) of the calling thread, looked for after posted
  // messages and before painting.
  bool (*NextInput)(HWND Filter, UINT First, UINT Last, bool Remove, MSG* Msg);
  // With the kernel lock held: the QS_ input bits the thread has waiting.
  DWORD (*InputPending)(DWORD ThreadId);
};
void SetWindowHooks(const TWindowHooks* Hooks);

// DispatchMessageW and DispatchMessageA call through this entry, so that the
// whole process can be given a replacement; RealDispatchMessage is the
// original.
using TDispatchMessageFn = LRESULT (*)(const MSG*);
TDispatchMessageFn* DispatchMessageEntry();
LRESULT RealDispatchMessage(const MSG* Msg);

}  // namespace fotwin
