// Registration of a window for the system's session notices (lock, unlock,
// switching users), through the functions "WTSRegisterSessionNotification" and
// "WTSUnRegisterSessionNotification" of the system library Wtsapi32, looked up
// on first use.
//
// The library is looked for beside the program (platform/win's loader).  This
// system has no such service: both calls return false with the last error
// ERROR_MOD_NOT_FOUND, as they do on systems without terminal services.
#pragma once

#include "platform/rtl/RtlTypes.h"

// Flags 0: notices of this session only.
constexpr DWORD NOTIFY_FOR_THIS_SESSION = 0;
constexpr DWORD NOTIFY_FOR_ALL_SESSIONS = 1;

// True when the system call succeeded; false when the library or the function
// is missing or the call failed.
bool RegisterSessionNotification(HANDLE Window, DWORD Flags);
bool UnRegisterSessionNotification(HANDLE Window);
