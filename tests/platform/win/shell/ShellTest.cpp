// The shell namespace on a fixture home: the desktop's items, the special
// folders, hidden items, names that are Chinese or not UTF-8, renaming,
// the trash, opening folders, change notices and the system image lists.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <thread>

#include "platform/rtl/StrUtils.h"
#include "platform/win/Resources.h"
#include "platform/win/shell/ChangeNotify.h"
#include "platform/win/shell/ShellInternal.h"
#include "tests/peers/Peers.h"
#include "tests/peers/Require.h"
#include "tests/platform/win/TestHome.h"
#include "tests/platform/win/TestWindows.h"

namespace {

namespace fs = std::filesystem;
using fotshell::TItems;
using fotshell::TKind;

const std::string kBad = "bad-\xFF\xFE";  // a name that is not UTF-8

// Frees an identifier list.
struct TPidl {
  ITEMIDLIST* P = nullptr;
  ~TPidl() { ILFree(P); }
  ITEMIDLIST** Out() {
    ILFree(P);
    P = nullptr;
    return &P;
  }
  void Set(ITEMIDLIST* New) {
    ILFree(P);
    P = New;
  }
};

WideString Name(IShellFolder* F, PCUITEMID_CHILD Pidl, SHGDNF Flags) {
  STRRET s;
  if (FAILED(F->GetDisplayNameOf(Pidl, Flags, &s))) return u"<failed>";
  WideChar buf[1024];
  StrRetToBufW(&s, Pidl, buf, 1024);
  return buf;
}

// The names of a folder's items in the order they come.
std::vector<WideString> Names(IShellFolder* F, SHCONTF Flags, SHGDNF NameFlags = SHGDN_INFOLDER) {
  std::vector<WideString> out;
  ComPtr<IEnumIDList> e;
  if (FAILED(F->EnumObjects(nullptr, Flags, e.Put()))) return {u"<failed>"};
  PITEMID_CHILD item;
  ULONG got;
  while (e->Next(1, &item, &got) == S_OK) {
    out.push_back(Name(F, item, NameFlags));
    ILFree(item);
  }
  return out;
}

std::set<WideString> NameSet(IShellFolder* F, SHCONTF Flags, SHGDNF NameFlags = SHGDN_INFOLDER) {
  auto v = Names(F, Flags, NameFlags);
  return std::set<WideString>(v.begin(), v.end());
}

class Shell : public ::testing::Test {
protected:
  void SetUp() override {
    std::string h = Home.Home();
    for (const char* d : {"Pictures", "Documents", "相册", ".hidden", "deep/a/b", "Folder With 'Quote'"})
      fs::create_directories(h + "/" + d);
    fs::create_directories(h + "/" + kBad);
    for (const char* f : {"Pictures/a.jpg", "Pictures/B.png", "notes.txt", ".dotfile", "相册/照片.jpg"})
      TTestHome::Write(h + "/" + f, "x");
    TTestHome::Write(h + "/" + kBad + "/inside.jpg", "x");
    TTestHome::Write(h + "/.config/user-dirs.dirs",
                     "# written by xdg-user-dirs-update\n"
                     "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n"
                     "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n"
                     "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n"
                     "XDG_MUSIC_DIR=\"${HOME}/Music\"\n"
                     "XDG_TEMPLATES_DIR=\"Templates\"\n");
    ASSERT_TRUE(SUCCEEDED(SHGetDesktopFolder(Desktop.Put())));
  }
  std::string H(const std::string& Rel = "") const { return Rel.empty() ? Home.Home() : Home.Home() + "/" + Rel; }
  WideString W(const std::string& Rel = "") const { return FromSysPath(H(Rel)); }
  // The folder of a path.
  ComPtr<IShellFolder> Folder(const std::string& Path) {
    TPidl p;
    ComPtr<IShellFolder> f;
    if (FAILED(Desktop->ParseDisplayName(nullptr, nullptr, FromSysPath(Path).c_str(), nullptr, p.Out(), nullptr)))
      return nullptr;
    if (FAILED(Desktop->BindToObject(p.P, nullptr, IShellFolder::Iid, f.PutVoid()))) return nullptr;
    return f;
  }
  // The identifier of a path's item inside its folder.
  PITEMID_CHILD Child(IShellFolder* F, const std::string& Name) {
    PIDLIST_RELATIVE p = nullptr;
    F->ParseDisplayName(nullptr, nullptr, FromSysPath(Name).c_str(), nullptr, &p, nullptr);
    return p;
  }

  TTestHome Home;
  ComPtr<IShellFolder> Desktop;
};

TEST_F(Shell, TheDesktopHoldsTheHomeFolderAndTheComputer) {
  EXPECT_EQ(Names(Desktop.Get(), SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, SHGDN_NORMAL),
            (std::vector<WideString>{u"主文件夹", u"计算机"}));
  EXPECT_TRUE(Names(Desktop.Get(), SHCONTF_NONFOLDERS).empty());
  TPidl empty;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, empty.Out()), S_OK);
  EXPECT_EQ(Name(Desktop.Get(), empty.P, SHGDN_NORMAL), u"桌面");
  EXPECT_EQ(Name(Desktop.Get(), empty.P, SHGDN_FORPARSING), W("桌面"));

  ComPtr<IEnumIDList> e;
  ASSERT_EQ(Desktop->EnumObjects(nullptr, SHCONTF_FOLDERS, e.Put()), S_OK);
  PITEMID_CHILD items[3] = {};
  ULONG got = 0;
  EXPECT_EQ(e->Next(3, items, &got), S_FALSE);
  ASSERT_EQ(got, 2u);
  SFGAOF a = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER | SFGAO_CANRENAME;
  ASSERT_EQ(Desktop->GetAttributesOf(1, items, &a), S_OK);
  EXPECT_EQ(a, SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_HASSUBFOLDER);
  WideChar path[MAX_PATH];
  EXPECT_TRUE(SHGetPathFromIDListW(items[0], path));
  EXPECT_EQ(WideString(path), W());
  EXPECT_FALSE(SHGetPathFromIDListW(items[1], path));
  EXPECT_EQ(Name(Desktop.Get(), items[1], SHGDN_FORPARSING), u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  EXPECT_LT(CompareResult(Desktop->CompareIDs(0, items[0], items[1])), 0);

  // The computer: the file system first, then mounted volumes only.
  ComPtr<IShellFolder> computer;
  ASSERT_EQ(Desktop->BindToObject(items[1], nullptr, IShellFolder::Iid, computer.PutVoid()), S_OK);
  auto volumes = Names(computer.Get(), SHCONTF_FOLDERS, SHGDN_NORMAL);
  auto paths = Names(computer.Get(), SHCONTF_FOLDERS, SHGDN_FORPARSING);
  ASSERT_FALSE(volumes.empty());
  EXPECT_EQ(volumes[0], u"文件系统");
  EXPECT_EQ(paths[0], u"/");
  for (size_t i = 1; i < paths.size(); ++i) {
    std::string p = WideToUtf8(paths[i]);
    EXPECT_TRUE(p.rfind("/media", 0) == 0 || p.rfind("/run/media", 0) == 0 || p.rfind("/mnt", 0) == 0) << p;
  }
  TPidl drives;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, drives.Out()), S_OK);
  EXPECT_TRUE(ILIsEqual(drives.P, items[1]));
  for (ULONG i = 0; i < got; ++i) ILFree(items[i]);

  // A path outside the home folder is reached through the computer.
  TPidl etc;
  ASSERT_EQ(Desktop->ParseDisplayName(nullptr, nullptr, u"\\etc\\..\\etc", nullptr, etc.Out(), nullptr), S_OK);
  EXPECT_TRUE(ILIsParent(drives.P, etc.P, FALSE));
  EXPECT_EQ(Name(Desktop.Get(), etc.P, SHGDN_FORPARSING), u"/etc");
  TPidl missing;
  EXPECT_EQ(Desktop->ParseDisplayName(nullptr, nullptr, W("no such").c_str(), nullptr, missing.Out(), nullptr),
            HResultFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(missing.P, nullptr);
}

TEST_F(Shell, MountTablesGiveTheVolumesBelowTheMediaFolders) {
  std::string table =
      "/dev/sda1 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sdb1 /media/u/USB\\040Disk vfat rw 0 0\n"
      "/dev/sdb1 /media/u/USB\\040Disk vfat rw 0 0\n"
      "/dev/sdc1 /run/media/u/\\344\\270\\255 exfat rw 0 0\n"
      "/dev/sdd1 /mnt ext4 rw 0 0\n"
      "/dev/sde1 /mnt2 ext4 rw 0 0\n"
      "/dev/sdf1 /mediafiles ext4 rw 0 0\n"
      "cut\n";
  EXPECT_EQ(fotshell::ParseMounts(table),
            (std::vector<std::string>{"/media/u/USB Disk", "/run/media/u/\xE4\xB8\xAD", "/mnt"}));
}

TEST_F(Shell, SpecialFoldersFollowTheUsersXdgFolders) {
  fs::create_directories(Home.Root + "/videos");
  Home.Set("XDG_VIDEOS_DIR", Home.Root + "/videos");
  fs::create_directories(H("桌面"));
  struct TCase {
    int Csidl;
    std::string Path;  // empty: none
    HRESULT Result;
  } cases[] = {
      {CSIDL_PERSONAL, H("Documents"), S_OK},
      {CSIDL_MYPICTURES, H("Pictures"), S_OK},
      {CSIDL_MYMUSIC, H("Music"), E_FAIL},  // named, not made
      {CSIDL_MYVIDEO, Home.Root + "/videos", S_OK},  // from the environment
      {CSIDL_DESKTOPDIRECTORY, H("桌面"), S_OK},
      {CSIDL_DESKTOP, H("桌面"), S_OK},
      {CSIDL_TEMPLATES, H(), S_OK},  // a relative value is not taken
      {CSIDL_APPDATA, H(".config"), S_OK},
      {CSIDL_LOCAL_APPDATA, H(".local/share"), E_FAIL},
      {CSIDL_PROFILE, H(), S_OK},
      {CSIDL_FONTS, "", E_FAIL},
      {CSIDL_DRIVES, "", E_FAIL},
      {CSIDL_COMMON_STARTMENU, "", E_FAIL},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Csidl);
    WideChar path[MAX_PATH] = {u'x'};
    EXPECT_EQ(SHGetFolderPathW(nullptr, c.Csidl, nullptr, 0, path), c.Result);
    EXPECT_EQ(WideString(path), FromSysPath(c.Path));
  }
  WideChar path[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_MYMUSIC | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_TRUE(fs::is_directory(H("Music")));

  // The pictures folder (39) as a location under the home folder.
  TPidl pics, fonts;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, 39, pics.Out()), S_OK);
  EXPECT_TRUE(SHGetPathFromIDListW(pics.P, path));
  EXPECT_EQ(WideString(path), W("Pictures"));
  TPidl home;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_PROFILE, home.Out()), S_OK);
  EXPECT_TRUE(ILIsParent(home.P, pics.P, TRUE));
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_FONTS, fonts.Out()), E_FAIL);
  EXPECT_EQ(fonts.P, nullptr);

  // The file's forms as xdg-user-dir takes them.
  auto dirs = fotshell::ParseUserDirs(
      "XDG_A_DIR=\"$HOME/a b\"\n  XDG_B_DIR=/abs/b\nXDG_C_DIR=\"\\$HOME/lit\"\nXDG_D_DIR=\"open\n"
      "#XDG_E_DIR=\"$HOME/e\"\nXDG_F_DIR=\"$HOME/f1\"\nXDG_F_DIR=\"$HOME/f2\"\nXDG_G_DIR=\"$HOMEx\"\n",
      "/h");
  EXPECT_EQ(dirs, (std::map<std::string, std::string>{{"XDG_A_DIR", "/h/a b"}, {"XDG_B_DIR", "/abs/b"},
                                                     {"XDG_F_DIR", "/h/f2"}}));
}

TEST_F(Shell, HiddenItemsAndFoldersFirst) {
  auto home = Folder(H());
  ASSERT_TRUE(home);
  auto folders = NameSet(home.Get(), SHCONTF_FOLDERS);
  EXPECT_EQ(folders, (std::set<WideString>{u"Pictures", u"Documents", u"相册", u"deep", u"Folder With 'Quote'",
                                           u"bad-\uFFFD\uFFFD"}));
  EXPECT_TRUE(NameSet(home.Get(), SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN).count(u".hidden"));
  EXPECT_TRUE(NameSet(home.Get(), SHCONTF_FOLDERS | SHCONTF_INCLUDEHIDDEN).count(u".config"));
  EXPECT_EQ(NameSet(home.Get(), SHCONTF_NONFOLDERS), (std::set<WideString>{u"notes.txt"}));
  EXPECT_EQ(NameSet(home.Get(), SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN),
            (std::set<WideString>{u"notes.txt", u".dotfile"}));

  struct TCase {
    const char* Name;
    SFGAOF Set, Clear;
  } cases[] = {
      {".hidden", SFGAO_HIDDEN | SFGAO_FOLDER, SFGAO_HASSUBFOLDER},
      {"deep", SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_CANRENAME | SFGAO_CANDELETE, SFGAO_HIDDEN},
      {"Pictures", SFGAO_FOLDER, SFGAO_HASSUBFOLDER},
      {"notes.txt", SFGAO_STREAM | SFGAO_FILESYSTEM | SFGAO_CANRENAME, SFGAO_FOLDER | SFGAO_HIDDEN},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TPidl p;
    p.Set(Child(home.Get(), c.Name));
    ASSERT_NE(p.P, nullptr);
    SFGAOF a = c.Set | c.Clear;
    PCUITEMID_CHILD one[] = {p.P};
    ASSERT_EQ(home->GetAttributesOf(1, one, &a), S_OK);
    EXPECT_EQ(a, c.Set);
  }
  // Folders before files, then names without regard to case.
  TPidl file, folder, lower, upper;
  file.Set(Child(home.Get(), "notes.txt"));
  folder.Set(Child(home.Get(), "Pictures"));
  auto pics = Folder(H("Pictures"));
  lower.Set(Child(pics.Get(), "a.jpg"));
  upper.Set(Child(pics.Get(), "B.png"));
  EXPECT_GT(CompareResult(home->CompareIDs(0, file.P, folder.P)), 0);
  EXPECT_LT(CompareResult(pics->CompareIDs(0, lower.P, upper.P)), 0);
  EXPECT_EQ(CompareResult(pics->CompareIDs(0, lower.P, lower.P)), 0);
  EXPECT_EQ(home->BindToObject(file.P, nullptr, IShellFolder::Iid, nullptr), E_POINTER);
  void* none = nullptr;
  EXPECT_EQ(home->BindToObject(file.P, nullptr, IShellFolder::Iid, &none), HResultFromWin32(ERROR_DIRECTORY));
}

TEST_F(Shell, ChineseAndNonUtf8NamesLeadBackToTheSameFile) {
  for (const std::string& rel : {std::string("相册/照片.jpg"), kBad, kBad + "/inside.jpg"}) {
    SCOPED_TRACE(rel);
    WideString path = W(rel);
    TPidl p;
    ASSERT_EQ(Desktop->ParseDisplayName(nullptr, nullptr, path.c_str(), nullptr, p.Out(), nullptr), S_OK);
    WideChar back[MAX_PATH];
    ASSERT_TRUE(SHGetPathFromIDListW(p.P, back));
    EXPECT_EQ(ToSysPath(back), H(rel));
    WideString parsing = Name(Desktop.Get(), p.P, SHGDN_FORPARSING);
    EXPECT_EQ(parsing, path);
    TPidl again;
    ASSERT_EQ(Desktop->ParseDisplayName(nullptr, nullptr, parsing.c_str(), nullptr, again.Out(), nullptr), S_OK);
    EXPECT_TRUE(ILIsEqual(p.P, again.P));
    EXPECT_TRUE(fs::exists(ToSysPath(back)));
  }
  // The name as shown replaces the bytes it cannot show; the parsing and
  // editing names keep them.
  auto home = Folder(H());
  TPidl bad;
  bad.Set(Child(home.Get(), kBad));
  ASSERT_NE(bad.P, nullptr);
  EXPECT_EQ(Name(home.Get(), bad.P, SHGDN_INFOLDER), u"bad-\uFFFD\uFFFD");
  EXPECT_EQ(Name(home.Get(), bad.P, SHGDN_INFOLDER | SHGDN_FOREDITING), FromSysPath(kBad));
  auto inside = Folder(H(kBad));
  ASSERT_TRUE(inside);
  EXPECT_EQ(Names(inside.Get(), SHCONTF_NONFOLDERS), (std::vector<WideString>{u"inside.jpg"}));
  // Identifiers that are not ours are refused.
  const uint8_t foreign[] = {6, 0, 0x1F, 0x50, 1, 2, 0, 0};
  void* none = nullptr;
  EXPECT_EQ(Desktop->BindToObject(reinterpret_cast<PCUIDLIST_RELATIVE>(foreign), nullptr, IShellFolder::Iid, &none),
            E_INVALIDARG);
}

TEST_F(Shell, RenameTakesOneCleanNameAndNeverReplaces) {
  auto home = Folder(H());
  struct TCase {
    const char16_t* NewName;
    HRESULT Result;
  } refused[] = {
      {u"", HResultFromWin32(ERROR_INVALID_NAME)},
      {u"   ", HResultFromWin32(ERROR_INVALID_NAME)},
      {u".", HResultFromWin32(ERROR_INVALID_NAME)},
      {u"..", HResultFromWin32(ERROR_INVALID_NAME)},
      {u"a/b", HResultFromWin32(ERROR_INVALID_NAME)},
      {u"..\\..\\etc", HResultFromWin32(ERROR_INVALID_NAME)},
      {u"Pictures", HResultFromWin32(ERROR_ALREADY_EXISTS)},
      {u"相册", HResultFromWin32(ERROR_ALREADY_EXISTS)},
  };
  TPidl notes;
  notes.Set(Child(home.Get(), "notes.txt"));
  for (auto& c : refused) {
    SCOPED_TRACE(WideToUtf8(c.NewName));
    TPidl out;
    EXPECT_EQ(home->SetNameOf(nullptr, notes.P, c.NewName, SHGDN_INFOLDER, out.Out()), c.Result);
    EXPECT_EQ(out.P, nullptr);
    EXPECT_FALSE(fotshell::LastError().empty());
  }
  EXPECT_TRUE(fs::is_directory(H("Pictures")));
  EXPECT_TRUE(fs::exists(H("Pictures/a.jpg")));
  EXPECT_TRUE(fs::exists(H("notes.txt")));
  TPidl longName;
  EXPECT_EQ(home->SetNameOf(nullptr, notes.P, WideString(300, u'n').c_str(), 0, longName.Out()),
            HResultFromWin32(ERROR_FILENAME_EXCED_RANGE));

  // Controls and the blanks around the name go; the new identifier names it.
  TPidl renamed;
  ASSERT_EQ(home->SetNameOf(nullptr, notes.P, u"  笔\u0001记.txt\t", SHGDN_INFOLDER, renamed.Out()), S_OK);
  EXPECT_FALSE(fs::exists(H("notes.txt")));
  EXPECT_TRUE(fs::exists(H("笔记.txt")));
  EXPECT_EQ(Name(home.Get(), renamed.P, SHGDN_INFOLDER), u"笔记.txt");
  // A folder into a name that is not UTF-8, and back.
  TPidl deep, odd, back;
  deep.Set(Child(home.Get(), "deep"));
  ASSERT_EQ(home->SetNameOf(nullptr, deep.P, (u"d-" + FromSysPath("\xFF")).c_str(), 0, odd.Out()), S_OK);
  EXPECT_TRUE(fs::is_directory(H("d-\xFF/a/b")));
  ASSERT_EQ(home->SetNameOf(nullptr, odd.P, u"deep", 0, back.Out()), S_OK);
  EXPECT_TRUE(fs::is_directory(H("deep/a/b")));
}

// A context menu's commands: (id, text) in menu order.
std::vector<std::pair<UINT, WideString>> MenuOf(IContextMenu* M, UINT Flags) {
  HMENU menu = CreatePopupMenu();
  HRESULT hr = M->QueryContextMenu(menu, 0, 1, 0x7FFF, Flags);
  std::vector<std::pair<UINT, WideString>> out;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    WideChar text[64];
    GetMenuStringW(menu, UINT(i), text, 64, MF_BYPOSITION);
    out.emplace_back(GetMenuItemID(menu, i), text);
  }
  out.emplace_back(UINT(hr & 0xFFFF), u"<next>");
  DestroyMenu(menu);
  return out;
}

ComPtr<IContextMenu> MenuFor(IShellFolder* F, PCUITEMID_CHILD Item) {
  ComPtr<IContextMenu> m;
  PCUITEMID_CHILD one[] = {Item};
  F->GetUIObjectOf(nullptr, 1, one, IContextMenu::Iid, nullptr, m.PutVoid());
  return m;
}

HRESULT Invoke(IContextMenu* M, const char* Verb) {
  CMINVOKECOMMANDINFO info;
  info.fMask = CMIC_MASK_FLAG_NO_UI;
  info.lpVerb = Verb;
  return M->InvokeCommand(&info);
}

TEST_F(Shell, TheContextMenuOffersOpenOnlyForFolders) {
  auto home = Folder(H());
  TPidl file, folder;
  file.Set(Child(home.Get(), "notes.txt"));
  folder.Set(Child(home.Get(), "deep"));
  auto fileMenu = MenuFor(home.Get(), file.P), folderMenu = MenuFor(home.Get(), folder.P);
  ASSERT_TRUE(fileMenu && folderMenu);
  using TMenu = std::vector<std::pair<UINT, WideString>>;
  EXPECT_EQ(MenuOf(folderMenu.Get(), CMF_CANRENAME | CMF_EXPLORE),
            (TMenu{{1, u"打开(&O)"}, {2, u"重命名(&M)"}, {3, u"删除(&D)"}, {3, u"<next>"}}));
  EXPECT_EQ(MenuOf(fileMenu.Get(), CMF_CANRENAME), (TMenu{{2, u"重命名(&M)"}, {3, u"删除(&D)"}, {3, u"<next>"}}));
  EXPECT_EQ(MenuOf(fileMenu.Get(), CMF_NORMAL), (TMenu{{3, u"删除(&D)"}, {3, u"<next>"}}));
  EXPECT_EQ(MenuOf(folderMenu.Get(), CMF_DEFAULTONLY), (TMenu{{1, u"打开(&O)"}, {1, u"<next>"}}));
  WideChar verb[16];
  for (auto [cmd, want] : {std::pair{0, u"open"}, std::pair{1, u"rename"}, std::pair{2, u"delete"}}) {
    ASSERT_EQ(folderMenu->GetCommandString(UINT_PTR(cmd), GCS_VERBW, nullptr, reinterpret_cast<char*>(verb), 16), S_OK);
    EXPECT_EQ(WideString(verb), want);
  }
  EXPECT_EQ(fileMenu->GetCommandString(0, GCS_VALIDATEW, nullptr, nullptr, 0), S_FALSE);
  // The program's own menu messages need nothing from the shell's menu.
  ComPtr<IContextMenu2> m2;
  ASSERT_EQ(folderMenu.As(m2), S_OK);
  EXPECT_EQ(m2->HandleMenuMsg(WM_INITMENUPOPUP, 0, 0), S_OK);
  EXPECT_EQ(Invoke(fileMenu.Get(), "open"), E_INVALIDARG);
  EXPECT_EQ(Invoke(fileMenu.Get(), "format"), E_INVALIDARG);
}

TEST_F(Shell, OpenHandsTheFolderToXdgOpenAsOneArgument) {
  // A stand-in xdg-open first on the PATH writes what it was given.
  std::string bin = Home.Root + "/bin", log = Home.Root + "/opened";
  TTestHome::Write(bin + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log +
                                          ".part\nprintf '%s\\n' \"$#\" >> " + log + ".part\nmv " + log + ".part " +
                                          log + "\n");
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  const char* path = getenv("PATH");
  Home.Set("PATH", bin + ":" + (path ? path : "/usr/bin:/bin"));
  auto home = Folder(H());
  TPidl quoted;
  quoted.Set(Child(home.Get(), "Folder With 'Quote'"));
  auto menu = MenuFor(home.Get(), quoted.P);
  ASSERT_EQ(Invoke(menu.Get(), MAKEINTRESOURCEA(0)), S_OK);
  for (int i = 0; i < 500 && !fs::exists(log); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(TTestHome::Read(log), H("Folder With 'Quote'") + "\n1\n");
  // Without xdg-open it fails and says so.
  Home.Set("PATH", Home.Root + "/nothing");
  EXPECT_EQ(Invoke(menu.Get(), "open"), HResultFromWin32(ERROR_FILE_NOT_FOUND));
  EXPECT_NE(fotshell::LastError().find(u"xdg-open"), WideString::npos);
}

TEST(ShellSpawn, ChildrenGetTheUsersFoldersBackFromARun) {
  struct Case {
    std::vector<const char*> Env;
    std::vector<std::string> Child;
  } cases[] = {
      // Nothing moved: the program's own environment as it is.
      {{"PATH=/bin", "XDG_CONFIG_HOME=/home/u/.config"}, {"PATH=/bin", "XDG_CONFIG_HOME=/home/u/.config"}},
      // Moved: the user's value back, the marker gone.
      {{"XDG_CONFIG_HOME=/run/home/.config", "PATH=/bin", "FOTARIN_USER_XDG_CONFIG_HOME=/home/u/.config"},
       {"PATH=/bin", "XDG_CONFIG_HOME=/home/u/.config"}},
      // The user had none: the program's goes too.
      {{"XDG_DATA_HOME=/run/home/.local/share", "FOTARIN_USER_XDG_DATA_HOME="}, {}},
      // A marker for a name the program lacks still gives the user's.
      {{"FOTARIN_USER_XDG_STATE_HOME=/home/u/.state"}, {"XDG_STATE_HOME=/home/u/.state"}},
      // Values holding '=' stay whole; a name only matches whole.
      {{"XDG_CACHE_HOME_X=1", "FOTARIN_USER_XDG_CACHE_HOME=/c=d"}, {"XDG_CACHE_HOME_X=1", "XDG_CACHE_HOME=/c=d"}},
  };
  for (const Case& c : cases) {
    std::vector<const char*> env = c.Env;
    env.push_back(nullptr);
    EXPECT_EQ(fotshell::ChildEnvironment(env.data()), c.Child) << c.Env.size();
  }
}

TEST_F(Shell, DeleteMovesIntoTheTrashAndNeverUnlinks) {
  auto home = Folder(H());
  std::string trash = Home.Root + "/home/.local/share/Trash";
  for (int round = 1; round <= 2; ++round) {
    TTestHome::Write(H(kBad + "/gone.jpg"), "picture " + std::to_string(round));
    auto folder = Folder(H(kBad));
    TPidl item;
    item.Set(Child(folder.Get(), "gone.jpg"));
    ASSERT_EQ(Invoke(MenuFor(folder.Get(), item.P).Get(), "delete"), S_OK);
    EXPECT_FALSE(fs::exists(H(kBad + "/gone.jpg")));
    std::string name = round == 1 ? "gone.jpg" : "gone.jpg.2";
    EXPECT_EQ(TTestHome::Read(trash + "/files/" + name), "picture " + std::to_string(round));
    std::string info = TTestHome::Read(trash + "/info/" + name + ".trashinfo");
    std::string path = H("bad-%FF%FE/gone.jpg");
    EXPECT_EQ(info.substr(0, info.find("DeletionDate=")), "[Trash Info]\nPath=" + path + "\n");
    EXPECT_EQ(info.size(), info.find("DeletionDate=") + 13 + 19 + 1) << info;  // YYYY-MM-DDThh:mm:ss
  }
  // A folder goes whole.
  TPidl deep;
  deep.Set(Child(home.Get(), "deep"));
  ASSERT_EQ(Invoke(MenuFor(home.Get(), deep.P).Get(), "delete"), S_OK);
  EXPECT_TRUE(fs::is_directory(trash + "/files/deep/a/b"));
}

TEST_F(Shell, AnotherDrivesItemsGoToThatDrivesTrashOrStay) {
  // /dev/shm is a drive of its own here: its items never go to the home trash.
  struct stat shm, home;
  ASSERT_EQ(stat("/dev/shm", &shm), 0);
  ASSERT_EQ(stat(H().c_str(), &home), 0);
  ASSERT_NE(shm.st_dev, home.st_dev) << "the test needs /dev/shm on another drive";
  std::string own = "/dev/shm/.Trash-" + std::to_string(getuid());
  ASSERT_FALSE(fs::exists(own)) << own << " exists already";
  struct TCleanup {
    std::string Dir;
    ~TCleanup() {
      std::error_code ec;
      fs::remove_all(Dir, ec);
    }
  } cleanup{own};
  std::string file = "/dev/shm/fot-trash-" + std::to_string(getpid()) + ".txt";
  TTestHome::Write(file, "kept");
  auto shmFolder = Folder("/dev/shm");
  ASSERT_TRUE(shmFolder);
  TPidl item;
  item.Set(Child(shmFolder.Get(), file.substr(9)));
  ASSERT_EQ(Invoke(MenuFor(shmFolder.Get(), item.P).Get(), "delete"), S_OK);
  EXPECT_EQ(TTestHome::Read(own + "/files/" + file.substr(9)), "kept");
  EXPECT_NE(TTestHome::Read(own + "/info/" + file.substr(9) + ".trashinfo").find("Path=" + file.substr(9) + "\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(Home.Root + "/home/.local/share/Trash/files/" + file.substr(9)));

  // No usable trash on that drive: the file stays and the error says why.
  fs::remove_all(own);
  TTestHome::Write(own, "a file where the trash would be");
  TTestHome::Write(file, "still here");
  item.Set(Child(shmFolder.Get(), file.substr(9)));
  EXPECT_EQ(Invoke(MenuFor(shmFolder.Get(), item.P).Get(), "delete"), HResultFromWin32(ERROR_NOT_SUPPORTED));
  EXPECT_EQ(TTestHome::Read(file), "still here");
  EXPECT_NE(fotshell::LastError().find(u"没有回收站"), WideString::npos);
  fs::remove(file);
}

bool WaitSignalled(HANDLE H, DWORD Ms) { return WaitForSingleObject(H, Ms) == WAIT_OBJECT_0; }

TEST_F(Shell, ChangeNoticesInTheFolderAndEveryFolderBelow) {
  HANDLE all = FindFirstChangeNotificationW(W().c_str(), TRUE, FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME);
  HANDLE top = FindFirstChangeNotificationW(W().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  HANDLE attrs = FindFirstChangeNotificationW(W("deep").c_str(), FALSE, FILE_NOTIFY_CHANGE_ATTRIBUTES);
  ASSERT_NE(all, INVALID_HANDLE_VALUE);
  ASSERT_NE(top, INVALID_HANDLE_VALUE);
  ASSERT_NE(attrs, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WaitSignalled(all, 0));

  TTestHome::Write(H("deep/a/b/new.jpg"), "x");
  EXPECT_TRUE(WaitSignalled(all, 5000));
  EXPECT_TRUE(WaitSignalled(all, 0));  // stays signalled until the next request
  EXPECT_TRUE(FindNextChangeNotification(all));
  EXPECT_FALSE(WaitSignalled(all, 0));
  EXPECT_FALSE(WaitSignalled(top, 50));  // a sub-folder's change is not the folder's

  // A folder made later is watched as well.
  fs::create_directory(H("deep/later"));
  EXPECT_TRUE(WaitSignalled(all, 5000));
  FindNextChangeNotification(all);
  TTestHome::Write(H("deep/later/inside.txt"), "x");
  EXPECT_TRUE(WaitSignalled(all, 5000));

  // Only the kinds asked for.
  fs::permissions(H("deep/a"), fs::perms::owner_all);
  EXPECT_TRUE(WaitSignalled(attrs, 5000));
  TTestHome::Write(H("top.txt"), "x");
  EXPECT_TRUE(WaitSignalled(top, 5000));

  for (HANDLE h : {all, top, attrs}) EXPECT_TRUE(FindCloseChangeNotification(h));
  EXPECT_FALSE(FindNextChangeNotification(all));
  EXPECT_EQ(FindFirstChangeNotificationW(W("no such").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(FindFirstChangeNotificationW(W().c_str(), FALSE, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(Shell, ANoticeWakesAWaitBesideAMutex) {
  HANDLE note = FindFirstChangeNotificationW(W("Pictures").c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  std::atomic<DWORD> first{WAIT_FAILED}, second{WAIT_FAILED};
  std::thread waiter([&] {
    HANDLE both[] = {note, mutex};
    for (auto* slot : {&first, &second}) {
      DWORD r = WaitForMultipleObjects(2, both, FALSE, 10000);
      if (r == WAIT_OBJECT_0) FindNextChangeNotification(note);
      if (r == WAIT_OBJECT_0 + 1) ReleaseMutex(mutex);
      *slot = r;
    }
  });
  TTestHome::Write(H("Pictures/c.gif"), "x");
  while (first == WAIT_FAILED) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ReleaseMutex(mutex);
  waiter.join();
  EXPECT_EQ(first.load(), WAIT_OBJECT_0);
  EXPECT_EQ(second.load(), WAIT_OBJECT_0 + 1);
  FindCloseChangeNotification(note);
  CloseHandle(mutex);
}

// The icon drawn over white, as the system list draws it.
std::vector<uint32_t> Drawn(HIMAGELIST List, int Index, int Size) {
  TWhiteCanvas canvas(Size, Size);
  ImageList_Draw(List, Index, canvas.DC(), 0, 0, ILD_TRANSPARENT);
  return canvas.Pixels();
}

TEST_F(Shell, FileInformationWithTheSystemImageLists) {
  SHFILEINFOW small{}, large{};
  auto sl = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(u"/", 0, &small, sizeof small, SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
  auto ll = reinterpret_cast<HIMAGELIST>(SHGetFileInfoW(u"/", 0, &large, sizeof large, SHGFI_SYSICONINDEX));
  ASSERT_NE(sl, nullptr);
  ASSERT_NE(ll, nullptr);
  EXPECT_NE(sl, ll);
  int cx = 0, cy = 0;
  ImageList_GetIconSize(sl, &cx, &cy);
  EXPECT_EQ(cx, 16);
  ImageList_GetIconSize(ll, &cx, &cy);
  EXPECT_EQ(cx, 32);
  EXPECT_EQ(ImageList_GetImageCount(sl), ImageList_GetImageCount(ll));

  struct TCase {
    std::string Path;
    UINT Flags;
    const char16_t* Display;
    const char16_t* Type;
  } cases[] = {
      {H("Pictures"), 0, u"Pictures", u"文件夹"},
      {H("Pictures"), SHGFI_OPENICON, u"Pictures", u"文件夹"},
      {H("Pictures/a.jpg"), 0, u"a.jpg", u"JPG 文件"},
      {H("notes.txt"), 0, u"notes.txt", u"TXT 文件"},
      {H(), 0, u"主文件夹", u"系统文件夹"},
      {"/", 0, u"文件系统", u"本地磁盘"},
  };
  std::set<int> indexes;
  for (auto& c : cases) {
    SCOPED_TRACE(c.Path);
    SHFILEINFOW fi{};
    ASSERT_EQ(SHGetFileInfoW(FromSysPath(c.Path).c_str(), 0, &fi, sizeof fi,
                             c.Flags | SHGFI_SYSICONINDEX | SHGFI_SMALLICON | SHGFI_DISPLAYNAME | SHGFI_TYPENAME),
              reinterpret_cast<DWORD_PTR>(sl));
    EXPECT_EQ(WideString(fi.szDisplayName), c.Display);
    EXPECT_EQ(WideString(fi.szTypeName), c.Type);
    indexes.insert(fi.iIcon);
  }
  EXPECT_EQ(indexes.size(), std::size(cases));  // each kind its own picture
  EXPECT_EQ(SHGetFileInfoW(W("no such").c_str(), 0, &small, sizeof small, SHGFI_SYSICONINDEX), 0u);
  SHFILEINFOW said{};
  EXPECT_NE(SHGetFileInfoW(u"/nowhere/x.png", 0, &said, sizeof said, SHGFI_USEFILEATTRIBUTES | SHGFI_TYPENAME), 0u);
  EXPECT_EQ(WideString(said.szTypeName), u"PNG 文件");

  // The pictures are our generator's, as ImageMagick reads its file.
  FOT_PEER_UNAVAILABLE(fotpeers::MissingPrograms({"convert"}));
  SHFILEINFOW folder{};
  SHGetFileInfoW(W("Pictures").c_str(), 0, &folder, sizeof folder, SHGFI_SYSICONINDEX | SHGFI_SMALLICON);
  fotpeers::TempDir tmp;
  std::string png = tmp.File("folder.png");
  ASSERT_EQ(fotpeers::Run({"convert", ResourceFolder(nullptr) + "/libfotshell.so/ICON/FOLDER.ico[0]", "-background",
                           "white", "-flatten", "-depth", "8", "png:" + png}),
            0);
  cairo_surface_t* s = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_image_surface_get_width(s), 16);
  auto ours = Drawn(sl, folder.iIcon, 16);
  int worst = 0;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      uint32_t t = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s))[x];
      for (int sh : {0, 8, 16}) worst = std::max(worst, std::abs(int(t >> sh & 255) - int(ours[y * 16 + x] >> sh & 255)));
    }
  EXPECT_LE(worst, 3);
  cairo_surface_destroy(s);
}

TEST(ItemIdLists, HelpersWalkCombineAndCompare) {
  TItems path = {{TKind::Home, ""}, {TKind::Folder, "a"}, {TKind::File, "b.jpg"}};
  TPidl whole, parent, last, combined, first;
  whole.Set(fotshell::EncodeItems(path));
  EXPECT_EQ(ILGetSize(whole.P), 2u + 4 + 5 + 9);
  parent.Set(ILClone(whole.P));
  EXPECT_TRUE(ILRemoveLastID(parent.P));
  EXPECT_TRUE(ILIsParent(parent.P, whole.P, TRUE));
  EXPECT_FALSE(ILIsParent(whole.P, parent.P, FALSE));
  last.Set(ILClone(ILFindLastID(whole.P)));
  combined.Set(ILCombine(parent.P, last.P));
  EXPECT_TRUE(ILIsEqual(combined.P, whole.P));
  first.Set(ILCloneFirst(whole.P));
  TItems back;
  ASSERT_TRUE(fotshell::DecodeItems(first.P, back));
  EXPECT_EQ(back, (TItems{{TKind::Home, ""}}));
  int n = 0;
  for (PCUIDLIST_RELATIVE p = whole.P; p; p = ILGetNext(p)) ++n;
  EXPECT_EQ(n, 3);
  EXPECT_EQ(ILGetNext(ILFindLastID(whole.P)), nullptr);

  // Names in each of the three forms.
  STRRET s;
  s.uType = STRRET_CSTR;
  std::strcpy(s.cStr, WideToAnsi(u"相册").c_str());
  WideChar buf[16];
  ASSERT_EQ(StrRetToBufW(&s, nullptr, buf, 16), S_OK);
  EXPECT_EQ(WideString(buf), u"相册");
  s.uType = STRRET_OFFSET;
  s.uOffset = 4;  // the name bytes of the first identifier of a folder "a"
  const uint8_t withZero[] = {6, 0, 'F', 0x10, 'a', 0, 0, 0};
  ASSERT_EQ(StrRetToBufW(&s, reinterpret_cast<PCUITEMID_CHILD>(withZero), buf, 16), S_OK);
  EXPECT_EQ(WideString(buf), u"a");
  // Lists that run wild are refused.
  const uint8_t bad[][8] = {{2, 0, 'F', 0x10, 0, 0}, {5, 0, 'F', 0x10, '/', 0, 0}, {4, 0, 'F', 0x99, 0, 0},
                            {6, 0, 'F', 0x10, '.', '.', 0, 0}, {4, 0, 'X', 0x01, 0, 0}};
  for (auto& b : bad) EXPECT_FALSE(fotshell::DecodeItems(reinterpret_cast<PCUIDLIST_RELATIVE>(b), back));
}

}  // namespace
