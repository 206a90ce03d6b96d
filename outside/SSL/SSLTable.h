// The function table that SSL.so fills through its one export
// CreateSSLInterface.  All entries use the C calling convention; the slots are
// pointer-sized.  Slots 0 to 16 are the table's own, five of them not used;
// the functions from slot 17 on are ours: the host name to check and send
// (SNI), the pending-data query, an extra CA file, the handshake's error text
// and the sessions that let a later connection to the same server resume the
// TLS session of an earlier one (FTP data connections).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {
typedef intptr_t SSLHandle;

struct TSSLInterfaceTable {
  int (*LibraryInit)();                                      // slot 0
  void* NotUsed1;                                            // slot 1
  void* NotUsed2;                                            // slot 2
  SSLHandle (*ClientMethod)();                               // slot 3
  void* NotUsed4;                                            // slot 4
  void* NotUsed5;                                            // slot 5
  SSLHandle (*ContextNew)(SSLHandle Method);                 // slot 6
  void (*ContextFree)(SSLHandle Ctx);                        // slot 7
  SSLHandle (*ConnectionNew)(SSLHandle Ctx);                 // slot 8
  void (*ConnectionFree)(SSLHandle Conn);                    // slot 9
  int (*SetSocket)(SSLHandle Conn, int Socket);              // slot 10
  int (*Connect)(SSLHandle Conn);                            // slot 11
  int (*Write)(SSLHandle Conn, const void* Buffer, int Len); // slot 12
  int (*Read)(SSLHandle Conn, void* Buffer, int Len);        // slot 13
  int (*Shutdown)(SSLHandle Conn);                           // slot 14
  void* NotUsed15;                                           // slot 15
  int (*Peek)(SSLHandle Conn, void* Buffer, int Len);        // slot 16

  // Host name for the certificate check and for SNI; call before Connect.
  int (*SetHostName)(SSLHandle Conn, const char* Host);      // slot 17
  // Application bytes readable without blocking: SSL_pending, else the records
  // already on the socket are processed without waiting (session tickets
  // among them).  0 when none, negative when the connection is closed or
  // broken.
  int (*Pending)(SSLHandle Conn);                            // slot 18
  // Adds the certificates of a PEM file to the trusted ones; 1 on success.
  int (*LoadCAFile)(SSLHandle Ctx, const char* FileName);    // slot 19
  // Why the last handshake failed, as text (certificate check or TLS error).
  int (*ErrorText)(SSLHandle Conn, char* Buffer, int Size);  // slot 20
  // The oldest resumable session the server gave this connection (at the
  // handshake, or later as a TLS 1.3 ticket) that was not taken yet; the
  // caller owns it.  0 when there is none.
  SSLHandle (*TakeSession)(SSLHandle Conn);                  // slot 21
  // Offers a session for resumption; call before Connect.  1 on success.  The
  // connection keeps its own reference.
  int (*SetSession)(SSLHandle Conn, SSLHandle Session);      // slot 22
  void (*SessionFree)(SSLHandle Session);                    // slot 23
  // After Connect: 1 when the server resumed the offered session.
  int (*SessionReused)(SSLHandle Conn);                      // slot 24
  // After Connect: the protocol version spoken, "TLSv1.3" and the like.
  int (*VersionText)(SSLHandle Conn, char* Buffer, int Size);  // slot 25
};

typedef void (*TCreateSSLInterface)(TSSLInterfaceTable* Table);
}

static_assert(sizeof(void*) == 8, "the table layout is written for x86-64");
static_assert(sizeof(TSSLInterfaceTable) == 26 * 8);
static_assert(offsetof(TSSLInterfaceTable, ClientMethod) == 3 * 8);
static_assert(offsetof(TSSLInterfaceTable, ContextNew) == 6 * 8);
static_assert(offsetof(TSSLInterfaceTable, ConnectionNew) == 8 * 8);
static_assert(offsetof(TSSLInterfaceTable, SetSocket) == 10 * 8);
static_assert(offsetof(TSSLInterfaceTable, Connect) == 11 * 8);
static_assert(offsetof(TSSLInterfaceTable, Read) == 13 * 8);
static_assert(offsetof(TSSLInterfaceTable, Shutdown) == 14 * 8);
static_assert(offsetof(TSSLInterfaceTable, Peek) == 16 * 8);
static_assert(offsetof(TSSLInterfaceTable, SetHostName) == 17 * 8);
static_assert(offsetof(TSSLInterfaceTable, SessionReused) == 24 * 8);
static_assert(offsetof(TSSLInterfaceTable, VersionText) == 25 * 8);
