// Pixels as the X server shows them (Xlib lives in a file of its own: its
// names clash with the component classes').
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <string>
#include <vector>

// Rows of 0xRRGGBB of a screen rectangle; empty when the server refuses.
std::vector<uint32_t> ServerPixels(const std::string& Display, int X, int Y, int W, int H) {
  std::vector<uint32_t> out;
  ::Display* d = XOpenDisplay(Display.c_str());
  if (!d) return out;
  XImage* img = XGetImage(d, DefaultRootWindow(d), X, Y, static_cast<unsigned>(W), static_cast<unsigned>(H),
                          AllPlanes, ZPixmap);
  if (img) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) out.push_back(static_cast<uint32_t>(XGetPixel(img, x, y)) & 0xFFFFFF);
    XDestroyImage(img);
  }
  XCloseDisplay(d);
  return out;
}
