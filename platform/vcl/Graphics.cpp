/*
 * Wraps GDI drawing: fonts, pens and brushes that make their handles on demand, a canvas that
 * selects them into a device context, and bitmaps, icons and a picture holder that load, save and
 * draw images. A change to a canvas's font, pen or brush reaches the canvas through OwnerChange
 * before the handle is given up, so the canvas can deselect it; the next drawing call selects the
 * new one in RequiredState. A bitmap must call HandleChanging before its handle is replaced or
 * deleted, because its canvas may hold it selected. Changes to a picture's graphic climb through
 * OwnerChange to the picture's OnChange. The file formats that pictures know sit in one registry
 * guarded by a mutex.
 */
#include "platform/vcl/Graphics.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "platform/rtl/SysUtils.h"
#include "platform/win/DataExchange.h"

// A negative value names a system colour by its low byte, so the result follows the current system
// settings. Other values pass through unchanged.
COLORREF ColorToRGB(TColor Color) {
  if (Color < 0) return GetSysColor(Color & 0xFF);
  return static_cast<COLORREF>(Color);
}

namespace {

// Rounds to the nearest whole number by moving P half a divisor away from zero before the division
// truncates. 8 points at 96 per inch are 768 / 72, which gives 11. The product is 64 bits wide so
// that it can't overflow, and C must be positive for the rounding to hold.
int MulDivRound(int A, int B, int C) {
  if (C == 0) return -1;
  int64_t P = static_cast<int64_t>(A) * B;
  int64_t Q = (P >= 0 ? P + C / 2 : P - C / 2) / C;
  return static_cast<int>(Q);
}

// A memory DC with a bitmap selected, released at the end of the scope.
struct TMemDC {
  HDC DC = nullptr;
  HGDIOBJ Old = nullptr;
  explicit TMemDC(HBITMAP Bmp) {
    DC = CreateCompatibleDC(nullptr);
    if (DC && Bmp) Old = SelectObject(DC, Bmp);
  }
  ~TMemDC() {
    if (!DC) return;
    // The bitmap has to leave the DC first, since GDI won't delete a bitmap that is still
    // selected, and the owner may delete it right after this scope.
    if (Old) SelectObject(DC, Old);
    DeleteDC(DC);
  }
  // A copy would delete the same DC twice.
  TMemDC(const TMemDC&) = delete;
  TMemDC& operator=(const TMemDC&) = delete;
};

// The caller owns the returned bitmap and deletes it. The memory reported in Pixels belongs to the
// bitmap and goes with it. The result is null when the section can't be made.
HBITMAP NewDIB(int Width, int Height, int Bits, void** Pixels = nullptr) {
  BITMAPINFO Info{};
  Info.bmiHeader.biWidth = Width;
  Info.bmiHeader.biHeight = Height;  // bottom-up, as the platform's bitmaps
  Info.bmiHeader.biBitCount = static_cast<WORD>(Bits);
  Info.bmiHeader.biCompression = BI_RGB;
  void* P = nullptr;
  HBITMAP B = CreateDIBSection(nullptr, &Info, DIB_RGB_COLORS, &P, nullptr, 0);
  if (Pixels) *Pixels = P;
  return B;
}

// Puts the bytes together low byte first, so P needs no alignment. The top byte is widened to
// unsigned because shifting it as an int could reach the sign bit.
uint32_t ReadU32(const uint8_t* P) { return P[0] | (P[1] << 8) | (P[2] << 16) | (static_cast<uint32_t>(P[3]) << 24); }
uint16_t ReadU16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | (P[1] << 8)); }
void PutU32(std::vector<uint8_t>& V, uint32_t X) {
  for (int I = 0; I < 4; ++I) V.push_back(static_cast<uint8_t>(X >> (8 * I)));
}
void PutU16(std::vector<uint8_t>& V, uint16_t X) {
  V.push_back(static_cast<uint8_t>(X));
  V.push_back(static_cast<uint8_t>(X >> 8));
}

// The pixels of a 24- or 32-bit bitmap as BGRA rows, top row first.
bool ReadBGRA(HBITMAP Bmp, int Width, int Height, std::vector<uint8_t>& Out) {
  BITMAPINFO Info{};
  Info.bmiHeader.biWidth = Width;
  // The negative height asks for the top row first. At 32 bits a row needs no padding, so pixel X,
  // Y starts at (Y * Width + X) * 4.
  Info.bmiHeader.biHeight = -Height;
  Info.bmiHeader.biBitCount = 32;
  Out.assign(static_cast<size_t>(Width) * Height * 4, 0);
  // The DC is made without Bmp in it, because GetDIBits wants a bitmap that isn't selected
  // anywhere. Callers therefore free a bitmap from any DC of their own before reading it.
  TMemDC M(nullptr);
  return GetDIBits(M.DC, Bmp, 0, static_cast<UINT>(Height), Out.data(), &Info, DIB_RGB_COLORS) == Height;
}

}  // namespace

HBITMAP LoadBitmapFromBMPBytes(const uint8_t* Data, size_t Size, TPixelFormat* Format) {
  // 14 bytes of file header and 40 of info header are the least a file can have, so the reads
  // below stay inside Data.
  if (Size < 14 + 40 || Data[0] != 'B' || Data[1] != 'M') return nullptr;
  uint32_t OffBits = ReadU32(Data + 10);
  // A header that carries only the signature (as made for a clipboard DIB)
  // has the pixels right after the colour table.
  if (OffBits != 0 && (OffBits < 14 || OffBits > Size)) return nullptr;
  // The decoder starts after the file header, so the pixel offset is made relative to that point:
  // 54 in the file becomes 40. Zero is passed on for the header described above.
  fotgdi::TDecodedDIB D = fotgdi::DecodePackedDIB(Data + 14, Size - 14, OffBits ? OffBits - 14 : 0);
  // Format is written only on success, and every depth other than 32 is reported as pf24bit.
  if (D.Bitmap && Format) *Format = D.Bits == 32 ? pf32bit : pf24bit;
  return D.Bitmap;
}

// ---- graphics objects ---------------------------------------------------------------------
void TGraphicsObject::Changed() {
  // The owner hears of the change first, so its state is up to date when the OnChange handler
  // runs.
  if (OwnerChange) OwnerChange(this);
  if (OnChange) OnChange(this);
}

TFont::TFont() : FName(u"Tahoma"), FPixelsPerInch(GetScreenProfile().Dpi) {
  // Eight points in pixels, -11 at 96 per inch. A negative height means the height of the
  // characters without the internal leading.
  FHeight = -MulDivRound(8, FPixelsPerInch, 72);
}

TFont::~TFont() {
  if (FHandle) DeleteObject(FHandle);
  if (FSpare) DeleteObject(FSpare);
}

// The canvas deselects the old handle in OwnerChange, and only then is it put aside. It is kept as
// a spare rather than deleted, because a change may leave the LOGFONT as it was, as a new colour
// does, and Handle can then take it back. The spare before it is deleted, so a font holds at most
// two handles.
void TFont::Changed() {
  if (OwnerChange) OwnerChange(this);
  if (FHandle) {
    if (FSpare) DeleteObject(FSpare);
    FSpare = FHandle;
    FSpareFont = FHandleFont;
    FHandle = nullptr;
  }
  if (OnChange) OnChange(this);
}

void TFont::Assign(TPersistent* Source) {
  if (auto* F = dynamic_cast<TFont*>(Source)) {
    FName = F->FName;
    // With equal resolutions the pixel height is copied exactly. Otherwise it goes through points:
    // -11 at 96 per inch is size 8, which becomes -16 at 144. The target keeps its own resolution.
    FHeight = F->FPixelsPerInch == FPixelsPerInch ? F->FHeight : -MulDivRound(F->Size(), FPixelsPerInch, 72);
    FColor = F->FColor;
    FStyle = F->FStyle;
    FCharset = F->FCharset;
    FPitch = F->FPitch;
    FQuality = F->FQuality;
    FOrientation = F->FOrientation;
    // The fields are written directly and announced once, so that handlers don't see a half-copied
    // font.
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

LOGFONTW TFont::LogFont() const {
  LOGFONTW L{};
  L.lfHeight = FHeight;
  L.lfEscapement = FOrientation;
  L.lfOrientation = FOrientation;
  L.lfWeight = (FStyle & fsBold) ? FW_BOLD : FW_NORMAL;
  L.lfItalic = (FStyle & fsItalic) ? 1 : 0;
  L.lfUnderline = (FStyle & fsUnderline) ? 1 : 0;
  L.lfStrikeOut = (FStyle & fsStrikeOut) ? 1 : 0;
  L.lfCharSet = FCharset;
  static const BYTE Qualities[] = {DEFAULT_QUALITY, 1, 2, NONANTIALIASED_QUALITY, ANTIALIASED_QUALITY,
                                   CLEARTYPE_QUALITY};
  // The quality is used as an index, so the values of TFontQuality must keep the order of this
  // table and stay within its six entries.
  L.lfQuality = Qualities[FQuality];
  L.lfPitchAndFamily = static_cast<BYTE>(FPitch == fpFixed ? 1 : FPitch == fpVariable ? 2 : 0);
  // A longer face name is cut to 31 characters. The structure was zeroed, so the name still ends
  // with a zero.
  size_t N = std::min<size_t>(FName.size(), LF_FACESIZE - 1);
  std::copy_n(FName.data(), N, L.lfFaceName);
  return L;
}

HFONT TFont::Handle() {
  if (!FHandle) {
    LOGFONTW L = LogFont();
    // The bytes of the whole structure are compared, which works because LogFont zeroes it first
    // and the unused end of the face name is equal in both.
    if (FSpare && std::memcmp(&L, &FSpareFont, sizeof L) == 0) {
      // The handle moves out of the spare slot, so it is never held twice and deleted twice.
      FHandle = FSpare;
      FSpare = nullptr;
    } else {
      // A face that neither resolves nor is aliased gives no handle: the
      // canvas keeps the font it had rather than a silent stand-in.
      FHandle = CreateFontIndirectW(&L);
    }
    FHandleFont = L;
  }
  return FHandle;
}

// Only the description is taken from Value. The handle itself stays with the caller, and the next
// call of Handle makes one of the font's own. A handle that isn't a font leaves everything as it
// was.
void TFont::SetHandle(HFONT Value) {
  LOGFONTW L{};
  if (!Value || GetObjectW(Value, sizeof(L), &L) != static_cast<int>(sizeof(L))) return;
  FName = WideString(L.lfFaceName);
  FHeight = L.lfHeight;
  // Weights are reduced to two: anything from FW_BOLD up becomes bold and the rest becomes normal.
  FStyle = (L.lfWeight >= FW_BOLD ? unsigned(fsBold) : 0u) | (L.lfItalic ? unsigned(fsItalic) : 0u) |
           (L.lfUnderline ? unsigned(fsUnderline) : 0u) | (L.lfStrikeOut ? unsigned(fsStrikeOut) : 0u);
  FCharset = L.lfCharSet;
  FOrientation = L.lfEscapement;
  Changed();
}

// The sign is turned round: a height of -11 at 96 per inch reads as size 8, while a positive
// height, which GDI takes as the cell height, reads as a negative size.
int TFont::Size() const { return -MulDivRound(FHeight, 72, FPixelsPerInch); }
void TFont::SetSize(int Value) { SetHeight(-MulDivRound(Value, FPixelsPerInch, 72)); }

// The setters return early on an equal value, which keeps the handle and its place in the canvas.
// Otherwise the field is stored before Changed runs, so the handlers read the new value.
#define FOT_SETTER(Cls, Name, Type, Field) \
  void Cls::Set##Name(Type Value) {        \
    if (Field == Value) return;            \
    Field = Value;                         \
    Changed();                             \
  }
FOT_SETTER(TFont, Name, const WideString&, FName)
FOT_SETTER(TFont, Height, int, FHeight)
FOT_SETTER(TFont, Color, TColor, FColor)
FOT_SETTER(TFont, Style, TFontStyles, FStyle)
FOT_SETTER(TFont, Charset, BYTE, FCharset)
FOT_SETTER(TFont, Pitch, TFontPitch, FPitch)
FOT_SETTER(TFont, Quality, TFontQuality, FQuality)
FOT_SETTER(TFont, Orientation, int, FOrientation)

TPen::~TPen() {
  if (FHandle) DeleteObject(FHandle);
}
// The canvas must let go of the pen before it is deleted, hence OwnerChange first. A new Mode also
// passes through here although it isn't part of the handle: clearing the canvas's pen flag is what
// makes RequiredState set the drawing mode again.
void TPen::Changed() {
  if (OwnerChange) OwnerChange(this);
  if (FHandle) {
    DeleteObject(FHandle);
    FHandle = nullptr;
  }
  if (OnChange) OnChange(this);
}
void TPen::Assign(TPersistent* Source) {
  if (auto* P = dynamic_cast<TPen*>(Source)) {
    FColor = P->FColor;
    FWidth = P->FWidth;
    FStyle = P->FStyle;
    FMode = P->FMode;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}
HPEN TPen::Handle() {
  if (!FHandle) {
    // Indexed by the pen style, so the order has to match TPenStyle. Rop2 depends on the order of
    // TPenMode in the same way.
    static const int Styles[] = {PS_SOLID, PS_DASH, PS_DOT, PS_DASHDOT, PS_DASHDOTDOT, PS_NULL, PS_INSIDEFRAME};
    FHandle = CreatePen(Styles[FStyle], FWidth, ColorToRGB(FColor));
  }
  return FHandle;
}
int TPen::Rop2() const {
  static const int Rops[] = {R2_BLACK,       R2_WHITE,      R2_NOP,         R2_NOT,         R2_COPYPEN,
                             R2_NOTCOPYPEN,  R2_MERGEPENNOT, R2_MASKPENNOT, R2_MERGENOTPEN, R2_MASKNOTPEN,
                             R2_MERGEPEN,    R2_NOTMERGEPEN, R2_MASKPEN,    R2_NOTMASKPEN,  R2_XORPEN,
                             R2_NOTXORPEN};
  return Rops[FMode];
}
FOT_SETTER(TPen, Color, TColor, FColor)
FOT_SETTER(TPen, Width, int, FWidth)
FOT_SETTER(TPen, Style, TPenStyle, FStyle)
FOT_SETTER(TPen, Mode, TPenMode, FMode)

TBrush::~TBrush() {
  if (FHandle) DeleteObject(FHandle);
}
void TBrush::Changed() {
  if (OwnerChange) OwnerChange(this);
  if (FHandle) {
    DeleteObject(FHandle);
    FHandle = nullptr;
  }
  if (OnChange) OnChange(this);
}
void TBrush::Assign(TPersistent* Source) {
  if (auto* B = dynamic_cast<TBrush*>(Source)) {
    FColor = B->FColor;
    FStyle = B->FStyle;
    // The brush keeps a bitmap of its own and copies the pixels into it. Later drawing on the
    // source's bitmap doesn't show in this brush.
    if (B->FBitmap) {
      if (!FBitmap) FBitmap = std::make_unique<TBitmap>();
      FBitmap->Assign(B->FBitmap.get());
    } else {
      FBitmap.reset();
    }
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}
HBRUSH TBrush::Handle() {
  if (!FHandle) {
    // A bitmap that isn't empty wins over the style and the colour. The style counts only without
    // one.
    if (FBitmap && !FBitmap->Empty()) {
      FHandle = CreatePatternBrush(FBitmap->Handle());
    } else if (FStyle == bsSolid) {
      FHandle = CreateSolidBrush(ColorToRGB(FColor));
    } else if (FStyle == bsClear) {
      LOGBRUSH L;
      L.lbStyle = BS_NULL;
      FHandle = CreateBrushIndirect(&L);
    } else {
      // Solid and clear are dealt with above, so only the hatches remain. The subtraction relies
      // on their values following each other in the same order as the HS constants.
      FHandle = CreateHatchBrush(FStyle - bsHorizontal + HS_HORIZONTAL, ColorToRGB(FColor));
    }
  }
  return FHandle;
}
// Value is copied and stays with the caller. Null removes the pattern, after which the brush is
// drawn by its style and colour again.
void TBrush::SetBitmap(TBitmap* Value) {
  if (Value) {
    if (!FBitmap) FBitmap = std::make_unique<TBitmap>();
    FBitmap->Assign(Value);
  } else {
    FBitmap.reset();
  }
  Changed();
}
FOT_SETTER(TBrush, Color, TColor, FColor)
FOT_SETTER(TBrush, Style, TBrushStyle, FStyle)

// ---- canvas ---------------------------------------------------------------------------------
TCanvas::TCanvas() {
  // Each object reports to the canvas that holds it, with the flag of the selection that has
  // become stale. The functions capture this, so the canvas has to stay at its address.
  FFont.OwnerChange = [this](TObject*) { ObjectChanged(csFontValid); };
  FPen.OwnerChange = [this](TObject*) { ObjectChanged(csPenValid); };
  FBrush.OwnerChange = [this](TObject*) { ObjectChanged(csBrushValid); };
}

TCanvas::~TCanvas() {
  // The font, pen and brush are members and delete their handles after this body, so the handles
  // must be out of the DC by then. Clearing the hooks keeps later changes from calling into a
  // canvas that is going away.
  DeselectHandles();
  FFont.OwnerChange = nullptr;
  FPen.OwnerChange = nullptr;
  FBrush.OwnerChange = nullptr;
}

// Does nothing when the object isn't selected. Otherwise a stock object takes its place and the
// flag is cleared, so the next RequiredState selects the object again with its new handle.
void TCanvas::ObjectChanged(unsigned Flag) {
  if (!FHandle || !(FState & Flag)) return;
  // The object's handle is about to go: nothing may keep it selected.
  if (Flag == csFontValid) SelectObject(FHandle, GetStockObject(SYSTEM_FONT));
  if (Flag == csPenValid) SelectObject(FHandle, GetStockObject(BLACK_PEN));
  if (Flag == csBrushValid) SelectObject(FHandle, GetStockObject(HOLLOW_BRUSH));
  FState &= ~Flag;
}

void TCanvas::DeselectHandles() {
  if (!FHandle) return;
  ObjectChanged(csFontValid);
  ObjectChanged(csPenValid);
  ObjectChanged(csBrushValid);
}

HDC TCanvas::Handle() {
  if (!FHandle) CreateHandle();
  return FHandle;
}

// The canvas doesn't own the DC: the former one is only cleared of the canvas's objects, and
// whoever made it deletes it. The new one starts with no object flags, so each object is selected
// at its first use.
void TCanvas::SetHandle(HDC Value) {
  if (FHandle == Value) return;
  DeselectHandles();
  FHandle = Value;
  FState = Value ? unsigned(csHandleValid) : 0u;
}

// Brings the DC into the state a drawing call needs and skips what is already in place. Two LineTo
// calls in a row select the pen once, unless it changes in between.
void TCanvas::RequiredState(unsigned State) {
  if (!FHandle) {
    CreateHandle();
    if (!FHandle) throw EInvalidOperation(u"Canvas does not allow drawing");
  }
  // Worked out after CreateHandle, because setting a new handle resets FState and the objects then
  // have to be selected anew.
  unsigned Need = State & ~FState;
  if (Need & csFontValid) {
    // Without a font handle the DC keeps its font, but the text colour is still set.
    if (HFONT F = FFont.Handle()) SelectObject(FHandle, F);
    SetTextColor(FHandle, ColorToRGB(FFont.Color()));
  }
  if (Need & csPenValid) {
    SelectObject(FHandle, FPen.Handle());
    SetROP2(FHandle, FPen.Rop2());
  }
  if (Need & csBrushValid) {
    SelectObject(FHandle, FBrush.Handle());
    // Text backgrounds and the gaps of hatches and dashed lines take the DC's background colour. A
    // solid brush fills them with its own colour; with any other brush they stay transparent. The
    // inverted colour is masked to 24 bits: 0x0000FF gives 0xFFFF00.
    if (FBrush.Style() == bsSolid) {
      SetBkColor(FHandle, ColorToRGB(FBrush.Color()));
      SetBkMode(FHandle, OPAQUE);
    } else {
      SetBkColor(FHandle, ~ColorToRGB(FBrush.Color()) & 0xFFFFFF);
      SetBkMode(FHandle, TRANSPARENT);
    }
  }
  FState |= State | csHandleValid;
}

void TCanvas::Changing() {
  if (OnChanging) OnChanging(this);
}
void TCanvas::Changed() {
  if (OnChange) OnChange(this);
}

TPoint TCanvas::PenPos() {
  RequiredState(csHandleValid);
  POINT P;
  GetCurrentPositionEx(FHandle, &P);
  return P;
}

TRect TCanvas::ClipRect() {
  RequiredState(csHandleValid);
  RECT R;
  GetClipBox(FHandle, &R);
  return R;
}

void TCanvas::MoveTo(int X, int Y) {
  RequiredState(csHandleValid);
  MoveToEx(FHandle, X, Y, nullptr);
}

void TCanvas::LineTo(int X, int Y) {
  Changing();
  // The brush is required along with the pen because its colour and style decide how the gaps of a
  // dashed line look.
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::LineTo(FHandle, X, Y);
  Changed();
}

namespace {
std::vector<POINT> ToPoints(const std::vector<TPoint>& Points) {
  std::vector<POINT> V;
  V.reserve(Points.size());
  for (const TPoint& P : Points) V.push_back(P);
  return V;
}
}  // namespace

void TCanvas::Polyline(const std::vector<TPoint>& Points) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  std::vector<POINT> V = ToPoints(Points);
  ::Polyline(FHandle, V.data(), static_cast<int>(V.size()));
  Changed();
}

void TCanvas::Polygon(const std::vector<TPoint>& Points) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  std::vector<POINT> V = ToPoints(Points);
  ::Polygon(FHandle, V.data(), static_cast<int>(V.size()));
  Changed();
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::Rectangle(FHandle, X1, Y1, X2, Y2);
  Changed();
}

void TCanvas::RoundRect(int X1, int Y1, int X2, int Y2, int X3, int Y3) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::RoundRect(FHandle, X1, Y1, X2, Y2, X3, Y3);
  Changed();
}

void TCanvas::Ellipse(int X1, int Y1, int X2, int Y2) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::Ellipse(FHandle, X1, Y1, X2, Y2);
  Changed();
}

void TCanvas::Arc(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::Arc(FHandle, X1, Y1, X2, Y2, X3, Y3, X4, Y4);
  Changed();
}

void TCanvas::Pie(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4) {
  Changing();
  RequiredState(csHandleValid | csPenValid | csBrushValid);
  ::Pie(FHandle, X1, Y1, X2, Y2, X3, Y3, X4, Y4);
  Changed();
}

void TCanvas::FillRect(const TRect& R) {
  Changing();
  // The brush handle is passed to the call directly, but the state is needed too: a hatched brush
  // takes its gaps from the background mode and colour set there.
  RequiredState(csHandleValid | csBrushValid);
  RECT W = R;
  ::FillRect(FHandle, &W, FBrush.Handle());
  Changed();
}

void TCanvas::FrameRect(const TRect& R) {
  Changing();
  RequiredState(csHandleValid | csBrushValid);
  RECT W = R;
  ::FrameRect(FHandle, &W, FBrush.Handle());
  Changed();
}

// GDI draws this rectangle by XOR, so a second call with the same R removes it again.
void TCanvas::DrawFocusRect(const TRect& R) {
  Changing();
  RequiredState(csHandleValid | csBrushValid);
  RECT W = R;
  ::DrawFocusRect(FHandle, &W);
  Changed();
}

TColor TCanvas::Pixels(int X, int Y) {
  RequiredState(csHandleValid);
  COLORREF C = GetPixel(FHandle, X, Y);
  // A point outside the clipping region has no colour to read and gives clNone.
  return C == CLR_INVALID ? clNone : static_cast<TColor>(C & 0xFFFFFF);
}

void TCanvas::SetPixels(int X, int Y, TColor Value) {
  Changing();
  RequiredState(csHandleValid | csPenValid);
  SetPixelV(FHandle, X, Y, ColorToRGB(Value));
  Changed();
}

void TCanvas::TextOut(int X, int Y, const WideString& Text) {
  Changing();
  RequiredState(csHandleValid | csFontValid | csBrushValid);
  ExtTextOutW(FHandle, X, Y, static_cast<UINT>(FTextFlags), nullptr, Text.data(), static_cast<UINT>(Text.size()),
              nullptr);
  // Moves the pen position to the end of the text, so the next output can continue from PenPos.
  // The width is measured separately because ExtTextOutW doesn't return it.
  SIZE S{};
  GetTextExtentPoint32W(FHandle, Text.data(), static_cast<int>(Text.size()), &S);
  MoveToEx(FHandle, X + S.cx, Y, nullptr);
  Changed();
}

void TCanvas::TextRect(const TRect& R, int X, int Y, const WideString& Text) {
  Changing();
  RequiredState(csHandleValid | csFontValid | csBrushValid);
  UINT Options = ETO_CLIPPED | static_cast<UINT>(FTextFlags);
  // With a clear brush only the characters are drawn. Otherwise all of R is filled, also where the
  // text doesn't reach.
  if (FBrush.Style() != bsClear) Options |= ETO_OPAQUE;
  RECT W = R;
  ExtTextOutW(FHandle, X, Y, Options, &W, Text.data(), static_cast<UINT>(Text.size()), nullptr);
  Changed();
}

void TCanvas::TextRect(TRect& R, WideString& Text, TTextFormat Format) {
  static const std::pair<unsigned, UINT> Map[] = {
      {tfBottom, DT_BOTTOM},
      {tfCalcRect, DT_CALCRECT},
      {tfCenter, DT_CENTER},
      {tfEditControl, DT_EDITCONTROL},
      {tfEndEllipsis, DT_END_ELLIPSIS},
      {tfPathEllipsis, DT_PATH_ELLIPSIS},
      {tfExpandTabs, DT_EXPANDTABS},
      {tfExternalLeading, DT_EXTERNALLEADING},
      {tfNoClip, DT_NOCLIP},
      {tfNoPrefix, DT_NOPREFIX},
      {tfRight, DT_RIGHT},
      {tfRtlReading, DT_RTLREADING},
      {tfSingleLine, DT_SINGLELINE},
      {tfVerticalCenter, DT_VCENTER},
      {tfWordBreak, DT_WORDBREAK},
      {tfHidePrefix, DT_HIDEPREFIX},
      {tfNoFullWidthCharBreak, DT_NOFULLWIDTHCHARBREAK},
      {tfPrefixOnly, DT_PREFIXONLY},
      {tfWordEllipsis, DT_WORD_ELLIPSIS},
  };
  UINT Flags = 0;
  for (auto& [F, D] : Map)
    if (Format & F) Flags |= D;
  Changing();
  RequiredState(csHandleValid | csFontValid | csBrushValid);
  RECT W = R;
  if (Format & tfModifyString) {
    // DrawTextEx may write an ellipsis into the buffer: room for four more.
    std::u16string Buf = Text;
    // The five extra characters are the four for the ellipsis and a closing zero. The length
    // passed on is still that of the text itself.
    Buf.resize(Text.size() + 5, u'\0');
    DrawTextExW(FHandle, Buf.data(), static_cast<int>(Text.size()), &W, Flags | DT_MODIFYSTRING, nullptr);
    // Reads up to the first zero, so a shortened text gets its true length and not that of the
    // buffer.
    Text = WideString(Buf.c_str());
  } else {
    DrawTextW(FHandle, Text.data(), static_cast<int>(Text.size()), &W, Flags);
  }
  // Only a measuring call changes R. In the other cases GDI works on the copy and the caller's
  // rectangle stays as it was.
  if (Format & tfCalcRect) R = W;
  Changed();
}

int TCanvas::DrawText(TRect& R, const WideString& Text, UINT Flags) {
  Changing();
  RequiredState(csHandleValid | csFontValid | csBrushValid);
  RECT W = R;
  const int H = DrawTextW(FHandle, Text.data(), static_cast<int>(Text.size()), &W, Flags);
  if (Flags & DT_CALCRECT) R = W;
  Changed();
  return H;
}

SIZE TCanvas::TextExtent(const WideString& Text) {
  // Measuring needs only the font, and since nothing is drawn, Changing and Changed aren't called.
  RequiredState(csHandleValid | csFontValid);
  SIZE S{};
  GetTextExtentPoint32W(FHandle, Text.data(), static_cast<int>(Text.size()), &S);
  if (Text.empty()) {
    // The height of a line even without text.
    TEXTMETRICW M;
    if (GetTextMetricsW(FHandle, &M)) S.cy = M.tmHeight;
  }
  return S;
}

void TCanvas::Draw(int X, int Y, TGraphic* Graphic) {
  // Nothing to draw means no Changing and no Changed either, so an empty graphic doesn't mark the
  // target as modified.
  if (!Graphic || Graphic->Empty()) return;
  Changing();
  RequiredState(csHandleValid);
  Graphic->Draw(this, Rect(X, Y, X + Graphic->Width(), Y + Graphic->Height()));
  Changed();
}

void TCanvas::Draw(int X, int Y, TGraphic* Graphic, BYTE Opacity) {
  if (!Graphic || Graphic->Empty()) return;
  // Full opacity takes the plain path, where the graphic itself decides on its transparent colour
  // or alpha.
  if (Opacity == 255) {
    Draw(X, Y, Graphic);
    return;
  }
  Changing();
  RequiredState(csHandleValid);
  Graphic->DrawTransparent(this, Rect(X, Y, X + Graphic->Width(), Y + Graphic->Height()), Opacity);
  Changed();
}

void TCanvas::StretchDraw(const TRect& R, TGraphic* Graphic) {
  if (!Graphic) return;
  Changing();
  RequiredState(csHandleValid);
  Graphic->Draw(this, R);
  Changed();
}

void TCanvas::CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source) {
  Changing();
  // The font and brush are required for their colours: when a monochrome bitmap is copied to a
  // coloured one, GDI paints its 0 bits in the target's text colour and its 1 bits in the
  // background colour. In the other direction the source's background colour decides what becomes
  // 1, so the source needs its brush state.
  RequiredState(csHandleValid | csFontValid | csBrushValid);
  Canvas->RequiredState(csHandleValid | csBrushValid);
  StretchBlt(FHandle, Dest.Left, Dest.Top, Dest.Width(), Dest.Height(), Canvas->FHandle, Source.Left, Source.Top,
             Source.Width(), Source.Height(), FCopyMode);
  Changed();
}

void TCanvas::BrushCopy(const TRect& Dest, TBitmap* Bitmap, const TRect& Source, TColor Color) {
  if (!Bitmap || Bitmap->Empty()) return;
  Changing();
  RequiredState(csHandleValid | csBrushValid);
  // Pixels of Color show the brush; the rest is the bitmap.
  RECT D = Dest;
  ::FillRect(FHandle, &D, FBrush.Handle());
  TransparentBlt(FHandle, Dest.Left, Dest.Top, Dest.Width(), Dest.Height(), Bitmap->Canvas()->Handle(),
                 Source.Left, Source.Top, Source.Width(), Source.Height(), ColorToRGB(Color));
  Changed();
}

void TCanvas::Lock() {
  FLock.lock();
  // The count changes only while the lock is held, so Unlock lowers it before giving the lock
  // back. Each Lock, and each TryLock that answered true, needs one Unlock.
  ++FLockCount;
}
bool TCanvas::TryLock() {
  if (!FLock.try_lock()) return false;
  ++FLockCount;
  return true;
}
void TCanvas::Unlock() {
  --FLockCount;
  FLock.unlock();
}

// ---- class references and the abstract graphic ------------------------------------------------
bool TGraphicClassRef::InheritsFrom(const TGraphicClassRef* Other) const {
  // Follows the parents by address, so a class counts as its own ancestor and a class must have a
  // single ClassRef. A null Other gives false.
  for (const TGraphicClassRef* C = this; C; C = C->Parent)
    if (C == Other) return true;
  return false;
}

const TGraphicClassRef TGraphic::ClassRef = {u"TGraphic", nullptr, nullptr};

void TGraphic::LoadFromFile(const WideString& FileName) {
  TFileStream S(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&S);
}

void TGraphic::SaveToFile(const WideString& FileName) {
  TFileStream S(FileName, fmCreate);
  SaveToStream(&S);
}

// Two graphics are equal when they have exactly the same class and would save the same bytes.
// Settings that aren't saved, such as the transparent colour of a bitmap, make no difference. Two
// empty ones are equal without being saved.
bool TGraphic::Equals(TGraphic* Graphic) {
  if (!Graphic || Graphic->ClassType() != ClassType()) return false;
  if (Empty() || Graphic->Empty()) return Empty() && Graphic->Empty();
  TMemoryStream A, B;
  SaveToStream(&A);
  Graphic->SaveToStream(&B);
  return A.Size() == B.Size() && std::memcmp(A.Memory(), B.Memory(), static_cast<size_t>(A.Size())) == 0;
}

void TGraphic::SetSize(int AWidth, int AHeight) {
  SetWidth(AWidth);
  SetHeight(AHeight);
}

// Setting true goes through Changed and so informs the owner and the handler. Clearing the flag is
// silent.
void TGraphic::SetModified(bool Value) {
  if (Value)
    Changed(this);
  else
    FModified = false;
}

void TGraphic::Changed(TObject*) {
  FModified = true;
  if (OwnerChange) OwnerChange(this);
  if (OnChange) OnChange(this);
}

void TGraphic::DoSetTransparent(bool Value) {
  if (Value == FTransparent) return;
  FTransparent = Value;
  Changed(this);
}

// Ignores the opacity. A graphic that can blend replaces this, as TBitmap does.
void TGraphic::DrawTransparent(TCanvas* ACanvas, const TRect& Rect, BYTE) { Draw(ACanvas, Rect); }

// ---- bitmaps -------------------------------------------------------------------------------------
FOT_GRAPHIC_CLASS_DEFINE(TBitmap, TGraphic);

// The canvas of a bitmap: a memory DC with the bitmap selected, made on the
// first drawing and dropped whenever the bitmap's handle changes.
class TBitmapCanvas : public TCanvas {
public:
  explicit TBitmapCanvas(TBitmap* ABitmap) : FBitmap(ABitmap) {}
  // The DC has to go here, because the base destructor only deselects the drawing objects and
  // doesn't delete the DC.
  ~TBitmapCanvas() override { FreeContext(); }
  void FreeContext() {
    // Handle would create a DC only to have it deleted, so it is called only when there is one.
    HDC DC = HandleAllocated() ? Handle() : nullptr;
    if (!DC) return;
    // The order matters: this takes the font, pen and brush out while the DC still exists, then
    // the bitmap leaves it, and only then is it deleted. Afterwards the bitmap is free to be
    // deleted or selected elsewhere.
    SetHandle(nullptr);
    if (FOldBitmap) SelectObject(DC, FOldBitmap);
    FOldBitmap = nullptr;
    DeleteDC(DC);
  }

protected:
  void CreateHandle() override {
    HDC DC = CreateCompatibleDC(nullptr);
    if (!DC) throw EOutOfResources(u"Out of system resources");
    HBITMAP B = FBitmap->Handle();
    // An empty bitmap still gets a DC, which then holds the one-pixel monochrome bitmap that GDI
    // puts into each new memory DC.
    if (B) FOldBitmap = SelectObject(DC, B);
    SetHandle(DC);
  }

private:
  TBitmap* FBitmap;
  HGDIOBJ FOldBitmap = nullptr;
};

TBitmap::TBitmap() = default;

TBitmap::TBitmap(int AWidth, int AHeight) { SetSize(AWidth, AHeight); }

TBitmap::~TBitmap() {
  // The canvas goes first, since it may hold the bitmap selected and DeleteObject would then fail.
  FCanvas.reset();
  FreeMask();
  if (FHandle) DeleteObject(FHandle);
}

// Has to run before FHandle is deleted, replaced or handed out. The canvas object survives with
// its font, pen and brush and makes a new DC at the next drawing; only the DC and the mask are
// lost.
void TBitmap::HandleChanging() {
  if (FCanvas) static_cast<TBitmapCanvas*>(FCanvas.get())->FreeContext();
  FreeMask();
}

void TBitmap::FreeMask() {
  if (FMaskHandle) DeleteObject(FMaskHandle);
  FMaskHandle = nullptr;
  FMaskGiven = false;
}

void TBitmap::Changed(TObject* Sender) {
  // A mask worked out from the pixels is stale after any change and is built again when asked for.
  // A mask set from outside stays until the bitmap's handle is replaced.
  if (!FMaskGiven) FreeMask();
  TGraphic::Changed(Sender);
}

void TBitmap::SetMaskHandle(HBITMAP Value) {
  // Without this test FreeMask would delete the very mask being set. The bitmap owns Value from
  // here on.
  if (Value == FMaskHandle) return;
  FreeMask();
  FMaskHandle = Value;
  FMaskGiven = Value != nullptr;
}

// Builds a new bitmap of the given format and size, copies the old pixels if asked to, and puts it
// in place of the old one. Changed isn't called, so the callers do that. The negative sizes are
// sorted out before the casts, and the product is taken in 64 bits so that it can't wrap below the
// limit.
void TBitmap::Recreate(TPixelFormat Format, TBitmapHandleType Type, int AWidth, int AHeight, bool Copy) {
  if (AWidth < 0 || AHeight < 0 || static_cast<uint64_t>(AWidth) * static_cast<uint64_t>(AHeight) >
                                       fotgdi::MaxBitmapPixels)
    throw EInvalidGraphic(u"Bitmap image is not valid");
  // The format overrules the requested type: pfDevice is always bmDDB and the colour formats are
  // always bmDIB. Only pf1bit keeps the type it was called with.
  if (Format == pfDevice) Type = bmDDB;
  if (Format != pfDevice && Format != pf1bit) Type = bmDIB;
  // The old bitmap leaves the canvas's DC so that it can be read from.
  HandleChanging();
  HBITMAP New = nullptr;
  if (AWidth > 0 && AHeight > 0) {
    if (Format == pf1bit)
      New = CreateBitmap(AWidth, AHeight, 1, 1, nullptr);
    else if (Format == pfDevice)
      New = fotgdi::CreateSurfaceBitmap(AWidth, AHeight);
    else
      New = NewDIB(AWidth, AHeight, Format == pf32bit ? 32 : 24);
    // Raised while FHandle is still in place, so after a failure the bitmap has its old pixels and
    // size.
    if (!New) throw EOutOfResources(u"Out of system resources");
    TMemDC D(New);
    // New area white, as a new bitmap's canvas shows it.
    PatBlt(D.DC, 0, 0, AWidth, AHeight, WHITENESS);
    if (Copy && FHandle) {
      TMemDC S(FHandle);
      // In a copy to one bit per pixel, source pixels of the background colour become 1 and all
      // others 0. White therefore stays white and every other colour turns black.
      SetBkColor(S.DC, RGB(255, 255, 255));
      // Only the common area is copied: going from 10 by 10 to 20 by 5 keeps 10 by 5, and the rest
      // stays white.
      BitBlt(D.DC, 0, 0, std::min(AWidth, FWidth), std::min(AHeight, FHeight), S.DC, 0, 0, SRCCOPY);
    }
  }
  if (FHandle) DeleteObject(FHandle);
  FHandle = New;
  // A size with one side of zero makes no bitmap, and both sides then read as 0: 10 by 0 becomes 0
  // by 0.
  FWidth = New ? AWidth : 0;
  FHeight = New ? AHeight : 0;
  FPixelFormat = Format;
  FHandleType = Type;
}

HBITMAP TBitmap::Handle() { return FHandle; }

void TBitmap::SetHandle(HBITMAP Value) {
  if (Value == FHandle) return;
  BITMAP B{};
  // Checked before anything is released, so an invalid handle leaves the bitmap as it was. On
  // success the bitmap owns Value and deletes it later.
  if (Value && GetObjectW(Value, sizeof(B), &B) <= 0) throw EInvalidGraphic(u"Bitmap image is not valid");
  HandleChanging();
  if (FHandle) DeleteObject(FHandle);
  FHandle = Value;
  FWidth = Value ? B.bmWidth : 0;
  FHeight = Value ? B.bmHeight : 0;
  if (!Value) {
    FPixelFormat = pfDevice;
    FHandleType = bmDDB;
  } else if (B.bmBitsPixel == 1) {
    FPixelFormat = pf1bit;
    FHandleType = bmDDB;
  } else if (B.bmBits) {
    // Only a DIB section reports the address of its pixels, which is how the two handle types are
    // told apart. Any depth here other than 24 is taken as pf32bit.
    FPixelFormat = B.bmBitsPixel == 24 ? pf24bit : pf32bit;
    FHandleType = bmDIB;
  } else {
    FPixelFormat = pfDevice;
    FHandleType = bmDDB;
  }
  Changed(this);
}

// Hands the bitmap to the caller, who deletes it from now on. It has left the canvas's DC by then,
// so it can be selected elsewhere. No change is announced.
HBITMAP TBitmap::ReleaseHandle() {
  HandleChanging();
  HBITMAP H = FHandle;
  FHandle = nullptr;
  FWidth = FHeight = 0;
  return H;
}

void TBitmap::SetHandleType(TBitmapHandleType Value) {
  if (Value == FHandleType) return;
  if (Value == bmDIB)
    Recreate(FPixelFormat == pfDevice || FPixelFormat == pf1bit ? pf32bit : FPixelFormat, bmDIB, FWidth, FHeight,
             true);
  else
    Recreate(pfDevice, bmDDB, FWidth, FHeight, true);
  Changed(this);
}

void TBitmap::SetPixelFormat(TPixelFormat Value) {
  if (Value == FPixelFormat) return;
  Recreate(Value, FHandleType, FWidth, FHeight, true);
  Changed(this);
}

void TBitmap::SetMonochrome(bool Value) {
  if (Value == Monochrome()) return;
  SetPixelFormat(Value ? pf1bit : pfDevice);
}

void TBitmap::SetAlphaFormat(TAlphaFormat Value) {
  if (Value == FAlphaFormat) return;
  FAlphaFormat = Value;
  Changed(this);
}

void TBitmap::SetSize(int AWidth, int AHeight) {
  if (AWidth == FWidth && AHeight == FHeight) return;
  // Both sides change in one rebuild. Setting the width and the height one after the other would
  // copy the pixels twice.
  Recreate(FPixelFormat, FHandleType, AWidth, AHeight, true);
  Changed(this);
}

void* TBitmap::ScanLine(int Row) {
  if (!FHandle || Row < 0 || Row >= FHeight) throw EInvalidGraphicOperation(u"Scan line index out of range");
  fotgdi::TPixels P;
  if (FHandleType != bmDIB || !fotgdi::GetBitmapPixels(FHandle, P))
    throw EInvalidGraphicOperation(u"Scan line index out of range");
  // GDI may still hold drawing calls in its batch, and they must reach the memory before it is
  // read or written directly.
  GdiFlush();
  // Row 0 is the top row. Writing through the pointer goes unnoticed by the bitmap, so the caller
  // has to report it, for example with SetModified, or a mask built earlier stays in use. The
  // pointer is valid only until the handle changes.
  return P.Top + static_cast<ptrdiff_t>(Row) * P.Stride;
}

TCanvas* TBitmap::Canvas() {
  if (!FCanvas) {
    FCanvas = std::make_unique<TBitmapCanvas>(this);
    // Drawing on the canvas counts as a change of the bitmap, which also drops a mask worked out
    // earlier.
    FCanvas->OnChange = [this](TObject*) { Changed(this); };
  }
  return FCanvas.get();
}

// A fixed colour comes first. Otherwise an empty bitmap answers clDefault, a monochrome one white,
// and the rest the colour of the bottom left pixel, so drawing there changes what is transparent.
TColor TBitmap::TransparentColor() {
  if (FTransparentMode == tmFixed && FTransparentColor != clDefault) return FTransparentColor;
  if (Empty()) return clDefault;
  if (Monochrome()) return clWhite;
  return Canvas()->Pixels(0, FHeight - 1);
}

void TBitmap::SetTransparentColor(TColor Value) {
  if (Value == FTransparentColor) return;
  FTransparentColor = Value;
  // The colour and the mode move together: clDefault stands for tmAuto, and any other colour makes
  // the mode tmFixed.
  FTransparentMode = Value == clDefault ? tmAuto : tmFixed;
  Changed(this);
}

// Going to tmFixed freezes the colour that tmAuto yields at this moment. For an empty bitmap that
// is clDefault, so the mode stays tmAuto.
void TBitmap::SetTransparentMode(TTransparentMode Value) {
  if (Value == FTransparentMode) return;
  if (Value == tmAuto)
    SetTransparentColor(clDefault);
  else
    SetTransparentColor(TransparentColor());
}

HBITMAP TBitmap::MaskHandle() {
  if (!FMaskHandle && FHandle) {
    HBITMAP M = CreateBitmap(FWidth, FHeight, 1, 1, nullptr);
    if (!M) throw EOutOfResources(u"Out of system resources");
    TMemDC D(M);
    // The pixels are read through the canvas's DC because a bitmap can be selected into only one
    // DC at a time, and it may be in this one already.
    HDC S = Canvas()->Handle();
    // With the transparent colour as the background, matching pixels become 1 in the mask and all
    // others 0. The old colour is put back afterwards, because the canvas believes its brush
    // colours are still set.
    COLORREF Old = SetBkColor(S, ColorToRGB(TransparentColor()) & 0xFFFFFF);
    BitBlt(D.DC, 0, 0, FWidth, FHeight, S, 0, 0, SRCCOPY);
    SetBkColor(S, Old);
    FMaskHandle = M;
  }
  return FMaskHandle;
}

void TBitmap::Mask(TColor ATransparentColor) {
  if (!FHandle) return;
  SetTransparentColor(ATransparentColor);
  HBITMAP M = MaskHandle();
  // The mask is about to become the bitmap itself. If the field still held it, SetHandle would
  // delete it along with the old handle's mask.
  FMaskHandle = nullptr;
  SetHandle(M);
}

void TBitmap::Assign(TPersistent* Source) {
  if (!Source) {
    HandleChanging();
    if (FHandle) DeleteObject(FHandle);
    FHandle = nullptr;
    FWidth = FHeight = 0;
    Changed(this);
    return;
  }
  if (auto* B = dynamic_cast<TBitmap*>(Source)) {
    // Assigning a bitmap to itself must stop here, as the code below replaces the handle it copies
    // from.
    if (B == this) return;
    HBITMAP New = nullptr;
    if (B->FHandle) {
      if (B->FPixelFormat == pf1bit)
        New = CreateBitmap(B->FWidth, B->FHeight, 1, 1, nullptr);
      else if (B->FPixelFormat == pfDevice)
        New = fotgdi::CreateSurfaceBitmap(B->FWidth, B->FHeight);
      else
        New = NewDIB(B->FWidth, B->FHeight, B->FPixelFormat == pf32bit ? 32 : 24);
      // The copy is complete before the target gives anything up, so a failure leaves the target
      // unchanged.
      if (!New) throw EOutOfResources(u"Out of system resources");
      TMemDC D(New);
      HDC S = B->Canvas()->Handle();
      BitBlt(D.DC, 0, 0, B->FWidth, B->FHeight, S, 0, 0, SRCCOPY);
    }
    HandleChanging();
    if (FHandle) DeleteObject(FHandle);
    FHandle = New;
    FWidth = B->FWidth;
    FHeight = B->FHeight;
    FPixelFormat = B->FPixelFormat;
    FHandleType = B->FHandleType;
    FAlphaFormat = B->FAlphaFormat;
    FTransparentColor = B->FTransparentColor;
    FTransparentMode = B->FTransparentMode;
    // Announces a change of its own when the transparency differs, so handlers may be called twice
    // for one Assign.
    TGraphic::DoSetTransparent(B->Transparent());
    Changed(this);
    return;
  }
  TGraphic::Assign(Source);
}

void TBitmap::LoadFromStream(TStream* Stream) {
  // Everything from the current position to the end of the stream is taken as one file, so a
  // bitmap can't be followed by other data. The size is checked before the memory is allocated.
  int64_t Left = Stream->Size() - Stream->Position();
  // Header, palette and pixels of the largest bitmap we take, with room.
  if (Left < 54 || Left > static_cast<int64_t>(fotgdi::MaxBitmapPixels) * 4 + 2048)
    throw EInvalidGraphic(u"Bitmap image is not valid");
  std::vector<uint8_t> Bytes(static_cast<size_t>(Left));
  Stream->ReadBuffer(Bytes.data(), Left);
  TPixelFormat F = pf24bit;
  HBITMAP B = LoadBitmapFromBMPBytes(Bytes.data(), Bytes.size(), &F);
  if (!B) throw EInvalidGraphic(u"Bitmap image is not valid");
  TakeDIB(B, F);
}

// Takes ownership of B. The callers decode first and come here only with a valid bitmap, so a bad
// source leaves the old picture standing.
void TBitmap::TakeDIB(HBITMAP B, TPixelFormat F) {
  HandleChanging();
  if (FHandle) DeleteObject(FHandle);
  FHandle = B;
  BITMAP Info{};
  GetObjectW(B, sizeof(Info), &Info);
  FWidth = Info.bmWidth;
  FHeight = Info.bmHeight;
  FPixelFormat = F;
  FHandleType = bmDIB;
  Changed(this);
}

void TBitmap::LoadFromClipboardFormat(WORD Format, HANDLE Data, HANDLE) {
  std::vector<uint8_t> Dib;
  // Either format is turned into bytes and decoded into a new bitmap. The handle in Data is only
  // read and isn't kept or deleted here.
  if (Format == CF_BITMAP && Data) Dib = fotgdi::EncodePackedDIB(static_cast<HBITMAP>(Data));
  else if (Format == CF_DIB && Data) Dib = fotwin::GlobalBytes(Data);
  else throw EInvalidGraphic(u"Unsupported clipboard format");
  fotgdi::TDecodedDIB D = fotgdi::DecodePackedDIB(Dib.data(), Dib.size());
  if (!D.Bitmap) throw EInvalidGraphic(u"Bitmap image is not valid");
  TakeDIB(D.Bitmap, D.Bits == 32 ? pf32bit : pf24bit);
}

void TBitmap::SaveToClipboardFormat(WORD& Format, HANDLE& Data, HANDLE& Palette) {
  Format = CF_BITMAP;
  Palette = nullptr;
  std::vector<uint8_t> Dib = fotgdi::EncodePackedDIB(FHandle);
  // A fresh bitmap is handed out, so this one keeps its own handle and the two can be deleted
  // independently.
  Data = Dib.empty() ? nullptr : fotgdi::DecodePackedDIB(Dib.data(), Dib.size()).Bitmap;
}

void TBitmap::SaveToStream(TStream* Stream) {
  std::vector<uint8_t> Out;
  if (!FHandle) {
    // An empty bitmap writes nothing, as the platform's does.
    return;
  }
  std::vector<uint8_t> Px;
  if (!ReadBGRA(FHandle, FWidth, FHeight, Px)) throw EInvalidGraphic(u"Bitmap image is not valid");
  // A pfDevice bitmap is saved with 24 bits.
  int Bits = FPixelFormat == pf1bit ? 1 : FPixelFormat == pf32bit ? 32 : 24;
  // File rows are padded to four bytes. A width of 5 takes 16 bytes at 24 bits and 4 bytes at 1
  // bit.
  uint32_t Stride = ((static_cast<uint32_t>(FWidth) * Bits + 31) / 32) * 4;
  uint32_t PaletteBytes = Bits == 1 ? 8 : 0;
  // The pixels start at 54, or at 62 when the two palette entries of a monochrome bitmap come
  // before them.
  uint32_t OffBits = 14 + 40 + PaletteBytes;
  uint32_t ImageSize = Stride * static_cast<uint32_t>(FHeight);
  Out.reserve(OffBits + ImageSize);
  Out.push_back('B');
  Out.push_back('M');
  PutU32(Out, OffBits + ImageSize);
  PutU32(Out, 0);
  PutU32(Out, OffBits);
  PutU32(Out, 40);
  PutU32(Out, static_cast<uint32_t>(FWidth));
  PutU32(Out, static_cast<uint32_t>(FHeight));
  PutU16(Out, 1);
  PutU16(Out, static_cast<uint16_t>(Bits));
  PutU32(Out, BI_RGB);
  PutU32(Out, ImageSize);
  PutU32(Out, 3780);  // 96 pixels per inch
  PutU32(Out, 3780);
  PutU32(Out, Bits == 1 ? 2 : 0);
  PutU32(Out, 0);
  if (Bits == 1) {
    // Entry 0 is black and entry 1 white, which fits the bits set below for pixels that aren't
    // black.
    PutU32(Out, 0x00000000);
    PutU32(Out, 0x00FFFFFF);
  }
  size_t Base = Out.size();
  // Filling with zeros also provides the padding at the end of each row, which the loop doesn't
  // write.
  Out.resize(Base + ImageSize, 0);
  for (int Y = 0; Y < FHeight; ++Y) {
    // The file wants the bottom row first while Px has the top row first, so the rows are taken in
    // reverse.
    const uint8_t* Src = Px.data() + static_cast<size_t>(FHeight - 1 - Y) * FWidth * 4;
    uint8_t* Dst = Out.data() + Base + static_cast<size_t>(Y) * Stride;
    for (int X = 0; X < FWidth; ++X) {
      const uint8_t* P = Src + X * 4;
      if (Bits == 1) {
        // The leftmost pixel is the highest bit of its byte: X = 10 sets 0x20 in byte 1.
        if (P[0] | P[1] | P[2]) Dst[X / 8] |= static_cast<uint8_t>(0x80 >> (X & 7));
      } else if (Bits == 24) {
        std::memcpy(Dst + X * 3, P, 3);
      } else {
        std::memcpy(Dst + X * 4, P, 4);
      }
    }
  }
  Stream->WriteBuffer(Out.data(), static_cast<int64_t>(Out.size()));
}

void TBitmap::Draw(TCanvas* ACanvas, const TRect& Rect) {
  if (Empty()) return;
  HDC Dst = ACanvas->Handle();
  HDC Src = Canvas()->Handle();
  // A transparent colour takes precedence over alpha. DrawTransparent doesn't come back here under
  // this condition, so the two methods can't call each other endlessly.
  if (FPixelFormat == pf32bit && FAlphaFormat != afIgnored && !Transparent()) {
    DrawTransparent(ACanvas, Rect, 255);
    return;
  }
  if (Transparent()) {
    TransparentBlt(Dst, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), Src, 0, 0, FWidth, FHeight,
                   ColorToRGB(TransparentColor()) & 0xFFFFFF);
    return;
  }
  COLORREF OldText = 0, OldBk = 0;
  if (Monochrome()) {
    // GDI would paint the 0 and 1 bits in the target's text and background colours. Black and
    // white are set for the copy and the old colours put back, so the canvas's idea of its DC
    // stays true.
    OldText = SetTextColor(Dst, RGB(0, 0, 0));
    OldBk = SetBkColor(Dst, RGB(255, 255, 255));
  }
  // Rows and columns that don't fit are dropped instead of being combined, which keeps the colours
  // intact when shrinking.
  int OldMode = SetStretchBltMode(Dst, COLORONCOLOR);
  StretchBlt(Dst, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), Src, 0, 0, FWidth, FHeight, ACanvas->CopyMode());
  SetStretchBltMode(Dst, OldMode);
  if (Monochrome()) {
    SetTextColor(Dst, OldText);
    SetBkColor(Dst, OldBk);
  }
}

void TBitmap::DrawTransparent(TCanvas* ACanvas, const TRect& Rect, BYTE Opacity) {
  if (Empty()) return;
  HDC Dst = ACanvas->Handle();
  BLENDFUNCTION Blend;
  Blend.SourceConstantAlpha = Opacity;
  if (FPixelFormat == pf32bit && FAlphaFormat != afIgnored) {
    Blend.AlphaFormat = AC_SRC_ALPHA;
    if (FAlphaFormat == afDefined) {
      // The blend takes premultiplied pixels: a premultiplied copy.
      TBitmap Tmp;
      // The multiplication is done in a copy, so the bitmap's own pixels keep their full colour.
      Tmp.Assign(this);
      for (int Y = 0; Y < FHeight; ++Y) {
        uint8_t* P = static_cast<uint8_t*>(Tmp.ScanLine(Y));
        for (int X = 0; X < FWidth; ++X, P += 4)
          for (int C = 0; C < 3; ++C) P[C] = static_cast<uint8_t>((P[C] * P[3] + 127) / 255);
      }
      AlphaBlend(Dst, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), Tmp.Canvas()->Handle(), 0, 0, FWidth,
                 FHeight, Blend);
      return;
    }
  } else if (Opacity == 255) {
    // No alpha and full opacity leave plain drawing. Draw doesn't forward such a bitmap here
    // again.
    Draw(ACanvas, Rect);
    return;
  }
  AlphaBlend(Dst, Rect.Left, Rect.Top, Rect.Width(), Rect.Height(), Canvas()->Handle(), 0, 0, FWidth, FHeight,
             Blend);
}

// ---- icons -----------------------------------------------------------------------------------------
FOT_GRAPHIC_CLASS_DEFINE(TIcon, TGraphic);

TIcon::~TIcon() {
  if (FHandle) DestroyIcon(FHandle);
}

// Takes ownership of Value and destroys the icon held before. The size is read from the icon's
// bitmaps and stays 0 by 0 when they can't be read.
void TIcon::SetHandle(HICON Value) {
  if (Value == FHandle) return;
  if (FHandle) DestroyIcon(FHandle);
  FHandle = Value;
  FWidth = FHeight = 0;
  ICONINFO I;
  if (Value && GetIconInfo(Value, &I)) {
    BITMAP B{};
    HBITMAP Any = I.hbmColor ? I.hbmColor : I.hbmMask;
    if (Any && GetObjectW(Any, sizeof(B), &B) > 0) {
      FWidth = B.bmWidth;
      // An icon without a colour bitmap keeps two pictures above each other in its mask, so a mask
      // of 32 by 64 belongs to an icon of 32 by 32.
      FHeight = I.hbmColor ? B.bmHeight : B.bmHeight / 2;
    }
    // GetIconInfo makes new bitmaps for the caller, so they have to be deleted here.
    if (I.hbmColor) DeleteObject(I.hbmColor);
    if (I.hbmMask) DeleteObject(I.hbmMask);
  }
  Changed(this);
}

// The caller owns the icon afterwards and has to destroy it. No change is announced.
HICON TIcon::ReleaseHandle() {
  HICON H = FHandle;
  FHandle = nullptr;
  FWidth = FHeight = 0;
  return H;
}

void TIcon::Assign(TPersistent* Source) {
  if (auto* I = dynamic_cast<TIcon*>(Source)) {
    // Both objects destroy their handle, so each needs an icon of its own.
    SetHandle(I->FHandle ? CopyIcon(I->FHandle) : nullptr);
    return;
  }
  TGraphic::Assign(Source);
}

void TIcon::DoSetWidth(int) { throw EInvalidGraphicOperation(u"Cannot change the size of an icon"); }
void TIcon::DoSetHeight(int) { throw EInvalidGraphicOperation(u"Cannot change the size of an icon"); }

void TIcon::Draw(TCanvas* ACanvas, const TRect& Rect) {
  if (!FHandle) return;
  DrawIconEx(ACanvas->Handle(), Rect.Left, Rect.Top, FHandle, Rect.Width(), Rect.Height(), 0, nullptr, DI_NORMAL);
}

void TIcon::LoadFromStream(TStream* Stream) {
  const auto Invalid = [] { return EInvalidGraphic(u"Icon image is not valid"); };
  int64_t Left = Stream->Size() - Stream->Position();
  // The least is the directory header of 6 bytes and one entry of 16. The upper limit of 64 MiB is
  // checked before the memory is allocated.
  if (Left < 6 + 16 || Left > (64 << 20)) throw Invalid();
  std::vector<uint8_t> Bytes(static_cast<size_t>(Left));
  Stream->ReadBuffer(Bytes.data(), Left);
  const uint8_t* D = Bytes.data();
  size_t N = Bytes.size();
  if (ReadU16(D) != 0 || ReadU16(D + 2) != 1) throw Invalid();
  unsigned Count = ReadU16(D + 4);
  if (Count == 0 || 6 + static_cast<size_t>(Count) * 16 > N) throw Invalid();
  // The largest picture, then the one with the most bits per pixel.
  int Best = -1;
  int64_t BestArea = -1;
  int BestBits = -1;
  for (unsigned I = 0; I < Count; ++I) {
    const uint8_t* E = D + 6 + I * 16;
    // The size fields are single bytes, so 256 is written as 0.
    int W = E[0] ? E[0] : 256, H = E[1] ? E[1] : 256;
    uint32_t Size = ReadU32(E + 8), Off = ReadU32(E + 12);
    // Size is compared with what remains after Off, because Off + Size could wrap in 32 bits. The
    // 40 bytes make sure that the header fields read below exist. An entry that fails is skipped,
    // and the others can still be used.
    if (Off > N || Size > N - Off || Size < 40) continue;
    // The depth comes from the picture's own header and not from the directory entry.
    int Bits = ReadU16(D + Off + 14);
    int64_t Area = static_cast<int64_t>(W) * H;
    if (Area > BestArea || (Area == BestArea && Bits > BestBits)) {
      Best = static_cast<int>(I);
      BestArea = Area;
      BestBits = Bits;
    }
  }
  if (Best < 0) throw Invalid();
  const uint8_t* E = D + 6 + Best * 16;
  uint32_t Size = ReadU32(E + 8), Off = ReadU32(E + 12);
  const uint8_t* Dib = D + Off;
  int32_t DibH = static_cast<int32_t>(ReadU32(Dib + 8));
  // The height in the header counts the colour rows and the mask rows together, so a picture of 32
  // rows says 64 and an odd number can't be right.
  if (DibH <= 0 || DibH % 2) throw Invalid();
  int Rows = DibH / 2;
  fotgdi::TDecodedDIB Color = fotgdi::DecodePackedDIB(Dib, Size, 0, Rows);
  if (!Color.Bitmap) throw Invalid();
  // The AND mask follows the colour rows: 1 bit per pixel, bottom-up.
  uint32_t HeaderSize = ReadU32(Dib);
  int Bits = ReadU16(Dib + 14);
  uint32_t ClrUsed = ReadU32(Dib + 32);
  size_t Colors = Bits <= 8 ? (ClrUsed ? ClrUsed : (1u << Bits)) : 0;
  size_t ColorStride = ((static_cast<size_t>(Color.Width) * Bits + 31) / 32) * 4;
  // A picture of 32 by 32 with 4 bits has 40 bytes of header, 16 colours of 4 bytes and 32 rows of
  // 16 bytes, so its mask starts at 40 + 64 + 512 = 616.
  size_t MaskAt = HeaderSize + Colors * 4 + ColorStride * Rows;
  size_t MaskStride = ((static_cast<size_t>(Color.Width) + 31) / 32) * 4;
  std::vector<uint8_t> MaskRows(((static_cast<size_t>(Color.Width) + 15) / 16) * 2 * Rows, 0);
  // CreateBitmap expects rows padded to 2 bytes, while the file pads them to 4. At a width of 16
  // that is 2 bytes against 4, so each row is copied separately.
  size_t DdbStride = ((static_cast<size_t>(Color.Width) + 15) / 16) * 2;
  // When the mask doesn't fit into the data, its rows stay zero, which means that every pixel is
  // opaque.
  bool HaveMask = MaskAt + MaskStride * Rows <= Size;
  for (int Y = 0; Y < Rows; ++Y) {
    uint8_t* Dst = MaskRows.data() + Y * DdbStride;
    if (HaveMask) {
      // The file has the bottom row first and CreateBitmap wants the top row first.
      const uint8_t* Src = Dib + MaskAt + static_cast<size_t>(Rows - 1 - Y) * MaskStride;
      std::memcpy(Dst, Src, DdbStride);
    }
  }
  // Pictures with alpha are drawn with it; their mask only matters where the
  // colour is fully clear.
  HBITMAP MaskBmp = CreateBitmap(Color.Width, Rows, 1, 1, MaskRows.data());
  ICONINFO Info;
  Info.fIcon = TRUE;
  Info.hbmColor = Color.Bitmap;
  Info.hbmMask = MaskBmp;
  HICON Icon = CreateIconIndirect(&Info);
  // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded. The
  // old icon is replaced only after that.
  DeleteObject(Color.Bitmap);
  if (MaskBmp) DeleteObject(MaskBmp);
  if (!Icon) throw Invalid();
  SetHandle(Icon);
}

// Writes one picture with 32 bits per pixel, whatever depth was loaded. An icon without a colour
// bitmap can't be written this way and raises EInvalidGraphic; without a handle nothing is
// written.
void TIcon::SaveToStream(TStream* Stream) {
  if (!FHandle) return;
  ICONINFO I;
  if (!GetIconInfo(FHandle, &I)) throw EInvalidGraphic(u"Icon image is not valid");
  std::vector<uint8_t> Px, MaskPx;
  bool Ok = I.hbmColor && ReadBGRA(I.hbmColor, FWidth, FHeight, Px);
  if (Ok && I.hbmMask) {
    // The mask through a 32-bit copy: white is 1.
    HBITMAP T = NewDIB(FWidth, FHeight, 32);
    {
      // The inner block ends the selection of T before ReadBGRA reads it, as GetDIBits requires.
      TMemDC D(T), S(I.hbmMask);
      SetTextColor(D.DC, RGB(0, 0, 0));
      SetBkColor(D.DC, RGB(255, 255, 255));
      BitBlt(D.DC, 0, 0, FWidth, FHeight, S.DC, 0, 0, SRCCOPY);
    }
    ReadBGRA(T, FWidth, FHeight, MaskPx);
    DeleteObject(T);
  }
  // Deleted before the check of Ok, so the exception doesn't leak them.
  if (I.hbmColor) DeleteObject(I.hbmColor);
  if (I.hbmMask) DeleteObject(I.hbmMask);
  if (!Ok) throw EInvalidGraphic(u"Icon image is not valid");
  uint32_t MaskStride = ((static_cast<uint32_t>(FWidth) + 31) / 32) * 4;
  // For 16 by 16 this is 40 + 1024 + 64 = 1128 bytes.
  uint32_t DibSize = 40 + FWidth * FHeight * 4 + MaskStride * FHeight;
  std::vector<uint8_t> Out;
  PutU16(Out, 0);
  PutU16(Out, 1);
  PutU16(Out, 1);
  Out.push_back(static_cast<uint8_t>(FWidth >= 256 ? 0 : FWidth));
  Out.push_back(static_cast<uint8_t>(FHeight >= 256 ? 0 : FHeight));
  Out.push_back(0);
  Out.push_back(0);
  PutU16(Out, 1);
  PutU16(Out, 32);
  PutU32(Out, DibSize);
  // The picture follows the 6 bytes of directory header and the single 16-byte entry.
  PutU32(Out, 22);
  PutU32(Out, 40);
  PutU32(Out, static_cast<uint32_t>(FWidth));
  // Twice the height, since the mask rows are counted too; LoadFromStream halves it again.
  PutU32(Out, static_cast<uint32_t>(FHeight * 2));
  PutU16(Out, 1);
  PutU16(Out, 32);
  // Compression, image size, the two resolutions and the two colour counts, all of which may be 0
  // here.
  for (int K = 0; K < 6; ++K) PutU32(Out, 0);
  for (int Y = FHeight - 1; Y >= 0; --Y)
    Out.insert(Out.end(), Px.begin() + static_cast<ptrdiff_t>(Y) * FWidth * 4,
               Px.begin() + static_cast<ptrdiff_t>(Y + 1) * FWidth * 4);
  for (int Y = FHeight - 1; Y >= 0; --Y) {
    std::vector<uint8_t> Row(MaskStride, 0);
    // Without mask pixels the rows stay zero, so the picture is saved as opaque apart from its
    // alpha.
    if (!MaskPx.empty())
      for (int X = 0; X < FWidth; ++X)
        if (MaskPx[(static_cast<size_t>(Y) * FWidth + X) * 4]) Row[X / 8] |= static_cast<uint8_t>(0x80 >> (X & 7));
    Out.insert(Out.end(), Row.begin(), Row.end());
  }
  Stream->WriteBuffer(Out.data(), static_cast<int64_t>(Out.size()));
}

// ---- picture container ---------------------------------------------------------------------------------
namespace {

struct TFileFormat {
  WideString Extension;  // lower case
  WideString Description;
  TGraphicClass Class;
};

struct TFormatRegistry {
  std::mutex Lock;
  std::vector<TFileFormat> Formats;
  TFormatRegistry() {
    Formats.push_back({u"bmp", u"Bitmaps", &TBitmap::ClassRef});
    Formats.push_back({u"ico", u"Icons", &TIcon::ClassRef});
  }
};

// Created at the first call, so a format can be registered while static objects of other units are
// still being set up, whatever their order.
TFormatRegistry& Registry() {
  static TFormatRegistry R;
  return R;
}

// Drops one leading dot and lowers the letters A to Z, so .BMP and bmp find the same entry. Other
// letters stay as they are.
WideString LowerExt(const WideString& S) {
  WideString R = S;
  if (!R.empty() && R[0] == u'.') R.erase(0, 1);
  for (auto& C : R)
    if (C >= u'A' && C <= u'Z') C = static_cast<char16_t>(C + 32);
  return R;
}

WideString ExtensionOf(const WideString& FileName) {
  size_t Dot = FileName.find_last_of(u'.');
  size_t Sep = FileName.find_last_of(u"\\/");
  // A dot before the last separator belongs to a folder: a.b/file has no extension, while x.tar.gz
  // has gz.
  if (Dot == WideString::npos || (Sep != WideString::npos && Sep > Dot)) return WideString();
  return FileName.substr(Dot + 1);
}

}  // namespace

void TPicture::RegisterFileFormat(const WideString& Extension, const WideString& Description, TGraphicClass Class) {
  auto& R = Registry();
  std::lock_guard G(R.Lock);
  WideString E = LowerExt(Extension);
  // The latest registration of an extension wins, as a new one goes in front.
  R.Formats.insert(R.Formats.begin(), TFileFormat{E, Description, Class});
}

void TPicture::UnregisterGraphicClass(TGraphicClass Class) {
  auto& R = Registry();
  std::lock_guard G(R.Lock);
  // Formats of classes derived from Class go too, so passing TGraphic empties the list.
  std::erase_if(R.Formats, [&](const TFileFormat& F) { return F.Class->InheritsFrom(Class); });
}

TGraphicClass TPicture::FindGraphicClass(const WideString& Extension) {
  auto& R = Registry();
  std::lock_guard G(R.Lock);
  WideString E = LowerExt(Extension);
  for (const auto& F : R.Formats)
    if (F.Extension == E) return F.Class;
  return nullptr;
}

WideString TPicture::GraphicFilter(TGraphicClass Class) {
  auto& R = Registry();
  std::lock_guard G(R.Lock);
  WideString All, Each;
  int N = 0;
  // Walks from the back, so formats registered later come after the built-in ones. With only the
  // built-in ones, TGraphic gives All (*.ico;*.bmp)|*.ico;*.bmp, then the entry for icons and the
  // one for bitmaps.
  for (auto It = R.Formats.rbegin(); It != R.Formats.rend(); ++It) {
    if (!It->Class->InheritsFrom(Class)) continue;
    WideString Mask = u"*." + It->Extension;
    if (N++) All += u';';
    All += Mask;
    Each += u'|' + It->Description + u" (" + Mask + u")|" + Mask;
  }
  if (N == 0) return WideString();
  // A single format needs no entry for all of them, and the bar in front of it is cut off.
  if (N == 1) return Each.substr(1);
  return u"All (" + All + u")|" + All + Each;
}

TPicture::~TPicture() = default;

void TPicture::Changed(TObject*) {
  if (OnChange) OnChange(this);
}

// Takes ownership of G, destroys the graphic held before and announces the change. Pointers from
// Graphic, Bitmap or Icon are invalid afterwards.
void TPicture::Replace(std::unique_ptr<TGraphic> G) {
  FGraphic = std::move(G);
  if (FGraphic) FGraphic->OwnerChange = [this](TObject* S) { Changed(S); };
  Changed(this);
}

void TPicture::SetGraphic(TGraphic* Value) {
  if (!Value) {
    Replace(nullptr);
    return;
  }
  // An object of the same class is created and filled, so Value stays with the caller. The old
  // graphic goes only after the copy is made, which lets a picture be given its own graphic.
  std::unique_ptr<TGraphic> G(Value->ClassType()->Create());
  G->Assign(Value);
  Replace(std::move(G));
}

TBitmap* TPicture::Bitmap() {
  // Asking for a bitmap while the picture holds something else throws that away and puts in an
  // empty bitmap, and OnChange fires. Icon behaves the same way, so look at Graphic first to find
  // out what is there.
  if (!FGraphic || !FGraphic->InheritsFrom(&TBitmap::ClassRef)) Replace(std::make_unique<TBitmap>());
  return static_cast<TBitmap*>(FGraphic.get());
}

TIcon* TPicture::Icon() {
  if (!FGraphic || !FGraphic->InheritsFrom(&TIcon::ClassRef)) Replace(std::make_unique<TIcon>());
  return static_cast<TIcon*>(FGraphic.get());
}

void TPicture::Assign(TPersistent* Source) {
  if (!Source) {
    SetGraphic(nullptr);
  } else if (auto* P = dynamic_cast<TPicture*>(Source)) {
    SetGraphic(P->Graphic());
  } else if (auto* G = dynamic_cast<TGraphic*>(Source)) {
    SetGraphic(G);
  } else {
    TPersistent::Assign(Source);
  }
}

void TPicture::LoadFromFile(const WideString& FileName) {
  WideString Ext = ExtensionOf(FileName);
  TGraphicClass C = FindGraphicClass(Ext);
  if (!C) throw EInvalidGraphic(Format(u"Unknown picture file extension (.%s)", {Ext}));
  // The file is loaded into a new object, so the picture keeps its old graphic when loading raises
  // an exception.
  std::unique_ptr<TGraphic> G(C->Create());
  G->LoadFromFile(FileName);
  Replace(std::move(G));
}

void TPicture::SaveToFile(const WideString& FileName) {
  // The graphic writes its own format; the extension of FileName doesn't convert it.
  if (FGraphic) FGraphic->SaveToFile(FileName);
}

void TPicture::LoadFromStream(TStream* Stream) {
  uint8_t Sig[4] = {0, 0, 0, 0};
  int64_t At = Stream->Position();
  int Got = Stream->Read(Sig, 4);
  // The signature was only a look ahead. The position goes back because the graphic reads it
  // again, so the stream must be able to seek.
  Stream->SetPosition(At);
  std::unique_ptr<TGraphic> G;
  // Only bitmaps and icons are recognised by their first bytes. Classes added with
  // RegisterFileFormat are found by file extension alone.
  if (Got >= 2 && Sig[0] == 'B' && Sig[1] == 'M')
    G = std::make_unique<TBitmap>();
  else if (Got == 4 && Sig[0] == 0 && Sig[1] == 0 && Sig[2] == 1 && Sig[3] == 0)
    G = std::make_unique<TIcon>();
  else
    throw EInvalidGraphic(u"Unsupported stream format");
  G->LoadFromStream(Stream);
  Replace(std::move(G));
}

void TPicture::SaveToStream(TStream* Stream) {
  if (FGraphic) FGraphic->SaveToStream(Stream);
}

// ---- layout helpers ------------------------------------------------------------------------------

SIZE FitPictureSize(int W, int H, int BoxW, int BoxH, bool Stretch, bool Proportional) {
  // Without Stretch, only a proportional picture too large for the box is resized, so it shrinks
  // but never grows.
  if (Stretch || (Proportional && (W > BoxW || H > BoxH))) {
    if (Proportional && W > 0 && H > 0) {
      double aspect = static_cast<double>(W) / H;
      // Fits the longer side first, and if the other then sticks out, fits that one instead. A
      // picture of 400 by 200 in a box of 100 by 30 first becomes 100 by 50 and then 60 by 30.
      if (W > H) {
        W = BoxW;
        H = static_cast<int>(BoxW / aspect);
        if (H > BoxH) {
          H = BoxH;
          W = static_cast<int>(BoxH * aspect);
        }
      } else {
        H = BoxH;
        W = static_cast<int>(BoxH * aspect);
        if (W > BoxW) {
          W = BoxW;
          H = static_cast<int>(BoxW / aspect);
        }
      }
    } else {
      // Takes the size of the box without regard to the proportions, also when a side is zero and
      // no proportion exists.
      W = BoxW;
      H = BoxH;
    }
  }
  return SIZE{W, H};
}

TEXTMETRICW ScreenTextMetrics(TFont* Font) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, Font->Handle());
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  // The font handle belongs to Font and has to be out of the DC before Font can delete it.
  SelectObject(dc, old);
  DeleteDC(dc);
  return tm;
}
