/*
 * Shows the program's top-level windows as X windows and turns X events into the window system's
 * input. A reader thread watches the connection and posts kWake to a hidden pump window, whose
 * handler runs PumpEvents and Handle; painting travels the other way, from SurfaceChanged or
 * WindowsChanged to Flush, which sends changed pixels. FLock guards the display and the window map
 * FWins, while the window system has a lock of its own; WindowsChanged and Flush copy what they
 * need under one before taking the other. The reader starts after the pump window exists and is
 * joined before that window and the display go.
 */
#include "platform/win/drivers/x11/X11Driver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/Xrender.h>
#include <X11/extensions/scrnsaver.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/shape.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <clocale>
#include <cstring>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Messages.h"
#include "platform/win/Session.h"
#include "platform/win/WmInternal.h"

namespace fotwin {

namespace {

constexpr UINT kWake = WM_USER + 0x7A1;   // events wait in the connection
constexpr UINT kFlush = WM_USER + 0x7A2;  // surfaces changed

// What the driver shows of one top-level window, read under the WM lock.
struct TFrame {
  // One frame on its way from the window system to the server: Flush fills it under the window
  // system's lock and uses it afterwards under FLock.
  HWND Wnd = nullptr;
  int W = 0, H = 0;
  // Either the whole W x H frame or, for a partial update, just the rows of the changed rectangle,
  // packed without gaps.
  std::vector<uint32_t> Px;
  bool HasRegion = false;
  // Rectangles in window coordinates; they mean something only with HasRegion, since a region may
  // also be empty.
  std::vector<RECT> Region;
  bool UseKey = false;
  COLORREF Key = 0;
  bool PerPixel = false;
};

// The bitmap's pixels in a W x H frame (rows top first) into Px, whose
// memory is used again when it has room (a frame a paint is no new
// allocation); what the bitmap lacks (a surface not yet resized with its
// window) stays black.
void BitmapPixels(HBITMAP Bmp, int W, int H, std::vector<uint32_t>& px) {
  // Negative sizes count as 0, so the product cannot wrap to a huge allocation.
  size_t n = static_cast<size_t>(std::max(W, 0)) * std::max(H, 0);
  BITMAP bm{};
  if (!Bmp || W <= 0 || H <= 0 || !GetObjectW(Bmp, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) {
    px.assign(n, 0);
    return;
  }
  int bw = bm.bmWidth, bh = bm.bmHeight;
  // A surface of the frame's size: its rows straight into the frame.
  bool same = bw == W && bh == H;
  if (same) px.resize(n);
  std::vector<uint32_t> other;
  if (!same) other.resize(static_cast<size_t>(bw) * bh);
  std::vector<uint32_t>& src = same ? px : other;
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = bw;
  // A negative height asks for the rows top first, the order the frame has.
  bi.bmiHeader.biHeight = -bh;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  int got = GetDIBits(dc, Bmp, 0, static_cast<UINT>(bh), src.data(), &bi, DIB_RGB_COLORS);
  DeleteDC(dc);
  if (got <= 0) {
    px.assign(n, 0);
    return;
  }
  if (same) {
    // The buffer may still hold an older frame, so the rows that GetDIBits did not deliver are
    // cleared.
    if (got < bh) std::fill(px.begin() + static_cast<ptrdiff_t>(got) * W, px.end(), 0u);
    return;
  }
  px.assign(n, 0);
  // Sizes differ: the common top left part is copied row by row. A 100 x 50 bitmap in a 120 x 40
  // frame gives 100 pixels in each of 40 rows, and the 20 columns at the right stay 0.
  int cw = std::min(W, bw), ch = std::min(H, bh);
  for (int y = 0; y < ch; ++y)
    std::memcpy(&px[static_cast<size_t>(y) * W], &src[static_cast<size_t>(y) * bw], static_cast<size_t>(cw) * 4);
}

// The region's rectangles, or none when it cannot be read. The first call asks for the size and
// the second must return that same size; the count is also held to what the buffer has room for.
std::vector<RECT> RegionRects(HRGN Rgn) {
  std::vector<RECT> out;
  DWORD n = GetRegionData(Rgn, 0, nullptr);
  if (n < sizeof(RGNDATAHEADER)) return out;
  std::vector<char> buf(n);
  auto* d = reinterpret_cast<RGNDATA*>(buf.data());
  if (GetRegionData(Rgn, n, d) != n) return out;
  size_t count = std::min<size_t>(d->rdh.nCount, (n - sizeof(RGNDATAHEADER)) / sizeof(RECT));
  const char* p = buf.data() + sizeof(RGNDATAHEADER);
  for (size_t i = 0; i < count; ++i) {
    RECT r;
    std::memcpy(&r, p + i * sizeof(RECT), sizeof(RECT));
    out.push_back(r);
  }
  return out;
}

// Windows virtual keys of the layout's key symbols.
int VirtualKeyOf(KeySym K) {
  // Both cases of a letter give the one code of its key, since virtual keys name keys and not
  // characters: XK_q and XK_Q both become 'A' + 16 = 0x51.
  if (K >= XK_a && K <= XK_z) return static_cast<int>('A' + (K - XK_a));
  if (K >= XK_A && K <= XK_Z) return static_cast<int>('A' + (K - XK_A));
  if (K >= XK_0 && K <= XK_9) return static_cast<int>('0' + (K - XK_0));
  // The function keys run on in both numberings, so F5 gives 0x70 + 4 = 0x74.
  if (K >= XK_F1 && K <= XK_F24) return static_cast<int>(0x70 + (K - XK_F1));
  if (K >= XK_KP_0 && K <= XK_KP_9) return static_cast<int>(0x60 + (K - XK_KP_0));
  switch (K) {
    case XK_BackSpace: return 0x08;
    case XK_Tab: case XK_ISO_Left_Tab: return 0x09;
    case XK_Return: case XK_KP_Enter: return 0x0D;
    case XK_Shift_L: case XK_Shift_R: return 0x10;
    case XK_Control_L: case XK_Control_R: return 0x11;
    case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: return 0x12;
    case XK_Pause: return 0x13;
    case XK_Caps_Lock: return 0x14;
    case XK_Escape: return 0x1B;
    case XK_space: return 0x20;
    case XK_Prior: case XK_KP_Prior: return 0x21;
    case XK_Next: case XK_KP_Next: return 0x22;
    case XK_End: case XK_KP_End: return 0x23;
    case XK_Home: case XK_KP_Home: return 0x24;
    case XK_Left: case XK_KP_Left: return 0x25;
    case XK_Up: case XK_KP_Up: return 0x26;
    case XK_Right: case XK_KP_Right: return 0x27;
    case XK_Down: case XK_KP_Down: return 0x28;
    case XK_Print: return 0x2C;
    case XK_Insert: case XK_KP_Insert: return 0x2D;
    case XK_Delete: case XK_KP_Delete: return 0x2E;
    case XK_Super_L: return 0x5B;
    case XK_Super_R: return 0x5C;
    case XK_Menu: return 0x5D;
    case XK_KP_Multiply: return 0x6A;
    case XK_KP_Add: return 0x6B;
    case XK_KP_Subtract: return 0x6D;
    case XK_KP_Decimal: return 0x6E;
    case XK_KP_Divide: return 0x6F;
    case XK_Num_Lock: return 0x90;
    case XK_Scroll_Lock: return 0x91;
    case XK_semicolon: return 0xBA;
    case XK_equal: return 0xBB;
    case XK_comma: return 0xBC;
    case XK_minus: return 0xBD;
    case XK_period: return 0xBE;
    case XK_slash: return 0xBF;
    case XK_grave: return 0xC0;
    case XK_bracketleft: return 0xDB;
    case XK_backslash: return 0xDC;
    case XK_bracketright: return 0xDD;
    case XK_apostrophe: return 0xDE;
    // 0 means that there is no virtual key; Handle then passes on just the text, if the key has
    // any.
    default: return 0;
  }
}

// The character the message core's TranslateMessage makes of a key (the US
// layout), 0 when it makes none.
WideChar TranslatedChar(int Vk, bool Shift) {
  // Small letters lie 32 above the capitals: 'A' is 65 and 'a' is 97.
  if (Vk >= 'A' && Vk <= 'Z') return static_cast<WideChar>(Shift ? Vk : Vk + 32);
  // The string is indexed by the digit, so Shift with 2 gives '@'.
  if (Vk >= '0' && Vk <= '9') return Shift ? u")!@#$%^&*("[Vk - '0'] : static_cast<WideChar>(Vk);
  switch (Vk) {
    case 0x20: return u' ';
    case 0x0D: return u'\r';
    case 0x09: return u'\t';
    case 0x08: return 8;
    case 0x1B: return 27;
    default: return 0;
  }
}

// Standard cursors come as small numeric ids and get the nearest shape of the X cursor font. An id
// that is not listed, or a real handle's value, gets the arrow.
unsigned int FontCursorOf(uintptr_t Id) {
  switch (Id) {
    case 32513: return XC_xterm;
    case 32514: case 32650: return XC_watch;
    case 32515: return XC_crosshair;
    case 32642: return XC_bottom_right_corner;
    case 32643: return XC_bottom_left_corner;
    case 32644: return XC_sb_h_double_arrow;
    case 32645: return XC_sb_v_double_arrow;
    case 32646: return XC_fleur;
    case 32648: return XC_X_cursor;
    case 32649: return XC_hand2;
    case 32516: return XC_center_ptr;
    default: return XC_left_ptr;
  }
}

// Whether a window bypasses the window manager (override-redirect). Menus, tooltips and combo
// lists do, as do popup tool windows that are topmost or never activated: a manager could
// otherwise place them elsewhere or give them the keyboard.
bool WantsOverride(const WideString& Class, DWORD Style, DWORD Ex) {
  if (Class == u"#32768" || Class == u"tooltips_class32" || Class == u"ComboLBox") return true;
  return (Style & WS_POPUP) && (Ex & WS_EX_TOOLWINDOW) && (Ex & (WS_EX_TOPMOST | WS_EX_NOACTIVATE));
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Caps Lock and Num Lock are left out on purpose: GrabHotKey grabs a combination with them as
// well, and the hot key must look the same however it arrived.
UINT ModifiersOfState(unsigned int State) {
  UINT m = 0;
  if (State & ControlMask) m |= MOD_CONTROL;
  if (State & Mod1Mask) m |= MOD_ALT;
  if (State & ShiftMask) m |= MOD_SHIFT;
  if (State & Mod4Mask) m |= MOD_WIN;
  return m;
}

// The inverse of ModifiersOfState, for setting up grabs.
unsigned int StateOfModifiers(UINT Mods) {
  unsigned int s = 0;
  if (Mods & MOD_CONTROL) s |= ControlMask;
  if (Mods & MOD_ALT) s |= Mod1Mask;
  if (Mods & MOD_SHIFT) s |= ShiftMask;
  if (Mods & MOD_WIN) s |= Mod4Mask;
  return s;
}

// Errors of the grabs being set up, seen by the handler below while a grab
// is made (under the driver's lock).
int gGrabError = 0;
// Keeps the first error, since later ones may just follow from it. X errors arrive late, so the
// users of this handler call XSync before setting it and again before reading the result;
// SetUpShmImage uses it in the same way.
int NoteGrabError(Display*, XErrorEvent* E) {
  if (!gGrabError) gGrabError = E->error_code;
  return 0;
}

}  // namespace

std::unique_ptr<TX11Driver> TX11Driver::Open(const char* DisplayName, std::string& Error) {
  std::unique_ptr<TX11Driver> d(new TX11Driver);
  if (!d->Init(DisplayName, Error)) return nullptr;
  return d;
}

bool TX11Driver::Init(const char* DisplayName, std::string& Error) {
  // A null name makes Xlib take the DISPLAY variable.
  FDpy = XOpenDisplay(DisplayName);
  if (!FDpy) {
    Error = std::string("cannot open display ") + (DisplayName ? DisplayName : "(DISPLAY)");
    return false;
  }
  // A window that went away under us is not worth the process.
  XSetErrorHandler(&IgnoreErrors);
  FScreen = DefaultScreen(FDpy);
  FRoot = RootWindow(FDpy, FScreen);
  Visual* v = DefaultVisual(FDpy, FScreen);
  FDepth = DefaultDepth(FDpy, FScreen);
  // Frames go to the server unconverted as 32-bit 0xRRGGBB pixels, so a display with another pixel
  // layout is refused here instead of showing wrong colours.
  if (v->c_class != TrueColor || v->red_mask != 0xFF0000 || v->green_mask != 0xFF00 || v->blue_mask != 0xFF ||
      (FDepth != 24 && FDepth != 32)) {
    Error = "the display's default visual is not 24-bit TrueColor";
    XCloseDisplay(FDpy);
    FDpy = nullptr;
    return false;
  }
  FVisual = v;
  XVisualInfo vi;
  // Windows with per-pixel alpha need a 32-bit visual. It differs from the root's, so it needs its
  // own colormap as well. Without such a visual FArgbVisual stays unset and those windows are cut
  // to shape instead.
  if (XMatchVisualInfo(FDpy, FScreen, 32, TrueColor, &vi)) {
    FArgbVisual = vi.visual;
    FArgbColormap = XCreateColormap(FDpy, FRoot, vi.visual, AllocNone);
  }
  char sel[32];
  std::snprintf(sel, sizeof sel, "_NET_WM_CM_S%d", FScreen);
  // A compositing manager owns a selection named after the screen, _NET_WM_CM_S0 for screen 0.
  // Without one nobody would blend alpha.
  FComposited = XGetSelectionOwner(FDpy, XInternAtom(FDpy, sel, False)) != None;
  int ev, er;
  FShape = XShapeQueryExtension(FDpy, &ev, &er);
  FXss = XScreenSaverQueryExtension(FDpy, &ev, &er);
  // Input methods follow the user's locale; the program keeps its own.
  {
    // The name is copied because the next setlocale call may overwrite the buffer it points to.
    // The locale belongs to the whole process, so it is put back after the input method is open.
    std::string old = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "");
    if (XSupportsLocale()) {
      XSetLocaleModifiers("");
      FIm = XOpenIM(FDpy, nullptr, nullptr, nullptr);
    }
    std::setlocale(LC_CTYPE, old.c_str());
  }
  FCursor = XCreateFontCursor(FDpy, XC_left_ptr);
  InitExchange();
  // The thread that opens the driver is the one whose input queue sets the pace, and the pump
  // window made next gets its messages there.
  FThread = GetCurrentThreadId();
  FPump = AllocateHWnd([this](TMessage& M) {
    if (M.Msg == kWake) {
      // Cleared before pumping, so that events arriving during the pump can post a new wake.
      FWakePosted = false;
      PumpEvents();
    } else if (M.Msg == kFlush) {
      Flush();
    } else {
      M.Result = DefWindowProcW(FPump, M.Msg, M.WParam, M.LParam);
    }
  });
  // Without the pipe the reader still works: it polls the connection alone and notices FStop when
  // its 50 ms timeout ends.
  if (pipe2(FWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) FWakePipe[0] = FWakePipe[1] = -1;
  // The reader posts to FPump, so it starts once that window exists.
  FReader = std::thread([this] { Reader(); });
  // Another program's copy from before we started is pastable.
  bool other;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    Window owner = XGetSelectionOwner(FDpy, A.Clipboard);
    other = owner != None && owner != FSelWin;
  }
  // Called after the lock has been released.
  if (other) ClipboardOwnerChanged();
  return true;
}

TX11Driver::~TX11Driver() {
  // The flag comes before the byte that ends the reader's poll. The reader is joined before its
  // pump window goes, and before the connection it reads is closed.
  FStop = true;
  if (FWakePipe[1] >= 0) (void)!write(FWakePipe[1], "x", 1);
  if (FReader.joinable()) FReader.join();
  if (FPump) DeallocateHWnd(FPump);
  CloseExchange();
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Each window's input context goes before the input method it belongs to, and all of it before
  // the display.
  for (auto& [h, w] : FWins) Destroy(w);
  FWins.clear();
  if (FIm) XCloseIM(FIm);
  FreeShmImage();
  if (FDpy) XCloseDisplay(FDpy);
  for (int fd : FWakePipe)
    if (fd >= 0) close(fd);
}

// Gives the window system the real screen size and the primary monitor's work area; the other
// values of the profile are kept.
void TX11Driver::ApplyScreenProfile() {
  TScreenProfile p = GetScreenProfile();
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    p.Width = DisplayWidth(FDpy, FScreen);
    p.Height = DisplayHeight(FDpy, FScreen);
  }
  auto mons = Monitors();
  // Monitors puts the primary one first.
  p.WorkArea = mons.empty() ? RECT{0, 0, p.Width, p.Height} : mons[0].Work;
  SetScreenProfile(p);
}

// Lists the monitors, primary first and never empty, each with its work area. RandR is asked
// first, then Xinerama, and the whole screen stands in when neither names one.
std::vector<TDisplayDriver::TMonitor> TX11Driver::Monitors() {
  std::lock_guard<std::recursive_mutex> g(FLock);
  std::vector<TMonitor> out;
  int n = 0;
  if (XRRMonitorInfo* m = XRRGetMonitors(FDpy, FRoot, True, &n)) {
    for (int i = 0; i < n; ++i) {
      TMonitor t;
      t.Monitor = RECT{m[i].x, m[i].y, m[i].x + m[i].width, m[i].y + m[i].height};
      t.Primary = m[i].primary != 0;
      out.push_back(t);
    }
    XRRFreeMonitors(m);
  }
  // A multi-screen server joined by Xinerama reports one RandR monitor.
  int xn = 0;
  if (XineramaIsActive(FDpy)) {
    if (XineramaScreenInfo* s = XineramaQueryScreens(FDpy, &xn)) {
      // Xinerama's list is taken only when it is longer: one RandR monitor against two Xinerama
      // screens is replaced, while equal counts keep RandR's answer and its primary mark.
      if (xn > static_cast<int>(out.size())) {
        out.clear();
        for (int i = 0; i < xn; ++i) {
          TMonitor t;
          t.Monitor = RECT{s[i].x_org, s[i].y_org, s[i].x_org + s[i].width, s[i].y_org + s[i].height};
          t.Primary = i == 0;
          out.push_back(t);
        }
      }
      XFree(s);
    }
  }
  if (out.empty()) {
    TMonitor t;
    t.Monitor = RECT{0, 0, DisplayWidth(FDpy, FScreen), DisplayHeight(FDpy, FScreen)};
    t.Primary = true;
    out.push_back(t);
  }
  // The primary monitor moves to the front and the others keep their order. When none is marked,
  // the first one becomes primary, so callers can rely on entry 0.
  std::stable_partition(out.begin(), out.end(), [](const TMonitor& M) { return M.Primary; });
  if (!out[0].Primary) out[0].Primary = true;
  // The window manager's work area (the first desktop's), cut to each monitor.
  RECT work{0, 0, 0, 0};
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(FDpy, FRoot, XInternAtom(FDpy, "_NET_WORKAREA", False), 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data) {
    // Xlib hands 32-bit properties over as an array of long, whatever the size of long is.
    if (format == 32 && count >= 4) {
      auto* l = reinterpret_cast<long*>(data);
      // The property holds x, y, width and height: 0, 27, 1920, 1053 becomes the rectangle 0, 27,
      // 1920, 1080.
      work = RECT{static_cast<int>(l[0]), static_cast<int>(l[1]), static_cast<int>(l[0] + l[2]),
                  static_cast<int>(l[1] + l[3])};
    }
    XFree(data);
  }
  for (auto& m : out) {
    // A monitor that the work area does not touch keeps its full rectangle as work area.
    m.Work = m.Monitor;
    RECT i;
    if (!IsRectEmpty(&work) && IntersectRect(&i, &m.Monitor, &work)) m.Work = i;
  }
  return out;
}

// ---- reading the connection ----------------------------------------------------

void TX11Driver::Reader() {
  int fd;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // The descriptor is read once under the lock, so poll can wait on it without holding the lock.
    fd = ConnectionNumber(FDpy);
  }
  while (!FStop) {
    // PumpEvents sets FPaced when it leaves an input event in the queue. The socket may then stay
    // silent although work is waiting, so this thread looks at the input queue every millisecond
    // instead and wakes the pump when it is empty.
    if (FPaced) {
      // Input waits until the thread has taken the last of it.
      if (InputPending(FThread)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      FPaced = false;
      PostWake();
      continue;
    }
    // The second descriptor is the pipe that the destructor writes to.
    pollfd p[2] = {{fd, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
    // The timeout catches events Xlib read while answering a request.
    poll(p, FWakePipe[0] >= 0 ? 2 : 1, 50);
    if (FStop) break;
    int queued;
    {
      std::lock_guard<std::recursive_mutex> g(FLock);
      // Reads what has arrived into Xlib's queue without taking anything out; the events are
      // handled on the pump's thread.
      queued = XEventsQueued(FDpy, QueuedAfterReading);
    }
    if (queued > 0) PostWake();
  }
}

void TX11Driver::PostWake() {
  // The exchange lets at most one wake wait in the message queue, however many events arrive.
  if (!FWakePosted.exchange(true)) PostMessageW(FPump, kWake, 0, 0);
}

// The events that become input and are therefore paced. LeaveNotify is one of them because Handle
// may turn it into a mouse move.
static bool IsInputEvent(int Type) {
  return Type == KeyPress || Type == KeyRelease || Type == ButtonPress || Type == ButtonRelease ||
         Type == MotionNotify || Type == LeaveNotify;
}

// Handles waiting events until none is left or input has to wait, and tells whether it handled
// any. The lock is held to take an event but not while handling it, because handlers run the
// program's own code.
bool TX11Driver::PumpEvents() {
  bool any = false;
  for (;;) {
    XEvent e;
    {
      std::lock_guard<std::recursive_mutex> g(FLock);
      if (XPending(FDpy) == 0) break;
      // The event is looked at first and stays in the queue if it has to wait, so the events
      // behind it wait too and the order is kept.
      XPeekEvent(FDpy, &e);
      // Input goes in at the pace the thread takes it out, so that modal
      // loops see every step instead of one coalesced move.
      if (IsInputEvent(e.type) && InputPending(FThread)) {
        FPaced = true;
        break;
      }
      XNextEvent(FDpy, &e);
      // The input method takes the key events it composes with; those must not reach the program
      // as keys.
      if (XFilterEvent(&e, None)) continue;
    }
    any = true;
    bool input = false;
    Handle(e, input);
  }
  return any;
}

// Finds one of our windows by its X id. Call it with FLock held and use the result no longer than
// that; Wnd is written only when a window is found.
TX11Driver::TXWin* TX11Driver::Find(unsigned long X, HWND* Wnd) {
  for (auto& [h, w] : FWins)
    if (w.X == X) {
      if (Wnd) *Wnd = h;
      return &w;
    }
  return nullptr;
}

// Works in two steps: the driver's own state is updated under FLock, then the lock is released and
// the event goes to the window system. What the second step needs, h and override, is copied in
// the first.
void TX11Driver::Handle(XEvent& E, bool& Input) {
  // Events of the data exchange are taken out first.
  if (ExchangeEvent(E)) return;
  // GrabHotKey grabs on the root window, so a key event reported for the root is a hot key and not
  // typing.
  if ((E.type == KeyPress || E.type == KeyRelease) && E.xkey.window == FRoot) {
    // A grabbed hot key: presses count, releases do not.
    if (E.type != KeyPress) return;
    int vk;
    {
      std::lock_guard<std::recursive_mutex> g(FLock);
      vk = VirtualKeyOf(XLookupKeysym(&E.xkey, 0));
    }
    NoteUserInput();
    if (vk) InputHotKey(ModifiersOfState(E.xkey.state), static_cast<UINT>(vk));
    return;
  }
  HWND h = nullptr;
  bool override = false;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    if (E.type == MappingNotify) {
      // The layout changed: key symbols are read anew.
      XRefreshKeyboardMapping(&E.xmapping);
      return;
    }
    // Events of windows that are already gone are dropped.
    TXWin* w = Find(E.xany.window, &h);
    if (!w) return;
    override = w->Override;
    switch (E.type) {
      case Expose: {
        // Repaint from the last frame shown.
        if (w->Pixels.empty() || !w->Gc) break;
        int ww = w->Rect.right - w->Rect.left, wh = w->Rect.bottom - w->Rect.top;
        // Between a resize and its new frame the stored pixels have the old size and would be read
        // with the wrong row length; nothing is put then.
        if (static_cast<size_t>(ww) * wh != w->Pixels.size()) break;
        XImage* img = XCreateImage(FDpy, static_cast<Visual*>(w->Argb ? FArgbVisual : FVisual),
                                   w->Argb ? 32 : FDepth, ZPixmap, 0, reinterpret_cast<char*>(w->Pixels.data()), ww,
                                   wh, 32, ww * 4);
        if (img) {
          XPutImage(FDpy, w->X, static_cast<GC>(w->Gc), img, E.xexpose.x, E.xexpose.y, E.xexpose.x, E.xexpose.y,
                    E.xexpose.width, E.xexpose.height);
          // The pixels belong to the window's vector. XDestroyImage would free them, so the
          // pointer is taken out first.
          img->data = nullptr;
          XDestroyImage(img);
        }
        return;
      }
      case MapNotify:
        w->Mapped = true;
        // The X server does not give the focus to a window that is not viewable, so one activated
        // before it was mapped gets the keyboard now.
        if (!override && GetActiveWindow() == h) {
          XSetInputFocus(FDpy, w->X, RevertToParent, CurrentTime);
          FFocused = h;
        }
        return;
      case UnmapNotify: w->Mapped = false; return;
      // Parent is the frame a window manager put around the window, or 0 when it sits directly on
      // the root. Configured and FocusLeft depend on it.
      case ReparentNotify: w->Parent = E.xreparent.parent == FRoot ? 0 : E.xreparent.parent; return;
      case FocusIn:
      case FocusOut:
        // The input method composes for the window that has the keyboard.
        if (E.type == FocusIn && E.xfocus.detail != NotifyPointer) FFocused = h;
        if (w->Ic && E.xfocus.detail != NotifyPointer) {
          if (E.type == FocusIn) XSetICFocus(w->Ic);
          else XUnsetICFocus(w->Ic);
        }
        break;
      case ButtonPress:
        // A click gives a managed window the keyboard. Buttons above 3, such as the wheel's 4 and
        // 5, leave the focus alone.
        if (!override && E.xbutton.button <= 3) XSetInputFocus(FDpy, w->X, RevertToParent, CurrentTime);
        break;
      default: break;
    }
  }
  switch (E.type) {
    case MotionNotify:
      // Root coordinates are the screen coordinates that the input functions expect.
      InputMouseMove(E.xmotion.x_root, E.xmotion.y_root);
      Input = true;
      break;
    case LeaveNotify: {
      // Gone to a window that is not ours, or to none: no motion follows
      // here, so the move to where it went is what ends a tracked hover.
      // A captured mouse hears every motion anyway.
      POINT at;
      GetCursorPos(&at);
      // Crossings caused by a grab, or into a child of the window, do not mean that the pointer
      // left.
      if (E.xcrossing.mode == NotifyNormal && E.xcrossing.detail != NotifyInferior && !GetCapture() &&
          (at.x != E.xcrossing.x_root || at.y != E.xcrossing.y_root)) {
        InputMouseMove(E.xcrossing.x_root, E.xcrossing.y_root);
        Input = true;
      }
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      bool down = E.type == ButtonPress;
      // A move only where the pointer went somewhere the motion did not say.
      POINT at;
      GetCursorPos(&at);
      if (at.x != E.xbutton.x_root || at.y != E.xbutton.y_root) InputMouseMove(E.xbutton.x_root, E.xbutton.y_root);
      switch (E.xbutton.button) {
        // X numbers the buttons left 1, middle 2, right 3, while InputMouseButton takes left 0,
        // right 1, middle 2, so 2 and 3 change places.
        case 1: InputMouseButton(0, down); break;
        case 2: InputMouseButton(2, down); break;
        case 3: InputMouseButton(1, down); break;
        // X reports each wheel step as a press and a release of button 4 or 5; counting just the
        // press gives one step of 120.
        case 4: if (down) InputMouseWheel(120); break;
        case 5: if (down) InputMouseWheel(-120); break;
        default: break;
      }
      Input = true;
      break;
    }
    case KeyPress:
    case KeyRelease: {
      bool down = E.type == KeyPress;
      // Index 0 is the key's symbol without Shift, so the virtual key does not change with the
      // modifiers.
      KeySym sym = XLookupKeysym(&E.xkey, 0);
      int vk = VirtualKeyOf(sym);
      std::string text;
      if (down) {
        char buf[64];
        KeySym ks = 0;
        int n;
        TXWin* w;
        XIC ic = nullptr;
        {
          std::lock_guard<std::recursive_mutex> g(FLock);
          w = Find(E.xany.window, nullptr);
          ic = w ? w->Ic : nullptr;
          if (ic) {
            Status st;
            n = Xutf8LookupString(ic, &E.xkey, buf, sizeof buf - 1, &ks, &st);
            // Just these two states say that buf holds text; in the others n is set to 0 so that
            // the buffer is not used.
            if (st != XLookupChars && st != XLookupBoth) n = 0;
          } else {
            n = XLookupString(&E.xkey, buf, sizeof buf - 1, &ks, nullptr);
            // Latin-1 without an input method.
            std::string u;
            for (int i = 0; i < n; ++i) {
              auto c = static_cast<unsigned char>(buf[i]);
              if (c < 0x80) u += static_cast<char>(c);
              else {
                // Latin-1 above 0x7F becomes two UTF-8 bytes: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80
                // | 0x29 = 0xA9.
                u += static_cast<char>(0xC0 | (c >> 6));
                u += static_cast<char>(0x80 | (c & 0x3F));
              }
            }
            n = static_cast<int>(std::min<size_t>(u.size(), sizeof buf - 1));
            std::memcpy(buf, u.data(), static_cast<size_t>(n));
          }
        }
        if (n > 0) text.assign(buf, static_cast<size_t>(n));
      }
      // True when either Ctrl or Alt is held. The key is then a command and its text is not typed.
      bool ctrlAlt = (E.xkey.state & (ControlMask | Mod1Mask)) != 0;
      WideString wide = Utf8ToWide(text);
      // Control characters such as Return or Backspace are not text here; they travel as keys.
      bool printable = !wide.empty() && wide[0] >= 0x20 && !ctrlAlt;
      WideChar us = TranslatedChar(vk, (E.xkey.state & ShiftMask) != 0);
      if (vk && us) {
        // The message core makes the character; a layout that types another
        // one sends it as a packet key, as injected Unicode input does.
        if (down && printable && (wide.size() != 1 || wide[0] != us)) {
          // On a German layout Shift with 2 types a double quote, while the message core would
          // make '@' of that key. The text is therefore sent between a press and a release of the
          // packet key 0xE7.
          InputKey(0xE7, true);
          InputText(wide);
          InputKey(0xE7, false);
        } else {
          InputKey(vk, down);
        }
      } else {
        // Keys that the message core makes no character of, such as arrows or punctuation: the key
        // goes first and its text, if any, follows.
        if (vk) InputKey(vk, down);
        if (down && printable) InputText(wide);
      }
      Input = true;
      break;
    }
    case FocusIn:
      // Focus that just comes with the pointer or from a keyboard grab is not an activation, and a
      // window that is already active is left alone.
      if (!override && E.xfocus.detail != NotifyPointer && E.xfocus.mode != NotifyGrab &&
          E.xfocus.mode != NotifyUngrab && GetActiveWindow() != h)
        SetForegroundWindow(h);
      break;
    case FocusOut:
      // Grabs (our own move loops, the keyboard hook) and moves inside the
      // window leave activation alone.
      if (!override && E.xfocus.mode != NotifyGrab && E.xfocus.mode != NotifyUngrab &&
          E.xfocus.detail != NotifyPointer && E.xfocus.detail != NotifyInferior)
        FocusLeft(h);
      break;
    case ConfigureNotify:
      // Override-redirect windows are placed by this driver and no window manager, so their
      // reports are not needed.
      if (!override) Configured(h, E);
      break;
    case ClientMessage: {
      Atom proto;
      {
        std::lock_guard<std::recursive_mutex> g(FLock);
        proto = XInternAtom(FDpy, "WM_DELETE_WINDOW", False);
      }
      // The window manager's close button is posted as the system command to close, so the program
      // can ask or refuse as it does on its own close box.
      if (static_cast<Atom>(E.xclient.data.l[0]) == proto) PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    }
    default: break;
  }
}

// The keyboard left one of our windows: when it went to another client, the
// program is no longer the active one.
void TX11Driver::FocusLeft(HWND Wnd) {
  if (GetActiveWindow() != Wnd) return;  // the program moved it itself
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    Window f = 0;
    int rev;
    // The server is asked where the focus is now, since it may have moved on after this event was
    // sent.
    XGetInputFocus(FDpy, &f, &rev);
    HWND to = nullptr;
    if (f != None && f != PointerRoot) {
      // The focus may sit in a child of ours (an input method's) or on a
      // frame of the window manager around ours.
      for (Window x = f; x && x != FRoot;) {
        if (Find(x, &to)) break;
        bool frame = false;
        for (auto& [h, w] : FWins)
          if (w.Parent && w.Parent == x) {
            to = h;
            frame = true;
          }
        if (frame) break;
        // Neither a window of ours nor a frame of one, so the search goes one level up. It ends at
        // the root with nothing found, which means another client has the keyboard.
        Window root, parent, *kids = nullptr;
        unsigned n = 0;
        if (!XQueryTree(FDpy, x, &root, &parent, &kids, &n)) break;
        if (kids) XFree(kids);
        x = parent;
      }
    }
    if (to) return;  // still ours: its FocusIn activates it
    FFocused = nullptr;
  }
  // Called without the lock, because a change of activation sends messages to the program.
  SetActiveWindow(nullptr);
}

// The server says where the window is.  What our own requests did is known;
// anything else (a window manager, another client) goes to the window
// system as a move or size.
void TX11Driver::Configured(HWND Wnd, XEvent& E) {
  RECT now;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    auto it = FWins.find(Wnd);
    // The handle may have a new X window by now; a report about the old one says nothing about it.
    if (it == FWins.end() || it->second.X != E.xconfigure.window) return;
    TXWin& w = it->second;
    // Older than our last placement: that request has yet to be reported.
    if (static_cast<long>(E.xconfigure.serial - w.ConfigSerial) < 0) return;
    int x = E.xconfigure.x, y = E.xconfigure.y;
    // A window in a frame gets real events with coordinates relative to that frame, while events
    // sent by the window manager carry root coordinates. With the frame at 100, 100 and the window
    // at 4, 24 inside it, the real event says 4, 24 and the translation gives 104, 124.
    if (!E.xconfigure.send_event && w.Parent) {
      Window child;
      XTranslateCoordinates(FDpy, w.X, FRoot, 0, 0, &x, &y, &child);
    }
    now = RECT{x, y, x + E.xconfigure.width, y + E.xconfigure.height};
    // Nothing new: this is the echo of our own request, and passing it on would go round in
    // circles.
    if (EqualRect(&now, &w.Rect)) return;
    if (now.right - now.left != w.Rect.right - w.Rect.left || now.bottom - now.top != w.Rect.bottom - w.Rect.top)
      w.Redo();
    // The window system's answer then differs from this only where it
    // chooses another place, which goes back to the server once.
    w.Rect = now;
  }
  RECT before;
  GetWindowRect(Wnd, &before);
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
  // The window system hears of a move or a size only where its own rectangle really differs, so
  // the program gets no needless messages.
  if (before.left == now.left && before.top == now.top) flags |= SWP_NOMOVE;
  if (before.right - before.left == now.right - now.left && before.bottom - before.top == now.bottom - now.top)
    flags |= SWP_NOSIZE;
  if ((flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE))
    SetWindowPos(Wnd, nullptr, now.left, now.top, now.right - now.left, now.bottom - now.top, flags);
  RECT after;
  // The program's handlers run inside SetWindowPos and may destroy the window or choose another
  // rectangle, for example a minimum size. A different answer goes to the server through
  // WindowsChanged; otherwise the new size just needs its pixels.
  if (IsWindow(Wnd) && GetWindowRect(Wnd, &after) && !EqualRect(&after, &now)) WindowsChanged();
  else Flush();
}

void TX11Driver::ActiveWindowChanged(HWND Wnd) {
  if (!Wnd) return;  // nothing of ours to give the keyboard to
  // FFocused remembers the window that has the keyboard, so a repeated activation sends no second
  // request.
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto it = FWins.find(Wnd);
  // Not mapped yet: it takes the keyboard when the server maps it.
  if (Wnd == FFocused || it == FWins.end() || !it->second.Mapped || it->second.Override) return;
  XSetInputFocus(FDpy, it->second.X, RevertToParent, CurrentTime);
  FFocused = Wnd;
  XFlush(FDpy);
}

// ---- windows -----------------------------------------------------------------------

void TX11Driver::Create(HWND Wnd, TXWin& W) {
  // The X server refuses windows without width or height, so an empty rectangle becomes 1 x 1.
  // Call this with FLock held; it leaves the window unmapped, and Flush maps it.
  int w = std::max<int>(W.Rect.right - W.Rect.left, 1), h = std::max<int>(W.Rect.bottom - W.Rect.top, 1);
  XSetWindowAttributes a{};
  a.override_redirect = W.Override ? True : False;
  a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | LeaveWindowMask |
                 KeyPressMask | KeyReleaseMask | FocusChangeMask | StructureNotifyMask;
  // Without a background the server does not paint exposed areas before our pixels arrive, which
  // would flicker.
  a.background_pixmap = None;
  // A border pixel must be given when the depth differs from the parent's; otherwise creating an
  // ARGB window fails with BadMatch.
  a.border_pixel = 0;
  // Keeps the old contents at the top left when the window is resized, where the server would
  // discard them by default.
  a.bit_gravity = NorthWestGravity;
  a.cursor = FCursor;
  unsigned long mask = CWOverrideRedirect | CWEventMask | CWBackPixmap | CWBorderPixel | CWBitGravity | CWCursor;
  Visual* vis = static_cast<Visual*>(FVisual);
  int depth = FDepth;
  if (W.Argb) {
    vis = static_cast<Visual*>(FArgbVisual);
    depth = 32;
    a.colormap = FArgbColormap;
    mask |= CWColormap;
  }
  // The serial of the request that comes next. Configured compares reports with it to drop those
  // older than this placement.
  W.ConfigSerial = NextRequest(FDpy);
  W.Parent = 0;
  W.X = XCreateWindow(FDpy, FRoot, W.Rect.left, W.Rect.top, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                      depth, InputOutput, vis, mask, &a);
  W.Gc = XCreateGC(FDpy, W.X, 0, nullptr);
  // The program draws its own frames.
  long motif[5] = {2, 0, 0, 0, 0};
  Atom mh = XInternAtom(FDpy, "_MOTIF_WM_HINTS", False);
  XChangeProperty(FDpy, W.X, mh, mh, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  Atom del = XInternAtom(FDpy, "WM_DELETE_WINDOW", False);
  // Joining this protocol makes the window manager send a message on close instead of cutting the
  // connection; Handle answers that message.
  XSetWMProtocols(FDpy, W.X, &del, 1);
  XSizeHints* sh = XAllocSizeHints();
  // Marks position and size as chosen, so that the window manager does not place the window by its
  // own rules.
  sh->flags = USPosition | PPosition | USSize | PSize;
  sh->x = W.Rect.left;
  sh->y = W.Rect.top;
  sh->width = w;
  sh->height = h;
  XSetWMNormalHints(FDpy, W.X, sh);
  XFree(sh);
  XClassHint ch;
  char res[] = "fotarin", cls[] = "Fotarin";
  ch.res_name = res;
  ch.res_class = cls;
  XSetClassHint(FDpy, W.X, &ch);
  long pid = getpid();
  XChangeProperty(FDpy, W.X, XInternAtom(FDpy, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&pid), 1);
  // Drags of other programs reach every window; which of ours takes them
  // is the window system's choice at each point.
  long xdnd = 5;
  XChangeProperty(FDpy, W.X, A.XdndAware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&xdnd), 1);
  const WideString& cn = W.ClassName;
  const char* type = "_NET_WM_WINDOW_TYPE_NORMAL";
  // The class decides before the styles do, since menus, tooltips and combo lists are
  // override-redirect too and would otherwise all be notifications.
  if (cn == u"#32768") type = "_NET_WM_WINDOW_TYPE_POPUP_MENU";
  else if (cn == u"tooltips_class32") type = "_NET_WM_WINDOW_TYPE_TOOLTIP";
  else if (cn == u"ComboLBox") type = "_NET_WM_WINDOW_TYPE_COMBO";
  else if (cn == u"#32770") type = "_NET_WM_WINDOW_TYPE_DIALOG";  // message boxes
  else if (W.Override) type = "_NET_WM_WINDOW_TYPE_NOTIFICATION";
  else if (W.ExStyle & WS_EX_TOOLWINDOW) type = "_NET_WM_WINDOW_TYPE_UTILITY";
  Atom t = XInternAtom(FDpy, type, False);
  XChangeProperty(FDpy, W.X, XInternAtom(FDpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&t), 1);
  // The input method shows its composition in a window of its own. Without an input context Handle
  // falls back to Latin-1 text.
  if (FIm)
    W.Ic = XCreateIC(FIm, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, W.X, XNFocusWindow,
                     W.X, nullptr);
  if (FCursorHandle) XDefineCursor(FDpy, W.X, FCursor);
}

// Frees the X side of a window but keeps its entry in FWins, with the ids cleared, so that
// WindowsChanged can create it again with another visual or override setting.
void TX11Driver::Destroy(TXWin& W) {
  if (W.Ic) XDestroyIC(W.Ic);
  W.Ic = nullptr;
  if (W.Gc) XFreeGC(FDpy, static_cast<GC>(W.Gc));
  W.Gc = nullptr;
  if (W.X) XDestroyWindow(FDpy, W.X);
  W.X = 0;
  W.Mapped = false;
  W.Pixels.clear();  // a new X window takes a whole frame
}

// Publishes taskbar, topmost and opacity state. Call it with FLock held and after W has its new
// styles.
void TX11Driver::SetStates(HWND Wnd, TXWin& W) {
  bool button;
  // A choice made through TaskbarButton wins. Otherwise a window gets a button when it has
  // WS_EX_APPWINDOW, or when it has no owner and is not a tool window.
  auto it = FTaskbar.find(Wnd);
  if (it != FTaskbar.end()) button = it->second;
  else button = (W.ExStyle & WS_EX_APPWINDOW) || (!W.Owner && !(W.ExStyle & WS_EX_TOOLWINDOW));
  std::vector<Atom> states;
  Atom skip = XInternAtom(FDpy, "_NET_WM_STATE_SKIP_TASKBAR", False);
  Atom above = XInternAtom(FDpy, "_NET_WM_STATE_ABOVE", False);
  if (!button) states.push_back(skip);
  if (W.ExStyle & WS_EX_TOPMOST) states.push_back(above);
  Atom ns = XInternAtom(FDpy, "_NET_WM_STATE", False);
  // The window manager reads this property when the window is mapped; an empty list clears the
  // states.
  XChangeProperty(FDpy, W.X, ns, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(states.data()),
                  static_cast<int>(states.size()));
  if (W.Mapped && !W.Override) {
    // A mapped window's state belongs to the window manager: ask it.
    for (auto [atom, on] : {std::pair{skip, !button}, std::pair{above, (W.ExStyle & WS_EX_TOPMOST) != 0}}) {
      XEvent e{};
      e.xclient.type = ClientMessage;
      e.xclient.window = W.X;
      e.xclient.message_type = ns;
      e.xclient.format = 32;
      // 1 adds the state and 0 removes it.
      e.xclient.data.l[0] = on ? 1 : 0;
      e.xclient.data.l[1] = static_cast<long>(atom);
      e.xclient.data.l[3] = 1;
      XSendEvent(FDpy, FRoot, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    }
  }
  // Constant alpha: compositors read the opacity hint.
  Atom op = XInternAtom(FDpy, "_NET_WM_WINDOW_OPACITY", False);
  if (W.Alpha < 255) {
    // The alpha byte is repeated to fill the 32-bit opacity: 128 gives 0x80808080. At 255 the hint
    // is removed, which means opaque.
    unsigned long v = static_cast<unsigned long>(W.Alpha) * 0x01010101ul;
    XChangeProperty(FDpy, W.X, op, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&v), 1);
  } else {
    XDeleteProperty(FDpy, W.X, op);
  }
}

// Brings the X windows in line with the window system: it takes a snapshot of the top-level
// windows, then destroys, creates, moves, resizes, hides and restacks. Showing a window is left to
// Flush, which has its pixels.
void TX11Driver::WindowsChanged() {
  // A copy of what is needed of each window, so that the window system's lock is not held during
  // the requests to the server.
  struct TSnap {
    HWND Wnd;
    RECT Rect;
    DWORD Style, Ex;
    bool Visible;
    bool Override;
    bool PerPixel;
    BYTE Alpha;
    COLORREF Key;
    HRGN Region;
    WideString Text;
    WideString Class;
    HWND Owner;
  };
  std::vector<TSnap> snap;
  {
    TWmGuard g(WmLock());
    for (HWND h : TopLevels()) {
      TWin* w = Win(h);
      if (!w) continue;
      TSnap s{h,     w->Window, w->Style,  w->ExStyle, false,         false,
              false, 255,       CLR_INVALID, w->Region, w->Text, w->ClassName, w->Owner};
      // A minimised window keeps WS_VISIBLE but must not be on the screen.
      s.Visible = (w->Style & WS_VISIBLE) && !(w->Style & WS_MINIMIZE);
      s.Override = WantsOverride(w->ClassName, w->Style, w->ExStyle);
      bool layered = (w->ExStyle & WS_EX_LAYERED) != 0;
      s.PerPixel = layered && w->PerPixel;
      // Constant alpha and colour key count only for a layered window without a picture of its
      // own; the defaults 255 and CLR_INVALID mean that neither is used.
      if (layered && !s.PerPixel && w->LayeredSet) {
        if (w->LayeredFlags & LWA_ALPHA) s.Alpha = w->Alpha;
        if (w->LayeredFlags & LWA_COLORKEY) s.Key = w->Key;
      }
      snap.push_back(s);
    }
  }
  // A window made, shown, resized or reshaped is shown with its pixels now;
  // one only painted meanwhile takes the flush its paint posted, so that a
  // paint that also moves a child puts its pixels once.
  bool post = false, now = false;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    // Gone windows.
    for (auto it = FWins.begin(); it != FWins.end();) {
      bool found = std::any_of(snap.begin(), snap.end(), [&](const TSnap& s) { return s.Wnd == it->first; });
      if (!found) {
        Destroy(it->second);
        FTaskbar.erase(it->first);
        it = FWins.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<Window> stack;  // top first
    for (auto& s : snap) {
      auto it = FWins.find(s.Wnd);
      // A window that is hidden and was never shown costs no X window.
      if (!s.Visible && it == FWins.end()) continue;
      TXWin& w = FWins[s.Wnd];
      // Real transparency needs a compositor and the 32-bit visual. When either is missing, the
      // window is opaque and Flush cuts its clear pixels out of its shape.
      bool argb = s.PerPixel && FComposited && FArgbVisual;
      // The visual of an X window is fixed, and a window manager minds override-redirect at
      // mapping, so a change of either takes a new X window; Create makes it further down.
      if (w.X && (w.Argb != argb || w.Override != s.Override)) Destroy(w);
      bool resized = w.Rect.right - w.Rect.left != s.Rect.right - s.Rect.left ||
                     w.Rect.bottom - w.Rect.top != s.Rect.bottom - s.Rect.top;
      bool moved = w.Rect.left != s.Rect.left || w.Rect.top != s.Rect.top;
      bool states = w.ExStyle != s.Ex || w.Alpha != s.Alpha;
      w.Argb = argb;
      w.Override = s.Override;
      w.ClassName = s.Class;
      w.Owner = s.Owner;
      w.Style = s.Style;
      w.ExStyle = s.Ex;
      w.Rect = s.Rect;
      w.Alpha = s.Alpha;
      w.Key = s.Key;
      w.PerPixel = s.PerPixel;
      // The region is compared by handle. A new one changes the shape, which needs the whole
      // frame.
      if (w.Region != s.Region) w.Redo(), now = true;
      w.Region = s.Region;
      if (resized) now = true;
      if (!w.X) {
        Create(s.Wnd, w);
        SetStates(s.Wnd, w);
        w.Redo();
        w.Shown = false;
      } else {
        int ww = std::max<int>(s.Rect.right - s.Rect.left, 1), wh = std::max<int>(s.Rect.bottom - s.Rect.top, 1);
        // Taken just before the request, so that reports of earlier placements are recognised as
        // old.
        if (resized || moved) w.ConfigSerial = NextRequest(FDpy);
        if (resized) XMoveResizeWindow(FDpy, w.X, s.Rect.left, s.Rect.top, static_cast<unsigned>(ww),
                                       static_cast<unsigned>(wh));
        else if (moved) XMoveWindow(FDpy, w.X, s.Rect.left, s.Rect.top);
        if (resized) w.Redo();
        if (states) SetStates(s.Wnd, w);
      }
      std::string title = WideToUtf8(s.Text);
      XChangeProperty(FDpy, w.X, XInternAtom(FDpy, "_NET_WM_NAME", False), XInternAtom(FDpy, "UTF8_STRING", False),
                      8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                      static_cast<int>(title.size()));
      // WM_NAME too, which every client reads (window lists, xdotool, xwininfo
      // without the EWMH names): STRING for Latin-1 text, else COMPOUND_TEXT.
      {
        char* list[] = {title.data()};
        XTextProperty prop{};
        if (Xutf8TextListToTextProperty(FDpy, list, 1, XStdICCTextStyle, &prop) >= Success) {
          XSetWMName(FDpy, w.X, &prop);
          XFree(prop.value);
        }
      }
      if (s.Visible && !w.Shown) {
        // Shape and pixels before the window appears.
        w.Redo();
        now = true;
      } else if (!s.Visible && w.Shown) {
        // Clearing Shown makes Flush map the window again the next time it is visible.
        XUnmapWindow(FDpy, w.X);
        w.Shown = false;
      }
      if (w.Dirty) post = true;
      if (s.Visible) stack.push_back(w.X);
    }
    // The list runs from top to bottom, as XRestackWindows expects, and it needs at least two
    // windows to mean anything.
    if (stack.size() > 1) XRestackWindows(FDpy, stack.data(), static_cast<int>(stack.size()));
    XFlush(FDpy);
  }
  // FLock is released by now, because Flush takes the window system's lock between two holds of
  // FLock.
  if (now) Flush();
  else if (post) PostMessageW(FPump, kFlush, 0, 0);
}

// Notes a painted rectangle and leaves the sending to the pump. Several paints before the flush
// grow into one box; the first flush takes them all and later ones find nothing dirty.
void TX11Driver::SurfaceChanged(HWND Root, const RECT& R) {
  if (IsRectEmpty(&R)) return;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    auto it = FWins.find(Root);
    // A window without an entry has not been shown yet; it gets its whole frame when it is.
    if (it == FWins.end()) return;
    TXWin& w = it->second;
    w.Dirty = true;
    UnionRect(&w.Changed, &w.Changed, &R);
  }
  PostMessageW(FPump, kFlush, 0, 0);
}

TSniTray& TX11Driver::Tray() {
  // Made on first use, so a program without tray icons opens no bus connection.
  if (!FTray) FTray = std::make_unique<TSniTray>();
  return *FTray;
}

bool TX11Driver::TrayHostPresent() { return Tray().HostPresent(); }

void TX11Driver::TrayIconChanged(HWND Owner, UINT Id, bool Removed) { Tray().IconChanged(Owner, Id, Removed); }

void TX11Driver::TrayBalloon(HWND Owner, UINT Id, const TTrayBalloon& Balloon) { Tray().Balloon(Owner, Id, Balloon); }

// Sends the changed pixels of each dirty window in three steps: take the change under FLock, read
// the surface under the window system's lock, then shape, compare and put under FLock again.
// Windows can change or go between the steps, so each step looks them up anew.
void TX11Driver::Flush() {
  std::vector<HWND> dirty;
  {
    std::lock_guard<std::recursive_mutex> g(FLock);
    for (auto& [h, w] : FWins)
      if (w.Dirty && w.X) dirty.push_back(h);
  }
  for (HWND h : dirty) {
    TFrame f;
    f.Wnd = h;
    // The change is taken now, so that one reported while the surface is
    // read goes to the next flush; a frame given up puts it back whole.
    bool whole = true, argb = false;
    RECT part{};
    size_t shown = 0;
    {
      std::lock_guard<std::recursive_mutex> g(FLock);
      auto it = FWins.find(h);
      if (it == FWins.end()) continue;
      TXWin& w = it->second;
      whole = w.Whole;
      part = w.Changed;
      argb = w.Argb;
      // The size of the frame shown is noted, so that a partial read can be checked against it now
      // and again before it is applied.
      shown = w.Pixels.size();
      w.Dirty = w.Whole = false;
      w.Changed = RECT{};
      // The frame before the last one lends its memory.
      if (whole) f.Px = std::move(w.Spare);
    }
    {
      TWmGuard g(WmLock());
      TWin* w = Win(h);
      if (!w) continue;
      f.W = w->Window.right - w->Window.left;
      f.H = w->Window.bottom - w->Window.top;
      bool layered = (w->ExStyle & WS_EX_LAYERED) != 0;
      f.PerPixel = layered && w->PerPixel;
      if (w->Region) {
        f.HasRegion = true;
        f.Region = RegionRects(w->Region);
      }
      if (layered && !f.PerPixel && w->LayeredSet && (w->LayeredFlags & LWA_COLORKEY)) {
        f.UseKey = true;
        f.Key = w->Key;
      }
      HBITMAP bmp = f.PerPixel ? w->PerPixel : w->Surface;
      // A part of the frame is read only over a frame shown of the same
      // size and where no pixel decides the shape.
      fotgdi::TPixels px;
      // With a colour key, or with alpha that nobody blends, each pixel decides whether it belongs
      // to the shape. The shape is replaced as a whole, so the whole frame is needed then.
      bool mask = f.UseKey || (f.PerPixel && !argb);
      if (!whole && (mask || shown != static_cast<size_t>(std::max(f.W, 0)) * std::max(f.H, 0) ||
                     !fotgdi::GetBitmapPixels(bmp, px) || px.BitsPixel != 32 || px.Width != f.W ||
                     px.Height != f.H))
        whole = true;
      if (whole) {
        BitmapPixels(bmp, f.W, f.H, f.Px);
      } else {
        RECT frame{0, 0, f.W, f.H};
        // A paint may reach beyond the window; cut to the frame, the copies below stay inside the
        // bitmap.
        IntersectRect(&part, &part, &frame);
        int pw = part.right - part.left, ph = part.bottom - part.top;
        f.Px.resize(static_cast<size_t>(std::max(pw, 0)) * std::max(ph, 0));
        for (int y = 0; y < ph; ++y)
          std::memcpy(&f.Px[static_cast<size_t>(y) * pw],
                      px.Top + (part.top + y) * px.Stride + static_cast<ptrdiff_t>(part.left) * 4,
                      static_cast<size_t>(pw) * 4);
      }
    }
    std::lock_guard<std::recursive_mutex> g(FLock);
    auto it = FWins.find(h);
    if (it == FWins.end() || !it->second.X) continue;
    TXWin& w = it->second;
    // The window was resized, or got another visual or frame, while its surface was being read.
    // These pixels no longer fit and are given up.
    if (f.W != w.Rect.right - w.Rect.left || f.H != w.Rect.bottom - w.Rect.top || w.Argb != argb ||
        (!whole && w.Pixels.size() != shown)) {
      // Moved on meanwhile.
      w.Redo();
      continue;
    }
    // Shape: the region, less colour-key pixels and, with nobody to blend,
    // clear ones.
    bool mask = f.UseKey || (f.PerPixel && !w.Argb);
    if (FShape && (f.HasRegion || mask)) {
      std::vector<XRectangle> rects;
      if (!mask) {
        for (auto& r : f.Region)
          rects.push_back(XRectangle{static_cast<short>(r.left), static_cast<short>(r.top),
                                     static_cast<unsigned short>(r.right - r.left),
                                     static_cast<unsigned short>(r.bottom - r.top)});
      } else {
        // One byte a pixel says whether it lies in the region; without a region every pixel does.
        std::vector<uint8_t> in(static_cast<size_t>(f.W) * f.H, f.HasRegion ? 0 : 1);
        for (auto& r : f.Region)
          for (int y = std::max(0, static_cast<int>(r.top)); y < std::min<int>(f.H, r.bottom); ++y)
            for (int x = std::max(0, static_cast<int>(r.left)); x < std::min<int>(f.W, r.right); ++x)
              in[static_cast<size_t>(y) * f.W + x] = 1;
        // A COLORREF has red in its low byte and the frame has blue there, so the two are
        // exchanged: 0x00112233 becomes 0x332211.
        uint32_t key = ((f.Key & 255) << 16) | (f.Key & 0xFF00) | ((f.Key >> 16) & 255);
        for (int y = 0; y < f.H; ++y) {
          int run = -1;
          // Each run of kept pixels in a row becomes a rectangle one row high: kept pixels 1 to 3
          // give x 1 and width 3. The loop goes one step past the row, where on is false, to close
          // a run that reaches the right edge.
          for (int x = 0; x <= f.W; ++x) {
            bool on = false;
            if (x < f.W) {
              size_t i = static_cast<size_t>(y) * f.W + x;
              uint32_t p = f.Px[i];
              on = in[i] && !(f.UseKey && (p & 0xFFFFFF) == key) && !(f.PerPixel && !w.Argb && (p >> 24) == 0);
            }
            if (on && run < 0) run = x;
            if (!on && run >= 0) {
              rects.push_back(XRectangle{static_cast<short>(run), static_cast<short>(y),
                                         static_cast<unsigned short>(x - run), 1});
              run = -1;
            }
          }
        }
      }
      XShapeCombineRectangles(FDpy, w.X, ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()), ShapeSet,
                              Unsorted);
      w.Shaped = true;
    } else if (FShape && w.Shaped) {
      // The shape is removed just once, after the window had one; a window that was never shaped
      // sends no request.
      XShapeCombineMask(FDpy, w.X, ShapeBounding, 0, 0, None, ShapeSet);
      w.Shaped = false;
    }
    // An opaque window's pixels carry no alpha to the server.
    if (!w.Argb)
      for (auto& p : f.Px) p |= 0xFF000000u;
    // Only what differs from the frame the window shows goes to the server:
    // a row repainted is a band, not the whole window.
    RECT put{};
    const size_t row = static_cast<size_t>(std::max(f.W, 0));
    if (whole) {
      // Equal rows are trimmed from the top and from the bottom. In a frame of 100 rows where just
      // 40 to 42 differ, the rectangle put runs from 40 to 43. A frame of another size is sent
      // whole.
      int top = 0, bottom = f.H;
      if (w.Pixels.size() == f.Px.size()) {
        auto same = [&](int y) { return std::memcmp(&f.Px[y * row], &w.Pixels[y * row], row * 4) == 0; };
        while (top < bottom && same(top)) ++top;
        while (bottom > top && same(bottom - 1)) --bottom;
      }
      // The new frame becomes the one shown, and the old one's memory goes to Spare for the next
      // whole read.
      std::swap(w.Pixels, f.Px);
      w.Spare = std::move(f.Px);
      if (top < bottom) put = RECT{0, top, f.W, bottom};
    } else {
      // The part read goes over the frame shown, which keeps every pixel
      // outside it; of the part, the box of what differs is put.
      int pw = part.right - part.left, ph = part.bottom - part.top;
      // The box starts inside out, so the first differing row sets all its sides; if none differs,
      // top stays at or below bottom's place and nothing is put.
      int left = pw, right = 0, top = ph, bottom = 0;
      for (int y = 0; y < ph; ++y) {
        const uint32_t* in = &f.Px[static_cast<size_t>(y) * pw];
        uint32_t* out = &w.Pixels[(part.top + y) * row + part.left];
        // Equal rows are skipped here, and not just for speed: the two searches that follow have
        // no other limit than the differing pixel they are sure to find.
        if (std::memcmp(in, out, static_cast<size_t>(pw) * 4) == 0) continue;
        int l = 0, r = pw;
        while (in[l] == out[l]) ++l;
        while (in[r - 1] == out[r - 1]) --r;
        left = std::min(left, l), right = std::max(right, r);
        top = std::min(top, y), bottom = y + 1;
        std::memcpy(out + l, in + l, static_cast<size_t>(r - l) * 4);
      }
      if (top < bottom)
        put = RECT{part.left + left, part.top + top, part.left + right, part.top + bottom};
    }
    if (!IsRectEmpty(&put)) {
      // The image wraps the whole stored frame without copying it; XPutImage sends just the
      // rectangle.
      XImage* img = XCreateImage(FDpy, static_cast<Visual*>(w.Argb ? FArgbVisual : FVisual), w.Argb ? 32 : FDepth,
                                 ZPixmap, 0, reinterpret_cast<char*>(w.Pixels.data()), static_cast<unsigned>(f.W),
                                 static_cast<unsigned>(f.H), 32, f.W * 4);
      if (img) {
        XPutImage(FDpy, w.X, static_cast<GC>(w.Gc), img, put.left, put.top, put.left, put.top,
                  static_cast<unsigned>(put.right - put.left), static_cast<unsigned>(put.bottom - put.top));
        img->data = nullptr;
        XDestroyImage(img);
      }
    }
    bool visible = (w.Style & WS_VISIBLE) && !(w.Style & WS_MINIMIZE);
    // Mapping comes last, when the shape is set and the frame is in Pixels, from which the Expose
    // that follows is painted.
    if (visible && !w.Shown) {
      XMapRaised(FDpy, w.X);
      w.Shown = true;
    }
    XFlush(FDpy);
  }
}

// XSync waits for the server, so on return it has processed everything sent before, including this
// flush.
void TX11Driver::Sync() {
  Flush();
  std::lock_guard<std::recursive_mutex> g(FLock);
  XSync(FDpy, False);
}

void TX11Driver::CaptureChanged(HWND Wnd) {
  // The captured window may be a child, but just top-level windows have an X window, so its root
  // is the one to grab with.
  HWND root = Wnd ? GetAncestor(Wnd, GA_ROOT) : nullptr;
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Remembered even when no grab follows; CursorChanged uses it to change the cursor of a running
  // grab.
  FCapture = Wnd;
  if (!Wnd) {
    XUngrabPointer(FDpy, CurrentTime);
    XFlush(FDpy);
    return;
  }
  auto it = FWins.find(root);
  // The server refuses a pointer grab on a window that is not viewable.
  if (it == FWins.end() || !it->second.Mapped) return;
  // The grab brings motion and button releases from outside our windows too. With owner events on,
  // those over our own windows are still reported for the window they happen in.
  XGrabPointer(FDpy, it->second.X, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
               GrabModeAsync, None, FCursor, CurrentTime);
  XFlush(FDpy);
}

namespace {

// A program cursor's picture as premultiplied ARGB, with its hot spot.
struct TCursorPicture {
  int W = 0, H = 0;
  int HotX = 0, HotY = 0;
  std::vector<uint32_t> Argb;
};

// Fills Out from the cursor's bitmaps and returns false when there is no usable picture. Handles
// 32-bit colour cursors and two-colour ones.
bool CursorPicture(HCURSOR Handle, TCursorPicture& Out) {
  ICONINFO ii;
  if (!GetIconInfo(Handle, &ii)) return false;
  Out.HotX = static_cast<int>(ii.xHotspot);
  Out.HotY = static_cast<int>(ii.yHotspot);
  fotgdi::TPixels px;
  BITMAP bm{};
  if (ii.hbmColor && fotgdi::GetBitmapPixels(ii.hbmColor, px) && px.BitsPixel == 32) {
    Out.W = px.Width;
    Out.H = px.Height;
    Out.Argb.resize(static_cast<size_t>(Out.W) * Out.H);
    for (int y = 0; y < Out.H; ++y)
      for (int x = 0; x < Out.W; ++x) {
        uint32_t v = reinterpret_cast<const uint32_t*>(px.Top + y * px.Stride)[x], a = v >> 24;
        // XRender wants each colour already multiplied by its alpha: red 200 at alpha 128 becomes
        // 200 * 128 / 255 = 100.
        uint32_t r = (v >> 16 & 255) * a / 255, g = (v >> 8 & 255) * a / 255, b = (v & 255) * a / 255;
        Out.Argb[static_cast<size_t>(y) * Out.W + x] = a << 24 | r << 16 | g << 8 | b;
      }
  } else if (!ii.hbmColor && GetObjectW(ii.hbmMask, sizeof bm, &bm) && bm.bmHeight >= 2) {
    // A two-colour cursor: the AND half above the XOR half.
    Out.W = bm.bmWidth;
    Out.H = bm.bmHeight / 2;
    // Rows of a one-bit bitmap fill whole 16-bit words: a width of 33 takes (33 + 15) / 16 * 2 = 6
    // bytes.
    int row = (bm.bmWidth + 15) / 16 * 2;
    std::vector<uint8_t> bits(static_cast<size_t>(row) * bm.bmHeight);
    GetBitmapBits(ii.hbmMask, static_cast<LONG>(bits.size()), bits.data());
    Out.Argb.resize(static_cast<size_t>(Out.W) * Out.H);
    for (int y = 0; y < Out.H; ++y)
      for (int x = 0; x < Out.W; ++x) {
        // The leftmost pixel is the highest bit of its byte. AND 1 with XOR 0 is clear, 0 with 1
        // is white and 0 with 0 is black; 1 with 1 would invert the screen, which an X cursor
        // cannot do, so it is drawn black.
        bool andBit = bits[static_cast<size_t>(y) * row + x / 8] >> (7 - x % 8) & 1;
        bool xorBit = bits[static_cast<size_t>(y + Out.H) * row + x / 8] >> (7 - x % 8) & 1;
        Out.Argb[static_cast<size_t>(y) * Out.W + x] = andBit && !xorBit ? 0 : (!andBit && xorBit ? 0xFFFFFFFFu : 0xFF000000u);
      }
  }
  // GetIconInfo hands out bitmaps that the caller has to delete.
  if (ii.hbmColor) DeleteObject(ii.hbmColor);
  if (ii.hbmMask) DeleteObject(ii.hbmMask);
  return Out.W > 0 && Out.H > 0;
}

}  // namespace

// Makes an X cursor that the caller must free. Call it with FLock held.
unsigned long TX11Driver::MakeCursor(HCURSOR Handle) {
  uintptr_t id = reinterpret_cast<uintptr_t>(Handle);
  TCursorPicture pic;
  // Values below 0x10000 are resource ids and not handles, so they have no picture to read. A
  // handle whose picture cannot be read ends up with the arrow.
  if (id < 0x10000 || !CursorPicture(Handle, pic)) return XCreateFontCursor(FDpy, FontCursorOf(id));
  XRenderPictFormat* format = XRenderFindStandardFormat(FDpy, PictStandardARGB32);
  if (!format) return XCreateFontCursor(FDpy, XC_left_ptr);
  Pixmap pm = XCreatePixmap(FDpy, FRoot, static_cast<unsigned>(pic.W), static_cast<unsigned>(pic.H), 32);
  XImage* img = XCreateImage(FDpy, static_cast<Visual*>(FVisual), 32, ZPixmap, 0, reinterpret_cast<char*>(pic.Argb.data()),
                             static_cast<unsigned>(pic.W), static_cast<unsigned>(pic.H), 32, pic.W * 4);
  GC gc = XCreateGC(FDpy, pm, 0, nullptr);
  XPutImage(FDpy, pm, gc, img, 0, 0, 0, 0, static_cast<unsigned>(pic.W), static_cast<unsigned>(pic.H));
  img->data = nullptr;  // the pixels are ours
  XDestroyImage(img);
  XFreeGC(FDpy, gc);
  Picture p = XRenderCreatePicture(FDpy, pm, format, 0, nullptr);
  Cursor c = XRenderCreateCursor(FDpy, p, static_cast<unsigned>(pic.HotX), static_cast<unsigned>(pic.HotY));
  // The cursor keeps its own copy on the server, so the picture and the pixmap can go.
  XRenderFreePicture(FDpy, p);
  XFreePixmap(FDpy, pm);
  return c;
}

void TX11Driver::CursorChanged(HCURSOR Handle) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (Handle == FCursorHandle) return;
  FCursorHandle = Handle;
  // Standard cursors by id as the server's own shapes; the program's own
  // with their pictures.
  Cursor c = MakeCursor(Handle);
  // The new cursor is set on every window, and on a running grab, before the old one is freed.
  // FCursor then serves the windows created later.
  for (auto& [h, w] : FWins)
    if (w.X) XDefineCursor(FDpy, w.X, c);
  // While the pointer is grabbed (captured) the grab's cursor is shown.
  if (FCapture)
    XChangeActivePointerGrab(FDpy, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, c, CurrentTime);
  if (FCursor) XFreeCursor(FDpy, FCursor);
  FCursor = c;
  XFlush(FDpy);
}

void TX11Driver::Beep(UINT) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  XBell(FDpy, 0);
  XFlush(FDpy);
}

// Tells whether the keyboard is grabbed. A grab needs a viewable window, so the first mapped one
// serves; with none mapped the answer is false. Releasing always succeeds.
bool TX11Driver::GrabKeyboard(bool On) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  if (!On) {
    XUngrabKeyboard(FDpy, CurrentTime);
    XFlush(FDpy);
    return true;
  }
  for (auto& [h, w] : FWins)
    if (w.Mapped)
      return XGrabKeyboard(FDpy, w.X, True, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
  return false;
}

void TX11Driver::TaskbarButton(HWND Wnd, bool Shown) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // Kept even when the window has no X window yet, since SetStates looks here when it is created.
  FTaskbar[Wnd] = Shown;
  auto it = FWins.find(Wnd);
  if (it != FWins.end() && it->second.X) {
    SetStates(Wnd, it->second);
    XFlush(FDpy);
  }
}

// Prepares an image in memory shared with the server, for fast reads of the whole screen. On
// failure everything made so far is undone and false is returned; call it with FLock held.
bool TX11Driver::SetUpShmImage(int W, int H) {
  FreeShmImage();
  int major = 0, minor = 0;
  Bool pixmaps = False;
  if (!XShmQueryVersion(FDpy, &major, &minor, &pixmaps)) return false;
  auto* info = new XShmSegmentInfo{};
  XImage* img = XShmCreateImage(FDpy, DefaultVisual(FDpy, FScreen), static_cast<unsigned>(DefaultDepth(FDpy, FScreen)),
                                ZPixmap, nullptr, info, static_cast<unsigned>(W), static_cast<unsigned>(H));
  if (!img) {
    delete info;
    return false;
  }
  info->shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
  // shmat reports failure with the address -1, not with null; a failed shmget is given the same
  // value, so one test covers both.
  void* at = info->shmid < 0 ? reinterpret_cast<void*>(-1) : shmat(info->shmid, nullptr, 0);
  bool ok = at != reinterpret_cast<void*>(-1);
  if (ok) {
    info->shmaddr = img->data = static_cast<char*>(at);
    info->readOnly = False;
    // Errors of earlier requests are brought in first, so that they are not taken for a refusal of
    // the segment; the second XSync brings the server's answer to the attach.
    XSync(FDpy, False);
    gGrabError = 0;
    auto old = XSetErrorHandler(&NoteGrabError);
    XShmAttach(FDpy, info);
    XSync(FDpy, False);
    XSetErrorHandler(old);
    ok = gGrabError == 0;  // a server on another machine refuses the segment
    gGrabError = 0;
  }
  // The segment goes when both sides have let go of it.
  if (info->shmid >= 0) shmctl(info->shmid, IPC_RMID, nullptr);
  if (!ok) {
    if (at != reinterpret_cast<void*>(-1)) shmdt(at);
    // The memory was not allocated by Xlib, so XDestroyImage must not free it.
    img->data = nullptr;
    XDestroyImage(img);
    delete info;
    return false;
  }
  FShmImage = img;
  FShmInfo = info;
  return true;
}

void TX11Driver::FreeShmImage() {
  if (!FShmImage) return;
  auto* info = static_cast<XShmSegmentInfo*>(FShmInfo);
  // The server lets go first, and XSync makes sure that it has, before the memory is unmapped
  // here.
  XShmDetach(FDpy, info);
  XSync(FDpy, False);
  shmdt(info->shmaddr);
  FShmImage->data = nullptr;
  XDestroyImage(FShmImage);
  delete info;
  FShmImage = nullptr;
  FShmInfo = nullptr;
}

// Copies a rectangle of the screen into Pixels, W x H values 0xRRGGBB with the rows top first.
// Parts outside the screen come out black and are no failure; false means an empty size or an
// image the server would not give.
bool TX11Driver::ReadScreen(uint32_t* Pixels, int X, int Y, int W, int H) {
  if (W <= 0 || H <= 0) return false;
  std::lock_guard<std::recursive_mutex> g(FLock);
  RECT want{X, Y, X + W, Y + H}, screen{0, 0, DisplayWidth(FDpy, FScreen), DisplayHeight(FDpy, FScreen)}, r;
  // Cleared only when a part lies outside the screen, since otherwise every pixel is overwritten.
  if (!IntersectRect(&r, &want, &screen) || !EqualRect(&r, &want))
    std::fill(Pixels, Pixels + static_cast<size_t>(W) * H, 0u);
  if (IsRectEmpty(&r)) return true;
  const int rw = r.right - r.left, rh = r.bottom - r.top;
  XSync(FDpy, False);
  XImage* img = nullptr;
  bool own = false;
  // The shared image has the size of the screen, so it serves just full-screen reads; smaller ones
  // go through XGetImage.
  if (EqualRect(&r, &screen)) {
    // The screen changed its size, so the image is made anew.
    if (FShmImage && (FShmImage->width != rw || FShmImage->height != rh)) FreeShmImage();
    // FShmTried becomes true only when the setup fails, which keeps each later read from trying it
    // again.
    if (!FShmImage && !FShmTried) FShmTried = !SetUpShmImage(rw, rh);
    if (FShmImage && XShmGetImage(FDpy, FRoot, FShmImage, 0, 0, AllPlanes)) img = FShmImage;
  }
  if (!img) {
    img = XGetImage(FDpy, FRoot, r.left, r.top, static_cast<unsigned>(rw), static_cast<unsigned>(rh), AllPlanes, ZPixmap);
    if (!img) return false;
    own = true;
  }
  // The usual 32-bit pixels in the machine's byte order are taken a row at
  // a time; other layouts go through XGetPixel.
  const bool direct = std::endian::native == std::endian::little && img->byte_order == LSBFirst &&
                      img->bits_per_pixel == 32 && img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 &&
                      img->blue_mask == 0xFF;
  for (int y = 0; y < rh; ++y) {
    // Where the visible part starts in the caller's buffer: for X = -10 the screen's column 0 goes
    // to column 10 of each row.
    uint32_t* out = Pixels + static_cast<size_t>(y + r.top - Y) * W + (r.left - X);
    if (direct) {
      const auto* in = reinterpret_cast<const uint32_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
      for (int x = 0; x < rw; ++x) out[x] = in[x] & 0xFFFFFFu;
    } else {
      for (int x = 0; x < rw; ++x) out[x] = static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFFu;
    }
  }
  // The shared image is kept for the next read.
  if (own) XDestroyImage(img);
  return true;
}

// Gives 0 when the window has no X window, either because it was never shown or because it is
// gone.
unsigned long TX11Driver::XWindowOf(HWND Wnd) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto it = FWins.find(Wnd);
  return it == FWins.end() ? 0 : it->second.X;
}

bool TX11Driver::Mapped(HWND Wnd) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto it = FWins.find(Wnd);
  return it != FWins.end() && it->second.Mapped;
}

// ---- hot keys and idle time -----------------------------------------------------------

namespace {
// The lock keys that must not change what a hot key is: Caps Lock and Num
// Lock (Mod2 on every usual layout), each alone and together.
const unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
}  // namespace

// Asks the server for a key combination wherever the focus is. It returns false with Error set
// when no key gives the virtual key or when another client has the combination.
bool TX11Driver::GrabHotKey(UINT Modifiers, UINT VirtualKey, DWORD& Error) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  // The key of the keyboard that gives this virtual key without Shift.
  int min = 0, max = 0;
  XDisplayKeycodes(FDpy, &min, &max);
  KeyCode code = 0;
  for (int kc = min; kc <= max && !code; ++kc) {
    int n = 0;
    KeySym* syms = XGetKeyboardMapping(FDpy, static_cast<KeyCode>(kc), 1, &n);
    if (syms) {
      // The symbol without Shift is compared, the same one that Handle looks up when the key
      // arrives. The first matching key code is taken.
      if (n > 0 && syms[0] != NoSymbol && VirtualKeyOf(syms[0]) == static_cast<int>(VirtualKey))
        code = static_cast<KeyCode>(kc);
      XFree(syms);
    }
  }
  if (!code) {
    Error = ERROR_INVALID_PARAMETER;
    return false;
  }
  const unsigned int state = StateOfModifiers(Modifiers);
  // Errors of earlier requests are brought in before the handler is set, so that they do not count
  // against this grab.
  XSync(FDpy, False);
  gGrabError = 0;
  auto old = XSetErrorHandler(&NoteGrabError);
  // A grab matches the exact modifier state: without the variants the hot key would be dead while
  // Caps Lock or Num Lock is on. Each combination therefore takes four grabs.
  for (unsigned int v : kLockVariants) XGrabKey(FDpy, code, state | v, FRoot, True, GrabModeAsync, GrabModeAsync);
  XSync(FDpy, False);
  XSetErrorHandler(old);
  if (gGrabError) {
    // Another client holds the combination (BadAccess): what we took of it
    // goes back.
    for (unsigned int v : kLockVariants) XUngrabKey(FDpy, code, state | v, FRoot);
    XSync(FDpy, False);
    Error = gGrabError == BadAccess ? ERROR_HOTKEY_ALREADY_REGISTERED : ERROR_INVALID_PARAMETER;
    gGrabError = 0;
    return false;
  }
  // The key code is kept because the keyboard layout may change before UngrabHotKey, which must
  // release the same key.
  FHotKeyCodes[{Modifiers, VirtualKey}] = code;
  return true;
}

void TX11Driver::UngrabHotKey(UINT Modifiers, UINT VirtualKey) {
  std::lock_guard<std::recursive_mutex> g(FLock);
  auto it = FHotKeyCodes.find({Modifiers, VirtualKey});
  // A combination that was not grabbed here is left alone.
  if (it == FHotKeyCodes.end()) return;
  const unsigned int state = StateOfModifiers(Modifiers);
  for (unsigned int v : kLockVariants) XUngrabKey(FDpy, it->second, state | v, FRoot);
  XFlush(FDpy);
  FHotKeyCodes.erase(it);
}

// Time since the last input to the server from any client's user, not just to this program. Ms is
// left as it was when the result is false, which is the case without the screen saver extension.
bool TX11Driver::IdleMilliseconds(DWORD& Ms) {
  if (!FXss) return false;
  std::lock_guard<std::recursive_mutex> g(FLock);
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return false;
  bool ok = XScreenSaverQueryInfo(FDpy, FRoot, info) != 0;
  if (ok) Ms = static_cast<DWORD>(info->idle);
  XFree(info);
  return ok;
}

bool TX11Driver::ScreenSaverShown(bool& Shown) {
  if (!FXss) return false;
  std::lock_guard<std::recursive_mutex> g(FLock);
  XScreenSaverInfo* info = XScreenSaverAllocInfo();
  if (!info) return false;
  bool ok = XScreenSaverQueryInfo(FDpy, FRoot, info) != 0;
  // Shown is written only when the query succeeded.
  if (ok) Shown = info->state == ScreenSaverOn;
  XFree(info);
  return ok;
}

}  // namespace fotwin

// Entry point with C linkage. The caller owns the driver returned. On failure the result is null
// and Error, when given, gets the reason, cut to ErrorSize with its ending zero.
extern "C" fotwin::TDisplayDriver* FotX11CreateDriver(const char* DisplayName, char* Error, size_t ErrorSize) {
  std::string err;
  auto d = fotwin::TX11Driver::Open(DisplayName, err);
  if (!d && Error && ErrorSize) std::snprintf(Error, ErrorSize, "%s", err.c_str());
  // The real screen size replaces the profile's before the driver is handed out, so it is in place
  // from the first window on.
  if (d) d->ApplyScreenProfile();
  return d.release();
}
