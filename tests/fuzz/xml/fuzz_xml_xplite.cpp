// Fuzzes XPath-lite: the first line is the path, the rest the document (a
// fixed roster reply when the rest does not parse).
#include <cstddef>
#include <cstdint>
#include <string>

#include "Pub/XMLParserInterface.h"
#include "Pub/XPLite.h"
#include "platform/rtl/StrUtils.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 16 * 1024) return 0;
  std::string_view in(reinterpret_cast<const char*>(Data), Size);
  size_t nl = in.find('\n');
  // The path on the heap at its exact length, so a read past it is caught.
  WideString path = Utf8ToWide(in.substr(0, nl));
  std::unique_ptr<TXMLTag> tag;
  if (nl != std::string_view::npos) tag = ParseXMLString(in.substr(nl + 1));
  if (!tag)
    tag = ParseXMLString(
        "<iq type='result' id='a1'><query xmlns='jabber:iq:roster'>"
        "<item jid='x@y' name='X'><group>G</group><item id='n'/></item>"
        "<item jid='z@y' subscription='both'/></query></iq>");
  TXPLite xp(path);
  bool m = xp.Matches(tag.get());
  auto all = xp.Query(tag.get(), false);
  auto first = xp.Query(tag.get(), true);
  // The first-only query never finds more than a full one can.
  if (xp.StepCount() > 0 && !xp.GetStep(0)->Deep() && first->Count() > all->Count()) __builtin_trap();
  for (int i = 0; i < xp.StepCount(); ++i) {
    TXPMatch* s = xp.GetStep(i);
    for (int k = 0; k < s->PredicateCount(); ++k)
      if (s->GetPredicate(k)->Kind() > xpkSelect) __builtin_trap();
  }
  (void)m;
  tag->QueryXPTag(path);
  return 0;
}
