// The web-page command registry: parts of the program register handlers
// under command names ("sendmsg", "appendalbum", ...); links, pages and the
// program's own callbacks run them by name.
#pragma once
#include <functional>
#include <vector>

#include "platform/com/Com.h"

// The caller's parameters.  FromProgram tells the program's own callers
// (its session callbacks) from outside ones (ftl:// links, DDE, web pages),
// so that a command can refuse to act unseen for a page.
struct IWebCmdCaller : IUnknown {
  virtual WideString GetValue(int32_t Source, const WideString& Name) = 0;
  virtual WideString GetText(int32_t Source) = 0;
  virtual bool FromProgram() = 0;
};

using TWebCommandHandler = std::function<int32_t(IWebCmdCaller* Caller, bool& Handled)>;

class TWebPages {
public:
  // Names compare ignoring case; a name registered again keeps its first
  // handler.  The entry's index in the sorted registry.
  static int RegisterCommand(const WideString& Name, TWebCommandHandler Handler);
  // The handler's result; 0 for an unknown name.
  static int32_t CallCommand(IWebCmdCaller* Caller, const WideString& Name);
  static void ClearCommands();
  static bool HasCommand(const WideString& Name);
};

// The entries of a delimited list ("&" between them, '"' quoting, a blank
// or control character also ends an unquoted entry), as links and pages
// hand their parameters over.
std::vector<WideString> SplitDelimited(const WideString& Text, char16_t Delimiter = u'&', char16_t Quote = u'"');
// The value of the entry Name=value of such a list; empty when none.
WideString DelimitedValue(const std::vector<WideString>& Entries, const WideString& Name);

// A caller over "name=value&name=value" text (source 0), as links and pages
// hand their parameters over.
class TWebCmdParams {
public:
  TWebCmdParams(const WideString& Text, bool AFromProgram) : FText(Text), FFromProgram(AFromProgram) {}
  WideString Value(const WideString& Name) const;
  const WideString& Text() const { return FText; }
  bool FromProgram() const { return FFromProgram; }

private:
  WideString FText;
  bool FFromProgram;
};

// IWebCmdCaller over TWebCmdParams.
class TWebCmdCaller : public TInterfacedObject, public IWebCmdCaller {
public:
  TWebCmdCaller(const WideString& Text, bool AFromProgram) : FParams(Text, AFromProgram) {}
  HRESULT QueryInterface(const GUID& Riid, void** Object) override {
    return TInterfacedObject::QueryInterface(Riid, Object);
  }
  ULONG AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG Release() override { return TInterfacedObject::Release(); }
  WideString GetValue(int32_t Source, const WideString& Name) override {
    return Source == 0 ? FParams.Value(Name) : WideString();
  }
  WideString GetText(int32_t Source) override { return Source == 0 ? FParams.Text() : WideString(); }
  bool FromProgram() override { return FParams.FromProgram(); }

private:
  TWebCmdParams FParams;
};
