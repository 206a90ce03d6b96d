/*
 * Paints a container panel from one part of the current skin. The item name and part id are the
 * lasting state; Bind turns them into the FPart pointer, applies that part to the control and asks
 * for a repaint, so both must be set before Bind runs. The skin is drawn while the background is
 * erased, over the parent's background when the panel is transparent, and Paint adds just the
 * design frame. WM_SKINCHANGED binds again.
 */
#include "FTControl/ZNPanel.h"

#include "FTControl/ZNCommon.h"

TZNPanel::TZNPanel(TComponent* AOwner) : TCustomControl(AOwner) {
  FControlStyle |= csAcceptsControls | csReplicatable;
  SetBounds(FLeft, FTop, 185, 41);
  Bind();
}

void TZNPanel::SetSkin(const WideString& ItemName, int PartId) {
  FSkinItemName = ItemName;
  FSkinPartId = PartId;
  FPart = nullptr;
  Bind();
}

void TZNPanel::Bind() {
  FPart = SkinEngine ? SkinEngine->GetPart(FSkinItemName, FSkinPartId) : nullptr;
  TSkinItemPart::ApplyToControl(FPart, this);
  Invalidate();
}

WideString TZNPanel::SkinText() const { return FormatNameAndId(FSkinItemName, FSkinPartId); }

void TZNPanel::SetSkinText(const WideString& Value) {
  if (Value == SkinText()) return;
  ParseNameAndId(Value, FSkinItemName, FSkinPartId);
  FPart = nullptr;
  Bind();
  // SWP_FRAMECHANGED makes Windows recalculate the frame although position and size stay as they
  // are.
  if (HandleAllocated())
    SetWindowPos(FHandle, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_NOZORDER);
}

void TZNPanel::Loaded() {
  TCustomControl::Loaded();
  Bind();
}

void TZNPanel::Paint() { DrawDesignFrame(this, Canvas()); }

void TZNPanel::WndProc(TMessage& Message) {
  if (Message.Msg == WM_ERASEBKGND) {
    HDC dc = reinterpret_cast<HDC>(Message.WParam);
    // Double buffered, the first erase is for the window itself and the
    // real one comes with the buffer's context.
    const bool otherPass = FDoubleBuffered && Message.WParam != static_cast<WPARAM>(Message.LParam);
    if (Transparent()) {
      if (!otherPass) DrawParentBackground(this, dc);
      // A non-zero result tells Windows that the background needs no further erasing.
      Message.Result = 1;
    } else {
      TCustomControl::WndProc(Message);
    }
    if (!otherPass)
      if (TSkinItemState* s = TSkinItemPart::GetStateSafe(FPart, 0)) s->DrawToDC(dc, ClientRect(), 0, nullptr, false, false);
    return;
  }
  TCustomControl::WndProc(Message);
  if (Message.Msg == WM_SKINCHANGED) Bind();
}
