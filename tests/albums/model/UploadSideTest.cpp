// The upload side of the service stand-in, which the transfer engine builds
// on: upload slots (ids, new ids, suffixes, paths, file servers in turn,
// repeats), the FTP servers with plain and DES-hex passwords, upload_fill
// checking the files in the server's folder, and the HTTP upload.  Driven
// here through the landed HTTP and FTP clients.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "Harness.h"
#include "Pub/DES.h"
#include "Pub/MD5.h"
#include "Pub/SSLInterface.h"
#include "Pub/ZNFtp.h"
#include "Pub/ZNUtils.h"
#include "tests/peers/FtpPeers.h"

namespace {

// Runs the system's sha256sum and keeps the first 64 characters of its line, which are the hex
// digest; the file name that follows is dropped. The digest thus comes from outside the code under
// test.
std::string Sha256(const std::string& Path) {
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("sha256sum '" + Path + "'").c_str(), "r"), pclose);
  std::array<char, 80> buf{};
  // For a file that cannot be read sha256sum writes to stderr only, so fgets gets nothing and the
  // digest is empty. An empty digest matches no real one.
  if (!p || !fgets(buf.data(), buf.size(), p.get())) return "";
  return std::string(buf.data(), 64);
}

// A picture file of the given size and format, made by Pillow.
std::string MakePicture(const fotpeers::TempDir& Dir, const std::string& Name, int W, int H,
                        const char* Format = "JPEG") {
  std::string path = Dir.File(Name);
  // "garbage" is no Pillow format: plain text is stored under the picture's name, and W and H are
  // ignored.
  if (std::string(Format) == "garbage") {
    fotpeers::WriteFile(path, "this is no picture at all");
    return path;
  }
  // The path goes in as sys.argv[1], so it needs no quoting inside the script. The format is given
  // to save() outright and not taken from the file's extension, so a PNG can lie under a .jpg
  // name.
  int rc = fotpeers::Run({"/usr/bin/python3", "-c",
                          "import sys; from PIL import Image; Image.new('RGB', (" + std::to_string(W) + ", " +
                              std::to_string(H) + "), (30, 90, 150)).save(sys.argv[1], '" + Format + "')",
                          path});
  // A failure is only recorded here; the path is returned all the same, and the test fails later
  // on the missing file as well.
  EXPECT_EQ(rc, 0) << Name;
  return path;
}

// What one pix or video tag of a reply says about a slot. A negative Id means the service holds
// the picture already: -Id is then the row that holds it, and NewId is the row to fill.
struct TSlot {
  int64_t Id = 0, NewId = 0;
  AnsiString Suffix, Path, ZpsId;
  bool Repeat = false;
};

// Each test starts the service, asks for slots, sends the files by FTP or HTTP, describes them to
// the service, and then compares the service's item rows with digests of the local files.
class UploadSide : public ::testing::Test {
protected:
  // An ASSERT leaves only this helper and not the test that called it, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE. Without that a test would go on with a null Client.
  void StartWith(const fotpeers::StandinOptions& O) {
    ASSERT_TRUE(S.Start(O)) << S.Srv.Log();
    ASSERT_EQ(S.Login("demo", u"demo123"), 0);
    Client.reset(SysLogin->CreateHttpClient());
    Client->Timeout = 5000;
  }

  // Posts an upload-slot request for the keys; the parsed reply.
  std::unique_ptr<TXMLTag> RequestSlots(const char* AlbumId, std::initializer_list<const char*> Keys) {
    TXMLTag doc(u"Fotarin");
    for (const char* k : Keys) doc.AddBasicTag(u"pix", AnsiToWide(k));
    doc.AddBasicTag(u"album_id", AnsiToWide(AlbumId));
    doc.AddBasicTag(u"branch", u"0");
    AnsiString body = "xml=", reply;
    EscapeAmpersands(doc.GetXML(), true, body);
    EXPECT_TRUE(Client->PostString(AlbumUrl(TAlbumUrl::PixUploadRequest), body, reply));
    // A failed post is recorded above but does not stop the test, so callers check the parsed
    // reply for null before they use it.
    return ParseXMLString(reply);
  }

  // Reads picture and video tags alike. An id that is missing or no number becomes 0, which the
  // tests' checks for ids above 0 catch.
  static TSlot SlotOf(const TXMLTag* Pix) {
    TSlot s;
    s.Id = StrToInt64Def(Pix->GetAttribute(u"id"), 0);
    s.NewId = StrToInt64Def(Pix->GetAttribute(u"newid"), 0);
    s.Suffix = WideToAnsi(Pix->GetAttribute(u"suffix"));
    s.Path = WideToAnsi(Pix->GetAttribute(u"path"));
    s.ZpsId = WideToAnsi(Pix->GetAttribute(u"zps_id"));
    s.Repeat = ReadXMLBool(Pix->GetAttribute(u"isrepeat"), false);
    return s;
  }

  // For a reply without a pix tag the failure is recorded and an empty slot with Id 0 comes back,
  // so the caller never dereferences a null tag.
  TSlot OneSlot(const char* Key, const char* AlbumId = "1") {
    auto reply = RequestSlots(AlbumId, {Key});
    EXPECT_TRUE(reply && reply->GetFirstTag(u"pix"));
    return reply && reply->GetFirstTag(u"pix") ? SlotOf(reply->GetFirstTag(u"pix")) : TSlot();
  }

  // Gives the remote file name, with the sign of the id dropped: Id 57, suffix "ab" and tail
  // "_s.jpg" give "57_ab_s.jpg". The parameter S hides the fixture's service of the same name.
  static AnsiString Name(const TSlot& S, const char* Tail) {
    return IntToStrA(S.Id < 0 ? -S.Id : S.Id) + "_" + S.Suffix + Tail;
  }

  // Logs in to a file server and puts the files into the slot's folder.
  bool Send(TFtpClient& Ftp, const TSlot& Slot, const std::vector<std::pair<AnsiString, std::string>>& Files) {
    // Each call goes back to the root first, because the same client may still stand in the folder
    // of an earlier slot. The slot's path is then walked from there.
    if (!Ftp.Login() || !Ftp.ChangeDir("/")) return false;
    size_t start = 0;
    // Walks the path one folder at a time. "1/ab/" gives "1" (start becomes 2) and "ab" (start
    // becomes 5, the length), and the loop ends; without the last slash the npos check ends it.
    while (start < Slot.Path.size()) {
      size_t end = Slot.Path.find('/', start);
      AnsiString part = Slot.Path.substr(start, end == AnsiString::npos ? AnsiString::npos : end - start);
      // Empty parts from leading or doubled slashes are skipped. A folder is entered first and
      // made only when that fails, so folders left by an earlier send are no error.
      if (!part.empty() && !Ftp.ChangeDir(part) && !(Ftp.MakeDir(part) && Ftp.ChangeDir(part))) return false;
      if (end == AnsiString::npos) break;
      start = end + 1;
    }
    for (const auto& [remote, local] : Files) {
      TMemoryStream m;
      std::string bytes = fotpeers::ReadFile(local);
      m.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
      // Writing left the position at the end of the stream; it has to go back to 0 for the upload
      // to find the bytes.
      m.SetPosition(0);
      if (!Ftp.Upload(&m, remote, false)) return false;
    }
    return true;
  }

  // The picture description the client sends, for a slot.
  static std::unique_ptr<TXMLTag> Description(const TSlot& Slot, int W, int H, const char* AlbumId = "1") {
    auto doc = std::make_unique<TXMLTag>(u"Fotarin");
    doc->AddBasicTag(u"album_id", AnsiToWide(AlbumId));
    doc->AddBasicTag(u"branch", u"0");
    TXMLTag* pix = doc->AddTag(u"pix");
    // A slot with a negative id is filled under its new one: Id -5 with NewId 31 sends 31.
    pix->SetAttribute(u"id", IntToStr(Slot.Id < 0 ? Slot.NewId : Slot.Id));
    pix->AddBasicTag(u"suffix", AnsiToWide(Slot.Suffix));
    // The title holds Chinese characters and an ampersand, so it comes back unchanged only if the
    // XML escaping and the URL encoding are both undone properly.
    pix->AddBasicTag(u"title", u"新照片 & 家");
    pix->AddBasicTag(u"local_path", u"/home/u/新照片.jpg");
    // A fixed figure that has nothing to do with the files sent; fills are expected to pass with
    // it.
    pix->AddBasicTag(u"size", u"1234");
    pix->AddBasicTag(u"pix_normal_type", u"jpg");
    pix->AddBasicTag(u"is_largeimg_exist", u"False");
    // W and H are the size of the normal picture, although the tag speaks of the thumbnail. The
    // test below sends 640x480 here beside a 120x90 thumbnail and expects the fill to pass.
    pix->AddBasicTag(u"thumb_width", IntToStr(W));
    pix->AddBasicTag(u"thumb_height", IntToStr(H));
    pix->AddBasicTag(u"ori_width", IntToStr(W));
    pix->AddBasicTag(u"ori_height", IntToStr(H));
    pix->AddBasicTag(u"ExifExist", u"False");
    return doc;
  }

  // upload_fill as the verify step sends it; the parsed reply.
  std::unique_ptr<TXMLTag> Fill(const TXMLTag* Doc) {
    AnsiString reply;
    // The XML has to be URL-encoded as a whole: a bare ampersand in it would end the form field
    // xml.
    EXPECT_TRUE(Client->PostString(AlbumUrl(TAlbumUrl::PixUploadFill), "xml=" + URLEncode(WideToUtf8(Doc->GetXML())),
                                   reply));
    return ParseXMLString(reply);
  }

  // Reads the table anew on each call, so a row shows the state after the last request. For an
  // unknown id the map is empty, and looking up any column gives an empty string.
  std::map<std::string, std::string> Item(int64_t Id) {
    for (auto& row : S.Table(u"items"))
      if (row["id"] == std::to_string(Id)) return row;
    return {};
  }

  // Members are destroyed from the last to the first, so the HTTP client goes before the service
  // it talks to.
  TAlbumService S;
  std::unique_ptr<THTTPClient> Client;
  fotpeers::TempDir Files;
};

}  // namespace

TEST_F(UploadSide, SlotsFtpAndFillCheckTheFiles) {
  fotpeers::StandinOptions o;
  o.BuiltinFtp = true;
  ASSERT_NO_FATAL_FAILURE(StartWith(o));
  // Set on the running service, after the login; the next slot reply must already carry it.
  ASSERT_TRUE(S.Srv.SetUpload("upload_original", "true"));
  auto reply = RequestSlots("1", {"KEY-A", "KEY-B"});
  ASSERT_TRUE(reply);
  // The default is the opposite of what is expected, here and for encrypt below, so a tag missing
  // from the reply fails the check instead of passing by its default.
  EXPECT_TRUE(ReadXMLBool(reply->GetBasicText(u"upload_original"), false));
  EXPECT_FALSE(ReadXMLBool(reply->GetBasicText(u"encrypt"), true));
  auto pixs = reply->QueryTags(u"pix");
  ASSERT_EQ(pixs->Count(), 2);
  TSlot a = SlotOf(pixs->GetTag(0)), b = SlotOf(pixs->GetTag(1));
  EXPECT_GT(a.Id, 0);
  // For a key the service does not hold yet both ids are the same, and either names the row to
  // fill.
  EXPECT_EQ(a.NewId, a.Id);
  EXPECT_NE(a.Suffix, b.Suffix);
  EXPECT_EQ(a.ZpsId, "1");
  TXMLTag* host = reply->GetFirstTag(u"hosts");
  ASSERT_TRUE(host);
  TFtpClient ftp;
  // The server's address and login come from the reply. Since encrypt was false, the password can
  // be used as it stands.
  ftp.Control()->SetHost(WideToAnsi(host->GetBasicText(u"host")));
  ftp.Control()->SetPort(WideToAnsi(host->GetBasicText(u"port")));
  ftp.User = WideToAnsi(host->GetBasicText(u"user"));
  ftp.Password = WideToAnsi(host->GetBasicText(u"pass"));
  // 120x90 is the largest thumbnail the service takes, as the first case below shows, and 640x480
  // is what the description will say.
  std::string thumb = MakePicture(Files, "t.jpg", 120, 90), normal = MakePicture(Files, "n.jpg", 640, 480);
  // The tails tell the two files apart in the folder: "_s.jpg" is the thumbnail and ".jpg" the
  // normal picture. Both must be there before the fill, which looks for them.
  ASSERT_TRUE(Send(ftp, a, {{Name(a, "_s.jpg"), thumb}, {Name(a, ".jpg"), normal}}));
  auto filled = Fill(Description(a, 640, 480).get());
  ASSERT_TRUE(filled);
  EXPECT_TRUE(XMLTextIsTrue(filled.get())) << WideToUtf8(filled->GetXML());
  auto row = Item(a.Id);
  EXPECT_EQ(row["state"], "filled");
  EXPECT_EQ(row["title"], "新照片 & 家");
  // The service worked out its digests from the files in the server's folder, so equal digests
  // mean that the bytes arrived whole and under the right names.
  EXPECT_EQ(row["sha_normal"], Sha256(normal));
  EXPECT_EQ(row["sha_thumb"], Sha256(thumb));

  // files that do not pass, each in a slot of its own
  struct Case {
    const char* Name;
    int ThumbW, ThumbH, NormalW, NormalH;
    const char* NormalFormat;
    // The size the description claims. It differs from the real one only in the second case,
    // 800x600 against 640x480.
    int SaidW, SaidH;
    bool SendNormal;
    // A piece of the error text to look for, or null when the fill has to pass.
    const char* Error;
  } cases[] = {
      {"thumbnail too large", 200, 150, 640, 480, "JPEG", 640, 480, true, "larger than 120x90"},
      {"normal not the said size", 120, 90, 640, 480, "JPEG", 800, 600, true, "not thumb_width"},
      {"normal not decodable", 120, 90, 640, 480, "garbage", 640, 480, true, "does not decode"},
      {"normal missing", 120, 90, 640, 480, "JPEG", 640, 480, false, "is not on the file server"},
      {"a PNG normal picture", 120, 90, 320, 240, "PNG", 320, 240, true, nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    // n goes up inside this line, so the first case has the key KEY-C0 but the files t1.jpg and
    // n1.jpg. A new key per case gives a new slot, and no case sees files of another.
    TSlot s = OneSlot(("KEY-C" + std::to_string(n++)).c_str());
    std::string t = MakePicture(Files, "t" + std::to_string(n) + ".jpg", c.ThumbW, c.ThumbH);
    std::string m = MakePicture(Files, "n" + std::to_string(n) + ".jpg", c.NormalW, c.NormalH, c.NormalFormat);
    std::vector<std::pair<AnsiString, std::string>> files{{Name(s, "_s.jpg"), t}};
    if (c.SendNormal) files.push_back({Name(s, ".jpg"), m});
    ASSERT_TRUE(Send(ftp, s, files)) << c.Name;
    auto r = Fill(Description(s, c.SaidW, c.SaidH).get());
    ASSERT_TRUE(r) << c.Name;
    // Only the PNG case has no error: its PNG bytes lie under a .jpg name and are described as
    // jpg, yet they must be accepted.
    if (!c.Error) {
      EXPECT_TRUE(XMLTextIsTrue(r.get())) << c.Name << ": " << WideToUtf8(r->GetXML());
      continue;
    }
    EXPECT_TRUE(XMLTextIsFalse(r.get())) << c.Name;
    EXPECT_NE(WideToUtf8(r->GetBasicText(u"Error")).find(c.Error), std::string::npos)
        << c.Name << ": " << WideToUtf8(r->GetXML());
    // A refused fill must leave the slot unfilled, not half registered.
    EXPECT_EQ(Item(s.Id)["state"], "slot") << c.Name;
  }
  // a slot the service never gave
  TSlot bogus = a;
  // Path and suffix stay those of a real, filled slot, so the id alone can be the reason for the
  // refusal.
  bogus.Id = 999999;
  auto r = Fill(Description(bogus, 640, 480).get());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetBasicText(u"ErrorCode"), u"noslot");
  ftp.Logout();
}

TEST_F(UploadSide, RepeatsAndPicturesHeldElsewhere) {
  fotpeers::StandinOptions o;
  o.BuiltinFtp = true;
  ASSERT_NO_FATAL_FAILURE(StartWith(o));
  // a key the album holds already
  auto state = S.Table(u"items");
  // Takes the key of the last row of album 1 that the table lists; any of them would do.
  std::string key;
  for (auto& row : state)
    if (row["album_id"] == "1") key = row["key"];
  ASSERT_FALSE(key.empty());
  TSlot same = OneSlot(key.c_str(), "1");
  EXPECT_TRUE(same.Repeat);
  // the same key for another album: a negative id and a new one to fill
  TSlot other = OneSlot(key.c_str(), "2");
  EXPECT_LT(other.Id, 0);
  EXPECT_GT(other.NewId, 0);
  EXPECT_FALSE(other.Repeat);
  // Nothing is sent to the file server before this fill: the service already has the files under
  // the other row.
  auto r = Fill(Description(other, 640, 480, "2").get());
  ASSERT_TRUE(r);
  EXPECT_TRUE(XMLTextIsTrue(r.get())) << WideToUtf8(r->GetXML());
  auto row = Item(other.NewId);
  EXPECT_EQ(row["state"], "filled");
  // -Id leads back to the row that held the picture first, and the new row must carry the same
  // digest.
  EXPECT_EQ(row["sha_normal"], Item(-other.Id)["sha_normal"]);
}

TEST_F(UploadSide, HostPasswordsComeDesHexUnderTheSessionKey) {
  fotpeers::StandinOptions o;
  o.BuiltinFtp = true;
  ASSERT_NO_FATAL_FAILURE(StartWith(o));
  auto plain = RequestSlots("1", {"KEY-P"});
  ASSERT_TRUE(plain && plain->GetFirstTag(u"hosts"));
  // Fetched while encrypt is still off, as the plain text that the decrypted passwords are
  // compared with.
  AnsiString password = WideToAnsi(plain->GetFirstTag(u"hosts")->GetBasicText(u"pass"));
  ASSERT_TRUE(S.Srv.SetUpload("encrypt", "true"));
  // Both replies that list hosts are checked, the one to a slot request and the bare server list,
  // which is fetched by GET and needs no key.
  for (TAlbumUrl entry : {TAlbumUrl::PixUploadRequest, TAlbumUrl::FtpServers}) {
    std::unique_ptr<TXMLTag> reply;
    if (entry == TAlbumUrl::FtpServers) {
      AnsiString text;
      ASSERT_TRUE(Client->GetString(AlbumUrl(entry), text));
      reply = ParseXMLString(text);
    } else {
      reply = RequestSlots("1", {"KEY-Q"});
    }
    ASSERT_TRUE(reply && reply->GetFirstTag(u"hosts"));
    EXPECT_TRUE(ReadXMLBool(reply->GetBasicText(u"encrypt"), false));
    AnsiString hex = WideToAnsi(reply->GetFirstTag(u"hosts")->GetBasicText(u"pass"));
    // Guards against a reply that says it is encrypted but still holds the plain password.
    EXPECT_NE(hex, password);
    // the key both sides derive: the first 8 of the MD5 of user id + validate
    AnsiString key = MD5HexOfString(SysLogin->UserId + SysLogin->Validate).substr(0, 8);
    // DES takes a key of 8 bytes, hence the first 8 hex characters of the digest.
    EXPECT_EQ(DESDecryptHex(hex, key), password);
  }
}

TEST_F(UploadSide, HttpUploadChecksAndRegistersAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartWith(fotpeers::StandinOptions()));
  TSlot s = OneSlot("KEY-H");
  ASSERT_GT(s.Id, 0);
  std::string thumb = MakePicture(Files, "t.jpg", 100, 75), normal = MakePicture(Files, "n.jpg", 400, 300);
  // Sends thumbnail, normal picture and description in one form. The server id and the slot's path
  // go into the URL, so a wrong server can be tried with files that are otherwise good.
  auto post = [&](const char* ZpsId, const std::string& Normal) {
    // The parts hold only pointers to these streams, so the streams must live until PostForm has
    // returned.
    TStringStream t(fotpeers::ReadFile(thumb)), n(fotpeers::ReadFile(Normal));
    TStringStream info(WideToUtf8(Description(s, 400, 300)->GetXML()));
    std::vector<TMultiPartFormData> parts{{"photo0", Name(s, "_s.jpg"), &t},
                                          {"photo1", Name(s, ".jpg"), &n},
                                          {"photoinfo", "", &info}};
    AnsiString reply;
    EXPECT_TRUE(Client->PostForm(AlbumUrl(TAlbumUrl::HttpUpload, {ZpsId, s.Path}), parts, reply, 2));
    return ParseXMLString(reply);
  };
  // Not the server id that the slot was given; the files themselves are good.
  auto wrong = post("99", normal);
  ASSERT_TRUE(wrong);
  EXPECT_TRUE(XMLTextIsFalse(wrong.get()));
  auto bad = post(s.ZpsId.c_str(), MakePicture(Files, "g.jpg", 0, 0, "garbage"));
  ASSERT_TRUE(bad);
  EXPECT_TRUE(XMLTextIsFalse(bad.get()));
  // The same slot again: neither refusal before may have used it up.
  auto good = post(s.ZpsId.c_str(), normal);
  ASSERT_TRUE(good);
  EXPECT_TRUE(XMLTextIsTrue(good.get())) << WideToUtf8(good->GetXML());
  // No fill was sent. The post alone has registered the picture.
  EXPECT_EQ(Item(s.Id)["sha_normal"], Sha256(normal));
}

TEST_F(UploadSide, AnFtpsServerOfItsOwnTakesTheUploads) {
  // A missing vsftpd fails the test unless the environment variable allows it; then the test is
  // skipped. Both macros leave the test here.
  if (fotpeers::FindProgram("vsftpd").empty()) {
    if (std::getenv("FOTARIN_ALLOW_MISSING_PEERS")) GTEST_SKIP() << "vsftpd is not installed";
    FAIL() << "vsftpd is not installed";
  }
  fotpeers::TestCA ca;
  auto cert = ca.Make("ftp", {"127.0.0.1"});
  fotpeers::Vsftpd server;
  server.Chroot = true;
  ASSERT_TRUE(server.Start(fotpeers::FtpTls::Explicit, &cert)) << server.Log();
  // The certificate comes from a test CA that no system store knows, so the CA file is set before
  // the first TLS connection.
  SetSSLExtraCAFile(ca.CAFile());
  fotpeers::StandinOptions o;
  // The fields are id, address, port, user, password, root folder and tls. The root lets the
  // service look at the uploaded files on disk.
  o.Ftp = {"7=127.0.0.1:" + std::to_string(server.Port()) + ":" + fotpeers::FtpTestUser::Name() + ":" +
           fotpeers::FtpTestUser::Password() + ":" + server.Root() + ":tls"};
  ASSERT_NO_FATAL_FAILURE(StartWith(o));
  auto reply = RequestSlots("1", {"KEY-T"});
  ASSERT_TRUE(reply && reply->GetFirstTag(u"pix") && reply->GetFirstTag(u"hosts"));
  // every host of the reply speaks TLS: the passwords come encrypted
  EXPECT_TRUE(ReadXMLBool(reply->GetBasicText(u"encrypt"), false));
  TSlot s = SlotOf(reply->GetFirstTag(u"pix"));
  // The id given in the option above, so the slot was put on this server and not on a built-in
  // one.
  EXPECT_EQ(s.ZpsId, "7");
  TXMLTag* host = reply->GetFirstTag(u"hosts");
  TFtpClient ftp;
  ftp.Control()->SetHost("127.0.0.1");
  ftp.Control()->SetPort(WideToAnsi(host->GetBasicText(u"port")));
  ftp.User = WideToAnsi(host->GetBasicText(u"user"));
  // The same key as in the password test: the first 8 characters of the MD5 of user id and
  // validate.
  ftp.Password = DESDecryptHex(WideToAnsi(host->GetBasicText(u"pass")),
                               MD5HexOfString(SysLogin->UserId + SysLogin->Validate).substr(0, 8));
  // Has to match the FtpTls::Explicit that the server was started with.
  ftp.SecurityMode = fsmExplicitSSL;
  std::string thumb = MakePicture(Files, "t.jpg", 120, 90), normal = MakePicture(Files, "n.jpg", 640, 480);
  ASSERT_TRUE(Send(ftp, s, {{Name(s, "_s.jpg"), thumb}, {Name(s, ".jpg"), normal}})) << server.Log();
  ftp.Logout();
  auto r = Fill(Description(s, 640, 480).get());
  ASSERT_TRUE(r);
  EXPECT_TRUE(XMLTextIsTrue(r.get())) << WideToUtf8(r->GetXML());
  EXPECT_EQ(Item(s.Id)["sha_normal"], Sha256(normal));
}

TEST_F(UploadSide, VideoSlotsAndDownloadLists) {
  fotpeers::StandinOptions o;
  o.BuiltinFtp = true;
  ASSERT_NO_FATAL_FAILURE(StartWith(o));
  // a video slot names its server with zvs_id
  TXMLTag doc(u"Fotarin");
  doc.AddBasicTag(u"video", u"VKEY");
  doc.AddBasicTag(u"album_id", u"3");
  doc.AddBasicTag(u"branch", u"0");
  AnsiString body = "xml=", text;
  EscapeAmpersands(doc.GetXML(), true, body);
  ASSERT_TRUE(Client->PostString(AlbumUrl(TAlbumUrl::VideoUploadRequest), body, text));
  auto reply = ParseXMLString(text);
  ASSERT_TRUE(reply && reply->GetFirstTag(u"video") && reply->GetFirstTag(u"hosts")) << text;
  TXMLTag* v = reply->GetFirstTag(u"video");
  EXPECT_EQ(v->GetAttribute(u"zvs_id"), u"1");
  EXPECT_EQ(v->GetAttribute(u"video_type"), u"flv");
  // Id, suffix and path have the same attribute names on a video tag, so the picture's reader and
  // Send serve here too.
  TSlot s = SlotOf(v);
  TXMLTag* host = reply->GetFirstTag(u"hosts");
  TFtpClient ftp;
  ftp.Control()->SetHost("127.0.0.1");
  ftp.Control()->SetPort(WideToAnsi(host->GetBasicText(u"port")));
  ftp.User = WideToAnsi(host->GetBasicText(u"user"));
  ftp.Password = WideToAnsi(host->GetBasicText(u"pass"));
  std::string flv = Files.File("v.flv");
  // 5 bytes of header and 2000 of filler make the 2005 that the fill gives as the size.
  fotpeers::WriteFile(flv, std::string("FLV\x01\x05", 5) + std::string(2000, 'x'));
  ASSERT_TRUE(Send(ftp, s, {{Name(s, ".flv"), flv}}));
  ftp.Logout();
  TXMLTag fill(u"fotarin");
  fill.AddBasicTag(u"album_id", u"3");
  fill.AddBasicTag(u"branch", u"0");
  TXMLTag* video = fill.AddTag(u"video");
  video->SetAttribute(u"id", IntToStr(s.Id));
  video->AddBasicTag(u"suffix", AnsiToWide(s.Suffix));
  video->AddBasicTag(u"title", u"短片");
  video->AddBasicTag(u"size", u"2005");
  video->AddBasicTag(u"video_type", u"flv");
  ASSERT_TRUE(Client->PostString(AlbumUrl(TAlbumUrl::VideoUploadFill), "xml=" + URLEncode(WideToUtf8(fill.GetXML())),
                                 text));
  auto filled = ParseXMLString(text);
  ASSERT_TRUE(filled);
  EXPECT_TRUE(XMLTextIsTrue(filled.get())) << text;
  // The video's digest is kept in the same column as that of a normal picture.
  EXPECT_EQ(Item(s.Id)["sha_normal"], Sha256(flv));

  // the download list of a protected album: refused without its password
  auto list = [&](const char16_t* Password) {
    AnsiString t;
    EXPECT_TRUE(Client->PostString(AlbumUrl(TAlbumUrl::PixDownload),
                                   THttpGet::XMLParamsBody({u"Fotarin", u"album_id", u"2", u"branch", u"0", u"auth_pass",
                                                            Password, u"pix", u"-1"}),
                                   t));
    return ParseXMLString(t);
  };
  auto refused = list(u"wrong");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(XMLTextIsFalse(refused.get()));
  EXPECT_EQ(refused->GetBasicText(u"ErrorCode"), u"password");
  auto granted = list(u"secret");
  ASSERT_TRUE(granted && granted->GetFirstTag(u"pix"));
  TXMLTag* pix = granted->GetFirstTag(u"pix");
  EXPECT_EQ(pix->GetAttribute(u"title"), u"锁着的照片");
  // the files lie at http_path under their service names
  AnsiString name = WideToAnsi(pix->GetAttribute(u"id") + u"_" + pix->GetAttribute(u"suffix") + u"." +
                               pix->GetAttribute(u"pix_normal_type"));
  TStringStream got;
  // http_path ends with its slash, so the name is simply appended.
  ASSERT_TRUE(Client->GetStream(WideToAnsi(pix->GetAttribute(u"http_path")) + name, &got));
  EXPECT_EQ(Client->StatusCode, 200);
  EXPECT_GT(got.DataString().size(), 100u);
}
