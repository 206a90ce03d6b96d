// The function table that SSL.so fills through its one export
// CreateSSLInterface.  All entries use the C calling convention; the slots are
// pointer-sized, so the table is 17 * 8 bytes on x86-64.  Slots the original
// 32-bit table left unused carry what the Linux library needs beyond it: the
// host name to check and send (SNI), the pending-data query, and an extra CA
// file.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
typedef intptr_t SSLHandle;

struct TSSLInterfaceTable {
  int (*LibraryInit)();                                      // slot 0, offset 0
  // Host name for the certificate check and for SNI; call before Connect.
  int (*SetHostName)(SSLHandle Conn, const char* Host);      // slot 1, offset 8
  // Application bytes readable without blocking: SSL_pending, else the records
  // already on the socket are processed without waiting.  0 when none, negative
  // when the connection is closed or broken.
  int (*Pending)(SSLHandle Conn);                            // slot 2, offset 16
  SSLHandle (*ClientMethod)();                               // slot 3, offset 24
  // Adds the certificates of a PEM file to the trusted ones; 1 on success.
  int (*LoadCAFile)(SSLHandle Ctx, const char* FileName);    // slot 4, offset 32
  // Why the last handshake failed, as text (certificate check or TLS error).
  int (*ErrorText)(SSLHandle Conn, char* Buffer, int Size);  // slot 5, offset 40
  SSLHandle (*ContextNew)(SSLHandle Method);                 // slot 6, offset 48
  void (*ContextFree)(SSLHandle Ctx);                        // slot 7, offset 56
  SSLHandle (*ConnectionNew)(SSLHandle Ctx);                 // slot 8, offset 64
  void (*ConnectionFree)(SSLHandle Conn);                    // slot 9, offset 72
  int (*SetSocket)(SSLHandle Conn, int Socket);              // slot 10, offset 80
  int (*Connect)(SSLHandle Conn);                            // slot 11, offset 88
  int (*Write)(SSLHandle Conn, const void* Buffer, int Len); // slot 12, offset 96
  int (*Read)(SSLHandle Conn, void* Buffer, int Len);        // slot 13, offset 104
  int (*Shutdown)(SSLHandle Conn);                           // slot 14, offset 112
  void* NotUsed15;                                           // slot 15, offset 120
  int (*Peek)(SSLHandle Conn, void* Buffer, int Len);        // slot 16, offset 128
};

typedef void (*TCreateSSLInterface)(TSSLInterfaceTable* Table);
}

static_assert(sizeof(void*) == 8, "the table layout is written for x86-64");
static_assert(sizeof(TSSLInterfaceTable) == 17 * 8);
static_assert(offsetof(TSSLInterfaceTable, ClientMethod) == 24);
static_assert(offsetof(TSSLInterfaceTable, ContextNew) == 48);
static_assert(offsetof(TSSLInterfaceTable, ConnectionNew) == 64);
static_assert(offsetof(TSSLInterfaceTable, SetSocket) == 80);
static_assert(offsetof(TSSLInterfaceTable, Connect) == 88);
static_assert(offsetof(TSSLInterfaceTable, Read) == 104);
static_assert(offsetof(TSSLInterfaceTable, Shutdown) == 112);
static_assert(offsetof(TSSLInterfaceTable, Peek) == 128);
