// fotmsgdb: prints the partners and messages of a Message.db, read through
// the message store (read only; nothing is written).
//   fotmsgdb [--ini Fotarin.ini] [--partner ID] <account folder>/Message.db
// Without --partner it lists every partner with its message count; with it,
// that partner's messages, one caption line and the text each.  The key is
// [Chat] MsgKey of the ini file given (the built-in one without).
#include <cstdio>
#include <cstring>
#include <string>

#include "Pub/IniFunc.h"
#include "im/MsgStore.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/StrUtils.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: fotmsgdb [--ini FILE] [--partner ID] ACCOUNT-FOLDER/Message.db\n");
  return 2;
}

void Print(const WideString& S) { std::printf("%s\n", WideToUtf8(S).c_str()); }

}  // namespace

int main(int argc, char** argv) {
  std::string path, partner;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--ini" && i + 1 < argc) AppConfig.Init(Utf8ToWide(argv[++i]), u"Settings");
    else if (a == "--partner" && i + 1 < argc) partner = argv[++i];
    else if (!a.empty() && a[0] == '-') return Usage();
    else path = a;
  }
  if (path.empty()) return Usage();
  // .../<account>/Message.db: the store finds it from its base folder and account.
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  if (slash != std::string::npos && path.substr(slash + 1) != "Message.db") return Usage();
  size_t s2 = dir.find_last_of('/');
  std::string account = s2 == std::string::npos ? dir : dir.substr(s2 + 1);
  std::string base = s2 == std::string::npos ? "." : dir.substr(0, s2);
  TMsgStore::SetBaseFolder(Utf8ToWide(base));
  TMsgStore store(Utf8ToWide(account), WideString());
  try {
    if (partner.empty()) {
      auto it = store.EnumSessions();
      if (!store.Storage()) {
        std::fprintf(stderr, "fotmsgdb: %s: no such history\n", path.c_str());
        return 1;
      }
      while (it->Next()) {
        const TMsgSessionInfo& i = it->Current();
        if (!i.IsStream) continue;
        std::printf("%s\t%s\t%s\t%d messages\t%s\n", i.StreamName.c_str(), i.PartnerId.c_str(),
                    WideToUtf8(i.DisplayName).c_str(), i.MessageCount,
                    i.CreateTime ? WideToUtf8(FormatDateTime(u"yyyy-mm-dd hh:nn:ss", i.CreateTime)).c_str() : "");
      }
      return 0;
    }
    ComPtr<TMsgSession> s = store.OpenSession(Utf8ToWide(partner), WideString(), false, true, false);
    if (!s) {
      std::fprintf(stderr, "fotmsgdb: no history with %s\n", partner.c_str());
      return 1;
    }
    ComPtr<IMsgIter> m = s->GetMessages();
    for (bool ok = m->First(); ok; ok = m->Next()) {
      TMsgRec r;
      m->GetCurrent(r);
      Print((r.Outgoing ? WideString(u"> ") : WideString(u"< ")) + MsgCaption(r));
      Print(r.Text);
    }
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "fotmsgdb: %s\n", WideToUtf8(e.Message()).c_str());
    return 1;
  }
}
