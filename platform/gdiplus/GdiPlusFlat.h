// The GDI+ flat interface (Gdip*) of this platform: images and bitmaps
// decoded and encoded with the Debian codecs, drawing over cairo.  Values
// of statuses, formats, GUIDs and records are the published GDI+ ones; the
// records keep their x86-64 layouts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/com/ComStream.h"
#include "platform/rtl/RtlTypes.h"

// GUIDs and IStream are the COM core's.

using ULONG_PTR = uintptr_t;
using ARGB = uint32_t;
using PixelFormat = int32_t;
using PROPID = uint32_t;
using REAL = float;

// Results of the flat calls, with 0 for success. The PNG and TIFF decoders return GenericError for
// data they cannot read, ValueOverflow for a picture over the pixel limit and OutOfMemory when the
// frame cannot be allocated.
enum GpStatus : int32_t {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  FontFamilyNotFound = 14,
  FontStyleNotFound = 15,
  NotTrueTypeFont = 16,
  UnsupportedGdiplusVersion = 17,
  GdiplusNotInitialized = 18,
  PropertyNotFound = 19,
  PropertyNotSupported = 20,
};

// Pixel formats: index in bits 0-7, bits per pixel in bits 8-15, flags above.
inline constexpr PixelFormat PixelFormatIndexed = 0x00010000;
// The flags start at bit 16, clear of the index and the bit count, so they can be tested with a
// plain mask.
inline constexpr PixelFormat PixelFormatGDI = 0x00020000;
inline constexpr PixelFormat PixelFormatAlpha = 0x00040000;
inline constexpr PixelFormat PixelFormatPAlpha = 0x00080000;
inline constexpr PixelFormat PixelFormatExtended = 0x00100000;
inline constexpr PixelFormat PixelFormatCanonical = 0x00200000;
// Undefined and DontCare share the value 0, so code cannot tell them apart; GetPixelFormatSize
// gives 0 for both.
inline constexpr PixelFormat PixelFormatUndefined = 0;
inline constexpr PixelFormat PixelFormatDontCare = 0;
// Indexed and GDI flags (0x00030000), 1 bit per pixel (0x0100) and index 1.
inline constexpr PixelFormat PixelFormat1bppIndexed = 0x00030101;
inline constexpr PixelFormat PixelFormat4bppIndexed = 0x00030402;
inline constexpr PixelFormat PixelFormat8bppIndexed = 0x00030803;
inline constexpr PixelFormat PixelFormat16bppGrayScale = 0x00101004;
inline constexpr PixelFormat PixelFormat16bppRGB555 = 0x00021005;
inline constexpr PixelFormat PixelFormat16bppRGB565 = 0x00021006;
// Alpha and GDI flags, 16 bits (0x10) and index 7; it differs from RGB555 in the alpha flag and
// the index.
inline constexpr PixelFormat PixelFormat16bppARGB1555 = 0x00061007;
inline constexpr PixelFormat PixelFormat24bppRGB = 0x00021808;
// Takes 32 bits like the ARGB formats but has no alpha flag, so IsAlphaPixelFormat is false and
// the encoders write it without alpha.
inline constexpr PixelFormat PixelFormat32bppRGB = 0x00022009;
// Canonical, alpha and GDI flags add up to 0x00260000; 0x20 is 32 bits and 0x0A is index 10.
inline constexpr PixelFormat PixelFormat32bppARGB = 0x0026200A;
// Premultiplied: it carries the PAlpha flag besides Alpha, so a test for Alpha alone does not
// separate it from 32bppARGB.
inline constexpr PixelFormat PixelFormat32bppPARGB = 0x000E200B;
inline constexpr PixelFormat PixelFormat48bppRGB = 0x0010300C;
inline constexpr PixelFormat PixelFormat64bppARGB = 0x0034400D;
inline constexpr PixelFormat PixelFormat64bppPARGB = 0x001A400E;
// The shift drops the index and the mask drops the flags: 0x0026200A becomes 0x2620, then 0x20,
// which is 32. The result is bits, not bytes.
inline int GetPixelFormatSize(PixelFormat f) { return (f >> 8) & 0xFF; }
inline bool IsIndexedPixelFormat(PixelFormat f) { return (f & PixelFormatIndexed) != 0; }
inline bool IsAlphaPixelFormat(PixelFormat f) { return (f & PixelFormatAlpha) != 0; }

enum ImageType : int32_t { ImageTypeUnknown = 0, ImageTypeBitmap = 1, ImageTypeMetafile = 2 };

// Bits of one word, combined with or. The decoders start from what the file declares, and
// GdipGetImageFlags hands the word out.
inline constexpr uint32_t ImageFlagsNone = 0;
inline constexpr uint32_t ImageFlagsScalable = 0x0001;
inline constexpr uint32_t ImageFlagsHasAlpha = 0x0002;
inline constexpr uint32_t ImageFlagsHasTranslucent = 0x0004;
inline constexpr uint32_t ImageFlagsPartiallyScalable = 0x0008;
// Colour space of the file, not of the decoded pixels: a CMYK TIFF page is still decoded to RGB.
inline constexpr uint32_t ImageFlagsColorSpaceRGB = 0x0010;
inline constexpr uint32_t ImageFlagsColorSpaceCMYK = 0x0020;
inline constexpr uint32_t ImageFlagsColorSpaceGRAY = 0x0040;
inline constexpr uint32_t ImageFlagsColorSpaceYCBCR = 0x0080;
inline constexpr uint32_t ImageFlagsColorSpaceYCCK = 0x0100;
// Set by the PNG and TIFF decoders when the file gives a usable resolution; without it the dpi
// values do not come from the file.
inline constexpr uint32_t ImageFlagsHasRealDPI = 0x1000;
inline constexpr uint32_t ImageFlagsHasRealPixelSize = 0x2000;
inline constexpr uint32_t ImageFlagsReadOnly = 0x00010000;
inline constexpr uint32_t ImageFlagsCaching = 0x00020000;

// Bits that may be combined: read and write together are 3, which is not an enumerator. That is
// why GdipBitmapLockBits takes a uint32_t.
enum ImageLockMode : uint32_t {
  ImageLockModeRead = 1,
  ImageLockModeWrite = 2,
  // The caller provides the buffer, so Scan0 and Stride must be filled in before the lock.
  ImageLockModeUserInputBuf = 4,
};

// Tells how coordinates are to be read, for the page of a graphics object and for the source
// rectangle of a draw call.
enum GpUnit : int32_t {
  UnitWorld = 0,
  UnitDisplay = 1,
  UnitPixel = 2,
  UnitPoint = 3,
  UnitInch = 4,
  UnitDocument = 5,
  UnitMillimeter = 6,
};

// Invalid is -1, so the underlying type has to stay signed.
enum InterpolationMode : int32_t {
  InterpolationModeInvalid = -1,
  InterpolationModeDefault = 0,
  InterpolationModeLowQuality = 1,
  InterpolationModeHighQuality = 2,
  InterpolationModeBilinear = 3,
  InterpolationModeBicubic = 4,
  InterpolationModeNearestNeighbor = 5,
  InterpolationModeHighQualityBilinear = 6,
  InterpolationModeHighQualityBicubic = 7,
};

enum SmoothingMode : int32_t {
  SmoothingModeInvalid = -1,
  SmoothingModeDefault = 0,
  SmoothingModeHighSpeed = 1,
  SmoothingModeHighQuality = 2,
  SmoothingModeNone = 3,
  SmoothingModeAntiAlias = 4,
};

// SourceOver blends by alpha; SourceCopy replaces the target pixel, its alpha included.
enum CompositingMode : int32_t { CompositingModeSourceOver = 0, CompositingModeSourceCopy = 1 };

enum PixelOffsetMode : int32_t {
  PixelOffsetModeInvalid = -1,
  PixelOffsetModeDefault = 0,
  PixelOffsetModeHighSpeed = 1,
  PixelOffsetModeHighQuality = 2,
  PixelOffsetModeNone = 3,
  PixelOffsetModeHalf = 4,
};

enum ColorAdjustType : int32_t {
  ColorAdjustTypeDefault = 0,
  ColorAdjustTypeBitmap = 1,
  ColorAdjustTypeBrush = 2,
  ColorAdjustTypePen = 3,
  ColorAdjustTypeText = 4,
  // The number of real categories, 0 to 4, and so the size for an array indexed by them. Any lies
  // beyond that range and must not be used as an index.
  ColorAdjustTypeCount = 5,
  ColorAdjustTypeAny = 6,
};

// The low two bits count clockwise quarter turns and bit 2 adds a horizontal flip after them: 270
// degrees with a flip is 3 + 4 = 7. A vertical flip equals Rotate180FlipX, 6. Odd values swap
// width and height.
enum RotateFlipType : int32_t {
  RotateNoneFlipNone = 0,
  Rotate90FlipNone = 1,
  Rotate180FlipNone = 2,
  Rotate270FlipNone = 3,
  RotateNoneFlipX = 4,
  Rotate90FlipX = 5,
  Rotate180FlipX = 6,
  Rotate270FlipX = 7,
};

// Goes into EncoderParameter.Type and says how the memory at Value is to be read.
enum EncoderParameterValueType : uint32_t {
  EncoderParameterValueTypeByte = 1,
  EncoderParameterValueTypeASCII = 2,
  EncoderParameterValueTypeShort = 3,
  EncoderParameterValueTypeLong = 4,
  EncoderParameterValueTypeRational = 5,
  EncoderParameterValueTypeLongRange = 6,
  EncoderParameterValueTypeUndefined = 7,
  EncoderParameterValueTypeRationalRange = 8,
};

// Values for the EncoderTransformation parameter, passed as a long through EncoderParameter.Value.
enum EncoderValue : uint32_t {
  EncoderValueTransformRotate90 = 13,
  EncoderValueTransformRotate180 = 14,
  EncoderValueTransformRotate270 = 15,
  EncoderValueTransformFlipHorizontal = 16,
  EncoderValueTransformFlipVertical = 17,
};

// Goes into PropertyItem.type and fixes the size of one element: 2 bytes for a short, 4 for a
// long, 8 for a rational, which is two longs. The numbers have gaps and cannot serve as a dense
// index.
inline constexpr uint16_t PropertyTagTypeByte = 1;
inline constexpr uint16_t PropertyTagTypeASCII = 2;
inline constexpr uint16_t PropertyTagTypeShort = 3;
inline constexpr uint16_t PropertyTagTypeLong = 4;
inline constexpr uint16_t PropertyTagTypeRational = 5;
inline constexpr uint16_t PropertyTagTypeUndefined = 7;
inline constexpr uint16_t PropertyTagTypeSLONG = 9;
inline constexpr uint16_t PropertyTagTypeSRational = 10;

// Animation data: the delays are in hundredths of a second, one long for each frame.
inline constexpr PROPID PropertyTagFrameDelay = 0x5100;
inline constexpr PROPID PropertyTagLoopCount = 0x5101;

// The TIFF encoder reads this for indexed frames: without it the page is written with three
// samples, whatever alpha the entries hold.
inline constexpr uint32_t PaletteFlagsHasAlpha = 0x0001;
inline constexpr uint32_t PaletteFlagsGrayScale = 0x0002;
inline constexpr uint32_t PaletteFlagsHalftone = 0x0004;

// Bits for ImageCodecInfo.Flags. A built-in bitmap codec that both reads and writes has 1 + 2 + 4
// + 0x10000 = 0x10007.
inline constexpr uint32_t ImageCodecFlagsEncoder = 0x00000001;
inline constexpr uint32_t ImageCodecFlagsDecoder = 0x00000002;
inline constexpr uint32_t ImageCodecFlagsSupportBitmap = 0x00000004;
inline constexpr uint32_t ImageCodecFlagsSupportVector = 0x00000008;
inline constexpr uint32_t ImageCodecFlagsBuiltin = 0x00010000;

// Origin and extent, not two corners: X 10 with Width 5 covers columns 10 to 14.
struct GpRect {
  int32_t X, Y, Width, Height;
};
struct GpRectF {
  REAL X, Y, Width, Height;
};
struct GpSize {
  int32_t Width, Height;
};
struct GpSizeF {
  REAL Width, Height;
};

// Two 16-byte GUIDs, five pointers, four 32-bit numbers and two more pointers: 32 + 40 + 16 + 16 =
// 104 bytes, without padding. Adding or moving a field breaks callers that hold arrays of it.
struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WideChar* CodecName;
  const WideChar* DllName;
  const WideChar* FormatDescription;
  const WideChar* FilenameExtension;
  const WideChar* MimeType;
  uint32_t Flags;
  uint32_t Version;
  // SigPattern and SigMask each hold SigCount runs of SigSize bytes; a file byte is masked before
  // it is compared with the pattern.
  uint32_t SigCount;
  uint32_t SigSize;
  const uint8_t* SigPattern;
  const uint8_t* SigMask;
};
static_assert(sizeof(ImageCodecInfo) == 104, "codec information record");

// The GUID names the setting; 16 + 4 + 4 puts the pointer at offset 24 and the end at 32.
struct EncoderParameter {
  GUID Guid;
  // Counts elements of the given type, not bytes: one long is 1, though it takes 4 bytes.
  uint32_t NumberOfValues;
  uint32_t Type;
  void* Value;
};
static_assert(sizeof(EncoderParameter) == 32, "encoder parameter");
static_assert(offsetof(EncoderParameter, Value) == 24, "encoder parameter value");

// Variable length: Parameter[1] is the first of Count entries. Four bytes of padding follow Count,
// so a block with two parameters needs 8 + 2 * 32 = 72 bytes.
struct EncoderParameters {
  uint32_t Count;
  EncoderParameter Parameter[1];
};
static_assert(offsetof(EncoderParameters, Parameter) == 8, "encoder parameter block header");

// Six bytes of padding follow type, which puts value at offset 16.
struct PropertyItem {
  PROPID id;
  // Length of the value in bytes: three shorts give 6.
  uint32_t length;
  uint16_t type;
  void* value;
};
static_assert(sizeof(PropertyItem) == 24, "property item");
static_assert(offsetof(PropertyItem, value) == 16, "property item value");

// Variable length like EncoderParameters: 16 entries need 8 + 16 * 4 = 72 bytes, while sizeof
// counts a single entry.
struct ColorPalette {
  uint32_t Flags;
  uint32_t Count;
  ARGB Entries[1];
};
static_assert(offsetof(ColorPalette, Entries) == 8, "palette header");

struct BitmapData {
  uint32_t Width;
  uint32_t Height;
  // Bytes from one row to the next, which can be more than the pixels need and is negative for
  // bottom-up rows. Row y starts at Scan0 + y * Stride, to be computed in bytes.
  int32_t Stride;
  ::PixelFormat PixelFormat;
  void* Scan0;
  UINT_PTR Reserved;
};
static_assert(sizeof(BitmapData) == 32, "bitmap data");

using DebugEventProc = void (*)(int32_t level, char* message);
using NotificationHookProc = GpStatus (*)(ULONG_PTR* token);
using NotificationUnhookProc = void (*)(ULONG_PTR token);
using GetThumbnailImageAbort = BOOL (*)(void* callbackData);
using DrawImageAbort = BOOL (*)(void* callbackData);

struct GdiplusStartupInput {
  uint32_t GdiplusVersion;
  DebugEventProc DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
};
// These hooks matter when SuppressBackgroundThread was set and the caller has to do that thread's
// work.
struct GdiplusStartupOutput {
  NotificationHookProc NotificationHook;
  NotificationUnhookProc NotificationUnhook;
};

// Opaque objects.
struct GpImage;
using GpBitmap = GpImage;
using GpMetafile = GpImage;
// Incomplete types here, so callers hold pointers alone and go through the Gdip functions to
// create, use and release the objects. Bitmaps and metafiles are the same type as images, so the
// compiler does not catch one passed for the other.
struct GpGraphics;
struct GpImageAttributes;
struct GpBrush;
using GpSolidFill = GpBrush;

// Published GUIDs.
extern const GUID ImageFormatUndefined, ImageFormatMemoryBMP, ImageFormatBMP, ImageFormatEMF,
    ImageFormatWMF, ImageFormatJPEG, ImageFormatPNG, ImageFormatGIF, ImageFormatTIFF,
    ImageFormatEXIF, ImageFormatIcon;
// Names the axis along which frames are counted. The PNG and TIFF decoders use the page dimension,
// even for a single frame.
extern const GUID FrameDimensionTime, FrameDimensionResolution, FrameDimensionPage;
// Each goes into EncoderParameter.Guid to say which setting the value is for.
extern const GUID EncoderQuality, EncoderTransformation, EncoderCompression, EncoderColorDepth,
    EncoderSaveFlag;

extern "C" {

// ---- start, stop, memory ---------------------------------------------------
GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                        GdiplusStartupOutput* output);
// Takes the token that GdiplusStartup stored.
void GdiplusShutdown(ULONG_PTR token);
void* GdipAlloc(size_t size);
// Pairs with GdipAlloc; memory from malloc or new must not be passed here.
void GdipFree(void* ptr);

// Our own setting: the largest picture, in pixels, a decoder or a new bitmap
// may declare (every frame, and all frames together).  Returns the old value.
uint64_t GdipFotSetPixelLimit(uint64_t pixels);
// The count is in pixels, not bytes. The TIFF reader also derives its limit for a single
// allocation from it.
uint64_t GdipFotGetPixelLimit();

// ---- images ------------------------------------------------------------------
GpStatus GdipLoadImageFromFile(const WideChar* filename, GpImage** image);
GpStatus GdipLoadImageFromFileICM(const WideChar* filename, GpImage** image);
// Streams are read from their current position to the end.
GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image);
GpStatus GdipLoadImageFromStreamICM(IStream* stream, GpImage** image);
// Our own memory path: the bytes are copied.
GpStatus GdipFotLoadImageFromMemory(const void* data, size_t size, GpImage** image);
GpStatus GdipCloneImage(GpImage* image, GpImage** clone);
// Ends the life of an image from any load, create or clone call; a clone needs its own call.
GpStatus GdipDisposeImage(GpImage* image);
GpStatus GdipGetImageType(GpImage* image, ImageType* type);
GpStatus GdipGetImageFlags(GpImage* image, uint32_t* flags);
GpStatus GdipGetImageRawFormat(GpImage* image, GUID* format);
GpStatus GdipGetImageBounds(GpImage* image, GpRectF* rect, GpUnit* unit);
GpStatus GdipGetImageDimension(GpImage* image, REAL* width, REAL* height);
GpStatus GdipGetImageWidth(GpImage* image, uint32_t* width);
GpStatus GdipGetImageHeight(GpImage* image, uint32_t* height);
GpStatus GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
GpStatus GdipGetImageHorizontalResolution(GpImage* image, REAL* resolution);
GpStatus GdipGetImageVerticalResolution(GpImage* image, REAL* resolution);
GpStatus GdipGetImageThumbnail(GpImage* image, uint32_t width, uint32_t height, GpImage** thumb,
                               GetThumbnailImageAbort callback, void* callbackData);
// Works on the image itself. After an odd type, a width and height read earlier are out of date.
GpStatus GdipImageRotateFlip(GpImage* image, RotateFlipType type);

GpStatus GdipImageGetFrameDimensionsCount(GpImage* image, uint32_t* count);
GpStatus GdipImageGetFrameDimensionsList(GpImage* image, GUID* dimensionIDs, uint32_t count);
GpStatus GdipImageGetFrameCount(GpImage* image, const GUID* dimensionID, uint32_t* count);
// frameIndex starts at 0 and stays below the count for the same dimension. TIFF pages are decoded
// on first use, so a damaged page may come to light long after loading.
GpStatus GdipImageSelectActiveFrame(GpImage* image, const GUID* dimensionID, uint32_t frameIndex);

GpStatus GdipGetPropertyCount(GpImage* image, uint32_t* count);
GpStatus GdipGetPropertyIdList(GpImage* image, uint32_t count, PROPID* list);
GpStatus GdipGetPropertyItemSize(GpImage* image, PROPID propId, uint32_t* size);
// Ask GdipGetPropertyItemSize first and pass that size. The value pointer leads into the same
// buffer, so the buffer is freed as one block.
GpStatus GdipGetPropertyItem(GpImage* image, PROPID propId, uint32_t size, PropertyItem* buffer);
GpStatus GdipSetPropertyItem(GpImage* image, const PropertyItem* item);
GpStatus GdipRemovePropertyItem(GpImage* image, PROPID propId);

// The size is in bytes with the 8-byte header, not a number of entries.
GpStatus GdipGetImagePaletteSize(GpImage* image, int32_t* size);
GpStatus GdipGetImagePalette(GpImage* image, ColorPalette* palette, int32_t size);
GpStatus GdipSetImagePalette(GpImage* image, const ColorPalette* palette);

// ---- encoders and decoders -----------------------------------------------------
GpStatus GdipGetImageEncodersSize(uint32_t* numEncoders, uint32_t* size);
// Both arguments come from GdipGetImageEncodersSize; size covers the strings behind the records
// too, so count times 104 is not enough.
GpStatus GdipGetImageEncoders(uint32_t numEncoders, uint32_t size, ImageCodecInfo* encoders);
GpStatus GdipGetImageDecodersSize(uint32_t* numDecoders, uint32_t* size);
GpStatus GdipGetImageDecoders(uint32_t numDecoders, uint32_t size, ImageCodecInfo* decoders);
GpStatus GdipSaveImageToFile(GpImage* image, const WideChar* filename, const CLSID* clsidEncoder,
                             const EncoderParameters* params);
GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* clsidEncoder,
                               const EncoderParameters* params);
// Our own memory path: *data is allocated with GdipAlloc; free it with GdipFree.
GpStatus GdipFotSaveImageToMemory(GpImage* image, const CLSID* clsidEncoder,
                                  const EncoderParameters* params, void** data, size_t* size);

// ---- bitmaps -------------------------------------------------------------------
GpStatus GdipCreateBitmapFromFile(const WideChar* filename, GpBitmap** bitmap);
GpStatus GdipCreateBitmapFromFileICM(const WideChar* filename, GpBitmap** bitmap);
GpStatus GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
GpStatus GdipCreateBitmapFromStreamICM(IStream* stream, GpBitmap** bitmap);
// scan0 given: the bitmap works on that memory (32 bpp formats only), which
// must outlive it.  scan0 null: the bitmap owns zeroed memory; stride ignored.
GpStatus GdipCreateBitmapFromScan0(int32_t width, int32_t height, int32_t stride,
                                   PixelFormat format, uint8_t* scan0, GpBitmap** bitmap);
GpStatus GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, uint32_t flags,
                            PixelFormat format, BitmapData* lockedData);
// Ends the lock begun by GdipBitmapLockBits and takes the same BitmapData; Scan0 is not to be used
// afterwards.
GpStatus GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedData);
GpStatus GdipBitmapGetPixel(GpBitmap* bitmap, int32_t x, int32_t y, ARGB* color);
GpStatus GdipBitmapSetPixel(GpBitmap* bitmap, int32_t x, int32_t y, ARGB color);
// Changes the recorded dpi and leaves the pixels as they are.
GpStatus GdipBitmapSetResolution(GpBitmap* bitmap, REAL xdpi, REAL ydpi);

// ---- graphics ----------------------------------------------------------------------
GpStatus GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
// To be called before the image drawn on is disposed of.
GpStatus GdipDeleteGraphics(GpGraphics* graphics);
GpStatus GdipFlush(GpGraphics* graphics, int32_t intention);
GpStatus GdipGraphicsClear(GpGraphics* graphics, ARGB color);
GpStatus GdipSetInterpolationMode(GpGraphics* graphics, InterpolationMode mode);
GpStatus GdipGetInterpolationMode(GpGraphics* graphics, InterpolationMode* mode);
GpStatus GdipSetSmoothingMode(GpGraphics* graphics, SmoothingMode mode);
GpStatus GdipGetSmoothingMode(GpGraphics* graphics, SmoothingMode* mode);
GpStatus GdipSetPixelOffsetMode(GpGraphics* graphics, PixelOffsetMode mode);
GpStatus GdipSetCompositingMode(GpGraphics* graphics, CompositingMode mode);
GpStatus GdipGetCompositingMode(GpGraphics* graphics, CompositingMode* mode);
GpStatus GdipSetPageUnit(GpGraphics* graphics, GpUnit unit);
GpStatus GdipGetPageUnit(GpGraphics* graphics, GpUnit* unit);
GpStatus GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, int32_t x, int32_t y,
                            int32_t width, int32_t height);
GpStatus GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width,
                           REAL height);
GpStatus GdipDrawImageI(GpGraphics* graphics, GpImage* image, int32_t x, int32_t y);
GpStatus GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, int32_t x, int32_t y,
                            int32_t width, int32_t height);
GpStatus GdipDrawImageRect(GpGraphics* graphics, GpImage* image, REAL x, REAL y, REAL width,
                           REAL height);
// Draws the source part scaled into the destination rectangle; srcUnit applies to the source
// numbers alone.
GpStatus GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, int32_t dstx, int32_t dsty,
                                int32_t dstwidth, int32_t dstheight, int32_t srcx, int32_t srcy,
                                int32_t srcwidth, int32_t srcheight, GpUnit srcUnit,
                                const GpImageAttributes* attributes, DrawImageAbort callback,
                                void* callbackData);
GpStatus GdipDrawImageRectRect(GpGraphics* graphics, GpImage* image, REAL dstx, REAL dsty,
                               REAL dstwidth, REAL dstheight, REAL srcx, REAL srcy, REAL srcwidth,
                               REAL srcheight, GpUnit srcUnit, const GpImageAttributes* attributes,
                               DrawImageAbort callback, void* callbackData);

// ---- image attributes and brushes -------------------------------------------------
GpStatus GdipCreateImageAttributes(GpImageAttributes** attributes);
GpStatus GdipCloneImageAttributes(const GpImageAttributes* attributes, GpImageAttributes** clone);
GpStatus GdipDisposeImageAttributes(GpImageAttributes* attributes);
// Colours whose channels each lie between low and high, both included, are drawn transparent. The
// range is per channel, not a comparison of the whole ARGB number.
GpStatus GdipSetImageAttributesColorKeys(GpImageAttributes* attributes, ColorAdjustType type,
                                         BOOL enableFlag, ARGB colorLow, ARGB colorHigh);
GpStatus GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
GpStatus GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color);
GpStatus GdipSetSolidFillColor(GpSolidFill* brush, ARGB color);
// The copy is separate and needs its own GdipDeleteBrush.
GpStatus GdipCloneBrush(GpBrush* brush, GpBrush** clone);
GpStatus GdipDeleteBrush(GpBrush* brush);

}  // extern "C"

// Loads a picture from bytes the image keeps a share of instead of a copy
// (a camera picture is megabytes).
GpStatus GdipFotLoadImageFromBytes(std::shared_ptr<const std::vector<uint8_t>> bytes, GpImage** image);
