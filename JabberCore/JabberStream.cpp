/*
 * Bytes arrive through Feed and are handled in one of two modes, told apart by FDirect. In scanner
 * mode Step walks FBuf as a state machine, Emit passes each finished top-level unit to ParseUnit,
 * and the parser's OnRoot callback delivers the tree. In direct mode FeedDirect gives the parser
 * the whole read, and the callbacks only move FBoundary or raise flags, which FeedDirect examines
 * after the parse. ResumeDirect switches from scanner to direct mode between elements; a rejected
 * read or a nested stream header switches back, with the bytes past FBoundary scanned again.
 */
#include "JabberCore/JabberStream.h"

#include <cstring>

#include "Pub/XMLParserInterface.h"
#include "platform/rtl/StrUtils.h"

namespace {

const char16_t* ErrorText(uint8_t Code) {
  switch (Code) {
    case 0: return u"no error";
    case 1: return u"XML stream error";
    case 2: return u"disconneted";
    case 3: return u"socket";
    default: return u"XML stream error";
  }
}

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// Stanzas read before any stream header still need an open root around them.
const char kSyntheticHeader[] =
    "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>";

}  // namespace

EJabberError::EJabberError(uint8_t ACode) : Exception(ErrorText(ACode)), Code(ACode) {}

TJabberStreamCutter::TJabberStreamCutter(const AnsiString& ARootName)
    : FRootName(ARootName), FWideRootName(Utf8ToWide(ARootName)), FParser(std::make_unique<TXMLTagParser>()) {
  FCanDirect = FParser->CanStream();
  FParser->OnRoot = [this](std::unique_ptr<TXMLTag> T, int64_t End) {
    // FBoundary is not moved for a nested header, so the header's own bytes stay in FBuf and the
    // scanner can cut them again for the new parser.
    if (FDirect && T->Name() == FWideRootName) {
      // A new stream: the scanner starts it with a parser of its own.
      FNewHeader = true;
      return false;
    }
    // Moved before OnElement runs: if the handler throws, this element already counts as handed
    // out and a later re-cut starts after it instead of delivering it twice.
    FBoundary = End;
    if (FSynthetic) return true;
    if (FStopped) return false;
    if (OnElement && !OnElement(std::move(T))) {
      FStopped = true;
      return false;
    }
    return true;
  };
  // The scanner deals with text between elements itself, so this matters in direct mode only.
  // Blank text moves the boundary too; otherwise single spaces sent to keep a quiet connection
  // alive would pile up in FBuf and count towards MaxStanzaSize.
  FParser->OnOuterText = [this](bool Blank, int64_t End) {
    if (!FDirect) return true;
    if (!Blank) {
      FTextError = true;
      return false;
    }
    FBoundary = End;
    return true;
  };
  FParser->OnOuterEnd = [this] {
    if (FDirect) FStreamEnded = true;
  };
}

TJabberStreamCutter::~TJabberStreamCutter() = default;

// With "-->" and 10 bytes buffered, a failed search leaves FPos at 8, so a "--" in the last two
// bytes can still be completed by the next read. The max keeps FPos from moving back into the
// opening "<!--", whose dashes must not count as part of the terminator.
bool TJabberStreamCutter::FindFrom(const char* Term, size_t TermLen, size_t& At) {
  size_t i = FBuf.find(Term, FPos, TermLen);
  if (i == std::string::npos) {
    // Resume where a split terminator could still begin.
    if (FBuf.size() >= TermLen) FPos = std::max(FPos, FBuf.size() - (TermLen - 1));
    return false;
  }
  At = i;
  return true;
}

// A declaration, comment or CDATA section ended at FPos.
void TJabberStreamCutter::EndOfMarkup() {
  FState = sText;
  if (FDepth == 0) FUnitStart = std::string::npos;  // dropped at the top level
}

// Makes one state transition per call. FState, FPos and the other scan fields carry everything
// over between reads, so a read may end at any byte. Positions are offsets into FBuf, which
// CutBuffer shifts when it drops the front of the buffer.
bool TJabberStreamCutter::Step() {
  const size_t n = FBuf.size();
  switch (FState) {
    case sText: {
      // Only a "<" at depth 0 sets FUnitStart; nested tags leave it alone, so it keeps marking the
      // start of the whole top-level element.
      if (FDepth == 0) {
        while (FPos < n && IsBlank(FBuf[FPos])) ++FPos;
        if (FPos >= n) return false;
        if (FBuf[FPos] != '<') throw EJabberError(u"no first tag", 1);
        FUnitStart = FPos;
      } else {
        const void* p = std::memchr(FBuf.data() + FPos, '<', n - FPos);
        if (!p) {
          FPos = n;
          return false;
        }
        FPos = static_cast<size_t>(static_cast<const char*>(p) - FBuf.data());
      }
      ++FPos;
      FState = sLt;
      return true;
    }
    case sLt: {
      if (FPos >= n) return false;
      char c = FBuf[FPos];
      if (c == '/') {
        FState = sEndTag;
        FNameStart = ++FPos;
      } else if (c == '?') {
        FState = sPI;
        ++FPos;
      } else if (c == '!') {
        FState = sBang;
        ++FPos;
      } else {
        FState = sStartName;
        FNameStart = FPos;
      }
      return true;
    }
    case sStartName: {
      size_t i = FPos;
      while (i < n && !IsBlank(FBuf[i]) && FBuf[i] != '/' && FBuf[i] != '>') ++i;
      if (i >= n) {
        FPos = n;
        return false;
      }
      // Taken from FNameStart rather than FPos, so a name split over two reads comes out whole.
      // The byte that ended it is not consumed: in "<a/>" the "/" is left for sInTag to see.
      FName.assign(FBuf, FNameStart, i - FNameStart);
      FPos = i;
      FSlash = false;
      FState = sInTag;
      return true;
    }
    case sInTag: {
      while (FPos < n) {
        char c = FBuf[FPos++];
        if (c == '"' || c == '\'') {
          FQuote = c;
          FState = sQuote;
          return true;
        }
        if (c == '>') {
          FState = sText;
          if (FDepth == 0) {
            // The root's start tag is emitted by itself and FDepth stays 0, which makes the root's
            // children top-level units. For any other element, depth decides: in "<a><b/></a>" the
            // "<a>" gives 1, "<b/>" changes nothing, and "</a>" returns to 0 and emits all 11
            // bytes.
            if (FName == FRootName) {
              Emit(FUnitStart, FPos, true);
            } else if (FSlash) {
              Emit(FUnitStart, FPos, false);
            } else {
              FDepth = 1;
            }
          } else if (!FSlash) {
            ++FDepth;
          }
          return true;
        }
        // Blanks keep the flag and any other byte clears it, so only a "/" outside quotes just
        // before the ">" closes the tag. Quoted values go through sQuote, where a "/" or ">" has
        // no meaning.
        if (c == '/') FSlash = true;
        else if (!IsBlank(c)) FSlash = false;
      }
      return false;
    }
    case sQuote: {
      const void* p = std::memchr(FBuf.data() + FPos, FQuote, n - FPos);
      if (!p) {
        FPos = n;
        return false;
      }
      FPos = static_cast<size_t>(static_cast<const char*>(p) - FBuf.data()) + 1;
      FSlash = false;
      FState = sInTag;
      return true;
    }
    case sEndTag: {
      const void* p = std::memchr(FBuf.data() + FPos, '>', n - FPos);
      if (!p) {
        FPos = n;
        return false;
      }
      size_t gt = static_cast<size_t>(static_cast<const char*>(p) - FBuf.data());
      AnsiString name = Trim(std::string_view(FBuf).substr(FNameStart, gt - FNameStart));
      FPos = gt + 1;
      FState = sText;
      if (FDepth == 0) {
        if (name == FRootName) {
          FStreamEnded = true;
          return false;
        }
        throw EJabberError(u"XML stream error", 1);
      }
      // Only depth is counted here; the name is not compared with the start tag. A mismatch such
      // as "<a></b>" is emitted as a unit and left for the parser to judge.
      if (--FDepth == 0) Emit(FUnitStart, FPos, false);
      return true;
    }
    case sPI: {
      size_t at;
      if (!FindFrom("?>", 2, at)) return false;
      FPos = at + 2;
      EndOfMarkup();
      return true;
    }
    case sBang: {
      static const char kCData[] = "[CDATA[";
      size_t have = n - FPos;
      if (have >= 2 && FBuf.compare(FPos, 2, "--") == 0) {
        FPos += 2;
        FState = sComment;
        return true;
      }
      if (have >= 7 && FBuf.compare(FPos, 7, kCData) == 0) {
        FPos += 7;
        FState = sCData;
        return true;
      }
      // Too few bytes to tell a comment or CDATA section from a declaration.
      if (have < 7 && (std::strncmp(FBuf.data() + FPos, "--", std::min<size_t>(have, 2)) == 0 ||
                       std::strncmp(FBuf.data() + FPos, kCData, have) == 0))
        return false;
      FState = sDecl;
      return true;
    }
    case sComment: {
      size_t at;
      if (!FindFrom("-->", 3, at)) return false;
      FPos = at + 3;
      EndOfMarkup();
      return true;
    }
    case sCData: {
      size_t at;
      if (!FindFrom("]]>", 3, at)) return false;
      FPos = at + 3;
      EndOfMarkup();
      return true;
    }
    case sDecl: {
      const void* p = std::memchr(FBuf.data() + FPos, '>', n - FPos);
      if (!p) {
        FPos = n;
        return false;
      }
      FPos = static_cast<size_t>(static_cast<const char*>(p) - FBuf.data()) + 1;
      EndOfMarkup();
      return true;
    }
  }
  return false;
}

// Needed for an element that comes before any header, and again after ParseUnit has dropped one,
// since the replacement parser has no open root. FSynthetic must be cleared on the error path too,
// or OnRoot would swallow the real elements that follow.
void TJabberStreamCutter::EnsureHeader() {
  if (FHeaderFed) return;
  FParser->CreateParser();
  FSynthetic = true;
  try {
    FParser->ParseUTF8(std::string_view(kSyntheticHeader, sizeof(kSyntheticHeader) - 1), FWideRootName);
  } catch (...) {
    FSynthetic = false;
    throw;
  }
  FSynthetic = false;
  FHeaderFed = true;
}

void TJabberStreamCutter::ParseUnit(const char* Data, size_t Len, bool Header) {
  try {
    if (Header) {
      // Each new stream is a document of its own.
      FParser->CreateParser();
      FHeaderFed = true;
    } else {
      EnsureHeader();
    }
    FParser->ParseUTF8(std::string_view(Data, Len), FWideRootName);
  } catch (const Exception&) {
    ++FDropped;
    // Makes the next element start a new parser through EnsureHeader; a real stream header creates
    // its own anyway.
    FHeaderFed = false;
    // A failed parser keeps failing; the next element gets a new one.
    while (FParser->PopTag()) {
    }
    return;
  }
  // Completed elements went to OnElement as they completed.
  while (FParser->PopTag()) {
  }
}

// The parser reads straight out of FBuf, so the buffer must stay unchanged until ParseUnit
// returns; CutBuffer erases used bytes only after its scan loop.
void TJabberStreamCutter::Emit(size_t From, size_t To, bool Header) {
  FUnitStart = std::string::npos;
  ParseUnit(FBuf.data() + From, To - From, Header);
}

bool TJabberStreamCutter::Feed(const char* Data, size_t Len) {
  if (FStreamEnded || FStopped) return FStreamEnded;
  if (FDirect) return FeedDirect(Data, Len);
  FBuf.append(Data, Len);
  return CutBuffer();
}

bool TJabberStreamCutter::CutBuffer() {
  while (!FStopped && !FStreamEnded && Step()) {
  }
  if (FStopped || FStreamEnded) {
    FBuf.clear();
    FPos = 0;
    return FStreamEnded;
  }
  // Keep only the unit being read; the bound applies to it alone.
  size_t keep = FUnitStart != std::string::npos ? FUnitStart : FPos;
  if (FUnitStart != std::string::npos && FBuf.size() - FUnitStart > MaxStanzaSize)
    throw EJabberError(u"stanza too large", 1);
  // Drops the used front and shifts the offsets with it: with 100 bytes buffered, a unit starting
  // at 80 and FPos at 100, 80 bytes go, FUnitStart becomes 0 and FPos 20.
  if (keep > 0) {
    FBuf.erase(0, keep);
    FPos -= keep;
    if (FUnitStart != std::string::npos) FUnitStart -= keep;
    if (FNameStart >= keep) FNameStart -= keep;
    else FNameStart = 0;
  }
  ResumeDirect();
  return false;
}

// Between elements of an open stream, with every byte read, the parser can
// take whole reads again.
void TJabberStreamCutter::ResumeDirect() {
  if (!FCanDirect || !FHeaderFed || FDepth != 0 || FState != sText || FUnitStart != std::string::npos) return;
  if (FPos != FBuf.size() || FParser->Stopped()) return;
  FBuf.clear();
  FPos = 0;
  FNameStart = 0;
  // The base comes from the parser's own count, because the parser was never given the blanks and
  // comments the scanner dropped. Equal base and boundary match the empty FBuf.
  FBufBase = FBoundary = FParser->BytesFed();
  FDirect = true;
}

bool TJabberStreamCutter::FeedDirect(const char* Data, size_t Len) {
  // The bytes since the last complete element stay, for cutting them again.
  FBuf.append(Data, Len);
  // A parser stopped by a handler's exception takes nothing more: the
  // scanner goes on from the last element handed out.
  bool rejected = FParser->Stopped();
  if (!rejected) {
    try {
      FParser->ParseUTF8(std::string_view(Data, Len), FWideRootName);
    } catch (const EInvalidXML&) {
      rejected = true;
    }
  }
  // FTextError is never reset, so once such text was seen in direct mode, later calls raise the
  // same error again.
  if (FTextError) throw EJabberError(u"no first tag", 1);
  if (FStopped || FStreamEnded) {
    FBuf.clear();
    return FStreamEnded;
  }
  // With FBufBase 500, 20 bytes kept and 100 read, FBuf holds 120. If the last element ended at
  // parser offset 580, done is 80: 40 bytes stay and the base becomes 580.
  size_t done = static_cast<size_t>(FBoundary - FBufBase);
  if (rejected || FNewHeader) {
    // The scanner takes over at the last boundary: it drops a bad element
    // (or starts the new stream) and goes on with what follows.
    FDirect = false;
    FNewHeader = false;
    FHeaderFed = false;
    FBuf.erase(0, done);
    FPos = 0;
    FNameStart = 0;
    FUnitStart = std::string::npos;
    FDepth = 0;
    FState = sText;
    return CutBuffer();
  }
  FBuf.erase(0, done);
  FBufBase = FBoundary;
  // Measured after the completed elements are gone, so a large read of many small stanzas passes
  // and only the unfinished rest counts.
  if (FBuf.size() > MaxStanzaSize) throw EJabberError(u"stanza too large", 1);
  return false;
}
