// The shell folders: the desktop, "计算机" and the file system's folders,
// with their enumerators.
#include "platform/rtl/StrUtils.h"
#include "platform/win/shell/ShellInternal.h"

// Our headers first: the system's <fcntl.h> defines LOCK_WRITE and LOCK_READ.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <memory>

namespace fotshell {

namespace {

constexpr const char16_t* kComputerParsing = u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

// Which of three behaviours a TFolder takes: Desktop and Computer list their items without a
// directory, FileSystem reads the one at FPath. MakeFolder derives it from the item list.
enum class TPlace { Desktop, Computer, FileSystem };

// Whether Child may follow an item of kind Parent (nullptr: the desktop).
bool Fits(const TItem* Parent, TKind Child) {
  if (!Parent) return Child == TKind::Home || Child == TKind::Computer;
  switch (Parent->Kind) {
    case TKind::Computer: return Child == TKind::Volume;
    case TKind::File: return false;
    default: return IsFileSystem(Child);
  }
}

// Checks a list that starts at the desktop, each item against the one before it. A list that
// begins with a Folder fails at once, since the desktop holds only Home and Computer.
bool Chain(const TItems& Absolute) {
  for (size_t i = 0; i < Absolute.size(); ++i)
    if (!Fits(i ? &Absolute[i - 1] : nullptr, Absolute[i].Kind)) return false;
  return true;
}

// Fills Out with a terminated copy in task memory, which then belongs to the caller. Out is left
// untouched when the allocation fails.
HRESULT NameOut(const WideString& Name, STRRET* Out) {
  auto* w = static_cast<WideChar*>(CoTaskMemAlloc((Name.size() + 1) * sizeof(WideChar)));
  if (!w) return E_OUTOFMEMORY;
  std::copy(Name.begin(), Name.end(), w);
  w[Name.size()] = 0;
  Out->uType = STRRET_WSTR;
  Out->pOleStr = w;
  return S_OK;
}

// Turns an errno value into an HRESULT and records Why with the system's words for the same code.
// ENOENT is mapped here, every other value by ErrnoToWinError.
HRESULT SystemError(int Errno, const WideString& Why) {
  DWORD code = Errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrnoToWinError(Errno);
  return Fail(HResultFromWin32(code), Why + u"（" + SysErrorMessage(code) + u"）");
}

// Walks a list fixed when EnumObjects built it, so later changes on disk do not show. Clones share
// that list, which is const, and keep their own position.
class TEnumIDList : public TInterfacedImpl<IEnumIDList> {
public:
  TEnumIDList(std::shared_ptr<const TItems> Items, size_t Next) : FItems(std::move(Items)), FNext(Next) {}
  HRESULT Next(ULONG Count, PITEMID_CHILD* Items, ULONG* Fetched) override {
    // Without Fetched a caller could not tell how many of several items it got, so null is
    // accepted only for a Count of 0 or 1. With 3 items left and Count 5, 3 are written and the
    // answer is S_FALSE.
    if (!Items || (Count > 1 && !Fetched)) return E_INVALIDARG;
    ULONG n = 0;
    for (; n < Count && FNext < FItems->size(); ++n) Items[n] = EncodeItem((*FItems)[FNext++]);
    if (Fetched) *Fetched = n;
    return n == Count ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG Count) override {
    // FNext never passes the list's size, so this subtraction cannot wrap; the step below is cut
    // to what is left.
    size_t left = FItems->size() - FNext;
    FNext += std::min<size_t>(Count, left);
    return Count <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    FNext = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumIDList** Copy) override {
    if (!Copy) return E_POINTER;
    *Copy = new TEnumIDList(FItems, FNext);
    (*Copy)->AddRef();
    return S_OK;
  }

private:
  std::shared_ptr<const TItems> FItems;
  size_t FNext;
};

// One folder of the namespace. Identifiers that come in are relative to it: Decode checks them
// against FHere, and Whole puts FHere in front before names, attributes or menus are asked for.
class TFolder : public TInterfacedImpl<IShellFolder> {
public:
  TFolder(TItems Here, TPlace Place, std::string Path) : FHere(std::move(Here)), FPlace(Place), FPath(std::move(Path)) {}

  HRESULT ParseDisplayName(HWND, IBindCtx*, const WideChar* Name, ULONG* Eaten, PIDLIST_RELATIVE* Pidl,
                           ULONG* Attrs) override {
    if (!Name || !Pidl) return E_INVALIDARG;
    *Pidl = nullptr;
    std::u16string_view name(Name);
    TItems rel;
    HRESULT hr = FPlace == TPlace::FileSystem ? ParseRelative(name, rel) : ParseAbsolute(name, rel);
    if (FAILED(hr)) return hr;
    // Attrs works both ways: on entry the attributes asked for, on return those the item has.
    if (Attrs) {
      TItems whole = Whole(rel);
      *Attrs = Attributes(whole, *Attrs);
    }
    if (Eaten) *Eaten = static_cast<ULONG>(name.size());
    *Pidl = EncodeItems(rel);
    return *Pidl ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT EnumObjects(HWND, SHCONTF Flags, IEnumIDList** Enum) override {
    if (!Enum) return E_INVALIDARG;
    *Enum = nullptr;
    auto items = std::make_shared<TItems>();
    bool folders = Flags & SHCONTF_FOLDERS, files = Flags & SHCONTF_NONFOLDERS;
    bool hidden = Flags & SHCONTF_INCLUDEHIDDEN;
    if (FPlace == TPlace::Desktop) {
      // Both desktop items count as folders, so a caller asking for files alone gets an empty
      // enumerator, not an error. The same holds for the volumes of Computer.
      if (folders) *items = {{TKind::Home, ""}, {TKind::Computer, ""}};
    } else if (FPlace == TPlace::Computer) {
      if (folders)
        for (auto& v : Volumes()) items->push_back({TKind::Volume, v});
    } else if (folders || files) {
      DIR* d = ::opendir(FPath.c_str());
      if (!d) return SystemError(errno, u"不能打开文件夹 " + FromSysPath(FPath));
      while (struct dirent* e = ::readdir(d)) {
        const char* n = e->d_name;
        // The two directory entries for itself and its parent are dropped even when hidden names
        // are wanted.
        if (!std::strcmp(n, ".") || !std::strcmp(n, "..") || (n[0] == '.' && !hidden)) continue;
        bool dir = e->d_type == DT_DIR;
        // The entry type does not settle these two cases. fstatat with flags 0 follows links, so a
        // link to a folder is listed as a Folder; a link whose target is gone fails the call and
        // is listed as a File.
        if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
          struct stat st;
          dir = ::fstatat(::dirfd(d), n, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        if (dir ? folders : files) items->push_back({dir ? TKind::Folder : TKind::File, n});
      }
      ::closedir(d);
    }
    *Enum = new TEnumIDList(std::move(items), 0);
    (*Enum)->AddRef();
    return S_OK;
  }

  HRESULT BindToObject(PCUIDLIST_RELATIVE Pidl, IBindCtx*, const IID& Riid, void** Object) override {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    TItems rel;
    if (!Decode(Pidl, rel) || rel.empty()) return E_INVALIDARG;
    // Pidl may lead down several levels, so each step must be a folder, not just the last one.
    for (auto& i : rel)
      if (!IsFolderKind(i.Kind))
        return Fail(HResultFromWin32(ERROR_DIRECTORY), u"不是文件夹：" + FromSysPath(i.Bytes));
    return MakeFolder(Whole(rel), Riid, Object);
  }

  HRESULT BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, const IID&, void** Object) override {
    if (Object) *Object = nullptr;
    return E_NOTIMPL;
  }

  HRESULT CompareIDs(LPARAM, PCUIDLIST_RELATIVE A, PCUIDLIST_RELATIVE B) override {
    TItems a, b;
    if (!DecodeItems(A, a) || !DecodeItems(B, b)) return E_INVALIDARG;
    // The first differing item decides; when one list is the start of the other, the shorter sorts
    // first. A result of -1 travels as 0xFFFF in the low word, still a success code, and
    // CompareResult reads it back as -1.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      if (int c = CompareItems(a[i], b[i])) return MakeCompareResult(c);
    return MakeCompareResult(a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0);
  }

  HRESULT CreateViewObject(HWND, const IID&, void** Object) override {
    if (Object) *Object = nullptr;
    return E_NOINTERFACE;  // views are the program's own controls
  }

  HRESULT GetAttributesOf(UINT Count, PCUITEMID_CHILD_ARRAY Items, SFGAOF* InOut) override {
    if (!InOut || (Count && !Items)) return E_INVALIDARG;
    // A zero mask asks for everything except SFGAO_HASSUBFOLDER, which is reported only when asked
    // for by name.
    SFGAOF mask = *InOut ? *InOut : ~SFGAO_HASSUBFOLDER;
    // No items means the question is about this folder itself.
    if (Count == 0) {
      *InOut = Attributes(FHere, mask);
      return S_OK;
    }
    // Starts with every bit set and keeps what all items share: answers of 0x30 and 0x10 leave
    // 0x10, rename without delete.
    SFGAOF all = ~SFGAOF(0);
    for (UINT i = 0; i < Count; ++i) {
      TItems rel;
      if (!Decode(Items[i], rel) || rel.empty()) return E_INVALIDARG;
      all &= Attributes(Whole(rel), mask);
    }
    *InOut = all;
    return S_OK;
  }

  HRESULT GetUIObjectOf(HWND Owner, UINT Count, PCUITEMID_CHILD_ARRAY Items, const IID& Riid, UINT*,
                        void** Object) override {
    if (!Object) return E_POINTER;
    *Object = nullptr;
    if (!InterfaceMatches<IContextMenu2>(Riid)) return E_NOINTERFACE;
    if (Count == 0 || !Items) return E_INVALIDARG;
    std::vector<TItems> all;
    for (UINT i = 0; i < Count; ++i) {
      TItems rel;
      // Exactly one level per entry keeps all the items in this folder, as MakeContextMenu
      // requires.
      if (!Decode(Items[i], rel) || rel.size() != 1) return E_INVALIDARG;
      all.push_back(Whole(rel));
    }
    return MakeContextMenu(Owner, std::move(all), Riid, Object);
  }

  HRESULT GetDisplayNameOf(PCUITEMID_CHILD Pidl, SHGDNF Flags, STRRET* Name) override {
    if (!Name) return E_INVALIDARG;
    TItems rel;
    // An empty list is not refused here: Whole then gives FHere alone, and the name is the
    // folder's own.
    if (!Decode(Pidl, rel)) return E_INVALIDARG;
    return NameOut(DisplayName(Whole(rel), Flags), Name);
  }

  HRESULT SetNameOf(HWND, PCUITEMID_CHILD Pidl, const WideChar* Name, SHGDNF, PITEMID_CHILD* NewPidl) override {
    if (NewPidl) *NewPidl = nullptr;
    TItems rel;
    if (!Name || !Decode(Pidl, rel) || rel.size() != 1 || !IsFileSystem(rel[0].Kind)) return E_INVALIDARG;
    // One name component, without controls or blanks around it.
    WideString clean;
    // Control characters are dropped, not refused, so "a", tab, "b" becomes "ab". The checks below
    // must see the cleaned text, as blanks alone end up empty.
    for (char16_t c : std::u16string_view(Name))
      if (c >= 0x20 && c != 0x7F) clean.push_back(c);
    clean = Trim(clean);
    if (clean.empty() || clean == u"." || clean == u".." || clean.find_first_of(u"/\\") != WideString::npos)
      return Fail(HResultFromWin32(ERROR_INVALID_NAME), u"不能用这个名字：" + WideString(Name));
    std::string bytes = ToSysPath(clean);
    // The limit counts bytes, not characters: at three UTF-8 bytes each, 85 Chinese characters
    // make 255 and pass, 86 make 258 and fail.
    if (bytes.size() > 255) return Fail(HResultFromWin32(ERROR_FILENAME_EXCED_RANGE), u"名字太长：" + clean);
    std::string from = FPath + "/" + rel[0].Bytes, to = FPath + "/" + bytes;
    // For the root the plain join would give "//name".
    if (FPath == "/") from = "/" + rel[0].Bytes, to = "/" + bytes;
    // An unchanged name skips the rename, which would otherwise find the item itself in the way
    // and report a duplicate. The call still succeeds and fills NewPidl.
    if (bytes != rel[0].Bytes) {
      int r = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
      if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a link cannot
        // replace either; a folder is checked first.
        struct stat st;
        if (rel[0].Kind == TKind::File) {
          // The new name exists before the old one is removed, so the file is never without a
          // name.
          r = ::link(from.c_str(), to.c_str());
          if (r == 0) ::unlink(from.c_str());
        } else if (::lstat(to.c_str(), &st) == 0) {
          // r is still non-zero from renameat2, so setting errno is enough to reach the
          // duplicate-name answer below.
          errno = EEXIST;
        } else {
          r = ::rename(from.c_str(), to.c_str());
        }
      }
      if (r != 0) {
        if (errno == EEXIST || errno == ENOTEMPTY)
          return Fail(HResultFromWin32(ERROR_ALREADY_EXISTS), u"已经有一个同名的项目：" + clean);
        return SystemError(errno, u"不能重命名 " + FromSysPath(from));
      }
    }
    // The identifier holds the name's bytes, so the old one no longer leads to the item; the
    // caller goes on with this one.
    if (NewPidl) *NewPidl = EncodeItem({rel[0].Kind, bytes});
    return S_OK;
  }

private:
  TItems Whole(const TItems& Rel) const {
    TItems w = FHere;
    w.insert(w.end(), Rel.begin(), Rel.end());
    return w;
  }
  // Identifiers of this folder's items (and their items).
  bool Decode(PCUIDLIST_RELATIVE Pidl, TItems& Rel) const {
    if (!DecodeItems(Pidl, Rel)) return false;
    for (size_t i = 0; i < Rel.size(); ++i) {
      // The first item is measured against this folder's own last item, or against the desktop
      // when FHere is empty; later ones against the item before them. Only the order of kinds is
      // checked, not whether the item exists.
      const TItem* parent = i ? &Rel[i - 1] : FHere.empty() ? nullptr : &FHere.back();
      if (!Fits(parent, Rel[i].Kind)) return false;
    }
    return true;
  }
  HRESULT ParseAbsolute(std::u16string_view Name, TItems& Rel) const {
    TItems items;
    if (WideSameText(Name, kComputerParsing)) {
      items = {{TKind::Computer, ""}};
    } else {
      std::string path = NormalPath(Name);
      DWORD error = 0;
      if (path.empty()) return Fail(E_INVALIDARG, u"不是完整的路径：" + WideString(Name));
      // Only the desktop may go through Home. For Computer the route must start with Computer
      // itself, because the step below relies on it.
      if (!ItemsOfPath(path, FPlace == TPlace::Desktop, items, error))
        return Fail(HResultFromWin32(error), u"找不到 " + WideString(Name));
    }
    // Makes the list relative to Computer: {Computer, Volume "/", Folder "etc"} becomes {Volume
    // "/", Folder "etc"}. Computer alone has nothing left to name and is refused.
    if (FPlace == TPlace::Computer) {
      if (items.empty() || items[0].Kind != TKind::Computer || items.size() < 2) return E_INVALIDARG;
      items.erase(items.begin());
    }
    Rel = std::move(items);
    return S_OK;
  }
  HRESULT ParseRelative(std::u16string_view Name, TItems& Rel) const {
    std::string rel = ToSysPath(Name);
    if (rel.empty() || rel[0] == '/') return Fail(E_INVALIDARG, u"不是这个文件夹里的名字：" + WideString(Name));
    std::string path = FPath;
    size_t b = 0;
    // Takes one part per round. For "docs/a.txt" b goes 0, 5, 11 and the loop ends past size 10; a
    // trailing slash only yields an empty part, which is skipped.
    while (b <= rel.size()) {
      size_t e = rel.find('/', b);
      if (e == std::string::npos) e = rel.size();
      std::string part = rel.substr(b, e - b);
      b = e + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") return Fail(E_INVALIDARG, u"名字不能走出这个文件夹：" + WideString(Name));
      path = path == "/" ? "/" + part : path + "/" + part;
      struct stat st;
      // stat follows links, so a link to a folder gets the kind Folder, the same as in
      // EnumObjects.
      if (::stat(path.c_str(), &st) != 0) return SystemError(errno, u"找不到 " + FromSysPath(path));
      Rel.push_back({S_ISDIR(st.st_mode) ? TKind::Folder : TKind::File, part});
    }
    if (Rel.empty()) return E_INVALIDARG;
    for (size_t i = 0; i + 1 < Rel.size(); ++i)
      if (Rel[i].Kind == TKind::File) return SystemError(ENOTDIR, u"找不到 " + WideString(Name));
    return S_OK;
  }

  // The items from the desktop to this folder, empty for the desktop itself. FPath is the matching
  // system path and stays empty unless FPlace is FileSystem.
  TItems FHere;
  TPlace FPlace;
  std::string FPath;
};

}  // namespace

HRESULT MakeFolder(const TItems& Absolute, const IID& Riid, void** Object) {
  if (!Object) return E_POINTER;
  *Object = nullptr;
  if (!Chain(Absolute)) return E_INVALIDARG;
  // The list alone decides the place: empty is the desktop, a lone Computer is Computer, and the
  // rest, a lone Home included, must have a path.
  TPlace place = Absolute.empty() ? TPlace::Desktop
                 : Absolute.size() == 1 && Absolute[0].Kind == TKind::Computer ? TPlace::Computer
                                                                                : TPlace::FileSystem;
  std::string path;
  if (place == TPlace::FileSystem && (!PathOf(Absolute, path) || Absolute.back().Kind == TKind::File))
    return E_INVALIDARG;
  // f holds the new folder while QueryInterface looks for Riid, so it is released again when the
  // interface is not supported.
  ComPtr<TFolder> f(new TFolder(Absolute, place, path));
  return f->QueryInterface(Riid, Object);
}

}  // namespace fotshell

HRESULT SHGetDesktopFolder(IShellFolder** Folder) {
  if (!Folder) return E_INVALIDARG;
  return fotshell::MakeFolder({}, IShellFolder::Iid, reinterpret_cast<void**>(Folder));
}
