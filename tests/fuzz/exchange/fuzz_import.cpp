// Fuzz target: another program's offer as a whole.  The input up to the
// first zero byte is its list of types, one a line (what TARGETS or an XDND
// type list names); the rest is what it answers for any type.  Every format
// the list gives is made, and a made drop list or HTML block must read back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win/DataExchange.h"

namespace {

class TOffer : public fotwin::TMimeData {
public:
  std::vector<std::string> List;
  std::vector<uint8_t> Bytes;
  std::vector<std::string> Types() override { return List; }
  bool Fetch(const std::string&, std::vector<uint8_t>& Out) override {
    Out = Bytes;
    return true;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static const UINT html = RegisterClipboardFormatW(u"HTML Format");
  static const UINT pixs = RegisterClipboardFormatW(u"FTLDragDropPixs");
  TOffer offer;
  size_t zero = 0;
  while (zero < Size && Data[zero]) ++zero;
  std::string types(reinterpret_cast<const char*>(Data), zero);
  for (size_t at = 0; at <= types.size();) {
    size_t nl = types.find('\n', at);
    if (nl == std::string::npos) nl = types.size();
    offer.List.push_back(types.substr(at, nl - at));
    at = nl + 1;
  }
  if (zero < Size) offer.Bytes.assign(Data + zero + 1, Data + Size);
  std::vector<UINT> formats = fotwin::FormatsOfMime(offer.List);
  formats.insert(formats.end(), {UINT(CF_TEXT), UINT(CF_OEMTEXT), pixs});
  for (UINT f : formats) {
    std::vector<uint8_t> out;
    if (!fotwin::ImportMime(offer, f, out)) continue;
    if (f == CF_HDROP) {
      std::vector<WideString> files;
      if (!fotwin::ReadDropFiles(out.data(), out.size(), files) || files.empty()) abort();
    } else if (f == html) {
      std::string page;
      if (!fotwin::HtmlOfCfHtml(std::string_view(reinterpret_cast<const char*>(out.data()), out.size() - 1), page))
        abort();
    }
  }
  return 0;
}
