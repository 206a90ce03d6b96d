#include "FTControl/ZNSkinReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "FTControl/ZNSkinEngine.h"
#include "Pub/WideFileFunc.h"
#include "Pub/XMLParserInterface.h"
#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Streams.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/vcl/Graphics.h"

namespace {

struct TColorName {
  const char16_t* Name;
  TSkinColor Value;
};
constexpr TSkinColor SysColor(int Index) { return static_cast<TSkinColor>(0xFF000000u | static_cast<uint32_t>(Index)); }
const TColorName ColorNames[] = {
    {u"clBlack", 0x000000}, {u"clMaroon", 0x000080}, {u"clGreen", 0x008000}, {u"clOlive", 0x008080},
    {u"clNavy", 0x800000}, {u"clPurple", 0x800080}, {u"clTeal", 0x808000}, {u"clGray", 0x808080},
    {u"clSilver", 0xC0C0C0}, {u"clRed", 0x0000FF}, {u"clLime", 0x00FF00}, {u"clYellow", 0x00FFFF},
    {u"clBlue", 0xFF0000}, {u"clFuchsia", 0xFF00FF}, {u"clAqua", 0xFFFF00}, {u"clLtGray", 0xC0C0C0},
    {u"clDkGray", 0x808080}, {u"clWhite", 0xFFFFFF}, {u"clMoneyGreen", 0xC0DCC0}, {u"clSkyBlue", 0xF0CAA6},
    {u"clCream", 0xF0FBFF}, {u"clMedGray", 0xA4A0A0}, {u"clNone", SkinClNone}, {u"clDefault", SkinClDefault},
    {u"clScrollBar", SysColor(0)}, {u"clBackground", SysColor(1)}, {u"clActiveCaption", SysColor(2)},
    {u"clInactiveCaption", SysColor(3)}, {u"clMenu", SysColor(4)}, {u"clWindow", SysColor(5)},
    {u"clWindowFrame", SysColor(6)}, {u"clMenuText", SysColor(7)}, {u"clWindowText", SysColor(8)},
    {u"clCaptionText", SysColor(9)}, {u"clActiveBorder", SysColor(10)}, {u"clInactiveBorder", SysColor(11)},
    {u"clAppWorkSpace", SysColor(12)}, {u"clHighlight", SysColor(13)}, {u"clHighlightText", SysColor(14)},
    {u"clBtnFace", SysColor(15)}, {u"clBtnShadow", SysColor(16)}, {u"clGrayText", SysColor(17)},
    {u"clBtnText", SysColor(18)}, {u"clInactiveCaptionText", SysColor(19)}, {u"clBtnHighlight", SysColor(20)},
    {u"cl3DDkShadow", SysColor(21)}, {u"cl3DLight", SysColor(22)}, {u"clInfoText", SysColor(23)},
    {u"clInfoBk", SysColor(24)}, {u"clHotLight", SysColor(26)}, {u"clGradientActiveCaption", SysColor(27)},
    {u"clGradientInactiveCaption", SysColor(28)}, {u"clMenuHighlight", SysColor(29)},
    {u"clMenuBar", SysColor(30)},
};

int32_t GPixelsPerInch = 96;

// Integers as skin files write them; hexadecimal may use the whole 32 bits.
bool ParseSkinInt(const WideString& Text, int32_t& Value) {
  size_t i = 0;
  while (i < Text.size() && (Text[i] == u' ' || Text[i] == u'\t')) ++i;
  bool neg = false;
  if (i < Text.size() && (Text[i] == u'-' || Text[i] == u'+')) neg = Text[i++] == u'-';
  int base = 10;
  if (i < Text.size() && Text[i] == u'$') base = 16, ++i;
  else if (i + 1 < Text.size() && Text[i] == u'0' && (Text[i + 1] == u'x' || Text[i + 1] == u'X')) base = 16, i += 2;
  else if (i < Text.size() && (Text[i] == u'x' || Text[i] == u'X')) base = 16, ++i;
  if (i >= Text.size()) return false;
  uint64_t v = 0;
  for (; i < Text.size(); ++i) {
    char16_t c = Text[i];
    int d;
    if (c >= u'0' && c <= u'9') d = c - u'0';
    else if (base == 16 && c >= u'a' && c <= u'f') d = c - u'a' + 10;
    else if (base == 16 && c >= u'A' && c <= u'F') d = c - u'A' + 10;
    else return false;
    v = v * base + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return false;
  }
  if (base == 10 && v > (neg ? 0x80000000ull : 0x7FFFFFFFull)) return false;
  uint32_t u = static_cast<uint32_t>(v);
  Value = static_cast<int32_t>(neg ? (0u - u) : u);
  return true;
}

bool Contains(const WideString& Lower, const char16_t* Sub) { return Lower.find(Sub) != WideString::npos; }

const TXMLTag* FirstChild(const TXMLTag* E, const char16_t* Name) { return E ? E->GetFirstTag(Name) : nullptr; }

template <typename F>
void ForEachChildTag(const TXMLTag* E, F&& Fn) {
  if (!E) return;
  for (const TXMLNode* n : *E->GetNodes())
    if (const TXMLTag* t = n->AsTag()) Fn(t);
}

}  // namespace

// ---- colours -------------------------------------------------------------------

bool SkinIdentToColor(const WideString& Name, TSkinColor& Color) {
  for (const TColorName& c : ColorNames)
    if (WideSameText(Name, c.Name)) {
      Color = c.Value;
      return true;
    }
  return false;
}

TSkinColor SkinStringToColor(const WideString& Text) {
  TSkinColor c;
  WideString t = Trim(Text);
  if (SkinIdentToColor(t, c)) return c;
  int32_t v;
  if (ParseSkinInt(t, v)) return v;
  throw EConvertError(u"'" + Text + u"' is not a valid colour value");
}

COLORREF SkinColorToRGB(TSkinColor Color) {
  if (Color == SkinClNone || Color == SkinClDefault) return 0;
  uint32_t u = static_cast<uint32_t>(Color);
  if ((u & 0xFF000000u) == 0xFF000000u) return GetSysColor(static_cast<int>(u & 0xFF));
  return u & 0x00FFFFFFu;
}

// ---- TSkinGraphic ------------------------------------------------------------------

TSkinGraphic::~TSkinGraphic() { Release(); }

void TSkinGraphic::Release() {
  if (FDC) {
    SelectObject(FDC, FOldBitmap);
    DeleteDC(FDC);
    FDC = nullptr;
  }
  if (FBitmap) DeleteObject(FBitmap);
  FBitmap = nullptr;
  FPixels = nullptr;
  FWidth = FHeight = FBits = FStride = 0;
}

bool TSkinGraphic::SetSize(int32_t AWidth, int32_t AHeight, int32_t ABitsPerPixel) {
  Release();
  if (AWidth <= 0 || AHeight <= 0 || AWidth > MaxSkinGraphicSide || AHeight > MaxSkinGraphicSide) return false;
  if (ABitsPerPixel != 24 && ABitsPerPixel != 32) return false;
  BITMAPINFO bi{};
  bi.bmiHeader.biWidth = AWidth;
  bi.bmiHeader.biHeight = -AHeight;  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = static_cast<WORD>(ABitsPerPixel);
  void* bits = nullptr;
  FBitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!FBitmap || !bits) {
    FBitmap = nullptr;
    return false;
  }
  FPixels = static_cast<uint8_t*>(bits);
  FWidth = AWidth;
  FHeight = AHeight;
  FBits = ABitsPerPixel;
  FStride = ((AWidth * ABitsPerPixel + 31) / 32) * 4;
  std::memset(FPixels, 0, static_cast<size_t>(FStride) * static_cast<size_t>(FHeight));
  return true;
}

HDC TSkinGraphic::DC() {
  if (!FDC && FBitmap) {
    FDC = CreateCompatibleDC(nullptr);
    FOldBitmap = SelectObject(FDC, FBitmap);
  }
  return FDC;
}

uint8_t* TSkinGraphic::ScanLine(int32_t Y) const {
  if (!FPixels || Y < 0 || Y >= FHeight) return nullptr;
  return FPixels + static_cast<size_t>(Y) * static_cast<size_t>(FStride);
}

// ---- value grammars ------------------------------------------------------------

int32_t SkinPixelsPerInch() { return GPixelsPerInch; }
void SetSkinPixelsPerInch(int32_t Value) { GPixelsPerInch = Value > 0 ? Value : 96; }
int32_t SkinScaleByDPI(int32_t Value) {
  return static_cast<int32_t>((static_cast<int64_t>(Value) * GPixelsPerInch + (Value >= 0 ? 48 : -48)) / 96);
}

bool SkinHasAttribute(const TXMLTag* Element, const WideString& Name) {
  return Element && Element->GetAttributes()->Find(Name) != nullptr;
}

int32_t SkinReadInt(const TXMLTag* Element, const WideString& Name, int32_t Default) {
  if (!Element) return Default;
  int32_t v;
  return ParseSkinInt(Element->GetAttribute(Name), v) ? v : Default;
}

// Lengths and offsets of a skin: far beyond any picture a skin may hold, yet
// small enough that sums of a few of them, scaled by the DPI, stay in range.
int32_t SkinReadCoord(const TXMLTag* Element, const WideString& Name, int32_t Default) {
  constexpr int32_t kLimit = 32767;
  return std::clamp(SkinReadInt(Element, Name, Default), -kLimit, kLimit);
}

bool SkinReadBool(const TXMLTag* Element, const WideString& Name, bool Default) {
  if (!Element) return Default;
  WideString t = Trim(Element->GetAttribute(Name));
  if (WideSameText(t, u"True")) return true;
  if (WideSameText(t, u"False")) return false;
  int32_t v;
  return ParseSkinInt(t, v) ? v != 0 : Default;
}

TSkinColor SkinReadColor(const TXMLTag* Element, const WideString& Name, TSkinColor Default) {
  if (!Element) return Default;
  WideString t = Element->GetAttribute(Name);
  if (Trim(t).empty()) return Default;
  return SkinStringToColor(t);
}

uint8_t StrToFillMode(const WideString& Text) {
  WideString t = Trim(Text);
  if (WideSameText(t, u"none") || WideSameText(t, u"False")) return 1;
  if (WideSameText(t, u"stretch") || WideSameText(t, u"True")) return 2;
  if (WideSameText(t, u"center")) return 3;
  if (WideSameText(t, u"tile")) return 4;
  return 0;
}

uint8_t StrToStateType(const WideString& Text) {
  WideString t = Trim(Text);
  if (WideSameText(t, u"box") || WideSameText(t, u"rectangle")) return 1;
  if (WideSameText(t, u"roundrect")) return 2;
  if (WideSameText(t, u"horizontalline")) return 3;
  if (WideSameText(t, u"verticalline")) return 4;
  return 0;
}

bool StrToShadowStyle(const WideString& Text) { return WideSameText(Trim(Text), u"double"); }

int32_t StrToPenStyle(const WideString& Text) {
  static const struct { const char16_t* S; int32_t V; } table[] = {
      {u"solid", 0}, {u"dot", 2}, {u"dash", 1}, {u"dashdot", 3}, {u"dashdotdot", 4},
      {u"clear", 5}, {u"insideframe", 6}, {u"userstyle", 7}, {u"alternate", 8}};
  WideString l = WideLowerCase(Text);
  int32_t r = 0;
  for (const auto& e : table)
    if (Contains(l, e.S)) r = e.V;
  return r;
}

uint8_t StrToBrushStyle(const WideString& Text) {
  static const char16_t* table[] = {u"solid",     u"clear",     u"horizontal", u"vertical",
                                    u"fdiagonal", u"bdiagonal", u"cross",      u"diagcross"};
  WideString l = WideLowerCase(Text);
  uint8_t r = 0;
  for (uint8_t i = 0; i < 8; ++i)
    if (Contains(l, table[i])) r = i;
  return r;
}

uint8_t StrToFontStyle(const WideString& Text) {
  WideString l = WideLowerCase(Text);
  uint8_t r = 0;
  if (Contains(l, u"bold")) r |= sfsBold;
  if (Contains(l, u"italic")) r |= sfsItalic;
  if (Contains(l, u"underline")) r |= sfsUnderline;
  if (Contains(l, u"strikeout")) r |= sfsStrikeOut;
  return r;
}

bool ReadSkinMargins(TSkinMargins& Margins, const TXMLTag* Element, bool DefaultScale) {
  Margins = TSkinMargins{};
  Margins.Scale = SkinReadBool(Element, u"Scale", DefaultScale);
  Margins.Left = SkinReadCoord(Element, u"Left", 0);
  Margins.Top = SkinReadCoord(Element, u"Top", 0);
  Margins.Right = SkinReadCoord(Element, u"Right", 0);
  Margins.Bottom = SkinReadCoord(Element, u"Bottom", 0);
  if (Margins.Scale) {
    Margins.Left = SkinScaleByDPI(Margins.Left);
    Margins.Top = SkinScaleByDPI(Margins.Top);
    Margins.Right = SkinScaleByDPI(Margins.Right);
    Margins.Bottom = SkinScaleByDPI(Margins.Bottom);
  }
  return true;
}

bool ReadSkinPosition(TSkinPosition& Position, const TXMLTag* Element) {
  Position = TSkinPosition{};
  if (!Element) return false;
  Position.HasRelPos = !Element->GetAttribute(u"RelPos").empty();
  Position.RelPos = SkinReadInt(Element, u"RelPos", 0);
  Position.Scale = SkinReadBool(Element, u"Scale", true);
  int32_t* v[] = {&Position.X, &Position.Y, &Position.X2, &Position.Y2, &Position.Width, &Position.Height};
  const char16_t* n[] = {u"X", u"Y", u"X2", u"Y2", u"Width", u"Height"};
  for (int i = 0; i < 6; ++i) {
    *v[i] = SkinReadCoord(Element, n[i], 0);
    if (Position.Scale) *v[i] = SkinScaleByDPI(*v[i]);
  }
  return true;
}

bool ReadSkinFont(TSkinFont& Font, const TXMLTag* Element) {
  Font = TSkinFont{};
  if (!Element) return true;
  Font.Name = Element->GetAttribute(u"Name");
  Font.Size = SkinReadCoord(Element, u"Size", 0);
  Font.Color = SkinReadColor(Element, u"Color", SkinClBlack);
  Font.Charset = static_cast<uint8_t>(SkinReadInt(Element, u"Charset", 0));
  Font.HasStyle = SkinHasAttribute(Element, u"Style");
  Font.Style = StrToFontStyle(Element->GetAttribute(u"Style"));
  Font.Defined = true;
  return true;
}

bool ReadSkinPen(TSkinPen& Pen, const TXMLTag* Element) {
  Pen = TSkinPen{};
  if (!Element) return true;
  Pen.Color = SkinReadColor(Element, u"Color", SkinClNone);
  Pen.HasStyle = SkinHasAttribute(Element, u"Style");
  Pen.Style = StrToPenStyle(Element->GetAttribute(u"Style"));
  Pen.Width = SkinReadCoord(Element, u"Width", 1);
  return true;
}

bool ReadSkinBrush(TSkinBrush& Brush, const TXMLTag* Element) {
  Brush = TSkinBrush{};
  if (!Element) return true;
  Brush.Color = SkinReadColor(Element, u"Color", SkinClNone);
  Brush.HasStyle = SkinHasAttribute(Element, u"Style");
  Brush.Style = StrToBrushStyle(Element->GetAttribute(u"Style"));
  return true;
}

bool ReadSkinFrame(TSkinFrame& Frame, const TXMLTag* Element) {
  Frame = TSkinFrame{};
  if (!Element) return true;
  Frame.Left = SkinReadBool(Element, u"left", false);
  Frame.Top = SkinReadBool(Element, u"top", false);
  Frame.Right = SkinReadBool(Element, u"right", false);
  Frame.Bottom = SkinReadBool(Element, u"bottom", false);
  return true;
}

bool ReadSkinShadow(TSkinShadow& Shadow, const TXMLTag* Element) {
  Shadow = TSkinShadow{};
  if (!Element) return false;
  Shadow.Double = StrToShadowStyle(Element->GetAttribute(u"style"));
  Shadow.X = SkinReadCoord(Element, u"X", 0);
  Shadow.Y = SkinReadCoord(Element, u"Y", 0);
  Shadow.X2 = SkinReadCoord(Element, u"X2", 0);
  Shadow.Y2 = SkinReadCoord(Element, u"Y2", 0);
  Shadow.Color = SkinReadColor(Element, u"Color", SkinClBlack);
  Shadow.Color2 = SkinReadColor(Element, u"Color2", SkinClBlack);
  Shadow.Defined = true;
  return Shadow.X != 0 || Shadow.Y != 0;
}

void CopySkinFont(TSkinFont& Dest, const TSkinFont& Source) { Dest = Source; }

void AssignSkinFont(const TSkinFont& Info, TSkinFontTarget& Font) {
  if (!Info.Name.empty()) Font.Name = Info.Name;
  if (Info.Color != SkinClNone) Font.Color = Info.Color;
  if (Info.Size != 0) Font.Size = Info.Size;
  if (Info.HasStyle) Font.Style = Info.Style;
  if (Info.Charset != 0) Font.Charset = Info.Charset;
}

void AssignSkinFont(const TSkinFont& Info, TFont* Font) {
  if (!Font) return;
  if (!Info.Name.empty()) Font->SetName(Info.Name);
  if (Info.Color != SkinClNone) Font->SetColor(Info.Color);
  if (Info.Size != 0) Font->SetSize(Info.Size);
  if (Info.HasStyle) Font->SetStyle(Info.Style);
  if (Info.Charset != 0) Font->SetCharset(Info.Charset);
}

void ReadSkinWindowShape(TSkinWindowShape& Shape, const TXMLTag* PartElement) {
  Shape = TSkinWindowShape{};
  if (!PartElement) return;
  if (const TXMLTag* s = FirstChild(PartElement, u"Shape")) {
    WideString t = Trim(s->GetAttribute(u"type"));
    if (WideSameText(t, u"RoundRect")) {
      Shape.ShapeType = sstRoundRect;
      Shape.RoundWidth = SkinReadCoord(s, u"width", 0);
      Shape.RoundHeight = SkinReadCoord(s, u"height", 0);
    } else if (WideSameText(t, u"ellipse")) {
      Shape.ShapeType = sstEllipse;
    } else if (WideSameText(t, u"auto")) {
      Shape.ShapeType = sstAuto;
    }
  }
  if (const TXMLTag* p = FirstChild(PartElement, u"Padding")) ReadSkinMargins(Shape.Padding, p, true);
  Shape.KeepWindowSize = WideSameText(Trim(PartElement->GetAttribute(u"KeepingSize")), u"Window");
  WideString c;
  if (const TXMLTag* e = FirstChild(PartElement, u"Color")) c = e->GetData();
  if (Trim(c).empty())
    if (const TXMLTag* st = FirstChild(PartElement, u"State"))
      if (const TXMLTag* e = FirstChild(st, u"Color")) c = e->GetData();
  Shape.Color = Trim(c).empty() ? SkinClNone : SkinStringToColor(c);
}

RECT CalcPositionRect(const TSkinPosition& P, const RECT& B) {
  const LONG L = B.left, T = B.top, R = B.right, Bo = B.bottom;
  switch (P.RelPos) {
    case 1: return {R - P.X - P.Width, T + P.Y, R - P.X, T + P.Y + P.Height};
    case 2: return {L + P.X, Bo - P.Y - P.Height, L + P.X + P.Width, Bo - P.Y};
    case 3: return {R - P.X - P.Width, Bo - P.Y - P.Height, R - P.X, Bo - P.Y};
    case 4: return {L + P.X, T + P.Y, L + P.X + P.Width, Bo - P.Y2};
    case 5: return {L + P.X, T + P.Y, R - P.X2, T + P.Y + P.Height};
    case 6: return {R - P.X - P.Width, T + P.Y, R - P.X, Bo - P.Y2};
    case 7: return {L + P.X, Bo - P.Y - P.Height, R - P.X2, Bo - P.Y};
    case 8: return {L + P.X, T + P.Y, R - P.X2, Bo - P.Y2};
    default: return {L + P.X, T + P.Y, L + P.X + P.Width, T + P.Y + P.Height};
  }
}

TSkinControlBounds CalcSkinControlBounds(const TSkinPosition& P, const TSkinControlBounds& C, bool HasParent,
                                         int32_t ParentWidth, int32_t ParentHeight) {
  TSkinControlBounds r = C;
  r.SetBounds = false;
  if (HasParent && P.HasRelPos) {
    static const uint8_t anchors[9] = {sakLeft | sakTop,
                                       sakTop | sakRight,
                                       sakLeft | sakBottom,
                                       sakRight | sakBottom,
                                       sakLeft | sakTop | sakBottom,
                                       sakLeft | sakTop | sakRight,
                                       sakTop | sakRight | sakBottom,
                                       sakLeft | sakRight | sakBottom,
                                       sakLeft | sakTop | sakRight | sakBottom};
    if (P.RelPos >= 0 && P.RelPos <= 8) r.Anchors = anchors[P.RelPos];
    r.Width = P.Width ? P.Width : C.Width;
    if (P.Height) r.Height = P.Height;
    const uint8_t a = r.Anchors;
    if (a & sakLeft) r.Left = P.X;
    if (a & sakTop) r.Top = P.Y;
    if (a & sakRight) {
      if (a & sakLeft) r.Left = P.X, r.Width = ParentWidth - P.X2 - P.X;
      else r.Left = ParentWidth - r.Width - P.X;
    }
    if (a & sakBottom) {
      if (a & sakTop) r.Top = P.Y, r.Height = ParentHeight - P.Y2 - P.Y;
      else r.Top = ParentHeight - r.Height - P.Y;
    }
    r.SetBounds = true;
  } else if (P.Width != 0 || P.Height != 0) {
    if (P.Width) r.Width = P.Width;
    if (P.Height) r.Height = P.Height;
    r.SetBounds = true;
  }
  return r;
}

// ---- files ----------------------------------------------------------------------

AnsiString ReadTextFile(const WideString& FileName) {
  if (!WideFileExists(FileName)) return AnsiString();
  TFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
  int64_t size = f.Size();
  if (size > MaxSkinFileSize) throw EInvalidXML(u"skin file too large: " + FileName, xpeTooLarge);
  AnsiString s(static_cast<size_t>(size), '\0');
  if (size > 0) f.ReadBuffer(s.data(), size);
  return s;
}

std::unique_ptr<TSkinGraphic> LoadSkinGraphicFile(const WideString& FileName, bool AsBmp) {
  if (AsBmp) {
    // Opening first gives the caller the platform's open error for a
    // missing file, as a bitmap load from a stream would.
    TFileStream probe(FileName, fmOpenRead | fmShareDenyWrite);
  }
  // The codecs count their users; the reader is one of them for the
  // program's life.
  static const bool started = [] {
    ULONG_PTR token = 0;
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    return GdiplusStartup(&token, &in, nullptr) == Ok;
  }();
  if (!started) return nullptr;
  GpBitmap* bmp = nullptr;
  if (GdipCreateBitmapFromFile(FileName.c_str(), &bmp) != Ok || !bmp) return nullptr;
  std::unique_ptr<TSkinGraphic> g;
  uint32_t w = 0, h = 0, flags = 0;
  GdipGetImageWidth(bmp, &w);
  GdipGetImageHeight(bmp, &h);
  GdipGetImageFlags(bmp, &flags);
  const bool alpha = !AsBmp && (flags & ImageFlagsHasAlpha);
  if (w > 0 && h > 0 && w <= static_cast<uint32_t>(MaxSkinGraphicSide) &&
      h <= static_cast<uint32_t>(MaxSkinGraphicSide)) {
    g = std::make_unique<TSkinGraphic>();
    BitmapData data{};
    GpRect r{0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
    if (g->SetSize(static_cast<int32_t>(w), static_cast<int32_t>(h), alpha ? 32 : 24) &&
        GdipBitmapLockBits(bmp, &r, ImageLockModeRead, PixelFormat32bppARGB, &data) == Ok) {
      for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* s = static_cast<const uint8_t*>(data.Scan0) + static_cast<int64_t>(y) * data.Stride;
        uint8_t* d = g->ScanLine(static_cast<int32_t>(y));
        if (alpha) std::memcpy(d, s, static_cast<size_t>(w) * 4);
        else
          for (uint32_t x = 0; x < w; ++x) d[x * 3] = s[x * 4], d[x * 3 + 1] = s[x * 4 + 1], d[x * 3 + 2] = s[x * 4 + 2];
      }
      GdipBitmapUnlockBits(bmp, &data);
    } else {
      g.reset();
    }
  }
  GdipDisposeImage(bmp);
  return g;
}

// ---- TZNFileSkinReader -----------------------------------------------------------

TZNFileSkinReader::TZNFileSkinReader(TZNSkinEngine* AEngine)
    : FEngine(AEngine), FParser(std::make_unique<TXMLTagParser>("UTF-8")) {}

TZNFileSkinReader::~TZNFileSkinReader() = default;

bool TZNFileSkinReader::LoadFromFile(const WideString& Path) {
  FPath = Path;
  WideString file = Path;
  size_t dot = file.find_last_of(u'.');
  size_t sep = file.find_last_of(u"\\/");
  if (dot != WideString::npos && (sep == WideString::npos || dot > sep)) file.resize(dot);
  file += u".xml";
  AnsiString text = ReadTextFile(file);
  if (text.empty()) return false;
  FParser->CreateParser();
  FParser->ParseWide(AnsiToWide(text), WideString());
  std::unique_ptr<TXMLTag> root = FParser->PopTag();
  FParser->FreeParser();
  if (!root) throw EInvalidXML(u"incomplete skin file: " + file, 3);
  if (!root->GetFirstTag(u"Item")) return false;
  const TXMLTag* fileGraphic = root->GetFirstTag(u"graphic");
  for (const TXMLNode* n : *root->GetNodes()) {
    const TXMLTag* t = n->AsTag();
    if (!t || !WideSameText(t->Name(), u"Item")) continue;
    WideString name = t->GetAttribute(u"name");
    if (name.empty()) name = FPath;
    if (FEngine->Items()->Find(name)) continue;
    const TXMLTag* g = t->GetFirstTag(u"graphic");
    if (!g) g = fileGraphic;
    FEngine->Items()->Add(std::make_unique<TSkinItem>(FEngine, g, t, name));
  }
  return true;
}

TSkinGraphic* TZNFileSkinReader::LoadGraphic(const TXMLTag* GraphicElement) {
  if (!GraphicElement) return nullptr;
  WideString name = GraphicElement->GetAttribute(u"name");
  WideString type = GraphicElement->GetAttribute(u"type");
  if (!SkinHasAttribute(GraphicElement, u"type")) {
    WideString ext = WideExtractFileExt(name);
    type = ext.empty() ? WideString(u"bmp") : ext.substr(1);
  }
  if (TSkinGraphic* g = FEngine->FindGraphic(name)) return g;
  if (name.empty()) return nullptr;
  WideString path = FEngine->SkinPath().empty() ? name : WideIncludeTrailingBackslash(FEngine->SkinPath()) + name;
  std::unique_ptr<TSkinGraphic> g = LoadSkinGraphicFile(path, type.empty() || WideSameText(type, u"bmp"));
  if (!g) return nullptr;
  return FEngine->AddGraphic(name, std::move(g));
}
