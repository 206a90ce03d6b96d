// Helpers over any OLE data object and the clipboard: global memory for
// mediums, clipboard text, files, bitmaps and file contents out of a data
// object, drop lists both ways, and OLE results as readable errors.
#pragma once

#include <memory>

#include "platform/com/Ole.h"
#include "platform/rtl/Classes.h"
#include "platform/vcl/Graphics.h"

// The FORMATETC the helpers ask with: the format, no target device, the
// content, index -1, global memory.
FORMATETC StandardFormatEtc(UINT Format);

// ---- global memory (failure raises EOutOfMemory) -----------------------------------
// A moveable, zeroed 4-byte block holding the value (drop effects).
HGLOBAL IntToHGlobal(int32_t Value);
// A shareable, moveable, zeroed block with the text and its zero byte.
HGLOBAL StrToHGlobal(const AnsiString& Text);
// A moveable, zeroed block with the UTF-16 text and its zero character.
HGLOBAL WideStrToHGlobal(const WideString& Text);

// ---- clipboard ------------------------------------------------------------------------
// Replaces the clipboard's content with the text as CF_TEXT; true when the
// data was accepted (else the block is freed).
bool SetClipboardText(HWND Window, const AnsiString& Text);

// ---- data objects -----------------------------------------------------------------------
bool DataObjectHasFormat(IDataObject* Object, UINT Format);
bool DataObjectGetData(IDataObject* Object, UINT Format, STGMEDIUM& Medium);
// Formats[0..HighIndex]: one of them is offered.  Through the object's
// enumerator when it has one, else by asking for each.
bool DataObjectHasAnyFormat(IDataObject* Object, const UINT* Formats, int HighIndex);
// Appends the names of the files the object carries: its drop list, else
// the names of "FileGroupDescriptorW", else of "FileGroupDescriptor".  A
// descriptor's name counts only as the absolute path of an existing file
// (a relative name is a virtual file whose bytes come as "FileContents").
// True when any were added.
bool DataObjectGetFiles(IDataObject* Object, TWideStringList* List);
// A new bitmap of CF_BITMAP (with CF_PALETTE when offered), else of CF_DIB;
// nullptr when there is neither or it does not load.
std::unique_ptr<TBitmap> DataObjectGetBitmap(IDataObject* Object);
// The same picture as a BMP file in a new stream at position 0, or nullptr.
std::unique_ptr<TMemoryStream> DataObjectGetBitmapStream(IDataObject* Object);
// The first "FileContents" (index 0, global memory) in a new stream at
// position 0, or nullptr.
std::unique_ptr<TMemoryStream> DataObjectGetFileContents(IDataObject* Object);

// ---- drop lists -----------------------------------------------------------------------------
// A fixed block: DROPFILES (names at 20, point 0, client area, wide), the
// names with their zeros, one more zero.
HGLOBAL FileListToHDrop(const TWideStringList* List);
// Appends every name of a dropped-files handle, whole, then finishes the
// drop; the count.
int HDropToWideList(HDROP Drop, TWideStringList* List);
int HDropToStrList(HDROP Drop, TStringList* List);

// ---- OLE results ------------------------------------------------------------------------------
WideString OleErrorText(HRESULT Code, const WideString& FileName);
[[noreturn]] void RaiseOleError(HRESULT Code, const WideString& FileName);
// A code that is not negative is answered; a negative one raises.
HRESULT CheckOleResult(HRESULT Code, const WideString& FileName = WideString());
