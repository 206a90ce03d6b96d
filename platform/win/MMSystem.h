// Sounds: PlaySoundW of WAV files over ALSA's default device.  Without a
// device (or without libasound) a sound fails quietly; every request is also
// recorded, so tests can see what the program asked to play.
#pragma once
#include <vector>

#include "platform/rtl/RtlTypes.h"
#include "platform/rtl/WinFiles.h"

enum : DWORD {
  SND_SYNC = 0x0000,
  SND_ASYNC = 0x0001,
  SND_NODEFAULT = 0x0002,
  SND_MEMORY = 0x0004,
  SND_LOOP = 0x0008,
  SND_NOSTOP = 0x0010,
  SND_PURGE = 0x0040,
  SND_NOWAIT = 0x2000,
  SND_ALIAS = 0x10000,
  SND_FILENAME = 0x20000,
};

// Plays an uncompressed PCM WAV file (SND_FILENAME).  FALSE when the file is
// missing or not PCM WAV, or no device plays it; SND_ASYNC returns at once
// (TRUE once the file was read).  A null name stops nothing and answers TRUE.
BOOL PlaySoundW(const WideChar* Sound, HMODULE Module, DWORD Flags);

struct TSoundRequest {
  WideString Name;
  DWORD Flags;
};
std::vector<TSoundRequest> PlaySoundRequests();
void ClearPlaySoundRequests();
