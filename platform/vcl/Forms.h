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
#include <mutex>
#include <vector>

#include "platform/vcl/Components.h"
#include "platform/win/Messages.h"

// Message-box flags and answers.
enum : UINT {
  MB_OK = 0x00,
  MB_OKCANCEL = 0x01,
  MB_ABORTRETRYIGNORE = 0x02,
  MB_YESNOCANCEL = 0x03,
  MB_YESNO = 0x04,
  MB_RETRYCANCEL = 0x05,
  MB_ICONHAND = 0x10,
  MB_ICONSTOP = 0x10,
  MB_ICONERROR = 0x10,
  MB_ICONQUESTION = 0x20,
  MB_ICONEXCLAMATION = 0x30,
  MB_ICONWARNING = 0x30,
  MB_ICONINFORMATION = 0x40,
  MB_ICONASTERISK = 0x40,
  MB_DEFBUTTON2 = 0x100,
  MB_SYSTEMMODAL = 0x1000,
  MB_TASKMODAL = 0x2000,
  MB_TOPMOST = 0x40000,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6, IDNO = 7 };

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
  int MessageBox(const WideString& Text, const WideString& Caption, UINT Flags = MB_OK);

  TExceptionEvent OnException;
  TMessageEvent OnMessage;
  TIdleEvent OnIdle;

protected:
  virtual void WndProc(TMessage& Message);

private:
  void Idle(const MSG& Msg);

  HWND FHandle = nullptr;
  WideString FTitle;
  bool FTerminated = false;
  std::mutex FHookLock;
  std::vector<std::pair<const void*, TWindowHookFn>> FHooks;
};

extern TApplication* Application;
