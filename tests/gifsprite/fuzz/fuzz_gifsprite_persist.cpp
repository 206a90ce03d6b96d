// The persisted form of an animated picture as a stored chat brings it
// back: the bytes are the object's stream, read through IPersistStreamInit
// and, inside a compound file, through IPersistStorage.
#include <cstddef>
#include <cstdint>

#include "gifsprite/GifAnimator.h"
#include "platform/com/ComStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static bool init = (CoInitialize(nullptr), true);
  (void)init;
  {
    auto* m = new TMemoryStream;
    if (Size) m->WriteBuffer(Data, static_cast<int64_t>(Size));
    m->SetPosition(0);
    ComPtr<IStream> s(new TStreamAdapter(m, soOwned));
    ComPtr<TOleGifAnimator> a(new TOleGifAnimator);
    static_cast<IPersistStreamInit*>(a.Get())->Load(s.Get());
    // What was read writes back as a form of its own kind.
    auto* out = new TMemoryStream;
    ComPtr<IStream> o(new TStreamAdapter(out, soOwned));
    if (FAILED(static_cast<IPersistStreamInit*>(a.Get())->Save(o.Get(), TRUE))) __builtin_trap();
    a->Close(OLECLOSE_NOSAVE);
  }
  {
    ComPtr<ILockBytes> bytes;
    ComPtr<IStorage> stg;
    if (SUCCEEDED(CreateILockBytesOnHGlobal(nullptr, TRUE, bytes.Put())) &&
        SUCCEEDED(StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0,
                                               stg.Put()))) {
      ComPtr<IStream> s;
      if (SUCCEEDED(stg->CreateStream(kControlSaveStream, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                      s.Put()))) {
        ULONG put = 0;
        if (Size) s->Write(Data, static_cast<ULONG>(Size), &put);
        s = nullptr;
        ComPtr<TOleGifAnimator> a(new TOleGifAnimator);
        static_cast<IPersistStorage*>(a.Get())->Load(stg.Get());
        a->Close(OLECLOSE_NOSAVE);
      }
    }
  }
  return 0;
}
