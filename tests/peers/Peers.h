// Real servers for tests: started on 127.0.0.1 with free ports, stopped with
// the object that started them.  Configs come from templates/ with @NAME@
// placeholders; certificates are made at test time by openssl.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fotpeers {

// The folder of templates and scripts.
std::string PeersDir();

// A private folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& Name) const { return FPath + "/" + Name; }

private:
  std::string FPath;
};

// A port on 127.0.0.1 that nobody listened on a moment ago, and that no other
// test picks while this process runs.
int FreePort();
// True once something accepts connections on 127.0.0.1:Port.
bool WaitForPort(int Port, int TimeoutMs = 5000);

std::string ReadFile(const std::string& Name);
void WriteFile(const std::string& Name, const std::string& Text);
// Template text with every @KEY@ replaced.
std::string Render(const std::string& TemplateText, const std::map<std::string, std::string>& Vars);
// A program's full path from PATH (also /usr/sbin), empty when missing.
std::string FindProgram(const std::string& Name);

// Missing peers (tests/peers/Require.h has the test side).  Whether the
// environment allows tests to be skipped for a peer that is not installed:
// FOTARIN_ALLOW_MISSING_PEERS=1.
bool MissingPeersAllowed();
// "prosody is not installed" (every missing one named), or empty when all are
// there.
std::string MissingPrograms(std::initializer_list<std::string> Names);
// Appends "Test: Why" to the file FOTARIN_SKIPPED_PEERS_FILE names, if any.
void NoteSkipped(const std::string& Test, const std::string& Why);

// Runs a program to its end (argument vector, no shell); its exit status, or
// -1 when it could not start.  Output goes to LogFile when given.
int Run(const std::vector<std::string>& Argv, const std::string& LogFile = "");

// A started program in its own process group; killed with the object and when
// the test process dies.
class Process {
public:
  Process() = default;
  ~Process() { Stop(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool Start(const std::vector<std::string>& Argv, const std::string& LogFile);
  void Stop();
  // SIGKILL to the whole process group at once, as a crash would end it.
  void Kill();
  bool Running();
  int Pid() const { return FPid; }

private:
  int FPid = -1;
};

// A test CA and the certificates it signs, in a folder of its own.
class TestCA {
public:
  TestCA();
  const std::string& CAFile() const { return FCA; }
  struct Cert {
    std::string CertFile, KeyFile;
  };
  // A server certificate for the names (DNS names or IP addresses); Days < 0
  // makes one that has already expired.
  Cert Make(const std::string& Id, const std::vector<std::string>& Names, int Days = 2);
  const std::string& Dir() const { return FDir.Path(); }

private:
  TempDir FDir;
  std::string FCA, FKey;
};

// Base of the servers below: a process, its folder and its port.
class Peer {
public:
  virtual ~Peer() = default;
  int Port() const { return FPort; }
  const std::string& Dir() const { return FDir.Path(); }
  std::string Log() const { return ReadFile(FLog); }
  bool Running() { return FProc.Running(); }
  // The server's process group killed at once; Restart starts it again with
  // the same settings on the same port.
  void Kill() { FProc.Kill(); }
  bool Restart() { return !FArgv.empty() && Launch(FArgv, FPort); }

protected:
  bool Launch(const std::vector<std::string>& Argv, int WaitPort);
  TempDir FDir;
  Process FProc;
  int FPort = 0;
  std::string FLog;
  std::vector<std::string> FArgv;
};

struct NginxOptions {
  std::string Root;           // documents; a folder of its own when empty
  int KeepAliveTimeout = 5;   // seconds; sent as "Keep-Alive: timeout=N"
  const TestCA::Cert* Tls = nullptr;  // a second server with TLS when given
};

class Nginx : public Peer {
public:
  bool Start(const NginxOptions& Options);
  int TlsPort() const { return FTlsPort; }
  const std::string& Root() const { return FRoot; }

private:
  int FTlsPort = 0;
  std::string FRoot;
};

// HTTP CONNECT proxy; Basic authentication when User is not empty.
class Tinyproxy : public Peer {
public:
  bool Start(const std::string& User = "", const std::string& Password = "");
};

// SOCKS5 with TCP connects and UDP relaying; without authentication, or with
// Method "username" (the system's users and passwords).
class Dante : public Peer {
public:
  bool Start(const std::string& Method = "none");
};

// SOCKS5 with the RFC 1929 login.
class Microsocks : public Peer {
public:
  bool Start(const std::string& User, const std::string& Password);
};

// A Python 3 script of PeersDir() (or a full path), given "--port N" and Args.
class PythonPeer : public Peer {
public:
  bool Start(const std::string& Script, const std::vector<std::string>& Args = {});
};

// openssl s_server answering with its status page.
class SslServer : public Peer {
public:
  bool Start(const TestCA::Cert& Cert);
};

}  // namespace fotpeers
