// Skin description files: the records their value grammars fill, the parsers
// of those grammars, and the reader that turns one file into skin items.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Pub/XMLTag.h"
#include "platform/rtl/RtlTypes.h"
#include "platform/win/Gdi.h"

class TZNSkinEngine;
class TXMLTagParser;
class TFont;

// Colours as skin files write them: $00BBGGRR, or $FF000000 plus a system
// colour index.
using TSkinColor = int32_t;
constexpr TSkinColor SkinClNone = 0x1FFFFFFF;
constexpr TSkinColor SkinClDefault = 0x20000000;
constexpr TSkinColor SkinClBlack = 0x000000;
constexpr TSkinColor SkinClFuchsia = 0xFF00FF;
constexpr TSkinColor SkinClGray = 0x808080;
// The RGB value of a colour (system colours resolved); clNone gives black.
COLORREF SkinColorToRGB(TSkinColor Color);
// A colour name of the platform's table or an integer; raises EConvertError
// for anything else.
TSkinColor SkinStringToColor(const WideString& Text);
bool SkinIdentToColor(const WideString& Name, TSkinColor& Color);

// A loaded skin picture: a DIB section of 24 or 32 bits per pixel, selected
// into a memory DC of its own for blits.
class TSkinGraphic {
public:
  TSkinGraphic() = default;
  ~TSkinGraphic();
  TSkinGraphic(const TSkinGraphic&) = delete;
  TSkinGraphic& operator=(const TSkinGraphic&) = delete;

  // A new blank (zeroed) picture; false when the size is not drawable.
  bool SetSize(int32_t AWidth, int32_t AHeight, int32_t ABitsPerPixel);
  void Release();

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t BitsPerPixel() const { return FBits; }
  bool Empty() const { return FBitmap == nullptr; }
  HBITMAP Handle() const { return FBitmap; }
  HDC DC();
  // Row Y from the top (rows are stored top-down).
  uint8_t* ScanLine(int32_t Y) const;
  int32_t Stride() const { return FStride; }

  // The colour key of a masked picture (RenderToBitmap marks it).
  bool Transparent = false;
  TSkinColor TransparentColor = SkinClNone;

private:
  HBITMAP FBitmap = nullptr;
  HDC FDC = nullptr;
  HGDIOBJ FOldBitmap = nullptr;
  uint8_t* FPixels = nullptr;
  int32_t FWidth = 0, FHeight = 0, FBits = 0, FStride = 0;
};

// Largest skin picture side the reader accepts; bigger files are refused
// before their pixels are allocated.
constexpr int32_t MaxSkinGraphicSide = 16384;

// ---- records -------------------------------------------------------------------
struct TSkinMargins {
  int32_t Left = 0, Right = 0, Top = 0, Bottom = 0;
  bool Scale = false;
};

struct TSkinPosition {
  int32_t RelPos = 0;
  int32_t X = 0, Y = 0, X2 = 0, Y2 = 0, Width = 0, Height = 0;
  bool HasRelPos = false;
  bool Scale = false;
};

enum TSkinFontStyle : uint8_t { sfsBold = 1, sfsItalic = 2, sfsUnderline = 4, sfsStrikeOut = 8 };

struct TSkinFont {
  WideString Name;
  int32_t Size = 0;
  TSkinColor Color = SkinClNone;
  uint8_t Style = 0;
  uint8_t Charset = 0;
  bool HasStyle = false;
  bool Defined = false;
};

struct TSkinPen {
  TSkinColor Color = SkinClNone;
  int32_t Style = 0;
  int32_t Width = 1;
  bool HasStyle = false;
};

struct TSkinBrush {
  TSkinColor Color = SkinClNone;
  uint8_t Style = 0;
  bool HasStyle = false;
};

struct TSkinFrame {
  bool Left = true, Top = true, Right = true, Bottom = true;
};

struct TSkinShadow {
  int32_t X = 0, Y = 0, X2 = 0, Y2 = 0;
  bool Double = false;
  TSkinColor Color = 0, Color2 = 0;
  bool Defined = false;
};

// A control font as AssignSkinFont changes it.
struct TSkinFontTarget {
  WideString Name;
  int32_t Size = 0;
  TSkinColor Color = SkinClBlack;
  uint8_t Style = 0;
  uint8_t Charset = 0;
};

// ---- value grammars ------------------------------------------------------------
// Pixels per inch the "Scale" values are scaled by; 96 until set (the screen
// object sets it when it knows the display).
int32_t SkinPixelsPerInch();
void SetSkinPixelsPerInch(int32_t Value);
int32_t SkinScaleByDPI(int32_t Value);

int32_t SkinReadInt(const TXMLTag* Element, const WideString& Name, int32_t Default);
// A length or offset, held within +-32767 so sums of a few stay in range.
int32_t SkinReadCoord(const TXMLTag* Element, const WideString& Name, int32_t Default);
bool SkinReadBool(const TXMLTag* Element, const WideString& Name, bool Default);
// Default when the attribute is absent or empty; EConvertError for bad text.
TSkinColor SkinReadColor(const TXMLTag* Element, const WideString& Name, TSkinColor Default);
bool SkinHasAttribute(const TXMLTag* Element, const WideString& Name);

uint8_t StrToFillMode(const WideString& Text);
uint8_t StrToStateType(const WideString& Text);
bool StrToShadowStyle(const WideString& Text);
int32_t StrToPenStyle(const WideString& Text);
uint8_t StrToBrushStyle(const WideString& Text);
uint8_t StrToFontStyle(const WideString& Text);

bool ReadSkinMargins(TSkinMargins& Margins, const TXMLTag* Element, bool DefaultScale);
bool ReadSkinPosition(TSkinPosition& Position, const TXMLTag* Element);
bool ReadSkinFont(TSkinFont& Font, const TXMLTag* Element);
bool ReadSkinPen(TSkinPen& Pen, const TXMLTag* Element);
bool ReadSkinBrush(TSkinBrush& Brush, const TXMLTag* Element);
bool ReadSkinFrame(TSkinFrame& Frame, const TXMLTag* Element);
bool ReadSkinShadow(TSkinShadow& Shadow, const TXMLTag* Element);
void CopySkinFont(TSkinFont& Dest, const TSkinFont& Source);
void AssignSkinFont(const TSkinFont& Info, TSkinFontTarget& Font);
void AssignSkinFont(const TSkinFont& Info, TFont* Font);

// Window shape of a form's window part.
enum TSkinShapeType : uint8_t { sstRect = 0, sstRoundRect = 1, sstEllipse = 2, sstAuto = 3 };
struct TSkinWindowShape {
  TSkinShapeType ShapeType = sstRect;
  int32_t RoundWidth = 0, RoundHeight = 0;
  TSkinMargins Padding;
  bool KeepWindowSize = false;
  TSkinColor Color = SkinClNone;
};
void ReadSkinWindowShape(TSkinWindowShape& Shape, const TXMLTag* PartElement);

// The rectangle a position yields inside Bounds.
RECT CalcPositionRect(const TSkinPosition& Position, const RECT& Bounds);

// Anchors as bits: left 1, top 2, right 4, bottom 8.
enum TSkinAnchor : uint8_t { sakLeft = 1, sakTop = 2, sakRight = 4, sakBottom = 8 };
struct TSkinControlBounds {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  uint8_t Anchors = sakLeft | sakTop;
  bool SetBounds = false;
};
// What applying Position does to a control with the given bounds, inside a
// parent client area of ParentWidth x ParentHeight (HasParent false: none).
TSkinControlBounds CalcSkinControlBounds(const TSkinPosition& Position, const TSkinControlBounds& Control,
                                         bool HasParent, int32_t ParentWidth, int32_t ParentHeight);

// ---- reader --------------------------------------------------------------------
// The whole file as 8-bit text; empty when it does not exist.
AnsiString ReadTextFile(const WideString& FileName);
// Largest skin file read; a larger one counts as malformed.
constexpr int64_t MaxSkinFileSize = 16 * 1024 * 1024;

class TZNFileSkinReader : public TObject {
public:
  explicit TZNFileSkinReader(TZNSkinEngine* AEngine);
  ~TZNFileSkinReader() override;

  bool LoadFromFile(const WideString& Path);
  // Owned by the engine's cache; nullptr for no element or a bad picture.
  TSkinGraphic* LoadGraphic(const TXMLTag* GraphicElement);

private:
  TZNSkinEngine* FEngine;
  std::unique_ptr<TXMLTagParser> FParser;
  WideString FPath;
};

// Loads a picture file: "bmp" as 24 bits, anything else through the picture
// codecs (32 bits when it has alpha).  nullptr when it cannot be decoded;
// a bmp file that cannot be opened raises EFOpenError.
std::unique_ptr<TSkinGraphic> LoadSkinGraphicFile(const WideString& FileName, bool AsBmp);
