// Icons that draw stretched to the rectangle they are given and report the
// size of their own pictures, and the icon conversions that use the skin
// layer's pixel helpers.
#pragma once

#include "platform/vcl/Graphics.h"

class TIconEx : public TIcon {
  FOT_GRAPHIC_CLASS(TIconEx)
public:
  // Stretched over the whole of Rect, in the system's normal icon drawing.
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;

protected:
  // The size of the icon's colour bitmap, not the system's icon size.
  int GetWidth() override;
  int GetHeight() override;
};

// An icon (hot spot 0, 0) of the bitmap and its mask; nullptr when the
// system refuses them.
TIconEx* BitmapToIcon(TBitmap* Bitmap);
// The icon becomes its grey version in place; nothing changes when a step
// fails.
void MakeIconGray(TIcon* Icon);
