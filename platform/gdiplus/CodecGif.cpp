// GIF through giflib: every frame composed as browsers show it, with its
// delay; indexed bitmaps are written with their own palette and indices.
#include <gif_lib.h>

#include "platform/gdiplus/GpInternal.h"

namespace fotgp {

namespace {

// Each frame keeps a full-screen copy of the canvas, so a small file could otherwise demand a
// great deal of memory.
constexpr size_t kMaxFrames = 10000;

// Read position in a buffer owned by the caller; giflib hands it back to ReadMem through UserData.
struct MemIn {
  const uint8_t* d;
  size_t n, pos;
};

int ReadMem(GifFileType* gif, GifByteType* buf, int len) {
  auto* m = static_cast<MemIn*>(gif->UserData);
  if (len <= 0) return 0;
  // At the end of the data fewer bytes than asked are returned, which giflib takes as a read
  // error.
  size_t k = m->n - m->pos < size_t(len) ? m->n - m->pos : size_t(len);
  std::memcpy(buf, m->d + m->pos, k);
  m->pos += k;
  return static_cast<int>(k);
}

// UserData is the output vector here, so EncodeGif must keep it alive until the file is closed.
int WriteMem(GifFileType* gif, const GifByteType* buf, int len) {
  auto* v = static_cast<std::vector<uint8_t>*>(gif->UserData);
  v->insert(v->end(), buf, buf + len);
  return len;
}

// Closes the decoder on whichever return DecodeGif takes.
struct GifCloser {
  GifFileType* g;
  ~GifCloser() {
    int err;
    if (g) DGifCloseFile(g, &err);
  }
};

}  // namespace

// Walks the records in order, drawing each image onto one canvas and storing a copy of it as a
// frame. A graphics control extension sets disposal, transparency and delay for the next image.
// Errors inside the loop end it and keep the frames so far; only a file without frames fails.
GpStatus DecodeGif(const uint8_t* d, size_t n, GpImage* img) {
  MemIn in{d, n, 0};
  int err = 0;
  GifFileType* gif = DGifOpen(&in, ReadMem, &err);
  if (!gif) return GenericError;
  GifCloser closer{gif};
  int32_t W = gif->SWidth, H = gif->SHeight;
  if (W <= 0 || H <= 0) return GenericError;
  if (!PixelsAllowed(W, H)) return ValueOverflow;
  size_t px = static_cast<size_t>(W) * H;
  // Starts fully transparent. Its pixels are only ever 0 or opaque, so they are the same straight
  // or premultiplied and need no conversion.
  std::vector<uint32_t> canvas(px, 0), saved;
  std::vector<uint8_t> line;
  int disposal = 0, trans = -1;
  uint32_t delay = 0;
  // -1 means no loop count was found, since 0 is a real value.
  int loops = -1;
  bool wantLoop = false;
  // For a one-frame picture covering the screen the indices are kept.
  std::vector<uint8_t> firstIdx;
  std::vector<ARGB> firstPal;
  bool firstWhole = false;
  for (;;) {
    GifRecordType rt;
    if (DGifGetRecordType(gif, &rt) == GIF_ERROR) break;  // a cut file keeps its frames
    if (rt == TERMINATE_RECORD_TYPE) break;
    if (rt == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
      bool first = true;
      bool bad = false;
      while (ext) {
        // ext[0] is the length of the block and the data starts at ext[1]. A packed byte of 0x09
        // gives disposal 2 and a transparent index; delay bytes 0A 00 give 10 hundredths of a
        // second.
        if (code == GRAPHICS_EXT_FUNC_CODE && first && ext[0] >= 4) {
          disposal = (ext[1] >> 2) & 7;
          delay = ext[2] | (ext[3] << 8);
          trans = (ext[1] & 1) ? ext[4] : -1;
        } else if (code == APPLICATION_EXT_FUNC_CODE && first) {
          // The loop count comes in the sub-block after the name, so wantLoop carries the match
          // over to the next pass.
          wantLoop = ext[0] == 11 && std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0;
        } else if (code == APPLICATION_EXT_FUNC_CODE && wantLoop && ext[0] >= 3 && ext[1] == 1) {
          loops = ext[2] | (ext[3] << 8);
          wantLoop = false;
        }
        first = false;
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          bad = true;
          break;
        }
      }
      if (bad) break;
      continue;
    }
    if (rt != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) break;
    const GifImageDesc& id = gif->Image;
    int32_t fw = id.Width, fh = id.Height, fl = id.Left, ft = id.Top;
    // Checked apart from the screen, since an image may be larger than the screen it is drawn on.
    if (fw <= 0 || fh <= 0 || !PixelsAllowed(fw, fh)) break;
    if (img->frames.size() >= kMaxFrames || !PixelsAllowed(W, H, img->frames.size() + 1)) break;
    // A local colour table goes before the global one. With neither, mapCount is 0 and the image
    // paints nothing.
    const ColorMapObject* map = id.ColorMap ? id.ColorMap : gif->SColorMap;
    std::vector<uint8_t> idx(static_cast<size_t>(fw) * fh, 0);
    bool ok = true;
    if (id.Interlace) {
      // Interlaced rows arrive in four passes. With 10 rows the order is 0 8, then 4, then 2 6,
      // then 1 3 5 7 9.
      static const int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4 && ok; ++pass)
        for (int32_t y = start[pass]; y < fh && ok; y += step[pass])
          ok = DGifGetLine(gif, &idx[static_cast<size_t>(y) * fw], fw) != GIF_ERROR;
    } else {
      for (int32_t y = 0; y < fh && ok; ++y) ok = DGifGetLine(gif, &idx[static_cast<size_t>(y) * fw], fw) != GIF_ERROR;
    }
    // A frame cut short still shows what arrived (the rest stays index 0).
    if (disposal == 3) saved = canvas;
    int mapCount = map ? map->ColorCount : 0;
    for (int32_t y = 0; y < fh; ++y) {
      int32_t cy = ft + y;
      // Images may reach over the edges of the screen; those parts are skipped.
      if (cy < 0 || cy >= H) continue;
      for (int32_t x = 0; x < fw; ++x) {
        int32_t cx = fl + x;
        if (cx < 0 || cx >= W) continue;
        int v = idx[static_cast<size_t>(y) * fw + x];
        // Transparent pixels, and indices without a colour, leave what earlier frames drew.
        if (v == trans || v >= mapCount) continue;
        const GifColorType& c = map->Colors[v];
        canvas[static_cast<size_t>(cy) * W + cx] = 0xFF000000 | (c.Red << 16) | (c.Green << 8) | c.Blue;
      }
    }
    if (img->frames.empty()) {
      // Set by the first image only. An image smaller than the screen can't stand in for the
      // picture as bare indices.
      firstWhole = fl == 0 && ft == 0 && fw == W && fh == H && mapCount > 0;
      if (firstWhole) {
        firstIdx = idx;
        for (int i = 0; i < mapCount; ++i) {
          const GifColorType& c = map->Colors[i];
          // The transparent entry keeps its colour and only its alpha becomes 0.
          firstPal.push_back(i == trans ? 0x00000000u | (c.Red << 16) | (c.Green << 8) | c.Blue
                                        : 0xFF000000u | (c.Red << 16) | (c.Green << 8) | c.Blue);
        }
        for (auto& v : firstIdx)
          if (v >= mapCount) v = 0;
      }
    }
    Frame f;
    f.width = W;
    f.height = H;
    f.format = PixelFormat32bppARGB;
    // Copied before disposal, which prepares the canvas for the next image and must not show in
    // this one.
    f.own = canvas;
    f.stride = W * 4;
    f.delay = delay;
    img->frames.push_back(std::move(f));
    // Clears just this image's area, and to transparent, not to the background colour.
    if (disposal == 2) {
      for (int32_t y = 0; y < fh; ++y)
        for (int32_t x = 0; x < fw; ++x) {
          int32_t cx = fl + x, cy = ft + y;
          if (cx >= 0 && cx < W && cy >= 0 && cy < H) canvas[static_cast<size_t>(cy) * W + cx] = 0;
        }
    } else if (disposal == 3 && !saved.empty()) {
      // Puts back the canvas as it was before this image was drawn.
      canvas = saved;
    }
    // A control extension covers one image only, so an image without its own must not inherit
    // these.
    disposal = 0;
    trans = -1;
    delay = 0;
    // Tested last, so that a partly read image has already been added as a frame.
    if (!ok) break;
  }
  if (img->frames.empty()) return GenericError;
  // A still picture becomes an indexed bitmap, giving up the composed pixels. With two frames or
  // more they all stay ARGB.
  if (img->frames.size() == 1 && firstWhole) {
    Frame& f = img->frames[0];
    f.format = PixelFormat8bppIndexed;
    f.own.clear();
    f.own.shrink_to_fit();
    f.index = std::move(firstIdx);
    f.palette = std::move(firstPal);
    f.paletteFlags = 0;
    for (ARGB c : f.palette)
      if ((c >> 24) != 255) f.paletteFlags |= PaletteFlagsHasAlpha;
    f.stride = W;
    f.pixels = nullptr;
  } else {
    // Done once the list of frames is complete, so the pointers refer to the final buffers.
    for (auto& f : img->frames) f.pixels = f.own.data();
  }
  img->type = ImageTypeBitmap;
  img->raw = ImageFormatGIF;
  img->dimension = FrameDimensionTime;
  img->flags = ImageFlagsReadOnly | ImageFlagsHasRealPixelSize | ImageFlagsColorSpaceRGB | ImageFlagsHasAlpha;
  Property delays;
  delays.id = PropertyTagFrameDelay;
  delays.type = PropertyTagTypeLong;
  // One value per frame, in frame order, so a still picture has a single delay.
  for (auto& f : img->frames) PutLe32(delays.value, f.delay);
  img->props.push_back(std::move(delays));
  if (loops >= 0) {
    Property lp;
    lp.id = PropertyTagLoopCount;
    lp.type = PropertyTagTypeShort;
    PutLe16(lp.value, static_cast<uint32_t>(loops));
    img->props.push_back(std::move(lp));
  }
  return Ok;
}

// Writes one image that fills the screen, using F's palette or a fixed one for direct colour. The
// colour table goes out as the global map, and one entry at most can be transparent.
GpStatus EncodeGif(GpImage*, Frame& F, std::vector<uint8_t>& out) {
  std::vector<GifColorType> colors;
  std::vector<uint8_t> idx;
  int trans = -1;
  if (F.Indexed()) {
    for (size_t i = 0; i < F.palette.size() && i < 256; ++i) {
      ARGB c = F.palette[i];
      colors.push_back({static_cast<GifByteType>((c >> 16) & 255), static_cast<GifByteType>((c >> 8) & 255),
                        static_cast<GifByteType>(c & 255)});
      // The first fully transparent entry wins. Partly transparent entries are written as opaque
      // colours.
      if (trans < 0 && (c >> 24) == 0) trans = static_cast<int>(i);
    }
    if (colors.empty()) colors.push_back({0, 0, 0});
    idx = F.index;
    for (auto& v : idx)
      if (v >= colors.size()) v = 0;
  } else {
    // No palette of its own: a fixed 6 x 6 x 6 cube, and one transparent entry.
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          colors.push_back({static_cast<GifByteType>(r * 51), static_cast<GifByteType>(g * 51),
                            static_cast<GifByteType>(b * 51)});
    idx.resize(static_cast<size_t>(F.width) * F.height);
    for (int32_t y = 0; y < F.height; ++y)
      for (int32_t x = 0; x < F.width; ++x) {
        ARGB c = F.Get(x, y);
        uint8_t v;
        if ((c >> 24) < 128) {
          // The cube takes up indices 0 to 215, so 216 is the next one free. Its colour is added
          // after the loop, and only if some pixel needed it.
          trans = 216;
          v = 216;
        } else {
          // Rounds each channel to the nearest of six levels. For 200, 100, 0 the levels are 4, 2,
          // 0, so the index is 4 * 36 + 2 * 6 + 0 = 156.
          v = static_cast<uint8_t>((((c >> 16) & 255) * 5 + 127) / 255 * 36 + (((c >> 8) & 255) * 5 + 127) / 255 * 6 +
                                   ((c & 255) * 5 + 127) / 255);
        }
        idx[static_cast<size_t>(y) * F.width + x] = v;
      }
    if (trans >= 0) colors.push_back({255, 255, 255});
  }
  // GIF colour tables have a power of two of entries and giflib refuses other sizes, so 216 or 217
  // colours are filled up with black to 256.
  int size = 2;
  while (size < static_cast<int>(colors.size())) size *= 2;
  colors.resize(size, {0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(size, colors.data());
  if (!map) return OutOfMemory;
  out.clear();
  int err = 0;
  GifFileType* gif = EGifOpen(&out, WriteMem, &err);
  if (!gif) {
    GifFreeMapObject(map);
    return OutOfMemory;
  }
  bool ok = true;
  // Control extensions belong to GIF89a, so the version is set before the header is written.
  EGifSetGifVersion(gif, true);
  ok = EGifPutScreenDesc(gif, F.width, F.height, 8, 0, map) != GIF_ERROR;
  if (ok && trans >= 0) {
    // The 1 is the transparency flag and the two zeros are the delay. The block must come before
    // the image it applies to.
    GifByteType gce[4] = {1, 0, 0, static_cast<GifByteType>(trans)};
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) != GIF_ERROR;
  }
  ok = ok && EGifPutImageDesc(gif, 0, 0, F.width, F.height, false, nullptr) != GIF_ERROR;
  for (int32_t y = 0; ok && y < F.height; ++y)
    ok = EGifPutLine(gif, &idx[static_cast<size_t>(y) * F.width], F.width) != GIF_ERROR;
  // Closing writes the trailer, so a failure here means the output is incomplete.
  if (EGifCloseFile(gif, &err) == GIF_ERROR) ok = false;
  GifFreeMapObject(map);
  return ok ? Ok : GenericError;
}

}  // namespace fotgp
