/*
 * Binds a form to a skin item and draws its frame, caption and caption buttons from that item's
 * parts. LoadSkin picks the item by name, LoadFormSkinItem resolves it and calls back into
 * ApplySkin, which copies shape, paddings, colour and frame widths to the form. Painting, region
 * and erase code later read the same SkinItem, Active flag and paddings; with a null SkinItem no
 * frame image is drawn. Region work needs a window handle and is skipped until CreateWnd has one.
 * ApplyFormSkin, CreateShapeRegion and DrawFormCaption take their state as arguments, so
 * TSkinForm2 can share them.
 */
#include "FTControl/ZNSkinForm.h"

#include "FTControl/ZNCommon.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"
#include "platform/win/Gdi.h"
#include "platform/win/Messages.h"

TSkinForm::TSkinForm(TComponent* AOwner) : TBaseForm(AOwner), ScrollBarPainter(new TSkinScrollBar(this, SkinEngine)) {
  SetCustomFrame(true);
  LoadSkinSafely();
}

TSkinForm::~TSkinForm() = default;

// Children and the form's name exist only now: bind again, so that the
// form's own item and the parts of its controls apply.
void TSkinForm::Loaded() {
  TBaseForm::Loaded();
  LoadSkinSafely();
}

// A window region belongs to one handle, so it is applied again for each window made here, after
// the base call has created the handle.
void TSkinForm::CreateWnd() {
  TBaseForm::CreateWnd();
  ScrollBarPainter->AttachControl(this, true);
  LayoutCaptionButtons();
  ApplyWindowRegion(false);
}

void TSkinForm::SetSkinName(const WideString& Name) {
  if (Name == SkinName) return;
  SkinName = Name;
  // With the old item cleared, LoadFormSkinItem sees a change from no skin to a skin and rebuilds
  // the window region even when one skin replaces another. Before the first load just the name is
  // kept, for LoadSkin to use later.
  SkinItem = nullptr;
  if (SkinLoaded) {
    LoadSkin();
    if (HandleAllocated()) RefreshFrame(true);
  }
}

void TSkinForm::SetSkinClientArea(bool Value) {
  if (SkinClientArea == Value) return;
  SkinClientArea = Value;
  Invalidate();
}

void TSkinForm::LoadSkin() {
  // An item named after the form wins and SkinName is the fallback, not tried again when both
  // names are equal. LoadFormSkinItem stores the name it found in SkinName.
  if (!LoadSkinItem(Name()) && Name() != SkinName) LoadSkinItem(SkinName);
  SkinLoaded = true;
  TBaseForm::LoadSkin();
}

bool TSkinForm::LoadSkinItem(const WideString& Name) {
  return LoadFormSkinItem(this, Name);
}

// Padding comes in with the caller's values. If part 0 is missing or has no element data, shape,
// paddings, frame widths and minimum size stay as they were, but the caption buttons are bound all
// the same. Item must not be null.
void ApplyFormSkin(TBaseForm* Form, TSkinItem* Item, TSkinWindowShape& Shape, int Padding[4]) {
  TSkinItemPart* w = Item->FindPart(0);
  if (w && w->PartElement && w->PartElement->NodeCount() > 0) {
    if (w->TransparentColor == SkinClNone) w->TransparentMode = 0;
    if (w->TransparentMode == 2) w->TransparentColor = SkinClNone;
    ReadSkinWindowShape(Shape, w->PartElement);
    Padding[0] = Shape.Padding.Left, Padding[1] = Shape.Padding.Top;
    Padding[2] = Shape.Padding.Right, Padding[3] = Shape.Padding.Bottom;
    if (Shape.Color != SkinClNone) Form->SetColor(static_cast<TColor>(Shape.Color));
    Form->SetKeepWindowSize(Shape.KeepWindowSize);
    Form->SetFrameWidths(w->Margins.Left, w->Margins.Top, w->Margins.Right, w->Margins.Bottom);
    w->ApplyToControl(Form);
    if (TSkinItemState* s0 = w->GetState(0)) {
      // The minimum size can only grow here: a minimum width of 300 stays 300 with a state 180
      // wide and becomes 340 with one 340 wide. A smaller skin bound later does not lower it.
      TSizeConstraints c = Form->Constraints();
      c.MinWidth = std::max(c.MinWidth, s0->GetWidth());
      c.MinHeight = std::max(c.MinHeight, s0->GetHeight());
      Form->SetConstraints(c);
    }
  }
  Form->SysMenuButton.SetSkin(Item->Name, 2);
  Form->RestoreButton.SetSkin(Item->Name, 3);
  Form->MinimizeButton.SetSkin(Item->Name, 4);
  Form->MaximizeButton.SetSkin(Item->Name, 5);
  Form->CloseButton.SetSkin(Item->Name, 6);
}

HRGN CreateShapeRegion(const TSkinWindowShape& Shape, TSkinItem* Item, bool Active, int w, int h) {
  switch (Shape.ShapeType) {
    // GDI leaves the right and bottom edges out of these regions, so a 200 by 100 window asks for
    // 201 by 101; without the extra pixel its last column and row would be cut off.
    case sstRoundRect: return CreateRoundRectRgn(0, 0, w + 1, h + 1, Shape.RoundWidth, Shape.RoundHeight);
    case sstEllipse: return CreateEllipticRgn(0, 0, w + 1, h + 1);
    // The shape comes from the image state for the current activation and size, so it has to be
    // built again when either changes. A missing item, part or state gives null, the plain
    // rectangle.
    case sstAuto: {
      TSkinItemPart* p = Item ? Item->FindPart(0) : nullptr;
      TSkinItemState* s = p ? p->SelectState(true, Active, false, false) : nullptr;
      return s ? s->CreateRegion(w, h) : nullptr;
    }
    default: return nullptr;
  }
}

void DrawFormCaption(TBaseForm* Form, HDC DC, TSkinItemState* State, RECT r) {
  TFont font;
  font.Assign(Form->Font());
  // The form's font is the base and the state's font settings are laid over this local copy, so
  // the form's own font does not change.
  AssignSkinFont(State->Font, &font);
  HGDIOBJ old = SelectObject(DC, font.Handle());
  SetBkMode(DC, TRANSPARENT);
  SetTextColor(DC, ColorToRGB(font.Color()));
  UINT align = State->Alignment == 1 ? DT_RIGHT : State->Alignment == 2 ? DT_CENTER : DT_LEFT;
  WideString text = Form->Caption();
  DrawTextW(DC, text.c_str(), static_cast<int>(text.size()), &r,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS | align);
  // The font must leave the DC before the local TFont goes out of scope. Background mode and text
  // colour are not put back.
  SelectObject(DC, old);
}

void TSkinForm::ApplySkin(TSkinItem* Item) {
  ApplyFormSkinItem(this, Item);
}

void TSkinForm::ApplySkinToControls(TSkinItem* Item, int32_t FirstPartId) {
  if (!Item) return;
  for (const auto& p : Item->Parts) {
    // Compares the part's Id, not its place in the list: with FirstPartId 7, a part with Id 9 is
    // taken even if it is listed first.
    if (p->Id < FirstPartId || p->Name.empty() || p->StateCount() > 0) continue;
    if (auto* c = dynamic_cast<TControl*>(FindComponent(p->Name))) p->ApplyToControl(c);
  }
}

HRGN TSkinForm::CreateWindowRegion() { return CreateShapeRegion(WindowShape, SkinItem, Active, Width(), Height()); }

void TSkinForm::ApplyWindowRegion(bool Redraw) {
  if (!HandleAllocated()) return;
  if (!IsIconic(Handle()) && IsCustomFrameActive()) {
    HRGN r = CreateWindowRegion();
    // Once SetWindowRgn succeeds the system owns the region, so it must not be deleted or used
    // again here. A null region makes the window a plain rectangle.
    SetWindowRgn(Handle(), r, Redraw);
    HasRegion = r != nullptr;
    // The client area shows the window image, which the new shape cuts.
    if (Redraw && HasClientSkin()) ::InvalidateRect(Handle(), nullptr, TRUE);
  } else if (HasRegion) {
    SetWindowRgn(Handle(), nullptr, Redraw);
    HasRegion = false;
    if (Redraw) ::InvalidateRect(Handle(), nullptr, TRUE);
  }
}

void TSkinForm::PaintBackground(HDC DC) {
  TSkinItemPart* p = SkinItem ? SkinItem->FindPart(0) : nullptr;
  TSkinItemState* s = p ? p->SelectState(true, Active, false, false) : nullptr;
  RECT r{0, 0, Width(), Height()};
  if (s) s->DrawToDC(DC, r, 0, nullptr, false, false);
  // Painted after the image, which covers the whole window and would otherwise hide the corner.
  ScrollBarPainter->PaintCorner(DC);
}

RECT TSkinForm::CaptionTextRect() {
  TSkinItemPart* p = SkinItem ? SkinItem->FindPart(1) : nullptr;
  if (!p) return RECT{};
  RECT r = CalcPositionRect(p->Position, RECT{0, 0, Width(), Height()});
  r.right -= CaptionButtonWidth();
  const RECT& sb = SysMenuButton.Bounds;
  const bool framed = BorderStyle() == bsSingle || BorderStyle() == bsSizeable;
  // When the system-menu button is not painted, a caption on the same line and to its right moves
  // into the gap. With the button from 8 to 24 and the text starting at 28, the text now starts at
  // 16, the button's middle.
  if ((!SysMenuButton.Visible || !framed) && sb.right > sb.left && sb.top == r.top && r.left >= sb.right)
    r.left = (sb.left + sb.right) / 2;
  return r;
}

void TSkinForm::PaintFrame(HDC DC) {
  PaintBackground(DC);
  TSkinItemPart* cp = SkinItem ? SkinItem->FindPart(1) : nullptr;
  TSkinItemState* cs = cp ? cp->SelectState(true, Active, false, false) : nullptr;
  if (BorderStyle() != bsNone && ShowCaption && cs) {
    DrawFormCaption(this, DC, cs, CaptionTextRect());
  }
  // Without biSystemMenu none of the caption buttons is painted. With it, the system-menu button
  // still needs a single or sizeable border.
  if (!(BorderIcons() & biSystemMenu)) return;
  const bool framed = BorderStyle() == bsSingle || BorderStyle() == bsSizeable;
  TCaptionButton* order[] = {framed ? &SysMenuButton : nullptr, &MaximizeButton, &RestoreButton,
                             &MinimizeButton, &CloseButton, &ExtraButton};
  // The button's own painting: the system-menu button without a skin
  // state shows the form icon.
  for (TCaptionButton* b : order)
    if (b) b->Paint(DC);
}

RECT ClientRectInWindow(TBaseForm* Form) {
  RECT r{0, 0, Form->ClientWidth(), Form->ClientHeight()};
  // With a handle the offset is measured: a window at 100,100 whose client origin is at screen
  // 108,130 gives 8,30. Without one it is taken from the skin's frame widths or, failing a custom
  // frame or skin, from the system's.
  if (Form->HandleAllocated()) {
    RECT wr;
    GetWindowRect(Form->Handle(), &wr);
    POINT o{0, 0};
    ::ClientToScreen(Form->Handle(), &o);
    OffsetRect(&r, o.x - wr.left, o.y - wr.top);
  } else if (Form->CustomFrame() && Form->HasSkin()) {
    OffsetRect(&r, Form->FrameLeft, Form->FrameTop);
  } else {
    OffsetRect(&r, Form->SysFrame.Left, Form->SysFrame.Top);
  }
  return r;
}

void TSkinForm::BeforePaintFrame(HDC DC, bool ExcludeClient) {
  if (!ExcludeClient) return;
  RECT c = ClientRectInWindow(this);
  ExcludeClipRect(DC, c.left, c.top, c.right, c.bottom);
}

bool TSkinForm::HasClientSkin() {
  return SkinClientArea || BorderStyle() == bsNone || PaddingLeft != 0 || PaddingTop != 0 || PaddingRight != 0 ||
         PaddingBottom != 0;
}

bool TSkinForm::SkinsWholeClient() { return SkinClientArea || BorderStyle() == bsNone; }

void TSkinForm::GetPaddedRect(bool InWindow, RECT& R) {
  R = RECT{};
  if (SkinsWholeClient()) return;
  RECT c = InWindow ? ClientRectInWindow(this) : RECT{0, 0, ClientWidth(), ClientHeight()};
  // A 400 by 300 client with paddings 10, 0, 10, 10 leaves 10,0 to 390,290. If the paddings use up
  // the width or height, R stays empty and callers treat the whole client area as skinned.
  c.left += PaddingLeft, c.top += PaddingTop, c.right -= PaddingRight, c.bottom -= PaddingBottom;
  if (c.left < c.right && c.top < c.bottom) R = c;
}

void TSkinForm::WMEraseBkgnd(TMessage& M) {
  if (!HandleAllocated() || IsIconic(Handle()) || !CustomFrame() || !HasSkin() || !HasClientSkin()) {
    TBaseForm::WndProc(M);
    return;
  }
  M.Result = 1;
  // Double-buffered, the real erase comes with the memory DC in both
  // parameters.
  if (DoubleBuffered() && M.WParam != static_cast<WPARAM>(M.LParam)) return;
  HDC dc = reinterpret_cast<HDC>(M.WParam);
  // The caller paints on with this DC: its state comes back whatever the
  // frame painting throws.
  struct TRestore {
    HDC DC;
    int Saved;
    ~TRestore() { RestoreDC(DC, Saved); }
  } restore{dc, SaveDC(dc)};
  RECT padded;
  GetPaddedRect(false, padded);
  if (!IsRectEmpty(&padded)) {
    const int inner = SaveDC(dc);
    IntersectClipRect(dc, padded.left, padded.top, padded.right, padded.bottom);
    // The base erases the padded rectangle through a copy of the message, so its result cannot
    // replace the 1 already set in M. The clip is then undone and the rectangle excluded, or the
    // frame image would paint over it.
    TMessage erase = M;
    TBaseForm::WndProc(erase);
    RestoreDC(dc, inner);
    ExcludeClipRect(dc, padded.left, padded.top, padded.right, padded.bottom);
  }
  // The frame image in window coordinates, seen through the client area.
  const RECT c = ClientRectInWindow(this);
  // With the client area at 8,30 in the window, the image's pixel 8,30 now lands on the client's
  // 0,0, so the image runs on from the frame without a seam.
  OffsetWindowOrgEx(dc, c.left, c.top, nullptr);
  PaintNonClient(dc, RECT{0, 0, Width(), Height()}, false, false);
}

void TSkinForm::WMNCActivate(TMessage& M) {
  TBaseForm::WndProc(M);
  if (!IsCustomFrameActive() || !HasClientSkin()) return;
  TSkinItemPart* w = SkinItem ? SkinItem->FindPart(0) : nullptr;
  // A part with a single state looks the same active and inactive, so there is nothing to repaint.
  if (!w || w->StateCount() < 2) return;
  // The band around the padded rectangle shows the active or inactive image.
  RECT client{0, 0, ClientWidth(), ClientHeight()}, padded;
  GetPaddedRect(false, padded);
  RedrawRectDifference(Handle(), client, padded, RDW_INVALIDATE | RDW_ERASE | RDW_ERASENOW | RDW_ALLCHILDREN);
  Update();
}

void TSkinForm::WndProc(TMessage& M) {
  switch (M.Msg) {
    case WM_ERASEBKGND: WMEraseBkgnd(M); return;
    case WM_NCACTIVATE: WMNCActivate(M); return;
    default: TBaseForm::WndProc(M); return;
  }
}
