// TApplication: the hidden application window, its hooks, the message loop,
// the exception handler and the message-box routine.
//
// The program (or a test) makes the one TApplication on the main thread;
// the global Application points at it while it lives.  Making it installs the
// main thread's wake-up hook (a WM_NULL posted to the application window,
// which runs the synchronised calls) and the application exception handler
// that worker threads reach through TZNThread::HandleException.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/vcl/Components.h"
#include "platform/win/Messages.h"

// Message-box flags and answers come from the window system.
#include "platform/win/User.h"
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;

// Shows a message box and returns the button pressed.  The window system
// installs one that shows it; until then (and in headless runs) the default
// routine records the box and answers as RecordedMessageBoxAnswer says.
using TMessageBoxRoutine =
    std::function<int(HWND Owner, const WideString& Text, const WideString& Caption, UINT Flags)>;
void SetMessageBoxRoutine(TMessageBoxRoutine Routine);
TMessageBoxRoutine GetMessageBoxRoutine();

struct TRecordedMessageBox {
  HWND Owner;
  WideString Text;
  WideString Caption;
  UINT Flags;
};
// The boxes the default routine recorded (thread-safe copies).
std::vector<TRecordedMessageBox> RecordedMessageBoxes();
void ClearRecordedMessageBoxes();
// The answer of the default routine; 0 (the default) means the first button
// of the box (IDOK, IDABORT, IDYES or IDRETRY).
void SetRecordedMessageBoxAnswer(int Answer);

class TControl;
class TCustomForm;
class TIcon;
class THintWindow;
struct THintInfo;
enum TPopupMode { pmNone, pmAuto, pmExplicit };
// Makes the hint window (the replaceable hint window class).
using THintWindowClass = std::function<THintWindow*(TComponent* AOwner)>;
using TShowHintEvent = std::function<void(WideString& HintStr, bool& CanShow, THintInfo& HintInfo)>;

using TWindowHookFn = std::function<bool(TMessage& Message)>;
using TExceptionEvent = std::function<void(TObject* Sender, const Exception& E)>;
using TMessageEvent = std::function<void(MSG& Msg, bool& Handled)>;
using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;

class TApplication : public TComponent {
public:
  explicit TApplication(TComponent* AOwner = nullptr);
  ~TApplication() override;

  // The hidden application window (message-only).
  HWND Handle() const { return FHandle; }
  const WideString& Title() const { return FTitle; }
  void SetTitle(const WideString& Value) { FTitle = Value; }

  // Hooks see every message of the application window first, newest last;
  // one that answers true takes the message.  One hook per owner key.
  void HookMainWindow(const void* Owner, TWindowHookFn Hook);
  void UnhookMainWindow(const void* Owner);

  // Handles one message (true) or returns false when none was waiting.
  bool ProcessMessage(MSG& Msg);
  void ProcessMessages();
  // One message, or, when none waits, the idle work and a wait for the next.
  void HandleMessage();
  // The message loop: runs until Terminated; exceptions go to HandleException.
  void Run();
  // Ends the loop: posts the quit message to the main thread.
  void Terminate();
  bool Terminated() const { return FTerminated; }
  void SetTerminated(bool Value) { FTerminated = Value; }

  // Handles the exception being raised (inside a catch block), or E: an
  // EAbort is silent, OnException gets the rest, without it ShowException.
  // Safe from any thread.
  void HandleException(TObject* Sender);
  void HandleException(TObject* Sender, std::exception_ptr E);
  // A message box with the exception's text (ending with a period), the
  // title as caption and the stop icon.
  void ShowException(const Exception& E);
  // The message-box routine, with the active window as the owner.
  int MessageBox(const WideString& Text, const WideString& Caption, UINT Flags = MB_OK);

  TExceptionEvent OnException;
  TMessageEvent OnMessage;
  TIdleEvent OnIdle;

  // The program's icon: empty until set; setting copies it.
  TIcon* Icon();
  void SetIcon(TIcon* Value);
  // Run shows the main form first unless told not to (a program that starts
  // in the tray).
  bool ShowMainForm() const { return FShowMainForm; }
  void SetShowMainForm(bool Value) { FShowMainForm = Value; }
  // Minimize takes the main form down to its taskbar button; Restore brings
  // it back.  Each fires its event when the state changes.
  void Minimize();
  void Restore();
  bool Minimized() const { return FMinimized; }
  TNotifyEvent OnMinimize, OnRestore;
  // Shown or hidden: a hidden application keeps no taskbar button for its
  // main form (it lives in the tray).
  bool Visible() const { return FVisible; }
  void SetVisible(bool Value);

  // Forms (defined with the form classes).
  TCustomForm* MainForm() const { return FMainForm; }
  void SetMainForm(TCustomForm* Form) { FMainForm = Form; }
  int ModalLevel() const { return FModalLevel; }
  void ModalStarted();
  void ModalFinished();
  TPopupMode ModalPopupMode() const { return FModalPopupMode; }
  void SetModalPopupMode(TPopupMode Value) { FModalPopupMode = Value; }
  std::function<void(TObject* Sender)> OnModalBegin, OnModalEnd;

  // Hints: a control under the pointer with ShowHint shows its hint after
  // HintPause (HintShortPause when a hint was just showing) for
  // HintHidePause; CM_HINTSHOW and OnShowHint may change or cancel it, or
  // give the text of a control without a hint of its own.  Over the same
  // control a new hint starts once the pointer leaves the cursor rectangle
  // of the last one, so that parts of a control can each have their own.
  bool ShowHint() const { return FShowHint; }
  void SetShowHint(bool Value);
  int HintPause = 500;
  int HintShortPause = 50;
  int HintHidePause = 2500;
  int32_t HintColor = static_cast<int32_t>(0xFF000018u);  // the tooltip background
  THintWindowClass HintWindowClass;
  TShowHintEvent OnShowHint;
  std::function<void(TObject* Sender)> OnHint;
  const WideString& Hint() const { return FHint; }
  void SetHint(const WideString& Value);
  // The control under the pointer and the mouse message it got.
  void HintMouseMessage(TControl* Control, TMessage& Message);
  // Shows the hint of the control at CursorPos (screen coordinates) now.
  void ActivateHint(const POINT& CursorPos);
  void CancelHint();
  void HideHint();
  THintWindow* HintWindow() const { return FHintWindow; }
  TControl* HintControl() const { return FHintControl; }
  // A control going away stops being the hint control.
  void ControlDestroyed(TControl* Control);

protected:
  virtual void WndProc(TMessage& Message);

private:
  void Idle(const MSG& Msg);
  void ShowMainFormForRun();

  HWND FHandle = nullptr;
  WideString FTitle;
  bool FTerminated = false;
  std::mutex FHookLock;
  // Replaced whole on every change, so a message takes the list without
  // copying it and hooks may come and go while it is being walked.
  using THookList = std::vector<std::pair<const void*, TWindowHookFn>>;
  std::shared_ptr<const THookList> FHooks = std::make_shared<const THookList>();

  bool HintTimerMessage(TMessage& Message);
  TCustomForm* FMainForm = nullptr;
  std::unique_ptr<TIcon> FIcon;
  bool FShowMainForm = true;
  bool FMinimized = false;
  bool FVisible = true;
  int FModalLevel = 0;
  TPopupMode FModalPopupMode = pmNone;
  bool FShowHint = true;
  bool FHintActive = false;
  bool FHintHooked = false;
  WideString FHint;
  TControl* FHintControl = nullptr;
  THintWindow* FHintWindow = nullptr;
  // The cursor rectangle (client coordinates of FHintControl) the last hint
  // was asked for.
  RECT FHintCursorRect{};
  bool FHintRectSet = false;
};

extern TApplication* Application;
