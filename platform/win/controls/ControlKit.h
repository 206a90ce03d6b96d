// What every control class of this library shares: its registration, its
// notifications to the parent, the custom-draw stages, the DC a paint goes
// to, the parent's colours, drag detection, type-ahead and the in-place
// label editor of the list and tree views.
#pragma once

#include <functional>

#include "platform/win/controls/CommCtrl.h"

namespace fotctl {

// ---- registration ---------------------------------------------------------------------
// A window class of this library, declared by a static object in its unit.
// Icc 0: a standard class, registered at once; else registered by
// InitCommonControlsEx when one of the groups in Icc is asked for.
class TControlClass {
public:
  TControlClass(const WNDCLASSW& Class, DWORD Icc);
};
// Registers the classes of the groups in Icc (already registered ones stay).
void RegisterClasses(DWORD Icc);

// The window procedure of a class whose windows each hold a T: made at
// WM_NCCREATE (T(HWND)), kept in the first extra slot, freed after
// WM_NCDESTROY; T::Proc(Msg, WParam, LParam) answers everything between.
template <class T>
LRESULT ObjectWindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto* self = reinterpret_cast<T*>(GetWindowLongPtrW(Wnd, 0));
  if (Msg == WM_NCCREATE) {
    self = new T(Wnd);
    SetWindowLongPtrW(Wnd, 0, reinterpret_cast<LONG_PTR>(self));
  }
  if (!self) return DefWindowProcW(Wnd, Msg, WParam, LParam);
  if (Msg == WM_NCDESTROY) {
    SetWindowLongPtrW(Wnd, 0, 0);
    delete self;
    return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
  return self->Proc(Msg, WParam, LParam);
}
// The class record of such a class.
template <class T>
WNDCLASSW ObjectWindowClass(const WideChar* Name, UINT Style) {
  WNDCLASSW c;
  c.style = Style;
  c.lpfnWndProc = &ObjectWindowProc<T>;
  c.cbWndExtra = sizeof(void*);
  c.lpszClassName = Name;
  return c;
}

// ---- notifications --------------------------------------------------------------------
// Where a control sends WM_NOTIFY and WM_COMMAND: the window it was
// created under, or the one CCM_SETNOTIFYWINDOW named.
class TNotifier {
public:
  void Bind(HWND Self, HWND Target) {
    FSelf = Self;
    FTarget = Target;
  }
  HWND Self() const { return FSelf; }
  HWND Target() const { return FTarget; }
  void SetTarget(HWND Target) { FTarget = Target; }
  int Id() const;
  // Fills the header (hwndFrom, idFrom, code) and sends WM_NOTIFY; 0
  // without a target.
  LRESULT Notify(UINT Code, NMHDR* Hdr) const;
  LRESULT Notify(UINT Code) const;
  // WM_COMMAND with the control's id and Code in the high word.
  LRESULT Command(WORD Code) const;
  // CCM_SETNOTIFYWINDOW and WM_NOTIFYFORMAT, answered the same by every
  // control; true when Msg was one of them.
  bool HandleCommon(UINT Msg, WPARAM WParam, LPARAM LParam, LRESULT& Result);

private:
  HWND FSelf = nullptr;
  HWND FTarget = nullptr;
};

// The custom-draw stages of one paint.  Rec is the control's record, which
// starts with NMCUSTOMDRAW (a list view's is larger); the caller fills its
// fields and sends each stage with Send.  The answer to the control's
// pre-paint says which later stages the parent wants.
class TCustomDraw {
public:
  TCustomDraw(const TNotifier& Notifier, NMCUSTOMDRAW& Rec) : FNotifier(Notifier), FRec(Rec) {}
  LRESULT Send(DWORD Stage);
  // The control's pre-paint over R; its answer is kept.
  LRESULT PrePaint(HDC DC, const RECT& R);
  LRESULT Control() const { return FControl; }
  bool SkipAll() const { return (FControl & CDRF_SKIPDEFAULT) != 0; }
  bool WantItems() const { return (FControl & CDRF_NOTIFYITEMDRAW) != 0; }
  // The control's post-paint, sent only when the pre-paint asked for it.
  void PostPaint();

private:
  const TNotifier& FNotifier;
  NMCUSTOMDRAW& FRec;
  LRESULT FControl = CDRF_DODEFAULT;
};

// ---- painting -----------------------------------------------------------------------------
// The DC a paint draws into: the one WM_PAINT or WM_PRINTCLIENT carries in
// wParam, else the window's own from BeginPaint.  Rect: the part to paint
// (client coordinates).
class TPaintScope {
public:
  TPaintScope(HWND Wnd, WPARAM WParam);
  ~TPaintScope();
  TPaintScope(const TPaintScope&) = delete;
  TPaintScope& operator=(const TPaintScope&) = delete;
  HDC DC() const { return FDC; }
  const RECT& Rect() const { return FRect; }
  bool Erase() const { return FPaint.fErase != FALSE; }

private:
  HWND FWnd;
  HDC FDC = nullptr;
  bool FBegun = false;
  PAINTSTRUCT FPaint;
  RECT FRect;
};

// WM_ERASEBKGND, WM_PRINTCLIENT and WM_PAINT of a control that erases with
// Erase(DC) and paints over the erased background with Paint(DC): into the
// DC that WM_PAINT or WM_PRINTCLIENT carries, or its own.  True (Result set)
// when Msg was one of them.
template <class TErase, class TPaint>
bool PaintMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam, TErase Erase, TPaint Paint, LRESULT& Result) {
  switch (Msg) {
    case WM_ERASEBKGND:
      Erase(reinterpret_cast<HDC>(WParam));
      Result = 1;
      return true;
    case WM_PRINTCLIENT:
      if (LParam & PRF_ERASEBKGND) SendMessageW(Wnd, WM_ERASEBKGND, WParam, 0);
      Paint(reinterpret_cast<HDC>(WParam));
      Result = 0;
      return true;
    case WM_PAINT: {
      TPaintScope paint(Wnd, WParam);
      Paint(paint.DC());
      Result = 0;
      return true;
    }
    default:
      return false;
  }
}

// Drawing into a memory bitmap for R of Target, copied over when it ends.
// The memory DC keeps Target's coordinates and font.  The bitmap may be one
// an earlier paint of the same size used: its pixels are undefined until
// drawn, so the painter covers the whole rectangle.
class TBufferedPaint {
public:
  TBufferedPaint(HDC Target, const RECT& R);
  ~TBufferedPaint();
  TBufferedPaint(const TBufferedPaint&) = delete;
  TBufferedPaint& operator=(const TBufferedPaint&) = delete;
  HDC DC() const { return FDC ? FDC : FTarget; }

private:
  HDC FTarget;
  RECT FRect;
  HDC FDC = nullptr;
  HBITMAP FBitmap = nullptr;
  HGDIOBJ FOld = nullptr;
  int FBits = 0;
};

// The brush the parent answers to WM_CTLCOLOR* (Msg) for the control, as it
// is given (a null brush then fills nothing); the default window
// procedure's answer when the parent gives none.  The parent may set the
// DC's colours.
HBRUSH ParentColorBrush(HWND Ctl, UINT Msg, HDC DC);

// The control's font (WM_SETFONT), else the default GUI font.
HFONT ControlFont(HFONT Font);

// ---- input --------------------------------------------------------------------------------
enum class TDragResult { Released, Dragged, Cancelled };
// Holds the mouse after a press of Button (0 left, 1 right) at Start
// (client coordinates of Wnd) until the button is released (the button-up
// message is taken out of the queue), the pointer leaves the drag rectangle
// (SM_CXDRAG, SM_CYDRAG around Start), Escape is pressed or the capture is
// lost.  Other messages are served meanwhile.  At: where it ended (client
// coordinates).  The capture is released unless the drag began.
TDragResult DetectDrag(HWND Wnd, POINT Start, int Button, POINT* At);

// Keys typed within a second of each other search together.
class TTypeAhead {
public:
  // Adds C and answers the text to look for.
  const WideString& Add(WideChar C);
  // The text is one character typed again and again: the search steps on
  // to the next item starting with it.
  bool Repeating() const;
  void Reset() { FText.clear(); }
  static constexpr DWORD Timeout = 1000;

private:
  WideString FText;
  DWORD FLast = 0;
};

// ---- label editing ------------------------------------------------------------------------
// The "EDIT" child in which list and tree views edit a label.  Enter ends
// with the text, Escape without it, losing the focus with it.  OnEnd runs
// once, while the edit still exists; the edit is destroyed after it.
class TLabelEditor {
public:
  ~TLabelEditor();
  // Creates the edit (hidden) over R of Owner's client area.
  bool Create(HWND Owner, const RECT& R, const WideString& Text, HFONT Font, int MaxLength);
  HWND Handle() const { return FEdit; }
  bool Active() const { return FEdit != nullptr; }
  // Shows it with all the text selected and gives it the focus.
  void Show();
  // Ends (Accept: with the text) unless it ended already.
  void End(bool Accept);
  WideString Text() const;
  std::function<void(bool Accept)> OnEnd;

private:
  static LRESULT EditProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
  HWND FEdit = nullptr;
  HWND FOwner = nullptr;
  WNDPROC FPrevious = nullptr;
  bool FEnding = false;
};

}  // namespace fotctl
