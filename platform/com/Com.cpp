/*
 * Converts GUIDs to and from their braced text, makes random ones, turns result codes into
 * messages or exceptions, and counts references for COM objects. Parsing and generation share one
 * layout: sixteen bytes in text order, the first eight assembled high byte first into Data1 to
 * Data3 and the last eight copied to Data4. OleCheck joins a failed code to its HResultMessage
 * text in an EOleSysError. Objects start at a count of zero, so the first AddRef, direct or
 * through QueryInterface, takes the first reference, and the Release that returns the count to
 * zero deletes the object.
 */
#include "platform/com/Com.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/rtl/Format.h"
#include "platform/rtl/Handles.h"

// Gives ordered containers keyed by GUID a strict order that agrees with operator==, since the
// four fields fill all 16 bytes without padding. It compares memory, not numbers: on a
// little-endian machine a Data1 of 0x100 (bytes 00 01 00 00) sorts before 1 (bytes 01 00 00 00).
bool operator<(const GUID& A, const GUID& B) { return std::memcmp(&A, &B, sizeof(GUID)) < 0; }

WideString GUIDToString(const GUID& G) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.Data1, G.Data2,
                G.Data3, G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6],
                G.Data4[7]);
  // The text is always 38 characters: 32 hex digits, 4 hyphens and 2 braces. It is pure ASCII, so
  // widening it one char at a time is enough.
  return WideString(buf, buf + 38);
}

// G is written only after the whole text has been accepted, so a caller's value survives a failed
// parse.
bool TryStringToGUID(std::u16string_view S, GUID& G) {
  // Fixing the length at 38 first keeps each S[p] below within the text, as the groups and hyphens
  // use exactly positions 1 to 36.
  if (S.size() != 38 || S[0] != '{' || S[37] != '}') return false;
  static const int groups[] = {8, 4, 4, 4, 12};
  uint8_t bytes[16];
  int nb = 0;
  size_t p = 1;
  for (int gi = 0; gi < 5; ++gi) {
    if (gi > 0) {
      if (S[p] != '-') return false;
      ++p;
    }
    // Digits are taken in pairs, one byte per pair: "4F" gives 4 * 16 + 15 = 79. The group sizes
    // are even, so a pair cannot straddle a hyphen.
    for (int k = 0; k < groups[gi]; k += 2) {
      int v = 0;
      for (int d = 0; d < 2; ++d) {
        char16_t c = S[p++];
        int x = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                   : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (x < 0) return false;
        v = v * 16 + x;
      }
      bytes[nb++] = static_cast<uint8_t>(v);
    }
  }
  if (p != 37) return false;
  // Shifting the bytes together, rather than copying them, makes the first digits of the text the
  // high ones on a machine of either byte order: "00000001" becomes Data1 = 1.
  G.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  G.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  G.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::memcpy(G.Data4, bytes + 8, 8);
  return true;
}

GUID StringToGUID(std::u16string_view S) {
  GUID g;
  if (!TryStringToGUID(S, g)) throw EConvertError(Format(u"'%s' is not a valid GUID value", {WideString(S)}));
  return g;
}

// malloc(0) may return null, which callers such as StringFromCLSID would take for lack of memory,
// so an empty request gets one byte. Blocks must go back through CoTaskMemFree.
void* CoTaskMemAlloc(size_t Size) { return std::malloc(Size ? Size : 1); }
void CoTaskMemFree(void* Block) { std::free(Block); }

HRESULT CreateGUID(GUID& G) {
  uint8_t b[16];
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  // A short read counts as failure as well, so b is either filled completely here or drawn afresh
  // below.
  bool ok = fd >= 0 && ::read(fd, b, 16) == 16;
  if (fd >= 0) ::close(fd);
  if (!ok) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<uint8_t>(rd());
  }
  // The masks keep the random low bits and force the high ones: 0xAB becomes 0x4B here, and 0xFF
  // becomes 0xBF in b[8]. In the text the third group therefore starts with 4 and the fourth with
  // 8, 9, A or B.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant
  G.Data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  G.Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
  G.Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
  std::memcpy(G.Data4, b + 8, 8);
  return S_OK;
}

WideString HResultMessage(HRESULT Hr) {
  // Failure codes are negative as HRESULT, so the switch works on the unsigned value to match the
  // 0x8... labels.
  switch (static_cast<uint32_t>(Hr)) {
    case 0: return u"The operation completed successfully";
    case 1: return u"Incorrect function";
    case 0x80004001: return u"Not implemented";
    case 0x80004002: return u"No such interface supported";
    case 0x80004003: return u"Invalid pointer";
    case 0x80004004: return u"Operation aborted";
    case 0x80004005: return u"Unspecified error";
    case 0x8000FFFF: return u"Catastrophic failure";
    case 0x80040110: return u"Class does not support aggregation (or class object is remote)";
    case 0x80040111: return u"ClassFactory cannot supply requested class";
    case 0x80040154: return u"Class not registered";
    case 0x80020001: return u"Unknown interface.";
    case 0x80020003: return u"Member not found.";
    case 0x80020004: return u"Parameter not found.";
    case 0x80020005: return u"Type mismatch.";
    case 0x80020006: return u"Unknown name.";
    case 0x80020007: return u"No named arguments.";
    case 0x80020008: return u"Bad variable type.";
    case 0x80020009: return u"Exception occurred.";
    case 0x8002000A: return u"Out of present range.";
    case 0x8002000B: return u"Invalid index.";
    case 0x8002000D: return u"Memory is locked.";
    case 0x8002000E: return u"Invalid number of parameters.";
    case 0x8002000F: return u"Parameter not optional.";
    case 0x80020010: return u"Invalid callee.";
    case 0x8002802B: return u"Element not found.";
    case 0x800401E3: return u"Operation unavailable";
    case 0x80010001: return u"Call was rejected by callee.";
    case 0x80010105: return u"The server threw an exception.";
    case 0x80010108: return u"The object invoked has disconnected from its clients.";
    case 0x80080005: return u"Server execution failed";
    case 0x80030001: return u"Unable to perform requested operation.";
    case 0x80030002: return u"%1 could not be found.";
    case 0x80030003: return u"The path %1 could not be found.";
    case 0x80030005: return u"Access Denied.";
    case 0x80030006: return u"Attempted an operation on an invalid object.";
    case 0x80030008: return u"There is insufficient memory available to complete operation.";
    case 0x80030009: return u"Invalid pointer error.";
    case 0x8003001D: return u"A disk error occurred during a write operation.";
    case 0x8003001E: return u"A disk error occurred during a read operation.";
    case 0x80030057: return u"Invalid parameter error.";
    case 0x80030070: return u"There is insufficient disk space to complete operation.";
    case 0x80030004: return u"There are insufficient resources to open another file.";
    case 0x80030012: return u"There are no more entries to return.";
    case 0x80030013: return u"Disk is write-protected.";
    case 0x80030019: return u"An error occurred during a seek operation.";
    case 0x80030020: return u"A share violation has occurred.";
    case 0x80030021: return u"A lock violation has occurred.";
    case 0x80030050: return u"%1 already exists.";
    case 0x800300FB: return u"The file %1 is not a valid compound file.";
    case 0x800300FC: return u"The name %1 is not valid.";
    case 0x800300FD: return u"An unexpected error occurred.";
    case 0x800300FE: return u"That function is not implemented.";
    case 0x800300FF: return u"Invalid flag error.";
    case 0x80030100: return u"Attempted to use an object that is busy.";
    case 0x80030101: return u"The storage has been changed since the last commit.";
    case 0x80030102: return u"Attempted to use an object that has ceased to exist.";
    case 0x80030103: return u"Not enough space to save the object.";
    case 0x80030104: return u"The compound file %1 was produced with an incompatible version of storage.";
    case 0x80030107: return u"The operation is not valid on a storage that is not based on a file.";
    case 0x80030109: return u"The compound file %1 is damaged.";
    case 0x80030111: return u"The compound file is too large for the current implementation.";
  }
  // These codes wrap a system error in their low 16 bits, as HResultFromWin32 builds them:
  // 0x80070005 asks for the text of error 5.
  if ((static_cast<uint32_t>(Hr) & 0xFFFF0000u) == 0x80070000u)
    return SysErrorMessage(static_cast<uint32_t>(Hr) & 0xFFFF);
  return Format(u"Unknown error 0x%.8x", {static_cast<uint32_t>(Hr)});
}

void OleCheck(HRESULT Hr) {
  // Only negative codes throw; S_FALSE (1) passes as success, so callers that care about it must
  // test for it themselves.
  if (FAILED(Hr)) throw EOleSysError(HResultMessage(Hr), Hr);
}

HRESULT TInterfacedObject::QueryInterface(const GUID& Riid, void** Object) {
  if (!Object) return E_POINTER;
  if (Riid == IUnknown::Iid) {
    *Object = static_cast<IUnknown*>(this);
    // The caller receives a reference of its own and must release it; ComPtr does so after
    // PutVoid.
    AddRef();
    return S_OK;
  }
  *Object = nullptr;
  // Reached with *Object already null, so a caller that ignores the result still finds no stale
  // pointer.
  return E_NOINTERFACE;
}

ULONG TInterfacedObject::AddRef() { return static_cast<ULONG>(++FRefCount); }

ULONG TInterfacedObject::Release() {
  // The count is kept in a local because FRefCount is gone once the object is deleted. The
  // decrement is atomic, so when several threads release together just one of them sees zero.
  LONG r = --FRefCount;
  if (r == 0) delete this;
  return static_cast<ULONG>(r);
}
