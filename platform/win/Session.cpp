/*
 * Answers the Win32 calls about the user's session: idle time, hot keys, desktop and window
 * station handles, and the locale's time format. RegisterHotKey grabs a key at the display driver
 * and then lists it; InputHotKey finds a pressed combination in that list and posts WM_HOTKEY;
 * UnregisterHotKey or the end of the window takes it off the list and then releases the grab. The
 * list has one lock, which is not held during calls to the driver. For the locale, the strftime
 * format of the environment is translated into a Windows time picture, from which GetLocaleInfoW
 * derives its answers.
 */
#include "platform/win/Session.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/Handles.h"
#include "platform/rtl/Kernel.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Library.h"
#include "platform/win/WmInternal.h"
#include "platform/win/drivers/Driver.h"

namespace fotwin {

// ---- last input ------------------------------------------------------------------------

namespace {
// Tick count of the latest input. It is 0 until the first NoteUserInput, so the idle time then
// equals the tick count itself. No other data depends on it, so relaxed order is enough.
std::atomic<DWORD> gLastInput{0};
}

void NoteUserInput() { gLastInput.store(GetTickCount(), std::memory_order_relaxed); }

bool TDisplayDriver::HasIdleSource() { return true; }

// Unsigned subtraction stays right when the 32-bit tick count wraps: from 0xFFFFFFF0 to 0x10 gives
// 32 ms.
bool TDisplayDriver::IdleMilliseconds(DWORD& Ms) {
  Ms = GetTickCount() - gLastInput.load(std::memory_order_relaxed);
  return true;
}

// ---- hot keys ------------------------------------------------------------------------------

namespace {

// Thread is the one that registered the key. When Wnd is null, it receives the message and,
// together with Id, identifies the entry.
struct THotKey {
  HWND Wnd = nullptr;
  DWORD Thread = 0;
  int Id = 0;
  UINT Modifiers = 0;
  UINT Key = 0;
};

std::mutex& HotKeyLock() {
  static std::mutex* m = new std::mutex;
  return *m;
}
// Hold HotKeyLock for every use of the list, and copy an entry before letting go, because a later
// insert or erase can move it.
std::vector<THotKey>& HotKeys() {
  static auto* v = new std::vector<THotKey>;
  return *v;
}

// Other bits, such as MOD_NOREPEAT, are dropped both when a key is registered and when it is
// looked up, so they cannot prevent a match.
constexpr UINT ModifierMask = MOD_ALT | MOD_CONTROL | MOD_SHIFT | MOD_WIN;

}  // namespace

// True when the combination was registered and its message could be posted. The entry is copied
// under the lock and posted after it.
bool InputHotKey(UINT Modifiers, UINT VirtualKey) {
  THotKey k;
  {
    std::lock_guard<std::mutex> g(HotKeyLock());
    auto& v = HotKeys();
    auto it = std::find_if(v.begin(), v.end(), [&](const THotKey& h) {
      return h.Modifiers == (Modifiers & ModifierMask) && h.Key == VirtualKey;
    });
    if (it == v.end()) return false;
    k = *it;
  }
  // Modifiers go in the low word and the key in the high word: Ctrl (2) with F5 (0x74) gives
  // 0x00740002.
  LPARAM l = MAKELONG(static_cast<int>(k.Modifiers), static_cast<int>(k.Key));
  if (k.Wnd) return PostMessageW(k.Wnd, WM_HOTKEY, static_cast<WPARAM>(k.Id), l) != 0;
  return PostThreadMessageW(k.Thread, WM_HOTKEY, static_cast<WPARAM>(k.Id), l) != 0;
}

// A window that goes lets go of its hot keys.
void HotKeysWindowDestroyed(HWND Wnd) {
  // Entries are collected under the lock and released at the driver after it, so the driver is not
  // called with the list locked.
  std::vector<THotKey> gone;
  {
    std::lock_guard<std::mutex> g(HotKeyLock());
    auto& v = HotKeys();
    for (auto it = v.begin(); it != v.end();) {
      if (it->Wnd == Wnd) {
        gone.push_back(*it);
        it = v.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& k : gone) Driver()->UngrabHotKey(k.Modifiers, k.Key);
}

}  // namespace fotwin

using namespace fotwin;

BOOL RegisterHotKey(HWND Wnd, int Id, UINT Modifiers, UINT VirtualKey) {
  // A window's hot keys can only be registered by the thread that owns it; a null window is
  // allowed and ties the key to the calling thread.
  if (Wnd && GetWindowThreadProcessId(Wnd, nullptr) != GetCurrentThreadId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (VirtualKey == 0 || VirtualKey > 0xFE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const UINT mods = Modifiers & ModifierMask;
  {
    std::lock_guard<std::mutex> g(HotKeyLock());
    // Two things collide: an id already used by the same window, or by the same thread when there
    // is no window, and a combination that anyone in this process holds. Two threads without
    // windows may therefore both use id 1, but with different keys.
    for (auto& h : HotKeys())
      if ((h.Wnd == Wnd && h.Id == Id && (Wnd || h.Thread == GetCurrentThreadId())) ||
          (h.Modifiers == mods && h.Key == VirtualKey)) {
        SetLastError(ERROR_HOTKEY_ALREADY_REGISTERED);
        return FALSE;
      }
  }
  DWORD error = 0;
  // The driver's own error code is passed on; if it gives none, the key is reported as already
  // taken.
  if (!Driver()->GrabHotKey(mods, VirtualKey, error)) {
    SetLastError(error ? error : ERROR_HOTKEY_ALREADY_REGISTERED);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(HotKeyLock());
  // Listed only once the grab has succeeded, so a failed grab leaves no entry to undo.
  HotKeys().push_back(THotKey{Wnd, GetCurrentThreadId(), Id, mods, VirtualKey});
  return TRUE;
}

// Without a window, only the thread that registered the key finds it. The entry leaves the list
// before the grab is released, so InputHotKey no longer matches it by then.
BOOL UnregisterHotKey(HWND Wnd, int Id) {
  THotKey k;
  {
    std::lock_guard<std::mutex> g(HotKeyLock());
    auto& v = HotKeys();
    auto it = std::find_if(v.begin(), v.end(), [&](const THotKey& h) {
      return h.Wnd == Wnd && h.Id == Id && (Wnd || h.Thread == GetCurrentThreadId());
    });
    if (it == v.end()) {
      SetLastError(ERROR_HOTKEY_NOT_REGISTERED);
      return FALSE;
    }
    k = *it;
    v.erase(it);
  }
  Driver()->UngrabHotKey(k.Modifiers, k.Key);
  return TRUE;
}

// ---- last input -----------------------------------------------------------------------------

BOOL GetLastInputInfo(LASTINPUTINFO* Info) {
  // The caller must set cbSize beforehand; any other size is refused.
  if (!Info || Info->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD idle = 0;
  if (!Driver()->HasIdleSource() || !Driver()->IdleMilliseconds(idle)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Turns the duration back into a point in time: at tick 5000 with 1200 ms idle, the result is
  // 3800.
  Info->dwTime = GetTickCount() - idle;
  return TRUE;
}

namespace fotwin {
// Exports of the system library "user32" that depend on the display.
void* User32Export(const char* Name) {
  // The function is offered only if the driver can measure idle time, so a caller looking it up by
  // name can tell whether it would work.
  if (std::strcmp(Name, "GetLastInputInfo") == 0)
    return Driver()->HasIdleSource() ? reinterpret_cast<void*>(&::GetLastInputInfo) : nullptr;
  return nullptr;
}
}  // namespace fotwin

// ---- desktops and window stations -----------------------------------------------------------

namespace {

// Serves for desktops and window stations alike; Station tells them apart. That is why
// CloseWindowStation can simply use CloseDesktop.
class TUserObject : public THandleObject {
public:
  bool Station = false;
  WideString Name;
};

// -1 unknown, 0 open, 1 locked: the session library's answer.
int LockedHint() {
  using THint = int (*)();
  // Looked up once, on the first call. The outcome is kept even when the library or its function
  // is missing, and the answer is then -1 from there on.
  static THint hint = [] {
    HMODULE m = LoadLibraryW(u"Wtsapi32.dll");
    return m ? reinterpret_cast<THint>(GetProcAddress(m, "FotSessionLockedHint")) : nullptr;
  }();
  return hint ? hint() : -1;
}

HANDLE NewUserObject(bool Station, const WideString& Name) {
  auto o = std::make_shared<TUserObject>();
  o->Station = Station;
  o->Name = Name;
  return RegisterHandle(o);
}

}  // namespace

// The name is settled at this moment: a handle opened before the session locks goes on saying
// "Default", so a caller watching for the lock must open a new one each time. An unknown state
// counts as open.
HDESK OpenInputDesktop(DWORD, BOOL, ACCESS_MASK) {
  return NewUserObject(false, LockedHint() == 1 ? u"Winlogon" : u"Default");
}

// The type check keeps this from closing handles of other kinds.
BOOL CloseDesktop(HDESK Desktop) {
  if (!LookupHandleAs<TUserObject>(Desktop)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(Desktop);
}

// Only "WinSta0" exists, in any mix of ASCII case. A null name is treated as empty and so is not
// found.
HWINSTA OpenWindowStationW(const WideChar* Name, BOOL, ACCESS_MASK) {
  WideString n = Name ? Name : u"";
  WideString lower = n;
  for (auto& c : lower)
    if (c >= u'A' && c <= u'Z') c = static_cast<WideChar>(c + 32);
  if (lower != u"winsta0") {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return NewUserObject(true, u"WinSta0");
}

BOOL CloseWindowStation(HWINSTA Station) { return CloseDesktop(Station); }

// Needed is filled in before the size is checked, so a call with no buffer fails with
// ERROR_INSUFFICIENT_BUFFER but still learns the size. UOI_USER_SID on a desktop succeeds with
// zero bytes.
BOOL GetUserObjectInformationW(HANDLE Object, int Index, void* Buffer, DWORD Size, DWORD* Needed) {
  auto o = LookupHandleAs<TUserObject>(Object);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::vector<uint8_t> value;
  if (Index == UOI_NAME) {
    // The size is in bytes and includes the closing zero: "Default" takes 16.
    value.resize((o->Name.size() + 1) * sizeof(WideChar));
    std::memcpy(value.data(), o->Name.c_str(), value.size());
  } else if (Index == UOI_USER_SID) {
    if (o->Station) {
      // A security id of the form S-1-22-1-<uid> (a Unix user).
      uint32_t uid = static_cast<uint32_t>(::getuid());
      value = {1, 2, 0, 0, 0, 0, 0, 22, 1, 0, 0, 0};
      // The user id follows with its lowest byte first: 1000 adds E8 03 00 00, for 16 bytes in
      // all.
      for (int i = 0; i < 4; ++i) value.push_back(static_cast<uint8_t>(uid >> (8 * i)));
    }
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (Needed) *Needed = static_cast<DWORD>(value.size());
  if (value.size() > Size || (!Buffer && !value.empty())) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (!value.empty()) std::memcpy(Buffer, value.data(), value.size());
  return TRUE;
}

// ---- locale ----------------------------------------------------------------------------------

namespace fotwin {

// Collects plain text in literal and writes it out before each field, which keeps the order.
// "%I:%M %p" becomes "hh:mm tt", and "%Hh%M" becomes "HH'h'mm".
WideString TimePictureOfStrftime(const std::string& Format) {
  WideString out;
  std::string literal;
  auto isLetter = [](WideChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  auto flush = [&] {
    // Runs of Latin letters would read as parts of the picture: they go in
    // quotes.
    WideString w = Utf8ToWide(literal);
    // Splits the text into runs of letters and of everything else, and quotes only the letters.
    for (size_t i = 0; i < w.size();) {
      size_t j = i;
      bool letters = isLetter(w[i]);
      while (j < w.size() && isLetter(w[j]) == letters) ++j;
      if (letters) out += u"'" + w.substr(i, j - i) + u"'";
      else out += w.substr(i, j - i);
      i = j;
    }
    literal.clear();
  };
  auto part = [&](const char16_t* P) {
    flush();
    out += P;
  };
  for (size_t i = 0; i < Format.size(); ++i) {
    char c = Format[i];
    // A lone "%" at the very end has no field after it and is kept as text.
    if (c != '%' || i + 1 >= Format.size()) {
      literal += c;
      continue;
    }
    char f = Format[++i];
    // Flags and widths of GNU strftime are skipped.
    while ((f == '-' || f == '_' || f == '0' || f == '^' || f == '#' || f == 'E' || f == 'O') && i + 1 < Format.size())
      f = Format[++i];
    switch (f) {
      case 'H': part(u"HH"); break;
      case 'k': part(u"H"); break;
      case 'I': part(u"hh"); break;
      case 'l': part(u"h"); break;
      case 'M': part(u"mm"); break;
      case 'S': part(u"ss"); break;
      case 'p':
      case 'P': part(u"tt"); break;
      case 'T': part(u"HH:mm:ss"); break;
      case 'R': part(u"HH:mm"); break;
      case 'r': part(u"hh:mm:ss tt"); break;
      case '%': literal += '%'; break;
      case 'n': literal += ' '; break;
      case 't': literal += ' '; break;
      // Zones and other fields have no place in a time picture.
      default: break;
    }
  }
  // Writes the text after the last field. With "%H:%M:%S %Z" that is the blank before the dropped
  // zone, which the trimming below removes.
  flush();
  // Blanks left by dropped fields at the ends.
  while (!out.empty() && out.back() == u' ') out.pop_back();
  while (!out.empty() && out.front() == u' ') out.erase(out.begin());
  return out.empty() ? WideString(u"HH:mm:ss") : out;
}

// Takes the first variable that is set and not empty, in the order POSIX gives them. A separate
// locale object is used, so the process's own locale does not change.
std::string LocaleTimeFormat() {
  const char* name = nullptr;
  for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      name = v;
      break;
    }
  }
  std::string fmt = "%H:%M:%S";
  if (!name) return fmt;
  locale_t loc = ::newlocale(LC_TIME_MASK, name, static_cast<locale_t>(0));
  // A locale that is not installed ends here and leaves the 24-hour default.
  if (!loc) return fmt;
  const char* t = ::nl_langinfo_l(T_FMT, loc);
  // The text belongs to loc and must be copied before freelocale.
  if (t && *t) fmt = t;
  ::freelocale(loc);
  return fmt;
}

}  // namespace fotwin

LCID GetThreadLocale() { return 0x0804; }
LCID GetUserDefaultLCID() { return 0x0804; }

// The locale argument is ignored; the environment decides. Sizes count characters with the closing
// zero, so "HH:mm:ss" needs 9, and a Size of 0 only asks for that number.
int GetLocaleInfoW(LCID, LCTYPE Type, WideChar* Buffer, int Size) {
  WideString picture = TimePictureOfStrftime(LocaleTimeFormat());
  WideString value;
  switch (Type) {
    case LOCALE_STIMEFORMAT: value = picture; break;
    case LOCALE_STIME: {
      // The first character between the hours and the minutes.
      value = u":";
      // "HH.mm" gives "."; in "HHmm" the minutes follow at once, and ":" stays.
      size_t h = picture.find_first_of(u"Hh");
      if (h != WideString::npos) {
        size_t after = picture.find_first_not_of(u"Hh", h);
        if (after != WideString::npos && picture[after] != u'm') value = picture.substr(after, 1);
      }
      break;
    }
    // A capital H means a 24-hour clock: "HH:mm" gives "1", "hh:mm tt" gives "0".
    case LOCALE_ITIME: value = picture.find(u'H') != WideString::npos ? u"1" : u"0"; break;
    default: SetLastError(ERROR_INVALID_FLAGS); return 0;
  }
  int need = static_cast<int>(value.size()) + 1;
  if (Size == 0) return need;
  if (!Buffer || Size < need) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(Buffer, value.c_str(), static_cast<size_t>(need) * sizeof(WideChar));
  return need;
}
