// Starting programs with argument vectors: the system's command-line
// splitting, exit codes, standard handles, the wait for a program's first
// wait for input, and the end of a process by force.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <cstring>
#include <unistd.h>

#include "platform/rtl/StrUtils.h"
#include "platform/rtl/WinFiles.h"
#include "platform/win/Process.h"

namespace {

const std::string PrintArgs = std::string(FOT_BIN_DIR) + "/fotprintargs";
const std::string IdleWait = std::string(FOT_BIN_DIR) + "/fotidlewait";

// Takes and gives UTF-8, so that the tables below can be written with plain literals.
std::vector<std::string> Split(const char* Line, bool FirstIsProgram) {
  std::vector<std::string> out;
  for (auto& a : fotwin::CommandLineToArgs(Utf8ToWide(Line), FirstIsProgram)) out.push_back(WideToUtf8(a));
  return out;
}

using V = std::vector<std::string>;

// Backslashes count only before a quotation mark: each pair gives one, and an odd one left over
// makes the mark a literal character. So two backslashes and a mark give one backslash and open a
// quotation, while three give one backslash and a literal mark. Inside a quotation a doubled mark
// stands for one.
TEST(CommandLineToArgs, TheSystemsRules) {
  struct Case {
    const char* Line;
    V Args;
  } cases[] = {
      {"", {}},
      {"  a   b\tc  ", {"a", "b", "c"}},
      {"\"a b\" c", {"a b", "c"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"\"", {""}},
      {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
      {"a\\b c\\\\d", {"a\\b", "c\\\\d"}},
      {"\\\"x", {"\"x"}},
      {"\\\\\"x y\"", {"\\x y"}},
      {"\\\\\\\"x", {"\\\"x"}},
      {"\"C:\\Program Files\\\\\" next", {"C:\\Program Files\\", "next"}},
      {"\"unclosed quote", {"unclosed quote"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Split(c.Line, false), c.Args) << c.Line;
  // A program name keeps its backslashes and ends at the first blank outside
  // quotation marks.
  EXPECT_EQ(Split("\"C:\\My Apps\\x.exe\" -a \"b c\"", true), (V{"C:\\My Apps\\x.exe", "-a", "b c"}));
  // The backslash before the mark does not escape it here, as it would in an argument: the mark is
  // dropped and the backslash stays.
  EXPECT_EQ(Split("C:\\dir\\\"x\" y", true), (V{"C:\\dir\\x", "y"}));
}

// Joins and splits again the arguments that are hard to quote: empty ones, blanks and tabs, marks,
// and backslashes at the end or before a mark. The program's name goes first because it is split
// by rules of its own.
TEST(CommandLineToArgs, UndoesTheCommandLineOfAnyArguments) {
  std::vector<WideString> args{u"plain", u"", u"two words", u"quote\"inside", u"trailing\\", u"\\\"", u"a\\\\b",
                               u"tab\there", u"中文 名"};
  std::vector<WideString> withProgram{u"/usr/bin/prog"};
  withProgram.insert(withProgram.end(), args.begin(), args.end());
  EXPECT_EQ(fotwin::CommandLineToArgs(BuildCommandLine(withProgram), true), withProgram);
}

// Runs a program with its output into a pipe; the exit code and the output.
std::pair<DWORD, std::string> RunCaptured(const WideChar* App, const WideString& CommandLine) {
  int p[2];
  // With close-on-exec the program does not inherit the pipe's own descriptors, only the standard
  // output it is given.
  EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
  HANDLE w = HandleFromFd(p[1]);
  STARTUPINFOW si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = w;
  PROCESS_INFORMATION pi;
  // CreateProcessW takes a writable command line, so it gets a copy.
  WideString line = CommandLine;
  BOOL ok = CreateProcessW(App, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  // Has to come before the read loop: while this process holds a write end, read never reports the
  // end of the output.
  CloseHandle(w);
  std::string out;
  // Stays as the result when the program did not start, and matches no exit code expected here.
  DWORD code = 0xDEAD;
  if (ok) {
    char buf[512];
    ssize_t n;
    while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    // Waited for only after the output is drained; a program that fills the pipe would otherwise
    // block and not end.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  ::close(p[0]);
  return {code, out};
}

TEST(CreateProcess, ArgumentsReachTheProgramWhole) {
  WideString prog = Utf8ToWide(PrintArgs);
  // No shell stands between: $HOME and the quoted semicolon arrive as written, and the empty last
  // argument still counts towards the 6.
  auto [code, out] = RunCaptured(nullptr, u"\"" + prog + u"\" one \"two three\" \"a \\\"q\\\"\" $HOME ';' \"\"");
  EXPECT_EQ(out, "<one>\n<two three>\n<a \"q\">\n<$HOME>\n<';'>\n<>\n");
  EXPECT_EQ(code, 6u);
  // The application name given apart: the command line's first argument is
  // only what the program sees as its name.
  std::tie(code, out) = RunCaptured(prog.c_str(), u"shown-name x");
  EXPECT_EQ(out, "<x>\n");
  EXPECT_EQ(code, 1u);
}

// Covers both ways to a program, a full path and a bare name that has to be searched for. Both
// report the same error.
TEST(CreateProcess, MissingProgramFails) {
  WideString line = u"/nonexistent/prog arg";
  PROCESS_INFORMATION pi;
  STARTUPINFOW si;
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  line = u"no-such-program-anywhere";
  EXPECT_FALSE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// A started program with a pipe to its standard input.
struct TFed {
  HANDLE Process = nullptr;
  int Input = -1;
  explicit TFed(const std::string& Program) {
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    // This end stays open until the destructor, so the program blocks on its input for as long as
    // a test needs it to.
    Input = p[1];
    fotwin::TStartOptions o;
    HANDLE r = HandleFromFd(p[0]);
    o.StdInput = r;
    Process = fotwin::StartProcess(Utf8ToWide(Program), {Utf8ToWide(Program)}, o);
    // The program has its own copy of the read end by now, so this one can go.
    CloseHandle(r);
    EXPECT_NE(Process, nullptr);
  }
  void Feed(const char* Line) { EXPECT_EQ(::write(Input, Line, std::strlen(Line)), static_cast<ssize_t>(std::strlen(Line))); }
  // Closing the input comes first: a program such as cat ends at the end of its input, and the
  // wait below would otherwise run out.
  ~TFed() {
    ::close(Input);
    if (Process) {
      EXPECT_EQ(WaitForSingleObject(Process, 10000), WAIT_OBJECT_0);
      CloseHandle(Process);
    }
  }
};

TEST(WaitForInputIdle, OurProgramIsReadyAtItsFirstWaitForInput) {
  ASSERT_TRUE(fotwin::ProgramHasWindowSystem(IdleWait));
  TFed p(IdleWait);
  // Still reading its input: not waiting for window input yet.
  EXPECT_EQ(WaitForInputIdle(p.Process, 100), static_cast<DWORD>(WAIT_TIMEOUT));
  p.Feed("go\n");
  EXPECT_EQ(WaitForInputIdle(p.Process, 10000), 0u);
  // Once idle, always idle.
  EXPECT_EQ(WaitForInputIdle(p.Process, 0), 0u);
  EXPECT_EQ(WaitForSingleObject(p.Process, 10000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(p.Process, &code);
  EXPECT_EQ(code, 0u);
}

TEST(WaitForInputIdle, EndingFirstFails) {
  TFed p(IdleWait);
  p.Feed("exit\n");
  // The line makes the program return before its message loop, so the wait fails at once instead
  // of timing out.
  EXPECT_EQ(WaitForInputIdle(p.Process, 10000), WAIT_FAILED);
}

TEST(WaitForInputIdle, OtherProgramsAreReadyOnceStarted) {
  EXPECT_FALSE(fotwin::ProgramHasWindowSystem(PrintArgs));
  EXPECT_FALSE(fotwin::ProgramHasWindowSystem("/bin/cat"));
  // cat waits on its input forever, yet counts as ready.
  TFed p("/bin/cat");
  EXPECT_EQ(WaitForInputIdle(p.Process, 0), 0u);
}

TEST(TerminateProcess, EndsWithTheGivenCode) {
  TFed p("/bin/cat");
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(p.Process, &code));
  // Before the end the call succeeds as well, with STILL_ACTIVE in place of an exit code.
  EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
  EXPECT_EQ(WaitForSingleObject(p.Process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(TerminateProcess(p.Process, 77));
  EXPECT_EQ(WaitForSingleObject(p.Process, 10000), WAIT_OBJECT_0);
  GetExitCodeProcess(p.Process, &code);
  EXPECT_EQ(code, 77u);
  // An ended process cannot be ended again.
  EXPECT_FALSE(TerminateProcess(p.Process, 1));
}

TEST(SetProcessWorkingSetSize, TrimOrKeep) {
  // The pair of -1 asks for a trim and sets no limits. Equal limits are allowed, but a minimum
  // above the maximum is refused.
  EXPECT_TRUE(SetProcessWorkingSetSize(GetCurrentProcess(), static_cast<size_t>(-1), static_cast<size_t>(-1)));
  EXPECT_TRUE(SetProcessWorkingSetSize(GetCurrentProcess(), 20000000, 20000000));
  size_t lo = 0, hi = 0;
  ASSERT_TRUE(GetProcessWorkingSetSize(GetCurrentProcess(), &lo, &hi));
  EXPECT_EQ(lo, 20000000u);
  EXPECT_EQ(hi, 20000000u);
  EXPECT_FALSE(SetProcessWorkingSetSize(GetCurrentProcess(), 2, 1));
}

}  // namespace
