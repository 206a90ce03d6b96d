/*
 * Turns an image into an 8-bit palette picture. Quantize draws the source into a 32-bit copy,
 * counts its colours in an octree unless OnePass is set, fills the palette and then maps each
 * pixel with error diffusion. For every pixel the ditherer asks the lookup, which asks the
 * quantizer, which walks the tree. FillPalette merges the tree and numbers its leaves, so it must
 * run before MapPass.
 */
#include "Pub/Quantizer.h"

#include <algorithm>

namespace {

const uint8_t kMask[8] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01};

// Takes one bit of each channel, the highest at level 0, and packs them as red 4, green 2, blue 1.
// For 0xFF804020 level 0 gives 4 (only red has bit 7) and level 1 gives 2 (only green has bit 6).
int ChildIndex(ARGB c, int Level) {
  int shift = 7 - Level;
  uint8_t m = kMask[Level];
  return ((((c >> 16) & m) >> shift) << 2) | ((((c >> 8) & m) >> shift) << 1) | ((c & m) >> shift);
}

// Unlocks and frees on every way out.
struct TLockGuard {
  TGPBitmap* Bitmap;
  BitmapData Data{};
  bool Locked = false;
  ~TLockGuard() {
    if (Locked) GdipBitmapUnlockBits(Bitmap->NativeImage, &Data);
  }
};

}  // namespace

// ---- quantizer frame -------------------------------------------------------------

std::unique_ptr<TGPBitmap> TQuantizer::Quantize(TGPImage* Image) {
  uint32_t w = 0, h = 0;
  Image->CheckStatus(GdipGetImageWidth(Image->NativeImage, &w));
  Image->CheckStatus(GdipGetImageHeight(Image->NativeImage, &h));
  auto copy = TGPBitmap::CreateBlank(static_cast<int32_t>(w), static_cast<int32_t>(h), PixelFormat32bppARGB);
  {
    auto g = TGPGraphics::CreateFromImage(copy.get());
    g->CheckStatus(GdipSetPageUnit(g->Native(), UnitPixel));
    g->DrawWhole(Image, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h));
  }
  auto output = TGPBitmap::CreateBlank(static_cast<int32_t>(w), static_cast<int32_t>(h), PixelFormat8bppIndexed);
  // Declared after the copy, so on the way out it unlocks the bits before the bitmap is destroyed.
  TLockGuard lock{copy.get()};
  copy->CheckStatus(GdipBitmapLockBits(copy->NativeImage, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &lock.Data));
  // Set only after the lock has succeeded; leaving earlier must not unlock.
  lock.Locked = true;
  if (!OnePass) CountPass(lock.Data);
  int32_t size = 0;
  output->CheckStatus(GdipGetImagePaletteSize(output->NativeImage, &size));
  auto pal = TColorPaletteBuffer::FromByteSize(size);
  // Reads the existing palette first, so entries that FillPalette does not write keep their
  // values.
  output->CheckStatus(GdipGetImagePalette(output->NativeImage, pal.Palette(), size));
  FillPalette(pal.Palette());
  output->CheckStatus(GdipSetImagePalette(output->NativeImage, pal.Palette()));
  MapPass(output.get(), lock.Data);
  return output;
}

void TQuantizer::CountPass(const BitmapData& Source) {
  for (uint32_t y = 0; y < Source.Height; ++y) {
    // Stride is signed, as rows may run upwards in memory; the row number is widened to a signed
    // type so that the product can be negative.
    const auto* row = reinterpret_cast<const ARGB*>(static_cast<const uint8_t*>(Source.Scan0) + static_cast<ptrdiff_t>(y) * Source.Stride);
    for (uint32_t x = 0; x < Source.Width; ++x) AddPixel(row[x]);
  }
}

void TQuantizer::MapPass(TGPBitmap* Output, const BitmapData& Source) {
  TLockGuard lock{Output};
  Output->CheckStatus(GdipBitmapLockBits(Output->NativeImage, nullptr, ImageLockModeWrite, PixelFormat8bppIndexed, &lock.Data));
  lock.Locked = true;
  TOctreeColorLookup lookup(this);
  TStuckiDitherer dither(static_cast<int>(Source.Width), &lookup);
  int width = static_cast<int>(Source.Width);
  for (uint32_t y = 0; y < Source.Height; ++y) {
    const auto* src = reinterpret_cast<const ARGB*>(static_cast<const uint8_t*>(Source.Scan0) + static_cast<ptrdiff_t>(y) * Source.Stride);
    uint8_t* dst = static_cast<uint8_t*>(lock.Data.Scan0) + static_cast<ptrdiff_t>(y) * lock.Data.Stride;
    // The ditherer chooses the column, because rows alternate in direction. At width 5 a leftward
    // row starts at column 4 and ends when Column becomes -1.
    while (dither.Column >= 0 && dither.Column < width) {
      int col = dither.Column;
      ARGB c = src[col];
      dst[col] = dither.MapPixel((c >> 16) & 255, (c >> 8) & 255, c & 255);
    }
    dither.StartRow();
  }
}

// ---- octree --------------------------------------------------------------------------

TOctreeNode::TOctreeNode(int Level, int ColorBits, TOctree* Octree) {
  Leaf = Level == ColorBits;
  if (Leaf) {
    ++Octree->LeafCount;
  } else {
    Next = Octree->ReducibleNodes[static_cast<size_t>(Level)];
    Octree->ReducibleNodes[static_cast<size_t>(Level)] = this;
  }
}

void TOctreeNode::Increment(ARGB Color) {
  ++PixelCount;
  RedSum += (Color >> 16) & 255;
  GreenSum += (Color >> 8) & 255;
  BlueSum += Color & 255;
}

// Walks down, creating missing nodes, until it meets a leaf, and remembers that leaf for the
// shortcut in Insert.
void TOctreeNode::AddColor(ARGB Color, int ColorBits, int Level, TOctree* Octree) {
  TOctreeNode* node = this;
  while (!node->Leaf) {
    int i = ChildIndex(Color, Level);
    if (!node->Children[static_cast<size_t>(i)])
      node->Children[static_cast<size_t>(i)] = std::make_unique<TOctreeNode>(Level + 1, ColorBits, Octree);
    node = node->Children[static_cast<size_t>(i)].get();
    ++Level;
  }
  node->Increment(Color);
  Octree->PreviousLeaf = node;
}

// Turns a node into a leaf holding its children's totals and returns how many children went. They
// must be leaves themselves, which MergeDeepest ensures by working from the deepest level upwards.
int TOctreeNode::Reduce() {
  int n = 0;
  RedSum = GreenSum = BlueSum = 0;
  for (auto& c : Children) {
    if (!c) continue;
    RedSum += c->RedSum;
    GreenSum += c->GreenSum;
    BlueSum += c->BlueSum;
    PixelCount += c->PixelCount;
    c.reset();
    ++n;
  }
  Leaf = true;
  return n;
}

// The average of the pixels counted here, rounded down: a red sum of 301 over 2 pixels gives 150.
ARGB TOctreeNode::Colour() const {
  if (PixelCount == 0) return 0xFF000000;
  return 0xFF000000 | ((RedSum / PixelCount) << 16) | ((GreenSum / PixelCount) << 8) | (BlueSum / PixelCount);
}

// Index grows with each colour added, so a leaf's PaletteIndex is also its position in Palette.
void TOctreeNode::ConstructPalette(std::vector<ARGB>& Palette, uint32_t& Index) {
  if (Leaf) {
    PaletteIndex = Index++;
    Palette.push_back(Colour());
    return;
  }
  for (auto& c : Children)
    if (c) c->ConstructPalette(Palette, Index);
}

uint32_t TOctreeNode::IndexOf(ARGB Color, int Level, ARGB* Found) const {
  const TOctreeNode* node = this;
  while (!node->Leaf) {
    const TOctreeNode* child = node->Children[static_cast<size_t>(ChildIndex(Color, Level))].get();
    if (!child) {
      // Dithering changes colours, so a lookup may need a branch that no counted pixel made. It
      // then takes the highest-numbered child present, which is not necessarily the nearest
      // colour.
      for (int i = 7; i >= 0 && !child; --i) child = node->Children[static_cast<size_t>(i)].get();
      if (!child) break;
    }
    node = child;
    ++Level;
  }
  if (Found) *Found = node->Leaf ? node->Colour() : 0xFF000000;
  return node->PaletteIndex;
}

TOctree::TOctree(int AMaxColorBits) : MaxColorBits(AMaxColorBits), ReducibleNodes(static_cast<size_t>(AMaxColorBits), nullptr) {
  // Created last, since the node's constructor already writes to the level lists.
  Root = std::make_unique<TOctreeNode>(0, MaxColorBits, this);
}

void TOctree::Insert(ARGB Color) {
  // Runs of one colour skip the walk. The test for PreviousLeaf covers the first pixel and the
  // time after a merge.
  if (Color == PreviousColor && PreviousLeaf) {
    PreviousLeaf->Increment(Color);
    return;
  }
  PreviousColor = Color;
  Root->AddColor(Color, MaxColorBits, 0, this);
}

void TOctree::MergeDeepest() {
  int level = MaxColorBits - 1;
  while (level > 0 && !ReducibleNodes[static_cast<size_t>(level)]) --level;
  TOctreeNode* node = ReducibleNodes[static_cast<size_t>(level)];
  if (!node) return;
  ReducibleNodes[static_cast<size_t>(level)] = node->Next;
  // The children vanish and the node becomes one leaf: 3 children lower the count by 2, a single
  // child leaves it unchanged.
  LeafCount -= node->Reduce() - 1;
  // The remembered leaf may just have been destroyed.
  PreviousLeaf = nullptr;
}

// One merge can remove up to seven leaves, so the palette may end up shorter than asked: with a
// limit of 254, 255 leaves can drop to 248.
std::vector<ARGB> TOctree::CollectPalette(int ColorCount) {
  auto anyReducible = [&] {
    return std::any_of(ReducibleNodes.begin(), ReducibleNodes.end(), [](TOctreeNode* n) { return n != nullptr; });
  };
  while (LeafCount > ColorCount && anyReducible()) MergeDeepest();
  std::vector<ARGB> pal;
  uint32_t index = 0;
  Root->ConstructPalette(pal, index);
  return pal;
}

TOctreeQuantizer::TOctreeQuantizer(int AMaxColors, int AMaxColorBits) : TQuantizer(false), MaxColors(AMaxColors) {
  // Keeps MaxColors itself, used as an index for fully transparent pixels, within a byte.
  if (AMaxColors >= 256) throw Exception(u"The number of colors should be less than 256");
  if (AMaxColorBits < 1 || AMaxColorBits > 8) throw Exception(u"This should be between 1 and 8");
  Octree = std::make_unique<TOctree>(AMaxColorBits);
}

uint8_t TOctreeQuantizer::PixelIndex(ARGB Pixel, ARGB* Found) {
  if ((Pixel >> 24) == 0) {
    if (Found) *Found = 0xFF000000;
    return static_cast<uint8_t>(MaxColors);
  }
  return static_cast<uint8_t>(Octree->IndexOf(Pixel, Found));
}

void TOctreeQuantizer::FillPalette(ColorPalette* Palette) {
  // With MaxColors 255 the tree fills at most entries 0 to 253, and entry 255 is the one
  // PixelIndex gives for alpha 0.
  std::vector<ARGB> colours = Octree->CollectPalette(MaxColors - 1);
  for (size_t i = 0; i < colours.size() && i < Palette->Count; ++i) Palette->Entries[i] = colours[i];
  if (static_cast<uint32_t>(MaxColors) < Palette->Count) Palette->Entries[MaxColors] = 0xFF000000;
}

// Also returns the palette colour chosen, from which the ditherer works out the error to pass on.
uint8_t TOctreeColorLookup::NearestIndex(int Red, int Green, int Blue, int& PalRed, int& PalGreen, int& PalBlue) {
  ARGB found = 0;
  uint8_t i = Quantizer->PixelIndex(0xFF000000u | (ARGB(Red) << 16) | (ARGB(Green) << 8) | ARGB(Blue), &found);
  PalRed = (found >> 16) & 255;
  PalGreen = (found >> 8) & 255;
  PalBlue = found & 255;
  return i;
}

// ---- ditherers -------------------------------------------------------------------------

T5by3Ditherer::T5by3Ditherer(int AWidth, TColorLookup* ALookup) : TDitherEngine(AWidth, ALookup) {
  // Each channel has a current, a next and an after-next row, with two spare cells at either end
  // so that errors spread past the edges need no check.
  for (auto& r : Rows) r.assign(static_cast<size_t>(AWidth) + 4, 0);
}

uint8_t T5by3Ditherer::MapPixel(int Red, int Green, int Blue) {
  int half = Divisor / 2;
  int in[3] = {Red, Green, Blue};
  for (int ch = 0; ch < 3; ++ch) {
    int v = in[ch] + (Rows[static_cast<size_t>(ch * 3)][static_cast<size_t>(Cursor)] + half) / Divisor;
    // Clamped because the lookup packs each channel into eight bits; the error is then measured
    // from the clamped value.
    in[ch] = std::clamp(v, 0, 255);
  }
  int pr, pg, pb;
  uint8_t index = Lookup->NearestIndex(in[0], in[1], in[2], pr, pg, pb);
  Column += Direction;
  int pal[3] = {pr, pg, pb};
  for (int ch = 0; ch < 3; ++ch)
    SpreadError(in[ch] - pal[ch], Rows[static_cast<size_t>(ch * 3)].data(), Rows[static_cast<size_t>(ch * 3 + 1)].data(),
                Rows[static_cast<size_t>(ch * 3 + 2)].data());
  // Moved only after the spreading, which takes Cursor as the pixel just mapped.
  Cursor += Direction;
  return index;
}

void T5by3Ditherer::StartRow() {
  for (int ch = 0; ch < 3; ++ch) {
    auto& cur = Rows[static_cast<size_t>(ch * 3)];
    // Cleared first, because the swaps carry this row round to be the after-next one, which must
    // start at zero.
    std::fill(cur.begin(), cur.end(), 0);
    std::swap(Rows[static_cast<size_t>(ch * 3)], Rows[static_cast<size_t>(ch * 3 + 1)]);      // next becomes current
    std::swap(Rows[static_cast<size_t>(ch * 3 + 1)], Rows[static_cast<size_t>(ch * 3 + 2)]);  // after-next becomes next
  }
  Direction = -Direction;
  Column = Direction > 0 ? 0 : Width - 1;
  Direction2 = 2 * Direction;
  // Cursor is Column plus the two spare cells: at width 5 a leftward row starts with Column 4 and
  // Cursor 6.
  Cursor = Direction > 0 ? 2 : Width + 1;
}

// Spreads the error to the two pixels ahead and to five in each of the next two rows, mirrored by
// the sign of Direction. The weights add up to 42.
void TStuckiDitherer::SpreadError(int e, int* cur, int* next, int* after) {
  if (e == 0) return;
  int c = Cursor, d1 = Direction, d2 = Direction2;
  cur[c + d1] += 8 * e;
  cur[c + d2] += 4 * e;
  next[c - d2] += 2 * e;
  next[c - d1] += 4 * e;
  next[c] += 8 * e;
  next[c + d1] += 4 * e;
  next[c + d2] += 2 * e;
  after[c - d2] += e;
  after[c - d1] += 2 * e;
  after[c] += 4 * e;
  after[c + d1] += 2 * e;
  after[c + d2] += e;
}
