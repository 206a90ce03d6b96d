// The transfer engine against the service stand-in and real file servers:
// pictures made by Pillow, a controller whose events are recorded from any
// thread, and the stand-in's view of what arrived.
#pragma once
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <mutex>
#include <set>

#include "Pub/SSLInterface.h"
#include "Pub/ZNUtils.h"
#include "albums/transfer/TransPixController.h"
#include "tests/albums/model/Harness.h"
#include "tests/peers/FtpPeers.h"
#include "tests/peers/Require.h"

namespace transfer_test {

struct TPictureSpec {
  std::string Name;
  int W = 640, H = 480;
  std::string Format = "JPEG";  // Pillow's name; "garbage" writes no picture
  int Quality = 90;
  // Extra bytes carried in APP segments (a large file that stays a small
  // picture).
  int64_t PadBytes = 0;
};

// Makes the pictures in one Pillow run: shapes on a gradient, so JPEGs
// compress as photos do; each picture differs from the others.
inline void MakePictures(const fotpeers::TempDir& Dir, const std::vector<TPictureSpec>& List) {
  std::string spec;
  for (const TPictureSpec& p : List)
    spec += Dir.File(p.Name) + "\t" + std::to_string(p.W) + "\t" + std::to_string(p.H) + "\t" + p.Format + "\t" +
            std::to_string(p.Quality) + "\t" + std::to_string(p.PadBytes) + "\n";
  std::string specFile = Dir.File("pictures.txt");
  fotpeers::WriteFile(specFile, spec);
  static const char* script =
      "import random, struct, sys\n"
      "from PIL import Image, ImageDraw\n"
      "for n, line in enumerate(open(sys.argv[1], encoding='utf-8')):\n"
      "    path, w, h, fmt, q, pad = line.rstrip('\\n').split('\\t')\n"
      "    w, h, q, pad = int(w), int(h), int(q), int(pad)\n"
      "    if fmt == 'garbage':\n"
      "        open(path, 'wb').write(b'no picture here %d' % n)\n"
      "        continue\n"
      "    r = random.Random('%s %d %d' % (path, w, h))\n"
      "    im = Image.new('RGB', (w, h), (r.randrange(256), r.randrange(256), r.randrange(256)))\n"
      "    d = ImageDraw.Draw(im)\n"
      "    for i in range(40):\n"
      "        x, y = r.randrange(w), r.randrange(h)\n"
      "        d.ellipse([x, y, x + r.randrange(1, w // 2 + 2), y + r.randrange(1, h // 2 + 2)],\n"
      "                  fill=(r.randrange(256), r.randrange(256), r.randrange(256)))\n"
      "    kw = {'quality': q} if fmt == 'JPEG' else {}\n"
      "    im.save(path, fmt, **kw)\n"
      "    if pad and fmt == 'JPEG':\n"
      "        data = open(path, 'rb').read()\n"
      "        seg, left = b'', pad\n"
      "        while left > 0:\n"
      "            k = min(left, 65000)\n"
      "            seg += b'\\xff\\xef' + struct.pack('>H', k + 2) + bytes(r.randrange(256) for _ in range(64)) * (k // 64) + b'\\0' * (k % 64)\n"
      "            left -= k\n"
      "        open(path, 'wb').write(data[:2] + seg + data[2:])\n";
  int rc = fotpeers::Run({fotpeers::SystemPython(), "-c", script, specFile}, Dir.File("pictures.log"));
  ASSERT_EQ(rc, 0) << fotpeers::ReadFile(Dir.File("pictures.log"));
}

inline std::string Sha256(const void* Data, size_t Size) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(Data, Size, d, &n, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string r;
  for (unsigned i = 0; i < n; ++i) {
    r += hex[d[i] >> 4];
    r += hex[d[i] & 15];
  }
  return r;
}

inline std::string StreamSha256(TStream* S) {
  if (!S) return "";
  int64_t at = S->Position();
  S->SetPosition(0);
  RawByteString all = S->ReadAll();
  S->SetPosition(at);
  return Sha256(all.data(), all.size());
}

inline std::string FileSha256(const std::string& Path) {
  std::string all = fotpeers::ReadFile(Path);
  return Sha256(all.data(), all.size());
}

// What the controller told, from whichever thread.
struct TEvents {
  std::mutex Lock;
  std::vector<std::pair<uint8_t, AnsiString>> Results;  // result, key
  std::map<AnsiString, std::vector<uint8_t>> States;   // key: states in order
  // Hashes of an upload's parts at the moment it completed.
  struct TParts {
    std::string Thumb, Normal, Large;
    WideString Title;
  };
  std::map<AnsiString, TParts> Done;
  int Idle = 0;
  int Requests = 0;
  int Started = 0;  // dispatches of at least one item
  std::vector<int> RequestSizes;

  int Count(uint8_t Result) {
    std::lock_guard<std::mutex> g(Lock);
    int n = 0;
    for (auto& r : Results) n += r.first == Result;
    return n;
  }
  bool Saw(const AnsiString& Key, uint8_t State) {
    std::lock_guard<std::mutex> g(Lock);
    auto& s = States[Key];
    return std::find(s.begin(), s.end(), State) != s.end();
  }
};

class TransferTest : public ::testing::Test {
protected:
  void TearDown() override {
    C.reset();
    SetTimeoutScale(1);
  }

  // The stand-in with the given file servers, a login of demo, and the
  // controller.
  void StartService(fotpeers::StandinOptions O = fotpeers::StandinOptions()) {
    ASSERT_TRUE(S.Start(O)) << S.Srv.Log();
    ASSERT_EQ(S.Login("demo", u"demo123"), 0);
    C = std::make_unique<TTransPixController>();
    Watch();
  }

  // vsftpd keeping its user in its folder, as the service's servers do.
  void StartVsftpd(fotpeers::Vsftpd& Server, bool Tls) {
    FOT_PEER_UNAVAILABLE(fotpeers::MissingPrograms({"vsftpd"}));
    Server.Chroot = true;
    if (Tls && !Cert.CertFile.size()) {
      Cert = CA.Make("ftp", {"127.0.0.1"});
      SetSSLExtraCAFile(CA.CAFile());
    }
    ASSERT_TRUE(Server.Start(Tls ? fotpeers::FtpTls::Explicit : fotpeers::FtpTls::None, Tls ? &Cert : nullptr))
        << Server.Log();
  }

  static std::string FtpOption(const std::string& Id, int Port, const std::string& User, const std::string& Password,
                               const std::string& Root, bool Tls) {
    return Id + "=127.0.0.1:" + std::to_string(Port) + ":" + User + ":" + Password + ":" + Root + (Tls ? ":tls" : "");
  }
  static std::string VsftpdOption(const std::string& Id, const fotpeers::Vsftpd& Server, bool Tls) {
    return FtpOption(Id, Server.Port(), fotpeers::FtpTestUser::Name(), fotpeers::FtpTestUser::Password(),
                     Server.Root(), Tls);
  }

  void Watch() {
    C->OnItemResult = [this](uint8_t Result, TTransObject* Item) {
      std::lock_guard<std::mutex> g(E.Lock);
      E.Results.push_back({Result, Item->Key});
      if (auto* p = dynamic_cast<TUploadPix*>(Item); p && Result == trCompleted)
        E.Done[Item->Key] = {StreamSha256(p->ThumbStream), StreamSha256(p->NormalStream),
                             StreamSha256(p->LargeStream), p->Title};
      if (OnResult) OnResult(Result, Item);
    };
    C->OnItemState = [this](int32_t, TTransObject* Item) {
      std::lock_guard<std::mutex> g(E.Lock);
      E.States[Item->Key].push_back(Item->State);
    };
    C->OnIdle = [this](TObject*) {
      std::lock_guard<std::mutex> g(E.Lock);
      ++E.Idle;
    };
    C->OnTaskStarted = [this](TObject*, int32_t N) {
      std::lock_guard<std::mutex> g(E.Lock);
      if (N > 0) ++E.Started;
    };
    C->OnUploadRequest = [this](THTTPClient*, uint8_t, TXMLTag*) {
      std::lock_guard<std::mutex> g(E.Lock);
      ++E.Requests;
    };
  }

  // Every item of every task, with the count of items.
  int Items() { return C->GetItemCount(); }

  // The stand-in's items of an album that were filled.
  std::vector<std::map<std::string, std::string>> Filled(const std::string& AlbumId = "1") {
    std::vector<std::map<std::string, std::string>> r;
    for (auto& row : S.Table(u"items"))
      if (row["album_id"] == AlbumId && row["state"] == "filled") r.push_back(row);
    return r;
  }

  // The server logs the stand-in received with the given sub-code.
  int ServerLogs(int SubCode) {
    int n = 0;
    std::string want = "submod_type=" + std::to_string(SubCode) + "&";
    for (auto& row : S.Table(u"logs"))
      if (row["kind"] == "server" && row["query"].find(want) != std::string::npos) ++n;
    return n;
  }
  // Waits (serving the main thread) until the logs of a sub-code reach N.
  bool WaitLogs(int SubCode, int N, int Ms = 10000) {
    return Pump([&] { return ServerLogs(SubCode) >= N; }, Ms);
  }

  TAlbumService S;
  std::unique_ptr<TTransPixController> C;
  TEvents E;
  std::function<void(uint8_t, TTransObject*)> OnResult;
  fotpeers::TempDir Pics;
  fotpeers::TestCA CA;
  fotpeers::TestCA::Cert Cert;
};

inline WideString W(const std::string& S) { return Utf8ToWide(S); }

inline void FileList(const fotpeers::TempDir& Dir, const std::vector<TPictureSpec>& List, TWideStringList& Out) {
  for (const TPictureSpec& p : List) Out.Add(FromSysPath(Dir.File(p.Name)));
}

}  // namespace transfer_test
