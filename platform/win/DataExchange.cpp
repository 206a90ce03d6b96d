/*
 * Translates clipboard and dropped data between the Windows block layouts and the MIME types that
 * other programs use. Going out, MimeTypesOf lists the types for a set of formats, and ExportMime
 * reads one format block and converts it on request. Coming in, FormatsOfMime lists the formats
 * for a set of types, and ImportMime fetches the bytes and builds the block. The two directions
 * mirror each other, so a type added to one usually needs its counterpart in the other. The
 * helpers before them each convert one kind of content: texts, file lists, URIs, HTML and
 * pictures. TFormatMimeData wraps the outgoing pair as a TMimeData object.
 */
#include "platform/win/DataExchange.h"

#include <cairo.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Gdi.h"

namespace fotwin {

namespace {

// PNG stores its numbers with the high byte first. The first byte is widened before the shift
// because, as an int, a value of 0x80 or more would be shifted into the sign bit. The caller makes
// sure that four bytes are there.
uint32_t ReadBE32(const uint8_t* P) {
  return (static_cast<uint32_t>(P[0]) << 24) | (P[1] << 16) | (P[2] << 8) | P[3];
}

std::vector<uint8_t> BytesOf(std::string_view S) { return std::vector<uint8_t>(S.begin(), S.end()); }
// The view borrows the vector's memory, so it must not be used after the vector is refilled or
// destroyed.
std::string_view ViewOf(const std::vector<uint8_t>& B) {
  return std::string_view(reinterpret_cast<const char*>(B.data()), B.size());
}

bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
  if (S.size() < Prefix.size()) return false;
  // The casts matter: std::tolower is undefined for negative values, which a plain char gives for
  // bytes above 127.
  for (size_t i = 0; i < Prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(S[i])) != std::tolower(static_cast<unsigned char>(Prefix[i])))
      return false;
  return true;
}

// Answers npos for an empty search text, so a caller never gets a match of no length.
size_t FindNoCase(std::string_view S, std::string_view What, size_t From = 0) {
  if (What.empty() || S.size() < What.size()) return std::string_view::npos;
  for (size_t i = From; i + What.size() <= S.size(); ++i)
    if (StartsWithNoCase(S.substr(i), What)) return i;
  return std::string_view::npos;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace

// ---- global memory ---------------------------------------------------------------

std::vector<uint8_t> GlobalBytes(HGLOBAL Mem) {
  std::vector<uint8_t> out;
  size_t n = GlobalSize(Mem);
  if (!n) return out;
  if (const void* p = GlobalLock(Mem)) {
    out.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    GlobalUnlock(Mem);
  }
  return out;
}

// The new handle belongs to the caller. With Size 0 nothing is locked or copied, so Data may then
// be nullptr.
HGLOBAL GlobalOfBytes(const void* Data, size_t Size) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, Size);
  if (!h) return nullptr;
  if (Size) {
    void* p = GlobalLock(h);
    std::memcpy(p, Data, Size);
    GlobalUnlock(h);
  }
  return h;
}

// ---- texts --------------------------------------------------------------------------

WideString WideOfBlock(const uint8_t* Data, size_t Size) {
  WideString out;
  for (size_t i = 0; i + 1 < Size; i += 2) {
    WideChar c = static_cast<WideChar>(Data[i] | (Data[i + 1] << 8));
    if (!c) break;
    out += c;
  }
  return out;
}

AnsiString AnsiOfBlock(const uint8_t* Data, size_t Size) {
  // Without a zero in the block, std::find answers the end and the whole block becomes the text.
  const uint8_t* end = std::find(Data, Data + Size, 0);
  return AnsiString(reinterpret_cast<const char*>(Data), static_cast<size_t>(end - Data));
}

// Drops a CR only when an LF follows it; a CR on its own stays. "a\r\nb" becomes "a\nb", while
// "a\rb" is unchanged.
std::string Utf8WithLf(std::u16string_view Text) {
  std::string u = WideToUtf8(Text), out;
  out.reserve(u.size());
  for (size_t i = 0; i < u.size(); ++i)
    if (!(u[i] == '\r' && i + 1 < u.size() && u[i + 1] == '\n')) out += u[i];
  return out;
}

WideString WideWithCrLf(std::string_view Utf8) {
  WideString w = Utf8ToWide(Utf8), out;
  out.reserve(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    // Looking back at the previous character keeps an existing CR LF pair from getting a second
    // CR, so text that already has Windows line ends passes through unchanged.
    if (w[i] == u'\n' && (i == 0 || w[i - 1] != u'\r')) out += u'\r';
    out += w[i];
  }
  return out;
}

namespace {

// Writes the characters low byte first, the order WideOfBlock reads. The extra two bytes stay zero
// from the fill and end the text: "A" becomes 41 00 00 00.
std::vector<uint8_t> WideBlock(const WideString& W) {
  std::vector<uint8_t> out((W.size() + 1) * 2, 0);
  for (size_t i = 0; i < W.size(); ++i) {
    out[i * 2] = static_cast<uint8_t>(W[i]);
    out[i * 2 + 1] = static_cast<uint8_t>(W[i] >> 8);
  }
  return out;
}

std::vector<uint8_t> AnsiBlock(const AnsiString& A) {
  std::vector<uint8_t> out(A.begin(), A.end());
  out.push_back(0);
  return out;
}

// Characters from 0x100 up become a question mark. The loop works on UTF-16 units, so a character
// stored as a surrogate pair gives two of them.
std::string Latin1Of(const WideString& W) {
  std::string out;
  for (WideChar c : W)
    if (c < 0x80) out += static_cast<char>(c);
    else out += c < 0x100 ? static_cast<char>(c) : '?';
  return out;
}

// Latin-1 codes equal the first 256 Unicode values, so each byte widens directly. Going through
// unsigned char keeps bytes above 127 from turning into 0xFFxx.
WideString WideOfLatin1(std::string_view S) {
  WideString out;
  for (char c : S) out += static_cast<WideChar>(static_cast<unsigned char>(c));
  return out;
}

}  // namespace

// ---- dropped-file lists -----------------------------------------------------------------

HGLOBAL MakeDropFiles(const std::vector<WideString>& Files, POINT Pt, bool NonClient, UINT Flags) {
  // Counts in characters and starts at 1 for the zero that ends the list. For the names "a" and
  // "bc" this gives 1 + 2 + 3 = 6 characters, 12 bytes after the header.
  size_t chars = 1;
  for (auto& f : Files) chars += f.size() + 1;
  // GMEM_ZEROINIT is added whatever Flags holds, because the terminators are never written: the
  // loop below only steps over them.
  HGLOBAL h = GlobalAlloc(Flags | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * 2);
  if (!h) return nullptr;
  auto* p = static_cast<uint8_t*>(GlobalLock(h));
  DROPFILES d{};
  d.pFiles = sizeof(DROPFILES);
  d.pt = Pt;
  d.fNC = NonClient;
  d.fWide = TRUE;
  std::memcpy(p, &d, sizeof d);
  uint8_t* at = p + sizeof d;
  for (auto& f : Files) {
    for (WideChar c : f) {
      at[0] = static_cast<uint8_t>(c);
      at[1] = static_cast<uint8_t>(c >> 8);
      at += 2;
    }
    at += 2;  // the name's zero
  }
  GlobalUnlock(h);
  return h;
}

// Takes both wide and ANSI lists and appends to Files without clearing it. A well-formed header
// with no names still answers true, so callers that need a file must check the list themselves.
bool ReadDropFiles(const uint8_t* Data, size_t Size, std::vector<WideString>& Files, POINT* Pt, bool* NonClient) {
  if (!Data || Size < sizeof(DROPFILES)) return false;
  DROPFILES d;
  std::memcpy(&d, Data, sizeof d);
  // The offset comes from the data, so it is checked before use: names may not start inside the
  // header, nor beyond the block.
  if (d.pFiles < sizeof(DROPFILES) || d.pFiles > Size) return false;
  if (Pt) *Pt = d.pt;
  if (NonClient) *NonClient = d.fNC != 0;
  size_t at = d.pFiles;
  if (d.fWide) {
    while (at + 1 < Size) {
      WideString name = WideOfBlock(Data + at, Size - at);
      if (name.empty()) break;
      // For a last name without its zero this step goes past Size, and the loop condition then
      // ends the reading. An empty name is the list's closing zero.
      at += (name.size() + 1) * 2;
      Files.push_back(std::move(name));
    }
  } else {
    while (at < Size) {
      AnsiString name = AnsiOfBlock(Data + at, Size - at);
      if (name.empty()) break;
      at += name.size() + 1;
      Files.push_back(AnsiToWide(name));
    }
  }
  return true;
}

// ---- file URIs ----------------------------------------------------------------------------

std::string FileUriOf(const WideString& Path) {
  std::string p = ToSysPath(Path), out = "file://";
  if (p.empty() || p[0] != '/') out += '/';
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : p) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

bool PathOfFileUri(std::string_view Uri, WideString& Path) {
  if (!StartsWithNoCase(Uri, "file:")) return false;
  std::string_view rest = Uri.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    std::string_view host = rest.substr(0, slash);
    // The length test goes with the prefix test: without it "localhost.example" would pass as
    // localhost. Other names must equal what gethostname reports, letter case included.
    if (!host.empty() && !(host.size() == 9 && StartsWithNoCase(host, "localhost"))) {
      char name[256] = {};
      if (gethostname(name, sizeof name - 1) != 0 || host != std::string_view(name)) return false;
    }
    rest = rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') return false;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      // Both digits must lie inside the text. In "/%41" the percent sign is at 1 and the last
      // digit at 3, below the size of 4, so it decodes to "A"; "/%4" is refused.
      if (i + 2 >= rest.size()) return false;
      int hi = HexValue(rest[i + 1]), lo = HexValue(rest[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A zero cannot be named; a backslash separates folders here, so a name
    // with one cannot be reached as it is.
    if (c == 0 || c == '\\') return false;
    path += c;
  }
  Path = FromSysPath(path);
  return true;
}

std::string UriListOf(const std::vector<WideString>& Files) {
  std::string out;
  for (auto& f : Files) out += FileUriOf(f) + "\r\n";
  return out;
}

// Answers the local files in the list, in order. Comment lines, blank lines and URIs that
// PathOfFileUri refuses are skipped without failing the rest, so the result may be shorter than
// the list, or empty.
std::vector<WideString> FilesOfUriList(std::string_view List) {
  std::vector<WideString> out;
  size_t at = 0;
  while (at < List.size()) {
    size_t nl = List.find('\n', at);
    std::string_view line = List.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    // Moves on before the line is examined, so that the continue below cannot loop on the same
    // line.
    at = nl == std::string_view::npos ? List.size() : nl + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    WideString p;
    if (PathOfFileUri(line, p)) out.push_back(std::move(p));
  }
  return out;
}

std::string GnomeCopiedFilesOf(const std::vector<WideString>& Files) {
  std::string out = "copy";
  for (auto& f : Files) out += "\n" + FileUriOf(f);
  return out;
}

// The first line may hold the action; "cut" is read just as "copy" is, and the caller does not
// learn which it was. Without an action line the whole text is taken as a list of URIs.
std::vector<WideString> FilesOfGnomeCopiedFiles(std::string_view Text) {
  size_t nl = Text.find('\n');
  std::string_view first = Text.substr(0, nl);
  if (first == "copy" || first == "cut") {
    if (nl == std::string_view::npos) return {};
    Text = Text.substr(nl + 1);
  }
  return FilesOfUriList(Text);
}

// ---- HTML ------------------------------------------------------------------------------------

namespace {

// A number after "Key:" in the header (at most 10 digits, an optional sign).
bool HeaderNumber(std::string_view Header, std::string_view Key, long long& Value) {
  size_t at = 0;
  while (at < Header.size()) {
    size_t nl = Header.find('\n', at);
    std::string_view line = Header.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    at = nl == std::string_view::npos ? Header.size() : nl + 1;
    // The colon must follow the key directly and the key must start the line, so a longer field
    // name with the same beginning does not match. Letter case counts here.
    if (line.size() <= Key.size() || line.substr(0, Key.size()) != Key || line[Key.size()] != ':') continue;
    std::string_view v = line.substr(Key.size() + 1);
    bool neg = !v.empty() && v[0] == '-';
    if (neg) v.remove_prefix(1);
    long long n = 0;
    int digits = 0;
    for (char c : v) {
      if (c < '0' || c > '9') break;
      // Ten digits always fit a long long, so the sum cannot overflow; an eleventh digit makes the
      // field invalid, even when the first ones are zeros.
      if (++digits > 10) return false;
      n = n * 10 + (c - '0');
    }
    if (!digits) return false;
    Value = neg ? -n : n;
    return true;
  }
  return false;
}

}  // namespace

// Cuts the HTML out of a clipboard block by the offsets in its header. A block that does not begin
// with "Version:" is taken as plain HTML. Answers false when neither pair of offsets is usable.
bool HtmlOfCfHtml(std::string_view Block, std::string& Html) {
  size_t zero = Block.find('\0');
  if (zero != std::string_view::npos) Block = Block.substr(0, zero);
  if (Block.substr(0, 8) != "Version:") {
    Html.assign(Block);
    return true;
  }
  // The header is a few lines before the HTML; its offsets count from the
  // block's start.
  std::string_view header = Block.substr(0, std::min<size_t>(Block.size(), 512));
  size_t tag = header.find('<');
  // Ends the header at the first tag, so text inside the document that looks like a header field
  // is not read as one.
  if (tag != std::string_view::npos) header = header.substr(0, tag);
  long long start = -1, end = -1;
  bool haveStart = HeaderNumber(header, "StartHTML", start) && start >= 0;
  bool haveEnd = HeaderNumber(header, "EndHTML", end) && end >= 0;
  // A StartHTML of -1 also leads here, since negative offsets count as absent. Both values are
  // then read again from the fragment fields, so the two pairs are never mixed.
  if (!haveStart || !haveEnd) {
    // Without the document's place only the fragment is there.
    if (!HeaderNumber(header, "StartFragment", start) || !HeaderNumber(header, "EndFragment", end)) return false;
  }
  // The block was cut at its first zero, so an end offset beyond that zero is refused too. This
  // check also keeps the substr below in range.
  if (start < 0 || end < start || static_cast<unsigned long long>(end) > Block.size()) return false;
  Html.assign(Block.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
  return true;
}

// Puts the header before the HTML and marks the fragment: between the fragment comments if both
// are there in order, else the content of the body element, else everything. For "<body>Hi</body>"
// the fragment is 6 to 8, so the header says StartHTML 105, EndHTML 120, StartFragment 111 and
// EndFragment 113.
std::string CfHtmlOf(std::string_view Html) {
  size_t fragStart = 0, fragEnd = Html.size();
  size_t s = FindNoCase(Html, "<!--StartFragment-->"), e = FindNoCase(Html, "<!--EndFragment-->");
  // The start comment is 20 characters long; the end comment may not begin before it is over.
  if (s != std::string_view::npos && e != std::string_view::npos && e >= s + 20) {
    fragStart = s + 20;
    fragEnd = e;
  } else {
    size_t body = FindNoCase(Html, "<body");
    size_t open = body == std::string_view::npos ? body : Html.find('>', body);
    size_t close = FindNoCase(Html, "</body");
    if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
      fragStart = open + 1;
      fragEnd = close;
    }
  }
  // The offsets count the header itself, so its length must be known before it is printed. Zero
  // padding to ten digits keeps it fixed: 13 + 22 + 20 + 26 + 24 = 105. Changing any line of the
  // format text means changing this number.
  constexpr size_t kHeader = 105;  // the five lines below with 10-digit numbers
  char header[kHeader + 1];
  std::snprintf(header, sizeof header,
                "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\nEndFragment:%010zu\r\n",
                kHeader, kHeader + Html.size(), kHeader + fragStart, kHeader + fragEnd);
  std::string out(header, kHeader);
  out.append(Html);
  return out;
}

// ---- pictures ------------------------------------------------------------------------------------

namespace {

// At four bytes a pixel this limits a decoded picture to 256 MiB.
constexpr uint64_t kMaxPicturePixels = 1ull << 26;

// cairo hands the PNG over in pieces, so each call appends to what is already there.
cairo_status_t WriteToVector(void* Closure, const unsigned char* Data, unsigned int Length) {
  auto* v = static_cast<std::vector<uint8_t>*>(Closure);
  v->insert(v->end(), Data, Data + Length);
  return CAIRO_STATUS_SUCCESS;
}

struct TReadState {
  const uint8_t* Data;
  size_t Size;
  size_t At;
};

cairo_status_t ReadFromMemory(void* Closure, unsigned char* Data, unsigned int Length) {
  auto* s = static_cast<TReadState*>(Closure);
  // At never exceeds Size, so the subtraction cannot wrap. A request for more than is left fails
  // as a whole, which makes cairo reject a truncated picture.
  if (s->Size - s->At < Length) return CAIRO_STATUS_READ_ERROR;
  std::memcpy(Data, s->Data + s->At, Length);
  s->At += Length;
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Decodes the DIB to a bitmap, copies its pixels to a cairo surface and writes that as PNG. Png is
// meaningful only when the answer is true. The bitmap and the surface are released on success and
// failure alike.
bool PngOfDib(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Png) {
  fotgdi::TDecodedDIB d = fotgdi::DecodePackedDIB(Data, Size);
  if (!d.Bitmap) return false;
  fotgdi::TPixels px;
  bool ok = fotgdi::GetBitmapPixels(d.Bitmap, px);
  // Without usable alpha the surface is RGB24 and a is 255 below, which leaves the colours
  // unchanged.
  bool alpha = d.Bits == 32 && d.HasAlpha;
  cairo_surface_t* s =
      ok ? cairo_image_surface_create(alpha ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, d.Width, d.Height) : nullptr;
  if (s && cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(s);
    uint8_t* dst = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int bpp = d.Bits / 8;
    for (int y = 0; y < d.Height; ++y) {
      const uint8_t* src = px.Top + y * px.Stride;
      auto* row = reinterpret_cast<uint32_t*>(dst + static_cast<ptrdiff_t>(y) * stride);
      for (int x = 0; x < d.Width; ++x) {
        const uint8_t* p = src + x * bpp;
        uint32_t a = alpha ? p[3] : 255;
        // cairo's ARGB32 wants colours already multiplied by alpha. Red 200 with alpha 128 is
        // stored as 200 * 128 / 255 = 100.
        uint32_t r = p[2] * a / 255, g = p[1] * a / 255, b = p[0] * a / 255;
        row[x] = a << 24 | r << 16 | g << 8 | b;
      }
    }
    cairo_surface_mark_dirty(s);
    Png.clear();
    ok = cairo_surface_write_to_png_stream(s, &WriteToVector, &Png) == CAIRO_STATUS_SUCCESS;
  } else {
    ok = false;
  }
  if (s) cairo_surface_destroy(s);
  DeleteObject(d.Bitmap);
  return ok;
}

// Turns a PNG into a 32-bit packed DIB, bottom row first, with colours not multiplied by alpha.
// The size is read from the PNG header and checked before cairo decodes anything.
bool DibOfPng(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Dib) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 33 bytes are the signature (8) and the complete IHDR chunk (25), so the reads at offsets 16
  // and 20 stay inside the data.
  if (!Data || Size < 33 || std::memcmp(Data, sig, 8) != 0 || std::memcmp(Data + 12, "IHDR", 4) != 0) return false;
  uint32_t w = ReadBE32(Data + 16), h = ReadBE32(Data + 20);
  // The side limits alone would still allow about a billion pixels, so the product is checked too,
  // in 64 bits so that it cannot overflow.
  if (w == 0 || h == 0 || w > 32767 || h > 32767 || static_cast<uint64_t>(w) * h > kMaxPicturePixels) return false;
  TReadState st{Data, Size, 0};
  cairo_surface_t* png = cairo_image_surface_create_from_png_stream(&ReadFromMemory, &st);
  // The copy loops below run by w and h, so the decoded picture must really have that size.
  bool ok = cairo_surface_status(png) == CAIRO_STATUS_SUCCESS &&
            cairo_image_surface_get_width(png) == static_cast<int>(w) &&
            cairo_image_surface_get_height(png) == static_cast<int>(h);
  cairo_surface_t* argb = nullptr;
  if (ok) {
    // Grey, palette and deep pictures come out of one conversion.
    argb = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(w), static_cast<int>(h));
    cairo_t* cr = cairo_create(argb);
    // SOURCE replaces the target's pixels, alpha included, instead of blending over them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(argb);
    ok = cairo_surface_status(argb) == CAIRO_STATUS_SUCCESS;
  }
  if (ok) {
    const uint8_t* src = cairo_image_surface_get_data(argb);
    int stride = cairo_image_surface_get_stride(argb);
    size_t rowBytes = static_cast<size_t>(w) * 4;
    Dib.assign(sizeof(BITMAPINFOHEADER) + rowBytes * h, 0);
    BITMAPINFOHEADER bh{};
    bh.biWidth = static_cast<LONG>(w);
    bh.biHeight = static_cast<LONG>(h);
    bh.biBitCount = 32;
    bh.biCompression = BI_RGB;
    bh.biSizeImage = static_cast<DWORD>(rowBytes * h);
    bh.biXPelsPerMeter = bh.biYPelsPerMeter = 3780;
    std::memcpy(Dib.data(), &bh, sizeof bh);
    for (uint32_t y = 0; y < h; ++y) {
      auto* in = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(y) * stride);
      // A positive biHeight means the bottom row comes first, so the rows are turned over: with h
      // = 3, row 0 goes to place 2.
      uint8_t* out = Dib.data() + sizeof bh + static_cast<size_t>(h - 1 - y) * rowBytes;
      for (uint32_t x = 0; x < w; ++x) {
        uint32_t v = in[x], a = v >> 24;
        uint32_t r = v >> 16 & 255, g = v >> 8 & 255, b = v & 255;
        // Undoes the multiplication by alpha, rounding to nearest: 100 at alpha 128 gives (25500 +
        // 64) / 128 = 199. Alpha 0 is left out because it would divide by zero, and 255 needs no
        // change. The limit of 255 catches a colour larger than its alpha.
        if (a && a < 255) {
          r = std::min<uint32_t>(255, (r * 255 + a / 2) / a);
          g = std::min<uint32_t>(255, (g * 255 + a / 2) / a);
          b = std::min<uint32_t>(255, (b * 255 + a / 2) / a);
        }
        out[x * 4] = static_cast<uint8_t>(b);
        out[x * 4 + 1] = static_cast<uint8_t>(g);
        out[x * 4 + 2] = static_cast<uint8_t>(r);
        out[x * 4 + 3] = static_cast<uint8_t>(a);
      }
    }
  }
  if (argb) cairo_surface_destroy(argb);
  // cairo answers a surface object even when reading fails, so this is needed on failure as well.
  cairo_surface_destroy(png);
  return ok;
}

// ---- the mapping ------------------------------------------------------------------------------------

namespace {

// Text types in the order they are offered and preferred.
const char* const kTextTypes[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING"};
constexpr const char* kPng = "image/png";
constexpr const char* kBmp = "image/bmp";
constexpr const char* kUriList = "text/uri-list";
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";
constexpr const char* kHtml = "text/html";

bool IsTextType(std::string_view T) {
  for (const char* t : kTextTypes)
    if (T == t) return true;
  return false;
}

UINT HtmlFormat() {
  // Registered on first use and kept, since the number stays the same while the process runs.
  static UINT f = RegisterClipboardFormatW(u"HTML Format");
  return f;
}

bool IsText(UINT F) { return F == CF_UNICODETEXT || F == CF_TEXT || F == CF_OEMTEXT; }

// The name of a registered format as another program sees it.
std::string RegisteredType(UINT F) {
  // The HTML format answers no name because it travels as text/html, not under its registered
  // name.
  if (F < 0xC000 || F == HtmlFormat()) return {};
  WideChar name[256];
  int n = GetClipboardFormatNameW(F, name, 256);
  return n > 0 ? WideToUtf8(std::u16string_view(name, static_cast<size_t>(n))) : std::string();
}

bool Has(const std::vector<std::string>& Types, std::string_view T) {
  return std::find(Types.begin(), Types.end(), T) != Types.end();
}

// The size is checked after the fetch, so Out may hold oversized data when the answer is false;
// callers must not use it then.
bool FetchBounded(TMimeData& Data, const std::string& Type, std::vector<uint8_t>& Out) {
  Out.clear();
  return Data.Fetch(Type, Out) && Out.size() <= kMaxForeignBytes;
}

}  // namespace

std::vector<std::string> MimeTypesOf(const std::vector<UINT>& Formats) {
  std::vector<std::string> out;
  // Skips empty names and repeats: CF_UNICODETEXT and CF_TEXT together still offer each text type
  // once, and formats with no counterpart drop out.
  auto add = [&](std::string T) {
    if (!T.empty() && !Has(out, T)) out.push_back(std::move(T));
  };
  for (UINT f : Formats) {
    if (IsText(f)) {
      for (const char* t : kTextTypes) add(t);
    } else if (f == CF_DIB || f == CF_BITMAP) {
      add(kPng);
    } else if (f == CF_HDROP) {
      add(kUriList);
      add(kGnomeFiles);
    } else if (f == HtmlFormat()) {
      add(kHtml);
    } else {
      add(RegisteredType(f));
    }
  }
  return out;
}

// Converts one format's block into the bytes of Type, with Out cleared first. Pictures are asked
// for as CF_DIB only, so an offer made because of CF_BITMAP relies on Data answering CF_DIB.
bool ExportMime(TFormatData& Data, std::string_view Type, std::vector<uint8_t>& Out) {
  std::vector<uint8_t> b;
  Out.clear();
  if (IsTextType(Type)) {
    WideString text;
    if (Data.Get(CF_UNICODETEXT, b)) text = WideOfBlock(b.data(), b.size());
    else if (Data.Get(CF_TEXT, b)) text = AnsiToWide(AnsiOfBlock(b.data(), b.size()));
    else return false;
    std::string utf8 = Utf8WithLf(text);
    // STRING is Latin-1, so the text goes back to wide after its line ends were changed and is
    // then narrowed.
    Out = BytesOf(Type == "STRING" ? Latin1Of(Utf8ToWide(utf8)) : utf8);
    return true;
  }
  if (Type == kPng) return Data.Get(CF_DIB, b) && PngOfDib(b.data(), b.size(), Out);
  if (Type == kUriList || Type == kGnomeFiles) {
    std::vector<WideString> files;
    if (!Data.Get(CF_HDROP, b) || !ReadDropFiles(b.data(), b.size(), files)) return false;
    Out = BytesOf(Type == kUriList ? UriListOf(files) : GnomeCopiedFilesOf(files));
    return true;
  }
  if (Type == kHtml) {
    std::string html;
    if (!Data.Get(HtmlFormat(), b) || !HtmlOfCfHtml(ViewOf(b), html)) return false;
    Out = BytesOf(html);
    return true;
  }
  // Only looks the name up, so a request for an unknown type does not register a new format.
  UINT f = FindClipboardFormat(Utf8ToWide(Type));
  if (!f || f == HtmlFormat()) return false;
  return Data.Get(f, Out);
}

std::vector<UINT> FormatsOfMime(const std::vector<std::string>& Types) {
  std::vector<UINT> out;
  auto add = [&](UINT F) {
    if (F && std::find(out.begin(), out.end(), F) == out.end()) out.push_back(F);
  };
  // ImportMime cuts the list at the same limit, so a format listed here comes from a type that it
  // also considers.
  size_t n = std::min(Types.size(), kMaxForeignTypes);
  for (size_t i = 0; i < n; ++i) {
    const std::string& t = Types[i];
    if (IsTextType(t)) add(CF_UNICODETEXT);
    else if (t == kPng || t == kBmp) add(CF_DIB);
    else if (t == kUriList || t == kGnomeFiles) add(CF_HDROP);
    else if (t == kHtml) add(HtmlFormat());
    else if (t.size() < 256) {
      // An unregistered name gives 0, which add drops: other programs' private types appear only
      // if this process has registered their names.
      UINT f = FindClipboardFormat(Utf8ToWide(t));
      if (f != HtmlFormat()) add(f);
    }
  }
  return out;
}

// Builds the block for Format from the best type on offer, and answers false when none fits or its
// conversion fails.
bool ImportMime(TMimeData& Data, UINT Format, std::vector<uint8_t>& Out) {
  std::vector<std::string> types = Data.Types();
  if (types.size() > kMaxForeignTypes) types.resize(kMaxForeignTypes);
  std::vector<uint8_t> b;
  Out.clear();
  if (IsText(Format)) {
    for (const char* t : kTextTypes) {
      // A type that is missing, fails or is too large gives way to the next one, so the order of
      // kTextTypes decides which text wins.
      if (!Has(types, t) || !FetchBounded(Data, t, b)) continue;
      std::string_view s = ViewOf(b);
      size_t zero = s.find('\0');
      if (zero != std::string_view::npos) s = s.substr(0, zero);
      WideString w = std::string_view(t) == "STRING" ? WideWithCrLf(WideToUtf8(WideOfLatin1(s))) : WideWithCrLf(s);
      Out = Format == CF_UNICODETEXT ? WideBlock(w) : AnsiBlock(WideToAnsi(w));
      return true;
    }
    return false;
  }
  if (Format == CF_DIB) {
    if (Has(types, kPng) && FetchBounded(Data, kPng, b) && DibOfPng(b.data(), b.size(), Out)) return true;
    if (Has(types, kBmp) && FetchBounded(Data, kBmp, b) && b.size() > 14 && b[0] == 'B' && b[1] == 'M') {
      // A BMP file is a 14-byte file header followed by a packed DIB. Decoding serves only as a
      // check; the bytes themselves are passed on.
      fotgdi::TDecodedDIB d = fotgdi::DecodePackedDIB(b.data() + 14, b.size() - 14);
      if (!d.Bitmap) return false;
      DeleteObject(d.Bitmap);
      Out.assign(b.begin() + 14, b.end());
      return true;
    }
    return false;
  }
  if (Format == CF_HDROP) {
    std::vector<WideString> files;
    if (Has(types, kUriList) && FetchBounded(Data, kUriList, b)) files = FilesOfUriList(ViewOf(b));
    // The second type is tried also when the first was there but named no local file.
    if (files.empty() && Has(types, kGnomeFiles) && FetchBounded(Data, kGnomeFiles, b))
      files = FilesOfGnomeCopiedFiles(ViewOf(b));
    if (files.empty()) return false;
    Out = GlobalBytes(MakeDropFiles(files));
    return !Out.empty();
  }
  if (Format == HtmlFormat()) {
    if (!Has(types, kHtml) || !FetchBounded(Data, kHtml, b)) return false;
    std::string html;
    if (b.size() >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF))) {
      // Some browsers hand HTML over as UTF-16 with a byte-order mark.
      bool big = b[0] == 0xFE;
      // The mark decides the byte order: FE FF 00 41 and FF FE 41 00 both give "A". An odd last
      // byte is ignored.
      WideString w;
      for (size_t i = 2; i + 1 < b.size(); i += 2)
        w += static_cast<WideChar>(big ? (b[i] << 8 | b[i + 1]) : (b[i] | b[i + 1] << 8));
      html = WideToUtf8(w);
    } else {
      html.assign(ViewOf(b));
    }
    // The block is read up to its first zero: its offsets must end there.
    size_t zero = html.find('\0');
    if (zero != std::string::npos) html.resize(zero);
    std::string block = CfHtmlOf(html);
    Out.assign(block.begin(), block.end());
    Out.push_back(0);
    return true;
  }
  std::string name = RegisteredType(Format);
  if (name.empty() || !Has(types, name)) return false;
  // Registered formats pass through byte for byte, without conversion.
  return FetchBounded(Data, name, Out);
}

namespace {

// Presents a set of formats as MIME data. Types are listed anew at each call and bytes are
// converted only when fetched, so nothing is cached; the shared pointer keeps the formats alive as
// long as this object.
class TFormatMimeData : public TMimeData {
public:
  explicit TFormatMimeData(std::shared_ptr<TFormatData> Data) : FData(std::move(Data)) {}
  std::vector<std::string> Types() override { return MimeTypesOf(FData->Formats()); }
  bool Fetch(const std::string& Type, std::vector<uint8_t>& Bytes) override {
    return ExportMime(*FData, Type, Bytes);
  }

private:
  std::shared_ptr<TFormatData> FData;
};

}  // namespace

std::shared_ptr<TMimeData> MimeDataOf(std::shared_ptr<TFormatData> Data) {
  return std::make_shared<TFormatMimeData>(std::move(Data));
}

}  // namespace fotwin
