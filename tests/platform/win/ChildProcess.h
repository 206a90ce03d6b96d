// A program started through the system's process calls, its standard output
// and error read while the calling thread keeps serving its messages (so that
// a server on this thread answers the child meanwhile).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Process.h"
#include "platform/win/User.h"

class TChild {
public:
  TChild() = default;
  ~TChild() {
    if (FProcess) {
      DWORD code = 0;
      if (GetExitCodeProcess(FProcess, &code) && code == STILL_ACTIVE) TerminateProcess(FProcess, 1);
      WaitForSingleObject(FProcess, 5000);
      CloseHandle(FProcess);
    }
    for (int fd : {FOut, FErr})
      if (fd >= 0) ::close(fd);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  // Env, when given, replaces the environment.
  bool Start(const std::string& Program, const std::vector<std::string>& Args,
             const std::vector<std::string>* Env = nullptr) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return false;
    FOut = out[0];
    FErr = err[0];
    ::fcntl(FOut, F_SETFL, O_NONBLOCK);
    ::fcntl(FErr, F_SETFL, O_NONBLOCK);
    fotwin::TStartOptions o;
    HANDLE w1 = HandleFromFd(out[1]), w2 = HandleFromFd(err[1]);
    o.StdOutput = w1;
    o.StdError = w2;
    if (Env) {
      o.ReplaceEnvironment = true;
      o.Environment = *Env;
    }
    std::vector<WideString> argv{Utf8ToWide(Program)};
    for (auto& a : Args) argv.push_back(Utf8ToWide(a));
    FProcess = fotwin::StartProcess(Utf8ToWide(Program), argv, o);
    CloseHandle(w1);
    CloseHandle(w2);
    return FProcess != nullptr;
  }

  // Serves messages until Out holds Text (true), the child ended or Ms passed.
  bool WaitForOutput(const std::string& Text, DWORD Ms) {
    return Serve([&] { return Out.find(Text) != std::string::npos; }, Ms) == served;
  }
  // Serves messages until the child ended; its exit code, or -1 when it ran
  // past Ms (it is then stopped).
  int Wait(DWORD Ms) {
    if (Serve([] { return false; }, Ms) == timedOut) {
      TerminateProcess(FProcess, 1);
      WaitForSingleObject(FProcess, 5000);
      Drain();
      return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(FProcess, &code);
    return static_cast<int>(code);
  }
  HANDLE Process() const { return FProcess; }

  std::string Out, Err;

private:
  void Drain() {
    char buf[4096];
    for (auto [fd, to] : {std::pair<int, std::string*>{FOut, &Out}, {FErr, &Err}}) {
      ssize_t n;
      while (fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0) to->append(buf, static_cast<size_t>(n));
    }
  }
  enum TServed { served, ended, timedOut };
  template <class F>
  TServed Serve(F Done, DWORD Ms) {
    uint64_t deadline = GetTickCount64() + Ms;
    for (;;) {
      Drain();
      if (Done()) return served;
      if (WaitForSingleObject(FProcess, 0) == WAIT_OBJECT_0) {
        Drain();
        return Done() ? served : ended;
      }
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
      }
      if (GetTickCount64() >= deadline) return timedOut;
      MsgWaitForMultipleObjectsEx(1, &FProcess, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
  }

  HANDLE FProcess = nullptr;
  int FOut = -1, FErr = -1;
};
