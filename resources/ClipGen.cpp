/*
 * Builds a small AVI clip in memory, a magnifying glass circling over a folder, and returns its
 * bytes. Frames are painted as palette indexes on a fixed canvas, run-length coded, and wrapped in
 * nested chunks. A chunk's size comes before its body, so the nesting is built from the inside
 * out. The headers and the index need the sizes of the coded frames, so the drawing and coding
 * come first. The helpers share no changing state: each appends to a byte vector or returns a new
 * one.
 */
#include "resources/ClipGen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr int W = 80, H = 50, Frames = 16;
constexpr uint32_t MicroSecPerFrame = 100000;

// Index 0 is the background (the top-left pixel, which a transparent
// control leaves out); no other index has its colour.
const uint8_t Palette[][3] = {
    {255, 255, 255},  // 0 background
    {0, 0, 0},        // 1 outline
    {150, 110, 20},   // 2 folder edge
    {250, 204, 72},   // 3 folder
    {255, 232, 150},  // 4 folder front light
    {96, 96, 96},     // 5 handle
    {190, 228, 255},  // 6 lens
    {240, 250, 255},  // 7 glint
    {60, 60, 60},     // 8 rim
};

// One picture of palette indexes, row 0 at the top. Later drawing covers earlier drawing, and what
// falls outside the canvas is left out. The pixels start unset, so the caller must clear them.
struct TFrame {
  uint8_t Px[H][W];
  void Fill(int X0, int Y0, int X1, int Y1, uint8_t C) {
    for (int y = std::max(Y0, 0); y < std::min(Y1, H); ++y)
      for (int x = std::max(X0, 0); x < std::min(X1, W); ++x) Px[y][x] = C;
  }
  void Dot(int X, int Y, uint8_t C) {
    if (X >= 0 && X < W && Y >= 0 && Y < H) Px[Y][X] = C;
  }
  // Measures from pixel centres, hence the 0.5.
  void Disc(double Cx, double Cy, double R, uint8_t C) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        if ((x + 0.5 - Cx) * (x + 0.5 - Cx) + (y + 0.5 - Cy) * (y + 0.5 - Cy) <= R * R) Px[y][x] = C;
  }
  void Line(double X0, double Y0, double X1, double Y1, double T, uint8_t C) {
    double dx = X1 - X0, dy = Y1 - Y0, len2 = dx * dx + dy * dy;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        double px = x + 0.5 - X0, py = y + 0.5 - Y0;
        // The nearest point of the segment, as a share of its length from 0 to 1. The clamp gives
        // the line round ends; a segment of no length becomes a dot.
        double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0;
        double ex = px - t * dx, ey = py - t * dy;
        // T is the full width, so the squared distance is held against (T/2) squared.
        if (ex * ex + ey * ey <= T * T / 4) Px[y][x] = C;
      }
  }
};

void DrawFolder(TFrame& F) {
  // Back with its tab, then the lighter front.
  F.Fill(12, 14, 30, 19, 2);
  // One pixel smaller on each side than the fill before it, which leaves that fill showing as an
  // edge.
  F.Fill(13, 15, 29, 19, 3);
  F.Fill(12, 18, 56, 44, 2);
  F.Fill(13, 19, 55, 43, 3);
  F.Fill(14, 24, 56, 44, 2);
  F.Fill(15, 25, 55, 43, 4);
}

void DrawGlass(TFrame& F, double Cx, double Cy) {
  // The handle goes first, so that the rim covers its inner end; the lens then leaves a ring two
  // pixels wide.
  F.Line(Cx + 6, Cy + 6, Cx + 14, Cy + 14, 3.2, 5);
  F.Disc(Cx, Cy, 9, 8);
  F.Disc(Cx, Cy, 7, 6);
  F.Disc(Cx - 2.5, Cy - 2.5, 2, 7);
}

// Run-length coded rows from the bottom: runs of one colour, each row ended.
std::vector<uint8_t> Rle8(const TFrame& F) {
  std::vector<uint8_t> out;
  for (int y = H - 1; y >= 0; --y) {
    int x = 0;
    while (x < W) {
      // A count must fit in one byte. An empty row of 80 pixels becomes 80, 0 and then the row end
      // 0, 0.
      int n = 1;
      while (x + n < W && n < 255 && F.Px[y][x + n] == F.Px[y][x]) ++n;
      out.push_back(static_cast<uint8_t>(n));
      out.push_back(F.Px[y][x]);
      x += n;
    }
    out.push_back(0);
    out.push_back(0);
  }
  // 0, 1 ends the whole picture.
  out.push_back(0);
  out.push_back(1);
  return out;
}

// Lowest byte first, whatever the machine's own order: 40 is written as 40, 0, 0, 0.
void Put32(std::vector<uint8_t>& B, uint32_t V) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
void Put16(std::vector<uint8_t>& B, uint16_t V) {
  B.push_back(static_cast<uint8_t>(V));
  B.push_back(static_cast<uint8_t>(V >> 8));
}
void Tag(std::vector<uint8_t>& B, const char* T) {
  for (int i = 0; i < 4; ++i) B.push_back(static_cast<uint8_t>(T[i]));
}

// A chunk (tag, size, body, padding to an even size).
void Chunk(std::vector<uint8_t>& B, const char* T, const std::vector<uint8_t>& Body) {
  Tag(B, T);
  // The size leaves out the tag, this field and the padding byte.
  Put32(B, static_cast<uint32_t>(Body.size()));
  B.insert(B.end(), Body.begin(), Body.end());
  if (Body.size() & 1) B.push_back(0);
}
// Puts the kind in front of the body, so that the LIST chunk made from it counts those four bytes
// in its size.
std::vector<uint8_t> List(const char* Kind, const std::vector<uint8_t>& Body) {
  std::vector<uint8_t> l;
  Tag(l, Kind);
  l.insert(l.end(), Body.begin(), Body.end());
  return l;
}

}  // namespace

std::vector<uint8_t> FindFolderClip() {
  std::vector<std::vector<uint8_t>> frames;
  for (int i = 0; i < Frames; ++i) {
    TFrame f;
    std::memset(f.Px, 0, sizeof(f.Px));
    DrawFolder(f);
    // Sixteen steps of 22.5 degrees; the step after the last would equal frame 0, so the clip
    // repeats without a jump.
    double a = 2 * M_PI * i / Frames;
    // The centre keeps within 38 to 62 across and 16 to 32 down, so the glass and its handle,
    // reaching about 16 further, stay on the canvas.
    DrawGlass(f, 50 + 12 * std::cos(a), 24 + 8 * std::sin(a));
    frames.push_back(Rle8(f));
  }
  const uint32_t colors = sizeof(Palette) / sizeof(Palette[0]);
  uint32_t largest = 0;
  for (auto& f : frames) largest = std::max<uint32_t>(largest, static_cast<uint32_t>(f.size()));

  std::vector<uint8_t> avih;
  Put32(avih, MicroSecPerFrame);
  // The 10 is the number of frames a second and must change together with MicroSecPerFrame.
  Put32(avih, largest * 10);  // bytes per second at the most
  Put32(avih, 0);
  Put32(avih, 0x10);  // has an index
  Put32(avih, Frames);
  Put32(avih, 0);
  Put32(avih, 1);  // one stream
  Put32(avih, largest);
  Put32(avih, W);
  Put32(avih, H);
  for (int i = 0; i < 4; ++i) Put32(avih, 0);

  std::vector<uint8_t> strh;
  Tag(strh, "vids");
  Tag(strh, "RLE ");
  Put32(strh, 0);
  Put16(strh, 0);
  Put16(strh, 0);
  Put32(strh, 0);
  Put32(strh, 1);                           // scale
  Put32(strh, 1000000 / MicroSecPerFrame);  // rate: frames a second
  Put32(strh, 0);
  Put32(strh, Frames);
  Put32(strh, largest);
  Put32(strh, 0xFFFFFFFFu);
  Put32(strh, 0);
  Put16(strh, 0);
  Put16(strh, 0);
  Put16(strh, W);
  Put16(strh, H);

  std::vector<uint8_t> strf;
  Put32(strf, 40);
  Put32(strf, W);
  // A positive height means rows from the bottom up, the order in which Rle8 writes them.
  Put32(strf, H);
  Put16(strf, 1);
  Put16(strf, 8);
  Put32(strf, 1);  // run-length coded, 8 bits
  Put32(strf, 0);
  Put32(strf, 0);
  Put32(strf, 0);
  Put32(strf, colors);
  Put32(strf, colors);
  for (auto& c : Palette) {
    // The palette in the file is blue, green, red and a zero byte, the reverse of the table.
    strf.push_back(c[2]);
    strf.push_back(c[1]);
    strf.push_back(c[0]);
    strf.push_back(0);
  }

  std::vector<uint8_t> strl, hdrl, movi, idx;
  Chunk(strl, "strh", strh);
  Chunk(strl, "strf", strf);
  Chunk(hdrl, "avih", avih);
  Chunk(hdrl, "LIST", List("strl", strl));
  uint32_t offset = 4;  // from the start of "movi"
  for (auto& f : frames) {
    Tag(idx, "00dc");
    Put32(idx, 0x10);  // a key frame
    // Must be written before offset moves on, as it points at this frame's own chunk.
    Put32(idx, offset);
    Put32(idx, static_cast<uint32_t>(f.size()));
    Chunk(movi, "00dc", f);
    // Tag and size take 8 bytes, then the padded body: a first frame of 101 bytes puts the next
    // chunk at 4 + 8 + 102 = 114.
    offset += 8 + static_cast<uint32_t>(f.size() + (f.size() & 1));
  }
  std::vector<uint8_t> body;
  Tag(body, "AVI ");
  Chunk(body, "LIST", List("hdrl", hdrl));
  Chunk(body, "LIST", List("movi", movi));
  Chunk(body, "idx1", idx);
  std::vector<uint8_t> file;
  Tag(file, "RIFF");
  // Counts the "AVI " tag, which is part of body, but not the eight bytes of "RIFF" and the size
  // itself.
  Put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}
