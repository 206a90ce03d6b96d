/*
 * Writes a TGifImage through giflib, checking the picture before the file is created. The palette
 * becomes a power-of-two colour table, then come the loop block for more than one frame and, for
 * each frame, its control block, descriptor and rows. A shared ok flag stops further output after
 * the first failure, while the colour map and the file are still released at the end.
 */
#include "resources/GifWriter.h"

#include <gif_lib.h>

namespace {

// Smallest width from 1 to 8 bits that can index Colours entries: 8 colours need 3 bits, 9 need 4.
int Bits(size_t Colours) {
  int b = 1;
  while ((1u << b) < Colours && b < 8) ++b;
  return b;
}

}  // namespace

bool WriteGif(const std::string& Path, const TGifImage& Image, std::string& Error) {
  if (Image.Width <= 0 || Image.Height <= 0 || Image.Frames.empty() || Image.Palette.empty() ||
      Image.Palette.size() > 256) {
    Error = "bad picture";
    return false;
  }
  int err = 0;
  GifFileType* gif = EGifOpenFileName(Path.c_str(), false, &err);
  if (!gif) {
    Error = std::string("cannot create ") + Path + ": " + GifErrorString(err);
    return false;
  }
  const int bits = Bits(Image.Palette.size());
  // Entries past the palette stay black, filling the table to its power of two.
  std::vector<GifColorType> colours(1u << bits);
  for (size_t i = 0; i < Image.Palette.size(); ++i)
    colours[i] = GifColorType{static_cast<GifByteType>(Image.Palette[i] >> 16),
                              static_cast<GifByteType>(Image.Palette[i] >> 8), static_cast<GifByteType>(Image.Palette[i])};
  ColorMapObject* map = GifMakeMapObject(1 << bits, colours.data());
  EGifSetGifVersion(gif, true);
  bool ok = map && EGifPutScreenDesc(gif, Image.Width, Image.Height, bits, 0, map) != GIF_ERROR;
  // Loop for ever.
  if (ok && Image.Frames.size() > 1) {
    static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};
    ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) != GIF_ERROR &&
         EGifPutExtensionBlock(gif, sizeof app, app) != GIF_ERROR &&
         EGifPutExtensionBlock(gif, sizeof loop, loop) != GIF_ERROR && EGifPutExtensionTrailer(gif) != GIF_ERROR;
  }
  for (const TGifFrame& f : Image.Frames) {
    if (!ok) break;
    if (f.Pixels.size() != static_cast<size_t>(Image.Width) * Image.Height) {
      Error = "frame of the wrong size";
      ok = false;
      break;
    }
    // Disposal 2 clears a frame before the next, so old pixels do not show through transparent
    // ones. The delay goes low byte first.
    GifByteType gce[4] = {static_cast<GifByteType>((Image.Transparent >= 0 ? 1 : 0) | (2 << 2)),
                          static_cast<GifByteType>(f.DelayCs & 0xFF), static_cast<GifByteType>(f.DelayCs >> 8),
                          static_cast<GifByteType>(Image.Transparent >= 0 ? Image.Transparent : 0)};
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, gce) != GIF_ERROR &&
         EGifPutImageDesc(gif, 0, 0, Image.Width, Image.Height, false, nullptr) != GIF_ERROR;
    for (int y = 0; ok && y < Image.Height; ++y)
      ok = EGifPutLine(gif, const_cast<GifByteType*>(f.Pixels.data() + static_cast<size_t>(y) * Image.Width),
                       Image.Width) != GIF_ERROR;
  }
  if (map) GifFreeMapObject(map);
  // An earlier, more exact message is kept; gif->Error must be read before closing frees gif.
  if (!ok && Error.empty()) Error = std::string("cannot write ") + Path + ": " + GifErrorString(gif->Error);
  if (EGifCloseFile(gif, &err) == GIF_ERROR && ok) {
    Error = std::string("cannot finish ") + Path + ": " + GifErrorString(err);
    ok = false;
  }
  return ok;
}
