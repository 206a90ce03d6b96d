// The headless display: a virtual screen of the screen profile's size, with
// pixel reads and PNG screenshots.  Input is injected through the functions
// of drivers/Driver.h.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
  void ClipboardAtExit() override;
  void Beep(UINT Type) override { Beeps.push_back(Type); }
  void DragBegin(const std::shared_ptr<TMimeData>& Data, DWORD Allowed) override;
  bool DragOverOther(POINT Screen, DWORD KeyState, DWORD Allowed, DWORD& Effect) override;
  DWORD DragDropOther(POINT Screen) override;
  void DragEnd() override;
  bool GrabHotKey(UINT Modifiers, UINT VirtualKey, DWORD& Error) override;
  void UngrabHotKey(UINT Modifiers, UINT VirtualKey) override;
  bool HasIdleSource() override { return IdleSource; }

  // ---- another program, as tests play it ------------------------------------------------
  // Key combinations (MOD_* and virtual key) another program holds.
  std::vector<std::pair<UINT, UINT>> HotKeysOfOthers;
  // The combinations this process holds.
  std::vector<std::pair<UINT, UINT>> GrabbedHotKeys;
  // False: a display without idle information.
  bool IdleSource = true;

  using TItems = std::vector<std::pair<std::string, std::string>>;  // MIME type, bytes
  // It copies Items: the clipboard becomes its content.
  void OtherProgramCopies(const TItems& Items);
  // What it gets pasting Type from us (false: not offered).
  bool OtherProgramPastes(const std::string& Type, std::string& Bytes);
  // A window of it above ours at Rect that takes drops of the first of
  // Accepts that a drag offers, with Effect (of those allowed).
  void OtherProgramWindow(const RECT& Rect, std::vector<std::string> Accepts, DWORD Effect);
  // It drags Items along Path (screen points) over our windows and drops at
  // the last point, or leaves there without dropping; the effect we took.
  DWORD OtherProgramDrags(const TItems& Items, const std::vector<POINT>& Path, DWORD Allowed, bool Drop = true);
  bool TrayHostPresent() override { return TrayHost; }
  void TrayIconChanged(HWND Owner, UINT Id, bool Removed) override;
  void TrayBalloon(HWND Owner, UINT Id, const TTrayBalloon& Balloon) override;
  bool TrayIconRect(HWND Owner, UINT Id, RECT& R) override;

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

  // The tray as a host would show it; tests act as the host with the host
  // calls of NotifyIcon.h and SetTrayHost.
  struct TTrayShown {
    HWND Owner = nullptr;
    UINT Id = 0;
    std::vector<uint32_t> Pixels;  // 22 x 22 ARGB, empty without icon
    WideString Tip;
  };
  std::vector<TTrayShown> Tray;  // the icons shown now
  int TrayUpdates = 0;           // adds, changes and removals seen
  struct TBalloonShown {
    HWND Owner = nullptr;
    UINT Id = 0;
    TTrayBalloon Balloon;  // empty title and text: a take-down
  };
  std::vector<TBalloonShown> Balloons;  // every balloon request, oldest first
  bool BalloonOpen = false;             // one is showing
  // The host goes (false) or comes (true): TrayHostChanged follows.
  void SetTrayHost(bool Present);
  // Where the host shows icons; empty: it does not tell.
  RECT TrayRect{};
  bool TrayHost = true;
  // What the other program's window received of our drags.
  struct TDropped {
    std::string Type, Bytes;
    DWORD Effect = 0;
  };
  std::vector<TDropped> Dropped;
  // Effects the other program's window answered while our drag crossed it.
  std::vector<DWORD> OtherWindowEffects;
  // What a clipboard keeper took of our clipboard at exit, by type.
  std::map<std::string, std::string> KeptAtExit;
  // How often our side fetched the other program's data.
  int OtherProgramFetches = 0;

private:
  struct TOtherWindow {
    RECT Rect{};
    std::vector<std::string> Accepts;
    DWORD Effect = 0;
  };
  std::vector<TOtherWindow> FOtherWindows;
  std::shared_ptr<TMimeData> FDragData;
  DWORD FDragAllowed = 0;
  const TOtherWindow* FDragOver = nullptr;
  std::string FDragType;
};

// The headless driver in use (made and set when none is).
THeadlessDriver* Headless();

}  // namespace fotwin
