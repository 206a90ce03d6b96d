#include "Pub/ZNUtils.h"

#include <openssl/evp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Pub/MD5.h"
#include "platform/rtl/Handles.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/WinFiles.h"

namespace {

// Large reads: a digest of a whole file costs the system calls of its reads.
constexpr int32_t BlockSize = 65536;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The digest of bytes that come in pieces: OpenSSL's MD5 (written for the
// processor, a fifth faster than the portable one) for the whole files and
// streams the uploads key their pictures by.
class TPieceDigest {
public:
  TPieceDigest() : FCtx(EVP_MD_CTX_new()) {
    if (!FCtx || EVP_DigestInit_ex(FCtx, EVP_md5(), nullptr) != 1) {
      EVP_MD_CTX_free(FCtx);
      FCtx = nullptr;
      MD5Init(FOwn);
    }
  }
  ~TPieceDigest() { EVP_MD_CTX_free(FCtx); }
  TPieceDigest(const TPieceDigest&) = delete;
  TPieceDigest& operator=(const TPieceDigest&) = delete;
  void Update(const void* Data, size_t Size) {
    if (FCtx) EVP_DigestUpdate(FCtx, Data, Size);
    else MD5Update(FOwn, Data, Size);
  }
  AnsiString Hex() {
    TMD5Digest d{};
    unsigned int n = 0;
    if (FCtx) EVP_DigestFinal_ex(FCtx, d.data(), &n);
    else MD5Final(FOwn, d);
    return MD5HexOfDigest(d);
  }

private:
  EVP_MD_CTX* FCtx;
  TMD5Context FOwn{};
};

// Reads at most Limit bytes (all of them when Limit < 0) into the digest.
AnsiString DigestHandle(HANDLE Handle, int64_t Limit) {
  TPieceDigest md5;
  std::vector<uint8_t> buf(BlockSize);
  while (Limit != 0) {
    DWORD want = BlockSize;
    if (Limit > 0 && Limit < BlockSize) want = static_cast<DWORD>(Limit);
    DWORD got = 0;
    if (!ReadFile(Handle, buf.data(), want, &got, nullptr) || got == 0) break;
    md5.Update(buf.data(), got);
    if (Limit > 0) Limit -= got;
  }
  return md5.Hex();
}

HANDLE OpenForDigest(const WideString& FileName, int64_t& Size) {
  HANDLE h = CreateFileW(FileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return h;
  LARGE_INTEGER s{};
  if (!GetFileSizeEx(h, &s)) {
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  Size = s.QuadPart;
  return h;
}

}  // namespace

AnsiString URLEncode(const AnsiString& Text) { return URLEncodeKeeping(Text, "", true); }

AnsiString URLEncodeKeeping(const AnsiString& Text, const char* AlsoPlain, bool BlankAsPlus) {
  static const char hex[] = "0123456789ABCDEF";
  AnsiString r;
  r.reserve(Text.size() * 3);
  for (unsigned char c : Text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        (c != 0 && std::strchr(AlsoPlain, c))) {
      r += static_cast<char>(c);
    } else if (c == ' ' && BlankAsPlus) {
      r += '+';
    } else {
      r += '%';
      r += hex[c >> 4];
      r += hex[c & 15];
    }
  }
  return r;
}

AnsiString URLDecode(const AnsiString& Text) {
  AnsiString r;
  r.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    char c = Text[i];
    if (c == '+') {
      r += ' ';
    } else if (c == '%') {
      int hi = i + 1 < Text.size() ? HexValue(Text[i + 1]) : -1;
      int lo = i + 2 < Text.size() ? HexValue(Text[i + 2]) : -1;
      if (hi < 0 || lo < 0) {
        AnsiString bad = Text.substr(i, 3);
        throw EConvertError(u"'" + AnsiToWide("$" + bad.substr(1)) + u"' is not a valid integer value");
      }
      r += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      r += c;
    }
  }
  return r;
}

AnsiString FileHandleMD5(HANDLE Handle) { return DigestHandle(Handle, -1); }

AnsiString FileHandleSliceMD5(HANDLE Handle, int64_t Size, int32_t From, int32_t To, int32_t Parts) {
  if (Size <= 0) return DigestHandle(Handle, 0);
  int64_t start = 0, end = Size;
  if (Parts > 0 && To - From > 0 && To - From < Parts) {
    // nearbyint rounds halves to even under the default rounding mode
    start = static_cast<int64_t>(std::nearbyint(static_cast<double>(From) / Parts * static_cast<double>(Size)));
    end = static_cast<int64_t>(std::nearbyint(static_cast<double>(To) / Parts * static_cast<double>(Size)));
    if (start < 0) start = 0;
    if (end > Size) end = Size;
  }
  LARGE_INTEGER to{};
  to.QuadPart = start;
  SetFilePointerEx(Handle, to, nullptr, FILE_BEGIN);
  return DigestHandle(Handle, end > start ? end - start : 0);
}

AnsiString FileMD5(const WideString& FileName, int64_t& Size) {
  int64_t size = 0;
  HANDLE h = OpenForDigest(FileName, size);
  if (h == INVALID_HANDLE_VALUE) return AnsiString();
  Size = size;
  AnsiString r = FileHandleMD5(h);
  CloseHandle(h);
  return r;
}

AnsiString FileSliceMD5(const WideString& FileName, int64_t& Size, int32_t From, int32_t To, int32_t Parts) {
  int64_t size = 0;
  HANDLE h = OpenForDigest(FileName, size);
  if (h == INVALID_HANDLE_VALUE) return AnsiString();
  Size = size;
  AnsiString r = FileHandleSliceMD5(h, size, From, To, Parts);
  CloseHandle(h);
  return r;
}

AnsiString StreamMD5(TStream* Stream, int64_t& Count) {
  int64_t pos = Stream->Position();
  Count = Stream->Size() - pos;
  TPieceDigest md5;
  std::vector<uint8_t> buf(BlockSize);
  for (;;) {
    int32_t got = Stream->Read(buf.data(), BlockSize);
    if (got <= 0) break;
    md5.Update(buf.data(), static_cast<size_t>(got));
  }
  Stream->SetPosition(pos);
  return md5.Hex();
}
