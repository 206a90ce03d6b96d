// The clipboard of this process.  Each format is a number with one data
// handle (global memory, or a GDI object for the bitmap formats) and the
// window that put it there; the clipboard frees the data when it is emptied
// or replaced.  One thread at a time has it open, for one of its windows or
// for none.  Closing it after a change tells the display driver.
#pragma once

#include "platform/win/GlobalMemory.h"
#include "platform/win/Messages.h"

inline constexpr UINT CF_TEXT = 1;
inline constexpr UINT CF_BITMAP = 2;
inline constexpr UINT CF_METAFILEPICT = 3;
inline constexpr UINT CF_SYLK = 4;
inline constexpr UINT CF_DIF = 5;
inline constexpr UINT CF_TIFF = 6;
inline constexpr UINT CF_OEMTEXT = 7;
inline constexpr UINT CF_DIB = 8;
inline constexpr UINT CF_PALETTE = 9;
inline constexpr UINT CF_PENDATA = 10;
inline constexpr UINT CF_RIFF = 11;
inline constexpr UINT CF_WAVE = 12;
inline constexpr UINT CF_UNICODETEXT = 13;
inline constexpr UINT CF_ENHMETAFILE = 14;
inline constexpr UINT CF_HDROP = 15;
inline constexpr UINT CF_LOCALE = 16;
inline constexpr UINT CF_DIBV5 = 17;
inline constexpr UINT CF_OWNERDISPLAY = 0x0080;
inline constexpr UINT CF_DSPTEXT = 0x0081;
inline constexpr UINT CF_DSPBITMAP = 0x0082;
inline constexpr UINT CF_DSPMETAFILEPICT = 0x0083;
inline constexpr UINT CF_DSPENHMETAFILE = 0x008E;
inline constexpr UINT CF_PRIVATEFIRST = 0x0200;
inline constexpr UINT CF_PRIVATELAST = 0x02FF;
inline constexpr UINT CF_GDIOBJFIRST = 0x0300;
inline constexpr UINT CF_GDIOBJLAST = 0x03FF;

inline constexpr DWORD ERROR_CLIPBOARD_NOT_OPEN = 1418;

// FALSE (ERROR_ACCESS_DENIED) while another thread has it open; opening it
// again on the same thread is allowed (and not counted).
BOOL OpenClipboard(HWND NewOwner);
BOOL CloseClipboard();
// Frees every format's data; the opening window becomes the owner.
BOOL EmptyClipboard();
// Takes Data over (the previous data of the format is freed) and answers it;
// nullptr when the calling thread has not opened the clipboard.
HANDLE SetClipboardData(UINT Format, HANDLE Data);
// The clipboard keeps the data: the caller locks it for reading and never
// frees it.
HANDLE GetClipboardData(UINT Format);
BOOL IsClipboardFormatAvailable(UINT Format);
int CountClipboardFormats();
// The format after Format (0: the first), in the order they were set; 0 at
// the end (last error 0) or when the clipboard is not open.
UINT EnumClipboardFormats(UINT Format);
HWND GetClipboardOwner();
// A format by name (0xC000 and above; names compare without regard to
// case): the same number every time while the process runs.  0 for an empty
// name.
UINT RegisterClipboardFormatW(const WideChar* Name);
inline UINT RegisterClipboardFormat(const WideChar* Name) { return RegisterClipboardFormatW(Name); }
// The name of a registered format; 0 for the numbered formats.
int GetClipboardFormatNameW(UINT Format, WideChar* Buffer, int Max);
HWND GetOpenClipboardWindow();

namespace fotwin {
// The window that put a format's data on the clipboard (nullptr: none, or
// the format is not there).
HWND ClipboardFormatOwner(UINT Format);
}  // namespace fotwin
