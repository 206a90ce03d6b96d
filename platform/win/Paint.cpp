// Painting: update regions, WM_NCPAINT, WM_ERASEBKGND and WM_PAINT, window
// DCs over the top-level surfaces, scrolling, layered windows and the screen
// composition the drivers show.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/win/WmInternal.h"
#include "platform/win/drivers/Driver.h"

namespace fotwin {

namespace {

// Leaf lock: taken under the kernel lock by the queue's paint check.
std::mutex& PendingLock() {
  // Allocated once and not deleted, so the lock outlives static destruction and threads that still
  // run at exit can use it.
  static std::mutex* m = new std::mutex;
  return *m;
}
// Ids of threads that may have something to paint. An entry is a hint: it can outlast the work,
// and NextPaint takes it out after an unfiltered search finds nothing.
std::set<DWORD>& Pending() {
  static auto* s = new std::set<DWORD>;
  return *s;
}

struct TDCInfo {
  HWND Wnd = nullptr;
  bool Window = false;
};
// Which window a DC was made for. MakeDC adds entries; ReleaseDC and PaintWindowDestroyed remove
// them. SurfaceResize uses the table to find the DCs that still point at a surface about to be
// replaced.
std::map<HDC, TDCInfo>& DCs() {
  static auto* m = new std::map<HDC, TDCInfo>;
  return *m;
}

HRGN RectRgn(const RECT& R) { return CreateRectRgn(R.left, R.top, R.right, R.bottom); }

// Window rectangle and client rectangle of W in window coordinates.
RECT ClientInWindow(const TWin& W) {
  // Both rectangles share one coordinate space, so subtracting the window's corner is enough: a
  // window at (100,100) with its client corner at (104,130) gives a client rectangle that starts
  // at (4,30).
  RECT c = W.Client;
  OffsetRect(&c, -W.Window.left, -W.Window.top);
  return c;
}

RECT WholeWindow(const TWin& W) { return RECT{0, 0, W.Window.right - W.Window.left, W.Window.bottom - W.Window.top}; }

// A null region counts as empty, so callers can pass Update or NcUpdate without testing whether
// one was created.
bool RgnEmpty(HRGN R) {
  RECT b;
  return !R || GetRgnBox(R, &b) == NULLREGION;
}

// Origin of W on its root surface.
POINT OnRoot(const TWin& W, bool Client) {
  // The root is used without a test, so W must still be linked to a live root and WmLock must be
  // held. A window at (130,90) under a root at (100,50) gives (30,40).
  TWin* root = Win(RootOf(W.Handle));
  const RECT& r = Client ? W.Client : W.Window;
  return POINT{r.left - root->Window.left, r.top - root->Window.top};
}

// Visits the parent first, then its children from the last to the first, which is bottom to top
// since Children starts with the topmost. The list is copied after F has run, so changes to it
// during the recursion do not upset the iteration.
void WalkTree(HWND Wnd, const std::function<void(TWin&)>& F) {
  TWin* w = Win(Wnd);
  if (!w) return;
  F(*w);
  std::vector<HWND> kids = w->Children;
  for (auto it = kids.rbegin(); it != kids.rend(); ++it) WalkTree(*it, F);
}

}  // namespace

// The entry is in the set before KernelChanged runs, so a thread that wakes and asks
// PaintPendingLeaf sees it. The leaf lock is released first because it ranks below the kernel
// lock; holding it here could turn that order round.
void MarkPaintPending(DWORD Thread) {
  {
    std::lock_guard<std::mutex> g(PendingLock());
    Pending().insert(Thread);
  }
  KernelChanged();
}

// Takes the leaf lock and nothing else, which is what lets it run under the kernel lock. True
// means that NextPaint is worth calling, not that it will find a window.
bool PaintPendingLeaf(DWORD Thread) {
  std::lock_guard<std::mutex> g(PendingLock());
  return Pending().count(Thread) != 0;
}

namespace {

// A pending frame is reason enough for WM_PAINT, even with no update region: BeginPaint sees
// NcPaint and has EraseNow send WM_NCPAINT. A hidden window keeps its flags but does not ask for
// painting.
bool NeedsPaint(const TWin& W) {
  return (W.Style & WS_VISIBLE) && (W.InternalPaint || !RgnEmpty(W.Update) || W.NcPaint);
}

// Searches depth first, so a parent is painted before its children. A hidden window cuts off its
// whole subtree, while a window of another thread is just passed over and its children are still
// searched. Filter matches that one window, not its descendants.
HWND FindPaint(HWND Wnd, DWORD Thread, HWND Filter) {
  TWin* w = Win(Wnd);
  if (!w || !(w->Style & WS_VISIBLE)) return nullptr;
  if (w->Thread == Thread && NeedsPaint(*w) && (!Filter || Filter == Wnd)) return Wnd;
  for (HWND c : w->Children)
    if (HWND h = FindPaint(c, Thread, Filter)) return h;
  return nullptr;
}

}  // namespace

// Makes up a WM_PAINT instead of taking one from a queue. Nothing is cleared here, so the same
// window is found again on the next call until BeginPaint or a validation removes its reasons to
// paint.
bool NextPaint(HWND Filter, UINT First, UINT Last, MSG* Msg) {
  // First and Last both 0 mean no message filter. Otherwise WM_PAINT (0x0F) must lie in the range;
  // a keyboard range of 0x100 to 0x109 therefore gives no paint message.
  if (!(First == 0 && Last == 0) && (WM_PAINT < First || WM_PAINT > Last)) return false;
  // A window filter of -1 asks for messages posted to the thread itself, and WM_PAINT belongs to a
  // window.
  if (Filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return false;
  DWORD thread = GetCurrentThreadId();
  HWND found = nullptr;
  {
    TWmGuard g(WmLock());
    for (HWND h : TopLevels())
      if ((found = FindPaint(h, thread, Filter))) break;
  }
  if (!found) {
    // Without a filter the search covered the thread's windows, so its hint can go. A filtered
    // search may have passed over other windows that still need painting, so there the hint must
    // stay.
    if (!Filter) {
      std::lock_guard<std::mutex> g(PendingLock());
      Pending().erase(thread);
    }
    return false;
  }
  *Msg = MSG();
  Msg->hwnd = found;
  Msg->message = WM_PAINT;
  Msg->time = GetTickCount();
  return true;
}

// Gives a top-level window its surface; child windows have none and draw on their root's. A second
// call finds the surface and does nothing.
void PaintWindowCreated(TWin& W) {
  if (W.Parent || W.Surface) return;
  // A window of no width or height still gets a 1 by 1 surface, so the bitmap size is at least one
  // pixel each way.
  W.SurfaceW = std::max<int>(W.Window.right - W.Window.left, 1);
  W.SurfaceH = std::max<int>(W.Window.bottom - W.Window.top, 1);
  W.Surface = fotgdi::CreateSurfaceBitmap(W.SurfaceW, W.SurfaceH);
}

void PaintWindowDestroyed(TWin& W) {
  if (W.Surface) DeleteObject(W.Surface);
  if (W.Update) DeleteObject(W.Update);
  if (W.Region) DeleteObject(W.Region);
  if (W.PerPixel) DeleteObject(W.PerPixel);
  if (W.NcUpdate) DeleteObject(W.NcUpdate);
  W.NcUpdate = nullptr;
  W.Surface = nullptr;
  W.Update = nullptr;
  W.Region = nullptr;
  W.PerPixel = nullptr;
  // DCs still held for this window are forgotten, not deleted. A later ReleaseDC still deletes
  // such a DC, but finds no owner and so reports nothing to the driver.
  for (auto it = DCs().begin(); it != DCs().end();)
    it = it->second.Wnd == W.Handle ? DCs().erase(it) : std::next(it);
}

// Replaces the surface of a top-level window after a size change and carries over the pixels that
// fit. It does nothing for children or when the size is the same.
void SurfaceResize(HWND Root) {
  TWmGuard g(WmLock());
  TWin* w = Win(Root);
  if (!w || w->Parent) return;
  int nw = std::max<int>(w->Window.right - w->Window.left, 1);
  int nh = std::max<int>(w->Window.bottom - w->Window.top, 1);
  if (w->Surface && nw == w->SurfaceW && nh == w->SurfaceH) return;
  HBITMAP s = fotgdi::CreateSurfaceBitmap(nw, nh);
  // On failure the old surface stays in place with its old SurfaceW and SurfaceH, so a later call
  // tries again.
  if (!s) return;
  fotgdi::TPixels a, b;
  if (w->Surface && fotgdi::GetBitmapPixels(w->Surface, a) && fotgdi::GetBitmapPixels(s, b)) {
    // Just the common top left part is kept: going from 300x200 to 400x150 copies 300 columns of
    // 150 rows. Copying goes row by row because the two strides differ, at 4 bytes a pixel.
    int rows = std::min(a.Height, b.Height), cols = std::min(a.Width, b.Width);
    for (int y = 0; y < rows; ++y) std::memcpy(b.Top + y * b.Stride, a.Top + y * a.Stride, cols * 4);
  }
  // DCs handed out keep drawing on the old surface until released.
  for (auto& [dc, info] : DCs())
    if (RootOf(info.Wnd) == Root) {
      POINT org;
      // The DC keeps its origin and gets an empty area, so the origin has to be read back before
      // it can be passed in again.
      fotgdi::DCSurface(dc, &org);
      HRGN none = CreateRectRgn(0, 0, 0, 0);
      fotgdi::SetSurfaceDCArea(dc, org, none);
      DeleteObject(none);
    }
  if (w->Surface) DeleteObject(w->Surface);
  w->Surface = s;
  w->SurfaceW = nw;
  w->SurfaceH = nh;
}

// Builds the part of a window that may be drawn, in root surface coordinates; the caller deletes
// the result. It starts with the window or client rectangle, then cuts away children, higher
// siblings and whatever lies outside the ancestors. A missing window gives an empty region, not
// null.
HRGN VisibleRegion(HWND Wnd, bool Client, bool ClipChildren, bool ClipSiblings) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) return CreateRectRgn(0, 0, 0, 0);
  TWin* root = Win(RootOf(Wnd));
  int ox = root->Window.left, oy = root->Window.top;
  RECT area = Client ? w->Client : w->Window;
  OffsetRect(&area, -ox, -oy);
  HRGN r = RectRgn(area);
  // A window's Region is kept in window coordinates, so a copy is shifted to the root's before it
  // is combined. The stored region must not be moved itself.
  if (w->Region) {
    HRGN wr = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(wr, w->Region, nullptr, RGN_COPY);
    OffsetRgn(wr, w->Window.left - ox, w->Window.top - oy);
    CombineRgn(r, r, wr, RGN_AND);
    DeleteObject(wr);
  }
  // Takes another window's shape out of the result. A hidden window covers nothing, and one with a
  // Region covers just the part inside it, so what is drawn beneath shows round its edges.
  auto subtract = [&](const TWin& o) {
    if (!(o.Style & WS_VISIBLE)) return;
    RECT b = o.Window;
    OffsetRect(&b, -ox, -oy);
    HRGN s = RectRgn(b);
    if (o.Region) {
      HRGN wr = CreateRectRgn(0, 0, 0, 0);
      CombineRgn(wr, o.Region, nullptr, RGN_COPY);
      OffsetRgn(wr, o.Window.left - ox, o.Window.top - oy);
      CombineRgn(s, s, wr, RGN_AND);
      DeleteObject(wr);
    }
    CombineRgn(r, r, s, RGN_DIFF);
    DeleteObject(s);
  };
  if (ClipChildren)
    for (HWND c : w->Children)
      if (TWin* cw = Win(c)) subtract(*cw);
  // Ancestors clip; siblings above clip where asked.
  TWin* cur = w;
  bool clipSib = ClipSiblings;
  // Walks up to the root. Other top-level windows are not subtracted, since each top-level window
  // has a surface of its own and ComposeScreen stacks them.
  while (cur->Parent) {
    TWin* p = Win(cur->Parent);
    if (!p) break;
    if (clipSib)
      for (HWND s : p->Children) {
        // Children runs from top to bottom, so the siblings before cur lie above it and those
        // after it cover nothing of it.
        if (s == cur->Handle) break;
        if (TWin* sw = Win(s)) subtract(*sw);
      }
    // At each level the result is held to the parent's client area, so a child cannot draw on a
    // parent's frame.
    RECT pc = p->Client;
    OffsetRect(&pc, -ox, -oy);
    HRGN pr = RectRgn(pc);
    CombineRgn(r, r, pr, RGN_AND);
    DeleteObject(pr);
    if (p->Region) {
      HRGN wr = CreateRectRgn(0, 0, 0, 0);
      CombineRgn(wr, p->Region, nullptr, RGN_COPY);
      OffsetRgn(wr, p->Window.left - ox, p->Window.top - oy);
      CombineRgn(r, r, wr, RGN_AND);
      DeleteObject(wr);
    }
    // The caller's wish counts for the window itself. From here up, each ancestor's own
    // WS_CLIPSIBLINGS decides whether its higher siblings are cut out.
    clipSib = (p->Style & WS_CLIPSIBLINGS) != 0;
    cur = p;
  }
  return r;
}

// Adds to what must be repainted. Rgn is in window coordinates and stays the caller's; null means
// the whole window with its frame. The area is split at the client edge: the outer part goes to
// NcUpdate if Frame is set, the inner part to Update. Windows that are hidden, or under a hidden
// ancestor, or have Redraw off are left alone.
void InvalidateWin(HWND Wnd, HRGN Rgn, bool Erase, bool Frame, bool Children) {
  std::set<DWORD> threads;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w || !IsVisibleChain(Wnd) || !w->Redraw) return;
    HRGN add = Rgn ? CreateRectRgn(0, 0, 0, 0) : RectRgn(WholeWindow(*w));
    if (Rgn) CombineRgn(add, Rgn, nullptr, RGN_COPY);
    HRGN client = RectRgn(ClientInWindow(*w));
    HRGN nc = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(nc, add, client, RGN_DIFF);
    if (Frame && !RgnEmpty(nc)) {
      w->NcPaint = true;
      if (!Rgn) {
        // NcWhole overrides a partial NcUpdate: EraseNow then sends WM_NCPAINT with 1 instead of a
        // region.
        w->NcWhole = true;
      } else {
        if (!w->NcUpdate) w->NcUpdate = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(w->NcUpdate, w->NcUpdate, nc, RGN_OR);
      }
    }
    CombineRgn(add, add, client, RGN_AND);
    if (!RgnEmpty(add)) {
      if (!w->Update) w->Update = CreateRectRgn(0, 0, 0, 0);
      CombineRgn(w->Update, w->Update, add, RGN_OR);
      // The flag is just raised here. An invalidation without Erase leaves an earlier request to
      // erase standing, and the request then covers the joined region.
      if (Erase) w->Erase = true;
    }
    // The thread is marked even if nothing was added; NextPaint drops the hint when it finds no
    // work.
    threads.insert(w->Thread);
    if (Children) {
      HRGN whole = Rgn ? CreateRectRgn(0, 0, 0, 0) : nullptr;
      if (Rgn) CombineRgn(whole, Rgn, nullptr, RGN_COPY);
      for (HWND c : std::vector<HWND>(w->Children)) {
        TWin* cw = Win(c);
        if (!cw || !(cw->Style & WS_VISIBLE)) continue;
        if (!whole) {
          // The recursion enters WmLock again while it is held, as do MakeDC and VisibleRegion, so
          // the lock must let its owner in repeatedly. Children get their frame invalidated
          // whatever Frame says, because the parent's area includes their frames.
          InvalidateWin(c, nullptr, Erase, true, true);
          continue;
        }
        HRGN part = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(part, whole, nullptr, RGN_COPY);
        // From the parent's window coordinates to the child's: with the parent at x 100 and the
        // child at x 130, the region moves by -30. Children that the shifted region does not touch
        // are skipped.
        OffsetRgn(part, w->Window.left - cw->Window.left, w->Window.top - cw->Window.top);
        HRGN box = RectRgn(WholeWindow(*cw));
        if (CombineRgn(part, part, box, RGN_AND) != NULLREGION) InvalidateWin(c, part, Erase, true, true);
        DeleteObject(box);
        DeleteObject(part);
      }
      if (whole) DeleteObject(whole);
    }
    DeleteObject(add);
    DeleteObject(client);
    DeleteObject(nc);
  }
  for (DWORD t : threads) MarkPaintPending(t);
}

namespace {

// Takes an area, in window coordinates, out of Update. Null drops the whole update region along
// with InternalPaint and Erase, but leaves a pending frame; a region leaves InternalPaint as it
// was.
void ValidateWin(HWND Wnd, HRGN Rgn) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) return;
  if (!Rgn) {
    if (w->Update) DeleteObject(w->Update);
    w->Update = nullptr;
    w->InternalPaint = false;
    w->Erase = false;
    return;
  }
  if (w->Update) CombineRgn(w->Update, w->Update, Rgn, RGN_DIFF);
  // With nothing left to paint, a remaining erase flag would apply to the next invalidation, even
  // one that did not ask for erasing.
  if (RgnEmpty(w->Update)) w->Erase = false;
}

// Client coordinates to window coordinates of Wnd (a new region).
HRGN ClientToWindowRgn(HWND Wnd, const RECT* R, HRGN Rgn) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) return nullptr;
  // Rgn takes precedence over R, and with neither the result is the whole client area. With the
  // client corner at (4,30), the rectangle (0,0,10,10) becomes (4,30,14,40). Null is returned for
  // a missing window, which callers report as failure.
  RECT c = ClientInWindow(*w);
  HRGN out;
  if (Rgn) {
    out = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(out, Rgn, nullptr, RGN_COPY);
    OffsetRgn(out, c.left, c.top);
  } else if (R) {
    RECT r = *R;
    OffsetRect(&r, c.left, c.top);
    out = RectRgn(r);
  } else {
    out = RectRgn(c);
  }
  return out;
}

// A DC over Wnd's part of its root surface.  Clip: extra clip in root
// coordinates (taken over), Mode RGN_AND or RGN_DIFF.
HDC MakeDC(HWND Wnd, bool WindowArea, bool ClipChildren, bool ClipSiblings, HRGN Clip, int Mode) {
  TWmGuard g(WmLock());
  TWin* w = Win(Wnd);
  if (!w) return nullptr;
  TWin* root = Win(RootOf(Wnd));
  if (!root || !root->Surface) return nullptr;
  // In VisibleRegion the flag means client area, here it means window area, hence the negation.
  // OnRoot below needs the same one, or origin and clip would disagree.
  HRGN vis = VisibleRegion(Wnd, !WindowArea, ClipChildren, ClipSiblings);
  if (Clip) {
    CombineRgn(vis, vis, Clip, Mode);
    DeleteObject(Clip);
  }
  HDC dc = fotgdi::CreateSurfaceDC(root->Surface, OnRoot(*w, !WindowArea), vis);
  DeleteObject(vis);
  if (dc) DCs()[dc] = TDCInfo{Wnd, WindowArea};
  return dc;
}

// Works on a copy, so the caller's region keeps its screen coordinates and its owner.
HRGN ScreenRgnToRoot(HWND Wnd, HRGN Rgn) {
  HRGN out = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(out, Rgn, nullptr, RGN_COPY);
  RECT rr;
  GetWindowRect(RootOf(Wnd), &rr);
  OffsetRgn(out, -rr.left, -rr.top);
  return out;
}

}  // namespace

// Sends the pending WM_NCPAINT and WM_ERASEBKGND now. Handlers can destroy or change windows, so
// just handles are collected up front, each is looked up again after a message, and WmLock is not
// held by this function while one is sent.
void EraseNow(HWND Wnd, bool Children) {
  std::vector<HWND> order;
  {
    TWmGuard g(WmLock());
    if (Children) {
      WalkTree(Wnd, [&](TWin& w) { order.push_back(w.Handle); });
    } else {
      order.push_back(Wnd);
    }
  }
  for (HWND h : order) {
    bool nc = false, erase = false;
    HRGN ncRgn = nullptr;
    {
      TWmGuard g(WmLock());
      TWin* w = Win(h);
      if (!w || !IsVisibleChain(h)) continue;
      nc = w->NcPaint;
      erase = w->Erase && !RgnEmpty(w->Update);
      // The frame state is taken and cleared before the message goes out, so an invalidation made
      // by the handler is kept for the next round instead of being wiped.
      w->NcPaint = false;
      if (nc && !w->NcWhole && w->NcUpdate) {
        // The part to paint in screen coordinates; 1 stands for the whole window.
        ncRgn = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(ncRgn, w->NcUpdate, nullptr, RGN_COPY);
        OffsetRgn(ncRgn, w->Window.left, w->Window.top);
      }
      w->NcWhole = false;
      if (w->NcUpdate) DeleteObject(w->NcUpdate);
      w->NcUpdate = nullptr;
    }
    if (nc) {
      SendMessageW(h, WM_NCPAINT, ncRgn ? reinterpret_cast<WPARAM>(ncRgn) : 1, 0);
      if (ncRgn) DeleteObject(ncRgn);
    }
    if (erase) {
      HRGN clip;
      bool clipChildren;
      {
        TWmGuard g(WmLock());
        TWin* w = Win(h);
        // The WM_NCPAINT handler may have destroyed or validated the window since erase was worked
        // out.
        if (!w || !w->Update) continue;
        clip = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(clip, w->Update, nullptr, RGN_COPY);
        // Update is in window coordinates, while MakeDC expects its clip in root coordinates and
        // takes it over.
        OffsetRgn(clip, w->Window.left - Win(RootOf(h))->Window.left, w->Window.top - Win(RootOf(h))->Window.top);
        clipChildren = (w->Style & WS_CLIPCHILDREN) != 0;
      }
      HDC dc = MakeDC(h, false, clipChildren, true, clip, RGN_AND);
      // The caret is taken off while the background is redrawn under it.
      BOOL caret = HideCaret(h);
      LRESULT done = dc ? SendMessageW(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) : 0;
      if (dc) ReleaseDC(h, dc);
      if (caret) ShowCaret(h);
      TWmGuard g(WmLock());
      if (TWin* w = Win(h)) {
        // The request is spent whatever the handler answered. Update itself stays, so WM_PAINT
        // still follows for the same area.
        w->Erase = false;
        w->InPaint = done == 0;  // unerased: BeginPaint reports fErase
      }
    }
  }
}

}  // namespace fotwin

using namespace fotwin;

BOOL InvalidateRect(HWND Wnd, const RECT* R, BOOL Erase) {
  if (!Wnd) return FALSE;
  HRGN r = ClientToWindowRgn(Wnd, R, nullptr);
  if (!r) return FALSE;
  // Without WS_CLIPCHILDREN the parent's painting runs over its children, so they must be painted
  // again as well. With the style they are clipped out and keep their pixels.
  bool clipChildren = (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CLIPCHILDREN) != 0;
  InvalidateWin(Wnd, r, Erase, false, !clipChildren);
  DeleteObject(r);
  return TRUE;
}

BOOL InvalidateRgn(HWND Wnd, HRGN Rgn, BOOL Erase) {
  HRGN r = ClientToWindowRgn(Wnd, nullptr, Rgn);
  if (!r) return FALSE;
  bool clipChildren = (GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CLIPCHILDREN) != 0;
  InvalidateWin(Wnd, r, Erase, false, !clipChildren);
  DeleteObject(r);
  return TRUE;
}

// Null validates everything, a pending internal paint included, and the result just tells whether
// the window exists. A rectangle limits the effect to that part of the update region.
BOOL ValidateRect(HWND Wnd, const RECT* R) {
  if (!R) {
    ValidateWin(Wnd, nullptr);
    return IsWindow(Wnd);
  }
  HRGN r = ClientToWindowRgn(Wnd, R, nullptr);
  if (!r) return FALSE;
  ValidateWin(Wnd, r);
  DeleteObject(r);
  return TRUE;
}

BOOL ValidateRgn(HWND Wnd, HRGN Rgn) {
  if (!Rgn) return ValidateRect(Wnd, nullptr);
  HRGN r = ClientToWindowRgn(Wnd, nullptr, Rgn);
  if (!r) return FALSE;
  ValidateWin(Wnd, r);
  DeleteObject(r);
  return TRUE;
}

// Copies the update region in client coordinates. The copy is made before EraseNow, whose handlers
// may change Update, so the result describes the state at the call. Erasing waits until the lock
// is released because it sends messages.
int GetUpdateRgn(HWND Wnd, HRGN Rgn, BOOL Erase) {
  int kind;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w || !Rgn) return ERROR_REGION;
    if (!w->Update) {
      SetRectRgn(Rgn, 0, 0, 0, 0);
      return NULLREGION;
    }
    kind = CombineRgn(Rgn, w->Update, nullptr, RGN_COPY);
    RECT c = ClientInWindow(*w);
    OffsetRgn(Rgn, -c.left, -c.top);
  }
  if (Erase) EraseNow(Wnd, false);
  return kind;
}

BOOL GetUpdateRect(HWND Wnd, RECT* R, BOOL Erase) {
  HRGN r = CreateRectRgn(0, 0, 0, 0);
  int kind = GetUpdateRgn(Wnd, r, Erase);
  RECT b{};
  if (kind != ERROR_REGION) GetRgnBox(r, &b);
  DeleteObject(r);
  if (R) *R = b;
  // An empty update region and an error both give FALSE, and the rectangle is then zero.
  return kind == SIMPLEREGION || kind == COMPLEXREGION;
}

// Sends WM_PAINT straight to the windows of the subtree, parents first, without going through
// NextPaint. The order is fixed at the start; windows that a handler destroys are skipped by the
// new lookup.
BOOL UpdateWindow(HWND Wnd) {
  if (!IsWindow(Wnd)) return FALSE;
  std::vector<HWND> order;
  {
    TWmGuard g(WmLock());
    WalkTree(Wnd, [&](TWin& w) { order.push_back(w.Handle); });
  }
  for (HWND h : order) {
    EraseNow(h, false);
    bool need;
    {
      TWmGuard g(WmLock());
      TWin* w = Win(h);
      // NcPaint is not tested here, unlike in NeedsPaint, since EraseNow has just sent the frame
      // message.
      need = w && IsVisibleChain(h) && (w->InternalPaint || !RgnEmpty(w->Update));
    }
    if (need) SendMessageW(h, WM_PAINT, 0, 0);
  }
  return TRUE;
}

BOOL RedrawWindow(HWND Wnd, const RECT* R, HRGN Rgn, UINT Flags) {
  if (!Wnd) Wnd = GetDesktopWindow();
  if (!IsWindow(Wnd)) return FALSE;
  // RDW_ALLCHILDREN wins over RDW_NOCHILDREN. With neither flag, the children are included if the
  // window does not clip them out of its own painting.
  bool children = (Flags & RDW_ALLCHILDREN) ||
                  (!(Flags & RDW_NOCHILDREN) && !(GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_CLIPCHILDREN));
  HRGN r = (R || Rgn) ? ClientToWindowRgn(Wnd, R, Rgn) : nullptr;
  if (Flags & RDW_INVALIDATE) {
    bool frame = (Flags & RDW_FRAME) != 0;
    HRGN whole = r;
    // To InvalidateWin a null region means the window with its frame. Without RDW_FRAME the client
    // area must therefore be spelled out; with it, null is passed on.
    if (!whole && !frame) whole = ClientToWindowRgn(Wnd, nullptr, nullptr);
    InvalidateWin(Wnd, whole, (Flags & RDW_ERASE) != 0, frame, children);
    if (whole && whole != r) DeleteObject(whole);
    if (Flags & RDW_INTERNALPAINT) {
      TWmGuard g(WmLock());
      if (TWin* w = Win(Wnd)) w->InternalPaint = true;
      MarkPaintPending(Win(Wnd)->Thread);
    }
  }
  if (Flags & RDW_VALIDATE) {
    ValidateWin(Wnd, r);
    TWmGuard g(WmLock());
    if (TWin* w = Win(Wnd)) {
      if (Flags & RDW_NOFRAME) {
        w->NcPaint = w->NcWhole = false;
        if (w->NcUpdate) DeleteObject(w->NcUpdate);
        w->NcUpdate = nullptr;
      }
      if (Flags & RDW_NOERASE) w->Erase = false;
      if (Flags & RDW_NOINTERNALPAINT) w->InternalPaint = false;
    }
  }
  if (r) DeleteObject(r);
  // UpdateWindow erases before it paints, so RDW_ERASENOW adds nothing when RDW_UPDATENOW is set.
  // This comes last so that it acts on the flags changed above.
  if (Flags & RDW_UPDATENOW) {
    UpdateWindow(Wnd);
  } else if (Flags & RDW_ERASENOW) {
    EraseNow(Wnd, children);
  }
  return TRUE;
}

// Turns the update region into a clipped DC and clears it. The caret hidden here is shown again by
// EndPaint, so the two calls must be paired.
HDC BeginPaint(HWND Wnd, PAINTSTRUCT* Paint) {
  if (!Paint || !IsWindow(Wnd)) return nullptr;
  HideCaret(Wnd);
  bool nc;
  {
    TWmGuard g(WmLock());
    nc = Win(Wnd)->NcPaint;
  }
  if (nc) EraseNow(Wnd, false);
  // What is left to erase is erased now (WM_ERASEBKGND with the paint DC's clip).
  HRGN update = CreateRectRgn(0, 0, 0, 0);
  bool erase, failed;
  RECT c;
  bool clipChildren;
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    if (!w) {
      DeleteObject(update);
      return nullptr;
    }
    if (w->Update) CombineRgn(update, w->Update, nullptr, RGN_COPY);
    erase = w->Erase;
    // EraseNow may already have sent WM_ERASEBKGND; then Erase is off and InPaint tells whether
    // the handler left the background undone.
    failed = w->InPaint;
    w->InPaint = false;
    // Cleared before the caller draws, so whatever is invalidated during painting collects in a
    // new region and leads to another WM_PAINT.
    if (w->Update) DeleteObject(w->Update);
    w->Update = nullptr;
    w->Erase = false;
    w->InternalPaint = false;
    c = ClientInWindow(*w);
    clipChildren = (w->Style & WS_CLIPCHILDREN) != 0;
    TWin* root = Win(RootOf(Wnd));
    OffsetRgn(update, w->Window.left - root->Window.left, w->Window.top - root->Window.top);
  }
  // MakeDC takes over the clip it is given, and update is still needed below for rcPaint, so it
  // gets a copy.
  HRGN clip = CreateRectRgn(0, 0, 0, 0);
  CombineRgn(clip, update, nullptr, RGN_COPY);
  HDC dc = MakeDC(Wnd, false, clipChildren, true, clip, RGN_AND);
  Paint->hdc = dc;
  Paint->fErase = failed;
  if (erase && dc) Paint->fErase = SendMessageW(Wnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
  RECT b{};
  GetRgnBox(update, &b);
  {
    TWmGuard g(WmLock());
    TWin* w = Win(Wnd);
    TWin* root = w ? Win(RootOf(Wnd)) : nullptr;
    // The box is in root coordinates and rcPaint must be in client coordinates: with the root at x
    // 100 and the client area at x 130 it moves by -30.
    if (w && root) OffsetRect(&b, root->Window.left - w->Client.left, root->Window.top - w->Client.top);
  }
  (void)c;
  Paint->rcPaint = b;
  DeleteObject(update);
  return dc;
}

BOOL EndPaint(HWND Wnd, const PAINTSTRUCT* Paint) {
  if (Paint && Paint->hdc) ReleaseDC(Wnd, Paint->hdc);
  ShowCaret(Wnd);
  return TRUE;
}

namespace {

// The screen DC reads what the user sees: the driver's composed screen where
// it can read one (x11), else our own composition of the top-level windows.
// One screen-sized surface is kept and refreshed for each new screen DC.
std::mutex gScreenDCLock;
HBITMAP gScreenBitmap = nullptr;

// Refreshes the shared bitmap before handing out a DC. ComposeScreen takes WmLock while
// gScreenDCLock is held, so a screen DC must not be requested with WmLock held, or two threads
// could block each other.
HDC NewScreenDC() {
  TScreenProfile p = GetScreenProfile();
  if (p.Width <= 0 || p.Height <= 0) return nullptr;
  std::lock_guard<std::mutex> g(gScreenDCLock);
  fotgdi::TPixels px;
  if (!gScreenBitmap || !fotgdi::GetBitmapPixels(gScreenBitmap, px) || px.Width != p.Width ||
      px.Height != p.Height) {
    HBITMAP b = fotgdi::CreateSurfaceBitmap(p.Width, p.Height);
    if (!b) return nullptr;
    // The new surface is installed before the old bitmap is deleted, so the screen surface is not
    // left pointing at a deleted one.
    fotgdi::SetScreenSurface(b);
    if (gScreenBitmap) DeleteObject(gScreenBitmap);
    gScreenBitmap = b;
    if (!fotgdi::GetBitmapPixels(gScreenBitmap, px)) return nullptr;
  }
  // ReadScreen and ComposeScreen get a width but no stride, so the rows must follow one another
  // without padding: 1920 pixels need a stride of exactly 7680.
  if (px.BitsPixel == 32 && px.Stride == static_cast<ptrdiff_t>(px.Width) * 4) {
    uint32_t* bits = reinterpret_cast<uint32_t*>(px.Top);
    if (!Driver()->ReadScreen(bits, 0, 0, px.Width, px.Height)) ComposeScreen(bits, px.Width, px.Height);
  }
  return fotgdi::CreateScreenDC();
}

}  // namespace

HDC GetDC(HWND Wnd) {
  if (!Wnd) return NewScreenDC();
  return GetDCEx(Wnd, nullptr, DCX_USESTYLE);
}

HDC GetWindowDC(HWND Wnd) {
  if (!Wnd) return NewScreenDC();
  return GetDCEx(Wnd, nullptr, DCX_WINDOW | DCX_USESTYLE);
}

// With DCX_INTERSECTRGN or DCX_EXCLUDERGN the function takes over Clip and deletes it. Without
// either flag Clip is ignored and stays the caller's.
HDC GetDCEx(HWND Wnd, HRGN Clip, DWORD Flags) {
  if (!Wnd) {
    if (Clip && (Flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN))) DeleteObject(Clip);
    return NewScreenDC();
  }
  DWORD style = static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE));
  bool window = (Flags & DCX_WINDOW) != 0;
  bool clipChildren = (Flags & DCX_CLIPCHILDREN) != 0;
  bool clipSiblings = (Flags & DCX_CLIPSIBLINGS) != 0;
  if (Flags & DCX_USESTYLE) {
    // A window DC is not clipped by WS_CLIPCHILDREN; for that the caller has to pass
    // DCX_CLIPCHILDREN.
    clipChildren = clipChildren || (!window && (style & WS_CLIPCHILDREN));
    clipSiblings = clipSiblings || (style & WS_CLIPSIBLINGS);
  }
  HRGN extra = nullptr;
  int mode = RGN_AND;
  if (Clip && (Flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN))) {
    // 1 stands for no region, as WM_NCPAINT's whole-window value.
    if (reinterpret_cast<uintptr_t>(Clip) > 1) {
      extra = ScreenRgnToRoot(Wnd, Clip);
      DeleteObject(Clip);
      mode = (Flags & DCX_EXCLUDERGN) ? RGN_DIFF : RGN_AND;
    }
  }
  return MakeDC(Wnd, window, clipChildren, clipSiblings, extra, mode);
}

// Deletes the DC and tells the driver which part of the root surface may have changed. The window
// comes from the DCs table, not from the argument. A DC without an entry, such as a screen DC, is
// deleted without a report.
int ReleaseDC(HWND Wnd, HDC DC) {
  if (!DC) return 0;
  HWND owner = nullptr;
  RECT drawn{};
  {
    TWmGuard g(WmLock());
    auto it = DCs().find(DC);
    if (it != DCs().end()) {
      owner = it->second.Wnd;
      // The bounds are read from the DC, so this must come before DeleteDC. The driver is called
      // later, after the lock is released.
      DCs().erase(it);
      // All the DC can have drawn: the driver reads and compares only that.
      fotgdi::SurfaceDCBounds(DC, drawn);
    }
  }
  DeleteDC(DC);
  if (owner && !IsRectEmpty(&drawn)) {
    HWND root = RootOf(owner);
    if (root) Driver()->SurfaceChanged(root, drawn);
  }
  (void)Wnd;
  return 1;
}

HWND WindowFromDC(HDC DC) {
  TWmGuard g(WmLock());
  auto it = DCs().find(DC);
  return it == DCs().end() ? nullptr : it->second.Wnd;
}

// Moves pixels inside the scroll area, then works out what they left uncovered. Coordinates are
// client ones. For an area 100 high and Dy of -10, rows 10 to 100 are copied to 0 to 90, and rows
// 90 to 100 are exposed.
int ScrollWindowEx(HWND Wnd, int Dx, int Dy, const RECT* Scroll, const RECT* Clip, HRGN Update, RECT* UpdateRect,
                   UINT Flags) {
  RECT client;
  if (!GetClientRect(Wnd, &client)) return ERROR_REGION;
  RECT area = Scroll ? *Scroll : client;
  IntersectRect(&area, &area, &client);
  RECT clip = Clip ? *Clip : client;
  IntersectRect(&clip, &clip, &client);
  // Move the pixels that stay visible (without the caret in them).
  BOOL caret = HideCaret(Wnd);
  HDC dc = GetDCEx(Wnd, nullptr, DCX_USESTYLE);
  if (dc) {
    RECT src = area;
    RECT dst = area;
    OffsetRect(&dst, Dx, Dy);
    RECT keep;
    // A target pixel must lie in the moved area, in the clip and in the original area. Source and
    // target share one DC and may overlap, which BitBlt has to handle.
    IntersectRect(&keep, &dst, &clip);
    IntersectRect(&keep, &keep, &area);
    if (!IsRectEmpty(&keep))
      BitBlt(dc, keep.left, keep.top, keep.right - keep.left, keep.bottom - keep.top, dc, keep.left - Dx,
             keep.top - Dy, SRCCOPY);
    (void)src;
    ReleaseDC(Wnd, dc);
  }
  // What was not covered by moved pixels must be painted.
  HRGN exposed = CreateRectRgnIndirect(&area);
  RECT moved = area;
  OffsetRect(&moved, Dx, Dy);
  HRGN m = CreateRectRgnIndirect(&moved);
  CombineRgn(exposed, exposed, m, RGN_DIFF);
  HRGN c = CreateRectRgnIndirect(&clip);
  int kind = CombineRgn(exposed, exposed, c, RGN_AND);
  DeleteObject(m);
  DeleteObject(c);
  if (Flags & SW_SCROLLCHILDREN) {
    for (HWND ch : ZOrder(Wnd)) {
      RECT wr;
      GetWindowRect(ch, &wr);
      // SetWindowPos places a child relative to its parent's client area, while GetWindowRect
      // gives screen coordinates. SWP_NOREDRAW leaves repainting to the exposed region below.
      POINT p{wr.left, wr.top};
      ScreenToClient(Wnd, &p);
      SetWindowPos(ch, nullptr, p.x + Dx, p.y + Dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW);
    }
  }
  if (caret) ShowCaret(Wnd);
  if (Update) CombineRgn(Update, exposed, nullptr, RGN_COPY);
  if (UpdateRect) GetRgnBox(exposed, UpdateRect);
  if (Flags & SW_INVALIDATE) InvalidateRgn(Wnd, exposed, (Flags & SW_ERASE) ? TRUE : FALSE);
  DeleteObject(exposed);
  return kind;
}

BOOL ScrollWindow(HWND Wnd, int Dx, int Dy, const RECT* Scroll, const RECT* Clip) {
  return ScrollWindowEx(Wnd, Dx, Dy, Scroll, Clip, nullptr, nullptr, SW_INVALIDATE | SW_ERASE) != ERROR_REGION;
}

BOOL LockWindowUpdate(HWND) { return TRUE; }

BOOL UpdateLayeredWindow(HWND Wnd, HDC, POINT* Pos, SIZE* Size, HDC Src, POINT* SrcPos, COLORREF Key,
                         BLENDFUNCTION* Blend, DWORD Flags) {
  if (!(GetWindowLongPtrW(Wnd, GWL_EXSTYLE) & WS_EX_LAYERED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Moving and sizing come first because the picture's size is read from the window rectangle
  // afterwards. A null Pos or Size keeps the present value through the SWP flags.
  if (Pos || Size) {
    RECT wr;
    GetWindowRect(Wnd, &wr);
    SetWindowPos(Wnd, nullptr, Pos ? Pos->x : wr.left, Pos ? Pos->y : wr.top,
                 Size ? Size->cx : wr.right - wr.left, Size ? Size->cy : wr.bottom - wr.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | (Pos ? 0 : SWP_NOMOVE) | (Size ? 0 : SWP_NOSIZE));
  }
  RECT wr;
  GetWindowRect(Wnd, &wr);
  int w = wr.right - wr.left, h = wr.bottom - wr.top;
  HBITMAP copy = nullptr;
  if (Src && w > 0 && h > 0) {
    copy = fotgdi::CreateSurfaceBitmap(w, h);
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, copy);
    BitBlt(mem, 0, 0, w, h, Src, SrcPos ? SrcPos->x : 0, SrcPos ? SrcPos->y : 0, SRCCOPY);
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  {
    TWmGuard g(WmLock());
    TWin* win = Win(Wnd);
    if (!win) return FALSE;
    if (copy) {
      if (win->PerPixel) DeleteObject(win->PerPixel);
      // With ULW_ALPHA the window takes over the copy as its per-pixel picture. Otherwise the
      // field is emptied, and ComposeScreen goes back to the surface.
      win->PerPixel = (Flags & ULW_ALPHA) ? copy : nullptr;
      if (!(Flags & ULW_ALPHA) && win->Surface) {
        // Opaque or colour-keyed pictures become the surface itself.
        HDC mem = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(mem, copy);
        HDC sdc = fotgdi::CreateSurfaceDC(win->Surface, POINT{0, 0}, nullptr);
        BitBlt(sdc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
        DeleteDC(sdc);
        SelectObject(mem, old);
        DeleteDC(mem);
        DeleteObject(copy);
      }
    }
    // Until this is set, ComposeScreen leaves a layered window out altogether.
    win->LayeredSet = true;
    win->Alpha = Blend ? Blend->SourceConstantAlpha : 255;
    win->Key = Key;
    win->LayeredFlags = (Flags & ULW_COLORKEY) ? LWA_COLORKEY : 0;
    if (Blend) win->LayeredFlags |= LWA_ALPHA;
  }
  // New pixels all over, written without a window DC.
  Driver()->SurfaceChanged(Wnd, RECT{0, 0, w, h});
  Driver()->WindowsChanged();
  return TRUE;
}

namespace fotwin {

// Draws the desktop colour and then the visible top-level windows from bottom to top, so higher
// windows overwrite or blend with lower ones. Pixels must hold Width times Height values.
void ComposeScreen(uint32_t* Pixels, int Width, int Height) {
  COLORREF desk = GetSysColor(COLOR_DESKTOP);
  // A COLORREF keeps red in the low byte, while these pixels keep blue there, so the channels are
  // swapped: 0x00C08040 becomes 0x004080C0. The colour key below needs the same swap to compare
  // equal.
  uint32_t bg = (GetRValue(desk) << 16) | (GetGValue(desk) << 8) | GetBValue(desk);
  std::fill(Pixels, Pixels + static_cast<size_t>(Width) * Height, bg);
  TWmGuard g(WmLock());
  std::vector<HWND> z = TopLevels();
  for (auto it = z.rbegin(); it != z.rend(); ++it) {
    TWin* w = Win(*it);
    if (!w || !(w->Style & WS_VISIBLE) || !w->Surface) continue;
    bool layered = (w->ExStyle & WS_EX_LAYERED) != 0;
    if (layered && !w->LayeredSet) continue;  // nothing shows before the attributes are set
    fotgdi::TPixels src;
    bool perPixel = layered && w->PerPixel;
    if (!fotgdi::GetBitmapPixels(perPixel ? w->PerPixel : w->Surface, src)) continue;
    int alpha = layered && (w->LayeredFlags & LWA_ALPHA) ? w->Alpha : 255;
    // The key applies to the surface and not to a per-pixel picture, whose own alpha decides what
    // shows.
    bool keyed = layered && (w->LayeredFlags & LWA_COLORKEY) && !perPixel;
    uint32_t key = keyed ? ((GetRValue(w->Key) << 16) | (GetGValue(w->Key) << 8) | GetBValue(w->Key)) : 0;
    for (int y = 0; y < src.Height; ++y) {
      int sy = w->Window.top + y;
      if (sy < 0 || sy >= Height) continue;
      const uint32_t* row = reinterpret_cast<const uint32_t*>(src.Top + y * src.Stride);
      for (int x = 0; x < src.Width; ++x) {
        int sx = w->Window.left + x;
        if (sx < 0 || sx >= Width) continue;
        // Region and bitmap both start at the window's corner, so x and y can be tested as they
        // are.
        if (w->Region && !PtInRegion(w->Region, x, y)) continue;
        uint32_t s = row[x];
        uint32_t& d = Pixels[static_cast<size_t>(sy) * Width + sx];
        if (keyed && (s & 0xFFFFFF) == key) continue;
        if (perPixel) {
          // Premultiplied source, scaled by the constant alpha.
          uint32_t sa = ((s >> 24) * alpha + 127) / 255;
          uint32_t out = 0;
          for (int sh = 0; sh < 24; sh += 8) {
            uint32_t sc = (((s >> sh) & 255) * alpha + 127) / 255;
            uint32_t dc = (d >> sh) & 255;
            // Adding 127 rounds the division. With alpha 128, an opaque source channel of 200
            // gives 100 and sa gives 128; a backdrop of 50 adds 25, making 125. The limit of 255
            // keeps a channel brighter than its alpha from carrying into the next one.
            out |= std::min<uint32_t>(255, sc + (dc * (255 - sa) + 127) / 255) << sh;
          }
          d = out;
        } else if (alpha < 255) {
          uint32_t out = 0;
          for (int sh = 0; sh < 24; sh += 8) {
            uint32_t sc = (s >> sh) & 255, dc = (d >> sh) & 255;
            // The two weights add up to 255, so the sum cannot exceed a byte and needs no limit.
            out |= ((sc * alpha + dc * (255 - alpha) + 127) / 255) << sh;
          }
          d = out;
        } else {
          d = s & 0xFFFFFF;
        }
      }
    }
  }
}

}  // namespace fotwin
