/* The reference of the start-up benchmark: the least an X client does to put
   one named window on the screen.  It stays until it is killed. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

int main(void) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return 1;
  int s = DefaultScreen(d);
  Window w = XCreateSimpleWindow(d, RootWindow(d, s), 0, 0, 400, 300, 0, BlackPixel(d, s), WhitePixel(d, s));
  XStoreName(d, w, "xlib-startup");
  XMapWindow(d, w);
  XFlush(d);
  for (;;) pause();
}
