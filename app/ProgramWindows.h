// The windows of this program as the data module reaches them: the login
// dialogs, the main window, the settings and the small windows.  A window
// that is not part of the build stays unset, and the data module says so
// where a user asks for it.
#pragma once

void InstallProgramWindows();
