// The context menu of shell items: open (folders, through xdg-open), rename
// (the view's label editing; SetNameOf renames), delete (into the trash).
#include "platform/rtl/StrUtils.h"
#include "platform/win/shell/ShellInternal.h"

// Our headers first: the system's <fcntl.h> defines LOCK_WRITE and LOCK_READ.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <thread>

extern char** environ;

namespace fotshell {

namespace {

// The values are offsets from FirstCmd, indexes into kCommandTable and the numbers InvokeCommand
// accepts, so the enum and the table must keep the same order.
enum : UINT { kOpen = 0, kRename = 1, kDelete = 2, kCommands = 3 };

struct TCommand {
  const char* Verb;
  const char16_t* Text;
  const char16_t* Help;
};
const TCommand kCommandTable[kCommands] = {
    {"open", u"打开(&O)", u"打开文件夹"},
    {"rename", u"重命名(&M)", u"重命名所选的项目"},
    {"delete", u"删除(&D)", u"把所选的项目移到回收站"},
};

class TContextMenu : public TInterfacedImpl<IContextMenu2> {
public:
  TContextMenu(HWND Owner, std::vector<TItems> Items) : FOwner(Owner), FItems(std::move(Items)) {}

  // Adds the commands that fit the items and Flags, from position Index on. Identifiers keep their
  // fixed offsets even when a command is left out: for two files only delete is added, as FirstCmd
  // + 2.
  HRESULT QueryContextMenu(HMENU Menu, UINT Index, UINT FirstCmd, UINT LastCmd, UINT Flags) override {
    if (!Menu) return E_INVALIDARG;
    UINT used = 0;
    UINT pos = Index;
    for (UINT c = 0; c < kCommands; ++c) {
      if (!Offered(c) || (c != kOpen && (Flags & CMF_DEFAULTONLY)) || (c == kRename && !(Flags & CMF_CANRENAME)) ||
          FirstCmd + c > LastCmd)
        continue;
      if (!InsertMenuW(Menu, pos++, MF_BYPOSITION | MF_STRING, FirstCmd + c, kCommandTable[c].Text))
        return E_FAIL;
      if (c == kOpen) SetMenuDefaultItem(Menu, FirstCmd + c, FALSE);
      // The result must be the highest offset used plus one, not the number of entries. With
      // delete alone it is 3, which keeps the caller from giving FirstCmd + 2 to another menu.
      used = c + 1;
    }
    return MakeHResult(used);
  }

  // Finds the command by number or by verb, then runs it on the items in order. Open and delete
  // stop at the first item that fails; what was done before it stays done.
  HRESULT InvokeCommand(CMINVOKECOMMANDINFO* Info) override {
    if (!Info || Info->cbSize < sizeof(CMINVOKECOMMANDINFO)) return E_INVALIDARG;
    UINT cmd = kCommands;
    auto* ex = reinterpret_cast<CMINVOKECOMMANDINFOEX*>(Info);
    // The wide verb lies only in the longer structure, so both the flag and cbSize must vouch for
    // it before it is read. A small integer in its place is no string, and the choice falls to
    // lpVerb.
    if ((Info->fMask & CMIC_MASK_UNICODE) && Info->cbSize >= sizeof(CMINVOKECOMMANDINFOEX) && ex->lpVerbW &&
        !IS_INTRESOURCE(ex->lpVerbW)) {
      cmd = ByVerb(WideToUtf8(ex->lpVerbW));
    } else if (IS_INTRESOURCE(Info->lpVerb)) {
      cmd = static_cast<UINT>(reinterpret_cast<uintptr_t>(Info->lpVerb));
    } else if (Info->lpVerb) {
      cmd = ByVerb(Info->lpVerb);
    }
    // Checked again because a verb can arrive without the menu ever having been filled. It also
    // leaves kDelete as the one value that reaches the default case below.
    if (cmd >= kCommands || !Offered(cmd)) return Fail(E_INVALIDARG, u"这个命令不能用于所选的项目");
    bool quiet = Info->fMask & CMIC_MASK_FLAG_NO_UI;
    HWND owner = Info->hwnd ? Info->hwnd : FOwner;
    switch (cmd) {
      case kOpen:
        for (auto& item : FItems) {
          std::string path;
          PathOf(item, path);
          int error = 0;
          // The folder is one argument: xdg-open never sees it as more.
          if (!Spawn({"xdg-open", path}, error)) {
            return Report(owner, quiet, HResultFromWin32(ErrnoToWinError(error)),
                          u"不能打开 " + FromSysPath(path) + u"：没有找到 xdg-open");
          }
        }
        return S_OK;
      case kRename:
        // Only the view that shows the item can put its label into editing.
        return Fail(E_NOTIMPL, u"重命名由显示这个项目的视图完成");
      default:
        for (auto& item : FItems) {
          std::string path;
          PathOf(item, path);
          WideString why;
          if (!MoveToTrash(path, why)) return Report(owner, quiet, HResultFromWin32(ERROR_NOT_SUPPORTED), why);
        }
        return S_OK;
    }
  }

  // Size counts characters, wide ones for the W kinds, and includes the closing null: "open" needs
  // a Size of 5. A text that does not fit is refused, never cut.
  HRESULT GetCommandString(UINT_PTR Cmd, UINT Kind, UINT*, char* Name, UINT Size) override {
    if (Cmd >= kCommands) return E_INVALIDARG;
    if (Kind == GCS_VALIDATEA || Kind == GCS_VALIDATEW) return Offered(static_cast<UINT>(Cmd)) ? S_OK : S_FALSE;
    if (!Name || Size == 0) return E_INVALIDARG;
    const TCommand& c = kCommandTable[Cmd];
    if (Kind == GCS_VERBA || Kind == GCS_HELPTEXTA) {
      std::string s = Kind == GCS_VERBA ? std::string(c.Verb) : WideToAnsi(c.Help);
      if (s.size() >= Size) return E_INVALIDARG;
      std::memcpy(Name, s.c_str(), s.size() + 1);
      return S_OK;
    }
    if (Kind == GCS_VERBW || Kind == GCS_HELPTEXTW) {
      WideString s = Kind == GCS_VERBW ? Utf8ToWide(c.Verb) : WideString(c.Help);
      if (s.size() >= Size) return E_INVALIDARG;
      auto* w = reinterpret_cast<WideChar*>(Name);
      std::copy(s.begin(), s.end(), w);
      w[s.size()] = 0;
      return S_OK;
    }
    return E_INVALIDARG;
  }

  // The menu's commands are plain text: nothing to draw, measure or fill.
  HRESULT HandleMenuMsg(UINT, WPARAM, LPARAM) override { return S_OK; }

private:
  // kCommands stands for an unknown verb, which the range check in InvokeCommand then rejects.
  static UINT ByVerb(const std::string& Verb) {
    for (UINT c = 0; c < kCommands; ++c)
      if (SameText(Verb, kCommandTable[c].Verb)) return c;
    return kCommands;
  }
  // Open is offered for folders only, rename for one file or folder, delete
  // for files and folders.
  bool Offered(UINT Cmd) const {
    // Without this an empty selection would pass the loop and be offered open and delete.
    if (FItems.empty()) return false;
    for (auto& item : FItems) {
      // An item list with no identifiers is the desktop. It is treated like Computer: a folder
      // kind without a path, so open is not offered for it.
      TKind k = item.empty() ? TKind::Computer : item.back().Kind;
      std::string path;
      if (Cmd == kOpen && (!IsFolderKind(k) || !PathOf(item, path))) return false;
      if (Cmd != kOpen && !IsFileSystem(k)) return false;
    }
    return Cmd != kRename || FItems.size() == 1;
  }
  // Records the reason for LastError even when Quiet suppresses the message box, and hands Hr back
  // so that callers can return it directly.
  HRESULT Report(HWND Owner, bool Quiet, HRESULT Hr, const WideString& Why) {
    Fail(Hr, Why);
    if (!Quiet) MessageBoxW(Owner, Why.c_str(), u"文件操作", MB_OK | MB_ICONERROR);
    return Hr;
  }

  HWND FOwner;
  std::vector<TItems> FItems;
};

}  // namespace

HRESULT MakeContextMenu(HWND Owner, std::vector<TItems> Items, const IID& Riid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  ComPtr<TContextMenu> m(new TContextMenu(Owner, std::move(Items)));
  return m->QueryInterface(Riid, Object);
}

// Builds the environment for a started program. An entry with the prefix loses it and takes the
// place of the plain entry of that name: PATH=/a with FOTARIN_USER_PATH=/b gives PATH=/b.
std::vector<std::string> ChildEnvironment(const char* const* Env) {
  static constexpr std::string_view Prefix = "FOTARIN_USER_";
  std::vector<std::string> own, user;
  for (const char* const* e = Env; e && *e; ++e) {
    std::string_view v(*e);
    if (v.substr(0, Prefix.size()) == Prefix)
      user.emplace_back(v.substr(Prefix.size()));
    else
      own.emplace_back(v);
  }
  auto nameOf = [](std::string_view Entry) { return Entry.substr(0, Entry.find('=')); };
  std::vector<std::string> result;
  for (const std::string& e : own) {
    bool replaced = false;
    // Names are compared up to the '=', so PATH does not replace PATHEXT.
    for (const std::string& u : user) replaced = replaced || nameOf(u) == nameOf(e);
    if (!replaced) result.push_back(e);
  }
  for (const std::string& u : user) {
    size_t eq = u.find('=');
    // An entry with an empty value is not passed on, yet it has already displaced the plain one.
    // FOTARIN_USER_X= therefore removes X from the child's environment.
    if (eq != std::string::npos && eq > 0 && eq + 1 < u.size()) result.push_back(u);
  }
  return result;
}

// Starts Argv[0], looked up through PATH, without a shell, so blanks or quotes in an argument have
// no meaning. Argv must not be empty. On failure Error holds an errno value, which the call
// returns instead of setting errno.
bool Spawn(const std::vector<std::string>& Argv, int& Error) {
  std::vector<char*> argv;
  for (auto& a : Argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The pointer arrays only borrow their text, so env and Argv must live unchanged until
  // posix_spawnp returns.
  std::vector<std::string> env = ChildEnvironment(environ);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own detaches the program from our terminal, so a hang-up or Ctrl+C there does
  // not reach it.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  Error = ::posix_spawnp(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (Error != 0) return false;
  // The program runs on; its end is collected so that it leaves no zombie.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace fotshell
