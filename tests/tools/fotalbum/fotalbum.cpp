// fotalbum: signs in to a photo service and drives the album model by hand:
// the album list, a new album, a page of an album's items, the cover list.
// Every request and reply is printed, with passwords and session values
// masked.
//
//   fotalbum --host HOST[:PORT] --user U [--password P] COMMAND
//     (the password may also come from FOTALBUM_PASSWORD)
//   commands:
//     list                          the categories and their albums
//     new TITLE [CATEGORY]          a picture album in the category of that
//                                   title (made when there is none)
//     items ALBUM_ID [START LIMIT]  one page of an album's pictures and their
//       [--album-password W]        thumbnails into the picture cache
//     covers [BRANCH]               the flat cover list of the user or a club
//     upload ALBUM_ID FILE...       pictures into an album through the
//       [--type 0|1|2] [--way ftp|http|auto]  transfer engine (upload type:
//                                   thumbnails, large, originals)
//     download ALBUM_ID FOLDER      an album's pictures into a folder
//       [--ext jpg|bmp] [--album-password W]
//   --quiet                         no traffic, only the results
// upload and download print every state an item passes through.
// Exit status 0 when every request succeeded.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "Pub/CookieMgr.h"
#include "Pub/IniFunc.h"
#include "albums/model/AlbumController.h"
#include "albums/model/AlbumRes.h"
#include "albums/transfer/TransPixController.h"
#include "app/login/SysLogin.h"
#include "platform/rtl/StrUtils.h"
#include "platform/rtl/Threads.h"

namespace {

// Returns the exit status 2 as well as printing, so main can write "return Usage()" and the option
// parser can hand the result to std::exit.
int Usage() {
  std::fprintf(stderr,
               "usage: fotalbum --host HOST[:PORT] --user U [--password P] [--quiet] COMMAND\n"
               "  list | new TITLE [CATEGORY] | items ALBUM_ID [START LIMIT] [--album-password W] |"
               " covers [BRANCH] |\n"
               "  upload ALBUM_ID FILE... [--type 0|1|2] [--way ftp|http|auto] |"
               " download ALBUM_ID FOLDER [--ext jpg|bmp] [--album-password W]\n");
  return 2;
}

// Set once while main parses the arguments, before any request starts. Only Trace reads it, so
// results and error messages are printed either way.
bool Quiet = false;

// Both strings go through MaskSecrets before they reach stdout. It works on wide text, hence the
// conversion there and back. An empty body prints no second line, and the flush keeps the traffic
// in step with what goes to stderr.
void Trace(const char* Direction, const AnsiString& Url, const AnsiString& Text) {
  if (Quiet) return;
  std::printf("%s %s\n", Direction, WideToUtf8(MaskSecrets(Utf8ToWide(Url))).c_str());
  if (!Text.empty()) std::printf("  %s\n", WideToUtf8(MaskSecrets(Utf8ToWide(Text))).c_str());
  std::fflush(stdout);
}

// Waits on the calling thread while still handling the calls that other threads queue for it; a
// plain sleep would leave those callbacks undelivered and Done would not turn true. The time is
// counted in rounds of 5, so the default of 30000 gives at most 6000 rounds. Done is first tested
// after one round, and false means the rounds ran out.
bool Pump(const std::function<bool()>& Done, int Ms = 30000) {
  for (int waited = 0; waited < Ms; waited += 5) {
    CheckSynchronize(5);
    if (Done()) return true;
  }
  return false;
}

// Receives the login reply. Count separates "no answer yet" from an answer whose status is a
// failure, which Status alone could not do.
struct TReply {
  int Count = 0;
  uint8_t Status = 0;
  std::unique_ptr<TXMLTag> Tag;
  void Done(TObject*, uint8_t S, TXMLTag* R) {
    ++Count;
    Status = S;
    // A copy is kept because main reads the tag after the callback has returned. A reply without
    // XML leaves Tag null.
    Tag = R ? TXMLTag::CreateCopy(R) : nullptr;
  }
};

const char* StatusText(uint8_t S) { return S == hrsSucceeded ? "ok" : S == hrsTimedOut ? "timed out" : "failed"; }

// Taken by both item handlers in RunTransfers, so that lines from several workers do not mix.
std::mutex PrintLock;

// Prints every state of every item (the engine reports them from its
// workers) and counts the results; true when every item completed.
bool RunTransfers(TTransPixController& Ctl, const std::function<TTransTask*()>& Start, int Seconds) {
  // Atomic because the handlers count on worker threads while this thread reads the values.
  std::atomic<int> done{0}, failed{0};
  Ctl.OnItemState = [](int32_t, TTransObject* I) {
    std::lock_guard<std::mutex> g(PrintLock);
    std::printf("%s %s: %s\n", WideToUtf8(I->GetDirectionText()).c_str(), WideToUtf8(I->Title).c_str(),
                WideToUtf8(I->GetStateText()).c_str());
    std::fflush(stdout);
  };
  // Any result other than trCompleted counts as failed. The counter is raised before the lock is
  // taken, as the lock guards only the printing.
  Ctl.OnItemResult = [&](uint8_t R, TTransObject* I) {
    (R == trCompleted ? done : failed)++;
    std::lock_guard<std::mutex> g(PrintLock);
    std::printf("%s %s: %s\n", WideToUtf8(I->GetDirectionText()).c_str(), WideToUtf8(I->Title).c_str(),
                R == trCompleted ? "completed" : "failed");
  };
  std::atomic<int> started{0};
  Ctl.OnTaskStarted = [&](TObject*, int32_t N) { started += N; };
  // The task is created through a callback so that all three handlers are in place before it
  // exists; a task started earlier could report states or results nobody hears. A null task means
  // nothing was started.
  TTransTask* task = Start();
  if (!task) return false;
  // An empty item list means the work is over, but a download's list may also be empty because it
  // has not been filled yet. A download therefore also has to have reported a start count above 0.
  // With 600 seconds the wait is 600000 ms, or 120000 rounds.
  bool ok = Pump([&] { return (task->Kind != tkDownload || started > 0) && task->Items->Count() == 0; },
                 Seconds * 1000);
  // what is left did not make it
  task->Items->BeginRead();
  for (int i = 0; i < task->Items->Count(); ++i) {
    TTransObject* I = task->Items->GetItem(i);
    std::printf("%s %s: left in \"%s\"\n", WideToUtf8(I->GetDirectionText()).c_str(), WideToUtf8(I->Title).c_str(),
                WideToUtf8(I->GetStateText()).c_str());
  }
  task->Items->EndRead();
  std::printf("%d completed, %d failed\n", done.load(), failed.load());
  Ctl.StopAll();
  // Both parts are needed: ok is false when time ran out with items left, and failed catches items
  // that left the list without completing. Three completed and one failed gives false.
  return ok && failed == 0;
}

// Reads only what the controller already holds, so the album list must have been loaded first.
void PrintList(TAlbumController* C) {
  for (int i = 0; i < C->Categorys()->Count(); ++i) {
    TAlbumCategory* c = C->Categorys()->Item(i);
    std::printf("category %s %s\n", c->Id.c_str(), WideToUtf8(c->GetCaption()).c_str());
    for (int j = 0; j < c->Albums()->Count(); ++j) {
      TAlbum* a = c->Albums()->Item(j);
      std::printf("  album %s %s %s%s\n", a->Id.c_str(), WideToUtf8(a->GetCaption()).c_str(),
                  WideToUtf8(AlbumTypeText(a->AlbumType)).c_str(), a->AuthMethod == amAuth ? " (password)" : "");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string host, user, password, albumPassword, way = "auto", ext = "jpg";
  int uploadType = 0;
  // Whatever is not an option lands here in order, so options may stand before, between or after
  // them. words[0] is the command, words[1] its first argument.
  std::vector<std::string> words;
  // Read before the arguments, so that --password overrides the environment.
  if (const char* pw = std::getenv("FOTALBUM_PASSWORD")) password = pw;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument as the option's value and moves i past it, so the loop does not
    // see it again as a word. An option at the very end, such as a lone "--host", ends the program
    // with the usage text.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) std::exit(Usage());
      return argv[++i];
    };
    if (a == "--host") host = next();
    else if (a == "--user") user = next();
    else if (a == "--password") password = next();
    else if (a == "--album-password") albumPassword = next();
    else if (a == "--type") uploadType = std::atoi(next().c_str());
    else if (a == "--way") way = next();
    else if (a == "--ext") ext = next();
    else if (a == "--quiet") Quiet = true;
    else if (a.rfind("--", 0) == 0) return Usage();
    else words.push_back(a);
  }
  if (host.empty() || user.empty() || words.empty()) return Usage();

  // the hosts are settings: a private ini file names the one given
  std::string ini = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/fotalbum-" +
                    std::to_string(getpid()) + ".ini";
  // All three services are pointed at the same host. The process id in the name keeps runs at the
  // same time from sharing a file.
  if (FILE* f = std::fopen(ini.c_str(), "w")) {
    std::fprintf(f, "[Server]\nApiHost=%s\nAdminHost=%s\nAlbumHost=%s\n[Settings]\nNoServerLog=1\n", host.c_str(),
                 host.c_str(), host.c_str());
    std::fclose(f);
  }
  AppConfig.Init(FromSysPath(ini), u"Settings");
  int rc = 1;
  {
    TSysLogin login;
    // The global points at an object on this stack frame, so it is cleared on both ways out of the
    // block, before login is destroyed.
    SysLogin = &login;
    // Set before the first post, so the login exchange is traced too.
    login.GetHttpGet()->OnTrace = Trace;
    login.UserId = user;
    login.SetPassword(Utf8ToWide(password));
    TReply r;
    login.GetHttpGet()->PostXMLParams(
        "http://" + host + "/my/index.php?module=user&submod=user&method=login_action&rt=xml",
        login.WebLoginParams("full"), MakeMethod<&TReply::Done>(&r));
    // Count is checked first: without a reply Status still has its initial value and says nothing.
    if (!Pump([&] { return r.Count > 0; }) || r.Status != hrsSucceeded) {
      std::fprintf(stderr, "fotalbum: the login request %s\n", r.Count ? StatusText(r.Status) : "got no answer");
      SysLogin = nullptr;
      FreeHttpThreadPool();
      std::remove(ini.c_str());
      return 1;
    }
    // The request can succeed while the service refuses the account, so the reply's own code
    // decides. 0 is accepted; 3 and 8 get a text, other codes only their number.
    int code = login.ApplyLoginReply(r.Tag.get());
    if (code != 0) {
      std::fprintf(stderr, "fotalbum: the service refused the login (errorcode %d%s)\n", code,
                   code == 3 ? ": wrong password" : code == 8 ? ": no such account" : "");
    } else {
      std::printf("signed in as %s (%s)\n", login.UserId.c_str(), WideToUtf8(login.NickName).c_str());
      TAlbumController ctl(nullptr, login.UserId);
      AlbumController = &ctl;
      uint8_t listStatus = 0;
      ctl.OnLoadAlbumList = [&](TObject*, uint8_t S, TXMLTag*) { listStatus = S; };
      const std::string& cmd = words[0];
      // Clears the status first, because 0 stands for "no reply yet" and an old value would end
      // the wait at once.
      auto loadList = [&] {
        listStatus = 0;
        ctl.LoadAlbumList(false);
        return Pump([&] { return listStatus != 0; }) && listStatus == hrsSucceeded;
      };
      if (cmd == "list") {
        if (loadList()) {
          PrintList(&ctl);
          rc = 0;
        } else {
          std::fprintf(stderr, "fotalbum: the album list %s\n", StatusText(listStatus));
        }
      } else if (cmd == "new" && words.size() >= 2 && loadList()) {
        WideString title = Utf8ToWide(words[1]);
        WideString category = Utf8ToWide(words.size() > 2 ? words[2] : "Fotarin");
        // The lookup relies on the list loaded in the condition above. An unknown title sends
        // category id "0" along with the title itself.
        int ci = ctl.Categorys()->IndexOfTitle(category);
        AnsiString categoryId = ci >= 0 ? ctl.Categorys()->Item(ci)->Id : AnsiString("0");
        uint8_t status = 0;
        TAlbum* made = nullptr;
        ctl.OnAppendAlbum = [&](uint8_t S, TAlbum* A) {
          status = S;
          made = A;
        };
        // A message also counts as a failed result, so the wait below ends at once instead of
        // running its full 30 seconds. The return value 1 answers the box without a user.
        AlbumMessageBox = [&](const WideString& Text, uint32_t) {
          std::fprintf(stderr, "fotalbum: %s\n", WideToUtf8(Text).c_str());
          status = hrsFailed;
          return 1;
        };
        ctl.AppendAlbum(title, u"", u"", u"", categoryId, category, atPix, amPublic, adEverybody, true, false, false,
                        true);
        if (Pump([&] { return status != 0; }) && status == hrsSucceeded && made) {
          std::printf("album %s %s in %s\n", made->Id.c_str(), WideToUtf8(made->Title).c_str(),
                      WideToUtf8(made->GetCategoryTitle()).c_str());
          rc = 0;
        } else {
          std::fprintf(stderr, "fotalbum: the new album %s\n", StatusText(status));
        }
      } else if (cmd == "items" && words.size() >= 2) {
        // Built by hand from the id alone, so this command needs no album list.
        TAlbum album(nullptr, &ctl);
        album.Id = words[1];
        album.AuthPass = Utf8ToWide(albumPassword);
        // Without arguments the page is 0 and 20; "items 7 20 20" asks for 20 items from start 20.
        int start = words.size() > 2 ? std::atoi(words[2].c_str()) : 0;
        int limit = words.size() > 3 ? std::atoi(words[3].c_str()) : 20;
        uint8_t status = 0;
        album.OnItemList = [&](uint8_t S, TAlbum*, TXMLTag*) { status = S; };
        album.LoadItems(start, limit);
        if (Pump([&] { return status != 0; }) && status == hrsSucceeded) {
          std::printf("%d of %d items\n", album.Pixs()->Count(), album.PixNums);
          int done = 0, wanted = 0;
          // Counts each finished file, whatever its status, since the wait below compares numbers.
          // A file without a picture as its tag is counted but not printed.
          album.OnFileDownloaded = [&](THttpGetFileTask* T, void* Tag) {
            ++done;
            if (auto* p = static_cast<TAlbumPix*>(Tag))
              std::printf("  %lld %s -> %s (%s)\n", static_cast<long long>(p->Id), WideToUtf8(p->Title).c_str(),
                          WideToUtf8(p->LocalPath).c_str(), StatusText(T->Status));
          };
          album.CoverUrl.clear();
          album.DownloadPictures();
          // Adds 1 for each picture whose download was requested, so it has to follow
          // DownloadPictures. With none requested wanted stays 0 and the wait ends after its first
          // round.
          for (int i = 0; i < album.Pixs()->Count(); ++i) wanted += album.Pixs()->Item(i)->DownloadRequested;
          rc = Pump([&] { return done >= wanted; }) ? 0 : 1;
        } else {
          std::fprintf(stderr, "fotalbum: the item list %s\n", StatusText(status));
        }
      } else if (cmd == "covers") {
        uint8_t status = 0;
        ctl.OnLoadCoverList = [&](TObject*, uint8_t S, TXMLTag*) { status = S; };
        ctl.LoadCoverList(words.size() > 1 ? words[1] : "0");
        if (Pump([&] { return status != 0; }) && status == hrsSucceeded) {
          TAlbumCoverList* l = ctl.GetCoverList();
          for (int i = 0; i < l->Count(); ++i)
            std::printf("cover %d album %s %s %s\n", l->Item(i)->OrderIndex, l->Item(i)->Id.c_str(),
                        WideToUtf8(l->Item(i)->GetCaption()).c_str(), l->Item(i)->CoverUrl.c_str());
          rc = 0;
        } else {
          std::fprintf(stderr, "fotalbum: the cover list %s\n", StatusText(status));
        }
      } else if (cmd == "upload" && words.size() >= 3) {
        // Any word other than ftp or http selects the automatic way, not just "auto".
        login.UploadWay = way == "ftp" ? uwFtp : way == "http" ? uwHttp : uwAutomatic;
        TTransPixController transfers;
        TWideStringList files;
        // Files start at index 2, after the command and the album id.
        for (size_t i = 2; i < words.size(); ++i) files.Add(FromSysPath(words[i]));
        rc = RunTransfers(transfers, [&] {
               return transfers.AddUploadTask(AnsiToWide(words[1]), AnsiToWide(words[1]), u"", &files, nullptr,
                                              nullptr, WideString(), static_cast<uint8_t>(uploadType), true);
             }, 600)
                 ? 0
                 : 1;
      } else if (cmd == "download" && words.size() >= 3) {
        // Messages go to stderr and are answered with 1, as there is nobody to click. Unlike in
        // "new", they do not change the result here.
        AlbumMessageBox = [](const WideString& Text, uint32_t) {
          std::fprintf(stderr, "fotalbum: %s\n", WideToUtf8(Text).c_str());
          return 1;
        };
        TTransPixController transfers;
        rc = RunTransfers(transfers, [&] {
               return transfers.AddDownloadTask(AnsiToWide(words[1]), AnsiToWide(words[1]), u"",
                                                Utf8ToWide(albumPassword), FromSysPath(words[2]), Utf8ToWide(ext),
                                                nullptr, false, true, true);
             }, 600)
                 ? 0
                 : 1;
      } else {
        std::fprintf(stderr, "fotalbum: unknown command or missing argument: %s\n", cmd.c_str());
        // The same status as a usage error, to tell it from 1 for a request that failed.
        rc = 2;
      }
      // Pending requests are cancelled while ctl and the global pointer to it still exist; both go
      // away right after.
      ctl.CancelRequests();
      AlbumController = nullptr;
    }
    login.GetHttpGet()->OnTrace = nullptr;
    SysLogin = nullptr;
  }
  // Runs after the block above, when the login and the album controller are already destroyed.
  FreeHttpThreadPool();
  std::remove(ini.c_str());
  return rc;
}
