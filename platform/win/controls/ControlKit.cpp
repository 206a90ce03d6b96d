/*
 * Shared machinery for the controls: deferred class registration, notifications to a parent, paint
 * helpers, drag and type-ahead input, and an in-place label editor. Class descriptions gather in
 * one locked list as TControlClass objects are constructed, and the public InitCommonControls
 * entries later register those whose group was asked for. Custom draw sends its stages through
 * TNotifier, and its PrePaint must run before PostPaint because the first answer decides whether
 * the second is sent. Buffered painting draws into a bitmap borrowed from a per-thread cache and
 * copies it to the target on destruction. The label editor subclasses an edit control and funnels
 * Enter, Escape and loss of focus into a single End.
 */
#include "platform/win/controls/ControlKit.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/rtl/Clock.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/controls/Edit.h"

namespace fotctl {

// ---- registration ---------------------------------------------------------------------

namespace {

// Copying a WNDCLASSW copies its string pointers and not the strings, so the class name must stay
// valid until the class is registered, which may be much later.
struct TEntry {
  WNDCLASSW Class;
  DWORD Icc;
};

// The lock and the list are function statics, created on first use. TControlClass objects may be
// globals in several source files, whose order of construction is not fixed, and this way the list
// exists for whichever comes first.
std::mutex& ClassLock() {
  static std::mutex M;
  return M;
}
std::vector<TEntry>& Entries() {
  static std::vector<TEntry> E;
  return E;
}

}  // namespace

TControlClass::TControlClass(const WNDCLASSW& Class, DWORD Icc) {
  // A class without a group is registered at once and never enters the list.
  if (Icc == 0) {
    RegisterClassW(&Class);
    return;
  }
  std::lock_guard<std::mutex> g(ClassLock());
  Entries().push_back(TEntry{Class, Icc});
}

void RegisterClasses(DWORD Icc) {
  // The matches are copied under the lock and registered after it is released, so no window-system
  // call runs while the lock is held.
  std::vector<TEntry> todo;
  {
    std::lock_guard<std::mutex> g(ClassLock());
    for (const TEntry& e : Entries())
      if (e.Icc & Icc) todo.push_back(e);
  }
  for (const TEntry& e : todo) {
    WNDCLASSW known;
    // Skipping names already known makes repeated calls harmless: asking for 0x1 and later for
    // 0xFF registers the list view classes once.
    if (!GetClassInfoW(nullptr, e.Class.lpszClassName, &known)) RegisterClassW(&e.Class);
  }
}

BOOL GetComCtlVersion(DLLVERSIONINFO* Info) {
  if (!Info || Info->cbSize != sizeof(DLLVERSIONINFO)) return FALSE;
  // HandleCommon answers CCM_GETVERSION with the same number; the two have to change together.
  Info->dwMajorVersion = 6;
  Info->dwMinorVersion = 0;
  Info->dwBuildNumber = 7601;
  Info->dwPlatformID = DLLVER_PLATFORM_NT;
  return TRUE;
}

// ---- notifications --------------------------------------------------------------------

int TNotifier::Id() const { return FSelf ? static_cast<int>(GetWindowLongPtrW(FSelf, GWLP_ID)) : 0; }

LRESULT TNotifier::Notify(UINT Code, NMHDR* Hdr) const {
  // With no target the result is 0, which callers read as "not handled" or, for custom draw, as
  // CDRF_DODEFAULT.
  if (!FTarget || !Hdr) return 0;
  Hdr->hwndFrom = FSelf;
  Hdr->idFrom = static_cast<UINT_PTR>(Id());
  Hdr->code = Code;
  return SendMessageW(FTarget, WM_NOTIFY, static_cast<WPARAM>(Hdr->idFrom), reinterpret_cast<LPARAM>(Hdr));
}

LRESULT TNotifier::Notify(UINT Code) const {
  // A header on the stack is enough, because SendMessageW returns only after the receiver is done
  // with it.
  NMHDR h;
  return Notify(Code, &h);
}

LRESULT TNotifier::Command(WORD Code) const {
  if (!FTarget) return 0;
  // The id goes into the low word and the code into the high word: id 1000 with code 1 gives
  // 0x000103E8. Only the low 16 bits of the id survive.
  return SendMessageW(FTarget, WM_COMMAND, static_cast<WPARAM>(MAKELONG(Id(), Code)), reinterpret_cast<LPARAM>(FSelf));
}

// True means that Result holds the answer and the message is finished. On false Result is left as
// it was and the control goes on with its own handling.
bool TNotifier::HandleCommon(UINT Msg, WPARAM WParam, LPARAM, LRESULT& Result) {
  switch (Msg) {
    case CCM_SETNOTIFYWINDOW:
      Result = reinterpret_cast<LRESULT>(FTarget);
      FTarget = reinterpret_cast<HWND>(WParam);
      return true;
    case WM_NOTIFYFORMAT:
      Result = NFR_UNICODE;
      return true;
    case CCM_GETVERSION:
      Result = 6;
      return true;
    case CCM_SETVERSION:
      // The requested version is not stored; the reply stays 6, as for CCM_GETVERSION.
      Result = 6;
      return true;
    case CCM_GETUNICODEFORMAT:
    case CCM_SETUNICODEFORMAT:
      Result = TRUE;
      return true;
    default:
      return false;
  }
}

LRESULT TCustomDraw::Send(DWORD Stage) {
  FRec.dwDrawStage = Stage;
  return FNotifier.Notify(NM_CUSTOMDRAW, &FRec.hdr);
}

LRESULT TCustomDraw::PrePaint(HDC DC, const RECT& R) {
  FRec.hdc = DC;
  FRec.rc = R;
  // The item fields are cleared because the record is reused and may still describe an item of the
  // previous paint.
  FRec.dwItemSpec = 0;
  FRec.uItemState = 0;
  FRec.lItemlParam = 0;
  FControl = Send(CDDS_PREPAINT);
  return FControl;
}

void TCustomDraw::PostPaint() {
  // An answer of 0x10 leads to the closing notification; 0 does not, and neither does 0x14, where
  // the receiver also took over the drawing.
  if (!(FControl & CDRF_NOTIFYPOSTPAINT) || (FControl & CDRF_SKIPDEFAULT)) return;
  FRec.dwItemSpec = 0;
  FRec.uItemState = 0;
  FRec.lItemlParam = 0;
  Send(CDDS_POSTPAINT);
}

// ---- painting -----------------------------------------------------------------------------

TPaintScope::TPaintScope(HWND Wnd, WPARAM WParam) : FWnd(Wnd) {
  if (WParam) {
    // A nonzero wParam is a DC lent by the sender. It is used as it is, and FBegun stays unset so
    // that the destructor does not call EndPaint for it.
    FDC = reinterpret_cast<HDC>(WParam);
    RECT client;
    GetClientRect(Wnd, &client);
    // Painting is limited to the part of the client area inside the DC's clip. If the clip cannot
    // be read or does not overlap the client area, the whole client area is used.
    if (GetClipBox(FDC, &FRect) == ERROR_REGION || !IntersectRect(&FRect, &FRect, &client)) FRect = client;
  } else {
    FDC = BeginPaint(Wnd, &FPaint);
    FBegun = true;
    FRect = FPaint.rcPaint;
  }
}

TPaintScope::~TPaintScope() {
  if (FBegun) EndPaint(FWnd, &FPaint);
}

namespace {

// The last buffers of each size, kept for the next paint of that size: a
// control paints the same row or page size again and again, and a new
// bitmap each time costs more than the paint of one row.
struct TBufferCache {
  struct TEntry {
    int W = 0, H = 0, Bits = 0;
    HBITMAP Bitmap = nullptr;
  };
  TEntry Entries[2];
  int Next = 0;
  // Hands the bitmap over and empties the slot, so a nested paint of the same size cannot receive
  // a bitmap that is still in use. Null means the caller has to create one.
  HBITMAP Take(int W, int H, int Bits) {
    for (TEntry& e : Entries)
      if (e.Bitmap && e.W == W && e.H == H && e.Bits == Bits) {
        HBITMAP b = e.Bitmap;
        e.Bitmap = nullptr;
        return b;
      }
    return nullptr;
  }
  // Takes ownership. The slots are filled in turn and an occupant is deleted first, so at most two
  // idle bitmaps are kept per thread.
  void Give(int W, int H, int Bits, HBITMAP B) {
    TEntry& e = Entries[Next];
    Next = (Next + 1) % 2;
    if (e.Bitmap) DeleteObject(e.Bitmap);
    e = TEntry{W, H, Bits, B};
  }
  ~TBufferCache() {
    for (TEntry& e : Entries)
      if (e.Bitmap) DeleteObject(e.Bitmap);
  }
};

TBufferCache& BufferCache() {
  // One cache per thread needs no lock, and its destructor frees the bitmaps when the thread ends.
  thread_local TBufferCache cache;
  return cache;
}

}  // namespace

TBufferedPaint::TBufferedPaint(HDC Target, const RECT& R) : FTarget(Target), FRect(R) {
  int w = R.right - R.left, h = R.bottom - R.top;
  // An empty rectangle creates no DC, and the destructor then copies nothing.
  if (w <= 0 || h <= 0) return;
  FDC = CreateCompatibleDC(Target);
  // The colour depth is part of the cache key, because a bitmap can be selected only into a DC of
  // a matching format.
  FBits = GetDeviceCaps(Target, BITSPIXEL);
  FBitmap = FDC ? BufferCache().Take(w, h, FBits) : nullptr;
  if (FDC && !FBitmap) FBitmap = CreateCompatibleBitmap(Target, w, h);
  if (!FBitmap) {
    if (FDC) DeleteDC(FDC);
    FDC = nullptr;
    return;
  }
  FOld = SelectObject(FDC, FBitmap);
  // A new memory DC starts with the system font, so the target's current font is carried over.
  SelectObject(FDC, GetCurrentObject(Target, OBJ_FONT));
  // Shifts the origin so that drawing code keeps using the target's coordinates: for a rectangle
  // at (10, 20), the point (10, 20) lands on the bitmap's first pixel. A reused bitmap still holds
  // old pixels, so the whole rectangle has to be painted.
  SetWindowOrgEx(FDC, R.left, R.top, nullptr);
}

TBufferedPaint::~TBufferedPaint() {
  if (!FDC) return;
  // Back to a zero origin, so that (0, 0) in the copy below means the bitmap's first pixel.
  SetWindowOrgEx(FDC, 0, 0, nullptr);
  int w = FRect.right - FRect.left, h = FRect.bottom - FRect.top;
  BitBlt(FTarget, FRect.left, FRect.top, w, h, FDC, 0, 0, SRCCOPY);
  // The bitmap has to leave this DC before it goes to the cache, since it cannot be selected into
  // two DCs at once.
  SelectObject(FDC, FOld);
  DeleteDC(FDC);
  BufferCache().Give(w, h, FBits, FBitmap);
}

HBRUSH ParentColorBrush(HWND Ctl, UINT Msg, HDC DC) {
  HWND parent = GetParent(Ctl);
  LRESULT r = 0;
  if (parent) r = SendMessageW(parent, Msg, reinterpret_cast<WPARAM>(DC), reinterpret_cast<LPARAM>(Ctl));
  // A parent that returns 0, or no parent at all, leaves the choice of colours and brush to the
  // default procedure.
  if (!r) r = DefWindowProcW(Ctl, Msg, reinterpret_cast<WPARAM>(DC), reinterpret_cast<LPARAM>(Ctl));
  return reinterpret_cast<HBRUSH>(r);
}

HFONT ControlFont(HFONT Font) { return Font ? Font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// ---- input --------------------------------------------------------------------------------

TDragResult DetectDrag(HWND Wnd, POINT Start, int Button, POINT* At) {
  const UINT up = Button == 1 ? WM_RBUTTONUP : WM_LBUTTONUP;
  const int vk = Button == 1 ? VK_RBUTTON : VK_LBUTTON;
  const int cx = GetSystemMetrics(SM_CXDRAG), cy = GetSystemMetrics(SM_CYDRAG);
  // Gives the caller a defined point even when the wait is cancelled.
  if (At) *At = Start;
  SetCapture(Wnd);
  TDragResult result = TDragResult::Cancelled;
  for (;;) {
    // Checked on each round because a message dispatched below may destroy the window or move the
    // capture elsewhere.
    if (GetCapture() != Wnd || !IsWindow(Wnd)) break;
    MSG m;
    if (!PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      // Nothing queued and the button already up: the release came before
      // the press was served.
      if (!(GetKeyState(vk) & 0x8000)) {
        result = TDragResult::Released;
        break;
      }
      WaitMessage();
      continue;
    }
    if (m.message == WM_QUIT) {
      // The quit message was taken off the queue here, so it is posted again for the outer message
      // loop.
      PostQuitMessage(static_cast<int>(m.wParam));
      break;
    }
    if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
      POINT p{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      // Mouse positions are relative to the window that received them and are converted to Wnd's.
      // The wheel message is left out because it carries screen coordinates.
      if (m.message != WM_MOUSEWHEEL && m.hwnd && m.hwnd != Wnd) MapWindowPoints(m.hwnd, Wnd, &p, 1);
      if (m.message == up) {
        if (At) *At = p;
        result = TDragResult::Released;
        break;
      }
      if (m.message == WM_MOUSEMOVE) {
        // The distance must exceed the limit: with a limit of 4, a move of 4 still counts as a
        // click and 5 starts a drag.
        if (std::abs(p.x - Start.x) > cx || std::abs(p.y - Start.y) > cy) {
          if (At) *At = p;
          // Returns with the capture still held, unlike the other results, so the drag that
          // follows keeps receiving the mouse; the caller has to release it.
          return TDragResult::Dragged;
        }
      }
      continue;
    }
    if (m.message == WM_KEYDOWN && m.wParam == VK_ESCAPE) break;
    if (m.message == WM_KEYDOWN || m.message == WM_KEYUP || m.message == WM_CHAR) continue;
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  if (GetCapture() == Wnd) ReleaseCapture();
  return result;
}

const WideString& TTypeAhead::Add(WideChar C) {
  DWORD now = GetTickCount();
  // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFFB to 5 is 10
  // ms.
  if (FText.empty() || now - FLast > Timeout) FText.clear();
  FLast = now;
  FText += C;
  return FText;
}

// True for "aa" or "aA", false for "ab" and for a single character.
bool TTypeAhead::Repeating() const {
  if (FText.size() < 2) return false;
  for (WideChar c : FText)
    if (WideUpperCase(std::u16string_view(&c, 1)) != WideUpperCase(std::u16string_view(&FText[0], 1))) return false;
  return true;
}

// ---- label editing ------------------------------------------------------------------------

namespace {
const WideChar kEditorProp[] = u"FotLabelEditor";
}  // namespace

TLabelEditor::~TLabelEditor() {
  // Destroying a focused edit sends WM_KILLFOCUS, which calls End. Clearing the handler and
  // setting FEnding first keeps that from reaching an owner in the middle of destruction.
  OnEnd = nullptr;
  FEnding = true;
  if (FEdit && IsWindow(FEdit)) DestroyWindow(FEdit);
}

bool TLabelEditor::Create(HWND Owner, const RECT& R, const WideString& Text, HFONT Font, int MaxLength) {
  if (FEdit) return false;
  FOwner = Owner;
  FEnding = false;
  // Created without WS_VISIBLE, so the caller can adjust the edit before Show reveals it.
  FEdit = CreateWindowExW(0, WC_EDIT, Text.c_str(), WS_CHILD | WS_BORDER | WS_CLIPSIBLINGS | ES_AUTOHSCROLL, R.left,
                          R.top, R.right - R.left, R.bottom - R.top, Owner, nullptr, nullptr, nullptr);
  if (!FEdit) return false;
  SendMessageW(FEdit, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
  if (MaxLength > 0) SendMessageW(FEdit, EM_LIMITTEXT, static_cast<WPARAM>(MaxLength), 0);
  // The property must be set before the procedure is replaced, because EditProc finds its object
  // through it.
  SetPropW(FEdit, kEditorProp, this);
  FPrevious = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(FEdit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&TLabelEditor::EditProc)));
  return true;
}

void TLabelEditor::Show() {
  if (!FEdit) return;
  ShowWindow(FEdit, SW_SHOW);
  SendMessageW(FEdit, EM_SETSEL, 0, -1);
  SetFocus(FEdit);
}

WideString TLabelEditor::Text() const { return FEdit ? GetWindowText(FEdit) : WideString(); }

void TLabelEditor::End(bool Accept) {
  if (!FEdit || FEnding) return;
  // Guards against re-entry: a handler that moves the focus, or the DestroyWindow below, triggers
  // WM_KILLFOCUS and so another End.
  FEnding = true;
  HWND e = FEdit;
  auto end = OnEnd;
  // The edit still exists here, so the handler can call Text(). The editor object itself has to
  // survive the handler, as its members are used afterwards.
  if (end) end(Accept);
  // The handler may have destroyed the edit (or its owner) already.
  if (IsWindow(e)) {
    // Read before the edit is destroyed, since its destruction takes the focus away. The owner
    // gets the focus only if the handler has not moved it.
    bool focused = GetFocus() == e;
    DestroyWindow(e);
    if (focused && IsWindow(FOwner)) SetFocus(FOwner);
  }
  FEdit = nullptr;
  FEnding = false;
}

LRESULT TLabelEditor::EditProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto* self = static_cast<TLabelEditor*>(GetPropW(Wnd, kEditorProp));
  if (!self) return DefWindowProcW(Wnd, Msg, WParam, LParam);
  WNDPROC prev = self->FPrevious;
  switch (Msg) {
    case WM_GETDLGCODE:
      // Keeps a dialog's keyboard handling from taking Enter and Escape before they arrive here.
      return CallWindowProcW(prev, Wnd, Msg, WParam, LParam) | DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
      if (WParam == VK_RETURN || WParam == VK_ESCAPE) {
        self->End(WParam == VK_RETURN);
        return 0;
      }
      break;
    case WM_CHAR:
      // Enter and Escape ended the edit already; no beep from the edit.
      if (WParam == '\r' || WParam == 27) return 0;
      break;
    case WM_KILLFOCUS: {
      // The edit processes the loss of focus first, because End destroys it. Leaving the field
      // counts as accepting the text.
      LRESULT r = CallWindowProcW(prev, Wnd, Msg, WParam, LParam);
      self->End(true);
      return r;
    }
    case WM_NCDESTROY:
      RemovePropW(Wnd, kEditorProp);
      // Covers an edit destroyed from outside, for instance along with its owner, so that no stale
      // handle is kept.
      if (self->FEdit == Wnd) self->FEdit = nullptr;
      return CallWindowProcW(prev, Wnd, Msg, WParam, LParam);
    default:
      break;
  }
  return CallWindowProcW(prev, Wnd, Msg, WParam, LParam);
}

}  // namespace fotctl

// ---- the public entries ---------------------------------------------------------------------

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* Init) {
  if (!Init || Init->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  // Group bits that match no listed class are ignored, and the call still returns TRUE.
  fotctl::RegisterClasses(Init->dwICC);
  return TRUE;
}

void InitCommonControls() { fotctl::RegisterClasses(ICC_WIN95_CLASSES); }
