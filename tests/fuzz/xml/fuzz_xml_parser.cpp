// Fuzzes the parser binding: one-shot parsing with a re-parse of what the
// serializer writes, and incremental parsing of the same bytes in pieces,
// which must give the same trees as parsing them at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Pub/XMLParserInterface.h"
#include "Pub/XPLite.h"
#include "platform/rtl/StrUtils.h"

namespace {

struct TRun {
  std::vector<WideString> Trees;
  bool Failed = false;
};

TRun Feed(std::string_view In, size_t Step) {
  TRun r;
  TXMLTagParser p;
  TXMLParserLimits lim;
  lim.MaxDepth = 64;
  p.SetLimits(lim);
  try {
    for (size_t off = 0; off < In.size(); off += Step) {
      p.ParseUTF8(In.substr(off, Step), u"stream:stream");
      while (auto t = p.PopTag()) r.Trees.push_back(t->GetXML());
    }
  } catch (const EInvalidXML&) {
    r.Failed = true;
  }
  while (auto t = p.PopTag()) r.Trees.push_back(t->GetXML());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0 || Size > 64 * 1024) return 0;
  std::string_view in(reinterpret_cast<const char*>(Data) + 1, Size - 1);

  if (auto t = ParseXMLString(in)) {
    // Whatever the tree holds, its text must read back.
    WideString compact = t->GetXML();
    if (!ParseXMLWide(compact)) __builtin_trap();
    if (!ParseXMLWide(t->BuildXML(0, true))) __builtin_trap();
    auto copy = TXMLTag::CreateCopy(t.get());
    if (!ParseXMLWide(copy->GetXML())) __builtin_trap();
    t->QueryTagsDeep(u"a", false);
    t->QueryXPTags(u"//a[@b]/*");
  }

  TRun whole = Feed(in, in.size() + 1);
  TRun pieces = Feed(in, 1 + Data[0] % 13);
  // The library may notice an error at another point when the input comes in
  // pieces (it waits for more bytes); the trees before it must agree.
  if (!whole.Failed && !pieces.Failed) {
    if (whole.Trees != pieces.Trees) __builtin_trap();
  } else {
    const auto& a = whole.Trees.size() < pieces.Trees.size() ? whole.Trees : pieces.Trees;
    const auto& b = whole.Trees.size() < pieces.Trees.size() ? pieces.Trees : whole.Trees;
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] != b[i]) __builtin_trap();
  }
  return 0;
}
