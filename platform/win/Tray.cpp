// The notification area's icons, kept here for the display driver that
// shows them, and the host's reports turned into callback messages.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Gdi.h"
#include "platform/win/NotifyIcon.h"
#include "platform/win/drivers/Driver.h"

namespace fotwin {
namespace {

// Lock guards every member and is not recursive, so code holding it must not call ShellVersion,
// FindTrayIcon or Post. Each entry in Icons owns its icon handle, which is destroyed when the
// picture is replaced, the entry deleted or the host changes.
struct TTrayState {
  std::mutex Lock;
  TShellVersion Version;
  std::map<std::pair<HWND, UINT>, TTrayIcon> Icons;
  // Every window that has had an icon: they hear of a new host.
  std::set<HWND> Owners;
  // The tick of a primary click that a second one may make a double click.
  std::map<std::pair<HWND, UINT>, DWORD> LastActivate;
};

TTrayState& S() {
  static TTrayState s;
  return s;
}

// Stops at the first zero or at the end of the array, so a field filled to its last character
// needs no terminator.
template <size_t N>
WideString Field(const WideChar (&Text)[N]) {
  size_t n = 0;
  while (n < N && Text[n]) ++n;
  return WideString(Text, n);
}

// Works on a copy of the entry, so the lock is free again before the message is posted. Nothing is
// sent for an icon that is gone or that never set a callback message.
void Post(HWND Owner, UINT Id, UINT Notification) {
  TTrayIcon icon;
  if (!FindTrayIcon(Owner, Id, icon) || !icon.CallbackMessage) return;
  PostMessageW(Owner, icon.CallbackMessage, Id, Notification);
}

}  // namespace

TShellVersion ShellVersion() {
  std::lock_guard g(S().Lock);
  return S().Version;
}

void SetShellVersion(const TShellVersion& Version) {
  std::lock_guard g(S().Lock);
  S().Version = Version;
}

DWORD GetShellFileVersion(const WideString& FileName) {
  const size_t cut = FileName.find_last_of(u"\\/");
  const WideString name = cut == WideString::npos ? FileName : FileName.substr(cut + 1);
  if (!WideSameText(name, u"shell32.dll") && !WideSameText(name, u"shell32")) return 0;
  const TShellVersion v = ShellVersion();
  // The major number goes in the high word: 6.1 gives 0x00060001. A name other than shell32 has
  // answered 0 above.
  return (v.Major << 16) | (v.Minor & 0xFFFF);
}

// A snapshot in the map's order, by owner and then id. The icon handles in it still belong to the
// map.
std::vector<TTrayIcon> TrayIcons() {
  std::lock_guard g(S().Lock);
  std::vector<TTrayIcon> out;
  for (const auto& [k, v] : S().Icons) out.push_back(v);
  return out;
}

bool FindTrayIcon(HWND Owner, UINT Id, TTrayIcon& Icon) {
  std::lock_guard g(S().Lock);
  auto it = S().Icons.find({Owner, Id});
  if (it == S().Icons.end()) return false;
  Icon = it->second;
  return true;
}

// Gives Size by Size pixels, top row first, with alpha in the high byte, or an empty vector when
// the icon cannot be read. Scaling takes the nearest source pixel without blending.
std::vector<uint32_t> IconArgb(HICON Icon, int Size) {
  std::vector<uint32_t> out;
  ICONINFO info{};
  if (Size <= 0 || !Icon || !GetIconInfo(Icon, &info)) return out;
  BITMAP bm{};
  GetObjectW(info.hbmMask, sizeof bm, &bm);
  // An icon without a colour bitmap stacks two pictures in its mask, transparency above and image
  // below, so a 32 by 64 mask is a 32 by 32 icon.
  const int w = bm.bmWidth, h = info.hbmColor ? bm.bmHeight : bm.bmHeight / 2;
  auto read = [](HBITMAP B, int W, int H, std::vector<uint32_t>& Px) {
    BITMAPINFO bi{};
    bi.bmiHeader.biWidth = W;
    // A negative height asks for the rows from the top down, which the indexing below relies on.
    bi.bmiHeader.biHeight = -H;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    Px.assign(static_cast<size_t>(W) * H, 0);
    HDC dc = GetDC(nullptr);
    const int lines = GetDIBits(dc, B, 0, static_cast<UINT>(H), Px.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    return lines == H;
  };
  std::vector<uint32_t> color, mask;
  bool ok = w > 0 && h > 0 && read(info.hbmMask, w, info.hbmColor ? h : 2 * h, mask);
  if (ok && info.hbmColor) ok = read(info.hbmColor, w, h, color);
  if (ok) {
    // A colour picture with any alpha carries its own; else the mask says.
    const bool alpha = std::any_of(color.begin(), color.end(), [](uint32_t P) { return (P >> 24) != 0; });
    out.resize(static_cast<size_t>(Size) * Size);
    for (int y = 0; y < Size; ++y)
      for (int x = 0; x < Size; ++x) {
        // From 32 pixels to 16, column 5 reads source column 10.
        const size_t s = static_cast<size_t>(y * h / Size) * w + static_cast<size_t>(x * w / Size);
        const bool transparent = (mask[s] & 0xFFFFFF) != 0;
        // Without a colour bitmap the picture starts w * h pixels into the mask, at its lower
        // half.
        uint32_t p = info.hbmColor ? color[s] : mask[s + static_cast<size_t>(w) * h];
        if (!alpha) p = transparent ? 0 : (p | 0xFF000000u);
        out[static_cast<size_t>(y) * Size + x] = p;
      }
  }
  // GetIconInfo hands out new bitmaps that the caller must delete, on failure too.
  if (info.hbmMask) DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  return out;
}

// Two activations within the double-click time make the second a double click; the button-up
// message follows in both cases.
void TrayActivate(HWND Owner, UINT Id) {
  const DWORD now = GetTickCount();
  bool again = false;
  {
    std::lock_guard g(S().Lock);
    auto& last = S().LastActivate[{Owner, Id}];
    // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    again = last && now - last <= GetDoubleClickTime();
    // Zero means no click is waiting, so a real tick of 0 is stored as 1. A double click clears
    // it: with a limit of 500 ms, clicks at 1000, 1200 and 1300 come out as single, double,
    // single.
    last = again ? 0 : (now ? now : 1);
  }
  Post(Owner, Id, again ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN);
  Post(Owner, Id, WM_LBUTTONUP);
}

void TraySecondaryActivate(HWND Owner, UINT Id) {
  Post(Owner, Id, WM_MBUTTONDOWN);
  Post(Owner, Id, WM_MBUTTONUP);
}

// The context menu message comes after the button pair, so a program may react to either.
void TrayContextMenu(HWND Owner, UINT Id) {
  Post(Owner, Id, WM_RBUTTONDOWN);
  Post(Owner, Id, WM_RBUTTONUP);
  Post(Owner, Id, WM_CONTEXTMENU);
}

void TrayBalloonEnded(HWND Owner, UINT Id, TBalloonEnd End) {
  Post(Owner, Id, End == beClicked ? NIN_BALLOONUSERCLICK : End == beTimeout ? NIN_BALLOONTIMEOUT : NIN_BALLOONHIDE);
}

// Whether the host came or went, all icons are dropped, as a new host knows none of them. If one
// is present, programs hear "TaskbarCreated" and can add theirs again.
void TrayHostChanged(bool Present) {
  std::vector<TTrayIcon> dropped;
  std::set<HWND> owners;
  {
    std::lock_guard g(S().Lock);
    for (auto& [k, v] : S().Icons) dropped.push_back(v);
    S().Icons.clear();
    S().LastActivate.clear();
    // Owners outlives the icons, so a window is told of a later host even after its icons were
    // cleared.
    owners = S().Owners;
  }
  for (const TTrayIcon& i : dropped)
    if (i.Icon) DestroyIcon(i.Icon);
  if (!Present) return;
  const UINT created = RegisterWindowMessageW(u"TaskbarCreated");
  // The top-level windows and every owner of an icon, each once.
  std::set<HWND> to = owners;
  EnumWindows(
      [](HWND W, LPARAM P) -> BOOL {
        reinterpret_cast<std::set<HWND>*>(P)->insert(W);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&to));
  for (HWND w : to)
    if (IsWindow(w)) PostMessageW(w, created, 0, 0);
}

}  // namespace fotwin

using namespace fotwin;

// Changes the stored icon under the lock, then tells the driver once the lock is released. The
// structure must reach at least to the end of szTip.
BOOL Shell_NotifyIconW(DWORD Message, NOTIFYICONDATAW* Data) {
  if (!Data || Data->cbSize < offsetof(NOTIFYICONDATAW, szTip) + sizeof Data->szTip) return FALSE;
  // Read before the lock is taken, because ShellVersion takes the same mutex.
  const bool v5 = ShellVersion().Major >= 5;
  const std::pair<HWND, UINT> key{Data->hWnd, Data->uID};
  TTrayBalloon balloon;
  bool withBalloon = false;
  {
    std::lock_guard g(S().Lock);
    // Recorded even if the call fails below: a program whose NIM_ADD found no host still hears
    // when one appears.
    if (Data->hWnd) S().Owners.insert(Data->hWnd);
  }
  if (Message == NIM_ADD && !Driver()->TrayHostPresent()) return FALSE;
  {
    std::lock_guard g(S().Lock);
    auto it = S().Icons.find(key);
    switch (Message) {
      case NIM_ADD:
        // Adding the same window and id twice fails and leaves the first icon as it was.
        if (it != S().Icons.end()) return FALSE;
        it = S().Icons.emplace(key, TTrayIcon{}).first;
        it->second.Owner = Data->hWnd;
        it->second.Id = Data->uID;
        break;
      case NIM_MODIFY:
      case NIM_SETVERSION:
        if (it == S().Icons.end()) return FALSE;
        break;
      case NIM_DELETE: {
        if (it == S().Icons.end()) return FALSE;
        HICON icon = it->second.Icon;
        S().Icons.erase(it);
        S().LastActivate.erase(key);
        if (icon) DestroyIcon(icon);
        break;
      }
      default:
        return FALSE;
    }
    if (Message == NIM_SETVERSION) {
      if (!v5) return FALSE;
      it->second.Version = Data->uVersion;
    } else if (Message != NIM_DELETE) {
      TTrayIcon& t = it->second;
      // Only the fields named in uFlags are touched, so NIM_MODIFY keeps the others and NIM_ADD
      // leaves them at their defaults.
      if (Data->uFlags & NIF_MESSAGE) t.CallbackMessage = Data->uCallbackMessage;
      if (Data->uFlags & NIF_ICON) {
        if (t.Icon) DestroyIcon(t.Icon);
        // The entry keeps its own copy, so the caller may destroy its icon after the call. A null
        // handle with NIF_ICON removes the picture.
        t.Icon = Data->hIcon ? CopyIcon(Data->hIcon) : nullptr;
      }
      // Shells before 5.0 show 63 characters.
      if (Data->uFlags & NIF_TIP) t.Tip = Field(Data->szTip).substr(0, v5 ? 127 : 63);
      // The balloon is not stored with the icon but passed to the driver once. Before version 5
      // the flag is ignored while the other fields still apply.
      if ((Data->uFlags & NIF_INFO) && v5) {
        withBalloon = true;
        balloon.Title = Field(Data->szInfoTitle);
        balloon.Text = Field(Data->szInfo);
        balloon.InfoFlags = Data->dwInfoFlags;
        balloon.Timeout = Data->uTimeout;
      }
    }
  }
  // Called without the lock, so the driver can look the icon up through FindTrayIcon. The icon
  // change goes first, so the driver hears of a new icon before its balloon.
  Driver()->TrayIconChanged(Data->hWnd, Data->uID, Message == NIM_DELETE);
  if (withBalloon) Driver()->TrayBalloon(Data->hWnd, Data->uID, balloon);
  return TRUE;
}

BOOL Shell_NotifyIconGetRect(const NOTIFYICONIDENTIFIER* Identifier, RECT* IconLocation) {
  if (!Identifier || !IconLocation) return FALSE;
  TTrayIcon icon;
  // Only confirms that the icon exists; the driver alone knows where it is shown.
  if (!FindTrayIcon(Identifier->hWnd, Identifier->uID, icon)) return FALSE;
  return Driver()->TrayIconRect(Identifier->hWnd, Identifier->uID, *IconLocation) ? TRUE : FALSE;
}

// Widens the 8-bit structure and passes it on, so the rules for icons live in Shell_NotifyIconW
// alone.
BOOL Shell_NotifyIconA(DWORD Message, NOTIFYICONDATAA* Data) {
  if (!Data || Data->cbSize < offsetof(NOTIFYICONDATAA, szTip) + sizeof Data->szTip) return FALSE;
  NOTIFYICONDATAW w{};
  w.cbSize = sizeof w;
  w.hWnd = Data->hWnd;
  w.uID = Data->uID;
  w.uFlags = Data->uFlags;
  w.uCallbackMessage = Data->uCallbackMessage;
  w.hIcon = Data->hIcon;
  auto copy = [](const char* From, size_t FromSize, WideChar* To, size_t ToSize) {
    const WideString s = AnsiToWide(std::string_view(From, strnlen(From, FromSize)));
    // Text too long for the target is cut to leave room for the zero.
    const size_t n = std::min(s.size(), ToSize - 1);
    std::copy_n(s.data(), n, To);
    To[n] = 0;
  };
  copy(Data->szTip, sizeof Data->szTip, w.szTip, std::size(w.szTip));
  const bool full = Data->cbSize >= sizeof(NOTIFYICONDATAA);
  if (full) {
    w.dwState = Data->dwState;
    w.dwStateMask = Data->dwStateMask;
    copy(Data->szInfo, sizeof Data->szInfo, w.szInfo, std::size(w.szInfo));
    w.uTimeout = Data->uTimeout;
    copy(Data->szInfoTitle, sizeof Data->szInfoTitle, w.szInfoTitle, std::size(w.szInfoTitle));
    w.dwInfoFlags = Data->dwInfoFlags;
  } else {
    // A shorter structure has no balloon fields to read, so the flag is cleared; otherwise an
    // empty balloon would be passed on.
    w.uFlags &= ~NIF_INFO;
  }
  return Shell_NotifyIconW(Message, &w);
}
