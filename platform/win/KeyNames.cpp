// Key names as the keyboard layout gives them (US names, as the system's
// hot-key field and menus show them on a Chinese system too).
#include <algorithm>

#include "platform/win/User.h"

namespace {

// Turns virtual-key codes into US-layout key names and characters, and maps between key codes and
// scan codes. A scan code here is the same number as its virtual-key code, so the mapping only
// checks that the key has a name. GetKeyNameTextW relies on this: it takes the code out of the
// message parameter, passes it through MapVirtualKeyW, then copies the name NameOf builds.
// NamedKey holds the fixed names and returns null for a code it lacks.
const char* NamedKey(UINT Vk) {
  switch (Vk) {
    case VK_BACK: return "Backspace";
    case VK_TAB: return "Tab";
    case VK_RETURN: return "Enter";
    case VK_SHIFT: case VK_LSHIFT: case VK_RSHIFT: return "Shift";
    case VK_CONTROL: case VK_LCONTROL: case VK_RCONTROL: return "Ctrl";
    case VK_MENU: case VK_LMENU: case VK_RMENU: return "Alt";
    case VK_PAUSE: return "Pause";
    case VK_CAPITAL: return "Caps Lock";
    case VK_ESCAPE: return "Esc";
    case VK_SPACE: return "Space";
    case VK_PRIOR: return "Page Up";
    case VK_NEXT: return "Page Down";
    case VK_END: return "End";
    case VK_HOME: return "Home";
    case VK_LEFT: return "Left";
    case VK_UP: return "Up";
    case VK_RIGHT: return "Right";
    case VK_DOWN: return "Down";
    case VK_SNAPSHOT: return "Prnt Scrn";
    case VK_INSERT: return "Insert";
    case VK_DELETE: return "Delete";
    case VK_MULTIPLY: return "Num *";
    case VK_ADD: return "Num +";
    case VK_SUBTRACT: return "Num -";
    case VK_DECIMAL: return "Num Del";
    case VK_DIVIDE: return "Num /";
    case VK_NUMLOCK: return "Num Lock";
    case VK_SCROLL: return "Scroll Lock";
    case VK_OEM_1: return ";";
    case VK_OEM_PLUS: return "=";
    case VK_OEM_COMMA: return ",";
    case VK_OEM_MINUS: return "-";
    case VK_OEM_PERIOD: return ".";
    case VK_OEM_2: return "/";
    case VK_OEM_3: return "`";
    case VK_OEM_4: return "[";
    case VK_OEM_5: return "\\";
    case VK_OEM_6: return "]";
    case VK_OEM_7: return "'";
    case VK_APPS: return "Application";
    case VK_LWIN: return "Left Windows";
    case VK_RWIN: return "Right Windows";
    default: return nullptr;
  }
}

std::string NameOf(UINT Vk) {
  if ((Vk >= '0' && Vk <= '9') || (Vk >= 'A' && Vk <= 'Z')) return std::string(1, static_cast<char>(Vk));
  if (Vk >= VK_NUMPAD0 && Vk <= VK_NUMPAD9) return "Num " + std::to_string(Vk - VK_NUMPAD0);
  if (Vk >= VK_F1 && Vk <= VK_F24) return "F" + std::to_string(Vk - VK_F1 + 1);
  const char* n = NamedKey(Vk);
  // Null becomes an empty string, which MapVirtualKeyW reads as "no such key".
  return n ? n : "";
}

}  // namespace

UINT MapVirtualKeyW(UINT Code, UINT MapType) {
  switch (MapType) {
    case MAPVK_VK_TO_VSC:
    case MAPVK_VSC_TO_VK:
      // Both directions return the code unchanged, so a round trip gives the same key; unnamed
      // codes and those above 0xFF give 0.
      return Code <= 0xFF && !NameOf(Code).empty() ? Code : 0;
    case MAPVK_VK_TO_CHAR:
      if ((Code >= '0' && Code <= '9') || (Code >= 'A' && Code <= 'Z') || Code == VK_SPACE) return Code;
      if (Code >= VK_NUMPAD0 && Code <= VK_NUMPAD9) return '0' + (Code - VK_NUMPAD0);
      // Only one-character names count as characters: VK_OEM_1 gives ';', while "Num *" gives 0.
      if (const char* n = NamedKey(Code); n && n[1] == 0) return static_cast<UINT>(n[0]);
      return 0;
    default:
      return 0;
  }
}

int GetKeyNameTextW(LONG LParam, WideChar* Buffer, int Size) {
  if (!Buffer || Size <= 0) return 0;
  // Bits 16 to 23 hold the code: 0x00740000 yields 0x74, VK_F5, hence "F5".
  UINT vk = MapVirtualKeyW((static_cast<DWORD>(LParam) >> 16) & 0xFF, MAPVK_VSC_TO_VK);
  std::string name = vk ? NameOf(vk) : std::string();
  // Size includes the terminator, so "Backspace" with Size 4 is cut to "Bac" and returns 3.
  int n = std::min<int>(static_cast<int>(name.size()), Size - 1);
  for (int i = 0; i < n; ++i) Buffer[i] = static_cast<WideChar>(static_cast<unsigned char>(name[static_cast<size_t>(i)]));
  Buffer[n] = 0;
  return n;
}
