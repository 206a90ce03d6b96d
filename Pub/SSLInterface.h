// Binding of the outside TLS library SSL.so and the TLS connection of one
// socket.
#pragma once

#include "outside/SSL/SSLTable.h"
#include "platform/rtl/RtlTypes.h"

// The table SSL.so filled, or nullptr when the library could not be loaded.
// Loaded once, on first use, from the program's folder.
const TSSLInterfaceTable* SSLInterface();
// A PEM file of CA certificates trusted beside the system's store; empty for
// none.  Starts from the environment variable FOTARIN_CA_FILE.
void SetSSLExtraCAFile(const AnsiString& FileName);
AnsiString SSLExtraCAFile();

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

  // Handshake; the certificate must be valid for HostName.
  bool Connect(const AnsiString& HostName);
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
