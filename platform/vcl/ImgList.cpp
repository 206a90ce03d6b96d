#include "platform/vcl/ImgList.h"

#include <algorithm>

#include "platform/win/User.h"

TChangeLink::~TChangeLink() {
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
  int R = ImageList_Add(Handle(), Image->Handle(), Mask && !Mask->Empty() ? Mask->MaskHandle() : nullptr);
  if (R >= 0) Change();
  return R;
}

int TCustomImageList::AddMasked(TBitmap* Image, TColor MaskColor) {
  if (!Image || Image->Empty()) return -1;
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
  if (!Image || !ImageList_Replace(Handle(), Index, Image->Handle(), Mask ? Mask->MaskHandle() : nullptr))
    throw EInvalidOperation(u"Failed to replace image");
  Change();
}

void TCustomImageList::ReplaceIcon(int Index, TIcon* Image) {
  if (!Image || ImageList_ReplaceIcon(Handle(), Index, Image->Handle()) < 0)
    throw EInvalidOperation(u"Failed to replace image");
  Change();
}

void TCustomImageList::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw EInvalidOperation(u"Image index out of range");
  ImageList_Remove(FHandle, Index);
  Change();
}

void TCustomImageList::Clear() {
  if (FHandle) ImageList_Remove(FHandle, -1);
  Change();
}

void TCustomImageList::GetBitmap(int Index, TBitmap* Image) {
  if (!Image) return;
  Image->SetPixelFormat(pf32bit);
  Image->SetSize(FWidth, FHeight);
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
      uint8_t G = static_cast<uint8_t>((77 * P[2] + 150 * P[1] + 29 * P[0] + 128) >> 8);
      // Lighter, as disabled pictures are.
      G = static_cast<uint8_t>(G + (255 - G) / 2);
      P[0] = P[1] = P[2] = static_cast<uint8_t>(G * P[3] / 255);
    }
  }
  B.SetAlphaFormat(afPremultiplied);
  Canvas->Draw(X, Y, &B);
}

void TCustomImageList::RegisterChanges(TChangeLink* Value) {
  if (!Value) return;
  Value->SetSender(this);
  if (std::find(FClients.begin(), FClients.end(), Value) == FClients.end()) FClients.push_back(Value);
}

void TCustomImageList::UnRegisterChanges(TChangeLink* Value) {
  std::erase(FClients, Value);
  if (Value && Value->Sender() == this) Value->SetSender(nullptr);
}

void TCustomImageList::EndUpdate() {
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
  for (TChangeLink* L : Clients)
    if (std::find(FClients.begin(), FClients.end(), L) != FClients.end()) L->Change();
  if (OnChange) OnChange(this);
}

void TCustomImageList::Assign(TPersistent* Source) {
  if (auto* S = dynamic_cast<TCustomImageList*>(Source)) {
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
        DestroyIcon(Icon);
      }
    }
    Change();
    EndUpdate();
    return;
  }
  TComponent::Assign(Source);
}

// ---- TDragImageList ---------------------------------------------------------------
namespace {
const WideChar kDragImageClass[] = u"FotDragImage";
// Platform drag images are drawn slightly see-through.
constexpr BYTE kDragImageAlpha = 0xC0;
}  // namespace

TDragImageList::~TDragImageList() { EndDrag(); }

bool TDragImageList::SetDragImage(int Index, int HotSpotX, int HotSpotY) {
  if (Index < 0 || Index >= Count()) return false;
  FDragIndex = Index;
  FDragHotspot = TPoint(HotSpotX, HotSpotY);
  if (FDragging) {
    Place();
    if (FWindow) InvalidateRect(FWindow, nullptr, TRUE);
  }
  return true;
}

void TDragImageList::SetDragHotspot(const TPoint& Value) {
  FDragHotspot = Value;
  if (FDragging) Place();
}

LRESULT TDragImageList::WindowProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto* self = reinterpret_cast<TDragImageList*>(GetWindowLongPtrW(Wnd, GWLP_USERDATA));
  switch (Msg) {
    case WM_NCHITTEST:
      return HTTRANSPARENT;
    case WM_MOUSEACTIVATE:
      return MA_NOACTIVATE;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(Wnd, &ps);
      if (self && self->HandleAllocated()) {
        RECT r;
        GetClientRect(Wnd, &r);
        HBRUSH b = CreateSolidBrush(RGB(255, 0, 255));
        FillRect(dc, &r, b);
        DeleteObject(b);
        ImageList_Draw(self->Handle(), self->FDragIndex, dc, 0, 0, ILD_TRANSPARENT);
      }
      EndPaint(Wnd, &ps);
      return 0;
    }
    default:
      return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
}

bool TDragImageList::BeginDrag(HWND, int X, int Y) {
  if (FDragging) return false;
  if (FDragIndex < 0 || FDragIndex >= Count()) return false;
  WNDCLASSW wc;
  if (!GetClassInfoW(nullptr, kDragImageClass, &wc)) {
    wc = WNDCLASSW();
    wc.lpfnWndProc = &TDragImageList::WindowProc;
    wc.lpszClassName = kDragImageClass;
    RegisterClassW(&wc);
  }
  FWindow = CreateWindowExW(WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE,
                            kDragImageClass, u"", WS_POPUP, 0, 0, Width(), Height(), nullptr, nullptr, nullptr,
                            nullptr);
  if (!FWindow) return false;
  SetWindowLongPtrW(FWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // The key colour keeps the picture's transparent parts see-through.
  SetLayeredWindowAttributes(FWindow, RGB(255, 0, 255), kDragImageAlpha, LWA_COLORKEY | LWA_ALPHA);
  FDragging = true;
  FWantShown = false;
  FPos = TPoint(X, Y);
  Place();
  return true;
}

void TDragImageList::Place() {
  if (!FWindow) return;
  SetWindowPos(FWindow, HWND_TOPMOST, FPos.X - FDragHotspot.X, FPos.Y - FDragHotspot.Y, Width(), Height(),
               SWP_NOACTIVATE);
}

bool TDragImageList::DragMove(int X, int Y) {
  if (!FDragging) return false;
  FPos = TPoint(X, Y);
  Place();
  return true;
}

bool TDragImageList::DragImageShown() const { return FWindow && IsWindowVisible(FWindow); }

void TDragImageList::ShowDragImage() {
  FWantShown = true;
  if (FDragging && FLock == 0 && !DragImageShown()) {
    ShowWindow(FWindow, SW_SHOWNOACTIVATE);
    UpdateWindow(FWindow);
  }
}

void TDragImageList::HideDragImage() {
  FWantShown = false;
  if (FDragging && FLock == 0 && DragImageShown()) ShowWindow(FWindow, SW_HIDE);
}

void TDragImageList::DragUnlock() {
  if (FLock == 0) return;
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
  FLock = 0;
  HWND w = FWindow;
  FWindow = nullptr;
  if (w) DestroyWindow(w);
  return true;
}
