#include "platform/gdiplus/FontAlias.h"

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

}  // namespace

UTF8String FotFontFamilyFor(const WideString& Face) {
  for (const TAlias& a : kAliases)
    if (SameText(WideToUtf8(Face), WideToUtf8(a.Face))) return a.Family;
  return WideToUtf8(Face);
}
