// "msctls_hotkey32" (HOTKEY_CLASS, ICC_HOTKEY_CLASS): a field that shows the key combination the user presses
// ("Ctrl + Alt + Z") and keeps it as a hot-key value: the virtual key in the
// low byte, HOTKEYF_ modifiers in the high byte.  Each change of the value by
// the keyboard sends EN_CHANGE to the parent.
#pragma once

#include "platform/win/controls/CommCtrl.h"

inline constexpr UINT HKM_SETHOTKEY = WM_USER + 1;
inline constexpr UINT HKM_GETHOTKEY = WM_USER + 2;
inline constexpr UINT HKM_SETRULES = WM_USER + 3;

inline constexpr BYTE HOTKEYF_SHIFT = 0x1, HOTKEYF_CONTROL = 0x2, HOTKEYF_ALT = 0x4, HOTKEYF_EXT = 0x8;
// Combinations HKM_SETRULES can declare invalid (wParam); LOWORD(lParam)
// holds the modifiers used instead.
inline constexpr WORD HKCOMB_NONE = 0x1, HKCOMB_S = 0x2, HKCOMB_C = 0x4, HKCOMB_A = 0x8, HKCOMB_SC = 0x10,
                      HKCOMB_SA = 0x20, HKCOMB_CA = 0x40, HKCOMB_SCA = 0x80;

namespace fotctl {
// What the field shows for a value: "Ctrl + Shift + Alt + " before the key's
// name, "无" for none.
WideString HotKeyText(WORD HotKey);
}  // namespace fotctl
