// Binding of the outside JPEG 2000 coder FTJ2kCoder.dll (FTJ2kCoder.so beside
// the program), loaded by file name on first use and kept until the end.
#pragma once

#include <cstdint>

#include "platform/win/Library.h"

struct TJ2kFileInfo {
  int32_t Height;
  int32_t Width;
  int32_t BitsPerPixel;
};
static_assert(sizeof(TJ2kFileInfo) == 12, "three 32-bit values");

using TConvertPixMemToJpeg2KMem = uintptr_t (*)(const uint8_t* Bmp, int32_t Size, uint8_t Quality, int32_t* OutSize,
                                                uint8_t** Out);
using TConvertJpeg2KMemToPixMem = uintptr_t (*)(const uint8_t* Data, int32_t Size, int32_t Zero, int32_t* OutSize,
                                                uint8_t** Out);
using TDestroyHeapHandle = void (*)(uintptr_t Handle);
using TGetJp2kFileInfo = int32_t (*)(const uint8_t* Data, int32_t Size, TJ2kFileInfo* Info);

struct TJ2kCoder {
  HMODULE Module;
  TConvertPixMemToJpeg2KMem ConvertPixMemToJpeg2KMem;
  TConvertJpeg2KMemToPixMem ConvertJpeg2KMemToPixMem;
  TDestroyHeapHandle DestroyHeapHandle;
  TGetJp2kFileInfo GetJp2kFileInfo;
};

// The process-wide binding record (zero until the first load).
extern TJ2kCoder J2kCoder;

// Loads the library when it is not loaded yet and looks up the four
// functions (a missing one stays nil); a library that cannot be loaded raises
// the operating-system error naming the library.
void J2kCoderLoad();
// Each loads first; without its function: -1 (file information) or 0.
int32_t J2kCoderFileInfo(const void* Data, int32_t Size, TJ2kFileInfo* Info);
uintptr_t J2kCoderDecode(const void* Data, int32_t Size, int32_t* OutSize, uint8_t** Out);
uintptr_t J2kCoderEncode(const void* Bmp, int32_t Size, uint8_t Quality, int32_t* OutSize, uint8_t** Out);
int32_t J2kCoderFreeResult(uintptr_t Handle);
// At the end of the program.
void J2kCoderUnload();
