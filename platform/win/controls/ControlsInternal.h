// What the standard window classes share beside the control kit: the text
// clipboard, the warning sound, word classes, a DC for measuring text and
// the bond between a combo box and its dropped list.
#pragma once

#include <vector>

#include "platform/win/controls/ControlKit.h"

namespace fotctl {

inline DWORD StyleOf(HWND Wnd) { return static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_STYLE)); }
inline DWORD ExStyleOf(HWND Wnd) { return static_cast<DWORD>(GetWindowLongPtrW(Wnd, GWL_EXSTYLE)); }

// A short warning sound for refused input.
void Beep();

// Text on the clipboard (CF_UNICODETEXT).
bool ClipboardHasText();
bool ClipboardText(HWND Owner, WideString& Text);
bool SetClipboardText(HWND Owner, const WideString& Text);

// WM_GETTEXT's answer: as much of Text as a buffer of Room units holds
// with its terminating null; the units copied.
LRESULT GiveWindowText(const WideString& Text, WPARAM Room, LPARAM Buffer);

// Lines the wheel scrolls for one notch.
int WheelScrollLines();

// Character classes for word moves and double clicks: runs of one class
// make a word (blanks, CJK ideographs, punctuation, the rest).
enum TCharClass { ccBlank, ccIdeograph, ccPunct, ccWord };
TCharClass ClassOf(WideChar C);

// The combo box behind a "ComboLBox" list (its creation parameter): while
// the list is dropped it holds the mouse and tells the combo what happened.
class TDropOwner {
public:
  virtual ~TDropOwner() = default;
  // The button went up over item Index of the list (-1: over no item).
  virtual void DropRelease(int Index) = 0;
  // A button went down outside the list, at Screen.
  virtual void DropPressOutside(POINT Screen) = 0;
  // Something else took the mouse.
  virtual void DropLostCapture() = 0;
};

// A memory DC for measuring text in a font.
class TMeasurer {
public:
  TMeasurer();
  ~TMeasurer();
  TMeasurer(const TMeasurer&) = delete;
  TMeasurer& operator=(const TMeasurer&) = delete;
  void SetFont(HFONT Font);
  // The x position after each unit of Text (drawn from x = 0).
  std::vector<int> Advances(const WideChar* Text, int Length);
  int Width(const WideChar* Text, int Length);
  TEXTMETRICW Metrics();

private:
  HDC FDC = nullptr;
};

}  // namespace fotctl
