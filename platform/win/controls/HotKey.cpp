/*
 * Records a key combination from the keyboard and shows it as text. Key messages reach KeyDown and
 * KeyUp, which keep two states apart: the finished value and the modifiers held at this moment.
 * ShownText picks between them for both the painter and the caret, so the two agree on the width
 * of the text. A change goes through Changed, which repaints, moves the caret and, for a changed
 * value typed by the user, notifies the parent. The caret exists between gaining and losing the
 * focus, so its placing depends on the focus flag.
 */
#include "platform/win/controls/HotKey.h"

#include <algorithm>

#include "platform/win/controls/ControlKit.h"

namespace {

struct THotKeyState {
  explicit THotKeyState(HWND W) : Wnd(W), Font(fotctl::ControlFont(nullptr)) { Notifier.Bind(W, GetParent(W)); }
  LRESULT Proc(UINT Msg, WPARAM WParam, LPARAM LParam);
  HWND Wnd = nullptr;
  fotctl::TNotifier Notifier;
  HFONT Font = nullptr;
  WORD HotKey = 0;    // the value: key and modifiers
  BYTE Held = 0;      // modifiers held down now
  WORD Invalid = 0;   // HKCOMB_ combinations that are not allowed
  BYTE Instead = 0;   // the modifiers used for them
  bool Focused = false;
};

constexpr int kMargin = 2;

int FontHeight(HDC DC, HFONT Font) {
  HGDIOBJ old = SelectObject(DC, Font);
  TEXTMETRICW tm;
  GetTextMetricsW(DC, &tm);
  SelectObject(DC, old);
  return tm.tmHeight;
}

// The parent's brush for the field; its answer may set DC's text colour.
HBRUSH FieldBrush(HWND Wnd, HDC DC) {
  bool enabled = IsWindowEnabled(Wnd);
  SetTextColor(DC, GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  SetBkColor(DC, GetSysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
  return fotctl::ParentColorBrush(Wnd, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC, DC);
}

// GetKeyState answers for the moment of the message being handled, so a modifier's own key-down
// already counts as held here.
BYTE HeldModifiers() {
  BYTE m = 0;
  if (GetKeyState(VK_SHIFT) < 0) m |= HOTKEYF_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) m |= HOTKEYF_CONTROL;
  if (GetKeyState(VK_MENU) < 0) m |= HOTKEYF_ALT;
  return m;
}

// The HKCOMB_ flag of a set of modifiers.
WORD CombinationOf(BYTE Mods) {
  // The mask drops HOTKEYF_EXT, so eight cases remain and default is all three together. Shift
  // with Ctrl is 0x1 | 0x2 = 0x3, which gives HKCOMB_SC.
  switch (Mods & (HOTKEYF_SHIFT | HOTKEYF_CONTROL | HOTKEYF_ALT)) {
    case 0: return HKCOMB_NONE;
    case HOTKEYF_SHIFT: return HKCOMB_S;
    case HOTKEYF_CONTROL: return HKCOMB_C;
    case HOTKEYF_ALT: return HKCOMB_A;
    case HOTKEYF_SHIFT | HOTKEYF_CONTROL: return HKCOMB_SC;
    case HOTKEYF_SHIFT | HOTKEYF_ALT: return HKCOMB_SA;
    case HOTKEYF_CONTROL | HOTKEYF_ALT: return HKCOMB_CA;
    default: return HKCOMB_SCA;
  }
}

bool IsGreyKey(UINT Vk) {
  return (Vk >= VK_PRIOR && Vk <= VK_DOWN) || Vk == VK_INSERT || Vk == VK_DELETE || Vk == VK_DIVIDE ||
         Vk == VK_NUMLOCK;
}

WideString ModifierText(BYTE Mods) {
  WideString s;
  if (Mods & HOTKEYF_CONTROL) s += u"Ctrl + ";
  if (Mods & HOTKEYF_SHIFT) s += u"Shift + ";
  if (Mods & HOTKEYF_ALT) s += u"Alt + ";
  return s;
}

WideString ShownText(const THotKeyState& S) {
  // The low byte decides: a value with modifiers but no key counts as empty, and the held
  // modifiers are shown as a preview, such as "Ctrl + ".
  if (S.HotKey & 0xFF) return fotctl::HotKeyText(S.HotKey);
  if (S.Held) return ModifierText(S.Held);
  return fotctl::HotKeyText(0);
}

void PlaceCaret(THotKeyState& S, HDC DC) {
  if (!S.Focused) return;
  WideString t = ShownText(S);
  HGDIOBJ old = SelectObject(DC, S.Font);
  SIZE sz;
  GetTextExtentPoint32W(DC, t.c_str(), static_cast<int>(t.size()), &sz);
  SelectObject(DC, old);
  RECT r;
  GetClientRect(S.Wnd, &r);
  int h = FontHeight(DC, S.Font);
  SetCaretPos(kMargin + sz.cx, std::max<int>(0, (r.bottom - h) / 2));
}

// InvalidateRect merely queues the repaint, while the caret moves at once, measured from the new
// text.
void Changed(THotKeyState& S, bool Notify) {
  InvalidateRect(S.Wnd, nullptr, TRUE);
  if (HDC dc = GetDC(S.Wnd)) {
    PlaceCaret(S, dc);
    ReleaseDC(S.Wnd, dc);
  }
  if (Notify) S.Notifier.Command(EN_CHANGE);
}

// For Ctrl, Alt, Z the first two keys set Held to 0x2, then 0x6, with HotKey at 0. Z (0x5A) then
// gives 0x065A, which stays when the keys are let go.
void KeyDown(THotKeyState& S, UINT Vk) {
  WORD oldKey = S.HotKey;
  BYTE oldHeld = S.Held;
  S.Held = HeldModifiers();
  switch (Vk) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU:
    case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL: case VK_RCONTROL: case VK_LMENU: case VK_RMENU:
      // A new combination starts: the old value goes while modifiers are held.
      S.HotKey = 0;
      break;
    case VK_BACK: case VK_DELETE: case VK_SPACE:
      // Alone these keys clear the field.
      if (!S.Held) {
        S.HotKey = 0;
        break;
      }
      // With a modifier held, these keys are recorded like others: Ctrl and Delete give 0x0A2E,
      // the 0x8 in the high byte being HOTKEYF_EXT.
      [[fallthrough]];
    default: {
      BYTE mods = S.Held;
      // With HKCOMB_NONE invalid and Ctrl and Alt as Instead, a plain Z becomes 0x065A.
      // HOTKEYF_EXT is added afterwards, so the exchange cannot lose it.
      if (S.Invalid & CombinationOf(mods)) mods = S.Instead;
      if (IsGreyKey(Vk)) mods |= HOTKEYF_EXT;
      S.HotKey = static_cast<WORD>((Vk & 0xFF) | (mods << 8));
      break;
    }
  }
  // A repeated key-down with the same result does nothing. A change of Held alone repaints without
  // EN_CHANGE.
  if (S.HotKey != oldKey || S.Held != oldHeld) Changed(S, S.HotKey != oldKey);
}

// Letting go updates the preview alone; a recorded value is kept.
void KeyUp(THotKeyState& S) {
  BYTE held = HeldModifiers();
  if (held == S.Held) return;
  S.Held = held;
  Changed(S, false);
}

void Paint(THotKeyState& S, HDC DC) {
  // Foreground only: the background is the erase's (or the caller's).
  FieldBrush(S.Wnd, DC);
  RECT r;
  GetClientRect(S.Wnd, &r);
  WideString t = ShownText(S);
  HGDIOBJ old = SelectObject(DC, S.Font);
  int h = FontHeight(DC, S.Font);
  SetBkMode(DC, TRANSPARENT);
  TextOutW(DC, kMargin, std::max<int>(0, (r.bottom - h) / 2), t.c_str(), static_cast<int>(t.size()));
  SelectObject(DC, old);
}

void Erase(THotKeyState& S, HDC DC) {
  RECT r;
  GetClientRect(S.Wnd, &r);
  HBRUSH brush = FieldBrush(S.Wnd, DC);
  if (brush) FillRect(DC, &r, brush);  // the null brush fills nothing
}

LRESULT THotKeyState::Proc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  THotKeyState* s = this;
  if (LRESULT r = 0; s->Notifier.HandleCommon(Msg, WParam, LParam, r)) return r;
  if (LRESULT r = 0; fotctl::PaintMessage(
          Wnd, Msg, WParam, LParam, [&](HDC DC) { Erase(*s, DC); }, [&](HDC DC) { Paint(*s, DC); }, r))
    return r;
  switch (Msg) {
    case HKM_SETHOTKEY:
      // A value set by the program is taken as it is: the HKM_SETRULES limits apply to typed keys,
      // and no EN_CHANGE is sent.
      s->HotKey = static_cast<WORD>(WParam);
      Changed(*s, false);
      return 0;
    case HKM_GETHOTKEY:
      return s->HotKey;
    case HKM_SETRULES:
      s->Invalid = static_cast<WORD>(WParam);
      s->Instead = static_cast<BYTE>(LOWORD(static_cast<uintptr_t>(LParam)));
      return 0;
    case WM_SETFONT:
      s->Font = fotctl::ControlFont(reinterpret_cast<HFONT>(WParam));
      if (LOWORD(static_cast<uintptr_t>(LParam))) InvalidateRect(Wnd, nullptr, TRUE);
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(s->Font);
    case WM_GETDLGCODE:
      return DLGC_WANTCHARS | DLGC_WANTARROWS;
    // System keys stop here too, so Alt with a letter or F4 is recorded instead of opening a menu
    // or closing the window.
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      // Enter, Tab and Escape stay the dialog's.
      if (WParam == VK_RETURN || WParam == VK_TAB || WParam == VK_ESCAPE) return DefWindowProcW(Wnd, Msg, WParam, LParam);
      if (!IsWindowEnabled(Wnd)) return 0;
      KeyDown(*s, static_cast<UINT>(WParam));
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      KeyUp(*s);
      return 0;
    case WM_CHAR:
    case WM_SYSCHAR:
      return 0;
    case WM_LBUTTONDOWN:
      SetFocus(Wnd);
      return 0;
    case WM_SETFOCUS: {
      // PlaceCaret returns early without this flag, and it needs the caret to exist. A new caret
      // is hidden until ShowCaret.
      s->Focused = true;
      HDC dc = GetDC(Wnd);
      CreateCaret(Wnd, nullptr, 1, FontHeight(dc, s->Font));
      PlaceCaret(*s, dc);
      ReleaseDC(Wnd, dc);
      ShowCaret(Wnd);
      return 0;
    }
    case WM_KILLFOCUS:
      s->Focused = false;
      // The key-up may go to another window after this, so a held modifier would otherwise stay on
      // show.
      s->Held = 0;
      HideCaret(Wnd);
      DestroyCaret();
      InvalidateRect(Wnd, nullptr, TRUE);
      return 0;
    case WM_ENABLE:
      InvalidateRect(Wnd, nullptr, TRUE);
      return 0;
    default:
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

const fotctl::TControlClass kHotKeyClass = [] {
  WNDCLASSW c = fotctl::ObjectWindowClass<THotKeyState>(HOTKEY_CLASS, CS_GLOBALCLASS | CS_DBLCLKS);
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW));
  return fotctl::TControlClass(c, ICC_HOTKEY_CLASS);
}();

}  // namespace

namespace fotctl {

WideString HotKeyText(WORD HotKey) {
  UINT vk = HotKey & 0xFF;
  if (!vk) return u"无";
  WideChar name[64];
  // GetKeyNameTextW expects the scan code in bits 16 to 23, as in a key message's lParam. A key
  // without a name is shown as a question mark.
  int n = GetKeyNameTextW(static_cast<LONG>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC) << 16), name, 64);
  WideString key = n ? WideString(name, static_cast<size_t>(n)) : WideString();
  if (key.empty()) key.assign(1, u'?');
  WideString text = ModifierText(static_cast<BYTE>(HotKey >> 8));
  text.append(key);
  return text;
}

}  // namespace fotctl
