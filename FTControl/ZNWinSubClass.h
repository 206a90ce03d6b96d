// Window subclassing and the skinned window scroll bars.  A painter keeps the
// standard scroll bars of a window but paints them from the skin items
// "ScrollBar" and "SizeGrid" and handles the mouse on them.
#pragma once

#include <functional>
#include <memory>

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/Components.h"
#include "platform/vcl/Controls.h"
#include "platform/win/User.h"

// The record a window carries as its "ZN_HOOK_WNDPROP" property; the scroll
// and dispatch interceptors find the painter of a window through it.
class TSkinScrollBar;
struct TZNHookWndProp {
  TSkinScrollBar* Owner = nullptr;
  void* Reserved1 = nullptr;
  std::function<void()> RepaintCallback;
  int32_t SkinActive = 0;
  int32_t HookScrollCalls = 0;
  int32_t HookTimerDispatch = 0;
  int32_t HideBarsInTimers = 0;
  int32_t Tracking = 0;
  int32_t Suspended = 0;
  int32_t Reserved2 = 0;
  int32_t Reserved3 = 0;
  int32_t TrackPos = 0;
};

// The atom of the window property (the system's own name).
ATOM HookWndPropAtom();
TZNHookWndProp* FindHookWndProp(HWND Wnd);

// Window-relative rectangles of the scroll bars and the corner between them.
bool GetScrollBarRects(HWND Wnd, RECT& Horz, RECT& Vert, RECT& Corner);
void ExcludeScrollBarsFromDC(HWND Wnd, HDC DC);
void ExcludeScrollBarsFromRgn(HWND Wnd, HRGN Rgn, bool InScreenCoordinates);
// Gives Wnd a region without its bars; answers the previous region (or null).
HRGN SetRegionWithoutScrollBars(HWND Wnd);

// Once per process: the scroll calls and the dispatch of timer messages with
// a procedure go through replacements that keep the system's own bar
// painting off skinned windows.
void InstallScrollHooks();

class TSkinControl : public TComponent {
public:
  TSkinControl(TComponent* AOwner, TZNSkinEngine* AEngine);
  ~TSkinControl() override;

  virtual bool BeforeMessage(TMessage& Message);
  virtual void AfterMessage(TMessage& Message);
  virtual void WindowDestroyed();
  virtual void PaintBackground(HDC DC, const RECT& Rect);
  virtual void HookOwner();
  virtual void HookWindow(HWND Wnd);
  virtual void Redraw(HDC DC, HRGN Rgn);
  virtual void Paint(HDC DC, const RECT& Rect);

  void WindowProc(TMessage& Message);
  void DefaultHandler(TMessage& Message);
  void Invalidate() { Redraw(nullptr, nullptr); }
  void UnhookWindow();

  TZNSkinEngine* Engine;
  TWndMethod SavedWindowProc;
  TWinControl* Control = nullptr;
  RECT WindowRect{};
  HWND Handle = nullptr;
  bool WindowEnabled = true, Focused = false, Attached = false, Handled = false;
  WNDPROC ObjectInstance = nullptr;
  WNDPROC OldWndProc = nullptr;

private:
  // False once deleted: a message that freed the control (a form released
  // by CM_RELEASE) must not reach it again afterwards.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
};

class TSkinScrollBar : public TSkinControl {
public:
  // Element codes of Pressed and Hot.
  enum : int32_t { seNone, seLeft, seRight, seUp, seDown, seHThumb, seVThumb };
  static constexpr UINT_PTR RepeatTimerId = 65535;

  struct TBarInfo {
    SCROLLINFO Info;
    RECT Rect{};
    int32_t ArrowLength = 0, TrackLength = 0, ArrowSize = 0, ThumbSize = 0, ThumbPos = 0;
    DWORD StyleBit = 0;
    bool Enabled = false;
  };

  TSkinScrollBar(TComponent* AOwner, TZNSkinEngine* AEngine);
  ~TSkinScrollBar() override;

  // Controls call it from their window creation.
  virtual void AttachControl(TWinControl* AControl, bool AOwnThumbTracking);
  virtual void AttachWindow(HWND Wnd, bool AOwnThumbTracking);
  void LoadSkin();
  void RegisterWindow();
  void SetTimerRegion(bool Value) { Prop.HideBarsInTimers = Value ? -1 : 0; }

  bool BeforeMessage(TMessage& Message) override;
  void AfterMessage(TMessage& Message) override;
  void Paint(HDC DC, const RECT& Rect) override;
  void PaintCorner(HDC DC);

  void CalcLayout();
  void CalcThumb(int Bar);
  // Zone along a bar at Pos pixels from its leading end: 0, 1 arrows, 2, 3
  // pages, 5 thumb, -1 outside.
  int HitZone(int Bar, int Pos) const;
  int PositionFromThumb(int Bar, int CursorCoord, int& Pixel) const;

  TSkinItem* ScrollBarItem = nullptr;
  TSkinItem* SizeGridItem = nullptr;
  int32_t Pressed = seNone, Hot = seNone;
  DWORD Style = 0, ExStyle = 0;
  RECT CornerRect{};
  TBarInfo Bars[2];  // SB_HORZ, SB_VERT
  bool HasCorner = false, Tracking = false;
  POINT DragStartCursor{};
  int32_t DragStartThumb = 0;
  bool Dragging = false, OwnThumbTracking = false;
  TZNHookWndProp Prop;
  UINT RepeatMessage = 0;
  int32_t RepeatCode = 0;
  UINT_PTR RepeatTimer = 0;
  bool SizeGrip = false, GripHot = false;
  HCURSOR SavedCursor = nullptr;

private:
  void PaintBar(HDC DC, int Bar);
  bool MouseMove(TMessage& Message);
  bool MouseDown(TMessage& Message);
  void TrackThumb(int Bar);
  void TrackSizeGrip();
  void StopRepeat();
  int BarAt(POINT WindowPt, LRESULT& Hit);
  int ElementAt(int Bar, POINT WindowPt, int& Zone);
  bool CursorOverBars();
};
