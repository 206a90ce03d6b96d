/*
 * Gives an edit control a three-pixel frame of its own, drawn from a skin state if there is one,
 * else by the theme, else with classic edges. WndProc reserves the frame in WM_NCCALCSIZE, and
 * WM_NCPAINT has FullPaint build the whole control off-screen before copying out the ring around
 * the client area. The edit's colour requests draw the same frame again behind the text, so ring
 * and inside match. Focus, mouse, enabled and skin changes end in RedrawFrame, which invalidates
 * the window. The 3 (and the 6 for both sides) must stay equal wherever it appears. FCanvas
 * borrows a DC for one drawing and is detached afterwards.
 */
#include "FTControl/ZNEdit.h"

#include "FTControl/ZNCommon.h"
#include "platform/vcl/Themes.h"
#include "platform/win/controls/Edit.h"

TZNCustomEdit::TZNCustomEdit(TComponent* AOwner) : TCustomEdit(AOwner) {
  FCanvas.SetControl(this);
  LoadSkin();
}

TZNCustomEdit::~TZNCustomEdit() { FCanvas.FreeHandle(); }

void TZNCustomEdit::SetSkinName(const WideString& Value) {
  FSkinName = Value;
  LoadSkin();
}

void TZNCustomEdit::LoadSkin() {
  // Without an engine the item is null, and DrawFrame falls back to the theme or classic look.
  FSkinItem = SkinEngine ? SkinEngine->GetItem(FSkinName) : nullptr;
  FButtonPartFirst = false;
  TSkinItemPart* p = FSkinItem ? FSkinItem->EditFramePart(FButtonPartFirst) : nullptr;
  if (p) {
    p->ApplyToControl(this);
    FTransparent = p->TransparentMode != 0;
  }
  RedrawFrame();
}

void TZNCustomEdit::RedrawFrame() {
  // RDW_FRAME works only together with RDW_INVALIDATE; the pair brings on WM_NCPAINT as well as a
  // client repaint.
  if (FHandle) RedrawWindow(FHandle, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
}

void TZNCustomEdit::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  FControlStyle = TransparentStyle(FControlStyle, Value);
  if (Value) SetDoubleBuffered(true);
  RedrawFrame();
}

void TZNCustomEdit::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  // CreateParams turns the alignment into a window style, so an existing window is rebuilt; one
  // not yet created picks it up later.
  if (FHandle) RecreateWnd();
}

void TZNCustomEdit::SetNumberOnly(bool Value) {
  if (FNumberOnly == Value) return;
  FNumberOnly = Value;
  if (FHandle) RecreateWnd();
}

// With the border, 6 of the 8 extra pixels go to the frame: a text height of 13 gives a control 21
// high with a client area of 15.
void TZNCustomEdit::AdjustHeight() { SetHeight(ScreenTextMetrics(Font()).tmHeight + 8); }

void TZNCustomEdit::CreateParams(TCreateParams& Params) {
  TCustomEdit::CreateParams(Params);
  Params.Style |= FAlignment == taRightJustify ? ES_RIGHT : FAlignment == taCenter ? ES_CENTER : ES_LEFT;
  if (FNumberOnly) Params.Style |= ES_NUMBER;
  // The border is the control's own (the non-client area below).
  if (FBorderStyle == bsSingle) {
    Params.Style &= ~WS_BORDER;
    Params.ExStyle &= ~WS_EX_CLIENTEDGE;
  }
}

void TZNCustomEdit::Loaded() {
  TCustomEdit::Loaded();  // the platform adjusts the height when AutoSize is set
}

void TZNCustomEdit::Resize() {
  TCustomEdit::Resize();
  RedrawFrame();
}

bool TZNCustomEdit::FrameDown() {
  // GetCapture returns null when no window has the capture, so without the FHandle test a control
  // lacking a window would count as pressed.
  return Focused() || (FHandle && GetCapture() == FHandle && (GetKeyState(VK_LBUTTON) & 0x8000));
}

void TZNCustomEdit::DrawFrame(TCanvas* Canvas, const TRect& R) {
  TSkinItemState* s = FSkinItem ? FSkinItem->SelectPartState(FramePartId(), FEnabled, FrameDown(), MouseInClient())
                                : nullptr;
  if (s) {
    s->Draw(Canvas, R, 0, nullptr, false, false);
    return;
  }
  HDC dc = Canvas->Handle();
  RECT r = R;
  const bool themed = ThemeServices().ThemesEnabled();
  if (themed) {
    if (FBorderStyle == bsSingle) DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST | BF_MONO);
    const TThemedEdit e = FReadOnly ? teEditTextReadOnly : Focused() ? teEditTextFocused
                          : MouseInClient() ? teEditTextHot : teEditTextNormal;
    ThemeServices().DrawElement(dc, ThemeServices().GetElementDetails(e), R);
    return;
  }
  // A transparent control skips the fill, which would cover the parent background FullPaint has
  // already drawn.
  if (!FTransparent) {
    Canvas->Brush()->SetStyle(bsSolid);
    Canvas->Brush()->SetColor(FColor);
    Canvas->FillRect(R);
  }
  if (FBorderStyle == bsSingle) DrawEdge(dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
}

// Does nothing here; FullPaint calls it after the frame and before the edit paints its text.
void TZNCustomEdit::PaintHook(const TRect&) {}

void TZNCustomEdit::FullPaint(HDC DC) {
  FCanvas.SetHandle(DC);
  try {
    if (FTransparent) DrawParentBackground(this, DC);
    const TRect whole(0, 0, Width(), Height());
    if (FBorderStyle == bsSingle) DrawFrame(&FCanvas, whole);
    PaintHook(whole);
    const int saved = SaveDC(DC);
    if (FBorderStyle == bsSingle) {
      POINT o;
      GetViewportOrgEx(DC, &o);
      // Moves the origin so the edit's client drawing lands inside the frame, adding to the
      // caller's offset: an origin of 10 becomes 13. A 100 by 21 control is then clipped to 94 by
      // 15.
      SetViewportOrgEx(DC, o.x + 3, o.y + 3, nullptr);
      IntersectClipRect(DC, 0, 0, Width() - 6, Height() - 6);
    }
    TMessage m;
    m.Msg = WM_PAINT;
    // An edit given a DC in WParam paints into it instead of calling BeginPaint. The colour
    // request this raises can detach FCanvas, so don't use the canvas after this call.
    m.WParam = reinterpret_cast<WPARAM>(DC);
    DefaultHandler(m);
    RestoreDC(DC, saved);
  } catch (...) {
    FCanvas.SetHandle(nullptr);
    throw;
  }
  FCanvas.SetHandle(nullptr);
}

void TZNCustomEdit::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_NCCALCSIZE:
      if (FBorderStyle == bsSingle) {
        // With WParam set, LParam points to NCCALCSIZE_PARAMS, whose first rectangle is the
        // proposed window; otherwise it is a plain RECT.
        auto* r = Message.WParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(Message.LParam)->rgrc[0]
                                 : reinterpret_cast<RECT*>(Message.LParam);
        InflateRect(r, -3, -3);
        Message.Result = 0;
        return;
      }
      break;
    case WM_NCPAINT: {
      if (FBorderStyle != bsSingle) break;
      const int w = Width(), h = Height();
      HDC screen = GetDC(nullptr);
      HDC mem = CreateCompatibleDC(screen);
      // Made from the screen DC because a new memory DC holds a monochrome bitmap, and a bitmap
      // compatible with that would lose the colours.
      HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
      ReleaseDC(nullptr, screen);
      HGDIOBJ old = SelectObject(mem, bmp);
      try {
        FullPaint(mem);
        HDC dc = GetNonClientDC(FHandle, reinterpret_cast<HRGN>(Message.WParam));
        // The client area is the edit's own to paint.
        ExcludeClipRect(dc, 3, 3, w - 3, h - 3);
        BitBlt(dc, 0, 0, w, h, mem, 0, 0, SRCCOPY);
        ReleaseDC(FHandle, dc);
      } catch (...) {
        SelectObject(mem, old);
        DeleteObject(bmp);
        DeleteDC(mem);
        throw;
      }
      // The bitmap must be selected out of the DC before it can be deleted; the exception path
      // keeps the same order.
      SelectObject(mem, old);
      DeleteObject(bmp);
      DeleteDC(mem);
      Message.Result = 0;
      return;
    }
    case WM_PRINT: {
      const bool buffered = FDoubleBuffered;
      FDoubleBuffered = false;
      try {
        FullPaint(reinterpret_cast<HDC>(Message.WParam));
      } catch (...) {
        FDoubleBuffered = buffered;
        throw;
      }
      FDoubleBuffered = buffered;
      Message.Result = 0;
      return;
    }
    case WM_ERASEBKGND:
      Message.Result = 1;
      return;
    case CN_CTLCOLOREDIT:
    // Windows sends the static variant for a read-only or disabled edit.
    case CN_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(Message.WParam);
      if (FSkinItem && FBorderStyle == bsSingle) {
        // The frame's inside shows behind the text: the frame drawn in
        // window coordinates, clipped to the client area.
        const int saved = SaveDC(dc);
        POINT o;
        // Client point 0,0 now has the logical coordinates 3,3, so DrawFrame can use window
        // coordinates. The clip below is in logical units too and must come after this.
        SetWindowOrgEx(dc, 3, 3, &o);
        RECT client;
        GetClientRect(FHandle, &client);
        ClientRectToWindow(FHandle, client);
        IntersectClipRect(dc, client.left, client.top, client.right, client.bottom);
        FCanvas.SetHandle(dc);
        DrawFrame(&FCanvas, TRect(0, 0, Width(), Height()));
        FCanvas.SetHandle(nullptr);
        SetWindowOrgEx(dc, o.x, o.y, nullptr);
        RestoreDC(dc, saved);
      } else if (!FTransparent || FBorderStyle != bsNone) {
        break;
      } else if (FParent) {
        DrawParentBackground(this, dc);
      }
      SetTextColor(dc, ColorToRGB(Font()->Color()));
      SetBkMode(dc, TRANSPARENT);
      // The null brush and transparent text mode keep the edit from filling over the background
      // just drawn.
      Message.Result = reinterpret_cast<LRESULT>(GetStockObject(NULL_BRUSH));
      return;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case CM_MOUSEENTER:
    case CM_MOUSELEAVE:
    case CM_ENABLEDCHANGED:
      // The frame shows the state: hot, focused or pressed, disabled.
      TCustomEdit::WndProc(Message);
      RedrawFrame();
      return;
    case WM_SKINCHANGED:
      LoadSkin();
      Message.Result = 1;
      return;
    case CM_SYSCOLORCHANGE:
    case CM_PARENTCOLORCHANGED:
      TCustomEdit::WndProc(Message);
      RedrawFrame();
      Invalidate();
      return;
    default:
      break;
  }
  TCustomEdit::WndProc(Message);
}
