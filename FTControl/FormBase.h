// The arithmetic of the form base: frame metrics, hit testing of the custom
// frame, caption-button states, edge snapping and sliding over monitors, and
// placement inside a work area.  Kept apart from the form class so that it
// can be checked without windows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/win/User.h"

// Border styles in the order of the form classes' border style.
enum TFrameStyle { fsNone, fsSingle, fsSizeable, fsDialog, fsToolWindow, fsSizeToolWin };
// Border icons as the form classes' flags.
enum : unsigned { fiSystemMenu = 1, fiMinimize = 2, fiMaximize = 4, fiHelp = 8 };

// Docked edges.
enum : uint8_t { deNone = 0, deTop = 1, deLeft = 2, deRight = 3, deBottom = 4 };

struct TSysFrame {
  int Caption = 0;
  int Left = 0, Top = 0, Right = 0, Bottom = 0;  // caption included in Top
  int BorderX = 0, BorderY = 0;                  // hidden off screen when maximized
};

// The style the frame is drawn for: a tool-window extended style turns the
// single and dialog frames into the tool frame, and back.
TFrameStyle EffectiveFrameStyle(TFrameStyle Style, bool ToolWindowExStyle);
bool IsSizeableStyle(TFrameStyle Style);
// From the system metrics of now.
TSysFrame CalcSysFrame(TFrameStyle EffectiveStyle);

struct TCaptionButtonHit {
  RECT Bounds{};
  bool Visible = false, Enabled = true;
  LRESULT HitCode = HTOBJECT;
};

struct TFrameHitInput {
  POINT Pt{};  // window coordinates
  int Width = 0, Height = 0;
  int FrameX = 0, FrameY = 0, FrameTop = 0;
  TFrameStyle Style = fsSizeable;
  bool Maximized = false;
  bool OnMouseChild = false;  // a non-windowed child that takes clicks is under the point
  // The system-menu button first, then minimize, maximize, restore, close,
  // extra.
  std::vector<TCaptionButtonHit> Buttons;
};
// The custom frame's answer to WM_NCHITTEST after the platform's result.
LRESULT FrameHitTest(const TFrameHitInput& In, LRESULT PlatformResult);

struct TCaptionButtonStates {
  bool SysMenuVisible = false, MinimizeVisible = false, MaximizeVisible = false, MaximizeEnabled = false,
       RestoreVisible = false, CloseVisible = false, ExtraVisible = false;
};
TCaptionButtonStates CalcCaptionButtonStates(unsigned BorderIcons, TFrameStyle Style, bool SysMenuWasVisible);
// Caption space the skinned forms keep free for the buttons.
int CaptionButtonWidth(unsigned BorderIcons, TFrameStyle Style);

// A right below the left is a width, a bottom above the top a height.
RECT NormalizeSizeRect(RECT R);

// The client rectangle of WM_NCCALCSIZE moved from the system frame to the
// custom one.
void AdjustClientForFrame(RECT& Client, const TSysFrame& Sys, int FrameLeft, int FrameTop, int FrameRight,
                          int FrameBottom);

// Maximized place: the work area with the border outside it.
void CalcMaximizedBounds(const RECT& Work, int BorderX, int BorderY, POINT& Position, POINT& Size);

// Keeps a Width x Height rectangle at Left, Top inside Work: the right and
// bottom edges first, then the left and top.
void ClampToWorkArea(int& Left, int& Top, int Width, int Height, const RECT& Work);
// The top-left that centres a Width x Height window over Owner, held inside
// Work.
POINT CenterOver(const RECT& Owner, int Width, int Height, const RECT& Work);

// The monitor a rectangle belongs to: the largest overlap, else the nearest.
int MonitorIndexForRect(const std::vector<RECT>& Monitors, const RECT& R);

// Snaps Left and Top to the edges of Monitor within SnapBuffer pixels, in the
// order left, top, right, bottom (a later match overrides); the edge the
// taskbar holds (ABE_*, or a value above ABE_BOTTOM for none) is skipped.
// Answers the docked edge (deNone when no edge is near).
uint8_t CalcSnap(int& Left, int& Top, int Width, int Height, const RECT& Monitor, UINT TaskbarEdge, int SnapBuffer);

// AnimateWindow flags for a mode (0 show, 1 hide, 2 show and activate), an
// effect (0 blend, 1 slide) and a direction (0 centre, 1 left to right, 2
// right to left, 3 top to bottom, 4 bottom to top).
DWORD AnimateFlags(int Mode, uint8_t Effect, uint8_t Direction);

struct TSlidePlan {
  POINT Shown{}, Hidden{};  // top-left flush with the edge, and with 2 pixels left on the monitor
  uint8_t ShowDirection = 0, HideDirection = 0;
};
bool CalcSlidePlan(uint8_t Edge, const RECT& Monitor, const RECT& Bounds, TSlidePlan& Plan);

// The owner a modal form gets, from the windows around it.  Each window is
// described by the caller so that the choice can be checked without windows.
struct TModalOwnerInput {
  bool HasParent = false;       // the form sits in a parent control or window
  HWND Active = nullptr;        // the active window, else the last active pop-up
  bool ActiveUsable = false;    // not minimized, visible and enabled
  // The active window and its parents (owners), nearest first, each with
  // whether it is a tool window.
  std::vector<std::pair<HWND, bool>> ActiveChain;
  HWND MainForm = nullptr;      // the main form's window, or none
  bool MainFormIsTool = false;
  bool IsMainForm = false;      // the form asking is the main form
  HWND OwnerForm = nullptr;     // the owner component's window when it is a top-level form
  HWND AppWindow = nullptr;
};
HWND CalcModalOwner(const TModalOwnerInput& In);

// The system-menu items a custom frame enables (true) or greys.
struct TSysMenuStates {
  bool Minimize = false, Size = false, Move = false, Restore = false, Maximize = false;
  WPARAM Default = 0;
};
TSysMenuStates CalcSysMenuStates(bool Minimized, bool Maximized, bool Sizeable, bool MinimizeAvailable,
                                 bool RestoreEnabled, bool MaximizeAvailable);

// The sizing cursor for a border hit code, or 0 for other codes.
uintptr_t SizingCursorForHit(LRESULT Hit);

// ---- the form base ---------------------------------------------------------------

#include "FTControl/ZNSkinEngine.h"
#include "platform/vcl/FormsEx.h"

static_assert(static_cast<int>(fsSizeToolWin) == static_cast<int>(bsSizeToolWin));

class TBaseForm;

// A skinned caption button in the custom frame (window coordinates).
struct TCaptionButton {
  RECT Bounds{};
  TBaseForm* Form = nullptr;
  bool Hot = false, Down = false;
  LRESULT HitCode = HTOBJECT;
  TNotifyEvent OnClick;
  // X, Y in window coordinates; the sender is the form.
  TMouseEvent OnMouseDown, OnMouseUp;
  bool Enabled = true, Visible = true;
  TSkinPosition Position;
  TSkinItemPart* Part = nullptr;
  int32_t PartId = 0;
  WideString SkinName, Hint;
  // The form icon's 16 x 16 copy the system-menu button draws without a
  // skin state; destroyed with the form.
  HICON Icon = nullptr;
  WPARAM SysCommand = 0;

  bool ContainsPoint(POINT P) const;
  void SetHot(bool Value);
  void SetDown(bool Value);
  void SetEnabled(bool Value);
  void SetVisible(bool Value);
  void Invalidate();
  // Binds the button to a part of an item already loaded (nothing is loaded
  // here).
  void SetSkin(const WideString& ItemName, int32_t APartId);
  bool NCMouseDown(POINT P);
  bool NCMouseUp(POINT P);
  bool NCMouseMove(POINT P);
  // Draws the button's skin state into Bounds (window coordinates); the
  // system-menu button always as enabled, neither hot nor down, and the
  // form icon when it has no state.
  void Paint(HDC DC);
  void FreeIcon();
};

class TBaseForm : public TForm {
public:
  explicit TBaseForm(TComponent* AOwner);
  ~TBaseForm() override;

  void SetCustomFrame(bool Value);
  bool CustomFrame() const { return FCustomFrame; }
  void SetHasSkin(bool Value);
  bool HasSkin() const { return FHasSkin; }
  bool IsCustomFrameActive();
  // The custom frame's widths (from the skin; the system's while none).
  void SetFrameWidths(int Left, int Top, int Right, int Bottom);

  void UpdateFrameMetrics();
  virtual void LoadSkin();
  virtual void LayoutCaptionButtons();
  virtual void UpdateCaptionButtons();
  // What paints the frame image; PaintFrame unless a caller paints another.
  using TPaintProc = void (TBaseForm::*)(HDC DC);
  // Paints the frame into DC (window coordinates) between BeforePaintFrame
  // and AfterPaintFrame.  Buffered, the image is drawn off screen and copied
  // through a mask made by BeforePaintFrame, so what that step keeps out
  // (the client area when ExcludeClient) is never touched.
  virtual void PaintNonClient(HDC DC, const RECT& Rect, bool ExcludeClient, bool Buffered,
                              TPaintProc PaintProc = &TBaseForm::PaintFrame);
  // Limits DC to what the frame may paint on: here the client area is kept
  // out when ExcludeClient.
  virtual void BeforePaintFrame(HDC DC, bool ExcludeClient);
  // Paints over the frame image in DC; nothing here.
  virtual void AfterPaintFrame(HDC, bool) {}
  // Paints the frame image into DC (window coordinates, the whole window).
  virtual void PaintFrame(HDC) {}
  virtual HRGN CreateWindowRegion() { return nullptr; }
  virtual void ApplyWindowRegion(bool) {}
  // Paints the frame at once through a window DC limited to Rgn (screen
  // coordinates, not taken over; nullptr or 1 for the whole window) and to
  // the window region.
  void PaintNonClientRgn(HRGN Rgn, bool ExcludeClient, bool Buffered);
  // Intersects the clipping of a DC in window coordinates with the window
  // region, when the window has one.
  void ClipToRegion(HDC DC);
  // The whole frame, buffered, the client area kept out.
  void PaintFrameNow();
  // Repaints the frame after a change of caption text, icon or settings.
  virtual void RepaintFrame();
  // Runs once the form is built: at the end of Loaded, or for a form that
  // is never loaded when its first window is made.  Recreates the window of
  // a form made maximized, loads the skin when none is loaded yet (a failure
  // goes to the application's exception handler) and lays out the caption
  // buttons.
  void AfterConstruction() override;
  bool Constructed() const { return FConstructed; }
  // LoadSkin with a failure passed to the application's exception handler,
  // so that a broken skin never stops a form from being made.
  void LoadSkinSafely();
  // Set while the form's showing state changes (SetVisible).
  bool InShowingChanged = false;
  void SetVisible(bool Value) override;
  // Moves the proposed client rectangle of WM_NCCALCSIZE to the frame.
  virtual void AdjustNCCalcSize(TMessage& Message);
  void RefreshFrame(bool FrameChanged);
  void StartMove();
  // Tracks the window menu at X, Y (screen); virtual so that forms can
  // record or replace it.
  virtual void ShowSystemMenu(HWND Wnd, int X, int Y);
  void CloseButtonClick(TObject* Sender);
  void MaximizeButtonClick(TObject* Sender);
  void RestoreButtonClick(TObject* Sender);
  void MinimizeButtonClick(TObject* Sender);
  // Shows the window restored, or maximized.
  void RestoreWindow();
  void MaximizeWindow();
  int CaptionButtonWidth() const;
  TCaptionButton* CaptionButtons[6];

  TCaptionButton SysMenuButton, MinimizeButton, MaximizeButton, RestoreButton, CloseButton, ExtraButton;
  int CaptionHeight = 0, MenuHeight = 0, DlgFrameX = 0, DlgFrameY = 0, FrameX = 0, FrameY = 0;
  int BorderX = 0, BorderY = 0;
  int FrameTop = 0, FrameLeft = 0, FrameRight = 0, FrameBottom = 0;
  TSysFrame SysFrame;
  bool Active = false, ShowCaption = true, MoveByCaption = true;
  // Edge docking: the form snaps to the edges of its monitor while moved.
  bool EdgeAutoHide = false, EdgeHidden = false, UserMoving = false, Sliding = false;
  uint8_t DockedEdge = deNone;
  // Show and hide animation.
  bool ShowAnimation = true, NoShowAnimation = false;
  int AnimationTime = 250;
  uint8_t ShowEffect = 0, ShowDirection = 0;
  void SetShowEffect(int Value) { ShowEffect = static_cast<uint8_t>(Value < 0 ? 0 : Value > 1 ? 1 : Value); }
  void SetShowDirection(int Value) { ShowDirection = static_cast<uint8_t>(Value < 0 ? 0 : Value > 4 ? 4 : Value); }
  // Mode 0 shows without activation, 1 hides, 2 shows and activates.
  void AnimateShow(int Mode, int Time, uint8_t Effect, uint8_t Direction);
  HMENU SystemMenu = nullptr;
  bool SysMenuOpen = false;

  // Edge auto-hide: a docked form slides out of view when the pointer leaves
  // it and back when the pointer returns; timer 101 watches the pointer.
  void SetEdgeAutoHide(bool Value);
  void SetEdgeTimer(bool On);
  bool IsMouseOver();
  // Slides the docked form out (Hide) or back in.
  void SlideToEdge(bool Hide);
  void SnapToEdges();
  bool MouseInside = false;
  UINT_PTR EdgeTimer = 0;
  TNotifyEvent OnEdgeSlideStart, OnEdgeSlideEnd;

  // Modality: the owner a modal form gets; the platform's modal loop
  // disables only that owner.
  HWND GetModalOwner();

  // The last standard dialog centred over the form, and whether the form was
  // active before the current activation message.
  HWND CenteredDialog = nullptr;
  bool WasActive = false;

  // Double buffering through WS_EX_COMPOSITED on Windows 6.0 and later.
  void SetDoubleBuffered(bool Value);
  void UpdateComposited();
  bool UseComposited = true;

  // Placement inside a work area.
  void PlaceAt(const RECT& R, int DX, int DY);
  // Monitor nullptr: the form's own.
  void SetBoundsInWorkArea(int ALeft, int ATop, bool Clamp, HMONITOR Monitor, int AHeight, int AWidth);
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;

  // Client size kept when the frame changes.
  bool KeepWindowSize() const { return FKeepWindowSize; }
  void SetKeepWindowSize(bool Value);
  virtual void KeepSizeOnFrameChange(bool FromSystemChange);
  TSysFrame SavedSysFrame;
  int SavedMenuHeight = 0;

  // The window at 0, 0, and the client area in window coordinates.
  RECT GetFrameRect();
  RECT GetClientFrameRect();
  // The window region after a frame change.
  void UpdateRegion(bool Redraw);

  // Taskbar button and owner window.
  bool ShowInTaskBar() const { return FShowInTaskBar; }
  void SetShowInTaskBar(bool Value);
  HWND OwnerWindow() const { return FOwnerWindow; }
  // An explicit owner; the window is recreated to take it.
  void SetOwnerWindow(HWND Wnd);
  // The owner comes from the owner form, else the main form, else the
  // application window.
  bool PopupToOwner = true;
  bool WasRecreating = false;
  DWORD SysMenuTick = 0;
  // False once the form is deleted: message handling that ran a loop of its
  // own (a menu, an event handler serving messages) looks at it before it
  // touches the form again.
  std::shared_ptr<const bool> AliveToken() const { return FAlive; }

protected:
  void WndProc(TMessage& Message) override;
  void CreateWnd() override;
  void CreateParams(TCreateParams& Params) override;
  void DestroyWindowHandle() override;
  void Loaded() override;
  void SetModalOwner() override;
  HWND ApplicationOwner();
  TFrameStyle EffectiveStyle();

private:
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  void InitCaptionButtons();
  POINT WindowPoint(LPARAM ScreenPoint);
  bool FCustomFrame = false, FHasSkin = false, FWidthsSet = false;
  bool FShowInTaskBar = false;
  HWND FOwnerWindow = nullptr;
  bool FKeepWindowSize = false;
  // Whether the client size was last kept for the custom frame, so that only
  // a real switch of the frame changes the window size.
  bool FSizedForCustom = false;
  bool FRedrawOff = false;
  bool FConstructed = false, FInCreateWnd = false;
  void RunAfterConstruction();
  void WMNCActivate(TMessage& Message);
  static constexpr UINT_PTR kEdgeTimerId = 101;
  // The taskbar button's request for the window menu.
  static constexpr UINT kWmTaskbarMenu = 0x313;
  RECT FSlideMonitor{};  // the monitor the form slid out on
  void UpdateCompositedFor(bool Shown);
  void NCMouseMoved();
  bool CaptionSuppressed(TMessage& Message);
  // The platform's handling of Message with WS_VISIBLE taken off the window
  // meanwhile (when Hide), so that it paints nothing of its own frame or
  // caption; answers whether the window was visible.
  bool InheritedUnpainted(TMessage& Message, bool Hide);
  void WMInitMenuPopup(TMessage& Message);
  void WMPrint(TMessage& Message);
  bool WMSetCursor(TMessage& Message);
  void EdgeTimerTick();
};

// Centres Wnd over the window of Owner (over the monitor of the active or
// main form when Owner is 0), held inside the work area, without moving it
// in z-order or activating it.
void CenterWindow(HWND Owner, HWND Wnd);

// The icon a form shows: its own (the window's small, else big icon), else
// the application's, else the system's application icon.  Not a copy.
HICON GetFormIcon(TCustomForm* Form);

// The program's hint window: fades or slides in unless hints follow each
// other quickly, and sizes itself to its text.
class TZNHintWindow : public THintWindow {
public:
  explicit TZNHintWindow(TComponent* AOwner) : THintWindow(AOwner) {}
  void ActivateHint(const TRect& Rect, const WideString& AHint) override;
  // Whether Msg should hide the hint: keys, commands, mouse buttons, and
  // non-client buttons; moves, even over the frame, never do.
  static bool IsHintMsg(const MSG& Msg);
  DWORD LastActivation = 0;
  bool Activating = false;

protected:
  void WndProc(TMessage& Message) override;
};
// Makes TZNHintWindow the application's hint window class.
void InstallZNHintWindow();
