/*
 * Runs the program's message loop and gathers its exceptions and message boxes in one place.
 * Queued messages pass OnMessage and are then dispatched; those for the hidden window meet the
 * hooks before the default handling. Exceptions caught in the loop, in idle work or in that
 * window's own handling end in HandleException, which calls OnException or shows a box through the
 * replaceable routine. The box state and the hook list each have their own lock, and callbacks are
 * called with neither held.
 */
#include "platform/vcl/Forms.h"

#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"
#include "platform/win/Bus.h"
#include "platform/win/Clipboard.h"
#include "platform/vcl/Graphics.h"

TApplication* Application = nullptr;

namespace {

struct TBoxes {
  std::mutex Lock;
  TMessageBoxRoutine Routine;
  std::vector<TRecordedMessageBox> Recorded;
  int Answer = 0;
};

// Allocated once and not freed, so boxes can still be recorded while other static objects are
// being destroyed.
TBoxes& B() {
  static TBoxes* b = new TBoxes;
  return *b;
}

int FirstButton(UINT Flags) {
  // The low four bits hold the button set; icon bits are ignored, so MB_YESNO | MB_ICONSTOP gives
  // IDYES.
  switch (Flags & 0x0F) {
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNOCANCEL:
    case MB_YESNO: return IDYES;
    case MB_RETRYCANCEL: return IDRETRY;
    default: return IDOK;
  }
}

int RecordBox(HWND Owner, const WideString& Text, const WideString& Caption, UINT Flags) {
  auto& b = B();
  std::lock_guard<std::mutex> g(b.Lock);
  b.Recorded.push_back({Owner, Text, Caption, Flags});
  return b.Answer ? b.Answer : FirstButton(Flags);
}

}  // namespace

void SetMessageBoxRoutine(TMessageBoxRoutine Routine) {
  std::lock_guard<std::mutex> g(B().Lock);
  B().Routine = std::move(Routine);
}

// Returns a copy so that the caller runs it after the lock is released; RecordBox takes the same
// non-recursive lock and would deadlock otherwise.
TMessageBoxRoutine GetMessageBoxRoutine() {
  std::lock_guard<std::mutex> g(B().Lock);
  return B().Routine ? B().Routine : TMessageBoxRoutine(&RecordBox);
}

std::vector<TRecordedMessageBox> RecordedMessageBoxes() {
  std::lock_guard<std::mutex> g(B().Lock);
  return B().Recorded;
}

void ClearRecordedMessageBoxes() {
  std::lock_guard<std::mutex> g(B().Lock);
  B().Recorded.clear();
}

void SetRecordedMessageBoxAnswer(int Answer) {
  std::lock_guard<std::mutex> g(B().Lock);
  B().Answer = Answer;
}

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {
  if (!IsMainThread()) throw EInvalidOperation(u"The application is made on the main thread");
  FHandle = AllocateHWnd([this](TMessage& M) { WndProc(M); });
  // It stands for the program's hidden top-level window: broadcast messages
  // of other programs reach it.
  ReceiveBroadcasts(FHandle);
  // Other programs of the user reach the application's windows over the
  // bus (broadcast messages, copy data): it listens from the start.
  fotwin::bus::Start();
  HWND h = FHandle;
  // The handle is captured by value, so a waking thread does not touch the application object.
  SetWakeMainThread([h](TObject*) { PostMessageW(h, WM_NULL, 0, 0); });
  SetApplicationHandleException([this](TObject* Sender, std::exception_ptr E) { HandleException(Sender, E); });
  Application = this;
}

TApplication::~TApplication() {
  if (Application == this) Application = nullptr;
  // The routes into this object are cut before its window is destroyed, so no wake-up is posted to
  // a dead handle.
  SetApplicationHandleException(nullptr);
  SetWakeMainThread(nullptr);
  if (FHandle) DeallocateHWnd(FHandle);
}

void TApplication::HookMainWindow(const void* Owner, TWindowHookFn Hook) {
  std::lock_guard<std::mutex> g(FHookLock);
  auto hooks = std::make_shared<THookList>(*FHooks);
  bool replaced = false;
  for (auto& h : *hooks)
    if (h.first == Owner) {
      // A replaced hook keeps its place in the calling order; a new one goes to the end.
      h.second = std::move(Hook);
      replaced = true;
      break;
    }
  if (!replaced) hooks->emplace_back(Owner, std::move(Hook));
  FHooks = std::move(hooks);
}

void TApplication::UnhookMainWindow(const void* Owner) {
  std::lock_guard<std::mutex> g(FHookLock);
  for (auto it = FHooks->begin(); it != FHooks->end(); ++it)
    if (it->first == Owner) {
      auto hooks = std::make_shared<THookList>(*FHooks);
      // The iterator belongs to the old list, so its offset is carried over to the copy.
      hooks->erase(hooks->begin() + (it - FHooks->begin()));
      FHooks = std::move(hooks);
      return;
    }
}

void TApplication::WndProc(TMessage& Message) {
  // Holding a reference keeps this list alive without the lock, so a hook may add or remove hooks.
  // One removed meanwhile can still get the current message.
  std::shared_ptr<const THookList> hooks;
  {
    std::lock_guard<std::mutex> g(FHookLock);
    hooks = FHooks;
  }
  for (auto& h : *hooks)
    if (h.second && h.second(Message)) return;
  try {
    if (Message.Msg == WM_NULL) {
      CheckSynchronize();
      return;
    }
    Message.Result = DefWindowProcW(FHandle, Message.Msg, Message.WParam, Message.LParam);
  } catch (...) {
    HandleException(this);
  }
}

bool TApplication::ProcessMessage(MSG& Msg) {
  if (!PeekMessageW(&Msg, nullptr, 0, 0, PM_REMOVE)) return false;
  // Quitting still counts as a message handled, so HandleMessage does not go on to Idle and block
  // there.
  if (Msg.message == WM_QUIT) {
    FTerminated = true;
    return true;
  }
  bool handled = false;
  if (OnMessage) OnMessage(Msg, handled);
  if (!handled) {
    TranslateMessage(&Msg);
    DispatchMessageW(&Msg);
  }
  return true;
}

void TApplication::ProcessMessages() {
  MSG m;
  while (ProcessMessage(m)) {
  }
}

void TApplication::Idle(const MSG&) {
  // Stays true unless OnIdle asks for another round, in which case the loop returns without
  // waiting.
  bool done = true;
  try {
    if (OnIdle) OnIdle(this, done);
  } catch (...) {
    HandleException(this);
  }
  // Calls that were just run may have left new work, so the loop looks again before it blocks.
  if (IsMainThread() && CheckSynchronize()) done = false;
  if (done) WaitMessage();
}

void TApplication::HandleMessage() {
  MSG m;
  if (!ProcessMessage(m)) Idle(m);
}

void TApplication::Run() {
  ShowMainFormForRun();
  while (!FTerminated) {
    // Caught inside the loop, so one failing message does not end the program.
    try {
      HandleMessage();
    } catch (...) {
      HandleException(this);
    }
  }
  // Our windows still stand: what was copied stays pastable after we end.
  fotwin::ClipboardAtExit();
}

void TApplication::Terminate() {
  // PostQuitMessage reaches only the calling thread's queue, so other threads must address the
  // main one.
  if (IsMainThread()) PostQuitMessage(0);
  else PostThreadMessageW(MainThreadID(), WM_QUIT, 0, 0);
}

void TApplication::HandleException(TObject* Sender) { HandleException(Sender, std::current_exception()); }

void TApplication::HandleException(TObject* Sender, std::exception_ptr E) {
  // Null when called outside a catch block; there is nothing to report then.
  if (!E) return;
  try {
    // Rethrown to sort it by type. EAbort has to be caught before the more general Exception, or
    // it would be shown.
    std::rethrow_exception(E);
  } catch (const EAbort&) {
  } catch (const Exception& ex) {
    if (OnException) OnException(Sender, ex);
    else ShowException(ex);
  } catch (const std::exception& ex) {
    Exception wrapped(Utf8ToWide(ex.what()));
    if (OnException) OnException(Sender, wrapped);
    else ShowException(wrapped);
  } catch (...) {
    Exception wrapped(u"Unknown exception");
    if (OnException) OnException(Sender, wrapped);
    else ShowException(wrapped);
  }
}

void TApplication::ShowException(const Exception& E) {
  WideString msg = E.Message();
  // Compares character codes: letters and digits lie above the period, so "Disk full" gains one,
  // while a text ending in "!" or ")" stays as it is.
  if (!msg.empty() && msg.back() > u'.') msg += u'.';
  MessageBox(msg, FTitle, MB_OK | MB_ICONSTOP);
}

int TApplication::MessageBox(const WideString& Text, const WideString& Caption, UINT Flags) {
  // Owned by the window the user works in, so that it shows over it.
  return GetMessageBoxRoutine()(GetActiveWindow(), Text, Caption, Flags);
}
