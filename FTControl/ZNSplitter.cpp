/*
 * Resizes a neighbouring control by dragging a bar, and draws that bar plain, with pictures or
 * with skin parts. MouseDown finds the neighbour, works out its largest size and borrows the
 * active control's key handler. MouseMove turns the pointer position into a size and a line
 * offset, and MouseUp applies the size and ends the drag. FControl is non-null while a drag runs,
 * which is what the later steps test. The derived classes wrap the base mouse methods with hot and
 * pressed looks and place their images through SplitterPictureRect.
 */
#include "FTControl/ZNSplitter.h"

#include <cmath>

#include "FTControl/ZNCommon.h"
#include "platform/vcl/FormsEx.h"

// Fits a W by H picture into the client area. With Stretch, Proportional and Center on, a 200 by
// 100 picture in a 100 by 20 area first becomes 100 by 50, is too high, and so ends as 40 by 20 at
// (30, 0).
TRect SplitterPictureRect(int W, int H, int ClientW, int ClientH, int SplitterWidth, bool Stretch, bool Proportional,
                          bool Center) {
  // Without Stretch, Proportional can only shrink: a picture that already fits keeps its size.
  if (Stretch || (Proportional && (W > ClientW || H > ClientH))) {
    if (Proportional && W > 0 && H > 0) {
      const double ratio = static_cast<double>(W) / H;
      // The longer side is fitted first; if the other side then sticks out, the fit is redone from
      // that side.
      if (W > H) {
        W = ClientW;
        H = static_cast<int>(std::lround(ClientW / ratio));
        if (H > ClientH) {
          H = ClientH;
          W = static_cast<int>(std::lround(ClientH * ratio));
        }
      } else {
        H = ClientH;
        W = static_cast<int>(std::lround(ClientH * ratio));
        if (W > ClientW) {
          W = ClientW;
          H = static_cast<int>(std::lround(ClientW / ratio));
        }
      }
    } else {
      // Plain stretching ignores the shape. A picture with a zero side lands here too, which keeps
      // the ratio above from dividing by zero.
      W = ClientW;
      H = ClientH;
    }
  }
  // A picture one pixel wide is spread over the whole bar.
  if (W == 1) W = SplitterWidth;
  TRect r = Bounds(0, 0, W, H);
  if (Center) {
    // The offsets turn negative for a picture larger than the area, so it is cut about equally at
    // both ends.
    const int dx = (ClientW - W) / 2, dy = (ClientH - H) / 2;
    r = Bounds(dx, dy, W, H);
  }
  return r;
}

// ---- TCustomSplitter ---------------------------------------------------------------------------
TCustomSplitter::TCustomSplitter(TComponent* AOwner) : TGraphicControl(AOwner) {
  SetAlign(alLeft);
  SetBounds(FLeft, FTop, 3, 100);
}

TCustomSplitter::~TCustomSplitter() {
  // The borrowed key handler holds a pointer to this splitter, so it has to be given back before
  // the object goes.
  if (FControl) EndSizing();
}

void TCustomSplitter::SetAlign(TAlign Value) {
  TControl::SetAlign(Value);
  if (Value == alLeft || Value == alRight) SetCursor(crHSplit);
  else if (Value == alTop || Value == alBottom) SetCursor(crVSplit);
}

void TCustomSplitter::SetBeveled(bool Value) {
  if (FBeveled == Value) return;
  FBeveled = Value;
  Invalidate();
}

void TCustomSplitter::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  Invalidate();
}

// Looks for the control that touches the splitter on its aligned side, probing the pixel just past
// the splitter's top left corner. With alLeft at Left 100 the probe is x = 99, which a control
// covering 0 to 99 contains. Hidden and disabled controls do not count, and an alignment other
// than the four sides finds nothing.
TControl* TCustomSplitter::FindResizedControl() {
  if (!FParent) return nullptr;
  TPoint p(FLeft, FTop);
  switch (FAlign) {
    case alLeft: --p.X; break;
    case alRight: p.X += FWidth; break;
    case alTop: --p.Y; break;
    case alBottom: p.Y += FHeight; break;
    default: return nullptr;
  }
  const bool before = FAlign == alLeft || FAlign == alTop;
  for (int i = 0; i < FParent->ControlCount(); ++i) {
    TControl* c = FParent->Controls(i);
    if (c == this || !c->Visible() || !c->Enabled()) continue;
    TRect r = c->BoundsRect();
    // A collapsed control counts one pixel wider on the splitter's side.
    if (r.Width() == 0) (before ? r.Left : r.Right) += before ? -1 : 1;
    if (r.Height() == 0) (before ? r.Top : r.Bottom) += before ? -1 : 1;
    if (r.Contains(p)) return c;
  }
  // Fallback for collapsed controls the probe missed: it compares the touching edge alone and
  // ignores the position along the bar.
  for (int i = 0; i < FParent->ControlCount(); ++i) {
    TControl* c = FParent->Controls(i);
    if (c == this || !c->Visible() || !c->Enabled()) continue;
    switch (FAlign) {
      case alLeft:
        if (c->Width() == 0 && c->Left() == FLeft) return c;
        break;
      case alRight:
        if (c->Width() == 0 && c->Left() == FLeft + FWidth) return c;
        break;
      case alTop:
        if (c->Height() == 0 && c->Top() == FTop) return c;
        break;
      case alBottom:
        if (c->Height() == 0 && c->Top() == FTop + FHeight) return c;
        break;
      default: break;
    }
  }
  return nullptr;
}

void TCustomSplitter::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  // Stays false for a press without movement, which ApplyNewSize treats as a click.
  FMoved = false;
  FControl = FindResizedControl();
  FDownPos = TPoint(X, Y);
  if (!FControl) return;
  const bool vertical = FAlign == alTop || FAlign == alBottom;
  if (vertical) {
    FMaxSize = FParent->ClientHeight() - (FAlign == alTop ? FControl->Top() : FControl->Height());
    for (int i = 0; i < FParent->ControlCount(); ++i) {
      TControl* c = FParent->Controls(i);
      if (c->Align() == alTop || c->Align() == alBottom) FMaxSize -= c->Height();
    }
    FMaxSize += FControl->Height();
  } else {
    // The most the control may grow to while the other side-aligned controls keep their widths.
    // For alLeft with a client width of 400, the control at 0 and 100 wide, a 3 pixel splitter and
    // a 50 pixel panel on the right: 400 - 100 - 3 - 50, plus the control's own 100 added back,
    // gives 347.
    FMaxSize = FParent->ClientWidth() - (FAlign == alLeft ? FControl->Left() : FControl->Width());
    for (int i = 0; i < FParent->ControlCount(); ++i) {
      TControl* c = FParent->Controls(i);
      if (c->Visible() && (c->Align() == alLeft || c->Align() == alRight)) FMaxSize -= c->Width();
    }
    FMaxSize += FControl->Width();
  }
  // Gives FNewSize and FSplit their starting values; the first line stroke below already reads
  // FSplit.
  ComputeNewSize(X, Y, FNewSize, FSplit);
  FLineWnd = FParent->Handle();
  if (FResizeStyle == rsPattern) {
    // Black and white pixels in turn.
    static const uint16_t kChecker[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
    FPattern = CreateBitmap(8, 8, 1, 1, kChecker);
    FBrush = CreatePatternBrush(FPattern);
  }
  if (TCustomForm* form = ParentForm(); form && form->ActiveControl()) {
    // The splitter has no window and so gets no keys itself. It listens through the focused
    // control to catch Escape, and keeps the old handler to pass other keys on and to restore it
    // later.
    FActiveControl = form->ActiveControl();
    FOldKeyDown = FActiveControl->OnKeyDown;
    FActiveControl->OnKeyDown = [this](TObject* S, WORD& K, TShiftState Sh) { SizingKeyDown(S, K, Sh); };
  }
  if (FResizeStyle == rsLine || FResizeStyle == rsPattern) ToggleTrackLine();
}

// Turns the pointer's distance from the press point into a size within FMinSize and FMaxSize, and
// into the offset of the tracking line. Controls on the left or top grow with the movement, those
// on the right or bottom shrink.
void TCustomSplitter::ComputeNewSize(int X, int Y, int& NewSize, int& Split) {
  const bool vertical = FAlign == alTop || FAlign == alBottom;
  int s = vertical ? Y - FDownPos.Y : X - FDownPos.X;
  // Not reset when the pointer returns to its start, so such a drag does not count as a click.
  if (s != 0) FMoved = true;
  int raw = 0;
  switch (FAlign) {
    case alLeft: raw = FControl->Width() + s; break;
    case alRight: raw = FControl->Width() - s; break;
    case alTop: raw = FControl->Height() + s; break;
    case alBottom: raw = FControl->Height() - s; break;
    default: break;
  }
  NewSize = raw;
  if (raw < FMinSize) NewSize = FMinSize;
  else if (raw > FMaxSize) NewSize = FMaxSize;
  // Takes the excess back out of the offset so the line stops at the limit. With alLeft, width
  // 100, minimum 30 and a move of -90, the raw size 10 becomes 30 and the offset -70. With alRight
  // a move of 90 likewise ends at 70.
  if (raw != NewSize) {
    if (FAlign == alRight || FAlign == alBottom) s -= NewSize - raw;
    else s += NewSize - raw;
  }
  Split = s;
}

bool TCustomSplitter::AskCanResize(int& NewSize) {
  bool accept = true;
  if (OnCanResize) OnCanResize(this, NewSize, accept);
  return accept;
}

bool TCustomSplitter::CheckNewSize(int& NewSize) {
  const bool accept = AskCanResize(NewSize);
  // Snapping to zero comes after OnCanResize, so the handler is asked about the size before the
  // snap. With a minimum of 30, a drag to 25 is first held at 30 and then becomes 0.
  if (accept && FAutoSnap && NewSize <= FMinSize && FOldSize > 0) NewSize = 0;
  return accept;
}

void TCustomSplitter::MouseMove(TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseMove(Shift, X, Y);
  if (!(Shift & ssLeft) || !FControl) return;
  int size = 0, split = 0;
  ComputeNewSize(X, Y, size, split);
  // A refused size leaves the last accepted size and line in place.
  if (!CheckNewSize(size)) return;
  // The line is erased where it stands before it moves.
  const bool line = FResizeStyle == rsLine || FResizeStyle == rsPattern;
  if (line) ToggleTrackLine();
  FNewSize = size;
  FSplit = split;
  if (FResizeStyle == rsUpdate) ApplyNewSize();
  if (line) ToggleTrackLine();
}

// Inverts the pixels under the line, so a second stroke at the same place restores them. FSplit
// and the splitter's bounds must therefore not change between the two strokes.
void TCustomSplitter::ToggleTrackLine() {
  if (!FLineWnd) return;
  FLineVisible = !FLineVisible;
  // Over the parent's children too; each stroke reaches the screen at once.
  HDC dc = GetDCEx(FLineWnd, nullptr, DCX_CACHE | DCX_CLIPSIBLINGS | DCX_LOCKWINDOWUPDATE);
  if (!dc) return;
  HGDIOBJ old = FBrush ? SelectObject(dc, FBrush) : nullptr;
  if (FAlign == alLeft || FAlign == alRight) PatBlt(dc, FLeft + FSplit, FTop, std::min(FWidth, 2), FHeight, PATINVERT);
  else PatBlt(dc, FLeft, FTop + FSplit, FWidth, std::min(FHeight, 2), PATINVERT);
  if (old) SelectObject(dc, old);
  ReleaseDC(FLineWnd, dc);
}

void TCustomSplitter::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGraphicControl::MouseUp(Button, Shift, X, Y);
  if (Button != mbLeft || !FControl) return;
  // The line has to go before the layout changes, or the second stroke would hit different pixels.
  if (FResizeStyle == rsLine || FResizeStyle == rsPattern) ToggleTrackLine();
  ApplyNewSize();
  EndSizing();
}

void TCustomSplitter::ApplyNewSize() {
  if (!FControl) return;
  // If the last applied size is 120 and the minimum 30, a click gives 0 and the code below saves
  // the control's current size; the next click finds 0 below 30 and brings the saved size back.
  if (!FMoved) FNewSize = FOldSize < FMinSize ? FRestoreSize : 0;  // a click collapses or restores
  if (FNewSize == FOldSize) return;
  switch (FAlign) {
    case alLeft:
      FRestoreSize = FControl->Width();
      FControl->SetWidth(FNewSize);
      break;
    case alTop:
      FRestoreSize = FControl->Height();
      FControl->SetHeight(FNewSize);
      // Puts the splitter just below the resized control, so that aligning keeps the two in this
      // order.
      SetTop(FControl->Top() + FControl->Height());
      break;
    case alRight:
    case alBottom: {
      const bool right = FAlign == alRight;
      // Control and splitter both move here, and aligning between the two steps would work from a
      // half-finished layout. The far edge stays put: a control at 300 and 100 wide, resized to
      // 60, moves to 340, and the splitter goes to 339.
      FParent->DisableAlign();
      try {
        if (right) {
          FRestoreSize = FControl->Width();
          FControl->SetBounds(FControl->Left() + FControl->Width() - FNewSize, FControl->Top(), FNewSize,
                              FControl->Height());
          SetLeft(FControl->Left() - 1);
        } else {
          FRestoreSize = FControl->Height();
          FControl->SetBounds(FControl->Left(), FControl->Top() + FControl->Height() - FNewSize, FControl->Width(),
                              FNewSize);
          SetTop(FControl->Top() - 1);
        }
      } catch (...) {
        // Each DisableAlign needs its EnableAlign, on failure too, or the parent would stop laying
        // out its children.
        FParent->EnableAlign();
        throw;
      }
      FParent->EnableAlign();
      break;
    }
    default: break;
  }
  Repaint();
  FOldSize = FNewSize;
  if (OnMoved) OnMoved(this);
}

// Ends a drag from MouseUp, Escape or the destructor. Clearing FControl makes the remaining mouse
// moves and the release do nothing. Sizes already applied in the rsUpdate style stay.
void TCustomSplitter::EndSizing() {
  if (FControl) {
    // Needed after Escape, when the line is still on screen; MouseUp has already erased it.
    if (FLineVisible) ToggleTrackLine();
    FControl = nullptr;
    FLineWnd = nullptr;
    if (FBrush) DeleteObject(FBrush);
    if (FPattern) DeleteObject(FPattern);
    FBrush = nullptr;
    FPattern = nullptr;
    if (FActiveControl) {
      FActiveControl->OnKeyDown = FOldKeyDown;
      FActiveControl = nullptr;
      FOldKeyDown = nullptr;
    }
  }
  // While the splitter is being destroyed, the handler is not called with it.
  if (OnMoved && !HasState(csDestroying)) OnMoved(this);
}

void TCustomSplitter::SizingKeyDown(TObject* Sender, WORD& Key, TShiftState Shift) {
  if (Key == VK_ESCAPE) {
    EndSizing();
    return;
  }
  if (FOldKeyDown) FOldKeyDown(Sender, Key, Shift);
}

void TCustomSplitter::Paint() {
  TCanvas* c = Canvas();
  TRect r = ClientRect();
  if (!FTransparent) {
    c->Brush()->SetStyle(bsSolid);
    c->Brush()->SetColor(FColor);
    c->FillRect(r);
  }
  // The rectangle is lengthened by 2 at both ends so that the short sides of the frames fall
  // outside the bar and just the long edges show. On a bar 3 pixels wide, column 0 gets the shadow
  // and column 2 the highlight.
  if (FBeveled) {
    if (FAlign == alLeft || FAlign == alRight) {
      r.Left += 1;
      r.Right -= 1;
      r.Top -= 2;
      r.Bottom += 2;
    } else {
      r.Left -= 2;
      r.Right += 2;
      r.Top += 1;
      r.Bottom -= 1;
    }
    auto frame = [&](int D, TColor Color) {
      c->Brush()->SetStyle(bsSolid);
      c->Brush()->SetColor(Color);
      c->FrameRect(TRect(r.Left + D, r.Top + D, r.Right + D, r.Bottom + D));
    };
    frame(1, clBtnHighlight);
    frame(-1, clBtnShadow);
  }
  if (HasState(csDesigning)) {
    c->Pen()->SetStyle(psDot);
    c->Pen()->SetMode(pmXor);
    c->Pen()->SetColor(static_cast<TColor>(0xFFD8CE));
    c->Brush()->SetStyle(bsClear);
    c->Rectangle(ClientRect());
  }
  // Runs last, so a handler can draw over the background and bevel.
  if (OnPaint) OnPaint(this);
}

void TCustomSplitter::WndProc(TMessage& Message) {
  // Handled completely here and not passed on; derived classes do their own skin work before
  // calling this method.
  if (Message.Msg == WM_SKINCHANGED) {
    ReloadSkin();
    Invalidate();
    Message.Result = 1;
    return;
  }
  TGraphicControl::WndProc(Message);
}

// ---- TZNSplitter -------------------------------------------------------------------------------
TZNSplitter::TZNSplitter(TComponent* AOwner)
    : TCustomSplitter(AOwner),
      FGlyph(std::make_unique<TPicture>()),
      FGlyphHot(std::make_unique<TPicture>()),
      FGlyphDown(std::make_unique<TPicture>()) {
  for (TPicture* p : {FGlyph.get(), FGlyphHot.get(), FGlyphDown.get()}) p->OnChange = [this](TObject*) { Invalidate(); };
}

TZNSplitter::~TZNSplitter() {
  // The handlers point to this splitter, so they are removed before the pictures are destroyed.
  for (TPicture* p : {FGlyph.get(), FGlyphHot.get(), FGlyphDown.get()}) p->OnChange = nullptr;
}

void TZNSplitter::SetCenter(bool Value) {
  FCenter = Value;
  Invalidate();
}
void TZNSplitter::SetStretch(bool Value) {
  FStretch = Value;
  Invalidate();
}
void TZNSplitter::SetProportional(bool Value) {
  FProportional = Value;
  Invalidate();
}

// Measured from the normal picture in all states, so the image does not jump when a hot or pressed
// picture has another size.
TRect TZNSplitter::GetGlyphRect() {
  return SplitterPictureRect(FGlyph->Width(), FGlyph->Height(), ClientWidth(), ClientHeight(), FWidth, FStretch,
                             FProportional, FCenter);
}

void TZNSplitter::Paint() {
  TCustomSplitter::Paint();
  TPicture* p = FPressed ? FGlyphDown.get() : FHot ? FGlyphHot.get() : FGlyph.get();
  // A state without a picture of its own falls back to the normal one.
  if (!p->Graphic() || p->Graphic()->Empty()) p = FGlyph.get();
  if (p->Graphic() && !p->Graphic()->Empty()) Canvas()->StretchDraw(GetGlyphRect(), p->Graphic());
}

void TZNSplitter::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // The pressed look is painted before the tracking line goes over it.
  if (Button == mbLeft) {
    FPressed = true;
    Repaint();
  }
  TCustomSplitter::MouseDown(Button, Shift, X, Y);
}

void TZNSplitter::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomSplitter::MouseUp(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  FPressed = false;
  Invalidate();
}

void TZNSplitter::WndProc(TMessage& Message) {
  if (Message.Msg == CM_MOUSEENTER) {
    FHot = true;
    Invalidate();
  } else if (Message.Msg == CM_MOUSELEAVE) {
    // Leaving drops the pressed look as well, without waiting for the button to be released.
    FHot = FPressed = false;
    Invalidate();
  }
  TCustomSplitter::WndProc(Message);
}

// ---- TZNSkinSplitter ---------------------------------------------------------------------------
TZNSkinSplitter::TZNSkinSplitter(TComponent* AOwner) : TCustomSplitter(AOwner) {}

void TZNSkinSplitter::SetGripSkin(const WideString& ItemName, int PartId) {
  FGripName = ItemName;
  FGripId = PartId;
  // Drops the part found under the old name before the new one is looked up.
  FGripPart = nullptr;
  LoadGripSkin();
  Invalidate();
}

void TZNSkinSplitter::SetBackgroundSkin(const WideString& ItemName, int PartId) {
  FBackgroundName = ItemName;
  FBackgroundId = PartId;
  FBackgroundPart = nullptr;
  ReloadSkin();
  Invalidate();
}

void TZNSkinSplitter::SetCenter(bool Value) {
  FCenter = Value;
  Invalidate();
}
void TZNSkinSplitter::SetStretch(bool Value) {
  FStretch = Value;
  Invalidate();
}
void TZNSkinSplitter::SetProportional(bool Value) {
  FProportional = Value;
  Invalidate();
}

void TZNSkinSplitter::LoadGripSkin() {
  FGripPart = SkinEngine ? SkinEngine->FindPart(FGripName, FGripId) : nullptr;
  // Without a skin engine or a matching part there is no grip, and Paint leaves it out.
  if (!FGripPart) return;
  FGripPart->ApplyToControl(this);
  // The part's fill mode overrides the Stretch setting for values 1 and 2; other values leave it
  // alone.
  if (FGripPart->FillMode == 1) FStretch = false;
  else if (FGripPart->FillMode == 2) FStretch = true;
}

void TZNSkinSplitter::ReloadSkin() {
  FBackgroundPart = SkinEngine ? SkinEngine->FindPart(FBackgroundName, FBackgroundId) : nullptr;
  // Unlike the grip, this call is also made when no part was found, with a null part.
  TSkinItemPart::ApplyToControl(FBackgroundPart, this);
}

void TZNSkinSplitter::Loaded() {
  TCustomSplitter::Loaded();
  // Repeats both lookups now that loading is finished; the grip comes second, so its settings are
  // applied last.
  ReloadSkin();
  LoadGripSkin();
}

TRect TZNSkinSplitter::GetGripRect() {
  return SplitterPictureRect(FGripSize.cx, FGripSize.cy, ClientWidth(), ClientHeight(), FWidth, FStretch,
                             FProportional, FCenter);
}

void TZNSkinSplitter::Paint() {
  TCustomSplitter::Paint();
  TCanvas* c = Canvas();
  if (FBackgroundPart)
    if (TSkinItemState* s = FBackgroundPart->SelectState(FEnabled, FHot, FPressed, false))
      s->Draw(c, ClientRect(), 0, nullptr, false, false);
  if (FGripPart)
    if (TSkinItemState* s = FGripPart->SelectState(FEnabled, FHot, FPressed, false)) {
      // GetGripRect reads FGripSize, so the size of the state being drawn has to be stored first.
      FGripSize = SIZE{s->GetWidth(), s->GetHeight()};
      s->Draw(c, GetGripRect(), 0, nullptr, false, false);
    }
}

void TZNSkinSplitter::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // The pressed look is painted before the tracking line goes over it.
  if (Button == mbLeft) {
    FPressed = true;
    Repaint();
  }
  TCustomSplitter::MouseDown(Button, Shift, X, Y);
}

void TZNSkinSplitter::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  // The base applies the size and ends the drag while the pressed look is still set.
  TCustomSplitter::MouseUp(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  FPressed = false;
  Invalidate();
}

void TZNSkinSplitter::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_MOUSEENTER:
      FHot = true;
      Invalidate();
      break;
    case CM_MOUSELEAVE:
      FHot = FPressed = false;
      Invalidate();
      break;
    case WM_SKINCHANGED:
      // Looks the grip up again under the new skin, so Paint does not go on using the earlier
      // part.
      LoadGripSkin();
      break;  // the base reloads the background
    default:
      break;
  }
  TCustomSplitter::WndProc(Message);
}
