// Writes the default skin: description files in the system code page (GBK)
// and their pictures as 24-bit bitmaps, all drawn here.  One light look with
// a blue accent; fuchsia marks transparent pixels.
//
//   skingen <output folder>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/StrUtils.h"

namespace fs = std::filesystem;

namespace {

struct RGB {
  uint8_t R, G, B;
};

// The palette.
const RGB Key{255, 0, 255};
const RGB White{255, 255, 255};
const RGB Accent{43, 124, 211};
const RGB AccentDark{28, 92, 168};
const RGB AccentLight{120, 172, 230};
const RGB Hover{229, 241, 251};
const RGB Pressed{204, 228, 247};
const RGB Border{173, 180, 191};
const RGB BorderHot{86, 157, 229};
const RGB FaceTop{255, 255, 255};
const RGB FaceBottom{236, 239, 243};
const RGB DisabledFace{244, 244, 244};
const RGB DisabledBorder{212, 212, 212};
const RGB Text{34, 34, 34};
const RGB DisabledText{160, 160, 160};
const RGB WindowBack{246, 248, 251};
const RGB Track{238, 240, 243};
const RGB ThumbFace{205, 210, 218};
const RGB ThumbHot{170, 178, 190};
const RGB ThumbDown{140, 150, 165};
const RGB Glyph{96, 104, 116};
const RGB CaptionInactive{142, 160, 184};

RGB Mix(RGB a, RGB b, int Num, int Den) {
  auto m = [&](int x, int y) { return static_cast<uint8_t>(x + (y - x) * Num / Den); };
  return {m(a.R, b.R), m(a.G, b.G), m(a.B, b.B)};
}

class Canvas {
public:
  Canvas(int W, int H) : Width(W), Height(H), Px(static_cast<size_t>(W * H), Key) {}
  void Set(int x, int y, RGB c) {
    if (x >= 0 && y >= 0 && x < Width && y < Height) Px[static_cast<size_t>(y * Width + x)] = c;
  }
  RGB Get(int x, int y) const { return Px[static_cast<size_t>(y * Width + x)]; }
  void Fill(int x, int y, int w, int h, RGB c) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) Set(i, j, c);
  }
  void Gradient(int x, int y, int w, int h, RGB top, RGB bottom) {
    for (int j = 0; j < h; ++j) Fill(x, y + j, w, 1, Mix(top, bottom, j, h > 1 ? h - 1 : 1));
  }
  void Frame(int x, int y, int w, int h, RGB c) {
    Fill(x, y, w, 1, c);
    Fill(x, y + h - 1, w, 1, c);
    Fill(x, y, 1, h, c);
    Fill(x + w - 1, y, 1, h, c);
  }
  // A frame with its four corner pixels left transparent.
  void RoundFrame(int x, int y, int w, int h, RGB c) {
    Frame(x, y, w, h, c);
    Set(x, y, Key), Set(x + w - 1, y, Key), Set(x, y + h - 1, Key), Set(x + w - 1, y + h - 1, Key);
  }
  // A filled, outlined box (gradient face) with cut corners.
  void Box(int x, int y, int w, int h, RGB top, RGB bottom, RGB border) {
    Gradient(x, y, w, h, top, bottom);
    RoundFrame(x, y, w, h, border);
  }
  // Triangle arrow centred in a cell; Dir 0 left, 1 right, 2 up, 3 down.
  void Arrow(int x, int y, int w, int h, int Dir, RGB c) {
    const int n = 4;  // rows of the triangle
    const int cx = x + w / 2, cy = y + h / 2;
    for (int k = 0; k < n; ++k)
      for (int t = -k; t <= k; ++t) {
        switch (Dir) {
          case 0: Set(cx - n / 2 + k, cy + t, c); break;
          case 1: Set(cx + n / 2 - k, cy + t, c); break;
          case 2: Set(cx + t, cy - n / 2 + k, c); break;
          default: Set(cx + t, cy + n / 2 - k, c); break;
        }
      }
  }
  void Cross(int x, int y, int s, RGB c) {
    for (int i = 0; i < s; ++i) {
      Set(x + i, y + i, c), Set(x + i + 1, y + i, c);
      Set(x + s - 1 - i, y + i, c), Set(x + s - i, y + i, c);
    }
  }
  void Check(int x, int y, RGB c) {
    const int pts[][2] = {{0, 3}, {1, 4}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {6, 1}};
    for (auto& p : pts) Set(x + p[0], y + p[1], c), Set(x + p[0], y + p[1] + 1, c);
  }
  void Disc(int x, int y, int d, RGB fill, RGB edge) {
    const double r = d / 2.0;
    for (int j = 0; j < d; ++j)
      for (int i = 0; i < d; ++i) {
        double dx = i + 0.5 - r, dy = j + 0.5 - r, q = dx * dx + dy * dy;
        if (q <= (r - 1) * (r - 1)) Set(x + i, y + j, fill);
        else if (q <= r * r) Set(x + i, y + j, edge);
      }
  }

  bool SaveBmp(const fs::path& File) const {
    const int stride = (Width * 3 + 3) & ~3;
    const uint32_t size = 54 + static_cast<uint32_t>(stride * Height);
    std::vector<uint8_t> b(size, 0);
    auto put32 = [&](size_t o, uint32_t v) {
      for (int i = 0; i < 4; ++i) b[o + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(Width));
    put32(22, static_cast<uint32_t>(Height));
    b[26] = 1, b[28] = 24;
    put32(34, static_cast<uint32_t>(stride * Height));
    put32(38, 3780), put32(42, 3780);  // 96 dpi
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        RGB c = Get(x, y);
        uint8_t* p = &b[54 + static_cast<size_t>((Height - 1 - y) * stride + x * 3)];
        p[0] = c.B, p[1] = c.G, p[2] = c.R;
      }
    std::ofstream f(File, std::ios::binary);
    f.write(reinterpret_cast<const char*>(b.data()), size);
    return static_cast<bool>(f);
  }

  int Width, Height;

private:
  std::vector<RGB> Px;
};

std::string Hex(RGB c) {
  char s[16];
  std::snprintf(s, sizeof s, "$00%02X%02X%02X", c.B, c.G, c.R);
  return s;
}

// Description text, built as UTF-8 and written in GBK.
struct Xml {
  std::string S;
  Xml& operator<<(const std::string& t) {
    S += t;
    return *this;
  }
};

std::string StateAt(int L, int T, int W, int H, const std::string& Inner = "") {
  std::string s = "<State Left=\"" + std::to_string(L) + "\" Top=\"" + std::to_string(T) + "\" Width=\"" +
                  std::to_string(W) + "\" Height=\"" + std::to_string(H) + "\"";
  return Inner.empty() ? s + "/>" : s + ">" + Inner + "</State>";
}

std::string Margins(int L, int T, int R, int B, const char* Scale = nullptr, const char* Tag = "Margins") {
  std::string s = std::string("<") + Tag + " Left=\"" + std::to_string(L) + "\" Top=\"" + std::to_string(T) + "\" Right=\"" +
                  std::to_string(R) + "\" Bottom=\"" + std::to_string(B) + "\"";
  if (Scale) s += std::string(" Scale=\"") + Scale + "\"";
  return s + "/>";
}

// Source margins in graphic pixels and the same margins on the screen,
// scaled by the resolution.
std::string NineGrid(int L, int T, int R, int B) { return Margins(L, T, R, B, "False") + Margins(L, T, R, B, "True"); }

std::string Font(const std::string& Name, int Size, RGB Color, const std::string& Style = "") {
  std::string s = "<Font Name=\"" + Name + "\" Size=\"" + std::to_string(Size) + "\" Color=\"" + Hex(Color) + "\" Charset=\"134\"";
  if (!Style.empty()) s += " Style=\"" + Style + "\"";
  return s + "/>";
}

const char* const UIFont = "微软雅黑";

// Four looks of a framed face in a strip: normal, hot, down, disabled.
void FaceStrip(Canvas& c, int X, int Y, int W, int H) {
  c.Box(X, Y, W, H, FaceTop, FaceBottom, Border);
  c.Box(X + W, Y, W, H, Hover, Mix(Hover, Pressed, 1, 2), BorderHot);
  c.Box(X + 2 * W, Y, W, H, Pressed, Mix(Pressed, AccentLight, 1, 3), Accent);
  c.Box(X + 3 * W, Y, W, H, DisabledFace, DisabledFace, DisabledBorder);
}

std::string FourStates(int X, int Y, int W, int H, const std::string& Grid, const RGB* TextColors = nullptr) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    std::string inner = Grid;
    if (TextColors) inner += "<Color>" + Hex(TextColors[i]) + "</Color>";
    s += StateAt(X + i * W, Y, W, H, inner);
  }
  return s;
}

const RGB TextColors[4] = {Text, Text, Text, DisabledText};

class Generator {
public:
  explicit Generator(fs::path Out) : Dir(std::move(Out)) {}

  bool Picture(const std::string& Name, const Canvas& C) {
    bool ok = C.SaveBmp(Dir / Name);
    if (!ok) std::fprintf(stderr, "skingen: cannot write %s\n", (Dir / Name).string().c_str());
    return ok;
  }

  bool Description(const std::string& File, const std::string& Utf8) {
    AnsiString gbk = WideToAnsi(Utf8ToWide(Utf8));
    std::ofstream f(Dir / (File + ".xml"), std::ios::binary);
    f.write(gbk.data(), static_cast<std::streamsize>(gbk.size()));
    if (!f) std::fprintf(stderr, "skingen: cannot write %s.xml\n", File.c_str());
    return static_cast<bool>(f);
  }

  // ---- the window frame -------------------------------------------------
  std::string SkinForm() {
    // Window image: 160 x 90 per state, inactive (0) then active (1).
    const int W = 160, H = 90, Cap = 30, Edge = 4;
    Canvas c(2 * W, H);
    for (int s = 0; s < 2; ++s) {
      const int x = s * W;
      const RGB cap = s ? Accent : CaptionInactive;
      c.Fill(x, 0, W, H, WindowBack);
      c.Gradient(x, 0, W, Cap, Mix(cap, White, 1, 6), cap);
      c.Fill(x + Edge - 1, Cap, W - 2 * Edge + 2, 1, s ? AccentDark : Border);
      c.Fill(x, Cap, Edge, H - Cap, s ? Mix(cap, WindowBack, 2, 3) : Mix(cap, WindowBack, 3, 4));
      c.Fill(x + W - Edge, Cap, Edge, H - Cap, s ? Mix(cap, WindowBack, 2, 3) : Mix(cap, WindowBack, 3, 4));
      c.Fill(x, H - Edge, W, Edge, s ? Mix(cap, WindowBack, 2, 3) : Mix(cap, WindowBack, 3, 4));
      c.Frame(x, 0, W, H, s ? AccentDark : Mix(cap, Text, 1, 3));
    }
    Picture("SkinForm.bmp", c);

    // Caption buttons: 28 x 22, normal, hot, down; icon 16 x 16.
    const int BW = 28, BH = 22;
    Canvas b(3 * BW, 5 * BH);
    for (int kind = 0; kind < 4; ++kind)  // restore, minimize, maximize, close
      for (int s = 0; s < 3; ++s) {
        const int x = s * BW, y = kind * BH;
        if (s == 1) b.Fill(x, y, BW, BH, kind == 3 ? RGB{232, 17, 35} : Mix(Accent, White, 1, 4));
        if (s == 2) b.Fill(x, y, BW, BH, kind == 3 ? RGB{160, 12, 25} : AccentDark);
        const RGB g = White;
        const int gx = x + BW / 2 - 5, gy = y + BH / 2 - 5;
        switch (kind) {
          case 0: b.Frame(gx + 2, gy, 8, 8, g), b.Fill(gx, gy + 2, 8, 8, s ? (s == 1 ? Mix(Accent, White, 1, 4) : AccentDark) : Key), b.Frame(gx, gy + 2, 8, 8, g); break;
          case 1: b.Fill(gx, gy + 8, 10, 2, g); break;
          case 2: b.Frame(gx, gy, 10, 10, g), b.Fill(gx, gy, 10, 2, g); break;
          default: b.Cross(gx, gy, 9, g); break;
        }
      }
    // System-menu icon: a small blue photo frame.
    b.Fill(0, 4 * BH, 16, 16, White);
    b.Frame(0, 4 * BH, 16, 16, AccentDark);
    b.Fill(2, 4 * BH + 2, 12, 12, Accent);
    b.Fill(4, 4 * BH + 9, 8, 3, RGB{118, 196, 120});
    b.Disc(9, 4 * BH + 3, 4, RGB{255, 214, 90}, RGB{255, 214, 90});
    Picture("CaptionButtons.bmp", b);

    auto button = [&](int Id, int Kind, int X, const char* Name) {
      std::string s = "<Part id=\"" + std::to_string(Id) + "\" Name=\"" + Name +
                      "\" TransparentColor=\"clFuchsia\" RelPos=\"1\" X=\"" + std::to_string(X) +
                      "\" Y=\"1\" Width=\"" + std::to_string(BW) + "\" Height=\"" + std::to_string(BH) + "\">";
      s += "<Graphic name=\"CaptionButtons.bmp\"/>";
      for (int st = 0; st < 3; ++st) s += StateAt(st * BW, Kind * BH, BW, BH);
      return s + "</Part>";
    };
    std::string x = "<Item name=\"SkinForm\"><graphic name=\"SkinForm.bmp\"/>";
    x += "<Part id=\"0\" TransparentColor=\"clFuchsia\" KeepingSize=\"Client\">" + Margins(Edge, Cap, Edge, Edge) +
         "<Shape type=\"RoundRect\" width=\"8\" height=\"8\"/>" + Margins(0, 0, 0, 0, nullptr, "Padding") +
         "<Color>" + Hex(WindowBack) + "</Color>";
    for (int s = 0; s < 2; ++s) x += StateAt(s * W, 0, W, H, NineGrid(Edge + 2, Cap + 1, Edge + 2, Edge + 2));
    x += "</Part>";
    x += "<Part id=\"1\" Name=\"Caption\" RelPos=\"5\" X=\"30\" Y=\"0\" X2=\"8\" Height=\"" + std::to_string(Cap) + "\">" +
         Font(UIFont, 9, White) + "<State type=\"box\"><Brush Style=\"clear\"/><Alignment>0</Alignment>" +
         Font(UIFont, 9, Mix(White, CaptionInactive, 1, 4)) + "</State>" +
         "<State type=\"box\"><Brush Style=\"clear\"/><Alignment>0</Alignment>" + Font(UIFont, 9, White, "bold") +
         "</State></Part>";
    x += "<Part id=\"2\" Name=\"SysMenu\" TransparentColor=\"clFuchsia\" RelPos=\"0\" X=\"8\" Y=\"7\" Width=\"16\" "
         "Height=\"16\"><Graphic name=\"CaptionButtons.bmp\"/>" +
         StateAt(0, 4 * BH, 16, 16) + "</Part>";
    x += button(3, 0, 1 + BW, "Restore");
    x += button(4, 1, 1 + 2 * BW, "Minimize");
    x += button(5, 2, 1 + BW, "Maximize");
    x += button(6, 3, 1, "Close");
    return x + "</Item>";
  }

  // ---- scroll bars and the size grip --------------------------------------
  std::string ScrollBar() {
    const int S = 17, G = 9;
    // Row 0: arrow buttons (4 states); row 1: thumbs horizontal, vertical
    // (4 states each); row 2: tracks; row 3: glyphs 9 x 9 (four arrows x 4
    // states, then grips).
    Canvas c(8 * S, 4 * S);
    const RGB faces[4] = {Track, Hover, Pressed, Track};
    for (int s = 0; s < 4; ++s) {
      c.Fill(s * S, 0, S, S, faces[s]);
      if (s == 1 || s == 2) c.RoundFrame(s * S, 0, S, S, s == 1 ? BorderHot : Accent);
    }
    const RGB thumbs[4] = {ThumbFace, ThumbHot, ThumbDown, DisabledFace};
    for (int s = 0; s < 4; ++s) {
      c.Fill(s * S, S, S, S, Track);
      c.Fill(s * S + 1, S + 4, S - 2, S - 8, thumbs[s]);  // horizontal
      c.Fill((4 + s) * S, S, S, S, Track);
      c.Fill((4 + s) * S + 4, S + 1, S - 8, S - 2, thumbs[s]);  // vertical
    }
    c.Fill(0, 2 * S, S, S, Track);
    c.Fill(S, 2 * S, S, S, Track);
    const RGB glyphs[4] = {Glyph, Accent, AccentDark, DisabledText};
    for (int dir = 0; dir < 4; ++dir)
      for (int s = 0; s < 4; ++s) {
        c.Fill((dir * 4 + s) * G, 3 * S, G, G, Key);
        c.Arrow((dir * 4 + s) * G, 3 * S, G, G, dir, glyphs[s]);
      }
    // Grips: three ridges, horizontal thumb then vertical.
    c.Fill(0, 3 * S + G, 2 * G, G, Key);
    for (int k = 0; k < 3; ++k) {
      c.Fill(2 + k * 2, 3 * S + G + 2, 1, 5, White);
      c.Fill(G + 2, 3 * S + G + 2 + k * 2, 5, 1, White);
    }
    Picture("ScrollBar.bmp", c);

    auto four = [&](int X, int Y, int W, int H, const std::string& Grid = "") {
      std::string s;
      for (int i = 0; i < 4; ++i) s += StateAt(X + i * W, Y, W, H, Grid);
      return s;
    };
    auto part = [&](int Id, const char* Name, const std::string& States, bool Masked = false) {
      return std::string("<Part id=\"") + std::to_string(Id) + "\" Name=\"" + Name + "\"" +
             (Masked ? " TransparentColor=\"clFuchsia\"" : "") + ">" + States + "</Part>";
    };
    const std::string grid = NineGrid(3, 3, 3, 3);
    std::string x = "<Item name=\"ScrollBar\" Size=\"17\"><graphic name=\"ScrollBar.bmp\"/>";
    x += part(0, "LeftButton", four(0, 0, S, S, grid));
    x += part(1, "HorzThumb", four(0, S, S, S, NineGrid(4, 4, 4, 4)));
    x += part(2, "RightButton", four(0, 0, S, S, grid));
    x += part(3, "HorzTrack", StateAt(0, 2 * S, S, S, grid));
    x += part(4, "LeftArrow", four(0 * 4 * G, 3 * S, G, G), true);
    x += part(5, "RightArrow", four(1 * 4 * G, 3 * S, G, G), true);
    x += part(6, "HorzGrip", StateAt(0, 3 * S + G, G, G), true);
    x += part(7, "UpButton", four(0, 0, S, S, grid));
    x += part(8, "VertThumb", four(4 * S, S, S, S, NineGrid(4, 4, 4, 4)));
    x += part(9, "DownButton", four(0, 0, S, S, grid));
    x += part(10, "VertTrack", StateAt(S, 2 * S, S, S, grid));
    x += part(11, "UpArrow", four(2 * 4 * G, 3 * S, G, G), true);
    x += part(12, "DownArrow", four(3 * 4 * G, 3 * S, G, G), true);
    x += part(13, "VertGrip", StateAt(G, 3 * S + G, G, G), true);
    x += "</Item>";

    Canvas g(2 * S + 12, S);
    g.Fill(0, 0, S, S, Track);
    g.Fill(S, 0, S, S, Hover);
    g.Fill(2 * S, 0, 12, 12, Key);
    // Dots of the grip along the diagonal.
    for (int row = 0; row < 3; ++row)
      for (int col = 2 - row; col < 3; ++col) {
        g.Fill(2 * S + 1 + col * 4, 1 + row * 4, 2, 2, Glyph);
        g.Fill(2 * S + 2 + col * 4, 2 + row * 4, 1, 1, White);
      }
    Picture("SizeGrid.bmp", g);
    x += "<Item name=\"SizeGrid\"><graphic name=\"SizeGrid.bmp\"/>"
         "<Part id=\"0\" Name=\"Corner\">" +
         StateAt(0, 0, S, S) + StateAt(S, 0, S, S) +
         "</Part><Part id=\"1\" Name=\"Grip\" TransparentColor=\"clFuchsia\">" + StateAt(2 * S, 0, 12, 12) +
         "</Part></Item>";
    return x;
  }

  // ---- controls -----------------------------------------------------------
  std::string Controls() {
    std::string x;
    // Default: colours every control falls back to.
    x += std::string("<Item name=\"Default\" Color=\"") + Hex(WindowBack) + "\" BorderColor=\"" + Hex(Border) +
         "\" HotBorderColor=\"" + Hex(BorderHot) + "\" FontColor=\"" + Hex(Text) + "\" HotColor=\"" + Hex(Hover) +
         "\" SelectedColor=\"" + Hex(Accent) + "\" SelectedFontColor=\"" + Hex(White) + "\" DisabledFontColor=\"" +
         Hex(DisabledText) + "\" LinkColor=\"" + Hex(Accent) + "\">" + Font(UIFont, 9, Text) +
         "<Part id=\"0\" Name=\"Background\"><State type=\"box\"><Pen Color=\"" + Hex(Border) +
         "\"/><Brush Color=\"" + Hex(WindowBack) + "\"/><Color>" + Hex(WindowBack) + "</Color></State></Part></Item>";

    // Push buttons and speed buttons: 24 x 22 faces, nine-grid 4.
    {
      Canvas c(4 * 24, 22);
      FaceStrip(c, 0, 0, 24, 22);
      Picture("Button.bmp", c);
      const std::string grid = NineGrid(4, 4, 4, 4);
      x += "<Item name=\"Button\"><graphic name=\"Button.bmp\"/><Part id=\"0\" Name=\"Face\" "
           "TransparentColor=\"clFuchsia\">" +
           Font(UIFont, 9, Text) + FourStates(0, 0, 24, 22, grid, TextColors) + "</Part></Item>";
      x += "<Item name=\"SpeedButton\" FocusColor=\"" + Hex(Hover) + "\" BorderColor=\"" + Hex(Border) +
           "\" ControlColor=\"" + Hex(FaceBottom) + "\" BackColor=\"" + Hex(FaceTop) + "\"><graphic name=\"Button.bmp\"/><Part id=\"0\" Name=\"Face\" "
           "TransparentColor=\"clFuchsia\">" +
           FourStates(0, 0, 24, 22, grid, TextColors) + "</Part></Item>";
    }
    // Edit and memo frames; the edit's button and glyph; the combo box.
    {
      Canvas c(4 * 20, 20 + 20 + 9);
      const RGB frames[4] = {Border, BorderHot, Accent, DisabledBorder};
      for (int s = 0; s < 4; ++s) {
        c.Fill(s * 20, 0, 20, 20, s == 3 ? DisabledFace : White);
        c.Frame(s * 20, 0, 20, 20, frames[s]);
      }
      // Drop-down button faces 17 x 20: normal, hot, down.
      const RGB bf[3] = {White, Hover, Pressed};
      for (int s = 0; s < 3; ++s) {
        c.Fill(s * 17, 20, 17, 20, bf[s]);
        if (s) c.Frame(s * 17, 20, 17, 20, s == 1 ? BorderHot : Accent);
      }
      c.Fill(51, 20, 29, 20, Key);
      for (int s = 0; s < 4; ++s) {
        c.Fill(s * 9, 40, 9, 9, Key);
        c.Arrow(s * 9, 40, 9, 9, 3, s == 3 ? DisabledText : Glyph);
      }
      c.Fill(36, 40, 44, 9, Key);
      Picture("Edit.bmp", c);
      const std::string grid = NineGrid(2, 2, 2, 2);
      const std::string frame = FourStates(0, 0, 20, 20, grid);
      std::string btn;
      for (int s = 0; s < 3; ++s) btn += StateAt(s * 17, 20, 17, 20, NineGrid(2, 2, 2, 2));
      const std::string arrow = FourStates(0, 40, 9, 9, "");
      x += std::string("<Item name=\"Edit\" BorderColor=\"") + Hex(Border) + "\" HotBorderColor=\"" + Hex(BorderHot) +
           "\"><graphic name=\"Edit.bmp\"/>"
           "<Part id=\"0\" Name=\"Button\">" + btn + StateAt(0, 20, 17, 20, NineGrid(2, 2, 2, 2)) +
           "</Part><Part id=\"1\" Name=\"Glyph\" TransparentColor=\"clFuchsia\">" + arrow +
           "</Part><Part id=\"2\" Name=\"Frame\">" + frame + "</Part></Item>";
      x += std::string("<Item name=\"Memo\" BorderColor=\"") + Hex(Border) + "\" HotBorderColor=\"" + Hex(BorderHot) +
           "\"><graphic name=\"Edit.bmp\"/><Part id=\"0\" Name=\"Frame\">" + frame + "</Part></Item>";
      x += std::string("<Item name=\"ComboBox\" BorderColor=\"") + Hex(Border) + "\" HotBorderColor=\"" +
           Hex(BorderHot) + "\"><graphic name=\"Edit.bmp\"/>"
           "<Part id=\"0\" Name=\"Button\">" + btn +
           "</Part><Part id=\"1\" Name=\"Arrow\" TransparentColor=\"clFuchsia\">" + arrow +
           "</Part><Part id=\"2\" Name=\"Frame\">" + frame + "</Part></Item>";
    }
    // Check boxes and radio buttons: 13 x 13 glyphs, unchecked (part 0),
    // checked (part 1), mixed (part 2); each normal, hot, down, disabled.
    {
      const int G = 13;
      Canvas cb(4 * G, 3 * G), rb(4 * G, 2 * G);
      const RGB edges[4] = {Border, BorderHot, Accent, DisabledBorder};
      const RGB fills[4] = {White, Hover, Pressed, DisabledFace};
      for (int s = 0; s < 4; ++s)
        for (int k = 0; k < 3; ++k) {
          cb.Fill(s * G, k * G, G, G, fills[s]);
          cb.Frame(s * G, k * G, G, G, edges[s]);
          if (k == 1) cb.Check(s * G + 3, k * G + 2, s == 3 ? DisabledText : Accent);
          if (k == 2) cb.Fill(s * G + 3, k * G + 3, G - 6, G - 6, s == 3 ? DisabledText : Accent);
        }
      for (int s = 0; s < 4; ++s)
        for (int k = 0; k < 2; ++k) {
          rb.Disc(s * G, k * G, G, fills[s], edges[s]);
          if (k == 1) rb.Disc(s * G + 3, k * G + 3, G - 6, s == 3 ? DisabledText : Accent, s == 3 ? DisabledText : Accent);
        }
      Picture("CheckBox.bmp", cb);
      Picture("RadioButton.bmp", rb);
      auto glyphs = [&](int Row) { return FourStates(0, Row * G, G, G, "", TextColors); };
      x += "<Item name=\"CheckBox\"><graphic name=\"CheckBox.bmp\"/>" + Font(UIFont, 9, Text) +
           "<Part id=\"0\" Name=\"Unchecked\" TransparentColor=\"clFuchsia\">" + glyphs(0) +
           "</Part><Part id=\"1\" Name=\"Checked\" TransparentColor=\"clFuchsia\">" + glyphs(1) +
           "</Part><Part id=\"2\" Name=\"Grayed\" TransparentColor=\"clFuchsia\">" + glyphs(2) + "</Part></Item>";
      x += "<Item name=\"RadioButton\"><graphic name=\"RadioButton.bmp\"/>" + Font(UIFont, 9, Text) +
           "<Part id=\"0\" Name=\"Unchecked\" TransparentColor=\"clFuchsia\">" + glyphs(0) +
           "</Part><Part id=\"1\" Name=\"Checked\" TransparentColor=\"clFuchsia\">" + glyphs(1) + "</Part></Item>";
    }
    // Group box: a light rounded frame drawn as a shape, caption in the accent.
    x += std::string("<Item name=\"GroupBox\" BorderColor=\"") + Hex(Border) +
         "\"><Part id=\"0\" Name=\"Frame\"><State type=\"roundrect\" Width=\"6\" Height=\"6\"><Pen Color=\"" +
         Hex(Border) + "\"/><Brush Style=\"clear\"/>" + Font(UIFont, 9, AccentDark) + "<Spaces Left=\"8\" Top=\"16\" "
         "Right=\"8\" Bottom=\"8\"/></State></Part></Item>";
    // Spin button: up (part 0) and down (part 1) halves, 15 x 10.
    {
      Canvas c(4 * 15, 20);
      FaceStrip(c, 0, 0, 15, 10);
      FaceStrip(c, 0, 10, 15, 10);
      for (int s = 0; s < 4; ++s) {
        c.Arrow(s * 15, 0, 15, 10, 2, s == 3 ? DisabledText : Glyph);
        c.Arrow(s * 15, 10, 15, 10, 3, s == 3 ? DisabledText : Glyph);
      }
      Picture("SpinButton.bmp", c);
      x += std::string("<Item name=\"SpinButton\" BorderColor=\"") + Hex(Glyph) +
           "\"><graphic name=\"SpinButton.bmp\"/><Part id=\"0\" Name=\"Up\" TransparentColor=\"clFuchsia\">" +
           FourStates(0, 0, 15, 10, NineGrid(2, 2, 2, 2)) +
           "</Part><Part id=\"1\" Name=\"Down\" TransparentColor=\"clFuchsia\">" +
           FourStates(0, 10, 15, 10, NineGrid(2, 2, 2, 2)) + "</Part></Item>";
    }
    // List view header and the views' border colours.
    {
      Canvas c(4 * 20, 24);
      const RGB tops[4] = {White, Hover, Pressed, DisabledFace};
      for (int s = 0; s < 4; ++s) {
        c.Gradient(s * 20, 0, 20, 24, tops[s], s == 3 ? DisabledFace : FaceBottom);
        c.Fill(s * 20, 23, 20, 1, Border);
        c.Fill(s * 20 + 19, 4, 1, 16, Border);
      }
      Picture("ListViewHeader.bmp", c);
      x += "<Item name=\"ListViewHeader\"><graphic name=\"ListViewHeader.bmp\"/><Part id=\"0\" Name=\"Section\">" +
           Font(UIFont, 9, Text) + FourStates(0, 0, 20, 24, NineGrid(2, 2, 2, 2), TextColors) + "</Part></Item>";
      x += std::string("<Item name=\"ListView\" BorderColor=\"") + Hex(Border) + "\" Color=\"" + Hex(White) +
           "\" SelectedColor=\"" + Hex(Pressed) + "\" HotColor=\"" + Hex(Hover) + "\"/>";
      x += std::string("<Item name=\"TreeView\" BorderColor=\"") + Hex(Border) + "\" Color=\"" + Hex(White) +
           "\" SelectedColor=\"" + Hex(Pressed) + "\" HotColor=\"" + Hex(Hover) + "\"/>";
    }
    // Progress bar: one part whose state 0 is the track and state 1 the
    // full bar; the fill shows left of the share, the track right of it.
    {
      Canvas c(2 * 12, 16);
      c.Box(0, 0, 12, 16, Track, White, Border);
      c.Gradient(12, 0, 12, 16, AccentLight, Accent);
      c.RoundFrame(12, 0, 12, 16, AccentDark);
      Picture("ProgressBar.bmp", c);
      x += "<Item name=\"ProgressBar\"><graphic name=\"ProgressBar.bmp\"/><Part id=\"0\" Name=\"Bar\" "
           "TransparentColor=\"clFuchsia\">" +
           StateAt(0, 0, 12, 16, NineGrid(3, 3, 3, 3) + "<Spaces Left=\"1\" Top=\"1\" Right=\"1\" Bottom=\"1\"/>" +
                                     Font(UIFont, 9, Text)) +
           StateAt(12, 0, 12, 16, NineGrid(3, 3, 3, 3) + "<Spaces Left=\"1\" Top=\"1\" Right=\"1\" Bottom=\"1\"/>" +
                                      Font(UIFont, 9, White)) +
           "</Part></Item>";
    }
    // Volume slider, 15 high: a 5-pixel track (part 0, track and fill) in
    // the middle and an 8 x 13 thumb (part 1).
    {
      Canvas c(2 * 12 + 8, 13);
      c.Box(0, 0, 12, 5, Track, Track, Border);
      c.Box(12, 0, 12, 5, AccentLight, Accent, AccentDark);
      c.Box(24, 0, 8, 13, FaceTop, ThumbFace, Glyph);
      c.Fill(25, 6, 6, 1, ThumbHot);
      Picture("VolumeTrackBar.bmp", c);
      x += "<Item name=\"VolumeTrackBar\"><graphic name=\"VolumeTrackBar.bmp\"/>"
           "<Part id=\"0\" Name=\"Track\" Y=\"5\" Y2=\"5\" TransparentColor=\"clFuchsia\">" +
           StateAt(0, 0, 12, 5, NineGrid(2, 2, 2, 2)) + StateAt(12, 0, 12, 5, NineGrid(2, 2, 2, 2)) +
           "</Part><Part id=\"1\" Name=\"Thumb\" Width=\"8\" Y=\"1\" Y2=\"1\" TransparentColor=\"clFuchsia\">" +
           StateAt(24, 0, 8, 13, NineGrid(2, 2, 2, 2)) + "</Part></Item>";
    }
    // Panel: a light face in a thin frame.
    {
      Canvas c(12, 12);
      c.Fill(0, 0, 12, 12, WindowBack);
      c.Frame(0, 0, 12, 12, Border);
      Picture("Panel.bmp", c);
      x += "<Item name=\"Panel\"><graphic name=\"Panel.bmp\"/><Part id=\"0\" Name=\"Face\">" +
           StateAt(0, 0, 12, 12, NineGrid(2, 2, 2, 2)) + "</Part></Item>";
    }
    return x;
  }

  // ---- the video wizard's position bar ----------------------------------------
  // Track (part 0: track, fill) 8 high, 4 in from the sides; the thumb (part
  // 1: normal, hot, down) 10 x 20; the cut marker (part 2) a 7 x 8 wedge
  // under the track.
  std::string FLVForm() {
    Canvas c(2 * 12 + 3 * 10 + 7, 20);
    c.Box(0, 0, 12, 8, Track, White, Border);
    c.Box(12, 0, 12, 8, AccentLight, Accent, AccentDark);
    const RGB faces[3] = {FaceTop, Hover, Pressed};
    for (int s = 0; s < 3; ++s) {
      c.Box(24 + s * 10, 0, 10, 20, faces[s], s ? AccentLight : ThumbFace, s ? Accent : Glyph);
      c.Fill(24 + s * 10 + 3, 7, 4, 1, s ? AccentDark : Glyph);
      c.Fill(24 + s * 10 + 3, 10, 4, 1, s ? AccentDark : Glyph);
    }
    for (int k = 0; k < 4; ++k) c.Fill(54 + 3 - k, 4 + k, 1 + 2 * k, 1, AccentDark);
    c.Fill(54, 0, 7, 4, AccentDark);
    Picture("VideoTrackBar.bmp", c);
    std::string x = "<Item name=\"FLVForm\"/><Item name=\"VideoTrackBar\"><graphic name=\"VideoTrackBar.bmp\"/>";
    x += "<Part id=\"0\" Name=\"Track\" X=\"4\" Y=\"6\" X2=\"4\" Height=\"8\" TransparentColor=\"clFuchsia\">" +
         StateAt(0, 0, 12, 8, NineGrid(3, 3, 3, 3)) + StateAt(12, 0, 12, 8, NineGrid(3, 3, 3, 3)) + "</Part>";
    x += "<Part id=\"1\" Name=\"Thumb\" Width=\"10\" Height=\"20\" Y=\"0\" TransparentColor=\"clFuchsia\">";
    for (int s = 0; s < 3; ++s) x += StateAt(24 + s * 10, 0, 10, 20, NineGrid(3, 3, 3, 3));
    x += "</Part><Part id=\"2\" Name=\"CutMarker\" Width=\"7\" Height=\"8\" Y=\"15\" TransparentMode=\"mask\" "
         "TransparentColor=\"clFuchsia\">" +
         StateAt(54, 0, 7, 8) + "</Part></Item>";
    return x;
  }

  // ---- the contact list's icons -------------------------------------------------
  // Item "RosterBar" (the bar finds it as "ROSTERBAR"): part 0 the action
  // icon (offline, online), part 1 the expand glyph (collapsed, expanded),
  // part 2 the level icons (one state per level, 0 to 9); all 16 x 16.
  std::string RosterBar() {
    const int S = 16;
    Canvas c(10 * S, 3 * S);
    // Action: a small album, grey while offline.
    for (int s = 0; s < 2; ++s) {
      const int x = s * S;
      c.Fill(x + 2, 3, 12, 10, s ? White : DisabledFace);
      c.Frame(x + 2, 3, 12, 10, s ? AccentDark : DisabledText);
      c.Fill(x + 4, 8, 8, 3, s ? RGB{118, 196, 120} : DisabledBorder);
      c.Disc(x + 9, 4, 3, s ? RGB{255, 214, 90} : DisabledBorder, s ? RGB{255, 214, 90} : DisabledBorder);
    }
    // Expand glyph: pointing right, then down.
    c.Arrow(0, S, S, S, 1, Glyph);
    c.Arrow(S, S, S, S, 3, Glyph);
    // Levels: a badge filled by the level, from grey to gold.
    for (int l = 0; l < 10; ++l) {
      const int x = l * S, y = 2 * S;
      const RGB fill = Mix(RGB{190, 196, 204}, RGB{242, 176, 32}, l, 9);
      c.Disc(x + 2, y + 2, 12, fill, Mix(fill, Text, 1, 3));
      for (int k = 0; k < l / 3 + 1; ++k) c.Fill(x + 5 + k * 2, y + 7, 1, 2, White);
    }
    Picture("RosterBar.bmp", c);
    std::string x = "<Item name=\"RosterBar\" BorderColor=\"" + Hex(Border) + "\"><graphic name=\"RosterBar.bmp\"/>";
    x += "<Part id=\"0\" Name=\"Action\" TransparentColor=\"clFuchsia\">" + StateAt(0, 0, S, S) + StateAt(S, 0, S, S) +
         "</Part>";
    x += "<Part id=\"1\" Name=\"Expand\" TransparentColor=\"clFuchsia\">" + StateAt(0, S, S, S) + StateAt(S, S, S, S) +
         "</Part><Part id=\"2\" Name=\"Level\" TransparentColor=\"clFuchsia\">";
    for (int l = 0; l < 10; ++l) x += StateAt(l * S, 2 * S, S, S);
    return x + "</Part></Item>";
  }

  static std::string Doc(const std::string& Items) {
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<Skin>" + Items + "</Skin>\r\n";
  }

  bool Run() {
    std::error_code ec;
    fs::create_directories(Dir, ec);
    bool ok = Description("ControlSkin", Doc("<Item name=\"ControlSkin\"/>" + SkinForm() + ScrollBar() + Controls()));
    // Files of later features: valid, each with its own empty item so that a
    // lookup by that name is answered without another file test.
    for (const char* f : {"ControlSkin2", "pictures", "faces", "ThumbFrames", "MenuBar", "MsnPopup"})
      ok = Description(f, Doc(std::string("<Item name=\"") + f + "\"/>")) && ok;
    ok = Description("RosterBar", Doc(RosterBar())) && ok;
    ok = Description("FLVForm", Doc(FLVForm())) && ok;
    return ok;
  }

private:
  fs::path Dir;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: skingen <output folder>\n");
    return 2;
  }
  return Generator(argv[1]).Run() ? 0 : 1;
}
