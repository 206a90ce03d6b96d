// fotauto: drives the application object of the running program from
// another process, member by member.
//
//   fotauto [--active] [--progid NAME] COMMAND...
//
// COMMAND is Name (a property read, or a method called without arguments),
// Name=value (a property written) or Name(a,b,...) (a method called with
// arguments); a dotted path (PlugIns.Count) reads the objects on the way.
// Values are integers, True or False, or else strings, in which \n stands
// for a line break.  Each result is printed on a line of its own: texts as
// they are, Booleans as True or False, objects as (object) or (nothing).
// The first failure is printed as "fotauto: Name: text (0x8000FFFF)" on
// standard error and ends the program with 1.
//
// The object is the one CoCreateInstance gives for the program identifier
// (default Fotarin.FotarinApplication; its program is started when it is not
// running); with --active the one the running program registered.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/Ole.h"
#include "platform/com/OleAuto.h"
#include "platform/rtl/StrUtils.h"

namespace {

// {DECD17E5-9059-458F-8ADE-18F7CC051B8D}: the application class, for a
// registry that has no program identifier yet.
constexpr CLSID ApplicationClass = {0xDECD17E5, 0x9059, 0x458F, {0x8A, 0xDE, 0x18, 0xF7, 0xCC, 0x05, 0x1B, 0x8D}};

int Fail(const std::string& What, HRESULT Hr, const WideString& Text = WideString()) {
  WideString t = Text.empty() ? HResultMessage(Hr) : Text;
  std::fprintf(stderr, "fotauto: %s: %s (0x%08X)\n", What.c_str(), WideToUtf8(t).c_str(),
               static_cast<unsigned>(Hr));
  return 1;
}

VARIANT ValueOf(const std::string& Text) {
  if (Text == "True" || Text == "False") return MakeVariantBool(Text == "True");
  char* end = nullptr;
  long v = std::strtol(Text.c_str(), &end, 10);
  if (!Text.empty() && end && *end == 0) return MakeVariantI4(static_cast<LONG>(v));
  std::string s;
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\\' && i + 1 < Text.size() && Text[i + 1] == 'n') {
      s += '\n';
      ++i;
    } else {
      s += Text[i];
    }
  }
  return MakeVariantBStr(Utf8ToWide(s));
}

std::string Printed(const VARIANT& V) {
  switch (V.vt) {
    case VT_EMPTY: return "";
    case VT_BOOL: return V.boolVal ? "True" : "False";
    case VT_BSTR: return WideToUtf8(BStrToWide(V.bstrVal));
    case VT_DISPATCH:
    case VT_UNKNOWN: return V.punkVal ? "(object)" : "(nothing)";
    default: {
      TOleVariant s;
      if (SUCCEEDED(VariantChangeType(&s.V, &V, 0, VT_BSTR))) return WideToUtf8(BStrToWide(s.V.bstrVal));
      return "(value of type " + std::to_string(V.vt) + ")";
    }
  }
}

// Splits "a,b,c" (no nesting).
std::vector<std::string> SplitArgs(const std::string& Text) {
  std::vector<std::string> out;
  if (Text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t comma = Text.find(',', start);
    out.push_back(Text.substr(start, comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// One command on Root; its result printed.  0, or 1 after the failure.
int Run(IDispatch* Root, const std::string& Command) {
  std::string path = Command, value;
  WORD flags = DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  std::vector<std::string> args;
  size_t eq = Command.find('='), paren = Command.find('(');
  if (paren != std::string::npos && (eq == std::string::npos || paren < eq)) {
    if (Command.back() != ')') return Fail(Command, E_INVALIDARG, u"a call ends with ')'");
    path = Command.substr(0, paren);
    args = SplitArgs(Command.substr(paren + 1, Command.size() - paren - 2));
    flags = DISPATCH_METHOD;
  } else if (eq != std::string::npos) {
    path = Command.substr(0, eq);
    args = {Command.substr(eq + 1)};
    flags = DISPATCH_PROPERTYPUT;
  }
  ComPtr<IDispatch> on(Root);
  // The objects on the way of a dotted path.
  for (size_t dot; (dot = path.find('.')) != std::string::npos;) {
    std::string name = path.substr(0, dot);
    path = path.substr(dot + 1);
    TOleVariant r;
    std::vector<VARIANT> none;
    EXCEPINFO info{};
    HRESULT hr = DispCallByName(on.Get(), Utf8ToWide(name), DISPATCH_PROPERTYGET, none, &r.V, &info);
    WideString text = BStrToWide(info.bstrDescription);
    SCODE scode = info.scode;
    ClearExcepInfo(info);
    if (FAILED(hr)) return Fail(name, hr == DISP_E_EXCEPTION && scode ? scode : hr, text);
    if (r.V.vt != VT_DISPATCH || !r.V.pdispVal) return Fail(name, E_NOINTERFACE, u"not an object");
    on = ComPtr<IDispatch>(r.V.pdispVal);
  }
  std::vector<VARIANT> values;
  for (const auto& a : args) values.push_back(ValueOf(a));
  TOleVariant r;
  EXCEPINFO info{};
  HRESULT hr = DispCallByName(on.Get(), Utf8ToWide(path), flags, values, &r.V, &info);
  for (VARIANT& v : values) VariantClear(&v);
  WideString text = BStrToWide(info.bstrDescription);
  SCODE scode = info.scode;
  ClearExcepInfo(info);
  if (FAILED(hr)) return Fail(path, hr == DISP_E_EXCEPTION && scode ? scode : hr, text);
  if (flags != DISPATCH_PROPERTYPUT) std::printf("%s\n", Printed(r.V).c_str());
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool active = false;
  std::string progId = "Fotarin.FotarinApplication";
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    if (!std::strcmp(argv[first], "--active")) {
      active = true;
    } else if (!std::strcmp(argv[first], "--progid") && first + 1 < argc) {
      progId = argv[++first];
    } else {
      std::fprintf(stderr, "fotauto: unknown option %s\n", argv[first]);
      return 2;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: fotauto [--active] [--progid NAME] COMMAND...\n");
    return 2;
  }
  CoInitialize(nullptr);
  CLSID clsid = ApplicationClass;
  WideString id = Utf8ToWide(progId);
  if (FAILED(CLSIDFromProgID(id.c_str(), &clsid)) && progId != "Fotarin.FotarinApplication")
    return Fail(progId, CO_E_CLASSSTRING, u"no such program identifier");
  ComPtr<IDispatch> app;
  HRESULT hr;
  if (active) {
    IUnknown* unk = nullptr;
    hr = GetActiveObject(clsid, nullptr, &unk);
    if (SUCCEEDED(hr)) {
      hr = unk->QueryInterface(IDispatch::Iid, app.PutVoid());
      unk->Release();
    }
  } else {
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::Iid, app.PutVoid());
  }
  if (FAILED(hr)) return Fail(progId, hr);
  for (int i = first; i < argc; ++i)
    if (Run(app.Get(), argv[i]) != 0) return 1;
  app = nullptr;
  CoUninitialize();
  return 0;
}
