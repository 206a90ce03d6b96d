// FTIdleHooks.so: the time of the user's last input for displays that keep
// no idle count of their own (an X server without MIT-SCREEN-SAVER).  It
// listens to XInput2's raw key, button and motion events of the whole
// display on a connection and a thread of its own.
//
//   InitHooks()    starts listening; FALSE when there is no display or it
//                  has no XInput2
//   StopHooks()    stops
//   GetLastTick()  the tick count (GetTickCount) of the last input seen, the
//                  start of listening before any; 0 when not listening
//   KeyHook        a keyboard hook procedure that passes everything on
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/rtl/Clock.h"
#include "platform/win/Library.h"
#include "platform/win/Messages.h"

namespace {

std::mutex gLock;
Display* gDpy = nullptr;
std::thread gReader;
int gStopPipe[2] = {-1, -1};
std::atomic<DWORD> gLastTick{0};

void Read(Display* Dpy, int Stop) {
  const int fd = ConnectionNumber(Dpy);
  for (;;) {
    while (XPending(Dpy)) {
      XEvent e;
      XNextEvent(Dpy, &e);
      if (e.type == GenericEvent) gLastTick.store(GetTickCount());
    }
    struct pollfd p[2] = {{fd, POLLIN, 0}, {Stop, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    if (p[0].revents & (POLLERR | POLLHUP)) return;
  }
}

}  // namespace

FOT_EXPORT BOOL InitHooks() {
  std::lock_guard<std::mutex> g(gLock);
  if (gDpy) return TRUE;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return FALSE;
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(dpy, &major, &minor) != Success) {
    XCloseDisplay(dpy);
    return FALSE;
  }
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XISetMask(bits, XI_RawButtonPress);
  XISetMask(bits, XI_RawMotion);
  XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &mask, 1);
  XFlush(dpy);
  if (::pipe2(gStopPipe, O_CLOEXEC) != 0) {
    XCloseDisplay(dpy);
    return FALSE;
  }
  gDpy = dpy;
  gLastTick.store(GetTickCount());
  gReader = std::thread(&Read, dpy, gStopPipe[0]);
  return TRUE;
}

FOT_EXPORT void StopHooks() {
  std::lock_guard<std::mutex> g(gLock);
  if (!gDpy) return;
  (void)!::write(gStopPipe[1], "x", 1);
  if (gReader.joinable()) gReader.join();
  XCloseDisplay(gDpy);
  gDpy = nullptr;
  for (int& fd : gStopPipe) {
    ::close(fd);
    fd = -1;
  }
  gLastTick.store(0);
}

FOT_EXPORT DWORD GetLastTick() { return gLastTick.load(); }

FOT_EXPORT LRESULT KeyHook(int, WPARAM, LPARAM) { return 0; }
