// Image lists: pictures of one size with masks, drawn normally, through the
// mask or with their own alpha (32-bit pictures with any alpha).
#pragma once

#include "platform/win/Gdi.h"

struct HIMAGELIST__;
using HIMAGELIST = HIMAGELIST__*;

enum : UINT {
  ILC_MASK = 0x1, ILC_COLOR = 0x0, ILC_COLORDDB = 0xFE, ILC_COLOR4 = 0x4, ILC_COLOR8 = 0x8, ILC_COLOR16 = 0x10,
  ILC_COLOR24 = 0x18, ILC_COLOR32 = 0x20,
};
enum : UINT {
  ILD_NORMAL = 0, ILD_TRANSPARENT = 1, ILD_MASK = 0x10, ILD_IMAGE = 0x20, ILD_BLEND25 = 2, ILD_BLEND50 = 4,
  ILD_FOCUS = 2, ILD_SELECTED = 4,
};
constexpr COLORREF CLR_NONE = 0xFFFFFFFF;
constexpr COLORREF CLR_DEFAULT = 0xFF000000;

// Cx, Cy > 0 and at most 4096; a list holds at most 65536 pictures.
HIMAGELIST ImageList_Create(int Cx, int Cy, UINT Flags, int Initial, int Grow);
BOOL ImageList_Destroy(HIMAGELIST List);
int ImageList_GetImageCount(HIMAGELIST List);
BOOL ImageList_SetImageCount(HIMAGELIST List, UINT Count);
BOOL ImageList_GetIconSize(HIMAGELIST List, int* Cx, int* Cy);
// Drops every picture.
BOOL ImageList_SetIconSize(HIMAGELIST List, int Cx, int Cy);
COLORREF ImageList_SetBkColor(HIMAGELIST List, COLORREF Color);
COLORREF ImageList_GetBkColor(HIMAGELIST List);
// Image: a strip of pictures side by side; Mask: monochrome, 1 transparent.
// The index of the first picture added, -1 on failure.
int ImageList_Add(HIMAGELIST List, HBITMAP Image, HBITMAP Mask);
// The mask is made from MaskColor, whose pixels turn black in the picture.
int ImageList_AddMasked(HIMAGELIST List, HBITMAP Image, COLORREF MaskColor);
// Index -1 adds.
int ImageList_ReplaceIcon(HIMAGELIST List, int Index, HICON Icon);
inline int ImageList_AddIcon(HIMAGELIST List, HICON Icon) { return ImageList_ReplaceIcon(List, -1, Icon); }
BOOL ImageList_Replace(HIMAGELIST List, int Index, HBITMAP Image, HBITMAP Mask);
// Index -1 removes every picture.
BOOL ImageList_Remove(HIMAGELIST List, int Index);
HICON ImageList_GetIcon(HIMAGELIST List, int Index, UINT Flags);
// Bk: CLR_NONE draws transparently, CLR_DEFAULT with the list's colour, any
// other colour fills under the mask.  Dx, Dy 0: the picture's size.
BOOL ImageList_DrawEx(HIMAGELIST List, int Index, HDC DC, int X, int Y, int Dx, int Dy, COLORREF Bk, COLORREF Fg,
                      UINT Style);
BOOL ImageList_Draw(HIMAGELIST List, int Index, HDC DC, int X, int Y, UINT Style);
