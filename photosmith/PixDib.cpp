/*
 * Holds the pixel buffer class and its operations: creating and copying pictures, growing them,
 * blending, resampling, rotating and saving as BMP. Create is the one place that allocates pixels,
 * and it checks the size against the shared byte limit first; the other operations build their
 * results through it. The pixels sit in one block, the info header and palette in another, so a
 * picture can be saved by writing the two in turn. Resampling first turns the sizes into
 * fixed-point source positions and then reads the pixels at them. Rotation reports its progress
 * through a process-wide callback.
 */
#include "photosmith/PixDib.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/rtl/StrUtils.h"

namespace {

std::atomic<TPixProgressProc> ProgressTarget{nullptr};
// 1 GiB of pixels: a 16384 by 16384 picture at 32 bits.
std::atomic<uint64_t> ByteLimit{uint64_t(1) << 30};

bool WriteAll(int Fd, const void* Data, size_t Size) {
  const uint8_t* p = static_cast<const uint8_t*>(Data);
  while (Size > 0) {
    // write may take only part of the data, so the loop goes on from where it stopped; a call
    // interrupted by a signal is repeated.
    ssize_t n = ::write(Fd, p, Size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

inline uint8_t Clamp255(int32_t V) { return static_cast<uint8_t>(V < 0 ? 0 : V > 255 ? 255 : V); }

}  // namespace

void SetPixProgress(TPixProgressProc Proc) { ProgressTarget = Proc; }
TPixProgressProc PixProgressTarget() { return ProgressTarget; }
void PixProgress(int32_t Code, int32_t Percent, int32_t Total) {
  // The pointer is read once into a local, so the callback cannot turn null between the test and
  // the call when another thread resets it.
  if (TPixProgressProc p = ProgressTarget) p(Code, Percent, Total);
}

// Returns the former limit, so a caller can put it back later.
uint64_t SetPixByteLimit(uint64_t Bytes) { return ByteLimit.exchange(Bytes); }
uint64_t PixByteLimit() { return ByteLimit; }

CPixDib::~CPixDib() { Free(); }

int32_t CPixDib::RowBytesFor(int32_t Width, int32_t BitCount) {
  // Rounds a row up to a multiple of 4 bytes: 5 pixels at 24 bits need 15 bytes, (120 + 31) / 8 =
  // 18, and clearing the low two bits gives 16.
  int64_t b = (static_cast<int64_t>(Width) * BitCount + 31) / 8;
  return static_cast<int32_t>(b & ~int64_t(3));
}

uint32_t* CPixDib::PaletteEntries() {
  // The colour table follows the info header in the same block. Pictures above 8 bits and empty
  // ones have none, so the result is null.
  return FBitCount <= 8 && FHeader ? reinterpret_cast<uint32_t*>(FHeader + sizeof(TPixInfoHeader)) : nullptr;
}
const uint32_t* CPixDib::PaletteEntries() const {
  return FBitCount <= 8 && FHeader ? reinterpret_cast<const uint32_t*>(FHeader + sizeof(TPixInfoHeader)) : nullptr;
}

uint32_t CPixDib::Get32(int32_t X, int32_t Y) const {
  uint32_t v;
  std::memcpy(&v, Pixel(X, Y), 4);
  return v;
}
void CPixDib::Set32(int32_t X, int32_t Y, uint32_t Value) { std::memcpy(Pixel(X, Y), &Value, 4); }

void PixFreePalette(HPALETTE__* Palette);

// Resets the fields along with the memory, so a second call does nothing. FPath is left as it was.
void CPixDib::Free() {
  if (FPalette) PixFreePalette(FPalette);
  FPalette = nullptr;
  std::free(FBits);
  std::free(FHeader);
  FBits = nullptr;
  FHeader = nullptr;
  FHeaderSize = 0;
  FWidth = FHeight = FBitCount = FRowBytes = 0;
}

int32_t CPixDib::Create(int32_t Width, int32_t Height, int32_t BitCount) {
  // A picture that already has this shape is kept with its old pixels and palette. A caller that
  // needs a blank one must fill it.
  if (FBits && Width == FWidth && Height == FHeight && BitCount == FBitCount) return 1;
  // The old content goes before the new size is checked, so a failed Create leaves the picture
  // empty.
  Free();
  if (Width <= 0 || Height <= 0) return 0;
  if (BitCount != 1 && BitCount != 4 && BitCount != 8 && BitCount != 16 && BitCount != 24 &&
      BitCount != 32)
    return 0;
  // Bounded before anything is allocated; the image size must also fit the
  // header's 32-bit field.
  int64_t rowBytes = (static_cast<int64_t>(Width) * BitCount + 31) / 8 & ~int64_t(3);
  uint64_t image = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(Height);
  if (image > PixByteLimit() || image > 0x7FFFFFF0u) return 0;
  // One 4-byte entry for each possible index: 8 bits give 256 entries, or 1024 bytes.
  size_t palette = BitCount <= 8 ? (size_t(1) << BitCount) * 4 : 0;
  uint8_t* bits = static_cast<uint8_t*>(std::calloc(image + 4, 1));
  uint8_t* header = static_cast<uint8_t*>(std::calloc(sizeof(TPixInfoHeader) + palette, 1));
  // No field is set until both blocks exist, so a failed allocation cannot leave a half-built
  // picture.
  if (!bits || !header) {
    std::free(bits);
    std::free(header);
    return 0;
  }
  FBits = bits;
  FHeader = header;
  FHeaderSize = sizeof(TPixInfoHeader) + palette;
  FWidth = Width;
  FHeight = Height;
  FBitCount = BitCount;
  FRowBytes = static_cast<int32_t>(rowBytes);
  TPixInfoHeader* h = Header();
  h->biSize = 40;
  h->biWidth = Width;
  // In a BMP header a positive height means that the bottom row is stored first.
  h->biHeight = Height;
  h->biPlanes = 1;
  h->biBitCount = static_cast<uint16_t>(BitCount);
  h->biCompression = 0;
  h->biSizeImage = static_cast<uint32_t>(image);
  return 1;
}

void CPixDib::Assign(const CPixDib& Other) {
  // Without this test, assigning a picture to itself would free its own palette handle.
  if (&Other == this) return;
  // Create skips Free when the shape is unchanged, so the handle made for the old colours has to
  // be dropped here.
  if (FPalette) PixFreePalette(FPalette);
  FPalette = nullptr;
  if (Other.Empty()) {
    Free();
    return;
  }
  if (!Create(Other.FWidth, Other.FHeight, Other.FBitCount)) return;
  std::memcpy(FBits, Other.FBits, ImageSize());
  if (FBitCount <= 8) {
    uint32_t n = Other.Header()->biClrUsed;
    uint32_t max = 1u << FBitCount;
    // In a BMP header 0 means a full table. A count above the maximum is cut so that the copy
    // stays inside the palette block: at 4 bits no more than 16 entries, or 64 bytes.
    if (n == 0 || n > max) n = max;
    std::memcpy(PaletteEntries(), Other.PaletteEntries(), n * 4);
    Header()->biClrUsed = Other.Header()->biClrUsed;
  }
  FPath = Other.FPath;
}

int32_t CPixDib::SaveBmp(const WideString& Path) const {
  if (!FBits) return 0;
  std::string p = ToSysPath(Path);
  if (p.empty()) return 0;
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  uint8_t fh[14];
  uint32_t image = static_cast<uint32_t>(ImageSize());
  // Pixels start after the 14-byte file header, the info header and the palette. With a 40-byte
  // info header and 256 colours that is 14 + 40 + 1024 = 1078.
  uint32_t off = static_cast<uint32_t>(14 + FHeaderSize);
  uint32_t size = off + image;
  fh[0] = 'B';
  fh[1] = 'M';
  std::memcpy(fh + 2, &size, 4);
  std::memset(fh + 6, 0, 4);
  std::memcpy(fh + 10, &off, 4);
  bool ok = WriteAll(fd, fh, 14) && WriteAll(fd, FHeader, FHeaderSize) && WriteAll(fd, FBits, image);
  // The result of close counts as well, because a write error may only show up there.
  if (::close(fd) != 0) ok = false;
  return ok ? 1 : 0;
}

int32_t CPixDib::Fill(uint32_t Value) {
  if (!FBits || FBitCount != 32) return 0;
  for (int32_t y = 0; y < FHeight; ++y) {
    // Steps by the stored row size but fills only FWidth pixels.
    uint32_t* row = reinterpret_cast<uint32_t*>(FBits + static_cast<size_t>(FRowBytes) * y);
    std::fill(row, row + FWidth, Value);
  }
  return 1;
}

// Grows the picture in place. Margins that are negative or too large leave it unchanged, while a
// failed allocation empties it.
void CPixDib::Expand(bool Stretch, int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) {
  if (!FBits || FBitCount < 8) return;
  int64_t w = int64_t(FWidth) + Left + Right, h = int64_t(FHeight) + Top + Bottom;
  if (Left < 0 || Top < 0 || Right < 0 || Bottom < 0 || w > INT32_MAX || h > INT32_MAX) return;
  CPixDib grown;
  if (!grown.Create(static_cast<int32_t>(w), static_cast<int32_t>(h), FBitCount)) {
    Free();
    return;
  }
  // The pixels are indices, so without the same palette they would show other colours.
  if (FBitCount == 8) std::memcpy(grown.PaletteEntries(), PaletteEntries(), 1024);
  // The enlarged picture is laid down first and the original copied over it, so only the margins
  // show stretched pixels. Without Stretch the margins stay zero from Create.
  if (Stretch) StretchNearest(*this, grown);
  Copy(grown, *this, Left, Top, FWidth, FHeight, 0, 0);
  // The old buffers move into grown and are freed with it. Swap does not exchange FPath, so the
  // picture keeps its own.
  Swap(grown);
}

void CPixDib::Swap(CPixDib& Other) {
  std::swap(FBits, Other.FBits);
  std::swap(FHeader, Other.FHeader);
  std::swap(FHeaderSize, Other.FHeaderSize);
  std::swap(FWidth, Other.FWidth);
  std::swap(FHeight, Other.FHeight);
  std::swap(FBitCount, Other.FBitCount);
  std::swap(FRowBytes, Other.FRowBytes);
  std::swap(FPalette, Other.FPalette);
}

// Returns an object even on failure, but an empty one, so callers test Empty rather than null. The
// source is not changed.
std::unique_ptr<CPixDib> CPixDib::ExpandWhite(int32_t Left, int32_t Top, int32_t Right, int32_t Bottom) const {
  auto out = std::make_unique<CPixDib>();
  if (!FBits || FBitCount != 32 || Left < 0 || Top < 0 || Right < 0 || Bottom < 0) return out;
  int64_t w = int64_t(FWidth) + Left + Right, h = int64_t(FHeight) + Top + Bottom;
  if (w > INT32_MAX || h > INT32_MAX) return out;
  if (!out->Create(static_cast<int32_t>(w), static_cast<int32_t>(h), 32)) return out;
  // White with alpha 0: the margins are invisible and add nothing to an alpha-weighted sum such as
  // the one in PixBoxBlurAlpha.
  out->Fill(0x00FFFFFF);
  Copy(*out, *this, Left, Top, FWidth, FHeight, 0, 0);
  return out;
}

namespace {

// Clips a rectangle of W by H at (X, Y) in the target, read from (SrcX, SrcY)
// of the source.  False when nothing remains.
bool ClipRect(int32_t TW, int32_t TH, int32_t SW, int32_t SH, int32_t& X, int32_t& Y, int32_t& W,
              int32_t& H, int32_t& SrcX, int32_t& SrcY) {
  // A size of -1 stands for the whole width or height of the source.
  if (W == -1) W = SW;
  if (H == -1) H = SH;
  if (W <= 0 || H <= 0) return false;
  // Works in 64 bits so that extreme offsets cannot overflow while they are being shifted.
  int64_t x = X, y = Y, w = W, h = H, sx = SrcX, sy = SrcY;
  // A part cut off on the left of the target is skipped in the source too: X = -3 with W = 10
  // becomes X = 0, W = 7 and a source start 3 further on.
  if (x < 0) { sx -= x; w += x; x = 0; }
  if (y < 0) { sy -= y; h += y; y = 0; }
  // The same in the other direction: a source start of -2 moves the target start 2 to the right
  // and shortens the run by 2.
  if (sx < 0) { x -= sx; w += sx; sx = 0; }
  if (sy < 0) { y -= sy; h += sy; sy = 0; }
  w = std::min({w, int64_t(TW) - x, int64_t(SW) - sx});
  h = std::min({h, int64_t(TH) - y, int64_t(SH) - sy});
  if (w <= 0 || h <= 0) return false;
  X = int32_t(x); Y = int32_t(y); W = int32_t(w); H = int32_t(h); SrcX = int32_t(sx); SrcY = int32_t(sy);
  return true;
}

int GetBits(const uint8_t* Row, int32_t X, int Bpp) {
  int perByte = 8 / Bpp;
  // The leftmost pixel sits in the highest bits. At 1 bit, X = 10 is in byte 1 with shift 8 - 3 =
  // 5; at 4 bits, X = 3 is the low half of byte 1.
  int shift = 8 - Bpp * (X % perByte + 1);
  return (Row[X / perByte] >> shift) & ((1 << Bpp) - 1);
}
void SetBits(uint8_t* Row, int32_t X, int Bpp, int V) {
  int perByte = 8 / Bpp;
  int shift = 8 - Bpp * (X % perByte + 1);
  uint8_t mask = static_cast<uint8_t>(((1 << Bpp) - 1) << shift);
  // The mask leaves the other pixels in the same byte as they were.
  Row[X / perByte] = static_cast<uint8_t>((Row[X / perByte] & ~mask) | ((V << shift) & mask));
}

}  // namespace

// Mixes Source into Target by its alpha times Opacity in percent. The target's own alpha is not
// changed. A rectangle that is clipped away entirely still counts as success.
int32_t CPixDib::Blend(CPixDib& Target, const CPixDib& Source, int32_t X, int32_t Y, int32_t W,
                       int32_t H, int32_t SrcX, int32_t SrcY, int32_t Opacity, int32_t UseKey,
                       uint32_t Key) {
  if (Target.Empty() || Source.Empty() || Target.FBitCount != 32 || Source.FBitCount != 32) return 0;
  if (!ClipRect(Target.FWidth, Target.FHeight, Source.FWidth, Source.FHeight, X, Y, W, H, SrcX, SrcY))
    return 1;
  // Key holds red in its low byte, while the pixels store blue first, hence the crossed comparison
  // below.
  const uint8_t kr = Key & 255, kg = (Key >> 8) & 255, kb = (Key >> 16) & 255;
  for (int32_t i = 0; i < H; ++i) {
    const uint8_t* s = Source.Pixel(SrcX, SrcY + i);
    uint8_t* t = Target.Pixel(X, Y + i);
    for (int32_t j = 0; j < W; ++j, s += 4, t += 4) {
      if (UseKey == 1 && s[0] == kb && s[1] == kg && s[2] == kr) continue;
      // Opacities above 100 or below 0 would leave the 0..255 range.
      int32_t a = std::clamp(Opacity * s[3] / 100, 0, 255);
      if (a == 0) continue;
      // With Opacity 50 and a source alpha of 200, a is 100; a source value of 255 over 0 then
      // gives 100.
      t[0] = static_cast<uint8_t>((a * s[0] + (255 - a) * t[0]) / 255);
      t[1] = static_cast<uint8_t>((a * s[1] + (255 - a) * t[1]) / 255);
      t[2] = static_cast<uint8_t>((a * s[2] + (255 - a) * t[2]) / 255);
    }
  }
  return 1;
}

// Copies raw pixels between pictures of equal depth. Palettes are not touched, so indices keep
// their meaning only if both tables match.
int32_t CPixDib::Copy(CPixDib& Target, const CPixDib& Source, int32_t X, int32_t Y, int32_t W,
                      int32_t H, int32_t SrcX, int32_t SrcY) {
  if (Target.Empty() || Source.Empty() || Target.FBitCount != Source.FBitCount) return 0;
  if (!ClipRect(Target.FWidth, Target.FHeight, Source.FWidth, Source.FHeight, X, Y, W, H, SrcX, SrcY))
    return 1;
  int bpp = Target.FBitCount;
  for (int32_t i = 0; i < H; ++i) {
    const uint8_t* s = Source.Row(SrcY + i);
    uint8_t* t = Target.Row(Y + i);
    if (bpp >= 8) {
      size_t px = static_cast<size_t>(bpp / 8);
      // memmove allows the two runs to overlap when Source and Target are the same picture and the
      // same row.
      std::memmove(t + X * px, s + SrcX * px, W * px);
    } else {
      // Below 8 bits a run may start or end inside a byte, so pixels are moved one at a time.
      for (int32_t j = 0; j < W; ++j) SetBits(t, X + j, bpp, GetBits(s, SrcX + j, bpp));
    }
  }
  return 1;
}

// Lays Overlay on Target with the top left corners aligned, over the area they share.
int32_t CPixDib::AlphaOver(CPixDib& Target, const CPixDib& Overlay) {
  if (Target.Empty() || Overlay.Empty() || Target.FBitCount != 32 || Overlay.FBitCount != 32) return 0;
  int32_t w = std::min(Target.FWidth, Overlay.FWidth), h = std::min(Target.FHeight, Overlay.FHeight);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* o = Overlay.Pixel(0, y);
    uint8_t* t = Target.Pixel(0, y);
    for (int32_t x = 0; x < w; ++x, o += 4, t += 4) {
      int d = o[3];
      if (d == 0) continue;
      // A visible target pixel mixes colours and keeps its alpha. A fully transparent one has no
      // colour worth mixing, so it takes the overlay pixel with its alpha; this is how the halo
      // gets into the empty picture in RenderText.
      if (t[3] > 0) {
        for (int c = 0; c < 3; ++c) t[c] = static_cast<uint8_t>((o[c] * d + t[c] * (255 - d)) / 255);
      } else {
        t[0] = o[0];
        t[1] = o[1];
        t[2] = o[2];
        t[3] = static_cast<uint8_t>(d);
      }
    }
  }
  return 1;
}

namespace {

}  // namespace

// Positions in source pixels with 12 fraction bits, spread so that the first and last target
// pixels meet the first and last source pixels. S = 4 and T = 3 give 0, 6144 and 12288, that is 0,
// 1.5 and 3. T must be at least 1.
std::vector<int64_t> PixSamplePositions(int32_t S, int32_t T) {
  std::vector<int64_t> pos(static_cast<size_t>(T));
  if (T == 1) {
    // A single target pixel takes the middle of the source: S = 5 gives 8192, which is position 2.
    pos[0] = (int64_t(S) * 4096 - 4096) / 2;
    return pos;
  }
  int64_t d = (int64_t(S) * 4096 - 4096) / (T - 1);
  for (int32_t j = 0; j < T; ++j) pos[j] = j * d;
  // The step is truncated, so the last position could fall short. S = 2 and T = 4 give a step of
  // 1365 and an end of 4095, which would still read pixel 0; setting it to 4096 reaches pixel 1.
  pos[T - 1] = int64_t(S - 1) * 4096;
  return pos;
}

namespace {

std::vector<int64_t> SamplePositions(int32_t S, int32_t T) { return PixSamplePositions(S, T); }

// A one-pixel target has no step, so 4096, one source pixel per target pixel, is used; this keeps
// the bicubic smoothing off for that axis.
int64_t Step(int32_t S, int32_t T) { return T > 1 ? (int64_t(S) * 4096 - 4096) / (T - 1) : 4096; }

// The weight is 1 at distance 0 and 0 at 1 and 2, so a position on a whole pixel returns that
// pixel. Halfway, the four weights are -0.125, 0.625, 0.625 and -0.125, which add up to 1.
double CubicWeight(double t) {
  t = std::fabs(t);
  if (t < 1) return 1 - 2 * t * t + t * t * t;
  if (t < 2) return 4 - 8 * t + 5 * t * t - t * t * t;
  return 0;
}

// The two inner samples pulled toward the line between the outer ones.
inline void Smooth(int32_t s[4]) {
  int32_t s0 = s[0], s3 = s[3];
  // For 0, 90, 30, 60 the line has 20 and 40 at the inner places, and the samples become 55 and
  // 35.
  s[1] = (s[1] + s0 + (s3 - s0) / 3) / 2;
  s[2] = (s[2] + s0 + 2 * (s3 - s0) / 3) / 2;
}

void ResampleNearest(const CPixDib& S, CPixDib& T, const std::vector<int64_t>& px,
                     const std::vector<int64_t>& py) {
  std::vector<int32_t> col(px.size());
  // The shift drops the fraction, so position 1.5 reads pixel 1. Columns are worked out once and
  // reused for every row.
  for (size_t j = 0; j < px.size(); ++j) col[j] = static_cast<int32_t>(px[j] >> 12);
  for (int32_t i = 0; i < T.Height(); ++i) {
    const uint32_t* s = reinterpret_cast<const uint32_t*>(S.Row(static_cast<int32_t>(py[i] >> 12)));
    uint32_t* t = reinterpret_cast<uint32_t*>(T.Row(i));
    for (int32_t j = 0; j < T.Width(); ++j) t[j] = s[col[j]];
  }
}

void ResampleBilinear(const CPixDib& S, CPixDib& T, const std::vector<int64_t>& px,
                      const std::vector<int64_t>& py) {
  const int32_t tw = T.Width(), th = T.Height(), sw = S.Width(), sh = S.Height();
  std::vector<int32_t> ix(tw), ix1(tw), fx(tw);
  for (int32_t j = 0; j < tw; ++j) {
    ix[j] = static_cast<int32_t>(px[j] >> 12);
    fx[j] = static_cast<int32_t>(px[j] & 4095);
    // On the last source column the right neighbour is the pixel itself, which keeps the read
    // inside the row.
    ix1[j] = std::min(ix[j] + 1, sw - 1);
  }
  // The last column and row are sampled from the source's last column and
  // row; a one-pixel target has no last column of its own.
  const int32_t lastCol = tw > 1 ? tw - 1 : tw, lastRow = th > 1 ? th - 1 : th;
  for (int32_t i = 0; i < th; ++i) {
    int32_t iy = static_cast<int32_t>(py[i] >> 12), fy = static_cast<int32_t>(py[i] & 4095);
    uint8_t* t = T.Row(i);
    if (i == lastRow) {
      const uint8_t* s = S.Row(sh - 1);
      // The last row is copied without blending in either direction.
      for (int32_t j = 0; j < tw; ++j) std::memcpy(t + 4 * j, s + 4 * (j == lastCol ? sw - 1 : ix[j]), 4);
      continue;
    }
    const uint8_t* r0 = S.Row(iy);
    const uint8_t* r1 = S.Row(std::min(iy + 1, sh - 1));
    for (int32_t j = 0; j < tw; ++j) {
      uint8_t* o = t + 4 * j;
      if (j == lastCol) {
        std::memcpy(o, r0 + 4 * (sw - 1), 4);
        continue;
      }
      const uint8_t* p00 = r0 + 4 * ix[j];
      const uint8_t* p10 = r0 + 4 * ix1[j];
      const uint8_t* p01 = r1 + 4 * ix[j];
      const uint8_t* p11 = r1 + 4 * ix1[j];
      int32_t gx = 4096 - fx[j], f = fx[j], gy = 4096 - fy;
      for (int c = 0; c < 3; ++c) {
        // Weights are in 1/4096. With a fraction of 1024, the values 100 and 200 give (3072 * 100
        // + 1024 * 200) / 4096 = 125.
        int32_t top = (gx * p00[c] + f * p10[c]) / 4096;
        int32_t bot = (gx * p01[c] + f * p11[c]) / 4096;
        o[c] = static_cast<uint8_t>((gy * top + fy * bot) / 4096);
      }
      // Alpha is not interpolated but taken from the upper left of the four pixels.
      o[3] = p00[3];
    }
  }
}

void ResampleBicubic(const CPixDib& S, CPixDib& T, const std::vector<int64_t>& px,
                     const std::vector<int64_t>& py) {
  const int32_t tw = T.Width(), th = T.Height(), sw = S.Width(), sh = S.Height();
  int64_t dx = Step(sw, tw), dy = Step(sh, th);
  // Smoothing applies when the step is at most half a source pixel or at least two, that is for
  // strong enlarging or shrinking. In between, the plain cubic is used.
  const bool smoothX = !(dx > 2048 && dx < 8192), smoothY = !(dy > 2048 && dy < 8192);
  struct Tap {
    int32_t idx[4];
    double w[4];
    int32_t whole;
  };
  auto taps = [](const std::vector<int64_t>& pos, int32_t size) {
    std::vector<Tap> out(pos.size());
    for (size_t k = 0; k < pos.size(); ++k) {
      int32_t whole = static_cast<int32_t>(pos[k] >> 12);
      double f = static_cast<double>(pos[k] & 4095) / 4096.0;
      Tap& t = out[k];
      t.whole = whole;
      for (int n = 0; n < 4; ++n) {
        // Taps beyond the edge repeat the edge pixel: at position 0 a wide source is read at 0, 0,
        // 1 and 2.
        t.idx[n] = std::clamp(whole - 1 + n, 0, size - 1);
        // The four taps lie at -1, 0, 1 and 2 from the whole pixel. A fraction of 0.25 gives
        // distances of 1.25, 0.25, 0.75 and 1.75.
        t.w[n] = CubicWeight(f - (n - 1));
      }
    }
    return out;
  };
  std::vector<Tap> tx = taps(px, sw), ty = taps(py, sh);
  for (int32_t i = 0; i < th; ++i) {
    const Tap& vy = ty[i];
    const uint8_t* rows[4];
    for (int n = 0; n < 4; ++n) rows[n] = S.Row(vy.idx[n]);
    uint8_t* t = T.Row(i);
    for (int32_t j = 0; j < tw; ++j) {
      const Tap& vx = tx[j];
      uint8_t* o = t + 4 * j;
      for (int c = 0; c < 3; ++c) {
        double rowv[4];
        for (int n = 0; n < 4; ++n) {
          int32_t s[4];
          for (int m = 0; m < 4; ++m) s[m] = rows[n][4 * vx.idx[m] + c];
          if (smoothX) Smooth(s);
          rowv[n] = s[0] * vx.w[0] + s[1] * vx.w[1] + s[2] * vx.w[2] + s[3] * vx.w[3];
        }
        if (smoothY) {
          int32_t r[4];
          // Smooth works on integers, so the four row results are rounded first.
          for (int n = 0; n < 4; ++n) r[n] = static_cast<int32_t>(std::lround(rowv[n]));
          Smooth(r);
          for (int n = 0; n < 4; ++n) rowv[n] = r[n];
        }
        double v = rowv[0] * vy.w[0] + rowv[1] * vy.w[1] + rowv[2] * vy.w[2] + rowv[3] * vy.w[3] + 0.5;
        // Negative weights can push a value below 0 or above 255 beside hard edges, so it is
        // clamped before it is stored.
        o[c] = Clamp255(static_cast<int32_t>(std::floor(v)));
      }
      o[3] = S.Pixel(vx.whole, vy.whole)[3];
    }
  }
}

}  // namespace

// The scale follows from the sizes of the two pictures, so the caller must create Target at the
// wanted size first. An unknown Kind returns 0 and leaves Target as it was.
int32_t CPixDib::Resample(const CPixDib& Source, CPixDib& Target, int32_t Kind) {
  if (Source.Empty() || Target.Empty() || Source.FBitCount != 32 || Target.FBitCount != 32) return 0;
  std::vector<int64_t> px = SamplePositions(Source.FWidth, Target.FWidth);
  std::vector<int64_t> py = SamplePositions(Source.FHeight, Target.FHeight);
  switch (Kind) {
    case 0: ResampleNearest(Source, Target, px, py); break;
    case 1: ResampleBilinear(Source, Target, px, py); break;
    case 2: ResampleBicubic(Source, Target, px, py); break;
    default: return 0;
  }
  return 1;
}

// Works at 8, 16, 24 and 32 bits by moving whole pixels. At 8 bits these are indices, and the
// caller has to copy the palette, as Expand does.
int32_t CPixDib::StretchNearest(const CPixDib& Source, CPixDib& Target) {
  if (Source.Empty() || Target.Empty() || Source.FBitCount != Target.FBitCount || Source.FBitCount < 8)
    return 0;
  std::vector<int64_t> px = SamplePositions(Source.FWidth, Target.FWidth);
  std::vector<int64_t> py = SamplePositions(Source.FHeight, Target.FHeight);
  const size_t n = static_cast<size_t>(Source.FBitCount / 8);
  if (n == 4) {
    std::vector<int32_t> col(px.size());
    for (size_t j = 0; j < px.size(); ++j) col[j] = static_cast<int32_t>(px[j] >> 12);
    for (int32_t i = 0; i < Target.FHeight; ++i) {
      const uint32_t* s = reinterpret_cast<const uint32_t*>(Source.Row(static_cast<int32_t>(py[i] >> 12)));
      uint32_t* t = reinterpret_cast<uint32_t*>(Target.Row(i));
      for (int32_t j = 0; j < Target.FWidth; ++j) t[j] = s[col[j]];
    }
    return 1;
  }
  for (int32_t i = 0; i < Target.FHeight; ++i) {
    const uint8_t* s = Source.Row(static_cast<int32_t>(py[i] >> 12));
    uint8_t* t = Target.Row(i);
    for (int32_t j = 0; j < Target.FWidth; ++j) std::memcpy(t + j * n, s + (px[j] >> 12) * n, n);
  }
  return 1;
}

// Target must not be Source, because Create may free its pixels before they are read; RotateAny
// sees to that. Source must be 32-bit.
int32_t CPixDib::RotateQuarter(CPixDib& Target, const CPixDib& Source, int32_t Turn) {
  const int32_t sw = Source.FWidth, sh = Source.FHeight;
  const int32_t tw = Turn == 180 ? sw : sh, th = Turn == 180 ? sh : sw;
  if (!Target.Create(tw, th, 32)) return 0;
  // A quarter turn reads the source down its columns. Working in 64 by 64 tiles keeps those reads
  // close together in memory.
  constexpr int32_t kTile = 64;
  int32_t last = -1;
  for (int32_t i0 = 0; i0 < th; i0 += kTile) {
    const int32_t i1 = std::min(th, i0 + kTile);
    for (int32_t j0 = 0; j0 < tw; j0 += kTile) {
      const int32_t j1 = std::min(tw, j0 + kTile);
      for (int32_t i = i0; i < i1; ++i) {
        uint32_t* t = reinterpret_cast<uint32_t*>(Target.Row(i));
        for (int32_t j = j0; j < j1; ++j) {
          int32_t x, y;
          // At 90, target row i is source column i read from the last row up. A 3 by 2 source
          // becomes 2 wide and 3 high, and its target pixel (0, 0) comes from source (0, 1).
          if (Turn == 90) { x = i; y = sh - 1 - j; }
          else if (Turn == 270) { x = sw - 1 - i; y = j; }
          else { x = sw - 1 - j; y = sh - 1 - i; }
          t[j] = reinterpret_cast<const uint32_t*>(Source.Row(y))[x];
        }
      }
    }
    // Reported after a whole band of tiles, since its rows are finished together. Each percentage
    // is sent once.
    for (int32_t i = i0; i < i1; ++i) {
      int32_t pct = static_cast<int32_t>(int64_t(i + 1) * 100 / th);
      if (pct != last) {
        last = pct;
        PixProgress(9999, pct, 100);
      }
    }
  }
  return 1;
}

int32_t CPixDib::RotateAny(CPixDib& Target, const CPixDib& Source, double Degrees) {
  if (Source.Empty() || Source.FBitCount != 32 || !std::isfinite(Degrees)) return 0;
  // Rotating a picture into itself goes through a temporary, which replaces it only on success.
  if (&Target == &Source) {
    CPixDib tmp;
    int32_t r = RotateAny(tmp, Source, Degrees);
    if (r) Target.Swap(tmp);
    return r;
  }
  // Quarter turns land on whole pixels: the same result as the general
  // formula, copied in tiles.
  const double turn = std::fmod(std::fmod(Degrees, 360.0) + 360.0, 360.0);
  if (turn == 90 || turn == 180 || turn == 270) return RotateQuarter(Target, Source, static_cast<int32_t>(turn));
  const double rad = Degrees * 3.1415926535 / 180.0;
  const float c = std::cos(static_cast<float>(rad)), s = std::sin(static_cast<float>(rad));
  const int32_t sw = Source.FWidth, sh = Source.FHeight;
  // Half the distance between the outermost pixel centres; the 1 added below turns the rotated
  // distance back into a pixel count. A 101 by 51 source at 45 degrees has 50 and 25 here and
  // gives 107 by 107.
  const double hx = (sw - 1) / 2.0, hy = (sh - 1) / 2.0;
  // Opposite corners of the rotated box.
  double w = std::max(std::fabs(2 * (hx * c - hy * s)), std::fabs(2 * (hx * c + hy * s))) + 1;
  double h = std::max(std::fabs(2 * (hx * s + hy * c)), std::fabs(2 * (hx * s - hy * c))) + 1;
  const int32_t tw = static_cast<int32_t>(std::lround(w)), th = static_cast<int32_t>(std::lround(h));
  if (!Target.Create(tw, th, 32)) return 0;
  // These offsets make the centre of the target fall on the centre of the source.
  const double cx = (sw - 1) / 2.0 - (s * (th - 1) + c * (tw - 1)) / 2.0;
  const double cy = s * (tw - 1) / 2.0 - c * (th - 1) / 2.0 + (sh - 1) / 2.0;
  int32_t last = -1;
  for (int32_t i = 0; i < th; ++i) {
    uint32_t* t = reinterpret_cast<uint32_t*>(Target.Row(i));
    for (int32_t j = 0; j < tw; ++j) {
      // Goes backwards from target to source, so each target pixel gets a value and no holes
      // appear. The added 0.5 makes the later truncation pick the nearest pixel.
      double x = cx + c * double(j) + s * double(i) + 0.5, y = cy + c * double(i) - s * double(j) + 0.5;
      // Tested before the cast, which would turn a value such as -0.3 into 0 and smear the edge.
      // Pixels outside the source become transparent white.
      if (x >= 0 && y >= 0 && x < sw && y < sh)
        t[j] = Source.Get32(static_cast<int32_t>(x), static_cast<int32_t>(y));
      else
        t[j] = 0x00FFFFFF;
    }
    int32_t pct = static_cast<int32_t>(int64_t(i + 1) * 100 / th);
    if (pct != last) {
      last = pct;
      PixProgress(9999, pct, 100);
    }
  }
  return 1;
}
