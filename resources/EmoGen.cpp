// The emoticon set: faces of our own drawing, each an animated GIF of a few
// frames (blinks, mouths, bounces and marks), and the list "emoticons.xml"
// that names them with their shortcuts and hints, written in the system
// code page.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/rtl/StrUtils.h"
#include "resources/GifWriter.h"

namespace fs = std::filesystem;

namespace {

// Positions in Draw, Eyes and MouthOf are plain numbers laid out for 20 by 20 pixels, so a new
// size here would not move or scale the faces.
constexpr int kSize = 20;

// Palette indexes.
enum : uint8_t { Clear, Line, Face, Eye, Mouth, Shine, Mark, Cheek, kColours };

// Shortcut and Hint end up in the XML list, the two colours in the palette of the picture, and the
// three selectors steer Eyes, MouthOf and the frame loop in Draw.
struct TEmoticon {
  const char* Shortcut;
  const char16_t* Hint;
  uint32_t FaceColour;
  int Eyes;    // 0 dots, 1 wide, 2 wink, 3 closed arcs, 4 crosses, 5 hearts
  int Mouth;   // 0 smile, 1 frown, 2 open, 3 flat, 4 tongue, 5 grin, 6 small o, 7 wavy
  int Motion;  // 0 blink, 1 bounce, 2 mouth moves, 3 mark pulses, 4 shake, 5 colour flash
  uint32_t MarkColour;
};

// The position of a row gives its file number: the first becomes 001.gif. A row put in the middle
// renumbers the files after it and changes the dots Draw sets from the row index, so new rows
// belong at the end.
const TEmoticon kSet[] = {
    {":)", u"微笑", 0xFFD23C, 0, 0, 0, 0xFF6060},    {":(", u"难过", 0xF0C850, 0, 1, 0, 0x4080FF},
    {":D", u"大笑", 0xFFD23C, 3, 5, 2, 0xFF6060},    {";)", u"眨眼", 0xFFD23C, 2, 0, 0, 0xFF6060},
    {":P", u"吐舌", 0xFFC83C, 0, 4, 2, 0xFF5080},    {":O", u"惊讶", 0xFFDC50, 1, 2, 1, 0xFF6060},
    {":|", u"无语", 0xE6D26E, 0, 3, 0, 0x808080},    {":S", u"困惑", 0xF0D25A, 0, 7, 4, 0x8060C0},
    {":$", u"害羞", 0xFFC8A0, 3, 6, 5, 0xFF7070},    {":@", u"生气", 0xFF7850, 4, 1, 4, 0xC00000},
    {"(h)", u"酷", 0xFFD23C, 1, 0, 1, 0x202020},     {"(a)", u"天使", 0xFFF08C, 3, 0, 3, 0xFFE000},
    {"(l)", u"爱心", 0xFF5A78, 5, 0, 3, 0xFF0040},   {"(u)", u"心碎", 0xC85A78, 0, 1, 3, 0x800020},
    {"(y)", u"好", 0xFFD23C, 3, 5, 1, 0x30A030},     {"(n)", u"不好", 0xE6B450, 0, 1, 4, 0xC03030},
    {"(k)", u"亲亲", 0xFFC8A0, 3, 6, 3, 0xFF4080},   {"(f)", u"花", 0xFFB4DC, 3, 0, 3, 0xFF60A0},
    {"(w)", u"枯萎", 0xB4A078, 3, 1, 1, 0x806040},   {"(p)", u"照相", 0xA0C8FF, 1, 2, 5, 0xFFFFFF},
    {"(~)", u"电影", 0x8CB4FF, 0, 3, 3, 0x303030},   {"(@)", u"猫", 0xFFB450, 0, 7, 0, 0xFF8000},
    {"(&)", u"狗", 0xC89664, 0, 4, 1, 0x804000},     {"(t)", u"电话", 0xB4DCB4, 1, 6, 4, 0x208020},
    {"(i)", u"灯泡", 0xFFFF8C, 1, 0, 5, 0xFFFF00},   {"(8)", u"音乐", 0xDCB4FF, 3, 6, 1, 0x8000C0},
    {"(s)", u"月亮", 0xFFF0B4, 3, 3, 3, 0x4040A0},   {"(*)", u"星星", 0xFFE650, 1, 5, 5, 0xFFC000},
    {"(e)", u"邮件", 0xDCDCDC, 0, 3, 1, 0x2060C0},   {"(o)", u"时钟", 0xF0F0F0, 1, 3, 4, 0x000000},
    {"(m)", u"聊天", 0xA0E6FF, 0, 2, 2, 0x0080C0},   {"(g)", u"礼物", 0xFF8CA0, 3, 5, 3, 0xC00040},
    {"(^)", u"蛋糕", 0xFFDCB4, 3, 0, 3, 0xFF4040},   {"(b)", u"啤酒", 0xFFC850, 2, 5, 1, 0xC08000},
    {"(d)", u"饮料", 0xFFA0A0, 0, 6, 2, 0xFF0000},   {"(c)", u"咖啡", 0xC8A078, 3, 3, 5, 0x603000},
    {"(x)", u"闭嘴", 0xF0D25A, 4, 3, 4, 0x404040},   {"(z)", u"睡觉", 0xDCD2A0, 3, 6, 1, 0x4060FF},
    {"(r)", u"彩虹", 0xFFD23C, 1, 0, 5, 0x00C0C0},   {"(um)", u"雨伞", 0xB4B4FF, 0, 3, 1, 0x4040C0},
    {"(ip)", u"岛屿", 0x8CDCA0, 2, 0, 1, 0x00A060},  {"(co)", u"电脑", 0xC8C8DC, 1, 3, 5, 0x303080},
    {"(mp)", u"手机", 0xB4C8DC, 0, 6, 5, 0x206080},  {"(st)", u"下雨", 0x96B4DC, 0, 1, 1, 0x2040A0},
    {"(pi)", u"比萨", 0xFFB464, 3, 4, 2, 0xC04000},  {"(au)", u"汽车", 0xFF6464, 1, 2, 4, 0x800000},
    {"(so)", u"足球", 0xF0F0F0, 1, 5, 1, 0x000000},  {"(li)", u"闪电", 0xFFF064, 4, 2, 5, 0xFFC000},
    {"(ap)", u"飞机", 0xC8E6FF, 1, 0, 4, 0x0060C0},  {"(yn)", u"握手", 0xFFD2A0, 3, 5, 1, 0xC08040},
    {"/wx", u"偷笑", 0xFFD23C, 2, 5, 2, 0xFF6060},   {"/dk", u"大哭", 0xF0C850, 3, 2, 2, 0x2080FF},
    {"/fd", u"奋斗", 0xFFB43C, 4, 3, 1, 0xC04000},   {"/yw", u"疑问", 0xF0DC78, 1, 6, 4, 0x4040C0},
};
static_assert(sizeof(kSet) / sizeof(kSet[0]) >= 51);

// One frame as palette indexes, row by row from the top, clear at the start. The shapes write
// through Set, which drops points outside the square, so a shape may hang over the edge.
struct TCanvas {
  std::vector<uint8_t> P = std::vector<uint8_t>(kSize * kSize, Clear);
  void Set(int X, int Y, uint8_t C) {
    if (X >= 0 && Y >= 0 && X < kSize && Y < kSize) P[static_cast<size_t>(Y) * kSize + X] = C;
  }
  // A pixel is filled whole when its centre lies within R. Cx = 10 is the line between pixels 9
  // and 10, the true middle of the 20.
  void Disc(double Cx, double Cy, double R, uint8_t C) {
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x)
        if (std::hypot(x + 0.5 - Cx, y + 0.5 - Cy) <= R) Set(x, y, C);
  }
  void Ring(double Cx, double Cy, double R, uint8_t C) {
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        double d = std::hypot(x + 0.5 - Cx, y + 0.5 - Cy);
        // The band is a little over one pixel wide and lies inside R.
        if (d <= R && d > R - 1.2) Set(x, y, C);
      }
  }
  // A curve y = Cy + Depth * (1 - ((x - Cx) / Half)^2) over [Cx - Half, Cx + Half].
  void Arc(double Cx, double Cy, double Half, double Depth, uint8_t C, int Thick = 1) {
    // As y grows downwards, a positive Depth hangs the middle below the ends (a smile) and a
    // negative one lifts it. Arc(10, 12, 4, 2) is at row 12 for x = 6 and at row 14 for x = 9.
    for (int x = static_cast<int>(Cx - Half); x <= static_cast<int>(Cx + Half); ++x) {
      double t = (x + 0.5 - Cx) / Half;
      int y = static_cast<int>(std::lround(Cy + Depth * (1 - t * t)));
      for (int k = 0; k < Thick; ++k) Set(x, y + k, C);
    }
  }
  void Line(int X0, int Y0, int X1, int Y1, uint8_t C) {
    // Stepping along the longer axis leaves no gaps; n is 0 for a single point, where the division
    // has to be skipped.
    int n = std::max(std::abs(X1 - X0), std::abs(Y1 - Y0));
    for (int i = 0; i <= n; ++i)
      Set(X0 + (n ? (X1 - X0) * i / n : 0), Y0 + (n ? (Y1 - Y0) * i / n : 0), C);
  }
};

void Eyes(TCanvas& C, const TEmoticon& E, int Dy, bool Closed) {
  const int y = 7 + Dy;
  for (int side : {-1, 1}) {
    // The left eye goes one pixel further out: x is 6 and 13, so that with the half pixel added
    // below the centres 6.5 and 13.5 lie equally far from 10.
    int x = 10 + side * 3 - (side < 0 ? 1 : 0);
    int kind = Closed ? 3 : E.Eyes;
    if (kind == 2 && side > 0) kind = 3;  // the wink
    switch (kind) {
      case 0: C.Disc(x + 0.5, y + 0.5, 1.2, Eye); break;
      case 1:
        C.Disc(x + 0.5, y + 0.5, 2.0, Shine);
        C.Disc(x + 0.5, y + 1.0, 1.0, Eye);
        break;
      case 2:
      // The negative depth arches the lid upwards: for y = 7 its middle is at row 7 and its ends
      // at row 8.
      case 3: C.Arc(x + 0.5, y + 1, 1.8, -1.2, Eye); break;
      case 4:
        C.Line(x - 1, y - 1, x + 1, y + 1, Eye);
        C.Line(x - 1, y + 1, x + 1, y - 1, Eye);
        break;
      case 5:
        C.Disc(x, y, 0.9, Mark);
        C.Disc(x + 1, y, 0.9, Mark);
        C.Set(x, y + 1, Mark);
        C.Set(x + 1, y + 1, Mark);
        break;
    }
  }
}

// Kind is passed apart from the TEmoticon because Draw replaces it in some frames when the mouth
// moves. Dy follows the bounce of the head.
void MouthOf(TCanvas& C, int Kind, int Dy) {
  const double y = 13 + Dy;
  switch (Kind) {
    case 0: C.Arc(10, y - 1, 4, 2, Mouth); break;
    case 1: C.Arc(10, y + 1, 4, -2, Mouth); break;
    case 2: C.Disc(10, y + 0.5, 2.2, Mouth); break;
    case 3: C.Line(7, static_cast<int>(y), 13, static_cast<int>(y), Mouth); break;
    case 4:
      C.Arc(10, y - 1, 4, 2, Mouth);
      C.Disc(11, y + 1.8, 1.3, Cheek);
      break;
    case 5:
      // The white line lies between the corners of the grin, just above the lowest part of the
      // curve.
      C.Arc(10, y - 2, 5, 3, Mouth, 2);
      C.Line(7, static_cast<int>(y) - 1, 13, static_cast<int>(y) - 1, Shine);
      break;
    case 6: C.Ring(10, y + 0.5, 1.6, Mouth); break;
    case 7:
      // Pixels go in pairs: 6 and 7 sit one row lower, 8 and 9 do not, 10 and 11 do again.
      for (int x = 6; x <= 14; ++x) C.Set(x, static_cast<int>(y) + ((x / 2) % 2), Mouth);
      break;
  }
}

// Later shapes paint over earlier ones, so the order runs from outline to face to features. E must
// refer to an element of kSet itself, not to a copy, because its index is taken from its address.
TGifImage Draw(const TEmoticon& E) {
  TGifImage g;
  g.Width = g.Height = kSize;
  g.Transparent = Clear;
  // The order must match the palette enum: entry 2 is Face, entry 6 is Mark. The first colour is
  // not seen, as its index is declared transparent.
  g.Palette = {0xFF00FF, 0x503C14, E.FaceColour, 0x282828, 0xB42828, 0xFFFFFF, E.MarkColour, 0xFF9696};
  const int frames = E.Motion == 0 ? 4 : E.Motion == 5 ? 2 : 3;
  for (int f = 0; f < frames; ++f) {
    TCanvas c;
    // Frame 0 is at rest, frame 1 one pixel up and frame 2 one pixel down; the shake below does
    // the same sideways.
    int dy = E.Motion == 1 ? (f == 1 ? -1 : f == 2 ? 1 : 0) : 0;
    int dx = E.Motion == 4 ? (f == 1 ? -1 : f == 2 ? 1 : 0) : 0;
    c.Disc(10 + dx, 10 + dy, 9.2, Line);
    // The smaller disc over the larger one leaves an outline one pixel wide.
    c.Disc(10 + dx, 10 + dy, 8.2, (E.Motion == 5 && f == 1) ? Mark : Face);
    c.Disc(7 + dx, 5.5 + dy, 1.3, Shine);
    Eyes(c, E, dy, E.Motion == 0 && f == 3);
    int mouth = E.Mouth;
    if (E.Motion == 2 && f == 1) mouth = 2;
    if (E.Motion == 2 && f == 2) mouth = 3;
    MouthOf(c, mouth, dy);
    // The mark grows through the radii 1, 2 and 3 and then starts again.
    if (E.Motion == 3) c.Disc(16, 3, 1.0 + f, Mark);
    if (E.Eyes == 3 || E.Mouth == 6) {
      c.Set(4 + dx, 11 + dy, Cheek);
      c.Set(15 + dx, 11 + dy, Cheek);
    }
    // Shift every picture apart a little, so that no two are alike.
    for (int i = 0; i < static_cast<int>(&E - kSet) % 5; ++i) c.Set(9 + i, 18, Line);
    // A blinking face holds three open frames of 60 hundredths and one closed frame of 20, so it
    // blinks once in two seconds. The other motions run at 20 a frame.
    g.Frames.push_back(TGifFrame{c.P, E.Motion == 0 && f < 3 ? 60 : 20});
  }
  return g;
}

// The shortcut "(&)" would break the XML unescaped. Apostrophes may stay, as main puts the
// attributes in double quotes.
std::string Escape(const std::string& S) {
  std::string r;
  for (char c : S) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      default: r += c;
    }
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: emogen <output folder>\n");
    return 2;
  }
  fs::path dir = argv[1];
  // With an error code the call does not throw; a folder that could not be made shows up when the
  // first picture fails to open.
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string xml = "<emoticons>\r\n";
  int id = 0;
  for (const TEmoticon& e : kSet) {
    ++id;
    char name[32];
    std::snprintf(name, sizeof name, "%03d.gif", id);
    std::string err;
    // A failure ends the run before the list is written, so a new list names only pictures that
    // were written.
    if (!WriteGif((dir / name).string(), Draw(e), err)) {
      std::fprintf(stderr, "emogen: %s\n", err.c_str());
      return 1;
    }
    xml += "  <item id=\"" + std::to_string(id) + "\" shortcut=\"" + Escape(e.Shortcut) + "\" hint=\"" +
           Escape(WideToAnsi(e.Hint)) + "\" filename=\"" + name + "\"/>\r\n";
  }
  xml += "</emoticons>\r\n";
  // Binary mode keeps the "\r\n" line ends as they are built above.
  std::ofstream out(dir / "emoticons.xml", std::ios::binary | std::ios::trunc);
  out << xml;
  if (!out) {
    std::fprintf(stderr, "emogen: cannot write %s\n", (dir / "emoticons.xml").string().c_str());
    return 1;
  }
  return 0;
}
