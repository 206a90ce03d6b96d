/*
 * Paints and runs a windowless button whose face and glyph come from parts that the skin engine
 * owns. SetSkin and SetGlyphSkin store a name and a part id, the Load methods turn them into
 * borrowed part pointers, and WM_SKINCHANGED looks them up afresh. The mouse handlers move FState
 * between up, pressed and held down, while FDown keeps the lasting state; Paint reads both
 * together with the hover flag. Siblings of a group meet only through CM_BUTTONPRESSED, on which
 * WndProc lets this button come up.
 */
#include "FTControl/ZNSkinButton.h"

#include "platform/vcl/ActnList.h"

TZNSkinButton::TZNSkinButton(TComponent* AOwner) : TGraphicControl(AOwner) {
  FControlStyle = csCaptureMouse | csDoubleClicks;
  SetBounds(FLeft, FTop, 23, 22);
  SetColor(clBtnFace);
  LoadSkin();
  if (HasState(csDesigning)) Glyph();
}

TZNSkinButton::~TZNSkinButton() = default;

void TZNSkinButton::SetSkin(const WideString& ItemName, int PartId) {
  FSkinName = ItemName;
  FSkinPartId = PartId;
  FFacePart = nullptr;
  LoadSkin();
  Invalidate();
}

void TZNSkinButton::SetGlyphSkin(const WideString& ItemName, int PartId) {
  FGlyphSkinName = ItemName;
  FGlyphPartId = PartId;
  FGlyphPart = nullptr;
  LoadGlyphSkin();
  Invalidate();
}

// Also runs in the constructor, when the name is still empty; GetPart then returns null and so
// does every lookup until SetSkin names an item.
void TZNSkinButton::LoadSkin() {
  FFacePart = SkinEngine ? SkinEngine->GetPart(FSkinName, FSkinPartId) : nullptr;
  if (!FFacePart) return;
  // This can move, colour, disable or hide the button and set its font, so properties set before
  // the skin may be overwritten.
  FFacePart->ApplyToControl(this);
  // Mode 1 shows the face at its own size, mode 2 stretches it over the client area; other modes
  // leave the flag as it was.
  if (FFacePart->FillMode == 1) FFaceStretch = false;
  else if (FFacePart->FillMode == 2) FFaceStretch = true;
}

void TZNSkinButton::LoadGlyphSkin() {
  FGlyphPart = SkinEngine ? SkinEngine->GetPart(FGlyphSkinName, FGlyphPartId) : nullptr;
  if (!FGlyphPart) return;
  FGlyphPart->ApplyToControl(this);
  if (FGlyphPart->FillMode == 1) FStretch = false;
  else if (FGlyphPart->FillMode == 2) FStretch = true;
}

void TZNSkinButton::SetDown(bool Value) {
  if (Value == FDown) return;
  FDown = Value;
  const uint8_t state = Value ? bsHeldDown : bsUp;
  if (FState != state) {
    FState = state;
    Invalidate();
  }
  // FDown must be set by now, because a sibling tests Down() of the sender before it comes up.
  // Coming up is not announced.
  if (Value) AnnounceToGroup();
}

void TZNSkinButton::SetGroupIndex(int Value) {
  FGroupIndex = Value;
  AnnounceToGroup();
}

void TZNSkinButton::SetAllowAllUp(bool Value) {
  FAllowAllUp = Value;
  AnnounceToGroup();
}

// Siblings copy AllowAllUp from the sender, which is why a change of the flag or the group is sent
// as well as a press.
void TZNSkinButton::AnnounceToGroup() { AnnounceButtonDown(this, FGroupIndex); }

#define FOT_SETTER(Name, Type, Field) \
  void TZNSkinButton::Set##Name(Type Value) { \
    if (Field == Value) return;              \
    Field = Value;                           \
    Invalidate();                            \
  }
FOT_SETTER(Layout, TZNButtonLayout, FLayout)
FOT_SETTER(Alignment, TAlignment, FAlignment)
FOT_SETTER(VerticalAlignment, TVerticalAlignment, FVerticalAlignment)
FOT_SETTER(Spacing, int, FSpacing)
FOT_SETTER(Transparent, bool, FTransparent)
FOT_SETTER(WordWrap, bool, FWordWrap)
FOT_SETTER(Stretch, bool, FStretch)
#undef FOT_SETTER

void TZNSkinButton::SetMargin(int Value) {
  if (Value < -1 || Value == FMargin) return;
  FMargin = Value;
  Invalidate();
}

TPicture* TZNSkinButton::Glyph() {
  if (!FGlyph) {
    FGlyph = std::make_unique<TPicture>();
    // Repaints on changes made inside the picture too, not only when SetGlyph replaces it.
    FGlyph->OnChange = [this](TObject*) { Invalidate(); };
  }
  return FGlyph.get();
}

// A picture with a graphic is copied. An empty or null one clears the glyph and, outside the
// designer, drops the object, so that HasGlyph() turns false.
void TZNSkinButton::SetGlyph(TPicture* Value) {
  if (HasGlyphGraphic(Value)) {
    Glyph()->Assign(Value);
  } else if (FGlyph) {
    FGlyph->SetGraphic(nullptr);
    if (!HasState(csDesigning)) FGlyph.reset();
  }
  Invalidate();
}

// Picture before skin part, the same order as in DrawGlyph, so the room laid out fits what is
// drawn.
void TZNSkinButton::GetGlyphSize(int& Width, int& Height) {
  Width = Height = 0;
  if (HasGlyphGraphic(FGlyph.get())) {
    GlyphPictureSize(FGlyph.get(), Width, Height);
  } else if (FGlyphPart) {
    const SIZE s = FGlyphPart->GetSize();
    Width = s.cx;
    Height = s.cy;
  }
}

void TZNSkinButton::Loaded() {
  TGraphicControl::Loaded();
  if (!HasState(csDesigning) && FGlyph && !HasGlyphGraphic(FGlyph.get())) FGlyph.reset();
  LoadSkin();
  LoadGlyphSkin();
}

void TZNSkinButton::DrawCaption(TRect& R, UINT Flags) {
  TCanvas* c = Canvas();
  UINT f = FAlignment == taLeftJustify ? DT_LEFT : FAlignment == taRightJustify ? DT_RIGHT : DT_CENTER;
  f |= FVerticalAlignment == taAlignTop ? DT_TOP : FVerticalAlignment == taAlignBottom ? DT_BOTTOM : DT_VCENTER;
  if (FWordWrap) f |= DT_WORDBREAK;
  f |= Flags;
  const bool measuring = (Flags & DT_CALCRECT) != 0;
  c->Brush()->SetStyle(bsClear);
  WideString text = Caption();
  // Gives an empty text or a lone accelerator sign something to measure.
  if (measuring && (text.empty() || text == u"&")) text += u' ';
  if (FWordWrap) {
    // Drop words from the end while the wrapped text is taller than the
    // rectangle, but keep the first line: a caption that does not fit even
    // once shows what fits of it.
    const int line = c->TextHeight(u"Wg");
    for (;;) {
      TRect m = R;
      c->DrawText(m, text, f | DT_CALCRECT);
      if (text.empty() || m.Height() <= R.Height() || m.Height() <= line) break;
      const size_t cut = text.find_last_of(u" \t");
      if (cut != WideString::npos) {
        text.erase(cut);
      } else {
        size_t n = 1;
        // A surrogate pair goes as a whole; half of one is no character.
        if (text.size() >= 2 && (text.back() & 0xFC00) == 0xDC00 && (text[text.size() - 2] & 0xFC00) == 0xD800) n = 2;
        text.erase(text.size() - n);
      }
    }
  }
  c->DrawText(R, text, f);
  if (!measuring) FDrawnCaption = text;
}

void TZNSkinButton::DrawGlyph(int X, int Y) {
  TSkinItemState* st =
      FGlyphPart ? FGlyphPart->SelectState(FEnabled, FMouseInControl, FDown || FState == bsPressed, false) : nullptr;
  if (HasGlyphGraphic(FGlyph.get())) {
    if (dynamic_cast<TIcon*>(FGlyph->Graphic()) && st) AssignSkinFont(st->Font, Canvas()->Font());
    DrawGlyphPicture(Canvas(), FGlyph.get(), X, Y, FEnabled, FTransparent);
    return;
  }
  if (!st) return;
  // The font stays in the canvas for the caption, which Paint draws after the glyph.
  AssignSkinFont(st->Font, Canvas()->Font());
  st->DrawAt(Canvas()->Handle(), X, Y, 0, nullptr);
}

void TZNSkinButton::Paint() {
  TCanvas* c = Canvas();
  const TRect client = ClientRect();
  const bool down = FDown || FState == bsPressed;
  TSkinItemState* face = FFacePart ? FFacePart->SelectState(FEnabled, FMouseInControl, down, false) : nullptr;
  if (face) {
    TRect r = client;
    if (!FFaceStretch) {
      const int w = face->GetWidth(), h = face->GetHeight();
      // A 16 x 16 face in a 23 x 22 button lands at 3, 3.
      r = Bounds((Width() - w) / 2, (Height() - h) / 2, w, h);
    }
    AssignSkinFont(face->Font, c->Font());
    face->Draw(c, r, 0, nullptr, false, false);
  } else if (TSkinItemState* g = FGlyphPart ? FGlyphPart->SelectState(FEnabled, FMouseInControl, down, false) : nullptr) {
    // Without a face the glyph part only lends its font and nothing is painted behind it; the
    // standard push button face is for buttons without either part.
    AssignSkinFont(g->Font, c->Font());
  } else {
    DrawPushButtonFace(this, c->Handle(), client, FEnabled, FMouseInControl, down, false, true);
  }
  const int offset = FState == bsPressed || FDown ? FDownOffset : 0;
  int gw = 0, gh = 0;
  GetGlyphSize(gw, gh);
  int tw = 0, th = 0;
  const WideString caption = Caption();
  if (!caption.empty()) {
    TRect m = client;
    if (FWordWrap) {
      // The caption wraps in what the glyph leaves: 100 wide less a glyph of 16 and a spacing of 4
      // gives 80.
      if ((FLayout == blGlyphLeft || FLayout == blGlyphRight) && gw > 0) m.Right -= gw + FSpacing;
      if ((FLayout == blGlyphTop || FLayout == blGlyphBottom) && gh > 0) m.Bottom -= gh + FSpacing;
    }
    DrawCaption(m, DT_CALCRECT);
    tw = m.Width();
    th = m.Height();
  }
  // The gap counts only between a caption and a glyph that both take room.
  const int spacing = !caption.empty() && gw > 0 && gh > 0 ? FSpacing : 0;
  const TGlyphTextPlaces p = CalcGlyphTextLayout(FLayout, FAlignment, FVerticalAlignment, Width(), Height(), gw, gh,
                                                 tw, th, offset, FMargin, spacing);
  DrawGlyph(p.GlyphLeft, p.GlyphTop);
  FCaptionRect = Bounds(p.TextLeft, p.TextTop, tw, th);
  if (!caption.empty()) {
    TRect r = FCaptionRect;
    DrawCaption(r, 0);
  } else {
    FDrawnCaption.clear();
  }
  DrawDesignFrame(this, c);
}

bool TZNSkinButton::Inside(int X, int Y) {
  // The bottom row counts as inside, as the platform's buttons do it.
  return X >= 0 && X < ClientWidth() && Y >= 0 && Y <= ClientHeight();
}

void TZNSkinButton::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft || !FEnabled) return;
  // A button already down keeps its held-down look; the press still starts, so that a release
  // clicks.
  if (!FDown) {
    FState = bsPressed;
    Invalidate();
  }
  FDragging = true;
}

void TZNSkinButton::MouseMove(TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseMove(Shift, X, Y);
  if (FDragging) {
    uint8_t state = FDown ? bsHeldDown : bsUp;
    // Dragging off the button lets it come up and dragging back presses it again, matching what a
    // release would do there.
    if (Inside(X, Y)) state = FDown ? bsHeldDown : bsPressed;
    if (state != FState) {
      FState = state;
      Invalidate();
    }
  } else if (!FMouseInControl) {
    UpdateTracking();
  }
}

void TZNSkinButton::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  if (!FDragging) return;
  FDragging = false;
  const bool doClick = Inside(X, Y);
  // In a group a click puts the button down and it stays down; a second click on it leaves it so.
  if (FExclusive && FGroupIndex != 0) {
    if (doClick) SetDown(true);
    else if (FDown) FState = bsHeldDown;
  } else {
    if (doClick && FExclusive) {
      SetDown(true);
    } else {
      // Comes up without telling the group: it was not pressed into it.
      FDown = false;
      FState = bsUp;
    }
    FMouseInControl = false;
  }
  Invalidate();
  // Runs once FDown and FState are final, so a handler reads the new state.
  if (doClick) Click();
  UpdateTracking();
}

void TZNSkinButton::UpdateTracking() {
  if (!FEnabled) return;
  // Asks for the control under the cursor, so one lying on top of the button takes the hover.
  const bool in = FindDragTarget(Mouse->CursorPos(), true) == this;
  if (in == FMouseInControl) return;
  FMouseInControl = in;
  Invalidate();
}

void TZNSkinButton::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_BUTTONPRESSED: {
      auto* sender = dynamic_cast<TZNSkinButton*>(reinterpret_cast<TControl*>(Message.LParam));
      if (sender && static_cast<int>(Message.WParam) == FGroupIndex && sender != this) {
        // Only a sender that is down pushes this button up; one that is up merely passes its
        // AllowAllUp on.
        if (sender->Down() && FDown) {
          FDown = false;
          FState = bsUp;
          if (auto* a = dynamic_cast<TCustomAction*>(Action())) a->SetChecked(false);
          Invalidate();
        }
        FAllowAllUp = sender->AllowAllUp();
      }
      return;
    }
    case CM_ENABLEDCHANGED:
      // UpdateTracking returns at once when disabled, so the hover flag has to be cleared here.
      if (!FEnabled) {
        FMouseInControl = false;
        FState = bsDisabled;
      }
      UpdateTracking();
      Invalidate();
      return;
    case CM_MOUSEENTER:
      TGraphicControl::WndProc(Message);
      if (FEnabled && FDragMode != dmAutomatic && !GetCapture()) {
        FMouseInControl = true;
        Invalidate();
      }
      return;
    case CM_MOUSELEAVE:
      TGraphicControl::WndProc(Message);
      // During a press the hover stays until MouseUp works it out again.
      if (FMouseInControl && FEnabled && !FDragging) {
        FMouseInControl = false;
        Invalidate();
      }
      return;
    case CM_DIALOGCHAR:
      if (IsAccel(static_cast<WideChar>(Message.WParam), Caption()) && FEnabled && FVisible && FParent &&
          FParent->Showing()) {
        Click();
        Message.Result = 1;
        return;
      }
      break;
    case CM_FONTCHANGED:
    case CM_TEXTCHANGED:
    case CM_SYSCOLORCHANGE:
      Invalidate();
      break;
    // The engine frees the old parts once its windows are told, so a pointer not bound anew here
    // would dangle.
    case WM_SKINCHANGED:
      LoadSkin();
      LoadGlyphSkin();
      Invalidate();
      Message.Result = 1;
      return;
    default:
      break;
  }
  TGraphicControl::WndProc(Message);
}
