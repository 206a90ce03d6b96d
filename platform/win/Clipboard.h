// The clipboard.  Each format is a number with one data handle (global
// memory, or a GDI object for the bitmap formats) and the window that put it
// there; the clipboard frees the data when it is emptied or replaced.  One
// thread at a time has it open, for one of its windows or for none.  Closing
// it after a change tells the display driver, which offers the content to
// other programs.
//
// Delayed rendering: SetClipboardData with no handle promises the format;
// the first read sends WM_RENDERFORMAT to the owner, which answers with
// SetClipboardData (without opening).  The owner gets WM_RENDERALLFORMATS
// before it is destroyed and at exit, and WM_DESTROYCLIPBOARD when the
// content is emptied or another program takes the clipboard.
//
// Synthesized formats: CF_TEXT and CF_OEMTEXT (GBK) and CF_UNICODETEXT come
// from each other, CF_DIB and CF_BITMAP from each other; they are listed
// after the formats that were set and made on the first read.
//
// While another program owns the clipboard (the driver says so), its
// formats are listed and read through the driver on demand.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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
// frees it.  A promised, synthesized or another program's format is made
// now (nullptr when that fails).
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
// Goes up with every change of the content (of this program or another).
DWORD GetClipboardSequenceNumber();


namespace fotwin {
class TMimeData;

// The window that put a format's data on the clipboard (nullptr: none, or
// the format is not there).
HWND ClipboardFormatOwner(UINT Format);
// The number of a registered name, 0 when it was never registered.
UINT FindClipboardFormat(const WideString& Name);

// ---- for the display drivers -------------------------------------------------------------
// Another program took the clipboard: its data (nullptr: the clipboard is
// empty and nobody owns it).  Our content is freed, its owner hears
// WM_DESTROYCLIPBOARD.
void ClipboardOwnedElsewhere(std::shared_ptr<TMimeData> Data);
// Whether the content is ours (not another program's).
bool ClipboardIsOurs();
// What another program may ask of our content, and the data of one type
// (promised formats are rendered).  Empty, false while another program owns
// the clipboard.
std::vector<std::string> ClipboardMimeTypes();
bool ClipboardExportMime(std::string_view Type, std::vector<uint8_t>& Out);
// The window system: Wnd is about to be destroyed (an owner with promised
// formats gets WM_RENDERALLFORMATS), and is gone (its promises go too).
void ClipboardWindowDestroying(HWND Wnd);
void ClipboardWindowDestroyed(HWND Wnd);
// At the end of the program: the owner renders what it promised, then the
// driver hands the content to whoever keeps it for other programs.  Runs
// once; the application's message loop calls it when it ends.
void ClipboardAtExit();
}  // namespace fotwin
