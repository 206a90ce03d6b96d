// The "EDIT" window class: single-line and multi-line text fields with
// selection, one level of undo, the text clipboard, a context menu, scroll
// bars (multi-line) and word wrap by pixel width.
//
// Text is UTF-16; lines of a multi-line edit end in CR LF (a lone CR or LF
// breaks a line too).  Colours come from the parent's WM_CTLCOLOREDIT answer
// (WM_CTLCOLORSTATIC for a read-only or disabled edit) as given: its brush
// fills the background (the null brush fills nothing), its text colour,
// background colour and mode draw the text.  Painting takes WM_PAINT's wParam
// DC when one comes, and WM_PRINTCLIENT.
#pragma once

#include "platform/win/User.h"

// Styles.
inline constexpr DWORD ES_LEFT = 0x0000, ES_CENTER = 0x0001, ES_RIGHT = 0x0002, ES_MULTILINE = 0x0004,
                       ES_UPPERCASE = 0x0008, ES_LOWERCASE = 0x0010, ES_PASSWORD = 0x0020,
                       ES_AUTOVSCROLL = 0x0040, ES_AUTOHSCROLL = 0x0080, ES_NOHIDESEL = 0x0100,
                       ES_OEMCONVERT = 0x0400, ES_READONLY = 0x0800, ES_WANTRETURN = 0x1000, ES_NUMBER = 0x2000;

// Messages.
inline constexpr UINT EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_GETRECT = 0x00B2, EM_SETRECT = 0x00B3,
                      EM_SETRECTNP = 0x00B4, EM_SCROLL = 0x00B5, EM_LINESCROLL = 0x00B6, EM_SCROLLCARET = 0x00B7,
                      EM_GETMODIFY = 0x00B8, EM_SETMODIFY = 0x00B9, EM_GETLINECOUNT = 0x00BA,
                      EM_LINEINDEX = 0x00BB, EM_GETTHUMB = 0x00BE, EM_LINELENGTH = 0x00C1,
                      EM_REPLACESEL = 0x00C2, EM_GETLINE = 0x00C4, EM_LIMITTEXT = 0x00C5, EM_SETLIMITTEXT = 0x00C5,
                      EM_CANUNDO = 0x00C6, EM_UNDO = 0x00C7, EM_FMTLINES = 0x00C8, EM_LINEFROMCHAR = 0x00C9,
                      EM_SETTABSTOPS = 0x00CB, EM_SETPASSWORDCHAR = 0x00CC, EM_EMPTYUNDOBUFFER = 0x00CD,
                      EM_GETFIRSTVISIBLELINE = 0x00CE, EM_SETREADONLY = 0x00CF, EM_GETPASSWORDCHAR = 0x00D2,
                      EM_SETMARGINS = 0x00D3, EM_GETMARGINS = 0x00D4, EM_GETLIMITTEXT = 0x00D5,
                      EM_POSFROMCHAR = 0x00D6, EM_CHARFROMPOS = 0x00D7;
inline constexpr WPARAM EC_LEFTMARGIN = 0x0001, EC_RIGHTMARGIN = 0x0002, EC_USEFONTINFO = 0xFFFF;

// Notifications (WM_COMMAND's high word of wParam, to the parent).
// (EN_CHANGE, 0x0300, is in User.h: other controls send it too.)
inline constexpr WORD EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_UPDATE = 0x0400,
                      EN_ERRSPACE = 0x0500, EN_MAXTEXT = 0x0501, EN_HSCROLL = 0x0601, EN_VSCROLL = 0x0602;

// The text a new edit takes at most until EM_LIMITTEXT; EM_LIMITTEXT 0 sets
// the largest limit.
inline constexpr UINT EDIT_DEFAULT_LIMIT = 32767;
inline constexpr UINT EDIT_MAX_LIMIT = 0x7FFFFFFE;

// The ids of the context menu's items ("撤消(&U)", "剪切(&T)", "复制(&C)",
// "粘贴(&P)", "删除(&D)", "全选(&A)") are the messages they send.
inline constexpr UINT EDIT_MENU_SELECTALL = EM_SETSEL;
