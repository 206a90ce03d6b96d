// FTP servers for tests: vsftpd (plain, explicit and implicit TLS) logging in
// a local test user, and the scripted pyftpdlib server of ftpserver.py.
#pragma once

#include <string>
#include <vector>

#include "tests/peers/Peers.h"

namespace fotpeers {

enum class FtpTls { None, Explicit, Implicit };

// The local system user vsftpd logs in; made with useradd and chpasswd when
// missing (the tests run as root).
struct FtpTestUser {
  static const char* Name() { return "fotftptest"; }
  static const char* Password() { return "fot-ftp-pass"; }
  static bool Ensure();
};

class Vsftpd : public Peer {
public:
  // Cert is needed for the TLS modes.  MaxTls ("TLSv1.2") caps the protocol
  // versions the server speaks; empty leaves OpenSSL's.
  bool Start(FtpTls Tls, const TestCA::Cert* Cert = nullptr, const std::string& MaxTls = "");
  // The folder the test user writes into.
  const std::string& Root() const { return FRoot; }
  // Set before Start: the user is kept inside Root, which is then "/", as on
  // the service's file servers.
  bool Chroot = false;
  // Every session from now on sends and receives at most BytesPerSecond
  // (local_max_rate; 0 lifts the limit): the config is rewritten and the
  // server started again on its port, so sessions logged in before keep
  // the old rate.
  bool SetMaxRate(long BytesPerSecond);

private:
  std::string FRoot;
};

struct PyFtpOptions {
  FtpTls Tls = FtpTls::None;
  const TestCA::Cert* Cert = nullptr;
  std::string User = "fot", Password = "secret";
  bool NoRest = false;
  bool FailAfterData = false;
  bool PasvNoParen = false;
  std::string PasvHost;  // a host PASV names instead of the real one
  bool MultilineGreeting = false;
  bool PasvGarbage = false;  // a PASV reply without an address
  int PasvPort = 0;          // a port PASV names instead of the real one
  int CutDataAfter = 0;      // an upload's data connection dropped after N bytes
  int CutCount = 0;          // only the first N uploads are cut (0: every one)
  bool NoSize = false;
  bool NoXcrc = false;
  bool RefuseMkd = false;
  int Throttle = 0;          // uploads read at most N bytes a second
  // "stor-fails", "every-stor-fails", "451" or "502": see ftpserver.py.
  std::string RestMode;
};

class PyFtpd : public Peer {
public:
  bool Start(const PyFtpOptions& Options);
  const std::string& Root() const { return FRoot; }

private:
  std::string FRoot;
};

// The Debian Python 3, which has the Debian modules (pyftpdlib, OpenSSL).
std::string SystemPython();

}  // namespace fotpeers
