// Image lists: pictures of one size with masks, drawn normally, through the
// mask or with their own alpha (32-bit pictures with any alpha), blended with
// a colour and with overlays; and the one drag image of the process, a
// layered window that follows the pointer.  Lists are safe to change on one
// thread while another draws from them.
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
  ILD_FOCUS = 2, ILD_SELECTED = 4, ILD_BLEND = 4, ILD_OVERLAYMASK = 0xF00, ILD_PRESERVEALPHA = 0x1000,
  ILD_SCALE = 0x2000, ILD_DPISCALE = 0x4000,
};
// Style bits that draw overlay Overlay (1..15) over the picture.
constexpr UINT INDEXTOOVERLAYMASK(UINT Overlay) { return Overlay << 8; }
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
// Style: ILD_ flags, an overlay (INDEXTOOVERLAYMASK), ILD_BLEND25 or
// ILD_BLEND50 to mix the picture 25 or 50 percent with Fg (CLR_DEFAULT: the
// highlight colour).
BOOL ImageList_Draw(HIMAGELIST List, int Index, HDC DC, int X, int Y, UINT Style);
// Picture Image becomes overlay Overlay (1..15); -1 takes it away.
BOOL ImageList_SetOverlayImage(HIMAGELIST List, int Image, int Overlay);
// A new list of one picture: picture I2 of L2 drawn over picture I1 of L1
// at (Dx, Dy) from its corner, on a canvas that holds both.
HIMAGELIST ImageList_Merge(HIMAGELIST L1, int I1, HIMAGELIST L2, int I2, int Dx, int Dy);

// ---- the drag image --------------------------------------------------------------
// BeginDrag copies picture Index; its hot spot sits on the point given to
// DragEnter and DragMove.  Those points are relative to the lock window's
// corner (the screen without one).  The image shows after DragEnter or
// DragShowNolock(TRUE) and hides with DragLeave or DragShowNolock(FALSE).
BOOL ImageList_BeginDrag(HIMAGELIST Track, int Index, int DxHotspot, int DyHotspot);
BOOL ImageList_DragEnter(HWND Lock, int X, int Y);
BOOL ImageList_DragMove(int X, int Y);
BOOL ImageList_DragLeave(HWND Lock);
BOOL ImageList_DragShowNolock(BOOL Show);
void ImageList_EndDrag();
// Puts picture Index of Drag (a cursor's picture, hot spot at DxHotspot,
// DyHotspot of it) over the drag image, the two hot spots on each other;
// the cursor's hot spot becomes the image's.
BOOL ImageList_SetDragCursorImage(HIMAGELIST Drag, int Index, int DxHotspot, int DyHotspot);
// The drag image's list (null while none), its position and hot spot.
HIMAGELIST ImageList_GetDragImage(POINT* Pt, POINT* Hotspot);

namespace fotwin {
// The layered window that shows the drag image (null while none).
HWND DragImageWindow();
}  // namespace fotwin
