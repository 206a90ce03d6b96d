// Inside of the GDI+ stand-in: the graphics object and the brushes, shared
// by the drawing, brush, text and DC files.  Not for use outside
// platform/gdiplus.
#pragma once

#include <cairo.h>

#include <memory>
#include <mutex>
#include <vector>

#include "platform/gdiplus/GpDraw.h"
#include "platform/gdiplus/GpDrawFlat.h"

struct GpImageAttributes {
  bool keyEnabled = false;
  ARGB keyLow = 0, keyHigh = 0;
};

struct GpBrush {
  GpBrushType type = BrushTypeSolidColor;
  ARGB color = 0;  // solid
  // Linear gradient: colours[0] at p1, colours[1] at p2, in brush space.
  GpPointF p1{}, p2{};
  ARGB colors[2] = {0, 0};
  GpRectF rect{};
  std::vector<REAL> blendFactors, blendPositions;
  std::vector<ARGB> presetColors;
  std::vector<REAL> presetPositions;
  GpWrapMode wrap = WrapModeTile;
  GpMatrix transform;  // brush space to world
  // Texture: premultiplied pixels, shared between clones.
  std::shared_ptr<const std::vector<uint32_t>> texture;
  int32_t texWidth = 0, texHeight = 0;
};

namespace fotgp {

struct SavedState {
  uint32_t id;
  GpMatrix world;
  SmoothingMode smoothing;
  CompositingMode compositing;
  CompositingQuality compositingQuality;
  PixelOffsetMode pixelOffset;
  InterpolationMode interpolation;
  TextRenderingHint textHint;
};

}  // namespace fotgp

struct GpGraphics {
  GpImage* image = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  // Straight-alpha and bottom-up frames are drawn on this premultiplied copy;
  // before holds the copy as it was, so that only changed pixels go back.
  std::vector<uint32_t> tmp, before;
  bool copied = false;
  InterpolationMode interpolation = InterpolationModeBilinear;
  SmoothingMode smoothing = SmoothingModeNone;
  CompositingMode compositing = CompositingModeSourceOver;
  CompositingQuality compositingQuality = CompositingQualityDefault;
  PixelOffsetMode pixelOffset = PixelOffsetModeDefault;
  TextRenderingHint textHint = TextRenderingHintSystemDefault;
  GpUnit unit = UnitDisplay;
  GpMatrix world;
  bool halfShift = false;  // the drawing call under way moved shapes half a pixel
  // From the DC a graphics was made over: its window and viewport origins
  // (device = world + base) and its clip, kept through GdipResetClip.
  double baseDx = 0, baseDy = 0;
  bool hasBaseClip = false;
  std::vector<cairo_rectangle_int_t> baseClip;  // surface pixels
  std::vector<fotgp::SavedState> states;
  uint32_t nextState = 1;
  // The DC of GdipGetDC on a graphics over an image.
  void* imageDC = nullptr;
  void* imageDCBitmap = nullptr;
};

namespace fotgp {

inline void SetSourceColor(cairo_t* Cr, ARGB C) {
  cairo_set_source_rgba(Cr, ((C >> 16) & 255) / 255.0, ((C >> 8) & 255) / 255.0, (C & 255) / 255.0,
                        (C >> 24) / 255.0);
}
inline cairo_matrix_t ToCairo(const GpMatrix& M) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, M.m[0], M.m[1], M.m[2], M.m[3], M.m[4], M.m[5]);
  return m;
}

// Begins a drawing call: saves cairo's state and sets the device matrix
// (base, pixel offset unless drawing pictures, world), operator and
// antialiasing.  End restores it.
void Begin(GpGraphics* G, bool PixelOffset = true);
void End(GpGraphics* G);
// Sets the brush as cairo's source (user space = world space).
GpStatus SetBrushSource(cairo_t* Cr, const GpBrush* Brush);
// Appends the path's figures to cairo's path.
void AppendPath(cairo_t* Cr, const GpPath& Path);
// Fills cairo's current path with Brush, or strokes it with Pen (clearing it).
GpStatus FillCurrent(GpGraphics* G, const GpBrush* Brush, GpFillMode Mode);
GpStatus StrokeCurrent(GpGraphics* G, const GpPen* Pen, bool AllClosed);
// After drawing on a frame that has no alpha: alpha stays opaque.
void KeepOpaque(GpGraphics* G);
// Frees the DC of GdipGetDC when the graphics goes (GpHdc.cpp).
void ReleaseImageDC(GpGraphics* G);
// The process-wide lock around pango, fontconfig and cairo's font caches:
// the window system's, so GDI text and GDI+ text never run at once.
std::recursive_mutex& TextLock();

}  // namespace fotgp
