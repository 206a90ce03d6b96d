// The user's private temporary folder and exclusive creation of files in it.
#pragma once

#include <cstdint>

#include "platform/rtl/RtlTypes.h"

// The per-user folder (mode 0700, owned by the user) under $TMPDIR or /tmp,
// with a trailing separator; empty when it cannot be made safe.
WideString PixTempFolder();
// Creates a new file named Prefix + a number + Suffix in the folder, never
// replacing an existing file.  Returns the open descriptor (read and write)
// and sets Path, or -1.
int PixCreateTempFile(const WideString& Prefix, const WideString& Suffix, WideString& Path);
