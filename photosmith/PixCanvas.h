// Drawing on a 32-bit CPixDib with cairo and pango.  The picture holds
// straight alpha; cairo works premultiplied, so the canvas draws on a
// premultiplied copy and writes back only the pixels that drawing changed.
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <vector>

#include "photosmith/PixDib.h"
#include "platform/rtl/RtlTypes.h"

// Font style bits of the records.
enum : int32_t { PixFontBold = 1, PixFontItalic = 2, PixFontUnderline = 4, PixFontStrikeout = 8 };

// A font resolved to an installed family.
class CPixFont {
public:
  // Face goes through the alias table; an unknown family leaves the font
  // invalid (nothing is substituted).
  CPixFont(const WideString& Face, double PixelSize, int32_t Style);
  CPixFont(const CPixFont&) = delete;
  CPixFont& operator=(const CPixFont&) = delete;
  ~CPixFont();
  bool Valid() const { return FDesc != nullptr; }
  const PangoFontDescription* Desc() const { return FDesc; }
  int32_t Style() const { return FStyle; }
  double Size() const { return FSize; }
  // Ascent plus descent in pixels (0 for an invalid font).
  double LineHeight() const;

private:
  PangoFontDescription* FDesc = nullptr;
  int32_t FStyle = 0;
  double FSize = 0;
};

// Whether a family of that name is installed (fontconfig), as named.
bool PixFamilyInstalled(const UTF8String& Family);
// The installed families, sorted, without duplicates.
std::vector<UTF8String> PixInstalledFamilies();

class CPixCanvas {
public:
  explicit CPixCanvas(CPixDib& Target);
  CPixCanvas(const CPixCanvas&) = delete;
  CPixCanvas& operator=(const CPixCanvas&) = delete;
  ~CPixCanvas();  // writes back

  bool Ok() const { return FCr != nullptr; }
  cairo_t* Cr() { return FCr; }
  void SetAntiAlias(bool On);

  // A layout of Text (lines separated by CR LF) in Font, no wrapping.
  PangoLayout* NewLayout(const CPixFont& Font, const WideString& Text);
  // Width and height of the layout's logical box in pixels.
  static void LayoutSize(PangoLayout* Layout, double& W, double& H);

  // Colour sources: Colorref is 0x00BBGGRR, drawn opaque.
  void SetColorref(uint32_t Colorref);
  void SetArgb(uint32_t Argb);

  // Writes the changed pixels back now.
  void Flush();

private:
  CPixDib& FTarget;
  std::vector<uint32_t> FPixels, FOriginal;
  cairo_surface_t* FSurface = nullptr;
  cairo_t* FCr = nullptr;
};

// A size-only measure of Text in Font (on a scratch picture): width and
// height truncated; 0, 0 for an invalid font.
void PixMeasureText(const CPixFont& Font, const WideString& Text, double& W, double& H);

// Opaque ARGB from a 0x00BBGGRR colour.
inline uint32_t ColorrefToArgb(uint32_t C) {
  return 0xFF000000u | (C & 0xFF) << 16 | (C & 0xFF00) | (C >> 16 & 0xFF);
}
