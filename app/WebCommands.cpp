/*
 * Keeps a process-wide list of named command handlers and reads the parameter texts that callers
 * bring. The list is made by the first registration, stays sorted by lower-cased name and is
 * dropped as a whole; without it, calls and lookups find nothing. Parameters can be read in two
 * ways: by searching the "name=value" text directly, or by splitting it into entries with quoting
 * respected and searching those.
 */
#include "app/WebCommands.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/rtl/StrUtils.h"

namespace {

struct TEntry {
  WideString Name;
  TWebCommandHandler Handler;
};

std::unique_ptr<std::vector<TEntry>>& Registry() {
  static std::unique_ptr<std::vector<TEntry>> r;
  return r;
}

bool Less(const WideString& A, const WideString& B) { return WideLowerCase(A) < WideLowerCase(B); }

}  // namespace

int TWebPages::RegisterCommand(const WideString& Name, TWebCommandHandler Handler) {
  auto& r = Registry();
  if (!r) r = std::make_unique<std::vector<TEntry>>();
  // The search stops at the first entry not below Name, so a duplicate can only be there, and
  // inserting there keeps the order. Indexes shift: "sendmsg" gets 0, and a later "appendalbum"
  // takes 0 and moves it to 1.
  auto it = std::lower_bound(r->begin(), r->end(), Name, [](const TEntry& E, const WideString& N) { return Less(E.Name, N); });
  if (it != r->end() && WideSameText(it->Name, Name)) return static_cast<int>(it - r->begin());
  it = r->insert(it, TEntry{Name, std::move(Handler)});
  return static_cast<int>(it - r->begin());
}

int32_t TWebPages::CallCommand(IWebCmdCaller* Caller, const WideString& Name) {
  auto& r = Registry();
  if (!r) return 0;
  // Keeps the caller alive until the handler has returned.
  ComPtr<IWebCmdCaller> hold(Caller);
  for (auto& e : *r)
    if (WideSameText(e.Name, Name)) {
      TWebCommandHandler h = e.Handler;  // a handler may clear the registry
      bool handled = false;
      return h ? h(Caller, handled) : 0;
    }
  return 0;
}

void TWebPages::ClearCommands() { Registry().reset(); }

bool TWebPages::HasCommand(const WideString& Name) {
  auto& r = Registry();
  if (!r) return false;
  for (auto& e : *r)
    if (WideSameText(e.Name, Name)) return true;
  return false;
}

// The first matching pair wins, and one surrounding pair of quotes is removed: a=1&b="x y" gives x
// y for b. Quotes do not protect an "&" here, as they do in SplitDelimited.
WideString TWebCmdParams::Value(const WideString& Name) const {
  size_t a = 0;
  while (a <= FText.size()) {
    size_t b = FText.find(u'&', a);
    WideString pair = FText.substr(a, b == WideString::npos ? WideString::npos : b - a);
    size_t eq = pair.find(u'=');
    if (eq != WideString::npos && WideSameText(pair.substr(0, eq), Name)) {
      WideString v = pair.substr(eq + 1);
      if (v.size() >= 2 && v.front() == u'"' && v.back() == u'"') v = v.substr(1, v.size() - 2);
      return v;
    }
    if (b == WideString::npos) break;
    a = b + 1;
  }
  return WideString();
}

// The text "a&b"&c d, with its quotes, yields a&b, then c, then d: the quoted delimiter is kept,
// and the blank ends c.
std::vector<WideString> SplitDelimited(const WideString& Text, char16_t Delimiter, char16_t Quote) {
  std::vector<WideString> out;
  size_t i = 0, n = Text.size();
  auto blank = [&](size_t k) { return k < n && Text[k] >= 1 && Text[k] <= u' '; };
  while (blank(i)) ++i;
  while (i < n) {
    WideString s;
    if (Text[i] == Quote) {
      ++i;
      while (i < n) {
        if (Text[i] == Quote) {
          // A doubled quote inside a quoted entry stands for one quote character.
          if (i + 1 < n && Text[i + 1] == Quote) {
            s += Quote;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        s += Text[i++];
      }
    } else {
      size_t start = i;
      while (i < n && Text[i] > u' ' && Text[i] != Delimiter) ++i;
      s = Text.substr(start, i - start);
    }
    out.push_back(s);
    while (blank(i)) ++i;
    if (i < n && Text[i] == Delimiter) {
      // A delimiter as the very last character adds one empty entry, so "a&" gives "a" and "".
      if (i + 1 >= n) out.emplace_back();
      do
        ++i;
      while (blank(i));
    }
  }
  return out;
}

WideString DelimitedValue(const std::vector<WideString>& Entries, const WideString& Name) {
  for (const WideString& p : Entries) {
    // Only the first "=" separates, so "u=a=b" gives "a=b" for u.
    size_t eq = p.find(u'=');
    if (eq != WideString::npos && WideSameText(p.substr(0, eq), Name)) return p.substr(eq + 1);
  }
  return WideString();
}
