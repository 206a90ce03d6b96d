// Writes the program's resources and the system's pictures, all drawn here:
//   Resources/RCDATA/PHOTOERROR.png        the picture shown for a picture that cannot load
//   Resources/CURSOR/<name>.cur             the program's cursors
//   Resources/libfotshell.so/ICON/<name>.ico  the shell's icons, 16 and 32 pixels
//   Resources/libfotshell.so/AVI/#150.avi     the shell's folder-search clip
//   Resources/photosmith.so/CURSOR/#<n>.cur   the composition library's cursors by number
//   Resources/libfotwin.so/ICON/#<n>.ico      the system's stock icons (IDI_*), 16, 32 and 48 pixels
//   Resources/ICON/#<n>.ico, MAINICON.ico     the program's icons, 16, 24, 32, 48 and 100 pixels
//   Sounds/Msg.wav, Sounds/SysMsg.wav          the message sounds
//
//   resgen <output folder>
#include <zlib.h>

#include "resources/ClipGen.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Alpha is straight, not multiplied into the colours. Png writes the fields in this order, while
// IconFile swaps red and blue.
struct RGBA {
  uint8_t R, G, B, A;
};

constexpr RGBA Clear{0, 0, 0, 0};
constexpr RGBA Black{0, 0, 0, 255};
constexpr RGBA White{255, 255, 255, 255};

// Opaque colour from values in 0 to 255; larger ones would wrap, not clamp.
RGBA Rgb(int R, int G, int B) { return {uint8_t(R), uint8_t(G), uint8_t(B), 255}; }

struct Pt {
  double X, Y;
};

// Straight-alpha pixels; shapes are filled with 4 x 4 samples per pixel and
// blended over what is there.
class Canvas {
public:
  Canvas(int W, int H) : Width(W), Height(H), Px(static_cast<size_t>(W * H), Clear) {}
  // Get and Put do not check their position, so callers must stay within Width and Height; Blend
  // does check.
  RGBA Get(int x, int y) const { return Px[static_cast<size_t>(y * Width + x)]; }
  void Put(int x, int y, RGBA c) { Px[static_cast<size_t>(y * Width + x)] = c; }
  // Source-over for straight alpha, with Cover scaling the alpha of c. Opaque black at Cover 0.5
  // over opaque white gives grey 128 with alpha 255; over a clear pixel it stays pure black with
  // alpha 128, so edges take no tint from the empty ground.
  void Blend(int x, int y, RGBA c, double Cover) {
    if (x < 0 || y < 0 || x >= Width || y >= Height || Cover <= 0) return;
    RGBA& d = Px[static_cast<size_t>(y * Width + x)];
    double sa = c.A / 255.0 * std::min(Cover, 1.0), da = d.A / 255.0;
    double oa = sa + da * (1 - sa);
    // Both alphas are zero here, and mix would divide by zero.
    if (oa <= 0) return;
    auto mix = [&](uint8_t s, uint8_t t) {
      return static_cast<uint8_t>(std::lround((s * sa + t * da * (1 - sa)) / oa));
    };
    d = {mix(c.R, d.R), mix(c.G, d.G), mix(c.B, d.B), static_cast<uint8_t>(std::lround(oa * 255))};
  }
  // Fills the pixels a shape covers; Inside answers for one sample point.
  void Shape(const std::function<bool(double, double)>& Inside, RGBA c) {
    // The samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel each way. A shape holding 8 of the 16
    // is blended at half strength, which is what smooths the edges. Since the loops visit just the
    // canvas, parts of a shape beyond it are cut off.
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        int n = 0;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) n += Inside(x + (i + 0.5) / 4, y + (j + 0.5) / 4);
        Blend(x, y, c, n / 16.0);
      }
  }
  void Rect(double x, double y, double w, double h, RGBA c) {
    // The right and bottom edges are left out, so rectangles that touch share no sample. An edge
    // at 1.5 gives pixel 1 half cover.
    Shape([=](double px, double py) { return px >= x && px < x + w && py >= y && py < y + h; }, c);
  }
  // The band of width t lies inside the rectangle, so the outer size stays w by h.
  void Frame(double x, double y, double w, double h, double t, RGBA c) {
    Shape([=](double px, double py) {
      bool in = px >= x && px < x + w && py >= y && py < y + h;
      bool inner = px >= x + t && px < x + w - t && py >= y + t && py < y + h - t;
      return in && !inner;
    }, c);
  }
  void Disc(double cx, double cy, double r, RGBA c) {
    Shape([=](double px, double py) { return (px - cx) * (px - cx) + (py - cy) * (py - cy) <= r * r; }, c);
  }
  // r is the outer radius and t is taken inwards from it.
  void Ring(double cx, double cy, double r, double t, RGBA c) {
    Shape([=](double px, double py) {
      double q = (px - cx) * (px - cx) + (py - cy) * (py - cy);
      return q <= r * r && q >= (r - t) * (r - t);
    }, c);
  }
  void Polygon(std::vector<Pt> P, RGBA c) {
    // Even-odd test: a ray to the right of the sample flips "in" at each edge it crosses. j starts
    // at the last point, which closes the outline. The strict comparison of both ends counts a
    // shared corner once and passes over level edges, where the division would be by zero.
    Shape([P](double px, double py) {
      bool in = false;
      for (size_t i = 0, j = P.size() - 1; i < P.size(); j = i++)
        if ((P[i].Y > py) != (P[j].Y > py) &&
            px < (P[j].X - P[i].X) * (py - P[i].Y) / (P[j].Y - P[i].Y) + P[i].X)
          in = !in;
      return in;
    }, c);
  }
  // A line of thickness T from A to B.
  void Line(Pt A, Pt B, double T, RGBA c) {
    // Measures the distance to the nearest point of the segment. Clamping t to 0..1 gives round
    // ends, and two equal points give a disc of diameter T.
    Shape([=](double px, double py) {
      double dx = B.X - A.X, dy = B.Y - A.Y, l2 = dx * dx + dy * dy;
      double t = l2 > 0 ? std::clamp(((px - A.X) * dx + (py - A.Y) * dy) / l2, 0.0, 1.0) : 0;
      double qx = A.X + t * dx - px, qy = A.Y + t * dy - py;
      return qx * qx + qy * qy <= T * T / 4;
    }, c);
  }

  int Width, Height;

private:
  std::vector<RGBA> Px;
};

// ---- files ------------------------------------------------------------------

void Put32(std::vector<uint8_t>& B, uint32_t V) {
  // Low byte first, as icon, cursor and WAVE files want it.
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
void Put16(std::vector<uint8_t>& B, uint32_t V) {
  B.push_back(static_cast<uint8_t>(V));
  B.push_back(static_cast<uint8_t>(V >> 8));
}
// High byte first, the order of PNG lengths, sizes and checksums.
void PutBE32(std::vector<uint8_t>& B, uint32_t V) {
  for (int i = 3; i >= 0; --i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

// Missing parent folders are made here, so main can name any path below the output folder. An
// existing file is replaced.
bool Save(const fs::path& File, const std::vector<uint8_t>& Bytes) {
  fs::create_directories(File.parent_path());
  std::ofstream f(File, std::ios::binary);
  f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  return static_cast<bool>(f);
}

std::vector<uint8_t> Png(const Canvas& C) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < C.Height; ++y) {
    // Each PNG row starts with its filter type; 0 means the bytes are stored unfiltered.
    raw.push_back(0);
    for (int x = 0; x < C.Width; ++x) {
      RGBA p = C.Get(x, y);
      raw.insert(raw.end(), {p.R, p.G, p.B, p.A});
    }
  }
  // n goes in as the worst-case size and comes back as the real one, so z has to be cut to it
  // before it becomes a chunk.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> z(n);
  compress2(z.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 9);
  z.resize(n);
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  auto chunk = [&](const char* Type, const std::vector<uint8_t>& Data) {
    PutBE32(out, static_cast<uint32_t>(Data.size()));
    // The checksum covers the type and the data but not the length, hence the start is taken after
    // the length is written.
    size_t start = out.size();
    out.insert(out.end(), Type, Type + 4);
    out.insert(out.end(), Data.begin(), Data.end());
    PutBE32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
  };
  std::vector<uint8_t> ihdr;
  PutBE32(ihdr, static_cast<uint32_t>(C.Width));
  PutBE32(ihdr, static_cast<uint32_t>(C.Height));
  // 8 bits a channel, colour type 6 (RGB with alpha), then the standard compression and filter
  // methods and no interlace.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", z);
  chunk("IEND", {});
  return out;
}

// The canvas is borrowed and must live until IconFile returns. The hot spot is used for cursors
// only.
struct Entry {
  const Canvas* C;
  int HotX = 0, HotY = 0;
};

// An icon (Type 1) or cursor (Type 2) file: 32-bit colour with an AND mask
// per picture, the mask clear where any colour shows.
std::vector<uint8_t> IconFile(int Type, const std::vector<Entry>& Entries) {
  // The pictures are built first and the directory afterwards, since each directory entry needs
  // the size of its picture and the offset that follows from the sizes before it.
  std::vector<uint8_t> out;
  Put16(out, 0);
  Put16(out, static_cast<uint32_t>(Type));
  Put16(out, static_cast<uint32_t>(Entries.size()));
  std::vector<std::vector<uint8_t>> images;
  for (const Entry& e : Entries) {
    const Canvas& c = *e.C;
    std::vector<uint8_t> img;
    // One bit a pixel, padded to whole groups of four bytes: a width of 16 takes 4 bytes, 48 takes
    // 8 and 100 takes 16.
    int maskStride = ((c.Width + 31) / 32) * 4;
    Put32(img, 40);
    Put32(img, static_cast<uint32_t>(c.Width));
    // The height counts the colour rows and the mask rows together, so a 32-pixel picture says 64.
    Put32(img, static_cast<uint32_t>(c.Height * 2));
    Put16(img, 1);
    Put16(img, 32);
    Put32(img, 0);
    Put32(img, static_cast<uint32_t>(c.Width * c.Height * 4 + maskStride * c.Height));
    for (int i = 0; i < 4; ++i) Put32(img, 0);
    // Rows run from the bottom up and pixels are blue, green, red, alpha, as in a bitmap. The mask
    // rows below keep the same order.
    for (int y = c.Height - 1; y >= 0; --y)
      for (int x = 0; x < c.Width; ++x) {
        RGBA p = c.Get(x, y);
        img.insert(img.end(), {p.B, p.G, p.R, p.A});
      }
    for (int y = c.Height - 1; y >= 0; --y) {
      std::vector<uint8_t> row(static_cast<size_t>(maskStride), 0);
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1. A set bit marks a fully
      // clear pixel; one with even a little alpha leaves it unset.
      for (int x = 0; x < c.Width; ++x)
        if (c.Get(x, y).A == 0) row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
      img.insert(img.end(), row.begin(), row.end());
    }
    images.push_back(std::move(img));
  }
  // The pictures follow the 6-byte header and 16 bytes for each entry. For a 16 and 32 pixel icon
  // the first starts at 38, and as it takes 40 + 1024 + 64 = 1128 bytes, the second starts at
  // 1166.
  uint32_t offset = 6 + 16 * static_cast<uint32_t>(Entries.size());
  for (size_t i = 0; i < Entries.size(); ++i) {
    const Canvas& c = *Entries[i].C;
    // The field is one byte wide, and the format reads 0 as 256.
    out.push_back(static_cast<uint8_t>(c.Width >= 256 ? 0 : c.Width));
    out.push_back(static_cast<uint8_t>(c.Height >= 256 ? 0 : c.Height));
    out.push_back(0);
    out.push_back(0);
    // These two fields mean different things by type: the hot spot in a cursor, the colour planes
    // and bits per pixel in an icon.
    Put16(out, Type == 2 ? static_cast<uint32_t>(Entries[i].HotX) : 1);
    Put16(out, Type == 2 ? static_cast<uint32_t>(Entries[i].HotY) : 32);
    Put32(out, static_cast<uint32_t>(images[i].size()));
    Put32(out, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  for (auto& img : images) out.insert(out.end(), img.begin(), img.end());
  return out;
}

// A 16-bit mono PCM WAVE of sine notes (frequency, seconds), each fading
// out so the notes do not click.
std::vector<uint8_t> Chime(const std::vector<std::pair<double, double>>& Notes) {
  const uint32_t rate = 22050;
  std::vector<int16_t> samples;
  for (auto [freq, secs] : Notes) {
    // A note of 0.1 seconds gives 2205 samples.
    const size_t n = static_cast<size_t>(secs * rate);
    for (size_t i = 0; i < n; ++i) {
      // i starts again for each note, so each sine begins at zero, and the squared fade brings it
      // close to zero before the next one starts.
      double t = static_cast<double>(i) / rate, fade = 1.0 - static_cast<double>(i) / static_cast<double>(n);
      double v = std::sin(2 * 3.14159265358979 * freq * t) * fade * fade * 0.45;
      // The factor 0.45 keeps the peak under 14746, well inside 16 bits.
      samples.push_back(static_cast<int16_t>(std::lround(v * 32767)));
    }
  }
  std::vector<uint8_t> w;
  const uint32_t data = static_cast<uint32_t>(samples.size() * 2);
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  // The size counts what follows this field: 4 bytes of "WAVE", 24 of the format chunk, 8 of the
  // data header and the samples.
  Put32(w, 36 + data);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  Put32(w, 16);
  Put16(w, 1);  // PCM
  Put16(w, 1);  // mono
  Put32(w, rate);
  // Bytes a second, then bytes a sample and bits a sample; the three must change together with the
  // sample type.
  Put32(w, rate * 2);
  Put16(w, 2);
  Put16(w, 16);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  Put32(w, data);
  for (int16_t v : samples) Put16(w, static_cast<uint16_t>(v));
  return w;
}

// ---- pictures -------------------------------------------------------------

const RGBA FolderBack = Rgb(224, 170, 40);
const RGBA FolderFront = Rgb(250, 203, 77);
const RGBA FolderEdge = Rgb(184, 132, 24);
const RGBA PageEdge = Rgb(128, 138, 150);
const RGBA Sky = Rgb(120, 180, 235);
const RGBA Hill = Rgb(76, 160, 84);
const RGBA Sun = Rgb(250, 205, 60);
const RGBA Steel = Rgb(98, 110, 126);
const RGBA Screen = Rgb(43, 124, 211);
const RGBA Red = Rgb(214, 48, 49);

// Every shell picture is drawn on a 32-unit grid and scaled to its size.
using Drawing = std::function<void(Canvas&, double)>;

// s is the picture size over 32, so 0.5 draws 16 pixels. Shapes go from back to front, and each
// fill is set one unit inside its edge-coloured shape, which leaves the outline.
void Folder(Canvas& c, double s, bool Open) {
  c.Polygon({{2 * s, 7 * s}, {12 * s, 7 * s}, {15 * s, 10 * s}, {30 * s, 10 * s}, {30 * s, 27 * s}, {2 * s, 27 * s}},
            FolderEdge);
  c.Polygon({{3 * s, 8 * s}, {11.5 * s, 8 * s}, {14.5 * s, 11 * s}, {29 * s, 11 * s}, {29 * s, 26 * s}, {3 * s, 26 * s}},
            FolderBack);
  if (Open) {
    c.Rect(6 * s, 9 * s, 20 * s, 14 * s, White);
    // The front leans: its top runs from 6 to 31 and its bottom from 1 to 27, hiding the lower
    // part of the white sheet.
    c.Polygon({{6 * s, 15 * s}, {31 * s, 15 * s}, {27 * s, 27 * s}, {1 * s, 27 * s}}, FolderEdge);
    c.Polygon({{6.8 * s, 16 * s}, {29.6 * s, 16 * s}, {26.3 * s, 26 * s}, {2.4 * s, 26 * s}}, FolderFront);
  } else {
    c.Rect(2 * s, 13 * s, 28 * s, 14 * s, FolderEdge);
    c.Rect(3 * s, 14 * s, 26 * s, 12 * s, FolderFront);
  }
}

// The blank sheet under Picture, Music and Video. They must call it first, as its white fill would
// cover their drawing.
void Page(Canvas& c, double s) {
  c.Polygon({{6 * s, 2 * s}, {20 * s, 2 * s}, {27 * s, 9 * s}, {27 * s, 30 * s}, {6 * s, 30 * s}}, PageEdge);
  c.Polygon({{7 * s, 3 * s}, {19.5 * s, 3 * s}, {26 * s, 9.5 * s}, {26 * s, 29 * s}, {7 * s, 29 * s}}, White);
  // The folded corner fills the triangle beside the slanted cut, so its points must follow those
  // of the white sheet.
  c.Polygon({{19.5 * s, 3 * s}, {26 * s, 9.5 * s}, {19.5 * s, 9.5 * s}}, Rgb(214, 220, 228));
}

void Picture(Canvas& c, double s) {
  Page(c, s);
  c.Rect(9 * s, 13 * s, 15 * s, 13 * s, Sky);
  c.Disc(19.5 * s, 17 * s, 2.2 * s, Sun);
  c.Polygon({{9 * s, 26 * s}, {14 * s, 18 * s}, {19 * s, 26 * s}}, Hill);
  c.Polygon({{15 * s, 26 * s}, {19.5 * s, 21 * s}, {24 * s, 26 * s}}, Rgb(56, 130, 64));
}

void Music(Canvas& c, double s) {
  Page(c, s);
  c.Disc(13 * s, 24 * s, 3 * s, Screen);
  c.Disc(21 * s, 22 * s, 3 * s, Screen);
  // The stems overlap the right edges of the note heads, and the beam below spans both: it ends at
  // 24.2, which is 22.6 + 1.6.
  c.Rect(14.6 * s, 12 * s, 1.6 * s, 12 * s, Screen);
  c.Rect(22.6 * s, 10 * s, 1.6 * s, 12 * s, Screen);
  c.Polygon({{14.6 * s, 12 * s}, {24.2 * s, 10 * s}, {24.2 * s, 13 * s}, {14.6 * s, 15 * s}}, Screen);
}

void Video(Canvas& c, double s) {
  Page(c, s);
  c.Rect(9 * s, 13 * s, 15 * s, 12 * s, Rgb(60, 64, 72));
  c.Polygon({{14 * s, 15.5 * s}, {20 * s, 19 * s}, {14 * s, 22.5 * s}}, White);
}

void Home(Canvas& c, double s) {
  c.Polygon({{16 * s, 3 * s}, {31 * s, 16 * s}, {27 * s, 16 * s}, {27 * s, 29 * s}, {5 * s, 29 * s}, {5 * s, 16 * s},
             {1 * s, 16 * s}},
            Rgb(150, 70, 40));
  c.Polygon({{16 * s, 5.5 * s}, {26 * s, 14.5 * s}, {26 * s, 28 * s}, {6 * s, 28 * s}, {6 * s, 14.5 * s}}, Rgb(250, 236, 210));
  c.Rect(13 * s, 19 * s, 6 * s, 9 * s, Rgb(150, 70, 40));
}

void Computer(Canvas& c, double s) {
  c.Rect(3 * s, 4 * s, 26 * s, 18 * s, Steel);
  c.Rect(5 * s, 6 * s, 22 * s, 14 * s, Screen);
  c.Rect(13 * s, 22 * s, 6 * s, 4 * s, Steel);
  c.Rect(8 * s, 26 * s, 16 * s, 3 * s, Steel);
}

// Removable changes the shade of the case and the colour of the light, and adds a block on the top
// edge.
void Drive(Canvas& c, double s, bool Removable) {
  c.Rect(2 * s, 10 * s, 28 * s, 13 * s, Steel);
  c.Rect(3 * s, 11 * s, 26 * s, 11 * s, Removable ? Rgb(200, 206, 214) : Rgb(176, 184, 196));
  c.Disc(25 * s, 19 * s, 1.5 * s, Removable ? Rgb(240, 160, 40) : Rgb(70, 200, 90));
  if (Removable) c.Rect(6 * s, 6 * s, 10 * s, 5 * s, Steel);
}

void Desktop(Canvas& c, double s) {
  c.Rect(2 * s, 5 * s, 28 * s, 22 * s, Steel);
  c.Rect(3 * s, 6 * s, 26 * s, 20 * s, Rgb(84, 160, 220));
  c.Rect(5 * s, 9 * s, 4 * s, 4 * s, White);
  c.Rect(5 * s, 16 * s, 4 * s, 4 * s, White);
  c.Rect(3 * s, 23 * s, 26 * s, 3 * s, Rgb(40, 60, 90));
}

// The arrow of the program's cursors, tip at (0, 0).
void Arrow(Canvas& c) {
  // Fixed pixels for a 32 by 32 canvas, with no scale. The white shape shows as a rim round the
  // black one, and the tip matches the hot spot (0, 0) given in main.
  c.Polygon({{0, 0}, {0, 19}, {4.5, 15}, {7.5, 22}, {10.5, 20.8}, {7.5, 14}, {13.5, 14}}, White);
  c.Polygon({{1, 2.4}, {1, 16.6}, {4.8, 13.3}, {8, 20.6}, {9.2, 20.1}, {6, 12.9}, {11.2, 12.9}}, Black);
}

void Pages(Canvas& c) {
  // Counting down puts the sheet at (12, 14) on top. The rearmost starts at y = 20 and is 14 high,
  // so its last two rows fall off the 32-pixel canvas.
  for (int i = 2; i >= 0; --i) {
    double x = 12 + i * 3, y = 14 + i * 3;
    c.Rect(x, y, 12, 14, PageEdge);
    c.Rect(x + 1, y + 1, 10, 12, White);
  }
}

void PlusBox(Canvas& c) {
  // The box starts at x = 16, to the right of the arrow's furthest point at 13.5, so the two do
  // not overlap.
  c.Rect(16, 18, 13, 13, Black);
  c.Rect(17, 19, 11, 11, White);
  c.Rect(19, 23.5, 7, 2, Black);
  c.Rect(21.5, 21, 2, 7, Black);
}

// Dir 0 up, 1 down, 2 left, 3 right: an arrow in a ring, hot spot the centre.
void ScrollArrow(Canvas& c, int Dir) {
  c.Disc(15.5, 15.5, 12, White);
  c.Ring(15.5, 15.5, 12, 2, Black);
  // Both shapes point up, and turn brings them into the other directions.
  std::vector<Pt> tri = {{15.5, 6}, {22.5, 14}, {8.5, 14}};
  std::vector<Pt> stem = {{13.5, 13.5}, {17.5, 13.5}, {17.5, 24}, {13.5, 24}};
  auto turn = [&](std::vector<Pt> P) {
    for (Pt& p : P) {
      // Turns about the centre (15.5, 15.5). The tip (15.5, 6) goes to (15.5, 25) for down, (6,
      // 15.5) for left and (25, 15.5) for right. x and y are copied first because p is
      // overwritten.
      double x = p.X - 15.5, y = p.Y - 15.5;
      if (Dir == 1) p = {15.5 - x, 15.5 - y};
      else if (Dir == 2) p = {15.5 + y, 15.5 - x};
      else if (Dir == 3) p = {15.5 - y, 15.5 + x};
    }
    return P;
  };
  c.Polygon(turn(tri), Black);
  c.Polygon(turn(stem), Black);
}

// Double-headed arrows through the centre, each turned by its angle in
// degrees (0 runs left to right; the y axis points down); the white outlines
// go under all of them.
void DoubleArrows(Canvas& c, std::vector<double> Degrees) {
  for (int pass = 0; pass < 2; ++pass)
    for (double d : Degrees) {
  const double a = d * 3.14159265358979 / 180, ca = std::cos(a), sa = std::sin(a);
  // Grow scales about the centre: at 1.18 the tips reach 13 * 1.18 = 15.34 from it, which still
  // fits the canvas.
  auto shape = [&](double Grow) {
    std::vector<Pt> p = {{-13, 0}, {-7, -5}, {-7, -1.5}, {7, -1.5}, {7, -5}, {13, 0},
                         {7, 5},   {7, 1.5}, {-7, 1.5},  {-7, 5}};
    for (Pt& q : p) {
      double x = q.X * Grow, y = q.Y * Grow;
      // With y pointing down, positive angles turn clockwise: 45 gives the falling diagonal, -45
      // the rising one, and 90 sends the right-hand tip to the bottom.
      q = {15.5 + x * ca - y * sa, 15.5 + x * sa + y * ca};
    }
    return p;
  };
  if (pass == 0)
    c.Polygon(shape(1.18), White);
  else
    c.Polygon(shape(1.0), Black);
    }
}

// Laid out in pixels for the 80 by 80 canvas made in main; the first rectangle covers all of it,
// so nothing stays transparent.
void PhotoError(Canvas& c) {
  c.Rect(0, 0, 80, 80, Rgb(244, 246, 249));
  c.Frame(0, 0, 80, 80, 1, Rgb(200, 206, 214));
  c.Rect(18, 20, 44, 34, Rgb(173, 180, 191));
  c.Rect(20, 22, 40, 30, Rgb(226, 232, 240));
  c.Disc(49, 30, 4, Rgb(190, 196, 206));
  c.Polygon({{20, 52}, {32, 36}, {44, 52}}, Rgb(176, 184, 196));
  c.Polygon({{34, 52}, {44, 42}, {54, 52}}, Rgb(160, 168, 182));
  c.Disc(56, 52, 11, White);
  c.Disc(56, 52, 9.5, Red);
  c.Line({51.5, 47.5}, {60.5, 56.5}, 2.6, White);
  c.Line({60.5, 47.5}, {51.5, 56.5}, 2.6, White);
}

// The system's stock icons, on a 32-unit grid.
void Application(Canvas& c, double s) {
  // Used for two of the stock numbers in main, 32512 and 32517.
  c.Rect(2 * s, 4 * s, 28 * s, 24 * s, Steel);
  c.Rect(3 * s, 5 * s, 26 * s, 5 * s, Rgb(43, 124, 211));
  c.Rect(3 * s, 10 * s, 26 * s, 17 * s, White);
  c.Rect(24 * s, 6 * s, 3 * s, 3 * s, White);
}

void Hand(Canvas& c, double s) {
  c.Disc(16 * s, 16 * s, 14.5 * s, Rgb(150, 20, 20));
  // Half a unit on each side keeps the cross clear of the rim, which is the one-unit band left
  // from the darker disc.
  c.Disc(16 * s, 16 * s, 13.5 * s, Red);
  c.Line({10 * s, 10 * s}, {22 * s, 22 * s}, 3.6 * s, White);
  c.Line({22 * s, 10 * s}, {10 * s, 22 * s}, 3.6 * s, White);
}

void Question(Canvas& c, double s) {
  c.Disc(16 * s, 16 * s, 14.5 * s, Rgb(20, 70, 150));
  c.Disc(16 * s, 16 * s, 13.5 * s, Rgb(43, 124, 211));
  c.Ring(16 * s, 12.5 * s, 5.5 * s, 3 * s, White);
  // Painting the disc's blue over the lower left of the ring leaves the hook of the question mark.
  // It must come after the ring and before the stem, which partly shares its area.
  c.Rect(8 * s, 12 * s, 8 * s, 6 * s, Rgb(43, 124, 211));
  c.Rect(14.5 * s, 16 * s, 3 * s, 5 * s, White);
  c.Disc(16 * s, 24.5 * s, 2 * s, White);
}

void Exclamation(Canvas& c, double s) {
  c.Polygon({{16 * s, 1.5 * s}, {31 * s, 29 * s}, {1 * s, 29 * s}}, Rgb(160, 110, 0));
  c.Polygon({{16 * s, 3.8 * s}, {29.3 * s, 28 * s}, {2.7 * s, 28 * s}}, Rgb(252, 200, 30));
  c.Polygon({{14.2 * s, 10 * s}, {17.8 * s, 10 * s}, {17 * s, 20.5 * s}, {15 * s, 20.5 * s}}, Black);
  c.Disc(16 * s, 24 * s, 1.9 * s, Black);
}

// Draws a white dot over a bar on a blue disc, the letter i of an information sign, not a star.
void Asterisk(Canvas& c, double s) {
  c.Disc(16 * s, 16 * s, 14.5 * s, Rgb(20, 70, 150));
  c.Disc(16 * s, 16 * s, 13.5 * s, Rgb(43, 124, 211));
  c.Disc(16 * s, 8.5 * s, 2.2 * s, White);
  c.Rect(14 * s, 13 * s, 4 * s, 12 * s, White);
}

void Shield(Canvas& c, double s) {
  c.Polygon({{16 * s, 2 * s}, {28 * s, 6 * s}, {27 * s, 18 * s}, {16 * s, 30 * s}, {5 * s, 18 * s}, {4 * s, 6 * s}},
            Rgb(40, 60, 90));
  // The two halves meet at x = 16, and the dark shape behind them shows as the rim.
  c.Polygon({{16 * s, 4 * s}, {16 * s, 27 * s}, {6.5 * s, 17 * s}, {5.8 * s, 7.4 * s}}, Rgb(43, 124, 211));
  c.Polygon({{16 * s, 4 * s}, {26.2 * s, 7.4 * s}, {25.5 * s, 17 * s}, {16 * s, 27 * s}}, Sun);
}

// The program's own icons: its mark (a photo album page with a picture),
// the invisible state's overlay, and the pictures of the two groups of the
// settings dialog.
void ProgramMark(Canvas& c, double s) {
  // Offline draws this too and then greys it, so a change here shows in both.
  c.Rect(3 * s, 3 * s, 26 * s, 26 * s, Rgb(200, 60, 40));
  c.Rect(5 * s, 5 * s, 22 * s, 22 * s, White);
  c.Rect(7 * s, 7 * s, 18 * s, 14 * s, Sky);
  c.Disc(20 * s, 11 * s, 2.5 * s, Sun);
  c.Polygon({{7 * s, 21 * s}, {13 * s, 12 * s}, {19 * s, 21 * s}}, Hill);
  c.Rect(7 * s, 23 * s, 10 * s, 2 * s, Rgb(200, 60, 40));
}



void Gear(Canvas& c, double s) {
  // Eight teeth, 45 degrees apart, as thick lines from radius 8 to 13. They start inside the disc
  // of radius 10 drawn next, so no gap shows between tooth and wheel.
  for (int i = 0; i < 8; ++i) {
    double a = i * 3.14159265358979 / 4, ca = std::cos(a), sa = std::sin(a);
    c.Line({16 * s + 8 * s * ca, 16 * s + 8 * s * sa}, {16 * s + 13 * s * ca, 16 * s + 13 * s * sa}, 5 * s, Steel);
  }
  c.Disc(16 * s, 16 * s, 10 * s, Steel);
  // The hole is painted light, not cut out, so the ground does not show through it.
  c.Disc(16 * s, 16 * s, 4 * s, Rgb(236, 240, 244));
  c.Ring(16 * s, 16 * s, 4.5 * s, 1 * s, Rgb(60, 70, 84));
}

void Person(Canvas& c, double s) {
  c.Disc(16 * s, 10 * s, 6.5 * s, Rgb(43, 124, 211));
  c.Polygon({{4 * s, 30 * s}, {6 * s, 20 * s}, {12 * s, 17 * s}, {20 * s, 17 * s}, {26 * s, 20 * s}, {28 * s, 30 * s}},
            Rgb(43, 124, 211));
}

// The status badges sit in the bottom-right quarter and leave the rest
// clear, as they are drawn over faces and the program's mark.
void Invisible(Canvas& c, double s) {
  // The white disc sets the badge off from whatever lies below; it spans 16.5 to 31.5 units both
  // ways.
  c.Disc(24 * s, 24 * s, 7.5 * s, White);
  c.Ring(24 * s, 24 * s, 6.5 * s, 2.2 * s, Rgb(128, 138, 150));
}

void Away(Canvas& c, double s) {
  c.Disc(24 * s, 24 * s, 7.5 * s, White);
  c.Disc(24 * s, 24 * s, 6.3 * s, Rgb(240, 170, 30));
  // The two lines start at the centre of the disc, like the hands of a clock.
  c.Line({24 * s, 24 * s}, {24 * s, 19.5 * s}, 1.6 * s, White);
  c.Line({24 * s, 24 * s}, {27.5 * s, 25.5 * s}, 1.6 * s, White);
}

// Online: a small green dot.
void Online(Canvas& c, double s) {
  c.Disc(26 * s, 26 * s, 5 * s, White);
  c.Disc(26 * s, 26 * s, 3.8 * s, Rgb(60, 180, 75));
}

// The offline mark: the program's mark in greys.
void Offline(Canvas& c, double s) {
  ProgramMark(c, s);
  for (int y = 0; y < c.Height; ++y)
    for (int x = 0; x < c.Width; ++x) {
      RGBA p = c.Get(x, y);
      // The weights add up to 100, so the result stays within 0 to 255.
      int g = (p.R * 30 + p.G * 59 + p.B * 11) / 100;
      // Squeezes the greys into 96 to 216, so black turns mid-grey and white light grey. Sky has a
      // brightness of 168 and becomes 96 + 79 = 175.
      g = 96 + g * 120 / 255;
      // Alpha is kept: edges stay smooth, and clear pixels stay clear even though their colour is
      // now 96.
      c.Put(x, y, {uint8_t(g), uint8_t(g), uint8_t(g), p.A});
    }
}

// A closed envelope: an unread message.
void Envelope(Canvas& c, double s) {
  c.Rect(2 * s, 7 * s, 28 * s, 19 * s, Rgb(176, 124, 24));
  c.Rect(3 * s, 8 * s, 26 * s, 17 * s, Rgb(255, 236, 170));
  // The flap is two lines meeting at (16, 18), drawn last so that they lie on the paper.
  c.Line({3.5 * s, 8.5 * s}, {16 * s, 18 * s}, 1.8 * s, Rgb(176, 124, 24));
  c.Line({28.5 * s, 8.5 * s}, {16 * s, 18 * s}, 1.8 * s, Rgb(176, 124, 24));
}

// A speech bubble with an exclamation mark: system messages.
void Notice(Canvas& c, double s) {
  c.Disc(16 * s, 14 * s, 12 * s, Rgb(28, 92, 168));
  // The tail has the colour of the bubble's rim and overlaps it, so the two read as one outline.
  c.Polygon({{8 * s, 22 * s}, {6 * s, 30 * s}, {15 * s, 24 * s}}, Rgb(28, 92, 168));
  c.Disc(16 * s, 14 * s, 10.5 * s, Rgb(43, 124, 211));
  c.Rect(14.5 * s, 7 * s, 3 * s, 9 * s, White);
  c.Disc(16 * s, 19.5 * s, 1.8 * s, White);
}

// Shared by AddFriend and AddAlbum. The bars cross at the centre of the disc, in the same corner
// as the status badges.
void PlusBadge(Canvas& c, double s) {
  c.Disc(24 * s, 24 * s, 7.5 * s, White);
  c.Disc(24 * s, 24 * s, 6.3 * s, Rgb(60, 160, 70));
  c.Rect(20 * s, 23 * s, 8 * s, 2.2 * s, White);
  c.Rect(22.9 * s, 20 * s, 2.2 * s, 8 * s, White);
}

void AddFriend(Canvas& c, double s) {
  // The scale works from the top left corner, so 0.85 shrinks the figure away from the badge. The
  // badge still overlaps it and has to be drawn second.
  Person(c, s * 0.85);
  PlusBadge(c, s);
}

void AddAlbum(Canvas& c, double s) {
  c.Rect(3 * s, 5 * s, 22 * s, 20 * s, Rgb(200, 60, 40));
  c.Rect(5 * s, 7 * s, 18 * s, 16 * s, White);
  c.Rect(7 * s, 9 * s, 14 * s, 10 * s, Sky);
  c.Polygon({{7 * s, 19 * s}, {12 * s, 12 * s}, {17 * s, 19 * s}}, Hill);
  PlusBadge(c, s);
}

// A clipboard: the paste helper.
void Clipboard(Canvas& c, double s) {
  c.Rect(6 * s, 5 * s, 20 * s, 25 * s, Rgb(150, 104, 40));
  c.Rect(8 * s, 8 * s, 16 * s, 20 * s, White);
  c.Rect(11 * s, 3 * s, 10 * s, 5 * s, Steel);
  // Four lines starting at 12, 16, 20 and 24, above the sheet's lower edge at 28.
  for (int i = 0; i < 4; ++i) c.Rect(10 * s, (12 + 4 * i) * s, 12 * s, 1.5 * s, Rgb(128, 138, 150));
}

// Arrows up and down: transfers.
void Transfer(Canvas& c, double s) {
  c.Polygon({{10 * s, 3 * s}, {17 * s, 12 * s}, {13 * s, 12 * s}, {13 * s, 28 * s}, {7 * s, 28 * s}, {7 * s, 12 * s},
             {3 * s, 12 * s}},
            Rgb(60, 160, 70));
  // This arrow is the first one turned by half a circle about (16, 16): the tip (10, 3) becomes
  // (22, 29). Change both together to keep them matched.
  c.Polygon({{22 * s, 29 * s}, {29 * s, 20 * s}, {25 * s, 20 * s}, {25 * s, 4 * s}, {19 * s, 4 * s}, {19 * s, 20 * s},
             {15 * s, 20 * s}},
            Rgb(43, 124, 211));
}

// A film strip: Flash albums.
void Film(Canvas& c, double s) {
  c.Rect(3 * s, 6 * s, 26 * s, 20 * s, Rgb(40, 44, 52));
  c.Rect(7 * s, 10 * s, 18 * s, 12 * s, Sky);
  // The last hole starts at 4.5 + 4.2 * 5 = 25.5 and ends at 27.5, inside the strip's edge at 29.
  for (int i = 0; i < 6; ++i) {
    c.Rect((4.5 + 4.2 * i) * s, 7 * s, 2 * s, 2 * s, White);
    c.Rect((4.5 + 4.2 * i) * s, 23 * s, 2 * s, 2 * s, White);
  }
}

}  // namespace

// Each Save stands before "&& ok", so it runs even after an earlier failure and the rest is still
// written; the other way round, the first failure would skip all later files. The exit code is 2
// for wrong arguments and 1 when a file failed.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: resgen <output folder>\n");
    return 2;
  }
  // The sounds go beside this folder, not into it, so they start from argv[1] again.
  fs::path out = fs::path(argv[1]) / "Resources";
  bool ok = true;

  Canvas err(80, 80);
  PhotoError(err);
  ok = Save(out / "RCDATA" / "PHOTOERROR.png", Png(err)) && ok;

  struct CursorDef {
    const char* Name;
    std::function<void(Canvas&)> Draw;
    int HotX, HotY;
  } cursors[] = {
      {"DRAGMULTIICON", [](Canvas& c) { Pages(c), Arrow(c); }, 0, 0},
      {"ROSTER_DRAG_COPY", [](Canvas& c) { Arrow(c), PlusBox(c); }, 0, 0},
      {"AUTOSCROLLUP", [](Canvas& c) { ScrollArrow(c, 0); }, 15, 15},
      {"AUTOSCROLLDOWN", [](Canvas& c) { ScrollArrow(c, 1); }, 15, 15},
      {"AUTOSCROLLLEFT", [](Canvas& c) { ScrollArrow(c, 2); }, 15, 15},
      {"AUTOSCROLLRIGHT", [](Canvas& c) { ScrollArrow(c, 3); }, 15, 15},
  };
  for (auto& d : cursors) {
    Canvas c(32, 32);
    d.Draw(c);
    ok = Save(out / "CURSOR" / (std::string(d.Name) + ".cur"), IconFile(2, {{&c, d.HotX, d.HotY}})) && ok;
  }

  // The composition library's own cursors, by number: resizing along the
  // rising and falling diagonals, horizontally, vertically, and moving.
  struct LibraryCursor {
    int Id;
    std::function<void(Canvas&)> Draw;
  } library[] = {
      {101, [](Canvas& c) { DoubleArrows(c, {-45}); }},
      {102, [](Canvas& c) { DoubleArrows(c, {0}); }},
      {103, [](Canvas& c) { DoubleArrows(c, {45}); }},
      {104, [](Canvas& c) { DoubleArrows(c, {90}); }},
      {106, [](Canvas& c) { DoubleArrows(c, {0, 90}); }},
  };
  // The arrows are centred on 15.5, so the hot spot is (15, 15) for the whole table. The number
  // becomes the file name, as in "#101.cur".
  for (auto& d : library) {
    Canvas c(32, 32);
    d.Draw(c);
    ok = Save(out / "photosmith.so" / "CURSOR" / ("#" + std::to_string(d.Id) + ".cur"), IconFile(2, {{&c, 15, 15}})) && ok;
  }

  struct IconDef {
    const char* Name;
    Drawing Draw;
  } icons[] = {
      {"FOLDER", [](Canvas& c, double s) { Folder(c, s, false); }},
      {"FOLDEROPEN", [](Canvas& c, double s) { Folder(c, s, true); }},
      {"DOCUMENT", [](Canvas& c, double s) { Page(c, s); }},
      {"PICTURE", [](Canvas& c, double s) { Picture(c, s); }},
      {"MUSIC", [](Canvas& c, double s) { Music(c, s); }},
      {"VIDEO", [](Canvas& c, double s) { Video(c, s); }},
      {"HOME", [](Canvas& c, double s) { Home(c, s); }},
      {"COMPUTER", [](Canvas& c, double s) { Computer(c, s); }},
      {"DRIVE", [](Canvas& c, double s) { Drive(c, s, false); }},
      {"REMOVABLE", [](Canvas& c, double s) { Drive(c, s, true); }},
      {"DESKTOP", [](Canvas& c, double s) { Desktop(c, s); }},
  };
  for (auto& d : icons) {
    // Each size is drawn anew at its own scale, 16 / 32 = 0.5 and 32 / 32 = 1, not shrunk from the
    // larger one.
    Canvas small(16, 16), large(32, 32);
    d.Draw(small, 0.5);
    d.Draw(large, 1.0);
    ok = Save(out / "libfotshell.so" / "ICON" / (std::string(d.Name) + ".ico"), IconFile(1, {{&small}, {&large}})) && ok;
  }
  ok = Save(out / "libfotshell.so" / "AVI" / "#150.avi", FindFolderClip()) && ok;

  // Sizes are drawn apart, so that each is sharp.
  auto sized = [](const Drawing& Draw, std::vector<int> Sizes) {
    std::vector<Canvas> pics;
    for (int n : Sizes) {
      pics.emplace_back(n, n);
      // The scale follows from the 32-unit grid: 48 pixels give 1.5 and 100 give 3.125.
      Draw(pics.back(), n / 32.0);
    }
    // Pointers are taken only once pics is complete, as emplace_back may move the canvases while
    // it grows.
    std::vector<Entry> entries;
    for (const Canvas& p : pics) entries.push_back({&p});
    return IconFile(1, entries);
  };
  // One type serves both the stock table and the program's own below.
  struct NumberedIcon {
    int Id;
    Drawing Draw;
  } stock[] = {
      {32512, Application}, {32513, Hand},        {32514, Question}, {32515, Exclamation},
      {32516, Asterisk},    {32517, Application}, {32518, Shield},
  };
  for (auto& d : stock)
    ok = Save(out / "libfotwin.so" / "ICON" / ("#" + std::to_string(d.Id) + ".ico"), sized(d.Draw, {16, 32, 48})) && ok;
  // The program's icons: the tray's marks and status badges (100-112),
  // the main window's buttons and the settings groups.
  NumberedIcon program[] = {
      {100, Offline},   {101, Envelope},  {102, Online},    {103, Online},    {104, Online},  {105, Away},
      {106, Away},      {107, Away},      {108, Online},    {109, Away},      {110, Invisible}, {111, Invisible},
      {112, Invisible}, {122, Notice},    {150, AddFriend}, {151, AddAlbum},  {156, Clipboard}, {178, Transfer},
      {181, Film},      {201, Gear},      {202, Person},
  };
  // Sizes must stay at 256 or less, the most a directory entry can hold.
  const std::vector<int> sizes = {16, 24, 32, 48, 100};
  for (auto& d : program) ok = Save(out / "ICON" / ("#" + std::to_string(d.Id) + ".ico"), sized(d.Draw, sizes)) && ok;
  ok = Save(out / "ICON" / "MAINICON.ico", sized(ProgramMark, sizes)) && ok;

  // The message sounds: a soft two-note chime for chat, three rising notes
  // for system messages.
  ok = Save(fs::path(argv[1]) / "Sounds" / "Msg.wav", Chime({{880, 0.12}, {1320, 0.22}})) && ok;
  // The three notes last 0.45 seconds together and make 9922 samples, a file of 44 + 19844 bytes.
  ok = Save(fs::path(argv[1]) / "Sounds" / "SysMsg.wav", Chime({{660, 0.1}, {880, 0.1}, {1175, 0.25}})) && ok;
  if (!ok) std::fprintf(stderr, "resgen: cannot write into %s\n", out.string().c_str());
  return ok ? 0 : 1;
}
