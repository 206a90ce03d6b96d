// Binding of the outside TLS library SSL.so and the TLS connection of one
// socket.
#pragma once

#include <vector>

#include "outside/SSL/SSLTable.h"
#include "platform/rtl/RtlTypes.h"

// The table SSL.so filled, or nullptr when the library could not be loaded.
// Loaded once, on first use, from the program's folder.
const TSSLInterfaceTable* SSLInterface();
// A PEM file of CA certificates trusted beside the system's store; empty for
// none.  Starts from the environment variable FOTARIN_CA_FILE.
void SetSSLExtraCAFile(const AnsiString& FileName);
AnsiString SSLExtraCAFile();

class TSSLClient;

// The TLS sessions one server gave a client, kept so that later connections to
// that same server resume them: an FTP server checks that every data
// connection resumes the control connection's session.  A TLS 1.3 ticket is
// meant for one use, so each connection takes the newest one; the last one
// left is offered again rather than none.
class TSSLSessionCache {
public:
  TSSLSessionCache() = default;
  ~TSSLSessionCache() { Clear(); }
  TSSLSessionCache(const TSSLSessionCache&) = delete;
  TSSLSessionCache& operator=(const TSSLSessionCache&) = delete;

  // Moves the sessions the connection has received so far into the cache.
  void TakeFrom(TSSLClient& Client);
  void Clear();

private:
  friend class TSSLClient;
  // Offers the newest session to a connection before its handshake; false
  // when the cache is empty.
  bool OfferTo(SSLHandle Connection);
  std::vector<SSLHandle> FSessions;  // oldest first
};

class TSSLClient {
public:
  explicit TSSLClient(int ASocket);
  ~TSSLClient();
  TSSLClient(const TSSLClient&) = delete;
  TSSLClient& operator=(const TSSLClient&) = delete;

  int Socket;
  SSLHandle Handle = 0;
  SSLHandle Context = 0;
  SSLHandle Method = 0;
  int32_t LastResult = 0;

  // Handshake; the certificate must be valid for HostName.  With ResumeFrom
  // the newest session of the cache is offered to the server.
  bool Connect(const AnsiString& HostName, TSSLSessionCache* ResumeFrom = nullptr);
  // After Connect: whether the server resumed the offered session.
  bool Reused() const;
  // After Connect: "TLSv1.2", "TLSv1.3".
  AnsiString Version() const;
  // The next session the server gave this connection (the caller owns it),
  // 0 when none is left.
  SSLHandle TakeSession();
  void Shutdown();
  int32_t Peek(void* Buffer, int32_t Size);
  int32_t Read(void* Buffer, int32_t Size);
  int32_t Write(const void* Buffer, int32_t Size);
  // Bytes readable without blocking; negative when closed.
  int32_t Pending();
  // Why the handshake failed.
  AnsiString ErrorText() const;

private:
  AnsiString FError;
};
