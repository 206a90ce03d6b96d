// Key codes of the server for two Chinese characters.
#include <string>
#include <vector>

#include <X11/Xlib.h>

// Gives two spare key codes of the server the two characters.
bool MapChineseKeys(const std::string& Display) {
  ::Display* d = XOpenDisplay(Display.c_str());
  if (!d) return false;
  int lo, hi, per;
  XDisplayKeycodes(d, &lo, &hi);
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  std::vector<int> spare;
  for (int k = hi; k >= lo && spare.size() < 2; --k) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty &= map[(k - lo) * per + i] == NoSymbol;
    if (empty) spare.push_back(k);
  }
  XFree(map);
  if (spare.size() == 2) {
    KeySym ni[1] = {0x1004F60}, hao[1] = {0x100597D};
    XChangeKeyboardMapping(d, spare[0], 1, ni, 1);
    XChangeKeyboardMapping(d, spare[1], 1, hao, 1);
    XSync(d, False);
  }
  XCloseDisplay(d);
  return spare.size() == 2;
}

