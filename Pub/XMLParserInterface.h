// The binding of the outside XML parser library (XMLParser.so) and the
// parser that turns its callbacks into TXMLTag trees, one document at a time
// or incrementally for a stream whose root stays open (XMPP).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "Pub/XMLTag.h"
#include "platform/rtl/Classes.h"

// The table that the library's one export fills: one pointer per slot, C
// calling convention.  The slots the program calls:
enum : size_t {
  xpsErrorString = 1,           // const char* (int Code)
  xpsGetErrorCode = 9,          // int (Parser)
  xpsParse = 13,                // int (Parser, const char* Buf, int Len, int IsFinal)
  xpsParserCreate = 15,         // Parser (const char* Encoding or nullptr)
  xpsParserFree = 18,           // void (Parser)
  xpsSetCharacterDataHandler = 22,  // void (Parser, Handler)
  xpsSetElementHandler = 28,    // void (Parser, Start, End)
  xpsSetEncoding = 29,          // void (Parser, const char* Encoding)
  xpsSetUserData = 49,          // void (Parser, void* UserData)
  // Optional (our library has them): for readers of a whole stream.
  xpsStopParser = 56,           // void (Parser); inside a handler
  xpsGetCurrentByteIndex = 57,  // int64_t (Parser); inside a handler
  xpsGetCurrentByteCount = 58,  // int (Parser); inside a handler
  xpsSlotCount = 64,
};

struct TXMLParserInterfaceTable {
  void* Slots[xpsSlotCount];
};
static_assert(sizeof(TXMLParserInterfaceTable) == xpsSlotCount * sizeof(void*));

using TXMLParserHandle = void*;

// Binds "XMLParser.dll" (XMLParser.so beside the program) once, thread-safe;
// later calls return the same table.  The program calls it at start so that a
// missing library stops it there.
const TXMLParserInterfaceTable& XMLParserInterface();
// Loads FileName and fills Table through its export.  A missing library
// raises the platform's error naming it; a missing export or function raises
// as well.
void BindXMLParserLibrary(const WideString& FileName, TXMLParserInterfaceTable& Table);

// Error codes of our own, beside the library's.
enum : uint8_t {
  xpeTooDeep = 250,     // nesting deeper than the parser's limit
  xpeTooLarge = 251,    // one document or stanza larger than the limit
  xpeInternal = 252,    // the tree could not be built (out of memory)
};

// Limits of every new TXMLTagParser (settings; a parser can change its own).
struct TXMLParserLimits {
  int32_t MaxDepth = 1024;
  int64_t MaxDocumentSize = 64 * 1024 * 1024;
};
TXMLParserLimits XMLParserDefaultLimits();
void SetXMLParserDefaultLimits(const TXMLParserLimits& Limits);

class TXMLTagParser : public TObject {
public:
  explicit TXMLTagParser(const AnsiString& AEncoding = AnsiString());
  ~TXMLTagParser() override;

  // A new parser object for a new stream; the trees built so far are dropped.
  void CreateParser();
  void FreeParser();
  // Feeds one piece of UTF-8 text.  Raises EInvalidXML on malformed input or
  // when a limit is passed; the parser stays failed afterwards.
  void ParseUTF8(std::string_view Data, const WideString& AStreamTag);
  void ParseWide(const WideString& Text, const WideString& AStreamTag);
  // The oldest completed tree, or nullptr when there is none.
  std::unique_ptr<TXMLTag> PopTag();
  void Reset();

  const WideString& StreamTag() const { return FStreamTag; }
  // Text collected since the last element event.
  WideString PendingText() const;

  const TXMLParserLimits& Limits() const { return FLimits; }
  void SetLimits(const TXMLParserLimits& Value) { FLimits = Value; }

  // ---- for a reader that feeds a whole stream (each hook optional) ----
  // Offsets count the bytes fed to the current parser object.  While OnRoot
  // is set, each completed root goes to it at once (not to PopTag) with the
  // offset just past it; answering false stops the parse.  OnOuterEnd: an end
  // tag with no element open (the stream's own end); the parse stops there.
  // OnOuterText: text between roots, blank or not, with the offset past it;
  // answering false stops the parse.  An exception from a hook stops the
  // parse and leaves ParseUTF8.
  std::function<bool(std::unique_ptr<TXMLTag> Tag, int64_t End)> OnRoot;
  std::function<void()> OnOuterEnd;
  std::function<bool(bool Blank, int64_t End)> OnOuterText;
  // Whether the library can stop and report offsets.
  bool CanStream() const;
  // A hook stopped the parse; the parser takes no more input.
  bool Stopped() const { return FStopped; }
  int64_t BytesFed() const { return FBytesFed; }

private:
  static void StartElement(void* UserData, const char* Name, const char** Atts);
  static void EndElement(void* UserData, const char* Name);
  static void CharacterData(void* UserData, const char* S, int Len);

  void DoStartElement(const char* Name, const char** Atts);
  void DoEndElement();
  void AddFewAttributes(TXMLTag* T, const char** Atts, size_t Count);
  void FlushPendingText();
  void CompleteTag(TXMLTag* Tag);
  void Fail(uint8_t Code, const WideString& Msg);
  void ParseChunk(const char* Data, size_t Len);
  void Stop();
  int64_t EventEnd() const;
  template <class F>
  void RunHook(F&& Hook);

  TXMLNodeArena FArena;  // the nodes of its trees; blocks outlive the parser while trees hold them
  const TXMLParserInterfaceTable* FTable = nullptr;
  TXMLParserHandle FParser = nullptr;
  AnsiString FEncoding;
  TXMLTagList FCompleted{this, true};
  TXMLTag* FCurrent = nullptr;
  WideString FStreamTag;
  UTF8String FPendingUtf8;  // the run of text, decoded once when it ends
  TXMLParserLimits FLimits;
  int32_t FDepth = 0;        // depth of FCurrent below its root (root = 1)
  int64_t FOpenBytes = 0;    // bytes fed since the last root completed
  bool FIdleInChunk = false;  // a root completed (or the stream idled) in this chunk
  bool FFailed = false;
  bool FStopped = false;
  int64_t FBytesFed = 0;
  std::exception_ptr FHookError;
  uint8_t FFailCode = 0;
  WideString FFailMessage;
};

// One whole document as a tree (the caller owns it); nullptr for malformed
// input, a root that never closes, junk after the root or a passed limit.
std::unique_ptr<TXMLTag> ParseXMLString(std::string_view Data);
std::unique_ptr<TXMLTag> ParseXMLWide(const WideString& Text);
