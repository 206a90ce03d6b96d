// The headless display: a virtual screen of the screen profile's size, with
// pixel reads and PNG screenshots.  Input is injected through the functions
// of drivers/Driver.h.
#pragma once

#include <string>

#include "platform/win/drivers/Driver.h"

namespace fotwin {

class THeadlessDriver : public TDisplayDriver {
public:
  const char* Name() const override { return "headless"; }
  void CaptureChanged(HWND Wnd) override { Captured = Wnd; }
  void CursorChanged(HCURSOR Cursor) override { Cursor_ = Cursor; }
  bool GrabKeyboard(bool On) override {
    Grabbed = On;
    return true;
  }
  void TaskbarButton(HWND Wnd, bool Shown) override;
  void ClipboardChanged() override { ++ClipboardChanges; }
  void Beep(UINT Type) override { Beeps.push_back(Type); }

  // The composed screen now.
  COLORREF ScreenPixel(int X, int Y);
  // The pixels of R (screen coordinates, rows top first), from one composition.
  std::vector<COLORREF> ScreenPixels(const RECT& R);
  // Writes the composed screen (or a part, screen coordinates) as PNG.
  bool SaveScreenshot(const std::string& Path, const RECT* Part = nullptr);

  HWND Captured = nullptr;
  HCURSOR Cursor_ = nullptr;
  bool Grabbed = false;
  std::vector<HWND> TaskbarButtons;
  int ClipboardChanges = 0;
  std::vector<UINT> Beeps;
};

// The headless driver in use (made and set when none is).
THeadlessDriver* Headless();

}  // namespace fotwin
