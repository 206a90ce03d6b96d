/*
 * Draws skinned scroll bars in place of a window's own by subclassing the window and redirecting
 * the scroll functions. TSkinControl puts WindowProc before the former procedure and takes a
 * message through BeforeMessage, DefaultHandler and AfterMessage; TSkinScrollBar fills in these
 * steps, measures and paints the bars and handles the mouse. A TZNHookWndProp stored as a window
 * property links both halves: the hooks find it by HWND, read its flags and call its
 * RepaintCallback. Attaching loads the skin and registers the property before the window procedure
 * is replaced. Bar rectangles are relative to the window's top left corner.
 */
#include "FTControl/ZNWinSubClass.h"

#include <algorithm>

#include "FTControl/ZNCommon.h"
#include "platform/rtl/Threads.h"
#include "platform/win/Gdi.h"
#include "platform/win/Messages.h"

using namespace fotwin;

namespace {

// The list view's message, heard here without the list-view unit.
constexpr UINT LVM_DELETEALLITEMS = 0x1009;  // 4105

// Multiplies in 64 bits so the product can't overflow, then truncates, where the Win32 MulDiv
// would round: 30 * 100 / 70 gives 42. A zero C gives -1.
int MulDivInt(int A, int B, int C) {
  if (C == 0) return -1;
  return static_cast<int>(static_cast<int64_t>(A) * B / C);
}

// Gives the screen position of the window's top left corner, frame included. The rectangle starts
// zeroed, so a failing GetWindowRect yields a zero offset.
void WindowToScreenOffset(HWND Wnd, int& Dx, int& Dy) {
  RECT wr{};
  GetWindowRect(Wnd, &wr);
  Dx = wr.left, Dy = wr.top;
}

POINT ScreenToWindowPt(HWND Wnd, POINT P) {
  int dx, dy;
  WindowToScreenOffset(Wnd, dx, dy);
  return POINT{P.x - dx, P.y - dy};
}

// Goes through screen coordinates, because the client origin lies inside the frame.
POINT ClientToWindowPt(HWND Wnd, POINT P) {
  ClientToScreen(Wnd, &P);
  return ScreenToWindowPt(Wnd, P);
}

// Right and bottom edges are exclusive, so a point on the line shared by two adjacent rectangles
// belongs to just one of them.
bool InRect(const RECT& R, POINT P) { return P.x >= R.left && P.x < R.right && P.y >= R.top && P.y < R.bottom; }
bool NonEmpty(const RECT& R) { return R.right > R.left && R.bottom > R.top; }

// ---- interceptors ---------------------------------------------------------------

using TSetInfoFn = int (*)(HWND, int, const SCROLLINFO*, BOOL);
using TSetPosFn = int (*)(HWND, int, int, BOOL);
using TSetRangeFn = BOOL (*)(HWND, int, int, int, BOOL);
using TGetInfoFn = BOOL (*)(HWND, int, SCROLLINFO*);
// Filled by InstallScrollHooks; the replacements below call through these pointers to reach the
// functions they stand in for.
TSetInfoFn RealSetScrollInfo = nullptr;
TSetPosFn RealSetScrollPos = nullptr;
TSetRangeFn RealSetScrollRange = nullptr;
TGetInfoFn RealGetScrollInfo = nullptr;
TDispatchMessageFn RealDispatch = nullptr;

// Gives null for a window without a property or without a loaded scroll bar skin, so that the
// hooks leave such windows alone.
TZNHookWndProp* ActiveProp(HWND Wnd) {
  TZNHookWndProp* p = FindHookWndProp(Wnd);
  return p && p->SkinActive ? p : nullptr;
}

// Redraw off for the real call; the skinned bars are repainted instead.
template <typename Call>
auto Redirected(HWND Wnd, BOOL Redraw, bool CheckSuspended, Call Real) {
  // A caller that asked for no redraw causes no repaint here either: the property isn't looked up
  // and the real function runs with the flag as given.
  TZNHookWndProp* p = Redraw ? ActiveProp(Wnd) : nullptr;
  if (!p || !p->HookScrollCalls) return Real(Redraw);
  auto r = Real(FALSE);
  // HookSetScrollInfo alone asks for the Suspended check, so while a list view deletes all its
  // items that call skips the repaint and the other two setters still do it.
  if (IsWindowVisible(Wnd) && !(CheckSuspended && p->Suspended) && p->RepaintCallback) p->RepaintCallback();
  return r;
}

int HookSetScrollInfo(HWND Wnd, int Bar, const SCROLLINFO* Info, BOOL Redraw) {
  return Redirected(Wnd, Redraw, true, [&](BOOL R) { return RealSetScrollInfo(Wnd, Bar, Info, R); });
}
int HookSetScrollPos(HWND Wnd, int Bar, int Pos, BOOL Redraw) {
  return Redirected(Wnd, Redraw, false, [&](BOOL R) { return RealSetScrollPos(Wnd, Bar, Pos, R); });
}
BOOL HookSetScrollRange(HWND Wnd, int Bar, int Min, int Max, BOOL Redraw) {
  return Redirected(Wnd, Redraw, false, [&](BOOL R) { return RealSetScrollRange(Wnd, Bar, Min, Max, R); });
}
BOOL HookGetScrollInfo(HWND Wnd, int Bar, SCROLLINFO* Info) {
  BOOL ok = RealGetScrollInfo(Wnd, Bar, Info);
  // During a drag run by TrackThumb the system knows nothing of the thumb, so the position worked
  // out there is put in. Scroll messages carry just 16 bits of a position, which makes this the
  // way for a handler to get a larger one.
  if (ok && Info && (Info->fMask & SIF_TRACKPOS)) {
    TZNHookWndProp* p = ActiveProp(Wnd);
    if (p && p->Owner && p->Owner->Dragging) Info->nTrackPos = p->TrackPos;
  }
  return ok;
}

// A WM_TIMER with a non-zero lParam has a callback, which DispatchMessage calls directly instead
// of the window procedure. The subclass therefore can't see it, and whatever the callback draws
// over the bars has to be dealt with here.
LRESULT HookDispatchMessage(const MSG* Msg) {
  TZNHookWndProp* p = nullptr;
  if (Msg && Msg->message == WM_TIMER && Msg->lParam != 0) p = ActiveProp(Msg->hwnd);
  if (!p || !p->HookTimerDispatch || p->Reserved2) return RealDispatch(Msg);
  HWND wnd = Msg->hwnd;
  bool hide = p->HideBarsInTimers != 0;
  HRGN previous = nullptr;
  // With the bars cut out of the window region, drawing done by the callback doesn't reach the
  // screen there.
  if (hide) previous = SetRegionWithoutScrollBars(wnd);
  LRESULT r = RealDispatch(Msg);
  // The system takes ownership of the region passed in, so it isn't deleted here; null leaves the
  // window without a region, as it was before.
  if (hide && IsWindow(wnd)) SetWindowRgn(wnd, previous, FALSE);
  // The timer procedure may have destroyed the window and its painter.
  if (IsWindow(wnd) && (p = ActiveProp(wnd)) && p->RepaintCallback) p->RepaintCallback();
  return r;
}

template <typename F>
void Hook(F& Real, F Replacement, void* Public) {
  // Real has to be set before the imports are patched, because from then on a call may arrive at
  // Replacement, which goes straight through Real.
  Real = reinterpret_cast<F>(ResolveImport(Public));
  PatchImports(reinterpret_cast<void*>(Real), reinterpret_cast<void*>(Replacement));
}

}  // namespace

// Created on first use and then kept; setting, finding and removing the property must all use this
// same key.
ATOM HookWndPropAtom() {
  static ATOM atom = GlobalAddAtomW(u"ZN_HOOK_WNDPROP");
  return atom;
}

// The record found belongs to a TSkinScrollBar, which removes the property in its destructor, so
// the pointer must not be kept beyond that.
TZNHookWndProp* FindHookWndProp(HWND Wnd) {
  if (!Wnd) return nullptr;
  return static_cast<TZNHookWndProp*>(GetPropW(Wnd, MAKEINTATOM(HookWndPropAtom())));
}

// Called for each window registered, but the static flag lets the patching run once. A second pass
// could resolve a replacement as the real function and make it call itself.
void InstallScrollHooks() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  Hook<TSetInfoFn>(RealSetScrollInfo, &HookSetScrollInfo, reinterpret_cast<void*>(&SetScrollInfo));
  Hook<TSetPosFn>(RealSetScrollPos, &HookSetScrollPos, reinterpret_cast<void*>(&SetScrollPos));
  Hook<TSetRangeFn>(RealSetScrollRange, &HookSetScrollRange, reinterpret_cast<void*>(&SetScrollRange));
  Hook<TGetInfoFn>(RealGetScrollInfo, &HookGetScrollInfo, reinterpret_cast<void*>(&GetScrollInfo));
  TSystemVersion v = SystemVersion();
  if (v.Major >= 6) {
    // Message dispatch is redirected through a pointer slot instead of the import table. A
    // function already in the slot becomes the next one in the chain, and an empty slot falls back
    // to RealDispatchMessage; RealDispatch is set before the slot is changed, since the hook
    // depends on it.
    TDispatchMessageFn* entry = DispatchMessageEntry();
    RealDispatch = *entry ? *entry : &RealDispatchMessage;
    *entry = &HookDispatchMessage;
  }
}

// Works out both bars from the client rectangle, the styles and the system metrics, in window
// coordinates. A bar the window lacks stays an empty rectangle, and so does the corner unless both
// bars are there. False means that the window rectangle couldn't be read.
bool GetScrollBarRects(HWND Wnd, RECT& Horz, RECT& Vert, RECT& Corner) {
  Horz = Vert = Corner = RECT{};
  RECT wr, cr;
  if (!GetWindowRect(Wnd, &wr)) return false;
  GetClientRect(Wnd, &cr);
  POINT o{0, 0};
  ClientToScreen(Wnd, &o);
  // Moves the client rectangle into window coordinates: with the window at 100,100 and the client
  // origin at 108,130 on the screen, it shifts by 8,30.
  OffsetRect(&cr, o.x - wr.left, o.y - wr.top);
  LONG_PTR style = GetWindowLongPtrW(Wnd, GWL_STYLE), ex = GetWindowLongPtrW(Wnd, GWL_EXSTYLE);
  const int cx = GetSystemMetrics(SM_CXVSCROLL), cy = GetSystemMetrics(SM_CYHSCROLL);
  const bool h = style & WS_HSCROLL, v = style & WS_VSCROLL, left = ex & WS_EX_LEFTSCROLLBAR;
  // The system has already taken the bars' space from the client area, so they lie just outside
  // it. For a client rectangle of 0,0,200,100 and bars 17 thick, Horz is 0,100,200,117, Vert is
  // 200,0,217,100 and Corner is 200,100,217,117.
  if (h) Horz = RECT{cr.left, cr.bottom, cr.right, cr.bottom + cy};
  if (v) Vert = left ? RECT{cr.left - cx, cr.top, cr.left, cr.bottom} : RECT{cr.right, cr.top, cr.right + cx, cr.bottom};
  if (h && v) Corner = RECT{Vert.left, Horz.top, Vert.right, Horz.bottom};
  return true;
}

// Expects a DC whose origin is the window's top left corner, as the rectangles are relative to it.
void ExcludeScrollBarsFromDC(HWND Wnd, HDC DC) {
  RECT r[3];
  if (!GetScrollBarRects(Wnd, r[0], r[1], r[2])) return;
  for (const RECT& x : r)
    if (NonEmpty(x)) ExcludeClipRect(DC, x.left, x.top, x.right, x.bottom);
}

// Rgn stays the caller's and is changed in place. The region of a WM_NCPAINT is in screen
// coordinates and needs the window's offset, while a window region is already relative to the
// window.
void ExcludeScrollBarsFromRgn(HWND Wnd, HRGN Rgn, bool InScreenCoordinates) {
  RECT r[3];
  if (!GetScrollBarRects(Wnd, r[0], r[1], r[2])) return;
  int dx = 0, dy = 0;
  if (InScreenCoordinates) WindowToScreenOffset(Wnd, dx, dy);
  for (RECT x : r) {
    if (!NonEmpty(x)) continue;
    OffsetRect(&x, dx, dy);
    HRGN b = CreateRectRgnIndirect(&x);
    CombineRgn(Rgn, Rgn, b, RGN_DIFF);
    DeleteObject(b);
  }
}

// Gives the window a region without the bars and returns a copy of the former one, or null when
// there was none. The caller owns the result and puts it back with SetWindowRgn.
HRGN SetRegionWithoutScrollBars(HWND Wnd) {
  HRGN previous = CreateRectRgn(0, 0, 0, 0);
  if (GetWindowRgn(Wnd, previous) == ERROR_REGION) {
    DeleteObject(previous);
    previous = nullptr;
  }
  HRGN r;
  if (previous) {
    // The bars are cut from a second copy, so that the region kept for restoring stays whole.
    r = CreateRectRgn(0, 0, 0, 0);
    CombineRgn(r, previous, nullptr, RGN_COPY);
  } else {
    RECT wr;
    GetWindowRect(Wnd, &wr);
    r = CreateRectRgn(0, 0, wr.right - wr.left, wr.bottom - wr.top);
  }
  ExcludeScrollBarsFromRgn(Wnd, r, false);
  // From here on the system owns r, which must be neither deleted nor used again. FALSE keeps the
  // change from causing a redraw.
  SetWindowRgn(Wnd, r, FALSE);
  return previous;
}

// ---- TSkinControl -----------------------------------------------------------------

TSkinControl::TSkinControl(TComponent* AOwner, TZNSkinEngine* AEngine) : TComponent(AOwner), Engine(AEngine) {}

// FAlive is cleared first: a WindowProc call still on the stack holds the shared flag and, seeing
// false, touches no member of the freed object.
TSkinControl::~TSkinControl() {
  *FAlive = false;
  // A control being destroyed resets its own chain.
  if (Control && SavedWindowProc && !Control->HasState(csDestroying)) Control->WindowProc = SavedWindowProc;
  UnhookWindow();
  if (Handle && IsWindow(Handle) && FindHookWndProp(Handle) &&
      FindHookWndProp(Handle)->Owner == dynamic_cast<TSkinScrollBar*>(this))
    RemovePropW(Handle, MAKEINTATOM(HookWndPropAtom()));
}

// Counterpart of HookWindow. A control hooked through its WindowProc has no ObjectInstance, so
// nothing happens for it.
void TSkinControl::UnhookWindow() {
  if (!ObjectInstance) return;
  if (Handle && IsWindow(Handle) &&
      reinterpret_cast<WNDPROC>(GetWindowLongPtrW(Handle, GWLP_WNDPROC)) == ObjectInstance)
    SetWindowLongPtrW(Handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(OldWndProc));
  FreeObjectInstance(ObjectInstance);
  ObjectInstance = nullptr;
  OldWndProc = nullptr;
  Attached = false;
}

// Returning false tells WindowProc that the message is finished, so neither DefaultHandler nor
// AfterMessage follows. WM_NCDESTROY, the last message of a window, is passed on here first, and
// WindowDestroyed runs after that.
bool TSkinControl::BeforeMessage(TMessage& Message) {
  if (Message.Msg == WM_NCDESTROY) {
    DefaultHandler(Message);
    WindowDestroyed();
    return false;
  }
  return true;
}

void TSkinControl::AfterMessage(TMessage&) {}
void TSkinControl::WindowDestroyed() {}

void TSkinControl::PaintBackground(HDC DC, const RECT& Rect) { FillRect(DC, &Rect, GetSysColorBrush(COLOR_BTNFACE)); }

// Works when the owner is a TWinControl and does nothing for another owner or when already
// attached.
void TSkinControl::HookOwner() {
  if (Attached) return;
  auto* c = dynamic_cast<TWinControl*>(Owner());
  if (!c) return;
  Control = c;
  Handle = c->Handle();
  // The former WindowProc is saved before it is replaced, because DefaultHandler forwards to it.
  SavedWindowProc = c->WindowProc;
  c->WindowProc = [this](TMessage& M) { WindowProc(M); };
  Focused = GetFocus() == Handle;
  WindowEnabled = !(GetWindowLongPtrW(Handle, GWL_STYLE) & WS_DISABLED);
  c->Invalidate();
  Attached = true;
}

// Subclasses a bare window handle. ObjectInstance makes the method callable as a window procedure,
// and SetWindowLongPtrW returns the procedure it replaced, which DefaultHandler calls from then
// on.
void TSkinControl::HookWindow(HWND Wnd) {
  Handle = Wnd;
  WindowEnabled = true;
  ObjectInstance = MakeObjectInstance([this](TMessage& M) { WindowProc(M); });
  OldWndProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(Wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ObjectInstance)));
  Attached = true;
}

// Paints into the given DC or, when that is null, into one taken from the window and limited by
// Rgn. The caller keeps both: a copy of the region is passed on, and a DC handed in isn't
// released.
void TSkinControl::Redraw(HDC DC, HRGN Rgn) {
  if (!Handle || !IsWindow(Handle)) return;
  try {
    GetWindowRect(Handle, &WindowRect);
    HDC dc = DC;
    if (!dc) {
      HRGN copy = nullptr;
      if (Rgn) {
        copy = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(copy, Rgn, nullptr, RGN_COPY);
      }
      dc = GetNonClientDC(Handle, copy);
      if (!dc) return;
    }
    // Paint works relative to the window corner, so a window at 100,50,500,350 gives 0,0,400,300.
    RECT r = WindowRect;
    OffsetRect(&r, -r.left, -r.top);
    Paint(dc, r);
    if (!DC) ReleaseDC(Handle, dc);
  } catch (...) {
    // A failed repaint must not break the message that asked for it.
  }
}

void TSkinControl::Paint(HDC, const RECT&) {}

void TSkinControl::WindowProc(TMessage& Message) {
  if (Message.Msg == CM_RELEASE && SavedWindowProc) {
    // The form frees itself in this message, and with it this subclass:
    // nothing of ours may be touched once the form's handling ran.
    TWndMethod next = SavedWindowProc;
    next(Message);
    return;
  }
  // A control can recreate its window, so the handle is refreshed with each message.
  // HandleAllocated is asked first because reading Handle would create a missing window.
  if (Control && Control->HandleAllocated()) Handle = Control->Handle();
  Handled = false;
  if (BeforeMessage(Message)) {
    // Handling the message may destroy this object. The shared flag outlives it and tells whether
    // AfterMessage can still be called.
    std::shared_ptr<bool> alive = FAlive;
    DefaultHandler(Message);
    if (*alive) AfterMessage(Message);
  }
}

// Passes the message to what was there before the subclass: a control's saved WindowProc, else the
// window's former procedure, else DefWindowProcW. CallWindowProcW is needed because the value got
// from SetWindowLongPtrW may be a special handle instead of a plain address.
void TSkinControl::DefaultHandler(TMessage& Message) {
  if (SavedWindowProc) SavedWindowProc(Message);
  else if (OldWndProc) Message.Result = CallWindowProcW(OldWndProc, Handle, Message.Msg, Message.WParam, Message.LParam);
  else Message.Result = DefWindowProcW(Handle, Message.Msg, Message.WParam, Message.LParam);
}

// ---- TSkinScrollBar ---------------------------------------------------------------

TSkinScrollBar::TSkinScrollBar(TComponent* AOwner, TZNSkinEngine* AEngine) : TSkinControl(AOwner, AEngine) {
  Prop.Owner = this;
  // The hooks know just the property, so their repaint requests come back to this object through
  // the callback.
  Prop.RepaintCallback = [this] { Invalidate(); };
  // The flags use -1 for true and 0 for false; all three kinds of interception start switched on.
  Prop.HideBarsInTimers = Prop.HookScrollCalls = Prop.HookTimerDispatch = -1;
  // SB_HORZ is 0 and SB_VERT is 1, so they serve directly as indexes into Bars.
  Bars[SB_HORZ].StyleBit = WS_HSCROLL;
  Bars[SB_VERT].StyleBit = WS_VSCROLL;
}

// Prop dies with this object, so the window must not keep a property pointing to it. The
// comparison leaves a property registered by another object in place.
TSkinScrollBar::~TSkinScrollBar() {
  StopRepeat();
  if (Handle && IsWindow(Handle) && FindHookWndProp(Handle) == &Prop)
    RemovePropW(Handle, MAKEINTATOM(HookWndPropAtom()));
}

void TSkinScrollBar::AttachControl(TWinControl* AControl, bool AOwnThumbTracking) {
  Hot = seNone;
  Control = AControl;
  Handle = AControl->Handle();
  LoadSkin();
  RegisterWindow();
  // A repeated call renews the skin and the registration but must not hook again: our own
  // WindowProc would be saved as the previous one, and DefaultHandler would call itself without
  // end.
  if (!Attached) {
    SavedWindowProc = AControl->WindowProc;
    AControl->WindowProc = [this](TMessage& M) { WindowProc(M); };
    WindowEnabled = !(GetWindowLongPtrW(Handle, GWL_STYLE) & WS_DISABLED);
    Dragging = false;
    Style = static_cast<DWORD>(GetWindowLongPtrW(Handle, GWL_STYLE));
    Attached = true;
  }
  OwnThumbTracking = AOwnThumbTracking;
}

void TSkinScrollBar::AttachWindow(HWND Wnd, bool AOwnThumbTracking) {
  Hot = seNone;
  WindowEnabled = true;
  // The old hook and the old property are removed while Handle still names the former window,
  // since both steps need it.
  if (Attached) UnhookWindow();
  if (Handle && Handle != Wnd && IsWindow(Handle) && FindHookWndProp(Handle) == &Prop)
    RemovePropW(Handle, MAKEINTATOM(HookWndPropAtom()));
  Handle = Wnd;
  LoadSkin();
  RegisterWindow();
  HookWindow(Wnd);
  // HookWindow sets WindowEnabled to true, so the actual state is read after it.
  WindowEnabled = !(GetWindowLongPtrW(Wnd, GWL_STYLE) & WS_DISABLED);
  Dragging = false;
  Style = static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE));
  OwnThumbTracking = AOwnThumbTracking;
}

// Without a "ScrollBar" item SkinActive is 0: the hooks pass the window by, BeforeMessage falls
// back to the base class and Paint draws nothing. A missing "SizeGrid" item affects the corner
// alone. The object's own engine goes before the global one.
void TSkinScrollBar::LoadSkin() {
  TZNSkinEngine* e = Engine ? Engine : SkinEngine;
  ScrollBarItem = e ? e->GetItem(u"ScrollBar") : nullptr;
  SizeGridItem = e ? e->GetItem(u"SizeGrid") : nullptr;
  Prop.SkinActive = ScrollBarItem ? -1 : 0;
}

void TSkinScrollBar::RegisterWindow() {
  if (!Handle) return;
  // A property already on the window stays, so the first object registered is the one the hooks
  // see.
  if (!FindHookWndProp(Handle)) SetPropW(Handle, MAKEINTATOM(HookWndPropAtom()), &Prop);
  InstallScrollHooks();
}

// RepeatTimer is zeroed even when the window is gone; the WM_TIMER branch tests it before it sets
// the timer again.
void TSkinScrollBar::StopRepeat() {
  if (RepeatTimer && Handle && IsWindow(Handle)) KillTimer(Handle, RepeatTimerId);
  RepeatTimer = 0;
}

void TSkinScrollBar::CalcLayout() {
  Style = static_cast<DWORD>(GetWindowLongPtrW(Handle, GWL_STYLE));
  ExStyle = static_cast<DWORD>(GetWindowLongPtrW(Handle, GWL_EXSTYLE));
  HasCorner = (Style & WS_HSCROLL) && (Style & WS_VSCROLL);
  GetScrollBarRects(Handle, Bars[SB_HORZ].Rect, Bars[SB_VERT].Rect, CornerRect);
  // A vertical bar alone has no corner, so the grip takes a square off its lower end. A bar 17
  // wide from 0 to 200 keeps 0 to 183, and the corner gets 183 to 200.
  if (!HasCorner && SizeGrip && (Style & WS_VSCROLL)) {
    RECT& v = Bars[SB_VERT].Rect;
    int side = v.right - v.left;
    CornerRect = RECT{v.left, std::max<LONG>(0, v.bottom - side), v.right, v.bottom};
    v.bottom = CornerRect.top;
    HasCorner = true;
  }
  const int arrow = GetSystemMetrics(SM_CXHSCROLL);
  for (int b = 0; b < 2; ++b) {
    const RECT& r = Bars[b].Rect;
    int len = b == SB_HORZ ? r.right - r.left : r.bottom - r.top;
    // Two arrows must fit, so each gets at most half of the bar: 10 pixels on a bar of 20 when the
    // metric is 17.
    Bars[b].ArrowLength = std::min(arrow, len / 2);
  }
}

void TSkinScrollBar::CalcThumb(int Bar) {
  // While TrackThumb runs, it sets ThumbPos itself, and recalculating from the scroll info would
  // pull the thumb away from the cursor.
  if (Dragging) return;
  TBarInfo& b = Bars[Bar];
  const bool horz = Bar == SB_HORZ;
  const int len = horz ? b.Rect.right - b.Rect.left : b.Rect.bottom - b.Rect.top;
  b.ArrowSize = GetSystemMetrics(horz ? SM_CXHSCROLL : SM_CYVSCROLL);
  b.TrackLength = std::max(0, len - 2 * b.ArrowSize);
  b.Info = SCROLLINFO{};
  b.Info.fMask = SIF_ALL;
  GetScrollInfo(Handle, Bar, &b.Info);
  // The range counts positions, as the page does.
  const int range = b.Info.nMax > b.Info.nMin ? b.Info.nMax - b.Info.nMin + 1 : 0;
  const int page = static_cast<int>(b.Info.nPage);
  const int minThumb = 16;
  int thumb = GetSystemMetrics(horz ? SM_CXHTHUMB : SM_CYVTHUMB);
  // With a page size the thumb is proportional but at least 16 pixels; without one the system's
  // thumb size stays. For a range of 0..99, a page of 20 and a track of 200, it is 20 * 200 / 100
  // = 40.
  if (page != 0) thumb = std::max(range ? MulDivInt(page, b.TrackLength, range) : b.TrackLength, minThumb);
  thumb = std::min(thumb, b.TrackLength);
  // A page that covers the whole range leaves nothing to scroll.
  b.Enabled = range > 0 && page < range;
  // While the thumb is held the current place is in nTrackPos, as nPos changes when the window
  // sets it.
  const int p = Tracking ? b.Info.nTrackPos : b.Info.nPos;
  if (page >= range) {
    b.ThumbPos = 0;
    thumb = std::max(0, thumb - 1);
  } else {
    // The thumb's free travel is spread over range - page positions. In the example above,
    // position 40 gives 40 * (200 - 40) / (100 - 20) = 80. The two limits keep the thumb on the
    // track for a position outside the range.
    b.ThumbPos = std::min(MulDivInt(p - b.Info.nMin, b.TrackLength - thumb, range - page), b.TrackLength - thumb);
    b.ThumbPos = std::max(0, b.ThumbPos);
  }
  b.ThumbSize = thumb;
}

// Turns a distance from the start of the bar into a scroll code: 0 and 1 for the arrows, 2 and 3
// for the track before and after the thumb, 5 for the thumb, -1 past the end. MouseDown sends 0 to
// 3 unchanged, so the numbers must stay equal to SB_LINEUP, SB_LINEDOWN, SB_PAGEUP and
// SB_PAGEDOWN. With arrows of 17, a track of 200 and a thumb of 40 at 80, Pos 100 gives 5 and Pos
// 150 gives 3.
int TSkinScrollBar::HitZone(int Bar, int Pos) const {
  const TBarInfo& b = Bars[Bar];
  const int a = b.ArrowLength;
  if (Pos < a) return 0;
  if (Pos < a + b.ThumbPos) return 2;
  if (Pos < a + b.ThumbPos + b.ThumbSize) return 5;
  if (Pos < a + b.TrackLength) return 3;
  if (Pos < 2 * a + b.TrackLength) return 1;
  return -1;
}

// Reverses CalcThumb: the cursor's travel since the press gives the thumb offset in Pixel, and
// that gives the position. With 0..99 and a page of 20 the maximum is 99 - 19 = 80; a thumb of 40
// on a track of 200 has a span of 160, so Pixel 80 gives 80 * 80 / 160 = 40.
int TSkinScrollBar::PositionFromThumb(int Bar, int CursorCoord, int& Pixel) const {
  const TBarInfo& b = Bars[Bar];
  const int start = Bar == SB_HORZ ? DragStartCursor.x : DragStartCursor.y;
  Pixel = std::max(0, CursorCoord + DragStartThumb - start);
  int maximum = b.Info.nMax;
  if (b.Info.nPage != 0) maximum -= static_cast<int>(b.Info.nPage) - 1;
  const int span = b.TrackLength - b.ThumbSize;
  int pos;
  // At or beyond the end of the span the maximum is returned, which also keeps a span of zero or
  // less out of the division.
  if (Pixel < span) {
    pos = MulDivInt(Pixel, maximum - b.Info.nMin, span) + b.Info.nMin;
  } else {
    Pixel = std::max(0, span);
    pos = maximum;
  }
  return std::max(pos, b.Info.nMin);
}

void TSkinScrollBar::Paint(HDC DC, const RECT& Rect) {
  if (!ScrollBarItem) return;
  DWORD style = static_cast<DWORD>(GetWindowLongPtrW(Handle, GWL_STYLE));
  const bool h = style & WS_HSCROLL, v = style & WS_VSCROLL;
  if (!h && !v) return;
  CalcLayout();
  // A bar longer or thicker than the window itself is left out.
  auto fits = [&](const RECT& r) {
    return NonEmpty(r) && Rect.right - Rect.left >= r.right - r.left && Rect.bottom - Rect.top >= r.bottom - r.top;
  };
  if (h && !v) {
    if (fits(Bars[SB_HORZ].Rect)) PaintBar(DC, SB_HORZ);
  } else if (v && !h) {
    if (fits(Bars[SB_VERT].Rect)) PaintBar(DC, SB_VERT);
    // With a vertical bar alone, a corner exists just when CalcLayout has cut one off for the
    // grip.
    if (SizeGrip) PaintCorner(DC);
  } else {
    for (int b = 0; b < 2; ++b)
      if (fits(Bars[b].Rect)) PaintBar(DC, b);
    PaintCorner(DC);
  }
}

void TSkinScrollBar::PaintBar(HDC DC, int Bar) {
  CalcThumb(Bar);
  TBarInfo& b = Bars[Bar];
  const int w = b.Rect.right - b.Rect.left, hgt = b.Rect.bottom - b.Rect.top;
  // Empty and extremely large rectangles are turned away before a bitmap of that size is
  // requested.
  if (w < 0 || hgt < 0 || w > 10000 || hgt > 10000 || w == 0 || hgt == 0) return;
  const bool horz = Bar == SB_HORZ;
  // The horizontal bar uses skin parts 0 to 6 and the vertical one 7 to 13, in the same order:
  // first arrow button, thumb, second arrow button, track, the overlays of the two buttons, the
  // overlay of the thumb.
  const int base = horz ? 0 : 7;
  // The bar is put together in a memory bitmap and copied in one go, so its layers don't flicker
  // on the screen.
  HDC mem = CreateCompatibleDC(DC);
  HBITMAP bmp = CreateCompatibleBitmap(DC, w, hgt);
  HGDIOBJ old = SelectObject(mem, bmp);
  SetStretchBltMode(mem, COLORONCOLOR);
  const int len = horz ? w : hgt;
  // Turns a stretch along the bar into a rectangle, which lets the rest of the method serve both
  // directions.
  auto span = [&](int From, int To) {
    return horz ? RECT{From, 0, To, hgt} : RECT{0, From, w, To};
  };
  int d = b.ArrowSize;
  ScrollBarItem->DrawPartState(base + 3, true, false, false, mem, span(d, len - d), 0, nullptr, false, false);
  if (len < 2 * d) d = len / 2;
  const int first = horz ? seLeft : seUp, second = horz ? seRight : seDown;
  RECT a1 = span(0, d), a2 = span(len - d, len);
  ScrollBarItem->DrawPartState(base + 0, b.Enabled, Pressed == first, Hot == first, mem, a1, 0, nullptr, false, false);
  ScrollBarItem->DrawPartState(base + 2, b.Enabled, Pressed == second, Hot == second, mem, a2, 0, nullptr, false, false);
  ScrollBarItem->DrawPartState(base + 4, b.Enabled, Pressed == first, Hot == first, mem, a1, 0, nullptr, true, false);
  ScrollBarItem->DrawPartState(base + 5, b.Enabled, Pressed == second, Hot == second, mem, a2, 0, nullptr, true, false);
  if (b.Enabled && b.TrackLength > 0 && b.ThumbSize < b.TrackLength) {
    const int th = horz ? seHThumb : seVThumb;
    RECT t = span(b.ArrowSize + b.ThumbPos, b.ArrowSize + b.ThumbPos + b.ThumbSize);
    ScrollBarItem->DrawPartState(base + 1, true, Pressed == th, Hot == th, mem, t, 0, nullptr, false, false);
    ScrollBarItem->DrawPartState(base + 6, WindowEnabled, false, false, mem, t, 0, nullptr, true, true);
  }
  BitBlt(DC, b.Rect.left, b.Rect.top, w, hgt, mem, 0, 0, SRCCOPY);
  // The bitmap must be out of the DC before it is deleted, as DeleteObject fails on a selected
  // one.
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
}

void TSkinScrollBar::PaintCorner(HDC DC) {
  if (!HasCorner || !NonEmpty(CornerRect)) return;
  bool grip = SizeGrip;
  if (!grip) {
    // The corner of the nearest sizable ancestor's client area shows a grip.
    for (HWND a = Handle; a; a = GetParent(a)) {
      if (!(GetWindowLongPtrW(a, GWL_STYLE) & WS_THICKFRAME)) continue;
      RECT cr;
      GetClientRect(a, &cr);
      POINT br{cr.right, cr.bottom};
      ClientToScreen(a, &br);
      RECT wr;
      GetWindowRect(Handle, &wr);
      // Shows a grip when the corner, moved to the screen, meets the ancestor's client corner
      // exactly; a list in the middle of a form gets none.
      grip = br.x == wr.left + CornerRect.right && br.y == wr.top + CornerRect.bottom;
      break;
    }
  }
  if (!SizeGridItem || !SizeGridItem->DrawPartState(0, true, false, GripHot, DC, CornerRect, 0, nullptr, false, false))
    PaintBackground(DC, CornerRect);
  if (!grip) return;
  TSkinItemState* s = SizeGridItem ? SizeGridItem->SelectPartState(1, true, false, GripHot) : nullptr;
  if (s) {
    const int gw = s->GetWidth(), gh = s->GetHeight();
    // The grip keeps its own size and sits against the bottom right of the corner.
    RECT r{CornerRect.right - gw, CornerRect.bottom - gh, CornerRect.right, CornerRect.bottom};
    s->DrawToDC(DC, r, 0, nullptr, false, false);
  } else {
    RECT r = CornerRect;
    DrawFrameControl(DC, &r, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
  }
}

// Returns the bar index or -1, with the system's hit code in Hit. The grip sets HTBOTTOMRIGHT but
// still returns -1, as it belongs to no bar. The layout is measured first, so the answer fits the
// window's present size and styles.
int TSkinScrollBar::BarAt(POINT WindowPt, LRESULT& Hit) {
  CalcLayout();
  Hit = HTNOWHERE;
  if (InRect(Bars[SB_VERT].Rect, WindowPt)) return Hit = HTVSCROLL, SB_VERT;
  if (InRect(Bars[SB_HORZ].Rect, WindowPt)) return Hit = HTHSCROLL, SB_HORZ;
  if (SizeGrip && HasCorner && InRect(CornerRect, WindowPt)) Hit = HTBOTTOMRIGHT;
  return -1;
}

// The thumb is recalculated first because HitZone depends on it. The page areas have no element of
// their own and give seNone, which is why Zone is handed out as well.
int TSkinScrollBar::ElementAt(int Bar, POINT WindowPt, int& Zone) {
  CalcThumb(Bar);
  const RECT& r = Bars[Bar].Rect;
  Zone = HitZone(Bar, Bar == SB_HORZ ? WindowPt.x - r.left : WindowPt.y - r.top);
  const bool horz = Bar == SB_HORZ;
  switch (Zone) {
    case 0: return horz ? seLeft : seUp;
    case 1: return horz ? seRight : seDown;
    case 5: return horz ? seHThumb : seVThumb;
    default: return seNone;
  }
}

// Asks for the cursor position itself, because the leave messages carry no coordinates.
bool TSkinScrollBar::CursorOverBars() {
  POINT p;
  GetCursorPos(&p);
  p = ScreenToWindowPt(Handle, p);
  LRESULT hit;
  return BarAt(p, hit) >= 0;
}

// Returns true over a bar or the grip, and BeforeMessage then keeps the message from the window.
bool TSkinScrollBar::MouseMove(TMessage& Message) {
  // The signed casts preserve negative coordinates, which occur on monitors left of or above the
  // primary one.
  POINT p{static_cast<SHORT>(LOWORD(Message.LParam)), static_cast<SHORT>(HIWORD(Message.LParam))};
  LRESULT hit;
  int bar;
  // A non-client move brings screen coordinates and its hit code in WParam; a client move brings
  // client coordinates, and BarAt supplies the code.
  if (Message.Msg == WM_NCMOUSEMOVE) {
    hit = static_cast<LRESULT>(Message.WParam);
    p = ScreenToWindowPt(Handle, p);
    LRESULT dummy;
    bar = BarAt(p, dummy);
  } else {
    p = ClientToWindowPt(Handle, p);
    bar = BarAt(p, hit);
  }
  if ((hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT) && SizeGrip) {
    if (!GripHot) {
      GripHot = true;
      if (GetCapture() == Handle) SavedCursor = SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_SIZENWSE)));
    }
    Hot = seNone;
    Invalidate();
    return true;
  }
  if (GripHot) {
    GripHot = false;
    if (SavedCursor) SetCursor(SavedCursor), SavedCursor = nullptr;
    Invalidate();
  }
  int zone = -1;
  int hot = bar >= 0 && (hit == HTHSCROLL || hit == HTVSCROLL) ? ElementAt(bar, p, zone) : seNone;
  // Repaints when the element under the cursor changes, not on each move.
  if (hot != Hot) {
    Hot = hot;
    Invalidate();
  }
  if (Hot != seNone) {
    TRACKMOUSEEVENT t;
    t.dwFlags = TME_LEAVE | (Message.Msg == WM_NCMOUSEMOVE ? TME_NONCLIENT : 0);
    t.hwndTrack = Handle;
    TrackMouseEvent(&t);
  }
  return bar >= 0;
}

// Returns true when the press has been dealt with here and must not reach the default handling.
bool TSkinScrollBar::MouseDown(TMessage& Message) {
  const LRESULT hit = static_cast<LRESULT>(Message.WParam);
  POINT p = ScreenToWindowPt(Handle, POINT{static_cast<SHORT>(LOWORD(Message.LParam)),
                                           static_cast<SHORT>(HIWORD(Message.LParam))});
  if ((hit == HTBOTTOMLEFT || hit == HTBOTTOMRIGHT) && SizeGrip) {
    TrackSizeGrip();
    return true;
  }
  if (hit != HTHSCROLL && hit != HTVSCROLL) return false;
  CalcLayout();
  const int bar = hit == HTHSCROLL ? SB_HORZ : SB_VERT;
  int zone = -1;
  int pressed = ElementAt(bar, p, zone);
  // A disabled bar swallows the click, so the system doesn't start a scroll of its own.
  if (!Bars[bar].Enabled) return true;
  RepeatMessage = bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL;
  if (pressed != Pressed) {
    Pressed = pressed;
    Invalidate();
  }
  // The first step is sent at once. The first repeat waits for the caret blink time, and the
  // WM_TIMER branch goes on at 50 ms.
  if (zone >= 0 && zone <= 3) {
    RepeatCode = zone;
    SendMessageW(Handle, RepeatMessage, static_cast<WPARAM>(zone), 0);
    RepeatTimer = SetTimer(Handle, RepeatTimerId, GetCaretBlinkTime(), nullptr);
    return true;
  }
  if (zone == 5) {
    Tracking = true;
    Prop.Tracking = -1;
    DragStartThumb = Bars[bar].ThumbPos;
    DragStartCursor = p;
    // Without own tracking the press goes on to the default handling; Tracking makes CalcThumb
    // follow nTrackPos meanwhile.
    if (!OwnThumbTracking) return false;
    TrackThumb(bar);
    return true;
  }
  if (zone == -1 && SizeGrip) TrackSizeGrip();
  return true;
}

// Runs a message loop of its own and returns when the button is released, WM_QUIT arrives or the
// window is gone.
void TSkinScrollBar::TrackThumb(int Bar) {
  const bool horz = Bar == SB_HORZ;
  const UINT scrollMsg = horz ? WM_HSCROLL : WM_VSCROLL;
  CalcLayout();
  // The thumb has to be measured before Dragging is set, since CalcThumb returns at once from then
  // on.
  CalcThumb(Bar);
  Dragging = true;
  Prop.TrackPos = Bars[Bar].Info.nTrackPos;
  SetCapture(Handle);
  HWND wnd = Handle;
  try {
    for (;;) {
      MSG m;
      if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        // CheckSynchronize runs calls that other threads have queued for this one; the loop sleeps
        // when there were none.
        if (!CheckSynchronize()) WaitMessage();
        continue;
      }
      if (m.message == WM_QUIT) {
        // The quit message was taken from the queue, so it is posted again for the outer loop.
        PostQuitMessage(static_cast<int>(m.wParam));
        break;
      }
      if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
        // A move without the left button means that the release went elsewhere, so the drag ends
        // here.
        if (m.message == WM_MOUSEMOVE && !(m.wParam & MK_LBUTTON)) break;
        POINT p{static_cast<SHORT>(LOWORD(m.lParam)), static_cast<SHORT>(HIWORD(m.lParam))};
        p = m.message == WM_MOUSEMOVE ? ClientToWindowPt(m.hwnd, p) : ScreenToWindowPt(wnd, p);
        if (m.hwnd != wnd && m.message == WM_MOUSEMOVE) {
          // Moves over another window arrive in its coordinates.
          POINT s{static_cast<SHORT>(LOWORD(m.lParam)), static_cast<SHORT>(HIWORD(m.lParam))};
          ClientToScreen(m.hwnd, &s);
          p = ScreenToWindowPt(wnd, s);
        }
        int pixel = 0;
        int pos = PositionFromThumb(Bar, horz ? p.x : p.y, pixel);
        Bars[Bar].ThumbPos = pixel;
        // The thumb follows the cursor pixel by pixel, but the window hears about it when the
        // position changes. The message holds 16 bits, so position 70000 arrives as 4464.
        if (pos == Prop.TrackPos) {
          Invalidate();
        } else {
          Prop.TrackPos = pos;
          Invalidate();
          SendMessageW(wnd, scrollMsg, static_cast<WPARAM>(MAKELONG(SB_THUMBTRACK, static_cast<WORD>(pos))), 0);
        }
        if (!IsWindow(wnd)) break;
        continue;
      }
      if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) {
        DispatchMessageW(&m);
        break;
      }
      TranslateMessage(&m);
      DispatchMessageW(&m);
      if (!IsWindow(wnd)) break;
    }
  } catch (...) {
    Dragging = false;
    if (IsWindow(wnd)) {
      // The scroll is completed in the same way on an exception before it goes on to the caller.
      SendMessageW(wnd, scrollMsg, static_cast<WPARAM>(MAKELONG(SB_THUMBPOSITION, static_cast<WORD>(Prop.TrackPos))), 0);
      SendMessageW(wnd, scrollMsg, SB_ENDSCROLL, 0);
    }
    ReleaseCapture();
    throw;
  }
  // Dragging is cleared before the closing messages, so that painting takes the thumb from the
  // scroll info again. SB_THUMBPOSITION reports the final position, and SB_ENDSCROLL makes
  // BeforeMessage reset Pressed and Tracking.
  Dragging = false;
  if (IsWindow(wnd)) {
    SendMessageW(wnd, scrollMsg, static_cast<WPARAM>(MAKELONG(SB_THUMBPOSITION, static_cast<WORD>(Prop.TrackPos))), 0);
    SendMessageW(wnd, scrollMsg, SB_ENDSCROLL, 0);
  }
  ReleaseCapture();
}

// Resizes the window in a message loop of its own while its top left corner stays in place. Escape
// ends the loop and keeps the size reached so far.
void TSkinScrollBar::TrackSizeGrip() {
  HWND wnd = Handle;
  const bool left = GetWindowLongPtrW(wnd, GWL_EXSTYLE) & WS_EX_LEFTSCROLLBAR;
  HCURSOR saved = SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(left ? IDC_SIZENESW : IDC_SIZENWSE)));
  SetCapture(wnd);
  POINT start;
  GetCursorPos(&start);
  RECT wr;
  GetWindowRect(wnd, &wr);
  POINT last = start;
  for (;;) {
    MSG m;
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (!CheckSynchronize()) WaitMessage();
      continue;
    }
    if (m.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (m.message == WM_MOUSEMOVE || m.message == WM_NCMOUSEMOVE) {
      if (m.message == WM_MOUSEMOVE && !(m.wParam & MK_LBUTTON)) break;
      POINT c;
      GetCursorPos(&c);
      // Mouse messages can arrive with the cursor standing still, and resizing for them would be
      // wasted work.
      if (c.x == last.x && c.y == last.y) continue;
      last = c;
      // The new size is the starting size plus the whole travel, so no rounding or lag adds up:
      // 300 wide at the start, with the cursor moved from 500 to 520, gives 320.
      SetWindowPos(wnd, nullptr, 0, 0, wr.right - wr.left + c.x - start.x, wr.bottom - wr.top + c.y - start.y,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
      UpdateWindow(wnd);
      continue;
    }
    if (m.message == WM_LBUTTONUP || m.message == WM_NCLBUTTONUP) break;
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) break;
    TranslateMessage(&m);
    DispatchMessageW(&m);
    if (!IsWindow(wnd)) break;
  }
  SetCursor(saved);
  if (IsWindow(wnd)) Invalidate();
  ReleaseCapture();
}

// Branches that call DefaultHandler themselves return false, so that the message isn't handled
// twice; true lets WindowProc pass it on and call AfterMessage.
bool TSkinScrollBar::BeforeMessage(TMessage& Message) {
  if (!ScrollBarItem) return TSkinControl::BeforeMessage(Message);
  switch (Message.Msg) {
    case WM_NCPAINT: {
      HRGN r;
      // These values stand for the whole window, so a region is built from the window's own one or
      // from its rectangle. Any other value is a region handle of the sender, which is copied
      // before the bars are cut out.
      if (Message.WParam == 0 || Message.WParam == 1) {
        r = CreateRectRgn(0, 0, 0, 0);
        int dx, dy;
        WindowToScreenOffset(Handle, dx, dy);
        if (GetWindowRgn(Handle, r) != ERROR_REGION) {
          OffsetRgn(r, dx, dy);
        } else {
          DeleteObject(r);
          RECT wr;
          GetWindowRect(Handle, &wr);
          InflateRect(&wr, 1, 1);
          r = CreateRectRgnIndirect(&wr);
        }
      } else {
        r = CreateRectRgn(0, 0, 0, 0);
        CombineRgn(r, reinterpret_cast<HRGN>(Message.WParam), nullptr, RGN_COPY);
      }
      ExcludeScrollBarsFromRgn(Handle, r, true);
      // A copy of the message carries the temporary region, so the caller's WParam doesn't end up
      // naming a deleted one.
      TMessage m = Message;
      m.WParam = reinterpret_cast<WPARAM>(r);
      DefaultHandler(m);
      DeleteObject(r);
      Message.Result = m.Result;
      Invalidate();
      return false;
    }
    case WM_PRINT: {
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      int saved = SaveDC(dc);
      // Clipping keeps the default printing off the bars. RestoreDC lifts it again, as Redraw has
      // to paint in that very area.
      ExcludeScrollBarsFromDC(Handle, dc);
      DefaultHandler(Message);
      RestoreDC(dc, saved);
      Redraw(dc, nullptr);
      return false;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
      const bool horz = Message.Msg == WM_HSCROLL;
      // The pressed look follows the scroll code, so it also fits scrolling that didn't begin in
      // MouseDown.
      switch (LOWORD(Message.WParam)) {
        case SB_LINEUP: Pressed = horz ? seLeft : seUp; break;
        case SB_LINEDOWN: Pressed = horz ? seRight : seDown; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: Pressed = horz ? seHThumb : seVThumb; break;
        default: break;
      }
      DefaultHandler(Message);
      if (LOWORD(Message.WParam) == SB_THUMBTRACK) Invalidate();
      if (LOWORD(Message.WParam) == SB_ENDSCROLL) {
        Pressed = seNone;
        Tracking = false;
        Prop.Tracking = 0;
        Invalidate();
      }
      return false;
    }
    case WM_TIMER:
      if (Message.WParam != RepeatTimerId) return true;
      SendMessageW(Handle, RepeatMessage, static_cast<WPARAM>(RepeatCode), 0);
      // Sending the scroll message can end the repeat, so the timer is set again just while
      // RepeatTimer is still non-zero.
      if (RepeatTimer) RepeatTimer = SetTimer(Handle, RepeatTimerId, 50, nullptr);
      return false;
    case WM_NCMOUSEMOVE:
    case WM_MOUSEMOVE:
      return !MouseMove(Message);
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
      return !MouseDown(Message);
    case WM_NCLBUTTONUP:
      StopRepeat();
      Tracking = false;
      Prop.Tracking = 0;
      Pressed = seNone;
      // A release on a bar is passed on and repainted here; elsewhere the message goes on with the
      // press state already cleared.
      if (Message.WParam == static_cast<WPARAM>(HTHSCROLL) || Message.WParam == static_cast<WPARAM>(HTVSCROLL)) {
        DefaultHandler(Message);
        Invalidate();
        return false;
      }
      return true;
    case WM_LBUTTONUP:
      // With the mouse captured, the release of a press on a bar arrives as this client message.
      StopRepeat();
      if (Pressed != seNone) {
        Pressed = seNone;
        DefaultHandler(Message);
        Invalidate();
        return false;
      }
      return true;
    case WM_NCMOUSELEAVE:
    case WM_MOUSELEAVE:
      if (Hot != seNone || GripHot) {
        StopRepeat();
        // Crossing between client and non-client area also causes a leave message, so the state is
        // cleared once the cursor is really off the bars.
        if (!CursorOverBars()) {
          DefaultHandler(Message);
          bool changed = Pressed != seNone || Hot != seNone || GripHot;
          Pressed = Hot = seNone;
          GripHot = false;
          if (changed) Invalidate();
          return false;
        }
      } else if (Message.Msg == WM_NCMOUSELEAVE) {
        Invalidate();
      }
      return true;
    case LVM_DELETEALLITEMS:
      // Holds back the repaints of HookSetScrollInfo while the list view empties itself;
      // AfterMessage lifts it.
      Prop.Suspended = -1;
      return true;
    default:
      return TSkinControl::BeforeMessage(Message);
  }
}

void TSkinScrollBar::AfterMessage(TMessage& Message) {
  switch (Message.Msg) {
    case WM_WINDOWPOSCHANGED:
      // A window attached by its handle alone has no Control and is repainted here after a move or
      // resize.
      if (!Control) Invalidate();
      break;
    case WM_NCDESTROY:
      StopRepeat();
      break;
    case WM_SKINCHANGED:
      // The items are looked up again after the window has handled the change. This is reached
      // without a current skin too, so a bar can gain one here.
      LoadSkin();
      break;
    case LVM_DELETEALLITEMS:
      Prop.Suspended = 0;
      break;
    default: break;
  }
}
