// The display driver behind the window system.  The window manager keeps the
// windows, their surfaces and the input state; a driver shows them and feeds
// input back.  headless: a virtual screen in memory for tests; x11 (later):
// one X window per top-level window, XShape for regions, ARGB visuals for
// alpha, XIM text, selections, XDND and the tray.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win/DataExchange.h"
#include "platform/win/NotifyIcon.h"
#include "platform/win/User.h"

namespace fotwin {

class TDisplayDriver {
public:
  virtual ~TDisplayDriver() = default;
  virtual const char* Name() const = 0;
  // The set, order, places, regions or layering of top-level windows changed.
  virtual void WindowsChanged() {}
  // Pixels of a top-level window's surface changed within R (window
  // coordinates); a driver may take every pixel outside R as it was.
  virtual void SurfaceChanged(HWND Root, const RECT& R) {}
  // The pointer is captured by a window of ours (or released: nullptr).
  virtual void CaptureChanged(HWND Wnd) {}
  // The program's active top-level window changed (nullptr: none of ours).
  virtual void ActiveWindowChanged(HWND Wnd) {}
  virtual void CursorChanged(HCURSOR Cursor) {}
  // All keys go to this process while on (the x11 driver grabs the keyboard).
  virtual bool GrabKeyboard(bool On) { return true; }
  // A window gained or lost its taskbar button.
  virtual void TaskbarButton(HWND Wnd, bool Shown) {}
  // The monitors (screen coordinates), primary first; empty: the screen
  // profile is the one monitor.
  struct TMonitor {
    RECT Monitor;
    RECT Work;
    bool Primary = false;
  };
  virtual std::vector<TMonitor> Monitors() { return {}; }
  // Reads the composed screen the user sees into Pixels (B, G, R, X; W x H
  // rows from screen point X, Y); false: compose it with ComposeScreen.
  virtual bool ReadScreen(uint32_t* Pixels, int X, int Y, int W, int H) { return false; }
  // Shows every pending surface change now.
  virtual void Flush() {}
  // The program changed the clipboard: other programs are offered it
  // (ClipboardMimeTypes and ClipboardExportMime of Clipboard.h answer them).
  virtual void ClipboardChanged() {}
  // The program ends: whatever keeps clipboards for other programs takes
  // ours (its promised formats are rendered already).
  virtual void ClipboardAtExit() {}
  // A drag of ours (DoDragDrop) runs: the driver follows the pointer
  // everywhere and speaks for Data to other programs' windows.
  virtual void DragBegin(const std::shared_ptr<TMimeData>& Data, DWORD Allowed) {}
  // The pointer is at Screen: true when a window of another program is
  // under it, with the effect (DROPEFFECT_*) it takes of Allowed.
  virtual bool DragOverOther(POINT Screen, DWORD KeyState, DWORD Allowed, DWORD& Effect) { return false; }
  // Drops on the window the last DragOverOther found: the effect it
  // performed (DROPEFFECT_NONE: it refused).
  virtual DWORD DragDropOther(POINT Screen) { return 0; }
  // The drag is over (dropped or cancelled); a window of another program
  // under the pointer is told it left.
  virtual void DragEnd() {}
  // MessageBeep.
  virtual void Beep(UINT Type) {}
  // The tray (NotifyIcon.h): whether a host shows icons now; an icon was
  // added or changed (FindTrayIcon has it) or removed; a balloon of an icon
  // is to be shown, or, with empty title and text, taken down.
  virtual bool TrayHostPresent() { return false; }
  virtual void TrayIconChanged(HWND Owner, UINT Id, bool Removed) {}
  virtual void TrayBalloon(HWND Owner, UINT Id, const TTrayBalloon& Balloon) {}
  // Where the host shows the icon (screen coordinates); false when it does
  // not tell.
  virtual bool TrayIconRect(HWND Owner, UINT Id, RECT& R) { return false; }
  // Takes a key combination for the whole display (MOD_* and a virtual
  // key); false with the system's error code in Error when another client
  // holds it or the key has no place on the keyboard.  The driver reports
  // presses through InputHotKey (Session.h).
  virtual bool GrabHotKey(UINT Modifiers, UINT VirtualKey, DWORD& Error) { return true; }
  virtual void UngrabHotKey(UINT Modifiers, UINT VirtualKey) {}
  // Whether the display keeps the user's idle time, and that time in
  // milliseconds.  By default it is the time since the last input the
  // window system saw (NoteUserInput, Session.h).
  virtual bool HasIdleSource();
  virtual bool IdleMilliseconds(DWORD& Ms);
  // Whether the screen saver shows now; false when the display cannot say.
  virtual bool ScreenSaverShown(bool& Shown) { return false; }
};

// Picks the driver for this process: headless when FOTARIN_DISPLAY is
// "headless", x11 (fotx11.so beside the program) when DISPLAY is set.
// False with Error set when neither is possible.
bool SelectDisplayDriver(std::string& Error);

// The driver in use; headless until one is set.
TDisplayDriver* Driver();
void SetDriver(std::unique_ptr<TDisplayDriver> D);

// Composes the visible top-level windows bottom to top into Pixels (B, G, R,
// X; Width x Height rows, top first) over the desktop colour: window regions
// clip, layered windows blend with their constant alpha, colour key or
// per-pixel alpha.
void ComposeScreen(uint32_t* Pixels, int Width, int Height);

// ---- input from the driver --------------------------------------------------------
// Screen coordinates.  Buttons: 0 left, 1 right, 2 middle.
void InputMouseMove(int X, int Y);
// The pointer is at a screen point while another program holds it (during
// that program's drag): GetCursorPos and GetMessagePos tell it, and no mouse
// message is sent.
void InputPointerAt(int X, int Y);
void InputMouseButton(int Button, bool Down);
void InputMouseWheel(int Delta);
// A key by virtual-key code; injected keys go through the low-level hook.
void InputKey(int VirtualKey, bool Down);
// Text typed through an input method: WM_CHAR per UTF-16 unit to the focus.
void InputText(const WideString& Text);
// Another program drops files at a screen point (as its drag would): the
// drop target registered there, else WM_DROPFILES to the window there (or
// its nearest ancestor) with WS_EX_ACCEPTFILES; false when none takes them.
bool InputDropFiles(POINT At, const std::vector<WideString>& Files);

}  // namespace fotwin
