// ftl:// links: "ftl://" the user id "/" a command ["?" parameters], from
// the first program parameter or poked into the DDE item "weblink", run as
// web commands with a TWebCallbackSender as their parameter source.
#pragma once

#include <vector>

#include "app/WebCommands.h"

// True when a command name was found.
bool ParseFtlUrl(const WideString& Url, WideString& LumId, WideString& FuncName, WideString& Params);


// The caller of a link's command: an outside caller.
class TWebCallbackSender : public TInterfacedObject, public IWebCmdCaller {
public:
  TWebCallbackSender(const WideString& AFuncName, const WideString& AParams);
  HRESULT QueryInterface(const GUID& Riid, void** Object) override {
    return TInterfacedObject::QueryInterface(Riid, Object);
  }
  ULONG AddRef() override { return TInterfacedObject::AddRef(); }
  ULONG Release() override { return TInterfacedObject::Release(); }
  // "name" gives the command; any other name the value of its pair.
  WideString GetValue(int32_t Source, const WideString& Name) override;
  // The entries, one a line.
  WideString GetText(int32_t Source) override;
  bool FromProgram() override { return false; }

  WideString FuncName;
  std::vector<WideString> Params;
};
