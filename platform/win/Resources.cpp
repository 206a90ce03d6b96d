/*
 * Turns a module, type and name into a file under the module's resource folder, reads that file
 * into a cache shared by the whole process, and hands out pointers into the cache. File access
 * ends in FindResourceW: the HRSRC it returns is the address of a cache entry, so LoadResource,
 * LockResource and SizeofResource only read memory. Entries are never freed, not even when their
 * file changes, so handles and data pointers need no release. TResourceStream is a read position
 * over the same bytes.
 */
#include "platform/win/Resources.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/rtl/Format.h"
#include "platform/rtl/StrUtils.h"

namespace {

// Resource files are ours and small; anything larger is not one.
constexpr off_t MaxResourceBytes = 64 << 20;

// Filled completely before it enters the cache and left alone afterwards, so its bytes can be read
// without the lock.
struct TResource {
  std::vector<uint8_t> Data;
};

struct TResources {
  std::mutex Lock;
  // By file, with the stamp it was read with; a changed file is read anew
  // and the old bytes stay valid for those who hold them.
  std::map<std::string, std::pair<std::string, std::unique_ptr<TResource>>> ByFile;
  // Entries whose file has changed since. Handles given out earlier still point at them, so they
  // are kept; the list grows by one for each changed file read anew.
  std::vector<std::unique_ptr<TResource>> Replaced;
};

// Made on first use and never deleted, so the pointers stay good even while static objects are
// being destroyed at exit.
TResources& Res() {
  static auto* r = new TResources;
  return *r;
}

// A number without a name here, such as 13, gives nullptr, and FileNameOf then falls back to the
// "#13" form.
const char* TypeName(uintptr_t Id) {
  switch (Id) {
    case 1: return "CURSOR";
    case 2: return "BITMAP";
    case 3: return "ICON";
    case 4: return "MENU";
    case 5: return "DIALOG";
    case 6: return "STRING";
    case 7: return "FONTDIR";
    case 8: return "FONT";
    case 9: return "ACCELERATOR";
    case 10: return "RCDATA";
    case 11: return "MESSAGETABLE";
    case 12: return "GROUP_CURSOR";
    case 14: return "GROUP_ICON";
    case 16: return "VERSION";
    case 21: return "ANICURSOR";
    case 22: return "ANIICON";
    case 23: return "HTML";
    case 24: return "MANIFEST";
    default: return nullptr;
  }
}

// A name or type as a file name: a number as "#n", a text in upper case.
// Empty when it cannot name a file of the folder.
std::string FileNameOf(const WideChar* Id, bool IsType) {
  // Id is either a small number stored in the pointer itself or the address of a text; it must not
  // be read as text before IS_INTRESOURCE has ruled out the number.
  uintptr_t n = reinterpret_cast<uintptr_t>(Id);
  if (!IS_INTRESOURCE(Id)) {
    std::u16string_view s(Id);
    // A "#" and one to five digits count as a number: "#10" becomes 10, "#70000" is out of range
    // and gives an empty result, while "#123456" is too long for this branch and stays a plain
    // text.
    if (s.size() > 1 && s[0] == u'#' && s.size() <= 6 &&
        s.substr(1).find_first_not_of(u"0123456789") == std::u16string_view::npos) {
      n = 0;
      for (char16_t c : s.substr(1)) n = n * 10 + static_cast<uintptr_t>(c - u'0');
      if (n >= 0x10000) return std::string();
    } else {
      // The result becomes part of a path, so separators and a leading dot are refused; ".." would
      // otherwise step out of the folder.
      if (s.empty() || s.size() > 255 || s[0] == u'.' || s.find_first_of(u"/\\") != std::u16string_view::npos ||
          s.find(char16_t(0)) != std::u16string_view::npos)
        return std::string();
      return WideToUtf8(WideUpperCase(s));
    }
  }
  if (n == 0) return std::string();
  // Only types get the system's words: 10 is "RCDATA" as a type but "#10" as a name.
  if (IsType)
    if (const char* t = TypeName(n)) return t;
  return "#" + std::to_string(n);
}

// The file in Folder whose name, up to its first dot, is Stem.
std::string FindFile(const std::string& Folder, const std::string& Stem) {
  DIR* d = ::opendir(Folder.c_str());
  if (!d) return std::string();
  std::string found;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // Skips "." and ".." along with hidden files.
    if (n.empty() || n[0] == '.') continue;
    std::string stem = n.substr(0, n.find('.'));
    // The exact comparison comes first to spare the case conversion. When several files share a
    // stem, the first one readdir returns wins, and that order is not defined.
    if (stem == Stem || WideToUtf8(WideUpperCase(Utf8ToWide(stem))) == Stem) {
      found = Folder + "/" + n;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// Gives the cache entry for Path, or nullptr when the file cannot be opened, is not a regular
// file, is too large or cannot be read in full. The size and stamp come from the open descriptor,
// so they belong to the file being read even if the path is replaced meanwhile.
TResource* Load(const std::string& Path) {
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  TResource* out = nullptr;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= MaxResourceBytes) {
    // The inode is part of the stamp so that a file swapped in by a rename is noticed even when
    // its size and time are the same.
    std::string stamp = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    auto& r = Res();
    // Held during the read as well, so two threads asking for one file do not both load it.
    std::lock_guard<std::mutex> g(r.Lock);
    // The first request creates an empty slot here. A failed read leaves the slot as it was, and
    // the next call tries again.
    auto& slot = r.ByFile[Path];
    if (slot.second && slot.first == stamp) {
      out = slot.second.get();
    } else {
      auto res = std::make_unique<TResource>();
      res->Data.resize(static_cast<size_t>(st.st_size));
      size_t got = 0;
      while (got < res->Data.size()) {
        ssize_t n = ::read(fd, res->Data.data() + got, res->Data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      if (got == res->Data.size()) {
        // The old entry has to move out first: assigning over it would free bytes that callers may
        // still hold.
        if (slot.second) r.Replaced.push_back(std::move(slot.second));
        slot.first = stamp;
        slot.second = std::move(res);
        out = slot.second.get();
      }
    }
  }
  ::close(fd);
  return out;
}

}  // namespace

// A library at /opt/app/libx.so gets /opt/app/Resources/libx.so.
std::string ResourceFolder(HMODULE Module) {
  if (!Module || Module == GetModuleHandleW(nullptr)) return ToSysPath(ProgramFolder()) + "Resources";
  std::string path = ToSysPath(GetModuleFileName(Module));
  if (path.empty()) return std::string();
  size_t slash = path.rfind('/');
  return path.substr(0, slash) + "/Resources/" + path.substr(slash + 1);
}

// The type's folder is checked before the name, which decides the error code. A file that exists
// but that Load refuses is also reported as a missing name.
HRSRC FindResourceW(HMODULE Module, const WideChar* Name, const WideChar* Type) {
  if (!Name || !Type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string folder = ResourceFolder(Module);
  if (folder.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::string type = FileNameOf(Type, true), name = FileNameOf(Name, false);
  struct stat st;
  if (type.empty() || ::stat((folder + "/" + type).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
  }
  std::string file = name.empty() ? std::string() : FindFile(folder + "/" + type, name);
  TResource* r = file.empty() ? nullptr : Load(file);
  if (!r) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<HRSRC>(r);
}

// Type and Name come in the opposite order from FindResourceW, and the language is ignored.
HRSRC FindResourceExW(HMODULE Module, const WideChar* Type, const WideChar* Name, WORD) {
  return FindResourceW(Module, Name, Type);
}

HGLOBAL LoadResource(HMODULE, HRSRC Resource) {
  if (!Resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* r = reinterpret_cast<TResource*>(Resource);
  // An empty resource still has an address of its own.
  static const uint8_t empty = 0;
  return const_cast<uint8_t*>(r->Data.empty() ? &empty : r->Data.data());
}

void* LockResource(HGLOBAL Data) { return Data; }

// Zero means an empty resource or a null handle; only the latter sets the last error. The size
// limit in Load keeps the value within a DWORD.
DWORD SizeofResource(HMODULE, HRSRC Resource) {
  if (!Resource) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(reinterpret_cast<TResource*>(Resource)->Data.size());
}

RawByteString ResourceBytes(HMODULE Module, const WideChar* Name, const WideChar* Type) {
  HRSRC r = FindResourceW(Module, Name, Type);
  if (!r) return RawByteString();
  auto* p = static_cast<const char*>(LockResource(LoadResource(Module, r)));
  return RawByteString(p, SizeofResource(Module, r));
}

// ---- TResourceStream ----------------------------------------------------------

TResourceStream::TResourceStream(HMODULE Instance, const WideString& ResName, const WideChar* ResType) {
  Open(Instance, ResName.c_str(), ResName, ResType);
}

// The lookup uses the low 16 bits of ResID, while the error message shows the whole number.
std::unique_ptr<TResourceStream> TResourceStream::CreateFromID(HMODULE Instance, int ResID, const WideChar* ResType) {
  std::unique_ptr<TResourceStream> s(new TResourceStream());
  s->Open(Instance, MAKEINTRESOURCEW(static_cast<uintptr_t>(ResID) & 0xFFFF), IntToStr(ResID), ResType);
  return s;
}

// Shown is only for the message, since Name may be a number and not a readable text. The stream
// does not own FData, which stays in the cache.
void TResourceStream::Open(HMODULE Instance, const WideChar* Name, const WideString& Shown, const WideChar* ResType) {
  HRSRC r = FindResourceW(Instance, Name, ResType);
  if (!r) throw EResNotFound(Format(u"Resource %s not found", {Shown}));
  FData = static_cast<const uint8_t*>(LockResource(LoadResource(Instance, r)));
  FSize = SizeofResource(Instance, r);
}

// Seek may leave the position past the end, so that is tested before the subtraction, which would
// wrap around. With 10 bytes, position 8 and Count 5, two bytes are copied.
int32_t TResourceStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0 || FPosition >= static_cast<int64_t>(FSize)) return 0;
  size_t n = std::min<size_t>(static_cast<size_t>(Count), FSize - static_cast<size_t>(FPosition));
  std::memcpy(Buffer, FData + FPosition, n);
  FPosition += static_cast<int64_t>(n);
  return static_cast<int32_t>(n);
}

int32_t TResourceStream::Write(const void*, int32_t) {
  throw EStreamError(u"Can't write to a read-only resource stream");
}

void TResourceStream::SetSize(int64_t) { throw EStreamError(u"Can't write to a read-only resource stream"); }

// There is no upper bound, but a negative result becomes 0: with 10 bytes, soEnd and -4 give 6,
// soEnd and -20 give 0.
int64_t TResourceStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = static_cast<int64_t>(FSize) + Offset; break;
  }
  if (FPosition < 0) FPosition = 0;
  return FPosition;
}
