/*
 * Works directly on the pixel rows of 32-bit bitmaps. Copies and blends first cut the source
 * rectangle and the destination point together, so that the row loops stay inside both bitmaps,
 * and blends then use the routine slots of XBlend. AlphaStretchDraw builds on this: it fetches
 * what the canvas shows, blends the stretched picture over it in memory and draws the result back.
 */
#include "FTControl/XGraphicCommon.h"

#include <algorithm>
#include <cstring>

#include "FTControl/XBlend.h"

namespace {

// The null test comes first, so callers may pass a null bitmap.
bool Is32(TBitmap* B) { return B && !B->Empty() && B->PixelFormat() == pf32bit; }

// SrcRect and the destination place cut to both bitmaps.
bool Clip(TBitmap* Src, TBitmap* Dst, TRect& R, int& DstX, int& DstY) {
  // Whatever is cut from one side is cut from the other too. R.Left = -3 with DstX = 10 becomes 0
  // and 13; a DstX of -4 with R.Left = 0 becomes 0 and 4. The source goes first, because its shift
  // may already bring a negative DstX inside.
  if (R.Left < 0) {
    DstX -= R.Left;
    R.Left = 0;
  }
  if (R.Top < 0) {
    DstY -= R.Top;
    R.Top = 0;
  }
  if (DstX < 0) {
    R.Left -= DstX;
    DstX = 0;
  }
  if (DstY < 0) {
    R.Top -= DstY;
    DstY = 0;
  }
  // The right and bottom limits use the shifted values, so they must be worked out last.
  R.Right = std::min({R.Right, Src->Width(), R.Left + Dst->Width() - DstX});
  R.Bottom = std::min({R.Bottom, Src->Height(), R.Top + Dst->Height() - DstY});
  return !R.IsEmpty();
}

}  // namespace

void CopyBitmapPixels32(TBitmap* Src, TBitmap* Dst, const TRect& SrcRect, int DstX, int DstY) {
  if (!Is32(Src) || !Is32(Dst)) return;
  TRect R = SrcRect;
  if (!Clip(Src, Dst, R, DstX, DstY)) return;
  for (int Y = R.Top; Y < R.Bottom; ++Y)
    std::memcpy(static_cast<uint32_t*>(Dst->ScanLine(DstY + Y - R.Top)) + DstX,
                static_cast<const uint32_t*>(Src->ScanLine(Y)) + R.Left, static_cast<size_t>(R.Width()) * 4);
  Dst->SetModified(true);
}

void BlendBitmapRect(int DstX, int DstY, const TRect& SrcRect, uint8_t Alpha, TBitmap* Src, TBitmap* Dst) {
  if (!Is32(Src) || !Is32(Dst) || SrcRect.IsEmpty()) return;
  TRect R = SrcRect;
  if (!Clip(Src, Dst, R, DstX, DstY)) return;
  for (int Y = R.Top; Y < R.Bottom; ++Y) {
    const auto* S = static_cast<const uint32_t*>(Src->ScanLine(Y)) + R.Left;
    auto* D = static_cast<uint32_t*>(Dst->ScanLine(DstY + Y - R.Top)) + DstX;
    // BlendRow copies opaque pixels unchanged, while a master alpha of 255 would still mix them at
    // 255/256 or so. An Alpha of 0 leaves the destination as it is.
    if (Alpha == 255)
      BlendRow(S, D, R.Width());
    else
      BlendRowMaster(S, D, R.Width(), Alpha);
  }
  Dst->SetModified(true);
}

void AlphaStretchDraw(TBitmap* Bitmap, TCanvas* Canvas, const TRect& Rect) {
  if (!Bitmap || Rect.IsEmpty()) return;
  if (Bitmap->PixelFormat() != pf32bit) {
    Canvas->StretchDraw(Rect, Bitmap);
    return;
  }
  int W = Rect.Width(), H = Rect.Height();
  TBitmap Under(W, H), Over(W, H);
  Under.SetPixelFormat(pf32bit);
  Over.SetPixelFormat(pf32bit);
  // Under has to hold the present canvas contents before the blend, as they are the background
  // being composed on.
  BitBlt(Under.Canvas()->Handle(), 0, 0, W, H, Canvas->Handle(), Rect.Left, Rect.Top, SRCCOPY);
  TAlphaFormat Old = Bitmap->AlphaFormat();
  // The pixels go over as they are; the blend below does the alpha.
  Bitmap->SetAlphaFormat(afIgnored);
  Over.Canvas()->StretchDraw(::Rect(0, 0, W, H), Bitmap);
  Bitmap->SetAlphaFormat(Old);
  BlendBitmapRect(0, 0, ::Rect(0, 0, W, H), 255, &Over, &Under);
  Canvas->StretchDraw(Rect, &Under);
}

void SetBitmapAlpha(TBitmap* Bitmap, uint8_t Alpha) {
  if (Is32(Bitmap)) SetRectAlpha(Bitmap, Rect(0, 0, Bitmap->Width(), Bitmap->Height()), Alpha);
}

void SetRectAlpha(TBitmap* Bitmap, const TRect& R, uint8_t Alpha) {
  if (!Is32(Bitmap)) return;
  // The rectangle is cut to the bitmap, so one that lies outside changes no pixel.
  int L = std::max(0, R.Left), Rt = std::min(Bitmap->Width(), R.Right);
  for (int Y = std::max(0, R.Top); Y < std::min(Bitmap->Height(), R.Bottom); ++Y) {
    auto* P = static_cast<uint8_t*>(Bitmap->ScanLine(Y));
    for (int X = L; X < Rt; ++X) P[X * 4 + 3] = Alpha;
  }
  Bitmap->SetModified(true);
}
