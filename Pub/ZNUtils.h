// The program's general utilities: message boxes with the product caption,
// URL form encoding, MD5 digests of files and streams, opening pages in the
// browser, bringing windows to the front, icons of the program's resources,
// file-size texts, starting other programs, command-line switches and the
// token scrambling of account data passed to the service's pages.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/RtlTypes.h"
#include "platform/rtl/Streams.h"
#include "platform/win/User.h"

class TBitmap;
class TIcon;
class TCustomForm;

// The caption of every message box of the program.
inline constexpr const char16_t* MsgBoxCaption = u"Snapora2009";

// The system's message box with the product caption, owned by Owner; with
// Owner 0 and an application, the application's box (owned by the active
// window).  0 when nothing could be shown.
int ShowMsgBox(HWND Owner, const AnsiString& Text, UINT Flags);
// The system's message box owned by the active form, moved for the time of
// the box onto the monitor of the active window when that is another
// window; the form goes back and the former active window is active again
// afterwards.  Without an active form (or for a child of a multi-document
// form), the application's box; without an application, 0.
int ShowFormMsgBox(const AnsiString& Text, UINT Flags);

// Letters A-Z, a-z and digits stay; a blank becomes "+"; every other byte
// becomes "%" and two upper-case hexadecimal digits.
AnsiString URLEncode(const AnsiString& Text);
// The same with the bytes of AlsoPlain kept too, and a blank as "+" or as
// "%20".
AnsiString URLEncodeKeeping(const AnsiString& Text, const char* AlsoPlain, bool BlankAsPlus);
// "%" and two hexadecimal digits become that byte, "+" a blank, other bytes
// stay.  A broken escape (also one cut off at the end) raises EConvertError.
AnsiString URLDecode(const AnsiString& Text);

// MD5 of the file from its current position to its end; 32 upper-case
// hexadecimal digits.
AnsiString FileHandleMD5(HANDLE Handle);
// MD5 of the byte range From/Parts..To/Parts of a file of Size bytes (each end
// rounded half to even) when Parts > 0 and 0 < To - From < Parts, else of the
// whole file; the digest of no bytes when Size <= 0.
AnsiString FileHandleSliceMD5(HANDLE Handle, int64_t Size, int32_t From, int32_t To, int32_t Parts);
// The file opened for reading with writes denied; Size becomes its size.
// Empty text and Size untouched when it cannot be opened.
AnsiString FileMD5(const WideString& FileName, int64_t& Size);
AnsiString FileSliceMD5(const WideString& FileName, int64_t& Size, int32_t From, int32_t To, int32_t Parts);
// MD5 of the stream from its position to its end; Count = the bytes read.  The
// position is restored.
AnsiString StreamMD5(TStream* Stream, int64_t& Count);

// Opens URL (http and https only) in the browser; true when it was handed
// over.  ShowBars, CmdShow, Height and Width are the wishes of a browser
// window this desktop does not let us shape.
bool OpenURL(const AnsiString& URL, bool ShowBars, int CmdShow, int Height, int Width);
// "http://" SubSite "." the service's domain "/".  The domain is [Server]
// SiteDomain of the product ini file, "snapora.com" without it.
AnsiString ServiceSiteURL(const AnsiString& SubSite);
// Host: from the start (after a leading "http://" or "https://") up to the
// first slash; FileName: the text after the last slash.
void SplitURLHostFile(const AnsiString& URL, AnsiString& Host, AnsiString& FileName);
void SplitURLHostFileW(const WideString& URL, WideString& Host, WideString& FileName);

// The part before the first "@", or the whole text.
WideString ExtractAccountName(const WideString& Text);
// The part before the first "@" is a 32-bit whole number other than 0.
bool IsNumericAccount(const WideString& Text);
// The text is a 64-bit whole number other than 0.
bool IsAccountNumber(const AnsiString& Text);

// Sets Window to the foreground, attaching to the input of the thread that
// owns the foreground window when that is another thread.
bool ForceForegroundWindow(HWND Window);
// Caption and taskbar button flash 5 times, 200 ms apart.
void FlashWindowHandle(HWND Window);
// FlashWindowHandle of the form unless it is active and not minimised.
void FlashInactiveForm(TCustomForm* Form);
// (DelayWithMessages is in ZNClasses.)
// The caption animation between the form's bounds and Rect: towards Rect
// when ToRect, else from Rect to the form.
void AnimateFormRect(TCustomForm* Form, const RECT& Rect, bool ToRect);
// A positive value sets the working set of the process to Megabytes x
// 1000000 (the system keeps it as a wish); -1 gives unused memory back.
void SetWorkingSetMB(int32_t Megabytes);

// Starts Program with Params split by the system's command-line rules into
// its arguments (never through a shell).  WaitMs 0: whether it started.
// WaitMode 0 waits up to WaitMs for it to end, 1 for it to wait for input
// (programs without the window system are ready once started); the result
// is then whether that happened in time.  Other modes: true once started.
bool ExecuteProcess(const WideString& Program, const WideString& Params, uint32_t WaitMs, int32_t WaitMode);

// The value of a switch among the command-line parameters: a parameter that
// begins with one of Chars (any character when Chars is empty) followed by
// Switch gives the rest after it, trimmed; when that is empty, the next
// parameter that does not begin with a switch character.  Empty when not
// found.
AnsiString FindCmdLineSwitchValue(const AnsiString& Switch, const AnsiString& Chars, bool IgnoreCase);
// The same over a list of parameters (ParamStr(1) onwards).
AnsiString FindSwitchValueIn(const std::vector<AnsiString>& Params, const AnsiString& Switch, const AnsiString& Chars,
                             bool IgnoreCase);

// "0", "999Byte", "1.5KB", "1MB", "2.3GB": one decimal, trailing zeros
// dropped; each unit is 1024 times the one before but starts at 1000 of it.
AnsiString FormatFileSize(int64_t Bytes);
// "male" "男", "female" "女", anything else "未知" (ignoring case).
WideString GenderText(const AnsiString& Code);
WideString Parenthesize(const WideString& Text);
inline WideString IfThenWide(bool Flag, const WideString& A, const WideString& B) { return Flag ? A : B; }
inline AnsiString IfThenStr(bool Flag, const AnsiString& A, const AnsiString& B) { return Flag ? A : B; }
inline int32_t IfThenInt(bool Flag, int32_t A, int32_t B) { return Flag ? A : B; }
// To the debugger output (standard error here).
void DebugOut(const WideString& Text);

// The token form of account data in page addresses: Base64 of Text, each
// byte k exclusive-or byte k mod 4 of the key, Base64 again without the
// padding, "+" as "*".  The key is [Server] ScrambleKey of the product ini
// file (8 hexadecimal digits), "5A4E3C71" without it.
AnsiString ScrambleText(const AnsiString& Text);
// The key ScrambleText uses.
std::vector<uint8_t> ScrambleKey();

// LoadImage flags for an icon of Size pixels.
UINT IconLoadFlags(int Size);
// The program's icon resource Name (a number through MAKEINTRESOURCEW) at
// Width x Height; Flags 0 means IconLoadFlags(Width).  Destroy it.
HICON LoadIconImage(const WideChar* Name, int Width, int Height, UINT Flags);
// A new bitmap holding the icon's colour bitmap with its mask; nullptr when
// the icon has no pictures.
TBitmap* IconToBitmap(TIcon* Icon);
// Draws the icon stretched over the bitmap, then ands the icon's mask,
// stretched the same, into the bitmap's mask.
void PaintIconToBitmap(TBitmap* Bitmap, TIcon* Icon);
