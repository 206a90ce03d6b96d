// The album side against the service stand-in: a login manager whose hosts
// point at the stand-in, the web login through the facade (the shared cookie
// store keeps the session), an unconnected chat session whose event bus the
// tests watch, and a pump that serves the HTTP workers' results and the
// window messages on the main thread.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "JabberCore/JabberSession.h"
#include "Pub/CookieMgr.h"
#include "Pub/IniFunc.h"
#include "Pub/XMLParserInterface.h"
#include "albums/model/AlbumController.h"
#include "albums/model/AlbumRes.h"
#include "albums/model/ClubController.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"
#include "platform/vcl/Forms.h"
#include "tests/peers/ServiceStandin.h"

inline TApplication* EnsureAlbumApplication() {
  if (!Application) new TApplication(nullptr);
  return Application;
}

// Serves results and messages until Done holds or Ms of real time passed.
inline bool Pump(const std::function<bool()>& Done, int Ms = 10000) {
  EnsureAlbumApplication();
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  for (;;) {
    MSG m;
    while (Application->ProcessMessage(m)) {
    }
    CheckSynchronize(0);
    if (Done && Done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline void PumpFor(int Ms) { Pump(nullptr, Ms); }

// One reply of the facade, kept after its task is gone.
struct TReplyProbe {
  int Count = 0;
  uint8_t Status = 0;
  std::unique_ptr<TXMLTag> Reply;
  void Done(TObject*, uint8_t AStatus, TXMLTag* AReply) {
    ++Count;
    Status = AStatus;
    Reply = AReply ? TXMLTag::CreateCopy(AReply) : nullptr;
  }
  THttpXMLCompleteEvent Method() { return MakeMethod<&TReplyProbe::Done>(this); }
  bool Wait(int Ms = 10000) {
    int start = Count;
    return Pump([&] { return Count > start; }, Ms);
  }
};

// A request as the stand-in logged it.
struct TLogged {
  std::string Method, Url, Body, Xml, Range;
  bool Cookie = false;
  // Names of the decoded document's root and children, in order.
  std::string Root;
  std::vector<std::string> Children;
  std::unique_ptr<TXMLTag> Doc;
};

class TAlbumService {
public:
  bool Start(const fotpeers::StandinOptions& Options = fotpeers::StandinOptions()) {
    EnsureAlbumApplication();
    if (!Srv.Start(Options)) return false;
    std::string ini = Dir.File("Fotarin.ini");
    fotpeers::WriteFile(ini, "[Server]\nApiHost=" + Srv.HostPort() + "\nAdminHost=" + Srv.HostPort() +
                                 "\nAlbumHost=" + Srv.HostPort() + "\n" + ExtraServerSettings);
    AppConfig.Init(FromSysPath(ini), u"Settings");
    // every request of these tests is answered at once unless a fault holds it
    GetHttpThreadPool()->ClientTimeout = 3000;
    SysLogin = new TSysLogin();
    JabberSession = new TJabberSession();
    return true;
  }

  ~TAlbumService() {
    delete AlbumController;
    delete ClubController;
    delete SysLogin;
    SysLogin = nullptr;
    delete JabberSession;
    JabberSession = nullptr;
    GetCookieManager()->Clear();
    // the pool's workers go while the main thread's queue is still there
    FreeHttpThreadPool();
  }

  // The web login; the reply's errorcode, or -1 when no reply came.
  int Login(const char* User, const char16_t* Password) {
    GetCookieManager()->Clear();
    SysLogin->UserId = User;
    SysLogin->SetPassword(Password);
    TReplyProbe r;
    SysLogin->GetHttpGet()->PostXMLParams(
        "http://" + Srv.HostPort() + "/my/index.php?module=user&submod=user&method=login_action&rt=xml",
        SysLogin->WebLoginParams("full"), r.Method());
    if (!r.Wait() || r.Status != hrsSucceeded) return -1;
    int code = SysLogin->ApplyLoginReply(r.Reply.get());
    if (code == 0) SysLogin->LoginState = 2;
    return code;
  }

  std::vector<std::unique_ptr<TLogged>> Requests() {
    std::vector<std::unique_ptr<TLogged>> out;
    auto doc = ParseXMLString(Srv.Requests());
    if (!doc) return out;
    for (TXMLTag* r : *doc->ChildTags()) {
      auto l = std::make_unique<TLogged>();
      l->Method = WideToUtf8(r->GetAttribute(u"method"));
      l->Url = WideToUtf8(r->GetAttribute(u"url"));
      l->Range = WideToUtf8(r->GetAttribute(u"range"));
      l->Cookie = r->GetAttribute(u"cookie") == u"1";
      // the body was logged byte for byte as Latin-1
      WideString b = r->GetBasicText(u"body");
      for (char16_t c : b) l->Body += static_cast<char>(c);
      l->Xml = WideToUtf8(r->GetBasicText(u"xml"));
      if (!l->Xml.empty()) {
        l->Doc = ParseXMLString(l->Xml);
        if (l->Doc) {
          l->Root = WideToUtf8(l->Doc->Name());
          for (TXMLTag* c : *l->Doc->ChildTags()) l->Children.push_back(WideToUtf8(c->Name()));
        }
      }
      out.push_back(std::move(l));
    }
    return out;
  }

  // Rows of one table of the stand-in's state.
  std::vector<std::map<std::string, std::string>> Table(const char16_t* Name) {
    std::vector<std::map<std::string, std::string>> rows;
    auto doc = ParseXMLString(Srv.State());
    TXMLTag* t = doc ? doc->GetFirstTag(Name) : nullptr;
    if (!t) return rows;
    for (TXMLTag* r : *t->ChildTags()) {
      std::map<std::string, std::string> row;
      const TXMLAttrList* a = r->GetAttributes();
      for (int i = 0; i < a->Count(); ++i) row[WideToUtf8(a->GetItem(i)->Name())] = WideToUtf8(a->GetItem(i)->Value());
      rows.push_back(row);
    }
    return rows;
  }

  fotpeers::ServiceStandin Srv;
  fotpeers::TempDir Dir;
  // More [Server] lines for the login manager (proxy settings).
  std::string ExtraServerSettings;
};
