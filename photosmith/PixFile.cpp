/*
 * Answers what a path is, splits it, and copies or writes files. Replacement goes through
 * PixReplaceFile, which lets a callback fill a new file beside the target and renames it into
 * place only when the result holds up. PixCopyFile is that scheme with CopyInto as the callback.
 * PixWriteNewFile stands apart and writes straight into its path.
 */
#include "photosmith/PixFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "platform/rtl/StrUtils.h"

bool PixIsFile(const WideString& Path) {
  struct stat st;
  return !Path.empty() && ::stat(ToSysPath(Path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PixIsFolder(const WideString& Path) {
  struct stat st;
  return !Path.empty() && ::stat(ToSysPath(Path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

WideString PixFolderOf(const WideString& Path) {
  size_t s = Path.find_last_of(u"\\/");
  return s == WideString::npos ? WideString() : Path.substr(0, s + 1);
}

WideString PixNameOf(const WideString& Path) {
  size_t s = Path.find_last_of(u"\\/");
  return s == WideString::npos ? Path : Path.substr(s + 1);
}

bool PixReplaceFile(const WideString& Target, bool (*Write)(const WideString& Path, void* Context), void* Context) {
  const std::string target = ToSysPath(Target);
  if (target.empty()) return false;
  // The temporary name keeps the target's folder, so the rename stays within one file system and
  // swaps the file in a single step. For "a/b.bmp" it is "a/.b.bmp.123.tmp".
  size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  static std::mt19937 rng{std::random_device{}()};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "." + name + "." + std::to_string(rng() % 1000000000u) + ".tmp";
    fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    // Only a name already taken is worth another try; a missing folder or denied access would fail
    // the same way each time.
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  ::close(fd);
  bool ok = Write(FromSysPath(temp), Context);
  struct stat st;
  // An empty result counts as failure even if Write answered true, so copying an empty file fails
  // and leaves Target alone.
  ok = ok && ::stat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

namespace {

bool CopyInto(const WideString& Path, void* Context) {
  const WideString& source = *static_cast<const WideString*>(Context);
  int in = ::open(ToSysPath(source).c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  // No O_CREAT: PixReplaceFile has already made this file.
  int out = ::open(ToSysPath(Path).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  bool ok = out >= 0;
  std::vector<char> buf(1 << 16);
  while (ok) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    // A write may take fewer bytes than asked, so the rest is offered again from where it stopped.
    for (ssize_t done = 0; ok && done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  ::close(in);
  // The close is part of the result, since some write errors only show there.
  if (out >= 0) ok = ::close(out) == 0 && ok;
  return ok;
}

}  // namespace

bool PixCopyFile(const WideString& Source, const WideString& Target) {
  if (!PixIsFile(Source)) return false;
  WideString s = Source;
  return PixReplaceFile(Target, &CopyInto, &s);
}

// Old content is gone once the open succeeds, and a short write counts as failure.
bool PixWriteNewFile(const WideString& Path, const void* Bytes, size_t Size) {
  int fd = ::open(ToSysPath(Path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, Bytes, Size) == static_cast<ssize_t>(Size);
  return ::close(fd) == 0 && ok;
}
