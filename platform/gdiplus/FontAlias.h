// Face names of the system mapped to installed families: one explicit table
// for GDI and GDI+, so that a face resolves the same way everywhere.  Names
// not in the table are looked up as they stand; nothing is substituted.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/RtlTypes.h"

// The family to look up for Face (UTF-16): the alias when the table has one,
// else Face itself.  Compared without regard to ASCII case.
UTF8String FotFontFamilyFor(const WideString& Face);

// Whether fontconfig lists a font of Family (a family name as pango takes
// it).  Answers are kept: the fonts of a process do not change while it runs.
bool FotFamilyInstalled(const UTF8String& Family);

// Every installed family by its first name (a font's own; the others are
// translations), sorted and each once.
std::vector<UTF8String> FotInstalledFamilies();
