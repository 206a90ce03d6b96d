// The special folders: the user's XDG folders as xdg-user-dir reads them,
// the configuration and data folders, the home folder.
#include "platform/rtl/StrUtils.h"
#include "platform/win/shell/ShellInternal.h"

// Our headers first: the system's <fcntl.h> defines LOCK_WRITE and LOCK_READ.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

namespace fotshell {

// Works line by line and drops what it cannot read instead of failing, so a damaged file still
// yields its good lines. A later line for the same key replaces an earlier one. With Home
// "/home/u", the line XDG_MUSIC_DIR="$HOME/Music" gives /home/u/Music.
std::map<std::string, std::string> ParseUserDirs(std::string_view Text, const std::string& Home) {
  std::map<std::string, std::string> out;
  size_t b = 0, lines = 0;
  while (b < Text.size() && lines++ < 10000) {
    size_t e = Text.find('\n', b);
    if (e == std::string_view::npos) e = Text.size();
    std::string_view line = Text.substr(b, e - b);
    // Moves on before the checks below, so that their continue cannot read the same line again.
    b = e + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    size_t eq = line.find('=');
    if (eq == 0 || eq == std::string_view::npos || eq > 64) continue;
    std::string key(line.substr(0, eq));
    // Spaces are barred too, so a line such as "export XDG_MUSIC_DIR=..." is dropped.
    if (key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789") != std::string::npos) continue;
    std::string_view v = line.substr(eq + 1);
    std::string value;
    // An unquoted value needs no end mark and counts as closed from the start; a quoted one must
    // still meet its second quote.
    bool quoted = !v.empty() && v.front() == '"', closed = !quoted;
    for (size_t i = quoted ? 1 : 0; i < v.size(); ++i) {
      char c = v[i];
      if (quoted && c == '"') {
        closed = true;
        break;
      }
      if (!quoted && (c == ' ' || c == '\t' || c == '#')) break;
      // Before a quote, backslash, dollar or backquote the backslash goes and the next character
      // is taken as it stands, so \$HOME stays literal text. Before a letter the backslash is
      // kept.
      if (c == '\\' && i + 1 < v.size() && std::strchr("\"\\$`", v[i + 1])) {
        value.push_back(v[++i]);
      } else if (c == '$' && v.compare(i, 5, "$HOME") == 0 &&
                 (i + 5 == v.size() || !(std::isalnum(static_cast<unsigned char>(v[i + 5])) || v[i + 5] == '_'))) {
        value += Home;
        // Four more, and the loop's own step makes the five characters of $HOME. $HOMEPAGE is not
        // expanded, because a letter follows.
        i += 4;
      } else if (c == '$' && v.compare(i, 7, "${HOME}") == 0) {
        value += Home;
        i += 6;
      } else {
        value.push_back(c);
      }
    }
    // A dropped line leaves an earlier value of its key in place.
    if (!closed || value.empty() || value[0] != '/') continue;
    out[key] = NormalPath(FromSysPath(value));
  }
  return out;
}

namespace {

std::string EnvFolder(const char* Name, const std::string& Default) {
  // An unset, empty or relative variable gives the default.
  const char* v = std::getenv(Name);
  return v && *v == '/' ? NormalPath(FromSysPath(v)) : Default;
}

std::string ConfigHome() { return EnvFolder("XDG_CONFIG_HOME", HomePath() + "/.config"); }

// xdg-user-dir's answer for NAME (DESKTOP, DOCUMENTS, PICTURES, ...).
std::string UserDir(const std::string& Name) {
  std::string home = HomePath(), key = "XDG_" + Name + "_DIR";
  std::string text;
  // When the file cannot be opened the text stays empty, and the lookup below falls through to the
  // environment.
  int fd = ::open((ConfigHome() + "/user-dirs.dirs").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[8192];
    ssize_t n;
    while (text.size() < 65536 && (n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
  }
  auto dirs = ParseUserDirs(text, home);
  if (auto it = dirs.find(key); it != dirs.end()) return it->second;
  // The file's entry wins over a variable of the same name. Without either, the desktop has its
  // own subfolder and the other names fall back to the home folder itself.
  return EnvFolder(key.c_str(), Name == "DESKTOP" ? home + "/Desktop" : home);
}

// The file-system path of a special folder; empty for none.
std::string FolderPath(int Csidl) {
  switch (Csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: return UserDir("DESKTOP");
    case CSIDL_PERSONAL: return UserDir("DOCUMENTS");
    case CSIDL_MYPICTURES: return UserDir("PICTURES");
    case CSIDL_MYMUSIC: return UserDir("MUSIC");
    case CSIDL_MYVIDEO: return UserDir("VIDEOS");
    case CSIDL_TEMPLATES: return UserDir("TEMPLATES");
    case CSIDL_APPDATA: return ConfigHome();
    case CSIDL_LOCAL_APPDATA: return EnvFolder("XDG_DATA_HOME", HomePath() + "/.local/share");
    case CSIDL_PROFILE: return HomePath();
    default: return std::string();
  }
}

// Makes the missing parents first: for /a/b/c with only /a present, the calls go up to /a, then
// create /a/b and /a/b/c. A link to a folder is accepted, since stat follows it.
bool MakeFolders(const std::string& Dir) {
  struct stat st;
  if (::stat(Dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = Dir.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeFolders(Dir.substr(0, slash))) return false;
  // Another process may have made the folder after the check above, so EEXIST is no failure.
  return ::mkdir(Dir.c_str(), 0700) == 0 || errno == EEXIST;
}

}  // namespace

std::string DesktopDirectory() { return UserDir("DESKTOP"); }

}  // namespace fotshell

using namespace fotshell;

HRESULT SHGetFolderPathW(HWND, int Folder, HANDLE, DWORD, WideChar* Path) {
  if (!Path) return E_INVALIDARG;
  Path[0] = 0;
  // The low byte is the folder's number; flags such as CSIDL_FLAG_CREATE lie above it and are
  // tested on the full value later.
  std::string path = FolderPath(Folder & 0xFF);
  if (path.empty()) return Fail(E_FAIL, u"没有这个特殊文件夹");
  WideString w = FromSysPath(path);
  // At most MAX_PATH - 1 units fit, as the closing zero needs one; the caller's buffer must hold
  // MAX_PATH.
  if (w.size() >= MAX_PATH) return Fail(HResultFromWin32(ERROR_FILENAME_EXCED_RANGE), u"文件夹的路径太长：" + w);
  std::copy(w.begin(), w.end(), Path);
  Path[w.size()] = 0;
  if ((Folder & CSIDL_FLAG_CREATE) && !MakeFolders(path)) return Fail(E_FAIL, u"不能创建文件夹：" + w);
  struct stat st;
  // The path is already in the buffer here, so the caller has it even when this fails.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Fail(E_FAIL, u"文件夹不存在：" + w);
  return S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND, int Folder, PIDLIST_ABSOLUTE* Pidl) {
  if (!Pidl) return E_INVALIDARG;
  *Pidl = nullptr;
  TItems items;
  switch (Folder) {
    // An empty item list stands for the desktop, and SHGetPathFromIDListW reads it back that way.
    case CSIDL_DESKTOP: break;
    case CSIDL_DRIVES: items = {{TKind::Computer, ""}}; break;
    case CSIDL_PROFILE: items = {{TKind::Home, ""}}; break;
    default: {
      std::string path = FolderPath(Folder);
      DWORD error = 0;
      if (path.empty()) return Fail(E_FAIL, u"没有这个特殊文件夹");
      if (!ItemsOfPath(path, true, items, error)) return Fail(E_FAIL, u"文件夹不存在：" + FromSysPath(path));
    }
  }
  *Pidl = EncodeItems(items);
  return *Pidl ? S_OK : E_OUTOFMEMORY;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE Pidl, WideChar* Path) {
  if (!Path) return FALSE;
  Path[0] = 0;
  TItems items;
  std::string path;
  if (!DecodeItems(Pidl, items)) return FALSE;
  if (items.empty()) path = DesktopDirectory();
  else if (!PathOf(items, path)) return FALSE;
  WideString w = FromSysPath(path);
  if (w.size() >= MAX_PATH) return FALSE;
  std::copy(w.begin(), w.end(), Path);
  Path[w.size()] = 0;
  return TRUE;
}
