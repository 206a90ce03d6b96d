/*
 * Turns requested face names into family names and asks fontconfig which families are installed. A
 * face goes through the alias table first, and the resulting family can then be checked against
 * fontconfig. Both fontconfig queries run under one lock, which also guards the map of remembered
 * answers.
 */
#include "platform/gdiplus/FontAlias.h"

#include <fontconfig/fontconfig.h>

#include <map>
#include <mutex>
#include <set>

#include "platform/rtl/StrUtils.h"

namespace {

struct TAlias {
  const char16_t* Face;
  const char* Family;
};

// Latin UI faces to DejaVu Sans, Chinese UI faces to WenQuanYi Micro Hei, the
// Song faces (seals, serif text) to Noto Serif CJK.
constexpr TAlias kAliases[] = {
    {u"Tahoma", "DejaVu Sans"},
    {u"MS Sans Serif", "DejaVu Sans"},
    {u"Microsoft Sans Serif", "DejaVu Sans"},
    {u"Arial", "DejaVu Sans"},
    {u"Verdana", "DejaVu Sans"},
    {u"Times New Roman", "DejaVu Serif"},
    {u"Courier New", "DejaVu Sans Mono"},
    {u"宋体", "Noto Serif CJK SC"},
    {u"新宋体", "Noto Serif CJK SC"},
    {u"SimSun", "Noto Serif CJK SC"},
    {u"NSimSun", "Noto Serif CJK SC"},
    {u"微软雅黑", "WenQuanYi Micro Hei"},
    {u"Microsoft YaHei", "WenQuanYi Micro Hei"},
    {u"黑体", "WenQuanYi Micro Hei"},
    {u"SimHei", "WenQuanYi Micro Hei"},
};

// fontconfig's lists are read one at a time.
std::mutex& ListLock() {
  // Allocated and not freed, so the lock still works while other static objects are being
  // destroyed at exit.
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

UTF8String FotFontFamilyFor(const WideString& Face) {
  for (const TAlias& a : kAliases)
    if (SameText(WideToUtf8(Face), WideToUtf8(a.Face))) return a.Family;
  return WideToUtf8(Face);
}

bool FotFamilyInstalled(const UTF8String& Family) {
  // Holds negative answers as well, so a family that is not found is not searched for again.
  // Touched under the lock alone.
  static std::map<UTF8String, bool>* known = new std::map<UTF8String, bool>;
  std::lock_guard<std::mutex> g(ListLock());
  auto it = known->find(Family);
  if (it != known->end()) return it->second;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(Family.c_str()));
  // The null ends the variable argument list.
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fs = FcFontList(nullptr, pat, os);
  const bool found = fs && fs->nfont > 0;
  if (fs) FcFontSetDestroy(fs);
  FcObjectSetDestroy(os);
  FcPatternDestroy(pat);
  known->emplace(Family, found);
  return found;
}

std::vector<UTF8String> FotInstalledFamilies() {
  std::set<UTF8String> names;
  {
    std::lock_guard<std::mutex> g(ListLock());
    FcPattern* pat = FcPatternCreate();
    FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
    if (FcFontSet* fs = FcFontList(nullptr, pat, os)) {
      for (int i = 0; i < fs->nfont; ++i) {
        FcChar8* name = nullptr;
        // Index 0 is the font's first family name. The string belongs to the pattern, so it is
        // copied into the set before the font set is destroyed.
        if (FcPatternGetString(fs->fonts[i], FC_FAMILY, 0, &name) == FcResultMatch && name)
          names.insert(reinterpret_cast<const char*>(name));
      }
      FcFontSetDestroy(fs);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(pat);
  }
  return std::vector<UTF8String>(names.begin(), names.end());
}
