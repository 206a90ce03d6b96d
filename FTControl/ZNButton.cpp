/*
 * A push button that draws its own face, caption and glyph. Mouse, keyboard and focus messages
 * change the flags FHot, FPressed and FActive and ask for a repaint; Paint turns those flags into
 * a skin state or, without a skin part, a standard button face. Mouse, keyboard and command
 * activations handled here end in Click, which passes the modal result to the form. The glyph is
 * either a picture the button owns or a part of the skin, and the picture goes first. The free
 * functions at the top measure and draw glyph pictures and do not depend on the button.
 */
#include "FTControl/ZNButton.h"

#include "FTControl/XGraphicCommon.h"
#include "platform/vcl/Themes.h"

// ---- glyph pictures ------------------------------------------------------------------------
bool HasGlyphGraphic(TPicture* Picture) {
  return Picture && Picture->Graphic() && !Picture->Graphic()->Empty();
}

void GlyphPictureSize(TPicture* Picture, int& Width, int& Height) {
  Width = Height = 0;
  if (!HasGlyphGraphic(Picture)) return;
  TGraphic* g = Picture->Graphic();
  // For icons the size is read from the icon handle and not from the graphic's own Width and
  // Height.
  if (auto* icon = dynamic_cast<TIcon*>(g)) {
    GetIconSize(icon->Handle(), Width, Height);
    return;
  }
  Width = g->Width();
  Height = g->Height();
}

void DrawGlyphPicture(TCanvas* Canvas, TPicture* Picture, int X, int Y, bool Enabled, bool Transparent) {
  if (!HasGlyphGraphic(Picture)) return;
  TGraphic* g = Picture->Graphic();
  // Icons are drawn the same way whether enabled or not; the grey copy below is for other
  // graphics.
  if (dynamic_cast<TIcon*>(g)) {
    Canvas->Draw(X, Y, g);
    return;
  }
  if (Enabled) {
    // This changes the picture's own graphic, and the setting stays after the draw.
    g->SetTransparent(Transparent);
    Canvas->Draw(X, Y, g);
    return;
  }
  // Disabled: a grey copy, composed over what lies under it.
  TBitmap copy;
  bool hadAlpha = false;
  if (auto* b = dynamic_cast<TBitmap*>(g)) {
    copy.Assign(b);
    // Remembered before the conversion below, after which every copy is pf32bit and the question
    // could no longer be answered.
    hadAlpha = b->PixelFormat() == pf32bit;
  } else {
    copy.SetPixelFormat(pf32bit);
    copy.SetSize(g->Width(), g->Height());
    copy.Canvas()->Draw(0, 0, g);
  }
  if (copy.PixelFormat() != pf32bit) copy.SetPixelFormat(pf32bit);
  if (!hadAlpha) {
    // A picture without alpha is opaque but for its transparent colour.
    const TColor key = Transparent ? copy.TransparentColor() : clNone;
    const TPixelRows rows = PixelRowsOf(&copy);
    // GDI may still have batched drawing waiting for this bitmap; it must be finished before the
    // pixels are read and written through memory.
    GdiFlush();
    for (int y = 0; y < rows.Height; ++y) {
      // The bytes lie as B, G, R, A, so p[2], p[1], p[0] make up the RGB value and p[3] is the
      // alpha. The key colour gets 0 and every other pixel 255.
      uint8_t* p = rows.Row(y);
      for (int x = 0; x < rows.Width; ++x, p += 4)
        p[3] = key != clNone && RGB(p[2], p[1], p[0]) == ColorToRGB(key) ? 0 : 255;
    }
  }
  copy.SetTransparent(Transparent);
  // Greying has to follow the key test, because it changes the colours that test compares.
  GrayscaleBitmap(&copy, clNone);
  // The rectangle has the copy's own size, so this call composes by alpha without scaling.
  AlphaStretchDraw(&copy, Canvas, Rect(X, Y, X + copy.Width(), Y + copy.Height()));
}

// ---- TZNCustomButton -----------------------------------------------------------------------
TZNCustomButton::TZNCustomButton(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle = (FControlStyle | csOpaque) & ~csAcceptsControls;
  SetBounds(FLeft, FTop, 75, 22);
  SetTabStop(true);
  LoadSkin();
  // Called for its side effect: at design time the picture object exists from the start.
  if (HasState(csDesigning)) Glyph();
}

TZNCustomButton::~TZNCustomButton() = default;

void TZNCustomButton::SetSkin(const WideString& ItemName, int PartId) {
  FSkinName = ItemName;
  FSkinPartId = PartId;
  FFacePart = nullptr;
  LoadSkin();
}

void TZNCustomButton::SetIconSkin(const WideString& ItemName, int PartId) {
  FIconSkinName = ItemName;
  FIconPartId = PartId;
  FIconPart = nullptr;
  LoadIconSkin();
}

// Without a skin engine or a matching part FFacePart stays null, and Paint falls back to the
// standard face.
void TZNCustomButton::LoadSkin() {
  FFacePart = SkinEngine ? SkinEngine->GetPart(FSkinName, FSkinPartId) : nullptr;
  TSkinItemPart::ApplyToControl(FFacePart, this);
  if (!HasState(csDesigning) && FFacePart) {
    // At run time the skin part decides, so a value given earlier through SetTransparent is
    // replaced each time the skin loads.
    FTransparent = FFacePart->TransparentMode != 0;
    if (FTransparent) SetDoubleBuffered(true);
  }
  Invalidate();
}

void TZNCustomButton::LoadIconSkin() {
  FIconPart = SkinEngine ? SkinEngine->FindPart(FIconSkinName, FIconPartId) : nullptr;
  TSkinItemPart::ApplyToControl(FIconPart, this);
  Invalidate();
}

void TZNCustomButton::SetLayout(TZNButtonLayout Value) {
  if (FLayout == Value) return;
  FLayout = Value;
  Invalidate();
}

void TZNCustomButton::SetAlignment(TAlignment Value) {
  if (FAlignment == Value) return;
  FAlignment = Value;
  Invalidate();
}

void TZNCustomButton::SetVerticalAlignment(TVerticalAlignment Value) {
  if (FVerticalAlignment == Value) return;
  FVerticalAlignment = Value;
  Invalidate();
}

void TZNCustomButton::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  Invalidate();
}

void TZNCustomButton::SetSpacing(int Value) {
  if (FSpacing == Value) return;
  FSpacing = Value;
  Invalidate();
}

void TZNCustomButton::SetMargin(int Value) {
  if (FMargin == Value) return;
  FMargin = Value;
  Invalidate();
}

void TZNCustomButton::SetDefault(bool Value) {
  FDefault = Value;
  if (!HandleAllocated()) return;
  // Every button of the form works its Active flag out again.
  if (TCustomForm* form = ParentForm())
    form->Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(form->ActiveControl()));
}

// Creates the picture on first use and hooks its change event to a repaint. The button keeps
// ownership, and SetGlyph with an empty picture can destroy it at run time, so callers should not
// hold on to the pointer.
TPicture* TZNCustomButton::Glyph() {
  if (!FGlyph) {
    FGlyph = std::make_unique<TPicture>();
    FGlyph->OnChange = [this](TObject* S) { GlyphChanged(S); };
  }
  return FGlyph.get();
}

void TZNCustomButton::GlyphChanged(TObject*) { Invalidate(); }

void TZNCustomButton::SetGlyph(TPicture* Value) {
  // The value is assigned to the button's own picture, so the caller keeps its object. An empty or
  // null value removes the glyph.
  if (HasGlyphGraphic(Value)) {
    Glyph()->Assign(Value);
  } else if (FGlyph) {
    FGlyph->SetGraphic(nullptr);
    if (!HasState(csDesigning)) FGlyph.reset();
  }
  Invalidate();
}

void TZNCustomButton::GetGlyphSize(int& Width, int& Height) {
  Width = Height = 0;
  // The order, picture before skin part, must match DrawGlyph, or the space reserved would belong
  // to a different glyph.
  if (HasGlyphGraphic(FGlyph.get())) {
    GlyphPictureSize(FGlyph.get(), Width, Height);
  } else if (FIconPart) {
    const SIZE s = FIconPart->GetSize();
    Width = s.cx;
    Height = s.cy;
  }
}

TGlyphTextPlaces TZNCustomButton::CalcPlaces(int TextW, int TextH, int GlyphW, int GlyphH) {
  // The content moves by one pixel only while the press is over the button, so dragging the mouse
  // off moves it back.
  const int offset = FDownOffset && FHot && FPressed ? 1 : 0;
  // Spacing counts only between two things: with no caption or no glyph it is 0 and the remaining
  // one is placed without a gap.
  const int spacing = !Caption().empty() && GlyphW > 0 && GlyphH > 0 ? FSpacing : 0;
  return CalcGlyphTextLayout(FLayout, FAlignment, FVerticalAlignment, Width(), Height(), GlyphW, GlyphH, TextW, TextH,
                             offset, FMargin, spacing);
}

UINT TZNCustomButton::CaptionFlags() const {
  UINT f = FAlignment == taLeftJustify ? DT_LEFT : FAlignment == taRightJustify ? DT_RIGHT : DT_CENTER;
  f |= FVerticalAlignment == taAlignTop ? DT_TOP : FVerticalAlignment == taAlignBottom ? DT_BOTTOM : DT_VCENTER;
  return f | DT_EXPANDTABS;
}

void TZNCustomButton::Paint() {
  TCanvas* c = Canvas();
  const TRect client = ClientRect();
  // Pressed is shown only together with hot, so a held button looks released once the mouse has
  // left it.
  TSkinItemState* face = FFacePart ? FFacePart->SelectState(FEnabled, FHot, FHot && FPressed, false) : nullptr;
  if (face) {
    // The face comes before the caption is measured, because the skin state also sets the font
    // that the measuring uses.
    AssignSkinFont(face->Font, c->Font());
    face->Draw(c, client, 0, nullptr, false, false);
  } else {
    DrawPushButtonFace(this, c->Handle(), client, FEnabled, MouseInClient(), FPressed, FDefault, true);
    if (!FEnabled) c->Font()->SetColor(clGrayText);
  }
  const WideString caption = Caption();
  int tw = 0, th = 0;
  if (!caption.empty()) {
    TRect r;
    // Measured with the same flags as the drawing below, so that the rectangle fits the text.
    c->DrawText(r, caption, CaptionFlags() | DT_CALCRECT);
    tw = r.Width();
    th = r.Height();
  }
  int gw = 0, gh = 0;
  GetGlyphSize(gw, gh);
  const TGlyphTextPlaces places = CalcPlaces(tw, th, gw, gh);
  FCaptionRect = Bounds(places.TextLeft, places.TextTop, tw, th);
  // A clear brush keeps the text from painting a background box over the face.
  c->Brush()->SetStyle(bsClear);
  if (!caption.empty()) {
    TRect r = FCaptionRect;
    c->DrawText(r, caption, CaptionFlags());
  }
  // Must come after the caption, since DrawGlyph can assign the icon part's font to the same
  // canvas.
  DrawGlyph(places.GlyphLeft, places.GlyphTop);
  if (Focused() && !caption.empty()) {
    c->Pen()->SetColor(clWindowFrame);
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(clBtnFace);
    c->Font()->SetColor(clBlack);
    c->DrawFocusRect(Rect(3, 3, Width() - 3, Height() - 3));
  }
}

void TZNCustomButton::DrawGlyph(int X, int Y) {
  if (HasGlyphGraphic(FGlyph.get())) {
    DrawGlyphPicture(Canvas(), FGlyph.get(), X, Y, FEnabled, FTransparent);
    return;
  }
  if (!FIconPart) return;
  const bool hot = MouseInClient();
  TSkinItemState* s = FIconPart->SelectState(FEnabled, hot, hot && FPressed, false);
  if (!s) return;
  AssignSkinFont(s->Font, Canvas()->Font());
  s->DrawAt(Canvas()->Handle(), X, Y, 0, nullptr);
}

void TZNCustomButton::Click() {
  // Set before the inherited Click, so code that runs from there can still change the form's modal
  // result.
  if (TCustomForm* form = ParentForm()) form->SetModalResult(FModalResult);
  TCustomControl::Click();
}

void TZNCustomButton::CreateParams(TCreateParams& Params) {
  TCustomControl::CreateParams(Params);
  // Quick clicks arrive as clicks, not as double clicks.
  if (!HasState(csDesigning)) Params.WindowClass.style &= ~CS_DBLCLKS;
}

void TZNCustomButton::Loaded() {
  TCustomControl::Loaded();
  // An empty picture left over from loading is dropped at run time; Glyph makes a new one if it is
  // needed.
  if (!HasState(csDesigning) && FGlyph && !HasGlyphGraphic(FGlyph.get())) FGlyph.reset();
  // The constructor's lookup ran before the stored properties were read, so the face part is
  // looked up again.
  LoadSkin();
}

void TZNCustomButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbLeft && FEnabled) {
    // Focus is taken before the flags are set, so the focus messages are handled first and the
    // pressed state is applied after them.
    if (CanFocus()) SetFocus();
    FPressed = true;
    FActive = true;
    Invalidate();
  }
  TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TZNCustomButton::MouseMove(TShiftState Shift, int X, int Y) {
  // Tested against the client area, because moves can also arrive from outside it while the mouse
  // is captured. FPressed is left alone, so dragging off and back shows the button down again.
  const bool hot = ClientRect().Contains(Point(X, Y));
  if (hot != FHot) {
    FHot = hot;
    Invalidate();
  }
  TCustomControl::MouseMove(Shift, X, Y);
}

bool TZNCustomButton::DoKeyDown(WORD& Key, TShiftState Shift) {
  // The inherited handler goes first and can change Key; if it sets it to 0, the space bar does
  // not press the button.
  const bool handled = TCustomControl::DoKeyDown(Key, Shift);
  if (Key == VK_SPACE) {
    FPressed = true;
    Invalidate();
  }
  return handled;
}

void TZNCustomButton::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_ERASEBKGND: {
      if (FFacePart || !ThemeServices().ThemesEnabled()) {
        if (!FTransparent) break;  // the platform erases
        // A paint into the back buffer is recognised by the same DC in both parameters. With
        // double buffering only that request draws the parent's background; drawing it on the
        // window as well would flicker.
        const bool forBuffer = Message.WParam == static_cast<WPARAM>(Message.LParam);
        if (!FDoubleBuffered || forBuffer) DrawParentBackground(this, reinterpret_cast<HDC>(Message.WParam));
      }
      // A result of 1 tells Windows that the background is done. With themes on and no skin part,
      // the face drawn in Paint covers it.
      Message.Result = 1;
      return;
    }
    case WM_LBUTTONUP:
      TCustomControl::WndProc(Message);
      // Cleared only after the inherited handling, so code that runs from there still sees the
      // button pressed.
      FPressed = false;
      Invalidate();
      return;
    case WM_KEYUP: {
      WORD key = static_cast<WORD>(Message.WParam);
      // The event is raised here because this branch does not go through the inherited WndProc. A
      // handler that sets the key to 0 stops the click by space bar.
      if (OnKeyUp) OnKeyUp(this, key, KeyboardStateToShiftState());
      if (key == 0) return;
      DefaultHandler(Message);
      if (key == VK_SPACE) {
        Click();
        FPressed = false;
        Invalidate();
      }
      return;
    }
    case WM_SETFOCUS:
      TCustomControl::WndProc(Message);
      if (FEnabled) FActive = true;
      Invalidate();
      return;
    case WM_KILLFOCUS:
      TCustomControl::WndProc(Message);
      FActive = false;
      Invalidate();
      return;
    case CM_FOCUSCHANGED: {
      auto* focused = reinterpret_cast<TWinControl*>(Message.LParam);
      // Only a move to another button of this class changes the flag here. When the focus goes to
      // an edit field, or to nothing, the flag is left to WM_KILLFOCUS.
      if (dynamic_cast<TZNCustomButton*>(focused)) {
        const bool active = focused == this;
        if (active != FActive) {
          FActive = active;
          Invalidate();
        }
      }
      TCustomControl::WndProc(Message);
      return;
    }
    case CM_DIALOGKEY: {
      const WPARAM key = Message.WParam;
      // The default button takes Enter unless another button has the
      // focus: that one is the one the user means, wherever it stands in
      // the tab order.
      bool otherButtonFocused = false;
      if (TCustomForm* form = ParentForm()) {
        TWinControl* focused = form->ActiveControl();
        otherButtonFocused = focused != this && dynamic_cast<TZNCustomButton*>(focused);
      }
      // With the focus in an edit field, Enter clicks the default button. With the focus on a
      // second button, that one is active and wins, as otherButtonFocused holds the default one
      // back. Escape looks at FCancel alone.
      const bool wanted = (key == VK_RETURN && (FActive || (FDefault && !otherButtonFocused))) ||
                          (key == VK_ESCAPE && FCancel);
      // Shift, Ctrl or Alt turns the shortcut off, and CanFocus keeps a button that cannot take
      // the focus from being clicked. A key not taken goes on to the inherited handler.
      if (wanted && !(KeyboardStateToShiftState() & (ssShift | ssCtrl | ssAlt)) && CanFocus()) {
        Click();
        Invalidate();
        Message.Result = 1;
        return;
      }
      break;
    }
    case CM_DIALOGCHAR:
      if (IsAccel(static_cast<WideChar>(Message.WParam), Caption()) && CanFocus()) {
        Click();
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
      // A disabled button forgets all three states, so it does not come back hot or pressed when
      // it is enabled again.
      if (!FEnabled) FActive = FHot = FPressed = false;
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
      Invalidate();
      break;
    case WM_SKINCHANGED:
      // Both part pointers are kept between paints, so they must be looked up again before the
      // next one.
      LoadSkin();
      LoadIconSkin();
      Message.Result = 1;
      return;
    default:
      break;
  }
  TCustomControl::WndProc(Message);
}
