/*
 * Keeps pictures in a system image list, tells registered links about changes and runs drag images
 * over the same list. The system list is made on the first call that needs its handle, from the
 * size, mask and colour fields as they then stand; until then the count is zero. Edits end in
 * Change, which notifies the links and then OnChange, or only notes the change while an update is
 * open. Dragging needs a valid picture index first, then BeginDrag, moves and EndDrag.
 */
#include "platform/vcl/ImgList.h"

#include <algorithm>

#include "platform/win/User.h"

TChangeLink::~TChangeLink() {
  // Either side may die first: a dying link leaves the list here, and a dying list clears the
  // sender of its links, so neither keeps a dangling pointer.
  if (FSender) FSender->UnRegisterChanges(this);
}

void TChangeLink::Change() {
  if (OnChange) OnChange(FSender);
}

TCustomImageList::TCustomImageList(TComponent* AOwner) : TComponent(AOwner) {}

TCustomImageList::TCustomImageList(TComponent* AOwner, int AWidth, int AHeight)
    : TComponent(AOwner), FWidth(AWidth), FHeight(AHeight) {}

TCustomImageList::~TCustomImageList() {
  for (TChangeLink* L : FClients) L->SetSender(nullptr);
  FClients.clear();
  FreeHandle();
}

void TCustomImageList::CreateHandle() {
  // Repeated calls keep the existing list, which lets Handle call this every time.
  if (FHandle) return;
  FHandle = ImageList_Create(FWidth, FHeight, ILC_COLOR32 | (FMasked ? UINT(ILC_MASK) : 0u), FAllocBy, FAllocBy);
  if (!FHandle) throw EInvalidOperation(u"Invalid ImageList");
  ImageList_SetBkColor(FHandle, FBkColor == clNone ? CLR_NONE : ColorToRGB(FBkColor));
}

void TCustomImageList::FreeHandle() {
  if (FHandle) ImageList_Destroy(FHandle);
  FHandle = nullptr;
}

HIMAGELIST TCustomImageList::Handle() {
  CreateHandle();
  return FHandle;
}

void TCustomImageList::SetSize(int AWidth, int AHeight) {
  if (AWidth == FWidth && AHeight == FHeight) return;
  if (AWidth <= 0 || AHeight <= 0 || AWidth > 4096 || AHeight > 4096)
    throw EInvalidOperation(u"Invalid image size");
  FWidth = AWidth;
  FHeight = AHeight;
  // ImageList_SetIconSize also removes all pictures from the list, so they must be added again
  // after a size change.
  if (FHandle) ImageList_SetIconSize(FHandle, FWidth, FHeight);
  Change();
}

int TCustomImageList::Count() { return FHandle ? ImageList_GetImageCount(FHandle) : 0; }

void TCustomImageList::SetMasked(bool Value) {
  if (Value == FMasked) return;
  FMasked = Value;
  if (FHandle) {
    // The list is made anew with the other kind; pictures go.
    FreeHandle();
    Change();
  }
}

void TCustomImageList::SetBkColor(TColor Value) {
  FBkColor = Value;
  if (FHandle) ImageList_SetBkColor(FHandle, Value == clNone ? CLR_NONE : ColorToRGB(Value));
  Change();
}

int TCustomImageList::Add(TBitmap* Image, TBitmap* Mask) {
  if (!Image || Image->Empty()) return -1;
  // The mask bitmap itself is the mask: black keeps a pixel, any other
  // colour makes it transparent.
  int R = ImageList_Add(Handle(), Image->Handle(), Mask && !Mask->Empty() ? Mask->Handle() : nullptr);
  if (R >= 0) Change();
  return R;
}

int TCustomImageList::AddMasked(TBitmap* Image, TColor MaskColor) {
  if (!Image || Image->Empty()) return -1;
  // Without a mask the list has nowhere to keep transparency, so MaskColor is ignored.
  int R = FMasked ? ImageList_AddMasked(Handle(), Image->Handle(), ColorToRGB(MaskColor))
                  : ImageList_Add(Handle(), Image->Handle(), nullptr);
  if (R >= 0) Change();
  return R;
}

int TCustomImageList::AddIcon(TIcon* Image) {
  if (!Image || Image->Empty()) return -1;
  int R = ImageList_AddIcon(Handle(), Image->Handle());
  if (R >= 0) Change();
  return R;
}

void TCustomImageList::Replace(int Index, TBitmap* Image, TBitmap* Mask) {
  if (!Image || !ImageList_Replace(Handle(), Index, Image->Handle(), Mask && !Mask->Empty() ? Mask->Handle() : nullptr))
    throw EInvalidOperation(u"Failed to replace image");
  Change();
}

void TCustomImageList::ReplaceIcon(int Index, TIcon* Image) {
  // ImageList_ReplaceIcon takes an index of -1 as a request to append.
  if (!Image || ImageList_ReplaceIcon(Handle(), Index, Image->Handle()) < 0)
    throw EInvalidOperation(u"Failed to replace image");
  Change();
}

void TCustomImageList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw EInvalidOperation(u"Image index out of range");
  // FHandle is set here, because an index can only pass the check when Count is above zero. Later
  // pictures move down by one.
  ImageList_Remove(FHandle, Index);
  Change();
}

void TCustomImageList::Clear() {
  // An index of -1 removes every picture but keeps the list itself.
  if (FHandle) ImageList_Remove(FHandle, -1);
  Change();
}

void TCustomImageList::GetBitmap(int Index, TBitmap* Image) {
  if (!Image) return;
  Image->SetPixelFormat(pf32bit);
  Image->SetSize(FWidth, FHeight);
  // White shows through transparent parts, and an index out of range leaves a plain white picture.
  Image->Canvas()->Brush()->SetColor(clWhite);
  Image->Canvas()->FillRect(Rect(0, 0, FWidth, FHeight));
  if (Index >= 0 && Index < Count()) ImageList_Draw(FHandle, Index, Image->Canvas()->Handle(), 0, 0, ILD_NORMAL);
}

void TCustomImageList::GetIcon(int Index, TIcon* Image) {
  if (!Image || Index < 0 || Index >= Count()) return;
  Image->SetHandle(ImageList_GetIcon(FHandle, Index, ILD_NORMAL));
}

void TCustomImageList::Draw(TCanvas* Canvas, int X, int Y, int Index, bool Enabled) {
  DrawStyled(Canvas, X, Y, Index, FDrawingStyle, FImageType, Enabled);
}

void TCustomImageList::DrawStyled(TCanvas* Canvas, int X, int Y, int Index, TDrawingStyle Style, TImageType Type,
                                  bool Enabled) {
  if (!FHandle || Index < 0 || Index >= Count()) return;
  // Indexed by Style, so the entries must keep the order of TDrawingStyle.
  static const UINT Styles[] = {ILD_FOCUS, ILD_SELECTED, ILD_NORMAL, ILD_TRANSPARENT};
  UINT S = Styles[Style] | (Type == itMask ? UINT(ILD_MASK) : 0u);
  if (Enabled) {
    ImageList_DrawEx(FHandle, Index, Canvas->Handle(), X, Y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, S);
    return;
  }
  // Disabled: the picture in grey through its mask.
  TBitmap B(FWidth, FHeight);
  B.SetPixelFormat(pf32bit);
  ImageList_DrawEx(FHandle, Index, B.Canvas()->Handle(), 0, 0, 0, 0, CLR_NONE, CLR_NONE, ILD_NORMAL);
  for (int Row = 0; Row < FHeight; ++Row) {
    auto* P = static_cast<uint8_t*>(B.ScanLine(Row));
    for (int C = 0; C < FWidth; ++C, P += 4) {
      // Bytes run blue, green, red, alpha. The weights add up to 256 and 128 rounds, so pure red
      // gives (77 * 255 + 128) >> 8 = 77.
      uint8_t G = static_cast<uint8_t>((77 * P[2] + 150 * P[1] + 29 * P[0] + 128) >> 8);
      // Lighter, as disabled pictures are.
      G = static_cast<uint8_t>(G + (255 - G) / 2);
      // Premultiplied drawing expects colour already scaled by alpha: 166 at alpha 128 is stored
      // as 83.
      P[0] = P[1] = P[2] = static_cast<uint8_t>(G * P[3] / 255);
    }
  }
  B.SetAlphaFormat(afPremultiplied);
  Canvas->Draw(X, Y, &B);
}

void TCustomImageList::RegisterChanges(TChangeLink* Value) {
  if (!Value) return;
  Value->SetSender(this);
  // Registering twice keeps one entry, so a link is told once per change.
  if (std::find(FClients.begin(), FClients.end(), Value) == FClients.end()) FClients.push_back(Value);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* Value) {
  std::erase(FClients, Value);
  // The sender is cleared only if it is still this list; a link that has since joined another
  // keeps its new sender.
  if (Value && Value->Sender() == this) Value->SetSender(nullptr);
}

void TCustomImageList::EndUpdate() {
  // Only the outermost call notifies, once however many changes were noted. Surplus calls do
  // nothing.
  if (FUpdateCount > 0 && --FUpdateCount == 0 && FChanged) Change();
}

void TCustomImageList::Change() {
  if (FUpdateCount > 0) {
    FChanged = true;
    return;
  }
  FChanged = false;
  // A client may unregister while being told.
  std::vector<TChangeLink*> Clients = FClients;
  // Walks the copy but checks each link against the live list, so one removed by an earlier
  // handler is skipped without being touched.
  for (TChangeLink* L : Clients)
    if (std::find(FClients.begin(), FClients.end(), L) != FClients.end()) L->Change();
  if (OnChange) OnChange(this);
}

void TCustomImageList::Assign(TPersistent* Source) {
  if (auto* S = dynamic_cast<TCustomImageList*>(Source)) {
    // The old list goes first, so that Handle() below makes one with the copied size and mask
    // setting.
    FreeHandle();
    FWidth = S->FWidth;
    FHeight = S->FHeight;
    FMasked = S->FMasked;
    FBkColor = S->FBkColor;
    FDrawingStyle = S->FDrawingStyle;
    FImageType = S->FImageType;
    FAllocBy = S->FAllocBy;
    BeginUpdate();
    for (int I = 0; I < S->Count(); ++I) {
      HICON Icon = ImageList_GetIcon(S->FHandle, I, ILD_NORMAL);
      if (Icon) {
        ImageList_AddIcon(Handle(), Icon);
        // The image list took its own copy, so the icon from ImageList_GetIcon must be released
        // here.
        DestroyIcon(Icon);
      }
    }
    // Only noted inside the update; EndUpdate then sends a single notification, even when the
    // source was empty.
    Change();
    EndUpdate();
    return;
  }
  TComponent::Assign(Source);
}

// ---- TDragImageList ---------------------------------------------------------------
// Over the system's drag image: BeginDrag copies picture DragIndex, the
// image stays hidden until ShowDragImage.

TDragImageList::~TDragImageList() { EndDrag(); }

bool TDragImageList::SetDragImage(int Index, int HotSpotX, int HotSpotY) {
  if (Index < 0 || Index >= Count()) return false;
  FDragIndex = Index;
  FDragHotspot = TPoint(HotSpotX, HotSpotY);
  if (FDragging) Restart();
  return true;
}

void TDragImageList::SetDragHotspot(const TPoint& Value) {
  FDragHotspot = Value;
  if (FDragging) Restart();
}

// A new picture or hot spot while dragging: the system image starts again
// where it was, as visible as it was.
void TDragImageList::Restart() {
  // Read before the drag ends, because visibility is taken from the system's drag window.
  bool shown = DragImageShown();
  ImageList_EndDrag();
  if (!ImageList_BeginDrag(Handle(), FDragIndex, FDragHotspot.X, FDragHotspot.Y)) {
    // The old drag is already over, so later moves and EndDrag must report false.
    FDragging = false;
    return;
  }
  ImageList_DragMove(FPos.X, FPos.Y);
  if (shown) ImageList_DragShowNolock(TRUE);
}

// The window argument is unused. Fails if a drag is already running or no valid picture has been
// chosen.
bool TDragImageList::BeginDrag(HWND, int X, int Y) {
  if (FDragging) return false;
  if (FDragIndex < 0 || FDragIndex >= Count()) return false;
  if (!ImageList_BeginDrag(Handle(), FDragIndex, FDragHotspot.X, FDragHotspot.Y)) return false;
  FDragging = true;
  FWantShown = false;
  FPos = TPoint(X, Y);
  ImageList_DragMove(X, Y);
  return true;
}

bool TDragImageList::DragMove(int X, int Y) {
  if (!FDragging) return false;
  FPos = TPoint(X, Y);
  return ImageList_DragMove(X, Y) != FALSE;
}

HWND TDragImageList::DragWindow() const { return FDragging ? fotwin::DragImageWindow() : nullptr; }

bool TDragImageList::DragImageShown() const {
  HWND w = DragWindow();
  return w && IsWindowVisible(w);
}

void TDragImageList::ShowDragImage() {
  // The wish is stored even while locked, and DragUnlock applies it when the last lock goes.
  FWantShown = true;
  if (FDragging && FLock == 0) ImageList_DragShowNolock(TRUE);
}

void TDragImageList::HideDragImage() {
  FWantShown = false;
  if (FDragging && FLock == 0) ImageList_DragShowNolock(FALSE);
}

void TDragImageList::DragUnlock() {
  if (FLock == 0) return;
  // With two locks held, the first unlock changes nothing and the second shows or hides the image
  // by the latest wish.
  if (--FLock == 0) {
    if (FWantShown)
      ShowDragImage();
    else
      HideDragImage();
  }
}

bool TDragImageList::EndDrag() {
  if (!FDragging) return false;
  FDragging = false;
  FWantShown = false;
  // Locks still held are dropped, so the next drag starts unlocked and later DragUnlock calls have
  // no effect.
  FLock = 0;
  ImageList_EndDrag();
  return true;
}

// Swaps the list behind a control's field, moving both the change link and the free notification.
// The old list is left before the field is overwritten, and either list may be null. Setting the
// same list again does nothing.
void ChangeImageList(TCustomImageList*& Field, TCustomImageList* Value, TChangeLink* Link, TComponent* Owner) {
  if (Field == Value) return;
  if (Field) {
    Field->UnRegisterChanges(Link);
    Field->RemoveFreeNotification(Owner);
  }
  Field = Value;
  if (Value) {
    Value->RegisterChanges(Link);
    Value->FreeNotification(Owner);
  }
}
