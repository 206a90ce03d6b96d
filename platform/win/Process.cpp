/*
 * Starts programs with posix_spawn and presents them as waitable handles with exit codes.
 * StartProcess finds the file, builds arguments, environment and descriptors, and registers a
 * TProcessObject; waits and queries then poll waitpid through its Reap, under the kernel lock. If
 * the program's ELF dependencies lead to the window system, parent and child also share a pipe:
 * the child writes one byte through SignalInputIdle, and WaitForInputIdle reads it in the parent.
 * Children whose object goes away early are kept in a list and reaped at a later start.
 */
#include "platform/win/Process.h"

#include <elf.h>
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Library.h"

extern char** environ;

namespace {

// StartProcess puts the number of the pipe's write end into this variable, and gIdleFd reads it in
// the child.
constexpr const char* IdleFdVariable = "FOTARIN_INPUT_IDLE_FD";

// The write end of the pipe our parent waits on; taken over at load time so
// that it never reaches programs this process starts.
std::atomic<int> gIdleFd = [] {
  const char* v = std::getenv(IdleFdVariable);
  int fd = -1;
  if (v && *v) {
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    // Accepted is a plain decimal number from 3 to 65535 that names an open descriptor. Text such
    // as "5x" fails because end does not reach the terminator, and 0 to 2 are refused because they
    // are the standard streams.
    if (end && !*end && n > 2 && n < 65536 && ::fcntl(static_cast<int>(n), F_GETFD) >= 0) {
      fd = static_cast<int>(n);
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::unsetenv(IdleFdVariable);
  }
  return fd;
}();

// A child process behind a handle. Nothing notifies this object when the child exits, so it is
// polled: a wait asks IsSignaled again and again, and that tries to reap.
class TProcessObject : public TWaitableObject {
public:
  TProcessObject(pid_t APid, int AIdleFd) : Pid(APid), IdleFd(AIdleFd) {}
  ~TProcessObject() override;
  bool IsSignaled(DWORD) override {
    Reap();
    return Reaped;
  }
  bool Polled() const override { return true; }
  // Under the kernel lock.
  void Reap() {
    // Once reaped, the pid may be given to another process, so it must not be waited for or
    // signalled again. Reaped guards both this and TerminateProcess.
    if (Reaped) return;
    int st = 0;
    if (::waitpid(Pid, &st, WNOHANG) != Pid) return;
    Reaped = true;
    // TerminateProcess has already stored the caller's exit code, which would otherwise be
    // replaced by 137, that is 128 plus SIGKILL.
    if (Terminated) return;
    if (WIFEXITED(st)) {
      ExitCode = static_cast<DWORD>(WEXITSTATUS(st));
    } else if (WIFSIGNALED(st)) {
      ExitCode = 128 + static_cast<DWORD>(WTERMSIG(st));
    }
  }

  const pid_t Pid;
  // Read end of the idle pipe, owned by this object. It is -1 when there is no pipe or TIdleObject
  // has closed it.
  int IdleFd;
  bool Reaped = false;
  bool Terminated = false;
  // Stays true once set, so later calls of WaitForInputIdle succeed at once.
  bool Idle = false;
  DWORD ExitCode = STILL_ACTIVE;
};

// Children whose handles were closed while they ran: reaped later, so that
// none stays a zombie.  Under the kernel lock.
std::vector<pid_t>& Orphans() {
  static auto* o = new std::vector<pid_t>;
  return *o;
}

void ReapOrphans() {
  auto& o = Orphans();
  // A result of 0 means still running and keeps the entry. Both a collected child and an error
  // drop it, since neither can be waited for later.
  o.erase(std::remove_if(o.begin(), o.end(), [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) != 0; }), o.end());
}

// Takes the kernel lock, a std::mutex that cannot be entered twice, so the last reference must not
// go while that lock is held. The functions below declare their shared pointer before the guard,
// which releases the lock first.
TProcessObject::~TProcessObject() {
  if (IdleFd >= 0) ::close(IdleFd);
  if (Reaped) return;
  std::lock_guard<std::mutex> g(KernelLock());
  if (::waitpid(Pid, nullptr, WNOHANG) == 0) Orphans().push_back(Pid);
}

// Signalled once the process told it waits for input (or has no window
// system: then IdleFd is -1 and Idle set from the start).
class TIdleObject : public TWaitableObject {
public:
  explicit TIdleObject(std::shared_ptr<TProcessObject> AProc) : Proc(std::move(AProc)) {}
  bool IsSignaled(DWORD) override {
    if (Proc->Idle) return true;
    if (Proc->IdleFd < 0) return false;
    char c;
    // The read end does not block: -1 means no news yet, and the wait goes on. One byte is the
    // child's signal, and 0 means that no write end is open any more.
    ssize_t n = ::read(Proc->IdleFd, &c, 1);
    if (n == 1) {
      Proc->Idle = true;
      ::close(Proc->IdleFd);
      Proc->IdleFd = -1;
      return true;
    }
    if (n == 0) {
      // The process ended (or closed the pipe) without waiting for input.
      ::close(Proc->IdleFd);
      Proc->IdleFd = -1;
      // Ends the wait as well, but lets WaitForInputIdle report failure instead of readiness.
      Ended = true;
      return true;
    }
    return false;
  }
  bool Polled() const override { return true; }
  std::shared_ptr<TProcessObject> Proc;
  bool Ended = false;
};

// ---- ELF: does a program need the window system? ----------------------------

bool ReadAt(int Fd, uint64_t Offset, void* Buffer, size_t Size) {
  // A short read counts as failure, so callers do not work on a partly filled buffer.
  return ::pread(Fd, Buffer, Size, static_cast<off_t>(Offset)) == static_cast<ssize_t>(Size);
}

// The DT_NEEDED names of a 64-bit little-endian ELF file; empty for anything
// else.  Every count and offset is checked against the file before use.
std::vector<std::string> NeededLibraries(const std::string& Path) {
  std::vector<std::string> out;
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st;
  Elf64_Ehdr eh;
  if (::fstat(fd, &st) != 0 || !ReadAt(fd, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 ||
      eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB ||
      eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > 256) {
    ::close(fd);
    return out;
  }
  const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  std::vector<Elf64_Phdr> ph(eh.e_phnum);
  if (eh.e_phoff > fileSize || !ReadAt(fd, eh.e_phoff, ph.data(), ph.size() * sizeof(Elf64_Phdr))) {
    ::close(fd);
    return out;
  }
  // The dynamic section gives the string table as a virtual address, which has to be mapped to a
  // file offset through the loadable segments. With a segment at address 0x2000 and offset 0x1000,
  // address 0x2340 becomes 0x1340.
  auto toOffset = [&](uint64_t Addr, uint64_t& Off) {
    for (auto& p : ph)
      if (p.p_type == PT_LOAD && Addr >= p.p_vaddr && Addr - p.p_vaddr < p.p_filesz) {
        Off = p.p_offset + (Addr - p.p_vaddr);
        return Off < fileSize;
      }
    return false;
  };
  for (auto& p : ph) {
    // The size is compared with what remains after the offset, because adding the two could wrap
    // round.
    if (p.p_type != PT_DYNAMIC || p.p_offset > fileSize || p.p_filesz > fileSize - p.p_offset) continue;
    size_t count = std::min<size_t>(p.p_filesz / sizeof(Elf64_Dyn), 4096);
    std::vector<Elf64_Dyn> dyn(count);
    if (!ReadAt(fd, p.p_offset, dyn.data(), count * sizeof(Elf64_Dyn))) break;
    uint64_t strtab = 0, strsz = 0;
    std::vector<uint64_t> needed;
    for (auto& d : dyn) {
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
      if (d.d_tag == DT_STRSZ) strsz = d.d_un.d_val;
      // Just the offsets are collected here, since the string table entry may come after the
      // DT_NEEDED ones.
      if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
    }
    uint64_t off = 0;
    if (!strtab || !toOffset(strtab, off) || strsz > fileSize - off || strsz > (1u << 20)) break;
    std::string table(static_cast<size_t>(strsz), '\0');
    if (!ReadAt(fd, off, table.data(), table.size())) break;
    for (uint64_t n : needed)
      if (n < table.size()) out.emplace_back(table.c_str() + n);
    break;
  }
  ::close(fd);
  return out;
}

// Follows the dependencies that lie beside the file; libraries found elsewhere are not opened.
// Seen stops cycles and repeated work, and Depth limits the chain to levels 0 to 6.
bool NeedsWindowSystem(const std::string& Path, std::set<std::string>& Seen, int Depth) {
  if (Depth > 6 || !Seen.insert(Path).second) return false;
  std::string folder = Path.substr(0, Path.rfind('/') + 1);
  for (const std::string& lib : NeededLibraries(Path)) {
    if (lib == "libfotwin.so") return true;
    if (lib.find('/') != std::string::npos) continue;
    std::string beside = folder + lib;
    if (::access(beside.c_str(), R_OK) == 0 && NeedsWindowSystem(beside, Seen, Depth + 1)) return true;
  }
  return false;
}

// The program's file: a path as given, a bare name beside the running
// program, else along PATH.  Empty when there is none.
std::string ResolveProgram(const WideString& File) {
  std::string sys = ToSysPath(File);
  if (sys.empty()) return sys;
  // A path is returned without a test; if the file is missing, posix_spawn reports it in
  // StartProcess.
  if (sys.find('/') != std::string::npos) return sys;
  std::string beside = ToSysPath(ProgramFolder()) + sys;
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  const char* path = std::getenv("PATH");
  std::string all = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t b = 0;
  // The comparison includes the end so that a trailing empty entry counts: "/bin:" gives /bin and
  // then the current directory.
  while (b <= all.size()) {
    size_t e = all.find(':', b);
    if (e == std::string::npos) e = all.size();
    std::string dir = all.substr(b, e - b);
    if (dir.empty()) dir = ".";
    std::string cand = dir + "/" + sys;
    struct stat st;
    // Directories can pass the X_OK test too, hence the check for a regular file.
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
    b = e + 1;
  }
  return std::string();
}

HANDLE const CurrentProcessPseudo = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Remembered numbers without effect on memory: 200 and 1380 pages of 4096 bytes to begin with,
// replaced by SetProcessWorkingSetSize and handed back by GetProcessWorkingSetSize.
std::pair<size_t, size_t>& WorkingSet() {
  static std::pair<size_t, size_t> ws{200 * 4096, 1380 * 4096};
  return ws;
}

}  // namespace

namespace fotwin {

// Splits a command line by the Windows quoting rules. The program name has simpler ones: quotes
// group and are dropped, and backslashes are ordinary characters. A blank line gives an empty
// list.
std::vector<WideString> CommandLineToArgs(std::u16string_view Line, bool FirstIsProgram) {
  std::vector<WideString> out;
  size_t i = 0, n = Line.size();
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
  if (FirstIsProgram) {
    while (i < n && blank(Line[i])) ++i;
    if (i < n) {
      WideString prog;
      bool quoted = false;
      for (; i < n; ++i) {
        char16_t c = Line[i];
        if (c == u'"') {
          quoted = !quoted;
          continue;
        }
        if (!quoted && blank(c)) break;
        prog += c;
      }
      out.push_back(prog);
    }
  }
  for (;;) {
    while (i < n && blank(Line[i])) ++i;
    if (i >= n) break;
    WideString arg;
    bool quoted = false;
    while (i < n) {
      char16_t c = Line[i];
      if (c == u'\\') {
        size_t slashes = 0;
        while (i < n && Line[i] == u'\\') ++slashes, ++i;
        if (i < n && Line[i] == u'"') {
          // Before a quotation mark, two backslashes stand for one, and an odd one left over makes
          // the mark literal: three backslashes and a mark give one backslash and a mark.
          // Elsewhere backslashes are kept as they are, so C:\dir needs no doubling.
          arg.append(slashes / 2, u'\\');
          if (slashes % 2) {
            arg += u'"';
            ++i;
          }
          // An even run leaves the mark to quote or unquote below.
        } else {
          arg.append(slashes, u'\\');
        }
        continue;
      }
      if (c == u'"') {
        // Inside quotes, a doubled mark stands for one literal mark and the quoting goes on.
        if (quoted && i + 1 < n && Line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && blank(c)) break;
      arg += c;
      ++i;
    }
    // Added even when empty, so that "" on the command line is passed on as an empty argument.
    out.push_back(arg);
  }
  return out;
}

bool ProgramHasWindowSystem(const std::string& SysPath) {
  std::set<std::string> seen;
  return NeedsWindowSystem(SysPath, seen, 0);
}

// Reports once to the parent that this process waits for input. The plain load is a cheap way out
// for later calls; the exchange lets just one thread get the descriptor, so it is written and
// closed once.
void SignalInputIdle() {
  if (gIdleFd.load(std::memory_order_relaxed) < 0) return;
  int fd = gIdleFd.exchange(-1);
  if (fd < 0) return;
  char c = 'I';
  ssize_t r = ::write(fd, &c, 1);
  (void)r;
  ::close(fd);
}

// Args is the complete argument list, with the program name first; if it is empty, the resolved
// path takes that place. The caller owns the returned handle; null means failure with the last
// error set.
HANDLE StartProcess(const WideString& File, const std::vector<WideString>& Args, const TStartOptions& Options,
                    DWORD* ProcessId) {
  std::string program = ResolveProgram(File);
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::vector<std::string> argv8;
  for (const WideString& a : Args) argv8.push_back(WideToUtf8(a));
  if (argv8.empty()) argv8.push_back(program);
  std::vector<char*> argv;
  // These pointers lead into the strings of argv8, so that vector must not change from here until
  // the spawn. The same holds for env8 and envp.
  for (auto& a : argv8) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env8;
  if (Options.ReplaceEnvironment) {
    env8 = Options.Environment;
  } else {
    for (char** e = environ; e && *e; ++e) env8.emplace_back(*e);
  }
  // A program with the window system tells us when it first waits for input.
  int idle[2] = {-1, -1};
  bool windowed = ProgramHasWindowSystem(program);
  if (windowed && ::pipe2(idle, O_CLOEXEC) == 0) {
    ::fcntl(idle[0], F_SETFL, O_NONBLOCK);
    // An entry for the same variable is removed first, or the child could find the old number
    // before the new one.
    env8.erase(std::remove_if(env8.begin(), env8.end(),
                              [](const std::string& e) { return e.rfind(std::string(IdleFdVariable) + "=", 0) == 0; }),
               env8.end());
    env8.push_back(std::string(IdleFdVariable) + "=" + std::to_string(idle[1]));
  }
  std::vector<char*> envp;
  for (auto& e : env8) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The same number: the action clears close-on-exec for the child only.
  if (idle[1] >= 0) posix_spawn_file_actions_adddup2(&fa, idle[1], idle[1]);
  HANDLE std3[3] = {Options.StdInput, Options.StdOutput, Options.StdError};
  for (int k = 0; k < 3; ++k)
    if (std3[k]) {
      int fd = HandleToFd(std3[k]);
      // A handle without a descriptor is passed over, and the child then inherits this process's
      // stream of that number.
      if (fd >= 0) posix_spawn_file_actions_adddup2(&fa, fd, k);
    }
  std::string cwd;
  if (!Options.CurrentDirectory.empty()) {
    cwd = ToSysPath(Options.CurrentDirectory);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with the default signal handling and an empty mask.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its copy of the write end; while it stayed open, the read in TIdleObject
  // would not see the end of the pipe when the child exits.
  if (idle[1] >= 0) ::close(idle[1]);
  if (err != 0) {
    if (idle[0] >= 0) ::close(idle[0]);
    // posix_spawn returns its error instead of setting errno, so it is stored for the conversion.
    errno = err;
    SetLastErrorFromErrno();
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(KernelLock());
    ReapOrphans();
  }
  auto proc = std::make_shared<TProcessObject>(pid, idle[0]);
  // Without a pipe there is nothing to wait for, so WaitForInputIdle has to succeed at once.
  if (idle[0] < 0) proc->Idle = true;
  if (ProcessId) *ProcessId = static_cast<DWORD>(pid);
  return RegisterHandle(proc);
}

}  // namespace fotwin

using namespace fotwin;

BOOL CreateProcessW(const WideChar* ApplicationName, WideChar* CommandLine, void*, void*, BOOL, DWORD CreationFlags,
                    void* Environment, const WideChar* CurrentDirectory, STARTUPINFOW* StartupInfo,
                    PROCESS_INFORMATION* ProcessInformation) {
  std::vector<WideString> args = CommandLineToArgs(CommandLine ? CommandLine : u"", true);
  // ApplicationName decides which file runs, and the command line supplies the arguments, its
  // first word included. Without a name, that first word is also the file.
  WideString file = ApplicationName && *ApplicationName ? WideString(ApplicationName)
                                                        : (args.empty() ? WideString() : args[0]);
  if (file.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (args.empty()) args.push_back(file);
  TStartOptions o;
  if (CurrentDirectory) o.CurrentDirectory = CurrentDirectory;
  if (StartupInfo && (StartupInfo->dwFlags & STARTF_USESTDHANDLES)) {
    o.StdInput = StartupInfo->hStdInput;
    o.StdOutput = StartupInfo->hStdOutput;
    o.StdError = StartupInfo->hStdError;
  }
  if (Environment) {
    o.ReplaceEnvironment = true;
    if (CreationFlags & CREATE_UNICODE_ENVIRONMENT) {
      // The block is a run of zero-terminated strings ended by an empty one, so the step is the
      // length plus one and the loop stops at a leading zero.
      for (auto* p = static_cast<const WideChar*>(Environment); *p; p += std::char_traits<WideChar>::length(p) + 1)
        o.Environment.push_back(WideToUtf8(p));
    } else {
      for (auto* p = static_cast<const char*>(Environment); *p; p += std::strlen(p) + 1)
        o.Environment.push_back(WideToUtf8(AnsiToWide(p)));
    }
  }
  DWORD pid = 0;
  HANDLE h = StartProcess(file, args, o, &pid);
  if (!h) return FALSE;
  if (ProcessInformation) {
    ProcessInformation->hProcess = h;
    // A second handle to the same process object: callers can close both separately, and waiting
    // on the thread handle waits for the process.
    ProcessInformation->hThread = RegisterHandle(LookupHandle(h));
    ProcessInformation->dwProcessId = pid;
    ProcessInformation->dwThreadId = pid;
  } else {
    CloseHandle(h);
  }
  return TRUE;
}

// Reaps first, so the answer is current even if nobody has waited. After TerminateProcess the
// result stays STILL_ACTIVE until the child has really been collected.
BOOL GetExitCodeProcess(HANDLE Process, DWORD* ExitCode) {
  auto p = LookupHandleAs<TProcessObject>(Process);
  if (!p || !ExitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(KernelLock());
  p->Reap();
  *ExitCode = p->Reaped ? p->ExitCode : STILL_ACTIVE;
  return TRUE;
}

BOOL TerminateProcess(HANDLE Process, UINT ExitCode) {
  auto p = LookupHandleAs<TProcessObject>(Process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(KernelLock());
    p->Reap();
    // An ended process cannot be killed, and its pid may already belong to another one.
    if (p->Reaped) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Set before the signal and under the lock, so that the Reap which collects the child finds
    // the caller's exit code in place.
    p->Terminated = true;
    p->ExitCode = ExitCode;
    ::kill(p->Pid, SIGKILL);
  }
  KernelChanged();
  return TRUE;
}

DWORD GetProcessId(HANDLE Process) {
  if (Process == CurrentProcessPseudo) return GetCurrentProcessId();
  auto p = LookupHandleAs<TProcessObject>(Process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(p->Pid);
}

HANDLE GetCurrentProcess() { return CurrentProcessPseudo; }

DWORD WaitForInputIdle(HANDLE Process, DWORD Milliseconds) {
  auto p = LookupHandleAs<TProcessObject>(Process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  // Each call gets its own waiter, while the idle state and the pipe stay in the shared process
  // object.
  auto idle = std::make_shared<TIdleObject>(p);
  DWORD r = KernelWait({idle}, false, Milliseconds);
  if (r == WAIT_TIMEOUT) return WAIT_TIMEOUT;
  std::lock_guard<std::mutex> g(KernelLock());
  if (idle->Ended) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return 0;
}

BOOL SetProcessWorkingSetSize(HANDLE Process, size_t Minimum, size_t Maximum) {
  if (Process != CurrentProcessPseudo && GetProcessId(Process) != GetCurrentProcessId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Both values at -1 ask to empty the working set; here the C library's free heap memory goes
  // back to the system, and the stored limits stay.
  if (Minimum == static_cast<size_t>(-1) && Maximum == static_cast<size_t>(-1)) {
    ::malloc_trim(0);
    return TRUE;
  }
  if (Minimum > Maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(KernelLock());
  WorkingSet() = {Minimum, Maximum};
  return TRUE;
}

BOOL GetProcessWorkingSetSize(HANDLE Process, size_t* Minimum, size_t* Maximum) {
  if (!Minimum || !Maximum) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> g(KernelLock());
  *Minimum = WorkingSet().first;
  *Maximum = WorkingSet().second;
  return TRUE;
}
