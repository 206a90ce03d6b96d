// The command-line splitter and the path routines on arbitrary UTF-16 text:
// no crash, bounded parameters, and the pieces of a path stay pieces of it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Pub/WideFileFunc.h"
#include "platform/rtl/WinFiles.h"

namespace {

void Check(bool Ok) {
  if (!Ok) std::abort();
}

bool StartsWith(const WideString& S, const WideString& P) { return S.compare(0, P.size(), P) == 0; }
bool EndsWith(const WideString& S, const WideString& P) {
  return S.size() >= P.size() && S.compare(S.size() - P.size(), P.size(), P) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 1 << 16) return 0;
  WideString text(reinterpret_cast<const char16_t*>(Data), Size / 2);

  int count = WideParamCountOf(text);
  Check(count >= 0 && static_cast<size_t>(count) <= text.size());
  for (int i = 0; i <= count + 1 && i < 64; ++i) {
    WideString p = WideParamStrOf(text, i);
    Check(p.size() <= 4096);
    Check(p.find(u'"') == WideString::npos);
  }

  // Arguments split at NULs, without quotation marks: the built command line
  // gives them back.
  std::vector<WideString> args(1, u"prog");
  WideString cur;
  for (WideChar c : text) {
    if (c == 0) {
      if (!cur.empty()) args.push_back(cur);
      cur.clear();
    } else if (c != u'"') {
      cur += c;
    }
  }
  if (!cur.empty()) args.push_back(cur);
  bool fits = true;
  for (const auto& a : args) fits = fits && a.size() <= 4096;
  if (fits && args.size() < 64) {
    WideString line = BuildCommandLine(args);
    Check(WideParamCountOf(line) == static_cast<int>(args.size()) - 1);
    for (size_t i = 1; i < args.size(); ++i) Check(WideParamStrOf(line, static_cast<int>(i)) == args[i]);
  }

  Check(EndsWith(text, WideExtractFileName(text)));
  Check(StartsWith(text, WideExtractFileDir(text)));
  Check(EndsWith(text, WideExtractFileExt(text)));
  WideString changed = WideChangeFileExt(text, u".ini");
  Check(EndsWith(changed, u".ini"));
  Check(WideExtractFileExt(changed) == u".ini");
  return 0;
}
