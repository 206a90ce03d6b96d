// Window geometry, the trees and z-order, creation and destruction phases,
// SetWindowPos and ShowWindow, enumeration, text, properties, atoms and the
// reported system.
#include <algorithm>
#include <array>
#include <atomic>

#include "platform/rtl/StrUtils.h"
#include "platform/win/WmInternal.h"
#include "platform/win/drivers/Driver.h"

namespace fotwin {

namespace {

struct TWm {
  std::map<HWND, std::unique_ptr<TWin>> Windows;
  std::vector<HWND> Top;  // top-level windows, top first
  int Cascade = 0;
  TSystemVersion Version;
};

TWm& M() {
  static TWm* m = new TWm;
  return *m;
}

// Style writes of our own that are not the program's changes.
thread_local int tQuietStyle = 0;

struct TQuiet {
  TQuiet() { ++tQuietStyle; }
  ~TQuiet() { --tQuietStyle; }
};


POINT ParentOrigin(const TWin& W) {
  if (W.Parent)
    if (TWin* p = Win(W.Parent)) return POINT{p->Client.left, p->Client.top};
  return POINT{0, 0};
}

RECT ToParent(const TWin& W, RECT R) {
  POINT o = ParentOrigin(W);
  OffsetRect(&R, -o.x, -o.y);
  return R;
}

void OffsetTree(TWin& W, int Dx, int Dy) {
  for (HWND c : W.Children)
    if (TWin* cw = Win(c)) {
      OffsetRect(&cw->Window, Dx, Dy);
      OffsetRect(&cw->Client, Dx, Dy);
      OffsetTree(*cw, Dx, Dy);
    }
}

std::vector<HWND>& SiblingsOf(TWin& W) {
  if (W.Parent)
    if (TWin* p = Win(W.Parent)) return p->Children;
  return M().Top;
}

void Unlink(TWin& W) {
  auto& s = SiblingsOf(W);
  s.erase(std::remove(s.begin(), s.end(), W.Handle), s.end());
}

bool IsTopmost(HWND Wnd) {
  TWin* w = Win(Wnd);
  return w && !w->Parent && (w->ExStyle & WS_EX_TOPMOST);
}

// Links W among its siblings after InsertAfter (HWND_TOP, HWND_BOTTOM,
// HWND_TOPMOST, HWND_NOTOPMOST or a sibling).
void Link(TWin& W, HWND After) {
  auto& s = SiblingsOf(W);
  s.erase(std::remove(s.begin(), s.end(), W.Handle), s.end());
  bool top = !W.Parent;
  if (top && After == HWND_TOPMOST) W.ExStyle |= WS_EX_TOPMOST;
  if (top && After == HWND_NOTOPMOST) W.ExStyle &= ~WS_EX_TOPMOST;
  size_t firstNormal = 0;
  if (top)
    while (firstNormal < s.size() && IsTopmost(s[firstNormal])) ++firstNormal;
  size_t at;
  if (After == HWND_BOTTOM) {
    at = top && (W.ExStyle & WS_EX_TOPMOST) ? firstNormal : s.size();
  } else if (After == HWND_TOP || After == HWND_TOPMOST || After == HWND_NOTOPMOST) {
    at = top && !(W.ExStyle & WS_EX_TOPMOST) ? firstNormal : 0;
  } else {
    auto it = std::find(s.begin(), s.end(), After);
    at = it == s.end() ? 0 : static_cast<size_t>(it - s.begin()) + 1;
    if (top && (W.ExStyle & WS_EX_TOPMOST)) at = std::min(at, firstNormal);
    if (top && !(W.ExStyle & WS_EX_TOPMOST)) at = std::max(at, firstNormal);
  }
  s.insert(s.begin() + static_cast<ptrdiff_t>(std::min(at, s.size())), W.Handle);
}

bool IsOverlappedFramed(DWORD Style) {
  return !(Style & WS_CHILD) && ((Style & WS_CAPTION) == WS_CAPTION || (Style & WS_THICKFRAME));
}

MINMAXINFO MinMaxOf(HWND Wnd) {
  TScreenProfile p = GetScreenProfile();
  MINMAXINFO mm{};
  RECT m{};
  {
    TWmGuard g(WmLock());
    if (TWin* w = Win(Wnd)) NcMarginsOf(*w, m);
  }
  int bx = m.left, by = m.bottom;
  mm.ptMaxSize = {p.WorkArea.right - p.WorkArea.left + 2 * bx, p.WorkArea.bottom - p.WorkArea.top + 2 * by};
  mm.ptMaxPosition = {p.WorkArea.left - bx, p.WorkArea.top - by};
  mm.ptMinTrackSize = {GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
  mm.ptMaxTrackSize = {GetSystemMetrics(SM_CXMAXTRACK), GetSystemMetrics(SM_CYMAXTRACK)};
  SendMessageW(Wnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&mm));
  return mm;
}

// Asks the window for its client rectangle for the window rectangle R
// (parent coordinates).
RECT CalcClient(HWND Wnd, const RECT& R, const RECT& OldWindow, const RECT& OldClient, WINDOWPOS* Pos) {
  NCCALCSIZE_PARAMS p;
  p.rgrc[0] = R;
  p.rgrc[1] = OldWindow;
  p.rgrc[2] = OldClient;
  p.lppos = Pos;
  SendMessageW(Wnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p));
  RECT c = p.rgrc[0];
  if (c.right < c.left) c.right = c.left;
  if (c.bottom < c.top) c.bottom = c.top;
  return c;
}

bool Creating(HWND Wnd, CREATESTRUCTW* Cs, int Phase) {
  if (Phase == 0) {
    WNDCLASSW cls;
    bool haveClass = GetClassInfoW(nullptr, Cs->lpszClass, &cls);
    HWND parent = Cs->hwndParent;
    bool child = (Cs->style & WS_CHILD) != 0;
    if (child && (!parent || !IsWindow(parent))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    {
      TWmGuard g(WmLock());
      auto& m = M();
      auto w = std::make_unique<TWin>();
      w->Handle = Wnd;
      w->Thread = GetCurrentThreadId();
      w->Style = static_cast<DWORD>(Cs->style) & ~WS_VISIBLE;
      w->ExStyle = Cs->dwExStyle;
      if (haveClass) {
        w->ClassStyle = cls.style;
        w->ClassBrush = cls.hbrBackground;
        w->ClassCursor = static_cast<HCURSOR>(cls.hCursor);
        w->ClassName = cls.lpszClassName ? cls.lpszClassName : u"";
      }
      w->Text = Cs->lpszName ? Cs->lpszName : u"";
      if (child) {
        w->Parent = parent;
      } else if (parent) {
        w->Owner = RootOf(parent);
      }
      int x = Cs->x, y = Cs->y, cx = Cs->cx, cy = Cs->cy;
      if (!child && x == CW_USEDEFAULT) {
        x = y = 26 * (m.Cascade++ % 10) + 10;
      }
      if (child && x == CW_USEDEFAULT) x = y = 0;
      if (cx == CW_USEDEFAULT) {
        TScreenProfile p = GetScreenProfile();
        cx = (p.WorkArea.right - p.WorkArea.left) * 3 / 4;
        cy = (p.WorkArea.bottom - p.WorkArea.top) * 3 / 4;
      }
      cx = std::max(cx, 0);
      cy = std::max(cy, 0);
      TWin* raw = w.get();
      m.Windows[Wnd] = std::move(w);
      POINT o = ParentOrigin(*raw);
      raw->Window = RECT{o.x + x, o.y + y, o.x + x + cx, o.y + y + cy};
      raw->Client = raw->Window;
      raw->Restore = raw->Window;
      Link(*raw, child ? HWND_BOTTOM : HWND_TOP);
      PaintWindowCreated(*raw);
    }
    SetStyleQuiet(Wnd, static_cast<DWORD>(Cs->style) & ~WS_VISIBLE);
    if (IsOverlappedFramed(Cs->style)) MinMaxOf(Wnd);
    return true;
  }
  if (Phase == 1) {
    RECT wr;
    {
      TWmGuard g(WmLock());
      TWin* w = Win(Wnd);
      if (!w) return true;
      wr = ToParent(*w, w->Window);
    }
    RECT cr = CalcClient(Wnd, wr, wr, wr, nullptr);
    TWmGuard g(WmLock());
    if (TWin* w = Win(Wnd)) {
      POINT o = ParentOrigin(*w);
      w->Client = cr;
      OffsetRect(&w->Client, o.x, o.y);
      SurfaceResize(RootOf(Wnd));
    }
    return true;
  }
  // Phase 2: after WM_CREATE.
  RECT wr, cr;
  HWND parent;
  DWORD ex;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) return true;
    w->Created = true;
    w->SizeSent = true;
    wr = ToParent(*w, w->Window);
    cr = ToParent(*w, w->Client);
    parent = w->Parent;
    ex = w->ExStyle;
  }
  SendMessageW(Wnd, WM_SIZE, SIZE_RESTORED, MAKELONG(cr.right - cr.left, cr.bottom - cr.top));
  SendMessageW(Wnd, WM_MOVE, 0, MAKELONG(cr.left, cr.top));
  if (parent && !(ex & WS_EX_NOPARENTNOTIFY))
    SendMessageW(parent, WM_PARENTNOTIFY, MAKELONG(WM_CREATE, GetWindowLongPtrW(Wnd, GWLP_ID)),
                 reinterpret_cast<LPARAM>(Wnd));
  DWORD style = static_cast<DWORD>(Cs->style);
  if (style & WS_MINIMIZE) {
    ShowWindow(Wnd, SW_SHOWMINIMIZED);
  } else if (style & WS_MAXIMIZE) {
    ShowWindow(Wnd, SW_SHOWMAXIMIZED);
  } else if (style & WS_VISIBLE) {
    ShowWindow(Wnd, SW_SHOW);
  }
  (void)wr;
  return true;
}

void Destroying(HWND Wnd, int Phase) {
  if (Phase == 0) {
    HWND parent = nullptr;
    DWORD ex = 0;
    bool visible;
    {
      TWmGuard g(WmLock());
      TWin* w = Win(Wnd);
      if (!w) return;
      parent = w->Parent;
      ex = w->ExStyle;
      visible = (w->Style & WS_VISIBLE) != 0;
    }
    if (parent && !(ex & WS_EX_NOPARENTNOTIFY))
      SendMessageW(parent, WM_PARENTNOTIFY, MAKELONG(WM_DESTROY, GetWindowLongPtrW(Wnd, GWLP_ID)),
                   reinterpret_cast<LPARAM>(Wnd));
    if (visible)
      SetWindowPos(Wnd, nullptr, 0, 0, 0, 0,
                   SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InputWindowHidden(Wnd);
    return;
  }
  InputWindowDestroyed(Wnd);
  MenuWindowDestroyed(Wnd);
  std::unique_ptr<TWin> dead;
  {
    TWmGuard g(WmLock());
    auto& m = M();
    auto it = m.Windows.find(Wnd);
    if (it == m.Windows.end()) return;
    Unlink(*it->second);
    for (auto& [h, o] : m.Windows)
      if (o->Owner == Wnd) o->Owner = nullptr;
    dead = std::move(it->second);
    m.Windows.erase(it);
    PaintWindowDestroyed(*dead);
  }
  Driver()->WindowsChanged();
}

void LongChanging(HWND Wnd, int Index, LONG_PTR* Value) {
  if (tQuietStyle || Index == GWLP_HWNDPARENT) return;
  STYLESTRUCT ss;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) return;
    ss.styleOld = Index == GWL_STYLE ? w->Style : w->ExStyle;
  }
  ss.styleNew = static_cast<DWORD>(*Value);
  SendMessageW(Wnd, WM_STYLECHANGING, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&ss));
  *Value = static_cast<LONG_PTR>(ss.styleNew);
}

void LongChanged(HWND Wnd, int Index, LONG_PTR Old, LONG_PTR New) {
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) return;
    if (Index == GWL_STYLE) {
      w->Style = static_cast<DWORD>(New);
    } else if (Index == GWL_EXSTYLE) {
      w->ExStyle = static_cast<DWORD>(New);
    } else if (!w->Parent) {
      HWND owner = reinterpret_cast<HWND>(New);
      w->Owner = owner && Win(owner) ? RootOf(owner) : nullptr;
    }
  }
  if (Index == GWL_EXSTYLE && ((Old ^ New) & WS_EX_LAYERED)) Driver()->WindowsChanged();
  if (tQuietStyle || Index == GWLP_HWNDPARENT) return;
  STYLESTRUCT ss{static_cast<DWORD>(Old), static_cast<DWORD>(New)};
  SendMessageW(Wnd, WM_STYLECHANGED, static_cast<WPARAM>(Index), reinterpret_cast<LPARAM>(&ss));
}

const TWindowHooks gHooks = {&Creating,  &Destroying,       &LongChanging, &LongChanged,
                             &NextPaint, &PaintPendingLeaf, &NextInput,    &InputPending};

LRESULT DefExt(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, bool& Handled) {
  return DefWindowProcExt(Wnd, Msg, WParam, LParam, Handled);
}

struct TInstall {
  TInstall() {
    SetWindowHooks(&gHooks);
    SetDefWindowProcExtension(&DefExt);
  }
} gInstall;

}  // namespace

void SetStyleQuiet(HWND Wnd, DWORD Style) {
  TQuiet q;
  SetWindowLongPtrW(Wnd, GWL_STYLE, static_cast<LONG>(Style));
}

std::recursive_mutex& WmLock() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

TWin* Win(HWND Wnd) {
  auto& w = M().Windows;
  auto it = w.find(Wnd);
  return it == w.end() ? nullptr : it->second.get();
}

std::vector<HWND>& TopLevels() { return M().Top; }

HWND RootOf(HWND Wnd) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  while (w && w->Parent) {
    TWin* p = Win(w->Parent);
    if (!p) break;
    w = p;
  }
  return w ? w->Handle : nullptr;
}

bool IsVisibleChain(HWND Wnd) {
  TWmGuard g(WmLock());
  for (TWin* w = Win(Wnd); w; w = w->Parent ? Win(w->Parent) : nullptr)
    if (!(w->Style & WS_VISIBLE)) return false;
  return Win(Wnd) != nullptr;
}

TSystemVersion SystemVersion() {
  TWmGuard g(WmLock());
  return M().Version;
}

void SetSystemVersion(const TSystemVersion& Version) {
  TWmGuard g(WmLock());
  M().Version = Version;
}

std::vector<HWND> ZOrder(HWND Parent) {
  TWmGuard g(WmLock());
  if (!Parent) return M().Top;
  TWin* w = Win(Parent);
  return w ? w->Children : std::vector<HWND>();
}

void BroadcastSettingChange(UINT Action, const WideChar* Section) {
  for (HWND h : ZOrder(nullptr))
    if (IsWindow(h)) SendMessageW(h, WM_SETTINGCHANGE, Action, reinterpret_cast<LPARAM>(Section));
}

// ---- object instances --------------------------------------------------------------
// Window procedures are plain function pointers; a fixed set of trampolines
// each carries one method.
namespace {

constexpr size_t kInstances = 4096;
std::array<TWndMethod, kInstances>& Methods() {
  static auto* m = new std::array<TWndMethod, kInstances>;
  return *m;
}
std::array<bool, kInstances>& Used() {
  static auto* u = new std::array<bool, kInstances>{};
  return *u;
}

template <size_t N>
LRESULT Trampoline(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  TWndMethod method;
  {
    TWmGuard g(WmLock());
    method = Methods()[N];
  }
  if (!method) return DefWindowProcW(Wnd, Msg, WParam, LParam);
  TMessage m{Msg, WParam, LParam, 0};
  method(m);
  return m.Result;
}

template <size_t... I>
constexpr std::array<WNDPROC, sizeof...(I)> MakeTable(std::index_sequence<I...>) {
  return {&Trampoline<I>...};
}
const std::array<WNDPROC, kInstances> kTrampolines = MakeTable(std::make_index_sequence<kInstances>());

}  // namespace

WNDPROC MakeObjectInstance(TWndMethod Method) {
  TWmGuard g(WmLock());
  for (size_t i = 0; i < kInstances; ++i)
    if (!Used()[i]) {
      Used()[i] = true;
      Methods()[i] = std::move(Method);
      return kTrampolines[i];
    }
  SetLastError(ERROR_NOT_ENOUGH_QUOTA);
  return nullptr;
}

void FreeObjectInstance(WNDPROC Proc) {
  TWmGuard g(WmLock());
  for (size_t i = 0; i < kInstances; ++i)
    if (kTrampolines[i] == Proc) {
      Used()[i] = false;
      Methods()[i] = nullptr;
    }
}

}  // namespace fotwin

using namespace fotwin;

// ---- creation -------------------------------------------------------------------

HWND CreateWindowW(const WideChar* ClassName, const WideChar* WindowName, DWORD Style, int X, int Y, int Width,
                   int Height, HWND Parent, HANDLE Menu, HANDLE Instance, void* Param) {
  return CreateWindowExW(0, ClassName, WindowName, Style, X, Y, Width, Height, Parent, Menu, Instance, Param);
}

// ---- positions ------------------------------------------------------------------

BOOL SetWindowPos(HWND Wnd, HWND InsertAfter, int X, int Y, int Cx, int Cy, UINT Flags) {
  WINDOWPOS pos;
  RECT oldWindow, oldClient;
  bool wasVisible;
  UINT classStyle;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    oldWindow = ToParent(*w, w->Window);
    oldClient = ToParent(*w, w->Client);
    wasVisible = (w->Style & WS_VISIBLE) != 0;
    classStyle = w->ClassStyle;
    if (w->Parent) Flags |= SWP_NOACTIVATE;
  }
  if (wasVisible) Flags &= ~SWP_SHOWWINDOW;
  if (!wasVisible) Flags &= ~SWP_HIDEWINDOW;
  pos.hwnd = Wnd;
  pos.hwndInsertAfter = InsertAfter;
  pos.x = (Flags & SWP_NOMOVE) ? oldWindow.left : X;
  pos.y = (Flags & SWP_NOMOVE) ? oldWindow.top : Y;
  pos.cx = (Flags & SWP_NOSIZE) ? oldWindow.right - oldWindow.left : std::max(Cx, 0);
  pos.cy = (Flags & SWP_NOSIZE) ? oldWindow.bottom - oldWindow.top : std::max(Cy, 0);
  pos.flags = Flags;
  if (!(Flags & SWP_NOSENDCHANGING))
    SendMessageW(Wnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  Flags = pos.flags;
  RECT nw{pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0)};
  bool moved = nw.left != oldWindow.left || nw.top != oldWindow.top;
  bool sized = (nw.right - nw.left) != (oldWindow.right - oldWindow.left) ||
               (nw.bottom - nw.top) != (oldWindow.bottom - oldWindow.top);
  if (!moved) Flags |= SWP_NOMOVE;
  if (!sized) Flags |= SWP_NOSIZE;
  RECT nc = oldClient;
  if (sized || moved || (Flags & SWP_FRAMECHANGED)) {
    if (sized || (Flags & SWP_FRAMECHANGED)) {
      nc = CalcClient(Wnd, nw, oldWindow, oldClient, &pos);
    } else {
      nc = oldClient;
      OffsetRect(&nc, nw.left - oldWindow.left, nw.top - oldWindow.top);
    }
  }
  if (!IsWindow(Wnd)) return FALSE;
  HWND parentToRepaint = nullptr;
  RECT oldScreen{};
  DWORD zExStyle = 0;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) return FALSE;
    if (!(Flags & SWP_NOZORDER)) Link(*w, pos.hwndInsertAfter);
    zExStyle = w->ExStyle;
    POINT o = ParentOrigin(*w);
    oldScreen = w->Window;
    RECT oldC = w->Client;
    w->Window = nw;
    OffsetRect(&w->Window, o.x, o.y);
    w->Client = nc;
    OffsetRect(&w->Client, o.x, o.y);
    OffsetTree(*w, w->Client.left - oldC.left, w->Client.top - oldC.top);
    if (w->Parent && (moved || sized || (Flags & SWP_HIDEWINDOW))) parentToRepaint = w->Parent;
  }
  // HWND_TOPMOST and HWND_NOTOPMOST change WS_EX_TOPMOST; the style the
  // window answers must say so too.
  if (!(Flags & SWP_NOZORDER) &&
      ((static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_EXSTYLE)) ^ zExStyle) & WS_EX_TOPMOST)) {
    TQuiet q;
    SetWindowLongPtrW(Wnd, GWL_EXSTYLE,
                      (GetWindowLongPtrW(Wnd, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_TOPMOST)) |
                          (zExStyle & WS_EX_TOPMOST));
  }
  if (Flags & SWP_SHOWWINDOW) SetStyleQuiet(Wnd, static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE)) | WS_VISIBLE);
  if (Flags & SWP_HIDEWINDOW) {
    SetStyleQuiet(Wnd, static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE)) & ~WS_VISIBLE);
    InputWindowHidden(Wnd);
  }
  if (sized || (Flags & SWP_FRAMECHANGED)) SurfaceResize(RootOf(Wnd));
  if ((Flags & SWP_SHOWWINDOW) && !(Flags & SWP_NOACTIVATE)) SetActiveWindow(Wnd);
  bool visible = IsVisibleChain(Wnd);
  if (!(Flags & SWP_NOREDRAW)) {
    if (parentToRepaint && IsVisibleChain(parentToRepaint)) {
      // The place the window left shows its parent again.
      HRGN r = CreateRectRgnIndirect(&oldScreen);
      RECT pw;
      GetWindowRect(parentToRepaint, &pw);
      OffsetRgn(r, -pw.left, -pw.top);
      InvalidateWin(parentToRepaint, r, true, false, true);
      DeleteObject(r);
    }
    if (visible) {
      if (Flags & SWP_SHOWWINDOW) {
        InvalidateWin(Wnd, nullptr, true, true, true);
      } else if (sized || (Flags & SWP_FRAMECHANGED) || (parentToRepaint && moved)) {
        bool whole = (Flags & SWP_FRAMECHANGED) || parentToRepaint ||
                     ((classStyle & CS_HREDRAW) && (nw.right - nw.left) != (oldWindow.right - oldWindow.left)) ||
                     ((classStyle & CS_VREDRAW) && (nw.bottom - nw.top) != (oldWindow.bottom - oldWindow.top));
        if (whole) {
          InvalidateWin(Wnd, nullptr, true, true, true);
        } else {
          // The frame moves with the size; of the client only what is new.
          InvalidateWin(Wnd, CreateRectRgn(0, 0, 0, 0), true, true, false);
          RECT wr;
          GetWindowRect(Wnd, &wr);
          RECT cr;
          {
            TWmGuard g(WmLock());
            cr = Win(Wnd)->Client;
          }
          HRGN now = CreateRectRgn(cr.left - wr.left, cr.top - wr.top, cr.right - wr.left, cr.bottom - wr.top);
          HRGN before = CreateRectRgn(cr.left - wr.left, cr.top - wr.top,
                                      cr.left - wr.left + (oldClient.right - oldClient.left),
                                      cr.top - wr.top + (oldClient.bottom - oldClient.top));
          CombineRgn(now, now, before, RGN_DIFF);
          InvalidateWin(Wnd, now, true, false, true);
          DeleteObject(now);
          DeleteObject(before);
        }
      }
    }
    if (!(Flags & SWP_DEFERERASE)) {
      if (visible) EraseNow(Wnd, true);
      if (parentToRepaint) EraseNow(parentToRepaint, true);
    }
  }
  if (!IsWindow(Wnd)) return FALSE;
  Driver()->WindowsChanged();
  pos.x = nw.left;
  pos.y = nw.top;
  pos.cx = nw.right - nw.left;
  pos.cy = nw.bottom - nw.top;
  pos.flags = Flags;
  SendMessageW(Wnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  return TRUE;
}

BOOL MoveWindow(HWND Wnd, int X, int Y, int Width, int Height, BOOL Repaint) {
  return SetWindowPos(Wnd, nullptr, X, Y, Width, Height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (Repaint ? 0 : SWP_NOREDRAW));
}

BOOL ShowWindow(HWND Wnd, int Cmd) {
  DWORD style;
  RECT restore;
  bool child;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    style = w->Style;
    restore = w->Restore;
    child = w->Parent != nullptr;
  }
  bool wasVisible = (style & WS_VISIBLE) != 0;
  UINT noact = child ? SWP_NOACTIVATE : 0;
  switch (Cmd) {
    case SW_HIDE:
      if (!wasVisible) return FALSE;
      SendMessageW(Wnd, WM_SHOWWINDOW, FALSE, 0);
      SetWindowPos(Wnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      return TRUE;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: {
      if (style & WS_MINIMIZE) {
        if (!wasVisible) ShowWindow(Wnd, SW_SHOWNA);
        return wasVisible;
      }
      if (!wasVisible) SendMessageW(Wnd, WM_SHOWWINDOW, TRUE, 0);
      if (!(style & WS_MAXIMIZE)) {
        RECT wr;
        GetWindowRect(Wnd, &wr);
        TWmGuard g(WmLock());
        if (TWin* w = Win(Wnd)) w->Restore = wr;
      }
      SetStyleQuiet(Wnd, (style | WS_MINIMIZE) & ~WS_MAXIMIZE);
      SetWindowPos(Wnd, nullptr, -32000, -32000, GetSystemMetrics(SM_CXMINIMIZED), GetSystemMetrics(SM_CYMINIMIZED),
                   SWP_NOZORDER | SWP_FRAMECHANGED | (wasVisible ? 0 : SWP_SHOWWINDOW) | SWP_NOACTIVATE);
      if (GetActiveWindow() == Wnd) SetActiveWindow(nullptr);
      return wasVisible;
    }
    case SW_MAXIMIZE: {
      if (!wasVisible) SendMessageW(Wnd, WM_SHOWWINDOW, TRUE, 0);
      if (!(style & (WS_MAXIMIZE | WS_MINIMIZE))) {
        RECT wr;
        GetWindowRect(Wnd, &wr);
        TWmGuard g(WmLock());
        if (TWin* w = Win(Wnd)) w->Restore = wr;
      }
      MINMAXINFO mm = MinMaxOf(Wnd);
      SetStyleQuiet(Wnd, (style | WS_MAXIMIZE) & ~WS_MINIMIZE);
      SetWindowPos(Wnd, HWND_TOP, mm.ptMaxPosition.x, mm.ptMaxPosition.y, mm.ptMaxSize.x, mm.ptMaxSize.y,
                   SWP_FRAMECHANGED | (wasVisible ? 0 : SWP_SHOWWINDOW) | noact);
      if (wasVisible && !child) SetActiveWindow(Wnd);
      return wasVisible;
    }
    case SW_RESTORE:
    case SW_SHOWNORMAL:
    case SW_SHOWDEFAULT:
      if (style & (WS_MINIMIZE | WS_MAXIMIZE)) {
        if (!wasVisible) SendMessageW(Wnd, WM_SHOWWINDOW, TRUE, 0);
        SetStyleQuiet(Wnd, style & ~(WS_MINIMIZE | WS_MAXIMIZE));
        SetWindowPos(Wnd, HWND_TOP, restore.left, restore.top, restore.right - restore.left,
                     restore.bottom - restore.top, SWP_FRAMECHANGED | (wasVisible ? 0 : SWP_SHOWWINDOW) | noact);
        if (!child) SetActiveWindow(Wnd);
        return wasVisible;
      }
      [[fallthrough]];
    case SW_SHOW:
    case SW_SHOWNA:
    case SW_SHOWNOACTIVATE: {
      bool activate = Cmd != SW_SHOWNA && Cmd != SW_SHOWNOACTIVATE && !child;
      if (wasVisible) {
        if (activate) SetActiveWindow(Wnd);
        return TRUE;
      }
      SendMessageW(Wnd, WM_SHOWWINDOW, TRUE, 0);
      SetWindowPos(Wnd, HWND_TOP, 0, 0, 0, 0,
                   SWP_SHOWWINDOW | SWP_NOSIZE | SWP_NOMOVE | (activate ? 0 : SWP_NOACTIVATE | SWP_NOZORDER));
      return FALSE;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

BOOL IsWindowVisible(HWND Wnd) { return IsVisibleChain(Wnd); }

BOOL IsWindowEnabled(HWND Wnd) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  return w && !(w->Style & WS_DISABLED);
}

BOOL EnableWindow(HWND Wnd, BOOL Enable) {
  DWORD style;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) return FALSE;
    style = w->Style;
  }
  bool wasDisabled = (style & WS_DISABLED) != 0;
  if (wasDisabled == !Enable) return wasDisabled;
  SetStyleQuiet(Wnd, Enable ? style & ~WS_DISABLED : style | WS_DISABLED);
  if (!Enable) {
    HWND f = GetFocus();
    if (f && (f == Wnd || IsChild(Wnd, f))) SetFocus(nullptr);
    if (GetCapture() == Wnd) ReleaseCapture();
  }
  SendMessageW(Wnd, WM_ENABLE, Enable ? TRUE : FALSE, 0);
  return wasDisabled;
}

BOOL IsIconic(HWND Wnd) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  return w && (w->Style & WS_MINIMIZE);
}

BOOL IsZoomed(HWND Wnd) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  return w && (w->Style & WS_MAXIMIZE);
}

BOOL IsChild(HWND Parent, HWND Wnd) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  while (w && w->Parent) {
    if (w->Parent == Parent) return TRUE;
    w = Win(w->Parent);
  }
  return FALSE;
}

BOOL GetWindowRect(HWND Wnd, RECT* R) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w || !R) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *R = w->Window;
  return TRUE;
}

BOOL GetClientRect(HWND Wnd, RECT* R) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w || !R) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  *R = RECT{0, 0, w->Client.right - w->Client.left, w->Client.bottom - w->Client.top};
  return TRUE;
}

BOOL ClientToScreen(HWND Wnd, POINT* P) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w || !P) return FALSE;
  P->x += w->Client.left;
  P->y += w->Client.top;
  return TRUE;
}

BOOL ScreenToClient(HWND Wnd, POINT* P) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w || !P) return FALSE;
  P->x -= w->Client.left;
  P->y -= w->Client.top;
  return TRUE;
}

int MapWindowPoints(HWND From, HWND To, POINT* Points, UINT Count) {
  TWmGuard g(WmLock());
  POINT a{0, 0}, b{0, 0};
  if (From) {
    TWin* w = Win(From);
    if (!w) return 0;
    a = {w->Client.left, w->Client.top};
  }
  if (To) {
    TWin* w = Win(To);
    if (!w) return 0;
    b = {w->Client.left, w->Client.top};
  }
  int dx = a.x - b.x, dy = a.y - b.y;
  for (UINT i = 0; i < Count; ++i) {
    Points[i].x += dx;
    Points[i].y += dy;
  }
  return MAKELONG(static_cast<WORD>(dx), static_cast<WORD>(dy));
}

HWND GetWindow(HWND Wnd, UINT Cmd) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) return nullptr;
  if (Cmd == GW_OWNER) return w->Owner;
  if (Cmd == GW_CHILD) return w->Children.empty() ? nullptr : w->Children.front();
  if (Cmd == GW_ENABLEDPOPUP) {
    for (HWND h : M().Top) {
      TWin* o = Win(h);
      if (o && o->Owner == Wnd && (o->Style & WS_VISIBLE) && !(o->Style & WS_DISABLED)) return h;
    }
    return nullptr;
  }
  auto& s = SiblingsOf(*w);
  auto it = std::find(s.begin(), s.end(), Wnd);
  if (it == s.end()) return nullptr;
  switch (Cmd) {
    case GW_HWNDFIRST: return s.front();
    case GW_HWNDLAST: return s.back();
    case GW_HWNDNEXT: return it + 1 == s.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == s.begin() ? nullptr : *(it - 1);
    default: return nullptr;
  }
}

HWND GetDesktopWindow() {
  // The desktop is a window of its own so that it can own and parent.
  static HWND desktop = [] {
    WNDCLASSW c;
    c.lpfnWndProc = &DefWindowProcW;
    c.lpszClassName = u"#32769";
    RegisterClassW(&c);
    TScreenProfile p = GetScreenProfile();
    return CreateWindowExW(0, u"#32769", u"", WS_POPUP, 0, 0, p.Width, p.Height, HWND_MESSAGE, nullptr, nullptr,
                           nullptr);
  }();
  return desktop;
}

HWND GetAncestor(HWND Wnd, UINT Flags) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) return nullptr;
  switch (Flags) {
    case GA_PARENT: return w->Parent ? w->Parent : GetDesktopWindow();
    case GA_ROOT: return RootOf(Wnd);
    case GA_ROOTOWNER: {
      TWin* r = Win(RootOf(Wnd));
      while (r && r->Owner && Win(r->Owner)) r = Win(r->Owner);
      return r ? r->Handle : nullptr;
    }
    default: return nullptr;
  }
}

HWND GetTopWindow(HWND Wnd) {
  auto z = ZOrder(Wnd);
  return z.empty() ? nullptr : z.front();
}

HWND SetParent(HWND Child, HWND NewParent) {
  HWND old;
  bool visible;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Child);
    if (!w || (NewParent && !Win(NewParent))) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    old = w->Parent;
    visible = (w->Style & WS_VISIBLE) != 0;
  }
  if (visible) ShowWindow(Child, SW_HIDE);
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Child);
    RECT rel = ToParent(*w, w->Window);
    RECT relC = ToParent(*w, w->Client);
    Unlink(*w);
    w->Parent = NewParent;
    if (NewParent) w->Owner = nullptr;
    POINT o = ParentOrigin(*w);
    RECT oldC = w->Client;
    w->Window = rel;
    OffsetRect(&w->Window, o.x, o.y);
    w->Client = relC;
    OffsetRect(&w->Client, o.x, o.y);
    OffsetTree(*w, w->Client.left - oldC.left, w->Client.top - oldC.top);
    Link(*w, HWND_TOP);
    PaintWindowDestroyed(*w);
    PaintWindowCreated(*w);
  }
  {
    TQuiet q;
    SetWindowLongPtrW(Child, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(NewParent));
  }
  if (visible) ShowWindow(Child, SW_SHOWNA);
  return old ? old : GetDesktopWindow();
}

BOOL BringWindowToTop(HWND Wnd) {
  return SetWindowPos(Wnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

namespace {

bool EnumTree(const std::vector<HWND>& List, WNDENUMPROC Proc, LPARAM Param, bool Deep) {
  for (HWND h : List) {
    if (!IsWindow(h)) continue;
    if (!Proc(h, Param)) return false;
    if (Deep && !EnumTree(ZOrder(h), Proc, Param, true)) return false;
  }
  return true;
}

}  // namespace

BOOL EnumWindows(WNDENUMPROC Proc, LPARAM Param) {
  EnumTree(ZOrder(nullptr), Proc, Param, false);
  return TRUE;
}

BOOL EnumChildWindows(HWND Parent, WNDENUMPROC Proc, LPARAM Param) {
  if (!Parent) return EnumWindows(Proc, Param);
  EnumTree(ZOrder(Parent), Proc, Param, true);
  return TRUE;
}

BOOL EnumThreadWindows(DWORD ThreadId, WNDENUMPROC Proc, LPARAM Param) {
  std::vector<HWND> list;
  {
    TWmGuard g(WmLock());
    for (HWND h : M().Top)
      if (Win(h)->Thread == ThreadId) list.push_back(h);
  }
  for (HWND h : list)
    if (IsWindow(h) && !Proc(h, Param)) return FALSE;
  return TRUE;
}

HWND FindWindowExW(HWND Parent, HWND After, const WideChar* ClassName, const WideChar* WindowName) {
  std::vector<HWND> list = ZOrder(Parent);
  auto it = After ? std::find(list.begin(), list.end(), After) : list.begin();
  if (After && it != list.end()) ++it;
  WideString cls = ClassName ? WideUpperCase(ClassName) : WideString();
  for (; it != list.end(); ++it) {
    TWmGuard g(WmLock());
    TWin* w = Win(*it);
    if (!w) continue;
    if (ClassName && WideUpperCase(w->ClassName) != cls) continue;
    if (WindowName && w->Text != WindowName) continue;
    return *it;
  }
  return nullptr;
}

HWND FindWindowW(const WideChar* ClassName, const WideChar* WindowName) {
  return FindWindowExW(nullptr, nullptr, ClassName, WindowName);
}

int GetClassNameW(HWND Wnd, WideChar* Buffer, int Max) {
  if (!Buffer || Max <= 0) return 0;
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) {
    Buffer[0] = 0;
    return 0;
  }
  size_t n = std::min(w->ClassName.size(), static_cast<size_t>(Max - 1));
  std::copy_n(w->ClassName.data(), n, Buffer);
  Buffer[n] = 0;
  return static_cast<int>(n);
}

int GetWindowTextW(HWND Wnd, WideChar* Buffer, int Max) {
  if (!Buffer || Max <= 0) return 0;
  return static_cast<int>(SendMessageW(Wnd, WM_GETTEXT, static_cast<WPARAM>(Max), reinterpret_cast<LPARAM>(Buffer)));
}

int GetWindowTextLengthW(HWND Wnd) { return static_cast<int>(SendMessageW(Wnd, WM_GETTEXTLENGTH, 0, 0)); }

WideString GetWindowText(HWND Wnd) {
  int n = GetWindowTextLengthW(Wnd);
  WideString s(static_cast<size_t>(n) + 1, u'\0');
  int got = GetWindowTextW(Wnd, s.data(), n + 1);
  s.resize(static_cast<size_t>(std::max(got, 0)));
  return s;
}

BOOL SetWindowTextW(HWND Wnd, const WideChar* Text) {
  if (!IsWindow(Wnd)) return FALSE;
  return SendMessageW(Wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Text ? Text : u"")) ? TRUE : FALSE;
}

int GetDlgCtrlID(HWND Wnd) { return static_cast<int>(GetWindowLongPtrW(Wnd, GWLP_ID)); }

HWND GetDlgItem(HWND Dialog, int Id) {
  for (HWND h : ZOrder(Dialog))
    if (GetDlgCtrlID(h) == Id) return h;
  return nullptr;
}

int SetWindowRgn(HWND Wnd, HRGN Rgn, BOOL Redraw) {
  HRGN old;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) return 0;
    old = w->Region;
    w->Region = Rgn;
  }
  if (old) DeleteObject(old);
  Driver()->WindowsChanged();
  if (Redraw && IsVisibleChain(Wnd)) {
    InvalidateWin(Wnd, nullptr, true, true, true);
    EraseNow(Wnd, true);
  }
  return 1;
}

int GetWindowRgn(HWND Wnd, HRGN Rgn) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w || !w->Region || !Rgn) return ERROR_REGION;
  return CombineRgn(Rgn, w->Region, nullptr, RGN_COPY);
}

// ---- properties and atoms ------------------------------------------------------------

namespace {

WideString PropKey(const WideChar* Name) {
  uintptr_t v = reinterpret_cast<uintptr_t>(Name);
  if (v < 0x10000) return u"#" + IntToStr(static_cast<int>(v));
  return Name;
}

struct TAtoms {
  std::map<WideString, std::pair<ATOM, int>> ByName;  // upper-case name: atom, count
  std::map<ATOM, WideString> Names;
  ATOM Next = 0xC000;
};
TAtoms& Atoms() {
  static TAtoms* a = new TAtoms;
  return *a;
}

}  // namespace

BOOL SetPropW(HWND Wnd, const WideChar* Name, HANDLE Data) {
  if (!Name) return FALSE;
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) return FALSE;
  w->Props[PropKey(Name)] = Data;
  return TRUE;
}

HANDLE GetPropW(HWND Wnd, const WideChar* Name) {
  if (!Name) return nullptr;
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) return nullptr;
  // Named properties are looked up without a copy of the name: controls
  // find their object this way for every message they get.
  auto it = reinterpret_cast<uintptr_t>(Name) < 0x10000 ? w->Props.find(PropKey(Name))
                                                          : w->Props.find(std::u16string_view(Name));
  return it == w->Props.end() ? nullptr : it->second;
}

HANDLE RemovePropW(HWND Wnd, const WideChar* Name) {
  if (!Name) return nullptr;
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) return nullptr;
  auto it = w->Props.find(PropKey(Name));
  if (it == w->Props.end()) return nullptr;
  HANDLE h = it->second;
  w->Props.erase(it);
  return h;
}

ATOM GlobalAddAtomW(const WideChar* Name) {
  if (!Name || !*Name) return 0;
  if (reinterpret_cast<uintptr_t>(Name) < 0xC000) return static_cast<ATOM>(reinterpret_cast<uintptr_t>(Name));
  TWmGuard g(WmLock());
  auto& a = Atoms();
  WideString key = WideUpperCase(Name);
  auto it = a.ByName.find(key);
  if (it != a.ByName.end()) {
    ++it->second.second;
    return it->second.first;
  }
  if (a.Next == 0) {
    SetLastError(ERROR_NOT_ENOUGH_QUOTA);
    return 0;
  }
  ATOM id = a.Next++;
  a.ByName[key] = {id, 1};
  a.Names[id] = Name;
  return id;
}

ATOM GlobalFindAtomW(const WideChar* Name) {
  if (!Name) return 0;
  TWmGuard g(WmLock());
  auto& a = Atoms();
  auto it = a.ByName.find(WideUpperCase(Name));
  return it == a.ByName.end() ? 0 : it->second.first;
}

ATOM GlobalDeleteAtom(ATOM Atom) {
  TWmGuard g(WmLock());
  auto& a = Atoms();
  auto n = a.Names.find(Atom);
  if (n == a.Names.end()) return 0;
  auto it = a.ByName.find(WideUpperCase(n->second));
  if (--it->second.second <= 0) {
    a.ByName.erase(it);
    a.Names.erase(n);
  }
  return 0;
}

UINT GlobalGetAtomNameW(ATOM Atom, WideChar* Buffer, int Size) {
  TWmGuard g(WmLock());
  auto& a = Atoms();
  auto n = a.Names.find(Atom);
  if (n == a.Names.end() || !Buffer || Size <= 0) return 0;
  size_t len = std::min(n->second.size(), static_cast<size_t>(Size - 1));
  std::copy_n(n->second.data(), len, Buffer);
  Buffer[len] = 0;
  return static_cast<UINT>(len);
}

// ---- layered windows --------------------------------------------------------------------

BOOL SetLayeredWindowAttributes(HWND Wnd, COLORREF Key, BYTE Alpha, DWORD Flags) {
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w || !(w->ExStyle & WS_EX_LAYERED)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    w->LayeredSet = true;
    w->Key = Key;
    w->Alpha = Alpha;
    w->LayeredFlags = Flags;
  }
  Driver()->WindowsChanged();
  return TRUE;
}

BOOL GetLayeredWindowAttributes(HWND Wnd, COLORREF* Key, BYTE* Alpha, DWORD* Flags) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w || !(w->ExStyle & WS_EX_LAYERED) || !w->LayeredSet) return FALSE;
  if (Key) *Key = w->Key;
  if (Alpha) *Alpha = w->Alpha;
  if (Flags) *Flags = w->LayeredFlags;
  return TRUE;
}

long DwmSetWindowAttribute(HWND, DWORD, const void*, DWORD) { return 0; }

// ---- the reported system ------------------------------------------------------------------

BOOL GetVersionExW(OSVERSIONINFOW* Info) {
  if (!Info) return FALSE;
  TSystemVersion v = SystemVersion();
  Info->dwMajorVersion = v.Major;
  Info->dwMinorVersion = v.Minor;
  Info->dwBuildNumber = v.Build;
  Info->dwPlatformId = v.Platform;
  const char16_t sp[] = u"Service Pack 1";
  std::copy(std::begin(sp), std::end(sp), Info->szCSDVersion);
  return TRUE;
}

BOOL IsThemeActive() { return SystemVersion().Themes; }
BOOL IsAppThemed() { return SystemVersion().Themes; }

BOOL GetWindowPlacement(HWND Wnd, WINDOWPLACEMENT* Placement) {
  if (!Placement) return FALSE;
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) return FALSE;
  Placement->flags = 0;
  Placement->showCmd = !(w->Style & WS_VISIBLE) ? SW_HIDE
                       : (w->Style & WS_MINIMIZE) ? SW_SHOWMINIMIZED
                       : (w->Style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                                  : SW_SHOWNORMAL;
  Placement->ptMinPosition = POINT{-1, -1};
  Placement->ptMaxPosition = POINT{-1, -1};
  Placement->rcNormalPosition = (w->Style & (WS_MINIMIZE | WS_MAXIMIZE)) ? w->Restore : w->Window;
  return TRUE;
}

BOOL SetWindowPlacement(HWND Wnd, const WINDOWPLACEMENT* Placement) {
  if (!Placement || !IsWindow(Wnd)) return FALSE;
  const RECT& r = Placement->rcNormalPosition;
  if (IsIconic(Wnd) || IsZoomed(Wnd)) {
    TWmGuard g(WmLock());
    if (TWin* w = Win(Wnd)) w->Restore = r;
  } else {
    SetWindowPos(Wnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  ShowWindow(Wnd, static_cast<int>(Placement->showCmd));
  return TRUE;
}
