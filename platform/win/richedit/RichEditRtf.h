// Rich Text Format as text: what a rich edit takes from an RTF stream (the
// document's characters; tables, pictures, objects and field instructions
// are skipped) and the minimal RTF it writes.  Nothing read here opens a
// file or makes an object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/rtl/RtlTypes.h"

namespace fotre {

struct TRtfLimits {
  size_t MaxBytes = 64u << 20;  // longer input is refused
  int MaxDepth = 200;           // deeper groups are skipped whole
  size_t MaxChars = 0x7FFFFFFF; // text beyond this is dropped
};

// Whether Bytes start like an RTF document ("{\rtf", blanks before allowed).
bool LooksLikeRtf(std::string_view Bytes);

// The text of an RTF document with CR at every paragraph end; false when
// Bytes are no RTF or exceed the limits.
bool RtfToText(std::string_view Bytes, WideString& Text, const TRtfLimits& Limits = {});

// Text (CR ends paragraphs; U+FFFC objects are left out) as an RTF document
// in the face given; characters outside ASCII as \uN with a '?' fallback.
std::string TextToRtf(std::u16string_view Text, std::u16string_view Face);

}  // namespace fotre
