// Text clean-up shared by the whole program: control characters, XML
// escaping, objects attached to string lists, names and repetition.
#pragma once

#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"
#include "platform/rtl/RtlTypes.h"

// The text without the code units 0-8, 11, 12 and 14-31 (TAB, LF, CR stay).
WideString StripControlCharsWide(std::u16string_view Text);
AnsiString StripControlChars(std::string_view Text);

// Escapes "&", "<", ">" always; the apostrophe and the quotation mark only when
// asked; CR as "&#13;" only when asked.  Control characters other than TAB, LF
// and CR are dropped.
WideString XmlEscape(std::u16string_view Text, bool EscapeApos, bool EscapeQuot, bool CRAsReference);
// For attribute values: every flag set.
WideString XmlEscapeAll(std::u16string_view Text);

// From the last entry to the first, frees each attached object and clears the
// entry's object; the strings stay.
void FreeListObjects(TStringList* List);
void FreeWideListObjects(TWideStringList* List);

// Equal ignoring case, each text taken up to its first NUL.
bool WideSameName(std::u16string_view A, std::u16string_view B);
// The text Count times (empty for Count <= 0).
WideString WideRepeat(std::u16string_view Text, int Count);
