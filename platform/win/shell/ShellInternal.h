// Inside the shell namespace: our item identifiers, the places they lead to,
// names and attributes.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/shell/ShlObj.h"

namespace fotshell {

// The kinds of identifier.  Home and Computer are the desktop's items,
// Volume the items of Computer (their bytes: the mount point's path), Folder
// and File the file system's (their bytes: the name as the system keeps it).
enum class TKind : uint8_t { Home = 1, Computer = 2, Volume = 3, Folder = 0x10, File = 0x11 };

struct TItem {
  TKind Kind;
  std::string Bytes;
  bool operator==(const TItem& O) const { return Kind == O.Kind && Bytes == O.Bytes; }
};
using TItems = std::vector<TItem>;

// One identifier made of Item, a list of them (task memory), and back: false
// for identifiers that are not ours or a list that runs past its bounds.
PITEMID_CHILD EncodeItem(const TItem& Item);
PIDLIST_RELATIVE EncodeItems(const TItems& Items);
// Bytes: how many the list may take at most (a list names its own end; a
// caller that knows the buffer's size says so).
bool DecodeItems(PCUIDLIST_RELATIVE Pidl, TItems& Out, size_t Bytes = SIZE_MAX);

bool IsFileSystem(TKind K);
bool IsFolderKind(TKind K);

// The home folder (no trailing slash, "/" for the root itself).
std::string HomePath();
// "/" and the volumes mounted below /media, /run/media and /mnt, in order.
std::vector<std::string> Volumes();
// The mount points of a mount table (the form of /proc/self/mounts) below
// those folders, with its octal escapes undone; bounded in lines and length.
std::vector<std::string> ParseMounts(std::string_view Table);

// The file-system path of items from the desktop (false for the desktop and
// for Computer).
bool PathOf(const TItems& Absolute, std::string& Out);
// The items from the desktop of an existing absolute path: through Home when
// the path is below the home folder and ViaHome, else through Computer and
// the volume with the longest matching mount point.  Error: the system's
// code when the path does not exist or is not absolute.
bool ItemsOfPath(const std::string& Path, bool ViaHome, TItems& Out, DWORD& Error);
// A path of the program (either separator, "." and ".." allowed) as an
// absolute system path with its ".." resolved by name; empty when it is not
// absolute.
std::string NormalPath(std::u16string_view Path);

// Names of an item seen from its parent folder, by the SHGDN flags; the
// absolute list names the whole item (its last entry is the item).
WideString DisplayName(const TItems& Absolute, SHGDNF Flags);
// The attributes asked in Mask.
SFGAOF Attributes(const TItems& Absolute, SFGAOF Mask);
// -1, 0, 1: folders first, then names without regard to case.
int CompareItems(const TItem& A, const TItem& B);

// The assignments of a user-dirs.dirs file as xdg-user-dir takes them:
// XDG_NAME_DIR to an absolute path ("$HOME" put in), the last one winning;
// values that are not absolute are left out.  Bounded in lines.
std::map<std::string, std::string> ParseUserDirs(std::string_view Text, const std::string& Home);
// The desktop folder of the file system (CSIDL_DESKTOPDIRECTORY).
std::string DesktopDirectory();

// Sets the words LastError gives (and answers Hr).
HRESULT Fail(HRESULT Hr, const WideString& Why);

// The shell folder over a place (items from the desktop).
HRESULT MakeFolder(const TItems& Absolute, const IID& Riid, void** Object);
// The context menu of items (each from the desktop), all in one folder.
HRESULT MakeContextMenu(HWND Owner, std::vector<TItems> Items, const IID& Riid, void** Object);

// The freedesktop trash: moves the file or folder there (never across
// drives, never deleting); false with Why in words when it cannot.
bool MoveToTrash(const std::string& Path, WideString& Why);

// Starts a program with its arguments (no shell) and lets it run; false with
// errno's code when it could not start.
bool Spawn(const std::vector<std::string>& Argv, int& Error);
// The environment of a program started for the user (NAME=value entries):
// the program's own, except that a run which moved the program's folders
// hands the user's back through FOTARIN_USER_<NAME> (an empty value: the
// user had none), and those entries themselves are left out.
std::vector<std::string> ChildEnvironment(const char* const* Env);

}  // namespace fotshell
