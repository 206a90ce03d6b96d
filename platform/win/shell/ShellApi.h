// Opening a document through the desktop: only web addresses (http and
// https) are opened, each handed to xdg-open as one argument; nothing is
// run through a shell, and no other kind of link is opened.
#pragma once

#include "platform/win/Library.h"
#include "platform/win/User.h"

// What ShellExecute answers when it fails (a value of 32 or less).
inline constexpr int SE_ERR_FNF = 2, SE_ERR_ACCESSDENIED = 5, SE_ERR_NOASSOC = 31;

// Verb null or "open" and File an http or https address: the browser opens
// it, and the answer is above 32.  Any other verb or file, an empty one, one
// with spaces or control characters, or a missing xdg-open: 32 or less, with
// fotshell::LastError saying why.  Parameters and Directory are not used.
HINSTANCE ShellExecuteW(HWND Wnd, const WideChar* Verb, const WideChar* File, const WideChar* Parameters,
                        const WideChar* Directory, int ShowCmd);
// The same for text in the system code page.
HINSTANCE ShellExecuteA(HWND Wnd, const char* Verb, const char* File, const char* Parameters, const char* Directory,
                        int ShowCmd);

namespace fotshell {
// Whether Link is an address ShellExecuteW opens.
bool IsWebAddress(const WideString& Link);
}  // namespace fotshell
