/*
 * Draws three display controls and drives their mouse behaviour, with helpers for stepping through
 * zoom levels and opening links. The label measures and paints its caption and trail text in one
 * routine, and the trail width stored there later decides which of the two the pointer is over.
 * The skin control borrows a part from the skin engine, looks it up again whenever the skin
 * changes, and lets the part's fill mode set its layout flags. The picture view derives zoomed
 * sizes and scroll ranges from picture, zoom and client size in UpdateGeometry, which has to run
 * after one of these changes and before painting, scrolling or cursor choice reads them.
 */
#include "FTControl/ZNExtCtrls.h"

#include <algorithm>
#include <cmath>

#include "FTControl/ZNCommon.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"
#include "Pub/ZNUtils.h"

// ---- zoom steps ----------------------------------------------------------------------------
namespace {

// Must stay in ascending order, because NextZoomLevel takes the first larger or last smaller
// entry. The values are whole numbers that a float holds exactly, so the == comparisons below find
// them.
constexpr float kZoomLevels[ZoomLevelCount] = {5,   7,   10,  15,  20,   30,   50,   70,   100,
                                              150, 200, 300, 500, 700, 1000, 2000, 3000, 5000};

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int Round(double V) { return static_cast<int>(std::lround(V)); }

}  // namespace

float ZoomLevelPercent(uint8_t Index) {
  return Index < ZoomLevelCount ? kZoomLevels[Index] : static_cast<float>(Index) - 100;
}

int ZoomLevelIndex(float Zoom) {
  for (int i = 0; i < ZoomLevelCount; ++i)
    if (kZoomLevels[i] == Zoom) return i;
  return Round(Zoom) + 100;
}

// From a zoom between two steps the nearest step in the asked direction is taken: 120 goes to 150
// when zooming in and to 100 when zooming out. If no step lies that way, the end of the table is
// returned.
float NextZoomLevel(bool ZoomIn, float Current) {
  for (int i = 0; i < ZoomLevelCount; ++i)
    if (kZoomLevels[i] == Current)
      return ZoomIn ? kZoomLevels[std::min(i + 1, ZoomLevelCount - 1)] : kZoomLevels[std::max(i - 1, 0)];
  if (ZoomIn) {
    for (float z : kZoomLevels)
      if (z > Current) return z;
    return kZoomLevels[ZoomLevelCount - 1];
  }
  for (int i = ZoomLevelCount - 1; i >= 0; --i)
    if (kZoomLevels[i] < Current) return kZoomLevels[i];
  return kZoomLevels[0];
}

// ---- opening links -------------------------------------------------------------------------
bool OpenHyperLink(const AnsiString& Link, bool ToolBar) {
  // The one opener of web pages: the desktop's, web addresses only.
  return OpenURL(Link, ToolBar, SW_SHOWMAXIMIZED, 0, 0);
}

// ---- TZNLabel ------------------------------------------------------------------------------
TZNLabel::TZNLabel(TComponent* AOwner) : TLabel(AOwner) {
  // Ampersands in the caption are shown as typed; DoDrawText adds DT_NOPREFIX while this is off.
  FShowAccelChar = false;
  SetTransparent(true);
}

void TZNLabel::SetUnderLineType(THyperLinkUnderlineType Value) {
  if (FUnderLineType == Value) return;
  FUnderLineType = Value;
  if (FIsHyperLink) Invalidate();
}

void TZNLabel::SetIsHyperLink(bool Value) {
  if (FIsHyperLink == Value) return;
  FIsHyperLink = Value;
  SetCursor(Value ? crHandPoint : crDefault);
  Invalidate();
}

void TZNLabel::SetHyperLink(const AnsiString& Value) {
  if (FHyperLink == Value) return;
  FHyperLink = Value;
  Invalidate();
}

void TZNLabel::SetActiveFontColor(TColor Value) {
  if (FActiveFontColor == Value) return;
  FActiveFontColor = Value;
  // The active colour is used only while the pointer is inside, so otherwise there is nothing to
  // repaint.
  if (FMouseInside) Invalidate();
}

void TZNLabel::SetInactiveFontColor(TColor Value) {
  if (FInactiveFontColor == Value) return;
  FInactiveFontColor = Value;
  if (!FMouseInside) Invalidate();
}

void TZNLabel::SetTrailLabel(const WideString& Value) {
  if (FTrailLabel == Value) return;
  FTrailLabel = Value;
  Invalidate();
  // The trail counts towards the width that DoDrawText measures, so a new text can change the
  // label's size as well as its look.
  AdjustBounds();
}

void TZNLabel::SetTrailSpacing(int Value) {
  if (FTrailSpacing == Value) return;
  FTrailSpacing = Value;
  Invalidate();
  AdjustBounds();
}

// Changes only the font passed in. Disabled labels and plain ones keep their own font, and clNone
// keeps the font's colour. The underline is set or removed outright, so hlNever also clears one
// that the label's font already had.
void TZNLabel::ApplyLinkFont(TFont* Font, bool Hot) {
  if (!FEnabled || !FIsHyperLink) return;
  const TColor c = Hot ? FActiveFontColor : FInactiveFontColor;
  if (c != clNone) Font->SetColor(c);
  TFontStyles s = Font->Style();
  const bool underline = FUnderLineType == hlAlways || (FUnderLineType == hlCover && Hot);
  Font->SetStyle(underline ? s | fsUnderline : s & ~static_cast<TFontStyles>(fsUnderline));
}

bool TZNLabel::PtInTrail(int X, int Y) {
  TRect r = ClientRect();
  // Relies on the width stored by the last DoDrawText; until the trail has been measured the width
  // is 0 and no point matches. The spacing before the trail is not part of it.
  r.Left = r.Right - FTrailExtent.cx;
  return !FTrailLabel.empty() && r.Contains(TPoint(X, Y));
}

// Serves both measuring (DT_CALCRECT) and painting. When measuring, the trail and its spacing are
// added to the caption's rectangle at the end. When painting, they are first taken off the right
// side: with a width of 200, a trail of 40 and a spacing of 10, the caption gets 0 to 150 and the
// trail 160 to 200.
void TZNLabel::DoDrawText(TRect& Rect, UINT Flags) {
  const bool calc = (Flags & DT_CALCRECT) != 0;
  WideString text = GetLabelText();
  // A blank stands in for an empty caption while measuring, so that the label still gets the
  // height of a text line.
  if (calc && (text.empty() || (FShowAccelChar && text == u"&"))) text += u" ";
  if (!FShowAccelChar) Flags |= DT_NOPREFIX;
  TCanvas* c = Canvas();
  c->Font()->Assign(Font());
  // The caption looks hot only while the pointer is inside but off the trail, so caption and trail
  // are never highlighted together.
  ApplyLinkFont(c->Font(), FMouseInside && !FMouseOverTrail);
  // Taken before DT_END_ELLIPSIS may be added below, which is meant for a caption that has to give
  // way to the trail.
  const UINT trailFlags = Flags;
  text = ApplyEllipsis(Rect, Flags, text);
  int trailW = 0;
  if (!FTrailLabel.empty()) {
    FTrailExtent = c->TextExtent(FTrailLabel);
    trailW = FTrailExtent.cx;
    if (!calc) {
      Rect.Right -= trailW + FTrailSpacing;
      if (FEllipsisPosition == epNone && c->TextWidth(text) > Rect.Width()) Flags |= DT_END_ELLIPSIS;
    }
  }
  if (!text.empty()) DrawLabelText(Rect, text, Flags);
  if (!calc) FLastDrawFlags = Flags;
  if (FTrailLabel.empty()) return;
  // Starts again from the label's font, since the canvas font still carries the caption's link
  // colour and underline.
  c->Font()->Assign(Font());
  ApplyLinkFont(c->Font(), FMouseOverTrail);
  if (!calc) {
    TRect t(Rect.Right + FTrailSpacing, Rect.Top, Rect.Right + FTrailSpacing + trailW, Rect.Bottom);
    DrawLabelText(t, FTrailLabel, trailFlags & ~static_cast<UINT>(DT_CALCRECT));
  }
  // Widens the measured size by the trail, or, when painting, gives back what was taken off above.
  Rect.Right += trailW + FTrailSpacing;
}

void TZNLabel::MouseMove(TShiftState Shift, int X, int Y) {
  TLabel::MouseMove(Shift, X, Y);
  const bool over = PtInTrail(X, Y);
  if (over == FMouseOverTrail) return;
  FMouseOverTrail = over;
  Invalidate();
}

// A click on the trail goes to its own handler if one is set; without one it counts as a click on
// the caption. An OnClick handler replaces the opening of the link, and a hyperlink without an
// address uses its caption as the address.
void TZNLabel::Click() {
  if (OnTrailLabelClick && FMouseOverTrail) {
    OnTrailLabelClick(this);
    return;
  }
  TLabel::Click();
  if (!FIsHyperLink || OnClick) return;
  if (!FHyperLink.empty()) {
    OpenHyperLink(FHyperLink, true);
  } else if (!Caption().empty()) {
    OpenHyperLink(WideToAnsi(Caption()), true);
  }
}

void TZNLabel::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_MOUSEENTER:
      FMouseInside = true;
      if (FIsHyperLink) Invalidate();
      break;
    case CM_MOUSELEAVE:
      FMouseInside = false;
      // No mouse move follows once the pointer has left, so the trail state has to be cleared
      // here.
      FMouseOverTrail = false;
      if (FIsHyperLink) Invalidate();
      break;
    case CM_HINTSHOW: {
      auto* info = reinterpret_cast<THintInfo*>(Message.LParam);
      // A label without a hint text shows its caption instead. The zero result lets the hint
      // appear.
      if (info && info->HintControl == this && info->HintStr.empty()) info->HintStr = Caption();
      Message.Result = 0;
      return;
    }
    default:
      break;
  }
  TLabel::WndProc(Message);
}

// ---- TZNSkinImage --------------------------------------------------------------------------
TZNSkinImage::TZNSkinImage(TComponent* AOwner) : TGraphicControl(AOwner) {
  FControlStyle |= csReplicatable;
  SetBounds(FLeft, FTop, 105, 105);
  Bind();
}

void TZNSkinImage::SetSkin(const WideString& ItemName, int PartId) {
  FSkinItemName = ItemName;
  FSkinPartId = PartId;
  FPart = nullptr;
  Bind();
}

// Looks the part up by name and id and keeps a borrowed pointer to it. The part's fill mode
// overrides the layout flags set earlier through the setters; modes other than 1 to 4 leave them
// alone. With auto size on, the control takes the size of state 0, keeping its present width or
// height where the state has none.
void TZNSkinImage::Bind() {
  FPart = SkinEngine ? SkinEngine->GetPart(FSkinItemName, FSkinPartId) : nullptr;
  if (!FPart) return;
  if (FAutoSize) {
    if (TSkinItemState* s = TSkinItemPart::GetStateSafe(FPart, 0)) {
      const int w = s->GetWidth(), h = s->GetHeight();
      SetBounds(FLeft, FTop, w > 0 ? w : FWidth, h > 0 ? h : FHeight);
    }
  }
  FPart->ApplyToControl(this);
  switch (FPart->FillMode) {
    case 1: FStretch = false; break;
    case 2: FStretch = true; break;
    case 3:
      FCenter = true;
      FStretch = false;
      break;
    case 4: FTile = true; break;
    default: break;
  }
  Invalidate();
}

void TZNSkinImage::SetCenter(bool Value) {
  if (FCenter == Value) return;
  FCenter = Value;
  Invalidate();
}
void TZNSkinImage::SetStretch(bool Value) {
  if (FStretch == Value) return;
  FStretch = Value;
  Invalidate();
}
void TZNSkinImage::SetProportional(bool Value) {
  if (FProportional == Value) return;
  FProportional = Value;
  Invalidate();
}
void TZNSkinImage::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  Invalidate();
}

// Tiling, or a zero width or height, gets the whole client area. Proportional alone only acts on
// an image too large for the client. Centring an image that is still larger gives negative
// offsets, cropping both sides evenly: 100 wide in a client of 60 starts at -20.
TRect TZNSkinImage::GetDrawRect(int W, int H) {
  const TRect client = ClientRect();
  if (FTile || W == 0 || H == 0) return client;
  const int cw = client.Width(), ch = client.Height();
  if (FStretch || (FProportional && (W > cw || H > ch))) {
    if (FProportional && W > 0 && H > 0) {
      const SIZE s = FitPictureSize(W, H, cw, ch, true, true);
      W = s.cx;
      H = s.cy;
    } else {
      W = cw;
      H = ch;
    }
  }
  TRect r = Bounds(0, 0, W, H);
  if (FCenter) r = Bounds((cw - W) / 2, (ch - H) / 2, W, H);
  return r;
}

void TZNSkinImage::Loaded() {
  TGraphicControl::Loaded();
  Bind();
}

bool TZNSkinImage::CanAutoSize(int& NewWidth, int& NewHeight) {
  TSkinItemState* s = TSkinItemPart::GetStateSafe(FPart, 0);
  const int w = s ? s->GetWidth() : 0, h = s ? s->GetHeight() : 0;
  if (HasState(csDesigning) && (w <= 0 || h <= 0)) return true;
  // Only the dimensions that the alignment leaves free are changed: a control aligned to the left
  // keeps its height and takes the image's width.
  if (FAlign == alNone || FAlign == alLeft || FAlign == alRight) NewWidth = w;
  if (FAlign == alNone || FAlign == alTop || FAlign == alBottom) NewHeight = h;
  return true;
}

void TZNSkinImage::Paint() {
  DrawDesignFrame(this, Canvas());
  TSkinItemState* s = TSkinItemPart::GetStateSafe(FPart, 0);
  if (!s) return;
  s->Draw(Canvas(), GetDrawRect(s->GetWidth(), s->GetHeight()), 0, nullptr, false, false);
}

void TZNSkinImage::WndProc(TMessage& Message) {
  if (Message.Msg == WM_SKINCHANGED) {
    // The old pointer belongs to the previous skin, so it is dropped before the same name and id
    // are looked up again.
    FPart = nullptr;
    Bind();
    Message.Result = 1;
    return;
  }
  TGraphicControl::WndProc(Message);
}

// ---- TZNImage ------------------------------------------------------------------------------
TZNImage::TZNImage(TComponent* AOwner) : TCustomControl(AOwner), FPicture(std::make_unique<TPicture>()) {
  FControlStyle |= csReplicatable;
  FPicture->OnChange = [this](TObject* Sender) {
    // Geometry comes first, because PictureChanged refreshes the cursor, which depends on the
    // scroll ranges.
    UpdateGeometry();
    PictureChanged(Sender);
  };
  SetBounds(FLeft, FTop, 105, 105);
}

// Detaches the handler, which captures this, so that the picture cannot call back into a
// half-destroyed control.
TZNImage::~TZNImage() { FPicture->OnChange = nullptr; }

void TZNImage::SetStretch(bool Value) {
  if (FStretch == Value) return;
  FStretch = Value;
  PictureChanged(this);
}
void TZNImage::SetCenter(bool Value) {
  if (FCenter == Value) return;
  FCenter = Value;
  PictureChanged(this);
}
void TZNImage::SetTransparent(bool Value) {
  if (FTransparent == Value) return;
  FTransparent = Value;
  PictureChanged(this);
}
void TZNImage::SetProportional(bool Value) {
  if (FProportional == Value) return;
  FProportional = Value;
  PictureChanged(this);
}

// Needs a window and leaves everything unchanged without one. A picture 800 wide at 150 percent
// becomes 1200; in a client of 500 that leaves a scroll range of 700. The present position is
// pulled back into the new range.
void TZNImage::UpdateGeometry() {
  if (!HandleAllocated()) return;
  FZoomedWidth = Round(FPicture->Width() * static_cast<double>(FZoom) / 100);
  FZoomedHeight = Round(FPicture->Height() * static_cast<double>(FZoom) / 100);
  FMaxScrollX = std::max(0, FZoomedWidth - ClientWidth());
  FMaxScrollY = std::max(0, FZoomedHeight - ClientHeight());
  FScrollX = std::clamp(FScrollX, 0, FMaxScrollX);
  FScrollY = std::clamp(FScrollY, 0, FMaxScrollY);
}

// The new scroll position is worked out from the old zoomed size, so this must happen before FZoom
// changes and UpdateGeometry overwrites that size. UpdateGeometry then also clamps the result.
void TZNImage::SetZoom(float Value) {
  if (Value == FZoom) return;
  const int cw = ClientWidth(), ch = ClientHeight();
  const int cx = Round(cw / 2.0), cy = Round(ch / 2.0);
  const int nw = Round(FPicture->Width() * static_cast<double>(Value) / 100);
  const int nh = Round(FPicture->Height() * static_cast<double>(Value) / 100);
  // Keeps the point in the view's centre where it is, along each axis.
  auto axis = [](int Scroll, int C, int Client, int Old, int New, bool CanScroll) {
    int s = 0;
    // With scroll 100, a client of 400 and a width going from 1000 to 2000, the centre at 300
    // moves to 600, so the scroll becomes 400. Old > Client also keeps the divisor above zero.
    if (Old > Client && New > Client) s = Round(static_cast<double>(Scroll + C) * New / Old - C);
    // An axis that had nothing to scroll and now outgrows the view starts out centred.
    if (!CanScroll && Client < New) s = (New - Client) / 2;
    return s;
  };
  FScrollX = axis(FScrollX, cx, cw, FZoomedWidth, nw, CanScrollHorz());
  FScrollY = axis(FScrollY, cy, ch, FZoomedHeight, nh, CanScrollVert());
  FZoom = Value;
  UpdateGeometry();
  RefreshCursor();
  ZoomChanged();
  Invalidate();
}

void TZNImage::ZoomToFit(bool Enlarge) {
  const int pw = FPicture->Width(), ph = FPicture->Height();
  if (pw <= 0 || ph <= 0) return;
  const int cw = ClientWidth(), ch = ClientHeight();
  if (!Enlarge && pw < cw && ph < ch) {
    SetZoom(100);
    return;
  }
  // The tighter axis decides: 800 x 600 in a 400 x 400 client gives 50, not 66.7.
  SetZoom(std::min(cw * 100.0f / pw, ch * 100.0f / ph));
}

bool TZNImage::IsZoomToFit() {
  const int pw = FPicture->Width(), ph = FPicture->Height();
  if (pw <= 0 || ph <= 0) return false;
  const double fit = std::min(ClientWidth() * 100.0 / pw, ClientHeight() * 100.0 / ph);
  // Compared in tenths of a percent, since FZoom is a float and a fit such as 33.333 would rarely
  // match exactly.
  return Round(FZoom * 10.0) == Round(fit * 10);
}

void TZNImage::ScrollBy(int DX, int DY) {
  // Cuts the request down to the distance that can really be moved: at 90 of 100, a DX of 30
  // becomes 10. The pixels on screen and the stored position therefore shift by the same amount.
  DX = std::clamp(FScrollX + DX, 0, FMaxScrollX) - FScrollX;
  DY = std::clamp(FScrollY + DY, 0, FMaxScrollY) - FScrollY;
  if (DX == 0 && DY == 0) return;
  FScrollX += DX;
  FScrollY += DY;
  if (HandleAllocated()) {
    const bool buffered = FDoubleBuffered;
    // Double buffering stays off until UpdateWindow has painted the uncovered strips, so the
    // restore has to come after that call.
    FDoubleBuffered = false;
    const TRect client = ClientRect();
    RECT cr = client;
    // The content moves against the scroll direction, hence the minus signs. Without flags or an
    // update region the call marks nothing for repainting, which is why the strips are collected
    // by hand.
    ScrollWindowEx(Handle(), -DX, -DY, &cr, &cr, nullptr, nullptr, 0);
    // The strips the move uncovered.
    HRGN strips = CreateRectRgn(0, 0, 0, 0);
    if (DX != 0) {
      const TRect v = DX > 0 ? TRect(client.Right - DX, client.Top, client.Right, client.Bottom)
                             : TRect(client.Left, client.Top, client.Left - DX, client.Bottom);
      HRGN r = CreateRectRgn(v.Left, v.Top, v.Right, v.Bottom);
      CombineRgn(strips, strips, r, RGN_OR);
      DeleteObject(r);
    }
    if (DY != 0) {
      const TRect h = DY > 0 ? TRect(client.Left, client.Bottom - DY, client.Right, client.Bottom)
                             : TRect(client.Left, client.Top, client.Right, client.Top - DY);
      HRGN r = CreateRectRgn(h.Left, h.Top, h.Right, h.Bottom);
      CombineRgn(strips, strips, r, RGN_OR);
      DeleteObject(r);
    }
    InvalidateRgn(Handle(), strips, FALSE);
    DeleteObject(strips);
    UpdateWindow(Handle());
    FDoubleBuffered = buffered;
  }
  Scrolled();
}

// The point is in zoomed picture pixels on an axis that is larger than the view, and the plain
// client centre on one that fits.
void TZNImage::GetViewCenter(TPoint& Point) {
  Point.X = Round(ClientWidth() / 2.0);
  Point.Y = Round(ClientHeight() / 2.0);
  if (FZoomedWidth > ClientWidth()) Point.X += FScrollX;
  if (FZoomedHeight > ClientHeight()) Point.Y += FScrollY;
}

// Brings back the centre of an earlier view after its size or the zoom has changed; the old sizes
// are the zoomed ones. With X 100, an old view of 400, a width going from 1000 to 2000 and a
// client of 600, the scroll becomes 300 * 2 - 300 = 300. Call it once UpdateGeometry has the new
// sizes. Heights come before widths in the parameters.
void TZNImage::RestoreScrollPos(int X, int Y, int ViewHeight, int ViewWidth, int OldHeight, int OldWidth) {
  auto axis = [](int Scroll, int View, int Old, int New, int Client, bool CanScroll) {
    int s = 0;
    if (Old != 0 && CanScroll) s = Round((Scroll + View / 2.0) * New / Old - Client / 2.0);
    if (Old <= View && New > Client) s = (New - Client) / 2;
    return s;
  };
  FScrollX = std::clamp(axis(X, ViewWidth, OldWidth, FZoomedWidth, ClientWidth(), CanScrollHorz()), 0, FMaxScrollX);
  FScrollY = std::clamp(axis(Y, ViewHeight, OldHeight, FZoomedHeight, ClientHeight(), CanScrollVert()), 0, FMaxScrollY);
  Invalidate();
}

void TZNImage::EndUpdate() {
  // Calls nest, and only the last one repaints what Paint skipped meanwhile. A surplus call does
  // nothing.
  if (FUpdateLock > 0 && --FUpdateLock == 0) Invalidate();
}

// The scroll offset is not included; Paint applies it through the viewport origin. An axis larger
// than the client starts at 0 even when centred, so that the scroll range covers all of it.
TRect TZNImage::GetDrawRect() {
  TRect r(0, 0, FZoomedWidth, FZoomedHeight);
  const int cw = ClientWidth(), ch = ClientHeight();
  if (FCenter) {
    const int dx = cw >= FZoomedWidth ? (cw - FZoomedWidth) / 2 : 0;
    const int dy = ch >= FZoomedHeight ? (ch - FZoomedHeight) / 2 : 0;
    r = TRect(dx, dy, dx + FZoomedWidth, dy + FZoomedHeight);
  }
  return r;
}

// Uses the picture's natural size, not the zoomed one.
bool TZNImage::CanAutoSize(int& NewWidth, int& NewHeight) {
  const int w = FPicture->Width(), h = FPicture->Height();
  if (HasState(csDesigning) && (w <= 0 || h <= 0)) return true;
  if (FAlign == alNone || FAlign == alLeft || FAlign == alRight) NewWidth = w;
  if (FAlign == alNone || FAlign == alTop || FAlign == alBottom) NewHeight = h;
  return true;
}

void TZNImage::Paint() {
  if (FUpdateLock > 0) return;
  TCanvas* c = Canvas();
  DrawDesignFrame(this, c);
  TGraphic* g = FPicture->Graphic();
  // The zoom starts at 0, so no picture appears until SetZoom has been called.
  if (FZoom == 0 || !g || g->Empty()) return;
  // Keeps PictureChanged from invalidating if drawing itself reports a change, which would cause
  // one repaint after another.
  FDrawing = true;
  HDC dc = c->Handle();
  POINT oldOrigin;
  SetViewportOrgEx(dc, -FScrollX, -FScrollY, &oldOrigin);
  // HALFTONE is smoother but slower, so it is used only when the whole picture fits and no
  // scrolling has to keep up.
  const int oldMode = SetStretchBltMode(dc, CanScrollHorz() || CanScrollVert() ? static_cast<int>(FStretchMode) : static_cast<int>(HALFTONE));
  try {
    c->StretchDraw(GetDrawRect(), g);
  } catch (...) {
    SetStretchBltMode(dc, oldMode);
    SetViewportOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
    FDrawing = false;
    throw;
  }
  SetStretchBltMode(dc, oldMode);
  SetViewportOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
  FDrawing = false;
}

void TZNImage::Resize() {
  // Runs before the inherited call, so that a resize handler already sees the new scroll ranges.
  UpdateGeometry();
  TCustomControl::Resize();
}

void TZNImage::PictureChanged(TObject*) {
  TGraphic* g = FPicture->Graphic();
  if (FAutoSize && FPicture->Width() > 0 && FPicture->Height() > 0) SetBounds(FLeft, FTop, FPicture->Width(), FPicture->Height());
  if (g && !dynamic_cast<TIcon*>(g)) g->SetTransparent(FTransparent);
  if (HandleAllocated()) RefreshCursor();
  if (!FDrawing) Invalidate();
}

void TZNImage::RefreshCursor() {
  if (!HandleAllocated()) return;
  POINT p;
  GetCursorPos(&p);
  // Windows asks for a cursor only when the mouse moves, so the request is sent by hand to show a
  // change of zoom or panning at once. It is skipped when the pointer is over another window.
  if (WindowFromPoint(p) == Handle()) SendMessageW(Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(Handle()), MAKELONG(HTCLIENT, WM_MOUSEMOVE));
}

// Any button starts panning. The scroll position and pointer stored here are the anchor from which
// MouseMove works out the new position.
void TZNImage::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  FPanScrollX = FScrollX;
  FPanScrollY = FScrollY;
  FPanMouseX = X;
  FPanMouseY = Y;
  FPanning = true;
  RefreshCursor();
  TCustomControl::MouseDown(Button, Shift, X, Y);
}

void TZNImage::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  FPanning = false;
  RefreshCursor();
  TCustomControl::MouseUp(Button, Shift, X, Y);
}

void TZNImage::MouseMove(TShiftState Shift, int X, int Y) {
  if (FPanning) {
    // Past an edge the anchor follows the pointer, so that moving back moves
    // the picture at once.
    auto axis = [](int& AnchorScroll, int& AnchorMouse, int Mouse, int Max) {
      // With an anchor of scroll 50 at pointer 100, moving to 170 asks for -20. The result is 0
      // and the anchor becomes scroll 0 at 170, so going back to 165 already scrolls to 5.
      int want = AnchorScroll + AnchorMouse - Mouse;
      if (want < 0 || want > Max) {
        want = want < 0 ? 0 : Max;
        AnchorScroll = want;
        AnchorMouse = Mouse;
      }
      return want;
    };
    int nx = FScrollX, ny = FScrollY;
    if (CanScrollHorz()) nx = axis(FPanScrollX, FPanMouseX, X, FMaxScrollX);
    if (CanScrollVert()) ny = axis(FPanScrollY, FPanMouseY, Y, FMaxScrollY);
    if (nx != FScrollX || ny != FScrollY) ScrollBy(nx - FScrollX, ny - FScrollY);
  }
  TCustomControl::MouseMove(Shift, X, Y);
}

void TZNImage::Scrolled() {
  if (OnScroll) OnScroll(this);
}

void TZNImage::ZoomChanged() {
  if (OnZoomChange) OnZoomChange(this);
}

void TZNImage::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_SETCURSOR:
      // Child windows pass this message up to their parent, so the handle is checked. A picture
      // that fits keeps its normal cursor.
      if (reinterpret_cast<HWND>(Message.WParam) == Handle() && LOWORD(Message.LParam) == HTCLIENT &&
          (CanScrollHorz() || CanScrollVert()) && Screen) {
        // A grabbing pointer while panning, the hand otherwise.
        ::SetCursor(Screen->Cursors(FPanning ? crSizeAll : crHandPoint));
        Message.Result = 1;
        return;
      }
      break;
    case WM_PRINT: {
      const bool buffered = FDoubleBuffered;
      FDoubleBuffered = false;
      TCustomControl::WndProc(Message);
      FDoubleBuffered = buffered;
      return;
    }
    default:
      break;
  }
  TCustomControl::WndProc(Message);
}
