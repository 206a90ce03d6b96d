/*
 * Turns the bytes of an AVI file into a list of 32-bit pictures. ParseAviClip checks the outer
 * header and hands the body to Walk, which takes the chunks in file order, enters lists, and
 * passes the video format to Format and picture chunks to Decode. They share one TParse, which
 * writes straight into the caller's clip and error text. A frame is accepted only after its
 * stream's header and format have been read. A failure at any step ends the parse and leaves the
 * clip empty.
 */
#include "platform/win/controls/AviClip.h"

#include <cstring>

namespace fotctl {

namespace {

// Copied with memcpy because a field inside the file's bytes may lie at an unaligned address.
uint32_t U32(const char* P) {
  uint32_t v;
  std::memcpy(&v, P, 4);
  return v;
}
uint16_t U16(const char* P) {
  uint16_t v;
  std::memcpy(&v, P, 2);
  return v;
}
bool Is(const char* P, const char* Tag) { return std::memcmp(P, Tag, 4) == 0; }

constexpr uint32_t BI_RGB_ = 0, BI_RLE8_ = 1;

struct TFormat {
  int Width = 0, Height = 0;  // Height < 0: top row first
  int Bits = 0;
  uint32_t Compression = 0;
  std::vector<uint32_t> Palette;
  bool Found = false;
};

// Clip and Error refer to the caller's objects, so this lives no longer than one ParseAviClip
// call. Fail returns false so that a check can store its text and leave in one statement.
struct TParse {
  std::string_view All;
  TAviClip& Clip;
  std::string& Error;
  TFormat Format;
  int VideoStream = -1;
  int Streams = 0;
  uint32_t DeclaredFrames = 0;
  bool Fail(std::string E) {
    Error = std::move(E);
    return false;
  }
};

// One frame's bytes into the clip.
bool Decode(TParse& P, std::string_view Data) {
  const TFormat& f = P.Format;
  int w = f.Width, h = f.Height < 0 ? -f.Height : f.Height;
  bool topDown = f.Height < 0;
  // Bounded before the frame is made.
  uint64_t total = (P.Clip.Frames.size() + 1) * static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  // The total counts this frame with those already kept: the eleventh frame of 320 x 240 gives 11
  // * 76800 = 844800. It is computed in 64 bits so that it does not wrap.
  if (total > MaxClipPixels) return P.Fail("the clip is too large");
  std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  // Pixels outside the picture are dropped, so an overlong run does no harm while x still
  // advances. Bottom-up rows are turned over: with h = 4, Row 0 lands in y = 3.
  auto put = [&](int X, int Row, uint32_t C) {
    if (X < 0 || X >= w || Row < 0 || Row >= h) return;
    int y = topDown ? Row : h - 1 - Row;
    px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(X)] = C;
  };
  // An index beyond a short palette gives black.
  auto pal = [&](uint8_t I) { return I < f.Palette.size() ? f.Palette[I] : 0u; };
  if (f.Compression == BI_RGB_) {
    // Rows are padded to whole 32-bit units: 10 pixels of 24 bits need 30 bytes but take 32.
    size_t stride = ((static_cast<size_t>(w) * static_cast<size_t>(f.Bits) + 31) / 32) * 4;
    if (Data.size() < stride * static_cast<size_t>(h)) return P.Fail("a frame is shorter than its picture");
    for (int row = 0; row < h; ++row) {
      const auto* line = reinterpret_cast<const uint8_t*>(Data.data()) + stride * static_cast<size_t>(row);
      for (int x = 0; x < w; ++x) {
        // Blue comes first in the file, so c becomes 0x00RRGGBB. The fourth byte of 32-bit pixels
        // is dropped, which keeps the top byte zero at every depth and lets colours be compared
        // directly.
        uint32_t c;
        if (f.Bits == 8) c = pal(line[x]);
        else if (f.Bits == 24) c = line[x * 3] | (line[x * 3 + 1] << 8) | (static_cast<uint32_t>(line[x * 3 + 2]) << 16);
        else c = line[x * 4] | (line[x * 4 + 1] << 8) | (static_cast<uint32_t>(line[x * 4 + 2]) << 16);
        put(x, row, c);
      }
    }
  } else {
    // Run-length coded rows from the bottom: runs, and escapes for the end
    // of a row, the end of the picture, a jump and literal bytes.
    int x = 0, row = 0;
    size_t i = 0;
    auto byte = [&](size_t K) { return static_cast<uint8_t>(Data[K]); };
    // Codes are byte pairs. A lone last byte is ignored, and data that ends without the
    // end-of-picture code is accepted.
    while (i + 1 < Data.size()) {
      uint8_t n = byte(i), v = byte(i + 1);
      i += 2;
      if (n) {
        for (int k = 0; k < n; ++k) put(x++, row, pal(v));
        continue;
      }
      if (v == 0) {
        x = 0;
        ++row;
      } else if (v == 1) {
        break;
      } else if (v == 2) {
        if (i + 1 >= Data.size()) return P.Fail("a run-length jump is cut off");
        x += byte(i);
        row += byte(i + 1);
        i += 2;
      } else {
        if (i + v > Data.size()) return P.Fail("literal run-length bytes are cut off");
        for (int k = 0; k < v; ++k) put(x++, row, pal(byte(i + static_cast<size_t>(k))));
        // Literal bytes are padded to an even count: v = 3 moves on by 4.
        i += v + (v & 1u);
      }
      // Row never goes back, so nothing after this point could be stored.
      if (row >= h) break;
    }
  }
  P.Clip.Frames.push_back(std::move(px));
  return true;
}

bool Format(TParse& P, std::string_view D) {
  if (D.size() < 40) return P.Fail("the picture format is cut off");
  const char* p = D.data();
  TFormat& f = P.Format;
  f.Width = static_cast<int32_t>(U32(p + 4));
  f.Height = static_cast<int32_t>(U32(p + 8));
  f.Bits = U16(p + 14);
  f.Compression = U32(p + 16);
  uint32_t used = U32(p + 32);
  uint32_t headerSize = U32(p);
  // The lower bound on Height also ensures that negating it later stays within int.
  if (f.Width <= 0 || f.Width > MaxClipSide || f.Height == 0 || f.Height > MaxClipSide || f.Height < -MaxClipSide)
    return P.Fail("the frame size is out of range");
  if (f.Compression == BI_RLE8_ && f.Bits != 8) return P.Fail("run-length frames must have 8 bits");
  if (f.Compression != BI_RGB_ && f.Compression != BI_RLE8_)
    return P.Fail("unsupported compression " + std::to_string(f.Compression));
  if (f.Bits != 8 && f.Bits != 24 && f.Bits != 32) return P.Fail("unsupported depth " + std::to_string(f.Bits));
  if (f.Bits == 8) {
    // A count of zero stands for the full 256 colours.
    size_t colors = used ? used : 256;
    if (colors > 256) return P.Fail("the palette is too large");
    size_t at = headerSize >= 40 && headerSize <= D.size() ? headerSize : 40;
    // A palette that is cut off is shortened, not refused: 440 bytes with a 40-byte header hold
    // 100 colours. The choice of at above keeps it within D, so the subtraction cannot wrap.
    if (at + colors * 4 > D.size()) colors = (D.size() - at) / 4;
    for (size_t k = 0; k < colors; ++k) {
      const auto* q = reinterpret_cast<const uint8_t*>(p + at + k * 4);
      f.Palette.push_back(q[0] | (q[1] << 8) | (static_cast<uint32_t>(q[2]) << 16));
    }
  }
  f.Found = true;
  return true;
}

// The chunks of Data (a list's body); Depth bounds nested lists.
bool Walk(TParse& P, std::string_view Data, int Depth) {
  // The file's body is depth 0, so eight levels of lists are allowed.
  if (Depth > 8) return P.Fail("lists are nested too deeply");
  size_t i = 0;
  while (i + 8 <= Data.size()) {
    const char* h = Data.data() + i;
    uint32_t size = U32(h + 4);
    // Written as a subtraction so that a huge size cannot wrap past the check; the loop condition
    // ensures that i + 8 is within Data.
    if (size > Data.size() - i - 8) return P.Fail("a chunk runs past the end of the file");
    std::string_view body(h + 8, size);
    if (Is(h, "LIST")) {
      if (size < 4) return P.Fail("an empty list");
      // The first four bytes name the list's type; its chunks follow them.
      if (!Walk(P, body.substr(4), Depth + 1)) return false;
    } else if (Is(h, "avih")) {
      if (size < 56) return P.Fail("the main header is cut off");
      P.Clip.MicroSecPerFrame = U32(body.data());
      P.DeclaredFrames = U32(body.data() + 16);
    } else if (Is(h, "strh")) {
      if (size < 56) return P.Fail("a stream header is cut off");
      // The first video stream wins. Streams of every kind are counted, because frame chunks name
      // their stream by this number.
      if (Is(body.data(), "vids") && P.VideoStream < 0) P.VideoStream = P.Streams;
      ++P.Streams;
    } else if (Is(h, "strf")) {
      // The format of the stream whose header came just before.
      if (P.VideoStream == P.Streams - 1 && !P.Format.Found && !Format(P, body)) return false;
    } else if (P.VideoStream >= 0 && h[0] >= '0' && h[0] <= '9' && h[1] >= '0' && h[1] <= '9' &&
               (h[0] - '0') * 10 + (h[1] - '0') == P.VideoStream && (std::memcmp(h + 2, "db", 2) == 0 ||
                                                                    std::memcmp(h + 2, "dc", 2) == 0)) {
      // With VideoStream 1 the id "01dc" gets here, while "00dc" and "01wb" are passed over.
      // Decode takes the picture's size from the format, so that has to be known.
      if (!P.Format.Found) return P.Fail("a frame comes before its format");
      if (!Decode(P, body)) return false;
    }
    // Chunks start at even offsets: a size of 5 moves on by 8 + 5 + 1 = 14.
    i += 8 + size + (size & 1u);
  }
  return true;
}

}  // namespace

bool ParseAviClip(std::string_view Bytes, TAviClip& Clip, std::string& Error) {
  Clip = TAviClip();
  if (Bytes.size() < 12 || !Is(Bytes.data(), "RIFF") || !Is(Bytes.data() + 8, "AVI ")) {
    Error = "not an AVI file";
    return false;
  }
  TParse p{Bytes, Clip, Error, TFormat()};
  uint32_t size = U32(Bytes.data() + 4);
  // The stored size counts from byte 8 and so includes the four bytes of "AVI ": 100 leaves a body
  // of 96. It is cut to the bytes present, and anything after the body is ignored.
  std::string_view body = Bytes.substr(12, std::min<size_t>(size >= 4 ? size - 4 : 0, Bytes.size() - 12));
  if (!Walk(p, body, 0)) {
    // Frames decoded before the failure are dropped, so the caller does not get half a clip.
    Clip = TAviClip();
    return false;
  }
  if (!p.Format.Found || Clip.Frames.empty()) {
    Error = "the file holds no video frames";
    Clip = TAviClip();
    return false;
  }
  Clip.Width = p.Format.Width;
  Clip.Height = p.Format.Height < 0 ? -p.Format.Height : p.Format.Height;
  return true;
}

}  // namespace fotctl
