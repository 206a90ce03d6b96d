// The skinned tree view, hot-key field and scroll box.
#include "FTControl/ZNComCtrls.h"

#include "FTControl/ZNCommon.h"

namespace {

// Without a skin engine the answer is clNone. With one, SkinClNone is handed over as the fallback
// for an item that has no BorderColor. An empty Item is what the hot-key field and scroll box
// pass.
TColor SkinBorderColor(const WideString& Item) {
  return SkinEngine ? static_cast<TColor>(SkinEngine->GetColor(Item, u"BorderColor", SkinClNone)) : clNone;
}

// WM_PRINT of a bordered control: the control prints without double
// buffering, then its border goes round what it printed.
template <class Base>
void PrintWithBorder(TWinControl* Self, TMessage& Message, bool& DoubleBuffered, bool Bordered, TColor Inner,
                     TColor Outer, Base&& Inherited) {
  // DoubleBuffered is a reference to the control's own field, so clearing it here changes what
  // Inherited sees. The old value has to come back on both ways out, or a throwing paint would
  // leave the control unbuffered for good.
  const bool buffered = DoubleBuffered;
  DoubleBuffered = false;
  try {
    Inherited();
  } catch (...) {
    DoubleBuffered = buffered;
    throw;
  }
  DoubleBuffered = buffered;
  HDC dc = reinterpret_cast<HDC>(Message.WParam);
  const LPARAM f = Message.LParam;
  // The border needs a DC, a bordered control and PRF_NONCLIENT in the flags. PRF_CHECKVISIBLE
  // adds a condition: with both flags set, a hidden control gets no border, while PRF_NONCLIENT
  // alone draws it even when hidden. The rectangle starts at 0,0 because it is in window
  // coordinates, not client ones.
  if (dc && (!(f & PRF_CHECKVISIBLE) || Self->Visible()) && Bordered && (f & PRF_NONCLIENT))
    DrawBorder(dc, RECT{0, 0, Self->Width(), Self->Height()}, Inner, Outer, false);
}

}  // namespace

// ---- TZNCustomTreeView ---------------------------------------------------------------------

TZNCustomTreeView::TZNCustomTreeView(TComponent* AOwner)
    : TCustomTreeView(AOwner), FScrollBars(new TSkinScrollBar(this, SkinEngine)) {
  // Ctl3D must be off for the skin border: the WM_NCPAINT branch draws it only when FCtl3D is
  // false.
  SetParentCtl3D(false);
  SetCtl3D(false);
  ReadBorderColor();
}

TZNCustomTreeView::~TZNCustomTreeView() = default;

void TZNCustomTreeView::ReadBorderColor() { FBorderColor = SkinBorderColor(u"TreeView"); }

void TZNCustomTreeView::Loaded() {
  TCustomTreeView::Loaded();
  // Read again once the stored properties are in, replacing the colour taken in the constructor.
  ReadBorderColor();
}

void TZNCustomTreeView::CreateParams(TCreateParams& Params) {
  TCustomTreeView::CreateParams(Params);
  if (FCheckboxes) Params.Style |= TVS_CHECKBOXES;
}

void TZNCustomTreeView::CreateWnd() {
  TCustomTreeView::CreateWnd();
  // Everything here belongs to the window handle, so it is repeated for each new window. The item
  // height comes from the field because SetItemHeight can only store it while no handle exists.
  FScrollBars->AttachControl(this, true);
  SendMessageW(FHandle, TVM_SETITEMHEIGHT, static_cast<WPARAM>(FItemHeight), 0);
  SendMessageW(FHandle, TVM_SETIMAGELIST, TVSIL_NORMAL,
               reinterpret_cast<LPARAM>(Images() ? Images()->Handle() : nullptr));
}

void TZNCustomTreeView::SetCheckboxes(bool Value) {
  if (FCheckboxes == Value) return;
  FCheckboxes = Value;
  // With no window yet the field is enough, since CreateParams turns it into the style bit later.
  if (!FHandle) return;
  // The style bit alone: making the window anew would lose its state.
  LONG_PTR style = GetWindowLongPtrW(FHandle, GWL_STYLE);
  style = Value ? (style | TVS_CHECKBOXES) : (style & ~static_cast<LONG_PTR>(TVS_CHECKBOXES));
  SetWindowLongPtrW(FHandle, GWL_STYLE, style);
}

void TZNCustomTreeView::SetItemHeight(int Value) {
  if (FItemHeight == Value) return;
  FItemHeight = Value;
  if (FHandle) SendMessageW(FHandle, TVM_SETITEMHEIGHT, static_cast<WPARAM>(Value), 0);
}

void TZNCustomTreeView::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  FControlStyle = TransparentStyle(FControlStyle, Value);
  Invalidate();
}

void TZNCustomTreeView::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomTreeView::MouseDown(Button, Shift, X, Y);
  // The inherited call comes first, so the tree has dealt with the click before the node is
  // toggled here.
  if (!FClickExpand || !FHandle) return;
  // The button itself already toggled the node: a second toggle here would
  // undo the click.
  if (GetHitTestInfoAt(X, Y) & htOnButton) return;
  // A click on empty space finds no node and changes nothing.
  if (TTreeNode* node = GetNodeAt(X, Y)) {
    if (node->Expanded()) node->Collapse(false);
    else node->Expand(false);
  }
}

void TZNCustomTreeView::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_ERASEBKGND:
      if (!FTransparent) break;
      // A double-buffered control draws the parent's background only when WParam and LParam carry
      // the same value, the VCL's mark for an erase into the memory DC. Other erases are skipped,
      // as the buffer will cover them, yet Result is 1 either way so that nobody fills the
      // background.
      if (!FDoubleBuffered || Message.WParam == static_cast<WPARAM>(Message.LParam))
        DrawParentBackground(this, reinterpret_cast<HDC>(Message.WParam));
      Message.Result = 1;
      return;
    case WM_NCPAINT:
      // The inherited painting runs first; in the other order it could paint over the skin border.
      TCustomTreeView::WndProc(Message);
      if (BorderStyle() == bsSingle && !FCtl3D)
        DrawWindowBorder(FHandle, reinterpret_cast<HRGN>(Message.WParam), clNone, FBorderColor, false);
      return;
    case WM_PRINT:
      PrintWithBorder(this, Message, FDoubleBuffered, BorderStyle() == bsSingle, FColor, FBorderColor,
                      [&] { TCustomTreeView::WndProc(Message); });
      return;
    default:
      break;
  }
  TCustomTreeView::WndProc(Message);
}

// ---- TZNHotKey -----------------------------------------------------------------------------

TZNHotKey::TZNHotKey(TComponent* AOwner) : TCustomHotKey(AOwner) { FBorderColor = SkinBorderColor(u""); }

void TZNHotKey::SetBorderStyle(TBorderStyle Value) {
  if (FBorderStyle == Value) return;
  FBorderStyle = Value;
  // The border lives in the window styles that CreateParams sets, so an existing window is made
  // anew.
  if (FHandle) RecreateWnd();
}

void TZNHotKey::CreateParams(TCreateParams& Params) {
  TCustomHotKey::CreateParams(Params);
  // Both border bits are cleared first, so at most one is set at the end: bsSingle with Ctl3D on
  // and NewStyleControls gives WS_EX_CLIENTEDGE, bsSingle otherwise gives WS_BORDER, and any other
  // style gives neither.
  Params.Style &= ~WS_BORDER;
  Params.ExStyle &= ~WS_EX_CLIENTEDGE;
  if (FBorderStyle != bsSingle) return;
  if (NewStyleControls && FCtl3D) Params.ExStyle |= WS_EX_CLIENTEDGE;
  else Params.Style |= WS_BORDER;
}

void TZNHotKey::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_NCPAINT:
      // Without a border the message goes on to the inherited handler below.
      if (FBorderStyle != bsSingle) break;
      // The whole frame is ours: the control's colour inside the skin's.
      DrawWindowBorder(FHandle, reinterpret_cast<HRGN>(Message.WParam), FColor, FBorderColor, false);
      Message.Result = 0;
      return;
    case WM_PRINT:
      PrintWithBorder(this, Message, FDoubleBuffered, FBorderStyle == bsSingle, FColor, FBorderColor,
                      [&] { TCustomHotKey::WndProc(Message); });
      return;
    case WM_SKINCHANGED:
      TCustomHotKey::WndProc(Message);
      FBorderColor = SkinBorderColor(u"");
      // RDW_FRAME together with RDW_INVALIDATE brings a WM_NCPAINT, which draws the border in the
      // colour just read.
      if (FHandle) RedrawWindow(FHandle, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
      return;
    default:
      break;
  }
  TCustomHotKey::WndProc(Message);
}

// ---- TZNScrollBox --------------------------------------------------------------------------

TZNScrollBox::TZNScrollBox(TComponent* AOwner)
    : TScrollBox(AOwner), FScrollBars(new TSkinScrollBar(this, SkinEngine)) {
  // The style set is replaced, not extended: of the inherited flags only csOpaque and
  // csParentBackground survive.
  FControlStyle = csAcceptsControls | csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks |
                  (FControlStyle & (csOpaque | csParentBackground));
  FCanvas.SetControl(this);
  SetAutoScroll(true);
  SetParentCtl3D(false);
  SetCtl3D(false);
  SetBounds(FLeft, FTop, 185, 41);
  ReadBorderColor();
}

TZNScrollBox::~TZNScrollBox() { FCanvas.FreeHandle(); }

void TZNScrollBox::ReadBorderColor() { FBorderColor = SkinBorderColor(u""); }

void TZNScrollBox::Loaded() {
  TScrollBox::Loaded();
  ReadBorderColor();
}

void TZNScrollBox::CreateWnd() {
  TScrollBox::CreateWnd();
  FScrollBars->AttachControl(this, true);
}

void TZNScrollBox::PaintWindow(HDC DC) {
  // The canvas borrows DC for this one call. It is locked before the handle goes in and unlocked
  // only after the handle is out, also when OnPaint throws, so it never keeps a DC that belongs to
  // the caller.
  FCanvas.Lock();
  FCanvas.SetHandle(DC);
  try {
    if (OnPaint) OnPaint(this);
  } catch (...) {
    FCanvas.SetHandle(nullptr);
    FCanvas.Unlock();
    throw;
  }
  FCanvas.SetHandle(nullptr);
  FCanvas.Unlock();
}

void TZNScrollBox::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_HSCROLL:
    case WM_VSCROLL:
      // OnScroll fires after the inherited handling, so its handler runs once the scroll message
      // has been processed.
      TScrollBox::WndProc(Message);
      if (OnScroll) OnScroll(this);
      return;
    case WM_NCHITTEST:
      // Hit testing goes straight to the default window procedure, past the inherited WndProc.
      DefaultHandler(Message);
      return;
    case WM_NCPAINT:
      TScrollBox::WndProc(Message);
      if (BorderStyle() == bsSingle)
        DrawWindowBorder(FHandle, reinterpret_cast<HRGN>(Message.WParam), clNone, FBorderColor, false);
      return;
    default:
      break;
  }
  TScrollBox::WndProc(Message);
}
