// Writes the default skin: description files in the system code page (GBK)
// and their pictures as 24-bit bitmaps, all drawn here.  One light look with
// a blue accent; fuchsia marks transparent pixels.
//
//   skingen <output folder>
#include <algorithm>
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

// Paints small pixel canvases in memory and builds alongside them the markup that says where the
// states lie in each picture. Run drives the work: an item method draws on a Canvas, Picture saves
// it, the method returns the item text, Doc wraps that text, and Description encodes and writes
// it. Pictures therefore reach the disk before the description that names them. SkinForm has to
// run before the other callers of FormItem, because it fills FrameParts, the one piece of text
// kept between methods. Coordinates in the markup are in picture pixels, so moving a drawing means
// moving its state as well.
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
// Also serves as the dark end in Mix calls for outlines, face shades and pressed buttons, so a
// change here alters more than the lettering.
const RGB Text{34, 34, 34};
const RGB DisabledText{160, 160, 160};
const RGB WindowBack{246, 248, 251};
const RGB Track{238, 240, 243};
const RGB ThumbFace{205, 210, 218};
const RGB ThumbHot{170, 178, 190};
const RGB ThumbDown{140, 150, 165};
const RGB Glyph{96, 104, 116};
const RGB CaptionInactive{142, 160, 184};

// Blends per channel in integers: Num 0 gives a, Num equal to Den gives b. Mix(Accent, White, 1,
// 4) gives 96, 156, 222, with fractions cut off. Den must not be zero, and Num has to stay between
// 0 and Den or a channel can leave the byte range.
RGB Mix(RGB a, RGB b, int Num, int Den) {
  auto m = [&](int x, int y) { return static_cast<uint8_t>(x + (y - x) * Num / Den); };
  return {m(a.R, b.R), m(a.G, b.G), m(a.B, b.B)};
}

class Canvas {
public:
  // Starts with every pixel in the key colour, so whatever a drawing leaves untouched comes out
  // transparent in parts that name fuchsia as their transparent colour.
  Canvas(int W, int H) : Width(W), Height(H), Px(static_cast<size_t>(W * H), Key) {}
  // Drops pixels outside the canvas. The shapes below rely on this clipping, and some callers use
  // it on purpose to cut off one edge of a frame.
  void Set(int x, int y, RGB c) {
    if (x >= 0 && y >= 0 && x < Width && y < Height) Px[static_cast<size_t>(y * Width + x)] = c;
  }
  // Has no range check, unlike Set, so callers must pass coordinates inside the canvas.
  RGB Get(int x, int y) const { return Px[static_cast<size_t>(y * Width + x)]; }
  // A zero or negative width or height draws nothing, because the loops end at once. Banner
  // depends on that for its shortest lines.
  void Fill(int x, int y, int w, int h, RGB c) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) Set(i, j, c);
  }
  void Gradient(int x, int y, int w, int h, RGB top, RGB bottom) {
    // Dividing by h - 1 makes the last row exactly the bottom colour. For a height of 1 the
    // divisor becomes 1, which avoids a division by zero and yields the top colour.
    for (int j = 0; j < h; ++j) Fill(x, y + j, w, 1, Mix(top, bottom, j, h > 1 ? h - 1 : 1));
  }
  // The outline lies inside the given rectangle and is one pixel thick. A height one larger than
  // the canvas pushes the bottom line out of range, which leaves a frame that is open below.
  void Frame(int x, int y, int w, int h, RGB c) {
    Fill(x, y, w, 1, c);
    Fill(x, y + h - 1, w, 1, c);
    Fill(x, y, 1, h, c);
    Fill(x + w - 1, y, 1, h, c);
  }
  // A frame with its four corner pixels left transparent.
  void RoundFrame(int x, int y, int w, int h, RGB c) {
    Frame(x, y, w, h, c);
    // The corners are overwritten after the frame is drawn, so anything painted there earlier is
    // lost as well.
    Set(x, y, Key), Set(x + w - 1, y, Key), Set(x, y + h - 1, Key), Set(x + w - 1, y + h - 1, Key);
  }
  // A filled, outlined box (gradient face) with cut corners.
  void Box(int x, int y, int w, int h, RGB top, RGB bottom, RGB border) {
    // The gradient covers the whole rectangle first. The frame then replaces its outer pixels, and
    // the cut corners come last; in another order the gradient would fill the corners again.
    Gradient(x, y, w, h, top, bottom);
    RoundFrame(x, y, w, h, border);
  }
  // Triangle arrow centred in a cell; Dir 0 left, 1 right, 2 up, 3 down.
  void Arrow(int x, int y, int w, int h, int Dir, RGB c) {
    // Row k is 2k + 1 pixels wide, so the triangle grows 1, 3, 5, 7 from its tip.
    const int n = 4;  // rows of the triangle
    // The cell only fixes the centre; the arrow keeps its size however large the cell is. In a 9 x
    // 9 cell at the origin the centre is 4, 4, and a down arrow has its 7-pixel base on row 3 and
    // its tip on row 6.
    const int cx = x + w / 2, cy = y + h / 2;
    for (int k = 0; k < n; ++k)
      for (int t = -k; t <= k; ++t) {
        // k = 0 is the tip in all four directions; the sign before k decides which way the rows
        // recede from it.
        switch (Dir) {
          case 0: Set(cx - n / 2 + k, cy + t, c); break;
          case 1: Set(cx + n / 2 - k, cy + t, c); break;
          case 2: Set(cx + t, cy - n / 2 + k, c); break;
          default: Set(cx + t, cy + n / 2 - k, c); break;
        }
      }
  }
  void Cross(int x, int y, int s, RGB c) {
    // Both strokes are two pixels wide, so the cross covers s + 1 columns but s rows. With s = 9
    // the strokes meet at i = 4, on columns 4 and 5.
    for (int i = 0; i < s; ++i) {
      Set(x + i, y + i, c), Set(x + i + 1, y + i, c);
      Set(x + s - 1 - i, y + i, c), Set(x + s - i, y + i, c);
    }
  }
  void Check(int x, int y, RGB c) {
    // One point per column, giving the upper of two stacked pixels. The stroke falls to its lowest
    // point in column 2, on rows 5 and 6, then rises to the right.
    const int pts[][2] = {{0, 3}, {1, 4}, {2, 5}, {3, 4}, {4, 3}, {5, 2}, {6, 1}};
    for (auto& p : pts) Set(x + p[0], y + p[1], c), Set(x + p[0], y + p[1] + 1, c);
  }
  void Disc(int x, int y, int d, RGB fill, RGB edge) {
    // Kept as a double so that odd diameters have their centre in the middle of a pixel: d = 13
    // gives 6.5.
    const double r = d / 2.0;
    for (int j = 0; j < d; ++j)
      for (int i = 0; i < d; ++i) {
        // Measures from the pixel's centre, hence the 0.5, and compares squares so that no root is
        // needed.
        double dx = i + 0.5 - r, dy = j + 0.5 - r, q = dx * dx + dy * dy;
        // Pixels within r - 1 take the fill, and the ring out to r takes the edge colour. Pixels
        // beyond r are not touched, so the background stays. At d = 2 all four pixels fall in the
        // ring, and only the edge colour shows.
        if (q <= (r - 1) * (r - 1)) Set(x + i, y + j, fill);
        else if (q <= r * r) Set(x + i, y + j, edge);
      }
  }

  bool SaveBmp(const fs::path& File) const {
    // Bitmap rows are padded to a multiple of four bytes. A width of 61 needs 183 bytes and gets
    // 184.
    const int stride = (Width * 3 + 3) & ~3;
    // 54 is the 14-byte file header plus the 40-byte info header; the pixels follow directly.
    const uint32_t size = 54 + static_cast<uint32_t>(stride * Height);
    // Zero filling also supplies the row padding and the header fields not set below, among them
    // the compression field, where zero means uncompressed.
    std::vector<uint8_t> b(size, 0);
    // Writes the value low byte first, as the format requires, whatever the byte order of the
    // machine running the tool.
    auto put32 = [&](size_t o, uint32_t v) {
      for (int i = 0; i < 4; ++i) b[o + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B', b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(Width));
    // A positive height declares the rows as stored from the bottom up, which the pixel loop below
    // has to match.
    put32(22, static_cast<uint32_t>(Height));
    // One plane and 24 bits per pixel. Both fields are two bytes wide, and their high bytes stay
    // zero from the initial fill.
    b[26] = 1, b[28] = 24;
    put32(34, static_cast<uint32_t>(stride * Height));
    put32(38, 3780), put32(42, 3780);  // 96 dpi
    for (int y = 0; y < Height; ++y)
      for (int x = 0; x < Width; ++x) {
        RGB c = Get(x, y);
        // Flips the rows: y = 0 lands in the last stored row. Stepping by stride rather than by
        // Width * 3 skips the padding.
        uint8_t* p = &b[54 + static_cast<size_t>((Height - 1 - y) * stride + x * 3)];
        // The format stores blue first, the reverse of the order in RGB.
        p[0] = c.B, p[1] = c.G, p[2] = c.R;
      }
    std::ofstream f(File, std::ios::binary);
    // If the file could not be opened, the stream is already in a failed state, this write does
    // nothing, and the method returns false.
    f.write(reinterpret_cast<const char*>(b.data()), size);
    return static_cast<bool>(f);
  }

  // Public because Single reads them to make a state that covers the whole picture.
  int Width, Height;

private:
  std::vector<RGB> Px;
};

// Writes blue before red behind a zero byte, the layout of Delphi colour constants. Accent, 43,
// 124, 211, becomes $00D37C2B.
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

// The rectangle is in pixels of the picture. Inner goes in as finished markup without any
// escaping, as in the other text builders here, so plain text with an ampersand or angle bracket
// must not be passed.
std::string StateAt(int L, int T, int W, int H, const std::string& Inner = "") {
  std::string s = "<State Left=\"" + std::to_string(L) + "\" Top=\"" + std::to_string(T) + "\" Width=\"" +
                  std::to_string(W) + "\" Height=\"" + std::to_string(H) + "\"";
  // Without inner markup the element closes itself.
  return Inner.empty() ? s + "/>" : s + ">" + Inner + "</State>";
}

// Scale is left out when null. Tag lets the same four sides be written under another element name,
// as SkinForm does for its padding.
std::string Margins(int L, int T, int R, int B, const char* Scale = nullptr, const char* Tag = "Margins") {
  std::string s = std::string("<") + Tag + " Left=\"" + std::to_string(L) + "\" Top=\"" + std::to_string(T) + "\" Right=\"" +
                  std::to_string(R) + "\" Bottom=\"" + std::to_string(B) + "\"";
  if (Scale) s += std::string(" Scale=\"") + Scale + "\"";
  return s + "/>";
}

// Source margins in graphic pixels and the same margins on the screen,
// scaled by the resolution.
std::string NineGrid(int L, int T, int R, int B) { return Margins(L, T, R, B, "False") + Margins(L, T, R, B, "True"); }

// Name has to be UTF-8, since the finished text passes through Utf8ToWide in Description. An empty
// Style leaves the attribute out.
std::string Font(const std::string& Name, int Size, RGB Color, const std::string& Style = "") {
  std::string s = "<Font Name=\"" + Name + "\" Size=\"" + std::to_string(Size) + "\" Color=\"" + Hex(Color) + "\" Charset=\"134\"";
  if (!Style.empty()) s += " Style=\"" + Style + "\"";
  return s + "/>";
}

// This literal must reach the program as UTF-8 bytes, so the source has to be saved and compiled
// that way; otherwise Description would convert a garbled name.
const char* const UIFont = "微软雅黑";

// Four looks of a framed face in a strip: normal, hot, down, disabled.
void FaceStrip(Canvas& c, int X, int Y, int W, int H) {
  c.Box(X, Y, W, H, FaceTop, FaceBottom, Border);
  // The second face starts at X + W. FourStates steps by the same width, so the order of these
  // four calls is also the order of the states in the markup.
  c.Box(X + W, Y, W, H, Hover, Mix(Hover, Pressed, 1, 2), BorderHot);
  c.Box(X + 2 * W, Y, W, H, Pressed, Mix(Pressed, AccentLight, 1, 3), Accent);
  c.Box(X + 3 * W, Y, W, H, DisabledFace, DisabledFace, DisabledBorder);
}

// Describes four cells side by side, the layout FaceStrip draws. Width and step are the same
// value, so the cells must touch without gaps.
std::string FourStates(int X, int Y, int W, int H, const std::string& Grid, const RGB* TextColors = nullptr) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    std::string inner = Grid;
    // The colour is picked by state index, so the array needs four entries in the same order as
    // the faces. With a null pointer no colour is written, and the check box glyphs rely on that.
    if (TextColors) inner += "<Color>" + Hex(TextColors[i]) + "</Color>";
    s += StateAt(X + i * W, Y, W, H, inner);
  }
  return s;
}

// Indexed by state: normal, hot and down share one colour, and only the disabled entry differs.
const RGB TextColors[4] = {Text, Text, Text, DisabledText};

class Generator {
public:
  explicit Generator(fs::path Out) : Dir(std::move(Out)) {}

  // Name includes the extension here, whereas Description adds its own. Dir must already exist,
  // which Run sees to before any item is built.
  bool Picture(const std::string& Name, const Canvas& C) {
    bool ok = C.SaveBmp(Dir / Name);
    if (!ok) std::fprintf(stderr, "skingen: cannot write %s\n", (Dir / Name).string().c_str());
    return ok;
  }

  bool Description(const std::string& File, const std::string& Utf8) {
    // The text is assembled as UTF-8 and converted in one go, through wide characters, just before
    // writing. Doc's declared encoding has to agree with the bytes that come out of this step.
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
      // The background goes down first and the caption, borders and outline over it, so the order
      // of these calls decides what remains visible.
      c.Fill(x, 0, W, H, WindowBack);
      c.Gradient(x, 0, W, Cap, Mix(cap, White, 1, 6), cap);
      // Spans columns 3 to 156 of the 160, one pixel into each side border. The side fills that
      // follow start on the same row and paint over those ends.
      c.Fill(x + Edge - 1, Cap, W - 2 * Edge + 2, 1, s ? AccentDark : Border);
      // Active borders keep a third of the caption colour and inactive ones a quarter, so an
      // active window also stands out at its edges.
      c.Fill(x, Cap, Edge, H - Cap, s ? Mix(cap, WindowBack, 2, 3) : Mix(cap, WindowBack, 3, 4));
      c.Fill(x + W - Edge, Cap, Edge, H - Cap, s ? Mix(cap, WindowBack, 2, 3) : Mix(cap, WindowBack, 3, 4));
      c.Fill(x, H - Edge, W, Edge, s ? Mix(cap, WindowBack, 2, 3) : Mix(cap, WindowBack, 3, 4));
      // Drawn last so that the one-pixel outline lies on top of the caption and borders.
      c.Frame(x, 0, W, H, s ? AccentDark : Mix(cap, Text, 1, 3));
    }
    Picture("SkinForm.bmp", c);

    // Caption buttons: 28 x 22, normal, hot, down; icon 16 x 16.
    const int BW = 28, BH = 22;
    // Four rows of buttons plus a fifth row that holds the system-menu icon.
    Canvas b(3 * BW, 5 * BH);
    for (int kind = 0; kind < 4; ++kind)  // restore, minimize, maximize, close
      for (int s = 0; s < 3; ++s) {
        const int x = s * BW, y = kind * BH;
        // The normal state gets no fill and stays in the key colour, so the caption behind the
        // button shows through. Only the close button, kind 3, uses red.
        if (s == 1) b.Fill(x, y, BW, BH, kind == 3 ? RGB{232, 17, 35} : Mix(Accent, White, 1, 4));
        if (s == 2) b.Fill(x, y, BW, BH, kind == 3 ? RGB{160, 12, 25} : AccentDark);
        const RGB g = White;
        // Centres a 10 x 10 glyph: in a 28 x 22 cell it starts 9 pixels in and 6 down.
        const int gx = x + BW / 2 - 5, gy = y + BH / 2 - 5;
        switch (kind) {
          // Draws the rear window, blanks the area of the front one with the button's own
          // background, then outlines the front one. Without the middle step the rear outline
          // would show through. In the normal state that background is the key colour.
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

    // Id is the part number and Kind the row in the picture, and the two differ: part 3 uses row
    // 0.
    auto button = [&](int Id, int Kind, int X, const char* Name) {
      std::string s = "<Part id=\"" + std::to_string(Id) + "\" Name=\"" + Name +
                      "\" TransparentColor=\"clFuchsia\" RelPos=\"1\" X=\"" + std::to_string(X) +
                      "\" Y=\"1\" Width=\"" + std::to_string(BW) + "\" Height=\"" + std::to_string(BH) + "\">";
      s += "<Graphic name=\"CaptionButtons.bmp\"/>";
      for (int st = 0; st < 3; ++st) s += StateAt(st * BW, Kind * BH, BW, BH);
      return s + "</Part>";
    };
    std::string x;
    // The first margins give the frame's own sizes, 4 at the sides and bottom and 30 for the
    // caption. The nine-grid margins in the states below are larger.
    x += "<Part id=\"0\" TransparentColor=\"clFuchsia\" KeepingSize=\"Client\">" + Margins(Edge, Cap, Edge, Edge) +
         "<Shape type=\"RoundRect\" width=\"8\" height=\"8\"/>" + Margins(0, 0, 0, 0, nullptr, "Padding") +
         "<Color>" + Hex(WindowBack) + "</Color>";
    // Two pixels more than the border and one more than the caption keep the outline and the line
    // under the caption, on row 30, within the fixed part when the middle is stretched.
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
    // Restore and Maximize share position 29, being alternatives for one place. Close sits at 1
    // and Minimize at 57, each a button width of 28 apart.
    x += button(3, 0, 1 + BW, "Restore");
    x += button(4, 1, 1 + 2 * BW, "Minimize");
    x += button(5, 2, 1 + BW, "Maximize");
    x += button(6, 3, 1, "Close");
    // Must be stored before the FormItem call on the next line, which reads it, as do the later
    // window items.
    FrameParts = x;
    return FormItem("SkinForm");
  }

  // A window item with the default frame (parts 0-6) and parts of its own.
  std::string FormItem(const std::string& Name, const std::string& Extra = "", const std::string& Attrs = "") {
    // Attrs is inserted directly after the closing quote of the name, so a non-empty value has to
    // begin with a space. Extra follows the shared parts, so its part numbers should start above
    // 6.
    return "<Item name=\"" + Name + "\"" + Attrs + "><graphic name=\"SkinForm.bmp\"/>" + FrameParts + Extra + "</Item>";
  }

  // ---- scroll bars and the size grip --------------------------------------
  std::string ScrollBar() {
    const int S = 17, G = 9;
    // Row 0: arrow buttons (4 states); row 1: thumbs horizontal, vertical
    // (4 states each); row 2: tracks; row 3: glyphs 9 x 9 (four arrows x 4
    // states, then grips).
    Canvas c(8 * S, 4 * S);
    // Normal and disabled buttons take the track's colour and get no frame below, so a resting
    // button blends into the bar and only its arrow marks it.
    const RGB faces[4] = {Track, Hover, Pressed, Track};
    for (int s = 0; s < 4; ++s) {
      c.Fill(s * S, 0, S, S, faces[s]);
      if (s == 1 || s == 2) c.RoundFrame(s * S, 0, S, S, s == 1 ? BorderHot : Accent);
    }
    const RGB thumbs[4] = {ThumbFace, ThumbHot, ThumbDown, DisabledFace};
    for (int s = 0; s < 4; ++s) {
      // The cell is first painted as track because the thumb is narrower than the bar; the track
      // colour then shows on either side of it.
      c.Fill(s * S, S, S, S, Track);
      // 4 empty rows, 9 of thumb and 4 empty rows make up the 17. The nine-grid margin of 4 used
      // for this part keeps the empty strips from stretching.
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

    // Like FourStates but without text colours, since nothing is written on a scroll bar.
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
    // The four button parts point at the same faces; only their arrow parts differ.
    x += part(2, "RightButton", four(0, 0, S, S, grid));
    x += part(3, "HorzTrack", StateAt(0, 2 * S, S, S, grid));
    x += part(4, "LeftArrow", four(0 * 4 * G, 3 * S, G, G), true);
    x += part(5, "RightArrow", four(1 * 4 * G, 3 * S, G, G), true);
    x += part(6, "HorzGrip", StateAt(0, 3 * S + G, G, G), true);
    x += part(7, "UpButton", four(0, 0, S, S, grid));
    x += part(8, "VertThumb", four(4 * S, S, S, S, NineGrid(4, 4, 4, 4)));
    x += part(9, "DownButton", four(0, 0, S, S, grid));
    x += part(10, "VertTrack", StateAt(S, 2 * S, S, S, grid));
    // Glyphs are grouped by Arrow's direction number, four states to a group. Up is direction 2,
    // so its group starts at 2 * 4 * 9 = 72.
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
        // The column loop starts at 2 - row, so the rows hold one, two and three dots and fill the
        // lower right corner. A white pixel on each dot's lower right gives it relief.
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
      // Uses the same picture and faces as Button, so a change to Button.bmp alters both items.
      x += "<Item name=\"SpeedButton\" FocusColor=\"" + Hex(Hover) + "\" BorderColor=\"" + Hex(Border) +
           "\" ControlColor=\"" + Hex(FaceBottom) + "\" BackColor=\"" + Hex(FaceTop) + "\"><graphic name=\"Button.bmp\"/><Part id=\"0\" Name=\"Face\" "
           "TransparentColor=\"clFuchsia\">" +
           FourStates(0, 0, 24, 22, grid, TextColors) + "</Part></Item>";
    }
    // Edit and memo frames; the edit's button and glyph; the combo box.
    {
      // Three bands in one picture: frames 20 high, button faces 20 high, then glyphs 9 high.
      // Edit, Memo and ComboBox all read from it.
      Canvas c(4 * 20, 20 + 20 + 9);
      const RGB frames[4] = {Border, BorderHot, Accent, DisabledBorder};
      for (int s = 0; s < 4; ++s) {
        c.Fill(s * 20, 0, 20, 20, s == 3 ? DisabledFace : White);
        c.Frame(s * 20, 0, 20, 20, frames[s]);
      }
      // Drop-down button faces 17 x 20: normal, hot, down.
      const RGB bf[3] = {White, Hover, Pressed};
      // Only three faces are drawn. The normal one gets no frame, so at rest it looks like part of
      // the white field.
      for (int s = 0; s < 3; ++s) {
        c.Fill(s * 17, 20, 17, 20, bf[s]);
        if (s) c.Frame(s * 17, 20, 17, 20, s == 1 ? BorderHot : Accent);
      }
      // The three faces end at column 51, and the remaining 29 of the 80 columns are blanked with
      // the key colour.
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
      // The Edit button gets a fourth state that points back at the normal face, so its disabled
      // look equals its resting look. The ComboBox button below has just the three drawn states.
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
          // The picture's rows run unchecked, checked, mixed. The part numbers use another order,
          // so the glyphs calls below pass the row explicitly.
          cb.Fill(s * G, k * G, G, G, fills[s]);
          cb.Frame(s * G, k * G, G, G, edges[s]);
          // The tick is 7 columns wide, so an offset of 3 centres it in the 13-pixel box.
          if (k == 1) cb.Check(s * G + 3, k * G + 2, s == 3 ? DisabledText : Accent);
          if (k == 2) cb.Fill(s * G + 3, k * G + 3, G - 6, G - 6, s == 3 ? DisabledText : Accent);
        }
      for (int s = 0; s < 4; ++s)
        for (int k = 0; k < 2; ++k) {
          rb.Disc(s * G, k * G, G, fills[s], edges[s]);
          // Fill and edge have the same colour, so the inner dot is solid and 7 pixels across, 3
          // in from each side of the 13.
          if (k == 1) rb.Disc(s * G + 3, k * G + 3, G - 6, s == 3 ? DisabledText : Accent, s == 3 ? DisabledText : Accent);
        }
      Picture("CheckBox.bmp", cb);
      Picture("RadioButton.bmp", rb);
      // No colour in the glyph states: a part's colour becomes the control's
      // background, which follows the parent.
      auto glyphs = [&](int Row) { return FourStates(0, Row * G, G, G, ""); };
      // Part 0 holds the checked glyphs, part 1 the unchecked ones.
      x += "<Item name=\"CheckBox\"><graphic name=\"CheckBox.bmp\"/>" + Font(UIFont, 9, Text) +
           "<Part id=\"0\" Name=\"Checked\" TransparentColor=\"clFuchsia\">" + glyphs(1) +
           "</Part><Part id=\"1\" Name=\"Unchecked\" TransparentColor=\"clFuchsia\">" + glyphs(0) +
           "</Part><Part id=\"2\" Name=\"Grayed\" TransparentColor=\"clFuchsia\">" + glyphs(2) + "</Part></Item>";
      x += "<Item name=\"RadioButton\"><graphic name=\"RadioButton.bmp\"/>" + Font(UIFont, 9, Text) +
           "<Part id=\"0\" Name=\"Checked\" TransparentColor=\"clFuchsia\">" + glyphs(1) +
           "</Part><Part id=\"1\" Name=\"Unchecked\" TransparentColor=\"clFuchsia\">" + glyphs(0) + "</Part></Item>";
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
        // Arrows go on after the faces, centred in the same 15 x 10 cells. They belong to the face
        // picture and are not parts of their own.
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
        // The disabled section fades into its own colour and so comes out flat.
        c.Gradient(s * 20, 0, 20, 24, tops[s], s == 3 ? DisabledFace : FaceBottom);
        c.Fill(s * 20, 23, 20, 1, Border);
        // The divider is four pixels short at top and bottom. It sits in the last column, inside
        // the right margin of 2, so widening a section does not widen the line.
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
      // Both states are the same size and carry the same margins, so the fill lines up with the
      // track wherever the bar is split between them.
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
      // Two track cells of 12 and the 8-wide thumb. The track boxes are only 5 high, and the area
      // under them stays in the key colour.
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
    // The track cells start at 0 and 12, the thumbs at 24, 34 and 44, and the marker at 54. The
    // states below repeat these offsets and have to change along with them.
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
    // An offset of 6 centres the 8-high track on the 20-high thumb: 6 + 8 + 6.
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
    // Wide enough for the ten levels; the two upper rows use only their first two cells.
    Canvas c(10 * S, 3 * S);
    // Action: a small album, grey while offline.
    for (int s = 0; s < 2; ++s) {
      const int x = s * S;
      // s is 0 for offline and 1 for online, the order of the two Action states in the markup.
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
      // Dividing by 9 makes level 0 the pure grey and level 9 the pure gold. Level 3 comes to 207,
      // 190, 147.
      const RGB fill = Mix(RGB{190, 196, 204}, RGB{242, 176, 32}, l, 9);
      c.Disc(x + 2, y + 2, 12, fill, Mix(fill, Text, 1, 3));
      // One more bar for each three levels: 0 to 2 show one, 3 to 5 two, 6 to 8 three, and 9 four.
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


  // ---- helpers of the program's windows ---------------------------------------
  // A part with a picture of its own and the given states.
  static std::string PicturePart(int Id, const std::string& Name, const std::string& File, const std::string& States,
                                 const std::string& Attrs = "", const std::string& Inner = "") {
    // Static because it touches neither the folder nor the frame text; it only names a file, which
    // the caller saves itself through Picture.
    std::string s = "<Part id=\"" + std::to_string(Id) + "\"";
    if (!Name.empty()) s += " Name=\"" + Name + "\"";
    // Attrs needs a leading space when it is not empty. Inner is written once for the part, before
    // the states, unlike the Inner of Row, which is repeated in each state.
    return s + " TransparentColor=\"clFuchsia\"" + Attrs + "><Graphic name=\"" + File + "\"/>" + Inner + States +
           "</Part>";
  }
  // N states of W x H side by side from (X, Y), each with Inner.
  static std::string Row(int X, int Y, int W, int H, int N, const std::string& Inner = "") {
    std::string s;
    for (int i = 0; i < N; ++i) s += StateAt(X + i * W, Y, W, H, Inner);
    return s;
  }
  // One picture as its own file; its state covers it whole.
  std::string Single(int Id, const std::string& Name, const std::string& File, const Canvas& C,
                     const std::string& Inner = "") {
    // Saves the picture as a side effect of building the text, so a call whose result is dropped
    // would still leave a file behind.
    Picture(File, C);
    return PicturePart(Id, Name, File, StateAt(0, 0, C.Width, C.Height, Inner));
  }
  // Four button faces (normal, hot, down, disabled) of W x H in one file.
  std::string Faces(int Id, const std::string& Name, const std::string& File, int W, int H, bool ClearNormal = false) {
    Canvas c(4 * W, H);
    // The picture has the strip layout that FourStates describes two steps later, with the same W
    // and H in both places.
    FaceStrip(c, 0, 0, W, H);
    // Wipes the normal and disabled faces back to the key colour, so such a button shows only its
    // text until it is hot or pressed. The text colours of those two states still apply.
    if (ClearNormal) c.Fill(0, 0, W, H, Key), c.Fill(3 * W, 0, W, H, Key);
    Picture(File, c);
    return PicturePart(Id, Name, File, FourStates(0, 0, W, H, NineGrid(4, 4, 4, 4), TextColors));
  }
  // The program's mark: an album page with a picture, in a box of S.
  static void Mark(Canvas& c, int X, int Y, int S) {
    const RGB red{200, 60, 40}, sky{120, 180, 235}, hill{76, 160, 84}, sun{250, 205, 60};
    // The sizes are integer fractions of S, so the same drawing serves 20-pixel and 48-pixel
    // marks. The red page goes first and the white sheet, sky, sun and hill are layered over it.
    c.Fill(X + S / 10, Y + S / 10, S - S / 5, S - S / 5, red);
    c.Fill(X + S / 6, Y + S / 6, S - S / 3, S - S / 3, White);
    c.Fill(X + S / 4, Y + S / 4, S / 2, S * 2 / 5, sky);
    c.Disc(X + S * 3 / 5, Y + S * 3 / 10, std::max(2, S / 8), sun, sun);
    // Strips narrow by one pixel per side at each step but rise one row only every second step,
    // which makes a gentle slope of two pixels in for one up.
    for (int k = 0; k < S / 5; ++k) c.Fill(X + S / 4 + k, Y + S * 13 / 20 - k / 2, S / 2 - 2 * k, 1, hill);
  }
  // A banner: a gradient in the accent with the mark at the left.
  Canvas Banner(int W, int H, RGB Top, RGB Bottom) {
    Canvas c(W, H);
    c.Gradient(0, 0, W, H, Top, Bottom);
    // The mark takes three fifths of the height and is centred vertically: a height of 80 gives a
    // mark of 48 placed 16 down.
    Mark(c, 12, (H - (H * 3 / 5)) / 2, H * 3 / 5);
    // Lines of decoration that shorten by 18 and fade toward the background. For the 120-pixel
    // banner the widths are 40, 22, 4, -14 and -32, and Fill skips the last two.
    for (int i = 0; i < 5; ++i) c.Fill(H * 3 / 5 + 24, H / 2 - 12 + i * 6, W / 3 - i * 18, 3, Mix(White, Top, i, 6));
    return c;
  }

  // ---- faces ----------------------------------------------------------------------
  // Nine faces, each at 16, 32, 48 and 100 pixels, normal (N) and greyed
  // for offline contacts (D); fuchsia marks the clear corners.
  std::string FaceItems() {
    const RGB backs[9] = {{110, 170, 230}, {240, 150, 120}, {130, 200, 140}, {250, 200, 90}, {190, 150, 220},
                          {120, 200, 210}, {240, 130, 170}, {170, 180, 190}, {230, 170, 80}};
    const RGB hair[9] = {{60, 40, 30}, {30, 30, 30}, {120, 70, 30}, {200, 120, 40}, {40, 40, 60},
                         {90, 60, 40}, {20, 20, 20}, {150, 100, 60}, {70, 50, 40}};
    const RGB skin{250, 214, 180};
    std::string x;
    for (int size : {16, 32, 48, 100})
      for (int n = 0; n <= 8; ++n)
        for (int dim = 0; dim < 2; ++dim) {
          Canvas c(size, size);
          // The faces' colours pass through here, so the greyed picture has the same shape as the
          // normal one. Only the key colour has to stay out of it, or the corners would turn
          // opaque.
          auto tone = [&](RGB v) {
            if (!dim) return v;
            // A weighted brightness, squeezed into 110 to 195 so that the greyed face has low
            // contrast. The first background, 110, 170, 230, has brightness 158 and becomes grey
            // 162.
            int g = (v.R * 30 + v.G * 59 + v.B * 11) / 100;
            return RGB{uint8_t(110 + g / 3), uint8_t(110 + g / 3), uint8_t(110 + g / 3)};
          };
          // Scale factor against a 16-pixel design; the positions below are multiples of it.
          const double u = size / 16.0;
          c.Disc(0, 0, size, tone(backs[n]), tone(Mix(backs[n], Text, 1, 4)));
          // At 48 pixels u is 3, which gives a head of 27 starting at column 10 and row 9.
          const int head = static_cast<int>(9 * u), hx = (size - head) / 2, hy = static_cast<int>(3 * u);
          c.Disc(hx, hy, head, tone(skin), tone(Mix(skin, Text, 1, 5)));
          // Hair over the top of the head, longer for odd numbers.
          for (int j = 0; j < head / 3 + (n % 2) * head / 6; ++j)
            for (int i = 0; i < head; ++i)
              if (c.Get(hx + i, hy + j).R == tone(skin).R || j < head / 5) {
                // The top fifth of the head is painted across the whole box. Lower rows are
                // painted only where the red value equals that of the skin, which spares the
                // head's darker outline. Key pixels are skipped so that hair cannot fill a
                // transparent area.
                if (c.Get(hx + i, hy + j).R != Key.R || c.Get(hx + i, hy + j).G != Key.G) c.Set(hx + i, hy + j, tone(hair[n]));
              }
          // The eyes are at least one pixel wide and grow to 6 at size 100. Subtracting half their
          // size centres them on the thirds of the head.
          const int eye = std::max(1, size / 16), ey = hy + head / 2, ex1 = hx + head / 3 - eye / 2, ex2 = hx + head * 2 / 3 - eye / 2;
          c.Fill(ex1, ey, eye, eye, tone(Text));
          c.Fill(ex2, ey, eye, eye, tone(Text));
          // At 16 pixels there is no room for a mouth, so it starts with the 32-pixel faces.
          if (size >= 32) c.Fill(hx + head / 3, ey + head / 4, head / 3 + 1, std::max(1, size / 32), tone(RGB{200, 80, 70}));
          // Shoulders in the face's colour, darker.
          const RGB coat = tone(Mix(backs[n], Text, 2, 5));
          // Starts just below the head, which ends at 12 units. Pixels still in the key colour are
          // left alone, so the shoulders follow the round outline of the disc.
          for (int j = static_cast<int>(12.5 * u); j < size; ++j)
            for (int i = static_cast<int>(3 * u); i < size - static_cast<int>(3 * u); ++i)
              if (!(c.Get(i, j).R == Key.R && c.Get(i, j).G == Key.G && c.Get(i, j).B == Key.B)) c.Set(i, j, coat);
          // Size and number are joined without a separator: size 16, face 0, normal gives
          // FACE160N. The number must stay a single digit for the names to remain unambiguous.
          const std::string name = "FACE" + std::to_string(size) + std::to_string(n) + (dim ? "D" : "N");
          Picture(name + ".bmp", c);
          x += "<Item name=\"" + name + "\"><graphic name=\"" + name + ".bmp\"/></Item>";
        }
    return x;
  }

  // ---- menu side bar ---------------------------------------------------------------
  std::string MenuBar() {
    Canvas back(24, 400), bar(24, 120);
    back.Gradient(0, 0, 24, 400, Mix(Accent, White, 1, 2), Accent);
    bar.Gradient(0, 0, 24, 120, Accent, AccentDark);
    // Placed at row 96 of 120, so the 20-pixel mark ends 4 pixels above the lower end of the bar.
    Mark(bar, 2, 96, 20);
    return "<Item name=\"MenuBar\">" + Single(0, "Background", "MenuBarBack.bmp", back) +
           Single(1, "Bar", "MenuBar.bmp", bar) + "</Item>";
  }

  // ---- login dialogs and the About box -------------------------------------------
  std::string LoginLogo() {
    return "<Item name=\"LoginLogo\">" + Single(0, "Logo", "LoginLogo.bmp", Banner(300, 80, AccentLight, Accent)) +
           Single(1, "StickwiseLogo", "LoginLogo2.bmp", Banner(300, 80, RGB{255, 190, 120}, RGB{222, 120, 40})) +
           "</Item>";
  }
  // Writes the three login description files itself, so its outcome comes back through ok; the
  // returned string is empty and Run ignores it.
  std::string LoginFiles(bool& ok) {
    // Description stands to the left of the and, so the file is written even when an earlier one
    // has failed; swapping the operands would skip it.
    ok = Description("Login", Doc(FormItem("Login") + "<Item name=\"AboutLogo\">" +
                                  Single(0, "Logo", "AboutLogo.bmp", Banner(340, 90, AccentLight, AccentDark)) +
                                  "</Item>")) &&
         ok;
    // The work-mode chooser paints its whole window from part 0: two framed
    // fields (standard and Stickwise) below a banner.
    Canvas mode(301, 269);
    mode.Fill(0, 0, 301, 269, WindowBack);
    mode.Gradient(0, 0, 301, 56, AccentLight, Accent);
    Mark(mode, 12, 10, 36);
    // The second field lies 86 below the first: the boxes start at rows 68 and 154 and are 76
    // high, leaving a gap of 10.
    for (int k = 0; k < 2; ++k) {
      mode.Box(12, 68 + k * 86, 277, 76, White, FaceBottom, Border);
      Mark(mode, 24, 82 + k * 86, 44);
      for (int i = 0; i < 3; ++i) mode.Fill(80, 86 + k * 86 + i * 12, 180 - i * 30, 4, DisabledBorder);
    }
    ok = Description("Login2", Doc(FormItem("Login2") + LoginLogo() + "<Item name=\"LoginModule\">" +
                                   Single(0, "Background", "LoginModule.bmp", mode) + "</Item>")) &&
         ok;
    // Style 2: buttons (0), tab buttons (1: normal, hot, down), the tab
    // frame (2) and a separator (3).
    std::string btns = "<Item name=\"Login3Btns\">" + Faces(0, "Button", "Login3Button.bmp", 24, 24);
    {
      Canvas t(3 * 30, 26);
      const RGB tops[3] = {FaceBottom, Hover, White};
      for (int i = 0; i < 3; ++i) {
        t.Gradient(i * 30, 0, 30, 26, tops[i], i == 2 ? White : Track);
        // The frame is one row taller than the canvas, so its bottom line is clipped away and the
        // tab stays open toward the frame beneath it.
        t.Frame(i * 30, 0, 30, 27, Border);
        if (i == 2) t.Fill(i * 30 + 1, 0, 28, 2, Accent);
      }
      Picture("Login3Tabs.bmp", t);
      btns += PicturePart(1, "Tab", "Login3Tabs.bmp", Row(0, 0, 30, 26, 3, NineGrid(4, 4, 4, 4)));
    }
    {
      Canvas f(20, 20);
      f.Fill(0, 0, 20, 20, White);
      f.Frame(0, 0, 20, 20, Border);
      btns += Single(2, "TabFrame", "Login3Frame.bmp", f, NineGrid(2, 2, 2, 2));
      Canvas sep(20, 2);
      sep.Fill(0, 0, 20, 1, Border);
      sep.Fill(0, 1, 20, 1, White);
      // Margins only at the left and right: the two rows are a dark and a light line with no
      // middle row to stretch.
      btns += Single(3, "Separator", "Login3Sep.bmp", sep, NineGrid(1, 0, 1, 0));
    }
    btns += "</Item>";
    ok = Description("Login3", Doc(FormItem("Login3") + LoginLogo() + btns)) && ok;
    return "";
  }

  // ---- the updater ---------------------------------------------------------------------
  std::string UpdateItems() {
    Canvas down(48, 48);
    down.Disc(0, 0, 48, Accent, AccentDark);
    // The arrowhead shrinks from 20 pixels to 2 over ten rows. The stem above it ends on row 23,
    // directly where the head begins.
    for (int k = 0; k < 10; ++k) down.Fill(24 - 10 + k, 24 + k, 20 - 2 * k, 1, White);
    down.Fill(20, 10, 8, 14, White);
    down.Fill(12, 37, 24, 3, White);
    return FormItem("Update") + "<Item name=\"Update1\"><graphic name=\"Update1.bmp\"/>" +
           Single(0, "Logo", "Update1.bmp", Banner(120, 50, AccentLight, Accent)) + "</Item>" +
           "<Item name=\"Update2\"><graphic name=\"Update2.bmp\"/>" + Single(0, "Downloading", "Update2.bmp", down) +
           "</Item>";
  }

  // ---- the main window -------------------------------------------------------------------
  std::string MainFormItem() {
    std::string x;
    // Caption buttons of the layout: 7 shrink, 8 expand (normal, hot, down).
    {
      const int BW = 28, BH = 22;
      Canvas b(3 * BW, 2 * BH);
      for (int k = 0; k < 2; ++k)
        for (int st = 0; st < 3; ++st) {
          const int bx = st * BW, by = k * BH;
          if (st == 1) b.Fill(bx, by, BW, BH, Mix(Accent, White, 1, 4));
          if (st == 2) b.Fill(bx, by, BW, BH, AccentDark);
          // Two bars and an arrow pointing in (shrink) or out (expand).
          b.Fill(bx + 8, by + 6, 2, 10, White);
          b.Fill(bx + 18, by + 6, 2, 10, White);
          // The arrow is centred between the two bars, pointing left for shrink and right for
          // expand.
          b.Arrow(bx + 9, by + 6, 10, 10, k == 0 ? 0 : 1, White);
        }
      Picture("LayoutButtons.bmp", b);
      // Both buttons get the same position, 85, one button width beyond Minimize at 57. They take
      // the same place, so they are meant as alternatives.
      auto btn = [&](int Id, int Kind, const char* Name) {
        return "<Part id=\"" + std::to_string(Id) + "\" Name=\"" + Name +
               "\" TransparentColor=\"clFuchsia\" RelPos=\"1\" X=\"" + std::to_string(1 + 3 * BW) +
               "\" Y=\"1\" Width=\"" + std::to_string(BW) + "\" Height=\"" + std::to_string(BH) +
               "\"><Graphic name=\"LayoutButtons.bmp\"/>" + Row(0, Kind * BH, BW, BH, 3) + "</Part>";
      };
      x += btn(7, 0, "Shrink") + btn(8, 1, "Expand");
    }
    // 9: the frame around the own face (58 x 58, clear inside).
    {
      Canvas f(58, 58);
      f.Box(0, 0, 58, 58, White, FaceBottom, Border);
      // Clears a 50 x 50 opening in the finished box. The hot-coloured frame drawn next runs
      // around that opening one pixel outside it.
      f.Fill(4, 4, 50, 50, Key);
      f.Frame(3, 3, 52, 52, BorderHot);
      x += Single(9, "HeadFrame", "HeadFrame.bmp", f);
    }
    x += Faces(10, "MyHome", "MyHomeFace.bmp", 24, 20, true);
    // 11: the tab buttons' face, 65 x 29: normal, hot, down, disabled.
    {
      Canvas t(4 * 65, 29);
      const RGB tops[4] = {Track, Hover, White, DisabledFace};
      for (int i = 0; i < 4; ++i) {
        t.Gradient(i * 65, 0, 65, 29, tops[i], i == 2 ? White : FaceBottom);
        // A height of 30 on a 29-row canvas clips the bottom line along with its two cut corners,
        // so only the top corners are transparent.
        t.RoundFrame(i * 65, 0, 65, 30, i == 2 ? Accent : Border);
        if (i == 2) t.Fill(i * 65 + 1, 0, 63, 2, Accent);
      }
      Picture("TabButton.bmp", t);
      x += PicturePart(11, "TabButton", "TabButton.bmp", FourStates(0, 0, 65, 29, NineGrid(4, 4, 4, 4), TextColors));
    }
    // 12: the frame of the page area; its margins are the area's padding.
    {
      Canvas f(20, 20);
      f.Fill(0, 0, 20, 20, White);
      f.Frame(0, 0, 20, 20, Border);
      Picture("PageFrame.bmp", f);
      // The margins go in as Inner, so they belong to the part, while the nine-grid margins belong
      // to the state. The empty argument before them stands for no extra attributes.
      x += PicturePart(12, "PageFrame", "PageFrame.bmp", StateAt(0, 0, 20, 20, NineGrid(2, 2, 2, 2)), "",
                       Margins(1, 1, 1, 1));
    }
    // 13: the shortcut area, 138 high.
    {
      Canvas a(20, 138);
      a.Gradient(0, 0, 20, 138, White, FaceBottom);
      a.Fill(0, 0, 20, 1, Border);
      x += Single(13, "ShortCutArea", "ShortCutArea.bmp", a, NineGrid(2, 2, 2, 2));
    }
    // 14 and 15: the glyphs of the friend and album tabs.
    {
      Canvas g(16, 16), h(16, 16);
      g.Disc(5, 1, 6, Accent, AccentDark);
      g.Fill(3, 8, 10, 7, Accent);
      h.Fill(1, 2, 14, 12, RGB{200, 60, 40});
      h.Fill(3, 4, 10, 8, White);
      h.Fill(4, 5, 8, 5, RGB{120, 180, 235});
      x += Single(14, "RosterGlyph", "TabRoster.bmp", g) + Single(15, "AlbumGlyph", "TabAlbum.bmp", h);
    }
    // 18: the home glyph (also the home page's tab button).
    {
      Canvas g(16, 16);
      // The roof widens by one pixel on each side per row, from 2 to 14, and ends on row 7, right
      // above the walls.
      for (int k = 0; k < 7; ++k) g.Fill(8 - k - 1, 1 + k, 2 * k + 2, 1, RGB{200, 60, 40});
      g.Fill(3, 8, 10, 7, White);
      g.Frame(3, 8, 10, 7, Glyph);
      g.Fill(7, 11, 3, 4, Accent);
      x += Single(18, "Home", "Home.bmp", g);
    }
    // 19: the background of the page tabs.
    {
      Canvas t(20, 29);
      t.Gradient(0, 0, 20, 29, White, Track);
      t.Fill(0, 28, 20, 1, Border);
      x += Single(19, "TabBackground", "TabBackground.bmp", t, NineGrid(2, 2, 2, 2));
    }
    // 23: the frame of the system-message hint.
    {
      Canvas f(20, 20);
      f.Fill(0, 0, 20, 20, RGB{255, 250, 225});
      f.RoundFrame(0, 0, 20, 20, RGB{230, 200, 120});
      x += Single(23, "HintFrame", "HintFrame.bmp", f, NineGrid(3, 3, 3, 3));
    }
    x += Faces(26, "GuestLogin", "GuestButton.bmp", 24, 24);
    {
      Canvas sep(20, 2);
      sep.Fill(0, 0, 20, 1, Border);
      sep.Fill(0, 1, 20, 1, White);
      x += Single(27, "Separator", "Separator.bmp", sep, NineGrid(1, 0, 1, 0));
    }
    // The window's own parts follow the shared frame parts in the same item. The attribute text
    // begins with the space that FormItem needs.
    return FormItem("MainForm", x, " FontColor=\"" + Hex(Text) + "\"");
  }

  std::string MainFormExtras() {
    std::string x;
    // A face that shows only under the pointer.
    x += "<Item name=\"TransparentButton\">" + Faces(0, "Face", "TransparentButton.bmp", 24, 22, true) + "</Item>";
    // The splitter's grip, named by the resource string "ShortCutBtns".
    {
      Canvas g(5, 30);
      g.Fill(0, 0, 5, 30, Key);
      // Five short bars at rows 5, 10, 15, 20 and 25 of the 30.
      for (int i = 0; i < 5; ++i) g.Fill(1, 5 + i * 5, 3, 2, Glyph);
      x += "<Item name=\"ShortCutBtns\">" + Single(0, "Grip", "SplitterGrip.bmp", g) + "</Item>";
    }
    // The group rows of the settings tree.
    {
      Canvas t(20, 22);
      t.Gradient(0, 0, 20, 22, RGB{238, 243, 248}, RGB{222, 231, 240});
      t.Fill(0, 21, 20, 1, Border);
      x += "<Item name=\"TabCategory\">" + Single(0, "Group", "TabCategory.bmp", t, NineGrid(2, 2, 2, 2)) + "</Item>";
    }
    return x;
  }

  std::string TransformItems() {
    // The picture of the layout button of the compact window.
    Canvas g(16, 16);
    g.Fill(0, 0, 16, 16, Key);
    g.Frame(1, 2, 14, 12, AccentDark);
    g.Fill(2, 3, 4, 10, AccentLight);
    g.Arrow(6, 3, 9, 10, 1, AccentDark);
    Picture("TransIcon.bmp", g);
    return "<Item name=\"Transform\"/><Item name=\"TRANSICON\"><graphic name=\"TransIcon.bmp\"/>" +
           PicturePart(0, "Icon", "TransIcon.bmp", StateAt(0, 0, 16, 16)) + "</Item>";
  }

  std::string ShortCutItems() {
    // Faces of the shortcut buttons, 159 x 22, text left.
    return "<Item name=\"SHORTCUT\"/><Item name=\"GrahpicButton\">" + Faces(0, "Face", "GrahpicButton.bmp", 24, 22, true) +
           "</Item>";
  }

  // Fills two files' worth of text: the HomePage item is returned, and the Welcome items go out
  // through the reference. Run has to call it before it writes Welcome.
  std::string HomePageItems(std::string& Welcome) {
    Canvas back(480, 150), info(300, 84), arrow(40, 24);
    back.Gradient(0, 0, 480, 150, White, Mix(AccentLight, White, 2, 3));
    // The discs shrink from 24 to 14 pixels and get paler as i grows, on three rows chosen by i %
    // 3. Later ones lie over earlier ones where they touch.
    for (int i = 0; i < 6; ++i) back.Disc(360 + i * 14, 20 + (i % 3) * 30, 24 - i * 2, Mix(AccentLight, White, i, 6), Mix(AccentLight, White, i, 6));
    info.Box(0, 0, 300, 84, White, FaceBottom, Border);
    arrow.Fill(0, 0, 40, 24, Key);
    arrow.Fill(2, 9, 24, 6, RGB{240, 150, 40});
    // The head is drawn in columns that shrink from 24 pixels to 2, so the tip points right. It
    // begins at column 26, where the shaft ends.
    for (int k = 0; k < 12; ++k) arrow.Fill(26 + k, k, 1, 24 - 2 * k, RGB{240, 150, 40});
    Welcome = "<Item name=\"Welcome\">" + Single(0, "Background", "WelcomeBk.bmp", back, NineGrid(4, 4, 4, 4)) +
              Single(1, "InfoPanel", "InfoPanel.bmp", info, NineGrid(4, 4, 4, 4)) + "</Item>";
    std::string btns = "<Item name=\"WelcomeBtns\">";
    const RGB tints[3] = {Accent, RGB{200, 60, 40}, RGB{222, 120, 40}};
    for (int k = 0; k < 3; ++k) {
      Canvas c(4 * 110, 36);
      for (int st = 0; st < 4; ++st) {
        // The hot state has the lightest top, two thirds toward white against one third for normal
        // and down. The down state darkens at the bottom instead.
        RGB top = st == 3 ? DisabledFace : Mix(tints[k], White, st == 1 ? 2 : 1, 3);
        RGB bottom = st == 3 ? DisabledFace : st == 2 ? Mix(tints[k], Text, 1, 4) : tints[k];
        c.Box(st * 110, 0, 110, 36, top, bottom, st == 3 ? DisabledBorder : Mix(tints[k], Text, 1, 3));
      }
      const std::string file = "WelcomeBtn" + std::to_string(k) + ".bmp";
      Picture(file, c);
      btns += PicturePart(k, "Button" + std::to_string(k), file, FourStates(0, 0, 110, 36, NineGrid(5, 5, 5, 5)));
    }
    btns += Single(3, "Arrow", "WelcomeArrow.bmp", arrow) + "</Item>";
    Welcome += btns;
    return "<Item name=\"HomePage\" Color=\"" + Hex(White) + "\" FontColor=\"" + Hex(Text) + "\" LinkColor=\"" +
           Hex(Accent) + "\"/>";
  }

  // The declared encoding must match the bytes that Description writes, or a reader would misread
  // the Chinese font name.
  static std::string Doc(const std::string& Items) {
    return "<?xml version=\"1.0\" encoding=\"GBK\"?>\r\n<Skin>" + Items + "</Skin>\r\n";
  }

  bool Run() {
    std::error_code ec;
    // The overload with an error code does not throw. Its result is not examined; if the folder is
    // missing, the description writes fail and make ok false.
    fs::create_directories(Dir, ec);
    // Comes first because SkinForm fills FrameParts here. Moved below the login, update or main
    // window lines, those windows would be written without their frame parts.
    bool ok = Description("ControlSkin", Doc("<Item name=\"ControlSkin\"/>" + SkinForm() + ScrollBar() + Controls()));
    // Files of later features: valid, each with its own empty item so that a
    // lookup by that name is answered without another file test.
    for (const char* f : {"ControlSkin2", "pictures", "ThumbFrames", "MsnPopup"})
      ok = Description(f, Doc(std::string("<Item name=\"") + f + "\"/>")) && ok;
    ok = Description("faces", Doc("<Item name=\"faces\"/>" + FaceItems())) && ok;
    ok = Description("MenuBar", Doc(MenuBar())) && ok;
    LoginFiles(ok);
    // In the assignments to ok the call stands before the old value, so one failure does not stop
    // the remaining files from being written.
    ok = Description("Update", Doc(UpdateItems())) && ok;
    ok = Description("MainForm", Doc(MainFormItem() + MainFormExtras())) && ok;
    ok = Description("Transform", Doc(TransformItems())) && ok;
    ok = Description("SHORTCUT", Doc(ShortCutItems())) && ok;
    std::string welcome;
    ok = Description("HomePage", Doc(HomePageItems(welcome))) && ok;
    // Uses the text the HomePage line above has just filled in; placed earlier, it would write an
    // empty skin.
    ok = Description("Welcome", Doc(welcome)) && ok;
    ok = Description("RosterBar", Doc(RosterBar())) && ok;
    ok = Description("FLVForm", Doc(FLVForm())) && ok;
    return ok;
  }

private:
  // The output folder, used as given, so a relative path is taken from the working directory.
  fs::path Dir;
  // Markup of frame parts 0 to 6, empty until SkinForm has run and then unchanged, because nothing
  // else assigns it.
  std::string FrameParts;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: skingen <output folder>\n");
    // Exit code 2 means wrong usage, which a build script can tell apart from code 1, a
    // description that was not written.
    return 2;
  }
  return Generator(argv[1]).Run() ? 0 : 1;
}
