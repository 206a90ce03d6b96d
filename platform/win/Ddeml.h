// The DDE management library over the IPC bus (platform/win/Bus.h).
//
// An instance belongs to the thread that initialised it: its callback runs
// there, from the message loop (also while that thread waits in a
// synchronous DdeClientTransaction or DdeConnect, which keep serving
// messages).  Servers and clients may be in one process or in two processes
// of the same user; a process of another user is never reached.
//
// String handles stand for texts compared without regard to case: one text
// has one handle in the process, whichever instance made it (as atoms).
// Handles are pointer-sized (8 bytes), so an HSZPAIR is 16 bytes.  On the
// bus names travel as text, so a handle means nothing outside its process.
//
// Transactions: XTYP_CONNECT and XTYP_WILDCONNECT (when the service or the
// topic is not given), XTYP_CONNECT_CONFIRM, XTYP_REQUEST, XTYP_POKE,
// XTYP_EXECUTE, XTYP_ADVSTART, XTYP_ADVSTOP, XTYP_ADVREQ with XTYP_ADVDATA
// (DdePostAdvise), XTYP_DISCONNECT.  Client transactions are synchronous
// only.  The callback filter flags, registration notices and monitors are
// not kept.
#pragma once

#include <cstdint>

#include "platform/rtl/RtlTypes.h"

using ULONG_PTR = uintptr_t;

struct HSZ__;
using HSZ = HSZ__*;
struct HCONV__;
using HCONV = HCONV__*;
struct HDDEDATA__;
using HDDEDATA = HDDEDATA__*;
struct HCONVLIST__;
using HCONVLIST = HCONVLIST__*;

struct HSZPAIR {
  HSZ hszSvc = nullptr;
  HSZ hszTopic = nullptr;
};
static_assert(sizeof(HSZPAIR) == 16, "two pointer-sized string handles");

struct CONVCONTEXT {
  UINT cb = sizeof(CONVCONTEXT);
  UINT wFlags = 0;
  UINT wCountryID = 0;
  int iCodePage = 0;
  DWORD dwLangID = 0;
  DWORD dwSecurity = 0;
  uint8_t qos[12] = {};
};

struct CONVINFO {
  DWORD cb = sizeof(CONVINFO);
  DWORD_PTR hUser = 0;
  HCONV hConvPartner = nullptr;
  HSZ hszSvcPartner = nullptr;
  HSZ hszServiceReq = nullptr;
  HSZ hszTopic = nullptr;
  HSZ hszItem = nullptr;
  UINT wFmt = 0;
  UINT wType = 0;
  UINT wStatus = 0;
  UINT wConvst = 0;
  UINT wLastError = 0;
  HCONVLIST hConvList = nullptr;
  CONVCONTEXT ConvCtxt;
  void* hwnd = nullptr;
  void* hwndPartner = nullptr;
};

using PFNCALLBACK = HDDEDATA (*)(UINT uType, UINT uFmt, HCONV hconv, HSZ hsz1, HSZ hsz2, HDDEDATA hdata,
                                 ULONG_PTR dwData1, ULONG_PTR dwData2);

// ---- transaction types --------------------------------------------------------
inline constexpr UINT XTYPF_NOBLOCK = 0x0002, XTYPF_NODATA = 0x0004, XTYPF_ACKREQ = 0x0008;
inline constexpr UINT XCLASS_MASK = 0xFC00, XCLASS_BOOL = 0x1000, XCLASS_DATA = 0x2000, XCLASS_FLAGS = 0x4000,
                      XCLASS_NOTIFICATION = 0x8000;
inline constexpr UINT XTYP_ERROR = 0x0000 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
inline constexpr UINT XTYP_ADVDATA = 0x0010 | XCLASS_FLAGS;
inline constexpr UINT XTYP_ADVREQ = 0x0020 | XCLASS_DATA | XTYPF_NOBLOCK;
inline constexpr UINT XTYP_ADVSTART = 0x0030 | XCLASS_BOOL;
inline constexpr UINT XTYP_ADVSTOP = 0x0040 | XCLASS_NOTIFICATION;
inline constexpr UINT XTYP_EXECUTE = 0x0050 | XCLASS_FLAGS;
inline constexpr UINT XTYP_CONNECT = 0x0060 | XCLASS_BOOL | XTYPF_NOBLOCK;
inline constexpr UINT XTYP_CONNECT_CONFIRM = 0x0070 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
inline constexpr UINT XTYP_XACT_COMPLETE = 0x0080 | XCLASS_NOTIFICATION;
inline constexpr UINT XTYP_POKE = 0x0090 | XCLASS_FLAGS;
inline constexpr UINT XTYP_REGISTER = 0x00A0 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
inline constexpr UINT XTYP_REQUEST = 0x00B0 | XCLASS_DATA;
inline constexpr UINT XTYP_DISCONNECT = 0x00C0 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
inline constexpr UINT XTYP_UNREGISTER = 0x00D0 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
inline constexpr UINT XTYP_WILDCONNECT = 0x00E0 | XCLASS_DATA | XTYPF_NOBLOCK;
inline constexpr UINT XTYP_MASK = 0x00F0;

// ---- acknowledgements, flags, errors ------------------------------------------
inline constexpr UINT DDE_FACK = 0x8000, DDE_FBUSY = 0x4000, DDE_FDEFERUPD = 0x4000, DDE_FACKREQ = 0x8000,
                      DDE_FRELEASE = 0x2000, DDE_FREQUESTED = 0x1000, DDE_FAPPSTATUS = 0x00FF,
                      DDE_FNOTPROCESSED = 0x0000;
inline HDDEDATA const CBR_BLOCK = reinterpret_cast<HDDEDATA>(static_cast<intptr_t>(-1));

inline constexpr DWORD APPCLASS_STANDARD = 0x00000000, APPCLASS_MONITOR = 0x00000001, APPCMD_CLIENTONLY = 0x00000010,
                       APPCMD_FILTERINITS = 0x00000020, CBF_FAIL_SELFCONNECTIONS = 0x00001000,
                       CBF_FAIL_CONNECTIONS = 0x00002000, CBF_FAIL_ADVISES = 0x00004000,
                       CBF_FAIL_EXECUTES = 0x00008000, CBF_FAIL_POKES = 0x00010000,
                       CBF_FAIL_REQUESTS = 0x00020000, CBF_FAIL_ALLSVRXACTIONS = 0x0003F000,
                       CBF_SKIP_CONNECT_CONFIRMS = 0x00040000, CBF_SKIP_REGISTRATIONS = 0x00080000,
                       CBF_SKIP_UNREGISTRATIONS = 0x00100000, CBF_SKIP_DISCONNECTS = 0x00200000,
                       CBF_SKIP_ALLNOTIFICATIONS = 0x003C0000;
inline constexpr UINT DNS_REGISTER = 0x0001, DNS_UNREGISTER = 0x0002, DNS_FILTERON = 0x0004, DNS_FILTEROFF = 0x0008;
inline constexpr UINT HDATA_APPOWNED = 0x0001;
inline constexpr int CP_WINANSI = 1004, CP_WINUNICODE = 1200;
inline constexpr DWORD TIMEOUT_ASYNC = 0xFFFFFFFF;
inline constexpr DWORD QID_SYNC = 0xFFFFFFFF;
inline constexpr UINT ST_CONNECTED = 0x0001, ST_ADVISE = 0x0002, ST_ISLOCAL = 0x0004, ST_BLOCKED = 0x0008,
                      ST_CLIENT = 0x0010, ST_TERMINATED = 0x0020, ST_INLIST = 0x0040, ST_BLOCKNEXT = 0x0080,
                      ST_ISSELF = 0x0100;

inline constexpr UINT DMLERR_NO_ERROR = 0, DMLERR_FIRST = 0x4000, DMLERR_ADVACKTIMEOUT = 0x4000,
                      DMLERR_BUSY = 0x4001, DMLERR_DATAACKTIMEOUT = 0x4002, DMLERR_DLL_NOT_INITIALIZED = 0x4003,
                      DMLERR_DLL_USAGE = 0x4004, DMLERR_EXECACKTIMEOUT = 0x4005,
                      DMLERR_INVALIDPARAMETER = 0x4006, DMLERR_LOW_MEMORY = 0x4007, DMLERR_MEMORY_ERROR = 0x4008,
                      DMLERR_NOTPROCESSED = 0x4009, DMLERR_NO_CONV_ESTABLISHED = 0x400A,
                      DMLERR_POKEACKTIMEOUT = 0x400B, DMLERR_POSTMSG_FAILED = 0x400C, DMLERR_REENTRANCY = 0x400D,
                      DMLERR_SERVER_DIED = 0x400E, DMLERR_SYS_ERROR = 0x400F, DMLERR_UNADVACKTIMEOUT = 0x4010,
                      DMLERR_UNFOUND_QUEUE_ID = 0x4011, DMLERR_LAST = 0x4011;

// ---- instances ------------------------------------------------------------------
// *Inst must be 0; it becomes the instance.  DMLERR_SYS_ERROR when the bus
// cannot start.
UINT DdeInitializeW(DWORD* Inst, PFNCALLBACK Callback, DWORD Cmd, DWORD Reserved);
inline UINT DdeInitializeA(DWORD* Inst, PFNCALLBACK Callback, DWORD Cmd, DWORD Reserved) {
  return DdeInitializeW(Inst, Callback, Cmd, Reserved);
}
// Ends every conversation of the instance (the partners get
// XTYP_DISCONNECT), drops its names and frees its data handles.
BOOL DdeUninitialize(DWORD Inst);
// The last error of the instance; reading it clears it.
UINT DdeGetLastError(DWORD Inst);

// ---- string handles ----------------------------------------------------------------
// CodePage CP_WINANSI: 8-bit text of the system code page (GBK) for the A
// form; the W form takes UTF-16 with either code page.  nullptr for an empty
// or null text, or a text over 255 characters (DMLERR_INVALIDPARAMETER).
HSZ DdeCreateStringHandleW(DWORD Inst, const WideChar* Text, int CodePage);
HSZ DdeCreateStringHandleA(DWORD Inst, const char* Text, int CodePage);
BOOL DdeFreeStringHandle(DWORD Inst, HSZ Hsz);
BOOL DdeKeepStringHandle(DWORD Inst, HSZ Hsz);
// The text's length without the zero; with a buffer at most Max - 1
// characters and a zero are copied.  0 for an unknown handle.
DWORD DdeQueryStringW(DWORD Inst, HSZ Hsz, WideChar* Buffer, DWORD Max, int CodePage);
DWORD DdeQueryStringA(DWORD Inst, HSZ Hsz, char* Buffer, DWORD Max, int CodePage);
// 0 when both stand for the same text (without regard to case), -1 or 1
// otherwise (a null handle comes first).
int DdeCmpStringHandles(HSZ Hsz1, HSZ Hsz2);

// ---- data handles ----------------------------------------------------------------
// Cb bytes copied from Src + Off (none when Src is null).  Without
// HDATA_APPOWNED the handle is freed once it was handed to the library
// (returned from the callback or given to DdeClientTransaction).
HDDEDATA DdeCreateDataHandle(DWORD Inst, const void* Src, DWORD Cb, DWORD Off, HSZ Item, UINT Fmt, UINT Cmd);
// Buffer null: the size.  Otherwise at most Max bytes from Off; the number
// copied.
DWORD DdeGetData(HDDEDATA Data, void* Buffer, DWORD Max, DWORD Off);
uint8_t* DdeAccessData(HDDEDATA Data, DWORD* Size);
BOOL DdeUnaccessData(HDDEDATA Data);
BOOL DdeFreeDataHandle(HDDEDATA Data);

// ---- servers and conversations ------------------------------------------------------
// DNS_REGISTER or DNS_UNREGISTER (Hsz1 null: every name) a service name;
// DNS_FILTEROFF lets connections for names not registered reach the
// callback, DNS_FILTERON (the start) keeps them out.  Non-zero on success.
HDDEDATA DdeNameService(DWORD Inst, HSZ Hsz1, HSZ Hsz2, UINT Cmd);
// A conversation with the first server (this process first, then the other
// processes on the bus) that accepts Service and Topic; either may be null
// for any.  nullptr with DMLERR_NO_CONV_ESTABLISHED when none does.
HCONV DdeConnect(DWORD Inst, HSZ Service, HSZ Topic, CONVCONTEXT* Context);
BOOL DdeDisconnect(HCONV Conv);
// Client transactions (XTYP_REQUEST, XTYP_POKE, XTYP_EXECUTE, XTYP_ADVSTART,
// XTYP_ADVSTOP), synchronous: Timeout in milliseconds on the platform
// clock, while the thread keeps serving its messages.  Data: the bytes
// (Size of them) or a data handle (Size 0xFFFFFFFF).  The answer: the data
// of a request (free it with DdeFreeDataHandle), non-zero for the other
// kinds when the server acknowledged; Result gets the server's status
// flags.  0 with the instance's last error otherwise (DMLERR_NOTPROCESSED,
// DMLERR_BUSY, a *ACKTIMEOUT, DMLERR_NO_CONV_ESTABLISHED).
HDDEDATA DdeClientTransaction(const void* Data, DWORD Size, HCONV Conv, HSZ Item, UINT Fmt, UINT Type,
                              DWORD Timeout, DWORD* Result);
// Every advise loop on Item (null: every item) under Topic (null: every
// topic) of the instance's conversations gets new data: XTYP_ADVREQ asks
// the callback for it, and the client's callback sees XTYP_ADVDATA.
BOOL DdePostAdvise(DWORD Inst, HSZ Topic, HSZ Item);
// The partner's service, the service asked for, the topic, the status.
UINT DdeQueryConvInfo(HCONV Conv, DWORD Transaction, CONVINFO* Info);
