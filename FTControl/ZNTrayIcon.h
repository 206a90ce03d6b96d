// The program's icon in the desktop's notification area: animation through
// the pictures of an image list, balloon tips, the icon's mouse reports as
// events and menus, hiding the application into the tray and bringing it
// back, and the icon put back when the tray's host comes again.  It works
// on the application's window through its hook and has no window of its
// own.
#pragma once

#include <functional>
#include <memory>

#include "platform/vcl/Controls.h"
#include "platform/vcl/Graphics.h"
#include "platform/vcl/ImgList.h"
#include "platform/vcl/Menus.h"
#include "platform/win/NotifyIcon.h"

enum TTrayVisibility : unsigned {
  tvVisibleTaskBar = 1u << 0,   // shown in the taskbar, not hidden into the tray
  tvVisibleTaskList = 1u << 1,  // listed among the processes
  tvAutoHide = 1u << 2,         // set while minimized: hide into the tray
  tvAutoHideIcon = 1u << 3,     // the icon only while hidden into the tray
  tvVisibleDesign = 1u << 4,    // the icon at design time
  tvRestoreClick = 1u << 5,
  tvRestoreDbClick = 1u << 6,
  tvMinimizeClick = 1u << 7,
  tvMinimizeDbClick = 1u << 8,
  tvAnimateToTray = 1u << 9,  // caption animation between main form and tray
};
using TTrayVisibilities = unsigned;
using TAnimateEvent = std::function<void(TObject* Sender, int ImageIndex)>;

class TZNTrayIcon : public TComponent {
public:
  // The callback message and the icon's id.
  static constexpr UINT CallbackMessage = WM_USER + 1;  // 1025
  static constexpr UINT IconId = 1;
  enum : UINT_PTR { AnimateTimer = 1, BalloonTimer = 2, ClickTimer = 3 };

  explicit TZNTrayIcon(TComponent* AOwner);
  ~TZNTrayIcon() override;

  bool Active() const { return FActive; }
  void SetActive(bool Value);
  bool Animated() const { return FAnimated; }
  void SetAnimated(bool Value);
  TIcon* Icon() { return FIcon.get(); }
  void SetIcon(TIcon* Value);
  int IconIndex() const { return FIconIndex; }
  void SetIconIndex(int Value);
  TCustomImageList* Icons() const { return FIcons; }
  void SetIcons(TCustomImageList* Value);
  const WideString& Hint() const { return FHint; }
  void SetHint(const WideString& Value);
  TPopupMenu* DropDownMenu() const { return FDropDownMenu; }
  void SetDropDownMenu(TPopupMenu* Value);
  TPopupMenu* PopupMenu() const { return FPopupMenu; }
  void SetPopupMenu(TPopupMenu* Value);
  UINT Delay() const { return FDelay; }
  void SetDelay(UINT Value);
  bool Snap() const { return FSnap; }
  void SetSnap(bool Value) { FSnap = Value; }
  bool BalloonNoSound() const { return FBalloonNoSound; }
  void SetBalloonNoSound(bool Value) { FBalloonNoSound = Value; }
  TTrayVisibilities Visibility() const { return FVisibility; }
  void SetVisibility(TTrayVisibilities Value);

  // IconKind: 0 none, 1 error, 2 information, 3 warning.  Nothing on shells
  // before 5.0.
  void ShowBalloonHint(const WideString& Title, const WideString& Text, bool HidePrevious, UINT Timeout,
                       int IconKind);
  void HideBalloonHint();
  // The icon's rectangle on the screen, when the tray's host tells it.
  bool GetIconRect(TRect& R);
  // Sends the shown icon again (after it was changed in place).
  void UpdateIcon();
  virtual void HideMainForm();
  virtual void ShowMainForm();
  void ShowIcon();
  void HideIcon();

  // State for the program and its tests.
  bool IconAdded() const { return FIconAdded; }
  int BalloonCount() const { return FBalloonCount; }
  TIcon* ShownIcon() { return FShownIcon.get(); }
  bool ClickPending() const { return FClickPending; }
  bool TaskbarRecreated() const { return FTaskbarRecreated; }
  bool TaskListVisible() const { return FTaskListVisible; }

  TNotifyEvent OnClick, OnDblClick;
  TMouseEvent OnMouseDown, OnMouseUp;  // screen coordinates
  TMouseMoveEvent OnMouseMove;
  TAnimateEvent OnAnimate;
  TNotifyEvent OnBalloonShow, OnBalloonHide, OnBalloonClick;
  TContextPopupEvent OnContextPopup;

protected:
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  // The application window's messages; true takes the message.
  bool HookProc(TMessage& Message);
  void CallbackMessageReceived(TMessage& Message);
  void ApplyIconSource();
  void Send(DWORD Message, UINT Flags);
  void StartAnimation();
  void StopAnimation();
  void AnimateStep();
  void MouseUp(TMouseButton Button, TShiftState Shift, const TPoint& P);
  void ClickIcon(TMouseButton Button, TShiftState Shift, const TPoint& P);
  void DblClickIcon(TMouseButton Button);
  void PopupContextMenu(const TPoint& P);
  void ShowMenu(TPopupMenu* Menu, const TPoint& P);
  // The caption animation between the main form and the icon (tvAnimateToTray).
  void AnimateMainForm(bool IntoTray);
  void UpdateTip();
  void SetTaskListVisible(bool Visible);
  bool ApplicationVisible() const;
  bool HasClickAction(TMouseButton Button) const;
  bool HasDblClickAction() const;
  bool ShellFrom5() const;
  int TipLength() const { return ShellFrom5() ? 127 : 63; }

private:
  bool FActive = false;
  bool FLoadedActive = false;
  bool FAnimated = false;
  std::unique_ptr<TIcon> FIcon;
  int FIconIndex = 0;
  TCustomImageList* FIcons = nullptr;
  WideString FHint;
  TPopupMenu* FDropDownMenu = nullptr;
  TPopupMenu* FPopupMenu = nullptr;
  UINT FDelay = 100;
  bool FSnap = false;
  bool FBalloonNoSound = false;
  TTrayVisibilities FVisibility = tvVisibleTaskBar | tvVisibleTaskList;

  std::unique_ptr<TIcon> FShownIcon;
  NOTIFYICONDATAW FData{};
  UINT FTaskbarCreatedMessage = 0;
  bool FIconAdded = false;
  bool FAnimating = false;
  bool FTipChanged = false;
  bool FClickPending = false;
  bool FHiddenAtStart = false;
  bool FButtonPressed = false;
  bool FTaskbarRecreated = false;
  TMouseButton FPendingButton = mbLeft;
  TShiftState FPendingShift = 0;
  TPoint FPendingPoint;
  int FBalloonCount = 0;
  DWORD FBalloonShownAt = 0;
  UINT FBalloonSeconds = 0;
  bool FTaskListVisible = true;
};
