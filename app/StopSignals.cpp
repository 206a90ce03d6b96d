#include "app/Startup.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "albums/transfer/TransPixController.h"
#include "albums/transfer/TransTask.h"
#include "platform/rtl/Threads.h"
#include "platform/vcl/Forms.h"

namespace {

int StopPipe[2] = {-1, -1};
volatile sig_atomic_t SignalCount = 0;
std::thread StopWatcher;
std::function<void()> StopHandler;
struct sigaction OldTerm, OldInt;

void OnStopSignal(int Sig) {
  SignalCount = SignalCount + 1;
  if (SignalCount >= 2) _exit(128 + Sig);
  const int saved = errno;
  const char b = 1;
  if (StopPipe[1] >= 0) (void)!write(StopPipe[1], &b, 1);
  errno = saved;
}

void WatchStopPipe(int Fd) {
  for (;;) {
    char b = 0;
    ssize_t n = read(Fd, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || b == 0) return;  // closed, or Uninstall's wake
    TThread::Queue(nullptr, [] {
      if (StopHandler) StopHandler();
    });
  }
}

}  // namespace

void TStopSignals::Install(std::function<void()> OnStop) {
  Uninstall();
  StopHandler = std::move(OnStop);
  SignalCount = 0;
  if (pipe2(StopPipe, O_CLOEXEC) != 0) {
    StopPipe[0] = StopPipe[1] = -1;
    return;
  }
  StopWatcher = std::thread(WatchStopPipe, StopPipe[0]);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // Handlers kept by an Uninstall without restoring are not the ones before.
  struct sigaction old {};
  sigaction(SIGTERM, &sa, &old);
  if (old.sa_handler != OnStopSignal) OldTerm = old;
  sigaction(SIGINT, &sa, &old);
  if (old.sa_handler != OnStopSignal) OldInt = old;
}

void TStopSignals::Ending() {
  // Queued calls of the watcher find no handler.
  StopHandler = nullptr;
}

void TStopSignals::Uninstall(bool Restore) {
  if (StopPipe[1] < 0) return;
  if (Restore) {
    sigaction(SIGTERM, &OldTerm, nullptr);
    sigaction(SIGINT, &OldInt, nullptr);
  }
  const int in = StopPipe[0], out = StopPipe[1];
  // Taken from the handler before it is closed: a signal now writes nowhere.
  StopPipe[1] = -1;
  const char wake = 0;
  (void)!write(out, &wake, 1);
  if (StopWatcher.joinable()) StopWatcher.join();
  close(in);
  close(out);
  StopPipe[0] = -1;
  StopHandler = nullptr;
}

int TStopSignals::Received() { return SignalCount; }

void StopProgramBySignal() {
  // The close of the main window would ask whether to stop running
  // transfers; a signal means yes.
  if (TransPixController) {
    try {
      TransPixController->StopAll();
      TransPixController->Tasks()->Clear();
    } catch (...) {
      if (Application) Application->HandleException(Application);
    }
  }
  ProgramExit();
}
