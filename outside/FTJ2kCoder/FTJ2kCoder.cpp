// The JPEG 2000 coder library: four functions over OpenJPEG.  Pictures cross
// it as complete BMP file images; results live until DestroyHeapHandle.
#include <openjpeg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

// C linkage keeps the exported names unmangled, and default visibility keeps them exported even in
// a build that hides symbols.
#define FTJ2K_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Largest picture decoded or encoded (pixels); declared sizes are checked first.
constexpr uint64_t kMaxPixels = 150'000'000;

// Owns the bytes behind a returned Out pointer. It must stay alive and its vector unchanged for as
// long as the caller holds the handle.
struct Result {
  std::vector<uint8_t> bytes;
};

// Guards gResults, which exports on different threads may change at once.
std::mutex gLock;
std::set<Result*> gResults;

// Turns a finished result into a handle: the object's address, also entered in gResults so that
// DestroyHeapHandle can recognise it. From here on the set, not a smart pointer, keeps track of
// the object.
uintptr_t Keep(std::unique_ptr<Result> r) {
  std::lock_guard<std::mutex> g(gLock);
  Result* p = r.release();
  gResults.insert(p);
  return reinterpret_cast<uintptr_t>(p);
}

// Drops OpenJPEG's messages; callers learn of a failure from return values alone.
void Quiet(const char*, void*) {}

// ---- memory streams --------------------------------------------------------------

struct MemIn {
  // The input is borrowed, not copied, so the caller's buffer must outlive the stream.
  const uint8_t* d;
  size_t n, pos;
};
// OpenJPEG expects -1, not 0, at the end of the data. A request for more than is left gets a short
// read: with 10 bytes left, asking for 64 returns 10.
OPJ_SIZE_T InRead(void* buf, OPJ_SIZE_T len, void* user) {
  auto* m = static_cast<MemIn*>(user);
  if (m->pos >= m->n) return static_cast<OPJ_SIZE_T>(-1);
  size_t k = m->n - m->pos < len ? m->n - m->pos : len;
  std::memcpy(buf, m->d + m->pos, k);
  m->pos += k;
  return k;
}
// A skip may run past the end; InRead then reports the end of the data. Going back before the
// start is refused, which keeps pos from wrapping.
OPJ_OFF_T InSkip(OPJ_OFF_T off, void* user) {
  auto* m = static_cast<MemIn*>(user);
  if (off < 0 && size_t(-off) > m->pos) return -1;
  m->pos += static_cast<size_t>(off);
  return off;
}
OPJ_BOOL InSeek(OPJ_OFF_T off, void* user) {
  auto* m = static_cast<MemIn*>(user);
  if (off < 0 || size_t(off) > m->n) return OPJ_FALSE;
  m->pos = static_cast<size_t>(off);
  return OPJ_TRUE;
}

// A growing output file with a write position that can move back, since the encoder returns to
// fill in lengths it did not know earlier.
struct MemOut {
  std::vector<uint8_t>* v;
  size_t pos;
};
// Grows the vector only when the write passes its end, so a write after a backward seek replaces
// bytes in place and keeps what follows.
OPJ_SIZE_T OutWrite(void* buf, OPJ_SIZE_T len, void* user) {
  auto* m = static_cast<MemOut*>(user);
  if (m->pos + len > m->v->size()) m->v->resize(m->pos + len);
  std::memcpy(m->v->data() + m->pos, buf, len);
  m->pos += len;
  return len;
}
OPJ_OFF_T OutSkip(OPJ_OFF_T off, void* user) {
  auto* m = static_cast<MemOut*>(user);
  if (off < 0 && size_t(-off) > m->pos) return -1;
  m->pos += static_cast<size_t>(off);
  // Skipped space becomes real zero bytes, so the vector is never shorter than pos.
  if (m->pos > m->v->size()) m->v->resize(m->pos);
  return off;
}
OPJ_BOOL OutSeek(OPJ_OFF_T off, void* user) {
  auto* m = static_cast<MemOut*>(user);
  if (off < 0) return OPJ_FALSE;
  m->pos = static_cast<size_t>(off);
  if (m->pos > m->v->size()) m->v->resize(m->pos);
  return OPJ_TRUE;
}

// Holds one picture's OpenJPEG objects and frees whichever exist, so Open can return at any failed
// step. The stream keeps a pointer to the member in, so an opened Decoder must not be copied or
// moved; call Open once per object.
struct Decoder {
  MemIn in;
  opj_stream_t* stream = nullptr;
  opj_codec_t* codec = nullptr;
  opj_image_t* image = nullptr;
  ~Decoder() {
    if (image) opj_image_destroy(image);
    if (codec) opj_destroy_codec(codec);
    if (stream) opj_stream_destroy(stream);
  }
  // Reads the header only and leaves the samples to opj_decode. On success the image has a
  // non-empty area within kMaxPixels and 1 to 4 components, which later code relies on.
  bool Open(const uint8_t* d, int32_t n) {
    if (!d || n < 12) return false;
    in = {d, static_cast<size_t>(n), 0};
    OPJ_CODEC_FORMAT fmt;
    // The format comes from the leading bytes: the 12-byte JP2 signature box, or the start of a
    // bare codestream. The length check above makes both comparisons stay inside the data.
    if (std::memcmp(d, "\0\0\0\x0CjP  \r\n\x87\n", 12) == 0) fmt = OPJ_CODEC_JP2;
    else if (d[0] == 0xFF && d[1] == 0x4F && d[2] == 0xFF && d[3] == 0x51) fmt = OPJ_CODEC_J2K;
    else return false;
    stream = opj_stream_create(65536, OPJ_TRUE);
    if (!stream) return false;
    opj_stream_set_user_data(stream, &in, nullptr);
    // OpenJPEG cannot ask the callbacks for the size; it works out the bytes left from this
    // length.
    opj_stream_set_user_data_length(stream, in.n);
    opj_stream_set_read_function(stream, InRead);
    opj_stream_set_skip_function(stream, InSkip);
    opj_stream_set_seek_function(stream, InSeek);
    codec = opj_create_decompress(fmt);
    if (!codec) return false;
    opj_set_error_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    opj_set_info_handler(codec, Quiet, nullptr);
    opj_dparameters_t p;
    opj_set_default_decoder_parameters(&p);
    if (!opj_setup_decoder(codec, &p)) return false;
    if (!opj_read_header(stream, codec, &image) || !image) return false;
    // These unsigned differences wrap if the corners are reversed, but the next line tests the
    // corners before it uses the product.
    uint64_t w = image->x1 - image->x0, h = image->y1 - image->y0;
    if (image->x1 <= image->x0 || image->y1 <= image->y0 || w * h > kMaxPixels) return false;
    if (image->numcomps == 0 || image->numcomps > 4) return false;
    return true;
  }
};

// ---- BMP images --------------------------------------------------------------------

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(x & 255);
  v.push_back((x >> 8) & 255);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back((x >> (8 * i)) & 255);
}
uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// One channel sample scaled to 8 bits.
inline uint8_t Sample8(const opj_image_comp_t& c, uint32_t x, uint32_t y) {
  // Subsampled components have fewer samples than the picture has pixels: with dx 2, pixels 4 and
  // 5 both read column 2. The clamps keep the last pixels inside a component that is rounded down.
  uint32_t cx = c.dx ? x / c.dx : x, cy = c.dy ? y / c.dy : y;
  if (cx >= c.w) cx = c.w - 1;
  if (cy >= c.h) cy = c.h - 1;
  int32_t v = c.data[static_cast<size_t>(cy) * c.w + cx];
  // Signed samples are moved up to start at zero, so an 8-bit -128 becomes 0. The shifts then
  // bring the precision to 8 bits: 4095 at 12 bits becomes 255.
  if (c.sgnd) v += 1 << (c.prec - 1);
  if (c.prec > 8) v >>= (c.prec - 8);
  else if (c.prec < 8) v <<= (8 - c.prec);
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Writes a bottom-up BMP: 8 bits with a grey palette for one or two components, else 24 bits. Only
// component 0 is used for grey and 0 to 2 for colour; a further one is dropped.
bool MakeBmp(const opj_image_t* img, std::vector<uint8_t>& out) {
  uint32_t w = img->x1 - img->x0, h = img->y1 - img->y0;
  bool grey = img->numcomps < 3;
  // Sample8 depends on these checks: an empty component would make its clamp wrap, and a precision
  // of 0 or above 31 would give invalid shifts.
  for (uint32_t i = 0; i < img->numcomps; ++i)
    if (!img->comps[i].data || img->comps[i].w == 0 || img->comps[i].h == 0 || img->comps[i].prec == 0 ||
        img->comps[i].prec > 31)
      return false;
  uint32_t bpp = grey ? 8 : 24;
  // BMP rows are padded to 4 bytes. A row of 5 pixels at 24 bits is 120 bits, giving (120 + 31) /
  // 32 = 4 words, or 16 bytes.
  uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
  uint32_t pal = grey ? 256 * 4 : 0;
  // Pixels begin after the two headers and the palette: at 54 for colour and 1078 for grey.
  uint64_t bits = 14 + 40 + pal;
  uint64_t total = bits + stride * h;
  if (total > 0x7FFFFFFF) return false;
  out.clear();
  out.reserve(static_cast<size_t>(total));
  out.push_back('B');
  out.push_back('M');
  Put32(out, static_cast<uint32_t>(total));
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(bits));
  Put32(out, 40);
  Put32(out, w);
  Put32(out, h);
  Put16(out, 1);
  Put16(out, bpp);
  Put32(out, 0);
  Put32(out, static_cast<uint32_t>(stride * h));
  Put32(out, 3780);
  Put32(out, 3780);
  Put32(out, grey ? 256 : 0);
  Put32(out, 0);
  for (uint32_t i = 0; i < (grey ? 256u : 0u); ++i) Put32(out, (i << 16) | (i << 8) | i);
  // Adds the whole pixel area as zeros, so row padding needs no writing of its own.
  out.resize(static_cast<size_t>(total), 0);
  for (uint32_t y = 0; y < h; ++y) {
    // The positive height in the header means the bottom row is stored first: with h 3, picture
    // row 0 goes to stored row 2.
    uint8_t* row = out.data() + bits + stride * (h - 1 - y);
    for (uint32_t x = 0; x < w; ++x) {
      if (grey) {
        row[x] = Sample8(img->comps[0], x, y);
      } else {
        // BMP stores blue, green, red, while components 0, 1 and 2 are taken as red, green, blue.
        row[3 * x] = Sample8(img->comps[2], x, y);
        row[3 * x + 1] = Sample8(img->comps[1], x, y);
        row[3 * x + 2] = Sample8(img->comps[0], x, y);
      }
    }
  }
  return true;
}

// A BMP file image as 8-bit samples: grey (1 channel) for a grey palette, else RGB.
struct Pixels {
  uint32_t w = 0, h = 0, channels = 0;
  std::vector<uint8_t> rgb;
};

// Unpacks an 8, 24 or 32-bit BMP into top-down, interleaved samples without padding. px is filled
// only after the header, palette and pixel sizes have been checked.
bool ReadBmp(const uint8_t* d, size_t n, Pixels& px) {
  if (n < 54 || d[0] != 'B' || d[1] != 'M') return false;
  uint32_t off = Le32(d + 10), hs = Le32(d + 14);
  if (hs < 40 || 14 + hs > n) return false;
  int32_t w = static_cast<int32_t>(Le32(d + 18)), h = static_cast<int32_t>(Le32(d + 22));
  uint32_t bpp = Le16(d + 28), comp = Le32(d + 30), used = Le32(d + 46);
  bool topDown = h < 0;
  // Negated in 64 bits, because the smallest 32-bit height has no positive 32-bit counterpart.
  int64_t ah = topDown ? -int64_t(h) : h;
  if (w <= 0 || ah <= 0 || uint64_t(w) * uint64_t(ah) > kMaxPixels) return false;
  if (!(comp == 0 || (comp == 3 && bpp == 32))) return false;
  if (bpp != 8 && bpp != 24 && bpp != 32) return false;
  std::vector<uint32_t> pal;
  if (bpp == 8) {
    // A colour count of 0 means a full palette; a count above 256 is treated the same way.
    uint32_t count = used && used <= 256 ? used : 256;
    size_t at = 14 + hs;
    if (at + 4ull * count > n) return false;
    for (uint32_t i = 0; i < count; ++i) pal.push_back(Le32(d + at + 4 * i) & 0xFFFFFF);
  }
  uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
  // Testing off first keeps n - off from wrapping below zero.
  if (off > n || stride * ah > n - off) return false;
  bool grey = bpp == 8;
  // One entry with unequal channels makes the picture colour. The entries may be in any order,
  // since the palette value is stored and not the index.
  for (size_t i = 0; i < pal.size() && grey; ++i) {
    uint32_t c = pal[i];
    grey = (c & 255) == ((c >> 8) & 255) && (c & 255) == ((c >> 16) & 255);
  }
  px.w = static_cast<uint32_t>(w);
  px.h = static_cast<uint32_t>(ah);
  px.channels = grey ? 1 : 3;
  px.rgb.assign(static_cast<size_t>(px.w) * px.h * px.channels, 0);
  for (uint32_t y = 0; y < px.h; ++y) {
    const uint8_t* row = d + off + stride * (topDown ? y : px.h - 1 - y);
    for (uint32_t x = 0; x < px.w; ++x) {
      uint8_t* o = &px.rgb[(static_cast<size_t>(y) * px.w + x) * px.channels];
      if (bpp == 8) {
        // An index beyond a short palette reads as black.
        uint32_t c = row[x] < pal.size() ? pal[row[x]] : 0;
        if (grey) {
          o[0] = c & 255;
        } else {
          o[0] = (c >> 16) & 255;
          o[1] = (c >> 8) & 255;
          o[2] = c & 255;
        }
      } else {
        // Stored pixels are blue, green, red; the fourth byte of a 32-bit pixel is ignored.
        const uint8_t* p = row + x * (bpp / 8);
        o[0] = p[2];
        o[1] = p[1];
        o[2] = p[0];
      }
    }
  }
  return true;
}

}  // namespace

// Info needs room for three values: height, width and the sum of the component precisions, 24 for
// three 8-bit ones. Returns 0 on success, 1 when the header is refused and -1 without Info; on
// failure Info is not written.
FTJ2K_EXPORT int32_t GetJp2kFileInfo(const uint8_t* Data, int32_t Size, int32_t* Info) {
  if (!Info) return -1;
  Decoder dec;
  if (!dec.Open(Data, Size)) return 1;
  Info[0] = static_cast<int32_t>(dec.image->y1 - dec.image->y0);
  Info[1] = static_cast<int32_t>(dec.image->x1 - dec.image->x0);
  int32_t bits = 0;
  for (uint32_t i = 0; i < dec.image->numcomps; ++i) bits += static_cast<int32_t>(dec.image->comps[i].prec);
  Info[2] = bits;
  return 0;
}

FTJ2K_EXPORT uintptr_t ConvertJpeg2KMemToPixMem(const uint8_t* Data, int32_t Size, int32_t, int32_t* OutSize,
                                                uint8_t** Out) {
  if (!OutSize || !Out) return 0;
  *OutSize = 0;
  *Out = nullptr;
  // Running out of memory for the result becomes a 0 handle, not an exception leaving a C
  // function.
  try {
    Decoder dec;
    if (!dec.Open(Data, Size)) return 0;
    if (!opj_decode(dec.codec, dec.stream, dec.image) || !opj_end_decompress(dec.codec, dec.stream)) return 0;
    auto r = std::make_unique<Result>();
    if (!MakeBmp(dec.image, r->bytes)) return 0;
    *OutSize = static_cast<int32_t>(r->bytes.size());
    *Out = r->bytes.data();
    // Moving the unique_ptr does not move the vector's storage, so the address in *Out stays
    // valid.
    return Keep(std::move(r));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

FTJ2K_EXPORT uintptr_t ConvertPixMemToJpeg2KMem(const uint8_t* Bmp, int32_t Size, uint8_t Quality, int32_t* OutSize,
                                                uint8_t** Out) {
  if (!OutSize || !Out) return 0;
  *OutSize = 0;
  *Out = nullptr;
  if (!Bmp || Size <= 0) return 0;
  try {
    Pixels px;
    if (!ReadBmp(Bmp, static_cast<size_t>(Size), px)) return 0;
    std::vector<opj_image_cmptparm_t> cp(px.channels);
    for (auto& c : cp) {
      std::memset(&c, 0, sizeof c);
      c.dx = c.dy = 1;
      c.w = px.w;
      c.h = px.h;
      c.prec = 8;
      c.sgnd = 0;
    }
    opj_image_t* img =
        opj_image_create(px.channels, cp.data(), px.channels == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
    if (!img) return 0;
    // From here each OpenJPEG object gets a guard as soon as it exists, so the early returns below
    // release it.
    std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> imgGuard(img, opj_image_destroy);
    img->x0 = img->y0 = 0;
    img->x1 = px.w;
    img->y1 = px.h;
    size_t count = static_cast<size_t>(px.w) * px.h;
    // OpenJPEG wants one plane per component, while px.rgb is interleaved: the green sample of
    // pixel 2 is at 2 * 3 + 1 = 7.
    for (uint32_t c = 0; c < px.channels; ++c)
      for (size_t i = 0; i < count; ++i) img->comps[c].data[i] = px.rgb[i * px.channels + c];
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = 1;
    p.cp_disto_alloc = 0;
    if (Quality >= 100) {
      p.irreversible = 0;  // lossless
      p.tcp_rates[0] = 0;
      p.cp_disto_alloc = 1;
    } else {
      // The quality byte is a target fidelity: 90 asks for 47.5 dB.
      p.irreversible = 1;
      p.cp_fixed_quality = 1;
      // Qualities 0 to 99 map evenly to 25 to 49.75 dB; 100 and above took the lossless branch.
      p.tcp_distoratio[0] = 25.0f + 0.25f * Quality;
    }
    // The colour transform works on three components, so grey must leave it off.
    p.tcp_mct = px.channels >= 3 ? 1 : 0;
    // Small pictures need fewer resolution levels than the default six.
    uint32_t side = px.w < px.h ? px.w : px.h;
    // Adds levels while the shorter side, halved that many times, is still at least 8. A side of
    // 100 goes 50, 25, 12, 6 and stops at 4 levels; a side of 256 or more reaches 6.
    int levels = 1;
    while (levels < 6 && (side >> levels) >= 8) ++levels;
    p.numresolution = levels;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    if (!codec) return 0;
    std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codecGuard(codec, opj_destroy_codec);
    opj_set_error_handler(codec, Quiet, nullptr);
    opj_set_warning_handler(codec, Quiet, nullptr);
    opj_set_info_handler(codec, Quiet, nullptr);
    if (!opj_setup_encoder(codec, &p, img)) return 0;
    auto r = std::make_unique<Result>();
    MemOut mo{&r->bytes, 0};
    opj_stream_t* s = opj_stream_create(65536, OPJ_FALSE);
    if (!s) return 0;
    std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> streamGuard(s, opj_stream_destroy);
    opj_stream_set_user_data(s, &mo, nullptr);
    opj_stream_set_write_function(s, OutWrite);
    opj_stream_set_skip_function(s, OutSkip);
    opj_stream_set_seek_function(s, OutSeek);
    // The calls must run in this order. The last one completes the file, going back through
    // OutSeek to write the codestream's length.
    if (!opj_start_compress(codec, img, s) || !opj_encode(codec, s) || !opj_end_compress(codec, s)) return 0;
    // The stream points to mo, and through it to r's bytes, so it is destroyed before r is handed
    // over.
    streamGuard.reset();
    if (r->bytes.empty() || r->bytes.size() > 0x7FFFFFFF) return 0;
    *OutSize = static_cast<int32_t>(r->bytes.size());
    *Out = r->bytes.data();
    return Keep(std::move(r));
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

// Removing the handle from the set under the lock decides who frees it, so of two simultaneous
// calls with one handle only one reaches the delete.
FTJ2K_EXPORT void DestroyHeapHandle(uintptr_t Handle) {
  auto* p = reinterpret_cast<Result*>(Handle);
  {
    std::lock_guard<std::mutex> g(gLock);
    // Unknown or already released handles are ignored.
    if (!gResults.erase(p)) return;
  }
  delete p;
}
