#include "FTControl/ZNCheckBox.h"

#include "FTControl/ZNCommon.h"
#include "platform/vcl/Forms.h"

// ---- shared layout -----------------------------------------------------------------------------
UINT CheckCaptionFlags(const TCheckCaptionStyle& Style) {
  return DT_EXPANDTABS | (Style.WordWrap ? static_cast<UINT>(DT_WORDBREAK) : 0u);
}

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
    TRect m(0, Client.Top, p.CaptionArea.Width(), Client.Top);
    Canvas->DrawText(m, Caption, flags | DT_CALCRECT);
    p.TextWidth = m.Width();
    p.TextHeight = m.Height();
  }
  const int dy = Style.Layout == tlCenter ? (Height - p.TextHeight) / 2 : Style.Layout == tlBottom ? Height - p.TextHeight : 0;
  p.CaptionArea.Top += dy;
  p.CaptionArea.Bottom += dy;
  if (Caption.empty()) return p;
  Canvas->Brush()->SetStyle(bsClear);
  auto draw = [&](int dx, int dy2, TColor Color) {
    TRect r = p.CaptionArea;
    r.Left += dx;
    r.Right += dx;
    r.Top += dy2;
    r.Bottom += dy2;
    Canvas->Font()->SetColor(Color);
    Canvas->DrawText(r, Caption, flags);
  };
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
  c.SetHandle(nullptr);
  ReleaseDC(nullptr, dc);
  return SIZE{GlyphSize.cx + Style.Spacing + r.Width() + 1, IntMax(r.Height() + 2, GlyphSize.cy)};
}

TSkinItemState* CheckGlyphState(TSkinItem* Item, bool Checked, bool Enabled, bool Pressed, bool Hot) {
  return Item ? Item->SelectPartState(Checked ? 0 : 1, Enabled, Pressed, Hot) : nullptr;
}

void DrawCheckFocus(TCanvas* Canvas, const TCheckPlaces& Places, int ClientHeight) {
  Canvas->Pen()->SetColor(clWindowFrame);
  Canvas->Brush()->SetStyle(bsSolid);
  Canvas->Brush()->SetColor(clBtnFace);
  Canvas->DrawFocusRect(TRect(Places.CaptionArea.Left - 1, 0, Places.CaptionArea.Left + Places.TextWidth + 1,
                              ClientHeight));
}

namespace {

SIZE StateSize(TSkinItemState* S) { return S ? SIZE{S->GetWidth(), S->GetHeight()} : SIZE{0, 0}; }

// The erase of a windowed control that can show its parent through it.
bool EraseTransparent(TWinControl* Control, bool Transparent, TMessage& Message) {
  if (!Transparent) return false;
  const bool forBuffer = Message.WParam == static_cast<WPARAM>(Message.LParam);
  if (!Control->DoubleBuffered() || forBuffer) DrawParentBackground(Control, reinterpret_cast<HDC>(Message.WParam));
  Message.Result = 1;
  return true;
}

}  // namespace

// ---- TZNCheckBox -------------------------------------------------------------------------------
TZNCheckBox::TZNCheckBox(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle = (FControlStyle | csOpaque) & ~csAcceptsControls;
  SetParentColor(true);
  SetParentFont(true);
  SetTabStop(true);
  FAutoSize = true;
  LoadSkin();
  SetBounds(0, 0, 121, 17);
}

TZNCheckBox::~TZNCheckBox() = default;

void TZNCheckBox::LoadSkin() {
  FSkinItem = SkinEngine ? SkinEngine->GetItem(FSkinName) : nullptr;
  if (FSkinItem) TSkinItemPart::ApplyToControl(FSkinItem->GetPartByIndex(0), this);
  Invalidate();
}

void TZNCheckBox::SetSkinName(const WideString& Value) {
  FSkinName = Value;
  LoadSkin();
  AdjustSize();
}

void TZNCheckBox::SetChecked(bool Value) {
  if (FChecked == Value) return;
  FChecked = Value;
  Invalidate();
}

void TZNCheckBox::SetShadow(bool Value) {
  FShadow = Value;
  Invalidate();
}

void TZNCheckBox::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  if (Value) {
    FControlStyle = (FControlStyle & ~csOpaque) | csParentBackground;
    SetDoubleBuffered(true);
  } else {
    FControlStyle = (FControlStyle | csOpaque) & ~csParentBackground;
  }
  Invalidate();
}

void TZNCheckBox::StyleChanged() {
  AdjustSize();
  Invalidate();
}

void TZNCheckBox::SetLayout(TTextLayout Value) {
  FStyle.Layout = Value;
  StyleChanged();
}
void TZNCheckBox::SetSpacing(int Value) {
  FStyle.Spacing = Value;
  StyleChanged();
}
void TZNCheckBox::SetAlignment(TAlignment Value) {
  FStyle.Alignment = Value;
  StyleChanged();
}
void TZNCheckBox::SetWordWrap(bool Value) {
  FStyle.WordWrap = Value;
  StyleChanged();
}

TCheckCaptionStyle TZNCheckBox::Style() const {
  TCheckCaptionStyle s = FStyle;
  s.Shadow = FShadow;
  s.Enabled = FEnabled;
  return s;
}

SIZE TZNCheckBox::GlyphSize() {
  if (FSkinItem) return StateSize(CheckGlyphState(FSkinItem, FChecked, FEnabled, FPressed, FHot));
  return SIZE{13, 13};
}

void TZNCheckBox::DrawGlyph(const TRect& R) {
  if (FSkinItem) {
    if (TSkinItemState* s = CheckGlyphState(FSkinItem, FChecked, FEnabled, FPressed, FHot))
      s->Draw(Canvas(), R, 0, nullptr, false, false);
    return;
  }
  DrawCheckBoxFace(this, Canvas()->Handle(), R, FEnabled, FHot, FPressed, FChecked, FTransparent);
}

void TZNCheckBox::Paint() {
  TCanvas* c = Canvas();
  c->Font()->Assign(Font());
  const TRect client = ClientRect();
  FPlaces = PaintCheckControl(c, client, Height(), GlyphSize(), Caption(), Style(),
                              [this](const TRect& R) { DrawGlyph(R); });
  if (Focused() && !Caption().empty()) DrawCheckFocus(c, FPlaces, client.Height());
}

bool TZNCheckBox::CanAutoSize(int& NewWidth, int& NewHeight) {
  const SIZE s = CheckAutoSize(Font(), GlyphSize(), Caption(), Style(), Width(), Height());
  NewWidth = s.cx;
  NewHeight = s.cy;
  return true;
}

void TZNCheckBox::Click() {
  SetChecked(!FChecked);
  TCustomControl::Click();
}

void TZNCheckBox::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  Params.WindowClass.style &= ~(CS_HREDRAW | CS_VREDRAW);
  if (!HasState(csDesigning)) Params.WindowClass.style &= ~CS_DBLCLKS;
}

void TZNCheckBox::Loaded() {
  TCustomControl::Loaded();
  LoadSkin();
  AdjustSize();
}

void TZNCheckBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft || !FEnabled) return;
  if (CanFocus()) SetFocus();
  FPressed = true;
  Invalidate();
}

void TZNCheckBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseUp(Button, Shift, X, Y);
  if (Button != mbLeft || !FEnabled) return;
  FPressed = false;
  Invalidate();
}

void TZNCheckBox::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_ERASEBKGND:
      if (EraseTransparent(this, FTransparent, Message)) return;
      break;
    case WM_KEYDOWN:
      if (Message.WParam == VK_SPACE && FEnabled) {
        FPressed = true;
        Invalidate();
      }
      break;
    case WM_KEYUP:
      if (Message.WParam == VK_SPACE && FPressed) {
        FPressed = false;
        SetChecked(!FChecked);
        Invalidate();
      }
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      TCustomControl::WndProc(Message);
      Invalidate();
      return;
    case CM_DIALOGCHAR:
      if (IsAccel(static_cast<WideChar>(Message.WParam), Caption()) && CanFocus()) {
        SetFocus();
        SetChecked(!FChecked);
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
    case CM_ENABLEDCHANGED:
      if (!FEnabled) FHot = FPressed = false;
      break;
    case CM_MOUSEENTER:
      FHot = true;
      Invalidate();
      break;
    case CM_MOUSELEAVE:
      FHot = false;
      Invalidate();
      break;
    case CM_TEXTCHANGED:
    case CM_FONTCHANGED:
      TCustomControl::WndProc(Message);
      StyleChanged();
      return;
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

// ---- TZNCheckBox2 ------------------------------------------------------------------------------
TZNCheckBox2::TZNCheckBox2(TComponent* AOwner) : TGraphicControl(AOwner) {
  FControlStyle |= csOpaque;
  SetParentColor(true);
  SetParentFont(true);
  FAutoSize = true;
  LoadSkin();
  SetBounds(0, 0, 121, 17);
}

TZNCheckBox2::~TZNCheckBox2() = default;

void TZNCheckBox2::LoadSkin() {
  FSkinItem = SkinEngine ? SkinEngine->FindItem(FSkinName) : nullptr;
  if (FSkinItem) TSkinItemPart::ApplyToControl(FSkinItem->GetPartByIndex(0), this);
  Invalidate();
}

void TZNCheckBox2::SetChecked(bool Value) {
  if (FChecked == Value) return;
  FChecked = Value;
  Invalidate();
}

void TZNCheckBox2::SetShadow(bool Value) {
  FShadow = Value;
  Invalidate();
}

void TZNCheckBox2::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  if (Value) FControlStyle = (FControlStyle & ~csOpaque) | csParentBackground;
  else FControlStyle = (FControlStyle | csOpaque) & ~csParentBackground;
  Invalidate();
}

void TZNCheckBox2::StyleChanged() {
  AdjustSize();
  Invalidate();
}

void TZNCheckBox2::SetLayout(TTextLayout Value) {
  FStyle.Layout = Value;
  StyleChanged();
}
void TZNCheckBox2::SetSpacing(int Value) {
  FStyle.Spacing = Value;
  StyleChanged();
}
void TZNCheckBox2::SetAlignment(TAlignment Value) {
  FStyle.Alignment = Value;
  StyleChanged();
}
void TZNCheckBox2::SetWordWrap(bool Value) {
  FStyle.WordWrap = Value;
  StyleChanged();
}

TCheckCaptionStyle TZNCheckBox2::Style() const {
  TCheckCaptionStyle s = FStyle;
  s.Shadow = FShadow;
  s.Enabled = FEnabled;
  return s;
}

SIZE TZNCheckBox2::GlyphSize() { return StateSize(CheckGlyphState(FSkinItem, FChecked, FEnabled, FPressed, FHot)); }

void TZNCheckBox2::Paint() {
  TCanvas* c = Canvas();
  if (!FTransparent) {
    c->Brush()->SetColor(FColor);
    c->Brush()->SetStyle(bsSolid);
    c->FillRect(ClientRect());
  }
  c->Font()->Assign(Font());
  FPlaces = PaintCheckControl(c, ClientRect(), Height(), GlyphSize(), Caption(), Style(), [this, c](const TRect& R) {
    if (TSkinItemState* s = CheckGlyphState(FSkinItem, FChecked, FEnabled, FPressed, FHot))
      s->Draw(c, R, 0, nullptr, false, false);
  });
}

bool TZNCheckBox2::CanAutoSize(int& NewWidth, int& NewHeight) {
  const SIZE s = CheckAutoSize(Font(), GlyphSize(), Caption(), Style(), Width(), Height());
  NewWidth = s.cx;
  NewHeight = s.cy;
  return true;
}

void TZNCheckBox2::Click() {
  SetChecked(!FChecked);
  TGraphicControl::Click();
}

void TZNCheckBox2::Loaded() {
  TGraphicControl::Loaded();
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
  switch (Message.Msg) {
    case CM_DIALOGCHAR:
      if (FEnabled && IsAccel(static_cast<WideChar>(Message.WParam), Caption())) {
        SetChecked(!FChecked);
        Message.Result = 1;
        return;
      }
      break;
    case CM_ENABLEDCHANGED:
      if (!FEnabled) FHot = FPressed = false;
      break;
    case CM_MOUSEENTER:
      FHot = true;
      Invalidate();
      break;
    case CM_MOUSELEAVE:
      FHot = false;
      Invalidate();
      break;
    case CM_TEXTCHANGED:
    case CM_FONTCHANGED:
      TGraphicControl::WndProc(Message);
      StyleChanged();
      return;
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
