/*
 * Takes links poked into the program over DDE, splits them into user id, function and parameters,
 * and runs the function as a web command. The path is WebLinkPoked, OpenFtlLink, ParseFtlUrl, then
 * TWebPages::CallCommand with a TWebCallbackSender from which the command reads its parameters.
 * StartDdeServer opens that path and StopDdeServer closes it.
 */
#include "app/login/FtlLinks.h"

#include "Pub/DdeController.h"
#include "Pub/ZNUtils.h"
#include "app/login/ShellHost.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"
#include "platform/vcl/Forms.h"

bool ParseFtlUrl(const WideString& Url, WideString& LumId, WideString& FuncName, WideString& Params) {
  LumId.clear();
  FuncName.clear();
  Params.clear();
  int state = 0;
  size_t colon = 0, segment = 0;
  bool lumTaken = false, funcTaken = false;
  for (size_t i = 0; i < Url.size(); ++i) {
    char16_t c = Url[i];
    if (c == u':') {
      // A second colon ahead of the question mark rejects the link; LumId may be filled by then,
      // so the outputs count only when the result is true.
      if (state != 0) return false;
      state = 1;
      colon = i;
    } else if (c == u'/') {
      if (state == 1) {
        // With the colon at 1, the slash at 2 is too near and is passed over; the one at 3 starts
        // the first segment at 4. From 7/open?a=1 there come 7, open and a=1.
        if (i - colon >= 2) {
          state = 2;
          segment = i + 1;
        }
      } else if (state == 2) {
        if (!lumTaken) {
          LumId = Url.substr(segment, i - segment);
          lumTaken = true;
          segment = i + 1;
        } else if (!funcTaken) {
          FuncName = Url.substr(segment, i - segment);
          funcTaken = true;
        }
      }
    } else if (c == u'?') {
      if (state < 2) return false;
      if (lumTaken && FuncName.empty()) FuncName = Url.substr(segment, i - segment);
      Params = Url.substr(i + 1);
      return !FuncName.empty();
    }
  }
  if (state == 2 && lumTaken && FuncName.empty()) FuncName = Url.substr(segment);
  return !FuncName.empty();
}

TWebCallbackSender::TWebCallbackSender(const WideString& AFuncName, const WideString& AParams)
    : FuncName(AFuncName), Params(SplitDelimited(AParams)) {}

WideString TWebCallbackSender::GetValue(int32_t Source, const WideString& Name) {
  if (Source != 0) return WideString();
  if (WideSameText(Name, u"name")) return FuncName;
  return DelimitedValue(Params, Name);
}

WideString TWebCallbackSender::GetText(int32_t Source) {
  if (Source != 0) return WideString();
  WideString t;
  for (const WideString& p : Params) t += p + u"\r\n";
  return t;
}

void TSysLogin::OpenFtlLink(const WideString& Url) {
  WideString lumId, func, params;
  bool parsed = ParseFtlUrl(Url, lumId, func, params);
  DebugOut(u"WebCallBack, LumId=" + lumId + u", FuncName=" + func + u", Params=" + params);
  // An empty UserId is refused by itself, since it would equal the empty id of a link without one.
  if (!parsed || lumId != AnsiToWide(UserId) || UserId.empty()) return;
  // A page must not log the user out unasked.
  if (WideSameText(func, u"relogin") && !(ShellHost && ShellHost->Confirm(u"网页请求重新登录，是否重新登录？")))
    return;
  // Escapes stand for single bytes, so they are decoded in the narrow string before the bytes are
  // read as characters.
  WideString decoded = AnsiToWide(URLDecode(WideToAnsi(params)));
  IWebCmdCaller* caller = new TWebCallbackSender(func, decoded);
  caller->AddRef();
  // Gives the reference back even when the command throws.
  struct TRelease {
    IWebCmdCaller* C;
    ~TRelease() { C->Release(); }
  } release{caller};
  TWebPages::CallCommand(caller, func);
}

void TSysLogin::StartDdeServer(const AnsiString& Id) {
  WebLinkItem = nullptr;
  delete DdeServer;
  DdeServer = nullptr;
  auto* server = new TDdeSvrCtrlr();
  server->SetServiceName("Fotarin");
  server->SetTopicName("FTL" + Id);
  server->Items()->AddItem("lumid")->SetValue(Id);
  WebLinkItem = server->Items()->AddItem("weblink");
  // Set before Initialize, so that the handler is in place when the server starts to answer.
  WebLinkItem->OnPoke = [this](TObject* Sender) { WebLinkPoked(static_cast<TDdeItem*>(Sender)); };
  DdeServer = server;
  server->Initialize();
}

void TSysLogin::WebLinkPoked(TDdeItem* Item) {
  if (Application) ForceForegroundWindow(Application->Handle());
  OpenFtlLink(AnsiToWide(Item->Value()));
}

void TSysLogin::StopDdeServer() {
  WebLinkItem = nullptr;
  delete DdeServer;
  DdeServer = nullptr;
}
