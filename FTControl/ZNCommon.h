// Drawing helpers the skinned windows and controls share: picture and
// button layouts, the nine-grid blit, outlines of skin pictures, plain faces
// in the themed and the classic look, borders, grey and embossed glyphs,
// skin pictures, small text helpers, and the keyboard hook that keeps the
// task-switching keys from the system.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "FTControl/ZNSkinReader.h"
#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"
#include "platform/win/User.h"

class TSkinItemPart;
class TSkinItemState;

enum TZNButtonLayout { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };

// Style with the parent's background showing where a transparent control
// paints nothing, or with the control opaque.
inline TControlStyle TransparentStyle(TControlStyle Style, bool Transparent) {
  return Transparent ? (Style & ~csOpaque) | csParentBackground : (Style | csOpaque) & ~csParentBackground;
}

inline int IntMin(int A, int B) { return A < B ? A : B; }
inline int IntMax(int A, int B) { return A > B ? A : B; }

TRect CalcImageRect(const TRect& Bounds, int ImageWidth, int ImageHeight, bool Stretch, bool Proportional);

struct TGlyphTextPlaces {
  int GlyphLeft = 0, GlyphTop = 0, TextLeft = 0, TextTop = 0;
};
TGlyphTextPlaces CalcGlyphTextLayout(TZNButtonLayout Layout, TAlignment Alignment, TVerticalAlignment VAlignment,
                                     int W, int H, int GlyphW, int GlyphH, int TextW, int TextH, int DownOffset,
                                     int Margin, int Spacing);
// Glyph: a strip of NumGlyphs pictures side by side (nil: none).
void CalcSpeedButtonLayout(TCanvas* Canvas, const TRect& Client, const TPoint& Offset, TZNButtonLayout Layout,
                           int Spacing, int Margin, TBitmap* Glyph, int NumGlyphs, const WideString& Caption,
                           TRect& TextBounds, TPoint& GlyphPos);

int ScaleByDPI(int Value);
void ScaleValueByDPI(int& Value);
bool ClientRectToWindow(HWND Wnd, RECT& R);
void ScreenToWindowPoint(HWND Wnd, POINT& P);
void GetIconSize(HICON Icon, int& Width, int& Height);

// Tells every control of Button's parent that Button went down in the group
// (CM_BUTTONPRESSED): the group's other buttons come up.  Group 0 is none.
void AnnounceButtonDown(TControl* Button, int GroupIndex);

// ShowWindow with the minimize and maximize animation off for the call.
void ShowWindowNoAnimate(HWND Wnd, int Cmd);
bool RedrawRectDifference(HWND Wnd, const RECT& Outer, const RECT& Inner, UINT Flags);
HDC GetNonClientDC(HWND Wnd, HRGN UpdateRgn);
// What the parent of Wnd shows under it, into DC (Wnd's coordinates).
void DrawParentBackground(HWND Wnd, HDC DC);
bool CopyScreenRect(HDC DC, const RECT& ScreenRect);
// Swallows the Windows keys, Ctrl+Esc, Alt+Tab and Alt+Esc while installed.
bool DisableTaskKeys(bool Disable);

// The rows of a 24- or 32-bit picture for the pixel helpers: the component
// classes' bitmaps and the skin engine's pictures both give them.
struct TPixelRows {
  uint8_t* First = nullptr;  // the top row
  ptrdiff_t Stride = 0;      // bytes from a row to the one below it
  int Width = 0, Height = 0, BytesPerPixel = 0;
  uint8_t* Row(int Y) const { return First + Y * Stride; }
};
TPixelRows PixelRowsOf(TBitmap* Bitmap);
TPixelRows PixelRowsOf(TSkinGraphic& Bitmap);

// 24-bit for other formats; KeepColor (clNone: none) stays.
void GrayscaleBitmap(TBitmap* Bitmap, TColor KeepColor);
// Grey in place; with Keep, the pixels of KeepColor stay.
void GrayscalePixels(const TPixelRows& Pixels, bool Keep, COLORREF KeepColor);
// A new bitmap; the caller frees it.
TBitmap* CreateDisabledGlyph(TBitmap* Glyph, TColor MaskBrush, TColor Face, TColor Highlight, TColor Shadow,
                             bool WithHighlight);
void DrawFrameBorder(TCanvas* Canvas, const TRect& R, TColor TopLeftColor, TColor BottomRightColor, int Width);
void DrawBorder(HDC DC, const RECT& R, TColor InnerColor, TColor OuterColor, bool Sunken);
void DrawWindowBorder(HWND Wnd, HRGN UpdateRgn, TColor InnerColor, TColor OuterColor, bool Sunken);
// What Control's parent shows under it, into DC (Control's coordinates): the
// parent erases and paints itself there.  The clip stays limited to Control.
void DrawParentBackground(TControl* Control, HDC DC);
// The one-pixel border of a skinned list or memo in BorderColor over its
// client edge: after Inherited's non-client painting, and into WM_PRINT's
// context (printed with double buffering off).  True when the message was
// one of the two.
bool HandleSkinnedBorder(TWinControl* Control, TMessage& Message, bool SingleBorder, TColor BorderColor,
                         const std::function<void(TMessage&)>& Inherited);
// Prints every windowed child of Container into the context of the WM_PRINT
// message Msg (visible ones only under PRF_CHECKVISIBLE).
void PrintChildControls(TWinControl* Container, const TMessage& Msg);
// Enables or disables Parent's whole tree; a control in Except keeps its
// state, and so does its subtree.
void EnableChildControls(TWinControl* Parent, bool Enabled, const std::vector<TControl*>& Except = {});
// The first index of the screen's cursor table still holding the default
// cursor: below the platform's own cursors (crSizeAll) down to -32768, then
// 1 up to 32767; 1 when none is free.
TCursor FindFreeCursorIndex();
// Stores Cursor at a free index of the screen's cursor table.
TCursor RegisterCursor(HCURSOR Cursor);
// A dashed outline of Control while it is designed; nothing at run time.
void DrawDesignFrame(TControl* Control, TCanvas* Canvas);
// Wnd may be null (a control without a window); its parent's background goes
// under a transparent face.
void DrawCheckBoxFace(HWND Wnd, HDC DC, const RECT& R, bool Enabled, bool Hot, bool Pressed, bool Checked,
                      bool Transparent);
void DrawPushButtonFace(HWND Wnd, HDC DC, const RECT& R, bool Enabled, bool Hot, bool Pressed, bool Default,
                        bool ParentBackground);
// The same for a control: without a window, or on a double-buffered parent,
// the parent erases under it; else the theme draws the parent's background.
void DrawCheckBoxFace(TControl* Control, HDC DC, const RECT& R, bool Enabled, bool Hot, bool Pressed, bool Checked,
                      bool Transparent);
void DrawPushButtonFace(TControl* Control, HDC DC, const RECT& R, bool Enabled, bool Hot, bool Pressed, bool Default,
                        bool ParentBackground);
// A progress bar in R: the share (Position - Min) / (Max - Min) filled and,
// with ShowPercent, the percentage centred over the bar.  Drawn from the
// two skin states, or as a plain blue bar on white when either is nil.  A
// Position outside Min..Max fills nothing or everything but keeps its own
// percentage; a range of 0 or less draws an empty bar with "0%".
void DrawProgressBar(TCanvas* Canvas, const TRect& R, TSkinItemState* Background, TSkinItemState* Fill,
                     int Position, int Min, int Max, bool ShowPercent);
// The bar's text: "%d%%" of (Position - Min) / (Max - Min), rounded to the
// nearest; "0%" for a range of 0 or less.
WideString ProgressPercentText(int Position, int Min, int Max);
// The same with states 0 (background) and 1 (fill) of Part (nil: plain).
void DrawSkinProgress(TCanvas* Canvas, const TRect& R, TSkinItemPart* Part, int Position, int Min, int Max,
                      bool ShowPercent);
void DrawVerticalGradient(TCanvas* Canvas, TColor FromColor, TColor ToColor, int Left, int Top, int Right,
                          int Bottom);
void ClearRectAlpha(TBitmap* Bitmap, const TRect& R);

// Nine-grid blits already made, per size: a skin state draws the same
// cells (list rows, buttons, bars) at a few sizes over and over, and each
// draw would stretch up to nine pieces again.  An entry holds the finished
// pieces as one picture, with the colour key where the destination stays;
// blits whose result depends on the destination (alpha, masked shrinking)
// are remembered as not cacheable and drawn piece by piece.
class TSkinBlitCache {
public:
  TSkinBlitCache();
  ~TSkinBlitCache();
  TSkinBlitCache(const TSkinBlitCache&) = delete;
  TSkinBlitCache& operator=(const TSkinBlitCache&) = delete;
  void Clear();

  struct TEntry;
  std::mutex Lock;
  std::vector<std::unique_ptr<TEntry>> Entries;
  uint64_t Clock = 0;
};

// Piece codes: 0 all, 1 border, 2 centre, 3 left, 4 centre column, 5 right,
// 6 top, 7 middle row, 8 bottom.  Modes: 0 copy, 1 colour key, 2 alpha.
// Cache (optional) keeps the finished pieces of modes 0 and 1 per size; the
// caller keeps it only while SrcDC's picture stays as it is.
bool SkinStretchBlt(HDC DestDC, const RECT& DestRect, HDC SrcDC, const RECT& SourceRect,
                    const TSkinMargins& SourceMargins, const TSkinMargins& DestMargins, uint8_t Mode,
                    COLORREF TransparentColor, uint8_t Piece, const RECT* Clip, TSkinBlitCache* Cache = nullptr);
std::vector<POINT> TraceOutline(TBitmap* Bitmap, const RECT& SourceRect, TColor TransparentColor);
// The same over pixel rows: ByAlpha (32-bit) takes an alpha of 0 as
// transparent, else the Key colour is.
std::vector<POINT> TraceOutline(const TPixelRows& Pixels, const RECT& SourceRect, bool ByAlpha, COLORREF Key);
bool ScaleOutline(std::vector<POINT>& Points, const RECT& SourceRect, const TSkinMargins& Margins, int Width,
                  int Height);

// Nil on failure.
TGraphic* LoadSkinPicture(const WideString& FileName);
TBitmap* LoadSkinBitmap(const WideString& FileName);

void ParseNameAndId(const WideString& Text, WideString& Name, int& Id);
WideString FormatNameAndId(const WideString& Name, int Id);
WideString TrimTrailingZeros(const WideString& Text);
WideString FileAttrLetters(uint8_t Attr);
// Frees every entry's object, last first; the entries keep their (now
// dangling) pointers, so callers clear the list next.
template <class S>
void FreeStringListObjects(TStringsT<S>* List) {
  for (int I = List->Count() - 1; I >= 0; --I) {
    try {
      delete List->Objects(I);
    } catch (...) {
    }
  }
}
