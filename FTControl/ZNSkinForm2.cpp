/*
 * Runs a form whose whole window is client area while the custom frame is active, with the skin's
 * frame, caption and buttons painted into it. AdjustNCCalcSize removes the system frame,
 * AdjustClientRect keeps aligned children inside the painted one, and WndProc erases with the
 * frame image and turns hits on empty area into caption hits. BeforePaintFrame and AfterPaintFrame
 * fit the children around and over that image. When the custom frame is off, WndProc hands
 * messages to the base, and FSizedForFrame and FHasRegion remember what has to be undone on a
 * switch.
 */
#include "FTControl/ZNSkinForm2.h"

#include "Pub/IniFunc.h"
#include "platform/win/Gdi.h"
#include "platform/win/Messages.h"

#include <algorithm>

TSkinForm2::TSkinForm2(TComponent* AOwner) : TBaseForm(AOwner) {
  SetCustomFrame(AppConfig.ReadBoolIn(u"Settings", u"FormSkin2", true));
  // Read here and again in Loaded, because loading the form's stored properties in between may
  // overwrite these values.
  ReadAnimationSettings();
  LoadSkinSafely();
}

void TSkinForm2::ReadAnimationSettings() {
  ShowAnimation = AppConfig.ReadBoolIn(u"Settings", u"WindowAnimate", true);
  AnimationTime = AppConfig.ReadIntegerIn(u"Settings", u"WindowAnimateTime", 200);
  SetShowEffect(AppConfig.ReadIntegerIn(u"Settings", u"WindowAnimateType", 0));
  SetShowDirection(AppConfig.ReadIntegerIn(u"Settings", u"WindowAnimateDirection", 0));
}

// The settings decide after the form's own defaults, whatever the system.
void TSkinForm2::Loaded() {
  TBaseForm::Loaded();
  ReadAnimationSettings();
  // The form's name and children exist only now.
  LoadSkinSafely();
}

TSkinForm2::~TSkinForm2() = default;

void TSkinForm2::CreateWnd() {
  TBaseForm::CreateWnd();
  // Records the frame state this window starts with, so that a later KeepSizeOnFrameChange call
  // with the same state does not resize it.
  FSizedForFrame = IsCustomFrameActive();
  LayoutCaptionButtons();
  ApplyWindowRegion(false);
}

void TSkinForm2::SetSkinName(const WideString& Name) {
  if (Name == SkinName) return;
  SkinName = Name;
  // Clearing the item makes LoadFormSkinItem rebuild the region when the new skin is found. Unlike
  // TSkinForm, this class loads at once, even if no skin was loaded before.
  SkinItem = nullptr;
  LoadSkin();
  if (HandleAllocated()) RefreshFrame(true);
}

void TSkinForm2::LoadSkin() {
  // The form's own name is tried first and SkinName second; the name that is found ends up in
  // SkinName.
  if (!LoadSkinItem(Name()) && Name() != SkinName) LoadSkinItem(SkinName);
  SkinLoaded = true;
  TBaseForm::LoadSkin();
}

bool TSkinForm2::LoadSkinItem(const WideString& Name) {
  return LoadFormSkinItem(this, Name);
}

void TSkinForm2::ApplySkin(TSkinItem* Item) {
  ApplyFormSkinItem(this, Item);
}

// With FirstPartId 7 the first seven entries are skipped whatever their ids, whereas TSkinForm
// compares ids. A negative start is raised to 0, and a name that matches no control is passed
// over.
void TSkinForm2::ApplySkinToControls(TSkinItem* Item, int32_t FirstPartId) {
  if (!Item) return;
  // Counted by place in the item's list, whatever the ids.
  for (int i = std::max(FirstPartId, 0); i < Item->PartCount(); ++i) {
    TSkinItemPart* p = Item->GetPartByIndex(i);
    if (p->Name.empty() || p->StateCount() > 0) continue;
    if (auto* c = dynamic_cast<TControl*>(FindComponent(p->Name))) p->ApplyToControl(c);
  }
}

HRGN TSkinForm2::CreateWindowRegion() { return CreateShapeRegion(WindowShape, SkinItem, Active, Width(), Height()); }

void TSkinForm2::ApplyWindowRegion(bool Redraw) {
  if (!HandleAllocated() || IsIconic(Handle())) return;
  if (IsCustomFrameActive()) {
    HRGN r = CreateWindowRegion();
    // The system owns the region after a successful call, so it is not deleted here. FHasRegion
    // records whether there is a shape to remove once the custom frame goes off.
    SetWindowRgn(Handle(), r, Redraw);
    FHasRegion = r != nullptr;
  } else if (FHasRegion) {
    // The system frame is back: the skin's shape would cut it.
    SetWindowRgn(Handle(), nullptr, Redraw);
    FHasRegion = false;
  } else {
    return;
  }
  if (Redraw) ::InvalidateRect(Handle(), nullptr, TRUE);
}

void TSkinForm2::AdjustNCCalcSize(TMessage& M) {
  // With WParam set, LParam points to an array of rectangles whose first entry becomes the client
  // area. If that entry arrives as 108,130 to 492,392 with a system frame of 8, 30, 8, 8, it grows
  // back to the full window, 100,100 to 500,400.
  if (!M.WParam) return;
  // No non-client area at all: the frame is painted in the client area.
  RECT* r = reinterpret_cast<RECT*>(M.LParam);
  r[0].left -= SysFrame.Left;
  r[0].top -= SysFrame.Top;
  r[0].right += SysFrame.Right;
  r[0].bottom += SysFrame.Bottom;
  M.Result = WVR_VALIDRECTS;
}

void TSkinForm2::KeepSizeOnFrameChange(bool FromSystemChange) {
  if (!HandleAllocated() || IsZoomed(Handle())) return;
  int w = Width(), h = Height();
  const TSysFrame& o = SavedSysFrame;
  const TSysFrame& n = SysFrame;
  if (FromSystemChange) {
    h += (o.Top + o.Bottom) - (n.Top + n.Bottom);
    w += (o.Left + o.Right) - (n.Left + n.Right);
  } else {
    // The same call comes on skin changes that leave the frame as it was.
    const bool on = IsCustomFrameActive();
    // Without this check a second call in the same state would take the frame off the size again.
    if (on == FSizedForFrame) return;
    FSizedForFrame = on;
    const int dw = n.Left + n.Right, dh = n.Top + n.Bottom;
    // A 416 by 338 window with a system frame of 8, 30, 8, 8 has a 400 by 300 client area.
    // Switching the custom frame on shrinks the window to 400 by 300, all of it client area;
    // switching it off adds the 16 and 38 back.
    w += on ? -dw : dw;
    h += on ? -dh : dh;
  }
  if (w != Width() || h != Height()) SetBounds(Left(), Top(), w, h);
}

void TSkinForm2::AdjustClientRect(TRect& R) {
  TBaseForm::AdjustClientRect(R);
  if (!HasSkin()) return;
  // Replaces the base's rectangle: a 400 by 300 window with frame widths 6, 28, 6, 6 leaves 6,28
  // to 394,294 for aligned children.
  R = TRect{FrameLeft, FrameTop, Width() - FrameRight, Height() - FrameBottom};
  // With the system frame still there, Width and Height include it although the client area does
  // not, so its share comes off as well: 394 becomes 378 with 8 on each side.
  if (!CustomFrame()) {
    R.Right -= SysFrame.Left + SysFrame.Right;
    R.Bottom -= SysFrame.Top + SysFrame.Bottom;
  }
}

void TSkinForm2::BeforePaintFrame(HDC DC, bool ExcludeClient) {
  if (!ExcludeClient) return;
  const bool design = ComponentState() & csDesigning;
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    // At design time hidden controls count as shown too, unless they are marked csNoDesignVisible.
    const bool shown = design ? !(c->ControlStyle() & csNoDesignVisible) || c->Visible() : c->Visible();
    if (!shown || !(dynamic_cast<TWinControl*>(c) || (c->ControlStyle() & csOpaque))) continue;
    // Child positions need no offset, as client and window coordinates are the same here.
    // NULLREGION means nothing is left to paint, so further children cannot change the clip.
    if (ExcludeClipRect(DC, c->Left(), c->Top(), c->Left() + c->Width(), c->Top() + c->Height()) == NULLREGION)
      break;
  }
}

void TSkinForm2::AfterPaintFrame(HDC DC, bool ExcludeClient) {
  if (!ExcludeClient) return;
  const bool copy = ControlState() & csPaintCopy;
  for (int i = 0; i < ControlCount(); ++i) {
    TControl* c = Controls(i);
    if (!c->Visible() || c->Width() <= 0 || c->Height() <= 0) continue;
    RECT r{c->Left(), c->Top(), c->Left() + c->Width(), c->Top() + c->Height()};
    if (!RectVisible(DC, &r)) continue;
    const int saved = SaveDC(DC);
    const TControlState state = c->ControlState();
    // The child takes over the form's csPaintCopy flag for this one paint; its own state is put
    // back afterwards, also when painting throws.
    c->SetControlState(copy ? state | csPaintCopy : state & ~csPaintCopy);
    try {
      // For a child at 20,40 the origin moves to -20,-40, so its own 0,0 lands at 20,40 in the
      // form. The clip then keeps it from painting outside its bounds.
      OffsetWindowOrgEx(DC, -c->Left(), -c->Top(), nullptr);
      IntersectClipRect(DC, 0, 0, c->Width(), c->Height());
      c->Perform(WM_PAINT, reinterpret_cast<WPARAM>(DC), 0);
    } catch (...) {
      c->SetControlState(state);
      RestoreDC(DC, saved);
      throw;
    }
    c->SetControlState(state);
    RestoreDC(DC, saved);
  }
}

// Controls that show the form's background under them must follow it.
void TSkinForm2::InvalidateParentBackgroundChildren() {
  for (int i = 0; i < ControlCount(); ++i)
    if (Controls(i)->ControlStyle() & csParentBackground) Controls(i)->Invalidate();
}

// Goes through WndProc, which also tells the parent and refreshes the children that show the
// form's background.
void TSkinForm2::Invalidate() { Perform(CM_INVALIDATE, 0, 0); }

void TSkinForm2::PaintBackground(HDC DC) {
  TSkinItemPart* p = SkinItem ? SkinItem->FindPart(0) : nullptr;
  TSkinItemState* s = p ? p->SelectState(true, Active, false, false) : nullptr;
  RECT r{0, 0, Width(), Height()};
  if (s) s->DrawToDC(DC, r, 0, nullptr, false, false);
}

RECT TSkinForm2::CaptionTextRect() {
  // Takes the second part in the list, not the part with Id 1 as TSkinForm does; PaintFrame must
  // pick the same one.
  TSkinItemPart* p = SkinItem && SkinItem->PartCount() > 1 ? SkinItem->GetPartByIndex(1) : nullptr;
  if (!p) return RECT{};
  RECT r = CalcPositionRect(p->Position, RECT{0, 0, Width(), Height()});
  r.right -= CaptionButtonWidth();
  const RECT& sb = SysMenuButton.Bounds;
  // Without its button the caption moves to the button's left edge: a button from 8 to 24 and text
  // starting at 28 give 8.
  if (!SysMenuButton.Visible && sb.right > sb.left && sb.top == r.top && r.left >= sb.right) r.left = sb.left;
  return r;
}

void TSkinForm2::PaintFrame(HDC DC) {
  PaintBackground(DC);
  TSkinItemPart* cp = SkinItem && SkinItem->PartCount() > 1 ? SkinItem->GetPartByIndex(1) : nullptr;
  TSkinItemState* cs = cp ? cp->SelectState(true, Active, false, false) : nullptr;
  if (ShowCaption && cs) DrawFormCaption(this, DC, cs, CaptionTextRect());
  // The system-menu button is painted regardless of biSystemMenu; the others depend on it.
  const bool icons = BorderIcons() & biSystemMenu;
  TCaptionButton* order[] = {&SysMenuButton,
                             icons ? &MinimizeButton : nullptr,
                             icons ? &MaximizeButton : nullptr,
                             icons ? &RestoreButton : nullptr,
                             icons ? &CloseButton : nullptr,
                             icons ? &ExtraButton : nullptr};
  // The button's own painting: the system-menu button without a skin
  // state shows the form icon.
  for (TCaptionButton* b : order)
    if (b) b->Paint(DC);
}

void TSkinForm2::WndProc(TMessage& M) {
  if (!IsCustomFrameActive()) {
    if (M.Msg == CM_INVALIDATE) {
      // The base method is named outright, because this class's Invalidate would send
      // CM_INVALIDATE again and never end.
      TBaseForm::Invalidate();
      return;
    }
    TBaseForm::WndProc(M);
    return;
  }
  switch (M.Msg) {
    case WM_ERASEBKGND:
      M.Result = 1;
      // Double-buffered, the real erase comes with the memory DC in both
      // parameters.
      if (DoubleBuffered() && M.WParam != static_cast<WPARAM>(M.LParam)) return;
      // The client area is the whole window: paint the frame image into it.
      PaintNonClient(reinterpret_cast<HDC>(M.WParam), RECT{0, 0, Width(), Height()}, false, false);
      return;
    case CM_INVALIDATE:
      // WParam 1 reports a change in a child: a form of this class passes it further up without
      // invalidating itself. WParam 0 means the form itself has to be repainted.
      if (Parent()) Parent()->Perform(CM_INVALIDATE, 1, 0);
      if (M.WParam == 0) {
        ::InvalidateRect(Handle(), nullptr, !(ControlStyle() & csOpaque));
        InvalidateParentBackgroundChildren();
      }
      return;
    case WM_NCHITTEST: {
      TBaseForm::WndProc(M);
      if (M.Result == HTCLIENT) {
        // The SHORT casts keep the sign of screen coordinates left of or above the primary
        // monitor: a low word of 65526 is -10.
        POINT cp{static_cast<SHORT>(LOWORD(M.LParam)), static_cast<SHORT>(HIWORD(M.LParam))};
        ::ScreenToClient(Handle(), &cp);
        TControl* c = ControlAtPos(TPoint{cp.x, cp.y}, false, false);
        // Empty area counts as caption, so Windows drags the form by it. Graphic controls have no
        // window of their own and need the form's client hits for their mouse input, so they keep
        // HTCLIENT.
        if (!c || dynamic_cast<TWinControl*>(c)) M.Result = HTCAPTION;
      }
      return;
    }
    case WM_NCACTIVATE:
      // The base repaints the whole window, the frame covering it.
      TBaseForm::WndProc(M);
      InvalidateParentBackgroundChildren();
      return;
    case WM_CONTEXTMENU:
      // The caption (the whole empty form) has no menu of its own.
      if (SendMessageW(Handle(), WM_NCHITTEST, 0, M.LParam) == HTCAPTION) {
        M.Result = 0;
        return;
      }
      break;
    case WM_NCRBUTTONUP:
      // Since empty client area hits as HTCAPTION, a right click there arrives as this non-client
      // message. The system menu opens at the click, whose coordinates are already in screen
      // terms.
      if (M.WParam == static_cast<WPARAM>(HTCAPTION) || M.WParam == static_cast<WPARAM>(HTSYSMENU)) {
        ShowSystemMenu(Handle(), static_cast<SHORT>(LOWORD(M.LParam)), static_cast<SHORT>(HIWORD(M.LParam)));
        M.Result = 0;
        return;
      }
      break;
    default: break;
  }
  TBaseForm::WndProc(M);
}
