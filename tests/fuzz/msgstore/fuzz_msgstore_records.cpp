// A history stream from outside: walking its records, counting and decoding
// every message must end, whatever the lengths and types say.
#include <cstdint>

#include "im/MsgStore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  ComPtr<ILockBytes> bytes;
  CreateILockBytesOnMemory(bytes.Put());
  ComPtr<IStorage> root;
  StgCreateDocfileOnILockBytes(bytes.Get(), STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, root.Put());
  ComPtr<IStream> s;
  root->CreateStream(u"p", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, 0, s.Put());
  s->Write(Data, static_cast<ULONG>(Size), nullptr);
  // Write leaves the seek pointer behind the last byte, and nothing here rewinds it before the
  // walk.
  TSvStream stream(s.Get());
  // A null parent makes this the top-level walk; the iterators below get a record's header
  // instead.
  ComPtr<TBiffIter> top(new TBiffIter(&stream, nullptr));
  for (bool ok = top->First(); ok; ok = top->Next()) {
    TBiffHeader h;
    top->GetCurrent(h);
    // The inner iterators take the header as a shared pointer, so each record gets its own heap
    // copy rather than the local h.
    auto hp = std::make_shared<TBiffHeader>(h);
    if (h.Type == btIndex) {
      ComPtr<TMsgIter> it(new TMsgIter(&stream, hp, "key"));
      it->Count();
      for (bool m = it->First(); m; m = it->Next()) {
        TMsgRec r;
        it->GetCurrent(r);
        MsgCaption(r);
      }
    } else {
      ComPtr<TBiffIter> kids(new TBiffIter(&stream, hp));
      // Stepping alone is exercised, one level down; child records are neither fetched nor
      // entered.
      for (bool k = kids->First(); k; k = kids->Next()) {
      }
    }
  }
  return 0;
}
