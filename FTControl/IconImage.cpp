/*
 * Draws icons stretched to a given rectangle, reads their size from the icon handle itself, and
 * turns an icon grey by going through a bitmap and back.
 */
#include "FTControl/IconImage.h"

#include <memory>

#include "FTControl/ZNCommon.h"
#include "Pub/ZNUtils.h"

FOT_GRAPHIC_CLASS_DEFINE(TIconEx, TIcon);

void TIconEx::Draw(TCanvas* ACanvas, const TRect& Rect) {
  if (!Handle() || !ACanvas) return;
  DrawIconEx(ACanvas->Handle(), Rect.Left, Rect.Top, Handle(), Rect.Width(), Rect.Height(), 0, nullptr, DI_NORMAL);
}

int TIconEx::GetWidth() {
  int w = 0, h = 0;
  if (Handle()) GetIconSize(Handle(), w, h);
  return w;
}

int TIconEx::GetHeight() {
  int w = 0, h = 0;
  if (Handle()) GetIconSize(Handle(), w, h);
  return h;
}

// CreateIconIndirect copies both bitmaps, so Bitmap keeps its own handles; the caller owns the
// returned object.
TIconEx* BitmapToIcon(TBitmap* Bitmap) {
  if (!Bitmap || Bitmap->Empty()) return nullptr;
  ICONINFO ii{};
  ii.fIcon = TRUE;
  ii.hbmColor = Bitmap->Handle();
  ii.hbmMask = Bitmap->MaskHandle();
  HICON h = CreateIconIndirect(&ii);
  if (!h) return nullptr;
  auto* icon = new TIconEx;
  icon->SetHandle(h);
  return icon;
}

void MakeIconGray(TIcon* Icon) {
  std::unique_ptr<TBitmap> b(IconToBitmap(Icon));
  if (!b) return;
  GrayscaleBitmap(b.get(), clNone);
  std::unique_ptr<TIconEx> grey(BitmapToIcon(b.get()));
  if (!grey) return;
  // ReleaseHandle detaches the handle first, so the temporary's destructor does not destroy the
  // icon now held by Icon.
  Icon->SetHandle(grey->ReleaseHandle());
}
