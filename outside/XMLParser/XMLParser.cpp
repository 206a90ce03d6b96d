// The streaming XML parser library.  Its one export fills a table of function
// pointers; the caller finds each function by its slot.  Every function uses
// the C calling convention.
//
// Built over expat's plain parser (no namespace processing), so prefixes stay
// part of element names and xmlns declarations arrive as ordinary attributes.
// External entities are never loaded: no external-entity handler is set and
// parameter entities are not parsed; expat's own amplification limits stay on.
#include <cstddef>
#include <cstdint>

#include <expat.h>

namespace {

// Slot indices of the table (one pointer each).
enum : size_t {
  kSlotErrorString = 1,
  kSlotGetErrorCode = 9,
  kSlotParse = 13,
  kSlotParserCreate = 15,
  kSlotParserFree = 18,
  kSlotSetCharacterDataHandler = 22,
  kSlotSetElementHandler = 28,
  kSlotSetEncoding = 29,
  kSlotSetUserData = 49,
  // Our own, beside the table's: for readers that feed a whole stream.
  kSlotStopParser = 56,
  kSlotGetCurrentByteIndex = 57,
  kSlotGetCurrentByteCount = 58,
  kSlotCount = 64,
};

struct TXMLParserTable {
  void* Slots[kSlotCount];
};
static_assert(sizeof(TXMLParserTable) == kSlotCount * sizeof(void*));
static_assert(sizeof(void*) == 8, "slots are pointer-sized on x86-64");

using TStartHandler = void (*)(void*, const char*, const char**);
using TEndHandler = void (*)(void*, const char*);
using TCharHandler = void (*)(void*, const char*, int);

extern "C" {

const char* XPErrorString(int Code) {
  const XML_LChar* s = XML_ErrorString(static_cast<XML_Error>(Code));
  return s ? s : "unknown error";
}

int XPGetErrorCode(void* Parser) {
  return Parser ? static_cast<int>(XML_GetErrorCode(static_cast<XML_Parser>(Parser))) : 0;
}

int XPParse(void* Parser, const char* Buffer, int Len, int IsFinal) {
  if (!Parser || Len < 0 || (Len > 0 && !Buffer)) return 0;
  return XML_Parse(static_cast<XML_Parser>(Parser), Buffer, Len, IsFinal) == XML_STATUS_OK ? 1 : 0;
}

void* XPParserCreate(const char* Encoding) {
  XML_Parser p = XML_ParserCreate(Encoding && *Encoding ? Encoding : nullptr);
  if (p) XML_SetParamEntityParsing(p, XML_PARAM_ENTITY_PARSING_NEVER);
  return p;
}

void XPParserFree(void* Parser) {
  if (Parser) XML_ParserFree(static_cast<XML_Parser>(Parser));
}

void XPSetCharacterDataHandler(void* Parser, void* Handler) {
  if (Parser)
    XML_SetCharacterDataHandler(static_cast<XML_Parser>(Parser),
                                reinterpret_cast<TCharHandler>(Handler));
}

void XPSetElementHandler(void* Parser, void* Start, void* End) {
  if (Parser)
    XML_SetElementHandler(static_cast<XML_Parser>(Parser), reinterpret_cast<TStartHandler>(Start),
                          reinterpret_cast<TEndHandler>(End));
}

// expat refuses a new encoding once parsing has begun; that refusal is the
// documented behaviour (the call does nothing).
void XPSetEncoding(void* Parser, const char* Encoding) {
  if (Parser) XML_SetEncoding(static_cast<XML_Parser>(Parser), Encoding);
}

void XPSetUserData(void* Parser, void* UserData) {
  if (Parser) XML_SetUserData(static_cast<XML_Parser>(Parser), UserData);
}

// Ends the parse from inside a handler; Parse then returns 0 and the parser
// takes no more input.
void XPStopParser(void* Parser) {
  if (Parser) XML_StopParser(static_cast<XML_Parser>(Parser), XML_FALSE);
}

// Inside a handler: where the event's text starts (bytes since the parser was
// created) and how long it is.
int64_t XPGetCurrentByteIndex(void* Parser) {
  return Parser ? static_cast<int64_t>(XML_GetCurrentByteIndex(static_cast<XML_Parser>(Parser))) : -1;
}

int XPGetCurrentByteCount(void* Parser) {
  return Parser ? XML_GetCurrentByteCount(static_cast<XML_Parser>(Parser)) : 0;
}

}  // extern "C"

template <class F>
void* Slot(F* Fn) {
  return reinterpret_cast<void*>(Fn);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int CreateXMLParserInterface(void* Table) {
  if (!Table) return 0;
  auto* t = static_cast<TXMLParserTable*>(Table);
  for (auto& s : t->Slots) s = nullptr;
  t->Slots[kSlotErrorString] = Slot(XPErrorString);
  t->Slots[kSlotGetErrorCode] = Slot(XPGetErrorCode);
  t->Slots[kSlotParse] = Slot(XPParse);
  t->Slots[kSlotParserCreate] = Slot(XPParserCreate);
  t->Slots[kSlotParserFree] = Slot(XPParserFree);
  t->Slots[kSlotSetCharacterDataHandler] = Slot(XPSetCharacterDataHandler);
  t->Slots[kSlotSetElementHandler] = Slot(XPSetElementHandler);
  t->Slots[kSlotSetEncoding] = Slot(XPSetEncoding);
  t->Slots[kSlotSetUserData] = Slot(XPSetUserData);
  t->Slots[kSlotStopParser] = Slot(XPStopParser);
  t->Slots[kSlotGetCurrentByteIndex] = Slot(XPGetCurrentByteIndex);
  t->Slots[kSlotGetCurrentByteCount] = Slot(XPGetCurrentByteCount);
  return 1;
}
