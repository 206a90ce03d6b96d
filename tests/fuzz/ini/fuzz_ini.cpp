// Fuzz target: ini files of any content, and hex texts from the service.
// An ini file is parsed, every section, key and value read, a value written
// and read back, the section erased; the same bytes go to the hex decoders.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "Pub/DES.h"
#include "Pub/RC4Crypt.h"
#include "platform/rtl/Profile.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/SysUtils.h"

namespace {

const std::string& Folder() {
  static std::string dir = [] {
    const char* t = getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/fot-fuzz-ini-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    return tmpl;
  }();
  return dir;
}

// The NUL-separated names of a list.
template <class F>
void ForEachName(const WideChar* Buffer, DWORD Length, F&& Each) {
  const WideChar* p = Buffer;
  const WideChar* end = Buffer + Length;
  while (p < end && *p) {
    WideString name(p);
    Each(name);
    p += name.size() + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  std::string path = Folder() + "/f.ini";
  // A new file each time, so that the cache must notice it.
  unlink(path.c_str());
  if (FILE* f = fopen(path.c_str(), "wb")) {
    fwrite(Data, 1, Size, f);
    fclose(f);
  }
  WideString file = FromSysPath(path);
  static WideChar sections[4096], keys[4096], value[2048];
  DWORD n = GetPrivateProfileSectionNamesW(sections, 4096, file.c_str());
  ForEachName(sections, n, [&](const WideString& s) {
    DWORD k = GetPrivateProfileStringW(s.c_str(), nullptr, nullptr, keys, 4096, file.c_str());
    ForEachName(keys, k, [&](const WideString& key) {
      GetPrivateProfileStringW(s.c_str(), key.c_str(), u"", value, 2048, file.c_str());
    });
  });
  if (!WritePrivateProfileStringW(u"fz", u"k", u"v", file.c_str())) abort();
  DWORD got = GetPrivateProfileStringW(u"fz", u"k", u"", value, 2048, file.c_str());
  if (WideString(value, got) != u"v") abort();
  if (!WritePrivateProfileStringW(u"fz", nullptr, nullptr, file.c_str())) abort();
  got = GetPrivateProfileStringW(u"fz", u"k", u"gone", value, 2048, file.c_str());
  if (WideString(value, got) != u"gone") abort();

  std::string text(reinterpret_cast<const char*>(Data), Size);
  try {
    DESDecryptHex(text, "fuzz key");
  } catch (const Exception&) {
  }
  CryptRC4Text(text, "pw", false, 1, true);
  return 0;
}
