// Cuts the bytes of an XMPP stream into its top-level elements and parses each
// into a tree.  The stream header (the opening tag of the root) comes out as
// an element of its own; declarations, comments and white space between
// elements are dropped.  A new stream header (after STARTTLS or SASL success
// the server opens a new stream inside the old one) starts a fresh parser.
//
// Once a stream is open, reads go to the parser whole and its events mark
// where each element ends, so the bytes are scanned once.  When the parser
// rejects something, the bytes since the last complete element are cut again
// by the scanner below, which drops the bad element and goes on; parsing
// whole reads resumes at the next element boundary.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Pub/XMLTag.h"
#include "platform/rtl/SysUtils.h"

class TXMLTagParser;

// Failures of the stream layer.  Code 0 "no error", 1 "XML stream error",
// 2 "disconneted", 3 "socket".
class EJabberError : public Exception {
public:
  explicit EJabberError(uint8_t ACode);
  EJabberError(const WideString& Msg, uint8_t ACode) : Exception(Msg), Code(ACode) {}
  uint8_t Code = 0;
};

// Default bound of one stanza (bytes); the stream itself is unbounded.
constexpr size_t JabberDefaultMaxStanzaSize = 1024 * 1024;

class TJabberStreamCutter {
public:
  explicit TJabberStreamCutter(const AnsiString& ARootName = "stream:stream");
  ~TJabberStreamCutter();
  TJabberStreamCutter(const TJabberStreamCutter&) = delete;
  TJabberStreamCutter& operator=(const TJabberStreamCutter&) = delete;

  // Called for every element in stream order; answering false stops the
  // cutter (the bytes after that element are dropped).
  std::function<bool(std::unique_ptr<TXMLTag>)> OnElement;

  // Feeds one read.  Elements before a root end tag in the same read are
  // delivered first; true once the root end tag was seen.  Raises EJabberError
  // for text outside every element ("no first tag"), a stray end tag, or a
  // stanza larger than MaxStanzaSize.  Elements the XML parser rejects are
  // dropped and the stream goes on.
  bool Feed(const char* Data, size_t Len);
  bool Feed(const std::string& Data) { return Feed(Data.data(), Data.size()); }

  bool StreamEnded() const { return FStreamEnded; }
  bool Stopped() const { return FStopped; }
  // Bytes received and not yet given to the parser.
  size_t PendingBytes() const { return FBuf.size(); }
  // Elements dropped because the parser rejected them.
  uint64_t DroppedElements() const { return FDropped; }
  size_t MaxStanzaSize = JabberDefaultMaxStanzaSize;

private:
  enum TState : uint8_t { sText, sLt, sStartName, sInTag, sQuote, sEndTag, sPI, sBang, sComment, sCData, sDecl };
  // Returns false when the scan needs more bytes or must stop.
  bool Step();
  bool FindFrom(const char* Term, size_t TermLen, size_t& At);
  void EndOfMarkup();
  void Emit(size_t From, size_t To, bool Header);
  void ParseUnit(const char* Data, size_t Len, bool Header);
  void EnsureHeader();
  bool FeedDirect(const char* Data, size_t Len);
  bool CutBuffer();
  void ResumeDirect();

  AnsiString FRootName;
  WideString FWideRootName;
  std::unique_ptr<TXMLTagParser> FParser;
  std::string FBuf;
  size_t FPos = 0;        // next byte to scan
  size_t FUnitStart = std::string::npos;  // "<" of the top-level unit being read
  size_t FNameStart = 0;
  AnsiString FName;
  int64_t FDepth = 0;
  TState FState = sText;
  char FQuote = 0;
  bool FSlash = false;    // the last markup byte of a start tag was "/"
  bool FHeaderFed = false;
  bool FStreamEnded = false;
  bool FStopped = false;
  uint64_t FDropped = 0;
  // Whole reads go to the parser (see above).
  bool FDirect = false;
  bool FCanDirect = false;
  bool FTextError = false;   // text outside every element, seen by the parser
  bool FNewHeader = false;   // a stream header inside the stream: cut it again
  bool FSynthetic = false;   // the made-up header is being parsed: not delivered
  int64_t FBufBase = 0;      // parser offset of FBuf[0] while direct
  int64_t FBoundary = 0;     // parser offset just past the last complete element
};
