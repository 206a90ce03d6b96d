// CPixLayout: the editor's placement rules.  The tile area, the nine
// special positions, the cursor of each selection handle and resizing by a
// handle.
#pragma once

#include <cstdint>

#include "platform/win/Gdi.h"

// The library's cursor resources.
enum : int32_t {
  PixCursorDiagonalRising = 101,
  PixCursorHorizontal = 102,
  PixCursorDiagonalFalling = 103,
  PixCursorVertical = 104,
  PixCursorMove = 106,
};

class CPixLayout {
public:
  // With free space dx = CanvasW - W, dy = CanvasH - H: 1 (dx/2, 0),
  // 2 (dx, 0), 3 (0, dy/2), 4 (dx/2, dy/2), 5 (dx, dy/2), 6 (0, dy),
  // 7 (dx/2, dy), 8 (dx, dy), any other code (0, 0).
  static POINT SpecialPosition(int32_t Code, int32_t CanvasW, int32_t CanvasH, int32_t W, int32_t H);
  // The cursor resource of a handle code (1..8); 0 for none.
  static int32_t HandleCursor(int32_t Code);
  // Changes the rectangle by a drag of a handle by (Dx, Dy) canvas pixels;
  // Width and Height never go below 10.
  static void ResizeByHandle(int32_t Code, int32_t Dx, int32_t Dy, int32_t& X, int32_t& Y, int32_t& W, int32_t& H);

  // The area tiling covers; 0 by 0 is the whole canvas.
  int32_t TileWidth = 0, TileHeight = 0;
};
