// Change notifications of a folder over inotify: the handle is signalled
// when a change of the kinds asked happens in the folder (with WatchSubtree,
// in any folder below it, folders made later included), and stays
// signalled until FindNextChangeNotification; it waits like any kernel
// object, beside mutexes and events.
#pragma once

#include "platform/rtl/Kernel.h"

inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x001;
inline constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x002;
inline constexpr DWORD FILE_NOTIFY_CHANGE_ATTRIBUTES = 0x004;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SIZE = 0x008;
inline constexpr DWORD FILE_NOTIFY_CHANGE_LAST_WRITE = 0x010;
inline constexpr DWORD FILE_NOTIFY_CHANGE_SECURITY = 0x100;

// INVALID_HANDLE_VALUE with ERROR_PATH_NOT_FOUND or ERROR_FILE_NOT_FOUND for
// a folder that is not there, ERROR_INVALID_PARAMETER for flags of none of
// the kinds, ERROR_NO_SYSTEM_RESOURCES when the system has no watch left.
HANDLE FindFirstChangeNotificationW(const WideChar* Path, BOOL WatchSubtree, DWORD Filter);
BOOL FindNextChangeNotification(HANDLE Notification);
BOOL FindCloseChangeNotification(HANDLE Notification);
