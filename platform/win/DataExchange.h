// Data that crosses to other programs: the clipboard and drag and drop carry
// clipboard formats inside the program and MIME types outside it.  One
// mapping serves both drivers and both directions:
//
//   CF_UNICODETEXT  UTF8_STRING, text/plain;charset=utf-8 (also text/plain
//                   and STRING, Latin-1): UTF-8 with CR LF as LF outside,
//                   LF as CR LF inside
//   CF_DIB          image/png (image/bmp is read too)
//   CF_HDROP        text/uri-list (local file URIs), x-special/gnome-copied-files
//   "HTML Format"   text/html: the header is removed going out and added
//                   coming in; a block without one passes whole
//   other registered formats: a type of the format's name, bytes unchanged
//   (coming in only for names the program registered)
//
// CF_TEXT, CF_OEMTEXT (GBK) and CF_BITMAP come from the same types.  Every
// reader of outside data checks sizes before it uses them.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Clipboard.h"
#include "platform/win/User.h"

namespace fotwin {

// The most any transfer from another program may carry.
inline constexpr size_t kMaxForeignBytes = size_t(256) << 20;
// The most types another program's offer may list.
inline constexpr size_t kMaxForeignTypes = 1024;

// ---- global memory ---------------------------------------------------------------
std::vector<uint8_t> GlobalBytes(HGLOBAL Mem);
// A moveable block with a copy of the bytes (nullptr when it cannot be had).
HGLOBAL GlobalOfBytes(const void* Data, size_t Size);

// ---- texts --------------------------------------------------------------------------
// Text up to its terminating zero (all of it without one).
WideString WideOfBlock(const uint8_t* Data, size_t Size);
AnsiString AnsiOfBlock(const uint8_t* Data, size_t Size);
// UTF-8 with CR LF as LF / UTF-16 with a lone LF as CR LF.
std::string Utf8WithLf(std::u16string_view Text);
WideString WideWithCrLf(std::string_view Utf8);

// ---- dropped-file lists -----------------------------------------------------------------
// A DROPFILES block (of the GlobalAlloc flags) with the names as UTF-16, at
// Pt (client coordinates of the window it goes to; NonClient: outside its
// client area).
HGLOBAL MakeDropFiles(const std::vector<WideString>& Files, POINT Pt = {}, bool NonClient = false,
                      UINT Flags = GMEM_MOVEABLE);
// The names of a DROPFILES block of Size bytes, wide or 8-bit; false when it
// is not one.  An unterminated last name ends with the block.
bool ReadDropFiles(const uint8_t* Data, size_t Size, std::vector<WideString>& Files, POINT* Pt = nullptr,
                   bool* NonClient = nullptr);

// ---- file URIs ----------------------------------------------------------------------------
// "file:///..." with every byte outside the unreserved set and "/" escaped.
std::string FileUriOf(const WideString& Path);
// The path of a file URI of this machine (no host, "localhost" or this
// host's name); false for other URIs and for names with a zero byte or a
// backslash (a separator of the program's paths).
bool PathOfFileUri(std::string_view Uri, WideString& Path);
// One URI a line, each line ended by CR LF.
std::string UriListOf(const std::vector<WideString>& Files);
// The local files of a text/uri-list (comments and other URIs skipped).
std::vector<WideString> FilesOfUriList(std::string_view List);
// "copy" or "cut", then one URI a line.
std::string GnomeCopiedFilesOf(const std::vector<WideString>& Files);
std::vector<WideString> FilesOfGnomeCopiedFiles(std::string_view Text);

// ---- HTML ------------------------------------------------------------------------------------
// The HTML of a "HTML Format" block (StartHTML to EndHTML); a block without
// a header passes whole.  False when the header's offsets do not fit it.
bool HtmlOfCfHtml(std::string_view Block, std::string& Html);
// The block with the header before the HTML; the fragment is what lies
// between the fragment comments, else inside the body, else all of it.
std::string CfHtmlOf(std::string_view Html);

// ---- pictures ------------------------------------------------------------------------------------
// A PNG of a packed DIB, and a packed DIB (40-byte header, 32-bit bottom-up
// rows, B, G, R, A) of a PNG; false when the input is not valid.
bool PngOfDib(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Png);
bool DibOfPng(const uint8_t* Data, size_t Size, std::vector<uint8_t>& Dib);

// ---- the two sides of a transfer -------------------------------------------------------------
// Data another program holds (its clipboard or its drag), by MIME type.
// Fetch may take a while: it asks the other program.
class TMimeData {
public:
  virtual ~TMimeData() = default;
  virtual std::vector<std::string> Types() = 0;
  virtual bool Fetch(const std::string& Type, std::vector<uint8_t>& Bytes) = 0;
};

// Data of ours by clipboard format: the bytes of a global-memory format;
// CF_BITMAP is asked for as CF_DIB.
class TFormatData {
public:
  virtual ~TFormatData() = default;
  virtual std::vector<UINT> Formats() = 0;
  virtual bool Get(UINT Format, std::vector<uint8_t>& Bytes) = 0;
};

// The types other programs are offered for our formats, in order, each once.
std::vector<std::string> MimeTypesOf(const std::vector<UINT>& Formats);
bool ExportMime(TFormatData& Data, std::string_view Type, std::vector<uint8_t>& Out);
// The formats another program's types give (CF_UNICODETEXT, CF_DIB,
// CF_HDROP, "HTML Format", registered names), in the order of the types.
std::vector<UINT> FormatsOfMime(const std::vector<std::string>& Types);
// The bytes of a global-memory format (CF_TEXT and CF_OEMTEXT too) made from
// another program's data; false when none of its types gives it.
bool ImportMime(TMimeData& Data, UINT Format, std::vector<uint8_t>& Out);
// Our data as another program sees it.
std::shared_ptr<TMimeData> MimeDataOf(std::shared_ptr<TFormatData> Data);

}  // namespace fotwin
