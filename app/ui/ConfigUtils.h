// What the settings, password and upgrade dialogs share.
#pragma once

#include "platform/rtl/RtlTypes.h"
#include "platform/win/User.h"

// A box with the product caption over the window the user works in (the
// dialog that asks); the pressed button.
int ShowDialogBox(const WideString& Text, UINT Flags);
inline int ShowDialogWarning(const WideString& Text) { return ShowDialogBox(Text, MB_ICONWARNING); }
inline int ShowDialogInfo(const WideString& Text) { return ShowDialogBox(Text, MB_ICONINFORMATION); }
inline int ShowDialogError(const WideString& Text) { return ShowDialogBox(Text, MB_ICONERROR); }
