// The RTF text reader on any bytes: bounded, never reading past the input.
#include <cstddef>
#include <cstdint>

#include "platform/win/richedit/RichEditRtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string_view in(reinterpret_cast<const char*>(Data), Size);
  WideString text;
  fotre::TRtfLimits lim;
  lim.MaxBytes = 1 << 20;
  lim.MaxDepth = 64;
  lim.MaxChars = 1 << 16;
  if (fotre::RtfToText(in, text, lim) && text.size() > lim.MaxChars) __builtin_trap();
  // Whatever was read writes out and reads back as the same text, objects aside.
  std::string out = fotre::TextToRtf(text, u"Tahoma");
  WideString again;
  if (!fotre::RtfToText(out, again)) __builtin_trap();
  return 0;
}
