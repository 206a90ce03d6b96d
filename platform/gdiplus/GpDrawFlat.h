// Drawing on a graphics in the GDI+ flat interface: brushes, filling and
// stroking paths and shapes, the world transform and its state stack,
// clipping, fonts and text.  Values of enums are the published ones.
#pragma once

#include "platform/gdiplus/GdiPlusFlat.h"
#include "platform/gdiplus/GpGeometry.h"

enum GpBrushType : int32_t {
  BrushTypeSolidColor = 0,
  BrushTypeHatchFill = 1,
  BrushTypeTextureFill = 2,
  BrushTypePathGradient = 3,
  BrushTypeLinearGradient = 4,
};
// Says what lies outside the brush's base cell. With a cell 100 wide starting at 0, x = 130 reads
// position 30 under Tile and the mirrored position 70 under TileFlipX; Clamp does not repeat the
// cell. The first four values work as two flip bits (X = 1, Y = 2, both = 3), but Clamp is a
// separate value and must not be combined with them.
enum GpWrapMode : int32_t {
  WrapModeTile = 0,
  WrapModeTileFlipX = 1,
  WrapModeTileFlipY = 2,
  WrapModeTileFlipXY = 3,
  WrapModeClamp = 4,
};
// Names four fixed directions across a rectangle: left to right, top to bottom, top left to bottom
// right, and top right to bottom left. GdipCreateLineBrushFromRectWithAngle takes a free angle
// instead.
enum LinearGradientMode : int32_t {
  LinearGradientModeHorizontal = 0,
  LinearGradientModeVertical = 1,
  LinearGradientModeForwardDiagonal = 2,
  LinearGradientModeBackwardDiagonal = 3,
};
// The underlying type has to stay signed because Invalid is -1.
enum CompositingQuality : int32_t {
  CompositingQualityInvalid = -1,
  CompositingQualityDefault = 0,
  CompositingQualityHighSpeed = 1,
  CompositingQualityHighQuality = 2,
  CompositingQualityGammaCorrected = 3,
  CompositingQualityAssumeLinear = 4,
};
enum TextRenderingHint : int32_t {
  TextRenderingHintSystemDefault = 0,
  TextRenderingHintSingleBitPerPixelGridFit = 1,
  TextRenderingHintSingleBitPerPixel = 2,
  TextRenderingHintAntiAliasGridFit = 3,
  TextRenderingHintAntiAlias = 4,
  TextRenderingHintClearTypeGridFit = 5,
};
// How a new region joins the current clip. With a clip spanning x 0 to 100 and a new one spanning
// 40 to 60, Replace and Intersect both leave 40 to 60, while Exclude leaves 0 to 40 and 60 to 100.
// Complement is Exclude the other way round: the new region minus the current one, here nothing.
enum CombineMode : int32_t {
  CombineModeReplace = 0,
  CombineModeIntersect = 1,
  CombineModeUnion = 2,
  CombineModeXor = 3,
  CombineModeExclude = 4,
  CombineModeComplement = 5,
};
// Bits to be combined: BoldItalic is Bold | Italic = 3. Bold | Underline = 5 has no enumerator,
// which is why the font functions take the style as int32_t rather than as this type.
enum FontStyle : int32_t {
  FontStyleRegular = 0,
  FontStyleBold = 1,
  FontStyleItalic = 2,
  FontStyleBoldItalic = 3,
  FontStyleUnderline = 4,
  FontStyleStrikeout = 8,
};
// Near and Far follow the reading direction, not fixed sides: Near is the left edge for
// left-to-right text and the right edge for right-to-left text.
enum StringAlignment : int32_t { StringAlignmentNear = 0, StringAlignmentCenter = 1, StringAlignmentFar = 2 };
// Separate bits, joined with | and passed as a plain int32_t: NoWrap | NoClip is 0x5000.
// GdipSetStringFormatFlags takes the whole set, so to add one flag read the current value first
// and OR the new bit in.
enum : int32_t {
  StringFormatFlagsDirectionRightToLeft = 0x0001,
  StringFormatFlagsDirectionVertical = 0x0002,
  StringFormatFlagsNoFitBlackBox = 0x0004,
  StringFormatFlagsDisplayFormatControl = 0x0020,
  StringFormatFlagsNoFontFallback = 0x0400,
  StringFormatFlagsMeasureTrailingSpaces = 0x0800,
  StringFormatFlagsNoWrap = 0x1000,
  StringFormatFlagsLineLimit = 0x2000,
  StringFormatFlagsNoClip = 0x4000,
};
using LANGID = uint16_t;
using GraphicsState = uint32_t;

using GpLineBrush = GpBrush;
using GpTexture = GpBrush;
// Only declared here, so code including this header can hold pointers to these types but cannot
// create, copy or inspect the objects itself. Their lifetimes run through the create, clone and
// delete calls below.
struct GpFontFamily;
struct GpFont;
struct GpStringFormat;
struct GpFontCollection;

extern "C" {

// ---- brushes ---------------------------------------------------------------------
GpStatus GdipGetBrushType(GpBrush* brush, GpBrushType* type);
// The colours run along the line from point1 to point2 and stay constant across it. From (0, 0) to
// (100, 0), x = 25 gets three parts color1 to one part color2, whatever y is, until a blend
// changes the ramp.
GpStatus GdipCreateLineBrush(const GpPointF* point1, const GpPointF* point2, ARGB color1, ARGB color2,
                             GpWrapMode wrapMode, GpLineBrush** lineGradient);
GpStatus GdipCreateLineBrushI(const GpPoint* point1, const GpPoint* point2, ARGB color1, ARGB color2,
                              GpWrapMode wrapMode, GpLineBrush** lineGradient);
GpStatus GdipCreateLineBrushFromRect(const GpRectF* rect, ARGB color1, ARGB color2, LinearGradientMode mode,
                                     GpWrapMode wrapMode, GpLineBrush** lineGradient);
// The angle is in degrees, clockwise from the x axis. isAngleScalable tells whether the
// rectangle's proportions affect that angle, which matters only when width and height differ.
GpStatus GdipCreateLineBrushFromRectWithAngle(const GpRectF* rect, ARGB color1, ARGB color2, REAL angle,
                                              BOOL isAngleScalable, GpWrapMode wrapMode,
                                              GpLineBrush** lineGradient);
GpStatus GdipSetLineColors(GpLineBrush* brush, ARGB color1, ARGB color2);
// Writes two values, so colors must point to an array of at least two ARGB, although the setter
// takes them as separate arguments.
GpStatus GdipGetLineColors(GpLineBrush* brush, ARGB* colors);
GpStatus GdipGetLineRect(GpLineBrush* brush, GpRectF* rect);
GpStatus GdipSetLineWrapMode(GpLineBrush* brush, GpWrapMode wrapMode);
GpStatus GdipGetLineWrapMode(GpLineBrush* brush, GpWrapMode* wrapMode);
// Factors blend from the first colour (0) to the second (1) at positions
// running from 0 to 1.
GpStatus GdipSetLineBlend(GpLineBrush* brush, const REAL* blend, const REAL* positions, int32_t count);
GpStatus GdipGetLineBlendCount(GpLineBrush* brush, int32_t* count);
// Gives each position its own colour instead of a factor between the two end colours, so more than
// two can appear: red, white and blue at 0, 0.5 and 1 put pure white in the middle. blend and
// positions both need count entries.
GpStatus GdipSetLinePresetBlend(GpLineBrush* brush, const ARGB* blend, const REAL* positions, int32_t count);
GpStatus GdipGetLinePresetBlendCount(GpLineBrush* brush, int32_t* count);
GpStatus GdipSetLineTransform(GpLineBrush* brush, const GpMatrix* matrix);
GpStatus GdipGetLineTransform(GpLineBrush* brush, GpMatrix* matrix);
GpStatus GdipResetLineTransform(GpLineBrush* brush);

GpStatus GdipCreateTexture(GpImage* image, GpWrapMode wrapMode, GpTexture** texture);
// The rectangle picks the part of the image that becomes the repeating cell; GdipCreateTexture
// uses the whole image.
GpStatus GdipCreateTexture2(GpImage* image, GpWrapMode wrapMode, REAL x, REAL y, REAL width, REAL height,
                            GpTexture** texture);
GpStatus GdipCreateTexture2I(GpImage* image, GpWrapMode wrapMode, int32_t x, int32_t y, int32_t width,
                             int32_t height, GpTexture** texture);
GpStatus GdipSetTextureWrapMode(GpTexture* brush, GpWrapMode wrapMode);
GpStatus GdipGetTextureWrapMode(GpTexture* brush, GpWrapMode* wrapMode);
GpStatus GdipSetTextureTransform(GpTexture* brush, const GpMatrix* matrix);
GpStatus GdipGetTextureTransform(GpTexture* brush, GpMatrix* matrix);
GpStatus GdipResetTextureTransform(GpTexture* brush);
// Moves the pattern within the brush, not the shape being filled. As with the world transform,
// order decides whether the step acts before or after the existing brush transform.
GpStatus GdipTranslateTextureTransform(GpTexture* brush, REAL dx, REAL dy, MatrixOrder order);
GpStatus GdipScaleTextureTransform(GpTexture* brush, REAL sx, REAL sy, MatrixOrder order);
GpStatus GdipRotateTextureTransform(GpTexture* brush, REAL angle, MatrixOrder order);

// ---- drawing modes -----------------------------------------------------------------
GpStatus GdipGetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode* mode);
GpStatus GdipSetCompositingQuality(GpGraphics* graphics, CompositingQuality quality);
GpStatus GdipGetCompositingQuality(GpGraphics* graphics, CompositingQuality* quality);
GpStatus GdipSetTextRenderingHint(GpGraphics* graphics, TextRenderingHint mode);
GpStatus GdipGetTextRenderingHint(GpGraphics* graphics, TextRenderingHint* mode);

// ---- filling and stroking ---------------------------------------------------------------
GpStatus GdipFillPath(GpGraphics* graphics, GpBrush* brush, GpPath* path);
GpStatus GdipDrawPath(GpGraphics* graphics, GpPen* pen, GpPath* path);
GpStatus GdipFillRectangles(GpGraphics* graphics, GpBrush* brush, const GpRectF* rects, int32_t count);
GpStatus GdipFillRectanglesI(GpGraphics* graphics, GpBrush* brush, const GpRect* rects, int32_t count);
// The ellipse is given by its bounding box, not its centre: x = 10 with width = 40 puts the centre
// at 30 with a horizontal radius of 20.
GpStatus GdipFillEllipse(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipFillEllipseI(GpGraphics* graphics, GpBrush* brush, int32_t x, int32_t y, int32_t width,
                          int32_t height);
// fillMode matters once the outline crosses itself. A five-pointed star drawn in one stroke keeps
// an empty centre under FillModeAlternate and is filled solid under FillModeWinding.
GpStatus GdipFillPolygon(GpGraphics* graphics, GpBrush* brush, const GpPointF* points, int32_t count,
                         GpFillMode fillMode);
GpStatus GdipFillPolygonI(GpGraphics* graphics, GpBrush* brush, const GpPoint* points, int32_t count,
                          GpFillMode fillMode);
// Has no fill mode argument; in GDI+ this form fills with the alternate rule.
GpStatus GdipFillPolygon2(GpGraphics* graphics, GpBrush* brush, const GpPointF* points, int32_t count);
GpStatus GdipDrawLine(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2);
GpStatus GdipDrawLineI(GpGraphics* graphics, GpPen* pen, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
GpStatus GdipDrawLines(GpGraphics* graphics, GpPen* pen, const GpPointF* points, int32_t count);
GpStatus GdipDrawLinesI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, int32_t count);
// A centred pen straddles the outline, so the painted area is larger than the rectangle: a pen 4
// wide on edges at x = 10 and x = 30 covers 8 to 32.
GpStatus GdipDrawRectangle(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipDrawRectangleI(GpGraphics* graphics, GpPen* pen, int32_t x, int32_t y, int32_t width,
                            int32_t height);
GpStatus GdipDrawEllipse(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height);
GpStatus GdipDrawEllipseI(GpGraphics* graphics, GpPen* pen, int32_t x, int32_t y, int32_t width, int32_t height);
// Angles are in degrees, clockwise from the x axis because y grows downwards. Start 0 with sweep
// 90 draws the lower right quarter of the ellipse inscribed in the box.
GpStatus GdipDrawArc(GpGraphics* graphics, GpPen* pen, REAL x, REAL y, REAL width, REAL height,
                     REAL startAngle, REAL sweepAngle);
// The curve starts at point 1 and ends at point 4; points 2 and 3 only pull on it and generally do
// not lie on it.
GpStatus GdipDrawBezier(GpGraphics* graphics, GpPen* pen, REAL x1, REAL y1, REAL x2, REAL y2, REAL x3, REAL y3,
                        REAL x4, REAL y4);
GpStatus GdipDrawCurve(GpGraphics* graphics, GpPen* pen, const GpPointF* points, int32_t count);
GpStatus GdipDrawCurve2(GpGraphics* graphics, GpPen* pen, const GpPointF* points, int32_t count, REAL tension);
// Joins the last point back to the first, which GdipDrawLines does not do.
GpStatus GdipDrawPolygon(GpGraphics* graphics, GpPen* pen, const GpPointF* points, int32_t count);
GpStatus GdipDrawPolygonI(GpGraphics* graphics, GpPen* pen, const GpPoint* points, int32_t count);

// ---- world transform, state, clip -----------------------------------------------------------
GpStatus GdipSetWorldTransform(GpGraphics* graphics, const GpMatrix* matrix);
GpStatus GdipResetWorldTransform(GpGraphics* graphics);
// Prepend applies the new matrix to points before the existing transform, Append after it. With a
// translation by 10 in place and a scale by 2 added, x = 3 becomes 3 * 2 + 10 = 16 when prepended
// and (3 + 10) * 2 = 26 when appended.
GpStatus GdipMultiplyWorldTransform(GpGraphics* graphics, const GpMatrix* matrix, MatrixOrder order);
GpStatus GdipTranslateWorldTransform(GpGraphics* graphics, REAL dx, REAL dy, MatrixOrder order);
GpStatus GdipScaleWorldTransform(GpGraphics* graphics, REAL sx, REAL sy, MatrixOrder order);
GpStatus GdipRotateWorldTransform(GpGraphics* graphics, REAL angle, MatrixOrder order);
GpStatus GdipGetWorldTransform(GpGraphics* graphics, GpMatrix* matrix);
// The value written to state is a token for GdipRestoreGraphics. Saves nest: after saving A and
// then B, restoring A also discards B, so B's token must not be used afterwards.
GpStatus GdipSaveGraphics(GpGraphics* graphics, GraphicsState* state);
GpStatus GdipRestoreGraphics(GpGraphics* graphics, GraphicsState state);
// Replace, intersect and exclude; union and xor answer NotImplemented.
GpStatus GdipSetClipRect(GpGraphics* graphics, REAL x, REAL y, REAL width, REAL height, CombineMode mode);
GpStatus GdipSetClipRectI(GpGraphics* graphics, int32_t x, int32_t y, int32_t width, int32_t height,
                          CombineMode mode);
GpStatus GdipSetClipPath(GpGraphics* graphics, GpPath* path, CombineMode mode);
GpStatus GdipResetClip(GpGraphics* graphics);
// One rectangle cannot show holes: after excluding 40 to 60 from a clip of 0 to 100, the bounds
// still run from 0 to 100.
GpStatus GdipGetClipBounds(GpGraphics* graphics, GpRectF* rect);

// ---- font families, fonts, string formats ------------------------------------------------
// An unknown family (neither installed nor in the alias table) fails with
// FontFamilyNotFound; nothing is substituted.
GpStatus GdipCreateFontFamilyFromName(const WideChar* name, GpFontCollection* fontCollection,
                                      GpFontFamily** fontFamily);
GpStatus GdipCloneFontFamily(GpFontFamily* fontFamily, GpFontFamily** clonedFontFamily);
GpStatus GdipDeleteFontFamily(GpFontFamily* fontFamily);
// name: LF_FACESIZE (32) characters.
GpStatus GdipGetFamilyName(const GpFontFamily* family, WideChar* name, LANGID language);
GpStatus GdipIsStyleAvailable(const GpFontFamily* family, int32_t style, BOOL* isStyleAvailable);
GpStatus GdipGetEmHeight(const GpFontFamily* family, int32_t style, uint16_t* emHeight);
GpStatus GdipGetCellAscent(const GpFontFamily* family, int32_t style, uint16_t* cellAscent);
GpStatus GdipGetCellDescent(const GpFontFamily* family, int32_t style, uint16_t* cellDescent);
GpStatus GdipGetLineSpacing(const GpFontFamily* family, int32_t style, uint16_t* lineSpacing);
// The installed collection is one object for the process; deleting it does
// nothing, and the families it lists belong to it.
GpStatus GdipNewInstalledFontCollection(GpFontCollection** fontCollection);
// Takes the address of the caller's pointer, unlike the other delete calls here, which take the
// object pointer itself.
GpStatus GdipDeleteFontCollection(GpFontCollection** fontCollection);
GpStatus GdipGetFontCollectionFamilyCount(GpFontCollection* fontCollection, int32_t* numFound);
// numSought is the room in gpfamilies and numFound reports how many were written. Call
// GdipGetFontCollectionFamilyCount first to size the array.
GpStatus GdipGetFontCollectionFamilyList(GpFontCollection* fontCollection, int32_t numSought,
                                         GpFontFamily** gpfamilies, int32_t* numFound);

// emSize is counted in unit, so the same number gives different sizes: 12 in points is 16 pixels
// at 96 dpi, while 12 in pixels stays 12.
GpStatus GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, int32_t style, GpUnit unit, GpFont** font);
GpStatus GdipCloneFont(GpFont* font, GpFont** cloneFont);
GpStatus GdipDeleteFont(GpFont* font);
GpStatus GdipGetFamily(GpFont* font, GpFontFamily** family);
GpStatus GdipGetFontStyle(GpFont* font, int32_t* style);
GpStatus GdipGetFontSize(GpFont* font, REAL* size);
GpStatus GdipGetFontUnit(GpFont* font, GpUnit* unit);
// The line spacing in the graphics' unit (pixels); graphics may be null.
GpStatus GdipGetFontHeight(const GpFont* font, const GpGraphics* graphics, REAL* height);
// Takes the resolution directly, for when no graphics is at hand; it matters for fonts sized in
// physical units such as points.
GpStatus GdipGetFontHeightGivenDPI(const GpFont* font, REAL dpi, REAL* height);

GpStatus GdipCreateStringFormat(int32_t formatAttributes, LANGID language, GpStringFormat** format);
GpStatus GdipStringFormatGetGenericDefault(GpStringFormat** format);
GpStatus GdipStringFormatGetGenericTypographic(GpStringFormat** format);
// The clone is a separate object with its own delete, which lets a caller vary a format without
// altering the source.
GpStatus GdipCloneStringFormat(const GpStringFormat* format, GpStringFormat** newFormat);
GpStatus GdipDeleteStringFormat(GpStringFormat* format);
GpStatus GdipSetStringFormatFlags(GpStringFormat* format, int32_t flags);
GpStatus GdipGetStringFormatFlags(const GpStringFormat* format, int32_t* flags);
GpStatus GdipSetStringFormatAlign(GpStringFormat* format, StringAlignment align);
GpStatus GdipGetStringFormatAlign(const GpStringFormat* format, StringAlignment* align);
GpStatus GdipSetStringFormatLineAlign(GpStringFormat* format, StringAlignment align);
GpStatus GdipGetStringFormatLineAlign(const GpStringFormat* format, StringAlignment* align);

// ---- text ------------------------------------------------------------------------------------
// length -1: up to the terminating zero.  A layout rectangle of zero width
// or height does not bound the text in that direction.
GpStatus GdipDrawString(GpGraphics* graphics, const WideChar* string, int32_t length, const GpFont* font,
                        const GpRectF* layoutRect, const GpStringFormat* stringFormat, const GpBrush* brush);
// Pass the same font, layout rectangle and format as the later GdipDrawString, or the measurement
// will not match the drawing. A layout 100 wide and 0 high limits line width to 100 but sets no
// limit on height.
GpStatus GdipMeasureString(GpGraphics* graphics, const WideChar* string, int32_t length, const GpFont* font,
                           const GpRectF* layoutRect, const GpStringFormat* stringFormat, GpRectF* boundingBox,
                           int32_t* codepointsFitted, int32_t* linesFilled);
// emSize in world units.
GpStatus GdipAddPathString(GpPath* path, const WideChar* string, int32_t length, const GpFontFamily* family,
                           int32_t style, REAL emSize, const GpRectF* layoutRect, const GpStringFormat* format);
// Only the layout rectangle becomes integer; emSize stays REAL. Both path forms take a family,
// style and size in place of a GpFont, so no font unit is involved.
GpStatus GdipAddPathStringI(GpPath* path, const WideChar* string, int32_t length, const GpFontFamily* family,
                            int32_t style, REAL emSize, const GpRect* layoutRect, const GpStringFormat* format);

}  // extern "C"
