/*
 * Turns an element's canvas rectangle into display pixels, then draws and hit-tests its frame
 * there. DisplayRect scales what SetGeometry and SetRect stored last, and the handles, hit tests
 * and drawing all derive from it afresh, so both setters must run first. DisplayX and DisplayY
 * take no part, so points and the DC must count from the corner of the drawn canvas.
 */
#include "photosmith/PixTracker.h"

void CPixTracker::SetGeometry(int32_t DX, int32_t DY, float CW, float CH, float DW, float DH) {
  DisplayX = DX;
  DisplayY = DY;
  CanvasWidth = CW;
  CanvasHeight = CH;
  DisplayWidth = DW;
  DisplayHeight = DH;
}

void CPixTracker::SetRect(int32_t AX, int32_t AY, int32_t W, int32_t H) {
  X = AX;
  Y = AY;
  Width = W;
  Height = H;
}

RECT CPixTracker::DisplayRect() const {
  const int64_t cw = static_cast<int64_t>(CanvasWidth), ch = static_cast<int64_t>(CanvasHeight);
  const int64_t dw = static_cast<int64_t>(DisplayWidth), dh = static_cast<int64_t>(DisplayHeight);
  // A canvas size below 1 truncates to 0, and this test keeps it out of the divisions below.
  if (cw <= 0 || ch <= 0) return RECT{0, 0, 0, 0};
  RECT r;
  r.left = static_cast<LONG>(X * dw / cw);
  r.top = static_cast<LONG>(Y * dh / ch);
  // The width is scaled on its own, so rounding does not change the frame's size as it moves: at
  // half scale X 101 and Width 51 give left 50 and right 50 + 25 = 75, not 76.
  r.right = static_cast<LONG>(r.left + Width * dw / cw);
  r.bottom = static_cast<LONG>(r.top + Height * dh / ch);
  return r;
}

POINT CPixTracker::HandlePoint(int32_t Code) const {
  RECT r = DisplayRect();
  const LONG mx = (r.left + r.right) / 2, my = (r.top + r.bottom) / 2;
  switch (Code) {
    case 1: return POINT{r.left, r.top};
    case 2: return POINT{r.right, r.top};
    case 3: return POINT{r.right, r.bottom};
    case 4: return POINT{r.left, r.bottom};
    case 5: return POINT{mx, r.top};
    case 6: return POINT{mx, r.bottom};
    case 7: return POINT{r.left, my};
    case 8: return POINT{r.right, my};
    default: return POINT{0, 0};
  }
}

RECT CPixTracker::HandleRect(int32_t Code) const {
  POINT p = HandlePoint(Code);
  return RECT{p.x - 3, p.y - 3, p.x + 3, p.y + 3};
}

int32_t CPixTracker::HitHandle(POINT P) const {
  if (!Handles) return 0;
  // Corners come first, so where handles of a small frame overlap, a corner wins over a side.
  for (int32_t c = 1; c <= 8; ++c) {
    RECT h = HandleRect(c);
    if (P.x >= h.left && P.x < h.right && P.y >= h.top && P.y < h.bottom) return c;
  }
  return 0;
}

bool CPixTracker::Contains(POINT P) const {
  RECT r = DisplayRect();
  if (P.x >= r.left && P.x <= r.right && P.y >= r.top && P.y <= r.bottom) return true;
  return HitHandle(P) != 0;
}

void CPixTracker::Draw(HDC DC, bool Hover) const {
  RECT r = DisplayRect();
  HPEN pen = CreatePen(PS_DOT, 1, Hover ? RGB(0, 0, 0) : RGB(0, 0, 255));
  HGDIOBJ oldPen = SelectObject(DC, pen);
  int oldMode = SetBkMode(DC, TRANSPARENT);
  POINT pts[5] = {{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}, {r.left, r.top}};
  Polyline(DC, pts, 5);
  SetBkMode(DC, oldMode);
  // The pen must leave the DC before it can be deleted.
  SelectObject(DC, oldPen);
  DeleteObject(pen);
  if (!Handles) return;
  HBRUSH fill = CreateSolidBrush(Hover ? RGB(0, 0, 0) : RGB(0, 0, 255));
  for (int32_t c = 1; c <= 8; ++c) {
    RECT h = HandleRect(c);
    FillRect(DC, &h, fill);
  }
  DeleteObject(fill);
}
