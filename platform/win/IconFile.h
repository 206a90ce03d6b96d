// Icon (.ico) and cursor (.cur) files: the pictures the resource generator
// writes, read into icons of the window system.
#pragma once

#include <string_view>

#include "platform/win/Gdi.h"

namespace fotwin {

// The icon of the file's picture nearest in size to Width x Height (0 x 0:
// the first picture); a cursor file's icon keeps its hot spot and has fIcon
// FALSE.  nullptr when the bytes are not such a file or hold only pictures
// this reader does not take (PNG entries, compressed bitmaps).
HICON IconFromFile(std::string_view Bytes, int Width, int Height);

}  // namespace fotwin
