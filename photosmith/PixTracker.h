// CPixTracker: the selection frame of one element.  It keeps the element's
// rectangle in canvas pixels and the canvas geometry, and from them the
// rectangle in display pixels (the canvas as drawn, without its offset in
// the window) with eight handles of 6 by 6 pixels.
#pragma once

#include <cstdint>

#include "platform/win/Gdi.h"

// Handle codes: 1 top-left, 2 top-right, 3 bottom-right, 4 bottom-left,
// 5 top, 6 bottom, 7 left, 8 right.
class CPixTracker {
public:
  void SetGeometry(int32_t DisplayX, int32_t DisplayY, float CanvasWidth, float CanvasHeight, float DisplayWidth,
                   float DisplayHeight);
  void SetRect(int32_t X, int32_t Y, int32_t Width, int32_t Height);

  // Left = X * DisplayWidth / CanvasWidth and so on, integer arithmetic.
  RECT DisplayRect() const;
  POINT HandlePoint(int32_t Code) const;
  // The handle's square: its top-left 3 pixels up and left of its point.
  RECT HandleRect(int32_t Code) const;
  // The handle under P (display pixels), 0 for none or when handles are off.
  int32_t HitHandle(POINT P) const;
  // Inside the rectangle (edges included) or on a handle.
  bool Contains(POINT P) const;
  // The dotted outline (blue for the selection, black for hover) and, with
  // handles on, the eight handles, drawn on DC in display pixels.
  void Draw(HDC DC, bool Hover) const;

  int32_t X = 0, Y = 0, Width = 0, Height = 0;
  float CanvasWidth = 0, CanvasHeight = 0, DisplayWidth = 0, DisplayHeight = 0;
  int32_t DisplayX = 0, DisplayY = 0;
  bool Handles = true;
};
