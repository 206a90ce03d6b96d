// The rectangle and point records of the component classes, convertible to
// and from the system's RECT and POINT.
#pragma once

#include "platform/win/Gdi.h"

// Plain integer values that convert by copy, so changing a converted RECT or POINT leaves the
// source as it was. Rectangles are half-open: Right and Bottom lie just outside.
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
  TPoint() = default;
  TPoint(int32_t AX, int32_t AY) : X(AX), Y(AY) {}
  TPoint(const POINT& P) : X(P.x), Y(P.y) {}
  operator POINT() const { return POINT{X, Y}; }
  bool operator==(const TPoint&) const = default;
};

struct TRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Right = 0;
  int32_t Bottom = 0;
  TRect() = default;
  TRect(int32_t L, int32_t T, int32_t R, int32_t B) : Left(L), Top(T), Right(R), Bottom(B) {}
  TRect(const RECT& R) : Left(R.left), Top(R.top), Right(R.right), Bottom(R.bottom) {}
  operator RECT() const { return RECT{Left, Top, Right, Bottom}; }
  // Edges are stored unordered, so this is negative when Right is less than Left.
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
  // Inverted edges count as empty too.
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  TPoint TopLeft() const { return TPoint(Left, Top); }
  TPoint BottomRight() const { return TPoint(Right, Bottom); }
  // With Left 0 and Right 10, X 9 is inside and 10 is not, so rectangles sharing an edge share no
  // point.
  bool Contains(const TPoint& P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
  bool operator==(const TRect&) const = default;
};

inline TRect Rect(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) { return TRect(Left, Top, Right, Bottom); }
// Takes a size, not far edges: Bounds(10, 20, 30, 40) ends at Right 40, Bottom 60.
inline TRect Bounds(int32_t Left, int32_t Top, int32_t Width, int32_t Height) {
  return TRect(Left, Top, Left + Width, Top + Height);
}
inline TPoint Point(int32_t X, int32_t Y) { return TPoint(X, Y); }
