/*
 * Takes an update from its address to a running installer. FetchUpdate loads the installer and its
 * detached signature into memory, checks one against the other and then writes the file, stopping
 * at the first step that fails, so unverified bytes do not reach the folder. StartInstaller is a
 * separate, later step that checks nothing itself and relies on being given the file FetchUpdate
 * saved. No state is kept between calls; the reason for a failure travels back in Why.
 */
#include "app/ui/UpdateFile.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Pub/HTTPClient.h"
#include "Pub/WideFileFunc.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Streams.h"
#include "platform/win/Process.h"
#include "platform/rtl/StrUtils.h"

WideString UpdateFileName(const AnsiString& Url) {
  std::string_view u(Url);
  // find gives npos, the largest size_t, for a missing mark, so min picks whichever mark comes
  // first and keeps the whole text when there is neither. "dl/Setup.exe?v=2" becomes
  // "dl/Setup.exe" here and "Setup.exe" after the cut at the slash.
  u = u.substr(0, std::min(u.find('?'), u.find('#')));
  size_t slash = u.find_last_of("/\\");
  if (slash != std::string_view::npos) u = u.substr(slash + 1);
  AnsiString name = StripInvalidFileNameChars(AnsiString(u));
  // An address ending in a slash leaves an empty name, and "." or ".." would name a folder instead
  // of a file.
  if (name.empty() || name == "." || name == "..") name = "FotarinSetup";
  return AnsiToWide(name);
}

namespace {

// The value of one hex digit in either case, or -1 for another character, since 0 is itself a
// valid digit.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

}  // namespace

// The checks run from cheap to costly: key text, signature size, then the cryptography. Why is
// written only on failure.
bool VerifyUpdateSignature(const RawByteString& Data, const RawByteString& Signature, const AnsiString& PublicKey,
                           WideString& Why) {
  AnsiString hex = Trim(PublicKey);
  if (hex.empty()) {
    Why = u"no key for updates is configured";
    return false;
  }
  unsigned char key[32];
  // This length check must precede the loop, which reads up to hex[63] without testing the size
  // again.
  if (hex.size() != 64) {
    Why = u"the key for updates is not 64 hex digits";
    return false;
  }
  for (size_t i = 0; i < 32; ++i) {
    int hi = HexDigit(hex[2 * i]), lo = HexDigit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      Why = u"the key for updates is not 64 hex digits";
      return false;
    }
    // The first digit of a pair is the high half: "a7" gives 10 * 16 + 7 = 167.
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  // An Ed25519 signature is 64 raw bytes; unlike the key, it is not read as hex text.
  if (Signature.size() != 64) {
    Why = u"the signature of the update is missing or malformed";
    return false;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, sizeof key), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest type must stay null. The null tests come first so
  // that the init call never gets a missing key or context.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    Why = u"the key for updates is not usable";
    return false;
  }
  // Ed25519 is verified in one call over the whole message, which is why Data has to be complete
  // in memory. The call can return 0 or a negative value on failure, so only exactly 1 counts as
  // valid.
  if (EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(Signature.data()), Signature.size(),
                       reinterpret_cast<const unsigned char*>(Data.data()), Data.size()) != 1) {
    Why = u"the signature of the update does not verify";
    return false;
  }
  return true;
}

bool SaveNewFile(const WideString& Folder, const WideString& Name, const RawByteString& Data, WideString& Path,
                 WideString& Why) {
  // Trailing slashes must go before lstat: with one at the end, lstat would follow a link and the
  // link test below would miss it. A lone "/" is kept.
  std::string dir = ToSysPath(Folder);
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) {
    // Only a missing folder is made, and only its last level, so the parent must exist. The second
    // lstat fills st, which the first one left unset, for the folder test that follows.
    if (errno != ENOENT || ::mkdir(dir.c_str(), 0755) != 0 || ::lstat(dir.c_str(), &st) != 0) {
      Why = u"the folder " + Folder + u" cannot be made: " + Utf8ToWide(std::strerror(errno));
      return false;
    }
  }
  if (!S_ISDIR(st.st_mode)) {
    Why = u"the folder " + Folder + u" is a link or no folder";
    return false;
  }
  std::string file = dir + "/" + ToSysPath(Name);
  // An earlier try's file (or a link planted in its place) goes; unlink
  // removes a link, never what it points to.
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    Why = u"the old file " + FromSysPath(file) + u" cannot be removed: " + Utf8ToWide(std::strerror(errno));
    return false;
  }
  // O_EXCL makes the open fail if something has taken the name since the unlink. Mode 0700 gives
  // the owner the execute right the installer needs.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
  if (fd < 0) {
    Why = u"the file " + FromSysPath(file) + u" cannot be made: " + Utf8ToWide(std::strerror(errno));
    return false;
  }
  // write may take only part of the data, so done marks where the next call continues: if 4 of 10
  // bytes went out, the next call offers 6 from offset 4.
  size_t done = 0;
  while (done < Data.size()) {
    ssize_t n = ::write(fd, Data.data() + done, Data.size() - done);
    // A signal that interrupts the call before anything is written is no error; the same piece is
    // tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The message is built before close and unlink, because either of them may change errno. The
      // partial file is then removed.
      Why = u"the file " + FromSysPath(file) + u" cannot be written: " + Utf8ToWide(std::strerror(errno));
      ::close(fd);
      ::unlink(file.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // close can report a write error that was held back until now, so the file counts as saved only
  // after it succeeds.
  if (::close(fd) != 0) {
    Why = u"the file " + FromSysPath(file) + u" cannot be written: " + Utf8ToWide(std::strerror(errno));
    ::unlink(file.c_str());
    return false;
  }
  Path = FromSysPath(file);
  return true;
}

// The list starts with the program itself, as argv does. The folder is joined to its switch as one
// element, with no quotes added for spaces.
std::vector<WideString> InstallerArgs(const WideString& File, const WideString& Folder) {
  return {File, u"/SILENT", u"/DIR=" + Folder};
}

namespace {

// The body of a complete answer 200; otherwise the result code.
int32_t Fetch(THTTPClient& Client, const AnsiString& Url, RawByteString& Body, WideString& Why) {
  TMemoryStream s;
  bool ok = Client.GetStream(Url, &s) && Client.StatusCode == 200;
  // Tested before the result, so a stop by the user is reported as such and not as a failed
  // download.
  if (Client.Aborted) {
    Why = u"the download was stopped";
    return urAborted;
  }
  if (!ok) {
    if (Client.GetLastError() == heTimeout) {
      Why = u"the server did not answer in time for " + AnsiToWide(Url);
      return urTimeout;
    }
    // A status code of 0 means no answer arrived, so the client's own failure text is used
    // instead.
    Why = Client.StatusCode ? Format(u"the server answered %d for %s", {Client.StatusCode, AnsiToWide(Url)})
                            : u"the download of " + AnsiToWide(Url) + u" failed: " + AnsiToWide(Client.Failure().Message);
    return urError;
  }
  Body.assign(reinterpret_cast<const char*>(s.Bytes().data()), s.Bytes().size());
  return urDone;
}

}  // namespace

int32_t FetchUpdate(THTTPClient& Client, const AnsiString& Url, const AnsiString& PublicKey, const WideString& Folder,
                    WideString& FileName, WideString& Why) {
  RawByteString data, sig;
  int32_t r = Fetch(Client, Url, data, Why);
  if (r != urDone) return r;
  r = Fetch(Client, Url + ".sig", sig, Why);
  if (r != urDone) {
    // Only a plain error is reworded as a missing signature; a timeout or a stop keeps its own
    // text and code.
    if (r == urError) Why = u"the update has no signature: " + Why;
    return r;
  }
  if (!VerifyUpdateSignature(data, sig, PublicKey, Why)) return urError;
  return SaveNewFile(Folder, UpdateFileName(Url), data, FileName, Why) ? urDone : urError;
}

bool StartInstaller(const WideString& File, const WideString& Folder, WideString& Why) {
  fotwin::TStartOptions options;
  options.CurrentDirectory = Folder;
  HANDLE h = fotwin::StartProcess(File, InstallerArgs(File, Folder), options);
  if (!h) {
    Why = u"the installer " + File + u" could not be started: " + SysErrorMessage(GetLastError());
    return false;
  }
  // Closing the handle does not end the installer; it runs on and is not waited for.
  CloseHandle(h);
  return true;
}
