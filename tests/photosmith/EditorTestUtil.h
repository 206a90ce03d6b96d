// Fixtures of the editor tests: picture files, the message pump, the mouse
// on the headless display and a recorder of notices.
#pragma once

#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "photosmith/FactoryRecords.h"
#include "photosmith/PixDib.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/User.h"
#include "platform/win/drivers/Driver.h"

namespace pixtest {

// A 32-bit picture of W x H whose pixels Paint gives (0xAARRGGBB).
inline void MakePicture(CPixDib& P, int W, int H, const std::function<uint32_t(int, int)>& Paint) {
  // The old content and size of P do not matter; Paint then supplies the pixels row by row, with
  // its alpha stored as given.
  P.Create(W, H, 32);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) P.Set32(x, y, Paint(x, y));
}

// Writes a straight-alpha picture as PNG.
inline bool WritePng(const CPixDib& P, const std::string& Path) {
  // Cairo's ARGB32 holds colours already multiplied by alpha, so the pixels are converted below
  // instead of copied.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, P.Width(), P.Height());
  uint8_t* data = cairo_image_surface_get_data(s);
  // A row may be longer than its pixels need, so rows are found through the stride and not through
  // the width.
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < P.Height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + static_cast<ptrdiff_t>(stride) * y);
    for (int x = 0; x < P.Width(); ++x) {
      uint32_t v = P.Get32(x, y), a = v >> 24;
      // Adding 127 before the division rounds to the nearest value: 255 at alpha 128 gives 32767 /
      // 255 = 128. At alpha 255 a colour comes out unchanged, and at 0 it becomes 0.
      auto m = [a](uint32_t q) { return (q * a + 127) / 255; };
      row[x] = a << 24 | m(v >> 16 & 255) << 16 | m(v >> 8 & 255) << 8 | m(v & 255);
    }
  }
  // Cairo must be told that its memory was written to directly, before it reads the surface again.
  cairo_surface_mark_dirty(s);
  // The result is kept in a variable so that the surface is released after a failed write as well.
  bool ok = cairo_surface_write_to_png(s, Path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

// A plain picture file of one colour (0xAARRGGBB), PNG.
inline std::string PlainPng(const std::string& Path, int W, int H, uint32_t Colour) {
  CPixDib p;
  MakePicture(p, W, H, [&](int, int) { return Colour; });
  // A failed write marks the test as failed but does not stop it; the path is returned in either
  // case.
  EXPECT_TRUE(WritePng(p, Path));
  return Path;
}

// The composed canvas as a person sees it: its alpha is only the canvas
// fill's, so the shot is opaque.
inline bool SaveCanvasShot(const CPixDib& P, const std::string& Path) {
  // Works on a copy, so the editor's canvas keeps its own alpha.
  CPixDib o;
  o.Assign(P);
  for (int y = 0; y < o.Height(); ++y)
    for (int x = 0; x < o.Width(); ++x) o.Pixel(x, y)[3] = 255;
  return WritePng(o, Path);
}

inline WideString Wide(const std::string& S) { return Utf8ToWide(S); }

// Handles what is waiting and returns when the queue is empty, without blocking for more. Messages
// posted by the handlers themselves are taken in the same loop.
inline void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The mouse on the virtual screen (screen coordinates).
inline void MoveTo(int X, int Y) {
  // The input is pumped before returning, so a test can check its effect on the next line.
  fotwin::InputMouseMove(X, Y);
  Pump();
}
// The button stays down until Release is called with the same number, so moves in between act as a
// drag.
inline void Press(int Button = 0) {
  fotwin::InputMouseButton(Button, true);
  Pump();
}
inline void Release(int Button = 0) {
  fotwin::InputMouseButton(Button, false);
  Pump();
}

// Notices as the editors send them, with copies of what their records say.
struct TNotice {
  int32_t Code;
  intptr_t WParam, LParam;
  // Held by value, because a notice brings only a pointer that need not outlive the callback.
  // Parts that a notice does not bring stay zero.
  TPlacementRecord Placement{};
  TPictureRecordEx Picture{};
  TTextRecord Text{};
};

// One list for the whole program, even when several source files include this header. The fixture
// clears it before each test.
inline std::vector<TNotice>& Notices() {
  static std::vector<TNotice> n;
  return n;
}

// The callback that the fixture hands to an editor by default. The code decides which record an
// address stands for: LParam is a placement for 2026 to 2029, WParam a picture for 2027 and a text
// for 2026. A null address is skipped, and notices with other codes are recorded with their bare
// numbers.
inline void Record(int32_t Code, intptr_t WParam, intptr_t LParam) {
  TNotice n{Code, WParam, LParam};
  if ((Code == 2026 || Code == 2027 || Code == 2028 || Code == 2029) && LParam)
    std::memcpy(&n.Placement, reinterpret_cast<const void*>(LParam), sizeof n.Placement);
  if (Code == 2027 && WParam) std::memcpy(&n.Picture, reinterpret_cast<const void*>(WParam), sizeof n.Picture);
  if (Code == 2026 && WParam) std::memcpy(&n.Text, reinterpret_cast<const void*>(WParam), sizeof n.Text);
  Notices().push_back(n);
}

// The codes in order of arrival, for comparing a whole sequence at once.
inline std::vector<int32_t> Codes() {
  std::vector<int32_t> c;
  for (auto& n : Notices()) c.push_back(n.Code);
  return c;
}

inline TPictureRecord PictureRecord(const std::string& Path, int32_t PixType, int32_t W = 0, int32_t H = 0) {
  TPictureRecord r{};
  WideString p = Wide(Path);
  // No terminator is copied; the zeroed record supplies it. Longer paths are cut at 259
  // characters.
  std::copy_n(p.data(), std::min<size_t>(p.size(), 259), r.Path);
  r.PixType = PixType;
  r.Width = W;
  r.Height = H;
  return r;
}

inline void SetText(WideChar* Field, size_t Capacity, const WideString& Text) {
  // Leaves room for the terminator: a field of 30 takes 29 characters. Capacity must be at least
  // 1, as 0 - 1 would wrap to a huge number.
  size_t n = std::min(Text.size(), Capacity - 1);
  std::copy_n(Text.data(), n, Field);
  Field[n] = 0;
}

inline TTextRecord TextRecord(const WideString& Text, int32_t Size = 30) {
  TTextRecord r{};
  r.PixType = 3;
  SetText(r.TEXT, 512, Text);
  SetText(r.FontName, 64, u"DejaVu Sans");
  // Colours in these records are 0x00BBGGRR, so this is red, unlike the 0xAARRGGBB of the picture
  // helpers.
  r.FontClr = 0x0000FF;
  r.FontSize = Size;
  r.BrushType = 99;
  return r;
}

// Width, height and position stay zero, so the editor chooses them unless a test fills them in.
inline TRectSealRecord RectSeal(const WideString& Text) {
  TRectSealRecord r{};
  r.PixType = 4;
  SetText(r.Text, 30, Text);
  r.TextClr = 0x0000FF;
  r.FrameClr = 0x0000FF;
  return r;
}

inline TRoundSealRecord RoundSeal(const WideString& Text) {
  TRoundSealRecord r{};
  r.PixType = 4;
  SetText(r.Text, 30, Text);
  SetText(r.SubText, 10, u"印");
  r.TextClr = r.SubTextClr = r.StarClr = r.FrameClr = 0x0000FF;
  return r;
}

inline TEmailStampRecord Stamp(const WideString& Name, const std::string& Pix) {
  TEmailStampRecord r{};
  // The kind number of a stamp; seals use 4 and texts 3.
  r.PixType = 5;
  SetText(r.Name, 20, Name);
  SetText(r.Pix, 260, Wide(Pix));
  SetText(r.FontName, 64, u"DejaVu Sans");
  r.NameClr = 0x000000;
  r.FrameClr = 0x0000FF;
  r.IsAddFrame = 1;
  return r;
}

}  // namespace pixtest
