// Resources of a module, kept as files that the resource generator writes
// beside the program.  The program's resources (module nullptr, or the
// program's own handle) are in the folder "Resources" beside the program; a
// library X.so keeps its own in "Resources/X.so" beside it.  A resource of type
// T and name N is the file T/N or T/N.<extension>, with T and N in upper
// case; a type or name given by number n is "#n" (as a text "#n" stands for
// the number), and the system's numbered types have their names: CURSOR,
// BITMAP, ICON, MENU, DIALOG, STRING, FONTDIR, FONT, ACCELERATOR, RCDATA,
// MESSAGETABLE, GROUP_CURSOR, GROUP_ICON, VERSION, ANICURSOR, ANIICON, HTML,
// MANIFEST.  Cursors and icons are whole .cur and .ico files in CURSOR and
// ICON.  A resource's bytes stay in memory while the process runs.
#pragma once

#include "platform/rtl/Classes.h"
#include "platform/rtl/Streams.h"
#include "platform/win/GlobalMemory.h"
#include "platform/win/Library.h"

struct HRSRC__;
using HRSRC = HRSRC__*;

inline const WideChar* const RT_CURSOR = MAKEINTRESOURCEW(1);
inline const WideChar* const RT_BITMAP = MAKEINTRESOURCEW(2);
inline const WideChar* const RT_ICON = MAKEINTRESOURCEW(3);
inline const WideChar* const RT_MENU = MAKEINTRESOURCEW(4);
inline const WideChar* const RT_DIALOG = MAKEINTRESOURCEW(5);
inline const WideChar* const RT_STRING = MAKEINTRESOURCEW(6);
inline const WideChar* const RT_FONTDIR = MAKEINTRESOURCEW(7);
inline const WideChar* const RT_FONT = MAKEINTRESOURCEW(8);
inline const WideChar* const RT_ACCELERATOR = MAKEINTRESOURCEW(9);
inline const WideChar* const RT_RCDATA = MAKEINTRESOURCEW(10);
inline const WideChar* const RT_MESSAGETABLE = MAKEINTRESOURCEW(11);
inline const WideChar* const RT_GROUP_CURSOR = MAKEINTRESOURCEW(12);
inline const WideChar* const RT_GROUP_ICON = MAKEINTRESOURCEW(14);
inline const WideChar* const RT_VERSION = MAKEINTRESOURCEW(16);
inline const WideChar* const RT_ANICURSOR = MAKEINTRESOURCEW(21);
inline const WideChar* const RT_ANIICON = MAKEINTRESOURCEW(22);
inline const WideChar* const RT_HTML = MAKEINTRESOURCEW(23);
inline const WideChar* const RT_MANIFEST = MAKEINTRESOURCEW(24);

inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
inline constexpr DWORD ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

// nullptr with ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND
// when there is no such resource (ERROR_INVALID_HANDLE for an unknown module).
HRSRC FindResourceW(HMODULE Module, const WideChar* Name, const WideChar* Type);
HRSRC FindResourceExW(HMODULE Module, const WideChar* Type, const WideChar* Name, WORD Language);
// The resource's bytes stay where they are while the process runs: the
// handle is their address, and LockResource answers it.
HGLOBAL LoadResource(HMODULE Module, HRSRC Resource);
void* LockResource(HGLOBAL Data);
DWORD SizeofResource(HMODULE Module, HRSRC Resource);
inline BOOL FreeResource(HGLOBAL) { return FALSE; }

// The folder a module's resources are in (system form, without a trailing
// slash).
std::string ResourceFolder(HMODULE Module);
// The resource's bytes (empty when it is missing).
RawByteString ResourceBytes(HMODULE Module, const WideChar* Name, const WideChar* Type);

FOT_DECLARE_EXCEPTION(EResNotFound, Exception);

// A read-only stream over a resource's bytes.  Raises EResNotFound
// "Resource %s not found" when there is none; writing raises EStreamError
// "Can't write to a read-only resource stream".
class TResourceStream : public TStream {
public:
  TResourceStream(HMODULE Instance, const WideString& ResName, const WideChar* ResType);
  // The resource by number.
  static std::unique_ptr<TResourceStream> CreateFromID(HMODULE Instance, int ResID, const WideChar* ResType);
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int64_t Seek(int64_t Offset, TSeekOrigin Origin) override;
  int64_t Size() override { return static_cast<int64_t>(FSize); }
  void SetSize(int64_t NewSize) override;
  const void* Memory() const { return FData; }

private:
  TResourceStream() = default;
  void Open(HMODULE Instance, const WideChar* Name, const WideString& Shown, const WideChar* ResType);
  const uint8_t* FData = nullptr;
  size_t FSize = 0;
  int64_t FPosition = 0;
};
