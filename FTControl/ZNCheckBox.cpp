/*
 * Lays out, paints and operates check boxes in two forms, one with its own window and focus, one
 * painted by its parent. Both hand their glyph size, caption and style to the same layout routine,
 * which calls back to draw the glyph and returns the places used, kept until the next paint.
 * Messages go first through the shared handler of the template base, then through each class's own
 * switch, then to the inherited one. The skin item decides the glyph size, so wherever the skin
 * changes it is loaded before the control is resized.
 */
#include "FTControl/ZNCheckBox.h"

#include "FTControl/ZNCommon.h"
#include "platform/vcl/Forms.h"

// ---- shared layout -----------------------------------------------------------------------------
UINT CheckCaptionFlags(const TCheckCaptionStyle& Style) {
  // Measuring and drawing both take their flags from here, so a caption wraps at the same places
  // in both.
  return DT_EXPANDTABS | (Style.WordWrap ? static_cast<UINT>(DT_WORDBREAK) : 0u);
}

// The glyph is centred on its own: 13 high in a client of 17 puts its top at (17 - 13) / 2 = 2.
// The caption area first takes the full height beside it, then is shifted by the layout once the
// text has been measured.
TCheckPlaces PaintCheckControl(TCanvas* Canvas, const TRect& Client, int Height, SIZE GlyphSize,
                               const WideString& Caption, const TCheckCaptionStyle& Style,
                               const std::function<void(const TRect&)>& DrawGlyph) {
  TCheckPlaces p;
  const UINT flags = CheckCaptionFlags(Style);
  const int gw = GlyphSize.cx, gh = GlyphSize.cy;
  const int top = Client.Top + (Client.Height() - gh) / 2;
  if (Style.Alignment == taLeftJustify) {
    p.Glyph = TRect(Client.Right - gw, top, Client.Right, top + gh);
    p.CaptionArea = TRect(Client.Left, Client.Top, Client.Right - gw - Style.Spacing, Client.Bottom);
  } else {
    p.Glyph = TRect(Client.Left, top, Client.Left + gw, top + gh);
    p.CaptionArea = TRect(p.Glyph.Right + Style.Spacing, Client.Top, Client.Right, Client.Bottom);
  }
  if (DrawGlyph) DrawGlyph(p.Glyph);
  if (!Caption.empty()) {
    // Starts with no height; DT_CALCRECT grows it to the text without drawing. The width must be
    // the real one, as it decides where wrapped lines break.
    TRect m(0, Client.Top, p.CaptionArea.Width(), Client.Top);
    Canvas->DrawText(m, Caption, flags | DT_CALCRECT);
    p.TextWidth = m.Width();
    p.TextHeight = m.Height();
  }
  // The whole area moves and keeps its height: text 13 high in a control of 17 moves down by 2
  // when centred, by 4 at the bottom. An empty caption counts as height 0.
  const int dy = Style.Layout == tlCenter ? (Height - p.TextHeight) / 2 : Style.Layout == tlBottom ? Height - p.TextHeight : 0;
  p.CaptionArea.Top += dy;
  p.CaptionArea.Bottom += dy;
  if (Caption.empty()) return p;
  // A clear brush keeps the text from painting a background box, which would also cover the first
  // pass of a two-pass caption.
  Canvas->Brush()->SetStyle(bsClear);
  // Works on a copy of the area, so the places returned to the caller stay unshifted.
  auto draw = [&](int dx, int dy2, TColor Color) {
    TRect r = p.CaptionArea;
    r.Left += dx;
    r.Right += dx;
    r.Top += dy2;
    r.Bottom += dy2;
    Canvas->Font()->SetColor(Color);
    Canvas->DrawText(r, Caption, flags);
  };
  // Disabled wins over Shadow. The offset copy goes first, so that the main text lies on top of
  // it.
  if (!Style.Enabled) {
    draw(1, 1, clBtnHighlight);
    draw(0, 0, clBtnShadow);
  } else if (Style.Shadow) {
    draw(1, 1, clBlack);
    draw(0, 0, clWhite);
  } else {
    draw(0, 0, Canvas->Font()->Color());
  }
  return p;
}

// With a glyph of 13 x 13, spacing 4 and text of 50 x 13 this gives 13 + 4 + 50 + 1 = 68 wide and
// max(13 + 2, 13) = 15 high. An empty caption still keeps the spacing: 18 x 13. The current Width
// matters as the wrapping limit.
SIZE CheckAutoSize(TFont* Font, SIZE GlyphSize, const WideString& Caption, const TCheckCaptionStyle& Style,
                   int Width, int Height) {
  HDC dc = GetDC(nullptr);
  TCanvas c;
  c.SetHandle(dc);
  c.Font()->Assign(Font);
  TRect r(0, 0, Width - GlyphSize.cx - Style.Spacing, Height);
  if (!Caption.empty()) {
    c.DrawText(r, Caption, CheckCaptionFlags(Style) | DT_CALCRECT);
  } else {
    r = TRect(0, 0, 0, 0);
  }
  // The canvas must let go of the context before it is released, since the canvas outlives it
  // here.
  c.SetHandle(nullptr);
  ReleaseDC(nullptr, dc);
  return SIZE{GlyphSize.cx + Style.Spacing + r.Width() + 1, IntMax(r.Height() + 2, GlyphSize.cy)};
}

TSkinItemState* CheckGlyphState(TSkinItem* Item, bool Checked, bool Enabled, bool Pressed, bool Hot) {
  return Item ? Item->SelectPartState(Checked ? 0 : 1, Enabled, Pressed, Hot) : nullptr;
}

// Needs the places of a finished layout: it spans the measured text, not the whole caption area.
// An area starting at 17 with text 50 wide gives 16 to 68.
void DrawCheckFocus(TCanvas* Canvas, const TCheckPlaces& Places, int ClientHeight) {
  Canvas->Pen()->SetColor(clWindowFrame);
  Canvas->Brush()->SetStyle(bsSolid);
  Canvas->Brush()->SetColor(clBtnFace);
  Canvas->DrawFocusRect(TRect(Places.CaptionArea.Left - 1, 0, Places.CaptionArea.Left + Places.TextWidth + 1,
                              ClientHeight));
}

namespace {

SIZE StateSize(TSkinItemState* S) { return S ? SIZE{S->GetWidth(), S->GetHeight()} : SIZE{0, 0}; }

}  // namespace

// ---- windowed check controls -------------------------------------------------------------------
TZNWinCheckControl::TZNWinCheckControl(TComponent* AOwner) : TZNCheckControl<TCustomControl>(AOwner) {
  // The skin is not loaded here; the derived constructor and Loaded do that.
  FControlStyle = (FControlStyle | csOpaque) & ~csAcceptsControls;
  SetParentColor(true);
  SetParentFont(true);
  SetTabStop(true);
  FAutoSize = true;
  SetBounds(0, 0, 121, 17);
}

// Does not resize; callers that need the new glyph size call AdjustSize afterwards.
void TZNWinCheckControl::LoadSkin() {
  FSkinItem = SkinEngine ? SkinEngine->GetItem(FSkinName) : nullptr;
  if (FSkinItem) TSkinItemPart::ApplyToControl(FSkinItem->GetPartByIndex(0), this);
  Invalidate();
}

void TZNWinCheckControl::SetSkinName(const WideString& Value) {
  FSkinName = Value;
  LoadSkin();
  AdjustSize();
}

// Double buffering goes with transparency because the parent's background is then drawn into the
// buffer, before the glyph and caption.
void TZNWinCheckControl::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  FControlStyle = TransparentStyle(FControlStyle, Value);
  if (Value) SetDoubleBuffered(true);
  Invalidate();
}

// 13 x 13 is for the plain glyph only. An item that lacks the current state yields 0 x 0, and
// DrawGlyph then paints nothing.
SIZE TZNWinCheckControl::GlyphSize() { return FSkinItem ? StateSize(SkinGlyph()) : SIZE{13, 13}; }

void TZNWinCheckControl::DrawGlyph(const TRect& R) {
  if (!FSkinItem) {
    DrawPlainGlyph(R);
  } else if (TSkinItemState* s = SkinGlyph()) {
    s->Draw(Canvas(), R, 0, nullptr, false, false);
  }
}

void TZNWinCheckControl::Paint() {
  TCanvas* c = Canvas();
  // Assigned at each paint, because drawing the caption changes the colour of the canvas font.
  c->Font()->Assign(Font());
  const TRect client = ClientRect();
  FPlaces = PaintCheckControl(c, client, Height(), GlyphSize(), Caption(), Style(),
                              [this](const TRect& R) { DrawGlyph(R); });
  if (Focused() && !Caption().empty()) DrawCheckFocus(c, FPlaces, client.Height());
}

void TZNWinCheckControl::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
  // Without CS_DBLCLKS the second press of a fast pair arrives as an ordinary button down, so
  // quick clicking keeps toggling.
  if (!HasState(csDesigning)) Params.WindowClass.style &= ~CS_DBLCLKS;
}

void TZNWinCheckControl::Loaded() {
  TCustomControl::Loaded();
  LoadSkin();
  AdjustSize();
}

void TZNWinCheckControl::WndProc(TMessage& Message) {
  // True means the message has already been through the inherited handler and must not be passed
  // on again.
  if (CheckControlMessage(Message)) return;
  switch (Message.Msg) {
    case WM_ERASEBKGND:
      if (FTransparent) {
        // Equal parameters mark an erase into the double buffer. When buffering, the erase of the
        // screen itself is skipped, as the buffer will cover it.
        const bool forBuffer = Message.WParam == static_cast<WPARAM>(Message.LParam);
        if (!FDoubleBuffered || forBuffer) DrawParentBackground(this, reinterpret_cast<HDC>(Message.WParam));
        Message.Result = 1;
        return;
      }
      break;
    case WM_KEYDOWN:
      if (Message.WParam == VK_SPACE && FEnabled) {
        FPressed = true;
        Invalidate();
      }
      break;
    case WM_KEYUP:
      // Space toggles only if the press was noted here, so a key pressed in another control and
      // released in this one does nothing. The flag is cleared before the toggle.
      if (Message.WParam == VK_SPACE && FPressed) {
        FPressed = false;
        SpaceReleased();
        Invalidate();
      }
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // The inherited handler runs first; the repaint then adds or removes the focus rectangle.
      TCustomControl::WndProc(Message);
      Invalidate();
      return;
    case CM_DIALOGCHAR:
      if (IsAccel(static_cast<WideChar>(Message.WParam), Caption()) && CanFocus()) {
        AccelPressed();
        // A nonzero result tells the sender that the accelerator has been taken.
        Message.Result = 1;
        return;
      }
      break;
    case CN_COMMAND:
      if (HIWORD(Message.WParam) == 0) {  // BN_CLICKED
        Click();
        return;
      }
      break;
    case CM_SYSCOLORCHANGE:
      Invalidate();
      break;
    case WM_SKINCHANGED:
      LoadSkin();
      AdjustSize();
      Message.Result = 1;
      return;
    default:
      break;
  }
  TCustomControl::WndProc(Message);
}

// ---- TZNCheckBox -------------------------------------------------------------------------------
void TZNCheckBox::DrawPlainGlyph(const TRect& R) {
  DrawCheckBoxFace(this, Canvas()->Handle(), R, FEnabled, FHot, FPressed, FChecked, FTransparent);
}

void TZNCheckBox::AccelPressed() {
  SetFocus();
  SetChecked(!FChecked);
}

// Toggles before the inherited Click, so that click handlers read the new state.
void TZNCheckBox::Click() {
  SetChecked(!FChecked);
  TCustomControl::Click();
}

void TZNCheckBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft || !FEnabled) return;
  if (CanFocus()) SetFocus();
  FPressed = true;
  Invalidate();
}

// Only ends the pressed look; the check state changes in Click.
void TZNCheckBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseUp(Button, Shift, X, Y);
  if (Button != mbLeft || !FEnabled) return;
  FPressed = false;
  Invalidate();
}

// ---- TZNCheckBox2 ------------------------------------------------------------------------------
TZNCheckBox2::TZNCheckBox2(TComponent* AOwner) : TZNCheckControl<TGraphicControl>(AOwner) {
  FControlStyle |= csOpaque;
  SetParentColor(true);
  SetParentFont(true);
  FAutoSize = true;
  LoadSkin();
  SetBounds(0, 0, 121, 17);
}

// Without an engine or a loaded item the control is left with no glyph.
void TZNCheckBox2::LoadSkin() {
  FSkinItem = SkinEngine ? SkinEngine->FindItem(FSkinName) : nullptr;
  if (FSkinItem) TSkinItemPart::ApplyToControl(FSkinItem->GetPartByIndex(0), this);
  Invalidate();
}

void TZNCheckBox2::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  FControlStyle = TransparentStyle(FControlStyle, Value);
  Invalidate();
}

SIZE TZNCheckBox2::GlyphSize() { return StateSize(SkinGlyph()); }

void TZNCheckBox2::Paint() {
  TCanvas* c = Canvas();
  // There is no window background of its own to erase, so an opaque control fills its area here; a
  // transparent one leaves what the parent drew.
  if (!FTransparent) {
    c->Brush()->SetColor(FColor);
    c->Brush()->SetStyle(bsSolid);
    c->FillRect(ClientRect());
  }
  c->Font()->Assign(Font());
  FPlaces = PaintCheckControl(c, ClientRect(), Height(), GlyphSize(), Caption(), Style(), [this, c](const TRect& R) {
    if (TSkinItemState* s = SkinGlyph()) s->Draw(c, R, 0, nullptr, false, false);
  });
}

void TZNCheckBox2::Click() {
  SetChecked(!FChecked);
  TGraphicControl::Click();
}

void TZNCheckBox2::Loaded() {
  TGraphicControl::Loaded();
  // Looks again only if the constructor found no item.
  if (!FSkinItem) LoadSkin();
  AdjustSize();
}

void TZNCheckBox2::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft || !FEnabled) return;
  FPressed = true;
  Invalidate();
}

void TZNCheckBox2::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  if (Button != mbLeft || !FEnabled) return;
  FPressed = false;
  Invalidate();
}

void TZNCheckBox2::WndProc(TMessage& Message) {
  if (CheckControlMessage(Message)) return;
  switch (Message.Msg) {
    case CM_DIALOGCHAR:
      // Having no window, it cannot take the focus, so being enabled is enough.
      if (FEnabled && IsAccel(static_cast<WideChar>(Message.WParam), Caption())) {
        SetChecked(!FChecked);
        Message.Result = 1;
        return;
      }
      break;
    case WM_SKINCHANGED:
      FSkinItem = nullptr;
      LoadSkin();
      AdjustSize();
      Message.Result = 1;
      return;
    default:
      break;
  }
  TGraphicControl::WndProc(Message);
}
