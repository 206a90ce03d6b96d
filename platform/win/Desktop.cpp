// Desktop services the form bases use: message boxes, window animation,
// system parameters, the taskbar position and buttons, monitors.
#include <algorithm>
#include <set>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Session.h"
#include "platform/win/WmInternal.h"
#include "platform/win/drivers/Driver.h"

namespace fotwin {

namespace {

// Serves desktop-level Win32 calls from the display driver and the screen profile. A message box
// runs its own loop on the calling thread; its window procedures report to that loop through the
// thread's tBox record, and a non-zero Result ends it. Settings and explicit taskbar choices sit
// in one process-wide record reached through D(), whose two window sets are touched only under
// WmLock. Work area, screen size and DPI are read from the profile at each call, so a profile
// change shows at once. Monitor handles are list positions plus a fixed base, not pointers.
struct TDesktop {
  bool Animation = true;
  bool TooltipAnimation = true;
  bool TooltipFade = true;
  bool ScreenSaverRunning = false;
  std::set<HWND> Added, Deleted;
};

// Allocated on first use and never freed, so it stays usable while static objects are destroyed at
// exit.
TDesktop& D() {
  static TDesktop* d = new TDesktop;
  return *d;
}

// Adding C / 2 rounds to the nearest integer for a non-negative product and positive C, and the
// 64-bit product cannot overflow. C must not be 0.
int MulDivRound(int A, int B, int C) { return static_cast<int>((static_cast<int64_t>(A) * B + C / 2) / C); }


// ---- message boxes --------------------------------------------------------------

struct TBox {
  HWND Dialog = nullptr;
  // 0 means no answer yet; the loop in MessageBoxW runs until a button id lands here.
  int Result = 0;
  int Default = IDOK;
  // 0 when the button set has no way to cancel; Esc and the close button then do nothing.
  int Cancel = 0;
  WideString Text;
  RECT TextRect{};
  HICON Icon = nullptr;
  POINT IconAt{};
};

// Points at the innermost box of this thread. It is per thread because a box's loop and its window
// procedures run on the thread that opened it.
thread_local TBox* tBox = nullptr;

LRESULT ButtonProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Wnd, &ps);
      RECT r;
      GetClientRect(Wnd, &r);
      DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH);
      WideString t = GetWindowText(Wnd);
      HGDIOBJ of = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
      SelectObject(dc, of);
      EndPaint(Wnd, &ps);
      return 0;
    }
    case WM_LBUTTONUP:
      // Posted rather than sent, so the choice reaches BoxProc through the message loop, which
      // then tests Result.
      PostMessageW(GetAncestor(Wnd, GA_PARENT), WM_COMMAND, static_cast<WPARAM>(GetDlgCtrlID(Wnd)),
                   reinterpret_cast<LPARAM>(Wnd));
      return 0;
    default: return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

LRESULT BoxProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_COMMAND:
      // The Dialog test drops commands meant for an outer box while a nested one is open, and the
      // range test keeps other ids out of Result.
      if (tBox && tBox->Dialog == Wnd && LOWORD(WParam) >= IDOK && LOWORD(WParam) <= IDNO)
        tBox->Result = LOWORD(WParam);
      return 0;
    case WM_CLOSE:
      // The close is answered here and not passed on, so the window survives until MessageBoxW
      // destroys it after its loop.
      if (tBox && tBox->Dialog == Wnd && tBox->Cancel) tBox->Result = tBox->Cancel;
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Wnd, &ps);
      if (tBox && tBox->Dialog == Wnd) {
        HGDIOBJ of = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        RECT r = tBox->TextRect;
        DrawTextW(dc, tBox->Text.c_str(), static_cast<int>(tBox->Text.size()), &r, DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, of);
        if (tBox->Icon) DrawIconEx(dc, tBox->IconAt.x, tBox->IconAt.y, tBox->Icon, 32, 32, 0, nullptr, DI_NORMAL);
      }
      EndPaint(Wnd, &ps);
      return 0;
    }
    default: return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

void RegisterBoxClasses() {
  // The static initializer runs the lambda once, even when several threads open their first box
  // together.
  static bool done = [] {
    WNDCLASSW c;
    c.lpfnWndProc = &BoxProc;
    // A class brush may be a system colour index plus one, which keeps colour 0 apart from a null
    // brush.
    c.hbrBackground = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(COLOR_BTNFACE + 1));
    c.lpszClassName = u"#32770";
    RegisterClassW(&c);
    WNDCLASSW b;
    b.lpfnWndProc = &ButtonProc;
    b.lpszClassName = u"FotMsgBoxButton";
    RegisterClassW(&b);
    return true;
  }();
  (void)done;
}

}  // namespace

// An explicit add cancels an earlier delete, and TaskbarDeleteTab does the reverse, so a window is
// in at most one set and the last call wins. The guard's scope closes before the driver is called,
// so this function does not hold WmLock during that call.
void TaskbarAddTab(HWND Wnd) {
  {
    TWmGuard g(WmLock());
    D().Added.insert(Wnd);
    D().Deleted.erase(Wnd);
  }
  Driver()->TaskbarButton(Wnd, true);
}

void TaskbarDeleteTab(HWND Wnd) {
  {
    TWmGuard g(WmLock());
    D().Added.erase(Wnd);
    D().Deleted.insert(Wnd);
  }
  Driver()->TaskbarButton(Wnd, false);
}

// Lists windows in ZOrder's order. An explicit add wins even for a hidden window, an explicit
// delete comes next, and only then do visibility and styles decide. The sets are consulted just
// for windows ZOrder returns, so a leftover handle in them adds no button by itself.
std::vector<HWND> TaskbarButtons() {
  std::vector<HWND> out;
  for (HWND h : ZOrder(nullptr)) {
    bool added, deleted;
    {
      TWmGuard g(WmLock());
      added = D().Added.count(h) != 0;
      deleted = D().Deleted.count(h) != 0;
    }
    if (added) {
      out.push_back(h);
      continue;
    }
    if (deleted || !IsWindowVisible(h)) continue;
    DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE));
    // By default an owned dialog gets no button unless it has WS_EX_APPWINDOW, which also
    // overrides WS_EX_TOOLWINDOW.
    if ((ex & WS_EX_APPWINDOW) || (!GetWindow(h, GW_OWNER) && !(ex & WS_EX_TOOLWINDOW))) out.push_back(h);
  }
  return out;
}

// The profile is stored first, so the driver and the windows that get the broadcast read the new
// values.
void ChangeScreenProfile(const TScreenProfile& Profile) {
  SetScreenProfile(Profile);
  Driver()->WindowsChanged();
  BroadcastSettingChange(0, u"");
}

}  // namespace fotwin

using namespace fotwin;

BOOL MessageBeep(UINT Type) {
  Driver()->Beep(Type);
  return TRUE;
}

// Answers only for the calling thread's innermost box; any other handle gives an empty string.
WideString GetMessageBoxText(HWND Box) { return tBox && tBox->Dialog == Box ? tBox->Text : WideString(); }

// Lays out the box, then blocks in a local message loop until a button id is chosen. Returns 0
// when the window cannot be created or the loop ends without a choice.
int MessageBoxW(HWND Owner, const WideChar* Text, const WideChar* Caption, UINT Type) {
  RegisterBoxClasses();
  struct TButton {
    int Id;
    const char16_t* Label;
  };
  std::vector<TButton> buttons;
  int cancel = 0;
  // The system speaks Chinese here.
  static const char16_t *const Ok = u"确定", *const Cancel = u"取消", *const Yes = u"是(&Y)", *const No = u"否(&N)",
                                *const Abort = u"中止(&A)", *const Retry = u"重试(&R)", *const Ignore = u"忽略(&I)";
  // The low four bits select the button set; a value not listed gets a single OK button, which
  // then also serves as the cancel answer.
  switch (Type & 0xF) {
    case MB_OKCANCEL: buttons = {{IDOK, Ok}, {IDCANCEL, Cancel}}; cancel = IDCANCEL; break;
    case MB_ABORTRETRYIGNORE: buttons = {{IDABORT, Abort}, {IDRETRY, Retry}, {IDIGNORE, Ignore}}; break;
    case MB_YESNOCANCEL: buttons = {{IDYES, Yes}, {IDNO, No}, {IDCANCEL, Cancel}}; cancel = IDCANCEL; break;
    case MB_YESNO: buttons = {{IDYES, Yes}, {IDNO, No}}; break;
    case MB_RETRYCANCEL: buttons = {{IDRETRY, Retry}, {IDCANCEL, Cancel}}; cancel = IDCANCEL; break;
    default: buttons = {{IDOK, Ok}}; cancel = IDOK; break;
  }
  // The letter after "&" chooses its button.
  auto mnemonic = [](const char16_t* Label) -> WideChar {
    // A label ending in "(&Y)" gives 'Y', which equals the virtual-key code of that letter, so the
    // loop can compare it with wParam directly. No "&", or one at the very end, gives 0.
    for (const char16_t* p = Label; *p; ++p)
      if (*p == u'&' && p[1]) return static_cast<WideChar>(WideUpperCase(std::u16string_view(p + 1, 1))[0]);
    return 0;
  };
  size_t def = (Type & MB_DEFBUTTON3) ? 2 : (Type & MB_DEFBUTTON2) ? 1 : 0;
  // The list always has a button, so size() - 1 cannot wrap. MB_DEFBUTTON3 on a Yes/No box gives
  // index 2, clamped to 1.
  def = std::min(def, buttons.size() - 1);
  TBox box;
  box.Text = Text ? Text : u"";
  box.Default = buttons[def].Id;
  box.Cancel = cancel;
  // Text block up to 400 pixels wide; buttons 75 x 23 below it.
  HDC dc = GetDC(nullptr);
  HGDIOBJ of = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  RECT tr{0, 0, 400, 0};
  // Only measures: tr receives the size of the wrapped text. Font and wrapping flags must match
  // those in BoxProc, or the drawn lines would not fit TextRect.
  DrawTextW(dc, box.Text.c_str(), static_cast<int>(box.Text.size()), &tr, DT_WORDBREAK | DT_CALCRECT | DT_NOPREFIX);
  SelectObject(dc, of);
  ReleaseDC(nullptr, dc);
  uintptr_t iconId = 0;
  switch (Type & 0xF0) {
    case MB_ICONHAND: iconId = IDI_HAND; break;
    case MB_ICONQUESTION: iconId = IDI_QUESTION; break;
    case MB_ICONEXCLAMATION: iconId = IDI_EXCLAMATION; break;
    case MB_ICONASTERISK: iconId = IDI_ASTERISK; break;
    default: break;
  }
  box.Icon = iconId ? LoadIconW(nullptr, MAKEINTRESOURCEW(iconId)) : nullptr;
  // The icon at the left, the text beside it (centred on it when shorter).
  int bw = 75, bh = 23, gap = 8;
  // Two buttons take 2 * 83 - 8 = 158 pixels, as the last one has no gap after it.
  int rowW = static_cast<int>(buttons.size()) * (bw + gap) - gap;
  int textLeft = box.Icon ? 16 + 32 + 12 : 16;
  int textH = static_cast<int>(tr.bottom), bodyH = std::max(textH, box.Icon ? 32 : 0);
  // The wider of the text row and the button row decides. With an icon, text of 100 x 13 and two
  // buttons: max(60 + 100 + 16, 158 + 32) = 190 wide, 32 + 16 + 16 + 23 + 12 = 99 high, and the
  // text starts at 16 + (32 - 13) / 2 = 25.
  int cw = std::max<int>(textLeft + tr.right + 16, rowW + 2 * 16);
  int ch = bodyH + 16 + 16 + bh + 12;
  int textTop = 16 + (bodyH - textH) / 2;
  box.TextRect = RECT{textLeft, textTop, textLeft + tr.right, textTop + textH};
  box.IconAt = POINT{16, 16 + (bodyH - 32) / 2};
  RECT wr{0, 0, cw, ch};
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS;
  AdjustWindowRectEx(&wr, style, FALSE, WS_EX_DLGMODALFRAME);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  RECT over;
  // The owner may be a child control; the box is centred over, and disables, its top-level window.
  HWND top = Owner ? GetAncestor(Owner, GA_ROOT) : nullptr;
  if (top) {
    GetWindowRect(top, &over);
  } else {
    TScreenProfile p = GetScreenProfile();
    over = p.WorkArea;
  }
  int x = over.left + (over.right - over.left - w) / 2, y = over.top + (over.bottom - over.top - h) / 2;
  // Created without WS_VISIBLE, so nothing shows until the buttons exist.
  HWND dlg = CreateWindowExW(WS_EX_DLGMODALFRAME | ((Type & MB_TOPMOST) ? WS_EX_TOPMOST : 0), u"#32770",
                             Caption ? Caption : u"Error", style, x, y, w, h, top, nullptr, nullptr, nullptr);
  // Nothing needs undoing here: tBox is not yet set and the owner is still enabled.
  if (!dlg) return 0;
  box.Dialog = dlg;
  // Kept so that a box opened from within another one's loop can hand tBox back when it ends.
  TBox* outer = tBox;
  tBox = &box;
  int bx = (cw - rowW) / 2, by = ch - 12 - bh;
  std::vector<HWND> made;
  for (auto& b : buttons) {
    // For a child window the menu argument carries the control id, which GetDlgCtrlID later
    // returns as the answer.
    made.push_back(CreateWindowExW(0, u"FotMsgBoxButton", b.Label, WS_CHILD | WS_VISIBLE, bx, by, bw, bh, dlg,
                                   reinterpret_cast<HANDLE>(static_cast<uintptr_t>(b.Id)), nullptr, nullptr));
    bx += bw + gap;
  }
  // Only a window that was enabled is enabled again afterwards, so a nested box over the same
  // owner leaves it disabled for the outer one.
  bool ownerEnabled = top && IsWindowEnabled(top);
  if (ownerEnabled) EnableWindow(top, FALSE);
  ShowWindow(dlg, SW_SHOW);
  SetFocus(made[def]);
  MSG m;
  while (!box.Result && IsWindow(dlg)) {
    if (!GetMessageW(&m, nullptr, 0, 0)) {
      // GetMessageW has consumed WM_QUIT, so it is posted again for the caller's loop to end too;
      // Result stays 0.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    // Keys are intercepted for this box alone; other windows of the thread still get their
    // messages dispatched below.
    bool ours = m.hwnd == dlg || (m.hwnd && IsChild(dlg, m.hwnd));
    if (ours && m.message == WM_KEYDOWN) {
      if (m.wParam == VK_RETURN) {
        HWND f = GetFocus();
        // A focused button beats the default one, so Tab followed by Enter picks the button tabbed
        // to.
        int id = f && IsChild(dlg, f) ? GetDlgCtrlID(f) : box.Default;
        box.Result = id;
        continue;
      }
      if (m.wParam == VK_ESCAPE) {
        if (box.Cancel) box.Result = box.Cancel;
        continue;
      }
      bool chosen = false;
      for (auto& b : buttons)
        if (WideChar k = mnemonic(b.Label); k && m.wParam == static_cast<WPARAM>(k)) {
          box.Result = b.Id;
          chosen = true;
        }
      if (chosen) continue;
      if (m.wParam == VK_TAB || m.wParam == VK_RIGHT || m.wParam == VK_LEFT) {
        HWND f = GetFocus();
        auto it = std::find(made.begin(), made.end(), f);
        size_t i = it == made.end() ? 0 : static_cast<size_t>(it - made.begin());
        bool back = m.wParam == VK_LEFT || (m.wParam == VK_TAB && (GetKeyState(VK_SHIFT) & 0x8000));
        // Going back adds size - 1 instead of subtracting 1, since the index is unsigned: with
        // three buttons, 0 becomes (0 + 2) % 3 = 2.
        i = (i + (back ? made.size() - 1 : 1)) % made.size();
        SetFocus(made[i]);
        continue;
      }
    }
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  // The owner is enabled before the box goes, because a disabled window could not take the
  // activation back.
  if (ownerEnabled) EnableWindow(top, TRUE);
  DestroyWindow(dlg);
  if (top && IsWindow(top) && IsWindowVisible(top)) SetActiveWindow(top);
  // Restored after DestroyWindow, so messages sent during destruction still find this box, and
  // before return, as box lives on this stack frame.
  tBox = outer;
  return box.Result;
}

// Draws nothing; it checks its arguments and reports success. A null window is accepted, a stale
// one is not.
BOOL DrawAnimatedRects(HWND Wnd, int, const RECT* From, const RECT* To) {
  if ((Wnd && !IsWindow(Wnd)) || !From || !To) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

// Blocks the caller for about Time milliseconds while frame() changes either the window's opacity
// or its region, then restores the attributes it altered.
BOOL AnimateWindow(HWND Wnd, DWORD Time, DWORD Flags) {
  if (!IsWindow(Wnd)) return FALSE;
  bool hide = (Flags & AW_HIDE) != 0;
  bool visible = IsWindowVisible(Wnd);
  // Hiding needs a visible window and showing needs a hidden one.
  if (hide != visible) return FALSE;
  if ((Flags & AW_BLEND) && (Flags & (AW_SLIDE | AW_CENTER | AW_HOR_POSITIVE | AW_HOR_NEGATIVE | AW_VER_POSITIVE |
                                       AW_VER_NEGATIVE)) == (AW_SLIDE | AW_CENTER))
    return FALSE;
  RECT wr;
  GetWindowRect(Wnd, &wr);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_EXSTYLE));
  bool blend = (Flags & AW_BLEND) != 0;
  bool wasLayered = (ex & WS_EX_LAYERED) != 0;
  COLORREF key = 0;
  BYTE alpha = 255;
  DWORD lwa = 0;
  bool hadAttrs = wasLayered && GetLayeredWindowAttributes(Wnd, &key, &alpha, &lwa);
  HRGN saved = CreateRectRgn(0, 0, 0, 0);
  // ERROR_REGION means that the window had no region of its own.
  bool hadRegion = GetWindowRgn(Wnd, saved) != ERROR_REGION;
  auto frame = [&](double t) {  // t: 0 hidden .. 1 shown
    if (blend) {
      // Halfway, 255 * 0.5 + 0.5 gives an alpha of 128.
      SetLayeredWindowAttributes(Wnd, 0, static_cast<BYTE>(255 * t + 0.5), LWA_ALPHA);
      return;
    }
    int cw = static_cast<int>(w * t + 0.5), ch = static_cast<int>(h * t + 0.5);
    RECT r{0, 0, w, h};
    if (Flags & AW_CENTER) {
      // A window 200 wide at t = 0.25 shows 50 columns, from 75 to 125.
      r = RECT{(w - cw) / 2, (h - ch) / 2, (w - cw) / 2 + cw, (h - ch) / 2 + ch};
    } else {
      // Positive directions uncover from the left or top edge, negative ones from the right or
      // bottom; a horizontal and a vertical flag together give a diagonal.
      if (Flags & AW_HOR_POSITIVE) r.right = cw;
      if (Flags & AW_HOR_NEGATIVE) r.left = w - cw;
      if (Flags & AW_VER_POSITIVE) r.bottom = ch;
      if (Flags & AW_VER_NEGATIVE) r.top = h - ch;
    }
    // The window takes ownership of the region it is given, so each frame makes a new one and does
    // not delete it.
    SetWindowRgn(Wnd, CreateRectRgnIndirect(&r), TRUE);
  };
  // Layered attributes apply only to a window with this style, so it must be set before the first
  // frame.
  if (blend && !wasLayered) SetWindowLongPtrW(Wnd, GWL_EXSTYLE, static_cast<LONG>(ex | WS_EX_LAYERED));
  if (!hide) {
    // The empty frame comes before ShowWindow, otherwise the full window would flash up first.
    frame(0);
    ShowWindow(Wnd, (Flags & AW_ACTIVATE) ? SW_SHOW : SW_SHOWNA);
    UpdateWindow(Wnd);
  }
  uint64_t start = GetTickCount64();
  for (;;) {
    uint64_t spent = GetTickCount64() - start;
    // Progress follows the clock and not the frame count, so slow painting drops frames instead of
    // lengthening the animation. Time 0 goes straight to the final frame without dividing.
    double t = Time ? std::min(1.0, static_cast<double>(spent) / Time) : 1.0;
    frame(hide ? 1.0 - t : t);
    if (t >= 1.0) break;
    Sleep(10);
  }
  // Hidden before opacity or region is restored, or the window would reappear for a moment.
  if (hide) ShowWindow(Wnd, SW_HIDE);
  if (blend) {
    if (!wasLayered) {
      SetWindowLongPtrW(Wnd, GWL_EXSTYLE, static_cast<LONG>(ex));
    } else if (hadAttrs) {
      SetLayeredWindowAttributes(Wnd, key, alpha, lwa);
    }
  } else {
    SetWindowRgn(Wnd, hadRegion ? saved : nullptr, TRUE);
    saved = nullptr;
  }
  if (saved) DeleteObject(saved);
  if (!hide) UpdateWindow(Wnd);
  return TRUE;
}

// Queries return from inside the switch; setters that mark a change leave it to reach the
// broadcast at the end. Settings are kept in memory only, and an action not listed fails with
// ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT Action, UINT UiParam, void* PvParam, UINT WinIni) {
  auto& d = D();
  auto putBool = [&](bool V) {
    if (!PvParam) return FALSE;
    *static_cast<BOOL*>(PvParam) = V ? TRUE : FALSE;
    return TRUE;
  };
  BOOL ok = TRUE;
  bool changed = false;
  switch (Action) {
    case SPI_GETWORKAREA:
      if (!PvParam) return FALSE;
      *static_cast<RECT*>(PvParam) = GetScreenProfile().WorkArea;
      return TRUE;
    case SPI_SETWORKAREA: {
      if (!PvParam) return FALSE;
      // The whole profile is copied and written back, so size, DPI and timings survive a work area
      // change.
      TScreenProfile p = GetScreenProfile();
      p.WorkArea = *static_cast<RECT*>(PvParam);
      SetScreenProfile(p);
      changed = true;
      break;
    }
    case SPI_GETANIMATION:
      if (!PvParam) return FALSE;
      static_cast<ANIMATIONINFO*>(PvParam)->iMinAnimate = d.Animation ? 1 : 0;
      return TRUE;
    case SPI_SETANIMATION:
      if (!PvParam) return FALSE;
      d.Animation = static_cast<ANIMATIONINFO*>(PvParam)->iMinAnimate != 0;
      changed = true;
      break;
    case SPI_GETTOOLTIPANIMATION: return putBool(d.TooltipAnimation);
    // The new value is the pointer itself, not what it points to: non-null means on.
    case SPI_SETTOOLTIPANIMATION: d.TooltipAnimation = PvParam != nullptr; changed = true; break;
    case SPI_GETTOOLTIPFADE: return putBool(d.TooltipFade);
    case SPI_SETTOOLTIPFADE: d.TooltipFade = PvParam != nullptr; changed = true; break;
    // Shares the flag of SPI_SETANIMATION, so changing that one changes this answer too.
    case SPI_GETMENUANIMATION: return putBool(d.Animation);
    case SPI_GETDRAGFULLWINDOWS: return putBool(true);
    case SPI_GETFONTSMOOTHING: return putBool(true);
    case SPI_GETSCREENSAVEACTIVE: return putBool(false);
    case SPI_GETSCREENSAVERRUNNING: {
      // The display's own answer where it has one.
      bool active = false;
      // The return value says whether the driver knows; active carries the answer.
      if (Driver()->ScreenSaverShown(active)) return putBool(active);
      return putBool(d.ScreenSaverRunning);
    }
    case SPI_SETSCREENSAVERRUNNING:
      // The old state is stored before it is overwritten; a caller that does not need it passes
      // null.
      if (PvParam) *static_cast<BOOL*>(PvParam) = d.ScreenSaverRunning;
      d.ScreenSaverRunning = UiParam != 0;
      return TRUE;
    case SPI_GETWHEELSCROLLLINES:
      if (!PvParam) return FALSE;
      *static_cast<UINT*>(PvParam) = 3;
      return TRUE;
    case SPI_GETKEYBOARDDELAY:
    case SPI_GETKEYBOARDSPEED:
      if (!PvParam) return FALSE;
      *static_cast<UINT*>(PvParam) = Action == SPI_GETKEYBOARDDELAY ? 1 : 31;
      return TRUE;
    case SPI_GETNONCLIENTMETRICS: {
      if (!PvParam) return FALSE;
      auto* m = static_cast<NONCLIENTMETRICSW*>(PvParam);
      *m = NONCLIENTMETRICSW();
      m->iScrollWidth = GetSystemMetrics(SM_CXVSCROLL);
      m->iScrollHeight = GetSystemMetrics(SM_CYHSCROLL);
      // On the platform this metric counts one pixel more than the caption height in the record.
      m->iCaptionHeight = GetSystemMetrics(SM_CYCAPTION) - 1;
      m->iCaptionWidth = GetSystemMetrics(SM_CXSIZE);
      m->iSmCaptionHeight = GetSystemMetrics(SM_CYSMCAPTION) - 1;
      m->iMenuHeight = GetSystemMetrics(SM_CYMENU) - 1;
      // Negative, to ask for character height instead of cell height. Nine points at 96 DPI: (864
      // + 36) / 72 = 12, so -12; at 144 DPI it is -18.
      int px = -MulDivRound(9, GetScreenProfile().Dpi, 72);
      for (LOGFONTW* f : {&m->lfCaptionFont, &m->lfSmCaptionFont, &m->lfMenuFont, &m->lfStatusFont, &m->lfMessageFont}) {
        *f = LOGFONTW();
        f->lfHeight = px;
        f->lfWeight = f == &m->lfCaptionFont ? FW_BOLD : FW_NORMAL;
        const char16_t face[] = u"Tahoma";
        // std::end lies past the terminating zero, so that is copied too.
        std::copy(std::begin(face), std::end(face), f->lfFaceName);
      }
      return TRUE;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (changed && (WinIni & SPIF_SENDCHANGE)) BroadcastSettingChange(Action, u"");
  return ok;
}

// Derives the taskbar as the strip between the work area and the screen edge it sits on. With a
// 1280 x 1024 screen and a work area ending at 994, a bottom taskbar is (0, 994, 1280, 1024).
// Messages other than the two tested answer 0.
UINT_PTR SHAppBarMessage(DWORD Message, APPBARDATA* Data) {
  TScreenProfile p = GetScreenProfile();
  if (Message == ABM_GETSTATE) return ABS_ALWAYSONTOP;
  if (Message != ABM_GETTASKBARPOS || !Data) return 0;
  Data->uEdge = p.TaskbarEdge;
  RECT s{0, 0, p.Width, p.Height};
  RECT w = p.WorkArea;
  switch (p.TaskbarEdge) {
    case ABE_LEFT: Data->rc = RECT{s.left, s.top, w.left, s.bottom}; break;
    case ABE_TOP: Data->rc = RECT{s.left, s.top, s.right, w.top}; break;
    case ABE_RIGHT: Data->rc = RECT{w.right, s.top, s.right, s.bottom}; break;
    default: Data->rc = RECT{s.left, w.bottom, s.right, s.bottom}; break;
  }
  return 1;
}

namespace {

// The monitors: the driver's when it has them, else the screen profile's one.
std::vector<TDisplayDriver::TMonitor> MonitorList() {
  auto list = Driver()->Monitors();
  if (list.empty()) {
    TScreenProfile p = GetScreenProfile();
    list.push_back(TDisplayDriver::TMonitor{RECT{0, 0, p.Width, p.Height}, p.WorkArea, true});
  }
  return list;
}

// The base keeps the first monitor's handle from being null. A handle names a position, so it
// holds only while the list keeps its order.
HMONITOR HandleOf(size_t I) { return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x10001 + I)); }

// The monitor sharing most of R; by distance when none does.
HMONITOR Pick(const RECT& R, DWORD Flags) {
  auto list = MonitorList();
  long best = -1;
  size_t at = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    RECT x;
    if (IntersectRect(&x, &list[i].Monitor, &R)) {
      long area = static_cast<long>(x.right - x.left) * (x.bottom - x.top);
      // Strictly greater, so on equal areas the earlier monitor wins.
      if (area > best) {
        best = area;
        at = i;
      }
    }
  }
  if (best >= 0) return HandleOf(at);
  if (Flags == MONITOR_DEFAULTTONULL) return nullptr;
  if (Flags == MONITOR_DEFAULTTOPRIMARY) {
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i].Primary) return HandleOf(i);
    return HandleOf(0);
  }
  long nearest = -1;
  // Distance is taken from the centre of R, and any flag other than the two above ends up here.
  POINT c{(R.left + R.right) / 2, (R.top + R.bottom) / 2};
  for (size_t i = 0; i < list.size(); ++i) {
    const RECT& m = list[i].Monitor;
    // The right edge is exclusive, hence + 1: x = 1280 is one pixel away from a monitor spanning 0
    // to 1280. Inside the span the distance is 0.
    long dx = c.x < m.left ? m.left - c.x : c.x >= m.right ? c.x - m.right + 1 : 0;
    long dy = c.y < m.top ? m.top - c.y : c.y >= m.bottom ? c.y - m.bottom + 1 : 0;
    long d = dx * dx + dy * dy;
    if (nearest < 0 || d < nearest) {
      nearest = d;
      at = i;
    }
  }
  return HandleOf(at);
}

}  // namespace

// A one-pixel rectangle stands for the point, so x = 1280 belongs to the monitor that starts there
// and not to the one that ends there.
HMONITOR MonitorFromPoint(POINT P, DWORD Flags) { return Pick(RECT{P.x, P.y, P.x + 1, P.y + 1}, Flags); }

HMONITOR MonitorFromRect(const RECT* R, DWORD Flags) { return R ? Pick(*R, Flags) : nullptr; }

HMONITOR MonitorFromWindow(HWND Wnd, DWORD Flags) {
  RECT r;
  if (!GetWindowRect(Wnd, &r)) return Flags == MONITOR_DEFAULTTONULL ? nullptr : HandleOf(0);
  return Pick(r, Flags);
}

BOOL GetMonitorInfoW(HMONITOR Monitor, MONITORINFO* Info) {
  auto list = MonitorList();
  uintptr_t i = reinterpret_cast<uintptr_t>(Monitor) - 0x10001;
  // A handle below the base would wrap to a huge index; both bounds are checked before the list is
  // used.
  if (!Info || reinterpret_cast<uintptr_t>(Monitor) < 0x10001 || i >= list.size()) return FALSE;
  Info->rcMonitor = list[i].Monitor;
  Info->rcWork = list[i].Work;
  Info->dwFlags = list[i].Primary ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}
