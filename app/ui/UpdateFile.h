// What the updater does with a downloaded installer before it runs it: the
// name it is saved under, the check of its detached signature, saving it
// as a new file, and the arguments it is started with.
#pragma once

#include <vector>

#include "platform/rtl/RtlTypes.h"
#include "platform/rtl/SysUtils.h"

// The last path segment of Url (before any query), cut after its last "\"
// and cleared of the characters a file name may not hold; "FotarinSetup"
// when that leaves nothing, "." or "..".
WideString UpdateFileName(const AnsiString& Url);

// Whether Signature is a valid Ed25519 signature of Data under PublicKey
// (the 32-byte key written as 64 hex digits).  False with the reason in Why
// for an empty or malformed key, a signature of the wrong size or one that
// does not verify.
bool VerifyUpdateSignature(const RawByteString& Data, const RawByteString& Signature, const AnsiString& PublicKey,
                           WideString& Why);

// Saves Data as the new file Name in Folder (made when missing; refused
// when it is a link or no folder).  An older file of that name is removed
// first; the new one is created exclusively and never through a link.
// Path gets the file's path; false with the reason in Why.
bool SaveNewFile(const WideString& Folder, const WideString& Name, const RawByteString& Data, WideString& Path,
                 WideString& Why);

// The installer's arguments: itself, silent, into Folder.
std::vector<WideString> InstallerArgs(const WideString& File, const WideString& Folder);

class THTTPClient;

// Results of fetching an update.
enum : int32_t { urError = 0, urTimeout = 1, urDone = 2, urAborted = 3 };

// Fetches the installer at Url and its signature at Url + ".sig", and saves
// the installer under UpdateFileName(Url) in Folder only when the
// signature verifies under PublicKey.  FileName gets the saved file; Why
// says what failed.
int32_t FetchUpdate(THTTPClient& Client, const AnsiString& Url, const AnsiString& PublicKey, const WideString& Folder,
                    WideString& FileName, WideString& Why);

// Starts the saved installer with InstallerArgs, never through a shell;
// false with the reason in Why.
bool StartInstaller(const WideString& File, const WideString& Folder, WideString& Why);
