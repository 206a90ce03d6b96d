// The rich-edit window: layout with pango per paragraph, painting of what
// is visible, editing, undo, the clipboard, streams and the messages.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <deque>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include <unistd.h>

#include "platform/gdiplus/FontAlias.h"
#include "platform/rtl/StrUtils.h"
#include "platform/win/Clipboard.h"
#include "platform/win/Gdi.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/controls/ControlKit.h"
#include "platform/win/controls/ControlsInternal.h"
#include "platform/win/richedit/RichEditDoc.h"
#include "platform/win/richedit/RichEditEngine.h"
#include "platform/win/richedit/RichEditRtf.h"

namespace fotre {

namespace {

// Runs a rich-edit window: EngineProc hands messages to the window's TRichEditEngine, whose Proc
// settles a postponed view before HandleMessage reads or changes the document. Typed, pasted and
// set text goes through Edit, which applies the limit, records undo, calls FDoc.Replace and marks
// links; Changed then tells the parent. Layout is lazy: EnsureLayout rebuilds dirty paragraphs and
// the running sums of heights and lines that geometry, scrolling and painting read. Messages that
// build text in pieces leave the view stale until another message or a paint settles it. Pango
// calls run under fotgdi::TextLock.
constexpr UINT WM_IME_CHAR_ = 0x0286;
constexpr int kInset = 1;          // pixels between the client edge and the text
constexpr int kSelectionBar = 8;   // pixels of the selection bar left of the text
constexpr LONG kStreamMax = 64 << 20;  // bytes an EM_STREAMIN takes at most

bool IsHigh(WideChar C) { return C >= 0xD800 && C < 0xDC00; }
bool IsLow(WideChar C) { return C >= 0xDC00 && C < 0xE000; }
// GetKeyState reports a key that is down in the sign bit, hence the test for a negative value.
bool Ctrl() { return GetKeyState(VK_CONTROL) < 0; }
bool Shift() { return GetKeyState(VK_SHIFT) < 0; }

// Widens a channel of 0..255 to pango's 0..65535: 255 * 257 is 65535 and 0 stays 0.
guint16 Ch16(BYTE V) { return static_cast<guint16>(V * 257); }

// A top-down 32-bit DIB section of W x H for DC; nullptr when none.
HBITMAP MakeDib(HDC DC, int W, int H, void** Bits) {
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = W;
  // A negative height puts the top row first in memory, the row order cairo draws in.
  bi.bmiHeader.biHeight = -H;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  *Bits = nullptr;
  HBITMAP b = CreateDIBSection(DC, &bi, DIB_RGB_COLORS, Bits, nullptr, 0);
  // Without its pixel pointer the bitmap is no use to the callers, so that counts as a failure
  // too.
  if (b && !*Bits) {
    DeleteObject(b);
    b = nullptr;
  }
  return b;
}

// Colour pixels of the GDI carry alpha 0; cairo leaves it set.  Most of a
// paint's pixels pass here, so sixteen go at a time.  Rows are Stride
// pixels apart.
void ClearAlpha(void* Bits, int W, int H, ptrdiff_t Stride) {
  using TFour = uint32_t __attribute__((vector_size(16), aligned(4), may_alias));
  constexpr uint32_t k = 0x00FFFFFF;
  constexpr TFour kMask = {k, k, k, k};
  // Without a gap between rows the picture is one run of W * H pixels and the blocks of sixteen
  // can pass over row ends. With a gap each row goes by itself, since the pixels in between are
  // not part of the picture given.
  const bool packed = Stride == W;
  const size_t n = packed ? static_cast<size_t>(W) * static_cast<size_t>(H) : static_cast<size_t>(W);
  for (int y = 0; y < (packed ? 1 : H); ++y) {
    auto* px = static_cast<uint32_t*>(Bits) + y * Stride;
    size_t i = 0;
    // Of 20 pixels, sixteen go through the four vectors and four through the loop below. The
    // vector type is declared with an alignment of 4 bytes, because a row may begin at a pixel
    // that is not on a 16-byte boundary.
    for (; i + 16 <= n; i += 16) {
      TFour* v = reinterpret_cast<TFour*>(px + i);
      v[0] &= kMask;
      v[1] &= kMask;
      v[2] &= kMask;
      v[3] &= kMask;
    }
    for (; i < n; ++i) px[i] &= k;
  }
}

// ClearAlpha over R (pixels of Bits, Stride pixels a row) inside W x H.
void ClearAlphaIn(void* Bits, int W, int H, ptrdiff_t Stride, RECT R) {
  // Callers pass boxes widened by a margin, which can hang over the picture's edges, so the box is
  // cut to the picture before pixels are written.
  R.left = std::max<LONG>(R.left, 0);
  R.top = std::max<LONG>(R.top, 0);
  R.right = std::min<LONG>(R.right, W);
  R.bottom = std::min<LONG>(R.bottom, H);
  if (R.left >= R.right || R.top >= R.bottom) return;
  ClearAlpha(static_cast<uint32_t*>(Bits) + R.top * Stride + R.left, R.right - R.left, R.bottom - R.top, Stride);
}

// The pixels of Area (logical coordinates of DC) when DC draws on a
// top-down 32-bit surface that may be drawn on all over Area with the DC's
// coordinates those of the device: the top-left pixel and the stride in
// pixels.
bool DirectPixels(HDC DC, const RECT& Area, uint32_t*& Top, ptrdiff_t& Stride) {
  POINT win{}, vp{}, org{};
  // With the plain text mapping and both origins at 0, a logical coordinate and a device pixel are
  // the same number; any other DC is left to the buffer.
  if (GetMapMode(DC) != MM_TEXT || !GetWindowOrgEx(DC, &win) || !GetViewportOrgEx(DC, &vp)) return false;
  if (win.x != 0 || win.y != 0 || vp.x != 0 || vp.y != 0) return false;
  HBITMAP surface = fotgdi::DCSurface(DC, &org);
  fotgdi::TPixels px;
  if (!surface || !fotgdi::GetBitmapPixels(surface, px) || px.BitsPixel != 32 || px.Stride <= 0 ||
      px.Stride % 4 != 0)
    return false;
  // Cairo will write into these pixels without asking the DC, so the whole of Area has to lie
  // inside the surface.
  if (org.x + Area.left < 0 || org.y + Area.top < 0 || org.x + Area.right > px.Width ||
      org.y + Area.bottom > px.Height)
    return false;
  // A clip that takes away part of Area rules the direct way out too: cairo does not know the DC's
  // clip and would draw over what it protects.
  if (!fotgdi::DCDrawsAll(DC, Area)) return false;
  // From here on the stride counts pixels. With 400 bytes a row, the surface at origin 0, 0 and
  // Area starting at 10, 2, Top is pixel 2 * 100 + 10 = 210.
  Stride = px.Stride / 4;
  Top = reinterpret_cast<uint32_t*>(px.Top) + (org.y + Area.top) * Stride + org.x + Area.left;
  return true;
}

// One pango context per thread (pango objects stay on their thread).
struct TPangoCtx {
  PangoFontMap* Map = nullptr;
  PangoContext* Ctx = nullptr;
  int Dpi = 96;
  explicit TPangoCtx(int ADpi) : Dpi(ADpi) {
    Map = pango_cairo_font_map_new();
    Ctx = pango_font_map_create_context(Map);
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_ON);
    pango_cairo_context_set_font_options(Ctx, o);
    cairo_font_options_destroy(o);
    // The resolution stays at 96 whatever Dpi is, because FontOf sets absolute sizes that already
    // have the resolution worked in; scaling here would count it twice.
    pango_cairo_context_set_resolution(Ctx, 96);
  }
  // The contexts are thread_local, so this runs as a thread ends, when another thread may be
  // inside pango; hence the shared text lock.
  ~TPangoCtx() {
    std::lock_guard<std::recursive_mutex> g(fotgdi::TextLock());
    g_object_unref(Ctx);
    g_object_unref(Map);
  }
};
PangoContext* PangoFor(int Dpi) {
  // One context for each thread and resolution, so that a printer's layouts do not mix with the
  // screen's. MakeLayout calls this with the text lock held, which also covers the making of a new
  // context.
  thread_local std::map<int, std::unique_ptr<TPangoCtx>> ctxs;
  auto& c = ctxs[Dpi];
  if (!c) c = std::make_unique<TPangoCtx>(Dpi);
  return c->Ctx;
}

// ---- the in-process clipboard format --------------------------------------------------
// "RichEdit Text and Objects" holds a token of the copied fragment, which
// stays here with the formats it uses.
struct TPortable {
  WideString Text;
  std::vector<TRun> Runs;  // Cf: index into Cfs
  // Held by value: an index into one document's format table means nothing in another document, so
  // Copy brings the formats along and ClipboardFragment adds them to the table of the receiving
  // one.
  std::vector<CHARFORMAT2W> Cfs;
  std::vector<PARAFORMAT2> Pfs;  // one per CR
};
// What goes on the system clipboard in place of the fragment. Pid and Serial together tell a paste
// whether gClipData in its own process is still the fragment that this token stands for.
struct TClipToken {
  uint32_t Magic = 0x4F545246;  // "FRTO"
  uint32_t Pid = 0;
  uint64_t Serial = 0;
};
std::mutex& ClipLock() {
  static std::mutex m;
  return m;
}
// Raised by each Copy under ClipLock, so that a token from an earlier copy stops matching.
uint64_t gClipSerial = 0;
// The last copied fragment. Its runs share ownership of the objects, so a copied object lives on
// here after it was deleted from the text, until the next Copy replaces the fragment.
std::shared_ptr<TPortable> gClipData;

}  // namespace

// The name is registered at the first call and the number kept; the two functions below work the
// same way.
UINT FormatRtf() {
  static UINT f = RegisterClipboardFormatW(u"Rich Text Format");
  return f;
}
UINT FormatRtfNoObjs() {
  static UINT f = RegisterClipboardFormatW(u"Rich Text Format Without Objects");
  return f;
}
UINT FormatTextAndObjects() {
  static UINT f = RegisterClipboardFormatW(u"RichEdit Text and Objects");
  return f;
}

// ---- the engine ------------------------------------------------------------------------
TRichEditEngine::TRichEditEngine(HWND Wnd, bool Unicode) : FWnd(Wnd), FUnicode(Unicode) {
  FNotify.Bind(Wnd, GetParent(Wnd));
  HDC dc = GetDC(nullptr);
  FDpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (FDpi <= 0) FDpi = 96;
  if (dc) ReleaseDC(nullptr, dc);
  SetDefaultFont(fotctl::ControlFont(nullptr));
  FLimit = RICHEDIT_DEFAULT_LIMIT;
  FOle = MakeOleSide(*this);
  DWORD st = Style();
  FWrap = (st & ES_MULTILINE) && !(st & (WS_HSCROLL | ES_AUTOHSCROLL));
  // Decides the matter for multi-line controls: without WS_HSCROLL the text wraps, even when
  // ES_AUTOHSCROLL is set. A single-line control keeps FWrap false from the line above.
  if ((st & ES_MULTILINE) && (st & WS_HSCROLL) == 0) FWrap = true;
  UpdateView();
}

// The OLE side hears of the end first and is freed last, so it still exists while DropAll detaches
// the objects and while clearing the undo stacks lets go of those that only a step still held.
TRichEditEngine::~TRichEditEngine() {
  FBuffer.Free();
  if (FOle) FOle->Closing();
  FDoc.DropAll();
  FUndo.clear();
  FRedo.clear();
  FOle.reset();
}

DWORD TRichEditEngine::Style() const { return fotctl::StyleOf(FWnd); }
bool TRichEditEngine::ReadOnly() const { return (Style() & ES_READONLY) != 0; }
bool TRichEditEngine::Multi() const { return (Style() & ES_MULTILINE) != 0; }
bool TRichEditEngine::Transparent() const { return (fotctl::ExStyleOf(FWnd) & WS_EX_TRANSPARENT) != 0; }

void TRichEditEngine::SetDefaultFont(HFONT Font) {
  LOGFONTW lf{};
  // A missing font, or a handle that gives no LOGFONTW, leaves the default format as it was.
  if (!Font || !GetObjectW(Font, sizeof lf, &lf)) return;
  CHARFORMAT2W cf = FDoc.Cf(FDefaultCf);
  // A negative height is the character height and a positive one the cell height; both are taken
  // as the size here, and 0 becomes 12 pixels.
  int px = lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
  if (px == 0) px = 12;
  // Pixels to twips, 1440 to an inch: 12 pixels at 96 dots per inch are 180 twips, or 9 points.
  cf.yHeight = px * 1440 / FDpi;
  size_t n = 0;
  for (; n + 1 < LF_FACESIZE && lf.lfFaceName[n]; ++n) cf.szFaceName[n] = lf.lfFaceName[n];
  for (; n < LF_FACESIZE; ++n) cf.szFaceName[n] = 0;
  cf.wWeight = static_cast<WORD>(lf.lfWeight ? lf.lfWeight : 400);
  // The four effects a font can carry are set anew; the others, the automatic colours among them,
  // come over from the old default.
  cf.dwEffects &= ~(CFE_BOLD | CFE_ITALIC | CFE_UNDERLINE | CFE_STRIKEOUT);
  if (cf.wWeight >= 700) cf.dwEffects |= CFE_BOLD;
  if (lf.lfItalic) cf.dwEffects |= CFE_ITALIC;
  if (lf.lfUnderline) cf.dwEffects |= CFE_UNDERLINE;
  if (lf.lfStrikeOut) cf.dwEffects |= CFE_STRIKEOUT;
  cf.bCharSet = lf.lfCharSet;
  cf.bPitchAndFamily = lf.lfPitchAndFamily;
  ChangeDefault(cf);
}

// Runs are pointed at the new index in place, without an undo step. They are recognised by their
// index, so text that was given exactly the old default's format explicitly follows as well.
void TRichEditEngine::ChangeDefault(const CHARFORMAT2W& Cf) {
  int old = FDefaultCf;
  FDefaultCf = FDoc.AddCf(Cf);
  if (old == FDefaultCf) return;
  // Text in the default format follows it.
  for (int i = 0; i < FDoc.ParaCount(); ++i) {
    TPara& p = FDoc.Para(i);
    bool touched = false;
    for (TRun& r : p.Runs)
      if (r.Cf == old) {
        r.Cf = FDefaultCf;
        touched = true;
      }
    if (touched) p.L.Valid = false;
  }
  // Layouts of untouched paragraphs are dropped too, as FamilyOf falls back on the default's face
  // for a face that is not installed.
  FDoc.MarkAllDirty();
  // -1 means no format is waiting for the next typed text; InsertCf then takes it from the
  // surroundings.
  FInsertCf = -1;
  Refresh();
}

// ---- geometry -------------------------------------------------------------------------
void TRichEditEngine::UpdateView() {
  RECT c;
  GetClientRect(FWnd, &c);
  // A rectangle set by EM_SETRECT stays as it is when the window is sized. Otherwise the view is
  // the client area less the insets: a width of 100 without a selection bar gives 1..99, and with
  // one 9..99.
  if (!FRectSet) {
    FView = c;
    FView.left += kInset + (SelectionBar() ? kSelectionBar : 0);
    FView.right -= kInset;
    if (FView.right < FView.left) FView.right = FView.left;
  }
  // -1 stands for no wrapping. Since only a new width marks the layouts dirty, a change of height
  // alone costs no new layout.
  int w = FWrap ? std::max<int>(1, FView.right - FView.left) : -1;
  if (w != FLayoutWidth) {
    FLayoutWidth = w;
    FDoc.MarkAllDirty();
  }
}

UTF8String TRichEditEngine::FamilyOf(const CHARFORMAT2W& Cf) {
  // A face that fills the field may have no terminator, so the search for it ends at LF_FACESIZE.
  WideString face(Cf.szFaceName, std::find(Cf.szFaceName, Cf.szFaceName + LF_FACESIZE, u'\0'));
  UTF8String fam = face.empty() ? UTF8String() : FotFontFamilyFor(face);
  if (!fam.empty() && fotgdi::FamilyInstalled(fam)) return fam;
  // Faces nobody has (peers send them) draw in the control's own face.
  const CHARFORMAT2W& d = FDoc.Cf(FDefaultCf);
  WideString dface(d.szFaceName, std::find(d.szFaceName, d.szFaceName + LF_FACESIZE, u'\0'));
  fam = dface.empty() ? UTF8String() : FotFontFamilyFor(dface);
  if (!fam.empty() && fotgdi::FamilyInstalled(fam)) return fam;
  return "DejaVu Sans";
}

COLORREF TRichEditEngine::TextColor(const CHARFORMAT2W& Cf) const {
  // An automatic colour is blue on a link and the system's text colour elsewhere; a link with a
  // colour of its own keeps that.
  if (Cf.dwEffects & CFE_AUTOCOLOR) return (Cf.dwEffects & CFE_LINK) ? RGB(0, 0, 255) : GetSysColor(COLOR_WINDOWTEXT);
  return Cf.crTextColor & 0xFFFFFF;
}

// Builds a new description, which the caller has to free. Sizes are absolute pango units, 1024 to
// a pixel.
PangoFontDescription* TRichEditEngine::FontOf(const CHARFORMAT2W& Cf, int Dpi) {
  PangoFontDescription* d = pango_font_description_new();
  UTF8String fam = FamilyOf(Cf);
  pango_font_description_set_family(d, fam.c_str());
  // 200 twips at 96 dots per inch give 200 * 96 * 1024 / 1440 = 13653 units, about 13.3 pixels.
  // The product is formed in 64 bits, and heights under 20 twips count as 20.
  int size = static_cast<int>(int64_t(std::max<LONG>(Cf.yHeight, 20)) * Dpi * PANGO_SCALE / 1440);
  // Raised and lowered text is set at two thirds, 13653 becoming 9102. The line below keeps the
  // size at one pixel or more.
  if (Cf.dwEffects & (CFE_SUBSCRIPT | CFE_SUPERSCRIPT)) size = size * 2 / 3;
  pango_font_description_set_absolute_size(d, std::max(size, PANGO_SCALE));
  // A weight of 0 means that none was given; the bold bit then picks 700 or 400.
  int w = Cf.wWeight ? Cf.wWeight : ((Cf.dwEffects & CFE_BOLD) ? 700 : 400);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp(w, 100, 1000)));
  pango_font_description_set_style(d, (Cf.dwEffects & CFE_ITALIC) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

// Fills L from P for a width in pixels (0 or less: no wrapping) and a resolution. EnsureLayout
// passes the paragraph's own L and FormatRange a temporary one, so the results go to L and P stays
// as it is.
void TRichEditEngine::MakeLayout(const TPara& P, int Width, int Dpi, TParaLayout& L) {
  // The lock is recursive and has to be: PaintInto holds it while it calls ParaTop, which comes
  // through EnsureLayout and so can lead back here.
  std::lock_guard<std::recursive_mutex> g(fotgdi::TextLock());
  if (L.Layout) g_object_unref(L.Layout);
  PangoLayout* lay = pango_layout_new(PangoFor(Dpi));
  L.Layout = lay;
  // UTF-8 text and the offset of every UTF-16 unit in it.
  const WideString& t = P.Text;
  size_t n = t.size();
  std::string u8;
  u8.reserve(n + n / 2);
  // U8 gets one entry more than there are units, for the end of the text. "a", "é" and a surrogate
  // pair take 1, 2 and 4 bytes, so U8 is 0, 1, 3, 3, 7. Values do not fall, which the binary
  // searches in it rely on.
  L.U8.assign(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    L.U8[i] = static_cast<int>(u8.size());
    uint32_t c = t[i];
    if (IsHigh(t[i]) && i + 1 < n && IsLow(t[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (t[i + 1] - 0xDC00);
      // Both halves point at the character's first byte, so a position between them still maps to
      // a valid index.
      L.U8[i + 1] = L.U8[i];
      ++i;
    } else if (IsHigh(t[i]) || IsLow(t[i])) {
      // Half a pair alone has no UTF-8 form. The layout shows U+FFFD for it, and the document
      // keeps the unit it has.
      c = 0xFFFD;
    }
    if (c < 0x80) {
      u8.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      u8.push_back(static_cast<char>(0xC0 | (c >> 6)));
      u8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      u8.push_back(static_cast<char>(0xE0 | (c >> 12)));
      u8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      u8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      u8.push_back(static_cast<char>(0xF0 | (c >> 18)));
      u8.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      u8.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      u8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  // The closing entry lets a run or a selection that reaches the end of the text look up its end
  // like any other offset.
  L.U8[n] = static_cast<int>(u8.size());
  pango_layout_set_text(lay, u8.data(), static_cast<int>(u8.size()));
  // The mark's format gives an empty paragraph its height.
  const CHARFORMAT2W& mark = FDoc.Cf(P.Runs.empty() ? FDefaultCf : P.Runs.back().Cf);
  PangoFontDescription* md = FontOf(mark, Dpi);
  pango_layout_set_font_description(lay, md);
  pango_font_description_free(md);
  PangoAttrList* attrs = pango_attr_list_new();
  L.Objs.clear();
  L.ObjsPlaced = false;
  int at = 0;
  for (size_t ri = 0; ri < P.Runs.size(); ++ri) {
    const TRun& r = P.Runs[ri];
    // The last run also covers the mark, which is not in pango's text, so its end is cut to n. A
    // run of nothing but the mark comes out empty and adds no attributes.
    int s = at, e = std::min<int>(at + r.Len, static_cast<int>(n));
    at += r.Len;
    if (s >= e) continue;
    guint bs = static_cast<guint>(L.U8[static_cast<size_t>(s)]), be = static_cast<guint>(L.U8[static_cast<size_t>(e)]);
    // Gives an attribute the run's byte range, end excluded. The list owns the attribute from then
    // on, so nothing here frees it.
    auto add = [&](PangoAttribute* a) {
      a->start_index = bs;
      a->end_index = be;
      pango_attr_list_insert(attrs, a);
    };
    const CHARFORMAT2W& cf = FDoc.Cf(r.Cf);
    PangoFontDescription* fd = FontOf(cf, Dpi);
    add(pango_attr_font_desc_new(fd));
    // Read before the description is freed; rise and object placement below need it, with the two
    // thirds of a sub- or superscript already in it.
    int size = pango_font_description_get_size(fd);
    pango_font_description_free(fd);
    bool link = (cf.dwEffects & CFE_LINK) != 0;
    // A link is underlined without having the underline effect, and with a single line whatever
    // its underline type says.
    if ((cf.dwEffects & CFE_UNDERLINE) || link) {
      PangoUnderline u = PANGO_UNDERLINE_SINGLE;
      if (!link && cf.bUnderlineType == CFU_UNDERLINEDOUBLE) u = PANGO_UNDERLINE_DOUBLE;
      if (!link && cf.bUnderlineType == CFU_UNDERLINEDOTTED) u = PANGO_UNDERLINE_ERROR;
      add(pango_attr_underline_new(u));
    }
    if (cf.dwEffects & CFE_STRIKEOUT) add(pango_attr_strikethrough_new(TRUE));
    if (cf.dwEffects & CFE_ALLCAPS) add(pango_attr_text_transform_new(PANGO_TEXT_TRANSFORM_UPPERCASE));
    else if (cf.dwEffects & CFE_SMALLCAPS) add(pango_attr_variant_new(PANGO_VARIANT_SMALL_CAPS));
    if ((cf.dwEffects & CFE_HIDDEN) && !r.Obj) {
      // Hidden text takes no room and shows nothing.
      PangoRectangle none{0, 0, 0, 0};
      add(pango_attr_shape_new(&none, &none));
      // Text without extent needs no colours or rise. An object with the hidden effect does not
      // come here: it goes on and keeps its place.
      continue;
    }
    COLORREF fg = TextColor(cf);
    add(pango_attr_foreground_new(Ch16(GetRValue(fg)), Ch16(GetGValue(fg)), Ch16(GetBValue(fg))));
    if (!(cf.dwEffects & CFE_AUTOBACKCOLOR)) {
      COLORREF bg = cf.crBackColor;
      add(pango_attr_background_new(Ch16(GetRValue(bg)), Ch16(GetGValue(bg)), Ch16(GetBValue(bg))));
    }
    // The offset in twips becomes pango units, upward when positive. A superscript of 9102 units
    // rises by half of that, 4551 or about 4 pixels; a subscript sinks by a quarter.
    int rise = static_cast<int>(int64_t(cf.yOffset) * Dpi * PANGO_SCALE / 1440);
    if (cf.dwEffects & CFE_SUPERSCRIPT) rise += size / 2;
    if (cf.dwEffects & CFE_SUBSCRIPT) rise -= size / 4;
    if (rise) add(pango_attr_rise_new(rise));
    if (r.Obj) {
      // The object's character gets a shape of the object's size, so that pango leaves room for
      // it; the picture is drawn later by PaintInto. Extents are screen pixels and are scaled to
      // Dpi for a printer.
      SIZE ext = r.Obj->Extent();
      int w = static_cast<int>(int64_t(ext.cx) * Dpi / FDpi), h = static_cast<int>(int64_t(ext.cy) * Dpi / FDpi);
      int below = r.Obj->BelowBaseline() ? size / 5 / PANGO_SCALE : 0;
      // The shape's y counts from the base line, upward negative. An object 20 pixels high that
      // sits 2 below the line has y = 2 - 20 = -18.
      PangoRectangle rc{0, (below - h) * PANGO_SCALE, w * PANGO_SCALE, h * PANGO_SCALE};
      add(pango_attr_shape_new(&rc, &rc));
      TParaLayout::TObjPlace o;
      o.Run = static_cast<int>(ri);
      // The unit offset is what ObjectRect matches an object by, and Run leads PaintInto back to
      // the object itself.
      o.Off = s;
      L.Objs.push_back(o);
    }
  }
  pango_layout_set_attributes(lay, attrs);
  pango_attr_list_unref(attrs);
  // The paragraph's format.
  const PARAFORMAT2& pf = FDoc.Pf(P.Pf);
  auto px = [&](LONG Twips) { return static_cast<int>(int64_t(Twips) * Dpi / 1440); };
  // Pango wants one left edge and a first-line indent relative to it. A start of 360 and an offset
  // of 360 twips at 96 dots per inch give left 48 and first 24 - 48 = -24: the first line begins
  // at 24, the later ones at 48.
  int left = std::max(0, px(pf.dxStartIndent + pf.dxOffset));
  int first = px(pf.dxStartIndent) - left;
  int right = std::max(0, px(pf.dxRightIndent));
  L.Left = left;
  L.Width = Width;
  if (Width > 0) {
    // Indents wider than the view would leave nothing, so a layout keeps a width of one pixel or
    // more.
    pango_layout_set_width(lay, std::max(1, Width - left - right) * PANGO_SCALE);
    pango_layout_set_wrap(lay, PANGO_WRAP_WORD_CHAR);
  } else {
    pango_layout_set_width(lay, -1);
  }
  pango_layout_set_indent(lay, first * PANGO_SCALE);
  switch (pf.wAlignment) {
    case PFA_RIGHT: pango_layout_set_alignment(lay, PANGO_ALIGN_RIGHT); break;
    case PFA_CENTER: pango_layout_set_alignment(lay, PANGO_ALIGN_CENTER); break;
    case PFA_JUSTIFY: pango_layout_set_alignment(lay, PANGO_ALIGN_LEFT); pango_layout_set_justify(lay, TRUE); break;
    default: pango_layout_set_alignment(lay, PANGO_ALIGN_LEFT); break;
  }
  L.Top = std::max(0, px(pf.dySpaceBefore));
  L.LineStart.clear();
  L.LineTop.clear();
  L.LineHeight.clear();
  L.LineInk.clear();
  PangoLayoutIter* it = pango_layout_get_iter(lay);
  // Takes down the display lines once, so that line lookups, scrolling and the choice of lines to
  // paint work on plain vectors instead of walking pango's lines each time.
  do {
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    PangoRectangle ink, lr;
    pango_layout_iter_get_line_extents(it, &ink, &lr);
    TParaLayout::TBox b;
    // Glyphs can reach beyond the line's box, and a background fills the box beyond the ink, so
    // the record is the union of the two, rounded outward. PaintInto skips lines and clears alpha
    // by it.
    b.X0 = PANGO_PIXELS_FLOOR(std::min(ink.x, lr.x));
    b.Y0 = PANGO_PIXELS_FLOOR(std::min(ink.y, lr.y));
    b.X1 = PANGO_PIXELS_CEIL(std::max(ink.x + ink.width, lr.x + lr.width));
    b.Y1 = PANGO_PIXELS_CEIL(std::max(ink.y + ink.height, lr.y + lr.height));
    b.X = lr.x;
    b.Base = pango_layout_iter_get_baseline(it);
    L.LineInk.push_back(b);
    // start_index counts bytes. The first unit at or behind it is the line's start: with U8 of 0,
    // 1, 3, 3, 7 an index of 3 gives unit 2, the high half of the pair.
    auto u = std::lower_bound(L.U8.begin(), L.U8.end(), line->start_index);
    L.LineStart.push_back(static_cast<int>(u - L.U8.begin()));
    int top = PANGO_PIXELS(lr.y);
    L.LineTop.push_back(top);
    // The difference of two rounded edges rather than a rounded height, so that the bottom of one
    // line and the top of an adjoining one round to the same pixel.
    L.LineHeight.push_back(std::max(1, PANGO_PIXELS(lr.y + lr.height) - top));
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(lay, &w, &h);
  // Space before and after is part of the height, so the paragraph tops are plain sums of heights.
  L.Height = L.Top + h + std::max(0, px(pf.dySpaceAfter));
  L.Valid = true;
}

// Lays out what is dirty and continues both sums from the first dirty paragraph. For heights of
// 20, 16 and 30 the tops are 0, 20, 36 and then the total, 66; the line sums are built alike.
void TRichEditEngine::EnsureLayout() {
  int from = FDoc.FirstDirty();
  int n = FDoc.ParaCount();
  // FirstDirty equals the paragraph count after SumsMade. The count the sums were made for is
  // compared as well, as the vectors have one entry more than there are paragraphs.
  if (from >= n && FSumsFor == n) return;
  std::vector<int64_t>* ys;
  std::vector<int>* lines;
  FDoc.Sums(ys, lines);
  ys->resize(static_cast<size_t>(n) + 1);
  lines->resize(static_cast<size_t>(n) + 1);
  // An entry is made from the one before it, so the first has to be set; when a later paragraph is
  // the first dirty one, its own entry still stands from the last time.
  if (from == 0) (*ys)[0] = 0, (*lines)[0] = 0;
  from = std::min(from, n);
  for (int i = from; i < n; ++i) {
    TPara& p = FDoc.Para(i);
    // A paragraph behind the dirty one usually needs its sum moved and no new layout. A width that
    // differs from the current one counts as stale even when the layout is marked valid.
    if (!p.L.Valid || !p.L.Layout || p.L.Width != FLayoutWidth) MakeLayout(p, FLayoutWidth, FDpi, p.L);
    (*ys)[static_cast<size_t>(i) + 1] = (*ys)[static_cast<size_t>(i)] + p.L.Height;
    (*lines)[static_cast<size_t>(i) + 1] = (*lines)[static_cast<size_t>(i)] + static_cast<int>(p.L.LineStart.size());
  }
  FDoc.SumsMade();
  FSumsFor = n;
}

// The top in document pixels, 0 being the top of the text. P may be the paragraph count, whose
// entry is the total height.
int64_t TRichEditEngine::ParaTop(int P) {
  EnsureLayout();
  std::vector<int64_t>* ys;
  std::vector<int>* lines;
  FDoc.Sums(ys, lines);
  return (*ys)[static_cast<size_t>(P)];
}

int64_t TRichEditEngine::TotalHeight() { return ParaTop(FDoc.ParaCount()); }

int TRichEditEngine::LineCount() {
  EnsureLayout();
  std::vector<int64_t>* ys;
  std::vector<int>* lines;
  FDoc.Sums(ys, lines);
  // The entry behind the last paragraph is the number of display lines in the whole text.
  return lines->back();
}

int TRichEditEngine::FirstLineOf(int P) {
  EnsureLayout();
  std::vector<int64_t>* ys;
  std::vector<int>* lines;
  FDoc.Sums(ys, lines);
  return (*lines)[static_cast<size_t>(P)];
}

// The last paragraph whose top is not below Y. The total at the end of the sums is kept out of the
// search. With tops of 0, 20 and 36, a Y of 35 gives paragraph 1, and one past the end gives the
// last.
int TRichEditEngine::ParaAtY(int64_t Y) {
  EnsureLayout();
  std::vector<int64_t>* ys;
  std::vector<int>* lines;
  FDoc.Sums(ys, lines);
  auto it = std::upper_bound(ys->begin(), ys->end() - 1, Y);
  return std::clamp(static_cast<int>(it - ys->begin()) - 1, 0, FDoc.ParaCount() - 1);
}

int TRichEditEngine::ParaOfLine(int Line) {
  EnsureLayout();
  std::vector<int64_t>* ys;
  std::vector<int>* lines;
  FDoc.Sums(ys, lines);
  auto it = std::upper_bound(lines->begin(), lines->end() - 1, Line);
  return std::clamp(static_cast<int>(it - lines->begin()) - 1, 0, FDoc.ParaCount() - 1);
}

// A position where a wrapped line begins counts to that line and not to the end of the one above,
// since the search takes the last line start at or before the offset.
int TRichEditEngine::LineOfCp(int Cp) {
  EnsureLayout();
  Cp = std::clamp(Cp, 0, FDoc.Len());
  int p = FDoc.ParaAt(Cp);
  int off = Cp - FDoc.Start(p);
  const TParaLayout& L = FDoc.Para(p).L;
  auto it = std::upper_bound(L.LineStart.begin(), L.LineStart.end(), off);
  int k = std::max(0, static_cast<int>(it - L.LineStart.begin()) - 1);
  return FirstLineOf(p) + k;
}

int TRichEditEngine::LineStartCp(int Line) {
  int p = ParaOfLine(Line);
  int k = Line - FirstLineOf(p);
  const TParaLayout& L = FDoc.Para(p).L;
  k = std::clamp(k, 0, static_cast<int>(L.LineStart.size()) - 1);
  return FDoc.Start(p) + L.LineStart[static_cast<size_t>(k)];
}

// Units in a display line without the paragraph's mark. A wrapped line reaches up to the next
// line's start, so the blank at which it broke is counted.
int TRichEditEngine::LineLength(int Line) {
  int p = ParaOfLine(Line);
  int k = Line - FirstLineOf(p);
  const TPara& para = FDoc.Para(p);
  const TParaLayout& L = para.L;
  // Line has to be below LineCount: k is used here as it comes, while LineStartCp and LineTopY
  // clamp it.
  int s = L.LineStart[static_cast<size_t>(k)];
  int e = k + 1 < static_cast<int>(L.LineStart.size()) ? L.LineStart[static_cast<size_t>(k) + 1] : para.Len();
  return e - s;
}

int64_t TRichEditEngine::LineTopY(int Line) {
  int p = ParaOfLine(Line);
  int k = Line - FirstLineOf(p);
  const TParaLayout& L = FDoc.Para(p).L;
  k = std::clamp(k, 0, static_cast<int>(L.LineTop.size()) - 1);
  // Document pixels: the paragraph's top, its space before and the line's place in the layout.
  // Callers subtract FTop to get to the window.
  return ParaTop(p) + L.Top + L.LineTop[static_cast<size_t>(k)];
}

// Client coordinates of the left edge of the unit at Cp, and with Height the height there. The
// point can lie outside the view when the position is scrolled out.
POINT TRichEditEngine::PosOfCp(int Cp, int* Height) {
  EnsureLayout();
  Cp = std::clamp(Cp, 0, FDoc.Len());
  int p = FDoc.ParaAt(Cp);
  int off = Cp - FDoc.Start(p);
  const TParaLayout& L = FDoc.Para(p).L;
  PangoRectangle r;
  {
    std::lock_guard<std::recursive_mutex> g(fotgdi::TextLock());
    pango_layout_index_to_pos(L.Layout, L.U8[static_cast<size_t>(off)], &r);
  }
  int64_t y = ParaTop(p) + L.Top + PANGO_PIXELS(r.y) - FTop + FView.top;
  if (Height) *Height = std::max(1, PANGO_PIXELS(r.y + r.height) - PANGO_PIXELS(r.y));
  POINT pt;
  pt.x = FView.left + L.Left + PANGO_PIXELS(r.x) - FLeft;
  // Document heights are 64-bit and window coordinates are not; the clamp keeps far positions on
  // their side of the view.
  pt.y = static_cast<int>(std::clamp<int64_t>(y, -(1 << 30), 1 << 30));
  return pt;
}

// Goes from the window to document pixels, finds the paragraph by its top, and asks pango for the
// byte there. Inside is true when the point is within the height of the text and pango also finds
// it within a line.
int TRichEditEngine::CpAtPoint(POINT Pt, bool* Inside) {
  EnsureLayout();
  int64_t total = TotalHeight();
  int64_t y = int64_t(Pt.y) - FView.top + FTop;
  if (Inside) *Inside = y >= 0 && y < total;
  // A point above or below the text is moved to its nearest edge, so a drag out of the window
  // still yields a position.
  y = std::clamp<int64_t>(y, 0, std::max<int64_t>(0, total - 1));
  int p = ParaAtY(y);
  const TPara& para = FDoc.Para(p);
  const TParaLayout& L = para.L;
  int ly = static_cast<int>(y - ParaTop(p) - L.Top);
  int lx = Pt.x - FView.left - L.Left + FLeft;
  int idx = 0, trailing = 0;
  gboolean in;
  {
    std::lock_guard<std::recursive_mutex> g(fotgdi::TextLock());
    in = pango_layout_xy_to_index(L.Layout, lx * PANGO_SCALE, ly * PANGO_SCALE, &idx, &trailing);
  }
  if (Inside) *Inside = *Inside && in;
  auto it = std::lower_bound(L.U8.begin(), L.U8.end(), idx);
  int off = static_cast<int>(it - L.U8.begin());
  // A hit on the far half of a character means the position behind it, so both units of a
  // surrogate pair are stepped over.
  if (trailing > 0 && off < para.Len()) {
    off += (IsHigh(para.Text[static_cast<size_t>(off)]) && off + 1 < para.Len()) ? 2 : 1;
  }
  off = std::min(off, para.Len());
  return FDoc.Start(p) + off;
}

// ---- scrolling --------------------------------------------------------------------------
int TRichEditEngine::ViewHeight() const { return std::max<int>(1, FView.bottom - FView.top); }

// Sets the bar's numbers without drawing it. A stale view is left out, because TotalHeight would
// force the layout that is being put off.
void TRichEditEngine::UpdateScrollBar() {
  if (!(Style() & WS_VSCROLL) || FViewStale) return;
  SCROLLINFO si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  if (Style() & ES_DISABLENOSCROLL) si.fMask |= SIF_DISABLENOSCROLL;
  int64_t total = TotalHeight();
  si.nMin = 0;
  // The range includes its last value, so a text of 500 pixels runs from 0 to 499. Greater heights
  // are cut to what the bar's 32-bit fields hold.
  si.nMax = static_cast<int>(std::min<int64_t>(total, INT32_MAX) - 1);
  if (si.nMax < 0) si.nMax = 0;
  si.nPage = static_cast<UINT>(ViewHeight());
  si.nPos = static_cast<int>(std::min<int64_t>(FTop, INT32_MAX));
  SCROLLINFO now{};
  now.cbSize = sizeof now;
  now.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  // Nothing is noted for a bar that already has these values, which spares the redraw.
  if (GetScrollInfo(FWnd, SB_VERT, &now) && now.nMin == si.nMin && now.nMax == si.nMax && now.nPage == si.nPage &&
      now.nPos == si.nPos)
    return;
  // One change of the text sets the bar several times (each insertion of a
  // line and its objects); it is drawn once, with the paint that follows.
  SetScrollInfo(FWnd, SB_VERT, &si, FALSE);
  FBarInfo = si;
  FBarStale = true;
}

void TRichEditEngine::DrawScrollBar() {
  // With drawing switched off the flag stays set, so the bar is drawn by a paint after
  // WM_SETREDRAW turns it on again.
  if (!FBarStale || !FRedraw) return;
  FBarStale = false;
  SetScrollInfo(FWnd, SB_VERT, &FBarInfo, TRUE);
}

// Moves the view to Top, kept between 0 and the place where the last page fills the view, and
// tells the parent. Returns false when nothing moved, in which case no notification goes out.
bool TRichEditEngine::ScrollTo(int64_t Top) {
  int64_t max = std::max<int64_t>(0, TotalHeight() - ViewHeight());
  Top = std::clamp<int64_t>(Top, 0, max);
  if (Top == FTop) return false;
  FTop = Top;
  Invalidate();
  UpdateScrollBar();
  UpdateCaret();
  if (FEventMask & ENM_SCROLL) FNotify.Command(EN_VSCROLL);
  return true;
}

// The line that FTop falls in, also when its upper part is already scrolled away. Space before a
// paragraph counts to its first line.
int TRichEditEngine::FirstVisibleLine() {
  int p = ParaAtY(FTop);
  const TParaLayout& L = FDoc.Para(p).L;
  int y = static_cast<int>(FTop - ParaTop(p) - L.Top);
  int k = 0;
  while (k + 1 < static_cast<int>(L.LineTop.size()) && L.LineTop[static_cast<size_t>(k) + 1] <= y) ++k;
  return FirstLineOf(p) + k;
}

// Scrolls by display lines and lands on the top of one, so a first line that was partly hidden
// shows whole afterwards.
void TRichEditEngine::ScrollLines(int Lines) {
  int first = FirstVisibleLine();
  int target = std::clamp(first + Lines, 0, std::max(0, LineCount() - 1));
  ScrollTo(LineTopY(target));
}

void TRichEditEngine::ScrollToCaret() { ScrollToCp(FCaret); }

// Moves no further than needed: a line above the view comes to its top, one below to its bottom.
// With a view of 100 at 50 and a line of 16 at 160, the new top is 160 + 16 - 100 = 76.
void TRichEditEngine::ScrollToCp(int Cp) {
  int h = 0;
  POINT p = PosOfCp(Cp, &h);
  int64_t docY = int64_t(p.y) - FView.top + FTop;
  if (docY < FTop) ScrollTo(docY);
  else if (docY + h > FTop + ViewHeight()) ScrollTo(docY + h - ViewHeight());
}

// ---- painting ---------------------------------------------------------------------------
void TRichEditEngine::Invalidate() {
  if (FRedraw && !FWholeInvalid) InvalidateRect(FWnd, nullptr, FALSE);
}

// Brings layout, scroll position, bar and caret up to date at once. FViewStale is cleared first,
// since UpdateScrollBar and UpdateCaret do nothing while it is set.
void TRichEditEngine::Refresh() {
  const bool settling = FViewStale;
  FViewStale = false;
  EnsureLayout();
  int64_t max = std::max<int64_t>(0, TotalHeight() - ViewHeight());
  // The text may have become shorter than the place it was scrolled to.
  if (FTop > max) FTop = max;
  UpdateScrollBar();
  Invalidate();
  UpdateCaret();
  // A stale view skipped this in Changed; the height is recorded here, so that a later resize
  // request compares with the current text.
  if (settling) FLastHeight = TotalHeight();
}

COLORREF TRichEditEngine::Background() const { return FSysBack ? GetSysColor(COLOR_WINDOW) : FBack; }

// Works out the place of each object inside the layout the first time a paint or ObjectRect asks,
// and keeps it until MakeLayout clears ObjsPlaced. The layout has to exist by then.
void TRichEditEngine::PlaceObjects(TPara& P) {
  TParaLayout& L = P.L;
  if (L.ObjsPlaced) return;
  std::lock_guard<std::recursive_mutex> g(fotgdi::TextLock());
  // Objects whose format sets them below the base line sink by a fifth of
  // the paragraph's font size.
  const int below = PANGO_PIXELS(pango_font_description_get_size(pango_layout_get_font_description(L.Layout))) / 5;
  for (TParaLayout::TObjPlace& o : L.Objs) {
    const int index = L.U8[static_cast<size_t>(o.Off)];
    PangoRectangle pr;
    pango_layout_index_to_pos(L.Layout, index, &pr);
    PangoLayoutIter* it = pango_layout_get_iter(L.Layout);
    int base = 0;
    while (true) {
      PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
      // Finds the line that holds the object's byte, to take its base line. A line of length 0 is
      // treated as one byte long, so that an index at its start matches.
      if (index >= line->start_index && index < line->start_index + std::max(line->length, 1)) {
        base = PANGO_PIXELS(pango_layout_iter_get_baseline(it));
        break;
      }
      if (!pango_layout_iter_next_line(it)) break;
    }
    pango_layout_iter_free(it);
    o.X = PANGO_PIXELS(pr.x);
    o.Bottom = base + (P.Runs[static_cast<size_t>(o.Run)].Obj->BelowBaseline() ? below : 0);
  }
  L.ObjsPlaced = true;
}

// Draws Area of the window, in client coordinates, to DC. Erase asks for the window's own
// background, and Direct permits drawing on the DC's pixels without the buffer in between.
void TRichEditEngine::PaintInto(HDC DC, const RECT& Area, bool Erase, bool Direct) {
  EnsureLayout();
  int w = Area.right - Area.left, h = Area.bottom - Area.top;
  if (w <= 0 || h <= 0) return;
  // A paint DC whose pixels may all be drawn on is drawn on straight: the
  // same pixels as through the buffer, without filling and copying a second
  // picture of the view.  Otherwise the buffer, which stays for the next
  // paint of the same size, is drawn and copied to the DC.
  uint32_t* direct = nullptr;
  ptrdiff_t stride = w;
  if (Direct && !DirectPixels(DC, Area, direct, stride)) direct = nullptr;
  // The buffer is kept between paints and made again when the size differs. If none can be had,
  // the paint is left out.
  if (!direct && (!FBuffer.Bits || FBuffer.W != w || FBuffer.H != h)) {
    FBuffer.Free();
    FBuffer.Bitmap = MakeDib(DC, w, h, &FBuffer.Bits);
    if (!FBuffer.Bitmap) {
      FBuffer.Free();
      return;
    }
    FBuffer.W = w;
    FBuffer.H = h;
  }
  void* bits = direct ? static_cast<void*>(direct) : FBuffer.Bits;
  HDC mem = direct ? DC : CreateCompatibleDC(DC);
  // The buffer's old bitmap is put back before the memory DC goes, so that FBuffer.Bitmap is free
  // for the next paint.
  HGDIOBJ oldBmp = direct ? nullptr : SelectObject(mem, FBuffer.Bitmap);
  // In the direct case the clip is narrowed on the caller's own DC further down; the saved state
  // takes that back.
  const int savedDc = direct ? SaveDC(DC) : 0;
  // The buffer's pixels start at Area's top-left; the DC's at its origin.
  const int gx = direct ? Area.left : 0, gy = direct ? Area.top : 0;
  // What lies under the text: the window's own background, or whatever
  // the DC holds for a transparent one.
  if (Erase && !Transparent()) {
    HBRUSH b = CreateSolidBrush(Background());
    RECT all{gx, gy, gx + w, gy + h};
    FillRect(mem, &all, b);
    DeleteObject(b);
  } else if (!direct) {
    // The text is blended over what the DC shows, so this has to be in the buffer first. Drawn
    // directly, it is already there.
    BitBlt(mem, 0, 0, w, h, DC, Area.left, Area.top, SRCCOPY);
  }
  // A selection shows with the focus, with ES_NOHIDESEL, or when FHideSel is off; EM_HIDESELECTION
  // overrules all three.
  bool showSel = FAnchor != FCaret && (FFocused || (Style() & ES_NOHIDESEL) || !FHideSel);
  if (FHideSelForced) showSel = false;
  int selA = std::min(FAnchor, FCaret), selB = std::max(FAnchor, FCaret);
  // On an erased background only what is drawn gets alpha: each line's box
  // and each object are cleared right after they are drawn, while their
  // pixels are at hand, instead of every pixel once more at the end.  A
  // selection or a background from the DC leaves it to the end.
  const bool clearEach = Erase && !Transparent() && !showSel;
  // A paragraph drawn whole, not line by line, leaves the alpha to the
  // pass over everything at the end.
  bool clearAll = !clearEach;
  const int kInkMargin = 2;  // antialiased edges a pixel beyond the glyph boxes
  {
    std::lock_guard<std::recursive_mutex> g(fotgdi::TextLock());
    cairo_surface_t* s = cairo_image_surface_create_for_data(static_cast<unsigned char*>(bits), CAIRO_FORMAT_RGB24,
                                                             w, h, static_cast<int>(stride * 4));
    cairo_t* cr = cairo_create(s);
    // The surface begins at Area's corner; with this shift cairo takes client coordinates, the
    // same as FView.
    cairo_translate(cr, -Area.left, -Area.top);
    cairo_rectangle(cr, FView.left, FView.top, FView.right - FView.left, FView.bottom - FView.top);
    cairo_clip(cr);
    // The band of the document that Area shows, in document pixels, cut to the text rectangle.
    // Paragraphs from the one at top down to bottom are visited.
    int64_t top = FTop + std::max<int64_t>(0, Area.top - FView.top);
    int64_t bottom = FTop + (std::min<LONG>(Area.bottom, FView.bottom) - FView.top);
    bool clipped = false;
    // The text rectangle's part that is painted, in the buffer's pixels.
    const RECT shown{std::max(FView.left, Area.left) - Area.left, std::max(FView.top, Area.top) - Area.top,
                     std::min(FView.right, Area.right) - Area.left, std::min(FView.bottom, Area.bottom) - Area.top};
    for (int p = ParaAtY(top); p < FDoc.ParaCount(); ++p) {
      int64_t py = ParaTop(p);
      if (py >= bottom) break;
      TPara& para = FDoc.Para(p);
      TParaLayout& L = para.L;
      // Client position of the layout's origin, with the space before the paragraph left above it.
      double x = FView.left + L.Left - FLeft;
      double y = static_cast<double>(py - FTop + FView.top + L.Top);
      int start = FDoc.Start(p);
      PangoAttrList* saved = nullptr;
      // The mark counts as a unit of the paragraph, hence the 1: a selection that covers nothing
      // but the mark still has something to show here.
      const bool selHere = showSel && selA < start + para.Len() + 1 && selB > start;
      if (selHere) {
        int s = std::max(selA - start, 0), e = std::min(selB - start, para.Len());
        // The selection is drawn by giving the layout a changed copy of its attributes for the
        // moment. The extra reference keeps the original list alive while the layout holds the
        // copy.
        saved = pango_layout_get_attributes(L.Layout);
        if (saved) pango_attr_list_ref(saved);
        PangoAttrList* sel = saved ? pango_attr_list_copy(saved) : pango_attr_list_new();
        COLORREF hb = GetSysColor(COLOR_HIGHLIGHT), ht = GetSysColor(COLOR_HIGHLIGHTTEXT);
        PangoAttribute* fa = pango_attr_foreground_new(Ch16(GetRValue(ht)), Ch16(GetGValue(ht)), Ch16(GetBValue(ht)));
        PangoAttribute* ba = pango_attr_background_new(Ch16(GetRValue(hb)), Ch16(GetGValue(hb)), Ch16(GetBValue(hb)));
        fa->start_index = ba->start_index = static_cast<guint>(L.U8[static_cast<size_t>(s)]);
        fa->end_index = ba->end_index = static_cast<guint>(L.U8[static_cast<size_t>(e)]);
        // Changing, unlike inserting, replaces the colours the range already has, so the highlight
        // wins over coloured text and backgrounds.
        pango_attr_list_change(sel, fa);
        pango_attr_list_change(sel, ba);
        pango_layout_set_attributes(L.Layout, sel);
        pango_attr_list_unref(sel);
        // A selected paragraph end shows as a small block after the line.
        if (selB > start + para.Len() && p + 1 < FDoc.ParaCount()) {
          PangoRectangle r;
          pango_layout_index_to_pos(L.Layout, L.U8.back(), &r);
          cairo_set_source_rgb(cr, GetRValue(hb) / 255.0, GetGValue(hb) / 255.0, GetBValue(hb) / 255.0);
          cairo_rectangle(cr, x + PANGO_PIXELS(r.x), y + PANGO_PIXELS(r.y), 4, PANGO_PIXELS(r.height));
          cairo_fill(cr);
        }
      }
      GSList* lines = selHere ? nullptr : pango_layout_get_lines_readonly(L.Layout);
      // A paragraph with selected text, or one whose lines do not match the recorded boxes, is
      // drawn whole. Its pixels are not tracked by line, so the alpha of the whole picture is
      // cleared at the end.
      if (!lines || g_slist_length(lines) != L.LineInk.size()) {
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, L.Layout);
        clearAll = true;
      } else {
        // Line by line as the layout draws them, leaving out lines of which
        // nothing shows; each line's alpha is cleared while its pixels are
        // still at hand.
        const int ox = static_cast<int>(x) - Area.left, oy = static_cast<int>(y) - Area.top;
        size_t k = 0;
        for (GSList* l = lines; l; l = l->next, ++k) {
          const TParaLayout::TBox& b = L.LineInk[k];
          RECT r{ox + b.X0 - kInkMargin, oy + b.Y0 - kInkMargin, ox + b.X1 + kInkMargin, oy + b.Y1 + kInkMargin};
          if (r.bottom <= shown.top || r.top >= shown.bottom) continue;
          // X and Base are pango units inside the layout; a single line is drawn from its left
          // edge on the base line, not from its top.
          cairo_move_to(cr, x + static_cast<double>(b.X) / PANGO_SCALE,
                        y + static_cast<double>(b.Base) / PANGO_SCALE);
          pango_cairo_show_layout_line(cr, static_cast<PangoLayoutLine*>(l->data));
          if (clearEach) {
            // Cairo has to finish its drawing before the pixels are touched directly, and to learn
            // of the change before it goes on.
            cairo_surface_flush(s);
            ClearAlphaIn(bits, w, h, stride, r);
            cairo_surface_mark_dirty(s);
          }
        }
      }
      if (saved || selHere) {
        // The layout is kept for later paints, so the selection's colours must not stay in it.
        pango_layout_set_attributes(L.Layout, saved);
        if (saved) pango_attr_list_unref(saved);
      }
      // Objects draw themselves at their place in the line, all of them
      // inside one clip to the text rectangle.
      if (!L.Objs.empty()) {
        PlaceObjects(para);
        // GDI draws on the same pixels next: cairo is flushed here and told of foreign changes
        // after the loop over the objects.
        cairo_surface_flush(s);
        if (!clipped) {
          // The direct DC keeps the clip it came with and has it narrowed; the buffer's DC gets a
          // region of its own in buffer pixels.
          if (direct) {
            IntersectClipRect(mem, FView.left, FView.top, FView.right, FView.bottom);
          } else {
            HRGN clip = CreateRectRgn(FView.left - Area.left, FView.top - Area.top, FView.right - Area.left,
                                      FView.bottom - Area.top);
            SelectClipRgn(mem, clip);
            DeleteObject(clip);
          }
          clipped = true;
        }
        for (const TParaLayout::TObjPlace& o : L.Objs) {
          const TRun& r = para.Runs[static_cast<size_t>(o.Run)];
          // The size is asked for again at each paint, while the place comes from PlaceObjects;
          // the rectangle grows upward from the object's bottom edge.
          SIZE ext = r.Obj->Extent();
          RECT orc;
          orc.left = static_cast<int>(x) + o.X - Area.left;
          orc.bottom = static_cast<int>(y) + o.Bottom - Area.top;
          orc.top = orc.bottom - ext.cy;
          orc.right = orc.left + ext.cx;
          // One in a line out of the painted part would draw nothing.
          if (orc.bottom <= shown.top || orc.top >= shown.bottom || orc.right <= shown.left ||
              orc.left >= shown.right)
            continue;
          // Up to here the rectangle is in buffer pixels like shown. The direct DC counts from the
          // client origin, so it is moved by Area's corner, and taken back again for ClearAlphaIn
          // below.
          OffsetRect(&orc, gx, gy);
          // Whatever an object selects or clips in the DC is undone before the next one draws.
          int saveDc = SaveDC(mem);
          r.Obj->Draw(mem, orc);
          RestoreDC(mem, saveDc);
          if (clearEach)
            ClearAlphaIn(bits, w, h, stride, RECT{orc.left - gx, orc.top - gy, orc.right - gx, orc.bottom - gy});
          if (showSel && start + o.Off >= selA && start + o.Off < selB) {
            // A selected object shows inverted.
            BitBlt(mem, orc.left, orc.top, ext.cx, ext.cy, mem, orc.left, orc.top, DSTINVERT);
          }
        }
        cairo_surface_mark_dirty(s);
      }
    }
    // The clip is not wanted for the copy to the window.
    if (clipped && !direct) SelectClipRgn(mem, nullptr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    cairo_surface_destroy(s);
  }
  if (clearAll) ClearAlpha(bits, w, h, stride);
  if (direct) {
    RestoreDC(DC, savedDc);
    return;
  }
  BitBlt(DC, Area.left, Area.top, w, h, mem, 0, 0, SRCCOPY);
  SelectObject(mem, oldBmp);
  DeleteDC(mem);
}

// Given is the DC that came with WM_PAINT, if there was one: then the whole client area is drawn
// and BeginPaint and EndPaint are left out.
void TRichEditEngine::OnPaint(HDC Given) {
  PAINTSTRUCT ps;
  HDC dc = Given;
  RECT area;
  if (!Given) {
    dc = BeginPaint(FWnd, &ps);
    area = ps.rcPaint;
  } else {
    GetClientRect(FWnd, &area);
  }
  // Under a redraw lock nothing is drawn; the region is still validated.
  if (FRedraw && dc) PaintInto(dc, area, true, !Given);
  DrawScrollBar();
  if (!Given) EndPaint(FWnd, &ps);
}

// Puts the caret at FCaret and shows it while nothing is selected. It does nothing without the
// focus, or for a stale view, whose Refresh calls it again.
void TRichEditEngine::UpdateCaret() {
  if (!FFocused || FViewStale) return;
  int h = 0;
  POINT p = PosOfCp(FCaret, &h);
  if (h != FCaretHeight) {
    // The height of a caret is fixed when it is made, so another line height needs a new one. It
    // starts hidden and without a known place, which the two resets below record.
    DestroyCaret();
    CreateCaret(FWnd, nullptr, 1, h);
    FCaretHeight = h;
    FCaretShown = false;
    FCaretAt = POINT{INT_MIN, INT_MIN};
  }
  // A move to where it stands would only flash it off and on.
  if (p.x != FCaretAt.x || p.y != FCaretAt.y) {
    SetCaretPos(p.x, p.y);
    FCaretAt = p;
  }
  // ShowCaret and HideCaret count their calls, so they are made just when the wanted state differs
  // from FCaretShown.
  bool show = FAnchor == FCaret && FRedraw;
  if (show && !FCaretShown) ShowCaret(FWnd);
  if (!show && FCaretShown) HideCaret(FWnd);
  FCaretShown = show;
}

// ---- changes ------------------------------------------------------------------------------
bool TRichEditEngine::Protected(int From, int To, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (!(FEventMask & ENM_PROTECTED)) return false;
  bool any = false;
  int a = From, b = To;
  if (a == b) {
    // Typing inside a protected run is a change of it too.
    if (a > 0 && a < FDoc.Len() && (FDoc.Cf(FDoc.CfAt(a - 1)).dwEffects & CFE_PROTECTED) &&
        (FDoc.Cf(FDoc.CfAt(a)).dwEffects & CFE_PROTECTED))
      any = true;
  } else {
    TFragment f = FDoc.Extract(a, b);
    for (const TRun& r : f.Runs)
      if (FDoc.Cf(r.Cf).dwEffects & CFE_PROTECTED) any = true;
  }
  if (!any) return false;
  // The parent gets the message that caused the change and the range, and a result other than 0
  // refuses it.
  ENPROTECTED ep{};
  ep.msg = Msg;
  ep.wParam = WParam;
  ep.lParam = LParam;
  ep.chrg = CHARRANGE{a, b};
  return FNotify.Notify(EN_PROTECTED, &ep.nmhdr) != 0;
}

// The index for text about to be inserted. A format set with an empty selection waits in FInsertCf
// and goes first; SetSel and Edit drop it again when the selection or the text changes.
int TRichEditEngine::InsertCf() {
  if (FInsertCf >= 0) return FInsertCf;
  int a = std::min(FAnchor, FCaret);
  // New text takes the format of the text before it, or at a paragraph's
  // start the format of what follows.
  if (a > 0 && FDoc.CharAt(a - 1) != u'\r') return FDoc.CfAt(a - 1);
  return FDoc.CfAt(a);
}

int TRichEditEngine::ParaPfAt(int Cp) { return FDoc.Para(FDoc.ParaAt(Cp)).Pf; }

// Replaces From..To with F, leaves the caret behind what was inserted and notifies the parent. F
// comes by value because a single-line control or the limit may cut it. Typing marks a change that
// may join the undo group before it.
void TRichEditEngine::Edit(int From, int To, TFragment F, bool Undoable, bool Typing) {
  From = std::clamp(From, 0, FDoc.Len());
  To = std::clamp(To, From, FDoc.Len());
  if (!Multi()) {
    // One line only: the text ends at its first break.
    auto cr = F.Text.find(u'\r');
    if (cr != WideString::npos) {
      TFragment cut;
      cut.Append(F, 0, static_cast<int>(cr));
      F = std::move(cut);
    }
  }
  // The limit: as much as fits, and the parent hears of the rest.
  int64_t room = int64_t(FLimit) - (FDoc.Len() - (To - From));
  if (F.Len() > room) {
    int keep = static_cast<int>(std::max<int64_t>(0, room));
    // A cut between the halves of a surrogate pair takes the high half out as well.
    if (keep > 0 && IsHigh(F.Text[static_cast<size_t>(keep) - 1])) --keep;
    TFragment cut;
    cut.Append(F, 0, keep);
    F = std::move(cut);
    FNotify.Command(EN_MAXTEXT);
    // When nothing fits but a selection was to be replaced, the edit goes on and the selection is
    // deleted.
    if (F.Len() == 0 && From == To) return;
  }
  if (From == To && F.Len() == 0) return;
  // Positions still to bring into view are taken where they stand before a
  // change of the text ahead of them; text added after them leaves them be.
  if (!FCaretScrolls.empty() && From < *std::max_element(FCaretScrolls.begin(), FCaretScrolls.end())) SettleView();
  TUndoStep step;
  step.Cp = From;
  // Taken after the cuts above, as undo will remove exactly this many units at Cp.
  step.InsLen = F.Len();
  if (Undoable && FUndoLimit > 0) step.Removed = FDoc.Extract(From, To);
  // This number stays right after the change, because the paragraphs ahead of From are not
  // touched; the last one is looked up afterwards.
  int firstPara = FDoc.ParaAt(From);
  if (FOle && FDoc.ObjectCount() > 0 && From < To) {
    // The step already has the removed text when undo is on; otherwise it is fetched here to find
    // the objects in it.
    TFragment gone = Undoable && FUndoLimit > 0 ? step.Removed : FDoc.Extract(From, To);
    // Objects that go back in (a format change) do not leave.
    auto staying = [&](const PEmbedded& O) {
      for (const TRun& k : F.Runs)
        if (k.Obj == O) return true;
      return false;
    };
    for (const TRun& r : gone.Runs)
      if (r.Obj && !staying(r.Obj)) {
        // Kept by no undo step: it closes now.
        FOle->Removed(r.Obj);
        if (!(Undoable && FUndoLimit > 0)) r.Obj->Detach();
      }
  }
  // From here on, references to paragraphs taken earlier are no longer good, since Replace
  // rebuilds the touched ones.
  FDoc.Replace(From, To, F);
  int lastPara = FDoc.ParaAt(From + F.Len());
  // The redo steps hold positions in a text that no longer exists.
  FRedo.clear();
  if (Undoable && FUndoLimit > 0) {
    // Typing joins the last group when it goes on where the last typed unit ended and replaces
    // nothing. SetSel, undo and redo close the group by clearing FTypingOpen.
    bool merge = Typing && FTypingOpen && !FUndo.empty() && FTypingEnd == From && step.Removed.Len() == 0;
    if (merge) {
      TUndoStep& last = FUndo.back().Steps.back();
      if (last.Cp + last.InsLen == From) {
        // Typing three letters at 5, one by one, ends as a single step with Cp 5 and InsLen 3,
        // which one undo removes.
        last.InsLen += step.InsLen;
      } else {
        FUndo.back().Steps.push_back(std::move(step));
      }
    } else {
      TUndoGroup g;
      // The selection from before the change, which undo brings back.
      g.SelAnchor = FAnchor;
      g.SelCaret = FCaret;
      g.Steps.push_back(std::move(step));
      // Beyond FUndoLimit the oldest groups fall off the front.
      FUndo.push_back(std::move(g));
      while (static_cast<int>(FUndo.size()) > FUndoLimit) FUndo.pop_front();
    }
    FTypingOpen = Typing;
    FTypingEnd = From + F.Len();
  } else if (!Undoable) {
    FTypingOpen = false;
  }
  FModified = true;
  FInsertCf = -1;
  // Callers that want another selection set it after this; ApplyCf and SetParaFormat put the old
  // one back that way.
  FAnchor = FCaret = From + F.Len();
  // Done before Changed, so that a parent looking at the text from a notification finds the link
  // formats already in place.
  DetectUrls(firstPara, lastPara);
  Changed();
}

// Brings the view and the parent up to date after a change of the text: the view first, or a note
// that it is stale, then the selection, EN_UPDATE and EN_CHANGE.
void TRichEditEngine::Changed() {
  if (FEventMask & ENM_REQUESTRESIZE) {
    // The parent sizes the box by the text before it hears of the change.
    Refresh();
    int64_t h = TotalHeight();
    // Typing inside a line leaves the height as it is, and the parent is not bothered.
    if (h != FLastHeight) RequestResize();
    FLastHeight = h;
  } else if (!FViewStale) {
    // Invalidated once: the view settles before anything paints it.
    FViewStale = true;
    Invalidate();
  }
  SelectionMaybeChanged();
  if (FEventMask & ENM_UPDATE) FNotify.Command(EN_UPDATE);
  if (FEventMask & ENM_CHANGE) FNotify.Command(EN_CHANGE);
}

// Sends the view's rectangle with its bottom moved to where the text ends, so that the parent can
// give the window that size.
void TRichEditEngine::RequestResize() {
  REQRESIZE rr{};
  rr.rc = FView;
  rr.rc.bottom = static_cast<LONG>(FView.top + std::min<int64_t>(TotalHeight(), 1 << 30));
  FNotify.Notify(EN_REQUESTRESIZE, &rr.nmhdr);
}

// Describes the selection in flags. Two letters and one object give SEL_TEXT, SEL_MULTICHAR and
// SEL_OBJECT; a paragraph mark counts as a character.
WORD TRichEditEngine::SelectionType() {
  int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
  if (a == b) return SEL_EMPTY;
  TFragment f = FDoc.Extract(a, b);
  int objs = f.ObjectCount();
  int chars = f.Len() - objs;
  WORD t = 0;
  if (chars > 0) t |= SEL_TEXT;
  if (chars > 1) t |= SEL_MULTICHAR;
  if (objs > 0) t |= SEL_OBJECT;
  if (objs > 1) t |= SEL_MULTIOBJECT;
  return t;
}

// Compares with the selection last reported, so that several steps ending at the same place send
// nothing. The pair is recorded even when ENM_SELCHANGE is off.
void TRichEditEngine::SelectionMaybeChanged() {
  if (FAnchor == FSentAnchor && FCaret == FSentCaret) return;
  FSentAnchor = FAnchor;
  FSentCaret = FCaret;
  if (!(FEventMask & ENM_SELCHANGE)) return;
  SELCHANGE sc{};
  sc.chrg = CHARRANGE{std::min(FAnchor, FCaret), std::max(FAnchor, FCaret)};
  sc.seltyp = SelectionType();
  FNotify.Notify(EN_SELCHANGE, &sc.nmhdr);
}

// Sets the selection, where Anchor may be behind Caret; it stays put while Caret moves. Both ends
// are brought into the text and off the middle of surrogate pairs.
void TRichEditEngine::SetSel(int Anchor, int Caret) {
  int len = FDoc.Len();
  Anchor = std::clamp(Anchor, 0, len);
  Caret = std::clamp(Caret, 0, len);
  // Never between the halves of a surrogate pair.
  auto fix = [&](int& C) {
    if (C > 0 && C < len && IsLow(FDoc.CharAt(C)) && IsHigh(FDoc.CharAt(C - 1))) --C;
  };
  fix(Anchor);
  fix(Caret);
  // Setting the same selection again returns here, so it keeps a waiting insert format and an open
  // typing group.
  if (Anchor == FAnchor && Caret == FCaret) return;
  bool hadSel = FAnchor != FCaret;
  FAnchor = Anchor;
  FCaret = Caret;
  FInsertCf = -1;
  FTypingOpen = false;
  // The caret alone needs no paint; a highlight that appears, changes or goes does.
  if (hadSel || FAnchor != FCaret) Invalidate();
  UpdateCaret();
  SelectionMaybeChanged();
}

void TRichEditEngine::ReplaceSel(const TFragment& F, bool Undoable) {
  int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
  Edit(a, b, F, Undoable, false);
}

// Takes the last group back, newest step first, because a later step's positions are in the text
// that the earlier ones made. For each step the inserted units are swapped for the removed ones,
// and the reverse is kept for Redo.
bool TRichEditEngine::Undo() {
  if (FUndo.empty()) return false;
  TUndoGroup g = std::move(FUndo.back());
  FUndo.pop_back();
  TUndoGroup redo;
  redo.SelAnchor = FAnchor;
  redo.SelCaret = FCaret;
  int first = FDoc.ParaCount(), last = 0;
  for (auto it = g.Steps.rbegin(); it != g.Steps.rend(); ++it) {
    TUndoStep r;
    r.Cp = it->Cp;
    r.InsLen = it->Removed.Len();
    // Extracted before Replace, since afterwards these units are gone from the text.
    r.Removed = FDoc.Extract(it->Cp, it->Cp + it->InsLen);
    first = std::min(first, FDoc.ParaAt(it->Cp));
    FDoc.Replace(it->Cp, it->Cp + it->InsLen, it->Removed);
    last = std::max(last, FDoc.ParaAt(it->Cp + it->Removed.Len()));
    // The steps come out in reverse order; Redo walks its list from the back too, which restores
    // the first order. Steps 1, 2 are undone as 2, 1 and redone as 1, 2.
    redo.Steps.push_back(std::move(r));
  }
  FRedo.push_back(std::move(redo));
  FTypingOpen = false;
  FModified = true;
  // The stored selection belongs to the text before the group and is clamped to the text as it is
  // now.
  FAnchor = std::clamp(g.SelAnchor, 0, FDoc.Len());
  FCaret = std::clamp(g.SelCaret, 0, FDoc.Len());
  // The fragments put back may join or split an address, so the paragraphs between the first and
  // last step are searched again.
  DetectUrls(first, std::min(last, FDoc.ParaCount() - 1));
  Changed();
  return true;
}

// The mirror of Undo, except that the caret goes behind the last text put back and that links are
// looked for in the whole text, as no range of paragraphs is kept.
bool TRichEditEngine::Redo() {
  if (FRedo.empty()) return false;
  TUndoGroup g = std::move(FRedo.back());
  FRedo.pop_back();
  TUndoGroup undo;
  undo.SelAnchor = FAnchor;
  undo.SelCaret = FCaret;
  int end = 0;
  for (auto it = g.Steps.rbegin(); it != g.Steps.rend(); ++it) {
    TUndoStep u;
    u.Cp = it->Cp;
    u.InsLen = it->Removed.Len();
    u.Removed = FDoc.Extract(it->Cp, it->Cp + it->InsLen);
    FDoc.Replace(it->Cp, it->Cp + it->InsLen, it->Removed);
    end = it->Cp + it->Removed.Len();
    undo.Steps.push_back(std::move(u));
  }
  FUndo.push_back(std::move(undo));
  FTypingOpen = false;
  FModified = true;
  FAnchor = FCaret = std::clamp(end, 0, FDoc.Len());
  DetectUrls(0, FDoc.ParaCount() - 1);
  Changed();
  return true;
}

void TRichEditEngine::EmptyUndo() {
  FUndo.clear();
  FRedo.clear();
  FTypingOpen = false;
}

// ---- character and paragraph formats ------------------------------------------------------
namespace {

// Takes over the items of From that Mask names and leaves the rest of Into alone. SetCharFormat
// works by this, so a sender can change the size of a selection without touching its colours.
void MergeCf(CHARFORMAT2W& Into, const CHARFORMAT2W& From, DWORD Mask) {
  constexpr DWORD kEffectBits = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_PROTECTED | CFM_LINK |
                                CFM_SMALLCAPS | CFM_ALLCAPS | CFM_HIDDEN | CFM_OUTLINE | CFM_SHADOW | CFM_EMBOSS |
                                CFM_IMPRINT | CFM_DISABLED | CFM_REVISED;
  // For these effects the mask bit and the effect bit have the same value, so the mask can select
  // the bits directly.
  DWORD eff = Mask & kEffectBits;
  Into.dwEffects = (Into.dwEffects & ~eff) | (From.dwEffects & eff);
  // Sub- and superscript exclude each other; they are replaced as a pair, or switching from one to
  // the other would leave both set.
  if (Mask & CFM_SUBSCRIPT)
    Into.dwEffects = (Into.dwEffects & ~(CFE_SUBSCRIPT | CFE_SUPERSCRIPT)) |
                     (From.dwEffects & (CFE_SUBSCRIPT | CFE_SUPERSCRIPT));
  if (Mask & CFM_COLOR) {
    // The automatic bit comes along with the colour: a sender that gives a colour and leaves the
    // bit out turns the automatic colour off.
    Into.dwEffects = (Into.dwEffects & ~CFE_AUTOCOLOR) | (From.dwEffects & CFE_AUTOCOLOR);
    Into.crTextColor = From.crTextColor;
  }
  if (Mask & CFM_BACKCOLOR) {
    Into.dwEffects = (Into.dwEffects & ~CFE_AUTOBACKCOLOR) | (From.dwEffects & CFE_AUTOBACKCOLOR);
    Into.crBackColor = From.crBackColor;
  }
  if (Mask & CFM_SIZE) Into.yHeight = From.yHeight;
  if (Mask & CFM_OFFSET) Into.yOffset = From.yOffset;
  if (Mask & CFM_CHARSET) Into.bCharSet = From.bCharSet;
  if (Mask & CFM_FACE) {
    std::memcpy(Into.szFaceName, From.szFaceName, sizeof Into.szFaceName);
    Into.szFaceName[LF_FACESIZE - 1] = 0;
    Into.bPitchAndFamily = From.bPitchAndFamily;
  }
  // Weight and bold bit say the same thing twice and are kept in step. A weight of 700 or more
  // sets the bit; a bold bit without a weight gives 700 or 400. The weight wins when both are
  // named.
  if (Mask & CFM_WEIGHT) {
    Into.wWeight = From.wWeight;
    Into.dwEffects = (Into.dwEffects & ~CFE_BOLD) | (From.wWeight >= 700 ? CFE_BOLD : 0);
  } else if (Mask & CFM_BOLD) {
    Into.wWeight = (From.dwEffects & CFE_BOLD) ? 700 : 400;
  }
  if (Mask & CFM_SPACING) Into.sSpacing = From.sSpacing;
  if (Mask & CFM_LCID) Into.lcid = From.lcid;
  if (Mask & CFM_STYLE) Into.sStyle = From.sStyle;
  if (Mask & CFM_KERNING) Into.wKerning = From.wKerning;
  // The same for underlines: a type of 0 clears the effect, and the effect without a type gives
  // the plain line or none.
  if (Mask & CFM_UNDERLINETYPE) {
    Into.bUnderlineType = From.bUnderlineType;
    Into.dwEffects = (Into.dwEffects & ~CFE_UNDERLINE) | (From.bUnderlineType ? CFE_UNDERLINE : 0);
  } else if (Mask & CFM_UNDERLINE) {
    Into.bUnderlineType = (From.dwEffects & CFE_UNDERLINE) ? CFU_UNDERLINE : CFU_UNDERLINENONE;
  }
  if (Mask & CFM_ANIMATION) Into.bAnimation = From.bAnimation;
  if (Mask & CFM_REVAUTHOR) Into.bRevAuthor = From.bRevAuthor;
}

// The items in which A and B differ.
DWORD CfDiffers(const CHARFORMAT2W& A, const CHARFORMAT2W& B) {
  DWORD m = 0;
  constexpr DWORD kEffectBits = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_STRIKEOUT | CFM_PROTECTED | CFM_LINK |
                                CFM_SMALLCAPS | CFM_ALLCAPS | CFM_HIDDEN | CFM_OUTLINE | CFM_SHADOW | CFM_EMBOSS |
                                CFM_IMPRINT | CFM_DISABLED | CFM_REVISED;
  // An effect that differs sets its own mask bit, again because the two have the same value.
  m |= (A.dwEffects ^ B.dwEffects) & kEffectBits;
  if ((A.dwEffects ^ B.dwEffects) & (CFE_SUBSCRIPT | CFE_SUPERSCRIPT)) m |= CFM_SUBSCRIPT;
  if (((A.dwEffects ^ B.dwEffects) & CFE_AUTOCOLOR) || A.crTextColor != B.crTextColor) m |= CFM_COLOR;
  if (((A.dwEffects ^ B.dwEffects) & CFE_AUTOBACKCOLOR) || A.crBackColor != B.crBackColor) m |= CFM_BACKCOLOR;
  if (A.yHeight != B.yHeight) m |= CFM_SIZE;
  if (A.yOffset != B.yOffset) m |= CFM_OFFSET;
  if (A.bCharSet != B.bCharSet) m |= CFM_CHARSET;
  if (std::memcmp(A.szFaceName, B.szFaceName, sizeof A.szFaceName) != 0) m |= CFM_FACE;
  if (A.wWeight != B.wWeight) m |= CFM_WEIGHT;
  if (A.sSpacing != B.sSpacing) m |= CFM_SPACING;
  if (A.lcid != B.lcid) m |= CFM_LCID;
  if (A.sStyle != B.sStyle) m |= CFM_STYLE;
  if (A.wKerning != B.wKerning) m |= CFM_KERNING;
  if (A.bUnderlineType != B.bUnderlineType) m |= CFM_UNDERLINETYPE;
  if (A.bAnimation != B.bAnimation) m |= CFM_ANIMATION;
  if (A.bRevAuthor != B.bRevAuthor) m |= CFM_REVAUTHOR;
  return m;
}

// The paragraph counterpart of MergeCf. The caller has already limited Mask to the fields that the
// size of the sender's record covers.
void MergePf(PARAFORMAT2& Into, const PARAFORMAT2& From, DWORD Mask) {
  if (Mask & PFM_STARTINDENT) Into.dxStartIndent = From.dxStartIndent;
  // Relative to the indent the paragraph has: 50 on a start of 100 gives 150. Each selected
  // paragraph thus keeps its distance to the others.
  if (Mask & PFM_OFFSETINDENT) Into.dxStartIndent += From.dxStartIndent;
  if (Mask & PFM_RIGHTINDENT) Into.dxRightIndent = From.dxRightIndent;
  if (Mask & PFM_OFFSET) Into.dxOffset = From.dxOffset;
  if (Mask & PFM_ALIGNMENT) Into.wAlignment = From.wAlignment;
  if (Mask & PFM_NUMBERING) Into.wNumbering = From.wNumbering;
  if (Mask & PFM_TABSTOPS) {
    // The count comes from the sender and is brought into the range of the array before it is
    // stored.
    Into.cTabCount = std::clamp<SHORT>(From.cTabCount, 0, MAX_TAB_STOPS);
    std::memcpy(Into.rgxTabs, From.rgxTabs, sizeof Into.rgxTabs);
  }
  if (Mask & PFM_SPACEBEFORE) Into.dySpaceBefore = From.dySpaceBefore;
  if (Mask & PFM_SPACEAFTER) Into.dySpaceAfter = From.dySpaceAfter;
  if (Mask & PFM_LINESPACING) {
    Into.dyLineSpacing = From.dyLineSpacing;
    Into.bLineSpacingRule = From.bLineSpacingRule;
  }
  if (Mask & PFM_STYLE) Into.sStyle = From.sStyle;
  if (Mask & PFM_BORDER) {
    Into.wBorderSpace = From.wBorderSpace;
    Into.wBorderWidth = From.wBorderWidth;
    Into.wBorders = From.wBorders;
  }
  if (Mask & PFM_SHADING) {
    Into.wShadingWeight = From.wShadingWeight;
    Into.wShadingStyle = From.wShadingStyle;
  }
  if (Mask & PFM_NUMBERINGSTART) Into.wNumberingStart = From.wNumberingStart;
  if (Mask & PFM_NUMBERINGSTYLE) Into.wNumberingStyle = From.wNumberingStyle;
  if (Mask & PFM_NUMBERINGTAB) Into.wNumberingTab = From.wNumberingTab;
  constexpr DWORD kEffects = PFM_RTLPARA | PFM_KEEP | PFM_KEEPNEXT | PFM_PAGEBREAKBEFORE | PFM_NOLINENUMBER |
                             PFM_NOWIDOWCONTROL | PFM_DONOTHYPHEN | PFM_SIDEBYSIDE | PFM_TABLE;
  // The effect masks sit in the upper word and the effects in a 16-bit field, in the same order,
  // so a shift by 16 turns one into the other.
  WORD bits = static_cast<WORD>((Mask & kEffects) >> 16);
  Into.wEffects = static_cast<WORD>((Into.wEffects & ~bits) | (From.wEffects & bits));
}

DWORD PfDiffers(const PARAFORMAT2& A, const PARAFORMAT2& B) {
  DWORD m = 0;
  if (A.dxStartIndent != B.dxStartIndent) m |= PFM_STARTINDENT;
  if (A.dxRightIndent != B.dxRightIndent) m |= PFM_RIGHTINDENT;
  if (A.dxOffset != B.dxOffset) m |= PFM_OFFSET;
  if (A.wAlignment != B.wAlignment) m |= PFM_ALIGNMENT;
  if (A.wNumbering != B.wNumbering) m |= PFM_NUMBERING;
  if (A.cTabCount != B.cTabCount || std::memcmp(A.rgxTabs, B.rgxTabs, sizeof A.rgxTabs) != 0) m |= PFM_TABSTOPS;
  if (A.dySpaceBefore != B.dySpaceBefore) m |= PFM_SPACEBEFORE;
  if (A.dySpaceAfter != B.dySpaceAfter) m |= PFM_SPACEAFTER;
  if (A.dyLineSpacing != B.dyLineSpacing || A.bLineSpacingRule != B.bLineSpacingRule) m |= PFM_LINESPACING;
  if (A.sStyle != B.sStyle) m |= PFM_STYLE;
  if (A.wBorders != B.wBorders || A.wBorderWidth != B.wBorderWidth || A.wBorderSpace != B.wBorderSpace)
    m |= PFM_BORDER;
  if (A.wShadingWeight != B.wShadingWeight || A.wShadingStyle != B.wShadingStyle) m |= PFM_SHADING;
  if (A.wNumberingStart != B.wNumberingStart) m |= PFM_NUMBERINGSTART;
  if (A.wNumberingStyle != B.wNumberingStyle) m |= PFM_NUMBERINGSTYLE;
  if (A.wNumberingTab != B.wNumberingTab) m |= PFM_NUMBERINGTAB;
  // The way back from MergePf: effects that differ move up into their mask bits.
  m |= static_cast<DWORD>(A.wEffects ^ B.wEffects) << 16;
  return m;
}

}  // namespace

// Reads a caller's CHARFORMAT (any of the four sizes) as a 2.0 record.
bool TRichEditEngine::CfFromCaller(LPARAM LParam, CHARFORMAT2W& Out) {
  if (!LParam) return false;
  // The record's first field is its size, and that alone tells which of the four layouts the
  // caller has. Another size is refused before more is read.
  UINT size = *reinterpret_cast<const UINT*>(LParam);
  std::memset(&Out, 0, sizeof Out);
  if (size == sizeof(CHARFORMAT2W) || size == sizeof(CHARFORMATW)) {
    std::memcpy(&Out, reinterpret_cast<const void*>(LParam), size);
    // An older record has no fields behind the face; mask bits that name them are taken out, or
    // zeros would be merged as if they were given.
    if (size == sizeof(CHARFORMATW)) Out.dwMask &= CFM_ALL;
  } else if (size == sizeof(CHARFORMAT2A) || size == sizeof(CHARFORMATA)) {
    const auto* a = reinterpret_cast<const CHARFORMAT2A*>(LParam);
    // Up to the face name the 8-bit and the wide record agree, so that part is copied as it is.
    // The name is converted and the tail follows separately, as its offset differs.
    std::memcpy(&Out, a, offsetof(CHARFORMAT2A, szFaceName));
    std::string face(a->szFaceName, strnlen(a->szFaceName, LF_FACESIZE));
    WideString w = AnsiToWide(face);
    size_t n = std::min<size_t>(w.size(), LF_FACESIZE - 1);
    std::copy_n(w.data(), n, Out.szFaceName);
    if (size == sizeof(CHARFORMAT2A)) {
      std::memcpy(&Out.wWeight, &a->wWeight, sizeof(CHARFORMAT2A) - offsetof(CHARFORMAT2A, wWeight));
    } else {
      Out.dwMask &= CFM_ALL;
    }
  } else {
    return false;
  }
  Out.cbSize = sizeof Out;
  // A face name always ends within the record.
  Out.szFaceName[LF_FACESIZE - 1] = 0;
  return true;
}

// Writes Cf in the layout the caller's size field names, and no more than that many bytes. Mask is
// what the record declares as valid. An unknown size writes nothing.
bool TRichEditEngine::CfToCaller(const CHARFORMAT2W& Cf, DWORD Mask, LPARAM LParam) {
  if (!LParam) return false;
  UINT size = *reinterpret_cast<const UINT*>(LParam);
  if (size == sizeof(CHARFORMAT2W) || size == sizeof(CHARFORMATW)) {
    CHARFORMAT2W c = Cf;
    c.cbSize = size;
    c.dwMask = size == sizeof(CHARFORMATW) ? (Mask & CFM_ALL) : Mask;
    std::memcpy(reinterpret_cast<void*>(LParam), &c, size);
    return true;
  }
  if (size == sizeof(CHARFORMAT2A) || size == sizeof(CHARFORMATA)) {
    auto* a = reinterpret_cast<CHARFORMAT2A*>(LParam);
    std::memcpy(a, &Cf, offsetof(CHARFORMAT2A, szFaceName));
    a->cbSize = size;
    a->dwMask = size == sizeof(CHARFORMATA) ? (Mask & CFM_ALL) : Mask;
    WideString face(Cf.szFaceName, std::find(Cf.szFaceName, Cf.szFaceName + LF_FACESIZE, u'\0'));
    AnsiString s = WideToAnsi(face);
    // Never past the record's field: a double-byte character that does not
    // fit whole is left out.
    size_t n = 0;
    // Counts whole characters, a lead byte of 0x81 or more together with the byte after it. With
    // 31 bytes of room, fifteen such pairs fit and a sixteenth is left out.
    while (n < s.size()) {
      size_t step = static_cast<uint8_t>(s[n]) >= 0x81 && n + 1 < s.size() ? 2 : 1;
      if (n + step > LF_FACESIZE - 1) break;
      n += step;
    }
    std::memset(a->szFaceName, 0, LF_FACESIZE);
    std::memcpy(a->szFaceName, s.data(), n);
    if (size == sizeof(CHARFORMAT2A))
      std::memcpy(&a->wWeight, &Cf.wWeight, sizeof(CHARFORMAT2A) - offsetof(CHARFORMAT2A, wWeight));
    return true;
  }
  return false;
}

// Reports the format of the default, of the insertion point or of the selection, and returns the
// mask of the items that are the same all over it.
DWORD TRichEditEngine::GetCharFormat(WPARAM Flags, LPARAM LParam) {
  if (Flags == SCF_DEFAULT) {
    CfToCaller(FDoc.Cf(FDefaultCf), CFM_ALL2, LParam);
    return CFM_ALL2;
  }
  int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
  if (a == b) {
    CfToCaller(FDoc.Cf(InsertCf()), CFM_ALL2, LParam);
    return CFM_ALL2;
  }
  TFragment f = FDoc.Extract(a, b);
  // The selection is not empty here, so there is a first run. The items in which a later run
  // differs from it are taken out of the mask, though the record still carries the first run's
  // values for them.
  const CHARFORMAT2W& first = FDoc.Cf(f.Runs.front().Cf);
  DWORD differ = 0;
  for (const TRun& r : f.Runs) differ |= CfDiffers(first, FDoc.Cf(r.Cf));
  DWORD mask = CFM_ALL2 & ~differ;
  CfToCaller(first, mask, LParam);
  return mask;
}

// Applies the caller's items to the whole text, the default, the word, the waiting insert format
// or the selection, as Flags and the selection say.
bool TRichEditEngine::SetCharFormat(WPARAM Flags, LPARAM LParam) {
  CHARFORMAT2W in;
  if (!CfFromCaller(LParam, in)) return false;
  DWORD mask = in.dwMask;
  if (Flags & SCF_ALL) {
    // One past the length tells ApplyCf to include the last paragraph's mark, which is not part of
    // the text but gives an empty last line its height.
    ApplyCf(0, FDoc.Len() + 1, in, mask);
    return true;
  }
  // Neither selection nor word: the default changes, and ChangeDefault takes along the text that
  // uses it.
  if (!(Flags & (SCF_SELECTION | SCF_WORD))) {
    CHARFORMAT2W d = FDoc.Cf(FDefaultCf);
    MergeCf(d, in, mask);
    ChangeDefault(d);
    return true;
  }
  int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
  // The word option widens an empty selection to the word around it; a real selection is used as
  // it is.
  if (a == b && (Flags & SCF_WORD)) {
    auto [ws, we] = WordAt(a);
    a = ws;
    b = we;
  }
  if (a == b) {
    // The next typed text takes it.
    CHARFORMAT2W c = FDoc.Cf(InsertCf());
    MergeCf(c, in, mask);
    FInsertCf = FDoc.AddCf(c);
    return true;
  }
  ApplyCf(a, b, in, mask);
  return true;
}

// Merges the items into the runs of From..To and puts the same text back through Edit, which makes
// the change one undo step. A To beyond the length also covers the last mark.
void TRichEditEngine::ApplyCf(int From, int To, const CHARFORMAT2W& Cf, DWORD Mask) {
  int len = FDoc.Len();
  bool withMark = To > len;
  To = std::min(To, len);
  if (From < To) {
    TFragment f = FDoc.Extract(From, To);
    bool any = false;
    for (TRun& r : f.Runs) {
      CHARFORMAT2W c = FDoc.Cf(r.Cf);
      MergeCf(c, Cf, Mask);
      int n = FDoc.AddCf(c);
      // When the merge leaves all indices as they were, the text is not replaced and no undo step
      // is made.
      if (n != r.Cf) any = true;
      r.Cf = n;
    }
    if (any) {
      // Edit puts the caret behind the text it inserts, so the selection is restored. The reported
      // pair is set to it as well, or the next check would announce a change that the user does
      // not see.
      int anchor = FAnchor, caret = FCaret;
      bool typing = FTypingOpen;
      Edit(From, To, f, true, false);
      FTypingOpen = typing && false;
      FAnchor = anchor;
      FCaret = caret;
      FSentAnchor = anchor;
      FSentCaret = caret;
      Refresh();
    }
  }
  if (withMark) {
    TPara& last = FDoc.Para(FDoc.ParaCount() - 1);
    CHARFORMAT2W c = FDoc.Cf(last.Runs.back().Cf);
    MergeCf(c, Cf, Mask);
    int n = FDoc.AddCf(c);
    // The last run may cover text together with the mark. It then gives up one unit and the mark
    // gets a run of its own; the text before it keeps its format.
    if (last.Runs.back().Len > 1) {
      last.Runs.back().Len -= 1;
      last.Runs.push_back(TRun{1, n, nullptr});
    } else {
      last.Runs.back().Cf = n;
    }
    // The runs were changed in place, past Replace, so the layout has to be marked by hand.
    FDoc.MarkDirty(FDoc.ParaCount() - 1);
    Refresh();
  }
}

// The stretch of characters of one class around Cp, in document positions. Position 1 in "foo
// bar" gives 0..5, the blanks after the word included. The search stays in the paragraph and
// leaves the mark out.
std::pair<int, int> TRichEditEngine::WordAt(int Cp) {
  int p = FDoc.ParaAt(Cp);
  int start = FDoc.Start(p);
  const WideString& t = FDoc.Para(p).Text;
  int off = Cp - start;
  int n = static_cast<int>(t.size());
  // An empty paragraph has no word; the empty range tells SetCharFormat that there is nothing to
  // format.
  if (n == 0) return {Cp, Cp};
  // At the end of the paragraph the last character decides.
  int at = std::min(off, n - 1);
  if (off == n && at > 0) at = n - 1;
  auto cls = fotctl::ClassOf(t[static_cast<size_t>(at)]);
  int s = at, e = at + 1;
  while (s > 0 && fotctl::ClassOf(t[static_cast<size_t>(s) - 1]) == cls) --s;
  while (e < n && fotctl::ClassOf(t[static_cast<size_t>(e)]) == cls) ++e;
  // A word takes the blanks after it.
  if (cls != fotctl::ccBlank)
    while (e < n && fotctl::ClassOf(t[static_cast<size_t>(e)]) == fotctl::ccBlank) ++e;
  return {start + s, start + e};
}

namespace {

// Maps one unit to one unit, so positions found in the folded text are positions in the original.
// ASCII is done by hand and does not depend on the locale.
WideChar FoldCase(WideChar C) {
  if (C < 0x80) return (C >= 'A' && C <= 'Z') ? static_cast<WideChar>(C + 32) : C;
  return static_cast<WideChar>(std::towlower(static_cast<wint_t>(C)));
}

}  // namespace

// Returns the position of the match, or -1. For a search upward cpMin is the far right end and
// cpMax the left, so the two are sorted, and the direction decides from which side the matches are
// tried.
int TRichEditEngine::Find(WPARAM Flags, CHARRANGE Range, const WideString& What) {
  int len = FDoc.Len();
  int n = static_cast<int>(What.size());
  if (n == 0) return -1;
  bool down = (Flags & FR_DOWN) != 0;
  // The range's far end: -1 is the end of the text (going down) or its
  // start (going up).
  int from = std::clamp<int>(Range.cpMin, 0, len);
  int to = Range.cpMax < 0 ? (down ? len : 0) : std::clamp<int>(Range.cpMax, 0, len);
  int lo = std::min(from, to), hi = std::max(from, to);
  // The match has to lie wholly inside the range.
  if (hi - lo < n) return -1;
  WideString text = FDoc.Text(lo, hi);
  WideString needle = What;
  bool caseless = !(Flags & FR_MATCHCASE);
  if (caseless) {
    for (WideChar& c : text) c = FoldCase(c);
    for (WideChar& c : needle) c = FoldCase(c);
  }
  auto whole = [&](int At) {
    if (!(Flags & FR_WHOLEWORD)) return true;
    int a = lo + At, b = a + n;
    // The neighbours are read from the document, not from the copied range, so a word that goes on
    // past the range's edge does not pass as whole.
    bool before = a > 0 && fotctl::ClassOf(FDoc.Text(a - 1, a)[0]) == fotctl::ccWord;
    bool after = b < len && fotctl::ClassOf(FDoc.Text(b, b + 1)[0]) == fotctl::ccWord;
    return !before && !after;
  };
  if (down) {
    // Goes on one unit after a rejected match, so that overlapping ones are tried as well.
    for (size_t at = text.find(needle); at != WideString::npos; at = text.find(needle, at + 1))
      if (whole(static_cast<int>(at))) return lo + static_cast<int>(at);
  } else {
    // Position 0 ends the search here, as 0 - 1 would wrap round to the greatest value and start
    // from the end again.
    for (size_t at = text.rfind(needle); at != WideString::npos; at = at == 0 ? WideString::npos : text.rfind(needle, at - 1))
      if (whole(static_cast<int>(at))) return lo + static_cast<int>(at);
  }
  return -1;
}

// Selects whole display lines with the caret on ToLine's side. From 3 to 5 the anchor is the start
// of 3 and the caret the start of 6; from 5 up to 3 the anchor is the start of 6 and the caret the
// start of 3.
void TRichEditEngine::SelectLines(int FromLine, int ToLine) {
  int n = LineCount();
  auto start = [&](int L) { return L >= n ? FDoc.Len() : LineStartCp(std::max(0, L)); };
  if (ToLine >= FromLine) SetSel(start(FromLine), start(ToLine + 1));
  else SetSel(start(FromLine + 1), start(ToLine));
}

// Fills the caller's record with the format of the first selected paragraph and returns the mask
// of items that the others share with it. An unknown record size gives 0.
DWORD TRichEditEngine::GetParaFormat(LPARAM LParam) {
  if (!LParam) return 0;
  UINT size = *reinterpret_cast<const UINT*>(LParam);
  if (size != sizeof(PARAFORMAT2) && size != sizeof(PARAFORMAT)) return 0;
  int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
  int pa = FDoc.ParaAt(a), pb = FDoc.ParaAt(b);
  const PARAFORMAT2& first = FDoc.Pf(FDoc.Para(pa).Pf);
  DWORD differ = 0;
  for (int i = pa + 1; i <= pb; ++i) differ |= PfDiffers(first, FDoc.Pf(FDoc.Para(i).Pf));
  // The relative indent is a way of setting and not a property, so it is not reported.
  DWORD mask = (size == sizeof(PARAFORMAT2) ? PFM_ALL2 : PFM_ALL) & ~differ & ~PFM_OFFSETINDENT;
  PARAFORMAT2 out = first;
  out.cbSize = size;
  out.dwMask = mask;
  std::memcpy(reinterpret_cast<void*>(LParam), &out, size);
  return mask;
}

// Merges the caller's items into each paragraph that the selection touches, whole paragraphs even
// if just a part is selected.
bool TRichEditEngine::SetParaFormat(LPARAM LParam) {
  if (!LParam) return false;
  UINT size = *reinterpret_cast<const UINT*>(LParam);
  if (size != sizeof(PARAFORMAT2) && size != sizeof(PARAFORMAT)) return false;
  PARAFORMAT2 in;
  std::memset(&in, 0, sizeof in);
  std::memcpy(&in, reinterpret_cast<const void*>(LParam), size);
  DWORD mask = in.dwMask & (size == sizeof(PARAFORMAT2) ? PFM_ALL2 : PFM_ALL);
  // A wrong alignment refuses the whole request before a paragraph has been changed.
  if ((mask & PFM_ALIGNMENT) && (in.wAlignment < PFA_LEFT || in.wAlignment > PFA_JUSTIFY)) return false;
  int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
  int pa = FDoc.ParaAt(a), pb = FDoc.ParaAt(b);
  // Through the marks of the paragraphs, so that undo takes it back.
  int from = FDoc.Start(pa);
  // Up to the next paragraph's start, so the last touched mark is inside the range. In the last
  // paragraph the range ends at the text's end.
  int to = pb + 1 < FDoc.ParaCount() ? FDoc.Start(pb + 1) : FDoc.Len();
  TFragment f = FDoc.Extract(from, to);
  bool any = false;
  // The formats of a fragment belong to its CRs, so changing these indices and putting the
  // fragment back changes the paragraphs.
  for (int& pf : f.Pfs) {
    PARAFORMAT2 p = FDoc.Pf(pf);
    MergePf(p, in, mask);
    int n = FDoc.AddPf(p);
    if (n != pf) any = true;
    pf = n;
  }
  // The last paragraph's mark is outside the text.
  TPara& last = FDoc.Para(pb);
  // Set directly, ahead of the Edit below: Replace flattens this paragraph with its mark and
  // carries over the format the mark has by then.
  if (pb + 1 == FDoc.ParaCount()) {
    PARAFORMAT2 p = FDoc.Pf(last.Pf);
    MergePf(p, in, mask);
    int n = FDoc.AddPf(p);
    if (n != last.Pf) {
      last.Pf = n;
      FDoc.MarkDirty(pb);
      any = true;
    }
  }
  if (any && f.Len() > 0) {
    int anchor = FAnchor, caret = FCaret;
    Edit(from, to, f, true, false);
    // The text is the same as before, so the old selection fits; setting the reported pair too
    // keeps EN_SELCHANGE quiet.
    FAnchor = FSentAnchor = anchor;
    FCaret = FSentCaret = caret;
  }
  // The view follows as after an edit: at once when the parent sizes the
  // box by the text, else when it settles (a chat line sets the format of
  // each paragraph it adds, before its text).
  if (FEventMask & ENM_REQUESTRESIZE) {
    Refresh();
  } else if (!FViewStale) {
    FViewStale = true;
    Invalidate();
  }
  return true;
}

// ---- link detection ---------------------------------------------------------------------
namespace {

const char16_t* const kSchemes[] = {u"http:",   u"https:",    u"ftp:",  u"file:",   u"mailto:", u"news:",
                                    u"nntp:",   u"telnet:",   u"gopher:", u"prospero:", u"wais:", u"www."};

bool UrlWordChar(char16_t C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
}
// Tells where an address ends: at blanks and control characters, at objects, at brackets and
// quotes that commonly enclose one, and at the limits below.
bool UrlBodyChar(char16_t C) {
  if (C <= 0x20 || C == 0x7F || C == kObjectChar || C == 0x3000) return false;
  if (C == '<' || C == '>' || C == '"' || C == '{' || C == '}' || C == '|' || C == '^' || C == '`') return false;
  // Ideographs and full-width forms end an address typed among Chinese text.
  if (C >= 0x2E80) return false;
  return true;
}
// P has to be in small letters, as the schemes are; only the letters of the text are folded.
bool StartsWithNoCase(const WideString& T, size_t At, const char16_t* P) {
  for (size_t i = 0; P[i]; ++i) {
    if (At + i >= T.size()) return false;
    char16_t c = T[At + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char16_t>(c + 32);
    if (c != P[i]) return false;
  }
  return true;
}

}  // namespace

// Returns the addresses in T as start and end, end excluded. "news:ab," gives 0..7: the comma is a
// body character at first and is then trimmed from the end.
std::vector<std::pair<int, int>> FindUrls(const WideString& T) {
  std::vector<std::pair<int, int>> out;
  size_t n = T.size();
  size_t i = 0;
  while (i < n) {
    // A scheme has to begin a word, or the tail of a longer word that happens to end like one
    // would turn into a link.
    if (i > 0 && UrlWordChar(T[i - 1])) {
      ++i;
      continue;
    }
    size_t plen = 0;
    for (const char16_t* s : kSchemes)
      if (StartsWithNoCase(T, i, s)) {
        plen = std::char_traits<char16_t>::length(s);
        break;
      }
    if (!plen) {
      ++i;
      continue;
    }
    size_t e = i + plen;
    while (e < n && UrlBodyChar(T[e])) ++e;
    // Punctuation that closes a sentence is not part of the address.
    while (e > i + plen && std::u16string_view(u".,;:!?)]'\"").find(T[e - 1]) != std::u16string_view::npos) --e;
    // A scheme with nothing behind it is no address; the search goes on after it.
    if (e > i + plen) {
      out.emplace_back(static_cast<int>(i), static_cast<int>(e));
      i = e;
    } else {
      i += plen;
    }
  }
  return out;
}

// Sets and clears the link effect in the given paragraphs to match FindUrls. It changes the runs
// directly, so there is no undo step and no notification. With detection on, a link effect set by
// hand on other text is taken off too.
void TRichEditEngine::DetectUrls(int FirstPara, int LastPara) {
  if (!FAutoUrl) return;
  FirstPara = std::max(0, FirstPara);
  LastPara = std::min(LastPara, FDoc.ParaCount() - 1);
  for (int p = FirstPara; p <= LastPara; ++p) {
    TPara& para = FDoc.Para(p);
    // One flag for each unit and one for the mark, which stays false.
    std::vector<bool> want(para.Text.size() + 1, false);
    for (auto [s, e] : FindUrls(para.Text))
      for (int k = s; k < e; ++k) want[static_cast<size_t>(k)] = true;
    std::vector<TRun> runs;
    int at = 0;
    bool changed = false;
    for (const TRun& r : para.Runs) {
      // Goes unit by unit, since a link can begin or end in the middle of a run; the pieces are
      // joined again as they are appended.
      for (int k = 0; k < r.Len; ++k) {
        TRun one = r;
        one.Len = 1;
        const CHARFORMAT2W& c = FDoc.Cf(r.Cf);
        bool isLink = (c.dwEffects & CFE_LINK) != 0;
        if (!r.Obj && isLink != want[static_cast<size_t>(at + k)]) {
          CHARFORMAT2W n = c;
          // The flag differs from the wish at this point, so flipping it gives the wanted state
          // and the other items of the format remain.
          n.dwEffects ^= CFE_LINK;
          one.Cf = FDoc.AddCf(n);
          changed = true;
        }
        // Objects keep a run each, the same rule as for the runs that Replace makes.
        if (!one.Obj && !runs.empty() && !runs.back().Obj && runs.back().Cf == one.Cf) runs.back().Len += 1;
        else runs.push_back(one);
      }
      at += r.Len;
    }
    if (changed) {
      para.Runs = std::move(runs);
      FDoc.MarkDirty(p);
    }
  }
}

// The link around Cp as start and end, or -1, -1 when there is none. It widens by the link effect
// and not by runs, so a link partly in bold is one range; it does not leave the paragraph.
std::pair<int, int> TRichEditEngine::LinkRangeAt(int Cp) {
  if (Cp < 0 || Cp >= FDoc.Len()) return {-1, -1};
  if (!(FDoc.Cf(FDoc.CfAt(Cp)).dwEffects & CFE_LINK)) return {-1, -1};
  int p = FDoc.ParaAt(Cp);
  int start = FDoc.Start(p);
  int s = Cp, e = Cp + 1;
  while (s > start && (FDoc.Cf(FDoc.CfAt(s - 1)).dwEffects & CFE_LINK)) --s;
  int end = start + FDoc.Para(p).Len();
  while (e < end && (FDoc.Cf(FDoc.CfAt(e)).dwEffects & CFE_LINK)) ++e;
  return {s, e};
}

// True when the parent took the mouse message over a link.
bool TRichEditEngine::LinkNotify(UINT Msg, WPARAM WParam, LPARAM LParam, POINT Pt) {
  // Most of the work, a hit test in the layout, is spared when the parent did not ask for link
  // messages.
  if (!(FEventMask & ENM_LINK)) return false;
  bool inside = false;
  int cp = CpAtPoint(Pt, &inside);
  if (!inside) return false;
  auto [s, e] = LinkRangeAt(cp);
  if (s < 0) return false;
  ENLINK el{};
  el.msg = Msg;
  el.wParam = WParam;
  el.lParam = LParam;
  el.chrg = CHARRANGE{s, e};
  return FNotify.Notify(EN_LINK, &el.nmhdr) != 0;
}

// ---- text in and out ---------------------------------------------------------------------
WideString TRichEditEngine::TextIn(LPARAM LParam) const {
  if (!LParam) return WideString();
  if (FUnicode) return WideString(reinterpret_cast<const WideChar*>(LParam));
  return AnsiToWide(reinterpret_cast<const char*>(LParam));
}

// Copies as much of Text as fits and returns the length without the terminator. Room counts the
// terminator, in units for UTF-16 and in bytes for 8-bit text.
LRESULT TRichEditEngine::GiveText(const WideString& Text, LPARAM Buffer, int64_t Room, bool Unicode) {
  if (!Buffer || Room <= 0) return 0;
  if (Unicode) {
    auto* p = reinterpret_cast<WideChar*>(Buffer);
    size_t n = std::min<size_t>(Text.size(), static_cast<size_t>(Room - 1));
    // A cut between the halves of a pair would leave half a character, so the high half is left
    // out too.
    if (n > 0 && n < Text.size() && IsHigh(Text[n - 1])) --n;
    std::copy_n(Text.data(), n, p);
    p[n] = 0;
    return static_cast<LRESULT>(n);
  }
  AnsiString s = WideToAnsi(Text);
  auto* p = reinterpret_cast<char*>(Buffer);
  size_t n = 0;
  while (n < s.size()) {
    // Two bytes at a time for a double-byte character. With a room of 4, two such characters give
    // one: 2 bytes fit in the 3 that are left beside the terminator, 4 do not.
    size_t step = static_cast<uint8_t>(s[n]) >= 0x81 && n + 1 < s.size() ? 2 : 1;
    if (static_cast<int64_t>(n + step) > Room - 1) break;
    n += step;
  }
  std::memcpy(p, s.data(), n);
  p[n] = 0;
  return static_cast<LRESULT>(n);
}

// Room for text where the message names no size: two bytes a character and
// the terminator for 8-bit text, one unit a character and the terminator
// for UTF-16.
int64_t TRichEditEngine::ImpliedRoom(size_t Chars) const {
  // Three characters give 4 units for a UTF-16 window and 7 bytes for an 8-bit one.
  return FUnicode ? static_cast<int64_t>(Chars) + 1 : static_cast<int64_t>(Chars) * 2 + 1;
}

// Positions in the result match document positions when CrLf is false; with it each mark takes two
// units.
WideString TRichEditEngine::PlainOf(int From, int To, bool CrLf) {
  WideString t = FDoc.Text(From, To);
  if (!CrLf) return t;
  WideString out;
  out.reserve(t.size() + t.size() / 16);
  for (char16_t c : t) {
    out.push_back(c);
    if (c == u'\r') out.push_back(u'\n');
  }
  return out;
}

// Replaces the whole text, as WM_SETTEXT does. Edit marks the text as modified and puts the caret
// at the end, so both are reset after it, and the view goes back to the top.
void TRichEditEngine::SetAllText(const WideString& Text, bool KeepUndo) {
  TFragment f = TFragment::Plain(NormalizeBreaks(Text), FDefaultCf, 0);
  // A fresh text starts in the default format.
  FInsertCf = -1;
  if (!KeepUndo) EmptyUndo();
  Edit(0, FDoc.Len(), f, KeepUndo, false);
  if (!KeepUndo) EmptyUndo();
  FModified = false;
  SetSel(0, 0);
  FTop = 0;
  Refresh();
}

// ---- the clipboard -------------------------------------------------------------------------
void TRichEditEngine::Copy() {
  int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
  if (a == b) return;
  TFragment f = FDoc.Extract(a, b);
  auto port = std::make_shared<TPortable>();
  port->Text = f.Text;
  std::map<int, int> cfMap;
  for (TRun r : f.Runs) {
    // Renumbers the formats in the order they turn up. Runs with indices 7, 2, 7 become 0, 1, 0,
    // with two formats copied.
    auto it = cfMap.find(r.Cf);
    if (it == cfMap.end()) {
      it = cfMap.emplace(r.Cf, static_cast<int>(port->Cfs.size())).first;
      port->Cfs.push_back(FDoc.Cf(r.Cf));
    }
    r.Cf = it->second;
    port->Runs.push_back(r);
  }
  for (int pf : f.Pfs) port->Pfs.push_back(FDoc.Pf(pf));
  WideString plain;
  for (char16_t c : f.Text) {
    // Other programs get CR LF for a mark and nothing for an object.
    if (c == kObjectChar) continue;
    plain.push_back(c);
    if (c == u'\r') plain.push_back(u'\n');
  }
  if (!OpenClipboard(FWnd)) return;
  EmptyClipboard();
  auto put = [](UINT Format, const void* Data, size_t Bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, Bytes);
    if (!h) return;
    if (void* p = GlobalLock(h)) {
      std::memcpy(p, Data, Bytes);
      GlobalUnlock(h);
      // A successful SetClipboardData takes over the memory block; it is freed here just when that
      // fails.
      if (!SetClipboardData(Format, h)) GlobalFree(h);
    } else {
      GlobalFree(h);
    }
  };
  put(CF_UNICODETEXT, plain.c_str(), (plain.size() + 1) * sizeof(WideChar));
  const CHARFORMAT2W& first = FDoc.Cf(f.Runs.empty() ? FDefaultCf : f.Runs.front().Cf);
  std::string rtf = TextToRtf(f.Text, WideString(first.szFaceName, std::find(first.szFaceName,
                                                                          first.szFaceName + LF_FACESIZE, u'\0')));
  put(FormatRtf(), rtf.c_str(), rtf.size() + 1);
  TClipToken tok;
  tok.Pid = static_cast<uint32_t>(getpid());
  {
    // Serial and fragment change together under the lock, so a paste on another thread does not
    // pair a new number with an old fragment.
    std::lock_guard<std::mutex> g(ClipLock());
    tok.Serial = ++gClipSerial;
    gClipData = port;
  }
  put(FormatTextAndObjects(), &tok, sizeof tok);
  CloseClipboard();
}

// Format 0 asks whether there is something Paste can use at all; another value asks for just that
// format.
bool TRichEditEngine::CanPaste(UINT Format) {
  if (Format) return IsClipboardFormatAvailable(Format) != FALSE;
  return IsClipboardFormatAvailable(CF_UNICODETEXT) || IsClipboardFormatAvailable(FormatRtf()) ||
         IsClipboardFormatAvailable(FormatTextAndObjects()) ||
         (FOle && (IsClipboardFormatAvailable(CF_BITMAP) || IsClipboardFormatAvailable(CF_DIB)));
}

// Reads the clipboard into Out, trying the fragment of this process, plain text, RTF and a picture
// in that order. Only limits it to one format, 0 meaning no limit. Returns false when nothing
// fits.
bool TRichEditEngine::ClipboardFragment(UINT Only, TFragment& Out) {
  if (!OpenClipboard(FWnd)) return false;
  bool ok = false;
  auto bytes = [](UINT Format, std::string& B) {
    HANDLE h = GetClipboardData(Format);
    if (!h) return false;
    const char* p = static_cast<const char*>(GlobalLock(h));
    if (!p) return false;
    // The size of a memory block can be greater than what was put into it, so the texts below are
    // cut at their terminator.
    B.assign(p, GlobalSize(h));
    GlobalUnlock(h);
    return true;
  };
  std::string b;
  if ((!Only || Only == FormatTextAndObjects()) && bytes(FormatTextAndObjects(), b) && b.size() >= sizeof(TClipToken)) {
    TClipToken tok;
    std::memcpy(&tok, b.data(), sizeof tok);
    std::shared_ptr<TPortable> port;
    {
      std::lock_guard<std::mutex> g(ClipLock());
      // A token from another process, or from before the last Copy, fails here; the paste then
      // goes on with the plain text.
      if (tok.Magic == TClipToken().Magic && tok.Pid == static_cast<uint32_t>(getpid()) && tok.Serial == gClipSerial)
        port = gClipData;
    }
    if (port) {
      Out.Text = port->Text;
      Out.Runs.clear();
      for (TRun r : port->Runs) {
        // From the fragment's own format list to this document's table.
        r.Cf = FDoc.AddCf(port->Cfs[static_cast<size_t>(r.Cf)]);
        // Each paste asks for a copy of the object, so the pasted one does not share its state
        // with the one in the clipboard's fragment.
        if (r.Obj && FOle) r.Obj = FOle->CopyObject(r.Obj);
        if (r.Obj || !FOle) {
          Out.Runs.push_back(r);
        } else {
          Out.Runs.push_back(r);  // an object that cannot be copied stays a plain U+FFFC
        }
      }
      if (!FOle)
        for (TRun& r : Out.Runs) r.Obj = nullptr;
      Out.Pfs.clear();
      for (const PARAFORMAT2& pf : port->Pfs) Out.Pfs.push_back(FDoc.AddPf(pf));
      ok = true;
    }
  }
  if (!ok && (!Only || Only == CF_UNICODETEXT || Only == CF_TEXT) && bytes(CF_UNICODETEXT, b)) {
    const auto* w = reinterpret_cast<const WideChar*>(b.data());
    size_t n = b.size() / 2;
    WideString t(w, std::find(w, w + n, u'\0'));
    // Plain text has no formats of its own and takes those at the insertion point.
    Out = TFragment::Plain(NormalizeBreaks(t), InsertCf(), ParaPfAt(std::min(FAnchor, FCaret)));
    ok = true;
  }
  if (!ok && (!Only || Only == FormatRtf()) && bytes(FormatRtf(), b)) {
    b.resize(strnlen(b.data(), b.size()));
    WideString t;
    if (RtfToText(b, t)) {
      Out = TFragment::Plain(NormalizeBreaks(t), InsertCf(), ParaPfAt(std::min(FAnchor, FCaret)));
      ok = true;
    }
  }
  CloseClipboard();
  if (!ok && FOle && (!Only || Only == CF_BITMAP || Only == CF_DIB)) {
    // A picture becomes a static picture object.
    if (PEmbedded o = FOle->PictureFromClipboard()) {
      Out = TFragment();
      Out.Text = WideString(1, kObjectChar);
      Out.Runs.push_back(TRun{1, InsertCf(), o});
      ok = true;
    }
  }
  return ok;
}

// The refusals come before the text changes: read-only, nothing usable, the OLE callback and
// protected text. The OLE side hears of the insertion after Edit has made it.
bool TRichEditEngine::Paste(UINT Only) {
  if (ReadOnly()) {
    fotctl::Beep();
    return false;
  }
  TFragment f;
  if (!ClipboardFragment(Only, f)) return false;
  if (FOle && !FOle->AcceptData(true)) return false;
  int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
  if (Protected(a, b, WM_PASTE, 0, 0)) return false;
  Edit(a, b, f, true, false);
  if (FOle) FOle->Inserted(f);
  ScrollToCaret();
  return true;
}

void TRichEditEngine::Cut() {
  if (ReadOnly()) {
    fotctl::Beep();
    return;
  }
  int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
  // Protection is asked about before Copy, so a refused cut leaves the clipboard untouched too.
  if (a == b || Protected(a, b, WM_CUT, 0, 0)) return;
  Copy();
  Edit(a, b, TFragment(), true, false);
}

// ---- streams ---------------------------------------------------------------------------------
LRESULT TRichEditEngine::StreamIn(WPARAM Flags, EDITSTREAM* Es) {
  if (!Es || !Es->pfnCallback) return 0;
  std::string data;
  BYTE buf[4096];
  Es->dwError = 0;
  while (true) {
    LONG done = 0;
    DWORD r = Es->pfnCallback(Es->dwCookie, buf, static_cast<LONG>(sizeof buf), &done);
    if (r != 0) {
      Es->dwError = r;
      break;
    }
    if (done <= 0) break;
    // A callback that claims more than the buffer holds is taken at the buffer's size.
    done = std::min<LONG>(done, static_cast<LONG>(sizeof buf));
    if (static_cast<LONG>(data.size()) + done > kStreamMax) {
      Es->dwError = static_cast<DWORD>(-16);  // too much: nothing is taken
      return 0;
    }
    data.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(done));
  }
  // An error after some data still lets that data in, with the error left in the record; an error
  // at the start changes nothing.
  if (Es->dwError != 0 && data.empty()) return 0;
  WPARAM kind = Flags & 0xF;
  WideString text;
  // With SF_USECODEPAGE the code page is in the upper word of the flags.
  UINT cp = (Flags & SF_USECODEPAGE) ? HIWORD(Flags) : 0;
  if ((kind == SF_RTF || kind == SF_RTFNOOBJS) && LooksLikeRtf(data)) {
    TRtfLimits lim;
    lim.MaxChars = static_cast<size_t>(std::max<LONG>(FLimit, 0)) + 1;
    if (!RtfToText(data, text, lim)) {
      Es->dwError = static_cast<DWORD>(-16);
      return 0;
    }
  } else if ((Flags & SF_UNICODE) || cp == CP_UNICODE) {
    // Two bytes a unit; an odd byte at the end is dropped.
    size_t n = data.size() / 2;
    text.resize(n);
    std::memcpy(text.data(), data.data(), n * 2);
    // A byte order mark at the start belongs to the stream and not to the text.
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  } else if (cp == 65001) {
    text = Utf8ToWide(data);
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
  } else {
    text = AnsiToWide(data);
  }
  text = NormalizeBreaks(text);
  if (Flags & SFF_SELECTION) {
    TFragment f = TFragment::Plain(text, InsertCf(), ParaPfAt(std::min(FAnchor, FCaret)));
    // Into the selection with an undo step; otherwise the whole text is replaced and the undo
    // steps go with it.
    ReplaceSel(f, true);
  } else {
    SetAllText(text, false);
  }
  return static_cast<LRESULT>(text.size());
}

// Turns the text or the selection into bytes and feeds them to the callback in chunks of up to
// 4096. Returns the RTF's bytes, or the units of the plain text, even when the callback stops
// early.
LRESULT TRichEditEngine::StreamOut(WPARAM Flags, EDITSTREAM* Es) {
  if (!Es || !Es->pfnCallback) return 0;
  int a = 0, b = FDoc.Len();
  if (Flags & SFF_SELECTION) {
    a = std::min(FAnchor, FCaret);
    b = std::max(FAnchor, FCaret);
  }
  WPARAM kind = Flags & 0xF;
  std::string out;
  LRESULT count = 0;
  if (kind == SF_RTF || kind == SF_RTFNOOBJS) {
    const CHARFORMAT2W& d = FDoc.Cf(FDefaultCf);
    out = TextToRtf(FDoc.Text(a, b), WideString(d.szFaceName, std::find(d.szFaceName, d.szFaceName + LF_FACESIZE, u'\0')));
    count = static_cast<LRESULT>(out.size());
  } else {
    WideString t;
    int cp = a;
    for (char16_t c : FDoc.Text(a, b)) {
      // The character alone does not prove an object, as text may contain U+FFFC itself; the run
      // at that position decides.
      if (c == kObjectChar && FDoc.ObjectAt(cp)) {
        // Plain text has a blank where an object is; textized text names it.
        if (kind == SF_TEXTIZED && FOle) t += FOle->Textized(FDoc.ObjectAt(cp));
        else t.push_back(u' ');
      } else {
        t.push_back(c);
        if (c == u'\r') t.push_back(u'\n');
      }
      // cp follows the document position, which t's length does not, because marks and objects may
      // take more than one unit there.
      ++cp;
    }
    UINT codepage = (Flags & SF_USECODEPAGE) ? HIWORD(Flags) : 0;
    if ((Flags & SF_UNICODE) || codepage == CP_UNICODE) {
      out.assign(reinterpret_cast<const char*>(t.data()), t.size() * 2);
    } else if (codepage == 65001) {
      out = WideToUtf8(t);
    } else {
      out = WideToAnsi(t);
    }
    count = static_cast<LRESULT>(t.size());
  }
  Es->dwError = 0;
  size_t at = 0;
  while (at < out.size()) {
    LONG chunk = static_cast<LONG>(std::min<size_t>(out.size() - at, 4096));
    LONG done = 0;
    DWORD r = Es->pfnCallback(Es->dwCookie, reinterpret_cast<BYTE*>(out.data() + at), chunk, &done);
    if (r != 0) {
      Es->dwError = r;
      break;
    }
    if (done <= 0) break;
    // The callback may take less than it was offered; the next chunk starts behind what it took.
    at += static_cast<size_t>(std::min(done, chunk));
  }
  return count;
}

// ---- printing ---------------------------------------------------------------------------------
LRESULT TRichEditEngine::FormatRange(bool Render, FORMATRANGE* Fr) {
  if (!Fr) return 0;
  HDC dc = Fr->hdc;
  if (!dc) return 0;
  int dpiX = GetDeviceCaps(dc, LOGPIXELSX), dpiY = GetDeviceCaps(dc, LOGPIXELSY);
  if (dpiX <= 0) dpiX = 96;
  if (dpiY <= 0) dpiY = 96;
  // The rectangle comes in twips: 1440 at 600 dots per inch are 600 pixels.
  RECT rc{static_cast<LONG>(int64_t(Fr->rc.left) * dpiX / 1440), static_cast<LONG>(int64_t(Fr->rc.top) * dpiY / 1440),
          static_cast<LONG>(int64_t(Fr->rc.right) * dpiX / 1440),
          static_cast<LONG>(int64_t(Fr->rc.bottom) * dpiY / 1440)};
  int len = FDoc.Len();
  int from = std::clamp<int>(Fr->chrg.cpMin, 0, len);
  int to = Fr->chrg.cpMax < 0 ? len : std::clamp<int>(Fr->chrg.cpMax, from, len);
  int width = std::max<int>(1, rc.right - rc.left);
  int y = rc.top;
  int next = to;
  // Each paragraph shown: its layout, where it is drawn and the band of
  // it that fits (target pixels).
  struct TShown {
    TParaLayout L;
    int Y, ClipTop, ClipBottom;
  };
  std::vector<TShown> drawn;
  int p0 = FDoc.ParaAt(from);
  for (int p = p0; p < FDoc.ParaCount(); ++p) {
    int start = FDoc.Start(p);
    if (p > p0 && start >= to) break;
    TParaLayout L;
    // A temporary layout at the device's resolution; the one the window uses stays valid.
    MakeLayout(FDoc.Para(p), width, dpiY, L);
    int lines = static_cast<int>(L.LineStart.size());
    int first = 0;
    while (first + 1 < lines && start + L.LineStart[static_cast<size_t>(first) + 1] <= from) ++first;
    int shift = L.Top + L.LineTop[static_cast<size_t>(first)];
    // Moves the layout up by the skipped part, so that its first wanted line begins at y. If 30
    // pixels are skipped and y is 100, the layout's paragraph starts at 70 and the clip hides what
    // lies above 100.
    int ly = y - shift;
    int last = first;
    bool cut = false;
    for (; last < lines; ++last) {
      if (start + L.LineStart[static_cast<size_t>(last)] >= to && last > first) break;
      int lineBottom = ly + L.Top + L.LineTop[static_cast<size_t>(last)] + L.LineHeight[static_cast<size_t>(last)];
      // A line that would cross the bottom edge goes to the next page whole.
      if (lineBottom > rc.bottom) {
        cut = true;
        break;
      }
    }
    int bandBottom = last < lines ? ly + L.Top + L.LineTop[static_cast<size_t>(last)] : ly + L.Height;
    int nextOff = last < lines ? L.LineStart[static_cast<size_t>(last)] : FDoc.Para(p).Len() + 1;
    // The move copies the layout pointer, and from then on the entry in drawn owns it; it is
    // released by the loop at the end. A paragraph without a line on this page is released at
    // once.
    if (last > first) drawn.push_back(TShown{std::move(L), ly, y, bandBottom});
    else L.Drop();
    if (cut) {
      // The first line that did not fit begins the next page. Without a cut, next stays at the end
      // of the requested range.
      next = start + nextOff;
      break;
    }
    y = bandBottom;
    // Paragraphs after the first one begin with their first line.
    from = std::max(from, start + FDoc.Para(p).Len() + 1);
  }
  if (Render && !drawn.empty()) {
    int w = rc.right - rc.left, h = rc.bottom - rc.top;
    if (w > 0 && h > 0) {
      void* bits = nullptr;
      HBITMAP bmp = MakeDib(dc, w, h, &bits);
      if (bmp) {
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, bmp);
        // The page's present content is the ground the text is blended on.
        BitBlt(mem, 0, 0, w, h, dc, rc.left, rc.top, SRCCOPY);
        {
          std::lock_guard<std::recursive_mutex> g(fotgdi::TextLock());
          cairo_surface_t* s =
              cairo_image_surface_create_for_data(static_cast<unsigned char*>(bits), CAIRO_FORMAT_RGB24, w, h, w * 4);
          cairo_t* cr = cairo_create(s);
          for (TShown& d : drawn) {
            cairo_save(cr);
            // Shows just the lines that belong to this page out of a layout that is drawn whole.
            cairo_rectangle(cr, 0, d.ClipTop - rc.top, w, d.ClipBottom - d.ClipTop);
            cairo_clip(cr);
            cairo_move_to(cr, d.L.Left, d.Y - rc.top + d.L.Top);
            pango_cairo_show_layout(cr, d.L.Layout);
            cairo_restore(cr);
          }
          cairo_destroy(cr);
          cairo_surface_flush(s);
          cairo_surface_destroy(s);
        }
        ClearAlpha(bits, w, h, w);
        BitBlt(dc, rc.left, rc.top, w, h, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
      }
      if (bmp) DeleteObject(bmp);
    }
  }
  for (TShown& d : drawn) d.L.Drop();
  return next;
}

// ---- input -------------------------------------------------------------------------------------
void TRichEditEngine::MoveCaret(int To, bool Extend) {
  if (Extend) SetSel(FAnchor, To);
  else SetSel(To, To);
  ScrollToCaret();
}

// The next position in the given direction, stepping over a surrogate pair as one and stopping at
// the ends of the text.
int TRichEditEngine::NextCp(int Cp, int Dir) {
  int len = FDoc.Len();
  if (Dir > 0) {
    if (Cp >= len) return len;
    int n = Cp + 1;
    if (n < len && IsLow(FDoc.CharAt(n)) && IsHigh(FDoc.CharAt(Cp))) ++n;
    return n;
  }
  if (Cp <= 0) return 0;
  int n = Cp - 1;
  if (n > 0 && IsLow(FDoc.CharAt(n)) && IsHigh(FDoc.CharAt(n - 1))) --n;
  return n;
}

// To the right it goes behind the word and its blanks, to the left to the start of the word
// before. From 5 in "foo  bar" the blanks are skipped back to the last "o", and the result is 0.
int TRichEditEngine::WordMove(int Cp, int Dir) {
  int len = FDoc.Len();
  if (Dir > 0) {
    if (Cp >= len) return len;
    auto [s, e] = WordAt(Cp);
    (void)s;
    // At a paragraph's end WordAt gives nothing ahead of Cp, so one step over the mark is made
    // instead of standing still.
    return std::max(e, Cp + 1);
  }
  if (Cp <= 0) return 0;
  int at = Cp - 1;
  while (at > 0 && fotctl::ClassOf(FDoc.CharAt(at)) == fotctl::ccBlank) --at;
  auto [s, e] = WordAt(at);
  (void)e;
  return s;
}

void TRichEditEngine::VerticalMove(int Lines, bool Extend) {
  int h = 0;
  POINT p = PosOfCp(FCaret, &h);
  // The x at which an up or down movement began. It is kept across short lines, so the caret
  // returns to its column on the next long one; a value below 0 means none.
  if (FDesiredX < 0) FDesiredX = p.x;
  int line = LineOfCp(FCaret) + Lines;
  int count = LineCount();
  int to;
  // Past the first or last line the caret goes to the start or end of the text.
  if (line < 0) to = 0;
  else if (line >= count) to = FDoc.Len();
  else {
    int64_t y = LineTopY(line) - FTop + FView.top;
    // One pixel below the line's top, to hit this line and not the edge of the one above.
    to = CpAtPoint(POINT{FDesiredX, static_cast<int>(std::clamp<int64_t>(y + 1, -(1 << 29), 1 << 29))});
  }
  int keep = FDesiredX;
  MoveCaret(to, Extend);
  FDesiredX = keep;
}

// Returns true when the key was used; the caller passes the others on to DefWindowProcW.
bool TRichEditEngine::KeyDown(WPARAM Key) {
  bool ctrl = Ctrl(), shift = Shift();
  int len = FDoc.Len();
  // A key other than the vertical ones ends the column that VerticalMove remembers.
  if (Key != VK_UP && Key != VK_DOWN && Key != VK_PRIOR && Key != VK_NEXT) FDesiredX = -1;
  switch (Key) {
    case VK_LEFT:
      // Without Shift a selection collapses to its left end, and the caret does not move on from
      // there; the right key does the same with the right end.
      if (!shift && FAnchor != FCaret) MoveCaret(std::min(FAnchor, FCaret), false);
      else MoveCaret(ctrl ? WordMove(FCaret, -1) : NextCp(FCaret, -1), shift);
      return true;
    case VK_RIGHT:
      if (!shift && FAnchor != FCaret) MoveCaret(std::max(FAnchor, FCaret), false);
      else MoveCaret(ctrl ? WordMove(FCaret, 1) : NextCp(FCaret, 1), shift);
      return true;
    case VK_UP:
      VerticalMove(-1, shift);
      return true;
    case VK_DOWN:
      VerticalMove(1, shift);
      return true;
    case VK_PRIOR:
    case VK_NEXT: {
      // A page is counted in lines of the caret's height, or of 16 pixels while there is no caret.
      // The view and the caret move by the same number.
      int lines = std::max(1, ViewHeight() / std::max(1, FCaretHeight ? FCaretHeight : 16));
      ScrollLines(Key == VK_PRIOR ? -lines : lines);
      VerticalMove(Key == VK_PRIOR ? -lines : lines, shift);
      return true;
    }
    case VK_HOME:
      MoveCaret(ctrl ? 0 : LineStartCp(LineOfCp(FCaret)), shift);
      return true;
    case VK_END: {
      if (ctrl) {
        MoveCaret(len, shift);
      } else {
        int line = LineOfCp(FCaret);
        int s = LineStartCp(line), n = LineLength(line);
        int e = s + n;
        // A wrapped line ends before the blank that broke it.
        if (line + 1 < LineCount() && e == LineStartCp(line + 1) && e > s && FDoc.CharAt(e - 1) == u' ') --e;
        MoveCaret(e, shift);
      }
      return true;
    }
    case VK_DELETE:
      if (shift) Cut();
      else DeleteChars(1, ctrl);
      return true;
    case VK_INSERT:
      if (ctrl) Copy();
      else if (shift) Paste(0);
      return true;
    case VK_BACK:
      return false;  // WM_CHAR does it
    default:
      break;
  }
  if (ctrl) {
    switch (Key) {
      case 'A': SetSel(0, len); return true;
      case 'C': Copy(); return true;
      case 'X': Cut(); return true;
      case 'V': Paste(0); return true;
      case 'Z': if (!ReadOnly()) Undo(); return true;
      case 'Y': if (!ReadOnly()) Redo(); return true;
      default: break;
    }
  }
  return false;
}

// Deletes the selection, or, if there is none, one character or word before or after the caret.
// The result is one undo step that does not join the typing before it.
void TRichEditEngine::DeleteChars(int Dir, bool Word) {
  if (ReadOnly()) {
    fotctl::Beep();
    return;
  }
  int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
  if (a == b) {
    if (Dir > 0) b = Word ? WordMove(a, 1) : NextCp(a, 1);
    else a = Word ? WordMove(b, -1) : NextCp(b, -1);
  }
  if (a == b) return;
  if (Protected(a, b, WM_KEYDOWN, Dir > 0 ? VK_DELETE : VK_BACK, 0)) return;
  Edit(a, b, TFragment(), true, false);
  ScrollToCaret();
}

// Takes one UTF-16 unit from WM_CHAR. Backspace deletes, Enter becomes a paragraph mark in a
// multi-line control, Tab is text, and the other control characters are dropped.
void TRichEditEngine::Char(WideChar C) {
  if (C == 8) {
    DeleteChars(-1, false);
    return;
  }
  if (C == 13 || C == 10) {
    if (!Multi() || C == 10) return;
    C = u'\r';
  } else if (C < 32 && C != 9) {
    return;  // control keys made by Ctrl+letter
  } else if (C == 127) {
    return;
  }
  if (ReadOnly()) {
    fotctl::Beep();
    return;
  }
  int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
  if (Protected(a, b, WM_CHAR, C, 0)) return;
  int cf = InsertCf();
  TFragment f = TFragment::Plain(WideString(1, C), cf, ParaPfAt(a));
  // Typing over a selection and Enter start undo groups of their own, so undo goes back at most to
  // the last paragraph break.
  Edit(a, b, f, true, a == b && C != u'\r');
  ScrollToCaret();
}

// ---- the window procedure ---------------------------------------------------------------------
namespace {

// The messages a chat view adds its lines with: they leave the scroll bar
// and the caret to the next other message or paint, so that a paragraph
// built in pieces is laid out for them once, not once a piece.
bool LeavesViewToSettle(UINT Msg) {
  switch (Msg) {
    case EM_REPLACESEL:
    case EM_SETCHARFORMAT:
    case EM_GETCHARFORMAT:
    case EM_SETPARAFORMAT:
    case EM_GETPARAFORMAT:
    case EM_EXSETSEL:
    case EM_SETSEL:
    case EM_EXGETSEL:
    case EM_GETSEL:
    case WM_GETTEXTLENGTH:
    case EM_GETTEXTLENGTHEX:
    case EM_GETOLEINTERFACE: return true;
    default: return false;
  }
}

}  // namespace

void TRichEditEngine::ScrollToCaretLater() {
  // A line built in pieces asks after each piece; its paragraph is laid out
  // once, when the view settles, and each position is brought into view in
  // turn as it would have been then.
  if (FCaretScrolls.empty() || FCaretScrolls.back() != FCaret) FCaretScrolls.push_back(FCaret);
  // Keeps the list short when a great many pieces arrive without a message that settles the view.
  if (FCaretScrolls.size() > 64) SettleView();
}

// Does the work that was put off: the layout with bar and caret, then the scrolling to each
// waiting position in order.
void TRichEditEngine::SettleView() {
  const bool refreshed = FViewStale;
  if (FViewStale) Refresh();
  if (FCaretScrolls.empty()) return;
  std::vector<int> cps;
  // Emptied before the scrolling starts, because ScrollTo notifies the parent, and what the parent
  // does may add new positions.
  cps.swap(FCaretScrolls);
  // The refresh invalidated the whole window already.
  FWholeInvalid = refreshed;
  for (int cp : cps) ScrollToCp(std::clamp(cp, 0, FDoc.Len()));
  FWholeInvalid = false;
}

// A message that reads or shows the view needs it up to date, so it is settled before the message;
// the listed ones go straight through.
LRESULT TRichEditEngine::Proc(UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (!LeavesViewToSettle(Msg)) SettleView();
  return HandleMessage(Msg, WParam, LParam);
}

// Runs after the handler, so changes made by a message that is not on the list are visible when it
// returns.
void TRichEditEngine::AfterMessage(UINT Msg) {
  if (!LeavesViewToSettle(Msg)) SettleView();
}

// Messages shared with other controls are answered by HandleCommon first; the rest are handled
// here or passed to DefWindowProcW.
LRESULT TRichEditEngine::HandleMessage(UINT Msg, WPARAM WParam, LPARAM LParam) {
  LRESULT common = 0;
  if (FNotify.HandleCommon(Msg, WParam, LParam, common)) return common;
  switch (Msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<const CREATESTRUCTW*>(LParam);
      if (cs && cs->lpszName && cs->lpszName[0]) {
        WideString t = FUnicode ? WideString(cs->lpszName) : WideString(cs->lpszName);
        SetAllText(t, false);
      }
      // The client area has its size by now, and the layout width follows from it.
      UpdateView();
      Refresh();
      if (FOle && !(Style() & ES_NOOLEDRAGDROP)) FOle->RegisterDrop();
      return 0;
    }
    case WM_DESTROY:
      if (FOle) {
        // Drop and OLE side are ended while the window still exists; the engine itself lives until
        // WM_NCDESTROY.
        FOle->RevokeDrop();
        FOle->Closing();
      }
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    case WM_SIZE:
      UpdateView();
      Refresh();
      return 0;
    case WM_STYLECHANGED:
      UpdateView();
      Refresh();
      return 0;
    case WM_SETFONT:
      FFont = reinterpret_cast<HFONT>(WParam);
      SetDefaultFont(FFont ? FFont : fotctl::ControlFont(nullptr));
      if (LOWORD(LParam)) Invalidate();
      return 0;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(FFont);
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_WANTARROWS | DLGC_HASSETSEL;
      if (Multi()) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_ERASEBKGND:
      // Claiming that the background is done avoids the flash of an erased window before each
      // paint.
      return 1;  // the paint fills the background with the text
    case WM_PAINT:
      OnPaint(reinterpret_cast<HDC>(WParam));
      return 0;
    case WM_PRINTCLIENT:
      if (WParam) {
        RECT r;
        GetClientRect(FWnd, &r);
        PaintInto(reinterpret_cast<HDC>(WParam), r, (LParam & PRF_ERASEBKGND) != 0 || !Transparent());
      }
      return 0;
    case WM_SETREDRAW:
      // While drawing is off, Invalidate does nothing and paints just validate; switching it on
      // therefore refreshes and invalidates everything.
      FRedraw = WParam != 0;
      if (FRedraw) {
        Refresh();
        InvalidateRect(FWnd, nullptr, TRUE);
      } else if (FCaretShown) {
        HideCaret(FWnd);
        FCaretShown = false;
      }
      return 0;
    case WM_SETFOCUS:
      FFocused = true;
      // 0 makes UpdateCaret create a new caret, as the old one was destroyed when the focus left.
      FCaretHeight = 0;
      FCaretShown = false;
      UpdateCaret();
      if (FAnchor != FCaret) Invalidate();
      FNotify.Command(EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      FFocused = false;
      DestroyCaret();
      FCaretHeight = 0;
      FCaretShown = false;
      if (FAnchor != FCaret) Invalidate();
      FNotify.Command(EN_KILLFOCUS);
      return 0;
    case WM_KEYDOWN:
      if (KeyDown(WParam)) return 0;
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    case WM_CHAR:
    case WM_IME_CHAR_:
      Char(static_cast<WideChar>(WParam));
      return 0;
    case WM_UNICHAR:
      // The sender's question whether this message is understood, answered without inserting a
      // character.
      if (WParam == 0xFFFF) return TRUE;
      if (WParam >= 0x10000) {
        // A character beyond the first 65536 is split into a pair: 0x1F600 less 0x10000 is 0xF600,
        // which gives 0xD83D and 0xDE00. The halves come one after the other, and the undo step
        // joins them as typing.
        uint32_t v = static_cast<uint32_t>(WParam) - 0x10000;
        Char(static_cast<WideChar>(0xD800 + (v >> 10)));
        Char(static_cast<WideChar>(0xDC00 + (v & 0x3FF)));
      } else {
        Char(static_cast<WideChar>(WParam));
      }
      return TRUE;
    case WM_SETCURSOR: {
      if (reinterpret_cast<HWND>(WParam) == FWnd && LOWORD(LParam) == HTCLIENT) {
        POINT pt;
        GetCursorPos(&pt);
        ScreenToClient(FWnd, &pt);
        if (InSelectionBar(pt)) {
          SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_ARROW)));
          return TRUE;
        }
        bool inside = false;
        int cp = CpAtPoint(pt, &inside);
        bool link = inside && LinkRangeAt(cp).first >= 0;
        // The parent is asked first and may set a cursor of its own; otherwise a link shows the
        // hand.
        if (link && LinkNotify(WM_SETCURSOR, WParam, LParam, pt)) return TRUE;
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(link ? IDC_HAND : IDC_IBEAM)));
        return TRUE;
      }
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    }
    case WM_LBUTTONDOWN: {
      POINT pt{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      // A parent that handles the click on a link keeps the caret and the focus from moving.
      if (LinkNotify(Msg, WParam, LParam, pt)) return 0;
      if (GetFocus() != FWnd) SetFocus(FWnd);
      FDesiredX = -1;
      if (InSelectionBar(pt)) {
        // Whole lines: from the anchor's line with Shift.
        int line = LineOfCp(CpAtPoint(POINT{FView.left, pt.y}));
        // FBarLine is the line a selection by whole lines started from. It stays 0 or more while
        // that drag goes on, and -1 marks a drag by characters.
        FBarLine = (WParam & MK_SHIFT) ? LineOfCp(FAnchor) : line;
        SelectLines(FBarLine, line);
        FTracking = true;
        SetCapture(FWnd);
        return 0;
      }
      FBarLine = -1;
      bool inside = false;
      int cp = CpAtPoint(pt, &inside);
      // A press on the selection may start a drag of it.
      if (FOle && inside && !(WParam & MK_SHIFT) && FAnchor != FCaret && cp >= std::min(FAnchor, FCaret) &&
          cp < std::max(FAnchor, FCaret) && !(Style() & ES_NOOLEDRAGDROP)) {
        // If no drag comes of it, the press goes on as an ordinary click and moves the caret.
        if (FOle->DragSelection(pt)) return 0;
      }
      if (WParam & MK_SHIFT) SetSel(FAnchor, cp);
      else SetSel(cp, cp);
      FTracking = true;
      SetCapture(FWnd);
      return 0;
    }
    case WM_MOUSEMOVE: {
      POINT pt{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      if (FTracking) {
        // Scrolls a line for each move outside the view, then selects up to the position that is
        // there now.
        if (pt.y < FView.top) ScrollLines(-1);
        else if (pt.y >= FView.bottom) ScrollLines(1);
        if (FBarLine >= 0) SelectLines(FBarLine, LineOfCp(CpAtPoint(POINT{FView.left, pt.y})));
        else SetSel(FAnchor, CpAtPoint(pt));
        return 0;
      }
      LinkNotify(Msg, WParam, LParam, pt);
      return 0;
    }
    case WM_LBUTTONUP: {
      POINT pt{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      if (FTracking) {
        FTracking = false;
        ReleaseCapture();
      }
      LinkNotify(Msg, WParam, LParam, pt);
      return 0;
    }
    case WM_CAPTURECHANGED:
      // The capture can be taken away without a button message; the drag ends with it.
      FTracking = false;
      return 0;
    case WM_LBUTTONDBLCLK: {
      POINT pt{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      if (LinkNotify(Msg, WParam, LParam, pt)) return 0;
      if (InSelectionBar(pt)) {
        // The whole paragraph with its mark.
        int p = FDoc.ParaAt(CpAtPoint(POINT{FView.left, pt.y}));
        int s = FDoc.Start(p);
        SetSel(s, std::min(FDoc.Len(), s + FDoc.Para(p).Len() + 1));
        return 0;
      }
      auto [s, e] = WordAt(CpAtPoint(pt));
      SetSel(s, e);
      return 0;
    }
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
      POINT pt{GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam)};
      if (LinkNotify(Msg, WParam, LParam, pt)) return 0;
      if (Msg == WM_RBUTTONDOWN && GetFocus() != FWnd) SetFocus(FWnd);
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    }
    case WM_CONTEXTMENU:
      if (FOle && FOle->ContextMenu(GET_X_LPARAM(LParam), GET_Y_LPARAM(LParam))) return 0;
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
    case WM_MOUSEWHEEL: {
      int delta = static_cast<SHORT>(HIWORD(WParam));
      // Small turns are added up until they make a notch of 120. Three of 50 give one notch, and
      // 30 are kept for the next.
      FWheel += delta;
      int notches = FWheel / 120;
      FWheel -= notches * 120;
      if (notches) ScrollLines(-notches * fotctl::WheelScrollLines());
      return 0;
    }
    case WM_VSCROLL: {
      switch (LOWORD(WParam)) {
        case SB_LINEUP: ScrollLines(-1); break;
        case SB_LINEDOWN: ScrollLines(1); break;
        case SB_PAGEUP: ScrollTo(FTop - ViewHeight()); break;
        case SB_PAGEDOWN: ScrollTo(FTop + ViewHeight()); break;
        case SB_TOP: ScrollTo(0); break;
        case SB_BOTTOM: ScrollTo(TotalHeight()); break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
          // The position is asked from the bar, because the one in the message has just 16 bits.
          SCROLLINFO si;
          si.fMask = SIF_TRACKPOS;
          if (GetScrollInfo(FWnd, SB_VERT, &si)) ScrollTo(si.nTrackPos);
          break;
        }
        default: break;
      }
      return 0;
    }

    // ---- text ----
    case WM_SETTEXT:
      SetAllText(TextIn(LParam), false);
      return TRUE;
    case WM_GETTEXT:
      return GiveText(PlainOf(0, FDoc.Len(), false), LParam, static_cast<int64_t>(WParam), FUnicode);
    case WM_GETTEXTLENGTH:
      if (FUnicode) return FDoc.Len();
      // The 8-bit length depends on the characters, so the text is converted to be measured.
      return static_cast<LRESULT>(WideToAnsi(PlainOf(0, FDoc.Len(), false)).size());
    case EM_GETTEXTLENGTHEX: {
      GETTEXTLENGTHEX g{GTL_DEFAULT, FUnicode ? CP_UNICODE : 0};
      if (WParam) g = *reinterpret_cast<const GETTEXTLENGTHEX*>(WParam);
      // GTL_USECRLF counts two units for each mark, as the caller will get them from EM_GETTEXTEX.
      WideString t = PlainOf(0, FDoc.Len(), (g.flags & GTL_USECRLF) != 0);
      if (g.flags & GTL_NUMBYTES) {
        if (g.codepage == CP_UNICODE) return static_cast<LRESULT>(t.size() * 2);
        return static_cast<LRESULT>(g.codepage == 65001 ? WideToUtf8(t).size() : WideToAnsi(t).size());
      }
      if (g.codepage != CP_UNICODE && g.codepage != 0 && g.codepage != 936 && (g.flags & GTL_PRECISE))
        return static_cast<LRESULT>(WideToUtf8(t).size());
      return static_cast<LRESULT>(t.size());
    }
    case EM_GETTEXTEX: {
      if (!WParam || !LParam) return 0;
      const auto* g = reinterpret_cast<const GETTEXTEX*>(WParam);
      int a = 0, b = FDoc.Len();
      if (g->flags & GT_SELECTION) {
        a = std::min(FAnchor, FCaret);
        b = std::max(FAnchor, FCaret);
      }
      WideString t = PlainOf(a, b, (g->flags & GT_USECRLF) != 0);
      // cb is in bytes and GiveText counts units, hence the half.
      if (g->codepage == CP_UNICODE) return GiveText(t, LParam, static_cast<int64_t>(g->cb / 2), true);
      if (g->codepage == 65001) {
        UTF8String u = WideToUtf8(t);
        if (g->cb == 0) return 0;
        // One byte is kept for the terminator. The next line steps back while the first byte left
        // out is a continuation byte, so no character is cut in two.
        size_t n = std::min<size_t>(u.size(), g->cb - 1);
        while (n > 0 && n < u.size() && (static_cast<uint8_t>(u[n]) & 0xC0) == 0x80) --n;
        std::memcpy(reinterpret_cast<char*>(LParam), u.data(), n);
        reinterpret_cast<char*>(LParam)[n] = 0;
        return static_cast<LRESULT>(n);
      }
      return GiveText(t, LParam, static_cast<int64_t>(g->cb), false);
    }
    case EM_SETTEXTEX: {
      SETTEXTEX st{ST_DEFAULT, FUnicode ? CP_UNICODE : 0};
      if (WParam) st = *reinterpret_cast<const SETTEXTEX*>(WParam);
      WideString t;
      if (LParam) {
        if (st.codepage == CP_UNICODE) {
          t = reinterpret_cast<const WideChar*>(LParam);
        } else {
          std::string bytes = reinterpret_cast<const char*>(LParam);
          // Text in 8 bits may turn out to be RTF, which is reduced to its text; one that cannot
          // be read leaves the text empty.
          if (LooksLikeRtf(bytes)) {
            WideString r;
            if (RtfToText(bytes, r)) t = r;
          } else {
            t = st.codepage == 65001 ? Utf8ToWide(bytes) : AnsiToWide(bytes);
          }
        }
      }
      if (st.flags & ST_SELECTION) {
        TFragment f = TFragment::Plain(NormalizeBreaks(t), InsertCf(), ParaPfAt(std::min(FAnchor, FCaret)));
        ReplaceSel(f, (st.flags & ST_KEEPUNDO) != 0);
      } else {
        SetAllText(t, (st.flags & ST_KEEPUNDO) != 0);
      }
      return 1;
    }
    case EM_REPLACESEL: {
      WideString t = NormalizeBreaks(TextIn(LParam));
      // The format at the insertion point is looked up before the change, since Edit drops a
      // waiting FInsertCf.
      TFragment f = TFragment::Plain(t, InsertCf(), ParaPfAt(std::min(FAnchor, FCaret)));
      if (Protected(std::min(FAnchor, FCaret), std::max(FAnchor, FCaret), Msg, WParam, LParam)) return 0;
      ReplaceSel(f, WParam != 0);
      if (FFocused) ScrollToCaretLater();
      return 0;
    }
    case EM_GETSELTEXT: {
      int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
      WideString t = PlainOf(a, b, false);
      // The message names no size; the caller has to have reserved room from the selection's
      // length.
      return GiveText(t, LParam, ImpliedRoom(t.size()), FUnicode);
    }
    case EM_GETTEXTRANGE: {
      if (!LParam) return 0;
      auto* tr = reinterpret_cast<TEXTRANGEW*>(LParam);
      int len = FDoc.Len();
      int a = std::clamp<int>(tr->chrg.cpMin, 0, len);
      int b = tr->chrg.cpMax < 0 ? len : std::clamp<int>(tr->chrg.cpMax, a, len);
      WideString t = PlainOf(a, b, false);
      return GiveText(t, reinterpret_cast<LPARAM>(tr->lpstrText), ImpliedRoom(t.size()), FUnicode);
    }
    case EM_GETLINE: {
      if (!LParam) return 0;
      int line = static_cast<int>(WParam);
      if (line < 0 || line >= LineCount()) return 0;
      // The room stands in the first word of the buffer that will receive the text, so it is read
      // before anything is written.
      WORD room = *reinterpret_cast<const WORD*>(LParam);
      int s = LineStartCp(line);
      int n = LineLength(line);
      // A paragraph's last line ends with its mark.
      int p = FDoc.ParaAt(s);
      // The text's last paragraph has no mark to add.
      if (s + n == FDoc.Start(p) + FDoc.Para(p).Len() && p + 1 < FDoc.ParaCount()) ++n;
      WideString t = FDoc.Text(s, s + n);
      if (FUnicode) {
        size_t k = std::min<size_t>(t.size(), room);
        std::copy_n(t.data(), k, reinterpret_cast<WideChar*>(LParam));
        // A line that fills the room gets no terminator; the caller goes by the returned length.
        if (k < room) reinterpret_cast<WideChar*>(LParam)[k] = 0;
        return static_cast<LRESULT>(k);
      }
      AnsiString a = WideToAnsi(t);
      size_t k = 0;
      while (k < a.size()) {
        size_t step = static_cast<uint8_t>(a[k]) >= 0x81 && k + 1 < a.size() ? 2 : 1;
        if (k + step > room) break;
        k += step;
      }
      std::memcpy(reinterpret_cast<char*>(LParam), a.data(), k);
      if (k < room) reinterpret_cast<char*>(LParam)[k] = 0;
      return static_cast<LRESULT>(k);
    }

    // ---- selection ----
    case EM_GETSEL: {
      int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
      // The full positions go to the caller's variables, also when the packed result cannot hold
      // them.
      if (WParam) *reinterpret_cast<DWORD*>(WParam) = static_cast<DWORD>(a);
      if (LParam) *reinterpret_cast<DWORD*>(LParam) = static_cast<DWORD>(b);
      // The result has 16 bits for each end, so -1 says that they do not fit.
      if (a > 0xFFFF || b > 0xFFFF) return -1;
      return MAKELONG(a, b);
    }
    case EM_SETSEL: {
      int s = static_cast<int>(static_cast<LONG>(WParam)), e = static_cast<int>(static_cast<LONG>(LParam));
      int len = FDoc.Len();
      // A start of -1 removes the selection and leaves the caret at its right end; 0 and -1 select
      // everything.
      if (s == -1) SetSel(std::max(FAnchor, FCaret), std::max(FAnchor, FCaret));
      else if (s == 0 && e == -1) SetSel(0, len);
      else SetSel(s, e < 0 ? len : e);
      if (FFocused) ScrollToCaretLater();
      return std::max(FAnchor, FCaret);
    }
    case EM_EXGETSEL:
      if (LParam)
        *reinterpret_cast<CHARRANGE*>(LParam) = CHARRANGE{std::min(FAnchor, FCaret), std::max(FAnchor, FCaret)};
      return 0;
    case EM_EXSETSEL: {
      if (!LParam) return std::max(FAnchor, FCaret);
      CHARRANGE r = *reinterpret_cast<const CHARRANGE*>(LParam);
      int len = FDoc.Len();
      if (r.cpMin < 0) SetSel(std::max(FAnchor, FCaret), std::max(FAnchor, FCaret));
      else if (r.cpMin == 0 && r.cpMax == -1) SetSel(0, len);
      else SetSel(r.cpMin, r.cpMax < 0 ? len : r.cpMax);
      if (FFocused) ScrollToCaretLater();
      return std::max(FAnchor, FCaret);
    }
    case EM_SELECTIONTYPE:
      return SelectionType();
    case EM_HIDESELECTION:
      FHideSelForced = WParam != 0;
      Invalidate();
      return 0;

    // ---- lines and positions ----
    case EM_GETLINECOUNT:
      return LineCount();
    case EM_LINEINDEX: {
      int line = static_cast<int>(static_cast<LONG>(WParam));
      if (line < 0) line = LineOfCp(FCaret);
      if (line >= LineCount()) return -1;
      return LineStartCp(line);
    }
    case EM_LINELENGTH: {
      int at = static_cast<int>(static_cast<LONG>(WParam));
      // A negative position asks for the units on the selected lines that are not selected: those
      // ahead of the selection on its first line and behind it on its last.
      if (at < 0) {
        int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
        int la = LineOfCp(a), lb = LineOfCp(b);
        return (a - LineStartCp(la)) + (LineStartCp(lb) + LineLength(lb) - b);
      }
      if (at > FDoc.Len()) return 0;
      return LineLength(LineOfCp(at));
    }
    case EM_LINEFROMCHAR:
    case EM_EXLINEFROMCHAR: {
      LONG at = static_cast<LONG>(Msg == EM_LINEFROMCHAR ? WParam : LParam);
      if (at < 0) at = std::min(FAnchor, FCaret);
      return LineOfCp(std::min<int>(at, FDoc.Len()));
    }
    case EM_GETFIRSTVISIBLELINE:
      return FirstVisibleLine();
    case EM_POSFROMCHAR: {
      if (WParam >= 0x10000) {
        // The 2.0 form: a POINTL to fill and the character in lParam.
        int cp = static_cast<int>(LParam);
        if (cp < 0 || cp > FDoc.Len()) return 0;
        POINT p = PosOfCp(cp);
        auto* out = reinterpret_cast<POINT*>(WParam);
        *out = p;
        return 0;
      }
      int cp = static_cast<int>(WParam);
      if (cp < 0 || cp > FDoc.Len()) return -1;
      POINT p = PosOfCp(cp);
      return MAKELONG(p.x, p.y);
    }
    case EM_CHARFROMPOS: {
      if (!LParam) return 0;
      POINT p = *reinterpret_cast<const POINT*>(LParam);
      return CpAtPoint(p);
    }
    case EM_SCROLL: {
      int before = FirstVisibleLine();
      switch (WParam) {
        case SB_LINEUP: ScrollLines(-1); break;
        case SB_LINEDOWN: ScrollLines(1); break;
        case SB_PAGEUP: ScrollTo(FTop - ViewHeight()); break;
        case SB_PAGEDOWN: ScrollTo(FTop + ViewHeight()); break;
        default: return 0;
      }
      // The low word has the lines actually scrolled, which is 0 at either end of the text.
      return MAKELONG(static_cast<WORD>(static_cast<SHORT>(FirstVisibleLine() - before)), TRUE);
    }
    case EM_LINESCROLL:
      ScrollLines(static_cast<int>(LParam));
      return TRUE;
    case EM_SCROLLCARET:
      ScrollToCaret();
      return 0;
    case EM_GETSCROLLPOS:
      if (LParam) *reinterpret_cast<POINT*>(LParam) = POINT{FLeft, static_cast<LONG>(FTop)};
      return 1;
    case EM_SETSCROLLPOS:
      if (LParam) ScrollTo(reinterpret_cast<const POINT*>(LParam)->y);
      return 1;
    case EM_GETRECT:
      if (LParam) *reinterpret_cast<RECT*>(LParam) = FView;
      return 0;
    case EM_SETRECT:
    case EM_SETRECTNP:
      if (LParam) {
        // The caller's rectangle is taken as it is and holds until another one, or none, is set.
        FView = *reinterpret_cast<const RECT*>(LParam);
        FRectSet = true;
      } else {
        FRectSet = false;
      }
      UpdateView();
      Refresh();
      return 0;
    case EM_REQUESTRESIZE:
      RequestResize();
      return 0;

    // ---- formats ----
    case EM_FINDTEXT:
    case EM_FINDTEXTW:
    case EM_FINDTEXTEX:
    case EM_FINDTEXTEXW: {
      if (!LParam) return -1;
      bool wide = Msg == EM_FINDTEXTW || Msg == EM_FINDTEXTEXW || FUnicode;
      bool ex = Msg == EM_FINDTEXTEX || Msg == EM_FINDTEXTEXW;
      // The wide and 8-bit records share their layout up to the text.
      const auto* ft = reinterpret_cast<const FINDTEXTW*>(LParam);
      WideString what;
      if (ft->lpstrText) {
        what = wide ? WideString(ft->lpstrText)
                    : AnsiToWide(reinterpret_cast<const FINDTEXTA*>(LParam)->lpstrText);
      }
      int at = Find(WParam, ft->chrg, what);
      if (ex) {
        auto* fx = reinterpret_cast<FINDTEXTEXW*>(LParam);
        // The match's range in the text, or -1, -1 when there was none.
        fx->chrgText = at < 0 ? CHARRANGE{-1, -1} : CHARRANGE{at, at + static_cast<LONG>(what.size())};
      }
      return at;
    }
    case EM_GETCHARFORMAT:
      return GetCharFormat(WParam, LParam);
    case EM_SETCHARFORMAT:
      return SetCharFormat(WParam, LParam) ? 1 : 0;
    case EM_GETPARAFORMAT:
      return GetParaFormat(LParam);
    case EM_SETPARAFORMAT:
      return SetParaFormat(LParam) ? 1 : 0;
    case EM_SETBKGNDCOLOR: {
      COLORREF old = Background();
      FSysBack = WParam != 0;
      // With the system colour chosen, the last own colour is kept but not used.
      if (!FSysBack) FBack = static_cast<COLORREF>(LParam);
      Invalidate();
      return old;
    }
    case EM_SETTARGETDEVICE:
      // A line width of 1 without a device: no wrapping.
      FWrap = !(WParam == 0 && LParam == 1);
      UpdateView();
      Refresh();
      return 1;

    // ---- state ----
    case EM_SETEVENTMASK: {
      DWORD old = FEventMask;
      FEventMask = static_cast<DWORD>(LParam);
      return old;
    }
    case EM_GETEVENTMASK:
      return FEventMask;
    case EM_EXLIMITTEXT:
    case EM_LIMITTEXT: {
      LONG v = static_cast<LONG>(Msg == EM_EXLIMITTEXT ? LParam : static_cast<LPARAM>(WParam));
      // 0 and negative values mean a limit of 65536 units. A text already longer stays; the limit
      // is applied by Edit.
      FLimit = v <= 0 ? 65536 : v;
      return 0;
    }
    case EM_GETLIMITTEXT:
      return FLimit;
    case EM_SETREADONLY: {
      DWORD st = Style();
      // The window style is where the read-only state lives; ReadOnly and Options read it from
      // there.
      SetWindowLongPtrW(FWnd, GWL_STYLE, static_cast<LONG_PTR>(WParam ? (st | ES_READONLY) : (st & ~ES_READONLY)));
      return TRUE;
    }
    case EM_SETOPTIONS: {
      DWORD cur = Options();
      DWORD v = static_cast<DWORD>(LParam);
      switch (WParam) {
        case ECOOP_SET: cur = v; break;
        case ECOOP_OR: cur |= v; break;
        case ECOOP_AND: cur &= v; break;
        case ECOOP_XOR: cur ^= v; break;
        default: break;
      }
      DWORD st = Style();
      st = (cur & ECO_READONLY) ? (st | ES_READONLY) : (st & ~ES_READONLY);
      st = (cur & ECO_NOHIDESEL) ? (st | ES_NOHIDESEL) : (st & ~ES_NOHIDESEL);
      SetWindowLongPtrW(FWnd, GWL_STYLE, static_cast<LONG_PTR>(st));
      bool bar = SelectionBar();
      // The two options that are kept in the style are left out here. Options adds them from the
      // style, and a second copy would still report them after the style had changed.
      FOptions = cur & ~(ECO_READONLY | ECO_NOHIDESEL);
      // The selection bar moves the text's left edge, so the view is made anew when it comes or
      // goes.
      if (bar != SelectionBar()) {
        UpdateView();
        Refresh();
      }
      return Options();
    }
    case EM_GETOPTIONS:
      return Options();
    case EM_GETMODIFY:
      return FModified ? TRUE : FALSE;
    case EM_SETMODIFY:
      FModified = WParam != 0;
      return 0;
    case EM_SETUNDOLIMIT:
      FUndoLimit = std::max(0, static_cast<int>(WParam));
      while (static_cast<int>(FUndo.size()) > FUndoLimit) FUndo.pop_front();
      return FUndoLimit;
    case EM_CANUNDO:
      return FUndo.empty() ? FALSE : TRUE;
    case EM_CANREDO:
      return FRedo.empty() ? FALSE : TRUE;
    case EM_UNDO:
    case WM_UNDO:
      return Undo() ? TRUE : FALSE;
    case EM_REDO:
      return Redo() ? TRUE : FALSE;
    case EM_EMPTYUNDOBUFFER:
      EmptyUndo();
      return 0;
    case EM_STOPGROUPTYPING:
      FTypingOpen = false;
      return 0;
    case EM_AUTOURLDETECT:
      FAutoUrl = WParam != 0;
      // Switching on looks through the existing text; switching off leaves the links that were
      // found.
      if (FAutoUrl) {
        DetectUrls(0, FDoc.ParaCount() - 1);
        Refresh();
      }
      return 0;
    case EM_GETAUTOURLDETECT:
      return FAutoUrl ? TRUE : FALSE;
    case EM_SETLANGOPTIONS:
      FLangOptions = static_cast<DWORD>(LParam);
      return 1;
    case EM_GETLANGOPTIONS:
      return FLangOptions;
    case EM_SETTEXTMODE:
      return 0;
    case EM_GETTEXTMODE:
      return 2 | 8 | 32;  // rich text, multi-level undo, multiple code pages

    // ---- clipboard ----
    case WM_COPY:
      Copy();
      return 0;
    case WM_CUT:
      Cut();
      return 0;
    case WM_PASTE:
      Paste(0);
      return 0;
    case EM_PASTESPECIAL:
      Paste(static_cast<UINT>(WParam));
      return 0;
    case WM_CLEAR:
      if (!ReadOnly() && FAnchor != FCaret) {
        int a = std::min(FAnchor, FCaret), b = std::max(FAnchor, FCaret);
        if (!Protected(a, b, WM_CLEAR, 0, 0)) Edit(a, b, TFragment(), true, false);
      }
      return 0;
    case EM_CANPASTE:
      return CanPaste(static_cast<UINT>(WParam)) ? TRUE : FALSE;

    // ---- streams and printing ----
    case EM_STREAMIN:
      return StreamIn(WParam, reinterpret_cast<EDITSTREAM*>(LParam));
    case EM_STREAMOUT:
      return StreamOut(WParam, reinterpret_cast<EDITSTREAM*>(LParam));
    case EM_FORMATRANGE:
      // Without a record nothing is measured or drawn, and 0 is returned.
      if (!LParam) return 0;
      return FormatRange(WParam != 0, reinterpret_cast<FORMATRANGE*>(LParam));

    // ---- objects ----
    case EM_GETOLEINTERFACE:
      if (!LParam) return 0;
      *reinterpret_cast<void**>(LParam) = FOle ? FOle->Interface() : nullptr;
      // True just when the caller really got a pointer.
      return FOle && *reinterpret_cast<void**>(LParam) ? TRUE : FALSE;
    case EM_SETOLECALLBACK:
      return FOle ? (FOle->SetCallback(reinterpret_cast<void*>(LParam)) ? TRUE : FALSE) : FALSE;
    default:
      return DefWindowProcW(FWnd, Msg, WParam, LParam);
  }
}

// Puts together the stored options and those that are window styles, so that a style changed from
// outside shows at once.
DWORD TRichEditEngine::Options() const {
  DWORD o = FOptions;
  DWORD st = Style();
  if (st & ES_READONLY) o |= ECO_READONLY;
  if (st & ES_NOHIDESEL) o |= ECO_NOHIDESEL;
  if (st & ES_AUTOVSCROLL) o |= ECO_AUTOVSCROLL;
  if (st & ES_AUTOHSCROLL) o |= ECO_AUTOHSCROLL;
  if (st & ES_WANTRETURN) o |= ECO_WANTRETURN;
  if (st & ES_SAVESEL) o |= ECO_SAVESEL;
  if (st & ES_SELECTIONBAR) o |= ECO_SELECTIONBAR;
  return o;
}

// ---- objects ----------------------------------------------------------------------------------
void TRichEditEngine::InsertObject(int Cp, const PEmbedded& Object) {
  TFragment f;
  f.Text = WideString(1, kObjectChar);
  int a, b;
  if (Cp < 0) {
    a = std::min(FAnchor, FCaret);
    b = std::max(FAnchor, FCaret);
  } else {
    a = b = std::clamp(Cp, 0, FDoc.Len());
  }
  // At a given position the object takes the format of the unit before it, or of the first unit at
  // the start; in place of the selection it takes the insert format.
  int cf = FDoc.CfAt(a > 0 ? a - 1 : a);
  if (Cp < 0) cf = InsertCf();
  f.Runs.push_back(TRun{1, cf, Object});
  Edit(a, b, f, true, false);
}

// Gives the object's rectangle in client coordinates, by the same sums as PaintInto. Returns false
// when it is not in the text or lies wholly outside the view.
bool TRichEditEngine::ObjectRect(const TEmbedded* Object, RECT& R) {
  // Done first because settling can scroll, which would move the rectangle after it was worked
  // out.
  SettleView();
  EnsureLayout();
  int found = FDoc.CpOfObject(Object);
  if (found < 0) return false;
  // Where the paint draws it.
  int p = FDoc.ParaAt(found);
  int off = found - FDoc.Start(p);
  TPara& para = FDoc.Para(p);
  PlaceObjects(para);
  auto o = std::find_if(para.L.Objs.begin(), para.L.Objs.end(),
                        [&](const TParaLayout::TObjPlace& K) { return K.Off == off; });
  if (o == para.L.Objs.end()) return false;
  SIZE ext = const_cast<TEmbedded*>(Object)->Extent();
  const int64_t bottom = ParaTop(p) - FTop + FView.top + para.L.Top + o->Bottom;
  R.left = FView.left + para.L.Left - FLeft + o->X;
  R.right = R.left + ext.cx;
  R.bottom = static_cast<LONG>(std::clamp<int64_t>(bottom, -(1 << 30), 1 << 30));
  R.top = R.bottom - ext.cy;
  RECT inter;
  return IntersectRect(&inter, &R, &FView) != FALSE;
}

void TRichEditEngine::ObjectChanged(const TEmbedded* Object) {
  RECT r;
  // Objects out of view cost nothing; a view still to settle is repainted
  // whole anyway.
  if (FRedraw && !FViewStale && ObjectRect(Object, r)) InvalidateRect(FWnd, &r, FALSE);
}

// Inserts text at a position, in the format of the text before it, and selects it. It goes through
// Edit and so can be undone.
void TRichEditEngine::InsertTextAt(int Cp, const WideString& T) {
  Cp = std::clamp(Cp, 0, FDoc.Len());
  int cf = Cp > 0 && FDoc.CharAt(Cp - 1) != u'\r' ? FDoc.CfAt(Cp - 1) : FDoc.CfAt(Cp);
  TFragment f = TFragment::Plain(NormalizeBreaks(T), cf, ParaPfAt(Cp));
  Edit(Cp, Cp, f, true, false);
  SetSel(Cp, Cp + f.Len());
}

// Counts the characters for which no font has a glyph, over the whole text.
int TRichEditEngine::UnknownGlyphs() {
  EnsureLayout();
  std::lock_guard<std::recursive_mutex> g(fotgdi::TextLock());
  int n = 0;
  for (int i = 0; i < FDoc.ParaCount(); ++i)
    if (PangoLayout* l = FDoc.Para(i).L.Layout) n += pango_layout_get_unknown_glyphs_count(l);
  return n;
}

// ---- the window classes -----------------------------------------------------------------------
namespace {

std::mutex& EnginesLock() {
  static std::mutex m;
  return m;
}
// Made on the heap and not freed, so that the map can still be used while other static objects are
// destroyed at the end of the program.
std::unordered_map<HWND, TRichEditEngine*>& Engines() {
  static auto* m = new std::unordered_map<HWND, TRichEditEngine*>;
  return *m;
}

template <bool Unicode>
LRESULT EngineProc(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  // The window's extra bytes hold the engine, so a message finds it without the lock and the map.
  auto* self = reinterpret_cast<TRichEditEngine*>(GetWindowLongPtrW(Wnd, 0));
  if (Msg == WM_NCCREATE) {
    // The engine exists from the window's first creation message on. Messages that come before it
    // find a null pointer and go to DefWindowProcW.
    self = new TRichEditEngine(Wnd, Unicode);
    SetWindowLongPtrW(Wnd, 0, reinterpret_cast<LONG_PTR>(self));
    std::lock_guard<std::mutex> g(EnginesLock());
    Engines()[Wnd] = self;
  }
  if (!self) return DefWindowProcW(Wnd, Msg, WParam, LParam);
  if (Msg == WM_NCDESTROY) {
    // The pointer and the map entry go before the engine does, so a message or a lookup during the
    // destruction does not reach an object that is half gone.
    SetWindowLongPtrW(Wnd, 0, 0);
    {
      std::lock_guard<std::mutex> g(EnginesLock());
      Engines().erase(Wnd);
    }
    delete self;
    return DefWindowProcW(Wnd, Msg, WParam, LParam);
  }
  LRESULT r = self->Proc(Msg, WParam, LParam);
  // Unless the message destroyed the window and its engine.
  if (reinterpret_cast<TRichEditEngine*>(GetWindowLongPtrW(Wnd, 0)) == self) self->AfterMessage(Msg);
  return r;
}

}  // namespace

// Registers a window class whose text messages are UTF-16 or 8-bit as Unicode says; the two differ
// in the instance of EngineProc.
bool RegisterRichEditClass(const WideChar* Name, bool Unicode) {
  WNDCLASSW c;
  c.style = CS_DBLCLKS;
  c.lpfnWndProc = Unicode ? &EngineProc<true> : &EngineProc<false>;
  // Room for the engine's pointer, stored at offset 0 by EngineProc.
  c.cbWndExtra = sizeof(void*);
  c.lpszClassName = Name;
  c.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(IDC_IBEAM));
  return RegisterClassW(&c) != 0;
}

// Finds the engine of a window, or nullptr for a window of another class. The lock covers the
// lookup; the engine belongs to its window and goes with it, so the pointer is good while the
// window lives.
TRichEditEngine* EngineOf(HWND Wnd) {
  std::lock_guard<std::mutex> g(EnginesLock());
  auto it = Engines().find(Wnd);
  return it == Engines().end() ? nullptr : it->second;
}

namespace {
// The 1.0 class is there whenever this library is.
const bool kRegistered = RegisterRichEditClass(RICHEDIT_CLASS10A, false);
}  // namespace

}  // namespace fotre
