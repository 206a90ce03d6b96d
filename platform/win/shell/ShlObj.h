// The shell namespace of this system: item identifier lists, the folders
// from the desktop down (IShellFolder), the special folders, file
// information with the system image lists, and the context menu of items.
//
// The desktop ("桌面") holds two items: "主文件夹", the home folder, and
// "计算机", whose items are "文件系统" (the root folder "/") and the
// volumes mounted below /media, /run/media and /mnt.  A path under the home
// folder is reached through "主文件夹", any other through "计算机".  Every
// other item is a file or folder of the file system, named by the bytes of
// its name as the system keeps them, so that names that are not UTF-8 lead
// back to the same file (their UTF-16 forms carry such bytes as U+DC80 to
// U+DCFF; see ToSysPath).  Names beginning with a dot are hidden.
//
// The context menu offers "打开(&O)" ("open", folders only: the folder is
// handed to xdg-open as one argument), "重命名(&M)" ("rename": the item's
// view edits its label and SetNameOf renames, never over an existing item)
// and "删除(&D)" ("delete": the item moves to the freedesktop trash, never
// unlinked; without a trash for its drive it fails).
#pragma once

#include "platform/com/Ole.h"
#include "platform/win/ImageList.h"

struct IBindCtx;
using USHORT = uint16_t;

// Byte-packed: identifiers of any size follow one another.
struct __attribute__((packed)) SHITEMID {
  USHORT cb;  // bytes of this identifier, cb included
  BYTE abID[1];
};
struct __attribute__((packed)) ITEMIDLIST {
  SHITEMID mkid;  // identifiers one after another, ended by a cb of 0
};
static_assert(sizeof(SHITEMID) == 3 && alignof(ITEMIDLIST) == 1);
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;
using PIDLIST_RELATIVE = ITEMIDLIST*;
using PCUIDLIST_RELATIVE = const ITEMIDLIST*;
using PITEMID_CHILD = ITEMIDLIST*;
using PCUITEMID_CHILD = const ITEMIDLIST*;
using PCUITEMID_CHILD_ARRAY = const PCUITEMID_CHILD*;
using SFGAOF = ULONG;
using SHCONTF = DWORD;
using SHGDNF = DWORD;

// ---- item identifier lists (task memory: free with ILFree) ----------------
UINT ILGetSize(PCUIDLIST_RELATIVE Pidl);  // with the closing zero; 0 for nullptr
PIDLIST_RELATIVE ILGetNext(PCUIDLIST_RELATIVE Pidl);  // nullptr at the end
PIDLIST_RELATIVE ILFindLastID(PCUIDLIST_RELATIVE Pidl);
inline bool ILIsEmpty(PCUIDLIST_RELATIVE Pidl) { return !Pidl || Pidl->mkid.cb == 0; }
PIDLIST_RELATIVE ILClone(PCUIDLIST_RELATIVE Pidl);
PITEMID_CHILD ILCloneFirst(PCUIDLIST_RELATIVE Pidl);
PIDLIST_ABSOLUTE ILCombine(PCIDLIST_ABSOLUTE Parent, PCUIDLIST_RELATIVE Child);
BOOL ILRemoveLastID(PIDLIST_RELATIVE Pidl);
void ILFree(PIDLIST_RELATIVE Pidl);
BOOL ILIsEqual(PCIDLIST_ABSOLUTE A, PCIDLIST_ABSOLUTE B);
// Whether Parent is above Child (Immediate: directly above).
BOOL ILIsParent(PCIDLIST_ABSOLUTE Parent, PCIDLIST_ABSOLUTE Child, BOOL Immediate);
// The desktop's parse of a path (nullptr when it does not exist).
PIDLIST_ABSOLUTE ILCreateFromPathW(const WideChar* Path);

// ---- names ------------------------------------------------------------------
inline constexpr UINT STRRET_WSTR = 0;
inline constexpr UINT STRRET_OFFSET = 1;
inline constexpr UINT STRRET_CSTR = 2;
// 272 bytes here (264 in the 32-bit layout).
struct STRRET {
  UINT uType = STRRET_WSTR;
  union {
    WideChar* pOleStr;  // task memory
    UINT uOffset;       // of 8-bit text inside the item's identifier
    char cStr[260];     // 8-bit text
  };
  STRRET() : pOleStr(nullptr) {}
};
static_assert(sizeof(STRRET) == 272);
// The name in whichever form it came, as task memory for the caller (the
// wide form is handed over as it is); StrRetToBufW copies and frees it.
HRESULT StrRetToStrW(STRRET* Name, PCUITEMID_CHILD Pidl, WideChar** Out);
HRESULT StrRetToBufW(STRRET* Name, PCUITEMID_CHILD Pidl, WideChar* Buffer, UINT Size);

inline constexpr SHGDNF SHGDN_NORMAL = 0x0000;
inline constexpr SHGDNF SHGDN_INFOLDER = 0x0001;
inline constexpr SHGDNF SHGDN_FOREDITING = 0x1000;
inline constexpr SHGDNF SHGDN_FORADDRESSBAR = 0x4000;
inline constexpr SHGDNF SHGDN_FORPARSING = 0x8000;

inline constexpr SHCONTF SHCONTF_FOLDERS = 0x0020;
inline constexpr SHCONTF SHCONTF_NONFOLDERS = 0x0040;
inline constexpr SHCONTF SHCONTF_INCLUDEHIDDEN = 0x0080;

inline constexpr SFGAOF SFGAO_CANCOPY = 0x00000001;
inline constexpr SFGAOF SFGAO_CANMOVE = 0x00000002;
inline constexpr SFGAOF SFGAO_CANLINK = 0x00000004;
inline constexpr SFGAOF SFGAO_STORAGE = 0x00000008;
inline constexpr SFGAOF SFGAO_CANRENAME = 0x00000010;
inline constexpr SFGAOF SFGAO_CANDELETE = 0x00000020;
inline constexpr SFGAOF SFGAO_LINK = 0x00010000;
inline constexpr SFGAOF SFGAO_READONLY = 0x00040000;
inline constexpr SFGAOF SFGAO_HIDDEN = 0x00080000;
inline constexpr SFGAOF SFGAO_STREAM = 0x00400000;
inline constexpr SFGAOF SFGAO_STORAGEANCESTOR = 0x00800000;
inline constexpr SFGAOF SFGAO_REMOVABLE = 0x02000000;
inline constexpr SFGAOF SFGAO_BROWSABLE = 0x08000000;
inline constexpr SFGAOF SFGAO_FILESYSANCESTOR = 0x10000000;
inline constexpr SFGAOF SFGAO_FOLDER = 0x20000000;
inline constexpr SFGAOF SFGAO_FILESYSTEM = 0x40000000;
inline constexpr SFGAOF SFGAO_HASSUBFOLDER = 0x80000000;

// CompareIDs: the column in the low word, and these flags.
inline constexpr LPARAM SHCIDS_ALLFIELDS = 0x80000000;
inline constexpr LPARAM SHCIDS_CANONICALONLY = 0x10000000;
inline constexpr HRESULT MakeCompareResult(int R) { return static_cast<HRESULT>(static_cast<uint16_t>(R)); }
inline short CompareResult(HRESULT Hr) { return static_cast<short>(Hr & 0xFFFF); }

// ---- interfaces ---------------------------------------------------------------

struct IEnumIDList : IUnknown {
  static constexpr GUID Iid = {0x000214F2, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  // The caller frees the identifiers it gets.
  virtual HRESULT Next(ULONG Count, PITEMID_CHILD* Items, ULONG* Fetched) = 0;
  virtual HRESULT Skip(ULONG Count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumIDList** Copy) = 0;
};

struct IShellFolder : IUnknown {
  static constexpr GUID Iid = {0x000214E6, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  virtual HRESULT ParseDisplayName(HWND Owner, IBindCtx* Context, const WideChar* Name, ULONG* Eaten,
                                   PIDLIST_RELATIVE* Pidl, ULONG* Attributes) = 0;
  virtual HRESULT EnumObjects(HWND Owner, SHCONTF Flags, IEnumIDList** Enum) = 0;
  virtual HRESULT BindToObject(PCUIDLIST_RELATIVE Pidl, IBindCtx* Context, const IID& Riid, void** Object) = 0;
  virtual HRESULT BindToStorage(PCUIDLIST_RELATIVE Pidl, IBindCtx* Context, const IID& Riid, void** Object) = 0;
  virtual HRESULT CompareIDs(LPARAM Param, PCUIDLIST_RELATIVE A, PCUIDLIST_RELATIVE B) = 0;
  virtual HRESULT CreateViewObject(HWND Owner, const IID& Riid, void** Object) = 0;
  virtual HRESULT GetAttributesOf(UINT Count, PCUITEMID_CHILD_ARRAY Items, SFGAOF* InOut) = 0;
  virtual HRESULT GetUIObjectOf(HWND Owner, UINT Count, PCUITEMID_CHILD_ARRAY Items, const IID& Riid, UINT* Reserved,
                                void** Object) = 0;
  virtual HRESULT GetDisplayNameOf(PCUITEMID_CHILD Pidl, SHGDNF Flags, STRRET* Name) = 0;
  virtual HRESULT SetNameOf(HWND Owner, PCUITEMID_CHILD Pidl, const WideChar* Name, SHGDNF Flags,
                            PITEMID_CHILD* NewPidl) = 0;
};

inline constexpr UINT CMF_NORMAL = 0x0000;
inline constexpr UINT CMF_DEFAULTONLY = 0x0001;
inline constexpr UINT CMF_VERBSONLY = 0x0002;
inline constexpr UINT CMF_EXPLORE = 0x0004;
inline constexpr UINT CMF_NOVERBS = 0x0008;
inline constexpr UINT CMF_CANRENAME = 0x0010;

inline constexpr UINT GCS_VERBA = 0x0000;
inline constexpr UINT GCS_HELPTEXTA = 0x0001;
inline constexpr UINT GCS_VALIDATEA = 0x0002;
inline constexpr UINT GCS_VERBW = 0x0004;
inline constexpr UINT GCS_HELPTEXTW = 0x0005;
inline constexpr UINT GCS_VALIDATEW = 0x0006;

inline constexpr DWORD CMIC_MASK_FLAG_NO_UI = 0x00000400;
inline constexpr DWORD CMIC_MASK_UNICODE = 0x00004000;

// 56 bytes here (36 in the 32-bit layout).
struct CMINVOKECOMMANDINFO {
  DWORD cbSize = sizeof(CMINVOKECOMMANDINFO);
  DWORD fMask = 0;
  HWND hwnd = nullptr;
  const char* lpVerb = nullptr;  // a verb, or the command's offset through MAKEINTRESOURCEA
  const char* lpParameters = nullptr;
  const char* lpDirectory = nullptr;
  int nShow = 1;
  DWORD dwHotKey = 0;
  HANDLE hIcon = nullptr;
};
static_assert(sizeof(CMINVOKECOMMANDINFO) == 56);

// 104 bytes here (60 in the 32-bit layout).  With CMIC_MASK_UNICODE the
// wide fields are read.
struct CMINVOKECOMMANDINFOEX {
  DWORD cbSize = sizeof(CMINVOKECOMMANDINFOEX);
  DWORD fMask = 0;
  HWND hwnd = nullptr;
  const char* lpVerb = nullptr;
  const char* lpParameters = nullptr;
  const char* lpDirectory = nullptr;
  int nShow = 1;
  DWORD dwHotKey = 0;
  HANDLE hIcon = nullptr;
  const char* lpTitle = nullptr;
  const WideChar* lpVerbW = nullptr;
  const WideChar* lpParametersW = nullptr;
  const WideChar* lpDirectoryW = nullptr;
  const WideChar* lpTitleW = nullptr;
  POINT ptInvoke{};
};
static_assert(sizeof(CMINVOKECOMMANDINFOEX) == 104);

struct IContextMenu : IUnknown {
  static constexpr GUID Iid = {0x000214E4, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IUnknown;
  // Answers MAKE_HRESULT(0, 0, the largest command offset used + 1).
  virtual HRESULT QueryContextMenu(HMENU Menu, UINT Index, UINT FirstCmd, UINT LastCmd, UINT Flags) = 0;
  virtual HRESULT InvokeCommand(CMINVOKECOMMANDINFO* Info) = 0;
  // Name: 8-bit text for the A kinds, UTF-16 (cast) for the W kinds.
  virtual HRESULT GetCommandString(UINT_PTR Cmd, UINT Kind, UINT* Reserved, char* Name, UINT Size) = 0;
};

struct IContextMenu2 : IContextMenu {
  static constexpr GUID Iid = {0x000214F4, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
  using Base = IContextMenu;
  virtual HRESULT HandleMenuMsg(UINT Msg, WPARAM WParam, LPARAM LParam) = 0;
};

// ---- the desktop and the special folders ---------------------------------------
HRESULT SHGetDesktopFolder(IShellFolder** Folder);
// The folder's path (the desktop's: the desktop folder of the file system);
// FALSE for "计算机".  Path holds MAX_PATH characters.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE Pidl, WideChar* Path);

inline constexpr int CSIDL_DESKTOP = 0x0000;
inline constexpr int CSIDL_INTERNET = 0x0001;
inline constexpr int CSIDL_PROGRAMS = 0x0002;
inline constexpr int CSIDL_CONTROLS = 0x0003;
inline constexpr int CSIDL_PRINTERS = 0x0004;
inline constexpr int CSIDL_PERSONAL = 0x0005;
inline constexpr int CSIDL_FAVORITES = 0x0006;
inline constexpr int CSIDL_STARTUP = 0x0007;
inline constexpr int CSIDL_RECENT = 0x0008;
inline constexpr int CSIDL_SENDTO = 0x0009;
inline constexpr int CSIDL_BITBUCKET = 0x000A;
inline constexpr int CSIDL_STARTMENU = 0x000B;
inline constexpr int CSIDL_MYMUSIC = 0x000D;
inline constexpr int CSIDL_MYVIDEO = 0x000E;
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_DRIVES = 0x0011;
inline constexpr int CSIDL_NETWORK = 0x0012;
inline constexpr int CSIDL_NETHOOD = 0x0013;
inline constexpr int CSIDL_FONTS = 0x0014;
inline constexpr int CSIDL_TEMPLATES = 0x0015;
inline constexpr int CSIDL_COMMON_STARTMENU = 0x0016;
inline constexpr int CSIDL_COMMON_PROGRAMS = 0x0017;
inline constexpr int CSIDL_COMMON_STARTUP = 0x0018;
inline constexpr int CSIDL_COMMON_DESKTOPDIRECTORY = 0x0019;
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_PRINTHOOD = 0x001B;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_MYPICTURES = 0x0027;
inline constexpr int CSIDL_PROFILE = 0x0028;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;

// The folders the user's XDG folders stand for: CSIDL_PERSONAL (documents),
// CSIDL_MYPICTURES, CSIDL_MYMUSIC, CSIDL_MYVIDEO, CSIDL_DESKTOPDIRECTORY
// and CSIDL_TEMPLATES from user-dirs.dirs (read as xdg-user-dir reads it:
// the file's value, else the environment's, else the home folder, the
// desktop $HOME/Desktop); CSIDL_APPDATA the configuration folder,
// CSIDL_LOCAL_APPDATA the data folder, CSIDL_PROFILE the home folder;
// CSIDL_DESKTOP the desktop ("桌面"), CSIDL_DRIVES "计算机".  Others E_FAIL.
HRESULT SHGetSpecialFolderLocation(HWND Owner, int Folder, PIDLIST_ABSOLUTE* Pidl);
// The path of a file-system special folder (CSIDL_DESKTOP: the desktop
// folder); with CSIDL_FLAG_CREATE a missing folder is made.  E_FAIL for a
// folder that does not exist (Path still names it) and for the rest.
HRESULT SHGetFolderPathW(HWND Owner, int Folder, HANDLE Token, DWORD Flags, WideChar* Path);

// ---- file information and the system image lists ------------------------------------
// 696 bytes here (692 in the 32-bit layout).
struct SHFILEINFOW {
  HICON hIcon = nullptr;
  int iIcon = 0;
  DWORD dwAttributes = 0;
  WideChar szDisplayName[260] = {};
  WideChar szTypeName[80] = {};
};
static_assert(sizeof(SHFILEINFOW) == 696);

inline constexpr UINT SHGFI_LARGEICON = 0x000000;
inline constexpr UINT SHGFI_SMALLICON = 0x000001;
inline constexpr UINT SHGFI_OPENICON = 0x000002;
inline constexpr UINT SHGFI_SHELLICONSIZE = 0x000004;
inline constexpr UINT SHGFI_PIDL = 0x000008;
inline constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x000010;
inline constexpr UINT SHGFI_ICON = 0x000100;
inline constexpr UINT SHGFI_DISPLAYNAME = 0x000200;
inline constexpr UINT SHGFI_TYPENAME = 0x000400;
inline constexpr UINT SHGFI_ATTRIBUTES = 0x000800;
inline constexpr UINT SHGFI_SYSICONINDEX = 0x004000;

// Path is a path, or with SHGFI_PIDL an absolute identifier list; with
// SHGFI_USEFILEATTRIBUTES, FILE_ATTRIBUTE_DIRECTORY says it is a folder.  With
// SHGFI_SYSICONINDEX the answer is the system image list (16 or 32 pixels,
// kept by the system: never destroy it) and iIcon the item's index in it;
// otherwise non-zero on success.  0 when the item does not exist (unless
// SHGFI_USEFILEATTRIBUTES says what it is).  SHGFI_ICON gives an icon the
// caller destroys.
DWORD_PTR SHGetFileInfoW(const WideChar* Path, DWORD FileAttributes, SHFILEINFOW* Info, UINT InfoSize, UINT Flags);

namespace fotshell {
// What the last failing shell call of this thread could not do, in words
// ("没有回收站：/media/usb/a.jpg 所在的磁盘不能把文件移到回收站").
WideString LastError();
}  // namespace fotshell

// ---- file descriptors of virtual files ("FileGroupDescriptor(W)") ---------------------
// A count, then one record per file; the bytes of each come as
// "FileContents" with its index.  No pointers: the layout is the system's.
inline constexpr DWORD FD_CLSID = 0x1, FD_SIZEPOINT = 0x2, FD_ATTRIBUTES = 0x4, FD_CREATETIME = 0x8,
                       FD_ACCESSTIME = 0x10, FD_WRITESTIME = 0x20, FD_FILESIZE = 0x40, FD_PROGRESSUI = 0x4000,
                       FD_LINKUI = 0x8000, FD_UNICODE = 0x80000000u;
struct FILEDESCRIPTORW {
  DWORD dwFlags;
  CLSID clsid;
  SIZE sizel;
  POINT pointl;
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  WideChar cFileName[MAX_PATH];
};
struct FILEDESCRIPTORA {
  DWORD dwFlags;
  CLSID clsid;
  SIZE sizel;
  POINT pointl;
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  char cFileName[MAX_PATH];
};
static_assert(sizeof(FILEDESCRIPTORW) == 592 && offsetof(FILEDESCRIPTORW, cFileName) == 72);
static_assert(sizeof(FILEDESCRIPTORA) == 332 && offsetof(FILEDESCRIPTORA, cFileName) == 72);
struct FILEGROUPDESCRIPTORW {
  UINT cItems;
  FILEDESCRIPTORW fgd[1];
};
struct FILEGROUPDESCRIPTORA {
  UINT cItems;
  FILEDESCRIPTORA fgd[1];
};
static_assert(offsetof(FILEGROUPDESCRIPTORW, fgd) == 4 && offsetof(FILEGROUPDESCRIPTORA, fgd) == 4);
