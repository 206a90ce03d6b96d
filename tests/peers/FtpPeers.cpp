/*
 * Each Start writes or assembles a server's settings in the peer's own temporary folder, picks a
 * port with FreePort and passes the command line to Launch, which returns once the port answers.
 * vsftpd is configured through a rendered template and logs in a real system user, so that user is
 * made first and given the upload folder. The Python server takes its settings as command line
 * switches. SetMaxRate edits the configuration that Start has written, so it needs a successful
 * Start before it. A failed step ends in false, not in an exception.
 */
#include "tests/peers/FtpPeers.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace fotpeers {

std::string SystemPython() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }

// Can be called again and again: an existing user is kept and only its password is set anew. After
// a failed useradd the user is looked up a second time, because another test process may have made
// it in between.
bool FtpTestUser::Ensure() {
  if (!getpwnam(Name())) {
    if (Run({"useradd", "-M", "-d", "/", "-s", "/bin/sh", Name()}) != 0 && !getpwnam(Name())) return false;
  }
  // vsftpd changes to the home folder before local_root: it must exist
  if (passwd* pw = getpwnam(Name()); pw && access(pw->pw_dir, X_OK) != 0) Run({"usermod", "-d", "/", Name()});
  // chpasswd reads "name:password" from its input; a file keeps the password
  // off the command line.
  TempDir t;
  std::string in = t.File("pw");
  WriteFile(in, std::string(Name()) + ":" + Password() + "\n");
  // The file name reaches the shell as its $0, so a temporary path with spaces or quotes needs no
  // escaping.
  return Run({"sh", "-c", "chpasswd < \"$0\"", in}) == 0;
}

bool Vsftpd::Start(FtpTls Tls, const TestCA::Cert* Cert, const std::string& MaxTls) {
  if (!FtpTestUser::Ensure()) return false;
  // Cert is dereferenced below for both TLS modes, so a missing one ends the start here.
  if (Tls != FtpTls::None && !Cert) return false;
  FPort = FreePort();
  FRoot = FDir.File("root");
  fs::create_directories(FRoot);
  fs::create_directories(FDir.File("empty"));
  // the test user must reach its folder through ours
  chmod(Dir().c_str(), 0711);
  chmod(FDir.File("empty").c_str(), 0755);
  passwd* pw = getpwnam(FtpTestUser::Name());
  // The session writes with the test user's rights, so the folder made by this process must be
  // handed over to it.
  if (!pw || chown(FRoot.c_str(), pw->pw_uid, pw->pw_gid) != 0) return false;
  std::string tls = "ssl_enable=NO\n";
  if (Tls != FtpTls::None) {
    tls = "ssl_enable=YES\nrsa_cert_file=" + Cert->CertFile + "\nrsa_private_key_file=" + Cert->KeyFile +
          "\nallow_anon_ssl=NO\nforce_local_logins_ssl=NO\nforce_local_data_ssl=NO\n"
          "require_ssl_reuse=YES\nssl_tlsv1=YES\nssl_sslv2=NO\nssl_sslv3=NO\nssl_ciphers=HIGH\n";
    if (Tls == FtpTls::Implicit) tls += "implicit_ssl=YES\n";
  }
  // read after the template's chroot_local_user=NO, so it wins
  if (Chroot) tls += "chroot_local_user=YES\nallow_writeable_chroot=YES\n";
  // The passive range follows from the control port: 23456 gives 13456 to 13506.
  int pasv = 10000 + (FPort % 10000);
  std::string conf = Render(ReadFile(PeersDir() + "/templates/vsftpd.conf.in"),
                            {{"DIR", Dir()},
                             {"PORT", std::to_string(FPort)},
                             {"ROOT", FRoot},
                             {"PASV_MIN", std::to_string(pasv)},
                             {"PASV_MAX", std::to_string(pasv + 50)},
                             {"TLS", tls}});
  WriteFile(FDir.File("vsftpd.conf"), conf);
  // vsftpd refuses a config file that others can write
  chmod(FDir.File("vsftpd.conf").c_str(), 0600);
  std::vector<std::string> argv{FindProgram("vsftpd"), FDir.File("vsftpd.conf")};
  if (!MaxTls.empty()) {
    // OpenSSL's own configuration is the one place vsftpd takes a version cap from.
    WriteFile(FDir.File("openssl.cnf"), "openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\n"
                                        "system_default = tls\n[tls]\nMaxProtocol = " + MaxTls + "\n");
    // env replaces itself with vsftpd, so the process id that the peer holds is still the
    // server's.
    argv.insert(argv.begin(), {"env", "OPENSSL_CONF=" + FDir.File("openssl.cnf")});
  }
  return Launch(argv, FPort);
}

// Copies the configuration line by line without its old rate lines, then appends one new line.
// Repeated calls therefore leave a single setting: after 1000 and then 0 the file ends in
// local_max_rate=0.
bool Vsftpd::SetMaxRate(long BytesPerSecond) {
  std::string conf = ReadFile(FDir.File("vsftpd.conf")), kept;
  for (size_t at = 0; at < conf.size();) {
    size_t end = conf.find('\n', at);
    // end is one past the newline, or the end of the text for a last line without one, so each
    // round moves forward.
    end = end == std::string::npos ? conf.size() : end + 1;
    // 15 is the length of "local_max_rate=".
    if (conf.compare(at, 15, "local_max_rate=") != 0) kept += conf.substr(at, end - at);
    at = end;
  }
  // Without this, the new setting would be glued to an unfinished last line.
  if (!kept.empty() && kept.back() != '\n') kept += '\n';
  WriteFile(FDir.File("vsftpd.conf"), kept + "local_max_rate=" + std::to_string(BytesPerSecond) + "\n");
  chmod(FDir.File("vsftpd.conf").c_str(), 0600);
  Kill();
  return Restart();
}

// Switches are added just for options that differ from false, zero or empty, so the script's own
// defaults hold for the rest. A CutDataAfter of 0, for example, passes nothing, and 100 passes
// "--cut-data-after 100".
bool PyFtpd::Start(const PyFtpOptions& O) {
  FPort = FreePort();
  FRoot = FDir.File("root");
  fs::create_directories(FRoot);
  std::vector<std::string> argv{SystemPython(), "-u", PeersDir() + "/ftpserver.py", "--port", std::to_string(FPort),
                                "--dir", Dir(), "--root", FRoot, "--user", O.User, "--password", O.Password};
  if (O.Tls != FtpTls::None) {
    if (!O.Cert) return false;
    argv.insert(argv.end(), {"--tls", O.Tls == FtpTls::Explicit ? "explicit" : "implicit", "--cert",
                             O.Cert->CertFile, "--key", O.Cert->KeyFile});
  }
  if (O.NoRest) argv.push_back("--no-rest");
  if (O.FailAfterData) argv.push_back("--fail-after-data");
  if (O.PasvNoParen) argv.push_back("--pasv-noparen");
  if (!O.PasvHost.empty()) argv.insert(argv.end(), {"--pasv-host", O.PasvHost});
  if (O.MultilineGreeting) argv.push_back("--multiline-greeting");
  if (O.PasvGarbage) argv.push_back("--pasv-garbage");
  if (O.PasvPort) argv.insert(argv.end(), {"--pasv-port", std::to_string(O.PasvPort)});
  if (O.CutDataAfter) argv.insert(argv.end(), {"--cut-data-after", std::to_string(O.CutDataAfter)});
  if (O.CutCount) argv.insert(argv.end(), {"--cut-count", std::to_string(O.CutCount)});
  if (O.NoSize) argv.push_back("--no-size");
  if (O.NoXcrc) argv.push_back("--no-xcrc");
  if (O.RefuseMkd) argv.push_back("--refuse-mkd");
  if (O.Throttle) argv.insert(argv.end(), {"--throttle", std::to_string(O.Throttle)});
  if (!O.RestMode.empty()) argv.insert(argv.end(), {"--rest-mode", O.RestMode});
  return Launch(argv, FPort);
}

}  // namespace fotpeers
