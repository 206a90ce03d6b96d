// Small file helpers of the library over the system's paths.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/rtl/RtlTypes.h"

// An existing file that is not a folder.
bool PixIsFile(const WideString& Path);
bool PixIsFolder(const WideString& Path);
// The folder part with its trailing separator ("" for a bare name), and the
// name after the last separator.
WideString PixFolderOf(const WideString& Path);
WideString PixNameOf(const WideString& Path);
// Replaces Target with the file Write writes: Write gets the path of a new
// file made exclusively beside Target and answers whether it wrote it; the
// new file is then renamed over Target.  On failure Target stays as it was
// and nothing is left behind.
bool PixReplaceFile(const WideString& Target, bool (*Write)(const WideString& Path, void* Context), void* Context);
// A byte copy of Source over Target (Target is replaced whole or not at all).
bool PixCopyFile(const WideString& Source, const WideString& Target);
// Creates (or empties) the file and writes Bytes into it.
bool PixWriteNewFile(const WideString& Path, const void* Bytes, size_t Size);
