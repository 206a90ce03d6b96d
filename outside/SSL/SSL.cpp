// The outside TLS library over OpenSSL.  One export fills the program's table;
// handles are pointers in disguise.  Every client context checks the server's
// chain against the system's trust store (plus CA files the program adds) and
// the host name the program names for the connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>

#include "outside/SSL/SSLTable.h"

namespace {

struct Connection {
  SSL* Ssl = nullptr;
  std::string Host;
  std::string Error;
  // Sessions the server gave, oldest first, not yet taken by the program.
  std::deque<SSL_SESSION*> Sessions;
};

// A server that hands out tickets without end cannot make us hoard them.
constexpr size_t kMaxKeptSessions = 16;

Connection* Conn(SSLHandle H) { return reinterpret_cast<Connection*>(H); }

int GConnIndex = -1;
std::once_flag GInitOnce;

// OpenSSL calls this for every new session of a client connection: at the end
// of a TLS 1.2 handshake, and for each TLS 1.3 ticket read after it.
int NewSession(SSL* Ssl, SSL_SESSION* Session) {
  auto* c = static_cast<Connection*>(SSL_get_ex_data(Ssl, GConnIndex));
  if (!c || !SSL_SESSION_is_resumable(Session)) return 0;
  c->Sessions.push_back(Session);
  while (c->Sessions.size() > kMaxKeptSessions) {
    SSL_SESSION_free(c->Sessions.front());
    c->Sessions.pop_front();
  }
  return 1;  // the reference is ours now
}

int LibraryInit() {
  OPENSSL_init_ssl(0, nullptr);
  std::call_once(GInitOnce, [] { GConnIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
  // A peer that closes first must not end the program through SIGPIPE when
  // OpenSSL writes to the socket (close_notify, alerts).
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  return 1;
}

SSLHandle ClientMethod() { return reinterpret_cast<SSLHandle>(TLS_client_method()); }

SSLHandle ContextNew(SSLHandle Method) {
  if (!Method) return 0;
  SSL_CTX* ctx = SSL_CTX_new(reinterpret_cast<const SSL_METHOD*>(Method));
  if (!ctx) return 0;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_default_verify_paths(ctx);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A server that closes after its last byte without close_notify ends the data
  // (as plain TCP would), it is not an error of the read.
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_mode(ctx, SSL_MODE_AUTO_RETRY);
  // Sessions go to the program (TakeSession), never into a cache of the
  // context: which connection may resume which session is the program's call.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, NewSession);
  return reinterpret_cast<SSLHandle>(ctx);
}

void ContextFree(SSLHandle Ctx) {
  if (Ctx) SSL_CTX_free(reinterpret_cast<SSL_CTX*>(Ctx));
}

int LoadCAFile(SSLHandle Ctx, const char* FileName) {
  if (!Ctx || !FileName || !*FileName) return 0;
  return SSL_CTX_load_verify_locations(reinterpret_cast<SSL_CTX*>(Ctx), FileName, nullptr) == 1;
}

SSLHandle ConnectionNew(SSLHandle Ctx) {
  if (!Ctx) return 0;
  SSL* ssl = SSL_new(reinterpret_cast<SSL_CTX*>(Ctx));
  if (!ssl) return 0;
  auto* c = new Connection;
  c->Ssl = ssl;
  SSL_set_ex_data(ssl, GConnIndex, c);
  return reinterpret_cast<SSLHandle>(c);
}

void ConnectionFree(SSLHandle H) {
  Connection* c = Conn(H);
  if (!c) return;
  SSL_set_ex_data(c->Ssl, GConnIndex, nullptr);
  SSL_free(c->Ssl);
  for (SSL_SESSION* s : c->Sessions) SSL_SESSION_free(s);
  delete c;
}

SSLHandle TakeSession(SSLHandle H) {
  Connection* c = Conn(H);
  if (!c || c->Sessions.empty()) return 0;
  SSL_SESSION* s = c->Sessions.front();
  c->Sessions.pop_front();
  return reinterpret_cast<SSLHandle>(s);
}

int SetSession(SSLHandle H, SSLHandle Session) {
  Connection* c = Conn(H);
  if (!c || !Session) return 0;
  return SSL_set_session(c->Ssl, reinterpret_cast<SSL_SESSION*>(Session));
}

void SessionFree(SSLHandle Session) {
  if (Session) SSL_SESSION_free(reinterpret_cast<SSL_SESSION*>(Session));
}

int CopyText(const std::string& Text, char* Buffer, int Size) {
  if (!Buffer || Size <= 0) return 0;
  int n = static_cast<int>(std::min<size_t>(Text.size(), static_cast<size_t>(Size - 1)));
  std::memcpy(Buffer, Text.data(), static_cast<size_t>(n));
  Buffer[n] = 0;
  return n;
}

int ErrorText(SSLHandle H, char* Buffer, int Size) {
  Connection* c = Conn(H);
  return c ? CopyText(c->Error, Buffer, Size) : 0;
}

int VersionText(SSLHandle H, char* Buffer, int Size) {
  Connection* c = Conn(H);
  return c ? CopyText(SSL_get_version(c->Ssl), Buffer, Size) : 0;
}

int SessionReused(SSLHandle H) {
  Connection* c = Conn(H);
  return c && SSL_session_reused(c->Ssl) ? 1 : 0;
}

int SetHostName(SSLHandle H, const char* Host) {
  Connection* c = Conn(H);
  if (!c || !Host) return 0;
  c->Host = Host;
  return 1;
}

int SetSocket(SSLHandle H, int Socket) {
  Connection* c = Conn(H);
  return c ? SSL_set_fd(c->Ssl, Socket) : 0;
}

bool IsIpLiteral(const std::string& Host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, Host.c_str(), buf) == 1 || inet_pton(AF_INET6, Host.c_str(), buf) == 1;
}

int Connect(SSLHandle H) {
  Connection* c = Conn(H);
  if (!c) return -1;
  if (c->Host.empty()) {
    c->Error = "no host name to check the certificate against";
    return -1;
  }
  X509_VERIFY_PARAM* param = SSL_get0_param(c->Ssl);
  if (IsIpLiteral(c->Host)) {
    X509_VERIFY_PARAM_set1_ip_asc(param, c->Host.c_str());
  } else {
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    X509_VERIFY_PARAM_set1_host(param, c->Host.c_str(), 0);
    SSL_set_tlsext_host_name(c->Ssl, c->Host.c_str());
  }
  ERR_clear_error();
  int r = SSL_connect(c->Ssl);
  if (r <= 0) {
    long v = SSL_get_verify_result(c->Ssl);
    if (v != X509_V_OK) {
      c->Error = std::string("certificate check failed: ") + X509_verify_cert_error_string(v);
    } else {
      char buf[256];
      unsigned long e = ERR_get_error();
      if (e) {
        ERR_error_string_n(e, buf, sizeof buf);
        c->Error = buf;
      } else {
        c->Error = "TLS handshake failed";
      }
    }
    return r < 0 ? r : -1;
  }
  return r;
}


int Write(SSLHandle H, const void* Buffer, int Len) {
  Connection* c = Conn(H);
  if (!c) return -1;
  if (Len <= 0) return 0;
  int r = SSL_write(c->Ssl, Buffer, Len);
  return r > 0 ? r : -1;
}

int ReadOrPeek(SSLHandle H, void* Buffer, int Len, bool Peek) {
  Connection* c = Conn(H);
  if (!c) return -1;
  if (Len <= 0) return 0;
  int r = Peek ? SSL_peek(c->Ssl, Buffer, Len) : SSL_read(c->Ssl, Buffer, Len);
  if (r > 0) return r;
  int e = SSL_get_error(c->Ssl, r);
  if (e == SSL_ERROR_ZERO_RETURN) return 0;
  // The peer closed the socket without close_notify: the end of the data.
  if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;
  return -1;
}

int Read(SSLHandle H, void* Buffer, int Len) { return ReadOrPeek(H, Buffer, Len, false); }
int Peek(SSLHandle H, void* Buffer, int Len) { return ReadOrPeek(H, Buffer, Len, true); }

int Pending(SSLHandle H) {
  Connection* c = Conn(H);
  if (!c) return -1;
  int n = SSL_pending(c->Ssl);
  if (n > 0) return n;
  int fd = SSL_get_fd(c->Ssl);
  if (fd < 0) return -1;
  pollfd p{fd, POLLIN, 0};
  int r = poll(&p, 1, 0);
  if (r < 0) return -1;
  if (r == 0) return 0;
  if (p.revents & (POLLERR | POLLNVAL)) return -1;
  // Something is on the socket: it may be a whole record of data, part of one,
  // or only records without data (session tickets, key updates).  Let OpenSSL
  // take what is there without waiting.
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  char b;
  ERR_clear_error();
  int k = SSL_peek(c->Ssl, &b, 1);
  int e = k > 0 ? SSL_ERROR_NONE : SSL_get_error(c->Ssl, k);
  fcntl(fd, F_SETFL, flags);
  if (k > 0) {
    n = SSL_pending(c->Ssl);
    return n > 0 ? n : 1;
  }
  if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return 0;
  return -1;
}

int Shutdown(SSLHandle H) {
  Connection* c = Conn(H);
  if (!c) return 0;
  // One close_notify; the peer's answer is not awaited.
  int fd = SSL_get_fd(c->Ssl);
  if (fd >= 0) {
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    SSL_shutdown(c->Ssl);
    if (flags >= 0) fcntl(fd, F_SETFL, flags);
  }
  return 1;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void CreateSSLInterface(TSSLInterfaceTable* Table) {
  if (!Table) return;
  std::memset(Table, 0, sizeof *Table);
  Table->LibraryInit = LibraryInit;
  Table->SetHostName = SetHostName;
  Table->Pending = Pending;
  Table->ClientMethod = ClientMethod;
  Table->LoadCAFile = LoadCAFile;
  Table->ErrorText = ErrorText;
  Table->ContextNew = ContextNew;
  Table->ContextFree = ContextFree;
  Table->ConnectionNew = ConnectionNew;
  Table->ConnectionFree = ConnectionFree;
  Table->SetSocket = SetSocket;
  Table->Connect = Connect;
  Table->Write = Write;
  Table->Read = Read;
  Table->Shutdown = Shutdown;
  Table->Peek = Peek;
  Table->TakeSession = TakeSession;
  Table->SetSession = SetSession;
  Table->SessionFree = SessionFree;
  Table->SessionReused = SessionReused;
  Table->VersionText = VersionText;
}
