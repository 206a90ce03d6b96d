// The stand-in of the service's web API (tests/service/standin.py) as a peer:
// started on a free port with a folder of its own, test control on, demo
// data when asked; calls to script faults and to read its request log and
// state.  It talks to the stand-in over a socket of its own, so nothing of
// the client's HTTP stack is involved in checking the client.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/peers/Peers.h"

namespace fotpeers {

struct StandinOptions {
  bool SeedDemo = true;
  bool BuiltinFtp = false;
  // id=host:port:user:password:folder[:tls]
  std::vector<std::string> Ftp;
  std::string Domain = "example.test";
  // The chat port the login reply names, and the config of the chat server
  // on which guests and test accounts are registered (prosodyctl).
  std::string JabberPort;
  std::string ProsodyctlConfig;
};

class ServiceStandin : public Peer {
public:
  // Fails (with the log in Log()) when the stand-in's Python modules are
  // missing or it does not come up.
  bool Start(const StandinOptions& Options = StandinOptions());
  // "127.0.0.1:port", the value of the [Server] host settings.
  std::string HostPort() const { return "127.0.0.1:" + std::to_string(Port()); }
  std::string Url(const std::string& Path) const { return "http://" + HostPort() + Path; }

  // The next Count requests of an entry ("album.album.category_album", or
  // "file" for item files) get a fault: false, empty, cut (Arg bytes), delay
  // (Arg ms), slow (Arg ms per 16 bytes), 404, 500, norange, lastmod (Arg an
  // HTTP date), body (Arg is the reply).
  bool Fault(const std::string& Entry, const std::string& Kind, int Count = 1, const std::string& Arg = "");
  // An account whose every login gets LoginError (0: none); with Chat also
  // registered on the chat server.
  bool AddUser(const std::string& Id, const std::string& Password, int LoginError = 0, bool Chat = false);
  // Forgets the request log and the faults not yet used.
  bool Clear();
  // upload_large, upload_original, upload_length, encrypt (true, false, auto).
  bool SetUpload(const std::string& Key, const std::string& Value);
  // The offer check_update makes, as a form: newest, lastver, mustupdate,
  // whatsnew, net_type, and line=name|url for each download line (a url
  // starting with "/" is the stand-in's own).
  bool SetUpdate(const std::vector<std::pair<std::string, std::string>>& Fields);
  // The service upgrade, as a form: user=id&balance=decimal sets a balance;
  // offer=sid|name|price|unit|days lines (or nooffers) replace the offers.
  bool SetUpgrade(const std::vector<std::pair<std::string, std::string>>& Fields);
  // A file the stand-in serves at /update/<Name>.
  bool PutUpdateFile(const std::string& Name, const std::string& Bytes);
  // The request log and the database state, as XML documents.
  std::string Requests();
  std::string State();

  // A web login of its own; the session cookie ("FTSESSION=..."), empty when
  // the stand-in refused.
  std::string Login(const std::string& User, const std::string& Password);

  // One HTTP/1.0 exchange with the stand-in; the status and the body.
  // Cookie, when given, goes along; the reply's Set-Cookie value comes back
  // in SetCookie when asked.
  int Exchange(const std::string& Method, const std::string& Path, const std::string& Body, std::string& Reply,
               const std::string& Cookie = "", std::string* SetCookie = nullptr);
};

}  // namespace fotpeers
