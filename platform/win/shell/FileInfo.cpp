// File information and the system image lists of 16 and 32 pixels, filled
// with the icons our resource generator draws.
#include "platform/rtl/StrUtils.h"
#include "platform/win/IconFile.h"
#include "platform/win/ImageList.h"
#include "platform/win/shell/ShellInternal.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <mutex>

namespace fotshell {

namespace {

// Each value is also the picture's index in both image lists. Lists adds the pictures in the order
// of kIconFiles, so a new icon needs its place in both at once.
enum TIcon { kFolder, kFolderOpen, kDocument, kPicture, kMusic, kVideo, kHome, kComputer, kDrive, kRemovable, kDesktop, kIcons };
const char* const kIconFiles[kIcons] = {"FOLDER", "FOLDEROPEN", "DOCUMENT", "PICTURE", "MUSIC", "VIDEO",
                                        "HOME", "COMPUTER", "DRIVE", "REMOVABLE", "DESKTOP"};

// The shell's icons lie in the resource folder of its library.
std::string IconFolder() {
  // Asks the loader which library holds SHGetFileInfoW. For /opt/x/libs.so the result is
  // /opt/x/Resources/libs.so/ICON/. A bare name without a slash gives "." as the folder, and slash
  // + 1 wraps to 0, keeping the whole name.
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&SHGetFileInfoW), &info) || !info.dli_fname) return std::string();
  std::string lib = info.dli_fname;
  size_t slash = lib.rfind('/');
  std::string dir = slash == std::string::npos ? "." : lib.substr(0, slash);
  return dir + "/Resources/" + lib.substr(slash + 1) + "/ICON/";
}

struct TLists {
  HIMAGELIST Small = nullptr, Large = nullptr;
};

// Both lists are filled once, on first use, and shared by all callers for the life of the process.
// call_once makes other threads wait until the filling is done.
TLists& Lists() {
  static TLists lists;
  static std::once_flag once;
  std::call_once(once, [] {
    lists.Small = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, kIcons, 4);
    lists.Large = ImageList_Create(32, 32, ILC_COLOR32 | ILC_MASK, kIcons, 4);
    std::string folder = IconFolder();
    for (const char* name : kIconFiles) {
      std::string bytes;
      if (FILE* f = std::fopen((folder + name + ".ico").c_str(), "rb")) {
        char buf[65536];
        // Reading stops once a megabyte is reached, checked before each piece, so an oversized
        // file cannot fill memory. A file that does not open leaves bytes empty.
        size_t n;
        while (bytes.size() < (1u << 20) && (n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
      }
      for (auto [list, size] : {std::pair{lists.Small, 16}, std::pair{lists.Large, 32}}) {
        HICON icon = fotwin::IconFromFile(bytes, size, size);
        if (icon) {
          // The list keeps its own copy of the picture, so the icon is destroyed right after; the
          // blank bitmap below is handled the same way.
          ImageList_AddIcon(list, icon);
          DestroyIcon(icon);
        } else {
          // A missing picture keeps the places of the others: an empty one.
          HBITMAP blank = CreateBitmap(size, size, 1, 32, nullptr);
          ImageList_Add(list, blank, nullptr);
          DeleteObject(blank);
        }
      }
    }
  });
  return lists;
}

// Picks by kind first and looks at the extension only for files. The extension is what follows the
// last dot, in lower case: "a.tar.MP3" gives "mp3" and kMusic. A name without a dot gives an empty
// one and ends as kDocument.
TIcon IconOf(const TItems& Items, bool Open) {
  if (Items.empty()) return kDesktop;
  const TItem& last = Items.back();
  switch (last.Kind) {
    case TKind::Home: return kHome;
    case TKind::Computer: return kComputer;
    case TKind::Volume: return last.Bytes == "/" ? kDrive : kRemovable;
    case TKind::Folder: return Open ? kFolderOpen : kFolder;
    default: break;
  }
  std::string ext = LowerCase(last.Bytes.substr(last.Bytes.rfind('.') == std::string::npos ? last.Bytes.size()
                                                                                             : last.Bytes.rfind('.') + 1));
  for (const char* e : {"jpg", "jpeg", "jpe", "jfif", "png", "gif", "bmp", "tif", "tiff", "jp2", "webp", "ico"})
    if (ext == e) return kPicture;
  for (const char* e : {"mp3", "wav", "wma", "ogg", "oga", "flac", "m4a", "aac", "mid", "midi"})
    if (ext == e) return kMusic;
  for (const char* e : {"avi", "mp4", "m4v", "wmv", "mkv", "mov", "flv", "mpg", "mpeg", "rm", "rmvb", "3gp", "webm", "vob"})
    if (ext == e) return kVideo;
  return kDocument;
}

// The type column's text. "photo.jpg" gives "JPG 文件"; a name with no dot, only a leading one or a
// trailing one has no extension to show and is plainly "文件".
WideString TypeName(const TItems& Items) {
  if (Items.empty()) return u"系统文件夹";
  const TItem& last = Items.back();
  switch (last.Kind) {
    case TKind::Home:
    case TKind::Computer: return u"系统文件夹";
    case TKind::Volume: return last.Bytes == "/" ? u"本地磁盘" : u"可移动磁盘";
    case TKind::Folder: return u"文件夹";
    default: {
      size_t dot = last.Bytes.rfind('.');
      if (dot == std::string::npos || dot == 0 || dot + 1 == last.Bytes.size()) return u"文件";
      return WideUpperCase(FromSysPath(last.Bytes.substr(dot + 1))) + u" 文件";
    }
  }
}

// Cuts S to fit and always closes it with a null: with Max 80 at most 79 characters are kept. Max
// must be at least 1, or Max - 1 wraps round.
void Copy(const WideString& S, WideChar* Out, size_t Max) {
  size_t n = std::min(S.size(), Max - 1);
  std::copy_n(S.data(), n, Out);
  Out[n] = 0;
}

}  // namespace

}  // namespace fotshell

using namespace fotshell;

// Path is a string, or an item list cast to one when SHGFI_PIDL is set. All three ways in produce
// the same TItems, from which icon, names and attributes are taken. Info may be null when only the
// image list is wanted.
DWORD_PTR SHGetFileInfoW(const WideChar* Path, DWORD FileAttributes, SHFILEINFOW* Info, UINT InfoSize, UINT Flags) {
  if (!Path || (Info && InfoSize < sizeof(SHFILEINFOW))) return 0;
  TItems items;
  if (Flags & SHGFI_PIDL) {
    if (!DecodeItems(reinterpret_cast<PCIDLIST_ABSOLUTE>(Path), items)) return 0;
  } else if (Flags & SHGFI_USEFILEATTRIBUTES) {
    // What the caller says the item is; the file system is not asked.
    std::string p = ToSysPath(Path);
    std::string name = p.substr(p.rfind('/') == std::string::npos ? 0 : p.rfind('/') + 1);
    // Names that could not stand for an item get a neutral one without an extension, so the icon
    // falls to the plain document or folder.
    if (name.empty() || name == "." || name == "..") name = "item";
    // Home serves only as a parent for the made-up item, so the last entry decides icon and type.
    items = {{TKind::Home, ""}, {FileAttributes & FILE_ATTRIBUTE_DIRECTORY ? TKind::Folder : TKind::File, name}};
  } else {
    DWORD error = 0;
    std::string p = NormalPath(Path);
    // Here the file must exist, since ItemsOfPath asks the file system for its kind.
    if (p.empty() || !ItemsOfPath(p, true, items, error)) return 0;
  }
  bool small = Flags & SHGFI_SMALLICON;
  TLists& lists = Lists();
  HIMAGELIST list = small ? lists.Small : lists.Large;
  int index = IconOf(items, Flags & SHGFI_OPENICON);
  if (Info) {
    Info->iIcon = index;
    // This icon is a new one that belongs to the caller, who has to destroy it. The image list
    // returned below is shared and must be left alone.
    if (Flags & SHGFI_ICON) Info->hIcon = ImageList_GetIcon(list, index, ILD_NORMAL);
    if (Flags & SHGFI_DISPLAYNAME) Copy(DisplayName(items, SHGDN_NORMAL), Info->szDisplayName, 260);
    if (Flags & SHGFI_TYPENAME) Copy(TypeName(items), Info->szTypeName, 80);
    // An item made from FileAttributes may not exist, so its attributes are not looked up.
    // SFGAO_HASSUBFOLDER is masked out because answering it means opening the folder.
    if ((Flags & SHGFI_ATTRIBUTES) && !(Flags & SHGFI_USEFILEATTRIBUTES))
      Info->dwAttributes = Attributes(items, ~SFGAO_HASSUBFOLDER);
  }
  return (Flags & SHGFI_SYSICONINDEX) ? reinterpret_cast<DWORD_PTR>(list) : 1;
}
