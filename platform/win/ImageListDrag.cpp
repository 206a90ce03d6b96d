// The drag image: one picture of the process in a layered top-level window
// that the pointer passes through, moved so that its hot spot sits on the
// dragging point.
#include <algorithm>
#include <mutex>

#include "platform/win/ImageList.h"
#include "platform/win/User.h"

namespace {

const WideChar kDragImageClass[] = u"FotDragImage";
// Drag images are drawn slightly see-through; the key colour keeps the
// picture's transparent parts out.
constexpr BYTE kDragImageAlpha = 0xC0;
// WM_PAINT fills the window with this colour and the layered attributes cut it out, so a picture
// pixel of exactly this colour vanishes too.
constexpr COLORREF kKey = RGB(255, 0, 255);

// A non-null List marks a drag in progress; the calls below test it first. List and Window are set
// together in BeginDrag and cleared together in EndDrag.
struct TDrag {
  HIMAGELIST List = nullptr;  // our copy of the picture
  POINT Hotspot;
  POINT Pos;                  // the dragging point, relative to Lock's corner
  HWND Lock = nullptr;
  HWND Window = nullptr;
  bool Shown = false;
};

// Recursive because ShowWindow, UpdateWindow and the like run under the lock and can call
// DragWindowProc on the same thread, whose WM_PAINT takes it again.
std::recursive_mutex& DragLock() {
  static std::recursive_mutex M;
  return M;
}
TDrag& Drag() {
  static TDrag D;
  return D;
}
using TGuard = std::lock_guard<std::recursive_mutex>;

LRESULT DragWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  switch (Msg) {
    case WM_NCHITTEST:
      // Lets hit testing go on to the window below the picture.
      return HTTRANSPARENT;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_ERASEBKGND:
      // Claims the erasing as done, since WM_PAINT fills the whole client area.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Wnd, &ps);
      RECT r;
      GetClientRect(Wnd, &r);
      HBRUSH b = CreateSolidBrush(kKey);
      FillRect(dc, &r, b);
      DeleteObject(b);
      {
        // Keeps ImageList_SetDragCursorImage from destroying the list while it is being drawn.
        TGuard g(DragLock());
        if (Drag().List) ImageList_Draw(Drag().List, 0, dc, 0, 0, ILD_TRANSPARENT);
      }
      EndPaint(Wnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

POINT Origin(HWND Lock) {
  RECT r{};
  if (Lock && GetWindowRect(Lock, &r)) return POINT{r.left, r.top};
  return POINT{0, 0};
}

// Places and sizes the window over the current picture.
void Place(TDrag& D) {
  if (!D.Window || !D.List) return;
  int cx = 0, cy = 0;
  ImageList_GetIconSize(D.List, &cx, &cy);
  POINT o = Origin(D.Lock);
  // With Lock's corner at (100, 50), the point at (20, 30) and the hot spot at (8, 8), the
  // window's corner lands on (112, 72).
  SetWindowPos(D.Window, HWND_TOPMOST, o.x + D.Pos.x - D.Hotspot.x, o.y + D.Pos.y - D.Hotspot.y, cx, cy,
               SWP_NOACTIVATE);
}

void Show(TDrag& D, bool On) {
  if (!D.Window) return;
  D.Shown = On;
  if (On) {
    ShowWindow(D.Window, SW_SHOWNOACTIVATE);
    UpdateWindow(D.Window);
  } else {
    ShowWindow(D.Window, SW_HIDE);
  }
}

}  // namespace

BOOL ImageList_BeginDrag(HIMAGELIST Track, int Index, int DxHotspot, int DyHotspot) {
  TGuard g(DragLock());
  TDrag& d = Drag();
  if (d.List) return FALSE;
  // Merging the picture with itself at offset 0 yields a one-picture list of our own, so Track may
  // change or go during the drag.
  HIMAGELIST copy = ImageList_Merge(Track, Index, Track, Index, 0, 0);
  if (!copy) return FALSE;
  WNDCLASSW wc;
  // The class is registered by the first drag and found again by later ones.
  if (!GetClassInfoW(nullptr, kDragImageClass, &wc)) {
    wc = WNDCLASSW();
    wc.lpfnWndProc = &DragWindowProc;
    wc.lpszClassName = kDragImageClass;
    RegisterClassW(&wc);
  }
  int cx = 0, cy = 0;
  ImageList_GetIconSize(copy, &cx, &cy);
  // Created without WS_VISIBLE; DragEnter or DragShowNolock shows it.
  HWND w = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE,
                           kDragImageClass, u"", WS_POPUP, 0, 0, cx, cy, nullptr, nullptr, nullptr, nullptr);
  if (!w) {
    ImageList_Destroy(copy);
    return FALSE;
  }
  SetLayeredWindowAttributes(w, kKey, kDragImageAlpha, LWA_COLORKEY | LWA_ALPHA);
  d = TDrag();
  d.List = copy;
  d.Window = w;
  d.Hotspot = POINT{DxHotspot, DyHotspot};
  return TRUE;
}

BOOL ImageList_DragEnter(HWND Lock, int X, int Y) {
  TGuard g(DragLock());
  TDrag& d = Drag();
  if (!d.List) return FALSE;
  d.Lock = Lock;
  d.Pos = POINT{X, Y};
  // Placed before it is shown, so it does not flash at its old position.
  Place(d);
  Show(d, true);
  return TRUE;
}

BOOL ImageList_DragMove(int X, int Y) {
  TGuard g(DragLock());
  TDrag& d = Drag();
  if (!d.List) return FALSE;
  d.Pos = POINT{X, Y};
  Place(d);
  return TRUE;
}

BOOL ImageList_DragLeave(HWND Lock) {
  TGuard g(DragLock());
  TDrag& d = Drag();
  if (!d.List) return FALSE;
  Show(d, false);
  d.Lock = Lock;
  return TRUE;
}

BOOL ImageList_DragShowNolock(BOOL Show_) {
  TGuard g(DragLock());
  TDrag& d = Drag();
  if (!d.List) return FALSE;
  if ((Show_ != FALSE) != d.Shown) Show(d, Show_ != FALSE);
  return TRUE;
}

// The state is taken and cleared under the lock, and the window is destroyed after it is released.
// A message sent during the destruction then finds no drag, and a second call does nothing.
void ImageList_EndDrag() {
  HWND w;
  HIMAGELIST l;
  {
    TGuard g(DragLock());
    TDrag& d = Drag();
    w = d.Window;
    l = d.List;
    d = TDrag();
  }
  if (w) DestroyWindow(w);
  if (l) ImageList_Destroy(l);
}

BOOL ImageList_SetDragCursorImage(HIMAGELIST Cursor, int Index, int DxHotspot, int DyHotspot) {
  TGuard g(DragLock());
  TDrag& d = Drag();
  if (!d.List) return FALSE;
  // The cursor picture goes where its hot spot meets the drag image's.
  int dx = d.Hotspot.x - DxHotspot, dy = d.Hotspot.y - DyHotspot;
  // The old list goes only after the merge succeeded, so a failure leaves the drag as it was.
  // Example: hot spot (4, 4) and cursor hot spot (10, 2) give dx = -6, dy = 2; the canvas grows 6
  // to the left and the hot spot becomes (10, 4).
  HIMAGELIST merged = ImageList_Merge(d.List, 0, Cursor, Index, dx, dy);
  if (!merged) return FALSE;
  ImageList_Destroy(d.List);
  d.List = merged;
  // The canvas grew to the left or up when the cursor stuck out there.
  d.Hotspot = POINT{d.Hotspot.x - std::min(0, dx), d.Hotspot.y - std::min(0, dy)};
  // Both the size and the hot spot may have changed, so the window is moved even though the
  // pointer stood still.
  Place(d);
  if (d.Window) InvalidateRect(d.Window, nullptr, TRUE);
  return TRUE;
}

// The list still belongs to the drag: EndDrag destroys it and SetDragCursorImage replaces it, so
// callers must neither keep nor destroy it.
HIMAGELIST ImageList_GetDragImage(POINT* Pt, POINT* Hotspot) {
  TGuard g(DragLock());
  TDrag& d = Drag();
  if (!d.List) return nullptr;
  if (Pt) *Pt = d.Pos;
  if (Hotspot) *Hotspot = d.Hotspot;
  return d.List;
}

namespace fotwin {
HWND DragImageWindow() {
  TGuard g(DragLock());
  return Drag().Window;
}
}  // namespace fotwin
