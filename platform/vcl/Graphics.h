// The graphics classes: colours, fonts, pens and brushes over GDI handles,
// the canvas over a device context, the abstract graphic, bitmaps as DIB
// sections, icons and the picture container with its file-format registry.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/rtl/Streams.h"
#include "platform/vcl/Components.h"
#include "platform/vcl/Types.h"
#include "platform/win/Gdi.h"

FOT_DECLARE_EXCEPTION(EInvalidGraphic, Exception);
FOT_DECLARE_EXCEPTION(EInvalidGraphicOperation, Exception);

// ---- colours ---------------------------------------------------------------------
// A TColor is an RGB value (red in the low byte), or a system colour index
// with the high byte 0xFF, or one of the two special values.
using TColor = int32_t;
constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000);
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;
constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                 clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                 clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF;
constexpr TColor SysColor(int Index) { return clSystemColor | Index; }
constexpr TColor clScrollBar = SysColor(COLOR_SCROLLBAR), clBackground = SysColor(COLOR_BACKGROUND),
                 clActiveCaption = SysColor(COLOR_ACTIVECAPTION), clMenu = SysColor(COLOR_MENU),
                 clWindow = SysColor(COLOR_WINDOW), clWindowFrame = SysColor(COLOR_WINDOWFRAME),
                 clMenuText = SysColor(COLOR_MENUTEXT), clWindowText = SysColor(COLOR_WINDOWTEXT),
                 clCaptionText = SysColor(COLOR_CAPTIONTEXT), clHighlight = SysColor(COLOR_HIGHLIGHT),
                 clHighlightText = SysColor(COLOR_HIGHLIGHTTEXT), clBtnFace = SysColor(COLOR_BTNFACE),
                 clBtnShadow = SysColor(COLOR_BTNSHADOW), clGrayText = SysColor(COLOR_GRAYTEXT),
                 clBtnText = SysColor(COLOR_BTNTEXT), clBtnHighlight = SysColor(COLOR_BTNHIGHLIGHT),
                 cl3DDkShadow = SysColor(COLOR_3DDKSHADOW), cl3DLight = SysColor(COLOR_3DLIGHT),
                 clInfoText = SysColor(COLOR_INFOTEXT), clInfoBk = SysColor(COLOR_INFOBK),
                 clHotLight = SysColor(COLOR_HOTLIGHT), clMenuHighlight = SysColor(COLOR_MENUHILIGHT),
                 clMenuBar = SysColor(COLOR_MENUBAR);
// System colours resolve to their current value; clNone and clDefault stay.
COLORREF ColorToRGB(TColor Color);

// ---- graphics objects ------------------------------------------------------------------
class TGraphicsObject : public TPersistent {
public:
  TNotifyEvent OnChange;
  // Someone else's notification (a canvas) beside OnChange.
  TNotifyEvent OwnerChange;

protected:
  virtual void Changed();
};

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using TFontStyles = unsigned;
enum TFontPitch { fpDefault, fpVariable, fpFixed };
enum TFontQuality { fqDefault, fqDraft, fqProof, fqNonAntialiased, fqAntialiased, fqClearType };

class TFont : public TGraphicsObject {
public:
  TFont();
  ~TFont() override;
  void Assign(TPersistent* Source) override;

  // Made on first use and again after a change; the one made before the
  // last change is kept and given back while the description is its own
  // again (a canvas that swaps between two fonts for every row it draws).
  HFONT Handle();
  // Takes the font's description over (the handle itself stays the caller's).
  void SetHandle(HFONT Value);

  const WideString& Name() const { return FName; }
  void SetName(const WideString& Value);
  // Points at PixelsPerInch; Height is in pixels, negative for the character
  // height.
  int Size() const;
  void SetSize(int Value);
  int Height() const { return FHeight; }
  void SetHeight(int Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles Value);
  BYTE Charset() const { return FCharset; }
  void SetCharset(BYTE Value);
  TFontPitch Pitch() const { return FPitch; }
  void SetPitch(TFontPitch Value);
  TFontQuality Quality() const { return FQuality; }
  void SetQuality(TFontQuality Value);
  int Orientation() const { return FOrientation; }
  void SetOrientation(int Value);
  int PixelsPerInch() const { return FPixelsPerInch; }
  void SetPixelsPerInch(int Value) { FPixelsPerInch = Value; }
  LOGFONTW LogFont() const;

protected:
  void Changed() override;

private:
  WideString FName;
  int FHeight;
  TColor FColor = clWindowText;
  TFontStyles FStyle = 0;
  BYTE FCharset = DEFAULT_CHARSET;
  TFontPitch FPitch = fpDefault;
  TFontQuality FQuality = fqDefault;
  int FOrientation = 0;
  int FPixelsPerInch;
  HFONT FHandle = nullptr;
  LOGFONTW FHandleFont{};
  HFONT FSpare = nullptr;
  LOGFONTW FSpareFont{};
};

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
enum TPenMode {
  pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMergePenNot, pmMaskPenNot, pmMergeNotPen, pmMaskNotPen,
  pmMerge, pmNotMerge, pmMask, pmNotMask, pmXor, pmNotXor
};

class TPen : public TGraphicsObject {
public:
  TPen() = default;
  ~TPen() override;
  void Assign(TPersistent* Source) override;
  HPEN Handle();
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  int Width() const { return FWidth; }
  void SetWidth(int Value);
  TPenStyle Style() const { return FStyle; }
  void SetStyle(TPenStyle Value);
  TPenMode Mode() const { return FMode; }
  void SetMode(TPenMode Value);
  // The binary raster operation of the mode (R2_*).
  int Rop2() const;

protected:
  void Changed() override;

private:
  TColor FColor = clBlack;
  int FWidth = 1;
  TPenStyle FStyle = psSolid;
  TPenMode FMode = pmCopy;
  HPEN FHandle = nullptr;
};

enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

class TBitmap;

class TBrush : public TGraphicsObject {
public:
  TBrush() = default;
  ~TBrush() override;
  void Assign(TPersistent* Source) override;
  HBRUSH Handle();
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TBrushStyle Style() const { return FStyle; }
  void SetStyle(TBrushStyle Value);
  // A pattern brush over a copy of the bitmap's pixels; nil clears it.
  TBitmap* Bitmap() const { return FBitmap.get(); }
  void SetBitmap(TBitmap* Value);

protected:
  void Changed() override;

private:
  TColor FColor = clWhite;
  TBrushStyle FStyle = bsSolid;
  std::unique_ptr<TBitmap> FBitmap;
  HBRUSH FHandle = nullptr;
};

// ---- canvas -----------------------------------------------------------------------------
enum TCanvasStateFlag : unsigned { csHandleValid = 1, csFontValid = 2, csPenValid = 4, csBrushValid = 8 };
enum TTextFormatFlag : unsigned {
  tfBottom = 1u << 0, tfCalcRect = 1u << 1, tfCenter = 1u << 2, tfEditControl = 1u << 3, tfEndEllipsis = 1u << 4,
  tfPathEllipsis = 1u << 5, tfExpandTabs = 1u << 6, tfExternalLeading = 1u << 7, tfLeft = 1u << 8,
  tfModifyString = 1u << 9, tfNoClip = 1u << 10, tfNoPrefix = 1u << 11, tfRight = 1u << 12,
  tfRtlReading = 1u << 13, tfSingleLine = 1u << 14, tfTop = 1u << 15, tfVerticalCenter = 1u << 16,
  tfWordBreak = 1u << 17, tfHidePrefix = 1u << 18, tfNoFullWidthCharBreak = 1u << 19, tfPrefixOnly = 1u << 20,
  tfWordEllipsis = 1u << 21,
};
using TTextFormat = unsigned;
struct TTextStyle {
  int Alignment = 0;  // 0 left, 1 right, 2 centre
  int Layout = 0;     // 0 top, 1 centre, 2 bottom
  bool SingleLine = true;
  bool Clipping = true;
  bool Opaque = false;
  bool WordBreak = false;
  bool ShowPrefix = false;
  bool EndEllipsis = false;
};

class TGraphic;

class TCanvas : public TPersistent {
public:
  TCanvas();
  ~TCanvas() override;

  // The device context, made by CreateHandle when none is set.  Setting one
  // does not take it over: the caller keeps and deletes it.
  HDC Handle();
  void SetHandle(HDC Value);
  bool HandleAllocated() const { return FHandle != nullptr; }

  TFont* Font() { return &FFont; }
  TPen* Pen() { return &FPen; }
  TBrush* Brush() { return &FBrush; }
  void SetFont(TFont* Value) { FFont.Assign(Value); }
  void SetPen(TPen* Value) { FPen.Assign(Value); }
  void SetBrush(TBrush* Value) { FBrush.Assign(Value); }
  DWORD CopyMode() const { return FCopyMode; }
  void SetCopyMode(DWORD Value) { FCopyMode = Value; }
  TPoint PenPos();
  void SetPenPos(const TPoint& Value) { MoveTo(Value.X, Value.Y); }
  TRect ClipRect();

  void MoveTo(int X, int Y);
  void LineTo(int X, int Y);
  void Polyline(const std::vector<TPoint>& Points);
  void Polygon(const std::vector<TPoint>& Points);
  void Rectangle(int X1, int Y1, int X2, int Y2);
  void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
  void RoundRect(int X1, int Y1, int X2, int Y2, int X3, int Y3);
  void Ellipse(int X1, int Y1, int X2, int Y2);
  void Ellipse(const TRect& R) { Ellipse(R.Left, R.Top, R.Right, R.Bottom); }
  void Arc(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4);
  void Pie(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4);
  void FillRect(const TRect& R);
  void FrameRect(const TRect& R);
  void DrawFocusRect(const TRect& R);

  TColor Pixels(int X, int Y);
  void SetPixels(int X, int Y, TColor Value);

  void TextOut(int X, int Y, const WideString& Text);
  void TextRect(const TRect& R, int X, int Y, const WideString& Text);
  // DrawText with the flags; tfCalcRect changes R.
  void TextRect(TRect& R, WideString& Text, TTextFormat Format);
  // DrawText with the system's DT_ flags and the canvas's font and brush;
  // with DT_CALCRECT, R becomes the text's extent.  Answers the height.
  int DrawText(TRect& R, const WideString& Text, UINT Flags);
  SIZE TextExtent(const WideString& Text);
  int TextWidth(const WideString& Text) { return TextExtent(Text).cx; }
  int TextHeight(const WideString& Text) { return TextExtent(Text).cy; }
  int TextFlags() const { return FTextFlags; }
  void SetTextFlags(int Value) { FTextFlags = Value; }

  void Draw(int X, int Y, TGraphic* Graphic);
  // Opacity 255 is a plain Draw.
  void Draw(int X, int Y, TGraphic* Graphic, BYTE Opacity);
  void StretchDraw(const TRect& R, TGraphic* Graphic);
  void CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source);
  void BrushCopy(const TRect& Dest, TBitmap* Bitmap, const TRect& Source, TColor Color);

  // Drawing from several threads: one at a time.
  void Lock();
  bool TryLock();
  void Unlock();
  int LockCount() const { return FLockCount; }

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

protected:
  virtual void CreateHandle() {}
  virtual void Changing();
  virtual void Changed();
  // Selects what the next call needs into the DC; raises EInvalidOperation
  // "Canvas does not allow drawing" without a DC.
  void RequiredState(unsigned State);
  // Puts the stock objects back into the DC (before it goes or the objects
  // change).
  void DeselectHandles();
  unsigned FState = 0;

private:
  void ObjectChanged(unsigned Flag);
  HDC FHandle = nullptr;
  TFont FFont;
  TPen FPen;
  TBrush FBrush;
  DWORD FCopyMode = SRCCOPY;
  int FTextFlags = 0;
  std::recursive_mutex FLock;
  int FLockCount = 0;
};

// ---- graphic class references ---------------------------------------------------------------
// What the platform does with class references: a name, a parent for
// InheritsFrom, and a constructor for the picture container.
struct TGraphicClassRef {
  const char16_t* Name;
  const TGraphicClassRef* Parent;
  TGraphic* (*Create)();
  bool InheritsFrom(const TGraphicClassRef* Other) const;
};
using TGraphicClass = const TGraphicClassRef*;

// Declares the class reference of a graphic class; define it with
// FOT_GRAPHIC_CLASS_DEFINE in the source.
#define FOT_GRAPHIC_CLASS(Cls)                             \
public:                                                    \
  static const TGraphicClassRef ClassRef;                  \
  TGraphicClass ClassType() const override { return &ClassRef; }
#define FOT_GRAPHIC_CLASS_DEFINE(Cls, ParentCls) \
  const TGraphicClassRef Cls::ClassRef = {u"" #Cls, &ParentCls::ClassRef, []() -> TGraphic* { return new Cls(); }}

// ---- graphics ----------------------------------------------------------------------------------
class TGraphic : public TPersistent {
public:
  static const TGraphicClassRef ClassRef;
  virtual TGraphicClass ClassType() const { return &ClassRef; }
  bool InheritsFrom(TGraphicClass C) const { return ClassType()->InheritsFrom(C); }

  TGraphic() = default;
  virtual void LoadFromFile(const WideString& FileName);
  virtual void SaveToFile(const WideString& FileName);
  virtual void LoadFromStream(TStream* Stream) = 0;
  virtual void SaveToStream(TStream* Stream) = 0;
  virtual void LoadFromClipboardFormat(WORD, HANDLE, HANDLE) {}
  virtual void SaveToClipboardFormat(WORD&, HANDLE&, HANDLE&) {}
  // Same class and the same saved bytes.
  virtual bool Equals(TGraphic* Graphic);

  bool Empty() { return GetEmpty(); }
  int Width() { return GetWidth(); }
  int Height() { return GetHeight(); }
  void SetWidth(int Value) { DoSetWidth(Value); }
  void SetHeight(int Value) { DoSetHeight(Value); }
  virtual void SetSize(int AWidth, int AHeight);
  bool Transparent() { return GetTransparent(); }
  void SetTransparent(bool Value) { DoSetTransparent(Value); }
  bool Modified() const { return FModified; }
  void SetModified(bool Value);

  TNotifyEvent OnChange;
  // The picture container's notification, beside OnChange.
  TNotifyEvent OwnerChange;

  // Draws into Rect of Canvas (the canvas calls it).
  virtual void Draw(TCanvas* ACanvas, const TRect& Rect) = 0;
  virtual void DrawTransparent(TCanvas* ACanvas, const TRect& Rect, BYTE Opacity);

protected:
  virtual void Changed(TObject* Sender);
  virtual bool GetEmpty() = 0;
  virtual int GetWidth() = 0;
  virtual int GetHeight() = 0;
  virtual void DoSetWidth(int Value) = 0;
  virtual void DoSetHeight(int Value) = 0;
  virtual bool GetTransparent() { return FTransparent; }
  virtual void DoSetTransparent(bool Value);

private:
  bool FTransparent = false;
  bool FModified = false;
};

// ---- bitmaps -------------------------------------------------------------------------------------
enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };
enum TBitmapHandleType { bmDIB, bmDDB };
enum TTransparentMode { tmAuto, tmFixed };
enum TAlphaFormat { afIgnored, afDefined, afPremultiplied };

class TBitmap : public TGraphic {
  FOT_GRAPHIC_CLASS(TBitmap)
public:
  TBitmap();
  TBitmap(int AWidth, int AHeight);
  ~TBitmap() override;
  void Assign(TPersistent* Source) override;

  // The handle of the picture (made on demand; nil for an empty bitmap).
  HBITMAP Handle();
  // Takes the handle over.
  void SetHandle(HBITMAP Value);
  // Gives the handle away: the bitmap becomes empty.
  HBITMAP ReleaseHandle();
  TBitmapHandleType HandleType() const { return FHandleType; }
  void SetHandleType(TBitmapHandleType Value);
  // A monochrome mask: 1 where the pixel has TransparentColor.
  HBITMAP MaskHandle();
  // Takes Value over as the mask (an icon's AND mask, for one): drawing
  // keeps it; a new handle, size or format drops it.
  void SetMaskHandle(HBITMAP Value);
  void Mask(TColor TransparentColor);
  bool Monochrome() const { return FPixelFormat == pf1bit; }
  void SetMonochrome(bool Value);
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  // pf24bit and pf32bit are DIB sections with scan lines; pf1bit is a
  // monochrome bitmap and pfDevice a 32-bit device bitmap, both without scan
  // lines; pf4bit to pf16bit and pfCustom are kept as 24-bit DIB sections
  // whose scan lines are 24-bit.
  void SetPixelFormat(TPixelFormat Value);
  TAlphaFormat AlphaFormat() const { return FAlphaFormat; }
  void SetAlphaFormat(TAlphaFormat Value);
  // Row Row of the pixels, top row 0 (DIB sections only).
  void* ScanLine(int Row);
  TCanvas* Canvas();
  bool HandleAllocated() const { return FHandle != nullptr; }
  void FreeImage() {}
  void Dormant() {}

  TColor TransparentColor();
  void SetTransparentColor(TColor Value);
  TTransparentMode TransparentMode() const { return FTransparentMode; }
  void SetTransparentMode(TTransparentMode Value);

  void SetSize(int AWidth, int AHeight) override;
  // BMP files: 1, 4, 8, 24 and 32 bits, uncompressed or bit fields; other
  // content raises EInvalidGraphic "Bitmap image is not valid".
  void LoadFromStream(TStream* Stream) override;
  void SaveToStream(TStream* Stream) override;
  // CF_BITMAP and CF_DIB are copied in (other formats raise EInvalidGraphic
  // "Unsupported clipboard format"); a copy goes out as CF_BITMAP.
  void LoadFromClipboardFormat(WORD Format, HANDLE Data, HANDLE Palette) override;
  void SaveToClipboardFormat(WORD& Format, HANDLE& Data, HANDLE& Palette) override;
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;
  void DrawTransparent(TCanvas* ACanvas, const TRect& Rect, BYTE Opacity) override;

  // For the canvas: the bitmap's own handle is about to change.
  void HandleChanging();

protected:
  void Changed(TObject* Sender) override;
  bool GetEmpty() override { return FWidth == 0 || FHeight == 0; }
  int GetWidth() override { return FWidth; }
  int GetHeight() override { return FHeight; }
  void DoSetWidth(int Value) override { SetSize(Value, FHeight); }
  void DoSetHeight(int Value) override { SetSize(FWidth, Value); }

private:
  friend class TBitmapCanvas;
  // Takes a DIB section made from outside data as the picture.
  void TakeDIB(HBITMAP B, TPixelFormat F);
  // A new handle of the format and size, the old pixels copied over.
  void Recreate(TPixelFormat Format, TBitmapHandleType Type, int AWidth, int AHeight, bool Copy);
  void FreeMask();
  HBITMAP FHandle = nullptr;
  HBITMAP FMaskHandle = nullptr;
  bool FMaskGiven = false;
  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = pfDevice;
  TBitmapHandleType FHandleType = bmDIB;
  TAlphaFormat FAlphaFormat = afIgnored;
  TColor FTransparentColor = clDefault;
  TTransparentMode FTransparentMode = tmAuto;
  std::unique_ptr<TCanvas> FCanvas;
};

// ---- icons ------------------------------------------------------------------------------------------
class TIcon : public TGraphic {
  FOT_GRAPHIC_CLASS(TIcon)
public:
  TIcon() = default;
  ~TIcon() override;
  void Assign(TPersistent* Source) override;
  HICON Handle() const { return FHandle; }
  // Takes the icon over.
  void SetHandle(HICON Value);
  HICON ReleaseHandle();
  // ICO files with 32-bit, 24-bit and 8-bit or fewer bit pictures in BMP
  // form; the largest picture with the most colours is taken.  Other content
  // raises EInvalidGraphic "Icon image is not valid".
  void LoadFromStream(TStream* Stream) override;
  // One 32-bit picture with its mask.
  void SaveToStream(TStream* Stream) override;
  void Draw(TCanvas* ACanvas, const TRect& Rect) override;

protected:
  bool GetEmpty() override { return FHandle == nullptr; }
  int GetWidth() override { return FWidth; }
  int GetHeight() override { return FHeight; }
  void DoSetWidth(int Value) override;
  void DoSetHeight(int Value) override;
  bool GetTransparent() override { return true; }

private:
  HICON FHandle = nullptr;
  int FWidth = 0;
  int FHeight = 0;
};

// ---- picture container -------------------------------------------------------------------------------
class TPicture : public TPersistent {
public:
  TPicture() = default;
  ~TPicture() override;
  void Assign(TPersistent* Source) override;

  TGraphic* Graphic() const { return FGraphic.get(); }
  // A copy of Value (a new graphic of its class, assigned from it); nil clears.
  void SetGraphic(TGraphic* Value);
  // The graphic as a bitmap: a graphic of another class is replaced by an
  // empty bitmap, as the platform does.
  TBitmap* Bitmap();
  TIcon* Icon();
  int Width() const { return FGraphic ? FGraphic->Width() : 0; }
  int Height() const { return FGraphic ? FGraphic->Height() : 0; }

  // The class by the file's extension; EInvalidGraphic "Unknown picture
  // file extension (.%s)" for an extension nobody registered.
  void LoadFromFile(const WideString& FileName);
  void SaveToFile(const WideString& FileName);
  // Bitmaps and icons by their first bytes, other formats through the
  // registered class whose description matches the stream's signature.
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream);

  // The file-format registry, by extension (without the dot, any case).
  static void RegisterFileFormat(const WideString& Extension, const WideString& Description, TGraphicClass Class);
  // Drops every extension of the class and of the classes derived from it.
  static void UnregisterGraphicClass(TGraphicClass Class);
  static TGraphicClass FindGraphicClass(const WideString& Extension);
  // "All (*.jpg;*.png)|*.jpg;*.png|JPEG Image File (*.jpg)|*.jpg|...", the
  // formats of Class and its descendants.
  static WideString GraphicFilter(TGraphicClass Class);

  TNotifyEvent OnChange;

protected:
  virtual void Changed(TObject* Sender);

private:
  void Replace(std::unique_ptr<TGraphic> G);
  std::unique_ptr<TGraphic> FGraphic;
};

// Bits of a BMP file or a DIB in memory into a new 32- or 24-bit DIB section
// (1 to 8 bits expand to 24); nil for content that is not a valid bitmap.
// Sizes are bounded before anything is allocated.
HBITMAP LoadBitmapFromBMPBytes(const uint8_t* Data, size_t Size, TPixelFormat* Format);

// The size a picture of W by H takes in a box of BoxW by BoxH: its own size,
// the box's with Stretch, and with Proportional the largest size of the
// picture's aspect that fits (a larger picture shrinks even without Stretch).
SIZE FitPictureSize(int W, int H, int BoxW, int BoxH, bool Stretch, bool Proportional);

// The metrics of the font on a device of the screen's kind.
TEXTMETRICW ScreenTextMetrics(TFont* Font);
