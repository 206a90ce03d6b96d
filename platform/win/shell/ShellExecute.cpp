/*
 * Turns a request to open a link into one start of xdg-open. The W form checks the verb, then the
 * link, and reaches Spawn only when both pass; the A form converts its text and calls the W form.
 * Each refusal records its words through Fail before a code of 32 or less goes back, cast to a
 * handle by Answer.
 */
#include "platform/win/shell/ShellApi.h"

#include <cerrno>

#include "platform/rtl/StrUtils.h"
#include "platform/win/shell/ShellInternal.h"

namespace fotshell {

bool IsWebAddress(const WideString& Link) {
  const WideString lower = WideLowerCase(Link);
  size_t scheme = 0;
  if (lower.rfind(u"http://", 0) == 0) scheme = 7;
  else if (lower.rfind(u"https://", 0) == 0) scheme = 8;
  else return false;
  if (Link.size() == scheme) return false;  // no host
  for (WideChar c : Link)
    if (c <= u' ' || c == 0x7F) return false;
  return true;
}

}  // namespace fotshell

namespace {

HINSTANCE Answer(int Code) { return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(Code)); }

}  // namespace

HINSTANCE ShellExecuteW(HWND, const WideChar* Verb, const WideChar* File, const WideChar*, const WideChar*, int) {
  using namespace fotshell;
  const WideString verb = Verb ? WideLowerCase(Verb) : WideString(u"open");
  const WideString file = File ? WideString(File) : WideString();
  if (verb != u"open" && !verb.empty()) {
    Fail(E_INVALIDARG, u"不能打开：不认识的动作 " + verb);
    return Answer(SE_ERR_NOASSOC);
  }
  if (!IsWebAddress(file)) {
    Fail(E_ACCESSDENIED, file.empty() ? WideString(u"不能打开：链接是空的")
                                      : u"不能打开 " + file + u"：只打开 http 和 https 的网址");
    return Answer(SE_ERR_ACCESSDENIED);
  }
  int error = 0;
  if (!Spawn({"xdg-open", WideToUtf8(file)}, error)) {
    Fail(E_FAIL, u"不能打开 " + file + (error == ENOENT ? WideString(u"：没有找到 xdg-open") : WideString(u"：xdg-open 没有启动")));
    return Answer(SE_ERR_FNF);
  }
  return Answer(42);
}

HINSTANCE ShellExecuteA(HWND Wnd, const char* Verb, const char* File, const char* Parameters, const char* Directory,
                        int ShowCmd) {
  // Null stays null, so a missing verb still means open. The converted text lives in v, f, p and d
  // until the call returns.
  auto wide = [](const char* S, WideString& Out) -> const WideChar* {
    if (!S) return nullptr;
    Out = AnsiToWide(S);
    return Out.c_str();
  };
  WideString v, f, p, d;
  return ShellExecuteW(Wnd, wide(Verb, v), wide(File, f), wide(Parameters, p), wide(Directory, d), ShowCmd);
}
