/*
 * Computes positions, cursors and sizes from codes by plain integer arithmetic; the functions keep
 * no state. ResizeByHandle changes the caller's rectangle in place, a corner code combining one
 * horizontal and one vertical edge move.
 */
#include "photosmith/PixLayout.h"

#include <algorithm>

POINT CPixLayout::SpecialPosition(int32_t Code, int32_t CanvasW, int32_t CanvasH, int32_t W, int32_t H) {
  // Both are negative when the item is larger than the canvas, which puts it partly outside: width
  // 100 on a canvas of 80 gives dx -20 and a centred x of -10.
  const int32_t dx = CanvasW - W, dy = CanvasH - H;
  switch (Code) {
    case 1: return POINT{dx / 2, 0};
    case 2: return POINT{dx, 0};
    case 3: return POINT{0, dy / 2};
    case 4: return POINT{dx / 2, dy / 2};
    case 5: return POINT{dx, dy / 2};
    case 6: return POINT{0, dy};
    case 7: return POINT{dx / 2, dy};
    case 8: return POINT{dx, dy};
    default: return POINT{0, 0};
  }
}

int32_t CPixLayout::HandleCursor(int32_t Code) {
  switch (Code) {
    case 1:
    case 3: return PixCursorDiagonalFalling;
    case 2:
    case 4: return PixCursorDiagonalRising;
    case 5:
    case 6: return PixCursorVertical;
    case 7:
    case 8: return PixCursorHorizontal;
    default: return 0;
  }
}

void CPixLayout::ResizeByHandle(int32_t Code, int32_t Dx, int32_t Dy, int32_t& X, int32_t& Y, int32_t& W,
                                int32_t& H) {
  // The edge a handle holds moves with the mouse; the opposite edge stays,
  // also when the size stops at its minimum.
  auto moveLeft = [&](int32_t d) {
    // The right edge is taken before W changes. With X 50, W 40 and d 35, right is 90, W stops at
    // 10 and X becomes 80.
    int32_t right = X + W;
    W = std::max(10, W - d);
    X = right - W;
  };
  auto moveTop = [&](int32_t d) {
    int32_t bottom = Y + H;
    H = std::max(10, H - d);
    Y = bottom - H;
  };
  auto moveRight = [&](int32_t d) { W = std::max(10, W + d); };
  auto moveBottom = [&](int32_t d) { H = std::max(10, H + d); };
  switch (Code) {
    case 1: moveLeft(Dx); moveTop(Dy); break;
    case 2: moveRight(Dx); moveTop(Dy); break;
    case 3: moveRight(Dx); moveBottom(Dy); break;
    case 4: moveLeft(Dx); moveBottom(Dy); break;
    case 5: moveTop(Dy); break;
    case 6: moveBottom(Dy); break;
    case 7: moveLeft(Dx); break;
    case 8: moveRight(Dx); break;
    default: break;
  }
}
