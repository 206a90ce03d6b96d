// Fuzz target: "HTML Format" blocks of any content; a header that is read
// gives HTML from inside the block, and any HTML survives the header going
// on and off again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/win/DataExchange.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view block(reinterpret_cast<const char*>(Data), Size);
  std::string html;
  if (fotwin::HtmlOfCfHtml(block, html) && html.size() > Size) abort();
  std::string doc(block.substr(0, block.find('\0')));
  std::string again;
  if (!fotwin::HtmlOfCfHtml(fotwin::CfHtmlOf(doc), again) || again != doc) abort();
  return 0;
}
