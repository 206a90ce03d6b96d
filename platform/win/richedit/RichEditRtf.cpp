// RTF as text.
#include "platform/win/richedit/RichEditRtf.h"

#include <cstring>
#include <vector>

#include "platform/rtl/StrUtils.h"

namespace fotre {

namespace {

bool IsAlpha(char C) { return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z'); }
bool IsDigit(char C) { return C >= '0' && C <= '9'; }
// Gives -1 for a character that is no hex digit, so the caller can tell a bad escape from the
// value 0.
int HexValue(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// Code page 1252's upper half where it differs from Latin-1.
constexpr char16_t kCp1252[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                  0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Destinations whose text is not the document's.
bool SkippedDestination(std::string_view Word) {
  // Matching is exact and case-sensitive. fldinst is listed but fldrslt is not, so a field's
  // instruction is dropped while its displayed result stays in the text.
  static const char* const kSkip[] = {
      "fonttbl", "colortbl", "stylesheet", "info", "pict", "object", "fldinst", "header", "footer",
      "headerl", "headerr", "headerf", "footerl", "footerr", "footerf", "footnote", "annotation",
      "xe", "tc", "txe", "bkmkstart", "bkmkend", "themedata", "colorschememapping", "datastore",
      "latentstyles", "listtable", "listoverridetable", "rsidtbl", "generator", "filetbl",
      "revtbl", "pgdsctbl", "nonshppict", "shppict", "result", "objdata", "datafield"};
  for (const char* s : kSkip)
    if (Word == s) return true;
  return false;
}

// State that a closing brace must undo. Run copies it onto a stack at '{' and restores it at '}',
// so a change made inside a group cannot leak out. The code page is not here and so outlives the
// group that sets it.
struct TGroup {
  bool Skip = false;  // this group's text is not kept
  int Uc = 1;         // characters after \uN that stand in for it
  bool StarPending = false;
};

// Single pass over the input. Text bytes gather in FBytes and are decoded as a run by FlushBytes,
// while characters known as Unicode go straight to Put. Code that calls Put directly must flush
// first, or the output order is lost. Input, limits and output are held by view or reference and
// must outlive the reader.
class TReader {
public:
  TReader(std::string_view In, const TRtfLimits& L, WideString& Out) : FIn(In), FL(L), FOut(Out) {}

  bool Run() {
    std::vector<TGroup> stack;
    stack.reserve(16);
    TGroup cur;
    int depth = 0;     // braces open, also those beyond the limit
    int skipped = 0;   // levels beyond MaxDepth
    size_t i = 0;
    int pendingSkip = 0;  // fallback characters still to drop after \uN
    while (i < FIn.size()) {
      char c = FIn[i];
      if (c == '{') {
        ++i;
        ++depth;
        // Once the stack is full, deeper groups are only counted. With MaxDepth 2, a third '{'
        // makes skipped 1, and its '}' brings it back to 0 without popping, so the stack stays in
        // step with the braces.
        if (skipped > 0 || static_cast<int>(stack.size()) >= FL.MaxDepth) {
          ++skipped;
          continue;
        }
        // cur keeps its other values, so a group nested in a skipped one is skipped too and
        // inherits its Uc.
        stack.push_back(cur);
        cur.StarPending = false;
        pendingSkip = 0;
        continue;
      }
      if (c == '}') {
        ++i;
        if (depth == 0) continue;  // an unbalanced brace closes nothing
        --depth;
        if (skipped > 0) {
          --skipped;
          continue;
        }
        if (!stack.empty()) {
          cur = stack.back();
          stack.pop_back();
        }
        pendingSkip = 0;
        continue;
      }
      if (skipped > 0) {
        // Inside a group beyond the depth limit: only braces and \bin
        // matter, the rest is passed over.
        if (c == '\\' && i + 1 < FIn.size() && !IsAlpha(FIn[i + 1])) {
          i += 2;  // an escaped brace is no brace
        } else if (c == '\\' && i + 1 < FIn.size()) {
          std::string_view w;
          long n = 0;
          bool hasN = false;
          size_t j = ControlWord(i, w, n, hasN);
          // The binary data may hold bytes that look like braces, which would upset the count of
          // skipped levels.
          if (w == "bin" && hasN && n > 0) j = SkipBin(j, n);
          i = j;
        } else {
          ++i;
        }
        continue;
      }
      if (c == '\\') {
        if (i + 1 >= FIn.size()) break;
        char d = FIn[i + 1];
        if (!IsAlpha(d)) {
          // Moves past the backslash and the symbol, so for \' the index now stands on the first
          // hex digit. If the two digits are not valid, they are read on as ordinary text.
          i += 2;
          if (d == '*') {
            cur.StarPending = true;
            continue;
          }
          if (d == '\'') {
            if (i + 1 < FIn.size()) {
              int h = HexValue(FIn[i]), l = HexValue(FIn[i + 1]);
              if (h >= 0 && l >= 0) {
                i += 2;
                // A whole \'xx counts as one fallback character, not four.
                if (pendingSkip > 0) {
                  --pendingSkip;
                } else if (!cur.Skip) {
                  // Stored rather than put out, because one character may take several escapes:
                  // under code page 936, \'d6\'d0 is a single character.
                  Byte(static_cast<uint8_t>(h * 16 + l));
                }
              }
            }
            continue;
          }
          FlushBytes();
          if (pendingSkip > 0) {
            --pendingSkip;
            continue;
          }
          if (cur.Skip) continue;
          switch (d) {
            case '\\': case '{': case '}': Put(static_cast<char16_t>(d)); break;
            case '~': Put(0x00A0); break;
            case '_': Put(0x2011); break;
            case '-': break;  // optional hyphen
            case '\r': case '\n': Put(u'\r'); break;  // same as \par
            case '|': case ':': break;
            default: break;
          }
          continue;
        }
        std::string_view w;
        long n = 0;
        bool hasN = false;
        i = ControlWord(i, w, n, hasN);
        if (w == "bin") {
          // Binary data: never text, never kept.
          FlushBytes();
          if (hasN && n > 0) i = SkipBin(i, n);
          continue;
        }
        // The word after \* is not looked at: it marks the group as skipped, even if the reader
        // would otherwise know it. \bin is handled earlier because its data must be jumped over in
        // any case.
        if (cur.StarPending) {
          cur.StarPending = false;
          cur.Skip = true;  // an unknown or optional destination
          continue;
        }
        if (SkippedDestination(w)) {
          cur.Skip = true;
          continue;
        }
        if (w == "ansicpg" && hasN) {
          // Bytes gathered so far belong to the previous code page and must be decoded before it
          // changes.
          FlushBytes();
          FCodePage = static_cast<int>(n);
          continue;
        }
        if (w == "uc" && hasN) {
          cur.Uc = n < 0 ? 0 : n > 10 ? 10 : static_cast<int>(n);
          continue;
        }
        if (w == "u" && hasN) {
          FlushBytes();
          if (!cur.Skip) {
            long v = n < 0 ? n + 65536 : n;
            if (v >= 0 && v <= 0xFFFF) Put(static_cast<char16_t>(v));
          }
          pendingSkip = cur.Uc;
          continue;
        }
        FlushBytes();
        // A control word standing in the fallback counts as one character and has no effect of its
        // own.
        if (pendingSkip > 0) {
          --pendingSkip;
          continue;
        }
        if (cur.Skip) continue;
        if (w == "par" || w == "line" || w == "sect" || w == "page" || w == "row") Put(u'\r');
        else if (w == "tab" || w == "cell") Put(u'\t');
        else if (w == "emdash") Put(0x2014);
        else if (w == "endash") Put(0x2013);
        else if (w == "lquote") Put(0x2018);
        else if (w == "rquote") Put(0x2019);
        else if (w == "ldblquote") Put(0x201C);
        else if (w == "rdblquote") Put(0x201D);
        else if (w == "bullet") Put(0x2022);
        continue;
      }
      ++i;
      // Tested before pendingSkip, so a line break in the file does not use up a fallback
      // character.
      if (c == '\r' || c == '\n') continue;  // line breaks of the file are not text
      if (pendingSkip > 0) {
        --pendingSkip;
        continue;
      }
      if (cur.Skip) continue;
      Byte(static_cast<uint8_t>(c));
    }
    FlushBytes();
    return true;
  }

private:
  // A control word at I ('\' then letters, an optional signed number and
  // one blank that ends it); returns where the next token starts.
  size_t ControlWord(size_t I, std::string_view& Word, long& N, bool& HasN) {
    size_t j = I + 1;
    size_t s = j;
    while (j < FIn.size() && IsAlpha(FIn[j]) && j - s < 32) ++j;
    while (j < FIn.size() && IsAlpha(FIn[j])) ++j;  // over-long words end as one
    Word = FIn.substr(s, j - s);
    HasN = false;
    N = 0;
    bool neg = false;
    // A '-' is a sign only when a digit follows; otherwise it stays in the input as text, as in
    // \par-x.
    if (j < FIn.size() && FIn[j] == '-' && j + 1 < FIn.size() && IsDigit(FIn[j + 1])) {
      neg = true;
      ++j;
    }
    int digits = 0;
    while (j < FIn.size() && IsDigit(FIn[j])) {
      if (digits < 10) N = N * 10 + (FIn[j] - '0');
      ++digits;
      ++j;
    }
    if (digits > 0) HasN = true;
    if (neg) N = -N;
    // Just one blank belongs to the word. In "\tab  x" the second blank is text.
    if (j < FIn.size() && FIn[j] == ' ') ++j;
    return j;
  }
  size_t SkipBin(size_t I, long N) {
    // Clamps to the end of the input, so a length larger than the remaining data ends the reading
    // there. Callers pass N above 0.
    size_t rest = FIn.size() - I;
    return I + (static_cast<unsigned long>(N) > rest ? rest : static_cast<size_t>(N));
  }
  void Byte(uint8_t B) { FBytes.push_back(static_cast<char>(B)); }
  // Decodes the gathered bytes in one go, since a multi-byte character cannot be decoded from its
  // separate bytes. Page 936 goes through AnsiToWide, 65001 through Utf8ToWide, and other pages
  // are read as 1252.
  void FlushBytes() {
    if (FBytes.empty()) return;
    if (FCodePage == 936 || FCodePage == 0) {
      // Plain ASCII needs no conversion; the rest is GBK.
      bool ascii = true;
      for (char b : FBytes)
        if (static_cast<uint8_t>(b) >= 0x80) ascii = false;
      if (ascii) {
        for (char b : FBytes) Put(static_cast<char16_t>(b));
      } else if (FCodePage == 936) {
        for (char16_t ch : AnsiToWide(FBytes)) Put(ch);
      } else {
        for (char b : FBytes) Latin(static_cast<uint8_t>(b));
      }
    } else if (FCodePage == 65001) {
      for (char16_t ch : Utf8ToWide(FBytes)) Put(ch);
    } else {
      for (char b : FBytes) Latin(static_cast<uint8_t>(b));
    }
    FBytes.clear();
  }
  // Only 0x80 to 0x9F need the table: 0x93 takes entry 19, U+201C, while 0xE9 is already U+00E9.
  void Latin(uint8_t B) { Put(B >= 0x80 && B < 0xA0 ? kCp1252[B - 0x80] : static_cast<char16_t>(B)); }
  void Put(char16_t C) {
    // Past MaxChars characters are dropped without an error, so RtfToText still returns true with
    // the text cut short.
    if (FOut.size() >= FL.MaxChars) return;
    FOut.push_back(C);
  }

  std::string_view FIn;
  const TRtfLimits& FL;
  WideString& FOut;
  std::string FBytes;
  int FCodePage = 1252;
};

}  // namespace

// Leading blanks and line breaks are allowed. Empty or too short input gives a shorter piece that
// does not match, hence false.
bool LooksLikeRtf(std::string_view Bytes) {
  size_t i = 0;
  while (i < Bytes.size() && (Bytes[i] == ' ' || Bytes[i] == '\r' || Bytes[i] == '\n' || Bytes[i] == '\t')) ++i;
  return Bytes.substr(i, 5) == "{\\rtf";
}

// Text is cleared first, so it is empty after a refusal. Input of exactly MaxBytes is still
// accepted. One trailing mark is removed at most: "a\par\par" gives "a" and one '\r'.
bool RtfToText(std::string_view Bytes, WideString& Text, const TRtfLimits& Limits) {
  Text.clear();
  if (Bytes.size() > Limits.MaxBytes || !LooksLikeRtf(Bytes)) return false;
  TReader r(Bytes, Limits, Text);
  if (!r.Run()) return false;
  // The document's last \par ends the last paragraph, which needs no mark.
  if (!Text.empty() && Text.back() == u'\r') Text.pop_back();
  return true;
}

std::string TextToRtf(std::u16string_view Text, std::u16string_view Face) {
  std::string out = "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil ";
  for (char16_t c : Face) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '{' && c != '}' && c != ';') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    }
  }
  out += ";}}\r\n\\uc1\\pard\\f0 ";
  for (char16_t c : Text) {
    if (c == u'\r') {
      // The line break ends the control word, so a following letter cannot join it, and it is not
      // text to a reader. The blank after \tab does the same job.
      out += "\\par\r\n";
    } else if (c == u'\t') {
      out += "\\tab ";
    } else if (c == 0xFFFC) {
      // U+FFFC, the placeholder for an embedded object, has no text to write. Control characters
      // other than '\r' and '\t' are left out further down, '\n' among them, so "\r\n" yields one
      // \par.
      continue;
    } else if (c == '\\' || c == '{' || c == '}') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20) {
      continue;
    } else {
      out += "\\u" + std::to_string(static_cast<int16_t>(c)) + "?";
    }
  }
  out += "}\r\n";
  return out;
}

}  // namespace fotre
