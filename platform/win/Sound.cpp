/*
 * Plays a WAVE file through ALSA and keeps a record of what was asked for. PlaySoundW notes the
 * request under gLock, reads the file into memory and lets ParseWave check the format and cut out
 * the samples. Play then writes them to the default device, on the calling thread or, with
 * SND_ASYNC, on a detached one. The request list is the state that gLock guards; each playback has
 * its own samples and device handle.
 */
#include "platform/win/MMSystem.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "platform/rtl/StrUtils.h"

namespace {

std::mutex gLock;
std::vector<TSoundRequest> gRequests;

// libasound is loaded on first use, so the system runs where it is missing.
struct TAlsa {
  decltype(&snd_pcm_open) Open = nullptr;
  decltype(&snd_pcm_set_params) SetParams = nullptr;
  decltype(&snd_pcm_writei) WriteI = nullptr;
  decltype(&snd_pcm_recover) Recover = nullptr;
  decltype(&snd_pcm_drain) Drain = nullptr;
  decltype(&snd_pcm_close) Close = nullptr;
  bool Ready = false;
};

// The loader runs once, on the first call, and a failed load is remembered rather than tried
// again. Ready needs all six entries, so a caller tests it alone before using the pointers.
const TAlsa& Alsa() {
  static TAlsa a = [] {
    TAlsa r;
    void* h = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!h) return r;
    r.Open = reinterpret_cast<decltype(r.Open)>(dlsym(h, "snd_pcm_open"));
    r.SetParams = reinterpret_cast<decltype(r.SetParams)>(dlsym(h, "snd_pcm_set_params"));
    r.WriteI = reinterpret_cast<decltype(r.WriteI)>(dlsym(h, "snd_pcm_writei"));
    r.Recover = reinterpret_cast<decltype(r.Recover)>(dlsym(h, "snd_pcm_recover"));
    r.Drain = reinterpret_cast<decltype(r.Drain)>(dlsym(h, "snd_pcm_drain"));
    r.Close = reinterpret_cast<decltype(r.Close)>(dlsym(h, "snd_pcm_close"));
    r.Ready = r.Open && r.SetParams && r.WriteI && r.Recover && r.Drain && r.Close;
    return r;
  }();
  return a;
}

struct TWave {
  uint16_t Channels = 0, Bits = 0;
  uint32_t Rate = 0;
  std::string Data;
};

uint32_t Get32(const char* P) {
  auto u = reinterpret_cast<const uint8_t*>(P);
  // The top byte is widened before the shift, since as an int a value of 0x80 or more would reach
  // the sign bit.
  return u[0] | (u[1] << 8) | (u[2] << 16) | (uint32_t(u[3]) << 24);
}

// RIFF WAVE with a PCM "fmt " chunk of 8 or 16 bits.
bool ParseWave(const std::string& F, TWave& W) {
  if (F.size() < 12 || F.compare(0, 4, "RIFF") != 0 || F.compare(8, 4, "WAVE") != 0) return false;
  size_t p = 12;
  bool fmt = false;
  while (p + 8 <= F.size()) {
    uint32_t len = Get32(F.data() + p + 4);
    size_t body = p + 8;
    // A length that runs past the end is cut to what is left, so a truncated file still yields its
    // first samples.
    if (len > F.size() - body) len = static_cast<uint32_t>(F.size() - body);
    if (F.compare(p, 4, "fmt ") == 0 && len >= 16) {
      uint16_t tag = static_cast<uint16_t>(Get32(F.data() + body) & 0xFFFF);
      W.Channels = static_cast<uint16_t>(Get32(F.data() + body + 2) & 0xFFFF);
      W.Rate = Get32(F.data() + body + 4);
      W.Bits = static_cast<uint16_t>(Get32(F.data() + body + 14) & 0xFFFF);
      if (tag != 1 || (W.Bits != 8 && W.Bits != 16) || W.Channels < 1 || W.Channels > 8 || W.Rate < 1000 ||
          W.Rate > 384000)
        return false;
      fmt = true;
    } else if (F.compare(p, 4, "data") == 0 && fmt) {
      W.Data = F.substr(body, len);
      return true;
    }
    // Chunks are padded to an even length: 5 bytes with the body at 20 put the next header at 26.
    p = body + len + (len & 1);
  }
  return false;
}

bool Play(const TWave& W) {
  const TAlsa& a = Alsa();
  if (!a.Ready) return false;
  snd_pcm_t* pcm = nullptr;
  if (a.Open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return false;
  bool ok = a.SetParams(pcm, W.Bits == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                        W.Channels, W.Rate, 1, 500000) >= 0;
  size_t frame = size_t(W.Channels) * (W.Bits / 8);
  // Stereo at 16 bits has 4-byte frames, so 10 bytes give 2 frames and the last 2 bytes are
  // dropped. ParseWave's limits keep frame above zero.
  size_t frames = W.Data.size() / frame, done = 0;
  while (ok && done < frames) {
    snd_pcm_sframes_t n = a.WriteI(pcm, W.Data.data() + done * frame, frames - done);
    // Recover answers 0 after handling an underrun or a suspend; done then stays put and the same
    // frames are written again.
    if (n < 0) n = a.Recover(pcm, static_cast<int>(n), 1);
    if (n < 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (ok) a.Drain(pcm);
  a.Close(pcm);
  return ok;
}

}  // namespace

BOOL PlaySoundW(const WideChar* Sound, HMODULE, DWORD Flags) {
  {
    std::lock_guard<std::mutex> l(gLock);
    gRequests.push_back({Sound ? WideString(Sound) : WideString(), Flags});
  }
  if (!Sound) return TRUE;
  if (!(Flags & SND_FILENAME)) return FALSE;  // aliases and resources: no sounds of the system here
  std::string path = ToSysPath(std::u16string_view(Sound));
  std::string file;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && file.size() < (64u << 20)) file.append(buf, n);
    std::fclose(f);
  }
  TWave w;
  if (!ParseWave(file, w)) return FALSE;  // no default sound to fall back on
  if (Flags & SND_ASYNC) {
    // The thread owns the samples, as the caller's frame is gone by then. TRUE here means the file
    // parsed, not that the device opened.
    std::thread([w = std::move(w)] { Play(w); }).detach();
    return TRUE;
  }
  return Play(w) ? TRUE : FALSE;
}

std::vector<TSoundRequest> PlaySoundRequests() {
  std::lock_guard<std::mutex> l(gLock);
  return gRequests;
}

void ClearPlaySoundRequests() {
  std::lock_guard<std::mutex> l(gLock);
  gRequests.clear();
}
