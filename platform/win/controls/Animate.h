// "SysAnimate32" (ANIMATE_CLASS, ICC_ANIMATE_CLASS): plays an AVI clip (see
// AviClip.h) from a file or from a module's "AVI" resources, frame by frame
// on window timers of the platform clock.  ACS_CENTER keeps the window's
// size and centres the frames, otherwise the window takes the clip's size;
// ACS_TRANSPARENT shows the parent's background (WM_CTLCOLORSTATIC) where
// the frames have the colour of the first frame's top-left pixel.  The
// parent hears ACN_START and ACN_STOP through WM_COMMAND.
#pragma once

#include "platform/win/controls/CommCtrl.h"

inline constexpr DWORD ACS_CENTER = 0x1, ACS_TRANSPARENT = 0x2, ACS_AUTOPLAY = 0x4, ACS_TIMER = 0x8;

// wParam: the module of a resource (nullptr: the program), lParam: the
// resource's name or number, or a file name; null lParam closes the clip.
inline constexpr UINT ACM_OPENW = WM_USER + 103;
inline constexpr UINT ACM_OPEN = ACM_OPENW;
// wParam: times to play (-1: until stopped); lParam: MAKELONG(first, last)
// frames, last 0xFFFF meaning the clip's end.  The same first and last
// frame only shows that frame.
inline constexpr UINT ACM_PLAY = WM_USER + 101;
inline constexpr UINT ACM_STOP = WM_USER + 102;
inline constexpr UINT ACM_ISPLAYING = WM_USER + 104;

inline constexpr WORD ACN_START = 1, ACN_STOP = 2;

// The resource type of clips.
inline const WideChar* const RT_AVI = u"AVI";
// The shell's common clips: the folder search is resource 150 of the
// shell's module.
inline constexpr WORD IDR_AVI_FINDFOLDER = 150;
