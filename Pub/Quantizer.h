// Octree colour quantizer with Stucki error diffusion in serpentine order:
// reduces a picture to an adaptive palette of at most 255 colours so that it
// can be written as a good-looking GIF.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "Pub/GPObjects.h"

class TQuantizer {
public:
  explicit TQuantizer(bool AOnePass) : OnePass(AOnePass) {}
  virtual ~TQuantizer() = default;
  TQuantizer(const TQuantizer&) = delete;
  TQuantizer& operator=(const TQuantizer&) = delete;

  // A new 8 bpp indexed bitmap of the image's size; GDI+ failures raise.
  std::unique_ptr<TGPBitmap> Quantize(TGPImage* Image);

  bool OnePass;

protected:
  virtual void AddPixel(ARGB Pixel) {}
  virtual void CountPass(const BitmapData& Source);
  virtual void MapPass(TGPBitmap* Output, const BitmapData& Source);
  // The palette index of a pixel and the palette colour it stands for.
  virtual uint8_t PixelIndex(ARGB Pixel, ARGB* Found) = 0;
  virtual void FillPalette(ColorPalette* Palette) = 0;

  friend class TOctreeColorLookup;
};

class TOctree;

class TOctreeNode {
public:
  TOctreeNode(int Level, int ColorBits, TOctree* Octree);
  void AddColor(ARGB Color, int ColorBits, int Level, TOctree* Octree);
  void Increment(ARGB Color);
  // Merges the children into this node; the number of children it had.
  int Reduce();
  void ConstructPalette(std::vector<ARGB>& Palette, uint32_t& Index);
  uint32_t IndexOf(ARGB Color, int Level, ARGB* Found) const;
  ARGB Colour() const;

  std::array<std::unique_ptr<TOctreeNode>, 8> Children;
  uint32_t RedSum = 0, GreenSum = 0, BlueSum = 0, PixelCount = 0;
  bool Leaf = false;
  TOctreeNode* Next = nullptr;
  uint32_t PaletteIndex = 0;
};

class TOctree {
public:
  explicit TOctree(int AMaxColorBits);
  void Insert(ARGB Color);
  // Merges until at most ColorCount leaves are left; the leaf colours.
  std::vector<ARGB> CollectPalette(int ColorCount);
  void MergeDeepest();
  uint32_t IndexOf(ARGB Color, ARGB* Found) const { return Root->IndexOf(Color, 0, Found); }

  int MaxColorBits;
  int LeafCount = 0;
  ARGB PreviousColor = 0;
  std::vector<TOctreeNode*> ReducibleNodes;
  TOctreeNode* PreviousLeaf = nullptr;
  std::unique_ptr<TOctreeNode> Root;
};

class TOctreeQuantizer : public TQuantizer {
public:
  // MaxColors below 256, MaxColorBits 1 to 8; otherwise raises.
  TOctreeQuantizer(int AMaxColors, int AMaxColorBits);

protected:
  void AddPixel(ARGB Pixel) override { Octree->Insert(Pixel); }
  uint8_t PixelIndex(ARGB Pixel, ARGB* Found) override;
  void FillPalette(ColorPalette* Palette) override;

private:
  std::unique_ptr<TOctree> Octree;
  int MaxColors;
};

class TColorLookup {
public:
  virtual ~TColorLookup() = default;
  virtual uint8_t NearestIndex(int Red, int Green, int Blue, int& PalRed, int& PalGreen, int& PalBlue) = 0;
};

class TOctreeColorLookup : public TColorLookup {
public:
  explicit TOctreeColorLookup(TQuantizer* AQuantizer) : Quantizer(AQuantizer) {}
  uint8_t NearestIndex(int Red, int Green, int Blue, int& PalRed, int& PalGreen, int& PalBlue) override;

private:
  TQuantizer* Quantizer;
};

class TDitherEngine {
public:
  TDitherEngine(int AWidth, TColorLookup* ALookup) : Lookup(ALookup), Width(AWidth) {}
  virtual ~TDitherEngine() = default;
  virtual uint8_t MapPixel(int Red, int Green, int Blue) = 0;
  virtual void StartRow() = 0;

  TColorLookup* Lookup;
  int Width;
  int Direction = 1;
  int Column = 0;
};

class T5by3Ditherer : public TDitherEngine {
public:
  T5by3Ditherer(int AWidth, TColorLookup* ALookup);
  uint8_t MapPixel(int Red, int Green, int Blue) override;
  void StartRow() override;

protected:
  // Rows of one channel: current, next, after-next.
  virtual void SpreadError(int Error, int* Current, int* Next, int* After) = 0;

  std::array<std::vector<int>, 9> Rows;  // red, green, blue x current, next, after-next
  int Cursor = 2;                        // cell of the current column in every row
  int Divisor = 1;
  int Direction2 = 2;
};

class TStuckiDitherer : public T5by3Ditherer {
public:
  TStuckiDitherer(int AWidth, TColorLookup* ALookup) : T5by3Ditherer(AWidth, ALookup) { Divisor = 42; }

protected:
  void SpreadError(int Error, int* Current, int* Next, int* After) override;
};
