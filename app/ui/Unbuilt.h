// Commands whose windows do not exist yet say so instead of doing nothing,
// and a few picture helpers the main window's parts share.
#pragma once

#include "platform/rtl/RtlTypes.h"

class TPicture;

// The text every command of a window that is not built yet shows.
inline constexpr const char16_t* NotBuiltText = u"此功能尚未完成，暂时不能使用。";
// Shows NotBuiltText in an information box owned by the active form.
void ShowNotBuilt();

// Puts the program's icon resource Id at Size x Size into Picture; false
// (the picture left alone) when the resource is missing.
bool LoadIconPicture(TPicture* Picture, int Id, int Size);
