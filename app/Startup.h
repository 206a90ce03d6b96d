// The program's start and its login loop, and the end asked for by a
// signal.
#pragma once

#include <functional>

#include "platform/rtl/RtlTypes.h"

// Whether a program parameter is an ftl:// link: its first six characters
// are "ftl://" in any case ("FTL://..." is one, "ftl:/x" is not).
bool IsFtlLinkParam(const WideString& Param);

// SIGTERM and SIGINT end the program as its "退出" does.  The handler only
// writes to a pipe; a watcher thread hands the first signal to the main
// thread (through the synchronisation queue, which wakes the message loop),
// where OnStop runs.  A second signal ends the process at once.
class TStopSignals {
public:
  static void Install(std::function<void()> OnStop);
  // The program is ending: a first signal from now on is only counted (the
  // end it asks for is under way), a second still ends the process at once.
  static void Ending();
  // Ends the watcher and restores the handlers from before Install; with
  // Restore false the handlers stay, and signals are only counted (a second
  // still ends the process at once) until it ends.
  static void Uninstall(bool Restore = true);
  // Signals received since Install.
  static int Received();
};

// The steps of "退出": the data module's, or, without one, the login
// manager's logout and end of session; with neither the message loop ends.
void ProgramExit();
// The end on a signal: transfers stop without a question, then
// ProgramExit.
void StopProgramBySignal();

// The login loop: log in (a dialog on every pass after the first), run the
// message loop of the mode window, clean up, and again while a re-login was
// asked for.  The number of passes.
int RunLoginLoop();

// Steps of the start after the display choice, the login loop and the end;
// the process's exit status.
int FotarinMain();
