#include "FTControl/ZNSkinForm2.h"

#include "Pub/IniFunc.h"
#include "platform/win/Gdi.h"
#include "platform/win/Messages.h"

TSkinForm2::TSkinForm2(TComponent* AOwner) : TBaseForm(AOwner) {
  SetCustomFrame(AppConfig.ReadBoolIn(u"Settings", u"FormSkin2", true));
  ReadAnimationSettings();
  LoadSkin();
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
}

TSkinForm2::~TSkinForm2() = default;

void TSkinForm2::CreateWnd() {
  TBaseForm::CreateWnd();
  LayoutCaptionButtons();
  ApplyWindowRegion(false);
}

void TSkinForm2::SetSkinName(const WideString& Name) {
  if (Name == SkinName) return;
  SkinName = Name;
  SkinItem = nullptr;
  LoadSkin();
  if (HandleAllocated()) RefreshFrame(true);
}

void TSkinForm2::LoadSkin() {
  if (!LoadSkinItem(Name()) && Name() != SkinName) LoadSkinItem(SkinName);
  SkinLoaded = true;
  TBaseForm::LoadSkin();
}

bool TSkinForm2::LoadSkinItem(const WideString& Name) {
  return LoadFormSkinItem(this, Name);
}

void TSkinForm2::ApplySkin(TSkinItem* Item) {
  int padding[4] = {PaddingLeft, PaddingTop, PaddingRight, PaddingBottom};
  ApplyFormSkin(this, Item, WindowShape, padding);
  PaddingLeft = padding[0], PaddingTop = padding[1], PaddingRight = padding[2], PaddingBottom = padding[3];
  ApplySkinToControls(Item, 7);
  UpdateCaptionButtons();
  if (HandleAllocated()) LayoutCaptionButtons();
}

void TSkinForm2::ApplySkinToControls(TSkinItem*, int32_t) {
  // Child controls take their parts once the skinned control classes exist.
}

HRGN TSkinForm2::CreateWindowRegion() { return CreateShapeRegion(WindowShape, SkinItem, Active, Width(), Height()); }

void TSkinForm2::ApplyWindowRegion(bool Redraw) {
  if (!HandleAllocated() || IsIconic(Handle()) || !IsCustomFrameActive()) return;
  SetWindowRgn(Handle(), CreateWindowRegion(), Redraw);
  if (Redraw) ::InvalidateRect(Handle(), nullptr, TRUE);
}

void TSkinForm2::AdjustNCCalcSize(TMessage& M) {
  if (!M.WParam) return;
  // No non-client area at all: the frame is painted in the client area.
  RECT* r = reinterpret_cast<RECT*>(M.LParam);
  r[0].left -= SysFrame.Left;
  r[0].top -= SysFrame.Top;
  r[0].right += SysFrame.Right;
  r[0].bottom += SysFrame.Bottom;
  M.Result = 0;
}

void TSkinForm2::AdjustClientRect(TRect& R) {
  TBaseForm::AdjustClientRect(R);
  if (!HasSkin()) return;
  R = TRect{FrameLeft, FrameTop, Width() - FrameRight, Height() - FrameBottom};
  if (!CustomFrame()) {
    R.Right -= SysFrame.Left + SysFrame.Right;
    R.Bottom -= SysFrame.Top + SysFrame.Bottom;
  }
}

void TSkinForm2::RepaintFrame() {
  if (HandleAllocated()) ::InvalidateRect(Handle(), nullptr, FALSE);
}

void TSkinForm2::PaintBackground(HDC DC) {
  TSkinItemPart* p = SkinItem ? SkinItem->FindPart(0) : nullptr;
  TSkinItemState* s = p ? p->SelectState(true, Active, false, false) : nullptr;
  RECT r{0, 0, Width(), Height()};
  if (s) s->DrawToDC(DC, r, 0, nullptr, false, false);
}

RECT TSkinForm2::CaptionTextRect() {
  TSkinItemPart* p = SkinItem && SkinItem->PartCount() > 1 ? SkinItem->GetPartByIndex(1) : nullptr;
  if (!p) return RECT{};
  RECT r = CalcPositionRect(p->Position, RECT{0, 0, Width(), Height()});
  r.right -= CaptionButtonWidth();
  const RECT& sb = SysMenuButton.Bounds;
  if (!SysMenuButton.Visible && sb.right > sb.left && sb.top == r.top && r.left >= sb.right) r.left = sb.left;
  return r;
}

void TSkinForm2::PaintFrame(HDC DC) {
  PaintBackground(DC);
  TSkinItemPart* cp = SkinItem && SkinItem->PartCount() > 1 ? SkinItem->GetPartByIndex(1) : nullptr;
  TSkinItemState* cs = cp ? cp->SelectState(true, Active, false, false) : nullptr;
  if (ShowCaption && cs) DrawFormCaption(this, DC, cs, CaptionTextRect());
  const bool icons = BorderIcons() & biSystemMenu;
  TCaptionButton* order[] = {&SysMenuButton,
                             icons ? &MinimizeButton : nullptr,
                             icons ? &MaximizeButton : nullptr,
                             icons ? &RestoreButton : nullptr,
                             icons ? &CloseButton : nullptr,
                             icons ? &ExtraButton : nullptr};
  for (TCaptionButton* b : order) {
    if (!b || !b->Visible || !b->Part || b->Bounds.right <= b->Bounds.left) continue;
    const bool sys = b == &SysMenuButton;
    TSkinItemState* s = b->Part->SelectState(sys || b->Enabled, !sys && b->Hot, !sys && b->Down && b->Hot, false);
    if (s) s->DrawToDC(DC, b->Bounds, 0, nullptr, false, false);
  }
}

void TSkinForm2::WndProc(TMessage& M) {
  if (!IsCustomFrameActive()) {
    TBaseForm::WndProc(M);
    return;
  }
  switch (M.Msg) {
    case WM_ERASEBKGND: {
      HDC dc = reinterpret_cast<HDC>(M.WParam);
      // The client area is the whole window: paint the frame image into it.
      HDC mem = CreateCompatibleDC(dc);
      HBITMAP bmp = CreateCompatibleBitmap(dc, Width(), Height());
      HGDIOBJ old = SelectObject(mem, bmp);
      PaintFrame(mem);
      BitBlt(dc, 0, 0, Width(), Height(), mem, 0, 0, SRCCOPY);
      SelectObject(mem, old);
      DeleteObject(bmp);
      DeleteDC(mem);
      M.Result = 1;
      return;
    }
    case WM_NCHITTEST: {
      TBaseForm::WndProc(M);
      if (M.Result == HTCLIENT) {
        POINT cp{static_cast<SHORT>(LOWORD(M.LParam)), static_cast<SHORT>(HIWORD(M.LParam))};
        ::ScreenToClient(Handle(), &cp);
        TControl* c = ControlAtPos(TPoint{cp.x, cp.y}, false, false);
        if (!c || dynamic_cast<TWinControl*>(c)) M.Result = HTCAPTION;
      }
      return;
    }
    case WM_NCACTIVATE:
      Active = M.WParam != 0;
      RepaintFrame();
      M.Result = TRUE;
      return;
    case WM_CONTEXTMENU:
      // The caption (the whole empty form) has no menu of its own.
      if (SendMessageW(Handle(), WM_NCHITTEST, 0, M.LParam) == HTCAPTION) {
        M.Result = 0;
        return;
      }
      break;
    case WM_NCRBUTTONUP:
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
