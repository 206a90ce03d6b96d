/*
 * Reads and writes INI files through the private-profile calls, keeping parsed images of recently
 * used files in a cache under one mutex. A read goes through Lookup, which has Load compare the
 * file's signature with the cached one and parse the file again only when they differ. A write
 * goes through Change, which takes a lock file, loads the current image, edits a copy and replaces
 * the file by a rename. Lines keep their raw bytes, so comments, blank lines and odd spacing
 * survive an edit elsewhere in the file. The narrow-character calls convert their arguments and
 * use the same two paths.
 */
#include "platform/rtl/Profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "platform/rtl/StrUtils.h"

namespace {

// 33554432 bytes. A longer file reads as if it had no lines, and changes to it are refused.
constexpr off_t kMaxFileSize = 32 << 20;
constexpr size_t kMaxCachedFiles = 64;

// Covers tabs and the other control characters as well as the space.
bool IsBlank(WideChar c) { return c <= u' '; }

WideString TrimBlanks(std::u16string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return WideString(s.substr(b, e - b));
}

WideString StripLineBreaks(std::u16string_view s) {
  WideString r;
  r.reserve(s.size());
  for (WideChar c : s)
    if (c != u'\r' && c != u'\n') r += c;
  return r;
}

// ---- the file image ---------------------------------------------------------

enum class TEncoding { Gbk, Utf16 };

// Raw is what Serialize writes back; the other fields are derived from it for searching. A line
// that gets new text must be rebuilt through MakeLine, or the two drift apart.
struct TLine {
  enum TKind { Other, Section, Key };
  std::string Raw;  // the line as stored, terminator included
  WideString Text;  // decoded, without terminator
  TKind Kind = Other;
  WideString Name;  // section or key name, trimmed
  size_t Eq = WideString::npos;  // position of "=" in Text
  bool HasEol = false;
};

struct TImage {
  TEncoding Encoding = TEncoding::Gbk;
  std::string Bom;
  std::vector<TLine> Lines;
  std::string Eol = "\r\n";  // as the file ends its lines, in its encoding
};

// The closing bracket is searched from the right, so "[a]b]" names the section "a]b"; without one
// the name runs to the end of the line. A line with no "=" still counts as a key, with its whole
// text as the name and Eq left at npos. Blank lines and lines starting with ";" stay Other.
void Classify(TLine& L) {
  const WideString& t = L.Text;
  size_t s = 0;
  while (s < t.size() && IsBlank(t[s])) ++s;
  L.Kind = TLine::Other;
  L.Name.clear();
  L.Eq = WideString::npos;
  if (s == t.size()) return;
  if (t[s] == u'[') {
    size_t e = t.rfind(u']');
    if (e == WideString::npos || e <= s) e = t.size();
    L.Kind = TLine::Section;
    L.Name = TrimBlanks(std::u16string_view(t).substr(s + 1, e - s - 1));
  } else if (t[s] != u';') {
    L.Kind = TLine::Key;
    L.Eq = t.find(u'=');
    L.Name = TrimBlanks(std::u16string_view(t).substr(0, L.Eq == WideString::npos ? t.size() : L.Eq));
  }
}

std::string Encode(const TImage& Img, std::u16string_view s) {
  if (Img.Encoding == TEncoding::Gbk) return WideToAnsi(s);
  std::string r;
  r.reserve(s.size() * 2);
  for (WideChar c : s) {
    r += static_cast<char>(c & 0xFF);
    r += static_cast<char>(c >> 8);
  }
  return r;
}

TLine MakeLine(const TImage& Img, WideString Text) {
  TLine L;
  std::string bytes = Encode(Img, Text);
  // The copy holds what the file holds: in a GBK file "?" for what GBK lacks.
  L.Text = Img.Encoding == TEncoding::Gbk ? AnsiToWide(bytes) : std::move(Text);
  L.Raw = bytes + Img.Eol;
  L.HasEol = true;
  Classify(L);
  return L;
}

// Only the bytes FF FE at the start select UTF-16; everything else is taken as GBK. The first
// terminator found becomes the style for new lines, and CR LF serves when there is none.
void Parse(const std::string& Data, TImage& Img) {
  Img = TImage();
  size_t i = 0;
  const size_t n = Data.size();
  if (n >= 2 && static_cast<uint8_t>(Data[0]) == 0xFF && static_cast<uint8_t>(Data[1]) == 0xFE) {
    Img.Encoding = TEncoding::Utf16;
    Img.Bom = Data.substr(0, 2);
    Img.Eol = std::string("\r\0\n\0", 4);
    i = 2;
  }
  bool eolSeen = false;
  if (Img.Encoding == TEncoding::Gbk) {
    // Splitting the undecoded bytes works because the second byte of a GBK character is never CR
    // or LF. CR, LF and CR LF each end one line.
    while (i < n) {
      size_t b = i;
      while (i < n && Data[i] != '\r' && Data[i] != '\n') ++i;
      TLine L;
      L.Text = AnsiToWide(std::string_view(Data).substr(b, i - b));
      size_t t = i;
      if (i < n && Data[i] == '\r') ++i;
      if (i < n && Data[i] == '\n') ++i;
      L.HasEol = i > t;
      if (L.HasEol && !eolSeen) {
        Img.Eol = Data.substr(t, i - t);
        eolSeen = true;
      }
      L.Raw = Data.substr(b, i - b);
      Classify(L);
      Img.Lines.push_back(std::move(L));
    }
    return;
  }
  auto unit = [&](size_t p) {
    return static_cast<WideChar>(static_cast<uint8_t>(Data[p]) | (static_cast<uint8_t>(Data[p + 1]) << 8));
  };
  while (i < n) {
    size_t b = i;
    TLine L;
    while (i + 1 < n && unit(i) != u'\r' && unit(i) != u'\n') {
      L.Text += unit(i);
      i += 2;
    }
    if (i + 1 >= n) i = n;  // an odd byte at the end stays in the raw line
    size_t t = i;
    if (i + 1 < n && unit(i) == u'\r') i += 2;
    if (i + 1 < n && unit(i) == u'\n') i += 2;
    L.HasEol = i > t;
    if (L.HasEol && !eolSeen) {
      Img.Eol = Data.substr(t, i - t);
      eolSeen = true;
    }
    L.Raw = Data.substr(b, i - b);
    Classify(L);
    Img.Lines.push_back(std::move(L));
  }
}

std::string Serialize(const TImage& Img) {
  std::string r = Img.Bom;
  for (const TLine& L : Img.Lines) r += L.Raw;
  return r;
}

// First header of the section, or -1.
int FindSection(const TImage& Img, std::u16string_view Name) {
  for (size_t i = 0; i < Img.Lines.size(); ++i)
    if (Img.Lines[i].Kind == TLine::Section && WideSameText(Img.Lines[i].Name, Name)) return static_cast<int>(i);
  return -1;
}

// End (exclusive) of the section whose header is at Header.
size_t SectionEnd(const TImage& Img, int Header) {
  size_t i = Header + 1;
  while (i < Img.Lines.size() && Img.Lines[i].Kind != TLine::Section) ++i;
  return i;
}

// Stops at the next header, so keys in a later section of the same name are not seen. Header must
// be a valid index, not the -1 of FindSection.
int FindKey(const TImage& Img, int Header, std::u16string_view Key) {
  size_t e = SectionEnd(Img, Header);
  for (size_t i = Header + 1; i < e; ++i)
    if (Img.Lines[i].Kind == TLine::Key && WideSameText(Img.Lines[i].Name, Key)) return static_cast<int>(i);
  return -1;
}

// Drops one pair of matching quotes after trimming, so blanks inside the quotes are kept: "= ' x
// '" gives " x ". A lone quote character stays, as does a pair that does not match.
WideString LineValue(const TLine& L) {
  if (L.Eq == WideString::npos) return WideString();
  WideString v = TrimBlanks(std::u16string_view(L.Text).substr(L.Eq + 1));
  if (v.size() >= 2 && (v[0] == u'"' || v[0] == u'\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
  return v;
}

// The first spelling in the file wins, and the order of the file is kept.
void AddUnique(std::vector<WideString>& Names, const WideString& Name) {
  for (const auto& n : Names)
    if (WideSameText(n, Name)) return;
  Names.push_back(Name);
}

// Without this, a line added after an unterminated last line would run on into its bytes.
void EnsureEol(TImage& Img, size_t Index) {
  TLine& L = Img.Lines[Index];
  if (!L.HasEol) {
    L.Raw += Img.Eol;
    L.HasEol = true;
  }
}

// A GBK file that is to take text GBK cannot hold becomes a UTF-16LE file
// with its byte-order mark (which every reader of ours and the system's
// profile calls read), so the text is kept instead of turning into "?".
void ConvertToUtf16(TImage& Img) {
  // Each byte of the old terminator gets a zero after it, so CR LF becomes 0D 00 0A 00.
  std::string eol;
  for (char c : Img.Eol) {
    eol += c;
    eol += '\0';
  }
  // Set before the loop, since Encode picks the output form from it.
  Img.Encoding = TEncoding::Utf16;
  Img.Bom = "\xFF\xFE";
  Img.Eol = eol;
  for (TLine& L : Img.Lines) L.Raw = Encode(Img, L.Text) + (L.HasEol ? Img.Eol : std::string());
}

// ---- changes: each returns whether the image changed ---------------------------

bool SetValue(TImage& Img, const WideString& Section, const WideString& Key, const WideString& Value) {
  if (Img.Encoding == TEncoding::Gbk && !(WideFitsAnsi(Section) && WideFitsAnsi(Key) && WideFitsAnsi(Value)))
    ConvertToUtf16(Img);
  int h = FindSection(Img, Section);
  if (h < 0) {
    if (!Img.Lines.empty()) EnsureEol(Img, Img.Lines.size() - 1);
    Img.Lines.push_back(MakeLine(Img, u"[" + Section + u"]"));
    Img.Lines.push_back(MakeLine(Img, Key + u"=" + Value));
    return true;
  }
  int k = FindKey(Img, h, Key);
  if (k >= 0) {
    TLine& L = Img.Lines[k];
    // Keeps the spelling of the name already in the file. "Key = 1" set to 1 differs from "Key=1"
    // and is rewritten without the blanks; an exact match returns false and spares the disk write.
    WideString text = L.Name + u"=" + Value;
    if (L.Eq != WideString::npos && L.Text == text) return false;
    bool eol = L.HasEol;
    L = MakeLine(Img, text);
    if (!eol && static_cast<size_t>(k) + 1 == Img.Lines.size()) {
      // keep the file's missing last terminator as it was
      L.Raw.resize(L.Raw.size() - Img.Eol.size());
      L.HasEol = false;
    }
    return true;
  }
  // After the last line of the section that is not blank.
  size_t e = SectionEnd(Img, h);
  // With the header at 4, keys at 5 and 6, a blank line at 7 and the next header at 8, this ends
  // as 7, so the new key goes above the blank line. In an empty section it goes right below the
  // header.
  size_t at = h + 1;
  for (size_t i = h + 1; i < e; ++i)
    if (Img.Lines[i].Kind != TLine::Other || !TrimBlanks(Img.Lines[i].Text).empty()) at = i + 1;
  EnsureEol(Img, at - 1);
  Img.Lines.insert(Img.Lines.begin() + at, MakeLine(Img, Key + u"=" + Value));
  return true;
}

bool DeleteKey(TImage& Img, const WideString& Section, const WideString& Key) {
  int h = FindSection(Img, Section);
  if (h < 0) return false;
  bool changed = false;
  // Duplicates go too; otherwise removing the first would let the next one show through in later
  // reads.
  for (int k; (k = FindKey(Img, h, Key)) >= 0; changed = true) Img.Lines.erase(Img.Lines.begin() + k);
  return changed;
}

bool EraseSection(TImage& Img, const WideString& Section) {
  bool changed = false;
  // Repeats for further sections of the same name, and takes the comments and blank lines below
  // each header with it.
  for (int h; (h = FindSection(Img, Section)) >= 0; changed = true)
    Img.Lines.erase(Img.Lines.begin() + h, Img.Lines.begin() + SectionEnd(Img, h));
  return changed;
}

// ---- the cache ---------------------------------------------------------------

struct TSignature {
  // Device and inode reveal a file replaced by a rename; size and times reveal one changed in
  // place.
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = 0;
  struct timespec MTime {};
  // Catches an edit after which the modification time was set back, since programs cannot set the
  // change time directly.
  struct timespec CTime {};
  bool operator==(const TSignature& o) const {
    return Dev == o.Dev && Ino == o.Ino && Size == o.Size && MTime.tv_sec == o.MTime.tv_sec &&
           MTime.tv_nsec == o.MTime.tv_nsec && CTime.tv_sec == o.CTime.tv_sec && CTime.tv_nsec == o.CTime.tv_nsec;
  }
};

TSignature SignatureOf(const struct stat& st) {
  TSignature s;
  s.Dev = st.st_dev;
  s.Ino = st.st_ino;
  s.Size = st.st_size;
  s.MTime = st.st_mtim;
  s.CTime = st.st_ctim;
  return s;
}

// When Exists is false, Image has no lines, so Lookup can search it without a special case.
struct TEntry {
  bool Exists = false;
  bool TooLarge = false;
  TSignature Sig;
  TImage Image;
  // The file read last stays open, so that its inode cannot be reused by a
  // later file with the same signature while we hold its copy.
  int Fd = -1;
  ~TEntry() {
    if (Fd >= 0) ::close(Fd);
  }
};

// Lock covers both containers and the entries in them. References returned by Load are valid only
// while it is held.
struct TCache {
  std::mutex Lock;
  std::map<std::string, std::unique_ptr<TEntry>> Files;
  std::list<std::string> Order;  // least recently used first
};

TCache& Cache() {
  static TCache* c = new TCache;  // used up to the very end of the process
  return *c;
}

// The path just used goes to the back before the front is evicted, so the entry Load is working on
// cannot be the one dropped. Evicting an entry closes its descriptor.
void Touch(TCache& c, const std::string& Path) {
  c.Order.remove(Path);
  c.Order.push_back(Path);
  while (c.Order.size() > kMaxCachedFiles) {
    c.Files.erase(c.Order.front());
    c.Order.pop_front();
  }
}

// Size is only a first guess. A 100-byte file is read in full, the buffer then grows to 4196, and
// the next pread returning 0 proves the end; without the extra room a 0 would say nothing.
bool ReadAll(int Fd, off_t Size, std::string& Data) {
  Data.clear();
  Data.resize(static_cast<size_t>(Size));
  size_t got = 0;
  for (;;) {
    if (got == Data.size()) Data.resize(got + 4096);  // the file grew meanwhile
    ssize_t r = ::pread(Fd, &Data[got], Data.size() - got, static_cast<off_t>(got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
    // Bounds a file that keeps growing while it is read.
    if (got > static_cast<size_t>(kMaxFileSize)) return false;
  }
  Data.resize(got);
  return true;
}

// The current image of the file, read again when it changed.  Cache lock held.
TEntry& Load(const std::string& Path) {
  TCache& c = Cache();
  auto& slot = c.Files[Path];
  if (!slot) slot = std::make_unique<TEntry>();
  TEntry& e = *slot;
  Touch(c, Path);
  struct stat st;
  if (::stat(Path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    // close may overwrite errno, and the cause of the failed stat should outlive it.
    int err = errno;
    if (e.Fd >= 0) ::close(e.Fd);
    e.Fd = -1;
    e.Exists = false;
    e.TooLarge = false;
    e.Sig = TSignature();
    e.Image = TImage();
    errno = err;
    return e;
  }
  // The usual path for repeated reads: one stat and no parsing.
  if (e.Exists && e.Sig == SignatureOf(st)) return e;
  int fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string data;
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    e.Exists = false;
    e.Image = TImage();
    return e;
  }
  if (e.Fd >= 0) ::close(e.Fd);
  e.Fd = fd;
  e.Exists = true;
  // Taken from the open descriptor, not from the first stat, because the path may have come to
  // name another file in between.
  e.Sig = SignatureOf(st);
  // A failed read is marked TooLarge as well. Change then refuses the file instead of replacing
  // its content with an empty image plus one key.
  e.TooLarge = st.st_size > kMaxFileSize || !ReadAll(fd, st.st_size, data);
  if (e.TooLarge) e.Image = TImage();
  else Parse(data, e.Image);
  return e;
}

std::string SysPathOf(const WideChar* FileName) {
  std::string p = ToSysPath(FileName);
  // The path is the cache key, so a relative name is made absolute; otherwise it would mean
  // another file after a change of directory.
  if (!p.empty() && p[0] != '/') {
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd)) p = std::string(cwd) + "/" + p;
  }
  // Write through a symbolic link to its target rather than replacing the link.
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (::realpath(p.c_str(), real)) p = real;
  }
  return p;
}

// "/etc/a.ini" gives "/etc" and "a.ini". For "/a.ini" the part before the slash is empty, hence
// the special case for the root.
void SplitPath(const std::string& Path, std::string& Dir, std::string& Base) {
  size_t s = Path.rfind('/');
  Dir = s == 0 ? "/" : Path.substr(0, s);
  Base = Path.substr(s + 1);
}

// write may take only part of the data, so the rest is offered again until it is all out.
bool WriteAll(int Fd, const std::string& Data) {
  size_t done = 0;
  while (done < Data.size()) {
    ssize_t w = ::write(Fd, Data.data() + done, Data.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// Excludes other processes, and other opens of the same lock file, for the length of a change. The
// lock sits on a file of its own because Change replaces the profile by a rename, and a lock on
// the old inode would no longer stop anyone opening the new one.
class TFileLock {
public:
  explicit TFileLock(const std::string& LockPath) {
    FFd = ::open(LockPath.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (FFd < 0) return;
    while (::flock(FFd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        // The caller reads errno through SetLastErrorFromErrno, so close must not disturb it.
        int err = errno;
        ::close(FFd);
        FFd = -1;
        errno = err;
        return;
      }
    }
  }
  ~TFileLock() {
    if (FFd >= 0) ::close(FFd);  // closing gives the lock back
  }
  bool Held() const { return FFd >= 0; }

private:
  int FFd = -1;
};

// Runs one edit as load, modify and replace. Apply gets a copy of the image and returns whether it
// changed it; it runs with the cache mutex and the lock file held, so it must not call back into
// the profile functions.
template <class TChange>
BOOL Change(const WideChar* FileName, TChange&& Apply) {
  if (!FileName || !*FileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  TCache& c = Cache();
  std::lock_guard<std::mutex> g(c.Lock);
  std::string path = SysPathOf(FileName), dir, base;
  SplitPath(path, dir, base);
  struct stat st;
  if (base.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // The lock and temporary files beside it; a long name is shortened so that
  // theirs stay within the file system's limit.
  std::string stem = "." + base.substr(0, 200);
  TFileLock lock(dir + "/" + stem + ".lock");
  if (!lock.Held()) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  // Loaded only after the lock is held, so that a change just finished by another process is in
  // the image and is not overwritten.
  TEntry& e = Load(path);
  // For a new file; open takes the umask off it.
  mode_t mode = 0666;
  if (e.Exists) {
    if (e.TooLarge) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    if (::stat(path.c_str(), &st) != 0) {
      SetLastErrorFromErrno();
      return FALSE;
    }
    // A read-only file is refused, as the system does; root passes access().
    if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    mode = st.st_mode & 07777;
  } else if (::stat(path.c_str(), &st) == 0) {  // there, but no regular file
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Edits go to a copy, so a failed write leaves the cached image in step with the file on disk.
  TImage img = e.Image;
  // Deleting something absent succeeds here without touching the disk, and does not create a
  // missing file.
  if (!Apply(img)) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  std::string data = Serialize(img);

  std::string tmp;
  int fd = -1;
  // O_EXCL rejects a name already in use, and only that case is tried again with a new tag. The
  // file lies in the target's folder because rename cannot cross file systems.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r) r ^= static_cast<uint64_t>(::getpid()) << 20 ^ attempt;
    char tag[24];
    std::snprintf(tag, sizeof tag, "%016llx", static_cast<unsigned long long>(r));
    tmp = dir + "/" + stem + "." + tag + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    SetLastErrorFromErrno();
    return FALSE;
  }
  auto fail = [&] {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    errno = err;
    SetLastErrorFromErrno();
    return FALSE;
  };
  // open has cut the mode by the umask: 0664 under umask 022 would come out as 0644.
  if (e.Exists && ::fchmod(fd, mode) != 0) return fail();
  // The data must reach the disk before the rename, or a crash could leave the name pointing to an
  // incomplete file.
  if (!WriteAll(fd, data) || ::fsync(fd) != 0) return fail();
  // Replaces the file in one step, so other readers find either the whole old content or the whole
  // new one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail();
  // Flushes the folder entry, so that the rename itself outlasts a crash. A failure here is not
  // reported, since the new file is already in place.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // The rename changed the change time: take the signature as the file now is.
  struct stat now;
  if (::fstat(fd, &now) == 0) {
    if (e.Fd >= 0) ::close(e.Fd);
    // The cache entry takes over the descriptor, which holds the inode from now on and is closed
    // by the entry.
    e.Fd = fd;
    e.Exists = true;
    e.TooLarge = false;
    e.Sig = SignatureOf(now);
    e.Image = std::move(img);
  } else {
    ::close(fd);
    e.Exists = false;  // read it again next time
    e.Sig = TSignature();
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// A NUL-separated list closed by a second NUL, cut as the system cuts it.
DWORD CopyList(const std::vector<WideString>& Names, WideChar* Buffer, DWORD Size) {
  // "a" and "b" make five characters with both closing NULs, and the result is 4. In a buffer of 4
  // only the first two fit before the two final NULs, and the result is 2, which is Size - 2 and
  // tells the caller that the list was cut.
  if (!Buffer || Size == 0) return 0;
  WideString all;
  for (const auto& n : Names) {
    all += n;
    all += u'\0';
  }
  if (all.empty()) all += u'\0';
  all += u'\0';
  if (all.size() <= Size) {
    std::memcpy(Buffer, all.data(), all.size() * sizeof(WideChar));
    return static_cast<DWORD>(all.size() - 1 - (Names.empty() ? 1 : 0));
  }
  if (Size < 2) {
    Buffer[0] = 0;
    return 0;
  }
  std::memcpy(Buffer, all.data(), (Size - 2) * sizeof(WideChar));
  Buffer[Size - 2] = 0;
  Buffer[Size - 1] = 0;
  return Size - 2;
}

DWORD CopyValue(const WideString& Value, WideChar* Buffer, DWORD Size) {
  if (!Buffer || Size == 0) return 0;
  // Size includes the terminator: "hello" in a buffer of 4 becomes "hel" and returns 3.
  size_t n = Value.size() < Size - 1 ? Value.size() : Size - 1;
  std::memcpy(Buffer, Value.data(), n * sizeof(WideChar));
  Buffer[n] = 0;
  return static_cast<DWORD>(n);
}

// What a read gives: names (IsList) or a value; false: the key is missing.
bool Lookup(const WideChar* Section, const WideChar* Key, const WideChar* FileName, std::vector<WideString>& Names,
            WideString& Value, bool& FileMissing) {
  // Results are copied out while the lock is held, since the entry may be evicted or reloaded
  // afterwards. Without Section it lists the sections, without Key the keys; a missing section
  // then gives an empty list, not a failure.
  FileMissing = false;
  if (!FileName || !*FileName) {
    FileMissing = true;
    return false;
  }
  TCache& c = Cache();
  std::lock_guard<std::mutex> g(c.Lock);
  TEntry& e = Load(SysPathOf(FileName));
  FileMissing = !e.Exists;
  const TImage& img = e.Image;
  if (!Section) {
    for (const auto& L : img.Lines)
      if (L.Kind == TLine::Section) AddUnique(Names, L.Name);
    return true;
  }
  int h = FindSection(img, TrimBlanks(Section));
  if (!Key) {
    if (h >= 0) {
      size_t end = SectionEnd(img, h);
      for (size_t i = h + 1; i < end; ++i)
        if (img.Lines[i].Kind == TLine::Key) AddUnique(Names, img.Lines[i].Name);
    }
    return true;
  }
  if (h < 0) return false;
  int k = FindKey(img, h, TrimBlanks(Key));
  if (k < 0) return false;
  Value = LineValue(img.Lines[k]);
  return true;
}

WideString WideOf(const char* S) { return AnsiToWide(S); }

}  // namespace

DWORD GetPrivateProfileStringW(const WideChar* Section, const WideChar* Key, const WideChar* Default,
                               WideChar* ReturnedString, DWORD Size, const WideChar* FileName) {
  std::vector<WideString> names;
  WideString value;
  bool missing = false;
  bool found = Lookup(Section, Key, FileName, names, value, missing);
  // The error tells only whether the file was there. A missing key in an existing file still sets
  // ERROR_SUCCESS and yields the default.
  SetLastError(missing ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
  if (!Section || !Key) return CopyList(names, ReturnedString, Size);
  if (!found) {
    // The default loses its trailing blanks but keeps leading ones. A key that exists with an
    // empty value does not get here and returns an empty string.
    value = Default ? WideString(Default) : WideString();
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
  }
  return CopyValue(value, ReturnedString, Size);
}

DWORD GetPrivateProfileSectionNamesW(WideChar* ReturnedBuffer, DWORD Size, const WideChar* FileName) {
  return GetPrivateProfileStringW(nullptr, nullptr, nullptr, ReturnedBuffer, Size, FileName);
}

UINT GetPrivateProfileIntW(const WideChar* Section, const WideChar* Key, int32_t Default, const WideChar* FileName) {
  // Lookup would take a null name as a request for a list, so it is answered before.
  if (!Section || !Key) return static_cast<UINT>(Default);
  std::vector<WideString> names;
  WideString value;
  bool missing = false;
  if (!Lookup(Section, Key, FileName, names, value, missing)) return static_cast<UINT>(Default);
  // Blanks can still lead here when the value was quoted. Parsing stops at the first character
  // that is no digit: "12abc" gives 12, while "abc" gives 0 and not Default.
  size_t i = 0;
  bool neg = false;
  while (i < value.size() && IsBlank(value[i])) ++i;
  if (i < value.size() && (value[i] == u'-' || value[i] == u'+')) neg = value[i++] == u'-';
  // Unsigned arithmetic wraps without undefined behaviour: "4294967297" gives 1, and "-5" gives
  // 4294967291, the bits of -5.
  uint32_t r = 0;
  for (; i < value.size() && value[i] >= u'0' && value[i] <= u'9'; ++i) r = r * 10 + (value[i] - u'0');
  return neg ? 0u - r : r;
}

DWORD GetPrivateProfileStringA(const char* Section, const char* Key, const char* Default, char* ReturnedString,
                               DWORD Size, const char* FileName) {
  // Returns before the lookup, so the last error stays as it was.
  if (!ReturnedString || Size == 0) return 0;
  WideString s = Section ? WideOf(Section) : WideString(), k = Key ? WideOf(Key) : WideString();
  WideString d = Default ? WideOf(Default) : WideString(), f = FileName ? WideOf(FileName) : WideString();
  std::vector<WideString> names;
  WideString value;
  bool missing = false;
  // Calls Lookup and not the wide version, because Size and the result count bytes here, and one
  // wide character may need two. A null FileName arrives as an empty string, which Lookup reports
  // as a missing file.
  bool found = Lookup(Section ? s.c_str() : nullptr, Key ? k.c_str() : nullptr, f.c_str(), names, value, missing);
  SetLastError(missing ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS);
  if (!Section || !Key) {
    std::string all;
    for (const auto& n : names) {
      all += WideToAnsi(n);
      all += '\0';
    }
    if (all.empty()) all += '\0';
    all += '\0';
    if (all.size() <= Size) {
      std::memcpy(ReturnedString, all.data(), all.size());
      // The same counting as in CopyList, in bytes: the final NUL is left out, and an empty list
      // returns 0.
      return static_cast<DWORD>(all.size() - 1 - (names.empty() ? 1 : 0));
    }
    if (Size < 2) {
      ReturnedString[0] = 0;
      return 0;
    }
    std::memcpy(ReturnedString, all.data(), Size - 2);
    ReturnedString[Size - 2] = 0;
    ReturnedString[Size - 1] = 0;
    return Size - 2;
  }
  if (!found) {
    value = d;
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
  }
  std::string a = WideToAnsi(value);
  size_t n = a.size() < Size - 1 ? a.size() : Size - 1;
  std::memcpy(ReturnedString, a.data(), n);
  ReturnedString[n] = 0;
  return static_cast<DWORD>(n);
}

BOOL WritePrivateProfileStringW(const WideChar* Section, const WideChar* Key, const WideChar* Value,
                                const WideChar* FileName) {
  if (!Section && !Key && !Value) {
    // Every change is already on disk; only the name is checked.
    if (!FileName || !*FileName) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (!Section) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A line break inside a name or value would start a new line in the file and could pass for
  // another key or header.
  WideString s = TrimBlanks(StripLineBreaks(Section));
  // A null Key removes the whole section, and a null Value below removes the key. The lambdas may
  // capture locals by reference because Change runs them before it returns.
  if (!Key) return Change(FileName, [&](TImage& Img) { return EraseSection(Img, s); });
  WideString k = TrimBlanks(StripLineBreaks(Key));
  if (!Value) return Change(FileName, [&](TImage& Img) { return DeleteKey(Img, s, k); });
  // Blanks around the value are written as given, but LineValue trims them on reading unless
  // quotes enclose them.
  WideString v = StripLineBreaks(Value);
  return Change(FileName, [&](TImage& Img) { return SetValue(Img, s, k, v); });
}

BOOL WritePrivateProfileStringA(const char* Section, const char* Key, const char* Value, const char* FileName) {
  WideString s = Section ? WideOf(Section) : WideString(), k = Key ? WideOf(Key) : WideString();
  WideString v = Value ? WideOf(Value) : WideString(), f = FileName ? WideOf(FileName) : WideString();
  // Nulls are passed on as nulls, because an empty Value sets an empty value while a null one
  // deletes the key.
  return WritePrivateProfileStringW(Section ? s.c_str() : nullptr, Key ? k.c_str() : nullptr,
                                    Value ? v.c_str() : nullptr, FileName ? f.c_str() : nullptr);
}
