// Processes: starting programs with argument vectors (never through a shell),
// process handles that are signalled when the process ends, their exit
// codes, the wait for a started program's first wait for input, the
// system's command-line splitting, and the working-set calls.
//
// A program is started by its file: a name without a separator is looked for
// beside the running program first, then along PATH.  A command line is
// split by the system's rules (CommandLineToArgs) into the argument vector
// the new process gets; nothing is ever handed to a shell.
//
// WaitForInputIdle: programs with the window system (those whose file, or a
// library it needs from its own folder, needs libfotwin.so) tell their
// parent when their first thread first waits for input; any other program is
// ready once it has started.
#pragma once

#include <string>
#include <vector>

#include "platform/rtl/Kernel.h"

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x1, STARTF_USESTDHANDLES = 0x100;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x10, CREATE_NEW_PROCESS_GROUP = 0x200,
                       CREATE_UNICODE_ENVIRONMENT = 0x400, CREATE_NO_WINDOW = 0x08000000;

struct STARTUPINFOW {
  DWORD cb = sizeof(STARTUPINFOW);
  WideChar* lpReserved = nullptr;
  WideChar* lpDesktop = nullptr;
  WideChar* lpTitle = nullptr;
  DWORD dwX = 0, dwY = 0, dwXSize = 0, dwYSize = 0, dwXCountChars = 0, dwYCountChars = 0, dwFillAttribute = 0;
  DWORD dwFlags = 0;
  WORD wShowWindow = 0;
  WORD cbReserved2 = 0;
  BYTE* lpReserved2 = nullptr;
  // With STARTF_USESTDHANDLES: handles of open files (or pipes) for the new
  // process's standard input, output and error; null ones stay the parent's.
  HANDLE hStdInput = nullptr, hStdOutput = nullptr, hStdError = nullptr;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr;
  // The process's first thread: the same object as the process here.
  HANDLE hThread = nullptr;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// ApplicationName, when given, is the program; otherwise the first argument
// of CommandLine.  CommandLine is split by CommandLineToArgs into the new
// process's arguments (its first one becomes the program's name as the new
// process sees it).  Environment (when given) is a block of "NAME=value"
// texts each ending with a zero and the block with another one, in UTF-16
// with CREATE_UNICODE_ENVIRONMENT, 8-bit otherwise.  FALSE with
// ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED and the like when the program
// cannot be started.  Close both handles of ProcessInformation.
BOOL CreateProcessW(const WideChar* ApplicationName, WideChar* CommandLine, void* ProcessAttributes,
                    void* ThreadAttributes, BOOL InheritHandles, DWORD CreationFlags, void* Environment,
                    const WideChar* CurrentDirectory, STARTUPINFOW* StartupInfo,
                    PROCESS_INFORMATION* ProcessInformation);
// STILL_ACTIVE while the process runs; its exit status when it ended, 128 +
// the signal when a signal ended it, the code given to TerminateProcess.
BOOL GetExitCodeProcess(HANDLE Process, DWORD* ExitCode);
BOOL TerminateProcess(HANDLE Process, UINT ExitCode);
DWORD GetProcessId(HANDLE Process);
// The pseudo handle of the calling process (only the working-set calls take it).
HANDLE GetCurrentProcess();

// 0 once the process waits for input (at once for a program without the
// window system), WAIT_TIMEOUT when it did not within Milliseconds,
// WAIT_FAILED when the handle is not a process or the process ended first.
DWORD WaitForInputIdle(HANDLE Process, DWORD Milliseconds);

// (SIZE_T)-1 for both sizes gives the unused heap back to the system; other
// values are kept and answered by GetProcessWorkingSetSize but change nothing
// (the system pages memory by itself).  Only the calling process.
BOOL SetProcessWorkingSetSize(HANDLE Process, size_t MinimumWorkingSetSize, size_t MaximumWorkingSetSize);
BOOL GetProcessWorkingSetSize(HANDLE Process, size_t* MinimumWorkingSetSize, size_t* MaximumWorkingSetSize);

namespace fotwin {

// The system's command-line rules: arguments are separated by blanks and
// tabs; a quotation mark starts or ends a quoted part, in which blanks are
// kept and two quotation marks in a row give one; 2n backslashes before a
// quotation mark give n backslashes (the mark then quotes), 2n + 1 give n and
// a literal quotation mark; other backslashes stay.  With FirstIsProgram the
// first argument is a program name: it ends at the first blank outside
// quotation marks and its backslashes always stay.  The inverse of
// BuildCommandLine (platform/rtl/WinFiles.h).
std::vector<WideString> CommandLineToArgs(std::u16string_view CommandLine, bool FirstIsProgram);

// Starts File (a program's path, or a name looked for beside the running
// program and along PATH) with Args (Args[0] is the name the program sees).
// The process handle, or nullptr with the last error set.
struct TStartOptions {
  WideString CurrentDirectory;
  // Standard handles of the new process; null ones are inherited.
  HANDLE StdInput = nullptr, StdOutput = nullptr, StdError = nullptr;
  // "NAME=value" texts replacing the environment (empty: the parent's).
  std::vector<std::string> Environment;
  bool ReplaceEnvironment = false;
};
HANDLE StartProcess(const WideString& File, const std::vector<WideString>& Args, const TStartOptions& Options,
                    DWORD* ProcessId = nullptr);

// Whether the program file has the window system (needs libfotwin.so itself
// or through a library of its own folder).
bool ProgramHasWindowSystem(const std::string& SysPath);

// Called by the message core when a thread first waits for input: tells the
// parent that started this process, once.
void SignalInputIdle();

}  // namespace fotwin
