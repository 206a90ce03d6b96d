// The common dialogs of this system: choosing files to open or a name to
// save under, and choosing a font.  They are forms of the component classes
// over the file system and the shell's special folders (the user's XDG
// folders stand in the places list), and speak the system's language.
//
// The records keep the field order callers know; pointers and handles are
// 8 bytes here, so the 64-bit layouts are given beside them.
#pragma once

#include <cstdint>

#include "platform/win/Gdi.h"
#include "platform/win/User.h"

using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);
using LPCFHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// 152 bytes here (88 in the 32-bit layout).
struct OPENFILENAMEW {
  DWORD lStructSize = sizeof(OPENFILENAMEW);
  HWND hwndOwner = nullptr;
  HINSTANCE hInstance = nullptr;
  // Pairs of description and patterns ("*.jpg;*.png"), each ended by a
  // zero, the whole list by a second zero.
  const WideChar* lpstrFilter = nullptr;
  WideChar* lpstrCustomFilter = nullptr;
  DWORD nMaxCustFilter = 0;
  DWORD nFilterIndex = 0;  // 1-based; 0 takes the first
  // In: the proposed name; out: the path chosen, or with several files the
  // folder, a zero, each name and a zero, and a closing zero.
  WideChar* lpstrFile = nullptr;
  DWORD nMaxFile = 0;
  WideChar* lpstrFileTitle = nullptr;
  DWORD nMaxFileTitle = 0;
  const WideChar* lpstrInitialDir = nullptr;
  const WideChar* lpstrTitle = nullptr;
  DWORD Flags = 0;
  WORD nFileOffset = 0;
  WORD nFileExtension = 0;
  const WideChar* lpstrDefExt = nullptr;
  LPARAM lCustData = 0;
  LPOFNHOOKPROC lpfnHook = nullptr;
  const WideChar* lpTemplateName = nullptr;
  void* pvReserved = nullptr;
  DWORD dwReserved = 0;
  DWORD FlagsEx = 0;
};
static_assert(sizeof(OPENFILENAMEW) == 152);

inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_SHOWHELP = 0x00000010;
inline constexpr DWORD OFN_NOVALIDATE = 0x00000100;
inline constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
inline constexpr DWORD OFN_EXTENSIONDIFFERENT = 0x00000400;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_CREATEPROMPT = 0x00002000;
inline constexpr DWORD OFN_SHAREAWARE = 0x00004000;
inline constexpr DWORD OFN_NOREADONLYRETURN = 0x00008000;
inline constexpr DWORD OFN_NOTESTFILECREATE = 0x00010000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_NODEREFERENCELINKS = 0x00100000;
inline constexpr DWORD OFN_ENABLESIZING = 0x00800000;
inline constexpr DWORD OFN_DONTADDTORECENT = 0x02000000;
inline constexpr DWORD OFN_FORCESHOWHIDDEN = 0x10000000;

// 104 bytes here (60 in the 32-bit layout).
struct CHOOSEFONTW {
  DWORD lStructSize = sizeof(CHOOSEFONTW);
  HWND hwndOwner = nullptr;
  HDC hDC = nullptr;
  LOGFONTW* lpLogFont = nullptr;
  int32_t iPointSize = 0;  // tenths of a point, out
  DWORD Flags = 0;
  COLORREF rgbColors = 0;
  LPARAM lCustData = 0;
  LPCFHOOKPROC lpfnHook = nullptr;
  const WideChar* lpTemplateName = nullptr;
  HINSTANCE hInstance = nullptr;
  WideChar* lpszStyle = nullptr;
  WORD nFontType = 0;
  WORD Reserved = 0;
  int32_t nSizeMin = 0;
  int32_t nSizeMax = 0;
};
static_assert(sizeof(CHOOSEFONTW) == 104);

inline constexpr DWORD CF_SCREENFONTS = 0x00000001;
inline constexpr DWORD CF_PRINTERFONTS = 0x00000002;
inline constexpr DWORD CF_BOTH = 0x00000003;
inline constexpr DWORD CF_SHOWHELP = 0x00000004;
inline constexpr DWORD CF_INITTOLOGFONTSTRUCT = 0x00000040;
inline constexpr DWORD CF_USESTYLE = 0x00000080;
inline constexpr DWORD CF_EFFECTS = 0x00000100;
inline constexpr DWORD CF_LIMITSIZE = 0x00002000;
inline constexpr DWORD CF_FORCEFONTEXIST = 0x00010000;
inline constexpr WORD SCREEN_FONTTYPE = 0x2000;

// What the last dialog of this thread failed at (0: the user cancelled).
inline constexpr DWORD CDERR_STRUCTSIZE = 0x0001;
inline constexpr DWORD CDERR_INITIALIZATION = 0x0002;
inline constexpr DWORD FNERR_INVALIDFILENAME = 0x3002;
inline constexpr DWORD FNERR_BUFFERTOOSMALL = 0x3003;
DWORD CommDlgExtendedError();

// Modal over hwndOwner; TRUE when the user chose.  A buffer too small for
// the choice answers FALSE with FNERR_BUFFERTOOSMALL and the characters
// needed in the buffer's first two characters.
BOOL GetOpenFileNameW(OPENFILENAMEW* Ofn);
BOOL GetSaveFileNameW(OPENFILENAMEW* Ofn);
// The picture dialog: the open dialog with a preview of the selected
// picture (through the registered picture formats) beside the list.
BOOL GetOpenPictureFileNameW(OPENFILENAMEW* Ofn);
// The families fontconfig knows, sizes and styles; lpLogFont in and out.
BOOL ChooseFontW(CHOOSEFONTW* Cf);

namespace fotdlg {
// Whether Name matches one of the patterns of a "*.jpg;*.png" list, without
// regard to case ("*" and "*.*" match everything).
bool MatchesPatterns(const WideString& Name, const WideString& Patterns);
// The installed font families, sorted, each once.
std::vector<WideString> FontFamilies();
}  // namespace fotdlg
