// The chat view's load: 10,000 lines, each a coloured header paragraph and
// an indented text paragraph with a link, appended to a read-only rich edit
// that scrolls to the bottom and repaints after every line; then paged
// through from the bottom to the top.  The reference does the same with
// plain pango: one PangoLayout per paragraph with the same attributes at the
// same width, the visible ones drawn into a cairo image.  Each side runs in
// a process of its own, so that their memory is counted apart.  The engine
// runs first; the reference takes the engine's text rectangle and screen dpi,
// so that both wrap at the same width and page by the same height, and the
// run fails when the two do not end with the same height, the same number
// of pages and the same pixels on the top page.  The two sides take turns
// for a few rounds (which goes first alternates), and the medians are shown,
// so that a busy machine slows both alike; processor time is shown beside
// the wall time, as it moves less with the load.  Each round prints each
// side's processor time and minor page faults; --side runs one side alone in
// the process, for a profiler.
//
// Then the same with the chat view's real lines: every text paragraph
// carries two emoticons, animated-picture objects made by the program's own
// insertion routine (one picture file decoded once for all its objects,
// their storages made only when first needed).  The reference draws the
// same decoded frames at the same places, as shape attributes painted with
// cairo.
#include <gif_lib.h>
#include <pango/pangocairo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "UI/OleDragdrop/RichEditUtils.h"
#include "platform/com/Ole.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Library.h"
#include "platform/win/drivers/headless/Headless.h"
#include "platform/win/richedit/RichEdit.h"

namespace {

int kLines = 10000;  // the first argument can lower it for a quick look
constexpr int kWidth = 400, kHeight = 600;
constexpr int kIndentPx = 16;

// Where the engine's text goes: its client area, the text rectangle in it
// and the screen's dpi.
struct TView {
  int ClientW = kWidth, ClientH = kHeight;
  RECT Text{1, 0, kWidth - 1, kHeight};
  int Dpi = 96;
};
TView gView;

struct TResult {
  double FirstMs = 0, LastMs = 0;  // per line, first and last thousand
  double PageMs = 0;               // per page
  double FirstCpu = 0, LastCpu = 0, PageCpu = 0;  // the same in processor time
  double BytesPerLine = 0;
  double FirstFaults = 0, LastFaults = 0, PageFaults = 0;  // minor page faults per line and per page
  int Pages = 0;                   // page-ups that moved the view
  long long Height = 0;            // of all the text, pixels
  TView View;
};

// The top page's pixels (0x00RRGGBB, ClientW x ClientH), sent beside the result.
std::vector<uint32_t> gPixels;
// Each side's top page of the last round, in the parent.
std::vector<uint32_t> gEnginePixels, gReferencePixels;

double Now() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

long Faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt + u.ru_majflt;
}

// Wall time, processor time and page faults at one moment.
struct TMark {
  double Ms = 0, Cpu = 0;
  long Faults = 0;
};
TMark Take() { return TMark{Now(), CpuNow(), ::Faults()}; }

// The appends' figures: the first thousand lines and the last.
struct TAppendMarks {
  TMark Start = Take(), FirstEnd, LastStart;
  void Line(int I) {
    if (I == 1000) FirstEnd = Take();
    if (I == kLines - 1000) LastStart = Take();
  }
  void Done(TResult& R) const {
    const TMark end = Take();
    R.FirstMs = (FirstEnd.Ms - Start.Ms) / 1000;
    R.LastMs = (end.Ms - LastStart.Ms) / 1000;
    R.FirstCpu = (FirstEnd.Cpu - Start.Cpu) / 1000;
    R.LastCpu = (end.Cpu - LastStart.Cpu) / 1000;
    R.FirstFaults = static_cast<double>(FirstEnd.Faults - Start.Faults) / 1000;
    R.LastFaults = static_cast<double>(end.Faults - LastStart.Faults) / 1000;
  }
};

// The paging figures, per page, from Start on.
void PageFigures(TResult& R, const TMark& Start) {
  const TMark end = Take();
  const int n = std::max(R.Pages, 1);
  R.PageMs = (end.Ms - Start.Ms) / n;
  R.PageCpu = (end.Cpu - Start.Cpu) / n;
  R.PageFaults = static_cast<double>(end.Faults - Start.Faults) / n;
}

long Rss() {
  std::ifstream f("/proc/self/statm");
  long size = 0, rss = 0;
  f >> size >> rss;
  return rss * sysconf(_SC_PAGESIZE);
}

std::string Header(int I) { return "user" + std::to_string(I % 7) + " 12:" + std::to_string(10 + I % 50) + ":00"; }
std::string Body(int I) {
  return "message number " + std::to_string(I) + " with some words to wrap see http://example.org/page/" +
         std::to_string(I) + " and more text after the link";
}

// The emoticon lines: the body's three pieces around two emoticons.
bool gEmoticons = false;
const char* kFaces[] = {"001.gif", "003.gif"};
std::string Folder() { return std::string(FOT_BIN_DIR) + "/Emoticons/"; }
std::string Piece(int I, int K) {
  if (K == 0) return "message number " + std::to_string(I) + " with some words ";
  if (K == 1) return " to wrap see http://example.org/page/" + std::to_string(I) + " and ";
  return " more text after the link";
}

// An object's extent goes to HIMETRIC and back at the screen's dpi, as the
// picture object reports it and the container turns it into pixels:
// multiply, then divide, rounding to the nearest.
int RoundTrip(int Pixels, int Dpi) {
  auto mulDiv = [](long long A, long long B, long long C) { return static_cast<int>((A * B + C / 2) / C); };
  return mulDiv(mulDiv(Pixels, 2540, Dpi), Dpi, 2540);
}


TResult Engine() {
  fotwin::Headless();
  LoadLibraryW(u"RICHED20.dll");
  HWND host = CreateWindowExW(0, u"RICHEDIT20W", u"", WS_POPUP | WS_VISIBLE | ES_MULTILINE | ES_READONLY | WS_VSCROLL,
                              0, 0, kWidth, kHeight, nullptr, nullptr, nullptr, nullptr);
  HWND e = host;
  SendMessageW(e, EM_AUTOURLDETECT, TRUE, 0);
  SendMessageW(e, EM_EXLIMITTEXT, 0, 0x7FFFFFFF);  // as the chat view's control sets it
  TResult r;
  RECT client{};
  GetClientRect(e, &client);
  r.View.ClientW = client.right;
  r.View.ClientH = client.bottom;
  SendMessageW(e, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&r.View.Text));
  HDC screen = GetDC(nullptr);
  r.View.Dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  ReleaseDC(nullptr, screen);
  CHARFORMAT2W head{};
  head.cbSize = sizeof head;
  head.dwMask = CFM_COLOR | CFM_FACE | CFM_SIZE | CFM_BOLD;
  head.crTextColor = RGB(0, 128, 64);
  head.yHeight = 180;
  head.dwEffects = CFE_BOLD;
  std::memcpy(head.szFaceName, u"Tahoma", 14);
  CHARFORMAT2W body = head;
  body.crTextColor = RGB(0, 0, 0);
  body.dwEffects = 0;
  PARAFORMAT2 flush{}, indent{};
  flush.cbSize = indent.cbSize = sizeof(PARAFORMAT2);
  flush.dwMask = indent.dwMask = PFM_STARTINDENT;
  indent.dxStartIndent = kIndentPx * 15;
  ComPtr<IRichEditOle> ole;
  if (gEmoticons) {
    // The picture server registered in a registry of the run's own.
    char home[] = "/tmp/fot-bench-XXXXXX";
    if (mkdtemp(home)) {
      setenv("XDG_CONFIG_HOME", (std::string(home) + "/config").c_str(), 1);
      setenv("FOTARIN_MACHINE_ROOT", (std::string(home) + "/machine").c_str(), 1);
    }
    CoInitialize(nullptr);
    if (FAILED(RegisterGifAnimator())) std::fprintf(stderr, "gifsprite.so did not register\n");
    SendMessageW(e, EM_GETOLEINTERFACE, 0, reinterpret_cast<LPARAM>(ole.PutVoid()));
  }
  long rss0 = Rss();
  TAppendMarks marks;
  for (int i = 0; i < kLines; ++i) {
    marks.Line(i);
    WideString h = Utf8ToWide(Header(i)) + u"\r", b = Utf8ToWide(Body(i)) + u"\r";
    LRESULT end = SendMessageW(e, WM_GETTEXTLENGTH, 0, 0);
    CHARRANGE at{static_cast<LONG>(end), static_cast<LONG>(end)};
    SendMessageW(e, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&at));
    SendMessageW(e, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&flush));
    SendMessageW(e, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&head));
    SendMessageW(e, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(h.c_str()));
    SendMessageW(e, EM_SETPARAFORMAT, 0, reinterpret_cast<LPARAM>(&indent));
    SendMessageW(e, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&body));
    if (gEmoticons) {
      for (int k = 0; k < 3; ++k) {
        WideString t = Utf8ToWide(Piece(i, k)) + (k == 2 ? u"\r" : u"");
        SendMessageW(e, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(t.c_str()));
        if (k < 2) InsertEmoticonObject(ole.Get(), Utf8ToWide(Folder() + kFaces[k]), static_cast<DWORD>(k + 1));
      }
    } else {
      SendMessageW(e, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(b.c_str()));
    }
    SendMessageW(e, WM_VSCROLL, SB_BOTTOM, 0);
    UpdateWindow(e);
  }
  marks.Done(r);
  r.BytesPerLine = static_cast<double>(Rss() - rss0) / kLines;
  POINT bottom{};
  SendMessageW(e, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&bottom));
  r.Height = bottom.y + (r.View.Text.bottom - r.View.Text.top);
  const TMark pages = Take();
  while (true) {
    POINT before{}, after{};
    SendMessageW(e, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&before));
    SendMessageW(e, WM_VSCROLL, SB_PAGEUP, 0);
    UpdateWindow(e);
    SendMessageW(e, EM_GETSCROLLPOS, 0, reinterpret_cast<LPARAM>(&after));
    if (after.y == before.y) break;
    ++r.Pages;
  }
  PageFigures(r, pages);
  // The top page as the window shows it.
  {
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = r.View.ClientW;
    bi.bmiHeader.biHeight = -r.View.ClientH;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC mem = CreateCompatibleDC(nullptr);
    HBITMAP bmp = CreateDIBSection(mem, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(mem, bmp);
    SendMessageW(e, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(mem), PRF_CLIENT | PRF_ERASEBKGND);
    GdiFlush();
    const auto* px = static_cast<const uint32_t*>(bits);
    if (px) gPixels.assign(px, px + static_cast<size_t>(r.View.ClientW) * r.View.ClientH);
    for (uint32_t& p : gPixels) p &= 0xFFFFFF;
    SelectObject(mem, old);
    DeleteObject(bmp);
    DeleteDC(mem);
  }
  ole = nullptr;
  DestroyWindow(host);
  return r;
}

// Frame 0 of a GIF as a cairo picture, decoded once.
cairo_surface_t* DecodeFace(const std::string& File) {
  int err = 0;
  GifFileType* g = DGifOpenFileName(File.c_str(), &err);
  if (!g || DGifSlurp(g) != GIF_OK || g->ImageCount < 1) {
    if (g) DGifCloseFile(g, &err);
    return nullptr;
  }
  const SavedImage& im = g->SavedImages[0];
  ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
  int transparent = -1;
  for (int i = 0; i < im.ExtensionBlockCount; ++i) {
    GraphicsControlBlock gcb;
    if (im.ExtensionBlocks[i].Function == GRAPHICS_EXT_FUNC_CODE &&
        DGifExtensionToGCB(im.ExtensionBlocks[i].ByteCount, im.ExtensionBlocks[i].Bytes, &gcb) == GIF_OK)
      transparent = gcb.TransparentColor;
  }
  const int w = g->SWidth, h = g->SHeight;
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  auto* px = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
  const int stride = cairo_image_surface_get_stride(s) / 4;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int c = im.RasterBits[static_cast<size_t>(y) * im.ImageDesc.Width + x];
      const GifColorType& k = map->Colors[c];
      px[y * stride + x] = c == transparent ? 0 : 0xFF000000u | (k.Red << 16) | (k.Green << 8) | k.Blue;
    }
  cairo_surface_mark_dirty(s);
  DGifCloseFile(g, &err);
  return s;
}

// Paints the frame a shape attribute stands for at the current point.
void PaintShape(cairo_t* Cr, PangoAttrShape* Shape, gboolean DoPath, gpointer) {
  if (DoPath || !Shape->data) return;
  double x, y;
  cairo_get_current_point(Cr, &x, &y);
  cairo_set_source_surface(Cr, static_cast<cairo_surface_t*>(Shape->data),
                           x, y + static_cast<double>(Shape->logical_rect.y) / PANGO_SCALE);
  cairo_paint(Cr);
}

// Plain pango: the same paragraphs and attributes in the engine's text
// rectangle, summed heights, the visible layouts drawn; the empty paragraph
// after the last line break counts as the engine's does.
TResult Reference() {
  const TView& v = gView;
  const int left = v.Text.left, top0 = v.Text.top;
  const int width = v.Text.right - v.Text.left, viewH = v.Text.bottom - v.Text.top;
  PangoFontMap* map = pango_cairo_font_map_new();
  PangoContext* ctx = pango_font_map_create_context(map);
  pango_cairo_context_set_resolution(ctx, v.Dpi);
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_RGB24, v.ClientW, v.ClientH);
  // 9 points at the screen's dpi, as the engine sizes its fonts.
  const int fontSize = static_cast<int>(int64_t(180) * v.Dpi * PANGO_SCALE / 1440);
  PangoFontDescription* bold = pango_font_description_from_string("DejaVu Sans Bold");
  pango_font_description_set_absolute_size(bold, fontSize);
  PangoFontDescription* plain = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(plain, fontSize);
  std::vector<PangoLayout*> paras;
  std::vector<int> x, tops;
  int total = 0;
  PangoLayout* tail = pango_layout_new(ctx);
  pango_layout_set_font_description(tail, plain);
  int tailH = 0;
  pango_layout_get_pixel_size(tail, nullptr, &tailH);
  auto draw = [&](int Top) {
    cairo_t* cr = cairo_create(surf);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_rectangle(cr, 0, top0, v.ClientW, viewH);
    cairo_clip(cr);
    auto it = std::upper_bound(tops.begin(), tops.end(), Top);
    size_t i = it == tops.begin() ? 0 : static_cast<size_t>(it - tops.begin()) - 1;
    for (; i < paras.size() && tops[i] < Top + viewH; ++i) {
      cairo_move_to(cr, left + x[i], top0 + tops[i] - Top);
      pango_cairo_show_layout(cr, paras[i]);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surf);
  };
  cairo_surface_t* faces[2] = {nullptr, nullptr};
  if (gEmoticons) {
    for (int k = 0; k < 2; ++k) faces[k] = DecodeFace(Folder() + kFaces[k]);
    pango_cairo_context_set_shape_renderer(ctx, &PaintShape, nullptr, nullptr);
  }
  auto add = [&](const std::string& Text, PangoFontDescription* Font, guint16 R, guint16 G, guint16 B, int Indent,
                 bool Link) {
    PangoLayout* l = pango_layout_new(ctx);
    pango_layout_set_text(l, Text.data(), static_cast<int>(Text.size()));
    pango_layout_set_font_description(l, Font);
    pango_layout_set_width(l, std::max(1, width - Indent) * PANGO_SCALE);
    pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
    PangoAttrList* a = pango_attr_list_new();
    pango_attr_list_insert(a, pango_attr_foreground_new(R, G, B));
    if (Link) {
      // A link found in text of a colour of its own keeps that colour, underlined.
      size_t s = Text.find("http://"), e = Text.find(' ', s);
      PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
      u->start_index = static_cast<guint>(s);
      u->end_index = static_cast<guint>(e);
      pango_attr_list_insert(a, u);
    }
    // Each U+FFFC stands for an emoticon: its frame at the object's extent,
    // its bottom a fifth of the font's size below the base line.
    const std::string mark = "\xEF\xBF\xBC";
    const int below = pango_font_description_get_size(Font) / 5 / PANGO_SCALE;
    int k = 0;
    for (size_t at = Text.find(mark); at != std::string::npos && k < 2; at = Text.find(mark, at + 3), ++k) {
      int w = faces[k] ? RoundTrip(cairo_image_surface_get_width(faces[k]), v.Dpi) : 0;
      int h = faces[k] ? RoundTrip(cairo_image_surface_get_height(faces[k]), v.Dpi) : 0;
      PangoRectangle rect{0, (below - h) * PANGO_SCALE, w * PANGO_SCALE, h * PANGO_SCALE};
      PangoAttribute* sh = pango_attr_shape_new_with_data(&rect, &rect, faces[k], nullptr, nullptr);
      sh->start_index = static_cast<guint>(at);
      sh->end_index = static_cast<guint>(at + 3);
      pango_attr_list_insert(a, sh);
    }
    pango_layout_set_attributes(l, a);
    pango_attr_list_unref(a);
    int h = 0;
    pango_layout_get_pixel_size(l, nullptr, &h);
    paras.push_back(l);
    x.push_back(Indent);
    tops.push_back(total);
    total += h;
  };
  auto bottomTop = [&] { return std::max(0, total + tailH - viewH); };
  long rss0 = Rss();
  TResult r;
  r.View = v;
  TAppendMarks marks;
  for (int i = 0; i < kLines; ++i) {
    marks.Line(i);
    add(Header(i), bold, 0, 128 * 257, 64 * 257, 0, false);
    if (gEmoticons) add(Piece(i, 0) + "\xEF\xBF\xBC" + Piece(i, 1) + "\xEF\xBF\xBC" + Piece(i, 2), plain, 0, 0, 0, kIndentPx, true);
    else add(Body(i), plain, 0, 0, 0, kIndentPx, true);
    draw(bottomTop());
  }
  marks.Done(r);
  r.BytesPerLine = static_cast<double>(Rss() - rss0) / kLines;
  r.Height = total + tailH;
  const TMark pages = Take();
  for (int top = bottomTop(); top > 0;) {
    top = std::max(0, top - viewH);
    draw(top);
    ++r.Pages;
  }
  PageFigures(r, pages);
  const auto* px = reinterpret_cast<const uint8_t*>(cairo_image_surface_get_data(surf));
  const int stride = cairo_image_surface_get_stride(surf);
  for (int y = 0; y < v.ClientH; ++y)
    for (int xx = 0; xx < v.ClientW; ++xx)
      gPixels.push_back(reinterpret_cast<const uint32_t*>(px + static_cast<size_t>(y) * stride)[xx] & 0xFFFFFF);
  for (PangoLayout* l : paras) g_object_unref(l);
  g_object_unref(tail);
  pango_font_description_free(bold);
  pango_font_description_free(plain);
  for (cairo_surface_t* f : faces)
    if (f) cairo_surface_destroy(f);
  cairo_surface_destroy(surf);
  g_object_unref(ctx);
  g_object_unref(map);
  return r;
}

bool WriteAll(int Fd, const void* Data, size_t Size) {
  const auto* p = static_cast<const char*>(Data);
  while (Size > 0) {
    ssize_t n = write(Fd, p, Size);
    if (n <= 0) return false;
    p += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int Fd, void* Data, size_t Size) {
  auto* p = static_cast<char*>(Data);
  while (Size > 0) {
    ssize_t n = read(Fd, p, Size);
    if (n <= 0) return false;
    p += n;
    Size -= static_cast<size_t>(n);
  }
  return true;
}

// Runs one side in a child; its result and its top page's pixels come back
// through a pipe.
bool InChild(TResult (*Side)(), TResult& R, std::vector<uint32_t>& Pixels) {
  int fd[2];
  if (pipe(fd) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    TResult r = Side();
    uint64_t n = gPixels.size();
    bool ok = WriteAll(fd[1], &r, sizeof r) && WriteAll(fd[1], &n, sizeof n) &&
              WriteAll(fd[1], gPixels.data(), n * sizeof(uint32_t));
    _exit(ok ? 0 : 1);
  }
  close(fd[1]);
  uint64_t n = 0;
  bool ok = ReadAll(fd[0], &R, sizeof R) && ReadAll(fd[0], &n, sizeof n);
  if (ok) {
    Pixels.resize(n);
    ok = ReadAll(fd[0], Pixels.data(), n * sizeof(uint32_t));
  }
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  size_t n = V.size();
  return n == 0 ? 0 : n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}

// Every round's figures of one side; the median of one of them.
struct TRounds {
  std::vector<TResult> R;
  double Med(double TResult::*Field) const {
    std::vector<double> v;
    for (const TResult& r : R) v.push_back(r.*Field);
    return Median(v);
  }
};

}  // namespace

// bench_richedit [lines] [--rounds=N] [--only=plain|emoticons] [--side=richedit|pango]
int main(int argc, char** argv) {
  int rounds = 3;
  std::string only, side;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(a.c_str() + 9));
    else if (a.rfind("--only=", 0) == 0) only = a.substr(7);
    else if (a.rfind("--side=", 0) == 0) side = a.substr(7);
    else kLines = std::max(2000, std::atoi(a.c_str()));
  }
  setenv("FOTARIN_DISPLAY", "headless", 0);
  if (!side.empty()) {
    // One side alone in this process, for a profiler; the reference takes
    // the engine's default view.
    gEmoticons = only != "plain";
    bool engine = side == "richedit";
    if (!engine && side != "pango") {
      std::fprintf(stderr, "--side takes richedit or pango\n");
      return 2;
    }
    TResult r = engine ? Engine() : Reference();
    std::printf("%s, %s lines: cpu ms per line %.4f (first 1000), %.4f (last 1000), per page %.4f; %d pages\n",
                side.c_str(), gEmoticons ? "emoticon" : "plain", r.FirstCpu, r.LastCpu, r.PageCpu, r.Pages);
    return 0;
  }
  bool same = true;
  for (bool emoticons : {false, true}) {
    if (!only.empty() && only != (emoticons ? "emoticons" : "plain")) continue;
    gEmoticons = emoticons;
    std::printf("%s\n", emoticons ? "\nlines with two emoticons each:" : "plain lines:");
    TRounds eng, ref;
    bool failed = false;
    for (int round = 0; round < rounds && !failed; ++round) {
      // The reference needs the engine's view, so the engine opens; then
      // the sides take turns at going first.
      for (int k = 0; k < 2; ++k) {
        bool engine = (round % 2 == 0) == (k == 0);
        TResult r;
        std::vector<uint32_t> px;
        if (!InChild(engine ? &Engine : &Reference, r, px)) {
          std::fprintf(stderr, "the %s side failed\n", engine ? "rich-edit" : "pango");
          return 1;
        }
        if (engine) gView = r.View;
        (engine ? eng : ref).R.push_back(r);
        std::printf("  %-9s cpu ms per line %.4f %.4f, per page %.4f; faults per line %.1f %.1f, per page %.1f\n",
                    engine ? "rich edit" : "pango", r.FirstCpu, r.LastCpu, r.PageCpu, r.FirstFaults, r.LastFaults,
                    r.PageFaults);
        (engine ? gEnginePixels : gReferencePixels) = std::move(px);
      }
      const TResult &e = eng.R.back(), &f = ref.R.back();
      const std::vector<uint32_t>&ep = gEnginePixels, &rp = gReferencePixels;
      size_t differ = ep.size() == rp.size() ? 0 : std::max(ep.size(), rp.size());
      for (size_t i = 0; i < std::min(ep.size(), rp.size()); ++i) differ += ep[i] != rp[i];
      if (round == 0)
        std::printf("height: %lld px (rich edit), %lld px (pango); pages: %d (rich edit), %d (pango); "
                    "top page: %zu of %zu pixels differ\n",
                    e.Height, f.Height, e.Pages, f.Pages, differ, ep.size());
      if (e.Height != f.Height || e.Pages != f.Pages || differ != 0 || ep.empty()) {
        std::fprintf(stderr, "FAILED: the two sides did not lay out and draw the same %s\n",
                     emoticons ? "lines with emoticons" : "plain lines");
        same = false;
        failed = true;
      }
      std::printf("round %d: append ratio %.2f, paging ratio %.2f (processor time: %.2f, %.2f)\n", round + 1,
                  (e.FirstMs + e.LastMs) / (f.FirstMs + f.LastMs), e.PageMs / f.PageMs,
                  (e.FirstCpu + e.LastCpu) / (f.FirstCpu + f.LastCpu), e.PageCpu / f.PageCpu);
    }
    std::printf("medians of %zu rounds:\n", eng.R.size());
    std::printf("%-28s %12s %12s %8s\n", "", "rich edit", "pango", "ratio");
    auto row = [&](const char* Name, double TResult::*Field) {
      double a = eng.Med(Field), b = ref.Med(Field);
      std::printf("%-28s %12.4f %12.4f %8.2f\n", Name, a, b, b > 0 ? a / b : 0.0);
    };
    row("ms per line, first 1000", &TResult::FirstMs);
    row("ms per line, last 1000", &TResult::LastMs);
    row("ms per page", &TResult::PageMs);
    row("cpu ms per line, first 1000", &TResult::FirstCpu);
    row("cpu ms per line, last 1000", &TResult::LastCpu);
    row("cpu ms per page", &TResult::PageCpu);
    row("bytes per line", &TResult::BytesPerLine);
    auto sum = [](const TRounds& T) { return T.Med(&TResult::FirstMs) + T.Med(&TResult::LastMs); };
    std::printf("append ratio %.2f (target <= 2.0), last/first thousand %.2f (target <= 1.2), paging ratio %.2f "
                "(target <= 1.5), memory ratio %.2f (target <= 1.5)\n",
                sum(eng) / sum(ref), eng.Med(&TResult::LastMs) / eng.Med(&TResult::FirstMs),
                eng.Med(&TResult::PageMs) / ref.Med(&TResult::PageMs),
                eng.Med(&TResult::BytesPerLine) / ref.Med(&TResult::BytesPerLine));
  }
  return same ? 0 : 1;
}
