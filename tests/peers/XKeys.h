// Gives characters to spare key codes of an X server's keyboard, so that
// xdotool can type them as keys.  Include it last: Xlib's names clash with
// the component classes'.
#pragma once

#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace fotpeers {

// One spare key code (no key symbol at all) per key symbol, from the top
// down; false when there are not enough of them.
inline bool MapOnSpareKeys(Display* D, const std::vector<KeySym>& Syms) {
  int lo, hi, per;
  XDisplayKeycodes(D, &lo, &hi);
  KeySym* map = XGetKeyboardMapping(D, static_cast<KeyCode>(lo), hi - lo + 1, &per);
  std::vector<int> spare;
  for (int k = hi; k >= lo && spare.size() < Syms.size(); --k) {
    bool empty = true;
    for (int i = 0; i < per; ++i) empty &= map[(k - lo) * per + i] == NoSymbol;
    if (empty) spare.push_back(k);
  }
  XFree(map);
  if (spare.size() < Syms.size()) return false;
  for (size_t i = 0; i < Syms.size(); ++i) {
    KeySym one[1] = {Syms[i]};
    XChangeKeyboardMapping(D, spare[i], 1, one, 1);
  }
  XSync(D, False);
  return true;
}

inline bool MapOnSpareKeys(const std::string& DisplayName, const std::vector<KeySym>& Syms) {
  Display* d = XOpenDisplay(DisplayName.c_str());
  if (!d) return false;
  bool ok = MapOnSpareKeys(d, Syms);
  XCloseDisplay(d);
  return ok;
}

}  // namespace fotpeers
